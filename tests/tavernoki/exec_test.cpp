// The tile blit and the two executors over 8-bit surface slots 0 (640 x 400)
// and 1 (640 x 768), the glyph hook recorded, the sound loader counted.
#include <SDL_surface.h>

#include <vector>

#include "games/tavernoki/tavernoki.h"
#include "gfx/gfx_fixture.h"

namespace kz3::testing {
namespace {

// These tests draw through the tile blit and the two executors, with slot 1 as the tile sheet and
// slot 0 as the screen. SetUp points the host context at the fixture, so hooks without captures
// can cast it back and record glyphs, loads and pumps in its members. A test paints the sheet or
// fills a command record, makes the call and then reads single pixels, palette entries or counters
// back.
class ExecTest : public GfxTest {
 protected:
  void SetUp() override {
    GfxTest::SetUp();
    ASSERT_EQ(init(make_config(8, {{640, 400}, {640, 768}})), Error::None);
    v.gfx = &gfx;
    v.host.ctx = this;
    v.host.glyph = [](void* ctx, int32_t x, int32_t y, uint32_t cp, uint8_t, uint8_t) {
      static_cast<ExecTest*>(ctx)->glyphs.push_back({x, y, cp});
      return Error::None;
    };
    // Succeeds with a null sound, so an error from a play command cannot stem from the load; the
    // count tells whether the load was reached.
    v.host.load_sound = [](void* ctx, std::string_view) -> Result<ArchiveData*> {
      ++static_cast<ExecTest*>(ctx)->loads;
      return static_cast<ArchiveData*>(nullptr);
    };
    v.host.release_sound = [](void*, ArchiveData*) { return Error::None; };
  }
  uint8_t& at(uint32_t slot, int x, int y) { return *px(slot, x, y); }
  // Tile n of the sheet: a 32 x 32 cell of `value`.
  void paint_tile(uint32_t tile, uint8_t value) {
    // A tile number is the pixel offset of the cell's top left corner in a sheet 640 wide. Tile 32
    // is therefore the cell right of tile 0, and tile 640 would start one pixel row lower, not one
    // cell lower.
    for (int r = 0; r < 32; ++r)
      for (int c = 0; c < 32; ++c) at(1, int(tile % 640) + c, int(tile / 640) + r) = value;
  }
  struct Glyph {
    int32_t x, y;
    uint32_t cp;
  };
  TavernokiVariant v;
  std::vector<Glyph> glyphs;
  int loads = 0;

