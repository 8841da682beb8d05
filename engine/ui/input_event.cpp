// ui/input_event.cpp: the per-game event hook the input step calls before it
// maps an event to actions. The frame is shared: the driver's run state is
// checked, the state mirrors run around the game's own hook, and a game with
// only name entry gets its text events forwarded to its typed-text record.
#include "vm/hooks.h"
#include "rows/game_descriptor.h"
#include "ui/input.h"
#include "ui/menu.h"

namespace kz3 {

Error input_driver_refusal(uint8_t bound_state) {
  switch (bound_state) {
    case 0: return Error::GameNotConstructed;
    case 1: return Error::GameNotInitialized;
    case 2:
    case 3: return Error::None;
    case 4: return Error::GameInitializationFailed;
    default: return Error::GameNotConstructed;
  }
}

InputEventAnswer input_handle_event(void* ctx, const SDL_Event& event) {
  if (!ctx) return {Error::GameNotConstructed, 0};
  GameDriverState& d = *static_cast<GameDriverState*>(ctx);
  if (Error e = input_driver_refusal(d.bound_state); e != Error::None) return {e, 0};
  const GameDescriptor* row = game_descriptor(d.game);
  menu_settings_sync(d);
  InputEventAnswer a;
  if (row && row->event_hook) {
    a = row->event_hook(d, event);
  } else if (row && row->text_input_target) {
    if (TextInputTarget* t = row->text_input_target(d))
      a = input_text_event_forward(*t, d.allocator, input_text_event_view(event));
  }
  menu_settings_sync(d);
  return a;
}

}  // namespace kz3
