// The INI format as the games write it: sections, keys, continuation
// lines, comments, the byte-order mark, the two line readers and the two
// integer readers.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ini.h"

namespace kz3 {
namespace {

// Handler context for the parser tests: it flattens each entry into one string, so a whole parse
// can be compared as a list.
struct Collected {
  std::vector<std::string> entries;  // "section|key|value"
  std::string refuse_key;            // the handler answers false for it
  // The context passed along with this handler must be a Collected, because the cast is unchecked.
  static bool take(void* ctx, const IniEntry& e) {
    auto* c = static_cast<Collected*>(ctx);
    EXPECT_EQ(e.reserved, 0u);
    // Both texts end in a NUL for handlers that want C strings.
    EXPECT_EQ(e.key.data()[e.key.size()], 0);
    EXPECT_EQ(e.value.data()[e.value.size()], 0);
    // The entry is stored before the answer is given, so refused keys appear in the list as well.
    c->entries.push_back(std::string(e.section) + "|" + std::string(e.key) + "|" +
                         std::string(e.value));
    // An empty refuse_key means that nothing is refused. Without that first test, the line "=",
    // whose key is empty, would match it and be refused.
    return c->refuse_key.empty() || std::string(e.key) != c->refuse_key;
  }
};

using Entries = std::vector<std::string>;

TEST(IniParse, Format) {
  // Longer than the 49 bytes that a continuation line repeats of its key, so the cut becomes
  // visible.
  const std::string key60(60, 'k');
  struct Case {
    const char* what;
    std::string text;
    Entries want;
    // Counted from 1; 0 means that no line was faulty.
    int32_t error_line;
  };
  const Case cases[] = {
      {"plain key", "Key=Value\n", {"|Key|Value"}, 0},
      {"comment after whitespace", "Key = Value ; note\n", {"|Key|Value"}, 0},
      {"semicolon inside the value", "Key=Value;note\n", {"|Key|Value;note"}, 0},
      {"semicolon right after the separator", "key=;x\n", {"|key|;x"}, 0},
      {"semicolon after a space past the separator", "key= ;x\n", {"|key|"}, 0},
      {"colon separator", "Key: Value\n", {"|Key|Value"}, 0},
      {"first separator wins", "a=b=c\n", {"|a|b=c"}, 0},
      {"colon before equals", "a:b=c\n", {"|a|b=c"}, 0},
      {"empty key and value", "=\n", {"||"}, 0},
      {"section", "[Sec]\nk=v\n", {"Sec|k|v"}, 0},
      {"section keeps its spaces", "[ Sec ]\nk=v\n", {" Sec |k|v"}, 0},
      {"semicolon inside a section name", "[Sec;note]\nk=v\n", {"Sec;note|k|v"}, 0},
      {"comment cuts a section line", "[Sec ; note]\nk=v\n", {"|k|v"}, 1},
      {"unclosed section", "[Sec\nk=v\n", {"|k|v"}, 1},
      {"text after a section is ignored", "[S]junk\nk=v\n", {"S|k|v"}, 0},
      {"empty section name", "[S]\n[]\nk=v\n", {"|k|v"}, 0},
      {"section name cut to 49 bytes", "[" + std::string(60, 's') + "]\nk=v\n",
       {std::string(49, 's') + "|k|v"}, 0},
      {"comments and blank lines", "; c\n# c\n\n  \t\r\n  ; indented\nk=v\n", {"|k|v"}, 0},
      {"CRLF", "[S]\r\nk = v \r\n", {"S|k|v"}, 0},
      {"line without separator", "k=v\njunk\nl=w\nmore\n", {"|k|v", "|l|w"}, 2},
      {"comment before the separator", "k ;=v\n", {}, 1},
      {"continuation", "k=v\n  more ; note\n\tand more\n",
       {"|k|v", "|k|more", "|k|and more"}, 0},
      {"continuation after a section line is a key line", "[S]\n  k=v\n", {"S|k|v"}, 0},
      {"indented first line is a key line", "  k=v\n", {"|k|v"}, 0},
      {"indented line after an empty key is malformed", "=v\n  more\n", {"||v"}, 2},
      {"long key is whole, its continuation cut", key60 + "=v\n x\n",
       {"|" + key60 + "|v", "|" + std::string(49, 'k') + "|x"}, 0},
      {"byte-order mark", "\xEF\xBB\xBFk=v\n\xEF\xBB\xBFl=w\n",
       {"|k|v", "|\xEF\xBB\xBFl|w"}, 0},
      {"byte-order mark alone", "\xEF\xBB\xBF\nk=v\n", {"|k|v"}, 0},
      {"high bytes are not whitespace", "k=\xA0v\xA0\n", {"|k|\xA0v\xA0"}, 0},
      {"NUL ends the line", std::string("k=v\0w\nl=x\n", 10), {"|k|v", "|l|x"}, 0},
      {"no final line feed", "k=v", {"|k|v"}, 0},
      {"empty text", "", {}, 0},
  };
  for (const Case& c : cases) {
    Collected got;
    const IniParseResult r = ini_parse_text(c.text, Collected::take, &got);
    // Faulty lines do not make the parse fail; they show only in first_error_line.
    EXPECT_EQ(r.error, Error::None) << c.what;
    EXPECT_EQ(got.entries, c.want) << c.what;
    EXPECT_EQ(r.first_error_line, c.error_line) << c.what;
  }
}

TEST(IniParse, RefusedKeysRecordOnlyTheFirstLine) {
  Collected got;
  got.refuse_key = "bad";
  const IniParseResult r =
      ini_parse_text("ok=1\nbad=2\njunk\nbad=3\nok=4\n", Collected::take, &got);
  EXPECT_EQ(r.error, Error::None);
  EXPECT_EQ(r.first_error_line, 2);
  EXPECT_EQ(got.entries, (Entries{"|ok|1", "|bad|2", "|bad|3", "|ok|4"}));

  // Without a handler the text is only checked.
  EXPECT_EQ(ini_parse_text("a=1\n[x\n", nullptr, nullptr).first_error_line, 2);
}

// A line reader that plays back prepared results, to check how the parser treats the lengths a
// reader claims.
struct Scripted {
  std::vector<IniLine> lines;
  size_t next = 0;
  static IniLine read(void* s, char* buf, size_t cap) {
    auto* r = static_cast<Scripted*>(s);
    EXPECT_EQ(cap, kIniLineCapacity);
    // Running out of script is reported as the end of the text, which is what ends the parser's
    // loop.
    if (r->next == r->lines.size()) return {true, 0};
    // The whole buffer is filled and no NUL is written, so the returned length alone says where
    // the line stops.
    std::memset(buf, 'k', cap);
    buf[1] = '=';
    return r->lines[r->next++];
  }
};

TEST(IniParse, ReaderMustStayBelowTheCapacity) {
  Collected got;
  Scripted ok{{{false, 199}}};
  IniParseResult r = ini_parse(Scripted::read, &ok, Collected::take, &got);
  EXPECT_EQ(r.error, Error::None);
  ASSERT_EQ(got.entries.size(), 1u);
  // Of the 199 bytes, "k=" takes two and leaves 197 for the value.
  EXPECT_EQ(got.entries[0], "|k|" + std::string(197, 'k'));

  // The middle length equals the capacity and leaves no room for a terminator. The parse stops
  // there: two results are used and the third is never requested.
  Scripted bad{{{false, 3}, {false, 200}, {false, 3}}};
  r = ini_parse(Scripted::read, &bad, Collected::take, &got);
  EXPECT_EQ(r.error, Error::InvalidReaderResult);
  EXPECT_EQ(bad.next, 2u);
  EXPECT_EQ(ini_parse(nullptr, nullptr, nullptr, nullptr).error,
            Error::InvalidReaderResult);
}

TEST(IniReadLine, FileReaderSplitsLongLines) {
  // The first line has 2 + 248 + 1 = 251 bytes, more than one buffer holds, so it arrives as
  // pieces of 199 and 52 bytes. The second piece is 51 letters and the line feed.
  std::string text = "k=" + std::string(248, 'v') + "\nshort=1\n";
  FILE* f = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(f, nullptr);
  char buf[kIniLineCapacity];
  std::vector<size_t> lengths;
  for (;;) {
    const IniLine l = ini_read_line_file(f, buf, sizeof buf);
    if (l.end) break;
    lengths.push_back(l.length);
  }
  EXPECT_EQ(lengths, (std::vector<size_t>{199, 52, 8}));
  std::rewind(f);
  Collected got;
  const IniParseResult r = ini_parse(ini_read_line_file, f, Collected::take, &got);
  std::fclose(f);
  EXPECT_EQ(r.first_error_line, 2);  // the tail has no separator
  EXPECT_EQ(got.entries, (Entries{"|k|" + std::string(197, 'v'), "|short|1"}));
}

TEST(IniReadLine, BufferReader) {
  // 305 bytes in all: "ab" with its line feed is 3, and the remaining 302 split into 199 and 103.
  const std::string text = std::string("ab\ncd") + std::string(300, 'x');
  IniImage image{text.data(), text.size(), 0};
  char buf[kIniLineCapacity];
  std::vector<std::string> lines;
  for (;;) {
    const IniLine l = ini_read_line_buffer(&image, buf, sizeof buf);
    if (l.end) break;
    lines.emplace_back(buf, l.length);
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "ab\n");
  EXPECT_EQ(lines[1], "cd" + std::string(197, 'x'));
  EXPECT_EQ(lines[2], std::string(103, 'x'));
  EXPECT_EQ(image.pos, text.size());

  IniImage small{text.data(), text.size(), 0};
  // One byte of the capacity is kept back: a buffer of 1 can hold no text and gives the end at
  // once, while a buffer of 2 gives one byte.
  EXPECT_TRUE(ini_read_line_buffer(&small, buf, 1).end);
  const IniLine two = ini_read_line_buffer(&small, buf, 2);
  EXPECT_FALSE(two.end);
  EXPECT_EQ(two.length, 1u);
}

TEST(IniInts, ParseInt) {
  struct Case {
    std::string text;
    int64_t value;
    size_t consumed;
  };
  // The consumed count includes leading whitespace and the sign, so "  12abc" gives 2 + 2 = 4, but
  // it is 0 when no digit follows. Values out of range stick at the 64-bit limit while the
  // remaining digits are still consumed. The split literals matter: joined, "\0" and "34" would
  // form a single octal escape, and "\xA0" would swallow the 1.
  const Case cases[] = {
      {"  12abc", 12, 4},
      {"abc", 0, 0},
      {"", 0, 0},
      {" \t\n", 0, 0},
      {"-5", -5, 2},
      {"+7", 7, 2},
      {"-", 0, 0},
      {"+ 1", 0, 0},
      {"007", 7, 3},
      {"9223372036854775807", INT64_MAX, 19},
      {"9223372036854775808", INT64_MAX, 19},
      {"99999999999999999999999", INT64_MAX, 23},
      {"-9223372036854775808", INT64_MIN, 20},
      {"-99999999999999999999", INT64_MIN, 21},
      {std::string("12\0" "34", 5), 12, 2},
      {"\xA0" "1", 0, 0},
  };
  for (const Case& c : cases) {
    const IniInt r = ini_parse_int(c.text);
    EXPECT_EQ(r.value, c.value) << c.text;
    EXPECT_EQ(r.consumed, c.consumed) << c.text;
  }
}

TEST(IniInts, ParseInt20To500) {
  struct Case {
    const char* text;
    int32_t want;
  };
  // Whatever is malformed or out of range gives 500, so that answer does not show whether the text
  // was valid. Underscores are accepted between digits, even doubled, but not at either end.
  // Unlike ini_parse_int, surrounding spaces are refused, and a leading zero stays decimal: "0100"
  // is 100.
  const Case cases[] = {
      {"20", 20},   {"500", 500},   {"19", 500},  {"501", 500},
      {" 100", 500}, {"100 ", 500}, {"1e2", 500}, {"", 500},
      {"1_00", 100}, {"1__00", 100}, {"_100", 500}, {"100_", 500},
      {"+100", 100}, {"+", 500},    {"-0", 500},  {"-0_0", 500},
      {"-100", 500}, {"0100", 100}, {"4294967296", 500},
      {"99999999999999999999", 500}, {"0x64", 500},
  };
  for (const Case& c : cases) EXPECT_EQ(ini_parse_int_20_500(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace kz3
