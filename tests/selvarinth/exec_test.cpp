// selvarinth/exec_test.cpp: the request executor over real surface slots,
// animation slots, the map state and the backlog ring.
#include <gtest/gtest.h>

#include "selvarinth/selvarinth_fixture.h"

namespace kz3::testing {
namespace {

using Req = SelvReq;

// Sets the type alone and leaves the other fields at their defaults, so a test fills in just what
// its request needs.
SelvarinthRequest request(Req t) {
  SelvarinthRequest r;
  r.type = static_cast<uint8_t>(t);
  return r;
}

// Alpha is passed on as 32 bits, unmasked, so a test can hand the executor a value above 255.
SelvarinthRequest fill(uint32_t slot, GfxRect rect, uint32_t colour, uint32_t alpha) {
  SelvarinthRequest r = request(Req::BlendFill);
  r.slot = slot;
  r.rect = rect;
  r.colour = colour;
  r.alpha = alpha;
  return r;
}

// `before` and `after` are the value of all three components of a pixel, so one number describes a
// grey.
struct BlendCase {
  uint32_t depth;
  uint32_t colour;
  uint32_t alpha;
  uint8_t before;
  uint8_t after;
};

// The old byte weighs 256 - alpha and the colour alpha + 1, over 256. In the second case that is
// (100 x 1 + 248 x 256) >> 8 = 248; in the last, 0x1FF counts as 255, so the old 200 keeps a
// weight of 1 and falls to 0.
TEST_F(SelvTest, BlendFillMixesEveryByteWithTheColourByDepth) {
  const BlendCase cases[] = {
      {24, 0, 127, 200, 100},         // (200 x 129) >> 8
      {16, 0x7FFF, 255, 100, 248},    // a 15-bit white is 248 a component
      {24, 0x00FFFFFF, 0, 10, 10},    // alpha 0 still adds 1/256 of the colour
      {24, 0x00000000, 0x1FF, 200, 0},  // only the low byte of alpha counts
  };
  for (const BlendCase& c : cases) {
    // Depth and alpha in one number: 24127 is depth 24 with alpha 127.
    SCOPED_TRACE(c.depth * 1000 + c.alpha);
    start(c.depth);
    paint(3, c.before);
    // Cleared after painting, so that the mark checked below can only come from the fill.
    gfx.slots[3].dirty_flag = 0;
    ASSERT_EQ(exec(fill(3, {0, 0, 4, 2}, c.colour, c.alpha)), Error::None);
    EXPECT_EQ(rgb(3, 0, 0), (std::vector<uint8_t>{c.after, c.after, c.after}));
    // The far corner of the 4 x 2 rectangle, to show that the fill reaches its last column and
    // row.
    EXPECT_EQ(rgb(3, 3, 1), (std::vector<uint8_t>{c.after, c.after, c.after}));
    EXPECT_EQ(gfx.slots[3].dirty_flag, 1);
  }
}

TEST_F(SelvTest, BlendFillDrawsOnlyInsideAndMarksTheRequestedRectangle) {
  paint(2, 200);
  gfx.slots[2].dirty_flag = 0;
  // Wholly outside: nothing drawn, nothing marked, success.
  EXPECT_EQ(exec(fill(2, {10, 10, 4, 2}, 0, 127)), Error::None);
  EXPECT_EQ(rgb(2, 0, 0), (std::vector<uint8_t>{200, 200, 200}));
  EXPECT_EQ(gfx.slots[2].dirty_flag, 0);
  // Partly outside: the inside pixels only.
  EXPECT_EQ(exec(fill(2, {2, 1, 8, 8}, 0, 127)), Error::None);
  // The fill starts at column 2, row 1. The pixel to its left and the one above keep 200, and the
  // first one inside becomes (200 x 129) >> 8 = 100.
  EXPECT_EQ(rgb(2, 1, 1), (std::vector<uint8_t>{200, 200, 200}));
  EXPECT_EQ(rgb(2, 2, 1), (std::vector<uint8_t>{100, 100, 100}));
  EXPECT_EQ(rgb(2, 2, 0), (std::vector<uint8_t>{200, 200, 200}));
  EXPECT_EQ(gfx.slots[2].dirty_flag, 1);
}

TEST_F(SelvTest, BlendFillRefusesAnIndexedDisplayAndASlotPastTheTable) {
  paint(0, 200);
  // A slot of 24 or more never falls back to drawing on slot 0.
  EXPECT_EQ(exec(fill(24, {0, 0, 4, 2}, 0, 127)), Error::InvalidSurface);
  EXPECT_EQ(rgb(0, 0, 0), (std::vector<uint8_t>{200, 200, 200}));
  // At 8 bits the fill ends in a report to the host, and because the host returns from it the
  // request fails with FatalExitReturned.
  start(8);
  env.reports.clear();
  EXPECT_EQ(exec(fill(0, {0, 0, 4, 2}, 0, 127)), Error::FatalExitReturned);
  EXPECT_EQ(env.reports.size(), 1u);
}

// Each five-bit field is shifted up to eight bits, 0x1F becoming 0xF8, and red and blue change
// places: red ends in the lowest byte, blue in the third. The top byte is set to 0xFF. At 24 bits
// the colour is kept and only its top byte dropped.
TEST_F(SelvTest, MaskColoursOfA15BitDisplayBecome32BitColours) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0x7C00, 0xFF0000F8}, {0x03E0, 0xFF00F800}, {0x001F, 0xFFF80000}};
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(selvarinth_mask_colour(16, in).value, out) << in;
  }
  EXPECT_EQ(selvarinth_mask_colour(24, 0xAB123456).value, 0x123456u);
  EXPECT_EQ(selvarinth_mask_colour(8, 1).error, Error::InvalidBpp);
}

