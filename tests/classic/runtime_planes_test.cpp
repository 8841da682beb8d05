// The classic graphics planes: the fills, the XOR fill, image drawing, the
// copies in columns and in pixels, the swap and the image rectangle, each
// clipped to the planes whatever the coordinates; and the 256-colour
// picture files: the header test, the colour codes, the copies and bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "bitstream_pack.h"
#include "core/byte_order.h"
#include "core/cpu.h"
#include "planes_plain_copy.h"
#include "runtimes/classic/classic_special.h"

namespace kz3::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Stores the low 16 bits of v with the high byte first and drops anything above them. The picture
// header and its palette words use this order, while the system variables in other tests are read
// with load_le16.
void put_be16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Owns one set of plane buffers for the length of a test. The constructor checks with EXPECT
// because gtest's ASSERT macros return from the function, which a constructor does not allow.
class Planes {
 public:
  Planes() { EXPECT_EQ(classic_planes_init(p, {}), Error::None); }
  ~Planes() { classic_free_buffers(p); }
  // There is no bounds check here or in set. A plane holds 640 lines of 640 bytes (409,600), so y
  // may go up to 639, well below the 400 or 480 lines of the screen.
  uint8_t at(uint32_t plane, int64_t x, int64_t y) const { return p.planes[plane][y * 640 + x]; }
  void set(uint32_t plane, int64_t x, int64_t y, uint8_t v) { p.planes[plane][y * 640 + x] = v; }
  Bytes copy(uint32_t plane) const { return Bytes(p.planes[plane], p.planes[plane] + 409600); }
  // Each byte of a plane its own value, so that moves show.
  void pattern(uint32_t plane) {
    // 7 is odd, so any 256 bytes in a row all differ, and adding the plane number makes the same
    // spot differ between planes. The values come round again every 256 bytes, which means that a
    // move by exactly two lines (1,280 bytes) would not show.
    for (size_t i = 0; i < 409600; ++i) p.planes[plane][i] = static_cast<uint8_t>(i * 7 + plane);
  }
  // Counts over all 640 lines of the plane, so a stray write below the visible screen changes the
  // total too.
  size_t nonzero(uint32_t plane) const {
    size_t n = 0;
    for (size_t i = 0; i < 409600; ++i) n += p.planes[plane][i] != 0;
    return n;
  }
  ClassicPlanes p;
};

TEST(ClassicPlanes, StartValues) {
  Planes g;
  EXPECT_EQ(g.p.width, 640);
  EXPECT_EQ(g.p.height, 400);
  EXPECT_EQ(g.p.plane_width, 640);
  // The 16-colour words hold green, red and blue from the high nibble down, so 0x00F is blue and
  // 0xF00 is green. They match entries 9 and 12 of the 256-colour palette, which repeat its
  // entries 1 and 4.
  EXPECT_EQ(g.p.palette16[9], 0x00F);
  EXPECT_EQ(g.p.palette16[12], 0xF00);
  EXPECT_EQ(g.p.brightness, 15);
  EXPECT_EQ(g.p.key_colour, 8);
  EXPECT_EQ(g.p.changed, 1);
  // Compared as bytes rather than as integers, which pins the order in memory: red, green, blue,
  // alpha.
  const auto* pal = reinterpret_cast<const uint8_t*>(g.p.palette256);
  const uint8_t want[][4] = {{0, 0, 0, 255},   {0, 0, 255, 255}, {255, 0, 0, 255},
                             {255, 0, 255, 255}, {0, 255, 0, 255}, {0, 255, 255, 255},
                             {255, 255, 0, 255}, {255, 255, 255, 255}};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(std::memcmp(pal + 4 * i, want[i % 8], 4), 0) << i;
  for (int i = 16; i < 256; ++i) EXPECT_EQ(g.p.palette256[i], classic_rgba(0, 0, 0)) << i;
  for (uint32_t plane = 0; plane < 4; ++plane) EXPECT_EQ(g.nonzero(plane), 0u);
}

