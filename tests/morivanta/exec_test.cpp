// morivanta/exec_test.cpp: the request executor, the backlog hook and the
// surface and texture hooks with their lists.
#include <gtest/gtest.h>

#include "morivanta/morivanta_fixture.h"

namespace kz3::testing {
namespace {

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
  EXPECT_EQ(x.texture_list.items[1], made[2]);
  EXPECT_EQ(run(*this, r), Error::InvalidTextureHandle);
  // Every texture request looks the texture up first.
  for (MorivantaReq type : {MorivantaReq::TextureBlend, MorivantaReq::TextureUpdate,
                            MorivantaReq::TextureAlpha, MorivantaReq::RenderCopy}) {
    r.type = type;
    EXPECT_EQ(run(*this, r), Error::InvalidTextureHandle);
  }
}

TEST_F(MorivantaTest, TextureSizesAndUpdates) {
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
  for (const Bad& b : {Bad{3, 2, 4, 8, 16}, Bad{2, 2, 3, 8, 16}, Bad{2, 2, 4, 0x80000000u, 16}}) {
    r.width = b.w, r.height = b.h, r.bytes_per_pixel = b.bpp, r.pitch = b.pitch;
    r.byte_length = b.length;
    EXPECT_EQ(run(*this, r), Error::InvalidSurface) << b.w << " " << int(b.bpp) << " " << b.pitch;
  }
  // Pixels that do not cover the texture are refused by the pixel view.
  r.width = 2, r.height = 2, r.bytes_per_pixel = 4, r.pitch = 8, r.byte_length = 8;
  EXPECT_NE(run(*this, r), Error::None);
}

TEST_F(MorivantaTest, BacklogCountAddressAndAppend) {
  // A full ring of used entries.
  for (BacklogEntry& e : backlog.entries) e.finished = 1;
  backlog.empty = 0;
  backlog.oldest = 5;
  EXPECT_EQ(morivanta_backlog(x, 3, 0).value, 64u);
  const auto at = morivanta_backlog(x, 4, 0);
  EXPECT_EQ(at.value, 0x802E40u + 5 * 2048);
  EXPECT_EQ(morivanta_backlog(x, 4, 64).value, 0u);
  EXPECT_EQ(morivanta_backlog(x, 0, 0).value, 0u);
  EXPECT_EQ(morivanta_backlog(x, 3, 0).value, 0u);

  // Append up to 2,047 bytes and a NUL.
  backlog.entries[0].length = 2046;
  rig.image[0x802E40 + 2047] = 0x55;
  ASSERT_EQ(morivanta_backlog(x, 5, 'A').error, Error::None);
  EXPECT_EQ(backlog.entries[0].length, 2047u);
  EXPECT_EQ(rig.image[0x802E40 + 2046], 'A');
  EXPECT_EQ(rig.image[0x802E40 + 2047], 0);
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
    self.anim.slots[3].state = AnimSlotState::Stopped;
    return Error::None;
  };
  EXPECT_EQ(run(*this, r), Error::None);
  ASSERT_EQ(states_seen.size(), 1u);
  EXPECT_EQ(states_seen[0], 3);
  // A slot past the limit goes to the animation context's error callback.
  anim.cb.error = [](void*, const AnimSysDiagnostic&) { return Error::ExitRequested; };
  r.slot = anim.layout.slot_limit;
  EXPECT_EQ(run(*this, r), Error::ExitRequested);
}

TEST_F(MorivantaTest, ReleaseFreesTexturesThenSurfaces) {
  ASSERT_TRUE(morivanta_create_texture(x, 4, 4, 36).ok());
  ASSERT_EQ(morivanta_create_surface(x, 8, 8, 35).error, Error::None);
  ASSERT_EQ(morivanta_create_surface(x, 320, 64, 39).error, Error::None);
  EXPECT_EQ(x.surfaces.length, 2u);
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
  const uint8_t want[16] = {10, 20, 30, 255, 0, 0, 0, 0, 10, 20, 30, 255, 10, 20, 30, 255};
  EXPECT_EQ(std::memcmp(dst, want, 16), 0);
  EXPECT_EQ(morivanta_blit_region(x, s, nullptr, v, nullptr, -1), Error::InvalidSurfaceFormat);
  const GfxPoint far{1, 0};
  EXPECT_EQ(morivanta_blit_region(x, v, &far, s, nullptr, -1), Error::SurfaceBounds);
}

}  // namespace
}  // namespace kz3::testing
