// Log core and printers: byte-exact line shapes on memory streams, the
// fatal-report and exit hooks, the message service's tag sequence and every
// early answer of the sequence.
#include "core/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "support/memory_console.h"

namespace kz3 {
namespace {

using testing::MemStream;

// Records what the console passes to its two hooks and answers with whatever the test has set
// beforehand.
struct Hooks {
  std::vector<std::string> reports;
  std::vector<uint32_t> exits;
  Error report_answer = Error::None;
  Error exit_answer = Error::None;
  MemStream* err_at_report = nullptr;  // the error stream's text when reported
  std::string err_seen;

  static Error report(void* ctx, const char* text, size_t len) {
    auto* h = static_cast<Hooks*>(ctx);
    h->reports.emplace_back(text, len);
    // Takes the error stream's text at the moment of the call, which lets a test prove that the
    // report comes before the write.
    if (h->err_at_report) h->err_seen = h->err_at_report->text();
    return h->report_answer;
  }
  static Error exit(void* ctx, uint32_t status) {
    auto* h = static_cast<Hooks*>(ctx);
    h->exits.push_back(status);
    return h->exit_answer;
  }
};

// The console keeps pointers to the streams and hooks of this same object, so a fixture must stay
// where it was built; a copy would still point into the original.
struct ConsoleFixture {
  MemStream out, err;
  Hooks hooks;
  LogConsole console;

  explicit ConsoleFixture(bool report_enabled) {
    console.out = out.file();
    console.err = err.file();
    // The hook is installed in both cases and only its enable byte differs, so a test with false
    // proves that the flag is respected, not merely that a hook is absent.
    console.fatal_report = {&hooks, &Hooks::report,
                            static_cast<uint8_t>(report_enabled ? 1 : 0)};
    console.exit_hook = {&hooks, &Hooks::exit};
    hooks.err_at_report = &err;
  }
};

const SourceLoc kLoc{"pallowen/schedule", "schedule_run", 417};

TEST(LogPrinters, WriteExactLinesAndRequestTheExit) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything; they reach
    // kLoc because it is a namespace-scope constant.
    Error (*print)(LogConsole&);
    const char* line;
  };
  const Case cases[] = {
      {"plain",
       [](LogConsole& c) {
         return log_printf_loc(c, "*ERROR*(%s:%s:%d): Out of slots\n", kLoc);
       },
       "*ERROR*(pallowen/schedule:schedule_run:417): Out of slots\n"},
      {"one value",
       [](LogConsole& c) {
         // 4000000000 is above the largest signed 32-bit value, 2147483647, so treating it as
         // signed would print a negative number.
         return log_printf_loc_arg(c, "*ERROR*(%s:%s:%d): Bad index %u\n", kLoc,
                                   4000000000u);
       },
       "*ERROR*(pallowen/schedule:schedule_run:417): Bad index 4000000000\n"},
      {"counted text",
       [](LogConsole& c) {
         // The count limits the text: 6 bytes of "Out of memory" are "Out of".
         return log_printf_loc_arg2(c, "*ERROR*(%s:%s:%d): SDL_LockSurface: %.*s\n",
                                    kLoc, 6, "Out of memory");
       },
       "*ERROR*(pallowen/schedule:schedule_run:417): SDL_LockSurface: Out of\n"},
      {"negative length prints none of the text",
       [](LogConsole& c) {
         // There is no terminator here. To printf a negative precision means no precision at all,
         // so handing -1 straight to "%.*s" would read past these three bytes; the printer has to
         // treat it as zero length.
         const char unterminated[3] = {'a', 'b', 'c'};
         return log_printf_loc_arg2(c, "*ERROR*(%s:%s:%d): SDL_Init: %.*s\n",
                                    kLoc, -1, unterminated);
       },
       "*ERROR*(pallowen/schedule:schedule_run:417): SDL_Init: \n"},
      {"terminated text",
       [](LogConsole& c) {
         return log_printf_loc_value(c, "*ERROR*(%s:%s:%d): Missing '%s'\n",
                                     SourceLoc{"vm", "vm_load", -3}, "start.mes");
       },
       "*ERROR*(vm:vm_load:-3): Missing 'start.mes'\n"},
  };
  for (bool enabled : {false, true}) {
    for (const auto& c : cases) {
      ConsoleFixture f(enabled);
      // The exit hook answered None, yet the caller still gets ExitRequested and is expected to
      // unwind.
      EXPECT_EQ(c.print(f.console), Error::ExitRequested) << c.what;
      EXPECT_EQ(f.err.text(), c.line) << c.what;
      EXPECT_EQ(f.out.text(), "") << c.what;
      EXPECT_EQ(f.console.fatal, 1) << c.what;
      EXPECT_EQ(f.hooks.exits, std::vector<uint32_t>{1}) << c.what;
      if (enabled) {
        // The hook sees the same line before anything reaches the stream.
        ASSERT_EQ(f.hooks.reports.size(), 1u) << c.what;
        EXPECT_EQ(f.hooks.reports[0], c.line) << c.what;
        EXPECT_EQ(f.hooks.err_seen, "") << c.what;
      } else {
        EXPECT_TRUE(f.hooks.reports.empty()) << c.what;
      }
    }
  }
}

