// runtime/engine_record.h: the normal engine instance as engine main allocates it and
// as the session hooks see it: the Engine's host-facing fields, the fields
// the hooks read (screen, window, skip flag, frame-rate limit, hooks), the
// GameDriverState, the games' graphics configurations, and the seams to the
// Engine's set-up, run and teardown, which the script VM and graphics bring.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string_view>

#include "core/alloc.h"
#include "audio/audio_interface.h"
#include "core/error.h"
#include "rows/game_descriptor.h"
#include "rows/game_id.h"
#include "gfx/gfx.h"
#include "ui/input.h"
#include "core/log.h"
#include "core/host_sync.h"
#include "audio/movie.h"
#include "audio/movie_diag.h"
#include "vm/hooks.h"

struct SDL_Window;
struct SDL_Renderer;

namespace kz3 {

struct Session;
struct Engine;
struct HostInterface;
struct EngineOptions;
struct RunConfig;
struct GameVmState;
struct MenuRunState;
struct DriverHookTable;
struct EngineRuntime;
struct FileHookTable;
struct PopupHost;
struct MapState;
struct DebuggerState;

// The eight host hooks (Session as context), in the HostInterface's order.
struct HostHooks {
  Error (*attach)(Session& s, Engine& e) = nullptr;
  Error (*poll)(Session& s) = nullptr;
  void (*engine_flag)(Session& s) = nullptr;
  void (*notice)(Session& s, const char* text, size_t len) = nullptr;
  void (*fatal)(Session& s, const char* text, size_t len) = nullptr;
  bool (*confirm_quit)(Session& s) = nullptr;
  Error (*capture)(Session& s) = nullptr;
  void (*cursor_failed)(Session& s) = nullptr;
  // The engine's sleeps: a stop ends them (HostStopRequested), a pause or
  // the background is served inside them.
  Error (*sleep)(Session& s, uint32_t ms) = nullptr;
};

// Through it the text subsystem publishes the line the host reads back.
struct TextLineHook {
  void* ctx = nullptr;
  void (*fn)(void* ctx, const char* text, size_t len, const void* source) = nullptr;
  uint8_t enabled = 0;
};

// The input step's pre-poll hook and the engine-flag hook.
struct PrePollHook {
  Session* ctx = nullptr;
  Error (*fn)(Session& s) = nullptr;
  uint8_t enabled = 0;
};
// The input step's second hook, after the session's poll hook (the campaign
// trace's snapshot).
struct EngineInputHook {
  void (*fn)(Engine& e) = nullptr;
  uint8_t enabled = 0;
};
struct EngineFlagHook {
  Session* ctx = nullptr;
  void (*fn)(Session& s) = nullptr;
  uint8_t enabled = 0;
};

// What the session hooks ask of the graphics, input and menu subsystems.
// The Engine's set-up fills the table; every slot is required there.
struct EngineServiceOps {
  // Resets the frame pacing after the frame-rate limit changed.
  void (*reset_pacing)(Engine& e);
  // Marks the current surface slot dirty in full.
  void (*mark_dirty)(Engine& e);
  // gfx_update_if_dirty: presents the current surface when it is dirty.
  Error (*present_if_dirty)(Engine& e);
  // Clears the per-game input latch of the driver variants that have one.
  void (*clear_game_input_latch)(GameDriverState& d);
  // menu_system_update: opens and runs the game menu when it may open now.
  Error (*menu_system_update)(GameDriverState& d, bool* opened);
};

// The campaign trace as engine main opens it (the trace subsystem writes
// its events). `enabled`: the file is open. Every record is written with
// `lock` held; the disabled notice goes to `console`'s error stream.
struct CampaignTrace {
  Allocator allocator{};
  int32_t fd = -1;
  uint8_t enabled = 0;
  uint8_t disabled_reported = 0;
  uint32_t snapshot_interval_ms = 500;
  LogConsole* console = nullptr;
  HostMutex lock;
  // The snapshot hook's state: the tick of the last snapshot and its
  // sequence number (0: none written yet).
  uint32_t last_snapshot_tick = 0;
  uint64_t snapshot_sequence = 0;
  // The Util calls written lately: a hash of the script, position, number
  // and phase in its slot, and the tick it was written at.
  struct UtilSlot {
    uint64_t hash = 0;
    uint32_t tick = 0;
  };
  static constexpr size_t kUtilSlots = 512;
  UtilSlot util_slots[kUtilSlots]{};
};

struct Engine {
  Allocator allocator{};

