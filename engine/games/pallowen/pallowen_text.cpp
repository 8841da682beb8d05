// games/pallowen/pallowen_text.cpp: the characters of pallowen's texts and their
// advances.
#include <algorithm>
#include <cstdint>
#include <cmath>

#include "core/codepage.h"
#include "games/pallowen/pallowen_private.h"

namespace kz3 {

// Turns code page 932 text into glyph codes, lays them out in the message window and carries that
// window through clearing, waiting for the player and restoring its band. pallowen_draw_text hands
// the text to the host, reads the window's system variables and picks a layout: whole 8-pixel
// cells (grid) or a pixel pen with word wrap (scaled). Both store the cursor variables for the
// next call, and scaled also keeps its exact position in d.pen. pallowen_commit_message relies on
// band strips saved earlier in slot 4. The starting channel volumes are sent from here too.
PallowenChar pallowen_decode_char(const uint8_t* text, size_t length, size_t i) {
  const uint8_t b = text[i];
  if (b < 0x80) return {b, 1, 0};
  // Half-width katakana map by a fixed offset: 0xA1 + 0xFEC0 = 0xFF61.
  if (b >= 0xA0 && b <= 0xDF) return {b + 0xFEC0u, 1, 0};
  // A lead byte at the end of the text gets trail 0, which the next test rejects, so nothing past
  // the end is read.
  const uint8_t t = i + 1 < length ? text[i + 1] : 0;
  // A bad trail byte yields a wide question mark but consumes just the lead byte, so the following
  // byte is decoded on its own.
  if (t < 0x40 || t > 0xFC || t == 0x7F) return {0x3F, 1, 1};
  // Each lead byte owns 192 table entries, starting at trail 0x40. The pair 0x81 0x93 reads entry
  // 1 * 192 + 83 = 275.
  return {codepage_table_932[(b & 0x7F) * 192 + (t - 0x40)], 2, 1};
}

namespace {

bool scaled(float s) { return std::isfinite(s) && std::fabs(s - 1.0f) >= 0.001f; }

}  // namespace

// A non-zero width from the hook wins; a failed or zero answer falls back to the nominal width,
// scaled when a scale is set. With nominal 24 and scale 1.5 the fallback is 36.
Result<uint32_t> pallowen_glyph_advance(PallowenDriver& d, uint32_t code, uint32_t bytes,
                                        uint32_t nominal) {
  const bool scale = scaled(d.text_scale);
  if (!d.text_flag && !scale) return nominal;
  if (d.glyph_advance) {
    Result<uint32_t> w = d.glyph_advance(d.glyph_ctx, code, bytes);
    if (w.ok() && w.value != 0) return w.value;
  }
  if (!scale) return nominal;
  const float s = std::clamp(d.text_scale, 0.5f, 2.0f);
  return static_cast<uint32_t>(std::lround(double(nominal) * s));
}

}  // namespace kz3

namespace kz3 {

// Maps 0..kPallowenVolumeFull linearly to -6000..0, so half volume gives -3000. Oversized values
// are clamped in d.volumes itself, and d.levels changes only once the engine has accepted the
// command.
Error pallowen_start_volumes(PallowenDriver& d) {
  static constexpr uint32_t kChannels[3] = {0, 1, 4};
  for (int i = 0; i < 3; ++i) {
    uint32_t& v = d.volumes[i];
    if (v > kPallowenVolumeFull) v = kPallowenVolumeFull;
    const int32_t level =
        static_cast<int32_t>(std::lround(double(v) / kPallowenVolumeFull * 6000.0)) - 6000;
    EngineCommand c;
    c.number = EngineCommandKind::ChannelVolume;
    engine_command_set_field(c, 0, kChannels[i]);
    engine_command_set_field(c, 1, static_cast<uint32_t>(level));
    KZ3_TRY(pallowen_engine(d, c));
    d.levels[i] = level;
  }
  return Error::None;
}

}  // namespace kz3

