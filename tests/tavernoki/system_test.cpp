// The family's System rows and Util calls through the real dispatchers: the
// speaker colour, the save-data family over the real save backend, the
// audio slots, the palette colour, and the rows it shares with vexa
// through the vintalia module.
#include <vector>

#include "games/tavernoki/tavernoki.h"
#include "games/vintalia/vintalia.h"
#include "gfx/gfx_command.h"
#include "saves/save_fixture.h"
#include "system/sys_fixture.h"

namespace kz3::testing {
namespace {

class SystemTest;
// SetUp points this at the running fixture before a test makes any call. The request callback
// ignores its user argument and relies on this pointer instead, so two fixtures cannot be in use
// at once.
SystemTest* g_current = nullptr;  // the service record's way back to the test

// One service request decoded from its 40 raw bytes. The name is filled for op 0 only and is empty
// for the other ops.
struct Posted {
  uint8_t op;
  uint32_t channel;
  std::string name;
};

// Wires a Tavernoki driver to a SysRig, a save directory and a vintalia state, then calls rows
// through the same dispatchers the scripts use. What leaves the driver is collected on the way:
// diagnostics in reports, audio requests in posted, unbound operations in missing, and engine
// commands in sys.commands.
class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loads from save files land in the rig's VM memory, which is why the tests can check them in
    // sys.image.
    saves.backend.memory = &sys.memory;
    variant.gfx = &gfx;
    // Kind 211 answers ExitRequested and the others None, so a test can tell a diagnostic that
    // ends the call from one that lets it finish.
    variant.diag = {this, [](void* ctx, const GameDiagnostic& d) {
                      auto& self = *static_cast<SystemTest*>(ctx);
                      self.reports.push_back({d.kind, d.payload.u32(0)});
                      return d.kind == 211 ? Error::ExitRequested : Error::None;
                    }};
    tavernoki_driver_bind(driver, &sys.t, &variant, &saves.backend);
    // The record's layout depends on the op at byte 24. Op 0 has a name pointer at 0, its length
    // at 8 and the channel at 16; the other ops have the channel at 0. The pointer is followed for
    // op 0 only, and the name is copied at once so the test does not depend on the caller's
    // buffer.
    driver.service_record.request = [](void* user, const uint8_t (&q)[40]) {
      (void)user;
      auto& self = *g_current;
      uint64_t ptr = 0, len = 0;
      uint32_t channel = 0;
      std::memcpy(&ptr, q, 8);
      std::memcpy(&len, q + 8, 8);
      const uint8_t op = q[24];
      if (op == 0)
        std::memcpy(&channel, q + 16, 4);
      else
        std::memcpy(&channel, q, 4);
      self.posted.push_back({op, channel,
                             op == 0 ? std::string(reinterpret_cast<const char*>(ptr), len) : ""});
      return Error::None;
    };
    g_current = this;
    vintalia = {&sys.t, 31, 31};
    driver.vintalia = &vintalia;
    // The dispatchers and VM hooks reach the driver through this payload pointer.
    sys.handle.driver.payload = &driver;
    sys.t.missing_context = this;
    sys.t.missing = [](void* ctx, std::string_view what, Error) {
      static_cast<SystemTest*>(ctx)->missing.emplace_back(what);
    };
  }
  Error system(uint32_t n, Params p) {
    const CallRequest r{sys.row.system_names[n], &p.p, n};
    return sys_dispatch(sys.handle, *sys.vm, r);
  }
  Error util(uint32_t n, Params p) {
    const CallRequest r{sys.row.util_names[n], &p.p, n};
    return util_dispatch(sys.handle, *sys.vm, r);
  }
  // Field 0 of each queued command with this number, in queue order and cut to one byte.
  std::vector<uint8_t> commands_of(uint8_t number) {
    std::vector<uint8_t> out;
    for (const auto& c : sys.commands)
      if (engine_command_number(c) == number) out.push_back(static_cast<uint8_t>(sys_command_field(c, 0)));
    return out;
  }

