// runtimes/tavernoki2/tavernoki2_surface.cpp: the one executor of the drawing
// commands on the five display surfaces (copy, keyed copy, exchange,
// three-surface composition, fill, screen update, palette load) that the
// System calls, the scripted animation's frame records and the combat
// scenes issue. Every check of a command comes before its first write.
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "runtimes/tavernoki2/tavernoki2.h"

namespace kz3 {
namespace {

// The pitch may exceed the width but never fall short of it. Dividing the size avoids the overflow
// that height times pitch could bring: with height 200 and pitch 320, size / 200 must reach 320,
// so 64000 bytes are enough and 63999 are not. A surface of height 0 passes even with null pixels.
bool sane(const Tavernoki2Surface& s) {
  return s.pitch >= s.width && (s.height == 0 || (s.pixels && s.size / s.height >= s.pitch));
}

// Each extent is compared with the room left after the offset, so no sum can wrap. With width 640
// and x 600, w may be 40 but not 41. An empty rectangle lying exactly on the far edge is accepted.
bool rect_in(const Tavernoki2Surface& s, uint64_t x, uint64_t y, uint64_t w, uint64_t h) {
  return x <= s.width && w <= s.width - x && y <= s.height && h <= s.height - y;
}

// The surface number is tested before it is used as an index, then the storage, then the
// rectangle. Callers do their pixel arithmetic on the returned pointer without further tests, so
// each rectangle they touch has to pass through here first.
Result<Tavernoki2Surface*> checked(Tavernoki2DisplayContext& c, uint8_t n, uint64_t x, uint64_t y,
                                   uint64_t w, uint64_t h) {
  if (n >= kTavernoki2Surfaces) return Error::InvalidTavernoki2AnimationSurface;
  Tavernoki2Surface& s = c.display->surfaces[n];
  if (!sane(s)) return Error::InvalidTavernoki2Surface;
  if (!rect_in(s, x, y, w, h)) return Error::Tavernoki2AnimationOutsideSurface;
  return &s;
}

// The ranges are half open: two rows that only touch do not overlap, and neither do rows of length
// 0.
bool overlaps(const uint8_t* a, const uint8_t* b, uint64_t n) { return a < b + n && b < a + n; }

// A keyed row: byte by byte, so that a byte the copy already wrote is read
// back with its new value.
void keyed_row_ordered(uint8_t* d, const uint8_t* s, uint64_t n, uint8_t key) {
  // With d one byte after s, key 0 and the bytes 5 0 0, a two-byte row ends as 5 5 5: the first
  // step writes 5 over the next source byte, and the second step reads that 5 instead of the key.
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t v = s[i];
    if (v != key) d[i] = v;
  }
}

// The same where the rows do not overlap: sixteen bytes at a time where
// the processor has the byte compare and select, then the rest one by one.
void keyed_row_apart(uint8_t* __restrict d, const uint8_t* __restrict s, uint64_t n, uint8_t key) {
  uint64_t i = 0;
#ifdef __SSE2__
  const __m128i k = _mm_set1_epi8(static_cast<char>(key));
  for (; i + 16 <= n; i += 16) {
    // Rows may begin at any x, so both loads and the store are the unaligned kind.
    const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const __m128i keep = _mm_cmpeq_epi8(src, k);  // the key: the destination stays
    // keep is 0xFF in the lanes that match the key and 0 elsewhere, so the two halves of the OR
    // never meet in one lane. Kept bytes are stored again with their own value.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                     _mm_or_si128(_mm_and_si128(keep, dst), _mm_andnot_si128(keep, src)));
  }
#endif
  // For n = 20 the vector loop covers bytes 0 to 15 and this one 16 to 19. Without SSE2, i is
  // still 0 and this loop does the whole row.
  for (; i < n; ++i) d[i] = s[i] == key ? d[i] : s[i];
}

// A plain row: groups of four, each read whole before it is written, then
// the last bytes one at a time.
void plain_row(uint8_t* d, const uint8_t* s, uint64_t n) {
  // memcpy is only defined for ranges that do not overlap, and there it gives the same bytes as
  // the grouped loop below.
  if (!overlaps(d, s, n)) {
    std::memcpy(d, s, n);
    return;
  }
  uint64_t i = 0;
  // The group size shows in the result when rows overlap. With d four bytes after s and n = 8, the
  // second group reads what the first one wrote, so the first four source bytes appear twice. The
  // buffer g is needed for shifts below four, where a direct memcpy would overlap.
  for (; i + 4 <= n; i += 4) {
    uint8_t g[4];
    std::memcpy(g, s + i, 4);
    std::memcpy(d + i, g, 4);
  }
  for (; i < n; ++i) d[i] = s[i];
}

Error command_body(Tavernoki2DisplayContext& c, const Tavernoki2SurfaceCommand& cmd) {
  Tavernoki2Display& d = *c.display;
  switch (cmd.op) {
    case T2SurfaceOp::Copy: return tavernoki2_surface_copy(c, cmd, false);
    case T2SurfaceOp::KeyedCopy: return tavernoki2_surface_copy(c, cmd, true);
    case T2SurfaceOp::Exchange: {
      KZ3_TRY_READ(dst, checked(c, cmd.dst_surface, cmd.dst_x, cmd.dst_y, cmd.width, cmd.height));
      // The saved rectangle goes back to the source surface at dst_x and dst_y, so that is the
      // area tested here. The copy below tests src_x and src_y itself.
      KZ3_TRY_READ(src, checked(c, cmd.src_surface, cmd.dst_x, cmd.dst_y, cmd.width, cmd.height));
      const uint64_t w = cmd.width, h = cmd.height, n = w * h;
      uint8_t* tmp = nullptr;
      if (n != 0) {
        tmp = static_cast<uint8_t*>(allocator_alloc(d.allocator, n, 1));
        if (!tmp) return Error::OutOfMemory;
        for (uint64_t r = 0; r < h; ++r)
          std::memcpy(tmp + r * w, dst->pixels + (cmd.dst_y + r) * dst->pitch + cmd.dst_x, w);
      }
      // This copy overwrites the destination, so it has to follow the save into tmp. If it fails
      // it has written nothing, and only the buffer needs freeing.
      if (Error e = tavernoki2_surface_copy(c, cmd, false); e != Error::None) {
        if (tmp) allocator_free(d.allocator, tmp, n, 1);
        return e;
      }
      for (uint64_t r = 0; r < h && tmp; ++r)
        std::memcpy(src->pixels + (cmd.dst_y + r) * src->pitch + cmd.dst_x, tmp + r * w, w);
      if (tmp) allocator_free(d.allocator, tmp, n, 1);
      return Error::None;
    }
    // The source surface is laid over the destination surface, whose pixels show wherever the
    // source holds the key, and the result goes to the c surface. Building it in tmp lets the
    // output share a surface with either input, and gives keyed_row_apart the separate rows it
    // requires.
    case T2SurfaceOp::Compose: {
      KZ3_TRY_READ(a, checked(c, cmd.src_surface, cmd.src_x, cmd.src_y, cmd.width, cmd.height));
      KZ3_TRY_READ(b, checked(c, cmd.dst_surface, cmd.dst_x, cmd.dst_y, cmd.width, cmd.height));
      KZ3_TRY_READ(out, checked(c, cmd.c_surface, cmd.c_x, cmd.c_y, cmd.width, cmd.height));
      const uint64_t w = cmd.width, h = cmd.height, n = w * h;
      if (n != 0) {
        auto* tmp = static_cast<uint8_t*>(allocator_alloc(d.allocator, n, 1));
        if (!tmp) return Error::OutOfMemory;
        for (uint64_t r = 0; r < h; ++r)
          std::memcpy(tmp + r * w, b->pixels + (cmd.dst_y + r) * b->pitch + cmd.dst_x, w);
        for (uint64_t r = 0; r < h; ++r)
          keyed_row_apart(tmp + r * w, a->pixels + (cmd.src_y + r) * a->pitch + cmd.src_x, w,
                          cmd.key);
        for (uint64_t r = 0; r < h; ++r)
          std::memcpy(out->pixels + (cmd.c_y + r) * out->pitch + cmd.c_x, tmp + r * w, w);
        allocator_free(d.allocator, tmp, n, 1);
      }
      d.dirty = 1;
      return Error::None;
    }
    // A fill has a single surface: the src fields name the target and key carries the colour.
    case T2SurfaceOp::Fill: {
      KZ3_TRY_READ(s, checked(c, cmd.src_surface, cmd.src_x, cmd.src_y, cmd.width, cmd.height));
      for (uint64_t r = 0; r < cmd.height; ++r)
        std::memset(s->pixels + (cmd.src_y + r) * s->pitch + cmd.src_x, cmd.key, cmd.width);
      d.dirty = 1;
      return Error::None;
    }
    // The rectangle is only validated, against the screen size and not a surface; the present call
    // does not receive it.
    case T2SurfaceOp::Update: {
      const uint64_t x = cmd.src_x, y = cmd.src_y;
      if (x > kTavernoki2ScreenWidth || y > kTavernoki2ScreenHeight ||
          cmd.width > kTavernoki2ScreenWidth - x || cmd.height > kTavernoki2ScreenHeight - y)
        return Error::Tavernoki2InvalidDirtyRectangle;
      return tavernoki2_present_dirty(d);
    }
    case T2SurfaceOp::Palette: {
      if (!d.display_open) return Error::Tavernoki2VideoNotInitialized;
      // Without a view or an image palette the current palette stays, and it is still presented.
      if (c.view && c.view->image_palette)
        std::memcpy(d.palette, c.view->image_palette, sizeof d.palette);
      d.dirty = 1;
      return tavernoki2_present(d, true);
    }
  }
  return Error::None;
}

}  // namespace

