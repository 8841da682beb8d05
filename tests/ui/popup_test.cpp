// Popup menus over a fake window platform and fake UI services: the layout
// and its pixels, the modal loop's presses and releases, the delayed
// submenu opens and closes, the slot limit, the one-menu rule, the input
// reset and the outside close.
#include <SDL_events.h>
#include <SDL_surface.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>

#include "ui/popup_menu.h"

namespace kz3 {
namespace {

// The fake poll_event hands out the front entry once the clock has reached at, an absolute time in
// milliseconds. It looks at the front alone, so entries must be pushed in time order: a late one
// in front holds back earlier ones behind it.
struct Scripted {
  uint32_t at;
  SDL_Event event;
};

// The fakes capture nothing and reach their state through the global rig pointer, so one PopupRig
// must be installed there before a service is called. The log keeps windows, cursor changes and
// actions in one sequence, which lets the tests check their order.
struct PopupRig {
  uint32_t now = 1000;
  uintptr_t next_window = 10;
  // A destroyed window stays in the map as false, so a test can still ask about it after the run.
  std::map<uintptr_t, bool> windows;  // alive
  int created = 0;
  SDL_Window* focus = nullptr;
  int32_t mx = 0, my = 0;
  std::deque<Scripted> script;
  std::vector<std::string> log;
  std::vector<std::pair<uint8_t, int32_t>> menu_warnings;
  uint64_t generation = 0;
  int frames = 0;
  std::function<void()> each_frame;
  int visible = 0;
  PopupHost* host = nullptr;
};
PopupRig* rig = nullptr;

// A window handle is just its number cast to a pointer. The fakes cast it back and do not
// dereference it, and window_id returns the same number that scripted events carry.
SDL_Window* win(uintptr_t v) { return reinterpret_cast<SDL_Window*>(v); }

PopupWindowServices fake_platform() {
  PopupWindowServices p{};
  // Numbers rise by one from 10, so a test can work out the id of a window before it exists: the
  // first is 10 and its first submenu is 11. None of them meets 5, the id given to
  // popup_host_init.
  p.create_popup_window = [](void*, int32_t x, int32_t y, int32_t w, int32_t h) {
    const uintptr_t id = rig->next_window++;
    rig->windows[id] = true;
    ++rig->created;
    rig->log.push_back("window " + std::to_string(id) + " " + std::to_string(x) + "," +
                       std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h));
    return win(id);
  };
  p.destroy_window = [](void*, SDL_Window* w) {
    rig->windows[reinterpret_cast<uintptr_t>(w)] = false;
  };
  p.window_id = [](void*, SDL_Window* w) { return uint32_t(reinterpret_cast<uintptr_t>(w)); };
  // Renderers and textures reuse the window's number, which gives non-null handles with nothing
  // behind them. No pixels pass through them; the pixel tests read the surface of the PopupNode
  // instead.
  p.create_renderer = [](void*, SDL_Window* w) { return reinterpret_cast<SDL_Renderer*>(w); };
  p.destroy_renderer = [](void*, SDL_Renderer*) {};
  p.prepare_renderer = [](void*, SDL_Renderer*, int32_t, int32_t, const PopupDiagSink&) {
    return Error::None;
  };
  p.create_texture = [](void*, SDL_Renderer* r, uint32_t, int32_t, int32_t) {
    return reinterpret_cast<SDL_Texture*>(r);
  };
  p.destroy_texture = [](void*, SDL_Texture*) {};
  p.present_surface = [](void*, SDL_Renderer*, SDL_Texture*, const void*, int32_t,
                         const PopupDiagSink&) { return Error::None; };
  p.mouse_focus = [](void*) { return rig->focus; };
  p.logical_mouse_state = [](void*, int32_t* x, int32_t* y) {
    *x = rig->mx;
    *y = rig->my;
    return 0u;
  };
  p.get_ticks = [](void*) { return rig->now; };
  p.video_driver = [](void*) { return PlatformText{"dummy", 5}; };
  // A negative value only asks for the current state, and the old state is returned in both cases.
  p.set_cursor_visibility = [](void*, int32_t v) {
    const int old = rig->visible;
    if (v >= 0) rig->visible = v;
    return old;
  };
  p.poll_event = [](void*, SDL_Event* e) {
    // Reporting no event while the front one lies in the future lets the loop finish its frame and
    // reach wait_frame, which moves the clock on.
    if (rig->script.empty() || rig->script.front().at > rig->now) return false;
    *e = rig->script.front().event;
    rig->script.pop_front();
    if (e->type == SDL_MOUSEMOTION) {  // the pointer moves with its event
      // Focus and position change on delivery, not when the script is written, so mouse_focus and
      // logical_mouse_state agree with the last motion the menu has received.
      rig->focus = win(e->motion.windowID);
      rig->mx = e->motion.x;
      rig->my = e->motion.y;
    }
    return true;
  };
  return p;
}

UiServices fake_ui() {
  UiServices u{};
  // Seven pixels per byte keeps the expected sizes easy to work out: "Abc" is 21 wide and "Second"
  // is 42.
  u.measure_text = [](UiContext&, const char* t) {
    return UiWidth{uint32_t(std::strlen(t) * 7), Error::None};
  };
  u.draw_text = [](UiContext&, SDL_Surface*, int32_t, int32_t, const char*, GfxColor) {
    return Error::None;
  };
  u.get_icon = [](UiContext&, int32_t) { return static_cast<SDL_Surface*>(nullptr); };
  u.report_menu = [](UiContext&, uint8_t k, int32_t v) { rig->menu_warnings.emplace_back(k, v); };
  u.report_window = [](UiContext&, uint8_t, const char*, size_t) { return Error::ExitRequested; };
  u.window_event = [](UiContext&, const SDL_Event&) {
    rig->log.push_back("game window event");
    return Error::None;
  };
  u.present = [](UiContext&) { return Error::None; };
  u.default_cursor = [](UiContext&) { rig->log.push_back("default cursor"); };
  u.restore_cursor = [](UiContext&) {
    rig->log.push_back("restore cursor");
    return Error::None;
  };
  u.get_ticks = [](UiContext&) { return rig->now; };
  // Of the fakes, this one alone moves the clock, and both get_ticks services read it. No real
  // time passes, so the delays are exact and the tests are fast.
  u.wait_frame = [](UiContext&, uint32_t ms) {
    rig->now += ms;
    return Error::None;
  };
  u.pre_poll = [](UiContext&) {
    // The count runs on through a whole test, across several menu runs. At 16 ms a frame, 500
    // frames are 8 seconds of fake time, far beyond the last scripted event at 800 ms.
    if (++rig->frames > 500) return Error::HostStopRequested;  // a stuck loop ends the test
    // This runs before the frame's events are polled, so a callback sees the state that the
    // previous frame left behind.
    if (rig->each_frame) rig->each_frame();
    return Error::None;
  };
  u.input_generation = [](UiContext&) { return rig->generation; };
  return u;
}

SDL_Event motion(uint32_t window, int32_t x, int32_t y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = window;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}
// The event carries no position. A test that wants the press on an item has to send a motion
// first, which sets what logical_mouse_state returns.
SDL_Event button(bool down, uint32_t window, uint8_t b = 1) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = window;
  e.button.button = b;
  return e;
}
SDL_Event escape() {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = SDLK_ESCAPE;
  return e;
}

