// morivanta/exec_test.cpp: the request executor, the backlog hook and the
// surface and texture hooks with their lists.
#include <gtest/gtest.h>

#include "morivanta/morivanta_fixture.h"

namespace kz3::testing {
namespace {

// Drives the request executor, the backlog hook and the surface, texture and blit functions, then
// checks the returned error, the recorded callbacks and the bytes left in memory. run calls
// morivanta_exec_command directly instead of going through d.request, so the fixture's requests
// list stays empty here. Tests reuse one request and change single fields between calls, so a
// field keeps its value until it is set again. The dither tests build a Crossfade, which paints
// the slots and takes a snapshot of the target at each pump.
Error run(MorivantaTest& t, MorivantaRequest r) { return morivanta_exec_command(t.x, t.d, r); }

TEST_F(MorivantaTest, SoundEffectFadeOnAnInvalidChannelOnlyWarns) {
  MorivantaRequest r;
  r.type = MorivantaReq::SeFade;
  r.level = -5000;
  r.duration = 3000;
  r.flag_a = 1;
  r.channel = 3;
  EXPECT_EQ(run(*this, r), Error::None);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].what, "warn");
  EXPECT_EQ(audio[0].channel, 3u);
  EXPECT_EQ(audio[0].a, 0);  // a sound-effect channel
  audio.clear();
  r.channel = 1;
  EXPECT_EQ(run(*this, r), Error::None);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].what, "fade");
  // Sound-effect channel 1 reaches the audio layer as channel 2, one higher, while the warning
  // above carried the request's own number 3.
  EXPECT_EQ(audio[0].channel, 2u);
  EXPECT_EQ(audio[0].level, -5000);
  EXPECT_EQ(audio[0].a, 1);
  // Voice channels above 1 warn as voice channels.
  audio.clear();
  MorivantaRequest v;
  v.type = MorivantaReq::VoicePlay;
  v.channel = 2;
  v.name = "V001";
  EXPECT_EQ(run(*this, v), Error::None);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].what, "warn");
  EXPECT_EQ(audio[0].a, 1);
}

TEST_F(MorivantaTest, DestroyingATextureKeepsTheOthersInOrder) {
  void* made[3];
  for (auto& m : made) {
    auto r = morivanta_create_texture(x, 4, 4, 36);
    ASSERT_TRUE(r.ok());
    m = r.value;
  }
  MorivantaRequest r;
  r.type = MorivantaReq::TextureDestroy;
  r.texture = made[1];
  ASSERT_EQ(run(*this, r), Error::None);
  ASSERT_EQ(x.texture_list.length, 2u);
  EXPECT_EQ(x.texture_list.items[0], made[0]);
  // The list closes up over the removed middle entry: made[2] moves from index 2 to index 1 and
  // made[0] stays put.
  EXPECT_EQ(x.texture_list.items[1], made[2]);
  // The handle is stale now and must fail the lookup. The fixture keeps the memory behind it
  // alive, so no later texture can take the same address.
  EXPECT_EQ(run(*this, r), Error::InvalidTextureHandle);
  // Every texture request looks the texture up first.
  for (MorivantaReq type : {MorivantaReq::TextureBlend, MorivantaReq::TextureUpdate,
                            MorivantaReq::TextureAlpha, MorivantaReq::RenderCopy}) {
    r.type = type;
    EXPECT_EQ(run(*this, r), Error::InvalidTextureHandle);
  }
}

