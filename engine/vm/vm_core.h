// vm/vm_core.h: the core VM, the second form of the script VM. It runs the
// same MES statements as the game VM on a record of its own, CoreVm, and has
// no service or hook tables: what the game VM hands to the engine or to a
// game module, the core VM hands to its owner through the callbacks of
// CoreVmOwner. Loading MES files, running a called MES, running procedures,
// the random source and every game-specific statement are the owner's. The
// run loop (vm_core_run) and the file copy into VM memory live here too.
#pragma once

#include "vm/vm.h"

namespace kz3 {

struct CoreVm;

// ===========================================================================
// Requests to the owner
// ===========================================================================

// The engine requests of the core VM. What 6 to 9, 13 and 14 do is the
// owner's; the core VM fixes only when it sends them.
enum class CoreEngineRequestKind : uint8_t {
  StatementBegin = 0,    // before every statement
  Diagnostic = 1,        // a VM diagnostic: `diagnostic`
  BacklogBegin = 2,      // text and line statements
  BacklogBeginNext = 3,  // text statements of the old-log kinds
  TextCapture = 4,       // `text`
  AnimationTick = 6,     // after every statement of vm_core_run: 6, 7, 8
  Idle = 7,
  Present = 8,
  Secondary = 9,         // the last request of a vm_core_run pass
  MemoryWriteBegin = 13,  // `destination`, `length`
  MemoryWritten = 14,     // `text` (the file's name), `destination`, `length`
};

struct CoreEngineRequest {
  CoreEngineRequestKind kind = CoreEngineRequestKind::StatementBegin;
  const VmDiagnostic* diagnostic = nullptr;  // 1
  std::string_view text;                     // 4 the text; 14 the name
  uint32_t destination = 0;                  // 13, 14
  uint32_t length = 0;                       // 13, 14
};

// Game requests are GameHookRequests (vm/params.h) with the same tags:
// 0 game statement (kinds 47 to 71), 1 System ("original_sys"), 2 Util
// ("original_util"), 3 text, 4 the owner's pending update item
// (CoreVm::update_item in `update`), 5 flat menu definition, 6 menu run.
inline constexpr std::string_view kCoreSystemName = "original_sys";
inline constexpr std::string_view kCoreUtilName = "original_util";

// The owner's side of a core VM. Required slots: engine_request,
// game_request, byte_log, mes_load, mes_run and mes_call_indexed
// (vm_core_init refuses a table without one). Optional: breakpoint (without
// it a breakpoint byte answers "Unimplemented"), rand (without it the random
// operators answer "InvalidNativeRandom") and missing_param (without it a
// missing parameter reads as 0 unreported).
struct CoreVmOwner {
  void* context = nullptr;
  Error (*engine_request)(void* ctx, CoreVm& vm, const CoreEngineRequest& r) = nullptr;
  Error (*game_request)(void* ctx, CoreVm& vm, const GameHookRequest& r) = nullptr;
  // The byte a breakpoint replaced at this VM memory offset.
  Result<uint8_t> (*breakpoint)(void* ctx, CoreVm& vm, uint64_t offset) = nullptr;
  // Loads the named MES (the name up to its first NUL) into the code area.
  Error (*mes_load)(void* ctx, CoreVm& vm, std::string_view name) = nullptr;
  // Runs the loaded MES to its end (through vm_core_run or the owner's own
  // loop of vm_core_step).
  Error (*mes_run)(void* ctx, CoreVm& vm) = nullptr;
  // Runs procedure n of the current table as a nested run and restores the
  // caller.
  Error (*mes_call_indexed)(void* ctx, CoreVm& vm, uint32_t n) = nullptr;
  Result<uint32_t> (*rand)(void* ctx) = nullptr;
  // Every byte the readers log, and the opcode bytes the statements log.
  Error (*byte_log)(void* ctx, uint8_t byte) = nullptr;
  Error (*missing_param)(void* ctx, const MissingParamReport& r) = nullptr;
};

// ===========================================================================
// The record
// ===========================================================================

inline constexpr size_t kCoreParamSlots = 30;
inline constexpr size_t kCoreParamText = 20;

// One parameter of the last list read, as read: kind 1 string, 2 number,
// other kinds stored as read (text and number then 0).
struct CoreParamSlot {
  uint8_t kind = 0;
  char text[kCoreParamText] = {};  // NUL-padded; 20 bytes hold no NUL
  uint32_t number = 0;
};

inline constexpr uint16_t kCoreMesCallDepth = 5;
inline constexpr uint32_t kCoreKzwMenus = 5;
inline constexpr uint32_t kCoreFlatMenuEntries = 50;
// The code area: the file-data area from the layout's offset, this long.
inline constexpr uint32_t kCoreCodeAreaLength = 2002434;
// Where vm_core_copy_to_memory puts a file: its offset plus this.
inline constexpr uint32_t kCoreCopyBase = 8192;
inline constexpr size_t kCoreMesName = 32;

struct CoreVm {
  // The reader: its context is this record, its services lead to the owner
  // (the diagnostics leave as engine request 1).
  VmReader reader{};
  // Refilled by every vm_core_read_params.
  CoreParamSlot params[kCoreParamSlots];
  CoreVmOwner owner{};
  // Opcode map, end opcode, text kinds and handler names.
  const GameDescriptor* descriptor = nullptr;
  // The recent operations (script hash 0, line 0xFFFF): statement number
  // `statements - 1` is at recent[(statements - 1) % kRecentOps].
  RecentOp recent[kRecentOps];
  uint64_t statements = 0;
  uint32_t code_base = 0;
  uint8_t code_base_known = 0;
  ProcedureTable procedures;
  MesCallFrame mes_frames[kCoreMesCallDepth];
  uint16_t mes_depth = 0;
  KzwMenuSet kzw_menus[kCoreKzwMenus];
  // Flat menus: entry number to slot of the entry addresses (0xFF none).
  uint8_t menu_slots[kCoreFlatMenuEntries] = {};
  uint8_t menu_ready = 0;  // cleared by the owner to start again
  uint16_t menu_count = 0;
  uint8_t code_absent = 0;
  // The next MES (at most 32 name bytes, NUL-padded) and its pending flag;
  // the owner loads it.
  char next_mes[kCoreMesName + 1] = {};
  uint8_t mes_load_pending = 0;

