// fuzz_brenn95_services: one native service call on the process's runtime:
// the group, number and parameter list come from the input's head, the
// guest words the services read (results, pointer, banks, search path)
// from its next bytes and the code that literal strings point into from
// the rest. Bank and surface allocations (core 25 selectors 65 and 66) are
// left out: their sizes are the script's to choose, up to 4 GiB.
#include <cstddef>
#include <cstdint>

#include "fuzz_brenn95.h"
#include "vm/mes_helpers.h"

namespace {

using namespace kz3;

constexpr uint64_t kGuestWindow = 2080;  // guest 2080-2335 from the input
constexpr size_t kGuestBytes = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  Brenn95Runtime& r = kz3::fuzz_b95::fresh();
  kz3::fuzz_b95::state().step_limit = 200;
  const Brenn95Command c{static_cast<uint8_t>(data[0] & 1), data[1]};
  size_t at = 2;
  MesParamList p;
  const size_t count = data[at++] % (kMesParamCount + 1);
  for (size_t i = 0; i < count && at + 3 <= size; ++i, at += 3) {
    p.entries[i].kind = static_cast<MesParamKind>(data[at] % 4);
    p.entries[i].value = load_le16(data + at + 1);
    p.count = i + 1;
  }
  if (c.group == kBrenn95Core && c.number == 25 && p.entries[0].kind == MesParamKind::Number &&
      (p.entries[0].value == 65 || p.entries[0].value == 66))
    return 0;
  const size_t guest = std::min(kGuestBytes, size - at);
  std::memcpy(r.guest + kGuestWindow, data + at, guest);
  at += guest;
  r.pointer_x = static_cast<int16_t>(load_le16(r.guest + kGuestWindow));
  r.pointer_y = static_cast<int16_t>(load_le16(r.guest + kGuestWindow + 2));
  brenn95_set_cursor(r.interp, {data + at, size - at}, 0);
  (void)r.modules->native_service(r, r.interp, c, p);
  return 0;
}
