// bench_classic_bmp: the classic runtime's BMP decoder drawing a 640 x 400
// 8-bit picture into plane 1 (with its palette), plain and run-length
// encoded, beside SDL_LoadBMP_RW of the same bytes followed by a memcpy of
// each row into the plane. The planes both ways are checked to be the same
// bytes first. Prints the summary rows.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "bench_support.h"
#include "runtimes/classic/classic_hooks.h"

namespace {

using kz3::bench::BM_memcpy;
using kz3::bench::Bytes;
// Makes one 8-bit picture, wraps it as a plain and as an RLE8 BMP, and compares two ways of
// getting it into a plane. ours() runs the classic decoder and peer() goes through SDL, each on
// planes held by a Planes object. main first decodes both files both ways and stops with an error
// if the planes differ, so the timings are taken on decoders that agree. pictures() builds the two
// files once, and the check and the benchmarks share them.
constexpr int kWidth = 640;
constexpr int kHeight = 400;
constexpr size_t kPicture = size_t{kWidth} * kHeight;

// A picture of bands and noise: long runs and literal stretches.
Bytes make_pixels() {
  std::mt19937 rng(1995);
  Bytes px(kPicture);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Every third 40 by 25 tile along a row or column is noise. The bands elsewhere reach at
      // most 49 + 7 = 56.
      const bool noisy = (x / 40 + y / 25) % 3 == 0;
      px[static_cast<size_t>(y) * kWidth + x] =
          static_cast<uint8_t>(noisy ? rng() % 256 : (y / 8 + x / 80) % 256);
    }
  }
  return px;
}

// RLE8 of one row: runs of 3 or more, literal stretches between them.
void rle_row(const uint8_t* row, Bytes& out) {
  int x = 0;
  while (x < kWidth) {
    int run = 1;
    while (x + run < kWidth && run < 255 && row[x + run] == row[x]) ++run;
    if (run >= 3) {
      out.push_back(static_cast<uint8_t>(run));
      out.push_back(row[x]);
      x += run;
      continue;
    }
    // Literals extend until three equal pixels begin. The run at x was shorter than three, so at
    // least one pixel is taken and the outer loop always advances.
    int lit = 0;
    while (x + lit < kWidth && lit < 255) {
      int r = 1;
      while (x + lit + r < kWidth && r < 3 && row[x + lit + r] == row[x + lit]) ++r;
      if (r >= 3) break;
      ++lit;
    }
    // After a 0 byte, the counts 0, 1 and 2 are RLE8 escape codes, so a stretch that short is
    // written as runs of one. A, A, B, B, B becomes 1 A, 1 A, 3 B.
    if (lit < 3) {
      for (int k = 0; k < lit; ++k) {
        out.push_back(1);
        out.push_back(row[x + k]);
      }
    } else {
      out.push_back(0);
      out.push_back(static_cast<uint8_t>(lit));
      out.insert(out.end(), row + x, row + x + lit);
      // Literal stretches are padded to an even length: five pixels take 2 + 5 + 1 bytes.
      if (lit & 1) out.push_back(0);
    }
    x += lit;
  }
  out.push_back(0);
  out.push_back(0);
}

