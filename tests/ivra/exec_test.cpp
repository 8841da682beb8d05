// ivra/exec_test.cpp: the command executor (backlog operations on the
// engine's ring, channel waits, text input, voices, the animation stop),
// the glyph hook with its subscript digits and the settings lookup.
#include <gtest/gtest.h>

#include "ivra/ivra_fixture.h"

namespace kz3::testing {
namespace {

// Builds a backlog command. The operations used below are 0 to clear, 3 to count, 4 for the text
// pointer, 5 for the voice flag and 6 to mark a voice; 7 is refused.
IvraCommand backlog_op(uint32_t op, uint32_t argument = 0) {
  IvraCommand c;
  c.type = uint8_t(IvraCommandType::Backlog);
  c.operation = op;
  c.argument = argument;
  return c;
}

// --- Backlog -------------------------------------------------------------------------

TEST_F(IvraTest, BacklogCountCoversEmptyPartAndFullRings) {
  struct Case {
    const char* name;
    uint32_t used;
    uint8_t empty;
    uint32_t want;
  };
  for (const Case& k : {Case{"empty", 0, 1, 0}, Case{"three", 3, 0, 3}, Case{"full", 64, 0, 64}}) {
    SCOPED_TRACE(k.name);
    // A fresh ring drops the entries of the case before, and its memory pointer with them, so the
    // pointer is set again.
    backlog = BacklogRing{};
    backlog.memory = &rig.memory;
    backlog.empty = k.empty;
    backlog.oldest = 10;
    // Starting at 10 makes the full ring wrap: the entry for i = 54 is (10 + 54) % 64 = 0. A count
    // that stopped at the end of the array would give 54 instead of 64.
    for (uint32_t i = 0; i < k.used; ++i) backlog.entries[(10 + i) % 64].finished = 1;
    // The old value differs from every expected count, so the empty ring's 0 must really have been
    // written.
    ASSERT_EQ(vm_mem_write32(rig.memory, vm_var32_offset(rig.memory, 18), 0xDEAD), Error::None);
    ASSERT_EQ(ivra_exec_command(s, backlog_op(3)), Error::None);
    EXPECT_EQ(var32(18), k.want);
  }
}

TEST_F(IvraTest, BacklogPointerAndVoiceReadFromTheTail) {
  backlog.empty = 0;
  // Only entry 3 is finished, which makes entry 4 the free one asked for further down.
  backlog.entries[3].finished = 1;
  backlog.entries[3].voice = 1;
  ASSERT_EQ(ivra_exec_command(s, backlog_op(4, 3)), Error::None);
  EXPECT_EQ(var32(18), 8406592u);
  // The pointer goes to 32-bit variable 18, the voice flag to 16-bit variable 18.
  ASSERT_EQ(ivra_exec_command(s, backlog_op(5, 3)), Error::None);
  EXPECT_EQ(var16(18), 1u);
  // A free entry gives 0 for both.
  ASSERT_EQ(ivra_exec_command(s, backlog_op(4, 4)), Error::None);
  EXPECT_EQ(var32(18), 0u);
  // The variable still holds 1 from the first voice query; 9 is put there so that the 0 below is
  // clearly a new write.
  ASSERT_EQ(vm_mem_write16(rig.memory, vm_var16_offset(rig.memory, 18), 9), Error::None);
  ASSERT_EQ(ivra_exec_command(s, backlog_op(5, 4)), Error::None);
  EXPECT_EQ(var16(18), 0u);
}

TEST_F(IvraTest, BacklogIndexOutOfRangeWarnsAndStoresZero) {
  backlog.empty = 0;
  // With every entry finished, the 0 can only come from the range check on 70, not from a free
  // entry. The ring has 64 entries, and the command itself still succeeds.
  for (auto& e : backlog.entries) e.finished = 1;
  ASSERT_EQ(vm_mem_write32(rig.memory, vm_var32_offset(rig.memory, 18), 77), Error::None);
  ASSERT_EQ(ivra_exec_command(s, backlog_op(4, 70)), Error::None);
  EXPECT_EQ(var32(18), 0u);
  EXPECT_NE(console.err().find("Invalid backlog index: 70"), std::string::npos);
}

TEST_F(IvraTest, BacklogMarkVoiceClearAndBadOperation) {
  // Operation 6 takes no index: it marks the entry at head, here 7.
  backlog.head = 7;
  ASSERT_EQ(ivra_exec_command(s, backlog_op(6)), Error::None);
  EXPECT_EQ(backlog.entries[7].voice, 1);
  // Clearing has to wipe the text in VM memory as well as the ring's own flags, so one byte is
  // planted there and one entry is marked finished.
  rig.memory.image[kVmBacklogBuffers + 5] = 'x';
  backlog.entries[2].finished = 1;
  backlog.empty = 0;
  ASSERT_EQ(ivra_exec_command(s, backlog_op(0)), Error::None);
  EXPECT_EQ(rig.memory.image[kVmBacklogBuffers + 5], 0);
  EXPECT_EQ(backlog.entries[2].finished, 0);
  EXPECT_EQ(backlog.empty, 1);
  EXPECT_EQ(ivra_exec_command(s, backlog_op(7)), Error::InvalidIvraBacklogCommand);
}

// --- Channels, text input, voices, animations -------------------------------------

TEST_F(IvraTest, ChannelWaitPumpsFramesOnlyWhilePlaying) {
  // The active count is the number of frames the channel goes on playing, because the fixture's
  // frame operation lowers it by one each time.
  struct Case {
    const char* name;
    uint32_t channel;
    uint32_t active;
    Error frame;
    Error want;
    uint32_t frames;
  };
  // A wait of three frames sleeps 1 ms three times. A failing frame is still counted, since the
  // fixture counts before it answers, so that case expects 1 frame although the channel would play
  // for 3. Channel 5 is accepted and 6 is refused before any frame runs.
  const Case cases[] = {
      {"idle", 4, 0, Error::None, Error::None, 0},
      {"three frames", 0, 3, Error::None, Error::None, 3},
      {"frame error ends it", 5, 3, Error::ExitRequested, Error::ExitRequested, 1},
      {"bad channel", 6, 3, Error::None, Error::InvalidAudioChannel, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    frames = 0;
    sleeps.clear();
    active_frames = k.active;
    frame_answer = k.frame;
    IvraCommand c;
    c.type = uint8_t(IvraCommandType::ChannelWait);
    c.channel = k.channel;
    EXPECT_EQ(ivra_exec_command(s, c), k.want);
    EXPECT_EQ(frames, k.frames);
    // The sleeps are compared for successful waits only; what a failed wait slept is left open.
    if (k.want == Error::None) EXPECT_EQ(sleeps, std::vector<uint32_t>(k.frames, 1));
  }
}

TEST_F(IvraTest, TextInputVoiceAndAnimationStop) {
  IvraCommand c;
  c.type = uint8_t(IvraCommandType::TextInput);
  // A value other than 1 shows that anything but 0 switches text input on: 2 arrives as true.
  c.on = 2;
  ASSERT_EQ(ivra_exec_command(s, c), Error::None);
  c.on = 0;
  ASSERT_EQ(ivra_exec_command(s, c), Error::None);
  EXPECT_EQ(text_input, (std::vector<bool>{true, false}));

  // Starts from a blank command so that no field of the previous one is carried along.
  c = IvraCommand{};
  c.type = uint8_t(IvraCommandType::VoicePlay);
  c.name = "V0123";
  ASSERT_EQ(ivra_exec_command(s, c), Error::None);
  EXPECT_EQ(voices, std::vector<std::string>{"V0123"});

  // Two slots far apart in two different states: the stop must reach both and leave both Stopped.
  anim.slots[0].state = AnimSlotState::Running;
  anim.slots[399].state = AnimSlotState::Halted;
  c = IvraCommand{};
  c.type = uint8_t(IvraCommandType::StopAnimations);
  ASSERT_EQ(ivra_exec_command(s, c), Error::None);
  EXPECT_EQ(anim.slots[0].state, AnimSlotState::Stopped);
  EXPECT_EQ(anim.slots[399].state, AnimSlotState::Stopped);

  c.type = 5;
  EXPECT_EQ(ivra_exec_command(s, c), Error::InvalidArgument);
}

// --- Glyphs ------------------------------------------------------------------------

TEST_F(IvraTest, GlyphsGoThroughTheReplacementMap) {
  struct Case {
    const char* name;
    bool map;
    uint32_t in;
    uint32_t drawn;
    int32_t y;
    uint32_t size;
  };
  // Font size 24: a subscript digit is drawn at 16, 8 pixels lower.
  const Case cases[] = {
      {"empty map draws subscript two as is", false, 0x2082, 0x2082, 40, 24},
      {"plain glyph", true, 'B', 'B', 40, 24},
      {"mapped glyph", true, 'C', 'D', 40, 24},
      {"mapped to subscript two", true, 'A', '2', 48, 16},
      {"subscript four", true, 0x2084, '4', 48, 16},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    s.replacements.clear();
    // The map is applied before the subscript test, so 'A' first becomes 0x2082 and is then drawn
    // as a small '2'. With an empty map the subscript handling is off as well, and 0x2082 goes out
    // unchanged at full size.
    if (k.map) s.replacements = {{'A', 0x2082}, {'C', 'D'}};
    glyphs.clear();
    restores = 0;
    ASSERT_EQ(ivra_draw_glyph(s, 10, 40, 3, k.in), Error::None);
    ASSERT_EQ(glyphs.size(), 1u);
    EXPECT_EQ(glyphs[0].codepoint, k.drawn);
    EXPECT_EQ(glyphs[0].x, 10);
    EXPECT_EQ(glyphs[0].y, k.y);
    EXPECT_EQ(glyphs[0].row, 3u);
    EXPECT_EQ(glyphs[0].size, k.size);
    // The font is back as it was.
    EXPECT_EQ(font.size, 24u);
    // The fixture's font selection sets the index to 99, so finding 3 here proves that the mark
    // was restored.
    EXPECT_EQ(font.index, 3u);
    EXPECT_EQ(font.style, 7u);
  }
}

TEST_F(IvraTest, SubscriptWithoutFontOrWithAFailingSelection) {
  // Neither character is drawn below. The pair is there only because an empty map would turn the
  // subscript handling off.
  s.replacements = {{'x', 'y'}};
  // With no font loaded, a subscript digit is skipped without an error.
  font.loaded = 0;
  EXPECT_EQ(ivra_draw_glyph(s, 0, 0, 0, 0x2082), Error::None);
  EXPECT_TRUE(glyphs.empty());

  // The fields are loaded, index, size and style. Two thirds of size 1 would round down to 0,
  // which is why a lower limit is needed.
  font = {1, 3, 1, 7};
  ASSERT_EQ(ivra_draw_glyph(s, 0, 0, 0, 0x2084), Error::None);
  ASSERT_EQ(glyphs.size(), 1u);
  EXPECT_EQ(glyphs[0].size, 1u);  // never below 1

  glyphs.clear();
  font = {1, 3, 24, 7};
  // The fake selection changes size and index even when it answers an error, so the checks below
  // show that the font is restored on the failing path too.
  select_answer = Error::MissingFont;
  EXPECT_EQ(ivra_draw_glyph(s, 0, 0, 0, 0x2082), Error::MissingFont);
  EXPECT_TRUE(glyphs.empty());
  EXPECT_EQ(font.size, 24u);
  EXPECT_EQ(font.index, 3u);
}

// --- Settings ------------------------------------------------------------------------

TEST_F(IvraTest, IniKeysAnswerKnownPairsInAnyCase) {
  // Different values tell the keys apart. The voice level of -1 counts as not set, so its key
  // answers the caller's 55, while a level of 0 is a real setting and comes back as 0.
  options.music_volume = 3;
  options.voice_volume = -1;
  options.effect_volume = 0;
  options.se_volume = 4;
  options.ivra_voice_mes = 0;
  options.ivra_map_movie = 1;
  options.ivra_movie = 0;
  struct Case {
    const char* section;
    const char* key;
    int32_t want;
  };
  // The section must fit the key: MUSIC under CONFIG falls back to 55. The effect level is stored
  // under EFFECT and se_volume under SYSTEM, so the key SE is unknown.
  const Case cases[] = {
      {"volume", "Music", 3}, {"VOLUME", "VOICE", 55},   {"Volume", "effect", 0},
      {"VOLUME", "system", 4}, {"config", "bvoicemes", 0}, {"CONFIG", "bMAPMOVIE", 1},
      {"Config", "BMOVIE", 0},  {"CONFIG", "MUSIC", 55},     {"SOUND", "MUSIC", 55},
      {"VOLUME", "SE", 55},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.section) + "/" + k.key);
    EXPECT_EQ(ivra_ini_key(s, k.section, k.key, 55), k.want);
  }
}

}  // namespace
}  // namespace kz3::testing
