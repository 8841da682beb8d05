// The engine-state document: the script-VM form over a real game VM and
// VM memory, the native form over fake views, and the safepoint capture
// over a real Session. Output is parsed with rapidjson.
#include <gtest/gtest.h>
#include "support/json_reader.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assets/asset.h"
#include "config/config.h"
#include "debug/state_capture.h"
#include "debug/state_document.h"
#include "runtime/engine_requests.h"
#include "vm/vm.h"

namespace kz3::test {
namespace {

// Builds the engine-state JSON from a VM record filled by hand and parses it back. VmDoc owns the
// VM bytes, a private copy of the layout and the record; a test changes bytes or fields first and
// then calls doc(), which writes the document from what they hold at that moment. keys_of returns
// member names in document order, so the tests can hold the writer to an order as well as to
// values. File list, assets and options are lent to the sources by pointer and have to live until
// doc() returns.
constexpr const char* kBasis = "cbf29ce484222325";

// The returned Document keeps its own copies of the strings, so the bytes passed in may be freed
// afterwards, as doc() does with its local result.
rapidjson::Document parse(const OwnedBytes& b) {
  rapidjson::Document d;
  d.Parse(reinterpret_cast<const char*>(b.data()), b.size());
  EXPECT_FALSE(d.HasParseError());
  EXPECT_TRUE(d.IsObject());
  return d;
}

// rapidjson keeps members in the order they were parsed, and a key written twice would appear
// twice here.
std::vector<std::string> keys_of(const rapidjson::Value& v) {
  std::vector<std::string> out;
  for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) out.emplace_back(it->name.GetString());
  return out;
}

StateCaptureContext base_context() {
  StateCaptureContext c;
  c.profile = "vorimel";
  c.status = "ok";
  c.safepoint = "poll_hook";
  c.state = 2;
  return c;
}

// A vorimel VM record over zero bytes of VM memory (the whole image unless
// `size` says less), ready as set-up leaves it.
struct VmDoc {
  struct {
    std::vector<uint8_t> bytes;
    VmMemory mem{};
    std::unique_ptr<GameVmState> vm = std::make_unique<GameVmState>();
  } f;
  MemoryLayout layout;
  ScriptVmSources src;
  StateCaptureContext ctx = base_context();

