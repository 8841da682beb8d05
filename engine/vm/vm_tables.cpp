// vm/vm_tables.cpp: the game VM's per-game data as plain tables: the opcode
// columns, the expression maps, the memory layouts and profiles, the flag
// masks and the names of system variables, pointers and diagnostics. The
// descriptor rows point at these.
#include <array>

#include "vm/vm.h"

namespace kz3 {
namespace {

// A sparse entry for a 256-byte table: `key` is the index and `value` the byte stored there. Bytes
// that no entry names keep the 0 of the value-initialized table.
struct Pair {
  uint8_t key;
  uint8_t value;
};

template <size_t N>
constexpr std::array<uint8_t, 256> byte_map(const Pair (&pairs)[N]) {
  std::array<uint8_t, 256> m{};
  for (const Pair& p : pairs) m[p.key] = p.value;
  return m;
}

// Rows 0x01 to 0x16 of the nine columns; 0 where a column has no statement.
constexpr uint8_t kColumns[22][9] = {
    {2, 2, 2, 2, 2, 2, 3, 30, 3},          {5, 5, 5, 5, 4, 5, 6, 44, 4},
    {9, 12, 11, 9, 9, 12, 12, 34, 9},      {17, 17, 17, 17, 17, 17, 17, 37, 17},
    {13, 16, 15, 13, 13, 16, 13, 10, 13},  {24, 24, 24, 24, 24, 24, 24, 14, 24},
    {25, 25, 25, 25, 25, 25, 25, 21, 25},  {26, 26, 26, 26, 26, 26, 26, 0, 26},
    {29, 29, 27, 27, 29, 75, 29, 0, 29},   {30, 30, 28, 28, 30, 76, 30, 18, 30},
    {31, 31, 29, 29, 31, 29, 32, 19, 32},  {33, 33, 30, 30, 33, 30, 33, 22, 33},
    {35, 35, 31, 31, 35, 31, 35, 23, 35},  {38, 38, 33, 33, 38, 33, 38, 50, 38},
    {42, 42, 36, 35, 42, 35, 43, 51, 43},  {44, 44, 38, 38, 44, 38, 44, 29, 44},
    {45, 45, 42, 42, 73, 42, 46, 41, 45},  {41, 41, 44, 44, 41, 44, 41, 42, 41},
    {40, 40, 45, 45, 40, 73, 47, 39, 48},  {20, 20, 41, 41, 20, 41, 20, 52, 20},
    {0, 0, 40, 40, 0, 40, 0, 53, 0},       {0, 0, 20, 20, 0, 20, 0, 54, 0},
};

// Turns column `c` of kColumns into a map from opcode byte to statement kind. In column 0, opcode
// 0x03 takes row 2, whose value is 9, and kStmtNames[9] is set_flag_const16. Opcodes not filled
// here stay 0, the kind named "unbound".
constexpr std::array<uint8_t, 256> column(int c) {
  std::array<uint8_t, 256> m{};
  // Row 0 describes opcode 0x01, hence the + 1. Opcode 0x00 is not covered by the rows and stays 0
  // unless an extra list below names it, as column 7 does.
  for (int row = 0; row < 22; ++row) m[row + 1] = kColumns[row][c];
  // The opcodes continue past the 22 rows, which end at 0x16. 0x1E is not in the list, so it stays
  // unbound between 0x1D and 0x1F.
  if (c == 5) {  // F: the rkt statements
    constexpr Pair rkt[] = {{0x17, 77}, {0x18, 78}, {0x19, 79}, {0x1A, 80},
                            {0x1B, 81}, {0x1C, 82}, {0x1D, 83}, {0x1F, 84}};
    for (const Pair& p : rkt) m[p.key] = p.value;
  }
  // Keys 0x26, 0x28 and 0x2D are skipped in the list and stay 0. Key 0x00 is bound here, so in
  // this column alone a zero opcode byte is a statement.
  if (c == 7) {  // H: pallowen's game statements
    constexpr Pair game[] = {
        {0x00, 49}, {0x20, 55}, {0x21, 56}, {0x22, 57}, {0x23, 58}, {0x24, 59},
        {0x25, 60}, {0x27, 61}, {0x29, 62}, {0x2A, 63}, {0x2B, 64}, {0x2C, 65},
        {0x2E, 66}, {0x2F, 67}, {0x30, 68}, {0x31, 69}, {0x32, 70}, {0x33, 71}};
    for (const Pair& p : game) m[p.key] = p.value;
  }
  return m;
}

// The numbers must follow the column order of kColumns. column() tests for 5 and 7 to add the
// extra opcodes of kF and kH, so moving a column means changing those tests as well.
constexpr auto kA = column(0), kB = column(1), kC = column(2), kD = column(3),
               kE = column(4), kF = column(5), kG = column(6), kH = column(7),
               kI = column(8);

// Operators E6 to F2 are the same in every map.
constexpr std::array<uint8_t, 256> expr_map(std::initializer_list<Pair> own,
                                            bool kzw) {
  // Maps an expression byte to its operator number, the numbering vm_plain_binary uses for 1 to
  // 17. Operators that differ between maps, such as those at 0xE1 and 0xE5, are absent here and
  // must come from `own`; a byte nobody names keeps 0.
  std::array<uint8_t, 256> m{};
  // Covers 0xE6 to 0xEF with operators 7 to 16. For example 0xEB is i = 5 and gets 12, the a < c
  // comparison, and 0xEF gets 16, equality.
  for (int i = 0; i < 10; ++i) m[0xE6 + i] = static_cast<uint8_t>(7 + i);
  m[0xE0] = 1;
  m[0xE2] = 4;
  m[0xE3] = 5;
  m[0xE4] = 6;
  m[0xF0] = 17;
  m[0xF1] = 20;
  m[0xF2] = 21;
  // The kzw map leaves 0x80, 0xA0 and 0xC0 at 0, so these bytes must not be bound for it. In the
  // other maps 0x80 is operator 26, the var16 read that vm_plain_operand takes in place.
  if (!kzw) {
    m[0x80] = 26;
    m[0xA0] = 33;
    m[0xC0] = 32;
  }
  // Applied last, so an entry in `own` replaces a shared one with the same key, and the later of
  // two equal keys wins.
  for (const Pair& p : own) m[p.key] = p.value;
  return m;
}

// Builds both tables of an expression map from one operator list. `fast` is worked out in advance
// so that a loop such as vm_plain_expr classifies a byte with a single lookup. The two must come
// from the same `ops`, or the plain path and the general evaluator would read the same code
// differently.
constexpr ExpressionTable make_expr(GameId g, uint8_t flags,
                                    std::array<uint8_t, 256> ops) {
  ExpressionTable t{g, flags, {}, {}};
  for (size_t i = 0; i < 256; ++i) {
    t.ops[i] = ops[i];
    t.fast[i] = vm_expr_fast_class(static_cast<uint8_t>(i), ops[i]);
  }
  return t;
}

// Operator 2 at 0xE1 is the wrapping subtraction: 3 - 5 gives 0xFFFFFFFE. Besides being chosen by
// ExpressionMap::Common, this table is what vm_expression_table falls back to.
constexpr ExpressionTable kExprCommon = make_expr(
    GameId::Tesparole, 0,
    expr_map({{0xE1, 2}, {0xE5, 18}, {0xF3, 22}, {0xF4, 24}, {0xF5, 36}, {0xF6, 29}},
             false));
// Differs from kExprCommon in its game id and in one operator, 19 instead of 18 at 0xE5.
constexpr ExpressionTable kExprSelvarinth = make_expr(
    GameId::Selvarinth, 0,
    expr_map({{0xE1, 2}, {0xE5, 19}, {0xF3, 22}, {0xF4, 24}, {0xF5, 36}, {0xF6, 29}},
             false));
// Two more operators, 35 and 34, sit at 0xF6 and 0xF7, which pushes operator 29 from 0xF6 to 0xF8.
// Code compiled for the common map would therefore be misread with this one.
constexpr ExpressionTable kExprVexa = make_expr(
    GameId::Vexa, 0,
    expr_map({{0xE1, 2}, {0xE5, 18}, {0xF3, 22}, {0xF4, 24}, {0xF5, 36},
              {0xF6, 35}, {0xF7, 34}, {0xF8, 29}},
             false));
// 0xF4 has no operator here: 24 moves to 0xF5, 36 to 0xF9 and 29 to 0xF8, with 37 and 38 placed
// between them.
constexpr ExpressionTable kExprRkt = make_expr(
    GameId::SelvarinthRkt, 0,
    expr_map({{0xE1, 2}, {0xE5, 18}, {0xF3, 22}, {0xF5, 24}, {0xF6, 37},
              {0xF7, 38}, {0xF8, 29}, {0xF9, 36}},
             false));
// The kExprKzw flag and the `true` given to expr_map belong together: the flag makes
// vm_plain_statement decline these expressions, and the argument leaves out the 0x80, 0xA0 and
// 0xC0 operators. 0xE1 is operator 3, a subtraction that stops at zero, so 3 - 5 gives 0.
constexpr ExpressionTable kExprPallowen = make_expr(
    GameId::Pallowen, kExprKzw,
    expr_map({{0xE1, 3}, {0xE5, 19}, {0xF3, 23}, {0xF4, 25}, {0xF6, 27},
              {0xF7, 28}, {0xF8, 30}, {0xF9, 31}},
             true));

// --- Profiles ---------------------------------------------------------------

constexpr uint8_t N = kProfileNone;

// Builds the forward maps from a named system variable or pointer to its slot, together with the
// reverse maps from slot to name. `sysvar` and `sysptr` are listed in the order of
// kSysVarNameTable and kSysPtrNameTable; N marks a name the game does not have.
constexpr MemoryProfile make_profile(std::array<uint8_t, 5> slots,
                                     std::array<uint8_t, kSysVarNames> sysvar,
                                     std::array<uint8_t, kSysPtrNames> sysptr,
                                     bool all_zero_slots = false) {
  MemoryProfile p{};
  // Opcode slots without a value below keep N. With `all_zero_slots` every one of them is 0 and
  // `slots` is ignored, which is why kProfilePallowen can pass an empty list.
  for (uint8_t& b : p.opcode_slots) b = all_zero_slots ? 0 : N;
  if (!all_zero_slots) {
    p.opcode_slots[kSlotStr] = slots[0];
    p.opcode_slots[kSlotTxt] = slots[1];
    p.opcode_slots[kSlotSys] = slots[2];
    p.opcode_slots[kSlotCall] = slots[3];
    p.opcode_slots[kSlotLine] = slots[4];
  }
  for (uint8_t& b : p.sysvar_reverse) b = N;
  for (uint8_t& b : p.sysptr_reverse) b = N;
  // The first name to claim a slot keeps it in the reverse map, since later ones no longer find N
  // there. The test against 28 keeps larger slot numbers from indexing the reverse table.
  for (size_t i = 0; i < kSysVarNames; ++i) {
    p.sysvar[i] = sysvar[i];
    if (sysvar[i] < 28 && p.sysvar_reverse[sysvar[i]] == N)
      p.sysvar_reverse[sysvar[i]] = static_cast<uint8_t>(i);
  }
  // Names may share a slot: kProfileTavernoki2 gives slot 2 to both data_offset and mpx_offset,
  // and the reverse map answers data_offset because it is listed first.
  for (size_t i = 0; i < kSysPtrNames; ++i) {
    p.sysptr[i] = sysptr[i];
    if (sysptr[i] < 26 && p.sysptr_reverse[sysptr[i]] == N)
      p.sysptr_reverse[sysptr[i]] = static_cast<uint8_t>(i);
  }
  return p;
}

// The last three bytes are the opcodes of sys, call and line in the columns with sys at 0x0B: in
// column A, 0x0B is kind 31, 0x0F is 42 and 0x11 is 45.
constexpr std::array<uint8_t, 5> kSlots0B = {0x01, 0x02, 0x0B, 0x0F, 0x11};
// The same for the columns with sys at 0x0D, two opcodes later: in column C, 0x0D is kind 31, 0x11
// is 42 and 0x13 is 45.
constexpr std::array<uint8_t, 5> kSlots0D = {0x01, 0x02, 0x0D, 0x11, 0x13};

// --- Layouts ----------------------------------------------------------------

using W = MemorySetupWrite;
using T = MemorySetupWrite::Target;

// Fills only the common fields; the `other` and `after_heap` writes keep their defaults until a
// helper below adds one. `map_offset` is stored even when `map` is false.
constexpr MemorySetup setup(bool clear_memory, bool palette, bool map,
                            uint32_t map_offset, uint16_t keep, uint16_t set) {
  MemorySetup s{};
  s.clear_memory = clear_memory;
  s.palette_pointer = palette;
  s.set_map_offset = map;
  s.map_offset = map_offset;
  s.flags_keep = keep;
  s.flags_set = set;
  return s;
}

// The set-up shared by three layouts, which differ only in the value for system variable 23. The
// pointer entries carry SysPtr names, not slot numbers, and the two can differ: in kProfileRkt
// mpx_offset is name 3 but slot 4.
constexpr MemorySetup rkt_setup(uint16_t sysvar23) {
  MemorySetup s = setup(true, false, true, kVmMapArea, 0xFFFF, 0x10);
  s.other[0] = W{T::SysVar16, 23, sysvar23};
  s.other[1] = W{T::SysPtrNamed, static_cast<uint32_t>(SysPtr::DataOffset), 0x100000};
  s.other[2] = W{T::SysPtrNamed, static_cast<uint32_t>(SysPtr::A6Offset), 0x180000};
  s.other[3] = W{T::SysPtrNamed, static_cast<uint32_t>(SysPtr::MpxOffset), 0x200000};
  s.other[4] = W{T::SysPtrNamed, static_cast<uint32_t>(SysPtr::CcdOffset), 0x20FA00};
  s.other[5] = W{T::SysPtrNamed, static_cast<uint32_t>(SysPtr::EveOffset), 0x213C68};
  return s;
}

// Replaces the first `after_heap` entry, so a second call on the same set-up would drop the first
// write.
constexpr MemorySetup with_after(MemorySetup s, W w) {
  s.after_heap[0] = w;
  return s;
}
// Replaces the first `other` entry. Applied to a result of rkt_setup it would overwrite the write
// to system variable 23.
constexpr MemorySetup with_other(MemorySetup s, W w) {
  s.other[0] = w;
  return s;
}

// game, save length, flag area offset and size, system-pointer slot, var16,
// sysvar16, var32, sysptr32, heap, arg32, file data, animation slots, set-up.
constexpr MemoryLayout layout(GameId g, uint32_t save, uint32_t flag_off,
                              uint32_t flag_size, uint32_t slot, uint32_t v16,
                              uint32_t s16, uint32_t v32, uint32_t p32,
                              uint32_t heap, uint32_t arg, uint32_t file,
                              uint32_t anim, MemorySetup s) {
  // The offsets are passed by position and share one type, so two swapped arguments still compile.
  // Check a new row against the address arithmetic in vm_assign::address.
  return MemoryLayout{g, save, flag_off, flag_size, slot, v16, s16, v32, p32,
                      heap, arg, file, anim, s, 8};
}

// Starts a mask table in which flags 0 to 16 have the mask 0 and all higher ones kFlagUndefined,
// then sets the interrupt mask. The two values are distinct, so keep 0 and kFlagUndefined apart
// when changing a cell.
constexpr FlagMaskTable make_masks(uint32_t interrupt) {
  FlagMaskTable t{};
  for (size_t i = 0; i < 256; ++i) t.masks[i] = i <= 16 ? 0 : kFlagUndefined;
  t.masks[kFlagInterrupt] = interrupt;
  t.voice_enable = kFlagUndefined;
  t.voice_backlog = 0;
  t.load = 0x8000;
  t.anim_tick = kFlagUndefined;
  t.gfx_test = 0;
  t.gfx_clear_a = 0;
  t.gfx_clear_b = 0;
  return t;
}

// Indexed by SysVar, and in the same order as the `sysvar` lists of the profiles. The array bound
// rejects a surplus name, but a missing one compiles and leaves an empty name at the end.
constexpr std::string_view kSysVarNameTable[kSysVarNames] = {
    "heap", "dst_surface", "flags", "cursor_x", "cursor_y", "text_start_x",
    "text_start_y", "text_end_x", "text_end_y", "text_cursor_x",
    "text_cursor_y", "bg_color", "fg_color", "display_number_flags",
    "font_width", "font_height", "font_weight", "char_space", "line_space",
    "cg_x", "cg_y", "cg_w", "cg_h", "nr_menu_entries", "menu_no",
    "mask_color"};
// Indexed by SysPtr and parallel to the `sysptr` lists of the profiles; a name inserted here
// shifts the meaning of each profile's later entries.
constexpr std::string_view kSysPtrNameTable[kSysPtrNames] = {
    "memory", "cg_offset", "data_offset", "mpx_offset", "ccd_offset",
    "eve_offset", "palette", "a6_offset", "file_data",
    "menu_entry_addresses", "menu_entry_numbers", "map_offset"};

// Indexed by diagnostic kind. vm_assign::diag relies on this numbering: statement kinds 17 to 28
// become 24 to 35 by adding 7, so kind 17 gives entry 24, set_var16_const8.
constexpr std::string_view kDiagNames[kDiagnosticKinds] = {
    "stack_push", "stack_pop", "load_mes", "ptr16_get16", "ptr16_get8",
    "ptr32_get32", "ptr32_get16", "ptr32_get8", "expression_end",
    "kzw_opcode_range", "kzw_opcode_unbound", "string_overflow",
    "parameters_kz3", "parameters_kzw", "string_count", "string_kind",
    "set_flag_const16", "set_flag_const16_4bit_wrap",
    "set_flag_const16_4bit_saturate", "set_flag_expr",
    "set_flag_expr_4bit_wrap", "set_flag_expr_4bit_saturate",
    "set_flag_const16_kzw", "set_flag_expr_kzw", "set_var16_const8",
    "set_var16_const16_kzw", "set_var16_expr_kzw", "set_var32_const8",
    "set_var32_const8_kzw", "set_sysvar16_const16_kzw",
    "set_sysvar16_expr_kzw", "ptr16_set8", "ptr16_set16", "ptr32_set32",
    "ptr32_set16", "ptr32_set8", "system_number", "system_unimplemented",
    "menu_number", "procedure_call", "utility_empty", "utility_number",
    "utility_unimplemented", "procedure_define", "expression_kind",
    "runtime"};

// Indexed by the statement kinds stored in kColumns and tested in the statement templates, so an
// entry can't be moved without renumbering those. New kinds belong at the end.
constexpr std::string_view kStmtNames[kStatementKinds] = {
    "unbound", "txt_no_log", "txt_new_log", "txt_old_log", "str_no_log",
    "str_new_log", "str_old_log", "unprefixed_txt_new_log",
    "unprefixed_str_new_log", "set_flag_const16", "set_flag_const16_kzw",
    "set_flag_const16_4bit_wrap", "set_flag_const16_4bit_saturate",
    "set_flag_expr", "set_flag_expr_kzw", "set_flag_expr_4bit_wrap",
    "set_flag_expr_4bit_saturate", "set_var16_const8",
    "set_var16_const16_kzw", "set_var16_expr_kzw", "set_var32_const8",
    "set_var32_const8_kzw", "set_sysvar16_const16_kzw",
    "set_sysvar16_expr_kzw", "ptr16_set8", "ptr16_set16", "ptr32_set32",
    "ptr32_set16", "ptr32_set8", "jz", "jmp", "sys", "sys_old_log", "mesjmp",
    "mesjmp_kzw", "mescall", "mescall_save_procedures", "mescall_kzw",
    "defmenu", "defmenu_kzw", "menuexec", "defproc", "call", "call_old_log",
    "util", "line", "line_old_log", "game_glimt2_menu_exec",
    "game_morivanta_menu_exec", "game_stmt_txt", "game_stmt_load",
    "game_stmt_save", "game_stmt_menuexec", "game_stmt_display_number",
    "game_stmt_set_text_color", "game_stmt_wait", "game_stmt_text_clear",
    "game_stmt_commit_message", "game_stmt_load_image",
    "game_stmt_surface_copy", "game_stmt_surface_copy_masked",
    "game_stmt_surface_fill", "game_stmt_set_color", "game_stmt_show_hide",
    "game_stmt_crossfade", "game_stmt_crossfade2", "game_stmt_anim",
    "game_stmt_load_audio", "game_stmt_load_effect", "game_stmt_load_voice",
    "game_stmt_audio", "game_stmt_play_movie", "unprefixed_error",
    "line_new_log", "unprefixed_str_no_log", "set_arg32_const16",
    "set_arg32_expr", "rkt_save_return_point", "rkt_table_jmp",
    "rkt_push_sub_scope", "rkt_pop_sub_scope", "rkt_clear_menu",
    "rkt_def_sub", "rkt_call_sub", "skip_u32"};

}  // namespace

// Indexed by opcode byte, giving the statement kind. The same byte can differ by column: 0x09 is
// 29, jz, in A but 75, set_arg32_const16, in F, where jz is at 0x0B.
constexpr std::array<uint8_t, 256> kVmOpcodesA = kA, kVmOpcodesB = kB,
                                   kVmOpcodesC = kC, kVmOpcodesD = kD,
                                   kVmOpcodesE = kE, kVmOpcodesF = kF,
                                   kVmOpcodesG = kG, kVmOpcodesH = kH,
                                   kVmOpcodesI = kI;

// Slots need not follow the name order: mask_color, the last name, has slot 23, while
// nr_menu_entries and menu_no have 24 and 25.
constexpr MemoryProfile kProfileSelvarinth = make_profile(
    kSlots0B,
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
     21, 22, 24, 25, 23},
    {0, 1, 2, 3, 4, 5, N, 6, 7, 8, 9, 10});
