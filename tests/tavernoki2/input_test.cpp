// The input step over scripted events and a clock the test moves: keys,
// buttons and focus, the 15 ms ticks and what they run (the palette fade,
// the scripted animation sequences with their frame records, the sound
// channels' fades), the waits, and the host's battle-menu request.
#include <cmath>
#include <cstring>

#include "core/byte_order.h"
#include "t2_rig.h"

namespace kz3::t2test {
namespace {

uint32_t win() { return scripted().window_id; }

Tavernoki2Answer step(Rig& rig, const RawEvent& e) {
  scripted().events.push_back(e);
  return tavernoki2_input_wait(rig.m().input);
}

TEST(Tavernoki2Input, KeysButtonsFocusAndQuit) {
  Rig rig;
  Tavernoki2Input& in = rig.m().input;
  EXPECT_EQ(step(rig, ev_key(win(), 511, true)).error, Error::None);
  EXPECT_EQ(in.keys[511], 1);
  const Tavernoki2Answer bad = step(rig, ev_key(win(), 512, true));
  EXPECT_EQ(bad.error, Error::InvalidTavernoki2Scancode);
  EXPECT_EQ(step(rig, ev_key(win() + 1, 40, true)).value, 1);  // another window's
  EXPECT_EQ(in.keys[40], 0);
  step(rig, ev_motion(win(), 320, 200));
  EXPECT_EQ(in.mouse_x, 320);
  EXPECT_EQ(in.mouse_y, 200);
  // The right button while the left one is held changes nothing; releasing
  // the left one lets go of the pointer.
  step(rig, ev_button(win(), 1, true));
  step(rig, ev_button(win(), 3, true));
  EXPECT_EQ(in.left_button, 1);
  EXPECT_EQ(in.right_button, 0);
  step(rig, ev_button(win(), 1, false));
  EXPECT_EQ(in.captured, 0);
  // Losing focus clears keys and buttons; the pointer is never captured.
  step(rig, ev_button(win(), 3, true));
  step(rig, ev_key(win(), 44, true));
  step(rig, ev_window(win(), 13));
  EXPECT_EQ(in.focused, 0);
  EXPECT_EQ(in.right_button + in.keys[44] + in.keys[511] + in.captured, 0);
  EXPECT_TRUE(scripted().captures.empty());
  EXPECT_EQ(scripted().delays.back(), 30u);  // unfocused: the step sleeps
  step(rig, ev_window(win(), 12));
  EXPECT_EQ(scripted().delays.back(), 0u);
  // Quit ends this and every later step.
  EXPECT_EQ(step(rig, ev_quit()).value, 0);
  EXPECT_EQ(tavernoki2_input_wait(in).value, 0);
  EXPECT_EQ(tavernoki2_wait_input(in, 100), Error::None);
}

TEST(Tavernoki2Input, NoKeyboardStateFailsTheCreate) {
  Rig rig;
  scripted().no_keyboard = true;
  Tavernoki2Input in;
  in.ops = &kScriptedOps;
  EXPECT_EQ(tavernoki2_input_create(in, nullptr, nullptr, rig.m().vm_image, &rig.m(), 1),
            Error::Tavernoki2KeyboardUnavailable);
}

TEST(Tavernoki2Input, TicksOfFifteenMilliseconds) {
  Rig rig;
  Tavernoki2Input& in = rig.m().input;
  in.tick_count = 0;
  scripted().now += 100;
  ASSERT_EQ(tavernoki2_input_wait(in).error, Error::None);
  EXPECT_EQ(in.tick_count, 6u);
  // Suspended: the clock goes on, nothing is counted and no tick runs.
  in.ticks_suspended = 1;
  rig.m().fade_active = 1;
  rig.m().display.palette[0][0] = 10;
  rig.m().fade_steps[0][0] = 1;
  scripted().now += 100;
  tavernoki2_input_wait(in);
  EXPECT_EQ(in.tick_count, 6u);
  EXPECT_EQ(rig.m().display.palette[0][0], 10);
  in.ticks_suspended = 0;
  scripted().now += 15;
  tavernoki2_input_wait(in);
  EXPECT_EQ(rig.m().display.palette[0][0], 9);
  // A wait of no ticks returns after one step.
  scripted().delays.clear();
  EXPECT_EQ(tavernoki2_wait_input(in, 0), Error::None);
  EXPECT_EQ(scripted().delays.size(), 1u);
}

TEST(Tavernoki2Input, ThePaletteFadeLeavesTheTopTwentyEntries) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  for (int i = 0; i < 256; ++i) m.display.palette[i][0] = m.display.palette[i][2] = 200;
  std::memset(m.fade_target, 0, sizeof m.fade_target);
  for (int i = 0; i < 256; ++i) m.fade_steps[i][0] = m.fade_steps[i][2] = 150;
  m.fade_active = 1;
  ASSERT_EQ(tavernoki2_timer_tick(m), Error::None);
  EXPECT_EQ(m.display.palette[0][0], 50);
  EXPECT_EQ(m.display.palette[235][3], 1);
  EXPECT_EQ(m.display.palette[240][0], 200);
  EXPECT_EQ(m.display.palette[240][3], 0);
  EXPECT_EQ(m.fade_active, 1);
  ASSERT_EQ(tavernoki2_timer_tick(m), Error::None);
  EXPECT_EQ(m.display.palette[0][2], 0);
  ASSERT_EQ(tavernoki2_timer_tick(m), Error::None);
  EXPECT_EQ(m.fade_active, 0);  // nothing moved
  EXPECT_EQ(scripted().presents, (std::vector<bool>{true, true, true}));
}

TEST(Tavernoki2Input, TwelveBitColours) {
  uint8_t c[3];
  tavernoki2_colour12(0x0F80, false, c);
  EXPECT_EQ((std::array<int, 3>{c[0], c[1], c[2]}), (std::array<int, 3>{136, 255, 0}));
  tavernoki2_colour12(0x0F80, true, c);
  EXPECT_EQ((std::array<int, 3>{c[0], c[1], c[2]}), (std::array<int, 3>{255, 255, 255}));
}

TEST(Tavernoki2Input, AnimationSequencesAndFrameRecords) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  Tavernoki2MemoryView& v = m.view;
  // The frame table at arena offset 0x1000: no words, then record 1 (opcode
  // 21): a copy from surface 1 (8, 2)-(15, 3) to surface 0 at (16, 10).
  const uint32_t table = 0x1000;
  rig.set32(kT2DataOffset, table);
  uint8_t* a = v.arena;
  a[table] = 0;
  uint8_t* rec = a + table + 1 + 33;
  rec[0] = 0x12;  // kind 1, source surface 1, destination 0
  rec[1] = 1;
  store_le16(rec + 2, 2);
  rec[4] = 1;
  store_le16(rec + 5, 3);
  rec[7] = 2;
  store_le16(rec + 8, 10);
  m.display.surfaces[1].pixels[2 * 640 + 8] = 7;
  // The sequence: delay 1, draw record 1, loop A twice over a no-op, stop.
  const uint8_t script[] = {2, 1, 21, 5, 2, 0, 6, 4};
  std::memcpy(a + 0x2000, script, sizeof script);
  Tavernoki2AnimSequence& q = v.sequences[3];
  q.script_offset = 0x2000;
  q.state = 2;
  m.display.dirty = 0;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(tavernoki2_timer_tick(m), Error::None);
  EXPECT_EQ(m.display.surfaces[0].pixels[10 * 640 + 16], 0);  // still waiting
  ASSERT_EQ(tavernoki2_timer_tick(m), Error::None);
  EXPECT_EQ(m.display.surfaces[0].pixels[10 * 640 + 16], 7);
  EXPECT_EQ(scripted().presents.size(), 1u);  // the update after the copy
  for (int i = 0; i < 6; ++i) ASSERT_EQ(tavernoki2_timer_tick(m), Error::None);
  EXPECT_EQ(q.state, 255);
  // Without bit 2 of the flags the sequences stand still.
  q.state = 2;
  q.position = 0;
  rig.set16(kT2Flags, 0);
  ASSERT_EQ(tavernoki2_timer_tick(m), Error::None);
  EXPECT_EQ(q.position, 0u);
  // An opcode one past the arena.
  rig.set16(kT2Flags, 4);
  q.script_offset = v.arena_size;
  EXPECT_EQ(tavernoki2_timer_tick(m), Error::Tavernoki2AnimationOutsideArena);
  EXPECT_EQ(m.tick_busy, 0);
}

