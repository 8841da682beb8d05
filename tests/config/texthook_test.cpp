// The script-text converter shared by text capture and the INI title.
#include "config_fixture.h"
#include "core/codepage.h"

namespace kz3 {
namespace {

std::string convert(std::string_view text, size_t limit) {
  auto r = text_to_utf8({}, CodePage::ShiftJis, text, limit);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.value.data()[r.value.size()], 0);  // NUL-terminated
  return std::string(r.value.text());
}

TEST(TextToUtf8, ConvertsUpToTheLimitOrNul) {
  EXPECT_EQ(convert("A\x82\xa0z", 4), "Aあz");
  EXPECT_EQ(convert("A\x82\xa0z", 1), "A");
  EXPECT_EQ(convert(std::string_view("ab\0cd", 5), 5), "ab");
  EXPECT_EQ(convert("abc", 0), "");
  EXPECT_EQ(convert("abc", 99), "abc");
  EXPECT_EQ(convert("\xb1", 1), "ｱ");  // half-width katakana: three bytes
  EXPECT_EQ(convert("\x8c\x8e\x89\x65\x8d\xe2", 6), "月影坂");
}

TEST(TextToUtf8, ALeadByteAtTheEndIsOneCharacter) {
  // Whatever the decoder makes of it, one character comes out and nothing
  // past the text is read.
  const std::string s = convert(std::string_view("x\x82", 2), 2);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s[0], 'x');
  EXPECT_LE(s.size(), 4u);
  // A lead byte right before a NUL does not take the NUL with it.
  const std::string t = convert(std::string_view("\x82\0ab", 4), 4);
  EXPECT_EQ(t.find('a'), std::string::npos);
  EXPECT_EQ(t, convert(std::string_view("\x82", 1), 1));
}

}  // namespace
}  // namespace kz3
