// text/texthook.h: text capture, the words of the current message handed to the
// host: the recent line, and finished lines on the clipboard and standard
// output when the run configuration asks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/alloc.h"
#include "core/codepage.h"
#include "core/error.h"
#include "core/log.h"

namespace kz3 {

struct PlatformContext;
struct VmMemory;

inline constexpr size_t kTextCaptureSize = 2048;
inline constexpr size_t kTextLineSize = 512;

// The session's publish-text-line hook.
struct TextHostHook {
  void* ctx = nullptr;
  void (*fn)(void* ctx, const uint8_t* text, size_t len, uint64_t serial) = nullptr;
  uint8_t present = 0;
};

// The platform operations of the capture.
struct TextCapturePlatform {
  void* ctx = nullptr;
  Error (*set_clipboard)(void* ctx, const char* text, size_t len) = nullptr;
  Error (*write_stdout)(void* ctx, const char* text, size_t len) = nullptr;
  void (*report_overflow)(void* ctx, uint64_t size) = nullptr;
};

struct TextCaptureState {
  TextHostHook host{};
  TextCapturePlatform platform{};
  uint64_t line_serial = 0;
  VmMemory* vm = nullptr;
  uint64_t line_length = 0;
  uint64_t segment_start = 0;
  uint64_t last_hash = 0;
  uint64_t capture_length = 0;
  uint16_t flush_position[2] = {};
  uint16_t capture_position[2] = {};
  uint16_t cursor_marks[3] = {};  // last cursor y, x mark, y mark
  uint8_t capture[kTextCaptureSize] = {};
  uint8_t capture_enabled = 1;
  char line[kTextLineSize] = {};
  uint8_t clipboard = 0;
  uint8_t standard_output = 0;
  uint8_t captured = 0;
  uint8_t pending = 0;
  uint8_t paused = 0;
  uint8_t continuation = 0;
  uint8_t notify = 1;
  CodePage code_page = CodePage::ShiftJis;
};

// The platform context's clipboard and standard output (the console's output
// stream) as the capture's operations, and the console for the overflow.
TextCapturePlatform texthook_platform(PlatformContext& pc);

// Appends UTF-8 text to the capture buffer. Text past the buffer's end is
// dropped, cut before the first character that does not fit whole.
void texthook_push(TextCaptureState& st, const uint8_t* bytes, size_t count);

// The flush: hands the capture buffer to the host when it changed and the
// line buffer to the clipboard and standard output when they are asked for.
Error texthook_capture(TextCaptureState& st, Allocator a);

// The service context's text capture hook: the caller's timed-wait flag
// (0 while a timed wait runs) decides whether this flush notifies the host.
Error texthook_capture_sink(PlatformContext& pc, TextCaptureState& st, Allocator a,
                            bool timed_wait_flag);

struct TextCaptureSwitch {
  Error error = Error::None;
  uint8_t value = 0;
};
TextCaptureSwitch platform_svc_set_text_capture_enabled(PlatformContext& pc,
                                                        TextCaptureState& st, uint32_t value);
void platform_svc_set_text_capture_running(PlatformContext& pc, TextCaptureState& st,
                                           uint32_t value);

// "*WARNING*(texthook:texthook_push:71): Text exceeded texthook buffer size
// (size=<size>)".
void texthook_diag_sink(LogConsole& writer, uint64_t size);

// The backlog's diagnostics: an invalid index is a warning; an overflow
// (kind not 0) an error that becomes the context's sticky error.
struct BacklogDiag {
  uint32_t index = 0;
  uint8_t which = 0;  // bit 0: the voice query
  uint8_t kind = 0;   // 0 invalid index, otherwise overflow
};
void backlog_diag_sink(PlatformContext& pc, const BacklogDiag& d);

}  // namespace kz3
