// system/sys.cpp: the shared System operations (sys_common) with their waits,
// cursor-segment search and number digits, and the loads of data files and
// images into VM memory. Everything acts through the EngineServiceTable;
// values go back to scripts only through VM memory.
#include "system/sys.h"

#include <cerrno>
#include <cstdio>
#include <utility>
#include <cstring>

#include "core/ascii.h"
#include "core/byte_order.h"
#include "rows/game_descriptor.h"
#include "gfx/gfx_command.h"
#include "assets/cg/cg.h"
#include "core/log.h"
#include "files/file.h"
#include "system/sys_call.h"

namespace kz3 {
namespace {

// Runs numbered script operations against one virtual machine. sys_common picks the operation,
// which reads its parameters, checks them, and then either writes a result into VM memory or packs
// a command of 32-bit fields for the table's executor. Waits alternate engine frames with input
// checks and short sleeps measured on the table's clock. Loads obtain a file, test it against the
// file data area, copy it in and give it back; image loads go on to decode, draw and release the
// picture. The small command builders at namespace level pack the same kind of record for other
// modules.
constexpr uint8_t kInputActivate = 0, kInputShift = 6, kInputCtrl = 7;

// Runtime diagnostic sub-kinds raised here.
constexpr uint8_t kRtSysFile = 17, kRtCgBuffer = 18, kRtMaskPointer = 19,
                  kRtFarcall = 20, kRtStrlen = 21;

// The number parameter i under the operation's name.
Result<uint32_t> num(EngineServiceTable& t, const VmParams& p, uint32_t i,
                     std::string_view name) {
  return _vm_expr_param(*t.vm, p, i, name);
}

VmMemory& mem(EngineServiceTable& t) { return *t.vm->memory; }

Error set_result32(EngineServiceTable& t, uint32_t v) {
  return vm_mem_write32(mem(t), vm_var32_offset(mem(t), kSysResultVar), v);
}
Error set_result16(EngineServiceTable& t, uint16_t v) {
  return vm_mem_write16(mem(t), vm_var16_offset(mem(t), kSysResultVar), v);
}

// Packs a warning the way sys_diag_report unpacks it: values in fields 0 and 1, kind in field 4.
// The return value only says whether the command went through, so a caller that continues after a
// warning must still set its own script result.
Error warn(EngineServiceTable& t, SysWarnKind kind, uint32_t a = 0,
           uint32_t b = 0) {
  return sys_command(t, SysCommandBuilder(SysCommand::Diagnostic)
                            .field(0, a)
                            .field(1, b)
                            .field(4, static_cast<uint8_t>(kind))
                            .c);
}

Error sleep_ms(EngineServiceTable& t, uint32_t ms) {
  return sys_command(t, SysCommandBuilder(SysCommand::Sleep).field(0, ms).c);
}

Result<bool> held(EngineServiceTable& t, uint8_t action) {
  auto r = t.input_state(t.context, action);
  if (!r.ok()) return r.error;
  return r.value != 0;
}

Result<uint32_t> ticks(EngineServiceTable& t) { return t.ticks(t.context); }

// --- sys_graphics ----------------------------------------------------------

struct GraphicsOp {
  const char* name;
  uint8_t params;  // p1..pN read
};
// Indexed by sub - 8, so the rows must stay in sub-number order from 8 to 18. A parameter count
// may not exceed 11, because sys_graphics stores p1 to pN in slots 1 to N of a 12-element array.
constexpr GraphicsOp kGraphicsOps[11] = {
    {"sys_graphics_copy", 8},          {"sys_graphics_copy_masked", 8},
    {"sys_graphics_copy_masked24", 8}, {"sys_graphics_fill_bg", 4},
    {"sys_graphics_copy_swap", 8},     {"sys_graphics_swap_bg_fg", 4},
    {"sys_graphics_compose", 11},      {"sys_graphics_blend", 9},
    {"sys_graphics_blend_masked", 9},  {"sys_graphics_invert_colors", 4},
    {"sys_graphics_copy_progressive", 8},
};

// Reads all parameters first, so a bad one ends the call before any command is sent. v[i] holds
// parameter i, and v[0] stays unused. The caller must pass a sub from 8 to 18, since the table
// lookup has no check of its own.
Error sys_graphics(EngineServiceTable& t, uint32_t sub, VmParams& p) {
  const GraphicsOp& op = kGraphicsOps[sub - 8];
  uint32_t v[12] = {};
  for (uint32_t i = 1; i <= op.params; ++i) {
    KZ3_TRY_TAKE(x, num(t, p, i, op.name));
    v[i] = x;
  }
  const uint32_t x0 = v[1], y0 = v[2];
  // The corners are inclusive, hence the + 1: x from 10 to 19 gives a width of 10, and equal
  // corners give one pixel.
  const uint32_t w = v[3] - x0 + 1, h = v[4] - y0 + 1;
  auto rect = [&](SysCommand c) {
    SysCommandBuilder b(c);
    b.field(0, x0).field(1, y0).field(2, w).field(3, h);
    return b;
  };
  auto copy = [&](SysCommand c) {
    SysCommandBuilder b = rect(c);
    b.field(4, v[5]).field(5, v[6]).field(6, v[7]).field(7, v[8]);
    return b;
  };
  auto dst_surface = [&]() { return vm_sysvar_read(mem(t), SysVar::DstSurface); };
  switch (sub) {
    case 8: return sys_command(t, copy(SysCommand::Copy).c);
    case 9:
    // Both masked copies send the same command and differ only in where the mask colour comes
    // from: sub 9 reads the 16-bit system variable, sub 10 a 32-bit value in VM memory.
    case 10: {
      uint32_t mask;
      if (sub == 9) {
        KZ3_TRY_TAKE(m16, vm_sysvar_read(mem(t), SysVar::MaskColor));
        mask = m16;
      } else {
        KZ3_TRY_TAKE(m32, vm_mem_read32(mem(t), vm_sysptr32_raw_offset(mem(t), 12)));
        mask = m32;
      }
      return sys_command(t, copy(SysCommand::CopyMasked).field(8, mask).c);
    }
    case 11:
    // These three take only a rectangle from the script; the surface they work on is the current
    // DstSurface variable, read at the time of the call.
    case 13:
    case 17: {
      KZ3_TRY_TAKE(dst, dst_surface());
      const SysCommand c = sub == 11   ? SysCommand::FillBg
                           : sub == 13 ? SysCommand::SwapBgFg
                                       : SysCommand::Invert;
      return sys_command(t, rect(c).field(4, dst).c);
    }
    case 12: return sys_command(t, copy(SysCommand::CopySwap).c);
    case 14: {
      const GameDescriptor* d = t.vm->descriptor;
      uint32_t mask;
      // The game descriptor chooses the width of the mask colour. Without a descriptor the 16-bit
      // variable is used.
      if (d && d->compose_mask32) {
        KZ3_TRY_TAKE(m32, vm_mem_read32(mem(t), vm_sysptr32_raw_offset(mem(t), 12)));
        mask = m32;
      } else {
        KZ3_TRY_TAKE(m16, vm_sysvar_read(mem(t), SysVar::MaskColor));
        mask = m16;
      }
      SysCommandBuilder b = rect(SysCommand::Compose);
      // The field order differs from the parameter order: p9 to p11 go into fields 5 to 7, ahead
      // of p6 to p8 in fields 8 to 10. The copy helper therefore can't be used here.
      b.field(4, v[5]).field(5, v[9]).field(6, v[10]).field(7, v[11]);
      b.field(8, v[6]).field(9, v[7]).field(10, v[8]).field(11, mask);
      return sys_command(t, b.c);
    }
    case 15: {
      const uint32_t level = v[9];
      // Level 0 draws nothing and 16 or more is a plain copy, so only 1 to 15 reach the blend.
      // These map to the middle of sixteen-wide steps: 1 gives 8, 8 gives 120 and 15 gives 232.
      if (level == 0) return Error::None;
      if (level >= 16) return sys_command(t, copy(SysCommand::Copy).c);
      return sys_command(t, copy(SysCommand::Blend).field(8, level * 16 - 8).c);
    }
    case 16: {
      // In 64 bits: a script's address plus the mask size never wraps
      // past the bound check.
      const uint64_t size = uint64_t{w} * h;
      if (size > 0x7FFFFFFF) return Error::MaskSizeOverflow;
      // The mask data begins four bytes after the address in p9 and takes one byte per pixel. For
      // p9 = 0x1000 and a 10 by 5 rectangle, 50 bytes from 0x1004 must fit. The command gets the
      // offset past those four bytes, not p9 itself.
      const uint64_t first = uint64_t{v[9]} + 4;
      if (!vm_mem_fits(mem(t), first, size))
        return sys_runtime_diag(*t.vm, kRtMaskPointer, v[9]);
      return sys_command(t, copy(SysCommand::BlendMasked)
                                .field(8, static_cast<uint32_t>(first))
                                .c);
    }
    case 18: return sys_command(t, copy(SysCommand::CopyProgressive).c);
  }
  return Error::UnimplementedSystemCall;
}

// --- The other operations --------------------------------------------------------

Error sys_display_number(EngineServiceTable& t, VmParams& p) {
  // The low byte of the flags is the digit count (0 for as many as needed), 0x100 selects ASCII
  // digits and 0x400 asks for the length only. Flags 0x103 with the value 7 give "007".
  KZ3_TRY_TAKE(flags, vm_sysvar_read(mem(t), SysVar::DisplayNumberFlags));
  KZ3_TRY_TAKE(value, num(t, p, 0, "sys_display_number"));
  const std::string_view text = sys_display_number_digits(
      t, value, static_cast<uint8_t>(flags & 0xFF), (flags & 0x100) != 0);
  // The length is in bytes, not digits: 42 in the two-byte form answers 4. Nothing is shown in
  // this mode.
  if (flags & 0x400) return set_result32(t, static_cast<uint32_t>(text.size()));
  GameHookRequest r;
  r.tag = GameHookTag::Text;
  // The text is a view into the table's digit buffer, which the next sys_display_number_digits
  // call on the same table overwrites.
  r.text.text = text;
  r.text.handler = t.vm->descriptor ? t.vm->descriptor->txt_handler : std::string_view();
  r.text.has_handler = r.text.handler.empty() ? 0 : 1;
  r.text.text_kind = 1;
  r.text.prefixed = 1;
  r.text.translated = 0;
  return t.vm->services.text_service_execute(t.vm->service_context, *t.vm, r);
}

// Both forms load a data file and differ by one leading parameter. With a function number, p0 must
// be 0 and the file and address follow in p1 and p2; without it they are p0 and p1.
Error sys_file(EngineServiceTable& t, VmParams& p, bool with_function) {
  const char* name = with_function ? "sys_file" : "sys_load_file";
  uint32_t first = 0;
  if (with_function) {
    KZ3_TRY_TAKE(function, num(t, p, 0, name));
    if (function != 0) return sys_runtime_diag(*t.vm, kRtSysFile, function);
    first = 1;
  }
  KZ3_TRY_TAKE(file, vm_string_param(p, first));
  KZ3_TRY_TAKE(address, num(t, p, first + 1, name));
  return vm_load_data_file(*t.vm, file, address);
}

// Runs statements stored in VM memory as a nested call: it points the reader at the address, runs
// until vm_run_statements returns, then puts the caller's position back. No parameters beyond the
// address are read here.
Error sys_farcall(EngineServiceTable& t, VmParams& p) {
  KZ3_TRY_TAKE(address, num(t, p, 0, "sys_farcall"));
  GameVmState& vm = *t.vm;
  VmMemory& m = mem(t);
  if (address >= kVmMemorySize || address >= m.size)
    return sys_runtime_diag(vm, kRtFarcall, address);
  const VmReader saved_reader = vm.reader;
  const uint32_t saved_base = vm.code_base;
  const uint8_t saved_known = vm.code_base_known;
  const uint8_t saved_absent = vm.code_absent;
  // The reader sees memory from the address onward as its whole code, with ip counting from 0. For
  // address 0x100 in a 0x10000-byte memory the length is 0xFF00, and code_base + ip is again the
  // offset in VM memory.
  vm.reader.code = m.image + address;
  vm.reader.code_length = m.size - address;
  vm.reader.ip = 0;
  vm.code_base = address;
  vm.code_base_known = 1;
  vm.code_absent = 0;
  if (Error e = vm_run_statements(vm); e != Error::None) return e;
  // Restores field by field instead of assigning saved_reader, so anything else the reader holds
  // keeps what the called statements left in it.
  vm.reader.code = saved_reader.code;
  vm.reader.code_length = saved_reader.code_length;
  vm.reader.ip = saved_reader.ip;
  vm.code_base = saved_base;
  vm.code_base_known = saved_known;
  vm.code_absent = saved_absent;
  return Error::None;
}

Error sys_check_input(EngineServiceTable& t, VmParams& p) {
  KZ3_TRY_TAKE(action, num(t, p, 0, "sys_check_input"));
  KZ3_TRY_TAKE(mode_param, num(t, p, 1, "sys_check_input"));
  // p1 selects the sense of the answer. With p1 = 0 the bit is flipped, so the result is 1 while
  // the input is not held; with any other p1 it is 1 while the input is held.
  const uint32_t mode = mode_param == 0 ? 1 : 0;
  // Numbers from 16 up answer 0 whatever p1 says, and the script goes on after the warning. The
  // check also makes the narrowing to uint8_t below lossless.
  if (action >= 16) {
    KZ3_TRY(warn(t, SysWarnKind::InputNumber, action));
    return set_result32(t, 0);
  }
  KZ3_TRY_TAKE(is_held, held(t, static_cast<uint8_t>(action)));
  return set_result32(t, ((is_held ? 1u : 0u) ^ mode) & 1);
}

Error sys_strlen(EngineServiceTable& t, VmParams& p) {
  KZ3_TRY_TAKE(address, num(t, p, 0, "sys_strlen"));
  VmMemory& m = mem(t);
  // The search stops at the smaller of the allocated size and the VM's address range. A string
  // with no terminator before that point answers the number of bytes up to it. The address check
  // must come first, or limit - address would wrap.
  const uint64_t limit = m.size < kVmMemorySize ? m.size : kVmMemorySize;
  if (address >= limit) return sys_runtime_diag(*t.vm, kRtStrlen, address);
  const auto* start = m.image + address;
  const auto* nul = static_cast<const uint8_t*>(std::memchr(start, 0, limit - address));
  const uint64_t n = nul ? static_cast<uint64_t>(nul - start) : limit - address;
  return set_result32(t, static_cast<uint32_t>(n));
}

Error sys_get_time(EngineServiceTable& t) {
  KZ3_TRY_TAKE(now, t.time(t.context));
  LocalTime lt;
  KZ3_TRY(t.localtime(t.context, now, &lt));
  if (!lt.valid) return Error::LocalTimeUnavailable;
  // The fields follow the C struct tm convention: years count from 1900 and months from 0, so year
  // 124 and month 0 are stored as 2024 and 1. The sum is done in 64 bits to keep it from
  // overflowing before the range check.
  const int64_t year = int64_t{lt.year} + 1900;
  if (year < 0 || year > 0xFFFF) return Error::DateFieldOverflow;
  // Scripts get these in 16-bit variables 0 to 6, in this order, with the weekday ahead of the day
  // of the month. A leap second of 60 is stored as 59.
  const uint16_t values[7] = {
      static_cast<uint16_t>(year),        static_cast<uint16_t>(lt.month + 1),
      static_cast<uint16_t>(lt.weekday),  static_cast<uint16_t>(lt.day),
      static_cast<uint16_t>(lt.hour),     static_cast<uint16_t>(lt.minute),
      static_cast<uint16_t>(lt.second > 59 ? 59 : lt.second)};
  for (uint32_t i = 0; i < 7; ++i)
    KZ3_TRY(vm_mem_write16(mem(t), vm_var16_offset(mem(t), i), values[i]));
  return Error::None;
}

Error text_colors(EngineServiceTable& t, VmParams& p, uint32_t sub) {
  if (sub == 22) {
    KZ3_TRY_TAKE(bg, num(t, p, 0, "sys_set_text_colors_direct"));
    KZ3_TRY_TAKE(fg, num(t, p, 1, "sys_set_text_colors_direct"));
    return sys_command(t, SysCommandBuilder(SysCommand::TextColors).field(0, bg).field(1, fg).c);
  }
  const char* name = sub == 20 ? "sys_set_text_colors_indexed"
                               : "sys_set_text_colors_indexed_with_sysvar";
  KZ3_TRY_TAKE(packed, num(t, p, 0, name));
  // One byte holds both colours, background in the high four bits: 0x2F means background 2 and
  // text 15. Sub 21 also stores the pair as 0x020F, and does so before the command, so a failed
  // write leaves the colours unsent.
  const uint32_t bg = packed >> 4 & 15, fg = packed & 15;
  if (sub == 21)
    KZ3_TRY(vm_sysvar_write(mem(t), SysVar::BgColor, static_cast<uint16_t>(bg << 8 | fg)));
  return sys_command(t, SysCommandBuilder(SysCommand::TextColors).field(0, bg).field(1, fg).c);
}

}  // namespace

SysCommandBuilder& SysCommandBuilder::field(unsigned k, uint64_t v) {
  engine_command_set_field(c, k, static_cast<uint32_t>(v));
  return *this;
}

// Words 0 and 1 cover fields 0 to 3, which is why the value goes into field 4. The command holds a
// pointer to the name, so the characters must stay alive until it has been executed.
EngineCommand game_play_command(uint8_t type, std::string_view name, uint32_t value) {
  GameCommand c(type);
  c.word(0, reinterpret_cast<uintptr_t>(name.data())).word(1, name.size()).f(4, value);
  return c.c;
}

EngineCommand game_fade_command(uint32_t channel, int32_t level, uint32_t duration,
                                uint8_t stop, uint8_t wait) {
  GameCommand c(22);
  // Field 3 packs three bytes: selector 0 lowest, then stop, then wait. With stop and wait both 1
  // it is 0x00010100. A negative level keeps its bit pattern through the cast.
  c.f(0, channel).f(1, static_cast<uint32_t>(level)).f(2, duration)
      .f(3, uint32_t{stop} << 8 | uint32_t{wait} << 16);
  return c.c;
}

EngineCommand game_copy_command(uint8_t type, GfxRect r, uint32_t src, GfxPoint p,
                                uint32_t dst, uint32_t extra) {
  GameCommand c(type);
  // Signed coordinates travel as their 32-bit patterns, so -1 becomes 0xFFFFFFFF and the receiver
  // has to convert it back.
  c.f(0, static_cast<uint32_t>(r.x)).f(1, static_cast<uint32_t>(r.y))
      .f(2, static_cast<uint32_t>(r.w)).f(3, static_cast<uint32_t>(r.h)).f(4, src)
      .f(5, static_cast<uint32_t>(p.x)).f(6, static_cast<uint32_t>(p.y)).f(7, dst).f(8, extra);
  return c.c;
}

Error sys_cursor_basic(EngineServiceTable& t, uint32_t sub, VmParams& p, std::string_view name) {
  switch (sub) {
    case 0: return sys_command(t, GameCommand(27).c);
    case 1: return sys_command(t, GameCommand(28).c);
    // Shares the pointer query of sys_common, which reads nothing from p, so the caller's
    // parameter layout doesn't matter here.
    case 2: return sys_common(t, 4, p);
    case 3: {
      KZ3_TRY_TAKE(x, _vm_expr_param(*t.vm, p, 1, name));
      KZ3_TRY_TAKE(y, _vm_expr_param(*t.vm, p, 2, name));
      return sys_command(t, GameCommand(25).f(0, x).f(1, y).c);
    }
    default: return Error::Unexpected;
  }
}

uint32_t sys_command_field(const EngineCommand& c, unsigned k) {
  return engine_command_field(c, k);
}

Error sys_command(EngineServiceTable& t, const EngineCommand& c) {
  // Fails quietly without an executor; sys_command_routed is the variant that also reports the
  // missing route.
  if (!t.command) return Error::Unimplemented;
  return t.command(t.context, c);
}

Error sys_command_routed(EngineServiceTable& t, const EngineCommand& c) {
  if (!t.command)
    return sys_missing_route(t, "the engine command executor is not wired", Error::UnboundOperation);
  return t.command(t.context, c);
}

// Builds a record with the value in its first four bytes and the sub-kind in byte 15. If the host
// handles the diagnostic and returns normally, the answer becomes FatalExitReturned, so callers
// can return this result directly and be sure the operation stops.
Error sys_runtime_diag(GameVmState& vm, uint8_t sub, uint32_t value) {
  VmDiagnostic d;
  d.kind = static_cast<uint8_t>(DiagnosticKind::runtime);
  d.value = value;
  std::memcpy(d.runtime_record, &value, sizeof value);
  d.runtime_record[15] = sub;
  const Error e = vm_raise_host(vm, d);
  return e == Error::None ? Error::FatalExitReturned : e;
}

Error sys_common(EngineServiceTable& t, uint32_t sub, VmParams& p) {
  // Sub-numbers wrap, so 35 acts as 3. The values 29 to 31 have no case and reach the
  // UnimplementedSystemCall at the end.
  sub %= 32;
  switch (sub) {
    case 0: {
      // p0 as stored, whatever its kind: the Util number of the call.
      const uint32_t n = p.count > 0 ? load_le32(p.entries[0].value) : 0;
      return warn(t, SysWarnKind::UtilUnimplemented, n);
    }
    case 1: return Error::None;
    case 2: {
      KZ3_TRY_TAKE(height, vm_sysvar_read(mem(t), SysVar::FontHeight));
      KZ3_TRY_TAKE(weight, vm_sysvar_read(mem(t), SysVar::FontWeight));
      // Height fills the low half and weight the high half of one field: 24 and 700 give
      // 0x02BC0018.
      return sys_command(t, SysCommandBuilder(SysCommand::FontSize)
                                .field(0, uint32_t{height} | uint32_t{weight} << 16)
                                .c);
    }
    case 3: return sys_display_number(t, p);
    case 4: {
      int32_t x = 0, y = 0;
      KZ3_TRY(t.mouse_position(t.context, &x, &y));
      // Only the low 16 bits are kept, so a pointer one pixel left of the origin is stored as
      // 65535.
      KZ3_TRY(vm_sysvar_write(mem(t), SysVar::CursorX, static_cast<uint16_t>(x)));
      return vm_sysvar_write(mem(t), SysVar::CursorY, static_cast<uint16_t>(y));
    }
    case 5: return sys_file(t, p, true);
    case 6: return sys_file(t, p, false);
    case 7: {
      // Animations stop before the name is even read, so they stay stopped when the load then
      // fails. The divisor of 1 leaves the image's x and width as they are.
      KZ3_TRY(sys_command(t, SysCommandBuilder(SysCommand::StopAnimations).c));
      KZ3_TRY_TAKE(name, vm_string_param(p, 0));
      KZ3_TRY_TAKE(dst, vm_sysvar_read(mem(t), SysVar::DstSurface));
      return _sys_load_image(t, name, dst, 1);
    }
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
    case 16: case 17: case 18:
      return sys_graphics(t, sub, p);
    case 19: return sys_wait(t, p);
    case 20: case 21: case 22: return text_colors(t, p, sub);
    case 23: return sys_farcall(t, p);
    case 24: {
      KZ3_TRY_TAKE(x, num(t, p, 0, "sys_get_cursor_segment"));
      KZ3_TRY_TAKE(y, num(t, p, 1, "sys_get_cursor_segment"));
      KZ3_TRY_TAKE(table, vm_sysptr_read(mem(t), SysPtr::A6Offset));
      return _sys_get_cursor_segment(t, x, y, table);
    }
    case 25: {
      KZ3_TRY_TAKE(position, num(t, p, 0, "sys_menu_get_no"));
      return sys_command(t, SysCommandBuilder(SysCommand::MenuNumber).field(0, position).c);
    }
    case 26: return sys_check_input(t, p);
    case 27: return sys_strlen(t, p);
    case 28: return sys_get_time(t);
  }
  return Error::UnimplementedSystemCall;
}

// --- Waits ------------------------------------------------------------------------

Error sys_engine_frame(GameVmState& vm) { return vm_engine_frame(vm); }

Error sys_wait_frame(EngineServiceTable& t, uint32_t* mark) {
  if (!t.vm) return Error::UnboundOperation;
  KZ3_TRY(sys_engine_frame(*t.vm));
  // Without a clock or a command executor there is no way to pace the loop, so the frame still
  // runs but returns without sleeping.
  if (!t.ticks || !t.command) return Error::None;
  return sys_wait_until_tick(t, mark, kSysWaitFrameMs);
}

// With n = 0 or no parameter, waits for the player: the activate or ctrl input ends it. Otherwise
// it waits a time derived from n, which shift cuts short. Engine frames keep running in both
// cases.
Error sys_wait(EngineServiceTable& t, VmParams& p) {
  uint32_t n = 0;
  if (p.count > 0) {
    KZ3_TRY_TAKE(v, num(t, p, 0, "sys_wait"));
    n = v;
  }
  t.timed_wait = n == 0 ? 1 : 0;
  // Sets the flag back to 1 on every way out, including the early returns hidden in the KZ3_TRY
  // macros.
  struct Restore {
    EngineServiceTable& t;
    ~Restore() { t.timed_wait = 1; }
  } restore{t};
  KZ3_TRY(sys_command(t, SysCommandBuilder(SysCommand::TextCapture).c));
  if (n == 0) {
    for (;;) {
      KZ3_TRY_TAKE(ctrl, held(t, kInputCtrl));
      if (ctrl) {
        KZ3_TRY(sys_engine_frame(*t.vm));
        // Ctrl skips the wait but still runs one frame and sleeps the configured delay, so
        // held-down skipping keeps updating the screen at a limited rate.
        const uint32_t delay = t.engine_b ? *static_cast<const uint32_t*>(t.engine_b) : 16;
        return sleep_ms(t, delay);
      }
      KZ3_TRY_TAKE(activate, held(t, kInputActivate));
      // Hands over to a command naming the same input, so the press that ended this wait is dealt
      // with before the script continues.
      if (activate)
        return sys_command(t, SysCommandBuilder(SysCommand::WaitRelease).field(0, kInputActivate).c);
      KZ3_TRY(sys_engine_frame(*t.vm));
      KZ3_TRY(sleep_ms(t, 16));
    }
  }
  KZ3_TRY_TAKE(t0, ticks(t));
  // Every four units last 15 ms, with the division first: n = 10 gives 2 * 15 = 30 ms and n = 7
  // gives 15 ms. Below 4 there is no wait, and a result whose signed difference isn't positive
  // also ends at once.
  const uint32_t deadline = t0 + (n / 4) * 15;
  if (n < 4 || static_cast<int32_t>(deadline - t0) <= 0) return Error::None;
  uint32_t last = t0;
  // Comparing the signed difference rather than the two tick values keeps the loop right when the
  // 32-bit clock wraps past zero.
  while (static_cast<int32_t>(deadline - last) > 0) {
    KZ3_TRY_TAKE(shift, held(t, kInputShift));
    if (shift) return Error::None;
    KZ3_TRY(sys_engine_frame(*t.vm));
    // Time advances in slices of at most 8 ms so shift is noticed quickly. From 1000 with deadline
    // 1030, quick frames move last to 1008, 1016, 1024 and then 1030, the final slice being 6. A
    // frame that used up its slice moves last to the measured time instead, with no sleep.
    const uint32_t slice = deadline - last < 8 ? deadline - last : 8;
    KZ3_TRY_TAKE(now, ticks(t));
    if (now - last < slice) {
      KZ3_TRY(sleep_ms(t, slice - (now - last)));
      last += slice;
    } else {
      last = now;
    }
  }
  return Error::None;
}

// Sleeps only for what is left of the interval since *mark, then moves the mark. With *mark =
// 1000, interval 16 and now 1005 it sleeps 11 ms and sets 1016.
Error sys_wait_until_tick(EngineServiceTable& t, uint32_t* mark,
                          uint32_t interval) {
  KZ3_TRY_TAKE(now, ticks(t));
  if (now - *mark < interval) {
    KZ3_TRY(sleep_ms(t, interval - (now - *mark)));
    // Uses the planned time instead of reading the clock again, so an overlong sleep shortens the
    // next one. When the interval had already passed, the mark becomes the current time and the
    // lost time isn't made up.
    now = *mark + interval;
  }
  *mark = now;
  return Error::None;
}

// --- Segments and digits -----------------------------------------------------------

Error _sys_get_cursor_segment(EngineServiceTable& t, uint32_t x, uint32_t y,
                              uint32_t table_offset) {
  const auto* view = static_cast<const SysViewSize*>(t.engine_a);
  // Without a view size both limits are 0, so any point is rejected. That path only warns and
  // leaves the result variable as it was.
  const uint32_t width = view ? view->width : 0, height = view ? view->height : 0;
  if (x >= width || y >= height) return warn(t, SysWarnKind::SegmentArgument, x, y);
  VmMemory& m = mem(t);
  // 64 bits: the area start plus a script's offset plus 10 k never wraps.
  uint64_t at = uint64_t{m.layout->file_data_offset} + table_offset;
  for (;;) {
    // A record that ends exactly at kVmFileDataEnd is still read. Running past it without meeting
    // an end marker answers 0, which differs from the 0xFFFF of a properly ended table.
    if (at + 10 > kVmFileDataEnd) {
      KZ3_TRY(warn(t, SysWarnKind::SegmentPastEnd));
      return set_result16(t, 0);
    }
    uint16_t f[5];
    for (uint32_t i = 0; i < 5; ++i) {
      KZ3_TRY_TAKE(v, vm_mem_read16(m, at + 2 * i));
      f[i] = v;
    }
    if (f[0] == 0xFFFF) return set_result16(t, 0xFFFF);
    // Each 10-byte record is a number followed by left, top, right and bottom, edges included. A
    // record 3, 10, 20, 50, 40 matches the point (50, 40) and answers 3. With overlapping areas
    // the first one in the table wins.
    if (f[1] <= x && x <= f[3] && f[2] <= y && y <= f[4]) return set_result16(t, f[0]);
    at += 10;
  }
}

std::string_view sys_display_number_digits(EngineServiceTable& t,
                                           uint32_t value, uint8_t width,
                                           bool ascii) {
  // Filled from the right, ten places being enough for 4294967295. For 305 the last three places
  // hold 3, 0, 5 and count becomes 3; an inner zero doesn't reset it because v is still nonzero
  // there.
  uint8_t digits[10];
  uint32_t count = 0;
  for (uint32_t v = value, i = 0; i < 10; ++i, v /= 10) {
    digits[9 - i] = static_cast<uint8_t>(v % 10);
    if (v) count = i + 1;
  }
  // A width pads with zeros or cuts high digits: 305 is "00305" at width 5 and "05" at width 2.
  // Width 0 uses the natural length, with one digit for the value 0. Widths above 10 act as 10.
  const uint32_t places = width ? (width < 10 ? width : 10) : (count ? count : 1);
  size_t len = 0;
  for (uint32_t i = 10 - places; i < 10; ++i) {
    if (ascii) {
      t.digits[len++] = static_cast<char>('0' + digits[i]);
    } else {
      // Shift-JIS full-width digits run from 0x82 0x4F upward. Ten of them plus the terminator
      // take exactly the 21 bytes of the buffer.
      t.digits[len++] = static_cast<char>(0x82);
      t.digits[len++] = static_cast<char>(0x4F + digits[i]);
    }
  }
  t.digits[len] = 0;
  return {t.digits, len};
}

// --- Diagnostics ----------------------------------------------------------------

Error sys_diag_report(LogConsole* log, const EngineCommand& c) {
  if (!log) return Error::None;
  const auto kind = static_cast<SysWarnKind>(sys_command_field(c, 4) & 0xFF);
  // For the image kinds these two fields are the halves of the name pointer, so a and b have
  // meaning only for the other kinds.
  const uint32_t a = sys_command_field(c, 0), b = sys_command_field(c, 1);
  switch (kind) {
    case SysWarnKind::LoadCg:
    case SysWarnKind::DecodeCg: {
      const auto* name = reinterpret_cast<const char*>(engine_command_word(c, 0));
      const uint64_t len = engine_command_word(c, 1);
      // A name longer than the limit is printed as empty, which also keeps the length within the
      // int that the "%.*s" precision takes.
      const int n = len > kMaxPrintableText ? 0 : static_cast<int>(len);
      if (kind == SysWarnKind::LoadCg)
        log_warning(*log, {"sys", "_sys_load_image", 182}, "Failed to load CG \"%.*s\"\n", n, name ? name : "");
      else
        log_warning(*log, {"sys", "_sys_load_image", 196}, "Failed to decode CG \"%.*s\"\n", n, name ? name : "");
      return Error::None;
    }
    case SysWarnKind::SegmentArgument:
      log_warning(*log, {"sys", "_sys_get_cursor_segment", 463},
                  "Invalid argument to System.get_cursor_segment: (%u,%u)\n", a, b);
      return Error::None;
    case SysWarnKind::SegmentPastEnd:
      log_warning(*log, {"sys", "_sys_get_cursor_segment", 485},
                  "Read past end of buffer in System.check_cursor_pos\n");
      return Error::None;
    case SysWarnKind::InputNumber:
      log_warning(*log, {"sys", "sys_check_input", 506}, "Invalid input number: %u\n", a);
      return Error::None;
    case SysWarnKind::VintaliaAnim:
      log_warning(*log, {"vintalia", "vintalia_anim", 130}, "System.Anim.function[4] not implemented\n");
      return Error::None;
    case SysWarnKind::UtilUnimplemented:
      break;
  }
  log_warning(*log, {"sys", "util_warn_unimplemented", 70},
              "Util.function[%d] not implemented\n", static_cast<int>(a));
  return Error::None;
}

// --- Loads into VM memory ------------------------------------------------------------

Error vm_load_data_file(GameVmState& vm, std::string_view name,
                        uint32_t offset) {
  // Script strings may carry bytes after a terminator, so the name is cut at the first NUL before
  // the lookup.
  name = ascii_before_nul(name);
  LoadedFile f;
  KZ3_TRY(vm.services.open_file(vm.service_context, 1, name, &f));
  if (!f.found) {
    HostRequest r;
    r.kind = HostRequestKind::FileNotFound;
    r.text = name;
    return vm.services.text_command_execute(vm.service_context, vm, r);
  }
  Error answer;
  // The offset counts from the start of the file data area, so the room is the whole area. With
  // 1000 bytes of room and offset 900, a 100-byte file fits and a 101-byte one asks the host with
  // FileTooLarge.
  const uint64_t room = kVmFileDataEnd - uint64_t{vm.memory->layout->file_data_offset};
  if (f.size > 0xFFFFFFFFu) {
    answer = Error::AssetTooLarge;
  } else if (uint64_t{offset} + f.size > room) {
    HostRequest r;
    r.kind = HostRequestKind::FileTooLarge;
    r.text = name;
    answer = vm.services.text_command_execute(vm.service_context, vm, r);
  } else {
    answer = vm_memory_copy_file(vm, f, offset);
  }
  // Once a file was found, every outcome comes through here, so it is released exactly once. A
  // failed release replaces the earlier answer.
  if (Error e = vm.services.release_file(vm.service_context, f); e != Error::None)
    return e;
  return answer;
}

// Leaves the raw image file in VM memory at CgOffset as well as drawing the decoded picture. The
// copy comes before decoding, so the bytes are there even when the decode fails.
Error _sys_load_image(EngineServiceTable& t, std::string_view name,
                      uint32_t slot, uint32_t divisor) {
  name = ascii_before_nul(name);
  GameVmState& vm = *t.vm;
  VmMemory& m = *vm.memory;
  LoadedFile f;
  KZ3_TRY(t.asset_load(t.context, name, &f));
  auto notice = [&](SysWarnKind kind) {
    CmdWarning w;
    w.a = reinterpret_cast<uintptr_t>(name.data());
    w.b = name.size();
    w.kind = static_cast<uint8_t>(kind);
    return sys_command(t, engine_command(EngineCommandKind::SystemWarning, w));
  };
  if (!f.found) return notice(SysWarnKind::LoadCg);
  auto release_file = [&](Error answer) {
    if (Error e = vm.services.release_file(vm.service_context, f); e != Error::None)
      return e;
    return answer;
  };
  auto offset_r = vm_sysptr_read(m, SysPtr::CgOffset);
  if (!offset_r.ok()) return release_file(offset_r.error);
  if (f.size > 0xFFFFFFFFu) return release_file(Error::AssetTooLarge);
  const uint64_t room = kVmFileDataEnd - uint64_t{m.layout->file_data_offset};
  if (uint64_t{offset_r.value} + f.size > room)
    return release_file(sys_runtime_diag(vm, kRtCgBuffer, 0));
  if (Error e = vm_memory_copy_file(vm, f, offset_r.value); e != Error::None)
    return release_file(e);
  CgImage* image = nullptr;
  const Error decoded = t.cg_load(t.context, f, &image);
  // The file is given back as soon as decoding is over, while the image is used further down, so
  // the image may not depend on the file's bytes.
  if (Error e = release_file(Error::None); e != Error::None) {
    if (image) (void)t.asset_release(t.context, image);
    return e;
  }
  if (decoded != Error::None) return decoded;
  if (!image) return notice(SysWarnKind::DecodeCg);
  // Here the earlier error wins over a failed release, the reverse of release_file above.
  auto release_image = [&](Error answer) {
    const Error e = t.asset_release(t.context, image);
    return answer != Error::None ? answer : e;
  };
  auto skip = vm_flag_test(m, kFlagSkipDraw);
  if (!skip.ok()) return release_image(skip.error);
  // When drawing is skipped, the CG position and size variables also keep their old values.
  if (!skip.value) {
    const uint32_t div = divisor ? divisor : 1;
    // The divisor applies only to x and width: with 2, x = 64 and width = 320 are stored as 32 and
    // 160 while y and height stay whole.
    const uint16_t values[4] = {static_cast<uint16_t>(image->x / div),
                                static_cast<uint16_t>(image->y),
                                static_cast<uint16_t>(image->width / div),
                                static_cast<uint16_t>(image->height)};
    const SysVar vars[4] = {SysVar::CgX, SysVar::CgY, SysVar::CgW, SysVar::CgH};
    for (int i = 0; i < 4; ++i) {
      if (Error e = vm_sysvar_write(m, vars[i], values[i]); e != Error::None)
        return release_image(e);
    }
    CmdDrawCg draw;
    draw.image = image;
    draw.slot = slot;
    // The command carries only a pointer to the image, which is released before this function
    // returns, so the executor must have finished with it by then.
    if (Error e = sys_command(t, engine_command(EngineCommandKind::DrawCg, draw));
        e != Error::None)
      return release_image(e);
  }
  auto load = vm_flag_test(m, kFlagPaletteLoad);
  if (!load.ok()) return release_image(load.error);
  // Independent of the skip flag, so a picture that isn't drawn can still set the palette. The
  // block is 256 entries of four bytes, and both source and destination are checked before the
  // copy.
  if (image->palette && load.value) {
    if (image->palette_len < 1024) return release_image(Error::InvalidPaletteStorage);
    if (!vm_mem_fits(m, kVmPaletteOffset, 1024)) return release_image(Error::OutOfBounds);
    std::memcpy(m.image + kVmPaletteOffset, image->palette, 1024);
  }
  return release_image(Error::None);
}

Error pallowen_exec_command(const PallowenCommandHook& h, uint8_t tag,
                            const void* record) {
  if (!h.fn) return Error::Unimplemented;
  return h.fn(h.ctx, tag, record);
}

Error driver_load_cg_palette(EngineServiceTable& t, const PallowenCommandHook& exec,
                             std::string_view name, uint32_t slot) {
  name = ascii_before_nul(name);
  // Checked before anything is loaded, so this exit has nothing to release.
  if (!exec.fn) return sys_missing_route(t, "pallowen_exec_command is not built", Error::Unimplemented);
  LoadedFile f;
  KZ3_TRY(t.asset_load(t.context, name, &f));
  CgImage* image = nullptr;
  if (f.found) {
    const Error decoded = t.cg_load(t.context, f, &image);
    const Error released = t.vm->services.release_file(t.vm->service_context, f);
    if (decoded != Error::None || released != Error::None) {
      if (image) (void)t.asset_release(t.context, image);
      return decoded != Error::None ? decoded : released;
    }
  }
  // A missing file and one that yields no image both end here and send the same notice.
  if (!image) {
    const PallowenNotice notice{name.data(), name.size(), 59};
    return pallowen_exec_command(exec, 0, &notice);
  }
  auto release = [&](Error answer) {
    const Error e = t.asset_release(t.context, image);
    return answer != Error::None ? answer : e;
  };
  CmdDrawCg draw;
  draw.image = image;
  draw.slot = slot;
  // Drawing comes before the palette checks, so an image with a missing or short palette is
  // already on the surface when the error is returned.
  if (Error e = sys_command(t, engine_command(EngineCommandKind::DrawCg, draw)); e != Error::None)
    return release(e);
  if (!image->palette) return release(Error::MissingImagePalette);
  if (image->palette_len < 944) return release(Error::InvalidPaletteStorage);
  // 944 bytes are 236 entries of four bytes, starting at entry 0. The record points into the
  // image, so the executor runs before the release call does.
  const PallowenPaletteSet set{image->palette, 944, 0, 236};
  return release(pallowen_exec_command(exec, 4, &set));
}

AssetFileBytes asset_read_file(FileAccessContext& fac, const std::string_view* path) {
  AssetFileBytes out;
  if (!path) {
    // stat(NULL) fails with EFAULT; the caller sees it as that failure.
    file_report_errno(fac, FileWarnKind::Stat, 224, {}, EFAULT);
    return out;
  }
  auto bytes = file_read(fac, *path);
  // Only running out of memory is passed on separately. Other failures answer an empty result with
  // owned 0, while a file that was read, even an empty one, has owned 1.
  if (bytes.error == Error::OutOfMemory) {
    out.out_of_memory = 1;
    return out;
  }
  if (!bytes.ok()) return out;
  out.bytes = std::move(bytes.value);
  out.owned = 1;
  return out;
}

}  // namespace kz3
