// platform/facade_runtime_input.cpp: the SDL calls a runtime with its own input
// loop makes besides the event poll (the tactics runtime's step): the
// 64-bit millisecond count, the sleep, the mouse capture and the keyboard
// table.
#include <SDL.h>

#include "platform/platform.h"

namespace kz3 {

uint64_t platform_get_ticks64() { return SDL_GetTicks64(); }

void platform_delay(uint32_t ms) { SDL_Delay(ms); }

int32_t platform_capture_mouse(bool on) { return SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE); }

const uint8_t* platform_keyboard_state(int32_t* count) {
  int n = 0;
  const uint8_t* keys = SDL_GetKeyboardState(&n);
  if (count) *count = n;
  return keys;
}

}  // namespace kz3
