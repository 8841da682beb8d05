// games/pallowen/pallowen_util.cpp: pallowen's Util calls: screen effects (pixel
// crossfades, the message band, the photo slide, the zoom, the growing
// outline, the falling pixels, the quake and the band scroll), the credits
// and names, the animation wait, and the descriptor row's Util names.
#include <cmath>
#include <cstring>

#include "games/pallowen/pallowen_private.h"
#include "ui/menu.h"

namespace kz3 {
namespace {

// Carries out the numbered Util calls of a pallowen script, mainly screen effects that run to
// their end before returning. pallowen_util_call looks up the name, bundles driver, services and
// parameters into a Call, and run dispatches on the number. Handlers read their parameters through
// the Call, then issue engine commands, driver commands and frames, passing the first error up.
// They share the band offset, the executor's palette and the strips saved in slot 4, which the
// message text code also uses. The copy and sleep command builders and the zoom are available to
// other code as well.
constexpr uint32_t kMaskColour = 10;
// The strips in slot 4 start at y 0, 80 and 160, so 74 rows fit without overlap; a height above 80
// would make them run into each other.
constexpr int32_t kBandHeight = 74;

// Engine commands of 32-bit fields.
struct Cmd {
  EngineCommand c;
  explicit Cmd(EngineCommandKind k) { c.number = k; }
  // Returns the command itself so that fields can be set in one chained expression.
  Cmd& f(unsigned k, uint32_t v) {
    engine_command_set_field(c, k, v);
    return *this;
  }
};
EngineCommand copy_cmd(GfxRect r, uint32_t src, GfxPoint p, uint32_t dst, bool masked = false) {
  return pallowen_copy_command(r, src, p, dst, masked);
}
EngineCommand sleep_cmd(uint32_t ms) { return pallowen_sleep_command(ms); }
EngineCommand font_size_cmd(uint16_t size) {
  // The size sits in the low 16 bits with bit 16 set above it: size 24 is sent as 0x10018.
  return Cmd(EngineCommandKind::FontSize).f(0, uint32_t{size} | 1u << 16).c;
}

// One Util call: the record, its services, the parameters and the name.
struct Call {
  // A Call owns nothing; driver, services, parameters and the name's characters must outlive it.
  PallowenDriver& d;
  EngineServiceTable& t;
  VmParams* p;  // none inside the zoom
  std::string_view name;