class PopupTest : public ::testing::Test {
 protected:
  // The rig must be set before the host is used, since the services read it. The host gets
  // pointers to platform, ui and ui_ctx, so these members have to outlive it.
  void SetUp() override {
    rig = &r;
    r.host = &host;
    popup_host_init(host, Allocator{}, &platform, nullptr, &ui_ctx, &ui, 5);
  }
  // The host goes first, while the menus and the rig still exist, because destroy_window writes
  // through rig. Clearing rig comes last.
  void TearDown() override {
    popup_host_free(host);
    for (Menu* m : menus) menu_items_free(m);
    rig = nullptr;
  }
  // The reference is to the Menu itself and not to the vector's slot, so it stays valid when later
  // calls make the vector grow.
  Menu& menu() {
    menus.push_back(menu_new(Allocator{}).value);
    return *menus.back();
  }
  // The delay counts from the clock at the time of the call. The clock stands still between runs,
  // so events scripted just before popup_menu_run are relative to its start, also for a second run
  // in the same test.
  void at(uint32_t dt, SDL_Event e) { r.script.push_back({r.now + dt, e}); }
  static Error record(void* u) {
    rig->log.push_back(std::string("action ") + static_cast<const char*>(u));
    // The menu is closed before the action runs.
    for (auto& [id, alive] : rig->windows)
      if (alive) rig->log.push_back("still open");
    return Error::None;
  }
  // The surface has three bytes per pixel. Rows are pitch bytes apart, which may be more than
  // three times the width, and c picks the byte in the same order as kPopupScheme.
  uint8_t rgb(SDL_Surface* s, int x, int y, int c) {
    return static_cast<uint8_t*>(s->pixels)[y * s->pitch + x * 3 + c];
  }
  bool is(SDL_Surface* s, int x, int y, uint8_t colour) {
    return rgb(s, x, y, 0) == kPopupScheme[colour][0] && rgb(s, x, y, 1) == kPopupScheme[colour][1] &&
           rgb(s, x, y, 2) == kPopupScheme[colour][2];
  }

