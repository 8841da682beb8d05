// plugin/detect/title.cpp: title classification for the detector. Titles come in the
// wording and encoding of each edition (UTF-8 or Shift-JIS Japanese,
// English, Chinese): the profile rows hold the exact bytes of every known
// spelling, and vexa's subtitles are searched inside longer titles.
#include "plugin/detect/title.h"

#include <string>

#include "plugin/host_text.h"
#include "rows/profile_table.h"

namespace kz3 {

namespace {

// vexa's subtitle inside longer titles: Japanese (UTF-8, Shift-JIS),
// simplified Chinese (UTF-8), traditional Chinese (UTF-8), simplified
// Chinese (GBK), searched in this order.
constexpr std::string_view kVexaSubtitles[] = {
    "遠い岸辺で灯を守る少女",
    "\x89\x93\x82\xa2\x8a\xdd\x95\xd3\x82\xc5\x93\x94\x82\xf0\x8e\xe7\x82\xe9"
    "\x8f\xad\x8f\x97",
    "在遥远岸边守护灯火的少女",
    "在遙遠岸邊守護燈火的少女",
    "\xd4\xda\xd2\xa3\xd4\xb6\xb0\xb6\xb1\xdf\xca\xd8\xbb\xa4\xb5\xc6\xbb\xf0"
    "\xb5\xc4\xc9\xd9\xc5\xae",
};

// Whole titles (lower-cased) of vexa's English edition.
constexpr std::string_view kVexaEnglishTitles[] = {"ve-xa", "vexa"};

constexpr std::string_view kVexaEnglishPhrases[] = {
    "keeps the lantern at the far shore",
    "keeps the lantern at the rim of this shore",
};

bool title_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool vexa_separator(unsigned char c) {
  return c == ' ' || c == '(' || c == '-' || c == ':' || c == '_' || c == '~' ||
         c >= 0x80;
}

}  // namespace

std::string_view host_detect_profile_from_title(std::string_view title,
                                                bool* unsupported) {
  if (unsupported) *unsupported = false;
  if (title.empty()) return {};
  for (const UnprofiledTitle& t : unprofiled_titles())
    if (t.text == title) {
      if (unsupported) *unsupported = true;
      return {};
    }
  for (const ProfileRow& row : profile_rows())
    for (const ProfileTitle& known : row.titles)
      if (known.text == title) return row.name;

  size_t b = 0, e = title.size();
  while (b < e && title_space(title[b])) ++b;
  while (e > b && title_space(title[e - 1])) --e;
  const std::string_view trimmed = title.substr(b, e - b);
  if (trimmed.empty()) return {};
  for (std::string_view phrase : kVexaSubtitles)
    if (trimmed.find(phrase) != std::string_view::npos) return "vexa";

  const std::string lower = host_ascii_lower(trimmed);
  for (std::string_view whole : kVexaEnglishTitles)
    if (lower == whole) return "vexa-eng";
  for (std::string_view phrase : kVexaEnglishPhrases)
    if (lower.find(phrase) != std::string::npos) return "vexa-eng";
  if (lower.size() > 5 && lower.compare(0, 5, "ve-xa") == 0 &&
      vexa_separator(static_cast<unsigned char>(lower[5])))
    return "vexa-eng";
  return {};
}

}  // namespace kz3
