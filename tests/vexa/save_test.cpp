// vexa's save files over the real save backend in a temporary folder: which
// bytes each function moves, the jewel record, and the loads that apply a
// whole range or nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vexa/vexa_fixture.h"

namespace kz3::testing {
namespace {

// Calls the save functions through sub(1, ...), where the first parameter picks the function and
// the second the save number, which becomes the two digits of a FLAG file name. Files and VM
// memory are filled with different letters, so each byte found afterwards tells which side it came
// from. Loads are judged by the memory and by the scripts recorded in mes, and writes by the file
// read back from disk.
std::string filled(size_t n, char c) { return std::string(n, c); }

TEST_F(VexaSystemTest, SaveWritesTheWholeImageAndRefusesBigNumbers) {
  // Ten bytes are the nine letters and the terminator, and the comparison below gives its length
  // so that the terminator counts.
  std::memcpy(vm(0), "START.MES", 10);
  vm(5000)[0] = 0x42;
  ASSERT_EQ(sub(1, Params().num(1).num(3)), Error::None);
  const std::string f = saves.get("FLAG03");
  ASSERT_EQ(f.size(), 8192u);
  EXPECT_EQ(f.substr(0, 10), std::string("START.MES\0", 10));
  EXPECT_EQ(f[5000], 0x42);
  // 100 does not fit the two digits of the name. The call must fail and leave FLAG03 as the only
  // file.
  EXPECT_NE(sub(1, Params().num(1).num(100)), Error::None);
  EXPECT_EQ(saves.names().size(), 1u);
}

TEST_F(VexaSystemTest, RangeFunctionsMoveOnlyTheirBytes) {
  saves.put("FLAG02", filled(8192, 'F'));
  // Positions count from byte 128 and both ends are included, so 10 to 19 moves bytes 138 to 147.
  ASSERT_EQ(sub(1, Params().num(7).num(2).num(10).num(19)), Error::None);
  for (int i = 120; i < 160; ++i) EXPECT_EQ(vm(i)[0], (i >= 138 && i <= 147) ? 'F' : 0) << i;
  // p3 below p2: nothing.
  std::memset(vm(0), 0, 8192);
  ASSERT_EQ(sub(1, Params().num(7).num(2).num(19).num(10)), Error::None);
  EXPECT_EQ(vm(138)[0], 0);
  // A sum past 32 bits is nothing, not a wrapped small range.
  ASSERT_EQ(sub(1, Params().num(7).num(2).num(0xFFFFFF80u).num(0xFFFFFF90u)), Error::None);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(vm(i)[0], 0) << i;

  std::memset(vm(138), 'V', 10);
  ASSERT_EQ(sub(1, Params().num(8).num(2).num(10).num(19)), Error::None);
  const std::string f = saves.get("FLAG02");
  // The cut starts two bytes before the range and ends two after it, which shows both edges.
  EXPECT_EQ(f.substr(136, 14), "FFVVVVVVVVVVFF");
}

TEST_F(VexaSystemTest, ShortFilesChangeNothing) {
  struct Case {
    uint32_t function;
    size_t file;
    Error error;
  };
  // The range load asks for positions 0 to 100, that is bytes 128 to 228, and the file stops at
  // 130. None of the bytes that do exist may be applied.
  const Case cases[] = {
      {0, 3000, Error::IndeterminateSaveData},
      {2, 3000, Error::IndeterminateSaveData},
      {4, 3000, Error::IndeterminateSaveData},
      {7, 130, Error::IndeterminateSaveData},
      {2, 0, Error::None},  // missing
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.function);
    std::memset(vm(0), 0, 8192);
    std::memcpy(vm(0), "A.MES", 6);
    ASSERT_EQ(vm_memory_setup(rig.memory), Error::None);  // as a running game has it
    // Taken after vm_memory_setup, so that whatever the setup writes counts as part of the
    // starting state.
    const std::vector<uint8_t> before(vm(0), vm(0) + 8192);
    if (k.file) saves.put("FLAG04", filled(k.file, 'S'));
    else unlink(saves.path("FLAG04").c_str());
    EXPECT_EQ(sub(1, Params().num(k.function).num(4).num(0).num(100)), k.error);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), vm(0)));
    EXPECT_TRUE(mes.empty());
  }
}

