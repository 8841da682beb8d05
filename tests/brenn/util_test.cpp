// brenn/util_test.cpp: brenn's Util calls: display offset, item cursor,
// scroll, delays, crossfade, the bad-end pictures and the credits roll.
#include "brenn/brenn_fixture.h"

namespace kz3::testing {
namespace {

// The callbacks get only the SysRig as ctx, so the stubs reach the running test through current()
// and leave their counts in its members.
class BrennUtil : public BrennTest {
 protected:
  void SetUp() override {
    BrennTest::SetUp();
    start();
    // The name is logged before the check, so a name equal to missing counts as a load too. It
    // answers Error::None with an empty LoadedFile: an absent file is no error at this level.
    sys->t.asset_load = [](void* ctx, std::string_view name, LoadedFile* out) {
      auto& rig = *static_cast<SysRig*>(ctx);
      auto& self = *static_cast<BrennUtil*>(current());
      self.loads.emplace_back(name);
      *out = LoadedFile{};
      if (name == self.missing) return Error::None;
      out->found = 1;
      out->name = name;
      (void)rig;
      return Error::None;
    };
    sys->t.cg_load = [](void*, const LoadedFile&, CgImage** out) {
      // The handles are addresses inside this array, so they are distinct and non-null without any
      // real image. Thirteen cover one set of pictures; the 14th decode gets the first address
      // again.
      static uint8_t fake[13];
      auto& self = *static_cast<BrennUtil*>(current());
      *out = reinterpret_cast<CgImage*>(&fake[self.decoded++ % 13]);
      return Error::None;
    };
    sys->t.asset_release = [](void*, CgImage*) {
      ++static_cast<BrennUtil*>(current())->released;
      return Error::None;
    };
    sys->t.command = [](void* ctx, const EngineCommand& c) {
      auto& rig = *static_cast<SysRig*>(ctx);
      rig.commands.push_back(c);
      // A delay moves the rig's clock by its field 0 at once, so code that waits on that clock
      // goes on without real time passing.
      if (engine_command_number(c) == 14) rig.clock += sys_command_field(c, 0);
      return Error::None;  // draws nothing: the images are stand-ins
    };
    // The stubs dereference current() without a check, so it must be set before the first
    // util_call.
    current() = this;
  }
  void TearDown() override {
    current() = nullptr;
    BrennTest::TearDown();
  }
  static BrennTest*& current() {
    static BrennTest* t = nullptr;
    return t;
  }

  std::vector<std::string> loads;
  std::string missing;
  uint32_t decoded = 0;
  int released = 0;
};

// The selector 8 takes place 0 and eleven zeros fill places 1 to 11, which puts p12 and p13 at
// places 12 and 13.
Params crossfade(uint32_t p12, uint32_t p13) {
  Params p;
  p.num(8);
  for (int i = 1; i <= 11; ++i) p.num(0);
  return std::move(p.num(p12).num(p13));
}

TEST_F(BrennUtil, CrossfadeStopsAtItsEndStep) {
  // p13 is the step to stop before: 32 gives steps 0 to 31 and then one plain copy, 16 stops half
  // way with no copy, and 0 neither blends nor waits.
  struct Case {
    uint32_t p13;
    size_t steps;
    bool copy;
  } cases[] = {{32, 32, true}, {16, 16, false}, {0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p13);
    sys->commands.clear();
    ASSERT_EQ(util_call(8, crossfade(0, c.p13)), Error::None);
    const auto blends = commands_of(8, 9);
    ASSERT_EQ(blends.size(), c.steps);
    for (size_t i = 0; i < blends.size(); ++i) {
      EXPECT_EQ(blends[i][4], 3u);
      // Field 8 grows by 8 a step, from 0 to 8 * 31 = 248 in the full run.
      EXPECT_EQ(blends[i][8], 8 * i);
    }
    EXPECT_EQ(commands_of(2, 5).size(), c.copy ? 1u : 0u);
    EXPECT_EQ(commands_of(14, 1), std::vector<std::vector<uint32_t>>(c.steps, {33}));
  }
}

TEST_F(BrennUtil, OffsetResetsToTheDefault) {
  d.util.default_offset = {0, 0, 640, 480};
  ASSERT_EQ(util_call(0, Params().num(0).num(0).num(1)), Error::None);
  EXPECT_EQ(d.util.offset_active, 1);
  EXPECT_EQ(x.mirror.view.current.y, 1);
  ASSERT_EQ(util_call(0, Params().num(0).num(0).num(0)), Error::None);
  EXPECT_EQ(d.util.offset_active, 0);
  EXPECT_EQ(x.mirror.view.current.y, 0);
  EXPECT_EQ(gfx.slots[0].view.y, 0);
  // 16-bit signed: 0xFFFF is -1.
  ASSERT_EQ(util_call(0, Params().num(0).num(0xFFFF).num(0)), Error::None);
  EXPECT_EQ(d.util.offset_x, -1);
}

TEST_F(BrennUtil, BadEndPicturesPlayOnce) {
  missing = "A30_5.G16";
  ASSERT_EQ(util_call(9, Params().num(9)), Error::None);
  ASSERT_EQ(loads.size(), 13u);
  EXPECT_EQ(loads.front(), "A30_1.G16");
  EXPECT_EQ(loads.back(), "A30_13.G16");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].kind, 54);
  EXPECT_NE(reported[0].text.find("Failed to load CG: A30_5.G16"), std::string::npos);
  ASSERT_EQ(util_call(10, Params().num(10)), Error::None);
  // The picture that failed to load is neither drawn nor released, but its delay of 50 stays, so
  // the sequence keeps its full length.
  EXPECT_EQ(commands_of(12, 0).size(), 12u);
  EXPECT_EQ(commands_of(14, 1), std::vector<std::vector<uint32_t>>(13, {50}));
  EXPECT_EQ(released, 12);
  sys->commands.clear();
  // Playing spends the slots, so a second call 10 without a new call 9 is refused and draws
  // nothing.
  EXPECT_EQ(util_call(10, Params().num(10)), Error::ConsumedBadEndImage);
  EXPECT_TRUE(commands_of(12, 0).empty());
  // Prepared again: the spent slots play once more.
  missing.clear();
  ASSERT_EQ(util_call(9, Params().num(9)), Error::None);
  ASSERT_EQ(util_call(10, Params().num(10)), Error::None);
  EXPECT_EQ(commands_of(12, 0).size(), 13u);
}

