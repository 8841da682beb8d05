// The native screens' widget system over the real runtime with scripted
// pointer, buttons and clock: hit testing, hotspots, injected events, the
// result codes, open and repaint order, the window drag with its snap, and
// the prompt box with its place, its timed notice and its answers.
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "t2_rig.h"

namespace kz3::t2test {
namespace {

uint32_t scr_win() { return scripted().window_id; }

// A widget that records the events it gets and answers a set code.
struct Probe {
  explicit Probe(std::string n, std::vector<std::string>* l = nullptr)
      : name(std::move(n)), log(l) {}
  std::string name;
  std::vector<std::string>* log = nullptr;
  uint16_t answer = 0;
  std::vector<int16_t> events;
  Tavernoki2Widget w;
};

Tavernoki2WidgetAnswer probe_cb(void* user, Tavernoki2Screen&, Tavernoki2Widget& w) {
  Probe& p = *static_cast<Probe*>(user);
  p.events.push_back(w.event);
  if (p.log && w.event == kT2EventDraw) p.log->push_back(p.name);
  return {w.event == kT2EventDraw ? uint16_t{0} : p.answer, Error::None};
}

void probe_at(Probe& p, int16_t x, int16_t y, int16_t w, int16_t h) {
  p.w.user = &p;
  p.w.callback = probe_cb;
  p.w.x = x;
  p.w.y = y;
  p.w.w = w;
  p.w.h = h;
}

struct ScreenRig {
  Rig rig;
  Tavernoki2Game& g = rig.rt().game;
  Tavernoki2Screen& s = g.screen;
  Tavernoki2ScreenOps ops = tavernoki2_screen_ops(g.ui);
  ~ScreenRig() { s = Tavernoki2Screen{}; }
  Tavernoki2Dispatch step(const std::vector<RawEvent>& events = {}) {
    for (const RawEvent& e : events) scripted().events.push_back(e);
    return tavernoki2_screen_dispatch(s, ops);
  }
  uint8_t px(int x, int y) { return rig.m().display.surfaces[0].pixels[y * 640 + x]; }
};

TEST(Tavernoki2Screen, HitsHoversAndButtons) {
  ScreenRig r;
  Probe low("low"), high("high");
  probe_at(low, 8, 8, 200, 200);
  probe_at(high, 8, 8, 100, 100);
  ASSERT_EQ(tavernoki2_widget_open(r.s, r.ops, low.w), Error::None);
  ASSERT_EQ(tavernoki2_widget_open(r.s, r.ops, high.w), Error::None);
  scripted().pointer = {50, 50, Error::None};
  ASSERT_EQ(r.step().error, Error::None);
  EXPECT_EQ(static_cast<uint16_t>(high.events.back()), 0x8000);  // a resting pointer: hover
  // A hidden but enabled widget still takes hits; a disabled one never.
  high.w.flags = kT2WidgetHidden;
  high.events.clear();
  r.step();
  EXPECT_EQ(high.events.size(), 1u);
  high.w.flags = kT2WidgetDisabled;
  r.step();
  EXPECT_EQ(high.events.size(), 1u);
  EXPECT_EQ(static_cast<uint16_t>(low.events.back()), 0x8000);
  // Confirm and cancel: the left and the right button.
  r.step({ev_button(scr_win(), 1, true)});
  EXPECT_EQ(static_cast<uint16_t>(low.events.back()), 0x8001);
  r.step({ev_button(scr_win(), 1, false), ev_button(scr_win(), 3, true)});
  r.step();
  EXPECT_EQ(static_cast<uint16_t>(low.events.back()), 0x8002);
  // No widget under the pointer: nothing is called.
  const size_t before = low.events.size();
  scripted().pointer = {300, 300, Error::None};
  EXPECT_FALSE(r.step().ended);
  EXPECT_EQ(low.events.size(), before);
}

Tavernoki2WidgetAnswer spot_cb(void* user, Tavernoki2Screen& s, Tavernoki2Hotspot& h) {
  auto& seen = *static_cast<std::vector<std::array<int32_t, 3>>*>(user);
  seen.push_back({h.state, s.pointer_x, s.pointer_y});
  return {kT2ResultEnd, Error::None};
}

TEST(Tavernoki2Screen, HotspotsSeeTheWidgetRelativePointer) {
  ScreenRig r;
  std::vector<std::array<int32_t, 3>> seen;
  Tavernoki2Hotspot a, b;
  a = {&seen, spot_cb, &b, 0, 0, 10, 10, 0};
  b = {&seen, spot_cb, nullptr, 10, 0, 10, 10, 0};
  Probe p("p");
  probe_at(p, 40, 32, 64, 48);
  p.w.hotspots = &a;
  ASSERT_EQ(tavernoki2_widget_open(r.s, r.ops, p.w), Error::None);
  ASSERT_EQ(seen.size(), 2u);  // each hotspot drew itself
  EXPECT_EQ(seen[0][0], 3);
  seen.clear();
  scripted().pointer = {55, 35, Error::None};
  const Tavernoki2Dispatch d = r.step();
  EXPECT_TRUE(d.ended);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::array<int32_t, 3>{0, 15, 3}));
  // Inside the widget but on no hotspot: code 0, the widget itself is not called.
  seen.clear();
  p.events.clear();
  scripted().pointer = {90, 70, Error::None};
  EXPECT_FALSE(r.step().ended);
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(p.events.empty() || p.events.back() == kT2EventDraw);
}

