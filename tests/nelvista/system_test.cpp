// The System handler of nelvista: routing, the cursor, animation, audio,
// voice, display, graphics and backlog slots, and the text panel of sys_22.
#include "nelvista_fixture.h"

namespace kz3::testing {
namespace {

using System = NelvistaTest;

TEST_F(System, UnknownNumbersFailWhileTheSharedSlotsAroundThemWork) {
  for (uint32_t n : {17u, 20u, 24u, 200u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(sys_call(n, Params().num(0)), Error::UnimplementedSystemCall);
  }
  // 16: the shared get-time (year 1970 of time 0 into var16[0]).
  ASSERT_EQ(sys_call(16, Params()), Error::None);
  EXPECT_EQ(sys->var16(0), 1970);
  // 18: the shared input check (action 3 held, mode 1: not inverted).
  sys->held.insert(3);
  ASSERT_EQ(sys_call(18, Params().num(3).num(1)), Error::None);
  EXPECT_EQ(var32(), 1u);
}

TEST_F(System, ACallWithoutParametersReportsItsSlotAndRunsSubFunctionZero) {
  record_requests();
  // nelvista_audio 0 then wants its name: the string accessor refuses.
  EXPECT_NE(sys_call(5, Params()), Error::None);
  ASSERT_FALSE(sys->missing.empty());
  EXPECT_EQ(sys->missing[0], (std::pair<std::string, uint32_t>{"nelvista_audio", 0}));
  // nelvista_cursor 0 shows the cursor.
  sys->missing.clear();
  ASSERT_EQ(sys_call(2, Params()), Error::None);
  EXPECT_EQ(sys->missing[0].first, "nelvista_cursor");
  EXPECT_EQ(sys->command_types(), (std::vector<uint8_t>{27}));
}

TEST_F(System, CursorNumbersAndModes) {
  record_requests({nreq::CursorMode});
  // An unknown cursor number warns and succeeds.
  ASSERT_EQ(sys_call(2, Params().num(4).num(3)), Error::None);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].kind, 2);
  EXPECT_NE(printed().find("Invalid cursor number: 3"), std::string::npos);
  // No number: reported, then the cursor reset (command 24).
  ASSERT_EQ(sys_call(2, Params().num(4)), Error::None);
  EXPECT_EQ(sys->missing.back().first, "nelvista_cursor");
  EXPECT_EQ(sys->command_types(), (std::vector<uint8_t>{24}));
  // 1: the four-frame animation from cursor 0.
  requests.clear();
  ASSERT_EQ(sys_call(2, Params().num(4).num(1)), Error::None);
  ASSERT_EQ(request_types(), (std::vector<uint8_t>{nreq::CursorAnimation}));
  EXPECT_EQ(requests[0].first, 0u);
  EXPECT_EQ(requests[0].frames, 4u);
  EXPECT_EQ(durations, (std::vector<uint32_t>{200, 200, 200, 500}));
  // 5: mode 0, the state word into var32[18], mode 0 again.
  requests.clear();
  cursor_mode = 2;
  ASSERT_EQ(vm_mem_write32(sys->memory, 2352, 77), Error::None);
  ASSERT_EQ(sys_call(2, Params().num(5)), Error::None);
  EXPECT_EQ(request_types(), (std::vector<uint8_t>{nreq::CursorMode, nreq::CursorMode}));
  EXPECT_EQ(vm_mem_read32(sys->memory, 2352).value, 0u);
}

TEST_F(System, AnimationIndexesAreTenPerGroupBelowOneHundredGroups) {
  ASSERT_EQ(sys_call(3, Params().num(0).num(9).num(25)), Error::None);
  ASSERT_EQ(sys->commands.size(), 1u);
  EXPECT_EQ(sys_command_field(sys->commands[0], 0), 115u);
  EXPECT_EQ(sys_command_field(sys->commands[0], 1), 115u);
  // Group 100 is the error kind 92: FatalCallbackReturned when it answers 0.
  EXPECT_EQ(sys_call(3, Params().num(0).num(100).num(0)), Error::FatalCallbackReturned);
  ASSERT_EQ(diags.back().kind, 92);
  EXPECT_EQ(diags.back().a, 100u);
  EXPECT_EQ(sys->commands.size(), 1u);
}

TEST_F(System, PendingMusicPlaysOnceAndUnknownAudioIsAnError) {
  Params name = Params().num(4).str("BGM01");
  ASSERT_EQ(sys_call_kept(5, name), Error::None);
  ASSERT_EQ(sys_call(5, Params().num(5)), Error::None);
  ASSERT_EQ(sys_call(5, Params().num(5)), Error::None);
  ASSERT_EQ(sys->commands.size(), 1u);
  const EngineCommand& play = sys->commands[0];
  EXPECT_EQ(engine_command_number(play), 18);
  const auto* text = reinterpret_cast<const char*>(engine_command_word(play, 0));
  EXPECT_EQ(std::string(text, engine_command_word(play, 1)), "BGM01");
  EXPECT_EQ(sys_command_field(play, 4), 1u);  // looping
  // 2: the music fades to -5,000 over 3,000 ms, stop flag set, no wait.
  ASSERT_EQ(sys_call(5, Params().num(2)), Error::None);
  const EngineCommand& fade = sys->commands.back();
  EXPECT_EQ(engine_command_number(fade), 22);
  EXPECT_EQ(sys_command_field(fade, 0), 0u);
  EXPECT_EQ(static_cast<int32_t>(sys_command_field(fade, 1)), -5000);
  EXPECT_EQ(sys_command_field(fade, 2), 3000u);
  EXPECT_EQ(sys_command_field(fade, 3), 0x100u);
  // 10: the error kind 94.
  EXPECT_EQ(sys_call(5, Params().num(10)), Error::FatalCallbackReturned);
  EXPECT_EQ(diags.back().kind, 94);
  error_answer = Error::ExitRequested;
  EXPECT_EQ(sys_call(5, Params().num(10)), Error::ExitRequested);
}

TEST_F(System, AMusicNameFillsItsStoreWhole) {
  // The longest name a parameter holds (63 bytes) is kept whole.
  const std::string long_name(63, 'M');
  Params name = Params().num(4).str(long_name);
  ASSERT_EQ(sys_call_kept(5, name), Error::None);
  ASSERT_EQ(sys_call(5, Params().num(5)), Error::None);
  EXPECT_EQ(engine_command_word(sys->commands.back(), 1), 63u);
}

TEST_F(System, VoiceFollowsTheMasks) {
  record_requests();
  FlagMaskTable masks = *sys->memory.masks;
  masks.voice_enable = 0x0400;
  masks.voice_backlog = 0xFFFF;
  sys->memory.masks = &masks;
  ASSERT_EQ(vm_sysvar_write(sys->memory, SysVar::Flags, 0), Error::None);
  // The enable mask fails: nothing at all, not even the reading of sub 5.
  ASSERT_EQ(vm_mem_write32(sys->memory, 2352, 9), Error::None);
  for (uint32_t sub : {0u, 4u, 5u}) {
    ASSERT_EQ(sys_call(6, Params().num(sub)), Error::None);
  }
  EXPECT_TRUE(requests.empty());
  EXPECT_TRUE(sys->missing.empty());
  EXPECT_EQ(var32(), 9u);
  // Enabled: 4 without a pending voice stores 0 and plays nothing.
  ASSERT_EQ(vm_sysvar_write(sys->memory, SysVar::Flags, 0x0400), Error::None);
  ASSERT_EQ(sys_call(6, Params().num(4)), Error::None);
  EXPECT_EQ(var32(), 0u);
  EXPECT_TRUE(requests.empty());
  // 3 stores (marking the backlog), 4 plays it on voice channel 0.
  Params store = Params().num(3).str("V2");
  ASSERT_EQ(sys_call_kept(6, store), Error::None);
  ASSERT_EQ(sys_call(6, Params().num(4)), Error::None);
  ASSERT_EQ(request_types(), (std::vector<uint8_t>{nreq::VoicePlay}));
  EXPECT_EQ(requests[0].name, "V2");
  EXPECT_EQ(var32(), 1u);
  // A nonzero third parameter selects channel 5.
  requests.clear();
  Params sub = Params().num(0).str("V1").num(1);
  ASSERT_EQ(sys_call_kept(6, sub), Error::None);
  ASSERT_EQ(request_types(), (std::vector<uint8_t>{nreq::SubVoicePlay}));
  EXPECT_EQ(requests[0].name, "V1");
}

TEST_F(System, SubVoicePlaysOnChannelFive) {
  Params sub = Params().num(0).str("V1").num(1);
  ASSERT_EQ(sys_call_kept(6, sub), Error::None);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].what, "play");
  EXPECT_EQ(audio[0].channel, 5u);
  EXPECT_EQ(audio[0].kind, 4);
  EXPECT_EQ(audio[0].name, "V1");
}