TEST_F(BrennUtil, CreditsRollAndItsSurfaceCheck) {
  ASSERT_EQ(util_call(13, Params().num(13)), Error::None);
  EXPECT_EQ(sys->frames(), 1919u);
  EXPECT_EQ(gfx.overlays[0].visible & 1, 0);
  const uint32_t key = 0;
  // SDL_GetColorKey returns non-zero for a surface without a colour key, so slot 1 must have none
  // after the roll.
  EXPECT_NE(SDL_GetColorKey(gfx.slots[1].surface, const_cast<uint32_t*>(&key)), 0);
  // An overlay narrower than the window is refused.
  SDL_FreeSurface(gfx.overlays[0].surface);
  gfx.overlays[0].surface = SDL_CreateRGBSurfaceWithFormat(0, 499, 480, 32, SDL_PIXELFORMAT_RGBA32);
  // Cleared so that frames() counts the next call alone; 0 then shows that the refusal comes
  // before the first frame.
  sys->requests.clear();
  EXPECT_EQ(util_call(13, Params().num(13)), Error::InvalidCreditsSurface);
  EXPECT_EQ(sys->frames(), 0u);
}

TEST_F(BrennUtil, SmallCalls) {
  ASSERT_EQ(util_call(2, Params().num(2)), Error::None);
  // Command fields are unsigned, so -100 is compared as its 32-bit pattern, 4294967196.
  EXPECT_EQ(commands_of(26, 2), (std::vector<std::vector<uint32_t>>{{uint32_t(-100), 1}}));
  EXPECT_EQ(sys->missing.size(), 1u);
  sys->commands.clear();
  ASSERT_EQ(util_call(6, Params().num(6)), Error::None);
  const auto copies = commands_of(2, 5);
  ASSERT_EQ(copies.size(), 64u);
  for (uint32_t i = 0; i < 64; ++i) {
    EXPECT_EQ(copies[i][0], 4 * i);
    EXPECT_EQ(copies[i][4], 1u);
  }
  for (uint32_t n : {1u, 5u, 14u}) EXPECT_EQ(util_call(n, Params().num(n)), Error::UnimplementedUtility);
  ASSERT_EQ(util_call(11, Params().num(11)), Error::None);
  EXPECT_EQ(d.menu.sound, 1);
  ASSERT_EQ(util_call(12, Params().num(12)), Error::None);
  EXPECT_EQ(d.menu.sound, 0);
}

TEST_F(BrennUtil, DelayEndsOnShiftOrCancel) {
  sys->held = {6};
  ASSERT_EQ(util_call(7, Params().num(7).num(10)), Error::None);
  EXPECT_EQ(sys->var32(18), 0u);
  sys->held = {1};
  // Variable 18 becomes 1 for the held value 1 but not for 6. The uninterrupted delay below must
  // put it back to 0.
  ASSERT_EQ(util_call(7, Params().num(7).num(10)), Error::None);
  EXPECT_EQ(sys->var32(18), 1u);
  sys->held.clear();
  sys->requests.clear();
  ASSERT_EQ(util_call(7, Params().num(7).num(3)), Error::None);
  EXPECT_EQ(sys->frames(), 3u);
  EXPECT_EQ(sys->var32(18), 0u);
}

TEST_F(BrennUtil, HeapSaveWritesItsHundredBytes) {
  // The block keeps its offsets in the file: 3132 + 100 = 3232 is the least size, 3231 the last
  // byte set, and 3131 just before it stays 0.
  std::memset(vm() + 3132, 0x5A, 100);
  ASSERT_EQ(util_call(4, Params().num(4)), Error::None);
  const std::string f = saves->get("FLAG08");
  ASSERT_GE(f.size(), 3232u);
  EXPECT_EQ(uint8_t(f[3132]), 0x5A);
  EXPECT_EQ(uint8_t(f[3231]), 0x5A);
  EXPECT_EQ(uint8_t(f[3131]), 0);
}

}  // namespace
}  // namespace kz3::testing
