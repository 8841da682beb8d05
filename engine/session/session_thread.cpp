// session/session_thread.cpp: the Session's engine thread and its ends: start, the
// thread body that turns engine main's outcome into the final state and
// error text, request stop, join, destroy and abandon, and the exit hooks
// through which engine code ends the run with a status.
#include <sys/mman.h>

#include <cstdio>
#include <cstring>

#include "audio/audio_mixer.h"
#include "session/session.h"
#include "session/session_export.h"
#include "session/session_seams.h"
#include "session/session_testing.h"

namespace kz3 {
namespace {

constexpr size_t kEngineStackBytes = 16777216;
constexpr size_t kEngineGuardBytes = 4096;

// The engine thread's stack is kept from one session to the next. A stack
// the C library maps itself has its pages handed back to the system when
// its thread ends, so every new engine thread met a page fault for each
// page of stack it reached again. The kept stack is taken by one thread at
// a time and given back only once that thread has been joined; a thread
// that is abandoned (detached) keeps it for good and later threads get
// stacks of the library's own, as before.
struct KeptStack {
  HostMutex lock;
  uint8_t* mapping = nullptr;  // a guard page, then kEngineStackBytes
  bool in_use = false;
};

KeptStack& kept_stack() {
  static KeptStack k;
  return k;
}

// The stack's lowest byte, or null when the kept stack is taken or cannot
// be mapped.
uint8_t* take_kept_stack() {
  KeptStack& k = kept_stack();
  HostLock lock(k.lock);
  if (k.in_use) return nullptr;
  if (!k.mapping) {
    void* m = mmap(nullptr, kEngineGuardBytes + kEngineStackBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    if (mprotect(m, kEngineGuardBytes, PROT_NONE) != 0) {
      munmap(m, kEngineGuardBytes + kEngineStackBytes);
      return nullptr;
    }
    k.mapping = static_cast<uint8_t*>(m);
  }
  k.in_use = true;
  return k.mapping + kEngineGuardBytes;
}

void give_back_kept_stack() {
  KeptStack& k = kept_stack();
  HostLock lock(k.lock);
  k.in_use = false;
}

// After the engine thread has been joined: its stack is free again.
void after_join(Session& s) {
  if (s.engine_stack_kept) give_back_kept_stack();
  s.engine_stack_kept = 0;
}

// The thread argument: an owned cell holding the Session's address.
struct ThreadCell {
  Session* session;
};

// Detaches the view, resets the presentation and frees the Session under
// session_registry_lock. The Session's mutex is not held.
void release_and_free(Session* s, Kz3NativeWindow* view, bool was_abandoned) {
  const SessionPlatformOps& platform = session_platform();
  if (view) (void)platform.detach_native_window(view);
  platform.shutdown_presentation();
  SessionRegistry& reg = session_registry();
  HostLock lock(reg.lock);
  session_free(s);
  reg.one_session_flag = 0;
  if (was_abandoned) reg.abandoned_session_count.fetch_sub(1);
  reg.slot_cond.broadcast();
}

void stop_steps(Session& s) {
  s.stop_requested = 1;
  s.capture_requested = 0;
  session_mark_poll_pending(s);
  session_cancel_rendering_for_stop(s);
  session_clear_input_queue(s);
}

void* session_thread_main(void* arg) {
  auto* cell = static_cast<ThreadCell*>(arg);
  Session* s = cell->session;
  const Allocator a = s->allocator;  // the cell outlives the Session

  audio_set_game_muted(s->mute_game_audio != 0);
  if (s->mute_game_audio) {
    static constexpr char kMuted[] =
        "Mute Game Audio: host mixer output is silent\n";
    (void)session_log_write(*s, kMuted, sizeof kMuted - 1);
  }

  const EngineMainResult r = session_engine_main()(*s);

  s->mutex.lock();
  if (r.error != Error::None) {
    if (!s->fault) session_record_message(*s, kMessageFatal, error_name(r.error));
    s->state = SessionState::Failed;
    s->exit_status = 1;
  } else {
    s->exit_status = r.exit_status;
    s->state = (r.exit_status != 0 || s->fault) ? SessionState::Failed
                                                : SessionState::Exited;
  }
  s->capture_requested = 0;
  session_cancel_rendering_for_stop(*s);
  if (s->exit_status != 0 && !s->fault) {
    char text[128];
    const int n = std::snprintf(text, sizeof text,
                                "Native KZ3 engine exited with status %d",
                                static_cast<int32_t>(s->exit_status));
    if (n > 0 && static_cast<size_t>(n) < sizeof text)
      session_record_message(*s, kMessageFatal, {text, static_cast<size_t>(n)});
    else
      session_record_message(*s, kMessageFatal,
                             "Native KZ3 engine exited with an error");
  }
  s->cond.broadcast();

  if (s->abandoned) {
    // Woken waiters see the stop or the abandon and leave; then it is ours.
    session_wait_host_calls(*s);
    Kz3NativeWindow* view = s->native_view;
    s->native_view = nullptr;
    s->mutex.unlock();
    release_and_free(s, view, true);
  } else {
    s->mutex.unlock();
  }
  allocator_free(a, cell, sizeof(ThreadCell), alignof(ThreadCell));
  return nullptr;
}

bool create_engine_thread(Session& s) {
  if (session_testing_thread_create_fails()) return false;
  auto* cell = static_cast<ThreadCell*>(
      allocator_alloc(s.allocator, sizeof(ThreadCell), alignof(ThreadCell)));
  if (!cell) return false;
  cell->session = &s;
  pthread_attr_t attr;
  bool ok = pthread_attr_init(&attr) == 0;
  uint8_t* stack = nullptr;
  if (ok) {
    stack = take_kept_stack();
    const bool sized =
        stack ? pthread_attr_setstack(&attr, stack, kEngineStackBytes) == 0
              : pthread_attr_setstacksize(&attr, kEngineStackBytes) == 0 &&
                    pthread_attr_setguardsize(&attr, kEngineGuardBytes) == 0;
    ok = sized && pthread_create(&s.engine_thread_handle, &attr, session_thread_main,
                                 cell) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!ok) {
    if (stack) give_back_kept_stack();
    allocator_free(s.allocator, cell, sizeof(ThreadCell), alignof(ThreadCell));
    return false;
  }
  s.engine_stack_kept = stack ? 1 : 0;
  return true;
}

Error exit_hook(void* ctx, uint32_t status) {
  auto* rec = static_cast<HostExitRecord*>(ctx);
  if (!rec) return Error::ExitRequested;
  if ((rec->run_state & 7u) == kHostRunStateDeinitialized)
    return Error::ApplicationDeinitialized;
  HostLock lock(rec->exit_mutex);
  if (!rec->exit_status_set) {
    rec->exit_status = status;
    rec->exit_status_set = 1;
  }
  return Error::ExitRequested;
}

}  // namespace

const void* session_testing_kept_stack(bool* in_use) {
  KeptStack& k = kept_stack();
  HostLock lock(k.lock);
  if (in_use) *in_use = k.in_use;
  return k.mapping ? k.mapping + kEngineGuardBytes : nullptr;
}

void session_clear_input_queue(Session& s) {
  s.input_count = 0;
  ++s.input_generation;
  s.hook_pending = 0;
}

void session_cancel_rendering_for_stop(Session& s) {
  RenderingRequestState& r = s.rendering;
  if (!r.request_pending) return;
  r.completed_request_id = r.pending_request_id;
  r.pending_request_id = 0;
  r.pending_settings = {};
  r.request_pending = 0;
  r.rendering_status = RenderingStatus::CanceledByStop;
}

Error session_exit_hook(void* ctx, uint32_t status) {
  return exit_hook(ctx, status);
}

Error session_exit_hook_unchecked(void* ctx, uint32_t status) {
  return exit_hook(ctx, status);
}

}  // namespace kz3

using namespace kz3;

extern "C" {

BKZ3_API int32_t bkz3_ios_session_start(Bkz3Session* handle) {
  return session_export_with(handle, [&](Session& s) {
    HostLock lock(s.mutex);
    // A view export inside the platform layer is an attach in progress: the
    // view must be in place before the engine thread can see it.
    if (s.state != SessionState::Created || s.view_call_active)
      return session_result(SessionResult::WrongState);
    session_text_capture().reset(s.surface_width, s.surface_height);
    s.state = SessionState::Booting;
    session_mark_poll_pending(s);
    if (!create_engine_thread(s)) {
      s.state = SessionState::Created;
      return session_result(SessionResult::ThreadFailed);
    }
    s.engine_thread_started = 1;
    return session_result(SessionResult::Ok);
  });
}

BKZ3_API int32_t bkz3_ios_session_request_stop(Bkz3Session* handle) {
  return session_export_with(handle, [&](Session& s) {
    HostLock lock(s.mutex);
    stop_steps(s);
    if (!session_state_terminal(s.state))
      s.state = s.engine_thread_started ? SessionState::Stopping
                                        : SessionState::Exited;
    s.cond.broadcast();
    return session_result(SessionResult::Ok);
  });
}

BKZ3_API int32_t bkz3_ios_session_join(Bkz3Session* handle,
                                       uint32_t timeout_ms) {
  return session_export_with(handle, [&](Session& s) {
    HostLock lock(s.mutex);
    if (s.joined || !s.engine_thread_started)
      return session_result(SessionResult::Ok);
    if (s.joining) return session_result(SessionResult::Busy);
    const uint64_t deadline =
        host_monotonic_ns() + static_cast<uint64_t>(timeout_ms) * 1000000u;
    session_host_call_begin(s);
    for (;;) {
      // Joined or abandoned meanwhile by another host thread: nothing left
      // to join. A join that another thread is inside: busy.
      if (s.joined || !s.engine_thread_started) {
        session_host_call_end(s);
        return session_result(SessionResult::Ok);
      }
      if (s.joining) {
        session_host_call_end(s);
        return session_result(SessionResult::Busy);
      }
      if (session_state_terminal(s.state)) break;
      if (host_monotonic_ns() >= deadline) {
        session_host_call_end(s);
        return session_result(SessionResult::TimedOut);
      }
      s.cond.wait_until(s.mutex, deadline);
    }
    s.joining = 1;
    const pthread_t thread = s.engine_thread_handle;
    lock.unlock();
    pthread_join(thread, nullptr);
    HostLock again(s.mutex);
    after_join(s);
    s.joined = 1;
    s.joining = 0;
    session_host_call_end(s);
    return session_result(SessionResult::Ok);
  });
}

BKZ3_API int32_t bkz3_ios_session_destroy(Bkz3Session* handle) {
  return session_export_with(handle, [&](Session& s) {
    {
      HostLock lock(s.mutex);
      for (;;) {
        if ((s.engine_thread_started && !s.joined) || s.joining ||
            s.native_view || s.view_call_active)
          return session_result(SessionResult::WrongState);
        // A host thread still leaving a wait (woken by the stop) finishes
        // with the Session first.
        if (s.host_calls == 0) break;
        s.cond.wait(s.mutex);
      }
    }
    SessionRegistry& reg = session_registry();
    HostLock registry(reg.lock);
    {
      HostLock global(session_global_lock());
      session_text_capture().clear_locked();
    }
    session_free(&s);
    reg.one_session_flag = 0;
    reg.slot_cond.broadcast();
    return session_result(SessionResult::Ok);
  });
}

BKZ3_API int32_t bkz3_ios_session_abandon(Bkz3Session* handle) {
  return session_export_with(handle, [&](Session& s) {
    // The host gives the handle up here, whatever happens to the run.
    {
      HostLock registry(session_registry().lock);
      session_retire(&s);
    }
    s.mutex.lock();
    stop_steps(s);
    s.cond.broadcast();
    if (s.engine_thread_started && !s.joined &&
        !session_state_terminal(s.state)) {
      session_registry().abandoned_session_count.fetch_add(1);
      s.abandoned = 1;
      pthread_detach(s.engine_thread_handle);
      s.engine_thread_handle = pthread_t{};
      s.engine_thread_started = 0;
      s.engine_stack_kept = 0;  // the detached thread keeps the stack
      s.mutex.unlock();
      return session_result(SessionResult::Ok);
    }
    // The run is over (or never began): free the Session here, after any
    // join or view call of another host thread has finished with it.
    session_wait_host_calls(s);
    Kz3NativeWindow* view = s.native_view;
    s.native_view = nullptr;
    const bool must_join = s.engine_thread_started && !s.joined;
    const pthread_t thread = s.engine_thread_handle;
    s.engine_thread_handle = pthread_t{};
    s.joined = 1;
    const bool kept = s.engine_stack_kept != 0;
    s.engine_stack_kept = 0;
    s.mutex.unlock();
    if (must_join) pthread_join(thread, nullptr);
    if (must_join && kept) give_back_kept_stack();
    release_and_free(&s, view, false);
    return session_result(SessionResult::Ok);
  });
}

}  // extern "C"
