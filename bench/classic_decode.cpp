// bench_classic_decode: the classic picture decoders on whole screens: a
// 640 x 480 256-colour picture and a 640 x 400 code-table (layout 1)
// picture with the 24-code stream, each beside a plain decoder of the same
// file written here, which makes the same checks: for the 256-colour
// picture, bits through a 64-bit buffer read a byte at a time, the colour
// table moved to the front with memmove and copies pair by pair, each
// source pixel checked against the picture; for the code-table picture,
// the header, box and palette checked, every command of the stream decoded
// straight into the pixels, each plane byte spread to 8 pixels by a table,
// and copies of earlier groups read back. Both are timed in pairs
// (bench::run_in_pairs). The pictures are encoded here (copies of the pair
// or group before, literals otherwise) from blocks of colour dithered with
// the next colour, and every decoder's pixels are compared with the source
// once.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "runtimes/classic/graphics/classic_graphics.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Bits {
  Bytes out;
  uint32_t used = 0;
  void put(uint32_t v, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) {
      if (used % 8 == 0) out.push_back(0);
      if (v >> i & 1) out.back() |= uint8_t(0x80 >> (used % 8));
      ++used;
    }
  }
};

// Blocks of colour dithered with the next colour, as the games' art is.
Bytes picture(int w, int h, int colours) {
  Bytes px(size_t(w) * h);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int base = x / 40 + y / 25 * 3;
      px[size_t(y) * w + x] = uint8_t((base + ((seed >> 16) % 4 == 0)) % colours);
    }
  return px;
}

// --- The 256-colour file -----------------------------------------------------------------

void colour_code(Bits& b, uint8_t (&table)[256], uint8_t c) {
  uint32_t k = 0;
  while (table[k] != c) ++k;
  if (k < 2) {
    b.put(k, 2);
  } else if (k < 6) {
    b.put(2, 2), b.put(k - 2, 2);
  } else {
    b.put(3, 2), b.put(k, 8);
  }
  std::memmove(table + 1, table, k);
  table[0] = c;
}

void length_code(Bits& b, uint32_t l) {  // 1..1101
  if (l <= 2) b.put(0, 1), b.put(l - 1, 1);
  else if (l <= 6) b.put(2, 2), b.put(l - 3, 2);
  else if (l <= 14) b.put(6, 3), b.put(l - 7, 3);
  else if (l <= 77) b.put(7, 3), b.put(l - 15, 6);
  else b.put(7, 3), b.put(63, 6), b.put(l - 78, 10);
}

Bytes encode256(const Bytes& px, int w, int h) {
  Bytes f;
  auto be = [&](uint32_t v) { f.push_back(uint8_t(v >> 8)), f.push_back(uint8_t(v)); };
  be(0), be(0), be(w - 1), be(h - 1);
  for (int i = 0; i < 256; ++i) be(uint32_t(i * 0x0842 + 2) & 0xFFFE);
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(i);
  Bits b;
  for (int t = 0; t < h; t += 2) {
    auto pair = [&](int u) {
      return std::make_pair(px[size_t(t) * w + u], px[size_t(t + 1) * w + u]);
    };
    for (int u = 0; u < w;) {
      int n = 0;
      while (u > 0 && u + n < w && n < 1102 && pair(u + n) == pair(u - 1)) ++n;
      if (n >= 2) {
        b.put(1, 1), b.put(2, 2), b.put(1, 1);  // dy 0, dx -1
        length_code(b, uint32_t(n - 1));
        u += n;
        continue;
      }
      b.put(0, 1);
      colour_code(b, table, pair(u).first);
      colour_code(b, table, pair(u).second);
      ++u;
    }
  }
  f.insert(f.end(), b.out.begin(), b.out.end());
  return f;
}

// --- The code-table file -----------------------------------------------------------------

