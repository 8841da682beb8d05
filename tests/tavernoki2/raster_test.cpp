// Drawing on the 8-bit surfaces: GP8 images row by row from the bottom, the
// fill, line and outlines with their checks, the XOR outline, and the map
// layer: its cells, overlays and marks, the viewport, the cells windows
// hide and the 3 x 2 sprite blocks of a map cell.
#include <cstring>
#include <utility>
#include <vector>

#include "t2_rig.h"

namespace kz3::t2test {
namespace {

uint8_t px(const Tavernoki2Surface& s, uint64_t x, uint64_t y) { return s.pixels[y * s.pitch + x]; }

TEST(Tavernoki2Gp8, RowsBottomUpWithTheirPadding) {
  Rig rig;
  Tavernoki2Surface& s = rig.m().display.surfaces[1];
  std::memset(s.pixels, 0xEE, s.size);
  Bytes idx(5 * 2);
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<uint8_t>(i + 1);
  Bytes pal(1024, 0);
  pal[4 * 9 + 2] = 0x77;
  const Bytes file = t2_gp8(3, 4, 5, 2, idx, pal);
  const Tavernoki2Gp8Result r = tavernoki2_gp8_decode(rig.m().display.allocator, rig.m().gp8_ring, s, file, 0, false);
  ASSERT_EQ(r.error, Error::None);
  EXPECT_EQ(r.consumed, file.size());
  EXPECT_EQ(px(s, 3, 4), 1);
  EXPECT_EQ(px(s, 7, 4), 5);
  EXPECT_EQ(px(s, 8, 4), 0);  // padding: eight bytes per row
  EXPECT_EQ(px(s, 10, 4), 0);
  EXPECT_EQ(px(s, 11, 4), 0xEE);
  EXPECT_EQ(px(s, 3, 5), 6);
  EXPECT_EQ(s.palette[9][2], 0x77);
  EXPECT_EQ((std::array<uint16_t, 4>{s.last_image[0], s.last_image[1], s.last_image[2],
                                     s.last_image[3]}),
            (std::array<uint16_t, 4>{3, 4, 5, 2}));
  // The caller's top row.
  ASSERT_EQ(tavernoki2_gp8_decode(rig.m().display.allocator, rig.m().gp8_ring, s, file, 300, true).error, Error::None);
  EXPECT_EQ(px(s, 3, 300), 1);
}

// The decoder as the format reads: one byte at a time into the surface and
// the ring. The runtime's decoder copies whole references and literal
// groups; both must leave the same surface, ring and answer.
Tavernoki2Gp8Result gp8_bytewise(uint8_t* ring, Tavernoki2Surface& s, const Bytes& file) {
  const uint64_t x = file[0] | file[1] << 8, y = file[2] | file[3] << 8;
  const uint64_t w = file[4] | file[5] << 8, h = file[6] | file[7] << 8;
  const uint64_t pw = (w + 3) & ~uint64_t{3};
  uint64_t remaining = pw * h, at = 1032;
  if (remaining == 0) return {at, Error::None};
  std::memset(ring, 0, 4078);
  uint32_t r = 4078;
  uint64_t row = (y + h - 1) * s.pitch + x, col = 0;
  auto put = [&](uint8_t c) {
    s.pixels[row + col] = c;
    ring[r] = c;
    r = (r + 1) & 0xFFF;
    if (++col == pw) {
      col = 0;
      if (remaining > 1) row -= s.pitch;
    }
    --remaining;
  };
  const uint64_t n = file.size();
  while (remaining != 0 && at < n) {
    const uint8_t flags = file[at++];
    for (int bit = 0; bit < 8 && remaining != 0 && at < n; ++bit) {
      if (flags & (1u << bit)) {
        put(file[at++]);
        continue;
      }
      if (n - at < 2) {
        at = n;
        break;
      }
      uint32_t pos = file[at] | ((file[at + 1] & 0xF0u) << 4);
      uint32_t len = (file[at + 1] & 0x0Fu) + 3;
      at += 2;
      while (len-- != 0 && remaining != 0) {
        put(ring[pos]);
        pos = (pos + 1) & 0xFFF;
      }
    }
  }
  return {at, remaining != 0 ? Error::TruncatedTavernoki2Gp8 : Error::None};
}

TEST(Tavernoki2Gp8, WholeCopiesMatchTheBytewiseDecoder) {
  uint32_t seed = 7;
  auto rnd = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  struct Shape {
    uint16_t x, y, w, h;
  };
  // Narrow rows (a reference crosses several), odd widths with padding, a
  // whole screen, and streams long enough to wrap the ring.
  const Shape shapes[] = {{0, 0, 1, 40}, {3, 2, 4, 300}, {5, 1, 13, 90}, {0, 0, 640, 30},
                          {17, 9, 250, 60}, {0, 0, 18, 2}};
  uint8_t ring_a[4096], ring_b[4096];
  for (size_t i = 0; i < 4096; ++i) ring_a[i] = ring_b[i] = static_cast<uint8_t>(i * 31);
  for (int round = 0; round < 60; ++round) {
    const Shape sh = shapes[round % 6];
    Bytes file(1032, 0);
    testing::put16(file, 0, sh.x);
    testing::put16(file, 2, sh.y);
    testing::put16(file, 4, sh.w);
    testing::put16(file, 6, sh.h);
    const size_t want = size_t((sh.w + 3) & ~3) * sh.h;
    // Groups of literals and references (near, a row back, into the ring
    // before the stream, runs), about as many output bytes as the image.
    size_t made = 0;
    while (made < want + 40) {
      const uint8_t flags = static_cast<uint8_t>(round % 5 == 0 ? 0xFF : rnd());
      file.push_back(flags);
      for (int bit = 0; bit < 8; ++bit) {
        if (flags & (1u << bit)) {
          file.push_back(static_cast<uint8_t>(rnd() % 7));
          ++made;
          continue;
        }
        const uint32_t len = rnd() % 16;
        const uint32_t back = rnd() % 4 == 0 ? 1 + rnd() % 4096 : 1 + rnd() % 24;
        const uint32_t pos = (4078 + static_cast<uint32_t>(made) - back) & 0xFFF;
        file.push_back(static_cast<uint8_t>(pos));
        file.push_back(static_cast<uint8_t>(((pos >> 4) & 0xF0) | len));
        made += len + 3;
      }
    }
    // Every fourth stream ends early, some in the middle of a reference.
    if (round % 4 == 3) file.resize(1032 + (file.size() - 1032) * 2 / 3 + round % 2);
    std::vector<uint8_t> pa(640 * 400), pb(640 * 400);
    for (size_t i = 0; i < pa.size(); ++i) pa[i] = pb[i] = static_cast<uint8_t>(i * 7);
    Tavernoki2Surface a, b;
    for (auto [s, p] : {std::pair{&a, &pa}, std::pair{&b, &pb}}) {
      s->pixels = p->data();
      s->size = p->size();
      s->width = s->pitch = 640;
      s->height = 400;
    }
    const Tavernoki2Gp8Result ra = tavernoki2_gp8_decode(Allocator{}, ring_a, a, file, 0, false);
    const Tavernoki2Gp8Result rb = gp8_bytewise(ring_b, b, file);
    ASSERT_EQ(ra.error, rb.error) << "round " << round;
    ASSERT_EQ(ra.consumed, rb.consumed) << "round " << round;
    ASSERT_TRUE(pa == pb) << "round " << round;
    ASSERT_EQ(std::memcmp(ring_a, ring_b, 4096), 0) << "round " << round;
  }
}

TEST(Tavernoki2Gp8, Refusals) {
  Rig rig;
  Tavernoki2Surface& s = rig.m().display.surfaces[0];
  struct Case {
    const char* what;
    Bytes file;
    Error want;
  };
  Bytes header_only = t2_gp8(0, 0, 4, 1, Bytes(4, 1));
  header_only.resize(1032);
  Bytes cut = t2_gp8(0, 0, 16, 16, Bytes(256, 3));
  cut.resize(cut.size() - 9);
  const Case cases[] = {
      {"1,031 bytes", Bytes(1031, 0), Error::TruncatedTavernoki2Gp8},
      {"1,032 bytes with an image", header_only, Error::TruncatedTavernoki2Gp8},
      {"input that ends early", cut, Error::TruncatedTavernoki2Gp8},
      {"x plus the padded width past the pitch", t2_gp8(633, 0, 5, 1, Bytes(5, 1)),
       Error::Tavernoki2Gp8OutsideSurface},
      {"rows past the height", t2_gp8(0, 399, 4, 2, Bytes(8, 1)), Error::Tavernoki2Gp8OutsideSurface},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tavernoki2_gp8_decode(rig.m().display.allocator, rig.m().gp8_ring, s, c.file, 0, false).error, c.want) << c.what;
  EXPECT_EQ(tavernoki2_gp8_decode(rig.m().display.allocator, rig.m().gp8_ring, s, t2_gp8(632, 0, 5, 1, Bytes(5, 1)), 0, false).error,
            Error::None);
  // Without its scratch block the decode changes nothing.
  static const AllocatorOps kNoMemory = {
      [](void*, size_t, size_t) -> void* { return nullptr; },
      [](void*, void*, size_t, size_t) {}};
  std::memset(s.pixels, 0x5A, s.size);
  uint8_t ring[4096];
  std::memset(ring, 0x33, sizeof ring);
  EXPECT_EQ(tavernoki2_gp8_decode(Allocator{nullptr, &kNoMemory}, ring, s,
                                  t2_gp8(0, 0, 4, 1, Bytes(4, 1), Bytes(1024, 9)), 0, false)
                .error,
            Error::OutOfMemory);
  EXPECT_EQ(s.pixels[0], 0x5A);
  EXPECT_EQ(s.palette[0][0], 0);
  EXPECT_EQ(ring[0], 0x33);
  Tavernoki2Surface bad = s;
  bad.pitch = 10;
  EXPECT_EQ(tavernoki2_gp8_decode(rig.m().display.allocator, rig.m().gp8_ring, bad, t2_gp8(0, 0, 1, 1, {1}), 0, false).error,
            Error::InvalidTavernoki2Surface);
}

TEST(Tavernoki2Raster, FillLineAndOutlines) {
  Rig rig;
  Tavernoki2Display& d = rig.m().display;
  Tavernoki2Surface& s = d.surfaces[0];
  const Tavernoki2RasterContext c{&s, &d};
  ASSERT_EQ(tavernoki2_fill_rect(c, 9, 10, 10, 5, 5), Error::None);
  EXPECT_EQ(px(s, 5, 5), 9);
  EXPECT_EQ(px(s, 10, 10), 9);
  EXPECT_EQ(px(s, 11, 10), 0);
  EXPECT_EQ(px(s, 4, 5), 0);
  EXPECT_EQ(scripted().presents.size(), 1u);
  EXPECT_EQ(tavernoki2_fill_rect(c, 9, 600, 0, 640, 1), Error::Tavernoki2DrawOutsideSurface);
  // On the larger sheet the fill is drawn, then refused as a screen rectangle.
  const Tavernoki2RasterContext sheet{&d.surfaces[2], &d};
  EXPECT_EQ(tavernoki2_fill_rect(sheet, 4, 0, 500, 1, 501), Error::Tavernoki2InvalidDirtyRectangle);
  EXPECT_EQ(px(d.surfaces[2], 1, 501), 4);
  // A line that is neither level nor upright draws nothing.
  EXPECT_EQ(tavernoki2_draw_line(c, 3, 0, 0, 5, 5), Error::None);
  EXPECT_EQ(px(s, 0, 0), 0);
  ASSERT_EQ(tavernoki2_draw_line(c, 3, 20, 30, 20, 32), Error::None);
  EXPECT_EQ(px(s, 20, 32), 3);
  ASSERT_EQ(tavernoki2_draw_rect_outline(c, 6, 100, 100, 110, 105), Error::None);
  EXPECT_EQ(px(s, 100, 100), 6);
  EXPECT_EQ(px(s, 110, 105), 6);
  EXPECT_EQ(px(s, 105, 102), 0);
  ASSERT_EQ(tavernoki2_draw_border(c), Error::None);
  EXPECT_EQ(px(s, 639, 399), 14);
  EXPECT_EQ(px(s, 7, 200), 14);
  EXPECT_EQ(px(s, 8, 200), 0);
}

TEST(Tavernoki2Raster, XorOutline) {
  Rig rig;
  Tavernoki2Display& d = rig.m().display;
  Tavernoki2Surface& s = d.surfaces[0];
  for (int x = 0; x < 10; ++x) s.pixels[50 * 640 + x] = 1;
  const Bytes before(s.pixels, s.pixels + s.size);
  ASSERT_EQ(tavernoki2_xor_outline(d, 3, 50, 1, 1), Error::None);
  EXPECT_EQ(Bytes(s.pixels, s.pixels + s.size), before);  // a 1 x 1 outline
  // One row high: only its two end pixels change.
  ASSERT_EQ(tavernoki2_xor_outline(d, 2, 50, 5, 1), Error::None);
  EXPECT_EQ(px(s, 2, 50), 14);
  EXPECT_EQ(px(s, 6, 50), 14);
  EXPECT_EQ(px(s, 3, 50), 1);
  ASSERT_EQ(tavernoki2_xor_outline(d, 2, 50, 5, 1), Error::None);
  EXPECT_EQ(Bytes(s.pixels, s.pixels + s.size), before);
  EXPECT_EQ(tavernoki2_xor_outline(d, -1, 0, 3, 3), Error::Tavernoki2DrawOutsideSurface);
  EXPECT_EQ(tavernoki2_xor_outline(d, 630, 0, 20, 3), Error::Tavernoki2DrawOutsideSurface);
}

// A layer over a sheet whose sprite 1 is colour 5 and sprite 2 colour 6 in
// its top-left pixel.
struct LayerRig {
  Rig rig;
  Tavernoki2MapLayer& layer = rig.rt().game.layer;
  Tavernoki2Surface& screen = rig.m().display.surfaces[0];
  Tavernoki2Surface& sheet = rig.m().display.surfaces[2];
  LayerRig() {
    std::memset(sheet.pixels, 0, sheet.size);
    sheet.pixels[0] = 5;                 // sprite 1
    sheet.pixels[16] = 6;                // sprite 2
    sheet.pixels[16 + 1] = 6;
    for (auto& row : layer.entries)
      for (Tavernoki2LayerEntry& e : row) e.base = 1 | kT2EntryDirty;
  }
  Tavernoki2LayerDraw draw(bool full) {
    return tavernoki2_draw_layer(layer, screen, sheet, tavernoki2_overlay_sprites(), full);
  }
};

TEST(Tavernoki2Layer, CellsOverlaysAndMarks) {
  LayerRig l;
  Tavernoki2LayerEntry& e = l.layer.entries[0][0];
  e.over_a = 2 | 0x4000;
  e.over_b = 0;  // only over_a would be drawn with over_b 2; 0 draws nothing
  l.layer.entries[0][1].marks = 0x08;  // highlight, piece 0
  l.layer.covered[0][2] = 1;
  const Tavernoki2LayerDraw d = l.draw(false);
  ASSERT_EQ(d.error, Error::None);
  EXPECT_EQ(d.cells, 39u * 16 - 1);
  EXPECT_EQ(px(l.screen, 8, 8), 6);  // over_a's pixel over the base
  EXPECT_EQ(px(l.screen, 8 + 16, 8), 5);
  EXPECT_EQ(px(l.screen, 8 + 16, 9), 15);  // the highlight's second row
  EXPECT_EQ(px(l.screen, 8 + 32, 8), 0);   // covered: not drawn
  EXPECT_EQ(l.draw(false).cells, 0u);      // the dirty bits are cleared
  EXPECT_EQ(l.draw(true).cells, 39u * 16);
  EXPECT_EQ(l.layer.covered[0][2], 0);
  l.layer.view_x = 40;
  EXPECT_EQ(l.draw(true).error, Error::InvalidTavernoki2Viewport);
  l.layer.view_x = 39;
  EXPECT_EQ(l.draw(true).error, Error::None);
  // A sprite past the sheet stops the draw at its cell.
  l.layer.view_x = 0;
  l.layer.entries[0][3].base = (40 * 32 + 1) | kT2EntryDirty;
  const Tavernoki2LayerDraw bad = l.draw(false);
  EXPECT_EQ(bad.error, Error::InvalidTavernoki2Sprite);
  EXPECT_EQ(bad.cells, 0u);
}

TEST(Tavernoki2Layer, TheHighlightImage) {
  const Tavernoki2OverlaySprites& o = tavernoki2_overlay_sprites();
  // Piece p of the 48 x 48 image: columns 16 (p mod 3), rows 24 (p div 3).
  auto at = [&](int x, int y) {
    const int p = (y / 24) * 3 + x / 16;
    return o.sprites[8 + p][(y % 24) * 16 + x % 16];
  };
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) {
      bool on = false;
      if (y == 0 || y == 46) on = x >= 1 && x <= 45;
      else if (y == 1 || y == 45) on = x <= 46;
      else if (y == 2 || y == 44) on = x <= 2 || (x >= 44 && x <= 46);
      else if (y >= 3 && y <= 43) on = x <= 1 || x == 45 || x == 46;
      EXPECT_EQ(at(x, y), on ? 15 : 0) << x << "," << y;
    }
}

TEST(Tavernoki2Layer, CoveredCellsFollowTheWindows) {
  Rig rig;
  Tavernoki2Game& g = rig.rt().game;
  Tavernoki2Widget w;
  w.x = -8;
  w.y = 8;
  w.w = 32;
  w.h = 24;
  g.screen.head = &w;
  EXPECT_EQ(tavernoki2_refresh_covered(g.ui, g.layer), Error::Tavernoki2WidgetOutsideGrid);
  w.x = -7;
  ASSERT_EQ(tavernoki2_refresh_covered(g.ui, g.layer), Error::None);
  EXPECT_EQ(g.layer.covered[0][0], 1);
  EXPECT_EQ(g.layer.covered[0][1], 1);
  EXPECT_EQ(g.layer.covered[0][2], 0);
  EXPECT_TRUE(g.layer.entries[0][1].base & kT2EntryDirty);
  // The map widget and hidden windows cover nothing.
  g.ui.map_widget = &w;
  ASSERT_EQ(tavernoki2_refresh_covered(g.ui, g.layer), Error::None);
  EXPECT_EQ(g.layer.covered[0][0], 0);
  // A chain longer than the limit.
  Tavernoki2Widget a, b;
  a.next = &b;
  b.next = &a;
  g.screen.head = &a;
  EXPECT_EQ(tavernoki2_refresh_covered(g.ui, g.layer), Error::Tavernoki2WidgetCycle);
  g.screen = Tavernoki2Screen{};
  g.ui.map_widget = nullptr;
}

TEST(Tavernoki2Layer, CellSpriteBlocks) {
  Rig rig;
  Tavernoki2MapLayer& l = rig.rt().game.layer;
  EXPECT_EQ(tavernoki2_set_cell_sprite(l, 25, 15, 100, false), Error::InvalidTavernoki2GridPosition);
  EXPECT_EQ(tavernoki2_set_cell_sprite(l, 26, 0, 100, false), Error::InvalidTavernoki2GridPosition);
  ASSERT_EQ(tavernoki2_set_cell_sprite(l, 24, 15, 100, false), Error::None);
  const uint32_t flat[6] = {2412, 2413, 2414, 2490, 2491, 2492};
  const uint16_t add[6] = {0, 1, 2, 40, 41, 42};
  for (int i = 0; i < 6; ++i) {
    const Tavernoki2LayerEntry& e = l.entries[flat[i] / 78][flat[i] % 78];
    EXPECT_EQ(e.over_b, 100 + 0x4000 + add[i]) << flat[i];
    EXPECT_TRUE(e.base & kT2EntryDirty);
  }
  ASSERT_EQ(tavernoki2_set_cell_sprite(l, 0, 0, 0x3FFF, true), Error::None);
  EXPECT_EQ(l.entries[1][2].over_b, static_cast<uint16_t>(0x3FFF + 0xC000 + 42));
}

TEST(Tavernoki2Layer, UnitsOnTheMapAndTheLayer) {
  Rig rig;
  Tavernoki2Game& g = rig.rt().game;
  Tavernoki2Map& map = g.map;
  EXPECT_EQ(tavernoki2_map_refresh_units(map), Error::Tavernoki2MapNotLoaded);
  map.loaded = 1;
  map.width = 4;
  map.height = 3;
  map.unit_types[7].picture = 321;
  map.unit_types[7].type_flags = 2;  // flying: high priority
  Tavernoki2Unit& u = map.units[70];
  u = {2 | 1 | 4, 70, 7, 0, 1, 2, 10, 0};  // alive, acted, leader
  map.cells[0].cell_flags = 2;             // occupied by a unit that is gone
  map.cells[0].unit = 5;
  map.cells[26 + 3].cell_flags = 1;  // a spawn mark
  ASSERT_EQ(tavernoki2_layer_place_units(map, g.layer), Error::None);
  EXPECT_EQ(map.cells[0].cell_flags, 0);
  EXPECT_EQ(map.cells[2 * 26 + 1].cell_flags, 2);
  EXPECT_EQ(map.cells[2 * 26 + 1].unit, 70);
  const uint32_t e = (2 * 2 + 1) * 78 + 3;
  auto entry = [&](uint32_t f) -> Tavernoki2LayerEntry& { return g.layer.entries[f / 78][f % 78]; };
  EXPECT_EQ(entry(e).over_b, 321 + 0xC000);
  EXPECT_TRUE(entry(e + 79).marks & 0x20);  // acted
  EXPECT_TRUE(entry(e + 78).marks & 0x40);  // the badge of a unit from 64 up
  EXPECT_EQ(entry((2 * 1 + 1) * 78 + 9).over_b, 1157 + 0x4000);
  u.column = 4;
  EXPECT_EQ(tavernoki2_map_refresh_units(map), Error::InvalidTavernoki2Tile);
  u.column = 1;
  map.cells[0] = {2, 0, 0, 0, 0x80, 0, 0, 0};
  EXPECT_EQ(tavernoki2_map_refresh_units(map), Error::InvalidTavernoki2Unit);
}

}  // namespace
}  // namespace kz3::t2test
