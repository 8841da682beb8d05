// runtimes/tavernoki2/tavernoki2.h: the tavernoki2 runtime's records (the
// runtime, its machine with the VM image, display, input, mixer, sound
// channels and core VM, and the native game's records) and the operations
// its parts share: input and ticks, files and archives, the raster and GP8
// images, script hosting, WAV channels, text, the host requests with their
// System calls, saves, the sound commands, the surface commands and the
// campaign trace. Everything runs on the engine thread; the mixer's voices
// are shared with the audio thread under the mixer's lock.
#pragma once

#include <SDL_ttf.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "assets/exe/exe.h"
#include "audio/audio_mixer.h"
#include "core/alloc.h"
#include "core/error.h"
#include "debug/state_document.h"
#include "files/file.h"
#include "runtime/special_runtime.h"
#include "ui/input.h"
#include "vm/services.h"
#include "vm/vm_core.h"

namespace kz3 {

struct Tavernoki2Runtime;
struct Tavernoki2Machine;
struct Tavernoki2Game;
struct Tavernoki2Display;
struct Tavernoki2Input;
struct Tavernoki2MemoryView;

// --- Sizes and places -------------------------------------------------------------------

inline constexpr uint32_t kTavernoki2MemoryBytes = 8531572;
// The arena: the part of VM memory the native game reads and writes.
inline constexpr uint32_t kTavernoki2ArenaBase = 8192;
inline constexpr uint32_t kTavernoki2ArenaSize = 2002434;
inline constexpr uint32_t kTavernoki2FileDataEnd = 0x802000;
inline constexpr std::string_view kTavernoki2Title = "Tavernika 2";
inline constexpr uint32_t kTavernoki2ScreenWidth = 640;
inline constexpr uint32_t kTavernoki2ScreenHeight = 400;
inline constexpr uint32_t kTavernoki2Surfaces = 5;
inline constexpr uint32_t kTavernoki2SurfaceSizes[kTavernoki2Surfaces][2] = {
    {640, 400}, {640, 400}, {640, 768}, {640, 768}, {1280, 800}};
inline constexpr uint32_t kTavernoki2Channels = 5;
inline constexpr uint32_t kTavernoki2BlockFrames = 1024;
inline constexpr uint32_t kTavernoki2Sequences = 10;
inline constexpr uint32_t kTavernoki2BacklogRecords = 64;
inline constexpr uint32_t kTavernoki2BacklogBytes = 2048;
inline constexpr uint32_t kTavernoki2SaveBytes = 4096;
inline constexpr uint64_t kTavernoki2DataFileLimit = 0x8000000;
inline constexpr uint64_t kTavernoki2SaveFileLimit = 0x100000;

// VM memory places of the tavernoki2 layout.
inline constexpr uint32_t kT2SysPtrSlot = 2176;   // u32: the system-variable base
inline constexpr uint32_t kT2Var16 = 2180;        // 26 u16
inline constexpr uint32_t kT2SysVar16 = 2232;     // heap first
inline constexpr uint32_t kT2Var32 = 2282;        // 26 u32
inline constexpr uint32_t kT2SysPtr32 = 2386;     // memory first
inline constexpr uint32_t kT2Heap = 2232;
inline constexpr uint32_t kT2Flags = 2236;        // 0x8BC
inline constexpr uint32_t kT2MaskColorKey = 0x8E6;  // the frame records' key
inline constexpr uint32_t kT2CgOffset = 2390;     // 0x956
inline constexpr uint32_t kT2DataOffset = 2394;   // 0x95A
inline constexpr uint32_t kT2FileData = 2414;
inline constexpr uint32_t kT2MenuAddresses = 2418;
inline constexpr uint32_t kT2MenuNumbers = 2422;
inline constexpr uint32_t kT2HeapInitial = 2634;
// The 16-bit system variables of the tavernoki2 layout by name (no
// background or foreground colour).
enum class T2SysVar : uint8_t {
  Heap = 0, DstSurface, Flags, CursorX, CursorY, TextStartX, TextStartY, TextEndX, TextEndY,
  TextCursorX, TextCursorY, DisplayNumberFlags, FontWidth, FontHeight, FontWeight, CharSpace,
  LineSpace, CgX, CgY, CgW, CgH, NrMenuEntries, MenuNo, MaskColor,
};
constexpr uint32_t t2_sysvar(T2SysVar v) { return kT2SysVar16 + 2 * static_cast<uint32_t>(v); }
constexpr uint32_t t2_var16(uint32_t n) { return kT2Var16 + 2 * n; }
constexpr uint32_t t2_var32(uint32_t n) { return kT2Var32 + 4 * n; }

// The rows the core VM runs the game's scripts with.
extern const GameDescriptor kTavernoki2Descriptor;
// The archives' scramble keys: the names' byte and the sizes' and offsets'
// words. The shipped archives' values are not known; the reader and
// kz3-mkdemo use these.
struct Tavernoki2ArcKeys {
  uint8_t name = 0;
  uint32_t size = 0;
  uint32_t offset = 0;
};
inline constexpr Tavernoki2ArcKeys kTavernoki2ArcKeys{0x00, 0, 0};

// year, month, weekday, day, hour, minute, second, milliseconds
struct Tavernoki2LocalTime {
  uint16_t fields[8] = {};
};

// A step or query answer: its error and its byte.
struct Tavernoki2Answer {
  Error error = Error::None;
  uint8_t value = 0;
};

// --- The runtime's platform calls -------------------------------------------------------

// Every call the runtime makes into the platform layer after its launch;
// tests put a scripted clock, events and a counting present in its place.
struct Tavernoki2PlatformOps {
  // One event as SDL's 56 bytes; 1 when one was taken.
  int32_t (*poll_event)(uint8_t* event) = nullptr;
  uint32_t (*window_id)(SDL_Window* w) = nullptr;
  uint32_t (*window_flags)(SDL_Window* w) = nullptr;
  uint64_t (*ticks64)() = nullptr;  // SDL's milliseconds
  uint32_t (*ticks)() = nullptr;    // the platform's (stands still while paused)
  void (*delay)(uint32_t ms) = nullptr;
  int32_t (*capture_mouse)(bool on) = nullptr;
  const uint8_t* (*keyboard_state)(int32_t* count) = nullptr;
  InputPosition (*pointer)(TacticsPointerRecord& r) = nullptr;
  int32_t (*show_cursor)(int32_t toggle) = nullptr;
  FacadeCursor* (*get_cursor)() = nullptr;
  void (*set_cursor)(FacadeCursor* c) = nullptr;
  FacadeCursor* (*create_system_cursor)(int32_t id) = nullptr;
  void (*logical_to_window)(SDL_Renderer* r, float x, float y, int32_t* wx, int32_t* wy) = nullptr;
  void (*warp_mouse)(SDL_Window* w, int32_t x, int32_t y) = nullptr;
  Error (*present)(Tavernoki2Display& d, bool force) = nullptr;
  CursorPlatform (*cursor_platform)() = nullptr;
};
extern const Tavernoki2PlatformOps kTavernoki2Platform;

// --- Raster (surfaces, layer) -----------------------------------------------------------

struct Tavernoki2Surface {
  uint8_t* pixels = nullptr;
  uint64_t size = 0;
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t pitch = 0;
  uint16_t last_image[4] = {};   // x, y, width, height
  uint8_t palette[256][4] = {};  // of the last GP8 decoded into it
};

struct Tavernoki2LayerEntry {
  uint16_t base = 0;    // bits 0-13 the ground sprite, bit 15 dirty
  uint16_t over_a = 0;  // sprite words: bits 14-15 priority
  uint16_t over_b = 0;  // the unit
  uint16_t marks = 0;   // bits 0-2 piece, 3 highlight, 4 cursor, 5 acted, 6 badge
};
inline constexpr uint32_t kT2LayerColumns = 78;
inline constexpr uint32_t kT2LayerRows = 32;
inline constexpr uint32_t kT2CellColumns = 39;
inline constexpr uint32_t kT2CellRows = 16;
inline constexpr uint16_t kT2EntryDirty = 0x8000;
struct Tavernoki2MapLayer {
  uint64_t layer_columns = 0;
  uint64_t layer_rows = 0;
  uint64_t view_x = 0;
  uint64_t view_y = 0;
  Tavernoki2LayerEntry entries[kT2LayerRows][kT2LayerColumns];
  uint8_t covered[kT2CellRows][kT2CellColumns] = {};
};

// Fourteen 16 x 24 overlay sprites: badge, acted shade, six cursor pieces,
// six highlight pieces.
inline constexpr uint32_t kT2SpriteBytes = 16 * 24;
struct Tavernoki2OverlaySprites {
  uint8_t sprites[14][kT2SpriteBytes];
};
const Tavernoki2OverlaySprites& tavernoki2_overlay_sprites();

// --- Text --------------------------------------------------------------------------------

inline constexpr uint32_t kT2FontSlots = 16;
struct Tavernoki2TextState {
  Allocator allocator{};
  const char* primary_font = nullptr;  // a path (NUL-terminated) or bytes
  uint64_t primary_length = 0;
  uint8_t primary_from_memory = 0;
  const char* fallback_font = nullptr;
  uint64_t fallback_length = 0;
  uint8_t fallback_from_memory = 0;
  uint8_t fallback_present = 0;
  uint32_t face_index = 0;
  float text_scale = 1.0f;
  TTF_Font* primary[kT2FontSlots] = {};
  TTF_Font* fallback[kT2FontSlots] = {};
  uint8_t* glyph_buffer = nullptr;
  uint64_t glyph_capacity = 0;
  uint16_t sizes[kT2FontSlots] = {};
  uint16_t cell_width = 16;
  uint16_t cell_height = 16;
  uint8_t started = 0;  // SDL2_ttf started by the set-up
};

// --- Display -----------------------------------------------------------------------------

struct Tavernoki2Display {
  Allocator allocator{};
  Tavernoki2Surface surfaces[kTavernoki2Surfaces];
  Tavernoki2TextState text;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  uint32_t* frame = nullptr;  // 640 x 400 ARGB pixels
  uint64_t frame_pixels = 0;
  uint8_t palette[256][4] = {};  // blue, green, red, flag
  uint8_t dirty = 0;
  uint8_t display_open = 0;
  uint32_t subsystems = 0;  // SDL video, started by the set-up
  const Tavernoki2PlatformOps* ops = &kTavernoki2Platform;
};

// The surface commands' context.
struct Tavernoki2DisplayContext {
  Tavernoki2Display* display = nullptr;
  Tavernoki2Input* input = nullptr;
  Tavernoki2MemoryView* view = nullptr;
};

// --- Input, ticks and animation sequences ----------------------------------------------

struct Tavernoki2Input {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  Error (*prepoll)(Tavernoki2Machine& m) = nullptr;
  Tavernoki2Machine* context = nullptr;
  Tavernoki2Answer (*run_state_query)(Tavernoki2Machine& m) = nullptr;
  Tavernoki2Answer (*running_query)(Tavernoki2Machine& m) = nullptr;
  Error (*tick_hook)(Tavernoki2Machine& m) = nullptr;
  Tavernoki2Answer (*display_offset_query)(Tavernoki2Machine& m) = nullptr;
  uint8_t no_capture = 1;
  uint8_t* vm_image = nullptr;
  uint64_t next_tick_ms = 0;
  uint32_t tick_count = 0;
  uint8_t ticks_suspended = 1;
  uint8_t ticks_stopped = 0;
  int32_t mouse_x = 0;
  int32_t mouse_y = 0;
  uint8_t keys[512] = {};
  uint8_t left_button = 0;
  uint8_t right_button = 0;
  uint8_t captured = 0;
  uint8_t unused = 0;
  uint8_t focused = 0;
  uint8_t quit = 0;
  const Tavernoki2PlatformOps* ops = &kTavernoki2Platform;
};

struct Tavernoki2AnimSequence {
  uint64_t script_offset = 0;
  uint32_t position = 0;
  uint32_t loop_a_start = 0;
  uint32_t loop_b_start = 0;
  int16_t state = 255;  // 255 stopped
  int16_t delay = 0;
  int16_t count_a = 0;
  int16_t count_b = 0;
};

struct Tavernoki2MemoryView {
  uint8_t* arena = nullptr;
  uint64_t arena_size = 0;
  uint8_t* vm_image = nullptr;
  uint8_t (*image_palette)[4] = nullptr;
  Tavernoki2AnimSequence sequences[kTavernoki2Sequences];
  uint8_t grey = 0;
  Tavernoki2DisplayContext context;
};

// --- Files and archives ------------------------------------------------------------------

struct Tavernoki2FileSet {
  Allocator allocator{};
  OwnedBytes archives[4];
  int game_dir = -1;
};

struct Tavernoki2ArchiveReader {
  Tavernoki2FileSet* files = nullptr;
  Allocator allocator{};
  std::string_view names[4];
  uint8_t bg_archive = 0;
  uint8_t data_archive = 0;
  uint8_t mes_archive = 0;
  uint8_t music_archive = 0;
  uint8_t data_compressed = 0;
  uint8_t mes_compressed = 0;
  uint8_t spare[2] = {};
  uint8_t lzss_ring[4096] = {};
};
inline constexpr std::string_view kTavernoki2Archives[4] = {"BG.ARC", "DATA.ARC", "MES.ARC",
                                                             "MUSIC.ARC"};
enum : uint32_t { kT2ArcBg = 0, kT2ArcData = 1, kT2ArcMes = 2, kT2ArcMusic = 3 };

// A lookup's answer: a found file's bytes (owned by the caller), or not
// found with no error.
struct Tavernoki2Found {
  OwnedBytes bytes;
  bool found = false;
  Error error = Error::None;
};

// What the core VM's resource hook answers.
struct Tavernoki2Resource {
  std::string_view name;
  OwnedBytes bytes;
  uint8_t owned = 0;
  Error error = Error::None;
};

// --- Sound ------------------------------------------------------------------------------

struct Tavernoki2SoundChannel {
  float* samples = nullptr;  // two per frame
  uint64_t sample_count = 0;
  uint64_t data_offset = 0;
  uint64_t data_length = 0;
  uint32_t rate = 0;
  uint32_t loop_start = 0;
  uint32_t loop_end = 0;  // the first frame after the loop
  uint8_t looped = 0;
  uint8_t spare[3] = {};
  uint16_t channels = 0;
  uint16_t bits = 0;
  uint16_t block_align = 0;
  uint8_t loaded = 0;
  uint64_t position = 0;
  StreamSource sound{};  // what the mixer voice pulls from
  int32_t volume = 0;    // hundredths of a decibel
  int32_t voice = -1;
  float block[kTavernoki2BlockFrames * 2] = {};
};

struct Tavernoki2ChannelFade {
  int32_t next_ms = 0;
  int32_t interval = 0;
  int32_t counter = 0;
  int32_t volume = 0;
  uint8_t active = 0;
};

struct Tavernoki2ChannelName {
  uint64_t length = 0;
  char name[128] = {};
};
struct Tavernoki2AudioState {
  Tavernoki2ChannelName channels[kTavernoki2Channels];
  Tavernoki2ChannelName pending;
  Tavernoki2ChannelFade fades[kTavernoki2Channels];
  uint8_t pending_music = 0;
  uint8_t music_faded = 0;
  uint8_t sound_faded = 0;
};

// The machine's services record: handed to the native screens and the
// sound commands.
struct Tavernoki2Services {
  Allocator allocator{};
  AudioMixer* mixer = nullptr;
  Tavernoki2Machine* machine = nullptr;
  Result<std::span<const uint8_t>> (*open_resource)(Tavernoki2Machine& m, uint32_t kind,
                                                    std::string_view name) = nullptr;
  Tavernoki2Answer (*query_flag)(Tavernoki2Machine& m) = nullptr;
  Result<uint32_t> (*now_ms)(Tavernoki2Machine& m) = nullptr;
  Tavernoki2Answer (*poll_input)(Tavernoki2Machine& m) = nullptr;
  Error (*host_notify)(Tavernoki2Machine& m) = nullptr;
  Tavernoki2SoundChannel channels[kTavernoki2Channels];
};

// --- Host callbacks and the backlog ------------------------------------------------------

// Trace events: 0 a position report, 5 an asset load, 6 a fatal source
// diagnostic, 7 a state change; 1 to 4 announce System and Util calls.
struct Tavernoki2TraceEvent {
  uint8_t kind = 0;
  const VmDiagnostic* diagnostic = nullptr;  // 6
  std::string_view name;                     // 0 the script, 5 the file
  uint64_t size = 0;                         // 5
  uint8_t source = 0;                        // 5: 1 data, 2 script; images 0
  uint32_t values[2] = {};                   // 1-4
  uint32_t ip = 0;                           // 0
  uint16_t depth = 0;                        // 0
};

struct Tavernoki2HostCallbacks {
  Error (*snapshot)(Tavernoki2Runtime& rt, const Tavernoki2TraceEvent& e) = nullptr;
  Tavernoki2Runtime* context = nullptr;
  Result<Tavernoki2LocalTime> (*local_time)() = nullptr;
  Error (*trace_event)(Tavernoki2Runtime& rt, const Tavernoki2TraceEvent& e) = nullptr;
  Tavernoki2Found (*load_file)(Tavernoki2Runtime& rt, std::string_view name) = nullptr;
  Result<uint32_t> (*util)(Tavernoki2Runtime& rt, uint32_t sub, uint32_t a2, uint32_t a3) = nullptr;
  Error (*load_cursors)(Tavernoki2Runtime& rt, uint16_t id) = nullptr;
};

struct Tavernoki2BacklogRecord {
  uint8_t text[kTavernoki2BacklogBytes] = {};
  uint32_t length = 0;
  uint32_t fields[2] = {};
};

// --- The machine -------------------------------------------------------------------------

struct Tavernoki2Machine {
  std::string_view game_root;
  const char* primary_font = nullptr;
  uint8_t primary_from_memory = 0;
  const char* secondary_font = nullptr;
  uint32_t font_reserved = 0;
  float text_scale = 1.0f;
  std::string_view window_title;
  Tavernoki2HostCallbacks host_callbacks;
  uint8_t save_flag = 1;
  int save_dir = -1;  // the runtime's; closed by the runtime
  uint8_t save_dir_set = 0;
  // Not read; the fade switch (Tavernoki2 query_flag); the display-offset
  // switch (the picture shows 40 pixels lower).
  uint8_t switches[3] = {};
  uint8_t* vm_image = nullptr;
  uint64_t vm_image_size = 0;
  VmMemory memory{};
  uint32_t layout_constants[16] = {};
  Tavernoki2FileSet files;
  Tavernoki2ArchiveReader archives;
  Tavernoki2Display display;
  Tavernoki2Input input;
  AudioMixer mixer;
  Tavernoki2AudioState audio;
  Tavernoki2Services services;
  Tavernoki2MemoryView view;
  Allocator resource_allocator{};
  CoreVm vm;
  OwnedBytes resource_buffer;
  uint32_t wait_mode = 0;
  uint16_t backlog_current = 0;
  uint8_t gp8_ring[4097] = {};
  uint8_t native_screen_active = 0;
  uint8_t cursor_shown = 0;
  uint8_t greyscale = 0;
  uint8_t image_palette[256][4] = {};
  uint8_t fade_active = 0;
  uint8_t fade_target[256][4] = {};
  uint8_t fade_steps[256][4] = {};
  uint8_t text_colours[2] = {};  // background, foreground
  Tavernoki2BacklogRecord backlog[kTavernoki2BacklogRecords];
  uint8_t tick_busy = 0;
  uint8_t run_state = 0;

