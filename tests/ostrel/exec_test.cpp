// ostrel/exec_test.cpp: the command executor (the volume mirror around it,
// the animation slots, sound effects, the masked blend) and the backlog
// hook on the engine's ring.
#include <gtest/gtest.h>

#include <SDL_surface.h>

#include "ostrel/ostrel_fixture.h"

namespace kz3::testing {
namespace {

using OstrelExecTest = OstrelTest;

TEST_F(OstrelExecTest, TheMirrorCarriesVolumesBothWaysAroundACommand) {
  // The system menu changed the INI's music between two commands.
  ini[kOstrelMusic] = 0;
  // The module changed its effect volume (as Util 11 does).
  s.mirror.values[kOstrelEffect].current = 1;
  OstrelCommand stop = command(OstrelTag::SeStop);
  ASSERT_EQ(exec(stop), Error::None);
  EXPECT_EQ(ostrel_volume(s, kOstrelMusic), 0u);
  EXPECT_EQ(effect_at_stop, 1) << "the INI holds the module's value before the command runs";
  EXPECT_EQ(ini[kOstrelEffect], 1);
  EXPECT_EQ(ini[kOstrelVoice], 4);
  EXPECT_EQ(s.mirror.values[kOstrelEffect].last, 1u);
}

TEST_F(OstrelExecTest, ResumeMakesOnlyHaltedSlotsRun) {
  const AnimSlotState in[] = {AnimSlotState::Running, AnimSlotState::HaltRequested,
                              AnimSlotState::Halted};
  const AnimSlotState out[] = {AnimSlotState::Running, AnimSlotState::HaltRequested,
                               AnimSlotState::Running};
  for (uint32_t i = 0; i < 3; ++i) anim.slots[i].state = in[i];
  ASSERT_EQ(exec(command(OstrelTag::ResumeHalted)), Error::None);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(anim.slots[i].state, out[i]) << i;
}

// A stream table of the animation file at VM `base`: entry n at
// base + 2 + 4n gives the stream's offset from the base.
void put_table(std::vector<uint8_t>& image, uint32_t base) {
  for (uint32_t n = 0; n < 320; ++n) {
    const uint32_t entry = 0x1000 + 16 * n;
    std::memcpy(image.data() + base + 2 + 4 * n, &entry, 4);
  }
}

TEST_F(OstrelExecTest, StartSlotChecksSlotAndStreamAgainstTheRow) {
  put_table(rig.image, 0x20000);
  struct Case {
    uint32_t slot, stream, stream_limit;
    Error want;
    uint8_t kind;
    uint32_t value;
  };
  const Case cases[] = {
      {3, 150, 100, Error::FatalCallbackReturned, kAnimDiagInitStreamFrom, 150},
      {3, 150, 320, Error::None, 0, 0},  // a row with 320 streams (GameId 19) passes
      {anim.layout.slot_limit, 1, 100, Error::FatalCallbackReturned, kAnimDiagSlot,
       anim.layout.slot_limit},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stream_limit);
    anim_errors.clear();
    anim.format.a_stream_entries = k.stream_limit;
    OstrelCommand c = command(OstrelTag::StartSlot);
    c.slot = k.slot;
    c.stream = k.stream;
    c.offset = 0x20000;
    EXPECT_EQ(exec(c), k.want);
    if (k.want == Error::None) {
      EXPECT_TRUE(anim_errors.empty());
      EXPECT_EQ(anim.slots[k.slot].stream_start, 0x20000u + 0x1000 + 16 * k.stream);
      continue;
    }
    ASSERT_EQ(anim_errors.size(), 1u);
    EXPECT_EQ(anim_errors[0].kind, k.kind);
    EXPECT_EQ(anim_errors[0].a, k.value);
  }
}

TEST_F(OstrelExecTest, RepointGivesRunningSlotsTheFileOffsetAndKeepsTheirState) {
  put_table(rig.image, 0x30000);
  ASSERT_EQ(vm_sysptr_write(rig.memory, SysPtr::DataOffset, 0x30000), Error::None);
  anim.slots[1].state = AnimSlotState::Halted;
  anim.slots[1].stream = 7;
  anim.slots[1].cursor = 99;
  anim.slots[2].stream = 5;  // stopped: left alone
  ASSERT_EQ(exec(command(OstrelTag::RepointSlots)), Error::None);
  EXPECT_EQ(anim.slots[1].file_base, 0x30000u);
  EXPECT_EQ(anim.slots[1].stream_start, 0x30000u + 0x1000 + 16 * 7);
  EXPECT_EQ(anim.slots[1].state, AnimSlotState::Halted);
  EXPECT_EQ(anim.slots[1].cursor, 99u);
  EXPECT_EQ(anim.slots[2].file_set, 0);
}

TEST_F(OstrelExecTest, SlotsAndEffectsRunGlimt2sSteps) {
  // Run to the end: frames until the slot stops.
  watched = 2;
  stop_after = 3;
  OstrelCommand run = command(OstrelTag::RunSlotToEnd);
  run.slot = 2;
  ASSERT_EQ(exec(run), Error::None);
  EXPECT_EQ(anim_frames, 3u);
  // The fade: channel 2 fades channel 3; channel 3 only warns.
  OstrelCommand fade = command(OstrelTag::SeFade);
  fade.level = -5000;
  fade.duration = 3000;
  fade.channel = 2;
  fade.stop = 1;
  ASSERT_EQ(exec(fade), Error::None);
  fade.channel = 3;
  ASSERT_EQ(exec(fade), Error::None);
  ASSERT_EQ(audio.size(), 2u);
  EXPECT_EQ(audio[0].what, "fade");
  EXPECT_EQ(audio[0].channel, 3u);
  EXPECT_EQ(audio[0].level, -5000);
  EXPECT_EQ(audio[0].stop, 1);
  EXPECT_EQ(audio[1].what, "warn");
  EXPECT_EQ(audio[1].channel, 3u);
  // The diagnostic goes to the game hook, whose answer is returned.
  diag_answer = Error::ExitRequested;
  OstrelCommand report = command(OstrelTag::Diagnostic);
  report.diag.kind = 19;
  EXPECT_EQ(exec(report), Error::ExitRequested);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].kind, 19);
}

