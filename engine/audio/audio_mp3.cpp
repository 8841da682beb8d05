// audio/audio_mp3.cpp: MP3 to an in-memory RIFF/WAVE image through mpg123 in feed
// mode, for the streams and for MP3 wrapped in WAVE files. The output is
// capped so that a hostile file cannot make it grow without bound.
#include <mpg123.h>

#include <cstring>

#include "audio/audio_mixer.h"
#include "core/byte_order.h"

namespace kz3 {
namespace {

// The converter hands the whole MP3 to mpg123 in the first decode call, then keeps calling without
// input to drain the decoded PCM one block at a time. Each block is appended to a growing buffer
// that leaves its first 44 bytes free. The WAVE header goes there last, once format and length are
// known, and the buffer itself becomes the result without another copy.
constexpr size_t kBlock = 16384;

// Deletes the handle on every return path, including the early error returns.
struct Decoder {
  mpg123_handle* h = nullptr;
  ~Decoder() {
    if (h) mpg123_delete(h);
  }
};

// A growing buffer with room for the 44-byte header in front.
struct Growing {
  Allocator a{};
  uint8_t* p = nullptr;
  size_t cap = 0;
  // Counted in bytes: 1024 stereo frames add 4096.
  size_t len = 0;  // samples after the header
  ~Growing() {
    if (p) allocator_free(a, p, cap, 1);
  }
  Error append(const uint8_t* src, size_t n) {
    if (n == 0) return Error::None;
    if (len + n > kMp3MaxOutput) return Error::IvraMpegTooLarge;
    // The extra byte is for the NUL that ends the image.
    const size_t need = 44 + len + n + 1;
    if (need > cap) {
      // Grows by half plus 128 until the need fits. A first block of 16384 bytes needs 16429, and
      // the steps 128, 320, 608 and so on stop at 21885.
      size_t c = cap ? cap : 128;
      while (c < need) c += c / 2 + 128;
      auto* q = static_cast<uint8_t*>(allocator_alloc(a, c, 1));
      // The old buffer is still held by p here, so the destructor frees it.
      if (!q) return Error::OutOfMemory;
      if (p) {
        std::memcpy(q, p, 44 + len);
        allocator_free(a, p, cap, 1);
      }
      p = q;
      cap = c;
    }
    std::memcpy(p + 44 + len, src, n);
    len += n;
    return Error::None;
  }
};

// Writes the low byte first, as RIFF wants: 44100 (0xAC44) becomes 44 AC 00 00.
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

Result<OwnedBytes> mp3_to_wav_memory(Allocator a, std::span<const uint8_t> mp3) {
  if (mp3.empty()) return Error::EmptyIvraMpeg;
  Decoder d;
  int err = MPG123_OK;
  (void)mpg123_init();
  d.h = mpg123_new(nullptr, &err);
  if (!d.h) return Error::IvraMpegInitializationFailed;
  // All output formats are dropped before one encoding is allowed, so mpg123 can only deliver
  // 16-bit mono or stereo. A rate of 0 allows every rate.
  if (mpg123_param2(d.h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_ENDIAN, 0.0) != MPG123_OK ||
      mpg123_format_none(d.h) != MPG123_OK ||
      mpg123_format2(d.h, 0, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK ||
      mpg123_open_feed(d.h) != MPG123_OK)
    return Error::IvraMpegInitializationFailed;

  Growing out;
  out.a = a;
  uint8_t block[kBlock];
  size_t done = 0;
  long rate = 0;
  int channels = 0;
  bool have_format = false;
  int rc = mpg123_decode(d.h, mp3.data(), mp3.size(), block, kBlock, &done);
  for (;;) {
    if (done > kBlock) return Error::IvraMpegTooLarge;
    // Appended before the status is examined, because a call that reports the end of input can
    // still have delivered samples.
    if (Error e = out.append(block, done); e != Error::None) return e;
    if (rc == MPG123_NEW_FORMAT) {
      long r = 0;
      int ch = 0, enc = 0;
      if (mpg123_getformat(d.h, &r, &ch, &enc) != MPG123_OK || enc != MPG123_ENC_SIGNED_16 ||
          r < 1 || r > 48000 || (ch != 1 && ch != 2))
        return Error::InvalidIvraMpegFormat;
      // One header can describe only one format. A repeated report of the same rate and channels
      // passes, while a change fails.
      if (!have_format) {
        rate = r;
        channels = ch;
        have_format = true;
      } else if (r != rate || ch != channels) {
        return Error::ChangingIvraMpegFormat;
      }
    } else if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) {
      break;
    } else if (rc != MPG123_OK) {
      return Error::IvraMpegDecodeFailed;
    }
    done = 0;
    rc = mpg123_decode(d.h, nullptr, 0, block, kBlock, &done);
  }
  if (!have_format || channels == 0 || out.len == 0 ||
      out.len % (static_cast<size_t>(channels) * 2) != 0)
    return Error::EmptyIvraMpeg;
  uint8_t* p = out.p;
  // The size cap keeps this well inside 32 bits. One second of 44100 Hz stereo has 176400 data
  // bytes, a total of 176444 and a RIFF size of 176436.
  const auto total = static_cast<uint32_t>(44 + out.len);
  std::memcpy(p, "RIFF", 4);
  put32(p + 4, total - 8);
  std::memcpy(p + 8, "WAVEfmt ", 8);
  put32(p + 16, 16);
  put16(p + 20, 1);
  put16(p + 22, static_cast<uint16_t>(channels));
  put32(p + 24, static_cast<uint32_t>(rate));
  put32(p + 28, static_cast<uint32_t>(rate) * static_cast<uint32_t>(channels) * 2);
  put16(p + 32, static_cast<uint16_t>(channels * 2));
  put16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  put32(p + 40, static_cast<uint32_t>(out.len));
  p[44 + out.len] = 0;
  // The image takes over the buffer with its full capacity. Clearing out.p then keeps the
  // destructor from freeing it too.
  OwnedBytes image(a, p, 44 + out.len, out.cap);
  out.p = nullptr;
  return image;
}

}  // namespace kz3
