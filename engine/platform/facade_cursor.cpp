// platform/facade_cursor.cpp: the host's surface has no mouse cursor, so the facade
// keeps its own cursors (colour images, monochrome bitmaps, one built-in
// arrow) and draws the current one over each frame while the host asks for
// a pointer. Also centres the pointer once when the overlay is first wanted.
#include <SDL.h>

#include <cstring>

#include "platform/facade_state.h"

namespace kz3 {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The built-in arrow: 16 x 16, 2 bytes a row, most significant bit first.
constexpr uint8_t kArrowData[32] = {
    0x00, 0x00, 0x40, 0x00, 0x60, 0x00, 0x70, 0x00, 0x78, 0x00, 0x7c, 0x00,
    0x7e, 0x00, 0x7f, 0x00, 0x7f, 0x80, 0x7c, 0x00, 0x6c, 0x00, 0x46, 0x00,
    0x06, 0x00, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00};
constexpr uint8_t kArrowMask[32] = {
    0xc0, 0x00, 0xe0, 0x00, 0xf0, 0x00, 0xf8, 0x00, 0xfc, 0x00, 0xfe, 0x00,
    0xff, 0x00, 0xff, 0x80, 0xff, 0xc0, 0xff, 0xe0, 0xfe, 0x00, 0xef, 0x00,
    0xcf, 0x00, 0x87, 0x80, 0x07, 0x80, 0x03, 0x00};

// Compares addresses only and never reads through c, so a pointer the list no longer holds can
// still be looked up. Callers hold facade_mutex; the signed result leaves room for -1.
ptrdiff_t find_cursor(FacadeState& f, FacadeCursor* c) {
  for (size_t i = 0; i < f.cursors.size(); ++i)
    if (f.cursors[i] == c) return static_cast<ptrdiff_t>(i);
  return -1;
}

// Frees the surfaces and the record but not the textures. Once a cursor may have been drawn,
// facade_cursor_drop_textures has to run first, or its textures lose their last reference.
void free_record(FacadeCursor* c) {
  if (c->colour) SDL_FreeSurface(c->colour);
  if (c->inverse) SDL_FreeSurface(c->inverse);
  allocator_delete(Allocator{}, c);
}

void put_pixel(SDL_Surface* s, int x, int y, uint8_t r, uint8_t g, uint8_t b,
               uint8_t a) {
  // Rows are stepped by pitch, which may be larger than width * 4. Nothing checks x and y, so the
  // caller keeps them inside the surface.
  auto* row = static_cast<uint8_t*>(s->pixels) + static_cast<size_t>(y) * static_cast<size_t>(s->pitch);
  const uint8_t px[4] = {r, g, b, a};  // ABGR8888: bytes R, G, B, A
  std::memcpy(row + static_cast<size_t>(x) * 4, px, 4);
}

// Expects facade_mutex held. The renderer is the one drawn to.
int32_t make_textures(FacadeCursor* c, SDL_Renderer* renderer) {
  // A texture belongs to the renderer that made it, so a cursor last drawn through another
  // renderer gives up its textures and gets new ones below.
  if (c->texture_renderer && c->texture_renderer != renderer)
    facade_cursor_drop_textures(c, true);
  // colour_texture is stored only after every step has succeeded, so finding it set means the
  // whole set is ready, including the inverse texture if the cursor has one.
  if (c->colour_texture) return 0;
  SDL_Texture* colour = SDL_CreateTextureFromSurface(renderer, c->colour);
  if (!colour) return -1;
  SDL_SetTextureBlendMode(colour, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(colour, SDL_ScaleModeNearest);
  SDL_Texture* inverse = nullptr;
  if (c->inverse) {
    inverse = SDL_CreateTextureFromSurface(renderer, c->inverse);
    if (!inverse) {
      // The record has not been touched yet. Destroying the local colour texture leaves the cursor
      // as it was, and the next draw tries again from the start.
      SDL_DestroyTexture(colour);
      return -1;
    }
    // The colour result is src * (1 - dst) + dst * (1 - src alpha). For an opaque white pixel over
    // 0.25 that is 0.75 + 0 = 0.75, the inverted value; a fully transparent black pixel gives 0 +
    // 0.25, leaving the frame unchanged.
    const SDL_BlendMode invert = SDL_ComposeCustomBlendMode(
        SDL_BLENDFACTOR_ONE_MINUS_DST_COLOR, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA,
        SDL_BLENDOPERATION_ADD, SDL_BLENDFACTOR_ONE,
        SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD);
    // Not every renderer supports custom blend modes. The fallback draws these pixels as plain
    // white, and the error is cleared because the draw still goes on.
    if (SDL_SetTextureBlendMode(inverse, invert) != 0) {
      SDL_ClearError();
      SDL_SetTextureBlendMode(inverse, SDL_BLENDMODE_BLEND);
    }
    SDL_SetTextureScaleMode(inverse, SDL_ScaleModeNearest);
  }
  c->colour_texture = colour;
  c->inverse_texture = inverse;
  c->texture_renderer = renderer;
  return 0;
}

}  // namespace

// With destroy false the pointers are only forgotten. That is for a renderer which is already
// gone, since SDL destroys a renderer's textures along with it.
void facade_cursor_drop_textures(FacadeCursor* c, bool destroy) {
  if (destroy) {
    if (c->colour_texture) SDL_DestroyTexture(c->colour_texture);
    if (c->inverse_texture) SDL_DestroyTexture(c->inverse_texture);
  }
  c->colour_texture = nullptr;
  c->inverse_texture = nullptr;
  c->texture_renderer = nullptr;
}

void facade_recompute_overlay(FacadeState& f) {
  // Has to be run again, under facade_mutex, after a change to one of these inputs. The result
  // goes into an atomic so that platform_is_cursor_overlay_visible can read it without the lock.
  const bool visible = f.current_cursor &&
                       (f.virtual_mouse_active || f.pointer_cursor_active) &&
                       f.not_paused && f.show_cursor_state == 1;
  f.overlay_visible.store(visible ? 1 : 0);
}

void facade_free_all_cursors(FacadeState& f) {
  for (size_t i = 0; i < f.cursors.size(); ++i) {
    FacadeCursor* c = f.cursors[i];
    bool renderer_alive = false;
    // A renderer still listed by some window is taken as alive and its textures are destroyed. If
    // no window lists it, the textures are only forgotten. A cursor that was never drawn has no
    // renderer and skips the search.
    for (size_t k = 0; k < f.windows.size() && c->texture_renderer; ++k)
      if (f.windows[k].renderer == c->texture_renderer) renderer_alive = true;
    facade_cursor_drop_textures(c, renderer_alive);
    free_record(c);
  }
  f.cursors.clear();
  f.current_cursor = nullptr;
}

FacadeCursor* platform_create_color_cursor(SDL_Surface* surface, int32_t hot_x,
                                           int32_t hot_y) {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  // The hotspot must be a pixel of the image: a surface 16 wide accepts hot_x from 0 to 15.
  if (!surface || hot_x < 0 || hot_y < 0 || hot_x >= surface->w || hot_y >= surface->h) {
    SDL_SetError("Invalid cursor image/hotspot");
    return nullptr;
  }
  auto* c = allocator_new<FacadeCursor>(Allocator{});
  if (!c) {
    SDL_OutOfMemory();
    return nullptr;
  }
  // The cursor keeps its own converted copy, so the caller still owns the surface it passed and
  // may free it straight away.
  c->colour = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ABGR8888, 0);
  if (!c->colour) {
    free_record(c);
    return nullptr;
  }
  c->hot_x = hot_x;
  c->hot_y = hot_y;
  // A cursor outside the list could be neither selected nor freed later, as both go through
  // find_cursor, so a failed push gives the record back here.
  if (!f.cursors.push_back(c)) {
    free_record(c);
    SDL_OutOfMemory();
    return nullptr;
  }
  return c;
}