TEST_F(OstrelExecTest, UnknownTagsAndBacklogOperationsAreRefused) {
  for (uint8_t tag : {8, 14, 255}) {
    OstrelCommand c;
    c.tag = tag;
    EXPECT_EQ(exec(c), Error::InvalidArgument) << int(tag);
  }
  for (uint32_t op : {6u, 7u, 14u}) EXPECT_EQ(ostrel_backlog(s, op, 0).error, Error::InvalidArgument);
}

// ---- The masked blend ---------------------------------------------------------------

class OstrelBlendTest : public OstrelTest {
 public:
  void SetUp() override {
    OstrelTest::SetUp();
    // P is slot 1, Q slot 2, R slot 0.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) {
        set_rgb(1, x, y, 200, 200, 200);
        set_rgb(2, x, y, 100, 100, 100);
        set_rgb(0, x, y, 50, 50, 50);
      }
  }
  OstrelCommand blend(const std::vector<uint8_t>& mask, GfxRect r, uint16_t width) {
    mask_bytes = mask;
    OstrelCommand c = command(OstrelTag::MaskedBlend);
    c.mask = mask_bytes.data();
    c.mask_length = mask_bytes.size();
    c.rect = r;
    c.p_slot = 1;
    c.q_slot = 2;
    c.r_slot = 0;
    c.mask_width = width;
    c.mask_height = 2;
    return c;
  }
  std::vector<uint8_t> mask_bytes;
};

TEST_F(OstrelBlendTest, EachMaskRowChoosesItsOwnPixels) {
  // Row 0: 0, 8, 4, 1; row 1: 8, 4, 0, 7.
  ASSERT_EQ(exec(blend({0, 8, 4, 1, 8, 4, 0, 7}, {0, 0, 4, 2}, 4)), Error::None);
  const uint8_t want[2][4] = {{200, 100, 144, (200 * 17 + 100 * 240) >> 8},
                              {100, 144, 200, (200 * 209 + 100 * 48) >> 8}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(rgb(0, x, y), std::vector<uint8_t>(3, want[y][x])) << x << "," << y;
      EXPECT_EQ(rgb(2, x, y), std::vector<uint8_t>(3, 100)) << "Q is never written";
      EXPECT_EQ(rgb(1, x, y), std::vector<uint8_t>(3, 200));
    }
  EXPECT_TRUE(gfx.slots[0].dirty_flag);
}

TEST_F(OstrelBlendTest, RefusalsAndSilentClips) {
  const std::vector<uint8_t> full(8, 4);
  struct Case {
    const char* what;
    GfxRect r;
    uint64_t mask_bytes;
    uint32_t r_slot;
    Error want;
  };
  const Case cases[] = {
      {"one pixel wider than P", {0, 0, 5, 2}, 10, 0, Error::None},
      {"negative x", {-1, 0, 2, 2}, 8, 0, Error::None},
      {"mask one byte short", {0, 0, 4, 2}, 7, 0, Error::InvalidMask},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    OstrelCommand c = blend(std::vector<uint8_t>(k.mask_bytes, 4), k.r, 4);
    c.r_slot = k.r_slot;
    EXPECT_EQ(exec(c), k.want);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(rgb(0, x, 1), std::vector<uint8_t>(3, 50));
  }
}

