// The System handler of the vorimel family: every slot reaches its target
// in each game, the parameter rules, audio, voice, display, backlog,
// overlay parts, timers and the movie query.
#include "vorimel_fixture.h"

namespace kz3::testing {
namespace {

using Family = VorimelTest;

std::vector<uint8_t> types(const SysRig& r) {
  std::vector<uint8_t> out;
  for (const auto& c : r.commands) out.push_back(c.type);
  return out;
}

std::string cmd_text(const EngineCommand& c) {
  return std::string(reinterpret_cast<const char*>(c.words[0]), c.words[1]);
}

uint32_t field(const EngineCommand& c, unsigned k) { return sys_command_field(c, k); }

TEST_F(Family, SharedSlotsReachSysCommonInEveryGame) {
  struct Row {
    uint32_t n, sub;
  };
  const Row rows[] = {{0, 2}, {1, 3}, {8, 7}, {11, 19}, {12, 22}, {13, 23},
                      {14, 24}, {15, 25}, {16, 28}, {18, 26}, {21, 27}};
  for (GameId g : {GameId::Vorimel, GameId::Tesparole, GameId::Sirenhal}) {
    start(g);
    record_requests();
    for (const Row& r : rows) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(g) << " slot " << r.n);
      sys->commands.clear();
      const Error via = sys_call(r.n, Params().num(4).num(1));
      const auto seen = types(*sys);
      sys->commands.clear();
      Params p = Params().num(4).num(1);
      EXPECT_EQ(sys_common(sys->t, r.sub, p.p), via);
      EXPECT_EQ(types(*sys), seen);
    }
    // 17 and 20 do nothing; past 24 the number is refused.
    sys->commands.clear();
    EXPECT_EQ(sys_call(17, Params().num(1)), Error::None);
    EXPECT_EQ(sys_call(20, Params().num(1)), Error::None);
    EXPECT_TRUE(sys->commands.empty());
    EXPECT_EQ(sys_call(25, Params().num(0)), Error::UnimplementedSystemCall);
    EXPECT_EQ(sys_call(255, Params().num(0)), Error::UnimplementedSystemCall);
    again();
  }
}

