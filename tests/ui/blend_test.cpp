// The glyph blend of the cached path against SDL's own blit: every source
// value, alpha and destination value, both 24-bit byte orders, and the
// clipping at every edge.
#include <SDL_surface.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "text/text.h"

namespace kz3 {
namespace {

// The caller frees the surface. The blend mode is set explicitly so that SDL's blit, the reference
// here, uses the alpha channel.
SDL_Surface* argb(int w, int h) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_BLEND);
  return s;
}

// One source surface holds every pair of alpha and value: the row is the alpha and the column the
// red value. A single blit per destination colour then covers all 65,536 pairs.
TEST(GlyphBlend, EqualsSdlForEveryValue) {
  SDL_Surface* src = argb(256, 256);
  for (int a = 0; a < 256; ++a)
    for (int s = 0; s < 256; ++s) {
      // Distinct channels so that a swapped byte order shows.
      const uint32_t v = uint32_t(a) << 24 | uint32_t(s) << 16 | uint32_t(255 - s) << 8 |
                         uint32_t((s * 7) & 255);
      std::memcpy(static_cast<uint8_t*>(src->pixels) + a * src->pitch + s * 4, &v, 4);
    }
  for (uint32_t format : {uint32_t(SDL_PIXELFORMAT_RGB24), uint32_t(SDL_PIXELFORMAT_BGR24)}) {
    SDL_Surface* ours = SDL_CreateRGBSurfaceWithFormat(0, 256, 256, 24, format);
    SDL_Surface* sdl = SDL_CreateRGBSurfaceWithFormat(0, 256, 256, 24, format);
    ASSERT_TRUE(font_plain_blend(src, ours));
    for (int d = 0; d < 256; d += 3) {
      for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256 * 3; ++x) {
          // The three bytes of a pixel start 50 apart, so swapped channels show up in the
          // destination too. The cast wraps: d = 255 gives 255, 49 and 99.
          const uint8_t b = uint8_t(d + x % 3 * 50);
          static_cast<uint8_t*>(ours->pixels)[y * ours->pitch + x] = b;
          static_cast<uint8_t*>(sdl->pixels)[y * sdl->pitch + x] = b;
        }
      font_blend_argb_onto_24(src, ours, 0, 0);
      // SDL_UpperBlit writes the clipped area back into this rectangle, so it is set up anew for
      // each blit.
      SDL_Rect at{0, 0, 256, 256};
      ASSERT_EQ(SDL_UpperBlit(src, nullptr, sdl, &at), 0);
      ASSERT_EQ(std::memcmp(ours->pixels, sdl->pixels, size_t(sdl->pitch) * 256), 0) << d;
    }
    SDL_FreeSurface(ours);
    SDL_FreeSurface(sdl);
  }
  SDL_FreeSurface(src);
}

TEST(GlyphBlend, ClipsAsSdlDoes) {
  // The fixed seed gives the same source pixels on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  SDL_Surface* src = argb(13, 9);
  for (int i = 0; i < 13 * 9; ++i) {
    const uint32_t v = rng();
    std::memcpy(static_cast<uint8_t*>(src->pixels) + i / 13 * src->pitch + i % 13 * 4, &v, 4);
  }
  SDL_Surface* ours = SDL_CreateRGBSurfaceWithFormat(0, 20, 15, 24, SDL_PIXELFORMAT_RGB24);
  SDL_Surface* sdl = SDL_CreateRGBSurfaceWithFormat(0, 20, 15, 24, SDL_PIXELFORMAT_RGB24);
  // The second pass allows only x 2 to 15 and y 3 to 11, which lies inside the surface on all four
  // sides.
  const SDL_Rect clip{2, 3, 14, 9};
  for (int pass = 0; pass < 2; ++pass) {
    SDL_SetClipRect(ours, pass ? &clip : nullptr);
    SDL_SetClipRect(sdl, pass ? &clip : nullptr);
    // The positions run from wholly outside to wholly outside: at y = -12 the nine rows end above
    // the surface, and x = 21 lies beyond its 20 columns. There both surfaces must keep their fill
    // of 0x40.
    for (int y = -12; y <= 17; y += 3)
      for (int x = -15; x <= 22; x += 2) {
        std::memset(ours->pixels, 0x40, size_t(ours->pitch) * 15);
        std::memset(sdl->pixels, 0x40, size_t(sdl->pitch) * 15);
        font_blend_argb_onto_24(src, ours, x, y);
        SDL_Rect at{x, y, 13, 9};
        ASSERT_EQ(SDL_UpperBlit(src, nullptr, sdl, &at), 0);
        ASSERT_EQ(std::memcmp(ours->pixels, sdl->pixels, size_t(sdl->pitch) * 15), 0)
            << x << "," << y << " pass " << pass;
      }
  }
  // Modulated, keyed or other formats keep SDL's blit.
  SDL_SetSurfaceAlphaMod(src, 128);
  EXPECT_FALSE(font_plain_blend(src, ours));
  SDL_SetSurfaceAlphaMod(src, 255);
  SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_ADD);
  EXPECT_FALSE(font_plain_blend(src, ours));
  SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_BLEND);
  SDL_Surface* rgba = SDL_CreateRGBSurfaceWithFormat(0, 4, 4, 32, SDL_PIXELFORMAT_ABGR8888);
  EXPECT_FALSE(font_plain_blend(src, rgba));
  // With the settings restored the fast path is accepted again, so the refusals above came from
  // the changed settings alone.
  EXPECT_TRUE(font_plain_blend(src, ours));
  SDL_FreeSurface(rgba);
  SDL_FreeSurface(ours);
  SDL_FreeSurface(sdl);
  SDL_FreeSurface(src);
}

}  // namespace
}  // namespace kz3
