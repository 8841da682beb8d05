// The vorimel demo under the console debugger, as `scripts/run demo vorimel
// --debug` plays it: kz3-main runs engine main on "--game vorimel -d" with
// the demo's debug.txt as standard input and the campaign trace in the save
// folder. The console (standard error), the engine-state document taken at
// the first line, the trace and the save show what the debugger did.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_tree.h"
#include "support/json_reader.h"

namespace {

using kz3::testing::make_temp_folder;
using kz3::testing::read_file;
using kz3::testing::remove_tree;

int shell(const std::string& command) {
  const int r = std::system(command.c_str());
  return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

struct DebugRun {
  std::string root = make_temp_folder("kz3-e2e-debug-");
  std::string demo = root + "/demos/vorimel";
  std::string console, state, trace;
  int status = -1;

  DebugRun() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (root + "/audio.raw").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    unsetenv("DISPLAY");
    if (shell(std::string(KZ3_MKDEMO_TOOL) + " '" + root + "/demos' >/dev/null") != 0) return;
    const std::string font = root + "/demos/res/fonts/demo-mono.ttf";
    // The same command line as scripts/run's.
    status = shell("KZ3_CAMPAIGN_TRACE='" + demo + "/save/trace.jsonl' timeout 120 " +
                   KZ3_MAIN_TOOL + " --game-root '" + demo + "/game' --save '" + demo +
                   "/save' --resources '" + root + "/demos/res' --log '" + demo +
                   "/log/runtime.log' --state '" + demo + "/log/state.json' --click -- --game" +
                   " vorimel -d --font '" + font + "' '" + demo + "/game' <'" + demo +
                   "/debug.txt' >/dev/null 2>'" + root + "/console.txt'");
    console = read_file(root + "/console.txt");
    state = read_file(demo + "/log/state.json");
    trace = read_file(demo + "/save/trace.jsonl");
  }
  ~DebugRun() { remove_tree(root); }
};

// Members read without rapidjson's asserts: a missing or mistyped one fails
// the check instead of ending the program.
const rapidjson::Value& at(const rapidjson::Value& v, const char* key) {
  static const rapidjson::Value kNull;
  return v.IsObject() && v.HasMember(key) ? v[key] : kNull;
}
const rapidjson::Value& at(const rapidjson::Value& v, unsigned i) {
  static const rapidjson::Value kNull;
  return v.IsArray() && i < v.Size() ? v[i] : kNull;
}
std::string text(const rapidjson::Value& v) { return v.IsString() ? v.GetString() : "(none)"; }
int64_t number(const rapidjson::Value& v) { return v.IsInt64() ? v.GetInt64() : -1; }

// The demo is played once for every check below.
DebugRun& run() {
  static DebugRun r;
  return r;
}

TEST(DebugDemo, TheDebuggerSetsABreakpointAVariableAndStopsAtTheHit) {
  ASSERT_EQ(run().status, 0) << run().console;
  for (const char* line : {"Set breakpoint at START.MES:0x00000000", "var16[5] = 4660",
                           "Hit breakpoint at START.MES:00002000. Entering REPL...",
                           "START.MES @ 00000001", "flag[3] = 0"})
    EXPECT_NE(run().console.find(line), std::string::npos) << line << "\n" << run().console;
  // The hit comes after the continue, the VM's place after the hit.
  EXPECT_LT(run().console.find("var16[5] = 4660"), run().console.find("Hit breakpoint"));
  EXPECT_LT(run().console.find("Hit breakpoint"), run().console.find("START.MES @ 00000001"));
}

TEST(DebugDemo, TheStateDocumentAtTheFirstLine) {
  ASSERT_EQ(run().status, 0) << run().console;
  rapidjson::Document d;
  ASSERT_FALSE(d.Parse(run().state.c_str()).HasParseError()) << run().state;
  EXPECT_EQ(text(at(d, "schema")), "brivantor.engine_state.v1");
  EXPECT_EQ(text(at(at(d, "capture"), "status")), "ok");
  EXPECT_EQ(text(at(at(d, "execution"), "activeScript")), "START.MES");
  EXPECT_EQ(number(at(at(at(d, "data"), "sampleNumbers"), "var16[5]")), 4660);
  EXPECT_EQ(text(at(at(d, "io"), "encoding")), "CP932");
  const rapidjson::Value& e = at(d, "engineSpecific");
  EXPECT_EQ(text(at(e, "driver")), "renewal");
  const rapidjson::Value& first = at(at(e, "mappedFiles"), 0u);
  EXPECT_EQ(text(at(first, "name")), "START.MES");
  EXPECT_EQ(number(at(first, "start")), 8192);
}

TEST(DebugDemo, TheTraceRecordsLoadsCallsSnapshotsAndTheEnd) {
  ASSERT_EQ(run().status, 0) << run().console;
  std::istringstream lines(run().trace);
  std::string line;
  std::vector<std::string> events;
  std::vector<int64_t> open_calls;  // System calls written before, not yet after
  size_t calls = 0, snapshots = 0;
  bool start_loaded = false;
  while (std::getline(lines, line)) {
    rapidjson::Document r;
    ASSERT_FALSE(r.Parse(line.c_str()).HasParseError()) << line;
    const std::string event = text(at(r, "event"));
    events.push_back(event);
    if (event == "asset-load" && text(at(r, "name")) == "START.MES") {
      start_loaded = true;
      EXPECT_EQ(number(at(r, "address")), 8192);
    } else if (event == "syscall") {
      const int64_t call = number(at(r, "number"));
      if (!at(r, "returned").IsTrue()) {
        EXPECT_TRUE(at(r, "returned").IsFalse()) << line;
        open_calls.push_back(call);
      } else {
        ASSERT_FALSE(open_calls.empty()) << line;
        EXPECT_EQ(open_calls.back(), call) << line;
        open_calls.pop_back();
        ++calls;
      }
    } else if (event == "snapshot") {
      EXPECT_EQ(number(at(r, "sequence")), static_cast<int64_t>(++snapshots)) << line;
      EXPECT_EQ(number(at(at(r, "variables"), 5u)), 4660) << line;
    }
  }
  EXPECT_TRUE(start_loaded);
  // Of the demo's five System calls (picture, wait, sound, wait, save) the
  // trace keeps the save: vorimel's other calls are not among those traced.
  EXPECT_EQ(calls, 1u);
  EXPECT_TRUE(open_calls.empty());
  EXPECT_GE(snapshots, 1u);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "execution-return");
}

TEST(DebugDemo, TheSaveHoldsTheVariableTheDebuggerSet) {
  ASSERT_EQ(run().status, 0) << run().console;
  const std::string flag = read_file(run().demo + "/save/FLAG01");
  ASSERT_EQ(flag.size(), 4096u);
  EXPECT_EQ(static_cast<uint8_t>(flag[2190]), 0x34);
  EXPECT_EQ(static_cast<uint8_t>(flag[2191]), 0x12);
}

}  // namespace
