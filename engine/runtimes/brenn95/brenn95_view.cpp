// runtimes/brenn95/brenn95_view.cpp: the dungeon view composer. A frame of
// the first-person view is assembled from pre-drawn wall pieces, picked by
// fixed frame tables from the view bytes the map computes; every piece is
// checked first, then the 352 x 240 frame is composed in surface slot 15
// and copied onto slot 0.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/cpu.h"
#include "runtimes/brenn95/brenn95_private.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kz3 {
namespace {

constexpr uint32_t kCanvasWidth = 352;
constexpr uint32_t kCanvasHeight = 240;
constexpr uint64_t kBackgroundColour = 8376;  // script address of the fill colour
constexpr uint32_t kStagingSlot = 15;
constexpr uint32_t kBackgroundFirstRow = 80, kBackgroundEndRow = 160;
constexpr uint8_t kEnd = 255;
constexpr uint8_t kMirror = 0x80;

// --- Pieces ----------------------------------------------------------------------------

struct Piece {
  uint32_t offset = 0;
  uint16_t width = 0;
  uint16_t height = 0;
};

constexpr uint32_t kPieceCount = 82;
constexpr uint32_t kPackedPieces = 45;  // a full wall image; style 2 holds 37

// Width and height of pieces 0-44 as a full wall image packs them.
constexpr uint16_t kPieceSizes[kPackedPieces][2] = {
    {48, 240}, {48, 176}, {32, 120}, {48, 176}, {80, 176}, {48, 120}, {16, 120}, {16, 120},
    {16, 240}, {64, 220}, {48, 140}, {16, 220}, {144, 220}, {64, 140}, {16, 140}, {16, 140},
    {48, 80},  {64, 240}, {48, 156}, {16, 96},  {48, 156}, {16, 156}, {48, 156}, {48, 96},
    {16, 96},  {224, 240}, {128, 156}, {48, 108}, {80, 160}, {128, 240}, {144, 112}, {80, 96},
    {32, 96},  {64, 88},  {16, 84},  {32, 92},  {96, 112}, {176, 80}, {176, 80}, {176, 80},
    {176, 80}, {176, 80}, {176, 80}, {352, 80}, {352, 80}};

// Entries 0-44 at their packed offsets; 45-81 repeat 0-36 for style 2.
constexpr std::array<Piece, kPieceCount> make_pieces() {
  std::array<Piece, kPieceCount> out{};
  uint32_t at = 0;
  for (uint32_t i = 0; i < kPackedPieces; ++i) {
    out[i] = {at, kPieceSizes[i][0], kPieceSizes[i][1]};
    at += uint32_t{kPieceSizes[i][0]} * kPieceSizes[i][1];
  }
  for (uint32_t i = kPackedPieces; i < kPieceCount; ++i) out[i] = out[i - kPackedPieces];
  return out;
}
constexpr std::array<Piece, kPieceCount> kPieces = make_pieces();
static_assert(kPieces[44].offset + 352u * 80u == 491840u);
static_assert(kPieces[37].offset == 351040u);

// --- Frame tables ----------------------------------------------------------------------

constexpr uint8_t m(uint8_t piece) { return static_cast<uint8_t>(piece | kMirror); }

constexpr Brenn95MapSegment seg(uint16_t column, uint16_t row, std::initializer_list<uint8_t> p) {
  Brenn95MapSegment s{column, row, {kEnd, kEnd, kEnd, kEnd, kEnd, kEnd, kEnd}};
  uint32_t i = 0;
  for (uint8_t b : p) s.pieces[i++] = b;
  return s;
}

struct FrameEntry {
  uint16_t view = 0;  // the view byte whose style picks the wall image
  uint16_t next = 0;  // where the walk goes after drawing; 255 stops
  Brenn95MapSegment segment;
};

constexpr uint16_t kStop = 255;

struct FrameMode {
  Brenn95MapSegment ceiling;
  Brenn95MapSegment floor;
  std::span<const FrameEntry> entries;
};

constexpr FrameEntry kMode0[] = {
    {4, 3, seg(0, 0, {0})},           {3, 3, seg(0, 16, {m(3)})},
    {14, 3, seg(0, 30, {7, m(7), m(6)})}, {6, 6, seg(19, 0, {m(0)})},
    {7, 6, seg(19, 16, {3})},         {18, 6, seg(19, 30, {6, 7, m(7)})},
    {5, kStop, seg(3, 16, {3, 4, m(4), m(3)})},
    {15, 9, seg(3, 16, {1})},         {14, 9, seg(3, 30, {m(5)})},
    {17, 11, seg(16, 16, {m(1)})},    {18, 11, seg(16, 30, {5})},
    {16, kStop, seg(6, 30, {5, 6, 7, m(7), m(6), m(5)})},
    {26, 13, seg(6, 30, {2})},        {28, kStop, seg(14, 30, {m(2)})},
};

constexpr FrameEntry kMode1[] = {
    {4, 3, seg(0, 0, {8})},           {3, 3, seg(0, 5, {m(11)})},
    {14, 3, seg(0, 25, {m(14)})},     {6, 6, seg(21, 0, {m(8)})},
    {7, 6, seg(21, 5, {11})},         {18, 6, seg(21, 25, {14})},
    {5, kStop, seg(1, 5, {11, 12, m(12), m(11)})},
    {15, 10, seg(1, 5, {9})},         {14, 10, seg(1, 25, {m(13)})},
    {25, 10, seg(2, 40, {16})},       {17, 13, seg(17, 5, {m(9)})},
    {18, 13, seg(17, 25, {13})},      {29, 13, seg(17, 40, {m(16)})},
    {16, kStop, seg(5, 25, {13, 14, 15, m(15), m(14), m(13)})},
    {26, 16, seg(5, 25, {10})},       {25, 16, seg(5, 40, {m(16)})},
    {28, 18, seg(14, 25, {m(10)})},   {29, 18, seg(14, 40, {16})},
    {27, kStop, seg(8, 40, {16, m(16)})},
};

constexpr FrameEntry kMode2[] = {
    {4, 3, seg(0, 0, {17})},          {3, 3, seg(0, 21, {m(21), m(20)})},
    {14, 3, seg(0, 36, {m(23), m(24)})}, {6, 6, seg(18, 0, {m(17)})},
    {7, 6, seg(18, 21, {20, 21})},    {18, 6, seg(18, 36, {24, 23})},
    {5, kStop, seg(4, 21, {20, 21, 22, m(22), m(21), m(20)})},
    {15, 9, seg(4, 21, {18})},        {14, 9, seg(4, 36, {m(23)})},
    {17, 11, seg(15, 21, {m(18)})},   {18, 11, seg(15, 36, {23})},
    {16, kStop, seg(7, 36, {23, 24, m(24), m(23)})},
    {26, 13, seg(7, 36, {19})},       {28, kStop, seg(14, 36, {m(19)})},
};

constexpr FrameEntry kMode3[] = {
    {5, 6, seg(0, 0, {25})},          {16, 3, seg(0, 32, {30})},
    {28, 3, seg(6, 33, {27})},        {17, 6, seg(9, 20, {28})},
    {18, 6, seg(9, 36, {31})},        {30, 6, seg(13, 39, {34})},
    {6, kStop, seg(14, 0, {29})},     {7, kStop, seg(14, 21, {26})},
    {18, 10, seg(14, 36, {32})},      {30, 10, seg(14, 37, {35})},
    {19, kStop, seg(16, 32, {36})},   {20, kStop, seg(16, 38, {33})},
};

constexpr FrameEntry kMode4[] = {
    {5, 6, seg(8, 0, {m(25)})},       {16, 3, seg(13, 32, {m(30)})},
    {26, 3, seg(13, 33, {m(27)})},    {15, 6, seg(8, 20, {m(28)})},
    {14, 6, seg(8, 36, {m(31)})},     {24, 6, seg(8, 39, {m(34)})},
    {4, kStop, seg(0, 0, {m(29)})},   {3, kStop, seg(0, 21, {m(26)})},
    {14, 10, seg(6, 36, {m(32)})},    {24, 10, seg(6, 37, {m(35)})},
    {13, kStop, seg(0, 32, {m(36)})}, {12, kStop, seg(2, 38, {m(33)})},
};

const FrameMode kModes[] = {
    {seg(0, 0, {37, m(37)}), seg(0, 80, {38, m(38)}), kMode0},
    {seg(0, 0, {39, m(39)}), seg(0, 80, {40, m(40)}), kMode1},
    {seg(0, 0, {41, m(41)}), seg(0, 80, {42, m(42)}), kMode2},
    {seg(0, 0, {43}), seg(0, 80, {44}), kMode3},
    {seg(0, 0, {m(43)}), seg(0, 80, {m(44)}), kMode4},
};

// The rows of one piece onto the canvas at (x, y), each row one copy, or
// reversed for a mirrored piece; a piece as wide as the canvas lies in it
// as its rows lie in the image, so its rows are one copy.
void copy_piece(uint8_t* canvas, const uint8_t* src, uint32_t x, uint32_t y, const Piece& pc,
                bool mirrored) {
  uint8_t* dst = canvas + uint64_t{y} * kCanvasWidth + x;
  if (mirrored) return brenn95_reverse_rows(src, pc.width, pc.height, dst, kCanvasWidth);
  if (pc.width == kCanvasWidth) {
    std::memcpy(dst, src, uint64_t{pc.width} * pc.height);
    return;
  }
  for (uint32_t row = 0; row < pc.height; ++row) {
    std::memcpy(dst, src, pc.width);
    src += pc.width;
    dst += kCanvasWidth;
  }
}

// The piece entry of piece byte p in `style`, or none past the table.
const Piece* piece_of(uint8_t p, uint32_t style) {
  const uint32_t index = style == 2 ? static_cast<uint8_t>(p + kPackedPieces) & 0x7Fu : p & 0x7Fu;
  return index < kPieceCount ? &kPieces[index] : nullptr;
}

// Whether the segment can be drawn in `style`: the error drawing it would
// stop at, or none.
Error check_segment(const Brenn95MapContext& mc, const Brenn95MapSegment& segment, uint32_t style) {
  if (style > 2) return segment.pieces[0] == kEnd ? Error::None : Error::InvalidBrennMapWallStyle;
  const uint64_t image = mc.walls[style].size();
  uint32_t x = uint32_t{segment.column} * 16;
  const uint32_t y = uint32_t{segment.row} * 2;
  for (uint8_t p : segment.pieces) {
    if (p == kEnd) break;
    const Piece* pc = piece_of(p, style);
    if (!pc) return Error::InvalidBrennMapSegment;
    if (uint64_t{x} + pc->width > kCanvasWidth || uint64_t{y} + pc->height > kCanvasHeight)
      return Error::InvalidBrennMapSegmentRectangle;
    if (image < uint64_t{pc->offset} + uint64_t{pc->width} * pc->height)
      return Error::ShortBrennMapWallData;
    x += pc->width;
  }
  return Error::None;
}

// Draws a segment that check_segment passed onto `canvas`.
void draw_segment(const Brenn95MapContext& mc, uint8_t* canvas, const Brenn95MapSegment& segment,
                  uint32_t style) {
  if (style > 2) return;
  const uint8_t* image = mc.walls[style].data();
  uint32_t x = uint32_t{segment.column} * 16;
  const uint32_t y = uint32_t{segment.row} * 2;
  for (uint8_t p : segment.pieces) {
    if (p == kEnd) break;
    const Piece& pc = *piece_of(p, style);
    copy_piece(canvas, image + pc.offset, x, y, pc, (p & kMirror) != 0);
    x += pc.width;
  }
}

// The segments of a frame in drawing order, each with its style: the
// ceiling, the floor and those the walk of the frame table reaches, each
// checked as the walk reaches it, so that the first error is the one
// drawing them in turn would meet.
constexpr size_t kMostEntries = std::max({std::size(kMode0), std::size(kMode1), std::size(kMode2),
                                          std::size(kMode3), std::size(kMode4)});
struct FramePlan {
  struct Step {
    const Brenn95MapSegment* segment;
    uint32_t style;
  };
  Step steps[2 + kMostEntries];  // the walk takes at most one step an entry
  size_t count = 0;
};

Error plan_frame(const Brenn95MapContext& mc, const Brenn95MapState& s, const FrameMode& fm,
                 FramePlan& plan) {
  auto add = [&](const Brenn95MapSegment& segment, uint32_t style) {
    KZ3_TRY(check_segment(mc, segment, style));
    plan.steps[plan.count++] = {&segment, style};
    return Error::None;
  };
  KZ3_TRY(add(fm.ceiling, 0));
  KZ3_TRY(add(fm.floor, 0));
  const size_t length = fm.entries.size();
  uint64_t steps = 0;
  for (size_t at = 0; at < length;) {
    if (steps + 1 > length) return Error::CyclicBrennMapFrameTable;
    ++steps;
    const FrameEntry& e = fm.entries[at];
    if (e.view > 31) return Error::InvalidBrennMapViewIndex;
    const uint32_t style = s.view[e.view] & 7u;
    if (style == 0) {
      ++at;
      continue;
    }
    KZ3_TRY(add(e.segment, style - 1));
    if (e.next == kStop) break;
    at = e.next;
  }
  return Error::None;
}

}  // namespace

