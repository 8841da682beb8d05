// runtime/engine_requests.h: the two request executors of the game VM
// (text_command_execute, text_service_execute) over their request context,
// the run-state guards of the driver hooks, and the small engine hooks that
// set-up installs (game service table, exit, restart, ticks forwarders).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"
#include "vm/vm.h"

namespace kz3 {

struct AnimContext;
struct FontState;
struct GameDriverState;
struct GfxContext;
struct InputState;
struct PlatformContext;
struct RunConfig;
struct TextCaptureState;

// --- Memory files (requests 12 and 13) ---------------------------------------

struct MemoryFileEntry {
  OwnedBytes name;  // NUL-terminated copy
  uint32_t kind = 0;  // 0 "a", 1 "a6", 2 "mes", 3 "s4", 4 any other
  uint32_t start = 0;
  uint32_t end = 0;  // one past the last byte
};
// Two ranges of a loaded region that name memory files; -1: none.
struct LoadedRegion {
  int64_t start[2] = {-1, -1};
  int64_t length[2] = {-1, -1};
};
struct MemoryFileList {
  Allocator allocator{};
  MemoryFileEntry* entries = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  LoadedRegion* regions = nullptr;
  size_t region_count = 0;
  uint8_t strict = 0;  // an overlapping registration is refused
};
Error memory_files_forget(MemoryFileList& l, uint32_t address, uint32_t length);
Error memory_files_register(MemoryFileList& l, std::string_view name, uint32_t address,
                            uint32_t size);
void memory_files_free(MemoryFileList& l);

// --- Request context -----------------------------------------------------------

// The trace hooks of the campaign trace (empty unless the trace is on).
struct RequestTraceHook {
  void* ctx = nullptr;
  void (*fixed)(void* ctx, GameVmState& vm, const HostRequest& r) = nullptr;
  void (*payload)(void* ctx, GameVmState& vm, const GameHookRequest& r, uint8_t phase) = nullptr;
  uint8_t enabled = 0;
};

// The debugger's breakpoints follow the loaded files: `loaded` after a file
// was entered (request 13), `forget` before a range is overwritten (request
// 12, while the overlapped files are still listed). Empty: no debugger.
struct RequestBreakpointHook {
  void* ctx = nullptr;
  Error (*loaded)(void* ctx, std::string_view name, uint32_t start, uint32_t size) = nullptr;
  void (*forget)(void* ctx, uint32_t address, uint32_t length) = nullptr;
};

// A per-game hook around the engine's own text drawing (payload kind 3):
// `before` runs first (the vorimel family's text hook, the tesparole fill
// rule); an error is the request's result.
struct TextDrawHook {
  void* ctx = nullptr;
  Error (*before)(void* ctx, GameVmState& vm, std::string_view text) = nullptr;
};

// The services of the fixed requests. Each operation is required where its
// request kind is served; tests replace any of them.
struct RequestServices {
  void* ctx = nullptr;
  Error (*input_step)(void* ctx) = nullptr;       // 5
  Error (*animation_tick)(void* ctx) = nullptr;   // 6
  Error (*present)(void* ctx) = nullptr;          // 8
  // Bold (kind 4): "MissingFont" when no fonts are loaded.
  Error (*bold)(void* ctx, uint16_t weight) = nullptr;
  // The engine's own text drawing (payload kind 3 without a handler).
  Error (*draw_text)(void* ctx, GameVmState& vm, std::string_view text) = nullptr;
};

struct RequestContext {
  Allocator allocator{};
  RequestServices services{};
  VmMemory* memory = nullptr;
  TextCaptureState* capture = nullptr;
  BacklogRing* backlog = nullptr;
  MemoryFileList files{};
  VmDiagSink* diag = nullptr;
  GameDriverState* driver = nullptr;
  TextDrawHook text_hook{};
  RequestTraceHook trace{};
  RequestBreakpointHook breakpoints{};
  // A program fault (a request the VM cannot make): the host is told.
  void* fault_ctx = nullptr;
  void (*fault)(void* ctx, std::string_view what) = nullptr;
};

// VmServiceTable slots 5 and 6 (ctx: the RequestContext).
Error text_command_execute(void* ctx, GameVmState& vm, const HostRequest& r);
Error text_service_execute(void* ctx, GameVmState& vm, const GameHookRequest& r);
// The fixed-request executor for a raw kind byte (kinds above 13 are the
// program fault "Unexpected").
Error text_command_execute_kind(RequestContext& c, GameVmState& vm, uint8_t kind,
                                const HostRequest& r);

// --- Run-state guard ---------------------------------------------------------

// The refusal of a bound state, or None when a call is allowed (2, 3).
Error game_driver_guard(uint8_t bound_state);
Error platform_svc_game_hook_1(GameDriverState& d, uint8_t kind);
Error platform_svc_game_hook_2(GameDriverState& d, const CallRequest& r);
Error platform_svc_game_hook_3(GameDriverState& d, const CallRequest& r);
Error platform_svc_game_hook_4(GameDriverState& d, const TextRequest& r);
Error platform_svc_game_hook_5(GameDriverState& d, std::string_view name);
Error platform_svc_game_hook_6(GameDriverState& d, const MenuDefinition& m);
Error platform_svc_game_hook_7(GameDriverState& d);

// Frees a GameDriverState unless it is still bound ("GameStillConstructed").
Error engine_destroy_state(GameDriverState* d);

// --- Engine hooks ----------------------------------------------------------------

struct EngineForwardRecord {
  void* ctx = nullptr;
  Error (*fn)(void* ctx, uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e) = nullptr;
};
// Calls the function; its error, or "ExitRequested" when it answered none.
Error engine_exit_forward(const EngineForwardRecord& r, uint64_t a, uint64_t b, uint64_t c,
                          uint64_t d, uint64_t e);
struct EngineForward2 {
  void* ctx = nullptr;
  Error (*fn)(void* ctx, uint64_t a, uint64_t b) = nullptr;
};
Error engine_forward2(const EngineForward2& r, uint64_t a, uint64_t b);
// The platform tick count in ms (ctx: the PlatformContext).
uint32_t engine_hook_forward(void* platform);
// Restarts the game through the RunConfig's restart hook. Without a host
// hook nothing is executed: "MissingSavedProcess" (a sticky error wins).
Error engine_restart_hook(PlatformContext& p, uint64_t a, uint64_t b, uint64_t c,
                          uint64_t d, uint64_t e);

// The game service table: fills the EngineServiceTable's view size from the
// screen; a negative size is a program fault ("Unexpected").
Error platform_game_ops_init(EngineServiceTable& t, int32_t* view_size /* [2] */,
                             int64_t width, int64_t height);
bool platform_game_ops_equal(const EngineServiceTable& a, const EngineServiceTable& b);
bool platform_vm_service_ops_equal(const VmServiceTable& a, const void* ctx_a,
                                   const VmServiceTable& b, const void* ctx_b);

}  // namespace kz3
