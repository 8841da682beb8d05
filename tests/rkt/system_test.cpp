// rkt/system_test.cpp: the System calls of the rkt editions: routing by
// GameId, animation slots, the window slot, blends, audio queries and the
// message-skip bitmap.
#include <gtest/gtest.h>

#include "rkt/rkt_fixture.h"

namespace kz3::testing {
namespace {

// Results show up in three places: VM variables (often number 18), engine commands in
// sys->commands, and drawing requests in requests. begin() installs the recorder for the last of
// these; a test that wants real pixels calls start() alone.
class RktSystem : public RktTest {
 protected:
  void begin(GameId game) {
    start(game);
    requests.clear();
    record_requests();
    // A fixed time, so that a tick count read by a call is a known value.
    sys->clock = 1234;
  }
};

// Variable 18 starts at 9, which keeps three outcomes apart: 1234 is the tick count, 0 was stored
// by another function, and 9 means the call left the variable alone.
TEST_F(RktSystem, SlotsFollowTheEdition) {
  struct Case {
    GameId game;
    uint32_t slot;
    std::vector<uint32_t> params;
    bool tick;  // 32-bit variable 18 takes the tick count
  };
  // On morivanta2-sp the parameters matter too: slot 30 gives the tick count without any, and
  // something else with 26. Slot 29, the tick count on selvarinth-rkt, does not touch the variable
  // there.
  const Case cases[] = {{GameId::SelvarinthRkt, 29, {}, true},
                        {GameId::SudrevikSp, 30, {}, true},
                        {GameId::Morivanta2Sp, 30, {}, true},
                        {GameId::Morivanta2Sp, 30, {26}, false},
                        {GameId::Morivanta2Sp, 29, {}, false}};
  for (const Case& c : cases) {
    begin(c.game);
    set32(18, 9);
    Params p;
    for (uint32_t v : c.params) p.num(v);
    ASSERT_EQ(sys_call(c.slot, p), Error::None);
    const uint32_t want = c.tick ? 1234 : (c.params.empty() ? 9 : 0);
    EXPECT_EQ(var32(18), want) << int(c.game) << " slot " << c.slot;
    TearDown();
    // Each pass needs a fresh fixture. The last SetUp() pairs with the TearDown() that the
    // framework runs after the test.
    SetUp();
  }
}

TEST_F(RktSystem, SlotTwentySevenIsIniOrCps) {
  begin(GameId::SelvarinthRkt);
  // The fourth number comes back through a 16-bit variable, so only its low half is left: 0x12345
  // becomes 0x2345.
  ASSERT_EQ(sys_call(27, Params().num(0).num(0).num(0).num(0x12345)), Error::None);
  EXPECT_EQ(var16(18), 0x2345);
  ASSERT_EQ(sys_call(31, Params().num(0)), Error::None);
  EXPECT_TRUE(sys->commands.empty());
  EXPECT_TRUE(requests.empty());
  TearDown();
  SetUp();
  begin(GameId::Morivanta2Sp);
  // Values other than zero, so that the zeros below can only come from the call.
  set16(23, 5);
  set16(24, 6);
  ASSERT_EQ(sys_call(27, Params().num(13)), Error::None);
  EXPECT_EQ(var16(23), 0);
  EXPECT_EQ(var16(24), 0);
}

TEST_F(RktSystem, MissingStringParameters) {
  begin(GameId::SelvarinthRkt);
  // rkt_audio 0 without a name does nothing.
  EXPECT_EQ(sys_call(5, Params().num(0)), Error::None);
  EXPECT_TRUE(sys->commands.empty());
  // rkt_file 2 without a name reports it and fails.
  EXPECT_EQ(sys_call(8, Params().num(2)), Error::FatalExitReturned);
  ASSERT_EQ(sys->missing.size(), 1u);
  // The report holds the function and the index of the absent entry: entry 0 is the 2, so the name
  // would be entry 1.
  EXPECT_EQ(sys->missing[0].first, "rkt_file");
  EXPECT_EQ(sys->missing[0].second, 1u);
}

// The slot is p1 * 10 + p2 in 32-bit arithmetic. 3 and 7 give 37; 0x1999999A * 10 is
// 4,294,967,300, which wraps past 2^32 to 4.
TEST_F(RktSystem, AnimSlotWraps) {
  begin(GameId::SelvarinthRkt);
  const struct {
    uint32_t p1, p2, slot;
  } cases[] = {{3, 7, 37}, {0x1999999A, 0, 4}};
  for (const auto& c : cases) {
    sys->commands.clear();
    ASSERT_EQ(sys_call(3, Params().num(0).num(c.p1).num(c.p2)), Error::None);
    ASSERT_EQ(sys->commands.size(), 1u);
    EXPECT_EQ(engine_command_number(sys->commands[0]), 29);
    const auto pair = engine_command_payload<CmdPair>(sys->commands[0]);
    EXPECT_EQ(pair.a, c.slot);
    EXPECT_EQ(pair.b, c.slot);
  }
}

// The second parameter decides: with a colour the window slot is filled and shown, without one it
// is copied to the screen. The slot number depends on the edition, the choice does not.
TEST_F(RktSystem, DisplayUsesTheWindowSlot) {
  const struct {
    GameId game;
    uint32_t window;
  } cases[] = {{GameId::SelvarinthRkt, 10}, {GameId::Morivanta2Sp, 17}, {GameId::SudrevikSp, 17}};
  for (const auto& c : cases) {
    begin(c.game);
    ASSERT_EQ(sys_call(10, Params().num(0).num(0xFF)), Error::None);
    ASSERT_EQ(sys_call(10, Params().num(0)), Error::None);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].type, RktReq::FillSlot);
    EXPECT_EQ(requests[0].slot, c.window);
    EXPECT_EQ(requests[0].colour, 0xFFu);
    EXPECT_EQ(requests[0].show, 1);
    EXPECT_EQ(requests[1].type, RktReq::CopyToScreen);
    EXPECT_EQ(requests[1].src, c.window);
    EXPECT_EQ(requests[1].rect.w, 640);
    TearDown();
    SetUp();
  }
}

