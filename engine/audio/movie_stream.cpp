// audio/movie_stream.cpp: one movie stream: FFmpeg over bytes in memory through a
// custom I/O context, the first stream of the wanted media type, its
// decoder, and a ring of up to ten demuxed packets under a lock (the engine
// thread fills it, the decoding thread takes from it).
#include <cerrno>
#include <cstring>
#include <limits>

#include "audio/movie.h"
#include "audio/movie_library.h"

namespace kz3 {
namespace {

// Turns a movie held in memory into decoded frames, one per call. open_input_arc builds the format
// context over the read and seek callbacks, movie_open_decoder picks a stream and prepares its
// decoder, and decode_frame then feeds that decoder from the packet ring, calling
// movie_read_packets when the ring is empty. Most FFmpeg failures go through the host's report,
// which decides between an error and an empty result. movie_stream_free releases whatever any of
// these steps left in the stream.
constexpr int kIoBufferBytes = 4096;


// Failures go to the report: its code ends the step, 0 makes it empty.
Error report(Movie& m, const MovieDiagnostic& d) {
  MovieHost& h = *m.host;
  return h.report ? h.report(h.ctx, d) : Error::None;
}
// Serves open_input_arc, which has a host but no Movie to report through.
Error report_host(MovieHost& h, uint8_t kind) {
  MovieDiagnostic d;
  d.kind = kind;
  return h.report ? h.report(h.ctx, d) : Error::None;
}

// Nested opens (playlists, concatenation, segment lists) are refused: a
// movie reads nothing but the bytes it was given.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

}  // namespace

// Copies at most what is left: with 10000 bytes, position 8192 and size 4096 it returns 1808, and
// the next call returns AVERROR_EOF. FFmpeg expects that code at the end, not 0.
int movie_avio_read(void* opaque, uint8_t* buffer, int size) {
  auto& in = *static_cast<MovieInput*>(opaque);
  // A position past the end would make the unsigned subtraction below wrap to a huge count.
  if (size < 0 || in.position > in.length) return AVERROR(EINVAL);
  const uint64_t left = in.length - in.position;
  const uint64_t n = static_cast<uint64_t>(size) < left ? static_cast<uint64_t>(size) : left;
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buffer, in.data + in.position, n);
  in.position += n;
  return static_cast<int>(n);
}

// Position equal to length is allowed, and the next read then answers end of file. A refused seek
// leaves the position as it was.
int64_t movie_avio_seek(void* opaque, int64_t offset, int whence) {
  auto& in = *static_cast<MovieInput*>(opaque);
  // This request asks for the total size and must not move the position.
  if (whence == AVSEEK_SIZE) return static_cast<int64_t>(in.length);
  int64_t base;
  // AVSEEK_FORCE is a flag added to the origin, so it is masked off before the comparison.
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<int64_t>(in.position); break;
    case SEEK_END: base = static_cast<int64_t>(in.length); break;
    default: return AVERROR(EINVAL);
  }
  int64_t to;
  // With length 1000, SEEK_END and offset -128 lead to 872. The sign is tested before the cast,
  // which would turn a negative target into a large one.
  if (__builtin_add_overflow(base, offset, &to) || to < 0 ||
      static_cast<uint64_t>(to) > in.length)
    return AVERROR(EINVAL);
  in.position = static_cast<uint64_t>(to);
  return to;
}

