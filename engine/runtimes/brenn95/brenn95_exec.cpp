// runtimes/brenn95/brenn95_exec.cpp: the native call entry and the statement
// executor. A native call is recorded in last_call, traced as one "command"
// line and run by the executor, which reads its parameter list, serves the
// core commands here and the system commands of brenn95_system.cpp itself,
// and hands every other command to the native services. Also the text
// window's line advance.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtimes/brenn95/brenn95_private.h"

namespace kz3 {
namespace {

// A command's ordinary result: the flow is End with or without an error, so callers have to look
// at the error first.
Brenn95BlockResult done(Error e = Error::None) { return {e, Brenn95Flow::End}; }

Brenn95Runtime& owner(Brenn95HostTable& host) { return *host.runtime; }

// A present launcher takes the line in place of the descriptor, and without a write_trace hook the
// line is dropped. With neither a launcher nor a trace_fd the call succeeds and writes nothing.
Error write_command_line(Brenn95Runtime& r, const char* line, size_t n) {
  const Brenn95LauncherHooks& h = r.launcher_hooks;
  if (h.present == 1) {
    if (h.write_trace) h.write_trace(h.context, line, n);
    return Error::None;
  }
  if (!r.trace_fd) return Error::None;
  while (n > 0) {
    // write may take only part of the line, so the loop goes on from where it stopped; an
    // interrupted call is simply repeated.
    const ssize_t w = ::write(*r.trace_fd, line, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return error_from_errno(errno);
    }
    line += w;
    n -= static_cast<size_t>(w);
  }
  return Error::None;
}

// Slots 1 and 2: mode 0 waits while a sound that does not loop plays, mode 1
// fades out and stops one that plays and does not loop.
Error settle_voices(Brenn95Runtime& r, int mode) {
  const Brenn95SoundHooks& h = r.sound_hooks;
  for (uint32_t slot = 1; slot <= 2; ++slot) {
    // The hooks are optional; without the state query a slot is passed over, since nothing tells
    // whether it loops.
    if (!h.sound_slot_op) continue;
    Result<Brenn95SlotState> s = h.sound_slot_op(r, slot);
    if (!s.ok()) return s.error;
    if (!s.value.present || s.value.looping) continue;
    if (mode == 0 && h.sound_command_4) KZ3_TRY(h.sound_command_4(r, slot));
    if (mode == 1 && s.value.playing && h.sound_command_3) KZ3_TRY(h.sound_command_3(r, slot));
  }
  return Error::None;
}

// Rounds of a 15 ms wait (not cut short) and a popped key until Ctrl is held
// or the popped code is one of `codes`.
Error wait_for_codes(Brenn95Runtime& r, uint32_t a, uint32_t b) {
  for (;;) {
    if (brenn95_ctrl_held(r)) return Error::None;
    // Mode 0 keeps brenn95_wait from cutting the round short; the test at the top of the loop is
    // what reacts to Ctrl.
    KZ3_TRY(brenn95_wait(r, 15, 0, std::nullopt));
    // Takes one code per round and drops those that do not match. An empty ring gives 0, which
    // none of the callers wait for.
    const uint32_t k = brenn95_read_key(r);
    if (k == a || k == b) return Error::None;
  }
}

// Core 17 and core 22 without a parameter. Core 17 skips its wait when
// given a parameter or when Ctrl is held once the voices have settled.
Error page_wait(Brenn95Runtime& r, bool page, bool has_parameter) {
  if (r.sound_hooks.useskipvoice != 1) KZ3_TRY(settle_voices(r, 0));
  // Comes after the voices have settled, so keys pressed while they played do not count as the
  // answer to this wait.
  brenn95_clear_keys(r);
  if (!(page && (has_parameter || brenn95_ctrl_held(r)))) {
    // Both commands accept the confirm code 1; core 22 also accepts the cancel code 2.
    KZ3_TRY(wait_for_codes(r, 1, page ? 1 : 2));
    // Waits for the release code 7 as well, so that the release of this press is not left over for
    // the next wait.
    KZ3_TRY(wait_for_codes(r, 7, 7));
  }
  KZ3_TRY(settle_voices(r, 1));
  if (!page) return Error::None;
  return r.sound_hooks.clear_text_window ? r.sound_hooks.clear_text_window(r)
                                         : brenn95_text_window_clear(r.text_out);
}

// Stores a value into every variable a literal string names.
Error store_into_named(std::span<uint8_t> g, const MesParamList& p, size_t n,
                       std::span<const uint8_t> code, uint16_t value) {
  const Brenn95String names = brenn95_literal_string_param(p, n, code);
  if (names.error != Error::None) return names.error;
  // Each byte of the string picks a 16-bit variable: 'A' is 65 and so lies 130 bytes past
  // kVariables. A failing store ends the loop with the earlier ones already made.
  for (uint8_t b : names.bytes) KZ3_TRY(b95_put16(g, b95::kVariables + 2u * b, value));
  return Error::None;
}

// Runs code at the given offset of the current bank as a nested run and passes its flow back
// unchanged. The bank number is the one brenn95_native_call read from guest memory on entry.
Brenn95BlockResult run_bank(Brenn95HostTable& host, Brenn95Interpreter& in, const MesParamList& p) {
  Result<uint16_t> o = brenn95_numeric_param(p, 0);
  if (!o.ok()) return done(o.error);
  Result<std::span<uint8_t>> bank = brenn95_bank_bytes(*host.loader->banks, host.loader->current_bank);
  if (!bank.ok()) return done(bank.error);
  if (o.value > bank.value.size()) return done(Error::InvalidCodePointer);
  return b95_run_at(in, bank.value, o.value);
}

// Writes the number as a short piece of script code and lets the interpreter run it, so the digits
// take the same path as text in a script. Guest byte 2175 sets the format: its low four bits the
// width, its upper four the form of the digits.
Brenn95BlockResult print_number(Brenn95Interpreter& in, const MesParamList& p) {
  Result<uint16_t> n = brenn95_numeric_param(p, 0);
  if (!n.ok()) return done(n.error);
  if (in.guest.size() <= 2175) return done(Error::MemoryAccessOutOfBounds);
  const uint8_t a = in.guest[2175];
  uint32_t d = a & 0x0F;
  // A width outside 1 to 5 means as many digits as the number needs, so 0 prints one digit and
  // 65535 five.
  if (d < 1 || d > 5) {
    const uint32_t v = n.value;
    d = v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : v < 10000 ? 4 : 5;
  }
  uint32_t digits[5];
  uint32_t rest = n.value;
  uint32_t power = 1;
  // Starts at the highest place, which gives leading zeros: 42 at width 4 has power 1000 and
  // yields 0, 0, 4, 2.
  for (uint32_t i = 1; i < d; ++i) power *= 10;
  for (uint32_t i = 0; i < d; ++i, power /= 10) {
    digits[i] = rest / power;
    rest %= power;
  }
  // The longest result is five pairs and the closing zero, 11 bytes.
  uint8_t code[12];
  size_t len = 0;
  // For 42 at its natural width this form gives 06 34 32 06 00 in hexadecimal, the other one 62 53
  // 62 51 00.
  if (a >= 16) {
    code[len++] = 6;
    for (uint32_t i = 0; i < d; ++i) code[len++] = static_cast<uint8_t>(0x30 + digits[i]);
    code[len++] = 6;
  } else {
    for (uint32_t i = 0; i < d; ++i) {
      code[len++] = 0x62;
      code[len++] = static_cast<uint8_t>(0x4F + digits[i]);
    }
  }
  code[len++] = 0;
  // The code sits in this function's own array, so it has to be run before returning.
  return b95_run_at(in, {code, len}, 0);
}

// The first parameter's kind selects the action: none waits for a page key, a string stores the
// held keys into variables, a number waits that many milliseconds, and a block does nothing.
Brenn95BlockResult wait_command(Brenn95Runtime& r, Brenn95Interpreter& in, const MesParamList& p) {
  const MesParam& first = b95_param(p, 0);
  switch (first.kind) {
    case MesParamKind::Empty: return done(page_wait(r, false, false));
    case MesParamKind::Block: return done();
    case MesParamKind::String: {
      // Shift goes into the high byte and Ctrl into the low one; both together give 0x101.
      const uint16_t w = static_cast<uint16_t>((brenn95_shift_held(r) ? 0x100 : 0) |
                                               (brenn95_ctrl_held(r) ? 1 : 0));
      return done(store_into_named(in.guest, p, 0, brenn95_code(in), w));
    }
    case MesParamKind::Number: break;
  }
  // The sign only selects the mode. 65036 reads as -500 and waits 500 ms that Ctrl cannot shorten,
  // while 500 waits the same time but yields to Ctrl. Widening before the negation lets -32768
  // become 32768 without overflow.
  const int16_t t = static_cast<int16_t>(first.value & 0xFFFF);
  const uint16_t ms = static_cast<uint16_t>(t < 0 ? -int32_t{t} : t);
  const uint32_t mode = t >= 0 ? 1 : 0;
  const MesParam& second = b95_param(p, 1);
  if (second.kind == MesParamKind::Block) {
    // Taken before the block runs, so the block's own time counts: a 500 ms wait whose block took
    // 200 ms has 300 ms left.
    const uint32_t start = r.platform->ticks();
    const Brenn95BlockResult b = b95_run_at(in, brenn95_code(in), second.value + 1);
    // A block that fails or ends with another flow passes that on at once, and the wait is
    // skipped.
    if (b.error != Error::None || b.flow != Brenn95Flow::End) return b;
    return done(brenn95_wait(r, ms, mode, start));
  }
  if (second.kind == MesParamKind::Empty) return done(brenn95_wait(r, ms, mode, std::nullopt));
  return done();
}

// Treats its two parameters alike but independently: a number sets the value, a string stores the
// current value into the variables it names, and an empty or block parameter leaves it alone. The
// first is the text colour in guest memory, the second key_setting.
Brenn95BlockResult text_colours(Brenn95Runtime& r, Brenn95Interpreter& in, const MesParamList& p) {
  // The loads and stores at kTextColour below go straight through the data pointer and check
  // nothing themselves.
  if (in.guest.size() <= 2174) return done(Error::MemoryAccessOutOfBounds);
  const std::span<const uint8_t> code = brenn95_code(in);
  switch (b95_param(p, 0).kind) {
    case MesParamKind::Number:
      store_le16(in.guest.data() + b95::kTextColour, static_cast<uint16_t>(b95_param(p, 0).value));
      break;
    case MesParamKind::String:
      if (Error e = store_into_named(in.guest, p, 0, code, load_le16(in.guest.data() + b95::kTextColour));
          e != Error::None)
        return done(e);
      break;
    case MesParamKind::Empty:
    case MesParamKind::Block: break;
  }
  switch (b95_param(p, 1).kind) {
    case MesParamKind::Number:
      r.text_out.key_setting = static_cast<uint16_t>(b95_param(p, 1).value);
      break;
    case MesParamKind::String:
      if (Error e = store_into_named(in.guest, p, 1, code, r.text_out.key_setting); e != Error::None)
        return done(e);
      break;
    case MesParamKind::Empty:
    case MesParamKind::Block: break;
  }
  // Done on every successful call, even when the setting did not change. A setting of 0x010F gives
  // key colour 15 and key_on_screen 1.
  r.raster->key_colour = static_cast<uint8_t>(r.text_out.key_setting & 0xFF);
  r.raster->key_on_screen = static_cast<uint8_t>(r.text_out.key_setting >> 8);
  return done();
}

// A channel number below 10.
Result<uint32_t> channel_param(const MesParamList& p, size_t n) {
  Result<uint16_t> c = brenn95_numeric_param(p, n);
  if (!c.ok()) return c.error;
  if (c.value >= kBrenn95ChannelCount) return Error::InvalidBrenn95AnimationChannel;
  return uint32_t{c.value};
}

Error unbound() { return Error::NativeServiceNotYetBound; }

// The first parameter selects the action and an unknown one is ignored. Parameters are read before
// b95_anim_locked is entered, so a bad one returns its error without having touched the animation
// state.
Error animation_control(Brenn95Runtime& r, Brenn95Interpreter& in, const MesParamList& p) {
  Result<uint16_t> s = brenn95_numeric_param(p, 0);
  if (!s.ok()) return s.error;
  const Brenn95ModuleOps& m = *r.modules;
  Brenn95AnimHooks& a = r.anim_hooks;
  switch (s.value) {
    case 0: {
      Result<uint32_t> c = channel_param(p, 1);
      if (!c.ok()) return c.error;
      Result<uint16_t> program = brenn95_numeric_param(p, 2);
      if (!program.ok()) return program.error;
      return m.channel_define ? m.channel_define(r, c.value, program.value) : unbound();
    }
    case 1:
    case 4: {
      Result<uint32_t> c = channel_param(p, 1);
      if (!c.ok()) return c.error;
      auto op = s.value == 1 ? m.channel_start : m.channel_run_to_end;
      if (!op) return unbound();
      return b95_anim_locked(r, [&] { return op(r, c.value); });
    }
    case 2:
    case 3: {
      Result<uint32_t> c = channel_param(p, 1);
      if (!c.ok()) return c.error;
      return b95_anim_locked(r, [&] {
        Brenn95AnimationChannel& ch = a.channels[c.value];
        // Selector 3 puts any channel to 0. Selector 2 takes only a channel that is not at 0 to 1,
        // so it cannot bring back one that has been put to 0.
        if (s.value == 3) ch.state = 0;
        else if (ch.state != 0) ch.state = 1;
        return Error::None;
      });
    }
    case 5: {
      Result<uint32_t> c = channel_param(p, 1);
      if (!c.ok()) return c.error;
      Result<uint16_t> w0 = brenn95_numeric_param(p, 2);
      if (!w0.ok()) return w0.error;
      Result<uint16_t> w1 = brenn95_numeric_param(p, 3);
      if (!w1.ok()) return w1.error;
      // Both words were read beforehand, so an error in the second leaves the first unchanged too.
      return b95_anim_locked(r, [&] {
        a.channels[c.value].draw_words[0] = w0.value;
        a.channels[c.value].draw_words[1] = w1.value;
        return Error::None;
      });
    }
    case 6:
      if (!m.channels_finish) return unbound();
      return b95_anim_locked(r, [&] { return m.channels_finish(r); });
    case 7:
      return b95_anim_locked(r, [&] {
        // A missing stop_animation counts as success here, where selectors 0, 1, 4 and 6 report an
        // unbound service.
        if (m.stop_animation) m.stop_animation(r);
        return Error::None;
      });
    case 8: {
      const Brenn95String name = brenn95_string_param(r.loader, p, 1, brenn95_code(in));
      if (name.error != Error::None) return name.error;
      if (!m.load_table) return unbound();
      // An empty name is handed on as no name at all, not as an empty text.
      if (name.bytes.empty()) return m.load_table(r, 0, std::nullopt);
      return m.load_table(r, 0, b95_text(name.bytes));
    }
    case 9: {
      Result<uint16_t> w = brenn95_numeric_param(p, 1);
      if (!w.ok()) return w.error;
      return b95_anim_locked(r, [&] {
        // The sense is reversed: a parameter of 0 turns wide_records on, any other value turns it
        // off.
        a.wide_records = w.value == 0 ? 1 : 0;
        return Error::None;
      });
    }
    case 10: {
      // The string form reads the settings back. Its characters name up to three variables, which
      // get the two surfaces and the delay in that order; a shorter string gets only the first
      // ones.
      if (b95_param(p, 1).kind == MesParamKind::String) {
        const Brenn95String names = brenn95_literal_string_param(p, 1, brenn95_code(in));
        if (names.error != Error::None) return names.error;
        if (names.bytes.size() > 3) return Error::InvalidBrenn95AnimationSurfaceList;
        return b95_anim_locked(r, [&] {
          const uint32_t values[3] = {a.surfaces[0], a.surfaces[1], a.delay};
          for (size_t i = 0; i < names.bytes.size(); ++i)
            KZ3_TRY(b95_put16(in.guest, b95::kVariables + 2u * names.bytes[i],
                              static_cast<uint16_t>(values[i])));
          return Error::None;
        });
      }
      // The count includes the selector, so three parameters mean two values. The test keeps the
      // subtraction from going below zero.
      const uint64_t given = p.count > 0 ? p.count - 1 : 0;
      // Must come before the loop, which fills an array of three.
      if (given > 3) return Error::InvalidBrenn95AnimationSurfaceList;
      uint16_t values[3] = {};
      for (uint64_t i = 0; i < given; ++i) {
        Result<uint16_t> v = brenn95_numeric_param(p, 1 + i);
        if (!v.ok()) return v.error;
        values[i] = v.value;
      }
      if (!m.set_params) return unbound();
      // The number of values goes along because an omitted one is 0 in the array and could not be
      // told from a given 0.
      return b95_anim_locked(r, [&] { return m.set_params(r, values, static_cast<uint32_t>(given)); });
    }
    default: return Error::None;
  }
}

}  // namespace

// Calls nest, since a command can run script code that makes native calls of its own. The caller's
// last_call is therefore saved at the start and put back on every way out.
Brenn95BlockResult brenn95_native_call(void* runtime, Brenn95Interpreter& in, Brenn95Command c) {
  Brenn95Runtime& r = *static_cast<Brenn95Runtime*>(runtime);
  // Read afresh on every call because the script can change the word; core 20 picks its bank by
  // this copy.
  r.loader.current_bank = b95_word(r, b95::kCurrentBank);
  const Brenn95CallRecord saved = r.last_call;
  const uint64_t pc = brenn95_pc(in);
  // The group goes into the low byte and the number into the high one, so number 22 in group 1 is
  // 0x1601.
  const uint16_t op = static_cast<uint16_t>(c.group | c.number << 8);
  r.last_call = Brenn95CallRecord{};
  // The counter is not put back with last_call, so each call gets a new serial, nested ones
  // included.
  r.last_call.serial = ++r.call_counter;
  r.last_call.operation = op;
  r.last_call.has_operation = 1;
  r.last_call.entry_pc = pc;
  // Unlike last_call, these three fields keep their values after the call returns.
  r.last_operation = op;
  r.has_last_operation = 1;
  r.last_operation_pc = pc;
  char line[200];
  const int n = std::snprintf(line, sizeof line,
                              "{\"event\":\"command\",\"ticks\":%u,\"tag\":\"%s\",\"raw\":%u,"
                              "\"pc\":%llu}\n",
                              r.platform->ticks(), c.group == kBrenn95System ? "system" : "core",
                              unsigned{c.number}, static_cast<unsigned long long>(pc));
  // snprintf returns the length it needed, so a result of 200 or more means the line was cut; half
  // a JSON line is not written.
  if (n < 0 || static_cast<size_t>(n) >= sizeof line) {
    r.last_call = saved;
    return done(Error::NoSpaceLeft);
  }
  if (Error e = write_command_line(r, line, static_cast<size_t>(n)); e != Error::None) {
    r.last_call = saved;
    return done(e);
  }
  const Brenn95BlockResult result = brenn95_exec_native(r.host, in, c);
  r.last_call = saved;
  return result;
}

Brenn95BlockResult brenn95_exec_native(Brenn95HostTable& host, Brenn95Interpreter& in,
                                       Brenn95Command c) {
  Brenn95Runtime& r = owner(host);
  const bool system = c.group == kBrenn95System;
  // Command 28 skips ahead to the next byte of value 6 before its parameters are read. cur refers
  // to the interpreter's own reader, so the skip lasts.
  if (system && c.number == 28) {
    MesCodeReader& cur = in.expr.reader;
    while (cur.position < cur.length && cur.code[cur.position] != 6) ++cur.position;
    if (cur.position >= cur.length) return done(Error::EndOfCode);
  }
  // Handled before mes_read_params, so local_time finds the reader still in front of the
  // parameters.
  if (system && c.number == 51)
    return done(host.local_time ? host.local_time(r, in) : Error::NativeServiceNotYetBound);
  MesParamList p;
  if (Error e = mes_read_params(in.expr, p); e != Error::None) return done(e);
  // Runs after the parameters are known and before the command, and an error from it keeps the
  // command from running.
  if (host.set_call_detail)
    if (Error e = host.set_call_detail(r, p); e != Error::None) return done(e);
  if (system) {
    switch (c.number) {
      // A system command not in this list goes to the native service at the end, so one newly
      // served by b95_system_command has to be added here.
      case 19: case 20: case 22: case 23: case 24: case 25: case 26: case 27: case 28:
      case 29: case 30: case 31: case 33: case 52:
        return b95_system_command(host, in, c, p);
      default: break;
    }
  } else {
    switch (c.number) {
      case 17: return done(page_wait(r, true, b95_param(p, 0).kind != MesParamKind::Empty));
      case 20: return run_bank(host, in, p);
      case 21: return print_number(in, p);
      case 22: return wait_command(r, in, p);
      case 23: return done(brenn95_text_window_clear(*host.text_out));
      case 24: return text_colours(r, in, p);
      case 26: {
        // Taken after the parameters were read. Putting it back lets the script go on right behind
        // this command even if the animation call moved the interpreter.
        const Brenn95Cursor after = b95_save_cursor(in);
        if (Error e = animation_control(r, in, p); e != Error::None) return done(e);
        return done(b95_restore_cursor(in, after));
      }
      default: break;
    }
  }
  if (!host.native_service) return done(Error::NativeServiceNotYetBound);
  return done(host.native_service(r, in, c, p));
}

// Moves the cursor to the left edge of the next line, or of the top line when the next one would
// not fit. At a scale of 1 the line spacing alone sets the step; at other scales the scaled font
// height counts as well, and the scaled position is kept in t.
Error brenn95_text_newline(Brenn95TextOut& t) {
  const std::span<uint8_t> g = t.guest;
  // One test covers the block of fields from kWindowLeft through kLineSpacing.
  if (!b95_fits(g, b95::kWindowLeft, b95::kLineSpacing + 1 - b95::kWindowLeft))
    return Error::MemoryAccessOutOfBounds;
  uint8_t* m = g.data();
  const uint16_t left = load_le16(m + b95::kWindowLeft);
  const uint16_t top = load_le16(m + b95::kWindowTop);
  const uint16_t bottom = load_le16(m + b95::kWindowBottom);
  const uint16_t line = load_le16(m + b95::kCursorLine);
  const uint8_t spacing = m[b95::kLineSpacing];
  const float scale = t.scale;
  // A scale that is not finite is treated as 1, and so is one within 0.001 of it.
  if (!std::isfinite(scale) || std::fabs(scale - 1.0f) <= 0.001f) {
    store_le16(m + b95::kCursorColumn, left);
    uint32_t next = uint32_t{line} + spacing;
    if (next + spacing > bottom) next = top;
    store_le16(m + b95::kCursorLine, static_cast<uint16_t>(next));
    return Error::None;
  }
  // Each scaled newline leaves the same line in text_line and in guest memory. A difference means
  // the line was set elsewhere since then, and the scaled position starts again from it.
  if (!t.scaled_valid || line != t.text_line) {
    t.scaled_line = line;
    t.scaled_valid = 1;
  }
  const float clamped = scale < 0.5f ? 0.5f : scale > 2.0f ? 2.0f : scale;
  auto scaled = [&](uint32_t base) {
    // The bounds 1 and 4096 keep every scaled size usable, so a small spacing cannot round down to
    // 0.
    const double v = std::round(static_cast<double>(base) * clamped);
    return static_cast<uint32_t>(v < 1 ? 1 : v > 4096 ? 4096 : v);
  };
  static constexpr uint32_t kSizes[4] = {16, 24, 32, 16};
  // Bits 4 and 5 of the attributes choose the size; the value 3 gives 16, the same as 0.
  uint32_t h = scaled(kSizes[(m[b95::kAttributes] >> 4) & 3]);
  // Limits the height to that of the window, both edges included: top 0 and bottom 399 allow 400.
  // A window less than 8 high sets no limit.
  if (bottom >= top && bottom - top >= 7) h = std::min<uint32_t>(h, uint32_t{bottom} - top + 1);
  const uint32_t s = spacing == 0 ? 0 : scaled(spacing);
  // Moves by the larger of height and spacing: at scale 1.5, size 16 and spacing 20 become 24 and
  // 30, so the step is 30. A spacing of 0 leaves the height to decide.
  uint16_t next = static_cast<uint16_t>(t.scaled_line + std::min<uint32_t>(std::max(h, s), 65535));
  if (uint32_t{next} + h > bottom) next = top;
  // The left edge is counted in columns of 8, so column 5 starts at 40.
  t.text_x = uint32_t{left} * 8;
  t.scaled_line = next;
  store_le16(m + b95::kCursorColumn, left);
  store_le16(m + b95::kCursorLine, next);
  t.text_column = left;
  t.text_line = next;
  return Error::None;
}

}  // namespace kz3
