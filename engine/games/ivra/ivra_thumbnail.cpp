// games/ivra/ivra_thumbnail.cpp: ivra's save thumbnails: a 320 x 240
// RGB555 picture per save slot in NN.dat of the save folder, captured from
// slot 5, shown in the save screen's frame and read back into VM memory.
// A thumbnail is replaced whole through the save backend: a failed write
// leaves the old file as it was.
#include <cstdio>
#include <cstring>

#include "games/ivra/ivra.h"
#include "games/ivra/ivra_private.h"
#include "saves/save_backend.h"

namespace kz3 {
namespace {

constexpr int32_t kThumbW = 320, kThumbH = 240;
constexpr int32_t kFrameX = 284, kFrameY = 56;
constexpr uint64_t kVmOffset = 8192;
constexpr uint32_t kCaptureSlot = 5;

inline uint16_t rgb555(const uint8_t* px) {
  return uint16_t((px[0] >> 3) << 10 | (px[1] >> 3) << 5 | (px[2] >> 3));
}

// 5-bit components of a packed value and back.
struct C5 {
  uint32_t r, g, b;
};
inline C5 split(uint16_t v) { return {uint32_t(v >> 10) & 31, uint32_t(v >> 5) & 31, uint32_t(v) & 31}; }
inline C5 mean(C5 a, C5 b) { return {(a.r + b.r) >> 1, (a.g + b.g) >> 1, (a.b + b.b) >> 1}; }
inline uint16_t pack(C5 c) { return uint16_t(c.r << 10 | c.g << 5 | c.b); }
inline uint32_t diff(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

C5 row_value(const uint8_t* a, const uint8_t* b) {
  const C5 ca = split(rgb555(a)), cb = split(rgb555(b));
  return diff(ca.g, cb.g) > 3 ? mean(ca, cb) : ca;
}

Error capture(IvraState& s, uint8_t* out) {
  IvraLockedSurface src;
  if (const Error e = ivra_lock_slot(s, kCaptureSlot, false, Error::InvalidIvraThumbnailSurface, &src);
      e != Error::None)
    return e;
  const SDL_Surface* sf = src.surface;
  if (sf->w < 2 * kThumbW || sf->h < 2 * kThumbH) return Error::InvalidIvraThumbnailSurface;
  const uint8_t* px = static_cast<const uint8_t*>(sf->pixels);
  for (int32_t y = 0; y < kThumbH; ++y) {
    const uint8_t* upper = px + size_t(2 * y) * sf->pitch;
    const uint8_t* lower = upper + sf->pitch;
    for (int32_t x = 0; x < kThumbW; ++x) {
      const C5 u = row_value(upper + 6 * x, upper + 6 * x + 3);
      const C5 l = row_value(lower + 6 * x, lower + 6 * x + 3);
      const uint16_t v = pack(diff(u.g, l.g) < 4 ? u : mean(u, l));
      out[2 * (size_t(y) * kThumbW + x)] = uint8_t(v);
      out[2 * (size_t(y) * kThumbW + x) + 1] = uint8_t(v >> 8);
    }
  }
  return Error::None;
}

Result<uint32_t> slot_arg(IvraState& s, VmParams& p) { return ivra_arg(s, p, 1); }

}  // namespace

Result<std::string_view> ivra_thumbnail_name(uint32_t slot, char (&buf)[17]) {
  const int n = std::snprintf(buf, sizeof buf, "%02u.dat", slot);
  if (n < 0 || n > 16) return Error::NoSpaceLeft;
  return std::string_view(buf, size_t(n));
}

Error ivra_draw_thumbnail(IvraState& s, const uint8_t* bytes, size_t length) {
  if (!bytes || length < kIvraThumbnailBytes) return Error::InvalidIvraThumbnail;
  IvraLockedSurface dst;
  if (const Error e = ivra_lock_slot(s, 0, true, Error::InvalidIvraThumbnailSurface, &dst);
      e != Error::None)
    return e;
  SDL_Surface* sf = dst.surface;
  if (sf->w < kFrameX + kThumbW || sf->h < kFrameY + kThumbH) return Error::InvalidIvraThumbnailSurface;
  for (int32_t y = 0; y < kThumbH; ++y) {
    uint8_t* row = static_cast<uint8_t*>(sf->pixels) + size_t(kFrameY + y) * sf->pitch + kFrameX * 3;
    for (int32_t x = 0; x < kThumbW; ++x, row += 3) {
      const uint32_t at = 2 * (uint32_t(y) * kThumbW + uint32_t(x));
      const uint32_t v = uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8;
      row[0] = uint8_t((v >> 7) & 0xF8);
      row[1] = uint8_t((v >> 2) & 0xF8);
      row[2] = uint8_t((v << 3) & 0xF8);
    }
  }
  gfx_mark_dirty(*dst.slot, {kFrameX, kFrameY, kThumbW, kThumbH});
  return Error::None;
}

Error ivra_thumbnail_load(IvraState& s, VmParams& p) {
  const Result<uint32_t> slot = slot_arg(s, p);
  if (!slot.ok()) return slot.error;
  const Result<uint32_t> offset = ivra_arg(s, p, 2);
  if (!offset.ok()) return offset.error;
  char buf[17];
  const Result<std::string_view> name = ivra_thumbnail_name(slot.value, buf);
  if (!name.ok()) return name.error;
  if (!s.saves || !s.saves->state || !s.memory) return Error::UnboundOperation;
  SaveBackend& b = *s.saves;
  SaveFolderScope folder(*b.state);
  // A file that cannot be opened, as a missing one, is no thumbnail yet.
  SaveFile* f = b.open(*b.state, name.value, SaveOpenMode::Read);
  if (!f) return Error::None;
  // One byte more than a thumbnail tells a longer file from a whole one.
  Result<OwnedBytes> bytes = OwnedBytes::make(s.allocator, kIvraThumbnailBytes + 1);
  if (!bytes.ok()) {
    (void)b.close(*b.state, f);
    return bytes.error;
  }
  const SaveTransfer t = b.read(*b.state, *f, bytes.value.bytes());
  (void)b.close(*b.state, f);
  if (t.failed) return Error::BufferedReadFailed;
  if (t.count != kIvraThumbnailBytes) return Error::InvalidIvraThumbnail;
  // Every bound in 64 bits before anything is copied.
  if (offset.value >= 0xFFFFE000u) return Error::InvalidIvraThumbnail;
  const uint64_t at = uint64_t{offset.value} + kVmOffset;
  if (!vm_mem_fits(*s.memory, at, kIvraThumbnailBytes)) return Error::OutOfBounds;
  std::memcpy(s.memory->image + at, bytes.value.data(), kIvraThumbnailBytes);
  return ivra_draw_thumbnail(s, bytes.value.data(), kIvraThumbnailBytes);
}

Error ivra_thumbnail_save(IvraState& s, VmParams& p) {
  const Result<uint32_t> slot = slot_arg(s, p);
  if (!slot.ok()) return slot.error;
  Result<OwnedBytes> buffer = OwnedBytes::make(s.allocator, kIvraThumbnailBytes);
  if (!buffer.ok()) return buffer.error;
  if (const Error e = capture(s, buffer.value.data()); e != Error::None) return e;
  if (const Error e = ivra_draw_thumbnail(s, buffer.value.data(), kIvraThumbnailBytes);
      e != Error::None)
    return e;
  char buf[17];
  const Result<std::string_view> name = ivra_thumbnail_name(slot.value, buf);
  if (!name.ok()) return name.error;
  if (!s.saves || !s.saves->state) return Error::UnboundOperation;
  SaveBackend& b = *s.saves;
  SaveFolderScope folder(*b.state);
  // The backend writes a temporary file, syncs it and renames it over the
  // old one at close: a write that fails leaves the old thumbnail whole.
  SaveFile* f = b.open(*b.state, name.value, SaveOpenMode::Write);
  if (!f) return Error::IvraThumbnailWriteFailed;
  const SaveTransfer t = b.write(*b.state, *f, buffer.value.bytes());
  if (t.failed || t.count != kIvraThumbnailBytes) {
    f->failed = 1;
    (void)b.close(*b.state, f);
    return Error::IvraThumbnailWriteFailed;
  }
  return b.close(*b.state, f) ? Error::None : Error::IvraThumbnailWriteFailed;
}

}  // namespace kz3
