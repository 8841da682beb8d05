// games/ivra/ivra_settings.cpp: ivra's settings screen frame (entry, the
// opening and closing wipes, exit), the quit dialog and the manual. The
// screen owns input and presentation inside one hook call and hands the
// game screen back as it was.
#include <SDL_surface.h>

#include "games/ivra/ivra.h"
#include "games/ivra/ivra_private.h"

namespace kz3 {
namespace {

// Bit of the Flags system variable that full_screen clears before its screen runs and sets again
// afterwards.
constexpr uint16_t kFlagsScreenBit = 0x04;

// Code 0 leads to the exit request and code 1 goes back to the game. The gap at x 318 to 322
// belongs to neither button.
constexpr IvraHit kDialogHits[] = {{0, 239, 247, 317, 269}, {1, 323, 247, 401, 269}};

// The edges are inclusive and the first matching rectangle wins. A point outside the whole table
// answers kIvraNoHit, which callers must test before using the code as an index.
template <size_t N>
uint16_t hit(const IvraHit (&table)[N], int32_t x, int32_t y) {
  for (const IvraHit& h : table)
    if (h.x1 <= x && x <= h.x2 && h.y1 <= y && y <= h.y2) return h.code;
  return kIvraNoHit;
}

// The code's range tells the kind of item: below 256 a main item, from 256 a list entry, from 512
// a sub-page button. Main code 3 has no rectangle because it stands for "a list page is open" and
// is reached through the list entries.
constexpr IvraHit kManualHits[] = {
    {0, 20, 20, 160, 44},     {1, 12, 64, 152, 88},     {2, 12, 108, 152, 132},
    {4, 12, 392, 152, 416},   {5, 12, 436, 152, 460},   {256, 35, 191, 149, 209},
    {257, 35, 219, 149, 237}, {258, 35, 247, 149, 265}, {259, 35, 275, 149, 293},
    {260, 35, 303, 149, 321}, {261, 35, 331, 149, 349}, {262, 35, 359, 149, 377},
    {512, 489, 445, 551, 466}, {513, 566, 445, 627, 467}};

// Indexed by main code. Entry 3 is null because its pages come from kListPages, and page_for
// refuses code 3 before it reads this table.
constexpr const char* kMainPages[6] = {"MA_01.G16", "MA_02.G16", "MA_03.G16", nullptr,
                                       "MA_11.G16", "MA_12a.G16"};
constexpr const char* kListPages[8] = {"MA_04a.G16", "MA_05a.G16", "MA_06.G16", "MA_07.G16",
                                       "MA_08.G16",  "MA_09.G16",  "MA_10.G16", "MA_11.G16"};
// Sub-pages of main item 5, list item 0 and list item 1.
constexpr const char* kSubPages[3][2] = {{"MA_12a.G16", "MA_12b.G16"},
                                         {"MA_04a.G16", "MA_04b.G16"},
                                         {"MA_05a.G16", "MA_05b.G16"}};

Error sound(IvraState& s, std::string_view name) {
  return s.ops.sound ? s.ops.sound(s.ops.ctx, name) : Error::UnboundOperation;
}

// Unlike the sound, warp and pointer helpers, a missing operation counts as success here, so the
// check is optional for the host.
Error host_check(IvraState& s, uint32_t button) {
  return s.ops.host_input_check ? s.ops.host_input_check(s.ops.ctx, button) : Error::None;
}

Error warp(IvraState& s, int32_t x, int32_t y) {
  return s.ops.warp ? s.ops.warp(s.ops.ctx, x, y) : Error::UnboundOperation;
}

Error pointer(IvraState& s, int32_t* x, int32_t* y) {
  return s.ops.pointer ? s.ops.pointer(s.ops.ctx, x, y) : Error::UnboundOperation;
}

// ---- Quit dialog ----------------------------------------------------------------------

Error dialog_loop(IvraState& s) {
  if (const Error e = sound(s, "SE055.WAV"); e != Error::None) return e;
  // draw_dialog reads these two fields: the button picks the column and the look picks the row
  // under the box. Button 1 with look 1, for example, takes its picture from x 80, y 92 + 24 =
  // 116.
  s.dialog_button = kIvraNoHit;
  s.dialog_look = 0;
  IvraOverlay& box = s.overlays[8];
  if (!box.registered) return Error::UnregisteredIvraOverlay;
  box.visible = 1;
  // (279, 259) lies inside button 0 and (362, 259), used below, inside button 1. Moving the
  // pointer is how the keys select, since the selection is always worked out from the pointer
  // position.
  if (const Error e = warp(s, 279, 259); e != Error::None) return e;
  for (;;) {
    if (const Error e = ivra_frame(s); e != Error::None) return e;
    int32_t x = 0, y = 0;
    if (const Error e = pointer(s, &x, &y); e != Error::None) return e;
    const uint16_t b = hit(kDialogHits, x, y);
    s.dialog_button = b;
    s.dialog_look = b == kIvraNoHit ? 0 : 1;
    ivra_mark_screen(s);
    const Result<bool> confirm = ivra_button_held(s, kIvraConfirm);
    if (!confirm.ok()) return confirm.error;
    // A confirm press away from both buttons is ignored and falls through to the cancel and
    // direction checks.
    if (confirm.value && b != kIvraNoHit) {
      // Look 2 needs a frame of its own before the wait, otherwise the pressed button would not be
      // drawn before the dialog closes.
      s.dialog_look = 2;
      if (const Error e = ivra_frame(s); e != Error::None) return e;
      if (const Error e = ivra_wait_release(s, kIvraConfirm); e != Error::None) return e;
      // Without an exit operation the request travels up as the ExitRequested error, so callers
      // must pass it on.
      if (b == 0) return s.ops.request_exit ? s.ops.request_exit(s.ops.ctx) : Error::ExitRequested;
      return sound(s, "SE055_1.WAV");
    }
    const Result<bool> cancel = ivra_button_held(s, kIvraCancel);
    if (!cancel.ok()) return cancel.error;
    if (cancel.value) {
      if (const Error e = ivra_wait_release(s, kIvraCancel); e != Error::None) return e;
      return sound(s, "SE055_1.WAV");
    }
    const Result<bool> left = ivra_button_held(s, kIvraLeft);
    if (!left.ok()) return left.error;
    // With no button under the pointer, left goes to button 0 and right to button 1. Right is
    // looked at only when left caused no move.
    if (left.value && b != 0) {
      if (const Error e = warp(s, 279, 259); e != Error::None) return e;
    } else {
      const Result<bool> right = ivra_button_held(s, kIvraRight);
      if (!right.ok()) return right.error;
      if (right.value && b != 1)
        if (const Error e = warp(s, 362, 259); e != Error::None) return e;
    }
    ivra_sleep(s, 1);
  }
}

Error quit_dialog(IvraState& s) {
  const Error e = dialog_loop(s);
  // Hides the box on error paths too. The registered test is repeated because dialog_loop also
  // returns when overlay 8 is not registered.
  if (s.overlays[8].registered) s.overlays[8].visible = 0;
  return e;
}

// ---- Manual -------------------------------------------------------------------

struct Surface {
  // Owned: the destructor frees it, so the early error returns below need no clean-up. Code that
  // hands the surface to someone else must null this first, as ivra_rgb24_from_cg does.
  SDL_Surface* p = nullptr;
  ~Surface() {
    if (p) SDL_FreeSurface(p);
  }
};

struct Page {
  // Kept after the pixels are converted because change_page still needs the picture's x and y to
  // place it.
  CgRef image;
  Surface surface;
};

Error load_page(IvraState& s, std::string_view name, Page* out) {
  if (!s.ops.load_picture) return Error::UnboundOperation;
  if (const Error e = s.ops.load_picture(s.ops.ctx, name, &out->image); e != Error::None) return e;
  // A load can report success and still deliver no picture, so the reference is tested before it
  // is used.
  if (!out->image) return Error::MissingIvraManualPage;
  const Result<SDL_Surface*> page =
      ivra_rgb24_from_cg(*out->image, Error::IvraUiSurface, Error::IvraUiBlit);
  if (!page.ok()) return page.error;
  out->surface.p = page.value;
  return Error::None;
}

struct Selection {
  // The three fields move together: `list` is set only while `main` is 3, and `sub` only on pages
  // that come in two parts, which are main item 5 and list entries 0 and 1.
  uint16_t main = 0;
  uint16_t list = kIvraNoHit;
  uint16_t sub = kIvraNoHit;
};

Error blit(SDL_Surface* from, SDL_Rect r, SDL_Surface* to, int32_t x, int32_t y) {
  SDL_Rect at{x, y, r.w, r.h};
  return SDL_BlitSurface(from, &r, to, &at) < 0 ? Error::IvraUiBlit : Error::None;
}

// Paints one item's picture from the parts sheet: look 0 is normal, 1 hovered, 2 pressed. The
// current selection is skipped, so it keeps its pressed look while the pointer comes and goes.
// Callers depend on this and must choose carefully whether to call before or after changing `sel`.
Error highlight(IvraState& s, SDL_Surface* parts, uint16_t code, const Selection& sel,
                uint32_t look) {
  if (code == kIvraNoHit) return Error::None;
  SDL_Surface* work = s.settings_screen.work;
  // The looks sit side by side in the sheet, at x 0, 160 and 200. The hovered one is only 40
  // pixels wide, so it covers just the left end of the item.
  const int32_t b = look == 0 ? 0 : look == 1 ? 160 : 200;
  const int32_t w = look == 1 ? 40 : 160;
  static constexpr int32_t D[6] = {12, 56, 100, 144, 384, 428};
  static constexpr int32_t S[6] = {0, 40, 80, 120, 328, 368};
  if (code < 256) {
    if (code > 5 || code == sel.main) return Error::None;
    return blit(parts, {b, S[code], w, 40}, work, 0, D[code]);
  }
  if (code < 512) {
    const int32_t k = code - 256;
    if (k == sel.list) return Error::None;
    // Entry 2, for example, comes from sheet row 160 + 48 = 208 and goes to y 188 + 56 = 244.
    if (const Error e = blit(parts, {b, 160 + 24 * k, w, 24}, work, 0, 188 + 28 * k); e != Error::None)
      return e;
    // A list entry also repaints the heading above the list in the same look. While a list page is
    // open the heading stays pressed, so it is left alone.
    if (sel.main == 3) return Error::None;
    return blit(parts, {b, 120, w, 40}, work, 0, 144);
  }
  const int32_t k = code - 512;
  // With `sub` unset the page has no sub-page buttons, and painting one would put it over the
  // page's picture.
  if (sel.sub == kIvraNoHit || k == sel.sub) return Error::None;
  return blit(parts, {360, 24 * int32_t(look) + 96 * k, 64, 24}, work, 488 + 76 * k, 444);
}

// The page of code q, or none when choosing it changes nothing.
const char* page_for(uint16_t q, const Selection& sel, Selection* next) {
  // `next` is written only when a name is returned, so the caller must not use it after a null
  // answer.
  if (q < 6) {
    if (q == sel.main || q == 3) return nullptr;
    *next = {q, kIvraNoHit, uint16_t(q == 5 ? 0 : kIvraNoHit)};
    return kMainPages[q];
  }
  if (q >= 256 && q < 264) {
    const uint16_t k = uint16_t(q - 256);
    if (k == sel.list) return nullptr;
    *next = {3, k, uint16_t(k < 2 ? 0 : kIvraNoHit)};
    return kListPages[k];
  }
  if (q == 512 || q == 513) {
    const uint16_t k = uint16_t(q - 512);
    if (sel.sub == kIvraNoHit || k == sel.sub) return nullptr;
    // Picks the row of kSubPages from the open page. With main 3 and list 1, code 513 gives row 2
    // and column 1, "MA_05b.G16".
    const int which = sel.main == 5 ? 0 : sel.list == 0 ? 1 : sel.list == 1 ? 2 : -1;
    if (which < 0) return nullptr;
    *next = sel;
    next->sub = k;
    return kSubPages[which][k];
  }
  return nullptr;
}

Error change_page(IvraState& s, SDL_Surface* background, SDL_Surface* parts, uint16_t q,
                  Selection* sel) {
  Selection next;
  const char* name = page_for(q, *sel, &next);
  if (!name) return Error::None;
  // Must run before `sel` changes: highlight skips the selected item, so afterwards the chosen
  // item would never get its pressed look.
  if (const Error e = highlight(s, parts, q, *sel, 2); e != Error::None) return e;
  Page page;
  if (const Error e = load_page(s, name, &page); e != Error::None) return e;
  Surface comp;
  // The new page is put together off screen, picture over background, so that the slide below can
  // copy ready strips from it.
  comp.p = SDL_CreateRGBSurfaceWithFormat(0, kIvraScreenW, kIvraScreenH, 24, SDL_PIXELFORMAT_RGB24);
  if (!comp.p) return Error::IvraUiSurface;
  if (const Error e = blit(background, {0, 0, kIvraScreenW, kIvraScreenH}, comp.p, 0, 0); e != Error::None) return e;
  if (const Error e = blit(page.surface.p, {0, 0, page.surface.p->w, page.surface.p->h}, comp.p,
                           int32_t(page.image->x), int32_t(page.image->y));
      e != Error::None)
    return e;
  const Selection old = *sel;
  *sel = next;
  // The item left behind returns to its normal look, now that it is no longer selected. Going from
  // a list entry to a main item also resets the list heading; going between entries does not, as
  // main stays 3. A sub-page change finds the item still selected and paints nothing, and the
  // slide below replaces the old buttons.
  const uint16_t previous = old.list != kIvraNoHit ? uint16_t(256 + old.list) : old.main;
  if (const Error e = highlight(s, parts, previous, *sel, 0); e != Error::None) return e;
  if (const Error e = sound(s, "SE056.WAV"); e != Error::None) return e;
  // Slides the page in from the left in eight frames of 60 pixels. At k = 1 the page's columns 420
  // to 479 appear at x 160; at k = 8 all 480 columns are in place.
  for (int32_t k = 1; k <= 8; ++k) {
    if (const Error e = blit(comp.p, {480 - 60 * k, 12, 60 * k, 456}, s.settings_screen.work, 160, 12);
        e != Error::None)
      return e;
    if (const Error e = ivra_settings_present(s); e != Error::None) return e;
  }
  // The slide covered rows 12 to 467 only; this copy fills in the strips above and below.
  if (const Error e = blit(comp.p, {0, 0, 480, 480}, s.settings_screen.work, 160, 0); e != Error::None)
    return e;
  if (const Error e = ivra_settings_present(s); e != Error::None) return e;
  // Without this wait the same press would be taken as a new choice on the manual's next pass.
  return ivra_wait_release(s, kIvraConfirm);
}

// Moves the pointer to the neighbouring item, and the next pass of the manual loop finds it by hit
// test. Each target must therefore lie inside a rectangle of kManualHits; (82, 32), the starting
// point when nothing is hovered, is in main item 0.
Error navigate(IvraState& s, uint16_t hovered, const Selection& sel, uint32_t dir) {
  if (hovered == kIvraNoHit) return warp(s, 82, 32);
  const bool subs = sel.sub != kIvraNoHit;
  if (hovered >= 512) {
    if (!subs) return warp(s, 82, 32);
    if (hovered == 512) {
      if (dir == kIvraLeft) return warp(s, 82, 448);
      if (dir == kIvraRight) return warp(s, 596, 456);
      return Error::None;
    }
    return dir == kIvraLeft ? warp(s, 520, 456) : Error::None;
  }
  if (dir == kIvraRight) return subs ? warp(s, 520, 456) : Error::None;
  if (dir == kIvraLeft) return Error::None;
  const bool up = dir == kIvraUp;
  if (hovered >= 256) {
    const int32_t k = hovered - 256;
    // Entries are 28 pixels apart. From entry 3, up gives y 256 in entry 2 and down gives y 312 in
    // entry 4. The ends lead out of the list, to main item 2 above and main item 4 below.
    if (up) return warp(s, 82, k == 0 ? 112 : 28 * k + 172);
    return warp(s, 82, k == 6 ? 404 : 28 * k + 228);
  }
  // Indexed by main code, with -1 for no move. Item 2 goes down to y 200, the first list entry,
  // and item 4 goes up to y 368, the last one.
  static constexpr int32_t kUpY[6] = {-1, 32, 76, -1, 368, 404};
  static constexpr int32_t kDownY[6] = {76, 120, 200, -1, 448, -1};
  const int32_t y = hovered < 6 ? (up ? kUpY[hovered] : kDownY[hovered]) : -1;
  return y < 0 ? Error::None : warp(s, 82, y);
}

Error manual(IvraState& s) {
  Page background, parts;
  if (const Error e = load_page(s, "MA_BG.G16", &background); e != Error::None) return e;
  if (const Error e = load_page(s, "MA_PT.G16", &parts); e != Error::None) return e;
  if (const Error e = blit(background.surface.p, {0, 0, kIvraScreenW, kIvraScreenH}, s.settings_screen.work, 0, 0);
      e != Error::None)
    return e;
  Selection sel;
  uint16_t hovered = kIvraNoHit;
  if (const Error e = ivra_settings_present(s); e != Error::None) return e;
  for (;;) {
    int32_t x = 0, y = 0;
    if (const Error e = pointer(s, &x, &y); e != Error::None) return e;
    const uint16_t code = hit(kManualHits, x, y);
    if (code != hovered) {
      // The old item is reset before the new one is painted because list entries share the
      // heading: in the other order, moving between two entries would wipe the heading's hovered
      // look.
      if (const Error e = highlight(s, parts.surface.p, hovered, sel, 0); e != Error::None) return e;
      if (const Error e = highlight(s, parts.surface.p, code, sel, 1); e != Error::None) return e;
      hovered = code;
    }
    const Result<bool> cancel = ivra_button_held(s, kIvraCancel);
    if (!cancel.ok()) return cancel.error;
    if (cancel.value) return ivra_wait_release(s, kIvraCancel);
    const Result<bool> confirm = ivra_button_held(s, kIvraConfirm);
    if (!confirm.ok()) return confirm.error;
    if (confirm.value && hovered != kIvraNoHit) {
      if (const Error e = change_page(s, background.surface.p, parts.surface.p, hovered, &sel);
          e != Error::None)
        return e;
    } else {
      // The first held direction in this order wins. There is no wait for release, so a held
      // direction keeps stepping, slowed by the 20 ms sleep.
      for (uint32_t dir : {kIvraUp, kIvraDown, kIvraLeft, kIvraRight}) {
        const Result<bool> h = ivra_button_held(s, dir);
        if (!h.ok()) return h.error;
        if (!h.value) continue;
        if (const Error e = navigate(s, hovered, sel, dir); e != Error::None) return e;
        ivra_sleep(s, 20);
        break;
      }
    }
    ivra_sleep(s, 1);
    if (const Error e = ivra_settings_present(s); e != Error::None) return e;
  }
}

// ---- Frame ------------------------------------------------------------------------

Error make_surfaces(IvraState& s) {
  IvraSettingsScreen& ui = s.settings_screen;
  // Surfaces and texture are made on first use and kept in the screen's state, so later calls
  // reuse what is already there.
  for (SDL_Surface** p : {&ui.work, &ui.saved}) {
    if (*p) continue;
    *p = SDL_CreateRGBSurfaceWithFormat(0, kIvraScreenW, kIvraScreenH, 24, SDL_PIXELFORMAT_RGB24);
    if (!*p) return Error::IvraUiSurface;
  }
  if (!ui.texture) {
    ui.texture = s.ops.texture_create ? s.ops.texture_create(s.ops.ctx) : nullptr;
    if (!ui.texture) return Error::IvraUiTexture;
  }
  return Error::None;
}

Error set_flag_bit(IvraState& s, bool on) {
  const Result<uint16_t> flags = vm_sysvar_read(*s.memory, SysVar::Flags);
  if (!flags.ok()) return flags.error;
  const uint16_t v = on ? uint16_t(flags.value | kFlagsScreenBit) : uint16_t(flags.value & ~kFlagsScreenBit);
  return vm_sysvar_write(*s.memory, SysVar::Flags, v);
}

Error screen_body(IvraState& s, uint8_t mode) {
  // The steps run strictly in order and the first error ends them, which skips the closing sound
  // and wipe. full_screen does the restoring, so nothing here has to.
  Error e = sound(s, mode == 1 ? "SE057.WAV" : "SE055.WAV");
  if (e == Error::None) e = ivra_settings_wipe(s, true);
  if (e != Error::None) return e;
  if ((e = mode == 1 ? ivra_config_run(s) : manual(s)) != Error::None) return e;
  if ((e = sound(s, mode == 1 ? "SE057_1.WAV" : "SE055_1.WAV")) != Error::None) return e;
  if ((e = ivra_settings_wipe(s, false)) != Error::None) return e;
  return ivra_wait_release(s, kIvraConfirm);
}

Error full_screen(IvraState& s, uint8_t mode) {
  IvraSettingsScreen& ui = s.settings_screen;
  if (const Error e = make_surfaces(s); e != Error::None) return e;
  Error e = Error::None;
  SurfaceSlot* slot = gfx_get_surface(*s.gfx, 0, &e);
  if (!slot) return e;
  SDL_Rect all{0, 0, kIvraScreenW, kIvraScreenH};
  // `saved` keeps the game's picture for both wipes to redraw from, and `work` starts as the same
  // picture, so the switch to it is not visible.
  if (SDL_BlitSurface(slot->surface, &all, ui.saved, nullptr) < 0 ||
      SDL_BlitSurface(ui.saved, nullptr, ui.work, nullptr) < 0)
    return Error::IvraUiBlit;
  bool was_visible[2] = {};
  for (int i = 0; i < 2; ++i) {
    IvraOverlay& o = s.overlays[i];
    was_visible[i] = o.visible != 0;
    if (!o.visible) continue;
    if (!o.registered) return Error::UnregisteredIvraOverlay;
    o.visible = 0;
  }
  auto restore_overlays = [&] {
    for (int i = 0; i < 2; ++i)
      if (was_visible[i] && s.overlays[i].registered) s.overlays[i].visible = 1;
  };
  // The overlays are already hidden at this point, so a failure here has to bring them back
  // itself.
  if (const Error f = set_flag_bit(s, false); f != Error::None) {
    restore_overlays();
    return f;
  }
  e = screen_body(s, mode);
  // The game's flag bit and its overlays come back on every path, so that
  // a screen that failed does not leave the game without them.
  (void)set_flag_bit(s, true);
  restore_overlays();
  return e;
}

}  // namespace

Result<SDL_Surface*> ivra_rgb24_from_cg(const CgImage& img, Error no_surface, Error blit_failed) {
  Surface out, wrap;
  out.p = SDL_CreateRGBSurfaceWithFormat(0, int(img.width), int(img.height), 24,
                                         SDL_PIXELFORMAT_RGB24);
  if (!out.p) return no_surface;
  // Wraps the picture's own pixels without copying them, rows packed at width * 4 bytes. Freeing
  // the wrapper leaves those pixels alone.
  wrap.p = SDL_CreateRGBSurfaceWithFormatFrom(img.pixels, int(img.width), int(img.height), 32,
                                              int(img.width * 4), SDL_PIXELFORMAT_ABGR8888);
  if (!wrap.p) return no_surface;
  // SDL blends surfaces that have alpha by default. With blending off the colours are copied as
  // they are, whatever the alpha.
  if (SDL_SetSurfaceBlendMode(wrap.p, SDL_BLENDMODE_NONE) < 0 ||
      SDL_BlitSurface(wrap.p, nullptr, out.p, nullptr) < 0)
    return blit_failed;
  // Ownership passes to the caller; with the pointer nulled, the destructor does not free the
  // result.
  SDL_Surface* made = out.p;
  out.p = nullptr;
  return made;
}

Result<bool> ivra_button_held(IvraState& s, uint32_t n) {
  if (!s.ops.button) return Error::UnboundOperation;
  const Result<uint8_t> b = s.ops.button(s.ops.ctx, n);
  if (!b.ok()) return b.error;
  return b.value != 0;
}

Error ivra_wait_release(IvraState& s, uint32_t button) {
  // The check runs even when the button is already up. An error from the button or the pump
  // returns at once, without the closing check.
  if (const Error e = host_check(s, button); e != Error::None) return e;
  for (;;) {
    const Result<bool> h = ivra_button_held(s, button);
    if (!h.ok()) return h.error;
    if (!h.value) break;
    if (s.ops.pump)
      if (const Error e = s.ops.pump(s.ops.ctx); e != Error::None) return e;
    ivra_sleep(s, 16);
  }
  return host_check(s, button);
}

uint16_t ivra_manual_hit(int32_t x, int32_t y) { return hit(kManualHits, x, y); }

Error ivra_settings_present(IvraState& s) {
  // The drawing went to the work surface and not to slot 0. Slot 0 is marked changed all the same,
  // and ivra_present_hook then shows the work surface while `busy` and `present` are set in mode 1
  // or 2.
  ivra_mark_screen(s);
  return ivra_frame(s);
}

Error ivra_settings_wipe(IvraState& s, bool opening) {
  IvraSettingsScreen& ui = s.settings_screen;
  if (!ui.work || !ui.saved) return Error::IvraUiSurface;
  const uint32_t white = SDL_MapRGB(ui.work->format, 248, 248, 248);
  // Runs 275 frames of a one-pixel white line at row 240. Opening, it grows from 2 pixels at x 319
  // to 550 at x 45; closing, it shrinks from 550 at x 41 to 2 at x 315. Each step starts from
  // `saved` again, since a shrinking line would otherwise leave its old ends behind.
  for (int32_t j = 0; j <= 274; ++j) {
    if (SDL_BlitSurface(ui.saved, nullptr, ui.work, nullptr) < 0) return Error::IvraUiBlit;
    const SDL_Rect line = opening ? SDL_Rect{319 - j, 240, 2 * j + 2, 1} : SDL_Rect{41 + j, 240, 550 - 2 * j, 1};
    if (SDL_FillRect(ui.work, &line, white) < 0) return Error::IvraUiFill;
    if (const Error e = ivra_settings_present(s); e != Error::None) return e;
  }
  return Error::None;
}

Error ivra_settings_screen_run(IvraState& s, uint32_t command) {
  IvraSettingsScreen& ui = s.settings_screen;
  // The screens run host frames from inside this call, so a command arriving in one of them could
  // enter here again; it is refused.
  if (ui.busy) return Error::ReentrantIvraNativeUi;
  uint8_t mode = 0;
  switch (command) {
    case 40001: mode = 0; break;
    case 40002: mode = 1; break;
    case 40005: mode = 2; break;
    default: return Error::InvalidIvraUiCommand;
  }
  // Tested before any state changes, so this return leaves `busy` clear and the cursor untouched.
  if (!s.ops.cursor_show || !s.memory || !s.gfx) return Error::UnboundOperation;
  ui.mode = mode;
  ui.busy = 1;
  ui.present = 1;
  // The answer is kept as the cursor's earlier state; a 0 makes the exit steps hide it again.
  const int32_t visible = s.ops.cursor_show(s.ops.ctx, -1);
  s.ops.cursor_show(s.ops.ctx, 1);
  const Result<uint32_t> shape = ivra_cursor_shape_get(s);
  Error e = shape.ok() ? ivra_cursor_shape_set(s, 0) : shape.error;
  // The shape is put back only if it was both read and replaced; otherwise there is no valid value
  // to restore.
  const bool restore_shape = e == Error::None;
  if (e == Error::None) e = mode == 0 ? quit_dialog(s) : full_screen(s, mode);
  // The exit steps, whatever the path's result.
  if (restore_shape) {
    const Error r = ivra_cursor_shape_set(s, shape.value);
    // An error from the screen itself takes precedence over one from restoring the shape.
    if (e == Error::None) e = r;
  }
  if (visible == 0) s.ops.cursor_show(s.ops.ctx, 0);
  // Clearing `busy` is what stops the present hook from showing the work surface, as `present`
  // stays set. The mark after it gets the game's own picture shown again.
  ui.busy = 0;
  ivra_mark_screen(s);
  return e;
}

}  // namespace kz3
