// Fuzzes the GCC (all four variants) decoder; the first byte is not used.
#include "fuzz_cg.h"

using namespace kz3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint64_t diags = 0;
  const CgDiagHook hook{&diags, fuzz::count_diag, true};
  const std::span<const uint8_t> in(data + 1, size - 1);
  fuzz::check_and_free((data[0] & 1) ? gcc_decode(fuzz::bounded_image(), in, hook)
                                     : gcc_decode(fuzz::bounded_image(), in, hook));
  return 0;
}
