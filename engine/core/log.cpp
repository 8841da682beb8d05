// core/log.cpp: the error printers, the log core's fatal sequence and the
// one-message builder mechanism. Lines are produced on the engine thread;
// the standard streams serialise their own writes.
#include "core/log.h"

#include <cstring>

#include "core/buffer.h"

namespace kz3 {
namespace {

// Returns n itself when no NUL lies in range, which is how callers with a fixed array detect an
// unterminated text. A null pointer counts as empty and never reaches memchr.
size_t cut_at_nul(const char* p, size_t n) {
  if (!p) return 0;
  const void* z = std::memchr(p, 0, n);
  return z ? static_cast<size_t>(static_cast<const char*>(z) - p) : n;
}

std::string_view cut(std::string_view s) {
  return {s.data(), cut_at_nul(s.data(), s.size())};
}

// The common body of the four printers. The line is formatted twice (for the
// hook and for the stream), so the arguments are walked twice.
Error print_error(LogConsole& console, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Runs in a fixed order: report hook, error stream, exit hook. A failure in the first returns at
// once, so nothing is printed and the fatal flag stays clear. None is never returned, even when
// each step succeeds.
Error print_error(LogConsole& console, const char* format, ...) {
  if (!format) return Error::NativeErrorFormattingFailed;
  if (console.fatal_report.enabled && console.fatal_report.fn) {
    char line[4096];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) return Error::NativeErrorFormattingFailed;
    // The length comes from a scan, not from n, because n is what the whole line would have
    // needed: a 5,000-byte line gives n = 5000 but len = 4095. The stream below still gets it
    // uncut.
    const size_t len = cut_at_nul(line, sizeof line);
    if (len == sizeof line) return Error::UnterminatedErrorMessage;
    if (Error e = console.fatal_report.fn(console.fatal_report.ctx, line, len);
        e != Error::None)
      return e;
  }
  if (console.err) {
    va_list args;
    // The first va_list was used up by vsnprintf, so the arguments need a fresh va_start here.
    va_start(args, format);
    std::vfprintf(console.err, format, args);
    va_end(args);
  }
  // Set before the exit hook runs, so it stays set even if that hook fails.
  console.fatal = 1;
  if (!console.exit_hook.fn) return Error::ExitRequested;
  Error e = console.exit_hook.fn(console.exit_hook.ctx, 1);
  return e == Error::None ? Error::ExitRequested : e;
}

// An unbound service is an error, so log_message stops at its first message instead of dropping
// the text silently.
Error send(const FatalReporter& r, const FatalMessage& m) {
  if (!r.service.send) return Error::AppPolicyNotBound;
  return r.service.send(r.service.ctx, m);
}

}  // namespace

void warning_sink_set_sticky(const WarningSink& sink, Error e) {
  if (sink.set_sticky_error) sink.set_sticky_error(sink.ctx, e);
}

Error log_printf_loc(LogConsole& console, const char* format,
                     const SourceLoc& loc) {
  // The format must consume file, function and line in this order; it is no literal here, so the
  // compiler cannot check it against the arguments.
  return print_error(console, format, loc.file, loc.function, loc.line);
}

Error log_printf_loc_arg(LogConsole& console, const char* format,
                         const SourceLoc& loc, uint32_t value) {
  return print_error(console, format, loc.file, loc.function, loc.line, value);
}

Error log_printf_loc_arg2(LogConsole& console, const char* format,
                          const SourceLoc& loc, int32_t len, const char* text) {
  // A negative precision would make "%.*s" read up to a NUL the text may
  // not have; such a length prints nothing of the text.
  return print_error(console, format, loc.file, loc.function, loc.line,
                     static_cast<int>(len < 0 ? 0 : len), text);
}

Error log_printf_loc_value(LogConsole& console, const char* format,
                           const SourceLoc& loc, const char* text) {
  return print_error(console, format, loc.file, loc.function, loc.line, text);
}

// The first failed send ends the sequence: if the dialog text fails, neither the debugger nor the
// exit message is sent. Full success still answers FatalExitRequested, never None.
Error log_message(const FatalReporter& reporter, std::string_view file,
                  std::string_view function, int32_t line,
                  std::string_view message) {
  char msg[1024];
  message = cut(message);
  // Leaves one byte for the NUL: a 2,000-byte message gives mlen 1023 and the terminator goes to
  // msg[1023].
  const size_t mlen = message.size() < 1023 ? message.size() : 1023;
  // An empty view may hold a null pointer, which memcpy must not receive even for zero bytes.
  if (mlen) std::memcpy(msg, message.data(), mlen);
  msg[mlen] = 0;

  // The longest value, -2147483648, takes 11 characters plus the NUL.
  char number[16];
  const int nlen = std::snprintf(number, sizeof number, "%d", static_cast<int>(line));
  if (nlen < 0) return Error::NativeErrorFormattingFailed;

  ByteBuffer text(reporter.allocator);
  for (std::string_view part :
       {std::string_view("ERROR("), cut(file), std::string_view(":"),
        cut(function), std::string_view(":"),
        std::string_view(number, static_cast<size_t>(nlen)),
        std::string_view("): "), std::string_view(msg, mlen)}) {
    if (Error e = text.append(part); e != Error::None) return Error::OutOfMemory;
  }

  FatalMessage m;
  m.tag = FatalTag::LogText;
  m.text = reinterpret_cast<const char*>(text.data());
  m.len = text.size();
  Error e = send(reporter, m);
  // Freed before the result is checked, so both paths release it. The text pointer is therefore
  // valid only during the send.
  text.reset();
  if (e != Error::None) return e;

  // The dialog gets the bare message, without the location prefix.
  m.tag = FatalTag::DialogText;
  m.text = msg;
  m.len = mlen;
  if (e = send(reporter, m); e != Error::None) return e;

  if (reporter.debugger) {
    FatalMessage d;
    d.tag = FatalTag::EnterDebugger;
    if (e = send(reporter, d); e != Error::None) return e;
  }

  FatalMessage x;
  x.tag = FatalTag::Exit;
  x.status = 1;
  e = send(reporter, x);
  return e == Error::None ? Error::FatalExitRequested : e;
}

// Consumes args: the caller must still call va_end and may not read them again.
Error log_message_vfmt(const FatalReporter& reporter, const SourceLoc& loc,
                       const char* format, va_list args) {
  if (!format) return Error::NativeErrorFormattingFailed;
  char buf[1024];
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  if (n < 0) return Error::NativeErrorFormattingFailed;
  const size_t len = cut_at_nul(buf, sizeof buf);
  if (len == sizeof buf) return Error::UnterminatedErrorMessage;
  return log_message(reporter, loc, std::string_view(buf, len));
}

Error log_message_fmt(const FatalReporter& reporter, const SourceLoc& loc,
                      const char* format, ...) {
  va_list args;
  va_start(args, format);
  Error e = log_message_vfmt(reporter, loc, format, args);
  va_end(args);
  return e;
}

void log_dump_line(LogConsole& console, std::string_view text) {
  if (console.output_disabled || !console.out) return;
  // An oversized line is dropped whole; as an int its length could turn negative, which printf
  // treats as no precision at all.
  if (text.size() > kMaxPrintableText) return;
  std::fprintf(console.out, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(console.out);
}

// No newline is added after the message, so the format must bring its own.
void log_warning(LogConsole& console, const SourceLoc& loc, const char* format,
                 ...) {
  if (!console.err) return;
  std::fprintf(console.err, "*WARNING*(%s:%s:%d): ", loc.file, loc.function,
               static_cast<int>(loc.line));
  va_list args;
  va_start(args, format);
  std::vfprintf(console.err, format, args);
  va_end(args);
}

Result<size_t> log_writer_file_write(FILE* f, std::span<const std::string_view> runs,
                                     size_t repeat) {
  size_t total = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    // Runs "ab" and "c" with repeat 3 write "abccc" and answer 5; repeat 0 leaves out the last
    // run.
    const size_t times = i + 1 == runs.size() ? repeat : 1;
    for (size_t k = 0; k < times; ++k) {
      const std::string_view run = runs[i];
      if (run.empty()) continue;
      // A short write loses the count, but the bytes already written stay in the stream.
      if (std::fwrite(run.data(), 1, run.size(), f) != run.size()) return Error::WriteFailed;
      total += run.size();
    }
  }
  return total;
}

// Since stdio buffers, a write that seemed to succeed may first fail here.
Error log_writer_file_flush(FILE* f) {
  return std::fflush(f) == 0 ? Error::None : Error::WriteFailed;
}

}  // namespace kz3
