// pallowen/menu_test.cpp: the script menus: conditions, the list menu's pages,
// top and choice, the frame styles, the roulette's pick and the refusals.
#include <gtest/gtest.h>

#include "pallowen/pallowen_fixture.h"

namespace kz3::testing {
namespace {

// Runs the script menu statement to its end against a scripted pointer and button, then reads the
// outcome from VM variables. SetUp replaces the engine callbacks; the menu polls them, and the
// frame count decides when the button is down. A test fills a menu with entries(), sets the layout
// variables with set16(), aims px and py, and calls menuexec(). The chosen entry, counted from 1,
// ends up in var32(21).
class MenuTest : public PallowenTest {
 public:
  void SetUp() override {
    PallowenTest::SetUp();
    record_commands();
    code.assign(64, 0xFF);  // every label ends at once
    // The reader keeps a bare pointer into code, so the vector must not be resized or reassigned
    // while a menu can run.
    sys->vm->reader.code = code.data();
    sys->vm->reader.code_length = code.size();
    sys->t.context = this;
    sys->t.command = [](void* ctx, const EngineCommand& c) {
      static_cast<MenuTest*>(ctx)->sys->commands.push_back(c);
      return Error::None;
    };
    sys->t.mouse_position = [](void* ctx, int32_t* px, int32_t* py) {
      auto& self = *static_cast<MenuTest*>(ctx);
      *px = self.px, *py = self.py;
      return Error::None;
    };
    sys->t.input_state = [](void* ctx, uint32_t n) -> Result<uint8_t> {
      auto& self = *static_cast<MenuTest*>(ctx);
      const size_t f = self.sys->frames();
      if (f > 10000) return Error::ExitRequested;  // a menu that never ends fails
      // Button 0 is down for frames from press_from up to but not including press_until. The
      // defaults 1 and 2 give a press of one frame followed by a release.
      return uint8_t(n == 0 && f >= self.press_from && f < self.press_until);
    };
    // The service callback gets no MenuTest pointer, so the number comes from static storage. It
    // outlives a test, and a test that depends on it must set it first.
    sys->vm->services.rand = [](void*) -> Result<uint32_t> { return random(); };
    d.slots.main_window_focused = [](PallowenExecutor&, PallowenDriver&) -> Result<uint8_t> {
      return uint8_t{1};
    };
    d.draw_text = [](PallowenDriver& dr, std::string_view text) {
      static_cast<MenuTest*>(dr.glyph_ctx)->texts.emplace_back(text);
      return Error::None;
    };
  }
  void entries(uint32_t menu, uint32_t n) {
    KzwMenuSet& s = sys->vm->kzw_menus[menu];
    s.count = n;
    for (uint32_t i = 0; i < n; ++i) s.pairs[i][0] = 0, s.pairs[i][1] = i;
  }
  void set16(uint32_t n, uint16_t v) {
    ASSERT_EQ(vm_mem_write16(sys->memory, vm_var16_offset(sys->memory, n), v), Error::None);
  }
  // The first parameter is the menu number; the second is 0 for the list menu and 1 for the
  // roulette.
  Error menuexec(Params p) { return pallowen_exec_statement(d, 52, p.p); }
  std::vector<uint8_t> code;
  std::vector<std::string> texts;
  int32_t px = 0, py = 0;
  size_t press_from = 1, press_until = 2;
  static uint32_t& random() {
    static uint32_t r = 0;
    return r;
  }
};

TEST_F(MenuTest, ListMenuStartsOnTheLastPageAndChoosesByRegion) {
  entries(0, 5);
  set16(110, 10);  // x 80
  set16(111, 300);
  set16(112, 10);
  // With 4 entries to a page, the fifth stands alone on page 1. The 3 stored here lies past that
  // page and comes back as 1.
  set16(115, 3);
  // top = 300 - 4 x 26 - 34 = 162; row 1 of page 1 holds entry 5
  px = 100, py = 162 + 42 + 5;
  ASSERT_EQ(menuexec(Params().num(0).num(0)), Error::None);
  EXPECT_EQ(sys->var32(21), 5u);
  EXPECT_EQ(sys->var16(113), 162);
  EXPECT_EQ(sys->var16(115), 1);
  EXPECT_EQ(texts, (std::vector<std::string>{"\x81\xA3", "\x81\xA3"}));  // the up arrow only
}

TEST_F(MenuTest, TopOfTwoEntries) {
  entries(1, 2);
  set16(111, 300);
  set16(112, 4);
  // Two entries give top = 300 - 2 x 26 - 34 = 214. Row 2 is aimed 52 below row 1, although an
  // entry moves the top up by only 26.
  px = 8, py = 214 + 42 + 52 + 5;  // row 2
  ASSERT_EQ(menuexec(Params().num(1).num(0)), Error::None);
  EXPECT_EQ(sys->var16(113), 214);
  EXPECT_EQ(sys->var32(21), 2u);
}

TEST_F(MenuTest, AnUnknownFrameWarnsAndDrawsNoFrame) {
  entries(0, 1);
  ASSERT_EQ(pallowen_flag_or(sys->memory, 2010, 9), Error::None);
  set16(111, 300);
  set16(112, 4);
  px = 8, py = 300 - 26 - 34 + 42 + 5;
  ASSERT_EQ(menuexec(Params().num(0).num(0)), Error::None);
  EXPECT_EQ(diags, std::vector<uint16_t>{61});
  EXPECT_EQ(sys->var32(21), 1u);
}

TEST_F(MenuTest, RoulettePicksRoundsModuloTheEntries) {
  struct Case {
    uint32_t entries, random, chosen;
  };
  // The rounds are R = 7 + (random & 15) and the choice is R mod entries + 1: 10 mod 3 + 1 = 2, 16
  // mod 1 + 1 = 1, 7 mod 4 + 1 = 4.
  const Case cases[] = {{3, 3, 2}, {1, 9, 1}, {4, 0, 4}};  // R = 10, 16, 7
  for (const Case& c : cases) {
    entries(2, c.entries);
    random() = c.random;
    // Restarts the frame count, since the press frames below are counted from the start of this
    // menu.
    sys->requests.clear();
    // Held on the first wait frame, then released.
    const size_t spin = 4 * (7 + (c.random & 15));
    press_from = spin + 1;
    press_until = spin + 2;
    ASSERT_EQ(menuexec(Params().num(2).num(1)), Error::None);
    EXPECT_EQ(sys->var32(21), c.chosen) << c.entries;
  }
  EXPECT_EQ(sys->var16(200), 9);
}

TEST_F(MenuTest, RefusalsComeBeforeAnyCondition) {
  EXPECT_EQ(menuexec(Params().num(5).num(0)), Error::FatalCallbackReturned);
  EXPECT_EQ(diags, std::vector<uint16_t>{247});
  // The pick is taken modulo the entry count, so a roulette with no entries has to be refused
  // before it spins.
  entries(3, 0);
  EXPECT_EQ(menuexec(Params().num(3).num(1)), Error::EmptyRoulette);
}

}  // namespace
}  // namespace kz3::testing
