// games/pallowen/pallowen_start.cpp: the start's windows and pictures: the
// schedule window with its sheet, canvas and strip, and the status window
// with its parts sheet, with "dialy.gpx"
// and "propitem.gpx" loaded into the two sheets.
#include <cstring>

#include "assets/cg/cg.h"
#include "games/pallowen/pallowen_private.h"

namespace kz3 {
namespace {

// What load_sheet needs to know about one picture. The size limits must not exceed the target
// surface, because rows are copied without clipping; too_large is the error for a picture beyond
// them, and missing_kind the report when there is no image.
struct Sheet {
  std::string_view name;
  int32_t max_w, max_h;
  uint16_t missing_kind;
  Error too_large;
  uint8_t palette_site;
  bool colour_key;
};

// Loads a picture into an 8-bit module surface with its 256 colours.
Error load_sheet(PallowenDriver& d, const Sheet& s, const SurfaceHandle& into) {
  PallowenPicture pic;
  KZ3_TRY(pallowen_open_picture(d, s.name, pic));
  CgImage* image = pic.image;
  if (!image) return pallowen_report(d, s.missing_kind, {});
  // Once an image is there, each exit passes its result through pic.finish, so the picture is
  // finished on failure as well as success.
  auto done = [&](Error e) { return pic.finish(e); };
  if (image->width > uint32_t(s.max_w) || image->height > uint32_t(s.max_h)) return done(s.too_large);
  const uint64_t pixels = uint64_t{image->width} * image->height;
  // Checks the stored lengths before the copies, since a header may claim more pixels than the
  // data holds.
  if (!image->pixels || image->pixels_len < pixels) return done(Error::InvalidPixelStorage);
  if (!image->palette || image->palette_len < 1024) return done(Error::InvalidPaletteStorage);
  Result<PixelView> v = d.slots.surface_lookup(*d.exec, d, into);
  if (!v.ok()) return done(v.error);
  // Copied row by row because the surface's pitch can differ from the picture's width.
  for (uint32_t r = 0; r < image->height; ++r)
    std::memcpy(v.value.pixels + int64_t{r} * v.value.pitch, image->pixels + uint64_t{r} * image->width,
                image->width);
  uint8_t colours[1024];
  for (int i = 0; i < 256; ++i) {
    const uint8_t* e = image->palette + 4 * i;
    // Swaps the first and third bytes, as the picture stores blue first and the surface palette
    // wants red first. The fourth byte is set to 0xFF.
    colours[4 * i] = e[2], colours[4 * i + 1] = e[1], colours[4 * i + 2] = e[0], colours[4 * i + 3] = 0xFF;
  }
  PallowenDrawRequest p;
  p.type = PallowenDrawType::SetPalette;
  p.src = into;
  p.palette = colours;
  p.count = 256;
  p.site = s.palette_site;
  if (Error e = pallowen_draw(d, p); e != Error::None) return done(e);
  if (s.colour_key) {
    PallowenDrawRequest k;
    k.type = PallowenDrawType::ColourKey;
    k.src = into;
    k.colour = 10;
    k.site = 65;
    if (Error e = pallowen_draw(d, k); e != Error::None) return done(e);
  }
  return done(Error::None);
}

Result<SurfaceHandle> surface(PallowenDriver& d, int32_t w, int32_t h, uint32_t flags, uint8_t site) {
  if (!d.exec || !d.slots.create_surface) return Error::UnboundOperation;
  return d.slots.create_surface(*d.exec, d, w, h, flags, site);
}

}  // namespace

// Creates both windows and their surfaces, then fills the sheets. A surface must exist before
// load_sheet can look it up, and a failure stops the sequence at once.
Error pallowen_start_sheets(PallowenDriver& d) {
  if (!d.services || !d.services->vm || !d.exec) return Error::IncompatibleDriverState;
  PallowenScheduleWindow& w = d.schedule;
  KZ3_TRY(pallowen_start_window(d, kPallowenScheduleWindow, w.window, w.window_present));
  KZ3_TRY_READ(sheet, surface(d, 800, 376, 1, 61));
  // The present flag is set straight after each creation, so after a later failure the flags still
  // tell which surfaces exist.
  w.sheet = sheet, w.sheet_present = 1;
  KZ3_TRY_READ(canvas, surface(d, 800, 376, 0, 62));
  w.canvas = canvas, w.canvas_present = 1;
  KZ3_TRY_READ(strip, surface(d, 160, 376, 0, 63));
  w.strip = strip, w.strip_present = 1;
  // The limits equal the sheet surface's own size, 800 by 376.
  KZ3_TRY(load_sheet(d, {"dialy.gpx", 800, 376, 66, Error::DimensionOverflow, 64, true}, sheet));
  PallowenStatusWindow& s = d.status;
  KZ3_TRY(pallowen_start_window(d, kPallowenStatusWindow, s.window, s.window_present));
  KZ3_TRY_READ(parts, surface(d, 640, 320, 1, 101));
  s.parts = parts, s.parts_present = 1;
  KZ3_TRY_READ(status_canvas, surface(d, 640, 64, 0, 102));
  s.canvas = status_canvas, s.canvas_present = 1;
  KZ3_TRY(load_sheet(d, {"propitem.gpx", 640, 320, 68, Error::InvalidImageBounds, 103, false}, parts));
  // Also sets the row markers that drawing the cells depends on.
  KZ3_TRY(pallowen_init_away_events(d, kPallowenAwayEvents, kPallowenAwayEventCount));
  d.schedule.bars = kPallowenScheduleBars;
  d.schedule.bar_count = kPallowenScheduleBarCount;
  return Error::None;
}

}  // namespace kz3
