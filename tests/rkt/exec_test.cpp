// rkt/exec_test.cpp: the rkt executor's blends, audio, animation, map-mode
// frame and backlog, over each edition.
#include <gtest/gtest.h>

#include "rkt/rkt_fixture.h"

namespace kz3::testing {
namespace {

// Runs every TEST_P below once for each edition in kRktGames, each time with a freshly started
// system.
class RktExec : public RktTest, public ::testing::WithParamInterface<GameId> {
 protected:
  void SetUp() override {
    RktTest::SetUp();
    start(GetParam());
  }
  // Flag masks with the backlog's flags defined, recording on and no
  // entry open.
  void enable_backlog() {
    // Starts from a copy of the edition's own table, so its other flags keep their masks. The copy
    // is a fixture member because the VM memory holds a pointer to it after this function returns.
    masks = *sys->memory.masks;
    masks.masks[kFlagBacklogEnabled] = 0x100;
    masks.masks[kFlagBacklogOpen] = 0x200;
    masks.masks[kFlagBacklogRecording] = 0x400;
    sys->memory.masks = &masks;
    // The value 0x100 sets only the enabled bit; the open bit 0x200 is clear, so the first begin
    // finds no open entry.
    ASSERT_EQ(vm_sysvar_write(sys->memory, SysVar::Flags, 0x100), Error::None);
  }
  FlagMaskTable masks{};
  // Operation 1 begins an entry and 2 ends it. A failed assertion in here leaves only this helper,
  // so the calling test still goes on.
  void complete_entries(uint32_t n) {
    enable_backlog();
    for (uint32_t i = 0; i < n; ++i) {
      ASSERT_EQ(rkt_backlog(x, 1, 0).error, Error::None);
      ASSERT_EQ(rkt_backlog(x, 2, 0).error, Error::None);
    }
  }
};

// Covers a 4 by 2 area with both source points left at their defaults. Level 255 means source A
// alone, and 0 means source B alone.
RktRequest blend_request(uint32_t a, uint32_t b, uint32_t dst, uint8_t level) {
  RktRequest r;
  r.type = RktReq::Blend;
  r.rect = {0, 0, 4, 2};
  r.src = a;
  r.src_b = b;
  r.dst = dst;
  r.level = level;
  return r;
}

// Level 128 gives about 100 + (200 - 100) * 128 / 255 = 150.2, so 150 is expected. All three
// surfaces are painted again for each case, so no result carries over to the next.
TEST_P(RktExec, BlendMixesTheTwoSourcesByLevel) {
  const struct {
    uint8_t level;
    uint8_t want;
  } cases[] = {{255, 200}, {0, 100}, {128, 150}};
  for (const auto& c : cases) {
    paint(20, 200);
    paint(21, 100);
    paint(22, 7);
    ASSERT_EQ(exec(blend_request(20, 21, 22, c.level)), Error::None);
    EXPECT_EQ(rgb(22, 3, 1), (std::vector<uint8_t>{c.want, c.want, c.want})) << int(c.level);
  }
  EXPECT_EQ(gfx.slots[22].dirty_flag, 1);
}

// Slot 23 is made RGBA while the others are not. The request is skipped without an error, and the
// destination keeps its 7.
TEST_P(RktExec, BlendOfMixedDepthsDrawsNothing) {
  make_rgba(23);
  paint(20, 200);
  paint(21, 100);
  paint(22, 7);
  EXPECT_EQ(exec(blend_request(20, 23, 22, 128)), Error::None);
  EXPECT_EQ(rgb(22, 0, 0), (std::vector<uint8_t>{7, 7, 7}));
}

TEST_P(RktExec, BlendFollowsSourceBClipping) {
  // Source B at x 2 leaves two columns: only destination columns 0 and 1 change.
  paint(20, 200);
  paint(21, 100);
  paint(22, 7);
  RktRequest r = blend_request(20, 21, 22, 0);
  // Level 0 takes source B alone, so a written pixel reads 100 and an untouched one keeps 7. That
  // makes the clipping edge between columns 1 and 2 visible.
  r.point_b = {2, 0};
  ASSERT_EQ(exec(r), Error::None);
  EXPECT_EQ(rgb(22, 1, 1), (std::vector<uint8_t>{100, 100, 100}));
  EXPECT_EQ(rgb(22, 2, 1), (std::vector<uint8_t>{7, 7, 7}));
}

// The source's mask acts as the level for each pixel: 0 keeps the destination's 100, 128 gives 150
// and 255 gives the source's 200.
TEST_P(RktExec, MaskedBlendFollowsTheSourceMask) {
  const struct {
    uint8_t m;
    uint8_t want;
  } cases[] = {{0, 100}, {128, 150}, {255, 200}};
  for (const auto& c : cases) {
    paint(20, 200);
    paint(21, 100);
    mask(20, c.m);
    mask(21, 9);
    RktRequest r;
    r.type = RktReq::MaskedBlend;
    r.rect = {0, 0, 4, 2};
    r.src = 20;
    r.dst = 21;
    ASSERT_EQ(exec(r), Error::None);
    EXPECT_EQ(rgb(21, 1, 1), (std::vector<uint8_t>{c.want, c.want, c.want})) << int(c.m);
    // The destination's own mask is raised to 255 only where the source is fully opaque. For 0 and
    // for 128 it keeps its old 9 and is not blended.
    EXPECT_EQ(gfx.slots[21].shadow[5], c.m == 255 ? 255 : 9) << int(c.m);
  }
}

// A missing mask counts as fully opaque, so the source's 200 replaces the 100.
TEST_P(RktExec, MaskedBlendWithoutASourceMaskCopies) {
  paint(20, 200);
  paint(21, 100);
  drop_mask(20);
  RktRequest r;
  r.type = RktReq::MaskedBlend;
  r.rect = {0, 0, 4, 2};
  r.src = 20;
  r.dst = 21;
  ASSERT_EQ(exec(r), Error::None);
  EXPECT_EQ(rgb(21, 2, 1), (std::vector<uint8_t>{200, 200, 200}));
}

// A destination above 23 used to draw on slot 0 before failing.
TEST_P(RktExec, BlendsToAnInvalidDestinationDrawNothing) {
  // Slot 23 is the highest valid one, so 24 is the first bad number. Both request types must fail
  // before they touch a pixel, which is why slot 0 is painted and read back.
  for (RktReq type : {RktReq::Blend, RktReq::MaskedBlend}) {
    paint(0, 7);
    paint(20, 200);
    paint(21, 100);
    mask(20, 255);
    RktRequest r = blend_request(20, 21, 24, 128);
    r.type = type;
    EXPECT_EQ(exec(r), Error::InvalidSurface);
    EXPECT_EQ(rgb(0, 0, 0), (std::vector<uint8_t>{7, 7, 7}));
  }
}

TEST_P(RktExec, SeFadeOfAnInvalidChannelWarnsOnly) {
  RktRequest r;
  r.type = RktReq::SeFade;
  // Channel 3 is out of range: the request still succeeds, but only a warning with the number as
  // given is recorded. Channel 2 is valid and reaches the mixer as channel 3.
  r.channel = 3;
  ASSERT_EQ(exec(r), Error::None);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].what, "warn");
  EXPECT_EQ(audio[0].type, 0);
  EXPECT_EQ(audio[0].channel, 3u);
  r.channel = 2;
  r.volume = -5000;
  ASSERT_EQ(exec(r), Error::None);
  EXPECT_EQ(audio[1].what, "fade");
  EXPECT_EQ(audio[1].channel, 3u);
}

