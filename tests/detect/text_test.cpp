/*
 * Covers the small text helpers: JSON escaping for output, a search-based reader for request
 * values, the list of profile ids, and ASCII case and trimming. They work on bytes and take no
 * account of locale or encoding.
 */
#include "plugin/host_text.h"

#include <gtest/gtest.h>

namespace kz3 {
namespace {

TEST(HostJsonEscape, EscapesQuotesBackslashesAndControlBytes) {
  // The input is a std::string so that a row can hold a NUL byte, given with an explicit length.
  struct Case { std::string in; std::string want; };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\tb\"c\x01", "a\\tb\\\"c\\u0001"},
      {"back\\slash", "back\\\\slash"},
      {"\b\f\n\r", "\\b\\f\\n\\r"},
      {std::string("\x00\x1f", 2), "\\u0000\\u001f"},
      {"\x7f\xe7\x81\xb0\x82\xa0", "\x7f\xe7\x81\xb0\x82\xa0"},  // UTF-8 and high bytes pass
  };
  for (const Case& c : cases) EXPECT_EQ(host_json_escape(std::string_view(c.in)), c.want) << c.in;
  // The cast selects the overload for C strings, where null yields an empty text.
  EXPECT_EQ(host_json_escape(static_cast<const char*>(nullptr)), "");
}

TEST(HostRequestString, FindsQuotedKeyBySearch) {
  struct Case { const char* text; const char* key; std::string want; };
  // A backslash is dropped and the next character kept as it is, so \n in a value becomes the
  // letter n, not a newline. Text that ends too early still gives what was read, including a lone
  // backslash at the end.
  const Case cases[] = {
      {R"({"profile":"vexa"})", "profile", "vexa"},
      {"{ \"profile\" \r\n\t:\n \"ivra\" }", "profile", "ivra"},
      // An escaped key inside a value is no match: a backslash follows it.
      {R"({"note":"\"profile\":\"brenn\"","profile":"vexa"})", "profile", "vexa"},
      {R"({"note":"x \"profile\": \"brenn\""})", "profile", ""},
      {R"({"a":"b","profile":"tavernoki"})", "profile", "tavernoki"},
      {R"({"profile":5})", "profile", ""},
      {R"({"profile" "vexa"})", "profile", ""},
      {R"({"file_name":"a\"b\nc\\d"})", "file_name", "a\"bnc\\d"},
      {R"({"file_name":"tail\)", "file_name", "tail\\"},
      {R"({"file_name":"unterminated)", "file_name", "unterminated"},
      {"{}", "profile", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(host_request_string(c.text, c.key), c.want) << c.text;
  EXPECT_EQ(host_request_string(nullptr, "profile"), "");
  EXPECT_EQ(host_request_string("{}", nullptr), "");
}

TEST(HostRequestString, OnlyTheFirstOccurrenceCounts) {
  // The reader searches, it does not parse: the first quoted key wins
  // wherever it stands, and when no colon follows it the answer is empty.
  EXPECT_EQ(host_request_string(R"({"x":{"profile":"brenn"},"profile":"ivra"})", "profile"),
            "brenn");
  EXPECT_EQ(host_request_string(R"({"x":["profile","y"],"profile":"ivra"})", "profile"), "");
}

TEST(HostProfiles, TwentySixExactTexts) {
  // Adding or removing a profile id means changing this count.
  EXPECT_EQ(host_profile_ids().size(), 26u);
  EXPECT_TRUE(host_is_known_profile("vexa"));
  EXPECT_TRUE(host_is_known_profile("vadizi"));
  EXPECT_TRUE(host_is_known_profile("classic-x68000"));
  EXPECT_FALSE(host_is_known_profile("fenwin"));
  EXPECT_FALSE(host_is_known_profile("VEXA"));
  EXPECT_FALSE(host_is_known_profile(""));
  EXPECT_FALSE(host_is_known_profile("vexa "));
}

TEST(HostAscii, CaseAndTrim) {
  EXPECT_EQ(host_ascii_lower("AbC\xc3\x84"), "abc\xc3\x84");
  EXPECT_EQ(host_ascii_upper("start.mes"), "START.MES");
  EXPECT_TRUE(host_equals_ignore_case("KZ3WIN.INI", "kz3win.ini"));
  // A text that is merely the start of the other is not equal.
  EXPECT_FALSE(host_equals_ignore_case("KZ3WIN.INI", "kz3win.in"));
  EXPECT_EQ(host_trim(" \t\v\f\r\nx y\n "), "x y");
  // 0x85 counts as white space in some single-byte encodings, but trimming leaves it alone.
  EXPECT_EQ(host_trim("\x85x"), "\x85x");
}

}  // namespace
}  // namespace kz3
