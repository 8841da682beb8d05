// runtimes/tavernoki2/tavernoki2_system.cpp: what the core VM asks of the game:
// the host-request hook with its System calls 0 to 21 (text positions,
// numbers, the cursor, animation sequences, palettes, surface commands,
// waits, far calls, input checks and the memory lookups), the text runs,
// the Util calls and the flat menu run. Every call is announced to the
// trace-event callback before and after it; every VM memory access is
// checked against the image.
#include <cstring>

#include "core/byte_order.h"
#include "runtimes/tavernoki2/tavernoki2.h"

namespace kz3 {
namespace {

// Lives for one System or Util call and holds references only, so the machine and the parameters
// must outlast it.
struct Sys {
  Tavernoki2Machine& m;
  const VmParams& p;
};

// The parameter list supplies only the count and the kinds; the value comes from the VM's own
// slot. An index past the count is not an error: it yields what the slot holds, or 0 beyond
// kCoreParamSlots. Callers that care whether a parameter was given test the count themselves.
Result<uint32_t> num(const Sys& s, uint32_t i) {
  if (s.p.count > i && s.p.entries[i].kind != kParamNumber)
    return Error::InvalidTavernoki2NumericParameter;
  return i < kCoreParamSlots ? s.m.vm.params[i].number : 0u;
}

Result<uint16_t> sysvar(Tavernoki2Machine& m, T2SysVar v) {
  return vm_mem_read16(m.memory, t2_sysvar(v));
}
Error set_sysvar(Tavernoki2Machine& m, T2SysVar v, uint16_t value) {
  return vm_mem_write16(m.memory, t2_sysvar(v), value);
}
Result<uint16_t> flags_of(Tavernoki2Machine& m) { return sysvar(m, T2SysVar::Flags); }

// Kinds 1 and 2 bracket a System call with its number first and the parameter count second; kinds
// 3 and 4 bracket a Util call with the count first.
Error event(Tavernoki2Machine& m, uint8_t kind, uint32_t a, uint32_t b) {
  Tavernoki2TraceEvent e;
  e.kind = kind;
  e.values[0] = a;
  e.values[1] = b;
  return m.host_callbacks.trace_event(*m.host_callbacks.context, e);
}

// Clamping instead of truncating keeps a large number invalid: 0x100 becomes 0xFF, which the
// surface command rejects, where a plain cast would turn it into surface 0.
uint8_t surface_number(uint32_t v) { return v > 0xFF ? 0xFF : static_cast<uint8_t>(v); }

// There is no range test here, so scan must be a valid index into keys.
bool key(const Tavernoki2Input& in, uint32_t scan) { return in.keys[scan] != 0; }
bool confirm_held(const Tavernoki2Input& in) {
  return key(in, 40) || key(in, 88) || key(in, 44) || in.left_button;
}
bool cancel_held(const Tavernoki2Input& in) { return key(in, 41) || key(in, 73) || in.right_button; }
bool shift(const Tavernoki2Input& in) { return key(in, 225) || key(in, 229); }
bool ctrl(const Tavernoki2Input& in) { return key(in, 224) || key(in, 228); }

// The input-check selectors of System 18 and the menu run.
bool selector_held(const Tavernoki2Input& in, uint32_t selector) {
  switch (selector) {
    case 0: return confirm_held(in);
    case 1: return cancel_held(in);
    case 2: return key(in, 82) || key(in, 96);
    case 3: return key(in, 81) || key(in, 90);
    case 4: return key(in, 80) || key(in, 92);
    case 5: return key(in, 79) || key(in, 94);
    case 6: return shift(in);
    case 7: return ctrl(in);
    case 9: return key(in, 44);
    case 10: return key(in, 42);
    case 11: return key(in, 75);
    case 12: return key(in, 78);
    default: return false;
  }
}

// One input step: its error, and whether the game goes on (the step's
// answer, the quit byte and the running query).
Tavernoki2Answer step_running(Tavernoki2Machine& m) {
  const Tavernoki2Answer step = tavernoki2_input_wait(m.input);
  if (step.error != Error::None || step.value != 1) return step;
  return tavernoki2_still_running(m.input);
}

// --- Text ----------------------------------------------------------------------------

// Draws one character at the text cursor and moves the cursor on.
Error put_char(Tavernoki2Machine& m, uint8_t mode, uint16_t code, bool dbcs, bool number_wrap) {
  KZ3_TRY_READ(dst, sysvar(m, T2SysVar::DstSurface));
  if (dst >= kTavernoki2Surfaces) return Error::InvalidTavernoki2Surface;
  KZ3_TRY_READ(cx, sysvar(m, T2SysVar::TextCursorX));
  KZ3_TRY_READ(cy, sysvar(m, T2SysVar::TextCursorY));
  KZ3_TRY_READ(weight, sysvar(m, T2SysVar::FontWeight));
  Tavernoki2Surface& target = m.display.surfaces[dst];
  // The cursor column counts units of 8 pixels while the row is in pixels: column 5 is pixel 40.
  const int32_t x = cx * 8, y = cy;
  const uint8_t colour = m.text_colours[1];
  KZ3_TRY(tavernoki2_draw_glyph(m.display, target, mode, x, y, code, colour));
  // Weight 1 adds a copy one pixel to the right, weight 2 one pixel down, and weight 3 both plus
  // the diagonal, four draws in all. As x is a multiple of 8, x | 1 equals x + 1.
  if (weight == 1 || weight == 3)
    KZ3_TRY(tavernoki2_draw_glyph(m.display, target, mode, x | 1, y, code, colour));
  if (weight == 2 || weight == 3)
    KZ3_TRY(tavernoki2_draw_glyph(m.display, target, mode, x, y + 1, code, colour));
  if (weight == 3) KZ3_TRY(tavernoki2_draw_glyph(m.display, target, mode, x | 1, y + 1, code, colour));
  KZ3_TRY_READ(space, sysvar(m, T2SysVar::CharSpace));
  KZ3_TRY_READ(end_x, sysvar(m, T2SysVar::TextEndX));
  // CharSpace is in pixels and the step in columns: 16 gives 2 columns for a double-byte character
  // and 1 for a single-byte one.
  const uint16_t step = static_cast<uint16_t>(dbcs ? space >> 3 : space >> 4);
  uint16_t col = static_cast<uint16_t>(cx + step);
  uint16_t row = cy;
  const uint32_t test = number_wrap ? (space >> 3) : step;
  // The test asks whether another character fits. With CharSpace 16, double-byte text and TextEndX
  // 79, drawing at column 76 moves to 78 and stays, since 78 + 2 is not above 80; drawing at 78
  // gives 80 + 2 and wraps. Numbers reserve the double width even for one-byte digits. The sums
  // are 32-bit, so a TextEndX of 0xFFFF does not wrap.
  if (uint32_t{col} + test > uint32_t{end_x} + 1) {
    KZ3_TRY_READ(start_x, sysvar(m, T2SysVar::TextStartX));
    KZ3_TRY_READ(line, sysvar(m, T2SysVar::LineSpace));
    col = start_x;
    row = static_cast<uint16_t>(row + line);
  }
  KZ3_TRY(set_sysvar(m, T2SysVar::TextCursorX, col));
  return set_sysvar(m, T2SysVar::TextCursorY, row);
}

Error present_if_screen(Tavernoki2Machine& m) {
  KZ3_TRY_READ(dst, sysvar(m, T2SysVar::DstSurface));
  // Surface 0 is the one that gets presented; text drawn on another surface stays unseen until it
  // is copied there.
  if (dst == 0) return tavernoki2_present(m.display, true);
  return Error::None;
}

Error text_run(Tavernoki2Machine& m, const TextRequest& t) {
  const uint8_t mode = t.text_kind;
  const std::string_view s = t.text;
  // Bit 0 of the kind selects byte pairs, high byte first. A lone last byte is dropped.
  if (mode & 1) {
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
      const auto code = static_cast<uint16_t>(static_cast<uint8_t>(s[i]) << 8 |
                                              static_cast<uint8_t>(s[i + 1]));
      KZ3_TRY(put_char(m, mode, code, true, false));
    }
  } else {
    for (char c : s) KZ3_TRY(put_char(m, mode, static_cast<uint8_t>(c), false, false));
  }
  return present_if_screen(m);
}

Error display_number(Sys& s) {
  Tavernoki2Machine& m = s.m;
  KZ3_TRY_READ(v, num(s, 0));
  // Digits are stored by place, units at index 1: 1234 gives d[1] = 4 up to d[4] = 1. Index 0 is
  // unused and index 6 is always 0, a leading zero for a forced width of six.
  uint32_t d[7] = {0, v % 10, v / 10 % 10, v / 100 % 10, v / 1000 % 10,
                   static_cast<uint8_t>(v / 10000), 0};
  KZ3_TRY_READ(flags, sysvar(m, T2SysVar::DisplayNumberFlags));
  // The low byte of the flags forces a digit count, with leading zeros: 305 at count 5 prints
  // 00305. Zero means as many as the value needs, so 305 prints three.
  uint32_t count = flags & 0xFF;
  if (count == 0) {
    count = d[5] != 0             ? 5
            : v % 10000 > 999     ? 4
            : v % 1000 > 99       ? 3
            : v % 100 > 9         ? 2
                                  : 1;
  }
  // d ends at index 6, so a larger count has to stop before the loop reads from it.
  if (count > 6) return Error::UnboundTavernoki2NumericStackDigit;
  const bool one_byte = flags & 0x100;
  // Counts down from the highest place, so the most significant digit comes first.
  for (uint32_t k = count; k >= 1; --k) {
    // 0x30 is the ASCII zero and 0x824F the full-width zero of CP932; the other digits follow each
    // of them in order.
    const uint16_t code = static_cast<uint16_t>(one_byte ? 0x30 + d[k] : 0x824F + d[k]);
    // With this bit set nothing is drawn. The 32-bit variable 18 moves on by the bytes the digits
    // would take, so three full-width digits add 6.
    if (flags & 0x400) {
      KZ3_TRY_READ(n, vm_mem_read32(m.memory, t2_var32(18)));
      KZ3_TRY(vm_mem_write32(m.memory, t2_var32(18), n + (one_byte ? 1 : 2)));
    } else {
      KZ3_TRY(put_char(m, one_byte ? 0 : 1, code, !one_byte, true));
    }
  }
  return present_if_screen(m);
}

// --- The cursor --------------------------------------------------------------------------

Error pointer_hook(void* ctx, uint8_t* flag) {
  const Tavernoki2Answer a = tavernoki2_input_query_flag(*static_cast<Tavernoki2Machine*>(ctx));
  *flag = a.value;
  return a.error;
}

Error cursor(Sys& s) {
  Tavernoki2Machine& m = s.m;
  KZ3_TRY_READ(sub, num(s, 0));
  const Tavernoki2PlatformOps& ops = *m.input.ops;
  switch (sub) {
    case 0:
      // cursor_shown keeps repeated calls from reaching the platform again.
      if (m.cursor_shown == 0) {
        ops.show_cursor(1);
        m.cursor_shown = 1;
      }
      return Error::None;
    case 2: {
      TacticsPointerRecord r;
      r.renderer = m.input.renderer;
      r.position_hook = {&m, pointer_hook};
      const InputPosition p = ops.pointer(r);
      if (p.error != Error::None) return p.error;
      KZ3_TRY(set_sysvar(m, T2SysVar::CursorX, static_cast<uint16_t>(p.x)));
      return set_sysvar(m, T2SysVar::CursorY, static_cast<uint16_t>(p.y));
    }
    case 3: {
      KZ3_TRY_READ(x, num(s, 1));
      KZ3_TRY_READ(y, num(s, 2));
      // The parameter is read as signed and widened first, so adding the 40-pixel shift cannot
      // overflow near the 32-bit limit.
      const int64_t wy = int64_t{static_cast<int32_t>(y)} + (m.switches[2] ? 40 : 0);
      int32_t wx = 0, wyw = 0;
      ops.logical_to_window(m.input.renderer, static_cast<float>(static_cast<int32_t>(x)),
                            static_cast<float>(wy), &wx, &wyw);
      ops.warp_mouse(m.input.window, wx, wyw);
      return Error::None;
    }
    case 4: {
      KZ3_TRY_READ(n, num(s, 1));
      // The cursor number is doubled and offset in 16 bits: n = 3 asks for 131.
      return m.host_callbacks.load_cursors(*m.host_callbacks.context,
                                           static_cast<uint16_t>(static_cast<uint16_t>(n) * 2 + 125));
    }
    default: return Error::None;
  }
}

// --- Palette, graphics and waits ----------------------------------------------------------

Error palette(Sys& s) {
  Tavernoki2Machine& m = s.m;
  KZ3_TRY_READ(op, num(s, 0));
  if (op > 1) return Error::None;
  // A working copy, so that the optional fill value leaves the image palette unchanged. The fill
  // sets all four bytes of every entry.
  uint8_t p[256][4];
  std::memcpy(p, m.image_palette, sizeof p);
  if (s.p.count >= 2) {
    KZ3_TRY_READ(fill, num(s, 1));
    std::memset(p, static_cast<uint8_t>(fill), sizeof p);
  }
  Tavernoki2Display& d = m.display;
  if (op == 0) {
    if (!d.display_open) return Error::Tavernoki2VideoNotInitialized;
    std::memcpy(d.palette, p, sizeof p);
    d.dirty = 1;
    return Error::None;
  }
  std::memcpy(m.fade_target, p, sizeof p);
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) {
      const int cur = d.palette[i][c], t = p[i][c];
      // The step is a sixteenth of the distance plus one, so a channel that differs never gets a
      // step of 0: a distance of 255 gives 16 and a distance of 5 gives 1. Only the first three
      // bytes of an entry take part.
      m.fade_steps[i][c] = cur == t ? 0 : static_cast<uint8_t>(((t > cur ? t - cur : cur - t) >> 4) + 1);
    }
  // Target and steps must be complete before this is set. The loop does not change fade_active
  // itself; it ends when the flag is cleared during the input wait.
  m.fade_active = 1;
  while (m.fade_active == 1) {
    const Tavernoki2Answer step = tavernoki2_input_wait(m.input);
    if (step.error != Error::None) return step.error;
    // A stopped game is an error here, whereas the wait and menu loops end quietly with no error.
    if (step.value != 1) return Error::Tavernoki2WindowClosed;
  }
  return tavernoki2_present_dirty(d);
}