// Rows written back to front: each row's first byte lands last. Blocks of
// 16 bytes of a fixed length, which the compiler turns into vector shuffles.
void brenn95_reverse_rows_plain(const uint8_t* __restrict src, uint32_t w, uint32_t h,
                                uint8_t* __restrict dst, uint64_t stride) {
  constexpr uint32_t kBlock = 16;
  for (uint32_t row = 0; row < h; ++row, src += w, dst += stride) {
    uint32_t c = 0;
    for (; c + kBlock <= w; c += kBlock) {
      const uint8_t* from = src + w - c - kBlock;
      for (uint32_t i = 0; i < kBlock; ++i) dst[c + i] = from[kBlock - 1 - i];
    }
    for (; c < w; ++c) dst[c] = src[w - 1 - c];
  }
}

#if defined(__x86_64__) || defined(__i386__)

// Sixteen bytes a step reversed by one byte shuffle, then the bytes left
// over (the first of the row) one by one.
__attribute__((target("ssse3"))) void brenn95_reverse_rows_ssse3(const uint8_t* __restrict src,
                                                                 uint32_t w, uint32_t h,
                                                                 uint8_t* __restrict dst,
                                                                 uint64_t stride) {
  const __m128i order = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  for (uint32_t row = 0; row < h; ++row, src += w, dst += stride) {
    uint32_t c = 0;
    for (; c + 16 <= w; c += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + w - c - 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + c), _mm_shuffle_epi8(v, order));
    }
    for (; c < w; ++c) dst[c] = src[w - 1 - c];
  }
}