// Without bg_color and fg_color the later names move down two slots, so display_number_flags is 11
// rather than 13.
constexpr MemoryProfile kProfileTesparole = make_profile(
    kSlots0B,
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, N, N, 11, 12, 13, 14, 15, 16, 17, 18,
     19, 20, 21, 22, 23},
    {0, 1, 2, 3, 4, 5, N, 6, 7, 8, 9, 10});
// mpx_offset, ccd_offset and eve_offset share slot 0 with memory; the reverse map names slot 0
// memory, the first in the list.
constexpr MemoryProfile kProfileVexa = make_profile(
    kSlots0D,
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, N, N, 11, 12, 13, 14, 15, 16, 17, 18,
     19, 20, 21, 22, 23},
    {0, 1, 2, 0, 0, 0, 5, N, 7, 8, 9, N});
constexpr MemoryProfile kProfileNelvista = make_profile(
    kSlots0B,
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, N, N, 11, 12, 13, 14, 15, 16, 17, 18,
     19, 20, 21, 22, N},
    {0, 1, 2, 3, 4, 5, N, 6, 7, 8, 9, 10});
// Slots 2, 19 and 20 of the system variables have no name and stay N in the reverse map. Slot 27,
// used by menu_no, is the highest the reverse map accepts.
constexpr MemoryProfile kProfileMorivanta = make_profile(
    kSlots0B,
    {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, N, 13, 14, 15, 16, 17, 18, 21, 22,
     23, 24, 26, 27, 25},
    {N, 0, 1, 2, 3, 4, N, 5, 6, 7, 8, 9});
