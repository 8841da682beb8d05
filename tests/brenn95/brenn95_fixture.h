// brenn95_fixture.h: what the brenn95 runtime's tests share: a game folder
// built in the test (KZ3WIN.INI, a made-up KZ3WIN.EXE, scripts from the
// brenn95 assembler), a fake platform (clock, sleep, event queue, mouse and
// keyboard), fake launcher hooks that keep every trace line, a fake audio
// device, and a real runtime on SDL's dummy video driver.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "brenn95_mes.h"
#include "core/byte_order.h"
#include "runtimes/brenn95/brenn95_runtime.h"
#include "support/file_tree.h"
#include "support/pe_builder.h"

namespace kz3::b95test {

using kz3::testing::make_temp_folder;
using kz3::testing::remove_tree;
using kz3::tools::b95_absent;
using kz3::tools::b95_block;
using kz3::tools::b95_num;
using kz3::tools::b95_str;
using kz3::tools::Brenn95Mes;

// The fake platform's state (one a process: the platform table is static).
struct FakePlatform {
  uint32_t now = 1000;
  uint64_t sleeps = 0;
  uint64_t slept_ms = 0;
  std::deque<SDL_Event> events;
  uint32_t events_from = 0;  // no event is delivered before this tick
  int32_t mouse_x = 0;
  int32_t mouse_y = 0;
  uint32_t buttons = 0;
  std::set<uint32_t> sdl_keys;  // SDL's keyboard state
  int64_t realtime = 0;
  int ttf_result = 0;
};
FakePlatform& fake();
extern const Brenn95Platform kFakePlatform;

// The launcher's side: trace lines, polls, keys held.
struct FakeLauncher {
  std::vector<std::string> lines;  // each write_trace call
  uint64_t polls = 0;
  Error poll_answer = Error::None;
  std::set<uint32_t> keys;
  Brenn95LauncherHooks hooks(bool key_query = true);
  // The complete lines (object writes followed by "\n").
  std::vector<std::string> trace() const;
  std::vector<std::string> events(std::string_view event) const;
};

// An audio device that opens (id 7) and plays nothing.
extern const AudioDeviceInterface kFakeAudio;

inline std::string bytes_text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// SDL events as the facade delivers them.
SDL_Event key_event(bool down, int32_t sym);
SDL_Event button_event(bool down, uint8_t button);
SDL_Event motion_event();
// An 8-bit Windows bitmap of w x h at (x, y) with `colours` palette entries
// (entry i: blue i, green 2i, red 3i) and pixels pixel(col, row), top row first.
std::string bitmap(int32_t w, int32_t h, int32_t x, int32_t y, uint32_t colours,
                   uint8_t (*pixel)(uint32_t col, uint32_t row));

// The standard settings: path, startup and the six switches.
std::string settings_ini(std::string_view path = "MES;CG", std::string_view startup = "START.MES");
// KZ3WIN.EXE with cursor groups 202, 204 and 205.
std::string cursor_exe();
// A script of statements: entry offset 2, no dictionary, the code and a 0.
std::vector<uint8_t> script_of(const std::vector<uint8_t>& code);

// A game folder, a save folder and a runtime over them.
class Brenn95Rig {
 public:
  Brenn95Rig();
  ~Brenn95Rig();
  Brenn95Rig(const Brenn95Rig&) = delete;
  Brenn95Rig& operator=(const Brenn95Rig&) = delete;

  // Writes a file below the game folder, making its folders.
  void game_file(const std::string& relative, const std::string& bytes);
  void save_file(const std::string& name, const std::string& bytes);
  std::string save_bytes(const std::string& name) const;
  Brenn95CreateArgs args();
  // Creates the runtime from args(); answers its error.
  Error create();
  Brenn95Runtime& rt() { return *runtime; }
  // Loads START.MES and runs it as engine main does: answers the run's error.
  Error play(const std::vector<uint8_t>& script);
  // The guest word at `at`.
  uint16_t word(uint64_t at) const;
  uint32_t dword(uint64_t at) const;

  std::string root;
  std::string game;
  std::string save;
  std::string resources;
  FakeLauncher launcher;
  Allocator allocator{};
  float scale = 1.0f;
  bool key_query = true;
  Brenn95Runtime* runtime = nullptr;
};

// An interpreter over its own guest memory, with recording hooks.
struct InterpRig {
  std::vector<uint8_t> guest = std::vector<uint8_t>(kBrenn95GuestSize, 0);
  std::vector<uint8_t> code;
  Brenn95Interpreter in{};
  std::vector<Brenn95Character> text;
  std::vector<Brenn95Command> calls;
  uint64_t polls = 0;
  InterpRig();
  // Points the interpreter at `script` (entry offset first) from its entry.
  void load(const std::vector<uint8_t>& script);
  Brenn95BlockResult run() { return brenn95_run_script(in); }
};

// A raster with fake host operations that count presents and palettes.
struct RasterRig {
  Brenn95Raster raster{};
  std::vector<uint8_t> guest = std::vector<uint8_t>(kBrenn95GuestSize, 0);
  std::vector<Brenn95Rect> presents;
  uint64_t palettes = 0;
  uint32_t now = 0;
  uint64_t steps = 0;
  bool shift = false;
  std::vector<uint8_t> glyph;  // the mask the fake rasterizer answers
  uint32_t glyph_w = 0, glyph_h = 0;
  RasterRig();
  ~RasterRig();
  uint8_t& at(uint32_t surface, uint32_t x, uint32_t y) {
    const Brenn95Surface& s = raster.surfaces[surface];
    return s.pixels[uint64_t{y} * s.stride + x];
  }
};

}  // namespace kz3::b95test
