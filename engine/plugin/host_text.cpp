// plugin/host_text.cpp: ASCII helpers, JSON escaping and the request-text reader
// shared by the host adapter's slots. Everything here works on bytes: texts
// from the host and from game folders need not be valid UTF-8.
#include "plugin/host_text.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "core/ascii.h"
#include "core/json.h"
#include "rows/profile_table.h"

namespace kz3 {

namespace {

// Works on raw bytes: folds ASCII case, trims, escapes for JSON, and pulls single values out of
// request texts by searching for a quoted key. host_request_string builds on host_request_value,
// which answers a pointer into the caller's own text, so that text must outlive the pointer.
// Request texts are NUL-terminated, and each scan relies on that NUL to stop.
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
  // The range from b to e is half open. A text of nothing but white space ends with b equal to e
  // and gives an empty string.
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
  (void)json_escape(text, JsonBadBytes::Keep, [&](std::string_view piece) {
    out.append(piece);
    return Error::None;
  });
  return out;
}

const char* host_request_value(const char* text, const char* key) {
  if (!text || !key) return nullptr;
  std::string quoted;
  quoted.reserve(std::strlen(key) + 2);
  quoted += '"';
  quoted += key;
  quoted += '"';
  // The quotes are part of the search, so the key name does not match inside "file_name". Only the
  // first match is looked at.
  const char* at = std::strstr(text, quoted.c_str());
  if (!at) return nullptr;
  const char* p = at + quoted.size();
  while (request_space(*p)) ++p;
  if (*p != ':') return nullptr;
  ++p;
  while (request_space(*p)) ++p;
  return p;
}

std::string host_request_string(const char* text, const char* key) {
  const char* p = host_request_value(text, key);
  if (!p || *p != '"') return {};
  ++p;
  std::string value;
  while (*p && *p != '"') {
    // The byte after a backslash is taken as it stands, so an escaped quote does not end the
    // value. Testing p[1] keeps a backslash at the very end from carrying p past the NUL.
    if (*p == '\\' && p[1]) {
      value += p[1];
      p += 2;
      continue;
    }
    value += *p++;
  }
  return value;
}

std::span<const std::string_view> host_profile_ids() {
  // Built once, on the first call; being static, it keeps the returned span valid afterwards.
  static const std::array<std::string_view, kProfileCount> names = [] {
    std::array<std::string_view, kProfileCount> out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = profile_rows()[i].name;
    return out;
  }();
  return names;
}

bool host_is_known_profile(std::string_view text) { return profile_find(text) != nullptr; }

}  // namespace kz3