FacadeCursor* platform_create_mono_cursor(const uint8_t* data,
                                          const uint8_t* mask, int32_t width,
                                          int32_t height, int32_t hot_x,
                                          int32_t hot_y) {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  // Widths in multiples of 8 make each row a whole number of bytes with no padding. The upper
  // limits keep the byte index small: at most 1024 / 8 * 1024 = 131072 bytes for each bitmap.
  if (!data || !mask || width < 8 || width > 1024 || width % 8 != 0 || height < 1 ||
      height > 1024) {
    SDL_SetError("Invalid monochrome cursor");
    return nullptr;
  }
  SDL_Surface* colour =
      SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ABGR8888);
  SDL_Surface* inverse =
      SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ABGR8888);
  if (!colour || !inverse) {
    if (colour) SDL_FreeSurface(colour);
    if (inverse) SDL_FreeSurface(inverse);
    return nullptr;
  }
  // Both images start fully transparent, which is what a pixel with neither its mask bit nor its
  // data bit set remains.
  SDL_FillRect(colour, nullptr, 0);
  SDL_FillRect(inverse, nullptr, 0);
  bool inverts = false;
  const int bytes_per_row = width / 8;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // For width 16, the pixel x = 10, y = 3 is in byte 10 / 8 + 2 * 3 = 7, under the bit 0x80 >>
      // 2 = 0x20.
      const size_t at = static_cast<size_t>(x / 8 + bytes_per_row * y);
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
      const bool m = (mask[at] & bit) != 0;
      const bool d = (data[at] & bit) != 0;
      // Mask without data is white, mask with data is black, and data without mask inverts what
      // lies beneath. A pixel is written to one image at most, so the two never overlap.
      if (m && !d) put_pixel(colour, x, y, 255, 255, 255, 255);
      else if (m && d) put_pixel(colour, x, y, 0, 0, 0, 255);
      else if (d) {
        put_pixel(inverse, x, y, 255, 255, 255, 255);
        inverts = true;
      }
    }
  }
  // Takes facade_mutex a second time, which works because the mutex is recursive. The hotspot is
  // checked in there too, so a bad one ends in null here.
  FacadeCursor* c = platform_create_color_cursor(colour, hot_x, hot_y);
  SDL_FreeSurface(colour);
  // The cursor takes over the inverse surface only if some pixel inverts. Otherwise, or if
  // creation failed, it is freed here, and a null inverse lets make_textures skip the second
  // texture.
  if (c && inverts) c->inverse = inverse;
  else SDL_FreeSurface(inverse);
  return c;
}

