// glimt2/exec_test.cpp: the command executor, the voice archive choice and
// the backlog hook on the engine's ring.
#include <gtest/gtest.h>

#include <SDL_surface.h>

#include "glimt2/glimt2_fixture.h"

namespace kz3::testing {
namespace {

// Runs single commands through glimt2_exec_command on the fixture's state and checks what they
// leave behind: pixels and dirty marks in the slots, recorded audio calls, animation slots, host
// warnings and log text. This helper fills in nothing but the tag, so a test sets just the fields
// its command reads. The backlog tests go round the executor and call the backlog function
// directly, where the flag word in VM memory and the ring's own fields have to agree after each
// begin and end.
Glimt2Command tag(Glimt2Tag t) {
  Glimt2Command c;
  c.tag = static_cast<uint8_t>(t);
  return c;
}

// --- Executor ----------------------------------------------------------------------

TEST_F(Glimt2Test, PaletteApplyMarksTheCurrentSlotOnlyWithBitZero) {
  // Flags 2 has a bit set but not bit zero, so it tells a test of that one bit from a test for
  // non-zero.
  struct Case {
    uint8_t flags;
    uint8_t dirty;
  };
  for (const Case& k : {Case{0, 0}, Case{1, 1}, Case{2, 0}}) {
    SCOPED_TRACE(int{k.flags});
    // Slot 2 is as large as slot 0 but is not the default choice, so the mark must follow
    // screen_slot. Both dirty fields are reset each round, or the mark left by flags 1 would still
    // show when flags 2 runs.
    gfx.screen_slot = 2;
    gfx.slots[2].dirty_flag = 0;
    gfx.slots[2].dirty = GfxRect{};
    Glimt2Command c = tag(Glimt2Tag::PaletteApply);
    c.first = 0;
    c.count = 16;
    c.flags = k.flags;
    ASSERT_EQ(exec(c), Error::None);
    EXPECT_EQ(gfx.slots[2].dirty_flag, k.dirty);
    // A marked slot becomes dirty over its whole 640 x 400 area, however few palette entries were
    // applied; here it was 16.
    const GfxRect want = k.dirty ? GfxRect{0, 0, 640, 400} : GfxRect{};
    EXPECT_EQ(gfx.slots[2].dirty.w, want.w);
    EXPECT_EQ(gfx.slots[2].dirty.h, want.h);
  }
}

// The numbers in a command are not the numbers the audio layer sees: fade channel 2 arrives as 3
// and voice channel 1 as 5. A channel out of range reaches the warn hook with its unmapped number
// and a type, 0 for fades and 1 for voices, and the command still answers no error. A voice stop
// hands its number on unchanged, even 7.
TEST_F(Glimt2Test, AudioChannelsMapAndBadOnesOnlyWarn) {
  struct Case {
    Glimt2Tag t;
    uint32_t channel;
    const char* what;
    uint32_t seen;
    uint8_t type;
  };
  const Case cases[] = {
      {Glimt2Tag::SeFade, 2, "fade", 3, 0},
      {Glimt2Tag::SeFade, 3, "warn", 3, 0},
      {Glimt2Tag::VoicePlay, 1, "voice", 5, 0},
      {Glimt2Tag::VoicePlay, 2, "warn", 2, 1},
      {Glimt2Tag::VoiceStop, 7, "voice_stop", 7, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    audio.clear();
    // One command carries the fields of all three kinds, which lets the table share a loop; the
    // checks below look at what the recorded call can hold.
    Glimt2Command c = tag(k.t);
    c.channel = k.channel;
    c.level = -300;
    c.duration = 250;
    c.text = "v001";
    EXPECT_EQ(exec(c), Error::None);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].what, k.what);
    EXPECT_EQ(audio[0].channel, k.seen);
    // The fixture's warn hook stores the warning type in the field a.
    if (audio[0].what == "warn") EXPECT_EQ(audio[0].a, k.type);
    if (audio[0].what == "fade") EXPECT_EQ(audio[0].level, -300);
    if (audio[0].what == "voice") EXPECT_EQ(audio[0].name, "v001");
  }
}

// A bad slot has to be refused before a frame is run, since the command otherwise keeps asking for
// frames until the slot stops. The fixture's error hook answers None, and the command turns that
// into FatalCallbackReturned all the same.
TEST_F(Glimt2Test, RunSlotToEndWaitsForTheSlotAndRefusesABadSlot) {
  Glimt2Command c = tag(Glimt2Tag::RunSlotToEnd);
  c.slot = 100;
  EXPECT_EQ(exec(c), Error::FatalCallbackReturned);
  EXPECT_EQ(anim_frames, 0u);
  ASSERT_EQ(anim_errors.size(), 1u);
  EXPECT_EQ(anim_errors[0], kAnimDiagSlot);
  c.slot = 4;
  // The fixture's frame hook stops the watched slot once anim_frames reaches stop_after. The
  // refused call ran no frame, so the count starts at 0 and the third frame ends the wait. With a
  // wrong watched slot the loop would never see slot 4 stop.
  watched = 4;
  stop_after = 3;
  anim.slots[4].state = AnimSlotState::Running;
  EXPECT_EQ(exec(c), Error::None);
  EXPECT_EQ(anim_frames, 3u);
}

TEST_F(Glimt2Test, RestartWalksOnlyRunningSlots) {
  // An animation file at 0x10000 whose stream 3 starts with a sound
  // instruction (150) the step reports through the hook.
  constexpr uint32_t kFile = 0x10000;
  // Restart takes no address of its own: it finds the animation file through the DataOffset system
  // pointer, so this must be written before the command runs.
  ASSERT_EQ(vm_sysptr_write(rig.memory, SysPtr::DataOffset, kFile), Error::None);
  // The stream table starts at byte 1 with two bytes a stream, low byte first, which puts stream 3
  // at byte 7. The high byte at 8 stays zero.
  rig.image[kFile + 1 + 2 * 3] = 0x40;  // stream 3 at file offset 0x40
  rig.image[kFile + 0x40] = 150;
  // The operand's low byte; with a zero high byte the hook is given kFile + 0x22.
  rig.image[kFile + 0x41] = 0x22;
  anim.vm.memory = rig.image.data();
  anim.vm.size = rig.image.size();
  // The hook is a plain function pointer and its lambda cannot capture, so the list is static. It
  // is cleared because it outlives a single run of the test.
  static std::vector<uint32_t> sounds;
  sounds.clear();
  anim.hooks.stream_sound = [](void*, uint32_t address) {
    sounds.push_back(address);
    return Error::None;
  };
  // Halted counts as in use here: slot 2 is stepped and comes back Running, while the stopped slot
  // 5 is passed over.
  anim.slots[2].state = AnimSlotState::Halted;
  anim.slots[2].stream = 3;
  anim.slots[5].stream = 3;  // stopped: left alone
  // A set-up returns the cursor to 0, so the 9 would be lost if slot 5 were touched.
  anim.slots[5].cursor = 9;
  ASSERT_EQ(exec(tag(Glimt2Tag::RestartAnimations)), Error::None);
  EXPECT_EQ(sounds, (std::vector<uint32_t>{kFile + 0x22}));  // one step, of slot 2
  EXPECT_EQ(anim.slots[2].state, AnimSlotState::Running);
  EXPECT_EQ(anim.slots[2].cursor, 0u);  // set up again after the step
  EXPECT_EQ(anim.slots[2].stream_start, kFile + 0x40);
  EXPECT_EQ(anim.slots[5].cursor, 9u);
  EXPECT_EQ(anim.slots[5].state, AnimSlotState::Stopped);
}

TEST_F(Glimt2Test, UnknownTagsAndSubCommandsAnswerAnError) {
  Glimt2Command c;
  c.tag = 15;
  EXPECT_EQ(exec(c), Error::InvalidArgument);
  c.tag = 255;
  EXPECT_EQ(exec(c), Error::InvalidArgument);
  // Assigning a fresh command also drops the earlier tag, so from here the error can come from the
  // sub-command alone; 17 is still a valid one.
  c = tag(Glimt2Tag::Map);
  c.sub = 18;
  EXPECT_EQ(exec(c), Error::InvalidArgument);
  c.sub = 31;
  EXPECT_EQ(exec(c), Error::InvalidArgument);
}

// Tag 10 is the step-taking progressive copy: the 4 x 4 dither in 16
// passes, each presented and waited for the step, leaving out source
// pixels of the mode's index.
TEST_F(Glimt2Test, ProgressiveCopyCrossfadesInSixteenPacedPasses) {
  // Slot 1 (64 x 32): index 7 everywhere but (5, 6), which holds 255.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) *px(1, x, y) = 7;
  *px(1, 5, 6) = 255;
  // Rows are pitch bytes apart, which may be more than the width, so the fill covers pitch x 400.
  // The value 1 is neither the copied 7 nor the left-out 255, so each 7 counted later was put
  // there by the copy.
  std::memset(gfx.slots[0].surface->pixels, 1, size_t(gfx.slots[0].surface->pitch) * 400);
  count_passes(100, 50, 8, 8, 7);
  Glimt2Command c = tag(Glimt2Tag::ProgressiveCopy);
  c.rect = {0, 0, 8, 8};
  c.src = 1;
  c.point = {100, 50};
  c.dst = 0;
  // param_a is the index to leave out and param_b the wait after each pass in milliseconds.
  c.param_a = 255;
  c.param_b = 10;
  ASSERT_EQ(exec(c), Error::None);
  // Four pixels of the block a pass (one per 4 x 4 cell), 10 ms apart;
  // (5, 6) is cell position (1, 2), the second pass's, and is left out.
  ASSERT_EQ(passes.size(), 16u);
  // Four more pixels a pass, less the one left out from the second pass on: 4, then 8 - 1 = 7, and
  // 64 - 1 = 63 at the end.
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(passes[i], int(4 * (i + 1)) - (i >= 1)) << i;
  EXPECT_EQ(env.waits, std::vector<uint32_t>(16, 10));
  // The picture: every pixel copied but the one of index 255.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(*px(0, 100 + x, 50 + y), x == 5 && y == 6 ? 1 : 7) << x << "," << y;
  // The first column right of the block, still holding the fill.
  EXPECT_EQ(*px(0, 108, 50), 1);
  EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
}

// A slot above 23, or one without a surface, is told to the host
// ("Invalid surface index", kind 1) and slot 0 stands in; a fill leaves
// the rule to the graphics layer, which draws no destination past the table.
TEST_F(Glimt2Test, SlotsPastTheTableFallBackToSlotZero) {
  struct Case {
    Glimt2Tag t;
    uint32_t src, dst;
    Error answer;
    uint8_t first_pixel;
  };
  const Case cases[] = {
      {Glimt2Tag::ProgressiveCopy, 1, 24, Error::None, 7},
      {Glimt2Tag::ProgressiveCopy, 1, 9, Error::None, 7},  // a slot without a surface
      {Glimt2Tag::MaskedCopy, 1, 24, Error::None, 7},
      {Glimt2Tag::MaskedCopy, 30, 0, Error::None, 9},  // slot 0 onto itself
      {Glimt2Tag::Fill, 0, 24, Error::InvalidSurface, 9},
  };
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) *px(1, x, y) = 7;
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << int(k.t) << ": " << k.src << " to " << k.dst);
    env.warnings.clear();
    *px(0, 0, 0) = 9;
    // Before each case the checked pixel is set back to 9, because a copy that fell back to slot 0
    // has turned it into 7. A 7 therefore means slot 1 was drawn to slot 0, and a 9 that nothing
    // new arrived.
    Glimt2Command c = tag(k.t);
    c.rect = {0, 0, 8, 8};
    c.src = k.src;
    c.dst = k.dst;
    c.colour = 5;
    // Neither 255 here nor the mask colour 3 equals 7 or 9, so the checked pixel is not one a copy
    // leaves out.
    c.param_a = 255;
    c.param_b = 10;
    c.mask_colour = 3;
    EXPECT_EQ(exec(c), k.answer);
    EXPECT_EQ(*px(0, 0, 0), k.first_pixel);
    ASSERT_EQ(env.warnings_of(1), 1u);
    // The warning names the slot that was asked for, not the 0 that stands in. Slot 9 is inside
    // the table, so it is found by way of dst.
    EXPECT_EQ(uint32_t(env.warnings[0].word), k.src > 23 ? k.src : k.dst);
  }
  // A slot inside the table is filled.
  Glimt2Command fill = tag(Glimt2Tag::Fill);
  fill.rect = {0, 0, 2, 2};
  fill.dst = 0;
  fill.colour = 5;
  ASSERT_EQ(exec(fill), Error::None);
  EXPECT_EQ(*px(0, 0, 0), 5);
}

