// Tests of windows, renderers and textures made through the facade: the
// current window and its listener, the screen filter over the texture
// registry, the capture read-back and the facade clock.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/facade_state.h"
#include "platform/platform.h"
#include "platform_fixture.h"

namespace kz3 {
namespace {

using testing::PlatformTest;
using testing::rgba;

// Drives the kz3 platform facade with real SDL windows, renderers and textures, then compares what
// the facade reports with what SDL says when asked directly. Much of what is checked is state the
// facade keeps between calls: the window list and its generation, the texture registry with the
// filter in force, and the paused time. Steps inside a test therefore build on one another and
// can't be reordered. A window that a test destroys itself is first handed to the fixture's
// forget.
TEST_F(PlatformTest, WindowsAreNeverFullscreenAndRenderersAreSoftware) {
  SDL_Window* w = platform_create_window("t", 0, 0, 64, 48, SDL_WINDOW_FULLSCREEN_DESKTOP |
                                                              SDL_WINDOW_OPENGL);
  ASSERT_NE(w, nullptr) << SDL_GetError();
  // SDL_WINDOW_FULLSCREEN_DESKTOP contains the SDL_WINDOW_FULLSCREEN bit, so this one mask catches
  // both kinds of fullscreen.
  EXPECT_EQ(SDL_GetWindowFlags(w) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_OPENGL), 0u);
  // The request counts as a success although the window stays as it was, so a caller sees no
  // error.
  EXPECT_EQ(platform_set_fullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP), 0);
  EXPECT_EQ(SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN, 0u);
  SDL_Renderer* r = platform_create_renderer(w, -1, SDL_RENDERER_ACCELERATED);
  ASSERT_NE(r, nullptr) << SDL_GetError();
  SDL_RendererInfo info;
  ASSERT_EQ(SDL_GetRendererInfo(r, &info), 0);
  EXPECT_STREQ(info.name, "software");
  platform_destroy_renderer(r);
}

struct ListenerLog {
  std::vector<SDL_Window*> windows;
  std::vector<int32_t> widths;
};

void listen(void* ctx, SDL_Window* w, SDL_Renderer*, int32_t width, int32_t) {
  auto* log = static_cast<ListenerLog*>(ctx);
  log->windows.push_back(w);
  log->widths.push_back(width);
}

TEST_F(PlatformTest, CurrentWindowFollowsTheListAndTheListenerHearsIt) {
  // Every change that can move the current window or its size also moves
  // the window generation on, which lock-free readers compare.
  uint64_t generation = platform_window_generation();
  // Compares with the generation seen last and then stores the new one, so each call answers only
  // for the steps since the call before. Leaving one out would let an older change hide a later
  // step that failed to move the number.
  auto moved = [&generation] {
    const uint64_t now = platform_window_generation();
    const bool changed = now != generation;
    generation = now;
    return changed;
  };
  SDL_Window *a = nullptr, *b = nullptr;
  SDL_Renderer* ra = make_renderer(64, 48, &a);
  EXPECT_TRUE(moved());
  SDL_Renderer* rb = make_renderer(32, 24, &b);
  EXPECT_TRUE(moved());
  forget(a);
  forget(b);
  ListenerLog log;
  platform_set_window_listener(&log, listen);
  ASSERT_EQ(log.windows, std::vector<SDL_Window*>{b});  // called at once

  ASSERT_EQ(platform_set_logical_size(ra, 16, 12), 0);
  EXPECT_EQ(log.windows.back(), b);  // a changed size, b is still current
  EXPECT_TRUE(moved());

  platform_hide_window(b);
  EXPECT_TRUE(moved());
  EXPECT_EQ(log.windows.back(), a);
  // 16 is the logical width given to ra above, not the 64 its window was made with.
  EXPECT_EQ(log.widths.back(), 16);
  SDL_Window* current = nullptr;
  int32_t width = 0, height = 0;
  ASSERT_TRUE(platform_get_current_window(&current, nullptr, &width, &height));
  EXPECT_EQ(current, a);
  EXPECT_EQ(width, 16);
  EXPECT_EQ(height, 12);
  EXPECT_FALSE(moved());  // reading changes nothing

  platform_show_window(b);
  EXPECT_TRUE(moved());
  EXPECT_EQ(log.windows.back(), b);
  platform_raise_window(a);
  EXPECT_TRUE(moved());
  EXPECT_EQ(log.windows.back(), a);
  platform_make_current_window(b);
  EXPECT_TRUE(moved());
  EXPECT_EQ(log.windows.back(), b);
  platform_destroy_window(a);
  EXPECT_TRUE(moved());
  EXPECT_EQ(log.windows.back(), b);
  const size_t calls = log.windows.size();
  platform_destroy_window(b);
  EXPECT_TRUE(moved());
  EXPECT_EQ(log.windows.size(), calls);  // no current window: not called
  EXPECT_FALSE(platform_get_current_window(nullptr, nullptr, nullptr, nullptr));
  // SDL keeps a renderer whose window is gone until it is destroyed.
  platform_destroy_renderer(ra);
  EXPECT_TRUE(moved());
  platform_destroy_renderer(rb);
}

