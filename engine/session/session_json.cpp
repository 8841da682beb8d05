// session/session_json.cpp: the two JSON documents the host reads from a Session:
// the text layout of the text on screen (built from the text subsystem's
// layout model, cached until the model changes) and the engine-state
// diagnostics, asked of the engine thread with a short deadline and written
// from the Session alone when the engine cannot answer.
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#include "core/json.h"
#include "core/buffer.h"
#include "session/session.h"
#include "session/session_export.h"
#include "session/session_json.h"
#include "session/session_seams.h"
#include "text/text_layout.h"
#include "core/utf8.h"

namespace kz3 {
namespace {

// Builds two JSON documents and copies them into host buffers. The layout path passes the surface
// size to the text subsystem, takes a snapshot, and serves or rebuilds one cache that all sessions
// share under its own lock. The diagnostics path raises a request under the session's mutex, waits
// for session_publish_diagnostics to advance a serial, then copies the published document or
// writes a fallback. The two report differently: layout returns a length or a negative number,
// diagnostics returns a result code and stores the length through a pointer.
constexpr size_t kLayoutMaxBlocks = 64;
// Counts the whole document, including the closing bracket and brace.
constexpr size_t kLayoutMaxBytes = 262144;
constexpr size_t kLayoutMinCapacity = 4096;
// Nanoseconds, so a quarter of a second; it is added to host_monotonic_ns to form a deadline.
constexpr uint64_t kDiagnosticsWaitNs = 250000000;

// The process-wide JSON cache of the text layout.
struct TextLayoutCache {
  // Guards the three fields below, and stays held while json is copied out to a host.
  HostMutex lock;  // text_layout_cache_lock
  ByteBuffer json;
  uint64_t sequence = 0;
  // Needed beside sequence, whose starting 0 could otherwise match a snapshot numbered 0 and serve
  // an empty document.
  bool valid = false;
};

TextLayoutCache& layout_cache() {
  static TextLayoutCache cache;
  return cache;
}

// The largest 64-bit value has 20 digits, so 24 characters suffice and the conversion cannot run
// out of room. to_chars writes no NUL, hence the explicit length.
Error append_u64(ByteBuffer& out, uint64_t v) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, v);
  return out.append(std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
}

// Stops at the first failed append and may leave half a block in out, which is why the caller
// passes a scratch buffer and not the document itself.
Error append_block(ByteBuffer& out, const TextLayoutBlock& b) {
  if (Error e = out.append("{\"block_id\":"); e != Error::None) return e;
  if (Error e = json_append_escaped(out, b.id, JsonBadBytes::Replace); e != Error::None) return e;
  // Role and writing mode come from fixed name tables and go in unescaped between literal quotes.
  // The id and the text are arbitrary bytes and go through the escaper.
  if (Error e = out.append(",\"role\":\""); e != Error::None) return e;
  if (Error e = out.append(text_role_name(b.role)); e != Error::None) return e;
  if (Error e = out.append("\",\"writing_mode\":\""); e != Error::None) return e;
  if (Error e = out.append(writing_mode_name(b.mode)); e != Error::None) return e;
  if (Error e = out.append("\",\"utf8_text\":"); e != Error::None) return e;
  if (Error e = json_append_escaped(out, b.text, JsonBadBytes::Replace); e != Error::None) return e;
  if (Error e = out.append(",\"clusters\":["); e != Error::None) return e;
  bool first = true;
  for (const TextLayoutCluster& c : b.clusters) {
    // Four numbers of at most 48 characters each and the keys fit here.
    char piece[256];
    size_t n = 0;
    // Copies without a bounds check. Keys, comma and brace take 32 characters and the four box
    // values at most 192, which leaves 32 of the 256 for s and e; recount before adding a field.
    auto put = [&](std::string_view t) {
      std::memcpy(piece + n, t.data(), t.size());
      n += t.size();
    };
    if (!first) put(",");
    first = false;
    // One buffer serves all six numbers because put copies each into piece before the next is
    // converted.
    char num[64];
    put("{\"s\":");
    put({num, static_cast<size_t>(std::to_chars(num, num + sizeof num, c.s).ptr - num)});
    put(",\"e\":");
    put({num, static_cast<size_t>(std::to_chars(num, num + sizeof num, c.e).ptr - num)});
    put(",\"x\":");
    put({num, session_layout_number(c.x, num)});
    put(",\"y\":");
    put({num, session_layout_number(c.y, num)});
    put(",\"w\":");
    put({num, session_layout_number(c.w, num)});
    put(",\"h\":");
    put({num, session_layout_number(c.h, num)});
    put("}");
    if (Error e = out.append(std::string_view(piece, n)); e != Error::None) return e;
  }
  return out.append("]}");
}

// Rebuilds the cached document from the snapshot (cache lock held).
Error rebuild_layout(TextLayoutCache& cache, const TextLayoutSnapshot& snap) {
  // Cleared first, so a failure anywhere below leaves the cache marked unusable and the next call
  // rebuilds it.
  cache.valid = false;
  cache.json.clear();
  if (cache.json.capacity() < kLayoutMinCapacity) {
    if (Error e = cache.json.reserve_exact(kLayoutMinCapacity); e != Error::None)
      return e;
  }
  ByteBuffer& out = cache.json;
  if (Error e = out.append("{\"schema\":1,\"sequence\":"); e != Error::None) return e;
  if (Error e = append_u64(out, snap.sequence); e != Error::None) return e;
  if (Error e = out.append(",\"canvas_width\":"); e != Error::None) return e;
  if (Error e = append_u64(out, snap.canvas_width); e != Error::None) return e;
  if (Error e = out.append(",\"canvas_height\":"); e != Error::None) return e;
  if (Error e = append_u64(out, snap.canvas_height); e != Error::None) return e;
  if (Error e = out.append(",\"blocks\":["); e != Error::None) return e;

  // Each block is built here first so that its size is known before the document grows; a block
  // goes in whole or not at all.
  ByteBuffer scratch(Allocator{});
  size_t written = 0;
  for (const TextLayoutBlock& b : snap.blocks) {
    if (written == kLayoutMaxBlocks) break;
    scratch.clear();
    if (Error e = append_block(scratch, b); e != Error::None) return e;
    const size_t comma = written > 0 ? 1 : 0;
    // The 2 reserves room for the closing "]}". With 262000 bytes written and a comma due, a block
    // of 141 bytes lands exactly on 262144 and fits; one of 142 does not. The loop ends there, so
    // later, smaller blocks are left out too and the output is an unbroken run from the first
    // block.
    if (out.size() + comma + scratch.size() + 2 > kLayoutMaxBytes) break;
    if (comma) {
      if (Error e = out.append(","); e != Error::None) return e;
    }
    if (Error e = out.append(scratch.bytes()); e != Error::None) return e;
    ++written;
  }
  if (Error e = out.append("]}"); e != Error::None) return e;
  // Recorded only once the document is closed, so a matching sequence stands for a complete text.
  cache.sequence = snap.sequence;
  cache.valid = true;
  return Error::None;
}

// Folds seven states into five words: Created reads as booting, and Stopping and Exited both read
// as halted.
std::string_view phase_name(SessionState s) {
  switch (s) {
    case SessionState::Created:
    case SessionState::Booting:
      return "booting";
    case SessionState::Running:
      return "running";
    case SessionState::Paused:
      return "paused";
    case SessionState::Stopping:
    case SessionState::Exited:
      return "halted";
    case SessionState::Failed:
      return "faulted";
  }
  return "running";
}

// Wall-clock time, truncated to the millisecond: 5 s and 250999999 ns give 5250. A failed read or
// a time before 1970 gives 0.
uint64_t epoch_ms() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                      static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return ms;
}

