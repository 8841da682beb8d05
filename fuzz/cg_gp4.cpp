// Fuzzes the GP4 decoder, including its bounded reports of bad pixels.
#include "fuzz_cg.h"

using namespace kz3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t diags = 0;
  const CgDiagHook hook{&diags, fuzz::count_diag, true};
  Result<CgDecodeResult> r = gp4_decode(fuzz::bounded_image(), {data, size}, hook);
  // At most 16 pixel reports, one summary and one past-the-end report.
  if (diags > kPixelReportLimit + 2) __builtin_trap();
  fuzz::check_and_free(r);
  return 0;
}
