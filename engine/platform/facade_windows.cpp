// platform/facade_windows.cpp: windows, renderers and textures made through the
// facade, which keeps the window list that decides the current window, the
// texture registry the host's screen filter reaches, the colour each
// renderer was last cleared with, and the clock that stops while paused.
#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "core/pixel_rows.h"
#include "platform/facade_state.h"

namespace kz3 {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Null selects SDL's millisecond counter. It is atomic because now_ticks reads it without taking
// the facade mutex.
std::atomic<PlatformTickSource> tick_source{nullptr};

// The pointer is loaded once, so a source cleared by another thread between the test and the call
// cannot lead to a call through null.
uint64_t now_ticks() {
  const PlatformTickSource s = tick_source.load();
  return s ? s() : SDL_GetTicks64();
}

// SDL draws its box through a display server of its own, from a child
// process it forks on X11. Without a display that child can only fail, and a
// fork from this multi-threaded process can hang in it (a lock another
// thread held at the fork), so no display means no box.
bool display_for_boxes() {
#ifdef __ANDROID__
  // Android sets neither of the variables tested below, so that test would refuse a box there.
  return true;
#else
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as no display.
    if (v && *v) return true;
  }
  return false;
#endif
}

// Filter 1 forces nearest and 2 forces linear. Any other value, in practice 0, gives back the mode
// the texture had when it was registered, which the caller passes as own.
SDL_ScaleMode mode_for_filter(int32_t filter, int32_t own) {
  switch (filter) {
    case 1: return SDL_ScaleModeNearest;
    case 2: return SDL_ScaleModeLinear;
    default: return static_cast<SDL_ScaleMode>(own);
  }
}

// Linear search by pointer. A null texture is not found, because platform_texture_registry_add
// refuses to store one.
ptrdiff_t find_texture(FacadeState& f, SDL_Texture* texture) {
  for (size_t i = 0; i < f.textures.size(); ++i)
    if (f.textures[i].texture == texture) return static_cast<ptrdiff_t>(i);
  return -1;
}

// Moves every entry of the window to the end of the list as one entry.
void make_current(FacadeState& f, SDL_Window* window) {
  // The end of the list is the most recent window, the place where facade_current_index starts
  // looking. With windows A, B, C, making A current gives B, C, A. A window that is not in the
  // list leaves the order alone.
  const ptrdiff_t i = facade_find_window(f, window);
  if (i < 0) return;
  // A copy, not a reference: the loop below erases the entry it comes from and shifts the ones
  // behind it.
  WindowEntry e = f.windows[static_cast<size_t>(i)];
  for (size_t k = f.windows.size(); k-- > 0;)
    if (f.windows[k].window == window) f.windows.erase(k);
  f.windows.push_back(e);  // the list just shrank: there is room
}

// Drops every record that refers to the renderer's textures: cursor
// textures (destroyed only when the renderer still lives), registry entries
// and the clear colour.
void forget_renderer(FacadeState& f, SDL_Renderer* renderer, bool destroy_cursor_textures) {
  // Both callers run this before the SDL call that destroys the renderer or window, so a cursor
  // texture can still be destroyed on its own when the flag asks for it.
  for (size_t i = 0; i < f.cursors.size(); ++i)
    if (f.cursors[i]->texture_renderer == renderer)
      facade_cursor_drop_textures(f.cursors[i], destroy_cursor_textures);
  // Walks down because an erase shifts the later entries, and a walk upwards would skip the one
  // that moves into the gap. Only the record goes here; the texture itself is left to SDL, which
  // frees it with its renderer.
  for (size_t k = f.textures.size(); k-- > 0;)
    if (f.textures[k].renderer == renderer) f.textures.erase(k);
  for (size_t k = f.clear_colours.size(); k-- > 0;)
    if (f.clear_colours[k].renderer == renderer) f.clear_colours.erase(k);
}

}  // namespace

// Returns -1 for a null or unknown window, so the result must be tested before it is cast to
// size_t.
ptrdiff_t facade_find_window(FacadeState& f, SDL_Window* window) {
  if (!window) return -1;
  for (size_t i = 0; i < f.windows.size(); ++i)
    if (f.windows[i].window == window) return static_cast<ptrdiff_t>(i);
  return -1;
}

