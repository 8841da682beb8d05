// ui/popup_menu.cpp: popup menus. Lays a Menu out in rows, draws it on a
// 24-bit surface in the fixed scheme, shows it in a popup window of the
// platform layer and runs the modal loop: hover tracking with delayed
// submenu opens and closes, presses and releases, the session's poll hook
// and the paced game screen. The chosen action runs after the menu closed.
#include "vm/hooks.h"
#include "ui/popup_menu.h"

#include <SDL_pixels.h>
#include <SDL_surface.h>

#include <cstring>
#include <string_view>

#include "text/text.h"

namespace kz3 {

// The kPopup colour constants index these RGB rows, so their order is fixed. Each host works on
// its own copy, made in popup_host_init.
const uint8_t kPopupScheme[9][3] = {
    {212, 208, 200}, {24, 22, 18},    {61, 113, 163},  {248, 248, 248}, {248, 248, 248},
    {166, 165, 164}, {250, 249, 248}, {103, 101, 97},  {60, 59, 57},
};

namespace {

// ---- The catalogues -----------------------------------------------------------

struct MenuLine {
  SourceLoc loc;
  const char* message;
};
// The position in the table is the warning's kind: kWarnNoOpenSlot is 1 and kWarnNoCloseSlot is 2,
// so entries cannot be reordered on their own.
const MenuLine kMenuLines[] = {
    {{"popup_menu", "popup_menu_set_active", 174}, "No menu entry with id: %d\n"},
    {{"popup_menu", "delayed_open", 262}, "too many delayed popup opens\n"},
    {{"popup_menu", "delayed_close", 279}, "too many delayed popup closes\n"},
};
// Indexed by the kDiag constants below. The glyph surface and palette steps have two neighbouring
// entries, the plain glyph first and the highlighted one second, and glyph_image adds 1 for the
// latter: a failed highlighted checkmark surface is 7 + 1 = 8.
const MenuLine kWindowLines[] = {
    {{"popup_menu", "fill_rect", 296}, "*ERROR*(%s:%s:%d): SDL_FillRect: %s\n"},
    {{"popup_menu", "draw_frame", 312}, "*ERROR*(%s:%s:%d): SDL_FillRect: %s\n"},
    {{"popup_menu", "draw_arrow", 352}, "*ERROR*(%s:%s:%d): SDL_CreateRGBSurfaceWithFormatFrom: %s\n"},
    {{"popup_menu", "draw_arrow", 354}, "*ERROR*(%s:%s:%d): SDL_CreateRGBSurfaceWithFormatFrom: %s\n"},
    {{"popup_menu", "draw_arrow", 357}, "*ERROR*(%s:%s:%d): SDL_SetPaletteColors: %s\n"},
    {{"popup_menu", "draw_arrow", 358}, "*ERROR*(%s:%s:%d): SDL_SetPaletteColors: %s\n"},
    {{"popup_menu", "draw_arrow", 363}, "*ERROR*(%s:%s:%d): SDL_BlitSurface: %s\n"},
    {{"popup_menu", "draw_checkmark", 382}, "*ERROR*(%s:%s:%d): SDL_CreateRGBSurfaceWithFormatFrom: %s\n"},
    {{"popup_menu", "draw_checkmark", 384}, "*ERROR*(%s:%s:%d): SDL_CreateRGBSurfaceWithFormatFrom: %s\n"},
    {{"popup_menu", "draw_checkmark", 387}, "*ERROR*(%s:%s:%d): SDL_SetPaletteColors: %s\n"},
    {{"popup_menu", "draw_checkmark", 388}, "*ERROR*(%s:%s:%d): SDL_SetPaletteColors: %s\n"},
    {{"popup_menu", "draw_checkmark", 393}, "*ERROR*(%s:%s:%d): SDL_BlitSurface: %s\n"},
    {{"popup_menu", "draw_entry", 426}, "*ERROR*(%s:%s:%d): SDL_BlitSurface: %s\n"},
    {{"popup_menu", "popup_window_update", 560}, "*ERROR*(%s:%s:%d): SDL_UpdateTexture: %s\n"},
    {{"popup_menu", "popup_window_update", 561}, "*ERROR*(%s:%s:%d): SDL_RenderClear: %s\n"},
    {{"popup_menu", "popup_window_update", 562}, "*ERROR*(%s:%s:%d): SDL_RenderCopy: %s\n"},
    {{"popup_menu", "popup_window_init", 745}, "*ERROR*(%s:%s:%d): SDL_CreateWindow: %s\n"},
    {{"popup_menu", "popup_window_init", 747}, "*ERROR*(%s:%s:%d): SDL_CreateRenderer: %s\n"},
    {{"popup_menu", "popup_window_init", 748}, "*ERROR*(%s:%s:%d): SDL_SetRenderDrawColor: %s\n"},
    {{"popup_menu", "popup_window_init", 749}, "*ERROR*(%s:%s:%d): SDL_RenderSetLogicalSize: %s\n"},
    {{"popup_menu", "popup_window_init", 751}, "*ERROR*(%s:%s:%d): SDL_CreateRGBSurfaceWithFormat: %s\n"},
    {{"popup_menu", "popup_window_init", 753}, "*ERROR*(%s:%s:%d): SDL_CreateTexture: %s\n"},
};

constexpr uint8_t kDiagFillRect = 0;
constexpr uint8_t kDiagFrame = 1;
constexpr uint8_t kDiagArrowSurface = 2;
constexpr uint8_t kDiagArrowPalette = 4;
constexpr uint8_t kDiagArrowBlit = 6;
constexpr uint8_t kDiagCheckSurface = 7;
constexpr uint8_t kDiagCheckPalette = 9;
constexpr uint8_t kDiagCheckBlit = 11;
constexpr uint8_t kDiagIconBlit = 12;
constexpr uint8_t kDiagWindow = 16;
constexpr uint8_t kDiagRenderer = 17;
constexpr uint8_t kDiagSurface = 20;
constexpr uint8_t kDiagTexture = 21;
constexpr uint8_t kWarnNoOpenSlot = 1;
constexpr uint8_t kWarnNoCloseSlot = 2;

constexpr int32_t kRowHeight = 18;
constexpr int32_t kSeparatorHeight = 8;
constexpr uint32_t kFormatRgb24 = SDL_PIXELFORMAT_RGB24;

// ---- Drawing ------------------------------------------------------------------

// A failed SDL step: the window catalogue with SDL's error text.
Error window_error(PopupHost& h, uint8_t kind) {
  // The text has to be fetched before another SDL call can replace it. Even when the report itself
  // succeeds the result is an error, so callers can return it as the failure of their step.
  const char* text = SDL_GetError();
  const Error e = h.ui->report_window(*h.ui_ctx, kind, text, text ? std::strlen(text) : 0);
  return e == Error::None ? Error::FatalCallbackReturned : e;
}

// Needs h.mapped, which popup_menu_draw fills before its first call here. The kind only chooses
// the catalogue entry for a failure.
Error fill(PopupHost& h, SDL_Surface* s, int32_t x, int32_t y, int32_t w, int32_t ht,
           uint8_t colour, uint8_t kind) {
  SDL_Rect r{x, y, w, ht};
  if (SDL_FillRect(s, &r, h.mapped[colour]) < 0) return window_error(h, kind);
  return Error::None;
}

GfxColor colour_of(const PopupHost& h, uint8_t c) {
  return GfxColor{h.scheme[c][0], h.scheme[c][1], h.scheme[c][2], 255};
}

// The arrow and checkmark masks, one byte per pixel.
constexpr uint8_t kArrow[7][4] = {{1, 0, 0, 0}, {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 1, 1, 1},
                                  {1, 1, 1, 0}, {1, 1, 0, 0}, {1, 0, 0, 0}};
constexpr uint8_t kCheck[7][7] = {
    {0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 1, 1}, {1, 0, 0, 0, 1, 1, 1}, {1, 1, 0, 1, 1, 1, 0},
    {1, 1, 1, 1, 1, 0, 0}, {0, 1, 1, 1, 0, 0, 0}, {0, 0, 1, 0, 0, 0, 0}};

// An 8-bit image of a mask, palette {background, foreground} by `lit`.
Error glyph_image(PopupHost& h, SDL_Surface** slot, const uint8_t* mask, int32_t w, bool lit,
                  uint8_t surface_kind, uint8_t palette_kind) {
  // Glyphs are built on first use and kept in the host until popup_host_free, so a later scheme
  // change does not recolour them. On failure the slot stays null and the next draw tries again.
  if (*slot) return Error::None;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, 7, 8, SDL_PIXELFORMAT_INDEX8);
  if (!s) return window_error(h, uint8_t(surface_kind + (lit ? 1 : 0)));
  // Rows are copied one at a time because SDL may pad them: the pitch of a 7-pixel row can be
  // larger than 7.
  for (int32_t y = 0; y < 7; ++y)
    std::memcpy(static_cast<uint8_t*>(s->pixels) + y * s->pitch, mask + y * w, size_t(w));
  const uint8_t bg = lit ? kPopupHighlight : kPopupBackground;
  const uint8_t fg = lit ? kPopupHighlightText : kPopupText;
  const SDL_Color colours[2] = {{h.scheme[bg][0], h.scheme[bg][1], h.scheme[bg][2], 255},
                                {h.scheme[fg][0], h.scheme[fg][1], h.scheme[fg][2], 255}};
  if (!s->format->palette || SDL_SetPaletteColors(s->format->palette, colours, 0, 2) < 0) {
    SDL_FreeSurface(s);
    return window_error(h, uint8_t(palette_kind + (lit ? 1 : 0)));
  }
  *slot = s;
  return Error::None;
}

Error blit(PopupHost& h, SDL_Surface* src, SDL_Surface* dst, int32_t x, int32_t y,
           uint8_t kind) {
  // SDL takes only the position from this rectangle and writes the clipped result back into it,
  // hence the local copy.
  SDL_Rect r{x, y, src->w, src->h};
  if (SDL_BlitSurface(src, nullptr, dst, &r) < 0) return window_error(h, kind);
  return Error::None;
}

// Measuring, layout and hit testing all use this height, so drawn rows and hover areas stay in
// step.
int32_t row_height(const MenuItem& it) {
  return it.kind == MenuItemKind::Separator ? kSeparatorHeight : kRowHeight;
}

// Works on a half-built node because null parts are skipped. The texture goes before its renderer
// and the renderer before its window, since destroying an SDL renderer also destroys its textures.
// Clearing the fields makes a repeated call harmless.
void destroy_window_parts(PopupHost& h, PopupNode& n) {
  const PopupWindowServices& p = *h.platform;
  if (n.surface) SDL_FreeSurface(n.surface);
  if (n.texture) p.destroy_texture(h.platform_user, n.texture);
  if (n.renderer) p.destroy_renderer(h.platform_user, n.renderer);
  if (n.window) p.destroy_window(h.platform_user, n.window);
  n.surface = nullptr;
  n.texture = nullptr;
  n.renderer = nullptr;
  n.window = nullptr;
  n.window_id = 0;
}

// Only compares addresses and never reads through n, so it can be asked about a node that has
// already been released.
bool is_open(const PopupHost& h, const PopupNode* n) {
  for (const PopupNode* o = h.open_list; o; o = o->next_open)
    if (o == n) return true;
  return false;
}

// Walking the links themselves lets the head be removed like any other node. A node that is not on
// the list, such as the root of popup_menu_run, is left alone.
void unlink_open(PopupHost& h, PopupNode* n) {
  for (PopupNode** p = &h.open_list; *p; p = &(*p)->next_open) {
    if (*p == n) {
      *p = n->next_open;
      n->next_open = nullptr;
      return;
    }
  }
}

// Only nodes that popup_menu_draw allocated are deleted; the root lives on the stack of
// popup_menu_run and has the flag clear.
void release(PopupHost& h, PopupNode* n) {
  if (n && n->allocated) allocator_delete(h.allocator, n);
}

// Closes a child level: freed, off the open list, its record released.
void close_child(PopupHost& h, PopupNode* child) {
  // The order matters: freeing and unlinking still read the node, so its memory goes last.
  // popup_menu_free calls back here for the node's own child, so deeper levels are gone before
  // this one.
  if (!child) return;
  popup_menu_free(h, *child);
  unlink_open(h, child);
  release(h, child);
}

void drop_all_delayed(PopupHost& h) {
  for (auto& d : h.delayed_open) d = PopupDelayedOpen{};
  for (auto& d : h.delayed_close) d = PopupDelayedClose{};
}

PopupNode* root_of(PopupNode* n) {
  while (n->parent) n = n->parent;
  return n;
}

// A close already waiting for this child is reused and its delay restarts; otherwise the first
// free slot is taken. With no free slot a warning is logged and the child stays open.
void schedule_close(PopupHost& h, PopupNode* child, uint32_t now) {
  PopupDelayedClose* slot = nullptr;
  for (auto& d : h.delayed_close)
    if (d.due && d.node == child) slot = &d;
  for (auto& d : h.delayed_close)
    if (!slot && !d.due) slot = &d;
  if (!slot) {
    h.ui->report_menu(*h.ui_ctx, kWarnNoCloseSlot, 0);
    return;
  }
  slot->node = child;
  // A due time of 0 marks a free slot, so a sum that wraps to exactly 0 is stored as 1.
  slot->due = now + kPopupDelayMs ? now + kPopupDelayMs : 1;
}

// Uses the same slot scheme as schedule_close, matched by submenu and parent. The item index is
// stored as well so that popup_menu_run can check that the item is still hovered when the delay
// ends.
void schedule_open(PopupHost& h, PopupNode& parent, uint64_t item, uint32_t now) {
  Menu* sub = parent.menu->items[item].submenu;
  PopupDelayedOpen* slot = nullptr;
  for (auto& d : h.delayed_open)
    if (d.due && d.submenu == sub && d.parent == &parent) slot = &d;
  for (auto& d : h.delayed_open)
    if (!slot && !d.due) slot = &d;
  if (!slot) {
    h.ui->report_menu(*h.ui_ctx, kWarnNoOpenSlot, 0);
    return;
  }
  *slot = PopupDelayedOpen{sub, item, &parent, now + kPopupDelayMs ? now + kPopupDelayMs : 1};
}

// The signed difference survives the wrap of the tick counter: with at = 0xFFFFFFF0 and now = 5 it
// is 21, which is due, while at = 5 and now = 0xFFFFFFF0 gives a negative value, which is not.
bool due(uint32_t at, uint32_t now) { return at != 0 && int32_t(now - at) >= 0; }

// The window of an event of the kinds the loop looks at (0: none).
uint32_t event_window(const uint8_t* e) {
  uint32_t v;
  std::memcpy(&v, e + 8, 4);
  return v;
}

// Runs an item's action after the whole menu closed.
Error run_item(PopupHost& h, PopupNode& n, uint64_t index) {
  const MenuItem it = n.menu->items[index];  // the menu may be freed by the action
  // Disabled items return before anything is closed, so clicking one leaves the menu open.
  if (!(it.enabled & 1)) return Error::None;
  if (it.usable == 0) return Error::UndefinedSeparatorActive;
  switch (it.kind) {
    case MenuItemKind::Command:
      // Closing may release n, so only the copied item is used afterwards. It also clears
      // running_root, so an action that opens another menu through popup_menu_run is not turned
      // away as already open.
      popup_menu_close_all(h, n);
      return it.command ? it.command(it.user) : Error::None;
    case MenuItemKind::Choice:
      popup_menu_close_all(h, n);
      return it.choice ? it.choice(it.group_index, it.user) : Error::None;
    // A click on a submenu item does nothing here; submenus open through the hover delay.
    case MenuItemKind::Submenu:
    case MenuItemKind::Separator:
      return Error::None;
  }
  return Error::None;
}

constexpr uint32_t kWindowEvent = 0x200;
constexpr uint32_t kKeyDown = 0x300;
constexpr uint32_t kMouseMotion = 0x400;
constexpr uint32_t kMouseDown = 0x401;
constexpr uint32_t kMouseUp = 0x402;

// Looks at n and its ancestors first, then at its descendants, which together are all the levels
// of the open menu.
bool in_chain(PopupNode* n, uint32_t window) {
  for (PopupNode* a = n; a; a = a->parent)
    if (a->window_id == window) return true;
  for (PopupNode* c = n->child; c; c = c->child)
    if (c->window_id == window) return true;
  return false;
}

// One event offered to every open node from the root down. Answers whether
// the loop should stop (the menu closed) through the root's open flag.
Error offer(PopupHost& h, PopupNode& root, const uint8_t* e) {
  uint32_t type;
  std::memcpy(&type, e, 4);
  const uint32_t window = event_window(e);
  // Each branch that may close the menu returns at once, because n can be freed by then and the
  // loop step would read n->child.
  for (PopupNode* n = &root; n && root.open; n = n->child) {
    const bool mine = window == n->window_id;
    switch (type) {
      case kMouseMotion:
        if (mine)
          if (Error err = popup_menu_refresh(h, *n); err != Error::None) return err;
        break;
      case kMouseDown:
        if (mine && e[16] == 1) {
          // Records the item under the pointer together with the hover flag, so a press on the
          // frame leaves press at 0 and its release runs nothing.
          n->pressed = n->hovered;
          n->press = n->hover;
        } else if (!in_chain(n, window)) {
          popup_menu_close_all(h, *n);
          return Error::None;
        }
        break;
      case kMouseUp:
        if (mine && n->hover && e[16] == 1) {
          // The release must land on the item that was pressed. press is cleared first because
          // run_item may release n.
          if (n->press && n->pressed == n->hovered) {
            n->press = 0;
            return run_item(h, *n, n->hovered);
          }
        }
        break;
      case kWindowEvent:
        if (mine) {
          const uint8_t ev = e[12];
          // In SDL2 numbering these are shown, exposed, resized, size changed, maximised, restored
          // and pointer leave. Each needs the hover worked out again or the window painted again.
          if (ev == 1 || ev == 3 || ev == 5 || ev == 6 || ev == 8 || ev == 9 || ev == 11) {
            if (Error err = popup_menu_refresh(h, *n); err != Error::None) return err;
          } else if (ev == 10) {
            // On its way into a submenu the pointer may cross other rows of the parent, which
            // schedules the submenu's close. Entering the submenu's window withdraws it.
            popup_menu_cancel_close(h, *n);
            if (Error err = popup_menu_refresh(h, *n); err != Error::None) return err;
          } else if (ev == 14) {
            popup_menu_close_all(h, *n);
            return Error::None;
          }
        }
        break;
      case kKeyDown: {
        int32_t sym;
        std::memcpy(&sym, e + 20, 4);
        // Escape is accepted whichever window the event names.
        if (sym == 27) {
          popup_menu_close_all(h, *n);
          return Error::None;
        }
        break;
      }
      default:
        break;
    }
  }
  return Error::None;
}

}  // namespace

