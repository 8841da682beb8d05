// games/tavernoki/engine_tavernoki.cpp: the wiring row of tavernoki (script mode):
// the variant record over the Engine's graphics, fonts, input, audio, files
// and frame services, the driver record of the System and Util calls, the
// TXT and STR text handler (the text hook's mode 1 in the engine's fonts),
// the start action, and the release.
#include <new>

#include "assets/arc/archive.h"
#include "audio/audio_interface.h"
#include "config/config.h"
#include "games/tavernoki/tavernoki.h"
#include "runtime/engine_runtime.h"
#include "text/text.h"
#include "text/text_output.h"

namespace kz3 {
namespace {

struct TavernokiWiring {
  Allocator allocator{};
  TavernokiVariant variant{};
  TavernokiDriver driver{};
  TextHandlerTable text{};
};
struct PayloadLink {
  TavernokiWiring* wiring = nullptr;
};
static_assert(sizeof(PayloadLink) <= kVariantPayloadBytes);

PayloadLink& link(GameDriverState& d) { return *reinterpret_cast<PayloadLink*>(d.payload); }
EngineRuntime& rt_of(void* ctx) { return *static_cast<EngineRuntime*>(ctx); }

Result<uint8_t> button(void* ctx, uint32_t n) {
  EngineServiceTable& t = rt_of(ctx).services;
  if (!t.input_state) return Error::UnboundOperation;
  return t.input_state(t.context, n);
}

Result<TavernokiPoint> pointer(void* ctx) {
  EngineServiceTable& t = rt_of(ctx).services;
  if (!t.mouse_position) return Error::UnboundOperation;
  TavernokiPoint p;
  if (Error e = t.mouse_position(t.context, &p.x, &p.y); e != Error::None) return e;
  return p;
}

Error warp(void* ctx, TavernokiPoint p) {
  SysCommandBuilder b(static_cast<SysCommand>(25));
  b.field(0, static_cast<uint32_t>(p.x)).field(1, static_cast<uint32_t>(p.y));
  return sys_command(rt_of(ctx).services, b.c);
}

Error run_frame(void* ctx) {
  EngineRuntime& rt = rt_of(ctx);
  return rt.vm ? sys_engine_frame(*rt.vm) : Error::UnboundOperation;
}

uint64_t tick(void* ctx) {
  EngineServiceTable& t = rt_of(ctx).services;
  if (!t.ticks) return 0;
  auto r = t.ticks(t.context);
  return r.ok() ? r.value : 0;
}

// The VM's wait flag: the interrupt flag over `flags` (a mask of 0xFFFF
// counts as set), which a script sets when it leaves for another script; the
// map's button and key waits give way to it.
Result<uint8_t> wait_flag(void* ctx) {
  KZ3_TRY_READ(set, vm_flag_test(rt_of(ctx).memory, kFlagInterrupt));
  return static_cast<uint8_t>(set ? 1 : 0);
}

Error pump(void* ctx) {
  GfxContext& g = rt_of(ctx).engine->gfx;
  if (!g.services.pump_host || !g.services.platform) return Error::UnboundOperation;
  return g.services.pump_host(*g.services.platform);
}

void sleep_ms(void* ctx, uint32_t ms) {
  GfxContext& g = rt_of(ctx).engine->gfx;
  if (g.services.sleep && g.services.platform) (void)g.services.sleep(*g.services.platform, ms);
}

// One glyph in the pair {background, foreground}; the text context's pair
// is put back afterwards.
Error glyph(void* ctx, int32_t x, int32_t y, uint32_t code_point, uint8_t bg, uint8_t fg) {
  EngineRuntime& rt = rt_of(ctx);
  FontState& f = rt.fonts;
  GfxContext& g = rt.engine->gfx;
  const GfxTextColours saved = f.colours;
  gfx_set_text_colors(g, f.colours, bg, fg);
  const GlyphAdvance a = text_draw_glyph(f, x, y, 0, code_point);
  f.colours = saved;
  return a.error;
}

Result<ArchiveData*> load_sound(void* ctx, std::string_view name) {
  return audio_load_source(rt_of(ctx).assets, 2, name);
}

Error release_sound(void*, ArchiveData* data) { return archive_data_release(data); }

// tavernoki_draw_text: TXT and STR at the text cursor.
Error draw_text(void* ctx, void*, std::string_view text) {
  EngineRuntime& rt = rt_of(ctx);
  TextDriver td = text_driver_with_fonts(rt.draw_state, rt.fonts, rt.memory);
  return text_hook_draw_mode1(td, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string_view text_of(const OwnedText& t) {
  return text_present(t) ? t.text() : std::string_view();
}

Error construct(EngineModuleContext& c) {
  EngineRuntime& rt = c.rt;
  Engine& e = c.engine;
  void* mem = allocator_alloc(e.allocator, sizeof(TavernokiWiring), alignof(TavernokiWiring));
  if (!mem) return Error::OutOfMemory;
  auto* w = new (mem) TavernokiWiring();
  w->allocator = e.allocator;
  new (c.state.payload) PayloadLink{w};
  TavernokiVariant& v = w->variant;
  std::string_view exe, digest;
  if (e.options) {
    exe = text_of(e.options->executable_path);
    digest = text_of(e.options->tavernoki_exe_sha256);
  }
  if (Error err = tavernoki_variant_init(v, exe, digest); err != Error::None) return err;
  v.allocator = e.allocator;
  v.gfx = &e.gfx;
  v.audio = &e.audio;
  v.files = &rt.files;
  v.diag = platform_game_diag_hook(rt.platform);
  v.host = {&rt, button, pointer, warp, run_frame, tick, wait_flag, pump, sleep_ms, glyph,
            load_sound, release_sound};
  v.vm = rt.vm;
  v.services_bound = 1;
  v.map_mode = 1;
  tavernoki_driver_bind(w->driver, &rt.services, &v, &rt.save);
  w->driver.vintalia = &rt.vintalia;
  w->text.context = &rt;
  w->text.draw_mode1 = draw_text;
  w->driver.link.text = &w->text;
  c.state.driver_payload = &w->driver;
  c.state.driver_tag = static_cast<uint8_t>(rt.descriptor->driver);
  return Error::None;
}

Error start(EngineModuleContext& c) {
  TavernokiWiring* w = link(c.state).wiring;
  if (!w) return Error::GameNotConstructed;
  w->variant.fade_flag = 0;
  return Error::None;
}

Error install_hooks(EngineModuleContext&) { return Error::None; }

void snapshot(EngineRuntime& rt, SnapshotTraceRecord& r) {
  if (!rt.engine || !rt.engine->driver_state) return;
  const TavernokiWiring* w = link(*rt.engine->driver_state).wiring;
  if (!w) return;
  tavernoki_snapshot(w->variant, rt.memory, r.tavernoki_value);
  r.tavernoki = &r.tavernoki_value;
}

Error release(EngineModuleContext& c) {
  TavernokiWiring* w = link(c.state).wiring;
  if (!w) return Error::None;
  tavernoki_variant_release(w->variant);
  const Allocator a = w->allocator;
  w->~TavernokiWiring();
  allocator_free(a, w, sizeof(TavernokiWiring), alignof(TavernokiWiring));
  link(c.state).wiring = nullptr;
  return Error::None;
}

// The campaign trace's own calls of the game: the map's System calls and the
// battle (Util 0) with the map module's Util 100.
bool trace_calls(GameHookTag tag, uint32_t n) {
  if (tag == GameHookTag::System) return n == 2 || n == 5 || n == 9 || n == 11 || n == 14;
  return n == 0 || n == 100;
}

}  // namespace

extern const GameModuleRow kTavernokiModule = {construct, start,    install_hooks,
                                                release,   snapshot, trace_calls};

}  // namespace kz3
