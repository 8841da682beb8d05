// plain_scripts.h: scripts of set_var16_const8 and jz statements for the
// tests that run the same script through a statement loop twice, once with
// logging ruled out for the game (the loops then run these statements
// themselves where they can) and once with it merely off (the statements'
// own code runs them): every binary operator on values, variables and
// zero, stacks deeper and shallower than one value, imm16 values, code
// that ends inside a statement, continued assignments and both ways of a
// jz.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vm/vm.h"

namespace kz3::test {

struct PlainDialect {
  uint8_t set_var16;  // the opcode byte of set_var16_const8
  uint8_t jz;
  const ExpressionTable* expr;
};

// A byte of the expression table's class `fast` (0: none).
inline uint8_t expr_byte(const ExpressionTable& t, uint8_t fast) {
  for (int b = 0; b < 256; ++b)
    if (t.fast[b] == fast) return static_cast<uint8_t>(b);
  return 0;
}

// The opcode byte of statement kind `kind` in an opcode map.
inline uint8_t opcode_of(const std::array<uint8_t, 256>& map, uint8_t kind) {
  for (int b = 0; b < 256; ++b)
    if (map[b] == kind) return static_cast<uint8_t>(b);
  ADD_FAILURE() << "no opcode of kind " << int{kind};
  return 0;
}

inline std::vector<std::vector<uint8_t>> plain_scripts(const PlainDialect& d) {
  const ExpressionTable& t = *d.expr;
  const uint8_t var16 = expr_byte(t, 26), imm16 = expr_byte(t, 20), end = 0xFF;
  const uint8_t add = expr_byte(t, 1);
  EXPECT_NE(var16, 0);
  EXPECT_NE(imm16, 0);
  EXPECT_NE(add, 0);
  using Bytes = std::vector<uint8_t>;
  const auto lit = [&](uint8_t v) {
    EXPECT_EQ(t.fast[v], kExprFastLiteral) << int{v};
    return v;
  };
  const auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const uint8_t sv = d.set_var16, jz = d.jz;
  // var16[0] = 7, var16[1] = 0, var16[2] = 3.
  const Bytes prelude = {sv, 0, lit(7), end, 0, sv, 1, lit(0), end, 0, sv, 2, lit(3), end, 0};
  std::vector<Bytes> scripts;
  for (uint8_t cls = 1; cls <= 17; ++cls) {
    const uint8_t op = expr_byte(t, cls);
    if (op == 0) continue;
    // Both jz go to the end opcode (the second falls through).
    Bytes s = cat({prelude,
                   {sv, 3, var16, 0, var16, 2, op, end, 0},  // 7 op 3
                   {sv, 4, var16, 2, var16, 1, op, end, 0},  // 3 op 0
                   {sv, 5, lit(9), var16, 0, op, end, 0},    // 9 op 7
                   {sv, 6, var16, 0, lit(5), lit(2), op, op, end, 0},
                   {jz, var16, 0, var16, 2, op, end, 0, 0, 0, 0},
                   {jz, lit(1), end, 0, 0, 0, 0},
                   {0}});
    const uint8_t at = static_cast<uint8_t>(s.size() - 1);
    s[s.size() - 5] = s[s.size() - 12] = at;
    scripts.push_back(s);
  }
  const auto ones = [&](int values) {
    Bytes e;
    for (int i = 0; i < values; ++i) e.push_back(lit(1));
    for (int i = 1; i < values; ++i) e.push_back(add);
    e.push_back(end);
    return e;
  };
  for (int values : {2, 8, 9, 16}) scripts.push_back(cat({{sv, 3}, ones(values), {0, 0}}));
  // Values left over or missing.
  for (const Bytes& e : {Bytes{lit(1), lit(2), end}, Bytes{end}, Bytes{add, end},
                         Bytes{lit(1), add, end}})
    scripts.push_back(cat({{sv, 3}, e, {0, 0}}));
  // imm16 values, and a sum past 16 bits that is stored cut.
  scripts.push_back({sv, 3, imm16, 0x34, 0x12, end, 0, sv, 4, imm16, 0xFF, 0xFF, lit(1), add, end,
                     0, sv, 5, imm16, 0xFF, 0xFF, var16, 3, add, end, 0, 0});
  // A continued assignment: var16[3] and var16[4].
  scripts.push_back(cat({prelude, {sv, 3, var16, 0, end, 1, lit(6), end, 0, 0}}));
  // Where the variables lie over the code: a store over the statement's own
  // continuation byte (var16[2] over bytes 4 and 5), then over the next
  // statement's opcode.
  scripts.push_back({sv, 2, lit(5), end, 0, sv, 4, lit(1), end, 0, sv, 3, lit(2), end, 0, 0});
  // Variables past the area the tests' layouts give the image.
  scripts.push_back({sv, 9, lit(1), end, 0, sv, 3, var16, 9, end, 0, sv, 200, lit(1), end, 0, 0});
  // Code that ends inside a statement.
  for (const Bytes& s : {Bytes{sv}, Bytes{sv, 3}, Bytes{sv, 3, lit(1)}, Bytes{sv, 3, lit(1), end},
                         Bytes{sv, 3, var16}, Bytes{sv, 3, imm16, 0x12},
                         Bytes{jz, lit(0), end, 0, 0}, Bytes{jz, lit(1), end, 0, 0, 0}})
    scripts.push_back(s);
  // A loop: var16[0] counts down from 7, var16[1] sums it; a jump past the
  // code at the end.
  scripts.push_back(cat({prelude,
                         {sv, 1, var16, 1, var16, 0, add, end, 0},
                         {sv, 0, var16, 0, lit(1), expr_byte(t, 2), end, 0},
                         {jz, var16, 0, lit(0), expr_byte(t, 16), end, 15, 0, 0, 0},
                         {jz, lit(0), end, 0xF0, 0xFF, 0, 0}}));
  return scripts;
}

}  // namespace kz3::test
