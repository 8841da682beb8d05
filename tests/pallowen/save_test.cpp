// pallowen/save_test.cpp: the load and save statements over the real save
// backend in a temporary folder: images, spans, the flag merge, variable 116
// and the refusals.
#include <gtest/gtest.h>

#include "pallowen/pallowen_fixture.h"
#include "saves/save_fixture.h"

namespace kz3::testing {
namespace {

// Drives statements 50 (load) and 51 (save) through pallowen_exec_statement; the first parameter
// picks the function and the second the save number. The fixture ties the temporary folder's
// backend to the rig's memory, so a test plants file or memory bytes, runs a statement and
// compares the other side. Refused and failed calls are checked for what they leave untouched.
class SaveTest : public PallowenTest {
 public:
  void SetUp() override {
    PallowenTest::SetUp();
    saves = std::make_unique<SaveDir>();
    saves->backend.memory = &sys->memory;
    d.save = &saves->backend;
  }
  Error load(Params p) { return pallowen_exec_statement(d, 50, p.p); }
  Error save(Params p) { return pallowen_exec_statement(d, 51, p.p); }
  void set16(uint32_t n, uint16_t v) {
    ASSERT_EQ(vm_mem_write16(sys->memory, vm_var16_offset(sys->memory, n), v), Error::None);
  }
  std::unique_ptr<SaveDir> saves;
};

TEST_F(SaveTest, SaveAndLoadTheImage) {
  std::memcpy(&vm(0), "NEXT.MES", 8);
  vm(200) = 0x5A;
  set16(116, 7);
  ASSERT_EQ(save(Params().num(0).num(1)), Error::None);
  const std::string f = saves->get("FLAG1");
  ASSERT_EQ(f.size(), 3736u);
  // Variable 116 lies at bytes 368 and 369: variables take two bytes each and 499 sits at 1134, so
  // 1134 - 2 * 383 = 368. The file holds 0 there although memory held 7.
  EXPECT_EQ(f[368], 0);
  EXPECT_EQ(f[369], 0);
  EXPECT_EQ(uint8_t(f[200]), 0x5A);
  EXPECT_EQ(sys->var16(116), 7);  // written back

  vm(200) = 0;
  ASSERT_EQ(load(Params().num(0).num(1)), Error::None);
  EXPECT_EQ(vm(200), 0x5A);
  EXPECT_EQ(sys->var16(116), 0);
  EXPECT_EQ(std::string(sys->vm->pending_mes, 8), "NEXT.MES");
}

TEST_F(SaveTest, MergeOrsOneBlockAndTakesTheLargerHalvesElsewhere) {
  std::string file(3736, '\0');
  file[1136 + 1360] = 0x12;
  file[1136 + 10] = 0x12;
  saves->put("FLAG2", file);
  vm(1136 + 1360) = 0x21;
  vm(1136 + 10) = 0x21;
  vm(3700) = 0x44;
  ASSERT_EQ(save(Params().num(3).num(2)), Error::None);
  const std::string out = saves->get("FLAG2");
  // File 0x12 and memory 0x21 OR to 0x33 here. In the other byte each half keeps its larger digit,
  // max(1, 2) and max(2, 1), which gives 0x22.
  EXPECT_EQ(uint8_t(out[1136 + 1360]), 0x33);
  EXPECT_EQ(uint8_t(out[1136 + 10]), 0x22);
  EXPECT_EQ(uint8_t(out[3700]), 0x44);
}

TEST_F(SaveTest, MergeIntoNoFileCreatesNone) {
  set16(116, 9);
  EXPECT_EQ(save(Params().num(3).num(4)), Error::IndeterminateSaveInput);
  EXPECT_EQ(saves->names().count("FLAG4"), 0u);
  EXPECT_EQ(sys->var16(116), 9);  // kept on the refused merge
}

TEST_F(SaveTest, VariableSpans) {
  std::string file(3736, '\0');
  file[1134] = 0x11;
  file[1135] = 0x22;
  saves->put("FLAG3", file);
  ASSERT_EQ(load(Params().num(4).num(3).num(499)), Error::None);
  EXPECT_EQ(vm(1134), 0x11);
  EXPECT_EQ(vm(1135), 0x22);
  // 499 is the last variable: 500 would start at byte 1136, where the flags begin.
  EXPECT_EQ(load(Params().num(4).num(3).num(500)), Error::OutOfBounds);
  EXPECT_EQ(save(Params().num(4).num(5).num(500)), Error::OutOfBounds);
  EXPECT_EQ(saves->names().count("FLAG5"), 0u);
}

TEST_F(SaveTest, AShortFileLeavesMemoryAlone) {
  saves->put("FLAG6", std::string(3000, '\x7F'));
  EXPECT_EQ(load(Params().num(0).num(6)), Error::InvalidIoCount);
  // Byte 100 is 0x7F in the short file, so a 0 here shows that it was not copied before the size
  // was refused.
  EXPECT_EQ(vm(100), 0);
}

TEST_F(SaveTest, AFailedWriteKeepsVariable116) {
  set16(116, 5);
  saves->faults.call = FaultCall::Write;
  EXPECT_NE(save(Params().num(0).num(7)), Error::None);
  EXPECT_EQ(sys->var16(116), 5);
}

TEST_F(SaveTest, UnknownFunctionsWarn) {
  EXPECT_EQ(load(Params().num(1).num(0)), Error::FatalCallbackReturned);
  EXPECT_EQ(save(Params().num(2).num(0)), Error::FatalCallbackReturned);
  EXPECT_EQ(diags, (std::vector<uint16_t>{245, 246}));
  EXPECT_NE(save(Params().num(0).num(100)), Error::None);  // no such save number
}

}  // namespace
}  // namespace kz3::testing
