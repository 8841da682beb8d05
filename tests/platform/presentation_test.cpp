// Tests of the native-window present: the output geometry rules, and whole
// presents into an in-memory window checked pixel by pixel (bars, crop,
// integer scale, nearest and bilinear, scanlines, the buffer limit, failing
// windows), plus the presented-frame copy and the host's view settings.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <random>
#include <vector>

#include "platform/facade_state.h"
#include "platform/platform.h"
#include "platform/present_geometry.h"
#include "platform_fixture.h"
#include "support/memory_window.h"

namespace kz3 {
namespace {

using testing::kBlack;
using testing::MemoryWindow;
using testing::PlatformTest;
using testing::rgba;

// Each case runs the three geometry functions in the order they depend on each other: the crop
// comes from the frame and view, the buffer size from that crop, and the destination from that
// buffer size.
TEST(PresentGeometry, FitsFramesIntoViews) {
  struct Case {
    const char* what;
    int32_t fw, fh;
    PresentSettings s;
    PresentRect crop;
    int32_t bw, bh;
    PresentRect dst;  // in a buffer of bw x bh
  };
  // e and f are the view's width and height. Density and super resolution default to values that
  // leave the other rules undisturbed.
  const auto set = [](int32_t e, int32_t f, int32_t mode, int32_t filter,
                      float density = 1.0f, bool sr = false) {
    PresentSettings s;
    s.view_width = e;
    s.view_height = f;
    s.mode = mode;
    s.filter = filter;
    s.density = density;
    s.super_resolution = sr;
    return s;
  };
  // The largest view width an int32_t can hold, so products of sizes overflow unless they are
  // computed in a wider type.
  const int32_t big = std::numeric_limits<int32_t>::max();
  // Fit, nearest: the scale is the smaller of 1920/640 = 3 and 1080/480 = 2.25, so the picture is
  // 1440 wide and starts at (1920 - 1440) / 2 = 240. Fit, linear: the buffer keeps the frame's 480
  // rows and widens to the view's aspect, 480 * 1920 / 1080 = 853.3, rounded to 853, with the
  // frame unscaled at x = 106. Fill keeps 640 * 1080 / 1920 = 360 rows and cuts 60 from the top
  // and the bottom. The extreme fill crop would round to no rows and is held at one.
  const Case cases[] = {
      {"fit, nearest", 640, 480, set(1920, 1080, 0, 1), {0, 0, 640, 480}, 1920, 1080,
       {240, 0, 1440, 1080}},
      {"fit, linear: compositor scales", 640, 480, set(1920, 1080, 0, 2), {0, 0, 640, 480},
       853, 480, {106, 0, 640, 480}},
      {"fit, linear with upscaling", 640, 480, set(1920, 1080, 0, 2, 1.0f, true),
       {0, 0, 640, 480}, 1920, 1080, {240, 0, 1440, 1080}},
      {"fit, linear, tall view", 640, 480, set(1080, 1920, 0, 2), {0, 0, 640, 480}, 640,
       1138, {0, 329, 640, 480}},
      {"fill crops rows", 640, 480, set(1920, 1080, 1, 1), {0, 60, 640, 360}, 1920, 1080,
       {0, 0, 1920, 1080}},
      {"fill crops columns", 640, 480, set(480, 480, 1, 1), {80, 0, 480, 480}, 480, 480,
       {0, 0, 480, 480}},
      {"fill, linear: buffer is the crop", 640, 480, set(1920, 1080, 1, 2),
       {0, 60, 640, 360}, 640, 360, {0, 0, 640, 360}},
      {"stretch, linear", 640, 480, set(1920, 1080, 2, 2), {0, 0, 640, 480}, 640, 480,
       {0, 0, 640, 480}},
      {"integer", 640, 400, set(1920, 1080, 4, 1), {0, 0, 640, 400}, 1920, 1080,
       {320, 140, 1280, 800}},
      {"integer, view smaller than frame", 640, 480, set(320, 240, 4, 1),
       {0, 0, 640, 480}, 320, 240, {0, 0, 320, 240}},
      {"density 1.5", 640, 480, set(1920, 1080, 3, 2, 1.5f), {0, 0, 640, 480}, 1920, 1080,
       {480, 180, 960, 720}},
      {"density below 1 counts as 1", 640, 480, set(1920, 1080, 3, 1, 0.5f),
       {0, 0, 640, 480}, 1920, 1080, {640, 300, 640, 480}},
      {"density larger than the view", 640, 480, set(1920, 1080, 3, 1, 16.0f),
       {0, 0, 640, 480}, 1920, 1080, {-4160, -3300, 10240, 7680}},
      {"buffer limit", 640, 480, set(5000, 3000, 0, 1), {0, 0, 640, 480}, 4096, 2458,
       {0, 0, 0, 0}},
      {"no view size", 640, 480, set(0, 0, 0, 1), {0, 0, 640, 480}, 640, 480,
       {0, 0, 640, 480}},
      {"unknown mode acts as fit", 640, 480, set(1920, 1080, 9, 1), {0, 0, 640, 480}, 1920,
       1080, {240, 0, 1440, 1080}},
      {"extreme linear view", 640, 480, set(100000, 10, 0, 2), {0, 0, 640, 480}, 4096, 10,
       {0, 0, 0, 0}},
      {"extreme fill view", 640, 480, set(big, 1, 1, 1), {0, 239, 640, 1}, 4096, 1,
       {0, 0, 4096, 1}},
  };
  for (const Case& c : cases) {
    const PresentRect crop = present_crop(c.fw, c.fh, c.s);
    EXPECT_EQ(crop.x, c.crop.x) << c.what;
    EXPECT_EQ(crop.y, c.crop.y) << c.what;
    EXPECT_EQ(crop.w, c.crop.w) << c.what;
    EXPECT_EQ(crop.h, c.crop.h) << c.what;
    int32_t bw = 0, bh = 0;
    present_buffer_geometry(c.fw, c.fh, crop, c.s, &bw, &bh);
    EXPECT_EQ(bw, c.bw) << c.what;
    EXPECT_EQ(bh, c.bh) << c.what;
    // A zero dst width marks a case that checks just the crop and the buffer size.
    if (c.dst.w == 0) continue;
    const PresentRect d = present_destination(bw, bh, c.fw, c.fh, c.s);
    EXPECT_EQ(d.x, c.dst.x) << c.what;
    EXPECT_EQ(d.y, c.dst.y) << c.what;
    EXPECT_EQ(d.w, c.dst.w) << c.what;
    EXPECT_EQ(d.h, c.dst.h) << c.what;
  }
}

// A direct transcription of the bilinear rule, pixel by pixel, to check the
// row-wise scaler against.
uint32_t bilinear_reference(const std::vector<uint32_t>& f, int fw, const PresentRect& c,
                            const PresentRect& d, int x, int y) {
  // Works on one axis: gives the two source indices around the sample and the weight of the
  // second, from 0 to 256. Both indices stay inside the crop, so cropped-away pixels do not bleed
  // into the picture's edge.
  auto tap = [](int pos, int d0, int ds, int c0, int cs, int* i0, int* i1, int* w) {
    // Pixel centres map to pixel centres, hence the two halves. With cs = 2, ds = 8 and pos = 2
    // from zero offsets, g = 2 * 2.5 / 8 - 0.5 = 0.125, which becomes a weight of 32.
    double g = double(cs) * (pos - d0 + 0.5) / ds - 0.5;
    // Samples before the first source centre or after the last are held there, so the edge pixels
    // repeat and the index cannot go negative.
    g = std::min(std::max(g, 0.0), double(std::max(cs - 1, 0)));
    *i0 = c0 + int(std::floor(g));
    *i1 = std::min(*i0 + 1, c0 + cs - 1);
    *w = int(std::lround((g - std::floor(g)) * 256));
  };
  int x0, x1, fx, y0, y1, fy;
  tap(x, d.x, d.w, c.x, c.w, &x0, &x1, &fx);
  tap(y, d.y, d.h, c.y, c.h, &y0, &y1, &fy);
  // In these names the first digit is the horizontal step and the second the vertical, so p10 is
  // the right neighbour and p01 the one below.
  const uint32_t p00 = f[size_t(y0 * fw + x0)], p10 = f[size_t(y0 * fw + x1)];
  const uint32_t p01 = f[size_t(y1 * fw + x0)], p11 = f[size_t(y1 * fw + x1)];
  // The result is opaque whatever alpha the source pixels carry, so the loop below blends just the
  // three colour bytes.
  uint32_t out = 0xFF000000u;
  for (int k = 0; k < 3; ++k) {
    auto ch = [k](uint32_t p) { return (p >> (8 * k)) & 0xFF; };
    // The four weights sum to 256 * 256 = 65536, so the shift by 16 divides by their total and
    // 0x8000 rounds to nearest. The largest sum, 255 * 65536 + 0x8000, fits in 32 bits.
    const uint32_t v = (uint32_t(256 - fx) * (256 - fy) * ch(p00) + uint32_t(fx) * (256 - fy) * ch(p10) +
                        uint32_t(256 - fx) * fy * ch(p01) + uint32_t(fx) * fy * ch(p11) + 0x8000) >> 16;
    out |= v << (8 * k);
  }
  return out;
}

// A pixel darkened as a scanline.
uint32_t dark(uint32_t p) {
  // Alpha passes through unchanged; just the colour bytes are darkened.
  uint32_t out = p & 0xFF000000u;
  // Each byte is scaled by 184/256 and truncated, so 255 becomes 46920 >> 8 = 183. The rounding
  // must match the scaler's exactly, because the comparison allows no tolerance.
  for (int k = 0; k < 3; ++k) out |= ((((p >> (8 * k)) & 0xFF) * 184) >> 8) << (8 * k);
  return out;
}

// Up- and downscaling, odd widths (the vector loops' tails), a picture
// starting on an odd row, and scanlines darkened as the rows are written.
TEST(PresentScale, BilinearRowsMatchThePerPixelRule) {
  struct Case {
    const char* what;
    int fw, fh;
    PresentRect crop, dst;
    // n and h are the buffer's visible width and height. The stride counts pixels, not bytes, and
    // may exceed n, which leaves padding at the end of each row.
    int n, h, stride;
    bool scanlines;
  };
  // In the first case the destination spans columns -7 to 93 and rows 5 to 68 of a 90 x 60 buffer,
  // so it is cut on the left, right and bottom, and sampling must still count from the uncut
  // origin.
  const Case cases[] = {
      {"upscale, partly outside", 37, 23, {3, 2, 30, 19}, {-7, 5, 101, 64}, 90, 60, 97, false},
      {"upscale with scanlines", 37, 23, {3, 2, 30, 19}, {-7, 5, 101, 64}, 90, 60, 97, true},
      {"downscale, odd width", 211, 97, {0, 0, 211, 97}, {2, 3, 131, 41}, 135, 47, 136, true},
      {"one column", 5, 9, {1, 1, 3, 7}, {0, 1, 1, 30}, 1, 33, 2, true},
      // Entirely outside the buffer: nothing written, and no failure.
      {"nothing visible", 5, 9, {0, 0, 5, 9}, {40, 2, 10, 10}, 20, 12, 20, false},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> frame(size_t(c.fw * c.fh));
    uint32_t seed = 12345;
    // A fixed generator makes the same frame on each run. The shift leaves the top byte zero, so
    // the source alpha is 0 and the scaler has to write the 255 itself.
    for (uint32_t& p : frame) {
      seed = seed * 1103515245u + 12345u;
      p = seed >> 8;  // alpha as a read-back may leave it
    }
    // The fill value has 0x12 as its top byte, which an opaque output pixel cannot have, so
    // untouched pixels are told apart from written ones.
    std::vector<uint32_t> buf(size_t(c.stride * c.h), 0x12345678u);
    const WindowPixels out{reinterpret_cast<uint8_t*>(buf.data()), c.n, c.h, c.stride};
    const FramePixels fp{reinterpret_cast<const uint8_t*>(frame.data()), c.fw, c.fh};
    const PresentVisible vis = present_visible(c.dst, c.n, c.h);
    // Both tables start out empty, so each case also has the scaler size them for its own widths.
    ByteBuffer columns, rows;
    ASSERT_EQ(present_scale_bilinear(out, fp, c.crop, c.dst, vis, columns, rows, c.scanlines),
              Error::None);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.stride; ++x) {
        const uint32_t got = buf[size_t(y * c.stride + x)];
        // The visible bounds are half open. The walk covers the whole stride, so a write into the
        // row padding fails here as well.
        if (y < vis.top || y >= vis.bottom || x < vis.left || x >= vis.right) {
          ASSERT_EQ(got, 0x12345678u) << c.what << " " << x << "," << y;
          continue;
        }
        uint32_t want = bilinear_reference(frame, c.fw, c.crop, c.dst, x, y);
        // Rows are counted from the top of the buffer, not from the picture, and the darkening
        // applies after the blend, so its truncation acts on the rounded result.
        if (c.scanlines && y % 2 == 1) want = dark(want);
        ASSERT_EQ(got, want) << c.what << " " << x << "," << y;
      }
  }
}

// A frame whose every pixel differs.
uint32_t pattern(int x, int y) {
  // Red wraps past 255 from x = 13 and green from y = 6. The frames whose pixels are compared stay
  // below both, so neighbouring values are easy to read in a failure message.
  return rgba(uint8_t(10 + x * 20), uint8_t(100 + y * 30), uint8_t(7 * x + y));
}
// Rows are appended top to bottom without padding, so pixel (x, y) sits at index y * w + x.
std::vector<uint32_t> pattern_frame(int w, int h) {
  std::vector<uint32_t> v;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v.push_back(pattern(x, y));
  return v;
}

// Holds one in-memory window, its handle and one renderer. Most tests choose the mode and filter
// first, then call present and hand the expected picture to expect_buffer as a function of buffer
// coordinates.
class PresentTest : public PlatformTest {
 protected:
  // Presents the w x h pattern into a view of e x f; answers the window.
  void present(int w, int h, int e, int f, float density = 1.0f) {
    // A fresh window starts with its counters at zero, which expect_buffer relies on for its post
    // count.
    window_ = std::make_unique<MemoryWindow>(e, f);
    handle_ = window_->handle();
    platform_set_native_window(&handle_, e, f, density);
    // The renderer is made once and kept, so a second call in the same test needs the same frame
    // size.
    if (!renderer_) renderer_ = make_renderer(w, h);
    draw_frame(renderer_, w, h, pattern_frame(w, h));
    platform_present_frame(renderer_);
  }
  // Every buffer pixel against the expectation; padding untouched.
  template <class F>
  void expect_buffer(int bw, int bh, F expected) {
    // Expects exactly one post since the window was made. A test that presents again has to reset
    // the counter before calling this.
    ASSERT_EQ(window_->posts, 1);
    ASSERT_EQ(window_->buffer_width(), bw);
    ASSERT_EQ(window_->buffer_height(), bh);
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x)
        ASSERT_EQ(window_->px(x, y), expected(x, y)) << "pixel " << x << "," << y;
    // Padding lies outside the width compared above, so a row written too long shows up just here.
    EXPECT_TRUE(window_->padding_untouched());
  }
  std::unique_ptr<MemoryWindow> window_;
  Kz3NativeWindow handle_{};
  SDL_Renderer* renderer_ = nullptr;
};

