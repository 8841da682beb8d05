// demo_pallowen.h: the pallowen demo (a time box drawn from a parts sheet, a
// line, a click, a schedule entry and a save) and its parts, exposed for the
// tests.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "demo.h"

namespace kz3::tools {

Demo demo_pallowen();

// START.MES in the game's own statements (its opcode column) and kzw
// expressions.
std::vector<uint8_t> demo_pallowen_mes();

// parts.gpx: digit k's 16 x 32 piece at (16k, 240) is palette index 100 + k,
// everything else index 10. demo.gpx: a small black picture whose palette
// entry 100 + k is (20k, 200, 100).
std::vector<uint8_t> demo_pallowen_parts();
std::vector<uint8_t> demo_pallowen_picture();

// A script of the game's statements: each statement's byte taken from the
// game's opcode column, numbers as kzw expressions.
class KzwWriter {
 public:
  // A parameter: a number or a string.
  struct Param {
    bool is_string = false;
    uint32_t number = 0;
    std::string_view text;
  };
  static Param num(uint32_t n) { return {false, n, {}}; }
  static Param str(std::string_view s) { return {true, 0, s}; }

  // A statement of kind `kind` with a parameter list.
  void statement(uint8_t kind, std::span<const Param> params);
  // A statement of kind `kind` without operands.
  void bare(uint8_t kind);
  void util(uint32_t number, std::span<const Param> params);
  void set_sysvar16(uint16_t n, uint32_t value);
  void set_var16(uint16_t n, uint32_t value);
  void set_var32(uint8_t n, uint32_t value);
  // The game's text statement: the bytes in two-byte units (an odd length
  // gets a zero byte), then the end byte.
  void text(std::span<const uint8_t> bytes);
  void end();
  // The script; empty when a statement kind has no byte in the column.
  std::vector<uint8_t> finish() const;

 private:
  void op(uint8_t kind);
  void expr(uint32_t v);
  void params(std::span<const Param> params);
  std::vector<uint8_t> code_;
  bool missing_ = false;
};

}  // namespace kz3::tools