Error graphics(Sys& s) {
  Tavernoki2Machine& m = s.m;
  KZ3_TRY_READ(op, num(s, 0));
  if (op > 5) return Error::UnsupportedTavernoki2GraphicsSelector;
  if (op == 4) return Error::UnsupportedTavernoki2GraphicsColorExchange;
  if (op == 5) return Error::UnsupportedTavernoki2GraphicsComposition;
  // Indexed by parameter number, so v[0] stays unused and parameters left out follow the rules of
  // num.
  uint32_t v[9] = {};
  for (uint32_t i = 1; i <= 8; ++i) {
    KZ3_TRY_READ(x, num(s, i));
    v[i] = x;
  }
  Tavernoki2SurfaceCommand c;
  // Horizontal values are columns of 8 pixels, vertical ones are pixels, and both ends are
  // inclusive. Columns 2 to 5 give x 16 and width (5 - 2) * 8 + 8 = 32; rows 10 to 19 give height
  // 10.
  c.src_x = static_cast<uint16_t>(v[1] * 8);
  c.src_y = static_cast<uint16_t>(v[2]);
  c.width = static_cast<uint16_t>((v[3] - v[1]) * 8 + 8);
  c.height = static_cast<uint16_t>(v[4] - v[2] + 1);
  // The mask drops only the three bits that multiplying by 8 would push out of 32 bits anyway.
  c.dst_x = static_cast<uint16_t>((v[6] & 0x1FFFFFFF) * 8);
  c.dst_y = static_cast<uint16_t>(v[7]);
  c.dst_surface = surface_number(v[8]);
  // Remembers which surface is changed and where, for the presenting step after the command.
  uint32_t written = c.dst_surface;
  uint16_t wx = c.dst_x, wy = c.dst_y;
  switch (op) {
    case 0:
      c.op = T2SurfaceOp::Copy;
      c.src_surface = surface_number(v[5]);
      break;
    case 1: {
      KZ3_TRY_READ(mask, sysvar(m, T2SysVar::MaskColor));
      c.op = T2SurfaceOp::KeyedCopy;
      c.src_surface = surface_number(v[5]);
      c.key = static_cast<uint8_t>(mask);
      break;
    }
    case 3:
      c.op = T2SurfaceOp::Exchange;
      c.src_surface = surface_number(v[5]);
      break;
    // Only operation 2 gets here. Its target is the surface in DstSurface and its rectangle sits
    // in the source fields, so the remembered surface and position have to be replaced to match.
    default: {
      KZ3_TRY_READ(dst, sysvar(m, T2SysVar::DstSurface));
      c.op = T2SurfaceOp::Fill;
      c.src_surface = surface_number(dst);
      c.key = m.text_colours[0];
      written = dst;
      wx = c.src_x;
      wy = c.src_y;
      break;
    }
  }
  KZ3_TRY(tavernoki2_surface_command(m.view.context, c));
  if (written != 0) return Error::None;
  // A surface may be larger than the screen, so a rectangle the command accepted can still fail
  // here, after the pixels were written.
  if (wx > kTavernoki2ScreenWidth || wy > kTavernoki2ScreenHeight ||
      c.width > kTavernoki2ScreenWidth - wx || c.height > kTavernoki2ScreenHeight - wy)
    return Error::Tavernoki2InvalidDirtyRectangle;
  return tavernoki2_present_dirty(m.display);
}

