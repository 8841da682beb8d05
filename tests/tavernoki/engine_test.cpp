// tavernoki through the real engine: set-up builds the module, a script's
// Util calls reach the family's handler and the map, and TXT and STR draw
// through the game's text handler.
#include <string>

#include "games/tavernoki/tavernoki.h"
#include "runtime/engine_fixture.h"
#include "vm/vm.h"

namespace kz3::test {
namespace {

struct DeviceScope {
  DeviceScope() { engine_testing_set_audio_device(&kRecordedDevice); }
  ~DeviceScope() { engine_testing_set_audio_device(nullptr); }
};

// A Util statement of tavernoki's opcode column (0x12): numbers only.
std::string util(std::initializer_list<uint32_t> numbers) {
  std::string s(1, '\x12');
  for (uint32_t v : numbers) {
    s += '\x02';
    s += '\xF2';
    for (int k = 0; k < 4; ++k) s += static_cast<char>(v >> (8 * k));
    s += '\xFF';
  }
  s += '\0';
  return s;
}

TEST(TavernokiEngine, ScriptUtilCallsReachTheModule) {
  DeviceScope device;
  EngineRig rig(GameId::Tavernoki);
  // Util 100: palette entry 5 from 0xF00; Util 0 sub 7 before sub 0: the
  // map is not loaded, which ends the run with its error.
  testing::write_file(rig.path("game/START.MES"),
                      util({100, 5, 0xF00}) + util({0, 7}) + std::string(1, '\0'));
  ASSERT_TRUE(rig.make());
  const EngineRunResult run = engine_instance_run(*rig.e, 0);
  EXPECT_EQ(run.error, Error::MissingTavernokiMap) << rig.console.err();
  ASSERT_NE(rig.e->runtime, nullptr);
  const uint8_t* entry = rig.e->runtime->memory.image + 0x802000 + 4 * 5;
  EXPECT_EQ(entry[0], 0);
  EXPECT_EQ(entry[1], 0xFF);
  EXPECT_EQ(entry[2], 0);
  EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
}

// TXT (0x01, two-byte characters) and STR (0x02) of tavernoki's column go
// to tavernoki_draw_text, which draws at the text cursor and moves it on.
TEST(TavernokiEngine, TextStatementsDrawAtTheCursor) {
  struct Case {
    const char* name;
    std::string statement;
  };
  const Case cases[] = {{"TXT", std::string("\x01\x82\xA0\x82\xA2", 5) + '\0'},
                        {"STR", std::string("\x02" "AB") + '\0'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceScope device;
    EngineRig rig(GameId::Tavernoki);
    testing::write_file(rig.path("game/START.MES"), c.statement + std::string(1, '\0'));
    ASSERT_TRUE(rig.make());
    const EngineRunResult run = engine_instance_run(*rig.e, 0);
    EXPECT_EQ(run.error, Error::None) << rig.console.err();
    ASSERT_NE(rig.e->runtime, nullptr);
    const Result<uint16_t> x = vm_sysvar_read(rig.e->runtime->memory, SysVar::TextCursorX);
    ASSERT_TRUE(x.ok());
    EXPECT_GT(x.value, 0) << "the cursor did not move";
    EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
  }
}

// The engine hands the module the VM's wait flag: the interrupt flag over
// `flags`. A held button's release wait then ends once a script sets it.
TEST(TavernokiEngine, TheButtonWaitSeesTheVmWaitFlag) {
  DeviceScope device;
  EngineRig rig(GameId::Tavernoki);
  testing::write_file(rig.path("game/START.MES"), std::string(1, '\0'));
  ASSERT_TRUE(rig.make());
  const EngineRunResult run = engine_instance_run(*rig.e, 0);
  ASSERT_EQ(run.error, Error::None) << rig.console.err();
  ASSERT_NE(rig.e->runtime, nullptr);
  auto* driver = static_cast<TavernokiDriver*>(rig.e->driver_state->driver_payload);
  ASSERT_NE(driver, nullptr);
  TavernokiVariant& v = *driver->variant;
  ASSERT_NE(v.host.wait_flag, nullptr);
  VmMemory& m = rig.e->runtime->memory;
  const uint32_t interrupt = m.masks->masks[kFlagInterrupt];
  ASSERT_EQ(vm_sysvar_write(m, SysVar::Flags, 0), Error::None);
  auto set = v.host.wait_flag(v.host.ctx);
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set.value, 0);
  ASSERT_EQ(vm_sysvar_write(m, SysVar::Flags, static_cast<uint16_t>(interrupt)), Error::None);
  set = v.host.wait_flag(v.host.ctx);
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set.value, 1);
  // With the flag set a button that stays held no longer holds the wait.
  v.host.button = [](void*, uint32_t) -> Result<uint8_t> { return uint8_t{1}; };
  EXPECT_EQ(tavernoki_wait_button_release(v, 0), Error::None);
  EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
}

}  // namespace
}  // namespace kz3::test
