// text/texthook_capture.cpp: the text capture's flush, which hands the recent
// line to the host when it changed and finished lines to the clipboard and
// standard output; the host's enable and pause switches; and the texthook
// and backlog diagnostics.
#include <cinttypes>
#include <cstring>

#include "platform/platform_context.h"
#include "text/texthook.h"

namespace kz3 {
namespace {

// Any 64-bit hash serves: it only detects a change of the capture buffer.
uint64_t capture_hash(const uint8_t* p, size_t n) {
  // The XOR comes before the multiply, so each byte affects every later step and the order of
  // bytes counts. Unsigned overflow simply wraps.
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

// The length is dropped here, so the text must end in a NUL; texthook_capture writes one before
// this call.
Error clipboard(void*, const char* text, size_t) { return platform_svc_set_clipboard_text(text); }

Error standard_output(void* ctx, const char* text, size_t len) {
  auto* pc = static_cast<PlatformContext*>(ctx);
  if (!pc->console) return Error::StdoutFailed;
  return platform_svc_write_stdout(*pc->console, text, len);
}

void overflow(void* ctx, uint64_t size) {
  auto* pc = static_cast<PlatformContext*>(ctx);
  if (pc->console) texthook_diag_sink(*pc->console, size);
}

}  // namespace

// The result keeps a plain pointer to pc as its ctx, so pc must outlive any capture state that
// holds these operations.
TextCapturePlatform texthook_platform(PlatformContext& pc) {
  return TextCapturePlatform{&pc, clipboard, standard_output, overflow};
}

void texthook_push(TextCaptureState& st, const uint8_t* bytes, size_t count) {
  // Marks where this push begins, even if nothing of it fits.
  st.segment_start = st.capture_length;
  // Room left; capture_length must not exceed kTextCaptureSize or this subtraction wraps. With
  // 2046 bytes held, a 3-byte character gives n = 2; bytes[2] and bytes[1] are continuation bytes,
  // so n falls to 0 and nothing is added.
  size_t n = kTextCaptureSize - st.capture_length;
  if (count < n) n = count;
  // The recent line stays valid UTF-8: a character that does not fit whole
  // is dropped whole.
  if (n < count)
    while (n > 0 && (bytes[n] & 0xC0) == 0x80) --n;
  if (n) std::memcpy(st.capture + st.capture_length, bytes, n);
  st.capture_length += n;
}

Error texthook_capture(TextCaptureState& st, Allocator a) {
  // The notify flag lasts for one flush: it is read, then set back to 1, so a suppressed flush
  // doesn't silence the next one.
  const uint8_t notify = st.notify;
  st.notify = 1;
  if (st.pending) {
    st.captured = 1;
    if (st.host.present && st.host.fn) {
      const size_t n = st.capture_length;
      const uint64_t h = capture_hash(st.capture, n);
      if (n > 0 && notify == 1 && h != st.last_hash) {
        // The hash is stored only when the host is told. Text held back by notify 0 therefore
        // still counts as changed at the next pending flush.
        st.last_hash = h;
        st.host.fn(st.host.ctx, st.capture, n, st.line_serial);
      }
    }
  }
  st.pending = 0;
  // With both outputs off the line is left in place, not cleared. The conversion and allocation
  // failures below keep it too.
  if ((!st.clipboard && !st.standard_output) || st.line_length == 0) return Error::None;
  auto utf8 = text_to_utf8(a, st.code_page, std::string_view(st.line, st.line_length),
                           st.line_length);
  if (!utf8.ok()) return utf8.error;
  const size_t n = utf8.value.size();
  // Two spare bytes serve both outputs. For "abc", n is 3: the clipboard gets "abc", a newline and
  // a closing NUL outside the length of 4; standard output then gets 5 bytes, the NUL replaced by
  // a second newline. The clipboard must go first, while the NUL is still there.
  auto out = OwnedBytes::make(a, n + 2);
  if (!out.ok()) return Error::OutOfMemory;
  char* text = reinterpret_cast<char*>(out.value.data());
  if (n) std::memcpy(text, utf8.value.data(), n);
  text[n] = '\n';
  text[n + 1] = '\0';
  Error clip = Error::None;
  Error std_out = Error::None;
  if (st.clipboard)
    clip = st.platform.set_clipboard ? st.platform.set_clipboard(st.platform.ctx, text, n + 1)
                                     : Error::ClipboardFailed;
  if (st.standard_output) {
    text[n + 1] = '\n';
    std_out = st.platform.write_stdout ? st.platform.write_stdout(st.platform.ctx, text, n + 2)
                                       : Error::StdoutFailed;
  }
  // Both outputs have been tried by now, so the line is dropped even if one failed and isn't sent
  // twice. A clipboard error takes precedence over one from standard output.
  st.line_length = 0;
  st.line[0] = 0;
  return clip != Error::None ? clip : std_out;
}

Error texthook_capture_sink(PlatformContext& pc, TextCaptureState& st, Allocator a,
                            bool timed_wait_flag) {
  if (Error e = platform_context_sticky(pc); e != Error::None) return e;
  if (!platform_context_attached(pc)) return Error::AppPolicyNotBound;
  // Set only after the checks above, so a refused call leaves the flag as it was.
  st.notify = timed_wait_flag ? 1 : 0;
  if (Error e = texthook_capture(st, a); e != Error::None) return e;
  // Read again, so an error that became sticky during the flush reaches the caller.
  return platform_context_sticky(pc);
}

TextCaptureSwitch platform_svc_set_text_capture_enabled(PlatformContext& pc,
                                                        TextCaptureState& st,
                                                        uint32_t value) {
  if (Error e = platform_context_sticky(pc); e != Error::None) return {e, 0};
  if (!platform_context_attached(pc)) return {Error::AppPolicyNotBound, 0};
  // Only the low bit counts: 3 enables, 2 disables. Disabling also drops the pending mark, but
  // leaves the buffered text alone.
  st.capture_enabled = value & 1;
  if ((value & 1) == 0) st.captured = st.pending = 0;
  return {Error::None, uint8_t(value & 1)};
}

void platform_svc_set_text_capture_running(PlatformContext& pc, TextCaptureState& st,
                                           uint32_t value) {
  if (platform_context_sticky(pc) != Error::None || !platform_context_attached(pc)) return;
  // The stored flag is the inverse of the request: running 1 gives paused 0.
  st.paused = uint8_t(1 - (value & 1));
  if ((value & 1) == 0) st.captured = st.pending = 0;
}

void texthook_diag_sink(LogConsole& writer, uint64_t size) {
  log_warning(writer, SourceLoc{"texthook", "texthook_push", 71},
              "Text exceeded texthook buffer size (size=%u)\n", uint32_t(size));
}

void backlog_diag_sink(PlatformContext& pc, const BacklogDiag& d) {
  if (d.kind == 0) {
    if (!pc.console) return;
    const SourceLoc loc = (d.which & 1) ? SourceLoc{"backlog", "backlog_has_voice", 157}
                                        : SourceLoc{"backlog", "backlog_get_pointer", 144};
    log_warning(*pc.console, loc, "Invalid backlog index: %u\n", d.index);
    return;
  }
  if (platform_context_sticky(pc) != Error::None) return;
  if (!platform_context_attached(pc)) {
    platform_context_set_sticky(pc, Error::AppPolicyNotBound);
    return;
  }
  if (!pc.fatal_reporter) return;
  const Error e = log_message(*pc.fatal_reporter, SourceLoc{"backlog", "backlog_push_byte", 176},
                              "Backlog buffer overflow");
  // Checked again after logging, so an earlier sticky error is never overwritten.
  if (e != Error::None && platform_context_sticky(pc) == Error::None)
    platform_context_set_sticky(pc, e);
}

}  // namespace kz3
