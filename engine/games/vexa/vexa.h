// games/vexa/vexa.h: the vexa module: the screen effects that run on the
// 8-bit screen (blink, dithered sweeps, pixelation, interlaced clearing and
// the vertical scale), paced by the graphics context's effect step; the
// hook context with its settings mirror, the driver record, the request
// executor, the small file, image and audio hooks and the reflector frames.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "assets/cg/cg.h"
#include "core/alloc.h"
#include "core/diag_game.h"
#include "core/error.h"
#include "gfx/gfx.h"
#include "vm/hooks.h"

namespace kz3 {

struct AnimContext;
struct AssetStore;
struct AudioInterface;
struct CgImage;
struct FileAccessContext;
struct FontState;

// Every pixel of the rectangle set to index 7, then the rectangle closes
// from its top and bottom edges in bands of four rows.
Error vexa_blink_fade(GfxContext& c, GfxRect r, uint32_t slot);
// The slot's picture shifted down (offset > 0) or up (offset < 0) by
// stretching its rows into the destination rectangle.
Error vexa_scale_h(GfxContext& c, uint32_t slot, int16_t offset);
// Dithered sweeps that take the source's pixels (index 0 for a negative
// source) row by row downwards or column by column to the right.
Error vexa_fade_down(GfxContext& c, GfxRect r, uint32_t dst, int32_t src);
Error vexa_fade_right(GfxContext& c, GfxRect r, uint32_t dst, int32_t src);
// One level of pixelation: runs of 2^(level + 1) pixels of each row take
// one value. Nothing is presented.
Error vexa_pixelate(GfxContext& c, GfxRect r, uint32_t slot, uint32_t level);
// Clears the rectangle to index 0 in interlaced row order.
Error vexa_fade_progressive(GfxContext& c, GfxRect r, uint32_t slot);

// The dither thresholds of the sweeps (row mod 4, column mod 4).
extern const int8_t kVexaDither[4][4];

// ===========================================================================
// Hook context and driver
// ===========================================================================

// The engine services the hooks reach (absent ones answer UnboundOperation
// where they are needed).
struct VexaServices {
  GfxContext* gfx = nullptr;
  FontState* font = nullptr;
  AnimContext* anim = nullptr;
  AssetStore* assets = nullptr;
  FileAccessContext* files = nullptr;
  AudioInterface* audio = nullptr;
  GameDiagHook diag{};
};

// The context every hook receives first. The mirrors are written only by
// the settings synchronisation.
struct VexaState {
  VexaServices* services = nullptr;
  std::string_view executable;
  Palette* palette = nullptr;
  uint32_t screen_surface = 0;
  uint32_t text_value = 0;
  std::string_view last_image;
  std::string_view last_data;
  uint8_t se_in_bgm = 0;
  uint8_t reserved[63] = {};
  uint8_t synchronised = 0;
};

// The request kinds of the executor.
enum class VexaKind : uint8_t {
  Report = 0, AnimSlotSet = 1, SetScreenSurface = 2, BlinkFade = 3, ScaleH = 4,
  FadeDown = 5, FadeRight = 6, Pixelate = 7, FadeProgressive = 8, PaletteUpdate = 9,
  Fill = 10, Hide = 11, Unhide = 12, FadeIn = 13, FadeOut = 14, Refresh = 15,
};
inline constexpr uint8_t kVexaKinds = 16;

// One request. `kind` is a raw byte: a value above 15 is refused.
//   Report: `report`.  AnimSlotSet: slot, words[0..1].
//   SetScreenSurface: slot.  BlinkFade, FadeProgressive: rect, slot.
//   ScaleH: slot, offset.  FadeDown, FadeRight: rect, slot (destination), source.
//   Pixelate: rect, slot, words[0] (level).  PaletteUpdate: words[0] first, words[1] count.
//   Fill: rect, slot, words[0] (colour).  FadeIn: words[0] duration.
//   FadeOut: words[0] colour, words[1] duration.
struct VexaRequest {
  GameDiagnostic report{};
  GfxRect rect{};
  uint32_t slot = 0;
  int32_t source = -1;
  int16_t offset = 0;
  uint32_t words[2] = {};
  uint8_t kind = 0;
};

// A file read by vexa_load_file; `handle` is the module's own record of it.
struct VexaFileHandle {
  uint8_t* bytes = nullptr;
  uint64_t length = 0;
  uint64_t capacity = 0;
};
struct VexaFile {
  uint8_t* bytes = nullptr;
  uint64_t length = 0;
  VexaFileHandle* handle = nullptr;
  uint8_t loaded = 0;
  Error error = Error::None;
};

inline constexpr uint32_t kVexaFrameCols = kReflectorColumns;
inline constexpr uint32_t kVexaFrameRows = kReflectorRows;
inline constexpr uint32_t kVexaFrameCells = kReflectorCells;  // 357

struct VexaDriver;
struct VexaFading;
struct SysSurfaceView;
struct VmMemory;
using VexaExecFn = Error (*)(VexaState& s, VexaDriver& d, const VexaRequest& r);

// The driver's eight hooks. The module's own calls go through them, so
// that one place decides what each reaches.
struct VexaHooks {
  VexaExecFn exec = nullptr;  // vexa_exec_command
  // Animation slot n running; any slot below the limit running.
  Result<uint8_t> (*flag_read)(AnimContext& a, const VmMemory& m, uint32_t n) = nullptr;
  Result<uint8_t> (*first_flag)(AnimContext& a, const VmMemory& m) = nullptr;
  VexaFading (*channel_fading)(VexaState& s, VexaDriver& d, uint32_t channel) = nullptr;
  Result<CgRef> (*load_cg)(VexaState& s, VexaDriver& d, std::string_view name) = nullptr;
  SysSurfaceView (*surface)(GfxContext& g, uint32_t slot) = nullptr;
  VexaFile (*load_file)(VexaState& s, VexaDriver& d, std::string_view name) = nullptr;
  Error (*free_file)(VexaState& s, VexaDriver& d, VexaFile& f) = nullptr;
};

struct EngineServiceTable;
struct SaveBackend;
struct VintaliaState;
struct VmParams;

inline constexpr uint32_t kVexaHeaderBytes = 128;

// Its first four words are the DriverPayloadHead the dispatchers read: the
// engine service table, the vintalia record, a spare word and the VM link.
struct VexaDriver {
  // The engine's service table: VM, commands, clock, input.
  EngineServiceTable* services = nullptr;
  // The Engine's record of the calls vexa shares with tavernoki.
  VintaliaState* vintalia = nullptr;
  void* spare = nullptr;
  VmDriverLink* vm_link = nullptr;
  // The save backend over VM memory.
  SaveBackend* saves = nullptr;
  // The text context and glyph hooks the dream text draws through.
  TextDrawState* text = nullptr;
  Allocator allocator{};
  VexaState* state = nullptr;
  std::string_view executable;
  VexaHooks hooks{};
  TextDrawCallbacks glyphs{};
  // The scene Util 17 and 19 keep and Util 18 restores: NUL-terminated
  // copies of the last image and data names, and animation slots 0..9
  // running.
  OwnedBytes saved_image;
  OwnedBytes saved_data;
  // The clock of Util 14 and the cursor rest check of Util 15.
  uint32_t time_base = 0;
  uint32_t cursor_check_time = 0;
  uint32_t cursor_check_interval = 0;
  int32_t last_cursor_x = 0;
  int32_t last_cursor_y = 0;
  uint8_t edition = 0;  // 1: the English edition
  // VM bytes 0..127 as the last name stash left them (zero at set-up).
  uint8_t header_stash[kVexaHeaderBytes] = {};
  uint8_t running[10] = {};
  // What the VM's slots reach: the update state holds the reflector's four
  // frames, built once (its loaded flag), its switch and its target slot.
  VmDriverLink link{};
  VexaUpdateState update{};
  // The reflector's source image while its frames are built.
  CgRef reflector_image;
};

// Fills the driver over its hook context: the eight hooks, the VM link
// with the update state, whose callbacks reach the engine through the
// driver (clock and commands through `services`, the reflector image and
// target surface through the hooks).
void vexa_driver_init(VexaDriver& d, Allocator a, VexaState* s, std::string_view executable,
                      bool english_edition);
// The start action: the reflector's switch set to 1 (byte 21 of the flag
// area can then pause it), its target slot cleared (the screen).
void vexa_start(VexaDriver& d);

// The settings mirror: the SE-in-BGM flag written back when the script
// changed it, then every mirror refreshed from the engine.
void vexa_sync_settings(VexaState& s);

Error vexa_exec_command(VexaState& s, VexaDriver& d, const VexaRequest& r);

struct VexaFading {
  Error error = Error::None;
  bool fading = false;
};
// Whether channel 0..5 plays a stream on a mixer voice that is fading.
VexaFading vexa_audio_channel_fading(VexaState& s, VexaDriver& d, uint32_t channel);

// A background image by name: none (and no error) when the asset is
// missing, else the decoded image with one reference for the caller.
Result<CgRef> vexa_load_cg(VexaState& s, VexaDriver& d, std::string_view name);

// A whole file of the game folder; an absent or unreadable one (already
// warned by the file layer) answers loaded 0 and no error.
VexaFile vexa_load_file(VexaState& s, VexaDriver& d, std::string_view name);
// Frees a loaded file; a file that does not match its handle answers
// InvalidExecutableHandle and frees nothing.
Error vexa_free_file(VexaState& s, VexaDriver& d, VexaFile& f);

// One step of the reflector animation from `src` into `dst` (357 cells).
Error vexa_generate_frame(VexaDriver& d, const uint8_t* src, uint8_t* dst);
// The update state's frame step: vexa_generate_frame over the driver.
Error vexa_translate_grid_cells(void* driver, const uint8_t (*src)[kReflectorColumns],
                                uint8_t (*dst)[kReflectorColumns]);
// Whether a cell (row, column) lies inside the reflector.
bool vexa_reflector_inside(uint32_t row, uint32_t column);

// ===========================================================================
// System calls
// ===========================================================================

// The vexa bodies by sub-number: 0 animation, 1 save data, 2 image load,
// 3 graphics, 4 System 22, 5 screen surface, 6..29 the Util calls. A
// sub-number above 29 answers InvalidDriverSlot; a body not built yet
// answers UnboundOperation with a line naming it.
Error vexa_dispatch(VexaDriver& d, uint32_t sub, VmParams& p);

// The descriptor row's handlers (payload: the VexaDriver). The System
// handler serves vexa's own slots and the vintalia ones; the Util handler
// maps the Util number to its body and answers UnimplementedUtil for 0,
// numbers without a row and numbers above 214.
Error vexa_system(void* payload, uint32_t n, VmParams& p);
Error vexa_util(void* payload, uint32_t n, VmParams& p);

// The Util slot names of the descriptor row.
extern const std::array<std::string_view, 601> kUtilNamesVexa;

// Util 11: VM bytes 0..127 kept as the header of the next jewel update.
Error vexa_stash_name(VexaDriver& d);

// The game's diagnostic kinds.
inline constexpr uint16_t kVexaDiagAnim4 = 23, kVexaDiagSys22 = 24, kVexaDiagColour = 25,
                          kVexaDiagAnim = 287, kVexaDiagSavedata = 288, kVexaDiagImage = 289,
                          kVexaDiagRestore = 290, kVexaDiagWaitUntil = 291,
                          kVexaDiagDecode = 26, kVexaDiagDimensions = 27;

}  // namespace kz3
