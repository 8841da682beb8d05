// morivanta/save_test.cpp: morivanta's save slot and player name over the real
// save backend in a temporary folder.
#include <unistd.h>

#include <gtest/gtest.h>

#include "morivanta/morivanta_fixture.h"

namespace kz3::testing {
namespace {

// Checks System call 4 and Util calls 107 and 133 by preparing VM bytes or a file and comparing
// the other side afterwards. The first number given to System 4 picks load (0), save (1), reading
// the variables (2) or merging into the file (3), and the second becomes the file number, as in
// FLAG02. A full file is the 8,192-byte image, with the player name kept near its end from offset
// 8160.
std::string bytes(size_t n, char fill) { return std::string(n, fill); }

TEST_F(MorivantaTest, SaveWritesTheWholeImage) {
  std::memcpy(vm(0), "START.MES", 10);
  vm(4000)[0] = 0x42;
  ASSERT_EQ(sys(4, Params().num(1).num(1)), Error::None);
  const std::string f = saves.get("FLAG01");
  ASSERT_EQ(f.size(), 8192u);
  // The explicit length keeps the NUL after the nine characters in the comparison.
  EXPECT_EQ(f.substr(0, 10), std::string("START.MES\0", 10));
  EXPECT_EQ(f[4000], 0x42);
  // Save numbers of 100 and above are refused.
  EXPECT_NE(sys(4, Params().num(1).num(100)), Error::None);
  EXPECT_EQ(saves.names().count("FLAG100"), 0u);
}

TEST_F(MorivantaTest, LoadTakesThePlayerNameFromFlag08) {
  std::string slot = bytes(8192, 0);
  std::memcpy(slot.data(), "NEXT.MES", 8);
  for (int i = 8160; i < 8192; ++i) slot[i] = 'S';
  saves.put("FLAG02", slot);
  saves.put("FLAG08", bytes(8192, 'N'));
  ASSERT_EQ(sys(4, Params().num(0).num(2)), Error::None);
  // The first 16 of the name area's 32 bytes come from FLAG08 and replace those of the slot. The
  // other 16 stay as FLAG02 had them.
  for (int i = 8160; i < 8176; ++i) EXPECT_EQ(vm(i)[0], 'N') << i;
  for (int i = 8176; i < 8192; ++i) EXPECT_EQ(vm(i)[0], 'S') << i;
}

TEST_F(MorivantaTest, PartialReadsApplyOnlyWholeSpans) {
  struct Case {
    const char* what;
    size_t file_size;
    uint32_t system_sub;  // 2: the variables of FLAG03; 107 the Util name read
    Error want;
    bool changed;
  };
  const Case cases[] = {
      {"variables short", 5000, 2, Error::IndeterminateSaveData, false},
      {"variables whole", 8192, 2, Error::None, true},
      {"variables missing", 0, 2, Error::None, false},
      {"name short", 8170, 107, Error::IndeterminateSaveData, false},
      {"name whole", 8192, 107, Error::None, true},
  };
  for (const Case& k : cases) {
    std::memset(vm(0), 0, 8192);
    const char* file = k.system_sub == 2 ? "FLAG03" : "FLAG08";
    ::unlink(saves.path(file).c_str());
    // A size of 0 means no file at all, since the old one was just unlinked.
    if (k.file_size) saves.put(file, bytes(k.file_size, 'F'));
    const Error e = k.system_sub == 2 ? sys(4, Params().num(2).num(3)) : util(107, Params());
    EXPECT_EQ(e, k.want) << k.what;
    // Both probes lie inside the short files too, 200 below 5,000 and 8165 below 8,170. An
    // unchanged byte therefore shows that a partial read was dropped as a whole.
    const uint64_t probe = k.system_sub == 2 ? 200 : 8165;
    EXPECT_EQ(vm(probe)[0] == 'F', k.changed) << k.what;
  }
}

TEST_F(MorivantaTest, MergeKeepsSetFlagsAndCopiesTheBlock) {
  std::string file = bytes(8192, 0);
  file[300] = 7;   // set in the file, 0 in memory: kept
  file[301] = 7;   // set in both: memory wins
  file[4700] = 1;  // the block follows memory
  file[6000] = 9;  // outside both areas: kept
  saves.put("FLAG04", file);
  vm(301)[0] = 3;
  vm(302)[0] = 5;
  vm(4700)[0] = 0;
  vm(4681)[0] = 8;
  vm(6000)[0] = 1;
  ASSERT_EQ(sys(4, Params().num(3).num(4)), Error::None);
  const std::string out = saves.get("FLAG04");
  ASSERT_EQ(out.size(), 8192u);
  EXPECT_EQ(out[300], 7);
  EXPECT_EQ(out[301], 3);
  // A nonzero byte in memory replaces the file's 0 here, whereas inside the block even a 0 from
  // memory replaces the file's 1.
  EXPECT_EQ(out[302], 5);
  EXPECT_EQ(out[4700], 0);
  EXPECT_EQ(out[4681], 8);
  EXPECT_EQ(out[6000], 9);
}

TEST_F(MorivantaTest, MergeIntoAMissingOrShortFile) {
  vm(500)[0] = 4;
  // A missing file counts as all zeros, so the merge creates a full-size one.
  ASSERT_EQ(sys(4, Params().num(3).num(5)), Error::None);
  const std::string made = saves.get("FLAG05");
  ASSERT_EQ(made.size(), 8192u);
  EXPECT_EQ(made[500], 4);
  EXPECT_EQ(made[501], 0);

  saves.put("FLAG06", bytes(4096, 'x'));
  EXPECT_EQ(sys(4, Params().num(3).num(6)), Error::UninitializedSaveBytes);
  // The refused merge leaves the short file exactly as it was.
  EXPECT_EQ(saves.get("FLAG06"), bytes(4096, 'x'));
}

TEST_F(MorivantaTest, PlayerNameRoundTrip) {
  std::memcpy(vm(8160), "Tiliane", 8);
  ASSERT_EQ(util(133, Params()), Error::None);
  // Memory is cleared so that the name found later can only have come from the file.
  std::memset(vm(8160), 0, 32);
  // A name file written by the save holds the span at its offset.
  ASSERT_GE(saves.get("FLAG08").size(), 8192u);
  ASSERT_EQ(util(107, Params()), Error::None);
  EXPECT_STREQ(reinterpret_cast<const char*>(vm(8160)), "Tiliane");
}

}  // namespace
}  // namespace kz3::testing