// Thirty-two bytes a step (each lane reversed, then the lanes swapped),
// then sixteen, then the bytes left over one by one.
__attribute__((target("avx2"))) void brenn95_reverse_rows_avx2(const uint8_t* __restrict src,
                                                               uint32_t w, uint32_t h,
                                                               uint8_t* __restrict dst,
                                                               uint64_t stride) {
  const __m256i order = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                         15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m128i half = _mm256_castsi256_si128(order);
  for (uint32_t row = 0; row < h; ++row, src += w, dst += stride) {
    uint32_t c = 0;
    for (; c + 32 <= w; c += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + w - c - 32));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + c),
                          _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, order), 0x4E));
    }
    if (c + 16 <= w) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + w - c - 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + c), _mm_shuffle_epi8(v, half));
      c += 16;
    }
    for (; c < w; ++c) dst[c] = src[w - 1 - c];
  }
}

#endif

void brenn95_reverse_rows(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst,
                          uint64_t stride) {
#if defined(__x86_64__) || defined(__i386__)
  if (cpu_has_avx2()) return brenn95_reverse_rows_avx2(src, w, h, dst, stride);
  if (cpu_has_ssse3()) return brenn95_reverse_rows_ssse3(src, w, h, dst, stride);
#endif
  brenn95_reverse_rows_plain(src, w, h, dst, stride);
}