// Thirteen entries: the function number 6, eleven values and the level as entry 12. Entries 1 to 4
// are corners with the far one included, so 0, 0, 3, 1 is a 4 x 2 area. The slots are entry 5
// (first source), entry 8 (second source) and entry 11 (destination).
Params blend_params(uint32_t level) {
  Params p;
  p.num(6);
  for (uint32_t v : {0u, 0u, 3u, 1u, 20u, 0u, 0u, 21u, 0u, 0u, 22u}) p.num(v);
  p.num(level);
  return p;
}

// The cases fit a level read as a signed 16-bit number and held to 0..255: 0x8000 is negative and
// gives 0, 300 gives 255. 0x80FE tells this apart from taking the low byte, which would give 254.
TEST_F(RktSystem, BlendLevel) {
  begin(GameId::SelvarinthRkt);
  const struct {
    uint32_t p12;
    uint8_t level;
  } cases[] = {{0x8000, 0}, {254, 254}, {300, 255}, {0x80FE, 0}};
  for (const auto& c : cases) {
    requests.clear();
    ASSERT_EQ(sys_call(11, blend_params(c.p12)), Error::None);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].type, RktReq::Blend);
    EXPECT_EQ(requests[0].level, c.level) << c.p12;
  }
  // requests still holds the last case of the loop; the rectangle and slots do not depend on the
  // level.
  EXPECT_EQ(requests[0].rect.w, 4);
  EXPECT_EQ(requests[0].rect.h, 2);
  EXPECT_EQ(requests[0].src, 20u);
  EXPECT_EQ(requests[0].src_b, 21u);
  EXPECT_EQ(requests[0].dst, 22u);
  // With twelve parameters it is the shared blend.
  requests.clear();
  // 1 + 8 + 3 entries, so the level at entry 12 is absent. The call then sends engine command 8 in
  // place of a Blend request.
  Params twelve;
  twelve.num(6);
  for (int i = 0; i < 8; ++i) twelve.num(0);
  twelve.num(8).num(0).num(0);
  ASSERT_EQ(sys_call(11, twelve), Error::None);
  EXPECT_TRUE(requests.empty());
  ASSERT_EQ(sys->commands.size(), 1u);
  EXPECT_EQ(engine_command_number(sys->commands[0]), 8);
}

// Uses start() and not begin(), so the request is carried out. Level 128 is about half, which puts
// 200 and 100 at 150. The pixel read is the last one of the 4 x 2 area, so the far corner is
// covered too.
TEST_F(RktSystem, BlendDrawsThroughTheExecutor) {
  start(GameId::SelvarinthRkt);
  paint(20, 200);
  paint(21, 100);
  ASSERT_EQ(sys_call(11, blend_params(128)), Error::None);
  EXPECT_EQ(rgb(22, 3, 1), (std::vector<uint8_t>{150, 150, 150}));
}

TEST_F(RktSystem, SoundEffectQueryReadsOneChannelUp) {
  begin(GameId::SelvarinthRkt);
  std::vector<uint32_t> asked;
  sys->t.context = sys.get();
  // The callback cannot capture, so a static pointer leads it to the local vector; it is set again
  // on each run.
  static std::vector<uint32_t>* seen = nullptr;
  seen = &asked;
  sys->t.channel_active = [](void*, uint32_t ch) -> Result<uint8_t> {
    seen->push_back(ch);
    return uint8_t{1};
  };
  ASSERT_EQ(sys_call(7, Params().num(4).num(3)), Error::None);
  EXPECT_EQ(asked, (std::vector<uint32_t>{5}));
  EXPECT_EQ(var32(18), 1u);
  EXPECT_EQ(sys_call(7, Params().num(4).num(4)), Error::InvalidAudioChannel);
  // Adding to 0xFFFFFFFF in 32 bits would wrap to a small channel number, so the number itself has
  // to be refused.
  EXPECT_EQ(sys_call(7, Params().num(4).num(0xFFFFFFFF)), Error::InvalidAudioChannel);
  // The refused numbers never reached the callback.
  EXPECT_EQ(asked.size(), 1u);
}