TEST_F(PlatformTest, DestroyingAWindowForgetsItsRendererTextures) {
  SDL_Window* w = nullptr;
  SDL_Renderer* r = make_renderer(64, 48, &w);
  forget(w);
  // t dangles once the window is gone. If the registry still held it, the filter calls below would
  // pass a freed texture to SDL.
  SDL_Texture* t = platform_create_texture(r, SDL_PIXELFORMAT_ABGR8888,
                                           SDL_TEXTUREACCESS_STATIC, 4, 4);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(platform_render_clear(r), 0);
  platform_destroy_window(w);  // SDL frees the texture with the window
  // A filter change would touch every registered texture.
  EXPECT_EQ(platform_set_screen_filter(2), 0);
  EXPECT_EQ(platform_set_screen_filter(0), 0);
  platform_destroy_renderer(r);
}

SDL_ScaleMode mode_of(SDL_Texture* t) {
  // Starts from a mode that no test here expects, so a failed query can't pass for a match.
  SDL_ScaleMode m = SDL_ScaleModeBest;
  EXPECT_EQ(SDL_GetTextureScaleMode(t, &m), 0);
  return m;
}

TEST_F(PlatformTest, ScreenFilterReachesEveryTextureAndRestoresOwnModes) {
  SDL_Renderer* r = make_renderer(64, 48);
  ASSERT_EQ(platform_set_screen_filter(0), 0);
  SDL_Texture* made = platform_create_texture(r, SDL_PIXELFORMAT_ABGR8888,
                                              SDL_TEXTUREACCESS_STATIC, 4, 4);
  ASSERT_NE(made, nullptr);
  SDL_Texture* own = SDL_CreateTexture(r, SDL_PIXELFORMAT_ABGR8888,
                                       SDL_TEXTUREACCESS_STATIC, 4, 4);
  ASSERT_NE(own, nullptr);
  // Set before the copy that registers the texture, so Linear is the mode the facade has to
  // remember as the texture's own.
  ASSERT_EQ(SDL_SetTextureScaleMode(own, SDL_ScaleModeLinear), 0);
  ASSERT_EQ(platform_render_copy(r, own, nullptr, nullptr), 0);  // registers it

  ASSERT_EQ(platform_set_screen_filter(1), 0);
  EXPECT_EQ(mode_of(made), SDL_ScaleModeNearest);
  EXPECT_EQ(mode_of(own), SDL_ScaleModeNearest);
  ASSERT_EQ(platform_set_screen_filter(2), 0);
  EXPECT_EQ(mode_of(made), SDL_ScaleModeLinear);
  EXPECT_EQ(mode_of(own), SDL_ScaleModeLinear);
  // Filter 0 gives each texture its own mode back: made returns to Nearest and own to Linear,
  // though filter 2 had set both to Linear.
  ASSERT_EQ(platform_set_screen_filter(0), 0);
  EXPECT_EQ(mode_of(made), SDL_ScaleModeNearest);
  EXPECT_EQ(mode_of(own), SDL_ScaleModeLinear);

  ASSERT_EQ(platform_set_screen_filter(2), 0);
  EXPECT_EQ(platform_set_screen_filter(3), -1);
  EXPECT_STREQ(SDL_GetError(), "Invalid KZ3 screen filter");
  EXPECT_EQ(mode_of(made), SDL_ScaleModeLinear);  // nothing changed
  SDL_Texture* late = platform_create_texture(r, SDL_PIXELFORMAT_ABGR8888,
                                              SDL_TEXTUREACCESS_STATIC, 4, 4);
  EXPECT_EQ(mode_of(late), SDL_ScaleModeLinear);  // a new texture follows the filter
  platform_destroy_texture(own);
}

