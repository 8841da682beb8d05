// The classic 16-colour pictures: layout recognition, the code-table streams
// and their commands, the strip bit streams of both byte orders, their
// errors, and every allocation failing in turn.
#include "graphics_support.h"
#include "support/test_heap.h"

namespace kz3::testing {
namespace {

// The 40-byte header of a code-table part (columns, lines), palette zero.
Bytes part_header(uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
  Bytes b;
  append_le16(b, x);
  append_le16(b, y);
  append_le16(b, width);
  append_le16(b, height);
  b.resize(40, 0);
  return b;
}

Bytes table_of(uint8_t first, size_t n) {
  Bytes t;
  for (size_t i = 0; i < n; ++i) t.push_back(static_cast<uint8_t>(first + i));
  return t;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The four plane bytes of eight pixel colours.
Bytes planes_of(const uint8_t (&colours)[8]) {
  Bytes p(4, 0);
  for (int k = 0; k < 8; ++k)
    for (int b = 0; b < 4; ++b)
      if (colours[k] >> b & 1) p[b] |= static_cast<uint8_t>(0x80 >> k);
  return p;
}

// A literal group in a stream: the lead byte (colour bit 3) first.
Bytes literal(const uint8_t (&colours)[8]) {
  const Bytes p = planes_of(colours);
  return {p[3], p[0], p[1], p[2]};
}

std::vector<uint32_t> decode_part(bool codes24, const Bytes& part, uint32_t rows,
                                  ClassicLineLimit limit = {}, Error* error = nullptr) {
  std::vector<uint32_t> groups(rows, 0);
  const ClassicGroupBuffer out{groups.data(), 1, rows};
  const Error e = codes24 ? classic_decode_codes24(part, limit, 0, out)
                          : classic_decode_codes16(part, limit, 0, out);
  if (error) *error = e;
  EXPECT_TRUE(error || e == Error::None) << error_name(e);
  return groups;
}

uint32_t group_of(const uint8_t (&colours)[8]) {
  uint32_t g = 0;
  for (int k = 0; k < 8; ++k) g |= uint32_t{colours[k]} << (4 * k);
  return g;
}

TEST(ClassicCodeTables, StreamKindSelectsTheDecoder) {
  struct Case {
    const char* what;
    Bytes part;
    bool codes16;
  };
  const Bytes distinct16 = table_of(0xE0, 16);
  const Case cases[] = {
      {"55 bytes", Bytes(55, 0), false},
      {"56 bytes", Bytes(56, 0), true},
      {"63 bytes", Bytes(63, 0), true},
      {"24 different bytes", concat({part_header(0, 0, 1, 1), table_of(0xE0, 24)}), false},
      {"a repeat of the table after it",
       concat({part_header(0, 0, 1, 1), distinct16, {1, 2, 3, 4, 5, 6, 7, 0xE3}}), true},
      {"a repeat inside the data's first bytes",
       concat({part_header(0, 0, 1, 1), distinct16, {1, 2, 3, 1, 5, 6, 7, 8}}), true},
      {"a repeat inside the 16 bytes",
       concat({part_header(0, 0, 1, 1), table_of(0xE0, 15), {0xE0}, table_of(0x10, 8)}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(classic_planar_stream_kind(c.part), c.codes16) << c.what;
}

TEST(ClassicCodeTables, EmptyStreamsAndShortParts) {
  Error e = Error::None;
  const Bytes p56 = concat({part_header(0, 0, 1, 2), table_of(0xE0, 16)});
  const Bytes p64 = concat({part_header(0, 0, 1, 2), table_of(0xE0, 24)});
  EXPECT_EQ(decode_part(false, p56, 2), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(decode_part(true, p64, 2), (std::vector<uint32_t>{0, 0}));
  decode_part(true, p56, 2, {}, &e);
  EXPECT_EQ(e, Error::TruncatedInput);
  decode_part(false, Bytes(p56.begin(), p56.end() - 1), 2, {}, &e);
  EXPECT_EQ(e, Error::TruncatedInput);
  // No columns, no rows, or wider than the buffer.
  decode_part(false, concat({part_header(0, 0, 0, 2), table_of(0xE0, 16)}), 2, {}, &e);
  EXPECT_EQ(e, Error::InvalidDimensions);
  decode_part(false, concat({part_header(0, 0, 1, 0), table_of(0xE0, 16)}), 2, {}, &e);
  EXPECT_EQ(e, Error::InvalidDimensions);
  decode_part(false, p56, 2, {0, 1}, &e);
  EXPECT_EQ(e, Error::InvalidDimensions);
  decode_part(false, concat({part_header(0, 0, 2, 1), table_of(0xE0, 16)}), 2, {}, &e);
  EXPECT_EQ(e, Error::InvalidDimensions);
}

TEST(ClassicCodeTables, LiteralsAndTheirEscape) {
  // 00 80 00 00: lead byte 0 is colour bit 3, then planes 0, 1, 2.
  const Bytes part = concat({part_header(0, 0, 1, 3), table_of(0xE0, 16),
                             {0x00, 0x80, 0x00, 0x00},
                             // A table byte twice: a literal with that lead.
                             {0xE5, 0xE5, 0x80, 0x00, 0x00},
                             // A literal cut by the end: the rest reads 0.
                             {0x80}});
  const std::vector<uint32_t> g = decode_part(false, part, 3);
  EXPECT_EQ(g[0], 0x00000001u);
  EXPECT_EQ(g[1], group_of({9, 8, 8, 0, 0, 8, 0, 8}));
  EXPECT_EQ(g[2], group_of({8, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ClassicCodeTables, CopiesReadWhatTheyWrote) {
  Bytes data;
  for (int r = 0; r < 11; ++r) {  // rows 0..10, each its own literal
    const uint8_t c[8] = {static_cast<uint8_t>(r), 0, 0, 0, 0, 0, 0, 1};
    const Bytes l = literal(c);
    data.insert(data.end(), l.begin(), l.end());
  }
  // Entry 3 with start row 10 at row 11: rows 10, 11, 12 go to 11, 12, 13.
  data.insert(data.end(), {0xE3, 10});
  // Entry 0 without a count byte: one group from row 0.
  data.insert(data.end(), {0xE0, 0});
  const Bytes part = concat({part_header(0, 0, 1, 16), table_of(0xE0, 16), data});
  const std::vector<uint32_t> g = decode_part(false, part, 16);
  const uint8_t ten[8] = {10, 0, 0, 0, 0, 0, 0, 1};
  const uint8_t zero[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(g[11], group_of(ten));
  EXPECT_EQ(g[12], group_of(ten));
  EXPECT_EQ(g[13], group_of(ten));
  EXPECT_EQ(g[14], group_of(zero));
}

TEST(ClassicCodeTables, SixteenCodePatterns) {
  struct Case {
    uint8_t j;
    uint8_t colours[8];  // from the bytes a = 0xF0, b = 0xCC, t = 0xAA
  };
  // Pixel k takes bit 7 - k of each plane byte; 0xF0, 0xCC, 0xAA.
  const Case cases[] = {
      {9, {7, 3, 5, 1, 6, 2, 4, 0}},   // (a, b, t, 0)
      {10, {7, 7, 3, 3, 4, 4, 0, 0}},  // (a, a, b, 0)
      {11, {7, 7, 6, 6, 1, 1, 0, 0}},  // (b, a, a, 0)
      {12, {7, 7, 5, 5, 2, 2, 0, 0}},  // (a, b, a, 0)
      {13, {6, 6, 2, 2, 4, 4, 0, 0}},  // (0, a, b, 0)
      {14, {5, 5, 1, 1, 4, 4, 0, 0}},  // (a, 0, b, 0)
      {15, {3, 3, 1, 1, 2, 2, 0, 0}},  // (a, b, 0, 0)
  };
  for (const Case& c : cases) {
    Bytes data = {static_cast<uint8_t>(0xE0 + c.j)};
    for (int g = 0; g < 2; ++g) {
      data.insert(data.end(), {0xF0, 0xCC});
      if (c.j == 9) data.push_back(0xAA);
    }
    const Bytes part = concat({part_header(0, 0, 1, 2), table_of(0xE0, 16), data});
    const std::vector<uint32_t> g = decode_part(false, part, 2);
    EXPECT_EQ(g[0], group_of(c.colours)) << int(c.j);
    EXPECT_EQ(g[1], group_of(c.colours)) << int(c.j);
  }
}

TEST(ClassicCodeTables, TwentyFourCodeCommands) {
  const uint8_t up[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Row 0 the literal 1..8; row 1 it moved right by 3; row 2 moved left by
  // 2; row 3 a two-colour group before any flags; row 4 after flags 0x21.
  Bytes data = literal(up);
  data.insert(data.end(), {0xE8 + 22, 3});
  data.insert(data.end(), {0xE8 + 23, 2});
  data.insert(data.end(), {0xE8 + 10, 0x0F});
  data.insert(data.end(), {0xE8 + 9, 0x21, 0xF0});
  data.insert(data.end(), {0xE8 + 22, 0});  // k 0 counts as 256: one colour
  const Bytes part = concat({part_header(0, 0, 1, 6), table_of(0xE8, 24), data});
  const std::vector<uint32_t> g = decode_part(true, part, 6);
  EXPECT_EQ(g[1], group_of({1, 1, 1, 1, 2, 3, 4, 5}));
  EXPECT_EQ(g[2], group_of({1, 1, 2, 3, 4, 5, 5, 5}));
  EXPECT_EQ(g[3], 0xFFFFFFFFu);  // F = 0: every plane 0xFF
  // F bit 0 set: plane 0 is NOT d; bit 5 set: plane 1 is d; planes 2, 3
  // 0xFF. Data bit 1 (pixels 0..3) gives colour 14, bit 0 colour 13.
  EXPECT_EQ(g[4], group_of({14, 14, 14, 14, 13, 13, 13, 13}));
  EXPECT_EQ(g[5], group_of({14, 14, 14, 14, 14, 14, 14, 14}));
}

Bytes code_table_file(uint16_t second, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                      uint16_t last_palette_word, const Bytes& table, const Bytes& data) {
  Bytes b;
  append_le16(b, second);
  Bytes head = part_header(x, y, w, h);
  head[38] = static_cast<uint8_t>(last_palette_word);
  head[39] = static_cast<uint8_t>(last_palette_word >> 8);
  b.insert(b.end(), head.begin(), head.end());
  b.insert(b.end(), table.begin(), table.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(ClassicPlanarImage, LayoutRecognition) {
  const Bytes table = table_of(0xE0, 16);
  const Bytes lit = {0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0, 0};
  {  // 68 bytes, layout 1, 10 columns in: x is 80 pixels.
    const Bytes f = code_table_file(0, 10, 1, 2, 3, 0x0FFF, table, lit);
    ASSERT_EQ(f.size(), 68u);
    const ClassicImage img = classic_decode_planar_image({}, f.data(), f.size());
    ASSERT_EQ(img.error, Error::None);
    EXPECT_EQ(img.x, 80);
    EXPECT_EQ(img.y, 1);
    EXPECT_EQ(img.width, 16);
    EXPECT_EQ(img.height, 3);
    EXPECT_EQ(img.palette[15], 0x0FFF);
    EXPECT_EQ(img.pixels.data()[0], 1);
  }
  {  // The same with a palette word 0x1000: a strip picture, x from offset 0.
    const Bytes f = code_table_file(0, 0, 1, 2, 3, 0x1000, table, lit);
    const ClassicImage img = classic_decode_planar_image({}, f.data(), f.size());
    ASSERT_EQ(img.error, Error::None);
    EXPECT_EQ(img.x, 0);
    EXPECT_EQ(img.y, 0);
    EXPECT_EQ(img.width, 8);   // offset 4 (layout 1's y) in columns
    EXPECT_EQ(img.height, 2);  // offset 6 (layout 1's width)
    EXPECT_EQ(img.palette[0], 3);
  }
  {  // 39 bytes.
    const Bytes f(39, 0);
    EXPECT_EQ(classic_decode_planar_image({}, f.data(), f.size()).error, Error::TruncatedInput);
  }
}

// Two parts: the first decodes y2 - y1 lines per column, the second is
// placed that much lower; a second part on the first's line is refused.
TEST(ClassicPlanarImage, TwoParts) {
  const uint8_t a[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  const uint8_t b[8] = {2, 2, 2, 2, 2, 2, 2, 2};
  const uint8_t c[8] = {3, 3, 3, 3, 3, 3, 3, 3};
  const uint8_t d[8] = {4, 4, 4, 4, 4, 4, 4, 4};
  auto file = [&](uint16_t second_y) {
    const Bytes table = table_of(0xE0, 16);
    Bytes f = code_table_file(66, 0, 10, 1, 4, 0, table, concat({literal(a), literal(b)}));
    Bytes second = part_header(0, second_y, 1, 2);
    second.insert(second.end(), table.begin(), table.end());
    const Bytes more = concat({literal(c), literal(d)});
    second.insert(second.end(), more.begin(), more.end());
    f.insert(f.end(), second.begin(), second.end());
    return f;
  };
  const Bytes ok = file(12);
  ASSERT_EQ(ok.size(), 130u);
  const ClassicImage img = classic_decode_planar_image({}, ok.data(), ok.size());
  ASSERT_EQ(img.error, Error::None);
  EXPECT_EQ(img.y, 10);
  ASSERT_EQ(img.height, 4);  // max(2 + 2, 4)
  const uint8_t want[4] = {1, 2, 3, 4};
  for (int line = 0; line < 4; ++line)
    EXPECT_EQ(img.pixels.data()[line * 8 + 5], want[line]) << line;

  const Bytes same = file(10);
  const ClassicImage other = classic_decode_planar_image({}, same.data(), same.size());
  ASSERT_EQ(other.error, Error::None);
  EXPECT_EQ(other.x, 8 * 66);  // read as a strip picture
}

// Layout 2: a data end reads as literal zeros; 1 00 1 with count 0 reads
// 16 bits and writes nothing; copies within the strip repeat values.
TEST(ClassicPlanarImage, StripStreams) {
  auto file = [](uint16_t height, const BitWriter& w) {
    Bytes f;
    append_le16(f, 2);  // x, columns
    append_le16(f, 5);  // y
    append_le16(f, 1);
    append_le16(f, height);
    for (int i = 0; i < 16; ++i) append_le16(f, kClassicStartPalette[i % 8]);
    f.insert(f.end(), w.bytes.begin(), w.bytes.end());
    return f;
  };
  {
    BitWriter w;
    w.put(0, 1).put(0xFFFF, 16);
    const Bytes f = file(3, w);
    const ClassicImage img = classic_decode_planar_image({}, f.data(), f.size());
    ASSERT_EQ(img.error, Error::None);
    EXPECT_EQ(img.x, 16);
    EXPECT_EQ(img.y, 5);
    ASSERT_EQ(img.width, 8);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(img.pixels.data()[x], x < 4 ? 15 : 0) << x;
    for (int i = 8; i < 24; ++i) EXPECT_EQ(img.pixels.data()[i], 0) << i;
  }
  {
    BitWriter w;
    w.put(0b1001, 4).put(5, 6).put(0, 6);  // 16 bits, nothing copied
    w.put(0, 1).put(0x8421, 16);           // row 0: pixel j gets colour bit j
    w.put(0b110, 3).put(1, 2).put(1, 6);   // two values from row 0
    const Bytes f = file(3, w);
    const ClassicImage img = classic_decode_planar_image({}, f.data(), f.size());
    ASSERT_EQ(img.error, Error::None);
    for (int line = 0; line < 3; ++line) {
      const uint8_t* p = img.pixels.data() + 8 * line;
      EXPECT_EQ((Bytes{p[0], p[1], p[2], p[3]}), (Bytes{1, 2, 4, 8})) << line;
    }
  }
}

Bytes big_endian_file(uint16_t width, uint16_t height, const BitWriter& w) {
  Bytes f;
  append_be16(f, 100);
  append_be16(f, 7);
  append_be16(f, width - 1);
  append_be16(f, height - 1);
  for (int i = 0; i < 16; ++i) append_be16(f, i == 1 ? 0xFFFE : 0x1084);
  f.insert(f.end(), w.bytes.begin(), w.bytes.end());
  if (f.size() < 40) f.resize(40, 0);
  return f;
}

TEST(ClassicPlanarImage, BigEndianStrips) {
  BitWriter w;
  // Strip 0: colour 5 (entry 5 of row 16), then three times entry 0 of row 5.
  w.put(0, 1).put(0b111110, 6).put(0, 3);
  // Strip 1: 5 is now at the front of row 16.
  w.put(0, 1).put(0, 4);
  const Bytes f = big_endian_file(10, 1, w);
  const ClassicImage img = classic_decode_planar_image({}, f.data(), f.size());
  ASSERT_EQ(img.error, Error::None);
  EXPECT_EQ(img.x, 100);
  EXPECT_EQ(img.y, 7);
  ASSERT_EQ(img.width, 10);
  EXPECT_EQ(img.height, 1);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(img.pixels.data()[x], x < 8 ? 5 : 0) << x;
  EXPECT_EQ(img.palette[1], 0xFFF);
  EXPECT_EQ(img.palette[0], 0x111);  // 5-bit channels of 2 keep their top four bits
}

TEST(ClassicPlanarImage, BigEndianCopiesAndErrors) {
  {  // A row of colours, then a copy of it from the line above, three rows.
    BitWriter w;
    w.put(0, 1).put(0b1110, 4).put(0b0, 1).put(0b10, 2).put(0b10, 2);  // 3, 3, 4, 5
    w.put(1, 1).put(0b10, 2).put(7, 3);  // this strip, dy -1
    w.put(0, 1).put(1, 1);               // n = 3
    const Bytes f = big_endian_file(4, 4, w);
    const ClassicImage img = classic_decode_planar_image({}, f.data(), f.size());
    ASSERT_EQ(img.error, Error::None);
    for (int line = 0; line < 4; ++line) {
      const uint8_t* p = img.pixels.data() + 4 * line;
      EXPECT_EQ((Bytes{p[0], p[1], p[2], p[3]}), (Bytes{3, 3, 4, 5})) << line;
    }
  }
  struct Case {
    const char* what;
    BitWriter bits;
    uint16_t width, height;
    Error want;
  };
  BitWriter offset;
  offset.put(1, 1).put(0b11, 2).ones(1023);
  BitWriter colour;
  colour.put(0, 1).ones(16);
  BitWriter longest;  // 1,022 ones are still an offset
  longest.put(1, 1).put(0b11, 2).ones(1022).put(0, 1).put(0, 4).put(0, 2);
  const Case cases[] = {
      {"1,023 one-bits", offset, 4, 2, Error::InvalidOffset},
      {"sixteen one-bits", colour, 4, 2, Error::InvalidPaletteIndex},
      {"1,022 one-bits", longest, 4, 2, Error::None},
      {"width 2,049", BitWriter{}, 2049, 1, Error::InvalidDimensions},
      {"height 2,049", BitWriter{}, 4, 2049, Error::InvalidDimensions},
      {"width 3 decodes nothing", colour, 3, 1, Error::None},
  };
  for (const Case& c : cases) {
    TestHeap heap;
    const Bytes f = big_endian_file(c.width, c.height, c.bits);
    ClassicImage img = classic_decode_planar_image(heap.allocator(), f.data(), f.size());
    EXPECT_EQ(img.error, c.want) << c.what;
    if (c.want != Error::None) EXPECT_EQ(img.pixels.data(), nullptr) << c.what;
    img.pixels.reset();
    EXPECT_EQ(heap.live, 0) << c.what;
  }
}

TEST(ClassicPlanarImage, EveryAllocationFailureIsOutOfMemory) {
  const Bytes lit = {0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0, 0};
  BitWriter w;
  w.put(0, 1).put(0xFFFF, 16);
  Bytes strip;
  append_le16(strip, 0);
  append_le16(strip, 0);
  append_le16(strip, 1);
  append_le16(strip, 2);
  strip.resize(40, 0);
  strip.insert(strip.end(), w.bytes.begin(), w.bytes.end());
  const Bytes files[] = {code_table_file(0, 0, 1, 2, 3, 0, table_of(0xE0, 16), lit), strip,
                         big_endian_file(8, 2, BitWriter{})};
  for (const Bytes& f : files) {
    for (int n = 1;; ++n) {
      TestHeap heap;
      heap.fail_at = n;
      ClassicImage img = classic_decode_planar_image(heap.allocator(), f.data(), f.size());
      if (heap.calls < n) {
        EXPECT_EQ(img.error, Error::None);
        break;
      }
      EXPECT_EQ(img.error, Error::OutOfMemory) << "allocation " << n;
      img.pixels.reset();
      EXPECT_EQ(heap.live, 0) << "allocation " << n;
    }
  }
}

}  // namespace
}  // namespace kz3::testing
