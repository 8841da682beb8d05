// runtime/engine_module_services.cpp: the engine services the game modules'
// executors share over the Engine's runtime record: the cursor animation,
// the platform's text input, the screen texture's copy to the presentation
// renderer and the present.
#include <SDL_rect.h>

#include "core/diag_game.h"
#include "platform/platform.h"
#include "runtime/engine_runtime.h"

namespace kz3 {

Error engine_cursor_load(void* ctx, const uint32_t* delays, uint64_t count, uint32_t first,
                         uint32_t frames) {
  EngineRuntime& rt = *static_cast<EngineRuntime*>(ctx);
  const std::span<const uint32_t> list =
      delays ? std::span<const uint32_t>(delays, count) : std::span<const uint32_t>();
  return cursor_load(rt.cursors, first, frames, list, delays != nullptr);
}

Error engine_text_input(void*, bool on) {
  if (on)
    platform_start_text_input();
  else
    platform_stop_text_input();
  return Error::None;
}

Error engine_screen_copy(void* ctx, GfxRect src, GfxRect dst) {
  EngineRuntime& rt = *static_cast<EngineRuntime*>(ctx);
  GfxContext& g = rt.engine->gfx;
  if (!g.texture) return Error::MissingScreenTexture;
  const SDL_Rect from{src.x, src.y, src.w, src.h};
  const SDL_Rect to{dst.x, dst.y, dst.w, dst.h};
  if (platform_render_copy(g.renderer, g.texture, &from, &to) != 0)
    return diag_catalogue_sdl(platform_game_diag_hook(rt.platform), 5);
  return Error::None;
}

Error engine_screen_present(void* ctx) {
  platform_present_frame(static_cast<EngineRuntime*>(ctx)->engine->gfx.renderer);
  return Error::None;
}

}  // namespace kz3
