// ostrel/util_test.cpp: the Util calls: the settings texts with their
// request flags, the volume setter and the volume reader.
#include <gtest/gtest.h>

#include "gfx/gfx_command.h"
#include "ostrel/ostrel_fixture.h"

namespace kz3::testing {
namespace {

using OstrelUtilTest = OstrelTest;

// The selector picks both the stored setting and the channel: 0 is music on channel 0, 1 is voice
// on channel 4, and 2 and 7 are both effects on channel 1. A level outside 0..4 is warned about
// but still applied after clamping, so 9 is stored as 4 and sent as volume 0.
TEST_F(OstrelUtilTest, SetVolumeChoosesLevelAndChannel) {
  struct Case {
    uint32_t which;
    int32_t level;
    uint32_t copy, channel;
    int32_t stored, volume;
    const char* warning;
  };
  const Case cases[] = {
      {2, 3, kOstrelEffect, 1, 3, -1000, nullptr},
      {7, 2, kOstrelEffect, 1, 2, -2000, nullptr},
      {1, 9, kOstrelVoice, 4, 4, 0, "Invalid volume: 9"},
      {0, -1, kOstrelMusic, 0, 0, -4000, "Invalid volume: -1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.which);
    diags.clear();
    // The recording is emptied per row, since every call has to send exactly one volume command.
    rig.commands.clear();
    ASSERT_EQ(util(11, Params().num(k.which).num(static_cast<uint32_t>(k.level))), Error::None);
    EXPECT_EQ(ostrel_volume(s, k.copy), static_cast<uint32_t>(k.stored));
    ASSERT_EQ(rig.commands.size(), 1u);
    ASSERT_EQ(rig.commands[0].number, EngineCommandKind::ChannelVolume);
    EXPECT_EQ(engine_command_payload<CmdVolume>(rig.commands[0]).channel, k.channel);
    EXPECT_EQ(engine_command_payload<CmdVolume>(rig.commands[0]).volume, k.volume);
    EXPECT_EQ(diags.size(), k.warning ? 1u : 0u);
    if (k.warning) EXPECT_NE(printed().find(k.warning), std::string::npos);
  }
  // The INI settings take the module's copy at the next command.
  ASSERT_EQ(exec(command(OstrelTag::ResumeHalted)), Error::None);
  // The setter changes only the mirror, and the INI values follow when the next command runs.
  // Effect ends at 2 because the second row overwrote the 3 of the first.
  EXPECT_EQ(ini[kOstrelMusic], 0);
  EXPECT_EQ(ini[kOstrelVoice], 4);
  EXPECT_EQ(ini[kOstrelEffect], 2);
}

TEST_F(OstrelUtilTest, GetIniValuesWritesLevelsAndConstants) {
  ASSERT_EQ(util(11, Params().num(1).num(3)), Error::None);
  ASSERT_EQ(util(12, Params()), Error::None);
  // Music and effect are the fixture's starting 2 and 3. Voice started at 4, so the 3 in third
  // place shows that the reader sees the level just set. The final 4 and 1 do not depend on the
  // settings.
  const uint16_t want[5] = {2, 3, 3, 4, 1};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(rig.var16(i), want[i]) << i;
  // The 16-bit variables start at 4,228, so the third one is at 4,232.
  EXPECT_EQ(vm_mem_read16(rig.memory, 4232).value, 3);
  EXPECT_EQ(vm_mem_read16(rig.memory, 4234).value, 4);
  EXPECT_EQ(vm_mem_read16(rig.memory, 4236).value, 1);
}

TEST_F(OstrelUtilTest, SettingsTextsRaiseTheirFlags) {
  // Nothing for 3, 0 or an unknown selector.
  for (uint32_t which : {3u, 0u, 6u}) {
    // Comparing the whole image catches a stray text as well as a stray flag.
    const std::vector<uint8_t> before = rig.image;
    EXPECT_EQ(util(6, Params().num(which).str("x").str("y")), Error::None);
    EXPECT_TRUE(rig.image == before) << which;
  }
  // Without a selector: the warning, and nothing done.
  EXPECT_EQ(util(6, Params()), Error::None);
  ASSERT_EQ(rig.missing.size(), 1u);
  EXPECT_EQ(rig.missing[0].first, "util_6");

  ASSERT_EQ(util(6, Params().num(1).str("demo")), Error::None);
  // Selector 1 raises flag 4000 and puts its text 100 bytes into the heap, at 4,676 + 100.
  EXPECT_EQ(flag(4000), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(vm(4776)), "demo");

  // 2 with only the first text: stored, the flag raised, the second read fails.
  const Error e = util(6, Params().num(2).str("first"));
  EXPECT_NE(e, Error::None);
  // Parameters are read and applied one at a time, so a failure on the second text does not undo
  // the first.
  EXPECT_EQ(flag(4005), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(vm(4792)), "first");

  ASSERT_EQ(util(6, Params().num(5).str("five")), Error::None);
  EXPECT_EQ(flag(4004), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(vm(4676 + 196)), "five");
}

// The fixture passes the number itself as parameter 0, so these calls are refused for their number
// and not for a lack of parameters.
TEST_F(OstrelUtilTest, OtherNumbersAreUnimplemented) {
  for (uint32_t n : {0u, 5u, 7u, 13u, 600u, 601u})
    EXPECT_EQ(util(n, Params()), Error::UnimplementedUtility) << n;
}

}  // namespace
}  // namespace kz3::testing
