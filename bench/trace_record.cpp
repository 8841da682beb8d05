// bench_trace_record: the campaign trace's write procedure (lock, record
// into one buffer, body and newline written to a file) for a snapshot
// (2,048 flag cells, 400 animation slots) and for a System call record,
// beside rapidjson's Writer<StringBuffer> writing the same text followed
// by the same two write(2) calls (checked byte for byte once). Goal: at
// most 1.2 times the peer's time for each.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_support.h"
#include "debug/snapshot.h"
#include "debug/trace.h"
#include "support/json_reader.h"

namespace {

using namespace kz3;
using W = rapidjson::Writer<rapidjson::StringBuffer>;

// Fields not set here keep their defaults. peer_snapshot writes many of those as fixed nulls and
// zeros, so filling one of them here means changing the peer as well, or same_line fails.
std::unique_ptr<SnapshotTraceRecord> make_snapshot() {
  auto r = std::make_unique<SnapshotTraceRecord>();
  r->sequence = 12;
  r->tick = 123456;
  r->mes = "START.MES";
  r->ip = 4242;
  r->origin = 8192;
  r->scope = 3;
  r->call_depth = 2;
  for (uint32_t i = 0; i < 32; ++i) {
    r->variables[i] = static_cast<uint16_t>(i * 7);
    // From i = 1 on these no longer fit 16 bits (70001, up to 2170031 for i = 31), so the 32-bit
    // list has longer numbers than the one above, which ends at 217.
    r->variables32[i] = i * 70001;
  }
  r->flag_cells = kSnapshotFlagCells;
  for (uint32_t i = 0; i < kSnapshotFlagCells; ++i) r->flags_raw[i] = static_cast<uint16_t>(i % 5);
  r->game_width = 640;
  r->game_height = 480;
  r->animation_slots = kSnapshotAnimSlots;
  for (uint32_t i = 0; i < kSnapshotAnimSlots; ++i) {
    r->animation_states[i] = static_cast<uint16_t>(i % 3);
    // Only slots with a nonzero state get a progress entry, packed without gaps. Of 400 slots, the
    // 134 that divide by 3 are left out, which gives 266 entries.
    if (i % 3) r->progress[r->progress_count++] = {i, static_cast<uint8_t>(i % 3), true, i * 4, i};
  }
  r->animation_frame_time = 16;
  return r;
}

VmCallTraceRecord make_call() {
  VmCallTraceRecord c;
  c.event = "syscall";
  c.mes = "START.MES";
  c.handler = "Draw";
  c.parameter_count = 12;
  // Every fourth parameter is absent: 3, 7 and 11 come out as null, and the other nine as numbers
  // from 0 to 1000.
  for (uint32_t i = 0; i < 12; ++i) c.parameters[i] = {i * 100, i % 4 != 3};
  c.tick = 99999;
  c.ip = 512;
  c.origin = 8192;
  c.scope = 1;
  c.number = 7;
  return c;
}

// One template serves the 16-bit and 32-bit lists, since the decimal text of a value is the same
// whatever width it is written from.
template <class T>
void nums(W& w, const T* v, size_t n) {
  w.StartArray();
  for (size_t i = 0; i < n; ++i) w.Uint64(v[i]);
  w.EndArray();
}

// The order of the keys is part of the check: same_line compares bytes, so a key added, moved or
// renamed in debug_trace_snapshot_event needs the same change here.
void peer_snapshot(W& w, const SnapshotTraceRecord& r) {
  w.StartObject();
  w.Key("event"); w.String("snapshot");
  w.Key("sequence"); w.Uint64(r.sequence);
  w.Key("tick"); w.Uint(r.tick);
  w.Key("mes"); w.String(r.mes.data(), static_cast<unsigned>(r.mes.size()));
  w.Key("ip"); w.Uint(r.ip);
  // Dereferenced without a test, so the record must have an origin; make_snapshot sets one.
  w.Key("origin"); w.Uint(*r.origin);
  w.Key("scope"); w.Uint(r.scope);
  w.Key("call_depth"); w.Uint(r.call_depth);
  w.Key("menu_count"); w.Uint(r.menu_count);
  w.Key("menu_no"); w.Uint(r.menu_no);
  w.Key("menu_active"); w.Bool(r.menu_active);
  for (const char* k : {"menu_ui", "pallowen", "ivra", "tavernoki"}) {
    w.Key(k);
    w.Null();
  }
  w.Key("variables"); nums(w, r.variables, 32);
  w.Key("variables32"); nums(w, r.variables32, 32);
  w.Key("flags_raw"); nums(w, r.flags_raw, r.flag_cells);
  w.Key("flags_raw_truncated"); w.Bool(r.flags_truncated);
  w.Key("a6_offset"); w.Null();
  w.Key("hitbox_source_offset"); w.Null();
  w.Key("hitboxes"); w.Null();
  w.Key("hitboxes_truncated"); w.Bool(false);
  w.Key("game_size"); w.StartObject();
  w.Key("width"); w.Int(r.game_width);
  w.Key("height"); w.Int(r.game_height);
  w.EndObject();
  w.Key("reflector"); w.Null();
  w.Key("inventory"); w.Null();
  w.Key("animation_states"); nums(w, r.animation_states, r.animation_slots);
  w.Key("animation_progress"); w.StartArray();
  // Runs over the packed entries, not over the slots; each entry carries its own slot number.
  for (uint32_t i = 0; i < r.progress_count; ++i) {
    const SnapshotAnimProgress& p = r.progress[i];
    w.StartObject();
    w.Key("slot"); w.Uint64(p.slot);
    w.Key("state"); w.Uint(p.state);
    w.Key("initialized"); w.Bool(p.initialized);
    w.Key("ip"); w.Uint(p.ip);
    w.Key("stall_count"); w.Uint(p.stall_count);
    w.EndObject();
  }
  w.EndArray();
  w.Key("animation_frame_time"); w.Uint(r.animation_frame_time);
  w.Key("item_window"); w.Null();
  // The map and dungeon values are constants that match a record whose map and dungeon were left
  // unset, as make_snapshot leaves them.
  w.Key("map"); w.StartObject();
  w.Key("cols"); w.Uint(0);
  w.Key("rows"); w.Uint(0);
  w.Key("x"); w.Null();
  w.Key("y"); w.Null();
  w.Key("frame"); w.Null();
  w.Key("location"); w.Uint(0);
  w.EndObject();
  w.Key("dungeon"); w.StartObject();
  for (const char* k : {"width", "height", "x", "y", "direction"}) {
    w.Key(k);
    w.Uint(0);
  }
  w.EndObject();
  w.EndObject();
}

// Bound to the text of debug_json_vm_call in the same way. The record needs an origin here too,
// which make_call sets.
void peer_call(W& w, const VmCallTraceRecord& c) {
  w.StartObject();
  w.Key("event"); w.String(c.event.data(), static_cast<unsigned>(c.event.size()));
  w.Key("returned"); w.Bool(c.returned);
  w.Key("tick"); w.Uint(c.tick);
  w.Key("mes"); w.String(c.mes.data(), static_cast<unsigned>(c.mes.size()));
  w.Key("ip"); w.Uint(c.ip);
  w.Key("origin"); w.Uint(*c.origin);
  w.Key("scope"); w.Uint(c.scope);
  w.Key("number"); w.Uint(c.number);
  w.Key("handler"); w.String(c.handler.data(), static_cast<unsigned>(c.handler.size()));
  w.Key("parameters"); w.StartArray();
  for (uint32_t i = 0; i < c.parameter_count; ++i) {
    // An absent parameter still takes its place as null, so those after it keep their positions in
    // the array.
    if (c.parameters[i].present)
      w.Uint(c.parameters[i].value);
    else
      w.Null();
  }
  w.EndArray();
  w.EndObject();
}

// A temporary file, truncated before each run.
struct TraceFile {
  // A writable array, because mkstemp replaces the six X's in place; the destructor then unlinks
  // the name that was really made.
  char path[64] = "/tmp/kz3-bench-trace-XXXXXX";
  int fd = -1;
  TraceFile() { fd = ::mkstemp(path); }
  ~TraceFile() {
    if (fd >= 0) ::close(fd);
    ::unlink(path);
  }
  // Rewinds, then reads up to the end in blocks of 4096 bytes, which leaves the file offset at the
  // end.
  std::string text() const {
    std::string s;
    char buf[4096];
    ssize_t n;
    ::lseek(fd, 0, SEEK_SET);
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }
  void reset() const {
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) std::abort();
  }
};