// The current window is the last entry that is both visible and has a renderer. With A ready, B
// still without a renderer and C hidden, the answer is A's index 0, although B and C come later.
ptrdiff_t facade_current_index(FacadeState& f) {
  for (size_t i = f.windows.size(); i-- > 0;)
    if (f.windows[i].visible && f.windows[i].renderer) return static_cast<ptrdiff_t>(i);
  return -1;
}

// The release increment pairs with the acquire load in platform_window_generation: a thread that
// sees the new number also sees the list writes made before it. The number counts calls, so it can
// rise when nothing visible changed.
void facade_windows_changed(FacadeState& f) {
  f.window_generation.fetch_add(1, std::memory_order_release);
}

// Common tail of the calls that alter the list or an entry in it; they hold facade_mutex here. It
// bumps the generation, recentres the pointer if that was requested, and then tells the listener
// which window is current.
void facade_after_window_change(FacadeState& f, bool call_listener) {
  facade_windows_changed(f);
  ptrdiff_t i = facade_current_index(f);
  if (f.recentre_requested)
    platform_centre_pointer(i >= 0 ? &f.windows[static_cast<size_t>(i)] : nullptr);
  if (!call_listener || !f.listener) return;
  // Looked up again so that the entry given to the listener does not depend on the list having
  // stayed the same through the pointer call.
  i = facade_current_index(f);
  // With no visible window that has a renderer, the listener is not called at all.
  if (i < 0) return;
  const WindowEntry e = f.windows[static_cast<size_t>(i)];
  // Runs with the mutex held. It is recursive, so the listener may call back into the facade from
  // this thread, while other threads wait until it returns.
  f.listener(f.listener_ctx, e.window, e.renderer, e.logical_width, e.logical_height);
}

SDL_Window* platform_create_window(const char* title, int32_t x, int32_t y,
                                   int32_t width, int32_t height,
                                   uint32_t flags) {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  // These flags are masked out before SDL sees them. SDL_WINDOW_HIDDEN passes through and also
  // decides the entry's visible field.
  const uint32_t dropped = SDL_WINDOW_FULLSCREEN | SDL_WINDOW_OPENGL | 0x1000u |
                           SDL_WINDOW_VULKAN;
  SDL_Window* w = SDL_CreateWindow(title ? title : "", x, y, width, height, flags & ~dropped);
  if (!w) return nullptr;
  WindowEntry e;
  e.window = w;
  // The logical size starts as the window size and changes only when platform_set_logical_size
  // succeeds with a positive size.
  e.logical_width = width;
  e.logical_height = height;
  e.visible = (flags & SDL_WINDOW_HIDDEN) ? 0 : 1;
  if (!f.windows.push_back(e)) {
    // A window that cannot be listed is destroyed, so the caller never holds one the facade does
    // not know. The error is set after the destroy, so it is the one SDL_GetError reports.
    SDL_DestroyWindow(w);
    SDL_OutOfMemory();
    return nullptr;
  }
  facade_after_window_change(f, true);
  return w;
}

void platform_destroy_window(SDL_Window* window) {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  // Cleared first so that the focus does not keep pointing at a window about to be freed.
  if (f.focus_window == window) f.focus_window = nullptr;
  for (size_t k = f.windows.size(); k-- > 0;) {
    if (f.windows[k].window != window) continue;
    // SDL destroys the renderer's textures with the window but keeps the
    // renderer itself for a later SDL_DestroyRenderer: no record may keep
    // pointing at those textures.
    if (f.windows[k].renderer) forget_renderer(f, f.windows[k].renderer, false);
    f.windows.erase(k);
  }
  if (window) SDL_DestroyWindow(window);
  // Called after the window is gone, so the listener hears of the window that takes over. A null
  // window destroys nothing but still counts as a change.
  facade_after_window_change(f, true);
}

void platform_hide_window(SDL_Window* window) {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  if (window) SDL_HideWindow(window);
  // The entry keeps its place and its renderer; only its visibility goes. With A and B both ready,
  // hiding B makes A current.
  for (size_t k = 0; k < f.windows.size(); ++k)
    if (f.windows[k].window == window) f.windows[k].visible = 0;
  facade_after_window_change(f, true);
}

