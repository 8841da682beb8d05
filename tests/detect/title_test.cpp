/*
 * Checks how a window title's raw bytes are mapped to a profile name, with an empty result meaning
 * that no profile matches. Each table test feeds its rows through one helper and compares the
 * whole answer, so a title that picks a sibling profile fails as surely as one that picks none.
 * The cases go from exact titles, through near misses and the unsupported flag, to looser matching
 * of one game's subtitles and spellings.
 */
#include "plugin/detect/title.h"

#include <gtest/gtest.h>

namespace kz3 {
namespace {

struct Case {
  std::string title;
  std::string want;
};

// Copies the result into a std::string so that the checks compare text. Calls that leave out the
// second argument pass null for the flag.
std::string classify(const std::string& t, bool* unsupported = nullptr) {
  return std::string(host_detect_profile_from_title(t, unsupported));
}

// Some literals are split because a hex escape takes in every hex digit after it: "\x8e" "c" is
// two bytes, while "\x8ec" would be a single escape too large for a char.
TEST(HostTitle, TableRowsInUtf8AndShiftJis) {
  // Bytes written out by hand from the titles' encodings.
  const Case cases[] = {
      {"\xef\xbd\x9e\xe9\x81\xa0\xe3\x81\x84\xe5\xb2\xb8\xe8\xbe\xba\xe3\x81\xa7\xe7\x81\xaf"
       "\xe3\x82\x92\xe5\xae\x88\xe3\x82\x8b\xe5\xb0\x91\xe5\xa5\xb3\xef\xbd\x9e", "vexa"},
      {"\x81`\x89\x93\x82\xa2\x8a\xdd\x95\xd3\x82\xc5\x93\x94\x82\xf0\x8e\xe7\x82\xe9\x8f\xad"
       "\x8f\x97\x81`", "vexa"},
      {"VE-XA - The Girl Who Keeps the Lantern at the Far Shore", "vexa-eng"},
      {"\xc0\xcd\xde\xd9\xc6\xb6", "tavernoki"},
      {"\xef\xbe\x80\xef\xbe\x8d\xef\xbe\x9e\xef\xbe\x99\xef\xbe\x86\xef\xbd\xb6" "2", "tavernoki2"},
      {"\xc0\xcd\xde\xd9\xc6\xb6" "2", "tavernoki2"},
      {"\x8e" "c\x93\x94\x82X\x82W", "brenn"},
      {"Brenn98", "brenn"},
      {"\x8e" "c\x93\x94", "brenn95"},
      {"BRENN", "brenn95"},
      {"NELVISTA", "nelvista"},
      {"Selvarinth", "selvarinth"},
      {"SELVARINT_RKT", "selvarinth-rkt"},
      {"\x90\xaf\x8c\xa9\x8d\xe2 \x83I\x83\x8a\x83W\x83i\x83\x8b\x94\xc5", "selvarinth-rkt"},
      {"\xe6\x98\x9f\xe8\xa6\x8b\xe5\x9d\x82\xef\xbc\x92", "selvarinth2"},
      {"Selvarinth 2", "selvarinth2"},
      {"\x8c\x8e\x89" "e\x8d\xe2", "morivanta"},
      {"\xe7\x81\xb0\xe7\x87\x88", "pallowen"},
      {"\x8a" "D\x93\x95", "pallowen"},
      {"[iv]", "ivra"},
      {"\x95\x97\x97\xe9", "vorimel"},
      {"\xe3\x82\x86\xe3\x81\x86\xe3\x81\xb9\xe3\x81\xae\xe6\xb8\xa1\xe3\x82\x8a\xe9\xb3\xa5",
       "tesparole"},
      {"\x97y\x82\xa9\x82\xc8\x93\x94\x89\xce", "sirenhal"},
      {"SIRENHAL", "sirenhal"},
  };
  // The title is printed on failure to identify the row, and EXPECT lets the remaining rows run.
  for (const Case& c : cases) EXPECT_EQ(classify(c.title), c.want) << c.title;
}

// Padding, other letter case or an added digit each defeat an exact title.
TEST(HostTitle, TableMatchIsExactBeforeTrimming) {
  const Case cases[] = {
      {" NELVISTA ", ""},
      {"nelvista", ""},
      {"NELVISTA2", ""},
      {"", ""},
      {" \t\r\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(classify(c.title), c.want) << c.title;
}

TEST(HostTitle, UnsupportedTitleIsFlaggedOnlyWhenExact) {
  bool unsupported = false;
  EXPECT_EQ(classify("Os-Trel", &unsupported), "");
  EXPECT_TRUE(unsupported);
  // The flag is still true from the call before, so the false below shows that the detector clears
  // it itself.
  EXPECT_EQ(classify(" Os-Trel", &unsupported), "");
  EXPECT_FALSE(unsupported);
  EXPECT_EQ(classify("NELVISTA", &unsupported), "nelvista");
  EXPECT_FALSE(unsupported);
}

// The GBK row also starts with "VE-XA ", which alone would give "vexa-eng", so the Chinese
// subtitle has to win over the English spelling.
TEST(HostTitle, VexaSubtitlesInsideLongerTitles) {
  const Case cases[] = {
      // Japanese, UTF-8 and Shift-JIS, inside other text.
      {"New \xe9\x81\xa0\xe3\x81\x84\xe5\xb2\xb8\xe8\xbe\xba\xe3\x81\xa7\xe7\x81\xaf\xe3\x82\x92"
       "\xe5\xae\x88\xe3\x82\x8b\xe5\xb0\x91\xe5\xa5\xb3 Edition", "vexa"},
      {"\x89\x93\x82\xa2\x8a\xdd\x95\xd3\x82\xc5\x93\x94\x82\xf0\x8e\xe7\x82\xe9\x8f\xad\x8f\x97"
       " DX", "vexa"},
      // Simplified Chinese UTF-8 and GBK, traditional Chinese UTF-8.
      {"\xe5\x9c\xa8\xe9\x81\xa5\xe8\xbf\x9c\xe5\xb2\xb8\xe8\xbe\xb9\xe5\xae\x88\xe6\x8a\xa4\xe7"
       "\x81\xaf\xe7\x81\xab\xe7\x9a\x84\xe5\xb0\x91\xe5\xa5\xb3", "vexa"},
      {"VE-XA \xd4\xda\xd2\xa3\xd4\xb6\xb0\xb6\xb1\xdf\xca\xd8\xbb\xa4\xb5\xc6\xbb\xf0\xb5\xc4"
       "\xc9\xd9\xc5\xae", "vexa"},
      {"[\xe5\x9c\xa8\xe9\x81\x99\xe9\x81\xa0\xe5\xb2\xb8\xe9\x82\x8a\xe5\xae\x88\xe8\xad\xb7\xe7"
       "\x87\x88\xe7\x81\xab\xe7\x9a\x84\xe5\xb0\x91\xe5\xa5\xb3]", "vexa"},
  };
  for (const Case& c : cases) EXPECT_EQ(classify(c.title), c.want) << c.title;
}

// Here surrounding whitespace and letter case don't matter, but what follows the name does:
// "VE-XA~" matches, "VE-XA2" and "VE-XAS" don't. The subtitle may vary in its wording, yet "keeps
// the lantern" alone is too little.
TEST(HostTitle, EnglishVexaSpellings) {
  const Case cases[] = {
      {"VE-XA", "vexa-eng"},
      {"  vexa\r\n", "vexa-eng"},
      {"VE-XA: Director's Cut", "vexa-eng"},
      {"VE-XA remake", "vexa-eng"},
      {"ve-xa(2003)", "vexa-eng"},
      {"Ve-Xa_x", "vexa-eng"},
      {"VE-XA~", "vexa-eng"},
      {"VE-XA-", "vexa-eng"},
      {"VE-XA\xe3\x80\x9c", "vexa-eng"},
      {"VE-XA2", ""},
      {"VE-XAS", ""},
      {"VEXA!", ""},
      {"The Girl Who KEEPS THE LANTERN AT THE FAR SHORE, part 2", "vexa-eng"},
      {"she keeps the lantern at the rim of this shore", "vexa-eng"},
      {"keeps the lantern", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(classify(c.title), c.want) << c.title;
}

}  // namespace
}  // namespace kz3
