// Fuzzes the WAVE walks: the native runtimes' header and loop parsers, the
// unwrapping of MP3 data inside a WAVE file, and the movie WAV check.
#include "assets/asset.h"
#include "audio/audio_interface.h"
#include "audio/audio_native.h"
#include "fuzz_assets.h"
#include "audio/movie_container.h"

using namespace kz3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  (void)audio_wav_parse_header(bytes);
  (void)audio_wav_parse(bytes);
  Result<MovieWavData> w = movie_wav_check(bytes);
  if (w.ok() && (w.value.offset > size || w.value.length > size - w.value.offset)) __builtin_trap();
  AssetStore store;
  store.allocator = fuzz::bounded();
  Result<ArchiveData*> d = archive_data_from_memory(fuzz::bounded(), bytes, ArchiveDiagHook{});
  if (d.ok() && d.value) {
    // The unwrap takes this reference.
    Result<ArchiveData*> u = audio_wave_mp3_unwrap(store, d.value);
    if (u.ok() && u.value) (void)archive_data_release(u.value);
  }
  return 0;
}
