// selvarinth/save_test.cpp: the save-data slot (System 4) and the flag-file
// Utils over the real save backend in a temporary folder.
#include <gtest/gtest.h>

#include "selvarinth/selvarinth_fixture.h"

namespace kz3::testing {
namespace {

class SelvSaveTest : public SelvTest {
 protected:
  void SetUp() override {
    SelvTest::SetUp();
    record_requests();
  }
  std::string file(const std::string& name) { return saves.get(name); }
};

TEST_F(SelvSaveTest, WholeSlotSaveWritesTheImage) {
  vm()[0] = 0x42;
  vm()[8191] = 0x24;
  ASSERT_EQ(sys_call(4, Params{}.num(1).num(1)), Error::None);
  const std::string f = file("FLAG01");
  ASSERT_EQ(f.size(), 8192u);
  EXPECT_EQ(static_cast<uint8_t>(f[0]), 0x42);
  EXPECT_EQ(static_cast<uint8_t>(f[8191]), 0x24);
  // No number: FLAG00. A number of 100 fails in the name.
  ASSERT_EQ(sys_call(4, Params{}.num(1)), Error::None);
  EXPECT_EQ(file("FLAG00").size(), 8192u);
  EXPECT_NE(sys_call(4, Params{}.num(1).num(100)), Error::None);
  EXPECT_EQ(saves.names().count("FLAG100"), 0u);
}

TEST_F(SelvSaveTest, LoadsApplyTheWholeRangeOrNothing) {
  struct Case {
    uint32_t sub;
    uint32_t at;  // a byte the load brings back
  };
  const Case cases[] = {{0, 100}, {2, 200}, {4, 4500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sub);
    std::string full(8192, '\x09');
    saves.put("FLAG03", full);
    vm()[c.at] = 1;
    ASSERT_EQ(sys_call(4, Params{}.num(c.sub).num(3)), Error::None);
    EXPECT_EQ(vm()[c.at], 9);
    // A short file: IndeterminateSaveData and VM memory as it was.
    saves.put("FLAG03", std::string(c.at - 1, '\x05'));
    vm()[c.at] = 1;
    vm()[c.at - 2] = 1;
    EXPECT_EQ(sys_call(4, Params{}.num(c.sub).num(3)), Error::IndeterminateSaveData);
    EXPECT_EQ(vm()[c.at], 1);
    EXPECT_EQ(vm()[c.at - 2], 1);
    // A missing file changes nothing and answers 0.
    EXPECT_EQ(sys_call(4, Params{}.num(c.sub).num(4)), Error::None);
    EXPECT_EQ(vm()[c.at], 1);
  }
}

TEST_F(SelvSaveTest, StoringFlagsMergesSetBytesIntoFlag00) {
  std::string f(8192, '\0');
  f[2130] = 7;
  saves.put("FLAG00", f);
  vm()[2129] = 1;
  vm()[2130] = 0;
  vm()[100] = 3;  // outside the block
  ASSERT_EQ(sys_call(4, Params{}.num(9)), Error::None);
  const std::string out = file("FLAG00");
  ASSERT_EQ(out.size(), 8192u);
  EXPECT_EQ(out[2129], 1);
  EXPECT_EQ(out[2130], 7);
  EXPECT_EQ(out[100], 0);
  // 3,600 bytes after offset 128: too short to store into, enough to load.
  saves.put("FLAG00", std::string(128 + 3600, '\x06'));
  EXPECT_EQ(sys_call(4, Params{}.num(9)), Error::IndeterminateSavedFlags);
  EXPECT_EQ(file("FLAG00").size(), 3728u);
  vm()[2200] = 0;
  EXPECT_EQ(sys_call(4, Params{}.num(8)), Error::None);
  EXPECT_EQ(vm()[2200], 6);
}

TEST_F(SelvSaveTest, ClearVar4ZeroesTheAreaOnly) {
  std::memset(vm() + 120, 0xAA, 4300 - 120);
  saves.put("FLAG00", std::string(8192, '\x01'));
  ASSERT_EQ(sys_call(4, Params{}.num(6)), Error::None);
  EXPECT_EQ(vm()[127], 0xAA);
  EXPECT_EQ(vm()[128], 0);
  EXPECT_EQ(vm()[4223], 0);
  EXPECT_EQ(vm()[4224], 0xAA);
  EXPECT_EQ(file("FLAG00"), std::string(8192, '\x01'));
  EXPECT_EQ(sys_call(4, Params{}.num(11)), Error::FatalCallbackReturned);
  EXPECT_EQ(diags.back(), 120);
}

TEST_F(SelvSaveTest, SaveVar4OrsFlagsInAndNeverClearsAFileByte) {
  std::string f(8192, '\0');
  f[128 + 10] = 0x02;
  f[128 + 1834] = 4;
  f[128 + 1859] = 2;
  f[128 + 1721] = 9;
  saves.put("FLAG00", f);
  flag(10) = 0x01;
  flag(1834) = 3;
  flag(1859) = 0;
  flag(1721) = 0;
  ASSERT_EQ(util_call(100, Params{}.num(100)), Error::None);
  std::string out = file("FLAG00");
  EXPECT_EQ(out[128 + 10], 0x03);
  EXPECT_EQ(out[128 + 1834], 3);  // a set flag replaces its byte
  EXPECT_EQ(out[128 + 1859], 2);  // clear flags leave the file's value
  EXPECT_EQ(out[128 + 1721], 9);
  // Flag 1859 set takes its own value, whatever flag 1721 holds.
  flag(1859) = 5;
  ASSERT_EQ(util_call(100, Params{}.num(100)), Error::None);
  out = file("FLAG00");
  EXPECT_EQ(out[128 + 1859], 5);
  saves.put("FLAG00", std::string(1000, '\0'));
  EXPECT_EQ(util_call(100, Params{}.num(100)), Error::IndeterminateSavedFlags);
}

TEST_F(SelvSaveTest, ResumeLoadAppliesTheSlotAndTheFlagsTogetherOrNeither) {
  std::string slot(8192, '\x04');
  std::string flags(8192, '\0');
  flags[2300] = 9;
  vm()[50] = 1;
  vm()[2300] = 0;
  // FLAG00 too short: neither is applied.
  saves.put("FLAG02", slot);
  saves.put("FLAG00", std::string(1000, '\x01'));
  EXPECT_EQ(util_call(6, Params{}.num(6).num(2)), Error::IndeterminateSavedFlags);
  EXPECT_EQ(vm()[50], 1);
  // The slot short: neither.
  saves.put("FLAG00", flags);
  saves.put("FLAG02", std::string(100, '\x04'));
  EXPECT_EQ(util_call(6, Params{}.num(6).num(2)), Error::IndeterminateSaveData);
  EXPECT_EQ(vm()[50], 1);
  EXPECT_EQ(vm()[2300], 0);
  // The slot missing: nothing at all.
  EXPECT_EQ(util_call(6, Params{}.num(6).num(7)), Error::None);
  EXPECT_EQ(vm()[2300], 0);
  // Both there: both.
  saves.put("FLAG02", slot);
  ASSERT_EQ(util_call(6, Params{}.num(6).num(2)), Error::None);
  EXPECT_EQ(vm()[50], 4);
  EXPECT_EQ(vm()[2300], 9);
}

TEST_F(SelvSaveTest, PlayerNameGoesToFlag00AndBack) {
  std::memcpy(vm() + 5280, "KAEDE", 6);
  saves.put("FLAG00", std::string(8192, '\0'));
  ASSERT_EQ(util_call(18, Params{}.num(18)), Error::None);
  EXPECT_EQ(file("FLAG00").substr(5280, 5), "KAEDE");
  std::memset(vm() + 5280, 0, 20);
  ASSERT_EQ(util_call(400, Params{}.num(400)), Error::None);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(vm() + 5280)), "KAEDE");
  // A short FLAG00 leaves the name as it is.
  saves.put("FLAG00", std::string(5290, '\x41'));
  EXPECT_EQ(util_call(400, Params{}.num(400)), Error::IndeterminateSaveData);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(vm() + 5280)), "KAEDE");
}

}  // namespace
}  // namespace kz3::testing