// The system variables are arranged quite differently here: text_cursor_x is slot 0 and heap has
// none. Every pointer name maps to slot 0, so the reverse map holds just memory.
constexpr MemoryProfile kProfilePallowen = make_profile(
    {},
    {N, 12, 14, N, N, 2, 3, 4, 5, 0, 1, 7, N, N, N, N, N, N, 18, 8, 9, 10, 11,
     N, N, N},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true);
constexpr MemoryProfile kProfileTavernoki2 = make_profile(
    kSlots0D,
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, N, N, 11, 12, 13, 14, 15, 16, 17, 18,
     19, 20, 21, 22, 23},
    {0, 1, 2, 2, N, N, 5, N, 7, 8, 9, N});
constexpr MemoryProfile kProfileRkt = make_profile(
    kSlots0D,
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, N, N, 11, 12, 13, 14, 15, 16, 17, 18,
     19, 20, 21, 22, 23},
    {0, 1, 2, 4, 5, 6, N, 3, 7, 8, 11, 10});

// The areas adjoin: flags take 128 to 4223, the pointer slot 4224 to 4227, then var16 starts. From
// 4228 to 4280 there is room for 26 two-byte variables, so index 3 is at 4234. The 48 bytes up to
// var32 hold 24 system variables, matching slots 0 to 23 of kProfileTesparole.
constexpr MemoryLayout kLayoutTesparole = layout(
    GameId::Tesparole, 8192, 128, 4096, 4224, 4228, 4280, 4328, 4432, 4680, 0,
    8192, 320, setup(true, false, true, 0, 0xFFFF, 0x24));