  SysRig sys{GameId::Tavernoki};
  SaveDir saves;
  GfxContext gfx;
  TavernokiVariant variant;
  TavernokiDriver driver;
  VintaliaState vintalia;
  std::vector<std::pair<uint16_t, uint32_t>> reports;
  std::vector<Posted> posted;
  std::vector<std::string> missing;
};

TEST_F(SystemTest, TheVmSlotsFindTheirLinkInTheDriverRecord) {
  // Every engine frame runs the update slot: without a fade it does nothing.
  EXPECT_EQ(vm_hook_update(sys.handle, *sys.vm, sys.row.update_hook), Error::None);
  driver.update.fade_active = 1;
  // The error shows that the hook reached this driver's record: only the fade flag has changed
  // since the call that succeeded.
  EXPECT_NE(vm_hook_update(sys.handle, *sys.vm, sys.row.update_hook), Error::None);
  // The text handler is not built here: answered, never run.
  TextRequest text;
  text.text = "A";
  text.handler = sys.row.txt_handler;
  text.has_handler = 1;
  text.text_kind = 1;
  EXPECT_EQ(vm_hook_text(sys.handle, *sys.vm, text), Error::Unimplemented);
}

TEST_F(SystemTest, UnnamedSlotsAreUnbound) {
  EXPECT_EQ(sys_dispatch(sys.handle, *sys.vm, {"", nullptr, 6}), Error::UnboundDriverSlot);
  Params p;
  // A name and parameters are not enough: index 16 is refused even with both.
  EXPECT_EQ(sys_dispatch(sys.handle, *sys.vm, {"x", &p.p, 16}), Error::UnboundDriverSlot);
}

TEST_F(SystemTest, SpeakerColours) {
  struct Case {
    uint32_t index;
    GfxColor entry;
    std::vector<uint8_t> restarts;
    size_t reports;
  };
  // Index 1 sets the colour and queues command 30 with value 1. Index 0xFFF sets black and queues
  // nothing. Index 8 leaves the entry as it was and reports diagnostic 22 with the value 8. Alpha
  // stays 9 in all three.
  const Case cases[] = {{1, {0x03, 0xAA, 0xFF, 9}, {1}, 0},
                        {0xFFF, {0, 0, 0, 9}, {}, 0},
                        {8, {1, 2, 3, 9}, {}, 1}};
  for (const Case& c : cases) {
    // Reset for each case, so an entry that was left alone can be told from one written with the
    // previous case's colour.
    gfx.palette.entries[15] = {1, 2, 3, 9};
    sys.commands.clear();
    reports.clear();
    EXPECT_EQ(system(23, Params().num(c.index)), Error::None);
    const GfxColor& e = gfx.palette.entries[15];
    EXPECT_EQ(std::vector<uint8_t>({e.r, e.g, e.b, e.a}),
              std::vector<uint8_t>({c.entry.r, c.entry.g, c.entry.b, c.entry.a}))
        << c.index;
    EXPECT_EQ(commands_of(30), c.restarts) << c.index;
    ASSERT_EQ(reports.size(), c.reports);
    if (c.reports) EXPECT_EQ(reports[0], (std::pair<uint16_t, uint32_t>{22, 8}));
  }
}

TEST_F(SystemTest, SaveDataRangesMoveOnlyWholeRanges) {
  saves.put("FLAG01", std::string(4096, 'Z'));
  // 7 with last below first: nothing, not even a read.
  ASSERT_EQ(system(4, Params().num(7).num(1).num(10).num(9)), Error::None);
  // The flag area starts at image offset 128, so flag 10 is byte 138.
  EXPECT_EQ(sys.image[128 + 10], 0);
  // First and last are both inclusive: 0 to 0 moves exactly one byte, and byte 129 stays 0.
  ASSERT_EQ(system(4, Params().num(7).num(1).num(0).num(0)), Error::None);
  EXPECT_EQ(sys.image[128], 'Z');
  EXPECT_EQ(sys.image[129], 0);
  // A short file (or none) changes no byte of the flag area or the variables.
  saves.put("FLAG02", std::string(1000, 'Y'));
  // These four calls succeed although they load nothing. File 2 has 1000 bytes, too few for a
  // whole area or for the range 0 to 2000, and file 3 was never put there.
  ASSERT_EQ(system(4, Params().num(4).num(2)), Error::None);
  ASSERT_EQ(system(4, Params().num(2).num(2)), Error::None);
  ASSERT_EQ(system(4, Params().num(7).num(2).num(0).num(2000)), Error::None);
  ASSERT_EQ(system(4, Params().num(4).num(3)), Error::None);
  EXPECT_EQ(sys.image[129], 0);
  EXPECT_EQ(sys.image[500], 0);
  // A whole flag area arrives.
  ASSERT_EQ(system(4, Params().num(4).num(1)), Error::None);
  // The flag area is 2048 bytes, offsets 128 to 2175. The file holds 4096, and the byte after the
  // area must stay 0.
  EXPECT_EQ(sys.image[128 + 2047], 'Z');
  EXPECT_EQ(sys.image[128 + 2048], 0);
}

