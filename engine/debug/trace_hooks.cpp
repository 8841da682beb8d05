// debug/trace_hooks.cpp: what the engine's set-up wires while the campaign
// trace is open: the request writer (asset loads, fatal diagnostics), the
// call writer of the System and Util calls the game's row selects, the
// snapshot hook of the input step, and the line of how the run ended.
#include <cstring>

#include "debug/snapshot.h"
#include "debug/trace.h"
#include "runtime/campaign_trace.h"
#include "runtime/engine_runtime.h"

namespace kz3 {
namespace {

void disable_op(CampaignTrace& t, LogConsole& console, std::string_view reason, Error e) {
  if (t.console == nullptr) t.console = &console;
  debug_trace_disable(t, reason, e);
}

uint32_t ticks_of(Engine& e) { return platform_svc_get_ticks(e.runtime->platform); }

void request_hook(void* ctx, GameVmState& vm, const HostRequest& r) {
  Engine& e = *static_cast<Engine*>(ctx);
  if (r.kind != HostRequestKind::MemoryWritten && r.kind != HostRequestKind::VmDiagnostic) return;
  debug_trace_request(e.trace, ticks_of(e), vm, r);
}

// Phase 0 before the call runs, 1 after it returned without error.
void call_hook(void* ctx, GameVmState& vm, const GameHookRequest& r, uint8_t phase) {
  Engine& e = *static_cast<Engine*>(ctx);
  if (r.tag != GameHookTag::System && r.tag != GameHookTag::Util) return;
  const GameModuleRow* row = e.runtime->module;
  if (row == nullptr || row->trace_calls == nullptr || !row->trace_calls(r.tag, r.call.number))
    return;
  VmCallTraceRecord rec;
  rec.event = r.tag == GameHookTag::System ? "syscall" : "utility";
  rec.mes = vm.memory ? debug_trace_mes(*vm.memory) : std::string_view();
  rec.handler = r.call.name;
  if (const VmParams* p = r.call.params) {
    rec.parameter_count = p->count < kVmParamCount ? p->count : kVmParamCount;
    for (uint32_t i = 0; i < rec.parameter_count; ++i) {
      if (p->entries[i].kind != kParamNumber) continue;
      uint32_t v = 0;
      std::memcpy(&v, p->entries[i].value, sizeof v);
      rec.parameters[i] = {v, true};
    }
  }
  rec.tick = ticks_of(e);
  rec.ip = vm.reader.ip;
  if (vm.code_base_known) rec.origin = vm.code_base;
  rec.scope = vm.run_depth;
  rec.number = r.call.number;
  rec.returned = phase != 0;
  debug_trace_vm_call_event(e.trace, rec);
}

void snapshot_hook(Engine& e) { debug_snapshot_at(e, ticks_of(e)); }

// The game menu (a popup menu) opening and closing.
void game_menu_hook(void* ctx, uint64_t entries, uint32_t window, uint8_t open) {
  Engine& e = *static_cast<Engine*>(ctx);
  if (e.runtime->vm == nullptr) return;
  debug_trace_game_menu(e.trace, ticks_of(e), *e.runtime->vm,
                        GameMenuTraceRecord{entries, window, open != 0});
}

}  // namespace

const CampaignTraceOps kCampaignTraceWriter = {debug_trace_open, disable_op};

void engine_trace_install(Engine& e) {
  if (e.runtime == nullptr) return;
  e.runtime->requests.trace = {&e, request_hook, call_hook, 1};
  e.snapshot_hook = {snapshot_hook, 1};
  e.runtime->popup.trace_hook = {&e, game_menu_hook, 1};
}

void engine_trace_run_end(Engine& e, Error run) {
  if (!e.trace.enabled || e.runtime == nullptr || e.runtime->vm == nullptr) return;
  debug_trace_run_end(e.trace, ticks_of(e), *e.runtime->vm, run);
}

}  // namespace kz3