TEST_F(Family, FamilySlotsReachTheirOperations) {
  struct Row {
    GameId game;
    uint32_t n;
    std::vector<uint32_t> params;
    int command;       // expected first command, -1 none
    int request;       // expected first request op, -1 none
  };
  const int none = -1;
  auto op = [](VorimelOp o) { return static_cast<int>(o); };
  const Row rows[] = {
      {GameId::Vorimel, 2, {0}, 27, none},
      {GameId::Vorimel, 2, {1}, 28, none},
      {GameId::Vorimel, 2, {3, 5, 6}, 25, none},
      {GameId::Vorimel, 2, {4, 0}, 24, none},
      {GameId::Vorimel, 2, {4, 7}, none, op(VorimelOp::CursorSet)},
      {GameId::Tesparole, 2, {4}, 24, none},
      {GameId::Tesparole, 2, {4, 2}, none, op(VorimelOp::CursorSet)},
      {GameId::Sirenhal, 2, {4, 9}, 24, none},
      {GameId::Vorimel, 3, {0, 1, 2}, 29, none},
      {GameId::Tesparole, 3, {1, 1, 2}, 30, none},
      {GameId::Sirenhal, 3, {3, 0, 5}, 32, none},
      {GameId::Vorimel, 3, {4, 0, 5}, none, op(VorimelOp::AnimRun)},
      {GameId::Vorimel, 3, {5}, 33, none},
      {GameId::Vorimel, 3, {6}, 34, none},
      {GameId::Vorimel, 3, {7}, none, op(VorimelOp::AnimRebase)},
      {GameId::Vorimel, 3, {8}, none, none},
      {GameId::Tesparole, 3, {9, 0, 1}, none, op(VorimelOp::AnimQuery)},
      {GameId::Vorimel, 5, {1}, 20, none},
      {GameId::Vorimel, 5, {5, 2}, none, op(VorimelOp::SeStop)},
      {GameId::Tesparole, 5, {7, 2}, none, op(VorimelOp::SeStop)},
      {GameId::Sirenhal, 5, {9, 1}, none, op(VorimelOp::SeFade)},
      {GameId::Vorimel, 6, {1}, 20, none},
      {GameId::Vorimel, 9, {1, 5}, none, op(VorimelOp::DisplayFadeOut)},
      {GameId::Vorimel, 9, {1}, none, op(VorimelOp::DisplayFadeIn)},
      {GameId::Vorimel, 9, {0, 5}, 38, none},
      {GameId::Sirenhal, 10, {6, 0, 0, 3, 3, 1, 0, 0, 2, 0, 0, 0, 128}, none,
       op(VorimelOp::BlendPair)},
      {GameId::Sirenhal, 10, {7, 0, 0, 3, 3, 1, 0, 0, 2}, none, op(VorimelOp::BlendAlphaPlane)},
      {GameId::Tesparole, 10, {9, 0, 0, 3, 3, 1, 0, 0, 2, 5}, none, op(VorimelOp::CopyOrBlend)},
      {GameId::Vorimel, 22, {3, 9}, none, op(VorimelOp::ScreenDirty)},
      {GameId::Sirenhal, 22, {3, 9}, none, none},
      {GameId::Vorimel, 23, {0}, none, op(VorimelOp::TextInput)},
      {GameId::Vorimel, 24, {2}, none, none},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(r.game) << " slot " << r.n << " sub "
                                    << r.params[0]);
    start(r.game);
    record_requests();
    Params p;
    for (uint32_t v : r.params) p.num(v);
    EXPECT_EQ(sys_call(r.n, p), Error::None);
    if (r.command >= 0) {
      ASSERT_FALSE(sys->commands.empty());
      EXPECT_EQ(sys->commands[0].type, r.command);
    } else {
      EXPECT_TRUE(sys->commands.empty());
    }
    if (r.request >= 0) {
      ASSERT_FALSE(requests.empty());
      EXPECT_EQ(static_cast<int>(requests[0].op), r.request);
    } else {
      EXPECT_TRUE(requests.empty());
    }
    again();
  }
}

TEST_F(Family, AudioCommandsAndThePendingSound) {
  start(GameId::Vorimel);
  record_requests();
  Params se = Params().num(4).str("SE01.WAV").num(0);
  ASSERT_EQ(sys_call_kept(5, se), Error::None);
  ASSERT_EQ(sys->commands.size(), 1u);
  EXPECT_EQ(sys->commands[0].type, 19);
  EXPECT_EQ(cmd_text(sys->commands[0]), "SE01.WAV");
  EXPECT_EQ(field(sys->commands[0], 4), 0u);
  // 8 stores, 9 plays the stored name as a sound effect, once.
  sys->commands.clear();
  ASSERT_EQ(sys_call(5, Params().num(8).str("SE02.WAV")), Error::None);
  EXPECT_TRUE(sys->commands.empty());
  ASSERT_EQ(sys_call(5, Params().num(9).num(2)), Error::None);
  ASSERT_EQ(sys->commands.size(), 1u);
  EXPECT_EQ(sys->commands[0].type, 19);
  EXPECT_EQ(cmd_text(sys->commands[0]), "SE02.WAV");
  EXPECT_EQ(field(sys->commands[0], 4), 2u);
  ASSERT_EQ(sys_call(5, Params().num(9).num(2)), Error::None);
  EXPECT_EQ(sys->commands.size(), 1u);
  // BGM fade: command 22 {0, -5000, 3000, selector 0, stop 1, wait 0}.
  sys->commands.clear();
  ASSERT_EQ(sys_call(5, Params().num(2)), Error::None);
  ASSERT_EQ(sys->commands.size(), 1u);
  const EngineCommand& f = sys->commands[0];
  EXPECT_EQ(f.type, 22);
  EXPECT_EQ(field(f, 0), 0u);
  EXPECT_EQ(static_cast<int32_t>(field(f, 1)), -5000);
  EXPECT_EQ(field(f, 2), 3000u);
  EXPECT_EQ(field(f, 3), 0x000100u);  // selector 0, stop 1, wait 0
  ASSERT_EQ(sys_call(5, Params().num(3)), Error::None);
  EXPECT_EQ(field(sys->commands[1], 3), 0x010100u);
  // se_fade of channel n: -5000 over 3000 ms, stop, waiting for 7.
  ASSERT_EQ(sys_call(5, Params().num(7).num(1)), Error::None);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].op, VorimelOp::SeFade);
  EXPECT_EQ(requests[0].channel, 1u);
  EXPECT_EQ(requests[0].volume, -5000);
  EXPECT_EQ(requests[0].stop, 1);
  EXPECT_EQ(requests[0].wait, 1);

  for (GameId g : {GameId::Tesparole, GameId::Sirenhal}) {
    again();
    start(g);
    record_requests();
    ASSERT_EQ(sys_call(5, Params().num(4).str("BGM03")), Error::None);
    EXPECT_TRUE(sys->commands.empty());
    ASSERT_EQ(sys_call(5, Params().num(5)), Error::None);
    ASSERT_EQ(sys->commands.size(), 1u);
    EXPECT_EQ(sys->commands[0].type, 18);
    EXPECT_EQ(cmd_text(sys->commands[0]), "BGM03");
    EXPECT_EQ(field(sys->commands[0], 4), 1u);  // looping
    Params se6 = Params().num(6).str("SE").num(1);
    ASSERT_EQ(sys_call_kept(5, se6), Error::None);
    EXPECT_EQ(sys->commands[1].type, 19);
  }
}

