// runtimes/selvarinth2021/selvarinth2021_special.h: the selvarinth-2021 runtime
// as the special path builds, runs and releases it: the host record
// (Selvarinth2021Runtime), the interpreter record (Selvarinth2021Vm) with
// what the launch puts in it, the hook table the interpreter reaches the
// host through, the runtime's services and the kind's steps.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "debug/state_capture.h"
#include "runtime/special_runtime.h"

namespace kz3 {

struct Selvarinth2021Runtime;
struct Selvarinth2021Vm;

// The interpreter's typed value (a number or a text).
struct Selvarinth2021Value {
  uint8_t kind = 0;
  int32_t number = 0;
  const uint8_t* text = nullptr;
  uint32_t length = 0;
};

// A frame of the call stack and a choice record, as the templates give them.
struct Selvarinth2021Frame {
  uint8_t bytes[96] = {};
};
struct Selvarinth2021Slot {
  uint8_t bytes[176] = {};
};
struct Selvarinth2021ProcEntry {
  uint8_t bytes[48] = {};
};

// One of the eight image buffers (0 is the screen).
struct Selvarinth2021Buffer {
  uint8_t* pixels = nullptr;
  uint64_t size = 0;
  uint32_t width = 640;
  uint32_t height = 400;
};

// An archive of the game (script, layer, data, music).
struct SelvarinthArc {
  uint8_t open = 0;
  int fd = -1;
  void* index = nullptr;
  uint64_t index_size = 0;
  uint32_t count = 0;
};

// The input the poll fills: the pointer, the buttons, the latches and quit.
struct Selvarinth2021Input {
  int32_t x = 320;
  int32_t y = 200;
  uint8_t left_held = 0;
  uint8_t left_click = 0;
  uint8_t right_click = 0;
  uint8_t up = 0;
  uint8_t down = 0;
  uint8_t left = 0;
  uint8_t right = 0;
  uint8_t confirm = 0;
  uint8_t cancel = 0;
  uint8_t control = 0;
  uint8_t quit = 0;
};

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
};
// The start palette (the source and the display palette).
inline constexpr Rgb kSelvarinth2021StartPalette[16] = {
    {0, 0, 0},     {0, 0, 170},    {170, 0, 0},    {170, 0, 170},
    {0, 170, 0},   {0, 170, 170},  {170, 170, 0},  {255, 255, 255},
    {85, 85, 85},  {85, 85, 255},  {255, 85, 85},  {255, 85, 255},
    {85, 255, 85}, {85, 255, 255}, {255, 255, 85}, {255, 255, 255}};

// The interpreter's way to the host; every hook takes the host record.
struct Selvarinth2021Hooks {
  // 1 to go on, 0 to stop.
  bool (*poll_events)(Selvarinth2021Runtime* h, Selvarinth2021Input& in) = nullptr;
  // Answers whether it presented (pacing may drop a present).
  bool (*present)(Selvarinth2021Runtime* h, const uint8_t* indices, uint64_t count,
                  const Rgb* palette) = nullptr;
  int32_t (*draw_text)(Selvarinth2021Runtime* h, uint8_t* pixels, uint64_t size, uint32_t width,
                       uint32_t height, int32_t x, int32_t y, const char* text, size_t length,
                       uint8_t colour) = nullptr;
  void (*print_message)(Selvarinth2021Runtime* h, const char* text, size_t length) = nullptr;
  void (*play_sound)(Selvarinth2021Runtime* h, const uint8_t* bytes, size_t length,
                     bool loop) = nullptr;
  void (*stop_sound)(Selvarinth2021Runtime* h) = nullptr;
  uint32_t (*engine_hook)(void* platform) = nullptr;  // never called
  void (*delay)(Selvarinth2021Runtime* h, uint32_t ms) = nullptr;
  void (*log_line)(Selvarinth2021Runtime* h, const char* text, size_t length) = nullptr;
};

