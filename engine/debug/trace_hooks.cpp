// debug/trace_hooks.cpp: what the engine's set-up wires while the campaign
// trace is open: the request writer (asset loads, fatal diagnostics), the
// call writer of the System and Util calls the game's row selects, the
// snapshot hook of the input step, and the line of how the run ended.
#include <cerrno>
#include <cstring>

#include "debug/snapshot.h"
#include "debug/trace.h"
#include "runtime/campaign_trace.h"
#include "runtime/engine_runtime.h"

namespace kz3 {
namespace {

void disable_op(CampaignTrace& t, LogConsole& console, std::string_view reason, Error e) {
  // The console has to be in place first, because debug_trace_disable marks the notice as given
  // even when it has nowhere to print it.
  if (t.console == nullptr) t.console = &console;
  debug_trace_disable(t, reason, e);
}

uint32_t ticks_of(Engine& e) { return platform_svc_get_ticks(e.runtime->platform); }

void request_hook(void* ctx, GameVmState& vm, const HostRequest& r) {
  Engine& e = *static_cast<Engine*>(ctx);
  // Other request kinds leave before the tick is fetched, so they cost only this test.
  if (r.kind != HostRequestKind::MemoryWritten && r.kind != HostRequestKind::VmDiagnostic) return;
  debug_trace_request(e.trace, ticks_of(e), vm, r);
}

// wyhash (its final fourth version, with its default secret): the hash the
// Util de-duplication keys its slots with.
struct Wy {
  static constexpr uint64_t kSecret[4] = {0x2d358dccaa6c78a5ull, 0x8bb84b93962eacc9ull,
                                          0x4b33a62ed433d4a3ull, 0x4d5a2da51de1aa47ull};
  // Replaces the pair by the low and high halves of its 128-bit product: 2^63 and 4 give 2^65, so
  // `a` becomes 0 and `b` becomes 2.
  static void mum(uint64_t* a, uint64_t* b) {
    const __uint128_t r = static_cast<__uint128_t>(*a) * *b;
    *a = static_cast<uint64_t>(r);
    *b = static_cast<uint64_t>(r >> 64);
  }
  static uint64_t mix(uint64_t a, uint64_t b) {
    mum(&a, &b);
    return a ^ b;
  }
  // Assembling the value byte by byte gives the same little-endian result on every host and needs
  // no alignment.
  static uint64_t r8(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
    return v;
  }
  static uint64_t r4(const uint8_t* p) {
    return uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 24;
  }
  // Covers keys of 1 to 3 bytes without a branch by reading some bytes twice: length 1 reads byte
  // 0 three times, length 2 reads bytes 0, 1, 1, and length 3 reads 0, 1, 2.
  static uint64_t r3(const uint8_t* p, size_t k) {
    return uint64_t{p[0]} << 16 | uint64_t{p[k >> 1]} << 8 | p[k - 1];
  }
};

}  // namespace

uint64_t debug_wyhash(std::string_view key, uint64_t seed) {
  const auto* p = reinterpret_cast<const uint8_t*>(key.data());
  const size_t len = key.size();
  const uint64_t* s = Wy::kSecret;
  seed ^= Wy::mix(seed ^ s[0], s[1]);
  uint64_t a = 0, b = 0;
  if (len <= 16) {
    if (len >= 4) {
      // For 4 to 16 bytes, four overlapping reads cover the whole key. Length 16 reads at offsets
      // 0, 8, 12 and 4; length 7 has a zero shift and reads at 0 and 3, each twice.
      a = (Wy::r4(p) << 32) | Wy::r4(p + ((len >> 3) << 2));
      b = (Wy::r4(p + len - 4) << 32) | Wy::r4(p + len - 4 - ((len >> 3) << 2));
    } else if (len > 0) {
      a = Wy::r3(p, len);
    }
  } else {
    size_t i = len;
    if (i > 48) {
      uint64_t see1 = seed, see2 = seed;
      // Three lanes take 48 bytes a round and always leave 1 to 48 for the steps below: a key of
      // 100 bytes runs once, leaving 52, then again, leaving 4.
      do {
        seed = Wy::mix(Wy::r8(p) ^ s[1], Wy::r8(p + 8) ^ seed);
        see1 = Wy::mix(Wy::r8(p + 16) ^ s[2], Wy::r8(p + 24) ^ see1);
        see2 = Wy::mix(Wy::r8(p + 32) ^ s[3], Wy::r8(p + 40) ^ see2);
        p += 48;
        i -= 48;
      } while (i > 48);
      seed ^= see1 ^ see2;
    }
    while (i > 16) {
      seed = Wy::mix(Wy::r8(p) ^ s[1], Wy::r8(p + 8) ^ seed);
      i -= 16;
      p += 16;
    }
    // These reads cover the last 16 bytes of the key and may reach back before `p`. With 100
    // bytes, `p` is at 96 and `i` is 4, so they start at 84 and 92; the key being longer than 16
    // keeps them inside it.
    a = Wy::r8(p + i - 16);
    b = Wy::r8(p + i - 8);
  }
  a ^= s[1];
  b ^= seed;
  Wy::mum(&a, &b);
  // The length has to enter the result: "A" and "AAA" both load as 0x414141 and would otherwise
  // hash alike.
  return Wy::mix(a ^ s[0] ^ len, b ^ s[1]);
}

namespace {

// The calls every game's trace records, beside those its row names.
bool traced_everywhere(GameHookTag tag, uint32_t n) {
  // The same number means different calls under the two tags. Any tag but System is treated as
  // Util here, which holds because call_hook drops the others first.
  return tag == GameHookTag::System ? n == 4 || n == 7 || n == 20 : n == 300 || n == 301;
}

bool row_traces(const GameModuleRow* row, GameHookTag tag, uint32_t n) {
  return traced_everywhere(tag, n) ||
         (row != nullptr && row->trace_calls != nullptr && row->trace_calls(tag, n));
}

// A Util call seen again within 500 ms (same script, position, number and
// phase) is not written again.
bool util_repeated(CampaignTrace& t, std::string_view mes, uint32_t ip, uint32_t n, uint8_t phase,
                   uint32_t tick) {
  // Position goes into the high half, number and phase into the low one: ip 0x10, number 5, phase
  // 1 give 0x100000000B. The phase bit keeps a call's return from being taken for a repeat of its
  // entry.
  const uint64_t seed = uint64_t{ip} << 32 | uint64_t{n} * 2 | (phase != 0 ? 1 : 0);
  const uint64_t h = debug_wyhash(mes, seed);
  // Each hash has exactly one slot, and a newcomer overwrites it. A collision can therefore only
  // let a repeat through, unless two full hashes are equal.
  CampaignTrace::UtilSlot& slot = t.util_slots[h % CampaignTrace::kUtilSlots];
  // A repeat leaves the slot's tick alone, so the time runs from the last line written: after one
  // at 1000, a call at 1300 is dropped and one at 1500 is written.
  if (slot.hash == h && tick - slot.tick < 500) return true;
  slot.hash = h;
  slot.tick = tick;
  return false;
}

std::optional<uint16_t> word_at(const VmMemory& m, uint64_t at) {
  if (!vm_mem_fits(m, at, 2)) return std::nullopt;
  // The low byte comes first: bytes 0x34, 0x12 read as 0x1234.
  return static_cast<uint16_t>(m.image[at] | m.image[at + 1] << 8);
}

// After the battle call (Util 0 with the numbers 0 and 1) of a game whose
// module keeps the map module's battle state: its outcome.
void battle_result(Engine& e, GameVmState& vm, const VmCallTraceRecord& call,
                   const VmParams& p) {
  EngineRuntime& rt = *e.runtime;
  // The kinds are tested as well as the values, because call_hook leaves the value at 0 for a
  // parameter that is not a number.
  if (p.count != 2 || p.entries[0].kind != kParamNumber || p.entries[1].kind != kParamNumber ||
      call.parameters[0].value != 0 || call.parameters[1].value != 1)
    return;
  if (rt.module == nullptr || rt.module->snapshot == nullptr || vm.memory == nullptr) return;
  auto* snap = allocator_new<SnapshotTraceRecord>(e.allocator);
  if (snap == nullptr) {
    // debug_trace_disable expects its caller to hold the lock, and nothing on this path has taken
    // it yet.
    HostLock lock(e.trace.lock);
    debug_trace_disable(e.trace, "serialize", Error::OutOfMemory);
    return;
  }
  rt.module->snapshot(rt, *snap);
  // A module whose snapshot leaves this pointer null has no battle state to report, and no record
  // is written.
  if (const SnapshotTavernoki* t = snap->tavernoki) {
    const VmMemory& m = *vm.memory;
    BattleResultTraceRecord r;
    r.mes = call.mes;
    r.tick = call.tick;
    r.ip = call.ip;
    r.origin = call.origin;
    r.scope = call.scope;
    r.compatibility = t->compatibility;
    r.phase = t->phase;
    r.side = t->side;
    r.goal_result = t->goal_result;
    r.friendly_count = t->friendly_count;
    r.enemy_count = t->enemy_count;
    r.result_kind = t->result_kind;
    const Result<uint16_t> heap = vm_sysvar_read(m, SysVar::Heap);
    // The index is read only while the heap variable still equals the layout's initial value;
    // otherwise the field stays null. The bound of 196 covers the two bytes at 194 and 195 past
    // that base.
    if (heap.ok() && m.layout != nullptr && heap.value == m.layout->heap_initial &&
        vm_mem_fits(m, 0, uint64_t{heap.value} + 196))
      r.mission_index = word_at(m, uint64_t{heap.value} + 194);
    r.variable18 = word_at(m, vm_var16_offset(m, 18));
    r.variable19 = word_at(m, vm_var16_offset(m, 19));
    debug_trace_battle_result_event(e.trace, r);
  }
  // The record's texts are taken from the snapshot, so it is released only after the write;
  // nothing between the allocation and here returns early.
  allocator_delete(e.allocator, snap);
}

// The menu run's line: the entries defined and the one chosen.
void menu_line(Engine& e, GameVmState& vm, uint32_t tick, uint8_t phase) {
  if (vm.memory == nullptr) return;
  const VmMemory& m = *vm.memory;
  uint32_t count = 0;
  // Counting stops at the first all-zero address, at the table's end or at the end of memory:
  // three addresses followed by a zero give 3.
  while (count < kVmMenuEntries &&
         vm_mem_fits(m, kVmMenuEntryAddresses + 4ull * count, 4)) {
    const uint8_t* p = m.image + kVmMenuEntryAddresses + 4ull * count;
    if ((p[0] | p[1] | p[2] | p[3]) == 0) break;
    ++count;
  }
  const Result<uint16_t> menu_no = vm_sysvar_read(m, SysVar::MenuNo);
  const std::string_view mes = debug_trace_mes(m);
  const uint32_t ip = vm.reader.ip;
  debug_trace_write_with(e.trace, [&](JsonWriter& w) -> Error {
    KZ3_TRY(w.begin_object());
    KZ3_TRY(w.key("event"));
    KZ3_TRY(w.string("menu"));
    KZ3_TRY(w.key("returned"));
    KZ3_TRY(w.boolean(phase != 0));
    KZ3_TRY(w.key("tick"));
    KZ3_TRY(w.u32(tick));
    KZ3_TRY(w.key("mes"));
    KZ3_TRY(w.string(mes));
    KZ3_TRY(w.key("ip"));
    KZ3_TRY(w.u32(ip));
    KZ3_TRY(w.key("menu_count"));
    KZ3_TRY(w.u32(count));
    KZ3_TRY(w.key("menu_no"));
    // A failed read of the variable is written as 0, so the key is present in every menu line.
    KZ3_TRY(w.u16(menu_no.ok() ? menu_no.value : 0));
    return w.end_object();
  });
}

// Phase 0 before the call runs, 1 after it returned without error.
void call_hook(void* ctx, GameVmState& vm, const GameHookRequest& r, uint8_t phase) {
  // Every way out below that may have called something must put errno back, as the hook runs in
  // the middle of the game's own call.
  const int saved_errno = errno;
  Engine& e = *static_cast<Engine*>(ctx);
  const uint32_t tick = ticks_of(e);
  if (r.tag == GameHookTag::MenuExec) {
    menu_line(e, vm, tick, phase);
    errno = saved_errno;
    return;
  }
  if (r.tag != GameHookTag::System && r.tag != GameHookTag::Util) return;
  const GameModuleRow* row = e.runtime->module;
  const uint32_t n = r.call.number;
  const std::string_view mes = vm.memory ? debug_trace_mes(*vm.memory) : std::string_view();
  // Listed calls pass without the repeat test. Of the rest, System calls are dropped and Util
  // calls are written unless repeated. The order matters because util_repeated also claims a slot,
  // which only unlisted Util calls should do.
  if (!row_traces(row, r.tag, n) &&
      (r.tag == GameHookTag::System || util_repeated(e.trace, mes, vm.reader.ip, n, phase, tick))) {
    errno = saved_errno;
    return;
  }
  VmCallTraceRecord rec;
  rec.event = r.tag == GameHookTag::System ? "syscall" : "utility";
  rec.mes = mes;
  rec.handler = r.call.name;
  if (const VmParams* p = r.call.params) {
    rec.parameter_count = p->count < kVmParamCount ? p->count : kVmParamCount;
    for (uint32_t i = 0; i < rec.parameter_count; ++i) {
      // Skipped entries keep present = false and show up as null in the record, so the later
      // parameters keep their positions.
      if (p->entries[i].kind != kParamNumber) continue;
      uint32_t v = 0;
      std::memcpy(&v, p->entries[i].value, sizeof v);
      rec.parameters[i] = {v, true};
    }
  }
  rec.tick = tick;
  rec.ip = vm.reader.ip;
  if (vm.code_base_known) rec.origin = vm.code_base;
  rec.scope = vm.run_depth;
  rec.number = n;
  rec.returned = phase != 0;
  debug_trace_vm_call_event(e.trace, rec);
  // Runs only for the return phase, when the outcome exists, and after the call's own line, so the
  // result follows it in the file. A call filtered out above does not get here.
  if (r.tag == GameHookTag::Util && n == 0 && phase != 0 && r.call.params)
    battle_result(e, vm, rec, *r.call.params);
  errno = saved_errno;
}

void snapshot_hook(Engine& e) { debug_snapshot_at(e, ticks_of(e)); }

// The game menu (a popup menu) opening and closing.
void game_menu_hook(void* ctx, uint64_t entries, uint32_t window, uint8_t open) {
  Engine& e = *static_cast<Engine*>(ctx);
  // The menu hook is given no VM, so it takes the runtime's, which may not exist yet.
  if (e.runtime->vm == nullptr) return;
  debug_trace_game_menu(e.trace, ticks_of(e), *e.runtime->vm,
                        GameMenuTraceRecord{entries, window, open != 0});
}

}  // namespace

const CampaignTraceOps kCampaignTraceWriter = {debug_trace_open, disable_op};

void engine_trace_install(Engine& e) {
  if (e.runtime == nullptr) return;
  // The engine's address is stored as the context that the hooks cast back, so the engine must
  // stay in place for as long as they can be called.
  e.runtime->requests.trace = {&e, request_hook, call_hook, 1};
  e.snapshot_hook = {snapshot_hook, 1};
  e.runtime->popup.trace_hook = {&e, game_menu_hook, 1};
}

void engine_trace_run_end(Engine& e, Error run) {
  // This early test only spares the work for a closed trace; debug_trace_write checks again under
  // the lock.
  if (!e.trace.enabled || e.runtime == nullptr || e.runtime->vm == nullptr) return;
  debug_trace_run_end(e.trace, ticks_of(e), *e.runtime->vm, run);
}

}  // namespace kz3
