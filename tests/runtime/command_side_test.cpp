// The command executor as set-up wires it: the sound-effect warning, the
// channel volume changes and the cursor commands reach the Engine's own
// audio channels and CursorService, not a stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/engine_fixture.h"
#include "gfx/gfx_command.h"

namespace kz3::test {
namespace {

struct DeviceScope {
  DeviceScope() { engine_testing_set_audio_device(&kRecordedDevice); }
  ~DeviceScope() { engine_testing_set_audio_device(nullptr); }
};

class CommandSide : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig.make());
    ASSERT_EQ(engine_instance_run(*rig.e, 0).error, Error::None) << rig.console.err();
    ASSERT_NE(rig.e->runtime, nullptr);
  }
  void TearDown() override { EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None); }
  template <class P>
  Error run(EngineCommandKind k, const P& p) {
    const EngineServiceTable& t = rig.e->runtime->services;
    return t.command(t.context, engine_command(k, p));
  }

  StandInModules modules;
  DeviceScope device;
  EngineRig rig{GameId::Vorimel};
};

TEST_F(CommandSide, SoundEffectNumberThreeWarnsThroughTheAudioInterface) {
  // The Engine's channel layer hands the warning to its diagnostic hook.
  struct Seen {
    std::vector<AudioDiagRecord> records;
  } seen;
  AudioInterface& a = rig.e->audio;
  a.diag_ctx = &seen;
  a.diag = [](void* ctx, const AudioDiagRecord& r) {
    static_cast<Seen*>(ctx)->records.push_back(r);
  };
  ASSERT_EQ(run(EngineCommandKind::PlaySound, CmdText{"se", 2, 3}), Error::None);
  ASSERT_EQ(seen.records.size(), 1u);
  EXPECT_EQ(seen.records[0].number, 3u);
  EXPECT_EQ(seen.records[0].type, 0);
  EXPECT_EQ(seen.records[0].site, static_cast<uint8_t>(AudioDiagSite::SePlay));
  a.diag = nullptr;
}

TEST_F(CommandSide, VolumeChangesReachTheChannelsAndTheirBuses) {
  AudioMixer& m = rig.e->mixer;
  ASSERT_EQ(m.open, 1);
  // Selector bit 0: the bus of channel 4 (Voice) at once.
  ASSERT_EQ(run(EngineCommandKind::ChannelVolumeChange, CmdVolumeChange{4, -1000, 0, 1, 0, 0}),
            Error::None);
  EXPECT_FLOAT_EQ(m.buses[static_cast<uint32_t>(MixerBusId::Voice)].volume, 0.32f);
  EXPECT_FLOAT_EQ(m.buses[static_cast<uint32_t>(MixerBusId::Music)].volume, 1.0f);
  // A timed bus fade is left running without its wait flag.
  ASSERT_EQ(run(EngineCommandKind::ChannelVolumeChange, CmdVolumeChange{0, -5000, 1000, 1, 0, 0}),
            Error::None);
  EXPECT_EQ(m.buses[static_cast<uint32_t>(MixerBusId::Music)].fading.load(), 1);
  // Selector clear: the channel's stream; none plays, so nothing changes.
  ASSERT_EQ(run(EngineCommandKind::ChannelVolumeChange, CmdVolumeChange{1, -1000, 0, 0, 0, 0}),
            Error::None);
  EXPECT_FLOAT_EQ(m.buses[static_cast<uint32_t>(MixerBusId::Sound)].volume, 1.0f);
  for (uint8_t sel : {0, 1})
    EXPECT_EQ(run(EngineCommandKind::ChannelVolumeChange, CmdVolumeChange{6, 0, 0, sel, 0, 0}),
              Error::InvalidAudioChannel)
        << int(sel);
  // Command 21 sets a bus at once and ends its fade.
  ASSERT_EQ(run(EngineCommandKind::ChannelVolume, CmdVolume{0, -1000}), Error::None);
  EXPECT_FLOAT_EQ(m.buses[static_cast<uint32_t>(MixerBusId::Music)].volume, 0.32f);
  EXPECT_EQ(m.buses[static_cast<uint32_t>(MixerBusId::Music)].fading.load(), 0);
  // Command 20 on an empty channel.
  EXPECT_EQ(run(EngineCommandKind::StopChannel, CmdValue{2}), Error::None);
}

TEST_F(CommandSide, CursorCommandsReachTheCursorService) {
  CursorService& c = rig.e->runtime->cursors;
  // No executable: no cursors. A load past the frame limit is the cursor
  // module's own refusal; one of an absent cursor only warns.
  EXPECT_EQ(run(EngineCommandKind::LoadCursor, CmdPair{0, 5}), Error::TooManyFrames);
  EXPECT_EQ(run(EngineCommandKind::LoadCursor, CmdPair{0, 1}), Error::None);
  EXPECT_EQ(run(EngineCommandKind::RestoreCursor, CmdPair{}), Error::None);
  c.armed = 1;
  c.face.animating = 1;
  ASSERT_EQ(run(EngineCommandKind::HideCursor, CmdPair{}), Error::None);
  EXPECT_EQ(c.face.animating, 0);
  ASSERT_EQ(run(EngineCommandKind::ShowCursor, CmdPair{}), Error::None);
  EXPECT_EQ(c.face.animating, 1);
  ASSERT_EQ(run(EngineCommandKind::DefaultCursor, CmdPair{}), Error::None);
  EXPECT_EQ(c.face.animating, 0);
  EXPECT_EQ(c.armed, 0);
  rig.options.no_warp_mouse = 1;
  EXPECT_EQ(run(EngineCommandKind::WarpPointer, CmdPair{10, 10}), Error::None);
  rig.options.no_warp_mouse = 0;
  EXPECT_EQ(run(EngineCommandKind::WarpPointer, CmdPair{10, 10}), Error::None);
}

}  // namespace
}  // namespace kz3::test
