// The brenn95 script loader and block interpreter: entry offsets and the
// bank's capacity, flags, variables and arrays, text characters and the
// dictionary, blocks, loops, conditionals, jumps, calls, procedures, the
// nesting limit, and the top-level flows as engine main takes them.
#include <gtest/gtest.h>

#include "brenn95/brenn95_fixture.h"

namespace kz3::b95test {
namespace {

using kz3::tools::b95_number;
using kz3::tools::b95_wrap_block;

// A loader over a bank of `capacity` bytes whose load_asset answers `file`.
struct LoaderRig {
  std::vector<uint8_t> guest = std::vector<uint8_t>(kBrenn95GuestSize, 0);
  std::vector<uint8_t> bank;
  std::vector<uint8_t> file;
  Brenn95ScriptLoader loader;
  InterpRig interp;
  uint64_t traced = 0;
  explicit LoaderRig(size_t capacity) : bank(capacity, 0) {
    loader.name_field = guest;
    loader.code_area = bank;
  }
  Error load(std::string_view name = "A.MES") {
    Brenn95LoaderHooks h;
    h.context = this;
    h.load_asset = [](void* ctx, std::string_view) {
      Brenn95AssetResult a;
      a.contents = static_cast<LoaderRig*>(ctx)->file;
      return a;
    };
    h.trace_asset_load = [](void* ctx, const Brenn95AssetResult&) {
      ++static_cast<LoaderRig*>(ctx)->traced;
      return Error::None;
    };
    return brenn95_load_script(loader, interp.in, h, name);
  }
};

TEST(Brenn95Loader, EntryOffsetsAndTheBanksCapacity) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    Error want;
  };
  std::vector<uint8_t> exact(131072, 0);
  exact[0] = 2;
  std::vector<uint8_t> over(131073, 0);
  over[0] = 2;
  const Case cases[] = {
      {"entry 0", {0, 0, 0}, Error::InvalidEntryOffset},
      {"entry 1", {1, 0, 0}, Error::InvalidEntryOffset},
      {"entry 3", {3, 0, 0, 0}, Error::InvalidEntryOffset},
      {"exactly the bank", exact, Error::None},
      {"one byte more", over, Error::Brenn95ScriptExceedsCodeBank},
  };
  for (const Case& c : cases) {
    LoaderRig rig(131072);
    rig.file = c.file;
    EXPECT_EQ(rig.load(), c.want) << c.what;
  }
  // An entry offset not below the bank's capacity.
  LoaderRig small(4);
  small.file = {4, 0, 0, 0};
  EXPECT_EQ(small.load(), Error::InvalidEntryOffset);
  LoaderRig named(64);
  named.file = {2, 0, 0};
  EXPECT_EQ(named.load(std::string(32, 'x')), Error::Brenn95ScriptNameTooLong);
  EXPECT_EQ(named.load(std::string(31, 'x')), Error::None);
  EXPECT_EQ(named.guest[31], 0);
  EXPECT_EQ(named.traced, 1u);
  EXPECT_EQ(named.loader.loaded_length, 3u);
  // The next load clears what the last one left.
  named.bank[2] = 0x55;
  named.file = {2, 0};
  EXPECT_EQ(named.load(), Error::None);
  EXPECT_EQ(named.bank[2], 0);
}

TEST(Brenn95Interp, StatementsChangeGuestMemory) {
  InterpRig rig;
  // Flag 5 := 20 keeps to 15 in byte 34's high nibble, flag 4 untouched.
  rig.guest[34] = 0x03;
  rig.load({2, 0, 0x0A, 0x35, 0x07, 0x50, 0x03, 0x00});
  EXPECT_EQ(rig.run().error, Error::None);
  EXPECT_EQ(rig.guest[34], 0xF3);

  // Variables; flags by a computed index; word and byte arrays.
  InterpRig v;
  v.load(cat({{2, 0},
              {12, 7},
              b95_number(1234),
              {11},
              b95_number(6),
              b95_number(1),
              {2},
              b95_number(2),
              {13, 0x40},
              b95_number(3),
              b95_number(11),
              {2},
              b95_number(12),
              {0}}));
  ASSERT_EQ(v.run().error, Error::None);
  EXPECT_EQ(load_le16(v.guest.data() + 1952 + 14), 1234);
  EXPECT_EQ(v.guest[35], 0x21);  // flags 6 and 7
  EXPECT_EQ(load_le16(v.guest.data() + 2134 + 6), 11);
  EXPECT_EQ(load_le16(v.guest.data() + 2134 + 8), 12);
  // Byte arrays: variable A holds the base, the word at 2,134 is
  // subtracted from the index; an index below it wraps past the image.
  InterpRig byte;
  store_le16(byte.guest.data() + 2082, 10);
  store_le16(byte.guest.data() + 2134, 1);
  byte.load(cat({{2, 0, 14, 0x41}, b95_number(3), b95_number(77), {0}}));
  ASSERT_EQ(byte.run().error, Error::None);
  EXPECT_EQ(byte.guest[10 + 2 + 2334], 77);
  InterpRig wrap;
  store_le16(wrap.guest.data() + 2134, 5);
  wrap.load(cat({{2, 0, 14, 0x41}, b95_number(0), b95_number(1), {0}}));
  EXPECT_EQ(wrap.run().error, Error::MemoryAccessOutOfBounds);
}

