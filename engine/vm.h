// vm.h: the game VM, the script interpreter every game with a descriptor
// row runs on. Its memory image with the per-game layouts, profiles and
// flag masks; statement parameters; the VM record with its reader, call
// stacks and procedure tables; the tables through which it reaches the rest
// of the engine (VM services, driver hooks, engine services); menus, text
// drawing, diagnostics and the fatal-state report.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine_command.h"
#include "error.h"
#include "game_id.h"

namespace kz3 {

struct GameDescriptor;
enum class AssetType : uint8_t;
struct ArchiveData;
struct AssetStore;
struct AssetNameSlot;
struct CgImage;
struct FatalReporter;
struct LogConsole;
struct PlatformContext;
struct Session;
struct GameVmState;
struct MenuRunState;

// ===========================================================================
// VM memory image
// ===========================================================================

inline constexpr uint64_t kVmMemorySize = 8531572;         // 0x822E74
inline constexpr uint32_t kVmFileDataEnd = 0x802000;       // 8,396,800
inline constexpr uint32_t kVmPaletteOffset = 0x802000;
inline constexpr uint32_t kVmSavedPaletteOffset = 0x802400;
inline constexpr uint32_t kVmMenuEntryAddresses = 0x802800;  // 200 x u32
inline constexpr uint32_t kVmMenuEntryNumbers = 0x802B20;    // 200 x u32
inline constexpr uint32_t kVmMenuEntries = 200;
inline constexpr uint32_t kVmBacklogBuffers = 0x802E40;      // 64 x 2,048
inline constexpr uint32_t kVmBacklogBufferSize = 2048;
inline constexpr uint32_t kVmBacklogEntries = 64;
inline constexpr uint32_t kVmMapArea = 0x822E40;

// The 26 named 16-bit system variables, in the profiles' order.
enum class SysVar : uint8_t {
  Heap, DstSurface, Flags, CursorX, CursorY, TextStartX, TextStartY,
  TextEndX, TextEndY, TextCursorX, TextCursorY, BgColor, FgColor,
  DisplayNumberFlags, FontWidth, FontHeight, FontWeight, CharSpace,
  LineSpace, CgX, CgY, CgW, CgH, NrMenuEntries, MenuNo, MaskColor,
};
inline constexpr size_t kSysVarNames = 26;

// The 12 named 32-bit system pointers, in the profiles' order.
enum class SysPtr : uint8_t {
  Memory, CgOffset, DataOffset, MpxOffset, CcdOffset, EveOffset, Palette,
  A6Offset, FileData, MenuEntryAddresses, MenuEntryNumbers, MapOffset,
};
inline constexpr size_t kSysPtrNames = 12;

// "heap", "dst_surface", ...; "memory", "cg_offset", ...
std::string_view vm_sysvar_name(SysVar v);
std::string_view vm_sysptr_name(SysPtr p);

inline constexpr uint8_t kProfileNone = 0xFF;

// One of the seven per-game profiles. The reverse maps are derived from
// the number maps (the first name of a number wins).
struct MemoryProfile {
  uint8_t opcode_slots[32];      // canonical opcode bytes; 0xFF none
  uint8_t sysvar[kSysVarNames];  // system-variable number of each name
  uint8_t sysvar_reverse[28];    // name index of each number 0..27
  uint8_t sysptr[kSysPtrNames];  // system-pointer number of each name
  uint8_t sysptr_reverse[26];    // name index of each number 0..25
};

// Canonical opcode slots the backlog writes.
inline constexpr uint8_t kSlotStr = 1;
inline constexpr uint8_t kSlotTxt = 2;
inline constexpr uint8_t kSlotSys = 13;
inline constexpr uint8_t kSlotCall = 17;
inline constexpr uint8_t kSlotLine = 19;

// A write of vm_memory_setup beyond the common pointers.
struct MemorySetupWrite {
  enum class Target : uint8_t { None, Byte, SysVar16, SysPtrNamed, SysPtr32, Var16 };
  Target target = Target::None;
  uint32_t index = 0;  // byte offset, variable number or SysPtr
  uint32_t value = 0;
};

// vm_memory_setup's per-game values.
struct MemorySetup {
  uint8_t skip = 0;             // nothing at all
  uint8_t clear_memory = 0;     // pointer `memory` = 0
  uint8_t palette_pointer = 0;  // pointer `palette` = 0x802000
  uint8_t set_map_offset = 0;   // pointer `map_offset` = map_offset
  uint32_t map_offset = 0;
  uint16_t flags_keep = 0xFFFF;  // flags = (flags & keep) | set
  uint16_t flags_set = 0;
  MemorySetupWrite other[6] = {};       // after `map_offset`, before `flags`
  MemorySetupWrite after_heap[2] = {};  // after the heap variable
};

// The per-game layout of VM memory. Offsets are byte offsets into the image.
struct MemoryLayout {
  GameId game;
  uint32_t save_length;
  uint32_t flag_area_offset;
  uint32_t flag_area_size;
  uint32_t sysptr_slot_offset;  // receives the system-variable base
  uint32_t var16_base;
  uint32_t sysvar16_base;
  uint32_t var32_base;
  uint32_t sysptr32_base;
  uint32_t heap_initial;
  uint32_t arg32_base;
  uint32_t file_data_offset;
  uint32_t anim_slot_limit;
  MemorySetup setup;
};

// Flag masks over the `flags` system variable, indexed by a byte; 0xFFFF
// marks a flag the game does not have. The same array is the VM condition
// table. The named masks beside it serve the neighbours that read them.
inline constexpr uint32_t kFlagUndefined = 0xFFFF;
struct FlagMaskTable {
  uint32_t masks[256];
  uint32_t voice_enable;
  uint32_t voice_backlog;
  uint32_t load;
  uint32_t anim_tick;   // the animation tick runs while it holds
  uint32_t gfx_test;    // gfx_flags_test_and_clear
  uint32_t gfx_clear_a;
  uint32_t gfx_clear_b;
};

// Indexes of the masks the VM itself uses.
inline constexpr uint8_t kFlagMenuExit = 2;
inline constexpr uint8_t kFlagInterrupt = 3;
inline constexpr uint8_t kFlagProcedureCall = 4;
inline constexpr uint8_t kFlagBacklogEnabled = 5;
inline constexpr uint8_t kFlagBacklogOpen = 6;
inline constexpr uint8_t kFlagBacklogRecording = 7;
inline constexpr uint8_t kFlagBacklogSys = 8;
inline constexpr uint8_t kFlagPaletteLoad = 9;
inline constexpr uint8_t kFlagTextSkip = 12;
inline constexpr uint8_t kFlagGame = 13;
inline constexpr uint8_t kFlagSkipDraw = 15;
inline constexpr uint8_t kFlagPaletteBackup = 16;

struct VmMemory {
  uint8_t* image = nullptr;
  uint64_t size = 0;
  const MemoryLayout* layout = nullptr;
  const MemoryProfile* profile = nullptr;
  const FlagMaskTable* masks = nullptr;
};

// Checked accesses. Offsets are 64-bit so that a base plus an index taken
// from a script never wraps: anything past the image is "OutOfBounds".
Result<uint8_t> vm_mem_read8(const VmMemory& m, uint64_t offset);
Result<uint16_t> vm_mem_read16(const VmMemory& m, uint64_t offset);
Result<uint32_t> vm_mem_read32(const VmMemory& m, uint64_t offset);
Error vm_mem_write8(VmMemory& m, uint64_t offset, uint8_t v);
Error vm_mem_write16(VmMemory& m, uint64_t offset, uint16_t v);
Error vm_mem_write32(VmMemory& m, uint64_t offset, uint32_t v);
// Whether [offset, offset + width) lies inside the image.
bool vm_mem_fits(const VmMemory& m, uint64_t offset, uint64_t width);

// Offsets of variables (not checked against the image).
uint64_t vm_var16_offset(const VmMemory& m, uint64_t n);
uint64_t vm_var32_offset(const VmMemory& m, uint64_t n);
uint64_t vm_sysvar16_raw_offset(const VmMemory& m, uint64_t n);
uint64_t vm_sysptr32_raw_offset(const VmMemory& m, uint64_t n);
uint64_t vm_arg32_offset(const VmMemory& m, uint64_t n);

// Named system variables and pointers through the profile; a name the
// profile does not have answers "OutOfBounds".
Result<uint64_t> vm_sysvar_offset(const VmMemory& m, SysVar v);
Result<uint16_t> vm_sysvar_read(const VmMemory& m, SysVar v);
Error vm_sysvar_write(VmMemory& m, SysVar v, uint16_t value);
Result<uint64_t> vm_sysptr_offset(const VmMemory& m, SysPtr p);
Result<uint32_t> vm_sysptr_read(const VmMemory& m, SysPtr p);
Error vm_sysptr_write(VmMemory& m, SysPtr p, uint32_t value);

// Flags and conditions. A condition holds when its mask is 0xFFFF or shares
// a bit with `flags`; set and clear leave `flags` alone for 0xFFFF.
Result<bool> menu_check_condition(const VmMemory& m, uint32_t n);
Error vm_flag_set(VmMemory& m, uint8_t mask_index);
Error vm_flag_clear(VmMemory& m, uint8_t mask_index);
// Whether the mask counts as set (menu_check_condition for one index).
Result<bool> vm_flag_test(const VmMemory& m, uint8_t mask_index);

// The per-game initial values; at set-up and at every game restart.
Error vm_memory_setup(VmMemory& m);
// Index of the first free menu slot; 200 when none is free.
Result<uint32_t> vm_menu_entry_count(const VmMemory& m);
// Whether flag mask 13 counts as set.
Result<bool> vm_memory_test_game_flag(const VmMemory& m);
// The current script name, the NUL-terminated text at offset 0.
Result<std::string_view> vm_script_name(const VmMemory& m);

// The platform context's game-flag slots (context: the VmMemory), behind
// platform_svc_test_game_flag and platform_svc_get_script_name.
Error vm_platform_test_game_flag(void* ctx, bool* set);
Error vm_platform_script_name(void* ctx, std::string_view* name);

// The bytes of a buffer up to its first NUL (all of it without one).
std::string_view vm_cstr_slice(const void* buffer, size_t size);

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

// ===========================================================================
// VM service table
// ===========================================================================

// The VM's way to everything outside it, in slot order. Slots 1 to 4 are
// copied into the reader.
struct VmServiceTable {
  void* context = nullptr;
  Result<uint32_t> (*rand)(void* ctx) = nullptr;
  Error (*backlog_push_byte)(void* ctx, uint8_t byte) = nullptr;
  Error (*forward_event)(void* ctx, const MissingParamReport& r) = nullptr;
  Error (*forward)(void* ctx, const VmDiagnostic& d) = nullptr;
  Error (*text_command_execute)(void* ctx, GameVmState& vm,
                                const HostRequest& r) = nullptr;
  Error (*text_service_execute)(void* ctx, GameVmState& vm,
                                const GameHookRequest& r) = nullptr;
  // mode bit 0: 1 data file, 0 script.
  Error (*open_file)(void* ctx, uint32_t mode, std::string_view name,
                     LoadedFile* out) = nullptr;
  Error (*release_file)(void* ctx, LoadedFile& f) = nullptr;
  // Answers the byte a breakpoint replaced at this VM memory address.
  Result<uint8_t> (*breakpoint)(void* ctx, uint64_t address) = nullptr;
  // Optional: tells the host (a fatal message, kind -8) that a callee's
  // module is not built; the caller answers `code`.
  void (*missing)(void* ctx, std::string_view what, Error code) = nullptr;
};

// The backlog ring (text buffers in VM memory).
struct BacklogEntry {
  uint32_t length = 0;
  uint8_t finished = 0;
  uint8_t voice = 0;
  uint8_t spare[2] = {};
};
struct BacklogRing {
  VmMemory* memory = nullptr;
  BacklogEntry entries[kVmBacklogEntries];
  uint32_t head = 0;
  uint32_t oldest = 0;
  uint8_t empty = 1;
  // The warning "Backlog buffer overflow"; optional.
  void* diag_context = nullptr;
  void (*diag)(void* ctx, std::string_view function, std::string_view text) = nullptr;
};

Error backlog_push_byte_ring(BacklogRing& ring, uint8_t byte);
Error backlog_entry_begin(BacklogRing& ring);
Error backlog_entry_begin_next(BacklogRing& ring);
Error backlog_entry_end(BacklogRing& ring);

// The random generator of one Engine, seeded at set-up; tests inject theirs.
struct VmRandom {
  uint64_t state = 0;
  void* override_context = nullptr;
  Result<int64_t> (*override_next)(void* ctx) = nullptr;
};
void vm_random_seed(VmRandom& r, uint64_t seed);

// The engine's VM service context: what the services of this module use.
struct VmServiceContext {
  BacklogRing* backlog = nullptr;
  VmRandom random{};
  VmDiagSink* diag = nullptr;
  const GameVmState* vm = nullptr;
  AssetStore* assets = nullptr;
};

// The services of this module, over a VmServiceContext.
Result<uint32_t> vm_service_rand(void* ctx);
Error backlog_push_byte(void* ctx, uint8_t byte);
Error vm_service_forward_event(void* ctx, const MissingParamReport& r);
Error vm_service_forward(void* ctx, const VmDiagnostic& d);
Error vm_service_open_file(void* ctx, uint32_t mode, std::string_view name,
                           LoadedFile* out);
Error vm_service_release_file(void* ctx, LoadedFile& f);
// An asset of `type` as a LoadedFile (found 0 and no error when missing);
// an entry whose data was freed or never loaded is released and refused.
// A hit in an archive keeps a copy of the name in `slot` when one is given.
Error vm_asset_open(AssetStore& assets, AssetType type, std::string_view name,
                    LoadedFile* out, AssetNameSlot* slot = nullptr);
// Slot 9 until the debugger exists: "Unimplemented".
Result<uint8_t> vm_service_breakpoint_unbuilt(void* ctx, uint64_t address);

// A callback that produces one u32 for an argument, with its context. The
// game modules hand it to the display fades through callback_u32_adapter
// (the record as the adapter's context).
struct CallbackU32 {
  void* context = nullptr;
  uint32_t (*callback)(void* ctx, uint32_t argument) = nullptr;
};
// The u32 the record's callback produces for the argument; a record without
// a callback answers "UnboundOperation".
Result<uint32_t> callback_u32_adapter(const void* adapter, uint32_t argument);

// ===========================================================================
// Engine service table
// ===========================================================================

struct LocalTime {
  int32_t year = 0, month = 0, weekday = 0, day = 0, hour = 0, minute = 0,
          second = 0;
  uint8_t valid = 0;
};

// What the System implementations and the menus reach the engine through.
// One per Engine, filled by set-up.
struct EngineServiceTable {
  GameVmState* vm = nullptr;
  void* context = nullptr;
  void* engine_a = nullptr;
  void* engine_b = nullptr;
  Error (*command)(void* ctx, const EngineCommand& c) = nullptr;  // gfx_command_execute
  Result<uint8_t> (*input_state)(void* ctx, uint32_t input) = nullptr;
  Error (*mouse_position)(void* ctx, int32_t* x, int32_t* y) = nullptr;
  Error (*colors)(void* ctx, uint32_t* first, uint32_t* second) = nullptr;
  Result<uint8_t> (*channel_active)(void* ctx, uint32_t channel) = nullptr;
  Result<uint32_t> (*ticks)(void* ctx) = nullptr;  // sys_service_forward
  Result<int64_t> (*time)(void* ctx) = nullptr;
  Error (*localtime)(void* ctx, int64_t t, LocalTime* out) = nullptr;
  Error (*asset_load)(void* ctx, std::string_view name, LoadedFile* out) = nullptr;
  Error (*cg_load)(void* ctx, const LoadedFile& f, CgImage** out) = nullptr;
  Error (*asset_release)(void* ctx, CgImage* image) = nullptr;
  char save_name[7] = {};
  char digits[21] = {};
  uint8_t timed_wait = 1;
  uint8_t ready = 0;
  // Routes of the System and Util dispatch whose module is not built tell
  // the host through this hook (a fatal message naming what is missing).
  void* missing_context = nullptr;
  void (*missing)(void* ctx, std::string_view what, Error code) = nullptr;
};

// ===========================================================================
// Game VM record
// ===========================================================================

// StatementKind: the 85 canonical statements (names of vm_stmt_kind_name).
inline constexpr uint8_t kStatementKinds = 85;

struct VmReader {
  VmMemory* memory = nullptr;
  const uint8_t* code = nullptr;  // absent: no code
  uint64_t code_length = 0;
  void* service_context = nullptr;
  Result<uint32_t> (*rand)(void* ctx) = nullptr;
  Error (*backlog_push_byte)(void* ctx, uint8_t byte) = nullptr;
  Error (*forward_event)(void* ctx, const MissingParamReport& r) = nullptr;
  Error (*forward)(void* ctx, const VmDiagnostic& d) = nullptr;
  const ExpressionTable* expr = nullptr;
  uint32_t ip = 0;
  uint16_t stack_count = 0;
  // 0: decide per read; 1: no logging; 2: logging (one expression).
  uint8_t log_cached = 0;
  uint32_t stack[1024] = {};
};

// A code slice with its base: the VM memory offset of its first byte.
struct VmCodeState {
  const uint8_t* code = nullptr;
  uint64_t length = 0;
  uint32_t base = 0;
  uint8_t base_known = 0;
  uint32_t ip = 0;
};

inline constexpr uint32_t kProcedureCount = 150;
struct ProcedureTable {
  VmCodeState entries[kProcedureCount];  // code absent: undefined
};

inline constexpr uint32_t kMesCallDepth = 128;
struct MesCallFrame {
  VmCodeState caller;
  ProcedureTable saved;
  char name[32] = {};
};

struct RecentOp {
  uint32_t hash = 0;
  uint32_t position = 0;
  uint16_t number = 0xFFFF;
  uint8_t opcode = 0;
  uint8_t kind = 0;
};
inline constexpr uint32_t kRecentOps = 64;

inline constexpr uint32_t kRktSubs = 256;
struct RktSub {
  VmCodeState code;
  uint32_t number = 0;
  uint8_t defined = 0;
};

struct KzwMenuSet {
  uint32_t count = 0;
  uint32_t pairs[100][2] = {};
};

// The optional translation of TXT text.
struct VmTranslation {
  uint8_t enabled = 0;
  void* context = nullptr;
  // Writes at most `capacity` bytes; answers found and the length.
  Error (*lookup)(void* ctx, std::string_view text, const uint8_t key[32],
                  uint8_t* out, size_t capacity, size_t* length,
                  bool* found) = nullptr;
};

// The nesting guard: every nested statement loop counts; the 1,025th
// answers "ControlStackOverflow".
inline constexpr uint32_t kVmMaxNestedRuns = 1024;

struct GameVmState {
  void* service_context = nullptr;
  VmServiceTable services{};
  const GameDescriptor* descriptor = nullptr;
  VmMemory* memory = nullptr;
  const AssetStore* assets = nullptr;  // missing names for the fatal report
  uint64_t statements = 0;
  ProcedureTable saved_procedures[8];
  MesCallFrame mes_frames[kMesCallDepth];
  ProcedureTable procedures;
  RecentOp recent[kRecentOps];
  uint64_t recent_count = 0;
  uint64_t recent_head = 0;
  VmReader reader{};
  uint32_t code_base = 0;
  uint8_t code_base_known = 0;
  uint32_t run_depth = 0;
  uint32_t nested_runs = 0;
  uint32_t rkt_sub_count = 0;
  uint16_t mes_depth = 0;
  uint8_t rkt_scope_depth = 0;
  uint8_t mes_load_pending = 0;
  uint8_t update_busy = 0;
  char pending_mes[33] = {};
  uint8_t code_absent = 0;
  // rkt family: the current script's code (after its sub table, IP 0), on
  // which an interrupt starts the script again.
  VmCodeState script_code{};
  // Statements.
  KzwMenuSet kzw_menus[5];
  RktSub rkt_subs[kRktSubs];
  uint32_t rkt_menu_clear = 0;
  uint32_t rkt_menu_clear_serial = 0;
  uint32_t rkt_menu_arg = 0;
  VmTranslation translation{};
  // The script name's hash, kept while the name is unchanged.
  uint32_t name_hash = 0;
  uint32_t name_length = 0;  // bytes before the NUL
  uint8_t name_hash_valid = 0;
  // Scratch of the text statements (never live across a nested run).
  uint8_t text_buffer[4096] = {};
  // The System dispatcher's memo, by slot: the shared operation (or -1) of
  // the slot name last seen there, a row's own name (the same bytes at the
  // same place); both in one record, read together.
  struct SysSubMemo {
    std::string_view name;
    int8_t sub = 0;
  };
  SysSubMemo sys_sub[256] = {};
};

// Fills the record for a game: services, descriptor, memory, the reader
// with its copies of slots 1 to 4 and the initial code slice (the file-data
// area). The rest is zero.
Error vm_state_init(GameVmState& vm, const GameDescriptor& d, VmMemory& memory,
                    const VmServiceTable& services);

// The loop and one statement.
Error vm_frame_step(GameVmState& vm);
Error vm_run_interruptible(GameVmState& vm);
inline Error vm_run_statements(GameVmState& vm) { return vm_run_interruptible(vm); }
// One engine frame between statements: input step, animation tick, request
// 7, the update hook (unless one runs), present. The waits share it.
Error vm_engine_frame(GameVmState& vm);
struct StatementStep {
  Error error = Error::None;
  uint8_t ran = 0;
};
StatementStep vm_exec_statement(GameVmState& vm);
Error vm_stmt_dispatch(GameVmState& vm, uint8_t kind);

// Readers of the operands at IP.
Result<uint8_t> vm_read_byte(VmReader& r);
Result<uint16_t> vm_read_u16(VmReader& r);
Result<uint32_t> vm_read_u32(VmReader& r);

// Scripts.
Error vm_set_mes_name(GameVmState& vm, std::string_view name);
void vm_stmt_set_mes_name(GameVmState& vm, std::string_view name);
// Call after anything but the VM wrote into the script name at offset 0.
void vm_script_name_changed(GameVmState& vm);
uint32_t vm_script_hash(GameVmState& vm);
void vm_recent_op_push(GameVmState& vm, uint32_t position, uint8_t opcode,
                       uint8_t kind);
void vm_recent_op_set_number(GameVmState& vm, uint32_t number);
struct RktSubEntry {
  uint32_t offset = 0;
  uint8_t found = 0;
};
RktSubEntry vm_rkt_sub_entry(const GameVmState& vm, uint32_t n);
Error vm_log_opcode(GameVmState& vm, uint8_t slot);
Error vm_call_procedure(GameVmState& vm, uint32_t n);
// Copies a loaded file to the file-data area + offset, announcing the write
// before and after it (host requests 12 and 13).
Error vm_memory_copy_file(GameVmState& vm, const LoadedFile& f, uint32_t offset);

// Raises a diagnostic through the reader's diagnostic service: its error,
// or "FatalExitReturned" when it answers none.
Error vm_raise(VmReader& r, DiagnosticKind kind, uint64_t value = 0,
               uint64_t extra = 0);
// The same as a host request of kind 0.
Error vm_raise_host(GameVmState& vm, const VmDiagnostic& d);
// A callee whose module is not built: the host hears "<what> is not built"
// through the missing hook; answers `code`.
Error vm_missing(GameVmState& vm, std::string_view what, Error code = Error::Unimplemented);

// Expressions and parameters.
Result<uint32_t> vm_eval_kzw(VmReader& r);
Error vm_expr_op_game(VmReader& r, uint8_t op);
Error vm_stack_push(VmReader& r, uint32_t value);
Error vm_read_params(VmReader& r, VmParams& p);
Result<std::string_view> vm_string_param(const VmParams& p, uint32_t index);
Result<uint32_t> vm_stmt_expr_param(VmReader& r, const VmParams& p,
                                    uint32_t index, std::string_view name);
Result<uint32_t> _vm_expr_param(GameVmState& vm, const VmParams& p,
                                uint32_t index, std::string_view name);

// ===========================================================================
// Text drawing
// ===========================================================================

struct TextDrawState {
  float scale = 1.0f;
  int32_t pixel_x = 0;
  uint16_t pixel_mode_x = 0;
  int16_t pixel_mode_cell_x = 0;
  int16_t pixel_mode_cell_y = 0;
  uint16_t pen_y = 0;
  int16_t last_cursor_x = 0;
  int16_t last_cursor_y = 0;
  uint8_t exact_wrap = 0;
  uint8_t pixel_mode = 0;
  uint8_t code_page = 0;
  uint8_t proportional = 0;
  uint8_t pen_valid = 0;
};

struct TextDrawCallbacks {
  void* context = nullptr;
  Error (*draw)(void* ctx, int32_t x, int32_t y, uint32_t surface,
                uint32_t codepoint) = nullptr;
  Error (*measure)(void* ctx, uint32_t codepoint, uint32_t* width) = nullptr;
};

// Draws one run of text at the script's text cursor. The text ends at
// `length` or at a NUL inside it.
Error vm_draw_text(TextDrawState& st, VmMemory& m, const uint8_t* text,
                   size_t length, uint8_t mode, uint32_t font_size,
                   const TextDrawCallbacks& cb);

// ===========================================================================
// Driver hooks
// ===========================================================================

struct GameDriver {
  void* payload = nullptr;
  uint8_t tag = 0;  // low four bits: the DriverKind
};

// The head of every driver payload: the EngineServiceTable is word 0 for
// driver kinds 0, 1, 2, 5, 6 and 7 and word 2 for the others; word 3 links
// the VM's per-kind records.
struct VmDriverLink;
struct DriverPayloadHead {
  void* word0 = nullptr;
  void* word1 = nullptr;
  void* word2 = nullptr;
  VmDriverLink* vm = nullptr;
};

// The handle the slots get: the driver, then the game's MenuRunState.
struct DriverHandle {
  GameDriver driver;
  MenuRunState* menu = nullptr;
};

struct DriverHookTable {
  Error (*game_statement)(DriverHandle& h, GameVmState& vm, uint8_t kind) = nullptr;
  Error (*system)(DriverHandle& h, GameVmState& vm, const CallRequest& r) = nullptr;
  Error (*util)(DriverHandle& h, GameVmState& vm, const CallRequest& r) = nullptr;
  Error (*text)(DriverHandle& h, GameVmState& vm, const TextRequest& r) = nullptr;
  Error (*update)(DriverHandle& h, GameVmState& vm, std::string_view name) = nullptr;
  Error (*menu_state)(DriverHandle& h, GameVmState& vm, const MenuDefinition& d) = nullptr;
  Error (*menu_exec)(DriverHandle& h, GameVmState& vm) = nullptr;
};

// The family text handlers of the Text module (each receives the variant
// payload and the text); a missing one answers "Unimplemented".
struct TextHandlerTable {
  void* context = nullptr;
  Error (*output)(void* ctx, void* payload, std::string_view text, uint8_t translated) = nullptr;
  Error (*draw_mode2)(void* ctx, void* payload, std::string_view text) = nullptr;
  Error (*draw_mode3)(void* ctx, void* payload, std::string_view text) = nullptr;
  Error (*draw_vm_string)(void* ctx, void* payload, std::string_view text) = nullptr;
  Error (*draw_buffer)(void* ctx, void* payload, std::string_view text) = nullptr;
  Error (*draw_mode1)(void* ctx, void* payload, std::string_view text) = nullptr;
  Error (*draw_text)(void* ctx, void* payload, std::string_view text, uint8_t text_kind,
                     uint8_t prefixed) = nullptr;
};

// The rkt editions' text output (slot 3).
struct RktTextState {
  TextDrawState draw{};
  uint32_t font_size = 16;
  TextDrawCallbacks glyphs{};
  uint8_t surface9 = 0;  // text went to surface 9
  void* command_context = nullptr;
  Error (*command)(void* ctx, const EngineCommand& c) = nullptr;  // gfx_command_execute
};

// pallowen's module as the game statements reach it.
struct PallowenVmState {
  uint8_t suspended = 0;  // the update hook does nothing
  void* context = nullptr;
  Error (*text_output)(void* ctx, std::string_view text) = nullptr;
  Error (*statement_exec)(void* ctx, uint8_t kind, VmParams& params) = nullptr;
  Error (*menu_prepare)(void* ctx) = nullptr;
  Error (*text_clear)(void* ctx) = nullptr;
  Error (*commit_message)(void* ctx) = nullptr;
  // Reports a fatal driver fault {code word, kind byte}; not expected back.
  Error (*fault)(void* ctx, uint32_t code, uint8_t kind) = nullptr;
  Error (*clock_tick)(void* ctx) = nullptr;  // pallowen_clock_tick
  Error (*load_gpx)(void* ctx) = nullptr;    // pallowen_load_gpx, the pending view
};

// vexa's reflector is a block of 21 x 17 cells (row-major). Its first
// frame takes a cell from the image where any of the game's three cell
// masks is non-zero; every other cell is 1 (transparent).
inline constexpr uint32_t kReflectorColumns = 21;
inline constexpr uint32_t kReflectorRows = 17;
inline constexpr uint32_t kReflectorCells = kReflectorColumns * kReflectorRows;
struct ReflectorCellMasks {
  uint8_t masks[3][kReflectorCells];
};

// The per-kind records of the update hook.
struct VexaUpdateState {
  uint8_t loaded = 0;
  uint8_t frames[4][kReflectorRows][kReflectorColumns] = {};  // 1 = transparent
  uint32_t last_ms = 0;
  uint32_t step = 0;
  // The game's configuration value: the surface slot the reflector draws
  // into; at 1, byte 21 of the flag area set to 1 also stops it.
  uint32_t config = 0;
  void* context = nullptr;
  Result<uint32_t> (*ticks)(void* ctx) = nullptr;
  // Loads "maporb.gp8": pixels (one byte each), width, height; found 0 when
  // missing. The image stays the loader's until `release`.
  Error (*load_image)(void* ctx, std::string_view name, const uint8_t** pixels,
                      uint32_t* width, uint32_t* height, uint8_t* found) = nullptr;
  Error (*image_loaded)(void* ctx) = nullptr;  // hands the image on
  void (*release)(void* ctx) = nullptr;
  // vexa_translate_grid_cells: the next frame from the previous one.
  Error (*translate)(void* ctx, const uint8_t (*src)[21], uint8_t (*dst)[21]) = nullptr;
  Error (*command)(void* ctx, const EngineCommand& c) = nullptr;
  // The target surface as bytes: one byte per pixel.
  Error (*surface)(void* ctx, uint32_t slot, uint8_t** pixels, uint32_t* pitch,
                   uint32_t* width, uint32_t* height) = nullptr;
  Error (*redraw)(void* ctx, int32_t x, int32_t y, int32_t w, int32_t h) = nullptr;
};

struct MorivantaUpdateState {
  uint8_t active = 0;
  uint32_t position = 0;  // 0..1799
  uint32_t speed = 0;     // 0..65
  uint32_t last_ms = 0;
  uint32_t click = 0;     // 0..2
  uint8_t overlay = 0;
  EngineServiceTable* services = nullptr;
};

// selvarinth2's palette fade and particles (petals, sparkles). The palettes
// are in the VM palette's layout (blue, green, red, spare per entry).
inline constexpr uint32_t kGlimtFadeEntries = 236;
inline constexpr uint32_t kGlimtPetals = 30;
inline constexpr uint32_t kGlimtSparkles = 200;
struct GlimtPetal {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t phase = 0;  // 0..2: its delay and its frame period
  uint32_t frame = 0;
  uint32_t delay = 0;
  uint32_t moves = 0;
};
struct GlimtSparkle {
  uint8_t active = 0;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t steps = 0;
};
struct Glimt2UpdateState {
  uint8_t fade_active = 0;
  uint8_t palette[256][4] = {};
  uint8_t target[kGlimtFadeEntries][4] = {};
  uint32_t fade_ms = 0;
  uint8_t petals_active = 0;
  uint8_t petal_spawn = 0;
  uint32_t petal_counter = 0;
  uint32_t petal_count = 0;
  GlimtPetal petals[kGlimtPetals];
  uint32_t petal_ms = 0;
  uint8_t sparkles_active = 0;
  uint8_t sparkle_spawn = 0;
  uint32_t sparkle_counter = 0;
  uint32_t sparkle_count = 0;
  GlimtSparkle sparkles[kGlimtSparkles];
  uint32_t sparkle_ms = 0;
  // Sprite sizes and the surface slot the sprites are taken from.
  int32_t petal_size = 16;
  int32_t sparkle_size = 8;
  uint32_t sprite_surface = 0;
  void* context = nullptr;
  Result<uint32_t> (*ticks)(void* ctx) = nullptr;
  Result<uint32_t> (*rand)(void* ctx) = nullptr;
  Error (*command)(void* ctx, const EngineCommand& c) = nullptr;
};

// brenn's shortcut keys and item-window cursor. The input numbers are the
// input module's; the callbacks are the game module's.
struct BrennUpdateState {
  uint8_t blocked = 0;           // a window blocks the shortcuts
  uint8_t item_window_open = 0;
  uint32_t cursor_row = 0;       // 0..9
  uint8_t sound_on = 0;
  uint8_t overlay_option = 0;
  void* context = nullptr;
  Result<uint8_t> (*pressed)(void* ctx, uint32_t input) = nullptr;
  // Reports a pressed input to the engine (with its key text, or none).
  Error (*report)(void* ctx, uint32_t input, std::string_view key) = nullptr;
  Error (*item_window_toggle)(void* ctx) = nullptr;  // menu_item_window_open
  Result<uint8_t> (*window_may_open)(void* ctx, uint32_t window) = nullptr;
  Error (*window_request_open)(void* ctx, uint32_t window) = nullptr;
  Error (*toggle_action)(void* ctx) = nullptr;       // menu_toggle_action
  Error (*play)(void* ctx, std::string_view sound) = nullptr;  // its command 19
  Error (*cursor_bar)(void* ctx, int32_t y, int32_t width) = nullptr;  // its command 25
  Result<uint8_t> (*overlay_query)(void* ctx) = nullptr;
  Error (*overlay_draw)(void* ctx, uint32_t window, uint32_t colour) = nullptr;
};

// The inputs brenn's shortcuts poll.
inline constexpr uint32_t kBrennInputUp = 4, kBrennInputDown = 5, kBrennInputItem = 9,
                          kBrennInputSecond = 13, kBrennInputFirst = 14,
                          kBrennInputAction = 15;

Error glimt2_update_step(Glimt2UpdateState& s);
Error brenn_update_step(BrennUpdateState& s, const VmMemory& m);

struct TavernokiUpdateState {
  uint8_t fade_active = 0;
  void* context = nullptr;
  // One step of audio_volume_fade_pair with the seven request adapters.
  Error (*fade_step)(void* ctx) = nullptr;
};

struct IvraUpdateState {
  void* context = nullptr;
  Error (*update)(void* ctx, VmParams& params, uint32_t value) = nullptr;
};

// What the VM's slots find through word 3 of a driver payload.
struct VmDriverLink {
  GameVmState* vm = nullptr;
  MenuRunState* menu = nullptr;  // glimt2 and morivanta statements
  const TextHandlerTable* text = nullptr;
  RktTextState* rkt = nullptr;
  PallowenVmState* pallowen = nullptr;
  VexaUpdateState* vexa = nullptr;
  MorivantaUpdateState* morivanta = nullptr;
  TavernokiUpdateState* tavernoki = nullptr;
  IvraUpdateState* ivra = nullptr;
  Glimt2UpdateState* glimt2 = nullptr;
  BrennUpdateState* brenn = nullptr;
};

// The unwrapped driver, or "IncompatibleDriverVm".
Result<GameDriver> sys_game_handle_check(const DriverHandle& h,
                                         const GameVmState& vm);

Error vm_game_statement(DriverHandle& h, GameVmState& vm, uint8_t kind);
Error vm_hook_text(DriverHandle& h, GameVmState& vm, const TextRequest& r);
Error vm_hook_update(DriverHandle& h, GameVmState& vm, std::string_view name);
Error vm_hook_menu_state(DriverHandle& h, GameVmState& vm,
                         const MenuDefinition& d);
Error vm_hook_menu_exec(DriverHandle& h, GameVmState& vm);

// One step of morivanta's scrolling side panels (also run by a Util call).
Error morivanta_scroll_step(MorivantaUpdateState& s);

// The VM's slots with slots 1 and 2 answering "Unimplemented" until the
// System and Util dispatchers are set in.
DriverHookTable vm_driver_hook_table();

// ===========================================================================
// Menus
// ===========================================================================

struct MenuScopeFrame {
  uint32_t pairs[kVmMenuEntries][2] = {};  // code position, entry number
  uint32_t count = 0;
};

struct MenuRunState {
  EngineServiceTable* services = nullptr;
  void* phase_context = nullptr;
  Error (*phase)(void* ctx, MenuRunState& m, uint8_t phase) = nullptr;
  void* procedure_context = nullptr;
  Error (*procedure_run)(void* ctx, uint8_t phase) = nullptr;  // optional
  // The menu event of each loop pass (0 to 5 served, 16 none). Without one
  // the default runs one engine frame and, for 16, sleeps 16 ms.
  void* event_context = nullptr;
  Error (*event)(void* ctx, MenuRunState& m, uint32_t event) = nullptr;
  uint64_t levels = 0;
  int32_t definitions = 0;
  uint32_t number_to_slot[kVmMenuEntries] = {};
  MenuScopeFrame frames[16];
  uint32_t level_stack[16] = {};
  uint8_t level_pushed[16] = {};
  uint32_t clear_serial = 0;
  uint8_t flat_ready = 0;
};

Error vm_game_menu_exec(MenuRunState& m);
Error vm_menu_run_procedure(MenuRunState& m, uint32_t n);
Error vm_menu_scope_load(MenuRunState& m, uint32_t index);

// ===========================================================================
// Fatal-state report
// ===========================================================================

// Builds the report of a VM (the vars, the recent operations, the missing
// names) and hands it to `write` once; no result.
void vm_fatal_state_text(const GameVmState& vm,
                         void (*write)(void* ctx, const char* text, size_t n),
                         void* ctx);

}  // namespace kz3

