// The executors of the vorimel family on small RGB24 slots: keyed, masked,
// paired and alpha-plane blends, destinations past the slots, waits, and
// the requests each game has.
#include "audio/audio_diag.h"
#include "audio/audio_interface.h"
#include "vorimel_fixture.h"

namespace kz3::testing {
namespace {

using Exec = VorimelTest;

// Covers pixels (0,0) to (3,1), 4 wide and 2 high. Fields not set here keep the request's
// defaults, so tests add the key, alpha or mask their operation needs.
VorimelRequest blend(VorimelOp op, uint32_t src, uint32_t dst) {
  VorimelRequest r;
  r.op = op;
  r.rect = {0, 0, 4, 2};
  r.src = src;
  r.dst = dst;
  return r;
}

TEST_F(Exec, KeyedBlendSkipsTheKeyColour) {
  start(GameId::Vorimel);
  fill_slot(10, 200, 100, 50);
  set_rgb(10, 1, 0, 0xF8, 0, 0);
  fill_slot(11, 100, 100, 100);
  VorimelRequest r = blend(VorimelOp::BlendKeyed, 10, 11);
  // The key is in 15-bit form: the red 0xF8 set above is 31 in five bits, and 31 << 10 is 0x7C00.
  r.key = 0x7C00;
  r.alpha = 128;
  ASSERT_EQ(exec(r), Error::None);
  // Alpha 128 lands halfway: red (200 + 100) / 2 = 150 and blue (50 + 100) / 2 = 75. The keyed
  // pixel beside it keeps the destination's 100.
  EXPECT_EQ(rgb(11, 0, 0), (std::vector<uint8_t>{150, 100, 75}));
  EXPECT_EQ(rgb(11, 1, 0), (std::vector<uint8_t>{100, 100, 100}));
  EXPECT_EQ(rgb(11, 3, 1), (std::vector<uint8_t>{150, 100, 75}));
  EXPECT_EQ(gfx.slots[11].dirty_flag, 1);
}

// Mask values run from 0, the whole source, to 8 and above, the untouched destination. Between
// them, m weighs the source by (8 - m) * 32 + 1 and the destination by m * 32: for m = 1 that is
// (200 * 225 + 100 * 32) >> 8 = 188.
TEST_F(Exec, VmMaskBlendWeights) {
  start(GameId::Vorimel);
  fill_slot(10, 200, 200, 200);
  fill_slot(11, 100, 100, 100);
  VorimelRequest r = blend(VorimelOp::BlendVmMask, 10, 11);
  r.vm_offset = 9000;
  // Read row by row at the rectangle's width, so the fifth byte, 255, belongs to pixel (0,1).
  const uint8_t mask[8] = {0, 1, 8, 7, 255, 0, 0, 0};
  std::memcpy(&vm(9000), mask, 8);
  ASSERT_EQ(exec(r), Error::None);
  EXPECT_EQ(rgb(11, 0, 0)[0], 200);
  EXPECT_EQ(rgb(11, 1, 0)[0], 188);
  EXPECT_EQ(rgb(11, 2, 0)[0], 100);
  EXPECT_EQ(rgb(11, 3, 0)[0], (200 * 33 + 100 * 224) >> 8);
  EXPECT_EQ(rgb(11, 0, 1)[0], 100);
  // A mask running past VM memory: nothing drawn, success.
  fill_slot(11, 100, 100, 100);
  // The mask needs 4 * 2 = 8 bytes and 7 remain before the end.
  r.vm_offset = sys->memory.size - 7;
  ASSERT_EQ(exec(r), Error::None);
  EXPECT_EQ(rgb(11, 0, 0)[0], 100);
}

TEST_F(Exec, DestinationsPastTheSlotsDrawNothing) {
  start(GameId::Vorimel);
  // Slot 0 gets a colour of its own so that a bad destination index falling back to it would show.
  fill_slot(0, 1, 2, 3);
  fill_slot(10, 200, 200, 200);
  for (VorimelOp op : {VorimelOp::BlendKeyed, VorimelOp::BlendVmMask, VorimelOp::BlendMaskColor}) {
    SCOPED_TRACE(static_cast<int>(op));
    VorimelRequest r = blend(op, 10, 24);
    r.alpha = 128;
    EXPECT_EQ(exec(r), Error::InvalidSurface);
    EXPECT_EQ(rgb(0, 0, 0), (std::vector<uint8_t>{1, 2, 3}));
  }
}

TEST_F(Exec, PairsAndCrossfades) {
  start(GameId::Tesparole);
  fill_slot(10, 200, 200, 200);
  fill_slot(12, 100, 100, 100);
  VorimelRequest r = blend(VorimelOp::BlendPair, 10, 11);
  r.src2 = 12;
  r.alpha = 64;
  ASSERT_EQ(exec(r), Error::None);
  // The first source is weighted by alpha + 1 and the second by 256 - alpha: (13000 + 19200) >> 8
  // = 125.
  EXPECT_EQ(rgb(11, 2, 1)[0], (200 * 65 + 100 * 192) >> 8);
  // Crossfade: the alpha of each row from VM memory; 0 the first, 255 the second.
  r.op = VorimelOp::CrossfadePair;
  r.vm_offset = 9000;
  vm(9000) = 0;
  // Row alphas lie 256 bytes apart, so row 1 reads its value from 9000 + 256.
  vm(9256) = 255;
  ASSERT_EQ(exec(r), Error::None);
  EXPECT_EQ(rgb(11, 0, 0)[0], 200);
  EXPECT_EQ(rgb(11, 0, 1)[0], 100);
  vm(9000) = 64;
  ASSERT_EQ(exec(r), Error::None);
  // The roles are reversed from BlendPair: here alpha weights the second source, giving (6500 +
  // 38400) >> 8 = 175.
  EXPECT_EQ(rgb(11, 0, 0)[0], (100 * 65 + 200 * 192) >> 8);
  // The colour-mask copy takes the second source where the key is.
  set_rgb(10, 3, 0, 1, 2, 3);
  r.op = VorimelOp::CopyColorMask;
  // This key is a 24-bit value with red in the lowest byte, so the pixel 1, 2, 3 is 0x030201,
  // unlike the 15-bit key of the keyed blend.
  r.key = 0x030201;
  ASSERT_EQ(exec(r), Error::None);
  EXPECT_EQ(rgb(11, 3, 0)[0], 100);
  EXPECT_EQ(rgb(11, 2, 0)[0], 200);
  // Requests of other games are refused.
  r.op = VorimelOp::BlendKeyed;
  EXPECT_EQ(exec(r), Error::UnboundOperation);
  // The error depends on the path: the same request handed directly to vorimel_exec_command gives
  // a different code from the fixture's exec.
  EXPECT_EQ(vorimel_exec_command(x, d, r), Error::IncompatibleDriverState);
}

TEST_F(Exec, AlphaPlaneBlend) {
  start(GameId::Sirenhal);
  ASSERT_NE(gfx.slots[10].shadow, nullptr);
  fill_slot(10, 200, 200, 200);
  fill_slot(11, 100, 100, 100);
  // Fills the destination's alpha with a marker, 7, to show which pixels have their alpha
  // rewritten.
  std::memset(gfx.slots[11].shadow, 7, gfx.slots[11].shadow_len);
  uint8_t* plane = gfx.slots[10].shadow;
  plane[0] = 0;
  plane[1] = 255;
  plane[2] = 128;
  plane[3] = 0;
  ASSERT_EQ(exec(blend(VorimelOp::BlendAlphaPlane, 10, 11)), Error::None);
  EXPECT_EQ(rgb(11, 0, 0)[0], 100);
  EXPECT_EQ(rgb(11, 1, 0)[0], 200);
  // A fully opaque pixel also makes the destination's alpha 255, while the half-transparent one at
  // index 2 blends its colour and leaves the marker.
  EXPECT_EQ(gfx.slots[11].shadow[1], 255);
  EXPECT_EQ(rgb(11, 2, 0)[0], (200 * 129 + 100 * 128) >> 8);
  EXPECT_EQ(gfx.slots[11].shadow[2], 7);
}

TEST_F(Exec, AudioWaitsAndWarnings) {
  start(GameId::Vorimel);
  VorimelRequest r;
  r.op = VorimelOp::SeFade;
  r.channel = 3;
  // A refused channel is not an error to the caller; the request succeeds and the refusal shows up
  // as a recorded warning.
  ASSERT_EQ(exec(r), Error::None);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].what, "warn");
  EXPECT_EQ(audio[0].kind, 0);  // a sound-effect channel
  EXPECT_EQ(audio[0].stop, static_cast<uint8_t>(AudioDiagSite::SeFade));
  r.channel = 1;
  r.volume = -5000;
  ASSERT_EQ(exec(r), Error::None);
  EXPECT_EQ(audio[1].what, "fade");
  // Sound-effect channel 1 reaches the audio service as channel 2.
  EXPECT_EQ(audio[1].channel, 2u);
  // Voice channel 2 is refused, and the wait still waits for channel 4.
  audio.clear();
  voice_frames_left = 2;
  // Reset so that the fade's volume does not carry over into the voice request.
  r = VorimelRequest{};
  r.op = VorimelOp::VoicePlay;
  r.name = "V";
  r.channel = 2;
  r.wait = 1;
  ASSERT_EQ(exec(r), Error::None);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].what, "warn");
  EXPECT_EQ(audio[0].kind, 1);  // a voice channel
  // The platform record is not cleared in this test, so a total of 2 also shows that the earlier
  // requests ran no frames.
  EXPECT_EQ(std::count(platform.begin(), platform.end(), "frame"), 2);
  // Channel 0 plays on audio channel 4 as a voice.
  r.channel = 0;
  r.wait = 0;
  ASSERT_EQ(exec(r), Error::None);
  EXPECT_EQ(audio[1].channel, 4u);
  EXPECT_EQ(audio[1].kind, 3);
}