// The log is a fallback and not a second copy: once a message hook is set, the text goes there and
// no longer to the console.
TEST_F(Glimt2Test, WarningBoxGoesToTheHostOrElseToTheLog) {
  Glimt2Command c = tag(Glimt2Tag::WarningBox);
  c.text = "Missing voice archives";
  ASSERT_EQ(exec(c), Error::None);
  EXPECT_NE(console.err().find("Missing voice archives"), std::string::npos);
  static std::string shown;
  s.message = {this, [](void*, const char* text, size_t length) {
                 shown.assign(text, length);
                 // The hook gets a length, yet the text must also end in a zero byte for hosts
                 // that take a C string.
                 EXPECT_EQ(text[length], '\0');
               }};
  c.text = "second";
  ASSERT_EQ(exec(c), Error::None);
  EXPECT_EQ(shown, "second");
  EXPECT_EQ(console.err().find("second"), std::string::npos);
}

TEST_F(Glimt2Test, DiagnosticPassesTheRecordAndItsAnswer) {
  Glimt2Command c = tag(Glimt2Tag::Diagnostic);
  c.diag.kind = 146;
  // The hook's answer becomes the command's answer. A value other than None shows that it is
  // passed through and not replaced.
  diag_answer = Error::ExitRequested;
  EXPECT_EQ(exec(c), Error::ExitRequested);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0], 146);
}

