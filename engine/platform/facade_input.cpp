// platform/facade_input.cpp: host input enters the engine only as SDL events marked
// with the injected-event tag; the poll lets through tagged keyboard and
// mouse events and never joystick, controller or touch events. The facade
// keeps its own pointer and button state, and forwards controller queries.
#include <SDL.h>

#include <cstring>

#include "platform/facade_state.h"

namespace kz3 {
namespace {

// The tag is written at a fixed byte offset inside the event, so an SDL whose event layout differs
// in size has to stop the build.
static_assert(sizeof(SDL_Event) == 56);
static_assert(kInjectedEventTagOffset + 8 <= sizeof(SDL_Event));
// The one keyboard or mouse event whose fields reach the tag's bytes.
static_assert(offsetof(SDL_TextEditingEvent, length) == kInjectedEventTagOffset);

// Covers SDL's keyboard, text and mouse event types. Window events, at 0x200, lie below it and
// pass the poll without a tag.
bool in_tagged_range(uint32_t type) { return type >= 0x300 && type <= 0x5FF; }

void write_tag(SDL_Event* ev) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<uint8_t>(kInjectedEventTag >> (8 * i));
  std::memcpy(reinterpret_cast<uint8_t*>(ev) + kInjectedEventTagOffset, bytes, 8);
}

// Buttons 1, 2 and 3 give 1, 2 and 4. Any other number gives 0, so its event is still pushed but
// leaves the button masks alone.
int32_t button_bit(uint8_t button) {
  return button >= 1 && button <= 3 ? 1 << (button - 1) : 0;
}

// Lock order: facade_mutex is held; presentation_mutex comes after it.
bool native_window_attached(FacadeState& f) {
  std::lock_guard<std::mutex> lock(f.presentation_mutex);
  return f.presentation.native_window.present();
}

}  // namespace

bool platform_event_is_tagged(const SDL_Event* event) {
  if (!event) return false;
  uint8_t bytes[8];
  std::memcpy(bytes, reinterpret_cast<const uint8_t*>(event) + kInjectedEventTagOffset, 8);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[i];
  return v == kInjectedEventTag;
}

int32_t platform_push_event(SDL_Event* event) {
  if (!event) return SDL_PushEvent(event);
  const uint32_t type = event->type;
  // A text-editing event's length field sits where the tag goes: such an
  // event is never tagged, and the poll never delivers one.
  if (in_tagged_range(type) && type != SDL_TEXTEDITING) write_tag(event);
  if (type == SDL_MOUSEBUTTONDOWN || type == SDL_MOUSEBUTTONUP) {
    FacadeState& f = facade();
    // Held across both the mask update and the push. platform_poll_event takes the same lock, so
    // it cannot deliver the event before the masks agree with it.
    std::lock_guard<std::recursive_mutex> lock(f.facade_mutex);
    const int32_t bit = button_bit(event->button.button);
    // An id that matches no listed window gives -1, and then only the global mask changes.
    const ptrdiff_t i =
        facade_find_window(f, SDL_GetWindowFromID(event->button.windowID));
    if (bit) {
      if (type == SDL_MOUSEBUTTONDOWN) {
        f.global_button_mask |= bit;
        if (i >= 0) f.windows[static_cast<size_t>(i)].buttons |= bit;
      } else {
        // With buttons 1 and 3 held the mask is 5, and releasing button 1 leaves 4.
        f.global_button_mask &= ~bit;
        if (i >= 0) f.windows[static_cast<size_t>(i)].buttons &= ~bit;
      }
    }
    return SDL_PushEvent(event);
  }
  return SDL_PushEvent(event);
}

// platform_push_window_event stores its event byte unconverted, so these constants must equal
// SDL's own.
static_assert(kPlatformWindowEventExposed == SDL_WINDOWEVENT_EXPOSED);
static_assert(kPlatformWindowEventClose == SDL_WINDOWEVENT_CLOSE);
static_assert(kPlatformTextEventBytes == sizeof(SDL_TextInputEvent::text));