TEST(Tavernoki2Screen, InjectedEventsReachOnlyTheTopWidget) {
  ScreenRig r;
  Probe low("low"), high("high");
  probe_at(low, 8, 8, 200, 200);
  probe_at(high, 8, 8, 100, 100);
  ASSERT_EQ(tavernoki2_widget_open(r.s, r.ops, low.w), Error::None);
  ASSERT_EQ(tavernoki2_widget_open(r.s, r.ops, high.w), Error::None);
  low.events.clear();
  high.events.clear();
  r.s.capture_pending = true;
  r.s.capture_widget = &low.w;
  r.s.capture_event = static_cast<int16_t>(0x8002);
  EXPECT_FALSE(r.step().ended);
  EXPECT_TRUE(low.events.empty());
  EXPECT_TRUE(high.events.empty());
  EXPECT_FALSE(r.s.capture_pending);  // dropped, not kept
  // With the widget above it disabled the event arrives.
  high.w.flags = kT2WidgetDisabled;
  r.s.capture_pending = true;
  r.s.capture_widget = &low.w;
  r.s.capture_event = static_cast<int16_t>(0x8002);
  low.answer = kT2ResultEnd;
  EXPECT_TRUE(r.step().ended);
  ASSERT_EQ(low.events.size(), 1u);
  EXPECT_EQ(static_cast<uint16_t>(low.events[0]), 0x8002);
}

TEST(Tavernoki2Screen, ResultCodes) {
  std::vector<std::string> log;
  struct Case {
    uint16_t code;
    bool ended;
    std::vector<std::string> paints;  // after the event
    bool top_linked;
    uint16_t top_flags;
  };
  const Case cases[] = {
      {0, false, {}, true, 0},
      {9, false, {}, true, 0},
      {1, true, {}, true, 0},
      {2, true, {"low"}, false, 0},
      {3, false, {"low"}, false, 0},
      {4, true, {}, false, 0},
      {5, false, {"high"}, true, 0},
      {6, false, {"low", "high"}, true, 0},
      {8, false, {"low"}, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ScreenRig r;
    Probe low("low", &log), high("high", &log);
    probe_at(low, 8, 8, 200, 200);
    probe_at(high, 8, 8, 100, 100);
    ASSERT_EQ(tavernoki2_widget_open(r.s, r.ops, low.w), Error::None);
    ASSERT_EQ(tavernoki2_widget_open(r.s, r.ops, high.w), Error::None);
    high.answer = c.code;
    log.clear();
    scripted().pointer = {20, 20, Error::None};
    const Tavernoki2Dispatch d = r.step();
    ASSERT_EQ(d.error, Error::None);
    EXPECT_EQ(d.ended, c.ended);
    EXPECT_EQ(log, c.paints);
    EXPECT_EQ(tavernoki2_widget_in_stack(r.s, high.w), c.top_linked);
    EXPECT_EQ(high.w.flags, c.top_flags);
    if (c.code == 4) EXPECT_EQ(low.w.next, nullptr);
  }
}

TEST(Tavernoki2Screen, ClosingTheLastWidgetRepaintsNothing) {
  ScreenRig r;
  std::vector<std::string> log;
  Probe only("only", &log);
  probe_at(only, 8, 8, 100, 100);
  only.answer = kT2ResultCloseEnd;
  ASSERT_EQ(tavernoki2_widget_open(r.s, r.ops, only.w), Error::None);
  log.clear();
  scripted().pointer = {20, 20, Error::None};
  EXPECT_TRUE(r.step().ended);
  EXPECT_EQ(r.s.head, nullptr);
  EXPECT_TRUE(log.empty());
}

TEST(Tavernoki2Screen, OpenAndRepaintOrder) {
  ScreenRig r;
  std::vector<std::string> log;
  Probe a("a", &log), b("b", &log), c("c", &log);
  probe_at(a, 8, 8, 32, 24);
  probe_at(b, 40, 8, 32, 24);
  probe_at(c, 72, 8, 32, 24);
  a.w.flags = 0xF0;  // the first widget keeps its other flag bits
  ASSERT_EQ(tavernoki2_widget_open(r.s, r.ops, a.w), Error::None);
  EXPECT_EQ(a.w.flags, 0xF0);
  b.w.flags = 0xF0;
  ASSERT_EQ(tavernoki2_widget_open(r.s, r.ops, b.w), Error::None);
  EXPECT_EQ(b.w.flags, 0);
  ASSERT_EQ(tavernoki2_widget_open(r.s, r.ops, c.w), Error::None);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
  // Bottom first.
  log.clear();
  b.w.flags = kT2WidgetHidden;
  ASSERT_EQ(tavernoki2_screen_repaint(r.s, r.ops), Error::None);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "c"}));
  // Opening a hidden widget again paints it and the visible ones below it.
  log.clear();
  ASSERT_EQ(tavernoki2_widget_open(r.s, r.ops, b.w), Error::None);
  EXPECT_EQ(log, (std::vector<std::string>{"b", "a"}));
  log.clear();
  ASSERT_EQ(tavernoki2_widget_open(r.s, r.ops, b.w), Error::None);
  EXPECT_TRUE(log.empty());
  // Windows cover the layer's cells under them.
  EXPECT_EQ(r.g.layer.covered[0][4], 1);
  EXPECT_EQ(r.g.layer.covered[0][7], 0);
}