FacadeCursor* platform_create_system_cursor(int32_t id) {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  if (id != 0) {
    SDL_SetError("Unsupported KZ3 system cursor");
    return nullptr;
  }
  FacadeCursor* c = platform_create_mono_cursor(kArrowData, kArrowMask, 16, 16, 0, 0);
  // The arrow becomes current only when nothing else is, so creating it does not replace a cursor
  // already chosen.
  if (c && !f.current_cursor) f.current_cursor = c;
  facade_recompute_overlay(f);
  return c;
}

void platform_free_cursor(FacadeCursor* cursor) {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  // Null, or a pointer that is not in the list, returns below with nothing freed.
  const ptrdiff_t i = cursor ? find_cursor(f, cursor) : -1;
  if (i < 0) return;
  // Cleared before the record is freed so that no later draw reads it. No other cursor takes its
  // place, so the overlay stays hidden until one is set.
  if (f.current_cursor == cursor) f.current_cursor = nullptr;
  facade_cursor_drop_textures(cursor, true);
  f.cursors.erase(static_cast<size_t>(i));
  free_record(cursor);
  facade_recompute_overlay(f);
}

void platform_set_cursor(FacadeCursor* cursor) {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  // Only cursors the facade made can become current.
  if (cursor && find_cursor(f, cursor) >= 0) f.current_cursor = cursor;
  facade_recompute_overlay(f);
}

FacadeCursor* platform_get_cursor() {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  return f.current_cursor;
}

// Any value other than 0 or 1, such as -1, changes nothing and just reports the present state.
int32_t platform_show_cursor(int32_t value) {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  const int32_t previous = f.show_cursor_state;
  if (value == 0 || value == 1) {
    f.show_cursor_state = value;
    SDL_ShowCursor(value);
    facade_recompute_overlay(f);
  }
  return previous;
}

void platform_set_virtual_mouse_active(int32_t on) {
  FacadeState& f = facade();
  {
    Lock lock(f.facade_mutex);
    f.virtual_mouse_active = on != 0;
    // Switching the virtual mouse on or off also ends pointer-cursor mode;
    // platform_set_pointer_cursor_active leaves the virtual mouse flag alone.
    f.pointer_cursor_active = 0;
    f.recentre_requested = 1;
    facade_recompute_overlay(f);
  }
  platform_post_exposed();
}

void platform_set_pointer_cursor_active(int32_t on) {
  FacadeState& f = facade();
  {
    Lock lock(f.facade_mutex);
    f.pointer_cursor_active = on != 0;
    // platform_poll_event acts on this request. It stays pending while no window with a renderer
    // and a logical size is current.
    f.recentre_requested = 1;
    facade_recompute_overlay(f);
  }
  platform_post_exposed();
}