TEST(ClassicPlanes, FillClipsToTheScreen) {
  struct Case {
    const char* what;
    int64_t x0, y0, x1, y1;
    bool tall;
    int64_t want_x0, want_y0, want_x1, want_y1;  // want_x0 > want_x1: nothing
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Both corners belong to the rectangle. With the whole 64-bit range x1 - x0 does not fit an
  // int64_t, so clipping has to come before any size is worked out. The column 8 << 34 has 32 zero
  // low bits: cut to 32 bits it would become column 0 and wrongly draw.
  const Case cases[] = {
      {"negative start", -5, 0, 3, 0, false, 0, 0, 3, 0},
      {"right edge", 630, 1, 700, 1, false, 630, 1, 639, 1},
      {"bottom", 0, 390, 0, 500, false, 0, 390, 0, 399},
      {"480 lines", 0, 470, 0, 500, true, 0, 470, 0, 479},
      {"inverted", 10, 10, 5, 20, false, 1, 0, 0, 0},
      {"past the right", 640, 0, 700, 5, false, 1, 0, 0, 0},
      {"past the bottom", 0, 400, 5, 600, false, 1, 0, 0, 0},
      {"whole 64-bit range", kMin, kMin, kMax, kMax, false, 0, 0, 639, 399},
      {"35-bit column", int64_t{8} << 34, 0, kMax, 3, false, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Planes g;
    g.p.line_480 = c.tall ? 1 : 0;
    g.p.changed = 0;
    classic_plane_fill_rect(g.p, 0, c.x0, c.y0, c.x1, c.y1, 5);
    size_t want = 0;
    if (c.want_x0 <= c.want_x1)
      want = static_cast<size_t>((c.want_x1 - c.want_x0 + 1) * (c.want_y1 - c.want_y0 + 1));
    EXPECT_EQ(g.nonzero(0), want) << c.what;
    // A rectangle that clips to nothing must leave the flag clear. It is set to 1 from the start,
    // hence the reset before the call.
    EXPECT_EQ(g.p.changed, want ? 1 : 0) << c.what;
    if (want) {
      EXPECT_EQ(g.at(0, c.want_x0, c.want_y0), 5) << c.what;
      EXPECT_EQ(g.at(0, c.want_x1, c.want_y1), 5) << c.what;
    }
  }
}

TEST(ClassicPlanes, FillMasksOnlyInSixteenColours) {
  Planes g;
  classic_plane_fill_rect(g.p, 1, 0, 0, 0, 0, 0x1C);
  EXPECT_EQ(g.at(1, 0, 0), 0x0C);
  EXPECT_EQ(g.p.changed, 1);  // as it started: plane 1 leaves it alone
  // With full_colour set all eight bits are stored, so the same 0x1C that was cut to 0x0C above
  // now arrives whole.
  g.p.full_colour = 1;
  classic_plane_fill_rect(g.p, 1, 0, 0, 0, 0, 0x1C);
  EXPECT_EQ(g.at(1, 0, 0), 0x1C);
  classic_plane_fill_rect(g.p, 4, 0, 0, 639, 399, 1);  // no plane 4
  EXPECT_EQ(g.nonzero(0), 0u);
}

TEST(ClassicPlanes, XorTwiceRestoresAndMarksOnlyPlaneZero) {
  // Plane 0 and one other plane, because only a change to plane 0 sets the flag. It stays set even
  // after the second XOR has brought back the old picture.
  for (uint32_t plane : {0u, 2u}) {
    Planes g;
    g.pattern(plane);
    const Bytes before = g.copy(plane);
    g.p.changed = 0;
    classic_plane_xor_rect(g.p, plane, 8, 8, 200, 100, 7);
    EXPECT_NE(g.copy(plane), before);
    EXPECT_EQ(g.at(plane, 8, 8), before[8 * 640 + 8] ^ 7);
    // Column 201 is the first one right of the inclusive edge x1 = 200.
    EXPECT_EQ(g.at(plane, 201, 100), before[100 * 640 + 201]);
    classic_plane_xor_rect(g.p, plane, 8, 8, 200, 100, 7);
    EXPECT_EQ(g.copy(plane), before);
    EXPECT_EQ(g.p.changed, plane == 0 ? 1 : 0);
  }
  // Negative and far coordinates clip as the fill does.
  Planes g;
  classic_plane_xor_rect(g.p, 0, -100, -100, 1000, 1000, 1);
  // XOR with 1 turns every zero byte it reaches into 1, so the count is the clipped area: 400
  // lines, as line_480 is not set here.
  EXPECT_EQ(g.nonzero(0), 640u * 400u);
}

TEST(ClassicPlanes, ImageDrawingStopsAtTheEdges) {
  struct Case {
    uint16_t x, y, w, h;
    size_t want;  // pixels drawn
  };
  const Case cases[] = {{620, 0, 48, 3, 20 * 3}, {0, 600, 4, 60, 4 * 40}, {0, 0, 0, 5, 0}};
  for (const Case& c : cases) {
    Planes g;
    ClassicImage img;
    img.x = c.x;
    img.y = c.y;
    img.width = c.w;
    img.height = c.h;
    img.pixels = OwnedBytes::make({}, size_t{c.w} * c.h).value;
    std::memset(img.pixels.data(), 0x3B, img.pixels.size());  // masked to 0x0B
    g.p.changed = 0;
    classic_plane_copy_region(g.p, 0, img);
    EXPECT_EQ(g.nonzero(0), c.want) << c.x << "," << c.y;
    if (c.want) EXPECT_EQ(g.at(0, c.x, c.y), 0x0B);
    // The flag follows the size of the image: one without width or height leaves it alone.
    // classic_put_image differs and sets it even for an empty picture.
    EXPECT_EQ(g.p.changed, c.w && c.h ? 1 : 0);
  }
}

TEST(ClassicPlanes, ColumnCopyShiftsRightWithoutSmearing) {
  Planes g;
  for (int64_t y = 10; y < 20; ++y)
    for (int64_t x = 0; x < 32; ++x) g.set(0, x, y, static_cast<uint8_t>(x + 1));
  const Bytes before = g.copy(0);
  // Coordinates in x are columns of 8 pixels: columns 0 to 3 are pixels 0 to 31, and they land on
  // pixels 8 to 39. A plain forward copy would read pixel 8 after writing it and repeat the first
  // 8 pixels along the line.
  classic_plane_blit(g.p, 0, 10, 3, 19, 0, 1, 10, 0, false);
  for (int64_t y = 10; y < 20; ++y) {
    for (int64_t x = 0; x < 8; ++x) EXPECT_EQ(g.at(0, x, y), x + 1);  // left as it was
    for (int64_t x = 8; x < 40; ++x) EXPECT_EQ(g.at(0, x, y), before[y * 640 + x - 8]) << x;
  }
  // Keyed, same line, to the right: copied right to left, so the source is
  // read before any of it is written over.
  Planes k;
  uint8_t row[24];
  // Pixel 3 holds the start key colour 8 and the others hold 20 to 43, so the key appears just
  // once.
  for (int64_t x = 0; x < 24; ++x) row[x] = x == 3 ? 8 : static_cast<uint8_t>(x + 20);
  for (int64_t x = 0; x < 24; ++x) k.set(0, x, 0, row[x]);
  classic_plane_blit(k.p, 0, 0, 1, 0, 0, 1, 0, 0, true);
  // Pixel 11 lies under the key and keeps its own 31. Pixel 16 must get the old value of pixel 8,
  // 28, and not the 20 that the same copy writes there.
  for (int64_t j = 0; j < 16; ++j) EXPECT_EQ(k.at(0, j + 8, 0), j == 3 ? row[11] : row[j]) << j;
}

TEST(ClassicPlanes, KeyedCopiesSkipTheKeyColour) {
  // The same check for both copies. Column 0 in the first call covers the same pixels, 0 to 7,
  // that the second call names one by one.
  for (bool columns : {true, false}) {
    Planes g;
    g.set(1, 0, 0, 8);
    g.set(1, 1, 0, 3);
    g.set(0, 0, 5, 9);
    g.set(0, 1, 5, 9);
    if (columns)
      classic_plane_blit(g.p, 0, 0, 0, 0, 1, 0, 5, 0, true);
    else
      classic_plane_copy_keyed(g.p, 0, 0, 7, 0, 1, 0, 5, 0, true);
    EXPECT_EQ(g.at(0, 0, 5), 9);  // the key: not written
    EXPECT_EQ(g.at(0, 1, 5), 3);
    EXPECT_EQ(g.at(0, 2, 5), 0);
  }
}

TEST(ClassicPlanes, CopiesAgreeWithAPlainByteCopy) {
  // The seed is fixed and the generator's sequence is set by the C++ standard, so the case number
  // in a failure message leads back to the same case. An added or removed rng() call changes every
  // case after it.
  std::mt19937 rng(2024);
  Planes ours, plain;
  // Every plane a third the key colour, the rest any of the 16 colours.
  std::vector<Bytes> start(4, Bytes(409600));
  for (Bytes& plane : start)
    for (uint8_t& b : plane) b = rng() % 3 == 0 ? 8 : static_cast<uint8_t>(rng() % 16);
  auto fill = [&](Planes& g) {
    for (uint32_t plane = 0; plane < 4; ++plane)
      std::memcpy(g.p.planes[plane], start[plane].data(), 409600);
  };
  // Mostly on the planes, now and then past an edge.
  auto coordinate = [&](int64_t span) {
    // For a span of 640 this gives -160 to 799, for 80 columns -20 to 99, and for 500 lines -125
    // to 624.
    return static_cast<int64_t>(rng() % (span + span / 2)) - span / 4;
  };
  for (int n = 0; n < 400; ++n) {
    // Both sets start afresh in every case, so a result never depends on the copies before it.
    fill(ours);
    fill(plain);
    // The periods 2 and 3 give all four mixes of columns and keyed within six cases. The cases
    // forced onto one plane have n % 3 == 1 and are therefore keyed; an unkeyed copy within one
    // plane comes up only when the random destination equals the source.
    const bool columns = n % 2 == 0, keyed = n % 3 != 0;
    const uint32_t source = rng() % 4;
    // A third onto the source plane, half of those onto its own lines a
    // little further right or left, so that each line overlaps itself.
    const bool same_plane = n % 3 == 1, same_line = same_plane && n % 4 < 2;
    const uint32_t destination = same_plane ? source : rng() % 4;
    const int64_t unit = columns ? 8 : 1;
    const int64_t x0 = coordinate(640 / unit), y0 = coordinate(500);
    // The width offset starts at -2, so some rectangles are inverted and must copy nothing. The
    // height below does the same.
    const int64_t x1 = x0 + static_cast<int64_t>(rng() % (700 / unit)) - 2;
    const int64_t y1 = y0 + static_cast<int64_t>(rng() % 100) - 2;
    // From -80 to 80 pixels, or from -10 to 10 columns, which is the same distance. Zero, a copy
    // onto itself, is included.
    const int64_t shift = static_cast<int64_t>(rng() % (160 / unit + 1)) - 80 / unit;
    const int64_t dx = same_line ? x0 + shift : coordinate(640 / unit);
    const int64_t dy = same_line ? y0 : coordinate(500);
    ours.p.line_480 = plain.p.line_480 = n % 5 == 0;
    if (columns) {
      classic_plane_blit(ours.p, x0, y0, x1, y1, source, dx, dy, destination, keyed);
      classic_plain_blit(plain.p, x0, y0, x1, y1, source, dx, dy, destination, keyed);
    } else {
      classic_plane_copy_keyed(ours.p, x0, y0, x1, y1, source, dx, dy, destination, keyed);
      classic_plain_copy_keyed(plain.p, x0, y0, x1, y1, source, dx, dy, destination, keyed);
    }
    ASSERT_EQ(ours.copy(destination), plain.copy(destination))
        << "case " << n << ": " << (columns ? "columns " : "pixels ") << x0 << "," << y0 << " - "
        << x1 << "," << y1 << " of plane " << source << " to " << dx << "," << dy << " of plane "
        << destination << (keyed ? ", keyed" : "");
  }
}

TEST(ClassicPlanes, CopiesOutsideThePlanesDoNothing) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* what;
    int64_t x0, y0, x1, y1, dx, dy;
    uint32_t source, destination;
    size_t want;  // bytes written to plane 0
  };
  // With destination column -1 the first of two columns falls off the left edge and the second
  // lands on column 0: 8 bytes. The huge rectangle fills all 640 lines, since the column copy
  // stops at the plane and not at the screen. Starting at kMin puts the source's column 0 far
  // beyond the right edge of the destination. kMin / 8 is the lowest column whose pixel position
  // still fits 64 bits.
  const Case cases[] = {
      {"destination plane 4", 0, 0, 1, 1, 0, 0, 1, 4, 0},
      {"source plane 5", 0, 0, 1, 1, 0, 0, 5, 0, 0},
      {"inverted", 2, 0, 1, 1, 0, 0, 1, 0, 0},
      {"35-bit destination column", 0, 0, 0, 0, int64_t{1} << 35, 0, 1, 0, 0},
      {"negative destination", 0, 0, 1, 0, -1, 0, 1, 0, 8},
      {"huge rectangle", 0, 0, kMax, kMax, 0, 0, 1, 0, 640 * 640},
      {"huge rectangle from far left", kMin, kMin, kMax, kMax, 0, 0, 1, 0, 0},
      {"far negative source", kMin / 8, 0, kMin / 8 + 1, 0, 0, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    Planes g;
    std::memset(g.p.planes[1], 1, 409600);
    classic_plane_blit(g.p, c.x0, c.y0, c.x1, c.y1, c.source, c.dx, c.dy, c.destination, false);
    EXPECT_EQ(g.nonzero(0), c.want) << c.what;
  }
  Planes g;
  std::memset(g.p.planes[1], 1, 409600);
  classic_plane_copy_keyed(g.p, 0, 0, kMax, kMax, 1, 0, 0, 0, false);
  EXPECT_EQ(g.nonzero(0), 640u * 400u);  // lines stop at the screen
  classic_plane_copy_keyed(g.p, 0, 0, 10, 10, 1, 0, 0, 7, false);
  classic_plane_swap_rect(g.p, 0, 0, kMax, kMax, 1, 0, 0, 0);
  EXPECT_EQ(g.nonzero(0), 640u * 640u);
  EXPECT_EQ(g.nonzero(1), 640u * 400u);
}

TEST(ClassicPlanes, SwapExchangesAndWithItselfKeeps) {
  Planes g;
  g.pattern(0);
  g.pattern(2);
  const Bytes a = g.copy(0), b = g.copy(2);
  // Source and destination are the same rectangle of plane 0, so exchanging it must leave every
  // byte as it was.
  classic_plane_swap_rect(g.p, 1, 1, 2, 3, 0, 1, 1, 0);
  EXPECT_EQ(g.copy(0), a);
  g.p.changed = 0;
  classic_plane_swap_rect(g.p, 0, 0, 0, 0, 0, 2, 4, 2);
  EXPECT_EQ(g.p.changed, 1);
  for (int64_t x = 0; x < 8; ++x) {
    EXPECT_EQ(g.at(0, x, 0), b[4 * 640 + 16 + x]);
    EXPECT_EQ(g.at(2, 16 + x, 4), a[x]);
  }
}

TEST(ClassicPlanes, ImageRectangleInTheSystemVariables) {
  ClassicMemory mem;
  ClassicStatementContext c;
  c.memory = &mem;
  // Widths turn into columns by rounding down, but never below 1: 15 pixels give 1 column and not
  // 2, and 4 pixels give 1 and not 0.
  for (auto [width, columns] : {std::pair{4, 1}, std::pair{640, 80}, std::pair{15, 1}}) {
    classic_record_image_rect(c, 2, 30, classic_picture_columns(static_cast<uint16_t>(width)), 50);
    EXPECT_EQ(load_le16(mem.bytes + 0xE316), columns) << width;
    EXPECT_EQ(c.image_rect[2], columns);
  }
  EXPECT_EQ(load_le16(mem.bytes + 0xE312), 2);
  EXPECT_EQ(load_le16(mem.bytes + 0xE318), 50);
  EXPECT_EQ(load_le16(mem.bytes + 0xE2FE), 0);  // variable 89 clear
  // A nonzero word here makes the call write the rectangle a second time from 0xE2FE on, x first
  // and the height six bytes later. Until then that place stays zero.
  store_le16(mem.bytes + 0xE308, 1);
  classic_record_image_rect(c, 3, 4, 5, 6);
  EXPECT_EQ(load_le16(mem.bytes + 0xE2FE), 3);
  EXPECT_EQ(load_le16(mem.bytes + 0xE304), 6);
}

TEST(ClassicPlanes, PutImageTakesThePaletteAndClips) {
  Planes g;
  uint8_t palette[1024] = {};
  palette[0] = 0xAB, palette[1] = 0xCD, palette[2] = 0xEF;  // entry 0
  // 0x91 has bits above the low four, so finding it whole in the plane also shows that taking the
  // palette switched off the 16-colour mask.
  Bytes pixels(700 * 3, 0x91);
  g.p.brightness = 3;
  classic_put_image(g.p, 1, 630, 398, 700, 3, pixels, palette, true);
  EXPECT_EQ(g.p.full_colour, 1);
  EXPECT_EQ(g.p.brightness, 15);
  // The top nibbles of red 0xAB, green 0xCD and blue 0xEF, put in the order green, red, blue: C,
  // A, E.
  EXPECT_EQ(g.p.palette16[0], 0xCAE);
  EXPECT_EQ(g.nonzero(1), 10u * 2u);  // to column 639 and line 399
  EXPECT_EQ(g.at(1, 639, 399), 0x91);
  // Fewer pixels than the size: the rest of the rows stays.
  Planes h;
  // Six bytes for a 4 by 4 picture fill the first row and two pixels of the second. With the last
  // argument false the palette passed in is ignored, and entry 0 stays black.
  classic_put_image(h.p, 0, 0, 0, 4, 4, Bytes(6, 1), palette, false);
  EXPECT_EQ(h.nonzero(0), 6u);
  EXPECT_EQ(h.p.palette16[0], 0);
  h.p.changed = 0;
  classic_put_image(h.p, 0, 0, 0, 0, 0, {}, palette, false);
  EXPECT_EQ(h.p.changed, 1);
}

TEST(ClassicPlanes, PalettePushFollowsTheModeByte) {
  ClassicMemory mem;
  uint16_t words[16];
  // The words run from 0x0111 to 0x0120 and none has a zero byte, so the loop below can tell a
  // written byte from an untouched one simply by its being nonzero.
  for (int i = 0; i < 16; ++i) words[i] = static_cast<uint16_t>(0x111 + i);
  mem.bytes[kClassicModeByte] = 1;
  classic_palette_push(mem, words);
  for (uint32_t at = 0xE200; at < 0xE300; ++at) {
    const bool inside = at >= 0xE2A4 && at <= 0xE2C3;
    EXPECT_EQ(mem.bytes[at] != 0, inside) << std::hex << at;
  }
  // The last of the 16 words lies at 0xE2A4 + 30 and holds 0x111 + 15 = 0x120, low byte first.
  EXPECT_EQ(load_le16(mem.bytes + 0xE2C2), 0x120);
}

// --- 256-colour pictures -----------------------------------------------------------------------

struct Picture {
  // w1 and h1 are stored as the size less one, so the defaults make a picture of 4 by 2 pixels.
  uint16_t x = 0, y = 0, w1 = 3, h1 = 1;
  Bytes palette = Bytes(512, 0);
  Bytes bits;

  Picture() { palette[0] = 0x12; }  // entry 0 not zero: the header passes
  Bytes bytes() const {
    Bytes b(8);
    put_be16(b.data(), x);
    put_be16(b.data() + 2, y);
    put_be16(b.data() + 4, w1);
    put_be16(b.data() + 6, h1);
    b.insert(b.end(), palette.begin(), palette.end());
    b.insert(b.end(), bits.begin(), bits.end());
    // 524 bytes are the shortest input accepted: 8 of header, 512 of palette and 4 of picture
    // data. A Picture without bits is thus decoded from zero bits.
    if (b.size() < 524) b.resize(524, 0);
    return b;
  }
};

// Fields of bits, first bit highest.
Bytes bit_fields(std::initializer_list<std::pair<uint32_t, int>> fields) {
  Bytes out;
  tools::MsbBitWriter w(out);
  for (auto [v, n] : fields) w.put(v, n);
  // Fills up the last byte, which has to happen before out is returned. The fields 00, 01, 11 and
  // eight zero bits, for example, start with the byte 0x1C.
  w.pad();
  return out;
}

TEST(ClassicImage256, HeaderTest) {
  struct Case {
    const char* what;
    void (*change)(Picture&);
    bool want;
  };
  // Palette entries take two bytes, so byte 480 begins entry 240 and byte 510 begins entry 255,
  // the two ends of the marker. A height field of 511 is the largest that passes.
  const Case cases[] = {
      {"plain", [](Picture&) {}, true},
      {"height - 1 = 600", [](Picture& p) { p.h1 = 600; }, false},
      {"height - 1 = 511", [](Picture& p) { p.h1 = 511; }, true},
      {"x 640", [](Picture& p) { p.x = 640; }, false},
      {"width - 1 = 640", [](Picture& p) { p.w1 = 640; }, false},
      {"entries 0-239 zero", [](Picture& p) { p.palette[0] = 0, p.palette[511] = 9; }, false},
      {"marker",
       [](Picture& p) {
         p.palette[480] = 0xF0, p.palette[481] = 0xF1, p.palette[510] = 0xFE, p.palette[511] = 0xFF;
         p.palette[490] = 0x77;  // between the two: not looked at
       },
       true},
      {"half a marker", [](Picture& p) { p.palette[480] = 0xF0, p.palette[481] = 0xF1; }, false},
  };
  for (const Case& c : cases) {
    Picture p;
    c.change(p);
    EXPECT_EQ(classic_image_header_valid(p.bytes()), c.want) << c.what;
  }
  EXPECT_FALSE(classic_image_header_valid(Bytes(523, 1)));
}

// Reads of every width from 1 to 32 bits, across the whole-word refills
// and the byte-by-byte ones near the end, give the stream's bits in order
// and zeros past its end.
TEST(ClassicImage256, BitReaderReadsEveryBitInOrder) {
  // Sizes on both sides of an 8-byte word, the empty stream, and 37 bytes, which are four such
  // words and five bytes more.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{37}}) {
    Bytes bytes(size);
    uint32_t seed = 0x9E3779B9u;
    for (uint8_t& b : bytes) {
      // Unsigned arithmetic wraps by definition, so the bytes are the same everywhere. The top
      // byte is taken because the low bits of such a generator repeat after short periods.
      seed = seed * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(seed >> 24);
    }
    // Builds the expected value one bit at a time. Its at is a copy, so the loop does not move the
    // position kept by the test.
    const auto want = [&](uint64_t at, unsigned n) {
      uint32_t v = 0;
      for (unsigned i = 0; i < n; ++i, ++at)
        v = v << 1 | (at / 8 < size ? (bytes[at / 8] >> (7 - at % 8)) & 1u : 0u);
      return v;
    };
    ClassicBitReader r{bytes};
    uint64_t at = 0;
    // Goes at least 96 bits beyond the data, more than a whole 64-bit word of zeros.
    for (unsigned step = 0; at < 8 * size + 96; ++step) {
      // The width grows by one each step, starting at zero, which must return 0 and use up
      // nothing. The single bit read after it keeps shifting where the next field begins.
      const unsigned n = step % 33;
      ASSERT_EQ(r.bits(n), want(at, n)) << size << " bytes, bit " << at << ", " << n << " wide";
      at += n;
      ASSERT_EQ(r.bit(), want(at, 1)) << size << " bytes, bit " << at;
      ++at;
    }
  }
}

