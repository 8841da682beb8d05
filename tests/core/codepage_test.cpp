// Code pages: decoding vectors of the four pages, the page 0 overrides,
// Shift-JIS to UTF-8 and UTF-8 to Shift-JIS with their failure paths.
#include "core/codepage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/sjis_oracle.h"
#include "support/test_heap.h"

namespace kz3 {
namespace {

using testing::TestHeap;

// Checks codepage_decode_char against fixed byte vectors and then uses it as the reference for the
// rest: entries of the encode table must decode back to their code point, and sjis_to_utf8 must
// agree with a loop of single decodes. The opposite direction, utf8_to_sjis, has its own vectors
// and a round trip through both conversions. TestHeap counts allocations and can make one fail, so
// the conversion tests also pin block sizes, error results and that nothing stays live. Inputs are
// built from integers, and failed decodes print their bytes in hex.
std::string bytes_of(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

std::string hex(std::string_view s) {
  std::string out;
  char buf[4];
  // unsigned char keeps bytes from 0x80 up positive; a signed char would reach %02X as a negative
  // int, print eight digits and be cut by the 4-byte buffer.
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

struct DecodeCase {
  CodePage page;
  std::string bytes;  // the text before its NUL
  // Bytes consumed, by which a caller moves on. In these tables '?' goes with length 1, so that
  // the byte after it is read on its own.
  uint8_t length;
  uint16_t codepoint;
};

void expect_decode(const DecodeCase& c) {
  std::string text = c.bytes;  // c_str() supplies the terminating NUL
  // The size leaves out the NUL, so a single lead byte is seen as a lead at the end of the text.
  const DecodedChar d = codepage_decode_char(
      c.page, reinterpret_cast<const uint8_t*>(text.c_str()), text.size());
  EXPECT_EQ(d.length, c.length)
      << "page " << int(c.page) << " bytes " << hex(c.bytes);
  EXPECT_EQ(d.codepoint, c.codepoint)
      << "page " << int(c.page) << " bytes " << hex(c.bytes);
}

TEST(CodepageDecode, DocumentedVectors) {
  // Pages treat bad pairs differently. Page 0 answers F0 40 with U+30FB and takes both bytes; page
  // 1 answers C9 A1 with '?' and takes one. 81 20 has a trail below 0x40, so even page 0 takes the
  // lead alone.
  const DecodeCase cases[] = {
      // Page 0
      {CodePage::ShiftJis, bytes_of({0x82, 0xA0}), 2, 0x3042},
      {CodePage::ShiftJis, bytes_of({0xB1}), 1, 0xFF71},
      {CodePage::ShiftJis, bytes_of({0x81, 0x20}), 1, '?'},
      {CodePage::ShiftJis, bytes_of({0xF0, 0x40}), 2, 0x30FB},
      {CodePage::ShiftJis, bytes_of({0x81}), 1, '?'},
      // Page 1
      {CodePage::Korean, bytes_of({0xB0, 0xA1}), 2, 0xAC00},
      {CodePage::Korean, bytes_of({0x81, 0x41}), 2, 0xAC02},
      {CodePage::Korean, bytes_of({0xC9, 0xA1}), 1, '?'},
      // Page 2
      {CodePage::Big5, bytes_of({0xA4, 0x40}), 2, 0x4E00},
      {CodePage::Big5, bytes_of({0x81, 0x40}), 1, '?'},
      // Page 3
      {CodePage::Cyrillic, bytes_of({0xC0}), 1, 0x0410},
      {CodePage::Cyrillic, bytes_of({0x98}), 1, '?'},
      {CodePage::Cyrillic, bytes_of({0x80}), 1, 0x0402},
  };
  for (const auto& c : cases) expect_decode(c);
}

TEST(CodepageDecode, ShiftJisOverridesAndExtensions) {
  // Bytes A0 to DF map to the byte plus 0xFEC0, so A0 gives FF60 and DF gives FF9F. They take no
  // trail: A1 82 yields the first byte alone although 82 would be in the trail range.
  const DecodeCase cases[] = {
      {CodePage::ShiftJis, bytes_of({0xA0}), 1, 0xFF60},
      {CodePage::ShiftJis, bytes_of({0xDF}), 1, 0xFF9F},
      {CodePage::ShiftJis, bytes_of({0xA1, 0x82}), 1, 0xFF61},
      // Lead bytes that code page 932 leaves single, with a trail in range.
      {CodePage::ShiftJis, bytes_of({0x80, 0x40}), 2, 0x30FB},
      {CodePage::ShiftJis, bytes_of({0xFD, 0x80}), 2, 0x30FB},
      {CodePage::ShiftJis, bytes_of({0xFE, 0xFC}), 2, 0x30FB},
      {CodePage::ShiftJis, bytes_of({0xFF, 0x40}), 2, 0x30FB},
      // User-defined area and an undefined row.
      {CodePage::ShiftJis, bytes_of({0xF9, 0xFC}), 2, 0x30FB},
      {CodePage::ShiftJis, bytes_of({0x85, 0x40}), 2, 0x30FB},
      {CodePage::ShiftJis, bytes_of({0xFC, 0x4C}), 2, 0x30FB},
      // Trails out of range decode the lead alone.
      {CodePage::ShiftJis, bytes_of({0x82, 0x3F}), 1, '?'},
      {CodePage::ShiftJis, bytes_of({0x82, 0x7F}), 1, '?'},
      {CodePage::ShiftJis, bytes_of({0x82, 0xFD}), 1, '?'},
      {CodePage::ShiftJis, bytes_of({0x82, 0xFF}), 1, '?'},
      {CodePage::ShiftJis, bytes_of({0xF0}), 1, '?'},
      // NEC special row, NEC-selected IBM and IBM extensions.
      {CodePage::ShiftJis, bytes_of({0x87, 0x54}), 2, 0x2160},
      {CodePage::ShiftJis, bytes_of({0x87, 0x90}), 2, 0x2252},
      {CodePage::ShiftJis, bytes_of({0xED, 0x40}), 2, 0x7E8A},
      {CodePage::ShiftJis, bytes_of({0xFA, 0x40}), 2, 0x2170},
      {CodePage::ShiftJis, bytes_of({0xFC, 0x4B}), 2, 0x9ED1},
      // Microsoft's choices for the JIS symbols.
      {CodePage::ShiftJis, bytes_of({0x81, 0x60}), 2, 0xFF5E},
      {CodePage::ShiftJis, bytes_of({0x81, 0x91}), 2, 0xFFE0},
      {CodePage::ShiftJis, bytes_of({0x81, 0xCA}), 2, 0xFFE2},
      {CodePage::ShiftJis, bytes_of({0x88, 0x9F}), 2, 0x4E9C},
  };
  for (const auto& c : cases) expect_decode(c);
}

TEST(CodepageDecode, KoreanAndBig5Pairs) {
  // 81 5B falls between the upper-case and lower-case letter trails of the Korean page, A4 7F
  // between the two trail ranges of Big5. Unlike page 0, these pages do not consume a pair they
  // cannot decode.
  const DecodeCase cases[] = {
      {CodePage::Korean, bytes_of({0xA1, 0xA1}), 2, 0x3000},
      {CodePage::Korean, bytes_of({0xA2, 0xE6}), 2, 0x20AC},
      {CodePage::Korean, bytes_of({0x81, 0x5B}), 1, '?'},  // gap in trails
      {CodePage::Korean, bytes_of({0x81, 0x40}), 1, '?'},
      {CodePage::Korean, bytes_of({0x81, 0xFF}), 1, '?'},
      {CodePage::Korean, bytes_of({0x80, 0xA1}), 1, '?'},
      {CodePage::Korean, bytes_of({0xFF, 0xA1}), 1, '?'},
      {CodePage::Korean, bytes_of({0xFE, 0xA1}), 1, '?'},  // user-defined
      {CodePage::Korean, bytes_of({0xB0}), 1, '?'},
      {CodePage::Big5, bytes_of({0xA1, 0x40}), 2, 0x3000},
      {CodePage::Big5, bytes_of({0xA3, 0xE1}), 2, 0x20AC},
      {CodePage::Big5, bytes_of({0xF9, 0xF9}), 2, 0x2550},
      {CodePage::Big5, bytes_of({0xA4, 0x7F}), 1, '?'},
      {CodePage::Big5, bytes_of({0xA4, 0x3F}), 1, '?'},
      {CodePage::Big5, bytes_of({0xA4, 0xFF}), 1, '?'},
      {CodePage::Big5, bytes_of({0xFA, 0x40}), 1, '?'},  // user-defined
      {CodePage::Big5, bytes_of({0x80, 0x40}), 1, '?'},
      {CodePage::Big5, bytes_of({0xA4}), 1, '?'},
      {CodePage::Cyrillic, bytes_of({0x88}), 1, 0x20AC},
      {CodePage::Cyrillic, bytes_of({0xB9}), 1, 0x2116},
      {CodePage::Cyrillic, bytes_of({0xFF}), 1, 0x044F},
      {CodePage::Cyrillic, bytes_of({0xA0}), 1, 0x00A0},
  };
  for (const auto& c : cases) expect_decode(c);
}

TEST(CodepageDecode, AsciiIsItselfOnEveryPageAndBadPagesGiveQuestionMark) {
  for (int p = 0; p < 4; ++p) {
    for (int b = 1; b < 0x80; ++b) {
      const uint8_t text[3] = {static_cast<uint8_t>(b), 0xA4, 0};
      const DecodedChar d =
          codepage_decode_char(static_cast<CodePage>(p), text, 2);
      ASSERT_EQ(d.length, 1) << p << " " << b;
      ASSERT_EQ(d.codepoint, b) << p << " " << b;
    }
  }
  const uint8_t text[3] = {0x82, 0xA0, 0};
  // 7 names none of the four pages. 82 A0 would be U+3042 on page 0, so a '?' shows that an
  // unknown page does not fall back to it.
  const DecodedChar d = codepage_decode_char(static_cast<CodePage>(7), text, 2);
  EXPECT_EQ(d.length, 1);
  EXPECT_EQ(d.codepoint, '?');
}

// Page 0 consumes every pair whose trail is in range; pages 1 and 2 never
// answer a pair with code point 0 or a private-use character.
TEST(CodepageDecode, PairRulesHoldOverTheWholeTables) {
  for (int b = 0x80; b <= 0xFF; ++b) {
    for (int t = 0x40; t <= 0xFC; ++t) {
      const uint8_t text[3] = {static_cast<uint8_t>(b), static_cast<uint8_t>(t), 0};
      const DecodedChar d0 = codepage_decode_char(CodePage::ShiftJis, text, 2);
      if (b >= 0xA0 && b <= 0xDF) continue;
      // 7F is the hole in the trail range 40 to FC; there the lead stands alone.
      ASSERT_EQ(d0.length, t == 0x7F ? 1 : 2) << std::hex << b << " " << t;
      ASSERT_FALSE(d0.codepoint >= 0xE000 && d0.codepoint <= 0xF8FF)
          << std::hex << b << " " << t;
      for (CodePage p : {CodePage::Korean, CodePage::Big5}) {
        const DecodedChar d = codepage_decode_char(p, text, 2);
        if (d.length == 2) {
          ASSERT_NE(d.codepoint, 0);
          ASSERT_FALSE(d.codepoint >= 0xE000 && d.codepoint <= 0xF8FF)
              << std::hex << b << " " << t;
        } else {
          ASSERT_EQ(d.codepoint, '?');
        }
      }
    }
  }
}

TEST(SjisEncodeTable, LowestPairWinsAndGapsStayEmpty) {
  // The pair holds the lead in its high byte, 82A0 for lead 82 and trail A0; 0 means that the
  // table has no pair.
  struct Case { uint32_t cp; uint16_t pair; };
  // U+2252 comes from both 81E0 and 8790, and the lower one is entered. U+00A2 and U+301C stay
  // empty because page 0 decodes 8191 and 8160 to U+FFE0 and U+FF5E. U+FF71 is empty because it is
  // a single byte, not a pair.
  const Case cases[] = {
      {0x2252, 0x81E0}, {0x2170, 0xEEEF}, {0xFFE2, 0x81CA}, {0x7E8A, 0xED40},
      {0x3042, 0x82A0}, {0x2160, 0x8754}, {0x00A2, 0},      {0x00A3, 0},
      {0x00AC, 0},      {0x2016, 0},      {0x2212, 0},      {0x301C, 0},
      {0x00A5, 0},      {0x0041, 0},      {0xFF71, 0},      {0xE000, 0},
      {0x30FB, 0x8145},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sjis_encode_table[c.cp], c.pair) << std::hex << c.cp;

  size_t set = 0;
  for (uint32_t cp = 0; cp < 65536; ++cp) {
    const uint16_t pair = sjis_encode_table[cp];
    if (!pair) continue;
    ++set;
    // Each entry decodes back to its code point on page 0.
    const uint8_t text[3] = {static_cast<uint8_t>(pair >> 8),
                             static_cast<uint8_t>(pair & 0xFF), 0};
    const DecodedChar d = codepage_decode_char(CodePage::ShiftJis, text, 2);
    ASSERT_EQ(d.length, 2) << std::hex << cp;
    ASSERT_EQ(d.codepoint, cp) << std::hex << cp;
    // Leads F0 to F9 are the user-defined area, which decodes to the placeholder U+30FB, so no
    // entry may point there.
    ASSERT_FALSE(text[0] >= 0xF0 && text[0] <= 0xF9) << std::hex << cp;
  }
  // Pins the count, because the loop above skips empty entries and would not notice a lost one.
  EXPECT_EQ(set, 7326u);

  // And no lower pair decodes to an entry's code point.
  for (int b = 0x81; b <= 0xFC; ++b) {
    if (b >= 0xA0 && b <= 0xDF) continue;
    if (b >= 0xF0 && b <= 0xF9) continue;
    for (int t = 0x40; t <= 0xFC; ++t) {
      if (t == 0x7F) continue;
      const uint8_t text[3] = {static_cast<uint8_t>(b), static_cast<uint8_t>(t), 0};
      const DecodedChar d = codepage_decode_char(CodePage::ShiftJis, text, 2);
      const uint16_t pair = static_cast<uint16_t>(b << 8 | t);
      // U+30FB also stands for undefined pairs, so of the pairs that give it just the real one,
      // 8145, is compared.
      if (d.codepoint == 0x30FB && pair != 0x8145) continue;  // undefined pair
      ASSERT_NE(sjis_encode_table[d.codepoint], 0) << std::hex << pair;
      ASSERT_LE(sjis_encode_table[d.codepoint], pair) << std::hex << pair;
    }
  }
}

std::string to_utf8(std::string_view sjis) {
  auto r = sjis_to_utf8({}, sjis);
  EXPECT_EQ(r.error, Error::None);
  if (!r.ok()) return {};
  EXPECT_EQ(r.value.data()[r.value.size()], 0);
  return std::string(r.value.text());
}

TEST(SjisToUtf8, ConvertsTexts) {
  struct Case { const char* what; std::string in; std::string out; };
  // 81 20 gives '?' for the lead and then the blank as its own character. A NUL is copied here,
  // while utf8_to_sjis stops at one; the case is built with a length, since a plain literal would
  // end there.
  const Case cases[] = {
      {"nihon", bytes_of({0x93, 0xFA, 0x96, 0x7B}), "日本"},
      {"empty", "", ""},
      {"bad trail is read again", bytes_of({0x81, 0x20}), "? "},
      {"lead at the end", bytes_of({'a', 0x82}), "a?"},
      {"half-width and U+FF60", bytes_of({0xB1, 0xA0}), "ｱ｠"},
      {"undefined pair", bytes_of({0xF0, 0x40, 'x'}), "・x"},
      {"inner NUL is copied", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"two-byte UTF-8", bytes_of({0x83, 0x9F}), "Α"},
      {"mixed", bytes_of({'H', 'i', 0x81, 0x41, 0x82, 0xA0, '!'}), "Hi、あ!"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_utf8(c.in), c.out) << c.what;
}

// The plain form of the conversion: one character at a time.
std::string decode_one_by_one(const std::string& in) {
  std::string want;
  const auto* s = reinterpret_cast<const uint8_t*>(in.c_str());
  // No step in the loop header: the decoder's length moves i on, so it has to be at least 1.
  for (size_t i = 0; i < in.size();) {
    const DecodedChar d = codepage_decode_char(CodePage::ShiftJis, s + i, in.size() - i);
    kz3::testing::append_utf8_bmp(want, d.codepoint);
    i += d.length;
  }
  return want;
}

// Long texts run through the bulk paths (64-byte blocks, all-ASCII blocks,
// eight ASCII bytes at a time, the bytes after the last block); they must
// agree with decoding one character at a time.
TEST(SjisToUtf8, LongTextsMatchCharacterByCharacterDecoding) {
  // Runs of bytes that may be leads and trails at once, whose pairing
  // depends on where the run starts, and pairs across block edges.
  const uint8_t ambiguous[] = {0x81, 0x82, 0x9F, 0xE0, 0xFC, 0xFD, 0xFF, 0x80,
                               0x40, 0x7E, 0x7F, 0xA0, 0xB1, 0xDF, 0x3F, 0x00};
  struct Kind {
    const char* what;
    uint8_t (*byte)(std::mt19937&, const uint8_t*);
  };
  const Kind kinds[] = {
      {"mostly ASCII", [](std::mt19937& r, const uint8_t*) {
         return static_cast<uint8_t>(r() % 10 < 6 ? 0x20 + r() % 0x5F : r() % 256);
       }},
      {"any bytes", [](std::mt19937& r, const uint8_t*) { return static_cast<uint8_t>(r()); }},
      {"lead and trail runs", [](std::mt19937& r, const uint8_t* amb) {
         // Three draws in four give 81 or 82, which serve as lead and as trail, so where a pair
         // starts depends on bytes long before it.
         return r() % 4 ? static_cast<uint8_t>(0x81 + r() % 2) : amb[r() % 16];
       }},
      {"half-width katakana", [](std::mt19937& r, const uint8_t* amb) {
         const unsigned k = r() % 8;
         return k < 5 ? static_cast<uint8_t>(0xA0 + r() % 0x40) : k < 7 ? amb[r() % 16]
                                                                      : static_cast<uint8_t>('a');
       }},
  };
  // The fixed seed gives the same texts in each run, so a failure can be repeated. Kinds and
  // rounds share the generator, and changing their order changes the texts.
  std::mt19937 rng(1234);
  for (const Kind& kind : kinds) {
    for (int round = 0; round < 60; ++round) {
      // Short rounds step through the sizes around one and two blocks.
      const size_t n = round < 20 ? 56 + round * 4 : rng() % 5000;
      // Rounds 0 to 19 use 56 to 132 bytes in steps of 4, just past two blocks of 64; later ones
      // use up to 4999.
      std::string in;
      for (size_t i = 0; i < n; ++i) in.push_back(static_cast<char>(kind.byte(rng, ambiguous)));
      const std::string want = decode_one_by_one(in);
      const std::string got = to_utf8(in);
      size_t at = 0;
      while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
      // Comparing inside ASSERT_TRUE keeps thousands of garbled bytes out of the message, which
      // gives the sizes and the first difference instead.
      ASSERT_TRUE(got == want) << kind.what << ", round " << round << ": sizes "
                               << got.size() << " and " << want.size()
                               << ", first difference at " << at;
    }
  }
  // A pair at every offset of a block, after ASCII and after katakana.
  for (const char fill : {'a', static_cast<char>(0xB1)}) {
    // Offsets up to 139 put the pair across two block edges, at 63 and at 127, and leave room for
    // its second byte within the 200.
    for (size_t at = 0; at < 140; ++at) {
      std::string in(200, fill);
      in[at] = static_cast<char>(0x93);
      in[at + 1] = static_cast<char>(0xFA);
      ASSERT_EQ(to_utf8(in), decode_one_by_one(in)) << "pair at " << at;
    }
  }
}

TEST(SjisToUtf8, OutOfMemoryAtAnyAllocationLeavesNothing) {
  std::string kanji, katakana;
  for (int i = 0; i < 400; ++i) kanji += bytes_of({0x93, 0xFA, 'a'});
  // Half-width katakana triple in size.
  katakana.assign(2000, static_cast<char>(0xB1));
  // Three bytes of the kanji text become a three-byte character and an a, so 400 times 4 is 1600
  // bytes. The 2000 katakana bytes become 6000.
  for (const auto& [in, size] : {std::pair{kanji, 400u * 4}, std::pair{katakana, 6000u}}) {
    // Makes the n-th allocation fail, for growing n, until a conversion needs fewer than n; that
    // one has met no failure and must succeed, which ends the loop.
    for (int n = 1;; ++n) {
      TestHeap heap;
      heap.fail_at = n;
      {
        auto r = sjis_to_utf8(heap.allocator(), in);
        if (heap.calls < n) {
          ASSERT_TRUE(r.ok());
          EXPECT_EQ(r.value.size(), size);
          break;
        }
        EXPECT_EQ(r.error, Error::OutOfMemory) << "allocation " << n;
      }
      // The inner block has destroyed the result by now, so a block still live was left behind by
      // the failed conversion.
      EXPECT_EQ(heap.live, 0) << "allocation " << n;
    }
  }
}

// Shared by both utf8_to_sjis tables; where an error is expected, out stays empty and is not
// compared.
struct EncodeCase {
  const char* what;
  std::string in;
  std::string out;
};

TEST(Utf8ToSjis, DocumentedVectors) {
  // U+2170 goes to EEEF, not to FA40, which decodes to it as well. C1 81 would make an A if its
  // bits were joined, but the overlong form gives '?'. F4 80 BF 80 BF gives a single '?': the
  // fifth byte goes with the run. U+FF60 gives '?', although sjis_to_utf8 produces it from A0.
  const EncodeCase cases[] = {
      {"a", bytes_of({0xE3, 0x81, 0x82}), bytes_of({0x82, 0xA0})},
      {"nihon", bytes_of({0xE6, 0x97, 0xA5, 0xE6, 0x9C, 0xAC}),
       bytes_of({0x93, 0xFA, 0x96, 0x7B})},
      {"half-width", bytes_of({0xEF, 0xBD, 0xB1}), bytes_of({0xB1})},
      {"ascii", "A", "A"},
      {"e acute", bytes_of({0xC3, 0xA9}), "?"},
      {"emoji", bytes_of({0xF0, 0x9F, 0x98, 0x80}), "?"},
      {"small roman one", bytes_of({0xE2, 0x85, 0xB0}), bytes_of({0xEE, 0xEF})},
      {"approximately", bytes_of({0xE2, 0x89, 0x92}), bytes_of({0x81, 0xE0})},
      {"yen", bytes_of({0xC2, 0xA5}), "?"},
      {"empty", "", ""},
      {"stops at NUL", std::string("A\0\xE3\x81\x82", 5), "A"},
      {"halfwidth ends", bytes_of({0xEF, 0xBD, 0xA1, 0xEF, 0xBE, 0x9F}),
       bytes_of({0xA1, 0xDF})},
      {"U+FF60 is not half-width", bytes_of({0xEF, 0xBD, 0xA0}), "?"},
      {"not-sign (lowest pair)", bytes_of({0xEF, 0xBF, 0xA2}),
       bytes_of({0x81, 0xCA})},
      {"overlong ASCII", bytes_of({0xC1, 0x81}), "?"},
      {"four-byte run then ASCII", bytes_of({0xF4, 0x80, 0xBF, 0x80, 0xBF, 'z'}),
       "?z"},
      {"lone 0xFF", bytes_of({0xFF, 'q'}), "?q"},
      // A stray continuation byte starts a two-byte sequence and takes the
      // next byte whatever it is.
      {"stray continuation", bytes_of({0x81, 'A', 'B'}), "?B"},
      {"mixed", "x" + bytes_of({0xE3, 0x80, 0x81}) + "y", "x" + bytes_of({0x81, 0x41}) + "y"},
  };
  for (const auto& c : cases) {
    TestHeap heap;
    {
      auto r = utf8_to_sjis(heap.allocator(), c.in);
      ASSERT_EQ(r.error, Error::None) << c.what;
      EXPECT_EQ(std::string(r.value.text()), c.out) << c.what;
      EXPECT_EQ(r.value.data()[r.value.size()], 0) << c.what;
      // One allocation of exactly the text and its NUL.
      ASSERT_EQ(heap.sizes.size(), 1u) << c.what;
      EXPECT_EQ(heap.sizes[0], c.out.size() + 1) << c.what;
    }
    EXPECT_EQ(heap.live, 0) << c.what;
  }
}

TEST(Utf8ToSjis, CutSequencesAnswerTruncatedInputWithoutAllocating) {
  // A NUL ends the text, so E3 81 before one is as incomplete as E3 81 at the end.
  const EncodeCase cases[] = {
      {"ends E3 81", bytes_of({'a', 0xE3, 0x81}), ""},
      {"ends C3", bytes_of({'a', 0xC3}), ""},
      {"ends E3", bytes_of({0xE3}), ""},
      {"NUL inside a sequence", std::string("\xE3\x81\0\x82", 4), ""},
  };
  for (const auto& c : cases) {
    TestHeap heap;
    auto r = utf8_to_sjis(heap.allocator(), c.in);
    EXPECT_EQ(r.error, Error::TruncatedInput) << c.what;
    // No call at all means that the cut sequence is found before memory is asked for, even after a
    // good first character.
    EXPECT_EQ(heap.calls, 0) << c.what;
  }
  TestHeap heap;
  heap.fail_at = 1;
  EXPECT_EQ(utf8_to_sjis(heap.allocator(), "abc").error, Error::OutOfMemory);
  EXPECT_EQ(heap.live, 0);
}

// Every code point that page 0 can encode survives the way back.
TEST(Utf8ToSjis, RoundTripsThroughSjisToUtf8) {
  std::string utf8;
  for (uint32_t cp = 0x80; cp < 0x10000; ++cp) {
    // Half-width katakana have no table entry and are left out here, so the encoded text consists
    // of pairs alone and its size is twice the number of entries.
    if (sjis_encode_table[cp]) kz3::testing::append_utf8_bmp(utf8, cp);
  }
  auto sjis = utf8_to_sjis({}, utf8);
  ASSERT_TRUE(sjis.ok());
  EXPECT_EQ(sjis.value.size(), 7326u * 2);
  EXPECT_EQ(to_utf8(sjis.value.text()), utf8);
}

}  // namespace
}  // namespace kz3
