// runtimes/brenn95/brenn95_runtime.h: the brenn95 runtime (the native assembly
// runtime) whole: its one record, Brenn95Runtime, with every sub-record and
// hook table it hands its modules, and the operations of its modules: the
// settings, the asset index, the script loader and block interpreter, the
// native call entry and statement executor, guest memory readers, the
// indexed raster, the palette, the frame step, glyphs and presentation, the
// host callbacks, the trace sink and the native saves. The native services,
// dungeon, audio, animation, script text and snapshot modules reach the
// record through Brenn95ModuleOps.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "assets/exe/exe.h"
#include "audio/audio_mixer.h"
#include "audio/audio_native.h"
#include "core/alloc.h"
#include "core/error.h"
#include "files/file.h"
#include "gfx/gfx.h"
#include "platform/platform_context.h"
#include "vm/mes_helpers.h"

typedef struct _TTF_Font TTF_Font;
struct SDL_Renderer;
struct SDL_Window;

namespace kz3 {

struct Brenn95Runtime;
struct FacadeCursor;

// --- Sizes ---------------------------------------------------------------------------

inline constexpr size_t kBrenn95GuestSize = 25464;
inline constexpr uint32_t kBrenn95BankCount = 16;
inline constexpr uint64_t kBrenn95BankBytes = 131072;
inline constexpr uint32_t kBrenn95SurfaceCount = 16;
inline constexpr uint32_t kBrenn95ProcedureCount = 48;
inline constexpr uint64_t kBrenn95NestingLimit = 1024;
inline constexpr uint32_t kBrenn95ChannelCount = 10;
inline constexpr uint32_t kBrenn95SoundSlots = 16;
inline constexpr uint32_t kBrenn95MenuEntries = 30;
inline constexpr uint32_t kBrenn95FontSlots = 16;
inline constexpr size_t kBrenn95NameField = 260;  // at most 259 bytes and a NUL
inline constexpr size_t kBrenn95PaletteBytes = 1024;
inline constexpr size_t kBrenn95SaveImage = 8192;
inline constexpr uint32_t kBrenn95ScreenWidth = 640;
inline constexpr uint32_t kBrenn95ScreenHeight = 400;
// "Brenn original Windows95 — assembly" (the dash is U+2014).
inline constexpr std::string_view kBrenn95Title = "Brenn original Windows95 \xE2\x80\x94 assembly";
static_assert(kBrenn95Title.size() == 37);
// The fonts a launch without a font of its own reads from the resource folder.
inline constexpr std::string_view kBrenn95PrimaryFont = "fonts/DotGothic16-Regular.ttf";
inline constexpr std::string_view kBrenn95FallbackFont = "fonts/Kosugi-Regular.ttf";

// --- The platform as the runtime reaches it ----------------------------------------

// The facade and system calls of the frame step, the keys and the cursor;
// tests replace any of them (a fake clock and sleep among them).
struct Brenn95Platform {
  uint32_t (*ticks)() = nullptr;
  void (*sleep_ms)(uint32_t ms) = nullptr;
  // One injected event as SDL's 56 bytes; 1 when one was taken.
  int32_t (*poll_event)(void* event) = nullptr;
  uint32_t (*mouse_state)(int32_t* x, int32_t* y) = nullptr;
  void (*window_to_logical)(SDL_Renderer* r, int32_t x, int32_t y, float* lx, float* ly) = nullptr;
  // SDL's keyboard state of a scancode.
  bool (*key_pressed)(uint32_t scancode) = nullptr;
  FacadeCursor* (*create_system_cursor)(int32_t id) = nullptr;
  void (*set_cursor)(FacadeCursor* c) = nullptr;
  FacadeCursor* (*get_cursor)() = nullptr;
  void (*free_cursor)(FacadeCursor* c) = nullptr;
  int (*ttf_init)() = nullptr;
  void (*ttf_quit)() = nullptr;
  // The wall clock in milliseconds since the epoch (the local-time statement).
  int64_t (*realtime_ms)() = nullptr;
  void (*set_window_position)(SDL_Window* w, int32_t x, int32_t y) = nullptr;
};
extern const Brenn95Platform kBrenn95PlatformFacade;

// --- Launcher hooks, keys, settings ------------------------------------------------

struct Brenn95LauncherHooks {
  void* context = nullptr;
  // Asked once per frame step whether the host wants the run to stop.
  Error (*poll)(void* context) = nullptr;
  // Receives every trace line (the line, then "\n").
  void (*write_trace)(void* context, const void* bytes, size_t length) = nullptr;
  void* key_context = nullptr;
  bool (*key_down)(void* key_context, uint32_t scancode) = nullptr;
  uint8_t key_query_present = 0;
  uint8_t present = 0;
};

struct Brenn95KeyRing {
  uint64_t read = 0;
  uint64_t write = 0;
  uint32_t codes[16] = {};
};

struct Brenn95Config {
  uint16_t seen = 0;  // bit n: key number n was given
  char path[1024] = {};
  char startup[260] = {};
  uint8_t useskipvoice = 0;
  uint8_t useplaybgm = 0;
  uint8_t useplayse = 0;
  uint8_t useplayvoice = 0;
  uint8_t usecapskanalock = 0;
  uint8_t userightbuttonskip = 0;
  uint8_t invalid = 0;
};

// Reads KZ3WIN.INI's text; IncompleteBrenn95NativeConfiguration on any bad
// line or refused value.
Error brenn95_run_config_ini(std::string_view text, Brenn95Config& config);
// The key handler; false marks the line as an error.
bool brenn95_apply_config_key(Brenn95Config& config, std::string_view section, std::string_view key,
                              std::string_view value);

// --- Asset index -------------------------------------------------------------------

enum class Brenn95ObservationKind : uint8_t {
  RootBound = 0,
  Candidate = 1,
  Resolved = 2,
  Cached = 3,
  Opened = 4,
  Failed = 5,
};

struct Brenn95FileObservation {
  Brenn95ObservationKind kind = Brenn95ObservationKind::Candidate;
  std::string_view requested;
  std::string_view relative;
  std::string_view absolute;
  std::optional<uint64_t> mode;
  std::optional<uint64_t> inode;
  std::optional<std::string_view> error_name;
  std::optional<int32_t> fd;
};
using Brenn95Observer = void (*)(void* ctx, const Brenn95FileObservation& o);

struct Brenn95AssetEntry {
  OwnedBytes relative_path;  // components joined by '/', never empty
  OwnedBytes contents;
  uint8_t loaded = 0;  // contents hold the file's bytes
};

struct Brenn95AssetIndex {
  Allocator allocator{};
  OwnedBytes root;  // the game folder's real path
  // The game folder, open for the whole run: every asset is opened beneath
  // it one component at a time, never through a link.
  int root_fd = -1;
  void* observer_ctx = nullptr;
  Brenn95Observer observer = nullptr;
  Brenn95AssetEntry* entries = nullptr;
  uint64_t count = 0;
  uint64_t capacity = 0;
  OwnedBytes search_paths;  // folders separated by ';' (may be empty)
};

struct Brenn95AssetResult {
  std::span<const uint8_t> contents;
  std::string_view base_name;
  std::string_view relative_path;
  Error error = Error::None;
};

inline constexpr size_t kBrenn95AssetPathMax = 260;
inline constexpr uint64_t kBrenn95AssetReadMax = 67108864;

// Normalises a name into `buffer` (260 bytes).
Result<std::string_view> brenn95_normalize_asset_path(std::string_view name,
                                                      std::span<char, kBrenn95AssetPathMax> buffer);
// folder + '/' + name into the buffer; NoSpaceLeft when it does not fit.
Result<std::string_view> brenn95_join_asset_path(std::span<char> buffer, std::string_view folder,
                                                 std::string_view name);
// Walks the folder at `root_path` (resolved to its real path) into the index.
Error brenn95_build_asset_index(Brenn95AssetIndex& index, Allocator a, const char* root_path,
                                std::string_view search_paths, void* observer_ctx,
                                Brenn95Observer observer);
Brenn95AssetResult brenn95_find_asset(Brenn95AssetIndex& index, std::string_view name);
void brenn95_free_asset_index(Brenn95AssetIndex& index);

// --- Code banks and the script loader -----------------------------------------------

struct Brenn95Bank {
  uint8_t* data = nullptr;  // null: unallocated
  uint64_t size = 0;
};

struct Brenn95CodeBanks {
  Allocator allocator{};
  Brenn95Bank banks[kBrenn95BankCount]{};
  // Banks replaced by a later allocation: kept until teardown, since slices
  // into them may still be held.
  Brenn95Bank* retired = nullptr;
  uint64_t retired_count = 0;
  uint64_t retired_capacity = 0;
};

Error brenn95_alloc_bank(Brenn95CodeBanks& banks, uint32_t n, uint64_t size);
void brenn95_free_buffer_pairs(Brenn95CodeBanks& banks);
// Bank n as bytes: Brenn95BankIndexOutOfBounds, UnallocatedBrenn95Bank.
Result<std::span<uint8_t>> brenn95_bank_bytes(Brenn95CodeBanks& banks, uint64_t n);

struct Brenn95ScriptLoader {
  Brenn95CodeBanks* banks = nullptr;
  std::span<uint8_t> name_field;  // the guest slice: the name lives at offset 0
  uint64_t current_bank = 0;
  uint64_t entry_base = 0;
  std::span<uint8_t> code_area;  // bank 0 from the entry base to its end
  uint64_t loaded_length = 0;
  uint32_t saved_word = 0;  // saved, zeroed and restored by system 31
};

// The loader hooks of the host table.
struct Brenn95LoaderHooks {
  void* context = nullptr;
  Brenn95AssetResult (*load_asset)(void* context, std::string_view name) = nullptr;
  Error (*trace_asset_load)(void* context, const Brenn95AssetResult& asset) = nullptr;
};

// --- The block interpreter ------------------------------------------------------------

enum class Brenn95Flow : uint8_t {
  End = 0,     // the block ended
  Jump = 1,    // the cursor was moved by a jump: resume from the top
  Break = 2,   // break out of the innermost loop
  Next = 3,    // next round of the innermost loop
  Return = 4,  // return from a call
  Load = 5,    // load the script named in guest memory
};

struct Brenn95BlockResult {
  Error error = Error::None;
  Brenn95Flow flow = Brenn95Flow::End;
};

struct Brenn95Character {
  uint16_t code = 0;
  uint8_t double_byte = 0;
};

// Group 0 "core", 1 "system"; recorded as group | number << 8.
struct Brenn95Command {
  uint8_t group = 0;
  uint8_t number = 0;
};
inline constexpr uint8_t kBrenn95Core = 0;
inline constexpr uint8_t kBrenn95System = 1;

struct Brenn95Interpreter;
struct Brenn95InterpHooks {
  void* context = nullptr;
  Error (*poll)(void* context, Brenn95Interpreter& in) = nullptr;
  Error (*put_text)(void* context, Brenn95Interpreter& in, Brenn95Character c) = nullptr;
  Brenn95BlockResult (*native_call)(void* context, Brenn95Interpreter& in,
                                    Brenn95Command c) = nullptr;
};

struct Brenn95ProcedureSlot {
  std::span<const uint8_t> code;
  uint64_t start = 0;  // the byte 1 that opens the procedure's block
  uint8_t defined = 0;
};

struct Brenn95Interpreter {
  std::span<uint8_t> guest;
  // The operand stack, the random state, the code cursor (`reader`: code
  // and pc) and last_params, as the MES readers use them.
  MesExprState expr{};
  // The script whose dictionary serves text bytes 0xD0-0xFF (empty: the code).
  std::span<const uint8_t> text_dict;
  // The script that jump and call targets address (empty: the code).
  std::span<const uint8_t> script_code;
  Brenn95InterpHooks hooks{};
  Brenn95ProcedureSlot procedures[kBrenn95ProcedureCount]{};
  uint64_t depth = 0;
  uint64_t depth_limit = kBrenn95NestingLimit;
};

// Points the interpreter at guest memory with an empty stack, the random
// state 0x8801, zeroed procedure slots and the nesting limit.
void brenn95_interp_init(Brenn95Interpreter& in, std::span<uint8_t> guest,
                         const Brenn95InterpHooks& hooks);
// The code being walked and the position in it.
std::span<const uint8_t> brenn95_code(const Brenn95Interpreter& in);
uint64_t brenn95_pc(const Brenn95Interpreter& in);
void brenn95_set_cursor(Brenn95Interpreter& in, std::span<const uint8_t> code, uint64_t pc);

Error brenn95_set_script_name(Brenn95ScriptLoader& loader, std::string_view name);
Error brenn95_load_script(Brenn95ScriptLoader& loader, Brenn95Interpreter& in,
                          const Brenn95LoaderHooks& hooks, std::string_view name);
Brenn95BlockResult brenn95_run_script(Brenn95Interpreter& in);

// --- Guest memory readers -------------------------------------------------------------

struct Brenn95String {
  std::span<const uint8_t> bytes;
  Error error = Error::None;
};

Result<uint16_t> brenn95_numeric_param(const MesParamList& p, size_t n);
Brenn95String brenn95_literal_string_param(const MesParamList& p, size_t n,
                                           std::span<const uint8_t> code);
Brenn95String brenn95_string_param(Brenn95ScriptLoader& loader, const MesParamList& p, size_t n,
                                   std::span<const uint8_t> code);
Brenn95String brenn95_map_string_param(Brenn95Runtime& r, const MesParamList& p, size_t n,
                                       std::span<const uint8_t> code);
Result<std::span<uint8_t>> brenn95_bank_slice(Brenn95Runtime& r, uint64_t n);
Result<uint16_t> brenn95_hitbox_lookup(std::span<const uint8_t> table, uint16_t x, uint16_t y);
struct Brenn95Point {
  int32_t x = 0;
  int32_t y = 0;
};
Result<Brenn95Point> brenn95_read_pointer_position(Brenn95Runtime& r);

// --- Indexed raster -------------------------------------------------------------------

struct Brenn95Surface {
  uint8_t* pixels = nullptr;
  uint64_t length = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
};

struct Brenn95Rect {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct Brenn95GlyphRequest {
  uint32_t cell_width = 0;
  uint32_t cell_height = 0;
  uint16_t code = 0;  // a single byte, or lead | trail << 8
  uint8_t double_byte = 0;
};

// One byte a pixel, 1 ink, 0 background, row by row.
struct Brenn95GlyphMask {
  const uint8_t* bytes = nullptr;
  uint64_t length = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
};

// A character cell for brenn95_draw_glyph.
struct Brenn95GlyphCell {
  uint32_t x = 0;
  uint32_t cell_width = 0;
  uint32_t cell_height = 0;
  uint32_t character = 0;  // bits 0-15 the code, bit 16 double-byte
  uint16_t attributes = 0;  // the low byte is the colour
  uint16_t surface = 0;
  uint16_t y = 0;
  uint8_t classes = 0;  // bit 3 no horizontal thickening, bit 7 no vertical
};

// The raster's host operations; `host` is their context (the runtime).
struct Brenn95RasterHost {
  void* host = nullptr;
  Result<Brenn95GlyphMask> (*rasterize_glyph)(void* host, const Brenn95GlyphRequest& r) = nullptr;
  Error (*present)(void* host, const Brenn95Surface& s, uint8_t top_down, const uint8_t* palette,
                   Brenn95Rect r) = nullptr;
  Error (*apply_palette)(void* host, const uint8_t* palette) = nullptr;
  void (*stop_animation)(void* host) = nullptr;
  uint32_t (*now_ms)(void* host) = nullptr;
  Error (*wait_since)(void* host, uint32_t start, uint32_t ms) = nullptr;
  Result<bool> (*step_then_shift)(void* host) = nullptr;
};

struct Brenn95TextHost;
struct Brenn95Raster {
  Allocator allocator{};
  std::span<uint8_t> guest;
  Brenn95TextHost* text_host = nullptr;
  Brenn95RasterHost ops{};
  Brenn95Surface surfaces[kBrenn95SurfaceCount]{};
  uint16_t displayed = 0;
  uint8_t present[kBrenn95SurfaceCount] = {};
  uint8_t top_down[kBrenn95SurfaceCount] = {};
  uint8_t key_colour = 0;
  uint8_t key_on_screen = 1;
  uint8_t applied_palette[kBrenn95PaletteBytes] = {};  // blue, red, green, 0
  uint8_t palette_applied = 0;
};

Error brenn95_create_surface_slot(Brenn95Raster& r, uint32_t n, uint32_t width, int32_t height);
Error brenn95_free_surface_slot(Brenn95Raster& r, uint32_t n);
void brenn95_raster_free(Brenn95Raster* r);
Result<Brenn95Surface> brenn95_surface_descriptor(const Brenn95Raster& r, uint32_t n);
Error brenn95_raster_copy(const Brenn95Surface& src, Brenn95Rect rect, const Brenn95Surface& dst,
                          uint32_t x, uint32_t y, std::optional<uint8_t> key);
Error brenn95_present_slot_rect(Brenn95Raster& r, uint32_t surface, Brenn95Rect rect);
Error brenn95_slot_copy(Brenn95Raster& r, uint32_t src, Brenn95Rect rect, uint32_t dst,
                        uint32_t x, uint32_t y, bool keyed);
Error brenn95_slot_exchange(Brenn95Raster& r, uint32_t src, Brenn95Rect rect, uint32_t dst,
                            uint32_t x, uint32_t y, bool keyed);
Error brenn95_slot_fill(Brenn95Raster& r, uint32_t surface, Brenn95Rect rect, uint8_t colour);
struct Brenn95CornerFill {
  int32_t x1 = 0;
  int32_t x2 = 0;
  uint16_t y1 = 0;
  uint16_t y2 = 0;
  uint16_t surface = 0;
  uint8_t colour = 0;
};
Error brenn95_fill_text_rect(Brenn95Raster& r, const Brenn95CornerFill& request);
Error brenn95_draw_glyph(Brenn95Raster& r, const Brenn95GlyphCell& cell);
Error brenn95_glyph_mask_fill(Brenn95Raster& r, uint32_t surface, const Brenn95GlyphMask& mask,
                              int64_t x, uint32_t y, uint8_t colour);
Error brenn95_dissolve_copy(Brenn95Raster& r);
Result<Brenn95Rect> brenn95_text_grid_rect(const MesParamList& p, size_t first);
// The smaller corner first, width and height |difference| + 1; a negative
// corner gives RasterRectangleOutOfBounds.
Result<Brenn95Rect> brenn95_rect_from_corners(int64_t x1, int64_t y1, int64_t x2, int64_t y2);

// --- Bitmaps ----------------------------------------------------------------------------

// An 8-bit uncompressed Windows bitmap as system 29 reads it; its
// resolution fields are its position.
struct Brenn95Bitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t colours = 0;  // 1-256
  uint64_t pixels = 0;   // offset of the pixel rows
  uint64_t row = 0;      // bytes a row
};
Result<Brenn95Bitmap> brenn95_bitmap_header(std::span<const uint8_t> file);
// The picture as an indexed CgImage at (x, y), rows top first; a pixel
// value of the colour count or more gives InvalidBrenn95PaletteIndex.
struct CgImage;
Result<CgImage*> brenn95_bitmap_decode(Allocator a, std::span<const uint8_t> file,
                                       const Brenn95Bitmap& m);

// --- Palette --------------------------------------------------------------------------

struct Brenn95PaletteHooks {
  uint8_t* target = nullptr;       // guest 7160
  uint8_t* applied = nullptr;      // guest 8892
  uint8_t* save_area = nullptr;    // guest 9916
  uint8_t* second_area = nullptr;  // guest 20268
  Brenn95Raster* raster = nullptr;
  Error (*apply)(Brenn95Raster& r, const uint8_t* palette, bool present) = nullptr;
  uint32_t one = 1;
  uint32_t countdown = 1;  // of the deferred apply
  uint32_t zero = 0;
  uint8_t* pending = nullptr;  // the runtime's palette-change-pending flag
};

struct Brenn95Option {
  uint16_t value = 0;
  uint8_t present = 0;
};

Error brenn95_palette_apply(Brenn95Raster& r, const uint8_t* palette, bool present);
Error brenn95_palette_flush(Brenn95PaletteHooks& h);
Error brenn95_palette_fade(Brenn95PaletteHooks& h, Brenn95Option colour, bool save,
                           Brenn95Option delay, Brenn95Option divisor, bool speedup);
Error brenn95_palette_set(Brenn95PaletteHooks& h, Brenn95Option colour, bool save);

// --- Fonts and glyphs -------------------------------------------------------------------

struct Brenn95FontSource {
  OwnedBytes path;  // NUL-terminated
  const uint8_t* memory = nullptr;
  uint64_t memory_length = 0;
  uint8_t in_memory = 0;
  uint8_t present = 0;
};

struct Brenn95Fonts {
  Allocator allocator{};
  OwnedBytes resource_folder;
  uint8_t zero = 0;
  OwnedBytes custom_font;  // empty: none given
  Brenn95FontSource primary{};
  Brenn95FontSource fallback{};
  uint32_t face_index = 0;
  uint32_t default_width = 0;
  uint32_t default_height = 0;
  uint8_t has_default_width = 0;
  uint8_t has_default_height = 0;
  TTF_Font* primary_fonts[kBrenn95FontSlots] = {};
  TTF_Font* fallback_fonts[kBrenn95FontSlots] = {};
  uint32_t cell_heights[kBrenn95FontSlots] = {};
  OwnedBytes mask;  // reused for every glyph
  uint8_t started = 0;
};

// --- Text output ----------------------------------------------------------------------

struct Brenn95TextOut {
  std::span<uint8_t> guest;
  Brenn95Raster* raster = nullptr;
  Error (*draw_glyph)(Brenn95Raster& r, const Brenn95GlyphCell& cell) = nullptr;
  Error (*fill_text_rect)(Brenn95Raster& r, const Brenn95CornerFill& request) = nullptr;
  float scale = 1.0f;
  uint32_t text_x = 0;
  uint16_t text_column = 0;
  uint16_t text_line = 0;
  uint16_t scaled_line = 0;
  uint16_t key_setting = 0x0100;  // key colour low, key-on-screen flag high
  uint8_t scaled_valid = 0;
};

Error brenn95_text_newline(Brenn95TextOut& t);
Error brenn95_text_window_clear(Brenn95TextOut& t);

struct Brenn95TextHost {
  GfxContext* gfx = nullptr;
  Brenn95Fonts* fonts = nullptr;
  Brenn95Runtime* owner = nullptr;
};

// --- Animation channels ----------------------------------------------------------------

struct Brenn95ChannelPoint {
  const uint8_t* program = nullptr;
  uint64_t end = 0;
  uint64_t position = 0;
  uint64_t generation = 0;
  uint8_t flags = 0;  // bit 0: in the record table, generation checked
  uint8_t parameters[7] = {};
  uint8_t valid = 0;
};

struct Brenn95AnimationChannel {
  Brenn95ChannelPoint start{};
  Brenn95ChannelPoint current{};
  Brenn95ChannelPoint loop_a{};
  Brenn95ChannelPoint loop_b{};
  uint8_t state = 0;  // 0 stopped; 1 stops at the next instruction 1; 255 run to end
  uint8_t wait = 0;
  uint8_t loop_a_count = 0;
  uint8_t loop_b_count = 0;
  uint16_t draw_words[2] = {};
};

struct Brenn95AnimHooks {
  Brenn95Runtime* owner = nullptr;
  Error (*lock)(Brenn95Runtime& r) = nullptr;
  void (*unlock)(Brenn95Runtime& r) = nullptr;
  // The current bank from the record base at guest word 2138.
  Result<std::span<const uint8_t>> (*current_bank_at)(Brenn95Runtime& r, uint64_t* base) = nullptr;
  Brenn95AssetResult (*find_asset)(Brenn95Runtime& r, std::string_view name) = nullptr;
  Error (*set_asset_names)(Brenn95Runtime& r, std::string_view a, std::string_view b) = nullptr;
  Error (*skip_held)(Brenn95Runtime& r, bool* held) = nullptr;
  Error (*wait_skippable)(Brenn95Runtime& r, uint32_t ms) = nullptr;
  Brenn95AnimationChannel channels[kBrenn95ChannelCount]{};
  OwnedBytes record_table;
  uint8_t has_table = 0;
  uint64_t generation = 0;
  uint32_t surfaces[2] = {0, 1};
  uint32_t delay = 0;
  uint8_t code_bank_records = 1;
  uint8_t wide_records = 1;
  Brenn95Raster* raster = nullptr;
  Brenn95PaletteHooks* palette = nullptr;
};

// --- Sound ----------------------------------------------------------------------------

struct Brenn95SlotState {
  uint8_t present = 0;
  uint8_t playing = 0;
  uint8_t looping = 0;
};

struct Brenn95SoundState {
  std::span<uint8_t> guest;
  uint8_t enabled = 1;
  uint8_t useplaybgm = 0;
  uint8_t useplayse = 0;
  uint8_t useplayvoice = 0;
  uint8_t useskipvoice = 0;
  NativeSound* slots[kBrenn95SoundSlots] = {};
  uint32_t last_refill[kBrenn95SoundSlots] = {};
};

struct Brenn95SoundHooks {
  std::span<uint8_t> guest;
  Brenn95Runtime* owner = nullptr;
  Result<Brenn95SlotState> (*sound_slot_op)(Brenn95Runtime& r, uint32_t slot) = nullptr;
  Error (*sound_command_4)(Brenn95Runtime& r, uint32_t slot) = nullptr;
  Error (*sound_command_3)(Brenn95Runtime& r, uint32_t slot) = nullptr;
  void (*clear_keys)(Brenn95Runtime& r) = nullptr;
  uint32_t (*read_key)(Brenn95Runtime& r) = nullptr;
  bool (*ctrl_held)(Brenn95Runtime& r) = nullptr;
  bool (*shift_held)(Brenn95Runtime& r) = nullptr;
  uint32_t (*now_ms)(Brenn95Runtime& r) = nullptr;
  Error (*wait)(Brenn95Runtime& r, uint16_t ms, uint32_t mode, std::optional<uint32_t> start) =
      nullptr;
  Error (*clear_text_window)(Brenn95Runtime& r) = nullptr;
  uint8_t useskipvoice = 0;
};

// --- Dungeon map ------------------------------------------------------------------------

struct Brenn95MapState {
  std::span<const uint8_t> cells;
  std::span<uint8_t> visited;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t direction = 0;  // 0 +x, 1 -y, 2 -x, 3 +y
  uint16_t wall = 0;
  uint16_t event = 0;
  uint16_t viewport_x = 0;
  uint16_t viewport_y = 0;
  uint16_t delay = 0;
  uint16_t projection[15] = {};
  uint8_t view[32] = {};
};

inline constexpr size_t kBrenn95MapCanvas = 84480;  // 352 x 240
struct Brenn95MapContext {
  std::span<uint8_t> guest;
  Brenn95Raster* display = nullptr;
  Brenn95Runtime* runtime = nullptr;
  // The host operations (context: the runtime).
  Brenn95AssetResult (*load_asset)(Brenn95Runtime& r, std::string_view search_path,
                                   std::string_view name) = nullptr;
  Result<std::span<uint8_t>> (*bank_slice)(Brenn95Runtime& r, uint64_t n) = nullptr;
  void (*clear_keys)(Brenn95Runtime& r) = nullptr;
  uint32_t (*read_key)(Brenn95Runtime& r) = nullptr;
  Error (*post_key)(Brenn95Runtime& r, uint32_t code) = nullptr;
  bool (*left_button_held)(Brenn95Runtime& r) = nullptr;
  Result<Brenn95Point> (*pointer_position)(Brenn95Runtime& r) = nullptr;
  Result<bool> (*virtual_key_held)(Brenn95Runtime& r, uint32_t code) = nullptr;
  Error (*wait)(Brenn95Runtime& r, uint32_t ms) = nullptr;
  Brenn95MapState state{};
  OwnedBytes assets[5];  // 0 the map image, 1-3 the wall images
  char names[5][kBrenn95NameField] = {};  // 0 map, 1-3 walls, 4 palette
  uint8_t palette[kBrenn95PaletteBytes] = {};
  std::span<const uint8_t> walls[3];
  uint8_t canvas[kBrenn95MapCanvas] = {};
  uint8_t bound = 0;
};

// A segment of the dungeon view: pieces laid left to right from (column x
// 16, row x 2); a piece byte of 255 ends the list, bit 7 mirrors a piece.
struct Brenn95MapSegment {
  uint16_t column = 0;
  uint16_t row = 0;
  uint8_t pieces[7] = {255, 255, 255, 255, 255, 255, 255};
};

// The map image's fit: ShortBrennMap, InvalidBrennMapSize,
// ShortBrennMapVisited, InvalidBrennMapPosition; nothing stored on failure.
Error brenn95_map_bind(Brenn95MapState& s, std::span<const uint8_t> image,
                       std::span<uint8_t> visited, uint16_t viewport_x, uint16_t viewport_y);
// The event and wall words, the projection and the view bytes of the
// player's cell and facing.
Error brenn95_map_compute_view(Brenn95MapState& s);
// Draws frame mode 0-4 of the view, stages it in slot 15 and copies it
// onto slot 0 at the viewport.
Error brenn95_map_draw_view(Brenn95MapContext& m, const Brenn95MapState& s, uint32_t mode);
// Draws one segment onto the map context's canvas from its wall images.
Error brenn95_sprite_compose(Brenn95MapContext& m, const Brenn95MapSegment& segment,
                             uint32_t style);
// The map palette onto the display, uploaded and presented.
Error brenn95_map_show_palette(Brenn95MapContext& m);

// What the step actions of the map run through.
struct Brenn95MapSteps {
  Brenn95MapContext* map = nullptr;
  Error (*show_palette)(Brenn95MapContext& m) = nullptr;
  Error (*draw_view)(Brenn95MapContext& m, const Brenn95MapState& s, uint32_t mode) = nullptr;
  Result<uint32_t> (*read_command)(Brenn95MapContext& m) = nullptr;
  Error (*wait)(Brenn95MapContext& m, uint32_t ms) = nullptr;
};
Brenn95MapSteps brenn95_map_steps(Brenn95MapContext& m);
// Moves one cell forward or back; answers the result word.
Result<uint16_t> brenn95_map_move(const Brenn95MapSteps& ops, bool forward);
// Step action 0 forward, 1 back, 2 turn left, 3 turn right (others 0xFFFF).
Result<uint16_t> brenn95_map_step(const Brenn95MapSteps& ops, uint32_t action);
// One player command from the pointer and the held keys (0: none).
Result<uint32_t> brenn95_map_read_command(Brenn95MapContext& m);
Error brenn95_map_wait(Brenn95MapContext& m, uint32_t ms);

// --- Handles and menus ------------------------------------------------------------------

struct Brenn95HandleKey {
  uint64_t code = 0;  // the code's address
  uint64_t length = 0;
  uint64_t pc = 0;
};

struct Brenn95MenuEntry {
  std::span<const uint8_t> code;
  uint64_t pc = 0;
  uint8_t present = 0;
  uint16_t item = 0;
};

struct Brenn95HandleHooks {
  Brenn95Runtime* owner = nullptr;
  Brenn95MenuEntry menu[kBrenn95MenuEntries]{};
};

Result<uint32_t> brenn95_register_handle(Brenn95Runtime& r, const Brenn95HandleKey& key);
Result<Brenn95HandleKey> brenn95_lookup_handle(const Brenn95Runtime& r, uint32_t handle);

// --- Native calls ---------------------------------------------------------------------

struct Brenn95CallRecord {
  uint64_t serial = 0;
  uint64_t entry_pc = 0;
  MesParamList params{};
  uint16_t operation = 0;
  uint8_t has_operation = 0;
  uint8_t parsed = 0;
};

enum class Brenn95SaveAction : uint8_t { None = 0, WriteExistingFile = 1, ReloadMes = 2 };
struct Brenn95SaveResult {
  Error error = Error::None;
  Brenn95SaveAction action = Brenn95SaveAction::None;
};

struct Brenn95HostTable {
  Brenn95Runtime* owner = nullptr;
  void* loader_owner = nullptr;
  Brenn95AssetResult (*load_asset)(void* context, std::string_view name) = nullptr;
  Error (*trace_asset_load)(void* context, const Brenn95AssetResult& asset) = nullptr;
  Error (*native_service)(Brenn95Runtime& r, Brenn95Interpreter& in, Brenn95Command c,
                          const MesParamList& p) = nullptr;
  Error (*set_asset_names)(Brenn95Runtime& r, const Brenn95AssetResult& asset,
                           uint32_t mode) = nullptr;
  Brenn95SaveResult (*native_save)(Brenn95Runtime& r, Brenn95Interpreter& in,
                                   const MesParamList& p) = nullptr;
  Error (*local_time)(Brenn95Runtime& r, Brenn95Interpreter& in) = nullptr;
  Error (*set_call_detail)(Brenn95Runtime& r, const MesParamList& p) = nullptr;
  uint8_t fade_speedup = 1;
  Brenn95ScriptLoader* loader = nullptr;
  Brenn95Raster* raster = nullptr;
  Brenn95TextOut* text_out = nullptr;
  Brenn95AnimHooks* anim_hooks = nullptr;
  Brenn95PaletteHooks* palette_hooks = nullptr;
  Brenn95SoundHooks* sound_hooks = nullptr;
  Brenn95Runtime* runtime = nullptr;
  Brenn95HandleHooks* handle_hooks = nullptr;
};

// The interpreter's native_call hook (context: the runtime).
Brenn95BlockResult brenn95_native_call(void* runtime, Brenn95Interpreter& in, Brenn95Command c);
Brenn95BlockResult brenn95_exec_native(Brenn95HostTable& host, Brenn95Interpreter& in,
                                       Brenn95Command c);

// --- The later modules' operations -------------------------------------------------------

// What the native services, dungeon, audio, animation, script text and
// snapshot modules answer. Set-up binds the record's slots from this table:
// kBrenn95Modules, the built modules, unless a caller hands its own.
struct Brenn95ModuleOps {
  Error (*native_service)(Brenn95Runtime& r, Brenn95Interpreter& in, Brenn95Command c,
                          const MesParamList& p) = nullptr;
  Error (*put_text)(Brenn95Runtime& r, Brenn95Interpreter& in, Brenn95Character c) = nullptr;
  Result<Brenn95SlotState> (*sound_slot_state)(Brenn95Runtime& r, uint32_t slot) = nullptr;
  Error (*sound_command_4)(Brenn95Runtime& r, uint32_t slot) = nullptr;  // wait while it plays
  Error (*sound_command_3)(Brenn95Runtime& r, uint32_t slot) = nullptr;  // fade out and stop
  Error (*ring_refill)(Brenn95Runtime& r, uint32_t slot) = nullptr;
  Error (*animation_tick)(Brenn95Runtime& r, uint16_t script_flags) = nullptr;
  void (*stop_animation)(Brenn95Runtime& r) = nullptr;
  Error (*channel_define)(Brenn95Runtime& r, uint32_t channel, uint32_t program) = nullptr;
  Error (*channel_start)(Brenn95Runtime& r, uint32_t channel) = nullptr;
  Error (*channel_run_to_end)(Brenn95Runtime& r, uint32_t channel) = nullptr;
  Error (*channels_finish)(Brenn95Runtime& r) = nullptr;
  Error (*load_table)(Brenn95Runtime& r, uint64_t kind, std::optional<std::string_view> name) =
      nullptr;
  Error (*set_params)(Brenn95Runtime& r, const uint16_t (&values)[3], uint32_t count) = nullptr;
  Error (*snapshot)(Brenn95Runtime& r) = nullptr;
};
extern const Brenn95ModuleOps kBrenn95Modules;

// --- The runtime record ------------------------------------------------------------------

struct Brenn95InputHooks {
  Brenn95Runtime* owner = nullptr;
  void (*clear_keys)(Brenn95Runtime& r) = nullptr;
  uint32_t (*read_key)(Brenn95Runtime& r) = nullptr;
  Error (*post_key)(Brenn95Runtime& r, uint32_t code) = nullptr;
  Error (*frame_step)(Brenn95Runtime& r, uint32_t budget) = nullptr;
  // The bank whose number guest word 2148 holds.
  Result<std::span<const uint8_t>> (*current_bank)(Brenn95Runtime& r) = nullptr;
};

struct Brenn95FrameHooks {
  Brenn95Runtime* owner = nullptr;
  uint32_t (*ticks)(Brenn95Runtime& r) = nullptr;
  Error (*frame_step)(Brenn95Runtime& r, uint32_t budget) = nullptr;
  bool (*ctrl_held)(Brenn95Runtime& r) = nullptr;
  bool (*shift_held)(Brenn95Runtime& r) = nullptr;
};

struct Brenn95CursorState {
  FacadeCursor* base = nullptr;
  FacadeCursor* saved = nullptr;
  FacadeCursor* frames[2] = {};
  int32_t hot[4] = {0, 0, 640, 400};  // x0, y0, x1, y1, inclusive
  uint32_t mode = 0;
  uint32_t countdown = 0;
  uint32_t frame = 0;
  uint8_t active = 1;
  uint8_t frames_loaded = 0;
};

struct Brenn95HitboxRecord {
  Allocator allocator{};
  std::span<uint8_t> guest;
  OwnedBytes table;  // empty with has_table 0: none loaded
  uint8_t has_table = 0;
  Brenn95MapContext* services = nullptr;
};

struct Brenn95Runtime {
  Allocator allocator{};
  const Brenn95Platform* platform = &kBrenn95PlatformFacade;
  const Brenn95ModuleOps* modules = &kBrenn95Modules;
  Brenn95InputHooks input_hooks{};
  AudioMixer mixer;
  alignas(8) uint8_t guest[kBrenn95GuestSize] = {};
  uint64_t service_count = 0;
  Brenn95AssetIndex assets{};
  Brenn95CodeBanks banks{};
  Brenn95ScriptLoader loader{};
  Brenn95Interpreter interp{};
  GfxContext gfx{};
  PlatformContext gfx_platform;  // the context gfx_init's services are handed
  Brenn95SoundHooks sound_hooks{};
  Brenn95SoundState sound_state{};
  Brenn95TextHost text_host{};
  Brenn95Raster* raster = nullptr;
  CursorSet cursors{};
  Brenn95CursorState cursor_state{};
  Brenn95TextOut text_out{};
  Brenn95AnimHooks anim_hooks{};
  Brenn95PaletteHooks palette_hooks{};
  Brenn95FrameHooks frame_hooks{};
  uint8_t palette_pending = 0;
  FacadeCursor* arrow = nullptr;  // the built-in arrow, once created
  Brenn95KeyRing keys{};
  Brenn95Fonts fonts{};
  Brenn95HandleHooks handle_hooks{};
  Brenn95HitboxRecord hitbox{};
  Brenn95LauncherHooks launcher_hooks{};
  uint64_t lock_count = 0;
  Brenn95CallRecord last_call{};
  uint64_t call_counter = 0;
  Brenn95HandleKey* handles = nullptr;
  uint64_t handle_count = 0;
  uint64_t handle_capacity = 0;
  uint64_t last_operation_pc = 0;
  Brenn95HostTable host{};
  std::atomic<uint32_t> lock_word{0};
  uint32_t owner_thread = 0;
  uint32_t input_deadline = 0;
  uint32_t animation_deadline = 0;
  uint32_t snapshot_deadline = 0;
  std::optional<int32_t> trace_fd;
  int32_t pointer_x = 0;
  int32_t pointer_y = 0;
  int32_t save_fd = -1;
  OwnedBytes save_root;  // NUL-terminated
  Brenn95Config config{};
  uint16_t last_operation = 0;
  uint8_t has_last_operation = 0;
  char hitbox_name[kBrenn95NameField] = {};
  uint8_t ready = 0;
  // The system calls the native save replaces FLAG files through (null:
  // the real ones; tests fail any of them).
  const ReplaceOps* replace_ops = nullptr;
};

// What the launcher hands brenn95_runtime_create.
struct Brenn95CreateArgs {
  Allocator allocator{};
  std::string_view game_root;  // absolute
  std::string_view save_root;  // absolute
  std::string_view resource_folder;
  float text_scale = 1.0f;
  std::optional<std::string_view> custom_font;
  Brenn95LauncherHooks hooks{};
  const Brenn95Platform* platform = &kBrenn95PlatformFacade;
  const Brenn95ModuleOps* modules = &kBrenn95Modules;
  // The mixer's device (null: the platform's).
  const AudioDeviceInterface* audio_device = nullptr;
};

Result<Brenn95Runtime*> brenn95_runtime_create(const Brenn95CreateArgs& args);
void brenn95_runtime_destroy(Brenn95Runtime* r);

// The text scale the runtime draws with: finite and above 0, clamped to
// [0.5, 2.0]; else 1.0.
float brenn95_text_scale(float given);

// --- Locking --------------------------------------------------------------------------------

// Brenn95RuntimeLock: re-entrant for owner_thread; Unexpected on another.
Error brenn95_lock(Brenn95Runtime& r);
void brenn95_unlock(Brenn95Runtime& r);

// --- Frame step, input and cursor -----------------------------------------------------------

Error brenn95_frame_step(Brenn95Runtime& r, uint32_t budget);
Error brenn95_frame_step_default(Brenn95Runtime& r);
Result<bool> brenn95_step_then_shift(Brenn95Runtime& r);
Error brenn95_yield_counted(void* runtime, Brenn95Interpreter& in);
uint32_t brenn95_read_key(Brenn95Runtime& r);
void brenn95_clear_keys(Brenn95Runtime& r);
Error brenn95_post_key(Brenn95Runtime& r, uint32_t code);
void brenn95_push_key(Brenn95Runtime& r, uint32_t code);
bool brenn95_ctrl_held(Brenn95Runtime& r);
bool brenn95_shift_held(Brenn95Runtime& r);
bool brenn95_skip_held(Brenn95Runtime& r);
bool brenn95_left_button_held(Brenn95Runtime& r);
Result<bool> brenn95_virtual_key_held(Brenn95Runtime& r, uint32_t code);
// Mode bits 0-1 non-zero: 15 ms slices that Ctrl cuts to zero-budget steps.
Error brenn95_wait_ms(Brenn95Runtime& r, uint32_t ms, uint32_t mode,
                      std::optional<uint32_t> start);
Error brenn95_wait_skippable(Brenn95Runtime& r, uint32_t ms);
Error brenn95_wait(Brenn95Runtime& r, uint16_t ms, uint32_t mode, std::optional<uint32_t> start);
Error brenn95_wait_since(Brenn95Runtime& r, uint32_t start, uint32_t ms);
Error brenn95_wait_from_stamp(Brenn95Runtime& r, uint32_t* stamp, uint32_t ms);

struct Brenn95CursorInterface {
  void* context = nullptr;
  Result<FacadeCursor*> (*lookup)(void* context, uint32_t resource) = nullptr;
  // Makes the cursor current and answers the one that was (none: null).
  FacadeCursor* (*swap)(void* context, FacadeCursor* c) = nullptr;
  Error (*set_default)(void* context) = nullptr;
  Result<Brenn95Point> (*pointer)(void* context) = nullptr;
  bool (*run_started)(void* context) = nullptr;
};
Error brenn95_cursor_refresh(Brenn95CursorState& c, const Brenn95CursorInterface& ops, bool check);
// The interface made of the runtime's created cursors and the facade.
Brenn95CursorInterface brenn95_cursor_interface(Brenn95Runtime& r);
Error brenn95_cursor_set_default(Brenn95Runtime& r);
Result<Brenn95Point> brenn95_pointer_position(Brenn95Runtime& r);
bool brenn95_run_started(const Brenn95Runtime& r);

// --- Glyphs and presentation ------------------------------------------------------------------

Result<Brenn95GlyphMask> brenn95_render_glyph(Brenn95Fonts& f, const Brenn95GlyphRequest& req);
Error brenn95_present_rect(GfxContext& gfx, const Brenn95Surface& s, uint8_t top_down,
                           const uint8_t* palette, Brenn95Rect rect);
Error brenn95_apply_display_palette(GfxContext& gfx, const uint8_t* palette);
void brenn95_text_release(Brenn95Fonts& f, const Brenn95Platform& p);
// The code point of a CP932 character as the glyph renderer maps it.
Result<uint32_t> brenn95_glyph_code_point(uint16_t code, bool double_byte);

// --- Host callbacks ------------------------------------------------------------------------------

void brenn95_graphic_diagnostic_name(uint8_t kind);
Error brenn95_fatal_diagnostic(uint8_t domain);
void brenn95_log_message(std::string_view message);
void brenn95_audio_diagnostic_name(uint8_t kind);
Error brenn95_vio_write_unsupported();
Brenn95AssetResult brenn95_load_asset(void* runtime, std::string_view name);
Brenn95AssetResult brenn95_resolve_asset_checked(Brenn95Runtime& r, std::string_view search_path,
                                                 std::string_view name);
Error brenn95_set_names(Brenn95Runtime& r, std::string_view a, std::string_view b);
Error brenn95_set_name_pair(Brenn95Runtime& r, const Brenn95AssetResult& asset, uint32_t mode);
Result<std::span<const uint8_t>> brenn95_current_bank(Brenn95Runtime& r);
Error brenn95_local_time(Brenn95Runtime& r, Brenn95Interpreter& in);
Error brenn95_set_call_detail(Brenn95Runtime& r, const MesParamList& p);

// --- Trace and saves ------------------------------------------------------------------------------

// Hands a complete line (then "\n") to the sink.
Error brenn95_trace_write(Brenn95Runtime& r, std::string_view line);
void brenn95_trace_file_observation(void* runtime, const Brenn95FileObservation& o);
Error brenn95_trace_asset_load(void* runtime, const Brenn95AssetResult& asset);
Result<std::span<const uint8_t>> brenn95_load_hitbox(Brenn95Runtime& r, std::string_view name,
                                                    std::optional<std::string_view> search_path);
Brenn95SaveResult brenn95_trace_native_save(Brenn95Runtime& r, Brenn95Interpreter& in,
                                            const MesParamList& p);

// The engine-state view of the running runtime (kept in the record).
struct AssemblyStateView;
void brenn95_state_view(const Brenn95Runtime& r, AssemblyStateView& out);

}  // namespace kz3