TEST_F(Glimt2Test, VoiceArchiveTypesSelectKindsThreeToSix) {
  for (uint32_t type = 0; type < 4; ++type) {
    bool selected = false;
    audio.clear();
    ASSERT_EQ(glimt2_select_voice_archive(s, type, "boy.arc", &selected), Error::None);
    EXPECT_TRUE(selected);
    ASSERT_EQ(audio.size(), 1u);
    // The fixture's archive hook records the kind in the channel field, so types 0 to 3 are seen
    // as 3 to 6.
    EXPECT_EQ(audio[0].channel, type + 3);
  }
  audio.clear();
  // Starts as true so that the check below proves the refusal writes false. Type 4 must be stopped
  // before the hook is called.
  bool selected = true;
  EXPECT_EQ(glimt2_select_voice_archive(s, 4, "sp.arc", &selected), Error::InvalidVoiceArchiveIndex);
  EXPECT_FALSE(selected);
  EXPECT_TRUE(audio.empty());
}

// --- Backlog ----------------------------------------------------------------------

class Glimt2BacklogTest : public Glimt2Test {
 public:
  // Gives each of the three backlog flags one bit and turns on just the enabled one. The base
  // set-up has to run first: it copies the rig's mask table into masks and would overwrite these
  // values.
  void SetUp() override {
    Glimt2Test::SetUp();
    masks.masks[kFlagBacklogEnabled] = 0x0100;
    masks.masks[kFlagBacklogOpen] = 0x0200;
    masks.masks[kFlagBacklogRecording] = 0x0400;
    set_flags(0x0100);
  }
  // Operation 0 clears the ring, 1 begins an entry, 2 ends it, 3 counts and 4 gives an entry's
  // address; only 4 needs the index.
  Glimt2Answer op(uint32_t n, uint32_t index = 0) { return glimt2_backlog(s, n, index); }
};

