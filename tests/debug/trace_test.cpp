// The campaign trace: opening from the environment into a temporary
// folder, the write procedure and its shut-down, the records' exact text,
// and the snapshot hook's interval rule over a real VM record.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "debug/snapshot.h"
#include "debug/trace.h"
#include "games/map/map.h"
#include "runtime/campaign_trace.h"
#include "runtime/engine_runtime.h"
#include "support/file_tree.h"
#include "support/json_reader.h"
#include "support/memory_console.h"

namespace kz3::test {
namespace {

// Follows the campaign trace from its opening to the text in the file. TraceFolder::open sets the
// environment, opens the trace and collects notices in a memory console; tests then write records
// and read the file back while the trace is still open. SnapshotRig takes the descriptor over from
// that trace and puts an Engine around a small VM, so the snapshot code runs on values set by
// hand. The JSON writers are also called directly through json_of, without a file.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Only text ended by a newline counts as a line. A last record without its newline is left out, so
// the line counts below also check the line endings.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string::npos) break;
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// A temporary folder with save/ and log/, the trace file in save/.
class TraceFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = testing::make_temp_folder("kz3-trace-");
    // Without a folder the paths built below would start at the file system's root.
    ASSERT_FALSE(root.empty());
    ::mkdir((root + "/save").c_str(), 0755);
    ::mkdir((root + "/log").c_str(), 0755);
    path = root + "/save/trace.jsonl";
  }
  void TearDown() override {
    // The trace is closed before its folder is removed. Closing also has to cope with a trace that
    // is already closed or was handed to a SnapshotRig.
    campaign_trace_close(trace);
    // Environment variables belong to the process and would otherwise reach the next test.
    unsetenv("KZ3_CAMPAIGN_TRACE");
    unsetenv("KZ3_CAMPAIGN_SNAPSHOT_INTERVAL_MS");
    testing::remove_tree(root);
  }
  // A null value leaves the trace variable as it is, while a null interval removes that variable.
  // The trace is closed first because a test may open it again and again.
  void open(const char* value, const char* interval = nullptr) {
    campaign_trace_close(trace);
    if (value) setenv("KZ3_CAMPAIGN_TRACE", value, 1);
    if (interval)
      setenv("KZ3_CAMPAIGN_SNAPSHOT_INTERVAL_MS", interval, 1);
    else
      unsetenv("KZ3_CAMPAIGN_SNAPSHOT_INTERVAL_MS");
    // An unlikely errno value shows that opening gives the caller's errno back, whatever its
    // system calls did.
    errno = 4321;
    campaign_trace_open(trace, console.console, AT_FDCWD, root + "/save", root + "/log/kz3.log");
    EXPECT_EQ(errno, 4321);
  }

  std::string root;
  std::string path;
  testing::MemoryConsole console;
  CampaignTrace trace;
};

TEST_F(TraceFolder, IntervalFromTheEnvironment) {
  struct Case {
    const char* value;
    uint32_t interval;
  };
  // A value outside the range or not a number gives the default 500 and is not moved to the
  // nearest limit: 19 becomes 500, not 20. A leading plus is accepted, an underscore is not.
  for (const Case& c : {Case{"19", 500}, Case{"501", 500}, Case{"x", 500}, Case{"", 500},
                        Case{"20", 20}, Case{"1_000", 500}, Case{"+250", 250}}) {
    open(path.c_str(), c.value);
    EXPECT_EQ(trace.enabled, 1) << c.value;
    EXPECT_EQ(trace.snapshot_interval_ms, c.interval) << c.value;
  }
  // A bad interval is replaced without a notice.
  EXPECT_EQ(console.err(), "");
}

TEST_F(TraceFolder, AnExistingTraceIsTruncated) {
  // The temporary stream is closed at the end of this statement, so the old line is on disk before
  // the trace is opened.
  std::ofstream(path) << "old line\n";
  open(path.c_str());
  ASSERT_EQ(trace.enabled, 1);
  debug_trace_write_with(trace, [](JsonWriter& w) -> Error {
    if (Error e = w.begin_object(); e != Error::None) return e;
    return w.end_object();
  });
  // The callback writes only the object; the write procedure adds the newline.
  EXPECT_EQ(read_file(path), "{}\n");
}