TEST_F(MorivantaTest, TextureSizesAndUpdates) {
  // A size of zero is accepted for textures and surfaces alike, while a negative one is refused.
  auto zero = morivanta_create_texture(x, 0, 4, 36);
  EXPECT_TRUE(zero.ok());
  EXPECT_EQ(morivanta_create_texture(x, -1, 4, 36).error, Error::InvalidDimensions);
  EXPECT_EQ(morivanta_create_surface(x, 4, -1, 35).error, Error::InvalidDimensions);
  EXPECT_EQ(morivanta_create_surface(x, 0, 4, 35).error, Error::None);

  auto t = morivanta_create_texture(x, 2, 2, 40);
  ASSERT_TRUE(t.ok());
  uint8_t pixels[16] = {};
  MorivantaRequest r;
  r.type = MorivantaReq::TextureUpdate;
  r.texture = t.value;
  r.pixels = pixels;
  r.byte_length = sizeof pixels;
  // Two pixels of 4 bytes make a row of 8, and two rows make the 16 bytes given as byte_length.
  r.pitch = 8;
  r.width = 2;
  r.height = 2;
  r.bytes_per_pixel = 4;
  r.site = 41;
  EXPECT_EQ(run(*this, r), Error::None);
  struct Bad {
    int32_t w, h;
    uint8_t bpp;
    uint64_t pitch, length;
  };
  // Each case departs from the accepted request in one field: a width of 3 against a texture 2
  // wide, 3 bytes per pixel, and a pitch of 0x80000000, one more than an int32_t can hold.
  for (const Bad& b : {Bad{3, 2, 4, 8, 16}, Bad{2, 2, 3, 8, 16}, Bad{2, 2, 4, 0x80000000u, 16}}) {
    r.width = b.w, r.height = b.h, r.bytes_per_pixel = b.bpp, r.pitch = b.pitch;
    r.byte_length = b.length;
    EXPECT_EQ(run(*this, r), Error::InvalidSurface) << b.w << " " << int(b.bpp) << " " << b.pitch;
  }
  // Pixels that do not cover the texture are refused by the pixel view.
  r.width = 2, r.height = 2, r.bytes_per_pixel = 4, r.pitch = 8, r.byte_length = 8;
  // Two rows at a pitch of 8 need 16 bytes and 8 cover just the first. The test fixes that the
  // call fails, not which error it gives.
  EXPECT_NE(run(*this, r), Error::None);
}

TEST_F(MorivantaTest, BacklogCountAddressAndAppend) {
  // A full ring of used entries.
  for (BacklogEntry& e : backlog.entries) e.finished = 1;
  backlog.empty = 0;
  backlog.oldest = 5;
  EXPECT_EQ(morivanta_backlog(x, 3, 0).value, 64u);
  const auto at = morivanta_backlog(x, 4, 0);
  // Index 0 means the oldest entry, here entry 5, and entries lie 2,048 bytes apart, so the
  // address is 0x802E40 + 0x2800 = 0x805640.
  EXPECT_EQ(at.value, 0x802E40u + 5 * 2048);
  // With 64 entries the valid indexes end at 63, so 64 yields 0 instead of an address.
  EXPECT_EQ(morivanta_backlog(x, 4, 64).value, 0u);
  // Operation 0 empties the ring: the count that read 64 above reads 0 right after it.
  EXPECT_EQ(morivanta_backlog(x, 0, 0).value, 0u);
  EXPECT_EQ(morivanta_backlog(x, 3, 0).value, 0u);

  // Append up to 2,047 bytes and a NUL.
  backlog.entries[0].length = 2046;
  // The last byte of the entry gets a nonzero value first, so the zero found there later must have
  // been written by the append.
  rig.image[0x802E40 + 2047] = 0x55;
  ASSERT_EQ(morivanta_backlog(x, 5, 'A').error, Error::None);
  EXPECT_EQ(backlog.entries[0].length, 2047u);
  EXPECT_EQ(rig.image[0x802E40 + 2046], 'A');
  EXPECT_EQ(rig.image[0x802E40 + 2047], 0);
  // At length 2,047 the NUL already sits in the entry's final byte. One more character would push
  // it into the next entry, so the append is refused and the length stays.
  EXPECT_EQ(morivanta_backlog(x, 5, 'B').error, Error::BacklogOverflow);
  EXPECT_EQ(backlog.entries[0].length, 2047u);
}

TEST_F(MorivantaTest, WaitOnAStoppedSlotRunsAFrameFirst) {
  anim.slots[3].state = AnimSlotState::Stopped;
  watched = 3;
  stop_after = 1;
  MorivantaRequest r;
  r.type = MorivantaReq::WaitSlot;
  r.slot = 3;
  // The state is 3 while the first frame runs.
  anim.cb.next_frame = [](void*) {
    auto& self = *current;
    self.states_seen.push_back(static_cast<uint8_t>(self.anim.slots[3].state));
    // Setting the slot back to Stopped lets the wait end after this one frame. Without it the slot
    // would still count as running.
    self.anim.slots[3].state = AnimSlotState::Stopped;
    return Error::None;
  };
  EXPECT_EQ(run(*this, r), Error::None);
  ASSERT_EQ(states_seen.size(), 1u);
  EXPECT_EQ(states_seen[0], 3);
  // A slot past the limit goes to the animation context's error callback.
  anim.cb.error = [](void*, const AnimSysDiagnostic&) { return Error::ExitRequested; };
  // slot_limit is the first index out of range, and whatever the error callback returns becomes
  // the result of the request.
  r.slot = anim.layout.slot_limit;
  EXPECT_EQ(run(*this, r), Error::ExitRequested);
}