TEST(Tavernoki2Screen, ACycleInTheStackIsRefused) {
  ScreenRig r;
  Probe a("a"), b("b");
  probe_at(a, 8, 8, 32, 24);
  probe_at(b, 8, 8, 32, 24);
  a.w.next = &b.w;
  b.w.next = &a.w;
  r.s.head = &a.w;
  r.s.limit = 16;
  scripted().pointer = {500, 300, Error::None};
  EXPECT_EQ(r.step().error, Error::Tavernoki2WidgetCycle);
  EXPECT_EQ(tavernoki2_screen_repaint(r.s, r.ops), Error::Tavernoki2WidgetCycle);
}

struct DragCase {
  int16_t w, h;
  int32_t px, py;  // the pointer at the drop
  uint8_t button;  // 1 drops, 3 cancels
  int16_t want_x, want_y;
  // In the stack: the snapped window is repainted. A window whose width is
  // no multiple of 16 may snap past the layer's last column, where the
  // covered-cell refresh refuses it; such a one is dragged outside a stack.
  bool stacked = true;
};

TEST(Tavernoki2Screen, ADroppedWindowSnapsToTheCells) {
  const DragCase cases[] = {
      {64, 48, 100 + 32, 50 + 24, 1, 104, 56},
      {100, 48, 600 + 50, 100 + 24, 1, 536, 104, false},  // clamped to 532 first
      {96, 48, 600 + 48, 100 + 24, 1, 536, 104},
      {64, 48, 0, 0, 1, 8, 8},
      {64, 48, 100 + 32, 50 + 24, 3, 200, 200},  // cancelled: stays
  };
  for (const DragCase& c : cases) {
    SCOPED_TRACE(c.px);
    ScreenRig r;
    Probe p("p");
    probe_at(p, 200, 200, c.w, c.h);
    if (c.stacked) ASSERT_EQ(tavernoki2_widget_open(r.s, r.ops, p.w), Error::None);
    const uint8_t* screen = r.rig.m().display.surfaces[0].pixels;
    const Bytes before(screen, screen + 640 * 400);
    scripted().pointer = {c.px, c.py, Error::None};
    scripted().warps.clear();
    scripted().events.push_back(ev_button(scr_win(), c.button, true));
    scripted().events.push_back(ev_button(scr_win(), c.button, false));
    ASSERT_EQ(tavernoki2_op_drag(r.g.ui, r.s, p.w), Error::None);
    EXPECT_EQ(p.w.x, c.want_x);
    EXPECT_EQ(p.w.y, c.want_y);
    EXPECT_EQ(scripted().warps.size(), 1u);
    // The outline is gone again.
    EXPECT_EQ(Bytes(screen, screen + 640 * 400), before);
  }
}

