// fuzz_tavernoki2_files: the tavernoki2 runtime's file readers, chosen by the
// input's first byte: an archive looked up by a name from the input (and
// decoded when the selector asks), the LZSS decoder over two streams that
// share its ring, a GP8 image decoded into a surface of the game's sizes
// (its palette and last image kept), and a WAV file played on a channel
// of a real mixer without a device, then read for a few blocks.
#include <cstdlib>
#include <cstring>

#include "audio/audio_mixer.h"
#include "fuzz_assets.h"
#include "runtimes/tavernoki2/tavernoki2.h"

using namespace kz3;

namespace {

struct Setup {
  fuzz::QuietMixer quiet;
  AudioMixer& mixer = quiet.mixer;
  Tavernoki2Services sound;
  Tavernoki2Surface surfaces[kTavernoki2Surfaces];
  Setup() {
    sound.allocator = fuzz::bounded();
    sound.mixer = &mixer;
    for (uint32_t i = 0; i < kTavernoki2Surfaces; ++i) {
      Tavernoki2Surface& s = surfaces[i];
      s.width = s.pitch = kTavernoki2SurfaceSizes[i][0];
      s.height = kTavernoki2SurfaceSizes[i][1];
      s.size = s.width * s.height;
      s.pixels = static_cast<uint8_t*>(std::calloc(s.size, 1));
    }
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void archive(std::span<const uint8_t> in, uint8_t selector) {
  // The name: the first 20 bytes up to a NUL; the archive follows.
  const size_t room = in.size() < 20 ? in.size() : 20;
  size_t n = 0;
  while (n < room && in[n] != 0) ++n;
  const std::string_view name(reinterpret_cast<const char*>(in.data()), n);
  const std::span<const uint8_t> body = in.subspan(room);
  if (body.empty()) return;
  Tavernoki2FileSet fs;
  fs.allocator = fuzz::bounded();
  Result<OwnedBytes> copy = OwnedBytes::make(fs.allocator, body.size());
  if (!copy.ok()) return;
  if (!body.empty()) std::memcpy(copy.value.data(), body.data(), body.size());
  const uint32_t k = selector >> 6;
  fs.archives[k] = std::move(copy.value);
  Tavernoki2ArchiveReader r;
  r.files = &fs;
  r.allocator = fs.allocator;
  for (uint32_t i = 0; i < 4; ++i) r.names[i] = kTavernoki2Archives[i];
  Tavernoki2Found f = tavernoki2_archive_find(r, k, name, (selector & 0x20) != 0);
  (void)f;
}

void lzss(std::span<const uint8_t> in) {
  static uint8_t ring[4096];
  const size_t half = in.size() / 2;
  for (std::span<const uint8_t> part : {in.first(half), in.subspan(half)}) {
    Result<OwnedBytes> out = tavernoki2_lzss_decode(ring, fuzz::bounded(), part);
    (void)out;
  }
}

void gp8(Setup& s, std::span<const uint8_t> in, uint8_t selector) {
  static uint8_t ring[4096];
  Tavernoki2Surface& target = s.surfaces[selector % kTavernoki2Surfaces];
  const uint16_t y = in.size() >= 2 ? static_cast<uint16_t>(in[0] | in[1] << 8) : 0;
  const Tavernoki2Gp8Result r =
      tavernoki2_gp8_decode(fuzz::bounded_image(), ring, target, in.size() >= 2 ? in.subspan(2) : in, y,
                            (selector & 0x80) != 0);
  (void)r;
}

void wav(Setup& s, std::span<const uint8_t> in, uint8_t selector) {
  const uint32_t k = selector % (kTavernoki2Channels + 1);  // one past the channels too
  if (tavernoki2_wav_play(s.sound, k, in) != Error::None) return;
  Tavernoki2SoundChannel& ch = s.sound.channels[k];
  audio_mixer_lock(s.mixer);
  for (int i = 0; i < 8; ++i) {
    const FillResult r = tavernoki2_wav_read(&ch, ch.sound.buffer);
    if (r.error != Error::None || r.frames == 0) break;
  }
  audio_mixer_unlock(s.mixer);
  tavernoki2_channels_release(s.sound);
  s.mixer.sticky_error.store(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Setup& s = setup();
  const uint8_t selector = data[0];
  const std::span<const uint8_t> in(data + 1, size - 1);
  switch (selector & 3) {
    case 0: archive(in, selector); break;
    case 1: lzss(in); break;
    case 2: gp8(s, in, selector); break;
    case 3: wav(s, in, selector); break;
  }
  return 0;
}
