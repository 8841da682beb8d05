// brenn95_mes.h: an assembler of brenn95 MES scripts (the native assembly
// runtime's byte code): the entry offset, the text dictionary and the code
// of statements, native calls with their parameter lists, blocks, loops,
// conditionals and procedures. kz3-mkdemo writes the brenn95 demo's script
// with it and the runtime's tests build their scripts with it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace kz3::tools {

// One entry of a native call's parameter list.
struct B95Param {
  enum class Kind : uint8_t { Absent, Number, Text, Block, Expr };
  Kind kind = Kind::Absent;
  uint16_t number = 0;
  std::vector<uint8_t> bytes;  // Text: the text; Block: its statements; Expr: the expression
};
B95Param b95_num(uint16_t v);
B95Param b95_str(std::string_view text);
B95Param b95_block(const std::vector<uint8_t>& statements);
// An expression's bytes, without its end byte 3.
B95Param b95_expr(std::initializer_list<uint8_t> bytes);
B95Param b95_absent();

// A constant in the readers' encoding: 0x30-0x3F for 0-15, else 7, 8 or 9
// and one to three bytes of six bits each.
std::vector<uint8_t> b95_constant(uint16_t v);
// A number as an expression: the constant and the end byte 3.
std::vector<uint8_t> b95_number(uint16_t v);
// A parameter list: the entries separated by byte 2.
std::vector<uint8_t> b95_params(const std::vector<B95Param>& params);

class Brenn95Mes {
 public:
  // System call n (opcode 4, n) and core call n (opcode n) with a list.
  Brenn95Mes& system(uint8_t n, const std::vector<B95Param>& params = {});
  Brenn95Mes& core(uint8_t n, const std::vector<B95Param>& params = {});
  // Literal single-byte text between two bytes 6.
  Brenn95Mes& text(std::string_view bytes);
  // Variable v (0-255) := value (opcode 12).
  Brenn95Mes& set_variable(uint8_t v, uint16_t value);
  // Flags n, n + 1, ... := values (opcode 10).
  Brenn95Mes& set_flags(uint16_t n, std::initializer_list<uint16_t> values);
  // A loop (4 0x10 x expression block) running while the variable is not 0.
  Brenn95Mes& loop_while_variable(uint8_t letter, const std::vector<uint8_t>& body);
  // Procedure p defined as the block (opcode 18).
  Brenn95Mes& define_procedure(uint8_t p, const std::vector<uint8_t>& body);
  Brenn95Mes& call_procedure(uint8_t p);
  Brenn95Mes& raw(std::initializer_list<uint8_t> bytes);
  Brenn95Mes& raw(const std::vector<uint8_t>& bytes);
  // The end of the top-level block (byte 0).
  Brenn95Mes& end();
  // Appends a two-byte character to the dictionary; its text byte is
  // 0xD0 + its index.
  uint8_t dictionary_entry(uint16_t character);

  const std::vector<uint8_t>& code() const { return code_; }
  // The script: the entry offset, the dictionary, the code.
  std::vector<uint8_t> finish() const;

 private:
  std::vector<uint8_t> code_;
  std::vector<uint16_t> dictionary_;
};

// A block: byte 1, the statements, byte 0.
std::vector<uint8_t> b95_wrap_block(const std::vector<uint8_t>& statements);

}  // namespace kz3::tools