// Type 10 copies an 8 x 8 block of slot 3 to (4, 4) of slot 5 in 16 passes of
// a 4 x 4 dither, presenting after each: one pixel of every 4 x 4 cell per
// pass, in the pattern's order (0,0), (1,2), (2,1), ...
uint8_t* pixel(GfxContext& g, uint32_t n, int x, int y) {
  // Rows are pitch bytes apart, which may exceed the width, and x is not scaled, so this fits
  // 8-bit surfaces alone. The caller keeps x and y inside the surface.
  SDL_Surface* s = g.slots[n].surface;
  return static_cast<uint8_t*>(s->pixels) + y * s->pitch + x;
}

// Prepares slots 3 and 5 for one progressive copy and records its passes. The pump hook holds a
// pointer to this object, so it must outlive the copy, and a second live Crossfade on the same
// environment would take the hook over.
struct Crossfade {
  GfxContext& g;
  GfxEnv& env;
  std::vector<std::vector<uint8_t>> frames;  // slot 5's 8 x 8 block after each pass

  Crossfade(GfxContext& gfx, GfxEnv& e) : g(gfx), env(e) {
    // Source values are 16 * y + x + 1, so the copied rectangle holds 51 at (2, 3) up to 170 at
    // (9, 10). Neither the mask colour 0 nor the filler 0xEE occurs in it, which keeps copied,
    // masked and untouched pixels apart.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        *pixel(g, 3, x, y) = static_cast<uint8_t>(16 * y + x + 1);
        *pixel(g, 5, x, y) = 0xEE;
      }
    env.on_pump = [this] {
      frames.push_back(block());
      return Error::None;
    };
  }
  // The hook must go before frames does, or a later pump would write into a destroyed object.
  ~Crossfade() { env.on_pump = nullptr; }
  std::vector<uint8_t> block() const {
    std::vector<uint8_t> b;
    for (int y = 4; y < 12; ++y)
      for (int x = 4; x < 12; ++x) b.push_back(*pixel(g, 5, x, y));
    return b;
  }
  // Source pixel of block cell (x, y): the rectangle starts at (2, 3).
  static uint8_t source(int x, int y) { return static_cast<uint8_t>(16 * (y + 3) + x + 2 + 1); }
  static MorivantaRequest request(uint8_t masked, uint32_t step, uint32_t dst = 5) {
    MorivantaRequest r;
    r.type = MorivantaReq::ProgressiveCopy;
    r.rect = {2, 3, 8, 8};
    r.src = 3;
    r.point = {4, 4};
    r.dst = dst;
    r.step = step;
    r.masked = masked;
    return r;
  }
};

TEST_F(MorivantaTest, ProgressiveCopyDrawsSixteenDitherPasses) {
  struct Case {
    const char* what;
    uint8_t masked;
    uint32_t step;
    uint32_t wait;  // per pass
  };
  for (const Case& c : {Case{"plain", 0, 0, 30}, Case{"masked", 1, 12, 12}}) {
    SCOPED_TRACE(c.what);
    // Both cases share one environment, so waits left from the first would break the count of 16
    // in the second.
    env.waits.clear();
    Crossfade f(gfx, env);
    // The mask colour (mode 0) at block cell (0, 0) of the masked source.
    if (c.masked) *px(3, 2, 3) = 0;
    ASSERT_EQ(run(*this, Crossfade::request(c.masked, c.step)), Error::None);
    ASSERT_EQ(f.frames.size(), 16u);
    // A step of 0 falls back to a wait of 30 per pass; any other step tested here, such as 12, is
    // used as it is.
    EXPECT_EQ(env.waits, std::vector<uint32_t>(16, c.wait));
    // After the first pass the cells at (0, 0) of each 4 x 4 cell; after the
    // second also those at (1, 2).
    for (size_t pass : {0u, 1u}) {
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          // Pass 0 fills (0,0), (4,0), (0,4) and (4,4), 4 of the 64 pixels. Pass 1 adds (1,2),
          // (5,2), (1,6) and (5,6).
          const bool first = x % 4 == 0 && y % 4 == 0;
          const bool second = x % 4 == 1 && y % 4 == 2;
          const bool copied = first || (pass == 1 && second);
          const bool masked_out = c.masked && x == 0 && y == 0;
          const uint8_t want = copied && !masked_out ? Crossfade::source(x, y) : 0xEE;
          EXPECT_EQ(f.frames[pass][8 * y + x], want) << "pass " << pass << " at " << x << "," << y;
        }
    }
    // The last pass completes the block; nothing outside it moved.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const bool masked_out = c.masked && x == 0 && y == 0;
        EXPECT_EQ(f.frames[15][8 * y + x], masked_out ? 0xEE : Crossfade::source(x, y));
      }
    // These two pixels touch the block, which spans columns 4 to 11, on its left and right sides.
    EXPECT_EQ(*px(5, 3, 4), 0xEE);
    EXPECT_EQ(*px(5, 12, 11), 0xEE);
    // The last snapshot equals the final state, so nothing is drawn after the last pump.
    EXPECT_EQ(f.frames[15], f.block());
  }
}

