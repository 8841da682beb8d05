// The classic hooks on a launched runtime: the wait for a frame (the
// session's poll, the queued keys, buttons and pointer, a quit, the pacing
// of presents), the present and the log; the machine hooks' forwards.
#include "runtime_support.h"

namespace kz3::testing {
namespace {

class ClassicWait : public ::testing::Test {
 protected:
  void SetUp() override {
    g.put("START.MES", {1});
    l = std::make_unique<ClassicLaunch>(g.root);
    ASSERT_TRUE(l->ok());
    classic_ticks() = 1000;
  }
  void TearDown() override { l.reset(); }

  Error wait(ClassicInput* in) {
    ClassicMachine& m = l->machine();
    return m.hooks.wait_frame(&m, in);
  }
  void key(uint32_t scan, bool down) { platform_push_key_event(l->window_id(), scan, down); }
  void button(uint8_t b, bool down, int32_t x, int32_t y) {
    platform_push_mouse_button_event(l->window_id(), b, down, x, y);
  }

  ClassicGameFolder g;
  std::unique_ptr<ClassicLaunch> l;
};

TEST_F(ClassicWait, KeysByScanCode) {
  struct Case {
    uint32_t scan;
    uint8_t ClassicInput::*byte;
  };
  const Case cases[] = {{27, &ClassicInput::cancel},   {41, &ClassicInput::cancel},
                        {42, &ClassicInput::cancel},   {29, &ClassicInput::confirm},
                        {40, &ClassicInput::confirm},  {44, &ClassicInput::confirm},
                        {88, &ClassicInput::confirm},  {79, &ClassicInput::right},
                        {80, &ClassicInput::left},     {81, &ClassicInput::down},
                        {82, &ClassicInput::up},       {224, &ClassicInput::control},
                        {228, &ClassicInput::control}};
  for (const Case& c : cases) {
    ClassicInput in;
    key(c.scan, true);
    ASSERT_EQ(wait(&in), Error::None);
    EXPECT_EQ(in.*c.byte, 1) << c.scan;
    key(c.scan, false);
    ASSERT_EQ(wait(&in), Error::None);
    EXPECT_EQ(in.*c.byte, 0) << c.scan;
  }
  ClassicInput in;
  key(4, true);  // A: not a key of the games
  ASSERT_EQ(wait(&in), Error::None);
  EXPECT_EQ(in.confirm | in.cancel | in.up | in.down | in.left | in.right | in.control, 0);
}

TEST_F(ClassicWait, KeysShareTheirByte) {
  ClassicInput in;
  key(44, true);  // Space held
  key(29, true);  // Z down, then up
  key(29, false);
  ASSERT_EQ(wait(&in), Error::None);
  EXPECT_EQ(in.confirm, 0);
}

TEST_F(ClassicWait, ButtonsAndPointer) {
  ClassicInput in;
  button(1, true, 100, 50);
  button(1, false, 100, 50);
  ASSERT_EQ(wait(&in), Error::None);
  EXPECT_EQ(in.confirm, 0);  // a press and release in one wait report nothing
  button(1, true, 700, 450);
  ASSERT_EQ(wait(&in), Error::None);
  EXPECT_EQ(in.confirm, 1);
  EXPECT_EQ(in.x, 639);
  EXPECT_EQ(in.y, 399);
  button(3, true, -5, 10);
  ASSERT_EQ(wait(&in), Error::None);
  EXPECT_EQ(in.cancel, 1);
  EXPECT_EQ(in.x, 0);
  EXPECT_EQ(in.y, 10);
  // The session's reset clears the four held bytes.
  l->rt.row->reset_input(l->rt);
  ASSERT_EQ(wait(&in), Error::None);
  EXPECT_EQ(in.confirm | in.cancel, 0);
}

TEST_F(ClassicWait, QuitEndsTheWaitBeforeLaterEvents) {
  ClassicInput in;
  key(29, true);
  classic_push_quit();
  key(41, true);
  EXPECT_EQ(wait(&in), Error::HostStopRequested);
  EXPECT_EQ(in.confirm, 0);  // answered all zero
  EXPECT_EQ(l->host().input.confirm, 1);
  EXPECT_EQ(l->host().input.cancel, 0);  // not applied yet
  ASSERT_EQ(wait(&in), Error::None);
  EXPECT_EQ(in.cancel, 1);
}

TEST_F(ClassicWait, SessionStopComesFirst) {
  ClassicInput in;
  key(29, true);
  l->session.poll_answers = {Error::HostStopRequested};
  EXPECT_EQ(wait(&in), Error::HostStopRequested);
  EXPECT_EQ(l->host().input.confirm, 0);  // the queue was not read
  ASSERT_EQ(wait(&in), Error::None);
  EXPECT_EQ(in.confirm, 1);
}

// Each wait here finds plane 0 changed, so that only the pacing holds a
// present back.
TEST_F(ClassicWait, PresentsArePaced) {
  ClassicInput in;
  uint8_t* screen = l->machine().planes.planes[0];
  auto changed_wait = [&] {
    ++screen[0];
    return wait(&in);
  };
  l->session.presents = 0;
  ASSERT_EQ(changed_wait(), Error::None);  // pending since the launch
  EXPECT_EQ(l->session.presents, 1);
  EXPECT_EQ(l->host().present_pending, 0);
  classic_ticks() += 10;
  ASSERT_EQ(changed_wait(), Error::None);
  EXPECT_EQ(l->session.presents, 1);  // 10 ms later: not yet
  classic_ticks() += 6;
  ASSERT_EQ(changed_wait(), Error::None);
  EXPECT_EQ(l->session.presents, 2);  // a frame period after the last
  l->rt.row->mark_redraw(l->rt);
  ASSERT_EQ(wait(&in), Error::None);
  EXPECT_EQ(l->session.presents, 3);  // asked for
  l->rt.row->set_frame_rate(l->rt, 10);
  classic_ticks() += 50;
  ASSERT_EQ(changed_wait(), Error::None);
  EXPECT_EQ(l->session.presents, 3);
  classic_ticks() += 50;
  ASSERT_EQ(changed_wait(), Error::None);
  EXPECT_EQ(l->session.presents, 4);
}

// A wait a frame period after the last present presents only a picture
// that is not the one shown: a byte of plane 0 or a palette word that
// changed, although nothing set the pending flag. The same picture is
// neither expanded nor presented, but the period starts again from then;
// a redraw that is asked for presents and expands in any case, and so does
// the script's own present.
TEST_F(ClassicWait, WaitsPresentOnlyAChangedPicture) {
  ClassicInput in;
  ClassicHost& h = l->host();
  ClassicPlanes& p = l->machine().planes;
  ClassicMachine& m = l->machine();
  l->session.presents = 0;
  ASSERT_EQ(wait(&in), Error::None);  // pending since the launch
  EXPECT_EQ(l->session.presents, 1);
  const uint32_t black = h.frame[0];
  constexpr uint32_t kMark = 0x12345678;  // no expansion writes it
  auto period = [&] {
    h.frame[0] = kMark;
    classic_ticks() += 16;
    return wait(&in);
  };
  ASSERT_EQ(period(), Error::None);
  EXPECT_EQ(l->session.presents, 1);  // the same picture
  EXPECT_EQ(h.frame[0], kMark);
  p.planes[0][0] = 1;  // straight into the plane, as a script's memory write
  classic_ticks() += 8;  // only 8 ms after the last look
  ASSERT_EQ(wait(&in), Error::None);
  EXPECT_EQ(l->session.presents, 1);
  ASSERT_EQ(period(), Error::None);
  EXPECT_EQ(l->session.presents, 2);
  const uint32_t colour_1 = h.frame[0];
  EXPECT_NE(colour_1, kMark);
  EXPECT_NE(colour_1, black);
  p.palette16[1] = 0x0F0;  // red
  ASSERT_EQ(period(), Error::None);
  EXPECT_EQ(l->session.presents, 3);
  EXPECT_NE(h.frame[0], kMark);
  EXPECT_NE(h.frame[0], colour_1);
  h.frame[0] = kMark;
  l->rt.row->mark_redraw(l->rt);
  ASSERT_EQ(wait(&in), Error::None);
  EXPECT_NE(h.frame[0], kMark);
  EXPECT_EQ(l->session.presents, 4);
  ASSERT_EQ(m.hooks.present(&m), Error::None);
  EXPECT_EQ(l->session.presents, 5);
}

TEST_F(ClassicWait, PresentAndLog) {
  ClassicMachine& m = l->machine();
  const int presents = l->session.presents;
  const int polls = l->session.polls;
  l->session.poll_answers = {Error::HostStopRequested};
  EXPECT_EQ(m.hooks.present(&m), Error::HostStopRequested);
  EXPECT_EQ(l->session.presents, presents + 1);
  EXPECT_EQ(l->session.polls, polls + 1);
  l->session.log.clear();
  m.hooks.log_line(&m, "a line");
  m.hooks.log_line(&m, "");
  EXPECT_EQ(l->session.log, "a line\n\n");
}

// The forwards with no host hook behind them answer nothing.
TEST(ClassicHooks, ForwardsWithoutHostHooks) {
  auto m = std::make_unique<ClassicMachine>();
  ClassicInput in;
  in.confirm = 1;
  EXPECT_EQ(classic_forward_query(m.get(), &in), Error::None);
  EXPECT_EQ(in.confirm, 0);
  ClassicImageResult r;
  r.drawn = 1;
  EXPECT_EQ(classic_forward_blit(m.get(), {}, &r), Error::None);
  EXPECT_EQ(r.drawn, 0);
  EXPECT_EQ(classic_forward_call_b(m.get()), Error::None);
  AudioCommand c;
  classic_forward_call_a(m.get(), c);
  classic_forward_call_c(m.get(), "nothing");
  EXPECT_EQ(classic_hook_load_script(m.get(), {}, "START.MES").error, Error::FileNotFound);
}

}  // namespace
}  // namespace kz3::testing