  explicit VmDoc(uint64_t size = kVmMemorySize) {
    const GameDescriptor& g = *game_descriptor(GameId::Vorimel);
    // The layout is copied so that a test can change a field, such as flag_width, without touching
    // the game's descriptor. VmMemory points at this copy, so a change made after construction
    // still counts.
    layout = *g.layout;
    f.bytes.assign(size, 0);
    // The memory view points into this object's own bytes and layout; a copied or moved VmDoc
    // would still refer to the old one.
    f.mem = VmMemory{f.bytes.data(), size, &layout, g.profile, g.flag_masks};
    f.vm->memory = &f.mem;
    src.vm = f.vm.get();
    src.vm_ready = true;
  }
  rapidjson::Document doc() {
    Result<OwnedBytes> r = debug_capture_write_from({}, src, ctx);
    EXPECT_TRUE(r.ok());
    return parse(r.value);
  }
  // memcpy allows an unaligned offset and stores in host byte order. Nothing checks the range, so
  // the whole value must lie inside the bytes.
  void put16(uint64_t at, uint16_t v) { std::memcpy(&f.bytes[at], &v, 2); }
  void put32(uint64_t at, uint32_t v) { std::memcpy(&f.bytes[at], &v, 4); }
};

TEST(StateDocument, KeysInTheirOrder) {
  VmDoc d;
  rapidjson::Document doc = d.doc();
  // Comparing whole vectors fails on a missing, extra or moved key, not only on a wrong name.
  EXPECT_EQ(keys_of(doc),
            (std::vector<std::string>{"schema", "engineId", "engineVariant", "engineVersion",
                                      "abiVersion", "capture", "execution", "data", "media", "io",
                                      "faultContext", "engineSpecific", "engine", "profile",
                                      "state", "width", "height", "frames", "generation", "polls",
                                      "last_result", "exit_status"}));
  EXPECT_EQ(keys_of(doc["capture"]),
            (std::vector<std::string>{"status", "timestampMs", "safepoint", "truncated"}));
  EXPECT_EQ(keys_of(doc["execution"]),
            (std::vector<std::string>{"phase", "frameCount", "stepCount", "activeScript",
                                      "activeLabel", "programCounter", "lineNumber", "waitState",
                                      "callStack", "recentOps"}));
  EXPECT_EQ(keys_of(doc["data"]),
            (std::vector<std::string>{"redactionPolicy", "flagCount", "nonZeroFlagCount",
                                      "numericVarCount", "stringVarCount", "bankDigests",
                                      "sampleSwitches", "sampleNumbers"}));
  EXPECT_EQ(keys_of(doc["media"]),
            (std::vector<std::string>{"logicalWidth", "logicalHeight", "renderer",
                                      "activeLayers", "loadedTextures", "audioVoicesLoaded",
                                      "audioVoicesPlaying", "moviePlaying", "choiceCount"}));
  EXPECT_EQ(keys_of(doc["io"]),
            (std::vector<std::string>{"mountedArchives", "encoding", "compatibilityProfile",
                                      "missingResources"}));
  EXPECT_EQ(keys_of(doc["faultContext"]),
            (std::vector<std::string>{"lastErrorCode", "lastErrorMessage", "unimplementedOps",
                                      "recentLogs"}));
  EXPECT_EQ(keys_of(doc["engineSpecific"]),
            (std::vector<std::string>{"driver", "codeOrigin", "scopeCounter", "subTableCount",
                                      "rktSubScopeDepth", "recentLineSequence",
                                      "recentLineByteLength", "vfsMissTotal", "activeBgmName",
                                      "mappedFiles"}));
}

TEST(StateDocument, BeforeTheVmIsReady) {
  VmDoc d;
  d.f.bytes[0] = 'A';  // a name that must not show
  // The record is given a name, a statement count and a known code base on purpose: if vm_ready
  // were ignored, they would turn up as activeScript, stepCount and codeOrigin.
  d.f.vm->statements = 9;
  d.f.vm->code_base_known = 1;
  d.src.vm_ready = false;
  rapidjson::Document doc = d.doc();
  const rapidjson::Value& x = doc["execution"];
  EXPECT_TRUE(x["activeScript"].IsNull());
  EXPECT_EQ(x["stepCount"].GetUint64(), 0u);
  EXPECT_EQ(x["programCounter"].GetUint64(), 0u);
  EXPECT_EQ(x["callStack"].Size(), 0u);
  EXPECT_EQ(x["recentOps"].Size(), 0u);
  // With no bytes to hash, FNV-1a returns its starting value, so the three digests are equal.
  for (const char* k : {"var4", "var16", "var32"})
    EXPECT_STREQ(doc["data"]["bankDigests"][k].GetString(), kBasis) << k;
  EXPECT_EQ(doc["data"]["flagCount"].GetUint64(), 0u);
  EXPECT_EQ(doc["data"]["sampleSwitches"].MemberCount(), 0u);
  EXPECT_EQ(doc["data"]["sampleNumbers"].MemberCount(), 0u);
  EXPECT_TRUE(doc["engineSpecific"]["codeOrigin"].IsNull());
  EXPECT_EQ(doc["engineSpecific"]["mappedFiles"].Size(), 0u);
}

TEST(StateDocument, DigestsOfAZeroVm) {
  VmDoc d;
  rapidjson::Document doc = d.doc();
  // FNV-1a of 52 and of 104 zero bytes.
  EXPECT_STREQ(doc["data"]["bankDigests"]["var16"].GetString(), "5c569877000ae3b5");
  // 26 variables of 4 bytes make the 104 bytes, and 26 of 2 bytes the 52 of var16. The digests
  // differ although all bytes are zero, because FNV-1a multiplies once for each byte.
  EXPECT_STREQ(doc["data"]["bankDigests"]["var32"].GetString(), "8d0350be04626145");
  EXPECT_EQ(doc["data"]["numericVarCount"].GetUint64(), 0u);
  EXPECT_TRUE(doc["execution"]["activeScript"].IsNull());
}

TEST(StateDocument, FourBitFlagsComeFromNibbles) {
  VmDoc d;
  // Width 16 selects flags of four bits, two to a byte; it has to be set before doc() runs.
  d.layout.flag_width = 16;
  // The high nibble comes first: 0x12 gives flag[0] = 1 and flag[1] = 2, which makes two non-zero
  // flags out of one byte.
  d.f.bytes[d.layout.flag_area_offset] = 0x12;
  rapidjson::Document doc = d.doc();
  const rapidjson::Value& data = doc["data"];
  EXPECT_EQ(data["flagCount"].GetUint64(), 4096u);
  EXPECT_EQ(data["nonZeroFlagCount"].GetUint64(), 2u);
  EXPECT_EQ(keys_of(data["sampleSwitches"]), (std::vector<std::string>{"flag[0]", "flag[1]"}));
  EXPECT_EQ(data["sampleSwitches"]["flag[0]"].GetUint(), 1u);
  EXPECT_EQ(data["sampleSwitches"]["flag[1]"].GetUint(), 2u);
  EXPECT_STREQ(data["bankDigests"]["var4"].GetString(), "31436daf2735ce1a");
}

TEST(StateDocument, FlagScanEnds) {
  // 70 non-zero byte flags: all counted, the first 64 sampled.
  VmDoc d;
  // The sample stops at 64 entries but the count goes on, so flags 64 to 69 appear only in
  // nonZeroFlagCount.
  for (uint32_t i = 0; i < 70; ++i) d.f.bytes[d.layout.flag_area_offset + i] = 7;
  rapidjson::Document doc = d.doc();
  EXPECT_EQ(doc["data"]["flagCount"].GetUint64(), 4096u);
  EXPECT_EQ(doc["data"]["nonZeroFlagCount"].GetUint64(), 70u);
  const std::vector<std::string> keys = keys_of(doc["data"]["sampleSwitches"]);
  ASSERT_EQ(keys.size(), 64u);
  EXPECT_EQ(keys.back(), "flag[63]");

  // VM memory ending 100 bytes into the flag area: the scan stops there,
  // and variables past the end read 0.
  VmDoc tiny(d.layout.flag_area_offset + 100);
  // The last byte of memory is flag 99. Counting it shows that the scan reaches the final byte and
  // not just the one before.
  tiny.f.bytes.back() = 1;
  rapidjson::Document small = tiny.doc();
  EXPECT_EQ(small["data"]["flagCount"].GetUint64(), 100u);
  EXPECT_EQ(small["data"]["nonZeroFlagCount"].GetUint64(), 1u);
  EXPECT_EQ(small["data"]["numericVarCount"].GetUint64(), 0u);
}

TEST(StateDocument, ActiveScriptIsABaseName) {
  struct Case {
    const char* stored;
    const char* shown;
  };
  // Only absolute paths, with a leading slash or a drive letter, are cut to their last part. A
  // relative path keeps its folder, so sub/START.MES stays whole.
  const Case cases[] = {
      {"/data/x/START.MES", "START.MES"},
      {"C:\\GAME\\START.MES", "START.MES"},
      {"c:/GAME/START.MES", "START.MES"},
      {"sub/START.MES", "sub/START.MES"},
      {"START.MES", "START.MES"},
  };
  for (const Case& c : cases) {
    VmDoc d;
    // The terminator is not copied; the zeroed memory behind the name supplies it.
    std::memcpy(d.f.bytes.data(), c.stored, std::strlen(c.stored));
    rapidjson::Document doc = d.doc();
    EXPECT_STREQ(doc["execution"]["activeScript"].GetString(), c.shown) << c.stored;
  }
  // The view is 7 bytes long with a NUL after the b. The name ends at that NUL before the last
  // slash is looked for; otherwise the answer would be c.
  EXPECT_EQ(debug_safe_base_name(std::string_view("/a/b\0/c", 7)), "b");
  // Nothing follows the last slash, so the name is empty.
  EXPECT_EQ(debug_safe_base_name("/dir/"), "");
}

TEST(StateDocument, CallStackKeepsTheInnermost32) {
  VmDoc d;
  // 40 frames less the 32 kept drops the outermost 8, so the list starts at F8 with pc 108 and
  // ends at F39.
  d.f.vm->mes_depth = 40;
  for (uint32_t i = 0; i < 40; ++i) {
    std::snprintf(d.f.vm->mes_frames[i].name, 32, "/x/F%u.MES", i);
    d.f.vm->mes_frames[i].caller.ip = 100 + i;
  }
  rapidjson::Document doc = d.doc();
  const rapidjson::Value& frames = doc["execution"]["callStack"];
  ASSERT_EQ(frames.Size(), 32u);
  EXPECT_STREQ(frames[0]["script"].GetString(), "F8.MES");
  EXPECT_EQ(frames[0]["pc"].GetUint(), 108u);
  EXPECT_STREQ(frames[31]["script"].GetString(), "F39.MES");
  EXPECT_STREQ(frames[31]["label"].GetString(), "mescall");
}

TEST(StateDocument, RecentOperationsOldestFirst) {
  VmDoc d;
  GameVmState& vm = *d.f.vm;
  // The sys kind's number: found through its name.
  uint8_t sys = 0;
  while (sys < kStatementKinds && vm_stmt_kind_name(sys) != "sys") ++sys;
  // If no kind is called sys the search ends at kStatementKinds, and the test stops here before
  // using that as a kind.
  ASSERT_LT(sys, kStatementKinds);
  // 66 statements: the ring holds the last 64, the oldest in slot 2, the
  // newest in slot 1.
  vm.statements = 66;
  // 0xFFFF means that the operation has no number and no # part is written. 0xFFFE is an ordinary
  // number and prints as 65534.
  const uint16_t numbers[] = {0xFFFF, 12, 0xFFFE};
  // j is the age order and (2 + j) % 64 the slot: j = 61 lands in slot 63, j = 62 wraps to slot 0
  // and j = 63 ends in slot 1. The pc is 10 + j, so the newest shows 73.
  for (uint32_t j = 0; j < kRecentOps; ++j)
    vm.recent[(2 + j) % kRecentOps] = {0xABCDu, 10 + j, j < 61 ? uint16_t{0xFFFF} : numbers[j - 61],
                                       0x1f, sys};
  rapidjson::Document doc = d.doc();
  const rapidjson::Value& ops = doc["execution"]["recentOps"];
  ASSERT_EQ(ops.Size(), kRecentOps);
  EXPECT_EQ(ops[0]["pc"].GetUint(), 10u);
  EXPECT_STREQ(ops[61]["op"].GetString(), "0x1f:sys");
  EXPECT_STREQ(ops[62]["op"].GetString(), "0x1f:sys#12");
  EXPECT_STREQ(ops[63]["op"].GetString(), "0x1f:sys#65534");
  // The entry's first field, 0xABCD, is shown as eight hex digits in place of a script name.
  EXPECT_STREQ(ops[0]["script"].GetString(), "mes:0000abcd");
  EXPECT_EQ(ops[63]["pc"].GetUint(), 73u);
}

TEST(StateDocument, SampleNumbersVariablesThenSystemSlots) {
  VmDoc d;
  VmMemory& m = d.f.mem;
  for (uint32_t i = 0; i < 26; ++i) {
    // Adding 1 keeps var16[0] from being zero, since numericVarCount leaves zero variables out.
    d.put16(vm_var16_offset(m, i), static_cast<uint16_t>(i + 1));
    d.put32(vm_var32_offset(m, i), 1000 + i);
  }
  ASSERT_EQ(vm_sysvar_write(m, SysVar::CursorX, 77), Error::None);
  rapidjson::Document doc = d.doc();
  const rapidjson::Value& nums = doc["data"]["sampleNumbers"];
  const std::vector<std::string> keys = keys_of(nums);
  ASSERT_GT(keys.size(), 52u);
  EXPECT_LE(keys.size(), 128u);
  EXPECT_EQ(keys[0], "var16[0]");
  // The two banks alternate: var16[i] is at key 2i and var32[i] at 2i + 1, so the variables end at
  // key 51.
  EXPECT_EQ(keys[1], "var32[0]");
  EXPECT_EQ(keys[51], "var32[25]");
  for (size_t i = 52; i < keys.size(); ++i) EXPECT_EQ(keys[i].rfind("System.", 0), 0u) << keys[i];
  ASSERT_TRUE(nums.HasMember("System.cursor_x"));
  EXPECT_EQ(nums["System.cursor_x"].GetUint(), 77u);
  // 26 + 26 variables. The cursor slot holds 77 and is sampled, yet it is not part of this count.
  EXPECT_EQ(doc["data"]["numericVarCount"].GetUint64(), 52u);
}

TEST(StateDocument, MappedFilesAssetsAndGraphics) {
  VmDoc d;
  std::memcpy(d.f.bytes.data(), "START.MES", 9);
  MemoryFileList files;
  ASSERT_EQ(memory_files_register(files, "/game/START.MES", 8192, 100), Error::None);
  d.src.files = &files;
  AssetStore assets;
  assets.missing_count = 2;
  // The head is the slot written next. Two entries back from slot 1 are 31 and then 0, so slot 31
  // holds the older one and is listed first.
  assets.missing_head = 1;
  // The total of misses is kept apart from the entries: 5 were noted, and only the 2 stored ones
  // are listed.
  assets.missing_notes = 5;
  std::memcpy(assets.missing[31].text, "bg:A.G24", 8);
  assets.missing[31].len = 8;
  std::memcpy(assets.missing[0].text, "bgm:B.WAV", 9);
  assets.missing[0].len = 9;
  d.src.assets = &assets;
  d.src.assets_ready = true;
  EngineOptions options;
  options.english_edition = 1;
  d.src.options = &options;
  rapidjson::Document doc = d.doc();
  const rapidjson::Value& mapped = doc["engineSpecific"]["mappedFiles"];
  ASSERT_EQ(mapped.Size(), 1u);
  EXPECT_STREQ(mapped[0]["name"].GetString(), "START.MES");
  EXPECT_EQ(mapped[0]["start"].GetUint(), 8192u);
  // The end is exclusive: 8192 + 100.
  EXPECT_EQ(mapped[0]["end"].GetUint(), 8292u);
  EXPECT_EQ(doc["engineSpecific"]["vfsMissTotal"].GetUint64(), 5u);
  ASSERT_EQ(doc["io"]["missingResources"].Size(), 2u);
  EXPECT_STREQ(doc["io"]["missingResources"][0].GetString(), "bg:A.G24");
  // The encoding follows from the english_edition option set above.
  EXPECT_STREQ(doc["io"]["encoding"].GetString(), "Windows-1252");
  memory_files_free(files);
}

}  // namespace
}  // namespace kz3::test