Bytes encode_layout1(const Bytes& px, int w, int h) {
  auto le = [](Bytes& f, uint32_t v) { f.push_back(uint8_t(v)), f.push_back(uint8_t(v >> 8)); };
  Bytes f;
  le(f, 0), le(f, 0), le(f, 0), le(f, w / 8), le(f, h);
  for (int i = 0; i < 16; ++i) le(f, uint32_t(i * 0x111));
  // 24 different table bytes: the 24-code stream.
  for (int i = 0; i < 24; ++i) f.push_back(uint8_t(0xE8 + i));
  const int columns = w / 8;
  std::vector<uint32_t> g(size_t(columns) * h);
  for (int y = 0; y < h; ++y)
    for (int c = 0; c < columns; ++c)
      for (int k = 0; k < 8; ++k) g[size_t(y) * columns + c] |= uint32_t(px[size_t(y) * w + 8 * c + k]) << (4 * k);
  for (int c = 0; c < columns; ++c)
    for (int y = 0; y < h;) {
      const uint32_t v = g[size_t(y) * columns + c];
      int n = 0;
      // A start row equal to a table byte would read as an escaped literal.
      while (y > 1 && y - 1 < 0xE8 && y + n < h && n < 4 &&
             g[size_t(y + n) * columns + c] == g[size_t(y - 1) * columns + c])
        ++n;
      if (n > 0) {
        f.push_back(uint8_t(0xE8 + n)), f.push_back(uint8_t(y - 1));
        y += n;
        continue;
      }
      uint8_t p[4] = {};
      for (int k = 0; k < 8; ++k)
        for (int b = 0; b < 4; ++b)
          if (v >> (4 * k + b) & 1) p[b] |= uint8_t(0x80 >> k);
      if (p[3] >= 0xE8) f.push_back(p[3]);  // a table byte: the escaped form
      f.insert(f.end(), {p[3], p[0], p[1], p[2]});
      ++y;
    }
  return f;
}

// --- The plain decoders ------------------------------------------------------------------

// Bits most significant first, a byte at a time into a 64-bit buffer; bits
// past the end read as 0.
struct PlainBits {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  uint64_t buffer = 0;
  unsigned have = 0;
  uint32_t get(unsigned k) {  // 1..24
    while (have < k) {
      buffer = buffer << 8 | (at < n ? p[at] : 0u);
      ++at;
      have += 8;
    }
    have -= k;
    return static_cast<uint32_t>(buffer >> have) & ((1u << k) - 1);
  }
};

// The 256-colour picture into `px` (w x h, which it sets) and its palette
// (red, green, blue, alpha); false for a file the library refuses.
bool plain_image256(const Bytes& f, Bytes& px, uint32_t& w, uint32_t& h, uint8_t (&palette)[1024]) {
  if (f.size() < 524) return false;
  auto be = [&](size_t at) { return uint32_t(f[at]) << 8 | f[at + 1]; };
  w = be(4) + 1;
  h = be(6) + 1;
  if (w > 640 || h > 512) return false;
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t v = be(8 + 2 * i);
    auto channel = [](uint32_t c) { return uint8_t(c << 3 | c >> 2); };
    palette[4 * i] = channel(v >> 6 & 31);
    palette[4 * i + 1] = channel(v >> 11 & 31);
    palette[4 * i + 2] = channel(v >> 1 & 31);
    palette[4 * i + 3] = 255;
  }
  px.assign(size_t(w) * h, 0);
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(i);
  PlainBits r{f.data() + 520, f.size() - 520};
  auto colour = [&] {
    uint32_t k;
    if (!r.get(1)) k = r.get(1);
    else if (!r.get(1)) k = 2 + r.get(2);
    else k = r.get(8);
    const uint8_t v = table[k];
    std::memmove(table + 1, table, k);
    table[0] = v;
    return v;
  };
  auto at = [&](int64_t x, int64_t y) -> uint8_t {
    return x < 0 || y < 0 || x >= w || y >= h ? 0 : px[size_t(y) * w + size_t(x)];
  };
  for (uint32_t t = 0; t < h; t += 2) {
    for (uint32_t u = 0; u < w;) {
      if (!r.get(1)) {
        const uint8_t top = colour(), bottom = colour();
        px[size_t(t) * w + u] = top;
        if (t + 1 < h) px[size_t(t + 1) * w + u] = bottom;
        ++u;
        continue;
      }
      int64_t dy, dx;
      if (!r.get(1)) {
        dy = -2, dx = int64_t(r.get(3)) - 4;
      } else if (!r.get(1)) {
        dy = 0, dx = int64_t(r.get(1)) - 2;
      } else {
        int64_t k = 0;
        while (r.get(1))
          if (++k > 510) return false;
        dy = -4 - 2 * k, dx = int64_t(r.get(3)) - 4;
      }
      uint32_t n;
      if (!r.get(1)) n = 1 + r.get(1);
      else if (!r.get(1)) n = 3 + r.get(2);
      else if (!r.get(1)) n = 7 + r.get(3);
      else if (const uint32_t m = r.get(6); m < 63) n = 15 + m;
      else n = 78 + r.get(10);
      n = std::min(n + 1, w - u);
      for (uint32_t j = 0; j < n; ++j, ++u) {
        const uint8_t top = at(int64_t(u) + dx, int64_t(t) + dy);
        const uint8_t bottom = at(int64_t(u) + dx, int64_t(t) + dy + 1);
        px[size_t(t) * w + u] = top;
        if (t + 1 < h) px[size_t(t + 1) * w + u] = bottom;
      }
    }
  }
  return true;
}