constexpr MemoryLayout kLayoutVexa = layout(
    GameId::Vexa, 8192, 128, 4096, 4224, 4228, 4280, 4332, 4436, 5080, 0, 8192,
    100, setup(true, true, false, 0, 0xFFFF, 0));
constexpr MemoryLayout kLayoutTavernoki = layout(
    GameId::Tavernoki, 4096, 128, 2048, 2176, 2180, 2232, 2282, 2386, 2634, 0,
    8192, 100, setup(true, false, false, 0, 0xFFFF, 0));
constexpr MemoryLayout kLayoutTavernoki2 = layout(
    GameId::Tavernoki2, 4096, 128, 2048, 2176, 2180, 2232, 2282, 2386, 2634, 0,
    8192, 100, setup(true, false, false, 0, 0xFFFF, 0));
constexpr MemoryLayout kLayoutOstrel = layout(
    GameId::Ostrel, 8192, 128, 4096, 4224, 4228, 4280, 4328, 4432, 4676, 0,
    8192, 100,
    with_after(setup(true, false, false, 0, 0xFFFF, 0x04), W{T::SysPtr32, 10, 0}));
// The keep mask 0xFF9E has bits 0, 5 and 6 off and the set mask 0x21 has bits 0 and 5 on, so bit 6
// is the one off in both.
constexpr MemoryLayout kLayoutNelvista = layout(
    GameId::Nelvista, 4096, 128, 2048, 2176, 2180, 2232, 2280, 2384, 2632, 0,
    8192, 100, setup(true, false, true, 0, 0xFF9E, 0x21));
