// runtimes/classic/statement/classic_core.cpp: the statement dialect's core family,
// the single-byte statements 0x0A to 0x1A: flag, variable and array
// stores, the conditional, labels and calls, text colours, waits, the
// system sub-commands and the layer command. Lists of stores and repeats
// read at most kClassicScanLimit bytes of the code copy.
#include "runtimes/classic/statement/classic_statement.h"

#include "runtimes/classic/statement/classic_expression_private.h"

namespace kz3 {
namespace {

// Variable 0x53 is where statements leave their answer for the script, through set_s.
constexpr uint32_t kVarS = 0x53;
// The low four bits are the text colour and the next four the background, so 0x1C means colour 12
// on background 1.
constexpr uint32_t kVarTextColour = 19;
constexpr uint32_t kVarBank = 7;

ExecResult ok() { return {}; }

// Variables are little-endian words from 0xE220, so 0x41 is read at 0xE222. Callers check
// is_variable first, because a smaller `v` would wrap the subtraction.
uint16_t variable(const ClassicMemory& m, uint32_t v) { return load_le16(m.bytes + 0xE220 + 2 * (v - 0x40)); }
bool is_variable(uint8_t v) { return v >= 0x40 && v <= 0x5A; }
void set_s(StatementDialectState& s, uint16_t value) { classic_set_variable(*s.memory, kVarS, value); }

// Flags are packed two to a byte from 0xE020, the even one in the low half. All 1024 end at
// 0xE21F, just before the variables, so the range check keeps a large number from overwriting
// those. Setting flag 5 to 20 stores 15 in the high half of 0xE022.
void set_flag(ClassicMemory& m, uint32_t n, uint16_t value) {
  if (n > 1023) return;
  const uint8_t v = static_cast<uint8_t>(value > 15 ? 15 : value);
  uint8_t& b = m.bytes[0xE020 + n / 2];
  b = n % 2 == 0 ? static_cast<uint8_t>((b & 0xF0) | v) : static_cast<uint8_t>((b & 0x0F) | v << 4);
}

// Bytes moved on the ring since `from`, added to `used`.
void count(uint32_t& used, uint16_t from, uint16_t to) { used += static_cast<uint16_t>(to - from); }

// Evaluates `first`, then more expressions while a 0x02 follows, handing
// each value and its number to `store`.
template <class Store>
ExecResult store_list(StatementDialectState& s, uint16_t& position, Store store) {
  uint32_t used = 0;
  for (uint32_t k = 0;; ++k) {
    const uint16_t from = position;
    CLASSIC_STATEMENT_TAKE(v, classic_eval_inline(s, position));
    store(k, v);
    // Without a 0x02 the list is over and the position stays on the next statement's byte.
    if (s.code[position] != 0x02) return ok();
    ++position;
    count(used, from, position);
    // The code copy is a ring, so a list that never ends would go round forever. Reaching the
    // limit is no error: the values stored so far stay.
    if (used >= kClassicScanLimit) return ok();
  }
}

// `first + k` is computed in 32 bits, so a list running past flag 1023 is dropped by set_flag
// instead of wrapping to flag 0.
ExecResult flags(StatementDialectState& s, uint16_t first, uint16_t& position) {
  return store_list(s, position, [&](uint32_t k, uint16_t v) { set_flag(*s.memory, first + k, v); });
}

}  // namespace

namespace {

// Reads the array's variable byte, an index expression and then the values. With 0x1000 in the
// variable and index 3, the second value goes to 0x1000 + 6 + 2 = 0x1008. A byte that names no
// variable gives base 0.
ExecResult word_array(StatementDialectState& s, uint16_t& position) {
  const uint8_t v = s.code[position++];
  CLASSIC_STATEMENT_TAKE(i, classic_eval_inline(s, position));
  ClassicMemory& m = *s.memory;
  // 0x40 is a variable too, so it must be tested before is_variable. Here it selects the fixed
  // array at 0xE256, directly after the 27 variables, which stays in bank 0 whatever the array
  // bank is. Operator 0x2B treats that base the same way when reading.
  const bool system = v == 0x40;
  const uint16_t base = system ? 0xE256 : is_variable(v) ? variable(m, v) : 0;
  const uint32_t bank = system ? 0 : classic_array_bank(m);
  return store_list(s, position, [&](uint32_t k, uint16_t value) {
    // The address wraps within its bank, and the high byte wraps separately, so a word at 0xFFFF
    // has its second byte at 0.
    const uint16_t at = static_cast<uint16_t>(base + 2 * i + 2 * k);
    const uint16_t hi = static_cast<uint16_t>(at + 1);
    m.bytes[bank * kClassicBankBytes + at] = static_cast<uint8_t>(value);
    m.bytes[bank * kClassicBankBytes + hi] = static_cast<uint8_t>(value >> 8);
    // Statements are read from s.code, not from the memory, so a store into bank 0 must reach both
    // for a script to see its own changes. The bound keeps both bytes of the word below 0xE000.
    if (bank == 0 && !system && at < 0xDFFF) {
      s.code[at] = static_cast<uint8_t>(value);
      s.code[hi] = static_cast<uint8_t>(value >> 8);
    }
  });
}

ExecResult byte_array(StatementDialectState& s, uint16_t& position) {
  const uint8_t v = s.code[position++];
  CLASSIC_STATEMENT_TAKE(i, classic_eval_inline(s, position));
  ClassicMemory& m = *s.memory;
  const uint16_t base = is_variable(v) ? variable(m, v) : 0;
  const uint32_t bank = classic_array_bank(m);
  // System variable 7 decides whether stores also reach the code copy. It is read once, before the
  // list, so a store in the list cannot change the choice halfway.
  const bool code = classic_read_system_var(m, kVarBank) == 0;
  return store_list(s, position, [&](uint32_t k, uint16_t value) {
    // The index counts bytes here, and only the low byte of each value is kept: 0x1234 stores
    // 0x34.
    const uint16_t at = static_cast<uint16_t>(base + i + k);
    m.bytes[bank * kClassicBankBytes + at] = static_cast<uint8_t>(value);
    if (code && at < 0xE000) s.code[at] = static_cast<uint8_t>(value);
  });
}

// Runs the block at `position` (at its 0x01, or the next 0x01) and moves
// past it.
ExecResult run_block(StatementDialectState& s, uint16_t& position, uint32_t depth) {
  // Blocks nest by recursion, so this bound protects the native stack. It is tested before the
  // position moves.
  if (depth >= kClassicMaxDepth) return classic_exec_error(Error::StackOverflow);
  for (uint32_t i = 0; i < kClassicScanLimit && s.code[position] != 0x01; ++i) ++position;
  // The nested walk gets its start by value and cannot move `position`. The skip below does that,
  // even when the block failed or changed the flow, so the caller always continues from behind the
  // block.
  const ExecResult r = classic_walk_nested(s, static_cast<uint16_t>(position + 1), depth);
  classic_mes_skip_block(s, position);
  return r;
}

// A chain is an expression and a block, then any number of 0x02 0x0F with another expression and
// block, then optionally 0x02 and a last block. The first non-zero expression selects its block;
// the last block runs when all were zero.
ExecResult conditional(StatementDialectState& s, uint16_t& position, uint32_t depth) {
  // `used` counts every byte the chain reads, the skips' whole scans too:
  // a skip that finds no block reads the code copy without moving.
  uint32_t used = 0;
  for (;;) {
    const uint16_t from = position;
    CLASSIC_STATEMENT_TAKE(v, classic_eval_inline(s, position));
    count(used, from, position);
    if (v != 0) {
      const ExecResult r = run_block(s, position, depth);
      // Only an error leaves at once. A flow status still has the rest of the chain skipped first
      // and is then returned.
      if (r.error != Error::None) return r;
      // Skip the rest of the chain.
      while (s.code[position] == 0x02 && used < kClassicScanLimit) {
        const uint16_t rest = position;
        ++position;
        // The expression's length is known only by evaluating it. Its value is dropped, but its
        // side effects are not: a 0x2F in it still advances s.random.
        if (s.code[position] == 0x0F) {
          ++position;
          CLASSIC_STATEMENT_TAKE(dropped, classic_eval_inline(s, position));
          (void)dropped;
        }
        // Counts up to the block only, since the skip reports its own bytes.
        count(used, rest, position);
        used += classic_mes_skip_block(s, position);
      }
      return r;
    }
    used += classic_mes_skip_block(s, position);
    if (s.code[position] != 0x02) return ok();
    // 0x02 0x0F leads to another condition, while a 0x02 before anything else leads to the last
    // block.
    if (s.code[static_cast<uint16_t>(position + 1)] == 0x0F) {
      position = static_cast<uint16_t>(position + 2);
      used += 2;
      if (used >= kClassicScanLimit) return ok();
      continue;
    }
    ++position;
    return run_block(s, position, depth);
  }
}

// Steps 1 and 2 of 0x10: the colour preset M and the restart of layer M.
void preset_and_restart(StatementDialectState& s, uint16_t m) {
  ClassicMemory& mem = *s.memory;
  if (m < 8) {
    // Colour 0 is replaced by entry 7. Only the live palette changes, not the mode palette in
    // memory, so a later load_mode_palette undoes the preset.
    const uint32_t fg = classic_read_system_var(mem, kVarTextColour) & 0x0F;
    s.planes->palette16[fg ? fg : 7] = classic_read_system_slot(mem, 47 + m);
    s.planes->changed = 1;
  }
  // Values 8 and 9 have no colour preset but still restart their layer; larger ones do nothing.
  if (m <= 9) classic_layer_command(classic_statement_layers(s), mem, *s.planes, 1, m, 0, 0);
}

// A missing operand reads as 0. Statements for which missing and 0 differ test `count` themselves.
uint16_t op(const OperandList& l, uint32_t k) { return k < l.count ? l.values[k] : 0; }

// True while the window still covers all 80 columns and 400 lines.
bool default_window(const ClassicMemory& m) {
  return classic_read_system_var(m, 13) == 0 && classic_read_system_var(m, 14) == 0 &&
         classic_read_system_var(m, 15) == 79 && classic_read_system_var(m, 16) == 399;
}
// Variables 13 to 16 take the window's edges, and 17 and 18 repeat its left and top. Afterwards
// default_window is false, so a window set this way is not set again.
void message_window(ClassicMemory& m) {
  const uint16_t v[6] = {10, 304, 69, 383, 10, 304};
  for (uint32_t i = 0; i < 6; ++i) classic_write_system_var(m, 13 + i, v[i]);
}


void load_mode_palette(StatementDialectState& s) {
  const std::array<uint16_t, 16> words = classic_get_mode_palette(*s.memory);
  for (uint32_t i = 0; i < 16; ++i) s.planes->palette16[i] = words[i];
  s.planes->changed = 1;
}

// Copies columns x..x + w - 1 (at most 79), lines y..y + h - 1 of plane 2
// to plane 0 when the rectangle is a sound one.
bool restore_rect(StatementDialectState& s, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  const uint32_t lines = classic_screen_lines(*s.planes);
  // Zero sizes must be refused before the subtractions below, which would wrap.
  if (w == 0 || h == 0 || x > 79 || y >= lines) return false;
  // The right edge is cut rather than refused: x 70 with w 20 ends at 79, not 89.
  const uint32_t x1 = x + w - 1 < 79 ? x + w - 1 : 79;
  const uint32_t y1 = y + h - 1 < lines - 1 ? y + h - 1 : lines - 1;
  classic_plane_blit(*s.planes, x, y, x1, y1, 2, x, y, 0, false);
  return true;
}

// A label with an address runs the script's own code. One without falls back to built-in behaviour
// for a few numbers, and to nothing for the others.
ExecResult call_label(StatementDialectState& s, const OperandList& l, uint32_t depth) {
  const uint16_t n = op(l, 0);
  if (n >= 256) return ok();
  if (s.labels[n] != 0) {
    const ExecResult r =
        classic_walk_nested(s, static_cast<uint16_t>(s.labels[n] + 1), depth);
    // Statuses from kFlowChain up must reach the outer walkers. Lower ones end just the called
    // code, and the caller goes on after the call.
    if (r.error != Error::None || r.status >= kFlowChain) return r;
    return ok();
  }
  constexpr uint16_t kBoxLabels[] = {0, 1, 2, 10, 11, 12, 22, 52, 61};
  bool box_label = false;
  for (uint16_t b : kBoxLabels) box_label |= b == n;
  ClassicMemory& m = *s.memory;
  const uint32_t x = classic_read_system_slot(m, 126), y = classic_read_system_slot(m, 127);
  const uint32_t w = classic_read_system_slot(m, 128), h = classic_read_system_slot(m, 129);
  // Slots 126 to 129 hold the box's column, line, width and height. Without a usable box the
  // fallback does nothing.
  if (!box_label || w == 0 || h == 0 || x > 79 || y >= classic_screen_lines(*s.planes)) return ok();
  // These four put the saved picture back from plane 2 and show it; the other listed labels only
  // set the window.
  if (n == 10 || n == 11 || n == 12 || n == 61) {
    restore_rect(s, x, y, w, h);
    load_mode_palette(s);
    if (const Error e = classic_present(s); e != Error::None) return classic_exec_error(e);
  }
  if (default_window(m)) message_window(m);
  return ok();
}

ExecResult wait_frames(StatementDialectState& s, const OperandList& l) {
  // Without operands nothing is waited for: the held text is flushed and redrawn. An operand of 0
  // presents the screen instead.
  if (l.count == 0) return classic_exec_error(classic_text_flush_redraw(s));
  if (const Error e = classic_present(s); e != Error::None) return classic_exec_error(e);
  if (!s.hooks.wait_frame) return classic_exec_error(Error::Unimplemented);
  // One statement waits at most 16 frames, so an operand of 100 waits 16.
  const uint32_t n = l.values[0] < 16 ? l.values[0] : 16;
  for (uint32_t i = 0; i < n; ++i) {
    classic_redraw_layers(classic_statement_layers(s), *s.memory, *s.planes);
    ++s.frames;
    ClassicInput in;
    if (const Error e = s.hooks.wait_frame(s.hooks.context, &in); e != Error::None) return classic_exec_error(e);
    // This order fixes the meaning of s.latches: 0 is confirm and 5 is right. Control ends the
    // wait too but has no latch.
    const uint8_t keys[6] = {in.confirm, in.cancel, in.up, in.down, in.left, in.right};
    bool any = (in.control & 1) != 0;
    for (uint32_t k = 0; k < 6; ++k) {
      if (keys[k] & 1) {
        s.latches[k] = 1;
        any = true;
      }
    }
    // Tested after the key loop, so keys pressed in the same frame are all latched.
    if (any) break;
  }
  return ok();
}

ExecResult clear_window(StatementDialectState& s, const OperandList& l) {
  ClassicMemory& m = *s.memory;
  ClassicClearColour c;
  if (l.count != 0) c = {static_cast<uint8_t>(l.values[0] & 15), 1};
  // When the script has no label 10 and its box is at least 200 lines high, a full-screen window
  // is first narrowed to the message area. This must precede the clear, which is handed the same
  // memory.
  if (s.labels[10] == 0 && classic_read_system_slot(m, 128) != 0 &&
      classic_read_system_slot(m, 129) >= 200 && default_window(m))
    message_window(m);
  classic_text_clear_window(*s.text, m, *s.planes, c);
  return ok();
}

ExecResult dungeon(StatementDialectState& s, const OperandList& l) {
  const uint32_t p = l.count >= 2 ? l.values[1] : 0;
  uint16_t items[14] = {};
  // The first two operands are the sub-command and `p`, so nine operands give seven items; those
  // beyond fourteen are dropped.
  const uint32_t n = l.count > 2 ? (l.count - 2 < 14 ? l.count - 2 : 14) : 0;
  for (uint32_t i = 0; i < n; ++i) items[i] = l.values[2 + i];
  // Except for `p` 2, one call without input gives the answer.
  if (p != 2) {
    DungeonAnswer a;
    classic_dungeon_command(a, s.map, *s.memory, *s.planes, p, items, n, ClassicViewInput{});
    if (a.redraw == 1)
      if (const Error e = classic_present(s); e != Error::None) return classic_exec_error(e);
    set_s(s, a.answer);
    return ok();
  }
  if (!s.hooks.wait_frame) return classic_exec_error(Error::Unimplemented);
  // For `p` 2 each frame's input goes to the command until it gives a non-zero answer.
  for (uint32_t waited = 0;;) {
    ClassicViewInput in;
    if (const Error e = s.hooks.wait_frame(s.hooks.context, &in.input); e != Error::None)
      return classic_exec_error(e);
    in.filled = 1;
    DungeonAnswer a;
    classic_dungeon_command(a, s.map, *s.memory, *s.planes, p, items, n, in);
    if (a.redraw == 1)
      if (const Error e = classic_present(s); e != Error::None) return classic_exec_error(e);
    if (a.answer != 0) {
      set_s(s, a.answer);
      return ok();
    }
    ++s.frames;
    // A limit of 0 means none. With 3, the third frame without an answer stops the run with S at
    // 0.
    if (s.frame_limit != 0 && ++waited >= s.frame_limit) {
      set_s(s, 0);
      s.run_state = 3;
      return {Error::None, kFlowStop};
    }
  }
}

ExecResult system_command(StatementDialectState& s, const OperandList& l) {
  ClassicMemory& m = *s.memory;
  const uint16_t sub = op(l, 0);
  switch (sub) {
    case 0:
      if ((l.count >= 6 && l.values[1] == 0) || s.map.orientation != 0) return dungeon(s, l);
      set_s(s, l.count >= 2 && l.values[1] >= 1 && l.values[1] <= 3);
      return ok();
    case 1: set_s(s, 1); return ok();
    case 2:
      // Copies from bank 1 to bank 0, each address wrapping on its own. S keeps its value on this
      // path, unlike the others of this sub-command.
      if (l.count >= 4 && l.values[3] != 0) {
        for (uint32_t i = 0; i < l.values[3]; ++i)
          m.bytes[(l.values[2] + i) & 0xFFFF] =
              m.bytes[kClassicBankBytes + ((l.values[1] + i) & 0xFFFF)];
        return ok();
      }
      if (l.count == 3 && l.values[1] == 1) {
        load_mode_palette(s);
        set_s(s, 0);
        return ok();
      }
      set_s(s, 0);
      return ok();
    case 3:
      restore_rect(s, classic_read_system_var(m, 94), classic_read_system_var(m, 95),
                   classic_read_system_var(m, 96), classic_read_system_var(m, 97));
      set_s(s, 0);
      return ok();
    case 4:
      load_mode_palette(s);
      set_s(s, 0);
      return ok();
    case 9:
      if (l.count >= 5 && l.values[1] <= l.values[3] && l.values[3] < 80 &&
          l.values[2] <= l.values[4] && l.values[4] < 480) {
        classic_text_emit_line(*s.text);
        const uint16_t page = classic_read_system_var(m, 6);
        const uint8_t bg = static_cast<uint8_t>(classic_read_system_var(m, kVarTextColour) >> 4 & 15);
        // Operands are columns of eight pixels, both ends included: 2 to 5 fills pixels 16 to 47.
        // Pages above 3 use plane 3.
        classic_plane_fill_rect(*s.planes, page < 3 ? page : 3, int64_t{l.values[1]} * 8,
                                l.values[2], int64_t{l.values[3]} * 8 + 7, l.values[4], bg);
      }
      set_s(s, 0);
      return ok();
    case 10:
      s.frames = 0;
      set_s(s, 1);
      return ok();
    case 11:
      // Raises the frame counter but never lowers it, and does not wait: at 30, an operand of 60
      // makes it 60 and one of 10 leaves it.
      if (l.count >= 2 && l.values[1] > s.frames) s.frames = l.values[1];
      return ok();
    case 12: set_s(s, static_cast<uint16_t>(s.frames)); return ok();
    case 14:
      if (l.count >= 2 && l.values[1] != 0) set_s(s, 0);
      return ok();
    default: set_s(s, 0); return ok();
  }
}

}  // namespace

ExecResult classic_mes_statement_ext(StatementDialectState& s, uint8_t code, uint16_t& position,
                                     uint32_t depth) {
  ClassicMemory& m = *s.memory;
  // These statements read their own bytes from the code, so they must be handled before the common
  // operand list is decoded.
  switch (code) {
    case 0x0A: {
      CLASSIC_STATEMENT_TAKE(n, classic_decode_operand(s, position));
      return flags(s, n, position);
    }
    case 0x0B: {
      CLASSIC_STATEMENT_TAKE(n, classic_eval_inline(s, position));
      return flags(s, n, position);
    }
    case 0x0C: return classic_assign_inline(s, position);
    case 0x0D: return word_array(s, position);
    case 0x0E: return byte_array(s, position);
    case 0x0F: return conditional(s, position, depth);
    default: break;
  }
  // Tested before decoding, so an unknown statement leaves the position alone.
  if (code < 0x10 || code > 0x1A) return classic_exec_error(Error::Unimplemented);
  CLASSIC_STATEMENT_TAKE(l, classic_decode_operands(s, position));
  switch (code) {
    case 0x10: preset_and_restart(s, op(l, 0)); return ok();
    case 0x11:
      // Held text is flushed before the window is cleared, or it could appear in the emptied
      // window.
      if (const Error e = classic_text_flush_redraw(s); e != Error::None) return classic_exec_error(e);
      classic_text_clear_window(*s.text, m, *s.planes, ClassicClearColour{});
      classic_layer_command(classic_statement_layers(s), m, *s.planes, 6, 0, 0, 0);
      if (l.count != 0) preset_and_restart(s, l.values[0]);
      return ok();
    case 0x12:
      // Storing address 0 makes the label undefined again for call_label.
      if (l.count >= 2 && l.values[0] < 256) s.labels[l.values[0]] = l.values[1];
      return ok();
    case 0x13: return call_label(s, l, depth);
    case 0x14: {
      if (op(l, 0) == 0) return ok();
      // The walk starts at the address itself, whereas a label's walk starts one byte after it.
      const ExecResult r = classic_walk_nested(s, l.values[0], depth);
      if (r.error != Error::None || r.status >= kFlowChain) return r;
      return ok();
    }
    case 0x15: classic_text_put_number(*s.text, m, *s.planes, op(l, 0)); return ok();
    case 0x16: return wait_frames(s, l);
    case 0x17: return clear_window(s, l);
    case 0x18: classic_write_system_var(m, kVarTextColour, op(l, 0)); return ok();
    case 0x19: return system_command(s, l);
    default:  // 0x1A
      classic_layer_command(classic_statement_layers(s), m, *s.planes, op(l, 0), op(l, 1),
                            op(l, 2), op(l, 3));
      return ok();
  }
}

}  // namespace kz3