Error brenn95_sprite_compose(Brenn95MapContext& mc, const Brenn95MapSegment& segment,
                             uint32_t style) {
  KZ3_TRY(check_segment(mc, segment, style));
  draw_segment(mc, mc.canvas, segment, style);
  return Error::None;
}

Error brenn95_map_draw_view(Brenn95MapContext& mc, const Brenn95MapState& s, uint32_t mode) {
  for (uint32_t i = 0; i < 3; ++i) {
    const OwnedBytes& wall = mc.assets[i + 1];
    if (!wall.data()) return Error::MissingBrenn95MapWallAsset;
    mc.walls[i] = wall.bytes();
  }
  if (mc.guest.size() <= kBackgroundColour) return Error::MemoryAccessOutOfBounds;
  if (mode >= std::size(kModes)) return Error::InvalidBrennMapFrameMode;
  const FrameMode& fm = kModes[mode];
  FramePlan plan;
  KZ3_TRY(plan_frame(mc, s, fm, plan));

  // Every piece of the frame fits: it is composed straight into slot 15,
  // and a frame that fails never reaches it.
  Brenn95Raster& d = *mc.display;
  KZ3_TRY_READ(staging, brenn95_surface_descriptor(d, kStagingSlot));
  if (staging.width != kCanvasWidth || staging.height != kCanvasHeight ||
      staging.stride != kCanvasWidth || !d.top_down[kStagingSlot])
    return Error::InvalidBrenn95MapStagingSurface;
  // The ceiling and floor segments of every mode cover rows 0-79 and
  // 160-239 whole: only the rows between them need the background.
  std::memset(staging.pixels + kBackgroundFirstRow * kCanvasWidth, mc.guest[kBackgroundColour],
              (kBackgroundEndRow - kBackgroundFirstRow) * kCanvasWidth);
  for (size_t i = 0; i < plan.count; ++i)
    draw_segment(mc, staging.pixels, *plan.steps[i].segment, plan.steps[i].style);

  // Wait the frame's delay, show it on slot 0.
  KZ3_TRY(mc.wait(*mc.runtime, uint32_t{s.delay} * 15));
  KZ3_TRY_READ(screen, brenn95_surface_descriptor(d, 0));
  const Brenn95Rect whole{0, 0, kCanvasWidth, kCanvasHeight};
  KZ3_TRY(brenn95_raster_copy(staging, whole, screen, s.viewport_x, s.viewport_y, std::nullopt));
  if (d.displayed != 0) return Error::None;
  if (!d.palette_applied) return Error::Brenn95PaletteNotApplied;
  return brenn95_present_slot_rect(d, 0, {s.viewport_x, s.viewport_y, kCanvasWidth, kCanvasHeight});
}

}  // namespace kz3
