// runtimes/classic/bytecmd/classic_bytecmd.cpp: the byte-command dialect's loader,
// statement loop, block skipping, postfix expressions and operands.
#include "runtimes/classic/bytecmd/classic_bytecmd.h"

#include <cstring>

#include "core/byte_order.h"

namespace kz3 {
namespace {

// The first range stops at 0x98 because 0x99 opens the command bytes, so no byte is both a command
// and the first half of a two-byte character.
bool lead_byte(uint8_t b) { return (b >= 0x81 && b <= 0x98) || (b >= 0xE0 && b <= 0xFC); }

// The statement loop's quoted text: bytes up to a 0x00 or quote, both
// consumed; CR and LF start a new line.
void print_quoted(ByteCommandState& s, uint16_t& pc) {
  // The position is 16 bits wide and wraps round the code memory, so text with no closing byte
  // would never end without this bound.
  for (uint32_t n = 0; n < kClassicScanLimit; ++n) {
    ++s.quiet_steps;
    const uint8_t b = s.code[pc++];
    if (b == 0x00 || b == 0x22) return;
    if (b == 0x0D || b == 0x0A)
      classic_text_new_line(*s.text, *s.memory);
    else
      classic_text_put_byte(*s.text, *s.memory, *s.planes, b);
  }
}

}  // namespace

// --- Hooks ---------------------------------------------------------------------------------

Error classic_bytecmd_present(ByteCommandState& s) {
  s.quiet_steps = 0;
  // A missing present hook counts as success, while a missing wait hook is an error: a caller that
  // waits in a loop for input would otherwise spin on empty input.
  return s.hooks.present ? s.hooks.present(s.hooks.context) : Error::None;
}

Error classic_bytecmd_wait(ByteCommandState& s, ClassicInput& in) {
  s.quiet_steps = 0;
  in = ClassicInput{};
  return s.hooks.wait_frame ? s.hooks.wait_frame(s.hooks.context, &in) : Error::Unimplemented;
}

Result<OwnedBytes> classic_bytecmd_load(ByteCommandState& s, std::string_view name) {
  if (!s.hooks.load_file) return Error::Unimplemented;
  Result<OwnedBytes> file = s.hooks.load_file(s.hooks.context, s.allocator, name);
  // This is done whether or not the load succeeded, since a failed load may have taken just as
  // long.
  classic_bytecmd_after_io(s);
  return file;
}

void classic_bytecmd_init(ByteCommandState& s) {
  store_le16(s.data + kByteCommandLetters, 0x1C5D);
  for (uint32_t v = 1; v <= 26; ++v) store_le16(s.data + kByteCommandLetters + 2 * v, 0x1C80);
  // `@` holds 0x1C5D as its array base, so word element 1 is at 0x1C5D + 2 = 0x1C5F and element 3
  // at 0x1C5D + 6 = 0x1C63. The offsets are copied here, so they must be set in the state before
  // this call.
  store_le16(s.data + 0x1C5F, s.code_load_offset);
  store_le16(s.data + 0x1C63, s.image_offset);
}

// --- Loading -------------------------------------------------------------------------------

Result<uint16_t> classic_mes_load(ByteCommandState& s, std::string_view name) {
  Result<OwnedBytes> file = classic_bytecmd_load(s, name);
  if (!file.ok()) return file.error;
  return classic_mes_install(s, name, file.value.bytes());
}

size_t classic_mes_code_size(const ByteCommandState& s, size_t file_size) {
  // One byte stays free for the closing `}`. With the load offset 0x3000 the room is 0xCFFF bytes,
  // and a file that fills it puts its `}` at 0xFFFF. Longer files are cut.
  const size_t room = 0xFFFFu - s.code_load_offset;
  return file_size < room ? file_size : room;
}

uint16_t classic_mes_install(ByteCommandState& s, std::string_view name,
                             std::span<const uint8_t> file) {
  classic_set_mes_name(*s.memory, name);
  // Both tables hold positions in the code that is about to be overwritten; 0 marks an entry as
  // undefined.
  std::memset(s.subroutines, 0, sizeof s.subroutines);
  std::memset(s.handlers, 0, sizeof s.handlers);
  const size_t n = classic_mes_code_size(s, file.size());
  if (n) std::memcpy(s.code + s.code_load_offset, file.data(), n);
  // Running off the end of the file meets this `}` and ends the run before any older bytes behind
  // it. A 10-byte file at 0x3000 gets it at 0x300A.
  s.code[static_cast<uint16_t>(s.code_load_offset + n)] = '}';
  return s.code_load_offset;
}

// --- The statement loop ----------------------------------------------------------------------

MesRunResult classic_mes_run(ByteCommandState& s, uint16_t& pc_out, uint32_t depth) {
  // The position stays in a local through the statements run here and the
  // commands run inline, so that it lives in a register; calls that take a
  // position get a copy, and it goes back to pc_out on the way out.
  uint16_t pc = pc_out;
  const auto out = [&](MesRunResult r) {
    pc_out = pc;
    return r;
  };
  for (;;) {
    ++s.step_count;
    // The count is raised before the test, so a limit of 100 runs 100 passes and stops on the
    // 101st. It lives in the state and covers nested runs too.
    if (s.step_limit && s.step_count > s.step_limit) {
      s.status = 4;
      return out({Error::None, kMesStop});
    }
    // A loop that reaches no hook still lets the host stop it.
    if (++s.quiet_steps >= kClassicPollSteps) {
      if (Error e = classic_bytecmd_present(s); e != Error::None) return out({e, kMesEnd});
    }
    // Tested before any byte is read, so an enclosing run cannot execute another statement once a
    // chain is pending.
    if (s.chain_pending == 1) return out({Error::None, kMesChain});
    const uint8_t b = s.code[pc];
    // Commands are the common statement: tested first, the stores of
    // letters and array elements inline.
    if (b == 0x9B) {
      ++pc;
      classic_command_store_element<true>(s, pc);
    } else if (b == 0x9A) {
      ++pc;
      classic_command_set_letter(s, pc);
    } else if (static_cast<uint8_t>(b - 0x99) <= 0xB9 - 0x99) {
      uint16_t at = static_cast<uint16_t>(pc + 1);
      const MesRunResult r = classic_mes_dispatch(s, b, at, depth);
      pc = at;
      if (r.error != Error::None || r.completion != kMesEnd) return out(r);
    } else if (b == 0x00) {
      ++pc;
      return out({});
    } else if (b == 0x22) {
      uint16_t at = static_cast<uint16_t>(pc + 1);
      print_quoted(s, at);
      pc = at;
    } else if (b == ',' || b == '}') {
      ++pc;
      // Inside a block a `,` separates parts, so it ends the part being run; at depth 0 it is
      // skipped. A `}` ends the run at either depth.
      if (depth > 0 || b == '}') return out({});
    } else if (b == '{') {
      uint16_t at = pc;
      const MesRunResult r = classic_mes_run_and_skip_block(s, at, depth);
      pc = at;
      // A break or continue inside a bare block leaves this run as well, so that it reaches the
      // loop around it.
      if (r.error != Error::None || r.completion % 8 != kMesEnd) return out(r);
    } else if (lead_byte(b)) {
      const uint8_t trail = s.code[static_cast<uint16_t>(pc + 1)];
      pc = static_cast<uint16_t>(pc + 2);
      // Three characters act as controls instead of text: 0x81 0x93 starts a new line, and 0x81
      // 0x94 and 0x81 0x97 give the same completions as commands 0xA0 and 0x9F.
      if (b == 0x81 && trail == 0x93)
        classic_text_new_line(*s.text, *s.memory);
      else if (b == 0x81 && trail == 0x94)
        return out({Error::None, kMesBreak});
      else if (b == 0x81 && trail == 0x97)
        return out({Error::None, kMesContinue});
      else
        classic_text_put_char(*s.text, *s.memory, *s.planes, b, trail);
    } else {
      // A byte with no meaning as a statement is passed over without an error.
      ++pc;
    }
  }
}

MesRunResult classic_mes_run_block(ByteCommandState& s, uint16_t position, uint32_t depth) {
  if (depth >= kByteCommandNestLimit) return {};
  uint16_t pc = position;
  if (s.code[pc] == '{') ++pc;
  return classic_mes_run(s, pc, depth + 1);
}

MesRunResult classic_mes_run_and_skip_block(ByteCommandState& s, uint16_t& pc, uint32_t depth) {
  const MesRunResult r = classic_mes_run_block(s, pc, depth);
  // The skip starts again from the `{`, not from where the run stopped, because a `,`, a break or
  // a 0x00 can end the run before the matching `}`. After an error `pc` stays where it was.
  if (r.error == Error::None) classic_skip_block(s, pc);
  return r;
}

uint32_t classic_walk_block(ByteCommandState& s, uint16_t& pc, uint32_t limit,
                            void (*comma)(void* ctx, uint16_t at), void* ctx) {
  // The caller must have checked that a `{` is here; it is stepped over unread.
  ++pc;  // the `{`
  uint32_t count = 1;
  uint32_t steps = 0;
  for (; steps < limit; ++steps) {
    const uint8_t b = s.code[pc];
    if (b == 0x22) {
      // The quote and everything up to and including the next one; each
      // byte counts as a step.
      ++pc;
      while (s.code[pc] != 0x22 && ++steps < limit) ++pc;
      ++pc;
    } else if (b == 0x00 || b == 0x10) {
      // These forms carry one operand byte and the next pair carries two. They must be stepped
      // over whole: in 0x10 0x7D the second byte is the number 125, not a `}`.
      pc = static_cast<uint16_t>(pc + 2);
    } else if (b == 0x08 || b == 0x18) {
      pc = static_cast<uint16_t>(pc + 3);
    } else if (b == '{') {
      ++count;
      ++pc;
    } else if (b == '}') {
      ++pc;
      if (--count == 0) break;
    } else if (b == ',') {
      ++pc;
      // For `{a,{b,c},d}` the callback gets the positions of `{b` and `d`; the comma between b and
      // c is met with count 2.
      if (count == 1 && comma) comma(ctx, pc);
    } else if (lead_byte(b)) {
      // The second byte of a character can equal `{` or `}`, so it must not be looked at alone.
      pc = static_cast<uint16_t>(pc + 2);
    } else {
      ++pc;
    }
  }
  s.quiet_steps += steps;
  return steps;
}

uint32_t classic_skip_block(ByteCommandState& s, uint16_t& pc) {
  if (s.code[pc] != '{') return 0;
  return classic_walk_block(s, pc, kClassicScanLimit, nullptr, nullptr);
}

// --- Expressions -------------------------------------------------------------------------------

size_t classic_read_quoted(const ByteCommandState& s, uint16_t& pc,
                           char (&out)[kByteCommandQuotedKeep]) {
  if (s.code[pc] == 0x22) ++pc;
  size_t kept = 0;
  for (size_t examined = 0; examined < kByteCommandQuotedScan; ++examined) {
    const uint8_t b = s.code[pc++];
    if (b == 0x00 || b == 0x22) break;
    // Bytes past the keep limit are still consumed: a 200-byte string keeps 128 and leaves `pc`
    // after its closing quote. No zero is appended, so callers must use the returned length.
    if (kept < kByteCommandQuotedKeep) out[kept++] = static_cast<char>(b);
  }
  return kept;
}

void classic_bytecmd_set_flag(ByteCommandState& s, uint32_t n, uint8_t value) {
  if (n > 1023) return;
  const uint32_t at = n / 2;
  const uint8_t v = value & 0x0F;
  const auto put = [&](uint8_t& d) {
    // Two flags share a byte, the odd one in the high half. Flag 5 is the high half of byte 2, and
    // writing it keeps flag 4.
    d = (n & 1) ? static_cast<uint8_t>((d & 0x0F) | v << 4) : static_cast<uint8_t>((d & 0xF0) | v);
  };
  // Both copies change together, so the machine memory's mirror follows each flag written here.
  put(s.data[kByteCommandFlags + at]);
  put(s.memory->bytes[kByteCommandFlagMirror + at]);
}

}  // namespace kz3