void platform_show_window(SDL_Window* window) {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  if (window) SDL_ShowWindow(window);
  for (size_t k = 0; k < f.windows.size(); ++k)
    if (f.windows[k].window == window) f.windows[k].visible = 1;
  // Showing a window also moves it to the end of the list, so it becomes current as soon as it has
  // a renderer.
  make_current(f, window);
  facade_after_window_change(f, true);
}

void platform_raise_window(SDL_Window* window) {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  if (window) SDL_RaiseWindow(window);
  // Raising does not touch the visible field: a hidden window moves to the end of the list but is
  // passed over until it is shown.
  make_current(f, window);
  facade_after_window_change(f, true);
}

// Changes only the facade's order; SDL's stacking of the windows is left as it is.
void platform_make_current_window(SDL_Window* window) {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  make_current(f, window);
  facade_after_window_change(f, true);
}

// Position is not part of a window entry, so neither the generation nor the listener is involved.
void platform_set_window_position(SDL_Window* window, int32_t x, int32_t y) {
  Lock lock(facade().facade_mutex);
  SDL_SetWindowPosition(window, x, y);
}

// Resizes the SDL window only. The logical size in the entry, which the listener and
// platform_get_current_window report, stays as it was.
void platform_set_window_size(SDL_Window* window, int32_t width,
                              int32_t height) {
  Lock lock(facade().facade_mutex);
  SDL_SetWindowSize(window, width, height);
}

void platform_set_window_icon(SDL_Window* window, SDL_Surface* icon) {
  Lock lock(facade().facade_mutex);
  SDL_SetWindowIcon(window, icon);
}

uint32_t platform_get_window_id(SDL_Window* window) {
  // SDL uses 0 for a failed lookup, so a null window gives the same answer as an unknown one.
  return window ? SDL_GetWindowID(window) : 0;
}

void platform_get_window_position(SDL_Window* window, int32_t* x, int32_t* y) {
  // The locals give a null window the answer 0, 0 and let the caller pass null for a value it does
  // not want.
  int px = 0, py = 0;
  if (window) SDL_GetWindowPosition(window, &px, &py);
  if (x) *x = px;
  if (y) *y = py;
}

