// The bit-stream LZSS decoders: hand-made streams, the end mark, input that
// ends inside a field, the output cap, the encoders' streams read back, and
// the decoders against a plain one that keeps the window as a ring and reads
// one bit at a time.
#include <algorithm>
#include <cstring>
#include <random>

#include "containers_support.h"
#include "support/test_heap.h"

namespace kz3::testing {
namespace {

struct LzssForm {
  const char* name;
  Result<OwnedBytes> (*decode)(Allocator, std::span<const uint8_t>);
  uint32_t window;
  uint32_t first;
  int position_bits;
  bool end_mark;
};
constexpr LzssForm kLzss4k{"4k", classic_lzss4k_decode, 4096, 1, 12, true};
constexpr LzssForm kLzss2k{"2k", classic_lzss2k_decode, 2048, 2031, 11, false};

Bytes lzss_run(const LzssForm& f, const Bytes& in) {
  Result<OwnedBytes> r = f.decode({}, in);
  EXPECT_TRUE(r.ok()) << f.name;
  return Bytes(r.value.data(), r.value.data() + r.value.size());
}

// The plain decoder the fast ones must agree with.
Bytes lzss_plain(const LzssForm& f, const Bytes& in) {
  std::vector<uint8_t> ring(f.window, 0);
  uint32_t w = f.first;
  size_t bit = 0;
  const size_t total = in.size() * 8;
  auto take = [&](int n, uint32_t* v) {
    if (total - bit < static_cast<size_t>(n)) return false;
    *v = 0;
    for (int i = 0; i < n; ++i, ++bit) *v = *v << 1 | ((in[bit / 8] >> (7 - bit % 8)) & 1);
    return true;
  };
  Bytes out;
  for (;;) {
    uint32_t flag, v;
    if (!take(1, &flag)) break;
    if (flag) {
      if (!take(8, &v)) break;
      out.push_back(static_cast<uint8_t>(v));
      ring[w] = static_cast<uint8_t>(v);
      w = (w + 1) % f.window;
    } else {
      uint32_t pos, len;
      if (!take(f.position_bits, &pos)) break;
      if (f.end_mark && pos == 0) break;
      if (!take(4, &len)) break;
      for (uint32_t k = 0; k < len + 2; ++k) {
        const uint8_t b = ring[(pos + k) % f.window];
        out.push_back(b);
        ring[w] = b;
        w = (w + 1) % f.window;
      }
    }
    if (out.size() >= kClassicLzssCap) break;
  }
  return out;
}

TEST(ClassicLzss, HandMadeStreams) {
  struct Case {
    const LzssForm* form;
    Bytes in;
    Bytes want;
  };
  const Case cases[] = {
      // The literal 0x41 at window position 1, then a copy from position 1
      // of length 4 that reads each byte it has just written.
      {&kLzss4k, {0xA0, 0x80, 0x04, 0x80}, {0x41, 0x41, 0x41, 0x41, 0x41}},
      // The literal 0x01, then a copy flag whose position is cut off.
      {&kLzss4k, {0x80, 0x80}, {0x01}},
      // Position 0 ends the stream, whatever follows.
      {&kLzss4k, {0x00, 0x00}, {}},
      {&kLzss4k, {0x00, 0x07, 0xFF, 0xFF}, {}},
      {&kLzss4k, {}, {}},
      {&kLzss2k, {}, {}},
      // Position 0 is an ordinary one: two of the window's starting zeros.
      {&kLzss2k, {0x00, 0x00}, {0x00, 0x00}},
      // A literal cut off inside its byte.
      {&kLzss2k, {0xFF}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lzss_run(*c.form, c.in), c.want) << c.form->name;
    EXPECT_EQ(lzss_plain(*c.form, c.in), c.want) << c.form->name;
  }
}

TEST(ClassicLzss, OutputStopsAtTheCap) {
  Bytes literals(kClassicLzssCap + 8);
  for (size_t i = 0; i < literals.size(); ++i) literals[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const Bytes want(literals.begin(), literals.begin() + kClassicLzssCap);
  EXPECT_EQ(lzss_run(kLzss4k, tools::bitstream_pack_literal(literals)), want);
  Bytes stream2k;
  {
    tools::MsbBitWriter w(stream2k);
    for (uint8_t b : literals) w.put(0x100u | b, 9);
    w.pad();
  }
  EXPECT_EQ(lzss_run(kLzss2k, stream2k), want);
  // A copy of 17 begun one byte below the cap is finished.
  for (const LzssForm* f : {&kLzss4k, &kLzss2k}) {
    Bytes s;
    tools::MsbBitWriter w(s);
    for (size_t i = 0; i < kClassicLzssCap - 1; ++i) w.put(0x100u | literals[i], 9);
    w.put(0, 1);
    w.put(5, f->position_bits);
    w.put(15, 4);
    w.put(0x141, 9);
    w.pad();
    const Bytes out = lzss_run(*f, s);
    EXPECT_EQ(out.size(), kClassicLzssCap + 16) << f->name;
  }
}

TEST(ClassicLzss, EncodersAreReadBack) {
  std::mt19937 rng(11);
  std::vector<Bytes> inputs = {{}, {1}, Bytes(5000, 0), Bytes(100, 'a')};
  Bytes text;
  const char* words[] = {"the ", "classic ", "data ", "set ", "of ", "a ", "game\r\n"};
  while (text.size() < 60000) {
    const char* wd = words[rng() % 7];
    text.insert(text.end(), wd, wd + std::strlen(wd));
  }
  inputs.push_back(text);
  Bytes noise(20000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  inputs.push_back(noise);
  for (const Bytes& in : inputs) {
    const Bytes p4 = tools::classic_lzss4k_pack(in);
    EXPECT_EQ(lzss_run(kLzss4k, p4), in) << in.size();
    const Bytes p2 = tools::classic_lzss2k_pack(in);
    EXPECT_EQ(lzss_run(kLzss2k, p2), in) << in.size();
  }
  // The text packs well in both windows.
  EXPECT_LT(tools::classic_lzss4k_pack(text).size(), text.size() / 2);
  EXPECT_LT(tools::classic_lzss2k_pack(text).size(), text.size() / 2);
}

TEST(ClassicLzss, AgreesWithThePlainDecoderOnAnyStream) {
  std::mt19937 rng(3);
  for (int round = 0; round < 400; ++round) {
    // Every fourth stream long enough to fill the window, so that copies
    // come from every distance of the output as well.
    Bytes in(rng() % (round % 4 == 3 ? 4000 : 300));
    // Mostly copy flags and small positions, so copies reach back into the
    // starting zeros, overlap and wrap.
    for (uint8_t& b : in) b = static_cast<uint8_t>(rng() & (round % 2 ? 0xFF : 0x3F));
    for (const LzssForm* f : {&kLzss4k, &kLzss2k})
      ASSERT_EQ(lzss_run(*f, in), lzss_plain(*f, in)) << f->name << " round " << round;
  }
}

// The output is allocated once, at the most the input can give (under 9
// bytes an input byte, at most the cap and a copy); when that allocation
// fails nothing stays allocated.
TEST(ClassicLzss, OneAllocationAtTheMostTheInputGives) {
  const Bytes plain(100000, 'z');
  const Bytes literals = [] {
    Bytes b(kClassicLzssCap);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
  }();
  for (const LzssForm* f : {&kLzss4k, &kLzss2k}) {
    const auto pack = [&](const Bytes& b) {
      return f == &kLzss4k ? tools::classic_lzss4k_pack(b) : tools::classic_lzss2k_pack(b);
    };
    for (const Bytes* want : {&plain, &literals}) {
      const Bytes stream = pack(*want);
      {
        TestHeap heap;
        heap.fail_at = 1;
        {
          Result<OwnedBytes> r = f->decode(heap.allocator(), stream);
          EXPECT_EQ(r.error, Error::OutOfMemory) << f->name;
        }
        EXPECT_EQ(heap.live, 0);
      }
      TestHeap heap;
      {
        Result<OwnedBytes> r = f->decode(heap.allocator(), stream);
        ASSERT_TRUE(r.ok()) << f->name;
        EXPECT_TRUE(r.value.size() == want->size() &&
                    std::memcmp(r.value.data(), want->data(), want->size()) == 0)
            << f->name;
      }
      EXPECT_EQ(heap.live, 0);
      ASSERT_EQ(heap.calls, 1) << f->name;
      EXPECT_LE(heap.sizes[0], std::min(9 * stream.size(), kClassicLzssCap) + 64) << f->name;
    }
  }
}

}  // namespace
}  // namespace kz3::testing
