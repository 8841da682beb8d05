// The Util calls of vorimel, tesparole and sirenhal, and the name-entry
// character tables.
#include "vorimel_fixture.h"

namespace kz3::testing {
namespace {

using Util = VorimelTest;

TEST(NameEntryTables, Shapes) {
  const auto kana = name_entry_table(0), kanji = name_entry_table(1), signs = name_entry_table(2);
  ASSERT_EQ(kana.size(), 217u);
  ASSERT_EQ(kanji.size(), 3393u);
  ASSERT_EQ(signs.size(), 127u);
  EXPECT_EQ(kana[0], 0xA082);   // あ
  EXPECT_EQ(kana[5], 0x4081);   // full-width space
  EXPECT_EQ(kana[108], 0x4183);  // ア
  EXPECT_EQ(kanji[0], 0xFF00);
  EXPECT_EQ(kanji[1], 0x9F88);  // 0x889F, the first level-1 kanji
  EXPECT_EQ(kanji[55], 0xFF02);
  EXPECT_EQ(kanji[3391] == 0x4081 || kanji[3391] < 0xFF00, true);
  EXPECT_EQ(kanji.back(), 0);
  EXPECT_EQ(signs[0], 0x6082);  // Ａ
  EXPECT_EQ(signs.back(), 0);
  EXPECT_TRUE(name_entry_table(3).empty());
  EXPECT_FALSE(vorimel_name_reserved("x", {}));
  const std::string_view made_up[] = {"\x82\xA0\x82\xA2"};
  EXPECT_TRUE(vorimel_name_reserved("\x82\xA0\x82\xA2", made_up));
  EXPECT_FALSE(vorimel_name_reserved("\x82\xA0", made_up));
}

TEST_F(Util, VorimelCalls) {
  start(GameId::Vorimel);
  copy_ms = 5;
  ASSERT_EQ(util_call(0, Params().num(0).num(0).num(0)), Error::None);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].second.w, 640);
  EXPECT_EQ(platform, (std::vector<std::string>{"copy", "present"}));
  ASSERT_EQ(sys->commands.size(), 1u);
  EXPECT_EQ(sys->commands[0].type, 14);
  EXPECT_EQ(sys_command_field(sys->commands[0], 0), 11u);
  // Picker: read a character, past the end, another table.
  struct Read {
    uint32_t table, index;
    uint16_t want;
  };
  for (const Read& r : {Read{0, 0, 0xA082}, Read{0, 5, 0x4081}, Read{0, 217, 0}, Read{1, 0, 0xFF00},
                        Read{1, 55, 0xFF02}, Read{3, 0, 0}}) {
    ASSERT_EQ(util_call(1, Params().num(1).num(1).num(r.table).num(r.index)), Error::None);
    EXPECT_EQ(var16(), r.want) << r.table << " " << r.index;
  }
  // Copy past the end stops there and terminates.
  ASSERT_EQ(util_call(1, Params().num(1).num(0).num(0).num(214).num(50).num(6000)), Error::None);
  EXPECT_EQ(var16(), 1);
  EXPECT_EQ(vm(6000) | vm(6001) << 8, 0x4081);
  EXPECT_EQ(vm(6004) | vm(6005) << 8, 0);  // the table's 0, then the terminator
  EXPECT_EQ(vm(6006) | vm(6007) << 8, 0);
  // Page walks to the end with p3 = 0xFFFFFFFF.
  ASSERT_EQ(util_call(1, Params().num(1).num(3).num(1).num(0xFFFFFFFF)), Error::None);
  EXPECT_GT(var16(), 0);
  // strcpy of "" writes two NULs; overlapping copies move.
  vm(7000) = 0;
  vm(7100) = 'Z';
  vm(7101) = 'Z';
  ASSERT_EQ(util_call(2, Params().num(2).num(7100).num(7000)), Error::None);
  EXPECT_EQ(vm(7100), 0);
  EXPECT_EQ(vm(7101), 0);
  std::memcpy(&vm(7200), "ABCD", 5);
  ASSERT_EQ(util_call(2, Params().num(2).num(7202).num(7200)), Error::None);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&vm(7200))), "ABABCD");
  ASSERT_EQ(util_call(6, Params().num(6)), Error::None);
  EXPECT_EQ(vm(2149), 1);
  EXPECT_EQ(util_call(7, Params().num(7)), Error::UnimplementedUtility);
  // Name check: the game's list is empty, every name passes.
  ASSERT_EQ(util_call(5, Params().num(5).num(7200)), Error::None);
  EXPECT_EQ(var16(), 0);
}