TEST_F(PresentTest, FitWithNearestDrawsBarsBesideTheScaledFrame) {
  // The scale is min(16/4, 4/2) = 2, which gives an 8 x 4 picture starting at x = 4 with a bar of
  // four columns on each side.
  present(4, 2, 16, 4);
  expect_buffer(16, 4, [](int x, int y) {
    return x < 4 || x >= 12 ? kBlack : pattern((x - 4) / 2, y / 2);
  });
}

TEST_F(PresentTest, FitWithLinearFilterCopiesRowsIntoAWiderBuffer) {
  ASSERT_EQ(platform_set_screen_filter(2), 0);
  // The buffer keeps the frame's two rows and widens to 2 * 16 / 4 = 8 columns. The frame is
  // copied unscaled at x = 2, and the enlargement to 16 x 4 is left to the compositor.
  present(4, 2, 16, 4);
  expect_buffer(8, 2, [](int x, int y) { return x < 2 || x >= 6 ? kBlack : pattern(x - 2, y); });
}

TEST_F(PresentTest, FillCropsToTheViewAspect) {
  platform_set_presentation_mode(1);
  // A square frame in a 2:1 view keeps 4 x 2 pixels, rows 1 and 2, each then doubled both ways.
  // That is where the 1 + y / 2 comes from.
  present(4, 4, 8, 4);
  expect_buffer(8, 4, [](int x, int y) { return pattern(x / 2, 1 + y / 2); });
}

