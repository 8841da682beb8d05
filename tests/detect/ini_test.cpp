/*
 * Checks host_ini_parse() on texts held in memory. Most tests go through parse(), which gathers
 * the result, the ordered entries and the key map in one value. The two containers differ on
 * repeated keys: the entries keep each pair in file order, while the map holds the last value.
 */
#include "plugin/detect/ini.h"

#include <gtest/gtest.h>

namespace kz3 {
namespace {

struct Parsed {
  bool ok = false;
  IniEntryList entries;
  IniKeyMap map;
};

// Starts from empty containers on each call. The last test calls the parser directly because it
// needs them to carry over.
Parsed parse(std::string_view text) {
  Parsed p;
  p.ok = host_ini_parse(text, &p.entries, &p.map);
  return p;
}

TEST(HostIniParse, SectionsKeysAndValues) {
  const Parsed p = parse(
      "\xEF\xBB\xBF[Config]\r\n"
      "Title = Some Game \r\n"
      "; comment\n"
      "# comment\n"
      "startmes:START.MES\n"
      "[file]\n"
      "arcmesname=a=b:c\n"
      "noseparator\n"
      "[broken\n"
      "mes = x.arc ; note\n"
      "bg = y.arc;kept\n");
  ASSERT_TRUE(p.ok);
  // A semicolon after a space starts a note, one inside a value does not. The first separator
  // splits the line, so a=b:c stays whole. The line without a separator and the unclosed section
  // add nothing, and FILE remains the section.
  const IniEntryList want = {{"CONFIG.TITLE", "Some Game"},
                             {"CONFIG.STARTMES", "START.MES"},
                             {"FILE.ARCMESNAME", "a=b:c"},
                             {"FILE.MES", "x.arc"},
                             {"FILE.BG", "y.arc;kept"}};
  EXPECT_EQ(p.entries, want);
  EXPECT_EQ(p.map.at("CONFIG.TITLE"), "Some Game");
  EXPECT_EQ(p.map.size(), 5u);
}

TEST(HostIniParse, KeysBeforeAnySectionStartWithADot) {
  const Parsed p = parse("key=v");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.map.at(".KEY"), "v");
}

TEST(HostIniParse, ContinuationLinesReplaceTheLastKey) {
  const Parsed p = parse(
      "[A]\n"
      "  indented=after section\n"   // no key yet: an ordinary line
      "k=1\n"
      "  whole: line = kept ; cut\n"  // continuation: whole trimmed content
      "\tagain\n");
  ASSERT_TRUE(p.ok);
  // The key K appears three times here but once in the map.
  const IniEntryList want = {{"A.INDENTED", "after section"},
                             {"A.K", "1"},
                             {"A.K", "whole: line = kept"},
                             {"A.K", "again"}};
  EXPECT_EQ(p.entries, want);
  EXPECT_EQ(p.map.at("A.K"), "again");
}

TEST(HostIniParse, SectionNamesKeepInnerSpaces) {
  const Parsed p = parse("[ Config ]\ntitle=x\n[]\ny=1");
  ASSERT_TRUE(p.ok);
  // The spaces inside the brackets belong to the section name, so the trimmed form must not be
  // found.
  EXPECT_EQ(p.map.count("CONFIG.TITLE"), 0u);
  EXPECT_EQ(p.map.at(" CONFIG .TITLE"), "x");
  EXPECT_EQ(p.map.at(".Y"), "1");
}

TEST(HostIniParse, FailsOnNulAndOverlongLines) {
  const std::string line199(199, 'x');
  const std::string comment200 = ";" + std::string(199, 'x');
  struct Case { std::string text; bool ok; };
  // The first text needs its explicit length of 8, as a plain literal would end before the NUL.
  const Case cases[] = {
      {std::string("[A]\nk=v\0", 8), false},                 // UTF-16 and the like
      {"k=" + std::string(197, 'v'), true},                  // 199 bytes
      {"k=" + std::string(198, 'v'), false},                 // 200 bytes
      {comment200, false},                                   // also as a comment
      {line199 + "\r\n", true},                              // CR not counted
      {"\xEF\xBB\xBF" + line199, true},                      // BOM not counted
      {"x\n\xEF\xBB\xBF" + std::string(197, 'v'), false},    // BOM only on line 1
      {"", true},
      {"\n\n", true},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text).ok, c.ok) << c.text.size();
}

TEST(HostIniParse, FailureKeepsEarlierPairsAndASecondFileOverlays) {
  IniEntryList entries;
  IniKeyMap map;
  // The 300-byte third line fails after k=1 has been stored.
  EXPECT_FALSE(host_ini_parse("[A]\nk=1\n" + std::string(300, 'x'), &entries, &map));
  EXPECT_EQ(map.at("A.K"), "1");
  // Section and key ignore case, so this pair replaces A.K in the map but is a second entry in the
  // list.
  EXPECT_TRUE(host_ini_parse("[a]\nK=2\n", &entries, &map));
  EXPECT_EQ(map.at("A.K"), "2");
  EXPECT_EQ(entries.size(), 2u);
}

}  // namespace
}  // namespace kz3