TEST_F(VexaSystemTest, CopyWritesOnlyAWholeSlot) {
  saves.put("FLAG05", filled(4000, 'a'));
  // A short source gives no error, so only the absence of FLAG06 shows that the copy was dropped.
  ASSERT_EQ(sub(1, Params().num(9).num(5).num(6)), Error::None);
  EXPECT_EQ(saves.names().count("FLAG06"), 0u);
  saves.put("FLAG05", filled(8192, 'b'));
  ASSERT_EQ(sub(1, Params().num(9).num(5).num(6)), Error::None);
  EXPECT_EQ(saves.get("FLAG06"), filled(8192, 'b'));
}

TEST_F(VexaSystemTest, JewelRecordLoadsFromTwoThousandOneHundredTwentyEightBytes) {
  // Size 0 stands for a missing file, and 2127 is one byte less than the record needs.
  for (size_t size : {size_t(0), size_t(2127)}) {
    SCOPED_TRACE(size);
    if (size) saves.put("FLAG07", filled(size, 'J'));
    EXPECT_EQ(sub(1, Params().num(11).num(7)), Error::IndeterminateJewelData);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(vm(0)), 4224), filled(4224, 0));
    EXPECT_TRUE(mes.empty());
  }
  std::string file = filled(2128, 'J');
  std::memcpy(file.data(), "JEWEL.MES", 10);
  saves.put("FLAG07", file);
  ASSERT_EQ(sub(1, Params().num(11).num(7)), Error::None);
  EXPECT_EQ(mes, (std::vector<std::string>{"JEWEL.MES"}));
  for (int i = 128; i < 2200; ++i) {
    // The record is not one block: three single bytes and two ranges are taken, and the gaps
    // between them keep what memory held.
    const bool in = i == 146 || i == 149 || i == 157 || (i >= 178 && i < 218) ||
                    (i >= 278 && i < 2128);
    ASSERT_EQ(vm(i)[0], in ? 'J' : 0) << i;
  }
}

TEST_F(VexaSystemTest, JewelUpdateTakesTheStashedHeader) {
  saves.put("FLAG08", filled(4224, 'o'));
  std::memset(vm(0), 'v', 4224);
  ASSERT_EQ(sub(1, Params().num(12).num(8)), Error::None);
  std::string f = saves.get("FLAG08");
  EXPECT_EQ(f.substr(0, 128), filled(128, 0));  // no stash yet
  // The update leaves bytes 146, 149 and 157 of the file alone, though the load reads them.
  EXPECT_EQ(f.substr(128, 50), filled(50, 'o'));
  EXPECT_EQ(f.substr(178, 40), filled(40, 'v'));
  EXPECT_EQ(f.substr(218, 60), filled(60, 'o'));
  EXPECT_EQ(f.substr(278, 1850), filled(1850, 'v'));
  EXPECT_EQ(f.substr(2128), filled(4224 - 2128, 'o'));

  std::memcpy(vm(0), "HEAD.MES", 9);
  // The stash has to be made while the name is still in memory. The header is then overwritten
  // with x, so the name in the file can only come from the stash.
  ASSERT_EQ(vexa_stash_name(d), Error::None);
  std::memset(vm(0), 'x', 128);
  ASSERT_EQ(sub(1, Params().num(12).num(8)), Error::None);
  EXPECT_EQ(saves.get("FLAG08").substr(0, 9), std::string("HEAD.MES\0", 9));

  // A short file is left as it was.
  saves.put("FLAG08", filled(4000, 'o'));
  ASSERT_EQ(sub(1, Params().num(12).num(8)), Error::None);
  EXPECT_EQ(saves.get("FLAG08"), filled(4000, 'o'));
}

TEST_F(VexaSystemTest, ScriptNameGoesIntoTheHeaderOnly) {
  // 300 bytes are enough here, since this function needs no full-size save. Ten bytes change and
  // the other 290 stay.
  saves.put("FLAG09", filled(300, 'z'));
  ASSERT_EQ(sub(1, Params().num(13).num(9).str("START.MES")), Error::None);
  const std::string f = saves.get("FLAG09");
  EXPECT_EQ(f.substr(0, 10), std::string("START.MES\0", 10));
  EXPECT_EQ(f.substr(10), filled(290, 'z'));
}

TEST_F(VexaSystemTest, UnimplementedSaveFunctionsWarnAndFail) {
  for (uint32_t n : {10u, 14u, 99u}) {
    SCOPED_TRACE(n);
    requests.clear();
    // The call fails after its report, and the report carries the refused function number as its
    // payload.
    EXPECT_EQ(sub(1, Params().num(n).num(1)), Error::FatalCallbackReturned);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].report.kind, kVexaDiagSavedata);
    EXPECT_EQ(requests[0].report.payload.u32(0), n);
  }
  EXPECT_TRUE(saves.names().empty());
}

}  // namespace
}  // namespace kz3::testing