  VmMemory& mem() const { return *t.vm->memory; }
  Result<uint32_t> num(uint32_t i) const {
    if (!p) return Error::IncompatibleDriverState;
    return pallowen_param_number(d, *p, i, name);
  }
  // Reads the same 32 bits as signed, so 0xFFFFFFFC becomes -4.
  Result<int32_t> inum(uint32_t i) const {
    KZ3_TRY_READ(v, num(i));
    return static_cast<int32_t>(v);
  }
  Error engine(const EngineCommand& c) const { return pallowen_engine(d, c); }
  Error missing(std::string_view what) const {
    return sys_missing_route(t, what, Error::Unimplemented);
  }
  Result<uint8_t> held(uint32_t button) const {
    if (!t.input_state) return Error::UnboundOperation;
    return t.input_state(t.context, button);
  }
  Result<uint32_t> clock() const {
    if (!t.ticks) return Error::UnboundOperation;
    return t.ticks(t.context);
  }
};

bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Hands out the driver's own pointer, so writing through the result moves the band itself.
Result<int32_t*> band(PallowenDriver& d) {
  if (!d.band_offset) return Error::UnboundOperation;
  return d.band_offset;
}
// y of the message band: 371 + band offset.
Result<int32_t> band_y(PallowenDriver& d) {
  KZ3_TRY_READ(off, band(d));
  const int64_t y = int64_t{371} + *off;
  if (!fits32(y)) return Error::InvalidArgument;
  return static_cast<int32_t>(y);
}

// The result points at the executor's own palette, not at a duplicate. Writes change it at once,
// and callers follow them with palette_show.
Result<Palette*> palette_copy(PallowenDriver& d) {
  if (!d.exec || !d.exec->gfx) return Error::UnboundOperation;
  return &d.exec->gfx->palette;
}

Error palette_show(PallowenDriver& d, uint32_t first, uint32_t count) {
  PallowenCommand c;
  c.type = PallowenCommandType::PaletteShow;
  c.first = first;
  c.count = count;
  return pallowen_command(d, c);
}

// Pace to 20 ms a step from the clock mark t.
Error pace(const Call& c, uint32_t* t) {
  KZ3_TRY_READ(now, c.clock());
  // The unsigned difference survives a wrap of the tick counter. With the mark at 1000 and now at
  // 1007 it sleeps 13 ms and moves the mark to 1020, so small delays do not add up. At 1050 it
  // does not sleep and restarts from 1050, which avoids a burst of catch-up steps.
  if (now - *t < 20) {
    KZ3_TRY(c.engine(sleep_cmd(20 - (now - *t))));
    *t += 20;
  } else {
    *t = now;
  }
  return Error::None;
}

// --- Crossfades -------------------------------------------------------------------------

EffectProgressAnswer crossfade_progress(void* ctx, float) {
  const Call& c = *static_cast<const Call*>(ctx);
  Result<uint16_t> skip = pallowen_sysvar(c.d, kPallowenSkipVar);
  if (!skip.ok()) return {skip.error, 0};
  if (skip.value != 0) return {};
  Result<uint8_t> shift = c.held(6);
  if (!shift.ok()) return {shift.error, 0};
  // Holding button 6 answers 0, which ends the fade early; 1 lets it go on.
  return {Error::None, static_cast<uint8_t>(shift.value ? 0 : 1)};
}

// ctx points at objects on the caller's stack, so the effect must make its last progress call
// before it returns.
Error crossfade(const Call& c, PallowenCrossfade r, uint32_t duration,
                EffectProgressAnswer (*progress)(void*, float), void* ctx) {
  if (!c.d.exec || !c.d.slots.pixel_crossfade) return Error::UnboundOperation;
  const EffectProgress pr{ctx, progress, 1};
  return c.d.slots.pixel_crossfade(*c.d.exec, c.d, r, duration, pr);
}

// Util 0 and 8's rectangle: cells across, pixels down; sums in 64 bits.
Result<PallowenCrossfade> cell_rect(const Call& c, bool* empty) {
  KZ3_TRY_READ(slot, c.num(1));
  KZ3_TRY_READ(x1, c.inum(2));
  KZ3_TRY_READ(y1, c.inum(3));
  KZ3_TRY_READ(x2, c.inum(4));
  KZ3_TRY_READ(y2, c.inum(5));
  // Both ends are inclusive. Cells 2 to 10 give x 16 and width 8 * 8 + 8 = 72; rows 8 to 100 give
  // height 93.
  const int64_t x = int64_t{x1} * 8, w = (int64_t{x2} - x1) * 8 + 8, h = int64_t{y2} - y1 + 1;
  *empty = w <= 0 || h <= 0;
  // An inverted rectangle is not an error: the caller sees the flag and returns success without
  // fading.
  if (*empty) return PallowenCrossfade{};
  if (!fits32(x) || !fits32(w) || !fits32(h)) return Error::InvalidArgument;
  PallowenCrossfade r;
  r.rect = {static_cast<int32_t>(x), y1, static_cast<int32_t>(w), static_cast<int32_t>(h)};
  r.src = slot;
  r.point = {static_cast<int32_t>(x), y1};
  r.dst = 0;
  return r;
}

// Util 8's blend of the engine palette toward the VM palette.
struct LerpState {
  const Call* call;
  // Index i in both arrays stands for palette entry i + 10, covering entries 10 to 245.
  GfxColor start[236];
  GfxColor target[236];
};

// Entries 26 to 41 stay out of the blend. lerp_upload sends the matching two ranges, 10 to 25 and
// 42 to 245, so a change here needs the same change there.
bool lerp_entry(uint32_t e) { return e < 26 || e > 41; }

Error lerp_upload(PallowenDriver& d) {
  KZ3_TRY(palette_show(d, 10, 16));
  return palette_show(d, 42, 204);
}

// Recomputes each blended entry from the saved start colours rather than from the last step, so
// rounding does not build up over the fade.
EffectProgressAnswer lerp_progress(void* ctx, float t) {
  LerpState& s = *static_cast<LerpState*>(ctx);
  const Call& c = *s.call;
  Result<Palette*> pal = palette_copy(c.d);
  if (!pal.ok()) return {pal.error, 0};
  Result<uint16_t> skip = pallowen_sysvar(c.d, kPallowenSkipVar);
  if (!skip.ok()) return {skip.error, 0};
  if (skip.value != 0) {
    Result<uint8_t> shift = c.held(6);
    if (!shift.ok()) return {shift.error, 0};
    if (shift.value) {
      for (uint32_t i = 0; i < 236; ++i)
        if (lerp_entry(i + 10)) pal.value->entries[i + 10] = s.target[i];
      // On a skip the target colours are written in full before the 0 that ends the effect, so the
      // palette does not stop halfway.
      return {lerp_upload(c.d), 0};
    }
  }
  for (uint32_t i = 0; i < 236; ++i) {
    if (!lerp_entry(i + 10)) continue;
    // Walks r, g and b through a byte pointer, which relies on them being consecutive bytes in
    // GfxColor.
    const uint8_t* a = &s.start[i].r;
    const uint8_t* b = &s.target[i].r;
    uint8_t out[3];
    for (int k = 0; k < 3; ++k) {
      // From 100 to 200 at t 0.25 this gives 125, and the cast below drops any fraction. A t
      // outside 0..1 can leave the byte range, as 100 to 250 at 1.5 gives 325, and is reported as
      // an error instead of wrapping.
      const double v = a[k] + (double(b[k]) - a[k]) * double(t);
      if (!std::isfinite(v) || v < 0 || v >= 256) return {Error::InvalidInterpolationRate, 0};
      out[k] = static_cast<uint8_t>(v);
    }
    pal.value->entries[i + 10] = {out[0], out[1], out[2], 255};
  }
  const Error e = lerp_upload(c.d);
  return {e, static_cast<uint8_t>(e == Error::None)};
}

Error util_crossfade(const Call& c, bool with_palette) {
  bool empty = false;
  KZ3_TRY_READ(r, cell_rect(c, &empty));
  if (empty) return Error::None;
  // The callback slot takes a plain void pointer, hence the const_cast; crossfade_progress reads
  // the Call back as const.
  if (!with_palette) return crossfade(c, r, 20, crossfade_progress, const_cast<Call*>(&c));
  if (!vm_mem_fits(c.mem(), kVmPaletteOffset, 1024)) return Error::OutOfBounds;
  KZ3_TRY_READ(pal, palette_copy(c.d));
  LerpState s{&c, {}, {}};
  const uint8_t* vm = c.mem().image + kVmPaletteOffset;
  for (uint32_t i = 0; i < 236; ++i) {
    // The start colours are saved before the fade because lerp_progress overwrites these same
    // palette entries.
    s.start[i] = pal->entries[i + 10];
    const uint8_t* e = vm + 4 * (i + 10);
    // The VM palette stores blue, green, red and a fourth byte per entry, so the channels are
    // swapped and the fourth byte is replaced by 255.
    s.target[i] = {e[2], e[1], e[0], 255};
  }
  return crossfade(c, r, 20, lerp_progress, &s);
}

// Serves Utils 13 and 29, which differ in the point and the duration: (0, 0) with 600 against (0,
// 480) with 20.
Error util_ending_crossfade(const Call& c, GfxPoint to, uint32_t duration) {
  PallowenCrossfade r;
  r.rect = {0, 0, 640, 480};
  r.src = 1;
  r.point = to;
  r.dst = 0;
  return crossfade(c, r, duration, crossfade_progress, const_cast<Call*>(&c));
}

// --- The message band ---------------------------------------------------------------------

Error anim_halt_slot1(PallowenDriver& d, bool halt) {
  PallowenCommand c;
  c.type = PallowenCommandType::Anim;
  c.slot = 1;
  c.sub = halt ? 3 : 4;
  return pallowen_command(d, c);
}

Error util_band(const Call& c) {
  KZ3_TRY_READ(show, c.num(1));
  KZ3_TRY_READ(y, band_y(c.d));
  uint8_t& shown = c.d.util.band_shown;
  if (show != 0) {
    // Showing twice must do nothing: a second pass would save the visible band as if it were the
    // background.
    if (shown) return Error::None;
    // The animation is halted before the screen is read and, when hiding, released after the
    // background is back.
    KZ3_TRY(anim_halt_slot1(c.d, true));
    // The screen strip goes to y 80 of slot 4 and from there to y 160, which stays as the plain
    // background. The art at y 0 is then laid over y 80, leaving colour 10 see-through, and the
    // result is put on screen. The copy to y 160 must precede the masked one, or the background
    // would be lost.
    KZ3_TRY(c.engine(copy_cmd({0, y, 640, kBandHeight}, 0, {0, 80}, 4)));
    KZ3_TRY(c.engine(copy_cmd({0, 80, 640, kBandHeight}, 4, {0, 160}, 4)));
    KZ3_TRY(c.engine(copy_cmd({0, 0, 640, kBandHeight}, 4, {0, 80}, 4, true)));
    KZ3_TRY(c.engine(copy_cmd({0, 80, 640, kBandHeight}, 4, {0, y}, 0)));
    shown = 1;
    return Error::None;
  }
  if (!shown) return Error::None;
  KZ3_TRY(c.engine(copy_cmd({0, 160, 640, kBandHeight}, 4, {0, y}, 0)));
  KZ3_TRY(anim_halt_slot1(c.d, false));
  shown = 0;
  return Error::None;
}

Error util_band_scroll(const Call& c) {
  KZ3_TRY_READ(end, c.inum(1));
  KZ3_TRY_READ(off, band(c.d));
  // Steps stop at or before the end: from 0 to 10 the offsets are 4 and 8. The 64-bit counter
  // keeps the last addition from overflowing near the 32-bit limit.
  for (int64_t y = int64_t{*off} + 4; y <= end; y += 4) {
    *off = static_cast<int32_t>(y);
    KZ3_TRY(pallowen_mark_current(c.d));
    KZ3_TRY(pallowen_frame(c.d));
    KZ3_TRY(c.engine(sleep_cmd(20)));
  }
  return Error::None;
}

Error util_quake(const Call& c) {
  KZ3_TRY_READ(n, c.inum(1));
  if (n <= 0) return Error::None;
  KZ3_TRY_READ(off, band(c.d));
  const int32_t base = *off;
  // The first swing is the widest, so checking base - n once covers the later ones.
  if (!fits32(int64_t{base} - n)) return Error::InvalidArgument;
  KZ3_TRY_READ(t0, c.clock());
  uint32_t t = t0;
  for (int32_t k = n; k >= 1; --k) {
    // n sets both the widest swing and the number of swings. With n = 3 and base 0 the offsets run
    // -3, 0, -2, 0, -1, 0, so the band ends where it began.
    for (const int32_t value : {base - k, base}) {
      *off = value;
      KZ3_TRY(pallowen_mark_current(c.d));
      KZ3_TRY(pallowen_frame(c.d));
      KZ3_TRY(pace(c, &t));
    }
  }
  return Error::None;
}

// --- Slides, outlines and zooms -----------------------------------------------------------

Error util_photo_slide(const Call& c) {
  KZ3_TRY_READ(dir, c.num(1));
  const int32_t step = dir == 0 ? 68 : -68;
  // Each direction has six positions: -340 up to 0 for dir 0, and 0 down to -340 otherwise, since
  // -408 fails the test.
  for (int32_t x = dir == 0 ? -340 : 0; dir == 0 ? x <= 0 : x >= -407; x += step) {
    // The background is copied again at each step to wipe the photo's previous position before the
    // masked copy draws the new one.
    KZ3_TRY(c.engine(copy_cmd({0, 56, 408, 312}, 1, {0, 56}, 0)));
    KZ3_TRY(c.engine(copy_cmd({0, 0, 408, 312}, 2, {x, 56}, 0, true)));
    KZ3_TRY(pallowen_frame(c.d));
    KZ3_TRY(c.engine(sleep_cmd(10)));
  }
  return Error::None;
}

Error util_outline(const Call& c) {
  KZ3_TRY_READ(p1, c.inum(1));
  KZ3_TRY_READ(p2, c.inum(2));
  KZ3_TRY_READ(p3, c.inum(3));
  KZ3_TRY_READ(p4, c.inum(4));
  // p1 and p3 count 8-pixel cells, while p2 and p4 are pixels.
  const int64_t X = int64_t{p1} * 8, Y = p2, W = int64_t{p3} * 8, H = p4;
  int64_t x = X + (W >> 1), y = Y + (H >> 1), w = 1, h = 1;
  for (int i = 0; i < 16; ++i) {
    if (!fits32(x) || !fits32(y) || !fits32(w) || !fits32(h)) return Error::InvalidArgument;
    PallowenDrawRequest r;
    r.type = PallowenDrawType::Outline;
    r.rect = {static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
              static_cast<int32_t>(h)};
    KZ3_TRY(pallowen_draw(c.d, r));
    KZ3_TRY(c.engine(sleep_cmd(20)));
    // The size grows by a sixteenth and the origin moves back by half of that, which keeps the
    // outline centred. For W = 320 the width goes 1, 21, 41 and so on to 301 at the sixteenth
    // drawing.
    w += W >> 4, h += H >> 4, x -= W >> 5, y -= H >> 5;
  }
  return Error::None;
}

// --- Palettes -----------------------------------------------------------------------------

Error util_extra_palette(const Call& c) {
  VmMemory& m = c.mem();
  if (!vm_mem_fits(m, kVmPaletteOffset, 0x400)) return Error::OutOfBounds;
  // Copies 96 entries, 42 to 137, into the VM's palette memory. The executor's palette is not
  // touched here; util_crossfade with its palette blend is one call that reads this memory.
  std::memcpy(m.image + kVmPaletteOffset + 4 * 42, c.d.util.staged_palette + 4 * 42, 384);
  return Error::None;
}

Error util_clear_high_colours(const Call& c) {
  if (!c.d.exec || !c.d.slots.palette_set) return Error::UnboundOperation;
  static constexpr uint8_t kZero[1024] = {};
  uint8_t list[64];
  // Lists entries 182 to 245, the last 64 of the range the other palette effects work on.
  for (uint32_t i = 0; i < 64; ++i) list[i] = static_cast<uint8_t>(182 + i);
  // The empty EffectProgress means crossfade_progress is not consulted, so button 6 is not polled
  // by this file during the fade.
  return c.d.slots.palette_set(*c.d.exec, c.d, kZero, list, 64, 64, EffectProgress{});
}

// --- Text: names and credits --------------------------------------------------------------

// The bytes of a name field up to its first 0xFF (at most 16).
Result<std::string_view> name_field(const Call& c, uint64_t at) {
  VmMemory& m = c.mem();
  if (!vm_mem_fits(m, at, 16)) return Error::OutOfBounds;
  const char* s = reinterpret_cast<const char*>(m.image + at);
  size_t n = 0;
  while (n < 16 && static_cast<uint8_t>(s[n]) != 0xFF) ++n;
  // The view points into VM memory and has no terminator, so callers copy it before use. A field
  // without 0xFF gives all 16 bytes.
  return std::string_view(s, n);
}

Error util_name(const Call& c, uint64_t at) {
  KZ3_TRY_READ(name, name_field(c, at));
  if (!c.d.draw_text) return c.missing("pallowen's text output is not built");
  // Room for 16 bytes plus a zero. strlen then also ends the name at a zero byte that comes before
  // the 0xFF.
  char buffer[17] = {};
  std::memcpy(buffer, name.data(), name.size());
  return c.d.draw_text(c.d, std::string_view(buffer, std::strlen(buffer)));
}

// Has no terminator of its own; util_credits copies it into a zeroed buffer, which supplies one.
constexpr uint8_t kCreditTitle[] = {0x8A, 0xE9, 0x89, 0xE6, 0x81, 0x45, 0x83, 0x56, 0x83, 0x69,
                                    0x83, 0x8A, 0x83, 0x49, 0x81, 0x45, 0x83, 0x51, 0x81, 0x5B,
                                    0x83, 0x80, 0x83, 0x66, 0x83, 0x55, 0x83, 0x43, 0x83, 0x93};
static_assert(sizeof kCreditTitle == 30);

// Selector 0 draws the title, 2 the two name fields, and other values kPallowenCreditName. Each
// branch sets text, row and colour, and all share the drawing loop.
Error util_credits(const Call& c) {
  KZ3_TRY_READ(which, c.num(1));
  uint8_t text[65] = {};
  size_t n = 0;
  int32_t y = 0;
  uint32_t colour = 0;
  uint16_t size = 32;
  if (which == 0) {
    std::memcpy(text, kCreditTitle, sizeof kCreditTitle);
    n = sizeof kCreditTitle;
    y = 188, colour = 14, size = 24;
  } else if (which == 2) {
    KZ3_TRY_READ(family, name_field(c, 0xE34));
    KZ3_TRY_READ(given, name_field(c, 0xE44));
    std::memcpy(text, family.data(), family.size());
    n = family.size();
    // Two full names and this space take 16 + 1 + 16 = 33 bytes, well inside the 65-byte buffer,
    // so a zero remains after them.
    text[n++] = 0x20;
    std::memcpy(text + n, given.data(), given.size());
    n += given.size();
    y = 252, colour = 22;
  } else {
    std::memcpy(text, kPallowenCreditName.data(), kPallowenCreditName.size());
    n = kPallowenCreditName.size();
    y = 292, colour = 18;
  }
  // The text stops at its first zero byte.
  n = std::strlen(reinterpret_cast<const char*>(text));
  if (!c.d.exec || !c.d.draw_glyph) return c.missing("pallowen's glyph hooks are not wired");
  PallowenExecutor& x = *c.d.exec;
  KZ3_TRY(c.engine(font_size_cmd(size)));
  KZ3_TRY(c.engine(Cmd(EngineCommandKind::TextColours)
                       .f(0, static_cast<uint32_t>(x.colours))
                       .f(1, colour)
                       .c));
  x.style_requested = 0;
  int64_t pen = 9;
  for (size_t i = 0; i < n;) {
    const PallowenChar ch = pallowen_decode_char(text, n, i);
    if (!fits32(pen)) return Error::InvalidArgument;
    KZ3_TRY(c.d.draw_glyph(c.d.glyph_ctx, static_cast<int32_t>(pen), y, 0, ch.code));
    // A wide glyph takes the full font size and a narrow one half: 24 and 12 for the title.
    const uint32_t nominal = ch.wide ? size : size / 2u;
    KZ3_TRY_READ(adv, pallowen_glyph_advance(c.d, ch.code, ch.bytes, nominal));
    pen += adv;
    i += ch.bytes;
  }
  // The font goes back to 16 and the requested style to 2. These are fixed values, not the ones
  // found on entry.
  KZ3_TRY(c.engine(font_size_cmd(16)));
  x.style_requested = 2;
  return Error::None;
}

// --- Falling pixels -----------------------------------------------------------------------

Error pixel_drop_frames(const Call& c, PallowenDrop* drops, const PixelView& screen,
                        const PixelView& src, uint16_t* seed) {
  uint32_t m = 11;
  for (int frame = 0; frame < 16; ++frame) {
    // m bounds the random speeds and runs from 13 to 43 over the 16 frames, so the pixels can fall
    // faster as the effect goes on.
    m += 2;
    // Slot 3 is copied over the screen first to clear the last frame's pixels;
    // pallowen_pixel_drop_frame then writes straight into the screen surface.
    KZ3_TRY(c.engine(copy_cmd({0, 0, 640, 480}, 3, {0, 0}, 0)));
    KZ3_TRY(pallowen_pixel_drop_frame(drops, screen, src, m, seed));
    KZ3_TRY_READ(v69, pallowen_sysvar(c.d, kPallowenInterfaceVar));
    KZ3_TRY_READ(pal, palette_copy(c.d));
    for (uint32_t e = 10; e <= 245; ++e) {
      if (e >= 26 && e <= 41) continue;
      // Entries 10 to 25 brighten only while the interface variable is 0.
      if (e <= 25 && v69 != 0) continue;
      GfxColor& p = pal->entries[e];
      // Saturates instead of wrapping: 240 + 16 would be 0 in a byte. Even a channel at 0 reaches
      // 240 after 15 frames and 255 on the sixteenth.
      p.r = static_cast<uint8_t>(p.r > 239 ? 255 : p.r + 16);
      p.g = static_cast<uint8_t>(p.g > 239 ? 255 : p.g + 16);
      p.b = static_cast<uint8_t>(p.b > 239 ? 255 : p.b + 16);
    }
    KZ3_TRY(palette_show(c.d, 0, 246));
    KZ3_TRY(pallowen_frame(c.d));
    KZ3_TRY(c.engine(sleep_cmd(30)));
  }
  return Error::None;
}

Error util_pixel_drop(const Call& c) {
  // The frame code indexes 480 rows of 640 drops, so kPallowenDrops must be at least 307200.
  constexpr size_t kEntries = kPallowenDrops;
  auto* drops = static_cast<PallowenDrop*>(
      allocator_alloc(c.d.allocator, kEntries * sizeof(PallowenDrop), alignof(PallowenDrop)));
  if (!drops) return Error::OutOfMemory;
  // The fixed seed makes the pixels fall in the same pattern on each call.
  uint16_t s = 1;
  pallowen_pixel_drop_init(drops, &s);
  Error e = Error::None;
  // The lambda lets the checks return early while still reaching the allocator_free below.
  [&] {
    if (!c.d.exec || !c.d.slots.surface_lookup) {
      e = Error::UnboundOperation;
      return;
    }
    Result<PixelView> screen = c.d.slots.surface_lookup(*c.d.exec, c.d, pallowen_slot(0));
    if (!screen.ok()) return void(e = screen.error);
    Result<PixelView> src = c.d.slots.surface_lookup(*c.d.exec, c.d, pallowen_slot(1));
    if (!src.ok()) return void(e = src.error);
    const PixelView& a = screen.value;
    const PixelView& b = src.value;
    // The frame code addresses one byte per pixel, hence bpp 1. The source's last row needs just
    // its 640 visible bytes, so the size test is 479 pitches plus 640.
    if (a.bpp != 1 || b.bpp != 1 || a.width < 640 || a.height < 480 || b.width < 640 ||
        b.size < uint64_t{479} * static_cast<uint64_t>(b.pitch) + 640)
      return void(e = Error::InvalidPixelDropSurface);
    // The value is not used here. Reading it now makes a failing read show up before the first
    // frame changes the screen.
    Result<uint16_t> v69 = pallowen_sysvar(c.d, kPallowenInterfaceVar);
    if (!v69.ok()) return void(e = v69.error);
    e = pixel_drop_frames(c, drops, a, b, &s);
  }();
  allocator_free(c.d.allocator, drops, kEntries * sizeof(PallowenDrop), alignof(PallowenDrop));
  return e;
}

// --- Waits --------------------------------------------------------------------------------

Error util_anim_wait(const Call& c) {
  KZ3_TRY_READ(bank, c.num(1));
  KZ3_TRY_READ(n, c.num(2));
  // A non-zero bank moves the slot up by 10, so n = 3 becomes 13. The sum is 64-bit and then
  // capped, so a huge n cannot wrap round to a low slot.
  const uint64_t slot64 = bank ? uint64_t{n} + 10 : n;
  const uint32_t slot = slot64 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(slot64);
  if (!c.d.exec || !c.d.slots.state_query) return Error::UnboundOperation;
  VmMemory& m = c.mem();
  const uint64_t at = vm_var32_offset(m, kSysResultVar);
  // Stores 1 when a button cuts the wait short and 0 when the slot has stopped. The order matters:
  // buttons 0 and 1 win over a stopped slot, but a stopped slot wins over button 7.
  for (;;) {
    KZ3_TRY_READ(b0, c.held(0));
    KZ3_TRY_READ(b1, c.held(1));
    if (b0 || b1) return vm_mem_write32(m, at, 1);
    KZ3_TRY_READ(stopped, c.d.slots.state_query(*c.d.exec, c.d, slot));
    if (stopped) return vm_mem_write32(m, at, 0);
    KZ3_TRY_READ(b7, c.held(7));
    if (b7) return vm_mem_write32(m, at, 1);
    KZ3_TRY(pallowen_frame(c.d));
  }
}

// Sets the offset in one jump and runs no frame itself, unlike util_band_scroll.
Error util_set_offset(const Call& c) {
  KZ3_TRY_READ(v, c.inum(1));
  KZ3_TRY_READ(off, band(c.d));
  *off = v;
  return pallowen_mark_current(c.d);
}

Error util_draw_datetime(const Call& c) {
  KZ3_TRY_READ(time, c.num(1));
  KZ3_TRY_READ(day, c.num(2));
  KZ3_TRY_READ(slot, c.num(3));
  // The copy is taken before the schedule box is drawn, so slot 4 holds this corner as it was.
  KZ3_TRY(c.engine(copy_cmd({0, 0, 88, 48}, 0, {0, 368}, 4)));
  // The script gives the time before the day, while the drawing call takes the day first.
  return pallowen_draw_schedule_box(c.d, day, time, 0, 0, slot);
}

// Util 3 dereferences c.p, so run needs a Call with parameters; pallowen_util_call supplies one.
Error run(const Call& c, uint32_t n) {
  switch (n) {
    case 0: return util_crossfade(c, false);
    case 1: {
      KZ3_TRY_READ(f, c.num(1));
      return pallowen_util_plan(c.d, f);
    }
    case 2: return util_band(c);
    case 3: return pallowen_util_update_schedule(c.d, *c.p, c.name);
    case 5: return util_extra_palette(c);
    case 6: return util_photo_slide(c);
    case 7: return pallowen_status_window_update(c.d);
    case 8: return util_crossfade(c, true);
    case 9: return util_draw_datetime(c);
    case 10: return pallowen_zoom(c.d, 56, 72, 320, 240, 1);
    case 11: return util_outline(c);
    case 12: return util_clear_high_colours(c);
    case 13: return util_ending_crossfade(c, {0, 0}, 600);
    case 14: return pallowen_util_char_select(c.d);
    case 15: {
      KZ3_TRY_READ(load, c.num(1));
      return pallowen_util_scene_select(c.d, load);
    }
    case 17: return pallowen_util_zoom_out(c.d);
    case 18: return pallowen_util_name_input(c.d);
    case 19: return util_name(c, 0xE34);
    case 20: return util_name(c, 0xE44);
    case 21: return util_credits(c);
    case 22: return util_band_scroll(c);
    case 23: return util_pixel_drop(c);
    case 24: return util_anim_wait(c);
    case 25: return util_set_offset(c);
    case 26: return util_quake(c);
    case 27: {
      if (!vm_mem_fits(c.mem(), kVmPaletteOffset, 0x400)) return Error::OutOfBounds;
      return pallowen_crossfade_steps(c.d, c.mem().image + kVmPaletteOffset);
    }
    case 29: return util_ending_crossfade(c, {0, 480}, 20);
    // Accepted as a call that does nothing, so scripts using it carry on.
    case 30: return Error::None;
    default: return Error::UnimplementedUtility;
  }
}

constexpr PallowenUtilNames util_names() {
  PallowenUtilNames t{};
  // A name's position is its Util number, so an entry inserted or removed in the middle would
  // rename the ones after it.
  constexpr std::string_view names[31] = {
      "util_pixel_crossfade", "util_plan", "util_show_hide_message_window",
      "util_update_schedule", "", "util_load_extra_palette", "util_photo_slide",
      "util_status_dirty", "util_pixel_and_palette_crossfade", "util_draw_datetime",
      "util_zoom_movie", "util_cam_event_zoom", "util_clear_high_colors",
      "util_ending_pixel_crossfade_slow", "util_scene_viewer_char_select",
      "util_scene_viewer_scene_select", "", "util_scene_viewer_zoom_out", "util_name_input",
      "util_draw_myouji", "util_draw_namae", "util_credits", "util_scroll_down",
      "util_pixel_drop", "util_anim_wait", "util_set_y_offset", "util_quake",
      "util_ending_crossfade", "", "util_ending_pixel_crossfade", "util_set_config_enabled"};
  for (size_t i = 0; i < 31; ++i) t[i] = names[i];
  return t;
}

}  // namespace

namespace {
// The product is unsigned and cut to 16 bits: 1 gives 5724, and 5724 gives 55989.
constexpr uint16_t next_seed(uint16_t s) { return static_cast<uint16_t>(s * 5723u + 1u); }
}  // namespace

void pallowen_pixel_drop_init(PallowenDrop* drops, uint16_t* seed) {
  uint16_t s = *seed;
  for (size_t i = 0; i < kPallowenDrops; ++i) {
    // Each drop starts on its own pixel's row; the column is not stored because it follows from
    // the index.
    drops[i].row = static_cast<int16_t>(i / 640);
    const uint16_t v = static_cast<uint16_t>(s % 43);
    // Remainders 0 to 16 become 0, so a drop first either stays in place or moves 17 to 42 rows.
    drops[i].speed = static_cast<int16_t>(v < 17 ? 0 : v);
    s = next_seed(s);
  }
  *seed = s;
}

// Draws each remaining source pixel at its drop's row, then moves the drop by its old speed and
// picks the speed for the next frame. Colour 10 is left out as transparent. m must not be 0, as it
// is the divisor of the random remainder.
Error pallowen_pixel_drop_frame(PallowenDrop* drops, const PixelView& screen, const PixelView& src,
                                uint32_t m, uint16_t* seed) {
  if (m == 0) return Error::InvalidArgument;
  // Locals: the pixel writes could alias the views' fields otherwise.
  uint8_t* const out = screen.pixels;
  const int64_t out_pitch = screen.pitch;
  const uint8_t* const in = src.pixels;
  const int64_t in_pitch = src.pitch;
  uint16_t s = *seed;
  for (int32_t r = 0; r < 480; ++r) {
    const uint8_t* from = in + r * in_pitch;
    PallowenDrop* row = drops + r * 640;
    for (int32_t x = 0; x < 640; ++x) {
      const uint8_t c = from[x];
      PallowenDrop e = row[x];
      // Skipped pixels draw no random number, so the sequence depends on how many are still
      // falling. A drop past row 479 is not moved again and stays gone.
      if (e.row > 479 || c == kMaskColour) continue;
      if (e.row < 0) {
        *seed = s;
        return Error::InvalidPixelDropPosition;
      }
      out[e.row * out_pitch + x] = c;
      const uint16_t v = static_cast<uint16_t>(s % m);
      // With m = 13 the remainder is 0 to 12, and values under 7 become 0: seed 23 gives speed 10,
      // seed 18 gives 0.
      row[x] = {static_cast<int16_t>(e.row + e.speed), static_cast<int16_t>(v < 7 ? 0 : v)};
      s = next_seed(s);
    }
  }
  *seed = s;
  return Error::None;
}

EngineCommand pallowen_copy_command(GfxRect r, uint32_t src, GfxPoint p, uint32_t dst,
                                    bool masked) {
  // Fields 0 to 3 hold the source rectangle, 4 the source slot, 5 and 6 the target point and 7 the
  // target slot. Negative coordinates travel as their 32-bit pattern. Field 8, the see-through
  // colour, is set for the masked kind alone.
  Cmd c(masked ? EngineCommandKind::MaskedCopy : EngineCommandKind::Copy);
  c.f(0, static_cast<uint32_t>(r.x)).f(1, static_cast<uint32_t>(r.y));
  c.f(2, static_cast<uint32_t>(r.w)).f(3, static_cast<uint32_t>(r.h)).f(4, src);
  c.f(5, static_cast<uint32_t>(p.x)).f(6, static_cast<uint32_t>(p.y)).f(7, dst);
  if (masked) c.f(8, kMaskColour);
  return c.c;
}
EngineCommand pallowen_sleep_command(uint32_t ms) {
  return Cmd(EngineCommandKind::Sleep).f(0, ms).c;
}

// A const at namespace scope has internal linkage by default; extern makes the table visible to
// other files.
extern const PallowenUtilNames kUtilNamesPallowen = util_names();

Error pallowen_palette_crossfade(PallowenDriver& d, const uint8_t* target, uint32_t flag) {
  if (!d.services || !d.services->vm) return Error::IncompatibleDriverState;
  if (!d.exec || !d.slots.palette_set) return Error::UnboundOperation;
  KZ3_TRY_READ(v69, pallowen_sysvar(d, kPallowenInterfaceVar));
  KZ3_TRY_READ(step, pallowen_sysvar(d, kPallowenFadeStepVar));
  uint8_t list[256];
  const size_t n = pallowen_fade_indices(v69 == 0, flag & 1, list);
  // There are no script parameters here, and crossfade_progress uses just the driver and services,
  // so the parameter pointer is null.
  const Call c{d, *d.services, nullptr, "pallowen_palette_crossfade"};
  const EffectProgress progress{const_cast<Call*>(&c), crossfade_progress, 1};
  return d.slots.palette_set(*d.exec, d, target, list, static_cast<uint32_t>(n),
                             uint32_t{step} * 16, progress);
}

Result<uint32_t> pallowen_param_number(PallowenDriver& d, VmParams& p, uint32_t i,
                                       std::string_view name) {
  if (!d.services || !d.services->vm) return Error::IncompatibleDriverState;
  return _vm_expr_param(*d.services->vm, p, i, vm_cstr_slice(name.data(), name.size()));
}

// payload must be the PallowenDriver. A number without a name is refused before run sees it, so a
// new case there needs an entry in util_names as well.
Error pallowen_util_call(void* payload, uint32_t n, VmParams& p) {
  if (!payload) return Error::IncompatibleDriverState;
  PallowenDriver& d = *static_cast<PallowenDriver*>(payload);
  KZ3_TRY_READ(t, sys_call_services(d.services));
  const std::string_view name = n < kUtilNamesPallowen.size() ? kUtilNamesPallowen[n] : "";
  if (name.empty()) return Error::UnimplementedUtility;
  const Call c{d, *t, &p, name};
  return run(c, n);
}

// --- Zoom ------------------------------------------------------------------------------------

Result<SurfaceHandle> pallowen_copy_surface(PallowenDriver& d, uint32_t slot) {
  // Builds a 640 by 480 surface holding the slot's picture. The caller owns the result and must
  // free it with a Free draw request.
  if (!d.exec || !d.slots.surface_lookup || !d.slots.create_surface) return Error::UnboundOperation;
  // The view itself is not needed; the lookup stops a bad slot before a surface is created.
  KZ3_TRY_READ(view, d.slots.surface_lookup(*d.exec, d, pallowen_slot(slot)));
  (void)view;
  KZ3_TRY_READ(w, d.slots.create_surface(*d.exec, d, 640, 480, 0, 73));
  // Once the surface exists, each error path goes through here to free it. The result of the free
  // is dropped so that the first error is the one reported.
  auto fail = [&](Error e) -> Result<SurfaceHandle> {
    PallowenDrawRequest f;
    f.type = PallowenDrawType::Free;
    f.src = w;
    (void)pallowen_draw(d, f);
    return e;
  };
  PallowenDrawRequest r;
  r.type = PallowenDrawType::Clear;
  r.src = w;
  r.site = 74;
  if (Error e = pallowen_draw(d, r); e != Error::None) return fail(e);
  Result<Palette*> pal = palette_copy(d);
  if (!pal.ok()) return fail(pal.error);
  r = PallowenDrawRequest{};
  r.type = PallowenDrawType::SetPalette;
  r.src = pallowen_slot(slot);
  // Passes 256 entries through the address of the first one's r, so the palette must be laid out
  // as one unbroken array.
  r.palette = &pal.value->entries[0].r;
  r.count = 256;
  r.site = 75;
  if (Error e = pallowen_draw(d, r); e != Error::None) return fail(e);
  // Starting from a fresh request keeps the palette pointer and count out of the blit.
  r = PallowenDrawRequest{};
  r.type = PallowenDrawType::Blit;
  r.src = pallowen_slot(slot);
  r.dst = w;
  r.site = 76;
  if (Error e = pallowen_draw(d, r); e != Error::None) return fail(e);
  return w;
}

// Enlarges the slot's picture from the given rectangle to the full screen. It draws from a private
// copy of the slot, which is freed whether or not the steps succeed.
Error pallowen_zoom(PallowenDriver& d, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t slot) {
  if (!d.services) return Error::IncompatibleDriverState;
  KZ3_TRY_READ(copy, pallowen_copy_surface(d, slot));
  const Call c{d, *d.services, nullptr, "pallowen_zoom"};
  auto body = [&]() -> Error {
    int32_t* step = d.util.zoom_step;
    // Each step covers an eighth of the way. For 56, 72, 320, 240 the steps are 7, 9, 40 and 30,
    // so seven of them reach 7, 9, 600, 450.
    step[0] = x / 8, step[1] = y / 8;
    step[2] = static_cast<int32_t>((int64_t{640} - w) / 8);
    step[3] = static_cast<int32_t>((int64_t{480} - h) / 8);
    PallowenRect r{x, y, w, h};
    KZ3_TRY_READ(t0, c.clock());
    uint32_t t = t0;
    for (int i = 0; i < 7; ++i) {
      const int64_t nx = int64_t{r.x} - step[0], ny = int64_t{r.y} - step[1];
      const int64_t nw = int64_t{r.w} + step[2], nh = int64_t{r.h} + step[3];
      if (!fits32(nx) || !fits32(ny) || !fits32(nw) || !fits32(nh)) return Error::InvalidArgument;
      r = {static_cast<int32_t>(nx), static_cast<int32_t>(ny), static_cast<int32_t>(nw),
           static_cast<int32_t>(nh)};
      PallowenDrawRequest b;
      b.type = PallowenDrawType::Blit;
      b.src = copy;
      b.dst = {0, PallowenSurfaceKind::Display};
      b.rect = {0, 0, 640, 480};
      b.has_rect = 1;
      b.dst_rect = r;
      b.has_dst_rect = 1;
      // The draw gets r's address for its result, so the present below and the next step use r as
      // the draw leaves it.
      b.result = &r;
      b.scaled = 1;
      b.site = 77;
      KZ3_TRY(pallowen_draw(d, b));
      PallowenDrawRequest p;
      p.type = PallowenDrawType::PresentRect;
      p.rect = r;
      KZ3_TRY(pallowen_draw(d, p));
      KZ3_TRY(pace(c, &t));
    }
    // The eighth and last step is a plain full-size copy, which also covers what the rounded-down
    // divisions leave short.
    return c.engine(copy_cmd({0, 0, 640, 480}, slot, {0, 0}, 0));
  };
  const Error e = body();
  PallowenDrawRequest f;
  f.type = PallowenDrawType::Free;
  f.src = copy;
  const Error freed = pallowen_draw(d, f);
  // An error from the zoom outranks one from freeing the copy.
  return e != Error::None ? e : freed;
}

}  // namespace kz3
