// The native-runtime form of the engine-state document, one fake view per
// runtime.
#include <gtest/gtest.h>
#include "support/json_reader.h"

#include <cstring>
#include <string>
#include <vector>

#include "debug/state_document.h"

namespace kz3::test {
namespace {

// Captures the view and parses the result by its length, with no need for a terminating NUL. This
// form of parsing copies the strings, so the returned document stays valid after the captured
// bytes are released.
rapidjson::Document write(const NativeStateView& v) {
  StateCaptureContext c;
  c.profile = "native";
  c.status = "ok";
  c.safepoint = "poll_hook";
  Result<OwnedBytes> r = debug_capture_write_alt({}, v, c);
  EXPECT_TRUE(r.ok());
  rapidjson::Document d;
  d.Parse(reinterpret_cast<const char*>(r.value.data()), r.value.size());
  EXPECT_FALSE(d.HasParseError());
  return d;
}

// Owns the storage behind all four runtime views. The views hold pointers to it, so a test can
// change a flag or variable between two writes and see the effect, but a copied Fixtures would
// still point into the original.
struct Fixtures {
  std::vector<uint8_t> block = std::vector<uint8_t>(kAssemblyStateBlock);
  AssemblyStateView assembly;
  std::vector<uint8_t> vm_bytes = std::vector<uint8_t>(16);  // no NUL-free name
  MemoryLayout layout{};
  uint8_t tactics_flags[kTacticsFlagBytes] = {};
  RecentOp recent[kRecentOps] = {};
  TacticsStateView tactics;
  uint8_t classic_flags[kClassicFlagBytes] = {};
  ClassicStateView classic;
  uint8_t selvar_flags[kSelvar21FlagBytes] = {};
  uint16_t selvar_vars[kSelvar21Vars] = {};
  Selvar21StateView selvar;