// The fallback document's fields, in order.
Error write_fallback(JsonWriter& w, const Session& s, std::string_view status,
                     uint64_t timestamp_ms) {
  const std::string_view profile = s.profile.text();
  // The first error sticks here. Each helper below does nothing once it is set, so the long field
  // list needs no checks and the error surfaces at the final return.
  Error e = Error::None;
  auto k = [&](std::string_view key) {
    if (e == Error::None) e = w.key(key);
  };
  auto str = [&](std::string_view v) {
    if (e == Error::None) e = w.string(v);
  };
  auto num = [&](uint64_t v) {
    if (e == Error::None) e = w.u64(v);
  };
  auto sig = [&](int32_t v) {
    if (e == Error::None) e = w.i32(v);
  };
  auto flag = [&](bool v) {
    if (e == Error::None) e = w.boolean(v);
  };
  auto nul = [&] {
    if (e == Error::None) e = w.null();
  };
  auto obj = [&] {
    if (e == Error::None) e = w.begin_object();
  };
  auto end_obj = [&] {
    if (e == Error::None) e = w.end_object();
  };
  auto arr = [&] {
    if (e == Error::None) e = w.begin_array();
  };
  auto end_arr = [&] {
    if (e == Error::None) e = w.end_array();
  };
  auto empty_obj = [&] {
    obj();
    end_obj();
  };
  auto empty_arr = [&] {
    arr();
    end_arr();
  };

  obj();
  k("schema"); str("brivantor.engine_state.v1");
  k("engineId"); str("kz3");
  k("engineVariant"); str(profile);
  k("engineVersion"); str("0.1.0");
  k("abiVersion"); str("0x00010001");

  k("capture"); obj();
  k("status"); str(status);
  k("timestampMs"); num(timestamp_ms);
  k("safepoint"); str("cached");
  k("truncated"); flag(false);
  end_obj();

  k("execution"); obj();
  k("phase"); str(phase_name(s.state));
  k("frameCount"); num(s.frame_generation);
  // A constant, not a measurement. In this object only phase and frameCount come from the Session.
  k("stepCount"); num(0);
  k("activeScript"); nul();
  k("activeLabel"); nul();
  k("programCounter"); num(0);
  k("lineNumber"); num(0);
  k("waitState"); nul();
  k("callStack"); empty_arr();
  k("recentOps"); empty_arr();
  end_obj();

  k("data"); obj();
  k("redactionPolicy"); str("safe_primitives_only");
  k("flagCount"); num(0);
  k("nonZeroFlagCount"); num(0);
  k("numericVarCount"); num(0);
  k("stringVarCount"); num(0);
  k("bankDigests"); empty_obj();
  k("sampleSwitches"); empty_obj();
  k("sampleNumbers"); empty_obj();
  end_obj();

  k("media"); obj();
  // The surface size is the only part of this object read from the Session; the rest is fixed.
  k("logicalWidth"); num(s.surface_width);
  k("logicalHeight"); num(s.surface_height);
  k("renderer"); str("software");
  k("activeLayers"); num(0);
  k("loadedTextures"); num(0);
  k("audioVoicesLoaded"); num(0);
  k("audioVoicesPlaying"); num(0);
  k("moviePlaying"); flag(false);
  k("choiceCount"); num(0);
  end_obj();

  k("io"); obj();
  k("mountedArchives"); empty_arr();
  k("encoding"); nul();
  k("compatibilityProfile"); str(profile);
  k("missingResources"); empty_arr();
  end_obj();

  k("faultContext"); obj();
  k("lastErrorCode");
  // Needs a recorded error and a negative latest message kind. After an error followed by a
  // message of kind 0 or above, the code is null while lastErrorMessage can still carry the text.
  if (s.error_count > 0 && s.last_message_kind < 0)
    str("kz3_fatal");
  else
    nul();
  k("lastErrorMessage");
  // Bounded by the array, so text that fills it without a NUL is not read past its end.
  const size_t text_len = strnlen(s.error_text, sizeof s.error_text);
  if (s.error_count > 0 && text_len > 0)
    str(std::string_view(s.error_text, text_len));
  else
    nul();
  k("unimplementedOps"); empty_obj();
  k("recentLogs"); arr();
  // message_count may exceed the ring, in which case just the messages still held are listed.
  const uint64_t count =
      s.message_count < kMessageRingSize ? s.message_count : kMessageRingSize;
  for (uint64_t i = 0; i < count; ++i) {
    // Walks from oldest to newest. In a ring of 8 with 10 messages and message_next at 2, count is
    // 8 and the slots run 2 to 7, then 0 and 1. Adding the ring size before subtracting count
    // keeps the unsigned sum from wrapping below zero.
    const size_t slot = static_cast<size_t>(
        (s.message_next + kMessageRingSize - count + i) % kMessageRingSize);
    str(std::string_view(s.messages[slot], s.message_lengths[slot]));
  }
  end_arr();
  end_obj();

  k("engineSpecific"); obj();
  k("driver"); str("host_fallback");
  end_obj();

  k("engine"); str("kz3");
  k("profile"); str(profile);
  k("state"); num(static_cast<uint32_t>(s.state));
  k("width"); num(s.surface_width);
  k("height"); num(s.surface_height);
  k("frames"); num(s.presented_frames);
  k("generation"); num(s.frame_generation);
  k("polls"); num(s.poll_count);
  // Written as signed because the kind can be negative, unlike the counters above it.
  k("last_result"); sig(s.last_message_kind);
  k("exit_status"); sig(static_cast<int32_t>(s.exit_status));
  end_obj();
  return e;
}