int32_t platform_is_cursor_overlay_visible() {
  return facade().overlay_visible.load();
}

void platform_centre_pointer(WindowEntry* e) {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  // pointer_known is set by an earlier centring or by a warp, and from then on the pointer is not
  // moved here.
  if (!(f.virtual_mouse_active || f.pointer_cursor_active) || !e || f.pointer_known) return;
  if (!e->renderer || e->logical_width <= 0 || e->logical_height <= 0) return;
  int lw = 0, lh = 0;
  SDL_RenderGetLogicalSize(e->renderer, &lw, &lh);
  if (lw <= 0 || lh <= 0) return;
  int wx = 0, wy = 0;
  // Pointer positions are kept in window units, so the logical centre is converted. A 640 x 480
  // logical size filling a 1280 x 960 window gives (320, 240), stored as (640, 480).
  SDL_RenderLogicalToWindow(e->renderer, static_cast<float>(e->logical_width) * 0.5f,
                            static_cast<float>(e->logical_height) * 0.5f, &wx, &wy);
  e->pointer_x = wx;
  e->pointer_y = wy;
  f.global_pointer_x = wx;
  f.global_pointer_y = wy;
  f.pointer_known = 1;
  f.recentre_requested = 0;
}

int32_t facade_draw_cursor_overlay(FacadeState& f, SDL_Renderer* renderer) {
  FacadeCursor* c = f.current_cursor;
  // Tests the same conditions as facade_recompute_overlay, and having nothing to draw counts as
  // success.
  if (!c || f.show_cursor_state != 1 ||
      !(f.virtual_mouse_active || f.pointer_cursor_active) || !f.not_paused)
    return 0;
  if (!renderer) return -1;
  if (make_textures(c, renderer) != 0) return -1;

  const ptrdiff_t i = facade_current_index(f);
  int32_t px, py;
  SDL_Window* window;
  if (i >= 0) {
    const WindowEntry& e = f.windows[static_cast<size_t>(i)];
    // While a window is current, only its own renderer gets the cursor; a present through another
    // one draws nothing.
    if (e.renderer != renderer) return 0;
    px = e.pointer_x;
    py = e.pointer_y;
    window = e.window;
  } else {
    px = f.global_pointer_x;
    py = f.global_pointer_y;
    window = SDL_RenderGetWindow(renderer);
  }
  float lx = 0, ly = 0;
  SDL_RenderWindowToLogical(renderer, px, py, &lx, &ly);
  float sx = 1.0f, sy = 1.0f;
  SDL_RenderGetScale(renderer, &sx, &sy);
  int ow = 0, oh = 0;
  if (SDL_GetRendererOutputSize(renderer, &ow, &oh) != 0) return -1;
  int ww = 0, wh = 0;
  if (window) SDL_GetWindowSize(window, &ww, &wh);
  // Guards the divisions below. Writing the test as !(sx > 0) also turns away a NaN scale.
  if (ww < 1 || wh < 1 || !(sx > 0.0f) || !(sy > 0.0f)) {
    SDL_SetError("Invalid KZ3 cursor presentation geometry");
    return -1;
  }
  // Logical units per window unit, so one cursor pixel covers one window unit at any scale. With
  // output 1920, window 960 and scale 3, gx is 2 / 3: a cursor 16 wide becomes about 10.67 logical
  // units, or 32 output pixels.
  const float gx = (static_cast<float>(ow) / static_cast<float>(ww)) / sx;
  const float gy = (static_cast<float>(oh) / static_cast<float>(wh)) / sy;
  SDL_FRect dst;
  // The hotspot offset is scaled like the image, which keeps the hotspot exactly on the pointer.
  dst.x = lx - static_cast<float>(c->hot_x) * gx;
  dst.y = ly - static_cast<float>(c->hot_y) * gy;
  dst.w = static_cast<float>(c->colour->w) * gx;
  dst.h = static_cast<float>(c->colour->h) * gy;
  if (SDL_RenderCopyF(renderer, c->colour_texture, nullptr, &dst) != 0) return -1;
  if (!c->inverse_texture) return 0;
  return SDL_RenderCopyF(renderer, c->inverse_texture, nullptr, &dst) == 0 ? 0 : -1;
}

}  // namespace kz3