TEST(LogPrinters, HookAndExitAnswersComeBackUnchanged) {
  {
    // The fatal-report hook refuses: nothing written, flag and exit untouched.
    ConsoleFixture f(true);
    f.hooks.report_answer = Error::HostStopRequested;
    EXPECT_EQ(log_printf_loc(f.console, "*ERROR*(%s:%s:%d): x\n", kLoc),
              Error::HostStopRequested);
    EXPECT_EQ(f.err.text(), "");
    EXPECT_EQ(f.console.fatal, 0);
    EXPECT_TRUE(f.hooks.exits.empty());
  }
  {
    ConsoleFixture f(false);
    // A refused exit replaces ExitRequested in the answer but leaves the fatal flag at 1, whereas
    // a refused report leaves it at 0.
    f.hooks.exit_answer = Error::HostStopRequested;
    EXPECT_EQ(log_printf_loc(f.console, "*ERROR*(%s:%s:%d): x\n", kLoc),
              Error::HostStopRequested);
    EXPECT_EQ(f.console.fatal, 1);
  }
  {
    ConsoleFixture f(false);
    // With no exit hook the printer falls back to ExitRequested, so callers need not care whether
    // one is installed.
    f.console.exit_hook = {};
    EXPECT_EQ(log_printf_loc(f.console, "*ERROR*(%s:%s:%d): x\n", kLoc),
              Error::ExitRequested);
    EXPECT_EQ(f.console.fatal, 1);
  }
}

// A failed format ends the call before any fatal state is entered: the flag stays 0 and no exit is
// requested.
TEST(LogPrinters, MissingFormatIsAFormattingFailure) {
  ConsoleFixture f(true);
  const char* none = nullptr;
  EXPECT_EQ(log_printf_loc(f.console, none, kLoc), Error::NativeErrorFormattingFailed);
  EXPECT_EQ(f.err.text(), "");
  EXPECT_EQ(f.console.fatal, 0);
  EXPECT_TRUE(f.hooks.exits.empty());
}

TEST(LogPrinters, HookReceivesTheLineCutTo4095Bytes) {
  ConsoleFixture f(true);
  const std::string big(5000, 'z');
  EXPECT_EQ(log_printf_loc_arg2(f.console, "*ERROR*(%s:%s:%d): %.*s\n", kLoc,
                                static_cast<int32_t>(big.size()), big.c_str()),
            Error::ExitRequested);
  // The prefix takes 45 bytes, so the line has 45 + 5000 + 1 = 5046. The stream gets all of it;
  // the hook gets the prefix and 4050 letters, without the line feed.
  const std::string line =
      "*ERROR*(pallowen/schedule:schedule_run:417): " + big + "\n";
  EXPECT_EQ(f.err.text(), line);
  ASSERT_EQ(f.hooks.reports.size(), 1u);
  EXPECT_EQ(f.hooks.reports[0], line.substr(0, 4095));
}