Error wait(Sys& s) {
  Tavernoki2Machine& m = s.m;
  Tavernoki2Input& in = m.input;
  KZ3_TRY_READ(p0, num(s, 0));
  // A nonzero parameter is a timed wait of a quarter as many ticks: 100 waits for 25. Zero waits
  // for a confirm press and its release.
  if (p0 != 0) {
    if (shift(in)) return Error::None;
    in.tick_count = 0;
    const uint32_t n = p0 >> 2;
    for (;;) {
      const Tavernoki2Answer go = step_running(m);
      if (go.error != Error::None) return go.error;
      if (!go.value) return Error::None;
      KZ3_TRY_READ(flags, flags_of(m));
      // Tested after the step, so parameters 1 to 3, which give n = 0, still run one input step.
      if ((flags & 0x10) || in.tick_count >= n || shift(in)) return Error::None;
    }
  }
  // Held ctrl skips the wait but still stops channel 1, as the full wait does.
  if (ctrl(in)) return tavernoki2_channel_stop(m.services, 1);
  for (;;) {
    const Tavernoki2Answer go = step_running(m);
    if (go.error != Error::None) return go.error;
    if (!go.value) break;
    KZ3_TRY_READ(flags, flags_of(m));
    if (confirm_held(in) || ctrl(in) || (flags & 0x10)) break;
  }
  KZ3_TRY(tavernoki2_channel_stop(m.services, 1));
  // Channel 1 stops at the press. This second loop then waits for the release, so that one long
  // press does not also satisfy the next wait. Ctrl or flag 0x10 ends it early.
  for (;;) {
    KZ3_TRY_READ(flags, flags_of(m));
    if (!confirm_held(in) || ctrl(in) || (flags & 0x10)) return Error::None;
    const Tavernoki2Answer go = step_running(m);
    if (go.error != Error::None) return go.error;
    if (!go.value) return Error::None;
  }
}

