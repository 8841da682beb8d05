// bench_cg_decode: decodes one 640x480 picture stored in each of the game
// image formats. Peers: for the LZSS-packed formats the LZSS decode of the
// same packed payload alone, for PNG libpng on the same file, and for every
// format memcpy of the 640x480 RGBA output. Prints the summary rows.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "assets/cg/cg.h"
#include "core/lzss.h"

namespace {

using kz3::bench::append;
using kz3::bench::Bytes;
using kz3::bench::LsbWriter;
using kz3::bench::MsbWriter;
using kz3::bench::put16;
using kz3::bench::put32;
using kz3::CgImage;
// Builds one fixed test picture, packs it into each format and times the decoding back to RGBA.
// The make_ functions turn the picture into files, and Fixtures keeps them under short names,
// built once when fixtures() is first called. The benchmark functions look the files up by these
// names, and main uses the same names to find each measured time and set it beside its peer. A
// format's name must therefore agree in the files map, the payloads map if it has an LZSS payload,
// the BENCHMARK_CAPTURE lines and the list in main.
constexpr uint32_t kW = 640, kH = 480;
constexpr double kPixels = double{kW} * kH;

// RGBA, top row first: gradients, flat areas, a checker and some noise.
Bytes make_picture() {
  Bytes p(size_t{kW} * kH * 4);
  std::mt19937 rng(7);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      uint8_t* d = &p[(size_t{y} * kW + x) * 4];
      // Tiles of 160 by 60 pixels, with the patterns shifted by one on each tile row. At x = 200,
      // y = 70 the sum is 1 + 1 = 2, a checker tile.
      switch ((y / 60 + x / 160) % 4) {
        case 0: d[0] = uint8_t(x); d[1] = uint8_t(y); d[2] = uint8_t(x + y); break;
        case 1: d[0] = 0x30; d[1] = 0x60; d[2] = 0x90; break;
        case 2: d[0] = d[1] = d[2] = ((x / 8 + y / 8) % 2) ? 0xE0 : 0x10; break;
        // The noise goes into red alone, so the files packed from green (gp8, gp4, gpx) get a
        // smooth ramp here.
        default: d[0] = uint8_t(rng()); d[1] = uint8_t(x / 3); d[2] = uint8_t(y / 2); break;
      }
      d[3] = 255;
    }
  return p;
}

// References reach back at most 4,077 bytes.
Bytes lzss(const Bytes& src) { return kz3::tools::lzss_pack_greedy(src, 4077); }

const uint8_t* px(const Bytes& p, uint32_t x, uint32_t y) { return &p[(size_t{y} * kW + x) * 4]; }

// Stored rows bottom first, BGR, padded to `stride`.
Bytes bgr_rows(const Bytes& p, size_t stride, bool alpha) {
  Bytes out;
  for (uint32_t s = 0; s < kH; ++s) {
    const uint32_t y = kH - 1 - s;
    Bytes row;
    for (uint32_t x = 0; x < kW; ++x) {
      const uint8_t* c = px(p, x, y);
      row.push_back(c[2]);
      row.push_back(c[1]);
      row.push_back(c[0]);
      if (alpha) row.push_back(c[3]);
    }
    // A stride shorter than the row would cut pixels off here. At 640 pixels a BGR row is 1920
    // bytes, already a multiple of four, so the strides used below add no padding.
    row.resize(stride, 0);
    append(out, row);
  }
  return out;
}

// The deltas run down the picture while the rows are stored bottom first, so the row that needs no
// other row is the last one stored.
Bytes make_akb(const Bytes& p) {
  // The inverse of the format's delta: each byte minus its left neighbour
  // on the top row, minus the byte above elsewhere.
  Bytes d(size_t{kW} * kH * 3);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) {
        const uint8_t v = px(p, x, y)[2 - c];
        const uint8_t ref = y ? px(p, x, y - 1)[2 - c] : x ? px(p, x - 1, y)[2 - c] : 0;
        // The difference wraps modulo 256, so adding the reference in bytes restores the value: 5
        // - 10 is stored as 251, and 251 + 10 gives 5 again. Picture row 0 lands in stored row
        // 479.
        d[((size_t{kH} - 1 - y) * kW + x) * 3 + c] = uint8_t(v - ref);
      }
  Bytes f;
  f.insert(f.end(), {'A', 'K', 'B', ' '});
  put32(f, 8, 1u << 30);
  put16(f, 24, kW);
  put16(f, 28, kH);
  // Fixes the header at 32 bytes, the offset that the payloads map gives for akb.
  f.resize(32);
  append(f, lzss(d));
  return f;
}

