// games/pallowen/pallowen_movie.cpp: pallowen's movies (the game's own frame
// coding) and the event presenter that shows a schedule cell's pictures and
// movies, with the schedule window's clock blink.
#include <cstring>

#include "games/pallowen/pallowen_private.h"

namespace kz3 {
namespace {

// Decodes movies straight into the screen's pixels and shows the pictures and movies of a schedule
// event. pallowen_update_events takes the pending event; if one of its flags is set, the presenter
// saves the screen and palettes, shows the entries with a click after each, and puts things back.
// While it waits for a click it calls pallowen_update_events again to keep the schedule's marks
// blinking, and event_busy stops that inner call from starting a second event. Movies and pictures
// write their colours into the VM palette, which is why the presenter saves that too.
constexpr uint32_t kMaxFrames = 100, kMaxWidth = 584, kMaxHeight = 408;
constexpr int32_t kMovieX = 56, kMovieY = 72;
constexpr int16_t kRowShift[16] = {-20, -16, -12, -8, -6, -4, -2, -1, 0, 1, 2, 4, 6, 8, 12, 16};
constexpr int16_t kLeft[8] = {-1, -2, -4, -6, -8, -12, -16, -20};

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

Error movie_release(PallowenDriver& d, LoadedFile& f) {
  if (!f.data && !f.bytes) return Error::InvalidAssetHandle;
  if (!d.exec || !d.exec->movies.release) return Error::UnboundOperation;
  return d.exec->movies.release(d.exec->movies.ctx, f);
}

// entries points at a whole palette of four-byte entries, not at the range; first is applied here.
Error palette_set(PallowenDriver& d, const uint8_t* entries, uint32_t first, uint32_t count) {
  PallowenCommand c;
  c.type = PallowenCommandType::PaletteSet;
  c.colours = entries + 4 * first;
  c.colours_len = 4 * uint64_t{count};
  c.first = first;
  c.count = count;
  return pallowen_command(d, c);
}

// VM palette entries 10..25 (while variable 69 is 0) and 42..245 to the screen.
Error show_vm_palette(PallowenDriver& d) {
  VmMemory& m = *d.services->vm->memory;
  if (!vm_mem_fits(m, kVmPaletteOffset, 1024)) return Error::OutOfBounds;
  const uint8_t* vm = m.image + kVmPaletteOffset;
  KZ3_TRY_READ(v69, pallowen_sysvar(d, kPallowenInterfaceVar));
  if (v69 == 0) KZ3_TRY(palette_set(d, vm, 10, 16));
  return palette_set(d, vm, 42, 204);
}

// The file holds the frame count, width and height (8 bytes), a 4-byte offset per frame, 236
// colours of 3 bytes, then the frame data that the offsets count from. The fixed parts make 8 +
// 708 = 716 bytes. A file that is too short for its header or exceeds the limits is reported by
// name.
Error play(PallowenDriver& d, std::string_view name, const LoadedFile& f) {
  const uint8_t* b = f.bytes;
  const uint64_t size = f.size;
  auto unparsable = [&] { return pallowen_report_text(d, 57, name); };
  if (!b || size < 721) return unparsable();
  const uint32_t frames = le32(b), w = le16(b + 4), h = le16(b + 6);
  if (frames > kMaxFrames || w > kMaxWidth || h > kMaxHeight) return unparsable();
  const uint64_t header = 716 + 4 * uint64_t{frames};
  if (size < header) return unparsable();
  const uint64_t data_size = size - header;
  // Offsets are checked before the palette or the screen changes, so a bad one does not stop the
  // movie halfway.
  for (uint32_t i = 0; i < frames; ++i)
    if (le32(b + 8 + 4 * i) > data_size) return Error::TruncatedMovie;
  // Colours 31..171 (entries 41..181) into the VM palette as {blue, green, red}.
  VmMemory& m = *d.services->vm->memory;
  if (!vm_mem_fits(m, kVmPaletteOffset, 1024)) return Error::OutOfBounds;
  const uint8_t* colours = b + 8 + 4 * uint64_t{frames};
  for (uint32_t c = 31; c <= 171; ++c) {
    uint8_t* e = m.image + kVmPaletteOffset + 4 * (c + 10);
    e[0] = colours[3 * c + 2], e[1] = colours[3 * c + 1], e[2] = colours[3 * c];
  }
  KZ3_TRY(show_vm_palette(d));
  KZ3_TRY_READ(t0, pallowen_ticks(d));
  uint32_t t = t0;
  const uint8_t* data = b + header;
  for (uint32_t i = 0; i < frames; ++i) {
    if (!d.slots.surface_lookup) return Error::UnboundOperation;
    // Looked up anew for each frame, so no pixel pointer is kept across the frame and sleep calls
    // below.
    KZ3_TRY_READ(v, d.slots.surface_lookup(*d.exec, d, pallowen_slot(0)));
    if (v.bpp != 1) return Error::InvalidMovieSurface;
    if (int64_t{v.width} < kMovieX + int64_t{w} || int64_t{v.height} < kMovieY + int64_t{h})
      return Error::InvalidMovieSurface;
    const uint32_t offset = le32(b + 8 + 4 * i);
    KZ3_TRY(pallowen_movie_decode_frame(data + offset, data_size - offset, w, h,
                                        {v.pixels, v.size, v.pitch, kMovieX, kMovieY}));
    // The decoder writes pixels directly and not through a drawing command, so the changed
    // rectangle is marked here.
    PallowenCommand mark;
    mark.type = PallowenCommandType::MarkRect;
    mark.slot = 0;
    mark.rect = {kMovieX, kMovieY, int32_t(w), int32_t(h)};
    KZ3_TRY(pallowen_command(d, mark));
    KZ3_TRY(pallowen_frame(d));
    KZ3_TRY_READ(now, pallowen_ticks(d));
    // Frames are 80 ticks apart. A frame ready after 30 sleeps for 50 and moves t by exactly 80,
    // so small errors do not add up. One that took 95 moves t to now, so later frames do not rush
    // to catch up.
    if (now - t < 80) {
      KZ3_TRY(pallowen_engine(d, pallowen_sleep_command(80 - (now - t))));
      t += 80;
    } else {
      t = now;
    }
  }
  return Error::None;
}

}  // namespace

// A byte below 0x80 copies that many literal bytes. Any other byte names earlier pixels as the
// source, and the next byte plus 2 is the length, 2 to 257. Bits 4 to 6 count rows up and the low
// four bits pick a column shift: 0x9A is one row up and 2 to the right. With no rows up, the low
// three bits pick a distance to the left: 0x80 is the pixel just before. A row must end exactly at
// width.
Error pallowen_movie_decode_frame(const uint8_t* data, size_t length, uint32_t width,
                                  uint32_t height, const PallowenMovieTarget& t) {
  const uint8_t* p = data;
  const uint8_t* end = data + length;
  // Locals: the pixel writes could alias the target's fields otherwise.
  uint8_t* const pixels = t.pixels;
  const uint64_t size = t.size;
  const int64_t pitch = t.pitch;
  for (uint32_t r = 0; r < height; ++r) {
    const int64_t row = (int64_t{t.y} + r) * pitch + t.x;
    if (row < 0 || uint64_t(row) + width > size) return Error::InvalidMovieSurface;
    uint8_t* out = pixels + row;
    uint32_t x = 0;
    while (x < width) {
      if (p >= end) return Error::TruncatedMovie;
      const uint8_t op = *p++;
      // A length of 0 writes nothing, yet every turn of the loop uses up input, so it ends with
      // the data at the latest.
      if (op < 0x80) {
        if (op > width - x) return Error::MovieRowOverflow;
        if (op > uint64_t(end - p)) return Error::TruncatedMovie;
        std::memcpy(out + x, p, op);
        p += op;
        x += op;
        continue;
      }
      if (p >= end) return Error::TruncatedMovie;
      const uint32_t n = uint32_t{*p++} + 2;
      if (n > width - x) return Error::MovieRowOverflow;
      const uint32_t up = (op >> 4) & 7;
      const int64_t dist = up ? -int64_t{up} * pitch + kRowShift[op & 0xF] : kLeft[op & 7];
      const int64_t src = row + x + dist;
      // The whole surface counts as a valid source, so a reference near the left or top edge may
      // read screen pixels outside the movie.
      if (src < 0 || uint64_t(src) + n > size) return Error::InvalidMovieBackreference;
      const uint8_t* from = pixels + src;
      uint8_t* to = out + x;
      // memcpy must not get overlapping ranges. At distance 1 with n = 5, the byte loop reads what
      // it has just written and repeats one pixel five times.
      if (dist <= -int64_t{n}) {
        std::memcpy(to, from, n);  // no overlap
      } else {
        for (uint32_t k = 0; k < n; ++k) to[k] = from[k];  // repeats a pattern
      }
      x += n;
    }
  }
  return Error::None;
}

Error pallowen_play_movie(PallowenDriver& d, std::string_view name) {
  if (!d.services || !d.services->vm || !d.services->vm->memory || !d.exec)
    return Error::IncompatibleDriverState;
  name = vm_cstr_slice(name.data(), name.size());
  if (!d.exec->movies.open) return pallowen_missing(d, "the movie assets are not wired");
  LoadedFile f;
  KZ3_TRY(d.exec->movies.open(d.exec->movies.ctx, name, &f));
  if (!f.found) return pallowen_report_text(d, 56, name);
  // From here on the file is released whether or not playing failed, and an error from playing
  // takes precedence.
  const Error e = play(d, name, f);
  const Error released = movie_release(d, f);
  return e != Error::None ? e : released;
}

// --- Event presenter ------------------------------------------------------------------------

namespace {

// A base name with an extension: at most 15 bytes of it in a 16-byte
// buffer, then the extension.
struct FileName {
  // 15 bytes of base leave room for 9 of extension; the callers pass 4. A base of 17 letters is
  // cut, giving 15 + 4 = 19 bytes.
  char text[24] = {};
  size_t length = 0;
  FileName(std::string_view base, std::string_view ext) {
    base = vm_cstr_slice(base.data(), base.size());
    length = base.size() < 15 ? base.size() : 15;
    std::memcpy(text, base.data(), length);
    std::memcpy(text + length, ext.data(), ext.size());
    length += ext.size();
  }
  // Points into this object, so the view must be used before the object goes; callers use it
  // within the expression that creates it.
  std::string_view view() const { return {text, length}; }
};

// The schedule's picture loader: onto slot 1, palette entries 10..245 into
// the VM palette; *found 0 after warning 67.
Error load_event_image(PallowenDriver& d, std::string_view name, PallowenImageRect* rect,
                       bool* found) {
  return pallowen_load_image(d, name, 1, 67, found, 984, rect);
}

Error host_event(PallowenDriver& d, HostRequestKind k) {
  GameVmState& vm = *d.services->vm;
  if (!vm.services.text_command_execute) return Error::UnboundOperation;
  HostRequest r;
  r.kind = k;
  return vm.services.text_command_execute(vm.service_context, vm, r);
}

Result<uint8_t> held(PallowenDriver& d, uint32_t b) {
  if (!d.services->input_state) return Error::UnboundOperation;
  return d.services->input_state(d.services->context, b);
}

// Ends when button 0 has been pressed and released, or as soon as input 7 is held. The schedule's
// marks keep blinking during the wait for the press, but not during the wait for the release.
Error click_wait(PallowenDriver& d) {
  for (;;) {
    KZ3_TRY_READ(confirm, held(d, 0));
    if (confirm) {
      for (;;) {
        KZ3_TRY_READ(still, held(d, 0));
        if (!still) return Error::None;
        KZ3_TRY(pallowen_engine(d, pallowen_sleep_command(16)));
        KZ3_TRY(host_event(d, HostRequestKind::InputStep));
        KZ3_TRY(host_event(d, HostRequestKind::Present));
      }
    }
    KZ3_TRY_READ(ctrl, held(d, 7));
    if (ctrl) return Error::None;
    KZ3_TRY(pallowen_engine(d, pallowen_sleep_command(16)));
    KZ3_TRY(host_event(d, HostRequestKind::InputStep));
    KZ3_TRY(pallowen_update_events(d));
    KZ3_TRY(host_event(d, HostRequestKind::Present));
  }
}

Error fade_black(PallowenDriver& d) {
  static constexpr uint8_t kBlack[1024] = {};
  return pallowen_palette_crossfade(d, kBlack, 0);
}

Error fade_vm(PallowenDriver& d) {
  VmMemory& m = *d.services->vm->memory;
  if (!vm_mem_fits(m, kVmPaletteOffset, 1024)) return Error::OutOfBounds;
  return pallowen_palette_crossfade(d, m.image + kVmPaletteOffset, 0);
}

// show_entry fades to black beforehand, so the copy stays unseen until the new colours fade in. A
// picture that is not found is no error here; the caller learns of it through *found.
Error picture_to_screen(PallowenDriver& d, std::string_view name, bool* found) {
  KZ3_TRY(load_event_image(d, name, nullptr, found));
  if (!*found) return Error::None;
  KZ3_TRY(pallowen_engine(d, pallowen_copy_command({0, 0, 640, 480}, 1, {0, 0}, 0)));
  return fade_vm(d);
}

// v is the value of the entry's flag. With bit 1 clear, the picture fades in from black. With it
// set, ev11.gpx comes first, the movie plays over it, and the picture follows through
// pallowen_zoom at the movie's corner. An entry with a detail picture then shows that as well and
// waits for a second click.
Error show_entry(PallowenDriver& d, const PallowenEventEntry& e, uint8_t v) {
  KZ3_TRY(fade_black(d));
  *d.band_offset = 0;
  bool found = false;
  if (!(v & 2)) {
    KZ3_TRY(picture_to_screen(d, FileName(e.picture, ".gpx").view(), &found));
  } else {
    KZ3_TRY(picture_to_screen(d, "ev11.gpx", &found));
    KZ3_TRY(pallowen_play_movie(d, FileName(e.picture, ".mdd").view()));
    static constexpr uint8_t kBlack[1024] = {};
    uint8_t list[64];
    // Entries 182 to 245 lie above the movie's 41 to 181, so its last frame keeps its colours
    // while these turn black.
    for (uint32_t i = 0; i < 64; ++i) list[i] = static_cast<uint8_t>(182 + i);
    if (!d.slots.palette_set) return Error::UnboundOperation;
    KZ3_TRY(d.slots.palette_set(*d.exec, d, kBlack, list, 64, 64, EffectProgress{}));
    // Together these cover the 640 by 480 screen except for 320 by 240 at (56, 72), where the
    // movie was drawn.
    const GfxRect borders[4] = {{0, 0, 640, 72}, {0, 312, 640, 168}, {0, 72, 56, 240}, {376, 72, 264, 240}};
    for (const GfxRect& r : borders) {
      PallowenCommand c;
      c.type = PallowenCommandType::Fill;
      c.rect = r;
      c.slot = 0;
      c.colour = 12;
      KZ3_TRY(pallowen_command(d, c));
    }
    KZ3_TRY(load_event_image(d, FileName(e.picture, ".gpx").view(), nullptr, &found));
    KZ3_TRY(show_vm_palette(d));
    KZ3_TRY(pallowen_zoom(d, 56, 72, 320, 240, 1));
  }
  KZ3_TRY(click_wait(d));
  if (e.detail.empty()) return Error::None;
  PallowenImageRect r;
  KZ3_TRY(load_event_image(d, FileName(e.detail, ".gpx").view(), &r, &found));
  if (!found) return Error::None;
  // An outline grows from the picture's centre by a sixteenth per step. For a picture 320 wide at
  // x = 100 it starts at 260, moves 10 left and widens by 20 each time; the last one drawn is at
  // 110 and 301 wide, and the copy after the loop completes it.
  int64_t mx = int64_t{r.x} + (r.w >> 1), my = int64_t{r.y} + (r.h >> 1), sw = 1, sh = 1;
  for (int i = 0; i < 16; ++i) {
    PallowenDrawRequest o;
    o.type = PallowenDrawType::Outline;
    o.rect = {int32_t(mx), int32_t(my), int32_t(sw), int32_t(sh)};
    KZ3_TRY(pallowen_draw(d, o));
    KZ3_TRY(pallowen_engine(d, pallowen_sleep_command(20)));
    mx -= r.w >> 5, my -= r.h >> 5, sw += r.w >> 4, sh += r.h >> 4;
  }
  KZ3_TRY(pallowen_engine(d, pallowen_copy_command({r.x, r.y, r.w, r.h}, 1, {r.x, r.y}, 0)));
  return click_wait(d);
}

// Owns the screen copy, so it is freed however present ends, error returns included.
struct Saved {
  Allocator a;
  uint8_t* screen = nullptr;
  ~Saved() {
    if (screen) allocator_free(a, screen, 640 * 480, 1);
  }
};

Error present(PallowenDriver& d, const PallowenEventRecord& ev, Saved& saved) {
  if (!d.band_offset) return Error::UnboundOperation;
  const int32_t band = *d.band_offset;
  if (!d.slots.surface_lookup || !d.exec || !d.exec->gfx) return Error::UnboundOperation;
  KZ3_TRY_READ(v, d.slots.surface_lookup(*d.exec, d, pallowen_slot(0)));
  if (v.bpp != 1 || v.width < 640 || v.height < 480) return Error::InvalidScreenSurface;
  saved.screen = static_cast<uint8_t*>(allocator_alloc(d.allocator, 640 * 480, 1));
  if (!saved.screen) return Error::OutOfMemory;
  // The copy goes row by row because the surface's pitch may be wider than 640; the saved rows are
  // packed.
  for (int r = 0; r < 480; ++r) std::memcpy(saved.screen + 640 * r, v.pixels + int64_t{r} * v.pitch, 640);
  VmMemory& m = *d.services->vm->memory;
  if (!vm_mem_fits(m, kVmPaletteOffset, 1024)) return Error::OutOfBounds;
  uint8_t vm_palette[1024];
  std::memcpy(vm_palette, m.image + kVmPaletteOffset, 1024);
  const Palette engine_palette = d.exec->gfx->palette;
  PallowenDrawRequest raise;
  raise.type = PallowenDrawType::Raise;
  KZ3_TRY(pallowen_draw(d, raise));
  for (const PallowenEventEntry& e : ev.entries) {
    // The first entry with flag 0 ends the list, whereas an entry whose flag reads as 0 is merely
    // passed over.
    if (e.flag == 0) break;
    KZ3_TRY_READ(value, pallowen_flag_read(m, e.flag));
    if (value == 0) continue;
    KZ3_TRY(show_entry(d, e, value));
  }
  // Black comes first so that the old pixels return unseen; the last fade then brings back the
  // palette that was in force before the event.
  KZ3_TRY(fade_black(d));
  *d.band_offset = band;
  std::memcpy(m.image + kVmPaletteOffset, vm_palette, 1024);
  KZ3_TRY_READ(again, d.slots.surface_lookup(*d.exec, d, pallowen_slot(0)));
  if (again.bpp != 1 || again.width < 640 || again.height < 480) return Error::InvalidScreenSurface;
  for (int r = 0; r < 480; ++r)
    std::memcpy(again.pixels + int64_t{r} * again.pitch, saved.screen + 640 * r, 640);
  KZ3_TRY_READ(step, pallowen_sysvar(d, kPallowenFadeStepVar));
  if (!d.slots.palette_fade) return Error::UnboundOperation;
  KZ3_TRY(d.slots.palette_fade(*d.exec, d, &engine_palette.entries[0].r, 256, uint32_t{step} * 16,
                               EffectProgress{}));
  *d.band_offset = band;
  return Error::None;
}

}  // namespace

Error pallowen_update_events(PallowenDriver& d) {
  KZ3_TRY_READ(t, sys_call_services(d.services));
  PallowenScheduleWindow& w = d.schedule;
  const PallowenEventRecord* ev = w.pending_event;
  // Taken off even if it cannot be shown, so an event that arrives while another is running is
  // dropped and not queued.
  w.pending_event = nullptr;
  if (ev && !d.event_busy) {
    VmMemory& m = *t->vm->memory;
    bool shown = false;
    // The flags are tested first so that an event with nothing to show causes no fade and no
    // screen copy.
    if (ev->entries[0].flag != 0) {
      for (const PallowenEventEntry& e : ev->entries) {
        if (e.flag == 0) break;
        KZ3_TRY_READ(v, pallowen_flag_read(m, e.flag));
        if (v != 0) {
          shown = true;
          break;
        }
      }
    }
    if (shown) {
      d.event_busy = 1;
      if (d.menu_state) *d.menu_state = 0;
      Saved saved{d.allocator};
      KZ3_TRY(present(d, *ev, saved));
      if (d.menu_state) *d.menu_state = -1;
      d.event_busy = 0;
    }
  }
  KZ3_TRY_READ(now, pallowen_ticks(d));
  // The unsigned difference stays right when the tick counter wraps.
  if (now - w.last_blink < 1000) return Error::None;
  w.last_blink = now;
  w.blink_phase = static_cast<uint8_t>(!w.blink_phase);
  const bool draw = w.blink_phase != 0;
  KZ3_TRY(pallowen_schedule_mark(d, 0, draw));
  if (w.plan_column >= 0 && w.plan_column != w.current_column)
    KZ3_TRY(pallowen_schedule_mark(d, 1, draw));
  return Error::None;
}

}  // namespace kz3