TEST_F(SelvTest, MaskedCrossfadeSkipsTheMaskColourAndRefusesASlotPastTheTable) {
  paint(1, 50);
  // Gives one source pixel the mask colour; the others stay at 50 and are copied.
  set_rgb(1, 0, 0, 0x11, 0x22, 0x33);
  paint(2, 200);
  SelvarinthRequest r = request(Req::MaskedCrossfade);
  r.rect = {0, 0, 4, 2};
  r.src = 1;
  r.dst = 2;
  r.colour = 0x332211;  // the bytes 11 22 33 in pixel order
  ASSERT_EQ(exec(r), Error::None);
  EXPECT_EQ(rgb(2, 0, 0), (std::vector<uint8_t>{200, 200, 200}));
  EXPECT_EQ(rgb(2, 1, 0), (std::vector<uint8_t>{50, 50, 50}));
  EXPECT_EQ(rgb(2, 3, 1), (std::vector<uint8_t>{50, 50, 50}));
  // Slot 0 gets a known value so that drawing there in place of slot 24 would show. Pixel 1 is
  // checked below, since pixel 0 is masked and would stay unchanged in any case.
  paint(0, 200);
  r.dst = 24;
  EXPECT_EQ(exec(r), Error::InvalidSurface);
  EXPECT_EQ(rgb(0, 1, 0), (std::vector<uint8_t>{200, 200, 200}));
}

// The frame is run before the state of the slot can end the wait, so a slot that is not running
// still costs one frame.
TEST_F(SelvTest, WaitOnAStoppedSlotStillRunsAFrame) {
  stop_after = 1;
  watched = 7;
  SelvarinthRequest r = request(Req::AnimWait);
  r.slot = 7;
  ASSERT_EQ(exec(r), Error::None);
  EXPECT_EQ(frames, 1u);
  stop_after = 4;
  frames = 0;
  // Now the slot is running, and the wait goes on until it stops at the fourth frame.
  anim.slots[7].state = AnimSlotState::Running;
  ASSERT_EQ(exec(r), Error::None);
  EXPECT_EQ(frames, 4u);
  // A slot past the limit is reported; no answer is still a failure.
  r.slot = 100;
  EXPECT_EQ(exec(r), Error::FatalCallbackReturned);
  EXPECT_EQ(anim_errors, (std::vector<uint32_t>{100}));
}

// Only halted slots are resumed. One that is stopping must not be brought back to life.
TEST_F(SelvTest, ResumeTurnsHaltedSlotsBackOn) {
  anim.slots[3].state = AnimSlotState::Halted;
  anim.slots[4].state = AnimSlotState::Stopping;
  ASSERT_EQ(exec(request(Req::AnimResume)), Error::None);
  EXPECT_EQ(anim.slots[3].state, AnimSlotState::Running);
  EXPECT_EQ(anim.slots[4].state, AnimSlotState::Stopping);
}

// Request channels are shifted on their way to the audio side: fade channel 2 arrives as 3 and
// voice channel 1 as 5. The first number past either range gives a warning instead of a sound, and
// the request still succeeds.
TEST_F(SelvTest, AudioChannelsPastTheirRangeWarnAndSucceed) {
  SelvarinthRequest fade = request(Req::SeFade);
  fade.level = -5000;
  fade.duration = 3000;
  fade.flag_a = 1;
  fade.channel = 2;
  ASSERT_EQ(exec(fade), Error::None);
  fade.channel = 3;
  ASSERT_EQ(exec(fade), Error::None);
  SelvarinthRequest voice = request(Req::VoicePlay);
  voice.name = "v1";
  voice.channel = 1;
  ASSERT_EQ(exec(voice), Error::None);
  voice.channel = 2;
  ASSERT_EQ(exec(voice), Error::None);
  ASSERT_EQ(audio.size(), 4u);
  EXPECT_EQ(audio[0].what, "fade");
  EXPECT_EQ(audio[0].channel, 3u);
  EXPECT_EQ(audio[0].level, -5000);
  EXPECT_EQ(audio[1].what, "warn");
  // The warning carries the channel as requested, without the shift.
  EXPECT_EQ(audio[1].channel, 3u);
  EXPECT_EQ(audio[2].what, "voice");
  EXPECT_EQ(audio[2].channel, 5u);
  EXPECT_EQ(audio[3].what, "warn");
  EXPECT_EQ(audio[3].a, 1);
  // Without an asset a stream is a real error, unlike a channel out of range.
  EXPECT_EQ(exec(request(Req::PlayStream)), Error::InvalidAssetHandle);
}

