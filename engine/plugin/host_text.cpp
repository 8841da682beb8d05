// host_text.cpp: ASCII helpers, JSON escaping and the request-text reader
// shared by the host adapter's slots. Everything here works on bytes: texts
// from the host and from game folders need not be valid UTF-8.
#include "plugin/host_text.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "ascii.h"
#include "profile_table.h"

namespace kz3 {

namespace {

bool request_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::string host_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string host_ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool host_equals_ignore_case(std::string_view a, std::string_view b) {
  return ascii_equal_any_case(a, b);
}

bool host_ends_with_ignore_case(std::string_view text, std::string_view suffix) {
  return ascii_ends_with_any_case(text, suffix);
}

bool host_is_space(unsigned char c) { return c == 32 || (c >= 9 && c <= 13); }

std::string host_trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && host_is_space(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && host_is_space(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}

std::string host_json_escape(const char* text) {
  if (!text) return {};
  return host_json_escape(std::string_view(text));
}

std::string host_json_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

std::string host_request_string(const char* text, const char* key) {
  if (!text || !key) return {};
  const std::string_view t(text);
  std::string quoted;
  quoted.reserve(std::strlen(key) + 2);
  quoted += '"';
  quoted += key;
  quoted += '"';
  const size_t at = t.find(quoted);
  if (at == std::string_view::npos) return {};
  size_t i = at + quoted.size();
  while (i < t.size() && request_space(t[i])) ++i;
  if (i >= t.size() || t[i] != ':') return {};
  ++i;
  while (i < t.size() && request_space(t[i])) ++i;
  if (i >= t.size() || t[i] != '"') return {};
  ++i;
  std::string value;
  while (i < t.size() && t[i] != '"') {
    if (t[i] == '\\' && i + 1 < t.size()) {
      value += t[i + 1];
      i += 2;
      continue;
    }
    value += t[i++];
  }
  return value;
}

std::span<const std::string_view> host_profile_ids() {
  static const std::array<std::string_view, kProfileCount> names = [] {
    std::array<std::string_view, kProfileCount> out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = profile_rows()[i].name;
    return out;
  }();
  return names;
}

bool host_is_known_profile(std::string_view text) { return profile_find(text) != nullptr; }

}  // namespace kz3
