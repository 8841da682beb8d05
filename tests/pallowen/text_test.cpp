// pallowen/text_test.cpp: the text output's grid and scaled layouts, the line
// breaks, the pen, the message window's clear and the commit of a message.
#include <gtest/gtest.h>

#include "pallowen/pallowen_fixture.h"

namespace kz3::testing {
namespace {

class TextTest : public PallowenTest {
 public:
  void SetUp() override {
    PallowenTest::SetUp();
    d.glyph_advance = nullptr;
  }
  void window(uint16_t sx, uint16_t ex, uint16_t cx, uint16_t cy, uint16_t line) {
    VmMemory& m = sys->memory;
    ASSERT_EQ(vm_sysvar_write(m, SysVar::TextStartX, sx), Error::None);
    ASSERT_EQ(vm_sysvar_write(m, SysVar::TextEndX, ex), Error::None);
    ASSERT_EQ(vm_sysvar_write(m, SysVar::TextCursorX, cx), Error::None);
    ASSERT_EQ(vm_sysvar_write(m, SysVar::TextCursorY, cy), Error::None);
    ASSERT_EQ(vm_sysvar_write(m, SysVar::LineSpace, line), Error::None);
  }
  uint16_t cursor(SysVar v) { return vm_sysvar_read(sys->memory, v).value; }
  Error draw(std::string_view t) { return pallowen_draw_text(d, t); }
};

TEST_F(TextTest, GridWrapsAtTheRightLimit) {
  struct Case {
    uint16_t x;
    std::string text;
    int32_t first_x, first_y;
  };
  const Case cases[] = {
      {60, "\x82\xA0", 60 * 8, 100},  // a wide one still fits at 60
      {61, "\x82\xA0", 2 * 8, 120},   // and wraps from 61
      {61, "A", 61 * 8, 100},         // a narrow one fits at 61
      {62, "A", 2 * 8, 120},          // and wraps from 62
  };
  for (const Case& c : cases) {
    glyphs.clear();
    window(2, 60, c.x, 100, 20);
    ASSERT_EQ(draw(c.text), Error::None);
    ASSERT_EQ(glyphs.size(), 1u);
    EXPECT_EQ(glyphs[0].x, c.first_x) << c.x;
    EXPECT_EQ(glyphs[0].y, c.first_y) << c.x;
  }
}

TEST_F(TextTest, LineBreakCharacterAndTheCapture) {
  window(2, 60, 10, 100, 20);
  ASSERT_EQ(draw(std::string("\x81\x93" "A\0B", 5)), Error::None);
  ASSERT_EQ(glyphs.size(), 1u);  // the text ends at its zero byte
  EXPECT_EQ(glyphs[0].x, 16);
  EXPECT_EQ(glyphs[0].y, 120);
  EXPECT_EQ(cursor(SysVar::TextCursorX), 3);
  ASSERT_EQ(sys->requests.size(), 1u);
  EXPECT_EQ(sys->requests[0], HostRequestKind::TextCapture);
}

TEST_F(TextTest, ScaledLayoutUsesTheScaledLineAndKeepsThePen) {
  d.text_scale = 1.5f;
  window(2, 60, 2, 100, 0);
  ASSERT_EQ(draw("A\nB"), Error::None);
  ASSERT_EQ(glyphs.size(), 2u);
  EXPECT_EQ(glyphs[1].y, 124);  // 16 x 1.5
  EXPECT_EQ(glyphs[1].x, 16);
  // Unchanged cursor: the pen goes on at its exact pixel (12 after "B").
  glyphs.clear();
  ASSERT_EQ(draw("C"), Error::None);
  EXPECT_EQ(glyphs[0].x, 16 + 12);
  // A changed cursor restarts the pen there.
  window(2, 60, 5, 100, 0);
  glyphs.clear();
  ASSERT_EQ(draw("C"), Error::None);
  EXPECT_EQ(glyphs[0].x, 40);
  EXPECT_EQ(glyphs[0].y, 100);
}

TEST_F(TextTest, CommitWaitsForAClickAndCancelTogglesTheBand) {
  record_commands();
  band = 0;
  static int frame;
  frame = 0;
  sys->t.input_state = [](void*, uint32_t n) -> Result<uint8_t> {
    // Frames 0 and 1: cancel; then confirm.
    if (n == 1) return uint8_t(frame < 2);
    if (n == 0) return uint8_t(frame >= 2);
    return uint8_t{0};
  };
  sys->t.command = [](void* ctx, const EngineCommand& c) {
    auto& self = *static_cast<SysRig*>(ctx);
    self.commands.push_back(c);
    if (c.number == EngineCommandKind::Sleep) ++frame;
    return Error::None;
  };
  ASSERT_EQ(pallowen_commit_message(d), Error::None);
  std::vector<std::vector<int32_t>> bands;
  for (const auto& c : engine_copies())
    if (c[2] == 160) bands.push_back(c);
  EXPECT_EQ(bands.size(), 2u);  // the second cancel copies the band again
  std::vector<uint8_t> subs;
  for (const auto& c : commands)
    if (c.type == PallowenCommandType::Anim) subs.push_back(c.sub);
  EXPECT_EQ(subs, (std::vector<uint8_t>{4, 3}));  // unhalt, then halt slot 1
  EXPECT_EQ(commands.back().type, PallowenCommandType::VoiceStop);
  EXPECT_EQ(engine_copies().back(), (std::vector<int32_t>{2, 0, 80, 640, 74, 4, 0, 371, 0}));
}

TEST_F(TextTest, ClearFillsTheWindowWithTheBackground) {
  record_commands();
  VmMemory& m = sys->memory;
  window(2, 10, 5, 5, 16);
  ASSERT_EQ(vm_sysvar_write(m, SysVar::TextStartY, 300), Error::None);
  ASSERT_EQ(vm_sysvar_write(m, SysVar::TextEndY, 339), Error::None);
  ASSERT_EQ(vm_sysvar_write(m, SysVar::BgColor, 0x0300), Error::None);
  ASSERT_EQ(pallowen_clear_text_window(d), Error::None);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].rect.x, 16);
  EXPECT_EQ(commands[0].rect.w, 72);
  EXPECT_EQ(commands[0].rect.h, 40);
  EXPECT_EQ(commands[0].colour, 13u);
  EXPECT_EQ(cursor(SysVar::TextCursorX), 2);
  EXPECT_EQ(cursor(SysVar::TextCursorY), 300);
}

}  // namespace
}  // namespace kz3::testing
