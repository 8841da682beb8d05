// runtimes/classic/statement/classic_walker.cpp: the statement dialect's block
// walker and its waiting for the player. The walker runs one block of the
// code copy: before every statement it steps the display layers, every 64
// statements it polls input and may run a click handler, and it prints the
// text between the statements. Blocks nest by recursion, bounded by
// kClassicMaxDepth.
#include "runtimes/classic/statement/classic_statement.h"

#include "runtimes/classic/statement/classic_expression_private.h"


namespace kz3 {
namespace {

constexpr uint32_t kVarPointerX = 10;
constexpr uint32_t kVarPointerY = 11;
constexpr uint32_t kSlotAltPointerX = 191;
constexpr uint32_t kSlotAltPointerY = 192;
constexpr uint32_t kVarSystemFlags = 9;
constexpr uint16_t kHandlersSuspended = 0x04;
constexpr uint16_t kRawTwoByte = 0x08;

// What a statement code after 0x04 runs while the alternate numbering is
// on: the core or prefixed statement of another code, or a flow.
enum class AltKind : uint8_t { Core, Prefixed, Flow };
struct AltEntry {
  AltKind kind;
  uint8_t code;
};
constexpr uint8_t kAltPalette = 0x2A;  // the palette bytes, a prefixed form
constexpr uint8_t kAltGrid = 0x2C;     // the grid cursor, a prefixed form
constexpr AltEntry kAlternate[0x2D - 0x10] = {
    {AltKind::Prefixed, 0x10}, {AltKind::Flow, kFlowContinue}, {AltKind::Flow, kFlowBreak},
    {AltKind::Core, 0x12},     {AltKind::Core, 0x13},          {AltKind::Prefixed, 0x13},
    {AltKind::Prefixed, 0x14}, {AltKind::Prefixed, 0x15},      {AltKind::Core, 0x18},
    {AltKind::Core, 0x15},     {AltKind::Core, 0x14},          {AltKind::Core, 0x16},
    {AltKind::Core, 0x17},     {AltKind::Prefixed, 0x17},      {AltKind::Prefixed, 0x18},
    {AltKind::Prefixed, 0x19}, {AltKind::Prefixed, 0x1B},      {AltKind::Prefixed, 0x19},
    {AltKind::Prefixed, 0x1C}, {AltKind::Prefixed, 0x1D},      {AltKind::Prefixed, 0x16},
    {AltKind::Prefixed, 0x1E}, {AltKind::Prefixed, 0x1F},      {AltKind::Prefixed, 0x24},
    {AltKind::Prefixed, 0x20}, {AltKind::Prefixed, 0x21},      {AltKind::Prefixed, kAltPalette},
    {AltKind::Prefixed, 0x23}, {AltKind::Prefixed, kAltGrid},
};


// The prefixed statement `code` under the alternate numbering.
ExecResult alternate_statement(StatementDialectState& s, uint8_t code, uint16_t& position,
                               uint32_t depth) {
  if (code < 0x10 || code > 0x2C) {
    const Result<OperandList> skipped = classic_decode_operands(s, position);
    return classic_exec_error(skipped.error);
  }
  const AltEntry e = kAlternate[code - 0x10];
  switch (e.kind) {
    case AltKind::Core: return classic_mes_statement_ext(s, e.code, position, depth);
    case AltKind::Prefixed: return classic_mes_statement(s, e.code, position, depth);
    case AltKind::Flow: return {Error::None, e.code};
  }
  return {};
}

// The input poll of every 64th statement, and the click handler it may run.
ExecResult poll_input(StatementDialectState& s, uint32_t depth) {
  if (!s.hooks.wait_frame) return classic_exec_error(Error::Unimplemented);
  ClassicInput in;
  if (const Error e = s.hooks.wait_frame(s.hooks.context, &in); e != Error::None) return classic_exec_error(e);
  classic_write_system_var(*s.memory, kVarPointerX, in.x);
  classic_write_system_var(*s.memory, kVarPointerY, in.y);
  const uint8_t keys[6] = {in.confirm, in.cancel, in.up, in.down, in.left, in.right};
  for (uint32_t i = 0; i < 6; ++i)
    if (keys[i] & 1) s.latches[i] = 1;
  if (s.in_handler || (classic_read_system_var(*s.memory, kVarSystemFlags) & kHandlersSuspended))
    return {};
  uint32_t handler = 2;
  if ((in.confirm & 1) && s.handlers[0] != 0)
    handler = 0;
  else if ((in.cancel & 1) && s.handlers[1] != 0)
    handler = 1;
  if (handler == 2) return {};
  s.latches[handler] = 0;
  s.in_handler = 1;
  const ExecResult r = classic_run_handler(s, s.handlers[handler], depth);
  s.in_handler = 0;
  return r;
}

// Single-byte text up to the next 0x06 or 0x00, both consumed.
void print_text(StatementDialectState& s, uint16_t& position) {
  for (uint32_t i = 0; i < kClassicScanLimit; ++i) {
    const uint8_t b = s.code[position++];
    if (b == 0x06 || b == 0x00) return;
    if (b == '\r' || b == '\n')
      classic_text_new_line(*s.text, *s.memory);
    else
      classic_text_put_byte(*s.text, *s.memory, *s.planes, b);
  }
}

void put_pair(StatementDialectState& s, uint8_t lead, uint8_t trail) {
  classic_text_put_char(*s.text, *s.memory, *s.planes, lead, trail);
}

// A byte from 0x80 up: a raw two-byte character or a dictionary character.
void print_high(StatementDialectState& s, uint8_t b, uint16_t& position) {
  const uint8_t next = s.code[position];
  if (s.raw_text == 1 && b >= 0xC0 && b <= 0xCF) {
    ++position;
    return put_pair(s, static_cast<uint8_t>(b | 0x20), next);
  }
  const bool raw_pair = (classic_read_system_var(*s.memory, kVarSystemFlags) & kRawTwoByte) ||
                        (s.raw_text == 1 && b < 0xD0 && next >= 0x40);
  if (raw_pair) {
    ++position;
    return put_pair(s, b, next);
  }
  uint32_t index = b & 0x7Fu;
  if (b >= 0xD0 && (s.raw_text == 1 || (index >= s.dictionary_size &&
                                        b - 0xD0u < s.dictionary_size)))
    index = b - 0xD0u;
  const uint16_t at = static_cast<uint16_t>(s.load_position + 2 + 2 * index);
  put_pair(s, s.code[at], s.code[static_cast<uint16_t>(at + 1)]);
}

}  // namespace

ExecResult classic_mes_execute(StatementDialectState& s, uint16_t& position_out, uint32_t depth) {
  // The position stays in a local through the statements run inline, so
  // that it lives in a register; calls that take a position get a copy,
  // and it goes back to position_out on the way out.
  uint16_t position = position_out;
  const auto out = [&](ExecResult r) {
    position_out = position;
    return r;
  };
  for (;;) {
    ++s.statements;
    if (s.step_limit != 0 && s.statements > s.step_limit) {
      s.run_state = 4;
      return out({Error::None, kFlowStop});
    }
    if (s.chain_pending == 1) return out({Error::None, kFlowChain});
    classic_redraw_layers(classic_statement_layers(s), *s.memory, *s.planes);
    if (s.present_due && s.hooks.present) {
      s.present_due = 0;
      if (const Error e = s.hooks.present(s.hooks.context); e != Error::None)
        return classic_exec_error(e);
    }
    if (s.statements % kClassicPollEvery == 0) {
      const ExecResult r = poll_input(s, depth);
      if (r.error != Error::None || r.status != kFlowEnd) return out(r);
    }
    const uint8_t b = s.code[position];
    ExecResult r;
    if (b == 0x0C) {  // the commonest statement, without the dispatch of the others
      ++position;
      r = classic_assign_inline(s, position);
    } else if (b == 0x00 || b == 0x02) {
      ++position;
      return out({});
    } else if (b == 0x01) {
      if (depth >= kClassicMaxDepth) return out(classic_exec_error(Error::StackOverflow));
      uint16_t at = static_cast<uint16_t>(position + 1);
      r = classic_mes_execute(s, at, depth + 1);
      if (r.error != Error::None) return out(r);
      at = position;
      classic_mes_skip_block(s, at);
      position = at;
    } else if (b == 0x04) {
      const uint8_t code = s.code[static_cast<uint16_t>(position + 1)];
      uint16_t at = static_cast<uint16_t>(position + 2);
      r = s.alternate_numbering ? alternate_statement(s, code, at, depth)
                                : classic_mes_statement(s, code, at, depth);
      position = at;
    } else if (b == 0x06) {
      uint16_t at = static_cast<uint16_t>(position + 1);
      print_text(s, at);
      position = at;
    } else if (b >= 0x0A && b <= 0x1A) {
      uint16_t at = static_cast<uint16_t>(position + 1);
      r = classic_mes_statement_ext(s, b, at, depth);
      position = at;
    } else if (b >= 0x60 && b <= 0x7F) {
      const uint8_t trail = s.code[static_cast<uint16_t>(position + 1)];
      position = static_cast<uint16_t>(position + 2);
      put_pair(s, static_cast<uint8_t>(b + 0x20), trail);
    } else if (b >= 0x80) {
      uint16_t at = static_cast<uint16_t>(position + 1);
      print_high(s, b, at);
      position = at;
    } else {
      return out({});  // 0x03, 0x05, 0x07-0x09, 0x1B-0x5F end the block where they stand
    }
    if (r.error != Error::None || r.status != kFlowEnd) return out(r);
  }
}

Error classic_text_flush_redraw(StatementDialectState& s) {
  classic_text_emit_line(*s.text);
  if (!s.hooks.present || !s.hooks.wait_frame) return Error::Unimplemented;
  KZ3_TRY(s.hooks.present(s.hooks.context));
  for (uint32_t waited = 0;;) {
    classic_redraw_layers(classic_statement_layers(s), *s.memory, *s.planes);
    ClassicInput in;
    KZ3_TRY(s.hooks.wait_frame(s.hooks.context, &in));
    ++s.frames;
    if ((in.confirm & 1) || s.latches[0] || (in.control & 1)) {
      s.latches[0] = 0;
      return Error::None;
    }
    ++waited;
    if (s.frame_limit != 0 && waited >= s.frame_limit) {
      s.run_state = 1;
      return Error::None;
    }
  }
}

ExecResult classic_walk_nested(StatementDialectState& s, uint16_t position, uint32_t depth) {
  if (depth >= kClassicMaxDepth) return classic_exec_error(Error::StackOverflow);
  return classic_mes_execute(s, position, depth + 1);
}

ExecResult classic_run_handler(StatementDialectState& s, uint16_t at, uint32_t depth) {
  const ExecResult r = classic_walk_nested(s, static_cast<uint16_t>(at + 1), depth);
  if (r.error != Error::None) return r;
  if (s.chain_pending == 1) return {Error::None, kFlowChain};
  return {};  // the block's own flow stays inside it
}

void classic_store_pointer(StatementDialectState& s, ClassicInput& in) {
  const ClassicPlanes& p = *s.planes;
  if (p.line_480 == 1) {
    if (p.width != 0) in.x = static_cast<uint16_t>(uint32_t{in.x} * 512 / p.width);
    if (p.height != 0) in.y = static_cast<uint16_t>(uint32_t{in.y} * kClassicTallLines / p.height);
  }
  ClassicMemory& m = *s.memory;
  classic_write_system_var(m, kVarPointerX, in.x);
  classic_write_system_var(m, kVarPointerY, in.y);
  if (s.alternate_numbering) {
    classic_write_system_slot(m, kSlotAltPointerX, in.x);
    classic_write_system_slot(m, kSlotAltPointerY, in.y);
  }
}

uint32_t classic_screen_lines(const ClassicPlanes& p) {
  return p.line_480 ? kClassicTallLines : p.height;
}

}  // namespace kz3