TEST_F(SystemTest, SaveDataRangePastMemoryIsRefused) {
  // The count, last - first + 1, is 2^32 here and would wrap to 0 in 32 bits. It has to be
  // refused, not taken for an empty range.
  EXPECT_EQ(system(4, Params().num(7).num(1).num(0).num(0xFFFFFFFF)), Error::OutOfBounds);
  // Only 256 entries long, but starting near the top of the 32-bit range, so checking the length
  // alone would not catch it.
  EXPECT_EQ(system(4, Params().num(8).num(1).num(0xFFFFFF00).num(0xFFFFFFFF)), Error::OutOfBounds);
}

TEST_F(SystemTest, SaveDataPastEightIsReported) {
  // The result is the diagnostic handler's own answer to kind 211, passed back through the
  // dispatcher.
  EXPECT_EQ(system(4, Params().num(9).num(1)), Error::ExitRequested);
  EXPECT_EQ(reports, (std::vector<std::pair<uint16_t, uint32_t>>{{211, 9}}));
}

TEST_F(SystemTest, RememberedMusicPlaysOnce) {
  // Operation 4 only remembers the name. Operation 5 posts the requests and uses the remembered
  // name up, so a second 5 posts nothing.
  ASSERT_EQ(system(5, Params().num(4).str("BGM01.WAV")), Error::None);
  EXPECT_TRUE(posted.empty());
  ASSERT_EQ(system(5, Params().num(5)), Error::None);
  ASSERT_EQ(posted.size(), 2u);  // stop, then play
  EXPECT_EQ(posted[0].op, 1);
  EXPECT_EQ(posted[1].op, 0);
  EXPECT_EQ(posted[1].name, "BGM01.WAV");
  EXPECT_EQ(posted[1].channel, 0u);
  ASSERT_EQ(system(5, Params().num(5)), Error::None);
  EXPECT_EQ(posted.size(), 2u);
}

TEST_F(SystemTest, AudioNamesOf128BytesAreRefused) {
  const std::string name(63, 'N');  // a string parameter holds at most 64 bytes
  EXPECT_EQ(system(5, Params().num(6).str(name)), Error::None);
  TavernokiAudioState& a = driver.audio;
  // A script string is too short to reach this limit, so the setter is called directly.
  EXPECT_EQ(tavernoki_audio_set_name(a.slots, &driver.service_record, 1, std::string(128, 'N')),
            Error::InvalidTavernokiAudioName);
  EXPECT_EQ(system(5, Params().num(6)), Error::MissingTavernokiAudioName);
  ASSERT_EQ(sys.missing.size(), 0u);
  // Stopping at once puts the idle name back.
  ASSERT_EQ(system(5, Params().num(7)), Error::None);
  EXPECT_EQ(std::string(a.slots.channels[1].name.name), "********.WAV");
}