TEST_P(RktExec, VoicePlayWaitsWhileChannelFourPlays) {
  // An invalid channel warns and still waits for mixer channel 4.
  voice_checks_left = 3;
  RktRequest r;
  r.type = RktReq::VoicePlay;
  r.channel = 2;
  r.wait = 1;
  ASSERT_EQ(exec(r), Error::None);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].what, "warn");
  EXPECT_EQ(audio[0].type, 1);
  EXPECT_EQ(delays, (std::vector<uint32_t>{16, 16, 16}));
  EXPECT_EQ(playing_asked, (std::vector<uint32_t>{4, 4, 4, 4}));
  // Channel 1 plays on mixer channel 5 and returns at once when 4 is silent.
  delays.clear();
  r.channel = 1;
  r.name = "v01";
  ASSERT_EQ(exec(r), Error::None);
  // The audio records are not cleared between the two requests, so the voice is entry 1, after the
  // warning.
  EXPECT_EQ(audio[1].what, "voice");
  EXPECT_EQ(audio[1].channel, 5u);
  EXPECT_TRUE(delays.empty());
}

TEST_P(RktExec, AnimRunChecksTheSlotAndWaitsForIt) {
  RktRequest r;
  r.type = RktReq::AnimRun;
  // Slot 100 is out of range. The error callback is told the number, and since it returns, the
  // request ends with FatalCallbackReturned.
  r.slot = 100;
  EXPECT_EQ(exec(r), Error::FatalCallbackReturned);
  EXPECT_EQ(anim_errors, (std::vector<uint32_t>{100}));
  r.slot = 7;
  // The watched animation stops after three frames, and the request must run just that many before
  // it returns.
  watched = 7;
  stop_after = 3;
  ASSERT_EQ(exec(r), Error::None);
  EXPECT_EQ(frames, 3u);
}