Error far_call(Sys& s) {
  Tavernoki2Machine& m = s.m;
  KZ3_TRY_READ(p0, num(s, 0));
  // The parameter is a VM address and must lie within the arena's address range; the test against
  // the area's actual size follows below.
  if (p0 < kTavernoki2ArenaBase || p0 >= kTavernoki2ArenaBase + kTavernoki2ArenaSize)
    return Error::Tavernoki2FarCallOutsideArena;
  const std::span<uint8_t> area = vm_file_data_area(m.memory);
  const uint64_t from = p0 - kTavernoki2ArenaBase;
  if (from >= area.size()) return Error::Tavernoki2FarCallOutsideArena;
  // The call runs nested: the current code position is set aside, the target code runs from its
  // first byte with base p0, and the saved state brings execution back to the caller's script.
  const VmCodeState saved = vm_core_code_save(m.vm);
  VmCodeState code;
  code.code = area.data() + from;
  code.length = kTavernoki2ArenaSize - from;
  code.base = p0;
  code.base_known = 1;
  code.ip = 0;
  vm_core_code_load(m.vm, code);
  KZ3_TRY(tavernoki2_mes_run(m));
  vm_core_code_load(m.vm, saved);
  return Error::None;
}

Error cursor_segment(Sys& s) {
  Tavernoki2Machine& m = s.m;
  KZ3_TRY_READ(p0, num(s, 0));
  KZ3_TRY_READ(p1, num(s, 1));
  KZ3_TRY_READ(table, num(s, 2));
  const uint16_t x = static_cast<uint16_t>(p0), y = static_cast<uint16_t>(p1);
  // 0xFFFF means no hit. A position off the screen gives it without the table being read.
  uint16_t result = 0xFFFF;
  if (x < kTavernoki2ScreenWidth && y < kTavernoki2ScreenHeight) {
    // Records are ten bytes: a 16-bit id, then left, top, right and bottom, with both edges
    // inclusive. The first match wins, so earlier records lie on top of later ones. An id of
    // 0xFFFF ends the table, but that last record must still have all ten bytes inside the image.
    for (uint64_t at = table;; at += 10) {
      if (!vm_mem_fits(m.memory, at, 10)) return Error::OutOfBounds;
      const uint8_t* r = m.vm_image + at;
      const uint16_t id = load_le16(r);
      if (id == 0xFFFF) break;
      if (load_le16(r + 2) <= x && x <= load_le16(r + 6) && load_le16(r + 4) <= y &&
          y <= load_le16(r + 8)) {
        result = id;
        break;
      }
    }
  }
  return vm_mem_write16(m.memory, t2_var16(18), result);
}

