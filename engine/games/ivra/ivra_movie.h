// games/ivra/ivra_movie.h: ivra's movie command. A load turns the game's movie
// container into an AVI and a WAV and hands them to the movie player at
// 640 x 480 on a fixed frame schedule; a play runs the movie on the engine
// thread (host frames, due frames presented, a skip on gamepad button 1)
// and leaves its last frame on the screen. The sound plays through the
// player's own voice, or, when the movie services say so, on audio channel 5.
#pragma once

#include <cstdint>
#include <span>

#include "assets/arc/archive.h"
#include "audio/movie.h"
#include "core/alloc.h"
#include "core/error.h"

namespace kz3 {

struct IvraState;
struct Engine;
struct GfxContext;
struct VmParams;

// What the movie command reaches of the engine beyond IvraEngineOps (set-up
// fills it over the Engine; tests record). The host frame and the sleep are
// IvraEngineOps::frame and ::sleep.
struct IvraMovieOps {
  void* ctx = nullptr;
  // The engine's movie services; its flags bit 0 set: the movie's sound
  // plays on audio channel 5 instead of through the player.
  MovieHost* host = nullptr;
  // The movie player: load, play, draw, end test and free.
  Result<Movie*> (*load)(void* ctx, MovieHost& host, std::span<const uint8_t> avi,
                         std::span<const uint8_t> wav, int32_t width, int32_t height) = nullptr;
  Result<bool> (*play)(void* ctx, Movie& m) = nullptr;
  Result<int32_t> (*draw)(void* ctx, Movie& m) = nullptr;
  bool (*finished)(void* ctx, const Movie& m) = nullptr;
  Error (*free)(void* ctx, Movie* m) = nullptr;
  // Presents the renderer's frame to the window.
  void (*present)(void* ctx) = nullptr;
  // Whether gamepad button 1 is held (one input step first).
  Result<uint8_t> (*button_held)(void* ctx) = nullptr;
  // Audio channel 5: play standalone sound data (the channel takes a
  // reference of its own); stop and close its stream; end its bus's fade
  // and set the bus to full volume under the mixer lock.
  Error (*channel_play)(void* ctx, ArchiveData* data) = nullptr;
  Error (*channel_stop)(void* ctx) = nullptr;
  Error (*channel_bus_reset)(void* ctx) = nullptr;
  // The owner the channel's sound data reports through.
  ArchiveDiagHook sound_owner{};
};

// The movie's sound when it plays on channel 5.
struct IvraMovieChannelAudio {
  Allocator allocator{};
  ArchiveDiagHook owner{};
  OwnedBytes wav;                  // the WAV, a zero byte after it
  ArchiveData* prepared = nullptr;  // the WAV at the gain below
  int32_t gain = 0;                 // hundredths of a decibel
  uint8_t playing = 0;
  uint8_t present = 0;
};

struct IvraMovieState {
  IvraMovieOps ops{};
  Movie* movie = nullptr;
  // The converted movie; the player reads them while the Movie lives.
  OwnedBytes avi;
  OwnedBytes wav;
  IvraMovieChannelAudio audio{};
  // Counts the loads, so that a play can tell its movie from one a nested
  // command loaded in its place.
  uint32_t generation = 0;
  uint8_t playing = 0;
  uint8_t stop_requested = 0;
};

// The movie command: operation 0 (or none) loads parameter 1, 2 plays,
// 3 asks a playing movie to stop; others do nothing. With movies switched
// off it only sets var16[18] to 1.
Error movie_avi_play(IvraState& s, VmParams& p);

// The WAV as standalone sound data at `gain` (hundredths of a decibel,
// -6000..0): every 16-bit sample scaled and truncated toward zero.
Result<ArchiveData*> movie_avi_audio_stream(const IvraMovieChannelAudio& a,
                                            std::span<const uint8_t> wav, int32_t gain);

// Runs host frames while gamepad button 1 is held (until the script's
// flags bit 4 says to stop).
Error movie_wait_button_release(IvraState& s);

// The display-hidden flag saved while a movie plays.
struct IvraMovieDisplayGuard {
  GfxContext* gfx = nullptr;
  uint8_t saved = 0;
  uint8_t active = 0;
};
// Copies the movie's last full frame onto surface slot 0 (640 x 480).
Error movie_keep_last_frame(IvraMovieDisplayGuard& g, const Movie& m);
// Puts the display-hidden flag back and marks the current slot changed.
void movie_display_restore(IvraMovieDisplayGuard& g);

// Lets go of everything the movie state holds: channel 5's stream, the
// sound data, the Movie and its buffers. Answers the first error.
Error engine_release_audio_movie(IvraState& s);

// The movie mute: -6000 for a loaded movie and its channel sound.
Error ivra_movie_mute_loaded(IvraState& s);

// Fills the table over the real Engine: its MovieHost and movie player,
// the presentation renderer, the gamepad and audio channel 5.
void ivra_movie_ops_over_engine(Engine& e, IvraMovieOps& ops);

}  // namespace kz3