void popup_menu_report_menu(LogConsole& console, uint8_t kind, int32_t value) {
  if (kind >= std::size(kMenuLines)) return;
  log_warning(console, kMenuLines[kind].loc, kMenuLines[kind].message, value);
}

Error popup_menu_report_window(LogConsole& console, uint8_t kind, const char* text,
                               size_t len) {
  if (kind >= std::size(kWindowLines)) return Error::DiagnosticArgumentOutOfRange;
  // A null text becomes an empty one whatever len says. Longer texts are cut at their first zero
  // byte and then at 1023 bytes, which leaves room in buf for the terminator.
  std::string_view t(text ? text : "", text ? len : 0);
  const size_t nul = t.find('\0');
  if (nul != std::string_view::npos) t = t.substr(0, nul);
  char buf[1024];
  const size_t n = t.size() < sizeof buf - 1 ? t.size() : sizeof buf - 1;
  std::memcpy(buf, t.data(), n);
  buf[n] = 0;
  return log_printf_loc_value(console, kWindowLines[kind].message, kWindowLines[kind].loc, buf);
}

void popup_host_init(PopupHost& h, Allocator a, const PopupWindowServices* platform,
                     void* platform_user, UiContext* ui_ctx, const UiServices* ui,
                     uint32_t main_window) {
  h.allocator = a;
  h.platform = platform;
  h.platform_user = platform_user;
  h.ui_ctx = ui_ctx;
  h.ui = ui;
  h.main_window = main_window;
  h.wayland = 0;
  std::memcpy(h.scheme, kPopupScheme, sizeof h.scheme);
}