int32_t platform_push_window_event(uint32_t window_id, uint8_t event) {
  SDL_Event ev;
  // Zeroing the whole union gives defined values to the fields not set below. The other push
  // helpers do the same and leave the tagging to platform_push_event.
  std::memset(&ev, 0, sizeof ev);
  ev.type = SDL_WINDOWEVENT;
  ev.window.windowID = window_id;
  ev.window.event = event;
  return platform_push_event(&ev);
}

int32_t platform_push_key_event(uint32_t window_id, uint32_t scancode,
                                bool down) {
  SDL_Event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  ev.key.windowID = window_id;
  ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  ev.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
  // The key code comes from SDL's current layout for this scancode. Modifiers and the repeat count
  // stay 0.
  ev.key.keysym.sym = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode));
  return platform_push_event(&ev);
}

// x and y travel only in the event. The stored pointer position does not move, so
// platform_get_mouse_state keeps reporting the earlier one.
int32_t platform_push_mouse_button_event(uint32_t window_id, uint8_t button,
                                         bool down, int32_t x, int32_t y) {
  SDL_Event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  ev.button.windowID = window_id;
  ev.button.button = button;
  ev.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  ev.button.x = x;
  ev.button.y = y;
  return platform_push_event(&ev);
}

int32_t platform_push_mouse_wheel_event(uint32_t window_id, int32_t x,
                                        int32_t y) {
  SDL_Event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = SDL_MOUSEWHEEL;
  ev.wheel.windowID = window_id;
  ev.wheel.x = x;
  ev.wheel.y = y;
  return platform_push_event(&ev);
}

int32_t platform_push_text_event(uint32_t window_id, const char* text) {
  SDL_Event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = SDL_TEXTINPUT;
  ev.text.windowID = window_id;
  // Copies the full array whatever the string's length, so text must point to at least
  // kPlatformTextEventBytes readable bytes.
  if (text) std::memcpy(ev.text.text, text, sizeof ev.text.text);
  // Ends the text even if the source filled the whole array, at the cost of its last byte.
  ev.text.text[sizeof ev.text.text - 1] = '\0';
  return platform_push_event(&ev);
}

void platform_flush_event_type(uint32_t type) { SDL_FlushEvent(type); }

void platform_warp_mouse(SDL_Window* window, int32_t x, int32_t y) {
  FacadeState& f = facade();
  std::lock_guard<std::recursive_mutex> lock(f.facade_mutex);
  // The pointer stays inside the window.
  if (window) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    // In a window 800 wide, x = 900 becomes 799 and x = -5 becomes 0. If the reported size is 0
    // the upper limit is skipped, as w - 1 would be negative.
    x = x < 0 ? 0 : w > 0 && x >= w ? w - 1 : x;
    y = y < 0 ? 0 : h > 0 && y >= h ? h - 1 : y;
  }
  const ptrdiff_t i = window ? facade_find_window(f, window) : -1;
  WindowEntry* entry = i >= 0 ? &f.windows[static_cast<size_t>(i)] : nullptr;
  // Read before the new position is stored, because the relative motion below is measured from it.
  const int32_t old_x = entry ? entry->pointer_x : f.global_pointer_x;
  const int32_t old_y = entry ? entry->pointer_y : f.global_pointer_y;
  f.global_pointer_x = x;
  f.global_pointer_y = y;
  // Keeps platform_centre_pointer from later moving a pointer that was placed on purpose.
  f.pointer_known = 1;
  f.focus_window = window;
  if (entry) {
    entry->pointer_x = x;
    entry->pointer_y = y;
  }
  // A motion event SDL raises for this warp carries no tag, so the poll drops it. The tagged event
  // built below is the one that gets delivered.
  SDL_WarpMouseInWindow(window, x, y);
  if (!window) return;
  SDL_Event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = SDL_MOUSEMOTION;
  ev.motion.windowID = SDL_GetWindowID(window);
  ev.motion.state = static_cast<uint32_t>(entry ? entry->buttons : f.global_button_mask);
  ev.motion.x = x;
  ev.motion.y = y;
  // In 64 bits: a remembered position may lie anywhere in 32.
  auto delta = [](int32_t to, int32_t from) {
    // Going from -1 to INT32_MAX is a step of 2147483648, one more than 32 bits can hold, and is
    // clamped to 2147483647.
    const int64_t d = int64_t{to} - from;
    return static_cast<Sint32>(d > INT32_MAX ? INT32_MAX : d < INT32_MIN ? INT32_MIN : d);
  };
  ev.motion.xrel = delta(x, old_x);
  ev.motion.yrel = delta(y, old_y);
  write_tag(&ev);
  SDL_PushEvent(&ev);
}