TEST_F(PresentTest, StretchFillsTheViewWithoutKeepingTheAspect) {
  platform_set_presentation_mode(2);
  // The factors differ by axis: 3 across and 1.5 down. The three buffer rows therefore read source
  // rows 0, 0 and 1.
  present(4, 2, 12, 3);
  expect_buffer(12, 3, [](int x, int y) { return pattern(x / 3, y * 2 / 3); });
}

TEST_F(PresentTest, IntegerScaleCentresTheLargestWholeFactor) {
  platform_set_presentation_mode(4);
  // 11/3 and 8/2 allow factors of 3 and 4, and the smaller one is used. The picture is 9 x 6, and
  // the leftover 2 x 2 pixels put it at (1, 1).
  present(3, 2, 11, 8);
  expect_buffer(11, 8, [](int x, int y) {
    const bool in = x >= 1 && x < 10 && y >= 1 && y < 7;
    return in ? pattern((x - 1) / 3, (y - 1) / 3) : kBlack;
  });
}

TEST_F(PresentTest, BilinearRowMatchesHandComputedValues) {
  // Mode 3 with the linear filter keeps the buffer at view size, so the blending is done by the
  // present itself and can be read back here. In fit mode the same filter would leave the scaling
  // to the compositor.
  platform_set_presentation_mode(3);
  ASSERT_EQ(platform_set_screen_filter(2), 0);
  window_ = std::make_unique<MemoryWindow>(8, 1);
  handle_ = window_->handle();
  platform_set_native_window(&handle_, 8, 1, 4.0f);
  renderer_ = make_renderer(2, 1);
  // With a single source row the vertical blend has the same pixel on both sides, so the result
  // depends on the column alone.
  draw_frame(renderer_, 2, 1, {rgba(0, 0, 0), rgba(255, 255, 255)});
  platform_present_frame(renderer_);
  // Columns 2 to 5 sample at 0.125, 0.375, 0.625 and 0.875 between black and white, giving weights
  // 32, 96, 160 and 224. For example 255 * 160 / 256 = 159.4, rounded to 159. The outer columns
  // are held at the end pixels.
  const uint8_t want[8] = {0, 0, 32, 96, 159, 223, 255, 255};
  expect_buffer(8, 1, [&](int x, int) { return rgba(want[x], want[x], want[x]); });
}

