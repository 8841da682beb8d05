// fuzz_state_records: VM memory, its layout, counters, rings, host messages
// and trace record fields from the input, through every writer of the
// engine-state document and of the campaign trace. Each output must parse
// as one JSON object, and every document stay within 262,144 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "debug/diag_json.h"
#include "debug/snapshot.h"
#include "debug/state_document.h"
#include "debug/trace.h"
#include "support/json_reader.h"

namespace {

using namespace kz3;

// Fills a VM memory, a state record and several views from the input, passes them through the
// document and trace writers, and parses each result back. Fields are read in a fixed sequence and
// numbers read as zero past the end, so even an empty input reaches every writer, while adding or
// moving a read changes what the later bytes mean. The views point into local buffers and the
// static record, which must stay alive until the writers return. A failed check aborts the
// process.
void check(bool ok) {
  if (!ok) std::abort();
}

// Reads the input front to back; zeros past its end.
struct Input {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  uint8_t u8() { return at < n ? p[at++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
  uint32_t u32() { return u16() | static_cast<uint32_t>(u16()) << 16; }
  uint64_t u64() { return u32() | static_cast<uint64_t>(u32()) << 32; }
  // Unlike the numbers, a string comes out short: with 5 bytes left, a request for 32 gives 5. The
  // view points into the input itself, and at never passes n, so the subtraction cannot wrap.
  std::string_view bytes(size_t len) {
    len = len < n - at ? len : n - at;
    std::string_view s(reinterpret_cast<const char*>(p + at), len);
    at += len;
    return s;
  }
};

// Parsed into one pool for every input: a document of up to 256 KiB makes
// thousands of small values, which the heap would hand out one by one.
void check_object(const OwnedBytes& text) {
  static char* const buffer = new char[size_t{4} << 20];
  // The pool uses the buffer first and must outlive the document, so it is declared before it.
  rapidjson::MemoryPoolAllocator<> pool(buffer, size_t{4} << 20);
  rapidjson::Document d(&pool);
  // The length is passed because the text need not end in a zero. The parser also reports an error
  // for anything but white space after the first value.
  d.Parse(reinterpret_cast<const char*>(text.data()), text.size());
  check(!d.HasParseError() && d.IsObject());
}

// f writes one record through the JsonWriter it is given. No input may make it fail: an error from
// the writer aborts just as bad JSON does.
template <class F>
void check_written(F&& f) {
  Result<OwnedBytes> r = json_write_text({}, f);
  check(r.ok());
  check_object(r.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const GameDescriptor& g = *game_descriptor(GameId::Vorimel);
  // A copy, so the offsets set below do not change the game's shared row.
  MemoryLayout layout = *g.layout;
  // Offsets go up to 11,999 but the memory holds at most 9,999 bytes, so an area may begin past
  // its end, for example at 11,000 in a memory of 4,000. The writers have to cope with that.
  layout.flag_area_offset = in.u16() % 12000;
  layout.flag_width = in.u8() & 1 ? 16 : 8;
  layout.var16_base = in.u16() % 12000;
  layout.var32_base = in.u16() % 12000;
  layout.sysvar16_base = in.u16() % 12000;
  layout.sysptr32_base = in.u16() % 12000;
  std::vector<uint8_t> bytes(in.u16() % 10000);
  for (uint8_t& b : bytes) b = in.u8();
  VmMemory mem{bytes.data(), bytes.size(), &layout, g.profile, g.flag_masks};
  // One record for every input (a fresh one clears megabytes): each field
  // an input sets below is set by every input, the names cleared first.
  static GameVmState* const vm = new GameVmState();
  // Points at a local of this call, so it must be set again for each input before a writer sees
  // the record.
  vm->memory = &mem;
  vm->statements = in.u64();
  vm->reader.ip = in.u32();
  vm->code_base = in.u32();
  vm->code_base_known = in.u8() & 1;
  // Any 16-bit depth, not held to kMesCallDepth, so the writers cannot use it as an index
  // unchecked.
  vm->mes_depth = in.u16();
  for (uint32_t i = 0; i < 8 && i < kMesCallDepth; ++i) {
    const std::string_view name = in.bytes(32);
    // The record is kept between inputs: without the clearing, "XY" copied over "ABCDEF" would
    // read as "XYCDEF".
    std::memset(vm->mes_frames[i].name, 0, sizeof vm->mes_frames[i].name);
    std::memcpy(vm->mes_frames[i].name, name.data(), name.size());
  }
  // The tactics view's ring counts, any values.
  const uint64_t recent_count = in.u64(), recent_next = in.u64();
  // A braced list is evaluated from left to right, so the fields take their bytes in the order
  // written.
  for (RecentOp& op : vm->recent) op = {in.u32(), in.u32(), in.u16(), in.u8(), static_cast<uint8_t>(in.u8() % 85)};
  for (KzwMenuSet& m : vm->kzw_menus) m.count = in.u32();

  std::string logs_text[64];
  std::string_view logs[64];
  const uint32_t log_count = in.u8() % 65;
  for (uint32_t i = 0; i < log_count; ++i) {
    logs_text[i] = std::string(in.bytes(in.u16() % 513));
    // The view points into the string in the array, which is not touched again while the views are
    // in use.
    logs[i] = logs_text[i];
  }
  const std::string error_text(in.bytes(in.u16() % 4096));
  StateCaptureContext c;
  c.profile = in.bytes(in.u8() % 16);
  c.status = "ok";
  c.safepoint = "poll_hook";
  c.timestamp_ms = in.u64();
  c.frame_count = in.u64();
  c.fatal = in.u8() & 1;
  c.error_text = error_text;
  c.recent_logs = std::span<const std::string_view>(logs, log_count);
  c.state = in.u32();
  c.last_error_code = static_cast<int32_t>(in.u32());

  ScriptVmSources src;
  src.vm = vm;
  src.vm_ready = in.u8() & 1;
  Result<OwnedBytes> doc = debug_capture_write_from({}, src, c);
  check(doc.ok() && doc.value.size() <= kStateDocumentLimit);
  check_object(doc.value);

  // The native forms over views made of the same bytes.
  std::vector<uint8_t> block(kSelvar21FlagBytes > kAssemblyStateBlock ? kSelvar21FlagBytes
                                                                        : kAssemblyStateBlock);
  for (size_t i = 0; i < block.size() && i < bytes.size(); ++i) block[i] = bytes[i];
  std::vector<uint16_t> vars(kSelvar21Vars);
  for (uint16_t& v : vars) v = in.u16();
  AssemblyStateView assembly;
  assembly.state_block = block.data();
  assembly.screen_width = static_cast<int32_t>(in.u32());
  TacticsStateView tactics;
  tactics.memory = mem;
  tactics.flags = block.data();
  tactics.frames = vm->mes_frames;
  tactics.depth = in.u16();
  tactics.recent = vm->recent;
  tactics.recent_count = recent_count;
  tactics.recent_next = recent_next;
  ClassicStateView classic;
  const std::string_view classic_name = in.bytes(32);
  std::memcpy(classic.script_name, classic_name.data(), classic_name.size());
  // A copy with a name of its own, as the diagnostic near the end points at it again.
  const std::string bgm(in.bytes(64));
  classic.bgm_name = bgm.data();
  classic.bgm_name_length = bgm.size();
  classic.flags = block.data();
  classic.wait_code = in.u8();
  classic.dialect = in.u8();
  classic.platform = in.u8();
  Selvar21Frame frames[32];
  const std::string frame_name(in.bytes(64));
  // All 32 frames share one name's bytes; only the 64-bit number differs from frame to frame.
  for (Selvar21Frame& f : frames) f = {frame_name.size(), in.u64(), frame_name.data(), true, false};
  Selvar21StateView selvar;
  selvar.frames = frames;
  // 0 to 32, never more than the array holds.
  selvar.frame_count = in.u8() % 33;
  selvar.flags = block.data();
  selvar.vars = vars.data();
  // The leading byte may be any of its 256 values, and the writer must produce a document for each
  // of them.
  NativeStateView view{in.u8(), &assembly, &tactics, &classic, &selvar};
  doc = debug_capture_write_alt({}, view, c);
  check(doc.ok() && doc.value.size() <= kStateDocumentLimit);
  check_object(doc.value);

  // Trace records.
  VmCallTraceRecord call;
  call.event = "syscall";
  call.mes = in.bytes(in.u8() % 40);
  call.handler = in.bytes(in.u8() % 40);
  // From 0 to 255, with no regard to how many parameters the record can hold.
  call.parameter_count = in.u8();
  for (TraceParameter& p : call.parameters) p = {in.u32(), (in.u8() & 1) != 0};
  check_written([&](JsonWriter& w) { return debug_json_vm_call(w, call); });
  BattleResultTraceRecord battle;
  battle.mes = call.mes;
  battle.phase = call.handler;
  battle.goal_result = static_cast<int32_t>(in.u32());
  // Set for about half the byte values, so the writer meets the record both with and without it.
  if (in.u8() & 1) battle.variable18 = in.u16();
  check_written([&](JsonWriter& w) { return debug_json_battle_result(w, battle); });
  auto snap = std::make_unique<SnapshotTraceRecord>();
  snap->mes = call.mes;
  snap->flag_cells = in.u16();
  snap->animation_slots = in.u16();
  snap->progress_count = in.u16();
  check_written([&](JsonWriter& w) { return debug_trace_snapshot_event(w, *snap); });
  VmDiagnostic diag;
  diag.kind = in.u8() % kDiagnosticKinds;
  diag.value = in.u64() & 0xFFFFFFFFFFull;
  // For these two kinds the value is an address and extra is its length. A number from the input
  // would be followed as a wild pointer, so the bgm string, still alive here, takes its place.
  if (diag.kind == static_cast<uint8_t>(DiagnosticKind::load_mes) ||
      (diag.kind == static_cast<uint8_t>(DiagnosticKind::runtime))) {
    diag.value = reinterpret_cast<uintptr_t>(bgm.data());
    diag.extra = bgm.size();
  }
  for (uint8_t& b : diag.runtime_record) b = in.u8();
  // Byte 15 is kept below kRuntimeDiagKinds; the other bytes of the record stay arbitrary.
  diag.runtime_record[15] %= kRuntimeDiagKinds;
  Result<OwnedBytes> diag_text = debug_format_vm_diagnostic({}, diag);
  check(diag_text.ok());
  check_object(diag_text.value);
  return 0;
}
