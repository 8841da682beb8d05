// games/pallowen/pallowen_windows.cpp: the schedule and status host windows:
// their creation at the start, opening and closing them for the system menu,
// the status band drawn through the module's drawing executor, and the
// start's frame pictures ("selwaku.gpx" into slot 5, "bll.gpx" into slot 0).
#include <cstring>

#include "games/pallowen/pallowen_private.h"
#include "runtime/engine_wait.h"

namespace kz3 {

// The titles read "schedule table" and "bath, meals and items"; the next two values are the width
// and height.
const PallowenWindowRequest kPallowenScheduleWindow = {"スケジュール表", 800, 376, 1, 0};
const PallowenWindowRequest kPallowenStatusWindow = {"風呂・食事＆アイテム", 640, 64, 2, 1};

// Creates into a local entry, so on failure the caller's entry and its present flag are both left
// unchanged.
Error pallowen_start_window(PallowenDriver& d, const PallowenWindowRequest& r, HostWindowEntry& out,
                            uint8_t& present) {
  if (!d.exec || !d.slots.create_window) return Error::UnboundOperation;
  HostWindowEntry w;
  KZ3_TRY(d.slots.create_window(*d.exec, d, r, &w));
  out = w;
  present = 1;
  return Error::None;
}

namespace {

Error show_request(PallowenDriver& d, const HostWindowEntry& w, bool show) {
  PallowenDrawRequest r;
  r.type = show ? PallowenDrawType::ShowWindow : PallowenDrawType::HideWindow;
  r.window = w.window;
  r.window_id = w.id;
  return pallowen_draw(d, r);
}

}  // namespace

// Zero selects the schedule and any other value the status window. The stored state changes only
// after the host request succeeded.
Error pallowen_window_show(PallowenDriver& d, uint8_t which, bool show) {
  if (which == 0) {
    PallowenScheduleWindow& w = d.schedule;
    if (!w.window_present) return Error::UninitializedWindow;
    KZ3_TRY(show_request(d, w.window, show));
    w.shown = show ? 1 : 0;
    return show ? pallowen_schedule_window_update(d) : Error::None;
  }
  PallowenStatusWindow& s = d.status;
  if (!s.window_present) return Error::UninitializedWindow;
  KZ3_TRY(show_request(d, s.window, show));
  // Must be set before the present call, which returns without drawing while the state is 0.
  s.state = show ? 1 : 0;
  return show ? pallowen_status_present(d) : Error::None;
}

// Sets the state and draws, but sends no show request to the host; pallowen_window_show does that.
Error pallowen_schedule_open(PallowenDriver& d, int32_t marker, uint32_t first_column) {
  PallowenScheduleWindow& w = d.schedule;
  w.shown = 1;
  w.current_column = marker;
  const uint32_t last = kPallowenColumns - kPallowenVisibleColumns;
  // Clamps first and then clears the lowest bit, so the first visible column is always even and
  // never beyond the last full view. A request for 5 within range becomes 4.
  w.first_column = (first_column < last ? first_column : last) & ~1u;
  return pallowen_schedule_window_draw(d);
}

Error pallowen_status_open(PallowenDriver& d) {
  d.status.state = 1;
  // The band hook is optional; without it only the state changes.
  return d.present_band ? d.present_band(d) : Error::None;
}

// A closed window is quietly skipped, while an open one that lacks its window or canvas is an
// error.
Error pallowen_status_present(PallowenDriver& d) {
  PallowenStatusWindow& s = d.status;
  if (!s.state) return Error::None;
  if (!s.window_present || !s.canvas_present) return Error::UninitializedWindow;
  PallowenDrawRequest r;
  r.type = PallowenDrawType::UpdateWindow;
  r.window = s.window.window;
  r.window_id = s.window.id;
  r.src = s.canvas;
  return pallowen_draw(d, r);
}

// --- The status band ----------------------------------------------------------------------

namespace {

// Handles cross into the band code as raw bytes. This keeps the two copies below inside the byte
// array if the handle type ever grows.
static_assert(sizeof(SurfaceHandle) <= sizeof(PallowenSurfaceHandle::bytes));

PallowenSurfaceHandle band_handle(const SurfaceHandle& h) {
  PallowenSurfaceHandle out;
  std::memcpy(out.bytes, &h, sizeof h);
  return out;
}
SurfaceHandle module_handle(const PallowenSurfaceHandle& h) {
  SurfaceHandle out;
  std::memcpy(&out, h.bytes, sizeof out);
  return out;
}
PallowenRect rect_of(const SlotRect& r) { return {r.x, r.y, r.w, r.h}; }

// Called back by the band code with the context set in pallowen_present_band, which has to be the
// driver. It turns the band's request into a module draw request.
Error band_blit(void* ctx, const PallowenBlitRequest& b) {
  PallowenDriver& d = *static_cast<PallowenDriver*>(ctx);
  PallowenDrawRequest r;
  r.type = PallowenDrawType::Blit;
  r.src = module_handle(b.source);
  r.dst = module_handle(b.target);
  r.rect = rect_of(b.source_rect);
  r.has_rect = b.source_rect.present;
  r.dst_rect = rect_of(b.target_rect);
  r.has_dst_rect = b.target_rect.present;
  r.scaled = b.scaled;
  r.site = b.sdl_site;
  PallowenRect clipped;
  if (b.clipped) r.result = &clipped;
  KZ3_TRY(pallowen_draw(d, r));
  // Written only after a successful draw with a target rectangle; otherwise the caller's clipped
  // rectangle keeps its old contents.
  if (b.clipped && r.has_dst_rect) *b.clipped = {clipped.x, clipped.y, clipped.w, clipped.h, 1};
  return Error::None;
}

}  // namespace

Error pallowen_present_band(PallowenDriver& d) {
  const PallowenStatusWindow& s = d.status;
  StatusBand b;
  b.enabled = s.state != 0;
  b.sheets.parts = band_handle(s.parts);
  b.sheets.parts_present = s.parts_present;
  b.sheets.canvas = band_handle(s.canvas);
  b.sheets.canvas_present = s.canvas_present;
  b.draw = {&d, band_blit};
  b.memory = pallowen_memory(d);
  // VM memory is required only for an enabled band; a disabled one is still passed on without it.
  if (b.enabled && !b.memory) return Error::IncompatibleDriverState;
  return sys_present_band(b);
}

// --- The frame pictures ---------------------------------------------------------------------

namespace {

// Serves the picture loader's hook. The tag decides how the untyped record is read: 0 is a notice,
// 4 a palette range, and any other tag is refused.
Error frame_command(void* ctx, uint8_t tag, const void* record) {
  PallowenDriver& d = *static_cast<PallowenDriver*>(ctx);
  if (!record) return Error::InvalidArgument;
  if (tag == 0) {
    const PallowenNotice& n = *static_cast<const PallowenNotice*>(record);
    // A notice without a name is reported with empty text and length 0, so the null pointer is
    // never read.
    return pallowen_report_text(d, n.code, std::string_view(n.name ? n.name : "", n.name ? n.length : 0));
  }
  if (tag != 4) return Error::InvalidArgument;
  const PallowenPaletteSet& p = *static_cast<const PallowenPaletteSet*>(record);
  PallowenCommand c;
  c.type = PallowenCommandType::PaletteSet;
  c.colours = p.bytes;
  c.colours_len = p.length;
  c.first = p.first;
  c.count = p.count;
  return pallowen_command(d, c);
}

}  // namespace

Error pallowen_start_frames(PallowenDriver& d) {
  if (!d.services) return Error::IncompatibleDriverState;
  const PallowenCommandHook hook{&d, frame_command};
  // A failure here returns at once, so slot 0 is loaded only after slot 5 succeeded.
  KZ3_TRY(driver_load_cg_palette(*d.services, hook, "selwaku.gpx", 5));
  return driver_load_cg_palette(*d.services, hook, "bll.gpx", 0);
}

}  // namespace kz3
