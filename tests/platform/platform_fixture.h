// platform_fixture.h: SDL started headless through the facade for each test,
// and small helpers that draw a known frame into a facade renderer.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace kz3::testing {

// A pixel as the window buffer holds it: bytes R, G, B, A.
constexpr uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return uint32_t{r} | uint32_t{g} << 8 | uint32_t{b} << 16 | uint32_t{a} << 24;
}
constexpr uint32_t kBlack = rgba(0, 0, 0);

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform_init_subsystems(kPlatformInitVideo), 0) << SDL_GetError();
    platform_set_scanlines(0);
    platform_set_super_resolution(0);
    platform_set_presentation_mode(0);
    ASSERT_EQ(platform_set_screen_filter(1), 0);
    SDL_FlushEvents(0, 0xFFFFFFFFu);
  }
  void TearDown() override {
    // Renderers go before their windows, as the engine's teardown does.
    for (const Made& m : made_) {
      platform_destroy_renderer(m.renderer);
      platform_destroy_window(m.window);
    }
    platform_detach_native_window(nullptr);
    platform_set_present_hooks(nullptr, nullptr, nullptr);
    platform_set_window_listener(nullptr, nullptr);
    platform_set_scanlines(0);
    platform_set_super_resolution(0);
    platform_shutdown_presentation();
    platform_quit_subsystems(kPlatformInitVideo);
  }

  struct Made {
    SDL_Window* window;
    SDL_Renderer* renderer;
  };
  std::vector<Made> made_;

  // A shown window of w x h with a software renderer.
  SDL_Renderer* make_renderer(int w, int h, SDL_Window** window_out = nullptr) {
    SDL_Window* window = platform_create_window("test", 0, 0, w, h, 0);
    EXPECT_NE(window, nullptr) << SDL_GetError();
    SDL_Renderer* r = platform_create_renderer(window, -1, 0);
    EXPECT_NE(r, nullptr) << SDL_GetError();
    if (window_out) *window_out = window;
    made_.push_back({window, r});
    return r;
  }
  // For tests that destroy a window and its renderer themselves.
  void forget(SDL_Window* window) {
    for (size_t i = made_.size(); i-- > 0;)
      if (made_[i].window == window) made_.erase(made_.begin() + long(i));
  }

  // Draws w x h pixels (row-major, rgba()) over the whole renderer.
  void draw_frame(SDL_Renderer* r, int w, int h, const std::vector<uint32_t>& px) {
    SDL_Texture* t = platform_create_texture(r, SDL_PIXELFORMAT_ABGR8888,
                                             SDL_TEXTUREACCESS_STATIC, w, h);
    ASSERT_NE(t, nullptr) << SDL_GetError();
    ASSERT_EQ(platform_update_texture(t, nullptr, px.data(), w * 4), 0);
    ASSERT_EQ(platform_set_draw_color(r, 0, 0, 0, 255), 0);
    ASSERT_EQ(platform_render_clear(r), 0);
    ASSERT_EQ(platform_render_copy(r, t, nullptr, nullptr), 0);
    platform_destroy_texture(t);
  }

  // Presents a w x h picture through a renderer of the same size.
  SDL_Renderer* present_picture(int w, int h, const std::vector<uint32_t>& px) {
    SDL_Renderer* r = make_renderer(w, h);
    draw_frame(r, w, h, px);
    platform_present_frame(r);
    return r;
  }
};

}  // namespace kz3::testing
