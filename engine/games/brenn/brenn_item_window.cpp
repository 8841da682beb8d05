// games/brenn/brenn_item_window.cpp: brenn's item bar, ten 32-pixel cells
// drawn into the top-left 320 x 32 pixels of slot 7 and shown either in a
// small host window of its own ("Items") or on overlay 1 of the screen
// under a translucent veil: its operations, hooks and System 22.
#include <SDL_surface.h>

#include "games/brenn/brenn_private.h"

namespace kz3 {
namespace {

constexpr int32_t kBarW = 320, kBarH = 32;
// Centres the bar on a 640 x 480 screen: (640 - 320) / 2 is 160 and (480 - 32) / 2 is 224.
constexpr int32_t kEmbeddedX = 160, kEmbeddedY = 224;
constexpr uint32_t kBarSlot = 7;

namespace op {
// The values matter: brenn_item_window_exec sorts them by range, window_op tests a span of them,
// and bar_request passes request kinds straight in as these numbers. Renumbering one means
// checking all three.
inline constexpr uint8_t Renderer = 0, DrawColour = 1, LogicalSize = 2, Texture = 3,
                         Upload = 4, Clear = 5, Copy = 6, Present = 7, Hide = 8, Show = 9,
                         Veil = 10, Blit = 11, OverlayOn = 12, OverlayOff = 13, Dirty = 14,
                         Space = 15, WaitRelease = 16;
}

// The window table counts as usable only when these hooks are all bound, so code behind this test
// can call them without checking each one.
bool ops_ready(const BrennWindowOps& w) {
  return w.create_window && w.create_renderer && w.draw_colour && w.logical_size &&
         w.create_texture && w.update_texture && w.clear && w.copy && w.present && w.show &&
         w.window_id && w.position && w.mouse && w.mouse_focus;
}

Error sdl_site(BrennExecutor& x, uint8_t site) { return diag_catalogue_sdl(x.diag, site); }

// Slot 7 as the bar's source (an empty slot is told to the host and slot 0
// used); narrower than 320 or lower than 32 is refused.
Result<SDL_Surface*> bar_source(GfxContext& g) {
  Error e = Error::None;
  SurfaceSlot* s = gfx_get_surface(g, kBarSlot, &e);
  if (!s || !s->surface) return e == Error::None ? Error::InvalidSurface : e;
  // The upload and the blit both take the full 320 x 32 area from this surface, so a smaller one
  // would be read past its edge.
  if (s->surface->w < kBarW || s->surface->h < kBarH || !s->surface->pixels)
    return Error::InvalidSurface;
  return s->surface;
}

// Runs one step on the host window. The steps depend on each other: window, then renderer, then
// texture, and a step taken too early returns the error naming what is absent.
Error window_op(BrennDriver& d, BrennExecutor& x, uint8_t n) {
  BrennWindowOps& w = x.window;
  BrennItemHost& h = d.bar_host;
  if (!ops_ready(w)) return Error::UnboundOperation;
  // One renderer check for the drawing steps. Texture is left out because it tests for an existing
  // texture first, and Upload because it needs only the source and the texture.
  if (n >= op::DrawColour && n <= op::Present && n != op::Texture && n != op::Upload &&
      !h.renderer)
    return Error::ItemRendererNotCreated;
  switch (n) {
    case op::Renderer:
      // A second renderer is refused, so the stored handle is not overwritten.
      if (h.renderer) return Error::ItemRendererAlreadyCreated;
      if (!h.window) return Error::ItemWindowNotCreated;
      h.renderer = w.create_renderer(w.ctx, h.window);
      return h.renderer ? Error::None : sdl_site(x, 26);
    case op::DrawColour:
      // Opaque black, the colour Clear then uses.
      return w.draw_colour(w.ctx, h.renderer, 0, 0, 0, 255) != 0 ? sdl_site(x, 27) : Error::None;
    case op::LogicalSize:
      return w.logical_size(w.ctx, h.renderer, kBarW, kBarH) != 0 ? sdl_site(x, 28)
                                                                  : Error::None;
    case op::Texture: {
      if (h.texture) return Error::ItemTextureAlreadyCreated;
      if (!x.gfx || !x.gfx->display || !x.gfx->display->format) return Error::InvalidSurface;
      if (!h.renderer) return Error::ItemRendererNotCreated;
      // Upload later hands over slot 7's pixels without converting them, so that slot has to share
      // the display's format used here.
      h.texture = w.create_texture(w.ctx, h.renderer, x.gfx->display->format->format, kBarW,
                                   kBarH);
      return h.texture ? Error::None : sdl_site(x, 29);
    }
    case op::Upload: {
      if (!x.gfx) return Error::UnboundOperation;
      KZ3_TRY_READ(s, bar_source(*x.gfx));
      if (!h.texture) return Error::ItemTextureNotCreated;
      // The pitch goes along because the slot may be wider than the 320 pixels of the texture.
      return w.update_texture(w.ctx, h.texture, s->pixels, s->pitch) != 0 ? sdl_site(x, 31)
                                                                          : Error::None;
    }
    case op::Clear: return w.clear(w.ctx, h.renderer) != 0 ? sdl_site(x, 32) : Error::None;
    case op::Copy:
      if (!h.texture) return Error::ItemTextureNotCreated;
      return w.copy(w.ctx, h.renderer, h.texture) != 0 ? sdl_site(x, 33) : Error::None;
    case op::Present: w.present(w.ctx, h.renderer); return Error::None;
    case op::Hide:
    case op::Show:
      if (!h.window) return Error::ItemWindowNotCreated;
      // One hook serves both cases; the last argument is true for Show and false for Hide.
      w.show(w.ctx, h.window, n == op::Show);
      return Error::None;
    default: return Error::Unexpected;
  }
}

Error overlay_op(BrennDriver& d, BrennExecutor& x, uint8_t n) {
  if (!x.gfx) return Error::UnboundOperation;
  switch (n) {
    // Fills overlay 1 with an alpha of 200 out of 255. SDL's fill stores the pixels without
    // blending, so repeating it does not make the veil denser.
    case op::Veil: {
      BrennSurfaceFillArgs a;
      a.overlay = 1;
      a.rect = {0, 0, 640, 480};
      // The fill runs in the executor, so the site number travels in the arguments for its error
      // report.
      a.site = 30;
      a.rgba[3] = 200;
      return brenn_exec_command(x, d, brenn_request(brenn_req::SurfaceFill, a));
    }
    // Copies the bar into the overlay but marks nothing as changed; redraw sends Dirty afterwards
    // for that.
    case op::Blit: {
      SDL_Surface* ov = nullptr;
      KZ3_TRY(gfx_get_overlay(*x.gfx, 1, &ov));
      KZ3_TRY_READ(s, bar_source(*x.gfx));
      SDL_Rect from{0, 0, kBarW, kBarH};
      SDL_Rect to{kEmbeddedX, kEmbeddedY, kBarW, kBarH};
      return SDL_BlitSurface(s, &from, ov, &to) != 0 ? sdl_site(x, 34) : Error::None;
    }
    case op::OverlayOn:
      // The executor reads this single number as the overlay to switch, and it marks the screen as
      // well.
      return brenn_exec_command(x, d, brenn_request(brenn_req::OverlayOn, uint32_t{1}));
    case op::OverlayOff:
      return brenn_exec_command(x, d, brenn_request(brenn_req::OverlayOff, uint32_t{1}));
    case op::Dirty: return brenn_exec_command(x, d, brenn_request(brenn_req::ScreenDirty));
    default: return Error::Unexpected;
  }
}

// The hooks the menus' record calls (ctx: the BrennDriver).
Error bar_execute(void* ctx, const BrennItemCommand& c) {
  return brenn_item_window_exec(*static_cast<BrennDriver*>(ctx), c.argument, c.number);
}
Error bar_play(void* ctx, const char* name, size_t len) {
  return brenn_play_builtin_se(*static_cast<BrennDriver*>(ctx), std::string_view(name, len));
}
// The event hook's window requests 4..7 (redraw) and 15 (Space).
Error bar_request(void* ctx, const BrennRequest& r) {
  uint32_t word = 0;
  std::memcpy(&word, r.payload, 4);
  // Here the request's kind is an op number, not one of the brenn_req kinds.
  return brenn_item_window_exec(*static_cast<BrennDriver*>(ctx), word, r.kind);
}
// The menu's requests: kind 0 is the host's quit, the others the executor's.
Error menu_request(void* ctx, const BrennRequest& r) {
  BrennDriver& d = *static_cast<BrennDriver*>(ctx);
  // Quit goes straight to the host hook and does not pass through the executor's command path.
  if (r.kind == 0) {
    if (!d.exec || !d.exec->quit) return Error::UnboundOperation;
    return d.exec->quit(d.exec->host_ctx);
  }
  return brenn_run(d, r);
}

// Runs the steps for the current mode in order and stops at the first error.
Error redraw(BrennDriver& d) {
  const uint8_t* list;
  size_t n;
  static constexpr uint8_t kEmbedded[] = {op::Blit, op::Dirty};
  // The texture must hold the new pixels before Copy, and Present comes last to show the finished
  // frame.
  static constexpr uint8_t kWindow[] = {op::Upload, op::Clear, op::Copy, op::Present};
  if (d.bar.in_screen) list = kEmbedded, n = 2;
  else list = kWindow, n = 4;
  for (size_t i = 0; i < n; ++i) KZ3_TRY(brenn_item_window_exec(d, 0, list[i]));
  return Error::None;
}

// Hides the bar without calling the play hook. A bar that is already closed is left alone.
Error hide_silently(BrennDriver& d) {
  if (!d.bar.open) return Error::None;
  KZ3_TRY(brenn_item_window_exec(d, 0, d.bar.in_screen ? op::OverlayOff : op::Hide));
  // Cleared only after the hide succeeded, so a failure leaves the bar recorded as open.
  d.bar.open = 0;
  return Error::None;
}

// Prepares the bar for its mode and then sets its state flags. It does not set open, so the bar is
// ready but not yet counted as open.
Error open_bar(BrennCall& c) {
  BrennDriver& d = c.d;
  if (!d.exec) return Error::UnboundOperation;
  BrennWindowOps& w = d.exec->window;
  if (d.bar.in_screen) {
    KZ3_TRY(brenn_item_window_exec(d, 0, op::Veil));
  } else {
    if (!ops_ready(w)) return Error::UnboundOperation;
    int32_t mx = 0, my = 0, x = 0, y = 0;
    // With a null window the hook gives the base position, to which the stored offset is added:
    // base 100 and offset 20 open the bar at 120.
    w.position(w.ctx, nullptr, &mx, &my);
    // Checked before the window is made, so an overflow leaves nothing created.
    if (__builtin_add_overflow(mx, d.bar_host.offset[0], &x) ||
        __builtin_add_overflow(my, d.bar_host.offset[1], &y))
      return Error::SignedOverflow;
    KZ3_TRY(brenn_item_window_open(d, x, y));
    d.bar.created = 1;
    d.bar.window_id = w.window_id(w.ctx, d.bar_host.window);
    // The renderer comes first because the other three steps need it.
    for (uint8_t n : {op::Renderer, op::DrawColour, op::LogicalSize, op::Texture})
      KZ3_TRY(brenn_item_window_exec(d, 0, n));
  }
  // Reached only when each step above succeeded.
  d.bar.opened = 1;
  d.bar.available = 1;
  d.bar.shown = 1;
  d.bar.active = 1;
  // -1 means no cell; the pointer code stores cell numbers from 0 to 9.
  d.bar_host.selected = -1;
  return Error::None;
}

// Stores 16-bit words one after another, starting at byte offset at within the 32-bit system
// variable area.
Error write_sysvar_words(BrennCall& c, uint32_t at, std::initializer_list<int64_t> vs) {
  VmMemory& m = c.mem();
  const uint64_t base = uint64_t{m.layout->sysptr32_base} + at;
  // The whole range is tested before the first write, so a list that does not fit writes nothing.
  // Four values need 8 bytes.
  if (!vm_mem_fits(m, base, 2 * vs.size())) return Error::OutOfBounds;
  uint64_t o = base;
  for (int64_t v : vs) {
    // Keeps the low 16 bits, so a window at x = -5 is stored as 65531.
    KZ3_TRY(vm_mem_write16(m, o, uint16_t(v)));
    o += 2;
  }
  return Error::None;
}

// Reports the bar's corners, with the right and bottom edges inclusive. On the screen that is 160,
// 224, 479, 255; an unavailable bar gives 0, 0, 319, 31.
Error bar_rect(BrennCall& c) {
  BrennDriver& d = c.d;
  int32_t x = 0, y = 0;
  if (d.bar.available) {
    if (d.bar.in_screen) {
      x = kEmbeddedX, y = kEmbeddedY;
    } else if (d.bar.created) {
      if (!d.exec || !d.exec->window.position) return Error::UnboundOperation;
      if (!d.bar_host.window) return Error::ItemWindowNotCreated;
      d.exec->window.position(d.exec->window.ctx, d.bar_host.window, &x, &y);
    }
  }
  int32_t x2 = 0, y2 = 0;
  if (__builtin_add_overflow(x, kBarW - 1, &x2) || __builtin_add_overflow(y, kBarH - 1, &y2))
    return Error::SignedOverflow;
  // Bytes 44 to 51; bar_clicks writes from 52, directly after them.
  return write_sysvar_words(c, 44, {x, y, x2, y2});
}

Error bar_pointer(BrennCall& c) {
  BrennDriver& d = c.d;
  // 320 and 32 lie just past the last cell and row, and stand for a pointer that is not on the
  // bar.
  int32_t x = kBarW, y = kBarH;
  if (d.bar.available) {
    if (d.bar.in_screen) {
      int32_t px = 0, py = 0;
      if (!c.t.mouse_position) return Error::UnboundOperation;
      KZ3_TRY(c.t.mouse_position(c.t.context, &px, &py));
      // Screen position to bar position: px 200 gives x = 40, which is cell 1. Left of the bar
      // gives 320, while to its right the value simply grows, so px 500 gives 340.
      x = px >= kEmbeddedX ? px - kEmbeddedX : kBarW;
      y = py >= kEmbeddedY ? py - kEmbeddedY : kBarH;
      // Off the bar, selected keeps the last cell instead of returning to -1.
      if (x <= kBarW - 1 && y < kBarH) d.bar_host.selected = x / 32;
    } else if (d.bar.created) {
      if (!d.exec || !ops_ready(d.exec->window)) return Error::UnboundOperation;
      BrennWindowOps& w = d.exec->window;
      // The position is used only while the bar's own window has the mouse focus.
      if (d.bar_host.window && w.mouse_focus(w.ctx) == d.bar_host.window) {
        int32_t px = 0, py = 0;
        w.mouse(w.ctx, &px, &py);
        // Both axes must be inside before either is stored, so a miss leaves the pair at 320, 32.
        if (px >= 0 && px <= kBarW - 1 && py >= 0 && py < kBarH) {
          x = px, y = py;
          d.bar_host.selected = x / 32;
        }
      }
    }
  }
  KZ3_TRY(vm_sysvar_write(c.mem(), SysVar::CursorX, uint16_t(x)));
  return vm_sysvar_write(c.mem(), SysVar::CursorY, uint16_t(y));
}

// Reports the two held buttons as words; an unavailable bar reports both as 0.
Error bar_clicks(BrennCall& c) {
  BrennDriver& d = c.d;
  uint32_t first = 0, second = 0;
  if (d.bar.available) {
    first = d.bar.left_held;
    // Only in the on-screen mode is input 0 consulted as well, when the bar's own left state is
    // clear. The right button has no such second source.
    if (!first && d.bar.in_screen) {
      KZ3_TRY_READ(held, brenn_held(c.t, 0));
      first = held ? 1 : 0;
    }
    second = d.bar.right_held;
  }
  return write_sysvar_words(c, 52, {first, second});
}

}  // namespace

// The single entry for bar steps. Numbers up to Show go to the host window, those up to Dirty to
// the overlay, and the last two to input handling.
Error brenn_item_window_exec(BrennDriver& d, uint32_t argument, uint8_t n) {
  if (!d.exec) return Error::UnboundOperation;
  BrennExecutor& x = *d.exec;
  if (n <= op::Show) return window_op(d, x, n);
  if (n <= op::Dirty) return overlay_op(d, x, n);
  if (n == op::Space) {
    if (!x.space) return Error::UnboundOperation;
    // Only an argument of exactly 1 passes true; other values pass false.
    return x.space(x.input_ctx, argument == 1);
  }
  if (n == op::WaitRelease)
    return brenn_exec_command(x, d, brenn_request(brenn_req::WaitRelease, argument));
  return Error::Unexpected;
}

Error brenn_item_window_open(BrennDriver& d, int32_t x, int32_t y) {
  if (!d.exec || !ops_ready(d.exec->window)) return Error::UnboundOperation;
  // An existing window is refused, so its handle is not overwritten.
  if (d.bar_host.window) return Error::ItemWindowAlreadyCreated;
  BrennWindowOps& w = d.exec->window;
  d.bar_host.window = w.create_window(w.ctx, "Items", x, y, kBarW, kBarH);
  return d.bar_host.window ? Error::None : sdl_site(*d.exec, 25);
}

Error brenn_play_builtin_se(BrennDriver& d, std::string_view name) {
  // Any sound setting other than 1 skips the sound and still counts as success.
  if (d.menu.sound != 1) return Error::None;
  if (!d.services) return Error::UnboundOperation;
  return sys_command_routed(*d.services, game_play_command(bcmd::PlaySound, name, 0));
}

// Stores the driver's own address in its bar and menu records, so the driver must not be moved or
// copied after this without binding again.
void brenn_item_window_bind(BrennDriver& d) {
  d.bar.ctx = &d;
  d.bar.execute = bar_execute;
  d.bar.play = bar_play;
  d.bar.request_ctx = &d;
  // The bar and the menu need different hooks, since the bar's kinds are op numbers and the menu's
  // are executor requests.
  d.bar.request = bar_request;
  d.menu.ctx = &d;
  d.menu.request = menu_request;
  d.bar_host.selected = -1;
}

Error brenn_item_window(BrennCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  BrennDriver& d = c.d;
  switch (sub) {
    case 0: return open_bar(c);
    case 1: return menu_item_window_toggle(d.bar);
    // An unavailable bar reads as closed whatever open holds.
    case 2: return c.result16(d.bar.available ? d.bar.open : 0);
    case 3: return bar_rect(c);
    case 4: return bar_pointer(c);
    case 5:
      // Has no effect until sub-operation 0 has opened the bar once.
      if (d.bar.opened) d.bar.available = 1;
      return Error::None;
    case 6:
      // Cleared first, so the bar is unavailable even if hiding it fails.
      d.bar.available = 0;
      return hide_silently(d);
    case 7: return bar_clicks(c);
    // Redrawing a closed bar does nothing and succeeds.
    case 8: return d.bar.open ? redraw(d) : Error::None;
    case 9: return c.result16(0);
    case 10: return brenn_warn(d, 51);
    // An unknown number is reported with its value, and brenn_error makes sure the call fails.
    default: return brenn_error(d, 162, sub);
  }
}

}  // namespace kz3
