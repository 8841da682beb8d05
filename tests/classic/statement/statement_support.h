// statement_support.h: the statement dialect's test rig: a statement state
// over a real memory image, planes, text output and layers (the graphics
// tests' rig), with fake hooks that record presents, audio commands and
// saved flag blocks and answer the wait-frame hook from a script of inputs.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "classic/graphics/graphics_support.h"
#include "runtimes/classic/classic_statement.h"

namespace kz3::testing {

struct StatementFake : StatementRig {
  std::deque<ClassicInput> inputs;  // answered in order, then empty inputs
  uint32_t waits = 0;
  uint32_t presents = 0;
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
    ++of(m).presents;
    return Error::None;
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

}  // namespace kz3::testing
