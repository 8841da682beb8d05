// vm/mes_helpers.h: the readers of the native assembly runtime's own MES byte
// code (brenn95): the expression evaluator over its 16-bit stack and script
// memory, the parameter-list reader and the block skipper. The runtime keeps
// a MesExprState in its record; these helpers read and change only it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/error.h"

namespace kz3 {

// A position in a code buffer.
struct MesCodeReader {
  const uint8_t* code = nullptr;
  uint64_t length = 0;
  uint64_t position = 0;
};

enum class MesParamKind : uint8_t {
  Empty = 0,
  Number = 1,  // the value
  String = 2,  // the code position of the opening byte 6
  Block = 3,   // the code position of the opening byte 1
};

struct MesParam {
  uint64_t value = 0;
  MesParamKind kind = MesParamKind::Empty;
};

inline constexpr size_t kMesParamCount = 15;
struct MesParamList {
  MesParam entries[kMesParamCount];
  uint64_t count = 0;
};

inline constexpr size_t kMesStackSize = 1024;
// The deepest block nesting mes_skip_block counts (a 16-bit depth).
inline constexpr uint32_t kMesBlockDepthMax = 65535;

// Script memory, as the evaluator addresses it.
inline constexpr uint64_t kMesFlagBytes = 32;       // 4-bit flags, two a byte
inline constexpr uint64_t kMesVariables = 1952;     // variable c at 1,952 + 2c
inline constexpr uint64_t kMesWordArray = 2134;     // 0x856
inline constexpr uint64_t kMesIndexedBase = 2334;   // 0x91E

struct MesExprState {
  const uint8_t* memory = nullptr;
  uint64_t memory_size = 0;
  // Not emptied between expressions.
  uint64_t stack_count = 0;
  uint16_t stack[kMesStackSize] = {};
  uint16_t random_seed = 0;
  MesCodeReader reader{};
  MesParamList last_params{};
};

// Evaluates the expression at the reader's position up to and including its
// end byte 0x03 and answers the value popped there.
Result<uint16_t> mes_eval_expr(MesExprState& s, MesCodeReader& r);
// Reads a parameter list at the state's reader into `out` (at most 15
// entries); the list is also copied to the state's last_params.
Error mes_read_params(MesExprState& s, MesParamList& out);
// Passes over the bytes up to and including the next byte 1 and then the
// block it opens, up to and including its closing byte 0.
Error mes_skip_block(MesCodeReader& r);

}  // namespace kz3
