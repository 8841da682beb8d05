// pallowen/row_test.cpp: the game's row as the dispatcher and set-up see it:
// Util names through util_dispatch, the handler and the menu hooks.
#include <gtest/gtest.h>

#include "assets/cg/cg.h"
#include "pallowen/pallowen_fixture.h"

namespace kz3::testing {
namespace {

// Checks the game as the rest of the engine reaches it: Util calls go by name and number through
// util_dispatch, and the sheet loader goes through the engine's asset callbacks. The dispatcher
// finds the driver in the handle's payload, so that has to be set before the first call. Results
// show as returned errors, as the band offset, and as pixels, palette and colour key of the loaded
// surface.
TEST_F(PallowenTest, UtilCallsThroughTheDispatcher) {
  const GameDescriptor& row = *game_descriptor(GameId::Pallowen);
  EXPECT_NE(row.event_hook, nullptr);
  EXPECT_NE(row.game_menu, nullptr);
  EXPECT_NE(row.settings_mirror, nullptr);
  sys->handle.driver.payload = &d;
  struct Case {
    uint32_t n;
    std::string_view name;
    Error want;
  };
  const Case cases[] = {
      {4, "util_plan", Error::UnboundDriverSlot},  // unnamed slots
      {16, "x", Error::UnboundDriverSlot},
      {28, "x", Error::UnboundDriverSlot},
      {31, "x", Error::UnboundDriverSlot},
      {30, "util_set_config_enabled", Error::None},
      {1, "util_credits", Error::IncompatibleDriverHandler},
  };
  for (const Case& c : cases) {
    Params p;
    p.num(c.n);
    // Cases meant to succeed take the name from the table when it has one; the others use their
    // own, so a wrong name stays wrong. The limit of 31 is tested before the table is indexed.
    const std::string_view name = c.n < 31 && !kUtilNamesPallowen[c.n].empty() && c.want == Error::None
                                      ? kUtilNamesPallowen[c.n]
                                      : c.name;
    EXPECT_EQ(util_dispatch(sys->handle, *sys->vm, {name, &p.p, c.n}), c.want) << c.n;
  }
  // Util 25 through the dispatcher reaches the band offset.
  Params p;
  // The call number comes first in the parameters, then the offset of 7 that ends up in band.
  p.num(25).num(7);
  ASSERT_EQ(util_dispatch(sys->handle, *sys->vm, {kUtilNamesPallowen[25], &p.p, 25}), Error::None);
  EXPECT_EQ(band, 7);
}

}  // namespace
}  // namespace kz3::testing

namespace kz3::testing {
namespace {

TEST_F(PallowenTest, StartSheetsLoadTheScheduleSheet) {
  // Static, because the callbacks below capture nothing and still have to reach the image.
  static CgImage image;
  static uint8_t pixels[4 * 2] = {1, 2, 3, 4, 5, 6, 7, 8};
  static uint8_t palette[1024];
  palette[4 * 5 + 2] = 200;  // entry 5's red
  image.pixels = pixels;
  image.pixels_len = sizeof pixels;
  image.palette = palette;
  image.palette_len = sizeof palette;
  image.width = 4;
  image.height = 2;
  sys->t.asset_load = [](void*, std::string_view name, LoadedFile* out) {
    out->found = name == "dialy.gpx";
    return Error::None;
  };
  sys->t.cg_load = [](void*, const LoadedFile&, CgImage** out) {
    *out = &image;
    return Error::None;
  };
  sys->t.asset_release = [](void*, CgImage*) { return Error::None; };
  ASSERT_EQ(pallowen_start_sheets(d), Error::None);
  EXPECT_EQ(diags, std::vector<uint16_t>{68});  // no propitem.gpx: a warning only
  Result<PixelView> v = pallowen_surface_lookup(x, d, d.schedule.sheet);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value.width, 800);
  // The second row's second pixel is 6. It is found through the pitch of the 800-wide sheet, so
  // the 4-wide image must have been copied row by row to the top left.
  EXPECT_EQ(v.value.pixels[v.value.pitch + 1], 6);
  // An owned handle's value is the address of its SDL_Surface, which lets the test inspect palette
  // and colour key directly.
  auto* s = reinterpret_cast<SDL_Surface*>(static_cast<uintptr_t>(d.schedule.sheet.value));
  EXPECT_EQ(s->format->palette->colors[5].r, 200);
  uint32_t key = 0;
  // SDL returns 0 only when a key is set, so this has to hold before the key's value means
  // anything.
  EXPECT_EQ(SDL_GetColorKey(s, &key), 0);
  EXPECT_EQ(key, 10u);
  EXPECT_EQ(d.status.parts_present, 1);

  // One more than the sheet's 800 columns. The pixel array still has 8 bytes, so the refusal has
  // to come before any pixel is read.
  image.width = 801;  // too wide for the sheet
  pallowen_executor_release(x);
  EXPECT_EQ(pallowen_start_sheets(d), Error::DimensionOverflow);
}

}  // namespace
}  // namespace kz3::testing