 public:
  // Public because the hooks set inside a test body reach these through an ExecTest pointer, and a
  // class derived from ExecTest may not use protected members that way.
  int pumps = 0, set_after = 0;
  Error flag_error = Error::None;
};

TEST_F(ExecTest, ShadingMapsTheSixteenColours) {
  for (int c = 0; c < 32; ++c) at(1, c, 0) = static_cast<uint8_t>(c % 16);
  ASSERT_EQ(tavernoki_tile_blit(gfx, 100, 50, 0, true, false), Error::None);
  // Shading sends 0, 1 and 4 to 0 and 2, 3, 5, 6 and 7 to 15, while 8 to 15 keep their value.
  const uint8_t expected[16] = {0, 0, 15, 15, 0, 15, 15, 15, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int c = 0; c < 16; ++c) EXPECT_EQ(at(0, 100 + c, 50), expected[c]) << c;
}

TEST_F(ExecTest, AShadedTileMustFitTheScreen) {
  paint_tile(0, 9);
  // 609 + 32 = 641 is one column too many. Shaded, the tile is refused before a pixel is written;
  // unshaded, the same place is accepted and clipped, so column 639 still gets its 9.
  EXPECT_EQ(tavernoki_tile_blit(gfx, 609, 0, 0, true, false), Error::InvalidTavernokiTileGraphics);
  EXPECT_EQ(at(0, 609, 0), 0);
  EXPECT_EQ(tavernoki_tile_blit(gfx, 609, 0, 0, false, false), Error::None);
  EXPECT_EQ(at(0, 639, 0), 9);
  EXPECT_EQ(tavernoki_tile_blit(gfx, -1, 0, 0, true, false), Error::InvalidTavernokiTileGraphics);
}

TEST_F(ExecTest, KeyedShadedTileOfColourFifteenOnlyDirties) {
  paint_tile(64, 15);
  at(0, 200, 100) = 3;
  // Cleared so that the dirty state checked below can only come from this blit.
  gfx.slots[0].dirty_flag = 0;
  gfx.slots[0].dirty = {};
  ASSERT_EQ(tavernoki_tile_blit(gfx, 200, 100, 64, true, true), Error::None);
  // Colour 15 is the key here, so the 3 underneath survives. The full 32 x 32 cell is marked dirty
  // all the same, although no pixel changed.
  EXPECT_EQ(at(0, 200, 100), 3);
  EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
  EXPECT_EQ(gfx.slots[0].dirty.x, 200);
  EXPECT_EQ(gfx.slots[0].dirty.y, 100);
  EXPECT_EQ(gfx.slots[0].dirty.w, 32);
  EXPECT_EQ(gfx.slots[0].dirty.h, 32);
}

TEST_F(ExecTest, SourceIndexPastFifteenStopsTheShadedDraw) {
  paint_tile(0, 2);
  // Pixels 0 to 4 hold 2, which shades to 15, and pixel 5 is the first with no shaded value. The
  // draw runs left to right and does not undo what it has written.
  at(1, 5, 0) = 16;
  EXPECT_EQ(tavernoki_tile_blit(gfx, 0, 0, 0, true, false), Error::InvalidTavernokiTilePalette);
  EXPECT_EQ(at(0, 4, 0), 15);  // drawn before the fault
  EXPECT_EQ(at(0, 5, 0), 0);
}

TEST_F(ExecTest, TileCommandsDrawTheOverlayOnlyWhenPresent) {
  paint_tile(0, 9);
  paint_tile(32, 4);
  TavernokiDrawCommand d;
  d.type = 0;
  // The overlay tile is named but not marked present: presence is decided by overlay_present, not
  // by the tile number.
  d.x = 10, d.y = 10, d.tile = 0, d.overlay = 32, d.overlay_present = 0;
  ASSERT_EQ(tavernoki_exec_draw(v, d), Error::None);
  EXPECT_EQ(at(0, 10, 10), 9);
  d.overlay_present = 1;
  d.flags = 4;  // bit 2 shades the overlay: 4 becomes 0
  ASSERT_EQ(tavernoki_exec_draw(v, d), Error::None);
  // Unshaded, the overlay would leave 4 here, and without it the base tile would leave 9, so 0
  // proves both the overlay and its shading.
  EXPECT_EQ(at(0, 10, 10), 0);
}

TEST_F(ExecTest, GlyphsFillTheirCellAndMapTheCharacter) {
  struct Case {
    uint16_t character;
    int width;
    uint32_t cp;
  };
  // Two-byte Shift-JIS codes take a 16 pixel cell and one-byte codes 8. 0x827F has no character
  // assigned and 0x30 cannot be a second byte, so both become a question mark but keep the wide
  // cell.
  const Case cases[] = {{0x82A0, 16, 0x3042}, {0x41, 8, 'A'}, {0x827F, 16, '?'},
                        {0xB1, 8, 0xFF71},     {0x8130, 16, '?'}};
  for (const Case& c : cases) {
    glyphs.clear();
    // Wipes the previous case's fill; a 16 pixel cell left over would spoil the check just past an
    // 8 pixel one.
    for (int x = 0; x < 20; ++x) at(0, 300 + x, 200) = 0;
    TavernokiDrawCommand d;
    d.type = 3;
    d.x = 300, d.y = 200, d.character = c.character, d.background = 6;
    ASSERT_EQ(tavernoki_exec_draw(v, d), Error::None);
    EXPECT_EQ(at(0, 300 + c.width - 1, 200), 6) << std::hex << c.character;
    EXPECT_EQ(at(0, 300 + c.width, 200), 0) << std::hex << c.character;
    ASSERT_EQ(glyphs.size(), 1u);
    EXPECT_EQ(glyphs[0].cp, c.cp) << std::hex << c.character;
  }
}

TEST_F(ExecTest, PaletteEntryPastTheTableChangesNothing) {
  const Palette before = gfx.palette;
  TavernokiCommand c;
  c.type = 0;
  c.index = 256;
  c.rgb[0] = 1;
  EXPECT_EQ(tavernoki_exec_command(v, c), Error::InvalidPalette);
  EXPECT_EQ(std::memcmp(&before, &gfx.palette, sizeof before), 0);
  // 255 is the last entry. The colour is stored but the entry's alpha stays as it was.
  c.index = 255;
  gfx.palette.entries[255].a = 77;
  ASSERT_EQ(tavernoki_exec_command(v, c), Error::None);
  EXPECT_EQ(gfx.palette.entries[255].r, 1);
  EXPECT_EQ(gfx.palette.entries[255].a, 77);
}

// The button-release wait pumps the host while the button is held and ends
// as soon as the VM wait flag is set; a flag that cannot be read ends it
// with its error.
TEST_F(ExecTest, ButtonReleaseWaitEndsWhenTheWaitFlagIsSet) {
  struct Case {
    int set_after;  // pumps before the flag is set
    Error flag_error;
    Error want;
    int pumps;
  };
  // The flag is read before the first pump, hence 0 pumps when it is already set or unreadable.
  // With 3, the reads after 0, 1 and 2 pumps say no and the one after the third ends the wait.
  for (const Case c : {Case{0, Error::None, Error::None, 0}, Case{3, Error::None, Error::None, 3},
                       Case{2, Error::OutOfBounds, Error::OutOfBounds, 0}}) {
    SCOPED_TRACE(c.set_after);
    pumps = 0;
    set_after = c.set_after;
    flag_error = c.flag_error;
    // The button never comes up, so only the flag or its error can end the wait.
    v.host.button = [](void*, uint32_t) -> Result<uint8_t> { return uint8_t{1}; };
    v.host.wait_flag = [](void* ctx) -> Result<uint8_t> {
      auto& self = *static_cast<ExecTest*>(ctx);
      if (self.flag_error != Error::None) return self.flag_error;
      return static_cast<uint8_t>(self.pumps >= self.set_after);
    };
    v.host.pump = [](void* ctx) {
      ++static_cast<ExecTest*>(ctx)->pumps;
      return Error::None;
    };
    EXPECT_EQ(tavernoki_wait_button_release(v, 0), c.want);
    EXPECT_EQ(pumps, c.pumps);
  }
}

TEST_F(ExecTest, PlayOnASlotPastOneIsRefusedBeforeAnyLookup) {
  TavernokiCommand c;
  c.type = 3;
  c.audio_op = 0;
  c.name = "A.WAV";
  // The slot is checked before the sound is looked up, so a refused play loads nothing that would
  // have to be released.
  c.channel = 2;
  EXPECT_EQ(tavernoki_exec_command(v, c), Error::InvalidTavernokiAudioChannel);
  EXPECT_EQ(loads, 0);
}

}  // namespace
}  // namespace kz3::testing