TEST_F(PlatformTest, ReadPixelsNeedsAClearAndReadsTheRendererBack) {
  SDL_Renderer* r = make_renderer(8, 4);
  std::vector<uint32_t> out(8 * 4, 0);
  // The pitch of 32 is one full row, 8 pixels of 4 bytes; with no clear done yet the read fails
  // all the same.
  EXPECT_EQ(platform_read_pixels(r, nullptr, SDL_PIXELFORMAT_ABGR8888, out.data(), 32), -1);
  EXPECT_STREQ(SDL_GetError(), "KZ3 renderer has no completed clear");

  ASSERT_EQ(platform_set_draw_color(r, 10, 20, 30, 255), 0);
  ASSERT_EQ(platform_render_clear(r), 0);
  ASSERT_EQ(platform_set_draw_color(r, 200, 100, 50, 255), 0);
  const SDL_Rect box = {2, 1, 3, 2};
  // The rectangle is only two rows high, so its outline covers all six pixels and in_box below can
  // treat it as filled.
  ASSERT_EQ(platform_render_draw_rect(r, &box), 0);
  // 28 bytes hold 7 pixels, one short of the row.
  EXPECT_EQ(platform_read_pixels(r, nullptr, SDL_PIXELFORMAT_ABGR8888, out.data(), 28), -1);
  EXPECT_STREQ(SDL_GetError(), "Invalid KZ3 capture output");
  ASSERT_EQ(platform_read_pixels(r, nullptr, SDL_PIXELFORMAT_ABGR8888, out.data(), 32), 0)
      << SDL_GetError();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool in_box = x >= 2 && x < 5 && y >= 1 && y < 3;
      EXPECT_EQ(out[static_cast<size_t>(y * 8 + x)],
                in_box ? rgba(200, 100, 50) : rgba(10, 20, 30))
          << x << "," << y;
    }
}

std::atomic<uint64_t> fake_now{0};
uint64_t fake_ticks() { return fake_now.load(); }

TEST_F(PlatformTest, ClockStandsStillWhilePaused) {
  platform_testing_set_tick_source(fake_ticks);
  fake_now = 1000;
  EXPECT_EQ(platform_get_ticks(), 1000u);
  platform_set_paused(true);
  fake_now = 3000;
  platform_set_paused(true);  // the first pause start counts
  fake_now = 5000;
  EXPECT_EQ(platform_get_ticks(), 1000u);
  platform_set_paused(false);
  EXPECT_EQ(platform_get_ticks(), 1000u);
  fake_now = 5250;
  // The pause ran from 1000 to 5000, so 4000 is taken off: 5250 - 4000 = 1250. Had the second
  // pause call moved the start to 3000, only 2000 would go and the result would be 3250.
  EXPECT_EQ(platform_get_ticks(), 1250u);
  platform_set_paused(false);  // resuming twice adds nothing
  EXPECT_EQ(platform_get_ticks(), 1250u);
  // The tick source is facade state that outlives the test, so the fake is taken out again.
  platform_testing_set_tick_source(nullptr);
}

}  // namespace
}  // namespace kz3