constexpr MemoryLayout kLayoutVorimel = layout(
    GameId::Vorimel, 4096, 128, 2048, 2176, 2180, 2232, 2280, 2384, 2632, 0,
    8192, 100,
    with_other(setup(true, false, true, 0, 0xFFFF, 0x624), W{T::Byte, 2149, 1}));
constexpr MemoryLayout kLayoutSelvarinth = layout(
    GameId::Selvarinth, 8192, 128, 4096, 4224, 4228, 4280, 4332, 4436, 5280,
    0, 8192, 100, setup(true, false, true, kVmMapArea, 0xFFFF, 0x20));
constexpr MemoryLayout kLayoutBrenn = layout(
    GameId::Brenn, 4096, 128, 2048, 2176, 2180, 2232, 2284, 2388, 2632, 0,
    8192, 100,
    with_after(setup(true, true, false, 0, 0xFFFF, 0x04), W{T::Var16, 22, 20}));
// The 56 bytes between sysvar16 and var32 hold 28 system variables, enough for slot 27 in
// kProfileMorivanta. Memory is not marked for clearing here.
constexpr MemoryLayout kLayoutMorivanta = layout(
    GameId::Morivanta, 8192, 128, 4096, 4224, 4228, 4280, 4336, 4440, 5280, 0,
    8192, 100, setup(false, false, true, kVmMapArea, 0xFFFF, 0));
