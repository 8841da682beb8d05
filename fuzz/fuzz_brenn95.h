// fuzz_brenn95.h: what the brenn95 fuzz targets share: one runtime a process
// over a game folder made in /tmp (KZ3WIN.INI, a made-up KZ3WIN.EXE, a
// picture, a hitbox table) and a save folder, on a fake clock whose sleeps
// only advance it, with no events, a fake audio device, and a launcher poll
// that stops a run after a bounded number of frame steps.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <SDL_ttf.h>

#include "runtimes/brenn95/brenn95_runtime.h"
#include "core/byte_order.h"
#include "fuzz_reuse.h"
#include "platform/facade_state.h"
#include "support/pe_builder.h"

namespace kz3::fuzz_b95 {

struct FuzzState {
  uint32_t now = 1000;
  uint64_t steps = 0;
  uint64_t step_limit = 2000;
};
inline FuzzState& state() {
  static FuzzState s;
  return s;
}

inline uint32_t ticks() { return state().now; }
inline void sleep_ms(uint32_t ms) { state().now += ms; }
inline int32_t no_event(void*) { return 0; }
inline uint32_t no_mouse(int32_t* x, int32_t* y) {
  if (x) *x = 100;
  if (y) *y = 100;
  return 0;
}
inline bool no_key(uint32_t) { return false; }
inline int64_t wall() { return 883612800000; }

inline const Brenn95Platform kPlatform = {
    .ticks = ticks,
    .sleep_ms = sleep_ms,
    .poll_event = no_event,
    .mouse_state = no_mouse,
    .window_to_logical = nullptr,
    .key_pressed = no_key,
    .create_system_cursor = platform_create_system_cursor,
    .set_cursor = platform_set_cursor,
    .get_cursor = platform_get_cursor,
    .free_cursor = platform_free_cursor,
    .ttf_init = TTF_Init,
    .ttf_quit = TTF_Quit,
    .realtime_ms = wall,
};

inline uint32_t audio_open(const char*, int32_t, const PlatformAudioSpec*, PlatformAudioSpec*,
                           int32_t) {
  return 9;
}
inline void audio_id(uint32_t) {}
inline void audio_pause(uint32_t, int32_t) {}
inline const AudioDeviceInterface kAudio = {audio_open, audio_pause, audio_id, audio_id, audio_id};

// The run ends once the frame steps pass the limit.
inline Error launcher_poll(void*) {
  return ++state().steps > state().step_limit ? Error::HostStopRequested : Error::None;
}
inline void no_trace(void*, const void*, size_t) {}

inline void write(const std::string& path, const std::string& bytes) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// A picture of 16 x 8 at (8, 8), three colours, and a hitbox table.
inline std::string picture() {
  std::string b(54 + 12 + 16 * 8, '\0');
  b[0] = 'B';
  b[1] = 'M';
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  put32(10, 66);
  put32(14, 40);
  put32(18, 16);
  put32(22, 8);
  b[26] = 1;
  b[28] = 8;
  put32(38, 8);
  put32(42, 8);
  put32(46, 3);
  for (size_t i = 66; i < b.size(); ++i) b[i] = static_cast<char>(i % 3);
  return b;
}

struct Rig {
  std::string root;
  Brenn95Runtime* runtime = nullptr;
  uint8_t guest[kBrenn95GuestSize];  // the guest memory right after set-up
};

// The process's runtime (made on first use; never released).
inline Rig& rig() {
  static Rig* r = [] {
    auto* g = new Rig;
    // What the runtime does with its folders' paths depends on their
    // characters, not only on their length.
    g->root = kz3::fuzz::process_temp_folder("brenn95");
    if (g->root.empty()) std::abort();
    const std::string game = g->root + "/game", save = g->root + "/save";
    mkdir(game.c_str(), 0755);
    mkdir(save.c_str(), 0755);
    mkdir((game + "/MES").c_str(), 0755);
    mkdir((game + "/CG").c_str(), 0755);
    write(game + "/KZ3WIN.INI",
          "[config]\npath=MES;CG\nstartup=START.MES\nuseplaybgm=1\nuseplayse=1\n"
          "useplayvoice=1\nuseskipvoice=1\n[debug]\nusecapskanalock=0\nuserightbuttonskip=1\n");
    using namespace kz3::testing;
    const Bytes exe = pe_file(pe_resource_section(
        {{1, 1, cursor_resource(32, 32, 1, 0, 0)}, {12, 202, group_directory(2, {1})}}));
    write(game + "/MES/KZ3WIN.EXE", std::string(exe.begin(), exe.end()));
    write(game + "/CG/P.BMP", picture());
    write(game + "/CG/HIT.DAT", std::string("\x05\x00\x00\x00\x00\x00\x7F\x02\x8F\x01\xFF\xFF", 12));
    write(game + "/MES/SUB.MES", std::string("\x02\x00\x00", 3));
    write(game + "/CG/W.WAV", "RIFF");  // the wave target puts its input here
    Brenn95CreateArgs a;
    a.game_root = game;
    a.save_root = save;
    a.resource_folder = g->root;
    a.hooks.poll = launcher_poll;
    a.hooks.write_trace = no_trace;
    a.hooks.present = 1;
    a.platform = &kPlatform;
    a.audio_device = &kAudio;
    // The platform layer's clock too is the fake one: what an input does
    // never depends on how fast it ran.
    platform_testing_set_tick_source([]() -> uint64_t { return state().now; });
    Result<Brenn95Runtime*> made = brenn95_runtime_create(a);
    if (!made.ok()) {
      std::fprintf(stderr, "brenn95 fuzz rig: %.*s\n", int(error_name(made.error).size()),
                   error_name(made.error).data());
      std::abort();
    }
    g->runtime = made.value;
    std::memcpy(g->guest, made.value->guest, sizeof g->guest);
    // The folders go when the process ends (the runtime stays to the end).
    std::atexit([] { std::filesystem::remove_all(rig().root); });
    return g;
  }();
  return *r;
}

// The runtime as set-up left it, as far as a script run changes it.
inline Brenn95Runtime& fresh() {
  Rig& g = rig();
  Brenn95Runtime& r = *g.runtime;
  std::memcpy(r.guest, g.guest, sizeof g.guest);
  brenn95_interp_init(r.interp, {r.guest, kBrenn95GuestSize}, r.interp.hooks);
  r.keys = Brenn95KeyRing{};
  r.lock_count = 0;
  r.loader.current_bank = 0;
  r.palette_pending = 0;
  r.text_out.key_setting = 0x0100;
  r.raster->key_colour = 0;
  r.raster->key_on_screen = 1;
  state().steps = 0;
  return r;
}

}  // namespace kz3::fuzz_b95
