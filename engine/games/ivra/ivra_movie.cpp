// games/ivra/ivra_movie.cpp: ivra's movie command: the load through the container
// conversion, the blocking play with its skip and its last frame, the
// channel-5 sound at the movie's gain, the mute of a loaded movie and the
// release of everything the movie state holds.
#include "games/ivra/ivra_movie.h"

#include <SDL_surface.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "assets/asset.h"
#include "audio/movie_container.h"
#include "core/byte_order.h"
#include "files/file.h"
#include "games/ivra/ivra.h"
#include "games/ivra/ivra_private.h"
#include "gfx/anim.h"
#include "vm/vm.h"

namespace kz3 {
namespace {

constexpr uint32_t kMaxFps = 1000;
constexpr int32_t kMuteGain = -10000, kLowestGain = -6000;
constexpr uint16_t kStopFlag = 0x10;        // `flags` bit 4
constexpr uint16_t kSkipAllowed = 0x8000;   // system variable 2, bit 15
constexpr std::string_view kPcmName = "<Ivra movie PCM>";

// Both timing bits: every due frame shows, and the end follows the pacing.
constexpr MovieTiming kIvraTiming{{1, 1}};

enum Operation : uint32_t { kLoad = 0, kPlay = 2, kStop = 3 };

// Bit `mask` of the script's `flags` (OutOfBounds outside VM memory).
Result<bool> flag_set(IvraState& s, uint16_t mask) {
  if (!s.memory) return Error::UnboundOperation;
  const Result<uint16_t> f = vm_sysvar_read(*s.memory, SysVar::Flags);
  if (!f.ok()) return f.error;
  return (f.value & mask) != 0;
}

Result<bool> button_held(IvraState& s) {
  const IvraMovieOps& o = s.movie.ops;
  if (!o.button_held) return Error::UnboundOperation;
  const Result<uint8_t> r = o.button_held(o.ctx);
  if (!r.ok()) return r.error;
  return r.value != 0;
}

// The Movie's gain from hundredths of a decibel; the player's own voice
// takes it at once when it plays the sound and a channel is open.
Error set_movie_gain(IvraMovieState& st, int32_t hundredths) {
  Movie& m = *st.movie;
  m.gain = static_cast<float>(std::pow(10.0, hundredths / 2000.0));
  m.gain_pending = 1;
  const MovieHost* h = st.ops.host;
  if (!h || (h->flags & 1) || !m.audio.stream) return Error::None;
  if (!h->set_gain) return Error::MovieGainServiceUnavailable;
  const int32_t channel = m.audio_channel.load(std::memory_order_acquire);
  if (channel == -1) return Error::None;
  return h->set_gain(h->ctx, channel, m.gain);
}

// A WAV the sound channel can play: well formed and under 4 GiB.
Result<MovieWavData> check_channel_wav(std::span<const uint8_t> wav) {
  const Result<MovieWavData> w = movie_wav_check(wav);
  if (!w.ok()) return w.error;
  if (uint64_t{wav.size()} >= (uint64_t{1} << 32)) return Error::IvraMovieWaveTooLarge;
  return w.value;
}

// Replaces the prepared sound data by the WAV copy at `gain`.
Error prepare_channel_sound(IvraMovieChannelAudio& a, int32_t gain) {
  Result<ArchiveData*> d = movie_avi_audio_stream(a, a.wav.bytes(), gain);
  if (!d.ok()) return d.error;
  ArchiveData* old = a.prepared;
  a.prepared = d.value;
  a.gain = gain;
  if (old) return archive_data_release(old);
  return Error::None;
}

// The music level as a gain: 0 for a negative level, else L x 1000 - 5000
// with L at most 5.
int32_t music_gain(const IvraState& s) {
  const int32_t level = ivra_ini_key(s, "volume", "music", -1);
  if (level < 0) return 0;
  return (level > 5 ? 5 : level) * 1000 - 5000;
}

Error load(IvraState& s, VmParams& p) {
  IvraMovieState& st = s.movie;
  if (const Error e = engine_release_audio_movie(s); e != Error::None) return e;
  if (!st.ops.host || !st.ops.load || !s.ops.read_game_file) return Error::UnboundOperation;
  const Result<std::string_view> name = vm_string_param(p, 1);
  if (!name.ok()) return name.error;
  // A name leading out of the game folder (a root, a drive or a step up)
  // is not looked up.
  if (name.value.starts_with('/') || !file_path_lexically_inside(name.value))
    return Error::IvraMovieMissing;
  const Result<OwnedBytes> path =
      asset_type_path(s.allocator, GameId::Ivra, AssetType::Movie, name.value);
  if (!path.ok()) return path.error;
  OwnedBytes file;
  bool found = false;
  if (const Error e = s.ops.read_game_file(s.ops.ctx, path.value.text(), &file, &found);
      e != Error::None)
    return e;
  if (!found) return Error::IvraMovieMissing;

  auto fail = [&](Error e) {
    (void)engine_release_audio_movie(s);
    return e;
  };
  Result<MovieConversion> c = movie_container_convert(s.allocator, file.bytes());
  if (!c.ok()) return fail(c.error);
  st.avi = std::move(c.value.avi);
  st.wav = std::move(c.value.wav);
  ++st.generation;

  const bool channel_sound = (st.ops.host->flags & 1) != 0;
  if (!st.wav.empty() && channel_sound) {
    IvraMovieChannelAudio& a = st.audio;
    a.allocator = s.allocator;
    a.owner = st.ops.sound_owner;
    a.present = 1;
    if (const Result<MovieWavData> w = check_channel_wav(st.wav.bytes()); !w.ok())
      return fail(w.error);
    // The release above stopped the channel and dropped its sound data; the
    // player gets no sound of its own, so the channel takes the WAV over.
    a.wav = std::move(st.wav);
  }

  const std::span<const uint8_t> wav =
      channel_sound ? std::span<const uint8_t>() : std::span<const uint8_t>(st.wav.bytes());
  const Result<Movie*> m =
      st.ops.load(st.ops.ctx, *st.ops.host, st.avi.bytes(), wav, kIvraScreenW, kIvraScreenH);
  if (!m.ok()) return fail(m.error);
  if (!m.value) return fail(Error::IvraMovieDecodeFailed);
  st.movie = m.value;

  // The conversion checked the header: scale, rate and count are present
  // and not zero.
  const uint8_t* h = file.data();
  const uint32_t scale = load_le32(h + 36), rate = load_le32(h + 40), frames = load_le32(h + 48);
  const uint32_t fps = rate / scale;
  if (fps == 0 || fps > kMaxFps) return fail(Error::InvalidMovieTiming);
  MoviePacing& pace = st.movie->pacing;
  pace.fps = fps;
  pace.ms_per_frame = 1000 / fps;
  pace.remainder = 1000 % fps;
  pace.total_frames = frames;
  pace.enabled = 1;
  st.movie->timing = &kIvraTiming;
  return Error::None;
}

struct Play {
  IvraState& s;
  IvraMovieState& st;
  IvraMovieDisplayGuard guard{};
  uint32_t generation = 0;
  bool released = false;