void popup_host_free(PopupHost& h) {
  (void)popup_menu_close_from_outside(h);
  // Glyphs go after the menu was closed, and each slot is cleared so that glyph_image would build
  // a new one instead of using a freed surface.
  for (SDL_Surface*& s : h.arrow) {
    if (s) SDL_FreeSurface(s);
    s = nullptr;
  }
  for (SDL_Surface*& s : h.checkmark) {
    if (s) SDL_FreeSurface(s);
    s = nullptr;
  }
}

// The finished node is returned closed and unlinked; the caller sets open, parent and the list
// links. Given a node, it is filled in place and stays the caller's; with null a new one is
// allocated. On failure the window parts made so far are destroyed.
Result<PopupNode*> popup_menu_draw(PopupHost& h, Menu& m, int32_t x, int32_t y,
                                   PopupNode* node) {
  // 1-3: measure.
  uint64_t label_w = 0, key_w = 0, rows = 0;
  bool icon_column = false;
  for (uint64_t i = 0; i < m.count; ++i) {
    const MenuItem& it = m.items[i];
    rows += uint64_t(row_height(it));
    if (it.kind == MenuItemKind::Separator) continue;
    const UiWidth lw = h.ui->measure_text(*h.ui_ctx, it.label ? it.label : "");
    if (lw.error != Error::None) return lw.error;
    if (lw.width > label_w) label_w = lw.width;
    // Choice items always reserve the column because their checkmark is drawn there, whether or
    // not it is set now.
    if (it.kind == MenuItemKind::Choice || (it.kind == MenuItemKind::Command && it.icon != -1))
      icon_column = true;
    if (it.kind == MenuItemKind::Command && it.key_hint) {
      const UiWidth kw = h.ui->measure_text(*h.ui_ctx, it.key_hint);
      if (kw.error != Error::None) return kw.error;
      if (kw.width > key_w) key_w = kw.width;
    }
    // The submenu arrow is 4 pixels wide and shares the key column; a wider key hint keeps its own
    // width.
    if (it.kind == MenuItemKind::Submenu && key_w < 5) key_w = 4;
  }
  const uint64_t left = icon_column ? 24 : 6;
  const uint64_t right = key_w ? key_w + 12 : 0;
  // For a plain command and a submenu with labels up to 50 wide, left is 6 and right is 4 + 12 =
  // 16, so the width is 6 + 50 + 16 + 14 = 86 and the key column starts at 68.
  const uint64_t width = left + label_w + right + 14;
  const uint64_t height = 6 + rows;
  // The sums are 64-bit, so they are checked here before being narrowed to the 32-bit node fields.
  if (width > INT32_MAX || height > INT32_MAX || left + label_w + 12 > INT32_MAX)
    return Error::Overflow;
  const int32_t W = int32_t(width), H = int32_t(height);

  // 4: window, renderer, surface, texture.
  const PopupWindowServices& p = *h.platform;
  PopupNode fresh;
  PopupNode& n = node ? *node : fresh;
  // Whatever the node held is overwritten without being destroyed, so a node passed in must not
  // own a window.
  n = PopupNode{};
  n.menu = &m;
  n.x = x;
  n.y = y;
  n.width = W;
  n.height = H;
  n.label_x = int32_t(left);
  n.key_x = int32_t(left + label_w + 12);
  // The error argument is evaluated before the parts are destroyed, so window_error still reads
  // the text of the step that failed.
  auto fail = [&](Error e) -> Result<PopupNode*> {
    destroy_window_parts(h, n);
    return e;
  };
  n.window = p.create_popup_window(h.platform_user, x, y, W, H);
  if (!n.window) return fail(window_error(h, kDiagWindow));
  n.window_id = p.window_id(h.platform_user, n.window);
  n.renderer = p.create_renderer(h.platform_user, n.window);
  if (!n.renderer) return fail(window_error(h, kDiagRenderer));
  const PopupDiagSink& sink = h.ui_ctx->window_sink;
  if (Error e = p.prepare_renderer(h.platform_user, n.renderer, W, H, sink); e != Error::None)
    return fail(e);
  n.surface = SDL_CreateRGBSurfaceWithFormat(0, W, H, 24, kFormatRgb24);
  if (!n.surface) return fail(window_error(h, kDiagSurface));
  // The texture takes the surface's format so that popup_menu_refresh can hand over the pixels as
  // they are.
  n.texture = p.create_texture(h.platform_user, n.renderer, n.surface->format->format, W, H);
  if (!n.texture) return fail(window_error(h, kDiagTexture));
  // 5: the scheme in the surface's format, once.
  if (!h.colours_mapped) {
    // The values stay valid for later menus because every menu surface is created with
    // kFormatRgb24.
    for (int i = 0; i < 9; ++i)
      h.mapped[i] = SDL_MapRGB(n.surface->format, h.scheme[i][0], h.scheme[i][1], h.scheme[i][2]);
    h.colours_mapped = 1;
  }
  // 6: rows.
  uint32_t row_y = 3;
  for (uint64_t i = 0; i < m.count; ++i) {
    // Row positions are stored in the Menu itself, and drawing, hit testing and submenu placement
    // read them from there. Two commands around a separator get 3, 21 and 29.
    m.items[i].row_y = row_y;
    m.items[i].laid_out = 1;
    row_y += uint32_t(row_height(m.items[i]));
  }
  // 7: background, frame, separators, entries.
  struct Line {
    int32_t x, y, w, h;
    uint8_t colour;
  };
  // The light edge sits one pixel inside the top and left sides; the shadow lies just inside the
  // dark outer line on the right and bottom.
  const Line frame[] = {{1, 1, W - 2, 1, kPopupLightEdge},  {1, 2, 1, H - 2, kPopupLightEdge},
                        {W - 2, 1, 1, H - 1, kPopupShadow}, {1, H - 2, W - 2, 1, kPopupShadow},
                        {W - 1, 0, 1, H, kPopupDarkEdge},   {0, H - 1, W - 1, 1, kPopupDarkEdge}};
  if (Error e = fill(h, n.surface, 0, 0, W, H, kPopupBackground, kDiagFillRect);
      e != Error::None)
    return fail(e);
  for (const Line& l : frame)
    if (Error e = fill(h, n.surface, l.x, l.y, l.w, l.h, l.colour, kDiagFrame); e != Error::None)
      return fail(e);
  for (uint64_t i = 0; i < m.count; ++i) {
    const MenuItem& it = m.items[i];
    if (it.kind != MenuItemKind::Separator) continue;
    const int32_t ry = int32_t(it.row_y);
    if (Error e = fill(h, n.surface, 5, ry + 3, W - 5, 1, kPopupShadow, kDiagFillRect);
        e != Error::None)
      return fail(e);
    if (Error e = fill(h, n.surface, 5, ry + 4, W - 5, 1, kPopupLightEdge, kDiagFillRect);
        e != Error::None)
      return fail(e);
  }
  for (uint64_t i = 0; i < m.count; ++i)
    if (Error e = popup_menu_draw_entry(h, n, i, false); e != Error::None) return fail(e);
  // 8: closed, no hover or press.
  n.open = 0;
  if (!node) {
    // The copy takes over the window handles from the local node, which has no further use. If the
    // allocation fails, fail destroys them instead.
    PopupNode* made = allocator_new<PopupNode>(h.allocator);
    if (!made) return fail(Error::OutOfMemory);
    *made = n;
    made->allocated = 1;
    return made;
  }
  return node;
}

