// Overlay layers: vorimel's band and keyed window picture, sirenhal's parts
// composed through the slots' alpha masks, and the rkt editions' layers.
#include "games/overlay/overlay_layers.h"
#include "vorimel_fixture.h"

namespace kz3::testing {
namespace {

using Overlay = VorimelTest;

std::vector<uint8_t> ov(GfxContext& g, int x, int y) {
  SDL_Surface* s = g.overlays[0].surface;
  const uint8_t* p = static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

void live_part(VorimelDriver& d) {
  d.state.part_defined[4] = 1;
  d.state.part_visible[4] = 1;
}

TEST_F(Overlay, NoLivePartClearsTheFlagAndMakesNoSurface) {
  start(GameId::Vorimel);
  gfx.overlays[0].visible = 1;
  d.state.part_defined[0] = 1;
  d.state.part_visible[0] = 1;
  d.state.part_value[0] = 5;  // shown, but with a value: not live
  ASSERT_EQ(vorimel_overlay_hook(&d), Error::None);
  EXPECT_EQ(gfx.overlays[0].visible, 0);
  EXPECT_EQ(gfx.overlays[0].surface, nullptr);
  EXPECT_EQ(vorimel_overlay_hook(nullptr), Error::None);
}

TEST_F(Overlay, BandAlone) {
  start(GameId::Vorimel);
  live_part(d);
  ASSERT_EQ(vorimel_overlay_hook(&d), Error::None);
  EXPECT_EQ(gfx.overlays[0].visible & 1, 1);
  EXPECT_EQ(ov(gfx, 0, 347), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(ov(gfx, 0, 348), (std::vector<uint8_t>{0, 0, 0, 128}));
  EXPECT_EQ(ov(gfx, 639, 471), (std::vector<uint8_t>{0, 0, 0, 128}));
  EXPECT_EQ(ov(gfx, 0, 472), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(Overlay, KeyedWindowPicture) {
  start(GameId::Vorimel);
  live_part(d);
  vm(0x850) = 1;
  ASSERT_EQ(vm_sysvar_write(sys->memory, SysVar::MaskColor, 0x7C00), Error::None);
  // A slot 3 of 100 rows: 52 rows copied from its row 48.
  SDL_FreeSurface(gfx.slots[3].surface);
  gfx.slots[3].surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 100, 24, SDL_PIXELFORMAT_RGB24);
  fill_slot(3, 10, 20, 30);
  set_rgb(3, 5, 48, 0xF8, 0, 0);
  ASSERT_EQ(vorimel_text_hook(&d, "\x61" "0123456789AB"), Error::None);
  EXPECT_EQ(ov(gfx, 0, 348), (std::vector<uint8_t>{10, 20, 30, 255}));
  EXPECT_EQ(ov(gfx, 5, 348), (std::vector<uint8_t>{0, 0, 0, 128}));  // key shows the band
  EXPECT_EQ(ov(gfx, 639, 348), (std::vector<uint8_t>{0, 0, 0, 128}));
  EXPECT_EQ(ov(gfx, 0, 399), (std::vector<uint8_t>{10, 20, 30, 255}));
  EXPECT_EQ(ov(gfx, 0, 400), (std::vector<uint8_t>{0, 0, 0, 128}));
  // Short texts and other first bytes leave the overlay alone.
  gfx.overlays[0].visible = 0;
  ASSERT_EQ(vorimel_text_hook(&d, "\x61" "0123456789A"), Error::None);
  ASSERT_EQ(vorimel_text_hook(&d, "\x70" "0123456789AB"), Error::None);
  EXPECT_EQ(gfx.overlays[0].visible, 0);
}

TEST_F(Overlay, SirenhalComposesThroughTheMask) {
  start(GameId::Sirenhal);
  live_part(d);
  fill_slot(7, 200, 200, 200);
  uint8_t* mask = gfx.slots[7].shadow;
  ASSERT_NE(mask, nullptr);
  std::memset(mask, 0, gfx.slots[7].shadow_len);
  mask[0] = 255;
  mask[1] = 128;
  mask[2] = 128;
  // Slot 5 lies under slot 7: its row 332 gives the destination first.
  fill_slot(5, 100, 100, 100);
  std::memset(gfx.slots[5].shadow, 200, gfx.slots[5].shadow_len);
  // Drawn in order: slot 7 rows 0.. first, then slot 5 rows 332.. over it.
  ASSERT_EQ(sirenhal_overlay_hook(&d), Error::None);
  EXPECT_EQ(ov(gfx, 3, 332), (std::vector<uint8_t>{100, 100, 100, 200}));
  // Compose 200 at a = 128 over 100 at dA = 200.
  SDL_Surface* o = gfx.overlays[0].surface;
  SDL_FillRect(o, nullptr, SDL_MapRGBA(o->format, 100, 100, 100, 200));
  std::memset(gfx.slots[5].shadow, 0, gfx.slots[5].shadow_len);
  ASSERT_EQ(sirenhal_overlay_draw_part(gfx, 7, 0, o), Error::None);
  EXPECT_EQ(ov(gfx, 0, 332), (std::vector<uint8_t>{200, 200, 200, 255}));
  EXPECT_EQ(ov(gfx, 1, 332), (std::vector<uint8_t>{155, 155, 155, 228}));
  EXPECT_EQ(ov(gfx, 3, 332), (std::vector<uint8_t>{100, 100, 100, 200}));  // mask 0
  // dA = 0 takes the source and its alpha.
  SDL_FillRect(o, nullptr, SDL_MapRGBA(o->format, 0, 0, 0, 0));
  ASSERT_EQ(sirenhal_overlay_draw_part(gfx, 7, 0, o), Error::None);
  EXPECT_EQ(ov(gfx, 2, 332), (std::vector<uint8_t>{200, 200, 200, 128}));
}

TEST_F(Overlay, RktLayers) {
  start(GameId::Sirenhal);
  RktOverlay r;
  r.gfx = &gfx;
  r.memory = &sys->memory;
  r.kind = RktOverlayKind::Band;
  gfx.overlays[0].visible = 1;
  ASSERT_EQ(rkt_overlay_update(r), Error::None);
  EXPECT_EQ(gfx.overlays[0].visible, 0);
  r.overlay_layers_on = 1;
  fill_slot(9, 0, 0, 0);
  set_rgb(9, 1, 0, 0, 255, 0);
  ASSERT_EQ(rkt_overlay_update(r), Error::None);
  EXPECT_EQ(ov(gfx, 0, 344), (std::vector<uint8_t>{120, 160, 210, 220}));
  EXPECT_EQ(ov(gfx, 0, 348), (std::vector<uint8_t>{10, 14, 28, 200}));  // black lets the band show
  EXPECT_EQ(ov(gfx, 1, 348), (std::vector<uint8_t>{0, 255, 0, 255}));
  // The window kind: green is the key of slot 8's layer.
  r.kind = RktOverlayKind::Window;
  vm(0x102D) = 1;
  fill_slot(8, 0, 255, 0);
  set_rgb(8, 0, 0, 9, 9, 9);
  std::memset(gfx.slots[4].shadow, 0, gfx.slots[4].shadow_len);
  std::memset(gfx.slots[1].shadow, 0, gfx.slots[1].shadow_len);
  ASSERT_EQ(rkt_overlay_update(r), Error::None);
  EXPECT_EQ(ov(gfx, 0, 392), (std::vector<uint8_t>{9, 9, 9, 255}));
  EXPECT_EQ(ov(gfx, 1, 392), (std::vector<uint8_t>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace kz3::testing