// Unlike make_akb, this takes the delta in stored order: the bottom picture row refers to its left
// neighbour, and each later row to the one stored just before it.
Bytes make_mmo(const Bytes& p) {
  const Bytes stored = bgr_rows(p, size_t{kW} * 3, false);
  Bytes d(stored.size());
  const size_t stride = size_t{kW} * 3;
  for (size_t i = 0; i < stored.size(); ++i) {
    const size_t row = i / stride, col = i % stride;
    const uint8_t ref = row ? stored[i - stride] : col >= 3 ? stored[i - 3] : 0;
    d[i] = uint8_t(stored[i] - ref);
  }
  Bytes f(40, 0);
  put32(f, 12, kW);
  put32(f, 16, kH);
  append(f, lzss(d));
  return f;
}

Bytes make_g24(const Bytes& p) {
  Bytes f(8, 0);
  put16(f, 4, kW);
  put16(f, 6, kH);
  // The row is rounded up to four bytes: (1920 + 3) & ~3 is 1920. The payloads entry for g24
  // repeats this formula, so change both together.
  append(f, lzss(bgr_rows(p, (size_t{kW} * 3 + 3) & ~size_t{3}, false)));
  return f;
}

Bytes make_gcc_g(const Bytes& p) {
  Bytes f = {'G', '2', '4', 'n'};
  put16(f, 8, kW);
  put16(f, 10, kH);
  f.resize(20);
  append(f, lzss(bgr_rows(p, size_t{kW} * 3, false)));
  return f;
}

// Run-length blocks only: each run of equal pixels is one run.
Bytes make_gcc_r(const Bytes& p) {
  const Bytes stored = bgr_rows(p, size_t{kW} * 3, false);
  LsbWriter bits;
  Bytes values;
  const size_t total = stored.size();
  size_t produced = 0, at = 0;
  // Runs may pass the end of a block; the decoder keeps the bytes in order.
  while (produced < total) {
    // A block covers at most 65,535 bytes, or 21,845 whole pixels, so the 921,600 bytes take 15
    // blocks, the last of 4,110.
    const size_t L = std::min<size_t>(total - produced, 0xFFFF);
    bits.bit(0);
    size_t appended = 0;
    while (appended < L) {
      size_t n = 1;
      if (at < total) {
        while (at + 3 * (n + 1) <= total && std::memcmp(&stored[at], &stored[at + 3 * n], 3) == 0)
          ++n;
        values.insert(values.end(), stored.begin() + long(at), stored.begin() + long(at + 3));
      } else {
        // Runs that passed the end of their block have used source pixels early, so the last block
        // can run out of them. Zero pixels then fill it up to L: after passing by 30 bytes in all,
        // 10 are added.
        values.insert(values.end(), 3, 0);
      }
      if (n == 1) {
        bits.bit(0);
      } else {
        bits.bit(1);
        bits.gamma(uint32_t(n));
      }
      at += 3 * n;
      appended += 3 * n;
    }
    produced += L;
  }
  Bytes f = {'R', '2', '4', 'n'};
  put16(f, 8, kW);
  put16(f, 10, kH);
  // The length of the bit stream, which places the pixel values at 20 plus this number.
  put32(f, 16, uint32_t(bits.bytes.size()));
  f.resize(20);
  append(f, bits.bytes);
  append(f, values);
  return f;
}

Bytes make_gp8(const Bytes& p) {
  Bytes f(8, 0);
  put16(f, 4, kW);
  put16(f, 6, kH);
  Bytes pal(1024);
  // Entry i is the grey level i with its fourth byte left 0, so the green value used as index
  // below is also the brightness.
  for (int i = 0; i < 256; ++i) pal[4 * i] = pal[4 * i + 1] = pal[4 * i + 2] = uint8_t(i);
  append(f, pal);
  Bytes idx;
  for (uint32_t s = 0; s < kH; ++s)
    for (uint32_t x = 0; x < kW; ++x) idx.push_back(px(p, x, kH - 1 - s)[1]);
  append(f, lzss(idx));
  return f;
}

