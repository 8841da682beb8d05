// runtimes/tavernoki2/tavernoki2_screen.cpp: the native screens' widget
// system: a stack of widgets with hotspots, the dispatch step that sends the
// widget under the pointer one event, open, close and repaint, the window
// drag, the host operations a run reaches the runtime through, and the
// prompt box every yes/no question and timed notice of the battles uses.
#include "runtimes/tavernoki2/tavernoki2.h"

namespace kz3 {
namespace {

// Scancodes of the queries.
constexpr uint32_t kReturn = 40, kEscape = 41, kBackspace = 42, kSpace = 44, kInsert = 73;
constexpr uint32_t kPageUp = 75, kPageDown = 78, kRight = 79, kLeft = 80, kDown = 81, kUp = 82;
constexpr uint32_t kKpDown = 90, kKpLeft = 92, kKpRight = 94, kKpUp = 96, kKpEnter = 88;
constexpr uint32_t kLCtrl = 224, kLShift = 225, kRCtrl = 228, kRShift = 229;

// These tests read the present state of keys and buttons, not fresh presses. A press that is held
// stays true over many steps, so code that acts on it waits for the release afterwards.
bool confirm_down(const Tavernoki2Input& in) {
  return in.keys[kReturn] || in.keys[kKpEnter] || in.keys[kSpace] || in.left_button;
}
bool cancel_down(const Tavernoki2Input& in) {
  return in.keys[kEscape] || in.keys[kInsert] || in.right_button;
}

// Sends the draw event to the widget first and then to its hotspots, so that these are painted
// over it. A callback's result code is ignored here and only its error counts.
Error paint_widget(Tavernoki2Screen& s, const Tavernoki2ScreenOps& ops, Tavernoki2Widget& w) {
  w.event = kT2EventDraw;
  if (w.callback) KZ3_TRY(w.callback(w.user, s, w).error);
  uint64_t n = 0;
  for (Tavernoki2Hotspot* h = w.hotspots; h; h = h->next) {
    // The screen's limit bounds each walk along a chain, so links that form a ring end in an error
    // and not in an endless loop.
    if (++n > s.limit) return Error::Tavernoki2WidgetCycle;
    h->state = kT2EventDraw;
    if (h->callback) KZ3_TRY(h->callback(h->user, s, *h).error);
  }
  return ops.refresh(*ops.context);
}

// The bottom of the stack, or the cycle error.
Result<Tavernoki2Widget*> bottom(const Tavernoki2Screen& s) {
  // An empty stack gives null without an error.
  Tavernoki2Widget* last = nullptr;
  uint64_t n = 0;
  for (Tavernoki2Widget* w = s.head; w; w = w->next) {
    if (++n > s.limit) return Error::Tavernoki2WidgetCycle;
    last = w;
  }
  return last;
}

void clear_capture(Tavernoki2Screen& s) {
  s.capture_widget = nullptr;
  s.capture_callback = nullptr;
  s.capture_event = 0;
  s.capture_pending = false;
}

}  // namespace

// --- The host operations ---------------------------------------------------------------

Tavernoki2Input& tavernoki2_ui_input(Tavernoki2UiContext& ui) { return *ui.refs->display->input; }
Tavernoki2Display& tavernoki2_ui_display(Tavernoki2UiContext& ui) {
  return *ui.refs->display->display;
}
Tavernoki2RasterContext tavernoki2_ui_screen(Tavernoki2UiContext& ui) {
  Tavernoki2Display& d = tavernoki2_ui_display(ui);
  return {&d.surfaces[0], &d};
}

// The record is filled by position, so this order must follow the fields of the struct.
Tavernoki2ScreenOps tavernoki2_screen_ops(Tavernoki2UiContext& ui) {
  return {&ui,
          tavernoki2_op_poll,
          tavernoki2_op_still_running,
          tavernoki2_op_pointer,
          tavernoki2_op_query,
          tavernoki2_op_drag,
          tavernoki2_op_refresh};
}

// The step hook runs after each wait that succeeded, and its error replaces the answer. A value
// other than 1 makes the dispatch and the drag loop end.
Tavernoki2Answer tavernoki2_op_poll(Tavernoki2UiContext& ui) {
  const Tavernoki2Answer step = tavernoki2_input_wait(tavernoki2_ui_input(ui));
  if (step.error != Error::None) return step;
  if (ui.step_hook) {
    if (Error e = ui.step_hook(ui.step_hook_arg); e != Error::None) return {e, 0};
  }
  return step;
}

Tavernoki2Answer tavernoki2_op_still_running(Tavernoki2UiContext& ui) {
  return tavernoki2_still_running(tavernoki2_ui_input(ui));
}

InputPosition tavernoki2_op_pointer(Tavernoki2UiContext& ui) {
  return tavernoki2_read_pointer(tavernoki2_ui_input(ui));
}

// Confirm and cancel cover keys as well as mouse buttons, so the dispatch passes Return on as if
// it were a left click. An unknown kind counts as not pressed.
bool tavernoki2_op_query(Tavernoki2UiContext& ui, uint32_t kind) {
  const Tavernoki2Input& in = tavernoki2_ui_input(ui);
  const uint8_t* k = in.keys;
  switch (kind) {
    case kT2QueryConfirm: return confirm_down(in);
    case kT2QueryCancel: return cancel_down(in);
    case kT2QueryUp: return k[kUp] || k[kKpUp];
    case kT2QueryDown: return k[kDown] || k[kKpDown];
    case kT2QueryLeft: return k[kLeft] || k[kKpLeft];
    case kT2QueryRight: return k[kRight] || k[kKpRight];
    case kT2QueryShift: return k[kLShift] || k[kRShift];
    case kT2QueryControl: return k[kLCtrl] || k[kRCtrl];
    case kT2QuerySpace: return k[kSpace];
    case kT2QueryBackspace: return k[kBackspace];
    case kT2QueryPageUp: return k[kPageUp];
    case kT2QueryPageDown: return k[kPageDown];
    default: return false;
  }
}

Error tavernoki2_op_refresh(Tavernoki2UiContext& ui) {
  return tavernoki2_refresh_covered(ui, *ui.refs->layer);
}

// Runs its own input loop in which the window stays where it is and only an outline follows the
// pointer. A confirm drops the window at the outline; a cancel, a quit or the end of the run
// leaves its position unchanged.
Error tavernoki2_op_drag(Tavernoki2UiContext& ui, Tavernoki2Screen& s, Tavernoki2Widget& w) {
  // The limits leave room for the 8 pixel margins below: a window 624 wide can only stand at x 8,
  // as 632 - 624 is 8. A larger one would have no valid place.
  if (w.w < 1 || w.w > 624 || w.h < 1 || w.h > 384) return Error::InvalidTavernoki2WindowRectangle;
  Tavernoki2Input& in = tavernoki2_ui_input(ui);
  Tavernoki2Display& d = tavernoki2_ui_display(ui);
  uint8_t lower = 0;
  if (in.display_offset_query) {
    const Tavernoki2Answer a = in.display_offset_query(*in.context);
    if (a.error != Error::None) return a.error;
    lower = a.value;
  }
  int32_t wx = 0, wy = 0;
  // The pointer is moved to the window's centre because the loop centres the outline on the
  // pointer. Otherwise the outline would jump at the first step.
  in.ops->logical_to_window(in.renderer, static_cast<float>(w.x + w.w / 2),
                            static_cast<float>(w.y + w.h / 2 + (lower ? 40 : 0)), &wx, &wy);
  in.ops->warp_mouse(in.window, wx, wy);
  int32_t x = w.x, y = w.y;
  // The outline is drawn by XOR, so drawing it twice at the same place restores the pixels. Each
  // call must be paired with a second one at the same corner.
  const auto outline = [&](int32_t ox, int32_t oy) {
    return tavernoki2_xor_outline(d, static_cast<int16_t>(ox), static_cast<int16_t>(oy),
                                  static_cast<uint16_t>(w.w), static_cast<uint16_t>(w.h));
  };
  KZ3_TRY(outline(x, y));
  // The corner the outline is drawn at; a drop moves the window without
  // drawing it there.
  int32_t ox = x, oy = y;
  bool dropped = false;
  for (;;) {
    const Tavernoki2Answer step = tavernoki2_op_poll(ui);
    if (step.error != Error::None) return step.error;
    if (step.value != 1 || in.quit) break;
    const Tavernoki2Answer running = tavernoki2_still_running(in);
    if (running.error != Error::None) return running.error;
    if (!running.value) break;
    const InputPosition p = tavernoki2_read_pointer(in);
    if (p.error != Error::None) return p.error;
    // Cancel is tested before confirm and wins if both are down.
    if (cancel_down(in)) break;
    int32_t nx = p.x - w.w / 2, ny = p.y - w.h / 2;
    if (nx <= 7) nx = 8;
    // For a window 192 wide, x from 433 up becomes 440. That is also where the drop's rounding
    // would put 433, so the outline at the edge shows the final place.
    if (nx + w.w + 8 >= 633) nx = 632 - w.w;
    if (ny < 8) ny = 8;
    if (ny + w.h + 8 >= 393) ny = 392 - w.h;
    if (confirm_down(in)) {
      x = nx;
      y = ny;
      dropped = true;
      break;
    }
    if (nx != ox || ny != oy) {
      // The first call erases the old outline, the second draws the new one.
      KZ3_TRY(outline(ox, oy));
      ox = nx;
      oy = ny;
      KZ3_TRY(outline(ox, oy));
    }
  }
  // Waits until the key or button that ended the drag is up, or the next dispatch would take it
  // for another click.
  KZ3_TRY(tavernoki2_wait_key_release(in));
  KZ3_TRY(outline(ox, oy));
  if (!dropped) return Error::None;
  // Dropped windows snap to a grid of 16 by 24 pixels shifted by 8: x 100 becomes 96 + 8 = 104,
  // and y 50 becomes 48 + 8 = 56.
  w.x = static_cast<int16_t>(x / 16 * 16 + 8);
  w.y = static_cast<int16_t>(y / 24 * 24 + 8);
  return tavernoki2_screen_repaint(s, tavernoki2_screen_ops(ui));
}

// --- The stack ------------------------------------------------------------------------

bool tavernoki2_widget_in_stack(const Tavernoki2Screen& s, const Tavernoki2Widget& w) {
  // The count ends the search on a ring of links, which then reads as not found.
  uint64_t n = 0;
  for (const Tavernoki2Widget* x = s.head; x && n < s.limit; x = x->next, ++n)
    if (x == &w) return true;
  return false;
}

// Does nothing for a widget that isn't linked, so it can be called twice. It neither repaints nor
// drops a pending capture; tavernoki2_widget_close does both.
void tavernoki2_widget_unlink(Tavernoki2Screen& s, Tavernoki2Widget& w) {
  if (!tavernoki2_widget_in_stack(s, w)) return;
  if (w.prev)
    w.prev->next = w.next;
  else
    s.head = w.next;
  if (w.next) w.next->prev = w.prev;
  w.prev = w.next = nullptr;
}

void tavernoki2_widgets_flag(Tavernoki2Screen& s, uint16_t bits, bool set) {
  uint64_t n = 0;
  for (Tavernoki2Widget* w = s.head; w && n < s.limit; w = w->next, ++n)
    w->flags = static_cast<uint16_t>(set ? (w->flags | bits) : (w->flags & ~bits));
}

// Walks from the bottom up to the head, so widgets higher in the stack are painted over those
// below. Hidden ones are passed over. The walk back over prev has its own count, as the search for
// the bottom only tested the next links.
Error tavernoki2_screen_repaint(Tavernoki2Screen& s, const Tavernoki2ScreenOps& ops) {
  const Result<Tavernoki2Widget*> last = bottom(s);
  if (last.error != Error::None) return last.error;
  uint64_t n = 0;
  for (Tavernoki2Widget* w = last.value; w; w = w->prev) {
    if (++n > s.limit) return Error::Tavernoki2WidgetCycle;
    if (!(w->flags & kT2WidgetHidden)) KZ3_TRY(paint_widget(s, ops, *w));
    if (w == s.head) break;
  }
  return Error::None;
}

// A new widget goes on top of the stack and is painted at once. One that is already linked keeps
// its place: if it is hidden or disabled it is shown again, otherwise nothing happens.
Error tavernoki2_widget_open(Tavernoki2Screen& s, const Tavernoki2ScreenOps& ops,
                             Tavernoki2Widget& w) {
  const Result<Tavernoki2Widget*> last = bottom(s);
  if (last.error != Error::None) return last.error;
  if (!tavernoki2_widget_in_stack(s, w)) {
    const bool empty = s.head == nullptr;
    w.prev = nullptr;
    w.next = s.head;
    if (s.head) s.head->prev = &w;
    s.head = &w;
    // The first widget on an empty stack keeps its other flags; one opened above others starts
    // with none.
    w.flags = empty ? static_cast<uint16_t>(w.flags & ~(kT2WidgetHidden | kT2WidgetDisabled)) : 0;
    return paint_widget(s, ops, w);
  }
  if (!(w.flags & (kT2WidgetHidden | kT2WidgetDisabled))) return Error::None;
  w.flags = static_cast<uint16_t>(w.flags & ~(kT2WidgetHidden | kT2WidgetDisabled));
  uint64_t n = 0;
  for (Tavernoki2Widget* x = &w; x; x = x->next) {
    if (++n > s.limit) return Error::Tavernoki2WidgetCycle;
    if (!(x->flags & kT2WidgetHidden)) KZ3_TRY(paint_widget(s, ops, *x));
  }
  return Error::None;
}

Error tavernoki2_widget_close(Tavernoki2Screen& s, const Tavernoki2ScreenOps& ops,
                              Tavernoki2Widget& w) {
  if (!tavernoki2_widget_in_stack(s, w)) return Error::None;
  // A capture left behind would point to a widget that is no longer in the stack.
  if (s.capture_widget == &w) clear_capture(s);
  tavernoki2_widget_unlink(s, w);
  if (!s.head) return Error::None;
  return tavernoki2_screen_repaint(s, ops);
}

// Carries out the code a callback returned. The ended mark tells the loop around the dispatch to
// stop; closing, drawing, dragging and hiding let it go on.
Tavernoki2Ended tavernoki2_widget_result(Tavernoki2Screen& s, const Tavernoki2ScreenOps& ops,
                                         Tavernoki2Widget& w, uint16_t code) {
  switch (code) {
    case kT2ResultEnd: return {true, Error::None};
    case kT2ResultCloseEnd: return {true, tavernoki2_widget_close(s, ops, w)};
    case kT2ResultClose: return {false, tavernoki2_widget_close(s, ops, w)};
    case kT2ResultUnlinkAll: {
      clear_capture(s);
      Tavernoki2Widget* x = s.head;
      for (uint64_t n = 0; x && n <= s.limit; ++n) {
        // The next link is saved before both links are cleared. If widgets remain after the limit
        // the links form a ring, and the stack is emptied all the same.
        Tavernoki2Widget* next = x->next;
        x->prev = x->next = nullptr;
        x = next;
      }
      s.head = nullptr;
      return {true, x ? Error::Tavernoki2WidgetCycle : Error::None};
    }
    case kT2ResultDraw:
      if (w.flags & kT2WidgetHidden) return {};
      return {false, paint_widget(s, ops, w)};
    case kT2ResultRepaint: return {false, tavernoki2_screen_repaint(s, ops)};
    case kT2ResultDrag: return {false, ops.drag(*ops.context, s, w)};
    case kT2ResultHide:
      // The widget stays linked, so a later tavernoki2_widget_open finds it in the stack and shows
      // it again.
      w.flags |= kT2WidgetHidden | kT2WidgetDisabled;
      return {false, tavernoki2_screen_repaint(s, ops)};
    default: return {};
  }
}

// One step: wait for input, test that the game still runs, then deliver at most one event, either
// a pending capture or the pointer's. Callers repeat it until ended is set, which also happens
// when the run stops, so ended alone doesn't mean that the user answered.
Tavernoki2Dispatch tavernoki2_screen_dispatch(Tavernoki2Screen& s, const Tavernoki2ScreenOps& ops) {
  const Tavernoki2Answer step = ops.poll(*ops.context);
  if (step.error != Error::None) return {0, false, step.error};
  if (step.value != 1) return {0, true, Error::None};
  const Tavernoki2Answer running = ops.still_running(*ops.context);
  if (running.error != Error::None) return {0, false, running.error};
  if (!running.value) return {0, true, Error::None};
  if (s.capture_pending) {
    Tavernoki2Widget* target = s.capture_widget;
    const Tavernoki2WidgetCallback callback = s.capture_callback;
    const int16_t event = s.capture_event;
    // Cleared before the callback is called, so the event is delivered once and the callback can
    // set up a new capture.
    clear_capture(s);
    Tavernoki2Widget* top = nullptr;
    uint64_t n = 0;
    for (Tavernoki2Widget* w = s.head; w; w = w->next) {
      if (++n > s.limit) return {0, false, Error::Tavernoki2WidgetCycle};
      if (!(w->flags & (kT2WidgetHidden | kT2WidgetDisabled))) {
        top = w;
        break;
      }
    }
    // The captured event is only for the topmost widget that is neither hidden nor disabled. If
    // another one has come to the top, the event is dropped.
    if (!top || top != target) return {};
    top->event = event;
    const Tavernoki2WidgetCallback call = callback ? callback : top->callback;
    if (!call) return {};
    const Tavernoki2WidgetAnswer a = call(top->user, s, *top);
    if (a.error != Error::None) return {a.result, false, a.error};
    const Tavernoki2Ended r = tavernoki2_widget_result(s, ops, *top, a.result);
    return {a.result, r.ended, r.error};
  }
  const InputPosition p = ops.pointer(*ops.context);
  if (p.error != Error::None) return {0, false, p.error};
  s.pointer_x = p.x;
  s.pointer_y = p.y;
  Tavernoki2Widget* hit = nullptr;
  uint64_t n = 0;
  for (Tavernoki2Widget* w = s.head; w; w = w->next) {
    if (++n > s.limit) return {0, false, Error::Tavernoki2WidgetCycle};
    // Only the disabled flag takes a widget out of the pointer's reach; one that is merely hidden
    // can still be hit.
    if (w->flags & kT2WidgetDisabled) continue;
    if (w->x <= p.x && p.x < w->x + w->w && w->y <= p.y && p.y < w->y + w->h) {
      hit = w;
      break;
    }
  }
  if (!hit) return {};
  const uint16_t button = ops.query(*ops.context, kT2QueryConfirm)  ? 1
                          : ops.query(*ops.context, kT2QueryCancel) ? 2
                                                                     : 0;
  Tavernoki2WidgetAnswer a;
  if (hit->hotspots) {
    // Hotspots are placed relative to their widget, so the stored pointer is made relative too.
    // With a widget at 104, 56, the pointer at 285, 65 becomes 181, 9. Callbacks of widgets
    // without hotspots see screen positions.
    s.pointer_x -= hit->x;
    s.pointer_y -= hit->y;
    Tavernoki2Hotspot* spot = nullptr;
    uint64_t m = 0;
    for (Tavernoki2Hotspot* h = hit->hotspots; h; h = h->next) {
      if (++m > s.limit) return {0, false, Error::Tavernoki2WidgetCycle};
      if (h->x <= s.pointer_x && s.pointer_x < h->x + h->w && h->y <= s.pointer_y &&
          s.pointer_y < h->y + h->h) {
        spot = h;
        break;
      }
    }
    // On a widget with hotspots, its own callback gets no pointer events, so a click between the
    // hotspots calls nothing.
    if (spot) {
      spot->state = static_cast<int16_t>(button);
      if (spot->callback) a = spot->callback(spot->user, s, *spot);
    }
  } else {
    // Sent also with no button down, so callbacks have to tell hovering from a click, as
    // prompt_callback does.
    hit->event = static_cast<int16_t>(kT2EventPointer | button);
    if (hit->callback) a = hit->callback(hit->user, s, *hit);
  }
  if (a.error != Error::None) return {a.result, false, a.error};
  const Tavernoki2Ended r = tavernoki2_widget_result(s, ops, *hit, a.result);
  return {a.result, r.ended, r.error};
}

Error tavernoki2_wait_ticks(Tavernoki2UiContext& ui, uint32_t n) {
  return tavernoki2_wait_input(tavernoki2_ui_input(ui), n);
}

// --- The prompt --------------------------------------------------------------------------

namespace {

// Shared by the callback and prompt_run, and the only way the answer gets out. The rectangle is
// that of the drawn box, which is smaller than the widget's own while the question is open.
struct Prompt {
  Tavernoki2UiContext* ui = nullptr;
  std::string_view text;
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool yes = false;
};

Error prompt_draw(Prompt& p) {
  Tavernoki2UiContext& ui = *p.ui;
  const Tavernoki2RasterContext c = tavernoki2_ui_screen(ui);
  const int32_t x2 = p.x + p.w - 1, y2 = p.y + p.h - 1;
  KZ3_TRY(tavernoki2_draw_frame_box(c, p.x, p.y, x2, y2));
  KZ3_TRY(tavernoki2_fill_rect(c, 15, p.x + 4, p.y + 4, x2 - 4, y2 - 4));
  KZ3_TRY(tavernoki2_draw_line(c, 14, p.x + 4, p.y + 4, x2 - 4, p.y + 4));
  KZ3_TRY(tavernoki2_draw_line(c, 14, p.x + 4, p.y + 4, p.x + 4, y2 - 4));
  const int32_t len = static_cast<int32_t>(p.text.size());
  // Text is centred at 8 pixels for each byte: 10 bytes in a box 104 wide start at x + 12 + 2.
  KZ3_TRY(tavernoki2_draw_text(*c.display, p.x + (p.w - 8 * len) / 2 + 2, p.y + 8, p.text, 14));
  KZ3_TRY(tavernoki2_op_refresh(ui));
  return tavernoki2_present_dirty(*c.display);
}

Tavernoki2WidgetAnswer prompt_callback(void* user, Tavernoki2Screen& s, Tavernoki2Widget& w) {
  Prompt& p = *static_cast<Prompt*>(user);
  if (w.event == kT2EventDraw) return {0, prompt_draw(p)};
  // The mask leaves the button: 1 for confirm, 2 for cancel. Button 0 is hovering and gives no
  // answer.
  const uint16_t button = static_cast<uint16_t>(w.event) & 0x7FFF;
  if (!(static_cast<uint16_t>(w.event) & kT2EventPointer) || button == 0) return {};
  p.yes = button == 1;
  if (Error e = tavernoki2_wait_key_release(tavernoki2_ui_input(*p.ui)); e != Error::None)
    return {0, e};
  // With all widgets hidden, the repaint that follows the close paints none of them. prompt_run
  // shows them again afterwards.
  tavernoki2_widgets_flag(s, kT2WidgetHidden, true);
  return {kT2ResultCloseEnd, Error::None};
}

// The close code has no effect while the box is being opened, since painting looks only at the
// error.
Tavernoki2WidgetAnswer prompt_box_callback(void*, Tavernoki2Screen&, Tavernoki2Widget&) {
  return {kT2ResultClose, Error::None};
}

// The answer is left in the prompt record.
Error prompt_run(Tavernoki2UiContext& ui, const Tavernoki2ScreenOps& ops, Tavernoki2Widget& widget,
                 Prompt& p, bool timed) {
  Tavernoki2Screen& s = *ui.screen;
  KZ3_TRY(tavernoki2_widget_open(s, ops, widget));
  if (timed) {
    Tavernoki2Input& in = tavernoki2_ui_input(ui);
    tavernoki2_reset_tick_count(in);
    // A timed notice never enters the dispatch loop, so no click can answer it; it always ends as
    // yes.
    KZ3_TRY(tavernoki2_wait_ticks(ui, 90));
    tavernoki2_widgets_flag(s, kT2WidgetHidden | kT2WidgetDisabled, false);
    // Hidden but still linked, the notice is left out while the widgets below are repainted over
    // it.
    widget.flags |= kT2WidgetHidden;
    KZ3_TRY(tavernoki2_screen_repaint(s, ops));
    KZ3_TRY(tavernoki2_widget_close(s, ops, widget));
    p.yes = true;
    return Error::None;
  }
  // Every widget is disabled and then the prompt alone enabled again. As it spans 640 by 400, a
  // click outside the drawn box answers as well.
  tavernoki2_widgets_flag(s, kT2WidgetDisabled, true);
  widget.flags = 0;
  // A key still held from the action that opened the prompt must not answer it.
  KZ3_TRY(tavernoki2_wait_key_release(tavernoki2_ui_input(ui)));
  for (;;) {
    const Tavernoki2Dispatch d = tavernoki2_screen_dispatch(s, ops);
    if (d.error != Error::None) return d.error;
    if (d.ended) break;
  }
  tavernoki2_widgets_flag(s, kT2WidgetHidden | kT2WidgetDisabled, false);
  widget.x = static_cast<int16_t>(p.x);
  widget.y = static_cast<int16_t>(p.y);
  widget.w = static_cast<int16_t>(p.w);
  widget.h = static_cast<int16_t>(p.h);
  // For the last open and close the widget takes the drawn box's rectangle and a callback that
  // paints nothing. After an answer it was unlinked and is linked anew here; after a stopped run
  // it is still in the stack. tavernoki2_widget_open copes with both, and the close then repaints
  // what lies below.
  widget.callback = prompt_box_callback;
  widget.flags = kT2WidgetHidden;
  KZ3_TRY(tavernoki2_widget_open(s, ops, widget));
  tavernoki2_widgets_flag(s, kT2WidgetHidden | kT2WidgetDisabled, false);
  KZ3_TRY(tavernoki2_op_refresh(ui));
  return tavernoki2_widget_close(s, ops, widget);
}

}  // namespace

Tavernoki2PromptAnswer tavernoki2_prompt(Tavernoki2UiContext& ui, std::string_view text,
                                         bool timed) {
  const InputPosition ptr = tavernoki2_op_pointer(ui);
  if (ptr.error != Error::None) return {ptr.error, false};
  // The limit keeps the box width in 16 bits: 8 * 4092 + 24 is 32760, while one byte more would
  // give 32768, too much for the cast in prompt_run.
  if (text.size() > 4092) return {Error::Tavernoki2DialogTooWide, false};
  const int32_t len = static_cast<int32_t>(text.size());
  Prompt p;
  p.ui = &ui;
  p.text = text;
  p.x = 312 - 4 * len;
  p.y = 176;
  p.w = 8 * len + 24;
  p.h = 30;
  // The box moves down to y 272 if the pointer is in or within 40 pixels of its usual place. For
  // 10 bytes the box covers x 272 to 375 and y 176 to 205, so the tested area is x 232 to 415 and
  // y 136 to 245.
  if (ptr.x >= 272 - 4 * len && ptr.x < 376 + 4 * len && ptr.y >= 136 && ptr.y <= 245) p.y = 272;
  Tavernoki2Widget widget;
  widget.user = &p;
  widget.callback = prompt_callback;
  widget.w = 640;
  widget.h = 400;
  const Tavernoki2ScreenOps ops = tavernoki2_screen_ops(ui);
  const Error e = prompt_run(ui, ops, widget, p, timed);
  // The widget lives in this frame: it never stays linked past the return,
  // also when a step failed.
  if (e != Error::None) {
    if (ui.screen->capture_widget == &widget) clear_capture(*ui.screen);
    tavernoki2_widget_unlink(*ui.screen, widget);
    return {e, false};
  }
  return {Error::None, p.yes};
}

}  // namespace kz3
