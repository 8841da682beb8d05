// Fuzzes ivra's movie container conversion to an AVI and a WAV.
#include "fuzz_assets.h"
#include "audio/movie_container.h"

using namespace kz3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Result<MovieConversion> c = movie_container_convert(fuzz::bounded(), std::span<const uint8_t>(data, size));
  if (c.ok() && c.value.wav.size() > 0) (void)movie_wav_check(c.value.wav.bytes());
  return 0;
}