TEST_F(SystemTest, PaletteColourFromTwelveBits) {
  struct Case {
    uint32_t entry, colour;
    uint8_t b, g, r;
  };
  // Only the low 12 bits count, as green, red, blue from the top nibble down, each nibble times
  // 0x11. 0x1234 drops the 1 and leaves 2, 3, 4: green 0x22, red 0x33, blue 0x44.
  const Case cases[] = {{3, 0x1234, 0x44, 0x22, 0x33}, {4, 0xF00, 0, 0xFF, 0},
                        {5, 0x0F0, 0, 0, 0xFF},       {255, 0x00F, 0xFF, 0, 0}};
  for (const Case& c : cases) {
    // Entries are four bytes each from image offset 0x802000, stored blue, green, red. The fourth
    // byte is not the call's to change, which the 0x5A checks.
    uint8_t* e = sys.image.data() + 0x802000 + 4 * c.entry;
    e[3] = 0x5A;
    ASSERT_EQ(util(100, Params().num(100).num(c.entry).num(c.colour)), Error::None);
    EXPECT_EQ(std::vector<uint8_t>(e, e + 4), (std::vector<uint8_t>{c.b, c.g, c.r, 0x5A}))
        << std::hex << c.colour;
  }
  sys.missing.clear();
  // Valid entries are 0 to 255, so 256 is the first one refused.
  EXPECT_EQ(util(100, Params().num(100).num(256)), Error::InvalidTavernokiPalette);
  EXPECT_TRUE(sys.missing.empty());  // p2 was never read
  driver.palette_flag = 0;
  EXPECT_EQ(util(100, Params().num(100).num(1).num(1)), Error::UnimplementedUtility);
}

TEST_F(SystemTest, SharedRowsReachTheVintaliaModule) {
  // System 9 is vintalia's palette entry: 0x0F0 sets all 256 entries red.
  ASSERT_EQ(system(9, Params().num(0).num(0x0F0)), Error::None);
  ASSERT_EQ(sys.commands.size(), 1u);
  EXPECT_EQ(engine_command_number(sys.commands[0]),
            static_cast<uint8_t>(EngineCommandKind::SetPalette));
  EXPECT_EQ(engine_command_payload<CmdSetPalette>(sys.commands[0]).count, 256u);
  // Without the driver's own media, audio is vintalia's too: a fade to
  // level 10 keeps the level in the Engine's state.
  driver.native_media = 0;
  // The same operation 4 takes a file name while native media is on; here its parameters are
  // numbers.
  ASSERT_EQ(system(5, Params().num(4).num(0).num(10).num(0)), Error::None);
  EXPECT_EQ(vintalia.music_level, 10);
  EXPECT_TRUE(missing.empty());

  driver.vintalia = nullptr;
  // With no vintalia state the shared row fails with an error and names the module through the
  // missing callback.
  EXPECT_EQ(system(9, Params().num(0).num(0x0F0)), Error::UnboundOperation);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_NE(missing[0].find("vintalia"), std::string::npos);
}

}  // namespace
}  // namespace kz3::testing

namespace kz3::testing {
namespace {

TEST(RunEntry, TheScriptsCodeComesBackEvenWhenTheEntryFails) {
  SysRig sys{GameId::Tavernoki};
  static const uint8_t script[4] = {1, 2, 3, 4};
  sys.vm->reader.code = script;
  sys.vm->reader.code_length = 4;
  // Set in the middle of the script, so a restore that only rewound to the start would fail the
  // check below.
  sys.vm->reader.ip = 2;
  sys.vm->code_base = 0x100;
  sys.vm->code_base_known = 1;
  // Entry 100 is undefined: its run fails.
  EXPECT_NE(tavernoki_run_entry(*sys.vm, 100), Error::None);
  // Compares the pointer, not the bytes: the reader must be back on this very array.
  EXPECT_EQ(sys.vm->reader.code, script);
  EXPECT_EQ(sys.vm->reader.code_length, 4u);
  EXPECT_EQ(sys.vm->reader.ip, 2u);
  EXPECT_EQ(sys.vm->code_base, 0x100u);
  EXPECT_EQ(sys.vm->code_absent, 0);
  // Entries from 150 on are the value diagnostic 39.
  sys.diagnostics.clear();
  // 150 is the first entry refused by number, with a diagnostic that carries the entry itself.
  EXPECT_EQ(tavernoki_run_entry(*sys.vm, 150), Error::ExitRequested);
  ASSERT_EQ(sys.diagnostics.size(), 1u);
  EXPECT_EQ(sys.diagnostics[0].kind, 39);
  EXPECT_EQ(sys.diagnostics[0].value, 150u);
}

}  // namespace
}  // namespace kz3::testing
