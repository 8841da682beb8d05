// debug/state_capture.cpp: the safepoint capture. The Session's facts are
// copied into fixed stack buffers under its mutex, the document is written
// with no lock held, and the result is swapped in under the mutex again.
#include "debug/state_capture.h"

#include <atomic>
#include <cstring>

#include "core/clock.h"
#include "runtime/engine_record.h"
#include "runtime/special_runtime.h"
#include "session/session_seams.h"

namespace kz3 {
namespace {

// Null means that each runtime's own fill is used. It is atomic because the setter and the capture
// may run on different threads; the release store pairs with the acquire load in
// debug_capture_state.
std::atomic<NativeStateFill> g_native_fill{nullptr};

// What the capture copies out of the Session under its mutex.
struct SessionCopy {
  uint32_t state = 0;
  uint64_t frames = 0;
  uint64_t presented = 0;
  uint64_t polls = 0;
  int32_t last_code = 0;
  int32_t exit_status = 0;
  uint64_t error_count = 0;
  char error_text[kErrorTextBytes];
  char messages[kMessageRingSize][kMessageBytes];
  std::string_view logs[kMessageRingSize];
  uint32_t log_count = 0;
};

// The caller must hold the Session's mutex. Everything is copied by value, so the document can be
// written after the mutex is released.
void copy_session(const Session& s, SessionCopy& c) {
  c.state = static_cast<uint32_t>(s.state);
  c.frames = s.frame_generation;
  c.presented = s.presented_frames;
  c.polls = s.poll_count.load(std::memory_order_relaxed);
  c.last_code = s.last_message_kind;
  c.exit_status = static_cast<int32_t>(s.exit_status);
  c.error_count = s.error_count;
  c.error_text[0] = '\0';
  if (c.error_count != 0) std::memcpy(c.error_text, s.error_text, sizeof c.error_text);
  const uint64_t n = s.message_count < kMessageRingSize ? s.message_count : kMessageRingSize;
  // Finds the oldest message still in the ring. With a ring of 8 and ten messages written, next is
  // 10 and n is 8, so reading starts at slot 2. Adding the ring size before subtracting n keeps
  // the unsigned result from wrapping below zero.
  const uint64_t first = (s.message_next % kMessageRingSize + kMessageRingSize - n) % kMessageRingSize;
  for (uint64_t i = 0; i < n; ++i) {
    const size_t slot = static_cast<size_t>((first + i) % kMessageRingSize);
    // The stored length is capped at the slot size, so the copy stays inside both buffers.
    const size_t len = s.message_lengths[slot] <= kMessageBytes ? s.message_lengths[slot]
                                                                 : kMessageBytes;
    std::memcpy(c.messages[i], s.messages[slot], len);
    c.logs[i] = std::string_view(c.messages[i], len);
  }
  c.log_count = static_cast<uint32_t>(n);
}

void state_capture_ops_capture(Session& s, uint32_t mode, std::string_view safepoint) {
  debug_capture_state(s, mode, safepoint);
}

}  // namespace

void debug_testing_set_native_fill(NativeStateFill fill) {
  g_native_fill.store(fill, std::memory_order_release);
}

// Only bit 0 of fault matters: it forces a capture with no request pending. The work runs in three
// stages, copy, write and publish, and the two locks are taken one after the other, never nested.
void debug_capture_state(Session& s, uint32_t fault, std::string_view safepoint) {
  const bool forced = (fault & 1) != 0;
  SessionCopy copy;
  {
    HostLock lock(s.mutex);
    // This early return leaves the serial and the cached document as they were.
    if (!forced && !s.diagnostics_requested) return;
    copy_session(s, copy);
  }
  uint64_t line_sequence = 0;
  uint64_t line_length = 0;
  {
    HostLock lock(s.text_line_lock);
    line_sequence = s.text_line_serial;
    line_length = s.text_line_length;
  }

  StateCaptureContext c;
  c.profile = s.profile.data() == nullptr ? std::string_view()
                                          : vm_cstr_slice(s.profile.data(), s.profile.size());
  // A forced capture takes precedence, so a fault in state 3 reports "fault_cached" and not
  // "paused".
  c.status = forced ? "fault_cached" : copy.state == 3 ? "paused" : "ok";
  c.safepoint = safepoint;
  const int64_t now = clock_realtime_ms();
  // A negative clock reading becomes 0 instead of a huge unsigned number.
  c.timestamp_ms = now < 0 ? 0 : static_cast<uint64_t>(now);
  c.frame_count = copy.frames;
  c.presented_frames = copy.presented;
  c.polls = copy.polls;
  // Fatal needs both a recorded error and a negative last code; either one alone is not enough.
  c.fatal = copy.error_count != 0 && copy.last_code < 0;
  if (copy.error_count != 0) c.error_text = vm_cstr_slice(copy.error_text, sizeof copy.error_text);
  c.recent_line_sequence = line_sequence;
  c.recent_line_length = line_length;
  c.recent_logs = std::span<const std::string_view>(copy.logs, copy.log_count);
  c.state = copy.state;
  c.last_error_code = copy.last_code;
  c.exit_status = copy.exit_status;

  // The Engine and the special runtime belong to this thread: they are read
  // without the Session's mutex.
  Result<OwnedBytes> doc = Error::Unexpected;
  // The result starts as an error, so with no engine, no fill or a fill that answers false,
  // publishing still takes place and releases the waiters.
  if (s.engine != nullptr) {
    doc = debug_capture_write(*s.engine, c);
  } else if (s.special_runtime != nullptr) {
    NativeStateView view;
    NativeStateFill fill = g_native_fill.load(std::memory_order_acquire);
    if (fill == nullptr) fill = native_state_fill(special_profile_runtime(s.special_runtime->tag));
    if (fill != nullptr && fill(*s.special_runtime, view))
      doc = debug_capture_write_alt(s.allocator, view, c);
  }

  debug_capture_publish(s, std::move(doc));
}

void debug_capture_publish(Session& s, Result<OwnedBytes> doc) {
  HostLock lock(s.mutex);
  // A failed or oversized result leaves the previous document cached. The serial below advances
  // regardless, so it counts finished attempts, not new documents.
  if (doc.ok() && doc.value.size() <= kStateDocumentLimit) s.diagnostics_json = std::move(doc.value);
  s.diagnostics_requested = 0;
  ++s.diagnostics_serial;
  s.cond.broadcast();
}

const SessionStateCaptureOps kSessionStateCaptureDebug = {
    1,
    state_capture_ops_capture,
    vm_fatal_state_report,
};

}  // namespace kz3
