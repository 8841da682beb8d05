// The campaign trace's call lines over the engine's own hooks: which System
// calls each game's row traces, the Util calls written again only after
// 500 ms, the first 30 parameters, and the menu line.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "debug/trace.h"
#include "platform/facade_state.h"
#include "runtime/campaign_trace.h"
#include "runtime/engine_runtime.h"
#include "support/file_tree.h"
#include "support/json_reader.h"

namespace kz3::test {
namespace {

// Sends hook requests through the trace hook that engine_trace_install sets up and checks the
// lines that arrive in the file. CallRig::call builds the parameters and the request, the hook
// decides whether a line is due, and lines() reads the file while the trace is still open, so a
// record has to be in the file when the hook returns. Time comes from this variable and moves only
// when a test sets it. It is global because the tick source is a lambda without captures.
std::atomic<uint64_t> g_call_now{1000};

struct CallRig {
  std::string root = testing::make_temp_folder("kz3-calls-");
  std::string path = root + "/trace.jsonl";
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kVmMemorySize);
  MemoryLayout layout;
  VmMemory mem;
  std::unique_ptr<GameVmState> vm = std::make_unique<GameVmState>();
  std::unique_ptr<Engine> e = std::make_unique<Engine>();
  std::unique_ptr<EngineRuntime> rt = std::make_unique<EngineRuntime>(Allocator{});
  // The memory view takes the addresses of bytes and layout, so both have to be declared before
  // mem, and the rig must not be copied.
  explicit CallRig(GameId g)
      : layout(*game_descriptor(g)->layout),
        mem{bytes.data(), bytes.size(), &layout, game_descriptor(g)->profile,
            game_descriptor(g)->flag_masks} {
    // The tick source is shared by the whole process; the destructor puts the default back.
    platform_testing_set_tick_source([] { return g_call_now.load(); });
    // Ten bytes are the nine letters and the terminator.
    std::memcpy(bytes.data(), "START.MES", 10);
    vm->memory = &mem;
    rt->vm = vm.get();
    rt->memory = mem;
    rt->module = &engine_module_row(g);
    e->runtime = rt.get();
    e->trace.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    e->trace.enabled = 1;
    // Installing gets only the Engine, so the runtime must be attached by now. It fills
    // requests.trace, which call() uses.
    engine_trace_install(*e);
  }
  ~CallRig() {
    // The trace is closed before its folder goes.
    campaign_trace_close(e->trace);
    platform_testing_set_tick_source(nullptr);
    testing::remove_tree(root);
  }
  void call(GameHookTag tag, uint32_t n, uint8_t phase, uint32_t params = 1) {
    VmParams p;
    for (uint32_t i = 0; i < params && i < kVmParamCount; ++i) {
      // Parameter 1 is a string, the others are numbers equal to their own index, so a shifted or
      // dropped entry shows up in the output.
      p.entries[i].kind = i == 1 ? kParamString : kParamNumber;
      store_le32(p.entries[i].value, i);
    }
    p.count = params;
    GameHookRequest r;
    r.tag = tag;
    r.call = {"h", &p, n};
    // Phase 0 is before the call and phase 1 after it; the line shows this as "returned". The
    // parameters live on the stack and are valid only during this call.
    rt->requests.trace.payload(rt->requests.trace.ctx, *vm, r, phase);
  }
  std::vector<std::string> lines() {
    std::ifstream f(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
  }
};

TEST(TraceCalls, SystemCallsByTheGamesRow) {
  struct Case {
    GameId game;
    uint32_t n;
    bool traced;
  };
  // The same number is judged per game: System 11 is traced for tavernoki and ivra, but not for
  // vorimel or brenn.
  const Case cases[] = {
      {GameId::Vorimel, 4, true},   {GameId::Vorimel, 20, true},  {GameId::Vorimel, 11, false},
      {GameId::Vorimel, 3, false},  {GameId::Tavernoki, 11, true}, {GameId::Tavernoki, 3, false},
      {GameId::Ivra, 11, true},     {GameId::Ivra, 24, true},      {GameId::Ivra, 2, false},
      {GameId::Brenn, 11, false},
  };
  for (const Case& c : cases) {
    // A new rig for each case starts with an empty file, so the count belongs to this call alone.
    CallRig rig(c.game);
    rig.call(GameHookTag::System, c.n, 0);
    EXPECT_EQ(rig.lines().size(), c.traced ? 1u : 0u)
        << static_cast<int>(c.game) << " System " << c.n;
  }
}

TEST(TraceCalls, UtilCallsOnceWithinHalfASecond) {
  CallRig rig(GameId::Vorimel);
  g_call_now = 1000;
  rig.call(GameHookTag::Util, 5, 1);
  // 499 ms after the written call is still too early.
  g_call_now = 1499;
  rig.call(GameHookTag::Util, 5, 1);
  EXPECT_EQ(rig.lines().size(), 1u);
  // 999 ms after the written call and 500 ms after the suppressed one, so a line is due whichever
  // of the two is counted from.
  g_call_now = 1999;
  rig.call(GameHookTag::Util, 5, 1);
  EXPECT_EQ(rig.lines().size(), 2u);
  // Before and after the call are two calls; so are two positions.
  rig.call(GameHookTag::Util, 5, 0);
  // The clock stands still here, so only the new reader position can make this call count as a
  // different one.
  rig.vm->reader.ip = 9;
  rig.call(GameHookTag::Util, 5, 1);
  EXPECT_EQ(rig.lines().size(), 4u);
  // Util 300 and 301 are written every time.
  rig.call(GameHookTag::Util, 300, 1);
  rig.call(GameHookTag::Util, 300, 1);
  EXPECT_EQ(rig.lines().size(), 6u);
  // The battle call of tavernoki likewise, for its row only.
  CallRig t(GameId::Tavernoki);
  t.call(GameHookTag::Util, 100, 0);
  t.call(GameHookTag::Util, 100, 0);
  EXPECT_EQ(t.lines().size(), 2u);
}

TEST(TraceCalls, ThirtyParametersAtMost) {
  CallRig rig(GameId::Vorimel);
  // 31 parameters are one too many: index 29 is the last written and index 30 is dropped.
  rig.call(GameHookTag::System, 4, 1, 31);
  const std::vector<std::string> l = rig.lines();
  ASSERT_EQ(l.size(), 1u);
  rapidjson::Document d;
  ASSERT_FALSE(d.Parse(l[0].c_str()).HasParseError()) << l[0];
  ASSERT_EQ(d["parameters"].Size(), 30u);
  EXPECT_TRUE(d["parameters"][1].IsNull());  // a string
  EXPECT_EQ(d["parameters"][29].GetUint(), 29u);
  EXPECT_TRUE(d["returned"].GetBool());
}

TEST(TraceCalls, TheMenuLine) {
  CallRig rig(GameId::Vorimel);
  // Each of the 200 address slots gets a non-zero value, and the line reports them as menu_count.
  for (uint32_t i = 0; i < 200; ++i) store_le32(rig.bytes.data() + kVmMenuEntryAddresses + 4 * i, 1);
  GameHookRequest r;
  r.tag = GameHookTag::MenuExec;
  g_call_now = 5000;
  rig.rt->requests.trace.payload(rig.rt->requests.trace.ctx, *rig.vm, r, 1);
  const std::vector<std::string> l = rig.lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], R"({"event":"menu","returned":true,"tick":5000,"mes":"START.MES","ip":0,"menu_count":200,"menu_no":0})");
}