void platform_get_window_size(SDL_Window* window, int32_t* width,
                              int32_t* height) {
  int w = 0, h = 0;
  if (window) SDL_GetWindowSize(window, &w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

int32_t platform_set_fullscreen(SDL_Window*, uint32_t) {
  // The host owns the screen: the window never becomes fullscreen.
  Lock lock(facade().facade_mutex);
  // 0 is SDL's success code, so a caller that asked for fullscreen carries on as if it had been
  // granted.
  return 0;
}

SDL_Renderer* platform_create_renderer(SDL_Window* window, int32_t index,
                                       uint32_t flags) {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  // The software renderer is tried first, with SDL choosing the driver. The caller's index and
  // flags count only when that fails.
  SDL_Renderer* r = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (!r) r = SDL_CreateRenderer(window, index, flags);
  if (!r) return nullptr;
  for (size_t k = 0; k < f.windows.size(); ++k)
    if (f.windows[k].window == window) f.windows[k].renderer = r;
  // The listener is not called here, but the generation rises. The listener hears of the renderer
  // with the next change that reports, such as platform_set_logical_size.
  facade_after_window_change(f, false);
  return r;
}

void platform_destroy_renderer(SDL_Renderer* renderer) {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  if (renderer) {
    // Must come before SDL_DestroyRenderer, which frees the renderer's textures: the cursor
    // textures dropped here are destroyed one by one while they are still valid.
    forget_renderer(f, renderer, true);
    // The window stays in the list, but without a renderer it can no longer be the current one.
    for (size_t k = 0; k < f.windows.size(); ++k)
      if (f.windows[k].renderer == renderer) f.windows[k].renderer = nullptr;
    SDL_DestroyRenderer(renderer);
  }
  facade_after_window_change(f, true);
}

int32_t platform_set_logical_size(SDL_Renderer* renderer, int32_t width,
                                  int32_t height) {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  const int rc = SDL_RenderSetLogicalSize(renderer, width, height);
  // SDL accepts 0 x 0 as switching the logical size off. The entry then keeps its last positive
  // size, as it does when the call fails.
  if (rc == 0 && width > 0 && height > 0) {
    for (size_t k = 0; k < f.windows.size(); ++k) {
      if (f.windows[k].renderer != renderer) continue;
      f.windows[k].logical_width = width;
      f.windows[k].logical_height = height;
    }
  }
  facade_after_window_change(f, true);
  return rc;
}

void platform_window_to_logical(SDL_Renderer* renderer, int32_t wx,
                                int32_t wy, float* lx, float* ly) {
  Lock lock(facade().facade_mutex);
  float x = 0, y = 0;
  if (renderer) SDL_RenderWindowToLogical(renderer, wx, wy, &x, &y);
  if (lx) *lx = x;
  if (ly) *ly = y;
}

void platform_logical_to_window(SDL_Renderer* renderer, float lx, float ly,
                                int32_t* wx, int32_t* wy) {
  Lock lock(facade().facade_mutex);
  int x = 0, y = 0;
  if (renderer) {
    // A position is taken inside the view (the logical size, else the
    // output's), so a script's far coordinates become its edge and SDL's
    // conversion to int never overflows. NaN lands on 0.
    int w = 0, h = 0;
    // SDL reports 0 x 0 when no logical size is set, hence the fallback to the output size.
    SDL_RenderGetLogicalSize(renderer, &w, &h);
    if (w <= 0 || h <= 0) (void)SDL_GetRendererOutputSize(renderer, &w, &h);
    const float max_x = w > 0 ? float(w - 1) : 0.0f, max_y = h > 0 ? float(h - 1) : 0.0f;
    // With a view 640 wide, max_x is 639: 1e30 becomes 639, -5 becomes 0 and 100.5 stays. The test
    // is written as "greater than 0" so that NaN, for which comparisons are false, takes the 0
    // branch.
    lx = lx > 0.0f ? (lx < max_x ? lx : max_x) : 0.0f;
    ly = ly > 0.0f ? (ly < max_y ? ly : max_y) : 0.0f;
    SDL_RenderLogicalToWindow(renderer, lx, ly, &x, &y);
  }
  if (wx) *wx = x;
  if (wy) *wy = y;
}

int32_t platform_get_output_size(SDL_Renderer* renderer, int32_t* width,
                                 int32_t* height) {
  Lock lock(facade().facade_mutex);
  int w = 0, h = 0;
  const int rc = SDL_GetRendererOutputSize(renderer, &w, &h);
  if (width) *width = w;
  if (height) *height = h;
  return rc;
}

int32_t platform_set_draw_color(SDL_Renderer* renderer, uint8_t r, uint8_t g,
                                uint8_t b, uint8_t a) {
  Lock lock(facade().facade_mutex);
  return SDL_SetRenderDrawColor(renderer, r, g, b, a);
}

int32_t platform_render_draw_rect(SDL_Renderer* renderer, const SDL_Rect* rect) {
  Lock lock(facade().facade_mutex);
  return SDL_RenderDrawRect(renderer, rect);
}

int32_t platform_render_clear(SDL_Renderer* renderer) {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  const int rc = SDL_RenderClear(renderer);
  if (rc != 0) return rc;
  ClearColour c;
  c.renderer = renderer;
  // The colour is read back from SDL rather than remembered from platform_set_draw_color, so it is
  // the one the clear used even if it was set by another route.
  if (SDL_GetRenderDrawColor(renderer, &c.r, &c.g, &c.b, &c.a) != 0) return -1;
  // One record per renderer: a later clear overwrites it, and only the first one appends.
  for (size_t k = 0; k < f.clear_colours.size(); ++k) {
    if (f.clear_colours[k].renderer == renderer) {
      f.clear_colours[k] = c;
      return 0;
    }
  }
  // Without the record platform_read_pixels would refuse a full capture, so failing to store it is
  // reported as a failed clear.
  if (!f.clear_colours.push_back(c)) {
    SDL_OutOfMemory();
    return -1;
  }
  return 0;
}

int32_t platform_render_copy(SDL_Renderer* renderer, SDL_Texture* texture,
                             const SDL_Rect* source, const SDL_Rect* dest) {
  Lock lock(facade().facade_mutex);
  // Brings textures that were not made by platform_create_texture under the screen filter at their
  // first draw. For a registered texture it costs one search. A null texture ends here with -1.
  if (platform_texture_registry_add(renderer, texture) < 0) return -1;
  return SDL_RenderCopy(renderer, texture, source, dest);
}

int32_t platform_read_pixels(SDL_Renderer* renderer, const SDL_Rect* rect,
                             uint32_t format, void* pixels, int32_t pitch) {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  // Only a full capture in this format gets the prepared background below; other requests go
  // straight to SDL.
  if (rect || format != SDL_PIXELFORMAT_ABGR8888)
    return SDL_RenderReadPixels(renderer, rect, format, pixels, pitch);
  int w = 0, h = 0;
  // A row must hold w pixels of 4 bytes. For w = 640 the pitch must be at least 2560: 2559 / 4
  // gives 639 and is refused, and so is a negative pitch.
  if (!renderer || SDL_GetRendererOutputSize(renderer, &w, &h) != 0 || w <= 0 ||
      h <= 0 || !pixels || pitch / 4 < w) {
    SDL_SetError("Invalid KZ3 capture output");
    return -1;
  }
  const ClearColour* colour = nullptr;
  for (size_t k = 0; k < f.clear_colours.size(); ++k)
    if (f.clear_colours[k].renderer == renderer) colour = &f.clear_colours[k];
  if (!colour) {
    SDL_SetError("KZ3 renderer has no completed clear");
    return -1;
  }
  // SDL copies only the part of the rectangle that lies inside the viewport and leaves the other
  // bytes alone. Filling the buffer first gives the bars around a letterboxed view the clear
  // colour instead of whatever the caller's memory held.
  const uint8_t px[4] = {colour->r, colour->g, colour->b, colour->a};
  auto* base = static_cast<uint8_t*>(pixels);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = base + static_cast<size_t>(y) * static_cast<size_t>(pitch);
    for (int x = 0; x < w; ++x) std::memcpy(row + static_cast<size_t>(x) * 4, px, 4);
  }
  // The full rectangle is passed explicitly so that SDL places the viewport's pixels at their
  // offset within the output. With null it would start them at the first byte of the buffer.
  const SDL_Rect all = {0, 0, w, h};
  return SDL_RenderReadPixels(renderer, &all, format, pixels, pitch);
}

SDL_Texture* platform_create_texture(SDL_Renderer* renderer, uint32_t format,
                                     int32_t access, int32_t width,
                                     int32_t height) {
  Lock lock(facade().facade_mutex);
  SDL_Texture* t = SDL_CreateTexture(renderer, format, access, width, height);
  if (!t) return nullptr;
  // Nearest is set before registration so that it is recorded as the texture's own mode. If filter
  // 2 is active the registry then switches the texture to linear, and filter 0 later brings
  // nearest back.
  if (SDL_SetTextureScaleMode(t, SDL_ScaleModeNearest) != 0 ||
      platform_texture_registry_add(renderer, t) != 0) {
    SDL_DestroyTexture(t);
    return nullptr;
  }
  return t;
}

void platform_destroy_texture(SDL_Texture* texture) {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  const ptrdiff_t i = find_texture(f, texture);
  // The record must go with the texture. SDL may reuse the address for a new texture, which would
  // then be taken as registered already and keep the old one's mode.
  if (i >= 0) f.textures.erase(static_cast<size_t>(i));
  if (texture) SDL_DestroyTexture(texture);
}

int32_t platform_update_texture(SDL_Texture* texture, const SDL_Rect* rect,
                                const void* pixels, int32_t pitch) {
  Lock lock(facade().facade_mutex);
  return SDL_UpdateTexture(texture, rect, pixels, pitch);
}

int32_t platform_update_texture_rgb24(SDL_Texture* texture, const SDL_Rect* rect,
                                      const void* pixels, int32_t pitch) {
  Lock lock(facade().facade_mutex);
  Uint32 format = 0;
  int w = 0, h = 0;
  // Only a texture with 4-byte RGB888 pixels takes the fast path. Other formats and bad arguments
  // go to SDL, which also sets the error.
  if (!texture || !pixels || pitch == 0 ||
      SDL_QueryTexture(texture, &format, nullptr, &w, &h) != 0 ||
      format != SDL_PIXELFORMAT_RGB888)
    return SDL_UpdateTexture(texture, rect, pixels, pitch);
  // The rows are converted as SDL converts them for an RGB24 texture, into
  // one temporary buffer of the texture's format, but a vector row at a
  // time; the colour bytes are the same (the fourth byte is never read).
  SDL_Rect r = {0, 0, w, h};
  // An area wholly outside the texture is a success with nothing to do.
  if (rect && !SDL_IntersectRect(rect, &r, &r)) return 0;
  // The temporary rows are packed: an area of 10 x 4 takes 40 bytes a row and 160 in all.
  const size_t row = static_cast<size_t>(r.w) * 4;
  auto* temp = static_cast<uint8_t*>(SDL_malloc(row * static_cast<size_t>(r.h)));
  if (!temp) return SDL_OutOfMemory();
  const auto* src = static_cast<const uint8_t*>(pixels);
  // The source offset is signed, so a negative pitch walks backwards through memory.
  for (int y = 0; y < r.h; ++y)
    px_rgb_to_xrgb_row(src + static_cast<ptrdiff_t>(y) * pitch, temp + static_cast<size_t>(y) * row,
                       static_cast<uint32_t>(r.w));
  const int rc = SDL_UpdateTexture(texture, &r, temp, static_cast<int>(row));
  SDL_free(temp);
  return rc;
}

int32_t platform_update_texture_rows(SDL_Texture* texture, const void* pixels, int32_t pitch,
                                     uint32_t bytes_per_pixel, uint64_t length) {
  Lock lock(facade().facade_mutex);
  Uint32 format = 0;
  int w = 0, h = 0;
  if (!texture || !pixels || pitch <= 0 ||
      SDL_QueryTexture(texture, &format, nullptr, &w, &h) != 0)
    return -1;
  // Computed in 64 bits so that the products below cannot wrap.
  const uint64_t row = uint64_t(w) * bytes_per_pixel;
  // The last row needs only its pixels, not the whole pitch: 100 x 3 pixels of 4 bytes with a
  // pitch of 512 need 2 * 512 + 400 = 1424 bytes. FOURCC formats are refused separately, because
  // their nominal bytes per pixel could match although their data is not laid out in plain rows.
  if (SDL_BYTESPERPIXEL(format) != bytes_per_pixel || SDL_ISPIXELFORMAT_FOURCC(format) ||
      row > uint64_t(pitch) || (h > 0 && uint64_t(h - 1) * uint64_t(pitch) + row > length))
    return SDL_SetError("the pixels do not fill the texture");
  return SDL_UpdateTexture(texture, nullptr, pixels, pitch);
}

int32_t platform_set_texture_blend_mode(SDL_Texture* texture, int32_t mode) {
  Lock lock(facade().facade_mutex);
  return SDL_SetTextureBlendMode(texture, static_cast<SDL_BlendMode>(mode));
}

int32_t platform_set_texture_alpha_mod(SDL_Texture* texture, uint8_t alpha) {
  Lock lock(facade().facade_mutex);
  return SDL_SetTextureAlphaMod(texture, alpha);
}

int32_t platform_query_texture(SDL_Texture* texture, uint32_t* format,
                               int32_t* access, int32_t* width,
                               int32_t* height) {
  Lock lock(facade().facade_mutex);
  Uint32 fmt = 0;
  int acc = 0, w = 0, h = 0;
  const int rc = SDL_QueryTexture(texture, &fmt, &acc, &w, &h);
  if (format) *format = fmt;
  if (access) *access = acc;
  if (width) *width = w;
  if (height) *height = h;
  return rc;
}

int32_t platform_texture_registry_add(SDL_Renderer* renderer,
                                      SDL_Texture* texture) {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  // A known texture returns before its mode is read. Reading it again would record the mode the
  // filter has set as the texture's own, and filter 0 could no longer restore the original.
  if (find_texture(f, texture) >= 0) return 0;
  SDL_ScaleMode own;
  if (!texture || SDL_GetTextureScaleMode(texture, &own) != 0) return -1;
  TextureEntry e;
  e.texture = texture;
  e.renderer = renderer;
  e.own_mode = static_cast<int32_t>(own);
  if (!f.textures.push_back(e)) {
    SDL_OutOfMemory();
    return -1;
  }
  // A new texture takes the filter in force at once. If SDL refuses, the entry just appended is
  // removed, so the registry lists only textures whose mode was set.
  if (SDL_SetTextureScaleMode(texture, mode_for_filter(f.registry_filter, e.own_mode)) != 0) {
    f.textures.erase(f.textures.size() - 1);
    return -1;
  }
  return 0;
}

int32_t platform_texture_registry_apply_filter(int32_t filter) {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  if (filter < 0 || filter > 2) {
    SDL_SetError("Invalid KZ3 screen filter");
    return -1;
  }
  // All or nothing: if texture 3 fails, textures 0 to 2 go back to the previous filter. That is
  // still in registry_filter, which is written only after the whole loop succeeds.
  for (size_t i = 0; i < f.textures.size(); ++i) {
    const TextureEntry& e = f.textures[i];
    if (SDL_SetTextureScaleMode(e.texture, mode_for_filter(filter, e.own_mode)) == 0)
      continue;
    // The restoring calls below may overwrite SDL's error text, so the first failure is copied and
    // set again afterwards.
    char kept[512];
    std::snprintf(kept, sizeof kept, "%s", SDL_GetError());
    for (size_t k = 0; k < i; ++k)
      SDL_SetTextureScaleMode(f.textures[k].texture,
                              mode_for_filter(f.registry_filter, f.textures[k].own_mode));
    SDL_SetError("%s", kept);
    return -1;
  }
  f.registry_filter = filter;
  return 0;
}

int32_t platform_set_screen_filter(int32_t filter) {
  FacadeState& f = facade();
  {
    // The scope releases facade_mutex before presentation_mutex is taken, so this function never
    // holds both.
    Lock lock(f.facade_mutex);
    if (platform_texture_registry_apply_filter(filter) != 0) return -1;
  }
  // The exchange tells whether the value really changed. Setting the same filter again still
  // visits the textures but skips the geometry reset and the repaint request.
  if (f.screen_filter.exchange(filter) != filter) {
    {
      std::lock_guard<std::mutex> lock(f.presentation_mutex);
      presentation_reset_geometry(f.presentation);
    }
    platform_post_exposed();
  }
  return 0;
}

void platform_set_window_listener(void* ctx, PlatformWindowListenerFn fn) {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  f.listener_ctx = ctx;
  f.listener = fn;
  if (!fn) return;
  // A new listener is told the current window at once, so it need not wait for the next change.
  // Passing null removes the listener without a call.
  const ptrdiff_t i = facade_current_index(f);
  if (i < 0) return;
  const WindowEntry e = f.windows[static_cast<size_t>(i)];
  fn(ctx, e.window, e.renderer, e.logical_width, e.logical_height);
}

uint64_t platform_window_generation() {
  // Takes no lock, so a thread can poll it cheaply and fetch the window only when the number
  // differs from the one it last saw.
  return facade().window_generation.load(std::memory_order_acquire);
}

bool platform_get_current_window(SDL_Window** window, SDL_Renderer** renderer,
                                 int32_t* width, int32_t* height) {
  FacadeState& f = facade();
  // The four values are copied under one lock and so belong to the same entry. The lock ends with
  // the call and does not keep the window or renderer alive.
  Lock lock(f.facade_mutex);
  const ptrdiff_t i = facade_current_index(f);
  if (i < 0) {
    if (window) *window = nullptr;
    if (renderer) *renderer = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return false;
  }
  const WindowEntry& e = f.windows[static_cast<size_t>(i)];
  if (window) *window = e.window;
  if (renderer) *renderer = e.renderer;
  if (width) *width = e.logical_width;
  if (height) *height = e.logical_height;
  return true;
}

void platform_set_present_hooks(void* ctx, PlatformPresentHookFn before,
                                PlatformPresentHookFn after) {
  FacadeState& f = facade();
  Lock lock(f.facade_mutex);
  // Stored under one lock so that a reader holding it cannot pair one caller's context with
  // another's hooks.
  f.hooks_ctx = ctx;
  f.before_present = before;
  f.after_present = after;
}

void platform_set_paused(bool paused) {
  FacadeState& f = facade();
  {
    Lock lock(f.facade_mutex);
    f.not_paused = paused ? 0 : 1;
    facade_recompute_overlay(f);
  }
  const uint64_t now = now_ticks();
  if (paused) {
    // 0 means running. The exchange succeeds only from 0, so a second pause during a pause keeps
    // the earlier start.
    uint64_t expected = 0;
    f.pause_started_ticks.compare_exchange_strong(expected, now);
  } else {
    // Taking the start and clearing it in one step means that only one resume adds the interval,
    // and a resume without a pause adds nothing. A pause at 1000 and a resume at 1500 add 500.
    const uint64_t started = f.pause_started_ticks.exchange(0);
    if (started != 0) f.paused_total_ticks.fetch_add(now - started);
  }
}

uint32_t platform_get_ticks() {
  FacadeState& f = facade();
  // During a pause the start stands in for the present, which freezes the result. With 500 ticks
  // already paused, a clock at 1700 gives 1200. The result wraps at 32 bits, so callers should
  // compare times by unsigned difference.
  const uint64_t started = f.pause_started_ticks.load();
  const uint64_t now = started != 0 ? started : now_ticks();
  return static_cast<uint32_t>(now - f.paused_total_ticks.load());
}

void platform_testing_set_tick_source(PlatformTickSource source) {
  tick_source.store(source);
}

// ---- Message boxes ----------------------------------------------------------

namespace {

// The function and its context form a pair, guarded by a mutex of their own rather than
// facade_mutex.
struct MessageBoxHook {
  std::mutex mutex;
  PlatformMessageBoxFn fn = nullptr;
  void* ctx = nullptr;
};

MessageBoxHook& message_box_hook() {
  // Built on first use, so a hook can be set before this file's other statics exist.
  static MessageBoxHook h;
  return h;
}

}  // namespace

void platform_set_message_box_hook(PlatformMessageBoxFn fn, void* ctx) {
  MessageBoxHook& h = message_box_hook();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.fn = fn;
  h.ctx = ctx;
}

int32_t platform_show_message_box(const PlatformMessageBox& box, int32_t* button) {
  int32_t chosen = -1;
  PlatformMessageBoxFn fn = nullptr;
  void* ctx = nullptr;
  {
    // The pair is copied and the lock released before the call, so an open box does not block
    // platform_set_message_box_hook. A hook replaced at that moment may still receive this one
    // call.
    MessageBoxHook& h = message_box_hook();
    std::lock_guard<std::mutex> lock(h.mutex);
    fn = h.fn;
    ctx = h.ctx;
  }
  int32_t r;
  if (fn) {
    r = fn(ctx, box, &chosen);
  } else {
    constexpr int32_t kMaxButtons = 8;
    // More buttons than the fixed array holds are refused, not cut off. This return and the next
    // leave button unwritten.
    if (box.button_count < 0 || box.button_count > kMaxButtons) return SDL_InvalidParamError("buttons");
    if (!display_for_boxes()) return SDL_SetError("No display to show a message box on");
    SDL_MessageBoxButtonData buttons[kMaxButtons] = {};
    for (int32_t i = 0; i < box.button_count; ++i)
      buttons[i] = {box.buttons[i].flags, box.buttons[i].id, box.buttons[i].text};
    // Stands in when the caller names no buttons, because a box without one could not be answered.
    // It reports id 0 and the return key triggers it.
    const SDL_MessageBoxButtonData ok = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 0, "OK"};
    SDL_MessageBoxData data = {};
    data.flags = box.flags;
    data.window = box.parent;
    data.title = box.title;
    data.message = box.message;
    data.numbuttons = box.button_count > 0 ? box.button_count : 1;
    data.buttons = box.button_count > 0 ? buttons : &ok;
    r = SDL_ShowMessageBox(&data, &chosen);
  }
  // Stays -1 when neither the hook nor SDL stored a choice.
  if (button) *button = chosen;
  return r < 0 ? -1 : 0;
}

}  // namespace kz3
