// runtimes/brenn95/brenn95_config.cpp: the runtime's settings from the game's
// KZ3WIN.INI: eight keys in two sections, each given exactly once. The
// reader is strict: any line it cannot take refuses the whole file.
#include <cstring>

#include "core/ascii.h"
#include "runtimes/brenn95/brenn95_private.h"

namespace kz3 {
namespace {

constexpr size_t kLineMax = 2047;  // a longer line ends there
constexpr size_t kNameKeep = 49;   // section and saved key

struct KeyRow {
  std::string_view section;
  std::string_view key;
  uint8_t number;
};
// The number is both the key's bit in seen and its case in brenn95_apply_config_key, so it must be
// unique and stay below 16, the width of the mask.
constexpr KeyRow kKeys[] = {
    {"config", "path", 0},         {"config", "startup", 1},
    {"config", "useplaybgm", 2},   {"config", "useplayse", 3},
    {"config", "useplayvoice", 4}, {"config", "useskipvoice", 5},
    {"debug", "usecapskanalock", 6}, {"debug", "userightbuttonskip", 7},
};
static_assert(sizeof kKeys / sizeof kKeys[0] == 8);

// Codes 9 to 13 include the carriage return, so lines ending in CR LF lose it in ini_trim.
bool ini_blank(char c) { return (c >= 9 && c <= 13) || c == ' '; }

std::string_view ini_trim(std::string_view s) {
  while (!s.empty() && ini_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && ini_blank(s.back())) s.remove_suffix(1);
  return s;
}

// A signed 32-bit decimal: an optional sign, digits, '_' only between digits.
bool parse_switch(std::string_view v, int32_t* out) {
  size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  // Refuses an empty value and a sign standing alone.
  if (i == v.size()) return false;
  int64_t value = 0;
  bool digit_before = false;
  for (; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '_') {
      // Accepts 1_000 as 1000 and refuses _1, 1_ and 1__0.
      if (!digit_before || i + 1 == v.size() || v[i + 1] < '0' || v[i + 1] > '9') return false;
      continue;
    }
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
    // 2147483648 gets through here for the sake of -2147483648; without a minus sign it is refused
    // after the loop.
    if (value > int64_t{INT32_MAX} + 1) return false;
    digit_before = true;
  }
  if (!negative && value > INT32_MAX) return false;
  *out = static_cast<int32_t>(negative ? -value : value);
  return true;
}

// The value may be at most capacity - 1 bytes, leaving room for the closing zero. A zero byte
// inside it would cut the stored text short, so it is refused too. A refused value leaves the
// field as it was.
bool copy_setting(char* field, size_t capacity, std::string_view value) {
  if (value.size() >= capacity || value.find('\0') != std::string_view::npos) return false;
  b95_copy(field, value.data(), value.size());
  field[value.size()] = '\0';
  return true;
}

}  // namespace

bool brenn95_apply_config_key(Brenn95Config& c, std::string_view section, std::string_view key,
                              std::string_view value) {
  const KeyRow* row = nullptr;
  for (const KeyRow& k : kKeys)
    if (ascii_equal_any_case(section, k.section) && ascii_equal_any_case(key, k.key)) row = &k;
  // An unknown section or key is no error; it is skipped and leaves no bit in seen.
  if (!row) return true;
  const uint16_t bit = static_cast<uint16_t>(1u << row->number);
  if (c.seen & bit) {
    c.invalid = 1;
    return false;
  }
  // Marked before the value is parsed, so a key counts as given even when its value is then
  // refused.
  c.seen |= bit;
  switch (row->number) {
    case 0: return copy_setting(c.path, sizeof c.path, value);
    case 1: return copy_setting(c.startup, sizeof c.startup, value);
    default: break;
  }
  int32_t n = 0;
  if (!parse_switch(value, &n)) {
    c.invalid = 1;
    return false;
  }
  // Stores only 0 or 1: both 7 and -3 become 1.
  const uint8_t on = n != 0 ? 1 : 0;
  switch (row->number) {
    case 2: c.useplaybgm = on; break;
    case 3: c.useplayse = on; break;
    case 4: c.useplayvoice = on; break;
    case 5: c.useskipvoice = on; break;
    case 6: c.usecapskanalock = on; break;
    default: c.userightbuttonskip = on; break;
  }
  return true;
}

// Stops at the first line it cannot take, with the keys before it already applied to config.
// Success does not mean that all eight keys were present; seen is 0xFF only when they were.
Error brenn95_run_config_ini(std::string_view text, Brenn95Config& config) {
  char section[kNameKeep + 1] = {};
  size_t section_len = 0;
  char saved_key[kNameKeep + 1] = {};
  size_t saved_len = 0;
  bool key_given = false;
  size_t at = 0;
  for (uint64_t number = 1; at < text.size(); ++number) {
    size_t end = at;
    while (end < text.size() && text[end] != '\n' && end - at < kLineMax) ++end;
    std::string_view line = text.substr(at, end - at);
    // A line cut at the limit has no newline to step over, so its rest is read as the next line:
    // 3000 characters become one line of 2047 and one of 953.
    at = end < text.size() && text[end] == '\n' ? end + 1 : end;
    bool indented = false;
    // Left in place, the UTF-8 byte order mark would become part of the first section or key name.
    if (number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") {
      line.remove_prefix(3);
      indented = true;
    }
    // Noted before the trim below, which removes the evidence.
    if (!line.empty() && ini_blank(line.front())) indented = true;
    line = ini_trim(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    // An indented line after a key is one more value for that key. A known key already has its bit
    // in seen, so the file is refused; under an unknown key the line is ignored.
    if (indented && key_given) {
      if (!brenn95_apply_config_key(config, {section, section_len}, {saved_key, saved_len}, line))
        return Error::IncompleteBrenn95NativeConfiguration;
      continue;
    }
    if (line.front() == '[') {
      const size_t close = line.find(']');
      if (close == std::string_view::npos) return Error::IncompleteBrenn95NativeConfiguration;
      const std::string_view name = line.substr(1, close - 1);
      section_len = name.size() < kNameKeep ? name.size() : kNameKeep;
      b95_copy(section, name.data(), section_len);
      // With no key in force, an indented line right after a section header is read as an ordinary
      // key line.
      key_given = false;
      saved_len = 0;
      continue;
    }
    // Only the first separator splits the line, so path=C:\game keeps its colon in the value. A
    // semicolon after the value is not a comment and stays in it.
    const size_t sep = line.find_first_of("=:");
    if (sep == std::string_view::npos) return Error::IncompleteBrenn95NativeConfiguration;
    const std::string_view key = ini_trim(line.substr(0, sep));
    const std::string_view value = ini_trim(line.substr(sep + 1));
    // Only the copy kept for continuation lines is cut; the call below gets the whole key.
    saved_len = key.size() < kNameKeep ? key.size() : kNameKeep;
    b95_copy(saved_key, key.data(), saved_len);
    key_given = true;
    if (!brenn95_apply_config_key(config, {section, section_len}, key, value))
      return Error::IncompleteBrenn95NativeConfiguration;
  }
  return Error::None;
}

}  // namespace kz3
