// ui/menu_mirror.cpp: the drivers' state mirrors. A driver works on its own
// copies of some engine values (display slot, dirty flags, view and zoom
// rectangles, font size, shadow style and colours); a synchronisation
// pushes whatever the driver changed since the last one, then pulls the
// engine's values into both copies, so a value changed on both sides keeps
// the driver's change.
#include <cstring>

#include "gfx/gfx.h"
#include "ui/menu.h"
#include "text/text.h"

namespace kz3 {
namespace {

bool same(const GfxRect& a, const GfxRect& b) {
  return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}
bool same(const ZoomGroup& a, const ZoomGroup& b) {
  return same(a.zoom, b.zoom) && a.zoom_flag == b.zoom_flag;
}
template <class T>
bool same(const T& a, const T& b) {
  return a == b;
}

// Two-way: push a changed copy, then take the engine's value.
template <class T>
void two_way(Mirrored<T>& m, T& engine) {
  if (!same(m.current, m.last)) engine = m.current;
  m.current = m.last = engine;
}

}  // namespace

void menu_settings_mirror_vexa(VexaMirror& m, const GfxContext& g, const FontState& f) {
  if (m.engine_flag) two_way(m.flag, *m.engine_flag);
  m.display_slot = g.screen_slot;
  m.font_size = f.current_size;
  for (int i = 0; i < 2; ++i)
    if (m.engine_blocks[i]) std::memcpy(m.blocks[i], m.engine_blocks[i], 16);
}

void menu_settings_mirror_value(ValueMirror& m) {
  if (m.engine) two_way(m.value, *m.engine);
}

void menu_settings_mirror_init(GlimtMirror& m, void* owner, uint32_t word_a, uint32_t word_b,
                               const GfxContext& g, const FontState& f) {
  m.owner = owner;
  m.words[0] = word_a;
  m.words[1] = word_b;
  m.shadow_style.current = m.shadow_style.last = f.shadow_style;
  for (uint32_t i = 0; i < 16; ++i)
    m.dirty[i].current = m.dirty[i].last = g.slots[i].dirty_flag & 1;
}

void menu_settings_mirror_glimt(GlimtMirror& m, GfxContext& g, FontState& f) {
  for (uint32_t i = 0; i < 16; ++i) {
    Mirrored<uint8_t>& d = m.dirty[i];
    if (d.current != d.last) g.slots[i].dirty_flag = d.current;
    d.current = d.last = g.slots[i].dirty_flag & 1;
  }
  two_way(m.shadow_style, f.shadow_style);
}

void menu_settings_mirror_brenn(BrennMirror& m, GfxContext& g) {
  SurfaceSlot& s = g.slots[0];
  if (!same(m.view.current, m.view.last) || !same(m.zoom.current, m.zoom.last)) {
    s.view = m.view.current;
    s.zoom = m.zoom.current.zoom;
    s.zoom_flag = m.zoom.current.zoom_flag;
  }
  m.view.current = m.view.last = s.view;
  m.zoom.current = m.zoom.last = ZoomGroup{s.zoom, s.zoom_flag};
}

void menu_settings_mirror_morivanta(MorivantaMirror& m, GfxContext& g, FontState& f) {
  SurfaceSlot& s = g.slots[0];
  if (!same(m.zoom.current, m.zoom.last)) {
    s.zoom = m.zoom.current.zoom;
    s.zoom_flag = m.zoom.current.zoom_flag;
  }
  m.zoom.current = m.zoom.last = ZoomGroup{s.zoom, s.zoom_flag};
  two_way(m.shadow_style, f.shadow_style);
}

void menu_settings_mirror_ostrel(OstrelMirror& m) {
  for (int i = 0; i < 3; ++i)
    if (m.engine[i]) two_way(m.values[i], *m.engine[i]);
}

void menu_settings_mirror_pallowen(PallowenMirror& m, FontState& f) {
  two_way(m.shadow_style, f.shadow_style);
  m.shadow_index = f.colours.shadow_index;
  m.text_index = f.colours.text_index;
}

}  // namespace kz3
