// The engine command executor: its own checks, the arithmetic it owns, and
// forwarding to the graphics, animation and neighbour operations.
#include <cmath>
#include <string>
#include <tuple>

#include "gfx/gfx_command.h"
#include "gfx_fixture.h"

namespace kz3::testing {
namespace {

// Stands in for the audio and text neighbours. The table carries a pointer back to this object, so
// the object has to outlive every command run through it.
struct Peers {
  std::vector<std::pair<uint32_t, float>> volumes;
  std::vector<uint32_t> se_warnings;
  std::vector<uint32_t> played;
  GfxTextColours colours;
  // The hooks are plain function pointers, so the lambdas capture nothing and reach the recorder
  // through ctx. Hooks not assigned here keep their default.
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
    // Hands out the address of the stored colours rather than a copy, so that one command can set
    // them and a later one read them.
    p.text_colours = [](void* c) { return &static_cast<Peers*>(c)->colours; };
    return p;
  }
};

class CommandTest : public GfxTest {
 protected:
  // Packs the payload the way a handler would and runs it on svc. Each test first sets svc.gfx and
  // the neighbours its command needs.
  Error run(EngineCommandKind k, const auto& payload) {
    return gfx_command_execute(svc, nullptr, engine_command(k, payload));
  }
  ServiceContext svc;
  Peers peers;
};

// Volumes behave as hundredths of a decibel: -1000 gives 10^(-1000 / 2000) = 0.316, which becomes
// 32 percent. 300 is held at full volume and -7000 gives 0.0003, which rounds to nothing. Channel
// 6 is refused by the executor itself, as these peers accept any channel.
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

// Both commands succeed. Number 3 reaches the warning hook alone; the one entry in played comes
// from number 2, which plays on channel 3.
TEST_F(CommandTest, SoundEffectNumberThreeOnlyWarns) {
  ASSERT_EQ(init(make_config(24, {{8, 8}})), Error::None);
  svc.gfx = &gfx;
  svc.peers = peers.table();
  ASSERT_EQ(run(EngineCommandKind::PlaySound, CmdText{"a", 1, 3}), Error::None);
  ASSERT_EQ(run(EngineCommandKind::PlaySound, CmdText{"a", 1, 2}), Error::None);
  EXPECT_EQ(peers.se_warnings, (std::vector<uint32_t>{3}));
  EXPECT_EQ(peers.played, (std::vector<uint32_t>{3}));
}

// With only the graphics context set, a command that needs the text, animation or menu neighbour
// answers an error instead of calling through an empty pointer.
TEST_F(CommandTest, MissingNeighboursAnswerUnbound) {
  ASSERT_EQ(init(make_config(24, {{8, 8}})), Error::None);
  svc.gfx = &gfx;
  EXPECT_EQ(run(EngineCommandKind::FontSize, CmdFontSize{16, 400}), Error::UnboundOperation);
  EXPECT_EQ(run(EngineCommandKind::StartSlot, CmdValue{0}), Error::UnboundOperation);
  EXPECT_EQ(run(EngineCommandKind::MenuNumber, CmdValue{0}), Error::UnboundOperation);
}

// At 8 bits the low four bits of the index are flipped and the rest is kept: 3 ^ 15 = 12, and 20 =
// 0x14 becomes 0x1B = 27.
TEST_F(CommandTest, InvertThroughTheExecutor) {
  ASSERT_EQ(init(make_config(8, {{2, 1}})), Error::None);
  svc.gfx = &gfx;
  *px(0, 0, 0) = 3, *px(0, 1, 0) = 20;
  ASSERT_EQ(run(EngineCommandKind::Invert, CmdRectSlot{{0, 0, 2, 1}, 0}), Error::None);
  EXPECT_EQ(*px(0, 0, 0), 12);
  EXPECT_EQ(*px(0, 1, 0), 27);
}

// The 256 bytes hold 64 entries of 4 bytes, with red in the third. Filling 256 palette entries
// from them starts over every 64, so entry 130 gets 130 - 128 = 2. Without palette_tail the
// command refuses, since the source does not cover the whole palette.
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

// 70000 * 70000 is 4,900,000,000, which 32 bits would wrap to 605,032,704. An 8 by 8 mask takes 64
// bytes of the 100: from 40 it would end at 104, from 36 it ends exactly at 100. Offset 0xFFFFFFF0
// plus 64 would wrap to 48 and look valid, so the sum needs 64 bits too.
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
  // Mask value 16 is full weight, so the source pixel replaces the black one. Pixel 7, 7 uses the
  // last mask byte, 36 + 63 = 99.
  set_rgb(1, 7, 7, 9, 9, 9);
  ASSERT_EQ(run(EngineCommandKind::BlendMasked, CmdBlend{{0, 0, 8, 8}, 1, {0, 0}, 0, 36}),
            Error::None);
  EXPECT_EQ(rgb(0, 7, 7), (std::vector<uint8_t>{9, 9, 9}));
}

