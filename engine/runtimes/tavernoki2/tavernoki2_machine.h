// runtimes/tavernoki2/tavernoki2_machine.h: the tavernoki2 machine's records:
// its sizes and VM memory places, the platform calls, the raster, text,
// display, input, files and archives, the sound channels, the services and
// host callbacks, and the machine that holds them all. Everything runs on the
// engine thread; the mixer's voices are shared with the audio thread under
// the mixer's lock.
#pragma once

#include <SDL_ttf.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "assets/exe/exe.h"
#include "audio/audio_mixer.h"
#include "core/alloc.h"
#include "core/error.h"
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
struct Tavernoki2RasterContext {
  Tavernoki2Surface* target = nullptr;
  Tavernoki2Display* display = nullptr;
};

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

}  // namespace kz3
