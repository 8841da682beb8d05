// plugin/save_rules.cpp: the save file rules of the profile rows read by the host
// adapter. Each profile names its save files with one or more printf forms of
// the slot number; matching is exact after ASCII case folding, so FLAG7 is no
// vexa save.
#include "plugin/save_rules.h"

#include <cstdio>

#include "plugin/host_text.h"
#include "rows/profile_table.h"

namespace kz3 {

namespace {

constexpr uint32_t kLenAny[] = {3072, 3736, 4096, 6144, 8192, 16384, 32768, 60540};
constexpr uint32_t kClassicMaxLength = 65536;

// No profile: every form and length any profile has.
constexpr ProfileSaveRules kLenientRules{kSaveFormU | kSaveForm02 | kSaveForm03, kLenAny,
                                         PlayerSlots::All, 0, 128};

// The rules of a profile id; the lenient rules for "" (no profile); null for
// a text that is no profile id.
const ProfileSaveRules* rules_for(std::string_view profile) {
  if (profile.empty()) return &kLenientRules;
  const ProfileRow* row = profile_find(profile);
  return row ? &row->save : nullptr;
}

// Decimal digits as a number; false for none, more than ten, or a value
// above `max`.
bool parse_digits(std::string_view digits, uint64_t max, uint32_t* out) {
  if (digits.empty() || digits.size() > 10) return false;
  uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > max) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

std::string format_u(const char* form, uint32_t v) {
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, form, static_cast<unsigned>(v));
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

SaveName host_parse_save_name(std::string_view name, std::string_view profile) {
  SaveName out;
  const ProfileSaveRules* rules = rules_for(profile);
  if (!rules) return out;
  const std::string upper = host_ascii_upper(name);
  if (upper.size() <= 4 || upper.compare(0, 4, "FLAG") != 0) return out;
  size_t end = 4;
  while (end < upper.size() && upper[end] >= '0' && upper[end] <= '9') ++end;
  uint32_t value = 0;
  if (!parse_digits(std::string_view(upper).substr(4, end - 4), 4294967295u, &value))
    return out;
  const bool match = ((rules->forms & kSaveFormU) && upper == format_u("FLAG%u", value)) ||
                     ((rules->forms & kSaveForm02) && upper == format_u("FLAG%02u", value)) ||
                     ((rules->forms & kSaveForm03) && upper == format_u("FLAG%03u", value));
  if (!match) return out;
  out.recognised = true;
  out.slot = value;
  out.canonical = upper;
  return out;
}

ThumbnailName host_parse_thumbnail_name(std::string_view name) {
  ThumbnailName out;
  const std::string lower = host_ascii_lower(name);
  if (lower.size() <= 4 || lower.compare(lower.size() - 4, 4, ".dat") != 0) return out;
  uint32_t value = 0;
  if (!parse_digits(std::string_view(lower).substr(0, lower.size() - 4), 4294967294u, &value))
    return out;
  std::string canonical = format_u("%02u.dat", value);
  if (canonical != lower) return out;
  out.recognised = true;
  out.number = value;
  out.canonical = std::move(canonical);
  return out;
}

bool host_is_player_slot(uint64_t slot, std::string_view profile) {
  const ProfileSaveRules* r = rules_for(profile);
  if (!r) return false;
  switch (r->player) {
    case PlayerSlots::AllButZero: return slot != 0;
    case PlayerSlots::UpTo: return slot <= r->last_player_slot;
    case PlayerSlots::All: return true;
  }
  return false;
}

bool host_is_valid_save_size(size_t length, std::string_view profile) {
  const ProfileSaveRules* r = rules_for(profile);
  if (!r) return false;
  if (r->lengths.empty()) return length >= 1 && length <= kClassicMaxLength;
  for (uint32_t l : r->lengths)
    if (length == l) return true;
  return false;
}

bool host_is_classic_profile(std::string_view profile) {
  const ProfileRow* row = profile_find(profile);
  return row && row->runtime == ProfileRuntime::LegacyPlatform;
}

std::string host_read_save_script(std::span<const uint8_t> bytes, std::string_view profile) {
  const ProfileSaveRules* r = rules_for(profile);
  if (!r || r->script_field == 0) return {};
  const size_t field = r->script_field;
  if (bytes.size() < field) return {};
  size_t len = 0;
  while (len < field && bytes[len] != 0) ++len;
  if (len == field || len == 0) return {};
  for (size_t i = 0; i < len; ++i) {
    const uint8_t c = bytes[i];
    if (c < 0x20 || c > 0x7F || c == '/' || c == ':' || c == '\\') return {};
  }
  std::string name = host_ascii_upper(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), len));
  if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".MES") != 0) return {};
  return name;
}

bool host_is_initial_script(std::string_view script) {
  return script == "FLAGINI.MES" || script == "FLAGINIT.MES";
}

}  // namespace kz3
