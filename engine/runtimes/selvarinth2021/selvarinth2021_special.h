// runtimes/selvarinth2021/selvarinth2021_special.h: the selvarinth-2021 runtime
// as the special path builds, runs and releases it: the host record
// (Selvarinth2021Runtime), the interpreter record (Selvarinth2021Vm) with
// its values, frames, choices, procedures, image buffers and archives, the
// hook table the interpreter reaches the host through, the platform calls
// the hooks make, the runtime's services and the kind's steps. The
// interpreter's own operations are in selvarinth2021.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "debug/state_capture.h"
#include "files/file.h"
#include "runtime/special_runtime.h"

namespace kz3 {

struct Selvarinth2021Runtime;
struct Selvarinth2021Vm;

// The interpreter's typed value (a number or a text). A number has length 0;
// a string has number 0. Only the first `length` bytes of `text` (and the
// zero byte after them) mean anything.
inline constexpr uint8_t kSelvarinth2021Number = 0;
inline constexpr uint8_t kSelvarinth2021String = 1;
inline constexpr uint16_t kSelvarinth2021TextMax = 255;
struct Selvarinth2021Value {
  int32_t number = 0;
  uint16_t length = 0;  // at most 255
  uint8_t kind = kSelvarinth2021Number;
  uint8_t text[256] = {};
};

// A loaded script (or the library script) with its holders: the frames
// that run it, the choices whose labels are in it and the library slot. It
// is freed when its last holder lets it go.
struct Selvarinth2021Code {
  Allocator allocator{};
  OwnedBytes bytes;  // the whole script file
  uint64_t code_start = 0;
  uint32_t holders = 0;
};

// A frame of the call stack (32 of them; frame 0 is the bottom).
inline constexpr uint64_t kSelvarinth2021Frames = 32;
inline constexpr size_t kSelvarinth2021Locals = 16;
inline constexpr size_t kSelvarinth2021NameMax = 63;
struct Selvarinth2021Frame {
  uint64_t name_length = 0;  // 0 for procedure, library and label frames
  Selvarinth2021Code* held = nullptr;
  const uint8_t* code = nullptr;  // the script bytes
  uint64_t length = 0;
  uint64_t code_start = 0;
  uint64_t position = 0;  // from the code start
  Selvarinth2021Value saved_locals[kSelvarinth2021Locals];  // the caller's, for a procedure
  char name[64] = {};
  uint8_t borrowed = 0;   // the library's code or another frame's
  uint8_t procedure = 0;  // made by a procedure call
};

// A declared choice: the code its label is printed by, and the label.
inline constexpr uint64_t kSelvarinth2021Choices = 32;
inline constexpr uint64_t kSelvarinth2021LabelMax = 128;
struct Selvarinth2021Choice {
  Selvarinth2021Code* held = nullptr;
  const uint8_t* code = nullptr;
  uint64_t length = 0;
  uint64_t code_start = 0;
  uint64_t label_position = 0;
  uint64_t label_length = 0;
  int32_t value = 0;
  uint8_t label[kSelvarinth2021LabelMax] = {};
};

inline constexpr size_t kSelvarinth2021Procedures = 64;
struct Selvarinth2021ProcEntry {
  uint64_t resume = 0;
  int32_t argument_count = 0;  // never negative
  uint8_t defined = 0;
  uint8_t library = 0;  // defined while the top frame borrowed its code
};

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
};

// One of the eight image buffers (0 is the screen): one palette index a
// pixel, rows `width` bytes apart.
inline constexpr size_t kSelvarinth2021Buffers = 8;
struct Selvarinth2021Buffer {
  uint8_t* pixels = nullptr;  // through the VM's allocator, alignment 8
  uint64_t size = 0;
  uint16_t width = 640;
  uint16_t height = 400;
  // The last image loaded or copied into the buffer, and its palette.
  uint16_t image_x = 0;
  uint16_t image_y = 0;
  uint16_t image_width = 0;
  uint16_t image_height = 0;
  Rgb image_palette[16] = {};
};

// An index entry of an archive; its name is restored into the archive's
// name bytes.
struct SelvarinthArcEntry {
  uint64_t name_at = 0;
  uint8_t name_length = 0;
  uint32_t packed = 0;
  uint32_t unpacked = 0;
  uint32_t offset = 0;
};
// An archive of the game (script, layer, data, music), all of it in
// memory. One that is not open holds nothing.
struct SelvarinthArc {
  Allocator allocator{};
  OwnedBytes file;
  OwnedBytes names;
  OwnedArray<SelvarinthArcEntry> entries;
  uint8_t open = 0;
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
  // The drawn width in pixels.
  int32_t (*draw_text)(Selvarinth2021Runtime* h, uint8_t* pixels, uint64_t size, uint32_t width,
                       uint32_t height, int32_t x, int32_t y, const char* text, size_t length,
                       uint8_t colour) = nullptr;
  void (*print_message)(Selvarinth2021Runtime* h, const char* text, size_t length) = nullptr;
  void (*play_sound)(Selvarinth2021Runtime* h, const uint8_t* bytes, size_t length,
                     bool loop) = nullptr;
  void (*stop_sound)(Selvarinth2021Runtime* h) = nullptr;
  uint32_t (*engine_hook)(void* platform) = nullptr;  // installed, never called
  void (*delay)(Selvarinth2021Runtime* h, uint32_t ms) = nullptr;
  // Installed, never called by the interpreter.
  void (*log_line)(Selvarinth2021Runtime* h, const char* text, size_t length) = nullptr;
};