// Times the whole write procedure: debug_trace_write_with calls record to fill its buffer, then
// writes to the temporary file through the descriptor lent to t.
template <class F>
void ours(benchmark::State& st, F&& record) {
  TraceFile f;
  CampaignTrace t;
  t.fd = f.fd;
  t.enabled = 1;
  for (auto _ : st) {
    debug_trace_write_with(t, record);
    // Going back to the start makes each pass overwrite the last one, so the file does not grow
    // with the number of iterations. The peer's loop makes the same call, so both sides pay for
    // it.
    if (::lseek(f.fd, 0, SEEK_SET) != 0) std::abort();
  }
  // Takes the descriptor back from t before the two objects are destroyed; f is the one that
  // closes it.
  t.fd = -1;
}

// The buffer and the writer are made anew on each pass, so their setup and the buffer's growth
// count in the peer's time.
template <class F>
void peer(benchmark::State& st, F&& record) {
  TraceFile f;
  for (auto _ : st) {
    rapidjson::StringBuffer buffer;
    W w(buffer);
    record(w);
    // A failed write ends the program, so it cannot pass for a fast iteration.
    if (::write(f.fd, buffer.GetString(), buffer.GetSize()) < 0 || ::write(f.fd, "\n", 1) < 0)
      std::abort();
    if (::lseek(f.fd, 0, SEEK_SET) != 0) std::abort();
  }
}

