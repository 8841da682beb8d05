// ui/menu_event.cpp: the event hooks of the games that run windows and menus of
// their own: brenn's item window and right-click system menu, pallowen's
// schedule and status windows with its keys and middle-click menu, ivra's
// menu bar and typed text. Events
// are read by their SDL field offsets: only the platform layer includes
// SDL's event header.
#include <cstring>

#include "ui/input.h"
#include "ui/menu.h"
#include "vm/vm.h"

namespace kz3 {
namespace {

// Reads go through memcpy, so the bytes need no alignment for a 32-bit load. The offsets used
// below are 0 for the type, 8 for the window id, 12 for the window event code, 16 for the mouse
// button, 20 for the key symbol, pointer x or vertical wheel amount, and 24 for pointer y. Check
// the type before trusting any offset past it.
struct EventBytes {
  const uint8_t* b;
  uint32_t u32(size_t at) const {
    uint32_t v;
    std::memcpy(&v, b + at, 4);
    return v;
  }
  int32_t i32(size_t at) const { return int32_t(u32(at)); }
  uint32_t type() const { return u32(0); }
  uint32_t window() const { return u32(8); }
};

constexpr uint32_t kWindowEvent = 0x200;
constexpr uint32_t kKeyDown = 0x300;
constexpr uint32_t kKeyUp = 0x301;
constexpr uint32_t kMouseDown = 0x401;
constexpr uint32_t kMouseUp = 0x402;
constexpr uint32_t kMouseWheel = 0x403;
constexpr int32_t kKeySpace = 32;
// Keys without a character carry bit 30 plus their scancode, so F1 with scancode 0x3A becomes
// 0x4000003A.
constexpr int32_t kKeyF1 = 0x4000003A;
constexpr int32_t kKeyLeft = 0x40000050;
constexpr int32_t kKeyRight = 0x4000004F;

// Success puts 1 in the second field and an error puts 0 there, so a failed step is not reported
// as an event that was dealt with.
InputEventAnswer answer(Error e) { return {e, uint8_t(e == Error::None ? 1 : 0)}; }

Error brenn_request(BrennItemWindow& w, uint8_t kind, uint32_t word) {
  if (!w.request) return Error::UnboundOperation;
  BrennRequest r;
  r.kind = kind;
  std::memcpy(r.payload, &word, 4);
  return w.request(w.request_ctx, r);
}

}  // namespace

// Codes 0 to 5 (shown, exposed, resized, size changed, maximised, restored) make the callers
// redraw, 6 (close) makes them toggle the window, and 7 covers the rest. The callers test for code
// <= 5, so a new redraw code must stay below 6.
uint8_t menu_window_event_code(uint8_t sdl_event) {
  switch (sdl_event) {
    case 1: return 0;
    case 3: return 1;
    case 5: return 2;
    case 6: return 3;
    case 8: return 4;
    case 9: return 5;
    case 14: return 6;
    default: return 7;
  }
}

InputEventAnswer menu_event_brenn(BrennMenuContext& c, uint32_t game_window,
                                  const SDL_Event& event) {
  const EventBytes e{reinterpret_cast<const uint8_t*>(&event)};
  const uint32_t t = e.type();
  const bool button = t == kMouseDown || t == kMouseUp;
  BrennItemWindow* w = c.item_window;
  if (w && w->shown && w->active) {
    // In reference mode the held flags follow the buttons of another window. If that is the game
    // window, its right clicks end here and do not reach the system menu test below.
    if (w->window_reference_mode) {
      if (button && e.window() == w->referred_window_id) {
        const uint8_t b = e.b[16];
        if (b == 1) w->left_held = t == kMouseDown;
        if (b == 3) w->right_held = t == kMouseDown;
        return {Error::None, 1};
      }
    } else if (e.window() == w->window_id) {
      if (t == kWindowEvent) {
        const uint8_t code = menu_window_event_code(e.b[12]);
        if (code <= 5) {
          // A redraw is four requests, kinds 4 to 7 in that order; the first failure leaves the
          // rest unsent.
          for (uint8_t kind = 4; kind <= 7; ++kind)
            if (Error err = brenn_request(*w, kind, 0); err != Error::None) return {err, 0};
          return {Error::None, 1};
        }
        if (code == 6) return answer(menu_item_window_toggle(*w));
        return {Error::None, 1};
      }
      if (button) {
        const uint8_t b = e.b[16];
        if (b == 1) w->left_held = t == kMouseDown;
        if (b == 3) w->right_held = t == kMouseDown;
        return {Error::None, 1};
      }
      // Space goes out as kind 15 with word 1 on press and 0 on release, and the second field
      // stays 0 even when the request succeeds.
      if ((t == kKeyDown || t == kKeyUp) && e.i32(20) == kKeySpace)
        return {brenn_request(*w, 15, t == kKeyDown ? 1 : 0), 0};
    }
  }
  if (button && e.window() == game_window && e.b[16] == 3) {
    // The press is answered without doing anything because the menu is built on the release.
    if (t == kMouseDown) return {Error::None, 1};
    return answer(menu_system_build(c));
  }
  return {};
}

InputEventAnswer menu_event_pallowen(PallowenMenuDriver& d, const SDL_Event& event) {
  const EventBytes e{reinterpret_cast<const uint8_t*>(&event)};
  const uint32_t t = e.type();
  PallowenWindow& s = d.schedule;
  if (d.screen_flag && !s.initialised) return {Error::UninitializedWindow, 0};
  if (s.open && e.window() == s.window_id) {
    if (t == kWindowEvent) {
      const uint8_t code = menu_window_event_code(e.b[12]);
      if (code <= 5) return answer(d.schedule_redraw ? d.schedule_redraw(d.ctx)
                                                     : Error::UnboundOperation);
      if (code == 6) return answer(pallowen_schedule_window_toggle(d));
    } else if (t == kKeyDown && (e.i32(20) == kKeyLeft || e.i32(20) == kKeyRight)) {
      // Right passes 1 and left passes 0; the wheel branch keeps the same sense, with a negative
      // amount passing 1.
      if (!d.scroll) return {Error::UnboundOperation, 0};
      return answer(d.scroll(d.ctx, e.i32(20) == kKeyRight ? 1 : 0));
    } else if (t == kMouseDown && e.b[16] == 1) {
      if (!d.hit_test) return {Error::UnboundOperation, 0};
      return answer(d.hit_test(d.ctx, e.i32(20), e.i32(24)));
    } else if (t == kMouseWheel && e.i32(20) != 0) {
      if (!d.scroll) return {Error::UnboundOperation, 0};
      return answer(d.scroll(d.ctx, e.i32(20) < 0 ? 1 : 0));
    }
  }
  // Events the schedule branch did not answer arrive here too, so space pressed in the schedule
  // window still reaches its toggle further down.
  PallowenWindow& st = d.status;
  if (st.open && t == kWindowEvent) {
    if (!st.initialised) return {Error::UninitializedWindow, 0};
    if (e.window() == st.window_id) {
      const uint8_t code = menu_window_event_code(e.b[12]);
      if (code <= 5)
        return answer(d.status_redraw ? d.status_redraw(d.ctx, st.rects)
                                      : Error::UninitializedWindow);
      if (code == 6) return answer(pallowen_status_window_toggle(d));
    }
  }
  // The two keys compare no window id, unlike the middle click, which must come from the main
  // window.
  if (t == kKeyDown && e.i32(20) == kKeySpace) return answer(pallowen_schedule_window_toggle(d));
  if (t == kKeyDown && e.i32(20) == kKeyF1) return answer(pallowen_status_window_toggle(d));
  if (t == kMouseDown && e.b[16] == 2 && e.window() == d.main_window_id)
    return answer(menu_system_show(d));
  return {};
}

namespace {

constexpr uint32_t kTextEditing = 0x302;
constexpr uint32_t kTextInput = 0x303;
constexpr uint32_t kMouseMotion = 0x400;
constexpr int32_t kKeyReturn = 13;
constexpr int32_t kKeyPadEnter = 0x40000058;
constexpr int32_t kKeyEscape = 27;

// Items 2 (Save) and 3 (Load) need the game's save and load bytes.
Result<bool> ivra_item_allowed(const VmMemory& m, int32_t item) {
  if (item != 2 && item != 3) return true;
  // The highest byte read is 2144, so a size of 2145 covers both tests below.
  if (m.size < 2145) return Error::OutOfBounds;
  if (item == 2) return m.image[2144] == 1;
  return m.image[2144] == 1 && m.image[2128] == 1;
}

Error ivra_reset(IvraEventState& s) {
  if (!s.menu || !s.menu->cursor_reset) return Error::UnboundOperation;
  return s.menu->cursor_reset(s.menu->ctx);
}

Error ivra_redraw(IvraEventState& s) { return s.redraw ? s.redraw(s.ctx) : Error::UnboundOperation; }

// Items 0 to 4 become 40001 to 40005, so Load, item 3, gives 40004. The pointers are used
// unchecked because menu_event_ivra tests them first. Disarming keeps a second release from
// queuing the item again.
void ivra_pending(IvraEventState& s, int32_t item) {
  *s.menu->pending = uint32_t(40001 + item);
  *s.menu->pending_flag = 1;
  s.armed = -1;
}

InputEventAnswer ivra_pointer(IvraEventState& s, uint32_t t, uint8_t button) {
  if (!s.pointer) return {Error::UnboundOperation, 0};
  int32_t x = 0, y = 0;
  if (Error e = s.pointer(s.ctx, &x, &y); e != Error::None) return {e, 0};
  // The bar covers rows 0 to 20. While hold_off is set, motion below it is ignored; once the
  // pointer has been on the bar, moving below it resets the menu.
  if (s.hold_off && t == kMouseMotion && y >= 21) return {};
  if (y >= 21) return {ivra_reset(s), 0};
  s.hold_off = 0;
  // Items are 128 pixels wide and the last one takes the remainder: x = 300 gives item 2, and x =
  // 900 gives item 4.
  const int32_t item = x <= 127 ? 0 : x <= 255 ? 1 : x <= 383 ? 2 : x <= 511 ? 3 : 4;
  Result<bool> allowed = ivra_item_allowed(*s.menu->vm, item);
  if (!allowed.ok()) return {allowed.error, 0};
  // A press on a forbidden item disarms, and a release queues an item only if the press armed that
  // same one. Pressing on 2 and releasing on 3 queues nothing.
  if (t == kMouseDown && button == 1) s.armed = allowed.value ? item : -1;
  if (t == kMouseUp && button == 1 && s.armed == item && allowed.value) ivra_pending(s, item);
  s.highlighted = item;
  if (Error e = ivra_redraw(s); e != Error::None) return {e, 0};
  return {Error::None, uint8_t(t == kMouseMotion ? 0 : 1)};
}

}  // namespace

InputEventAnswer menu_event_ivra(IvraEventState& s, const SDL_Event& event) {
  const EventBytes e{reinterpret_cast<const uint8_t*>(&event)};
  const uint32_t t = e.type();
  const bool text = t == kTextInput || t == kTextEditing;
  if (s.native_active && s.native_text) return {Error::None, uint8_t(text ? 1 : 0)};
  // The helpers dereference these pointers without testing them, so this check must stay ahead of
  // every call to them.
  if (!s.menu || !s.menu->vm || !s.menu->pending || !s.menu->pending_flag)
    return {Error::UnboundOperation, 0};
  const bool key = t == kKeyDown || t == kKeyUp;
  // Offset 20 holds a key symbol only in key events; in motion events it is the pointer's x.
  const int32_t sym = key ? e.i32(20) : 0;
  const bool enter = key && (sym == kKeyReturn || sym == kKeyPadEnter);
  const bool pointer = t == kMouseMotion || t == kMouseDown || t == kMouseUp;
  if (s.bar_shown) {
    if (t == kKeyDown && sym == kKeyEscape) return answer(ivra_reset(s));
    // Enter works like a click: the press arms the highlighted item and the release queues it. The
    // highlight may rest on a forbidden item, so permission is checked again here.
    if (enter && s.highlighted >= 0 && s.highlighted <= 4 && !*s.menu->pending_flag) {
      Result<bool> allowed = ivra_item_allowed(*s.menu->vm, s.highlighted);
      if (!allowed.ok()) return {allowed.error, 0};
      if (allowed.value && t == kKeyDown) s.armed = s.highlighted;
      if (allowed.value && t == kKeyUp && s.armed == s.highlighted) ivra_pending(s, s.highlighted);
      return answer(ivra_redraw(s));
    }
    // While a choice is waiting, clicks and Enter are swallowed, so they cannot overwrite it.
    if (*s.menu->pending_flag && (enter || t == kMouseDown || t == kMouseUp))
      return {Error::None, 1};
    if (pointer) return ivra_pointer(s, t, e.b[16]);
  } else if (t == kMouseMotion && e.i32(24) == 0 && s.skip_cursor_update) {
    uint8_t shown = 0;
    if (Error err = s.skip_cursor_update(s.ctx, e.i32(20), e.i32(24), &shown); err != Error::None)
      return {err, 0};
    if (shown) {
      s.bar_shown = 1;
      // The motion that reveals the bar also highlights the item under the pointer; button 0
      // matches no press or release.
      return ivra_pointer(s, t, 0);
    }
  }
  if (text && s.text) return input_text_event_forward(*s.text, s.allocator, input_text_event_view(event));
  return {};
}

}  // namespace kz3
