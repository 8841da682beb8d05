// The classic memory image: system variables in both layouts, the statement
// script loader (positions, labels, the name, the end slots, the raw-text,
// alternate-numbering and Korean checks, its errors) and the support
// services over bank 0's system area.
#include "graphics_support.h"
#include "support/test_heap.h"

namespace kz3::testing {
namespace {

// A script file: header word H, the dictionary, then the code.
Bytes script(const Bytes& dictionary, const Bytes& code) {
  Bytes f;
  // The header word counts its own two bytes, so it is also the file offset of the first code
  // byte: a four-byte dictionary gives 6, an empty one gives 2.
  append_le16(f, static_cast<uint32_t>(2 + dictionary.size()));
  f.insert(f.end(), dictionary.begin(), dictionary.end());
  f.insert(f.end(), code.begin(), code.end());
  return f;
}

// Registers the bytes under the name, then loads them. The rig's memory and state carry over
// between calls, so a second load sees the position, size and slots that the first one left;
// several tests below depend on that.
Result<uint16_t> load(StatementRig& rig, const std::string& name, const Bytes& bytes) {
  rig.files[name] = bytes;
  return classic_load_file_to_memory(*rig.state, name);
}

TEST(ClassicMemory, SystemVariablesInBothLayouts) {
  auto m = make_memory();
  // Until the mode byte is set below, a variable's index is also its slot. Slots are 16-bit words
  // starting at 0xE256, so variable 10 lies 20 bytes in.
  classic_write_system_var(*m, 10, 0x1234);
  EXPECT_EQ(word_at(*m, 0xE256 + 20), 0x1234);
  // Slot 0x7FFF lies past the bank: the address wraps within 16 bits.
  classic_write_system_slot(*m, 0x7FFF, 0xBEEF);
  // 0xE256 + 0xFFFE is 0x1E254, which wraps to 0xE254, the word just below slot 0.
  EXPECT_EQ(word_at(*m, (0xE256 + 0xFFFE) & 0xFFFF), 0xBEEF);

  m->bytes[kClassicModeByte] = 1;
  struct Case {
    uint32_t index, slot;
  };
  // In this layout some variables share a slot: 12 and 21 both use slot 12, 17 and 28 both use
  // slot 28. Each case therefore writes a value made from its own index right before reading it
  // back.
  const Case cases[] = {{6, 14},  {7, 7},   {8, 13},  {9, 32},  {10, 191}, {11, 192}, {12, 12},
                        {13, 24}, {17, 28}, {19, 30}, {21, 12}, {22, 18},  {27, 23},  {28, 28}};
  for (const Case& c : cases) {
    EXPECT_EQ(classic_system_var_slot(*m, c.index), c.slot) << c.index;
    classic_write_system_slot(*m, c.slot, static_cast<uint16_t>(0x4000 + c.index));
    EXPECT_EQ(classic_read_system_var(*m, c.index), 0x4000 + c.index) << c.index;
  }
}

TEST(ClassicLoader, HeaderWordAndStartPosition) {
  StatementRig rig;
  // The start position is the load position plus the header word. Words 0 and 1 are accepted
  // although they are too small to cover the word itself.
  Result<uint16_t> r = load(rig, "A.MES", {0x00, 0x00, 0x11, 0x22});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(rig.state->dictionary_size, 0u);
  r = load(rig, "A.MES", {0x01, 0x00, 0x11, 0x22});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, 1);
  r = load(rig, "A.MES", script({0x82, 0xA0, 0x82, 0xA2}, {0x11}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, 6);
  // The size counts two-byte entries, not bytes: a header word of 6 leaves four dictionary bytes,
  // hence 2.
  EXPECT_EQ(rig.state->dictionary_size, 2u);
  EXPECT_EQ(rig.memory->bytes[2], 0x82);  // the bank's copy
  EXPECT_EQ(rig.state->code[5], 0xA2);
}

TEST(ClassicLoader, PreferredPositionKeepsLabelsOutsideTheScript) {
  StatementRig rig;
  StatementDialectState& s = *rig.state;
  classic_write_system_slot(*rig.memory, 99, 0xD800);  // out of range: slot 89
  classic_write_system_slot(*rig.memory, 89, 0x3000);
  Result<uint16_t> r = load(rig, "A.MES", script({}, Bytes(98, 0x11)));
  ASSERT_TRUE(r.ok());
  // The chosen position 0x3000 plus the header word 2 of a script without a dictionary.
  EXPECT_EQ(r.value, 0x3002);

  classic_write_system_slot(*rig.memory, 99, 0x4000);
  // This load gives the next one a previous script to clear up after: 98 code bytes and the header
  // word make 100 bytes, at 0x4000 to 0x4063.
  ASSERT_TRUE(load(rig, "B.MES", script({}, Bytes(98, 0x11))).ok());
  s.labels[0] = 0x3FFF;  // below the script
  s.labels[1] = 0x4000;
  s.labels[2] = 0x4063;  // the previous script's last byte
  s.labels[3] = 0x4064;  // past it
  s.handlers[1] = 0x4010;
  s.in_handler = 1;
  rig.layers[4].state = 255;
  // The new script has only four bytes, yet the label at 0x4063 is cleared as well: the range that
  // counts is the previous script's 100 bytes. Labels just outside that range, 0x3FFF and 0x4064,
  // survive.
  r = load(rig, "C.MES", script({}, {0x11, 0x12}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, 0x4002);
  EXPECT_EQ(s.load_position, 0x4000);
  EXPECT_EQ(s.loaded_size, 4u);
  EXPECT_EQ(s.labels[0], 0x3FFF);
  EXPECT_EQ(s.labels[1], 0);
  EXPECT_EQ(s.labels[2], 0);
  EXPECT_EQ(s.labels[3], 0x4064);
  EXPECT_EQ(s.handlers[1], 0);
  EXPECT_EQ(s.in_handler, 0);
  EXPECT_EQ(rig.layers[4].state, 0);
}

TEST(ClassicLoader, NameAndEndSlots) {
  StatementRig rig;
  ClassicMemory& m = *rig.memory;
  // Filling the name field with non-zero bytes proves that the load writes the terminator itself:
  // 31 characters are kept from the 40, and the zero goes to 0xE01F.
  std::memset(m.bytes + 0xE000, 0xEE, 32);
  const std::string name(40, 'N');
  classic_write_system_slot(m, 98, 5);  // neither 0 nor the previous size
  ASSERT_TRUE(load(rig, name, script({}, Bytes(98, 0x11))).ok());
  EXPECT_EQ(classic_mes_name(m), std::string(31, 'N'));
  EXPECT_EQ(m.bytes[0xE01F], 0);
  EXPECT_EQ(classic_read_system_slot(m, 88), 100);
  EXPECT_EQ(classic_read_system_slot(m, 98), 5);

  // The previous size is replaced; the end slot stops at 0xD800; the bank
  // keeps nothing from 0xE000 on, the code copy takes it.
  ASSERT_TRUE(load(rig, "BIG.MES", script({}, Bytes(60000, 0xAB))).ok());
  // Slot 88 held 100, exactly the previous size, so the load may overwrite it. The script is
  // 60,002 bytes long, beyond the limit of 0xD800 (55,296), so the limit is stored.
  EXPECT_EQ(classic_read_system_slot(m, 88), 0xD800);
  EXPECT_EQ(m.bytes[0xDFFF], 0xAB);
  EXPECT_EQ(m.bytes[0xE020], 0);
  EXPECT_EQ(rig.state->code[59999], 0xAB);
}

TEST(ClassicLoader, ScriptsAreCutAtTheMemoriesEnds) {
  StatementRig rig;
  // One below the 0xD800 that was refused as a position above, so this start is still accepted.
  classic_write_system_slot(*rig.memory, 99, 0xD7FF);
  ASSERT_TRUE(load(rig, "A.MES", script({}, Bytes(0x3000, 0xCD))).ok());
  // The file has 0x3002 bytes, but from 0xD7FF only 0x10000 - 0xD7FF = 0x2801 fit into the code
  // copy, and the recorded size is the cut one.
  EXPECT_EQ(rig.state->loaded_size, 0x2801u);
  EXPECT_EQ(rig.state->code[0xFFFF], 0xCD);
  // The bank's copy ends sooner, at 0xDFFF, after 0x801 bytes, so script bytes do not spill into
  // the name field at 0xE000.
  EXPECT_EQ(rig.memory->bytes[0xDFFF], 0xCD);
  EXPECT_EQ(rig.memory->bytes[0xE01F], 0);
}

TEST(ClassicLoader, Errors) {
  StatementRig rig;
  TestHeap heap;
  // Loads now allocate from the counting heap, so a block still held after a failed load would
  // show in its live count.
  rig.state->allocator = heap.allocator();
  EXPECT_EQ(classic_load_file_to_memory(*rig.state, "NONE.MES").error, Error::FileNotFound);
  EXPECT_EQ(load(rig, "ONE.MES", {0x05}).error, Error::UnexpectedEof);
  EXPECT_EQ(heap.live, 0);
  EXPECT_EQ(classic_mes_name(*rig.memory), "ONE.MES");  // the load itself happened
}

TEST(ClassicLoader, RawTextFlag) {
  struct Case {
    const char* what;
    uint8_t archive;
    std::string name;
    Bytes dictionary, code;
    uint8_t want;
  };
  // Two dictionary entries of two bytes each. The cases below refer to them from the code by the
  // single bytes 0x80 and 0x81. In the last case 0x80 is an operand of 0x04, so it does not count
  // as a reference.
  const Bytes two = {0x82, 0xA0, 0x82, 0xA2};
  const Case cases[] = {
      {"not an archive game", 0, "A.MES", {}, {0x11}, 0},
      {"no dictionary", 1, "A.MES", {}, {0x11}, 1},
      {"a .M script", 1, "A.M", {}, {0x11}, 0},
      {"no code after the dictionary", 1, "A.MES", two, {}, 1},
      {"no dictionary byte in the code", 1, "A.MES", two, {0x11, 0x20}, 1},
      {"a dictionary byte before a letter", 1, "A.MES", two, {0x81, 0x41}, 0},
      {"a dictionary byte before a digit", 1, "A.MES", two, {0x81, 0x31, 0xD0}, 0},
      {"a byte from 0xD0", 1, "A.MES", two, {0x81, 0x41, 0xD1}, 1},
      {"dictionary bytes inside operands are skipped", 1, "A.MES", two, {0x04, 0x80, 0x20}, 1},
  };
  for (const Case& c : cases) {
    StatementRig rig;
    // The flag is worked out during the load, so this must be set first.
    rig.state->archive_game = c.archive;
    ASSERT_TRUE(load(rig, c.name, script(c.dictionary, c.code)).ok()) << c.what;
    EXPECT_EQ(rig.state->raw_text, c.want) << c.what;
  }
}

TEST(ClassicLoader, AlternateNumberingInTheEarlierLayout) {
  struct Case {
    const char* what;
    uint8_t mode;
    Bytes code;
    uint8_t want;
  };
  // The matching code is 0x04 0x13, then either a digit or 0x07 with one more byte, then 3, 2, 1,
  // 0. The first case puts another byte in front, so the sequence has to be found away from the
  // start of the code.
  const Case cases[] = {
      {"digit form", 1, {0x11, 0x04, 0x13, 0x31, 0x03, 0x02, 0x01, 0x00}, 1},
      {"0x07 form", 1, {0x04, 0x13, 0x07, 0x55, 0x03, 0x02, 0x01, 0x00}, 1},
      {"current layout", 0, {0x04, 0x13, 0x31, 0x03, 0x02, 0x01, 0x00}, 0},
      {"another statement", 1, {0x04, 0x14, 0x31, 0x03, 0x02, 0x01, 0x00}, 0},
  };
  for (const Case& c : cases) {
    StatementRig rig;
    rig.memory->bytes[kClassicModeByte] = c.mode;
    ASSERT_TRUE(load(rig, "A.MES", script({}, c.code)).ok()) << c.what;
    EXPECT_EQ(rig.state->alternate_numbering, c.want) << c.what;
    // Variable 22 must hold 0xE3D8 exactly when the numbering is the alternate one. Comparing two
    // truth values also catches a write in the cases that should not match.
    EXPECT_EQ(classic_read_system_var(*rig.memory, 22) == 0xE3D8, c.want == 1) << c.what;
  }
}

TEST(ClassicLoader, KoreanEditionsWithJapaneseScripts) {
  struct Case {
    const char* what;
    uint8_t font_kind;
    Bytes dictionary, code;
    uint8_t page;
  };
  // Four Shift-JIS kana pairs. In the case with kana in the code the same pairs appear with 0x20
  // taken off the lead byte: 0x82 0xA0 becomes 0x62 0xA0.
  const Bytes kana = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x83, 0x41};
  const Bytes hangul = {0xB0, 0xA1, 0xB0, 0xA2, 0xB0, 0xA4, 0xB0, 0xA5};
  const Case cases[] = {
      {"kana in the dictionary", 0, kana, {0x11}, 0},
      {"hangul in the dictionary", 0, hangul, {0x11}, 1},
      {"a bitmap font keeps the page", 2, kana, {0x11}, 1},
      {"kana in the code", 0, {}, {0x62, 0xA0, 0x62, 0xA2, 0x63, 0x41, 0x62, 0xA4}, 0},
      {"kana and as much hangul", 0, kana, {0xB0, 0xA1, 0xB0, 0xA2, 0xB0, 0xA3}, 1},
  };
  for (const Case& c : cases) {
    StatementRig rig;
    // Every case starts on page 1, so an expected 0 means that the loader switched the page and an
    // expected 1 that it left it alone.
    rig.text.code_page = 1;
    rig.text.font_kind = c.font_kind;
    ASSERT_TRUE(load(rig, "A.MES", script(c.dictionary, c.code)).ok()) << c.what;
    EXPECT_EQ(rig.text.code_page, c.page) << c.what;
  }
}

TEST(ClassicSupport, StateBlocks) {
  auto m = make_memory();
  // Bytes 544 and 545 of the block are the mark, which lands at 0xE000 + 544 = 0xE220. The 544
  // bytes before it are the head, copied on their own when the mark is 0 or the block is shorter
  // than 3,072 bytes.
  Bytes block(kClassicFlagBlock, 0x5A);
  block[544] = 0;
  block[545] = 0;
  struct Case {
    const char* what;
    uint16_t mark;
    size_t length;
    bool head, whole;
  };
  const Case cases[] = {
      {"mark 0", 0, 3072, true, false},         {"mark 0x1234", 0x1234, 3072, true, true},
      {"3,071 bytes", 0x1234, 3071, true, false}, {"544 bytes", 0x1234, 544, true, false},
      {"543 bytes", 0x1234, 543, false, false},
  };
  for (const Case& c : cases) {
    std::memset(m->bytes + 0xE000, 0x11, kClassicFlagBlock);
    block[544] = static_cast<uint8_t>(c.mark);
    block[545] = static_cast<uint8_t>(c.mark >> 8);
    classic_load_state_block(*m, block.data(), c.length);
    EXPECT_EQ(m->bytes[0xE000], c.head ? 0x5A : 0x11) << c.what;
    EXPECT_EQ(m->bytes[0xE21F], c.head ? 0x5A : 0x11) << c.what;
    // After a whole load this word holds 0xE256, the address of slot 0, and not the mark 0x1234
    // from the block. 0x1111 is the untouched filler.
    EXPECT_EQ(word_at(*m, 0xE220), c.whole ? 0xE256 : 0x1111) << c.what;
    EXPECT_EQ(m->bytes[0xEBFF], c.whole ? 0x5A : 0x11) << c.what;
    EXPECT_EQ(m->bytes[0xEC00], 0) << c.what;
  }
}

TEST(ClassicSupport, NamesPositionsAndGlyphs) {
  auto m = make_memory();
  // All 32 bytes are used and no zero follows, so the reader has to stop by length; the B behind
  // the field would show an overrun.
  std::memset(m->bytes + 0xE000, 'A', 32);
  m->bytes[0xE020] = 'B';
  EXPECT_EQ(classic_mes_name(*m), std::string(32, 'A'));
  m->bytes[0xE003] = 0;
  EXPECT_EQ(classic_mes_name(*m), "AAA");

  StatementRig rig;
  uint8_t* code = rig.state->code;
  // Each byte gives its value without the two lowest bits, six bits per step: 1, 2 and 3 make 1 *
  // 4096 + 2 * 64 + 3 = 4227.
  code[0x100] = 0x07, code[0x101] = 0x0B, code[0x102] = 0x0F;
  uint16_t at = 0x100;
  EXPECT_EQ(classic_read_code_position(*rig.state, at), 4227);
  EXPECT_EQ(at, 0x103);
  // The three bytes run across the end of the 64 KB code, so the position wraps and ends at 1. Of
  // the first byte only four bits survive in a 16-bit result: 0xFF gives 63, of which 15 remains.
  code[0xFFFE] = 0xFF, code[0xFFFF] = 0x07, code[0] = 0x03;
  at = 0xFFFE;
  EXPECT_EQ(classic_read_code_position(*rig.state, at), (15 << 12) | (1 << 6) | 0);
  EXPECT_EQ(at, 1);

  struct Glyph {
    uint16_t code, glyph;
    uint8_t valid;
  };
  // Each lead byte holds 188 glyphs, and trail byte 0x7F is skipped. 0x829F is 112 + 188 + (0x9F -
  // 0x40 - 1) = 394. Lead bytes jump from 0x9F to 0xE0, so 0xE040 is 112 + 31 * 188 = 5940. Codes
  // outside the ranges give glyph 0 with valid 0.
  const Glyph glyphs[] = {{0x8140, 112, 1}, {0x829F, 394, 1}, {0xE040, 5940, 1},
                          {0x817F, 0, 0},   {0xF040, 0, 0},   {0x8180, 112 + 63, 1},
                          {0x81FC, 112 + 94 + 93, 1}, {0x81FD, 0, 0}, {0x813F, 0, 0}};
  for (const Glyph& g : glyphs) {
    const ClassicGlyphIndex r = classic_sjis_glyph_index(g.code);
    EXPECT_EQ(r.glyph, g.glyph) << std::hex << g.code;
    EXPECT_EQ(r.valid, g.valid) << std::hex << g.code;
  }
}

}  // namespace
}  // namespace kz3::testing