// Message n is bit n % 8 of byte n / 8, counted from the top bit. 39999 is byte 4999, bit 7, mask
// 0x01; 9 is byte 1, bit 1, mask 0x40. Function 3 sets a bit and 4 reads it, 1 writes the file and
// 0 loads it, 2 clears the bitmap.
TEST_F(RktSystem, MessageSkipBits) {
  begin(GameId::SelvarinthRkt);
  ASSERT_EQ(sys_call(26, Params().num(3).num(39999)), Error::None);
  EXPECT_EQ(d.skip[4999], 0x01);
  uint8_t before[kRktSkipBytes];
  std::memcpy(before, d.skip, kRktSkipBytes);
  // 5,000 bytes hold messages 0 to 39999. 40000 would be byte 5000, one past the end, and is
  // ignored without an error.
  ASSERT_EQ(sys_call(26, Params().num(3).num(40000)), Error::None);
  EXPECT_EQ(std::memcmp(before, d.skip, kRktSkipBytes), 0);
  ASSERT_EQ(sys_call(26, Params().num(3).num(9)), Error::None);
  EXPECT_EQ(d.skip[1], 0x40);
  ASSERT_EQ(sys_call(26, Params().num(4).num(9)), Error::None);
  EXPECT_EQ(var16(18), 1);
  ASSERT_EQ(sys_call(26, Params().num(4).num(10)), Error::None);
  EXPECT_EQ(var16(18), 0);
  // The file holds the bitmap alone.
  ASSERT_EQ(sys_call(26, Params().num(1)), Error::None);
  const std::string file = saves->get("MesSkip.dat");
  ASSERT_EQ(file.size(), 5000u);
  EXPECT_EQ(static_cast<uint8_t>(file[1]), 0x40);
  // Clearing and reading it back restores the bits; a missing file keeps them.
  ASSERT_EQ(sys_call(26, Params().num(2)), Error::None);
  ASSERT_EQ(sys_call(26, Params().num(0)), Error::None);
  EXPECT_EQ(d.skip[1], 0x40);
  ASSERT_EQ(std::remove(saves->path("MesSkip.dat").c_str()), 0);
  ASSERT_EQ(sys_call(26, Params().num(0)), Error::None);
  EXPECT_EQ(d.skip[1], 0x40);
}

TEST_F(RktSystem, BacklogResults) {
  begin(GameId::SelvarinthRkt);
  ASSERT_EQ(sys_call(19, Params().num(3)), Error::None);
  EXPECT_EQ(var32(18), 0u);
  // The 7 shows that the second query stores its 0 itself. That query also leaves a report, yet
  // returns Error::None.
  set16(18, 7);
  ASSERT_EQ(sys_call(19, Params().num(5).num(64)), Error::None);
  EXPECT_EQ(var16(18), 0);
  EXPECT_EQ(backlog_reports, (std::vector<std::string>{"backlog_has_voice"}));
}

}  // namespace
}  // namespace kz3::testing

namespace kz3::testing {
namespace {

// The dispatchers find the record's service table and handlers through the
// descriptor rows and the record's head.
TEST_F(RktTest, DispatchReachesTheHandlers) {
  // The handle carries a pointer to d and the driver tag from the edition's row. The name in each
  // request is taken from the row at the same index as the number, so the two agree.
  for (GameId game : kRktGames) {
    start(game);
    sys->clock = 1234;
    DriverHandle h;
    h.driver.payload = &d;
    h.driver.tag = static_cast<uint8_t>(sys->row.driver);
    Params sys_params;
    const uint32_t tick_slot = game == GameId::SelvarinthRkt ? 29 : 30;
    ASSERT_EQ(sys_dispatch(h, *sys->vm, CallRequest{sys->row.system_names[tick_slot],
                                                    &sys_params.p, tick_slot}),
              Error::None)
        << int(game);
    EXPECT_EQ(var32(18), 1234u);
    // Util 4 clears 16-bit variable 18 on selvarinth-rkt only.
    set16(18, 7);
    Params util_params;
    util_params.num(0);
    ASSERT_EQ(util_dispatch(h, *sys->vm, CallRequest{sys->row.util_names[4], &util_params.p, 4}),
              Error::None);
    // The 7 survives on the later editions, so the same Util number must not be assumed to do the
    // same thing there.
    EXPECT_EQ(var16(18), game == GameId::SelvarinthRkt ? 0 : 7);
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace kz3::testing
