// runtime/session_seams.cpp: where the session interface finds its neighbours (engine
// main, the platform layer, the text capture, the state capture) and the
// stand-ins for a missing one, which never pretend: the missing state
// capture publishes nothing. The platform layer is the facade's own
// functions.
#include "session/session_seams.h"

#include <atomic>
#include <cstring>

#include "platform/platform.h"
#include "runtime/engine_main.h"
#include "session/session_testing.h"
#include "text/texthook_layout.h"
#include "vm/vm.h"

namespace kz3 {
namespace {

int32_t platform_missing_attach(Kz3NativeWindow*) { return 0; }
int32_t platform_missing_refresh() { return 0; }
int32_t platform_missing_detach(Kz3NativeWindow*) { return 0; }
void platform_missing_shutdown() {}
bool platform_missing_text_input() { return false; }
int32_t platform_missing_overlay() { return 0; }
void platform_missing_switch(int32_t) {}

// A missing text capture has no state to reset; the lock is still taken so
// that the order stays the real one.
void text_capture_missing_reset(uint32_t, uint32_t) {
  HostLock lock(session_global_lock());
}
void text_capture_missing_clear_locked() {}

// Without the state capture no document is published.
void state_capture_missing_capture(Session&, uint32_t, std::string_view) {}

// These four pointers hold overrides. Null means no override, and the getters below then return
// the built-in choice, so the program works before any setter has run. The setters store with
// release and the getters load with acquire, so a thread that sees a new table also sees its
// contents.
std::atomic<SessionEngineMainFn> g_engine_main{nullptr};
std::atomic<const SessionPlatformOps*> g_platform{nullptr};
std::atomic<const SessionTextCaptureOps*> g_text_capture{nullptr};
std::atomic<const SessionStateCaptureOps*> g_state_capture{nullptr};
std::atomic<bool> g_fail_thread_create{false};

}  // namespace

// The entries are positional and must stay in the order of the struct's fields. Both switch slots
// share one function because neither does anything with its argument.
const SessionPlatformOps kSessionPlatformMissing = {
    0,
    platform_missing_attach,
    platform_missing_refresh,
    platform_missing_detach,
    platform_missing_shutdown,
    platform_missing_text_input,
    platform_missing_overlay,
    platform_missing_switch,
    platform_missing_switch,
};

const SessionPlatformOps kSessionPlatformFacade = {
    1,
    platform_attach_native_window,
    platform_refresh_view,
    platform_detach_native_window,
    platform_shutdown_presentation,
    platform_is_text_input_active,
    platform_is_cursor_overlay_visible,
    platform_set_virtual_mouse_active,
    platform_set_pointer_cursor_active,
};

// The two null slots are allowed only because the wrappers below test them: a screen size is then
// dropped and a layout snapshot comes back empty.
const SessionTextCaptureOps kSessionTextCaptureMissing = {
    text_capture_missing_reset,
    text_capture_missing_clear_locked,
    nullptr,
    nullptr,
};

namespace {

// The reset entry takes the global lock itself, so it must not be called by a thread that already
// holds it unless that lock is recursive. The clear entry is the bare texthook function and gets
// no lock here.
void texthook_reset_under_global_lock(uint32_t width, uint32_t height) {
  HostLock global(session_global_lock());
  texthook_reset(width, height);
}

}  // namespace

const SessionTextCaptureOps kSessionTextCaptureTexthook = {
    texthook_reset_under_global_lock,
    texthook_clear,
    texthook_set_screen_size,
    texthook_layout_snapshot,
};

// Writes the VM's state text to the session log first, then asks for a state capture. The text is
// skipped unless the engine exists and its VM is ready, but the capture is requested in either
// case.
void vm_fatal_state_report(Session& s) {
  Engine* e = s.engine;
  if (e != nullptr && e->vm != nullptr && e->vm_ready) {
    // The callback captures nothing and gets the session back through the context pointer, so the
    // last argument must remain the Session that the cast expects.
    vm_fatal_state_text(
        *e->vm,
        [](void* ctx, const char* text, size_t n) {
          (void)session_log_write(*static_cast<Session*>(ctx), text, n);
        },
        &s);
  }
  // This goes through the getter, so an installed override receives the capture even when the
  // report was reached from another table.
  session_state_capture().capture_state(s, 1, "fault_handler");
}

const SessionStateCaptureOps kSessionStateCaptureMissing = {
    0,
    state_capture_missing_capture,
    vm_fatal_state_report,
};

void session_log_platform_missing(Session& s, std::string_view what) {
  static constexpr std::string_view kPrefix = "Platform layer is not built: ";
  char line[160];
  const size_t n = kPrefix.size() + what.size() + 1;
  // The prefix is 29 bytes and the newline one, so up to 130 bytes of text fit in the 160. Longer
  // text drops the whole line instead of cutting it.
  if (n > sizeof line) return;
  std::memcpy(line, kPrefix.data(), kPrefix.size());
  std::memcpy(line + kPrefix.size(), what.data(), what.size());
  // The line ends in a newline and no terminator, because the log call is given the exact length.
  line[n - 1] = '\n';
  (void)session_log_write(s, line, n);
}

SessionEngineMainFn session_engine_main() {
  SessionEngineMainFn fn = g_engine_main.load(std::memory_order_acquire);
  return fn ? fn : engine_main;
}

const SessionPlatformOps& session_platform() {
  const SessionPlatformOps* ops = g_platform.load(std::memory_order_acquire);
  return ops ? *ops : kSessionPlatformFacade;
}

const SessionTextCaptureOps& session_text_capture() {
  const SessionTextCaptureOps* ops =
      g_text_capture.load(std::memory_order_acquire);
  return ops ? *ops : kSessionTextCaptureTexthook;
}

const SessionStateCaptureOps& session_state_capture() {
  const SessionStateCaptureOps* ops =
      g_state_capture.load(std::memory_order_acquire);
  return ops ? *ops : kSessionStateCaptureDebug;
}

// Requests the same capture as the full fatal report but never looks at the engine or its VM.
void session_fatal_report_without_vm(Session& s) {
  session_state_capture().capture_state(s, 1, "fault_handler");
}

// Takes no lock of its own, unlike the reset entry; as the name says, the caller must already hold
// it.
void session_text_capture_set_screen_size_locked(uint32_t width,
                                                 uint32_t height) {
  const SessionTextCaptureOps& ops = session_text_capture();
  if (ops.set_screen_size_locked) ops.set_screen_size_locked(width, height);
}

// Fills the output on both paths, so the caller never reads an old snapshot.
void session_text_layout_snapshot(TextLayoutSnapshot* out) {
  const SessionTextCaptureOps& ops = session_text_capture();
  if (ops.layout_snapshot) {
    ops.layout_snapshot(out);
    return;
  }
  *out = TextLayoutSnapshot{};
}

void session_testing_set_engine_main(SessionEngineMainFn fn) {
  g_engine_main.store(fn, std::memory_order_release);
}
// Only the pointer is kept, so the table must outlive every use of it. Storing null brings back
// the facade table; the other table setters work the same way.
void session_testing_set_platform(const SessionPlatformOps* ops) {
  g_platform.store(ops, std::memory_order_release);
}
void session_testing_set_text_capture(const SessionTextCaptureOps* ops) {
  g_text_capture.store(ops, std::memory_order_release);
}
void session_testing_set_state_capture(const SessionStateCaptureOps* ops) {
  g_state_capture.store(ops, std::memory_order_release);
}
void session_testing_fail_thread_create(bool fail) {
  g_fail_thread_create.store(fail, std::memory_order_release);
}
bool session_testing_thread_create_fails() {
  return g_fail_thread_create.load(std::memory_order_acquire);
}

}  // namespace kz3
