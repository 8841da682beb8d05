// The start actions of the three games and the record constructor.
#include "vorimel_fixture.h"

namespace kz3::testing {
namespace {

using Start = VorimelTest;

uint32_t u32(const std::vector<uint8_t>& img, size_t at) {
  uint32_t v;
  std::memcpy(&v, img.data() + at, 4);
  return v;
}

TEST_F(Start, VorimelAndSirenhal) {
  start(GameId::Vorimel);
  ASSERT_EQ(vorimel_family_start(d), Error::None);
  ASSERT_EQ(sys->commands.size(), 1u);
  EXPECT_EQ(sys->commands[0].type, 16);
  EXPECT_EQ(sys_command_field(sys->commands[0], 0), 0u);
  EXPECT_EQ(sys_command_field(sys->commands[0], 1), 0xFFFFFFu);
  again();
  start(GameId::Sirenhal);
  ASSERT_EQ(vorimel_family_start(d), Error::None);
  EXPECT_EQ(sys->commands.size(), 1u);
  EXPECT_EQ(u32(sys->image, 2428), 0xFF00u);
}

TEST_F(Start, Tesparole) {
  start(GameId::Tesparole);
  std::vector<std::string> files;
  sys->t.asset_load = [](void* ctx, std::string_view name, LoadedFile* out) {
    static_cast<SysRig*>(ctx)->texts.emplace_back(name);
    out->found = 0;
    return Error::None;
  };
  static std::vector<std::string>* opened;
  opened = &files;
  sys->vm->services.open_file = [](void*, uint32_t, std::string_view name, LoadedFile* out) {
    opened->emplace_back(name);
    static const uint8_t bytes[3] = {7, 8, 9};
    out->found = 1;
    out->bytes = bytes;
    out->size = 3;
    return Error::None;
  };
  std::string table(31500, '\0');
  table[5] = 0x3C;
  saves->put("flagtxt", table);
  ASSERT_EQ(vorimel_family_start(d), Error::None);
  EXPECT_EQ(sys->commands[0].type, 16);
  EXPECT_EQ(u32(sys->image, 4436), 0x697298u);
  EXPECT_EQ(u32(sys->image, 4456), 0x19700u);
  EXPECT_EQ(u32(sys->image, 4476), 0xFF00u);
  EXPECT_EQ(u32(sys->image, 4408), 0x22F00u);
  EXPECT_EQ(vm(0x119C) | vm(0x119D) << 8, 0x70);
  EXPECT_EQ(vm(0x11A6) | vm(0x11A7) << 8, 0x1C1);
  EXPECT_EQ(vm(0x11B0) | vm(0x11B1) << 8, 1);
  ASSERT_EQ(sys->texts.size(), 1u);
  EXPECT_EQ(sys->texts[0], "syspt.g24");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], "syspt_m.msk");
  EXPECT_EQ(vm(0x22F00), 7);  // at the absolute address
  EXPECT_EQ(d.state.tesparole.flag_table[5], 0x3C);
  // Request 14: the window band of slot 9 filled.
  EXPECT_EQ(gfx.slots[9].dirty_flag, 1);
}

TEST(VorimelDriver, ConstructorRefusesOtherFamilies) {
  VorimelDriver d;
  EXPECT_EQ(vorimel_driver_init(d, DriverKind::Ivra, Allocator{}, {}), Error::IncompatibleDriverState);
  auto made = vorimel_driver_create(DriverKind::Tesparole, Allocator{}, {});
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made.value->exec, tesparole_exec_command);
  EXPECT_EQ(made.value->backlog_hook, backlog_ring_op);
  EXPECT_EQ(made.value->state.tesparole.plain, 8u);
  EXPECT_EQ(made.value->row, game_descriptor(GameId::Tesparole)->vorimel_family);
  vorimel_driver_destroy(made.value);
  // The DriverPayloadHead words.
  static_assert(offsetof(VorimelDriver, services) == offsetof(DriverPayloadHead, word2));
  static_assert(offsetof(VorimelDriver, vm_link) == offsetof(DriverPayloadHead, vm));
}

}  // namespace
}  // namespace kz3::testing
