// pallowen/name_test.cpp: the name entry screen played with a scripted pointer
// and button: its lists, tabs, fields, the eye and the names it writes.
#include <gtest/gtest.h>

#include "pallowen/pallowen_fixture.h"

namespace kz3::testing {
namespace {

struct Step {
  int32_t x, y;
  bool held;
};

class NameTest : public PallowenTest {
 public:
  void SetUp() override {
    PallowenTest::SetUp();
    record_commands();
    record_draws();
    // Glyph surfaces are made for real; draws are only recorded.
    sys->t.colors = [](void*, uint32_t* a, uint32_t* b) {
      *a = 1, *b = 2;
      return Error::None;
    };
    sys->t.context = this;
    sys->t.mouse_position = [](void* ctx, int32_t* x, int32_t* y) {
      const Step s = static_cast<NameTest*>(ctx)->now();
      *x = s.x, *y = s.y;
      return Error::None;
    };
    sys->t.input_state = [](void* ctx, uint32_t n) -> Result<uint8_t> {
      return static_cast<uint8_t>(n == 0 && static_cast<NameTest*>(ctx)->now().held);
    };
    sys->t.command = [](void* ctx, const EngineCommand& c) {
      static_cast<NameTest*>(ctx)->sys->commands.push_back(c);
      return Error::None;
    };
  }
  Step now() const {
    const size_t f = sys->frames();
    if (f == 0 || script.empty()) return {0, 0, false};
    return script[std::min(f - 1, script.size() - 1)];
  }
  // A click: pressed for one frame, released for the next.
  void click(int32_t x, int32_t y) {
    script.push_back({x, y, true});
    script.push_back({x, y, false});
  }
  void done() { click(510, 370); }
  void run() {
    sys->requests.clear();
    ASSERT_EQ(util(18, {}), Error::None);
    script.clear();
  }
  std::vector<uint8_t> bytes(uint64_t at, size_t n) {
    return std::vector<uint8_t>(&vm(at), &vm(at) + n);
  }
  size_t glyphs_on(const SurfaceHandle& s) const {
    size_t n = 0;
    for (const auto& r : draws) n += r.type == PallowenDrawType::Glyph && r.src.value == s.value;
    return n;
  }
  std::vector<Step> script;
};

TEST_F(NameTest, OneKanaThenDoneWritesTheNames) {
  click(130, 35);  // あ, the first kana cell
  done();
  run();
  EXPECT_EQ(bytes(0xE34, 3), (std::vector<uint8_t>{0x82, 0xA0, 0xFF}));
  EXPECT_EQ(vm(0xE44), 0xFF);  // the empty given name
  EXPECT_EQ(glyphs_on(d.name.kana), 169u);
  EXPECT_EQ(glyphs_on(d.name.kanji), 2965u + 44u);
  EXPECT_EQ(x.surfaces.count, 0u);  // the glyph surfaces are freed
}

TEST_F(NameTest, TheSixthCharacterOverwritesTheFifth) {
  for (int k = 0; k < 5; ++k) click(130 + 24 * k, 35);  // あいうえお
  click(130 + 144, 35);                                  // か
  done();
  run();
  EXPECT_EQ(d.name.fields[0].length, 5u);
  EXPECT_EQ(d.name.fields[0].cursor, 4u);
  EXPECT_EQ(bytes(0xE34, 11), (std::vector<uint8_t>{0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82,
                                                      0xA6, 0x82, 0xA9, 0xFF}));
}

TEST_F(NameTest, HoldingActsOnce) {
  script.push_back({130, 35, true});
  script.push_back({130, 35, true});
  script.push_back({130, 35, true});
  script.push_back({130, 35, false});
  done();
  run();
  EXPECT_EQ(d.name.fields[0].length, 1u);
}

TEST_F(NameTest, KanjiTabs) {
  click(150, 370);  // the kanji list
  click(190, 330);  // tab 3
  done();
  run();
  EXPECT_EQ(d.name.kanji_first_row, 104u);
  for (int i = 0; i < 90; ++i) click(515, 330);  // tab 11
  done();
  run();
  EXPECT_EQ(d.name.kanji_first_row, 184u);
  for (int i = 0; i < 200; ++i) click(465, 330);  // tab 10
  done();
  run();
  EXPECT_EQ(d.name.kanji_first_row, 0u);
}

TEST_F(NameTest, FieldCursorsAndDeletion) {
  for (int k = 0; k < 3; ++k) click(130 + 24 * k, 35);  // あいう
  click(290, 370);                                       // left
  click(290, 370);                                       // left: cursor 1
  click(435, 370);                                       // delete あ
  click(365, 370);                                       // right
  click(365, 370);                                       // right
  click(365, 370);                                       // right at the end: nothing
  done();
  run();
  EXPECT_EQ(d.name.fields[0].cursor, 2u);
  EXPECT_EQ(bytes(0xE34, 5), (std::vector<uint8_t>{0x82, 0xA2, 0x82, 0xA4, 0xFF}));
}

TEST_F(NameTest, ThePupilStaysWhileSlotZeroRuns) {
  // The eye mask: open (colour 10) around the eye, closed elsewhere.
  for (int yy = 0; yy < 480; ++yy)
    for (int xx = 0; xx < 640; ++xx)
      pixel(5, xx, yy) = xx <= 60 && yy >= 250 && yy <= 290 ? 10 : 0;
  gfx.slots[6] = gfx.slots[5];
  anim->slots[0].state = AnimSlotState::Running;
  script.push_back({600, 120, false});
  done();
  run();
  EXPECT_EQ(d.name.pupil_x, 0);
  anim->slots[0].state = AnimSlotState::Stopped;
  script.push_back({600, 120, false});
  done();
  run();
  gfx.slots[6] = SurfaceSlot{};
  EXPECT_NE(d.name.pupil_x, 0);
  EXPECT_LT(d.name.pupil_x, 600);
}

}  // namespace
}  // namespace kz3::testing