TEST_P(RktExec, MapModeReachesBothWords) {
  // A requested mode goes to the map state.
  x.map_mode_requested = 3;
  ASSERT_EQ(exec(RktRequest{}), Error::None);
  EXPECT_EQ(map->mode, 3u);
  // A mode the request changes survives in both words.
  x.fallback = {map, [](void* ctx, const RktRequest&) {
                  static_cast<MapState*>(ctx)->mode = 5;
                  return Error::None;
                }};
  RktRequest r;
  r.type = RktReq::Forward;
  ASSERT_EQ(exec(r), Error::None);
  EXPECT_EQ(x.map_mode_requested, 5u);
  EXPECT_EQ(x.map_mode_seen, 5u);
  EXPECT_EQ(map->mode, 5u);
}

TEST_P(RktExec, FillSlotShowsTheSlot) {
  RktRequest r;
  r.type = RktReq::FillSlot;
  r.slot = 17;
  // The colour is packed in the slot's own pixel format, then read back from slot 0 as plain RGB
  // after the show step has brought it there.
  r.colour = SDL_MapRGB(gfx.slots[17].surface->format, 40, 80, 160);
  r.show = 1;
  ASSERT_EQ(exec(r), Error::None);
  EXPECT_EQ(rgb(0, 320, 240), (std::vector<uint8_t>{40, 80, 160}));
  EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
}

// Seventy entries go into room for 64, so the first 70 - 64 = 6 are dropped and index 0 means
// entry 6.
TEST_P(RktExec, BacklogKeepsTheLatestSixtyFour) {
  complete_entries(70);
  EXPECT_EQ(rkt_backlog(x, 3, 0).value, 64u);
  // The oldest kept entry is entry 6.
  EXPECT_EQ(rkt_backlog(x, 4, 0).value, 0x805E40u);
  // Valid indexes end at 63. Index 64 gives the value 0 and no error, but each of the two lookups
  // leaves a report under its own name.
  const RktBacklogAnswer far = rkt_backlog(x, 4, 64);
  EXPECT_EQ(far.error, Error::None);
  EXPECT_EQ(far.value, 0u);
  EXPECT_EQ(rkt_backlog(x, 5, 64).value, 0u);
  EXPECT_EQ(backlog_reports, (std::vector<std::string>{"backlog_get_pointer", "backlog_has_voice"}));
  // Operation 0 clears.
  EXPECT_EQ(rkt_backlog(x, 0, 0).error, Error::None);
  EXPECT_EQ(rkt_backlog(x, 3, 0).value, 0u);
}

// With only the low three bits kept, 9 & 7 = 1 and 10 & 7 = 2. The count of 1 shows that both
// calls took effect, as an entry must be begun and ended.
TEST_P(RktExec, BacklogOperationUsesTheLowThreeBits) {
  // 9 begins an entry as 1 does; 10 ends it as 2 does.
  enable_backlog();
  ASSERT_EQ(rkt_backlog(x, 9, 0).error, Error::None);
  ASSERT_EQ(rkt_backlog(x, 10, 0).error, Error::None);
  EXPECT_EQ(rkt_backlog(x, 3, 0).value, 1u);
}