TEST_F(System, DisplayFadesAndGraphicsErrors) {
  record_requests();
  ASSERT_EQ(sys_call(9, Params().num(1).num(0xFF)), Error::None);
  ASSERT_EQ(request_types(), (std::vector<uint8_t>{nreq::FadeOut}));
  EXPECT_EQ(requests[0].colour, 0xFFu);
  EXPECT_EQ(requests[0].duration, 250u);
  for (uint32_t sub : {3u, 5u, 8u}) {
    SCOPED_TRACE(sub);
    EXPECT_EQ(sys_call(10, Params().num(sub)), Error::FatalCallbackReturned);
    EXPECT_EQ(diags.back().kind, 96);
  }
  EXPECT_EQ(sys_call(9, Params().num(2)), Error::FatalCallbackReturned);
  EXPECT_EQ(diags.back().kind, 95);
}

TEST_F(System, TimedBlendWaitsForTheRestOfItsFrames) {
  // The blend's parameters: corners, source, point, destination, level.
  auto blend = []() {
    return Params().num(6).num(0).num(0).num(3).num(3).num(2).num(0).num(0).num(0).num(128);
  };
  struct Case {
    double factor;
    uint32_t elapsed;
    bool held;
    Error answer;
    int sleep;  // -1: none
  };
  for (const Case& k : {Case{1.0, 5, false, Error::None, 11}, Case{1.0, 20, false, Error::None, -1},
                        Case{2.5, 0, false, Error::None, 40}, Case{1.0, 0, true, Error::None, -1},
                        Case{-1.0, 0, false, Error::InvalidTransitionTime, -1},
                        Case{NAN, 0, false, Error::InvalidTransitionTime, -1}}) {
    SCOPED_TRACE(k.factor);
    sys->commands.clear();
    sys->held.clear();
    if (k.held) sys->held.insert(7);
    gfx.transition_speed = k.factor;
    // The blend takes `elapsed` ms of the fake clock.
    sys->skip_delay = k.elapsed;
    sys->t.command = [](void* ctx, const EngineCommand& c) {
      auto& rig = *static_cast<SysRig*>(ctx);
      rig.commands.push_back(c);
      rig.clock += engine_command_number(c) == 14 ? sys_command_field(c, 0) : rig.skip_delay;
      return Error::None;
    };
    auto p = blend();
    EXPECT_EQ(sys_call_kept(10, p), k.answer);
    std::vector<uint32_t> sleeps;
    for (const auto& c : sys->commands)
      if (engine_command_number(c) == 14) sleeps.push_back(sys_command_field(c, 0));
    if (k.sleep < 0) {
      EXPECT_TRUE(sleeps.empty());
    } else {
      EXPECT_EQ(sleeps, (std::vector<uint32_t>{static_cast<uint32_t>(k.sleep)}));
    }
  }
}

