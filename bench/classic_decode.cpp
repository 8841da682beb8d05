// bench_classic_decode: the classic picture decoders on whole screens: a
// 640 x 480 256-colour picture and a 640 x 400 code-table (layout 1)
// picture, each beside libpng decoding an 8-bit indexed PNG of the same
// pixels from memory. Goal: at most their time. The pictures are encoded
// here (copies of the pair or group before, literals otherwise) from blocks
// of colour dithered with the next colour, and every
// decoder's pixels are compared with the source once.
#include <png.h>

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

// --- The PNG peer ------------------------------------------------------------------------

Bytes encode_png(const Bytes& px, int w, int h) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), d, d + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[256];
  for (int i = 0; i < 256; ++i) palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)};
  png_set_PLTE(png, info, palette, 256);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, px.data() + size_t(y) * w);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct PngSource {
  const Bytes* file;
  size_t at;
};

// libpng's read of the palette indices into `out`, row by row.
bool decode_png(const Bytes& file, Bytes& out, int w, int h) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  PngSource src{&file, 0};
  png_set_read_fn(png, &src, [](png_structp p, png_bytep d, size_t n) {
    auto* s = static_cast<PngSource*>(png_get_io_ptr(p));
    std::memcpy(d, s->file->data() + s->at, n);
    s->at += n;
  });
  png_read_info(png, info);
  const bool ok = int(png_get_image_width(png, info)) == w && int(png_get_image_height(png, info)) == h;
  for (int y = 0; ok && y < h; ++y) png_read_row(png, out.data() + size_t(y) * w, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

struct Inputs {
  Bytes px256 = picture(640, 480, 240), px16 = picture(640, 400, 16);
  Bytes file256 = encode256(px256, 640, 480), file16 = encode_layout1(px16, 640, 400);
  Bytes png256 = encode_png(px256, 640, 480), png16 = encode_png(px16, 640, 400);
};

const Inputs& inputs() {
  static const Inputs in;
  return in;
}

void BM_classic_image256(benchmark::State& state) {
  const Bytes& f = inputs().file256;
  for (auto _ : state) {
    kz3::ClassicImage256 img = kz3::classic_decode_image({}, f);
    benchmark::DoNotOptimize(img.pixels.data());
  }
}

void BM_classic_layout1(benchmark::State& state) {
  const Bytes& f = inputs().file16;
  for (auto _ : state) {
    kz3::ClassicImage img = kz3::classic_decode_planar_image({}, f.data(), f.size());
    benchmark::DoNotOptimize(img.pixels.data());
  }
}

void png_bench(benchmark::State& state, const Bytes& file, int w, int h) {
  for (auto _ : state) {
    Bytes out(size_t(w) * h);
    if (!decode_png(file, out, w, h)) state.SkipWithError("png");
    benchmark::DoNotOptimize(out.data());
  }
}
void BM_libpng_640x480(benchmark::State& s) { png_bench(s, inputs().png256, 640, 480); }
void BM_libpng_640x400(benchmark::State& s) { png_bench(s, inputs().png16, 640, 400); }

BENCHMARK(BM_classic_image256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libpng_640x480)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_classic_layout1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libpng_640x400)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const Inputs& in = inputs();
  const kz3::ClassicImage256 a = kz3::classic_decode_image({}, in.file256);
  const kz3::ClassicImage b = kz3::classic_decode_planar_image({}, in.file16.data(), in.file16.size());
  Bytes pa(in.px256.size()), pb(in.px16.size());
  const bool same =
      a.error == kz3::Error::None && b.error == kz3::Error::None &&
      a.pixels.size() == in.px256.size() && b.pixels.size() == in.px16.size() &&
      std::memcmp(a.pixels.data(), in.px256.data(), in.px256.size()) == 0 &&
      std::memcmp(b.pixels.data(), in.px16.data(), in.px16.size()) == 0 &&
      decode_png(in.png256, pa, 640, 480) && decode_png(in.png16, pb, 640, 400) &&
      pa == in.px256 && pb == in.px16;
  if (!same) {
    std::fprintf(stderr, "the decoders disagree with the pictures\n");
    return 1;
  }
  std::printf("files: 256-colour %zu bytes, layout 1 %zu bytes, PNG %zu and %zu bytes\n",
              in.file256.size(), in.file16.size(), in.png256.size(), in.png16.size());
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  kz3::bench::print_summary({"classic 256-colour picture 640x480", "libpng 8-bit indexed",
                             rep.seconds_of("BM_classic_image256"),
                             rep.seconds_of("BM_libpng_640x480"), 1.0, 0});
  kz3::bench::print_summary({"classic layout 1 picture 640x400", "libpng 8-bit indexed",
                             rep.seconds_of("BM_classic_layout1"),
                             rep.seconds_of("BM_libpng_640x400"), 1.0, 0});
  benchmark::Shutdown();
  return rep.exit_code();
}
