// plugin/save_describe.cpp: the save-slot description slot. It applies the save
// file rules to the name and bytes the host hands over; a file whose name
// fits the profile but whose content does not is described as "damaged"
// rather than refused, so the host can still show the slot.
#include "plugin/save_describe.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "plugin/host_text.h"
#include "plugin/save_rules.h"
#include "rows/profile_table.h"

namespace kz3 {

namespace {

// Describes one file of a save folder as a flat JSON object. host_plugin_describe_save wraps the
// host's raw bytes, calls host_describe_save_json and copies the result into the host's buffer.
// The description tries the settings file first, then a thumbnail, then a save slot, and an empty
// string means the file is none of these. The add_ helpers append members to the object that head
// opens.
constexpr size_t kSettingsLimit = 1048576;

// Writes its comma first, so the object must already have a member. The key goes in unescaped and
// must be plain text; the value is escaped.
void add_string(std::string* json, const char* key, std::string_view value) {
  *json += ",\"";
  *json += key;
  *json += "\":\"";
  *json += host_json_escape(value);
  *json += '"';
}

void add_number(std::string* json, const char* key, int64_t value) {
  // The longest 64-bit value takes 20 characters with its sign, so 32 bytes leave room for the
  // NUL.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%" PRId64, value);
  *json += ",\"";
  *json += key;
  *json += "\":";
  *json += buf;
}

void add_bool(std::string* json, const char* key, bool value) {
  *json += ",\"";
  *json += key;
  *json += "\":";
  *json += value ? "true" : "false";
}

// Leaves the object open; the caller adds the closing brace.
std::string head(std::string_view format_version) {
  std::string json = "{\"format\":\"kz3\"";
  add_string(&json, "format_version", format_version);
  return json;
}

bool all_zero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

std::string host_describe_save_json(std::span<const uint8_t> bytes, const char* request) {
  std::string profile = host_request_string(request, "profile");
  // An unknown profile is handled just like a missing one.
  if (!host_is_known_profile(profile)) profile.clear();
  std::string name = host_request_string(request, "file_name");
  if (name.empty()) name = host_request_string(request, "filename");
  // Keeps only what follows the last slash: "a/b/flag01" becomes "flag01". A name ending in a
  // slash becomes empty and counts as no name.
  if (const size_t slash = name.rfind('/'); slash != std::string::npos)
    name.erase(0, slash + 1);
  const ProfileRow* row = profile_find(profile);
  const bool ivra_or_none = profile.empty() || (row && row->settings_and_thumbnails);

  if (ivra_or_none && host_equals_ignore_case(name, "KZ3WIN.INI")) {
    // A settings file must be free of NUL bytes and at most 1048576 bytes long; otherwise it gets
    // no description at all, not a "damaged" one.
    if (bytes.size() > kSettingsLimit ||
        std::find(bytes.begin(), bytes.end(), uint8_t{0}) != bytes.end())
      return {};
    std::string json = head(profile.empty() ? std::string_view("ivra") : profile);
    add_string(&json, "status", "ok");
    add_string(&json, "kind", "settings");
    add_number(&json, "slot", -1);
    add_bool(&json, "is_player_slot", false);
    return json + "}";
  }

  if (ivra_or_none) {
    const ThumbnailName thumb = host_parse_thumbnail_name(name);
    // A thumbnail name with the wrong length is not settled here but goes on to the save name
    // rules below.
    if (thumb.recognised && bytes.size() == kThumbnailBytes) {
      std::string json = head("ivra");
      add_string(&json, "status", "ok");
      add_string(&json, "kind", "thumbnail");
      // Thumbnail numbers run one below their save slot, so number 4 is reported as slot 5.
      // Widening first keeps the addition from wrapping.
      add_number(&json, "slot", int64_t{thumb.number} + 1);
      add_bool(&json, "has_thumbnail", true);
      add_number(&json, "thumb_width", kThumbnailWidth);
      add_number(&json, "thumb_height", kThumbnailHeight);
      add_number(&json, "thumb_offset", 0);
      add_number(&json, "thumb_length", kThumbnailBytes);
      add_string(&json, "thumb_pixel_format", "rgb555le");
      return json + "}";
    }
  }

  // Slots are printed as 64-bit numbers: a classic "FLAG%u" name may carry
  // any 32-bit number, which must not read back as -1 ("no name").
  int64_t slot = -1;
  int64_t bank = -1;
  bool player = true;
  // Without a name the bytes alone are described, and slot and bank stay -1.
  if (!name.empty()) {
    const SaveName save = host_parse_save_name(name, profile);
    if (!save.recognised) return {};
    slot = save.slot;
    // Must run before the split below, since it needs the full slot number.
    if (!profile.empty()) player = host_is_player_slot(save.slot, profile);
    // Slot 37 becomes bank 3, slot 7, while slot 9 keeps its number and bank -1.
    if (row && row->banked_slots && save.slot > 9) {
      bank = save.slot / 10;
      slot = save.slot % 10;
    }
  }

  std::string_view status;
  std::string location;
  std::string script;
  // Length is judged first, so a file of zeros with a wrong length is "damaged", not "empty".
  if (!host_is_valid_save_size(bytes.size(), profile)) {
    status = "damaged";
  } else if (all_zero(bytes)) {
    status = "empty";
  } else if (host_is_classic_profile(profile)) {
    status = "ok";
    // Classic profiles have no script read from them; the file name stands in as the location.
    location = name.empty() ? std::string("FLAG") : host_ascii_upper(name);
  } else {
    script = host_read_save_script(bytes, profile);
    if (script.empty()) {
      status = "damaged";
    } else if (host_is_initial_script(script)) {
      status = "empty";
      // Cleared so that an empty slot reports neither script nor location.
      script.clear();
    } else {
      status = "ok";
      // Drops the last four characters for the location; the script member keeps the full name.
      location = script.substr(0, script.size() - 4);
    }
  }

  std::string json = head(profile);
  add_string(&json, "status", status);
  add_string(&json, "kind", player ? "manual" : "global");
  add_number(&json, "slot", slot);
  add_number(&json, "bank", bank);
  add_bool(&json, "is_player_slot", player);
  add_string(&json, "location", location);
  add_string(&json, "script", script);
  return json + "}";
}

int32_t host_plugin_describe_save(const void* bytes, uint64_t length, const char* request,
                                  char* buffer, size_t capacity) noexcept {
  if (capacity == 0 || !bytes || length == 0 || !buffer) return 0;
  try {
    const std::string json = host_describe_save_json(
        std::span<const uint8_t>(static_cast<const uint8_t*>(bytes), static_cast<size_t>(length)),
        request);
    if (json.empty()) return 0;
    // The NUL needs a byte too: 100 bytes of JSON need a capacity of 101, and a capacity of 100
    // gives 99 bytes, a NUL and -2.
    if (json.size() >= capacity) {
      json.copy(buffer, capacity - 1);
      buffer[capacity - 1] = 0;
      return -2;
    }
    json.copy(buffer, json.size());
    buffer[json.size()] = 0;
    return static_cast<int32_t>(json.size());
  } catch (...) {
    return -1;
  }
}

}  // namespace kz3