// After the battle call (Util 0 with the numbers 0 and 1), a game whose
// module keeps the map's battle state writes its outcome; any other Util 0
// writes none.
TEST(TraceCalls, TheBattleResultLine) {
  CallRig rig(GameId::Tavernoki);
  // The battle state as the tavernoki module's snapshot reports it.
  GameModuleRow row = *rig.rt->module;
  row.snapshot = [](EngineRuntime&, SnapshotTraceRecord& r) {
    r.tavernoki_value.compatibility = "original_tk1";
    r.tavernoki_value.phase = "result";
    r.tavernoki_value.side = 1;
    r.tavernoki_value.goal_result = -1;
    r.tavernoki_value.friendly_count = 4;
    r.tavernoki_value.enemy_count = 0;
    r.tavernoki_value.result_kind = 2;
    // The pointer leads into the record itself, so the record must stay where it is while it is
    // used.
    r.tavernoki = &r.tavernoki_value;
  };
  rig.rt->module = &row;
  const MemoryLayout& l = rig.layout;
  store_le16(rig.bytes.data() + vm_var16_offset(rig.mem, 18), 7);
  store_le16(rig.bytes.data() + vm_var16_offset(rig.mem, 19), 9);
  const Result<uint64_t> heap_at = vm_sysvar_offset(rig.mem, SysVar::Heap);
  ASSERT_TRUE(heap_at.ok());
  store_le16(rig.bytes.data() + heap_at.value, static_cast<uint16_t>(l.heap_initial));
  // The heap slot holds the heap's start, and the mission index is the 16-bit word 194 bytes after
  // it: this 3 becomes mission_index.
  store_le16(rig.bytes.data() + l.heap_initial + 194, 3);
  auto battle = [&](uint32_t second) {
    VmParams p;
    for (uint32_t i = 0; i < 2; ++i) p.entries[i].kind = kParamNumber;
    store_le32(p.entries[0].value, 0);
    store_le32(p.entries[1].value, second);
    p.count = 2;
    GameHookRequest r;
    r.tag = GameHookTag::Util;
    r.call = {"h", &p, 0};
    rig.rt->requests.trace.payload(rig.rt->requests.trace.ctx, *rig.vm, r, 1);
  };
  g_call_now = 9000;
  // The second number is 2 and not 1, so this is not the battle call and no result line may
  // follow.
  battle(2);
  for (const std::string& line : rig.lines())
    EXPECT_EQ(line.find("battle-result"), std::string::npos) << line;
  // A full second later, so the half-second rule cannot hold back the next call.
  g_call_now = 10000;
  battle(1);
  std::string result;
  for (const std::string& line : rig.lines())
    if (line.find("battle-result") != std::string::npos) result = line;
  ASSERT_FALSE(result.empty());
  EXPECT_EQ(result.rfind(R"({"event":"tavernoki-battle-result","tick":10000,"mes":"START.MES")", 0), 0u)
      << result;
  EXPECT_NE(result.find(R"("tavernoki_result":{"compatibility":"original_tk1","mission_index":3,)"
                        R"("variable18":7,"variable19":9,"phase":"result","side":1,)"
                        R"("goal_result":-1,"friendly_count":4,"enemy_count":0,"result_kind":2}})"),
            std::string::npos)
      << result;
}