Error popup_menu_draw_entry(PopupHost& h, PopupNode& n, uint64_t index, bool lit) {
  // An index past the end or a node without a surface is a quiet no-op.
  if (index >= n.menu->count || !n.surface) return Error::None;
  const MenuItem& it = n.menu->items[index];
  if (it.kind == MenuItemKind::Separator) return Error::None;
  if (it.usable == 0) return Error::UndefinedSeparatorActive;
  const bool enabled = it.enabled & 1;
  const int32_t y = int32_t(it.row_y);
  const int32_t W = n.width;
  // Repainting the whole row wipes an earlier highlight and the old text. The 3-pixel margins keep
  // the fill off the frame.
  if (Error e = fill(h, n.surface, 3, y, W - 6, kRowHeight,
                     lit && enabled ? kPopupHighlight : kPopupBackground, kDiagFillRect);
      e != Error::None)
    return e;
  // An icon of -1 means none, and an icon that cannot be found is skipped. It is centred in the
  // row: one 16 high starts at y + 1.
  if (it.icon != -1)
    if (SDL_Surface* icon = h.ui->get_icon(*h.ui_ctx, it.icon))
      if (Error e = blit(h, icon, n.surface, 5, y + (kRowHeight - icon->h) / 2, kDiagIconBlit);
          e != Error::None)
        return e;
  const char* key = it.kind == MenuItemKind::Command ? it.key_hint : nullptr;
  const char* label = it.label ? it.label : "";
  if (!enabled && !lit) {
    // The embossed copy lies one pixel right of and below the real text and must be drawn first,
    // so that the disabled text covers it.
    const GfxColor emboss = colour_of(h, kPopupEmboss);
    if (Error e = h.ui->draw_text(*h.ui_ctx, n.surface, n.label_x + 1, y + 10, label, emboss);
        e != Error::None)
      return e;
    if (key)
      if (Error e = h.ui->draw_text(*h.ui_ctx, n.surface, n.key_x + 1, y + 10, key, emboss);
          e != Error::None)
        return e;
  }
  const GfxColor text = colour_of(
      h, enabled ? (lit ? kPopupHighlightText : kPopupText) : kPopupDisabledText);
  if (Error e = h.ui->draw_text(*h.ui_ctx, n.surface, n.label_x, y + 9, label, text);
      e != Error::None)
    return e;
  if (key)
    if (Error e = h.ui->draw_text(*h.ui_ctx, n.surface, n.key_x, y + 9, key, text);
        e != Error::None)
      return e;
  const int lit_index = lit ? 1 : 0;
  if (it.kind == MenuItemKind::Choice && it.checked == 1) {
    if (Error e = glyph_image(h, &h.checkmark[lit_index], &kCheck[0][0], 7, lit,
                              kDiagCheckSurface, kDiagCheckPalette);
        e != Error::None)
      return e;
    return blit(h, h.checkmark[lit_index], n.surface, 6, y + 5, kDiagCheckBlit);
  }
  if (it.kind == MenuItemKind::Submenu) {
    if (Error e = glyph_image(h, &h.arrow[lit_index], &kArrow[0][0], 4, lit, kDiagArrowSurface,
                              kDiagArrowPalette);
        e != Error::None)
      return e;
    return blit(h, h.arrow[lit_index], n.surface, W - 11, y + 5, kDiagArrowBlit);
  }
  return Error::None;
}