INSTANTIATE_TEST_SUITE_P(Editions, RktExec, ::testing::ValuesIn(kRktGames));

}  // namespace
}  // namespace kz3::testing

namespace kz3::testing {
namespace {

// Uses one fixed edition, and forward_text stands at the end of the command path. It notes a pair
// for each command: its number, and flags whose lowest bit tells that the overlay had been updated
// by then.
class RktText : public RktTest {
 protected:
  void SetUp() override {
    RktTest::SetUp();
    start(GameId::Morivanta2Sp);
    d.text_commands = {this, forward_text};
  }
};

// The order matters: the layers are switched on and the overlay is updated first, and only then is
// the capture (13) passed on. In the other order the captured picture would lack the layers.
TEST_F(RktText, TextCaptureShowsTheLayersFirst) {
  EngineCommand capture;
  capture.number = EngineCommandKind::TextCapture;
  ASSERT_EQ(rkt_text_command(&d, capture), Error::None);
  EXPECT_EQ(d.overlay.overlay_layers_on, 1);
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].first, 13);
  EXPECT_EQ(forwarded[0].second & 1, 1) << "the overlay was not updated before the capture";
  EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
}

// The counterpart: a sleep command (14) is passed on with the layers still off and no overlay
// update.
TEST_F(RktText, OtherCommandsPassUnchanged) {
  EngineCommand sleep;
  sleep.number = EngineCommandKind::Sleep;
  ASSERT_EQ(rkt_text_command(&d, sleep), Error::None);
  EXPECT_EQ(d.overlay.overlay_layers_on, 0);
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].first, 14);
  EXPECT_EQ(forwarded[0].second & 1, 0);
}

}  // namespace
}  // namespace kz3::testing

namespace kz3::testing {
namespace {

// Text through the VM's text hook and the record's link: on the two later
// editions text to surface 9 shows the layers before the capture.
TEST_F(RktTest, TextToSurfaceNineCapturesWithTheLayers) {
  const struct {
    GameId game;
    uint16_t surface;
    bool captured;
  } cases[] = {{GameId::Morivanta2Sp, 9, true},
               {GameId::SudrevikSp, 9, true},
               {GameId::Morivanta2Sp, 8, false},
               {GameId::SelvarinthRkt, 9, false}};
  for (const auto& c : cases) {
    start(c.game);
    forwarded.clear();
    d.text.glyphs = {this, [](void*, int32_t, int32_t, uint32_t, uint32_t) { return Error::None; },
                     [](void*, uint32_t, uint32_t* w) {
                       *w = 8;
                       return Error::None;
                     }};
    d.text_commands = {this, forward_text};
    ASSERT_EQ(vm_sysvar_write(sys->memory, SysVar::DstSurface, c.surface), Error::None);
    // The handle is built by hand with the driver tag and text handler from the edition's own row,
    // so the hook takes the same route as for a running game.
    DriverHandle h;
    h.driver.payload = &d;
    h.driver.tag = static_cast<uint8_t>(sys->row.driver);
    TextRequest r;
    r.text = "ab";
    r.handler = sys->row.txt_handler;
    r.has_handler = 1;
    r.text_kind = 1;
    ASSERT_EQ(vm_hook_text(h, *sys->vm, r), Error::None) << int(c.game);
    EXPECT_EQ(d.overlay.overlay_layers_on, c.captured ? 1 : 0) << int(c.game);
    if (c.captured) {
      ASSERT_EQ(forwarded.size(), 1u);
      EXPECT_EQ(forwarded[0].first, 13);
      EXPECT_EQ(forwarded[0].second & 1, 1);
    } else {
      EXPECT_TRUE(forwarded.empty());
    }
    // Each case needs a fresh system, so the fixture is taken down and set up by hand. The closing
    // SetUp leaves it ready for the TearDown that the test framework runs after the last case.
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace kz3::testing