inline constexpr size_t kSelvarinth2021StackMax = 512;
inline constexpr size_t kSelvarinth2021FlagBytes = 4096;
inline constexpr size_t kSelvarinth2021Words = 256;
inline constexpr size_t kSelvarinth2021Work = 256;
inline constexpr size_t kSelvarinth2021System = 128;
inline constexpr size_t kSelvarinth2021Memory = 65536;

struct Selvarinth2021Vm {
  uint64_t choice_count = 0;
  OwnedBytes save_root;  // NUL-terminated copy
  Selvarinth2021Runtime* host = nullptr;
  Selvarinth2021Hooks hooks{};
  uint64_t message_length = 0;
  SelvarinthArc archives[4];  // script, layer, data, music
  uint64_t library_start = 0;
  uint64_t step_count = 0;
  uint64_t step_budget = 0;  // steps the loop runs at most; 0: no bound
  Selvarinth2021Buffer buffers[kSelvarinth2021Buffers];
  OwnedBytes game_root;  // NUL-terminated copy
  uint64_t choice_index = 0;
  uint8_t collecting_labels = 0;
  Selvarinth2021Choice choices[kSelvarinth2021Choices];
  uint64_t frame_count = 0;  // frames on the call stack; 0: none active
  uint64_t stack_depth = 0;
  Selvarinth2021Code* library = nullptr;  // held; none at start
  Allocator allocator{};
  Selvarinth2021ProcEntry procedures[kSelvarinth2021Procedures];
  Selvarinth2021Frame frames[kSelvarinth2021Frames];
  Selvarinth2021Value stack[kSelvarinth2021StackMax];
  Selvarinth2021Input input;
  Selvarinth2021Value locals[kSelvarinth2021Locals];
  Selvarinth2021Value work[kSelvarinth2021Work];
  Selvarinth2021Value system[kSelvarinth2021System];
  uint32_t random_seed = 0x12345678;
  uint16_t words[kSelvarinth2021Words] = {};
  uint8_t flags[kSelvarinth2021FlagBytes] = {};
  uint8_t palette_with_image = 1;
  uint8_t colour_mode = 1;
  uint8_t redraw_pending = 1;
  char message[512] = {};
  Rgb palette_banks[8][16] = {};
  uint8_t quit = 0;
  Rgb source_palette[16] = {};
  Rgb display_palette[256] = {};  // 16 entries, then black
  uint8_t memory[kSelvarinth2021Memory] = {};
  // The system calls of the FLAG save's replacement (null: the real ones).
  const ReplaceOps* replace_ops = nullptr;
};

struct Selvarinth2021Services;

// What the hooks reach of the platform: the clock pair, the event queue and
// the frame's way to the window. kSelvarinth2021Platform is the facade's.
struct Selvarinth2021Platform {
  uint32_t (*ticks)() = nullptr;
  void (*delay)(uint32_t ms) = nullptr;
  int32_t (*poll_event)(SDL_Event* event) = nullptr;  // 1 with an event, 0 when none
  int32_t (*update_texture)(SDL_Texture* texture, const SDL_Rect* rect, const void* pixels,
                            int32_t pitch) = nullptr;
  int32_t (*render_clear)(SDL_Renderer* renderer) = nullptr;
  int32_t (*render_copy)(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* from,
                         const SDL_Rect* to) = nullptr;
  void (*present_frame)(SDL_Renderer* renderer) = nullptr;
};
extern const Selvarinth2021Platform kSelvarinth2021Platform;

// What the engine-state view of a running runtime points into.
struct Selvarinth2021StateStore {
  Selvar21StateView view;
  Selvar21Frame frames[kSelvarinth2021Frames];
};

// The host record (the kind's payload).
struct Selvarinth2021Runtime {
  Allocator allocator{};
  RuntimeHostHooks hooks{};
  TextLinePublisher publisher{};
  uint64_t messages = 0;  // lines handed to the publisher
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
  uint8_t audio_open = 0;  // the mixer is ready
  uint8_t force_present = 1;
  const SpecialPlatform* platform = nullptr;
  const Selvarinth2021Platform* io = &kSelvarinth2021Platform;
  const Selvarinth2021Services* services = nullptr;
  Selvarinth2021StateStore state;
};

// Null slots: the runtime is not built.
struct Selvarinth2021Services {
  // Opens the archives found in a folder (a handle, borrowed), each only
  // while not open yet.
  void (*open_archives)(Selvarinth2021Vm& vm, int dir) = nullptr;
  // The jump to "START.MES" when no frame is active.
  Error (*load_start_mes)(Selvarinth2021Vm& vm, std::string_view name) = nullptr;
  // Up to `count` steps of the interpreter while a frame is active and the
  // VM has not quit; *ran the steps made.
  Error (*vm_run)(Selvarinth2021Vm& vm, uint64_t count, uint64_t* ran) = nullptr;
  // Unwinds the frames and frees the VM record with what it owns.
  void (*vm_destroy)(Selvarinth2021Vm* vm) = nullptr;
  Selvarinth2021Hooks hooks{};
  NativeStateFill state_fill = nullptr;
};

// The archive search: the game root and its "image" folder, then while the
// script archive is not open each folder entry of the game root (by name
// bytes) and its "image" folder. Every folder below the game root is opened
// beneath its parent's handle, never through a link.
void selvarinth2021_search_archives(const Selvarinth2021Services& sv, Selvarinth2021Vm& vm,
                                    const char* game_root);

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