TEST(Tavernoki2Input, PaletteFrameRecords) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  uint8_t* a = m.view.arena;
  rig.set32(kT2DataOffset, 0x100);
  a[0x100] = 0;
  uint8_t* rec = a + 0x101;  // record 0: opcode 20
  rec[0] = 0x80;             // kind 8: sixteen entries
  for (int i = 0; i < 16; ++i) store_le16(rec + 1 + 2 * i, static_cast<uint16_t>(i == 3 ? 0x0F80 : 0));
  a[0x400] = 20;
  m.view.sequences[0].script_offset = 0x400;
  m.view.sequences[0].state = 0;
  m.view.grey = 1;
  ASSERT_EQ(tavernoki2_timer_tick(m), Error::None);
  EXPECT_EQ(m.image_palette[3][0], 255);
  EXPECT_EQ(m.display.palette[3][1], 255);
  EXPECT_EQ(scripted().presents, (std::vector<bool>{true}));
}

TEST(Tavernoki2Input, ChannelFadesStepEveryFiftyMilliseconds) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  WavFields w;
  w.data = frames16(8000);
  ASSERT_EQ(tavernoki2_wav_play(m.services, 0, t2_wav(w)), Error::None);
  const int32_t voice = m.services.channels[0].voice;
  ASSERT_GE(voice, 0);
  MixerVoice& mv = m.mixer.buses[static_cast<uint32_t>(MixerBusId::Master)].voices[voice];
  Tavernoki2ChannelFade& f = m.audio.fades[0];
  f = {static_cast<int32_t>(scripted().now), 0, 0, -1000, 1};
  ASSERT_EQ(tavernoki2_timer_tick(m), Error::None);
  EXPECT_EQ(f.volume, -1150);
  EXPECT_NEAR(mv.volume, std::pow(10.0f, -1150.0f / 2000.0f), 1e-6);
  // From -4,900 the fade ends at -5,000 in one step and stops the voice.
  f = {static_cast<int32_t>(scripted().now), 0, 0, -4900, 1};
  ASSERT_EQ(tavernoki2_timer_tick(m), Error::None);
  EXPECT_EQ(f.volume, -5000);
  EXPECT_EQ(f.active, 0);
  EXPECT_EQ(m.services.channels[0].voice, -1);
  EXPECT_EQ(mv.state, kVoiceFree);
  // A fade whose channel no longer plays ends without a step.
  f = {static_cast<int32_t>(scripted().now), 0, 0, -3000, 1};
  ASSERT_EQ(tavernoki2_timer_tick(m), Error::None);
  EXPECT_EQ(f.active, 0);
  EXPECT_EQ(f.volume, -3000);
  EXPECT_EQ(audio_record().depth, 0);
}

TEST(Tavernoki2Input, TheBattleMenuRequestWhenTheMapIsIdle) {
  Rig rig;
  Tavernoki2Game& g = rig.rt().game;
  EXPECT_FALSE(tavernoki2_battle_menu_request(rig.rt()));
  Tavernoki2Screen& s = g.screen;
  Tavernoki2Battle& b = g.battle;
  s.head = &b.map_widget;
  b.map_screen_running = 1;
  b.mode = 1;
  EXPECT_FALSE(tavernoki2_battle_menu_request(rig.rt()));
  b.mode = 0;
  ASSERT_TRUE(tavernoki2_battle_menu_request(rig.rt()));
  EXPECT_TRUE(s.capture_pending);
  EXPECT_EQ(s.capture_widget, &b.map_widget);
  EXPECT_EQ(static_cast<uint16_t>(s.capture_event), 0x8002);
  EXPECT_EQ(s.capture_callback, tavernoki2_open_turn_menu);
  // One event at a time.
  EXPECT_FALSE(tavernoki2_battle_menu_request(rig.rt()));
  s = Tavernoki2Screen{};
}

}  // namespace
}  // namespace kz3::t2test
