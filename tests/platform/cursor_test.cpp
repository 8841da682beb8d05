// Tests of facade cursors and the software overlay: refusals, the built-in
// arrow drawn over a frame, the overlay rule, placement under a logical
// scale, and pointer centring.
#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "platform_fixture.h"
#include "support/memory_window.h"

namespace kz3 {
namespace {

using testing::MemoryWindow;
using testing::PlatformTest;
using testing::rgba;

// The hotspot has to be a pixel of the 16 x 8 image, so x runs from 0 to 15 and y from 0 to 7.
// (15, 7) is the last accepted pair; 16 and 8 are one past the edge, and -1 is one before it.
TEST_F(PlatformTest, ColourCursorRefusesHotspotsOutsideTheImage) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 16, 8, 32, SDL_PIXELFORMAT_ARGB8888);
  ASSERT_NE(s, nullptr);
  struct Case { int x, y; bool ok; };
  const Case cases[] = {{0, 0, true}, {15, 7, true}, {16, 0, false},
                        {0, 8, false}, {-1, 0, false}, {0, -1, false}};
  for (const Case& c : cases) {
    FacadeCursor* cursor = platform_create_color_cursor(s, c.x, c.y);
    EXPECT_EQ(cursor != nullptr, c.ok) << c.x << "," << c.y;
    if (!cursor) {
      EXPECT_STREQ(SDL_GetError(), "Invalid cursor image/hotspot");
    }
    // Refused cases come here with a null cursor, so the free has to accept null.
    platform_free_cursor(cursor);
  }
  // (0, 0) is a good hotspot for a real image, so only the missing surface can cause this refusal.
  EXPECT_EQ(platform_create_color_cursor(nullptr, 0, 0), nullptr);
  SDL_FreeSurface(s);
}

// A width has to be a multiple of 8 from 8 to 1024 and a height from 1 to 1024. 12 is not whole
// bytes, 1032 is whole bytes but too wide, and 1025 is one row too many.
TEST_F(PlatformTest, MonochromeCursorSizes) {
  // One bit per pixel: 1024 / 8 = 128 bytes a row, times 1024 rows, is 131072 bytes. That covers
  // the largest accepted case, so one buffer serves every size as both of the bitmaps.
  std::vector<uint8_t> bits(1024 / 8 * 1024, 0xFF);
  struct Case { int w, h; bool ok; };
  const Case cases[] = {{8, 1, true}, {1024, 1024, true}, {12, 8, false},
                        {0, 8, false}, {1032, 8, false}, {8, 0, false},
                        {8, 1025, false}};
  for (const Case& c : cases) {
    FacadeCursor* cursor = platform_create_mono_cursor(bits.data(), bits.data(), c.w, c.h, 0, 0);
    EXPECT_EQ(cursor != nullptr, c.ok) << c.w << "x" << c.h;
    if (!c.ok) {
      EXPECT_STREQ(SDL_GetError(), "Invalid monochrome cursor");
    }
    platform_free_cursor(cursor);
  }
  EXPECT_EQ(platform_create_mono_cursor(nullptr, bits.data(), 8, 8, 0, 0), nullptr);
  EXPECT_EQ(platform_create_system_cursor(1), nullptr);
  EXPECT_STREQ(SDL_GetError(), "Unsupported KZ3 system cursor");
}

class CursorDrawTest : public PlatformTest {
 protected:
  // Presents a w x h frame of one colour with the overlay; answers the
  // presented frame.
  std::vector<uint32_t> present_over(SDL_Renderer* r, int w, int h, uint32_t colour) {
    // The frame is redrawn in full on every call, so a cursor from an earlier present cannot
    // remain in the next result.
    draw_frame(r, w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h, colour));
    platform_present_frame(r);
    std::vector<uint32_t> frame(static_cast<size_t>(w) * h);
    int32_t fw = 0, fh = 0;
    // The capacity is given in bytes, four per pixel. The size that comes back is checked because
    // callers index the copy as y * width + x.
    EXPECT_EQ(platform_copy_presented_frame(frame.data(), frame.size() * 4, &fw, &fh), 0);
    EXPECT_EQ(fw, w);
    EXPECT_EQ(fh, h);
    return frame;
  }
  // Members are initialised in declaration order, so the window has to stay above the handle taken
  // from it. As fixture members both are still alive when TearDown detaches the native window.
  MemoryWindow window_{64, 48};
  Kz3NativeWindow handle_ = window_.handle();
};

