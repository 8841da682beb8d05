// map/draw_test.cpp: the view grid, sprite tiles in it, tile drawing from the
// 8-bit sheets and from the bitmaps through their palettes, the frame pacing,
// and the palette and bitmap loads.
#include <random>

#include "map/map_fixture.h"

namespace kz3::testing {
namespace {

// Fills tile t of an 8-bit sheet.
void fill_tile(SDL_Surface* s, uint32_t tile, uint8_t v) {
  // Tiles are numbered row by row, so the sheet's width decides where a tile lies: with 20
  // columns, tile 21 is the second tile of the second row.
  const uint32_t columns = uint32_t(s->w) / 16;
  for (uint32_t r = 0; r < 16; ++r)
    std::memset(static_cast<uint8_t*>(s->pixels) + ((tile / columns) * 16 + r) * s->pitch +
                    (tile % columns) * 16,
                v, 16);
}

// Shrinks the view to one cell, so that a draw touches only the 16x16 pixels at the screen's
// top-left.
void one_cell(MapState& s, ViewCell c) {
  s.view_w = 1, s.view_h = 1;
  s.view[0][0] = c;
}

TEST_F(MapTest, IndexedTilesAndTheirLayers) {
  start();
  // The pixels have 8 bits, so only the low byte 0x34 of the mask colour can match them.
  ASSERT_EQ(vm_sysvar_write(memory, SysVar::MaskColor, 0x1234), Error::None);
  SDL_Surface* a = gfx.slots[2].surface;
  SDL_Surface* b = gfx.slots[3].surface;
  fill_tile(a, 5, 10);
  fill_tile(b, 6, 20);
  fill_tile(b, 7, 0x34);  // the mask colour's low byte
  fill_tile(a, 8, 40);
  fill_tile(b, 1, 0x34);
  // Tile 1 is transparent but for this pixel. As the second sprite it must leave the lower tile's
  // 10 at x 0 and put 30 at x 1.
  static_cast<uint8_t*>(b->pixels)[16 + 1] = 30;  // tile 1, pixel (1, 0)

  struct Case {
    const char* what;
    ViewCell cell;
    uint8_t want_0, want_1;  // screen pixels (0, 0) and (1, 0)
  };
  // A cell lists lower, upper, first sprite, second sprite, then whether the upper tile comes from
  // sheet B. The listed order is not the drawing order: the upper layer is drawn last.
  const Case cases[] = {
      {"lower only", {5, -1, -1, -1, 0}, 10, 10},
      {"sprite over lower", {5, -1, 6, -1, 0}, 20, 20},
      {"mask colour is not drawn", {5, -1, 7, -1, 0}, 10, 10},
      {"second sprite only with a first", {5, -1, -1, 6, 0}, 10, 10},
      {"second sprite over the first", {5, -1, 7, 1, 0}, 10, 30},
      {"upper from sheet A", {5, 8, -1, -1, 0}, 40, 40},
      {"upper from sheet B", {5, 6, -1, -1, 1}, 20, 20},
  };
  for (const Case& c : cases) {
    one_cell(*state, c.cell);
    // No tile holds 0xEE, so a pixel the draw skips can't pass for a drawn one.
    std::memset(px(0, 0, 0), 0xEE, 2);
    ASSERT_EQ(call(MapOp::DrawTiles), Error::None) << c.what;
    EXPECT_EQ(*px(0, 0, 0), c.want_0) << c.what;
    EXPECT_EQ(*px(0, 1, 0), c.want_1) << c.what;
  }
}

// The screen as drawing each cell's layers in turn leaves it: the oracle of
// the composed drawing. Answers the error of the first tile past its sheet
// or bitmap, where the drawing stops.
Error draw_layer_by_layer(MapState& s, GfxContext& gfx, std::vector<uint8_t>& screen,
                          uint8_t mask) {
  SDL_Surface* out = gfx.slots[0].surface;
  const int bpp = out->format->BytesPerPixel, pitch = out->pitch;
  for (uint32_t i = 0; i < s.view_h; ++i)
    for (uint32_t j = 0; j < s.view_w; ++j) {
      const ViewCell& c = s.view[i][j];
      // Drawing order, bottom to top. A second sprite without a first counts as empty, whatever
      // its tile number.
      const int16_t tiles[4] = {c.lower, c.sprite1, c.sprite1 == -1 ? int16_t{-1} : c.sprite2,
                                c.upper};
      for (int k = 0; k < 4; ++k) {
        if (tiles[k] == -1) continue;
        // Only -1 means empty. Any other negative number becomes a large index, -2 for instance
        // 65534, and meets the bounds check instead of reading before the sheet.
        const uint32_t t = uint16_t(tiles[k]);
        const bool from_b = k == 1 || k == 2 || (k == 3 && c.upper_from_b);
        for (uint32_t r = 0; r < 16; ++r)
          for (uint32_t x = 0; x < 16; ++x) {
            uint8_t* d = screen.data() + size_t(16 * i + r) * pitch + size_t(16 * j + x) * bpp;
            if (s.mode == 0) {
              const SDL_Surface* sheet = gfx.slots[from_b ? 3 : 2].surface;
              const uint32_t columns = uint32_t(sheet->w) / 16;
              // The tile is the same for all 256 pixels, so this fails on the first of them:
              // nothing of the bad layer is drawn, while the layers and cells before it stay on
              // the screen.
              if ((t / columns) * 16 + 16 > uint32_t(sheet->h)) return Error::SurfaceBounds;
              const uint8_t v = static_cast<const uint8_t*>(
                  sheet->pixels)[((t / columns) * 16 + r) * sheet->pitch + (t % columns) * 16 + x];
              // The lower layer is copied whole, mask colour included; only the layers above it
              // have transparent pixels.
              if (k == 0 || v != mask) *d = v;
            } else {
              const uint8_t* bitmap = from_b ? s.bitmap_b : s.bitmap_a;
              const uint32_t w = from_b ? kMapBitmapBWidth : kMapBitmapAWidth;
              const uint32_t h = from_b ? kMapBitmapBHeight : kMapBitmapAHeight;
              const uint8_t(*palette)[4] = from_b ? s.palette_b : s.palette_a;
              if (16 * (t / (w / 16)) + 16 > h) return Error::BitmapBounds;
              // Bitmap rows are stored bottom up, so the row index counts back from the height.
              // Row 0 of tile 0 in the 640x192 bitmap B starts at 191 x 640 = 122240.
              const uint8_t v = bitmap[(h - 16 * (t / (w / 16)) - 1 - r) * w + 16 * (t % (w / 16)) + x];
              // Here index 0 is the transparent one and the mask colour plays no part. Palette
              // entries have four bytes, of which three go to the screen.
              if (k == 0 || v != 0) std::memcpy(d, palette[v], 3);
            }
          }
      }
    }
  return Error::None;
}

// Random cells (each layer there or not, the upper one from either sheet),
// sheets and bitmaps thick with transparent bytes, and random screens: the
// draw leaves the screen as drawing the layers in turn does, and a tile
// past its sheet stops it at the same place with the same error.
void check_against_layers(GfxContext& gfx, VmMemory& memory, MapState& s, uint32_t tiles_a,
                          uint32_t tiles_b) {
  // A fixed seed for each mode, so a failing round comes up again on the next run.
  std::mt19937 rng(41 + s.mode);
  const uint8_t mask = 0x34;
  ASSERT_EQ(vm_sysvar_write(memory, SysVar::MaskColor, mask), Error::None);
  auto noise = [&](uint8_t* p, size_t n, uint8_t clear) {
    // About a third of the bytes get the given transparent value, so that lower layers often show
    // through.
    for (size_t i = 0; i < n; ++i) p[i] = rng() % 3 == 0 ? clear : uint8_t(rng());
  };
  for (uint32_t slot : {2u, 3u}) {
    SDL_Surface* sheet = gfx.slots[slot].surface;
    noise(static_cast<uint8_t*>(sheet->pixels), size_t(sheet->pitch) * sheet->h, mask);
  }
  noise(s.bitmap_a, kMapBitmapASize, 0);
  noise(s.bitmap_b, kMapBitmapBSize, 0);
  noise(&s.palette_a[0][0], sizeof s.palette_a, 1);
  noise(&s.palette_b[0][0], sizeof s.palette_b, 1);
  SDL_Surface* out = gfx.slots[0].surface;
  const size_t bytes = size_t(out->pitch) * out->h;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(::testing::Message() << "mode " << s.mode << " round " << round);
    s.view_w = 1 + rng() % 4, s.view_h = 1 + rng() % 4;
    for (uint32_t i = 0; i < s.view_h; ++i)
      for (uint32_t j = 0; j < s.view_w; ++j) {
        auto tile = [&](uint32_t count) { return rng() % 4 == 0 ? int16_t{-1} : int16_t(rng() % count); };
        // Braces evaluate left to right, which keeps the random sequence the same everywhere. The
        // upper tile is limited by tiles_b even when it comes from sheet A; this holds because
        // neither caller passes a tiles_b greater than tiles_a.
        s.view[i][j] = {tile(tiles_a), tile(tiles_b), tile(tiles_b),
                        tile(tiles_b), uint8_t(rng() % 2)};
      }
    // Now and then a tile past its sheet in one layer of one cell.
    if (round % 5 == 4) s.view[rng() % s.view_h][rng() % s.view_w].sprite2 = int16_t(tiles_b + 40);
    noise(static_cast<uint8_t*>(out->pixels), bytes, 0);
    // The copy is taken before the draw, so both drawings start from the same random screen.
    std::vector<uint8_t> want(static_cast<uint8_t*>(out->pixels),
                              static_cast<uint8_t*>(out->pixels) + bytes);
    const Error expected = draw_layer_by_layer(s, gfx, want, mask);
    ASSERT_EQ(map_draw_tiles(s), expected);
    // Compared after an error too: what was drawn before the bad tile must match, and so must the
    // bytes that no tile covers.
    ASSERT_EQ(0, std::memcmp(out->pixels, want.data(), bytes));
  }
}

TEST_F(MapTest, ComposedIndexedCellsMatchLayerByLayerDrawing) {
  start();
  check_against_layers(gfx, memory, *state, 16, 16);
}

TEST_F(MapTest, ComposedBitmapCellsMatchLayerByLayerDrawing) {
  start(GameId::Morivanta, 1);
  // Bitmap A holds 80 x 60 = 4,800 tiles and bitmap B 40 x 12 = 480.
  check_against_layers(gfx, memory, *state, 4800, 480);
}

TEST_F(MapTest, TileOfAWideSheet) {
  start(GameId::Morivanta, 0, {320, 32});
  SDL_Surface* a = gfx.slots[2].surface;
  // Tile 21 of a 320-wide sheet (20 a row) starts at 16 x pitch + 16.
  static_cast<uint8_t*>(a->pixels)[16 * a->pitch + 16] = 77;
  // The opposite corner of tile 21: row 31, column 31 of the sheet is pixel (15, 15) of the tile.
  static_cast<uint8_t*>(a->pixels)[31 * a->pitch + 31] = 78;
  one_cell(*state, {21, -1, -1, -1, 0});
  ASSERT_EQ(call(MapOp::DrawTiles), Error::None);
  EXPECT_EQ(*px(0, 0, 0), 77);
  EXPECT_EQ(*px(0, 15, 15), 78);
  one_cell(*state, {40, -1, -1, -1, 0});
  EXPECT_EQ(call(MapOp::DrawTiles), Error::SurfaceBounds) << "row 2 of a 32-pixel sheet";
}

TEST_F(MapTest, BitmapTilesThroughPalettes) {
  start(GameId::Morivanta, 1);
  // Tile 81 of bitmap A (80 a row) has its top row at (960 - 17) x 1,280 + 16,
  // the row under it one stored row lower.
  state->bitmap_a[1207056] = 5;
  state->bitmap_a[1207056 - 1280 + 15] = 6;
  const uint8_t p5[4] = {1, 2, 3, 255}, p6[4] = {4, 5, 6, 255}, p7[4] = {9, 8, 7, 255};
  std::memcpy(state->palette_a[5], p5, 4);
  std::memcpy(state->palette_a[6], p6, 4);
  // Tile 0 of bitmap B: its top row is the last stored row.
  state->bitmap_b[122240 + 1] = 7;
  std::memcpy(state->palette_b[7], p7, 4);
  // Index 0 of bitmap B gets a visible colour on purpose: if it were drawn, pixel (2, 0) would
  // read 4, 5, 6.
  std::memcpy(state->palette_b[0], p6, 4);
  one_cell(*state, {81, -1, 0, -1, 0});
  ASSERT_EQ(call(MapOp::DrawTiles), Error::None);
  EXPECT_EQ(rgb(0, 0, 0), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(rgb(0, 1, 0), (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_EQ(rgb(0, 15, 1), (std::vector<uint8_t>{4, 5, 6}));
  EXPECT_EQ(rgb(0, 2, 0), (std::vector<uint8_t>{0, 0, 0})) << "index 0 of a sprite tile is not drawn";

  // Tile 4,800 would be row 60 of tiles, ending at 976 in a bitmap 960 high.
  one_cell(*state, {4800, -1, -1, -1, 0});
  EXPECT_EQ(call(MapOp::DrawTiles), Error::BitmapBounds);
}

TEST_F(MapTest, ViewGridFromTheMap) {
  start();
  view(1, 2, 3, 2);
  put(kMpxAt, open_mpx(6, 6));
  ASSERT_EQ(call(MapOp::LoadTilemap), Error::None);
  // With the view at (1, 2), map cell (1, 2) lands in view[0][0] and map cell (3, 3) in
  // view[1][2].
  state->cells[2 * 6 + 1].lower = 42;
  state->cells[3 * 6 + 3].upper = 43;
  // A leftover sprite tile, which LoadTiles must clear.
  state->view[0][0].sprite1 = 7;
  ASSERT_EQ(call(MapOp::LoadTiles), Error::None);
  EXPECT_EQ(state->view[0][0].lower, 42);
  EXPECT_EQ(state->view[0][0].sprite1, -1);
  EXPECT_EQ(state->view[1][2].upper, 43);

  // The index of a row far below the map must not wrap into it.
  state->view_y = 42949673;  // x 100 wraps to 4 in 32 bits
  state->map_w = 100;
  EXPECT_EQ(call(MapOp::LoadTiles), Error::MapTileBounds);
  // Back inside the map, so that only the width of 641 cells can be refused.
  state->view_y = 0;
  state->view_w = 641;
  EXPECT_EQ(call(MapOp::LoadTiles), Error::ScreenTileBounds);
}

TEST_F(MapTest, SpriteTilesInTheViewGrid) {
  struct Case {
    const char* what;
    std::vector<SpriteDef> sprites;
    std::vector<std::pair<int, int>> cells;  // view (x, y) to check
    std::vector<std::pair<int16_t, int16_t>> want;  // sprite tiles 1 and 2
  };
  // Graphic 0 facing up, frame 0: tiles 100.. ; graphic 1: 200.. ; 2: 300..
  const Case cases[] = {
      {"the first sprite lower on the map: the other's tile under",
       {{0x01, 0, 1, 1, 1, 2}, {0x01, 1, 1, 2, 1, 1}},
       {{1, 2}},
       {{201, 100}}},
      {"the first sprite higher: the other's tile over",
       {{0x01, 0, 1, 2, 1, 1}, {0x01, 1, 1, 1, 1, 2}},
       {{1, 2}},
       {{101, 200}}},
      {"a third sprite is dropped",
       {{0x01, 0, 1, 1, 1, 1}, {0x01, 1, 1, 1, 1, 1}, {0x01, 2, 1, 1, 1, 1}},
       {{1, 1}},
       {{200, 100}}},
      {"a 2-wide sprite cut at the right edge",
       {{0x01, 0, 2, 2, 3, 0}},
       {{3, 0}, {3, 1}},
       {{100, -1}, {102, -1}}},
      {"invisible sprites are not placed", {{0x40, 0, 1, 1, 1, 1}}, {{1, 1}}, {{-1, -1}}},
  };
  start();
  view(0, 0, 4, 4);
  for (const Case& c : cases) {
    CcdDef ccd;
    ccd.sprites = c.sprites;
    ccd.tiles.assign(4 * 4 * 3 * 16, 0);
    // Graphics lie 4 x 16 = 64 entries apart, so the first tile of graphic 2 is entry 128.
    for (uint16_t g = 0; g < 3; ++g)
      for (uint16_t i = 0; i < 4; ++i) ccd.tiles[g * 4 * 16 + i] = uint16_t(100 * (g + 1) + i);
    load(open_mpx(8, 8), ccd);
    // LoadTiles must come first: it resets the sprite layers, which would otherwise still hold the
    // previous case's tiles.
    ASSERT_EQ(call(MapOp::LoadTiles), Error::None) << c.what;
    ASSERT_EQ(call(MapOp::PlaceSprites), Error::None) << c.what;
    for (size_t i = 0; i < c.cells.size(); ++i) {
      const ViewCell& v = state->view[c.cells[i].second][c.cells[i].first];
      EXPECT_EQ(v.sprite1, c.want[i].first) << c.what << " #" << i;
      EXPECT_EQ(v.sprite2, c.want[i].second) << c.what << " #" << i;
    }
  }
}

TEST_F(MapTest, SpriteAboveTakesTheUpperLayer) {
  start();
  view(0, 0, 4, 4);
  CcdDef ccd;
  // Flags 0x05 instead of 0x01 send the sprite to the upper layer. Its tile still comes from sheet
  // B, so upper_from_b must be set with it.
  ccd.sprites = {{0x05, 0, 1, 1, 2, 2}};
  ccd.tiles = {55};
  load(open_mpx(8, 8), ccd);
  ASSERT_EQ(call(MapOp::LoadTiles), Error::None);
  ASSERT_EQ(call(MapOp::PlaceSprites), Error::None);
  EXPECT_EQ(state->view[2][2].upper, 55);
  EXPECT_EQ(state->view[2][2].upper_from_b, 1);
  EXPECT_EQ(state->view[2][2].sprite1, -1);
}

TEST_F(MapTest, FramePacing) {
  struct Case {
    const char* what;
    bool unpaced;
    std::set<uint32_t> held;
    uint32_t since_last;
    std::vector<std::pair<uint8_t, uint32_t>> want;
    uint32_t want_last;
  };
  // A frame lasts 54 ms, or 27 with the fast button held, and the draw waits for what is left: 54
  // - 10 = 44, 27 - 10 = 17. The new last_draw is the time after the wait; a late draw counts from
  // its own time, 1060.
  const Case cases[] = {
      {"10 ms after the last draw", false, {}, 10, {{14, 44}}, 1054},
      {"fast button held", false, {6}, 10, {{14, 17}}, 1027},
      {"late", false, {}, 60, {}, 1060},
      {"unpaced", true, {}, 10, {}, 1010},
  };
  start();
  // An empty cell, so the case is about the waiting alone.
  one_cell(*state, {-1, -1, -1, -1, 0});
  for (const Case& c : cases) {
    commands.clear();
    state->facts.draw_unpaced = c.unpaced;
    held = c.held;
    state->last_draw = 1000;
    now = 1000 + c.since_last;
    ASSERT_EQ(call(MapOp::DrawTiles2), Error::None) << c.what;
    EXPECT_EQ(commands, c.want) << c.what;
    if (!c.unpaced) EXPECT_EQ(state->last_draw, c.want_last) << c.what;
  }
  EXPECT_EQ(game_descriptor(GameId::Selvarinth2)->map_draw_unpaced, 1);
}

TEST_F(MapTest, Palettes) {
  struct Case {
    const char* what;
    size_t size;
    Error want;
    std::vector<uint16_t> kinds;
    uint32_t converted;
  };
  // A whole palette is 256 entries of two bytes. A short file still converts the entries it has,
  // 50 for 100 bytes; with 101 the odd byte then ends in an error, but those 50 stay converted.
  const Case cases[] = {
      {"whole", 512, Error::None, {}, 256},
      {"larger", 600, Error::None, {74}, 256},
      {"incomplete", 100, Error::None, {73}, 50},
      {"odd", 101, Error::EndOfBuffer, {73}, 50},
      {"empty", 0, Error::None, {73}, 0},
  };
  start(GameId::Morivanta, 1);
  for (const Case& c : cases) {
    std::vector<uint8_t> f(c.size);
    // 0x7C00 sets only the top five-bit channel, 31 x 8 = 248. The bound i + 1 < c.size leaves an
    // odd last byte alone and copes with an empty file.
    for (size_t i = 0; i + 1 < c.size; i += 2) f[i + 1] = 0x7C;  // 0x7C00
    files["PAL.PAL"] = f;
    diags.clear();
    std::memset(state->palette_b, 0, sizeof state->palette_b);
    // The name ends at the first zero byte; the junk behind it must not reach the file lookup.
    EXPECT_EQ(call(MapOp::LoadPalette, {1}, std::string_view("PAL.PAL\0junk", 12)), c.want)
        << c.what;
    EXPECT_EQ(diag_kinds(), c.kinds) << c.what;
    if (!c.kinds.empty()) EXPECT_EQ(diags[0].values[0], c.size) << c.what;
    for (uint32_t i = 0; i < 256; ++i) {
      const std::vector<uint8_t> got(state->palette_b[i], state->palette_b[i] + 4);
      const std::vector<uint8_t> want = i < c.converted ? std::vector<uint8_t>{248, 0, 0, 255}
                                                        : std::vector<uint8_t>{0, 0, 0, 0};
      ASSERT_EQ(got, want) << c.what << " entry " << i;
    }
  }
  EXPECT_EQ(loads, releases) << "no loaded file is kept";

  const uint8_t before = state->palette_a[0][0];
  files["A.PAL"] = std::vector<uint8_t>(512, 0xFF);
  ASSERT_EQ(call(MapOp::LoadPalette, {0}, "A.PAL"), Error::None);
  EXPECT_NE(state->palette_a[0][0], before);

  diags.clear();
  // The hook's answer to the missing-file message becomes the result of the call.
  diag_answer = Error::ExitRequested;
  EXPECT_EQ(call(MapOp::LoadPalette, {0}, "NONE.PAL"), Error::ExitRequested);
  ASSERT_EQ(diag_kinds(), std::vector<uint16_t>{72});
  EXPECT_EQ(diags[0].text, "NONE.PAL");
}

TEST_F(MapTest, Bitmaps) {
  struct Case {
    const char* what;
    uint32_t x, row, target;
    size_t size;
    Error want;
    bool warns;
    uint64_t start, copied;
  };
  // Target 0 starts at row x 1280 + x, target 1 at (96 + row) x 640, target 2 at 30720 + x, and
  // target 3 at 0 whatever x and row say. A start exactly at the end copies nothing and succeeds
  // with a warning; one beyond it is an error.
  const Case cases[] = {
      {"A", 5, 2, 0, 100, Error::None, false, 2 * 1280 + 5, 100},
      {"B by row, at its end", 0, 96, 1, 30000, Error::None, true, 122880, 0},
      {"B by row, one row left", 0, 95, 1, 30000, Error::None, true, 122240, 640},
      {"B from x", 5, 0, 2, 10, Error::None, false, 30725, 10},
      {"B whole", 9, 9, 3, 122880, Error::None, false, 0, 122880},
      {"past the end of B", 100000, 0, 2, 10, Error::BitmapBounds, true, 0, 0},
      // 3,355,444 x 1,280 wraps to 1,024 in 32 bits.
      {"a row far past A", 0, 3355444, 0, 10, Error::BitmapBounds, true, 0, 0},
  };
  start(GameId::Morivanta, 1);
  for (const Case& c : cases) {
    std::vector<uint8_t> f(c.size);
    // The values run from 1 to 250 and are never 0, so counting the nonzero bytes of the cleared
    // bitmap gives the number copied.
    for (size_t i = 0; i < c.size; ++i) f[i] = uint8_t(1 + i % 250);
    files["BMP"] = f;
    diags.clear();
    std::memset(state->bitmap_a, 0, sizeof state->bitmap_a);
    std::memset(state->bitmap_b, 0, sizeof state->bitmap_b);
    EXPECT_EQ(call(MapOp::LoadBitmap, {c.x, c.row, c.target}, "BMP"), c.want) << c.what;
    EXPECT_EQ(diag_kinds(), c.warns ? std::vector<uint16_t>{70} : std::vector<uint16_t>{})
        << c.what;
    const uint8_t* bitmap = c.target == 0 ? state->bitmap_a : state->bitmap_b;
    const uint64_t size = c.target == 0 ? kMapBitmapASize : kMapBitmapBSize;
    uint64_t written = 0;
    for (uint64_t i = 0; i < size; ++i) written += bitmap[i] != 0;
    EXPECT_EQ(written, c.copied) << c.what;
    if (c.copied) {
      EXPECT_EQ(bitmap[c.start], 1) << c.what;
      EXPECT_EQ(bitmap[c.start + c.copied - 1], f[c.copied - 1]) << c.what;
    }
  }
  EXPECT_EQ(loads, releases) << "no loaded file is kept";

  diags.clear();
  diag_answer = Error::ExitRequested;
  EXPECT_EQ(call(MapOp::LoadBitmap, {0, 0, 0}, "NONE"), Error::ExitRequested);
  ASSERT_EQ(diag_kinds(), std::vector<uint16_t>{71});
  EXPECT_EQ(diags[0].text, "NONE");
  // Row 95 has room for 640 of the 700 bytes, so the call warns, and diag_answer still refuses.
  // The byte checked below is 0 from the clearing in the loop's last round.
  files["BMP"] = std::vector<uint8_t>(700, 1);
  EXPECT_EQ(call(MapOp::LoadBitmap, {0, 95, 1}, "BMP"), Error::ExitRequested)
      << "a warning the hook refuses stops the copy";
  EXPECT_EQ(state->bitmap_b[122240], 0);
}

}  // namespace
}  // namespace kz3::testing