  PopupRig r;
  PopupWindowServices platform = fake_platform();
  UiServices ui = fake_ui();
  UiContext ui_ctx;
  PopupHost host;
  std::vector<Menu*> menus;
};

// A row is 18 pixels high and the frame adds 3 above and 3 below, hence 24 for one item. With a
// separator of 8 the second menu is 6 + 18 + 8 + 18 = 50 high.
TEST_F(PopupTest, LayoutSizesAndFrame) {
  Menu& one = menu();
  ASSERT_TRUE(menu_item_add(one, -1, "Abc", nullptr, nullptr, nullptr).ok());
  PopupNode n;
  ASSERT_TRUE(popup_menu_draw(host, one, 0, 0, &n).ok());
  EXPECT_EQ(n.width, 6 + 21 + 14);
  EXPECT_EQ(n.height, 24);
  EXPECT_TRUE(is(n.surface, 10, 10, kPopupBackground));
  EXPECT_TRUE(is(n.surface, 1, 1, kPopupLightEdge));
  EXPECT_TRUE(is(n.surface, n.width - 2, 5, kPopupShadow));
  EXPECT_TRUE(is(n.surface, n.width - 1, 5, kPopupDarkEdge));
  EXPECT_TRUE(is(n.surface, 5, n.height - 1, kPopupDarkEdge));
  // popup_menu_draw is called directly here, without the modal loop, so the test marks the node as
  // open itself before popup_menu_free.
  n.open = 1;
  popup_menu_free(host, n);

  Menu& two = menu();
  ASSERT_TRUE(menu_item_add(two, -1, "A", nullptr, nullptr, nullptr).ok());
  ASSERT_TRUE(menu_add_separator(two).ok());
  // Icon 2 on one item moves the labels of the whole menu to x 24, although the fake get_icon
  // returns no surface. The shortcut takes 4 * 7 = 28 pixels plus a gap of 12.
  ASSERT_TRUE(menu_item_add(two, 2, "B", "Ctrl", nullptr, nullptr).ok());
  ASSERT_TRUE(popup_menu_draw(host, two, 0, 0, &n).ok());
  EXPECT_EQ(n.height, 50);
  EXPECT_EQ(n.label_x, 24);  // the icon column
  EXPECT_EQ(n.width, 24 + 7 + (28 + 12) + 14);
  EXPECT_EQ(n.key_x, 24 + 7 + 12);
  // The separator follows the first row: 3 + 18 = 21. Its two lines lie 3 and 4 pixels further
  // down, at 24 and 25.
  EXPECT_EQ(two.items[1].row_y, 21u);
  EXPECT_TRUE(is(n.surface, 5, 24, kPopupShadow));
  EXPECT_TRUE(is(n.surface, 5, 25, kPopupLightEdge));
  EXPECT_TRUE(is(n.surface, n.width - 1, 24, kPopupShadow));  // over the frame's right edge
  n.open = 1;
  popup_menu_free(host, n);
}