// Copies a document into the host's buffer: 0 copied (with a NUL when there
// is room), 1 when no buffer was given or it is too small.
int32_t copy_document(std::string_view doc, char* buffer, uint64_t capacity,
                      uint64_t* out_length) {
  *out_length = doc.size();
  // The length is already stored, so a host can call with no buffer, read the size and call again.
  // A capacity equal to the size is enough here: 100 bytes fit a buffer of 100, without a NUL.
  if (!buffer || capacity < doc.size())
    return session_result(SessionResult::BufferTooSmall);
  if (!doc.empty()) std::memcpy(buffer, doc.data(), doc.size());
  if (capacity > doc.size()) buffer[doc.size()] = '\0';
  return session_result(SessionResult::Ok);
}

}  // namespace

HostMutex& session_text_layout_cache_lock() { return layout_cache().lock; }

// Does not lock by itself; the caller has to hold the mutex given by
// session_text_layout_cache_lock. The text stays in place until the next layout call rebuilds it.
void session_text_layout_cache_invalidate() { layout_cache().valid = false; }

std::string_view text_role_name(TextRole r) {
  switch (r) {
    case TextRole::Dialogue: return "dialogue";
    case TextRole::Speaker: return "speaker";
    case TextRole::Choice: return "choice";
    case TextRole::Ui: return "ui";
  }
  return "dialogue";
}

