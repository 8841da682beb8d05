// The save-data slot of the vorimel family over a real save folder: whole
// saves and loads, the shared area of "FLAG00", ranges and merges, and the
// mended loads and merges that never apply half a file.
#include "vorimel_fixture.h"

namespace kz3::testing {
namespace {

using Saves = VorimelTest;

std::string image_with_name(size_t n, char fill, std::string_view mes) {
  std::string s(n, fill);
  s.replace(0, mes.size() + 1, std::string(mes) + '\0');
  return s;
}

TEST_F(Saves, SaveWritesTheImageWithTheTransientByteZero) {
  struct Case {
    GameId game;
    size_t size;
    char at_2151;
  };
  for (const Case& c : {Case{GameId::Vorimel, 4096, 0}, Case{GameId::Tesparole, 8192, 7},
                        Case{GameId::Sirenhal, 6144, 7}}) {
    SCOPED_TRACE(static_cast<int>(c.game));
    start(c.game);
    vm(2151) = 7;
    vm(100) = 0x42;
    ASSERT_EQ(sys_call(4, Params().num(1).num(1)), Error::None);
    const std::string file = saves->get("FLAG01");
    ASSERT_EQ(file.size(), c.size);
    EXPECT_EQ(file[2151], c.at_2151);
    EXPECT_EQ(file[100], 0x42);
    EXPECT_EQ(vm(2151), 7);
    again();
  }
}

TEST_F(Saves, LoadRestoresTheSharedAreaOnlyFromAWholeEnoughFlag00) {
  for (size_t flag00 : {size_t{3031}, size_t{3032}}) {
    SCOPED_TRACE(flag00);
    start(GameId::Vorimel);
    std::string slot = image_with_name(4096, '\x11', "NEXT.MES");
    saves->put("FLAG02", slot);
    saves->put("FLAG00", std::string(flag00, '\x22'));
    ASSERT_EQ(sys_call(4, Params().num(0).num(2)), Error::None);
    EXPECT_EQ(vm(2731), 0x11);
    EXPECT_EQ(vm(2732), flag00 == 3032 ? 0x22 : 0x11);
    EXPECT_EQ(vm(3031), flag00 == 3032 ? 0x22 : 0x11);
    EXPECT_EQ(vm(3032), 0x11);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&vm(0))), "NEXT.MES");
    // The load mask is ORed into flags after the set-up values.
    EXPECT_EQ(vm_sysvar_read(sys->memory, SysVar::Flags).value & 0x8000, 0x8000);
    again();
  }
}

TEST_F(Saves, MissingOrShortSlotsChangeNothing) {
  for (GameId g : {GameId::Vorimel, GameId::Tesparole, GameId::Sirenhal}) {
    SCOPED_TRACE(static_cast<int>(g));
    start(g);
    vm(128) = 0x5A;
    const std::vector<uint8_t> before = sys->image;
    // Missing: nothing is changed or made; the backend's warning is the report.
    EXPECT_EQ(sys_call(4, Params().num(0).num(3)), Error::None);
    EXPECT_TRUE(sys->image == before);
    EXPECT_TRUE(saves->names().empty());
    EXPECT_NE((saves->console.err() + saves->console.out()).find("doesn't exist"), std::string::npos);
    // Short: refused, VM memory unchanged.
    saves->put("FLAG03", image_with_name(4000, '\x33', "X.MES"));
    EXPECT_EQ(sys_call(4, Params().num(0).num(3)), Error::IndeterminateSaveData);
    EXPECT_TRUE(sys->image == before);
    again();
  }
}

TEST_F(Saves, RangesAndTheirLimits) {
  start(GameId::Vorimel);
  saves->put("FLAG04", std::string(4096, '\x44'));
  // 9: VM bytes 128 + p2 .. 128 + p3 inclusive.
  ASSERT_EQ(sys_call(4, Params().num(9).num(4).num(5).num(5)), Error::None);
  EXPECT_EQ(vm(132), 0);
  EXPECT_EQ(vm(133), 0x44);
  EXPECT_EQ(vm(134), 0);
  ASSERT_EQ(sys_call(4, Params().num(9).num(4).num(0).num(2048)), Error::None);
  EXPECT_EQ(vm(128), 0);
  // 7: p2 + p3 up to the ranged area's 1,464 bytes.
  ASSERT_EQ(sys_call(4, Params().num(7).num(4).num(1463).num(1)), Error::None);
  EXPECT_EQ(vm(4095), 0x44);
  ASSERT_EQ(sys_call(4, Params().num(7).num(4).num(0).num(1465)), Error::None);
  EXPECT_EQ(vm(2632), 0);
  // Sums that wrap 32 bits are outside the area too.
  ASSERT_EQ(sys_call(4, Params().num(7).num(4).num(0xFFFFFFFF).num(2)), Error::None);
}

TEST_F(Saves, MergesKeepFileBytesWhereVmIsZero) {
  start(GameId::Vorimel);
  saves->put("FLAG05", std::string(4096, '\x55'));
  vm(2632) = 0x66;
  ASSERT_EQ(sys_call(4, Params().num(8).num(5).num(0).num(2)), Error::None);
  const std::string file = saves->get("FLAG05");
  ASSERT_EQ(file.size(), 4096u);
  EXPECT_EQ(file[2632], 0x66);
  EXPECT_EQ(file[2633], 0x55);
  // A short file is merged and extended.
  saves->put("FLAG06", std::string(3000, '\x55'));
  ASSERT_EQ(sys_call(4, Params().num(8).num(6).num(0).num(2)), Error::None);
  const std::string grown = saves->get("FLAG06");
  ASSERT_EQ(grown.size(), 4096u);
  EXPECT_EQ(grown[2632], 0x66);
  EXPECT_EQ(grown[2633], 0x55);
  EXPECT_EQ(grown[2999], 0x55);
  EXPECT_EQ(grown[3000], 0);
  // A file that cannot be read is left as it is.
  saves->put("FLAG07", std::string(4096, '\x77'));
  saves->faults.call = FaultCall::OpenRead;
  EXPECT_EQ(sys_call(4, Params().num(8).num(7).num(0).num(2)), Error::None);
  EXPECT_TRUE(saves->faults.fired);
  EXPECT_EQ(saves->get("FLAG07"), std::string(4096, '\x77'));
}

TEST_F(Saves, SirenhalReadsVariablesThenSharedArea) {
  start(GameId::Sirenhal);
  saves->put("FLAG08", std::string(2176, '\x08'));
  ASSERT_EQ(sys_call(4, Params().num(2).num(8)), Error::None);
  EXPECT_EQ(vm(128), 8);
  EXPECT_EQ(vm(2175), 8);
  EXPECT_EQ(vm(3032), 0);
  saves->put("FLAG08", std::string(6144, '\x09'));
  ASSERT_EQ(sys_call(4, Params().num(2).num(8)), Error::None);
  EXPECT_EQ(vm(3032), 9);
  // The merge-save: larger variable bytes, ORed shared bytes both ways.
  vm(130) = 0x20;
  vm(3040) = 0x02;
  saves->put("FLAG09", std::string(6144, '\x11'));
  ASSERT_EQ(sys_call(4, Params().num(3).num(9)), Error::None);
  const std::string file = saves->get("FLAG09");
  EXPECT_EQ(file[130], 0x20);
  EXPECT_EQ(file[131], 0x11);
  EXPECT_EQ(file[3040], 0x13);
  EXPECT_EQ(vm(3040), 0x13);
}

}  // namespace
}  // namespace kz3::testing