  // --- The owner's part ---------------------------------------------------
  // Nesting of vm_core_run.
  uint16_t run_depth = 0;
  // An update item the run loop hands over after each statement (game
  // request 4; data null: none) and the mark of one in progress.
  std::string_view update_item;
  uint8_t update_busy = 0;

  // --- Kept by the core VM --------------------------------------------------
  // The descriptor's expression table with operators 37 and 38 refused: the
  // core VM has no argument area.
  ExpressionTable expr{};
  // Scratch of the text statements.
  uint8_t text_buffer[4096] = {};
};

// Fills the record for a descriptor over VM memory: the owner, the reader
// with its services, the expression table, the code area as the code (IP 0)
// and an empty flat-menu map; the rest stays as it is (zero in a new
// record). The reader points into the record, which therefore stays where
// it was filled; the descriptor and the memory outlive it. Refuses a
// descriptor without opcode map or memory without layout, profile or masks
// ("UnsupportedGame") and an owner without a required slot
// ("UnboundOperation").
Error vm_core_init(CoreVm& vm, const GameDescriptor& d, VmMemory& memory,
                   const CoreVmOwner& owner);

// The code area as the code, IP 0, code base known.
void vm_core_code_reset(CoreVm& vm);
// The current code (slice, base, IP; no slice while the code-absent flag is
// set) and its restore, for runs of other code such as procedures.
VmCodeState vm_core_code_save(const CoreVm& vm);
void vm_core_code_load(CoreVm& vm, const VmCodeState& c);

// ===========================================================================
// Statements
// ===========================================================================

// One statement; ran 0 at the end opcode.
StatementStep vm_core_step(CoreVm& vm);
// The statement whose opcode byte has been consumed (a text statement's
// first byte is at IP).
Error vm_core_exec(CoreVm& vm, uint8_t kind);
// A parameter list into `p` and the raw slots.
Error vm_core_read_params(CoreVm& vm, VmParams& p);
// A flat menu entry at the current IP.
Error vm_core_menu_define(CoreVm& vm, uint32_t n);
// The old-log opcode step of a canonical slot.
Error vm_core_sysvar_flags_test(CoreVm& vm, uint8_t slot);
// Records the next MES (the name up to its first NUL, at most 32 bytes).
void vm_core_set_mes_name(CoreVm& vm, std::string_view name);

// Expressions: the game VM's evaluator over the core's reader and stack.
Result<uint32_t> vm_core_eval_kzw(CoreVm& vm);
// One operator, 1 to 36; 37, 38 and others "InvalidStatementOperation".
Error vm_expr_op_core(VmReader& r, uint8_t op);

// ===========================================================================
// Run loop and loading
// ===========================================================================

// Runs statements until the script ends (None), is interrupted at a depth
// above 1 (None), or fails. Past kVmMaxNestedRuns nested runs:
// "ControlStackOverflow".
Error vm_core_run(CoreVm& vm);

// Copies a loaded file to VM memory at offset + 8,192, announcing the write
// before (request 13) and after it (request 14).
Error vm_core_copy_to_memory(CoreVm& vm, const LoadedFile& f, uint32_t offset);

}  // namespace kz3