TEST_F(CursorDrawTest, BuiltInArrowIsBlackWithAWhiteOutline) {
  SDL_Window* w = nullptr;
  SDL_Renderer* r = make_renderer(64, 48, &w);
  ASSERT_EQ(platform_attach_native_window(&handle_), 1);
  ASSERT_NE(platform_create_system_cursor(0), nullptr);
  ASSERT_NE(platform_get_cursor(), nullptr);  // the arrow became current
  platform_set_virtual_mouse_active(1);
  // The arrow's hotspot is its top left pixel, so the warp puts the first outline pixel at (10,
  // 10) and the body begins one step in, at (11, 11).
  platform_warp_mouse(w, 10, 10);
  EXPECT_EQ(platform_is_cursor_overlay_visible(), 1);

  auto at = [](const std::vector<uint32_t>& f, int x, int y) { return f[size_t(y * 64 + x)]; };
  // On white, the outline and the transparent pixels look alike. The black frame further down
  // tells them apart: (10, 10) stays white there while (12, 10) takes the background.
  const std::vector<uint32_t> white = present_over(r, 64, 48, rgba(255, 255, 255));
  EXPECT_EQ(platform_get_present_result(), 0);
  EXPECT_EQ(at(white, 10, 10), rgba(255, 255, 255));  // outline
  EXPECT_EQ(at(white, 11, 11), rgba(0, 0, 0));        // arrow body
  EXPECT_EQ(at(white, 12, 10), rgba(255, 255, 255));  // transparent
  const std::vector<uint32_t> black = present_over(r, 64, 48, rgba(0, 0, 0));
  EXPECT_EQ(at(black, 10, 10), rgba(255, 255, 255));
  EXPECT_EQ(at(black, 11, 11), rgba(0, 0, 0));
  EXPECT_EQ(at(black, 12, 10), rgba(0, 0, 0));
  EXPECT_EQ(at(black, 9, 9), rgba(0, 0, 0));  // nothing left of the hotspot

  platform_set_virtual_mouse_active(0);
  const std::vector<uint32_t> off = present_over(r, 64, 48, rgba(0, 0, 0));
  EXPECT_EQ(at(off, 10, 10), rgba(0, 0, 0));
}

TEST_F(CursorDrawTest, CursorKeepsItsOutputSizeUnderALogicalScale) {
  SDL_Window* w = nullptr;
  SDL_Renderer* r = make_renderer(64, 48, &w);
  ASSERT_EQ(platform_set_logical_size(r, 32, 24), 0);  // render scale 2
  ASSERT_EQ(platform_attach_native_window(&handle_), 1);
  SDL_Surface* img = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_ABGR8888);
  ASSERT_NE(img, nullptr);
  SDL_FillRect(img, nullptr, SDL_MapRGBA(img->format, 255, 0, 0, 255));
  FacadeCursor* c = platform_create_color_cursor(img, 8, 8);
  // The surface is released before the cursor is first drawn, so the cursor must keep the pixels
  // available without the caller's reference.
  SDL_FreeSurface(img);
  ASSERT_NE(c, nullptr);
  platform_set_cursor(c);
  // The virtual mouse stays off in this test: the pointer cursor switch alone is enough to get the
  // overlay drawn.
  platform_set_pointer_cursor_active(1);
  platform_warp_mouse(w, 40, 30);  // logical (20, 15)

  // Destination: logical x 20 - 8 * 0.5 = 16, width 8 logical units, which
  // is output pixels 32..47; likewise rows 22..37.
  const std::vector<uint32_t> f = present_over(r, 64, 48, rgba(0, 0, 255));
  auto at = [&](int x, int y) { return f[size_t(y * 64 + x)]; };
  // Two opposite corners of the red square are checked, then one pixel beyond each side, which
  // fixes both its size and its place. A cursor scaled with the view would be 32 pixels wide and
  // cover columns 24 to 55, so (31, 30) would turn red.
  EXPECT_EQ(at(32, 22), rgba(255, 0, 0));
  EXPECT_EQ(at(47, 37), rgba(255, 0, 0));
  EXPECT_EQ(at(31, 30), rgba(0, 0, 255));
  EXPECT_EQ(at(48, 30), rgba(0, 0, 255));
  EXPECT_EQ(at(40, 21), rgba(0, 0, 255));
  EXPECT_EQ(at(40, 38), rgba(0, 0, 255));
}

