// runtime/engine_requests.cpp: what the game VM asks of the engine between and
// inside statements: the fixed requests (diagnostics, backlog, text capture,
// bold, input step, animation tick, present, memory files) and the payload
// requests that reach the per-game driver hooks through the run-state guard.
#include "runtime/engine_requests.h"

#include <cstring>
#include <new>

#include "core/ascii.h"
#include "config/main.h"
#include "platform/platform_context.h"
#include "runtime/engine_record.h"
#include "text/texthook.h"

namespace kz3 {
namespace {

// The capture's line identity and cursor: 16-bit system variables.
Result<uint16_t> sysvar(const VmMemory& m, SysVar v) { return vm_sysvar_read(m, v); }

// Longest text, in bytes, that capture_lines adds to its line buffer. Longer text is reported and
// dropped whole, not cut.
constexpr size_t kLineLimit = 510;

// Request 3 while the host capture runs: the recent line the host reads.
Error capture_recent(TextCaptureState& st, Allocator a, const VmMemory& m,
                     std::string_view text) {
  // A paused or disabled capture returns before any mark is touched, so the line state is
  // unchanged when it resumes.
  if (!st.host.present || !st.capture_enabled || st.paused) return Error::None;
  Result<uint16_t> sx = sysvar(m, SysVar::TextStartX);
  Result<uint16_t> sy = sysvar(m, SysVar::TextStartY);
  // Unreadable start positions just skip the host's copy; capture_lines treats the same failure as
  // OutOfBounds.
  if (!sx.ok() || !sy.ok()) return Error::None;
  // A moved text start makes the old line state void. Clearing both flags forces the test below to
  // open a new line and raise line_serial.
  if (st.capture_position[0] != sx.value || st.capture_position[1] != sy.value) {
    st.capture_position[0] = sx.value;
    st.capture_position[1] = sy.value;
    st.captured = 0;
    st.pending = 0;
  }
  Result<OwnedBytes> utf8 = text_to_utf8(a, st.code_page, text, text.size());
  if (!utf8.ok()) return utf8.error;
  Result<uint16_t> cy = sysvar(m, SysVar::TextCursorY);
  Result<uint16_t> cx = sysvar(m, SysVar::TextCursorX);
  const uint16_t cursor_y = cy.ok() ? cy.value : 0;
  bool new_line_test = !st.pending;
  // draw_text sets continuation and leaves the cursor's end position in cursor_marks[1] (x) and
  // [2] (y). A cursor now before that point means the text was restarted. With marks x 200, y 40,
  // a cursor at 180, 40 is back, while 0, 56 is further on and the text joins the pending line.
  if (st.pending && st.continuation) {
    const uint16_t cursor_x = cx.ok() ? cx.value : 0;
    const bool back = cursor_y < st.cursor_marks[2] ||
                      (cursor_y == st.cursor_marks[2] && cursor_x < st.cursor_marks[1]);
    if (back) {
      st.captured = 0;
      st.pending = 0;
      new_line_test = true;
    } else {
      st.continuation = 0;
    }
  }
  if (new_line_test) {
    st.continuation = 0;
    bool new_line;
    // Away from the start column only a cursor above the last captured row (cursor_marks[0])
    // begins a new line. At the start column, or when x cannot be read, the first row does so too.
    // With start 16, 300 and last row 324, a cursor at 16, 300 is new and one at 40, 324 is not.
    if (cx.ok() && cx.value != sx.value)
      new_line = cursor_y < st.cursor_marks[0];
    else
      new_line = cursor_y == sy.value || cursor_y < st.cursor_marks[0];
    // Even without a cursor jump, a line counts as new when captured is clear or nothing has been
    // collected. The serial changes only here, so text joined to a pending line keeps its number.
    if (!st.captured || st.capture_length == 0 || new_line) {
      st.capture_length = 0;
      ++st.line_serial;
    }
    st.pending = 1;
  }
  st.captured = 0;
  st.cursor_marks[0] = cursor_y;
  texthook_push(st, utf8.value.data(), utf8.value.size());
  return Error::None;
}

// Request 3 for the clipboard and standard output: the finished lines.
Error capture_lines(TextCaptureState& st, Allocator a, const VmMemory& m, std::string_view text) {
  if (!st.clipboard && !st.standard_output) return Error::None;
  Result<uint16_t> sx = sysvar(m, SysVar::TextStartX);
  Result<uint16_t> sy = sysvar(m, SysVar::TextStartY);
  if (!sx.ok() || !sy.ok()) return Error::OutOfBounds;
  Error remembered = Error::None;
  // A clipboard or standard output failure does not stop the capture: the first one is remembered
  // and returned at the end, after the text has been buffered. Other errors end the call at once.
  auto flush = [&]() -> Error {
    const Error e = texthook_capture(st, a);
    if (e == Error::ClipboardFailed || e == Error::StdoutFailed) {
      if (remembered == Error::None) remembered = e;
      return Error::None;
    }
    return e;
  };
  // A new start position ends the collected line, so the flush must run before the new text is
  // appended.
  if (st.flush_position[0] != sx.value || st.flush_position[1] != sy.value) {
    st.flush_position[0] = sx.value;
    st.flush_position[1] = sy.value;
    if (Error e = flush(); e != Error::None) return e;
  }
  if (text.size() > kLineLimit) {
    // The reporter is optional. Returning remembered rather than None keeps a sink failure from
    // the flush above visible.
    if (st.platform.report_overflow) st.platform.report_overflow(st.platform.ctx, text.size());
    return remembered;
  }
  // The extra 1 leaves room for the NUL written below. After the flush up to 510 bytes and the NUL
  // are stored without another test, so kLineLimit and kTextLineSize must be changed together.
  if (st.line_length + text.size() + 1 >= kTextLineSize) {
    if (Error e = flush(); e != Error::None) return e;
    st.line_length = 0;
  }
  std::memcpy(st.line + st.line_length, text.data(), text.size());
  st.line_length += text.size();
  st.line[st.line_length] = '\0';
  // With the host capture off, each text is flushed as soon as it arrives; with it on, text
  // collects until the start moves or the buffer fills.
  if (!st.capture_enabled) {
    if (Error e = flush(); e != Error::None) return e;
    st.line_length = 0;
  }
  return remembered;
}

// Without capture state or VM memory this is a successful no-op. The text ends at its first NUL,
// and an error from the host's part keeps the clipboard and output part from running.
Error text_capture(RequestContext& c, std::string_view text) {
  if (!c.capture || !c.memory) return Error::None;
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  if (Error e = capture_recent(*c.capture, c.allocator, *c.memory, text); e != Error::None)
    return e;
  return capture_lines(*c.capture, c.allocator, *c.memory, text);
}

// The diagnostic borrows the name as pointer and length, so the name must outlive the report call.
Error text_diag(RequestContext& c, uint8_t kind, std::string_view name) {
  if (!c.diag) return Error::UnboundOperation;
  VmTextDiagnostic d;
  d.kind = kind;
  d.name = name.data();
  d.name_length = name.size();
  return vm_diag_report_text(*c.diag, d);
}

// The callback is optional, but the result is Unexpected either way, so callers can return it
// directly.
Error fault(RequestContext& c, std::string_view what) {
  if (c.fault) c.fault(c.fault_ctx, what);
  return Error::Unexpected;
}

Error need(Error (*fn)(void*), void* ctx) { return fn ? fn(ctx) : Error::UnboundOperation; }

// A name without a dot is compared whole, because npos + 1 wraps to 0. Only the last dot counts
// and case is ignored: "START.MES" gives 2, "x.y.s4" gives 3 and an unknown extension gives 4.
uint32_t extension_kind(std::string_view name) {
  const size_t dot = name.rfind('.');
  const std::string_view ext = name.substr(dot + 1);
  if (ascii_equal_any_case(ext, "a")) return 0;
  if (ascii_equal_any_case(ext, "a6")) return 1;
  if (ascii_equal_any_case(ext, "mes")) return 2;
  if (ascii_equal_any_case(ext, "s4")) return 3;
  return 4;
}

// Ranges are half-open, so 0x100 to 0x200 and 0x200 to 0x300 do not overlap. An empty range
// strictly inside another does count as overlapping.
bool overlaps(uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1) { return a0 < b1 && b0 < a1; }

}  // namespace

// --- Memory files ---------------------------------------------------------------

Error memory_files_forget(MemoryFileList& l, uint32_t address, uint32_t length) {
  // The sum is made in 64 bits so that a range near the top of the address space cannot wrap:
  // 0xFFFFFFF0 plus 0x20 gives 0x100000010.
  const uint64_t lo = address;
  const uint64_t hi = lo + length;
  // Entries that stay are moved down in place, which keeps them in the address order that
  // registration builds.
  size_t kept = 0;
  for (size_t i = 0; i < l.count; ++i) {
    MemoryFileEntry& e = l.entries[i];
    if (!overlaps(e.start, e.end, lo, hi)) {
      if (kept != i) l.entries[kept] = std::move(e);
      ++kept;
      continue;
    }
    // Loaded regions refer to a file by its start address, so both halves of a matching region are
    // set to -1 when the file is forgotten.
    for (size_t r = 0; r < l.region_count; ++r) {
      LoadedRegion& g = l.regions[r];
      for (int k = 0; k < 2; ++k)
        if (g.start[k] == e.start) g.start[k] = g.length[k] = -1;
    }
    e.name.reset();
  }
  // Moving entries down leaves stale slots at the tail, which are destroyed and rebuilt empty.
  // With four entries and the second dropped, kept is 3 and only slot 3 is rebuilt.
  for (size_t i = kept; i < l.count; ++i) l.entries[i].~MemoryFileEntry();
  for (size_t i = kept; i < l.count; ++i) new (&l.entries[i]) MemoryFileEntry();
  l.count = kept;
  return Error::None;
}

Error memory_files_register(MemoryFileList& l, std::string_view name, uint32_t address,
                            uint32_t size) {
  // The name is cut at its first NUL before the dot test, so a dot behind the NUL does not count
  // as an extension.
  const size_t nul = name.find('\0');
  if (nul != std::string_view::npos) name = name.substr(0, nul);
  if (name.find('.') == std::string_view::npos) return Error::IndeterminateFilenameExtension;
  const uint64_t lo = address;
  const uint64_t hi = lo + size;
  // at becomes the index of the first entry with a greater start, and l.count means none was
  // found; equal starts therefore go after existing ones. The loop runs on after a match because
  // the strict overlap test has to see the whole list.
  size_t at = l.count;
  for (size_t i = 0; i < l.count; ++i) {
    if (l.strict && overlaps(l.entries[i].start, l.entries[i].end, lo, hi))
      return Error::OverlappingMemoryFile;
    if (at == l.count && l.entries[i].start > lo) at = i;
  }
  // The name is copied before the list changes, so running out of memory here leaves the entries
  // as they were.
  Result<OwnedBytes> copy = OwnedBytes::copy_of(
      l.allocator, {reinterpret_cast<const uint8_t*>(name.data()), name.size()}, true);
  if (!copy.ok()) return copy.error;
  if (l.count == l.capacity) {
    // From an empty list the capacity grows to 4, then 10, then 19.
    const size_t grown = l.capacity + l.capacity / 2 + 4;
    auto* fresh = static_cast<MemoryFileEntry*>(
        allocator_alloc(l.allocator, grown * sizeof(MemoryFileEntry), alignof(MemoryFileEntry)));
    if (!fresh) return Error::OutOfMemory;
    // Entries own their names, so they are move-constructed into the new block and the old ones
    // destroyed. The old block is freed by its old size, so l.capacity may change only afterwards.
    for (size_t i = 0; i < l.count; ++i) {
      new (&fresh[i]) MemoryFileEntry(std::move(l.entries[i]));
      l.entries[i].~MemoryFileEntry();
    }
    if (l.entries)
      allocator_free(l.allocator, l.entries, l.capacity * sizeof(MemoryFileEntry),
                     alignof(MemoryFileEntry));
    l.entries = fresh;
    l.capacity = grown;
  }
  // The slot past the end is raw or stale memory and must be constructed before anything is
  // assigned to it. The shift runs from the back so that no entry is overwritten: with count 3 and
  // at 1, slot 2 moves to 3, then 1 to 2.
  new (&l.entries[l.count]) MemoryFileEntry();
  for (size_t i = l.count; i > at; --i) l.entries[i] = std::move(l.entries[i - 1]);
  MemoryFileEntry& e = l.entries[at];
  e.name = std::move(copy.value);
  e.kind = extension_kind(name);
  e.start = address;
  // The end is clamped to fit 32 bits: start 0xFFFFFFF0 with size 0x20 ends at 0xFFFFFFFF.
  e.end = static_cast<uint32_t>(hi > UINT32_MAX ? UINT32_MAX : hi);
  ++l.count;
  return Error::None;
}

// Only the first count slots hold live entries, while the block is freed by its full capacity. The
// list is left empty and can be registered into again.
void memory_files_free(MemoryFileList& l) {
  for (size_t i = 0; i < l.count; ++i) l.entries[i].~MemoryFileEntry();
  if (l.entries)
    allocator_free(l.allocator, l.entries, l.capacity * sizeof(MemoryFileEntry),
                   alignof(MemoryFileEntry));
  l.entries = nullptr;
  l.count = l.capacity = 0;
}

// --- Executors ------------------------------------------------------------------

Error text_command_execute_kind(RequestContext& c, GameVmState& vm, uint8_t kind,
                                const HostRequest& r) {
  // The trace comes before the kind is checked, so a refused request is recorded too.
  if (c.trace.enabled && c.trace.fixed) c.trace.fixed(c.trace.ctx, vm, r);
  // Kinds 0 to 13 are the ones the switch handles; a raw value beyond them is refused before the
  // cast to the enum.
  if (kind > 13) return fault(c, "a host request of an unknown kind");
  switch (static_cast<HostRequestKind>(kind)) {
    case HostRequestKind::VmDiagnostic:
      if (!c.diag || !r.diagnostic) return Error::UnboundOperation;
      return vm_diag_report(*c.diag, &vm, *r.diagnostic);
    case HostRequestKind::BacklogBegin:
      return c.backlog ? backlog_entry_begin(*c.backlog) : Error::UnboundOperation;
    case HostRequestKind::BacklogBeginNext:
      return c.backlog ? backlog_entry_begin_next(*c.backlog) : Error::UnboundOperation;
    case HostRequestKind::TextCapture:
      return text_capture(c, r.text);
    case HostRequestKind::FontWeight:
      if (!c.services.bold) return Error::UnboundOperation;
      // Only the low 16 bits of the request value reach the font weight service.
      return c.services.bold(c.services.ctx, static_cast<uint16_t>(r.value));
    case HostRequestKind::InputStep:
      return need(c.services.input_step, c.services.ctx);
    case HostRequestKind::AnimationTick:
      return need(c.services.animation_tick, c.services.ctx);
    case HostRequestKind::Idle:
      return Error::None;
    case HostRequestKind::Present:
      return need(c.services.present, c.services.ctx);
    case HostRequestKind::Secondary:
      return text_diag(c, 0, {});
    case HostRequestKind::FileNotFound:
      return text_diag(c, 1, r.text);
    case HostRequestKind::FileTooLarge:
      return text_diag(c, 2, {});
    case HostRequestKind::MemoryWriteBegin:
      // Breakpoints and file records of the range are dropped before the write, since they
      // describe contents about to be replaced.
      if (c.breakpoints.forget) c.breakpoints.forget(c.breakpoints.ctx, r.value, r.length);
      return memory_files_forget(c.files, r.value, r.length);
    case HostRequestKind::MemoryWritten: {
      // The breakpoint side hears of the file only once it is registered, so a refused name or
      // overlap is not announced as loaded.
      if (Error e = memory_files_register(c.files, r.text, r.value, r.length); e != Error::None)
        return e;
      return c.breakpoints.loaded ? c.breakpoints.loaded(c.breakpoints.ctx, r.text, r.value, r.length)
                                  : Error::None;
    }
  }
  return fault(c, "a host request of an unknown kind");
}

Error text_command_execute(void* ctx, GameVmState& vm, const HostRequest& r) {
  RequestContext& c = *static_cast<RequestContext*>(ctx);
  return text_command_execute_kind(c, vm, static_cast<uint8_t>(r.kind), r);
}

namespace {

// A named handler bypasses the text hook, the draw service and the capture marks below; those
// serve the engine's own drawing only.
Error draw_text(RequestContext& c, GameVmState& vm, const TextRequest& t) {
  GameDriverState* d = c.driver;
  // A handler is named (its name pointer is set): the game's text-output
  // hook draws.
  if (t.handler.data() != nullptr) {
    if (!d) return Error::GameNotConstructed;
    return platform_svc_game_hook_4(*d, t);
  }
  // The hook runs ahead of the drawing, and an error from it means the text is not drawn.
  if (c.text_hook.before)
    if (Error e = c.text_hook.before(c.text_hook.ctx, vm, t.text); e != Error::None) return e;
  if (!c.services.draw_text) return Error::UnboundOperation;
  if (Error e = c.services.draw_text(c.services.ctx, vm, t.text); e != Error::None) return e;
  TextCaptureState* st = c.capture;
  // Records where the drawing left the cursor, so that capture_recent can tell at the next text
  // whether it continues this line. A coordinate that cannot be read keeps its earlier mark.
  if (st && c.memory && st->host.present && st->capture_enabled && !st->paused && st->pending) {
    Result<uint16_t> cx = sysvar(*c.memory, SysVar::TextCursorX);
    Result<uint16_t> cy = sysvar(*c.memory, SysVar::TextCursorY);
    if (cx.ok()) st->cursor_marks[1] = cx.value;
    if (cy.ok()) st->cursor_marks[2] = cy.value;
    st->continuation = 1;
  }
  return Error::None;
}

}  // namespace

Error text_service_execute(void* ctx, GameVmState& vm, const GameHookRequest& r) {
  RequestContext& c = *static_cast<RequestContext*>(ctx);
  // The last argument is the phase: 0 before the work, 1 after it. A failed request returns early
  // and so leaves a phase 0 record alone.
  if (c.trace.enabled && c.trace.payload) c.trace.payload(c.trace.ctx, vm, r, 0);
  const uint8_t tag = static_cast<uint8_t>(r.tag);
  if (tag == 3) {
    if (Error e = draw_text(c, vm, r.text); e != Error::None) return e;
  } else if (tag > 7 || tag == 0) {
    // Tag 0 and tags above 7 are passed on as statements, with only the statement kind as
    // argument.
    if (!c.driver) return Error::GameNotConstructed;
    if (Error e = platform_svc_game_hook_1(*c.driver, r.statement_kind); e != Error::None)
      return e;
  } else if (tag == 7) {
    return fault(c, "a game-hook request of kind 7");
  } else {
    if (!c.driver) return Error::GameNotConstructed;
    GameDriverState& d = *c.driver;
    Error e = Error::None;
    switch (r.tag) {
      case GameHookTag::System: e = platform_svc_game_hook_2(d, r.call); break;
      case GameHookTag::Util: e = platform_svc_game_hook_3(d, r.call); break;
      case GameHookTag::Update: e = platform_svc_game_hook_5(d, r.update); break;
      case GameHookTag::MenuDefine: e = platform_svc_game_hook_6(d, r.menu); break;
      case GameHookTag::MenuExec: e = platform_svc_game_hook_7(d); break;
      case GameHookTag::Statement:
      case GameHookTag::Text: break;
    }
    if (e != Error::None) return e;
  }
  if (c.trace.enabled && c.trace.payload) c.trace.payload(c.trace.ctx, vm, r, 1);
  return Error::None;
}

// --- Run-state guard ----------------------------------------------------------------

Error game_driver_guard(uint8_t bound_state) {
  // States 2 and 3 may call the driver. States 1 and 4 have errors of their own, and the rest,
  // including the 0 and 5 that engine_destroy_state accepts, count as not constructed.
  switch (bound_state) {
    case 2:
    case 3: return Error::None;
    case 1: return Error::GameNotInitialized;
    case 4: return Error::GameInitializationFailed;
    default: return Error::GameNotConstructed;
  }
}

namespace {

// Common path of the seven hook calls: check the state, synchronise the menu, call, synchronise
// again. The second synchronisation runs even when the call failed, so menu changes made before
// the error are not lost.
template <class Call>
Error guarded(GameDriverState& d, Call call) {
  if (Error e = game_driver_guard(d.bound_state); e != Error::None) return e;
  if (!d.hooks || !d.vm) return Error::GameNotConstructed;
  if (d.menu_sync.fn) d.menu_sync.fn(d.menu_sync.ctx, d);
  // The handle is built after the first synchronisation because that call gets the driver state
  // and may change d.menu.
  DriverHandle h{{d.driver_payload, d.driver_tag}, d.menu};
  const Error e = call(h, *d.vm);
  if (d.menu_sync.fn) d.menu_sync.fn(d.menu_sync.ctx, d);
  return e;
}

Error missing_slot() { return Error::UnboundOperation; }

}  // namespace

// The slot is tested inside the lambda because guarded has by then proved d.hooks non-null;
// testing it earlier could dereference a null table. The other hook calls follow the same pattern.
Error platform_svc_game_hook_1(GameDriverState& d, uint8_t kind) {
  return guarded(d, [&](DriverHandle& h, GameVmState& vm) {
    return d.hooks->game_statement ? d.hooks->game_statement(h, vm, kind) : missing_slot();
  });
}
Error platform_svc_game_hook_2(GameDriverState& d, const CallRequest& r) {
  return guarded(d, [&](DriverHandle& h, GameVmState& vm) {
    return d.hooks->system ? d.hooks->system(h, vm, r) : missing_slot();
  });
}
Error platform_svc_game_hook_3(GameDriverState& d, const CallRequest& r) {
  return guarded(d, [&](DriverHandle& h, GameVmState& vm) {
    return d.hooks->util ? d.hooks->util(h, vm, r) : missing_slot();
  });
}
Error platform_svc_game_hook_4(GameDriverState& d, const TextRequest& r) {
  return guarded(d, [&](DriverHandle& h, GameVmState& vm) {
    return d.hooks->text ? d.hooks->text(h, vm, r) : missing_slot();
  });
}
Error platform_svc_game_hook_5(GameDriverState& d, std::string_view name) {
  return guarded(d, [&](DriverHandle& h, GameVmState& vm) {
    return d.hooks->update ? d.hooks->update(h, vm, name) : missing_slot();
  });
}
Error platform_svc_game_hook_6(GameDriverState& d, const MenuDefinition& m) {
  return guarded(d, [&](DriverHandle& h, GameVmState& vm) {
    return d.hooks->menu_state ? d.hooks->menu_state(h, vm, m) : missing_slot();
  });
}
Error platform_svc_game_hook_7(GameDriverState& d) {
  return guarded(d, [&](DriverHandle& h, GameVmState& vm) {
    return d.hooks->menu_exec ? d.hooks->menu_exec(h, vm) : missing_slot();
  });
}

// Null is accepted. When the state is neither 0 nor 5 nothing is freed and the caller still owns
// the object.
Error engine_destroy_state(GameDriverState* d) {
  if (!d) return Error::None;
  if (d->bound_state != 0 && d->bound_state != 5) return Error::GameStillConstructed;
  allocator_delete(d->allocator, d);
  return Error::None;
}

// --- Engine hooks ----------------------------------------------------------------------

Error engine_exit_forward(const EngineForwardRecord& r, uint64_t a, uint64_t b, uint64_t c,
                          uint64_t d, uint64_t e) {
  if (!r.fn) return Error::UnboundOperation;
  const Error err = r.fn(r.ctx, a, b, c, d, e);
  // Success becomes ExitRequested, so the caller sees an exit as a non-None result and unwinds; a
  // real error from the function takes precedence. engine_forward2 below passes success through
  // unchanged.
  return err == Error::None ? Error::ExitRequested : err;
}

Error engine_forward2(const EngineForward2& r, uint64_t a, uint64_t b) {
  return r.fn ? r.fn(r.ctx, a, b) : Error::UnboundOperation;
}

uint32_t engine_hook_forward(void* platform) {
  return platform_svc_get_ticks(*static_cast<PlatformContext*>(platform));
}

Error engine_restart_hook(PlatformContext& p, uint64_t, uint64_t, uint64_t, uint64_t,
                          uint64_t) {
  const auto* rc = static_cast<const RunConfig*>(p.run_config);
  if (!rc) return Error::MissingSavedProcess;
  const RestartHook& hook = rc->restart.restart_hook;
  if (hook.enabled && hook.fn) {
    const Error answer = hook.fn(hook.ctx);
    // The sticky error is read after the hook has run, so a platform failure raised during it
    // outranks the hook's own answer.
    const Error sticky = platform_context_sticky(p);
    if (sticky != Error::None) return sticky;
    return answer;
  }
  // A command-line run would execute itself again; a library never
  // replaces its host's process.
  const Error sticky = platform_context_sticky(p);
  return sticky != Error::None ? sticky : Error::MissingSavedProcess;
}

Error platform_game_ops_init(EngineServiceTable& t, int32_t* view_size, int64_t width,
                             int64_t height) {
  // Both sizes are checked before anything is written, so a refused size leaves the table and
  // view_size untouched.
  if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX)
    return Error::Unexpected;
  view_size[0] = static_cast<int32_t>(width);
  view_size[1] = static_cast<int32_t>(height);
  // The table keeps the pointer and not the two numbers, so view_size must live as long as the
  // table is used.
  t.engine_a = view_size;
  return Error::None;
}