// Hover comes from the current mouse state, not from the event that led here. Only the rows whose
// state changed are redrawn, but the surface is presented every time, so exposed windows are
// repainted too.
Error popup_menu_refresh(PopupHost& h, PopupNode& n) {
  if (!n.open) return Error::None;
  const PopupWindowServices& p = *h.platform;
  const Menu& m = *n.menu;
  bool hover = false;
  uint64_t hovered = 0;
  // Coordinates count only while this window has the mouse focus; otherwise the pointer is over
  // another window and the node has no hovered row.
  if (p.mouse_focus(h.platform_user) == n.window) {
    int32_t mx = 0, my = 0;
    p.logical_mouse_state(h.platform_user, &mx, &my);
    if (mx >= 3 && mx < n.width - 3 && my >= 3 && my < n.height - 3) {
      for (uint64_t i = 0; i < m.count; ++i) {
        const int32_t ry = int32_t(m.items[i].row_y);
        if (my >= ry && my < ry + row_height(m.items[i])) {
          hover = true;
          hovered = i;
          break;
        }
      }
    }
  }
  // Without this the parent item would go dark as the pointer moves on into its submenu, and the
  // waiting open would be dropped because it needs the hover.
  if (!hover && n.hover && m.items[n.hovered].kind == MenuItemKind::Submenu) {
    hover = true;  // a submenu item keeps its highlight
    hovered = n.hovered;
  }
  if (hover != (n.hover != 0) || (hover && hovered != n.hovered)) {
    const uint32_t now = h.ui->get_ticks(*h.ui_ctx);
    if (n.hover)
      if (Error e = popup_menu_draw_entry(h, n, n.hovered, false); e != Error::None) return e;
    // Any change of hover schedules the open child's close. It is delayed so that the pointer has
    // time to reach the child, whose enter event cancels it.
    if (n.child) schedule_close(h, n.child, now);
    if (hover) {
      if (Error e = popup_menu_draw_entry(h, n, hovered, true); e != Error::None) return e;
      if (m.items[hovered].kind == MenuItemKind::Submenu) schedule_open(h, n, hovered, now);
    }
    n.hover = hover ? 1 : 0;
    n.hovered = hovered;
  }
  if (Error e = p.present_surface(h.platform_user, n.renderer, n.texture, n.surface->pixels,
                                  n.surface->pitch, h.ui_ctx->window_sink);
      e != Error::None)
    return e;
  // The trace hook is told once per root, at its first refresh; popup_menu_free makes the matching
  // call with a zero window id when the root closes.
  if (!n.parent && !n.reported) {
    n.reported = 1;
    if (h.trace_hook.enabled && h.trace_hook.fn)
      h.trace_hook.fn(h.trace_hook.ctx, m.count, n.window_id, 1);
  }
  return Error::None;
}