// The ring has 64 places, so the 65th begin wraps to place 0 and takes it from the first entry.
// That leaves head at 0 and the oldest entry at 1, with the count held at 64.
TEST_F(Glimt2BacklogTest, SixtyFiveEntriesDropTheOldest) {
  ASSERT_EQ(op(0).error, Error::None);
  for (int i = 0; i < 65; ++i) {
    ASSERT_EQ(op(1).error, Error::None);
    ASSERT_EQ(flags(), 0x0300);
    ASSERT_EQ(op(2).error, Error::None);
    ASSERT_EQ(flags(), 0x0100);
  }
  uint32_t used = 0;
  for (const BacklogEntry& e : backlog.entries) used += e.finished;
  EXPECT_EQ(used, 64u);
  EXPECT_EQ(backlog.head, 0u);
  EXPECT_EQ(backlog.oldest, 1u);
  EXPECT_EQ(op(3).value, 64u);
  // Indexes 0 and 63 are the two ends of the kept range. After the wrap these are neighbouring
  // places in the ring, hence addresses just 2,048 bytes apart.
  EXPECT_EQ(op(4, 0).value, 8402496u);
  EXPECT_EQ(op(4, 63).value, 8400448u);
  // An index past the count answers address 0 without an error, so a caller learns of it from the
  // value or the log.
  const Glimt2Answer bad = op(4, 64);
  EXPECT_EQ(bad.value, 0u);
  EXPECT_EQ(bad.error, Error::None);
  EXPECT_NE(console.err().find("Invalid backlog index: 64"), std::string::npos);
}

