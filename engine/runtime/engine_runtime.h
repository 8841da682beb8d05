// runtime/engine_runtime.h: what the Engine's set-up builds beyond the Engine's
// host-facing fields: the platform context and tables, the asset store, the
// VM memory, the game VM with its service tables, fonts, text capture, the
// animation player, the save backend, the request context, and the wiring
// table of the per-game modules. Private to the set-up, run and teardown.
#pragma once

#include <cstdint>
#include <string_view>

#include "gfx/anim.h"
#include "assets/asset.h"
#include "ui/cursor.h"
#include "rows/game_descriptor.h"
#include "platform/platform_context.h"
#include "ui/popup_menu.h"
#include "saves/save_backend.h"
#include "system/sys.h"
#include "runtime/engine_command_side.h"
#include "runtime/engine_record.h"
#include "runtime/engine_requests.h"
#include "runtime/trace_snapshot.h"
#include "text/text.h"
#include "text/texthook.h"
#include "vm/vm.h"

namespace kz3 {

// --- Per-game modules -----------------------------------------------------------

struct EngineModuleContext {
  Engine& engine;
  EngineRuntime& rt;
  GameDriverState& state;
};

// One row per GameId: the module's record constructor with its hooks (step
// 20), its start action (step 23), its animation and graphics hooks, and
// its release step. A row without a constructor is a game whose module is
// not built: set-up refuses it before anything opens.
struct GameModuleRow {
  Error (*construct)(EngineModuleContext& c) = nullptr;
  Error (*start)(EngineModuleContext& c) = nullptr;
  Error (*install_hooks)(EngineModuleContext& c) = nullptr;
  Error (*release)(EngineModuleContext& c) = nullptr;
  // Optional: fills the snapshot line's objects of the game (its own
  // records and the dungeon); without it they stay null or zero.
  void (*snapshot)(EngineRuntime& rt, SnapshotTraceRecord& r) = nullptr;
  // The game's own System (tag System) and Util (tag Util) calls that the
  // campaign trace records, beside those it records for every game (System
  // 4, 7 and 20; Util 300 and 301). Util calls it names are written every
  // time, other Util calls once within 500 ms; null: none of its own.
  bool (*trace_calls)(GameHookTag tag, uint32_t number) = nullptr;
};
const GameModuleRow& engine_module_row(GameId game);
// Test-only: a stand-in module for one GameId; nullptr restores the row.
void engine_testing_set_module(GameId game, const GameModuleRow* row);

// The game service table's engine services (engine_peers.cpp; ctx: the
// runtime).
Result<uint8_t> engine_service_input_state(void* ctx, uint32_t input);
Error engine_service_mouse_position(void* ctx, int32_t* x, int32_t* y);
Error engine_service_colors(void* ctx, uint32_t* first, uint32_t* second);
Error engine_service_asset_load(void* ctx, std::string_view name, LoadedFile* out);
Error engine_service_cg_load(void* ctx, const LoadedFile& f, CgImage** out);
Error engine_service_asset_release(void* ctx, CgImage* image);

// --- The runtime record -------------------------------------------------------------

struct EngineRuntime {
  explicit EngineRuntime(Allocator a) : allocator(a), fonts() {}
  EngineRuntime(const EngineRuntime&) = delete;
  EngineRuntime& operator=(const EngineRuntime&) = delete;

  Allocator allocator{};
  Engine* engine = nullptr;
  const GameDescriptor* descriptor = nullptr;
  const GameModuleRow* module = nullptr;

  PlatformContext platform;
  PlatformTables tables{};
  FatalReporter fatal_reporter{};
  WarningSink warnings{};
  FileAccessContext files{};

  AssetStore assets;
  VmMemory memory{};
  BacklogRing backlog{};
  VmDiagSink vm_diag{};
  VmServiceContext vm_context{};
  GameVmState* vm = nullptr;
  RequestContext requests{};
  DriverHookTable hooks{};
  MenuRunState menu{};  // the game's nested menu runs (defmenu, menu)

  EngineServiceTable services{};
  VintaliaState vintalia{};  // vexa's and tavernoki's shared calls
  int32_t view_size[2] = {};
  uint32_t skip_delay = 16;

  FontState fonts;
  TextCaptureState capture{};
  TextDrawState draw_state{};
  AnimContext anim{};
  AnimService anim_service{};
  EngineCommandSide* command_side = nullptr;

  SaveBackendState save_state{};
  SaveBackend save{};

  CursorService cursors;
  GfxScreenshotTarget shot_target{};  // screenshots beneath the save folder
  // The popup menus: the host record and the UI services' context.
  UiContext ui{};
  PopupHost popup{};
  uint32_t text_colours[2] = {};  // the pair command 16 set last
  GfxServiceRecord map_surfaces{};  // the map module's surface services
  uint8_t chinese_text = 0;
  uint8_t known_mes = 0;  // the configured MES archive is one the game knows
};

// What the game modules' executors reach of the engine (ctx: the
// EngineRuntime): cursor_load of the cursor service (null delays: its
// default timings), the platform's text input switch, the screen texture's
// copy to the presentation renderer (none: MissingScreenTexture; an SDL
// failure is reported at site 5) and the present.
Error engine_cursor_load(void* ctx, const uint32_t* delays, uint64_t count, uint32_t first,
                         uint32_t frames);
Error engine_text_input(void* ctx, bool on);
Error engine_screen_copy(void* ctx, GfxRect src, GfxRect dst);
Error engine_screen_present(void* ctx);

// The vorimel family's executor context in a bound driver state (null
// before its record is made); for the tests of the wiring.
struct VorimelExecContext;
VorimelExecContext* engine_vorimel_exec(GameDriverState& d);

// What set-up gives brenn's menu context: its allocator, the engine service
// table, VM memory and the frame wait of its message hiding.
void engine_brenn_menu_wire(EngineRuntime& rt, BrennMenuContext& c);

// The console debugger (debug/debugger_wiring.cpp): built at set-up once
// the VM exists (the VM's breakpoint service, the loaded-file hooks, the
// platform's debugger entry), entered once before the first statement
// with -d, released at teardown.
Error engine_debugger_build(Engine& e);
// The VM's breakpoint service (ctx: the EngineRuntime).
Result<uint8_t> engine_debugger_breakpoint(void* ctx, uint64_t address);
Error engine_debugger_enter(Engine& e);
void engine_debugger_release(Engine& e);

// The wiring tables: variant tags that name a module with its own release.
inline constexpr uint8_t kVariantTagCount = 15;

}  // namespace kz3