int32_t platform_poll_event(SDL_Event* event) {
  FacadeState& f = facade();
  std::lock_guard<std::recursive_mutex> lock(f.facade_mutex);
  // Centring is done here because a request may come before there is a window fit for it. With no
  // current window the call does nothing and the request waits for a later poll.
  if (f.recentre_requested) {
    const ptrdiff_t i = facade_current_index(f);
    platform_centre_pointer(i >= 0 ? &f.windows[static_cast<size_t>(i)] : nullptr);
  }
  // SDL only tells whether something is queued and removes nothing. The filters below are not
  // applied, so the answer may count an event that a real poll would discard.
  if (!event) return SDL_PollEvent(nullptr);
  for (;;) {
    if (!SDL_PollEvent(event)) return 0;
    const uint32_t type = event->type;
    if (type >= 0x600 && type <= 0x7FF) continue;  // joystick, controller, touch
    if (type == SDL_TEXTEDITING) continue;
    // Discarded events are already off the queue, so the loop moves on until one qualifies or the
    // queue is empty.
    if (in_tagged_range(type) && !platform_event_is_tagged(event)) continue;
    return 1;
  }
}

// An SDL event filter: 0 removes the event from the queue and 1 keeps it. Only tagged input is
// removed, so window events survive a flush.
int platform_drop_injected_event(void*, SDL_Event* event) {
  if (!event) return 1;
  const uint32_t type = event->type;
  if (in_tagged_range(type) && type != SDL_TEXTEDITING &&
      platform_event_is_tagged(event))
    return 0;
  return 1;
}

void platform_flush_injected_input() {
  FacadeState& f = facade();
  std::lock_guard<std::recursive_mutex> lock(f.facade_mutex);
  SDL_FilterEvents(platform_drop_injected_event, nullptr);
  // The flush may have removed releases still in the queue, and without this reset their buttons
  // would go on counting as held.
  for (size_t i = 0; i < f.windows.size(); ++i) f.windows[i].buttons = 0;
  f.global_button_mask = 0;
}

uint32_t platform_get_mouse_state(int32_t* x, int32_t* y) {
  FacadeState& f = facade();
  std::lock_guard<std::recursive_mutex> lock(f.facade_mutex);
  const ptrdiff_t i = facade_current_index(f);
  int32_t px = f.global_pointer_x, py = f.global_pointer_y;
  int32_t mask = f.global_button_mask;
  // The current window's own pointer and buttons take the place of the global ones. Either output
  // pointer may be null.
  if (i >= 0) {
    const WindowEntry& e = f.windows[static_cast<size_t>(i)];
    px = e.pointer_x;
    py = e.pointer_y;
    mask = e.buttons;
  }
  if (x) *x = px;
  if (y) *y = py;
  return static_cast<uint32_t>(mask);
}

bool platform_key_pressed(uint32_t scancode) {
  int count = 0;
  const Uint8* state = SDL_GetKeyboardState(&count);
  // A scancode beyond SDL's table reads as not pressed instead of indexing past its end.
  return state && scancode < static_cast<uint32_t>(count) && state[scancode] != 0;
}

