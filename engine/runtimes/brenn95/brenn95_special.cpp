// runtimes/brenn95/brenn95_special.cpp: the brenn95 kind of the special path:
// the launch hands the launcher's arguments to the runtime's own creation,
// the loop runs the start script and chains scripts until the top level
// finishes, and the teardown is the runtime's release. The Session's acts
// forward to the runtime.
#include "runtimes/brenn95/brenn95_special.h"

#include <cstring>

namespace kz3 {
namespace {

const Brenn95Services& services_of(const SpecialRuntime& rt) { return *rt.row->brenn95; }
Brenn95Runtime& runtime_of(const SpecialRuntime& rt) {
  return *static_cast<Brenn95Runtime*>(rt.payload);
}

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
  const void* nul = field ? std::memchr(field, 0, kBrenn95ChainNameBytes) : nullptr;
  if (!nul) return Error::UnterminatedBrenn95ScriptName;
  return std::string_view(reinterpret_cast<const char*>(field),
                          static_cast<const uint8_t*>(nul) - field);
}

}  // namespace

bool brenn95_special_bound(const SpecialRuntimeRow& row) {
  const Brenn95Services* s = row.brenn95;
  return s && row.select_fonts && s->create && s->output && s->start_script && s->load_script &&
         s->run_script && s->next_script && s->set_top_flow && s->destroy;
}

Error brenn95_special_launch(const SpecialRuntimeRow& row, const SpecialLaunch& a,
                             SpecialRuntime& out) {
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
  if (start.size() > kBrenn95StartNameMax) start = start.substr(0, kBrenn95StartNameMax);
  start = start.substr(0, start.find('\0'));
  if (Error e = sv.load_script(r, start); e != Error::None) return e;
  sv.set_top_flow(r, kBrenn95FlowRunning);
  for (;;) {
    const Brenn95Run run = sv.run_script(r);
    if (run.error != Error::None) return run.error;
    switch (run.status) {
      case 1:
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

void brenn95_special_teardown(SpecialRuntime& rt) {
  services_of(rt).destroy(&runtime_of(rt));
  rt.payload = nullptr;
}

// The services are bound as the runtime is built; until then a session on
// it says so.
namespace {
constexpr Brenn95Services kBrenn95Services{};
}  // namespace

const SpecialRuntimeRow kBrenn95SpecialRow = {
    .brenn95 = &kBrenn95Services,
    .bound = brenn95_special_bound,
    .select_fonts = nullptr,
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