TEST(TraceCalls, TheDeDuplicationHash) {
  // Equal input must hash alike, or a repeated call would not be recognised. A different seed,
  // last letter or length has to change the hash.
  EXPECT_EQ(debug_wyhash("START.MES", 7), debug_wyhash("START.MES", 7));
  EXPECT_NE(debug_wyhash("START.MES", 7), debug_wyhash("START.MES", 6));
  EXPECT_NE(debug_wyhash("START.MES", 7), debug_wyhash("START.MET", 7));
  const std::string long_name(100, 'x');
  EXPECT_NE(debug_wyhash(long_name, 0), debug_wyhash(long_name.substr(0, 99), 0));
  // The published test vectors of wyhash's final fourth version (key, seed):
  // every length path (0, 1-3, 4-16, 17-48, past 48).
  const struct {
    const char* key;
    uint64_t seed, hash;
  } vectors[] = {
      {"", 0, 0x93228a4de0eec5a2ull},
      {"a", 1, 0xc5bac3db178713c4ull},
      {"abc", 2, 0xa97f2f7b1d9b3314ull},
      {"message digest", 3, 0x786d1f1df3801df4ull},
      {"abcdefghijklmnopqrstuvwxyz", 4, 0xdca5a8138ad37c87ull},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 5, 0xb9e734f117cfaf70ull},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", 6,
       0x6cc5eab49a92d617ull},
  };
  for (const auto& v : vectors) EXPECT_EQ(debug_wyhash(v.key, v.seed), v.hash) << v.key;
}

}  // namespace
}  // namespace kz3::test