Bytes make_bmp(const Bytes& px, bool rle) {
  Bytes data;
  // A positive height in the header means bottom row first. Plain rows need no padding, as 640 is
  // a multiple of four.
  for (int r = kHeight - 1; r >= 0; --r) {
    const uint8_t* row = px.data() + static_cast<size_t>(r) * kWidth;
    if (rle)
      rle_row(row, data);
    else
      data.insert(data.end(), row, row + kWidth);
  }
  if (rle) {
    // The pair 0, 1 ends the bitmap, after the 0, 0 that ends each row.
    data.push_back(0);
    data.push_back(1);
  }
  Bytes b = {'B', 'M'};
  b.resize(14 + 40 + 1024, 0);
  // b holds just the headers and palette here, so the data size is added: 1078 + 256,000 = 257,078
  // for the plain file.
  kz3::bench::put32(b, 2, static_cast<uint32_t>(b.size() + data.size()));
  kz3::bench::put32(b, 10, 14 + 40 + 1024);
  kz3::bench::put32(b, 14, 40);
  kz3::bench::put32(b, 18, kWidth);
  kz3::bench::put32(b, 22, kHeight);
  kz3::bench::put16(b, 26, 1);
  kz3::bench::put16(b, 28, 8);
  kz3::bench::put32(b, 30, rle ? 1 : 0);
  kz3::bench::put32(b, 34, static_cast<uint32_t>(data.size()));
  for (int i = 0; i < 256; ++i) {
    // Palette entries are blue, green, red and a zero. Entry 100 gets 100, 155 and 700 mod 256 =
    // 188.
    b[54 + 4 * i] = static_cast<uint8_t>(i);
    b[54 + 4 * i + 1] = static_cast<uint8_t>(255 - i);
    b[54 + 4 * i + 2] = static_cast<uint8_t>(i * 7);
  }
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

struct Pictures {
  Bytes plain, rle;
};

const Pictures& pictures() {
  static const Pictures p = [] {
    const Bytes px = make_pixels();
    return Pictures{make_bmp(px, false), make_bmp(px, true)};
  }();
  return p;
}

// Ties the plane buffers to a scope, so they are freed on every return path of the benchmarks and
// main.
struct Planes {
  Planes() {
    if (kz3::classic_planes_init(p, {}) != kz3::Error::None) std::abort();
  }
  ~Planes() { kz3::classic_free_buffers(p); }
  kz3::ClassicPlanes p;
};

bool ours(kz3::ClassicPlanes& p, const Bytes& bmp) {
  kz3::ClassicImageRequest r;
  r.bytes = bmp;
  r.planes = &p;
  r.plane = 1;
  r.take_palette = 1;
  kz3::ClassicImageResult out;
  return kz3::classic_decode_bmp(nullptr, r, &out) == kz3::Error::None && out.drawn;
}

// SDL's loader, then each row into the plane.
bool peer(uint8_t* plane, const Bytes& bmp) {
  SDL_RWops* rw = SDL_RWFromConstMem(bmp.data(), static_cast<int>(bmp.size()));
  // The 1 makes SDL close rw, even when loading fails, so it is not closed here.
  SDL_Surface* s = rw ? SDL_LoadBMP_RW(rw, 1) : nullptr;
  if (!s) return false;
  const auto* src = static_cast<const uint8_t*>(s->pixels);
  // The source steps by SDL's pitch, which may be wider than the picture, and the plane by 640
  // bytes.
  for (int y = 0; y < s->h && y < kHeight; ++y)
    std::memcpy(plane + static_cast<size_t>(y) * 640, src + static_cast<size_t>(y) * s->pitch, kWidth);
  SDL_FreeSurface(s);
  return true;
}

void BM_classic_bmp(benchmark::State& state, bool rle) {
  Planes planes;
  const Bytes& bmp = rle ? pictures().rle : pictures().plain;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ours(planes.p, bmp));
    benchmark::ClobberMemory();
  }
  // Counts decoded pixels, not file bytes, so the plain and RLE rates can be compared directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPicture));
}

void BM_sdl_bmp(benchmark::State& state, bool rle) {
  Planes planes;
  const Bytes& bmp = rle ? pictures().rle : pictures().plain;
  for (auto _ : state) {
    benchmark::DoNotOptimize(peer(planes.p.planes[1], bmp));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPicture));
}

BENCHMARK_CAPTURE(BM_classic_bmp, plain, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_sdl_bmp, plain, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_classic_bmp, rle, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_sdl_bmp, rle, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_memcpy, picture, kPicture)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  for (bool rle : {false, true}) {
    const Bytes& bmp = rle ? pictures().rle : pictures().plain;
    Planes a, b;
    // Separate planes keep one decoder's output from hiding a failure of the other. The comparison
    // spans kClassicPlaneBytes, not just kPicture.
    if (!ours(a.p, bmp) || !peer(b.p.planes[1], bmp) ||
        std::memcmp(a.p.planes[1], b.p.planes[1], kz3::kClassicPlaneBytes) != 0) {
      std::fprintf(stderr, "the decoders disagree on the %s picture\n", rle ? "RLE" : "plain");
      return 1;
    }
  }
  std::printf("pictures: %zu bytes plain, %zu bytes run-length encoded\n", pictures().plain.size(),
              pictures().rle.size());
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  // These names must match the registered ones, function and case joined by a slash.
  const double copy_s = rep.seconds_of("BM_memcpy/picture");
  kz3::bench::print_summary({"classic BMP 640 x 400 8-bit into a plane, plain",
                             "SDL_LoadBMP_RW + row memcpy", rep.seconds_of("BM_classic_bmp/plain"),
                             rep.seconds_of("BM_sdl_bmp/plain"), 1.0, copy_s});
  kz3::bench::print_summary({"classic BMP 640 x 400 8-bit into a plane, RLE",
                             "SDL_LoadBMP_RW + row memcpy", rep.seconds_of("BM_classic_bmp/rle"),
                             rep.seconds_of("BM_sdl_bmp/rle"), 1.0, copy_s});
  benchmark::Shutdown();
  return rep.exit_code();
}
