// plugin/host_text.h: the host adapter's small text operations: ASCII case and
// trimming, the JSON string escaper of every JSON text the adapter writes,
// the key-search reader of the host's request texts, and the profile list.
//
// Like the rest of the adapter these build std::string values; an
// allocation failure throws std::bad_alloc, which the adapter's slots catch
// at the library boundary.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kz3 {

std::string host_ascii_lower(std::string_view text);
std::string host_ascii_upper(std::string_view text);

// Equal length and equal bytes once ASCII capitals are lower-cased.
bool host_equals_ignore_case(std::string_view a, std::string_view b);

// Whether `text` ends with `suffix`, ASCII case ignored.
bool host_ends_with_ignore_case(std::string_view text, std::string_view suffix);

// A copy without leading and trailing bytes 9 to 13 and 32.
std::string host_trim(std::string_view text);
bool host_is_space(unsigned char c);

// Copies bytes unchanged except '"', '\\' and bytes below 0x20, which are
// escaped; UTF-8 passes through. A null text gives the empty string.
std::string host_json_escape(const char* text);
std::string host_json_escape(std::string_view text);

// The text just after `"key"`, white space, a colon and white space in a
// request text; null when the key or the colon is missing.
const char* host_request_value(const char* text, const char* key);

// The string value of "key" in a request text, found by searching for the
// quoted key (not by parsing JSON); empty when missing or not a string.
std::string host_request_string(const char* text, const char* key);

// The 26 profile texts that a session accepts, in their fixed order.
std::span<const std::string_view> host_profile_ids();

// True when `text` equals one of the 26 profile texts exactly.
bool host_is_known_profile(std::string_view text);

}  // namespace kz3