  Fixtures() {
    // A negative width, to show that it comes out as 0 and not as a huge unsigned number.
    assembly.screen_width = -5;
    assembly.screen_height = 480;
    assembly.state_block = block.data();
    tactics.memory = VmMemory{vm_bytes.data(), vm_bytes.size(), &layout, nullptr, nullptr};
    tactics.flags = tactics_flags;
    tactics.recent = recent;
    classic.flags = classic_flags;
    selvar.flags = selvar_flags;
    selvar.vars = selvar_vars;
  }
  // All four pointers are set whatever the tag is, so the tag alone decides which runtime is
  // written.
  NativeStateView view(uint8_t tag) const {
    NativeStateView v;
    v.tag = tag;
    v.assembly = &assembly;
    v.tactics = &tactics;
    v.classic = &classic;
    v.selvar21 = &selvar;
    return v;
  }
};

TEST(NativeDocument, FixedValuesOfEveryRuntime) {
  Fixtures f;
  const char* drivers[] = {"brenn95", "tavernoki2", "classic", "selvar21"};
  for (uint8_t tag = 0; tag < 4; ++tag) {
    // The tags passed are 4 to 7. For example 5 & 3 is 1, which must still select the second
    // driver.
    rapidjson::Document d = write(f.view(tag | 4));  // only the low two bits count
    EXPECT_STREQ(d["execution"]["activeLabel"].GetString(), drivers[tag]);
    EXPECT_STREQ(d["engineSpecific"]["driver"].GetString(), drivers[tag]);
    EXPECT_EQ(d["media"]["activeLayers"].GetUint(), 1u);
    EXPECT_EQ(d["media"]["loadedTextures"].GetUint(), 1u);
    EXPECT_STREQ(d["io"]["encoding"].GetString(), "CP932");
    EXPECT_EQ(d["data"]["bankDigests"].MemberCount(), 1u);
    EXPECT_TRUE(d["data"]["bankDigests"].HasMember("flags"));
    // The size is given twice in the document, at the top level and under media, and both have to
    // agree.
    EXPECT_EQ(d["width"].GetUint(), d["media"]["logicalWidth"].GetUint());
  }
}

TEST(NativeDocument, AssemblyDigestCoversTheWholeStateBlock) {
  Fixtures f;
  // Byte 3 lies within the 256 flags, so it accounts for the single nonzero flag counted below.
  f.block[3] = 9;
  rapidjson::Document before = write(f.view(0));
  f.block[1000] = 1;  // not a flag
  rapidjson::Document after = write(f.view(0));
  EXPECT_EQ(after["data"]["flagCount"].GetUint(), 256u);
  EXPECT_EQ(after["data"]["nonZeroFlagCount"].GetUint(), 1u);
  // The flag counts ignore byte 1000, but the digest must change with it, because it is taken over
  // the whole block.
  EXPECT_STRNE(before["data"]["bankDigests"]["flags"].GetString(),
               after["data"]["bankDigests"]["flags"].GetString());
  EXPECT_EQ(after["media"]["logicalWidth"].GetUint(), 0u);  // negative
}

TEST(NativeDocument, TacticsWithoutScriptNameAndBattleMenu) {
  Fixtures f;
  // Two recorded operations, with the next write position just after them.
  f.tactics.recent_count = 2;
  f.tactics.recent_next = 2;
  rapidjson::Document d = write(f.view(1));
  ASSERT_EQ(d["execution"]["recentOps"].Size(), 2u);
  // The VM memory is all zeros and gives no script name, so each operation falls back to the
  // driver's name while activeScript stays null.
  for (const auto& op : d["execution"]["recentOps"].GetArray())
    EXPECT_STREQ(op["script"].GetString(), "tavernoki2");
  EXPECT_TRUE(d["execution"]["activeScript"].IsNull());

  // A cyclic list of three nodes, A -> B -> C -> A, with a stored count.
  struct Node {
    const Node* next;
  };
  static Node a, b, c;
  a.next = &b;
  b.next = &c;
  c.next = &a;
  // The document code follows the list through this callback, so it needs no knowledge of the node
  // type.
  f.tactics.next = [](const void* n) -> const void* { return static_cast<const Node*>(n)->next; };
  f.tactics.open_menus = &a;
  f.tactics.battle_menu = &c;
  f.tactics.battle_menu_flags[0] = f.tactics.battle_menu_flags[1] = 1;
  struct Case {
    uint64_t count;
    uint8_t second_flag;
    bool open;
  };
  // The battle menu C is the third node from A. A count of 3 reaches it and a count of 2 stops at
  // B. A count of 100 exceeds the cycle, yet C is still found and the walk ends. In the last case
  // C is found, but a second flag of 2 instead of 1 makes the menu count as closed.
  for (const Case& k : {Case{3, 1, true}, Case{2, 1, false}, Case{100, 1, true},
                        Case{3, 2, false}}) {
    f.tactics.open_menu_count = k.count;
    f.tactics.battle_menu_flags[1] = k.second_flag;
    EXPECT_EQ(write(f.view(1))["engineSpecific"]["battleMenuOpen"].GetBool(), k.open) << k.count;
  }
}

TEST(NativeDocument, ClassicWithoutMusicHasNoBgmKey) {
  Fixtures f;
  rapidjson::Document d = write(f.view(2));
  EXPECT_EQ(d["media"]["audioVoicesLoaded"].GetUint(), 0u);
  EXPECT_EQ(d["media"]["audioVoicesPlaying"].GetUint(), 0u);
  // Without music the key is left out altogether; it is not written as null or as an empty string.
  EXPECT_FALSE(d["engineSpecific"].HasMember("activeBgmName"));

  f.classic.music_open = true;
  f.classic.bgm_name = "A:\\BGM\\TITLE.M";
  f.classic.bgm_name_length = std::strlen(f.classic.bgm_name);
  // 0xFA is 11111010 in binary, and only its lowest two bits, 10, select the wait state; the
  // higher bits must not disturb it.
  f.classic.wait_code = 0xFA;  // low bits 2
  f.classic.dialect = 1;
  f.classic.platform = 5;
  const char* long_name = "/data/LONGNAME.SCN";
  f.classic.long_name = long_name;
  f.classic.long_name_length = std::strlen(long_name);
  d = write(f.view(2));
  // The directory part is dropped from names, after a backslash here and after a slash in the
  // script name below.
  EXPECT_STREQ(d["engineSpecific"]["activeBgmName"].GetString(), "TITLE.M");
  EXPECT_STREQ(d["execution"]["waitState"].GetString(), "wait_ticks");
  EXPECT_STREQ(d["engineSpecific"]["classicEngineKind"].GetString(), "fenro_fen2");
  EXPECT_STREQ(d["engineSpecific"]["classicPlatform"].GetString(), "x68000");
  EXPECT_STREQ(d["execution"]["activeScript"].GetString(), "LONGNAME.SCN");
  EXPECT_EQ(d["media"]["audioVoicesPlaying"].GetUint(), 1u);
}

TEST(NativeDocument, Selvar21FramesAndVariables) {
  Fixtures f;
  rapidjson::Document d = write(f.view(3));
  // With no frames there is no script to name, and the program counter falls back to 0.
  EXPECT_TRUE(d["execution"]["activeScript"].IsNull());
  EXPECT_EQ(d["execution"]["programCounter"].GetUint(), 0u);

  Selvar21Frame frames[2];
  frames[0] = {4, 7, "MAIN", false, false};
  // The last frame is the innermost one, so its name and its offset 99 become the active script
  // and the program counter. The call stack itself is written outermost first.
  frames[1] = {4, 99, "LIBX", true, true};
  f.selvar.frames = frames;
  f.selvar.frame_count = 2;
  for (size_t i = 0; i < 70; ++i) f.selvar_vars[i] = 1;
  d = write(f.view(3));
  EXPECT_STREQ(d["execution"]["activeScript"].GetString(), "LIBX");
  EXPECT_EQ(d["execution"]["programCounter"].GetUint(), 99u);
  EXPECT_STREQ(d["execution"]["callStack"][0]["label"].GetString(), "script");
  EXPECT_STREQ(d["execution"]["callStack"][1]["label"].GetString(), "proc");
  // All 70 nonzero variables are counted, but the sample stops at 64 entries, which bounds the
  // size of the document.
  EXPECT_EQ(d["data"]["numericVarCount"].GetUint(), 70u);
  EXPECT_EQ(d["data"]["sampleNumbers"].MemberCount(), 64u);
}

}  // namespace
}  // namespace kz3::test