TEST_F(System, BacklogResultsGoToTheirVariables) {
  // 5 with p1 2: the voice flag of entry 2 (none: 0) into var16[18].
  ASSERT_EQ(vm_mem_write16(sys->memory, 2216, 0x5555), Error::None);
  ASSERT_EQ(sys_call(19, Params().num(5).num(2)), Error::None);
  EXPECT_EQ(var16(), 0u);
  // 3: the count into var32[18].
  ASSERT_EQ(vm_mem_write32(sys->memory, 2352, 0x5555), Error::None);
  ASSERT_EQ(sys_call(19, Params().num(3)), Error::None);
  EXPECT_EQ(var32(), 0u);
  // Above 5: warning kind 9.
  ASSERT_EQ(sys_call(19, Params().num(6)), Error::None);
  EXPECT_EQ(diags.back().kind, 9);
}

// --- The text panel ---------------------------------------------------------------

class Panel : public NelvistaTest {
 protected:
  // Slot 7: colour rows 0..127, mask rows 256..383 of one pixel value.
  void mask(uint8_t b0, uint8_t b2) {
    for (int x = 0; x < 640; ++x)
      for (int y = 0; y < 128; ++y) {
        set_rgb(7, x, y, 40, 80, 160);
        set_rgb(7, x, 256 + y, b0, 0, b2);
      }
  }
  std::vector<uint8_t> overlay_pixel(int x, int y) {
    SDL_Surface* s = nullptr;
    EXPECT_EQ(gfx_get_overlay(gfx, 0, &s), Error::None);
    const auto* p = static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

TEST_F(Panel, TheMaskChoosesEachPixelsAlpha) {
  struct Case {
    uint8_t b0, b2;
    uint8_t alpha;  // 0: left transparent
  };
  for (const Case& k : {Case{5, 5, 72}, Case{0, 1, 248}, Case{3, 16, 255}, Case{9, 0, 0}}) {
    SCOPED_TRACE(static_cast<int>(k.b2));
    mask(k.b0, k.b2);
    vm(128 + 2001) = 1;
    ASSERT_EQ(sys_call(22, Params().num(1)), Error::None);
    const std::vector<uint8_t> px = overlay_pixel(8, 400);
    if (k.alpha == 0) {
      EXPECT_EQ(px[3], 0);
    } else {
      EXPECT_EQ(px, (std::vector<uint8_t>{40, 80, 160, k.alpha}));
    }
    // Outside the panel nothing is drawn; the overlay shows over the screen.
    EXPECT_EQ(overlay_pixel(8, 300)[3], 0);
    EXPECT_EQ(gfx.overlays[0].visible & 1, 1);
    EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
  }
}

TEST_F(Panel, OnlyFlag2001OfOneComposes) {
  mask(5, 16);
  vm(128 + 2001) = 2;
  ASSERT_EQ(sys_call(22, Params().num(1)), Error::None);
  EXPECT_EQ(overlay_pixel(8, 400)[3], 0);
  // 2 clears the panel; 0 warns.
  vm(128 + 2001) = 1;
  ASSERT_EQ(sys_call(22, Params().num(1)), Error::None);
  EXPECT_EQ(overlay_pixel(8, 400)[3], 255);
  ASSERT_EQ(sys_call(22, Params().num(2)), Error::None);
  EXPECT_EQ(overlay_pixel(8, 400), (std::vector<uint8_t>{0, 0, 0, 0}));
  ASSERT_EQ(sys_call(22, Params().num(0)), Error::None);
  EXPECT_EQ(diags.back().kind, 10);
}

TEST_F(Panel, ASourceOfAnotherPixelSizeIsRefused) {
  // Slot 7 at 4 bytes per pixel.
  SDL_FreeSurface(gfx.slots[7].surface);
  gfx.slots[7].surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 512, 32, SDL_PIXELFORMAT_RGBA32);
  vm(128 + 2001) = 1;
  EXPECT_EQ(sys_call(22, Params().num(1)), Error::InvalidBitmapFormat);
}

}  // namespace
}  // namespace kz3::testing