TEST_F(Family, ParameterRules) {
  start(GameId::Vorimel);
  record_requests();
  // No parameters: the missing sub-function is reported under the slot's
  // name and sub-function 0 runs (display: unhide).
  ASSERT_EQ(sys_call(9, Params()), Error::None);
  ASSERT_EQ(sys->missing.size(), 1u);
  EXPECT_EQ(sys->missing[0].first, "vorimel_display");
  ASSERT_EQ(sys->commands.size(), 1u);
  EXPECT_EQ(sys->commands[0].type, 39);
  // A string where the sub-function belongs is fatal.
  EXPECT_EQ(sys_call(9, Params().str("x")), Error::ExitRequested);
  sys->vm->reader.forward = nullptr;
  EXPECT_EQ(sys_call(9, Params().str("x")), Error::FatalDiagnosticContextUnavailable);
  // A report that answers an error ends the call.
  sys->missing_answer = Error::ExitRequested;
  EXPECT_EQ(sys_call(2, Params().num(3)), Error::ExitRequested);
}

TEST_F(Family, VoiceMasksAndTheBacklogMark) {
  start(GameId::Vorimel);
  record_requests();
  FlagMaskTable masks = *sys->memory.masks;
  masks.voice_enable = 0x0100;
  sys->memory.masks = &masks;
  ASSERT_EQ(vm_sysvar_write(sys->memory, SysVar::Flags, 0), Error::None);
  // The bit is clear: every sub-function is ignored, stop included.
  ASSERT_EQ(sys_call(6, Params().num(1)), Error::None);
  ASSERT_EQ(sys_call(6, Params().num(0).str("V1")), Error::None);
  EXPECT_TRUE(sys->commands.empty());
  EXPECT_TRUE(requests.empty());
  ASSERT_EQ(vm_sysvar_write(sys->memory, SysVar::Flags, 0x0100), Error::None);
  ASSERT_EQ(sys_call(6, Params().num(1)), Error::None);
  EXPECT_EQ(sys->commands.size(), 1u);
  // Sub 0 marks the current backlog entry voiced, then plays without wait.
  ASSERT_EQ(backlog_entry_begin(backlog), Error::None);
  ASSERT_EQ(sys_call(6, Params().num(0).str("V1")), Error::None);
  EXPECT_EQ(backlog.entries[backlog.head].voice, 1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].op, VorimelOp::VoicePlay);
  EXPECT_EQ(requests[0].name, "V1");
  EXPECT_EQ(requests[0].wait, 0);
  // 3 stores (with voice-backlog 0: no mark), 5 plays it waiting.
  backlog.entries[backlog.head].voice = 0;
  ASSERT_EQ(sys_call(6, Params().num(3).str("V2")), Error::None);
  EXPECT_EQ(backlog.entries[backlog.head].voice, 0);
  ASSERT_EQ(sys_call(6, Params().num(5)), Error::None);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].name, "V2");
  EXPECT_EQ(requests[1].wait, 1);

  // sirenhal: sub 4 says whether a voice was pending; 5 asks channel 4.
  again();
  start(GameId::Sirenhal);
  record_requests();
  sys->t.channel_active = [](void*, uint32_t ch) -> Result<uint8_t> { return ch == 4 ? 1 : 0; };
  ASSERT_EQ(sys_call(6, Params().num(4)), Error::None);
  EXPECT_EQ(var32(), 0u);
  ASSERT_EQ(sys_call(6, Params().num(3).str("V3")), Error::None);
  ASSERT_EQ(sys_call(6, Params().num(4)), Error::None);
  EXPECT_EQ(var32(), 1u);
  ASSERT_EQ(sys_call(6, Params().num(5)), Error::None);
  EXPECT_EQ(var32(), 1u);
}

