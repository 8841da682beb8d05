// core/diag_anim_sys.cpp: the fatal errors of the animation player, menus, the
// shared System code, the breakpoint table and vintalia, each written by the
// log core with its fixed location.
#include "core/diag_anim_sys.h"

namespace kz3 {
namespace {

// Turns a numbered diagnostic into one fatal log line with a fixed source location. The kind
// selects a row of a constant table, and that row supplies both the location and the printf
// format. The payload then supplies the arguments: one 32-bit value for most rows, or a text and a
// number for the breakpoint row, which has a branch of its own. Nothing is stored between calls,
// and the code from the log core goes back to the caller unchanged.
struct AnimSysKind {
  SourceLoc loc;
  const char* message;  // ends with a line feed
};

// The row position is the kind number that callers send, so rows must keep their order; the
// trailing numbers repeat that index. Except for row 11, a format may hold at most one
// placeholder, and it must be a 32-bit one, because the generic path passes only the value at
// offset 0. Repeated locations such as rows 13 and 14 are separate kinds that differ in their line
// number alone.
const AnimSysKind kAnimSysKinds[kAnimSysKindCount] = {
    {{"anim", "check_slot", 50}, "Invalid animation slot index: %u\n"},  // 0
    {{"anim", "anim_init_stream", 81}, "Invalid animation stream index: %u\n"},  // 1
    {{"anim", "anim_init_stream_from", 112}, "Invalid animation stream index: %u\n"},  // 2
    {{"anim", "anim_exec_copy_call", 143}, "Wrong animation type for anim_exec_copy_call\n"},  // 3
    {{"anim", "anim_exec_copy_call", 174}, "Invalid animation stream index: %u\n"},  // 4
    {{"anim", "anim_decompose_draw_call", 205}, "Unexpected animation draw operation: %u\n"},  // 5
    {{"vintalia", "vintalia_audio", 236}, "System.Audio.function[%d] not implemented\n"},  // 6
    {{"vintalia", "vintalia_cursor", 267}, "System.Cursor.function[%u] not implemented\n"},  // 7
    {{"vintalia", "vintalia_anim", 298}, "System.Anim.function[%u] not implemented\n"},  // 8
    {{"vintalia", "vintalia_palette", 329}, "System.Palette.function[%d] not implemented\n"},  // 9
    {{"vintalia", "vintalia_graphics", 360}, "System.Image.function[%d] not implemented\n"},  // 10
    {{"debug", "set_breakpoint", 391}, "breakpoint at %.*s:0x%08x loaded twice\n"},  // 11
    {{"debug", "dbg_handle_breakpoint", 422}, "Hit breakpoint at %08x, but couldn't locate entry in breakpoint table\n"},  // 12
    {{"menu", "menu_define", 453}, "Too many menu entries\n"},  // 13
    {{"menu", "menu_define", 484}, "Too many menu entries\n"},  // 14
    {{"menu", "menu_exec", 515}, "Procedure %d is undefined in menuexec\n"},  // 15
    {{"sys", "_sys_save_name_fmt", 546}, "Invalid save number: %u\n"},  // 16
    {{"sys", "sys_file", 577}, "System.File.function[%d] not implemented\n"},  // 17
    {{"sys", "_sys_load_image", 608}, "CG data would exceed buffer size\n"},  // 18
    {{"sys", "sys_graphics_blend_masked", 639}, "Invalid mask pointer\n"},  // 19
    {{"sys", "sys_farcall", 670}, "Tried to farcall to invalid address\n"},  // 20
    {{"sys", "sys_strlen", 701}, "Invalid pointer: %u\n"},  // 21
};

// Must equal the index of the "loaded twice" row above. If rows move and this does not, that row's
// %.*s would be fed a plain number instead of a length and a pointer.
constexpr uint8_t kBreakpointTwice = 11;

}  // namespace

// Masks and checks the kind, picks its row, and then chooses between two argument layouts: the
// text layout for kind 11 and the single value for the others. The result is whatever
// log_message_fmt answers, except for the two refusals made here before anything is printed.
Error diag_catalogue_anim_sys(const AnimSysDiagnostic& d,
                              const FatalReporter& reporter) {
  // Only the low five bits carry the kind, so 0x2B is read as 11. Five bits reach 31 while the
  // table ends at 21, which is why 22 to 31 still have to be refused before the table is indexed.
  const uint8_t kind = d.kind & 0x1F;
  if (kind >= kAnimSysKindCount) return Error::DiagnosticArgumentOutOfRange;
  const AnimSysKind& k = kAnimSysKinds[kind];
  // This is the one format with three arguments: a precision and a pointer for %.*s, then the
  // number for %08x.
  if (kind == kBreakpointTwice) {
    const char* name = d.payload.text_ptr(0);
    // The length stays 64 bits wide until it has passed the limit check below; narrowing it to int
    // first could turn a huge length into a small or negative precision.
    const uint64_t len =
        diag_text_cut(name, d.payload.text_len(0), kMaxPrintableText);
    // An over-long name is refused as a whole, so in that case no line is written and the caller
    // sees DiagnosticTooLong instead of the log core's code.
    if (len > kMaxPrintableText) return Error::DiagnosticTooLong;
    // A null name becomes an empty string with precision 0, so the line still prints with nothing
    // before the colon. For example, the name "a.mes" with length 5 and 0x1a0 at offset 16 gives
    // "breakpoint at a.mes:0x000001a0 loaded twice".
    return log_message_fmt(reporter, k.loc, k.message,
                           name ? static_cast<int>(len) : 0, name ? name : "",
                           d.payload.u32(16));
  }
  // The value is passed even for formats without a placeholder, such as kinds 3 and 13, where
  // printf formatting ignores the surplus argument. For kind 12, a value of 0x1234 prints as
  // 00001234.
  return log_message_fmt(reporter, k.loc, k.message, d.payload.u32(0));
}

}  // namespace kz3
