// vm/vm_fatal.cpp: the VM's fatal-state report: a plain-text snapshot of the
// running script (name, position, variables, recent statements, missing
// assets) written to the session's runtime log in one piece, followed by
// the state capture at "fault_handler" (the session's fatal-report slot,
// vm_fatal_state_report). It only reads the VM.
#include <cstdio>
#include <cstring>

#include "assets/asset.h"
#include "vm/vm_private.h"
#include "core/buffer.h"

namespace kz3 {
namespace {

// Appends until the first failed allocation; what was built is kept.
struct Text {
  ByteBuffer buf;
  bool failed = false;
  void add(std::string_view s) {
    // After one failed append the flag stays set and later pieces are dropped, so the report is an
    // unbroken beginning of the full text, not one with gaps.
    if (!failed && buf.append(s) != Error::None) failed = true;
  }
  template <class... Args>
  void fmt(const char* format, Args... args) {
    char line[160];
    const int n = std::snprintf(line, sizeof line, format, args...);
    // snprintf returns the length the whole text would need, so a result of 160 or more means it
    // was cut and 159 characters are kept. A negative result (format error) adds nothing.
    if (n > 0) add(std::string_view(line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1));
  }
};

uint64_t read_or_zero(const VmMemory& m, uint64_t at, unsigned width) {
  // An offset that cannot be read gives 0, the same as a stored zero, so a damaged layout shortens
  // the report instead of stopping it.
  if (at > 8531570 || !vm_mem_fits(m, at, width)) return 0;
  return width == 2 ? vm_mem_read16(m, at).value : vm_mem_read32(m, at).value;
}

}  // namespace

void vm_fatal_state_text(const GameVmState& vm,
                         void (*write)(void* ctx, const char* text, size_t n), void* ctx) {
  Text t;
  const VmMemory& m = *vm.memory;
  t.add("--- KZ3 VM FATAL STATE ---\n");
  Result<std::string_view> name = vm_script_name(m);
  t.add("mes=");
  if (name.ok()) t.add(name.value);
  t.fmt(" cursor=0x%08x origin=0x%08x steps=%llu scope=%u\n", vm.reader.ip,
        vm.code_base_known ? vm.code_base : 0u, static_cast<unsigned long long>(vm.statements),
        vm.run_depth);
  // The depth is clamped to the size of mes_frames because the report may run on a VM whose state
  // is already inconsistent.
  const uint32_t depth = vm.mes_depth < kMesCallDepth ? vm.mes_depth : kMesCallDepth;
  if (depth != 0) {
    t.add("call_stack:\n");
    // Frames are printed innermost first and at most 32 of them: a depth of 40 lists #39 down to
    // #8.
    for (uint32_t k = 0; k < depth && k < 32; ++k) {
      const uint32_t i = depth - 1 - k;
      const MesCallFrame& f = vm.mes_frames[i];
      t.fmt("  #%u: ", i);
      t.add(vm_cstr_slice(f.name, sizeof f.name));
      t.fmt(" @ 0x%08x\n", f.caller.ip);
    }
  }
  t.add("vars:\n");
  for (uint32_t n = 0; n < 26; ++n) {
    const uint64_t v16 = read_or_zero(m, vm_var16_offset(m, n), 2);
    const uint64_t v32 = read_or_zero(m, vm_var32_offset(m, n), 4);
    // The pair is printed when either half is nonzero, so a printed 0 only means that the other
    // one was set.
    if (v16 != 0 || v32 != 0)
      t.fmt("  var16[%02u]=0x%04x var32[%02u]=0x%08x\n", n, static_cast<unsigned>(v16), n,
            static_cast<unsigned>(v32));
  }
  const MemoryProfile& p = *m.profile;
  for (uint32_t n = 0; n < 26; ++n) {
    // n is the raw slot number in memory. The reverse table turns it into a name index, and slots
    // the profile does not name are left out.
    const uint8_t name_index = p.sysvar_reverse[n];
    if (name_index == kProfileNone) continue;
    const uint64_t v = read_or_zero(m, vm_sysvar16_raw_offset(m, n), 2);
    if (v == 0) continue;
    t.add("  System.");
    t.add(name_index < kSysVarNames ? vm_sysvar_name(static_cast<SysVar>(name_index)) : "?");
    t.fmt("=0x%04x\n", static_cast<unsigned>(v));
  }
  for (uint32_t n = 0; n < 26; ++n) {
    const uint8_t name_index = p.sysptr_reverse[n];
    if (name_index == kProfileNone) continue;
    const uint64_t v = read_or_zero(m, vm_sysptr32_raw_offset(m, n), 4);
    if (v == 0) continue;
    t.add("  System.");
    t.add(name_index < kSysPtrNames ? vm_sysptr_name(static_cast<SysPtr>(name_index)) : "?");
    t.fmt("=0x%08x\n", static_cast<unsigned>(v));
  }
  if (const uint64_t recent = vm_recent_count(vm); recent != 0) {
    t.add("recent_ops:\n");
    const uint64_t count = recent < 16 ? recent : 16;
    for (uint64_t k = 0; k < count; ++k) {
      // Walks the ring from the oldest kept entry to the newest. With a head of 2 and a count of 3
      // it visits slots kRecentOps - 1, 0 and 1. Adding kRecentOps before subtracting keeps the
      // unsigned sum from dropping below zero.
      const RecentOp& op = vm.recent[(vm_recent_head(vm) + kRecentOps - count + k) % kRecentOps];
      t.fmt("  0x%08x: op=0x%02x (", op.position, op.opcode);
      t.add(vm_stmt_kind_name(op.kind));
      // 0xFFFF marks a statement without a number, so the "#" part is left out.
      if (op.number != 0xFFFF) t.fmt("#%u", op.number);
      t.fmt(") mes_hash=0x%08x\n", op.hash);
    }
  }
  t.add("--- END KZ3 VM FATAL STATE ---\n");
  if (vm.assets != nullptr && vm.assets->missing_count != 0) {
    const AssetStore& a = *vm.assets;
    t.add("vfs_misses:\n");
    const uint64_t count = a.missing_count < kMissingRing ? a.missing_count : kMissingRing;
    for (uint64_t k = 0; k < count; ++k) {
      // The same oldest-to-newest ring walk as for recent_ops, here limited by kMissingRing.
      const MissingResource& r = a.missing[(a.missing_head + kMissingRing - count + k) % kMissingRing];
      t.add("  ");
      // The stored length is limited to the array, so the view cannot run past r.text.
      t.add(std::string_view(r.text, r.len < sizeof r.text ? r.len : sizeof r.text));
      t.add("\n");
    }
  }
  // The single call hands over the whole text; t owns the bytes, so the writer must use or copy
  // them before it returns. If even the first append failed there is nothing to write.
  if (t.buf.size() != 0) write(ctx, reinterpret_cast<const char*>(t.buf.data()), t.buf.size());
}

}  // namespace kz3
