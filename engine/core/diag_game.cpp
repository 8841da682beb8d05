// core/diag_game.cpp: turns a GameDiagnostic into its line: warnings and dump
// lines are written here, module errors go through the log core and SDL
// failures through the SDL error routines. Also the SDL failure sites.
#include "core/diag_game.h"

#include <SDL_error.h>

#include <cstdio>
#include <cstring>

#include "core/diag_game_table.h"

namespace kz3 {
namespace {

// Prints game diagnostics by looking up the kind's row and sending it down one of four paths
// according to its level. The payload is first unpacked into a common argument set, as either a
// text with one number or six numbers, and the level then decides whether the line goes to the
// warning log, straight to the console stream, to the fatal reporter or to the SDL error routine.
// Warnings and dump lines answer None, while the two failing levels answer something other than
// None. SDL failures can also start from a site number, which is mapped to a kind and handed to a
// hook together with SDL's current error text.
bool has_text(const GameKind& k) {
  return k.level == GameLevel::Sdl || k.args == GameArgs::Text ||
         k.args == GameArgs::TextValue;
}

// Every message takes either up to six 32-bit values or a text (length,
// pointer) and one value; printf ignores arguments past the placeholders.
struct Args {
  // In the text layout only v[0] is filled, with the number that follows the text; the other five
  // stay zero.
  uint32_t v[6];
  // An int because printf takes the precision of %.*s as an int.
  int text_len;
  // Points at the payload's text without copying it, so it is valid only as long as the caller's
  // text. After args_of it is not null for a text kind; for a value kind it stays null and is not
  // read.
  const char* text;
};

// Decodes the payload by the row's layout, since the payload itself does not say whether it holds
// a text or numbers. For text kinds the length must already have been checked against
// kMaxPrintableText, because it is narrowed to int here.
Args args_of(const GameDiagnostic& d, const GameKind& k) {
  Args a{};
  if (has_text(k)) {
    a.text = d.payload.text_ptr(0);
    a.text_len = static_cast<int>(d.payload.text_len(0));
    // A missing text is printed as an empty one. The length is cleared too, because a leftover
    // length would make the string_view built for SDL failures run past the end of "".
    if (!a.text) {
      a.text = "";
      a.text_len = 0;
    }
    // The pointer takes offsets 0 to 7 and the length 8 to 15, so the number starts at 16. Kind
    // 164 uses it: the text "Menu" with length 4 and the number 7 gives "System.Menu.function[7]
    // not implemented". Plain text kinds have no placeholder for it.
    a.v[0] = d.payload.u32(16);
  } else {
    // Reads offsets 0, 4, 8, 12, 16 and 20 whatever the format needs. Kind 210 uses all six
    // values; a format with fewer placeholders leaves the rest unused.
    for (int i = 0; i < 6; ++i) a.v[i] = d.payload.u32(static_cast<size_t>(i) * 4);
  }
  return a;
}

// Picks the argument list that fits the format. The two calls cannot be merged, because %.*s
// consumes an int and a pointer where the value formats consume 32-bit numbers.
void write_warning(LogConsole& console, const GameKind& k, const Args& a) {
  const SourceLoc loc{k.file, k.function, k.line};
  if (has_text(k)) {
    log_warning(console, loc, k.message, a.text_len, a.text, a.v[0]);
  } else {
    log_warning(console, loc, k.message, a.v[0], a.v[1], a.v[2], a.v[3], a.v[4],
                a.v[5]);
  }
}

// Writes a bare line with no location, which is why the dump rows have a null file and function.
// Only numbers are passed, so a dump row must not use a text format.
void write_dump(LogConsole& console, const GameKind& k, const Args& a) {
  // A disabled or absent console drops the line silently; the caller still answers None.
  if (console.output_disabled || !console.out) return;
  // Five values are enough because the widest dump row, kind 85, has five cells. Kind 82 with 1, 2
  // and 3 prints "|   | 1 | 2 | 3 |   |". The width in %1x is a minimum, so a value above 15 takes
  // a second digit and pushes the columns out of line.
  std::fprintf(console.out, k.message, a.v[0], a.v[1], a.v[2], a.v[3], a.v[4]);
  // Pushes the line out at once, so it does not wait in the stream's buffer if the program stops
  // soon after.
  std::fflush(console.out);
}

// Same choice of argument list as write_warning, but through the fatal reporter, whose code is
// handed back so that the caller can pass it on.
Error write_error(const FatalReporter& reporter, const GameKind& k,
                  const Args& a) {
  const SourceLoc loc{k.file, k.function, k.line};
  if (has_text(k))
    return log_message_fmt(reporter, loc, k.message, a.text_len, a.text, a.v[0]);
  return log_message_fmt(reporter, loc, k.message, a.v[0], a.v[1], a.v[2],
                         a.v[3], a.v[4], a.v[5]);
}

}  // namespace

// Validates the kind and the text length, decodes the payload once, and then branches on the
// level. The order matters: the kind must be in range before it indexes the table, and the length
// must be within the limit before args_of narrows it.
Error diag_catalogue_engine(const GameDiagnostic& d, LogConsole& console,
                            const FatalReporter* reporter) {
  if (d.kind >= kGameDiagKindCount) return Error::DiagnosticArgumentOutOfRange;
  const GameKind& k = kGameKinds[d.kind];
  // Checked for text kinds only, because in a value kind the same bytes are ordinary numbers. A
  // length over the limit is refused even if the text pointer is null, since the pointer is not
  // looked at until args_of.
  if (has_text(k) && d.payload.text_len(0) > kMaxPrintableText)
    return Error::DiagnosticNameTooLong;
  const Args a = args_of(d, k);

  // Stays None if no case assigns it, so a row with an unhandled level would end as
  // FatalCallbackReturned and not as success.
  Error e = Error::None;
  switch (k.level) {
    case GameLevel::Warning:
      write_warning(console, k, a);
      // Returns directly, as None is the right answer here; leaving the switch would turn it into
      // FatalCallbackReturned.
      return Error::None;
    case GameLevel::Dump:
      write_dump(console, k, a);
      return Error::None;
    case GameLevel::Error:
      // Only this level needs the reporter. The check sits inside the case so that warnings, dump
      // lines and SDL failures still print when the reporter is null.
      if (!reporter) return Error::VmDiagnosticUnavailable;
      e = write_error(*reporter, k, a);
      break;
    case GameLevel::Sdl:
      // The row's message is null for SDL kinds; the line is built from the SDL call, the location
      // and the error text carried in the payload. The text is not null here because args_of has
      // replaced a null one with "".
      e = diag_sdl_error(console, k.call, SourceLoc{k.file, k.function, k.line},
                         std::string_view(a.text, static_cast<size_t>(a.text_len)));
      break;
  }
  // A fatal printer that comes back with None has not stopped the program. Answering
  // FatalCallbackReturned keeps the caller from taking the failure for success and carrying on.
  return e == Error::None ? Error::FatalCallbackReturned : e;
}

// Drops the top bit and looks the rest up in site order. Site 5 gives kind 102, and 0x85 gives the
// same because bit 7 is ignored. Seven bits reach 127 but the sites end at 103, so 104 to 127
// answer kGameDiagKindCount, which is one past the last valid kind.
uint16_t diag_sdl_site_kind(uint8_t site) {
  site &= 0x7F;
  return site < kSdlFailureSiteCount ? kSdlSiteKinds[site] : kGameDiagKindCount;
}

// Builds the diagnostic for a failed SDL call and hands it to the hook instead of printing it. It
// should be called straight after the failure, because a later failing SDL call on the same thread
// replaces the error text.
Error diag_catalogue_sdl(const GameDiagHook& hook, uint8_t site) {
  const uint16_t kind = diag_sdl_site_kind(site);
  // Catches the out-of-range marker from diag_sdl_site_kind. This comes before the hook check, so
  // a bad site answers the same error whether or not a hook is bound.
  if (kind >= kGameDiagKindCount) return Error::DiagnosticArgumentOutOfRange;
  if (!hook.report) return Error::UnboundOperation;
  const char* text = SDL_GetError();
  GameDiagnostic d;
  d.kind = kind;
  // Uses offset 0 because args_of reads the text of an SDL kind from there. With no text the
  // payload is left as it was constructed.
  if (text) d.payload.put_text(0, text, std::strlen(text));
  // The diagnostic is a local, so the hook may use the reference only during the call.
  const Error e = hook.report(hook.ctx, d);
  // Keeps the promise that this function does not answer None: a hook that reports success for a
  // failed SDL call is turned into an error.
  return e == Error::None ? Error::FatalCallbackReturned : e;
}

}  // namespace kz3
