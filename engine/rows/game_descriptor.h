// rows/game_descriptor.h: the static facts of each game that has a normal-path
// driver, one row per GameId. Shared code reads a row's fields and flags;
// it never compares GameIds. Each module adds the fields it needs here, and
// each per-game module contributes its row's values in games/game_rows.cpp
// (or a table of its own that the row points at).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "rows/game_id.h"

union SDL_Event;

namespace kz3 {

struct MemoryLayout;
struct VmParams;
struct GameDriverState;
struct InputEventAnswer;
struct GameMenuAnswer;
struct TextInputTarget;
struct MemoryProfile;
struct FlagMaskTable;
struct ReflectorCellMasks;
struct VorimelFamilyRow;
enum class ExpressionMap : uint8_t;

// The 16 per-game driver families. The low four bits of a GameDriver's tag.
enum class DriverKind : uint8_t {
  Vexa = 0,
  Selvarinth = 1,
  Selvarinth2 = 2,
  Nelvista = 3,
  Brenn = 4,
  Morivanta = 5,
  Tavernoki = 6,
  Ostrel = 7,
  Pallowen = 8,
  Ivra = 9,
  Vorimel = 10,
  Tesparole = 11,
  Sirenhal = 12,
  SelvarinthRkt = 13,
  Morivanta2Sp = 14,
  SudrevikSp = 15,
};

inline constexpr unsigned kDriverKindCount = 16;

// --- Graphics configuration of a game (engine record) -----------------------

inline constexpr size_t kSurfaceSlots = 24;
struct SurfaceSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
struct GameSurfaceConfig {
  uint32_t depth = 0;  // 8, 16 or 24 bits per pixel; 0: none
  SurfaceSize surfaces[kSurfaceSlots]{};
  SurfaceSize screen{};  // 0 x 0: the screen takes surface 0's size
  uint8_t flag = 0;
};

// --- Engine set-up (runtime/engine_setup): VM memory values and texts -------

enum class VmPrepKind : uint8_t {
  Standard = 0,  // the named values below, then vm_memory_setup
  OwnValues = 1,             // the game's own values, no vm_memory_setup (pallowen)
  ClearedThenOwnValues = 2,  // cleared areas, vm_memory_setup, then the game's values (ivra)
};
// When the text is Chinese (the Chinese font set).
enum class ChineseTextRule : uint8_t {
  None = 0,
  MesChsFile = 1,     // "mes_chs.bin" in the game folder, unless the English edition
  MesArchiveChs = 2,  // the mes archive is named "mes.chs"
};
struct SetupSlotWrite {
  uint8_t slot = 0;  // 16-bit system variable number
  uint16_t value = 0;
};
// A write into the file-data area after vm_memory_setup.
struct SetupFileDataWrite {
  uint32_t offset = 0;
  uint8_t width = 0;  // 1 or 2 bytes; 0: none
  uint16_t value = 0;
};
struct EngineSetupRow {
  VmPrepKind prep = VmPrepKind::Standard;
  uint16_t flags = 0;
  uint16_t text_end_y = 480;
  uint8_t set_bg = 0;
  uint16_t bg_color = 0;
  uint8_t set_fg = 0;
  uint16_t fg_color = 0;
  uint8_t set_font_weight = 0;
  uint16_t font_weight = 0;
  SetupSlotWrite slots[2] = {};
  uint8_t slot_count = 0;
  uint16_t mask_color = 0;
  uint8_t var32_slot11_zero = 0;
  SetupFileDataWrite after[4] = {};
  ChineseTextRule chinese = ChineseTextRule::None;
  // MES archive names the game's profile knows (mes open flag 0x10, VM flag).
  std::string_view known_mes[2] = {};
  uint8_t variant_tag = 0;       // selects the module record and hooks
  uint8_t input_event_hook = 0;  // the input step hands events to the game
  // tesparole's fill of surface 9 before the engine draws text itself.
  uint8_t text_fill_rule = 0;
};

struct GameDescriptor {
  GameId game;
  DriverKind driver;
  // Fields of the script VM, System and Util dispatch, the per-game module
  // wiring and the asset layout follow as their modules arrive.

  // --- Script VM (vm/) -------------------------------------------------------
  // Text handler and update-hook names; empty: none.
  std::string_view txt_handler;
  std::string_view str_handler;
  std::string_view update_hook;
  uint8_t continuous_run = 0;  // the loop runs itself (no interrupt test)
  uint8_t end_opcode = 0;
  const std::array<uint8_t, 256>* opcodes = nullptr;  // byte to StatementKind
  uint8_t text_kinds[2] = {};  // Shift-JIS lead byte / any other byte
  uint8_t txt_sends_backlog_first = 0;  // TXT sends backlog request 1 first
  // Scripts carry a sub table in their file data, and menus run in scope
  // frames (the rkt editions).
  uint8_t sub_table_scope_menus = 0;
  uint8_t large_util = 0;      // Util numbers above 600 go to Util 0
  ExpressionMap expression{};
  const MemoryLayout* layout = nullptr;
  const MemoryProfile* profile = nullptr;
  const FlagMaskTable* flag_masks = nullptr;
  // System names 0..255 and Util names 0..600; empty: not implemented.
  // Null tables: the game has none yet.
  const std::string_view* system_names = nullptr;
  const std::string_view* util_names = nullptr;
  uint8_t menu_keeps_empty_body = 0;   // a defmenu with no body is stored
  uint8_t menu_double_event1 = 0;      // input 1 sends event 1 before too
  uint8_t surface9_text_captures = 0;  // text to surface 9 issues command 13
  // The update hook's reflector: the cell masks of its first frame (vexa).
  const ReflectorCellMasks* reflector_masks = nullptr;