namespace kz3 {

// ===========================================================================
// Per-game tables the descriptor rows point at
// ===========================================================================

// Opcode maps: opcode byte to StatementKind, one per column of games.
using OpcodeMap = std::array<uint8_t, 256>;
extern const OpcodeMap kVmOpcodesA;  // tesparole, ostrel, nelvista, vorimel, brenn, sirenhal
extern const OpcodeMap kVmOpcodesB;  // selvarinth
extern const OpcodeMap kVmOpcodesC;  // vexa
extern const OpcodeMap kVmOpcodesD;  // tavernoki
extern const OpcodeMap kVmOpcodesE;  // ivra
extern const OpcodeMap kVmOpcodesF;  // the rkt editions
extern const OpcodeMap kVmOpcodesG;  // selvarinth2
extern const OpcodeMap kVmOpcodesH;  // pallowen
extern const OpcodeMap kVmOpcodesI;  // morivanta

extern const MemoryLayout kLayoutTesparole, kLayoutVexa, kLayoutTavernoki,
    kLayoutOstrel, kLayoutNelvista, kLayoutVorimel, kLayoutSelvarinth,
    kLayoutBrenn, kLayoutMorivanta, kLayoutPallowen, kLayoutSelvarinth2,
    kLayoutIvra, kLayoutSirenhal, kLayoutSelvarinthRkt, kLayoutMorivanta2Sp,
    kLayoutSudrevikSp;

extern const MemoryProfile kProfileSelvarinth;  // selvarinth, brenn
extern const MemoryProfile kProfileTesparole;   // tesparole, ostrel, vorimel, ivra, sirenhal
extern const MemoryProfile kProfileVexa;        // vexa, tavernoki
extern const MemoryProfile kProfileNelvista;
extern const MemoryProfile kProfileMorivanta;   // morivanta, selvarinth2
extern const MemoryProfile kProfilePallowen;
extern const MemoryProfile kProfileRkt;

// No game's values are known: interrupt 0x8000 (a bit no set-up value
// holds), masks 0 to 16 otherwise 0 (never hold), 17 to 255 undefined.
extern const FlagMaskTable kFlagMasksDefault;
// ivra's set-up sets 0x8000 itself; its interrupt is 0x4000.
extern const FlagMaskTable kFlagMasksIvra;

// Stands in for vexa's reflector masks (all cells set); see ReflectorCellMasks.
extern const ReflectorCellMasks kVexaReflectorMasks;

}  // namespace kz3
