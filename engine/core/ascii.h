// core/ascii.h: small helpers over byte texts that need no code page: ASCII case
// folding (only A-Z and a-z change, so Shift-JIS and other double-byte
// texts keep every other byte) and the cut at a text's first NUL byte.
#pragma once

#include <cstddef>
#include <string_view>

namespace kz3 {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

constexpr bool ascii_equal_any_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

constexpr bool ascii_ends_with_any_case(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         ascii_equal_any_case(s.substr(s.size() - suffix.size()), suffix);
}

// The text before its first NUL byte (all of it when it holds none).
constexpr std::string_view ascii_before_nul(std::string_view s) {
  const size_t z = s.find('\0');
  return z == std::string_view::npos ? s : s.substr(0, z);
}

}  // namespace kz3
