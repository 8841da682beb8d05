// games/vexa/engine_vexa.cpp: the wiring row of vexa: the hook context over
// the Engine's graphics, fonts, animation, assets, files, audio and game
// diagnostics; the driver record of the System and Util calls with the
// update state; the text handlers (Shift-JIS text in the text hook's mode 2,
// translated text through the layout of the translation); the translation
// table "mes_chs.bin" unless the English edition runs; the start action and
// the release.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "config/config.h"
#include "platform/platform_context.h"
#include "games/vexa/vexa.h"
#include "runtime/engine_runtime.h"
#include "text/text_output.h"
#include "text/translation.h"

namespace kz3 {
namespace {

struct VexaWiring {
  Allocator allocator{};
  VexaServices services{};
  VexaState state{};
  VexaDriver driver{};
  TextHandlerTable text{};
  TranslationHook translation{};
};
struct PayloadLink {
  VexaWiring* wiring = nullptr;
};
static_assert(sizeof(PayloadLink) <= kVariantPayloadBytes);

PayloadLink& link(GameDriverState& d) { return *reinterpret_cast<PayloadLink*>(d.payload); }
EngineRuntime& rt_of(void* ctx) { return *static_cast<EngineRuntime*>(ctx); }

std::string_view text_of(const OwnedText& t) {
  return text_present(t) ? t.text() : std::string_view();
}

TextDriver text_driver(EngineRuntime& rt) {
  return text_driver_with_fonts(rt.draw_state, rt.fonts, rt.memory);
}

Error draw_text(void* ctx, void*, std::string_view text) {
  TextDriver td = text_driver(rt_of(ctx));
  return text_hook_draw_mode2(td, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

Error draw_translated(void* ctx, void*, std::string_view text, uint8_t) {
  TextDriver td = text_driver(rt_of(ctx));
  return text_hook_output(td, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The VM's translation hook over the loaded table (ctx: the TranslationHook).
Error translate(void* ctx, std::string_view text, const uint8_t key[32], uint8_t* out,
                size_t capacity, size_t* length, bool* found) {
  *length = 0;
  *found = false;
  const TranslationHook& h = *static_cast<const TranslationHook*>(ctx);
  if (!h.table || !h.lookup) return Error::None;
  Result<TranslationText> r = h.lookup(*h.table, reinterpret_cast<const uint8_t*>(text.data()),
                                       text.size(), key, out, capacity);
  if (!r.ok()) return r.error;
  if (!r.value.text) return Error::None;
  *length = r.value.length < capacity ? r.value.length : capacity;
  if (r.value.text != out) std::memmove(out, r.value.text, *length);
  *found = true;
  return Error::None;
}

Error construct(EngineModuleContext& c) {
  EngineRuntime& rt = c.rt;
  Engine& e = c.engine;
  void* mem = allocator_alloc(e.allocator, sizeof(VexaWiring), alignof(VexaWiring));
  if (!mem) return Error::OutOfMemory;
  auto* w = new (mem) VexaWiring();
  w->allocator = e.allocator;
  new (c.state.payload) PayloadLink{w};

  VexaServices& v = w->services;
  v.gfx = &e.gfx;
  v.font = &rt.fonts;
  v.anim = &rt.anim;
  v.assets = &rt.assets;
  v.files = &rt.files;
  v.audio = &e.audio;
  v.diag = platform_game_diag_hook(rt.platform);
  VexaState& s = w->state;
  s.services = &v;
  s.palette = &e.gfx.palette;
  vexa_sync_settings(s);

  std::string_view exe;
  bool english = false;
  if (e.options) {
    exe = text_of(e.options->executable_path);
    english = e.options->english_edition != 0;
  }
  VexaDriver& d = w->driver;
  vexa_driver_init(d, e.allocator, &s, exe, english);
  d.services = &rt.services;
  d.vintalia = &rt.vintalia;
  d.saves = &rt.save;
  d.text = &rt.draw_state;
  d.glyphs = text_driver(rt).glyphs;
  d.link.vm = rt.vm;
  w->text.context = &rt;
  w->text.draw_mode2 = draw_text;
  w->text.output = draw_translated;
  d.link.text = &w->text;
  c.state.driver_payload = &d;
  c.state.driver_tag = static_cast<uint8_t>(rt.descriptor->driver);

  // The English edition's scripts carry their own text. The table lies in
  // the game folder, the working folder of set-up.
  if (english || !rt.vm) return Error::None;
  const int game_dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (game_dir < 0) return Error::None;
  const Error loaded = translation_load(w->translation, e.allocator, game_dir);
  ::close(game_dir);
  if (loaded != Error::None) return loaded;
  if (w->translation.installed) rt.vm->translation = {1, &w->translation, translate};
  return Error::None;
}

Error start(EngineModuleContext& c) {
  VexaWiring* w = link(c.state).wiring;
  if (!w) return Error::GameNotConstructed;
  vexa_start(w->driver);
  return Error::None;
}

Error release(EngineModuleContext& c) {
  VexaWiring* w = link(c.state).wiring;
  if (!w) return Error::None;
  if (c.rt.vm && c.rt.vm->translation.context == &w->translation)
    c.rt.vm->translation = VmTranslation{};
  translation_free(w->translation, w->allocator);
  const Allocator a = w->allocator;
  w->~VexaWiring();
  allocator_free(a, w, sizeof(VexaWiring), alignof(VexaWiring));
  link(c.state).wiring = nullptr;
  return Error::None;
}

uint16_t word_or_zero(const VmMemory& m, uint64_t at) {
  return vm_mem_fits(m, at, 2) ? static_cast<uint16_t>(m.image[at] | m.image[at + 1] << 8) : 0;
}

// The snapshot line's reflector (its system variables) and, while the heap
// holds the layout's value, the 20 inventory bytes at the heap.
void snapshot(EngineRuntime& rt, SnapshotTraceRecord& r) {
  const VmMemory& m = rt.memory;
  if (!m.layout) return;
  SnapshotReflector& f = r.reflector_value;
  f.graphpoint = word_or_zero(m, vm_sysvar16_raw_offset(m, 138));
  for (uint32_t i = 0; i < 8; ++i) {
    f.savepoints[i] = word_or_zero(m, vm_sysvar16_raw_offset(m, 192 + i));
    f.markers[i] = {word_or_zero(m, vm_sysvar16_raw_offset(m, 200 + 2 * i)),
                    word_or_zero(m, vm_sysvar16_raw_offset(m, 201 + 2 * i))};
  }
  r.reflector = &f;
  const Result<uint16_t> heap = vm_sysvar_read(m, SysVar::Heap);
  if (!heap.ok() || heap.value != m.layout->heap_initial) return;
  for (uint32_t i = 0; i < 20; ++i)
    r.inventory_value[i] = vm_mem_fits(m, uint64_t{heap.value} + i, 1) ? m.image[heap.value + i] : 0;
  r.inventory = r.inventory_value;
}

}  // namespace

extern const GameModuleRow kVexaModule = {construct, start, nullptr, release, snapshot};

}  // namespace kz3
