// runtimes/classic/statement/classic_statement.h: the statement dialect's own
// operations: the ten animated display layers that step before every
// statement and on every waiting frame, the page wait, and the block walker
// with its operands and expressions.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "runtimes/classic/graphics/classic_graphics.h"

namespace kz3 {

// --- Display layers ------------------------------------------------------------------------

using ClassicLayers = std::span<ClassicLayer, kClassicLayers>;

// The frame area of an animation table: its script count N, the bytes D
// between the offset table and the first script, and the frame record size
// E that D implies (10 or 33).
struct ClassicLayerTable {
  uint16_t base = 0;
  uint8_t count = 0;
  uint32_t frame_area = 0;
  uint32_t record = 33;
};
ClassicLayerTable classic_layer_table(const ClassicMemory& m, uint16_t base);

// One step of layer n (0..9), and one step of every layer in order.
void classic_layer_update(ClassicLayers layers, ClassicMemory& m, ClassicPlanes& p, uint32_t n);
void classic_redraw_layers(ClassicLayers layers, ClassicMemory& m, ClassicPlanes& p);

// The layer command of the scripts: 0 load animation a, 1 start, 2 stop at
// the next end marker, 3 stop now, 4 play to the end now, 5 set the
// animation number to `value`, 6 every running layer stops at its end, 7
// all layers off. Other commands, and an index above 9 for 0 to 5, do
// nothing.
void classic_layer_command(ClassicLayers layers, ClassicMemory& m, ClassicPlanes& p,
                           uint32_t command, uint32_t index, uint16_t a, uint16_t value);

// The steps command 4 takes at most before it gives up on a layer.
inline constexpr uint32_t kClassicLayerPlaySteps = 4096;

// The address of the palette words of system variable 31 under the
// memory's layout, and the 16 words there.
uint16_t classic_mode_palette_address(const ClassicMemory& m);
std::array<uint16_t, 16> classic_get_mode_palette(const ClassicMemory& m);

// --- Waiting ---------------------------------------------------------------------------------

// The state's ten layers.
inline ClassicLayers classic_statement_layers(StatementDialectState& s) {
  return ClassicLayers(s.layers, kClassicLayers);
}

// The page wait: publishes the text line, presents, then steps the layers
// and waits a frame at a time until confirm (reported, latched, or the
// control key held). With a frame limit, reaching it ends the wait with
// stop reason 1. Hook errors pass through.
Error classic_text_flush_redraw(StatementDialectState& s);

// --- The block walker ------------------------------------------------------------------------

struct ClassicWalk {
  Error error = Error::None;
  uint8_t status = 0;
};
// What the walker and every statement answer: an error and a flow (0 end,
// 1 continue the loop, 2 leave the loop, 3 chain, 4 stop, 5 return, 6
// return through two calls).
using ExecResult = ClassicWalk;
enum ClassicFlow : uint8_t {
  kFlowEnd = 0,
  kFlowContinue = 1,
  kFlowBreak = 2,
  kFlowChain = 3,
  kFlowStop = 4,
  kFlowReturn = 5,
  kFlowReturnTwice = 6,
};

inline ExecResult classic_exec_error(Error e) { return {e, kFlowEnd}; }

// In a statement: reads a Result into `var`, or ends the statement with its
// error.
#define CLASSIC_STATEMENT_TAKE(var, expr)                  \
  auto var##_r = (expr);                                   \
  if (!var##_r.ok()) return ExecResult{var##_r.error, 0};  \
  auto var = var##_r.value

// The bank of array reads and stores: system variable 7, 8 and above
// counting as 1.
inline uint32_t classic_array_bank(const ClassicMemory& m) {
  const uint16_t b = classic_read_system_var(m, 7);
  return b >= 8 ? 1u : b;
}

// Blocks nest to this depth; walking one deeper is StackOverflow.
inline constexpr uint32_t kClassicMaxDepth = 64;
inline constexpr uint32_t kClassicMaxOperands = 16;
inline constexpr uint32_t kClassicStringMax = 256;
// Input is polled every this many statements.
inline constexpr uint64_t kClassicPollEvery = 64;

enum class ClassicOperandType : uint8_t { Number = 1, String = 2, Block = 3 };
struct OperandList {
  uint32_t count = 0;
  uint16_t values[kClassicMaxOperands] = {};
  ClassicOperandType types[kClassicMaxOperands] = {};
};

// Runs the block at `position` (moved past it) at nesting `depth`.
ExecResult classic_mes_execute(StatementDialectState& s, uint16_t& position, uint32_t depth);
// One number: 0x30-0x3F, or 0x07, 0x08, 0x09 with one to three digit bytes.
Result<uint16_t> classic_decode_operand(StatementDialectState& s, uint16_t& position);
// A postfix expression, ended by 0x03 (consumed) or 0x00 (left).
Result<uint16_t> classic_eval_expression(StatementDialectState& s, uint16_t& position);
// A statement's operands; the byte that ended the list is left.
Result<OperandList> classic_decode_operands(StatementDialectState& s, uint16_t& position);
// Moves past the next block (to its 0x01 first, then past the matching 0x00)
// and answers the bytes it read, which a statement counts against
// kClassicScanLimit: a skip that finds no block, or no end, reads the whole
// code copy and leaves the position where the scan ended.
uint32_t classic_mes_skip_block(const StatementDialectState& s, uint16_t& position);

// The two statement families: the core statement `code` (0x0A-0x1A) and
// the prefixed statement `code` after 0x04, with the position after the
// code byte.
ExecResult classic_mes_statement_ext(StatementDialectState& s, uint8_t code,
                                     uint16_t& position, uint32_t depth);
ExecResult classic_mes_statement(StatementDialectState& s, uint8_t code, uint16_t& position,
                                 uint32_t depth);

// The prefixed statements for pictures, files and sound (0x16-0x1D, 0x24,
// 0x25, 0x27, 0x28, and 0x2A under the alternate numbering), with the
// position after the code byte.
ExecResult classic_mes_statement_media(StatementDialectState& s, uint8_t code, uint16_t& position, uint32_t depth);
// The map statement 0x26, with the position after the code byte.
ExecResult classic_map_statement(StatementDialectState& s, uint16_t& position, uint32_t depth);

// The variables of the character codes 0x40-0x5A (0x53 is S), words at
// 0xE220 of bank 0.
inline void classic_set_variable(ClassicMemory& m, uint32_t code, uint16_t value) {
  const uint32_t at = 0xE220 + 2 * (code - 0x40);
  m.bytes[at] = static_cast<uint8_t>(value);
  m.bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// The name an operand stands for: a string's bytes after its opening 0x06
// up to the next 0x00 or 0x06, or, for a number, the bytes at that bank-0
// address up to a zero byte; at most kClassicNameOperandMax bytes. A
// missing operand is the empty name.
inline constexpr uint32_t kClassicNameOperandMax = 128;
struct ClassicName {
  char bytes[kClassicNameOperandMax] = {};
  uint32_t length = 0;
  std::string_view view() const { return {bytes, length}; }
};
ClassicName classic_name_operand(const StatementDialectState& s, const OperandList& l, uint32_t k);

// Walks the block whose first statement is at `position` one level deeper:
// StackOverflow when `depth` is already kClassicMaxDepth.
ExecResult classic_walk_nested(StatementDialectState& s, uint16_t position, uint32_t depth);
// The present and wait-frame hooks; a missing one answers Unimplemented.
inline Error classic_present(StatementDialectState& s) {
  return s.hooks.present ? s.hooks.present(s.hooks.context) : Error::Unimplemented;
}
inline Error classic_wait_frame(StatementDialectState& s, ClassicInput& in) {
  return s.hooks.wait_frame ? s.hooks.wait_frame(s.hooks.context, &in) : Error::Unimplemented;
}
// Runs the block of a label or handler position (its 0x01) one level
// deeper. Only an error or a chain comes out: the block's other flows stay
// inside it.
ExecResult classic_run_handler(StatementDialectState& s, uint16_t at, uint32_t depth);
// Stores the pointer as the statements compare it (system variables 10 and
// 11, and slots 191 and 192 under the alternate numbering): in 480-line
// mode the screen's pixels are taken back, in `in` too, to the 512 x 480
// picture the presenter stretched.
void classic_store_pointer(StatementDialectState& s, ClassicInput& in);
// The screen's height for the statements: 480 with the 480-line flag.
uint32_t classic_screen_lines(const ClassicPlanes& p);

}  // namespace kz3
