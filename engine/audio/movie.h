// audio/movie.h: the movie player. A Movie plays one movie held in memory: FFmpeg
// reads the container and decodes video and audio (each stream with its own
// input and a ring of ten packets), swscale makes RGBA frames of the target
// size for a platform texture, and the audio plays as a mixer pull source.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/alloc.h"
#include "audio/audio_mixer.h"
#include "core/error.h"
#include "audio/movie_diag.h"

struct AVFormatContext;
struct AVIOContext;
struct AVStream;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct SDL_Renderer;
struct SDL_Texture;

namespace kz3 {

struct Movie;
struct MovieLibrary;
struct MovieLibraryLoad;

// One input held by the caller: the opaque value of the I/O callbacks.
struct MovieInput {
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  uint64_t position = 0;
};

struct MovieAudioOpen {
  int32_t channel = -1;  // a mixer voice; -1 when none was free
  Error error = Error::None;
};

// The services the caller owns; the Movie keeps a pointer to it.
struct MovieHost {
  Allocator allocator{};
  SDL_Renderer* renderer = nullptr;
  void* ctx = nullptr;
  uint32_t (*clock)(void* ctx) = nullptr;
  Error (*report)(void* ctx, const MovieDiagnostic& d) = nullptr;
  MovieAudioOpen (*audio_open)(void* ctx, StreamSource* source, uint32_t volume) = nullptr;
  Error (*set_volume)(void* ctx, int32_t channel, uint32_t volume) = nullptr;
  Error (*set_gain)(void* ctx, int32_t channel, float gain) = nullptr;  // may be empty
  // Stops the voice when it still plays `source`; the source is not pulled
  // again afterwards.
  Error (*audio_close)(void* ctx, int32_t channel, const StreamSource* source) = nullptr;
  MovieInput video_input{};
  MovieInput audio_input{};
  uint8_t flags = 0;  // bit 0: the player plays no audio
  // The FFmpeg table the movie plays through; null: the process's, loaded
  // on the first movie (tests hand another outcome here).
  const MovieLibraryLoad* library = nullptr;
};

inline constexpr uint32_t kMovieRingSlots = 10;

struct MovieStream {
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  AVStream* stream = nullptr;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  std::mutex ring_lock;
  AVPacket* ring[kMovieRingSlots]{};
  uint64_t head = 0;
  uint64_t count = 0;
  // Written by the thread that decodes the stream; the engine thread reads
  // the audio stream's.
  std::atomic<uint8_t> decoder_finished{0};
  uint8_t input_exhausted = 0;
  const MovieLibrary* library = nullptr;  // the Movie's, set before opening
};

// Two flag bytes: byte 0 bit 0 presents every due frame without holding
// early frames back; byte 1 bit 0 makes the end test follow the pacing.
struct MovieTiming {
  uint8_t flags[2] = {0, 0};
};
// The pair every loaded Movie points at (both bits clear).
extern const MovieTiming kMovieTimingDefault;

struct MoviePacing {
  uint32_t fps = 0;
  uint32_t ms_per_frame = 0;  // 1000 div fps
  uint32_t remainder = 0;     // 1000 mod fps
  uint32_t start = 0;
  uint32_t next_due = 0;
  uint32_t frames_counted = 0;
  uint32_t target_frame = 0;
  uint32_t lag = 0;
  uint32_t total_frames = 0;
  uint8_t enabled = 0;
};

struct Movie {
  // The interleaved samples last handed to the mixer; the block keeps its
  // largest size, so the audio thread stops allocating once it has played
  // the largest frame.
  uint8_t* pcm = nullptr;
  uint64_t pcm_length = 0;
  uint64_t pcm_capacity = 0;  // bytes allocated
  uint64_t bytes_per_sample = 0;
  std::mutex clock_lock;  // the played seconds and the clock mark
  StreamSource audio_source{};
  MovieStream video;
  MovieStream audio;
  SDL_Texture* texture = nullptr;
  double played_seconds = 0.0;
  SwsContext* scaler = nullptr;
  AVFrame* rgba_frame = nullptr;
  uint8_t* rgba = nullptr;
  double time_offset = 0.0;
  const MovieTiming* timing = &kMovieTimingDefault;
  MovieHost* host = nullptr;
  const MovieLibrary* library = nullptr;  // the host's table, set at load
  uint64_t rgba_size = 0;
  uint32_t target_height = 0;
  int32_t last_frame_time = 0;
  uint32_t frames_decoded = 0;
  // Cleared by the audio thread at the end of the audio while the engine
  // thread may read it.
  std::atomic<int32_t> audio_channel{-1};
  uint32_t volume = 100;
  float gain = 0.0f;
  uint8_t gain_pending = 0;
  uint32_t target_width = 0;
  uint32_t clock_mark = 0;
  MoviePacing pacing{};
  uint8_t frame_ready = 0;
  uint8_t frame_pending = 0;
  uint8_t interleaved = 0;
  // The decoded audio as play found it: FFmpeg's sample format, channels
  // (mono plays on both sides; beyond two, the first two play) and rate.
  int32_t audio_format = -1;
  uint32_t audio_channels = 0;
  uint32_t audio_rate = 0;
  // The source picture the scaler was made for (the decoder's size at load).
  int32_t source_width = 0;
  int32_t source_height = 0;
  int32_t source_format = -1;
};

// None without an error: a failure was reported and the report answered 0.
Result<Movie*> _movie_load(MovieHost& host, const uint8_t* video, uint64_t video_length,
                           const uint8_t* audio, uint64_t audio_length, int32_t width,
                           int32_t height);
// False without an error: the audio sample format was reported unsupported.
Result<bool> movie_play(Movie& m);
// 1 a frame was presented, 0 nothing new, -1 no frame before the end.
Result<int32_t> movie_draw(Movie& m);
bool movie_finished(const Movie& m);
// The playing time in ms: on the host clock since the start; else the
// sound's position plus the host time since it was taken (0 before the
// sound starts). Past the i32 range: IndeterminatePosition.
Result<uint32_t> movie_elapsed(Movie& m);
// Moves the video to `target` (the video stream's time base, any frame):
// the clock is shifted so the target plays now, the frame buffer waits for
// a new picture and the queued packets are dropped. A failed seek is
// reported as a warning (the report's code the answer); a position difference past the i32
// range answers IndeterminateSeekDifference with the queue left alone.
Error movie_seek(Movie& m, int32_t target);
Error movie_free(Movie* m);
FillResult movie_audio_pull(void* movie, SampleBuffer& buffer);

Error movie_fill_packet_rings(Movie& m);
void movie_pacing_advance(MoviePacing& p, uint32_t now);
Error movie_report_sdl_error(Movie& m, uint16_t site);

// --- Streams -----------------------------------------------------------------

struct MovieOpenedInput {
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
};
Result<MovieOpenedInput> open_input_arc(MovieHost& host, MovieInput* input);
Result<AVStream*> open_stream(Movie& m, AVFormatContext* format, int media_type);
Result<bool> movie_open_decoder(Movie& m, MovieStream& s, int media_type);
Error movie_read_packets(MovieStream& s);
Result<bool> decode_frame(Movie& m, MovieStream& s);
int movie_avio_read(void* input, uint8_t* buffer, int size);
int64_t movie_avio_seek(void* input, int64_t offset, int whence);
void movie_stream_free(MovieStream& s);

// --- The engine's MovieHost ----------------------------------------------------

struct Engine;
// Fills the engine's one MovieHost: its allocator and renderer, the Engine
// as context, the tick clock, the catalogue hook, the Master-bus sound
// services and the voice release; flags 0.
void movie_host_for_engine(Engine& e, MovieHost& host);

}  // namespace kz3
