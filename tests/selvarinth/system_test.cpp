// selvarinth/system_test.cpp: the System handler over a recording executor
// and engine: routing, the parameter rules, the animation, audio, voice,
// display, graphics, map and backlog slots, the text measure and System 25.
#include <gtest/gtest.h>

#include "selvarinth/selvarinth_fixture.h"

namespace kz3::testing {
namespace {

using Req = SelvReq;

// Requests are recorded instead of run, while engine commands collect in `sys.commands`. A test
// can thus tell which of the two ways a sub-function takes.
class SelvSystemTest : public SelvTest {
 protected:
  void SetUp() override {
    SelvTest::SetUp();
    record_requests();
  }
  // Reads the payload of command `i` as a P, which must be the type that command was built with.
  // An index past the end throws from at(), so the test fails there instead of reading past the
  // vector.
  template <class P>
  P payload(size_t i) const {
    return engine_command_payload<P>(sys.commands.at(i));
  }
};

// Three outcomes for a number without a working slot: 20, 23 and 27 fail as unimplemented, 255
// succeeds without doing anything, and 26 makes a fatal report. The single entry 127 in `diags`
// shows that the others report nothing.
TEST_F(SelvSystemTest, RoutesTheNumbersWithoutASlot) {
  EXPECT_EQ(sys_call(20, Params{}), Error::UnimplementedSystemCall);
  EXPECT_EQ(sys_call(23, Params{}), Error::UnimplementedSystemCall);
  EXPECT_EQ(sys_call(27, Params{}), Error::UnimplementedSystemCall);
  EXPECT_EQ(sys_call(255, Params{}), Error::None);
  EXPECT_EQ(sys_call(26, Params{}), Error::FatalCallbackReturned);
  EXPECT_EQ(diags, (std::vector<uint16_t>{127}));
  EXPECT_TRUE(sys.commands.empty());
}

TEST_F(SelvSystemTest, System25SetsAndClearsItsFlag) {
  ASSERT_EQ(sys_call(25, Params{}.num(0)), Error::None);
  // The sense is inverted: sub-function 0 raises the flag, 1 and 3 lower it.
  EXPECT_EQ(d.sys_25, 1);
  ASSERT_EQ(sys_call(25, Params{}.num(1)), Error::None);
  EXPECT_EQ(d.sys_25, 0);
  // Raised by hand, since the flag is already 0 here and the clearing by sub-function 3 would not
  // show.
  d.sys_25 = 1;
  ASSERT_EQ(sys_call(25, Params{}.num(3)), Error::None);
  EXPECT_EQ(d.sys_25, 0);
  // Another sub-function warns and the call succeeds.
  ASSERT_EQ(sys_call(25, Params{}.num(2)), Error::None);
  EXPECT_EQ(d.sys_25, 0);
  EXPECT_EQ(diags, (std::vector<uint16_t>{30}));
  // No parameters: reported, then sub-function 0.
  ASSERT_EQ(sys_call(25, Params{}), Error::None);
  EXPECT_EQ(d.sys_25, 1);
}

TEST_F(SelvSystemTest, NoParametersReportsTheSlotAndRunsSubFunctionZero) {
  EXPECT_NE(sys_call(5, Params{}), Error::None);  // bgm_play lacks its name
  ASSERT_FALSE(sys.missing.empty());
  EXPECT_EQ(sys.missing[0], (std::pair<std::string, uint32_t>{"selvarinth_audio", 0}));
  // Emptied so that index 0 is the report of the next call.
  sys.missing.clear();
  ASSERT_EQ(sys_call(2, Params{}), Error::None);
  EXPECT_EQ(sys.missing[0].first, "selvarinth_cursor");
  // Sub-function 0 of the cursor slot shows the cursor, which proves that the call went on after
  // the report.
  ASSERT_EQ(sys.commands.size(), 1u);
  EXPECT_EQ(sys.commands[0].number, EngineCommandKind::ShowCursor);
  // A report that answers a code fails the call with it.
  sys.missing_answer = Error::ExitRequested;
  EXPECT_EQ(sys_call(9, Params{}), Error::ExitRequested);
}

TEST_F(SelvSystemTest, UnknownSubFunctionsAreFatalReports) {
  // Pairs of system number and the report kind that belongs to it. System 25 is not among them
  // because an unknown sub-function there is a warning.
  const std::pair<uint32_t, uint16_t> cases[] = {{2, 117}, {3, 119}, {4, 120}, {5, 121},
                                                 {6, 122}, {9, 123}, {10, 124}, {17, 125},
                                                 {19, 126}};
  for (const auto& [n, kind] : cases) {
    diags.clear();
    EXPECT_EQ(sys_call(n, Params{}.num(99)), Error::FatalCallbackReturned) << n;
    EXPECT_EQ(diags, (std::vector<uint16_t>{kind})) << n;
  }
  // Unknown numbers also lie between known ones: for System 5, 4 and 7 work but 6 does not, and
  // for System 10, 11 and 14 work but 8 does not. A plain upper limit on the sub-function would
  // let these through.
  EXPECT_EQ(sys_call(5, Params{}.num(6)), Error::FatalCallbackReturned);
  EXPECT_EQ(sys_call(6, Params{}.num(2)), Error::FatalCallbackReturned);
  EXPECT_EQ(sys_call(10, Params{}.num(8)), Error::FatalCallbackReturned);
  EXPECT_EQ(sys_call(17, Params{}.num(3)), Error::FatalCallbackReturned);
  EXPECT_TRUE(sys.commands.empty());
}

TEST_F(SelvSystemTest, WaitOfOneWaitsAsLongAsTwenty) {
  // Gives the time a wait takes on the fake clock, counted from 1000.
  auto slept = [&](Params p) {
    sys.commands.clear();
    sys.clock = 1000;
    EXPECT_EQ(sys_call(11, p), Error::None);
    return sys.clock - 1000;
  };
  const uint32_t twenty = slept(Params{}.num(20));
  EXPECT_EQ(slept(Params{}.num(1)), twenty);
  EXPECT_EQ(slept(Params{}.num(2)), slept(Params{}.num(2)));
  // A wait of 2 is shorter than one of 20, so the long wait for 1 is a special case and not a
  // lower limit on waits.
  EXPECT_LT(slept(Params{}.num(2)), twenty);
  // With two parameters the first stays as it is.
  Params two = Params{}.num(1).num(5);
  EXPECT_EQ(sys_call(11, two), Error::None);
  uint32_t first = 0;
  std::memcpy(&first, two.p.entries[0].value, 4);
  EXPECT_EQ(first, 1u);
}

TEST_F(SelvSystemTest, AnimationIndexIsGroupTimesTenPlusMember) {
  ASSERT_EQ(sys_call(3, Params{}.num(0).num(1).num(5)), Error::None);
  ASSERT_EQ(sys.commands.size(), 1u);
  EXPECT_EQ(sys.commands[0].number, EngineCommandKind::StartStream);
  // Group 1, member 5: 1 * 10 + 5 = 15, sent as both halves of the pair.
  EXPECT_EQ(payload<CmdPair>(0).a, 15u);
  EXPECT_EQ(payload<CmdPair>(0).b, 15u);
  EXPECT_EQ(sys_call(3, Params{}.num(0).num(100).num(0)), Error::FatalCallbackReturned);
  EXPECT_EQ(diags, (std::vector<uint16_t>{118}));
  // p2 is not range-checked, but the sum never wraps into a small index.
  EXPECT_EQ(sys_call(3, Params{}.num(1).num(99).num(0xFFFFFFFF)), Error::FatalCallbackReturned);
  EXPECT_EQ(sys.commands.size(), 1u);
  // Waits go to request 1 with the index.
  ASSERT_EQ(sys_call(3, Params{}.num(13).num(2).num(3)), Error::None);
  ASSERT_EQ(requests.back().type, static_cast<uint8_t>(Req::AnimWait));
  EXPECT_EQ(requests.back().slot, 23u);
}

TEST_F(SelvSystemTest, HaltGroupHaltsItsTenSlotsInOrder) {
  ASSERT_EQ(sys_call(3, Params{}.num(9).num(3)), Error::None);
  ASSERT_EQ(sys.commands.size(), 10u);
  for (uint32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(sys.commands[i].number, EngineCommandKind::StopSlot);
    // Group 3 covers slots 30 to 39, one stop command each.
    EXPECT_EQ(payload<CmdValue>(i).value, 30 + i);
  }
}

TEST_F(SelvSystemTest, CursorLoadAndAudioCommands) {
  ASSERT_EQ(sys_call(2, Params{}.num(4).num(3)), Error::None);
  EXPECT_EQ(sys.commands.back().number, EngineCommandKind::LoadCursor);
  // The parameter 3 reaches the engine as the pair 6 and 2, so neither half is the raw parameter.
  EXPECT_EQ(payload<CmdPair>(0).a, 6u);
  EXPECT_EQ(payload<CmdPair>(0).b, 2u);
  sys.commands.clear();
  // This fade takes no parameters after its sub-function: channel, level, duration and both flags
  // are fixed by the handler.
  ASSERT_EQ(sys_call(5, Params{}.num(1)), Error::None);
  const CmdVolumeChange fade = payload<CmdVolumeChange>(0);
  EXPECT_EQ(sys.commands[0].number, EngineCommandKind::ChannelVolumeChange);
  EXPECT_EQ(fade.channel, 0u);
  EXPECT_EQ(fade.volume, -5000);
  EXPECT_EQ(fade.duration, 2000u);
  EXPECT_EQ(fade.flag_a, 1);
  EXPECT_EQ(fade.flag_b, 0);
  // se_stop: a channel of 3 or more stops all three.
  auto stopped = [&](uint32_t channel) {
    sys.commands.clear();
    EXPECT_EQ(sys_call(5, Params{}.num(4).num(channel)), Error::None);
    std::vector<uint32_t> out;
    for (size_t i = 0; i < sys.commands.size(); ++i) out.push_back(payload<CmdValue>(i).value);
    return out;
  };
  EXPECT_EQ(stopped(7), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(stopped(2), (std::vector<uint32_t>{3}));
}

TEST_F(SelvSystemTest, SePlaySyncWaitsUntilTheChannelEnds) {
  // Each poll adds a marker to the command list, and the channel counts as active while the list
  // is shorter than 4. PlaySound makes it 1 long, two polls answer active at 2 and 3, and the
  // third answers ended at 4. The context here is the SysRig, not the fixture.
  sys.t.channel_active = [](void* ctx, uint32_t ch) -> Result<uint8_t> {
    auto& rig = *static_cast<SysRig*>(ctx);
    rig.commands.push_back(engine_command(EngineCommandKind::SystemWarning, CmdValue{ch}));
    return static_cast<uint8_t>(rig.commands.size() < 4);
  };
  ASSERT_EQ(sys_call(5, Params{}.num(7).str("se.wav").num(1)), Error::None);
  ASSERT_EQ(sys.commands.size(), 4u);
  EXPECT_EQ(sys.commands[0].number, EngineCommandKind::PlaySound);
  EXPECT_EQ(payload<CmdValue>(1).value, 2u);  // audio channel SE channel + 1
  // Button 6 stops the channel through request 6.
  sys.held.insert(6);
  sys.commands.clear();
  ASSERT_EQ(sys_call(5, Params{}.num(7).str("se.wav").num(2)), Error::None);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().type, static_cast<uint8_t>(Req::SeStop));
  // The stop request carries the SE channel as given, 2, without the added 1 that the polled audio
  // channel has.
  EXPECT_EQ(requests.back().channel, 2u);
  // Channel 3 warns and succeeds without playing.
  sys.commands.clear();
  ASSERT_EQ(sys_call(5, Params{}.num(7).str("se.wav").num(3)), Error::None);
  EXPECT_TRUE(sys.commands.empty());
  EXPECT_EQ(diags.back(), 28);
}

TEST_F(SelvSystemTest, VoiceArchiveFollowsTheFirstByte) {
  // "zA" and "L1" show that later bytes do not count. An empty name and the byte 0xFF both fall to
  // BSIDE.ARC.
  const std::pair<std::string, const char*> cases[] = {
      {"zA", "SSIDE.ARC"}, {"a", "BSIDE.ARC"}, {"R", "LSIDE.ARC"}, {"k", "BSIDE.ARC"},
      {"", "BSIDE.ARC"},   {"\xFF", "BSIDE.ARC"}, {"L1", "LSIDE.ARC"}, {"S", "SSIDE.ARC"}};
  for (const auto& [name, archive] : cases) {
    requests.clear();
    ASSERT_EQ(sys_call(6, Params{}.num(0).str(name).num(1)), Error::None) << name;
    // Two requests per voice, in this order: the archive is chosen first and the voice is played
    // after it.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].type, static_cast<uint8_t>(Req::VoiceArchive));
    EXPECT_EQ(requests[0].name, archive) << name;
    EXPECT_EQ(requests[1].type, static_cast<uint8_t>(Req::VoicePlay));
    EXPECT_EQ(requests[1].channel, 1u);
  }
  requests.clear();
  // The byte 0x90 has no defined archive, and the call fails before it sends a request.
  EXPECT_EQ(sys_call(6, Params{}.num(0).str("\x90").num(0)), Error::UndefinedCharacterCase);
  EXPECT_TRUE(requests.empty());
}

TEST_F(SelvSystemTest, BlendToTakesOneFormOnly) {
  // Varies the three parameters under test and keeps the rest fixed: source 3, destination 5. Each
  // call must return None, so a refused form shows as a missing command and not as an error.
  auto blend = [&](uint32_t x2, uint32_t p12, uint32_t p11) {
    sys.commands.clear();
    diags.clear();
    Params p = Params{}.num(14).num(0).num(0).num(x2).num(479).num(3).num(0).num(0).num(5);
    p.num(0).num(0).num(p11).num(p12);
    EXPECT_EQ(sys_call(10, p), Error::None);
  };
  // The expected values fit (p12 >> 12) * 2 with a result of 0 raised to 1: 0x1000 gives 1 * 2 =
  // 2, and 0x7FFFF gives 127 * 2 = 254.
  const std::pair<uint32_t, uint32_t> alphas[] = {{0, 1}, {0x1000, 2}, {0x7FFFF, 254}};
  for (const auto& [p12, alpha] : alphas) {
    blend(639, p12, 5);
    ASSERT_EQ(sys.commands.size(), 1u);
    EXPECT_EQ(sys.commands[0].number, EngineCommandKind::Blend);
    const CmdBlend b = payload<CmdBlend>(0);
    EXPECT_EQ(b.value, alpha) << p12;
    EXPECT_EQ(b.src, 3u);
    EXPECT_EQ(b.dst, 5u);
    // The right edge is inclusive, so 0 to 639 is 640 wide.
    EXPECT_EQ(b.r.w, 640);
  }
  // A right edge of 638 is not the accepted form: warning 29, no blend, and the call still
  // succeeds.
  blend(638, 0, 5);
  EXPECT_TRUE(sys.commands.empty());
  EXPECT_EQ(diags, (std::vector<uint16_t>{29}));
  // Here p11 is 6 while the destination is 5, and again nothing is drawn.
  blend(639, 0, 6);
  EXPECT_TRUE(sys.commands.empty());
}

TEST_F(SelvSystemTest, DarkenFillsTheDestinationSurfaceAtHalf) {
  // The call names no surface; the target, slot 4, comes from this system variable.
  ASSERT_EQ(vm_sysvar_write(sys.memory, SysVar::DstSurface, 4), Error::None);
  ASSERT_EQ(sys_call(10, Params{}.num(11).num(0).num(400).num(639).num(479)), Error::None);
  ASSERT_EQ(requests.size(), 1u);
  const SelvarinthRequest& r = requests[0];
  EXPECT_EQ(r.type, static_cast<uint8_t>(Req::BlendFill));
  EXPECT_EQ(r.slot, 4u);
  EXPECT_EQ(r.alpha, 127u);
  EXPECT_EQ(r.colour, 0u);
  EXPECT_EQ(r.rect.y, 400);
  EXPECT_EQ(r.rect.w, 640);
  // Both edges are inclusive: 479 - 400 + 1 = 80 rows.
  EXPECT_EQ(r.rect.h, 80);
}

TEST_F(SelvSystemTest, MapFunctionsRunRequestFourteenAndTheStatusBand) {
  EXPECT_EQ(sys_call(17, Params{}.num(3)), Error::FatalCallbackReturned);
  EXPECT_EQ(diags, (std::vector<uint16_t>{125}));
  ASSERT_EQ(sys_call(17, Params{}.num(24).str("PAL").num(3)), Error::None);
  // The first entry is the diagnostic of the unknown sub-function 3 above, so the map request is
  // at index 1.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].map_command, 18);
  EXPECT_EQ(requests[1].name, "PAL");
  EXPECT_EQ(requests[1].args[0], 3u);
  ASSERT_EQ(sys_call(17, Params{}.num(8)), Error::None);
  EXPECT_EQ(requests.back().map_command, 7);
  // Both copies come from sub-function 8; the palette call before it sent no engine command. The
  // first copy puts the band at row 448 of surface 0 away on surface 7 at row 1248, and the second
  // draws over that same band from row 106 of surface 7. Swapped, the old band would be lost
  // before it was kept.
  ASSERT_EQ(sys.commands.size(), 2u);
  const CmdCopy first = payload<CmdCopy>(0), second = payload<CmdCopy>(1);
  EXPECT_EQ(first.r.y, 448);
  EXPECT_EQ(first.src, 0u);
  EXPECT_EQ(first.dst, 7u);
  EXPECT_EQ(first.p.y, 1248);
  EXPECT_EQ(second.r.y, 106);
  EXPECT_EQ(second.src, 7u);
  EXPECT_EQ(second.dst, 0u);
  EXPECT_EQ(second.p.y, 448);
  // A failing map request draws no band.
  sys.commands.clear();
  request_answer = Error::NoPlayerSprite;
  EXPECT_EQ(sys_call(17, Params{}.num(10)), Error::NoPlayerSprite);
  EXPECT_TRUE(sys.commands.empty());
}

TEST_F(SelvSystemTest, TextMeasureSetsTheMaskAroundTheFarCall) {
  // The mask is changed in a local copy, so the table that the memory pointed to keeps its values.
  FlagMaskTable masks = *sys.memory.masks;
  sys.memory.masks = &masks;
  auto measure = [&](uint32_t mask) {
    masks.masks[kFlagTextSkip] = mask;
    ASSERT_EQ(vm_sysvar_write(sys.memory, SysVar::Flags, 0x0100), Error::None);
    // Starts at 77 so that the 0 expected afterwards must have been written by the call.
    set32(11, 77);
    // A far call to an address past the script fails at once.
    const Error e = sys_call(24, Params{}.num(0xFFFFFF));
    EXPECT_NE(e, Error::None);
  };
  // A mask of 0xFFFF raises nothing: the flags stay 0x0100, yet variable 11 is still cleared.
  measure(0xFFFF);
  EXPECT_EQ(vm_sysvar_read(sys.memory, SysVar::Flags).value, 0x0100);
  EXPECT_EQ(sys.var32(11), 0u);
  measure(0x0030);
  // The failing far call leaves the mask bits set.
  EXPECT_EQ(vm_sysvar_read(sys.memory, SysVar::Flags).value, 0x0130);
  EXPECT_EQ(sys.var32(11), 0u);
}

// The game's own row measures: its text-measure bit is one no other flag
// of the game and none of its set-up flags hold, and System 24 raises it
// for the far call (a failing call leaves it raised).
TEST_F(SelvSystemTest, TheGamesRowHasATextMeasureBit) {
  const FlagMaskTable& masks = *sys.memory.masks;
  const uint32_t bit = masks.masks[kFlagTextSkip];
  ASSERT_NE(bit, 0u);
  ASSERT_NE(bit, kFlagUndefined);
  // Checks the 17 masks against the measuring bit, leaving out its own entry. A shared bit would
  // make a text measure raise another flag as well.
  for (size_t i = 0; i <= 16; ++i)
    if (i != kFlagTextSkip) EXPECT_EQ(masks.masks[i] & bit, 0u) << i;
  EXPECT_EQ(masks.load & bit, 0u);
  const uint16_t start = vm_sysvar_read(sys.memory, SysVar::Flags).value;
  // The bit must be clear beforehand, or the last comparison would hold even if the call raised
  // nothing.
  EXPECT_EQ(start & bit, 0u);
  EXPECT_NE(sys_call(24, Params{}.num(0xFFFFFF)), Error::None);
  EXPECT_EQ(vm_sysvar_read(sys.memory, SysVar::Flags).value, start | bit);
}

TEST_F(SelvSystemTest, BacklogResultsGoToVariableEighteen) {
  // Puts the real executor back in place of the recorder, because the result has to come from the
  // backlog ring itself.
  d.request = selvarinth_exec_command;
  // Any value other than 0 will do here; it shows that the result was stored.
  set32(18, 5);
  ASSERT_EQ(sys_call(19, Params{}.num(3)), Error::None);
  EXPECT_EQ(sys.var32(18), 0u);
  ASSERT_EQ(sys_call(19, Params{}.num(4).num(64)), Error::None);
  EXPECT_EQ(sys.var32(18), 0u);
}

TEST_F(SelvSystemTest, HoldingButtonSixEndsTheDisplayFadeAtOnce) {
  // Measures a fade by the number of sleeps, waits and event pumps it makes. The display must end
  // hidden with or without the button, so holding it shortens the fade but does not drop its final
  // state.
  auto fade = [&](bool hold) {
    if (hold) sys.held.insert(6);
    else sys.held.erase(6);
    env.sleeps.clear();
    env.waits.clear();
    env.pumps = 0;
    gfx.display_hidden = 0;
    EXPECT_EQ(sys_call(9, Params{}.num(1).num(0)), Error::None);
    EXPECT_EQ(gfx.display_hidden, 1);
    return env.sleeps.size() + env.waits.size() + static_cast<size_t>(env.pumps);
  };
  // The held run comes first, so the second one releases button 6 and the fade-in below runs
  // without it.
  const size_t held = fade(true), free = fade(false);
  EXPECT_LT(held, free);
  // Without a colour it fades in.
  EXPECT_EQ(sys_call(9, Params{}.num(1)), Error::None);
}

}  // namespace
}  // namespace kz3::testing