std::string_view writing_mode_name(WritingMode m) {
  switch (m) {
    case WritingMode::Ltr: return "ltr";
    case WritingMode::Rtl: return "rtl";
    case WritingMode::VerticalRl: return "vertical_rl";
  }
  return "ltr";
}


// Writes no NUL, so callers must use the returned length. The conversion may use 60 of the 64
// characters, which leaves room for the ".0" added at the end.
size_t session_layout_number(float v, char out[64]) {
  if (!std::isfinite(v)) v = 0.0f;
  // 12.34 becomes 123.4, then 123, then 12.3. Halves round away from zero, so 0.25 gives 0.3. A
  // value such as -0.04 yields negative zero, which the next test replaces with plain zero to
  // avoid "-0.0".
  float r = std::round(v * 10.0f) / 10.0f;
  // A box so large that ten times it overflows is written as 0.0 as well.
  if (!std::isfinite(r) || r == 0.0f) r = 0.0f;
  // The shortest digits that read back as r, never with an exponent.
  const auto res = std::to_chars(out, out + 60, r, std::chars_format::fixed);
  size_t n = static_cast<size_t>(res.ptr - out);
  // Whole numbers come out of to_chars without a point: 100 is written as "100" and becomes
  // "100.0" here.
  if (!std::memchr(out, '.', n)) {
    out[n++] = '.';
    out[n++] = '0';
  }
  return n;
}

