// vm/memory.h: the VM memory image: its fixed areas, the named system
// variables and pointers, the per-game memory profiles, layouts and flag
// masks, and the accessors every reader of VM memory goes through.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
#include "rows/game_id.h"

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
  // The flag cells: 16 packs two 4-bit flags in a byte (the even flag in
  // the high nibble); any other value keeps one flag per byte.
  uint8_t flag_width = 8;
};

// Flag masks over the `flags` system variable, indexed by a byte; 0xFFFF
// marks a flag the game does not have. The same array is the VM condition
// table. The named masks beside it serve the neighbours that read them.
inline constexpr uint32_t kFlagUndefined = 0xFFFF;
struct FlagMaskTable {
  uint32_t masks[256];
  uint32_t voice_enable;
  uint32_t voice_backlog;
  uint32_t load;        // ORed into `flags` after a reload (the interrupt's bits)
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
// The indexes 0 to 16 a game's row gives values for.
inline constexpr size_t kFlagMaskRowCount = 17;

// A game's masks from its values for indexes 0 to 16; the others are
// undefined, the post-load bits are the interrupt's and the animation tick
// always runs. The named voice masks are for the families that read them
// instead of indexes 10 and 7: here they are those two.
constexpr FlagMaskTable flag_masks_of(const uint32_t (&row)[kFlagMaskRowCount]) {
  FlagMaskTable t{};
  for (size_t i = 0; i < 256; ++i) t.masks[i] = i < kFlagMaskRowCount ? row[i] : kFlagUndefined;
  t.voice_enable = row[10];
  t.voice_backlog = row[kFlagBacklogRecording];
  t.load = row[kFlagInterrupt];
  t.anim_tick = kFlagUndefined;
  return t;
}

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
inline bool vm_mem_fits(const VmMemory& m, uint64_t offset, uint64_t width) {
  const uint64_t limit = m.size < kVmMemorySize ? m.size : kVmMemorySize;
  return m.image != nullptr && offset <= limit && width <= limit - offset;
}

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
// tavernoki2's scripts run on the core VM with tavernoki's layout.
extern const MemoryLayout kLayoutTavernoki2;

extern const MemoryProfile kProfileSelvarinth;  // selvarinth, brenn
extern const MemoryProfile kProfileTesparole;   // tesparole, ostrel, vorimel, ivra, sirenhal
extern const MemoryProfile kProfileVexa;        // vexa, tavernoki
extern const MemoryProfile kProfileNelvista;
extern const MemoryProfile kProfileMorivanta;   // morivanta, selvarinth2
extern const MemoryProfile kProfilePallowen;
extern const MemoryProfile kProfileRkt;
// vexa's variables, with `mpx_offset` the same pointer as `data_offset`:
// tavernoki2's frame records, animation tables and combat scripts share it.
extern const MemoryProfile kProfileTavernoki2;

// No game's values are known: interrupt 0x8000 (a bit no set-up value
// holds), masks 0 to 16 otherwise 0 (never hold), 17 to 255 undefined.
extern const FlagMaskTable kFlagMasksDefault;
extern const FlagMaskTable kFlagMasksPallowen;
// selvarinth's text-measure bit (mask 12) is not known either: a bit that
// no other flag and no set-up value of the game holds stands in for it, so
// that System 24 measures its routine.
inline constexpr uint32_t kSelvarinthTextMeasureBit = 0x0400;
extern const FlagMaskTable kFlagMasksSelvarinth;
// tavernoki2's masks 0 to 15 (the interrupt, mask 3, is 0x10).
extern const FlagMaskTable kFlagMasksTavernoki2;

// Stands in for vexa's reflector masks (all cells set); see ReflectorCellMasks.
struct ReflectorCellMasks;
extern const ReflectorCellMasks kVexaReflectorMasks;

}  // namespace kz3
