// audio/movie_container.cpp: checks ivra's movie container strictly (every field,
// every frame) and writes the AVI and WAV that FFmpeg reads. All offsets and
// sums are 64-bit; sizes that do not fit their 32-bit fields are refused.
#include "audio/movie_container.h"

#include <cstring>

#include "core/byte_order.h"

namespace kz3 {
namespace {

// Turns one container held in memory into an AVI and, when it carries sound, a WAV; a separate
// check locates the samples in a WAV of that same format. The conversion first proves the header,
// frame index and sound range against the container's length, so the copying that follows can
// slice frames by their entries alone. The AVI grows in an AviBuffer: a list opens with a zero
// size, chunks are appended, and the size is patched once the contents are complete. The first
// error ends the work and no partial result is handed out.
constexpr uint64_t kHeader = 196;

// Grows by half plus 128 until `need` more bytes fit: a full 128-byte block becomes 128 + 192 =
// 320. The block may move, so callers keep offsets into it, not pointers. On failure the old bytes
// and length stay as they were.
Error grow(Allocator a, AviBuffer& b, size_t need) {
  if (b.length + need <= b.bytes.size()) return Error::None;
  size_t cap = b.bytes.size() ? b.bytes.size() : 128;
  while (cap < b.length + need) {
    const size_t more = cap / 2 + 128;
    if (cap > SIZE_MAX - more) return Error::OutOfMemory;
    cap += more;
  }
  Result<OwnedBytes> n = OwnedBytes::make(a, cap);
  if (!n.ok()) return n.error;
  if (b.length) std::memcpy(n.value.data(), b.bytes.data(), b.length);
  b.bytes = std::move(n.value);
  return Error::None;
}

Error put(Allocator a, AviBuffer& b, const void* p, size_t n) {
  if (Error e = grow(a, b, n); e != Error::None) return e;
  if (n) std::memcpy(b.bytes.data() + b.length, p, n);
  b.length += n;
  return Error::None;
}

Error put32(Allocator a, AviBuffer& b, uint32_t v) {
  const uint8_t x[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  return put(a, b, x, 4);
}

// Overwrites in place without a bounds test: the four bytes must already have been appended.
void patch32(AviBuffer& b, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.bytes.data()[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The LIST (or RIFF) at `at` gets the length written since its header, less 8.
Error patch_size(AviBuffer& b, uint64_t at) {
  // The 8 bytes left out are the tag and the size field; the list type counts. The strl list holds
  // 4 + 64 + 48 bytes, so its size is 116.
  const uint64_t size = b.length - at - 8;
  if (size > UINT32_MAX) return Error::SizeOverflow;
  patch32(b, at + 4, static_cast<uint32_t>(size));
  return Error::None;
}

void w32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void w16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

Result<uint64_t> avi_begin_list(Allocator a, AviBuffer& b, const char type[4]) {
  const uint64_t at = b.length;
  if (Error e = put(a, b, "LIST", 4); e != Error::None) return e;
  if (Error e = put32(a, b, 0); e != Error::None) return e;
  if (Error e = put(a, b, type, 4); e != Error::None) return e;
  return at;
}

Error avi_write_chunk(Allocator a, AviBuffer& b, const char id[4], std::span<const uint8_t> data) {
  if (data.size() > UINT32_MAX) return Error::SizeOverflow;
  if (Error e = put(a, b, id, 4); e != Error::None) return e;
  if (Error e = put32(a, b, static_cast<uint32_t>(data.size())); e != Error::None) return e;
  if (Error e = put(a, b, data.data(), data.size()); e != Error::None) return e;
  // RIFF chunks start on even offsets. The pad byte is not counted in the size field: 5 data bytes
  // are written with size 5 and take up 14 bytes, header included.
  if (data.size() & 1) {
    const uint8_t zero = 0;
    return put(a, b, &zero, 1);
  }
  return Error::None;
}

Result<MovieConversion> movie_container_convert(Allocator a, std::span<const uint8_t> c) {
  const uint8_t* p = c.data();
  const uint64_t len = c.size();
  if (len < kHeader) return Error::TruncatedContainer;
  if (load_le32(p) != kHeader || load_le32(p + 156) != 40) return Error::InvalidHeader;
  if (std::memcmp(p + 16, "vids", 4) != 0 || std::memcmp(p + 20, "IV50", 4) != 0 ||
      std::memcmp(p + 156 + 16, "IV50", 4) != 0)
    return Error::UnsupportedCodec;
  const auto width = static_cast<int32_t>(load_le32(p + 156 + 4));
  const auto height = static_cast<int32_t>(load_le32(p + 156 + 8));
  // Read as signed, sizes of 2^31 and up turn negative and fail the lower bound. The upper bound
  // keeps both within the 16-bit rectangle fields of the stream header.
  if (width < 1 || width > 32767 || height < 1 || height > 32767 || load_le16(p + 156 + 12) != 1 ||
      load_le16(p + 156 + 14) != 24)
    return Error::InvalidDimensions;
  const uint32_t scale = load_le32(p + 36), rate = load_le32(p + 40), n = load_le32(p + 48);
  if (n == 0 || scale == 0 || rate == 0) return Error::InvalidFrameRate;
  // The header's 196 bytes plus a closing index entry of 8 make 204; with three frames the first
  // one starts at 228. In 64 bits no `n` can wrap the sum, and the test below must come before the
  // index is read.
  const uint64_t frames_at = 204 + 8ull * n;
  if (frames_at > len) return Error::TruncatedContainer;
  if (load_le32(p + 4) != frames_at) return Error::InvalidFrameIndex;
  uint64_t expect = frames_at;
  // Frames must lie back to back in index order, so gaps, overlaps and empty frames are refused:
  // an entry at 228 with size 10 requires the next at 238.
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = p + kHeader + 8ull * i;
    const uint64_t off = load_le32(e), size = load_le32(e + 4);
    if (off != expect || size == 0) return Error::InvalidFrameIndex;
    if (off + size > len) return Error::TruncatedContainer;
    expect = off + size;
  }
  // The closing entry's offset must be the end of the last frame; its size word is not looked at.
  if (load_le32(p + kHeader + 8ull * n) != expect) return Error::InvalidFrameIndex;
  const uint64_t sound_at = load_le32(p + 8), sound_len = load_le32(p + 12);
  // Without sound the offset must be zero and the frames must end the container. With sound the
  // track starts at the last frame's end and runs to the container's last byte.
  if (sound_len == 0 ? (sound_at != 0 || expect != len) : (sound_at != expect || sound_at + sound_len != len))
    return Error::InvalidAudioRange;

  // Microseconds per frame, rounded down: scale 1 and rate 15 give 66666. The stream header keeps
  // the exact ratio.
  const uint64_t usec = static_cast<uint64_t>(scale) * 1000000u / rate;
  if (usec > UINT32_MAX) return Error::SizeOverflow;
  AviBuffer avi;
  if (Error e = grow(a, avi, 128); e != Error::None) return e;
  uint8_t avih[56] = {};
  w32(avih, static_cast<uint32_t>(usec));
  w32(avih + 12, 0x10);
  w32(avih + 16, n);
  w32(avih + 24, 1);
  w32(avih + 32, static_cast<uint32_t>(width));
  w32(avih + 36, static_cast<uint32_t>(height));
  uint8_t strh[56] = {};
  std::memcpy(strh, "vids", 4);
  std::memcpy(strh + 4, "IV50", 4);
  w32(strh + 20, scale);
  w32(strh + 24, rate);
  w32(strh + 32, n);
  w32(strh + 40, 10000);
  w16(strh + 52, static_cast<uint16_t>(width));
  w16(strh + 54, static_cast<uint16_t>(height));
  Error e = put(a, avi, "RIFF", 4);
  if (e == Error::None) e = put32(a, avi, 0);
  if (e == Error::None) e = put(a, avi, "AVI ", 4);
  if (e != Error::None) return e;
  Result<uint64_t> hdrl = avi_begin_list(a, avi, "hdrl");
  if (!hdrl.ok()) return hdrl.error;
  if ((e = avi_write_chunk(a, avi, "avih", avih)) != Error::None) return e;
  Result<uint64_t> strl = avi_begin_list(a, avi, "strl");
  if (!strl.ok()) return strl.error;
  if ((e = avi_write_chunk(a, avi, "strh", strh)) != Error::None) return e;
  if ((e = avi_write_chunk(a, avi, "strf", c.subspan(156, 40))) != Error::None) return e;
  // Both header lists close before movi opens, or their sizes would take in the frames.
  if ((e = patch_size(avi, strl.value)) != Error::None) return e;
  if ((e = patch_size(avi, hdrl.value)) != Error::None) return e;
  Result<uint64_t> movi = avi_begin_list(a, avi, "movi");
  if (!movi.ok()) return movi.error;
  AviBuffer index;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* entry = p + kHeader + 8ull * i;
    const std::span<const uint8_t> frame = c.subspan(load_le32(entry), load_le32(entry + 4));
    // Only a first byte of 0x1F passes both tests: 0x20 fails on its low five bits and is invalid,
    // 0x3F passes there but has a higher bit set and is unsupported.
    if (frame.size() < 3 || (frame[0] & 0x1F) != 0x1F) return Error::InvalidVideoPacket;
    if ((frame[0] >> 5) != 0) return Error::UnsupportedVideoPacket;
    // Index offsets count from the list type, 8 bytes into the movi list, so the first chunk is at
    // 4; after a 5-byte frame the next is at 18. The offset must be taken before the chunk is
    // appended.
    const uint64_t chunk_at = avi.length - (movi.value + 8);
    if (chunk_at > UINT32_MAX) return Error::SizeOverflow;
    uint8_t rec[16];
    std::memcpy(rec, "00dc", 4);
    w32(rec + 4, frame[0] < 0x20 ? 0x10 : 0);
    w32(rec + 8, static_cast<uint32_t>(chunk_at));
    w32(rec + 12, static_cast<uint32_t>(frame.size()));
    if ((e = put(a, index, rec, 16)) != Error::None) return e;
    if ((e = avi_write_chunk(a, avi, "00dc", frame)) != Error::None) return e;
  }
  // Closed before idx1 is added, because the index follows the list and is not part of it.
  if ((e = patch_size(avi, movi.value)) != Error::None) return e;
  if ((e = avi_write_chunk(a, avi, "idx1", std::span<const uint8_t>(index.bytes.data(), index.length))) !=
      Error::None)
    return e;
  if ((e = patch_size(avi, 0)) != Error::None) return e;
  MovieConversion out;
  Result<OwnedBytes> trimmed = OwnedBytes::copy_of(a, std::span<const uint8_t>(avi.bytes.data(), avi.length));
  if (!trimmed.ok()) return trimmed.error;
  out.avi = std::move(trimmed.value);
  if (sound_len != 0) {
    // The limit keeps sound_len + 36 within 32 bits: the largest length let through, 4294967256,
    // gives 4294967292. A multiple of 4 is also even, so the data chunk needs no pad byte.
    if (sound_len % 4 != 0 || sound_len / 4 >= 1073741815u) return Error::InvalidAudioRange;
    Result<OwnedBytes> wav = OwnedBytes::make(a, sound_len + 44);
    if (!wav.ok()) return wav.error;
    uint8_t* w = wav.value.data();
    std::memcpy(w, "RIFF", 4);
    w32(w + 4, static_cast<uint32_t>(sound_len + 36));
    std::memcpy(w + 8, "WAVEfmt ", 8);
    w32(w + 16, 16);
    w16(w + 20, 1);
    w16(w + 22, 2);
    // These format values must agree with those movie_wav_check demands; 22050 frames of 4 bytes
    // make 88200 bytes a second.
    w32(w + 24, 22050);
    w32(w + 28, 88200);
    w16(w + 32, 4);
    w16(w + 34, 16);
    std::memcpy(w + 36, "data", 4);
    w32(w + 40, static_cast<uint32_t>(sound_len));
    std::memcpy(w + 44, p + sound_at, sound_len);
    out.wav = std::move(wav.value);
  }
  return out;
}

Result<MovieWavData> movie_wav_check(std::span<const uint8_t> b) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return Error::InvalidIvraMovieWave;
  const uint64_t riff = load_le32(b.data() + 4);
  // At least one byte must follow the WAVE tag, and the declared end must lie inside the buffer.
  // Bytes past that end are ignored.
  if (riff < 5 || riff + 8 > b.size()) return Error::InvalidIvraMovieWave;
  const uint64_t end = riff + 8;
  uint64_t at = 12;
  bool fmt = false;
  bool data = false;
  MovieWavData out;
  while (at < end) {
    if (at + 8 > end) return Error::InvalidIvraMovieWave;
    const uint8_t* h = b.data() + at;
    const uint64_t size = load_le32(h + 4);
    if (at + 8 + size > end) return Error::InvalidIvraMovieWave;
    const uint8_t* body = h + 8;
    if (std::memcmp(h, "fmt ", 4) == 0) {
      if (fmt || size < 16) return Error::InvalidIvraMovieWave;
      fmt = true;
      if (load_le16(body) != 1 || load_le16(body + 2) != 2 || load_le32(body + 4) != 22050 ||
          load_le32(body + 8) != 88200 || load_le16(body + 12) != 4 || load_le16(body + 14) != 16)
        return Error::UnsupportedIvraMovieWave;
    } else if (std::memcmp(h, "data", 4) == 0) {
      // May come before or after fmt, but only once. In a WAV written by the conversion this chunk
      // starts at 36, so the offset answered is 44.
      if (data || size == 0 || size % 4 != 0) return Error::InvalidIvraMovieWave;
      data = true;
      out = {at + 8, size};
    }
    at += 8 + size;
    // An odd chunk needs its pad byte before the end, even when it is the last one.
    if (size & 1) {
      if (at + 1 > end) return Error::InvalidIvraMovieWave;
      ++at;
    }
  }
  if (!fmt || !data) return Error::InvalidIvraMovieWave;
  return out;
}

}  // namespace kz3
