// pallowen/view_test.cpp: the scene viewer's characters, thumbnails, choices and
// the picture loader's missing-picture path.
#include <gtest/gtest.h>

#include "pallowen/pallowen_fixture.h"

namespace kz3::testing {
namespace {

// Fixture that lets the viewer calls util(14) and util(15) run to their end with no player: stub
// callbacks give a fixed pointer position and press the two buttons once a set number of frames
// has passed.
class ViewTest : public PallowenTest {
 public:
  void SetUp() override {
    PallowenTest::SetUp();
    record_commands();
    record_draws();
    // The stubs are captureless lambdas, so those that need the test's state reach it through this
    // pointer.
    sys->t.context = this;
    sys->t.command = [](void* ctx, const EngineCommand& c) {
      static_cast<ViewTest*>(ctx)->sys->commands.push_back(c);
      return Error::None;
    };
    sys->t.mouse_position = [](void* ctx, int32_t* px, int32_t* py) {
      auto& self = *static_cast<ViewTest*>(ctx);
      *px = self.px, *py = self.py;
      return Error::None;
    };
    // Input 0 reads as held from frame confirm_from on and input 1 from frame cancel_from on;
    // neither is released again.
    sys->t.input_state = [](void* ctx, uint32_t n) -> Result<uint8_t> {
      auto& self = *static_cast<ViewTest*>(ctx);
      const size_t f = self.sys->frames();
      return static_cast<uint8_t>((n == 0 && f >= self.confirm_from) ||
                                  (n == 1 && f >= self.cancel_from));
    };
    sys->t.asset_load = [](void*, std::string_view, LoadedFile* out) {
      out->found = 0;  // no pictures
      return Error::None;
    };
    sys->t.cg_load = [](void*, const LoadedFile&, CgImage**) { return Error::Unimplemented; };
    sys->t.asset_release = [](void*, CgImage*) { return Error::None; };
  }
  void set_flag(uint32_t n, uint8_t v) { ASSERT_EQ(pallowen_flag_or(sys->memory, n, v), Error::None); }
  void set_result(uint32_t v) {
    ASSERT_EQ(vm_mem_write32(sys->memory, vm_var32_offset(sys->memory, 22), v), Error::None);
  }
  int32_t px = 0, py = 0;
  // A million frames stands for a button that is not pressed, so a test must lower at least one of
  // them for its loop to end.
  size_t confirm_from = 1000000, cancel_from = 1000000;
};

TEST_F(ViewTest, CharacterUnlockFlags) {
  // The table counts from 0 and variable 22 from 1: entries 3 and 4 are characters 4 and 5, and
  // one flag opens both.
  EXPECT_EQ(kPallowenCharacters[3].unlock_flag, 123);
  EXPECT_EQ(kPallowenCharacters[4].unlock_flag, 123);
  EXPECT_EQ(kPallowenCharacters[6].unlock_flag, 2793);
  set_flag(123, 9);
  px = 20, py = 260;  // character 5's panel
  confirm_from = 2;
  ASSERT_EQ(util(14, {}), Error::None);
  EXPECT_EQ(sys->var32(22), 5u);
  EXPECT_EQ((std::vector<uint8_t>(d.viewer.unlocked, d.viewer.unlocked + 8)),
            (std::vector<uint8_t>{0, 0, 0, 1, 1, 0, 0, 0}));
}

TEST_F(ViewTest, ALockedCharacterIsNeverChosen) {
  set_flag(10, 1);  // character 1's marker
  px = 20, py = 50;
  // Confirm is already down on frames 1 to 3 over the locked panel; cancel at frame 4 is what ends
  // the call.
  confirm_from = 1;
  cancel_from = 4;
  ASSERT_EQ(util(14, {}), Error::None);
  EXPECT_EQ(sys->var32(22), 0u);
  EXPECT_EQ(d.viewer.hovered_character, -1);
}

TEST_F(ViewTest, SceneSelectNeedsACharacter) {
  // 0 and 9 lie just outside the eight characters, and 0 is also what a cancelled choice leaves
  // behind.
  for (uint32_t v : {0u, 9u}) {
    set_result(v);
    EXPECT_EQ(util(15, Params().num(0)), Error::InvalidCharacter) << v;
  }
}

TEST_F(ViewTest, ThumbnailsAndAMissingPicture) {
  set_result(1);
  set_flag(2703, 1);  // character 1's scene 6 (ev36) seen
  px = 140, py = 140;
  confirm_from = 2;
  ASSERT_EQ(util(15, Params().num(0)), Error::None);
  bool thumb = false;
  for (const auto& c : engine_copies())
    thumb = thumb || c == std::vector<int32_t>{2, 120, 180, 120, 90, 1, 136, 138, 0};
  EXPECT_TRUE(thumb);
  EXPECT_EQ(diags, std::vector<uint16_t>{60});  // ev36.gpx is missing
  for (const auto& r : draws) EXPECT_NE(r.type, PallowenDrawType::Blit);  // no zoom
  EXPECT_EQ(sys->var32(22), 1u);  // not written
}

}  // namespace
}  // namespace kz3::testing
