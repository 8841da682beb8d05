// runtimes/brenn95/brenn95_interp.cpp: the script loader and the block
// interpreter of the brenn95 MES byte code. A script is loaded into code
// bank 0 (entry offset, text dictionary, code) and walked by a recursive
// block interpreter; every statement boundary passes the `poll` hook, native
// calls leave through `native_call`. Expressions and parameter lists are the
// shared MES readers' (vm/mes_helpers.h).
#include <cstring>

#include "runtimes/brenn95/brenn95_private.h"

namespace kz3 {
namespace {

// Decrements the nesting depth on every way out of a walk.
struct DepthGuard {
  // Refers to the interpreter's own counter, so the guard must be built after the increment; built
  // earlier, a refused walk would lower a depth it never raised.
  uint64_t& depth;
  ~DepthGuard() { --depth; }
};

// Jump and call offsets count from the start of the loaded script even while a procedure from
// another code span is running; with no script loaded they count within the code being walked.
std::span<const uint8_t> script_target(const Brenn95Interpreter& in) {
  return in.script_code.data() ? in.script_code : brenn95_code(in);
}

// Goes with each cursor move made by a statement. With no script loaded it leaves the dictionary
// empty, and text_character then reads the dictionary of the code being walked.
void text_dict_to_script(Brenn95Interpreter& in) { in.text_dict = in.script_code; }

Error skip_block_at(Brenn95Interpreter& in) { return mes_skip_block(in.expr.reader); }

Result<uint16_t> eval(Brenn95Interpreter& in) { return mes_eval_expr(in.expr, in.expr.reader); }

// Wrapping Error::None gives a plain End, so a statement that just succeeds or fails can return
// err(...) around its helper's result.
Brenn95BlockResult err(Error e) { return {e, Brenn95Flow::End}; }
Brenn95BlockResult flow(Brenn95Flow f) { return {Error::None, f}; }

// Peeks without consuming, and is false at the end of the code, so callers can test for a
// separator without a bounds check of their own.
bool at_byte(const Brenn95Interpreter& in, uint8_t b) {
  const MesCodeReader& r = in.expr.reader;
  return r.position < r.length && r.code[r.position] == b;
}

// The constant of opcode 10.
Result<uint16_t> read_constant(Brenn95Interpreter& in) {
  // A byte 0x30-0x3F is the value 0-15 itself. Leads 7, 8 and 9 announce one, two or three bytes
  // that carry six bits each in their upper part, highest group first: 8, 0x04, 0x08 gives 1, then
  // 1 << 6 | 2 = 66. Three groups make 18 bits, of which the low 16 are kept.
  MesCodeReader& r = in.expr.reader;
  if (r.position >= r.length) return Error::EndOfCode;
  const uint8_t b = r.code[r.position++];
  if (b >= 0x30 && b <= 0x3F) return static_cast<uint16_t>(b - 0x30);
  if (b < 7 || b > 9) return Error::InvalidConstant;
  const uint32_t n = b - 6u;
  if (r.length - r.position < n) return Error::EndOfCode;
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v = v << 6 | r.code[r.position++] >> 2;
  return static_cast<uint16_t>(v);
}

// Flag n := min(value, 15), the other nibble kept.
Error store_flag(Brenn95Interpreter& in, uint64_t n, uint16_t value) {
  // Flags are packed two to a byte from guest offset 32, the even one in the low nibble. Flag 5 is
  // the high nibble of byte 34, and a value of 200 is stored there as 15.
  const uint64_t at = 32 + n / 2;
  if (at >= in.guest.size()) return Error::MemoryAccessOutOfBounds;
  const uint8_t v = static_cast<uint8_t>(value > 15 ? 15 : value);
  uint8_t& b = in.guest[at];
  b = (n & 1) ? static_cast<uint8_t>((b & 0x0F) | v << 4) : static_cast<uint8_t>((b & 0xF0) | v);
  return Error::None;
}

// Opcodes 10 and 11: values separated by byte 2 into flags n, n + 1, ...
Error set_flags(Brenn95Interpreter& in, uint64_t n) {
  // Values are stored as they are read, so a failing expression leaves the earlier flags changed.
  // The byte that ends the list is not consumed; the block loop reads it as the next statement.
  // Two values starting at flag 3 set flags 3 and 4.
  for (;;) {
    Result<uint16_t> v = eval(in);
    if (!v.ok()) return v.error;
    if (Error e = store_flag(in, n, v.value); e != Error::None) return e;
    if (!at_byte(in, 2)) return Error::None;
    ++in.expr.reader.position;
    ++n;
  }
}

// Opcodes 13 (words) and 14 (bytes).
Error set_array(Brenn95Interpreter& in, bool words) {
  // Layout: a selector byte a, an index expression, then values separated by byte 2 for
  // consecutive elements. Each value is written before the next is evaluated, so later expressions
  // see the earlier stores.
  MesCodeReader& r = in.expr.reader;
  if (r.position >= r.length) return Error::EndOfCode;
  const uint8_t a = r.code[r.position++];
  Result<uint16_t> index = eval(in);
  if (!index.ok()) return index.error;
  for (uint64_t k = 0;; ++k) {
    Result<uint16_t> v = eval(in);
    if (!v.ok()) return v.error;
    const std::span<uint8_t> g = in.guest;
    // Tested before the load_le16 below, which takes a bare pointer and checks nothing itself.
    if (g.size() < 2136) return Error::MemoryAccessOutOfBounds;
    // Selector 0x40 with words addresses the word array directly by index; the other cases go
    // through a base held in a variable.
    if (words && a == 0x40) {
      if (Error e = b95_put16(g, b95::kWordArray + 2 * (uint64_t{index.value} + k), v.value);
          e != Error::None)
        return e;
    } else {
      // The selector picks the word variable that holds the base: 0x41 reads the word at 2082,
      // 0x43 the one at 2086. It is read again for every value, so a store that hits it moves the
      // elements that follow.
      const int64_t var_at = int64_t{2082} + 2 * (int64_t{a} - 0x41);
      if (var_at < 0) return Error::MemoryAccessOutOfBounds;
      Result<uint16_t> base = b95_u16(g, static_cast<uint64_t>(var_at));
      if (!base.ok()) return base.error;
      const uint16_t b = load_le16(g.data() + b95::kWordArray);
      const unsigned s = words ? 1 : 0;
      // The first word of the word array is a byte offset to be taken off the index, halved for
      // word elements. With that word 4 and index 10, words use slot 8, 16 bytes past the base,
      // and bytes use slot 6. The difference wraps at 16 bits, so an index below the offset
      // becomes a large slot, which the bounds checks on the store then judge.
      const uint64_t slot = (uint64_t{index.value} + k - (b >> s)) & 0xFFFF;
      const uint64_t at = uint64_t{base.value} + (slot << s) + b95::kIndexedBase;
      if (words) {
        if (Error e = b95_put16(g, at, v.value); e != Error::None) return e;
      } else {
        if (at >= g.size()) return Error::MemoryAccessOutOfBounds;
        g[at] = static_cast<uint8_t>(v.value);
      }
    }
    if (!at_byte(in, 2)) return Error::None;
    ++r.position;
  }
}

// A procedure number: absent 0, a number its value, else InvalidNumericParameter.
Result<uint32_t> procedure_number(const MesParamList& p) {
  // The value is cut to 16 bits before the range check, so 65539 names procedure 3.
  const MesParam& e = b95_param(p, 0);
  if (e.kind == MesParamKind::Empty) return 0u;
  if (e.kind != MesParamKind::Number) return Error::InvalidNumericParameter;
  const uint32_t n = static_cast<uint32_t>(e.value & 0xFFFF);
  if (n >= kBrenn95ProcedureCount) return Error::ProcedureIndexOutOfBounds;
  return n;
}

// Nothing of the body runs here. The slot keeps a view of the current code and the position of the
// block's opening byte, so a later call executes whatever bytes that range holds by then. Defining
// a number again replaces its slot.
Error define_procedure(Brenn95Interpreter& in) {
  MesParamList p;
  if (Error e = mes_read_params(in.expr, p); e != Error::None) return e;
  const MesParamKind k = b95_param(p, 0).kind;
  if (k != MesParamKind::Empty && k != MesParamKind::Number) return Error::InvalidNumericParameter;
  if (b95_param(p, 1).kind != MesParamKind::Block) return Error::InvalidBlockParameter;
  Result<uint32_t> n = procedure_number(p);
  if (!n.ok()) return n.error;
  in.procedures[n.value] = {brenn95_code(in), b95_param(p, 1).value, 1};
  return Error::None;
}

// The parameters are read before the cursor is saved, so the saved position is the statement after
// the call.
Brenn95BlockResult call_procedure(Brenn95Interpreter& in) {
  MesParamList p;
  if (Error e = mes_read_params(in.expr, p); e != Error::None) return err(e);
  Result<uint32_t> n = procedure_number(p);
  if (!n.ok()) return err(n.error);
  // Copied, because the body may redefine the same number while it runs.
  const Brenn95ProcedureSlot slot = in.procedures[n.value];
  if (!slot.defined) return err(Error::UndefinedProcedure);
  if (slot.start + 1 > slot.code.size()) return err(Error::InvalidCodePointer);
  const Brenn95Cursor saved = b95_save_cursor(in);
  // Starts one past the opening byte 1, so the body's own closing byte ends this walk.
  // b95_run_procedure starts on the opening byte instead and gets there through run_block.
  brenn95_set_cursor(in, slot.code, slot.start + 1);
  text_dict_to_script(in);
  const Brenn95BlockResult r = brenn95_run_script(in);
  // A flow other than End goes up with the cursor left where the body put it: a jump must keep its
  // new position, and a break or next is settled by the caller's loop, which sets its own cursor.
  // Restoring here would undo the jump.
  if (r.error != Error::None || r.flow != Brenn95Flow::End) return r;
  return err(b95_restore_cursor(in, saved));
}

Brenn95BlockResult text_character(Brenn95Interpreter& in, uint8_t lead) {
  MesCodeReader& r = in.expr.reader;
  Result<uint16_t> flags = b95_u16(in.guest, b95::kScriptFlags);
  if (!flags.ok()) return err(flags.error);
  Brenn95Character c;
  c.double_byte = 1;
  // Two-byte form. Leads 0x60-0xCF are moved up by 0x20, and bit 3 of the script flags turns leads
  // from 0xD0 up into plain first bytes as well. The first byte lands in the low half of the code:
  // 0x62, 0xA0 gives 0xA082.
  if (lead < 0xD0 || (flags.value & 8)) {
    if (r.length - r.position < 2) return err(Error::EndOfCode);
    const uint8_t first = lead < 0xD0 ? static_cast<uint8_t>(lead + 0x20) : lead;
    c.code = static_cast<uint16_t>(first | r.code[r.position + 1] << 8);
    r.position += 2;
  } else {
    const std::span<const uint8_t> dict = in.text_dict.data() ? in.text_dict : brenn95_code(in);
    if (dict.size() < 2) return err(Error::EndOfCode);
    // The entry offset at the head of the script also marks the end of the dictionary, whose words
    // fill the bytes from 2 up to it.
    const uint16_t entry = load_le16(dict.data());
    if (entry < 2 || (entry & 1) || entry >= dict.size()) return err(Error::InvalidEntryOffset);
    // Requires the whole word to lie before the entry. With entry 6 there are two words: 0xD0
    // reads offset 2, 0xD1 reads offset 4, and 0xD2 is missing.
    if (2u * (lead - 0xCEu) > entry) return err(Error::MissingDictionaryEntry);
    c.code = load_le16(dict.data() + 2 * (lead - 0xCFu));
    r.position += 1;
  }
  // The cursor is already past the character here, so a hook that looks at it sees the next
  // statement.
  if (!in.hooks.put_text) return err(Error::NativeServiceNotYetBound);
  return err(in.hooks.put_text(in.hooks.context, in, c));
}

// Sends the bytes between two 6s one by one as single-byte characters. Poll is not called between
// them, since the whole run is one statement. A run without its closing 6 fails after its
// characters have been put out.
Brenn95BlockResult literal_text(Brenn95Interpreter& in) {
  MesCodeReader& r = in.expr.reader;
  ++r.position;
  for (;;) {
    if (r.position >= r.length) return err(Error::EndOfCode);
    const uint8_t b = r.code[r.position++];
    if (b == 6) return flow(Brenn95Flow::End);
    if (!in.hooks.put_text) return err(Error::NativeServiceNotYetBound);
    if (Error e = in.hooks.put_text(in.hooks.context, in, Brenn95Character{b, 0}); e != Error::None)
      return err(e);
  }
}

// Walks a chain of the form 15 condition block, 2 15 condition block, 2 block. The first condition
// that is not zero runs its block; the last, bare block runs when all of them are zero.
Brenn95BlockResult conditional(Brenn95Interpreter& in) {
  MesCodeReader& r = in.expr.reader;
  ++r.position;  // the 15
  for (;;) {
    Result<uint16_t> v = eval(in);
    if (!v.ok()) return err(v.error);
    if (v.value != 0) {
      if (r.position >= r.length) return err(Error::EndOfCode);
      // Steps over the block's opening byte, so the block's closing byte ends the nested walk and
      // leaves the cursor on what follows it.
      ++r.position;
      const Brenn95BlockResult b = brenn95_run_script(in);
      if (b.error != Error::None || b.flow != Brenn95Flow::End) return b;
      // The branches left over each begin with a 2 and are skipped without evaluating their
      // conditions, which could otherwise have effects such as drawing a random number.
      while (at_byte(in, 2))
        if (Error e = skip_block_at(in); e != Error::None) return err(e);
      return flow(Brenn95Flow::End);
    }
    if (Error e = skip_block_at(in); e != Error::None) return err(e);
    if (!at_byte(in, 2)) return flow(Brenn95Flow::End);
    // A 15 after the separator means another condition: both bytes are passed and the loop
    // evaluates it. Otherwise this is the final branch.
    if (r.position + 1 < r.length && r.code[r.position + 1] == 15) {
      r.position += 2;
      continue;
    }
    // Just the separator is passed, so an opening byte 1 is handled by run_block, which also ends
    // the nested walk once its block is done.
    ++r.position;
    const Brenn95BlockResult b = brenn95_run_script(in);
    if (b.error != Error::None || b.flow != Brenn95Flow::End) return b;
    return flow(Brenn95Flow::End);
  }
}

Brenn95BlockResult loop(Brenn95Interpreter& in) {
  MesCodeReader& r = in.expr.reader;
  if (r.position >= r.length) return err(Error::EndOfCode);
  // Taken before the body runs, because calls, procedures and jumps inside it may point the reader
  // at other code.
  const std::span<const uint8_t> code = brenn95_code(in);
  // Two places are kept: the byte x, from which a break skips the whole loop, and the expression,
  // to which each further round returns.
  const uint64_t after_opcode = r.position;  // the byte x
  const uint64_t expression = r.position + 1;
  r.position = expression;
  for (;;) {
    Result<uint16_t> v = eval(in);
    if (!v.ok()) return err(v.error);
    // The cursor stands on the body here, so skipping one block leaves the loop.
    if (v.value == 0) return err(skip_block_at(in));
    if (r.position >= r.length) return err(Error::EndOfCode);
    ++r.position;
    const Brenn95BlockResult b = brenn95_run_script(in);
    if (b.error != Error::None) return b;
    // Break and Next stop here, so they affect the innermost loop alone. Jump, Return and Load
    // pass through to whoever handles them.
    switch (b.flow) {
      case Brenn95Flow::End:
      case Brenn95Flow::Next:
        brenn95_set_cursor(in, code, expression);
        text_dict_to_script(in);
        continue;
      case Brenn95Flow::Break:
        // A break may come from deep inside nested blocks, with the cursor at no useful place, so
        // the end of the loop is found by skipping from x.
        brenn95_set_cursor(in, code, after_opcode);
        return err(skip_block_at(in));
      case Brenn95Flow::Jump:
      case Brenn95Flow::Return:
      case Brenn95Flow::Load:
        return b;
    }
    return b;
  }
}

Result<uint32_t> read_target(Brenn95Interpreter& in) {
  MesCodeReader& r = in.expr.reader;
  if (r.length - r.position < 4) return Error::EndOfCode;
  const uint32_t t = load_le32(r.code + r.position);
  r.position += 4;
  return t;
}

// Moves the cursor first, then unwinds with Jump: the enclosing walks return at once, since their
// saved places belong to the code that was left. A target equal to the size is accepted and fails
// with EndOfCode at the next fetch.
Brenn95BlockResult jump(Brenn95Interpreter& in) {
  Result<uint32_t> t = read_target(in);
  if (!t.ok()) return err(t.error);
  const std::span<const uint8_t> target = script_target(in);
  if (t.value > target.size()) return err(Error::InvalidCodePointer);
  brenn95_set_cursor(in, target, t.value);
  text_dict_to_script(in);
  return flow(Brenn95Flow::Jump);
}

Brenn95BlockResult call(Brenn95Interpreter& in) {
  Result<uint32_t> t = read_target(in);
  if (!t.ok()) return err(t.error);
  // Saved after the four target bytes are read, so the return lands on the next statement.
  const Brenn95Cursor saved = b95_save_cursor(in);
  const std::span<const uint8_t> target = script_target(in);
  if (t.value > target.size()) return err(Error::InvalidCodePointer);
  brenn95_set_cursor(in, target, t.value);
  text_dict_to_script(in);
  const Brenn95BlockResult b = brenn95_run_script(in);
  if (b.error != Error::None) return b;
  // Reaching the end of the called block counts as a return. Any other flow abandons the call and
  // its saved cursor, so a jump out of a called routine does not come back.
  if (b.flow != Brenn95Flow::End && b.flow != Brenn95Flow::Return) return b;
  return err(b95_restore_cursor(in, saved));
}

// The hook finds the cursor just past the opcode and its result is passed on unchanged. That lets
// a native call end the walk with a flow such as Load, which no statement here produces by itself.
Brenn95BlockResult native(Brenn95Interpreter& in, uint8_t group, uint8_t number) {
  if (!in.hooks.native_call) return err(Error::NativeServiceNotYetBound);
  return in.hooks.native_call(in.hooks.context, in, Brenn95Command{group, number});
}

// Evaluates the parameters to bring the cursor past them; the list itself is dropped.
Error read_list(Brenn95Interpreter& in) {
  MesParamList p;
  return mes_read_params(in.expr, p);
}

bool is_system_call(uint8_t sub) {
  return (sub >= 0x13 && sub <= 0x1F) || sub == 0x21 || sub == 0x23 || sub == 0x26 ||
         sub == 0x31 || sub == 0x33 || sub == 0x34;
}
bool is_list_read(uint8_t sub) {
  return sub == 0x20 || sub == 0x22 || sub == 0x24 || sub == 0x25 || sub == 0x27 || sub == 0x28 ||
         (sub >= 0x2D && sub <= 0x30) || sub == 0x32;
}

// Byte 4 is followed by a sub-number. Numbers in none of the groups, such as 0x2C, take just these
// two bytes and do nothing.
Brenn95BlockResult command(Brenn95Interpreter& in) {
  MesCodeReader& r = in.expr.reader;
  if (r.length - r.position < 2) return err(Error::EndOfCode);
  const uint8_t sub = r.code[r.position + 1];
  r.position += 2;
  if (sub == 0x10) return loop(in);
  if (sub == 0x11) return flow(Brenn95Flow::Next);
  if (sub == 0x12) return flow(Brenn95Flow::Break);
  if (sub == 0x29) return jump(in);
  if (sub == 0x2A) return call(in);
  if (sub == 0x2B) return flow(Brenn95Flow::Return);
  if (is_system_call(sub)) return native(in, kBrenn95System, sub);
  if (is_list_read(sub)) return err(read_list(in));
  return flow(Brenn95Flow::End);
}

// A block met as a statement finishes the walk that met it, because brenn95_run_script returns
// this result directly.
Brenn95BlockResult run_block(Brenn95Interpreter& in) {
  MesCodeReader& r = in.expr.reader;
  const std::span<const uint8_t> code = brenn95_code(in);
  const uint64_t opener = r.position;
  ++r.position;
  text_dict_to_script(in);
  const Brenn95BlockResult b = brenn95_run_script(in);
  if (b.error != Error::None || b.flow != Brenn95Flow::End) return b;
  // The nested walk stops at a byte 2 as well as at a 0, so its final position is not relied on:
  // the cursor goes back to the opening byte and the block is skipped as a whole.
  brenn95_set_cursor(in, code, opener);
  text_dict_to_script(in);
  if (Error e = skip_block_at(in); e != Error::None) return err(e);
  return {Error::None, Brenn95Flow::End};
}

}  // namespace

void brenn95_interp_init(Brenn95Interpreter& in, std::span<uint8_t> guest,
                         const Brenn95InterpHooks& hooks) {
  in.guest = guest;
  in.expr = MesExprState{};
  // The expression reader gets the same bytes as `guest`, as a pointer and a size, so the two must
  // be changed together.
  in.expr.memory = guest.data();
  in.expr.memory_size = guest.size();
  in.expr.random_seed = 0x8801;
  in.text_dict = {};
  in.script_code = {};
  in.hooks = hooks;
  for (Brenn95ProcedureSlot& s : in.procedures) s = {};
  in.depth = 0;
  in.depth_limit = kBrenn95NestingLimit;
}

std::span<const uint8_t> brenn95_code(const Brenn95Interpreter& in) {
  return {in.expr.reader.code, in.expr.reader.length};
}
uint64_t brenn95_pc(const Brenn95Interpreter& in) { return in.expr.reader.position; }
// Does not check pc and leaves text_dict alone; callers compare pc with the size first and reset
// the dictionary themselves.
void brenn95_set_cursor(Brenn95Interpreter& in, std::span<const uint8_t> code, uint64_t pc) {
  in.expr.reader.code = code.data();
  in.expr.reader.length = code.size();
  in.expr.reader.position = pc;
}

// A bad position fails before anything is changed, so the cursor stays where the finished code
// left it.
Error b95_restore_cursor(Brenn95Interpreter& in, const Brenn95Cursor& c) {
  if (c.pc > c.code.size()) return Error::InvalidCodePointer;
  brenn95_set_cursor(in, c.code, c.pc);
  in.text_dict = in.script_code;
  return Error::None;
}

// Runs code from an arbitrary place and comes back, provided the walk ends with End. Unlike the
// call statement it passes Return up as well, with the cursor left where it stopped.
Brenn95BlockResult b95_run_at(Brenn95Interpreter& in, std::span<const uint8_t> code, uint64_t pc) {
  const Brenn95Cursor saved = b95_save_cursor(in);
  brenn95_set_cursor(in, code, pc);
  in.text_dict = in.script_code;
  const Brenn95BlockResult r = brenn95_run_script(in);
  if (r.error != Error::None || r.flow != Brenn95Flow::End) return r;
  return {b95_restore_cursor(in, saved), Brenn95Flow::End};
}

Brenn95BlockResult b95_run_procedure(Brenn95Interpreter& in, uint32_t n) {
  if (n >= kBrenn95ProcedureCount || !in.procedures[n].defined)
    return {Error::UndefinedProcedure, Brenn95Flow::End};
  const Brenn95ProcedureSlot slot = in.procedures[n];
  if (slot.start > slot.code.size()) return {Error::InvalidCodePointer, Brenn95Flow::End};
  return b95_run_at(in, slot.code, slot.start);
}

// The name ends at its first NUL. Its 31 characters at most and the terminator fit the 32 bytes
// required; bytes behind the terminator keep their old content.
Error brenn95_set_script_name(Brenn95ScriptLoader& loader, std::string_view name) {
  name = name.substr(0, name.find('\0'));
  if (name.size() > 31) return Error::Brenn95ScriptNameTooLong;
  if (loader.name_field.size() < 32) return Error::InvalidBrenn95CodeBank;
  if (!name.empty()) std::memcpy(loader.name_field.data(), name.data(), name.size());
  loader.name_field[name.size()] = 0;
  return Error::None;
}

Error brenn95_load_script(Brenn95ScriptLoader& loader, Brenn95Interpreter& in,
                          const Brenn95LoaderHooks& hooks, std::string_view name) {
  name = name.substr(0, name.find('\0'));
  if (name.size() > 31) return Error::Brenn95ScriptNameTooLong;
  // The name is copied out first because it may lie in memory that the following steps overwrite,
  // such as the name field or the code area.
  char field[32] = {};
  b95_copy(field, name.data(), name.size());
  const std::string_view copied(field, name.size());
  if (Error e = brenn95_set_script_name(loader, copied); e != Error::None) return e;
  const std::span<uint8_t> area = loader.code_area;
  if (loader.loaded_length > area.size()) return Error::InvalidBrenn95CodeBank;
  // Clears the previous script so that a shorter one is not followed by its tail. This comes
  // before the asset is fetched, so a failed load leaves the old script erased, though the name is
  // already set.
  if (loader.loaded_length) std::memset(area.data(), 0, loader.loaded_length);
  if (!hooks.load_asset) return Error::UnboundOperation;
  const Brenn95AssetResult asset = hooks.load_asset(hooks.context, copied);
  if (asset.error != Error::None) return asset.error;
  if (asset.contents.size() > area.size()) return Error::Brenn95ScriptExceedsCodeBank;
  if (!asset.contents.empty()) std::memcpy(area.data(), asset.contents.data(), asset.contents.size());
  if (area.size() < 2) return Error::EndOfCode;
  const uint16_t entry = load_le16(area.data());
  // The entry must be even because dictionary words fill the space before it; 2 means an empty
  // dictionary.
  if (entry < 2 || (entry & 1) || entry >= area.size()) return Error::InvalidEntryOffset;
  // Cursor, dictionary and jump targets switch together, and just when the entry is known to be
  // good. All three span the whole area rather than the bytes loaded.
  brenn95_set_cursor(in, area, entry);
  in.text_dict = area;
  in.script_code = area;
  loader.loaded_length = asset.contents.size();
  return hooks.trace_asset_load ? hooks.trace_asset_load(hooks.context, asset) : Error::None;
}

Brenn95BlockResult brenn95_run_script(Brenn95Interpreter& in) {
  // Tested before the increment, so a refused walk leaves the depth as it was. Blocks, loop
  // bodies, branches, calls and procedures each use one level.
  if (in.depth >= in.depth_limit) return err(Error::ControlStackOverflow);
  ++in.depth;
  DepthGuard guard{in.depth};
  auto poll = [&]() -> Error {
    return in.hooks.poll ? in.hooks.poll(in.hooks.context, in) : Error::None;
  };
  // Polled before the first statement and again after each one that ends normally, so a loop with
  // an empty body still passes the hook every round.
  if (Error e = poll(); e != Error::None) return err(e);
  // A reference, not a copy: nested walks and jumps move this same reader, and each round picks up
  // whatever code it now points at.
  MesCodeReader& r = in.expr.reader;
  for (;;) {
    if (r.position >= r.length) return err(Error::EndOfCode);
    const uint8_t op = r.code[r.position];
    Brenn95BlockResult b;
    switch (op) {
      case 0:
      case 2:
        ++r.position;
        return flow(Brenn95Flow::End);
      case 1:
        return run_block(in);
      case 4:
        b = command(in);
        break;
      case 6:
        b = literal_text(in);
        break;
      // The two differ in how the first flag number is given: a constant for 10, an expression for
      // 11.
      case 10:
      case 11: {
        ++r.position;
        Result<uint16_t> n = op == 10 ? read_constant(in) : eval(in);
        b = err(n.ok() ? set_flags(in, n.value) : n.error);
        break;
      }
      case 12: {
        ++r.position;
        if (r.position >= r.length) return err(Error::EndOfCode);
        const uint8_t v = r.code[r.position++];
        // The variable number is a raw byte, and the value is evaluated before the store, so an
        // assignment can use the variable's old value.
        Result<uint16_t> value = eval(in);
        b = err(value.ok() ? b95_put16(in.guest, b95::kVariables + 2u * v, value.value)
                           : value.error);
        break;
      }
      case 13:
      case 14:
        ++r.position;
        b = err(set_array(in, op == 13));
        break;
      case 15:
        b = conditional(in);
        break;
      case 16:
        ++r.position;
        b = err(read_list(in));
        break;
      case 17:
      case 20:
      case 21:
      case 22:
      case 23:
      case 24:
      case 25:
      case 26:
        ++r.position;
        b = native(in, kBrenn95Core, op);
        break;
      case 18:
        ++r.position;
        b = err(define_procedure(in));
        break;
      case 19:
        ++r.position;
        b = call_procedure(in);
        break;
      default:
        // Bytes from 0x60 up are text. The remaining ones below that begin no statement and stop
        // the script.
        if (op >= 0x60) {
          b = text_character(in, op);
          break;
        }
        return err(Error::InvalidStatementToken);
    }
    // Leaves without a poll, as the statement did not end at an ordinary boundary.
    if (b.error != Error::None || b.flow != Brenn95Flow::End) return b;
    if (Error e = poll(); e != Error::None) return err(e);
  }
}

}  // namespace kz3