TEST(Brenn95Interp, TextCharactersAndTheDictionary) {
  struct Case {
    const char* what;
    uint16_t flags;
    std::vector<uint8_t> script;
    uint16_t want;
  };
  const Case cases[] = {
      {"dictionary entry 0", 0x7E00, {4, 0, 0x82, 0xA0, 0xD0, 0x00}, 0xA082},
      {"bit 3 makes 0xD0 a lead byte", 0x7E08, {4, 0, 0x82, 0xA0, 0xD0, 0x41, 0x00}, 0x41D0},
      {"a lead below 0xD0 gains 0x20", 0x7E00, {2, 0, 0x62, 0x56, 0x00}, 0x5682},
  };
  for (const Case& c : cases) {
    InterpRig rig;
    store_le16(rig.guest.data() + 2152, c.flags);
    rig.load(c.script);
    EXPECT_EQ(rig.run().error, Error::None) << c.what;
    ASSERT_EQ(rig.text.size(), 1u) << c.what;
    EXPECT_EQ(rig.text[0].code, c.want) << c.what;
    EXPECT_EQ(rig.text[0].double_byte, 1) << c.what;
  }
  InterpRig missing;
  missing.load({4, 0, 0x82, 0xA0, 0xD1, 0x00});
  EXPECT_EQ(missing.run().error, Error::MissingDictionaryEntry);
  InterpRig literal;
  literal.load({2, 0, 6, 'H', 'i', 6, 0});
  ASSERT_EQ(literal.run().error, Error::None);
  ASSERT_EQ(literal.text.size(), 2u);
  EXPECT_EQ(literal.text[1].code, 'i');
  EXPECT_EQ(literal.text[1].double_byte, 0);
  InterpRig token;
  token.load({2, 0, 0x30});
  EXPECT_EQ(token.run().error, Error::InvalidStatementToken);
}

TEST(Brenn95Interp, LoopsBreaksConditionalsAndProcedures) {
  using kz3::tools::b95_params;
  // A loop counting variable Z (0x5A, variable 90) down from 3, each round
  // printing "x".
  InterpRig loop;
  store_le16(loop.guest.data() + 2082 + 50, 3);
  loop.load(cat({{2, 0, 4, 0x10, 0, 0x5A, 3},
                 b95_wrap_block(cat({{12, 90}, {0x5A, 0x31, 0x21, 3}, {6, 'x', 6}})),
                 {0}}));
  ASSERT_EQ(loop.run().error, Error::None);
  EXPECT_EQ(loop.text.size(), 3u);
  EXPECT_EQ(load_le16(loop.guest.data() + 2082 + 50), 0);

  // 4 0x12 inside a loop ends it after one round.
  InterpRig brk;
  brk.load(cat({{2, 0, 4, 0x10, 0, 0x31, 3}, b95_wrap_block({6, 'y', 6, 4, 0x12}), {6, 'z', 6, 0}}));
  ASSERT_EQ(brk.run().error, Error::None);
  ASSERT_EQ(brk.text.size(), 2u);
  EXPECT_EQ(brk.text[1].code, 'z');

  // if 0 {a} else if 1 {b} else {c}
  InterpRig cond;
  cond.load(cat({{2, 0, 15, 0x30, 3},
                 b95_wrap_block({6, 'a', 6}),
                 {2, 15, 0x31, 3},
                 b95_wrap_block({6, 'b', 6}),
                 {2},
                 b95_wrap_block({6, 'c', 6}),
                 {6, 'd', 6, 0}}));
  ASSERT_EQ(cond.run().error, Error::None);
  ASSERT_EQ(cond.text.size(), 2u);
  EXPECT_EQ(cond.text[0].code, 'b');
  EXPECT_EQ(cond.text[1].code, 'd');
  InterpRig other;
  other.load(cat({{2, 0, 15, 0x30, 3}, b95_wrap_block({6, 'a', 6}), {2}, b95_wrap_block({6, 'c', 6}), {0}}));
  ASSERT_EQ(other.run().error, Error::None);
  ASSERT_EQ(other.text.size(), 1u);
  EXPECT_EQ(other.text[0].code, 'c');

  // Procedure 3 defined, called twice; 48 and undefined ones refused.
  InterpRig proc;
  proc.load(cat({{2, 0, 18}, b95_params({b95_num(3), b95_block({6, 'p', 6})}), {19},
                 b95_params({b95_num(3)}), {19}, b95_params({b95_num(3)}), {0}}));
  ASSERT_EQ(proc.run().error, Error::None);
  EXPECT_EQ(proc.text.size(), 2u);
  InterpRig big;
  big.load(cat({{2, 0, 18}, b95_params({b95_num(48), b95_block({0})}), {0}}));
  EXPECT_EQ(big.run().error, Error::ProcedureIndexOutOfBounds);
  InterpRig undefined;
  undefined.load(cat({{2, 0, 19}, b95_params({b95_num(7)}), {0}}));
  EXPECT_EQ(undefined.run().error, Error::UndefinedProcedure);
  InterpRig not_block;
  not_block.load(cat({{2, 0, 18}, b95_params({b95_num(1), b95_num(2)}), {0}}));
  EXPECT_EQ(not_block.run().error, Error::InvalidBlockParameter);

  // A call (4 0x2A) returns with 4 0x2B; a jump leaves every block.
  InterpRig call;
  call.load({2, 0, 4, 0x2A, 12, 0, 0, 0, 6, 'b', 6, 0, 6, 'a', 6, 4, 0x2B});
  ASSERT_EQ(call.run().error, Error::None);
  ASSERT_EQ(call.text.size(), 2u);
  EXPECT_EQ(call.text[0].code, 'a');
  EXPECT_EQ(call.text[1].code, 'b');
  InterpRig jump;
  jump.load({2, 0, 4, 0x10, 0, 0x31, 3, 1, 1, 4, 0x29, 16, 0, 0, 0, 0, 0, 0});
  const Brenn95BlockResult j = jump.run();
  EXPECT_EQ(j.flow, Brenn95Flow::Jump);
  EXPECT_EQ(jump.in.depth, 0u);
  EXPECT_EQ(brenn95_pc(jump.in), 16u);
}