TEST(ClassicImage256, ColourCodesMoveToTheFront) {
  std::array<uint8_t, 256> table;
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  // After the code 01 the table runs 1, 0, 2, 3, 4, 5. The code 11 carries an index and not a
  // colour, so its 0 gives colour 1. The code 10 adds 2 to its two bits: index 5, which still
  // holds 5.
  const Bytes bits = bit_fields({{0b00, 2}, {0b01, 2}, {0b11, 2}, {0, 8}, {0b10, 2}, {3, 2}});
  ClassicBitReader r{bits};
  EXPECT_EQ(classic_read_colour(r, table), 0);
  EXPECT_EQ(classic_read_colour(r, table), 1);
  EXPECT_EQ((std::array<uint8_t, 4>{table[0], table[1], table[2], table[3]}),
            (std::array<uint8_t, 4>{1, 0, 2, 3}));
  EXPECT_EQ(classic_read_colour(r, table), 1);  // 1 1 and n = 0: entry 0 stays
  EXPECT_EQ(table[0], 1);
  EXPECT_EQ(classic_read_colour(r, table), 5);  // 2 + 3
  EXPECT_EQ(table[0], 5);
  EXPECT_EQ(classic_read_colour(r, table), 5);  // past the end: entry 0
}

TEST(ClassicImage256, DecodesPairsCopiesAndBands) {
  Picture p;
  p.w1 = 4;  // 5 columns
  p.h1 = 2;  // 3 lines: the second band has line 2 alone
  // Each band covers two lines and is filled from left to right. A 0 bit brings a pair, the upper
  // and lower pixel of one column, and a 1 bit a copy. L 3 copies four columns, so one pair and
  // one copy fill the five columns of a band.
  p.bits = bit_fields({
      {0, 1}, {0b00, 2}, {0b01, 2},             // pair (0, 1); the table: 1, 0, 2, 3
      {1, 1}, {0b101, 3}, {0b1000, 4},          // copy dy 0, dx -1, L 3
      {0, 1}, {0b1000, 4}, {0b00, 2},           // band 1: pair (2, 2), line 3 absent
      {1, 1}, {0, 1}, {4, 3}, {0b1000, 4}});    // copy dy -2, dx 0, L 3: line 0
  const ClassicImage256 img = classic_decode_image({}, p.bytes());
  ASSERT_EQ(img.error, Error::None);
  ASSERT_EQ(img.width, 5);
  ASSERT_EQ(img.height, 3);
  ASSERT_EQ(img.pixels.size(), 15u);
  const uint8_t* px = img.pixels.data();
  for (int u = 0; u < 5; ++u) {
    EXPECT_EQ(px[u], 0) << u;
    EXPECT_EQ(px[5 + u], 1) << u;
  }
  EXPECT_EQ(px[10], 2);
  for (int u = 1; u < 5; ++u) EXPECT_EQ(px[10 + u], 0) << u;
}