// The order of areas differs from the other layouts: system pointers at 0, var32 at 32, var16 at
// 136, flags from 1136 to 3635, the heap field at 3636 and system variables at 3736. Code must not
// assume that flags come before the variables.
constexpr MemoryLayout kLayoutPallowen = [] {
  MemoryLayout l = layout(GameId::Pallowen, 3736, 1136, 2500, 0, 136, 3736, 32,
                          0, 3636, 0, 8192, 100, MemorySetup{});
  l.setup.skip = 1;
  return l;
}();
constexpr MemoryLayout kLayoutSelvarinth2 = layout(
    GameId::Selvarinth2, 4096, 128, 2048, 2176, 2180, 2232, 2288, 2392, 2832,
    0, 8192, 100, setup(false, false, true, kVmMapArea, 0xFFFF, 0));
constexpr MemoryLayout kLayoutIvra = layout(
    GameId::Ivra, 4096, 128, 2048, 2176, 2180, 2232, 2280, 2384, 2632, 0, 8192,
    400, setup(true, false, true, 0, 0xFFFF, 0x8224));
constexpr MemoryLayout kLayoutSirenhal = layout(
    GameId::Sirenhal, 6144, 128, 2048, 2176, 2180, 2232, 2280, 2384, 2632, 0,
    8192, 320, setup(true, false, true, 0, 0xFFFF, 0x24));
