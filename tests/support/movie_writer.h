// support/movie_writer.h: AVI files written by FFmpeg's own encoders for the
// movie tests, benchmarks and fuzz seeds: a video stream of a given codec,
// size and rate whose pictures come from a callback, and optionally one
// audio stream (PCM or MP2) of a known ramp.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace kz3::testing {

// Encodes synthetic pictures and an optional audio track with libavcodec, muxes them into a
// temporary AVI file and hands back its bytes. AviLayout says what to make; write_avi opens an
// encoder for each requested stream, writes the header, then passes all audio and after it all
// pictures to encode, ending each with a null frame that drains the encoder. The header must
// follow the opening of the encoders, and the trailer their draining. The flag ok carries a
// failure past the remaining steps to the common cleanup, where the file is closed and deleted.
struct AviLayout {
  AVCodecID video = AV_CODEC_ID_MJPEG;  // AV_CODEC_ID_NONE: no video stream
  int width = 64;
  int height = 48;
  int fps = 15;
  int frames = 10;
  AVCodecID audio = AV_CODEC_ID_NONE;  // PCM_S16LE, PCM_S32LE, MP2
  int rate = 22050;
  int channels = 2;
  int audio_samples = 22050;  // per channel
  // Fills the picture of frame `index` (Y, U, V planes; pitch per plane).
  std::function<void(int index, AVFrame* picture)> paint;
};

// The audio sample of channel `c` at index `i` (16-bit range).
inline int16_t avi_audio_sample(int i, int c) {
  // The ramp stays within -10000..9999, so its negation for the other channels fits 16 bits too.
  // Sample 1 is -9963 in channel 0 and 9963 elsewhere; sample 541 wraps (20017 % 20000 = 17) to
  // -9983.
  const int v = (i * 37) % 20000 - 10000;
  return static_cast<int16_t>(c == 0 ? v : -v);
}

namespace movie_writer_detail {

inline bool encode(AVFormatContext* oc, AVCodecContext* c, AVStream* st, AVFrame* f) {
  if (avcodec_send_frame(c, f) < 0) return false;
  AVPacket* p = av_packet_alloc();
  for (;;) {
    const int r = avcodec_receive_packet(c, p);
    // EAGAIN means the encoder wants another frame first, EOF that a drain is complete; both end
    // the loop normally.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) {
      av_packet_free(&p);
      return false;
    }
    // avformat_write_header may change the stream's time base, so packet times are converted from
    // the encoder's units to the stream's.
    av_packet_rescale_ts(p, c->time_base, st->time_base);
    p->stream_index = st->index;
    // The muxer takes over the packet's data and leaves p blank, ready for the next receive.
    if (av_interleaved_write_frame(oc, p) < 0) {
      av_packet_free(&p);
      return false;
    }
  }
  av_packet_free(&p);
  return true;
}

inline void default_paint(int index, AVFrame* f) {
  for (int y = 0; y < f->height; ++y)
    for (int x = 0; x < f->width; ++x) f->data[0][y * f->linesize[0] + x] = uint8_t(x * 3 + y + index * 9);
  // The chroma planes of a 4:2:0 picture have half its width and height; values wrap at 256.
  for (int y = 0; y < f->height / 2; ++y)
    for (int x = 0; x < f->width / 2; ++x) {
      f->data[1][y * f->linesize[1] + x] = uint8_t(128 + y + index);
      f->data[2][y * f->linesize[2] + x] = uint8_t(64 + x + index * 2);
    }
}

}  // namespace movie_writer_detail

