// title.cpp: title classification for the detector. Titles come in the
// wording and encoding of each edition (UTF-8 or Shift-JIS Japanese,
// English, Chinese), so the table holds the exact bytes of every known
// spelling, and vexa's subtitles are searched inside longer titles.
#include "plugin/detect/title.h"

#include <string>

#include "plugin/host_text.h"

namespace kz3 {

namespace {

struct TitleRow {
  std::string_view title;
  std::string_view profile;
};

// Exact titles, compared byte for byte before any trimming. Rows 1 and 2
// differ in their tildes (full-width tilde U+FF5E, wave dash U+301C); the
// hex rows are Shift-JIS spellings of the row above them.
constexpr TitleRow kTitles[] = {
    {"\xef\xbd\x9e遠い岸辺で灯を守る少女\xef\xbd\x9e", "vexa"},
    {"\xe3\x80\x9c遠い岸辺で灯を守る少女\xe3\x80\x9c", "vexa"},
    {"\x81`\x89\x93\x82\xa2\x8a\xdd\x95\xd3\x82\xc5\x93\x94\x82\xf0\x8e\xe7"
     "\x82\xe9\x8f\xad\x8f\x97\x81`", "vexa"},
    {"遠い岸辺で灯を守る少女VE-XA", "vexa"},
    {"\x89\x93\x82\xa2\x8a\xdd\x95\xd3\x82\xc5\x93\x94\x82\xf0\x8e\xe7\x82\xe9"
     "\x8f\xad\x8f\x97VE-XA", "vexa"},
    {"VE-XA - The Girl Who Keeps the Lantern at the Far Shore", "vexa-eng"},
    {"ﾀﾍﾞﾙﾆｶ", "tavernoki"},
    {"\xc0\xcd\xde\xd9\xc6\xb6", "tavernoki"},
    {"ﾀﾍﾞﾙﾆｶ2", "tavernoki2"},
    {"\xc0\xcd\xde\xd9\xc6\xb6" "2", "tavernoki2"},
    {"残灯９８", "brenn"},
    {"\x8e" "c\x93\x94\x82X\x82W", "brenn"},
    {"Brenn98", "brenn"},
    {"残灯", "brenn95"},
    {"\x8e" "c\x93\x94", "brenn95"},
    {"BRENN", "brenn95"},
    {"NELVISTA", "nelvista"},
    {"SELVARINT", "selvarinth"},
    {"Selvarinth", "selvarinth"},
    {"SELVARINT_RKT", "selvarinth-rkt"},
    {"星見坂オリジナル版", "selvarinth-rkt"},
    {"\x90\xaf\x8c\xa9\x8d\xe2\x83I\x83\x8a\x83W\x83i\x83\x8b\x94\xc5", "selvarinth-rkt"},
    {"星見坂 オリジナル版", "selvarinth-rkt"},
    {"\x90\xaf\x8c\xa9\x8d\xe2 \x83I\x83\x8a\x83W\x83i\x83\x8b\x94\xc5", "selvarinth-rkt"},
    {"星見坂２", "selvarinth2"},
    {"\x90\xaf\x8c\xa9\x8d\xe2\x82Q", "selvarinth2"},
    {"Selvarinth 2", "selvarinth2"},
    {"月影坂", "morivanta"},
    {"\x8c\x8e\x89" "e\x8d\xe2", "morivanta"},
    {"灰燈", "pallowen"},
    {"\x8a" "D\x93\x95", "pallowen"},
    {"[iv]", "ivra"},
    {"VORIMEL", "vorimel"},
    {"風鈴", "vorimel"},
    {"\x95\x97\x97\xe9", "vorimel"},
    {"TESPAROLE", "tesparole"},
    {"ゆうべの渡り鳥", "tesparole"},
    {"\x82\xe4\x82\xa4\x82\xd7\x82\xcc\x93n\x82\xe8\x92\xb9", "tesparole"},
    {"SIRENHAL", "sirenhal"},
    {"遥かな灯火", "sirenhal"},
    {"\x97y\x82\xa9\x82\xc8\x93\x94\x89\xce", "sirenhal"},
};
static_assert(std::size(kTitles) == 41);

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
  if (title == "Os-Trel") {
    if (unsupported) *unsupported = true;
    return {};
  }
  for (const TitleRow& row : kTitles)
    if (row.title == title) return row.profile;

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
