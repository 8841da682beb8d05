// vm/vm_menu.cpp: nested menu runs. A menu runs its set-up procedure, then
// polls the input each pass and runs the procedure bound to the event as a
// nested run, until the script raises the menu-exit or interrupt flag. The
// rkt family keeps its menus in scope frames stacked by level.
#include <cstring>

#include "vm/vm_private.h"

namespace kz3 {
namespace {

GameVmState* vm_of(MenuRunState& m) { return m.services ? m.services->vm : nullptr; }

// A slot counts as defined once it holds a code pointer. The range test comes first, so the table
// is not indexed past its end.
bool defined(const GameVmState& vm, uint32_t n) {
  return n < kProcedureCount && vm.procedures.entries[n].code != nullptr;
}

// Indexes the table without a check, so the caller must pass n below kProcedureCount. The caller's
// code, base and IP are restored only after a successful run; on an error the procedure's code
// stays loaded.
Error run_procedure(GameVmState& vm, uint32_t n) {
  const VmCodeState saved = vm_code_save(vm);
  vm_code_load(vm, vm.procedures.entries[n]);
  KZ3_TRY(vm_nested_run(vm));
  vm_code_load(vm, saved);
  return Error::None;
}

// The menu event of a pass. Not engine command 0: that is the System
// warning hook, which would log an unimplemented Util for every idle pass.
Error send_event(MenuRunState& m, GameVmState& vm, uint32_t event) {
  // A bound event handler replaces the built-in behaviour completely: neither the engine frame nor
  // the sleep below happens.
  if (m.event != nullptr) return m.event(m.event_context, m, event);
  KZ3_TRY(vm_engine_frame(vm));
  // Only event 16, sent when no input was reported, goes on to the Sleep command. A pass with
  // input ends after its engine frame.
  if (event != 16) return Error::None;
  if (m.services->command == nullptr) return Error::Unimplemented;
  EngineCommand sleep;
  sleep.number = EngineCommandKind::Sleep;
  engine_command_set_field(sleep, 0, 16);
  return m.services->command(m.services->context, sleep);
}

Error phase(MenuRunState& m, uint8_t p) {
  return m.phase ? m.phase(m.phase_context, m, p) : Error::None;
}

// The interrupt flag is read only when menu-exit is clear; either one ends the menu.
Result<bool> leave(const GameVmState& vm) {
  KZ3_TRY_READ(exit, vm_flag_test(*vm.memory, kFlagMenuExit));
  if (exit) return true;
  return vm_flag_test(*vm.memory, kFlagInterrupt);
}

// The first input code 0..5 that reports an event, or 6.
Result<uint32_t> poll_input(MenuRunState& m) {
  if (m.services->input_state == nullptr) return Error::Unimplemented;
  for (uint32_t code = 0; code < 6; ++code) {
    KZ3_TRY_READ(held, m.services->input_state(m.services->context, code));
    // Only bit 0 counts, and the lowest code wins: with codes 1 and 4 both reporting, this pass
    // handles 1.
    if (held & 1) return code;
  }
  return 6u;
}

Error run_rkt(MenuRunState& m, GameVmState& vm) {
  KZ3_TRY(send_event(m, vm, 0));
  KZ3_TRY(phase(m, 0));
  if (defined(vm, 8)) KZ3_TRY(run_procedure(vm, 8));
  KZ3_TRY(phase(m, 1));
  for (;;) {
    KZ3_TRY_READ(out, leave(vm));
    if (out) return Error::None;
    if (defined(vm, 9)) KZ3_TRY(vm_menu_run_procedure(m, 9));
    // Tested a second time because procedure 9 may have raised a flag; without this, one more
    // input would be polled and handled.
    KZ3_TRY_READ(out2, leave(vm));
    if (out2) return Error::None;
    KZ3_TRY_READ(code, poll_input(m));
    if (code == 6) {
      KZ3_TRY(send_event(m, vm, 16));
      continue;
    }
    // Codes 0 to 5 map to procedures 2 to 7, so code 3 runs procedure 5. An undefined one is
    // skipped, but its event is still sent.
    const uint32_t proc = code + 2;
    if (defined(vm, proc)) {
      // Codes 0 and 1 run directly; 2 to 5 go through the variant that calls the procedure_run
      // hook before and after.
      if (code < 2) {
        KZ3_TRY(run_procedure(vm, proc));
      } else {
        KZ3_TRY(vm_menu_run_procedure(m, proc));
      }
    }
    KZ3_TRY(send_event(m, vm, code));
  }
}

// All eight procedures 32 to 39 must be defined before anything runs; the first gap raises a
// diagnostic carrying its number.
Error run_flat(MenuRunState& m, GameVmState& vm) {
  for (uint32_t n = 32; n <= 39; ++n)
    if (!defined(vm, n)) {
      VmDiagnostic d;
      d.kind = static_cast<uint8_t>(DiagnosticKind::runtime);
      std::memcpy(d.runtime_record, &n, 4);
      d.runtime_record[15] = 15;  // "Procedure %d is undefined in menuexec"
      return vm_raise_host(vm, d);
    }
  // The entry count is published before procedure 38 runs, so the set-up procedure can already
  // read it.
  KZ3_TRY_READ(count, vm_menu_entry_count(*vm.memory));
  KZ3_TRY(vm_sysvar_write(*vm.memory, SysVar::NrMenuEntries, static_cast<uint16_t>(count)));
  KZ3_TRY(send_event(m, vm, 0));
  KZ3_TRY(phase(m, 0));
  KZ3_TRY(run_procedure(vm, 38));
  KZ3_TRY(phase(m, 1));
  for (;;) {
    KZ3_TRY_READ(out, leave(vm));
    if (out) break;
    KZ3_TRY(vm_menu_run_procedure(m, 39));
    KZ3_TRY_READ(out2, leave(vm));
    if (out2) break;
    KZ3_TRY_READ(code, poll_input(m));
    switch (code) {
      case 0:
        KZ3_TRY(run_procedure(vm, 32));
        break;
      case 1:
        // Such a game gets event 1 twice, before procedure 33 and again after the switch.
        if (vm.descriptor->menu_double_event1) KZ3_TRY(send_event(m, vm, 1));
        KZ3_TRY(run_procedure(vm, 33));
        break;
      case 6:
        KZ3_TRY(send_event(m, vm, 16));
        // Continues the outer loop, so the idle code 6 never reaches the event call after the
        // switch.
        continue;
      default:
        // Codes 2 to 5 select procedures 34 to 37.
        KZ3_TRY(vm_menu_run_procedure(m, 32 + code));
        break;
    }
    KZ3_TRY(send_event(m, vm, code));
  }
  m.flat_ready = 0;
  return Error::None;
}

}  // namespace

// The hook gets 0 before and 1 after the run, the latter even when the run failed. The run's own
// error takes precedence over the hook's; a failure of the first hook call prevents both.
Error vm_menu_run_procedure(MenuRunState& m, uint32_t n) {
  GameVmState* vm = vm_of(m);
  if (vm == nullptr) return Error::UnboundDriverSlot;
  if (m.procedure_run) KZ3_TRY(m.procedure_run(m.procedure_context, 0));
  const Error e = n < kProcedureCount ? run_procedure(*vm, n) : Error::ProcedureIndexOutOfBounds;
  if (m.procedure_run) {
    const Error after = m.procedure_run(m.procedure_context, 1);
    if (e == Error::None) return after;
  }
  return e;
}

Error vm_menu_scope_load(MenuRunState& m, uint32_t index) {
  GameVmState* vm = vm_of(m);
  if (vm == nullptr) return Error::UnboundDriverSlot;
  VmMemory& mem = *vm->memory;
  if (!vm_mem_fits(mem, kVmMenuEntryAddresses, 4 * kVmMenuEntries)) return Error::OutOfBounds;
  std::memset(mem.image + kVmMenuEntryAddresses, 0, 4 * kVmMenuEntries);
  // Filling with 0xFF marks every entry number as having no slot.
  std::memset(m.number_to_slot, 0xFF, sizeof m.number_to_slot);
  uint32_t count = 0;
  // An index above 15 has no frame and loads an empty menu with count 0.
  if (index <= 15) {
    const MenuScopeFrame& f = m.frames[index];
    count = f.count;
    for (uint32_t k = 0; k < f.count; ++k) {
      KZ3_TRY(vm_mem_write32(mem, kVmMenuEntryAddresses + 4 * k, f.pairs[k][0]));
      KZ3_TRY(vm_mem_write32(mem, kVmMenuEntryNumbers + 4 * k, f.pairs[k][1]));
      // Numbers 7 and 3 in the first two pairs give slot 0 for 7 and slot 1 for 3. A repeated
      // number ends up with its last slot.
      if (f.pairs[k][1] < kVmMenuEntries) m.number_to_slot[f.pairs[k][1]] = k;
    }
  }
  return vm_sysvar_write(mem, SysVar::NrMenuEntries, static_cast<uint16_t>(count));
}

Error vm_game_menu_exec(MenuRunState& m) {
  GameVmState* vm = vm_of(m);
  if (vm == nullptr) return Error::UnboundDriverSlot;
  if (!vm->descriptor->sub_table_scope_menus) return run_flat(m, *vm);
  vm_menu_sync_clear(m, *vm);
  const uint32_t scope = vm->rkt_menu_arg;
  // Only a run that pushed a level pops one; leaving reloads the level
  // actually on top.
  const bool pushed = m.levels < 16;
  // The scope is stacked because a nested menu statement overwrites rkt_menu_arg, and the outer
  // level is needed again for the reload.
  if (pushed) m.level_stack[m.levels++] = scope;
  Error e = vm_menu_scope_load(m, scope);
  if (e == Error::None) e = run_rkt(m, *vm);
  if (pushed) --m.levels;
  if (m.levels > 0) {
    // The outer menu's entries are put back even after a failed run, but the earlier error is the
    // one returned.
    const Error reload = vm_menu_scope_load(m, m.level_stack[m.levels - 1]);
    if (e == Error::None) e = reload;
  }
  return e;
}

}  // namespace kz3
