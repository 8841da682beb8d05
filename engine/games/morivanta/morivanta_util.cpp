// games/morivanta/morivanta_util.cpp: morivanta's Util handler: palette saves
// and blends, the sepia fade, scroll, quake, the spinning background, the
// ending credits, input and timing, the player name and numbers.
#include <SDL_surface.h>

#include <algorithm>
#include <cmath>

#include "games/morivanta/morivanta_private.h"
#include "gfx/anim.h"

namespace kz3 {
namespace {

// Kinds 192 and 21 are the numbers that a bad palette range and an over-long timer wait are
// reported under.
constexpr uint16_t kPaletteRangeKind = 192;
constexpr uint16_t kTimerWaitKind = 21;
// Longest delay, in milliseconds, that timer_wait asks of the host; a larger timer value is
// reported and then cut to this.
constexpr uint32_t kTimerLimit = 20000;

// --- Frames, clock and pacing -----------------------------------------------------

Result<uint32_t> clock(const MvCall& c) {
  if (!c.t.ticks)
    return sys_missing_route(c.t, "the host clock is not wired", Error::UnboundOperation);
  return c.t.ticks(c.t.context);
}

Error delay(const MvCall& c, uint32_t ms) { return c.send(EngineCommandKind::Sleep, CmdValue{ms}); }

Result<bool> button(const MvCall& c, uint32_t n) {
  if (!c.t.input_state)
    return sys_missing_route(c.t, "the input-state service is not wired", Error::UnboundOperation);
  KZ3_TRY_READ(v, c.t.input_state(c.t.context, n));
  return v != 0;
}

Error frame(const MvCall& c) { return sys_engine_frame(*c.t.vm); }

// Shows the screen through the VM's host service. Scrolling and the quake come this way, while the
// ending draws with render requests and sends its Present to the executor.
Error present(const MvCall& c) {
  GameVmState& vm = *c.t.vm;
  if (!vm.services.text_command_execute)
    return sys_missing_route(c.t, "the VM's host requests are not wired", Error::UnboundOperation);
  HostRequest r;
  r.kind = HostRequestKind::Present;
  return vm.services.text_command_execute(vm.service_context, vm, r);
}

// Frame pacing: the paced time moves on by `p` when the clock is early
// (after a delay of the rest), else it takes the clock.
struct Pacer {
  uint32_t paced = 0;
  // Paces to `p` ms counted from the previous paced time, so work done since then uses up part of
  // the wait. With paced 1000 and p 30, a clock of 1012 gives a delay of 18 and paced 1030; a
  // clock of 1045 gives no delay and paced 1045, so lost time is dropped and not caught up by
  // short frames.
  Error pace(const MvCall& c, uint32_t p) {
    KZ3_TRY_READ(now, clock(c));
    // The unsigned difference stays right when the 32-bit clock wraps between two calls.
    const uint32_t passed = now - paced;
    if (passed < p) {
      KZ3_TRY(delay(c, p - passed));
      paced += p;
    } else {
      paced = now;
    }
    return Error::None;
  }
};

Result<Pacer> start_pacer(const MvCall& c) {
  KZ3_TRY_READ(now, clock(c));
  return Pacer{now};
}

// --- Palette ------------------------------------------------------------------------

Error save_palette(MvCall& c) {
  KZ3_TRY_READ(first, c.num(1));
  KZ3_TRY_READ(count, c.num(2));
  // Both numbers are read as signed and added in 64 bits, so the sum cannot overflow.
  const int64_t f = static_cast<int32_t>(first), n = static_cast<int32_t>(count);
  // A range past entry 256 is reported, and this test comes first: 250 and 10 make 260 and are
  // reported, while -1 and 5 make 4 and fall to the next test.
  if (f + n > 256) return morivanta_report(c, kPaletteRangeKind, first, count);
  // A negative count would become a huge size_t in the copy below, and a negative start would
  // point before both buffers.
  if (f < 0 || n < 0) return Error::PaletteStorageBounds;
  KZ3_TRY_READ(vm, c.vm_palette());
  std::memcpy(c.d.palette_save + f * 4, vm + f * 4, static_cast<size_t>(n) * 4);
  return Error::None;
}

// Reads entries 0 to end - 1 of the shown palette. The callers pass 236, so dest is a span of 944
// bytes and entries 236 to 255 of the saved palette keep what they held.
Error screen_palette(MvCall& c, uint8_t* dest, uint32_t end) {
  if (!c.d.exec || !c.d.exec->gfx)
    return sys_missing_route(c.t, "the graphics context is not wired", Error::UnboundOperation);
  const auto* rgb = reinterpret_cast<const uint8_t*>(c.d.exec->gfx->palette.entries);
  return sys_hook_palette_read({rgb, kMorivantaPaletteBytes}, {dest, size_t{end} * 4}, 0, end);
}

// Last step of both crossfades. The target colours must already be in the VM palette, because the
// command gets a pointer to it.
Error fade_shown(MvCall& c, uint8_t* vm) {
  return c.send(EngineCommandKind::FadePalette, CmdFadePalette{vm, 0, 236, 1000});
}

// Saves the shown colours, then writes tinted greys to the VM palette and fades to them. The
// originals stay in palette_save, which is what call 106 fades back to, so another save in between
// changes what comes back.
Error sepia(MvCall& c) {
  KZ3_TRY_READ(vm, c.vm_palette());
  KZ3_TRY(screen_palette(c, c.d.palette_save, 236));
  // Entries 0 to 15 keep their colours in the VM palette. Entries 236 to 255 are computed from
  // older contents of palette_save, since the screen read stops at 236.
  for (uint32_t e = 16; e < 256; ++e) {
    const uint8_t* s = c.d.palette_save + e * 4;
    // Bytes 100, 150 and 200 sum to 450 and give grey 150, which is stored as 150, 153 and 180.
    const double gray = std::trunc(static_cast<double>(s[0] + s[1] + s[2]) / 3.0);
    if (gray >= 256) break;
    uint8_t* d = vm + e * 4;
    d[0] = static_cast<uint8_t>(gray);
    // The cap matters for bright greys: 255 * 1.2 is 306, which would wrap in a byte.
    d[1] = static_cast<uint8_t>(std::min(std::trunc(gray * 1.02), 255.0));
    d[2] = static_cast<uint8_t>(std::min(std::trunc(gray * 1.2), 255.0));
  }
  return fade_shown(c, vm);
}

// Mixes one colour into a range of palette_save. Nothing shows until a later call copies that
// buffer to the VM palette.
Error blend_colour(MvCall& c) {
  uint32_t v[6];
  for (uint32_t i = 0; i < 6; ++i) {
    KZ3_TRY_READ(n, c.num(i + 1));
    v[i] = n;
  }
  // The last parameter is the percentage of the old colour that is kept.
  const int32_t w = static_cast<int32_t>(v[5]);
  const int32_t target[3] = {static_cast<int32_t>(v[4]), static_cast<int32_t>(v[3]),
                             static_cast<int32_t>(v[2])};  // blue, green, red
  // The end is exclusive, so an equal or smaller end changes nothing.
  for (uint32_t i = v[0]; i < v[1]; ++i) {
    // Checked per entry, so a range of 250 to 260 changes entries 250 to 255 before the error is
    // returned.
    if (i > 255) return Error::PaletteStorageBounds;
    uint8_t* e = c.d.palette_save + i * 4;
    for (int k = 0; k < 3; ++k) {
      // With weight 25, an old byte of 200 and a target of 100 give (200 * 25 + 100 * 75) / 100 =
      // 125. The products are 64-bit because weight and target are full 32-bit script values.
      const int64_t mixed = (int64_t{e[k]} * w + int64_t{target[k]} * (100 - int64_t{w})) / 100;
      e[k] = static_cast<uint8_t>(mixed);
    }
  }
  return Error::None;
}

// --- Backlog number -------------------------------------------------------------------

Error backlog_number(MvCall& c) {
  KZ3_TRY_READ(value, c.num(1));
  KZ3_TRY_READ(flags, vm_sysvar_read(c.mem(), SysVar::DisplayNumberFlags));
  // The low byte of the system variable and its bit 8 are passed on as two separate settings for
  // the digits.
  const std::string_view digits =
      sys_display_number_digits(c.t, value, static_cast<uint8_t>(flags & 0xFF), (flags & 0x100) != 0);
  if (!c.d.exec)
    return sys_missing_route(c.t, "morivanta's request executor is not wired",
                             Error::UnboundOperation);
  KZ3_TRY(morivanta_backlog(*c.d.exec, 5, 0x01).error);
  // The digits go between an opening 0x01 and a closing 0x00. A digit's result is dropped, so the
  // closing byte is still sent after one fails.
  for (char ch : digits) (void)morivanta_backlog(*c.d.exec, 5, static_cast<uint8_t>(ch));
  return morivanta_backlog(*c.d.exec, 5, 0x00).error;
}

// --- Timers ----------------------------------------------------------------------------

Error timer_wait(MvCall& c) {
  // A reference, so the cut below stays in the driver and a second wait on the same value does not
  // report again.
  uint32_t& timer = c.d.util.timer;
  if (timer > kTimerLimit) {
    MorivantaRequest r;
    r.type = MorivantaReq::Diagnostic;
    r.kind = kTimerWaitKind;
    KZ3_TRY(c.exec(r));
    timer = kTimerLimit;
  }
  return delay(c, timer);
}

// Writes the time since call 141 into VM memory as four digit values, 0 to 9 each and not
// characters. 754321 ms is 12 minutes and 34 seconds, stored as 1, 2, 3, 4.
Error clock_get(MvCall& c) {
  KZ3_TRY_READ(now, clock(c));
  const uint32_t d = now - c.d.util.clock_start;
  // From 100 minutes on the display stays at 99:59; otherwise the tens of minutes would no longer
  // be a single digit.
  const uint32_t minutes = d > 5999999 ? 99 : d / 60000;
  const uint32_t seconds = d >= 6000000 ? 59 : (d % 60000) / 1000;
  VmMemory& m = c.mem();
  const uint64_t at = uint64_t{m.layout->file_data_offset} + 18;
  const uint8_t digits[4] = {static_cast<uint8_t>(minutes / 10), static_cast<uint8_t>(minutes % 10),
                             static_cast<uint8_t>(seconds / 10), static_cast<uint8_t>(seconds % 10)};
  // The offset is summed in 64 bits and checked before the copy, so a layout with a large offset
  // cannot wrap back into the image.
  if (!vm_mem_fits(m, at, 4)) return Error::OutOfBounds;
  std::memcpy(m.image + at, digits, 4);
  return Error::None;
}

// Waits move_ticks steps of 30 ms. Button 6 is read before each step and ends the wait early; zero
// ticks returns at once.
Error move_tick(MvCall& c) {
  KZ3_TRY_READ(pacer0, start_pacer(c));
  Pacer pacer = pacer0;
  for (uint32_t i = 0; i < c.d.util.move_ticks; ++i) {
    KZ3_TRY_READ(shift, button(c, 6));
    if (shift) return Error::None;
    KZ3_TRY(pacer.pace(c, 30));
  }
  return Error::None;
}

// Waits `ms` milliseconds while engine frames keep running. Zero returns without running a frame.
Error force_wait(MvCall& c) {
  KZ3_TRY_READ(ms, c.num(1));
  KZ3_TRY_READ(now0, clock(c));
  // Held in 64 bits, so an end time past the 32-bit clock range still compares correctly with the
  // paced time.
  const uint64_t end = uint64_t{now0} + ms;
  uint64_t paced = now0;
  while (paced < end) {
    KZ3_TRY(frame(c));
    // Steps are 15 ms and the last one is shorter: 40 ms is waited as 15, 15 and 10.
    const uint64_t step = std::min<uint64_t>(end - paced, 15);
    KZ3_TRY_READ(now, clock(c));
    // The clock as a count since the start (it may wrap once).
    const uint64_t at = uint64_t{now0} + static_cast<uint32_t>(now - now0);
    // When the frame took longer than the step, the paced time jumps to the clock. Otherwise the
    // subtraction in the other branch cannot go below zero, and the rest of the step is slept.
    if (at > paced + step) {
      paced = at;
    } else {
      KZ3_TRY(delay(c, static_cast<uint32_t>(paced + step - at)));
      paced += step;
    }
  }
  return Error::None;
}

// --- Scroll ----------------------------------------------------------------------------------

Error scroll_frame(MvCall& c, Pacer& pacer, int32_t x, int32_t y) {
  KZ3_TRY(c.send(morivanta_copy({x, y, 640, 400}, 9, {0, 0}, 0)));
  KZ3_TRY(present(c));
  KZ3_TRY(frame(c));
  return pacer.pace(c, 30);
}

Result<int32_t> to_i32(double v) {
  // Written as a negated range test so that NaN fails it too. Casting a double outside the int32
  // range is undefined in C++, so the test has to come first.
  if (!(v >= -2147483648.0 && v <= 2147483647.0)) return Error::FloatConversionRange;
  return static_cast<int32_t>(v);
}

// Back to (0, 0): x falls by 2 a frame and y follows the line to the origin.
Error scroll_home(MvCall& c, Pacer& pacer, int32_t x, int32_t y) {
  // How far y falls while x falls by 2: from (100, 50) it is 1. With x at 0 there is no line to
  // follow, and the test avoids dividing by zero.
  const double slope = x != 0 ? double(y) / double(x) * 2 : 0;
  while (x != 0 || y != 0) {
    if (x != 0 && y != 0) {
      x = std::max(x - 2, 0);
      // The result is cut to a whole number each frame, so y can arrive early. From (100, 33) the
      // slope is 0.66 but y loses 1 a frame and reaches 0 when x is 34; the last branch then
      // brings x home alone.
      KZ3_TRY_READ(ny, to_i32(double(y) - slope));
      y = std::max(ny, 0);
    } else if (y != 0) {
      y = std::max(y - 2, 0);
    } else {
      x = std::max(x - 2, 0);
    }
    KZ3_TRY(scroll_frame(c, pacer, x, y));
  }
  return Error::None;
}

Error scroll_interactive(MvCall& c, Pacer& pacer, int64_t w, int64_t h) {
  // Negative when the picture is smaller than the 640 by 400 window. The moves right and down
  // raise the limit to 0, which keeps such a picture at the origin.
  const int64_t max_x = w - 640, max_y = h - 400;
  int64_t x = 0, y = 0;
  while (true) {
    KZ3_TRY_READ(activate, button(c, 0));
    if (activate) break;
    const int64_t ox = x, oy = y;
    KZ3_TRY_READ(left, button(c, 4));
    if (left) x = std::max<int64_t>(x - 4, 0);
    KZ3_TRY_READ(right, button(c, 5));
    if (right) x = std::min<int64_t>(x + 4, std::max<int64_t>(max_x, 0));
    KZ3_TRY_READ(up, button(c, 2));
    if (up) y = std::max<int64_t>(y - 4, 0);
    KZ3_TRY_READ(down, button(c, 3));
    if (down) y = std::min<int64_t>(y + 4, std::max<int64_t>(max_y, 0));
    // The copy and present are skipped when nothing moved, but the frame and the 30 ms pacing
    // still run, so the loop keeps its speed.
    if (x != ox || y != oy) {
      KZ3_TRY(scroll_frame(c, pacer, static_cast<int32_t>(x), static_cast<int32_t>(y)));
    } else {
      KZ3_TRY(frame(c));
      KZ3_TRY(pacer.pace(c, 30));
    }
  }
  KZ3_TRY(c.send(EngineCommandKind::WaitRelease, CmdValue{0}));
  return scroll_home(c, pacer, static_cast<int32_t>(x), static_cast<int32_t>(y));
}

Error scroll_automatic(MvCall& c, Pacer& pacer, int64_t w, int64_t h, uint32_t mode) {
  // Bit 2 asks for horizontal and bit 4 for vertical movement, and each counts only if the picture
  // is larger than the window that way.
  const bool across = (mode & 2) && w > 640, down = (mode & 4) && h > 400;
  const int64_t max_x = across ? w - 640 : 0, max_y = down ? h - 400 : 0;
  int64_t x = 0, y = 0;
  // Rows of y for each 2 columns of x. A picture of 1040 by 600 has limits 400 and 200, which
  // gives slope 1, so x = 100 puts y at 50.
  const double slope = across && down ? double(max_y) / double(max_x) * 2 : 2;
  while ((across || down) && (x < max_x || y < max_y)) {
    if (across) {
      x = std::min<int64_t>(x + 2, max_x);
      if (down) {
        KZ3_TRY_READ(ny, to_i32(double(x) / 2 * slope));
        y = std::min<int64_t>(ny, max_y);
        // Rounding can leave y just short of its limit when x arrives. As y depends on x here, it
        // would then stay there and the loop would not end.
        if (x == max_x) y = max_y;
      }
    } else {
      y = std::min<int64_t>(y + 2, max_y);
    }
    KZ3_TRY_READ(sx, to_i32(double(x)));
    KZ3_TRY_READ(sy, to_i32(double(y)));
    KZ3_TRY(scroll_frame(c, pacer, sx, sy));
  }
  KZ3_TRY_READ(now, clock(c));
  // Holds the far corner until 250 ms after the last paced time, then goes back. If nothing could
  // scroll, the hold still happens and the way home draws no frame.
  if (now - pacer.paced < 250) KZ3_TRY(delay(c, 250 - (now - pacer.paced)));
  return scroll_home(c, pacer, static_cast<int32_t>(x), static_cast<int32_t>(y));
}

Error scroll(MvCall& c) {
  KZ3_TRY_READ(w, c.num(3));
  KZ3_TRY_READ(h, c.num(4));
  KZ3_TRY_READ(mode, c.num(5));
  // Mode 0 copies the top left window once and returns without presenting or pacing.
  if (mode == 0) return c.send(morivanta_copy({0, 0, 640, 400}, 9, {0, 0}, 0));
  KZ3_TRY_READ(pacer0, start_pacer(c));
  Pacer pacer = pacer0;
  // Sign-extended to 64 bits so that taking 640 or 400 off a very small size cannot overflow.
  const int64_t W = static_cast<int32_t>(w), H = static_cast<int32_t>(h);
  // Bit 8 takes precedence: bits 2 and 4 are not looked at once it is set.
  if (mode & 8) return scroll_interactive(c, pacer, W, H);
  return scroll_automatic(c, pacer, W, H, mode);
}

// --- Quake -----------------------------------------------------------------------------------

Error quake(MvCall& c) {
  KZ3_TRY_READ(p1, c.num(1));
  KZ3_TRY_READ(p2, c.num(2));
  if (!c.d.exec)
    return sys_missing_route(c.t, "morivanta's request executor is not wired",
                             Error::UnboundOperation);
  // For p1 0x25 the low digit gives 5 shakes and the high digit 2 gives 30 * 3 = 90 ms for each;
  // high digits above 3 count as 3, which is 120 ms.
  const uint32_t count = p1 & 15;
  const uint32_t t = 30 * (std::min<uint32_t>((p1 >> 4) & 15, 3) + 1);
  const uint32_t m = (p2 >> 4) & 15;
  // The size jumps at 9: a high digit of 8 in p2 gives an offset of 9, and 9 gives 20.
  const int32_t a = static_cast<int32_t>(m >= 9 ? (m + 1) * 2 : m + 1);
  KZ3_TRY_READ(pacer0, start_pacer(c));
  Pacer pacer = pacer0;
  // The offsets are written straight into the executor's mirror, so each change is followed by a
  // ScreenDirty request before the present.
  ZoomGroup& z = c.d.exec->mirror.zoom.current;
  MorivantaRequest dirty;
  dirty.type = MorivantaReq::ScreenDirty;
  z.zoom_flag = 1;
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t offset = i % 2 == 0 ? a : -a;
    // Bits 0 and 1 of p2 pick the axes; the sign flips on each shake, starting positive.
    if (p2 & 1) z.zoom.x = offset;
    if (p2 & 2) z.zoom.y = offset;
    KZ3_TRY(c.exec(dirty));
    KZ3_TRY(present(c));
    KZ3_TRY(frame(c));
    KZ3_TRY(pacer.pace(c, t));
  }
  // The offsets are cleared and one more present is made, so the screen ends at rest and not at
  // the last shake.
  z.zoom_flag = 0;
  z.zoom.x = z.zoom.y = 0;
  KZ3_TRY(c.exec(dirty));
  KZ3_TRY(present(c));
  return pacer.pace(c, t);
}

// --- Spin ------------------------------------------------------------------------------------

Error spin_start(MvCall& c) {
  MorivantaUpdateState& s = c.d.spin;
  // Slows the animation tick to 50 while the spin runs; spin_end sets 16. Without an animation
  // context the spin still starts.
  if (c.d.exec && c.d.exec->anim) c.d.exec->anim->tick_interval = 50;
  s.active = 1;
  s.overlay = 1;
  s.position = 234;
  s.speed = 0;
  s.services = &c.t;
  KZ3_TRY(c.send(morivanta_copy({143, 0, 345, 400}, 4, {143, 0}, 0)));
  // The first step runs at once, so the fields above and the copied picture must be in place
  // before it.
  return morivanta_scroll_step(s);
}

Error spin_end(MvCall& c) {
  c.d.spin.active = 0;
  if (c.d.exec && c.d.exec->anim) c.d.exec->anim->tick_interval = 16;
  return Error::None;
}

// --- Ending ----------------------------------------------------------------------------------

constexpr int32_t kCreditsWidth = 320, kCreditsColumn = 864, kCreditsEnd = 2872;

// A null pointer means that texture was not made, which is how ending knows what to destroy.
struct EndingTextures {
  void* background = nullptr;
  void* credits = nullptr;
};

// The request carries the view's own pixel pointer, so the surface must still exist when this is
// called. The site number tells the calling places apart.
Error texture_load(MvCall& c, void* texture, const PixelView& v, uint8_t site) {
  MorivantaRequest r;
  r.type = MorivantaReq::TextureUpdate;
  r.texture = texture;
  r.pixels = v.pixels;
  r.byte_length = v.size;
  r.pitch = static_cast<uint64_t>(v.pitch);
  r.width = v.width;
  r.height = v.height;
  r.bytes_per_pixel = v.bpp;
  r.site = site;
  return c.exec(r);
}

Error ending_textures(MvCall& c, MorivantaExecutor& x, EndingTextures& out) {
  const MorivantaView bg = morivanta_surface_get(x, 2);
  if (bg.error != Error::None) return bg.error;
  const MorivantaView bg32 = morivanta_create_surface(x, 640, 400, 39);
  if (bg32.error != Error::None) return bg32.error;
  KZ3_TRY(morivanta_blit_region(x, bg32.view, nullptr, bg.view, nullptr, -1));
  KZ3_TRY_READ(bg_texture, morivanta_create_texture(x, 640, 400, 40));
  // Stored as soon as it exists, so that ending can destroy it even if a later step here fails.
  out.background = bg_texture;
  KZ3_TRY(texture_load(c, bg_texture, bg32.view, 41));

  const MorivantaView sheet = morivanta_surface_get(x, 1);
  if (sheet.error != Error::None) return sheet.error;
  const MorivantaView cr = morivanta_create_surface(x, kCreditsWidth, kCreditsColumn * 4, 35);
  if (cr.error != Error::None) return cr.error;
  // The sheet holds four columns side by side, and they are stacked into one strip of 3456 rows:
  // column 2 starts at x = 640 on the sheet and at row 1728 of the strip.
  for (int32_t i = 0; i < 4; ++i) {
    const GfxPoint from{kCreditsWidth * i, 0};
    const GfxRect to{0, kCreditsColumn * i, kCreditsWidth, kCreditsColumn};
    KZ3_TRY(morivanta_blit_region(x, cr.view, &from, sheet.view, &to, 0));
  }
  KZ3_TRY_READ(cr_texture, morivanta_create_texture(x, kCreditsWidth, kCreditsColumn * 4, 36));
  out.credits = cr_texture;
  MorivantaRequest blend;
  blend.type = MorivantaReq::TextureBlend;
  blend.texture = cr_texture;
  blend.site = 37;
  // Blending is turned on for the credits texture so that the alpha values set per row in
  // credits_rows take effect.
  KZ3_TRY(c.exec(blend));
  return texture_load(c, cr_texture, cr.view, 38);
}

// One copy of credits rows [y0, y1] (screen rows) with an alpha.
Error credits_rows(MvCall& c, void* texture, int64_t offset, int64_t top, int64_t y0, int64_t y1,
                   uint8_t alpha, uint8_t alpha_site) {
  MorivantaRequest a;
  a.type = MorivantaReq::TextureAlpha;
  a.texture = texture;
  a.alpha = alpha;
  a.site = alpha_site;
  // Alpha belongs to the texture and not to the copy, so it is set again before every copy.
  KZ3_TRY(c.exec(a));
  MorivantaRequest r;
  r.type = MorivantaReq::RenderCopy;
  r.texture = texture;
  // `top` is the screen row where strip row `offset` appears. With top 399 and offset 0, screen
  // row 399 shows strip row 0; with top 0 and offset 100, screen row 64 shows strip row 164.
  const int64_t row = offset + (y0 - top);
  // Both ends of the range are included, hence the + 1; a single row has y0 equal to y1.
  r.src_rect = {0, static_cast<int32_t>(row), kCreditsWidth, static_cast<int32_t>(y1 - y0 + 1)};
  r.dst_rect = {0, static_cast<int32_t>(y0), kCreditsWidth, static_cast<int32_t>(y1 - y0 + 1)};
  r.has_src = r.has_dst = 1;
  r.site = static_cast<uint8_t>(alpha_site + 1);
  return c.exec(r);
}

Error ending_frames(MvCall& c, const EndingTextures& t) {
  KZ3_TRY_READ(pacer0, start_pacer(c));
  Pacer pacer = pacer0;
  // The credits first rise from the bottom row to the top, 399 frames, and then the strip moves on
  // a row per frame for 2872 frames. At 60 ms each that is about 196 seconds.
  int64_t top = 399, offset = 0;
  // The last frame has offset 2871 and shows strip rows up to 3270, inside the 3456 rows that were
  // built.
  while (offset < kCreditsEnd) {
    MorivantaRequest clear;
    clear.type = MorivantaReq::RenderClear;
    KZ3_TRY(c.exec(clear));
    MorivantaRequest bg;
    bg.type = MorivantaReq::RenderCopy;
    bg.texture = t.background;
    bg.site = 43;
    KZ3_TRY(c.exec(bg));
    // The top 64 rows fade out upwards, from alpha 252 at row 63 to 0 at row 0. Alpha differs per
    // row, so each row is its own copy.
    for (int64_t y = top; y < 64; ++y)
      KZ3_TRY(credits_rows(c, t.credits, offset, top, y, y, static_cast<uint8_t>(4 * y), 44));
    const int64_t mid = std::max<int64_t>(64, top);
    // The middle band is opaque and needs one copy. It is skipped while the credits have not yet
    // risen to row 336.
    if (mid <= 336) KZ3_TRY(credits_rows(c, t.credits, offset, top, mid, 336, 255, 46));
    // The lower edge fades the other way, from 252 at row 337 to 4 at row 399.
    for (int64_t y = std::max<int64_t>(337, top); y <= 399; ++y)
      KZ3_TRY(credits_rows(c, t.credits, offset, top, y, y, static_cast<uint8_t>(1600 - 4 * y), 48));
    MorivantaRequest show;
    show.type = MorivantaReq::Present;
    KZ3_TRY(c.exec(show));
    KZ3_TRY(frame(c));
    KZ3_TRY(pacer.pace(c, 60));
    if (top > 0)
      --top;
    else
      ++offset;
  }
  return Error::None;
}

Error ending(MvCall& c) {
  if (!c.d.exec)
    return sys_missing_route(c.t, "morivanta's request executor is not wired",
                             Error::UnboundOperation);
  EndingTextures t;
  Error e = ending_textures(c, *c.d.exec, t);
  if (e == Error::None) e = ending_frames(c, t);
  // The textures go whatever happened; the surfaces stay on the list.
  for (void* texture : {t.background, t.credits}) {
    if (!texture) continue;
    MorivantaRequest r;
    r.type = MorivantaReq::TextureDestroy;
    r.texture = texture;
    const Error d = c.exec(r);
    // The first error wins; a failed destroy does not hide an earlier one and does not stop the
    // second texture from being destroyed.
    if (e == Error::None) e = d;
  }
  return e;
}

// --- The calls -------------------------------------------------------------------------------

Error set_result_button(MvCall& c, uint32_t n) {
  KZ3_TRY_READ(held, button(c, n));
  return c.result16(held ? 1 : 0);
}

Error dispatch(MvCall& c, uint32_t n) {
  MorivantaDriver& d = c.d;
  switch (n) {
    case 94: return save_palette(c);
    case 95: {
      KZ3_TRY_READ(vm, c.vm_palette());
      std::memcpy(vm, d.palette_save, kMorivantaPaletteBytes);
      return Error::None;
    }
    case 96: {
      KZ3_TRY_READ(vm, c.vm_palette());
      std::memcpy(vm, d.low_palette, kMorivantaLowPaletteBytes);
      return Error::None;
    }
    case 97: return set_result_button(c, 7);
    case 99:
    case 144: return set_result_button(c, 0);
    // Button 0 is read before each wait, so this returns at once when it is already up.
    case 100: {
      uint32_t mark = 0;
      while (true) {
        KZ3_TRY_READ(held, button(c, 0));
        if (!held) return Error::None;
        KZ3_TRY(sys_wait_frame(c.t, &mark));
      }
    }
    case 101: {
      KZ3_TRY_READ(now, clock(c));
      d.util.timer = now;
      return Error::None;
    }
    case 102: {
      KZ3_TRY_READ(now, clock(c));
      // Call 101 must come first, since the timer still holds its clock reading here. Started at
      // 5000 and read at 5100, it becomes (-100 + 800) / 200 = 3, the value timer_wait then uses.
      // The start time is gone afterwards.
      d.util.timer = (d.util.timer - now + 800) / 200;
      return Error::None;
    }
    case 103: return move_tick(c);
    case 105: return sepia(c);
    case 106: {
      KZ3_TRY_READ(vm, c.vm_palette());
      // 64 bytes are 16 entries of 4, so the low 16 colours stay as they are in the VM palette.
      std::memcpy(vm + 64, d.palette_save + 64, kMorivantaPaletteBytes - 64);
      return fade_shown(c, vm);
    }
    case 107: return morivanta_player_name(c, false);
    case 111: return backlog_number(c);
    case 127: return scroll(c);
    case 128: return quake(c);
    case 129: return spin_start(c);
    case 130: return spin_end(c);
    case 131:
      KZ3_TRY(screen_palette(c, d.palette_save, 236));
      // Must follow the screen read above, because the low palette that call 96 restores is taken
      // from the fresh copy.
      std::memcpy(d.low_palette, d.palette_save, kMorivantaLowPaletteBytes);
      return Error::None;
    case 133: return morivanta_player_name(c, true);
    case 134:
    case 135:
    case 143: return sys_common(c.t, 0, c.p);
    case 136: return blend_colour(c);
    case 137: return force_wait(c);
    case 138: return ending(c);
    case 139: return timer_wait(c);
    case 140: return morivanta_result_playing(c, 0);
    case 141: {
      KZ3_TRY_READ(now, clock(c));
      d.util.clock_start = now;
      return Error::None;
    }
    case 142: return clock_get(c);
    default: return Error::UnimplementedUtility;
  }
}

}  // namespace