bool platform_get_topmost_logical_mouse(int32_t* x, int32_t* y) {
  FacadeState& f = facade();
  std::lock_guard<std::recursive_mutex> lock(f.facade_mutex);
  const ptrdiff_t i = facade_current_index(f);
  // On false, x and y are left as the caller had them.
  if (i < 0) return false;
  const WindowEntry& e = f.windows[static_cast<size_t>(i)];
  float lx = 0, ly = 0;
  SDL_RenderWindowToLogical(e.renderer, e.pointer_x, e.pointer_y, &lx, &ly);
  // The cast drops the fraction, so 319.9 becomes 319.
  if (x) *x = static_cast<int32_t>(lx);
  if (y) *y = static_cast<int32_t>(ly);
  return true;
}

SDL_Window* platform_get_mouse_focus() {
  FacadeState& f = facade();
  std::lock_guard<std::recursive_mutex> lock(f.facade_mutex);
  // No window has the mouse while the engine is paused or the host has no native window attached,
  // whatever was warped to earlier.
  if (!f.not_paused || !native_window_attached(f)) return nullptr;
  const ptrdiff_t i = facade_current_index(f);
  return i >= 0 ? f.windows[static_cast<size_t>(i)].window : f.focus_window;
}

uint32_t platform_get_window_flags(SDL_Window* window) {
  FacadeState& f = facade();
  std::lock_guard<std::recursive_mutex> lock(f.facade_mutex);
  uint32_t flags = window ? SDL_GetWindowFlags(window) : 0;
  // SDL's own idea of mouse focus is replaced by the facade's. platform_get_mouse_focus locks
  // facade_mutex again, which the recursive mutex permits.
  flags &= ~static_cast<uint32_t>(SDL_WINDOW_MOUSE_FOCUS);
  if (window && platform_get_mouse_focus() == window)
    flags |= SDL_WINDOW_MOUSE_FOCUS;
  return flags;
}

void platform_start_text_input() {
  FacadeState& f = facade();
  std::lock_guard<std::recursive_mutex> lock(f.facade_mutex);
  f.text_input_active.store(1);
  // Only the event type is enabled. SDL_StartTextInput is not called, so nothing here asks SDL for
  // an on-screen keyboard.
  SDL_EventState(SDL_TEXTINPUT, SDL_ENABLE);
}

void platform_stop_text_input() {
  FacadeState& f = facade();
  std::lock_guard<std::recursive_mutex> lock(f.facade_mutex);
  f.text_input_active.store(0);
  SDL_EventState(SDL_TEXTINPUT, SDL_DISABLE);
}

bool platform_is_text_input_active() {
  // The flag is atomic, so this needs no lock.
  return facade().text_input_active.load() != 0;
}

int32_t platform_num_joysticks() { return SDL_NumJoysticks(); }
bool platform_is_game_controller(int32_t index) {
  return SDL_IsGameController(index) == SDL_TRUE;
}
const char* platform_controller_name(int32_t index) {
  return SDL_GameControllerNameForIndex(index);
}
// Each controller opened here has to be closed with platform_close_controller.
_SDL_GameController* platform_open_controller(int32_t index) {
  return SDL_GameControllerOpen(index);
}
void platform_close_controller(_SDL_GameController* controller) {
  SDL_GameControllerClose(controller);
}
// The joystick belongs to the controller and goes away when that is closed, so it is not closed
// separately.
_SDL_Joystick* platform_controller_joystick(_SDL_GameController* controller) {
  return SDL_GameControllerGetJoystick(controller);
}
// The instance id names an opened device and is not the index taken by the calls above, which can
// shift as devices come and go.
int32_t platform_joystick_instance_id(_SDL_Joystick* joystick) {
  return SDL_JoystickInstanceID(joystick);
}
int16_t platform_controller_axis(_SDL_GameController* controller,
                                 int32_t axis) {
  // SDL also answers 0 on failure, so a 0 does not prove that the axis is at rest.
  return SDL_GameControllerGetAxis(
      controller, static_cast<SDL_GameControllerAxis>(axis));
}

}  // namespace kz3