// Unlike the layouts above, this one has an arg32 area. It begins where the save length ends, at
// 8192, and the file data starts 8192 bytes further on; the two layouts below keep the same
// spacing.
constexpr MemoryLayout kLayoutSelvarinthRkt = layout(
    GameId::SelvarinthRkt, 8192, 128, 4096, 4224, 4228, 4280, 4332, 4436, 4680,
    8192, 16384, 100, rkt_setup(10));
// The larger flag area moves everything behind it: 128 + 24576 gives the pointer slot at 24704,
// and var16 follows four bytes later.
constexpr MemoryLayout kLayoutMorivanta2Sp = layout(
    GameId::Morivanta2Sp, 32768, 128, 24576, 24704, 24708, 24760, 24812,
    24916, 25160, 32768, 40960, 100, rkt_setup(17));
constexpr MemoryLayout kLayoutSudrevikSp = layout(
    GameId::SudrevikSp, 16384, 128, 8192, 8320, 8324, 8376, 8428, 8532, 8776,
    16384, 24576, 100, rkt_setup(17));

constexpr FlagMaskTable kFlagMasksDefault = make_masks(0x8000);
// pallowen's pictures always set the VM palette.
constexpr FlagMaskTable kFlagMasksPallowen = [] {
  FlagMaskTable t = make_masks(0x8000);
  t.masks[kFlagPaletteLoad] = kFlagUndefined;
  return t;
}();
// Replaces cells 0 to 15 of the default table, while those from 16 up keep what make_masks gave
// them. Flags may share bits: 9 and 12 both use 8192, and 11 and 13 cover all sixteen bits.
constexpr FlagMaskTable kFlagMasksTavernoki2 = [] {
  constexpr uint32_t kMasks[16] = {0,    4,    8,   16,    0,    32,   64, 128,
                                   4096, 8192, 256, 65535, 8192, 65535, 0,  0};
  FlagMaskTable t = make_masks(16);
  for (size_t i = 0; i < 16; ++i) t.masks[i] = kMasks[i];
  return t;
}();
// Differs from the default table only in the text-skip cell, which would otherwise hold what
// make_masks put there.
constexpr FlagMaskTable kFlagMasksSelvarinth = [] {
  FlagMaskTable t = make_masks(0x8000);
  t.masks[kFlagTextSkip] = kSelvarinthTextMeasureBit;
  return t;
}();