TEST(LogConsoleLines, OutputDisabledDropsOnlyDumpLines) {
  for (uint8_t disabled : {0, 1}) {
    ConsoleFixture f(false);
    f.console.output_disabled = disabled;
    // The dump call adds the line feed itself, while the warning and error formats carry their
    // own.
    log_dump_line(f.console, "+---+---+---+---+---+");
    log_warning(f.console, SourceLoc{"nelvista", "nelvista_cursor", 88},
                "Unknown cursor: %u\n", 7u);
    EXPECT_EQ(log_printf_loc(f.console, "*ERROR*(%s:%s:%d): x\n", kLoc),
              Error::ExitRequested);
    EXPECT_EQ(f.out.text(), disabled ? "" : "+---+---+---+---+---+\n");
    EXPECT_EQ(f.err.text(),
              "*WARNING*(nelvista:nelvista_cursor:88): Unknown cursor: 7\n"
              "*ERROR*(pallowen/schedule:schedule_run:417): x\n");
  }
}

TEST(LogConsoleLines, DumpLinesAreFlushedAtOnce) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  LogConsole console;
  console.out = f;
  // The view covers just the 9 bytes of "| 1 | 2 |", so the printer has to go by the length and
  // not look for a terminator.
  log_dump_line(console, std::string_view("| 1 | 2 |\0tail", 9));
  char buf[32] = {};
  // Reads through the descriptor and past the stdio buffer, so the line is visible only if the
  // printer has already flushed it.
  const ssize_t n = pread(fileno(f), buf, sizeof buf, 0);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "| 1 | 2 |\n");
  std::fclose(f);
}

// The message service of the tests: records every message and answers with
// the error set for its tag.
struct Service {
  struct Seen {
    FatalTag tag;
    std::string text;
    uint32_t status;
  };
  std::vector<Seen> seen;
  // Indexed by the numeric value of the tag, so the tags must stay within 0 to 3; a new one needs
  // a larger array.
  Error answer[4] = {Error::None, Error::None, Error::None, Error::None};

  static Error send(void* ctx, const FatalMessage& m) {
    auto* s = static_cast<Service*>(ctx);
    // A message may come without text; it is stored as an empty string, because building one from
    // a null pointer is not allowed.
    s->seen.push_back({m.tag, m.text ? std::string(m.text, m.len) : std::string(),
                       m.status});
    return s->answer[static_cast<int>(m.tag)];
  }
  // The reporter carries a pointer to this object, so the Service must outlive every reporter made
  // from it.
  FatalReporter reporter(uint8_t debugger) {
    FatalReporter r;
    r.service = {this, &Service::send};
    r.debugger = debugger;
    return r;
  }
  std::vector<FatalTag> tags() const {
    std::vector<FatalTag> t;
    for (const auto& s : seen) t.push_back(s.tag);
    return t;
  }
};

TEST(LogMessage, SendsTheSequenceInOrder) {
  using T = FatalTag;
  for (uint8_t debugger : {0, 1}) {
    Service s;
    EXPECT_EQ(log_message(s.reporter(debugger), "vm", "vm_step", 1201,
                          "Unknown opcode 0x3f\n"),
              Error::FatalExitRequested);
    const std::vector<T> want =
        debugger ? std::vector<T>{T::LogText, T::DialogText, T::EnterDebugger, T::Exit}
                 : std::vector<T>{T::LogText, T::DialogText, T::Exit};
    ASSERT_EQ(s.tags(), want) << int(debugger);
    // The log text gets the location prefix, while the dialog text is the bare message.
    EXPECT_EQ(s.seen[0].text, "ERROR(vm:vm_step:1201): Unknown opcode 0x3f\n");
    EXPECT_EQ(s.seen[1].text, "Unknown opcode 0x3f\n");
    EXPECT_EQ(s.seen.back().status, 1u);
  }
}

