// Fuzzes sound entries through the mixer's stream open (libsndfile over the
// virtual I/O set, the MP3 fallback through mpg123), fifty fills of the
// opened stream, and the MP3-to-WAVE conversion on its own.
#include <cstdio>

#include "audio/audio_mixer.h"
#include "fuzz_assets.h"

using namespace kz3;

namespace {

fuzz::QuietMixer& setup() {
  static fuzz::QuietMixer s;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::QuietMixer& s = setup();
  const std::span<const uint8_t> bytes(data, size);
  Result<ArchiveData*> d = archive_data_from_memory(fuzz::bounded(), bytes, ArchiveDiagHook{});
  if (d.ok() && d.value) {
    // The stream keeps a reference of its own.
    Result<AudioStream*> st = mixer_stream_open(s.mixer, d.value, 1);
    (void)archive_data_release(d.value);
    if (st.ok() && st.value) {
      for (int i = 0; i < 50; ++i) {
        const FillResult r = audio_stream_fill(st.value, st.value->source.buffer);
        if (r.error != Error::None || r.frames == 0) break;
      }
      (void)audio_stream_close(st.value);
    }
    s.mixer.sticky_error.store(0);
  }
  Result<OwnedBytes> wav = mp3_to_wav_memory(fuzz::bounded(), bytes);
  (void)wav;
  return 0;
}
