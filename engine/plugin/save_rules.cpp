// save_rules.cpp: the per-profile table of save file rules. Each profile
// names its save files with one or more printf forms of the slot number;
// matching is exact after ASCII case folding, so FLAG7 is no vexa save.
#include "plugin/save_rules.h"

#include <cstdio>

#include "plugin/host_text.h"

namespace kz3 {

namespace {

enum : uint8_t { kFormU = 1, kForm02 = 2, kForm03 = 4 };

enum class PlayerSlots : uint8_t { AllButZero, UpTo, All };

struct SaveRules {
  std::string_view profile;
  uint8_t forms;
  std::span<const uint32_t> lengths;  // empty: any length from 1 to 65,536
  PlayerSlots player;
  uint32_t last_player_slot;  // for UpTo
  uint32_t script_field;      // 0: no script name is stored
};

constexpr uint32_t kLen3736[] = {3736};
constexpr uint32_t kLen4096[] = {4096};
constexpr uint32_t kLen6144[] = {6144};
constexpr uint32_t kLen8192[] = {8192};
constexpr uint32_t kLen16384[] = {16384};
constexpr uint32_t kLen32768[] = {32768};
constexpr uint32_t kLen60540[] = {60540};
constexpr uint32_t kLenAny[] = {3072, 3736, 4096, 6144, 8192, 16384, 32768, 60540};
constexpr uint32_t kClassicMaxLength = 65536;

// selvarinth-2021's runtime writes "FLAG%u" (FLAG5); "FLAG%03u" names are
// accepted as well, so saves copied from either spelling are seen.
constexpr SaveRules kRules[] = {
    {"vexa", kForm02, kLen8192, PlayerSlots::AllButZero, 0, 128},
    {"vexa-eng", kForm02, kLen8192, PlayerSlots::AllButZero, 0, 128},
    {"selvarinth", kForm02, kLen8192, PlayerSlots::AllButZero, 0, 128},
    {"selvarinth-rkt", kForm02, kLen8192, PlayerSlots::AllButZero, 0, 128},
    {"selvarinth-2021", kForm03 | kFormU, kLen60540, PlayerSlots::AllButZero, 0, 64},
    {"morivanta2-sp", kForm02, kLen32768, PlayerSlots::AllButZero, 0, 128},
    {"sudrevik-sp", kForm02, kLen16384, PlayerSlots::AllButZero, 0, 128},
    {"selvarinth2", kForm02, kLen4096, PlayerSlots::UpTo, 5, 128},
    {"nelvista", kForm02, kLen4096, PlayerSlots::AllButZero, 0, 128},
    {"brenn", kForm02, kLen4096, PlayerSlots::UpTo, 7, 128},
    {"brenn95", kFormU, kLen8192, PlayerSlots::UpTo, 7, 128},
    {"morivanta", kForm02, kLen8192, PlayerSlots::UpTo, 7, 128},
    {"pallowen", kFormU, kLen3736, PlayerSlots::UpTo, 7, 32},
    {"tavernoki", kForm02, kLen4096, PlayerSlots::All, 0, 128},
    {"tavernoki2", kForm02, kLen4096, PlayerSlots::UpTo, 3, 128},
    {"ivra", kForm02, kLen4096, PlayerSlots::AllButZero, 0, 128},
    {"vorimel", kForm02, kLen4096, PlayerSlots::AllButZero, 0, 128},
    {"tesparole", kForm02, kLen8192, PlayerSlots::AllButZero, 0, 128},
    {"sirenhal", kForm02, kLen6144, PlayerSlots::AllButZero, 0, 128},
    {"classic-pc98", kFormU | kForm02, {}, PlayerSlots::All, 0, 0},
    {"classic-dos", kFormU | kForm02, {}, PlayerSlots::All, 0, 0},
    {"classic-dos-kr", kFormU | kForm02, {}, PlayerSlots::All, 0, 0},
    {"classic-dos-tc", kFormU | kForm02, {}, PlayerSlots::All, 0, 0},
    {"classic-fmtowns", kFormU | kForm02, {}, PlayerSlots::All, 0, 0},
    {"classic-x68000", kFormU | kForm02, {}, PlayerSlots::All, 0, 0},
    {"vadizi", kFormU | kForm02, {}, PlayerSlots::All, 0, 0},
    {"", kFormU | kForm02 | kForm03, kLenAny, PlayerSlots::All, 0, 128},
};
static_assert(std::size(kRules) == 27);

const SaveRules* rules_for(std::string_view profile) {
  for (const SaveRules& r : kRules)
    if (r.profile == profile) return &r;
  return nullptr;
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
  const SaveRules* rules = rules_for(profile);
  if (!rules) return out;
  const std::string upper = host_ascii_upper(name);
  if (upper.size() <= 4 || upper.compare(0, 4, "FLAG") != 0) return out;
  size_t end = 4;
  while (end < upper.size() && upper[end] >= '0' && upper[end] <= '9') ++end;
  uint32_t value = 0;
  if (!parse_digits(std::string_view(upper).substr(4, end - 4), 4294967295u, &value))
    return out;
  const bool match = ((rules->forms & kFormU) && upper == format_u("FLAG%u", value)) ||
                     ((rules->forms & kForm02) && upper == format_u("FLAG%02u", value)) ||
                     ((rules->forms & kForm03) && upper == format_u("FLAG%03u", value));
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
  const SaveRules* r = rules_for(profile);
  if (!r) return false;
  switch (r->player) {
    case PlayerSlots::AllButZero: return slot != 0;
    case PlayerSlots::UpTo: return slot <= r->last_player_slot;
    case PlayerSlots::All: return true;
  }
  return false;
}

bool host_is_valid_save_size(size_t length, std::string_view profile) {
  const SaveRules* r = rules_for(profile);
  if (!r) return false;
  if (r->lengths.empty()) return length >= 1 && length <= kClassicMaxLength;
  for (uint32_t l : r->lengths)
    if (length == l) return true;
  return false;
}

bool host_is_classic_profile(std::string_view profile) {
  return profile == "classic-pc98" || profile == "classic-dos" ||
         profile == "classic-dos-kr" || profile == "classic-dos-tc" ||
         profile == "classic-fmtowns" || profile == "classic-x68000" ||
         profile == "vadizi";
}

std::string host_read_save_script(std::span<const uint8_t> bytes, std::string_view profile) {
  const SaveRules* r = rules_for(profile);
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