TEST_F(PopupTest, ArrowAndCheckmarkPixels) {
  Menu& m = menu();
  Menu* sub = menu_new(Allocator{}).value;
  ASSERT_TRUE(menu_build_submenu(m, "More", sub).ok());
  const char* labels[] = {"On"};
  ASSERT_TRUE(menu_add_choice_group(m, labels, 1, 1, 0, nullptr, nullptr).ok());
  PopupNode n;
  ASSERT_TRUE(popup_menu_draw(host, m, 0, 0, &n).ok());
  // The arrow starts 5 pixels below the top of the first row, at y 8, and its left column is 11
  // pixels in from the right edge. Row 3 is the widest with four pixels, so column 3 is set there
  // and empty again one row later.
  const int ay = 3 + 5, ax = n.width - 11;
  // Arrow rows #... ##.. ###. #### ...
  EXPECT_TRUE(is(n.surface, ax, ay, kPopupText));
  EXPECT_TRUE(is(n.surface, ax + 1, ay, kPopupBackground));
  EXPECT_TRUE(is(n.surface, ax + 3, ay + 3, kPopupText));
  EXPECT_TRUE(is(n.surface, ax + 3, ay + 4, kPopupBackground));
  // Checkmark rows ......# .....## #...### ##.###. ...
  const int cy = 21 + 5;
  // The mark is seven pixels wide from x 6 to 12, and its top row has just the last one set. The
  // choice is the second row, which starts at y 21.
  EXPECT_TRUE(is(n.surface, 12, cy, kPopupText));
  EXPECT_TRUE(is(n.surface, 11, cy, kPopupBackground));
  EXPECT_TRUE(is(n.surface, 6, cy + 2, kPopupText));
  EXPECT_TRUE(is(n.surface, 8, cy + 3, kPopupBackground));
  EXPECT_TRUE(is(n.surface, 8, cy + 6, kPopupText));
  // Highlighted: the highlight scheme.
  n.open = 1;
  // Redrawing entry 1 alone must keep the shape and change both colours, so the same two pixels
  // are read again.
  ASSERT_EQ(popup_menu_draw_entry(host, n, 1, true), Error::None);
  EXPECT_TRUE(is(n.surface, 12, cy, kPopupHighlightText));
  EXPECT_TRUE(is(n.surface, 11, cy, kPopupHighlight));
  popup_menu_free(host, n);
}

TEST_F(PopupTest, ClickRunsTheActionAfterClosing) {
  Menu& m = menu();
  ASSERT_TRUE(menu_item_add(m, -1, "First", nullptr, record, (void*)"first").ok());
  ASSERT_TRUE(menu_item_add(m, -1, "Second", nullptr, record, (void*)"second").ok());
  const uint32_t w = uint32_t(r.next_window);
  // Rows start at y 3 and 21, so y 25 lies on "Second". The motion comes before the press to give
  // the menu a hovered item.
  at(0, motion(w, 10, 25));
  at(16, button(true, w));
  at(32, button(false, w));
  ASSERT_EQ(popup_menu_run(host, m, 40, 50), Error::None);
  // Both rows and the frame make 2 * 18 + 6 = 42, and the width follows the longer label, 6 * 7 =
  // 42.
  EXPECT_EQ(r.log.front(), "window 10 40,50 " + std::to_string(6 + 42 + 14) + "x42");
  EXPECT_EQ(r.log[1], "default cursor");
  EXPECT_EQ(r.log[2], "action second");
  EXPECT_EQ(r.log.back(), "restore cursor");
  EXPECT_EQ(host.running_root, nullptr);
}

TEST_F(PopupTest, PressOnOneReleaseOnAnotherRunsNothing) {
  Menu& m = menu();
  ASSERT_TRUE(menu_item_add(m, -1, "A", nullptr, record, (void*)"a").ok());
  ASSERT_TRUE(menu_item_add(m, -1, "B", nullptr, record, (void*)"b").ok());
  const uint32_t w = uint32_t(r.next_window);
  at(0, motion(w, 10, 5));
  at(16, button(true, w));
  // The pointer moves from the first row, y 5, to the second, y 25, with the button down. Escape
  // then ends the run should the menu still be up.
  at(32, motion(w, 10, 25));
  at(48, button(false, w));
  at(64, escape());
  ASSERT_EQ(popup_menu_run(host, m, 0, 0), Error::None);
  // rfind with position 0 matches only at the start of the string, so this asks whether a line
  // begins with "action".
  for (const std::string& l : r.log) EXPECT_EQ(l.rfind("action", 0), std::string::npos) << l;
}