// Equality is spelled out member by member; a member added to the table has to be added here, or
// tables differing only in it compare equal.
bool platform_game_ops_equal(const EngineServiceTable& a, const EngineServiceTable& b) {
  return a.vm == b.vm && a.context == b.context && a.engine_a == b.engine_a &&
         a.engine_b == b.engine_b && a.command == b.command && a.input_state == b.input_state &&
         a.mouse_position == b.mouse_position && a.colors == b.colors &&
         a.channel_active == b.channel_active && a.ticks == b.ticks && a.time == b.time &&
         a.localtime == b.localtime && a.asset_load == b.asset_load && a.cg_load == b.cg_load &&
         a.asset_release == b.asset_release && a.missing_context == b.missing_context &&
         a.missing == b.missing;
}

bool platform_vm_service_ops_equal(const VmServiceTable& a, const void* ctx_a,
                                   const VmServiceTable& b, const void* ctx_b) {
  // Contexts are compared by address, so equal functions over different contexts are not equal.
  // Two null contexts match and leave the decision to the table members.
  if ((ctx_a == nullptr) != (ctx_b == nullptr)) return false;
  if (ctx_a != ctx_b) return false;
  return a.context == b.context && a.rand == b.rand &&
         a.backlog_push_byte == b.backlog_push_byte && a.forward_event == b.forward_event &&
         a.forward == b.forward && a.text_command_execute == b.text_command_execute &&
         a.text_service_execute == b.text_service_execute && a.open_file == b.open_file &&
         a.release_file == b.release_file && a.breakpoint == b.breakpoint;
}

}  // namespace kz3
