// bench_png_write: encoding a 1280x960 RGBA screenshot with cg_png_encode,
// beside libpng writing the same pixels with its default settings into
// memory (which is what cg_png_encode does). Prints both times and sizes.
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

namespace {

using kz3::bench::Bytes;
constexpr uint32_t kW = 1280, kH = 960;

// A screen: flat panels, a gradient sky and some text-like noise.
kz3::CgImage* screenshot() {
  // Built on the first call and kept for the life of the process, so both benchmarks encode the
  // same pixels and building them stays outside the timed loops.
  static kz3::CgImage* img = [] {
    kz3::CgImage* i = kz3::cg_alloc({}, kW, kH).value;
    // A fixed seed gives the same noise, and so comparable PNG sizes, on every run.
    std::mt19937 rng(11);
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) {
        uint8_t* d = i->pixels + (size_t{y} * kW + x) * 4;
        if (y < kH / 2) {
          // With y at most 479 here, the channels end at 159, 175 and 219, so none wraps past 255.
          d[0] = uint8_t(40 + y / 4);
          d[1] = uint8_t(80 + y / 5);
          d[2] = uint8_t(160 + y / 8);
        } else if (y > kH * 3 / 4 && (rng() & 7) == 0) {
          // The draw is made only for rows 721 to 959, because && stops before it elsewhere; about
          // one pixel in eight has its low three bits zero and turns white.
          d[0] = d[1] = d[2] = 255;
        } else {
          d[0] = 20;
          d[1] = 24;
          // Blue rises by one every 64 pixels, from 30 at the left edge to 49 at x = 1279.
          d[2] = uint8_t(30 + x / 64);
        }
        d[3] = 255;
      }
    return i;
  }();
  return img;
}

void BM_cg_png_encode(benchmark::State& state) {
  kz3::CgImage* img = screenshot();
  size_t bytes = 0;
  for (auto _ : state) {
    // The result lives inside the loop body, so releasing its bytes is timed too, as the release
    // of the vector is on the libpng side.
    kz3::Result<kz3::PngEncodeResult> r = kz3::cg_png_encode(nullptr, {}, *img);
    if (!r.ok() || !r.value.written) state.SkipWithError("encode");
    bytes = r.value.bytes.size();
  }
  state.counters["png_bytes"] = double(bytes);
}

void BM_libpng_default(benchmark::State& state) {
  kz3::CgImage* img = screenshot();
  std::vector<png_bytep> rows(kH);
  // Rows are packed with no padding, 5120 bytes apart; the pointers are set up once, before timing
  // starts.
  for (uint32_t y = 0; y < kH; ++y) rows[y] = img->pixels + size_t{y} * kW * 4;
  size_t bytes = 0;
  for (auto _ : state) {
    // A fresh buffer per iteration makes its growth part of the measured time.
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng hands back &out through png_get_io_ptr, and the callback appends each chunk, so out
    // must outlive png_write_end.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, size_t n) {
          auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
          o->insert(o->end(), d, d + n);
        },
        nullptr);
    png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    bytes = out.size();
  }
  state.counters["png_bytes"] = double(bytes);
}

BENCHMARK(BM_cg_png_encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libpng_default)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  // libpng with its defaults is what cg_png_encode uses: time and size
  // only, no goal.
  kz3::bench::print_summary({"PNG write 1280x960", "libpng defaults",
                             rep.seconds_of("BM_cg_png_encode"),
                             rep.seconds_of("BM_libpng_default"), 0, 0});
  benchmark::Shutdown();
  return rep.exit_code();
}
