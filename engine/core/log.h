// core/log.h: the engine's diagnostic line shapes and its log core.
//
//   "*WARNING*(file:function:line): ..."  written by a catalogue to the error
//                                         stream; the operation goes on
//   "*ERROR*(file:function:line): ..."    written by an error printer; the
//                                         run ends with an exit request
//   "ERROR(file:function:line): ..."      built by log_message and handed to
//                                         the engine's message service
//   bare dump lines                       to the output stream, flushed
//
// Errors never exit the process: they answer ExitRequested (or the first
// failure met on the way), which every caller passes up unchanged.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"

namespace kz3 {

// Where a line was raised: the module's source path without extension
// ("vm", "pallowen/schedule"), the function and the source line.
struct SourceLoc {
  const char* file;
  const char* function;
  int32_t line;
};

// Receives each "*ERROR*" line before it is written (the Session records it
// for the host). An error answer stops the printer.
struct FatalReportHook {
  void* ctx = nullptr;
  Error (*fn)(void* ctx, const char* text, size_t len) = nullptr;
  uint8_t enabled = 0;
};

// The engine's exit request: records the status and answers ExitRequested.
struct ExitHook {
  void* ctx = nullptr;
  Error (*fn)(void* ctx, uint32_t status) = nullptr;
};

// The engine's output record.
struct LogConsole {
  Allocator allocator{};
  FILE* out = nullptr;  // dump lines
  FILE* err = nullptr;  // warnings and errors
  FatalReportHook fatal_report{};
  ExitHook exit_hook{};
  uint8_t output_disabled = 0;  // dump lines are dropped while set
  uint8_t fatal = 0;            // set once an error line requested the exit
};

// What the log core hands the engine's message service.
enum class FatalTag : uint8_t {
  LogText = 0,        // write the text to the error stream
  DialogText = 1,     // show the text to the user as the fatal message
  EnterDebugger = 2,  // no payload
  Exit = 3,           // request the exit with `status`
};

struct FatalMessage {
  const char* text = nullptr;
  size_t len = 0;
  uint32_t status = 0;
  FatalTag tag = FatalTag::LogText;
};

struct MessageService {
  void* ctx = nullptr;
  Error (*send)(void* ctx, const FatalMessage& msg) = nullptr;
};

// The log core's handle on the message service.
struct FatalReporter {
  Allocator allocator{};
  MessageService service{};
  uint8_t debugger = 0;  // a fatal error also enters the debugger
};

// Receiver of warnings that must not fail their operation: the console's
// error stream prints them; a warning that cannot be printed becomes the
// sink's sticky error (the first one wins; taken under the sink's own lock).
struct WarningSink {
  LogConsole* console = nullptr;
  void* ctx = nullptr;
  void (*set_sticky_error)(void* ctx, Error e) = nullptr;
};

void warning_sink_set_sticky(const WarningSink& sink, Error e);

// Texts printed through "%.*s" must fit an int.
inline constexpr size_t kMaxPrintableText = 2147483647;

// Error printers. `format` begins "*ERROR*(%s:%s:%d): " and its further
// placeholders take the values after the location.
Error log_printf_loc(LogConsole& console, const char* format,
                     const SourceLoc& loc);
Error log_printf_loc_arg(LogConsole& console, const char* format,
                         const SourceLoc& loc, uint32_t value);
Error log_printf_loc_arg2(LogConsole& console, const char* format,
                          const SourceLoc& loc, int32_t len, const char* text);
Error log_printf_loc_value(LogConsole& console, const char* format,
                           const SourceLoc& loc, const char* text);

// The log core: "ERROR(file:function:line): message" to the message
// service, then the dialog text, the debugger (when asked for) and the exit.
// Texts are used up to their first NUL; the message is cut to 1,023 bytes.
Error log_message(const FatalReporter& reporter, std::string_view file,
                  std::string_view function, int32_t line,
                  std::string_view message);
inline Error log_message(const FatalReporter& reporter, const SourceLoc& loc,
                         std::string_view message) {
  return log_message(reporter, loc.file, loc.function, loc.line, message);
}

// The mechanism of the one-message builders: formats into 1,024 bytes (cut
// at 1,023) and calls log_message. A formatter failure answers
// NativeErrorFormattingFailed.
Error log_message_fmt(const FatalReporter& reporter, const SourceLoc& loc,
                      const char* format, ...)
    __attribute__((format(printf, 3, 4)));
Error log_message_vfmt(const FatalReporter& reporter, const SourceLoc& loc,
                       const char* format, va_list args);

// Bare dump line: "%.*s\n" to the output stream, flushed; nothing while
// output is disabled.
void log_dump_line(LogConsole& console, std::string_view text);

// "*WARNING*(file:function:line): " + formatted message to the error stream
// (not flushed). Answers nothing: a written warning never fails.
void log_warning(LogConsole& console, const SourceLoc& loc, const char* format,
                 ...) __attribute__((format(printf, 3, 4)));

// The log writer over a stdio stream: writes each run once, the last one
// `repeat` times; answers the byte count.
Result<size_t> log_writer_file_write(FILE* f, std::span<const std::string_view> runs,
                                     size_t repeat);
Error log_writer_file_flush(FILE* f);

}  // namespace kz3
