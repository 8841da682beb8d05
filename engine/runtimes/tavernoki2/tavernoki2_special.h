// runtimes/tavernoki2/tavernoki2_special.h: the tavernoki2 runtime (the native
// tactics game) as the special path builds, runs and releases it: the host
// record and the runtime record with what the launch puts in them, the
// runtime's services the launch, loop and teardown call, and the kind's
// steps. The runtime's own modules fill the services and read the records.
#pragma once

#include <cstdint>
#include <string_view>

#include "debug/state_capture.h"
#include "runtime/special_runtime.h"
#include "vm/vm_core.h"

namespace kz3 {

struct Tavernoki2Host;
struct Tavernoki2Runtime;

inline constexpr uint32_t kTavernoki2MemoryBytes = 8531572;
// The code area: 2,002,434 bytes at the layout's data offset, inside the
// first 8,396,800 bytes of the image.
inline constexpr uint64_t kTavernoki2CodeLimit = 8396800;
inline constexpr std::string_view kTavernoki2Title = "Tavernika 2";
inline constexpr std::string_view kTavernoki2Archives[4] = {"BG.ARC", "DATA.ARC", "MES.ARC",
                                                             "MUSIC.ARC"};
// The sixteen layout constants the runtime's memory record carries.
inline constexpr uint32_t kTavernoki2LayoutConstants[16] = {
    0, 4, 8, 16, 0, 32, 64, 128, 4096, 8192, 256, 65535, 8192, 65535, 0, 0};

// year, month, weekday, day, hour, minute, second, milliseconds
struct Tavernoki2LocalTime {
  uint16_t fields[8] = {};
};

// One pixel buffer of the display, and its zeroed tail.
struct Tavernoki2Surface {
  uint8_t* pixels = nullptr;
  uint64_t size = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pitch = 0;
  uint8_t tail[1032] = {};
};
inline constexpr uint32_t kTavernoki2SurfaceSizes[5][2] = {
    {640, 400}, {640, 400}, {640, 768}, {640, 768}, {1280, 800}};

struct Tavernoki2Text {
  Allocator allocator{};
  const char* primary_font = nullptr;    // the launcher's, borrowed
  const char* secondary_font = nullptr;  // or none
  float scale = 1.0f;
  uint8_t table[256] = {};
  uint16_t cell[2] = {16, 16};
  uint8_t ready = 1;
};

struct Tavernoki2Display {
  Allocator allocator{};
  Tavernoki2Surface surfaces[5];  // surface 0 is the screen that is presented
  Tavernoki2Text text;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  uint32_t* frame = nullptr;  // 640 x 400 ARGB pixels
  uint64_t frame_pixels = 0;
  uint8_t palette[256][4] = {};  // blue, green, red, flag
  uint8_t dirty = 0;             // the screen wants a present
  uint8_t display_open = 0;
  uint32_t subsystems = 0;  // started by the launch (video)
  uint8_t ttf_ready = 0;
};

// The input state (filled by the runtime's input_create): what the
// Session's input reset clears.
struct Tavernoki2Input {
  uint8_t keys[512] = {};
  uint8_t key_tail[12] = {};
  uint8_t mouse[32] = {};
  uint32_t start_ticks = 0;
  SDL_Window* window = nullptr;
  VmMemory* memory = nullptr;
  Tavernoki2Runtime* runtime = nullptr;  // the hooks' context
  uint8_t hooks_enabled = 0;
};

struct Tavernoki2Resources {
  Allocator allocator{};
  int game_dir = -1;  // the game folder, opened by the launch
  std::string_view archives[4];
  uint8_t enabled[5] = {};
  uint8_t area[4096] = {};
};

struct Tavernoki2SysCalls {
  Allocator allocator{};
  AudioMixer* mixer = nullptr;
  Tavernoki2Runtime* runtime = nullptr;
};

struct Tavernoki2CodeArea {
  uint8_t* start = nullptr;
  uint32_t offset = 0;  // in VM memory
  uint32_t length = 0;
  VmMemory* memory = nullptr;
  Tavernoki2Display* display = nullptr;
  Tavernoki2Input* input = nullptr;
  const uint8_t* table = nullptr;  // the runtime's 320-byte table
};

struct Tavernoki2Services;

struct Tavernoki2Runtime {
  Allocator allocator{};
  std::string_view game_root;  // the Session's, borrowed
  const char* primary_font = nullptr;
  const char* secondary_font = nullptr;
  float text_scale = 1.0f;  // normalised
  std::string_view window_title;
  // The host table's context and facts: the host record, the save folder
  // and the runtime's switches (not read by the launch).
  Tavernoki2Host* host = nullptr;
  int save_dir = -1;
  uint8_t save_dir_set = 0;
  uint8_t switches[3] = {};
  const Tavernoki2Services* services = nullptr;  // the hooks the records carry