TEST_F(PresentTest, ScanlinesDarkenOddBufferRowsOfThePicture) {
  platform_set_scanlines(1);
  present(4, 2, 16, 4);
  expect_buffer(16, 4, [](int x, int y) {
    if (x < 4 || x >= 12) return kBlack;
    const uint32_t p = pattern((x - 4) / 2, y / 2);
    return y % 2 ? dark(p) : p;
  });
}

TEST_F(PresentTest, ScanlinesCountRowsFromTheBufferTop) {
  platform_set_scanlines(1);
  present(2, 2, 4, 7);  // picture rows 1..4
  // The picture is 4 x 4 and starts at (7 - 4) / 2 = 1. Its own first row therefore lands on an
  // odd buffer row and is dark, which would not happen if rows were counted from the picture.
  expect_buffer(4, 7, [](int x, int y) {
    if (y < 1 || y >= 5) return kBlack;
    const uint32_t p = pattern(x / 2, (y - 1) / 2);
    return y % 2 ? dark(p) : p;
  });
}

TEST_F(PresentTest, ViewDensityMustBeFiniteAndSane) {
  platform_set_presentation_mode(3);
  present(2, 1, 8, 4, 2.0f);  // 4 x 2 at (2, 1)
  auto density_two = [](int x, int y) {
    return x >= 2 && x < 6 && y >= 1 && y < 3 ? pattern((x - 2) / 2, 0) : kBlack;
  };
  expect_buffer(8, 4, density_two);
  // Each rejected density must leave the earlier 2.0 in force. Falling back to 1 would show as a 2
  // x 1 picture at (3, 1) instead.
  for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity(), 16.5f, 1e30f,
                    -2.0f, 0.0f}) {
    platform_set_view_size(8, 4, bad);
    // expect_buffer wants exactly one post, so the count starts again for each value.
    window_->posts = 0;
    platform_present_frame(renderer_);
    expect_buffer(8, 4, density_two);
  }
}