TEST_F(PlatformTest, OverlayRuleFollowsSwitchesCursorAndShowState) {
  FacadeCursor* c = platform_create_system_cursor(0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(platform_is_cursor_overlay_visible(), 0);  // no host switch yet
  platform_set_virtual_mouse_active(1);
  platform_set_pointer_cursor_active(1);
  EXPECT_EQ(platform_is_cursor_overlay_visible(), 1);
  platform_set_pointer_cursor_active(0);
  EXPECT_EQ(platform_is_cursor_overlay_visible(), 1);  // the virtual mouse stays on
  // Both switches are on after this line. Repeating the virtual mouse call still clears the
  // pointer switch, although the virtual mouse was on already, so turning the virtual mouse off
  // then leaves neither.
  platform_set_pointer_cursor_active(1);
  platform_set_virtual_mouse_active(1);  // switches the pointer cursor off
  platform_set_virtual_mouse_active(0);
  EXPECT_EQ(platform_is_cursor_overlay_visible(), 0);

  platform_set_pointer_cursor_active(1);
  // The call answers the state from before it, and -1 only asks. So hiding with 0 answers 1, and
  // showing again with 1 answers 0.
  EXPECT_EQ(platform_show_cursor(-1), 1);
  EXPECT_EQ(platform_show_cursor(7), 1);  // only 0 and 1 change it
  EXPECT_EQ(platform_show_cursor(0), 1);
  EXPECT_EQ(platform_is_cursor_overlay_visible(), 0);
  EXPECT_EQ(platform_show_cursor(-1), 0);
  EXPECT_EQ(platform_show_cursor(1), 0);
  EXPECT_EQ(platform_is_cursor_overlay_visible(), 1);
  // Pausing hides the overlay without changing the switches or the show state, so resuming brings
  // it back with no further call.
  platform_set_paused(true);
  EXPECT_EQ(platform_is_cursor_overlay_visible(), 0);
  platform_set_paused(false);
  EXPECT_EQ(platform_is_cursor_overlay_visible(), 1);

  // Freeing the current cursor leaves none current. The overlay goes although a switch is on and
  // the cursor is set to show.
  platform_free_cursor(c);
  EXPECT_EQ(platform_get_cursor(), nullptr);
  EXPECT_EQ(platform_is_cursor_overlay_visible(), 0);
  FacadeCursor* d = platform_create_system_cursor(0);  // none current: it becomes current
  EXPECT_EQ(platform_get_cursor(), d);
  EXPECT_EQ(platform_is_cursor_overlay_visible(), 1);
  platform_set_cursor(nullptr);  // none keeps the current one
  EXPECT_EQ(platform_get_cursor(), d);
  platform_set_cursor(c);  // freed: not one of the facade's cursors any more
  EXPECT_EQ(platform_get_cursor(), d);
}

// The centre is measured in window pixels, 640 / 2 = 320 and 480 / 2 = 240, not in the 320 x 240
// logical view, where it would be (160, 120). A switch is enough to ask for it: the test creates
// no cursor.
TEST_F(PlatformTest, PointerIsCentredOnceWhenTheOverlayIsWanted) {
  SDL_Window* w = nullptr;
  SDL_Renderer* r = make_renderer(640, 480, &w);
  ASSERT_EQ(platform_set_logical_size(r, 320, 240), 0);
  int32_t x = -1, y = -1;
  platform_get_mouse_state(&x, &y);
  EXPECT_EQ(x, 0);  // no switch on: not centred
  platform_set_virtual_mouse_active(1);
  platform_poll_event(nullptr);
  platform_get_mouse_state(&x, &y);
  EXPECT_EQ(x, 320);
  EXPECT_EQ(y, 240);
  platform_warp_mouse(w, 5, 6);
  // A second switch and another poll would move the pointer back to (320, 240) if centring were
  // repeated.
  platform_set_pointer_cursor_active(1);
  platform_poll_event(nullptr);
  platform_get_mouse_state(&x, &y);
  EXPECT_EQ(x, 5);  // already placed: never centred again
  EXPECT_EQ(y, 6);
}

}  // namespace
}  // namespace kz3