TEST(Brenn95Interp, NestingStopsAtItsLimit) {
  // 1,024 walks nest (the top-level one first); the next one is refused.
  for (uint32_t blocks : {1023u, 1024u}) {
    InterpRig rig;
    std::vector<uint8_t> s{2, 0};
    s.insert(s.end(), blocks, 1);
    s.insert(s.end(), blocks, 0);
    s.push_back(0);
    rig.load(s);
    const Brenn95BlockResult b = rig.run();
    EXPECT_EQ(b.error, blocks == 1023 ? Error::None : Error::ControlStackOverflow) << blocks;
    EXPECT_EQ(rig.in.depth, 0u);
  }
}

TEST(Brenn95Interp, NativeCallsLeaveThroughTheHook) {
  InterpRig rig;
  rig.load({2, 0, 0x11, 4, 0x34, 0x1A, 4, 0x2C, 4, 0x22, 0});
  ASSERT_EQ(rig.run().error, Error::None);
  ASSERT_EQ(rig.calls.size(), 3u);
  EXPECT_EQ(rig.calls[0].group, kBrenn95Core);
  EXPECT_EQ(rig.calls[0].number, 0x11);
  EXPECT_EQ(rig.calls[1].group, kBrenn95System);
  EXPECT_EQ(rig.calls[1].number, 0x34);
  EXPECT_EQ(rig.calls[2].number, 0x1A);
}

TEST(Brenn95Interp, EngineMainsLoopTakesTheTopLevelFlows) {
  struct Case {
    const char* what;
    std::vector<uint8_t> script;
    Error want;
    uint32_t flow_word;  // guest dword 8324 after the run
    bool quit = false;   // the window is closed as the run starts
  };
  const Case cases[] = {
      {"flag store and a normal end", {2, 0, 0x0A, 0x35, 0x07, 0x50, 0x03, 0x00}, Error::None,
       0x10000},
      {"break outside a loop", {2, 0, 4, 0x12}, Error::UnhandledBrenn95TopLevelFlow, 0x10000000},
      {"return outside a call", {2, 0, 4, 0x2B}, Error::UnhandledBrenn95TopLevelFlow, 0x10000000},
      {"walking off the end meets zeros", {2, 0, 0x0A, 0x31, 0x31, 3}, Error::None, 0x10000},
      // Core 25 selector 32767 (the constant 9 1C FC FC) ends the game.
      {"the script ends the game", {2, 0, 0x19, 9, 0x1C, 0xFC, 0xFC, 3, 0}, Error::None,
       0x10000000},
      {"the window is closed in a wait", script_of({0x16, 0x37, 3}), Error::None, 0x10000000,
       true},
  };
  for (const Case& c : cases) {
    Brenn95Rig rig;
    if (c.quit) {
      fake().events.push_back(SDL_Event{});
      fake().events.back().type = SDL_QUIT;
    }
    EXPECT_EQ(rig.play(c.script), c.want) << c.what;
    EXPECT_EQ(rig.dword(8324), c.flow_word) << c.what;
  }
  Brenn95Rig flag;
  ASSERT_EQ(flag.play({2, 0, 0x0A, 0x35, 0x07, 0x50, 0x03, 0x00}), Error::None);
  EXPECT_EQ(flag.rt().guest[34], 0xF0);
}

}  // namespace
}  // namespace kz3::b95test