void popup_menu_cancel_close(PopupHost& h, PopupNode& n) {
  for (auto& d : h.delayed_close)
    if (d.due && d.node == &n) d = PopupDelayedClose{};
}

// Releases the window parts and the links but not the node's memory, which is left to release. A
// closed node is ignored, so overlapping close paths can both call it.
void popup_menu_free(PopupHost& h, PopupNode& n) {
  if (!n.open) return;
  if (h.running_root == &n) h.running_root = nullptr;
  close_child(h, n.child);
  n.child = nullptr;
  // popup_menu_run follows the parent pointer of a waiting open, so entries that name this node
  // must not outlive it.
  for (auto& d : h.delayed_open)
    if (d.due && d.parent == &n) d = PopupDelayedOpen{};
  destroy_window_parts(h, n);
  n.open = 0;
  if (n.parent) {
    n.parent->child = nullptr;
  } else if (n.reported && h.trace_hook.enabled && h.trace_hook.fn) {
    h.trace_hook.fn(h.trace_hook.ctx, n.menu ? n.menu->count : 0, 0, 0);
  }
  popup_menu_cancel_close(h, n);
}

void popup_menu_close_all(PopupHost& h, PopupNode& n) {
  // The root is found before anything is freed, since n may be one of the children released below.
  // The root's own memory stays with its owner.
  PopupNode* root = root_of(&n);
  popup_menu_free(h, *root);
  unlink_open(h, root);
  drop_all_delayed(h);
}