TEST_F(PopupTest, AnInputResetDropsThePress) {
  Menu& m = menu();
  ASSERT_TRUE(menu_item_add(m, -1, "A", nullptr, record, (void*)"a").ok());
  const uint32_t w = uint32_t(r.next_window);
  at(0, motion(w, 10, 5));
  at(16, button(true, w));
  at(48, button(false, w));
  at(64, escape());
  r.each_frame = [&] {
    // The press arrives at 1016 and the release at 1048, so the generation changes between them.
    // The equality relies on 16 ms frames, which bring the clock exactly to 1032.
    if (r.now == 1032) ++r.generation;
  };
  ASSERT_EQ(popup_menu_run(host, m, 0, 0), Error::None);
  for (const std::string& l : r.log) EXPECT_EQ(l.rfind("action", 0), std::string::npos) << l;
}

TEST_F(PopupTest, ClickOutsideClosesWithoutRunning) {
  Menu& m = menu();
  ASSERT_TRUE(menu_item_add(m, -1, "A", nullptr, record, (void*)"a").ok());
  at(0, button(true, 5));  // the game window
  ASSERT_EQ(popup_menu_run(host, m, 0, 0), Error::None);
  for (const std::string& l : r.log) EXPECT_EQ(l.rfind("action", 0), std::string::npos) << l;
  EXPECT_FALSE(r.windows[10]);
}

TEST_F(PopupTest, SubmenusOpenAndClose200msLater) {
  Menu& m = menu();
  Menu* sub = menu_new(Allocator{}).value;
  ASSERT_TRUE(menu_item_add(*sub, -1, "Inner", nullptr, record, (void*)"inner").ok());
  ASSERT_TRUE(menu_build_submenu(m, "Sub", sub).ok());
  ASSERT_TRUE(menu_item_add(m, -1, "Other", nullptr, record, (void*)"other").ok());
  const uint32_t w = uint32_t(r.next_window);
  std::map<uint32_t, int> windows_at;
  // The map is keyed by milliseconds since the start of the run and holds how many windows were
  // alive before that frame polled its events.
  r.each_frame = [&] {
    int alive = 0;
    for (auto& [id, a] : r.windows) alive += a;
    windows_at[r.now - 1000] = alive;
  };
  // The delay is up at 200, between the frames at 192 and 208, so the frame at 208 opens the
  // submenu and the count at 224 shows it. Leaving at 400 works the same way: due at 600, closed
  // in the frame at 608, seen at 624.
  at(0, motion(w, 10, 5));     // rest on "Sub"
  at(400, motion(w, 10, 25));  // move to "Other"
  at(800, escape());
  ASSERT_EQ(popup_menu_run(host, m, 0, 0), Error::None);
  // Counted at the start of each 16 ms frame: the frame at 208 ms opens it.
  EXPECT_EQ(windows_at[208], 1);
  EXPECT_EQ(windows_at[224], 2);  // opened 200 ms after the hover
  EXPECT_EQ(windows_at[608], 2);
  EXPECT_EQ(windows_at[624], 1);  // closed 200 ms after leaving
  // The submenu sits at the parent's right edge, at the item's row.
  const int32_t parent_w = 6 + 35 + 16 + 14;
  // The parent is 71 wide, with 35 for "Other" and 16 for the arrow, and the submenu overlaps it
  // by 3, at x 68. Its y of 0 puts its own first row at 3, level with "Sub".
  EXPECT_NE(std::find(r.log.begin(), r.log.end(),
                      "window 11 " + std::to_string(parent_w - 3) + ",0 " +
                          std::to_string(6 + 35 + 14) + "x24"),
            r.log.end());
}

