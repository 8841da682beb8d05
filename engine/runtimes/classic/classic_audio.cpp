// classic_audio.cpp: the classic games' music: sound files and CD-DA tracks
// read from the game folder (or fenwin's resources), one music stream at a
// time on the mixer's music group, fades and volume changed under the
// audio device's lock because the audio thread mixes the group meanwhile.
// Every failure plays nothing; audio never stops a game.
#include <cstdio>
#include <cstring>

#include "assets/arc/archive.h"
#include "core/ascii.h"
#include "runtimes/classic/classic_hooks.h"

namespace kz3 {
namespace {

// Carries out the music commands that classic_play_audio sorts by tag. Files and tracks are looked
// up as bytes and passed to classic_play_audio_data, which drops the current stream, opens a new
// one over its own copy and keeps it in h->sound. Fades and volume act on the bus rather than on
// the stream, and do nothing until both the device and the mixer are open.
constexpr uint32_t kAudioMusicBus = 0;
constexpr uint32_t kAudioFadeMs = 800;

bool audio_ready(const ClassicHost& h) { return h.audio_open && h.mixer.open; }

bool audio_playable(std::span<const uint8_t> b) {
  return b.size() >= 4 && (std::memcmp(b.data(), "RIFF", 4) == 0 ||
                           std::memcmp(b.data(), "OggS", 4) == 0);
}

// Numbers are not padded, as in CDDA/TRACK2.WAV; a result of 0 means the name could not be formed.
size_t audio_track_name(char (&out)[32], uint32_t track, const char* ext) {
  const int n = std::snprintf(out, sizeof out, "CDDA/TRACK%u.%s", track, ext);
  return n > 0 && static_cast<size_t>(n) < sizeof out ? static_cast<size_t>(n) : 0;
}

void audio_play_file(ClassicHost& h, std::string_view name) {
  // The resource table is tried first. An entry of another type does not end the search: the game
  // folder is read next, and there the leading bytes must match a known sound format.
  if (h.libdata_present) {
    const ClassicResource r = classic_find_resource(h.libdata_table, name);
    if (r.found && ascii_equal_any_case(r.type, "WAV")) {
      classic_play_audio_data(&h, r.bytes, name);
      return;
    }
  }
  Result<OwnedBytes> file = classic_read_libdata(h.allocator, h.game_fd, name);
  if (!file.ok() || !file.value.data()) return;
  if (audio_playable(file.value.bytes())) classic_play_audio_data(&h, file.value.bytes(), name);
}

void audio_play_track(ClassicHost& h, uint32_t track) {
  if (track < 1 || track > 99) return;
  char name[32];
  size_t n = audio_track_name(name, track, "WAV");
  Result<OwnedBytes> file = classic_find_libdata(h.allocator, h.game_fd, {name, n});
  if (!file.ok() || !file.value.data()) {
    // n changes along with name, so the stream is opened under the name that was really found.
    n = classic_cdda_ogg_name(name, track);
    file = classic_find_libdata(h.allocator, h.game_fd, {name, n});
  }
  if (!file.ok() || !file.value.data()) return;
  classic_play_audio_data(&h, file.value.bytes(), {name, n});
}

void audio_fade_out(ClassicHost& h) {
  if (!audio_ready(h)) return;
  AudioMixer& m = h.mixer;
  AudioBus& bus = m.buses[kAudioMusicBus];
  audio_mixer_lock(m);
  // In samples: a rate of 44100 gives 44100 * 800 / 1000 = 35280. The 64-bit product keeps high
  // rates from overflowing.
  bus.fade_length = static_cast<uint32_t>(uint64_t{bus.sample_rate} * kAudioFadeMs / 1000);
  bus.fade_position = 0;
  bus.fade_from = bus.volume;
  bus.fade_to = 0.0f;
  bus.stop_after_fade = 1;
  // Raised after the other fade fields are filled in, all under the lock.
  bus.fading.exchange(1);
  audio_mixer_unlock(m);
}

void audio_set_volume(ClassicHost& h, uint32_t percent) {
  if (!audio_ready(h)) return;
  AudioMixer& m = h.mixer;
  const uint32_t v = percent < 100 ? percent : 100;
  audio_mixer_lock(m);
  // A fade still running would go on changing the volume, so it is stopped before the new value is
  // set.
  audio_bus_fade_stop(m.buses[kAudioMusicBus]);
  m.buses[kAudioMusicBus].volume = static_cast<float>(v) / 100.0f;
  audio_mixer_unlock(m);
}

}  // namespace

size_t classic_cdda_ogg_name(char (&out)[32], uint32_t track) {
  return audio_track_name(out, track, "OGG");
}

void classic_play_audio(ClassicHost* h, AudioCommand& c) {
  switch (c.tag) {
    case ClassicAudioTag::PlayFile: audio_play_file(*h, c.file); return;
    case ClassicAudioTag::PlayTrack: audio_play_track(*h, c.value); return;
    case ClassicAudioTag::FadeOut: audio_fade_out(*h); return;
    case ClassicAudioTag::Stop: special_sound_release(h->sound); return;
    case ClassicAudioTag::SetVolume: audio_set_volume(*h, c.value); return;
    case ClassicAudioTag::Nothing: return;
  }
}

void classic_play_audio_data(ClassicHost* h, std::span<const uint8_t> bytes,
                             std::string_view name) {
  if (!audio_ready(*h)) return;
  // The old music goes before the new is prepared, so a failure below leaves silence.
  special_sound_release(h->sound);
  // The caller's buffer may be freed as soon as this returns, so the stream needs its own bytes.
  Result<OwnedBytes> copy = OwnedBytes::copy_of(h->allocator, bytes, true);
  if (!copy.ok()) return;
  Result<ArchiveData*> data = archive_data_adopt_named(std::move(copy.value), name, {});
  if (!data.ok() || !data.value) return;
  // The stream holds a reference of its own; this one goes either way.
  Result<AudioStream*> stream = mixer_stream_open(h->mixer, data.value, kAudioMusicBus);
  (void)archive_data_release(data.value);
  if (!stream.ok() || !stream.value) return;
  audio_stream_play(*stream.value);
  // Release order lets a thread that loads this pointer with acquire see the stream fully set up.
  h->sound.store(stream.value, std::memory_order_release);
}

}  // namespace kz3
