// brenn95_mes.cpp: the brenn95 MES assembler.
#include "brenn95_mes.h"

namespace kz3::tools {
namespace {

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

}  // namespace

B95Param b95_num(uint16_t v) { return {B95Param::Kind::Number, v, {}}; }
B95Param b95_str(std::string_view text) {
  return {B95Param::Kind::Text, 0, {text.begin(), text.end()}};
}
B95Param b95_block(const std::vector<uint8_t>& statements) {
  return {B95Param::Kind::Block, 0, statements};
}
B95Param b95_expr(std::initializer_list<uint8_t> bytes) {
  return {B95Param::Kind::Expr, 0, bytes};
}
B95Param b95_absent() { return {}; }

// Splits the value into six-bit digits, highest first, and stores each shifted left by two, so the
// low two bits of every digit byte are clear. The lead byte 7, 8 or 9 tells how many digits
// follow: 1000 gives 8, 60, 160 (15 and 40 shifted), and 4660 gives 9, 4, 32, 208.
std::vector<uint8_t> b95_constant(uint16_t v) {
  if (v < 16) return {static_cast<uint8_t>(0x30 + v)};
  if (v < 64) return {7, static_cast<uint8_t>(v << 2)};
  if (v < 4096) return {8, static_cast<uint8_t>((v >> 6) << 2), static_cast<uint8_t>((v & 63) << 2)};
  return {9, static_cast<uint8_t>((v >> 12) << 2), static_cast<uint8_t>(((v >> 6) & 63) << 2),
          static_cast<uint8_t>((v & 63) << 2)};
}

std::vector<uint8_t> b95_number(uint16_t v) {
  std::vector<uint8_t> out = b95_constant(v);
  out.push_back(3);
  return out;
}

// No length is stored, so the closing 0 is what ends the block; the statements passed in must be
// complete, with their own inner blocks closed.
std::vector<uint8_t> b95_wrap_block(const std::vector<uint8_t>& statements) {
  std::vector<uint8_t> out{1};
  append(out, statements);
  out.push_back(0);
  return out;
}

std::vector<uint8_t> b95_params(const std::vector<B95Param>& params) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < params.size(); ++i) {
    // The separator is written even beside an absent entry, which adds no bytes itself. Number 1,
    // absent, number 2 gives 0x31 3 2 2 0x32 3, so later entries keep their positions.
    if (i > 0) out.push_back(2);
    const B95Param& p = params[i];
    switch (p.kind) {
      case B95Param::Kind::Absent: break;
      case B95Param::Kind::Number: append(out, b95_number(p.number)); break;
      case B95Param::Kind::Text:
        // The text goes in unescaped between the two marks, so it must hold no byte 6 of its own.
        out.push_back(6);
        append(out, p.bytes);
        out.push_back(6);
        break;
      case B95Param::Kind::Block: append(out, b95_wrap_block(p.bytes)); break;
      case B95Param::Kind::Expr:
        append(out, p.bytes);
        out.push_back(3);
        break;
    }
  }
  return out;
}

Brenn95Mes& Brenn95Mes::system(uint8_t n, const std::vector<B95Param>& params) {
  code_.push_back(4);
  code_.push_back(n);
  append(code_, b95_params(params));
  return *this;
}

// Nothing marks the end of the list or counts its entries; the next statement's opcode follows
// directly.
Brenn95Mes& Brenn95Mes::core(uint8_t n, const std::vector<B95Param>& params) {
  code_.push_back(n);
  append(code_, b95_params(params));
  return *this;
}

Brenn95Mes& Brenn95Mes::text(std::string_view bytes) {
  code_.push_back(6);
  code_.insert(code_.end(), bytes.begin(), bytes.end());
  code_.push_back(6);
  return *this;
}

Brenn95Mes& Brenn95Mes::set_variable(uint8_t v, uint16_t value) {
  code_.push_back(12);
  code_.push_back(v);
  append(code_, b95_number(value));
  return *this;
}

Brenn95Mes& Brenn95Mes::set_flags(uint16_t n, std::initializer_list<uint16_t> values) {
  code_.push_back(10);
  // The flag number is a bare constant without the end byte 3, unlike the values after it. Flags 3
  // and 4 set to 1 and 0 give 10, 0x33, 0x31, 3, 2, 0x30, 3.
  append(code_, b95_constant(n));
  bool first = true;
  for (uint16_t v : values) {
    if (!first) code_.push_back(2);
    first = false;
    append(code_, b95_number(v));
  }
  return *this;
}

Brenn95Mes& Brenn95Mes::loop_while_variable(uint8_t letter, const std::vector<uint8_t>& body) {
  // The byte after 0x10 is passed over by the loop, but a block skip counts
  // a 0 or 1 there: it is never either.
  code_.insert(code_.end(), {4, 0x10, 0x20, letter, 3});
  append(code_, b95_wrap_block(body));
  return *this;
}

// The number and the block are two list entries, so a 2 stands between them: procedure 2 becomes
// 18, 0x32, 3, 2, 1, the body, 0.
Brenn95Mes& Brenn95Mes::define_procedure(uint8_t p, const std::vector<uint8_t>& body) {
  code_.push_back(18);
  append(code_, b95_params({b95_num(p), b95_block(body)}));
  return *this;
}

Brenn95Mes& Brenn95Mes::call_procedure(uint8_t p) {
  code_.push_back(19);
  append(code_, b95_params({b95_num(p)}));
  return *this;
}

Brenn95Mes& Brenn95Mes::raw(std::initializer_list<uint8_t> bytes) {
  code_.insert(code_.end(), bytes.begin(), bytes.end());
  return *this;
}

Brenn95Mes& Brenn95Mes::raw(const std::vector<uint8_t>& bytes) {
  append(code_, bytes);
  return *this;
}

Brenn95Mes& Brenn95Mes::end() {
  code_.push_back(0);
  return *this;
}

// A repeated character gets a second entry. One byte from 0xD0 to 0xFF can name 48 entries, and
// the caller has to stay within that.
uint8_t Brenn95Mes::dictionary_entry(uint16_t character) {
  dictionary_.push_back(character);
  return static_cast<uint8_t>(0xD0 + dictionary_.size() - 1);
}

// The entry offset counts its own two bytes and two for each dictionary character, so three
// characters put the code at 8. Words are stored low byte first. The closing 0 is not added here:
// end() must have been called.
std::vector<uint8_t> Brenn95Mes::finish() const {
  const uint16_t entry = static_cast<uint16_t>(2 + 2 * dictionary_.size());
  std::vector<uint8_t> out{static_cast<uint8_t>(entry), static_cast<uint8_t>(entry >> 8)};
  for (uint16_t c : dictionary_) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  append(out, code_);
  return out;
}

}  // namespace kz3::tools