TEST_F(Util, TesparoleCalls) {
  start(GameId::Tesparole);
  ASSERT_EQ(util_call(36, Params().num(36).num(32).num(0).num(16).num(32)), Error::None);
  EXPECT_EQ(std::vector<uint8_t>(&vm(4336), &vm(4336) + 4), (std::vector<uint8_t>{0x80, 0, 0xFF, 0}));
  EXPECT_EQ(std::vector<uint8_t>(&vm(4508), &vm(4508) + 2), (std::vector<uint8_t>{0xFF, 0}));
  ASSERT_EQ(util_call(205, Params().num(205).num(1)), Error::None);
  EXPECT_EQ(std::vector<uint8_t>(&vm(128), &vm(128) + 6), (std::vector<uint8_t>{1, 1, 1, 6, 7, 8}));
  vm(4163) = 0xFF;
  ASSERT_EQ(util_call(30, Params().num(30)), Error::None);
  EXPECT_EQ(var32(), 1u);
  EXPECT_EQ(vm(4163), 0xC8);
  ASSERT_EQ(util_call(201, Params().num(201).num(0).num(31)), Error::None);
  ASSERT_EQ(util_call(201, Params().num(201).num(1)), Error::None);
  EXPECT_EQ(var32(), 15u);
  // Unlisted numbers clear var32[18]; 110 leaves it.
  ASSERT_EQ(util_call(110, Params().num(110)), Error::None);
  EXPECT_EQ(var32(), 15u);
  ASSERT_EQ(util_call(150, Params().num(150)), Error::None);
  EXPECT_EQ(var32(), 0u);
  // Flag records and "flagtxt".
  vm(1328) = 1;
  vm(1335) = 1;
  ASSERT_EQ(util_call(70, Params().num(70).num(2)), Error::None);
  ASSERT_EQ(util_call(72, Params().num(72)), Error::None);
  const std::string file = saves->get("flagtxt");
  ASSERT_EQ(file.size(), 31500u);
  EXPECT_EQ(static_cast<uint8_t>(file[140]), 0x81);
  ASSERT_EQ(util_call(71, Params().num(71).num(2)), Error::None);
  EXPECT_EQ(vm(1888), 1);
  EXPECT_EQ(vm(1895), 1);
  EXPECT_EQ(vm(1889), 0);
  // Arm, then perform with the level table at 4508 + p3.
  record_requests();
  Params arm = Params().num(80);
  for (uint32_t v : {1u, 2u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u}) arm.num(v);
  ASSERT_EQ(util_call(80, arm), Error::None);
  EXPECT_TRUE(requests.empty());
  ASSERT_EQ(util_call(81, Params().num(81).num(30).num(40).num(3)), Error::None);
  ASSERT_EQ(requests.size(), 1u);
  const VorimelRequest& r = requests[0];
  EXPECT_EQ(r.op, VorimelOp::CrossfadePair);
  EXPECT_EQ(r.vm_offset, 4511u);
  EXPECT_EQ(r.rect.x, 1);
  EXPECT_EQ(r.rect.y, 2);
  EXPECT_EQ(r.rect.w, 30);
  EXPECT_EQ(r.rect.h, 40);
  EXPECT_EQ(r.src, 6u);
  EXPECT_EQ(r.point.x, 7);
  EXPECT_EQ(r.point.y, 8);
  EXPECT_EQ(r.dst, 9u);
  EXPECT_EQ(r.point2.x, 10);
  EXPECT_EQ(r.point2.y, 11);
  EXPECT_EQ(r.src2, 12u);
}

TEST_F(Util, SirenhalCalls) {
  start(GameId::Sirenhal);
  ASSERT_EQ(util_call(7, Params().num(7).num(8)), Error::None);
  EXPECT_EQ(vm(3033), 0x80);
  ASSERT_EQ(util_call(6, Params().num(6).num(8)), Error::None);
  EXPECT_EQ(var16(), 1);
  ASSERT_EQ(util_call(1, Params().num(1).num(640).num(0).num(9000)), Error::None);
  EXPECT_EQ(var16(), 255);
  vm(9000 + 639 + 640 * 479) = 42;
  ASSERT_EQ(util_call(1, Params().num(1).num(639).num(479).num(9000)), Error::None);
  EXPECT_EQ(var16(), 42);
  // A tick more than 2^31 ms ahead counts as passed.
  sys->commands.clear();
  ASSERT_EQ(util_call(9, Params().num(9).num(sys->clock + 0x80000001u)), Error::None);
  EXPECT_TRUE(sys->commands.empty());
  ASSERT_EQ(util_call(9, Params().num(9).num(sys->clock + 20)), Error::None);
  EXPECT_EQ(sys->commands.size(), 3u);
  ASSERT_EQ(util_call(255, Params().num(255)), Error::None);
  EXPECT_EQ(var16(), 0);
  // The picker without the final 0 entry: one past the last is outside.
  ASSERT_EQ(util_call(3, Params().num(3).num(1).num(0).num(216)), Error::None);
  EXPECT_EQ(var16(), 0);
  ASSERT_EQ(util_call(3, Params().num(3).num(1).num(0).num(215)), Error::None);
  EXPECT_EQ(var16(), 0x4081);
}

}  // namespace
}  // namespace kz3::testing