// GP4 with literal rows only, coded against the same move-to-front tables
// the decoder keeps.
Bytes make_gp4(const Bytes& p) {
  Bytes f(40, 0);
  // Sizes are stored less one, high byte first: 639 is 0x027F and gives 0x02, 0x7F.
  f[4] = uint8_t((kW - 1) >> 8);
  f[5] = uint8_t(kW - 1);
  f[6] = uint8_t((kH - 1) >> 8);
  f[7] = uint8_t(kH - 1);
  // One table for each previous value 0 to 15, and table 16 for the start of a strip, which has
  // none. Each holds a permutation of 0 to 15 and is merely reordered later, so the search for v
  // always ends.
  uint8_t ctx[17][16];
  for (int r = 0; r < 17; ++r)
    for (int j = 0; j < 16; ++j) ctx[r][j] = uint8_t((r + j) % 16);
  MsbWriter b;
  // The picture is coded in strips four pixels wide, each from top to bottom. The tables carry
  // over between strips, while prev starts afresh.
  for (uint32_t g = 0; g < kW / 4; ++g) {
    uint8_t prev = 16;
    for (uint32_t y = 0; y < kH; ++y) {
      b.bit(0);
      for (uint32_t i = 0; i < 4; ++i) {
        const uint8_t v = px(p, 4 * g + i, y)[1] >> 4;
        uint8_t* row = ctx[prev];
        // The position k is written as k ones and a zero. With table 16 still in its first order,
        // v = 3 gives 1110 and moves 3 to the front. The next value uses table 3, which starts
        // with 3, so another 3 costs a single 0 bit.
        int k = 0;
        while (row[k] != v) ++k;
        for (int n = 0; n < k; ++n) b.bit(1);
        b.bit(0);
        std::memmove(row + 1, row, size_t(k));
        row[0] = v;
        prev = v;
      }
    }
  }
  append(f, b.bytes);
  return f;
}

Bytes make_gpr(const Bytes& p) {
  Bytes f = {'R', '1', '5', 'n'};
  put16(f, 8, kW);
  put16(f, 10, kH);
  put16(f, 12, 0);
  f.resize(14);
  MsbWriter b;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      const uint8_t* c = px(p, x, y);
      b.bit(0);
      // Five high bits per channel, so a pixel takes 16 bits with its flag. The checker's 0xE0
      // gives 28 in each field, 29,596 together.
      b.bits(uint32_t(c[0] >> 3) << 10 | uint32_t(c[1] >> 3) << 5 | uint32_t(c[2] >> 3), 15);
    }
  append(f, b.bytes);
  return f;
}

Bytes make_gpx(const Bytes& p) {
  Bytes f(718, 0);
  put16(f, 4, kW);
  put16(f, 6, kH);
  MsbWriter b;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      b.bit(1);
      b.bits(px(p, x, y)[1], 8);
    }
  append(f, b.bytes);
  return f;
}

// Where a format's LZSS payload starts and how many bytes it decodes to.
struct Payload {
  size_t offset;
  // Passed to lzss_decompress_exact as the output size, so it must match what the make_ function
  // packed, row padding included.
  size_t decoded;
};

struct Fixtures {
  Bytes picture = make_picture();
  Bytes png;
  std::map<std::string, Bytes> files;
  std::map<std::string, Payload> payloads = {
      {"akb", {32, size_t{kW} * kH * 3}},
      {"mmo", {40, size_t{kW} * kH * 3}},
      {"g24", {8, ((size_t{kW} * 3 + 3) & ~size_t{3}) * kH}},
      {"gcc_g24n", {20, size_t{kW} * kH * 3}},
      {"gp8", {8 + 1024, size_t{kW} * kH}},
  };
  Fixtures() {
    CgImage* img = kz3::cg_alloc({}, kW, kH).value;
    std::memcpy(img->pixels, picture.data(), picture.size());
    kz3::Result<kz3::PngEncodeResult> enc = kz3::cg_png_encode(nullptr, {}, *img);
    png.assign(enc.value.bytes.bytes().begin(), enc.value.bytes.bytes().end());
    (void)kz3::cg_free(img);
    files["akb"] = make_akb(picture);
    files["mmo"] = make_mmo(picture);
    files["g24"] = make_g24(picture);
    files["gcc_g24n"] = make_gcc_g(picture);
    files["gcc_r24n"] = make_gcc_r(picture);
    files["gp8"] = make_gp8(picture);
    files["gp4"] = make_gp4(picture);
    files["gpr"] = make_gpr(picture);
    files["gpx"] = make_gpx(picture);
    files["png"] = png;
  }
};

// The benchmark functions call this before their timed loops, so the packing done on the first
// call is not measured.
Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