struct Selvarinth2021Vm {
  uint64_t choice_count = 0;
  OwnedBytes save_root;  // NUL-terminated copy
  Selvarinth2021Runtime* host = nullptr;
  Selvarinth2021Hooks hooks{};
  uint64_t message_length = 0;
  SelvarinthArc archives[4];  // script, layer, data, music
  uint64_t library_start = 0;
  uint64_t step_count = 0;
  uint64_t step_budget = 0;  // 0: none
  Selvarinth2021Buffer buffers[8];
  OwnedBytes game_root;
  uint64_t choice_index = 0;
  uint8_t collecting_labels = 0;
  Selvarinth2021Slot slots[32];
  uint64_t frame_count = 0;  // frames on the call stack; 0: none active
  uint64_t stack_depth = 0;
  OwnedBytes library;
  Allocator allocator{};
  Selvarinth2021ProcEntry procedures[64];
  Selvarinth2021Frame frames[32];
  Selvarinth2021Value stack[512];
  Selvarinth2021Input input;
  Selvarinth2021Value locals[16];
  Selvarinth2021Value work[256];
  Selvarinth2021Value system[128];
  uint16_t logical_width = 320;
  uint16_t logical_height = 200;
  uint32_t random_seed = 0x12345678;
  uint16_t words[256] = {};
  uint8_t flags[4096] = {};
  uint8_t palette_with_image = 1;
  uint8_t colour_mode = 1;
  uint8_t redraw_pending = 1;
  char message[512] = {};
  Rgb palette_banks[8][16] = {};
  uint8_t quit = 0;
  Rgb source_palette[16] = {};
  Rgb display_palette[256] = {};  // 16 entries, then black
  uint8_t memory[65536] = {};
};

struct Selvarinth2021Services;

// The host record (the kind's payload).
struct Selvarinth2021Runtime {
  Allocator allocator{};
  RuntimeHostHooks hooks{};
  TextLinePublisher publisher{};
  uint64_t messages = 0;
  SpecialVideo video;
  uint8_t* frame = nullptr;  // 640 x 400 x 4, R G B A
  uint64_t frame_bytes = 0;
  SpecialFonts fonts;
  FacadeCursor* default_cursor = nullptr;
  AudioMixer mixer;
  std::atomic<AudioStream*> sound{nullptr};  // shared with the audio thread
  Selvarinth2021Vm* vm = nullptr;
  uint32_t frame_period_ms = 16;
  uint32_t last_present_ms = 0;
  uint16_t screen_width = 640;
  uint16_t screen_height = 400;
  uint8_t audio_open = 0;
  uint8_t force_present = 1;
  const SpecialPlatform* platform = nullptr;
  const Selvarinth2021Services* services = nullptr;
};

// Null slots: the runtime is not built.
struct Selvarinth2021Services {
  // Opens the archives found in a folder, each only while not open yet.
  void (*open_archives)(Selvarinth2021Vm& vm, const char* folder) = nullptr;
  // The jump to "START.MES" when no frame is active.
  Error (*load_start_mes)(Selvarinth2021Vm& vm, std::string_view name) = nullptr;
  // One step of the interpreter.
  Error (*vm_step)(Selvarinth2021Vm& vm) = nullptr;
  // Unwinds the frames and frees the VM record with what it owns.
  void (*vm_destroy)(Selvarinth2021Vm* vm) = nullptr;
  Selvarinth2021Hooks hooks{};
  const Selvarinth2021Frame* frame_template = nullptr;  // 32 frames
  const Selvarinth2021Slot* slot_template = nullptr;    // 32 slots
  NativeStateFill state_fill = nullptr;
};

// The archive search: the game root and its "image" folder, then while the
// script archive is not open each folder entry of the game root (by name
// bytes; links skipped) and its "image" folder.
void selvarinth2021_search_archives(const Selvarinth2021Services& sv, Selvarinth2021Vm& vm,
                                    const char* game_root);

// What the launch made for the VM record, released (the layer buffers, the
// roots, the record): for the launch's failures and the VM's own destroy.
void selvarinth2021_vm_release(Selvarinth2021Vm* vm);

// Presents buffer 0 through the display palette; the hook's answer.
bool selvarinth2021_present_screen(Selvarinth2021Runtime& h);

bool selvarinth2021_special_bound(const SpecialRuntimeRow& row);
Error selvarinth2021_special_launch(const SpecialRuntimeRow& row, const SpecialLaunch& a,
                                    SpecialRuntime& out);
SpecialOutput selvarinth2021_special_output(const SpecialRuntime& rt);
Error selvarinth2021_special_run(SpecialRuntime& rt);
void selvarinth2021_special_teardown(SpecialRuntime& rt);

extern const SpecialRuntimeRow kSelvarinth2021SpecialRow;

}  // namespace kz3