  // Graphics and animation (gfx, anim): the animation data layout (0 S4,
  // 1 A8, 2 A) and its draw call size, the surface hint, the A stream
  // table's length, whether A opcodes 0x3X compose (not drawn), a fixed
  // animation mask colour, and the sprite surface f (surface_low for slots
  // below surface_split, else surface_high).
  uint8_t anim_type = 0;
  uint32_t anim_draw_call_size = 33;
  uint32_t anim_surface_hint = 1;
  uint32_t anim_a_streams = 100;
  uint8_t anim_a_view_copy_is_compose = 0;
  uint8_t anim_has_mask_override = 0;
  uint32_t anim_mask_override = 0;
  uint32_t anim_surface_low = 1;
  uint32_t anim_surface_high = 1;
  uint32_t anim_surface_split = 0;

  // Engine main and the Engine record.
  const GameSurfaceConfig* surfaces = nullptr;  // never null in a row
  bool volume_from_save_ini = false;  // volume settings from KZ3WIN.INI of the save folder
  bool controller_ui = false;  // the controller's interface is always shown
  bool ini_own_keys_first = false;  // the game's own INI keys are read first (ivra)
  bool usage_map_options = false;  // the usage text lists the map options

  // Audio: the mixer bus of channel 3 (1 Sound, 3 VoiceSub), and whether
  // the loader turns MP3 wrapped in WAVE files into plain WAVE images.
  uint8_t audio_channel3_bus = 1;
  bool audio_wave_mp3_unwrap = false;

  // --- System and Util dispatch (system/) -------------------------------------
  // sys_graphics_compose masks with mask_color32 instead of mask_color.
  uint8_t compose_mask32 = 0;
  // The word of the driver record that links the EngineServiceTable.
  uint8_t sys_link_word = 0;
  // The family's own System and Util handlers (null: the family has none,
  // and its calls tell the host what is missing).
  Error (*sys_system_handler)(void* payload, uint32_t n, VmParams& p) = nullptr;
  Error (*sys_util_handler)(void* payload, uint32_t n, VmParams& p) = nullptr;

  // --- The vorimel family (games/vorimel/) ------------------------------------
  // Its save areas, animation numbering and overlay; null for other games.
  const VorimelFamilyRow* vorimel_family = nullptr;

  // --- The map module (games/map/) --------------------------------------------
  // Holding the action button ends a walked path while byte 4,067 of the
  // script flag area is set.
  uint8_t map_path_action_abort = 0;
  // draw_tiles never waits out the map's frame time.
  uint8_t map_draw_unpaced = 0;

  // --- Text, menus and input (ui/) -------------------------------------------
  // Filled by each game's module; null: the game has none. The event hook
  // (brenn, pallowen, ivra) sees every event before the input step maps it;
  // a game with only name entry names its typed-text record instead, and
  // the shared hook forwards text events to it. Set-up installs the
  // InputState's event hook when either is set.
  InputEventAnswer (*event_hook)(GameDriverState& d, const SDL_Event& e) = nullptr;
  TextInputTarget* (*text_input_target)(GameDriverState& d) = nullptr;
  // The host's game-menu request (game_menu_open) for the games with a menu.
  GameMenuAnswer (*game_menu)(GameDriverState& d) = nullptr;
  // The driver's state mirror (menu_settings_sync runs it).
  void (*settings_mirror)(GameDriverState& d) = nullptr;
  // Clears the driver's own input latches when the session resets input.
  void (*clear_input_latch)(GameDriverState& d) = nullptr;
  // cursor_init runs in blank mode when the run configuration asks for it.
  bool cursor_blank_option = false;

  // --- Engine set-up (runtime/engine_setup) ----------------------------------
  const EngineSetupRow* setup = nullptr;  // never null in a row
};

// The row of a GameId, or nullptr for the games that have no normal-path
// driver (GameIds 0 to 4, 8 and 11); set-up answers "UnsupportedGame" then.
const GameDescriptor* game_descriptor(GameId game);

// tavernoki's second row, without the update hook; set-up does not use it.
const GameDescriptor& game_descriptor_tavernoki_plain();

// --- Data formats: a row for every GameId, driver or not ---------------------
// The archives and assets of the driverless games are read by the special
// runtimes and the tools, so these facts are not part of the descriptor.

// The index layouts of ARC archives.
enum class ArcIndexLayout : uint8_t {
  Probed = 0,         // xor-keyed entries; the layout is probed from the header
  Shifted272 = 1,     // 272-byte entries, names shifted by their position
  Substituted39 = 2,  // 39-byte entries through a 256-byte substitution table
  Permuted20 = 3,     // 20-byte entries permuted under a running key
};

// How the stored bytes of ARC and DAT entries are packed.
enum class ArcEntryCodec : uint8_t { Lzss = 0, BitStream = 1 };

// One folder per asset type, in AssetType order; empty: the game folder.
inline constexpr size_t kAssetFolderCount = 13;
using AssetFolderTable = std::array<std::string_view, kAssetFolderCount>;

struct GameDataFormat {
  GameId game;
  ArcIndexLayout arc_index = ArcIndexLayout::Probed;
  ArcEntryCodec arc_codec = ArcEntryCodec::Lzss;
  const AssetFolderTable* asset_folders = nullptr;  // null: all in the game folder
  bool g16_top_down = false;  // G16 images are stored top row first
};

const GameDataFormat& game_data_format(GameId game);

}  // namespace kz3
