// runtimes/classic/bytecmd/classic_bytecmd_commands.cpp: the byte-command dialect's
// commands 0x99-0xB9: flags and letters, the if chain and the while loop,
// chains and MES calls, subroutines and handlers, the text window, file
// loads, flag blocks, page fills and audio.
#include <cstring>

#include "core/byte_order.h"
#include "runtimes/classic/bytecmd/classic_bytecmd.h"

namespace kz3 {
namespace {

using CommandFn = MesRunResult (*)(ByteCommandState& s, uint16_t& pc, uint32_t depth);

// The result of a command after which the statement loop carries on; any other completion, or an
// error, makes that loop return.
constexpr MesRunResult kEnd{};

// A completion that passes out of a subroutine, handler or nested run:
// chain and stop do, continue and break are dropped.
MesRunResult passed_on(MesRunResult r) {
  // Dropping break and continue here means that a break in a subroutine cannot end a loop around
  // the call.
  const uint8_t c = r.completion % 8;
  if (r.error != Error::None || c == kMesChain || c == kMesStop) return r;
  return kEnd;
}

uint16_t next_value(ByteCommandState& s, uint16_t& pc) { return classic_next_value(s, pc); }

MesRunResult set_flag(ByteCommandState& s, uint16_t& pc, uint32_t) {
  const uint16_t n = classic_eval_rpn(s, pc);
  const uint16_t v = next_value(s, pc);
  // An out-of-range flag number is ignored only here, after both operands were read, so `pc` still
  // ends on the next statement.
  classic_bytecmd_set_flag(s, n, static_cast<uint8_t>(v));
  return kEnd;
}

// The statement loop runs 0x9A and 0x9B inline before it reaches the dispatch, so these table
// entries serve direct calls of the dispatch; 0x9C does come through the table.
MesRunResult set_letter(ByteCommandState& s, uint16_t& pc, uint32_t) {
  classic_command_set_letter(s, pc);
  return kEnd;
}

template <bool kWord>
MesRunResult store_element(ByteCommandState& s, uint16_t& pc, uint32_t) {
  classic_command_store_element<kWord>(s, pc);
  return kEnd;
}

// The bytes an if chain read from `from` to `to` (the ring's distance),
// added to its count and to the quiet passes.
void chain_read(ByteCommandState& s, uint32_t& used, uint16_t from, uint16_t to) {
  // The 16-bit subtraction stays right when the position wraps: from 0xFFFE to 0x0003 it gives 5.
  const uint16_t n = static_cast<uint16_t>(to - from);
  used += n;
  s.quiet_steps += n;
}

// Skips the rest of an if chain after the part that ran. A chain whose
// skips wrap round the code memory back to one of its own parts would
// never end: the whole chain reads at most kClassicScanLimit bytes.
void skip_chain(ByteCommandState& s, uint16_t& pc, uint32_t used) {
  while (s.code[pc] == ',' && used < kClassicScanLimit) {
    const uint16_t from = pc;
    ++pc;
    // A part with 0x9D has a condition, which is evaluated only to move past it; its value is
    // dropped, though a random token in it still advances the seed. A part without 0x9D is a block
    // alone.
    if (s.code[pc] == 0x9D) {
      ++pc;
      (void)classic_eval_rpn(s, pc);
    }
    chain_read(s, used, from, pc);
    // The skip adds its steps to the quiet passes itself, so they are added only to `used` here;
    // passing them through chain_read would count them twice.
    used += classic_skip_block(s, pc);
  }
}

// Tries the parts in turn and runs the first whose condition is not 0, then skips the others. With
// conditions 0x11 (value 0) and 0x12 (value 1) and a last part without a condition, the first
// block is skipped, the second runs and skip_chain passes the third. The block's completion is
// returned, so a break inside it still reaches an enclosing loop.
MesRunResult if_chain(ByteCommandState& s, uint16_t& pc, uint32_t depth) {
  uint32_t used = 0;  // every byte the chain reads, its skips' whole walks too
  for (;;) {
    const uint16_t from = pc;
    const uint16_t condition = classic_eval_rpn(s, pc);
    chain_read(s, used, from, pc);
    if (condition != 0) {
      const MesRunResult r = classic_mes_run_and_skip_block(s, pc, depth);
      // This is done for a break or continue too, so `pc` is past the whole chain unless the block
      // failed.
      if (r.error == Error::None) skip_chain(s, pc, used);
      return r;
    }
    used += classic_skip_block(s, pc);
    // A `,` directly after a block is always taken as the start of the chain's next part.
    if (s.code[pc] != ',') return kEnd;
    if (s.code[static_cast<uint16_t>(pc + 1)] == 0x9D) {
      chain_read(s, used, pc, static_cast<uint16_t>(pc + 2));
      pc = static_cast<uint16_t>(pc + 2);
      // The same bound as in skip_chain: conditions that are all 0 could otherwise lead round the
      // code memory for ever.
      if (used >= kClassicScanLimit) return kEnd;
      continue;
    }
    // The part without a condition is the last one, so nothing after its block is looked at.
    ++pc;
    return classic_mes_run_and_skip_block(s, pc, depth);
  }
}

MesRunResult while_loop(ByteCommandState& s, uint16_t& pc, uint32_t depth) {
  // Kept for the whole loop, as each pass evaluates the condition afresh from here. A 0x9D in
  // front of the condition is optional.
  uint16_t condition = pc;
  if (s.code[condition] == 0x9D) ++condition;
  uint16_t block;  // after the condition: a local the passes keep in a register
  for (;;) {
    block = condition;
    if (classic_eval_rpn(s, block) == 0) break;
    // A loop too deep to run its block ends as after a break: looping on
    // would never get anywhere.
    if (depth >= kByteCommandNestLimit) break;
    // The block runs on a copy of the position, so `block` still points at its `{` afterwards.
    // Even an empty block takes a pass of the statement loop, which keeps the step limit and the
    // regular present working in an endless loop.
    const MesRunResult r = classic_mes_run_block(s, block, depth);
    // Chain, stop and errors must leave the enclosing runs as well, so they are handed up, with
    // `pc` left on the block.
    if (r.error != Error::None || r.completion % 8 == kMesChain ||
        r.completion % 8 == kMesStop) {
      pc = block;
      return r;
    }
    // End and continue both fall through to the next evaluation of the condition.
    if (r.completion % 8 == kMesBreak) break;
  }
  pc = block;
  // Reached on a zero condition, a break or the nesting limit; in each case the block is passed
  // from its `{`.
  classic_skip_block(s, pc);
  return kEnd;
}

// Only the completion is set here. Enclosing blocks and if chains return it until while_loop takes
// it and starts its next pass.
MesRunResult loop_continue(ByteCommandState&, uint16_t&, uint32_t) {
  return {Error::None, kMesContinue};
}
MesRunResult loop_break(ByteCommandState&, uint16_t&, uint32_t) {
  return {Error::None, kMesBreak};
}

MesRunResult menu_or_skip(ByteCommandState& s, uint16_t& pc, uint32_t depth) {
  if (s.code[pc] == '{') return classic_bytecmd_menu(s, pc, depth);
  // With neither a `{` nor a value nothing is consumed, and the byte is run as the next statement.
  if (!classic_token_starts_value(s.code[pc])) return kEnd;
  (void)classic_eval_rpn(s, pc);
  classic_skip_comma(s, pc);
  classic_skip_block(s, pc);
  return kEnd;
}

MesRunResult chain(ByteCommandState& s, uint16_t& pc, uint32_t) {
  char name[kByteCommandQuotedKeep];
  const size_t n = classic_read_quoted(s, pc, name);
  // The name is cut to the room in the state. One that fills it has no zero after it, so the
  // length must be used along with the bytes.
  s.chain_length = n < kClassicNameMax ? n : kClassicNameMax;
  std::memset(s.chain_name, 0, sizeof s.chain_name);
  std::memcpy(s.chain_name, name, s.chain_length);
  // The MES is not loaded here. The flag and the completion unwind the runs, and the name waits in
  // the state.
  s.chain_pending = 1;
  return {Error::None, kMesChain};
}

// The caller's subroutines and name while a called MES runs, and the part
// of its code memory that the called MES's load covers (nothing else in the
// code memory changes before the call returns): on the heap, one record a
// call.
struct SavedMes {
  uint16_t subroutines[64];
  char name[32];
  OwnedBytes code;
};

// Runs another MES in the same code memory and then resumes the caller. The file is fetched and
// the caller's bytes are saved before the install overwrites them, so a failed load or allocation
// leaves the caller's code in place. `pc` needs no saving, because the caller's code returns to
// the same addresses.
MesRunResult call_mes(ByteCommandState& s, uint16_t& pc, uint32_t depth) {
  char name[kByteCommandQuotedKeep];
  const size_t n = classic_read_quoted(s, pc, name);
  // The name has been read by now, so `pc` is past the operand even when nothing is run.
  if (n == 0 || depth >= kByteCommandNestLimit || !s.hooks.load_file) return kEnd;
  Result<OwnedBytes> file = classic_bytecmd_load(s, {name, n});
  if (!file.ok()) return {file.error, kMesEnd};
  Result<Owned<SavedMes>> made = Owned<SavedMes>::make(s.allocator);
  if (!made.ok()) return {made.error, kMesEnd};
  SavedMes& saved = *made.value;
  // A 100-byte file at 0x3000 changes 0x3000 to 0x3064, the `}` included, which makes 101 bytes to
  // save.
  const size_t covered = classic_mes_code_size(s, file.value.size()) + 1;  // and its `}`
  Result<OwnedBytes> code = OwnedBytes::copy_of(s.allocator, {s.code + s.code_load_offset,
                                                              covered});
  if (!code.ok()) return {code.error, kMesEnd};
  saved.code = std::move(code.value);
  std::memcpy(saved.subroutines, s.subroutines, sizeof s.subroutines);
  std::memset(saved.name, 0, sizeof saved.name);
  const std::string_view current = classic_mes_name(*s.memory);
  // At most 31 bytes are copied into the cleared 32, so a zero always follows for the strlen
  // below.
  std::memcpy(saved.name, current.data(), current.size() < 31 ? current.size() : 31);
  uint16_t inner = classic_mes_install(s, {name, n}, file.value.bytes());
  // The bytes are in the code memory now; releasing them before the run keeps nested calls from
  // each holding a file as well as a saved record.
  file.value.reset();
  const MesRunResult r = classic_mes_run(s, inner, depth + 1);
  if (r.error != Error::None) return r;
  const uint8_t c = r.completion % 8;
  // After a chain or stop, as after an error, the caller does not resume, so nothing is put back.
  // A break or continue from the called MES ends here.
  if (c == kMesChain || c == kMesStop) return r;
  std::memcpy(s.code + s.code_load_offset, saved.code.data(), covered);
  std::memcpy(s.subroutines, saved.subroutines, sizeof s.subroutines);
  classic_set_mes_name(*s.memory, {saved.name, std::strlen(saved.name)});
  return kEnd;
}

MesRunResult define_subroutine(ByteCommandState& s, uint16_t& pc, uint32_t) {
  const uint16_t n = classic_eval_rpn(s, pc);
  classic_skip_comma(s, pc);
  // Only the position is recorded, normally that of the `{`; the body is skipped now and runs when
  // called. A second definition of the same number replaces the first.
  if (n < 64) s.subroutines[n] = pc;
  classic_skip_block(s, pc);
  return kEnd;
}

MesRunResult call_subroutine(ByteCommandState& s, uint16_t& pc, uint32_t depth) {
  const uint16_t n = classic_eval_rpn(s, pc);
  if (n >= 64 || s.subroutines[n] == 0) return kEnd;
  // There is no return stack: the body runs on a copy of the position, and `pc` already stands
  // after the operand.
  return passed_on(classic_mes_run_block(s, s.subroutines[n], depth));
}

MesRunResult wait_confirm(ByteCommandState& s, uint16_t& pc, uint32_t depth) {
  // With a value, one frame is waited for and handler 1 runs if confirm or control is held in its
  // input. Without one, the command waits until either is.
  if (classic_token_starts_value(s.code[pc])) {
    (void)classic_eval_rpn(s, pc);
    if (Error e = classic_bytecmd_present(s); e != Error::None) return {e, kMesEnd};
    ClassicInput in;
    if (Error e = classic_bytecmd_wait(s, in); e != Error::None) return {e, kMesEnd};
    if (!(in.confirm || in.control) || s.handlers[0] == 0) return kEnd;
    return passed_on(classic_mes_run_block(s, s.handlers[0], depth));
  }
  classic_text_emit_line(*s.text);
  if (Error e = classic_bytecmd_present(s); e != Error::None) return {e, kMesEnd};
  for (uint32_t waits = 0;;) {
    ClassicInput in;
    if (Error e = classic_bytecmd_wait(s, in); e != Error::None) return {e, kMesEnd};
    if (in.confirm || in.control) return kEnd;
    // With a limit of 3, the third frame without confirm sets status 1 and ends the wait. The
    // completion is still a plain end, so the script goes on.
    if (s.wait_limit && ++waits >= s.wait_limit) {
      s.status = 1;
      return kEnd;
    }
  }
}

MesRunResult text_window(ByteCommandState& s, uint16_t& pc, uint32_t) {
  // Each operand is read in a statement of its own because each moves `pc`; as arguments of one
  // call their order would not be fixed.
  const uint16_t l = classic_eval_rpn(s, pc);
  const uint16_t t = next_value(s, pc);
  const uint16_t r = next_value(s, pc);
  const uint16_t b = next_value(s, pc);
  classic_write_system_var(*s.memory, 13, l);
  classic_write_system_var(*s.memory, 14, t);
  classic_write_system_var(*s.memory, 15, r);
  classic_write_system_var(*s.memory, 16, b);
  return kEnd;
}

MesRunResult text_cursor(ByteCommandState& s, uint16_t& pc, uint32_t) {
  const uint16_t c = classic_eval_rpn(s, pc);
  const uint16_t r = next_value(s, pc);
  classic_write_system_var(*s.memory, 17, c);
  classic_write_system_var(*s.memory, 18, r);
  return kEnd;
}

MesRunResult text_colour(ByteCommandState& s, uint16_t& pc, uint32_t) {
  classic_write_system_var(*s.memory, 19, classic_eval_rpn(s, pc));
  return kEnd;
}

MesRunResult clear_window(ByteCommandState& s, uint16_t& pc, uint32_t) {
  ClassicClearColour c;
  // The colour is optional. When no value starts here, `pc` does not move and `c` keeps its
  // defaults, which tells the clear that no colour was given.
  if (classic_token_starts_value(s.code[pc])) {
    c.colour = static_cast<uint8_t>(classic_eval_rpn(s, pc) & 0x0F);
    c.explicit_colour = 1;
  }
  classic_text_clear_window(*s.text, *s.memory, *s.planes, c);
  return kEnd;
}

MesRunResult print_number(ByteCommandState& s, uint16_t& pc, uint32_t) {
  classic_text_put_number(*s.text, *s.memory, *s.planes, classic_eval_rpn(s, pc));
  return kEnd;
}

MesRunResult run_code(ByteCommandState& s, uint16_t& pc, uint32_t depth) {
  // The address goes into a local, so `pc` stays after the expression and the script continues
  // there once the run ends.
  uint16_t at = classic_eval_rpn(s, pc);
  if (at == 0 || depth >= kByteCommandNestLimit) return kEnd;
  // One level deeper than the caller, so a `,` at the target's own level ends the run, unlike at
  // depth 0.
  return passed_on(classic_mes_run(s, at, depth + 1));
}

MesRunResult show_image(ByteCommandState& s, uint16_t& pc, uint32_t) {
  return classic_bytecmd_show_image(s, pc);
}

MesRunResult load_data(ByteCommandState& s, uint16_t& pc, uint32_t) {
  char name[kByteCommandQuotedKeep];
  const size_t n = classic_read_quoted(s, pc, name);
  const uint16_t a = next_value(s, pc);
  Result<OwnedBytes> file = classic_bytecmd_load(s, {name, n});
  // A file that cannot be loaded is not an error for the script: the data memory stays as it was
  // and the run goes on, unlike in call_mes.
  if (!file.ok()) return kEnd;
  // The copy is cut at the end of the data memory and does not wrap: at 0xFF00 there is room for
  // 256 bytes.
  const size_t room = 65536u - a;
  const size_t count = file.value.size() < room ? file.value.size() : room;
  if (count) std::memcpy(s.data + a, file.value.data(), count);
  return kEnd;
}

// The item list of 0xAF and 0xB8: expressions and quoted strings separated
// by `,`; the expressions' values (at most `max`) into `values`.
uint32_t read_items(ByteCommandState& s, uint16_t& pc, uint16_t* values, uint32_t max) {
  uint32_t count = 0;
  for (;;) {
    const uint8_t b = s.code[pc];
    if (b == 0x22) {
      char dropped[kByteCommandQuotedKeep];
      (void)classic_read_quoted(s, pc, dropped);
    } else if (classic_token_starts_value(b)) {
      const uint16_t v = classic_eval_rpn(s, pc);
      // Values beyond `max` are still evaluated, so that `pc` passes the whole list. With `max` 0
      // nothing is written, which is why skip_items may pass a null pointer.
      if (count < max) values[count++] = v;
    } else {
      return count;
    }
    if (s.code[pc] != ',') return count;
    ++pc;
  }
}

MesRunResult skip_items(ByteCommandState& s, uint16_t& pc, uint32_t) {
  (void)read_items(s, pc, nullptr, 0);
  // This clears letter `S`: it is 19 letters after `@`, and 0x1A29 + 2 * 19 = 0x1A4F.
  store_le16(s.data + kByteCommandResult, 0);
  return kEnd;
}

MesRunResult stop(ByteCommandState& s, uint16_t&, uint32_t) {
  // The completion unwinds the nested runs, while the status stays in the state after they have
  // returned.
  s.status = 4;
  return {Error::None, kMesStop};
}

MesRunResult value_block(ByteCommandState& s, uint16_t& pc, uint32_t) {
  (void)classic_eval_rpn(s, pc);
  classic_skip_comma(s, pc);
  // The block is passed over and not run; the value before it is evaluated only to find where it
  // ends.
  classic_skip_block(s, pc);
  return kEnd;
}

MesRunResult present_frame(ByteCommandState& s, uint16_t& pc, uint32_t) {
  (void)classic_eval_rpn(s, pc);
  // Both values are dropped. They are read before the hook call so that `pc` is past them even if
  // it fails.
  if (s.code[pc] == ',') {
    ++pc;
    (void)classic_eval_rpn(s, pc);
  }
  return {classic_bytecmd_present(s), kMesEnd};
}

MesRunResult define_handler(ByteCommandState& s, uint16_t& pc, uint32_t) {
  const uint16_t n = classic_eval_rpn(s, pc);
  classic_skip_comma(s, pc);
  // Handlers are numbered from 1 in scripts and from 0 in the table, so handler 1 is the
  // `handlers[0]` that wait_confirm runs. Other numbers are ignored, but their block is still
  // skipped.
  if (n >= 1 && n <= 8) s.handlers[n - 1] = pc;
  classic_skip_block(s, pc);
  return kEnd;
}

// Saves the flags for m = 1 and loads them for m = 0 or 2; any other m only consumes the operands.
// The data memory holds the flags that expressions read, and the machine memory holds the copy
// that is exchanged with the hooks, so a save copies towards the mirror and a load copies back
// from it.
MesRunResult flag_block(ByteCommandState& s, uint16_t& pc, uint32_t) {
  const uint16_t m = classic_eval_rpn(s, pc);
  const uint8_t k = static_cast<uint8_t>(next_value(s, pc));
  uint8_t* mirror = s.memory->bytes + kByteCommandFlagMirror;
  if (m == 1) {
    // 512 bytes hold the 1024 flags at two a byte. The mirror is refreshed first because the hook
    // is given machine memory from 0xE000, where the MES name stands 32 bytes ahead of the mirror.
    std::memcpy(mirror, s.data + kByteCommandFlags, 512);
    if (!s.hooks.save_flags) return kEnd;
    const Error e = s.hooks.save_flags(s.hooks.context, k, s.memory->bytes + kByteCommandNameAt);
    classic_bytecmd_after_io(s);
    return {e, kMesEnd};
  }
  if ((m != 0 && m != 2) || !s.hooks.load_flags) return kEnd;
  Result<OwnedBytes> buffer = OwnedBytes::make(s.allocator, kClassicFlagBlock);
  if (!buffer.ok()) return {buffer.error, kMesEnd};
  // Cleared so that bytes the hook does not fill read as 0.
  std::memset(buffer.value.data(), 0, kClassicFlagBlock);
  ClassicFlagLoad loaded;
  const Error e = s.hooks.load_flags(s.hooks.context, k, buffer.value.data(), &loaded);
  classic_bytecmd_after_io(s);
  if (e != Error::None) return {e, kMesEnd};
  // A missing block is not an error, and the flags keep their values.
  if (!loaded.found) return kEnd;
  // Only what the block holds whole is applied: a block too short for the
  // flags leaves them as they are.
  const size_t count = loaded.count < kClassicFlagBlock ? loaded.count : kClassicFlagBlock;
  classic_load_state_block(*s.memory, buffer.value.data(), count);
  // The block went into the machine memory, so the flags must be copied on to the data memory
  // before expressions can see them.
  if (count >= kClassicStateBlockHead) std::memcpy(s.data + kByteCommandFlags, mirror, 512);
  return kEnd;
}

MesRunResult page_rect(ByteCommandState& s, uint16_t& pc, uint32_t) {
  const uint16_t m = classic_eval_rpn(s, pc);
  // The x values are columns of 8 pixels: columns 2 to 4 cover pixels 16 to 39. The 64-bit type
  // holds 8 * 65535 + 7 = 524287, which 16 bits could not.
  const int64_t x1 = next_value(s, pc);
  const int64_t y1 = next_value(s, pc);
  const int64_t x2 = next_value(s, pc);
  const int64_t y2 = next_value(s, pc);
  if (m == 0) classic_plane_fill_rect(*s.planes, 0, 8 * x1, y1, 8 * x2 + 7, y2, 0);
  if (m == 1) classic_plane_xor_rect(*s.planes, 0, 8 * x1, y1, 8 * x2 + 7, y2, 15);
  return kEnd;
}

MesRunResult audio(ByteCommandState& s, uint16_t& pc, uint32_t) {
  const uint16_t n = classic_eval_rpn(s, pc);
  AudioCommand c;
  if (n == 1) c.tag = ClassicAudioTag::PlayFile;
  else if (n == 2) c.tag = ClassicAudioTag::Stop;
  else if (n == 3) c.tag = ClassicAudioTag::FadeOut;
  else return kEnd;
  // A number other than 1 to 3 has returned by now. The count of quiet passes is touched only when
  // a hook was really called.
  if (s.hooks.play_audio) {
    s.hooks.play_audio(s.hooks.context, c);
    classic_bytecmd_after_io(s);
  }
  return kEnd;
}

MesRunResult value_items(ByteCommandState& s, uint16_t& pc, uint32_t) {
  (void)classic_eval_rpn(s, pc);
  // At most eight items are taken; a further `,` is left to the statement loop.
  for (uint32_t items = 0; items < 8 && s.code[pc] == ','; ++items) {
    ++pc;
    if (s.code[pc] == 0x22) {
      char dropped[kByteCommandQuotedKeep];
      (void)classic_read_quoted(s, pc, dropped);
    } else {
      (void)classic_eval_rpn(s, pc);
    }
  }
  return kEnd;
}

MesRunResult grid(ByteCommandState& s, uint16_t& pc, uint32_t) {
  // Zeroed so that a list with no expression selects 0. Quoted strings take no slot, so
  // `values[0]` is the first expression even when a string comes before it.
  uint16_t values[8] = {};
  (void)read_items(s, pc, values, 8);
  return classic_bytecmd_grid(s, values[0]);
}

MesRunResult value_name(ByteCommandState& s, uint16_t& pc, uint32_t) {
  (void)classic_eval_rpn(s, pc);
  classic_skip_comma(s, pc);
  // The string is optional, and without a quote `pc` stays on the byte after the value or comma.
  if (s.code[pc] == 0x22) {
    char dropped[kByteCommandQuotedKeep];
    (void)classic_read_quoted(s, pc, dropped);
  }
  return kEnd;
}

// Commands 0x99 to 0xB9 in order.
constexpr CommandFn kCommands[0xB9 - 0x99 + 1] = {
    set_flag,             // 0x99
    set_letter,           // 0x9A
    store_element<true>,  // 0x9B
    store_element<false>, // 0x9C
    if_chain,             // 0x9D
    while_loop,           // 0x9E
    loop_continue,        // 0x9F
    loop_break,           // 0xA0
    menu_or_skip,         // 0xA1
    chain,                // 0xA2
    call_mes,             // 0xA3
    define_subroutine,    // 0xA4
    call_subroutine,      // 0xA5
    wait_confirm,         // 0xA6
    text_window,          // 0xA7
    text_cursor,          // 0xA8
    text_colour,          // 0xA9
    clear_window,         // 0xAA
    print_number,         // 0xAB
    run_code,             // 0xAC
    show_image,           // 0xAD
    load_data,            // 0xAE
    skip_items,           // 0xAF
    stop,                 // 0xB0
    value_block,          // 0xB1
    present_frame,        // 0xB2
    define_handler,       // 0xB3
    flag_block,           // 0xB4
    page_rect,            // 0xB5
    audio,                // 0xB6
    value_items,          // 0xB7
    grid,                 // 0xB8
    value_name,           // 0xB9
};

}  // namespace

MesRunResult classic_mes_dispatch(ByteCommandState& s, uint8_t command, uint16_t& pc,
                                  uint32_t depth) {
  // The check keeps the index inside the table, which must stay in byte order: 0x9D - 0x99 = 4
  // selects if_chain.
  if (command < 0x99 || command > 0xB9) return kEnd;
  return kCommands[command - 0x99](s, pc, depth);
}

}  // namespace kz3
