// runtimes/classic/opcode/classic_opcode.cpp: the opcode-loop dialect's opcodes.
// Every opcode is a byte from 0x30 to 0x7F followed by fixed operands; jumps
// go to absolute code positions, loops, switches and calls keep frames on a
// 64-frame control stack, and a choice menu is registered here while its
// labels print, to be run by the byte loop when the segment ends.
//
// Nested runs of other scripts keep the code memory they replace on the heap
// and nest at most kOpcodeRunNestLimit deep. No scan of text or values reads
// more than kClassicScanLimit bytes, and rectangles reach the planes in 64
// bits, where they clip.
#include <cstring>

#include "runtimes/classic/opcode/classic_opcode.h"

namespace kz3 {
// Named, so that the classic files built as one unit keep their helpers
// apart.
namespace opcode_exec {
namespace {

// Carries out one opcode per call, with the code position already past the opcode byte. Each
// handler evaluates its operands through that position by reference, so even an opcode without
// effect must read them to leave the next opcode in step. The result says whether to go on, to
// stop, or which error ended the run. Loops, switches and calls share one control stack, and a
// nested script goes through the same entry point with the same state. Window, cursor and colour
// live in system variables that the text and menu opcodes share.
constexpr uint32_t kControlFrames = 64;
// A second operand of `9` from this value up opens a menu; below it, `9` is a conditional jump.
constexpr uint16_t kMenuMarker = 31000;
constexpr uint32_t kImageNameMax = 128;
constexpr uint32_t kHitEntries = 256;
// The kind tells `8` whether there is a condition to test again, and tells `A` where a call began.
constexpr uint32_t kFrameWhile = 1;
constexpr uint32_t kFrameSwitch = 2;
constexpr uint32_t kFrameCall = 3;

// System variables the opcodes reach.
constexpr uint32_t kVarPage = 6;
constexpr uint32_t kVarEight = 8;
// The four window edges must stay consecutive, because `F` writes them as kVarLeft + i.
constexpr uint32_t kVarLeft = 13;
constexpr uint32_t kVarTop = 14;
constexpr uint32_t kVarRight = 15;
constexpr uint32_t kVarBottom = 16;
constexpr uint32_t kVarColumn = 17;
constexpr uint32_t kVarRow = 18;
constexpr uint32_t kVarColour = 19;
constexpr uint32_t kVarSizes = 21;

using Op = ClassicOpcodeResult;
// A stop carries no error, just as going on does, so callers must look at both error and go_on.
constexpr Op kGoOn{};
constexpr Op kStop{Error::None, 0};
Op fail(Error e) { return {e, 0}; }

constexpr auto next = classic_opcode_next;
constexpr auto next16 = classic_opcode_next16;
// Code positions wrap at 64 KiB, here and wherever one is cast back to 16 bits.
void skip(uint16_t& pc, uint32_t n) { pc = static_cast<uint16_t>(pc + n); }

uint16_t sysvar(const OpcodeLoopState& s, uint32_t i) { return classic_read_system_var(*s.memory, i); }
void set_sysvar(OpcodeLoopState& s, uint32_t i, uint32_t v) {
  classic_write_system_var(*s.memory, i, static_cast<uint16_t>(v));
}
// Stores low byte first. Each byte's address is masked on its own, so a word at 0x3FFF puts its
// high byte at 0.
void small_word(OpcodeLoopState& s, uint32_t at, uint32_t v) {
  s.small[at & 0x3FFF] = static_cast<uint8_t>(v);
  s.small[(at + 1) & 0x3FFF] = static_cast<uint8_t>(v >> 8);
}
// A missing argument reads as 0; opcodes that must tell it from a given 0 look at count.
uint32_t arg(const OpcodeArgList& a, uint32_t i) { return i < a.count ? a.values[i] : 0; }
uint32_t draw_plane(const OpcodeLoopState& s) {
  const uint16_t page = sysvar(s, kVarPage);
  return page < 3 ? page : 3;
}

// --- Hooks ---------------------------------------------------------------------------------

Error present(OpcodeLoopState& s) {
  // The count restarts even when no hook is set, in which case presenting simply succeeds.
  s.quiet_fetches = 0;
  return s.hooks.present ? s.hooks.present(s.hooks.context) : Error::None;
}

Error wait_frame(OpcodeLoopState& s, ClassicInput& in) {
  s.quiet_fetches = 0;
  in = ClassicInput{};
  // Unlike presenting, waiting can't be skipped: wait_confirm without a limit would never leave
  // its loop.
  if (!s.hooks.wait_frame) return Error::Unimplemented;
  return s.hooks.wait_frame(s.hooks.context, &in);
}

// Waits for confirm or control; with a wait limit, reaching it ends the run
// with status 1.
Op wait_confirm(OpcodeLoopState& s) {
  for (uint32_t frames = 0;;) {
    ClassicInput in;
    if (const Error e = wait_frame(s, in); e != Error::None) return fail(e);
    if ((in.confirm & 1) || (in.control & 1)) return kGoOn;
    ++frames;
    // The limit counts frames that brought no confirmation; 0 waits without end.
    if (s.wait_limit != 0 && frames >= s.wait_limit) {
      s.status = 1;
      return kStop;
    }
  }
}

// --- Control stack -------------------------------------------------------------------------

void push(OpcodeLoopState& s, uint32_t value, uint16_t exit, uint16_t start, uint32_t kind) {
  // A full stack drops the new frame without an error, and the opcode goes on.
  if (s.control_depth >= kControlFrames) return;
  s.control[s.control_depth++] = {value, exit, start, static_cast<uint8_t>(kind)};
}

// A string item's bytes (up to its end byte, at most 256).
struct ArgString {
  // There is no end byte after the text, so length must go with it.
  char bytes[256];
  size_t length = 0;
};
// Copies the text out of the code memory, so a name stays whole when the file it names is loaded
// over that memory.
ArgString string_at(const OpcodeLoopState& s, uint16_t at, uint32_t max) {
  ArgString out;
  while (out.length < max && out.length < sizeof out.bytes) {
    const uint8_t b = s.code[static_cast<uint16_t>(at + out.length)];
    if (b == 0x00) break;
    out.bytes[out.length++] = static_cast<char>(b);
  }
  return out;
}

void put_name(OpcodeLoopState& s, const ArgString& name) {
  classic_set_mes_name(*s.memory, {name.bytes, name.length});
}

void overlay(OpcodeLoopState& s, const ArgString& name) {
  (void)classic_load_file_at(s, name.bytes, name.length, kOpcodeOverlayPosition);
}

// Runs another script to its end and puts the code memory back.
Op run_other(OpcodeLoopState& s, const ArgString& name) {
  // A run nested too deep is skipped and the calling script goes on.
  if (s.run_depth >= kOpcodeRunNestLimit) return kGoOn;
  void* saved = allocator_alloc(s.allocator, sizeof s.code);
  if (!saved) return fail(Error::OutOfMemory);
  std::memcpy(saved, s.code, sizeof s.code);
  Error error = Error::None;
  Result<uint16_t> start = classic_load_file_at(s, name.bytes, name.length, 0);
  if (!start.ok()) {
    error = start.error;
  } else {
    ++s.run_depth;
    uint16_t pc = start.value;
    for (;;) {
      // The count lives in the state, so nested runs use up the same step limit. Reaching it sets
      // status 4 and ends this loop without an error.
      ++s.step_count;
      if (s.step_limit != 0 && s.step_count > s.step_limit) {
        s.status = 4;
        break;
      }
      if ((error = classic_opcode_count_fetch(s)) != Error::None) break;
      const uint8_t op = next(s, pc);
      // A zero byte ends the script, and bytes outside the opcode range are passed over one at a
      // time.
      if (op == 0x00) break;
      if (op < 0x30 || op > 0x7F) continue;
      const Op r = classic_opcode_execute(s, op, pc);
      // A stop ends only this inner run, since the caller is told to go on unless there was an
      // error.
      if ((error = r.error) != Error::None || r.go_on == 0) break;
    }
    --s.run_depth;
  }
  // Reached after a failed load or run too, because the caller's code position only makes sense in
  // its own script.
  std::memcpy(s.code, saved, sizeof s.code);
  allocator_free(s.allocator, saved, sizeof s.code);
  return error == Error::None ? kGoOn : fail(error);
}

// --- Control flow --------------------------------------------------------------------------

void register_choice(OpcodeLoopState& s, uint32_t value) {
  // Ignored unless `9` has opened a menu, and once the choice arrays are full.
  if (!s.menu_pending || s.choice_count >= kClassicChoiceMax) return;
  // The first choice stays at the window corner where `9` put the cursor; later ones move the
  // cursor before their label prints.
  if (s.choice_count > 0) {
    const uint32_t line = sysvar(s, kVarSizes) & 0xFF;
    const uint32_t h = line < 1 ? 1 : line;
    const uint32_t row = sysvar(s, kVarRow);
    // Tests whether the next line fits whole. With lines of 16 and a bottom of 199, row 168 gives
    // 198 and moves to 184, which ends exactly at 199; row 169 starts a new column.
    if (row + 2 * h - 2 < sysvar(s, kVarBottom)) {
      set_sysvar(s, kVarColumn, s.menu_column);
      set_sysvar(s, kVarRow, row + h);
    } else {
      const uint32_t left = sysvar(s, kVarLeft);
      const uint32_t right = sysvar(s, kVarRight);
      // A new column lies half the window further right, at least 20: edges 0 and 79 give columns
      // 0, 39 and 78. One that would reach the right edge goes back to the left.
      uint32_t width = right < left ? 0 : (right - left) / 2;
      if (width < 20) width = 20;
      const uint32_t column = uint32_t{s.menu_column} + width;
      s.menu_column = static_cast<uint16_t>(column < right ? column : left);
      set_sysvar(s, kVarColumn, s.menu_column);
      set_sysvar(s, kVarRow, sysvar(s, kVarTop));
    }
  }
  // Records where the label is about to start, so it must follow the cursor moves above.
  const uint64_t i = s.choice_count++;
  s.choice_columns[i] = sysvar(s, kVarColumn);
  s.choice_rows[i] = sysvar(s, kVarRow);
  s.choice_values[i] = value;
}

// `8`: the innermost loop's next turn, when its condition still holds.
Op loop_again(OpcodeLoopState& s, uint16_t& pc) {
  if (s.control_depth == 0) return kGoOn;
  // The frame is read but not popped, so it is still there for the next turn or for `7` to remove.
  const OpcodeControlFrame f = s.control[s.control_depth - 1];
  pc = f.start;
  // Evaluating the condition moves the position on to the loop's body; a false one goes to the
  // exit instead.
  if (f.kind == kFrameWhile && classic_eval_expr(s, pc) == 0) pc = f.exit;
  return kGoOn;
}

// `C`: values stored into a variable and the places after it.
Op store(OpcodeLoopState& s, uint16_t& pc) {
  // The target is resolved before the values, as its operand comes first in the code.
  const OpcodeVarRef r = classic_eval_var_address(s, pc);
  const uint8_t b = s.code[pc];
  if (b == 0x00) {
    skip(pc, 1);
    return kGoOn;
  }
  // This form stores nothing; its bytes are skipped up to and including the zero.
  if (b == 0x0E) {
    for (uint32_t i = 0; i < kClassicScanLimit && next(s, pc) != 0x00; ++i) {
    }
    return kGoOn;
  }
  OpcodeVarRef at = r;
  for (uint32_t read = 0; read < kClassicScanLimit;) {
    if (s.code[pc] == 0x00) {
      skip(pc, 1);
      break;
    }
    const uint16_t before = pc;
    classic_write_var(s, at, classic_eval_expr(s, pc));
    // Each value goes right behind the last: with a width of 2, a list starting at 0x100 fills
    // 0x100, 0x102 and so on.
    at.address = static_cast<uint16_t>(at.address + at.width);
    // The 16-bit difference holds across a wrap: from 0xFFFE to 0x0002 is 4, counted as 5.
    read += static_cast<uint16_t>(pc - before) + 1u;  // never stands still
  }
  return kGoOn;
}

Op control_flow(OpcodeLoopState& s, uint8_t op, uint16_t& pc) {
  switch (op) {
    // A false condition leaves the id in branch_mark and jumps; a true one clears the mark. The
    // `2` with the same id then runs its branch only if the mark still matches.
    case '1': {
      const uint16_t id = next16(s, pc);
      const uint16_t other = next16(s, pc);
      s.branch_mark = id;
      if (classic_eval_expr(s, pc) != 0)
        s.branch_mark = 0;
      else
        pc = other;
      return kGoOn;
    }
    case '2': {
      const uint16_t id = next16(s, pc);
      const uint16_t end = next16(s, pc);
      // Reached from the end of a taken branch the mark no longer matches, so the other branch is
      // jumped over.
      if (s.branch_mark != id) pc = end;
      return kGoOn;
    }
    case '3':
    case '4': {
      const uint16_t exit = next16(s, pc);
      // The start is the condition's own position, so that `8` can evaluate it again.
      const uint16_t start = pc;
      const uint32_t v = classic_eval_expr(s, pc);
      if (op == '3') {
        // Pushed before the test, so a loop that never runs leaves the same frame at its exit as
        // one that has finished.
        push(s, 0, exit, start, kFrameWhile);
        if (v == 0) pc = exit;
      } else {
        // The frame keeps the switch value, and each `5` compares its list with it.
        push(s, v, exit, start, kFrameSwitch);
      }
      return kGoOn;
    }
    case '5': {
      const uint16_t to = next16(s, pc);
      const uint32_t top = s.control_depth ? s.control[s.control_depth - 1].value : 0;
      bool hit = false;
      for (uint32_t read = 0; read < kClassicScanLimit;) {
        if (s.code[pc] == 0x00) {
          skip(pc, 1);
          break;
        }
        const uint16_t before = pc;
        // Values after a match are still evaluated, because the position has to pass the whole
        // list before the body.
        hit |= classic_eval_expr(s, pc) == top;
        read += static_cast<uint16_t>(pc - before) + 1u;  // never stands still
      }
      if (!hit) pc = to;
      return kGoOn;
    }
    case '7': {
      const uint16_t at = pc;
      const uint8_t lo = next(s, pc);
      const uint8_t hi = next(s, pc);
      // The low byte alone decides: nonzero makes the operand a plain jump, zero pops the
      // innermost frame and goes on two bytes past its exit. With nothing to pop, the position
      // returns to the operand itself.
      if (lo != 0) {
        pc = static_cast<uint16_t>(lo | hi << 8);
      } else if (s.control_depth != 0) {
        pc = static_cast<uint16_t>(s.control[--s.control_depth].exit + 2);
      } else {
        pc = at;
      }
      return kGoOn;
    }
    case '8': return loop_again(s, pc);
    case '9': {
      const uint16_t target = next16(s, pc);
      const uint16_t m = next16(s, pc);
      const OpcodeArgList a = classic_eval_arg_list(s, pc);
      // Opening a menu discards earlier choices and moves the cursor to the window's top left
      // corner.
      if (m >= kMenuMarker) {
        s.menu_pending = 1;
        s.menu_return = target;
        s.choice_count = 0;
        s.selection = 0;
        s.menu_column = sysvar(s, kVarLeft);
        set_sysvar(s, kVarColumn, sysvar(s, kVarLeft));
        set_sysvar(s, kVarRow, sysvar(s, kVarTop));
      } else if (a.count == 0 || a.values[0] == 0) {
        pc = target;
      }
      return kGoOn;
    }
    case ':':
      // The values aren't used; reading them only moves the position on.
      skip(pc, 1);
      (void)classic_eval_arg_list(s, pc);
      return kGoOn;
    case ';': {
      const uint32_t v = classic_eval_expr(s, pc);
      if (s.code[pc] == 0x00) skip(pc, 1);
      register_choice(s, v);
      return kGoOn;
    }
    case '<': skip(pc, 6); return kGoOn;
    case '>': skip(pc, 2); return kGoOn;
    case '?': {
      const uint16_t a = next16(s, pc);
      const uint16_t b = next16(s, pc);
      // The first target is for a false condition, the second for a true one.
      pc = classic_eval_expr(s, pc) != 0 ? b : a;
      return kGoOn;
    }
    case '@': {
      const uint16_t f = next16(s, pc);
      const uint16_t t = next16(s, pc);
      // A false condition jumps away before the argument list is read.
      if (classic_eval_expr(s, pc) == 0) {
        pc = f;
        return kGoOn;
      }
      const OpcodeArgList a = classic_eval_arg_list(s, pc);
      if (a.count && a.strings[0]) overlay(s, string_at(s, a.positions[0], 256));
      // The frame's exit is the position after the arguments, where `A` resumes.
      push(s, 0, pc, t, kFrameCall);
      pc = t;
      return kGoOn;
    }
    case 'A':
      // Loops and switches still open inside the call are dropped along with it. If no call is
      // found, the stack ends up empty and the script simply goes on.
      while (s.control_depth != 0) {
        const OpcodeControlFrame f = s.control[--s.control_depth];
        if (f.kind == kFrameCall) {
          pc = f.exit;
          break;
        }
      }
      return kGoOn;
    case 'm':
    case 'n':
    case 'o': {
      const OpcodeArgList a = classic_eval_arg_list(s, pc);
      // A first argument that isn't a string makes all three do nothing.
      if (a.count == 0 || !a.strings[0]) return kGoOn;
      const ArgString name = string_at(s, a.positions[0], 256);
      if (op == 'n') {
        overlay(s, name);
        return kGoOn;
      }
      if (op == 'o') return run_other(s, name);
      // The old frames hold positions in the script about to be replaced.
      s.control_depth = 0;
      Result<uint16_t> start = classic_load_file_at(s, name.bytes, name.length, 0);
      // A script that can't be loaded ends the run here, whereas a failed overlay is ignored.
      if (!start.ok()) return fail(start.error);
      pc = start.value;
      put_name(s, name);
      return kGoOn;
    }
    default: return kGoOn;
  }
}

// --- Text ----------------------------------------------------------------------------------

void print_text(OpcodeLoopState& s, uint16_t& pc) {
  ClassicTextOutput& t = *s.text;
  ClassicMemory& m = *s.memory;
  ClassicPlanes& p = *s.planes;
  // A first byte of 2 marks plain text, sent byte by byte; any other selects the packed form.
  const bool plain = next(s, pc) == 0x02;
  for (uint32_t read = 1; read < kClassicScanLimit; ++read) {
    const uint8_t b = next(s, pc);
    if (b == 0x00) return;
    if (plain) {
      if (b == 0x04 || b == 0x0D || b == 0x0A)
        classic_text_new_line(t, m);
      else
        classic_text_put_byte(t, m, p, b);
      continue;
    }
    if (b == 0x04) {
      classic_text_new_line(t, m);
    } else if ((b >= 0x18 && b <= 0x7F) || (b >= 0xA0 && b <= 0xDF)) {
      // One byte stands for a two-byte character in a table at the start of the code memory. 0x18
      // gives entry 1, 0x7F gives 104 and 0xA0 gives 105, so both ranges join up; entry 0 is the
      // script's start word.
      const uint32_t k = b <= 0x7F ? b - 23u : b - 55u;
      classic_text_put_char(t, m, p, s.code[2 * k], s.code[2 * k + 1]);
    } else {
      // Other bytes lead a pair. The second is taken as it is, even a zero, and counts towards the
      // limit.
      const uint8_t trail = next(s, pc);
      ++read;
      classic_text_put_char(t, m, p, b, trail);
    }
  }
}

// --- Palettes and pictures -------------------------------------------------------------------

Error fade(OpcodeLoopState& s, const OpcodeArgList& a) {
  uint16_t goal[16];
  const uint32_t a0 = arg(a, 0);
  // No argument, or one from 1 to 15, fades to the target palette; other values give one colour
  // for all entries, so an explicit 0 fades to black.
  for (uint32_t i = 0; i < 16; ++i)
    goal[i] = a.count == 0 || (a0 >= 1 && a0 <= 15) ? s.target_palette[i]
                                                    : static_cast<uint16_t>(a0 & 0x0FFF);
  ClassicPlanes& p = *s.planes;
  // A four-bit component is at most 15 away and moves by 1 a step, so 16 steps reach the goal.
  // From 0x0F0 towards 0x008 the first step gives 0x0E1.
  for (uint32_t step = 0; step < 16; ++step) {
    for (uint32_t i = 0; i < 16; ++i) {
      uint16_t w = p.palette16[i];
      for (uint32_t shift = 0; shift < 12; shift += 4) {
        const uint32_t c = (w >> shift) & 15;
        const uint32_t g = (goal[i] >> shift) & 15;
        const uint32_t n = c < g ? c + 1 : c > g ? c - 1 : c;
        w = static_cast<uint16_t>((w & ~(15u << shift)) | n << shift);
      }
      p.palette16[i] = w;
    }
    p.changed = 1;
    // Each step is presented, even when nothing is left to change, so a fade has the same number
    // of steps whatever the colours.
    KZ3_TRY(present(s));
  }
  return Error::None;
}

Error show_image(OpcodeLoopState& s, const OpcodeArgList& a) {
  if (a.count == 0) return Error::None;
  // A number in place of a string is the code address of the name.
  const uint16_t at = a.strings[0] ? a.positions[0] : static_cast<uint16_t>(a.values[0]);
  const ArgString name = string_at(s, at, kImageNameMax);
  // A missing name, hook or file, or a picture that can't be decoded, shows nothing and lets the
  // script go on.
  if (name.length == 0 || !s.hooks.load_file) return Error::None;
  Result<OwnedBytes> file =
      s.hooks.load_file(s.hooks.context, s.allocator, std::string_view(name.bytes, name.length));
  classic_opcode_after_io(s);
  if (!file.ok()) return Error::None;
  ClassicImage image = classic_decode_planar_image(s.allocator, file.value.data(),
                                                   file.value.size());
  file.value.reset();
  if (image.error != Error::None) return Error::None;
  ClassicPlanes& p = *s.planes;
  const uint32_t plane = draw_plane(s);
  classic_plane_copy_region(p, plane, image);
  std::memcpy(s.target_palette, image.palette, sizeof s.target_palette);
  // Leaves the picture's rectangle for scripts, last column and line included. With x 64, width
  // 160, y 10 and height 100 the words are 8, 10, 27 and 109.
  const uint32_t column = image.x / 8u;
  small_word(s, 0x48, column);
  small_word(s, 0x4A, image.y);
  // The extra 1 keeps the right column from falling left of the first when the picture is narrower
  // than one column.
  small_word(s, 0x4C, column + image.width / 8u - 1 + (image.width < 8 ? 1 : 0));
  small_word(s, 0x4E, image.y + (image.height ? image.height : 1u) - 1);
  // Only a picture on plane 0 changes the colours on screen at once; for other planes they wait in
  // the target palette for `S` or `T`.
  if (plane == 0) std::memcpy(p.palette16, image.palette, sizeof p.palette16);
  p.changed = 1;
  return present(s);
}

// The rectangle of `[` and `\`, in pixels: columns a0..a2, lines a1..a3.
struct PixelRect {
  int64_t x0, y0, x1, y1;
};
PixelRect column_rect(const OpcodeArgList& a) {
  // The last column is included, so column 9 ends at pixel 79. With fewer than three arguments the
  // right edge is 7.
  const int64_t right = a.count >= 3 ? int64_t{arg(a, 2)} * 8 + 7 : 7;
  return {int64_t{arg(a, 0)} * 8, int64_t{arg(a, 1)}, right, int64_t{arg(a, 3)}};
}

// Entries of ten bytes hold an id and an inclusive rectangle as left, top, right, bottom. The
// first match gives its id; 0xFFFF both ends the table and means no match.
uint16_t hit_test(const OpcodeLoopState& s, uint32_t table, uint32_t x, uint32_t y) {
  const auto word = [&](uint32_t at) {
    return uint32_t{s.large[at & 0xFFFF]} | uint32_t{s.large[(at + 1) & 0xFFFF]} << 8;
  };
  for (uint32_t i = 0; i < kHitEntries; ++i) {
    const uint32_t e = table + 10 * i;
    const uint32_t id = word(e);
    if (id == 0xFFFF) break;
    if (word(e + 2) <= x && x <= word(e + 6) && word(e + 4) <= y && y <= word(e + 8))
      return static_cast<uint16_t>(id);
  }
  return 0xFFFF;
}

// --- Everything else -----------------------------------------------------------------------

Op other(OpcodeLoopState& s, uint8_t op, uint16_t& pc) {
  ClassicPlanes& p = *s.planes;
  ClassicTextOutput& t = *s.text;
  switch (op) {
    case '=': {
      // Pending text is flushed before presenting, so it is on screen during the wait.
      classic_text_flush(t);
      if (const Error e = present(s); e != Error::None) return fail(e);
      ClassicInput in;
      if (const Error e = wait_frame(s, in); e != Error::None) return fail(e);
      small_word(s, 0x287C, in.x);
      small_word(s, 0x287E, in.y);
      return kGoOn;
    }
    case 'C': return store(s, pc);
    case 'D': {
      const OpcodeVarRef r = classic_eval_var_address(s, pc);
      const uint16_t to = next16(s, pc);
      const uint8_t b = next(s, pc);
      // 0x0F copies a word from the small memory, 0x11 stores the address of the data that follows
      // inline, and other kinds store nothing. The jump after it passes over that data.
      if (b == 0x0F) {
        const uint16_t o = next16(s, pc);
        classic_write_var(s, r, uint32_t{s.small[(0x1B88u + o) & 0x3FFF]} |
                                    uint32_t{s.small[(0x1B89u + o) & 0x3FFF]} << 8);
      } else if (b == 0x11) {
        classic_write_var(s, r, pc);
      }
      pc = to;
      return kGoOn;
    }
    case 'E':
      (void)classic_eval_var_address(s, pc);
      if (s.code[pc] == 0x00)
        skip(pc, 1);
      else
        (void)classic_eval_expr(s, pc);
      return kGoOn;
    case 'J': print_text(s, pc); return kGoOn;
    case 'K':
      (void)classic_eval_var_address(s, pc);
      skip(pc, 2);
      return kGoOn;
    case 'f':
      classic_text_flush(t);
      if (const Error e = present(s); e != Error::None) return fail(e);
      return wait_confirm(s);
    case 'k':
      (void)classic_eval_expr(s, pc);
      (void)classic_eval_arg_list(s, pc);
      return kGoOn;
    case 'q':
      // The variable is set to 4 only if the value is zero and the next byte is 5 or more;
      // otherwise a list is read and dropped.
      if (classic_eval_expr(s, pc) != 0 || s.code[pc] < 0x05) {
        (void)classic_eval_arg_list(s, pc);
      } else {
        classic_write_var(s, classic_eval_var_address(s, pc), 4);
        for (int i = 0; i < 2 && s.code[pc] == 0x00; ++i) skip(pc, 1);
      }
      return kGoOn;
    case 'r':
    case 's':
    case '~':
      (void)classic_eval_expr(s, pc);
      (void)classic_eval_var_address(s, pc);
      skip(pc, 1);
      (void)classic_eval_expr(s, pc);
      skip(pc, 1);
      return kGoOn;
    case 'v':
    case 'w':
    case 'y':
      (void)classic_eval_expr(s, pc);
      (void)classic_eval_expr(s, pc);
      skip(pc, 1);
      return kGoOn;
    case '{': {
      const OpcodeVarRef r = classic_eval_var_address(s, pc);
      skip(pc, 1);
      const OpcodeArgList a = classic_eval_arg_list(s, pc);
      classic_write_var(s, r, hit_test(s, arg(a, 0), arg(a, 1), arg(a, 2)));
      return kGoOn;
    }
    // There is one saved copy, and both opcodes touch the target palette only, so the screen keeps
    // its colours.
    case 'V': std::memcpy(s.saved_palette, s.target_palette, sizeof s.saved_palette); return kGoOn;
    case 'W': std::memcpy(s.target_palette, s.saved_palette, sizeof s.saved_palette); return kGoOn;
    default: break;
  }

  // The opcodes whose operands are one argument list.
  const OpcodeArgList a = classic_eval_arg_list(s, pc);
  // The list is read before the choice of opcode, so those without a case below still pass over
  // their arguments.
  const uint32_t a0 = arg(a, 0);
  ClassicMemory& m = *s.memory;
  switch (op) {
    case 'F':
      // Sets the window and moves the cursor to its top left corner.
      for (uint32_t i = 0; i < 4; ++i) set_sysvar(s, kVarLeft + i, arg(a, i));
      set_sysvar(s, kVarColumn, a0);
      set_sysvar(s, kVarRow, arg(a, 1));
      return kGoOn;
    case 'G':
    case 'H':
      // Positions are relative to the window's corner; fewer than two arguments leave the cursor
      // alone.
      if (a.count >= 2) {
        set_sysvar(s, kVarColumn, a0 + sysvar(s, kVarLeft));
        set_sysvar(s, kVarRow, arg(a, 1) + sysvar(s, kVarTop));
      }
      return kGoOn;
    case 'I': set_sysvar(s, kVarEight, a0); return kGoOn;
    case 'L': classic_text_put_number(t, m, p, static_cast<uint16_t>(a0)); return kGoOn;
    case 'M':
    case 'N':
      if (a.count) set_sysvar(s, kVarColour, a0);
      return kGoOn;
    case 'O':
    case 'P': {
      if (op == 'P') {
        classic_text_flush(t);
        if (const Error e = present(s); e != Error::None) return fail(e);
        const Op r = wait_confirm(s);
        // A wait that fails or reaches its limit returns before the window is cleared.
        if (r.error != Error::None || r.go_on == 0) return r;
      }
      const ClassicClearColour c{static_cast<uint8_t>(a0 & 0x0F), static_cast<uint8_t>(a.count ? 1 : 0)};
      classic_text_clear_window(t, m, p, a.count ? c : ClassicClearColour{});
      return kGoOn;
    }
    case 'Q':
      // Changes only the target palette, as does `R`; entries from 16 up are ignored rather than
      // wrapped.
      if (a.count == 0 || a0 < 16) s.target_palette[a0 & 15] = static_cast<uint16_t>(arg(a, 1) & 0x0FFF);
      return kGoOn;
    case 'R':
      for (uint16_t& w : s.target_palette) w = static_cast<uint16_t>(a0 & 0x0FFF);
      return kGoOn;
    case 'S': {
      // Sets the screen colours in one step, where `T` takes sixteen; without an argument they
      // come from the target palette.
      for (uint32_t i = 0; i < 16; ++i)
        p.palette16[i] = a.count ? static_cast<uint16_t>(a0 & 0x0FFF) : s.target_palette[i];
      p.changed = 1;
      const Error e = present(s);
      return e == Error::None ? kGoOn : fail(e);
    }
    case 'T': {
      const Error e = fade(s, a);
      return e == Error::None ? kGoOn : fail(e);
    }
    case 'Y': set_sysvar(s, kVarPage, a0 & 3); return kGoOn;
    case 'Z': {
      const Error e = show_image(s, a);
      return e == Error::None ? kGoOn : fail(e);
    }
    case '[':
    case '\\': {
      const PixelRect r = column_rect(a);
      if (op == '[')
        classic_plane_fill_rect(p, draw_plane(s), r.x0, r.y0, r.x1, r.y1,
                                static_cast<uint8_t>(arg(a, 4) & 0x0F));
      else
        classic_plane_xor_rect(p, draw_plane(s), r.x0, r.y0, r.x1, r.y1, 15);
      return kGoOn;
    }
    case ']':
    case '^':
      // The two opcodes differ only in the final flag.
      classic_plane_blit(p, arg(a, 0), arg(a, 1), arg(a, 2), arg(a, 3), arg(a, 4), arg(a, 5),
                         arg(a, 6), arg(a, 7), op == '^');
      return kGoOn;
    case '_':
      classic_plane_swap_rect(p, arg(a, 0), arg(a, 1), arg(a, 2), arg(a, 3), arg(a, 4),
                              arg(a, 5), arg(a, 6), arg(a, 7));
      return kGoOn;
    case 't': {
      if (!s.hooks.save_flags) return fail(Error::Unimplemented);
      const Error e = s.hooks.save_flags(s.hooks.context, static_cast<uint8_t>(a0),
                                         m.bytes + 0xE000);
      classic_opcode_after_io(s);
      return e == Error::None ? kGoOn : fail(e);
    }
    case 'u': {
      if (!s.hooks.load_flags) return fail(Error::Unimplemented);
      // Loading into a local block leaves the memory untouched if the hook fails or finds nothing.
      uint8_t block[kClassicFlagBlock] = {};
      ClassicFlagLoad got;
      const Error e = s.hooks.load_flags(s.hooks.context, static_cast<uint8_t>(a0), block, &got);
      classic_opcode_after_io(s);
      if (e != Error::None) return fail(e);
      // The count the hook reports is capped, so no more than the block is read.
      if (got.found)
        classic_load_state_block(m, block, got.count < kClassicFlagBlock ? got.count
                                                                         : kClassicFlagBlock);
      return kGoOn;
    }
    case 'z': {
      AudioCommand c;
      if (a.count == 0 || a0 == 0)
        c.tag = ClassicAudioTag::PlayFile;
      else if (a0 == 1)
        c.tag = ClassicAudioTag::Stop;
      else if (a0 == 2)
        c.tag = ClassicAudioTag::FadeOut;
      else
        return kGoOn;
      // Without an audio hook the command is dropped, and the script isn't stopped.
      if (s.hooks.play_audio) {
        s.hooks.play_audio(s.hooks.context, c);
        classic_opcode_after_io(s);
      }
      return kGoOn;
    }
    default: return kGoOn;  // the opcodes that only skip their arguments
  }
}

}  // namespace
}  // namespace opcode_exec

namespace opcode_exec {
namespace {

[[gnu::noinline]] Op any(OpcodeLoopState& s, uint8_t opcode, uint16_t& pc) {
  switch (opcode) {
    case '1': case '2': case '3': case '4': case '5': case '7': case '8': case '9':
    case ':': case ';': case '<': case '>': case '?': case '@': case 'A': case 'm':
    case 'n': case 'o':
      return control_flow(s, opcode, pc);
    // These have no operands, so the position stays where it is.
    case '0': case '6': case 'B': case 'p': case 0x7C:
      return {};
    default:
      // Every byte outside 0x30..0x7E does nothing and reads nothing.
      return opcode >= 0x30 && opcode <= 0x7E ? other(s, opcode, pc) : Op{};
  }
}

}  // namespace
}  // namespace opcode_exec

// The statements of a loop's turn, stores and the loop's end, go straight
// to functions of their own: the function of all the others keeps a large
// frame that every statement would set up.
ClassicOpcodeResult classic_opcode_execute(OpcodeLoopState& s, uint8_t opcode, uint16_t& pc) {
  switch (opcode) {
    case 'C': return opcode_exec::store(s, pc);
    case '8': return opcode_exec::loop_again(s, pc);
    default: return opcode_exec::any(s, opcode, pc);
  }
}

// Copies a file into the code memory and returns the word at its start, low byte first, as the
// address to run from. A failed load changes no code.
Result<uint16_t> classic_load_file_at(OpcodeLoopState& s, const char* name, size_t length,
                                      uint16_t position) {
  if (!s.hooks.load_file) return Error::Unimplemented;
  Result<OwnedBytes> file =
      s.hooks.load_file(s.hooks.context, s.allocator, std::string_view(name, length));
  classic_opcode_after_io(s);
  if (!file.ok()) return file.error;
  // A file too long for the space after position is cut off without an error, and bytes beyond a
  // short file keep their old content.
  const size_t room = sizeof s.code - position;
  const size_t n = file.value.size() < room ? file.value.size() : room;
  if (n) std::memcpy(s.code + position, file.value.data(), n);
  file.value.reset();
  return static_cast<uint16_t>(s.code[position] | s.code[static_cast<uint16_t>(position + 1)] << 8);
}

// Gives callers outside the helpers the same present, with its reset of the fetch count.
Error classic_opcode_present_fetches(OpcodeLoopState& s) { return opcode_exec::present(s); }

}  // namespace kz3
