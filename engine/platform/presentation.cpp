// platform/presentation.cpp: the engine's single present. It draws the cursor
// overlay, presents through SDL, reads the frame back and writes it, fitted
// by the host's presentation mode, into the host's native window, scaling
// on the CPU or through the GLES upscaler. Also the host's view settings and
// the copy of the last presented frame that captures read.
#include <SDL.h>

#include <cmath>
#include <cstring>

#include "core/pixel_rows.h"
#include "platform/android_log.h"
#include "platform/facade_state.h"
#include "platform/gles_upscaler.h"
#include "platform/present_geometry.h"

namespace kz3 {
namespace {

bool ops_usable(const Kz3NativeWindowOps* ops) {
  return ops && ops->size >= sizeof(Kz3NativeWindowOps) && ops->version >= 1 &&
         ops->acquire && ops->release && ops->get_width && ops->get_height &&
         ops->set_buffers_geometry && ops->lock && ops->unlock_and_post;
}

NativeWindowRef ref_of(const Kz3NativeWindow* w) {
  NativeWindowRef r;
  if (w && ops_usable(w->ops)) {
    r.ops = w->ops;
    r.ctx = w->ctx;
  }
  return r;
}

// The host's density is used only when it is finite and sane.
bool density_ok(float d) {
  return std::isfinite(d) && d > 0.0f && d <= kPresentMaxDensity;
}

void refuse_table() {
  android_log_write(kAndroidLogError, "kz3",
                    "Native window refused: incomplete operations table");
}

// Grows a buffer that only grows; its capacity at least doubles.
bool grow(ByteBuffer& b, size_t bytes) {
  if (b.capacity() >= bytes) {
    b.resize_within(bytes);
    return true;
  }
  const size_t want = bytes > b.capacity() * 2 ? bytes : b.capacity() * 2;
  b.clear();
  if (b.reserve_exact(want) != Error::None) return false;
  std::memset(b.data(), 0, b.capacity());
  b.resize_within(bytes);
  return true;
}

// Whether the renderer draws into an RGB888 frame: the software renderer
// without a target texture draws into its window's surface (the one it
// asks SDL_GetWindowSurface for itself).
bool frame_is_xrgb(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer, &info) != 0 || !(info.flags & SDL_RENDERER_SOFTWARE) ||
      SDL_GetRenderTarget(renderer))
    return false;
  SDL_Window* window = SDL_RenderGetWindow(renderer);
  const SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
  return surface && surface->format && surface->format->format == SDL_PIXELFORMAT_RGB888;
}

void frame_to_rgba(const uint8_t* from, uint8_t* to, int32_t w, int32_t h) {
  px_xrgb_to_abgr_row(from, to, static_cast<uint32_t>(w) * static_cast<uint32_t>(h));
}