TEST_F(PopupTest, BriefHoverOpensNothingAndEnteringKeepsIt) {
  Menu& m = menu();
  Menu* sub = menu_new(Allocator{}).value;
  ASSERT_TRUE(menu_item_add(*sub, -1, "Inner", nullptr, record, (void*)"inner").ok());
  ASSERT_TRUE(menu_build_submenu(m, "Sub", sub).ok());
  ASSERT_TRUE(menu_item_add(m, -1, "Other", nullptr, nullptr, nullptr).ok());
  const uint32_t w = uint32_t(r.next_window);
  at(0, motion(w, 10, 5));
  at(100, motion(w, 10, 25));  // left before 200 ms
  at(400, escape());
  ASSERT_EQ(popup_menu_run(host, m, 0, 0), Error::None);
  // The root is the one window made, so leaving at 100 ms cancelled the pending open.
  EXPECT_EQ(r.created, 1);

  // Into the open submenu, then a click on its item.
  r.script.clear();
  r.log.clear();
  // The second run opens new windows with the next numbers: the root gets w2 and the submenu the
  // one after it. The ids of the first run no longer match anything.
  const uint32_t w2 = uint32_t(r.next_window), child = w2 + 1;
  SDL_Event enter{};
  enter.type = SDL_WINDOWEVENT;
  enter.window.windowID = child;
  enter.window.event = SDL_WINDOWEVENT_ENTER;
  at(0, motion(w2, 10, 5));
  at(300, motion(child, 10, 5));
  at(300, enter);
  // The press comes 300 ms after the pointer left the parent's item, longer than the 200 ms close
  // delay. It can reach the submenu only if entering it kept it open.
  at(600, button(true, child));
  at(616, button(false, child));
  ASSERT_EQ(popup_menu_run(host, m, 0, 0), Error::None);
  EXPECT_NE(std::find(r.log.begin(), r.log.end(), "action inner"), r.log.end());
}

TEST_F(PopupTest, TheSeventeenthDelayedOpenIsReported) {
  Menu& m = menu();
  for (int i = 0; i < 17; ++i) {
    Menu* sub = menu_new(Allocator{}).value;
    ASSERT_TRUE(menu_build_submenu(m, "S", sub).ok());
  }
  const uint32_t w = uint32_t(r.next_window);
  // Item i starts at y 3 + 18 * i, so the last motion is at 291. All of them are due at once and
  // start 17 delayed opens, one more than there are slots. Escape at 16 ms ends the run long
  // before an open is due.
  for (int i = 0; i < 17; ++i) at(0, motion(w, 10, 3 + 18 * i));
  at(16, escape());
  ASSERT_EQ(popup_menu_run(host, m, 0, 0), Error::None);
  ASSERT_EQ(r.menu_warnings.size(), 1u);
  EXPECT_EQ(r.menu_warnings[0].first, 1);
}

TEST_F(PopupTest, OneMenuAtATimeAndTheOutsideClose) {
  Menu& m = menu();
  ASSERT_TRUE(menu_item_add(m, -1, "A", nullptr, nullptr, nullptr).ok());
  Error second = Error::None;
  bool closed = false;
  r.each_frame = [&] {
    // The count goes up before the callback runs, so the first frame is 1. The nested call happens
    // while the first menu is still running and must be refused without making a window.
    if (r.frames == 2) second = popup_menu_run(host, m, 0, 0);
    // No Escape is scripted, so this close is what ends the run with None. Without it the frame
    // limit would return HostStopRequested.
    if (r.frames == 3) closed = popup_menu_close_from_outside(host);
  };
  ASSERT_EQ(popup_menu_run(host, m, 0, 0), Error::None);
  EXPECT_EQ(second, Error::GameMenuAlreadyOpen);
  EXPECT_TRUE(closed);
  EXPECT_EQ(r.created, 1);
  // With no menu running there is nothing to close, and the answer is false.
  EXPECT_FALSE(popup_menu_close_from_outside(host));
  EXPECT_EQ(r.log.back(), "restore cursor");
}

TEST_F(PopupTest, HostStopEndsTheLoop) {
  Menu& m = menu();
  ASSERT_TRUE(menu_item_add(m, -1, "A", nullptr, nullptr, nullptr).ok());
  // The first pre_poll already finds the count above 500 and stops the loop. The window must still
  // be destroyed and the cursor restored on this error path.
  r.frames = 1000;
  EXPECT_EQ(popup_menu_run(host, m, 0, 0), Error::HostStopRequested);
  EXPECT_FALSE(r.windows[10]);
  EXPECT_EQ(r.log.back(), "restore cursor");
}

}  // namespace
}  // namespace kz3