// Plane byte b as the low bit of 8 pixel bytes, pixel 0 (bit 7) first.
struct Spread {
  uint64_t bits[256];
  Spread() {
    for (uint32_t b = 0; b < 256; ++b) {
      bits[b] = 0;
      for (uint32_t k = 0; k < 8; ++k) bits[b] |= uint64_t(b >> (7 - k) & 1) << (8 * k);
    }
  }
};

// A single-part code-table picture with the 24-code stream into `px`
// (8 x width x height pixels), its palette words into `palette`; false for
// a file the library refuses or another kind of picture.
bool plain_layout1(const Bytes& f, Bytes& px, uint32_t& w, uint32_t& h, uint16_t (&palette)[16]) {
  static const Spread spread;
  if (f.size() < 68) return false;
  auto le = [&](size_t at) { return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8; };
  const uint32_t columns = le(6), rows = le(8);
  if (le(0) != 0 || columns < 1 || columns > 80 || le(2) + columns > 80 || rows < 1 ||
      rows > 480 || le(4) >= 480)
    return false;
  for (uint32_t i = 0; i < 16; ++i) {
    palette[i] = uint16_t(le(10 + 2 * i));
    if (palette[i] >= 4096) return false;
  }
  // The 16-code stream has 16 different first table bytes and one of the
  // last 8 repeats an earlier one.
  const uint8_t* table = f.data() + 42;
  bool seen[256] = {}, first_different = true;
  for (int i = 0; i < 16; ++i) {
    first_different = first_different && !seen[table[i]];
    seen[table[i]] = true;
  }
  for (int i = 16; i < 24 && first_different; ++i) {
    if (seen[table[i]]) return false;
    seen[table[i]] = true;
  }
  uint8_t code[256];
  std::memset(code, 0xFF, sizeof code);
  for (int j = 23; j >= 0; --j) code[table[j]] = uint8_t(j);
  w = 8 * columns;
  h = rows;
  px.assign(size_t(w) * h, 0);
  const uint8_t* d = f.data() + 66;
  const size_t size = f.size() - 66;
  auto byte = [&](size_t i) -> uint8_t { return i < size ? d[i] : 0; };
  uint32_t column = 0, row = 0;
  bool done = false;
  // Groups are 8 pixel bytes in a uint64_t, pixel 0 lowest.
  auto group_at = [&](uint32_t c, uint64_t r) -> uint64_t {
    uint64_t g = 0;
    if (r < rows) std::memcpy(&g, px.data() + r * w + 8 * c, 8);
    return g;
  };
  auto put = [&](uint64_t g) {
    std::memcpy(px.data() + size_t(row) * w + 8 * column, &g, 8);
    if (++row == rows) {
      row = 0;
      done = ++column == columns;
    }
    return !done;
  };
  auto planes = [&](uint8_t p0, uint8_t p1, uint8_t p2, uint8_t p3) {
    return spread.bits[p0] | spread.bits[p1] << 1 | spread.bits[p2] << 2 | spread.bits[p3] << 3;
  };
  auto copy = [&](uint32_t c, uint32_t start, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k)
      if (!put(group_at(c, uint64_t(start) + k))) return false;
    return true;
  };
  auto two_colour = [&](uint8_t flags, uint8_t v) {
    uint8_t p[4];
    for (int b = 0; b < 4; ++b) {
      const bool low = flags >> b & 1, high = flags >> (b + 4) & 1;
      p[b] = !low && !high ? 0xFF : low && !high ? uint8_t(~v) : !low ? v : 0;
    }
    return planes(p[0], p[1], p[2], p[3]);
  };
  auto shift = [&](uint64_t g, uint32_t k, bool right) {
    const uint64_t edge = right ? g & 0xFF : g >> 56;
    uint64_t out = 0;
    for (uint32_t i = 0; i < 8; ++i) {
      const int64_t from = right ? int64_t(i) - int64_t(k) : int64_t(i) + int64_t(k);
      const uint64_t v = from >= 0 && from < 8 ? g >> (8 * from) & 0xFF : edge;
      out |= v << (8 * i);
    }
    return out;
  };
  uint8_t flags = 0;
  for (size_t at = 0; at < size && !done;) {
    const uint8_t b = d[at];
    const uint8_t j = code[b];
    const uint32_t left_column = column ? column - 1 : 0;
    if (j == 0xFF) {
      put(planes(byte(at + 1), byte(at + 2), byte(at + 3), b));
      at += 4;
      continue;
    }
    if (at + 1 >= size) break;
    if (d[at + 1] == b) {
      put(planes(byte(at + 2), byte(at + 3), byte(at + 4), b));
      at += 5;
      continue;
    }
    const uint8_t a1 = byte(at + 1);
    bool go_on = true;
    if (j == 0) {
      if (at + 2 >= size) {
        go_on = copy(column, a1, 1);
        at += 2;
      } else {
        const uint8_t k = d[at + 2];
        go_on = copy(k & 0x80 ? left_column : column, a1, (k & 0x7Fu) + 1);
        at += 3;
      }
    } else if (j <= 4) {
      go_on = copy(column, a1, j);
      at += 2;
    } else if (j <= 8) {
      go_on = copy(left_column, a1, j - 4u);
      at += 2;
    } else if (j == 9) {
      flags = a1;
      go_on = put(two_colour(flags, byte(at + 2)));
      at += 3;
    } else if (j == 10) {
      go_on = put(two_colour(flags, a1));
      at += 2;
    } else if (j == 11) {
      go_on = put(two_colour(flags, a1)) && put(two_colour(flags, byte(at + 2)));
      at += 3;
    } else if (j >= 22) {
      const uint32_t k = a1 ? a1 : 256u;
      const uint64_t above = row == 0 ? 0 : group_at(column, row - 1);
      go_on = put(shift(above, k, j == 22));
      at += 2;
    } else {
      for (size_t g = 0, q = at + 1; g < 2 && go_on; ++g, q += 3) {
        const uint8_t m = byte(q), n = byte(q + 1), r = byte(q + 2);
        uint64_t v = 0;
        switch (j) {
          case 12: v = planes(m, m, n, r); break;
          case 13: v = planes(m, n, m, r); break;
          case 14: v = planes(m, n, r, m); break;
          case 15: v = planes(m, n, n, r); break;
          case 16: v = planes(m, n, r, n); break;
          case 17: v = planes(m, n, r, r); break;
          case 18: v = planes(0, m, n, r); break;
          case 19: v = planes(m, 0, n, r); break;
          case 20: v = planes(m, n, 0, r); break;
          default: v = planes(m, n, r, 0); break;
        }
        go_on = put(v);
      }
      at += 7;
    }
    if (!go_on) break;
  }
  return true;
}