// Steps 4 to 8 of the present; presentation_mutex held.
void present_to_window(FacadeState& f, SDL_Renderer* renderer) {
  PresentationState& p = f.presentation;
  if (!p.native_window.present() || !renderer) return;
  int fw = 0, fh = 0;
  if (SDL_GetRendererOutputSize(renderer, &fw, &fh) != 0 || fw <= 0 || fh <= 0) {
    SDL_ClearError();
    return;
  }
  const size_t bytes = static_cast<size_t>(fw) * static_cast<size_t>(fh) * 4;
  if (!grow(p.readback, bytes)) return;
  // An RGB888 frame is read as it is: SDL's conversion of the same pixels
  // to ABGR8888 gives the bytes that the RGBA rows below give, slower. Any
  // other frame is read as ABGR8888 by SDL.
  const bool xrgb = frame_is_xrgb(renderer);
  const Uint32 format = xrgb ? SDL_PIXELFORMAT_RGB888 : SDL_PIXELFORMAT_ABGR8888;
  const SDL_Rect all = {0, 0, fw, fh};
  if (SDL_RenderReadPixels(renderer, &all, format, p.readback.data(), fw * 4) != 0) {
    SDL_ClearError();
    return;
  }
  // The frame read becomes the presented copy by trading buffers with the
  // last one, which the next present reads into. An RGB888 frame stays so
  // until something needs its RGBA bytes: a direct copy turns its rows into
  // RGBA on the way into the window, a capture as it copies them.
  std::swap(p.readback, p.presented);
  p.presented.resize_within(bytes);
  p.presented_xrgb = xrgb;
  p.presented_width = fw;
  p.presented_height = fh;

  PresentSettings s;
  s.view_width = p.view_width;
  s.view_height = p.view_height;
  s.density = p.view_density;
  s.mode = p.presentation_mode;
  s.filter = f.screen_filter.load();
  s.super_resolution = f.super_resolution_enabled.load() != 0;
  const bool scanlines = f.scanlines_enabled.load() != 0;

  const Kz3NativeWindowOps* ops = p.native_window.ops;
  void* ctx = p.native_window.ctx;
  const PresentRect crop = present_crop(fw, fh, s);
  int32_t bw = 0, bh = 0;
  present_buffer_geometry(fw, fh, crop, s, &bw, &bh);
  if (bw != p.buffer_width || bh != p.buffer_height) {
    if (ops->set_buffers_geometry(ctx, bw, bh, KZ3_WINDOW_FORMAT_RGBA_8888) == 0) {
      p.buffer_width = bw;
      p.buffer_height = bh;
    }
  }
  Kz3WindowBuffer buf;
  std::memset(&buf, 0, sizeof buf);
  if (ops->lock(ctx, &buf) != 0) return;
  // Anything but a 4-byte RGBA buffer with rows at least a row wide is
  // posted untouched rather than written past its end.
  if (buf.width <= 0 || buf.height <= 0 || buf.stride <= 0 || !buf.bits ||
      buf.stride < buf.width || buf.format != KZ3_WINDOW_FORMAT_RGBA_8888) {
    ops->unlock_and_post(ctx);
    return;
  }
  const WindowPixels out{static_cast<uint8_t*>(buf.bits), buf.width, buf.height,
                         buf.stride};
  const PresentRect dst = present_destination(buf.width, buf.height, fw, fh, s);
  const PresentVisible vis = present_visible(dst, buf.width, buf.height);
  const bool direct = dst.w == crop.w && dst.h == crop.h;
  // Scaling reads RGBA pixels: the presented copy becomes RGBA first.
  if (p.presented_xrgb && !direct && !vis.empty()) {
    frame_to_rgba(p.presented.data(), p.presented.data(), fw, fh);
    p.presented_xrgb = false;
  }
  const FramePixels frame{p.presented.data(), fw, fh, p.presented_xrgb};
  if (!vis.empty() && !direct && s.super_resolution) {
    GlesUpscaleInput in;
    in.frame = frame.pixels;
    in.width = fw;
    in.height = fh;
    in.crop = crop;
    in.dst = dst;
    in.vis = vis;
    if (platform_gles_upscale(p.gles, in)) {
      present_fill_bars(out, vis);
      const size_t row = static_cast<size_t>(vis.right - vis.left) * 4;
      for (int32_t y = vis.top; y < vis.bottom; ++y)
        std::memcpy(out.bits + (static_cast<size_t>(y) * static_cast<size_t>(out.stride) +
                                static_cast<size_t>(vis.left)) * 4,
                    p.gles.output.data() + static_cast<size_t>(y - vis.top) * row, row);
      ops->unlock_and_post(ctx);
      return;
    }
  }
  // A table that cannot grow leaves the picture out of this frame only.
  (void)present_compose(out, frame, crop, dst, vis, s.filter, scanlines, p.column_table,
                        p.row_scratch);
  ops->unlock_and_post(ctx);
}

}  // namespace

void presentation_reset_geometry(PresentationState& p) {
  p.buffer_width = 0;
  p.buffer_height = 0;
}

void platform_set_native_window(Kz3NativeWindow* window, int32_t width,
                                int32_t height, float density) {
  FacadeState& f = facade();
  {
    std::lock_guard<std::mutex> lock(f.presentation_mutex);
    PresentationState& p = f.presentation;
    const NativeWindowRef ref = ref_of(window);
    if (window && !ref.present()) {
      refuse_table();
    } else if (!ref.same(p.native_window)) {
      if (ref.present()) ref.ops->acquire(ref.ctx);
      if (p.native_window.present()) p.native_window.ops->release(p.native_window.ctx);
      p.native_window = ref;
      presentation_reset_geometry(p);
    }
    if (width > 0) p.view_width = width;
    if (height > 0) p.view_height = height;
    if (density_ok(density)) p.view_density = density;
  }
  platform_post_exposed();
}

void platform_set_view_size(int32_t width, int32_t height, float density) {
  FacadeState& f = facade();
  std::lock_guard<std::mutex> lock(f.presentation_mutex);
  PresentationState& p = f.presentation;
  if (width > 0 && width != p.view_width) {
    p.view_width = width;
    presentation_reset_geometry(p);
  }
  if (height > 0 && height != p.view_height) {
    p.view_height = height;
    presentation_reset_geometry(p);
  }
  if (density_ok(density)) p.view_density = density;
}

void platform_set_presentation_mode(int32_t mode) {
  FacadeState& f = facade();
  {
    std::lock_guard<std::mutex> lock(f.presentation_mutex);
    PresentationState& p = f.presentation;
    if (p.presentation_mode != mode) {
      p.presentation_mode = mode;
      presentation_reset_geometry(p);
    }
  }
  platform_post_exposed();
}