void BM_libpng(benchmark::State& state) {
  const Bytes& file = fixtures().png;
  // One buffer serves all iterations, so this time includes no allocation of the output, while
  // BM_decode receives and frees an image each time.
  Bytes out(size_t{kW} * kH * 4);
  std::vector<png_bytep> rows(kH);
  for (uint32_t y = 0; y < kH; ++y) rows[y] = &out[size_t{y} * kW * 4];
  for (auto _ : state) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) state.SkipWithError("read");
    // Set after the header is read, since that call fills in the file's own format. It makes
    // libpng convert to RGBA, and the row stride of 0 below means tightly packed rows.
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) state.SkipWithError("finish");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kPixels));
}

void BM_decode(benchmark::State& state, kz3::CgType type, const char* name) {
  const Bytes& file = fixtures().files[name];
  for (auto _ : state) {
    kz3::Result<kz3::CgDecodeResult> r =
        kz3::cg_decode({}, file, type, kz3::kPngCodecHooks, {}, false);
    if (!r.ok()) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError(std::string(kz3::error_name(r.error)).c_str());
      break;
    }
    benchmark::DoNotOptimize(r.value.image->pixels);
    (void)kz3::cg_free(r.value.image);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kPixels));
}

// The peer of the LZSS formats: the payload's LZSS decode with its size
// known, one output block per decode as the decoders allocate.
void BM_payload_lzss(benchmark::State& state, const char* name) {
  const Bytes& file = fixtures().files[name];
  // at() throws for a name without an entry, so register this benchmark just for formats listed in
  // payloads.
  const Payload p = fixtures().payloads.at(name);
  const kz3::CgBytes in = kz3::CgBytes(file).subspan(p.offset);
  for (auto _ : state) {
    kz3::Result<kz3::OwnedBytes> r = kz3::lzss_decompress_exact({}, in, p.decoded);
    if (!r.ok()) {
      state.SkipWithError("payload");
      break;
    }
    benchmark::DoNotOptimize(r.value.data());
  }
}

using kz3::bench::BM_memcpy;

BENCHMARK(BM_libpng)->Unit(benchmark::kMillisecond);
// The second argument becomes the part of the name after the slash, as in "BM_decode/akb", which
// main looks up. The last one is the key into the files map.
BENCHMARK_CAPTURE(BM_decode, akb, kz3::CgType::Akb, "akb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decode, mmo, kz3::CgType::Mmo, "mmo")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decode, g24, kz3::CgType::G24, "g24")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decode, gcc_g24n, kz3::CgType::Gcc, "gcc_g24n")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decode, gcc_r24n, kz3::CgType::Gcc, "gcc_r24n")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decode, gp8, kz3::CgType::Gp8, "gp8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decode, gp4, kz3::CgType::Gp4, "gp4")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decode, gpr, kz3::CgType::Gpr, "gpr")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decode, gpx, kz3::CgType::Gpx, "gpx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decode, png, kz3::CgType::Png, "png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_payload_lzss, akb, "akb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_payload_lzss, mmo, "mmo")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_payload_lzss, g24, "g24")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_payload_lzss, gcc_g24n, "gcc_g24n")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_payload_lzss, gp8, "gp8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_memcpy, rgba_640x480, size_t{kW} * kH * 4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const double copy = rep.seconds_of("BM_memcpy/rgba_640x480");
  for (const char* f : {"akb", "mmo", "g24", "gcc_g24n", "gp8", "gcc_r24n", "gp4", "gpr", "gpx",
                        "png"}) {
    const std::string name = f;
    const double ours = rep.seconds_of("BM_decode/" + name);
    const std::string row = "CG decode 640x480, " + name;
    // A payloads entry decides the peer. A decode of 13 ms beside a payload decode of 10 ms gives
    // 10 / 13 = 0.77, the same as 1 / 1.3.
    if (fixtures().payloads.count(name)) {
      // Within 1.3 times the payload's decode.
      kz3::bench::print_summary({row, "LZSS decode of the payload", ours,
                                 rep.seconds_of("BM_payload_lzss/" + name), 1 / 1.3, copy});
    } else if (name == "png") {
      kz3::bench::print_summary({row, "libpng", ours, rep.seconds_of("BM_libpng"), 0, copy});
    } else {
      kz3::bench::print_summary({row, "memcpy of the output", ours, copy, 0, copy});
    }
  }
  benchmark::Shutdown();
  return rep.exit_code();
}
