// runtimes/classic/opcode/classic_opcode.h: the opcode-loop dialect ("SYSTEM.MLL")
// beside its byte loop: its state, one opcode at a time, its operands (postfix
// expressions over 32-bit values, variable references into the state's small
// and large memories, argument lists), script and overlay loading, and the
// nested runs of other scripts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtimes/classic/graphics/classic_graphics.h"

namespace kz3 {

// The opcode-loop dialect ("SYSTEM.MLL"), whose byte loop and choice menu
// the run loop drives.
inline constexpr size_t kClassicChoiceMax = 32;
inline constexpr size_t kOpcodeSmallMemory = 16384;
inline constexpr uint32_t kOpcodeMenuResult = 0x0BBE;  // 1 chosen, 2 canceled
inline constexpr uint32_t kOpcodeChosenValue = 0x0FA4;
struct OpcodeControlFrame {
  uint32_t value = 0;
  uint16_t exit = 0;
  uint16_t start = 0;
  uint8_t kind = 0;
};
struct OpcodeLoopState {
  ClassicMemory* memory = nullptr;
  ClassicPlanes* planes = nullptr;
  ClassicTextOutput* text = nullptr;
  ClassicMachine* machine = nullptr;
  ClassicHooks hooks{};
  uint64_t choice_count = 0;
  uint64_t step_limit = 0;  // 0: none
  uint64_t step_count = 0;
  uint64_t control_depth = 0;
  Allocator allocator{};
  uint64_t selection = 0;
  uint32_t choice_values[kClassicChoiceMax] = {};
  uint32_t random_seed = 0x19950630;
  uint32_t wait_limit = 0;  // 0: a wait never gives up
  OpcodeControlFrame control[64] = {};
  uint16_t branch_mark = 0;
  uint16_t menu_return = 0;
  uint16_t choice_columns[kClassicChoiceMax] = {};  // 8-pixel text columns
  uint16_t choice_rows[kClassicChoiceMax] = {};     // pixels
  uint16_t menu_column = 0;
  uint16_t saved_palette[16] = {};
  uint16_t target_palette[16] = {};
  uint8_t small[kOpcodeSmallMemory] = {};
  uint8_t menu_pending = 0;
  uint8_t large[65536] = {};
  uint8_t status = 0;  // 0 running, 1 a wait gave up, 3 the menu gave up, 4 finished
  uint8_t code[65536] = {};
  uint16_t pc = 0;
  uint8_t run_depth = 0;       // nested runs of other scripts
  uint32_t quiet_fetches = 0;  // fetches since the last present or wait-frame call
};
struct ClassicOpcodeResult {
  Error error = Error::None;
  uint8_t go_on = 1;
};

// Runs of other scripts (`o`) nest this deep; one more runs nothing.
inline constexpr uint32_t kOpcodeRunNestLimit = 16;
// Index expressions nest this deep inside index expressions; one more is not
// read and indexes with 0.
inline constexpr uint32_t kOpcodeIndexNestLimit = 16;
// Overlays load at this code position.
inline constexpr uint16_t kOpcodeOverlayPosition = 31000;
inline constexpr uint32_t kOpcodeLargeMemory = 65536;

// Executes the opcode `opcode` whose operands start at `pc`; `pc` moves past
// them or to where the opcode jumps.
ClassicOpcodeResult classic_opcode_execute(OpcodeLoopState& s, uint8_t opcode, uint16_t& pc);

// Loads a file through the load-file hook into the code memory at
// `position` (as much as fits below 65,536) and answers the word now at
// `position`. Hook errors pass through and copy nothing.
Result<uint16_t> classic_load_file_at(OpcodeLoopState& s, const char* name, size_t length,
                                      uint16_t position);

// The present that classic_opcode_count_fetch makes, out of line.
Error classic_opcode_present_fetches(OpcodeLoopState& s);
// Counts one fetch of a byte loop; after kClassicPollSteps fetches without a
// present or wait-frame call the present hook runs, and its error (a host
// stop) ends the run. Inline: the loop counts every statement.
inline Error classic_opcode_count_fetch(OpcodeLoopState& s) {
  if (++s.quiet_fetches < kClassicPollSteps) return Error::None;
  return classic_opcode_present_fetches(s);
}
// A hook call that does I/O (a file load, a flag block, audio) may take
// long: the next fetch presents, so that a script that saves in a loop sees
// a host stop after each save.
inline void classic_opcode_after_io(OpcodeLoopState& s) {
  s.quiet_fetches = static_cast<uint32_t>(kClassicPollSteps);
}

// --- Operands ------------------------------------------------------------------------------

// The code byte, and the little-endian word, at `pc`, which moves past them
// (wrapping at the end of the code memory).
inline uint8_t classic_opcode_next(const OpcodeLoopState& s, uint16_t& pc) {
  const uint8_t b = s.code[pc];
  pc = static_cast<uint16_t>(pc + 1);
  return b;
}
inline uint16_t classic_opcode_next16(const OpcodeLoopState& s, uint16_t& pc) {
  const uint16_t lo = classic_opcode_next(s, pc);
  return static_cast<uint16_t>(lo | classic_opcode_next(s, pc) << 8);
}

// A variable: its address, whether in the large memory, its width in bytes.
struct OpcodeVarRef {
  uint16_t address = 0;
  uint8_t large = 0;
  uint8_t width = 1;
};

inline constexpr uint32_t kOpcodeArgMax = 16;
struct OpcodeArgList {
  uint32_t count = 0;
  uint32_t values[kOpcodeArgMax] = {};
  uint16_t positions[kOpcodeArgMax] = {};  // a string's first byte
  uint8_t strings[kOpcodeArgMax] = {};
};

// A postfix expression; `pc` moves past its end byte.
uint32_t classic_eval_expr(OpcodeLoopState& s, uint16_t& pc);
// A variable reference with its index expression.
OpcodeVarRef classic_eval_var_address(OpcodeLoopState& s, uint16_t& pc);
uint32_t classic_read_var(const OpcodeLoopState& s, const OpcodeVarRef& r);
void classic_write_var(OpcodeLoopState& s, const OpcodeVarRef& r, uint32_t value);
OpcodeArgList classic_eval_arg_list(OpcodeLoopState& s, uint16_t& pc);

}  // namespace kz3