// The AVI's bytes; empty when FFmpeg refused something.
inline std::vector<uint8_t> write_avi(const AviLayout& s) {
  namespace d = movie_writer_detail;
  // The layout's address and the process id keep simultaneous writers off each other's file.
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("kz3-movie-" + std::to_string(reinterpret_cast<uintptr_t>(&s)) + "-" +
                             std::to_string(::getpid()) + ".avi"))
                               .string();
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, "avi", path.c_str()) < 0) return {};
  AVCodecContext* vc = nullptr;
  AVCodecContext* ac = nullptr;
  AVStream* vs = nullptr;
  AVStream* as = nullptr;
  bool ok = true;
  if (s.video != AV_CODEC_ID_NONE) {
    const AVCodec* codec = avcodec_find_encoder(s.video);
    vs = avformat_new_stream(oc, nullptr);
    vc = avcodec_alloc_context3(codec);
    vc->width = s.width;
    vc->height = s.height;
    // One tick per picture, which lets the picture's index serve as its pts below.
    vc->time_base = AVRational{1, s.fps};
    vs->time_base = vc->time_base;
    vc->pix_fmt = s.video == AV_CODEC_ID_MJPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    vc->gop_size = 5;
    vc->max_b_frames = 0;
    vc->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) vc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Parameters are copied only after opening, because avcodec_open2 fills in some of them, such
    // as the extradata.
    ok = ok && avcodec_open2(vc, codec, nullptr) >= 0 &&
         avcodec_parameters_from_context(vs->codecpar, vc) >= 0;
  }
  if (ok && s.audio != AV_CODEC_ID_NONE) {
    const AVCodec* codec = avcodec_find_encoder(s.audio);
    as = avformat_new_stream(oc, nullptr);
    ac = avcodec_alloc_context3(codec);
    ac->sample_rate = s.rate;
    av_channel_layout_default(&ac->ch_layout, s.channels);
    ac->sample_fmt = s.audio == AV_CODEC_ID_PCM_S32LE ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
    ac->time_base = AVRational{1, s.rate};
    ac->bit_rate = s.audio == AV_CODEC_ID_MP2 ? 64000 : 0;
    as->time_base = ac->time_base;
    ok = ok && avcodec_open2(ac, codec, nullptr) >= 0 &&
         avcodec_parameters_from_context(as->codecpar, ac) >= 0;
  }
  ok = ok && avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
  ok = ok && avformat_write_header(oc, nullptr) >= 0;
  // Audio first, then the pictures: the muxer interleaves by time.
  if (ok && ac) {
    const int chunk = ac->frame_size > 0 ? ac->frame_size : 1024;
    AVFrame* f = av_frame_alloc();
    for (int at = 0; ok && at < s.audio_samples; at += chunk) {
      // A codec with a fixed frame size gets a full last frame, padded with zeros below; PCM
      // (frame_size 0) gets a short one. 22050 PCM samples make 21 chunks of 1024 and one of 546.
      const int n = s.audio_samples - at < chunk && ac->frame_size <= 0 ? s.audio_samples - at : chunk;
      f->nb_samples = n;
      f->format = ac->sample_fmt;
      f->sample_rate = s.rate;
      av_channel_layout_copy(&f->ch_layout, &ac->ch_layout);
      // The buffer's size follows from the sample count, format and layout, so those are set
      // first; av_frame_unref clears them again after each chunk.
      ok = av_frame_get_buffer(f, 0) >= 0;
      for (int i = 0; ok && i < n; ++i)
        for (int c = 0; c < s.channels; ++c) {
          const int16_t v = at + i < s.audio_samples ? avi_audio_sample(at + i, c) : 0;
          // The 16-bit value goes into the upper half of a 32-bit sample: 1 becomes 65536.
          if (ac->sample_fmt == AV_SAMPLE_FMT_S32)
            reinterpret_cast<int32_t*>(f->data[0])[i * s.channels + c] = int32_t(v) << 16;
          else
            reinterpret_cast<int16_t*>(f->data[0])[i * s.channels + c] = v;
        }
      f->pts = at;
      ok = ok && d::encode(oc, ac, as, f);
      av_frame_unref(f);
    }
    ok = ok && d::encode(oc, ac, as, nullptr);
    av_frame_free(&f);
  }
  if (ok && vc) {
    AVFrame* f = av_frame_alloc();
    f->format = vc->pix_fmt;
    f->width = s.width;
    f->height = s.height;
    ok = av_frame_get_buffer(f, 0) >= 0;
    for (int i = 0; ok && i < s.frames; ++i) {
      // The encoder may still hold the previous picture's buffer; this copies it if so. Pixels a
      // paint callback leaves alone keep their previous values.
      ok = av_frame_make_writable(f) >= 0;
      if (s.paint) s.paint(i, f);
      else d::default_paint(i, f);
      f->pts = i;
      ok = ok && d::encode(oc, vc, vs, f);
    }
    ok = ok && d::encode(oc, vc, vs, nullptr);
    av_frame_free(&f);
  }
  if (ok) ok = av_write_trailer(oc) >= 0;
  // Closing flushes buffered output, so it has to happen before the file is read back.
  if (oc->pb) avio_closep(&oc->pb);
  avcodec_free_context(&vc);
  avcodec_free_context(&ac);
  avformat_free_context(oc);
  std::vector<uint8_t> bytes;
  if (ok) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::remove(path.c_str());
  return bytes;
}

}  // namespace kz3::testing