  // Host-facing fields, filled by engine main.
  EngineOptions* options = nullptr;
  std::string_view resource_dir;
  std::string_view translation_font_path;
  Session* session = nullptr;
  HostHooks host{};
  uint8_t host_enabled = 0;
  RunConfig* run_config = nullptr;
  LogConsole* output = nullptr;
  HostInterface* host_interface = nullptr;
  ExitHook exit_hook{};
  float text_scale = 1.0f;
  int32_t save_dir = -1;
  uint8_t save_dir_valid = 0;
  uint8_t loader_flag = 0;
  uint8_t host_flag = 0;
  GameDriverState* driver_state = nullptr;
  uint8_t* vm_memory = nullptr;
  size_t vm_memory_size = 0;
  // The walking-map module's state, zeroed with the Engine; set-up fills
  // its hooks before the game's module is made.
  MapState* map = nullptr;
  GameId game = GameId::QueltoAnim;
  CampaignTrace trace{};

  // The graphics context, inline: the session hooks read its screen size,
  // window, renderer, window id, display-hidden flag and frame-rate limit.
  GfxContext gfx{};

  // Fields the session hooks read, set by the Engine's set-up.
  uint8_t skip_flag = 0;
  TextLineHook text_line_hook{};
  PrePollHook pre_poll{};
  EngineInputHook snapshot_hook{};
  EngineFlagHook engine_flag{};
  uint32_t user_event_type = 0xFFFFFFFFu;  // none registered
  // Audio: the catalogue's sink, the mixer (its device id and open flag
  // are what the poll hook pauses) and the six channels over it.
  AudioDiagSink audio_diag;
  AudioMixer mixer;
  AudioInterface audio;
  // Movies: the catalogue hook copied from the HostInterface and the reader
  // of the platform's sticky error it answers with.
  MovieDiagHook movie_diag{};
  MovieStickyReader movie_sticky{};
  // The one MovieHost both movie callers use (movie_host_for_engine fills it).
  MovieHost movie_host{};
  InputState input{};
  const EngineServiceOps* services = nullptr;

  // The game VM (vm.h), read by the fatal-state report; vm_ready is set when
  // set-up has finished and cleared by teardown.
  GameVmState* vm = nullptr;
  uint8_t vm_ready = 0;

  uint8_t setup_phase = 0;  // 0 new .. 4 torn down

  // What set-up built beyond the fields above, and the component flags the
  // teardown reads (set when a component is ready, cleared at release).
  EngineRuntime* runtime = nullptr;
  const FileHookTable* file_hooks = nullptr;  // null: the confined file layer's
  uint8_t assets_ready = 0;
  uint8_t display_ready = 0;
  uint8_t fonts_ready = 0;
  uint8_t controller_ready = 0;
  uint8_t audio_ready = 0;
  uint8_t debugger_ready = 0;
  DebuggerState* debugger = nullptr;  // the console debugger (debug/)
  FILE* debugger_input = nullptr;     // its console's input; null: stdin
  uint8_t popup_ready = 0;
};

// --- Graphics configuration of a game ---------------------------------------

// The game's descriptor row, or an all-zero record for a game without one.
GameSurfaceConfig game_surface_size(GameId game);

// Whether the normal path has a driver for the game (a GameDescriptor).
bool game_has_descriptor(GameId game);

// --- Set-up, run and teardown -------------------------------------------------

struct EngineRunResult {
  uint32_t value = 0;  // the exit status when no exit hook recorded one
  Error error = Error::None;
};

// The Engine's set-up and run, and its teardown.
struct EngineInstanceOps {
  EngineRunResult (*run)(Engine& e, uint8_t start_in_debugger);
  Error (*teardown)(Engine& e);
};
const EngineInstanceOps& engine_instance();

EngineRunResult engine_instance_run(Engine& e, uint8_t start_in_debugger);
Error engine_instance_teardown(Engine& e);

// Test-only: a stand-in Engine set-up; nullptr restores the default.
void engine_testing_set_instance(const EngineInstanceOps* ops);

}  // namespace kz3