  // Every failure of a play ends here: not playing, the display back and
  // the state released; the first error is answered.
  Error fail(Error e) {
    st.playing = 0;
    if (guard.active) movie_display_restore(guard);
    (void)engine_release_audio_movie(s);
    return e;
  }
  // The movie this play started, still loaded.
  Movie* ours() const { return st.generation == generation ? st.movie : nullptr; }
  bool plays() const {
    Movie* m = ours();
    return m && st.playing && !st.stop_requested && !st.ops.finished(st.ops.ctx, *m);
  }
  Error draw() {
    const Result<int32_t> r = st.ops.draw(st.ops.ctx, *ours());
    if (!r.ok()) return r.error;
    if (r.value < 0) return Error::IvraMoviePlaybackFailed;
    if (r.value == 1 && st.ops.present) st.ops.present(st.ops.ctx);
    return Error::None;
  }
  // The last frame onto slot 0 (while the movie is still ours), then the
  // release, once.
  Error finish() {
    released = true;
    if (Movie* m = ours())
      if (const Error e = movie_keep_last_frame(guard, *m); e != Error::None) return e;
    return engine_release_audio_movie(s);
  }
};

Error start_channel_sound(IvraMovieState& st) {
  IvraMovieChannelAudio& a = st.audio;
  const IvraMovieOps& o = st.ops;
  if (a.playing) return Error::IvraMovieAudioPlaying;
  if (!a.wav.data()) return Error::IvraMovieAudioNotLoaded;
  if (!o.channel_play || !o.channel_stop || !o.channel_bus_reset) return Error::UnboundOperation;
  if (!a.prepared)
    if (const Error e = prepare_channel_sound(a, a.gain); e != Error::None) return e;
  ArchiveData* data = a.prepared;
  a.prepared = nullptr;
  Error e = o.channel_bus_reset(o.ctx);
  if (e == Error::None) e = o.channel_play(o.ctx, data);
  if (e != Error::None) {
    (void)o.channel_stop(o.ctx);
    (void)archive_data_release(data);
    return e;
  }
  a.playing = 1;
  return archive_data_release(data);
}

Error play(IvraState& s) {
  IvraMovieState& st = s.movie;
  Play pl{s, st};
  if (!s.anim || !s.gfx || !st.ops.play || !st.ops.draw || !st.ops.finished)
    return pl.fail(Error::UnboundOperation);
  if (const Error e = anim_stop_all(*s.anim); e != Error::None) return pl.fail(e);
  if (const Error e = ivra_result16(s, 0); e != Error::None) return pl.fail(e);
  if (const Error e = movie_wait_button_release(s); e != Error::None) return pl.fail(e);
  if (!st.movie) {
    s.mute_next_movie = 0;
    if (const Error e = movie_wait_button_release(s); e != Error::None) return e;
    return ivra_cursor_reset(s);
  }

  int32_t gain = s.mute_next_movie ? kMuteGain : music_gain(s);
  if (gain < kLowestGain) gain = kLowestGain;
  if (const Error e = set_movie_gain(st, gain); e != Error::None) return pl.fail(e);
  if (st.audio.present) {
    if (st.audio.playing) return pl.fail(Error::IvraMovieAudioPlaying);
    if (st.audio.wav.data())
      if (const Error e = prepare_channel_sound(st.audio, gain); e != Error::None) return pl.fail(e);
  }

  s.mute_next_movie = 0;
  pl.guard = {s.gfx, s.gfx->display_hidden, 1};
  s.gfx->display_hidden = 1;
  if (st.playing) return pl.fail(Error::IvraMovieAlreadyPlaying);

  st.playing = 1;
  st.stop_requested = 0;
  pl.generation = st.generation;
  const Result<bool> started = st.ops.play(st.ops.ctx, *st.movie);
  if (!started.ok()) return pl.fail(started.error);
  if (!started.value) return pl.fail(Error::IvraMoviePlayFailed);
  if (st.audio.present)
    if (const Error e = start_channel_sound(st); e != Error::None) return pl.fail(e);

  // Until the end, a stop or a skip.
  for (bool first = true;; first = false) {
    if (!first) ivra_sleep(s, 1);
    if (!pl.plays()) break;
    if (const Error e = ivra_frame(s); e != Error::None) return pl.fail(e);
    // The frame may have run a command that let the movie go.
    if (!pl.ours()) break;
    const Result<uint16_t> v = vm_mem_read16(*s.memory, vm_sysvar16_raw_offset(*s.memory, 2));
    if (!v.ok()) return pl.fail(v.error);
    if (v.value & kSkipAllowed) {
      const Result<bool> held = button_held(s);
      if (!held.ok()) return pl.fail(held.error);
      if (held.value) {
        if (const Error e = ivra_result16(s, 1); e != Error::None) return pl.fail(e);
        break;
      }
    }
    if (const Error e = pl.draw(); e != Error::None) return pl.fail(e);
  }

  // While the button that skipped is held the movie plays on; once it no
  // longer plays its last frame stays.
  for (;;) {
    const Result<bool> held = button_held(s);
    if (!held.ok()) return pl.fail(held.error);
    if (!held.value) break;
    if (const Error e = ivra_frame(s); e != Error::None) return pl.fail(e);
    if (!pl.released) {
      const Error e = pl.plays() ? pl.draw() : pl.finish();
      if (e != Error::None) return pl.fail(e);
    }
    ivra_sleep(s, 1);
    const Result<bool> stop = flag_set(s, kStopFlag);
    if (!stop.ok()) return pl.fail(stop.error);
    if (stop.value) break;
  }

  if (const Error e = ivra_cursor_reset(s); e != Error::None) return pl.fail(e);
  if (!pl.released)
    if (const Error e = pl.finish(); e != Error::None) return pl.fail(e);
  st.playing = 0;
  st.stop_requested = 0;
  movie_display_restore(pl.guard);
  return Error::None;
}

}  // namespace

Error movie_avi_play(IvraState& s, VmParams& p) {
  if (!ivra_ini_key(s, "config", "bmovie", 1)) return ivra_result16(s, 1);
  const Result<uint32_t> op = ivra_arg(s, p, 0);
  if (!op.ok()) return op.error;
  // No parameters read as operation 0.
  switch (op.value) {
    case kLoad: return load(s, p);
    case kPlay: return play(s);
    case kStop:
      if (s.movie.playing) s.movie.stop_requested = 1;
      return Error::None;
    default: return Error::None;
  }
}

Result<ArchiveData*> movie_avi_audio_stream(const IvraMovieChannelAudio& a,
                                            std::span<const uint8_t> wav, int32_t gain) {
  const Result<MovieWavData> w = check_channel_wav(wav);
  if (!w.ok()) return w.error;
  Result<OwnedBytes> copy = OwnedBytes::copy_of(a.allocator, wav, true);
  if (!copy.ok()) return copy.error;
  int32_t g = gain > 0 ? 0 : gain;
  if (g < kLowestGain) g = kLowestGain;
  const double factor = std::pow(10.0, g / 2000.0);
  if (factor != 1.0) {
    uint8_t* d = copy.value.data() + w.value.offset;
    for (uint64_t i = 0; i + 1 < w.value.length; i += 2) {
      int16_t v;
      std::memcpy(&v, d + i, 2);
      v = static_cast<int16_t>(std::trunc(v * factor));
      std::memcpy(d + i, &v, 2);
    }
  }
  return archive_data_adopt_named(std::move(copy.value), kPcmName, a.owner);
}

Error movie_wait_button_release(IvraState& s) {
  for (;;) {
    const Result<bool> held = button_held(s);
    if (!held.ok()) return held.error;
    if (!held.value) return Error::None;
    if (const Error e = ivra_frame(s); e != Error::None) return e;
    const Result<bool> stop = flag_set(s, kStopFlag);
    if (!stop.ok()) return stop.error;
    if (stop.value) return Error::None;
  }
}

Error movie_keep_last_frame(IvraMovieDisplayGuard& g, const Movie& m) {
  if (!m.rgba || !m.frame_ready) return Error::None;
  if (!g.gfx || !g.gfx->slots[0].surface) return Error::InvalidSurface;
  SurfaceSlot& slot = g.gfx->slots[0];
  const uint64_t pitch = uint64_t{m.target_width} * 4;
  if (slot.surface->w != kIvraScreenW || slot.surface->h != kIvraScreenH ||
      pitch < uint64_t{kIvraScreenW} * 4 || pitch > INT_MAX || m.rgba_size < pitch * kIvraScreenH)
    return Error::InvalidIvraMovieFrame;
  SDL_Surface* frame = SDL_CreateRGBSurfaceWithFormatFrom(m.rgba, kIvraScreenW, kIvraScreenH, 32,
                                                          static_cast<int>(pitch),
                                                          SDL_PIXELFORMAT_ABGR8888);
  if (!frame) return Error::IvraMovieFrameSurface;
  SDL_SetSurfaceBlendMode(frame, SDL_BLENDMODE_NONE);
  const int r = SDL_BlitSurface(frame, nullptr, slot.surface, nullptr);
  SDL_FreeSurface(frame);
  if (r < 0) return Error::IvraMovieFrameCopy;
  gfx_mark_dirty(slot, GfxRect{0, 0, kIvraScreenW, kIvraScreenH});
  return Error::None;
}

void movie_display_restore(IvraMovieDisplayGuard& g) {
  if (!g.gfx) return;
  g.gfx->display_hidden = g.saved;
  g.active = 0;
  if (g.gfx->screen_slot < kGfxSlotCount) gfx_mark_full(g.gfx->slots[g.gfx->screen_slot]);
}

Error engine_release_audio_movie(IvraState& s) {
  IvraMovieState& st = s.movie;
  Error first = Error::None;
  auto keep = [&first](Error e) {
    if (first == Error::None) first = e;
  };
  st.playing = 0;
  st.stop_requested = 0;
  IvraMovieChannelAudio& a = st.audio;
  if (a.present) {
    if (a.playing) {
      a.playing = 0;
      keep(st.ops.channel_stop ? st.ops.channel_stop(st.ops.ctx) : Error::UnboundOperation);
    }
    if (a.prepared) keep(archive_data_release(a.prepared));
    a.prepared = nullptr;
    a.wav.reset();
    a.gain = 0;
    a.present = 0;
  }
  if (Movie* m = st.movie) {
    st.movie = nullptr;
    keep(st.ops.free ? st.ops.free(st.ops.ctx, m) : Error::UnboundOperation);
  }
  st.avi.reset();
  st.wav.reset();
  return first;
}

Error ivra_movie_mute_loaded(IvraState& s) {
  IvraMovieState& st = s.movie;
  if (st.movie)
    if (const Error e = set_movie_gain(st, kLowestGain); e != Error::None) return e;
  IvraMovieChannelAudio& a = st.audio;
  if (!a.present) return Error::None;
  if (a.playing) return Error::IvraMovieAudioPlaying;
  if (!a.wav.data()) return Error::None;
  return prepare_channel_sound(a, kLowestGain);
}

}  // namespace kz3
