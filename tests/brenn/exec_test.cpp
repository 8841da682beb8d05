// brenn/exec_test.cpp: the request executor, the display fade and the
// start-up of the brenn driver.
#include "brenn/brenn_fixture.h"

namespace kz3::testing {
namespace {

using namespace brenn_req;

// Sends single requests straight to the executor and checks their effect on surfaces, overlays,
// animation slots and button bindings, together with the display fade, brenn_start and
// brenn_driver_init. Each test plants a state, runs one request and reads the fixture's records or
// the graphics state back. Bad numbers are paired with the last good one where the limit matters.
// The waiting requests end only because the fixture's frame and delay callbacks stop the slot or
// release the input.
class BrennExec : public BrennTest {
 protected:
  void SetUp() override {
    BrennTest::SetUp();
    start();
  }

 public:
  // Public because the skip callback, written inside a test body, reaches it through a BrennExec
  // pointer, which protected access would not allow.
  uint32_t skips = 0;
};

TEST_F(BrennExec, SlotAndOverlayNumbersPastTheEndChangeNothing) {
  // Switching an overlay on marks the whole screen slot dirty, so slot 0 is where that effect is
  // looked for below.
  gfx.screen_slot = 0;
  // Starts from a clean state, so that a refused request which still marked something would show.
  for (SurfaceSlot& s : gfx.slots) s.dirty_flag = 0, s.dirty = {};
  struct Case {
    BrennRequest r;
    Error want;
  } cases[] = {
      {brenn_request(RectDirty, BrennRectArgs{24, {1, 2, 3, 4}, 0}), Error::InvalidSurface},
      {brenn_request(SlotClean, uint32_t{24}), Error::InvalidSurface},
      {brenn_request(OverlayOn, uint32_t{4}), Error::InvalidOverlay},
      {brenn_request(OverlayOff, uint32_t{4}), Error::InvalidOverlay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.r.kind));
    EXPECT_EQ(exec(c.r), c.want);
    for (const SurfaceSlot& s : gfx.slots) EXPECT_EQ(s.dirty_flag, 0);
    for (const GfxOverlay& o : gfx.overlays) EXPECT_EQ(o.visible, 0);
  }
  // 23 is the last slot. The rectangle is x, y, width, height, hence the dirty width of 3.
  ASSERT_EQ(exec(brenn_request(RectDirty, BrennRectArgs{23, {1, 2, 3, 4}, 0})), Error::None);
  EXPECT_EQ(gfx.slots[23].dirty_flag, 1);
  EXPECT_EQ(gfx.slots[23].dirty.w, 3);
  ASSERT_EQ(exec(brenn_request(OverlayOn, uint32_t{3})), Error::None);
  EXPECT_EQ(gfx.overlays[3].visible & 1, 1);
  EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
  EXPECT_EQ(gfx.slots[0].dirty.w, gfx.slots[0].view.w);
  EXPECT_EQ(gfx.slots[0].dirty.h, gfx.slots[0].view.h);
  ASSERT_EQ(exec(brenn_request(SlotClean, uint32_t{0})), Error::None);
  EXPECT_EQ(gfx.slots[0].dirty_flag, 0);
}

TEST_F(BrennExec, HaltOfAStoppedSlotStillRunsAFrame) {
  watched = 5;
  anim->slots[5].state = AnimSlotState::Stopped;
  // The wait asks for a stop before it looks at the state, so even a stopped slot becomes
  // StopRequested and gets one frame. With stop_after at 1 that frame ends it.
  ASSERT_EQ(exec(brenn_request(AnimWait, uint32_t{5})), Error::None);
  ASSERT_EQ(frames, 1u);
  EXPECT_EQ(anim_states[0], uint8_t(AnimSlotState::StopRequested));
  // A slot at the game's limit goes to the animation context's report.
  EXPECT_EQ(exec(brenn_request(AnimWait, uint32_t{100})), Error::FatalCallbackReturned);
  EXPECT_EQ(anim_errors, std::vector<uint32_t>{100});
}

// The halt asks the skip query only while the layout's animation flag has
// bit 0; a "skip" answer then stops the slot at once.
TEST_F(BrennExec, HaltAsksTheSkipQueryOnlyWithTheLayoutsFlag) {
  struct Case {
    uint8_t persistent;
    uint32_t asked;  // skip queries
    uint32_t frames;
  };
  // Value 2 has bit 0 clear and behaves like 0: no query, and the wait lasts the three frames
  // until the callback stops the slot. Values 1 and 3 ask once and end after one frame.
  for (const Case c : {Case{0, 0, 3}, Case{1, 1, 1}, Case{2, 0, 3}, Case{3, 1, 1}}) {
    SCOPED_TRACE(int(c.persistent));
    // The frame callback compares the running total with stop_after, so the count has to restart
    // for each case.
    frames = 0;
    stop_after = 3;
    watched = 7;
    anim->slots[7].state = AnimSlotState::Running;
    anim->layout.persistent = c.persistent;
    skips = 0;
    anim->hooks.ctx = this;
    anim->hooks.skip_query = [](void* ctx, uint32_t, bool* skip) {
      ++static_cast<BrennExec*>(ctx)->skips;
      *skip = true;
      return Error::None;
    };
    ASSERT_EQ(exec(brenn_request(AnimWait, uint32_t{7})), Error::None);
    EXPECT_EQ(skips, c.asked);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(anim->slots[7].state, AnimSlotState::Stopped);
  }
}

TEST_F(BrennExec, FadeWithColourZeroFadesOut) {
  ASSERT_EQ(brenn_display_fade(x, d, nullptr, 100, {}), Error::None);
  EXPECT_EQ(gfx.display_hidden, 0);
  // What counts is whether a colour is given, not its value: a null pointer leaves the display
  // shown, while a pointer to 0 hides it.
  const uint32_t black = 0;
  ASSERT_EQ(brenn_display_fade(x, d, &black, 100, {}), Error::None);
  EXPECT_EQ(gfx.display_hidden, 1);
}

TEST_F(BrennExec, ButtonBindingsKeepTheUsersOwn) {
  user_bound[6] = 1;
  bindings[6] = 2;
  ASSERT_EQ(exec(brenn_request(BindButton, std::array<int32_t, 2>{4, 14})), Error::None);
  // Button 6 belongs to the user, so the request succeeds but the binding stays at 2.
  ASSERT_EQ(exec(brenn_request(BindButton, std::array<int32_t, 2>{6, 13})), Error::None);
  EXPECT_EQ(bindings[4], 14);
  EXPECT_EQ(bindings[6], 2);
  // There are 21 buttons, 0 to 20, so 21 and -1 lie just outside on either side.
  EXPECT_EQ(exec(brenn_request(BindButton, std::array<int32_t, 2>{21, 1})),
            Error::InvalidControllerButton);
  EXPECT_EQ(exec(brenn_request(BindButton, std::array<int32_t, 2>{-1, 1})),
            Error::InvalidControllerButton);
  // The button is valid here; it is input 8 that is refused.
  EXPECT_EQ(exec(brenn_request(BindButton, std::array<int32_t, 2>{3, 8})), Error::InvalidInput);
}

TEST_F(BrennExec, WaitForReleasePollsUntilTheInputIsUp) {
  sys->held = {14};
  // Each round polls once and sleeps 16 ms; the third sleep releases the input, so three of each
  // are expected.
  release_after = 3;
  ASSERT_EQ(exec(brenn_request(WaitRelease, uint32_t{14})), Error::None);
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(delays, (std::vector<uint32_t>{16, 16, 16}));
}

TEST_F(BrennExec, HostTypesAnswerZeroWithoutTheirCallbacks) {
  EXPECT_EQ(exec(brenn_request(Auxiliary)), Error::None);
  EXPECT_EQ(exec(brenn_request(Notify, uint32_t{7})), Error::None);
  EXPECT_EQ(exec(brenn_request(Lock, static_cast<SDL_Surface*>(nullptr))),
            Error::InvalidSurfaceHandle);
}

TEST_F(BrennExec, StartUpSetsVolumesAndTheSAndLButtons) {
  user_bound[6] = 1;
  ASSERT_EQ(brenn_start(d, false), Error::None);
  // Command fields are read as unsigned, so the negative volumes are compared in that form.
  EXPECT_EQ(commands_of(21, 2), (std::vector<std::vector<uint32_t>>{
                                    {0, uint32_t(-1500)}, {1, uint32_t(-1500)}, {4, uint32_t(-500)}}));
  EXPECT_EQ(bindings[4], 14);
  EXPECT_EQ(bindings[6], -1);
  EXPECT_EQ(d.bar.in_screen, 0);
  ASSERT_EQ(brenn_start(d, true), Error::None);
  EXPECT_EQ(d.bar.in_screen, 1);
}

TEST_F(BrennExec, ControllerInterfaceAfterAnOpenedWindowIsRefused) {
  ASSERT_EQ(sys_call(22, Params().num(0)), Error::None);
  ASSERT_EQ(d.bar.opened, 1);
  // The refusal comes before in_screen is set, so the bar stays in its own window.
  EXPECT_EQ(brenn_start(d, true), Error::ItemWindowAlreadyCreated);
  EXPECT_EQ(d.bar.in_screen, 0);
}

TEST_F(BrennExec, AnotherGamesLayoutGivesTheDefaultRecord) {
  SysRig other(GameId::Vorimel);
  BrennDriver fresh;
  // Another game's layout is no error at this point: the driver is left in its default state with
  // null services, and the handlers then refuse to run.
  ASSERT_EQ(brenn_driver_init(fresh, &other.t, &saves->backend, &x), Error::None);
  EXPECT_EQ(fresh.services, nullptr);
  Params p;
  EXPECT_EQ(brenn_system(&fresh, 2, p.num(0).p), Error::IncompatibleDriverState);
}

}  // namespace
}  // namespace kz3::testing
