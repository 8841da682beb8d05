// runtimes/tavernoki2/tavernoki2_script.cpp: the game's scripts on the core VM:
// loading a MES into the file-data area under its upper-case name, running
// it (with the script switch a statement may leave pending), procedures as
// nested runs, and the owner callbacks: the backlog bytes, the VM's
// diagnostics and per-statement events (position reports, input steps,
// presents), the random source and the refused breakpoint.
#include <cstring>

#include "core/byte_order.h"
#include "runtimes/tavernoki2/tavernoki2.h"

namespace kz3 {
namespace {

// Routes the core VM's requests to a Tavernoki2Machine, which the callbacks recover from their
// opaque context pointer. The current script's name lives at the start of the VM image; a load
// rewrites it there, fetches the resource by it and copies the bytes into VM memory. The run loop
// then executes the core until no further script is pending, while procedures save and restore the
// code state around a run of their own. Events raised on the way are sorted by kind to the host
// trace, the backlog, the input wait or the display.
Tavernoki2Machine& machine_of(void* ctx) { return *static_cast<Tavernoki2Machine*>(ctx); }

// The current script's name: the image's bytes before the first NUL.
Result<std::string_view> image_name(const Tavernoki2Machine& m) {
  if (!m.vm_image || m.vm_image_size == 0) return Error::OutOfBounds;
  const void* nul = std::memchr(m.vm_image, 0, m.vm_image_size);
  if (!nul) return Error::UnterminatedString;
  return std::string_view(reinterpret_cast<const char*>(m.vm_image),
                          static_cast<const uint8_t*>(nul) - m.vm_image);
}

// A fatal report must not let the script go on: a handler that answers None is turned into
// FatalExitReturned.
Error fatal_answer(Error e) { return e != Error::None ? e : Error::FatalExitReturned; }

Error backlog_line(Tavernoki2Machine& m) {
  if (m.vm_image_size < uint64_t{kT2Flags} + 2) return Error::OutOfBounds;
  const uint16_t flags = load_le16(m.vm_image + kT2Flags);
  // Work happens only with 0x20 set and 0x40 clear; setting 0x40 (0x20 becomes 0x60) makes later
  // calls do nothing until that bit is cleared.
  if (!(flags & 0x20) || (flags & 0x40)) return Error::None;
  store_le16(m.vm_image + kT2Flags, static_cast<uint16_t>(flags | 0x40));
  if (m.backlog_current == kTavernoki2BacklogRecords) {
    for (uint32_t i = 1; i < kTavernoki2BacklogRecords; ++i) m.backlog[i - 1] = m.backlog[i];
    m.backlog_current = kTavernoki2BacklogRecords - 1;
  }
  if (m.backlog_current < kTavernoki2BacklogRecords) {
    Tavernoki2BacklogRecord& r = m.backlog[m.backlog_current];
    r.length = 0;
    r.fields[0] = r.fields[1] = 0;
  }
  return Error::None;
}

// --- The owner callbacks --------------------------------------------------------------

Error owner_engine(void* ctx, CoreVm&, const CoreEngineRequest& r) {
  Tavernoki2VmEvent e;
  e.kind = static_cast<uint8_t>(r.kind);
  e.diagnostic = r.diagnostic;
  e.name = r.text;
  return tavernoki2_vm_diagnostic(machine_of(ctx), e);
}
Error owner_game(void* ctx, CoreVm& vm, const GameHookRequest& r) {
  return tavernoki2_host_request(machine_of(ctx), vm, r);
}
Result<uint8_t> owner_breakpoint(void*, CoreVm&, uint64_t) {
  return Error::UnsupportedTavernoki2DebugBreakpoint;
}
Error owner_mes_load(void* ctx, CoreVm&, std::string_view name) {
  return tavernoki2_mes_load(machine_of(ctx), name);
}
Error owner_mes_run(void* ctx, CoreVm&) { return tavernoki2_mes_run(machine_of(ctx)); }
Error owner_call(void* ctx, CoreVm&, uint32_t n) { return tavernoki2_call_procedure(machine_of(ctx), n); }
Result<uint32_t> owner_rand(void* ctx) { return vm_service_rand(&machine_of(ctx).rand_context); }
Error owner_byte(void* ctx, uint8_t byte) { return tavernoki2_backlog_append_byte(machine_of(ctx), byte); }
Error owner_missing(void*, const MissingParamReport&) {
  return Error::UnexpectedTavernoki2MissingParameterDiagnostic;
}

}  // namespace

// The context here is null, yet all but the breakpoint and missing-parameter callbacks dereference
// it as the machine, so the VM has to be given the machine's address before it runs.
const CoreVmOwner kTavernoki2VmOwner = {
    .context = nullptr,
    .engine_request = owner_engine,
    .game_request = owner_game,
    .breakpoint = owner_breakpoint,
    .mes_load = owner_mes_load,
    .mes_run = owner_mes_run,
    .mes_call_indexed = owner_call,
    .rand = owner_rand,
    .byte_log = owner_byte,
    .missing_param = owner_missing,
};

Error tavernoki2_mes_load(Tavernoki2Machine& m, std::string_view name) {
  const size_t nul = name.find('\0');
  if (nul != std::string_view::npos) name = name.substr(0, nul);
  // A name that already starts at the image is left in place; any other needs room for its bytes
  // and a NUL, and may overlap the image, hence memmove.
  if (reinterpret_cast<const uint8_t*>(name.data()) != m.vm_image) {
    if (!m.vm_image || name.size() + 1 > m.vm_image_size) return Error::OutOfBounds;
    std::memmove(m.vm_image, name.data(), name.size());
    m.vm_image[name.size()] = 0;
  }
  KZ3_TRY_READ(stored, image_name(m));
  // stored points at these same bytes, so the lookup below sees the upper-case name: 'a' (97)
  // becomes 'A' (65).
  for (size_t i = 0; i < stored.size(); ++i)
    if (m.vm_image[i] >= 'a' && m.vm_image[i] <= 'z') m.vm_image[i] = static_cast<uint8_t>(m.vm_image[i] - 32);
  Tavernoki2Resource r = tavernoki2_load_resource(m, 0, stored);
  if (r.error != Error::None) return r.error;
  if (!r.owned) {
    Tavernoki2VmEvent e;
    e.kind = 1;
    e.name = stored;
    return fatal_answer(tavernoki2_vm_diagnostic(m, e));
  }
  LoadedFile f;
  f.name = stored;
  f.bytes = r.bytes.data();
  f.size = r.bytes.size();
  f.found = 1;
  const Error copied = vm_core_copy_to_memory(m.vm, f, 0);
  // The resource is freed even when the copy failed, and an error from freeing is reported ahead
  // of the copy's.
  const Error freed = tavernoki2_free_resource(m, r);
  return freed != Error::None ? freed : copied;
}

Error tavernoki2_mes_run(Tavernoki2Machine& m) {
  for (;;) {
    KZ3_TRY(vm_core_run(m.vm));
    if (!m.vm.mes_load_pending) return Error::None;
    // A statement named the next script: it runs from its start.
    m.vm.mes_load_pending = 0;
    // The extra zero byte terminates a name that fills all kCoreMesName bytes.
    char name[kCoreMesName + 1] = {};
    std::memcpy(name, m.vm.next_mes, kCoreMesName);
    KZ3_TRY(tavernoki2_mes_load(m, vm_cstr_slice(name, sizeof name)));
    m.vm.reader.ip = 0;
  }
}

Error tavernoki2_call_procedure(Tavernoki2Machine& m, uint32_t n) {
  if (n >= kProcedureCount) {
    VmDiagnostic d;
    d.value = n;
    d.kind = static_cast<uint8_t>(DiagnosticKind::procedure_call);
    return fatal_answer(tavernoki2_report_source_fatal(m, d));
  }
  // Keeps the caller's code state so that it resumes where it was once the procedure's run is
  // over. A script switch left pending is not acted on here; tavernoki2_mes_run does that.
  const VmCodeState saved = vm_core_code_save(m.vm);
  vm_core_code_load(m.vm, m.vm.procedures.entries[n]);
  KZ3_TRY(vm_core_run(m.vm));
  vm_core_code_load(m.vm, saved);
  return Error::None;
}

Error tavernoki2_backlog_append_byte(Tavernoki2Machine& m, uint8_t byte) {
  if (m.backlog_current >= kTavernoki2BacklogRecords) return Error::Tavernoki2BacklogOverflow;
  Tavernoki2BacklogRecord& r = m.backlog[m.backlog_current];
  if (r.length >= kTavernoki2BacklogBytes) return Error::Tavernoki2BacklogRecordOverflow;
  r.text[r.length++] = byte;
  return Error::None;
}

Error tavernoki2_report_source_fatal(Tavernoki2Machine& m, const VmDiagnostic& d) {
  Tavernoki2TraceEvent e;
  e.kind = 6;
  e.diagnostic = &d;
  const Error err = m.host_callbacks.trace_event(*m.host_callbacks.context, e);
  // Never answers None: a trace that succeeds still ends as Tavernoki2SourceFatal, which stops the
  // caller.
  return err != Error::None ? err : Error::Tavernoki2SourceFatal;
}

Error tavernoki2_vm_diagnostic(Tavernoki2Machine& m, const Tavernoki2VmEvent& e) {
  switch (e.kind) {
    case 0: {
      KZ3_TRY_READ(name, image_name(m));
      Tavernoki2TraceEvent t;
      t.kind = 0;
      t.name = name;
      t.ip = m.vm.reader.ip;
      t.depth = m.vm.run_depth;
      return m.host_callbacks.trace_event(*m.host_callbacks.context, t);
    }
    case 1: {
      if (e.diagnostic) return tavernoki2_report_source_fatal(m, *e.diagnostic);
      // A script that could not be loaded: the load diagnostic with its name.
      VmDiagnostic d;
      d.kind = static_cast<uint8_t>(DiagnosticKind::load_mes);
      // The name travels as an address and a length, so its bytes must stay valid until the trace
      // callback returns.
      d.value = reinterpret_cast<uintptr_t>(e.name.data());
      d.extra = e.name.size();
      return tavernoki2_report_source_fatal(m, d);
    }
    case 2:
    case 3: return backlog_line(m);
    case 6: {
      const Tavernoki2Answer step = tavernoki2_input_wait(m.input);
      if (step.error != Error::None) return step.error;
      // A step value other than 1 or a set quit flag counts as a closed window; the running query
      // is made only after both have passed.
      if (step.value != 1 || m.input.quit) return Error::Tavernoki2WindowClosed;
      const Tavernoki2Answer running = tavernoki2_query_running(m);
      if (running.error != Error::None) return running.error;
      return running.value ? Error::None : Error::Tavernoki2WindowClosed;
    }
    case 9: return tavernoki2_present(m.display, false);
    case 10: return Error::UnsupportedTavernoki2KzwinText;
    case 11: return Error::MissingTavernoki2File;
    case 12: return Error::Tavernoki2FileOutsideArena;
    // Kinds without a case, such as 4, 5, 7 and 8, are accepted and ignored.
    default: return Error::None;
  }
}

}  // namespace kz3