TEST_F(SelvTest, MarksAndBlitsNeedSlotsOfTheTable) {
  SelvarinthRequest mark = request(Req::MarkRect);
  mark.slot = 24;
  mark.rect = {0, 0, 1, 1};
  EXPECT_EQ(exec(mark), Error::InvalidSurface);
  mark.slot = 5;
  gfx.slots[5].dirty_flag = 0;
  ASSERT_EQ(exec(mark), Error::None);
  EXPECT_EQ(gfx.slots[5].dirty_flag, 1);

  paint(4, 9);
  paint(6, 1);
  SelvarinthRequest blit = request(Req::Blit);
  // The views borrow the pixels of the slots' surfaces, and the executor accepts them only if they
  // match a slot.
  blit.src_view = gfx_pixel_view_from_surface(gfx.slots[4].surface).view;
  blit.dst_view = gfx_pixel_view_from_surface(gfx.slots[6].surface).view;
  blit.rect = {0, 0, 2, 1};
  blit.point = {2, 1};
  ASSERT_EQ(exec(blit), Error::None);
  // Source pixel (1, 0) lands at (2 + 1, 1 + 0). The pixel left of the target keeps its 1.
  EXPECT_EQ(rgb(6, 3, 1), (std::vector<uint8_t>{9, 9, 9}));
  EXPECT_EQ(rgb(6, 1, 1), (std::vector<uint8_t>{1, 1, 1}));
  // A view that differs from every slot's in its pitch alone.
  blit.dst_view.pitch += 4;
  EXPECT_EQ(exec(blit), Error::InvalidBorrowedSurface);
}

TEST_F(SelvTest, HideAndShowTheDisplay) {
  ASSERT_EQ(exec(request(Req::HideDisplay)), Error::None);
  EXPECT_EQ(gfx.display_hidden, 1);
  // Cleared first, to show that showing the display marks slot 0 across its full width of 4, so it
  // is drawn again.
  gfx.slots[0].dirty_flag = 0;
  ASSERT_EQ(exec(request(Req::ShowDisplay)), Error::None);
  EXPECT_EQ(gfx.display_hidden, 0);
  EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
  EXPECT_EQ(gfx.slots[0].dirty.w, 4);
}

// The mode travels both ways. A newly requested mode goes to the map state, and a mode the map
// state changed by itself comes back into the request field.
TEST_F(SelvTest, EveryRequestSyncsTheRequestedMapMode) {
  // A request that fails still hands the requested mode to the map state.
  x.map_mode_requested = 2;
  EXPECT_EQ(exec(request(Req::PlayStream)), Error::InvalidAssetHandle);
  EXPECT_EQ(map->mode, 2u);
  EXPECT_EQ(x.map_mode_seen, 2u);
  // Nothing new was requested since the last sync, so the map's own change wins and 5 is copied
  // back.
  map->mode = 5;
  ASSERT_EQ(exec(request(Req::HideDisplay)), Error::None);
  EXPECT_EQ(x.map_mode_requested, 5u);
  SelvarinthRequest bad = request(Req::Map);
  bad.map_command = 20;
  EXPECT_EQ(exec(bad), Error::InvalidArgument);
  bad.type = 23;
  EXPECT_EQ(exec(bad), Error::InvalidArgument);
}

// Command 3 gives the number of used entries, 4 the address of one counted from the oldest, and 0
// empties the ring. Entries are 2,048 bytes apart.
TEST_F(SelvTest, BacklogCountsUsedEntriesAndGivesTheirAddresses) {
  for (BacklogEntry& e : backlog.entries) e.finished = 1;
  backlog.empty = 0;
  backlog.oldest = 10;
  EXPECT_EQ(selvarinth_backlog(x, 3, 0).value, 64u);
  EXPECT_EQ(selvarinth_backlog(x, 4, 0).value, 0x802E40u + 2048 * 10);
  // Counting wraps at 64 entries: 10 + 60 = 70, which is entry 6.
  EXPECT_EQ(selvarinth_backlog(x, 4, 60).value, 0x802E40u + 2048 * 6);
  // One past the last entry is reported, but the answer is address 0 without an error, so a caller
  // has to check for zero.
  const SelvAnswer past = selvarinth_backlog(x, 4, 64);
  EXPECT_EQ(past.error, Error::None);
  EXPECT_EQ(past.value, 0u);
  EXPECT_EQ(backlog_reports, (std::vector<std::string>{"backlog_get_pointer"}));
  ASSERT_EQ(selvarinth_backlog(x, 0, 0).error, Error::None);
  EXPECT_EQ(selvarinth_backlog(x, 3, 0).value, 0u);
  EXPECT_EQ(selvarinth_backlog(x, 4, 0).value, 0u);
  EXPECT_EQ(selvarinth_backlog(x, 5, 0).error, Error::InvalidArgument);
}

}  // namespace
}  // namespace kz3::testing
