// The nelvista request executor and its surface hooks: the zoom's steps
// and its refused destination, the audio warnings, the overlay and slot
// marks, the quit request, the fill's transparent black and the record
// set-up builds.
#include "nelvista_fixture.h"

namespace kz3::testing {
namespace {

using Exec = NelvistaTest;

// Builds a zoom that enlarges a rectangle of slot 2 until it fills slot `dest`. The default
// rectangle is the one the step test works out by hand.
NelvistaRequest zoom(uint32_t duration, uint32_t dest, GfxRect from = {129, 320, 180, 136}) {
  NelvistaRequest r;
  r.type = nreq::Zoom;
  r.rect = from;
  r.number = 2;
  r.dest = dest;
  r.duration = duration;
  return r;
}

TEST_F(Exec, ZoomStepsEvery32MsThenCopiesTheWholeSource) {
  // The count is the duration over 32, rounded, less one, because the closing full copy takes the
  // place of the last step. 350 / 32 rounds to 11 and gives 10; 47 rounds to 1 and gives 0; 48
  // rounds to 2 and gives 1.
  struct Case {
    uint32_t duration;
    size_t steps;
  };
  for (const Case& k : {Case{350, 10}, Case{47, 0}, Case{48, 1}, Case{0, 0}}) {
    SCOPED_TRACE(k.duration);
    // Both slots are refilled for each case, since the previous zoom left slot 0 in the source
    // colour and the pixel check would pass without any drawing.
    fill_slot(2, 10, 20, 30);
    fill_slot(0, 1, 1, 1);
    env.pumps = 0;
    env.waits.clear();
    gfx.slots[0].dirty = {};
    ASSERT_EQ(exec(zoom(k.duration, 0)), Error::None);
    EXPECT_EQ(static_cast<size_t>(env.pumps), k.steps);
    EXPECT_EQ(env.waits, std::vector<uint32_t>(k.steps, 32));
    // The bottom right pixel has the source colour even when there are no steps, so the closing
    // copy does not depend on the duration.
    EXPECT_EQ(rgb(0, 639, 479), (std::vector<uint8_t>{10, 20, 30}));
    EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
    EXPECT_EQ(gfx.slots[0].dirty.w, 640);
  }
}

TEST_F(Exec, ZoomStepFiveOfElevenCoversItsScaledRectangle) {
  fill_slot(2, 10, 20, 30);
  fill_slot(0, 1, 1, 1);
  std::vector<std::vector<uint8_t>> seen;
  // The hook looks at the screen in the middle of the zoom, because the closing copy covers the
  // intermediate pictures before exec returns.
  env.on_pump = [&]() {
    if (env.pumps == 5) {
      // (70, 174, 389, 292): its corners drawn, the pixels outside not yet.
      seen = {rgb(0, 70, 174), rgb(0, 69, 174), rgb(0, 458, 465), rgb(0, 459, 465),
              rgb(0, 458, 466)};
    }
    return Error::None;
  };
  ASSERT_EQ(exec(zoom(350, 0)), Error::None);
  const std::vector<uint8_t> src{10, 20, 30}, old{1, 1, 1};
  EXPECT_EQ(seen, (std::vector<std::vector<uint8_t>>{src, old, src, old, old}));
}

TEST_F(Exec, ZoomTimingFollowsTheTransitionFactor) {
  fill_slot(2, 10, 20, 30);
  // The factor scales the waits but not the number of steps: 96 ms is still three parts, so two
  // waits, each 32 * 0.5 = 16 ms. A negative factor is refused.
  gfx.transition_speed = 0.5;
  ASSERT_EQ(exec(zoom(96, 0)), Error::None);
  EXPECT_EQ(env.waits, (std::vector<uint32_t>{16, 16}));
  gfx.transition_speed = -1;
  EXPECT_EQ(exec(zoom(96, 0)), Error::InvalidTiming);
}

TEST_F(Exec, ZoomToASlotPastTheTableDrawsNothing) {
  fill_slot(2, 10, 20, 30);
  fill_slot(0, 1, 1, 1);
  gfx.slots[0].dirty_flag = 0;
  // The fixture makes a table of 24 slots, so 23 is the last valid number. The check comes before
  // the first step: no pump, no pixel and no dirty mark.
  EXPECT_EQ(exec(zoom(350, 24)), Error::InvalidSurface);
  EXPECT_EQ(env.pumps, 0);
  EXPECT_EQ(rgb(0, 320, 240), (std::vector<uint8_t>{1, 1, 1}));
  EXPECT_EQ(gfx.slots[0].dirty_flag, 0);
}

// Sound effects have channels 0 to 2 and voices 0 and 1, so 3 and 2 are the lowest numbers
// refused. The warning carries the number as requested, before it is mapped to an audio channel,
// and the request still succeeds so that a script goes on.
TEST_F(Exec, OutOfRangeChannelsWarnAndSucceed) {
  NelvistaRequest se;
  se.type = nreq::SeFade;
  se.number = 3;
  NelvistaRequest voice;
  voice.type = nreq::VoicePlay;
  voice.number = 2;
  voice.name = "V";
  ASSERT_EQ(exec(se), Error::None);
  ASSERT_EQ(exec(voice), Error::None);
  ASSERT_EQ(audio.size(), 2u);
  EXPECT_EQ(audio[0].what, "warn");
  EXPECT_EQ(audio[0].kind, 0);
  EXPECT_EQ(audio[0].channel, 3u);
  EXPECT_EQ(audio[1].what, "warn");
  EXPECT_EQ(audio[1].kind, 1);
  // In range: SE channel 2 fades audio channel 3; voice 1 plays on 5.
  se.number = 2;
  se.level = -5000;
  voice.number = 1;
  ASSERT_EQ(exec(se), Error::None);
  ASSERT_EQ(exec(voice), Error::None);
  EXPECT_EQ(audio[2].what, "fade");
  // Sound effect numbers are shifted by 1 and voice numbers by 4 to reach their audio channels: 2
  // becomes 3 and 1 becomes 5.
  EXPECT_EQ(audio[2].channel, 3u);
  EXPECT_EQ(audio[2].level, -5000);
  EXPECT_EQ(audio[3].what, "play");
  EXPECT_EQ(audio[3].channel, 5u);
  EXPECT_EQ(audio[3].kind, 3);
}

// There are overlays 0 to 3 and slots 0 to 23. A refused number must leave the screen slot
// unmarked, while showing a valid overlay marks slot 0 for redrawing.
TEST_F(Exec, MarksRefuseNumbersPastTheirTables) {
  NelvistaRequest r;
  r.type = nreq::OverlayShow;
  r.number = 4;
  gfx.slots[0].dirty_flag = 0;
  EXPECT_EQ(exec(r), Error::InvalidOverlay);
  EXPECT_EQ(gfx.slots[0].dirty_flag, 0);
  r.number = 3;
  EXPECT_EQ(exec(r), Error::None);
  EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
  EXPECT_EQ(gfx.overlays[3].visible & 1, 1);
  r.type = nreq::SlotDirty;
  r.number = 24;
  EXPECT_EQ(exec(r), Error::InvalidSurface);
  r.number = 7;
  EXPECT_EQ(exec(r), Error::None);
  // Marking a slot covers its full area, and slot 7 is 512 high.
  EXPECT_EQ(gfx.slots[7].dirty.h, 512);
}

TEST_F(Exec, QuitAnswersExitRequestedUnlessTheHostSaysOtherwise) {
  NelvistaRequest r;
  r.type = nreq::Quit;
  EXPECT_EQ(exec(r), Error::ExitRequested);
  // The host's answer of success becomes ExitRequested; an error from the host is passed on in its
  // place.
  quit_answer = Error::UnboundOperation;
  EXPECT_EQ(exec(r), Error::UnboundOperation);
  EXPECT_EQ(quits, (std::vector<uint32_t>{0, 0}));
}

TEST_F(Exec, AnimationRunEndsWithTheSlotOrItsReport) {
  NelvistaRequest r;
  r.type = nreq::AnimRun;
  // The fixture sets the slot limit to 100, so 99 is the last usable slot. The error hook answers
  // success, yet the run still fails.
  r.number = 100;
  EXPECT_EQ(exec(r), Error::FatalCallbackReturned);
  EXPECT_EQ(anim_errors, 1);
  r.number = 5;
  // The frame hook stops the watched slot on the third frame, which is what lets this run end.
  watched = 5;
  ASSERT_EQ(exec(r), Error::None);
  EXPECT_EQ(frames, 3u);
  EXPECT_EQ(anim->slots[5].state, AnimSlotState::Stopped);
}

TEST_F(Exec, FillOfColourZeroIsTransparentBlack) {
  const NelvistaSurfaceView v = nelvista_surface_get(x, d, 0, true);
  ASSERT_EQ(v.error, Error::None);
  ASSERT_EQ(v.view.bpp, 4);
  // White goes down first so that the zero fill has something to replace, alpha included. Bytes 8
  // to 11 are the third pixel of the row, outside the 2 x 2 fill, and stay white.
  ASSERT_EQ(nelvista_surface_fill(x, d, v, {0, 0, 4, 4}, 0xFFFFFFFF, 3), Error::None);
  ASSERT_EQ(nelvista_surface_fill(x, d, v, {0, 0, 2, 2}, 0, 3), Error::None);
  const auto* p = v.view.pixels;
  EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(p + 8, p + 12), (std::vector<uint8_t>{255, 255, 255, 255}));
}

TEST_F(Exec, SurfaceViewsFollowTheSlotRules) {
  EXPECT_EQ(nelvista_surface_get(x, d, 4, true).error, Error::InvalidOverlay);
  // An empty slot or one past the table: slot 0 after the warning.
  for (uint32_t n : {8u, 30u}) {
    const NelvistaSurfaceView v = nelvista_surface_get(x, d, n, false);
    EXPECT_EQ(v.error, Error::None);
    EXPECT_EQ(v.surface, gfx.slots[0].surface);
  }
  EXPECT_EQ(env.warnings.size(), 2u);
}

TEST_F(Exec, RecordSetUpKeepsTheGameStateZeroAndTheHooksSet) {
  NelvistaDriver fresh;
  // The record is filled with 0x5A from `ime` to its end, so a field there reads as zero only if
  // init clears it. Members before `ime` keep their own constructed values.
  std::memset(static_cast<void*>(&fresh.ime), 0x5A, sizeof fresh - offsetof(NelvistaDriver, ime));
  NelvistaDriverInit in;
  in.exec_context = &x;
  ASSERT_EQ(nelvista_driver_init(fresh, Allocator{}, in), Error::None);
  // The driver keeps a pointer to the speed in gfx, not a copy, so a later change there is seen
  // without another init.
  EXPECT_EQ(fresh.transition_factor, &gfx.transition_speed);
  EXPECT_EQ(fresh.exec, nelvista_exec_command);
  EXPECT_EQ(fresh.ime.caret, 0u);
  EXPECT_EQ(fresh.ime.text[0], 0);
  EXPECT_EQ(fresh.pending_bgm_set, 0);
  EXPECT_EQ(fresh.pending_voice[63], 0);
  EXPECT_EQ(fresh.text_input_on, 0);
}

TEST_F(Exec, StartSendsTheTextColoursAndNoFixedRequest) {
  record_requests();
  ASSERT_EQ(nelvista_start(d), Error::None);
  EXPECT_EQ(sys->command_types(), (std::vector<uint8_t>{16}));
  EXPECT_EQ(sys_command_field(sys->commands[0], 1), 0xFFFFFFu);
  EXPECT_TRUE(requests.empty());
  // A known request would follow the colours.
  NelvistaStartRequest after{true, {}};
  // The flag set to true above makes start send this request; the default argument sends none.
  after.request.type = nreq::ScreenDirty;
  ASSERT_EQ(nelvista_start(d, after), Error::None);
  EXPECT_EQ(request_types(), (std::vector<uint8_t>{nreq::ScreenDirty}));
}

TEST_F(Exec, ProgrammingFaultsStopDebugBuildsAndAreRefusedOtherwise) {
  NelvistaRequest bad;
  bad.type = nreq::kCount;
  NelvistaRequest mode;
  mode.type = nreq::CursorMode;
  mode.number = 3;
#ifdef NDEBUG
  EXPECT_EQ(exec(bad), Error::InvalidArgument);
  EXPECT_EQ(exec(mode), Error::InvalidArgument);
#else
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The call dies in a child process, so the fixture in this process stays as it was and the
  // cursor mode check below holds in both builds.
  EXPECT_DEATH((void)exec(bad), "");
  EXPECT_DEATH((void)exec(mode), "");
#endif
  EXPECT_EQ(cursor_mode, 0u);
}

}  // namespace
}  // namespace kz3::testing