Result<OwnedBytes> session_write_fallback_diagnostics(const Session& s,
                                                      std::string_view status) {
  return session_write_fallback_diagnostics_at(s, status, epoch_ms());
}

Result<OwnedBytes> session_write_fallback_diagnostics_at(const Session& s,
                                                         std::string_view status,
                                                         uint64_t timestamp_ms) {
  // Built with the Session's allocator; release hands the finished bytes to the result, so the
  // caller owns them.
  ByteBuffer buffer(s.allocator);
  JsonWriter w(buffer);
  if (Error e = write_fallback(w, s, status, timestamp_ms); e != Error::None)
    return e;
  return buffer.release();
}

void session_publish_diagnostics(Session& s, OwnedBytes document) {
  HostLock lock(s.mutex);
  s.diagnostics_json = std::move(document);
  s.diagnostics_requested = 0;
  // The waiting export compares this number, not the text, so a document identical to the last one
  // still ends its wait. It changes under the same lock as the document, so the waiter never sees
  // one without the other.
  ++s.diagnostics_serial;
  s.cond.broadcast();
}

// Returns the length when copied or merely asked for, 0 when there is no layout, -1 when the
// document cannot be built and -2 when the buffer is too small.
int32_t session_copy_text_layout_json(Session& s, uint64_t* out_sequence,
                                      char* buffer, uint64_t capacity) {
  uint32_t width = 0;
  uint32_t height = 0;
  {
    // The size is copied out in a scope of its own so that the session's mutex is released before
    // the global lock is taken; the two are never held together here.
    HostLock lock(s.mutex);
    width = s.surface_width;
    height = s.surface_height;
  }
  // A surface with no size yet is not passed on, so the text subsystem keeps the size it had.
  if (width != 0 && height != 0) {
    HostLock global(session_global_lock());
    session_text_capture_set_screen_size_locked(width, height);
  }

  TextLayoutCache& cache = layout_cache();
  HostLock lock(cache.lock);
  TextLayoutSnapshot snap;
  session_text_layout_snapshot(&snap);
  // Stored before any later return, so the host learns the sequence even when the answer is 0, -1
  // or -2.
  if (out_sequence) *out_sequence = snap.sequence;
  if (!snap.has_layout) {
    if (buffer && capacity > 0) buffer[0] = '\0';
    return 0;
  }
  // Rebuilds only when the snapshot has moved on or the cache was invalidated; repeated calls on
  // unchanged text reuse the stored bytes.
  if (!cache.valid || cache.sequence != snap.sequence) {
    if (rebuild_layout(cache, snap) != Error::None) return -1;
  }
  const size_t n = cache.json.size();
  // The length travels back as an int32_t, whose largest value this is.
  if (n > 2147483647u) return -1;
  if (!buffer) return static_cast<int32_t>(n);
  // Strictly less, because the NUL must fit too: a document of 500 bytes needs a capacity of 501.
  // The diagnostics copy asks for only 500.
  if (n < capacity) {
    std::memcpy(buffer, cache.json.data(), n);
    buffer[n] = '\0';
    return static_cast<int32_t>(n);
  }
  // Leaves an empty string, so a host that ignores -2 does not read stale bytes.
  if (capacity > 0) buffer[0] = '\0';
  return -2;
}