Error morivanta_util_call(MorivantaDriver& d, uint32_t n, VmParams& p) {
  KZ3_TRY_READ(t, sys_call_services(d.services));
  // The range is tested before the number is used as an index. An empty name also refuses the
  // call, so a new case in dispatch needs its entry in util_names to be reached.
  if (n < 94 || n > 144 || kUtilNamesMorivanta[n].empty()) return Error::UnimplementedUtility;
  MvCall c{d, *t, p, kUtilNamesMorivanta[n]};
  return dispatch(c, n);
}

Error morivanta_util_slot(void* payload, uint32_t n, VmParams& p) {
  // Only null can be caught here; the payload is otherwise taken to be a MorivantaDriver.
  if (!payload) return Error::IncompatibleDriverState;
  return morivanta_util_call(*static_cast<MorivantaDriver*>(payload), n, p);
}

namespace {
constexpr MorivantaUtilNames util_names() {
  // Entries not set below stay empty, which marks their numbers as not offered.
  MorivantaUtilNames t{};
  t[94] = "morivanta_save_palette";
  t[95] = "morivanta_restore_palette";
  t[96] = "morivanta_reset_low_palette";
  t[97] = "morivanta_ctrl_is_down";
  t[99] = "morivanta_activate_is_down";
  t[100] = "morivanta_wait_until_activate_is_up";
  t[101] = "morivanta_timer_init";
  t[102] = "morivanta_timer_set";
  t[103] = "morivanta_move_tick";
  t[105] = "morivanta_crossfade_sepia";
  t[106] = "morivanta_crossfade_high_palette";
  t[107] = "morivanta_load_player_name";
  t[111] = "morivanta_backlog_add_number";
  t[127] = "morivanta_scroll";
  t[128] = "morivanta_quake";
  t[129] = "morivanta_tiliane_spin_start";
  t[130] = "morivanta_tiliane_spin_end";
  t[131] = "morivanta_save_current_palette";
  t[133] = "morivanta_save_player_name";
  t[134] = "util_warn_unimplemented";
  t[135] = "util_warn_unimplemented";
  t[136] = "morivanta_palette_blend_color";
  t[137] = "morivanta_force_wait";
  t[138] = "morivanta_ending";
  t[139] = "morivanta_timer_wait";
  t[140] = "morivanta_bgm_is_playing";
  t[141] = "morivanta_clock_start";
  t[142] = "morivanta_clock_get";
  t[143] = "util_warn_unimplemented";
  t[144] = "morivanta_activate_is_down";
  return t;
}
}  // namespace

// A const at namespace scope is local to its source file by default; extern lets other files link
// to the table.
extern const MorivantaUtilNames kUtilNamesMorivanta = util_names();

}  // namespace kz3
