// statement_support.h: the statement dialect's test rig: a statement state
// over a real memory image, planes, text output and layers (the graphics
// tests' rig), with fake hooks that record presents, audio commands and
// saved flag blocks and answer the wait-frame hook from a script of inputs.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "classic/graphics/graphics_support.h"
#include "runtimes/classic/statement/classic_statement.h"

namespace kz3::testing {

struct StatementFake : StatementRig {
  std::deque<ClassicInput> inputs;  // answered in order, then empty inputs
  uint32_t waits = 0;
  uint32_t presents = 0;
  uint32_t stop_at_present = 0;  // 0: never; else HostStopRequested at this one
  Error wait_error = Error::None;

  static StatementFake& of(ClassicMachine* m) {
    return static_cast<StatementFake&>(*reinterpret_cast<StatementRig*>(m));
  }
  static Error wait(ClassicMachine* m, ClassicInput* out) {
    StatementFake& f = of(m);
    ++f.waits;
    if (f.wait_error != Error::None) return f.wait_error;
    *out = ClassicInput{};
    if (!f.inputs.empty()) {
      *out = f.inputs.front();
      f.inputs.pop_front();
    }
    return Error::None;
  }
  static Error present(ClassicMachine* m) {
    StatementFake& f = of(m);
    ++f.presents;
    return f.presents == f.stop_at_present ? Error::HostStopRequested : Error::None;
  }

  StatementFake() {
    state->hooks.context = reinterpret_cast<ClassicMachine*>(static_cast<StatementRig*>(this));
    state->hooks.wait_frame = &StatementFake::wait;
    state->hooks.present = &StatementFake::present;
  }
  ClassicLayers layer_span() { return ClassicLayers(layers); }
};

// The text line not yet published.
inline std::string pending_line(const StatementFake& f) {
  return std::string(f.text.line, f.text.pending);
}

// One operand as the scripts write it: a number (an expression ended by
// 0x03) or a string between 0x06 bytes.
struct Operand {
  uint16_t value = 0;
  std::string text;
  bool is_text = false;
  Operand(int v) : value(static_cast<uint16_t>(v)) {}  // NOLINT: a table's shorthand
  Operand(const char* t) : text(t), is_text(true) {}   // NOLINT
};
// The shortest number form of `v`: 0x30-0x3F, 0x07, 0x08 or 0x09, then 0x03.
inline Bytes number_operand(uint16_t v) {
  auto digit = [](uint32_t d) { return static_cast<uint8_t>((d & 63) << 2); };
  Bytes b;
  if (v < 16)
    b = {static_cast<uint8_t>(0x30 + v)};
  else if (v < 64)
    b = {0x07, digit(v)};
  else if (v < 4096)
    b = {0x08, digit(v >> 6), digit(v)};
  else
    b = {0x09, digit(v >> 12), digit(v >> 6), digit(v)};
  b.push_back(0x03);
  return b;
}
// An operand list: the operands separated by 0x02.
inline Bytes operand_list(const std::vector<Operand>& ops) {
  Bytes b;
  for (const Operand& o : ops) {
    if (!b.empty()) b.push_back(0x02);
    if (o.is_text) {
      b.push_back(0x06);
      b.insert(b.end(), o.text.begin(), o.text.end());
      b.push_back(0x06);
    } else {
      const Bytes n = number_operand(o.value);
      b.insert(b.end(), n.begin(), n.end());
    }
  }
  return b;
}

// Places `bytes` and an end byte at `at` of the code copy.
inline void place_code(StatementFake& f, const Bytes& bytes, uint16_t at = 0x100) {
  for (size_t i = 0; i < bytes.size(); ++i) f.state->code[(at + i) & 0xFFFF] = bytes[i];
  f.state->code[(at + bytes.size()) & 0xFFFF] = 0x00;
}

// The variables of the character codes ('S', 'X', ...).
inline uint16_t variable(const StatementFake& f, char v) {
  return word_at(*f.memory, 0xE220 + 2 * (v - 0x40));
}

}  // namespace kz3::testing