// On success the caller owns both contexts, and `input` must outlive them because the callbacks
// keep its address. Each failure path frees what was made so far.
Result<MovieOpenedInput> open_input_arc(MovieHost& host, MovieInput* input) {
  const MovieLibrary* L = movie_library_of(host).library;
  if (!L) return Error::LibraryFailure;
  AVFormatContext* fmt = L->avformat_alloc_context();
  if (!fmt) return report_host(host, 16);
  auto* buffer = static_cast<uint8_t*>(L->av_malloc(kIoBufferBytes));
  if (!buffer) {
    L->avformat_free_context(fmt);
    return report_host(host, 17);
  }
  // Write flag 0 and no write callback make this read-only. The buffer belongs to the I/O context
  // from here on.
  AVIOContext* io = L->avio_alloc_context(buffer, kIoBufferBytes, 0, input, movie_avio_read,
                                          nullptr, movie_avio_seek);
  if (!io) {
    L->av_free(buffer);
    L->avformat_free_context(fmt);
    return report_host(host, 18);
  }
  // The I/O context must be in place before avformat_open_input, which gets no file name and reads
  // through it.
  fmt->pb = io;
  fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  fmt->io_open = refuse_nested_open;
  // Inner inputs copy the whitelist: no protocol is admitted for them.
  const bool confined = L->av_opt_set(fmt, "protocol_whitelist", "none", 0) >= 0;
  if (!confined || L->avformat_open_input(&fmt, nullptr, nullptr, nullptr) < 0) {
    // A failed open has freed the format context already.
    if (!confined) L->avformat_free_context(fmt);
    // FFmpeg may have replaced the buffer, so the context's current pointer is freed, not the
    // local one. avio_context_free does not release it.
    L->av_free(io->buffer);
    L->avio_context_free(&io);
    return report_host(host, 15);
  }
  return MovieOpenedInput{fmt, io};
}

// A null stream with no error means the failure was reported and the report let it pass.
Result<AVStream*> open_stream(Movie& m, AVFormatContext* fmt, int media_type) {
  const MovieLibrary* L = m.library;
  if (!L) return Error::LibraryFailure;
  MovieDiagnostic d;
  if (L->avformat_find_stream_info(fmt, nullptr) < 0) {
    d.kind = 2;
    return Result<AVStream*>(report(m, d));
  }
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    AVStream* s = fmt->streams[i];
    if (s && s->codecpar && s->codecpar->codec_type == media_type) return s;
  }
  d.kind = 3;
  return Result<AVStream*>(report(m, d));
}

// True means decoder and frame are ready; false means this stream cannot be played. Early returns
// leave partial state in `s` for movie_stream_free.
Result<bool> movie_open_decoder(Movie& m, MovieStream& s, int media_type) {
  const MovieLibrary* L = m.library;
  if (!s.format) return false;
  if (!L) return Error::LibraryFailure;
  Result<AVStream*> st = open_stream(m, s.format, media_type);
  if (!st.ok()) return st.error;
  if (!st.value) return false;
  s.stream = st.value;
  const AVCodec* codec = L->avcodec_find_decoder(s.stream->codecpar->codec_id);
  s.codec = L->avcodec_alloc_context3(codec);
  if (!s.codec) return Error::OutOfMemory;
  if (!codec || L->avcodec_parameters_to_context(s.codec, s.stream->codecpar) < 0) return false;
  // A hostile header cannot make a decoder allocate frames of any size.
  s.codec->max_pixels = 16777216;
  // Set before avcodec_open2, which reads it. One thread also avoids the frame delay of threaded
  // decoding.
  s.codec->thread_count = 1;
  if (L->avcodec_open2(s.codec, codec, nullptr) < 0) return false;
  s.frame = L->av_frame_alloc();
  if (!s.frame) return Error::OutOfMemory;
  return true;
}

// Queues at most one packet per call, skipping those of other streams. It takes no lock itself;
// the caller must hold ring_lock, as decode_frame does.
Error movie_read_packets(MovieStream& s) {
  if (s.input_exhausted) return Error::None;
  const MovieLibrary* L = s.library;
  if (!L) return Error::LibraryFailure;
  AVPacket* p = L->av_packet_alloc();
  if (!p) return Error::OutOfMemory;
  // Without a stream, -1 matches no packet, so the loop runs through to the end marker.
  const int index = s.stream ? s.stream->index : -1;
  for (;;) {
    // Any negative result, read error or end of file, counts as the end of input.
    if (L->av_read_frame(s.format, p) < 0) break;
    if (p->stream_index != index) {
      L->av_packet_unref(p);
      continue;
    }
    if (s.count >= kMovieRingSlots) {
      L->av_packet_free(&p);
      return Error::PacketQueueFull;
    }
    // The first free slot follows the last used one, wrapping round: with ten slots, head 8 and
    // count 3 give slot 1. The ring now owns the packet.
    s.ring[(s.head + s.count) % kMovieRingSlots] = p;
    ++s.count;
    return Error::None;
  }
  // The end marker: an empty packet that starts the decoder's draining.
  L->av_packet_unref(p);
  s.input_exhausted = 1;
  if (s.count >= kMovieRingSlots) {
    L->av_packet_free(&p);
    return Error::PacketQueueFull;
  }
  s.ring[(s.head + s.count) % kMovieRingSlots] = p;
  ++s.count;
  return Error::None;
}