Error string_length(Sys& s) {
  Tavernoki2Machine& m = s.m;
  KZ3_TRY_READ(p0, num(s, 0));
  // The byte at p0 itself is not part of the count: the bytes 7, 65, 66, 0 give a length of 2.
  // Widening first keeps 0xFFFFFFFF + 1 from becoming address 0.
  const uint64_t start = uint64_t{p0} + 1;
  if (start >= m.memory.size) return Error::OutOfBounds;
  const void* nul = std::memchr(m.vm_image + start, 0, m.memory.size - start);
  if (!nul) return Error::UnterminatedTavernoki2String;
  const uint64_t n = static_cast<const uint8_t*>(nul) - (m.vm_image + start);
  return vm_mem_write32(m.memory, t2_var32(18), static_cast<uint32_t>(n));
}

Error system_work(Sys& s, uint32_t n) {
  Tavernoki2Machine& m = s.m;
  switch (n) {
    case 0: {
      KZ3_TRY_READ(w, sysvar(m, T2SysVar::FontWidth));
      KZ3_TRY_READ(h, sysvar(m, T2SysVar::FontHeight));
      if (w < 1 || w > 4096 || h < 1 || h > 4096) return Error::UnsupportedTavernoki2DefaultFont;
      m.display.text.cell_width = w;
      m.display.text.cell_height = h;
      return Error::None;
    }
    case 1: return display_number(s);
    case 2: return cursor(s);
    case 3: {
      KZ3_TRY_READ(type, num(s, 0));
      KZ3_TRY_READ(slot, num(s, 1));
      KZ3_TRY_READ(anim, num(s, 2));
      return tavernoki2_anim_control(m, type, slot, anim);
    }
    case 4: return tavernoki2_system_save(m, s.p);
    case 5: return tavernoki2_system_audio(m, s.p);
    case 6: return Error::UnsupportedTavernoki2VoiceCommand;
    case 7: return tavernoki2_system_data(m, s.p);
    case 8: return tavernoki2_system_image(m, s.p);
    case 9: return palette(s);
    case 10: return graphics(s);
    case 11: return wait(s);
    case 12: {
      KZ3_TRY_READ(c, num(s, 0));
      // A packed pair: 0x2F sets entry 0 to 2, the colour of graphics fills, and entry 1 to 15,
      // the colour of text.
      m.text_colours[0] = (c >> 4) & 15;
      m.text_colours[1] = c & 15;
      return Error::None;
    }
    case 13: return far_call(s);
    case 14: return cursor_segment(s);
    case 15: {
      KZ3_TRY_READ(v, num(s, 0));
      // Starts at one past the last slot, which is what MenuNo receives when no slot holds the
      // value. The first matching slot wins.
      uint16_t pos = kCoreFlatMenuEntries;
      for (uint16_t i = 0; i < kCoreFlatMenuEntries; ++i)
        if (m.vm.menu_slots[i] == static_cast<uint8_t>(v)) {
          pos = i;
          break;
        }
      return set_sysvar(m, T2SysVar::MenuNo, pos);
    }
    case 16: {
      Result<Tavernoki2LocalTime> t = m.host_callbacks.local_time();
      if (!t.ok()) return t.error;
      // The seven time fields go to the 16-bit variables 0 to 6 in the order the host returns
      // them.
      for (uint32_t i = 0; i < 7; ++i)
        KZ3_TRY(vm_mem_write16(m.memory, t2_var16(i), t.value.fields[i]));
      return Error::None;
    }
    case 18: {
      KZ3_TRY_READ(selector, num(s, 0));
      KZ3_TRY_READ(expected, num(s, 1));
      const uint32_t state = selector_held(m.input, selector) ? 1 : 0;
      return vm_mem_write32(m.memory, t2_var32(18), state == expected ? 1 : 0);
    }
    case 19: return Error::UnsupportedTavernoki2ExplicitBacklogCommand;
    case 21: return string_length(s);
    default: return Error::None;  // 17, 20 and above 21
  }
}