bool popup_menu_close_from_outside(PopupHost& h) {
  if (!h.open_list && !h.running_root) return false;
  // Clearing the presses first means that a button released later cannot run an item.
  for (PopupNode* o = h.open_list; o; o = o->next_open) o->press = 0;
  // The root of a running menu is not on the open list, so running_root is asked first and the
  // list serves only when nothing is running.
  PopupNode* root = h.running_root ? h.running_root : root_of(h.open_list);
  for (PopupNode* c = root; c; c = c->child) c->press = 0;
  popup_menu_close_all(h, *root);
  return true;
}

// Blocks until the menu closes or a step fails. Each round runs the poll hook, opens and closes
// delayed submenus, offers the waiting events, refreshes the deepest level, and then presents and
// paces the game.
Error popup_menu_run(PopupHost& h, Menu& m, int32_t x, int32_t y) {
  if (h.running_root) return Error::GameMenuAlreadyOpen;
  if (!h.platform || !h.ui || !h.ui_ctx) return Error::UnboundOperation;
  const PopupWindowServices& p = *h.platform;
  const PlatformText driver = p.video_driver(h.platform_user);
  if (!driver.text || driver.len == 0) return Error::NoVideoDriver;
  h.wayland = std::string_view(driver.text, driver.len) == "wayland" ? 1 : 0;
  // The root lives on this stack frame, so running_root has to be cleared before returning.
  PopupNode root;
  Result<PopupNode*> drawn = popup_menu_draw(h, m, x, y, &root);
  if (!drawn.ok()) return drawn.error;
  root.open = 1;
  h.running_root = &root;
  const int32_t visible = p.set_cursor_visibility(h.platform_user, -1);
  p.set_cursor_visibility(h.platform_user, 1);
  h.ui->default_cursor(*h.ui_ctx);
  uint64_t generation = h.ui->input_generation(*h.ui_ctx);
  Error result = Error::None;
  // Must hold a whole SDL_Event, because poll_event writes through it.
  uint8_t event[56];
  while (root.open && result == Error::None) {
    if (Error e = h.ui->pre_poll(*h.ui_ctx); e != Error::None) {
      result = e;
      break;
    }
    const uint64_t g = h.ui->input_generation(*h.ui_ctx);
    // When the session's input generation changes, half-finished presses are dropped, so a release
    // that belongs to earlier input runs nothing.
    if (g != generation) {
      for (PopupNode* n = &root; n; n = n->child) n->press = 0;
      generation = g;
    }
    const uint32_t now = h.ui->get_ticks(*h.ui_ctx);
    for (auto& d : h.delayed_open) {
      if (!due(d.due, now)) continue;
      // The slot is copied and emptied first, so it is free again whether the submenu opens, is
      // skipped or fails.
      const PopupDelayedOpen slot = d;
      d = PopupDelayedOpen{};
      PopupNode& parent = *slot.parent;
      // The pointer may have moved on during the delay; the submenu opens only if its item is
      // still the hovered one.
      if (!parent.open || !parent.hover || parent.hovered != slot.item) continue;
      close_child(h, parent.child);
      parent.child = nullptr;
      // Subtracting 3 cancels the child's own top margin. With the parent at y = 100 and the item
      // at row_y 21, the child starts at 118 and its first row at 121, level with the item.
      const int32_t item_y = int32_t(parent.menu->items[slot.item].row_y) - 3;
      int32_t sy = parent.y + item_y;
      if (h.wayland) {
        // wayland places a popup relative to its parent window; the game
        // window with the focus makes it relative to that window instead.
        sy = item_y;
        SDL_Window* focus = p.mouse_focus(h.platform_user);
        if (focus && p.window_id(h.platform_user, focus) == h.main_window)
          for (PopupNode* a = &parent; a; a = a->parent) sy += a->y;
      }
      Result<PopupNode*> child =
          popup_menu_draw(h, *slot.submenu, parent.x + parent.width - 3, sy, nullptr);
      if (!child.ok()) {
        result = child.error;
        break;
      }
      // The open flag must be set, or popup_menu_free would ignore the child and leave its window
      // behind. The list entry is what lets a delayed close recognise the child as alive.
      child.value->open = 1;
      child.value->parent = &parent;
      child.value->next_open = h.open_list;
      h.open_list = child.value;
      parent.child = child.value;
    }
    if (result != Error::None) break;
    for (auto& d : h.delayed_close) {
      if (!due(d.due, now)) continue;
      PopupNode* n = d.node;
      d = PopupDelayedClose{};
      // The stored pointer may be out of date, so it is looked up in the open list before being
      // read.
      if (!is_open(h, n)) {
        result = Error::StaleDelayedClose;
        break;
      }
      if (n->parent) n->parent->child = nullptr;
      popup_menu_free(h, *n);
      unlink_open(h, n);
      release(h, n);
    }
    if (result != Error::None) break;
    while (root.open && p.poll_event(h.platform_user, reinterpret_cast<SDL_Event*>(event))) {
      uint32_t type;
      std::memcpy(&type, event, 4);
      // Window events of the game window go to the session, so it can still react to them while
      // the menu is open. Its other events are offered to the menu, which is how a click there
      // closes it.
      if (type == kWindowEvent && event_window(event) == h.main_window) {
        result = h.ui->window_event(*h.ui_ctx, *reinterpret_cast<const SDL_Event*>(event));
      } else {
        result = offer(h, root, event);
      }
      if (result != Error::None) break;
    }
    if (result != Error::None || !root.open) break;
    // Parents are not polled here; they refresh when their own windows receive events.
    PopupNode* deepest = &root;
    while (deepest->child) deepest = deepest->child;
    if ((result = popup_menu_refresh(h, *deepest)) != Error::None) break;
    if ((result = h.ui->present(*h.ui_ctx)) != Error::None) break;
    result = h.ui->wait_frame(*h.ui_ctx, 16);
  }
  // Every way out of the loop passes through here, so the cursor is restored after errors too. An
  // error from the loop takes precedence over one from restoring the cursor.
  const Error restored = h.ui->restore_cursor(*h.ui_ctx);
  p.set_cursor_visibility(h.platform_user, visible);
  if (root.open) popup_menu_close_all(h, root);
  h.running_root = nullptr;
  drop_all_delayed(h);
  if (result == Error::None) result = restored;
  return result;
}

Error menu_open_game_menu(GameDriverState& d, PopupHost& host, Menu& m) {
  // The state is checked first, so an unsuitable driver is refused before any window is created.
  if (d.bound_state != 2 && d.bound_state != 3) return Error::GameNotConstructed;
  return popup_menu_run(host, m, 0, 0);
}

}  // namespace kz3