// P, R and Q are resolved in that order; a slot above 23 or without a
// surface is reported ("Invalid surface index", kind 1) and slot 0 stands in.
TEST_F(OstrelBlendTest, SlotsPastTheTableOrWithoutASurfaceTakeSlotZero) {
  // R 24 is slot 0: every mask byte 8 takes Q.
  OstrelCommand c = blend(std::vector<uint8_t>(8, 8), {0, 0, 4, 2}, 4);
  c.r_slot = 24;
  ASSERT_EQ(exec(c), Error::None);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(rgb(0, x, 1), std::vector<uint8_t>(3, 100));
  ASSERT_EQ(env.warnings_of(1), 1u);
  EXPECT_EQ(uint32_t(env.warnings[0].word), 24u);
  EXPECT_TRUE(gfx.slots[0].dirty_flag);
  // P 30, R 24 and Q 9 (no surface) all stand for slot 0, reported in that
  // order; with mask 0 R takes P, so slot 0 keeps its pixels.
  env.warnings.clear();
  c = blend(std::vector<uint8_t>(8, 0), {0, 0, 4, 2}, 4);
  c.p_slot = 30;
  c.r_slot = 24;
  c.q_slot = 9;
  ASSERT_EQ(exec(c), Error::None);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(rgb(0, x, 1), std::vector<uint8_t>(3, 100));
  ASSERT_EQ(env.warnings.size(), 3u);
  const uint32_t order[3] = {30, 24, 9};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(uint32_t(env.warnings[i].word), order[i]) << i;
}

TEST_F(OstrelBlendTest, AnEightBitSurfaceIsRefused) {
  SDL_Surface* own = gfx.slots[3].surface;
  SDL_Surface* indexed = SDL_CreateRGBSurfaceWithFormat(0, 4, 2, 8, SDL_PIXELFORMAT_INDEX8);
  ASSERT_NE(indexed, nullptr);
  gfx.slots[3].surface = indexed;
  OstrelCommand c = blend(std::vector<uint8_t>(8, 0), {0, 0, 4, 2}, 4);
  c.q_slot = 3;
  EXPECT_EQ(exec(c), Error::InvalidBpp);
  gfx.slots[3].surface = own;
  SDL_FreeSurface(indexed);
  EXPECT_EQ(rgb(0, 0, 0), std::vector<uint8_t>(3, 50));
}

// ---- Backlog ------------------------------------------------------------------------

class OstrelBacklogTest : public OstrelTest {
 public:
  void SetUp() override {
    OstrelTest::SetUp();
    masks.masks[kFlagBacklogEnabled] = kFlagUndefined;
    masks.masks[kFlagBacklogOpen] = 0x0200;
    masks.masks[kFlagBacklogRecording] = kFlagUndefined;
    set_flags(0);
    ASSERT_EQ(ostrel_backlog(s, 0, 0).error, Error::None);
  }
  void pair() {
    ASSERT_EQ(ostrel_backlog(s, 1, 0).error, Error::None);
    ASSERT_EQ(ostrel_backlog(s, 2, 0).error, Error::None);
  }
};

TEST_F(OstrelBacklogTest, BeginAndEndCommitTheHeadEntry) {
  ASSERT_EQ(ostrel_backlog(s, 1, 0).error, Error::None);
  EXPECT_EQ(flags() & 0x0200, 0x0200);
  EXPECT_EQ(ostrel_backlog(s, 3, 0).value, 0u) << "an open entry is not counted";
  ASSERT_EQ(ostrel_backlog(s, 2, 0).error, Error::None);
  EXPECT_EQ(flags() & 0x0200, 0);
  EXPECT_EQ(backlog.entries[0].finished, 1);
  EXPECT_EQ(backlog.head, 1u);
  EXPECT_EQ(backlog.oldest, 0u);
  EXPECT_EQ(ostrel_backlog(s, 3, 0).value, 1u);
  EXPECT_EQ(ostrel_backlog(s, 4, 0).value, kVmBacklogBuffers);
  // An end without an open entry changes nothing.
  ASSERT_EQ(ostrel_backlog(s, 2, 0).error, Error::None);
  EXPECT_EQ(backlog.head, 1u);
}

TEST_F(OstrelBacklogTest, TheSixtyFifthEntryDropsTheOldest) {
  for (int i = 0; i < 64; ++i) pair();
  EXPECT_EQ(ostrel_backlog(s, 3, 0).value, 64u);
  EXPECT_EQ(backlog.oldest, 0u);
  ASSERT_EQ(ostrel_backlog(s, 1, 0).error, Error::None);
  EXPECT_EQ(backlog.oldest, 1u);
  EXPECT_EQ(ostrel_backlog(s, 4, 0).value, kVmBacklogBuffers + kVmBacklogBufferSize * 1);
  // No ostrel call marks a voice; index 64 is only warned.
  EXPECT_EQ(ostrel_backlog(s, 5, 3).value, 0u);
  const OstrelAnswer a = ostrel_backlog(s, 5, 64);
  EXPECT_EQ(a.value, 0u);
  EXPECT_EQ(a.error, Error::None);
  EXPECT_NE(printed().find("backlog_has_voice"), std::string::npos);
  EXPECT_NE(printed().find("Invalid backlog index: 64"), std::string::npos);
}

}  // namespace
}  // namespace kz3::testing