int32_t session_copy_diagnostics_json(Session& s, char* buffer,
                                      uint64_t capacity, uint64_t* out_length) {
  // A null buffer is accepted only with capacity 0, as a request for the size.
  if (!out_length || (!buffer && capacity != 0))
    return session_result(SessionResult::InvalidArgument);
  HostLock lock(s.mutex);
  std::string_view status = s.state == SessionState::Failed ? "fault_cached"
                                                            : "offline";
  // Only a started engine thread that is neither joined nor asked to stop can answer; otherwise
  // the wait is skipped.
  const bool askable =
      s.engine_thread_started && !s.joined && !s.stop_requested &&
      (s.state == SessionState::Booting || s.state == SessionState::Running ||
       s.state == SessionState::Paused);
  bool timed_out = false;
  if (askable && session_state_capture().available) {
    // Read under the mutex before the request is raised, so an answer cannot slip in between and
    // be missed.
    const uint64_t serial = s.diagnostics_serial;
    s.diagnostics_requested = 1;
    session_mark_poll_pending(s);
    s.cond.broadcast();
    // An absolute time, fixed once, so wakeups meant for other waiters do not lengthen the total
    // wait.
    const uint64_t deadline = host_monotonic_ns() + kDiagnosticsWaitNs;
    session_host_call_begin(s);
    // The mutex is given up during the wait, so the state can change and is tested again after
    // each wakeup. A stop, exit or failure ends the loop without counting as a timeout.
    while (s.diagnostics_serial == serial && !s.stop_requested &&
           s.state != SessionState::Exited && s.state != SessionState::Failed) {
      if (host_monotonic_ns() >= deadline) {
        // Withdraws the request, since nobody is waiting for the answer any more.
        s.diagnostics_requested = 0;
        timed_out = true;
        break;
      }
      s.cond.wait_until(s.mutex, deadline);
    }
    // Reached on every way out of the loop, including the timeout's break, so it always pairs with
    // session_host_call_begin.
    session_host_call_end(s);
  }
  // After a timeout the fallback is written even if an older document is cached, so the host sees
  // the hang. Without a timeout the cached document wins, including one published before the
  // thread stopped.
  if (timed_out) {
    status = "timed_out_engine_hung";
  } else if (!s.diagnostics_json.empty()) {
    return copy_document(s.diagnostics_json.text(), buffer, capacity, out_length);
  } else if (s.state == SessionState::Failed) {
    // The session may have failed during the wait, after status was first chosen.
    status = "fault_cached";
  }
  // Runs with the mutex still held, as the fallback writer reads many fields that must agree with
  // each other.
  Result<OwnedBytes> doc = session_write_fallback_diagnostics(s, status);
  if (!doc.ok()) return session_result(SessionResult::OutOfMemory);
  return copy_document(doc.value.text(), buffer, capacity, out_length);
}

}  // namespace kz3

using namespace kz3;

extern "C" {

BKZ3_API int32_t bkz3_ios_session_copy_text_layout_json(Bkz3Session* handle,
                                                        uint64_t* out_sequence,
                                                        char* buffer,
                                                        uint64_t capacity) {
  return session_export_with(handle, [&](Session& s) {
    return session_copy_text_layout_json(s, out_sequence, buffer, capacity);
  });
}

// A second exported name for the call above; the handle is checked there, not here.
BKZ3_API int32_t bvkz3_copy_text_layout_json(Bkz3Session* handle,
                                             uint64_t* out_sequence,
                                             char* buffer, uint64_t capacity) {
  return bkz3_ios_session_copy_text_layout_json(handle, out_sequence, buffer,
                                                capacity);
}

BKZ3_API int32_t bkz3_ios_session_copy_diagnostics_json(Bkz3Session* handle,
                                                        char* buffer,
                                                        uint64_t capacity,
                                                        uint64_t* out_length) {
  return session_export_with(handle, [&](Session& s) {
    return session_copy_diagnostics_json(s, buffer, capacity, out_length);
  });
}

}  // extern "C"
