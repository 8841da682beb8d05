// ivra/util_test.cpp: the Util calls served inline (substring copy,
// remembered name, name-entry tables, time mark and wait, settings) and
// the routing of the others to the hook extension.
#include <gtest/gtest.h>

#include "ivra/ivra_fixture.h"

namespace kz3::testing {
namespace {

class IvraUtilTest : public IvraTest {
 public:
  Error util(uint32_t n, std::initializer_list<int64_t> values) {
    VmParams p = numbers(values);
    return ivra_util_call(s, n, p);
  }
  Error util_string(uint32_t n, std::string_view text) {
    VmParams p = numbers({n});
    VmParam& e = p.entries[p.count++];
    e.kind = kParamString;
    std::memcpy(e.value, text.data(), std::min<size_t>(text.size(), 63));
    return ivra_util_call(s, n, p);
  }
  void poke(uint32_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) rig.memory.image[at++] = b;
  }
};

TEST_F(IvraUtilTest, SubstringKeepsDoubleByteCharactersWhole) {
  struct Case {
    std::vector<uint8_t> text;
    int64_t limit, start;
    std::vector<uint8_t> copied;
    uint16_t answer;
  };
  const Case cases[] = {
      {{0x41, 0x82, 0xA0, 0x42}, 3, 0, {0x41, 0x82, 0xA0}, 3},
      {{0x41, 0x41, 0x82, 0xA0}, 3, 0, {0x41, 0x41, 0x82, 0xA0}, 2},
      {{0x41, 0x42, 0x00, 0x43}, 8, 0, {0x41, 0x42}, 2},
      {{0x41, 0x42, 0x43, 0x44}, 8, 2, {0x43, 0x44}, 2},
  };
  for (const Case& k : cases) {
    std::memset(rig.memory.image + 5000, 0, 64);
    std::memset(rig.memory.image + 6000, 0x77, 64);
    std::copy(k.text.begin(), k.text.end(), rig.memory.image + 5000);
    ASSERT_EQ(util(4, {4, 5000, 6000, k.limit, k.start}), Error::None);
    EXPECT_EQ(std::vector<uint8_t>(rig.memory.image + 6000, rig.memory.image + 6000 + k.copied.size()),
              k.copied);
    EXPECT_EQ(rig.memory.image[6000 + k.copied.size()], 0);
    EXPECT_EQ(rig.memory.image[6001 + k.copied.size()], 0);
    EXPECT_EQ(var16(18), k.answer);
  }
  // Bounds in 64 bits before any copy.
  EXPECT_EQ(util(4, {4, 0xFFFFFFF0, 6000, 3, 0x20}), Error::StringRangeOutOfBounds);
  EXPECT_EQ(util(4, {4, 0, 6000, 0xFFFFFFFE, 0}), Error::StringRangeOutOfBounds);
  EXPECT_EQ(util(4, {4, 0, int64_t(kVmMemorySize) - 4, 3, 0}), Error::OutOfBounds);
}

TEST_F(IvraUtilTest, RememberedNameFoldsOnlyLatinCapitals) {
  ASSERT_EQ(util_string(8, "Aki"), Error::None);
  EXPECT_EQ(var16(18), 1u);  // nothing remembered yet
  ASSERT_EQ(util_string(8, "aKI"), Error::None);
  EXPECT_EQ(var16(18), 0u);
  // Full-width Ａ (82 60) and half-width a never match.
  ASSERT_EQ(util_string(8, "\x82\x60"), Error::None);
  EXPECT_EQ(var16(18), 1u);
  ASSERT_EQ(util_string(8, "\x82\x81"), Error::None);
  EXPECT_EQ(var16(18), 1u);
  ASSERT_EQ(util(9, {9}), Error::None);
  ASSERT_EQ(util_string(8, ""), Error::None);
  EXPECT_EQ(var16(18), 0u);
}

TEST_F(IvraUtilTest, CharacterTables) {
  ASSERT_EQ(util(10, {10, 1, 0, 0}), Error::None);
  EXPECT_EQ(var16(18), 0xA082u);  // あ
  EXPECT_EQ(util(10, {10, 1, 0, 217}), Error::CharacterTableOutOfBounds);
  EXPECT_EQ(util(10, {10, 1, 3, 0}), Error::CharacterTableOutOfBounds);
  EXPECT_EQ(util(10, {10, 7}), Error::UnimplementedCharacterTableOperation);
  // Copy three kana and a terminator.
  ASSERT_EQ(util(10, {10, 0, 0, 0, 3, 7000}), Error::None);
  EXPECT_EQ(var16(18), 1u);
  EXPECT_EQ(vm_mem_read16(rig.memory, 7000).value, 0xA082u);
  EXPECT_EQ(vm_mem_read16(rig.memory, 7006).value, 0u);
  EXPECT_EQ(util(10, {10, 0, 0, 215, 3, 7000}), Error::CharacterTableOutOfBounds);
  // Table 1 starts with marker 0: stepping over 5 characters passes it.
  ASSERT_EQ(util(10, {10, 2, 1, 0, 5}), Error::None);
  EXPECT_EQ(var16(18), 1u);
  EXPECT_EQ(var32(18), 5u);
  // The second kanji page starts after 41 kanji padded to 3 rows.
  ASSERT_EQ(util(10, {10, 3, 1, 1}), Error::None);
  EXPECT_EQ(var16(18), 3u);
  // Spaces count as characters: the 55th character is past the second marker.
  ASSERT_EQ(util(10, {10, 4, 1, 53}), Error::None);
  EXPECT_EQ(var16(18), 1u);
  ASSERT_EQ(util(10, {10, 4, 1, 54}), Error::None);
  EXPECT_EQ(var16(18), 2u);
}

TEST_F(IvraUtilTest, OverlayOfSixteenBitStrings) {
  poke(8000, {1, 0, 2, 0, 0, 0});
  poke(8100, {9, 0, 9, 0, 0, 0, 9, 0});
  ASSERT_EQ(util(10, {10, 5, 8000, 8100, 1, 4}), Error::None);
  EXPECT_EQ(vm_mem_read16(rig.memory, 8102).value, 1u);
  EXPECT_EQ(vm_mem_read16(rig.memory, 8104).value, 2u);
  EXPECT_EQ(vm_mem_read16(rig.memory, 8106).value, 0u);  // the terminator moved along
  // Positions past VM memory: nothing is written.
  const int64_t last = int64_t(kVmMemorySize) / 2 - 2;
  EXPECT_EQ(util(10, {10, 5, 8000, 0, last, last + 4}), Error::OutOfBounds);
  // p4 >= p5 or fewer parameters: nothing.
  EXPECT_EQ(util(10, {10, 5, 8000, 8100, 4, 4}), Error::None);
  EXPECT_EQ(util(10, {10, 5, 8000, 8100}), Error::None);
}

TEST_F(IvraUtilTest, CastNames) {
  const std::string_view names[] = {"\x83\x41\x83\x4C"};
  s.cast_names = names;
  poke(9000, {0x83, 0x41, 0x83, 0x4C, 0});
  ASSERT_EQ(util(10, {10, 6, 9000}), Error::None);
  EXPECT_EQ(var16(18), 1u);
  poke(9000, {0x83, 0x41, 0});
  ASSERT_EQ(util(10, {10, 6, 9000}), Error::None);
  EXPECT_EQ(var16(18), 0u);
  EXPECT_EQ(util(10, {10, 6, int64_t(kVmMemorySize)}), Error::OutOfBounds);
  rig.memory.image[kVmMemorySize - 1] = 'x';
  EXPECT_EQ(util(10, {10, 6, int64_t(kVmMemorySize) - 1}), Error::UnterminatedString);
}

TEST_F(IvraUtilTest, TimeMarkAndWait) {
  rig.clock = 1000;
  ASSERT_EQ(util(23, {23}), Error::None);
  EXPECT_EQ(s.time_mark, 1000u);
  rig.commands.clear();
  ASSERT_EQ(util(19, {19, 0}), Error::None);
  ASSERT_EQ(util(19, {19}), Error::None);
  EXPECT_TRUE(rig.commands.empty());
  rig.clock = 1030;
  ASSERT_EQ(util(19, {19, 100}), Error::None);
  EXPECT_EQ(rig.clock, 1100u);
}

TEST_F(IvraUtilTest, SettingsAndRouting) {
  options.ivra_voice_mes = 0;
  ASSERT_EQ(util(15, {15}), Error::None);
  EXPECT_EQ(var16(18), 0u);
  ASSERT_EQ(util(16, {16}), Error::None);
  EXPECT_EQ(var16(18), 1u);
  EXPECT_EQ(util(27, {27}), Error::UnimplementedUtility);
  // Util 0 is the screen offset: (10, -5) copies.
  set_rgb(0, 0, 5, 9, 8, 7);
  ASSERT_EQ(util(0, {0, 10, -5}), Error::None);
  EXPECT_EQ(rgb(0, 10, 0), (std::vector<uint8_t>{9, 8, 7}));
  // Util 20 mutes the next movie.
  ASSERT_EQ(util(20, {20}), Error::None);
  EXPECT_EQ(s.mute_next_movie, 1);
}

}  // namespace
}  // namespace kz3::testing