namespace kz3 {
namespace {

struct Window {
  // start_x, end_x and cursor_x count 8-pixel cells; line_space and cursor_y are pixels.
  uint16_t surface, start_x, end_x, line_space, cursor_x, cursor_y;
};

Result<Window> read_window(VmMemory& m) {
  Window w{};
  // vars and out are paired by position, so both lists must keep the same order.
  const SysVar vars[6] = {SysVar::DstSurface, SysVar::TextStartX, SysVar::TextEndX,
                          SysVar::LineSpace,  SysVar::TextCursorX, SysVar::TextCursorY};
  uint16_t* out[6] = {&w.surface, &w.start_x, &w.end_x, &w.line_space, &w.cursor_x, &w.cursor_y};
  for (int i = 0; i < 6; ++i) {
    KZ3_TRY_READ(v, vm_sysvar_read(m, vars[i]));
    *out[i] = v;
  }
  return w;
}

Error set_cursor(VmMemory& m, uint16_t x, uint16_t y) {
  KZ3_TRY(vm_sysvar_write(m, SysVar::TextCursorX, x));
  return vm_sysvar_write(m, SysVar::TextCursorY, y);
}

// This pair is the code page's full-width percent sign, so the layouts break the line there
// instead of drawing it.
bool line_break(const uint8_t* t, size_t n, size_t i) {
  return t[i] == 0x81 && i + 1 < n && t[i + 1] == 0x93;
}

Error grid(PallowenDriver& d, VmMemory& m, const Window& w, const uint8_t* t, size_t n) {
  const int64_t right = int64_t{w.start_x} + w.end_x;
  int64_t x = w.cursor_x, y = w.cursor_y;
  for (size_t i = 0; i < n;) {
    if (line_break(t, n, i)) {
      y += w.line_space;
      x = w.start_x;
      i += 2;
      continue;
    }
    const PallowenChar c = pallowen_decode_char(t, n, i);
    const int64_t width = c.wide ? 2 : 1;
    // A glyph may end exactly on the right edge: with right at 78, a wide glyph at cell 76 fits
    // and one at 77 wraps.
    if (x + width > right) {
      x = w.start_x;
      y += w.line_space;
    }
    if (x * 8 > INT32_MAX || y > INT32_MAX) return Error::InvalidArgument;
    KZ3_TRY(d.draw_glyph(d.glyph_ctx, int32_t(x * 8), int32_t(y), w.surface, c.code));
    x += width;
    i += c.bytes;
  }
  return set_cursor(m, uint16_t(x), uint16_t(y));
}

bool scaled_text(const PallowenDriver& d) {
  return d.text_flag || (std::isfinite(d.text_scale) && std::fabs(d.text_scale - 1.0f) >= 0.001f);
}

// Leaves v alone for a scale near 1 or not finite; otherwise the scale is held to 0.5..2, so 16 at
// scale 3 becomes 32.
int64_t scale_up(const PallowenDriver& d, int64_t v) {
  if (!std::isfinite(d.text_scale) || std::fabs(d.text_scale - 1.0f) < 0.001f) return v;
  const float s = std::clamp(d.text_scale, 0.5f, 2.0f);
  return std::lround(double(v) * s);
}

int64_t advance(PallowenDriver& d, const PallowenChar& c) {
  if (d.glyph_advance) {
    Result<uint32_t> a = d.glyph_advance(d.glyph_ctx, c.code, c.bytes);
    if (a.ok() && a.value != 0) return a.value;
  }
  return scale_up(d, c.wide ? 16 : 8);
}

Error scaled(PallowenDriver& d, VmMemory& m, const Window& w, const uint8_t* t, size_t n) {
  const int64_t left = int64_t{w.start_x} * 8;
  const int64_t r = int64_t{w.start_x} + w.end_x;
  // Falls back to the 640-pixel screen edge when end_x is 0 or the sum reaches 80 cells. Start 2
  // and end 70 give 72 * 8 = 576.
  const int64_t right = w.start_x < r && r < 80 ? r * 8 : 640;
  int64_t line = w.line_space ? w.line_space : 16;
  line = std::clamp<int64_t>(scale_up(d, line), 1, 65535);
  auto& pen = d.pen;
  // The cursor variable holds whole cells, so a pen at pixel 101 is stored as cell 12, or pixel
  // 96. The exact pen is resumed while the cursor is still where the last call left it; a moved
  // cursor restarts the pen from its cell.
  if (!pen.valid || w.cursor_x != pen.last_cursor_x || w.cursor_y != pen.last_cursor_y) {
    pen.x = uint32_t{w.cursor_x} * 8;
    pen.y = w.cursor_y;
    pen.valid = 1;
  }
  int64_t x = pen.x, y = pen.y;
  auto next_line = [&] {
    x = left;
    y += line;
  };
  for (size_t i = 0; i < n;) {
    if (t[i] == 0x0A || line_break(t, n, i)) {
      next_line();
      i += t[i] == 0x0A ? 1 : 2;
      continue;
    }
    const PallowenChar c = pallowen_decode_char(t, n, i);
    const int64_t a = advance(d, c);
    // A space looks ahead to the next word and is dropped for a line break if both do not fit. At
    // x 520 with a space of 8 and a word of 50, 578 passes a right edge of 576 and wraps.
    if (c.code == 0x20 && x > left) {
      int64_t word = 0;
      for (size_t k = i + 1; k < n && t[k] != 0x0A && t[k] != 0x20 && !line_break(t, n, k);) {
        const PallowenChar w2 = pallowen_decode_char(t, n, k);
        word += advance(d, w2);
        k += w2.bytes;
      }
      if (x + a + word > right) {
        next_line();
        i += c.bytes;
        continue;
      }
    } else if (x > left && x + a > right) {
      // Requiring x > left lets a glyph wider than the window be drawn at the line start instead
      // of wrapping again.
      next_line();
    }
    if (x > INT32_MAX || y > INT32_MAX) return Error::InvalidArgument;
    KZ3_TRY(d.draw_glyph(d.glyph_ctx, int32_t(x), int32_t(y), w.surface, c.code));
    x += a;
    i += c.bytes;
  }
  const int64_t cx = std::min<int64_t>(std::max<int64_t>(x, 0) >> 3, 65535);
  const uint16_t cy = static_cast<uint16_t>(y);
  pen.x = static_cast<uint32_t>(std::clamp<int64_t>(x, 0, UINT32_MAX));
  pen.y = cy;
  // These must equal the values written by set_cursor, or the next call would take the cursor for
  // moved and lose the pixel remainder.
  pen.last_cursor_x = uint16_t(cx);
  pen.last_cursor_y = cy;
  return set_cursor(m, uint16_t(cx), cy);
}

Error host_capture(GameVmState& vm, std::string_view text) {
  if (!vm.services.text_command_execute) return Error::UnboundOperation;
  HostRequest r;
  r.kind = HostRequestKind::TextCapture;
  r.text = text;
  return vm.services.text_command_execute(vm.service_context, vm, r);
}

Result<int32_t> band_y(PallowenDriver& d) {
  if (!d.band_offset) return Error::UnboundOperation;
  const int64_t y = int64_t{371} + *d.band_offset;
  if (y != int32_t(y)) return Error::InvalidArgument;
  return int32_t(y);
}

}  // namespace

Error pallowen_draw_text(PallowenDriver& d, std::string_view text) {
  KZ3_TRY_READ(services, sys_call_services(d.services));
  if (!d.draw_glyph) return pallowen_missing(d, "the glyph hooks are not wired");
  text = vm_cstr_slice(text.data(), text.size());
  GameVmState& vm = *services->vm;
  // The capture comes before the window is read and before any glyph, so a host error leaves
  // screen and cursor untouched by this function.
  KZ3_TRY(host_capture(vm, text));
  VmMemory& m = *vm.memory;
  KZ3_TRY_READ(w, read_window(m));
  const auto* t = reinterpret_cast<const uint8_t*>(text.data());
  return scaled_text(d) ? scaled(d, m, w, t, text.size()) : grid(d, m, w, t, text.size());
}

Error pallowen_clear_text_window(PallowenDriver& d) {
  KZ3_TRY_READ(t, sys_call_services(d.services));
  VmMemory& m = *t->vm->memory;
  // Dropping the pen makes the next scaled text start from the cursor set below.
  d.pen.valid = 0;
  KZ3_TRY_READ(sx, vm_sysvar_read(m, SysVar::TextStartX));
  KZ3_TRY_READ(sy, vm_sysvar_read(m, SysVar::TextStartY));
  KZ3_TRY_READ(ex, vm_sysvar_read(m, SysVar::TextEndX));
  KZ3_TRY_READ(ey, vm_sysvar_read(m, SysVar::TextEndY));
  KZ3_TRY_READ(surface, vm_sysvar_read(m, SysVar::DstSurface));
  KZ3_TRY_READ(bg, vm_sysvar_read(m, SysVar::BgColor));
  // Both ends are inclusive, x in cells and y in pixels: cells 2 to 77 give 75 * 8 + 8 = 608
  // pixels. An empty window skips the fill but still resets the cursor.
  const int64_t w = (int64_t{ex} - sx) * 8 + 8, h = int64_t{ey} - sy + 1;
  if (w > 0 && h > 0) {
    PallowenCommand c;
    c.type = PallowenCommandType::Fill;
    c.rect = {int32_t(sx) * 8, int32_t(sy), int32_t(w), int32_t(h)};
    c.slot = surface;
    c.colour = (bg >> 8) + 10u;
    KZ3_TRY(pallowen_command(d, c));
  }
  return set_cursor(m, sx, sy);
}

Error pallowen_restore_message_band(PallowenDriver& d) {
  VmMemory& m = *d.services->vm->memory;
  KZ3_TRY_READ(y, band_y(d));
  KZ3_TRY(pallowen_engine(d, pallowen_copy_command({0, 80, 640, 74}, 4, {0, y}, 0)));
  KZ3_TRY_READ(sx, vm_sysvar_read(m, SysVar::TextStartX));
  KZ3_TRY_READ(sy, vm_sysvar_read(m, SysVar::TextStartY));
  return set_cursor(m, sx, sy);
}

// Polls once per frame until button 0 or 7 ends the message. Button 1 toggles the hidden state,
// during which 0 and 7 are not polled.
Error pallowen_commit_message(PallowenDriver& d) {
  KZ3_TRY_READ(services, sys_call_services(d.services));
  EngineServiceTable& t = *services;
  if (!t.input_state) return Error::UnboundOperation;
  EngineCommand capture;
  capture.number = EngineCommandKind::TextCapture;
  KZ3_TRY(pallowen_engine(d, capture));
  auto wait_release = [&](uint32_t b) {
    EngineCommand c;
    c.number = EngineCommandKind::WaitRelease;
    engine_command_set_field(c, 0, b);
    return pallowen_engine(d, c);
  };
  bool hidden = false;
  for (;;) {
    if (!hidden) {
      KZ3_TRY_READ(confirm, t.input_state(t.context, 0));
      if (confirm) {
        // Waiting for release keeps one press from also confirming the next message. Button 7 has
        // no such wait, so holding it runs through messages.
        KZ3_TRY(wait_release(0));
        break;
      }
      KZ3_TRY_READ(ctrl, t.input_state(t.context, 7));
      if (ctrl) {
        KZ3_TRY(pallowen_engine(d, pallowen_sleep_command(16)));
        break;
      }
    }
    KZ3_TRY_READ(cancel, t.input_state(t.context, 1));
    if (cancel) {
      KZ3_TRY(wait_release(1));
      KZ3_TRY_READ(y, band_y(d));
      // The saved screen strip over the band (a plain copy).
      KZ3_TRY(pallowen_engine(d, pallowen_copy_command({0, 160, 640, 74}, 4, {0, y}, 0)));
      PallowenCommand a;
      a.type = PallowenCommandType::Anim;
      a.slot = 1;
      // Slot 1's animation runs again while the band is hidden and is halted when it returns, the
      // same 4 and 3 as in anim_halt_slot1.
      a.sub = hidden ? 3 : 4;
      KZ3_TRY(pallowen_command(d, a));
      hidden = !hidden;
    }
    KZ3_TRY(pallowen_frame(d));
    KZ3_TRY(pallowen_engine(d, pallowen_sleep_command(16)));
  }
  KZ3_TRY(pallowen_restore_message_band(d));
  PallowenCommand stop;
  stop.type = PallowenCommandType::VoiceStop;
  stop.channel = 0;
  return pallowen_command(d, stop);
}

}  // namespace kz3
