// platform/platform_services_warnings.cpp: the platform warning catalogue. The
// graphics, input, cursor, UI-text and effect code report here; each kind
// has one fixed location and message. Warnings never stop the engine: a
// record that cannot be printed becomes the context's sticky error.
#include <cstdio>

#include "platform/platform_context.h"

namespace kz3 {
namespace {

// Turns a small diagnostic record, a kind with a 64-bit word and a length, into one line of
// console output. The position of a row in the table is its lookup key, so rows must not be
// reordered or inserted without changing the kinds. The placeholders in a row's message decide
// whether the word is read as the address of a text or as two 32-bit numbers. Two informational
// kinds are printed straight to the console's stream, and the rest go through log_warning.
struct PlatformWarning {
  SourceLoc loc;
  const char* message;  // after the prefix; ends with a line feed
};

// Kinds 0..29, then kind 30's sub-kinds 0..10 at locations 30..40.
const PlatformWarning kPlatformWarnings[] = {
    {{"gfx", "gfx_confirm_quit", 72}, "Error displaying message box: %.*s\n"},  // 0
    {{"gfx", "gfx_get_surface", 124}, "Invalid surface index: %u\n"},  // 1
    {{"gfx", "gfx_screenshot", 252}, "mkdir_p: %.*s\n"},  // 2
    {{"gfx", "gfx_screenshot", 259}, "file_open_utf8: %.*s\n"},  // 3
    {{"gfx", "gfx_screenshot", 265}, "Saved screenshot to \"%.*s\"\n"},  // 4
    {{"gfx", "gfx_set_icon", 315}, "Failed to load window icon\n"},  // 5
    {{"gfx", "gfx_copy_begin", 841}, "Invalid copy\n"},  // 6
    {{"gfx", "gfx_fill_begin", 855}, "Invalid fill\n"},  // 7
    {{"input", "find_controller", 69}, "Opening controller: \"%.*s\"\n"},  // 8
    {{"input", "input_init", 156}, "Failed to register custom event type\n"},  // 9
    {{"cursor", "load_color_cursor", 559}, "SDL_CreateColorCursor: %.*s\n"},  // 10
    {{"cursor", "load_monochrome_cursor", 604}, "SDL_CreateCursor: %.*s\n"},  // 11
    {{"cursor", "read_group_cursor", 630}, "group_cursor directory contains no entries\n"},  // 12
    {{"cursor", "read_group_cursor", 634}, "Ignoring additional entries in group_cursor directory\n"},  // 13
    {{"cursor", "read_icon", 696}, "invalid bpp: %d\n"},  // 14
    {{"cursor", "read_group_icon", 714}, "group_icon directory contains no entries\n"},  // 15
    {{"cursor", "read_cursors", 758}, "No cursors found in executable\n"},  // 16
    {{"cursor", "read_cursors", 767}, "Unexpected resource layout (cursor %d)\n"},  // 17
    {{"cursor", "read_cursors", 780}, "Unexpected resource layout (cursor %d)\n"},  // 18
    {{"cursor", "read_cursors", 787}, "Couldn't find cursor for group_cursor %d\n"},  // 19
    {{"cursor", "read_cursors", 799}, "Unexpected resource layout (icon %d)\n"},  // 20
    {{"cursor", "read_cursors", 812}, "Unexpected resource layout (icon %d)\n"},  // 21
    {{"cursor", "read_cursors", 819}, "Couldn't find icon for group_icon %d\n"},  // 22
    {{"cursor", "cursor_init", 858}, "Failed to read executable\n"},  // 23
    {{"cursor", "cursor_init", 925}, "Invalid/unexpected executable format: %.*s\n"},  // 24
    {{"cursor", "cursor_load", 942}, "Invalid cursor number: %u+%u\n"},  // 25
    {{"cursor", "cursor_load", 947}, "Frame %u not loaded for cursor %u\n"},  // 26
    {{"text", "ui_font_init", 370}, "TTF_OpenFont: %.*s\n"},  // 27
    {{"text", "ui_measure_text", 398}, "TTF_MeasureUTF8: %.*s\n"},  // 28
    {{"effect", "gfx_scale_h", 626}, "Invalid surface index: %u\n"},  // 29
    {{"effect", "gfx_fade_down", 171}, "Invalid fade\n"},  // 30/0
    {{"effect", "gfx_fade_right", 223}, "Invalid fade\n"},  // 30/1
    {{"effect", "gfx_pixelate", 278}, "Invalid pixelate\n"},  // 30/2
    {{"effect", "gfx_pixelate", 284}, "Invalid magnitude\n"},  // 30/3
    {{"effect", "gfx_blink_fade", 321}, "Invalid blink_fade\n"},  // 30/4
    {{"effect", "gfx_fade_progressive", 357}, "Invalid fade_progressive\n"},  // 30/5
    {{"effect", "gfx_copy_progressive", 399}, "Invalid copy\n"},  // 30/6
    {{"effect", "gfx_pixel_crossfade", 442}, "Invalid copy\n"},  // 30/7
    {{"effect", "gfx_pixel_crossfade_masked_indexed", 492}, "Invalid copy\n"},  // 30/8
    {{"effect", "gfx_pixel_crossfade_masked_indexed_8x8", 536}, "Invalid copy\n"},  // 30/9
    {{"effect", "gfx_pixel_crossfade_masked", 589}, "Invalid copy\n"},  // 30/10
};

// The table has 41 rows, 30 plain kinds and 11 effect sub-kinds, so the last valid index is 40.
constexpr size_t kWarningCount = sizeof kPlatformWarnings / sizeof kPlatformWarnings[0];
constexpr uint8_t kControllerName = 8;
// This and the constant above are row numbers in the table and must move with their rows.
constexpr uint8_t kExecutablePath = 24;

// The message itself marks a text row, so a new row needs no second list. A text row is given one
// length and one pointer, so its message can hold a single %.*s and no other placeholder.
bool is_text_kind(const PlatformWarning& w) {
  return std::string_view(w.message).find("%.*s") != std::string_view::npos;
}

}  // namespace

void platform_svc_report_diagnostic(PlatformContext& c,
                                    const PlatformDiagnostic& d) {
  // The mask keeps kinds within 0 to 31 and drops the upper three bits: 72 becomes 8.
  const uint8_t kind = d.kind & 0x1F;
  size_t at = kind;
  // The low four bits of the word choose the effect's row: 10 gives row 40, the last one, while 11
  // gives 41 and is refused below.
  if (kind == kPlatformDiagEffect) at = 30 + (d.word & 0x0F);
  // The first test catches kind 31 and the second the sub-kinds 11 to 15; without them the lookup
  // would read past the table.
  if (kind > kPlatformDiagEffect || at >= kWarningCount) {
    platform_context_set_sticky(c, Error::DiagnosticArgumentOutOfRange);
    return;
  }
  const PlatformWarning& w = kPlatformWarnings[at];
  // These two report normal progress, so they skip the warning format and its source location.
  const bool informational =
      kind == kPlatformDiagScreenshotSaved || kind == kControllerName;

  // The word is read as an address here for any kind, but the pointer is used for text rows alone.
  // Their text must stay alive until this call returns.
  const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(d.word));
  uint64_t len = 0;
  if (is_text_kind(w)) {
    // A null text has its own sticky error for the controller name and the executable path. In
    // other text rows it prints as an empty string.
    if (!text && kind == kControllerName) {
      platform_context_set_sticky(c, Error::SourceNullControllerName);
      return;
    }
    if (!text && kind == kExecutablePath) {
      platform_context_set_sticky(c, Error::SourceNullExecutablePath);
      return;
    }
    len = diag_text_cut(text, d.length, kMaxPrintableText);
    // The length is checked before it is narrowed to the int that %.*s takes as its precision.
    if (len > kMaxPrintableText) {
      platform_context_set_sticky(c, Error::NativeDiagnosticTooLong);
      return;
    }
    if (!text) text = "";
  }
  LogConsole* console = c.console;
  // Without a console the record is dropped quietly, but only after the checks above, so a
  // malformed record still sets its error.
  if (!console) return;

  // Number rows take the low half first: a word of 0x0000000200000005 prints "5+2" in the cursor
  // number message. Rows with one number or none leave the remaining arguments unused, which
  // printf formatting permits.
  const uint32_t lo = static_cast<uint32_t>(d.word);
  const uint32_t hi = static_cast<uint32_t>(d.word >> 32);
  if (informational) {
    // This path writes to the stream itself, so it has to honour the console's output switch and a
    // null stream on its own.
    if (console->output_disabled || !console->out) return;
    std::fprintf(console->out, w.message, static_cast<int>(len), text);
    std::fflush(console->out);
    return;
  }
  if (is_text_kind(w))
    log_warning(*console, w.loc, w.message, static_cast<int>(len), text);
  else
    log_warning(*console, w.loc, w.message, lo, hi);
}

}  // namespace kz3