// The first colour of the pair is the one the fill takes; 9 is stored beside it and must not show
// up.
TEST_F(CommandTest, BackgroundFillUsesTheStoredTextColour) {
  ASSERT_EQ(init(make_config(8, {{4, 4}})), Error::None);
  svc.gfx = &gfx;
  svc.peers = peers.table();
  ASSERT_EQ(run(EngineCommandKind::TextColours, CmdPair{6, 9}), Error::None);
  ASSERT_EQ(run(EngineCommandKind::FillBackground, CmdRectSlot{{0, 0, 4, 4}, 0}), Error::None);
  EXPECT_EQ(*px(0, 3, 3), 6);
}

// Stopping at a halt point touches slots that are running or halted and leaves a stopped one
// alone. Starting a slot rewinds its cursor, and stopping all also drops the loaded mark.
TEST_F(CommandTest, AnimationSlotCommands) {
  ASSERT_EQ(init(make_config(24, {{8, 8}})), Error::None);
  AnimContext anim;
  // Slot 100 is reported through this callback, and because it returns, the command ends with
  // FatalCallbackReturned.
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
  // Marked as loaded by hand, since no data block is set up here; the cursor of 9 is there to show
  // the rewind.
  anim.slots[3].loaded = 1;
  anim.slots[3].cursor = 9;
  ASSERT_EQ(run(EngineCommandKind::StartSlot, CmdValue{3}), Error::None);
  EXPECT_EQ(anim.slots[3].state, AnimSlotState::Running);
  EXPECT_EQ(anim.slots[3].cursor, 0u);
  ASSERT_EQ(run(EngineCommandKind::StopAll, CmdValue{}), Error::None);
  EXPECT_EQ(anim.slots[3].loaded, 0);
}

// A zero is not skipped: the sleep service is still called once, with 0.
TEST_F(CommandTest, SleepZeroAnswersZero) {
  ASSERT_EQ(init(make_config(24, {{8, 8}})), Error::None);
  svc.gfx = &gfx;
  ASSERT_EQ(run(EngineCommandKind::Sleep, CmdValue{0}), Error::None);
  EXPECT_EQ(env.sleeps, (std::vector<uint32_t>{0}));
}

}  // namespace