// vexa's own reflector masks are not known: every cell set, so the first
// frame takes the whole block.
constexpr ReflectorCellMasks kVexaReflectorMasks = [] {
  ReflectorCellMasks m{};
  for (auto& mask : m.masks)
    for (uint8_t& cell : mask) cell = 1;
  return m;
}();

// Returns a reference to a constant with static lifetime, so callers may keep it. The switch has
// no default, which lets a compiler warn about an unhandled enumerator; a value outside the
// enumeration ends at the common table.
const ExpressionTable& vm_expression_table(ExpressionMap map) {
  switch (map) {
    case ExpressionMap::Common: return kExprCommon;
    case ExpressionMap::Selvarinth: return kExprSelvarinth;
    case ExpressionMap::Vexa: return kExprVexa;
    case ExpressionMap::Rkt: return kExprRkt;
    case ExpressionMap::Pallowen: return kExprPallowen;
  }
  return kExprCommon;
}

// An out-of-range value gives "?" rather than reading past the table, so the result can be printed
// directly.
std::string_view vm_sysvar_name(SysVar v) {
  const size_t i = static_cast<size_t>(v);
  return i < kSysVarNames ? kSysVarNameTable[i] : std::string_view("?");
}

std::string_view vm_sysptr_name(SysPtr p) {
  const size_t i = static_cast<size_t>(p);
  return i < kSysPtrNames ? kSysPtrNameTable[i] : std::string_view("?");
}

// Only the low six bits select the name, so 0x50 gives entry 16, set_flag_const16. Numbers past
// the last diagnostic give an empty view, not the "?" of the two functions above.
std::string_view vm_op_kind_name(uint8_t kind) {
  const size_t i = kind & 0x3F;
  return i < kDiagnosticKinds ? kDiagNames[i] : std::string_view();
}

// Uses the whole byte, unlike vm_op_kind_name. Kind 0 gives "unbound", whereas a kind past the
// table gives an empty view, so callers can tell the two apart.
std::string_view vm_stmt_kind_name(uint8_t kind) {
  return kind < kStatementKinds ? kStmtNames[kind] : std::string_view();
}

}  // namespace kz3
