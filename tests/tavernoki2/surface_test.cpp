// The surface commands: their checks in order and before any write, copies
// that overlap in one surface, exchange, composition, fill, the screen
// update and the palette load.
#include <cstring>

#include "t2_rig.h"

namespace kz3::t2test {
namespace {

// The source fields also serve the commands with a single rectangle, as fill and update use them.
// Compose needs a third place, which the caller adds through the c_ fields.
Tavernoki2SurfaceCommand cmd(T2SurfaceOp op, uint8_t src, uint16_t sx, uint16_t sy, uint8_t dst,
                             uint16_t dx, uint16_t dy, uint16_t w, uint16_t h, uint8_t key = 0) {
  Tavernoki2SurfaceCommand c;
  c.op = op;
  c.src_surface = src;
  c.src_x = sx;
  c.src_y = sy;
  c.dst_surface = dst;
  c.dst_x = dx;
  c.dst_y = dy;
  c.width = w;
  c.height = h;
  c.key = key;
  return c;
}

// Rows are pitch bytes apart. Neither the surface number nor y is checked, so callers must stay
// within the surface.
uint8_t* row(Tavernoki2Machine& m, uint8_t surface, uint32_t y) {
  Tavernoki2Surface& s = m.display.surfaces[surface];
  return s.pixels + y * s.pitch;
}

// Each refused command must leave surface 0 as it was, which shows that the checks run before the
// first write.
TEST(Tavernoki2Surface, ChecksComeFirst) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  Tavernoki2DisplayContext& c = m.view.context;
  using O = T2SurfaceOp;
  struct Case {
    const char* what;
    Tavernoki2SurfaceCommand cmd;
    Error want;
  };
  // Rectangles may touch an edge but not cross it: 630 + 10 is 640 and passes, 631 + 10 is 641 and
  // fails. An empty one may even start at the corner. The exchange fits its destination, but x 700
  // lies outside the 640-wide source, where the old pixels would be kept.
  const Case cases[] = {
      {"source surface 5", cmd(O::Copy, 5, 0, 0, 9, 9999, 0, 1, 1), Error::InvalidTavernoki2AnimationSurface},
      {"destination 5", cmd(O::Copy, 0, 0, 0, 5, 0, 0, 1, 1), Error::InvalidTavernoki2AnimationSurface},
      {"to the edge", cmd(O::Copy, 0, 630, 0, 1, 630, 0, 10, 1), Error::None},
      {"one past the edge", cmd(O::Copy, 0, 631, 0, 1, 0, 0, 10, 1),
       Error::Tavernoki2AnimationOutsideSurface},
      {"below the edge", cmd(O::Copy, 1, 0, 399, 0, 0, 0, 1, 2), Error::Tavernoki2AnimationOutsideSurface},
      {"an empty rectangle at the corner", cmd(O::Copy, 0, 640, 400, 1, 640, 400, 0, 0), Error::None},
      {"fill on 5", cmd(O::Fill, 5, 0, 0, 0, 0, 0, 1, 1), Error::InvalidTavernoki2AnimationSurface},
      {"exchange checks the source at the destination's place",
       cmd(O::Exchange, 0, 0, 0, 4, 700, 0, 1, 1), Error::Tavernoki2AnimationOutsideSurface},
      {"compose's third rectangle", [] {
         // A and B fit; only C crosses the edge, as 636 + 8 is 644. A check of the first two
         // rectangles alone would let this write past the row.
         Tavernoki2SurfaceCommand x = cmd(O::Compose, 0, 0, 0, 1, 0, 0, 8, 8);
         x.c_surface = 0;
         x.c_x = 636;
         return x;
       }(), Error::Tavernoki2AnimationOutsideSurface},
      {"update past the screen", cmd(O::Update, 1, 1, 0, 0, 0, 0, 640, 400),
       Error::Tavernoki2InvalidDirtyRectangle},
  };
  for (const Case& k : cases) {
    // 256000 bytes are the whole 640 by 400 screen. The copy is taken anew for each case, since
    // the accepted ones may change it.
    const Bytes before(m.display.surfaces[0].pixels, m.display.surfaces[0].pixels + 256000);
    EXPECT_EQ(tavernoki2_surface_command(c, k.cmd), k.want) << k.what;
    if (k.want != Error::None)
      EXPECT_EQ(Bytes(m.display.surfaces[0].pixels, m.display.surfaces[0].pixels + 256000), before)
          << k.what;
  }
  Tavernoki2Surface saved = m.display.surfaces[3];
  // The rectangle is one pixel at the corner, so the error comes from the surface's own
  // description. The saved struct is put back whole afterwards.
  m.display.surfaces[3].pitch = 10;
  EXPECT_EQ(tavernoki2_surface_command(c, cmd(O::Copy, 3, 0, 0, 0, 0, 0, 1, 1)),
            Error::InvalidTavernoki2Surface);
  m.display.surfaces[3] = saved;
}

TEST(Tavernoki2Surface, EmptyCopiesOnlyMarkTheScreen) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  // One has no height and the other no width. The destination is surface 1, not the screen, and
  // the dirty mark is still set.
  for (Tavernoki2SurfaceCommand k : {cmd(T2SurfaceOp::Copy, 0, 0, 0, 1, 0, 0, 50, 0),
                                     cmd(T2SurfaceOp::Copy, 0, 0, 0, 1, 0, 0, 0, 3)}) {
    m.display.dirty = 0;
    ASSERT_EQ(tavernoki2_surface_command(m.view.context, k), Error::None);
    EXPECT_EQ(m.display.dirty, 1);
  }
}