// An entry is taken only with the enabled bit set, the open and recording bits clear, and a mask
// defined for the open flag. 0x0500, for example, is enabled plus recording and is turned down.
// Each refusal is silent and answers None.
TEST_F(Glimt2BacklogTest, BeginOnlyOpensWhenAllowed) {
  struct Case {
    const char* name;
    uint16_t flags;
    uint32_t open_mask;
    uint8_t taken;  // whether an entry was taken
  };
  const Case cases[] = {
      {"enabled", 0x0100, 0x0200, 1},
      {"not enabled", 0x0000, 0x0200, 0},
      {"already open", 0x0300, 0x0200, 0},
      {"suppressed", 0x0500, 0x0200, 0},
      {"open mask unset", 0x0100, kFlagUndefined, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    masks.masks[kFlagBacklogOpen] = k.open_mask;
    ASSERT_EQ(op(0).error, Error::None);
    set_flags(k.flags);
    ASSERT_EQ(op(1).error, Error::None);
    EXPECT_EQ(backlog.empty, k.taken ? 0 : 1);
    // The entry has been begun but not ended, and the count includes it already.
    EXPECT_EQ(op(3).value, k.taken);
  }
}

TEST_F(Glimt2BacklogTest, SecondBeginWithoutEndChangesNothing) {
  ASSERT_EQ(op(0).error, Error::None);
  ASSERT_EQ(op(1).error, Error::None);
  ASSERT_EQ(op(2).error, Error::None);
  ASSERT_EQ(op(1).error, Error::None);
  // The second entry is open at this point; the repeated begin must find the open bit and leave
  // head where it is.
  const uint32_t head = backlog.head;
  ASSERT_EQ(op(1).error, Error::None);
  EXPECT_EQ(backlog.head, head);
  EXPECT_EQ(op(3).value, 2u);
}

TEST_F(Glimt2BacklogTest, EndClearsOpenAndSuppressAndKeepsTheRing) {
  ASSERT_EQ(op(0).error, Error::None);
  set_flags(0x0100);
  ASSERT_EQ(op(1).error, Error::None);
  // All four bits from 0x0100 to 0x0800 are on. End takes away open (0x0200) and recording
  // (0x0400), which leaves 0x0900: the enabled bit and a bit that is not its concern.
  set_flags(0x0F00);
  ASSERT_EQ(op(2).error, Error::None);
  EXPECT_EQ(flags(), 0x0900);
  EXPECT_EQ(backlog.head, 0u);
  EXPECT_EQ(op(3).value, 1u);
  // Not enabled: end leaves the bits.
  set_flags(0x0600);
  ASSERT_EQ(op(2).error, Error::None);
  EXPECT_EQ(flags(), 0x0600);
}

TEST_F(Glimt2BacklogTest, OperationsAboveFourAnswerAnError) {
  // Only the low three bits of the number count, so 15 is refused as 7.
  for (uint32_t n : {5u, 6u, 7u, 15u}) EXPECT_EQ(op(n).error, Error::InvalidArgument) << n;
  EXPECT_EQ(op(8).error, Error::None);  // the low three bits: a clear
}

}  // namespace
}  // namespace kz3::testing
