// runtimes/tavernoki2/tavernoki2_screen.h: the native screens' widget system:
// the widget, hotspot and screen records, the host operations a screen run
// reaches the runtime through, and the stack's open, dispatch, close and
// repaint, the prompt and the tick wait.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "runtimes/tavernoki2/tavernoki2_machine.h"
#include "ui/input.h"

namespace kz3 {

struct Tavernoki2UiContext;

// --- The widget records --------------------------------------------------------------------

struct Tavernoki2Screen;
struct Tavernoki2Widget;
struct Tavernoki2Hotspot;
struct Tavernoki2WidgetAnswer {
  uint16_t result = 0;
  Error error = Error::None;
};
using Tavernoki2WidgetCallback = Tavernoki2WidgetAnswer (*)(void* user, Tavernoki2Screen& s,
                                                           Tavernoki2Widget& w);
using Tavernoki2HotspotCallback = Tavernoki2WidgetAnswer (*)(void* user, Tavernoki2Screen& s,
                                                             Tavernoki2Hotspot& h);
struct Tavernoki2Hotspot {
  void* user = nullptr;
  Tavernoki2HotspotCallback callback = nullptr;
  Tavernoki2Hotspot* next = nullptr;
  int16_t x = 0, y = 0, w = 0, h = 0;
  int16_t state = 0;
};
inline constexpr uint16_t kT2WidgetHidden = 1;
inline constexpr uint16_t kT2WidgetDisabled = 2;
struct Tavernoki2Widget {
  void* user = nullptr;
  Tavernoki2WidgetCallback callback = nullptr;
  Tavernoki2Widget* prev = nullptr;
  Tavernoki2Widget* next = nullptr;
  Tavernoki2Hotspot* hotspots = nullptr;
  int16_t x = 0, y = 0, w = 0, h = 0;
  uint16_t flags = 0;
  int16_t event = 0;
};
struct Tavernoki2Screen {
  Tavernoki2Widget* head = nullptr;
  uint64_t limit = 128;
  Tavernoki2Widget* capture_widget = nullptr;
  Tavernoki2WidgetCallback capture_callback = nullptr;
  int16_t capture_event = 0;
  bool capture_pending = false;
  int32_t pointer_x = 0;
  int32_t pointer_y = 0;
};

// --- The native screen framework ------------------------------------------------------------

// The host operations a screen run reaches the runtime through; every
// caller fills them alike (tavernoki2_screen_ops).
struct Tavernoki2ScreenOps {
  Tavernoki2UiContext* context = nullptr;
  Tavernoki2Answer (*poll)(Tavernoki2UiContext& ui) = nullptr;  // value: go on
  Tavernoki2Answer (*still_running)(Tavernoki2UiContext& ui) = nullptr;
  InputPosition (*pointer)(Tavernoki2UiContext& ui) = nullptr;
  bool (*query)(Tavernoki2UiContext& ui, uint32_t kind) = nullptr;
  Error (*drag)(Tavernoki2UiContext& ui, Tavernoki2Screen& s, Tavernoki2Widget& w) = nullptr;
  Error (*refresh)(Tavernoki2UiContext& ui) = nullptr;
};
// The input queries of the ops.
enum : uint32_t {
  kT2QueryConfirm = 0, kT2QueryCancel, kT2QueryUp, kT2QueryDown, kT2QueryLeft, kT2QueryRight,
  kT2QueryShift, kT2QueryControl, kT2QueryNever, kT2QuerySpace, kT2QueryBackspace,
  kT2QueryPageUp, kT2QueryPageDown,
};
// What a widget or hotspot callback answers the run.
enum : uint16_t {
  kT2ResultNone = 0, kT2ResultEnd, kT2ResultCloseEnd, kT2ResultClose, kT2ResultUnlinkAll,
  kT2ResultDraw, kT2ResultRepaint, kT2ResultDrag, kT2ResultHide,
};
inline constexpr int16_t kT2EventDraw = 3;
inline constexpr uint16_t kT2EventPointer = 0x8000;
struct Tavernoki2Dispatch {
  uint16_t result = 0;
  bool ended = false;
  Error error = Error::None;
};
struct Tavernoki2Ended {
  bool ended = false;
  Error error = Error::None;
};
struct Tavernoki2PromptAnswer {
  Error error = Error::None;
  bool yes = false;
};

Tavernoki2ScreenOps tavernoki2_screen_ops(Tavernoki2UiContext& ui);
Tavernoki2Answer tavernoki2_op_poll(Tavernoki2UiContext& ui);
Tavernoki2Answer tavernoki2_op_still_running(Tavernoki2UiContext& ui);
InputPosition tavernoki2_op_pointer(Tavernoki2UiContext& ui);
bool tavernoki2_op_query(Tavernoki2UiContext& ui, uint32_t kind);
Error tavernoki2_op_drag(Tavernoki2UiContext& ui, Tavernoki2Screen& s, Tavernoki2Widget& w);
Error tavernoki2_op_refresh(Tavernoki2UiContext& ui);
// The input state, display and screen surface a UI context reaches.
Tavernoki2Input& tavernoki2_ui_input(Tavernoki2UiContext& ui);
Tavernoki2Display& tavernoki2_ui_display(Tavernoki2UiContext& ui);
Tavernoki2RasterContext tavernoki2_ui_screen(Tavernoki2UiContext& ui);

Error tavernoki2_widget_open(Tavernoki2Screen& s, const Tavernoki2ScreenOps& ops,
                             Tavernoki2Widget& w);
Error tavernoki2_screen_repaint(Tavernoki2Screen& s, const Tavernoki2ScreenOps& ops);
Tavernoki2Dispatch tavernoki2_screen_dispatch(Tavernoki2Screen& s, const Tavernoki2ScreenOps& ops);
Tavernoki2Ended tavernoki2_widget_result(Tavernoki2Screen& s, const Tavernoki2ScreenOps& ops,
                                         Tavernoki2Widget& w, uint16_t code);
// Unlinks the widget when it is in the stack (the capture cleared when it is
// the capture widget); repaints what is left. A widget outside the stack is
// left alone.
Error tavernoki2_widget_close(Tavernoki2Screen& s, const Tavernoki2ScreenOps& ops,
                              Tavernoki2Widget& w);
bool tavernoki2_widget_in_stack(const Tavernoki2Screen& s, const Tavernoki2Widget& w);
// Unlinks the widget from the stack without repainting.
void tavernoki2_widget_unlink(Tavernoki2Screen& s, Tavernoki2Widget& w);
// Sets (or clears) flag bits on every widget of the stack.
void tavernoki2_widgets_flag(Tavernoki2Screen& s, uint16_t bits, bool set);
Tavernoki2PromptAnswer tavernoki2_prompt(Tavernoki2UiContext& ui, std::string_view text,
                                         bool timed);
// Waits n ticks: ends early on a skip, Shift, a stop or quit.
Error tavernoki2_wait_ticks(Tavernoki2UiContext& ui, uint32_t n);

}  // namespace kz3