// Built on the first call, which comes from the check in main, so building the record is not
// timed. Both writers then read the same object.
const SnapshotTraceRecord& snapshot() {
  static std::unique_ptr<SnapshotTraceRecord> r = make_snapshot();
  return *r;
}
const VmCallTraceRecord& call() {
  static VmCallTraceRecord c = make_call();
  return c;
}

void BM_trace_snapshot(benchmark::State& st) {
  ours(st, [](JsonWriter& w) { return debug_trace_snapshot_event(w, snapshot()); });
}
void BM_rapidjson_snapshot(benchmark::State& st) {
  peer(st, [](W& w) { peer_snapshot(w, snapshot()); });
}
void BM_trace_syscall(benchmark::State& st) {
  ours(st, [](JsonWriter& w) { return debug_json_vm_call(w, call()); });
}
void BM_rapidjson_syscall(benchmark::State& st) {
  peer(st, [](W& w) { peer_call(w, call()); });
}

BENCHMARK(BM_trace_snapshot)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rapidjson_snapshot)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_trace_syscall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rapidjson_syscall)->Unit(benchmark::kMicrosecond);

// Both writers' lines for one record, byte for byte.
template <class Ours, class Peer>
bool same_line(Ours&& o, Peer&& p) {
  // Each comparison has a fresh file, so the text read back is this one record and nothing from an
  // earlier one.
  TraceFile f;
  CampaignTrace t;
  t.fd = f.fd;
  t.enabled = 1;
  debug_trace_write_with(t, o);
  t.fd = -1;
  rapidjson::StringBuffer buffer;
  W w(buffer);
  p(w);
  // The peer's buffer holds only the body, while the trace has also written its newline, so one is
  // added before comparing. If the trace wrote nothing, the empty text fails the check.
  return f.text() == std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

}  // namespace

// Both records are compared before any timing, and a difference in either ends the run with status
// 1, as times for unequal texts would say nothing.
int main(int argc, char** argv) {
  if (!same_line([](JsonWriter& w) { return debug_trace_snapshot_event(w, snapshot()); },
                 [](W& w) { peer_snapshot(w, snapshot()); }) ||
      !same_line([](JsonWriter& w) { return debug_json_vm_call(w, call()); },
                 [](W& w) { peer_call(w, call()); })) {
    std::fprintf(stderr, "bench_trace_record: the two writers' lines differ\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  // The goal is given as the peer's time over ours: at 12 microseconds against the peer's 10, the
  // ratio is 10 / 12, about 0.83, which is just 1 / 1.2.
  kz3::bench::print_summary({"trace snapshot record", "rapidjson Writer + write(2)",
                             rep.seconds_of("BM_trace_snapshot"),
                             rep.seconds_of("BM_rapidjson_snapshot"), 1 / 1.2, 0});
  kz3::bench::print_summary({"trace syscall record", "rapidjson Writer + write(2)",
                             rep.seconds_of("BM_trace_syscall"),
                             rep.seconds_of("BM_rapidjson_syscall"), 1 / 1.2, 0});
  benchmark::Shutdown();
  return rep.exit_code();
}