TEST(ClassicImage256, FourRepeatsOfThePreviousPair) {
  Picture p;
  p.w1 = 5;  // 6 columns
  p.h1 = 1;
  // The 8-bit fields are table indexes. Moving 7 to the front shifts only the entries before it,
  // so index 9 still gives colour 9. In the other order, index 7 would have given colour 6. With
  // dx -1 each copied column reads the one just written, so the copy must go column by column.
  p.bits = bit_fields({{0, 1}, {0b11, 2}, {7, 8}, {0b11, 2}, {9, 8},  // pair (7, 9)
                       {1, 1}, {0b101, 3}, {0b1000, 4},               // dy 0, dx -1, L 3
                       {1, 1}, {0b101, 3}, {0, 1}, {0, 1}});          // L 1: stops at the end
  const ClassicImage256 img = classic_decode_image({}, p.bytes());
  ASSERT_EQ(img.error, Error::None);
  for (int u = 0; u < 6; ++u) {
    EXPECT_EQ(img.pixels.data()[u], 7) << u;
    EXPECT_EQ(img.pixels.data()[6 + u], 9) << u;
  }
}

TEST(ClassicImage256, PaletteAndFixedUpperColours) {
  Picture p;
  // Entry 1 sits at byte 2 of the stored palette but at byte 4 of the decoded one, which has four
  // bytes per entry.
  put_be16(p.palette.data() + 2, (31u << 11) | (16u << 6) | (1u << 1));  // g 31, r 16, b 1
  p.palette[480] = 0xF0, p.palette[481] = 0xF1, p.palette[510] = 0xFE, p.palette[511] = 0xFF;
  const ClassicImage256 img = classic_decode_image({}, p.bytes());
  ASSERT_EQ(img.error, Error::None);
  const uint8_t* e1 = img.palette + 4;
  // Five bits widen to eight by repeating their top bits below: 16 gives 128 + 4 = 132, 31 gives
  // 255 and 1 gives 8.
  EXPECT_EQ(e1[0], (16 << 3) | (16 >> 2));
  EXPECT_EQ(e1[1], 255);
  EXPECT_EQ(e1[2], 8);
  EXPECT_EQ(e1[3], 255);
  // The stored word of entry 244 is zero. With the marker present the decoder puts a fixed colour
  // there instead.
  const uint8_t* e244 = img.palette + 4 * 244;
  EXPECT_EQ(e244[0], 115);
  EXPECT_EQ(e244[1], 206);
  EXPECT_EQ(e244[2], 115);
  EXPECT_EQ(img.palette[4 * 255 + 3], 255);
}

TEST(ClassicImage256, Errors) {
  // The length is judged first: these bytes are all zero, yet the error is about the length and
  // not about the contents.
  EXPECT_EQ(classic_decode_image({}, Bytes(523, 0)).error, Error::TruncatedInput);
  Picture wide;
  wide.w1 = 640;
  EXPECT_EQ(classic_decode_image({}, wide.bytes()).error, Error::InvalidDimensions);
  Picture tall;
  // One more than the 511 that the header test accepts, which makes 513 lines.
  tall.h1 = 512;
  EXPECT_EQ(classic_decode_image({}, tall.bytes()).error, Error::InvalidDimensions);
  // A run of 511 one-bits in a position code.
  Picture run;
  // 560 one-bits: the first one chooses a copy, and the other 559 are more than enough for the run
  // in its position code.
  Bytes ones(70, 0xFF);
  run.bits = ones;
  const ClassicImage256 img = classic_decode_image({}, run.bytes());
  EXPECT_EQ(img.error, Error::InvalidOffset);
  // A failed decode hands back no pixels at all, not a partly filled picture.
  EXPECT_EQ(img.pixels.data(), nullptr);
}

}  // namespace
}  // namespace kz3::testing