TEST(LogMessage, CutsTextsAtNulAndTheMessageAt1023Bytes) {
  Service s;
  const std::string big(2000, 'm');
  // The explicit length, 17 + 1 + 4 = 22, keeps the NUL and the bytes after it inside the string,
  // so that the cut has something to remove.
  const std::string file("pallowen/schedule\0junk", 22);
  const std::string msg("short\0hidden", 12);
  EXPECT_EQ(log_message(s.reporter(0), file, "f", -7, big),
            Error::FatalExitRequested);
  EXPECT_EQ(log_message(s.reporter(0), "a", std::string_view("fn\0x", 4), 0, msg),
            Error::FatalExitRequested);
  // Each call sends three messages, so indices 0 and 1 are the first call's log and dialog texts,
  // and 3 and 4 the second's.
  ASSERT_EQ(s.seen.size(), 6u);
  // The limit of 1023 applies to the message alone; the prefix comes on top of it.
  EXPECT_EQ(s.seen[0].text, "ERROR(pallowen/schedule:f:-7): " + big.substr(0, 1023));
  EXPECT_EQ(s.seen[1].text, big.substr(0, 1023));
  EXPECT_EQ(s.seen[3].text, "ERROR(a:fn:0): short");
  EXPECT_EQ(s.seen[4].text, "short");
}

TEST(LogMessage, StopsAtTheFirstRefusal) {
  using T = FatalTag;
  struct Case {
    const char* what;
    FatalTag refused;
    Error answer;
    uint8_t debugger;
    std::vector<T> sent;
  };
  const Case cases[] = {
      {"log text refused", T::LogText, Error::OutOfMemory, 1, {T::LogText}},
      {"platform detached", T::DialogText, Error::AppPolicyNotBound, 0,
       {T::LogText, T::DialogText}},
      {"debugger refused", T::EnterDebugger, Error::AppPolicyNotBound, 1,
       {T::LogText, T::DialogText, T::EnterDebugger}},
      {"exit answered", T::Exit, Error::ExitRequested, 0,
       {T::LogText, T::DialogText, T::Exit}},
  };
  for (const auto& c : cases) {
    Service s;
    // Only one tag gets an answer other than None. The sequence must end with that message and
    // return its answer unchanged, so even an answer to Exit takes the place of
    // FatalExitRequested.
    s.answer[static_cast<int>(c.refused)] = c.answer;
    EXPECT_EQ(log_message(s.reporter(c.debugger), kLoc, "m"), c.answer) << c.what;
    EXPECT_EQ(s.tags(), c.sent) << c.what;
  }
  // A reporter with no service gives the same error as a detached platform, so the caller cannot
  // tell the two apart by the code.
  FatalReporter none;
  EXPECT_EQ(log_message(none, kLoc, "m"), Error::AppPolicyNotBound);
}

TEST(LogMessage, AllocationFailureSendsNothing) {
  // Static because the reporter's allocator keeps only the address of this table.
  static constexpr AllocatorOps failing{
      [](void*, size_t, size_t) -> void* { return nullptr; },
      [](void*, void*, size_t, size_t) {}};
  Service s;
  FatalReporter r = s.reporter(0);
  r.allocator = {nullptr, &failing};
  // Memory is obtained before the first message goes out, so a failure leaves the service with
  // nothing instead of half a sequence.
  EXPECT_EQ(log_message(r, kLoc, "m"), Error::OutOfMemory);
  EXPECT_TRUE(s.seen.empty());
}

TEST(LogMessageFmt, FormatsCutsAndReportsFormatterFailure) {
  Service s;
  EXPECT_EQ(log_message_fmt(s.reporter(0), kLoc, "Bad sprite %u in %s\n", 12u,
                            "anim"),
            Error::FatalExitRequested);
  ASSERT_EQ(s.seen.size(), 3u);
  EXPECT_EQ(s.seen[1].text, "Bad sprite 12 in anim\n");

  // Emptied so that the count of 3 below covers the second call only.
  s.seen.clear();
  const std::string big(3000, 'q');
  EXPECT_EQ(log_message_fmt(s.reporter(0), kLoc, "<%s>", big.c_str()),
            Error::FatalExitRequested);
  ASSERT_EQ(s.seen.size(), 3u);
  // The limit applies to the formatted result: "<" and 1022 letters fill the 1023 bytes, and the
  // closing ">" is lost.
  EXPECT_EQ(s.seen[1].text, "<" + big.substr(0, 1022));

  // A wide character the C locale cannot convert makes the formatter fail.
  s.seen.clear();
  const wchar_t wide[] = {0x3042, 0};
  EXPECT_EQ(log_message_fmt(s.reporter(0), kLoc, "%ls", wide),
            Error::NativeErrorFormattingFailed);
  EXPECT_TRUE(s.seen.empty());
}

}  // namespace
}  // namespace kz3
