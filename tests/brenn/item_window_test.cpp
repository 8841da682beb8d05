// brenn/item_window_test.cpp: the item bar in its own host window and
// embedded on the screen: set-up, the pointer, the rectangle, the toggle
// and the operations on parts that do not exist.
#include "brenn/brenn_fixture.h"

namespace kz3::testing {
namespace {

// Runs the item bar through System 22 in both of its forms, embedded on the screen and in a host
// window of its own. Sub-function 0 sets the bar up and has to come first for most of the others;
// in_screen must be chosen before it. After that come the toggle, the open state, the rectangle
// and the pointer. Results are read from the VM's cursor variables, the bar's flags, the calls
// recorded by FakeWindows and, for the embedded form, the pixels of overlay 1.
class BrennBar : public BrennTest {
 protected:
  void SetUp() override {
    BrennTest::SetUp();
    start();
  }
  std::pair<uint16_t, uint16_t> cursor() {
    return {vm_sysvar_read(sys->memory, SysVar::CursorX).value,
            vm_sysvar_read(sys->memory, SysVar::CursorY).value};
  }
};

TEST_F(BrennBar, EmbeddedPointerAndSelectedCell) {
  d.bar.in_screen = 1;
  ASSERT_EQ(sys_call(22, Params().num(0)), Error::None);
  // The embedded bar starts at (160, 224), so the pointer at (200, 240) becomes (40, 16), in cell
  // 40 / 32 = 1. Left of the bar, or at 480 just past its end, x becomes 320. The last case keeps
  // cell 1 from the case before it, so the order matters.
  struct Case {
    int32_t px, py;
    std::pair<uint16_t, uint16_t> want;
    int32_t cell;
  } cases[] = {{100, 240, {320, 16}, -1}, {200, 240, {40, 16}, 1}, {480, 250, {320, 26}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.px);
    sys->t.context = sys.get();
    // Static, so that the callback can read the values without capturing them.
    static int32_t px, py;
    px = c.px, py = c.py;
    sys->t.mouse_position = [](void*, int32_t* x, int32_t* y) {
      *x = px;
      *y = py;
      return Error::None;
    };
    ASSERT_EQ(sys_call(22, Params().num(4)), Error::None);
    EXPECT_EQ(cursor(), c.want);
    EXPECT_EQ(d.bar_host.selected, c.cell);
  }
}

TEST_F(BrennBar, WindowModeOpensOnceAndFollowsTheFocus) {
  win.main_x = 100, win.main_y = 50;
  // The offset is added to the main window's position: 100 + 10 and 50 + 500 give 110,550.
  d.bar_host.offset[0] = 10, d.bar_host.offset[1] = 500;
  ASSERT_EQ(sys_call(22, Params().num(0)), Error::None);
  EXPECT_EQ(win.calls, (std::vector<std::string>{"window Items 110,550 320x32", "renderer",
                                                   "colour", "size", "texture"}));
  EXPECT_EQ(d.bar.created, 1);
  EXPECT_EQ(d.bar.available, 1);
  EXPECT_EQ(d.bar.opened, 1);
  // A second set-up is refused and leaves every flag as it was.
  d.bar.available = 0;
  // available was cleared by hand just before, so a set-up that ran again would show by turning it
  // back to 1.
  EXPECT_EQ(sys_call(22, Params().num(0)), Error::ItemWindowAlreadyCreated);
  EXPECT_EQ(d.bar.available, 0);
  ASSERT_EQ(sys_call(22, Params().num(5)), Error::None);
  EXPECT_EQ(d.bar.available, 1);
  win.mouse_x = 70, win.mouse_y = 5;
  d.bar_host.selected = 4;
  win.focus_on_bar = false;
  ASSERT_EQ(sys_call(22, Params().num(4)), Error::None);
  // With the pointer elsewhere the cursor is put at the bar's width and height, just outside it,
  // and the selected cell is kept.
  EXPECT_EQ(cursor(), (std::pair<uint16_t, uint16_t>{320, 32}));
  EXPECT_EQ(d.bar_host.selected, 4);
  win.focus_on_bar = true;
  ASSERT_EQ(sys_call(22, Params().num(4)), Error::None);
  EXPECT_EQ(cursor(), (std::pair<uint16_t, uint16_t>{70, 5}));
  // 70 / 32 gives cell 2.
  EXPECT_EQ(d.bar_host.selected, 2);
}

TEST_F(BrennBar, RectanglePastTheIntRangeIsRefused) {
  d.bar.in_screen = 1;
  ASSERT_EQ(sys_call(22, Params().num(0)), Error::None);
  ASSERT_EQ(sys_call(22, Params().num(3)), Error::None);
  const uint64_t at = sys->memory.layout->sysptr32_base + 44;
  EXPECT_EQ(vm16(at), 160);
  // The right and bottom edges are inclusive: 160 + 319 = 479 and 224 + 31 = 255.
  EXPECT_EQ(vm16(at + 4), 160 + 319);
  EXPECT_EQ(vm16(at + 6), 224 + 31);
  // Tears down and sets up by hand to get a fresh driver in window mode; the framework's own
  // teardown later matches this second set-up.
  BrennTest::TearDown();
  BrennTest::SetUp();
  start();
  win.main_x = INT32_MAX - 100;
  ASSERT_EQ(sys_call(22, Params().num(0)), Error::None);
  // The bar's own position: the fake places it at (7, 9); move it near the end.
  x.window.position = [](void*, void* w, int32_t* px, int32_t* py) {
    *px = w ? INT32_MAX - 10 : 0;
    *py = 0;
  };
  // The right edge would be INT32_MAX - 10 + 319, which does not fit.
  EXPECT_EQ(sys_call(22, Params().num(3)), Error::SignedOverflow);
  // The offset pushing the window itself past the range.
  d.bar_host.offset[0] = INT32_MAX;
  // Forgets the window, so that set-up gets as far as the position sum and is not refused as
  // already created.
  d.bar_host.window = nullptr;
  win.main_x = 1;
  // Brings back the fake's answer, as the replacement above ignores main_x.
  x.window.position = fake_window_ops().position;
  EXPECT_EQ(sys_call(22, Params().num(0)), Error::SignedOverflow);
}

TEST_F(BrennBar, ToggleNeedsTheBarEnabled) {
  d.menu.sound = 1;
  // Before set-up the bar is not available, and the toggle succeeds without a host call or a
  // sound.
  ASSERT_EQ(sys_call(22, Params().num(1)), Error::None);
  EXPECT_TRUE(win.calls.empty());
  EXPECT_TRUE(sys->commands.empty());
  ASSERT_EQ(sys_call(22, Params().num(0)), Error::None);
  win.calls.clear();
  ASSERT_EQ(sys_call(22, Params().num(1)), Error::None);
  // The window is shown first and then painted: upload, clear, copy, present.
  EXPECT_EQ(win.calls,
            (std::vector<std::string>{"show", "upload", "clear", "copy", "present"}));
  EXPECT_EQ(d.bar.open, 1);
  EXPECT_EQ(commands_of(19, 0).size(), 1u);
  ASSERT_EQ(sys_call(22, Params().num(2)), Error::None);
  EXPECT_EQ(sys->var16(18), 1);
  // Disabling hides without a sound.
  ASSERT_EQ(sys_call(22, Params().num(6)), Error::None);
  EXPECT_EQ(win.calls.back(), "hide");
  EXPECT_EQ(d.bar.open, 0);
  // Still the one sound from opening, since the commands were not cleared in between.
  EXPECT_EQ(commands_of(19, 0).size(), 1u);
}

TEST_F(BrennBar, OperationsOnMissingPartsFail) {
  // Each operation checks for the part it needs before calling the host: 5, 6 and 7 need the
  // renderer, 0 and 8 the window, and 4 the texture.
  for (uint8_t op : {5, 6, 7})
    EXPECT_EQ(brenn_item_window_exec(d, 0, op), Error::ItemRendererNotCreated) << int(op);
  EXPECT_EQ(brenn_item_window_exec(d, 0, 0), Error::ItemWindowNotCreated);
  EXPECT_EQ(brenn_item_window_exec(d, 0, 8), Error::ItemWindowNotCreated);
  EXPECT_EQ(brenn_item_window_exec(d, 0, 4), Error::ItemTextureNotCreated);
  EXPECT_TRUE(win.calls.empty());
  EXPECT_EQ(sys_call(22, Params().num(11)), Error::FatalCallbackReturned);
  EXPECT_EQ(kinds(), std::vector<uint8_t>{162});
}

TEST_F(BrennBar, EmbeddedBarIsDrawnOnOverlayOne) {
  d.bar.in_screen = 1;
  // Slot 7 is the picture the bar is copied from.
  for (int xx = 0; xx < 320; ++xx)
    for (int y = 0; y < 32; ++y) set_rgb(7, xx, y, 10, 20, 30);
  ASSERT_EQ(sys_call(22, Params().num(0)), Error::None);
  ASSERT_EQ(sys_call(22, Params().num(1)), Error::None);
  EXPECT_EQ(gfx.overlays[1].visible & 1, 1);
  SDL_Surface* ov = gfx.overlays[1].surface;
  ASSERT_NE(ov, nullptr);
  // (200, 230) lies inside the bar, at its own (40, 6). The overlay has four bytes per pixel.
  const uint8_t* p = static_cast<uint8_t*>(ov->pixels) + 230 * ov->pitch + 200 * 4;
  EXPECT_EQ(p[0], 10);
  EXPECT_EQ(p[2], 30);
  // (10, 10) lies outside the bar, where the overlay holds only a veil with alpha 200.
  const uint8_t* veil = static_cast<uint8_t*>(ov->pixels) + 10 * ov->pitch + 10 * 4;
  EXPECT_EQ(veil[3], 200);
}

}  // namespace
}  // namespace kz3::testing