TEST_F(Family, OverlayPartsTimersAndMovie) {
  start(GameId::Vorimel);
  record_requests();
  ASSERT_EQ(sys_call(22, Params().num(0).num(2)), Error::None);
  EXPECT_EQ(d.state.part_defined[2], 1);
  EXPECT_EQ(d.state.part_visible[2], 0);
  ASSERT_EQ(sys_call(22, Params().num(1).num(2)), Error::None);
  EXPECT_EQ(d.state.part_visible[2], 1);
  ASSERT_EQ(requests.size(), 3u);  // dirty, update, dirty
  EXPECT_EQ(requests[1].op, VorimelOp::OverlayUpdate);
  EXPECT_EQ(requests[2].op, VorimelOp::ScreenDirty);
  requests.clear();
  // Part index 9 still marks the screen.
  ASSERT_EQ(sys_call(22, Params().num(1).num(9)), Error::None);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].op, VorimelOp::ScreenDirty);

  again();
  start(GameId::Tesparole);
  record_requests();
  ASSERT_EQ(sys_call(22, Params().num(1).num(7)), Error::None);
  ASSERT_EQ(sys_call(22, Params().num(1).num(8)), Error::None);
  EXPECT_EQ(d.state.timer_enabled[7], 1);
  ASSERT_EQ(sys_call(22, Params().num(2).num(7)), Error::None);
  EXPECT_EQ(d.state.timer_enabled[7], 0);
  ASSERT_EQ(vm_mem_write16(sys->memory, vm_var16_offset(sys->memory, 18), 9), Error::None);
  ASSERT_EQ(sys_call(24, Params().num(2)), Error::None);
  EXPECT_EQ(var16(), 0);
  EXPECT_TRUE(requests.empty());
}

TEST_F(Family, BacklogSlot) {
  start(GameId::Tesparole);
  ASSERT_EQ(backlog_entry_begin(backlog), Error::None);
  ASSERT_EQ(sys_call(19, Params().num(3)), Error::None);
  EXPECT_EQ(var32(), backlog_ring_op(backlog, nullptr, 3, 0).value);
  // tesparole's 6 clears like 0.
  ASSERT_EQ(sys_call(19, Params().num(6)), Error::None);
  EXPECT_EQ(backlog.empty, 1);
  // 4 needs p1: reported and read 0.
  ASSERT_EQ(sys_call(19, Params().num(4)), Error::None);
  ASSERT_FALSE(sys->missing.empty());
  EXPECT_EQ(sys->missing.back().first, "vorimel_backlog");
}

}  // namespace
}  // namespace kz3::testing