struct Inputs {
  Bytes px256 = picture(640, 480, 240), px16 = picture(640, 400, 16);
  Bytes file256 = encode256(px256, 640, 480), file16 = encode_layout1(px16, 640, 400);
};

const Inputs& inputs() {
  static const Inputs in;
  return in;
}

bool ours_image256() {
  const kz3::ClassicImage256 img = kz3::classic_decode_image({}, inputs().file256);
  benchmark::DoNotOptimize(img.pixels.data());
  return img.error == kz3::Error::None;
}
bool ours_layout1() {
  const Bytes& f = inputs().file16;
  const kz3::ClassicImage img = kz3::classic_decode_planar_image({}, f.data(), f.size());
  benchmark::DoNotOptimize(img.pixels.data());
  return img.error == kz3::Error::None;
}
// One plain decode of a file into fresh pixels and palette.
template <class Palette, bool (*kDecode)(const Bytes&, Bytes&, uint32_t&, uint32_t&, Palette&)>
bool plain_run(const Bytes& file) {
  Bytes px;
  uint32_t w, h;
  Palette palette;
  const bool ok = kDecode(file, px, w, h, palette);
  benchmark::DoNotOptimize(px.data());
  benchmark::DoNotOptimize(palette);
  return ok;
}
using Palette256 = uint8_t[1024];
using Palette16 = uint16_t[16];
bool peer_image256() { return plain_run<Palette256, plain_image256>(inputs().file256); }
bool peer_layout1() { return plain_run<Palette16, plain_layout1>(inputs().file16); }