Error system_call(Tavernoki2Machine& m, const CallRequest& c) {
  // Stands in for a missing parameter list, so the code below can use a count of 0 instead of
  // testing for null.
  const VmParams empty{};
  const VmParams& p = c.params ? *c.params : empty;
  KZ3_TRY(event(m, 1, c.number, p.count));
  Sys s{m, p};
  KZ3_TRY(system_work(s, c.number));
  // Reached only when the call succeeded; a failing call leaves its opening event without a
  // closing one.
  return event(m, 2, c.number, p.count);
}

Error util_call(Tavernoki2Machine& m, const CallRequest& c) {
  const VmParams empty{};
  const VmParams& p = c.params ? *c.params : empty;
  KZ3_TRY(event(m, 3, p.count, c.number));
  Sys s{m, p};
  KZ3_TRY_READ(n, num(s, 0));
  if (n == 1) {
    KZ3_TRY_READ(grey, num(s, 1));
    // The setting is held twice, in the machine and in its view, and both have to change together.
    m.greyscale = grey != 0;
    m.view.grey = grey != 0;
  } else if (n == 0) {
    KZ3_TRY_READ(a1, num(s, 1));
    KZ3_TRY_READ(a2, num(s, 2));
    KZ3_TRY_READ(a3, num(s, 3));
    Result<uint32_t> r = m.host_callbacks.util(*m.host_callbacks.context, a1, a2, a3);
    if (!r.ok()) return r.error;
    // The host's 32-bit answer is cut to 16 bits. Selectors other than 0 and 1 produce only the
    // two events.
    KZ3_TRY(vm_mem_write16(m.memory, t2_var16(18), static_cast<uint16_t>(r.value)));
  }
  return event(m, 4, p.count, c.number);
}

