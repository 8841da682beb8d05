// assets/exe/cursor_platform.cpp: the cursor loader's platform functions, answered by
// the platform layer's cursor facade. Colour cursors arrive as RGBA pixels
// and are wrapped in a surface only for the length of the call.
#include <SDL_pixels.h>
#include <SDL_surface.h>

#include <climits>

#include "assets/exe/exe.h"
#include "platform/platform.h"

namespace kz3 {
namespace {

Error facade_create_color(void*, const uint8_t* rgba, uint32_t width,
                          uint32_t height, uint32_t hot_x, uint32_t hot_y,
                          void** cursor) {
  *cursor = nullptr;
  if (!rgba || width == 0 || height == 0 || width > INT_MAX / 4 ||
      height > INT_MAX)
    return Error::Brenn95CursorSurface;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<uint8_t*>(rgba), static_cast<int>(width),
      static_cast<int>(height), 32, static_cast<int>(width * 4),
      SDL_PIXELFORMAT_RGBA32);
  if (!surface) return Error::Brenn95CursorSurface;
  // The facade copies the pixels; a null cursor is the loader's to report.
  *cursor = platform_create_color_cursor(surface, static_cast<int32_t>(hot_x),
                                         static_cast<int32_t>(hot_y));
  SDL_FreeSurface(surface);
  return Error::None;
}

void* facade_create_mono(void*, const uint8_t* data, const uint8_t* mask,
                         uint32_t width, uint32_t height, uint32_t hot_x,
                         uint32_t hot_y) {
  if (width > INT_MAX || height > INT_MAX) return nullptr;
  return platform_create_mono_cursor(
      data, mask, static_cast<int32_t>(width), static_cast<int32_t>(height),
      static_cast<int32_t>(hot_x), static_cast<int32_t>(hot_y));
}

void facade_free_cursor(void*, void* cursor) {
  platform_free_cursor(static_cast<FacadeCursor*>(cursor));
}

}  // namespace

CursorPlatform exe_cursor_platform() {
  CursorPlatform p;
  p.create_color = facade_create_color;
  p.create_mono = facade_create_mono;
  p.free_cursor = facade_free_cursor;
  return p;
}

}  // namespace kz3