TEST_F(MorivantaTest, ProgressiveCopyToASlotPastTheTableUsesSlotZero) {
  for (uint8_t masked : {0, 1}) {
    SCOPED_TRACE(int(masked));
    env.warnings.clear();
    Crossfade f(gfx, env);
    // Slot 0 is larger than 16 x 16, but this corner contains the whole target block from (4, 4)
    // to (11, 11).
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) *px(0, x, y) = 0xEE;
    ASSERT_EQ(run(*this, Crossfade::request(masked, 30, 30)), Error::None);
    // The bad slot number is reported once for the request, not once for each of the 16 passes.
    EXPECT_EQ(env.warnings_of(1), 1u) << "the slot is told to the host";
    EXPECT_EQ(*px(0, 4, 4), Crossfade::source(0, 0));
    EXPECT_EQ(*px(0, 11, 11), Crossfade::source(7, 7));
    EXPECT_EQ(*px(5, 4, 4), 0xEE);
  }
  // An empty rectangle copies nothing and succeeds.
  MorivantaRequest empty = Crossfade::request(0, 0);
  empty.rect.w = 0;
  EXPECT_EQ(run(*this, empty), Error::None);
  empty.masked = 1;
  EXPECT_EQ(run(*this, empty), Error::None);
}

TEST_F(MorivantaTest, ReleaseFreesTexturesThenSurfaces) {
  ASSERT_TRUE(morivanta_create_texture(x, 4, 4, 36).ok());
  ASSERT_EQ(morivanta_create_surface(x, 8, 8, 35).error, Error::None);
  ASSERT_EQ(morivanta_create_surface(x, 320, 64, 39).error, Error::None);
  EXPECT_EQ(x.surfaces.length, 2u);
  // TearDown releases the same executor again, so a release must leave lists that can be released
  // a second time.
  morivanta_executor_release(x);
  EXPECT_EQ(texture_log, (std::vector<std::string>{"create", "destroy"}));
  EXPECT_EQ(x.surfaces.length, 0u);
  EXPECT_EQ(x.texture_list.length, 0u);
}

TEST_F(MorivantaTest, BlitRegionExpandsThroughThePalette) {
  gfx.palette.entries[7] = {10, 20, 30, 0};
  uint8_t src[4] = {7, 0, 7, 7};
  uint8_t dst[16];
  std::memset(dst, 0xEE, sizeof dst);
  const PixelView s{src, 4, 2, 2, 2, 1};
  const PixelView v{dst, 16, 8, 2, 2, 4};
  ASSERT_EQ(morivanta_blit_region(x, v, nullptr, s, nullptr, 0), Error::None);
  // Index 7 becomes the three colour bytes of its palette entry plus 255. Index 0, with 0 as the
  // last argument, is written as four zero bytes and does not keep the 0xEE.
  const uint8_t want[16] = {10, 20, 30, 255, 0, 0, 0, 0, 10, 20, 30, 255, 10, 20, 30, 255};
  EXPECT_EQ(std::memcmp(dst, want, 16), 0);
  // The views are swapped here: 4-byte pixels cannot be reduced to palette indexes.
  EXPECT_EQ(morivanta_blit_region(x, s, nullptr, v, nullptr, -1), Error::InvalidSurfaceFormat);
  const GfxPoint far{1, 0};
  // Two columns placed at x = 1 would end at column 3 of a target 2 wide.
  EXPECT_EQ(morivanta_blit_region(x, v, &far, s, nullptr, -1), Error::SurfaceBounds);
}

}  // namespace
}  // namespace kz3::testing
