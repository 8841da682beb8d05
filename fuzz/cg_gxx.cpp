// Fuzzes the G16/G24/G32 decoder; the first byte picks depth and row order.
#include "fuzz_cg.h"

using namespace kz3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const uint32_t kDepths[] = {16, 24, 32, 8};
  uint64_t diags = 0;
  const CgDiagHook hook{&diags, fuzz::count_diag, true};
  fuzz::check_and_free(gxx_decode(fuzz::bounded_image(), {data + 1, size - 1}, kDepths[data[0] & 3],
                                  (data[0] & 4) != 0, hook));
  return 0;
}
