// games/ivra/ivra_cursor.cpp: ivra's cursor shapes with their two
// alternating frames, and the menu-bar mode that the pointer on the top
// row of the screen enters.
#include "games/ivra/ivra.h"
#include "games/ivra/ivra_private.h"

namespace kz3 {
namespace {

// Alternates the pointer between the two pictures of one shape, and swaps in shape 0 while
// menu-bar mode is on. Setting a shape starts its cycle anew; ivra_cursor_step, called again and
// again, moves the cycle on once next_tick is due. Entering the bar saves the shape and visibility
// that ivra_cursor_reset later puts back, and `bar.mode` tells both whether that saved state is in
// force.
constexpr int32_t kFirstFrame = 15, kFrame = 480;

void show_handle(IvraState& s, uint32_t i) {
  if (s.ops.cursor_set && i < kIvraCursorHandles) s.ops.cursor_set(s.ops.ctx, s.cursors.handles[i]);
}

void restart(IvraState& s, uint32_t shape) {
  IvraCursors& c = s.cursors;
  c.base = 2 * shape;
  c.phase = 0;
  c.next_tick = int32_t(ivra_now(s) + kFirstFrame);
  c.animated = 1;
  show_handle(s, c.base);
}

}  // namespace

Error ivra_cursor_shape_set(IvraState& s, uint32_t shape) {
  if (!s.cursors.ready) return Error::UninitializedIvraCursor;
  if (shape >= kIvraCursorShapes) return Error::InvalidIvraCursor;
  restart(s, shape);
  return Error::None;
}

Result<uint32_t> ivra_cursor_shape_get(const IvraState& s) {
  if (!s.cursors.ready) return Error::UninitializedIvraCursor;
  return s.cursors.base / 2;
}

Error ivra_cursor_step(IvraState& s) {
  IvraCursors& c = s.cursors;
  if (!c.ready || c.animated != 1) return Error::None;
  const uint32_t t = ivra_now(s);
  // The signed difference stays right when the 32-bit tick wraps, as long as the two times are
  // less than half its range apart.
  if (int32_t(t - uint32_t(c.next_tick)) < 0) return Error::None;
  if (c.phase == 0) show_handle(s, c.base + 1);
  if (c.phase == 2) show_handle(s, c.base);
  // `phase` is still the old one here: even phases, which swap the picture, wait 15 and odd ones,
  // which change nothing, wait 480. So a picture stays about 495 ticks, save the first after a
  // restart, which gives way after 15.
  c.next_tick = int32_t(t + ((c.phase & 1) ? kFrame : kFirstFrame));
  c.phase = uint8_t((c.phase + 1) % 4);
  return Error::None;
}

Error ivra_menu_bar_enter(IvraState& s, bool* entered) {
  *entered = false;
  if ((s.settings_screen.present && s.settings_screen.busy) || s.pending) return Error::None;
  if (!s.memory) return Error::UnboundOperation;
  const Result<uint16_t> flags = vm_sysvar_read(*s.memory, SysVar::Flags);
  if (!flags.ok()) return flags.error;
  if (!(flags.value & 1)) return Error::None;
  if (s.bar.mode) {
    *entered = true;
    return Error::None;
  }
  if (!s.overlays_ready || !s.cursors.ready) return Error::None;
  if (!s.ops.cursor_show) return Error::UnboundOperation;
  s.bar.saved_visibility = s.ops.cursor_show(s.ops.ctx, -1);
  // Has to precede restart, which overwrites `base`. A bar already in its mode returned above, so
  // the saved shape is not replaced by shape 0.
  s.bar.saved_shape = s.cursors.base / 2;
  restart(s, 0);
  s.ops.cursor_show(s.ops.ctx, 1);
  IvraOverlay& bar = s.overlays[kIvraMenuBarOverlay];
  if (!bar.registered) return Error::UnregisteredIvraOverlay;
  bar.visible = 1;
  s.bar.mode = 1;
  s.bar.hovered = 0;
  s.bar.pressed = 0;
  s.bar.pressed_flag = 0;
  s.bar.bar_state = 0;
  s.bar.entered = 1;
  ivra_mark_screen(s);
  *entered = true;
  return Error::None;
}

Error ivra_cursor_reset(IvraState& s) {
  IvraMenuBar& b = s.bar;
  if (!b.mode) return Error::None;
  b.mode = b.companion = 0;
  b.pressed = 0;
  b.pressed_flag = 0;
  b.hovered = 0xFFFF;
  if (s.overlays_ready) {
    IvraOverlay& bar = s.overlays[kIvraMenuBarOverlay];
    if (!bar.registered) return Error::UnregisteredIvraOverlay;
    bar.visible = 0;
  }
  if (s.cursors.ready)
    if (const Error e = ivra_cursor_shape_set(s, b.saved_shape); e != Error::None) return e;
  if (s.ops.cursor_show) s.ops.cursor_show(s.ops.ctx, b.saved_visibility);
  ivra_mark_screen(s);
  return Error::None;
}

}  // namespace kz3