TEST_F(PresentTest, BufferNeverExceeds4096) {
  window_ = std::make_unique<MemoryWindow>(5000, 3000);
  window_->fail_lock = true;  // only the geometry matters here
  handle_ = window_->handle();
  platform_set_native_window(&handle_, 5000, 3000, 1.0f);
  // The frame has the view's rough shape but not its size; the expected buffer follows from the
  // view alone: 5000 is cut to 4096, and 3000 * 4096 / 5000 = 2457.6 rounds to 2458.
  renderer_ = make_renderer(64, 48);
  draw_frame(renderer_, 64, 48, pattern_frame(64, 48));
  platform_present_frame(renderer_);
  EXPECT_EQ(window_->last_geometry_w, 4096);
  EXPECT_EQ(window_->last_geometry_h, 2458);
  EXPECT_EQ(window_->posts, 0);  // a failed lock posts nothing
}

TEST_F(PresentTest, FailingOrOddWindowsAreHandledEachPresent) {
  window_ = std::make_unique<MemoryWindow>(16, 4);
  window_->fail_geometry = true;
  handle_ = window_->handle();
  platform_set_native_window(&handle_, 16, 4, 1.0f);
  renderer_ = make_renderer(4, 2);
  draw_frame(renderer_, 4, 2, pattern_frame(4, 2));
  platform_present_frame(renderer_);
  platform_present_frame(renderer_);
  EXPECT_EQ(window_->geometry_calls, 2);  // a refused geometry is asked again
  window_->fail_geometry = false;
  // The first present after the refusals sets the geometry, and the second finds it unchanged and
  // does not ask again, so the count grows by one.
  platform_present_frame(renderer_);
  platform_present_frame(renderer_);
  EXPECT_EQ(window_->geometry_calls, 3);  // set only when it changes
  // The two presents with a refused geometry are counted as well: a refusal does not stop the
  // frame from being posted.
  EXPECT_EQ(window_->posts, 4);

  window_->lock_format = 4;  // not 4-byte RGBA: posted untouched
  platform_present_frame(renderer_);
  EXPECT_EQ(window_->posts, 5);
  for (uint8_t b : window_->posted()) ASSERT_EQ(b, MemoryWindow::kMarker);

  // A null argument detaches whichever window is attached. The present that follows must neither
  // fail nor post, and the reference taken on attaching must be gone.
  EXPECT_EQ(platform_detach_native_window(nullptr), 1);
  platform_present_frame(renderer_);
  EXPECT_EQ(window_->posts, 5);
  EXPECT_EQ(window_->refs, 0);
}