// Uses a real AudioInterface instead of the recording fixture, to check that the operations built
// from it pass warnings on to its diag callback.
TEST(VorimelAudioOps, WarningsReachTheAudioCatalogue) {
  AudioInterface a;
  std::vector<AudioDiagRecord> seen;
  a.diag_ctx = &seen;
  a.diag = [](void* ctx, const AudioDiagRecord& r) {
    static_cast<std::vector<AudioDiagRecord>*>(ctx)->push_back(r);
  };
  const VorimelAudioOps ops = vorimel_audio_ops(a);
  ASSERT_EQ(ops.warn(ops.ctx, 1, 4, 2), Error::None);
  // Still returns Error::None; the refusal is seen in the second record, with type 0 and the
  // channel as its number.
  ASSERT_EQ(ops.se_stop(ops.ctx, 3), Error::None);  // refused by the audio service
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].type, 1);
  EXPECT_EQ(seen[0].site, 4);
  EXPECT_EQ(seen[0].number, 2u);
  EXPECT_EQ(seen[1].type, 0);
  EXPECT_EQ(seen[1].number, 3u);
}

TEST_F(Exec, CursorAndScreen) {
  start(GameId::Vorimel);
  ASSERT_EQ(sys_call(2, Params().num(4).num(5)), Error::None);
  ASSERT_EQ(cursors.size(), 1u);
  EXPECT_EQ(cursors[0], (std::pair<uint32_t, uint32_t>{5, 2}));
  EXPECT_TRUE(cursor_default_timings);
  // Cleared first, so that the 1 checked below must come from the ScreenDirty request.
  gfx.slots[0].dirty_flag = 0;
  VorimelRequest r;
  r.op = VorimelOp::ScreenDirty;
  ASSERT_EQ(exec(r), Error::None);
  EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
  r.op = VorimelOp::TextInput;
  r.on = 1;
  ASSERT_EQ(exec(r), Error::None);
  EXPECT_EQ(platform.back(), "text on");
}

}  // namespace
}  // namespace kz3::testing