// After a confirm or cancel: wait for its release, then up to 10 ticks.
Error menu_settle(Tavernoki2Machine& m, bool confirm) {
  Tavernoki2Input& in = m.input;
  for (;;) {
    KZ3_TRY_READ(flags, flags_of(m));
    if ((flags & 0x10) || !(confirm ? confirm_held(in) : cancel_held(in))) break;
    const Tavernoki2Answer go = step_running(m);
    if (go.error != Error::None) return go.error;
    if (!go.value) break;
  }
  // The ticks are counted from the release, not from the press, so this reset has to come after
  // the first loop.
  in.tick_count = 0;
  for (;;) {
    const Tavernoki2Answer running = tavernoki2_still_running(in);
    if (running.error != Error::None) return running.error;
    KZ3_TRY_READ(flags, flags_of(m));
    if (!running.value || (flags & 0x10) || shift(in) || in.tick_count > 10) return Error::None;
    const Tavernoki2Answer step = tavernoki2_input_wait(in);
    if (step.error != Error::None) return step.error;
    if (step.value != 1) return Error::None;
  }
}

Error menu_run(Tavernoki2Machine& m) {
  uint16_t count = 0;
  // Counts the entry addresses up to the first zero; an entry after a gap is not counted.
  while (count < kCoreFlatMenuEntries) {
    KZ3_TRY_READ(a, vm_mem_read32(m.memory, kVmMenuEntryAddresses + 4ull * count));
    if (a == 0) break;
    ++count;
  }
  KZ3_TRY(set_sysvar(m, T2SysVar::NrMenuEntries, count));
  // Procedure 38 runs once before the loop, 39 once in every round, and 32 to 37 in answer to
  // input.
  KZ3_TRY(tavernoki2_call_procedure(m, 38));
  Tavernoki2Input& in = m.input;
  for (;;) {
    KZ3_TRY_READ(flags, flags_of(m));
    // Both 0x08 and 0x10 end the menu here. After procedure 39 only 0x08 is tested, so a 0x10 set
    // there takes effect at the top of the next round.
    if (flags & 0x18) break;
    const Tavernoki2Answer step = tavernoki2_input_wait(in);
    if (step.error != Error::None) return step.error;
    if (step.value != 1) break;
    KZ3_TRY(tavernoki2_call_procedure(m, 39));
    KZ3_TRY_READ(after, flags_of(m));
    if (after & 0x08) break;
    uint32_t proc = 0;
    // At most one procedure runs per round, and the order decides between inputs held together:
    // confirm beats cancel, and both beat the directions.
    if (confirm_held(in)) proc = 32;
    else if (cancel_held(in)) proc = 33;
    else if (selector_held(in, 2)) proc = 34;
    else if (selector_held(in, 3)) proc = 35;
    else if (selector_held(in, 4)) proc = 36;
    else if (selector_held(in, 5)) proc = 37;
    else continue;
    KZ3_TRY(tavernoki2_call_procedure(m, proc));
    // Without the settling a held confirm or cancel would fire again in the next round. The
    // directions skip it and repeat while held.
    if (proc == 32 || proc == 33) KZ3_TRY(menu_settle(m, proc == 32));
  }
  m.vm.menu_ready = 0;
  return Error::None;
}

}  // namespace

