// vm/vm_diag.cpp: the VM's diagnostic sinks. vm_diag_report turns a
// diagnostic kind into its fatal "ERROR(...)" line through the log core;
// vm_diag_report_text prints the four warnings of the text and data readers.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/diag_anim_sys.h"
#include "vm/vm_private.h"
#include "core/log.h"
#include "platform/platform_context.h"

namespace kz3 {
namespace {

// Turns the VM's diagnostic records into log output, one path fatal and one not. A fatal record's
// kind picks a row of a fixed table, whose argument type tells the formatter how to unpack the
// record's integers; the text then goes to the reporter with the row's function and line. One
// further kind carries a raw runtime record and is handed to the animation catalogue instead. The
// fatal path returns an error in every case, so a caller cannot carry on by accident, while the
// warning path returns None once its text is accepted.
enum class Arg : uint8_t { None, Name, Hex, Unsigned, Signed, Pair };

// Where a message is said to come from and how it is worded. The conversions in format must agree
// with arg, because format_message passes its arguments by arg alone and the compiler's check of
// the format is switched off there.
struct DiagPlace {
  const char* function;
  int32_t line;
  const char* format;
  Arg arg;
};

constexpr const char* kOutOfBoundsRead = "Out of bounds read\n";
constexpr const char* kOutOfBoundsWrite = "Out of bounds write\n";

// The row index is the diagnostic kind, so the order is fixed: row 2 is the failed MES load, for
// example. A new row in the middle would renumber all later kinds, and one at the end would
// collide with kind 45, which vm_diag_report treats separately.
constexpr DiagPlace kPlaces[45] = {
    {"vm_stack_push", 127, "Stack overflow\n", Arg::None},
    {"vm_stack_pop", 133, "Tried to pop from empty stack\n", Arg::None},
    {"vm_load_mes", 170, "Failed to load MES file \"%s\"\n", Arg::Name},
    {"vm_expr_ptr16_get16", 208, kOutOfBoundsRead, Arg::None},
    {"vm_expr_ptr16_get8", 218, kOutOfBoundsRead, Arg::None},
    {"vm_expr_ptr32_get32", 308, kOutOfBoundsRead, Arg::None},
    {"vm_expr_ptr32_get16", 319, kOutOfBoundsRead, Arg::None},
    {"vm_expr_ptr32_get8", 329, kOutOfBoundsRead, Arg::None},
    {"vm_expr_end", 342, "Stack pointer is non-zero at end of expression\n", Arg::None},
    {"vm_eval_kzw", 372, "Invalid expression opcode: %02x\n", Arg::Hex},
    {"vm_eval_kzw", 376, "Invalid expression opcode: %02x\n", Arg::Hex},
    {"read_string_param", 388, "String parameter overflowed buffer\n", Arg::None},
    {"vm_read_params", 400, "Too many parameters\n", Arg::None},
    {"vm_read_params_kzw", 417, "Too many parameters\n", Arg::None},
    {"vm_string_param", 434, "Too few parameters\n", Arg::None},
    {"vm_string_param", 436, "Expected string parameter\n", Arg::None},
    {"vm_stmt_set_flag_const16", 728, kOutOfBoundsWrite, Arg::None},
    {"vm_stmt_set_flag_const16_4bit_wrap", 737, kOutOfBoundsWrite, Arg::None},
    {"vm_stmt_set_flag_const16_4bit_saturate", 746, kOutOfBoundsWrite, Arg::None},
    {"vm_stmt_set_flag_expr", 755, kOutOfBoundsWrite, Arg::None},
    {"vm_stmt_set_flag_expr_4bit_wrap", 764, kOutOfBoundsWrite, Arg::None},
    {"vm_stmt_set_flag_expr_4bit_saturate", 773, kOutOfBoundsWrite, Arg::None},
    {"vm_stmt_set_flag_const16_kzw", 782, kOutOfBoundsWrite, Arg::None},
    {"vm_stmt_set_flag_expr_kzw", 792, kOutOfBoundsWrite, Arg::None},
    {"vm_stmt_set_var16_const8", 808, "\n", Arg::None},
    {"vm_stmt_set_var16_const16_kzw", 817, "\n", Arg::None},
    {"vm_stmt_set_var16_expr_kzw", 827, "\n", Arg::None},
    {"vm_stmt_set_var32_const8", 843, kOutOfBoundsWrite, Arg::None},
    {"vm_stmt_set_var32_const8_kzw", 851, kOutOfBoundsWrite, Arg::None},
    {"vm_stmt_set_sysvar16_const16_kzw", 865, kOutOfBoundsWrite, Arg::None},
    {"vm_stmt_set_sysvar16_expr_kzw", 875, kOutOfBoundsWrite, Arg::None},
    {"vm_stmt_ptr16_set8", 889, kOutOfBoundsWrite, Arg::None},
    {"vm_stmt_ptr16_set16", 904, kOutOfBoundsWrite, Arg::None},
    {"vm_stmt_ptr32_set32", 920, kOutOfBoundsWrite, Arg::None},
    {"vm_stmt_ptr32_set16", 934, kOutOfBoundsWrite, Arg::None},
    {"vm_stmt_ptr32_set8", 948, kOutOfBoundsWrite, Arg::None},
    {"_vm_stmt_sys", 974, "Invalid System call number: %u\n", Arg::Unsigned},
    {"_vm_stmt_sys", 976, "System.function[%u] not implemented\n", Arg::Unsigned},
    {"vm_stmt_defmenu_kzw", 1075, "Invalid menu index: %u\n", Arg::Unsigned},
    {"vm_call_procedure", 1090, "Invalid procedure number: %u\n", Arg::Unsigned},
    {"vm_stmt_util", 1130, "Util without parameters\n", Arg::None},
    {"vm_stmt_util", 1133, "Invalid Util number: %u\n", Arg::Unsigned},
    {"vm_stmt_util", 1135, "Util.function[%u] not implemented\n", Arg::Unsigned},
    {"vm_stmt_defproc", 1168, "Invalid procedure number: %d\n", Arg::Signed},
    {"_vm_expr_param", 50, "Expected expression parameter %d / %d\n", Arg::Pair},
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// Returns what snprintf returns: the untruncated length, or a negative value on failure. A long
// message is cut to 1023 characters and still terminated, which is not reported as an error.
int format_message(char (&buf)[1024], const DiagPlace& p, const VmDiagnostic& d) {
  switch (p.arg) {
    // Printed through "%s", so the row's text is taken literally and not read as a format.
    case Arg::None: return std::snprintf(buf, sizeof buf, "%s", p.format);
    case Arg::Name: {
      // Here value holds the address of the name and extra its length in bytes. The name need not
      // be terminated, so it is copied into a zeroed buffer; the cap of 1023 bytes keeps the last
      // zero in place. A null address or zero length prints an empty name.
      char name[1024] = {};
      const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(d.value));
      const size_t n = d.extra < 1023 ? static_cast<size_t>(d.extra) : 1023;
      if (text != nullptr && n != 0) std::memcpy(name, text, n);
      return std::snprintf(buf, sizeof buf, p.format, name);
    }
    // Just the low byte is an opcode here, so a value of 0x1A5 prints as a5.
    case Arg::Hex: return std::snprintf(buf, sizeof buf, p.format, static_cast<unsigned>(d.value & 0xFF));
    case Arg::Unsigned: return std::snprintf(buf, sizeof buf, p.format, static_cast<uint32_t>(d.value));
    case Arg::Signed:
      return std::snprintf(buf, sizeof buf, p.format, static_cast<int32_t>(d.value));
    // Two signed numbers share value: the low 32 bits are printed first, the high 32 bits second.
    // A value of 0x0000000500000002 gives "2 / 5".
    case Arg::Pair:
      return std::snprintf(buf, sizeof buf, p.format, static_cast<int32_t>(d.value),
                           static_cast<int32_t>(d.value >> 32));
  }
  return -1;
}
#pragma GCC diagnostic pop

}  // namespace

// The checks run from the platform inwards: its binding, an error it already holds, its
// attachment, then the calling VM and the reporter. An earlier sticky error therefore wins over
// the new diagnostic, and nothing is logged for it.
Error vm_diag_report(VmDiagSink& sink, const GameVmState* caller, const VmDiagnostic& d) {
  if (sink.platform == nullptr) return Error::AppPolicyNotBound;
  if (Error sticky = platform_context_sticky(*sink.platform); sticky != Error::None) return sticky;
  if (!platform_context_attached(*sink.platform)) return Error::AppPolicyNotBound;
  if (caller != sink.vm) return Error::MismatchedVM;
  if (sink.reporter == nullptr) return Error::VmDiagnosticContextUnavailable;
  // Only the low six bits select the kind, giving 0 to 63; a value of 0x42 is handled as kind 2.
  const uint8_t kind = d.kind & 0x3F;
  Error e = Error::None;
  if (kind < 45) {
    const DiagPlace& p = kPlaces[kind];
    char buf[1024];
    const int n = format_message(buf, p, d);
    if (n < 0) return Error::NativeErrorFormattingFailed;
    if (std::memchr(buf, 0, sizeof buf) == nullptr) return Error::UnterminatedErrorMessage;
    // Row 44, the last one, belongs to a function in the private header, so it names a different
    // source file from the other rows.
    const char* file = kind == 44 ? "kz3/include/vm_private" : "kz3/vm";
    e = log_message(*sink.reporter, file, p.function, p.line, std::string_view(buf));
  } else if (kind == 45) {
    AnimSysDiagnostic a;
    // The 16-byte record is 15 bytes of payload followed by the kind of the animation diagnostic
    // in its last byte.
    std::memcpy(a.payload.bytes, d.runtime_record, 15);
    a.kind = d.runtime_record[15];
    if (a.kind == kRuntimeDiagBreakpointLoaded) {
      // The file's name travels in value (its bytes) and extra (its
      // length), the address in the record's first word.
      uint32_t address = 0;
      std::memcpy(&address, d.runtime_record, 4);
      // The copied payload is cleared because this kind uses another layout: the name at offset 0
      // and the address at 16. The address was taken from the record itself, so clearing does not
      // lose it.
      a.payload = {};
      a.payload.put_text(0, reinterpret_cast<const char*>(d.value), d.extra);
      a.payload.put_u32(16, address);
    }
    e = diag_catalogue_anim_sys(a, *sink.reporter);
  } else {
    return Error::InvalidStatementOperation;
  }
  // A report that logged without error still must not let the script continue, so a None from the
  // log becomes FatalExitReturned.
  return e == Error::None ? Error::FatalExitReturned : e;
}

Error vm_diag_report_text(VmDiagSink& sink, const VmTextDiagnostic& d) {
  // The length is passed to "%.*s" as an int, so 2^31 and above cannot be represented. This is
  // tested before the log, so such a length fails even when no log is bound.
  if (d.name_length >= (uint64_t{1} << 31)) return Error::DiagnosticTooLong;
  // Warnings are optional: without a log they are dropped and the caller goes on as usual.
  if (sink.log == nullptr) return Error::None;
  const int len = static_cast<int>(d.name_length);
  // The precision is only an upper limit, so an empty string is fine with a nonzero length. Kinds
  // 0 and 2 do not print the name.
  const char* name = d.name != nullptr ? d.name : "";
  switch (d.kind) {
    case 0:
      log_warning(*sink.log, SourceLoc{"kz3/vm", "vm_read_text_kzw", 577},
                  "String is not word-aligned\n");
      break;
    case 1:
      log_warning(*sink.log, SourceLoc{"kz3/vm", "vm_load_data_file", 148},
                  "Failed to read data file \"%.*s\"\n", len, name);
      break;
    case 2:
      log_warning(*sink.log, SourceLoc{"kz3/vm", "vm_load_data_file", 152},
                  "Data file would be read past the end of its buffer\n");
      break;
    case 3:
      log_warning(*sink.log, SourceLoc{"kz3/include/vm_private", "_vm_expr_param", 46},
                  "Too few parameters at %.*s\n", len, name);
      break;
    default: break;
  }
  return Error::None;
}

}  // namespace kz3