// True leaves a new picture or sound block in s.frame, replacing the previous one. False means
// there is none, either at the end or after a failure the report let pass.
Result<bool> decode_frame(Movie& m, MovieStream& s) {
  const MovieLibrary* L = m.library;
  if (!L) return Error::LibraryFailure;
  if (!s.codec || !s.frame) return false;
  // Asked before sending anything, since one packet can yield several frames. EAGAIN means the
  // decoder needs more input.
  int r = L->avcodec_receive_frame(s.codec, s.frame);
  while (r == AVERROR(EAGAIN)) {
    AVPacket* p;
    {
      // The lock covers only taking a packet, so the filling thread need not wait for the decoder.
      std::lock_guard<std::mutex> lock(s.ring_lock);
      while (s.count == 0) {
        // The end marker has already been taken, so a decoder still asking for input would loop
        // here for ever.
        if (s.input_exhausted) return Error::DecoderStalled;
        if (Error e = movie_read_packets(s); e != Error::None) return e;
      }
      p = s.ring[s.head];
      s.ring[s.head] = nullptr;
      s.head = (s.head + 1) % kMovieRingSlots;
      --s.count;
    }
    // Must be worked out before the packet is freed below.
    const bool end_marker = p->data == nullptr && p->size == 0;
    const int sent = L->avcodec_send_packet(s.codec, p);
    L->av_packet_free(&p);
    // A second drain request answers end of file: the decoder has drained.
    if (sent < 0 && !(end_marker && sent == AVERROR_EOF)) {
      MovieDiagnostic d;
      d.kind = 19;
      d.a = sent;
      const Error e = report(m, d);
      if (e != Error::None) return e;
      return false;
    }
    r = L->avcodec_receive_frame(s.codec, s.frame);
  }
  if (r == AVERROR_EOF) {
    // Set only when the decoder is drained; false after a reported failure leaves it at 0, which
    // lets a reader tell the two apart.
    s.decoder_finished.store(1, std::memory_order_release);
    return false;
  }
  if (r < 0) {
    MovieDiagnostic d;
    d.kind = 20;
    d.a = r;
    const Error e = report(m, d);
    if (e != Error::None) return e;
    return false;
  }
  return true;
}

// Takes no lock, so no other thread may still be using the stream. The format context is closed
// before the I/O context it points to.
void movie_stream_free(MovieStream& s) {
  const MovieLibrary* L = s.library;
  if (L) {
    if (s.format) L->avformat_close_input(&s.format);
    if (s.io) {
      L->av_free(s.io->buffer);
      L->avio_context_free(&s.io);
    }
    if (s.codec) L->avcodec_free_context(&s.codec);
    if (s.frame) L->av_frame_free(&s.frame);
    for (uint64_t i = 0; i < s.count; ++i) {
      AVPacket*& p = s.ring[(s.head + i) % kMovieRingSlots];
      L->av_packet_free(&p);
    }
  }
  // Cleared fields and a zero count make a second call release nothing.
  s.format = nullptr;
  s.io = nullptr;
  s.stream = nullptr;
  s.codec = nullptr;
  s.frame = nullptr;
  for (AVPacket*& p : s.ring) p = nullptr;
  s.head = s.count = 0;
  s.decoder_finished.store(0);
  s.input_exhausted = 0;
}

}  // namespace kz3