TEST_F(PresentTest, PresentedFrameCopy) {
  // Drops any presented copy first, so the first query below meets the state without a frame.
  platform_shutdown_presentation();
  // Starting from 7 shows that the call writes zeros when it has no frame, rather than leaving the
  // outputs alone.
  int32_t w = 7, h = 7;
  EXPECT_EQ(platform_copy_presented_frame(nullptr, 0, &w, &h), -1);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  present(4, 2, 16, 4);
  std::vector<uint32_t> copy(8);
  // One byte too few is refused, yet the size is still reported, so a caller can ask first and
  // then provide a buffer that fits.
  EXPECT_EQ(platform_copy_presented_frame(copy.data(), 8 * 4 - 1, &w, &h), -2);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(platform_copy_presented_frame(nullptr, 1000, &w, &h), -2);
  ASSERT_EQ(platform_copy_presented_frame(copy.data(), 8 * 4, &w, &h), 0);
  // The copy is the 4 x 2 frame itself, without the scaling and bars that the 16 x 4 window
  // received.
  EXPECT_EQ(copy, pattern_frame(4, 2));
}

TEST_F(PresentTest, WindowReferencesAreAcquiredAndReleased) {
  MemoryWindow a(16, 4), b(16, 4);
  Kz3NativeWindow ha = a.handle(), hb = b.handle();
  EXPECT_EQ(platform_attach_native_window(nullptr), 0);
  ASSERT_EQ(platform_attach_native_window(&ha), 1);
  EXPECT_EQ(a.refs, 1);
  platform_set_native_window(&ha, 0, 0, 0.0f);  // the same window: no change
  EXPECT_EQ(a.acquires, 1);
  platform_set_native_window(&hb, 0, 0, 0.0f);
  EXPECT_EQ(a.refs, 0);
  EXPECT_EQ(b.refs, 1);
  // Detaching a window that is not attached still answers 1 but must leave the attached window and
  // its reference alone.
  EXPECT_EQ(platform_detach_native_window(&ha), 1);  // not the attached one
  EXPECT_EQ(b.refs, 1);
  EXPECT_EQ(platform_detach_native_window(&hb), 1);
  EXPECT_EQ(b.refs, 0);

  // The table has a plausible size and version but null functions, so it must be turned away
  // before anything in it is called.
  Kz3NativeWindowOps broken{};
  broken.size = sizeof broken;
  broken.version = 1;
  Kz3NativeWindow bad{&broken, nullptr};
  EXPECT_EQ(platform_attach_native_window(&bad), 0);
  platform_set_native_window(&bad, 16, 4, 1.0f);  // refused, nothing called
  Kz3NativeWindow no_ops{nullptr, nullptr};
  EXPECT_EQ(platform_attach_native_window(&no_ops), 0);
}

// The frame read and the presented copy trade two buffers: once both are
// made (by the second present) no present allocates.
TEST_F(PresentTest, PresentsAfterTheSecondReuseTheirBuffers) {
  // Mode 3 with the linear filter is chosen because that path needs the column table and the row
  // scratch; a plain copy or nearest scale would not show whether they are reused.
  ASSERT_EQ(platform_set_screen_filter(2), 0);
  platform_set_presentation_mode(3);
  present(8, 6, 40, 30, 2.5f);  // bilinear: columns and rows tables in use
  // The second present fills whichever frame buffer the first one did not, so both exist before
  // their addresses are noted.
  draw_frame(renderer_, 8, 6, pattern_frame(8, 6));
  platform_present_frame(renderer_);
  PresentationState& p = facade().presentation;
  // Addresses stand in for allocations: a buffer that had to grow or be remade would normally
  // move.
  const uint8_t* before[4] = {p.readback.data(), p.presented.data(), p.column_table.data(),
                              p.row_scratch.data()};
  for (const uint8_t* b : before) ASSERT_NE(b, nullptr);
  ASSERT_NE(before[0], before[1]);
  // The count has to be odd. After an even number of swaps the two addresses would be back in
  // place, and the checks below would expect the wrong order.
  for (int i = 0; i < 3; ++i) {
    draw_frame(renderer_, 8, 6, pattern_frame(8, 6));
    platform_present_frame(renderer_);
  }
  // Three presents later the two frame buffers have traded places.
  EXPECT_EQ(p.readback.data(), before[1]);
  EXPECT_EQ(p.presented.data(), before[0]);
  EXPECT_EQ(p.column_table.data(), before[2]);
  EXPECT_EQ(p.row_scratch.data(), before[3]);
  // One post from present, one from the second frame and three from the loop.
  EXPECT_EQ(window_->posts, 5);
}

