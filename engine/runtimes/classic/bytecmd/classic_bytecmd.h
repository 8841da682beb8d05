// runtimes/classic/bytecmd/classic_bytecmd.h: the byte-command dialect ("KZ.EXE",
// ".PR6"): its state, loading a MES into the code memory, the statement loop with its
// blocks and completions, postfix expressions over the data memory, the
// commands 0x99-0xB9, the menu, the grid cursor and packed images.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/byte_order.h"
#include "runtimes/classic/graphics/classic_graphics.h"

namespace kz3 {

// The byte-command dialect ("KZ.EXE", ".PR6").
struct ByteCommandState {
  uint64_t chain_length = 0;
  ClassicMemory* memory = nullptr;
  ClassicPlanes* planes = nullptr;
  ClassicTextOutput* text = nullptr;
  ClassicMachine* machine = nullptr;
  ClassicHooks hooks{};
  uint64_t step_count = 0;
  Allocator allocator{};
  uint64_t step_limit = 0;  // 0: none
  uint32_t wait_limit = 0;  // 0: none
  uint32_t random_seed = 0x19890120;
  uint32_t grid_idle = 0;
  uint16_t subroutines[64] = {};
  uint16_t handlers[8] = {};
  uint16_t code_load_offset = 0x3000;
  uint16_t image_offset = 0x9000;
  uint16_t grid_column = 8;
  uint16_t grid_row = 4;
  uint8_t data[65536] = {};
  uint8_t status = 0;  // low three bits: 0 running, 4 finished
  uint8_t chain_pending = 0;
  char chain_name[kClassicNameMax] = {};
  uint8_t code[65536] = {};
  uint8_t last_direction = 0;
  uint8_t repeat_countdown = 0;
  uint32_t quiet_steps = 0;  // statement passes since the last present or wait-frame call
};
// The result of a byte-command run: completion 3 is a chain.
struct MesRunResult {
  Error error = Error::None;
  uint8_t completion = 0;
};

// Completions of a run.
enum ByteCommandCompletion : uint8_t {
  kMesEnd = 0,
  kMesContinue = 1,
  kMesBreak = 2,
  kMesChain = 3,
  kMesStop = 4,
};

// Blocks, the MES calls of 0xA3 and the code runs of 0xAC nest below this
// depth; a block, call or run asked for at this depth or deeper runs nothing.
inline constexpr uint32_t kByteCommandNestLimit = 48;
// Where the data memory keeps its flags, letters and the result letter.
inline constexpr uint16_t kByteCommandFlags = 0x1800;
inline constexpr uint16_t kByteCommandLetters = 0x1A29;
inline constexpr uint16_t kByteCommandResult = 0x1A4F;  // `S`
// The machine memory's flag mirror and MES name.
inline constexpr uint32_t kByteCommandFlagMirror = 0xE020;
inline constexpr uint32_t kByteCommandNameAt = 0xE000;
// The quoted operands' limits: bytes kept, bytes examined.
inline constexpr size_t kByteCommandQuotedKeep = 128;
inline constexpr size_t kByteCommandQuotedScan = 256;
// The menu's choice scan and the grid board.
inline constexpr uint32_t kByteCommandMenuScan = 16384;
inline constexpr uint32_t kByteCommandMenuChoices = 16;

// The data memory's letters as a new state has them: `@` at 0x1C5D, `A`
// ... `Z` at 0x1C80; `@` elements 1 and 3 are the code load offset and the
// image offset.
void classic_bytecmd_init(ByteCommandState& s);

// --- Loading and the statement loop ------------------------------------------------------

// Loads a MES through the load-file hook at the code load offset (the byte
// after it becomes `}`), names it at 0xE000 and clears the subroutine and
// handler tables; answers the load offset. The hook's error is returned
// unchanged and nothing changes.
Result<uint16_t> classic_mes_load(ByteCommandState& s, std::string_view name);
// The second half of the load, with the file's bytes at hand; and the
// bytes of a file of `file_size` that it copies (the `}` goes after them).
uint16_t classic_mes_install(ByteCommandState& s, std::string_view name,
                             std::span<const uint8_t> file);
size_t classic_mes_code_size(const ByteCommandState& s, size_t file_size);
// Runs statements from `pc` at nesting `depth` (0: the top level) until a
// completion; `pc` is left after the last byte consumed. Once the passes
// and the bytes that skips and text read since the last present or
// wait-frame call reach kClassicPollSteps, or after a hook call that did
// I/O, a pass presents first.
MesRunResult classic_mes_run(ByteCommandState& s, uint16_t& pc, uint32_t depth);
// Runs the block at `position` (its `{` skipped) one level deeper on a copy
// of the position; nothing at kByteCommandNestLimit or deeper.
MesRunResult classic_mes_run_block(ByteCommandState& s, uint16_t position, uint32_t depth);
// The same, then, unless it failed, moves `pc` past the block.
MesRunResult classic_mes_run_and_skip_block(ByteCommandState& s, uint16_t& pc, uint32_t depth);
// Moves `pc` past the block that starts there, when a `{` is there, and
// answers the walk's steps (0 when there is no block).
uint32_t classic_skip_block(ByteCommandState& s, uint16_t& pc);
// Walks the block whose `{` is at `pc` to just past its matching `}`, or
// until `limit` bytes were read, stepping over the operand bytes of flag
// and number tokens, quoted text and two-byte characters; `comma` (null:
// none) is called with the position after each `,` of the block's own
// level. Answers its steps (a byte, or a token with its operand bytes,
// each), which count as quiet passes.
uint32_t classic_walk_block(ByteCommandState& s, uint16_t& pc, uint32_t limit,
                            void (*comma)(void* ctx, uint16_t at), void* ctx);

// --- Expressions and operands ----------------------------------------------------------------

enum class ByteTokenClass : uint8_t { Flag, Number, Operator, Random, Letter, End };
// The class of every byte.
inline constexpr std::array<ByteTokenClass, 256> kByteTokenClasses = [] {
  std::array<ByteTokenClass, 256> t{};
  for (uint32_t b = 0; b < 256; ++b)
    t[b] = b <= 0x0F                ? ByteTokenClass::Flag
           : b <= 0x1F              ? ByteTokenClass::Number
           : b == '?'               ? ByteTokenClass::Random
           : b >= '@' && b <= 'Z'   ? ByteTokenClass::Letter
                                    : ByteTokenClass::End;
  for (uint8_t op : {'!', '#', '%', '&', '*', '+', '-', '/', '<', '=', '>', '\\', '^', '|'})
    t[op] = ByteTokenClass::Operator;
  return t;
}();
inline ByteTokenClass classic_token_class(uint8_t byte) { return kByteTokenClasses[byte]; }
// Whether the byte starts an expression (a flag, number, random or letter).
inline bool classic_token_starts_value(uint8_t byte) {
  const ByteTokenClass c = classic_token_class(byte);
  return c != ByteTokenClass::Operator && c != ByteTokenClass::End;
}
// A quoted operand: an optional opening quote, bytes up to a 0x00 or quote
// (consumed); at most kByteCommandQuotedKeep kept, kByteCommandQuotedScan
// examined. Answers the length kept in `out`.
size_t classic_read_quoted(const ByteCommandState& s, uint16_t& pc,
                           char (&out)[kByteCommandQuotedKeep]);
// Skips one `,` at `pc` when there is one.
inline void classic_skip_comma(const ByteCommandState& s, uint16_t& pc) {
  if (s.code[pc] == ',') ++pc;
}

// The little-endian word at a data-memory address, wrapping at 64 KiB.
inline uint16_t classic_data_word(const ByteCommandState& s, uint16_t at) {
  return static_cast<uint16_t>(s.data[at] | s.data[static_cast<uint16_t>(at + 1)] << 8);
}
// The letter variables (`@` ... `Z`) and flags of the data memory.
inline uint16_t classic_letter_value(const ByteCommandState& s, uint8_t letter) {
  if (letter < '@' || letter > 'Z') return 0;
  return classic_data_word(s, static_cast<uint16_t>(kByteCommandLetters + 2 * (letter - '@')));
}
inline void classic_set_letter(ByteCommandState& s, uint8_t letter, uint16_t value) {
  if (letter < '@' || letter > 'Z') return;
  store_le16(s.data + kByteCommandLetters + 2 * (letter - '@'), value);
}
void classic_bytecmd_set_flag(ByteCommandState& s, uint32_t n, uint8_t value);

// The small operand of a flag, number or random token: the form byte's low
// three bits less one, else one byte, or two (big-endian) with bit 3.
inline uint16_t classic_small_operand(const ByteCommandState& s, uint8_t form, uint16_t& pc) {
  if (form & 7) return static_cast<uint16_t>((form & 7) - 1);
  uint16_t v = s.code[pc++];
  if (form & 8) v = static_cast<uint16_t>(v << 8 | s.code[pc++]);
  return v;
}

// Flag n (0 past 1023) and the result of an operator byte.
inline uint8_t classic_flag_value(const ByteCommandState& s, uint32_t n) {
  if (n > 1023) return 0;
  const uint8_t b = s.data[kByteCommandFlags + n / 2];
  return (n & 1) ? b >> 4 : b & 0x0F;
}
inline uint16_t classic_apply_operator(const ByteCommandState& s, uint8_t op, uint16_t a,
                                      uint16_t b) {
  switch (op) {
    case '!': return a != b;
    case '#': return s.data[static_cast<uint16_t>(a + b)];
    case '%': return b ? static_cast<uint16_t>(a % b) : 0;
    case '&': return a & b;
    case '*': return static_cast<uint16_t>(a * b);
    case '+': return static_cast<uint16_t>(a + b);
    case '-': return a < b ? 0 : static_cast<uint16_t>(a - b);
    case '/': return b ? static_cast<uint16_t>(a / b) : 0;
    case '<': return a < b;
    case '=': return a == b;
    case '>': return a > b;
    case '\\': return classic_data_word(s, static_cast<uint16_t>(a + 2 * b));
    case '^': return a ^ b;
    case '|': return a | b;
    default: return 0;  // not an operator byte: classic_token_class rules it out
  }
}

// A postfix expression at `pc`; `pc` is left on the byte that ended it, or
// after the operator that ended it early. Inlined into its callers: the
// statements spend most of their time here.
[[gnu::always_inline]] inline uint16_t classic_eval_rpn(ByteCommandState& s, uint16_t& pc_out) {
  // The top of the stack stays in `top`; the n - 1 values under it are
  // below[1..n-1], and a push stores the old top at below[n] (the unused
  // below[0] when the stack was empty). A push onto a full stack is dropped.
  uint16_t below[kClassicExpressionStack + 1];
  uint16_t top = 0;
  uint32_t n = 0;
  uint16_t pc = pc_out;  // a local counter: the loop keeps it in a register
  auto push = [&](uint16_t v) {
    if (n < kClassicExpressionStack) {
      below[n++] = top;
      top = v;
    }
  };
  // One dispatch per token: a case for each operator, ranges for the rest.
  for (uint32_t token = 0; token < 256; ++token) {
    const uint8_t b = s.code[pc];
    switch (b) {
      case 0x10 ... 0x1F:  // a number
        ++pc;
        push(classic_small_operand(s, b, pc));
        continue;
      case '@' ... 'Z':  // a letter
        ++pc;
        push(load_le16(s.data + kByteCommandLetters + 2 * (b - '@')));
        continue;
      // An operator takes the two values on top; one that lacks them ends
      // the expression after it.
#define KZ3_OPERATOR(op)                                               \
  case op:                                                             \
    ++pc;                                                              \
    if (n < 2) break;                                                  \
    --n;                                                               \
    top = classic_apply_operator(s, op, below[n], top);                \
    continue;
      KZ3_OPERATOR('!') KZ3_OPERATOR('#') KZ3_OPERATOR('%') KZ3_OPERATOR('&')
      KZ3_OPERATOR('*') KZ3_OPERATOR('+') KZ3_OPERATOR('-') KZ3_OPERATOR('/')
      KZ3_OPERATOR('<') KZ3_OPERATOR('=') KZ3_OPERATOR('>') KZ3_OPERATOR('\\')
      KZ3_OPERATOR('^') KZ3_OPERATOR('|')
#undef KZ3_OPERATOR
      case 0x00 ... 0x0F:  // a flag
        ++pc;
        push(classic_flag_value(s, classic_small_operand(s, b, pc)));
        continue;
      case '?': {
        ++pc;
        const uint8_t form = s.code[pc++];
        const uint16_t range = classic_small_operand(s, form, pc);
        s.random_seed = s.random_seed * 1664525u + 1013904223u;
        push(range ? static_cast<uint16_t>((s.random_seed >> 16) % range) : 0);
        continue;
      }
      default:
        break;
    }
    break;
  }
  pc_out = pc;
  return n ? top : 0;
}

// --- Commands -------------------------------------------------------------------------------

// A value after an optional comma.
[[gnu::always_inline]] inline uint16_t classic_next_value(ByteCommandState& s, uint16_t& pc) {
  classic_skip_comma(s, pc);
  return classic_eval_rpn(s, pc);
}

// 0x9A: a letter and its value. 0x9B and 0x9C: element i of the array
// whose base the letter holds, a word or a byte. Inline, so that the
// statement loop runs them with the position in a register.
[[gnu::always_inline]] inline void classic_command_set_letter(ByteCommandState& s,
                                                              uint16_t& pc) {
  const uint8_t letter = s.code[pc++];
  const uint16_t v = classic_next_value(s, pc);
  classic_set_letter(s, letter, v);
}
template <bool kWord>
[[gnu::always_inline]] inline void classic_command_store_element(ByteCommandState& s,
                                                                 uint16_t& pc) {
  const uint8_t letter = s.code[pc++];
  const uint16_t i = classic_next_value(s, pc);
  const uint16_t v = classic_next_value(s, pc);
  const uint16_t base = classic_letter_value(s, letter);
  if (kWord) {
    const uint16_t at = static_cast<uint16_t>(base + 2 * i);
    s.data[at] = static_cast<uint8_t>(v);
    s.data[static_cast<uint16_t>(at + 1)] = static_cast<uint8_t>(v >> 8);
  } else {
    s.data[static_cast<uint16_t>(base + i)] = static_cast<uint8_t>(v);
  }
}

// Runs the command `command` (0x99-0xB9) whose byte was consumed; `pc` is
// left after its operands and any block it owns.
MesRunResult classic_mes_dispatch(ByteCommandState& s, uint8_t command, uint16_t& pc,
                                  uint32_t depth);

// The hooks as the dialect calls them: present and wait frame reset the
// count of quiet passes; missing audio and flag hooks do nothing.
Error classic_bytecmd_present(ByteCommandState& s);
Error classic_bytecmd_wait(ByteCommandState& s, ClassicInput& in);
// A hook call that does I/O (a file load, a flag block, audio) may take
// long: the pass after it presents, so that a script that saves in a loop
// sees a host stop after each save.
inline void classic_bytecmd_after_io(ByteCommandState& s) { s.quiet_steps = kClassicPollSteps; }
// The load-file hook (Unimplemented when there is none), then the above.
Result<OwnedBytes> classic_bytecmd_load(ByteCommandState& s, std::string_view name);

// --- Menu, grid cursor and packed images ------------------------------------------------------

// The menu of 0xA1 with `pc` on its `{`; `pc` ends after the list's `}`.
MesRunResult classic_bytecmd_menu(ByteCommandState& s, uint16_t& pc, uint32_t depth);
// XORs colour 7 over the cells of a menu choice on plane 0.
void classic_highlight_cells(ClassicPlanes& p, uint16_t column, uint16_t row, uint16_t width);
// Draws the 15 x 9 board with its markers and the cursor on plane 0.
void classic_draw_grid_cursor(ByteCommandState& s);
// The grid command of 0xB8 with its first item value (0 when none).
MesRunResult classic_bytecmd_grid(ByteCommandState& s, uint16_t selector);
// A packed three-plane image: InvalidDimensions for a width of 0 or above
// 80 columns or a height of 0, OutOfMemory when a buffer cannot be had.
ClassicImage classic_decode_packed_image(Allocator a, const uint8_t* bytes, size_t length);
// 0xAD: the image at the image offset, or the named file loaded there.
MesRunResult classic_bytecmd_show_image(ByteCommandState& s, uint16_t& pc);

}  // namespace kz3
