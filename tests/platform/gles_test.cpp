// Tests of the GLES upscaler on a real headless Mesa context: output size,
// closeness to the CPU bilinear result on a smooth picture, partly visible
// destinations, each decline, EGL failure, and its use by the present.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/facade_state.h"
#include "platform/gles_upscaler.h"
#include "platform/present_geometry.h"
#include "platform_fixture.h"
#include "support/memory_window.h"

namespace kz3 {
namespace {

using testing::MemoryWindow;
using testing::PlatformTest;

// Headless Mesa: the surfaceless platform serves the default display.
const int egl_platform_set = setenv("EGL_PLATFORM", "surfaceless", 0);

std::vector<uint8_t> smooth_picture(int w, int h) {
  std::vector<uint8_t> p(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* q = &p[(size_t(y) * w + x) * 4];
      q[0] = uint8_t(128 + 100 * std::sin(x / 40.0));
      q[1] = uint8_t(128 + 100 * std::cos(y / 30.0));
      q[2] = uint8_t((x + y) * 255 / (w + h));
      q[3] = 255;
    }
  return p;
}

struct Diff {
  double mean = 0;
  int max = 0;
};

// Compares the upscaler's output with the CPU bilinear scaler on the same
// geometry, over the colour bytes.
Diff compare_with_bilinear(const GlesUpscaleInput& in, const uint8_t* gles) {
  const int vw = in.vis.right - in.vis.left, vh = in.vis.bottom - in.vis.top;
  std::vector<uint8_t> cpu(size_t(in.vis.right) * in.vis.bottom * 4);
  const WindowPixels out{cpu.data(), in.vis.right, in.vis.bottom, in.vis.right};
  const FramePixels frame{in.frame, in.width, in.height};
  ByteBuffer cols, rows;
  EXPECT_EQ(present_scale_bilinear(out, frame, in.crop, in.dst, in.vis, cols, rows), Error::None);
  Diff d;
  double sum = 0;
  for (int y = 0; y < vh; ++y)
    for (int x = 0; x < vw; ++x)
      for (int k = 0; k < 3; ++k) {
        const int a = gles[(size_t(y) * vw + x) * 4 + k];
        const int b = cpu[((size_t(y) + in.vis.top) * in.vis.right + x + in.vis.left) * 4 + k];
        sum += std::abs(a - b);
        d.max = std::max(d.max, std::abs(a - b));
      }
  d.mean = sum / (double(vw) * vh * 3);
  return d;
}

GlesUpscaleInput input_for(const std::vector<uint8_t>& frame, int w, int h, PresentRect dst,
                           int n, int bh) {
  GlesUpscaleInput in;
  in.frame = frame.data();
  in.width = w;
  in.height = h;
  in.crop = {0, 0, w, h};
  in.dst = dst;
  in.vis = present_visible(dst, n, bh);
  return in;
}

TEST(GlesUpscaler, EnlargesCloseToBilinear) {
  ASSERT_EQ(egl_platform_set, 0);
  const std::vector<uint8_t> frame = smooth_picture(640, 480);
  const GlesUpscaleInput in = input_for(frame, 640, 480, {0, 0, 1440, 1080}, 1440, 1080);
  GlesState g;
  ASSERT_TRUE(platform_gles_upscale(g, in))
      << "no EGL ES 2 context: the upscaler needs Mesa's EGL (libegl-mesa0)";
  ASSERT_EQ(g.output.size(), size_t(1440) * 1080 * 4);
  for (size_t i = 3; i < g.output.size(); i += 4) ASSERT_EQ(g.output.data()[i], 255);
  // The second pass sharpens, so the result is near, not equal to, bilinear.
  const Diff d = compare_with_bilinear(in, g.output.data());
  EXPECT_LT(d.mean, 1.0) << "max " << d.max;
  EXPECT_LE(d.max, 8) << "mean " << d.mean;

  // Again with the objects kept: the same picture gives the same bytes.
  const std::vector<uint8_t> first(g.output.data(), g.output.data() + g.output.size());
  ASSERT_TRUE(platform_gles_upscale(g, in));
  EXPECT_TRUE(std::equal(first.begin(), first.end(), g.output.data()));
  platform_gles_release(g);
}

TEST(GlesUpscaler, UpscalesOnlyTheVisiblePart) {
  const std::vector<uint8_t> frame = smooth_picture(640, 480);
  // Density-mode destination larger than the buffer on every side.
  const GlesUpscaleInput in = input_for(frame, 640, 480, {-200, -150, 1440, 1080}, 1040, 780);
  ASSERT_EQ(in.vis.right - in.vis.left, 1040);
  GlesState g;
  ASSERT_TRUE(platform_gles_upscale(g, in));
  ASSERT_EQ(g.output.size(), size_t(1040) * 780 * 4);
  const Diff d = compare_with_bilinear(in, g.output.data());
  EXPECT_LT(d.mean, 1.0) << "max " << d.max;
  EXPECT_LE(d.max, 8) << "mean " << d.mean;
  platform_gles_release(g);
}

TEST(GlesUpscaler, DeclinesWhatItCannotEnlarge) {
  const std::vector<uint8_t> frame = smooth_picture(64, 48);
  struct Case {
    const char* what;
    PresentRect dst;
    int n, h;
  };
  const Case cases[] = {
      {"downscale", {0, 0, 32, 24}, 32, 24},
      {"one side smaller", {0, 0, 128, 40}, 128, 40},
      {"same size", {0, 0, 64, 48}, 64, 48},
      {"wider than 4096", {0, 0, 4097, 3000}, 4097, 3000},
      {"taller than 4096", {0, 0, 200, 4097}, 200, 4097},
  };
  GlesState g;
  for (const Case& c : cases) {
    const GlesUpscaleInput in = input_for(frame, 64, 48, c.dst, c.n, c.h);
    EXPECT_FALSE(platform_gles_upscale(g, in)) << c.what;
  }
  EXPECT_EQ(g.egl_context, nullptr);  // declined before any EGL work
}

int display_asks = 0;
void* no_display() {
  ++display_asks;
  return nullptr;
}

// The facade's own state, as the presentation uses it.
void set_facade_display_provider(GlesDisplayProvider provider) {
  FacadeState& f = facade();
  std::lock_guard<std::mutex> lock(f.presentation_mutex);
  platform_gles_set_display_provider(f.presentation.gles, provider);
}

TEST(GlesUpscaler, EglFailureKeepsItOffUntilReleased) {
  const std::vector<uint8_t> frame = smooth_picture(64, 48);
  const GlesUpscaleInput in = input_for(frame, 64, 48, {0, 0, 128, 96}, 128, 96);
  GlesState g;
  platform_gles_set_display_provider(g, no_display);
  display_asks = 0;
  EXPECT_FALSE(platform_gles_upscale(g, in));
  EXPECT_EQ(g.unavailable, 1);
  EXPECT_FALSE(platform_gles_upscale(g, in));
  EXPECT_EQ(display_asks, 1);  // not retried while unavailable
  g.display_provider = nullptr;
  EXPECT_FALSE(platform_gles_upscale(g, in));
  platform_gles_release(g);  // switching off and on again retries
  EXPECT_TRUE(platform_gles_upscale(g, in));
  platform_gles_release(g);
}

TEST(GlesUpscaler, FindsAHeadlessDisplayWithoutTheEnvironment) {
  // A fresh process without EGL_PLATFORM: the default display fails when
  // headless and the surfaceless platform is used instead.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("EGL_PLATFORM");
        const std::vector<uint8_t> frame = smooth_picture(64, 48);
        GlesState g;
        const bool ok = platform_gles_upscale(
            g, input_for(frame, 64, 48, {0, 0, 128, 96}, 128, 96));
        platform_gles_release(g);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

class GlesPresentTest : public PlatformTest {};

TEST_F(GlesPresentTest, PresentUsesTheUpscalerWithoutScanlines) {
  const int w = 64, h = 48;
  const std::vector<uint8_t> picture = smooth_picture(w, h);
  std::vector<uint32_t> px(size_t(w) * h);
  std::memcpy(px.data(), picture.data(), picture.size());
  MemoryWindow mw(160, 120);
  Kz3NativeWindow handle = mw.handle();
  platform_set_native_window(&handle, 160, 120, 1.0f);
  platform_set_super_resolution(1);
  platform_set_scanlines(1);
  SDL_Renderer* r = make_renderer(w, h);
  draw_frame(r, w, h, px);
  platform_present_frame(r);
  ASSERT_EQ(mw.posts, 1);
  ASSERT_EQ(mw.buffer_width(), 160);

  const GlesUpscaleInput in = input_for(picture, w, h, {0, 0, 160, 120}, 160, 120);
  GlesState g;
  ASSERT_TRUE(platform_gles_upscale(g, in));
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) {
      uint32_t want;
      std::memcpy(&want, g.output.data() + (size_t(y) * 160 + x) * 4, 4);
      ASSERT_EQ(mw.px(x, y), want) << x << "," << y;
    }
  EXPECT_TRUE(mw.padding_untouched());
  platform_gles_release(g);

  // Without a display the same present falls back to the CPU scaler, which
  // applies the scanlines.
  platform_set_super_resolution(0);
  set_facade_display_provider(no_display);
  platform_set_super_resolution(1);
  draw_frame(r, w, h, px);
  platform_present_frame(r);
  ASSERT_EQ(mw.posts, 2);
  uint32_t top;
  std::memcpy(&top, picture.data(), 4);
  EXPECT_EQ(mw.px(0, 0), top);  // nearest, 2.5 times: rows 0 and 1 show row 0
  const uint8_t* p = picture.data();
  const uint32_t dark = uint32_t((p[0] * 184) >> 8) | uint32_t((p[1] * 184) >> 8) << 8 |
                        uint32_t((p[2] * 184) >> 8) << 16 | 0xFF000000u;
  EXPECT_EQ(mw.px(0, 1), dark);
  set_facade_display_provider(nullptr);
}

}  // namespace
}  // namespace kz3