Error tavernoki2_surface_copy(Tavernoki2DisplayContext& c, const Tavernoki2SurfaceCommand& cmd,
                              bool keyed) {
  KZ3_TRY_READ(src, checked(c, cmd.src_surface, cmd.src_x, cmd.src_y, cmd.width, cmd.height));
  KZ3_TRY_READ(dst, checked(c, cmd.dst_surface, cmd.dst_x, cmd.dst_y, cmd.width, cmd.height));
  const uint64_t w = cmd.width;
  // Rows go from top to bottom, which matters within one surface: copying a block one row down
  // rereads rows already written and so repeats the first row.
  for (uint64_t r = 0; r < cmd.height; ++r) {
    const uint8_t* s = src->pixels + (cmd.src_y + r) * src->pitch + cmd.src_x;
    uint8_t* d = dst->pixels + (cmd.dst_y + r) * dst->pitch + cmd.dst_x;
    if (!keyed)
      plain_row(d, s, w);
    else if (overlaps(d, s, w))
      keyed_row_ordered(d, s, w, cmd.key);
    else
      keyed_row_apart(d, s, w, cmd.key);
  }
  c.display->dirty = 1;
  return Error::None;
}

Error tavernoki2_surface_command(Tavernoki2DisplayContext& c, const Tavernoki2SurfaceCommand& cmd) {
  return command_body(c, cmd);
}

}  // namespace kz3