TEST(Tavernoki2Surface, CopiesWithinOneSurface) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  uint8_t* r = row(m, 1, 10);
  // A keyed copy of one row eight pixels to the right repeats its first
  // eight pixels over the whole destination.
  for (int i = 0; i < 40; ++i) r[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(tavernoki2_surface_command(m.view.context,
                                       cmd(T2SurfaceOp::KeyedCopy, 1, 0, 10, 1, 8, 10, 32, 1, 0xFF)),
            Error::None);
  // The copy runs left to right a byte at a time and reads what it has just written: byte 17 comes
  // from byte 9, which came from byte 1, so it holds 2.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(r[i], i % 8 + 1) << i;
  // The plain copy moves groups of four bytes, each read before written.
  for (int i = 0; i < 12; ++i) r[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(tavernoki2_surface_command(m.view.context,
                                       cmd(T2SurfaceOp::Copy, 1, 0, 10, 1, 1, 10, 10, 1)),
            Error::None);
  // The first group reads 0 1 2 3 and writes them one place on, which changes byte 4 to 3. The
  // second then reads 3 5 6 7. The last two bytes go singly, so the 7 now in byte 8 is copied to
  // byte 9 and from there to byte 10. Byte 11 is outside the copy.
  EXPECT_EQ(Bytes(r, r + 12), (Bytes{0, 0, 1, 2, 3, 3, 5, 6, 7, 7, 7, 11}));
  // A key colour everywhere leaves the destination.
  std::memset(row(m, 2, 0), 4, 16);
  std::memset(row(m, 0, 0), 9, 16);
  m.display.dirty = 0;
  ASSERT_EQ(tavernoki2_surface_command(m.view.context,
                                       cmd(T2SurfaceOp::KeyedCopy, 2, 0, 0, 0, 0, 0, 16, 1, 4)),
            Error::None);
  EXPECT_EQ(row(m, 0, 0)[5], 9);
  // The dirty mark does not depend on whether a pixel was drawn.
  EXPECT_EQ(m.display.dirty, 1);
}

TEST(Tavernoki2Surface, ExchangeComposeAndFill) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  // The source is read at 0,0 but the destination's old pixel is stored on the source surface at
  // 30,20. An exchange therefore overwrites a second place there, away from the picture.
  row(m, 1, 0)[0] = 5;   // the source picture
  row(m, 0, 20)[30] = 6;  // what the destination showed
  ASSERT_EQ(tavernoki2_surface_command(m.view.context,
                                       cmd(T2SurfaceOp::Exchange, 1, 0, 0, 0, 30, 20, 1, 1)),
            Error::None);
  EXPECT_EQ(row(m, 0, 20)[30], 5);
  EXPECT_EQ(row(m, 1, 20)[30], 6);  // kept at the destination's coordinates
  // Compose: A keyed over B into C.
  row(m, 2, 0)[0] = 7;  // A
  row(m, 2, 0)[1] = 8;  // A's key
  row(m, 3, 0)[0] = 1;  // B
  row(m, 3, 0)[1] = 2;
  // The first pixel of A is not the key and wins with 7. The second is the key 8, so B's 2 shows
  // through. The result goes to C only, and B keeps its pixels.
  Tavernoki2SurfaceCommand k = cmd(T2SurfaceOp::Compose, 2, 0, 0, 3, 0, 0, 2, 1, 8);
  k.c_surface = 0;
  k.c_x = 100;
  k.c_y = 100;
  ASSERT_EQ(tavernoki2_surface_command(m.view.context, k), Error::None);
  EXPECT_EQ(row(m, 0, 100)[100], 7);
  EXPECT_EQ(row(m, 0, 100)[101], 2);
  EXPECT_EQ(row(m, 3, 0)[0], 1);
  // The rectangle ends exactly at the corner of the 1280 by 800 surface: 1270 + 10 and 790 + 10.
  // The key field carries the fill colour.
  ASSERT_EQ(tavernoki2_surface_command(m.view.context,
                                       cmd(T2SurfaceOp::Fill, 4, 1270, 790, 0, 0, 0, 10, 10, 3)),
            Error::None);
  EXPECT_EQ(row(m, 4, 799)[1279], 3);
}

TEST(Tavernoki2Surface, UpdateAndPalette) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  ASSERT_EQ(tavernoki2_surface_command(m.view.context, cmd(T2SurfaceOp::Update, 0, 0, 0, 0, 0, 0, 640, 400)),
            Error::None);
  // An update presents once with the flag false, and the palette load below presents with it true.
  EXPECT_EQ(scripted().presents, (std::vector<bool>{false}));
  // Byte 2 of an entry is red: 0xC0 there gives 0xFFC00000 in the frame, with full alpha. Pixel 0
  // uses entry 7, so the new colour reaches the frame only if the load copies the palette before
  // it presents.
  m.image_palette[7][2] = 0xC0;
  m.display.surfaces[0].pixels[0] = 7;
  ASSERT_EQ(tavernoki2_surface_command(m.view.context, cmd(T2SurfaceOp::Palette, 0, 0, 0, 0, 0, 0, 0, 0)),
            Error::None);
  EXPECT_EQ(m.display.palette[7][2], 0xC0);
  EXPECT_EQ(scripted().presents.back(), true);
  EXPECT_EQ(m.display.frame[0], 0xFFC00000u);  // the real present ran
  // The palette load needs an open display and must report a closed one.
  m.display.display_open = 0;
  EXPECT_EQ(tavernoki2_surface_command(m.view.context, cmd(T2SurfaceOp::Palette, 0, 0, 0, 0, 0, 0, 0, 0)),
            Error::Tavernoki2VideoNotInitialized);
  m.display.display_open = 1;
}

}  // namespace
}  // namespace kz3::t2test