struct HookProbe {
  int before = 0, after = 0;
  // Starts true and is cleared by a timeout in either hook, so a failure in the first is not
  // hidden by success in the second.
  bool other_thread_got_in = true;
};

// Shared by both hooks. It counts the call, then has a second thread make a facade call and gives
// it five seconds; a lock held around the hook would keep that thread waiting.
void probe(void* ctx, bool before) {
  auto* p = static_cast<HookProbe*>(ctx);
  (before ? p->before : p->after)++;
  // Another thread must be able to use the facade while a hook runs.
  auto other = std::async(std::launch::async, [] { return platform_get_cursor(); });
  if (other.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
    p->other_thread_got_in = false;
}

TEST_F(PresentTest, HooksRunAroundThePresentWithoutFacadeLocks) {
  HookProbe p;
  // The lambdas capture nothing, so they convert to plain function pointers, and the counters
  // reach them through the context pointer.
  platform_set_present_hooks(
      &p, [](void* c, SDL_Renderer*) { probe(c, true); },
      [](void* c, SDL_Renderer*) { probe(c, false); });
  present(4, 2, 16, 4);
  EXPECT_EQ(p.before, 1);
  EXPECT_EQ(p.after, 1);
  EXPECT_TRUE(p.other_thread_got_in);
}


// The generator is passed by reference, so successive calls yield different bytes while a fixed
// seed keeps the whole test repeatable.
std::vector<uint8_t> random_rgb(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = uint8_t(rng());
  return v;
}

// Rows are read without padding, so pixel (x, y) starts at byte (y * w + x) * 4.
std::vector<uint8_t> read_abgr(SDL_Renderer* r, int w, int h) {
  std::vector<uint8_t> v(size_t(w) * h * 4);
  const SDL_Rect all{0, 0, w, h};
  EXPECT_EQ(SDL_RenderReadPixels(r, &all, SDL_PIXELFORMAT_ABGR8888, v.data(), w * 4), 0);
  return v;
}

// The presented copy and the window's pixels are the frame SDL reads back
// as ABGR8888, for translucent pixels drawn over a non-black clear too.
TEST_F(PresentTest, PresentedFrameIsWhatSdlReadsBack) {
  std::mt19937 rng(21);
  const int w = 37, h = 5;
  std::vector<uint32_t> px(size_t(w) * h);
  // The alpha byte is random too, so the frame mixes see-through, partly covered and near-opaque
  // pixels.
  for (uint32_t& p : px) p = uint32_t(rng());
  // The view equals the frame in size, so the fit scale is 1 and there are no bars: window pixels
  // can be compared one to one.
  window_ = std::make_unique<MemoryWindow>(w, h);
  handle_ = window_->handle();
  platform_set_native_window(&handle_, w, h, 1.0f);
  renderer_ = make_renderer(w, h);
  SDL_Texture* t =
      platform_create_texture(renderer_, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(platform_update_texture(t, nullptr, px.data(), w * 4), 0);
  ASSERT_EQ(platform_set_texture_blend_mode(t, SDL_BLENDMODE_BLEND), 0);
  // The clear colour differs in each channel, so a blend that ignored the background or swapped
  // red and blue would change the result.
  ASSERT_EQ(platform_set_draw_color(renderer_, 30, 60, 90, 255), 0);
  ASSERT_EQ(platform_render_clear(renderer_), 0);
  ASSERT_EQ(platform_render_copy(renderer_, t, nullptr, nullptr), 0);
  platform_destroy_texture(t);
  platform_present_frame(renderer_);
  // This read comes after the present, so it relies on the render target still holding the frame.
  const std::vector<uint8_t> want = read_abgr(renderer_, w, h);
  std::vector<uint8_t> copy(want.size());
  int32_t cw = 0, ch = 0;
  ASSERT_EQ(platform_copy_presented_frame(copy.data(), copy.size(), &cw, &ch), 0);
  EXPECT_EQ(copy, want);
  ASSERT_EQ(window_->posts, 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t v;
      // The bytes are reassembled in the machine's own order, the same way the window hands out
      // its 32-bit pixels.
      std::memcpy(&v, &want[(size_t(y) * w + x) * 4], 4);
      ASSERT_EQ(window_->px(x, y), v) << x << "," << y;
    }
}

// RGB24 rows into an RGB888 texture, converted by our rows, draw what
// SDL_UpdateTexture of an RGB24 texture draws: whole, a rectangle inside,
// and a rectangle reaching past the texture's edges.
TEST_F(PresentTest, Rgb24UploadsDrawWhatSdlDraws) {
  std::mt19937 rng(22);
  const int w = 37, h = 9;
  renderer_ = make_renderer(w, h);
  SDL_Texture* fast = platform_create_texture(renderer_, SDL_PIXELFORMAT_RGB888,
                                              SDL_TEXTUREACCESS_STATIC, w, h);
  SDL_Texture* plain =
      platform_create_texture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STATIC, w, h);
  ASSERT_NE(fast, nullptr);
  ASSERT_NE(plain, nullptr);
  // The whole-texture upload comes first, so each texel is defined before the partial ones. The
  // last rectangle reaches column 50 and row 15 of a 37 x 9 texture and has to be cut without
  // shifting its rows.
  const SDL_Rect rects[] = {{0, 0, w, h}, {3, 2, 17, 5}, {30, 6, 20, 9}};
  for (const SDL_Rect& r : rects) {
    SCOPED_TRACE(::testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h);
    // Five spare bytes per row make a converter that assumes tightly packed rows drift and fail.
    const int pitch = r.w * 3 + 5;
    // Fresh bytes for each rectangle, so a skipped upload would leave visibly old pixels.
    const std::vector<uint8_t> rgb = random_rgb(rng, size_t(pitch) * r.h);
    ASSERT_EQ(platform_update_texture_rgb24(fast, &r, rgb.data(), pitch), 0);
    ASSERT_EQ(platform_update_texture_rgb24(plain, &r, rgb.data(), pitch), 0);
    std::vector<uint8_t> got[2];
    SDL_Texture* both[2] = {fast, plain};
    for (int i = 0; i < 2; ++i) {
      // Clearing before each copy keeps the first texture's picture from standing in for the
      // second's.
      ASSERT_EQ(platform_render_clear(renderer_), 0);
      ASSERT_EQ(platform_render_copy(renderer_, both[i], nullptr, nullptr), 0);
      got[i] = read_abgr(renderer_, w, h);
    }
    EXPECT_EQ(got[0], got[1]);
  }
  platform_destroy_texture(fast);
  platform_destroy_texture(plain);
}

// Whole-texture uploads of 32-bit rows: taken when the texture's pixels are
// four bytes and every row lies in the bytes given, refused otherwise
// (nothing read past them).
TEST_F(PresentTest, RowUploadsAreRefusedUnlessTheRowsFillTheTexture) {
  const int w = 16, h = 4;
  renderer_ = make_renderer(w, h);
  SDL_Texture* t32 = platform_create_texture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                             SDL_TEXTUREACCESS_STATIC, w, h);
  SDL_Texture* t24 =
      platform_create_texture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STATIC, w, h);
  ASSERT_NE(t32, nullptr);
  ASSERT_NE(t24, nullptr);
  const std::vector<uint8_t> whole(size_t(w) * h * 4, 0x7F);
  EXPECT_EQ(platform_update_texture_rows(t32, whole.data(), w * 4, 4, whole.size()), 0);
  // The last row may end short of its pitch.
  const std::vector<uint8_t> padded(size_t(w * 4 + 8) * (h - 1) + w * 4, 0x7F);
  // Three rows of 72 bytes plus a last row of 64 make 280 bytes, not 4 * 72 = 288, and that is
  // enough.
  EXPECT_EQ(platform_update_texture_rows(t32, padded.data(), w * 4 + 8, 4, padded.size()), 0);
  const std::vector<uint8_t> short_by_one(whole.size() - 1, 0x7F);
  EXPECT_EQ(platform_update_texture_rows(t32, short_by_one.data(), w * 4, 4, short_by_one.size()),
            -1);
  // A pitch of 60 is less than the 64 bytes of a row, so rows would overlap; this is refused even
  // though the total size is ample.
  EXPECT_EQ(platform_update_texture_rows(t32, whole.data(), w * 4 - 4, 4, whole.size()), -1);
  // The byte count is fine here; the refusal comes from the texture's three-byte pixels.
  EXPECT_EQ(platform_update_texture_rows(t24, whole.data(), w * 4, 4, whole.size()), -1);
  EXPECT_EQ(platform_update_texture_rows(nullptr, whole.data(), w * 4, 4, whole.size()), -1);
  platform_destroy_texture(t32);
  platform_destroy_texture(t24);
}

}  // namespace
}  // namespace kz3
