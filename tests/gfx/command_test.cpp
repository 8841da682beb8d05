// The engine command executor: its own checks, the arithmetic it owns, and
// forwarding to the graphics, animation and neighbour operations.
#include <cmath>

#include "gfx_command.h"
#include "gfx_fixture.h"

namespace kz3::testing {
namespace {

struct Peers {
  std::vector<std::pair<uint32_t, float>> volumes;
  std::vector<uint32_t> se_warnings;
  std::vector<uint32_t> played;
  GfxTextColours colours;
  EngineCommandPeers table() {
    EngineCommandPeers p;
    p.ctx = this;
    p.audio_bus_volume = [](void* c, uint32_t ch, float v) {
      static_cast<Peers*>(c)->volumes.push_back({ch, v});
      return Error::None;
    };
    p.audio_warn_se = [](void* c, uint32_t n) { static_cast<Peers*>(c)->se_warnings.push_back(n); };
    p.audio_play = [](void* c, uint8_t, uint32_t ch, const char*, uint64_t, bool) {
      static_cast<Peers*>(c)->played.push_back(ch);
      return Error::None;
    };
    p.text_colours = [](void* c) { return &static_cast<Peers*>(c)->colours; };
    return p;
  }
};

class CommandTest : public GfxTest {
 protected:
  Error run(EngineCommandKind k, const auto& payload) {
    return gfx_command_execute(svc, nullptr, engine_command(k, payload));
  }
  ServiceContext svc;
  Peers peers;
};

TEST_F(CommandTest, ChannelVolumeSetsTheBusInWholePercent) {
  ASSERT_EQ(init(make_config(24, {{8, 8}})), Error::None);
  svc.gfx = &gfx;
  svc.peers = peers.table();
  for (int32_t v : {300, -1000, -7000})
    ASSERT_EQ(run(EngineCommandKind::ChannelVolume, CmdVolume{1, v}), Error::None);
  ASSERT_EQ(peers.volumes.size(), 3u);
  EXPECT_FLOAT_EQ(peers.volumes[0].second, 1.0f);
  EXPECT_FLOAT_EQ(peers.volumes[1].second, 0.32f);
  EXPECT_FLOAT_EQ(peers.volumes[2].second, 0.0f);
  EXPECT_EQ(run(EngineCommandKind::ChannelVolume, CmdVolume{6, 0}), Error::InvalidAudioChannel);
  EXPECT_EQ(run(EngineCommandKind::StopChannel, CmdValue{6}), Error::InvalidAudioChannel);
}

TEST_F(CommandTest, SoundEffectNumberThreeOnlyWarns) {
  ASSERT_EQ(init(make_config(24, {{8, 8}})), Error::None);
  svc.gfx = &gfx;
  svc.peers = peers.table();
  ASSERT_EQ(run(EngineCommandKind::PlaySound, CmdText{"a", 1, 3}), Error::None);
  ASSERT_EQ(run(EngineCommandKind::PlaySound, CmdText{"a", 1, 2}), Error::None);
  EXPECT_EQ(peers.se_warnings, (std::vector<uint32_t>{3}));
  EXPECT_EQ(peers.played, (std::vector<uint32_t>{3}));
}

TEST_F(CommandTest, MissingNeighboursAnswerUnbound) {
  ASSERT_EQ(init(make_config(24, {{8, 8}})), Error::None);
  svc.gfx = &gfx;
  EXPECT_EQ(run(EngineCommandKind::FontSize, CmdFontSize{16, 400}), Error::UnboundOperation);
  EXPECT_EQ(run(EngineCommandKind::StartSlot, CmdValue{0}), Error::UnboundOperation);
  EXPECT_EQ(run(EngineCommandKind::MenuNumber, CmdValue{0}), Error::UnboundOperation);
}

TEST_F(CommandTest, InvertThroughTheExecutor) {
  ASSERT_EQ(init(make_config(8, {{2, 1}})), Error::None);
  svc.gfx = &gfx;
  *px(0, 0, 0) = 3, *px(0, 1, 0) = 20;
  ASSERT_EQ(run(EngineCommandKind::Invert, CmdRectSlot{{0, 0, 2, 1}, 0}), Error::None);
  EXPECT_EQ(*px(0, 0, 0), 12);
  EXPECT_EQ(*px(0, 1, 0), 27);
}

TEST_F(CommandTest, PaletteRepeatAndItsTailFlag) {
  ASSERT_EQ(init(make_config(8, {{2, 1}})), Error::None);
  svc.gfx = &gfx;
  std::vector<uint8_t> bytes(256);
  for (int i = 0; i < 64; ++i) bytes[size_t(4 * i + 2)] = uint8_t(i);  // red = i
  const CmdSetPalette p{bytes.data(), 1, 0, 256};
  EXPECT_EQ(run(EngineCommandKind::SetPalette, p), Error::IndeterminatePaletteTail);
  svc.palette_tail = 1;
  ASSERT_EQ(run(EngineCommandKind::SetPalette, p), Error::None);
  for (int k : {0, 63, 64, 130, 255}) EXPECT_EQ(gfx.palette.entries[k].r, k % 64) << k;
}

TEST_F(CommandTest, MaskBlendChecksTheSizeInSixtyFourBits) {
  ASSERT_EQ(init(make_config(24, {{8, 8}, {8, 8}})), Error::None);
  svc.gfx = &gfx;
  std::vector<uint8_t> vm(100, 16);
  svc.vm_memory = vm.data();
  svc.vm_size = vm.size();
  EXPECT_EQ(run(EngineCommandKind::BlendMasked, CmdBlend{{0, 0, 70000, 70000}, 1, {0, 0}, 0, 0}),
            Error::MaskSizeOverflow);
  EXPECT_EQ(run(EngineCommandKind::BlendMasked, CmdBlend{{0, 0, 8, 8}, 1, {0, 0}, 0, 40}),
            Error::OutOfBounds);
  EXPECT_EQ(run(EngineCommandKind::BlendMasked, CmdBlend{{0, 0, 8, 8}, 1, {0, 0}, 0, 0xFFFFFFF0u}),
            Error::OutOfBounds);
  set_rgb(1, 7, 7, 9, 9, 9);
  ASSERT_EQ(run(EngineCommandKind::BlendMasked, CmdBlend{{0, 0, 8, 8}, 1, {0, 0}, 0, 36}),
            Error::None);
  EXPECT_EQ(rgb(0, 7, 7), (std::vector<uint8_t>{9, 9, 9}));
}

TEST_F(CommandTest, BackgroundFillUsesTheStoredTextColour) {
  ASSERT_EQ(init(make_config(8, {{4, 4}})), Error::None);
  svc.gfx = &gfx;
  svc.peers = peers.table();
  ASSERT_EQ(run(EngineCommandKind::TextColours, CmdPair{6, 9}), Error::None);
  ASSERT_EQ(run(EngineCommandKind::FillBackground, CmdRectSlot{{0, 0, 4, 4}, 0}), Error::None);
  EXPECT_EQ(*px(0, 3, 3), 6);
}

TEST_F(CommandTest, AnimationSlotCommands) {
  ASSERT_EQ(init(make_config(24, {{8, 8}})), Error::None);
  AnimContext anim;
  anim.cb.error = [](void*, const AnimSysDiagnostic&) { return Error::None; };
  svc.gfx = &gfx;
  svc.anim = &anim;
  anim.slots[1].state = AnimSlotState::Running;
  anim.slots[2].state = AnimSlotState::Halted;
  ASSERT_EQ(run(EngineCommandKind::StopAllAtHalt, CmdValue{}), Error::None);
  EXPECT_EQ(anim.slots[0].state, AnimSlotState::Stopped);
  EXPECT_EQ(anim.slots[1].state, AnimSlotState::Stopping);
  EXPECT_EQ(anim.slots[2].state, AnimSlotState::Stopping);
  EXPECT_EQ(run(EngineCommandKind::StartSlot, CmdValue{100}), Error::FatalCallbackReturned);
  anim.slots[3].loaded = 1;
  anim.slots[3].cursor = 9;
  ASSERT_EQ(run(EngineCommandKind::StartSlot, CmdValue{3}), Error::None);
  EXPECT_EQ(anim.slots[3].state, AnimSlotState::Running);
  EXPECT_EQ(anim.slots[3].cursor, 0u);
  ASSERT_EQ(run(EngineCommandKind::StopAll, CmdValue{}), Error::None);
  EXPECT_EQ(anim.slots[3].loaded, 0);
}

TEST_F(CommandTest, SleepZeroAnswersZero) {
  ASSERT_EQ(init(make_config(24, {{8, 8}})), Error::None);
  svc.gfx = &gfx;
  ASSERT_EQ(run(EngineCommandKind::Sleep, CmdValue{0}), Error::None);
  EXPECT_EQ(env.sleeps, (std::vector<uint32_t>{0}));
}

}  // namespace
}  // namespace kz3::testing