void platform_set_scanlines(int32_t on) {
  FacadeState& f = facade();
  const uint8_t v = on != 0 ? 1 : 0;
  if (f.scanlines_enabled.exchange(v) != v) platform_post_exposed();
}

void platform_set_super_resolution(int32_t on) {
  FacadeState& f = facade();
  const uint8_t v = on != 0 ? 1 : 0;
  if (f.super_resolution_enabled.exchange(v) != v) {
    std::lock_guard<std::mutex> lock(f.presentation_mutex);
    presentation_reset_geometry(f.presentation);
    if (!v) platform_gles_release(f.presentation.gles);
  }
  platform_post_exposed();
}

int32_t platform_attach_native_window(Kz3NativeWindow* window) {
  if (!window) return 0;
  const NativeWindowRef ref = ref_of(window);
  if (!ref.present()) {
    refuse_table();
    return 0;
  }
  FacadeState& f = facade();
  std::lock_guard<std::mutex> lock(f.presentation_mutex);
  PresentationState& p = f.presentation;
  ref.ops->acquire(ref.ctx);
  if (p.native_window.present()) p.native_window.ops->release(p.native_window.ctx);
  p.native_window = ref;
  presentation_reset_geometry(p);
  if (p.view_width <= 0) {
    const int32_t w = ref.ops->get_width(ref.ctx);
    if (w > 0) p.view_width = w;
  }
  if (p.view_height <= 0) {
    const int32_t h = ref.ops->get_height(ref.ctx);
    if (h > 0) p.view_height = h;
  }
  return 1;
}

int32_t platform_refresh_view() {
  FacadeState& f = facade();
  {
    std::lock_guard<std::mutex> lock(f.presentation_mutex);
    presentation_reset_geometry(f.presentation);
  }
  platform_post_exposed();
  return 1;
}

int32_t platform_detach_native_window(Kz3NativeWindow* window) {
  FacadeState& f = facade();
  std::lock_guard<std::mutex> lock(f.presentation_mutex);
  PresentationState& p = f.presentation;
  if (!p.native_window.present()) return 1;
  NativeWindowRef arg;
  if (window) {
    arg.ops = window->ops;
    arg.ctx = window->ctx;
  }
  if (!window || arg.same(p.native_window)) {
    p.native_window.ops->release(p.native_window.ctx);
    p.native_window = NativeWindowRef{};
    presentation_reset_geometry(p);
  }
  return 1;
}

void platform_present_frame(SDL_Renderer* renderer) {
  FacadeState& f = facade();
  std::unique_lock<std::recursive_mutex> facade_lock(f.facade_mutex);
  if (f.recentre_requested) {
    const ptrdiff_t i = facade_current_index(f);
    platform_centre_pointer(i >= 0 ? &f.windows[static_cast<size_t>(i)] : nullptr);
  }
  f.last_present_result.exchange(facade_draw_cursor_overlay(f, renderer));
  void* hooks_ctx = f.hooks_ctx;
  const PlatformPresentHookFn before = f.before_present;
  const PlatformPresentHookFn after = f.after_present;
  facade_lock.unlock();
  if (before) before(hooks_ctx, renderer);
  facade_lock.lock();
  if (renderer) SDL_RenderPresent(renderer);
  {
    std::lock_guard<std::mutex> lock(f.presentation_mutex);
    present_to_window(f, renderer);
  }
  facade_lock.unlock();
  if (after) after(hooks_ctx, renderer);
}

int32_t platform_copy_presented_frame(void* dest, uint64_t capacity,
                                      int32_t* width, int32_t* height) {
  FacadeState& f = facade();
  std::lock_guard<std::mutex> lock(f.presentation_mutex);
  const PresentationState& p = f.presentation;
  if (p.presented_width <= 0 || p.presented_height <= 0 || p.presented.size() == 0) {
    if (width) *width = 0;
    if (height) *height = 0;
    return -1;
  }
  if (width) *width = p.presented_width;
  if (height) *height = p.presented_height;
  const uint64_t bytes = static_cast<uint64_t>(p.presented_width) *
                         static_cast<uint64_t>(p.presented_height) * 4;
  if (!dest || capacity < bytes) return -2;
  if (p.presented_xrgb)
    frame_to_rgba(p.presented.data(), static_cast<uint8_t*>(dest), p.presented_width,
                  p.presented_height);
  else
    std::memcpy(dest, p.presented.data(), static_cast<size_t>(bytes));
  return 0;
}

int32_t platform_get_present_result() {
  return facade().last_present_result.load();
}

}  // namespace kz3