TEST_F(TraceFolder, ALinkAtTheTracesNameIsRefused) {
  const std::string target = root + "/log/kept.txt";
  std::ofstream(target) << "keep me";
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  open(path.c_str());
  EXPECT_EQ(trace.enabled, 0);
  // The link was not followed: truncating through it would have emptied this file.
  EXPECT_EQ(read_file(target), "keep me");
  EXPECT_EQ(console.err(), "KZ3 campaign trace disabled (open): SymLinkLoop\n");
}

// The file is emptied only after what is at the name was looked at: a
// second hard link (someone's file outside), a save file and the runtime
// log keep their bytes, and a FIFO or a folder is no trace.
TEST_F(TraceFolder, OnlyARegularFileWithOneLinkAndNoSaveOrLogIsEmptied) {
  ::mkdir((root + "/outside").c_str(), 0755);
  const std::string user = root + "/outside/user.txt";
  std::ofstream(user) << "user's file";
  // The file now has two names and so a link count of 2, which is what gets it refused.
  ASSERT_EQ(::link(user.c_str(), (root + "/save/hl.jsonl").c_str()), 0);
  std::ofstream(root + "/save/FLAG01") << "save bytes";
  std::ofstream(root + "/log/kz3.log") << "log line\n";
  // A plain write-only open of a FIFO without a reader would block, so it also matters that this
  // case returns at all.
  ASSERT_EQ(::mkfifo((root + "/save/fifo.jsonl").c_str(), 0600), 0);
  ::mkdir((root + "/save/folder.jsonl").c_str(), 0755);
  struct Case {
    const char* rel;
    const char* notice;
  };
  for (const Case& c : {Case{"/save/hl.jsonl", "AccessDenied"}, Case{"/save/FLAG01", "AccessDenied"},
                        Case{"/log/kz3.log", "AccessDenied"},
                        Case{"/save/fifo.jsonl", "NotRegularFile"},
                        Case{"/save/folder.jsonl", "IsDir"}}) {
    // A console and a trace of their own for each case, so that the notice can be compared as a
    // whole and nothing carries over.
    testing::MemoryConsole fresh;
    CampaignTrace t;
    setenv("KZ3_CAMPAIGN_TRACE", (root + c.rel).c_str(), 1);
    campaign_trace_open(t, fresh.console, AT_FDCWD, root + "/save", root + "/log/kz3.log");
    EXPECT_EQ(t.enabled, 0) << c.rel;
    campaign_trace_close(t);
    EXPECT_EQ(fresh.err(), std::string("KZ3 campaign trace disabled (open): ") + c.notice + "\n")
        << c.rel;
  }
  EXPECT_EQ(read_file(user), "user's file");
  EXPECT_EQ(read_file(root + "/save/FLAG01"), "save bytes");
  EXPECT_EQ(read_file(root + "/log/kz3.log"), "log line\n");

  // The same descriptor checks without the name rules.
  const int dir = ::open((root + "/save").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  // Called directly, without the save and log paths, the open still refuses the second link and
  // the FIFO.
  EXPECT_EQ(debug_trace_open(dir, "hl.jsonl").error, Error::AccessDenied);
  EXPECT_EQ(debug_trace_open(dir, "fifo.jsonl").error, Error::NotRegularFile);
  EXPECT_EQ(debug_trace_open(dir, "../outside/user.txt").error, Error::AccessDenied);
  // A name that does not exist yet is created. The descriptor then belongs to the caller, who
  // closes it.
  Result<int32_t> made = debug_trace_open(dir, "new.jsonl");
  ASSERT_TRUE(made.ok());
  ::close(made.value);
  ::close(dir);
  EXPECT_EQ(read_file(user), "user's file");
}

TEST_F(TraceFolder, AFullDiskDisablesOnce) {
  // On Linux every write to /dev/full fails for lack of space. The trace is set up by hand because
  // campaign_trace_open takes regular files only.
  trace.fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(trace.fd, 0);
  trace.enabled = 1;
  trace.console = &console.console;
  auto record = [](JsonWriter& w) -> Error {
    if (Error e = w.begin_object(); e != Error::None) return e;
    return w.end_object();
  };
  // The first failure clears enabled, so the second and third call do nothing and the console
  // holds a single notice.
  for (int i = 0; i < 3; ++i) {
    // The failing write sets errno, and the caller must not see that.
    errno = 99;
    debug_trace_write_with(trace, record);
    EXPECT_EQ(errno, 99);
  }
  EXPECT_EQ(trace.enabled, 0);
  EXPECT_EQ(console.err(), "KZ3 campaign trace disabled (write): NoSpaceLeft\n");
}

// A VM record over 16 KiB of memory holding the script name.
struct TraceVm {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(16384);
  MemoryLayout layout = *game_descriptor(GameId::Vorimel)->layout;
  // The view points at the bytes and layout declared before it, so a TraceVm has to stay where it
  // was built.
  VmMemory mem{bytes.data(), bytes.size(), &layout, game_descriptor(GameId::Vorimel)->profile,
               nullptr};
  std::unique_ptr<GameVmState> vm = std::make_unique<GameVmState>();
  explicit TraceVm(std::string_view name) {
    // The name comes without a terminator; the zeroed memory behind it ends the string.
    std::memcpy(bytes.data(), name.data(), name.size());
    vm->memory = &mem;
  }
};

TEST_F(TraceFolder, RecordsWordForWord) {
  open(path.c_str());
  ASSERT_EQ(trace.enabled, 1);
  TraceVm v("START.MES");
  v.vm->reader.ip = 77;
  HostRequest loaded;
  loaded.kind = HostRequestKind::MemoryWritten;
  loaded.text = "START.MES";
  // For a MemoryWritten request value is the address and length the size, as the first expected
  // line shows.
  loaded.value = 8192;
  loaded.length = 100;
  debug_trace_request(trace, 1234, *v.vm, loaded);
  HostRequest step;
  step.kind = HostRequestKind::InputStep;
  debug_trace_request(trace, 1, *v.vm, step);  // writes nothing

  VmCallTraceRecord call;
  call.event = "syscall";
  // These bytes are not valid UTF-8, so the name is written as the array [130,160].
  call.mes = "\x82\xa0";
  call.handler = "Draw";
  call.parameters[0] = {5, true};
  // Two parameters but only the first is filled in; the second keeps its default and is written as
  // null.
  call.parameter_count = 2;
  call.tick = 9;
  call.ip = 3;
  call.number = 12;
  debug_trace_vm_call_event(trace, call);
  v.vm->code_base = 8192;
  // The origin is null until the code base is marked as known: the call record above shows null,
  // the menu line below 8192.
  v.vm->code_base_known = 1;
  debug_trace_game_menu(trace, 5, *v.vm, GameMenuTraceRecord{4, 3, true});
  // The error value picks the event: None gives execution-return, anything else execution-error
  // with the error's name.
  debug_trace_run_end(trace, 10, *v.vm, Error::None);
  debug_trace_run_end(trace, 11, *v.vm, Error::OutOfBounds);

  // Comparing the whole text also fixes the key order and the absence of spaces.
  EXPECT_EQ(lines_of(read_file(path)),
            (std::vector<std::string>{
                R"({"event":"asset-load","tick":1234,"name":"START.MES","address":8192,"size":100,"mes":"START.MES"})",
                R"({"event":"syscall","returned":false,"tick":9,"mes":[130,160],"ip":3,"origin":null,"scope":0,"number":12,"handler":"Draw","parameters":[5,null]})",
                R"({"event":"game-menu","tick":5,"mes":"START.MES","ip":77,"origin":8192,"open":true,"window_id":3,"entries":4})",
                R"({"event":"execution-return","tick":10,"mes":"START.MES","ip":77})",
                R"({"event":"execution-error","tick":11,"mes":"START.MES","ip":77,"error_name":"OutOfBounds"})",
            }));
}

// Runs one writer into memory and returns a copy, so the text outlives the buffer.
std::string json_of(const std::function<Error(JsonWriter&)>& f) {
  Result<OwnedBytes> r = json_write_text({}, f);
  EXPECT_TRUE(r.ok());
  return std::string(r.value.text());
}

TEST(TraceJson, SharedWriters) {
  EXPECT_EQ(json_of([](JsonWriter& w) { return debug_json_vm_kind(w, {VmKindFamily::Core, 3}); }),
            R"({"core":3})");
  EXPECT_EQ(json_of([](JsonWriter& w) { return debug_json_point(w, {1, 2}); }), R"({"x":1,"y":2})");
  ParsedParameters p;
  p.count = 1;
  // Only the first entry is used, yet all 15 are written and the rest say "empty": the list has a
  // fixed length whatever the count is.
  p.entries[0] = {7, ParameterEntryKind::Number};
  rapidjson::Document d;
  const std::string text = json_of([&](JsonWriter& w) { return debug_json_param_entries(w, p); });
  d.Parse(text.c_str());
  ASSERT_TRUE(d.IsObject());
  ASSERT_EQ(d["entries"].Size(), 15u);
  EXPECT_STREQ(d["entries"][0]["kind"].GetString(), "number");
  EXPECT_STREQ(d["entries"][14]["kind"].GetString(), "empty");
  TracedOperation op;
  op.operation = VmKind{VmKindFamily::System, 200};
  // The text is a temporary that is gone after this statement; Parse has copied the strings by
  // then.
  d.Parse(json_of([&](JsonWriter& w) { return debug_json_operation(w, op); }).c_str());
  EXPECT_EQ(d["operation"]["system"].GetUint(), 200u);
  uint16_t block[32] = {};
  // The last of the 32 values holds the largest 16-bit number, which checks both the length and
  // the range.
  block[31] = 65535;
  d.Parse(json_of([&](JsonWriter& w) { return debug_json_u16_block(w, block); }).c_str());
  ASSERT_EQ(d.Size(), 32u);
  EXPECT_EQ(d[31].GetUint(), 65535u);
}

// An Engine whose runtime holds a ready VM record, for the snapshot hook.
struct SnapshotRig {
  TraceVm v{"START.MES"};
  std::unique_ptr<Engine> e = std::make_unique<Engine>();
  std::unique_ptr<EngineRuntime> rt = std::make_unique<EngineRuntime>(Allocator{});
  // Takes over the fixture's descriptor. Setting t.fd to -1 leaves one owner, so TearDown does not
  // close it a second time.
  SnapshotRig(CampaignTrace& t) {
    rt->vm = v.vm.get();
    rt->memory = v.mem;
    e->runtime = rt.get();
    // The runtime and its VM are attached before the VM is declared ready.
    e->vm_ready = 1;
    e->trace.fd = t.fd;
    e->trace.enabled = t.enabled;
    e->trace.snapshot_interval_ms = 500;
    t.fd = -1;
    t.enabled = 0;
  }
  ~SnapshotRig() { campaign_trace_close(e->trace); }
};

TEST_F(TraceFolder, SnapshotsKeepTheirInterval) {
  open(path.c_str());
  SnapshotRig rig(trace);
  // Tick 0 writes the first snapshot, 499 is too early and 500 is due. The last step crosses the
  // 32-bit wrap: 0x100 - 0xFFFFFF00 is 0x200, or 512 ms, so it is due as well although the number
  // is smaller.
  for (uint32_t tick : {0u, 499u, 500u, 0xFFFFFF00u, 0x100u}) debug_snapshot_at(*rig.e, tick);
  const std::vector<std::string> lines = lines_of(read_file(path));
  ASSERT_EQ(lines.size(), 4u);
  // The sequence counts written snapshots, so the skipped tick 499 leaves no gap.
  const uint64_t want_seq[] = {1, 2, 3, 4};
  const uint64_t want_tick[] = {0, 500, 0xFFFFFF00u, 0x100};
  for (size_t i = 0; i < lines.size(); ++i) {
    rapidjson::Document d;
    d.Parse(lines[i].c_str());
    ASSERT_TRUE(d.IsObject());
    EXPECT_EQ(d["sequence"].GetUint64(), want_seq[i]);
    EXPECT_EQ(d["tick"].GetUint64(), want_tick[i]);
  }
  rapidjson::Document d;
  d.Parse(lines[0].c_str());
  // Parts without any state are null as a whole, while "map" and "dungeon" remain objects whose
  // values may be null.
  for (const char* k : {"menu_ui", "pallowen", "ivra", "tavernoki", "item_window", "origin"})
    EXPECT_TRUE(d[k].IsNull()) << k;
  EXPECT_TRUE(d["map"].IsObject());
  EXPECT_TRUE(d["map"]["x"].IsNull());
  EXPECT_TRUE(d["dungeon"].IsObject());
  EXPECT_EQ(d["variables"].Size(), 32u);
  EXPECT_STREQ(d["mes"].GetString(), "START.MES");
}

// The "map" object comes from the walking map's state: its size, the first
// sprite with the player flag (position and its whole frame byte, whatever
// the map's mode) and the location.
TEST_F(TraceFolder, SnapshotShowsTheWalkingMap) {
  open(path.c_str());
  SnapshotRig rig(trace);
  MapState* map = map_state_create(Allocator{});
  ASSERT_NE(map, nullptr);
  MapSprite sprites[3];
  // This sprite comes first but lacks the player flag, so it has to be passed over.
  sprites[0].flags = 0x01;
  // 0x41 differs from the 0x01 above by bit 0x40, the player flag. The next sprite carries it too,
  // so x = 5 and not 9 shows that the first match wins.
  sprites[1] = {5, 6, 0, 0x41, 0, 2, 2, 0x37, 0, 0, 0};
  sprites[2] = {9, 9, 0, 0x41, 0, 2, 2, 0x12, 0, 0, 0};
  map->sprites = sprites;
  map->sprite_count = 3;
  map->map_w = 40;
  map->map_h = 30;
  map->last_location = 7;
  // The Engine only borrows the map; the test destroys it at the end.
  rig.e->map = map;
  struct Case {
    uint32_t mode;
    uint8_t frame;
  };
  // The frame stays 0x37 in both modes, so neither mode strips bits from it.
  for (const Case c : {Case{0, 0x37}, Case{1, 0x37}}) {
    map->mode = c.mode;
    auto r = std::make_unique<SnapshotTraceRecord>();
    debug_snapshot_fill(*rig.e, *r);
    rapidjson::Document d;
    d.Parse(json_of([&](JsonWriter& w) { return debug_trace_snapshot_event(w, *r); }).c_str());
    ASSERT_TRUE(d.IsObject());
    const rapidjson::Value& m = d["map"];
    EXPECT_EQ(m["cols"].GetUint(), 40u);
    EXPECT_EQ(m["rows"].GetUint(), 30u);
    EXPECT_EQ(m["x"].GetUint(), 5u);
    EXPECT_EQ(m["y"].GetUint(), 6u);
    EXPECT_EQ(m["frame"].GetUint(), c.frame) << c.mode;
    EXPECT_EQ(m["location"].GetUint(), 7u);
  }
  // Without a player sprite x, y and frame are null.
  sprites[1].flags = sprites[2].flags = 0x01;
  auto r = std::make_unique<SnapshotTraceRecord>();
  debug_snapshot_fill(*rig.e, *r);
  // The position goes away but the map's size stays, since it does not depend on a sprite.
  EXPECT_FALSE(r->map.x.has_value());
  EXPECT_FALSE(r->map.frame.has_value());
  EXPECT_EQ(r->map.cols, 40u);
  // The sprites are an array on this stack, so the map has to let go of them before it is
  // destroyed.
  map->sprites = nullptr;
  // Cleared before the map is destroyed, because the rig and its Engine live on until the end of
  // the test.
  rig.e->map = nullptr;
  map_state_destroy(map);
}

// flags_raw holds the flag bytes, one number each, 4,096 at most: a game of
// 5,000 flag bytes shows the first 4,096 and says the list is cut.
TEST_F(TraceFolder, SnapshotFlagBytesAtMost4096) {
  open(path.c_str());
  SnapshotRig rig(trace);
  for (const uint32_t count : {5000u, 4096u, 3u}) {
    // The layout is changed after the rig was built; the runtime's memory view points at this same
    // layout and sees it.
    rig.v.layout.flag_area_offset = 2000;
    rig.v.layout.flag_area_size = count;
    // The values wrap at 256: i = 36 gives 253 and i = 37 gives 4. As 7 is odd, 256 neighbouring
    // bytes all differ, so a list shifted by a few places would not match. The bytes end at 7000,
    // inside the 16384.
    for (uint32_t i = 0; i < 5000; ++i) rig.v.bytes[2000 + i] = static_cast<uint8_t>(i * 7 + 1);
    auto r = std::make_unique<SnapshotTraceRecord>();
    debug_snapshot_fill(*rig.e, *r);
    const uint32_t shown = count < 4096 ? count : 4096;
    ASSERT_EQ(r->flag_cells, shown) << count;
    // Exactly 4096 is still complete; only more than that counts as cut.
    EXPECT_EQ(r->flags_truncated, count > 4096) << count;
    const std::string text =
        json_of([&](JsonWriter& w) { return debug_trace_snapshot_event(w, *r); });
    rapidjson::Document d;
    d.Parse(text.c_str());
    ASSERT_TRUE(d.IsObject()) << text;
    ASSERT_EQ(d["flags_raw"].Size(), shown) << count;
    for (uint32_t i = 0; i < shown; ++i)
      ASSERT_EQ(d["flags_raw"][i].GetUint(), static_cast<uint8_t>(i * 7 + 1)) << i;
    EXPECT_EQ(d["flags_raw_truncated"].GetBool(), count > 4096) << count;
  }
}

TEST(SnapshotJson, SignedAndFixedLengthValues) {
  auto r = std::make_unique<SnapshotTraceRecord>();
  auto t = std::make_unique<SnapshotTavernoki>();
  t->cursor_x = -1;
  t->has_heap = true;
  // The record only points at the tavernoki and ivra parts, so both must live until the text is
  // written.
  r->tavernoki = t.get();
  SnapshotIvra ivra;
  // The first value, 100, is not printed as it stands: the document shows address 900.
  ivra.map_availability = SnapshotMapAvailability{100, 0, 0, {}};
  r->ivra = &ivra;
  r->map.x = 4;
  const std::string text =
      json_of([&](JsonWriter& w) { return debug_trace_snapshot_event(w, *r); });
  rapidjson::Document d;
  d.Parse(text.c_str());
  ASSERT_TRUE(d.IsObject());
  EXPECT_EQ(d["tavernoki"]["cursor_x"].GetInt(), -1);
  // The lists have fixed lengths and are written in full although nothing was put into them.
  EXPECT_EQ(d["tavernoki"]["units"].Size(), 64u);
  EXPECT_EQ(d["tavernoki"]["tiles"].Size(), 209u);
  EXPECT_EQ(d["tavernoki"]["heap"]["words"].Size(), 112u);
  EXPECT_EQ(d["ivra"]["map_availability"]["address"].GetUint(), 900u);
  EXPECT_EQ(d["ivra"]["map_availability"]["bytes"].Size(), 7u);
  EXPECT_EQ(d["map"]["x"].GetUint(), 4u);
  // With no flag bytes the list is an empty array and not null.
  EXPECT_EQ(d["flags_raw"].Size(), 0u);
}

}  // namespace
}  // namespace kz3::test
