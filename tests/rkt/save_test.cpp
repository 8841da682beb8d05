// rkt/save_test.cpp: the rkt editions' save files through the real save
// backend in a temporary folder: whole slots, the flag area, the flag
// merge and the script-data ranges.
#include <gtest/gtest.h>

#include "rkt/rkt_fixture.h"

namespace kz3::testing {
namespace {

class RktSave : public RktTest {
 protected:
  Error save(Params p) { return sys_call(4, p); }
};

TEST_F(RktSave, WholeSlotsByEdition) {
  const struct {
    GameId game;
    size_t length;
  } cases[] = {{GameId::SelvarinthRkt, 8192}, {GameId::Morivanta2Sp, 32768},
               {GameId::SudrevikSp, 16384}};
  for (const auto& c : cases) {
    start(c.game);
    sys->image[5] = 0x5A;
    ASSERT_EQ(save(Params().num(1).num(1)), Error::None);
    const std::string f = saves->get("FLAG01");
    EXPECT_EQ(f.size(), c.length) << int(c.game);
    EXPECT_EQ(f[5], 0x5A);
    TearDown();
    SetUp();
  }
}

TEST_F(RktSave, FlagsLoadOnlyFromAWholeArea) {
  start(GameId::SelvarinthRkt);
  // F + N = 4,224: one byte short changes nothing.
  saves->put("FLAG02", std::string(4223, '\x07'));
  ASSERT_EQ(save(Params().num(2).num(2)), Error::None);
  EXPECT_EQ(sys->image[128], 0);
  saves->put("FLAG02", std::string(4224, '\x07'));
  ASSERT_EQ(save(Params().num(2).num(2)), Error::None);
  EXPECT_EQ(sys->image[128], 7);
  EXPECT_EQ(sys->image[4223], 7);
  EXPECT_EQ(sys->image[127], 0);
  // A missing file changes nothing either.
  sys->image[128] = 3;
  ASSERT_EQ(save(Params().num(2).num(3)), Error::None);
  EXPECT_EQ(sys->image[128], 3);
}

TEST_F(RktSave, MergeKeepsTheLargerFlag) {
  start(GameId::SelvarinthRkt);
  std::string f(8192, '\0');
  f[200] = 9;
  f[201] = 5;
  f[100] = 1;  // outside the flag area: kept
  saves->put("FLAG03", f);
  sys->image[200] = 5;
  sys->image[201] = 9;
  sys->image[100] = 4;
  ASSERT_EQ(save(Params().num(3).num(3)), Error::None);
  const std::string got = saves->get("FLAG03");
  ASSERT_EQ(got.size(), 8192u);
  EXPECT_EQ(got[200], 9);
  EXPECT_EQ(got[201], 9);
  EXPECT_EQ(got[100], 1);
  // No file: an 8,192-byte one holding the VM's flags.
  ASSERT_EQ(save(Params().num(3).num(4)), Error::None);
  const std::string fresh = saves->get("FLAG04");
  ASSERT_EQ(fresh.size(), 8192u);
  EXPECT_EQ(fresh[201], 9);
  EXPECT_EQ(fresh[100], 0);
}

// A flag file that cannot be read used to be overwritten by zeros and the
// VM's flags.
TEST_F(RktSave, MergeLeavesAnUnreadableFileAlone) {
  start(GameId::SelvarinthRkt);
  std::string f(8192, '\0');
  f[300] = 6;
  f[20] = 2;
  saves->put("FLAG05", f);
  sys->image[301] = 8;
  saves->faults.call = FaultCall::OpenRead;
  ASSERT_EQ(save(Params().num(3).num(5)), Error::None);
  EXPECT_EQ(saves->get("FLAG05"), f);
}

TEST_F(RktSave, DataRangeIsWholeOrNothing) {
  start(GameId::SelvarinthRkt);
  std::string f(8192, '\0');
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<char>(i % 251 + 1);
  saves->put("FLAG07", f);
  // D 4,680 + 3,000 = 7,680: bytes 7,680 .. 8,191.
  ASSERT_EQ(save(Params().num(7).num(7).num(3000).num(512)), Error::None);
  EXPECT_EQ(sys->image[7680], static_cast<uint8_t>(f[7680]));
  EXPECT_EQ(sys->image[8191], static_cast<uint8_t>(f[8191]));
  EXPECT_EQ(sys->image[7679], 0);
  // One byte more ends past L: nothing.
  sys->image[7680] = 0;
  ASSERT_EQ(save(Params().num(7).num(7).num(3000).num(513)), Error::None);
  EXPECT_EQ(sys->image[7680], 0);
  // A file that ends inside the range applies nothing.
  saves->put("FLAG08", f.substr(0, 8000));
  EXPECT_EQ(save(Params().num(7).num(8).num(3000).num(512)), Error::IndeterminateSaveData);
  EXPECT_EQ(sys->image[7680], 0);
  // Sub 8 writes the same range back.
  sys->image[7700] = 0xEE;
  ASSERT_EQ(save(Params().num(8).num(7).num(3000).num(512)), Error::None);
  EXPECT_EQ(static_cast<uint8_t>(saves->get("FLAG07")[7700]), 0xEE);
}

TEST_F(RktSave, SaveNumberAboveNinetyNineFails) {
  start(GameId::SelvarinthRkt);
  EXPECT_NE(save(Params().num(1).num(100)), Error::None);
  EXPECT_TRUE(saves->names().empty());
}

}  // namespace
}  // namespace kz3::testing