TEST(Tavernoki2Screen, DragRefusesOddSizes) {
  ScreenRig r;
  Probe p("p");
  for (const auto& [w, h] : {std::pair{0, 10}, {625, 10}, {10, 0}, {10, 385}}) {
    probe_at(p, 8, 8, static_cast<int16_t>(w), static_cast<int16_t>(h));
    EXPECT_EQ(tavernoki2_op_drag(r.g.ui, r.s, p.w), Error::InvalidTavernoki2WindowRectangle);
  }
}

// The prompt's box: its frame is colour 12 with a light top and left edge,
// its inside colour 15.
struct PromptCase {
  const char* text;
  int32_t px, py;
  int box_x, box_w, box_y;
};

TEST(Tavernoki2Prompt, TheBoxAvoidsThePointer) {
  const PromptCase cases[] = {
      {"", 0, 0, 312, 24, 176},
      {"", 300, 190, 312, 24, 272},
      {"ab", 271 - 8, 190, 304, 40, 176},  // just left of the grown box
      {"ab", 272 - 8, 190, 304, 40, 272},
      {"ab", 300, 246, 304, 40, 176},
  };
  for (const PromptCase& c : cases) {
    SCOPED_TRACE(c.box_y);
    ScreenRig r;
    scripted().pointer = {c.px, c.py, Error::None};
    scripted().delay_step = 15;
    const Tavernoki2PromptAnswer a = tavernoki2_prompt(r.g.ui, c.text, true);
    ASSERT_EQ(a.error, Error::None);
    EXPECT_TRUE(a.yes);  // a timed notice
    EXPECT_EQ(r.s.head, nullptr);
    EXPECT_EQ(r.px(c.box_x + 6, c.box_y + 15), 15);
    EXPECT_EQ(r.px(c.box_x - 1, c.box_y + 15), 0);
    EXPECT_EQ(r.px(c.box_x + c.box_w - 1, c.box_y + 15), 14);
    EXPECT_EQ(r.px(c.box_x + c.box_w, c.box_y + 15), 0);
    EXPECT_EQ(r.px(c.box_x + c.box_w / 2, c.box_y + 4), 14);  // the inner top line
  }
}

TEST(Tavernoki2Prompt, TimedNoticesWaitNinetyTicks) {
  ScreenRig r;
  scripted().pointer = {0, 0, Error::None};
  scripted().delay_step = 15;
  const uint64_t start = scripted().now;
  ASSERT_TRUE(tavernoki2_prompt(r.g.ui, "x", true).yes);
  EXPECT_GE(scripted().now - start, 90u * 15u);
  EXPECT_LT(scripted().now - start, 92u * 15u);
}

TEST(Tavernoki2Prompt, AQuestionAnswersTheButton) {
  for (const auto& [button, yes] : {std::pair{uint8_t{1}, true}, {uint8_t{3}, false}}) {
    ScreenRig r;
    std::vector<std::string> log;
    Probe under("under", &log);
    probe_at(under, 8, 8, 64, 48);
    ASSERT_EQ(tavernoki2_widget_open(r.s, r.ops, under.w), Error::None);
    under.events.clear();
    log.clear();
    scripted().pointer = {20, 20, Error::None};
    scripted().events.push_back(ev_motion(scr_win(), 20, 20));  // a hover first
    scripted().events.push_back(ev_button(scr_win(), button, true));
    scripted().events.push_back(ev_button(scr_win(), button, false));
    const Tavernoki2PromptAnswer a = tavernoki2_prompt(r.g.ui, "ok?", false);
    ASSERT_EQ(a.error, Error::None);
    EXPECT_EQ(a.yes, yes);
    // The prompt alone took the input; the stack is as before, repainted.
    for (int16_t e : under.events) EXPECT_EQ(e, kT2EventDraw);
    EXPECT_EQ(r.s.head, &under.w);
    EXPECT_EQ(under.w.prev, nullptr);
    EXPECT_EQ(under.w.flags, 0);
    EXPECT_FALSE(log.empty());
  }
}

TEST(Tavernoki2Prompt, ErrorsLeaveNoWidgetOfTheirsLinked) {
  ScreenRig r;
  EXPECT_EQ(tavernoki2_prompt(r.g.ui, std::string(4093, 'a'), true).error,
            Error::Tavernoki2DialogTooWide);
  scripted().present_error = Error::Tavernoki2Render;
  EXPECT_EQ(tavernoki2_prompt(r.g.ui, "x", false).error, Error::Tavernoki2Render);
  EXPECT_EQ(r.s.head, nullptr);
  scripted().present_error = Error::None;
}

}  // namespace
}  // namespace kz3::t2test