// Commands 22-28 through recorder peers: which operation is reached and
// with which of the payload's fields.
struct Recorder {
  struct Call {
    std::string op;
    uint32_t channel = 0;
    int32_t volume = 0;
    int32_t duration = 0;
    uint8_t a = 0, b = 0;
    // Lets a whole call be compared at once; a field added later is included without further work.
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
  std::vector<std::tuple<EngineCommandKind, uint32_t, uint32_t>> cursor;
  // Every hook returns this, so a test can check that a neighbour's error comes back as the
  // command's own.
  Error answer = Error::None;
  EngineCommandPeers table() {
    EngineCommandPeers p;
    p.ctx = this;
    // The two volume hooks have the same signature, so the names bus and stream in the log are
    // what tells which one was reached.
    p.audio_volume_ext = [](void* c, uint32_t ch, int32_t v, int32_t d, uint8_t a, uint8_t b) {
      auto* r = static_cast<Recorder*>(c);
      r->calls.push_back({"bus", ch, v, d, a, b});
      return r->answer;
    };
    p.audio_volume_fade = [](void* c, uint32_t ch, int32_t v, int32_t d, uint8_t a, uint8_t b) {
      auto* r = static_cast<Recorder*>(c);
      r->calls.push_back({"stream", ch, v, d, a, b});
      return r->answer;
    };
    p.cursor = [](void* c, EngineCommandKind k, uint32_t a, uint32_t b) {
      auto* r = static_cast<Recorder*>(c);
      r->cursor.emplace_back(k, a, b);
      return r->answer;
    };
    return p;
  }
};

// A volume change as a System handler writes it: 32-bit fields 0-2, then
// the selector and the two flags in the low bytes of field 3.
EngineCommand volume_change_fields(uint32_t channel, int32_t volume, uint32_t ms, uint8_t sel,
                                   uint8_t a, uint8_t b) {
  EngineCommand c;
  c.number = EngineCommandKind::ChannelVolumeChange;
  engine_command_set_field(c, 0, channel);
  engine_command_set_field(c, 1, uint32_t(volume));
  engine_command_set_field(c, 2, ms);
  // Selector 1 with flags 1 and 0 packs to 0x0101. The casts come first so that the shifts work on
  // 32 bits.
  engine_command_set_field(c, 3, uint32_t(sel) | uint32_t(a) << 8 | uint32_t(b) << 16);
  return c;
}

TEST_F(CommandTest, VolumeChangeFollowsTheSelectorBit) {
  ASSERT_EQ(init(make_config(24, {{8, 8}})), Error::None);
  svc.gfx = &gfx;
  Recorder r;
  svc.peers = r.table();
  using Call = Recorder::Call;
  // Each row pairs a command with the single call it must cause. Selector 2 has bit 0 clear and
  // goes to the stream hook; 0xFF has it set and goes to the bus hook.
  const struct {
    EngineCommand c;
    Call want;
  } rows[] = {
      {volume_change_fields(1, -1000, 500, 1, 1, 0), {"bus", 1, -1000, 500, 1, 0}},
      {volume_change_fields(2, -300, 250, 0, 0, 1), {"stream", 2, -300, 250, 0, 1}},
      // Only bit 0 chooses.
      {volume_change_fields(4, 0, 0, 2, 1, 1), {"stream", 4, 0, 0, 1, 1}},
      {volume_change_fields(5, -5000, 10, 0xFF, 0, 0), {"bus", 5, -5000, 10, 0, 0}},
      // A duration past the signed range stays the longest fade.
      {volume_change_fields(0, -200, 0xFFFFFFFFu, 0, 0, 0), {"stream", 0, -200, INT32_MAX, 0, 0}},
      {volume_change_fields(0, -200, 0x80000000u, 1, 0, 0), {"bus", 0, -200, INT32_MAX, 0, 0}},
  };
  for (const auto& row : rows) {
    // Cleared for each row, so that a size of 1 proves that one hook ran and the other did not.
    r.calls.clear();
    ASSERT_EQ(gfx_command_execute(svc, nullptr, row.c), Error::None);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0], row.want) << row.want.op << " " << row.want.channel;
  }
  // The payload record and the field view agree.
  r.calls.clear();
  ASSERT_EQ(run(EngineCommandKind::ChannelVolumeChange, CmdVolumeChange{3, -700, 900, 1, 1, 1}),
            Error::None);
  EXPECT_EQ(r.calls, (std::vector<Call>{{"bus", 3, -700, 900, 1, 1}}));
  // The operation's answer is the command's.
  r.answer = Error::InvalidAudioChannel;
  EXPECT_EQ(gfx_command_execute(svc, nullptr, volume_change_fields(9, 0, 0, 0, 0, 0)),
            Error::InvalidAudioChannel);
  // Each half unwired on its own.
  svc.peers.audio_volume_ext = nullptr;
  // Selector 1 needs the bus hook, so this fails although the fade hook is still set; the next
  // pair swaps the roles.
  EXPECT_EQ(gfx_command_execute(svc, nullptr, volume_change_fields(1, 0, 0, 1, 0, 0)),
            Error::UnboundOperation);
  svc.peers = r.table();
  svc.peers.audio_volume_fade = nullptr;
  EXPECT_EQ(gfx_command_execute(svc, nullptr, volume_change_fields(1, 0, 0, 0, 0, 0)),
            Error::UnboundOperation);
}

// Six commands share one hook, which tells them apart by the kind passed first. The warp and the
// load pass both payload fields on in order, while commands without operands arrive as 0, 0.
TEST_F(CommandTest, CursorCommandsReachTheCursorPeer) {
  ASSERT_EQ(init(make_config(24, {{8, 8}})), Error::None);
  svc.gfx = &gfx;
  Recorder r;
  svc.peers = r.table();
  using K = EngineCommandKind;
  ASSERT_EQ(run(K::RestoreCursor, CmdValue{}), Error::None);
  ASSERT_EQ(run(K::DefaultCursor, CmdValue{}), Error::None);
  ASSERT_EQ(run(K::WarpPointer, CmdPair{320, 240}), Error::None);
  ASSERT_EQ(run(K::LoadCursor, CmdPair{2, 3}), Error::None);
  ASSERT_EQ(run(K::ShowCursor, CmdValue{}), Error::None);
  ASSERT_EQ(run(K::HideCursor, CmdValue{}), Error::None);
  using T = std::tuple<K, uint32_t, uint32_t>;
  EXPECT_EQ(r.cursor, (std::vector<T>{{K::RestoreCursor, 0, 0}, {K::DefaultCursor, 0, 0},
                                      {K::WarpPointer, 320, 240}, {K::LoadCursor, 2, 3},
                                      {K::ShowCursor, 0, 0}, {K::HideCursor, 0, 0}}));
  r.answer = Error::TooManyFrames;
  EXPECT_EQ(run(K::LoadCursor, CmdPair{0, 5}), Error::TooManyFrames);
  svc.peers.cursor = nullptr;
  // With the shared hook gone, each of the six must answer unbound, not just the one tried last.
  for (K k : {K::RestoreCursor, K::DefaultCursor, K::WarpPointer, K::LoadCursor, K::ShowCursor,
              K::HideCursor})
    EXPECT_EQ(run(k, CmdPair{}), Error::UnboundOperation) << int(k);
}

}  // namespace kz3::testing
