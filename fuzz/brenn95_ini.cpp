// fuzz_brenn95_ini: KZ3WIN.INI text of the brenn95 runtime through its
// settings reader: whatever it answers, a configuration it accepts holds
// NUL-terminated fields and switches of 0 or 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtimes/brenn95/brenn95_runtime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kz3;
  Brenn95Config c;
  const Error e =
      brenn95_run_config_ini(std::string_view(reinterpret_cast<const char*>(data), size), c);
  if (e != Error::None && e != Error::IncompleteBrenn95NativeConfiguration) std::abort();
  if (!std::memchr(c.path, 0, sizeof c.path) || !std::memchr(c.startup, 0, sizeof c.startup))
    std::abort();
  for (uint8_t v : {c.useplaybgm, c.useplayse, c.useplayvoice, c.useskipvoice, c.usecapskanalock,
                    c.userightbuttonskip})
    if (v > 1) std::abort();
  return 0;
}
