// special_fixture.h: what the special-runtime tests share: a platform table
// that records and fails the launch's SDL, SDL2_ttf, cursor, audio-device
// and system calls (its video either made-up handles or SDL's dummy driver),
// stand-in services for each kind built in the test (a classic game's files
// as a name table, scripted interpreters and input), and rows that put them
// in place of the runtimes' own for as long as a scope lives.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/special_runtime.h"
#include "runtimes/brenn95/brenn95_special.h"
#include "runtimes/classic/classic_special.h"
#include "runtimes/selvarinth2021/selvarinth2021.h"
#include "runtimes/tavernoki2/tavernoki2_special.h"
#include "rows/game_descriptor.h"

namespace kz3::special_test {

// --- The platform -------------------------------------------------------------------------

enum class VideoStep { None, Subsystems, Window, Renderer, LogicalSize, Texture };

struct PlatformState {
  bool real_video = false;  // SDL's dummy driver instead of made-up handles
  VideoStep fail = VideoStep::None;
  bool refuse_accelerated = false;
  std::vector<uint32_t> renderer_flags;  // every renderer asked for
  std::vector<uint32_t> subsystems_started;
  int live_windows = 0, live_renderers = 0, live_textures = 0;
  int live_subsystems = 0;
  std::string window_title;
  uint32_t texture_format = 0;

  bool ttf_fails = false;
  int ttf_live = 0, ttf_quits = 0;
  std::vector<std::string> fonts_opened;
  std::vector<int> font_sizes;
  int fonts_live = 0;
  int ascent = 20;

  bool cursor_fails = false;
  int cursors_live = 0, cursor_sets = 0;

  uint32_t device = 7;  // the id the audio open answers (0: no device)
  int audio_opens = 0, audio_closes = 0;
  std::vector<int> pauses;  // pause_on of every pause call

  int close_fail_fd = -1;  // closing this handle fails with close_errno
  int close_errno = 0;
  int closes = 0;
  bool env_set = false;
  std::string env;
};
PlatformState& platform_state();
void platform_reset(bool real_video = false);
extern const SpecialPlatform kTestPlatform;
extern const AudioDeviceInterface kTestAudioDevice;

// --- A classic game as the data set sees it ----------------------------------------------------

struct ClassicGame {
  std::map<std::string, std::string> files;  // name -> bytes
  std::vector<std::string> order;            // the data set's listing order
  std::vector<std::string> second;           // the second file list
  std::map<std::string, std::string> starts;  // batch file -> the script it names
  std::set<uint8_t> container_kinds;
  bool hangul = false;
  std::string libdata;  // LIBDATA.DLL (empty: none)
  bool libdata_in_win16 = false;
  Error load_error = Error::None;
  int destroyed = 0;

  void add(const std::string& name, std::string bytes = "x") {
    if (!files.count(name)) order.push_back(name);
    files[name] = std::move(bytes);
  }
};
ClassicGame& classic_game();

// Scripted interpreters and hooks of the classic loops.
struct ClassicScript {
  std::deque<ClassicInput> inputs;  // the wait-frame answers (empty: nothing held)
  int waits = 0, presents = 0;
  std::vector<std::array<int64_t, 4>> xors;  // every highlight rectangle
  // The opcode-loop dialect: each opcode byte runs this (null: go on).
  std::function<ClassicOpcodeResult(OpcodeLoopState&, uint8_t, uint16_t&)> opcode;
  // The byte-command dialect: each run answers the next of these.
  std::deque<MesRunResult> runs;
  std::vector<std::string> loads;  // every script loaded, in order
  std::set<std::string> missing;   // loads that answer FileNotFound
  // The statement dialect: statements each walk runs, and chains.
  std::deque<std::string> chains;
  uint64_t statements_per_walk = 1;
  uint8_t walk_status = 0;
};
ClassicScript& classic_script();

// --- Services and rows ----------------------------------------------------------------------

ClassicServices classic_services();
Tavernoki2RowServices tavernoki2_services();
Selvarinth2021Services selvarinth2021_services();

// The fonts the stand-in choice hands out.
struct FontChoice {
  std::string path = "/fonts/chosen.ttf";
  Error error = Error::None;
  int calls = 0;
};
FontChoice& font_choice();
Result<OwnedBytes> choose_font(const SpecialRuntimeRow&, Session& s);

// Puts a row in place of a runtime's own for the scope's life.
class RowScope {
 public:
  RowScope(ProfileRuntime r, const SpecialRuntimeRow& row) : r_(r), row_(row) {
    engine_testing_set_special_row(r_, &row_);
  }
  ~RowScope() { engine_testing_set_special_row(r_, nullptr); }
  RowScope(const RowScope&) = delete;
  RowScope& operator=(const RowScope&) = delete;
  SpecialRuntimeRow& row() { return row_; }

 private:
  ProfileRuntime r_;
  SpecialRuntimeRow row_;
};

// A kind's own row with the stand-in services and the test platform.
SpecialRuntimeRow classic_row(const ClassicServices& sv);
SpecialRuntimeRow tavernoki2_row(const Tavernoki2RowServices& sv);
SpecialRuntimeRow selvarinth2021_row(const Selvarinth2021Services& sv);
SpecialRuntimeRow brenn95_row(const Brenn95Services& sv);

// Launch arguments over a game and a save folder.
struct LaunchArgs {
  std::string profile, game, save;
  std::string primary = "/fonts/a.ttf";
  std::string secondary = "/fonts/b.ttf";
  bool has_secondary = true;
  float scale = 1.0f;
  uint8_t custom_font = 0;
  SpecialLaunch make() const;
};

}  // namespace kz3::special_test
