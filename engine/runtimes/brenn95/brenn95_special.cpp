// runtimes/brenn95/brenn95_special.cpp: the brenn95 kind of the special path:
// the launch hands the launcher's arguments to the runtime's own creation
// (which chooses its fonts from the resource folder), the loop runs the
// start script and chains scripts until the top level finishes or the game
// ends itself, and the teardown is the runtime's release. The Session's acts forward to the
// runtime.
#include "runtimes/brenn95/brenn95_special.h"

#include <cstring>

#include "core/byte_order.h"
#include "debug/state_document.h"
#include "runtimes/brenn95/brenn95_runtime.h"

namespace kz3 {
namespace {

// Connects the special path to the runtime through two tables: kBrenn95SpecialRow holds the steps
// and acts, and kBrenn95Services, reached through the row, holds the calls into the runtime. A
// launch has a LauncherBridge allocated, creates the runtime with that bridge as its hook context,
// and keeps the runtime in rt.payload, where the later steps find it. Output, run and the acts
// therefore need a successful launch before them. Teardown destroys the runtime first, then the
// bridge, and clears the payload.
const Brenn95Services& services_of(const SpecialRuntime& rt) { return *rt.row->brenn95; }
Brenn95Runtime& runtime_of(const SpecialRuntime& rt) {
  return *static_cast<Brenn95Runtime*>(rt.payload);
}

// The acts treat a null service as nothing to do. The rate is handed back as given even when no
// service took it.
uint32_t act_frame_rate(SpecialRuntime& rt, uint32_t f) {
  if (const auto fn = services_of(rt).set_frame_rate) fn(runtime_of(rt), f);
  return f;
}
void act_redraw(SpecialRuntime& rt) {
  if (const auto fn = services_of(rt).mark_redraw) fn(runtime_of(rt));
}
void act_reset_input(SpecialRuntime& rt) {
  if (const auto fn = services_of(rt).reset_input) fn(runtime_of(rt));
}
void act_pause_audio(SpecialRuntime& rt, bool paused) {
  if (const auto fn = services_of(rt).pause_audio) fn(runtime_of(rt), paused);
}
Error act_capture(SpecialRuntime& rt) {
  const auto fn = services_of(rt).capture_present;
  return fn ? fn(runtime_of(rt)) : Error::None;
}

// The chained name: at most 31 bytes, its NUL within the 32-byte field.
Result<std::string_view> chained_name(const uint8_t* field) {
  // A null field and a field without a NUL in its 32 bytes give the same error. The view returned
  // points into the field itself, so it holds just as long as the field is unchanged.
  const void* nul = field ? std::memchr(field, 0, kBrenn95ChainNameBytes) : nullptr;
  if (!nul) return Error::UnterminatedBrenn95ScriptName;
  return std::string_view(reinterpret_cast<const char*>(field),
                          static_cast<const uint8_t*>(nul) - field);
}

}  // namespace

// Lists the services the steps call without a null check. The optional acts and state_fill are
// left out because a runtime can run without them.
bool brenn95_special_bound(const SpecialRuntimeRow& row) {
  const Brenn95Services* s = row.brenn95;
  return s && s->create && s->output && s->start_script && s->load_script && s->run_script &&
         s->next_script && s->set_top_flow && s->destroy;
}

Error brenn95_special_launch(const SpecialRuntimeRow& row, const SpecialLaunch& a,
                             SpecialRuntime& out) {
  // The tag is set before the checks, so a failed launch is still marked as this kind, with no
  // payload written. rt.row is not set here, though the other steps read their services through
  // it.
  out.tag = RuntimeKind::Brenn95;
  if (!brenn95_special_bound(row)) return Error::Unimplemented;
  RuntimeHostHooks hooks = a.hooks;
  hooks.enabled = 1;
  Result<Brenn95Runtime*> r = row.brenn95->create(a, hooks);
  if (!r.ok()) return r.error;
  out.payload = r.value;
  return Error::None;
}

SpecialOutput brenn95_special_output(const SpecialRuntime& rt) {
  return services_of(rt).output(runtime_of(rt));
}

Error brenn95_special_run(SpecialRuntime& rt) {
  const Brenn95Services& sv = services_of(rt);
  Brenn95Runtime& r = runtime_of(rt);
  std::string_view start = sv.start_script(r);
  // Cut twice: to 260 bytes, then at the first NUL. Without a NUL find gives npos, and substr
  // keeps the whole name.
  if (start.size() > kBrenn95StartNameMax) start = start.substr(0, kBrenn95StartNameMax);
  start = start.substr(0, start.find('\0'));
  if (Error e = sv.load_script(r, start); e != Error::None) return e;
  // Written once, after the first script has loaded, so a failed load leaves the flow word
  // untouched. Chained scripts run under the same value.
  sv.set_top_flow(r, kBrenn95FlowRunning);
  for (;;) {
    const Brenn95Run run = sv.run_script(r);
    // The game's own end, asked by its script or by a quit of its window,
    // is a normal end of the run.
    if (run.error == Error::NativeScriptExit || run.error == Error::NativeQuitRequested)
      return Error::None;
    if (run.error != Error::None) return run.error;
    switch (run.status) {
      case 1:
        // Continues the for loop, not the switch: the loaded script runs again without a new load.
        continue;
      case 5: {
        Result<std::string_view> next = chained_name(sv.next_script(r));
        if (!next.ok()) return next.error;
        if (Error e = sv.load_script(r, next.value); e != Error::None) return e;
        continue;
      }
      case 0:
        sv.set_top_flow(r, kBrenn95FlowFinished);
        return Error::None;
      default:
        return Error::UnhandledBrenn95TopLevelFlow;
    }
  }
}

// Clearing the payload makes service_state answer false afterwards.
void brenn95_special_teardown(SpecialRuntime& rt) {
  services_of(rt).destroy(&runtime_of(rt));
  rt.payload = nullptr;
}

// The runtime's services: its launcher hooks reach the Session through a
// bridge that also keeps the engine-state view; the bridge lives as long as
// the runtime.
namespace {

// Keeps its own allocator because it is freed after the runtime is gone. The view is stored here
// so that service_state can hand out a pointer to it.
struct LauncherBridge {
  Allocator allocator{};
  RuntimeHostHooks hooks{};
  AssemblyStateView view{};
};

// Holds for runtimes made by service_create, which puts the bridge in the hook context.
LauncherBridge& bridge_of(const Brenn95Runtime& r) {
  return *static_cast<LauncherBridge*>(r.launcher_hooks.context);
}

Error bridge_poll(void* ctx) {
  const RuntimeHostHooks& h = static_cast<LauncherBridge*>(ctx)->hooks;
  return h.poll && h.session ? h.poll(*h.session) : Error::None;
}
void bridge_write(void* ctx, const void* bytes, size_t length) {
  const RuntimeHostHooks& h = static_cast<LauncherBridge*>(ctx)->hooks;
  if (h.log_write) (void)h.log_write(h.session, bytes, length);
}
// Without a key hook or a key session the key counts as not held.
bool bridge_key(void* ctx, uint32_t scancode) {
  const RuntimeHostHooks& h = static_cast<LauncherBridge*>(ctx)->hooks;
  return h.key_state && h.key_session && h.key_state(*h.key_session, scancode) != 0;
}

// The bridge comes first because its address goes into the creation arguments. If the runtime then
// fails to start, the bridge is freed here; otherwise it lives until service_destroy.
Result<Brenn95Runtime*> service_create(const SpecialLaunch& a, const RuntimeHostHooks& hooks) {
  LauncherBridge* bridge = allocator_new<LauncherBridge>(a.allocator);
  if (!bridge) return Error::OutOfMemory;
  bridge->allocator = a.allocator;
  bridge->hooks = hooks;
  Brenn95CreateArgs args;
  args.allocator = a.allocator;
  args.game_root = a.game_root ? a.game_root : "";
  args.save_root = a.save_root ? a.save_root : "";
  args.resource_folder = a.resource_folder ? a.resource_folder : "";
  args.text_scale = a.text_scale;
  // Set just for a non-null pointer, since a string_view cannot be built from null.
  if (a.custom_font) args.custom_font = std::string_view(a.custom_font);
  args.hooks.context = bridge;
  args.hooks.poll = bridge_poll;
  args.hooks.write_trace = bridge_write;
  args.hooks.key_context = bridge;
  args.hooks.key_down = bridge_key;
  // key_down is set in either case and answers false without a hook; this flag tells that case
  // apart from a key that is up.
  args.hooks.key_query_present = hooks.key_state ? 1 : 0;
  args.hooks.present = 1;
  Result<Brenn95Runtime*> r = brenn95_runtime_create(args);
  if (!r.ok()) allocator_delete(a.allocator, bridge);
  return r;
}

void service_destroy(Brenn95Runtime* r) {
  if (!r) return;
  // Fetched before the destroy, because the way to the bridge leads through the runtime's record.
  // The bridge outlives the runtime so that a failed destroy can still be reported through its
  // hooks.
  LauncherBridge* bridge = &bridge_of(*r);
  if (Error e = brenn95_runtime_destroy(r); e != Error::None)
    special_post_fault(bridge->hooks, "the save folder handle was not open", e);
  allocator_delete(bridge->allocator, bridge);
}

Brenn95LoaderHooks loader_hooks(Brenn95Runtime& r) {
  return {r.host.loader_owner, r.host.load_asset, r.host.trace_asset_load};
}

// The document points at the bridge's one view: the next call overwrites it, and it ends with the
// runtime.
bool service_state(const SpecialRuntime& rt, NativeStateView& out) {
  if (!rt.payload) return false;
  Brenn95Runtime& r = runtime_of(rt);
  LauncherBridge& bridge = bridge_of(r);
  brenn95_state_view(r, bridge.view);
  out.tag = 0;
  out.assembly = &bridge.view;
  return true;
}

constexpr Brenn95Services kBrenn95Services{
    .create = service_create,
    .output = [](const Brenn95Runtime& r) {
      return SpecialOutput{r.gfx.window, kBrenn95ScreenWidth, kBrenn95ScreenHeight};
    },
    .start_script = [](const Brenn95Runtime& r) {
      // strnlen keeps the read inside the field when the name fills it without a NUL.
      return std::string_view(r.config.startup, strnlen(r.config.startup, sizeof r.config.startup));
    },
    .load_script = [](Brenn95Runtime& r, std::string_view name) {
      return brenn95_load_script(r.loader, r.interp, loader_hooks(r), name);
    },
    .run_script = [](Brenn95Runtime& r) {
      const Brenn95BlockResult b = brenn95_run_script(r.interp);
      return Brenn95Run{b.error, static_cast<uint8_t>(b.flow)};
    },
    .next_script = [](const Brenn95Runtime& r) -> const uint8_t* { return r.guest; },
    .set_top_flow = [](Brenn95Runtime& r, uint32_t flow) {
      store_le32(r.guest + 8324, flow);
    },
    .destroy = service_destroy,
    .set_frame_rate = [](Brenn95Runtime& r, uint32_t f) {
      // An unchanged limit returns early, so setting the same rate again does not restart the
      // pacing.
      if (r.gfx.frame_rate_limit == f) return;
      r.gfx.frame_rate_limit = f;
      gfx_reset_pacing(r.gfx);
    },
    .mark_redraw = [](Brenn95Runtime& r) { gfx_mark_full(r.gfx.slots[0]); },
    .reset_input = [](Brenn95Runtime& r) { brenn95_clear_keys(r); },
    .pause_audio = [](Brenn95Runtime& r, bool paused) { special_mixer_pause(r.mixer, paused); },
    .capture_present = [](Brenn95Runtime& r) {
      // Marking the whole slot first makes the update present even when nothing was drawn since
      // the last one.
      gfx_mark_full(r.gfx.slots[0]);
      return gfx_update_if_dirty(r.gfx);
    },
    .state_fill = service_state,
};

}  // namespace

const SpecialRuntimeRow kBrenn95SpecialRow = {
    .brenn95 = &kBrenn95Services,
    .bound = brenn95_special_bound,
    .launch = brenn95_special_launch,
    .output = brenn95_special_output,
    .run = brenn95_special_run,
    .teardown = brenn95_special_teardown,
    .set_frame_rate = act_frame_rate,
    .mark_redraw = act_redraw,
    .reset_input = act_reset_input,
    .pause_audio = act_pause_audio,
    .capture_present = act_capture,
    .battle_menu = nullptr,
};

}  // namespace kz3