  uint8_t* vm_image = nullptr;
  uint64_t vm_image_size = 0;
  VmMemory memory{};
  uint32_t layout_constants[16] = {};
  Tavernoki2Resources resources;
  Tavernoki2Display display;
  Tavernoki2Input input;
  AudioMixer mixer;
  Tavernoki2SysCalls syscalls;
  Tavernoki2CodeArea code;
  CoreVm vm;
  uint32_t rand_seed = 0;  // the sum of the local time's fields at launch
  uint8_t audio_started = 0;
};

// A cursor of the game executable's list.
struct Tavernoki2Cursor {
  FacadeCursor* cursor = nullptr;
  uint32_t resource_id = 0;
};

struct Tavernoki2Host {
  Allocator allocator{};
  RuntimeHostHooks hooks{};
  std::string_view game_root;
  Tavernoki2Runtime* runtime = nullptr;
  Tavernoki2Host* self = nullptr;
  const Tavernoki2Services* services = nullptr;
  // The game record's references (its own tables start zeroed).
  Tavernoki2Display* display = nullptr;
  Tavernoki2Input* input = nullptr;
  Tavernoki2CodeArea* code = nullptr;
  Tavernoki2Resources* resources = nullptr;
  Tavernoki2SysCalls* syscalls = nullptr;
  // The executable's cursors (read later by the runtime) and the arrow.
  Tavernoki2Cursor* cursors = nullptr;
  uint32_t cursor_count = 0;
  uint32_t cursor_capacity = 0;
  uint8_t cursors_present = 0;
  FacadeCursor* default_cursor = nullptr;
  int save_dir = -1;
  uint8_t save_dir_set = 0;
  uint8_t campaign_trace = 0;
};

// The runtime's services; null slots: the runtime is not built.
struct Tavernoki2Services {
  // The rows the core VM runs the game's scripts with.
  const GameDescriptor* descriptor = nullptr;
  const MemoryLayout* layout = nullptr;
  const MemoryProfile* profile = nullptr;
  const FlagMaskTable* masks = nullptr;
  // The core VM's owner (its context becomes the runtime).
  CoreVmOwner vm_owner{};
  const uint8_t* code_table = nullptr;  // 320 bytes
  SpecialMixerHooks mixer{};            // its context is the runtime

  Error (*input_create)(Tavernoki2Runtime& rt, Tavernoki2Input& in) = nullptr;
  Result<Tavernoki2LocalTime> (*local_time)() = nullptr;
  Error (*mes_load)(Tavernoki2Runtime& rt, std::string_view name) = nullptr;
  Error (*mes_run)(Tavernoki2Runtime& rt) = nullptr;
  // Frees the runtime's tables, closes its audio device and stops the audio
  // subsystem, frees the VM image, destroys the display and the resource
  // record, and frees the runtime record.
  void (*runtime_destroy)(Tavernoki2Runtime* rt) = nullptr;
  bool (*request_battle_menu)(Tavernoki2Runtime& rt) = nullptr;
  NativeStateFill state_fill = nullptr;
};

bool tavernoki2_special_bound(const SpecialRuntimeRow& row);
Error tavernoki2_special_launch(const SpecialRuntimeRow& row, const SpecialLaunch& a,
                                SpecialRuntime& out);
SpecialOutput tavernoki2_special_output(const SpecialRuntime& rt);
Error tavernoki2_special_run(SpecialRuntime& rt);
void tavernoki2_special_teardown(SpecialRuntime& rt);

// Everything the launch made for the runtime record, released in reverse
// order (what the launch left out stays unset and is skipped): for the
// launch's failures, and for the runtime's own destroy to build on.
void tavernoki2_runtime_release(const SpecialPlatform& p, Tavernoki2Runtime* rt);

extern const SpecialRuntimeRow kTavernoki2SpecialRow;

}  // namespace kz3