template <bool (*kRun)()>
void BM_run(benchmark::State& state) {
  for (auto _ : state)
    if (!kRun()) return state.SkipWithError("the decode failed");
}
void BM_pairs_image256(benchmark::State& state) {
  kz3::bench::run_in_pairs(state, 2, ours_image256, peer_image256);
}
void BM_pairs_layout1(benchmark::State& state) {
  kz3::bench::run_in_pairs(state, 8, ours_layout1, peer_layout1);
}

BENCHMARK(BM_run<ours_image256>)->Name("BM_classic_image256")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_run<peer_image256>)->Name("BM_plain_image256")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pairs_image256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_run<ours_layout1>)->Name("BM_classic_layout1")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_run<peer_layout1>)->Name("BM_plain_layout1")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pairs_layout1)->Unit(benchmark::kMillisecond);

// Ours and the plain decoder give the source's pixels and the same palette.
bool all_agree() {
  const Inputs& in = inputs();
  const kz3::ClassicImage256 a = kz3::classic_decode_image({}, in.file256);
  const kz3::ClassicImage b =
      kz3::classic_decode_planar_image({}, in.file16.data(), in.file16.size());
  Bytes pa, pb;
  uint32_t wa = 0, ha = 0, wb = 0, hb = 0;
  uint8_t palette256[1024];
  uint16_t palette16[16];
  return a.error == kz3::Error::None && b.error == kz3::Error::None &&
         Bytes(a.pixels.data(), a.pixels.data() + a.pixels.size()) == in.px256 &&
         Bytes(b.pixels.data(), b.pixels.data() + b.pixels.size()) == in.px16 &&
         plain_image256(in.file256, pa, wa, ha, palette256) && pa == in.px256 && wa == 640 &&
         ha == 480 && std::memcmp(palette256, a.palette, sizeof palette256) == 0 &&
         plain_layout1(in.file16, pb, wb, hb, palette16) && pb == in.px16 && wb == 640 &&
         hb == 400 && std::memcmp(palette16, b.palette, sizeof palette16) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!all_agree()) {
    std::fprintf(stderr, "the decoders disagree with the pictures\n");
    return 1;
  }
  const Inputs& in = inputs();
  std::printf("files: 256-colour %zu bytes, layout 1 %zu bytes\n", in.file256.size(),
              in.file16.size());
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  kz3::bench::print_pair_rows(rep, "classic 256-colour picture 640x480",
                              "plain decoder of the same file", "BM_pairs_image256",
                              "BM_classic_image256", "BM_plain_image256", 1.0);
  kz3::bench::print_pair_rows(rep, "classic layout 1 picture 640x400",
                              "plain decoder of the same file", "BM_pairs_layout1",
                              "BM_classic_layout1", "BM_plain_layout1", 1.0);
  benchmark::Shutdown();
  return rep.exit_code();
}
