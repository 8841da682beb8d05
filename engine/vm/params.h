// vm/params.h: what a statement hands on: the expression tables of the
// two dialects, the VM's diagnostics, the parameter block of System and Util calls, and the
// requests the VM raises to the engine and to the game's hooks.
#pragma once

#include "vm/memory.h"

namespace kz3 {

// ===========================================================================
// Diagnostics
// ===========================================================================

enum class DiagnosticKind : uint8_t {
  stack_push = 0, stack_pop, load_mes, ptr16_get16, ptr16_get8, ptr32_get32,
  ptr32_get16, ptr32_get8, expression_end, kzw_opcode_range,
  kzw_opcode_unbound, string_overflow, parameters_kz3, parameters_kzw,
  string_count, string_kind, set_flag_const16, set_flag_const16_4bit_wrap,
  set_flag_const16_4bit_saturate, set_flag_expr, set_flag_expr_4bit_wrap,
  set_flag_expr_4bit_saturate, set_flag_const16_kzw, set_flag_expr_kzw,
  set_var16_const8, set_var16_const16_kzw, set_var16_expr_kzw,
  set_var32_const8, set_var32_const8_kzw, set_sysvar16_const16_kzw,
  set_sysvar16_expr_kzw, ptr16_set8, ptr16_set16, ptr32_set32, ptr32_set16,
  ptr32_set8, system_number, system_unimplemented, menu_number,
  procedure_call, utility_empty, utility_number, utility_unimplemented,
  procedure_define, expression_kind, runtime,
};
inline constexpr size_t kDiagnosticKinds = 46;

// value: the kind's argument (a number, an opcode in its low byte, a name
// pointer, or for expression_kind the index low and the count high);
// extra: the name's length for load_mes; runtime_record: kind 45's record
// of the anim/sys/menu catalogue (its 32-bit value at 0, its kind at 15).
// Runtime record kinds the debugger raises: a breakpoint's file loaded
// twice (the file's name in value and extra, the address at 0) and a
// breakpoint byte with no entry (the address at 0).
inline constexpr uint8_t kRuntimeDiagBreakpointLoaded = 11;
inline constexpr uint8_t kRuntimeDiagBreakpointMissing = 12;

struct VmDiagnostic {
  uint64_t value = 0;
  uint64_t extra = 0;
  uint8_t runtime_record[16] = {};
  uint8_t kind = 0;
};

// The name of a diagnostic kind (low six bits) and of a statement kind.
std::string_view vm_op_kind_name(uint8_t kind);
std::string_view vm_stmt_kind_name(uint8_t kind);

// The four non-fatal warnings of the text and data readers.
struct VmTextDiagnostic {
  const char* name = nullptr;
  uint64_t name_length = 0;
  uint8_t kind = 0;  // 0 word alignment, 1 data read, 2 past buffer, 3 too few
};

// The VM's diagnostic sinks: the platform context (sticky error, attached
// flag), the VM the context belongs to, the log core and the log stream.
struct VmDiagSink {
  PlatformContext* platform = nullptr;
  const GameVmState* vm = nullptr;
  const FatalReporter* reporter = nullptr;
  LogConsole* log = nullptr;
};

// Prints the kind's fatal line; never answers None.
Error vm_diag_report(VmDiagSink& sink, const GameVmState* caller,
                     const VmDiagnostic& d);
// Prints one warning line; answers None or "DiagnosticTooLong".
Error vm_diag_report_text(VmDiagSink& sink, const VmTextDiagnostic& d);

// ===========================================================================
// Expression tables
// ===========================================================================

struct ExpressionTable {
  GameId game;
  uint8_t flags;  // bit 0: kzw encoding
  uint8_t ops[256];
  // kz3 maps: how the evaluator's fast loop takes each byte, derived from
  // `ops` by vm_expr_fast_class (0: the general way).
  uint8_t fast[256];
};
inline constexpr uint8_t kExprKzw = 1;

// The fast loop's classes of a byte: the end, a literal, and the operators
// it does itself under their own numbers (1-17, 20, 26).
inline constexpr uint8_t kExprFastGeneral = 0;
inline constexpr uint8_t kExprFastLiteral = 18;
inline constexpr uint8_t kExprFastEnd = 19;
constexpr uint8_t vm_expr_fast_class(uint8_t byte, uint8_t op) {
  if (byte == 0xFF) return kExprFastEnd;
  if (op == 0) return kExprFastLiteral;
  if (op <= 17 || op == 20 || op == 26) return op;
  return kExprFastGeneral;
}

// The five maps: the kz3 maps of the tesparole group, of selvarinth,
// morivanta and selvarinth2, of vexa and tavernoki, of the rkt editions,
// and pallowen's kzw map.
enum class ExpressionMap : uint8_t { Common, Selvarinth, Vexa, Rkt, Pallowen };
const ExpressionTable& vm_expression_table(ExpressionMap map);

// ===========================================================================
// Statement parameters
// ===========================================================================

struct MissingParamReport {
  std::string_view name;
  uint32_t index = 0;
};

inline constexpr uint32_t kParamString = 1;
inline constexpr uint32_t kParamNumber = 2;
inline constexpr size_t kVmParamCount = 30;

struct VmParam {
  uint32_t kind = 0;
  uint8_t value[64] = {};
};
static_assert(sizeof(VmParam) == 68);

struct VmParams {
  void* diag_context = nullptr;
  Error (*diag)(void* ctx, const VmDiagnostic& d) = nullptr;
  uint8_t valid = 0;
  VmParam entries[kVmParamCount];
  uint32_t count = 0;
};

// ===========================================================================
// Requests to the engine
// ===========================================================================

enum class HostRequestKind : uint8_t {
  VmDiagnostic = 0, BacklogBegin = 1, BacklogBeginNext = 2, TextCapture = 3,
  FontWeight = 4, InputStep = 5, AnimationTick = 6, Idle = 7, Present = 8,
  Secondary = 9, FileNotFound = 10, FileTooLarge = 11, MemoryWriteBegin = 12,
  MemoryWritten = 13,
};

struct HostRequest {
  HostRequestKind kind = HostRequestKind::Idle;
  const VmDiagnostic* diagnostic = nullptr;  // 0
  std::string_view text;                     // 3 the text; 10, 13 the name
  uint32_t value = 0;                        // 4 weight; 12, 13 destination
  uint32_t length = 0;                       // 12, 13
};

enum class GameHookTag : uint8_t {
  Statement = 0, System = 1, Util = 2, Text = 3, Update = 4, MenuDefine = 5,
  MenuExec = 6,
};

// A System or Util call.
struct CallRequest {
  std::string_view name;
  VmParams* params = nullptr;
  uint32_t number = 0;
};

struct TextRequest {
  std::string_view text;
  std::string_view handler;
  uint8_t has_handler = 0;
  uint8_t text_kind = 0;  // 1 TXT, 0 STR
  uint8_t prefixed = 0;
  uint8_t translated = 0;
};

struct MenuDefinition {
  uint32_t entry_number = 0;
  uint8_t empty_body = 0;
};

struct GameHookRequest {
  GameHookTag tag = GameHookTag::Statement;
  uint8_t statement_kind = 0;  // 0
  CallRequest call;            // 1, 2
  TextRequest text;            // 3
  std::string_view update;     // 4
  MenuDefinition menu;         // 5
};

// A file opened through the VM services; found 0 leaves the rest empty.
struct LoadedFile {
  ArchiveData* data = nullptr;
  std::string_view name;
  const uint8_t* bytes = nullptr;
  uint64_t size = 0;
  uint8_t found = 0;
};

}  // namespace kz3