  // What the launch opened the runtime with; the core VM's random state.
  const SpecialPlatform* platform = nullptr;
  Tavernoki2Runtime* runtime = nullptr;
  uint32_t rand_seed = 0;  // the sum of the local time's fields at set-up
  VmServiceContext rand_context{};
  uint8_t audio_started = 0;
  // The system calls of the file writes (null: the real ones).
  const ReplaceOps* replace_ops = nullptr;
};

// --- The native game's records ------------------------------------------------------------

struct Tavernoki2Screen;
struct Tavernoki2Widget;
struct Tavernoki2Hotspot;
struct Tavernoki2WidgetAnswer {
  uint16_t result = 0;
  Error error = Error::None;
};
using Tavernoki2WidgetCallback = Tavernoki2WidgetAnswer (*)(void* user, Tavernoki2Screen& s,
                                                           Tavernoki2Widget& w);
using Tavernoki2HotspotCallback = Tavernoki2WidgetAnswer (*)(void* user, Tavernoki2Screen& s,
                                                             Tavernoki2Hotspot& h);
struct Tavernoki2Hotspot {
  void* user = nullptr;
  Tavernoki2HotspotCallback callback = nullptr;
  Tavernoki2Hotspot* next = nullptr;
  int16_t x = 0, y = 0, w = 0, h = 0;
  int16_t state = 0;
};
inline constexpr uint16_t kT2WidgetHidden = 1;
inline constexpr uint16_t kT2WidgetDisabled = 2;
struct Tavernoki2Widget {
  void* user = nullptr;
  Tavernoki2WidgetCallback callback = nullptr;
  Tavernoki2Widget* prev = nullptr;
  Tavernoki2Widget* next = nullptr;
  Tavernoki2Hotspot* hotspots = nullptr;
  int16_t x = 0, y = 0, w = 0, h = 0;
  uint16_t flags = 0;
  int16_t event = 0;
};
struct Tavernoki2Screen {
  Tavernoki2Widget* head = nullptr;
  uint64_t limit = 128;
  Tavernoki2Widget* capture_widget = nullptr;
  Tavernoki2WidgetCallback capture_callback = nullptr;
  int16_t capture_event = 0;
  bool capture_pending = false;
  int32_t pointer_x = 0;
  int32_t pointer_y = 0;
};

struct Tavernoki2Cell {
  uint8_t cell_flags = 0;
  uint8_t terrain = 0;
  uint8_t column = 0;
  uint8_t row = 0;
  uint8_t unit = 0;
  uint8_t move_distance = 0;
  uint8_t move_flags = 0;
  uint8_t range_distance = 0;
};
struct Tavernoki2Unit {
  uint8_t unit_flags = 0;  // bit 0 acted, 1 alive, 2 copy unit
  uint8_t index = 0;
  uint8_t type = 0;
  uint8_t action_rank = 0;
  uint8_t column = 0;
  uint8_t row = 0;
  int16_t hp = 0;
  uint16_t experience = 0;
};
static_assert(sizeof(Tavernoki2Unit) == 10);
struct Tavernoki2UnitType {
  uint8_t type_flags = 0;
  uint8_t reserved1 = 0;
  uint8_t attack = 0;
  uint8_t defence = 0;
  int8_t attack_range = 0;
  uint8_t promotion_type = 0;
  uint8_t reserved6 = 0;
  uint8_t move_class = 0;
  uint8_t move_points = 0;
  uint8_t attack_effect = 0;
  uint8_t name[18] = {};
  uint16_t picture = 0;
  uint16_t max_hp = 0;
  uint16_t experience_reward = 0;
  uint16_t experience_threshold = 0;
};
static_assert(sizeof(Tavernoki2UnitType) == 36);
struct Tavernoki2Terrain {
  uint8_t reserved[17] = {};
  uint8_t allowed_classes = 0;
  uint8_t defence_ground = 0;
  uint8_t defence_flying = 0;
};
static_assert(sizeof(Tavernoki2Terrain) == 20);
inline constexpr uint32_t kT2MapCells = 704;
inline constexpr uint32_t kT2Units = 128;
inline constexpr uint32_t kT2UnitTypes = 96;
struct Tavernoki2Map {
  uint8_t header[28] = {};
  uint8_t number = 0;
  uint8_t turn_limit = 0;
  uint8_t width = 0;
  uint8_t height = 0;
  uint8_t loaded = 0;
  uint8_t reserved[5] = {};
  Tavernoki2Cell cells[kT2MapCells];
  Tavernoki2Unit units[kT2Units];
  Tavernoki2UnitType unit_types[kT2UnitTypes];
  Tavernoki2Terrain terrains[7];
};
struct Tavernoki2CellList {
  uint64_t cells[kT2MapCells] = {};
  uint64_t count = 0;
};

struct Tavernoki2MapView {
  Tavernoki2MapLayer* layer = nullptr;
  int32_t last_pointer_x = 0, last_pointer_y = 0;
  uint16_t first_column = 0, first_row = 0;
  uint16_t cursor_last_column = 0, cursor_last_row = 0;
  uint16_t cursor_shown = 0;
  uint16_t cursor_column = 0, cursor_row = 0;
};

struct Tavernoki2UiContext;
struct Tavernoki2UnitScreen {
  Tavernoki2UiContext* ui = nullptr;
  Tavernoki2Map* map = nullptr;
  void* reserved = nullptr;
  int32_t* turns_left_ref = nullptr;
  Tavernoki2Widget info_widget;
  Tavernoki2Hotspot close_box;
  Tavernoki2Hotspot title_bar;
  struct User {
    Tavernoki2UnitScreen* screen = nullptr;
    uint32_t kind = 0;
  } close_user, title_user;
  uint64_t info_unit = 0;
  uint8_t info_has_unit = 0;
  uint8_t info_shown = 0;
};
struct Tavernoki2CommandWindow {
  Tavernoki2UiContext* ui = nullptr;
  Tavernoki2Screen* screen = nullptr;
  Tavernoki2Widget* map_widget = nullptr;
  uint16_t* combat_scenes_ref = nullptr;
  uint64_t nesting = 0;
  Tavernoki2Widget widget;
  Tavernoki2Hotspot hotspots[6];
  struct User {
    Tavernoki2CommandWindow* window = nullptr;
    uint32_t number = 0;
  } users[6];
  uint16_t result = 0;
  uint8_t running = 0;
};

// The two configuration texts under which the left side strikes ten times
// as hard and the right a tenth: none is known, so none matches.
inline constexpr std::span<const std::string_view> kTavernoki2DamagePhrases{};

struct Tavernoki2References;
struct Tavernoki2UiContext {
  Tavernoki2References* refs = nullptr;
  Tavernoki2MapView* view = nullptr;
  Tavernoki2Screen* screen = nullptr;
  uint16_t* turn_side_ref = nullptr;
  int32_t* turns_left_ref = nullptr;
  uint16_t* combat_scenes_ref = nullptr;
  uint8_t* notice_flag = nullptr;
  Tavernoki2Widget* map_widget = nullptr;
  void* step_hook_arg = nullptr;
  Error (*step_hook)(void* arg) = nullptr;
  Tavernoki2UnitScreen unit_screen;
  Tavernoki2CommandWindow command_window;
  uint16_t music_base = 0;
  uint8_t menu_open = 0;
  Tavernoki2Unit move_preview;
  uint8_t preview_valid = 0;
  std::span<const std::string_view> damage_phrases = kTavernoki2DamagePhrases;
};

struct Tavernoki2Battle {
  Tavernoki2UiContext* ui = nullptr;
  Tavernoki2Map* map = nullptr;
  Tavernoki2MapView* view = nullptr;
  Tavernoki2Screen* screen = nullptr;
  std::span<uint8_t> roster_area;
  uint64_t selected_cell = 0;
  uint8_t selected_cell_valid = 0;
  uint64_t selected_unit = 0;
  uint8_t selected_unit_valid = 0;
  Tavernoki2CellList targets;
  uint16_t side = 0;
  uint16_t living[2] = {};
  uint16_t outcome = 0;
  uint8_t mode = 0;
  Tavernoki2Widget map_widget;
  int32_t turns_left = 0;
  uint16_t turn_side = 0;
  uint16_t combat_scenes = 0;
  uint8_t notice_mode = 0;
  uint8_t map_screen_running = 0;
};

struct Tavernoki2Deployment {
  Tavernoki2UiContext* ui = nullptr;
  Tavernoki2References* refs = nullptr;
  Tavernoki2MapView* view = nullptr;
  Tavernoki2Map* map = nullptr;
  Tavernoki2Widget widget;
  int32_t last_pointer_x = 0, last_pointer_y = 0;
  uint16_t deploy_side = 0;
  uint8_t deploy_type = 0;
  uint8_t deploy_options = 0;
  uint16_t deploy_experience = 0;
  uint16_t answer = 0;
  uint8_t deploy_mode = 0;
  uint8_t drawn_once = 0;
};

struct Tavernoki2CombatRecord {
  void* archives = nullptr;
  void* holder = nullptr;
  Tavernoki2Map* map = nullptr;
  uint64_t request[3] = {};  // attacker, defender, one more word
  uint8_t initialised = 0;
  uint64_t script_offset[2] = {};
  uint64_t script_size[2] = {};
  uint8_t ring[4096] = {};
};

// The battle palette and ring: the last tile image's palette, the LZSS
// ring of the unit sheet and tile image, and whether a battle was loaded.
struct Tavernoki2PaletteStore {
  uint8_t map_palette[1024] = {};
  uint8_t map_ring[4096] = {};
  uint8_t battle_loaded = 0;
};
static_assert(sizeof(Tavernoki2PaletteStore) == 5121);

struct Tavernoki2References {
  Tavernoki2ArchiveReader* archives = nullptr;
  Tavernoki2DisplayContext* display = nullptr;
  Tavernoki2Services* services = nullptr;
  Tavernoki2Map* map = nullptr;
  Tavernoki2MapLayer* layer = nullptr;
  const uint8_t* sprites[14] = {};
  Tavernoki2PaletteStore* palette_store = nullptr;
  Tavernoki2Runtime* runtime = nullptr;
  Error (*read_ini)(Tavernoki2Runtime& rt) = nullptr;
  bool (*query_dirty)(Tavernoki2Runtime& rt) = nullptr;
  uint8_t zero[64] = {};
  Tavernoki2DisplayContext* display_again = nullptr;
  Tavernoki2Map* map_again = nullptr;
  Tavernoki2References* self = nullptr;
  uint8_t ring[4096] = {};
};

struct Tavernoki2Game {
  Tavernoki2Machine* machine = nullptr;
  Tavernoki2Runtime* runtime = nullptr;
  Error (*read_ini)(Tavernoki2Runtime& rt) = nullptr;
  bool (*query_dirty)(Tavernoki2Runtime& rt) = nullptr;
  Tavernoki2MapLayer layer;
  Tavernoki2Screen screen;
  Tavernoki2MapView view;
  Tavernoki2DisplayContext display_context;
  Tavernoki2References refs;
  Tavernoki2UiContext ui;
  Tavernoki2Battle battle;
  Tavernoki2Deployment deployment;
  Tavernoki2CombatRecord combat;
  Tavernoki2Map map;
  Tavernoki2PaletteStore palette_store;
};

// --- The runtime -------------------------------------------------------------------------

struct Tavernoki2RowServices;
struct Tavernoki2Runtime {
  Allocator allocator{};
  RuntimeHostHooks host_hooks{};
  std::string_view game_root;
  Tavernoki2Machine* machine = nullptr;
  Tavernoki2Game game;
  CursorSet cursor_registry{};
  uint8_t cursors_loaded = 0;
  FacadeCursor* system_cursor = nullptr;
  int save_dir = -1;
  uint32_t snapshot_deadline = 0;
  uint8_t runtime_ready = 0;
  char ini_value[1024] = {};
  uint8_t campaign_trace_requested = 0;
  const Tavernoki2RowServices* services = nullptr;
  // What the state capture last read of the runtime.
  TacticsStateView state_view{};
};

// ===========================================================================================
// Operations
// ===========================================================================================

// --- Runtime (hooks of the set-up) ---------------------------------------------------------

Result<Tavernoki2LocalTime> tavernoki2_local_time();
// The `msg` value of KZ3WIN.INI's [config] section into ini_value.
Error tavernoki2_read_ini(Tavernoki2Runtime& rt);
Error tavernoki2_load_cursors(Tavernoki2Runtime& rt, uint16_t id);
bool tavernoki2_query_combat_scenes(Tavernoki2Runtime& rt);
Error tavernoki2_audio_fatal(void* machine);
Error tavernoki2_host_notify(Tavernoki2Machine& m);
Tavernoki2Answer tavernoki2_query_flag(Tavernoki2Machine& m);
Result<uint32_t> tavernoki2_now_ms(Tavernoki2Machine& m);
// The five sound channels stopped and freed, the audio device closed, the
// resource buffer, the display and the file set released, the image and the
// machine freed; what was never made is skipped.
void tavernoki2_runtime_destroy(Tavernoki2Machine* m);
// The game record's references, hooks and screen framework after the set-up.
void tavernoki2_game_setup(Tavernoki2Runtime& rt);

// --- Input, ticks and waits ----------------------------------------------------------------

Error tavernoki2_input_create(Tavernoki2Input& in, SDL_Window* window, SDL_Renderer* renderer,
                             uint8_t* vm_image, Tavernoki2Machine* context, uint8_t no_capture);
Tavernoki2Answer tavernoki2_input_wait(Tavernoki2Input& in);
Tavernoki2Answer tavernoki2_poll_input(Tavernoki2Machine& m);
Result<uint32_t> tavernoki2_get_tick_count(Tavernoki2Machine& m);
void tavernoki2_reset_tick_count(Tavernoki2Input& in);
Error tavernoki2_wait_input(Tavernoki2Input& in, uint32_t n);
Error tavernoki2_wait_key_release(Tavernoki2Input& in);
// The pointer in screen pixels (40 up when the picture is shown lower),
// kept in the input state.
InputPosition tavernoki2_read_pointer(Tavernoki2Input& in);
bool tavernoki2_battle_menu_request(Tavernoki2Runtime& rt);
Tavernoki2WidgetAnswer tavernoki2_open_turn_menu(void* user, Tavernoki2Screen& s,
                                                 Tavernoki2Widget& w);
Error tavernoki2_input_prepoll(Tavernoki2Machine& m);
Tavernoki2Answer tavernoki2_query_run_state(Tavernoki2Machine& m);
Tavernoki2Answer tavernoki2_query_running(Tavernoki2Machine& m);
Tavernoki2Answer tavernoki2_input_query_flag(Tavernoki2Machine& m);
Error tavernoki2_timer_tick(Tavernoki2Machine& m);
// Whether the running query says the game goes on (its error passed on).
Tavernoki2Answer tavernoki2_still_running(Tavernoki2Input& in);
// A 12-bit colour word as blue, green, red (grey: blue and red take green).
void tavernoki2_colour12(uint16_t w, bool grey, uint8_t out[3]);

// --- Files, archives and LZSS ----------------------------------------------------------------

Tavernoki2Found tavernoki2_find_file(Tavernoki2FileSet& fs, std::string_view name);
// Decodes with the ring (its first 4,078 bytes cleared, its last 18 kept).
Result<OwnedBytes> tavernoki2_lzss_decode(uint8_t* ring, Allocator a,
                                          std::span<const uint8_t> in);
Tavernoki2Found tavernoki2_archive_find(Tavernoki2ArchiveReader& r, uint32_t k,
                                        std::string_view name, bool decompress);
Tavernoki2Found tavernoki2_find_data_file(Tavernoki2ArchiveReader& r, std::string_view name);
Tavernoki2Found tavernoki2_load_file(Tavernoki2Runtime& rt, std::string_view name);
// The answer stays owned by the machine (its resource buffer) until the
// next call.
Result<std::span<const uint8_t>> tavernoki2_open_resource(Tavernoki2Machine& m, uint32_t kind,
                                                          std::string_view name);
Tavernoki2Resource tavernoki2_load_resource(Tavernoki2Machine& m, uint32_t kind,
                                            std::string_view name);
Error tavernoki2_free_resource(Tavernoki2Machine& m, Tavernoki2Resource& r);
// Frees the four archive slots and closes the game folder.
void tavernoki2_release_buffers(const SpecialPlatform& p, Tavernoki2FileSet& fs);

// --- Raster, GP8 and the map layer ------------------------------------------------------------

struct Tavernoki2RasterContext {
  Tavernoki2Surface* target = nullptr;
  Tavernoki2Display* display = nullptr;
};
bool tavernoki2_surface_valid(const Tavernoki2Surface& s);
// Marks the display dirty and presents it (not forced).
Error tavernoki2_present_dirty(Tavernoki2Display& d);
Error tavernoki2_present(Tavernoki2Display& d, bool force);
struct Tavernoki2Gp8Result {
  uint64_t consumed = 0;
  Error error = Error::None;
};
// Decodes a GP8 file into the surface through a scratch block from `a`;
// the ring keeps the stream's last 4,096 bytes. A stream that ends early
// leaves what it gave in the surface and answers TruncatedTavernoki2Gp8.
Tavernoki2Gp8Result tavernoki2_gp8_decode(Allocator a, uint8_t* ring, Tavernoki2Surface& s,
                                          std::span<const uint8_t> file, uint16_t y_override,
                                          bool use_override);
Error tavernoki2_fill_rect(Tavernoki2RasterContext c, uint8_t colour, int32_t x1, int32_t y1,
                           int32_t x2, int32_t y2);
Error tavernoki2_draw_border(Tavernoki2RasterContext c);
Error tavernoki2_draw_line(Tavernoki2RasterContext c, uint8_t colour, int32_t x1, int32_t y1,
                           int32_t x2, int32_t y2);
Error tavernoki2_draw_rect_outline(Tavernoki2RasterContext c, uint8_t colour, int32_t x1,
                                   int32_t y1, int32_t x2, int32_t y2);
Error tavernoki2_xor_outline(Tavernoki2Display& d, int16_t x, int16_t y, uint16_t w, uint16_t h);
Error tavernoki2_fetch_sprite(const Tavernoki2Surface& sheet, uint16_t word, uint8_t* buffer,
                              bool overlay);
struct Tavernoki2LayerDraw {
  uint64_t cells = 0;
  Error error = Error::None;
};
Tavernoki2LayerDraw tavernoki2_draw_layer(Tavernoki2MapLayer& layer, Tavernoki2Surface& target,
                                          const Tavernoki2Surface& sheet,
                                          const Tavernoki2OverlaySprites& overlays, bool full);
Error tavernoki2_refresh_covered(Tavernoki2UiContext& ui, Tavernoki2MapLayer& layer);
Error tavernoki2_set_cell_sprite(Tavernoki2MapLayer& layer, uint32_t column, uint32_t row,
                                 uint16_t first, bool high);
Error tavernoki2_map_refresh_units(Tavernoki2Map& map);
Error tavernoki2_layer_place_units(Tavernoki2Map& map, Tavernoki2MapLayer& layer);

// --- Script hosting ---------------------------------------------------------------------------

Error tavernoki2_mes_load(Tavernoki2Machine& m, std::string_view name);
Error tavernoki2_mes_run(Tavernoki2Machine& m);
Error tavernoki2_call_procedure(Tavernoki2Machine& m, uint32_t n);
Error tavernoki2_backlog_append_byte(Tavernoki2Machine& m, uint8_t byte);
Error tavernoki2_report_source_fatal(Tavernoki2Machine& m, const VmDiagnostic& d);
// Event kinds 0 to 15 (10 to 12 are the runtime's own reports).
struct Tavernoki2VmEvent {
  uint8_t kind = 0;
  const VmDiagnostic* diagnostic = nullptr;
  std::string_view name;
};
Error tavernoki2_vm_diagnostic(Tavernoki2Machine& m, const Tavernoki2VmEvent& e);
// The core VM's owner table of this runtime (context: the machine).
extern const CoreVmOwner kTavernoki2VmOwner;

// --- WAV channels -----------------------------------------------------------------------------

Error tavernoki2_wav_play(Tavernoki2Services& s, uint32_t k, std::span<const uint8_t> bytes);
FillResult tavernoki2_wav_read(void* channel, SampleBuffer& block);
// Whether the channel's voice is its own (playing its sound); the lock held.
bool tavernoki2_channel_owns_voice(Tavernoki2Services& s, uint32_t k);
// Stops and frees every channel under the lock.
void tavernoki2_channels_release(Tavernoki2Services& s);

// --- Text and interface drawing ----------------------------------------------------------------

Error tavernoki2_draw_glyph(Tavernoki2Display& d, Tavernoki2Surface& target, uint8_t dbcs,
                            int32_t x, int32_t y, uint16_t code, uint8_t colour);
Error tavernoki2_draw_string(Tavernoki2RasterContext c, int32_t x, int32_t y,
                             std::string_view text, int32_t single_advance,
                             int32_t double_advance, bool outlined, uint8_t colour);
Error tavernoki2_draw_text(Tavernoki2Display& d, int32_t x, int32_t y, std::string_view text,
                           uint8_t colour);
Error tavernoki2_draw_label(Tavernoki2RasterContext c, int32_t x, int32_t y,
                            std::string_view text, bool boxed);
Result<std::string_view> tavernoki2_format_number(char* buffer, size_t capacity, int32_t value,
                                                  uint32_t width);
Error tavernoki2_draw_frame_box(Tavernoki2RasterContext c, int32_t x1, int32_t y1, int32_t x2,
                                int32_t y2);
struct Tavernoki2Rect {
  int16_t x = 0, y = 0, w = 0, h = 0;
};
Error tavernoki2_draw_bevel_box(Tavernoki2RasterContext c, int32_t ox, int32_t oy,
                                Tavernoki2Rect r, bool sunken);
Error tavernoki2_draw_gauge(Tavernoki2RasterContext c, int32_t x, int32_t y, int32_t filled,
                            bool mark_empty);
Error tavernoki2_draw_gauge_column(Tavernoki2RasterContext c, int32_t x, bool filled);
Error tavernoki2_blit_sprite(Tavernoki2Surface& dst, const Tavernoki2Surface& src, uint64_t dx,
                             uint64_t dy, uint64_t sx, uint64_t sy, uint64_t width, uint8_t key,
                             bool keyed);
// Closes the font tables, frees the glyph buffer and stops SDL2_ttf when the
// set-up started it.
void tavernoki2_text_release(const SpecialPlatform& p, Tavernoki2TextState& t);
// Frees the surfaces and the frame, releases the text state, destroys the
// texture, renderer and window and stops SDL video.
void tavernoki2_display_destroy(const SpecialPlatform& p, Tavernoki2Display& d);

// --- Host requests and System calls -----------------------------------------------------------

Error tavernoki2_host_request(Tavernoki2Machine& m, CoreVm& vm, const GameHookRequest& r);
Error tavernoki2_anim_control(Tavernoki2Machine& m, uint32_t type, uint32_t slot,
                              uint32_t animation);
// The sequence slot loaded with animation `animation` of the table at
// `data_offset`, stopped.
Error tavernoki2_anim_load(Tavernoki2MemoryView& v, uint32_t data_offset, uint32_t slot,
                           uint8_t animation);

// --- Saves, data files and images -------------------------------------------------------------

Result<std::string_view> tavernoki2_slot_name(const VmParams& p, uint32_t n);
Error tavernoki2_write_file(Tavernoki2Machine& m, std::string_view name,
                            std::span<const uint8_t> bytes);
Result<std::string_view> tavernoki2_save_mes_name(std::span<const uint8_t> image);
Error tavernoki2_load_data_file(Tavernoki2Machine& m, std::string_view name, uint32_t offset);
Error tavernoki2_system_save(Tavernoki2Machine& m, const VmParams& p);
Error tavernoki2_system_data(Tavernoki2Machine& m, const VmParams& p);
Error tavernoki2_system_image(Tavernoki2Machine& m, const VmParams& p);

// --- Sound commands ---------------------------------------------------------------------------

struct Tavernoki2SoundOps {
  Tavernoki2Services* services = nullptr;
  Error (*play)(Tavernoki2Services& s, uint32_t n, std::string_view name) = nullptr;
  Error (*stop)(Tavernoki2Services& s, uint32_t n) = nullptr;
  Error (*unload)(Tavernoki2Services& s, uint32_t n) = nullptr;
  Error (*set_volume)(Tavernoki2Services& s, uint32_t n, int32_t v) = nullptr;
  Result<uint32_t> (*volume)(Tavernoki2Services& s, uint32_t n) = nullptr;
  Tavernoki2Answer (*playing)(Tavernoki2Services& s, uint32_t n) = nullptr;
  Tavernoki2Answer (*fade_switch)(Tavernoki2Services& s) = nullptr;
  Result<uint32_t> (*now_ms)(Tavernoki2Services& s) = nullptr;
  Tavernoki2Answer (*poll)(Tavernoki2Services& s) = nullptr;
  Error (*notify)(Tavernoki2Services& s) = nullptr;
};
Tavernoki2SoundOps tavernoki2_sound_ops(Tavernoki2Services& s);
Error tavernoki2_channel_stop(Tavernoki2Services& s, uint32_t n);
Error tavernoki2_channel_set_volume(Tavernoki2Services& s, uint32_t n, int32_t v);
Error tavernoki2_play_named(Tavernoki2AudioState& a, const Tavernoki2SoundOps& ops, uint32_t k,
                            std::string_view name, bool notify);
Error tavernoki2_fade_channel(Tavernoki2AudioState& a, const Tavernoki2SoundOps& ops, uint32_t k,
                              bool wait);
Error tavernoki2_system_audio(Tavernoki2Machine& m, const VmParams& p);
Error tavernoki2_play_battle_music(Tavernoki2Machine& m, uint32_t n);
Error tavernoki2_play_combat_effect(Tavernoki2Machine& m, uint32_t n);
Tavernoki2Answer tavernoki2_anim_wait_step(Tavernoki2MemoryView& v);
std::span<uint8_t> vm_file_data_area(const VmMemory& m);
// The combatants' pictures (surface 1) and animation scripts, and one pose.
Error tavernoki2_load_unit_graphics(Tavernoki2Game& g, uint64_t attacker, uint64_t defender,
                                    uint64_t extra);
Error tavernoki2_combat_exchange(Tavernoki2Game& g, uint64_t unit, uint8_t animation);
Error tavernoki2_combat_hook(Tavernoki2Game& g, uint32_t n);

// --- Surface commands ---------------------------------------------------------------------------

enum class T2SurfaceOp : uint8_t { Copy = 0, KeyedCopy, Exchange, Compose, Fill, Update, Palette };
struct Tavernoki2SurfaceCommand {
  uint16_t src_x = 0, src_y = 0;  // a_x, a_y; fill and update: x, y
  uint8_t src_surface = 0;        // a_surface; fill: surface
  uint16_t dst_x = 0, dst_y = 0;  // b_x, b_y
  uint8_t dst_surface = 0;        // b_surface
  uint16_t c_x = 0, c_y = 0;
  uint8_t c_surface = 0;
  uint16_t width = 0, height = 0;
  uint8_t key = 0;  // fill: the colour
  T2SurfaceOp op = T2SurfaceOp::Copy;
};
Error tavernoki2_surface_command(Tavernoki2DisplayContext& c, const Tavernoki2SurfaceCommand& cmd);
Error tavernoki2_surface_copy(Tavernoki2DisplayContext& c, const Tavernoki2SurfaceCommand& cmd,
                              bool keyed);

// --- The native screen framework ------------------------------------------------------------

// The host operations a screen run reaches the runtime through; every
// caller fills them alike (tavernoki2_screen_ops).
struct Tavernoki2ScreenOps {
  Tavernoki2UiContext* context = nullptr;
  Tavernoki2Answer (*poll)(Tavernoki2UiContext& ui) = nullptr;  // value: go on
  Tavernoki2Answer (*still_running)(Tavernoki2UiContext& ui) = nullptr;
  InputPosition (*pointer)(Tavernoki2UiContext& ui) = nullptr;
  bool (*query)(Tavernoki2UiContext& ui, uint32_t kind) = nullptr;
  Error (*drag)(Tavernoki2UiContext& ui, Tavernoki2Screen& s, Tavernoki2Widget& w) = nullptr;
  Error (*refresh)(Tavernoki2UiContext& ui) = nullptr;
};
// The input queries of the ops.
enum : uint32_t {
  kT2QueryConfirm = 0, kT2QueryCancel, kT2QueryUp, kT2QueryDown, kT2QueryLeft, kT2QueryRight,
  kT2QueryShift, kT2QueryControl, kT2QueryNever, kT2QuerySpace, kT2QueryBackspace,
  kT2QueryPageUp, kT2QueryPageDown,
};
// What a widget or hotspot callback answers the run.
enum : uint16_t {
  kT2ResultNone = 0, kT2ResultEnd, kT2ResultCloseEnd, kT2ResultClose, kT2ResultUnlinkAll,
  kT2ResultDraw, kT2ResultRepaint, kT2ResultDrag, kT2ResultHide,
};
inline constexpr int16_t kT2EventDraw = 3;
inline constexpr uint16_t kT2EventPointer = 0x8000;
struct Tavernoki2Dispatch {
  uint16_t result = 0;
  bool ended = false;
  Error error = Error::None;
};
struct Tavernoki2Ended {
  bool ended = false;
  Error error = Error::None;
};
struct Tavernoki2PromptAnswer {
  Error error = Error::None;
  bool yes = false;
};

Tavernoki2ScreenOps tavernoki2_screen_ops(Tavernoki2UiContext& ui);
Tavernoki2Answer tavernoki2_op_poll(Tavernoki2UiContext& ui);
Tavernoki2Answer tavernoki2_op_still_running(Tavernoki2UiContext& ui);
InputPosition tavernoki2_op_pointer(Tavernoki2UiContext& ui);
bool tavernoki2_op_query(Tavernoki2UiContext& ui, uint32_t kind);
Error tavernoki2_op_drag(Tavernoki2UiContext& ui, Tavernoki2Screen& s, Tavernoki2Widget& w);
Error tavernoki2_op_refresh(Tavernoki2UiContext& ui);
// The input state, display and screen surface a UI context reaches.
Tavernoki2Input& tavernoki2_ui_input(Tavernoki2UiContext& ui);
Tavernoki2Display& tavernoki2_ui_display(Tavernoki2UiContext& ui);
Tavernoki2RasterContext tavernoki2_ui_screen(Tavernoki2UiContext& ui);

Error tavernoki2_widget_open(Tavernoki2Screen& s, const Tavernoki2ScreenOps& ops,
                             Tavernoki2Widget& w);
Error tavernoki2_screen_repaint(Tavernoki2Screen& s, const Tavernoki2ScreenOps& ops);
Tavernoki2Dispatch tavernoki2_screen_dispatch(Tavernoki2Screen& s, const Tavernoki2ScreenOps& ops);
Tavernoki2Ended tavernoki2_widget_result(Tavernoki2Screen& s, const Tavernoki2ScreenOps& ops,
                                         Tavernoki2Widget& w, uint16_t code);
// Unlinks the widget when it is in the stack (the capture cleared when it is
// the capture widget); repaints what is left. A widget outside the stack is
// left alone.
Error tavernoki2_widget_close(Tavernoki2Screen& s, const Tavernoki2ScreenOps& ops,
                              Tavernoki2Widget& w);
bool tavernoki2_widget_in_stack(const Tavernoki2Screen& s, const Tavernoki2Widget& w);
// Unlinks the widget from the stack without repainting.
void tavernoki2_widget_unlink(Tavernoki2Screen& s, Tavernoki2Widget& w);
// Sets (or clears) flag bits on every widget of the stack.
void tavernoki2_widgets_flag(Tavernoki2Screen& s, uint16_t bits, bool set);
Tavernoki2PromptAnswer tavernoki2_prompt(Tavernoki2UiContext& ui, std::string_view text,
                                         bool timed);
// Waits n ticks: ends early on a skip, Shift, a stop or quit.
Error tavernoki2_wait_ticks(Tavernoki2UiContext& ui, uint32_t n);

// --- The map grid ---------------------------------------------------------------------------

struct Tavernoki2Neighbours {
  uint32_t cells[6] = {};
  uint32_t count = 0;
  Error error = Error::None;
};
struct Tavernoki2BudgetStep {
  uint64_t cell = 0;
  bool found = false;
  Error error = Error::None;
};
Tavernoki2Neighbours tavernoki2_cell_neighbours(const Tavernoki2Map& map, uint64_t cell);
// Hex distances from the origin into range_distance (127 past 49).
Error tavernoki2_range_map(Tavernoki2Map& map, uint64_t origin);
// Steps for the unit of the side into move_distance (127 unreachable) and
// what stands in the way into move_flags.
Error tavernoki2_movement_map(Tavernoki2Map& map, uint32_t side, uint64_t unit);
// out: 704 bytes, 1 where the unit may stop; cells out of reach get a
// move_distance of 255.
Error tavernoki2_reachable_cells(Tavernoki2Map& map, uint64_t unit, uint8_t* out);
// The start, every step and the target last; the target alone when no way
// leads there.
Error tavernoki2_find_path(const Tavernoki2Map& map, uint64_t start, uint64_t target,
                           Tavernoki2CellList& out);
Tavernoki2BudgetStep tavernoki2_budget_step(const Tavernoki2Map& map, uint64_t start,
                                            uint64_t target, int32_t budget);
// Recovery areas of the side (enemy 0), or the other side's recovery areas
// and headquarters (enemy 1).
Error tavernoki2_area_cells(const Tavernoki2Map& map, uint32_t side, uint32_t enemy,
                            Tavernoki2CellList& out);
Error tavernoki2_spawn_cells(const Tavernoki2Battle& battle, const Tavernoki2Map& map,
                             uint64_t cell, Tavernoki2CellList& out);

// --- Units, movement and combat, the map view, action end and battle result -----------------

// A map's size as far as its cells reach (26 columns, 27 rows at most).
inline uint32_t tavernoki2_map_columns(const Tavernoki2Map& m) { return m.width < 26 ? m.width : 26; }
inline uint32_t tavernoki2_map_rows(const Tavernoki2Map& m) { return m.height < 27 ? m.height : 27; }
inline bool tavernoki2_cell_valid(const Tavernoki2Map& m, uint64_t n) {
  return n < kT2MapCells && n % 26 < tavernoki2_map_columns(m) && n / 26 < tavernoki2_map_rows(m);
}
// The first of a cell's six layer entries (row-major over the 78 columns),
// or InvalidTavernoki2GridPosition for a cell off the layer.
Result<uint64_t> tavernoki2_cell_entry(uint64_t column, uint64_t row);
Tavernoki2LayerEntry& tavernoki2_layer_entry(Tavernoki2MapLayer& layer, uint64_t flat);
inline constexpr uint64_t kT2CellEntries[6] = {0, 1, 2, 78, 79, 80};
inline constexpr uint16_t kT2MarkHighlight = 0x08;
inline constexpr uint16_t kT2MarkCursor = 0x10;
inline constexpr uint16_t kT2MarkActed = 0x20;
inline constexpr uint16_t kT2MarkBadge = 0x40;

// What a UI context reaches of the game.
Tavernoki2Machine& tavernoki2_ui_machine(Tavernoki2UiContext& ui);
Tavernoki2Map& tavernoki2_ui_map(Tavernoki2UiContext& ui);
Tavernoki2MapLayer& tavernoki2_ui_layer(Tavernoki2UiContext& ui);

struct Tavernoki2Erased {
  bool erased = false;
  Error error = Error::None;
};
struct Tavernoki2Code {
  uint16_t code = 0;
  Error error = Error::None;
};
struct Tavernoki2Deployed {
  uint64_t unit = 0;
  bool placed = false;
  Error error = Error::None;
};
struct Tavernoki2Moved {
  Error error = Error::None;
  Tavernoki2Unit unit;
};
struct Tavernoki2Offered {
  bool offered = false;
  Error error = Error::None;
};
struct Tavernoki2Number {
  int32_t value = 0;
  Error error = Error::None;
};
struct Tavernoki2Picked {
  uint64_t cell = 0;
  bool picked = false;
  Error error = Error::None;
};
struct Tavernoki2Changed {
  bool changed = false;
  Error error = Error::None;
};
inline constexpr uint8_t kTavernoki2HealthFactor[11] = {70, 74, 78, 82, 85, 88, 91, 94, 96, 98, 100};

// The layer drawn where it changed and the screen presented.
Error tavernoki2_redraw_map(Tavernoki2UiContext& ui);
Error tavernoki2_draw_unit(Tavernoki2UiContext& ui, const Tavernoki2Unit& unit);
Error tavernoki2_draw_unit_index(Tavernoki2UiContext& ui, uint64_t n);
Tavernoki2Erased tavernoki2_erase_unit(Tavernoki2MapLayer& layer, uint64_t column, uint64_t row);
Error tavernoki2_flash_sprite(Tavernoki2UiContext& ui, const Tavernoki2Cell& cell, uint16_t sprite,
                              uint32_t ticks);
Error tavernoki2_blink_unit(Tavernoki2UiContext& ui, const Tavernoki2Unit& unit);
Error tavernoki2_unit_arrival(Tavernoki2UiContext& ui, Tavernoki2Map& map, uint64_t n);
Tavernoki2Code tavernoki2_begin_side_turn(Tavernoki2Battle& b);
Tavernoki2Deployed tavernoki2_deploy_unit(Tavernoki2Map& map, uint32_t side, uint64_t cell,
                                          uint32_t type);
Tavernoki2Moved tavernoki2_move_unit(bool selected, uint64_t n, Tavernoki2UiContext& ui,
                                     Tavernoki2Map& map, uint64_t target);
Tavernoki2Offered tavernoki2_list_attack_targets(Tavernoki2Battle& b, Tavernoki2UiContext& ui,
                                                 uint64_t origin);
Error tavernoki2_finish_move(Tavernoki2Battle& b, Tavernoki2UiContext& ui);
Error tavernoki2_take_recovery_area(Tavernoki2UiContext& ui, uint64_t cell, uint16_t skip);
// A timed notice whatever the notice mode (kept and put back), the covered
// cells cleared, the stack repainted when asked, the map redrawn, and the
// side's battle music again.
Error tavernoki2_battle_notice(Tavernoki2UiContext& ui, std::string_view text, bool repaint);
Tavernoki2Number tavernoki2_damage(const Tavernoki2Unit& attacker, const Tavernoki2Unit& defender,
                                   int32_t attack, int32_t attacker_max_hp,
                                   const Tavernoki2UnitType& defender_type, int32_t bonus);
Tavernoki2Number tavernoki2_predict_attack(const Tavernoki2Map& map, uint64_t attacker,
                                           uint64_t cell);
Tavernoki2BudgetStep tavernoki2_best_target(Tavernoki2Map& map, uint64_t unit, uint64_t origin);

Tavernoki2Changed tavernoki2_cursor_show(Tavernoki2MapView& v, uint64_t column, uint64_t row);
Error tavernoki2_cursor_hide(Tavernoki2MapView& v);
Tavernoki2Changed tavernoki2_view_scroll(Tavernoki2MapView& v, int32_t dx, int32_t dy);
Error tavernoki2_view_focus(Tavernoki2UiContext& ui, uint64_t column, uint64_t row);
Tavernoki2Picked tavernoki2_map_pick_cell(Tavernoki2MapView& v, Tavernoki2UiContext& ui,
                                          const Tavernoki2Map& map, int32_t px, int32_t py);
// The cell under a pointer inside the map window, without the edge zones.
Tavernoki2Picked tavernoki2_map_cell_at(const Tavernoki2MapView& v, const Tavernoki2Map& map,
                                        int32_t px, int32_t py);
Error tavernoki2_show_unit_info(Tavernoki2UiContext& ui, uint64_t cell);
Error tavernoki2_highlight_reachable(Tavernoki2UiContext& ui, const uint8_t* mask);
Error tavernoki2_highlight_cells(Tavernoki2UiContext& ui, const uint64_t* cells, uint64_t count);
Error tavernoki2_clear_highlights(Tavernoki2UiContext& ui);

Tavernoki2Code tavernoki2_end_unit_action(Tavernoki2Battle& b, Tavernoki2UiContext& ui,
                                          Tavernoki2Map& map);
Tavernoki2Code tavernoki2_battle_result(Tavernoki2Battle& b, uint16_t result);

// --- The combat exchange -------------------------------------------------------------------

struct Tavernoki2Survived {
  Error error = Error::None;
  bool survived = false;
};
// One exchange's two units: left is side 0's, right side 1's; each bonus
// is the defence of that unit's cell against the other's class.
struct Tavernoki2CombatPair {
  uint64_t left = 0, right = 0;
  uint16_t side = 0;
  uint8_t bonus_left = 0, bonus_right = 0;
};
// survived: the left unit lives on.
Tavernoki2Survived tavernoki2_combat_resolve(Tavernoki2Battle& b, Tavernoki2UiContext& ui,
                                             Tavernoki2Map& map, uint64_t attacker_cell,
                                             uint64_t defender_cell);
Tavernoki2Survived tavernoki2_combat_strike(Tavernoki2UiContext& ui, Tavernoki2Map& map,
                                            const Tavernoki2CombatPair& pair, uint64_t attacker,
                                            uint64_t defender);
Error tavernoki2_combat_remove_unit(Tavernoki2Battle& b, Tavernoki2UiContext& ui,
                                    Tavernoki2Map& map, uint64_t unit);
Error tavernoki2_level_up_notice(Tavernoki2UiContext& ui, uint64_t unit, const Tavernoki2Unit& old);
Error tavernoki2_combat_panel(Tavernoki2DisplayContext& c, int32_t x);

// --- The unit window and the command window ------------------------------------------------

// The unit window's event callback (user: its Tavernoki2UnitScreen) and its
// hotspots' (user: a Tavernoki2UnitScreen::User).
Tavernoki2WidgetAnswer tavernoki2_unit_screen(void* user, Tavernoki2Screen& s, Tavernoki2Widget& w);
Tavernoki2WidgetAnswer tavernoki2_unit_screen_run(void* user, Tavernoki2Screen& s,
                                                  Tavernoki2Hotspot& h);

// The command window's callbacks (user: the window record; a hotspot's: a
// Tavernoki2CommandWindow::User) and one hotspot's drawing.
Tavernoki2WidgetAnswer tavernoki2_command_window(void* user, Tavernoki2Screen& s,
                                                 Tavernoki2Widget& w);
Tavernoki2WidgetAnswer tavernoki2_command_hotspot(void* user, Tavernoki2Screen& s,
                                                  Tavernoki2Hotspot& h);
Error tavernoki2_command_button(Tavernoki2UiContext& ui, int32_t x, int32_t y,
                                const Tavernoki2Hotspot& h, uint32_t k, bool pressed,
                                uint16_t scenes);
// The window's widget and six hotspots tied to their callbacks and places.
void tavernoki2_command_window_prepare(Tavernoki2CommandWindow& cw);
// Side 0's units 64..95 in use with a type below 45, by type, then number.
uint32_t tavernoki2_unit_list(const Tavernoki2Map& map, uint64_t (&out)[32]);
Result<std::string_view> tavernoki2_format_list_number(char* buffer, size_t capacity,
                                                       int32_t value, uint32_t width);
// Two numbers, each at least 3 wide, joined by "/".
Result<std::string_view> tavernoki2_join_list_numbers(char (&buffer)[32], int32_t a, int32_t b);

// --- The computer opponent -------------------------------------------------------------------

// Plays side turn_side's units; the code: 1 the turn is over, 2 the other
// side has no unit left, 3 its headquarters was taken, 4 this side has none.
Tavernoki2Code tavernoki2_computer_turn(Tavernoki2Battle& b);

// --- The battle map screen and the deployment view ------------------------------------------

// The battle map widget's callback (user: the battle record) and the
// deployment view's (user: the deployment record).
Tavernoki2WidgetAnswer tavernoki2_map_event(void* user, Tavernoki2Screen& s, Tavernoki2Widget& w);
Tavernoki2WidgetAnswer tavernoki2_deploy_event(void* user, Tavernoki2Screen& s, Tavernoki2Widget& w);
struct Tavernoki2MenuResult {
  uint16_t result = 0;
  Error error = Error::None;
};
// Runs the command window at (x, y) until its run ends (or, with
// while_open, it leaves the stack); answers its result.
Tavernoki2MenuResult tavernoki2_run_command_menu(Tavernoki2CommandWindow& cw, int32_t x, int32_t y,
                                                 bool while_open);
Error tavernoki2_open_command_menu(Tavernoki2MapView& v, Tavernoki2UiContext& ui,
                                   Tavernoki2Battle& b, int32_t px, int32_t py);

// --- The campaign trace and the engine-state view -------------------------------------------

Error tavernoki2_trace_event(Tavernoki2Runtime& rt, const Tavernoki2TraceEvent& e);
Error tavernoki2_trace_snapshot(Tavernoki2Runtime& rt, const Tavernoki2TraceEvent& e);
Result<uint32_t> tavernoki2_util_hook(Tavernoki2Runtime& rt, uint32_t sub, uint32_t a2,
                                      uint32_t a3);
Result<uint32_t> tavernoki2_util_command(Tavernoki2Game& g, uint32_t sub, uint32_t a2,
                                         uint32_t a3);

}  // namespace kz3
