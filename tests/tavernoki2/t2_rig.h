// t2_rig.h: what the tavernoki2 tests share: a real runtime launched through
// the kind's own row over a game folder built in the test, with SDL's dummy
// video, a fake audio device that records its locks, and a scripted
// platform (a clock the test moves, queued SDL events, a counting present
// that goes on to the real one); and builders of the game's files:
// archives, GP8 images, WAV sounds and LZSS streams.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "runtimes/tavernoki2/tavernoki2_special.h"
#include "support/byte_builder.h"

namespace kz3::t2test {

using testing::Bytes;

// --- The scripted platform ---------------------------------------------------------------

using RawEvent = std::array<uint8_t, 56>;
RawEvent ev_key(uint32_t window, uint32_t scancode, bool down);
RawEvent ev_motion(uint32_t window, int32_t x, int32_t y);
RawEvent ev_button(uint32_t window, uint8_t button, bool down);
RawEvent ev_window(uint32_t window, uint8_t what);
RawEvent ev_quit();

struct Scripted {
  uint64_t now = 1000;     // SDL's milliseconds and the platform's ticks
  uint32_t delay_step = 0;  // what each sleep adds to the clock beside its own length
  std::deque<RawEvent> events;
  // Events read once the clock reaches their time and `events` is empty, in
  // the order of their times: a button a host holds down for a while.
  std::deque<std::pair<uint64_t, RawEvent>> later;
  std::vector<uint32_t> delays;
  std::vector<int> captures;  // 1 on, 0 off
  uint8_t keyboard[512] = {};
  int32_t keyboard_count = 512;
  bool no_keyboard = false;
  uint32_t focus_flags = 0x200;  // the window has input focus
  InputPosition pointer{100, 50, Error::None};
  std::vector<int> shows;
  std::vector<std::array<int32_t, 2>> warps;
  std::vector<bool> presents;  // the force flag of every present
  Error present_error = Error::None;
  // Events the step polls are for this window id (the real window's).
  uint32_t window_id = 0;
};
Scripted& scripted();
void scripted_reset();
extern const Tavernoki2PlatformOps kScriptedOps;

// --- The fake audio device ----------------------------------------------------------------

struct AudioRecord {
  uint32_t device = 7;  // 0: no device
  int locks = 0, unlocks = 0, closes = 0;
  int depth = 0;  // locks held now
  // Every voice of the Master bus that still played when the device closed.
  int voices_at_close = 0;
  AudioMixer* watched = nullptr;
};
AudioRecord& audio_record();
extern const AudioDeviceInterface kFakeAudioDevice;
extern const SpecialPlatform kRigPlatform;

// --- Files ---------------------------------------------------------------------------------

// LZSS of literals only.
Bytes lzss_literals(const Bytes& in);
// A TavernokiArchive of the entries (scrambled with kTavernoki2ArcKeys).
struct ArcEntry {
  std::string name;
  Bytes data;
};
Bytes t2_arc(const std::vector<ArcEntry>& entries);
// A GP8 image of width x height indices (top row first), literal LZSS.
Bytes t2_gp8(uint16_t x, uint16_t y, uint16_t w, uint16_t h, const Bytes& indices,
             const Bytes& palette = {});
// A RIFF/WAVE file: a format chunk, optional sampler chunk, a data chunk.
struct WavFields {
  uint16_t channels = 2;
  uint16_t bits = 16;
  uint32_t rate = 22050;
  Bytes data;
  bool smpl = false;
  uint32_t loop_count = 1;
  uint32_t loop_start = 0, loop_end = 0;
  uint32_t smpl_length = 60;
};
Bytes t2_wav(const WavFields& w);
// 16-bit stereo frames whose left sample is the frame number.
Bytes frames16(uint32_t n);

// --- The rig --------------------------------------------------------------------------------

// A runtime over a temporary game and save folder, launched with the kind's
// own services and the scripted platform.
class Rig {
 public:
  explicit Rig(const std::vector<ArcEntry>& files = {}, float scale = 1.0f);
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Tears the runtime down and launches it again over the same folders, as
  // the next session does.
  void relaunch();
  bool launched() const { return rt_.payload != nullptr; }
  Error launch_error() const { return launch_error_; }
  Tavernoki2Runtime& rt() { return *static_cast<Tavernoki2Runtime*>(rt_.payload); }
  Tavernoki2Machine& m() { return *rt().machine; }
  SpecialRuntime& special() { return rt_; }
  void write_game(const std::string& name, const Bytes& bytes);
  Bytes read_save(const std::string& name) const;
  void write_save(const std::string& name, const Bytes& bytes);
  bool save_exists(const std::string& name) const;
  const std::string& game() const { return game_; }
  const std::string& save() const { return save_; }
  // The lines the runtime wrote to the session's log.
  std::vector<std::string>& log() { return log_; }
  int polls = 0;
  Error poll_answer = Error::None;

  // VM memory words.
  uint16_t w16(uint32_t at) { return static_cast<uint16_t>(m().vm_image[at] | m().vm_image[at + 1] << 8); }
  uint32_t w32(uint32_t at);
  void set16(uint32_t at, uint16_t v);
  void set32(uint32_t at, uint32_t v);

 private:
  void launch();

  std::string root_, game_, save_;
  float scale_ = 1.0f;
  std::vector<std::string> log_;
  Tavernoki2RowServices services_;
  SpecialRuntimeRow row_;
  SpecialRuntime rt_;
  Error launch_error_ = Error::None;
};

// A System, Util or text request with its parameters in the core VM's
// slots as the VM leaves them.
struct Param {
  bool text = false;
  uint32_t number = 0;
  std::string str;
};
inline Param num(uint32_t n) { return {false, n, {}}; }
inline Param str(std::string s) { return {true, 0, std::move(s)}; }
Error system(Tavernoki2Machine& m, uint32_t n, const std::vector<Param>& params);
Error util(Tavernoki2Machine& m, const std::vector<Param>& params);
Error text_run(Tavernoki2Machine& m, std::string_view text, bool two_byte);

// --- Battles ------------------------------------------------------------------------------

// MUSIC.ARC with the battle music and combat effects, each a short silent
// WAV whose rate tells which it is: 10000 + n for music n, 20000 + n for
// effect n.
ArcEntry t2_battle_sounds();
// A loaded map of w x h cells of open ground (every class may enter), its
// units' own index bytes set; unit type 0 moves 3 steps of class 1.
void t2_fill_map(Tavernoki2Map& m, uint8_t w, uint8_t h);
// Unit u alive on (k, r), standing in the cell.
void t2_put_unit(Tavernoki2Map& m, uint32_t u, uint32_t k, uint32_t r, uint8_t type = 0);
// The game's battle records tied together as the Util command leaves them:
// the map filled, the layer's background size that of the map.
void t2_battle_ready(Tavernoki2Game& g, uint8_t w, uint8_t h);

// The path of the fonts the rig opens.
extern const char* const kRigFont;

}  // namespace kz3::t2test
