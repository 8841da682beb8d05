// audio/movie.cpp: the movie player: load, play, draw frame by frame, the end test
// and free. Video decodes on the caller's thread; the audio decodes on SDL's
// audio thread through movie_audio_pull, a mixer pull source. Every failure
// goes to the host's report operation, whose answer ends the operation.
#include "audio/movie.h"

#include <SDL_error.h>
#include <SDL_pixels.h>

#include <cmath>
#include <cstring>

#include "audio/movie_library.h"
#include "platform/platform.h"

namespace kz3 {

// Plays a movie through FFmpeg: loading opens the inputs, decoders, scaler and packet rings,
// playing starts the clock and the sound, and each draw call shows at most one frame. The sound
// drives the clock: movie_audio_pull adds the length of each block it hands over, and movie_draw
// holds a frame back until that clock reaches its time. Without sound the draw call advances the
// clock itself, and with pacing enabled a fixed schedule decides when a frame is due. clock_lock
// guards the clock and ring_lock a stream's packets, since drawing and pulling run on different
// threads.
const MovieTiming kMovieTimingDefault{};

namespace {

// SDL_TEXTUREACCESS_STATIC.
constexpr int32_t kTextureStatic = 0;
constexpr size_t kScalerSlack = 256;

// Milliseconds as an unsigned count. Callers subtract two readings, which stays right when the
// count wraps; without a clock, time stands still at 0.
uint32_t now_of(const Movie& m) {
  const MovieHost& h = *m.host;
  return h.clock ? h.clock(h.ctx) : 0;
}

// A host without a report operation counts as answering None.
Error report(Movie& m, const MovieDiagnostic& d) {
  MovieHost& h = *m.host;
  return h.report ? h.report(h.ctx, d) : Error::None;
}

Error report_kind(Movie& m, uint8_t kind, int32_t a = 0, int32_t b = 0) {
  MovieDiagnostic d;
  d.kind = kind;
  d.a = a;
  d.b = b;
  return report(m, d);
}

Error report_named(Movie& m, uint8_t kind, int32_t a, int32_t b, const char* name) {
  MovieDiagnostic d;
  d.kind = kind;
  d.a = a;
  d.b = b;
  // FFmpeg answers a null name for a format it does not know; strlen needs a real string.
  d.text = name ? name : "";
  d.text_len = std::strlen(d.text);
  return report(m, d);
}

// The frame the scaler was made for; a decoder that changes size or format
// mid-stream would make swscale read past the frame's planes.
bool frame_fits(const Movie& m, const AVFrame* f) {
  return f->width == m.source_width && f->height == m.source_height &&
         f->format == m.source_format && f->data[0];
}

}  // namespace

Error movie_report_sdl_error(Movie& m, uint16_t site) {
  MovieDiagnostic d;
  d.kind = 0;
  d.site = site;
  d.text = SDL_GetError();
  d.text_len = std::strlen(d.text);
  const Error e = report(m, d);
  // The result is an error even when the host answers None, so a caller that returns it does stop.
  return e != Error::None ? e : Error::FatalCallbackReturned;
}

// Builds the movie step by step and answers it ready for movie_play. When a step fails and the
// host answers the report with None, the load ends with no movie and no error, so callers must
// check for both.
Result<Movie*> _movie_load(MovieHost& host, const uint8_t* video, uint64_t video_length,
                           const uint8_t* audio, uint64_t audio_length, int32_t width,
                           int32_t height) {
  const MovieLibraryLoad loaded = movie_library_of(host);
  if (!loaded.library) {
    // Without FFmpeg no movie plays: a fatal line naming the library.
    MovieDiagnostic d;
    d.kind = 0;
    d.site = kMovieDiagSiteLibrary;
    d.text = loaded.message;
    d.text_len = std::strlen(loaded.message);
    const Error e = host.report ? host.report(host.ctx, d) : Error::None;
    return e != Error::None ? e : Error::FatalCallbackReturned;
  }
  const MovieLibrary& L = *loaded.library;
  Movie* m = allocator_new<Movie>(host.allocator);
  if (!m) return Error::OutOfMemory;
  m->host = &host;
  m->library = &L;
  m->video.library = m->audio.library = &L;
  // Works at any stage, because movie_free tests the members that may still be null. The cause e
  // is returned and the result of the release is dropped.
  auto fail = [m](Error e) -> Result<Movie*> {
    (void)movie_free(m);
    return e;
  };

  // The inputs live in the host and the readers get their addresses, so another load on the same
  // host replaces them.
  host.video_input = MovieInput{video, video_length, 0};
  // Bit 0 of the host's flags turns sound off; movie_play and movie_free test the same bit.
  const bool with_audio = audio && (host.flags & 1u) == 0;
  host.audio_input = with_audio ? MovieInput{audio, audio_length, 0} : MovieInput{};

  Result<MovieOpenedInput> in = open_input_arc(host, &host.video_input);
  if (!in.ok()) return fail(in.error);
  m->video.format = in.value.format;
  m->video.io = in.value.io;
  if (with_audio) {
    in = open_input_arc(host, &host.audio_input);
    if (!in.ok()) return fail(in.error);
    m->audio.format = in.value.format;
    m->audio.io = in.value.io;
  }
  if (!m->video.format) return fail(Error::None);
  if (width <= 0 || height <= 0) return fail(report_kind(*m, 1, width, height));

  Result<bool> opened = movie_open_decoder(*m, m->video, AVMEDIA_TYPE_VIDEO);
  if (!opened.ok()) return fail(opened.error);
  if (!opened.value) return fail(report_kind(*m, 4));
  const AVCodecContext* vc = m->video.codec;
  // Reports 6, 7 and 8 describe what was found and are not failures: the load goes on unless the
  // host answers with an error.
  if (Error e = report_named(*m, 6, vc->width, vc->height, L.av_get_pix_fmt_name(vc->pix_fmt));
      e != Error::None)
    return fail(e);

  if (m->audio.format) {
    opened = movie_open_decoder(*m, m->audio, AVMEDIA_TYPE_AUDIO);
    if (!opened.ok()) return fail(opened.error);
    if (!opened.value) return fail(report_kind(*m, 5));
    const AVCodecContext* ac = m->audio.codec;
    if (Error e = report_named(*m, 7, ac->sample_rate, ac->ch_layout.nb_channels,
                               L.av_get_sample_fmt_name(ac->sample_fmt));
        e != Error::None)
      return fail(e);
  } else if (Error e = report_kind(*m, 8); e != Error::None) {
    return fail(e);
  }

  // swscale aborts the process on a pixel format it has no description of:
  // such a stream (a damaged header) cannot be scaled.
  const bool scalable = vc->pix_fmt > AV_PIX_FMT_NONE && vc->pix_fmt < AV_PIX_FMT_NB &&
                        L.sws_isSupportedInput(vc->pix_fmt) > 0 && vc->width > 0 &&
                        vc->height > 0;
  if (scalable)
    m->scaler = L.sws_getContext(vc->width, vc->height, vc->pix_fmt, width, height,
                               AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
  // Covers both cases: a stream that was not scalable left the scaler null.
  if (!m->scaler) return fail(report_kind(*m, 9));
  // The scaler is tied to this size and format; frame_fits compares later frames with them.
  m->source_width = vc->width;
  m->source_height = vc->height;
  m->source_format = vc->pix_fmt;
  m->rgba_frame = L.av_frame_alloc();
  if (!m->rgba_frame) return fail(report_kind(*m, 10));
  // Alignment 1 packs the rows without padding: 320 by 240 needs 320 * 240 * 4 = 307200 bytes.
  const int size = L.av_image_get_buffer_size(AV_PIX_FMT_RGBA, width, height, 1);
  if (size < 0) return fail(report_kind(*m, 11));
  // swscale's vector code writes up to a few dozen bytes past the last row
  // of a narrow picture: the block has room for them.
  m->rgba = static_cast<uint8_t*>(L.av_malloc(static_cast<size_t>(size) + kScalerSlack));
  if (!m->rgba) return fail(report_kind(*m, 12));
  m->rgba_size = static_cast<uint64_t>(size);
  std::memset(m->rgba, 0, static_cast<size_t>(size) + kScalerSlack);
  // Points the frame's plane at the block without giving it ownership, which is why movie_free
  // releases the two separately.
  if (L.av_image_fill_arrays(m->rgba_frame->data, m->rgba_frame->linesize, m->rgba,
                             AV_PIX_FMT_RGBA, width, height, 1) < 0)
    return fail(report_kind(*m, 13));
  m->target_width = static_cast<uint32_t>(width);
  m->target_height = static_cast<uint32_t>(height);

  m->volume = 100;
  if (Error e = movie_fill_packet_rings(*m); e != Error::None) return fail(e);
  return m;
}

// Tops up both rings until they are full or the input ends. movie_read_packets runs with ring_lock
// held, so it must not take that lock itself.
Error movie_fill_packet_rings(Movie& m) {
  for (MovieStream* s : {&m.audio, &m.video}) {
    if (!s->stream) continue;
    std::lock_guard<std::mutex> lock(s->ring_lock);
    while (!s->input_exhausted && s->count < kMovieRingSlots)
      if (Error e = movie_read_packets(*s); e != Error::None) return e;
  }
  return Error::None;
}

// Answers true when the movie can be drawn, and false when the sample format is not handled but
// the host lets that pass. The clock is reset before the sound opens, because the first pull
// already advances it.
Result<bool> movie_play(Movie& m) {
  MovieHost& h = *m.host;
  {
    std::lock_guard<std::mutex> lock(m.clock_lock);
    m.played_seconds = 0.0;
    m.clock_mark = now_of(m);
  }
  if (m.pacing.enabled) {
    m.pacing.start = m.clock_mark;
    m.pacing.next_due = m.pacing.frames_counted = m.pacing.target_frame = m.pacing.lag = 0;
  }
  const AVCodecContext* ac = m.audio.codec;
  if ((h.flags & 1u) == 0 && ac && m.audio.stream) {
    uint32_t code;
    switch (ac->sample_fmt) {
      // The mixer code gives the sample type, and interleaved tells movie_audio_pull whether the
      // channels share one plane. Other formats, packed float among them, end in the default case.
      case AV_SAMPLE_FMT_S16: code = kSampleS16, m.bytes_per_sample = 2, m.interleaved = 1; break;
      case AV_SAMPLE_FMT_S16P: code = kSampleS16, m.bytes_per_sample = 2, m.interleaved = 0; break;
      case AV_SAMPLE_FMT_S32P: code = kSampleS32, m.bytes_per_sample = 4, m.interleaved = 0; break;
      case AV_SAMPLE_FMT_FLTP: code = kSampleF32, m.bytes_per_sample = 4, m.interleaved = 0; break;
      default: {
        const Error e = report_kind(m, 22, ac->sample_fmt);
        if (e != Error::None) return e;
        return false;
      }
    }
    m.audio_format = ac->sample_fmt;
    m.audio_channels = ac->ch_layout.nb_channels > 0 ? static_cast<uint32_t>(ac->ch_layout.nb_channels) : 1;
    m.audio_rate = ac->sample_rate > 0 ? static_cast<uint32_t>(ac->sample_rate) : 0;
    m.audio_source.ctx = &m;
    m.audio_source.fill = movie_audio_pull;
    // Only rate and format are known yet; movie_audio_pull supplies the bytes and sizes with each
    // block.
    m.audio_source.buffer = SampleBuffer{nullptr, 0, 0, m.audio_rate, code};
    const MovieAudioOpen o =
        h.audio_open ? h.audio_open(h.ctx, &m.audio_source, m.volume) : MovieAudioOpen{};
    if (o.error != Error::None) return o.error;
    m.audio_channel.store(o.channel, std::memory_order_release);
    if (o.channel < 0) {
      // No voice will pull the audio (no device, or none free): its end
      // would never come, and the end test would wait for it forever.
      m.audio.decoder_finished.store(1, std::memory_order_release);
    } else if (m.gain_pending) {
      // A gain that is still pending can be applied only now that there is a channel to apply it
      // to.
      if (!h.set_gain) return Error::MovieGainServiceUnavailable;
      if (Error e = h.set_gain(h.ctx, o.channel, m.gain); e != Error::None) return e;
      m.gain_pending = 0;
    }
  }
  // Without sound the end test must wait for the video alone.
  if (!m.audio.stream) m.audio.decoder_finished.store(1, std::memory_order_release);

  // The texture has the target size: the scaled frame fills it.
  SDL_Texture* t = platform_create_texture(h.renderer, SDL_PIXELFORMAT_ABGR8888, kTextureStatic,
                                           static_cast<int32_t>(m.target_width),
                                           static_cast<int32_t>(m.target_height));
  if (!t) return movie_report_sdl_error(m, 597);
  // The old texture goes only after the new one exists, so a failed creation leaves the movie with
  // the one it had.
  if (m.texture) platform_destroy_texture(m.texture);
  m.texture = t;
  return true;
}

// Moves the schedule on by the frame just shown and, when drawing has fallen behind, counts
// further frames as passed; movie_draw then decodes and drops those to catch up.
void movie_pacing_advance(MoviePacing& p, uint32_t now) {
  p.frames_counted += 1;
  p.target_frame = p.frames_counted;
  uint32_t step = p.ms_per_frame;
  // Whole milliseconds lose a little per frame, so one frame in each run of fps gets the rest: 24
  // steps of 41 ms plus a remainder of 16 make exactly 1000.
  if (p.fps != 0 && p.frames_counted % p.fps == p.fps - 1) step += p.remainder;
  const uint32_t due = p.next_due + step;
  // The signed difference makes an early frame negative instead of a huge unsigned number.
  const auto late = static_cast<int32_t>((now - p.start) - due);
  if (late <= 0) {
    p.lag = 0;
    p.next_due = due;
    return;
  }
  // Lateness adds up over frames until it is worth a whole one: late by 30 and again by 30 at 41
  // ms per frame gives 60, so one frame is skipped and 19 stay as lag. A frame on time clears it.
  p.lag += static_cast<uint32_t>(late);
  if (p.ms_per_frame == 0 || p.lag < p.ms_per_frame) {
    p.next_due = due;
    return;
  }
  const uint32_t skip = p.lag / p.ms_per_frame;
  const uint32_t before = p.frames_counted;
  p.frames_counted += skip;
  p.lag -= skip * p.ms_per_frame;
  // Adds the remainder once for each multiple of fps the skip passes: from 22 to 25 at 24 fps
  // gives 25 / 24 - 22 / 24 = 1.
  const uint32_t seconds = p.fps != 0 ? p.frames_counted / p.fps - before / p.fps : 0;
  p.next_due = due + skip * p.ms_per_frame + seconds * p.remainder;
}

// Answers 1 when a frame was drawn, 0 when nothing is due or the video has ended, and -1 when the
// decoder gave no frame without having finished.
Result<int32_t> movie_draw(Movie& m) {
  const MovieLibrary* L = m.library;
  if (!L) return Error::LibraryFailure;
  if (!m.texture || !m.video.codec) return Error::UninitializedMoviePixels;
  MovieHost& h = *m.host;
  // A frame decoded by an earlier call but not yet due is still in m.video.frame; decoding again
  // would lose it.
  bool got = m.frame_pending != 0;
  auto no_frame = [&m]() -> Result<int32_t> {
    return m.video.decoder_finished.load(std::memory_order_acquire) ? 0 : -1;
  };
  if (m.pacing.enabled) {
    const uint32_t now = now_of(m);
    if (m.pacing.frames_counted >= m.pacing.total_frames) return 0;
    if (now - m.pacing.start < m.pacing.next_due) {
      if (Error e = movie_fill_packet_rings(m); e != Error::None) return e;
      return 0;
    }
    // Catches up by decoding frames without showing them. This overwrites a pending frame, so got
    // is cleared and a fresh one is decoded below.
    while (m.frames_decoded < m.pacing.target_frame) {
      Result<bool> d = decode_frame(m, m.video);
      if (!d.ok()) return d.error;
      if (!d.value) return no_frame();
      m.frames_decoded += 1;
      got = false;
    }
  }
  if (!got) {
    Result<bool> d = decode_frame(m, m.video);
    if (!d.ok()) return d.error;
    if (!d.value) return no_frame();
  }
  const AVFrame* f = m.video.frame;
  const AVRational tb = m.video.stream->time_base;
  const double unit = tb.den != 0 ? static_cast<double>(tb.num) / static_cast<double>(tb.den) : 0.0;
  // A timestamp of 50 in a time base of 1/25 is 2.0 seconds; time_offset then makes up for earlier
  // seeks.
  const double frame_time =
      std::fma(unit, static_cast<double>(f->best_effort_timestamp), m.time_offset);
  double clock;
  {
    std::lock_guard<std::mutex> lock(m.clock_lock);
    const uint32_t now = now_of(m);
    // Fills in the time since the last mark: 1.5 seconds played and a mark 200 ms old give 1.7.
    // With sound, the pull moves the mark; without it, the lines below do.
    clock = m.played_seconds + static_cast<double>(now - m.clock_mark) / 1000.0;
    if (!m.audio.stream) {
      m.played_seconds = clock;
      m.clock_mark = now;
    }
  }
  // Bit 0 of the first timing flag shows frames without waiting. Otherwise an early frame is kept
  // for a later call, and the wait is used to refill the rings.
  if ((m.timing->flags[0] & 1u) == 0 && frame_time > clock) {
    m.frame_pending = 1;
    if (Error e = movie_fill_packet_rings(m); e != Error::None) return e;
    return 0;
  }
  // Must come before sws_scale, which reads the planes by the size and format the scaler was made
  // with.
  if (!frame_fits(m, f)) return Error::UnsupportedVideoPacket;
  const int rows = L->sws_scale(m.scaler, f->data, f->linesize, 0, f->height,
                                m.rgba_frame->data, m.rgba_frame->linesize);
  if (rows >= 0 && static_cast<uint32_t>(rows) >= m.target_height) m.frame_ready = 1;
  if (m.target_width < static_cast<uint32_t>(m.source_width) ||
      m.target_height < static_cast<uint32_t>(m.source_height))
    return Error::IndeterminateTextureRead;
  if (platform_update_texture(m.texture, nullptr, m.rgba, m.rgba_frame->linesize[0]) < 0)
    return movie_report_sdl_error(m, 506);
  if (platform_render_clear(h.renderer) < 0) return movie_report_sdl_error(m, 507);
  if (platform_render_copy(h.renderer, m.texture, nullptr, nullptr) < 0)
    return movie_report_sdl_error(m, 508);
  // Kept in time-base units, not seconds, because movie_seek subtracts its target from it.
  m.last_frame_time = static_cast<int32_t>(f->best_effort_timestamp);
  m.frame_pending = 0;
  if (m.pacing.enabled) {
    m.frames_decoded += 1;
    // Reads the clock again after drawing, so the time spent decoding and drawing counts as
    // lateness.
    movie_pacing_advance(m.pacing, now_of(m));
  }
  return 1;
}

// Bit 0 of the second timing flag leaves the sound out of the test. With pacing, the last frame
// must also have stood for its full time, so reaching the frame count alone does not end the
// movie.
bool movie_finished(const Movie& m) {
  const bool video_done = m.video.decoder_finished.load(std::memory_order_acquire) != 0;
  if (m.timing->flags[1] & 1u) {
    if (!m.pacing.enabled) return video_done;
    const uint32_t now = now_of(m);
    return now - m.pacing.start >= m.pacing.next_due &&
           (m.pacing.frames_counted >= m.pacing.total_frames || video_done);
  }
  return video_done && m.audio.decoder_finished.load(std::memory_order_acquire) != 0;
}

Result<uint32_t> movie_elapsed(Movie& m) {
  double ms = 0.0;
  if (m.pacing.enabled) {
    ms = static_cast<double>(now_of(m) - m.pacing.start);
  } else {
    std::lock_guard<std::mutex> lock(m.clock_lock);
    // Not played yet: the sound has not started.
    if (!m.texture) return 0u;
    ms = m.played_seconds * 1000.0 + static_cast<double>(now_of(m) - m.clock_mark);
  }
  // Written as a negated range so that a NaN, which fails both comparisons, is refused along with
  // negative and too large values.
  if (!(ms >= 0.0 && ms < 2147483648.0)) return Error::IndeterminatePosition;
  return static_cast<uint32_t>(ms);
}

// target is in the video stream's time-base units. The clock runs on untouched; the frame times
// are shifted to fit it instead.
Error movie_seek(Movie& m, int32_t target) {
  const MovieLibrary* L = m.library;
  if (!L) return Error::LibraryFailure;
  MovieStream& s = m.video;
  if (!s.format || !s.stream) return Error::UninitializedMoviePixels;
  // Held to the end, so the ring is not refilled between the file seek and the clearing of the old
  // packets.
  std::lock_guard<std::mutex> lock(s.ring_lock);
  if (L->av_seek_frame(s.format, s.stream->index, target, AVSEEK_FLAG_ANY) < 0) {
    MovieDiagnostic d;
    d.kind = 21;
    // A warning: the movie plays on from where it was.
    return report(m, d);
  }
  const int64_t difference = int64_t{m.last_frame_time} - target;
  if (difference < INT32_MIN || difference > INT32_MAX) return Error::IndeterminateSeekDifference;
  const AVRational tb = s.stream->time_base;
  const double unit = tb.den != 0 ? static_cast<double>(tb.num) / static_cast<double>(tb.den) : 0.0;
  // The target's frame time lands where the current frame's was.
  m.time_offset += static_cast<double>(difference) * unit;
  m.last_frame_time = target;
  m.frame_ready = 0;
  m.frame_pending = 0;
  // The queued packets belong to the old position and would be decoded before the new ones.
  for (uint64_t i = 0; i < s.count; ++i) L->av_packet_free(&s.ring[(s.head + i) % kMovieRingSlots]);
  s.head = s.count = 0;
  // A seek back from the end must let the rings read the input again.
  s.input_exhausted = 0;
  return Error::None;
}

// Decodes one frame of sound into m.pcm as interleaved stereo and answers its number of sample
// frames, or 0 without an error at the end. The block stays the movie's and is reused by the next
// pull.
FillResult movie_audio_pull(void* ctx, SampleBuffer& buffer) {
  Movie& m = *static_cast<Movie*>(ctx);
  if (&buffer != &m.audio_source.buffer) return {0, Error::InvalidStream};
  const AVFrame* f = nullptr;
  for (;;) {
    Result<bool> d = decode_frame(m, m.audio);
    if (!d.ok()) return {0, d.error};
    if (!d.value) {
      // At the end the block is freed and the buffer emptied together, so the mixer is not left
      // with a pointer to freed bytes.
      allocator_free(m.host->allocator, m.pcm, m.pcm_capacity, 1);
      m.pcm = nullptr;
      m.pcm_length = m.pcm_capacity = 0;
      buffer = SampleBuffer{nullptr, 0, 0, buffer.rate, buffer.format};
      // Tells movie_free that there is no channel left to close.
      m.audio_channel.store(-1, std::memory_order_release);
      return {0, Error::None};
    }
    f = m.audio.frame;
    // A frame without samples would leave the voice nothing to play.
    if (f->nb_samples > 0) break;
  }
  if (f->linesize[0] < 0) return {0, Error::InvalidAudioStorage};
  // A stream that changes its layout mid-way does not match the buffers.
  if (f->format != m.audio_format ||
      f->ch_layout.nb_channels != static_cast<int>(m.audio_channels))
    return {0, Error::InvalidAudioStorage};
  const uint64_t bps = m.bytes_per_sample;
  const uint32_t channels = m.audio_channels;
  // The frame's own sample count: the line size adds the decoder's padding.
  const auto n = static_cast<uint64_t>(f->nb_samples);
  // The bytes that must be present in a plane: 1024 stereo frames of 16 bits take 4096
  // interleaved, but 2048 per plane when planar.
  const uint64_t per_plane = m.interleaved ? n * bps * channels : n * bps;
  if (per_plane > static_cast<uint64_t>(f->linesize[0]) || !f->extended_data ||
      !f->extended_data[0] || (!m.interleaved && channels > 1 && !f->extended_data[1]))
    return {0, Error::InvalidAudioStorage};
  // The output has two channels whatever the source has, so mono doubles in size and further
  // channels are dropped.
  const uint64_t need = 2 * n * bps;
  if (need > m.pcm_capacity) {
    allocator_free(m.host->allocator, m.pcm, m.pcm_capacity, 1);
    // Pointer, sizes and buffer are cleared before the new allocation, so a failure leaves nothing
    // pointing at the freed block.
    m.pcm = nullptr;
    m.pcm_length = m.pcm_capacity = 0;
    buffer = SampleBuffer{nullptr, 0, 0, buffer.rate, buffer.format};
    m.pcm = static_cast<uint8_t*>(allocator_alloc(m.host->allocator, need, 1));
    if (!m.pcm) return {0, Error::OutOfMemory};
    m.pcm_capacity = need;
  }
  m.pcm_length = need;
  buffer.bytes = m.pcm;
  buffer.byte_length = need;
  buffer.capacity = static_cast<uint32_t>(2 * n);
  const uint8_t* first = f->extended_data[0];
  uint8_t* out = m.pcm;
  if (m.interleaved) {
    if (channels == 2) {
      // Interleaved stereo already has the output's layout, so one copy does.
      std::memcpy(out, first, need);
    } else {
      const uint64_t step = bps * channels;
      // With one channel the offset is 0 and the left sample is used twice; with more than two,
      // the first two are kept.
      const uint64_t right = channels > 1 ? bps : 0;
      for (uint64_t i = 0; i < n; ++i) {
        std::memcpy(out + i * 2 * bps, first + i * step, bps);
        std::memcpy(out + i * 2 * bps + bps, first + i * step + right, bps);
      }
    }
  } else {
    const uint8_t* second = channels > 1 ? f->extended_data[1] : first;
    for (uint64_t i = 0; i < n; ++i) {
      std::memcpy(out + i * 2 * bps, first + i * bps, bps);
      std::memcpy(out + i * 2 * bps + bps, second + i * bps, bps);
    }
  }
  {
    std::lock_guard<std::mutex> lock(m.clock_lock);
    // The clock moves by the block just handed over: 1024 frames at 48000 Hz add about 21.3 ms.
    // The new mark lets movie_draw count on from here.
    if (m.audio_rate != 0) m.played_seconds += static_cast<double>(n) / m.audio_rate;
    m.clock_mark = now_of(m);
  }
  return {static_cast<uint32_t>(n), Error::None};
}

// Takes a movie at any stage of loading, or null. The object is freed even when closing the sound
// fails, so the caller must not use it again whatever the result.
Error movie_free(Movie* m) {
  if (!m) return Error::None;
  MovieHost& h = *m->host;
  Error result = Error::None;
  if (m->texture) platform_destroy_texture(m->texture);
  m->texture = nullptr;
  const int32_t channel = m->audio_channel.load(std::memory_order_acquire);
  // The voice is closed before the samples and the decoder go, because movie_audio_pull uses both.
  if ((h.flags & 1u) == 0 && channel != -1 && h.audio_close)
    result = h.audio_close(h.ctx, channel, &m->audio_source);
  allocator_free(h.allocator, m->pcm, m->pcm_capacity, 1);
  m->pcm = nullptr;
  movie_stream_free(m->video);
  movie_stream_free(m->audio);
  if (const MovieLibrary* L = m->library) {
    if (m->scaler) L->sws_freeContext(m->scaler);
    if (m->rgba_frame) L->av_frame_free(&m->rgba_frame);
    if (m->rgba) L->av_free(m->rgba);
  }
  allocator_delete(h.allocator, m);
  return result;
}

}  // namespace kz3