Error tavernoki2_anim_load(Tavernoki2MemoryView& v, uint32_t data_offset, uint32_t slot,
                           uint8_t animation) {
  // One byte after data_offset starts a table of 16-bit offsets, themselves relative to
  // data_offset. With data_offset 0x100 and animation 3 the entry is at 0x107, and an entry of
  // 0x40 puts the script at 0x140. The slot is not tested here, so the caller must do it.
  const uint64_t entry = uint64_t{data_offset} + 1 + 2 * uint64_t{animation};
  if (entry + 2 > v.arena_size) return Error::Tavernoki2AnimationOutsideArena;
  const uint64_t start = uint64_t{data_offset} + load_le16(v.arena + entry);
  if (start >= v.arena_size) return Error::Tavernoki2AnimationOutsideArena;
  Tavernoki2AnimSequence& q = v.sequences[slot];
  // Clears whatever an earlier sequence left in the slot. State 255 means not running, so loading
  // does not start the sequence.
  q = Tavernoki2AnimSequence{};
  q.script_offset = start;
  q.state = 255;
  return Error::None;
}

Error tavernoki2_anim_control(Tavernoki2Machine& m, uint32_t type, uint32_t slot,
                              uint32_t animation) {
  Tavernoki2MemoryView& v = m.view;
  if (type > 6) return Error::None;
  // Types 5 and 6 act on several slots and ignore the slot parameter, so only the first five types
  // test it.
  if (type <= 4 && slot > 9) return Error::InvalidTavernoki2AnimationSlot;
  switch (type) {
    case 0:
      return tavernoki2_anim_load(v, load_le32(m.vm_image + kT2DataOffset), slot,
                                  static_cast<uint8_t>(animation));
    case 1: v.sequences[slot].state = 0; return Error::None;
    case 2: v.sequences[slot].state = 1; return Error::None;
    case 3: v.sequences[slot].state = 255; return Error::None;
    // Runs the sequence to its end before returning, stepping until its state becomes 255. An
    // error or a stopped game also leaves the loop, and the slot is set to 255 in each case.
    case 4: {
      v.sequences[slot].state = 2;
      Error e = Error::None;
      while (v.sequences[slot].state != 255) {
        const Tavernoki2Answer step = tavernoki2_anim_wait_step(v);
        if (step.error != Error::None) {
          e = step.error;
          break;
        }
        if (step.value != 1) break;
      }
      v.sequences[slot].state = 255;
      return e;
    }
    case 5:
      // Covers slots 1 to 7 only and passes over those in state 255, so it cannot wake a sequence
      // that is not running.
      for (uint32_t i = 1; i <= 7; ++i)
        if (v.sequences[i].state != 255) v.sequences[i].state = 1;
      return Error::None;
    default:
      for (Tavernoki2AnimSequence& q : v.sequences) q.state = 255;
      return Error::None;
  }
}

Error tavernoki2_host_request(Tavernoki2Machine& m, CoreVm&, const GameHookRequest& r) {
  switch (r.tag) {
    case GameHookTag::Statement:
    case GameHookTag::Update: return Error::UnsupportedTavernoki2GameOperation;
    case GameHookTag::System: return system_call(m, r.call);
    case GameHookTag::Util: return util_call(m, r.call);
    case GameHookTag::Text: return text_run(m, r.text);
    case GameHookTag::MenuDefine: return Error::None;
    case GameHookTag::MenuExec: return menu_run(m);
  }
  // Reached only for a tag outside the listed values.
  return Error::UnsupportedTavernoki2GameOperation;
}

}  // namespace kz3
