// The host requests of the core VM: the System calls 0 to 21 with their
// parameters, effects and refusals, the announcements before and after each
// call, text runs with their wrap, the Util calls and the menu run.
#include <cstring>

#include "core/byte_order.h"
#include "t2_rig.h"

namespace kz3::t2test {
namespace {

// The trace-event callback's announcements, recorded.
std::vector<std::array<uint32_t, 3>>& announced() {
  static std::vector<std::array<uint32_t, 3>> v;
  return v;
}
Error cancel_kind = Error::None;
uint8_t cancel_at = 0xFF;
Error record_event(Tavernoki2Runtime&, const Tavernoki2TraceEvent& e) {
  if (e.kind >= 1 && e.kind <= 4) announced().push_back({e.kind, e.values[0], e.values[1]});
  return e.kind == cancel_at ? cancel_kind : Error::None;
}

uint16_t sv(Rig& rig, T2SysVar v) { return rig.w16(t2_sysvar(v)); }
void set_sv(Rig& rig, T2SysVar v, uint16_t x) { rig.set16(t2_sysvar(v), x); }

TEST(Tavernoki2System, EveryCallIsAnnouncedBeforeAndAfter) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  m.host_callbacks.trace_event = record_event;
  announced().clear();
  for (uint32_t n : {17u, 20u, 22u, 255u}) EXPECT_EQ(system(m, n, {num(1)}), Error::None) << n;
  EXPECT_EQ(announced(), (std::vector<std::array<uint32_t, 3>>{
                             {1, 17, 1}, {2, 17, 1}, {1, 20, 1}, {2, 20, 1},
                             {1, 22, 1}, {2, 22, 1}, {1, 255, 1}, {2, 255, 1}}));
  // A failed call sends no second announcement.
  announced().clear();
  EXPECT_EQ(system(m, 6, {}), Error::UnsupportedTavernoki2VoiceCommand);
  EXPECT_EQ(system(m, 19, {}), Error::UnsupportedTavernoki2ExplicitBacklogCommand);
  EXPECT_EQ(announced().size(), 2u);
  // An answer before the call cancels it; after it, it is the call's error.
  cancel_at = 1;
  cancel_kind = Error::HostStopRequested;
  EXPECT_EQ(system(m, 12, {num(0x33)}), Error::HostStopRequested);
  EXPECT_EQ(m.text_colours[1], 0);
  cancel_at = 2;
  EXPECT_EQ(system(m, 12, {num(0x33)}), Error::HostStopRequested);
  EXPECT_EQ(m.text_colours[1], 3);
  cancel_at = 0xFF;
  // Util calls: {count, number} around them.
  announced().clear();
  EXPECT_EQ(util(m, {num(7), num(1)}), Error::None);
  EXPECT_EQ(announced(), (std::vector<std::array<uint32_t, 3>>{{3, 2, 7}, {4, 2, 7}}));
  // The game's statements are not the runtime's.
  GameHookRequest g;
  g.tag = GameHookTag::Statement;
  EXPECT_EQ(tavernoki2_host_request(m, m.vm, g), Error::UnsupportedTavernoki2GameOperation);
}

TEST(Tavernoki2System, NumericParametersAreChecked) {
  Rig rig;
  EXPECT_EQ(system(rig.m(), 12, {str("x")}), Error::InvalidTavernoki2NumericParameter);
  // A parameter past the list reads its cleared slot.
  rig.m().text_colours[1] = 9;
  EXPECT_EQ(system(rig.m(), 12, {}), Error::None);
  EXPECT_EQ(rig.m().text_colours[1], 0);
}

TEST(Tavernoki2System, FontSizeAndNumbers) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  set_sv(rig, T2SysVar::FontWidth, 0);
  EXPECT_EQ(system(m, 0, {}), Error::UnsupportedTavernoki2DefaultFont);
  set_sv(rig, T2SysVar::FontWidth, 12);
  set_sv(rig, T2SysVar::FontHeight, 20);
  ASSERT_EQ(system(m, 0, {}), Error::None);
  EXPECT_EQ(m.display.text.cell_width, 12);
  EXPECT_EQ(m.display.text.cell_height, 20);
  m.display.text.cell_width = m.display.text.cell_height = 16;
  // Counting only (bit 10): two bytes a two-byte digit.
  set_sv(rig, T2SysVar::DisplayNumberFlags, 0x400);
  rig.set32(t2_var32(18), 0);
  ASSERT_EQ(system(m, 1, {num(0)}), Error::None);
  EXPECT_EQ(rig.w32(t2_var32(18)), 2u);
  ASSERT_EQ(system(m, 1, {num(123456)}), Error::None);  // five positions: 12, 3, 4, 5, 6
  EXPECT_EQ(rig.w32(t2_var32(18)), 12u);
  set_sv(rig, T2SysVar::DisplayNumberFlags, 0x506);  // one-byte, counted, six digits
  ASSERT_EQ(system(m, 1, {num(7)}), Error::None);
  EXPECT_EQ(rig.w32(t2_var32(18)), 18u);
  set_sv(rig, T2SysVar::DisplayNumberFlags, 7);
  EXPECT_EQ(system(m, 1, {num(7)}), Error::UnboundTavernoki2NumericStackDigit);
  // Drawn: one two-byte zero moves the cursor two columns; 123456 starts
  // with 0x825B, which code page 932 does not map.
  set_sv(rig, T2SysVar::DisplayNumberFlags, 0);
  ASSERT_EQ(system(m, 1, {num(0)}), Error::None);
  EXPECT_EQ(sv(rig, T2SysVar::TextCursorX), 2);
  EXPECT_EQ(system(m, 1, {num(123456)}), Error::InvalidTavernoki2Glyph);
  EXPECT_EQ(sv(rig, T2SysVar::TextCursorX), 2);
}

TEST(Tavernoki2System, TextRunsWrapBeforeTheEnd) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  set_sv(rig, T2SysVar::TextStartX, 1);
  set_sv(rig, T2SysVar::TextCursorX, 1);
  set_sv(rig, T2SysVar::TextEndX, 4);
  set_sv(rig, T2SysVar::LineSpace, 20);
  m.text_colours[1] = 15;
  // Two-byte steps of 2 columns: 1 -> 3; 3 + 2 + 2 > 5 wraps.
  ASSERT_EQ(text_run(m, "\x82\xa0\x82\xa0", true), Error::None);
  EXPECT_EQ(sv(rig, T2SysVar::TextCursorX), 1);
  EXPECT_EQ(sv(rig, T2SysVar::TextCursorY), 20);
  EXPECT_EQ(scripted().presents.back(), true);
  // One-byte steps of one column; a final odd byte of a two-byte run is not read.
  ASSERT_EQ(text_run(m, "AB", false), Error::None);
  EXPECT_EQ(sv(rig, T2SysVar::TextCursorX), 3);
  ASSERT_EQ(text_run(m, "\x82\xa0Z", true), Error::None);
  EXPECT_EQ(sv(rig, T2SysVar::TextCursorX), 1);
  set_sv(rig, T2SysVar::DstSurface, 5);
  EXPECT_EQ(text_run(m, "A", false), Error::InvalidTavernoki2Surface);
  // Nothing to draw still presents the screen.
  set_sv(rig, T2SysVar::DstSurface, 0);
  scripted().presents.clear();
  ASSERT_EQ(text_run(m, "", false), Error::None);
  EXPECT_EQ(scripted().presents.size(), 1u);
}

TEST(Tavernoki2System, Cursor) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  m.cursor_shown = 0;
  ASSERT_EQ(system(m, 2, {num(0)}), Error::None);
  ASSERT_EQ(system(m, 2, {num(0)}), Error::None);
  EXPECT_EQ(scripted().shows, (std::vector<int>{1}));
  ASSERT_EQ(system(m, 2, {num(2)}), Error::None);
  EXPECT_EQ(sv(rig, T2SysVar::CursorX), 100);
  EXPECT_EQ(sv(rig, T2SysVar::CursorY), 50);
  m.switches[2] = 1;  // the picture shows 40 pixels lower
  ASSERT_EQ(system(m, 2, {num(2)}), Error::None);
  EXPECT_EQ(sv(rig, T2SysVar::CursorY), 10);
  ASSERT_EQ(system(m, 2, {num(3), num(30), num(20)}), Error::None);
  EXPECT_EQ(scripted().warps.back(), (std::array<int32_t, 2>{30, 60}));
  scripted().pointer.error = Error::InvalidTavernoki2Pointer;
  EXPECT_EQ(system(m, 2, {num(2)}), Error::InvalidTavernoki2Pointer);
  EXPECT_EQ(system(m, 2, {num(7)}), Error::None);
}

TEST(Tavernoki2System, AnimationSequenceControl) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  Tavernoki2MemoryView& v = m.view;
  rig.set32(kT2DataOffset, 0x300);
  store_le16(v.arena + 0x300 + 1 + 2 * 5, 0x40);  // animation 5 at 0x340
  v.arena[0x340] = 4;                            // it stops at once
  ASSERT_EQ(system(m, 3, {num(0), num(2), num(5)}), Error::None);
  EXPECT_EQ(v.sequences[2].script_offset, 0x340u);
  EXPECT_EQ(v.sequences[2].state, 255);
  EXPECT_EQ(system(m, 3, {num(1), num(10), num(0)}), Error::InvalidTavernoki2AnimationSlot);
  rig.set32(kT2DataOffset, kTavernoki2ArenaSize - 2);
  EXPECT_EQ(system(m, 3, {num(0), num(2), num(0)}), Error::Tavernoki2AnimationOutsideArena);
  rig.set32(kT2DataOffset, 0x300);
  // Play and wait: the tick runs the sequence to its end.
  scripted().delay_step = 15;
  ASSERT_EQ(system(m, 3, {num(4), num(2), num(0)}), Error::None);
  EXPECT_EQ(v.sequences[2].state, 255);
  for (Tavernoki2AnimSequence& q : v.sequences) q.state = 0;
  ASSERT_EQ(system(m, 3, {num(5), num(0), num(0)}), Error::None);
  EXPECT_EQ(v.sequences[0].state, 0);
  EXPECT_EQ(v.sequences[1].state, 1);
  EXPECT_EQ(v.sequences[8].state, 0);
  ASSERT_EQ(system(m, 3, {num(6), num(0), num(0)}), Error::None);
  EXPECT_EQ(v.sequences[9].state, 255);
}

TEST(Tavernoki2System, PalettesAndTheFade) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  for (int i = 0; i < 256; ++i) m.image_palette[i][1] = static_cast<uint8_t>(i);
  ASSERT_EQ(system(m, 9, {num(0)}), Error::None);
  EXPECT_EQ(m.display.palette[200][1], 200);
  EXPECT_EQ(m.display.dirty, 1);
  // Two parameters: every byte p1; 0 fades to black.
  scripted().delay_step = 15;
  scripted().presents.clear();
  ASSERT_EQ(system(m, 9, {num(1), num(0)}), Error::None);
  EXPECT_EQ(m.display.palette[200][1], 0);
  EXPECT_EQ(m.display.palette[240][1], 240);  // the fade's tick leaves these
  EXPECT_EQ(m.fade_active, 0);
  EXPECT_GE(scripted().presents.size(), 2u);
  EXPECT_EQ(system(m, 9, {num(2)}), Error::None);
  m.display.display_open = 0;
  EXPECT_EQ(system(m, 9, {num(0)}), Error::Tavernoki2VideoNotInitialized);
  m.display.display_open = 1;
  // A stopped game ends the fade's wait.
  m.image_palette[0][0] = 255;
  scripted().events.push_back(ev_quit());
  EXPECT_EQ(system(m, 9, {num(1)}), Error::Tavernoki2WindowClosed);
}

TEST(Tavernoki2System, Graphics) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  Tavernoki2Surface& s1 = m.display.surfaces[1];
  Tavernoki2Surface& s0 = m.display.surfaces[0];
  s1.pixels[5 * 640 + 16] = 9;
  s1.pixels[5 * 640 + 17] = 3;
  // Copy columns 2..2 (x 16..23) rows 5..6 of surface 1 to (80, 100) of 0.
  ASSERT_EQ(system(m, 10, {num(0), num(2), num(5), num(2), num(6), num(1), num(10), num(100),
                           num(0)}),
            Error::None);
  EXPECT_EQ(s0.pixels[100 * 640 + 80], 9);
  // Keyed with mask_color 3.
  set_sv(rig, T2SysVar::MaskColor, 3);
  s0.pixels[200 * 640 + 81] = 4;
  ASSERT_EQ(system(m, 10, {num(1), num(2), num(5), num(2), num(5), num(1), num(10), num(200),
                           num(0)}),
            Error::None);
  EXPECT_EQ(s0.pixels[200 * 640 + 80], 9);
  EXPECT_EQ(s0.pixels[200 * 640 + 81], 4);
  // The fill takes dst_surface and the background colour.
  m.text_colours[0] = 6;
  ASSERT_EQ(system(m, 10, {num(2), num(1), num(10), num(1), num(10), num(0), num(0), num(0),
                           num(0)}),
            Error::None);
  EXPECT_EQ(s0.pixels[10 * 640 + 8], 6);
  EXPECT_EQ(system(m, 10, {num(4)}), Error::UnsupportedTavernoki2GraphicsColorExchange);
  EXPECT_EQ(system(m, 10, {num(5)}), Error::UnsupportedTavernoki2GraphicsComposition);
  EXPECT_EQ(system(m, 10, {num(6)}), Error::UnsupportedTavernoki2GraphicsSelector);
  // A surface number past the byte is not surface 0.
  EXPECT_EQ(system(m, 10, {num(0), num(0), num(0), num(0), num(0), num(256), num(0), num(0),
                           num(0)}),
            Error::InvalidTavernoki2AnimationSurface);
}

TEST(Tavernoki2System, Waits) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  // Timed: p0 >> 2 ticks of 15 ms.
  scripted().delay_step = 15;
  const uint64_t before = scripted().now;
  ASSERT_EQ(system(m, 11, {num(40)}), Error::None);
  EXPECT_GE(scripted().now - before, 150u);
  EXPECT_LE(scripted().now - before, 180u);
  // A held Shift returns at once.
  m.input.keys[229] = 1;
  scripted().delays.clear();
  ASSERT_EQ(system(m, 11, {num(4000)}), Error::None);
  EXPECT_TRUE(scripted().delays.empty());
  m.input.keys[229] = 0;
  // Until a click: the click, then its release; voice channel 1 stops.
  WavFields w;
  w.data = frames16(5000);
  ASSERT_EQ(tavernoki2_wav_play(m.services, 1, t2_wav(w)), Error::None);
  const uint32_t id = scripted().window_id;
  scripted().events = {ev_key(id, 4, true), ev_button(id, 1, true), ev_key(id, 5, true),
                       ev_button(id, 1, false)};
  ASSERT_EQ(system(m, 11, {num(0)}), Error::None);
  EXPECT_TRUE(scripted().events.empty());
  EXPECT_EQ(m.input.left_button, 0);
  EXPECT_EQ(m.services.channels[1].voice, -1);
  // Bit 0x10 of the flags ends the wait.
  rig.set16(kT2Flags, 0x10);
  ASSERT_EQ(system(m, 11, {num(0)}), Error::None);
}

TEST(Tavernoki2System, FarCall) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  EXPECT_EQ(system(m, 13, {num(8191)}), Error::Tavernoki2FarCallOutsideArena);
  EXPECT_EQ(system(m, 13, {num(8192 + kTavernoki2ArenaSize)}), Error::Tavernoki2FarCallOutsideArena);
  const uint8_t code[] = {0x0D, 12, 0xFF, 2, 0x2A, 0xFF, 0, 0x00};  // System 12 [0x2A]; end
  std::memcpy(m.view.arena + 0x7000, code, sizeof code);
  m.vm.reader.ip = 123;
  ASSERT_EQ(system(m, 13, {num(8192 + 0x7000)}), Error::None);
  EXPECT_EQ(m.text_colours[1], 0x0A);
  EXPECT_EQ(m.vm.reader.ip, 123u);
}

TEST(Tavernoki2System, LookupsAndInput) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  // System 14: a table whose first record is the end.
  const uint32_t table = 0x4000;
  store_le16(m.vm_image + table, 0xFFFF);
  ASSERT_EQ(system(m, 14, {num(5), num(5), num(table)}), Error::None);
  EXPECT_EQ(rig.w16(t2_var16(18)), 0xFFFF);
  const uint16_t rec[] = {7, 0, 0, 10, 10, 9, 20, 20, 30, 30, 0xFFFF};
  std::memcpy(m.vm_image + table, rec, sizeof rec);
  ASSERT_EQ(system(m, 14, {num(25), num(25), num(table)}), Error::None);
  EXPECT_EQ(rig.w16(t2_var16(18)), 9);
  ASSERT_EQ(system(m, 14, {num(640), num(0), num(table)}), Error::None);
  EXPECT_EQ(rig.w16(t2_var16(18)), 0xFFFF);
  EXPECT_EQ(system(m, 14, {num(1), num(1), num(kTavernoki2MemoryBytes - 4)}), Error::OutOfBounds);
  // System 15: the slot to its entry number.
  std::memset(m.vm.menu_slots, 0xFF, sizeof m.vm.menu_slots);
  m.vm.menu_slots[7] = 2;
  ASSERT_EQ(system(m, 15, {num(0x102)}), Error::None);
  EXPECT_EQ(sv(rig, T2SysVar::MenuNo), 7);
  ASSERT_EQ(system(m, 15, {num(3)}), Error::None);
  EXPECT_EQ(sv(rig, T2SysVar::MenuNo), 50);
  // System 18 by selector.
  m.input.keys[81] = 1;
  ASSERT_EQ(system(m, 18, {num(3), num(1)}), Error::None);
  EXPECT_EQ(rig.w32(t2_var32(18)), 1u);
  ASSERT_EQ(system(m, 18, {num(2), num(1)}), Error::None);
  EXPECT_EQ(rig.w32(t2_var32(18)), 0u);
  ASSERT_EQ(system(m, 18, {num(8), num(0)}), Error::None);
  EXPECT_EQ(rig.w32(t2_var32(18)), 1u);
  // System 21: the length from p0 + 1.
  std::memcpy(m.vm_image, "START.MES", 10);
  ASSERT_EQ(system(m, 21, {num(0)}), Error::None);
  EXPECT_EQ(rig.w32(t2_var32(18)), 8u);
  EXPECT_EQ(system(m, 21, {num(0xFFFFFFFF)}), Error::OutOfBounds);
  m.vm_image[kTavernoki2MemoryBytes - 1] = 'x';
  EXPECT_EQ(system(m, 21, {num(kTavernoki2MemoryBytes - 2)}), Error::UnterminatedTavernoki2String);
}

TEST(Tavernoki2System, UtilCalls) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  ASSERT_EQ(util(m, {num(1), num(5)}), Error::None);
  EXPECT_EQ(m.greyscale, 1);
  EXPECT_EQ(m.view.grey, 1);
  ASSERT_EQ(util(m, {num(1), num(0)}), Error::None);
  EXPECT_EQ(m.greyscale, 0);
  // A battle needs one loaded first.
  EXPECT_EQ(util(m, {num(0), num(3)}), Error::Tavernoki2MapNotLoaded);
  rig.set16(t2_var16(18), 77);
  ASSERT_EQ(util(m, {num(0), num(5)}), Error::None);
  EXPECT_EQ(rig.w16(t2_var16(18)), 0);
  EXPECT_EQ(util(m, {num(0), str("x")}), Error::InvalidTavernoki2NumericParameter);
}

TEST(Tavernoki2System, MenuRun) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  for (uint32_t i = 0; i < 3; ++i) rig.set32(kVmMenuEntryAddresses + 4 * i, 0x2000 + i);
  // Procedures 32 to 39: each sets the text colours to its number; the
  // confirm's (32) also sets bit 0x10 of the flags, which ends the menu.
  for (uint8_t n = 32; n <= 39; ++n) {
    Bytes code{0x0D, 12, 0xFF, 2, n, 0xFF, 0};
    if (n == 32) testing::append(code, Bytes{0x07, 2, 0xFF, 0, 0xF1, 0x14, 0x26, 0xFF, 0});
    code.push_back(0x00);
    uint8_t* at = m.view.arena + 0x6000 + 32 * n;
    std::memcpy(at, code.data(), code.size());
    m.vm.procedures.entries[n] = {at, code.size(), 8192u + 0x6000 + 32 * n, 1, 0};
  }
  m.vm.menu_ready = 1;
  rig.set16(kT2Flags, 0x2604);  // neither 0x08 nor 0x10: the menu runs
  scripted().delay_step = 15;
  scripted().events = {ev_key(scripted().window_id, 40, true)};
  GameHookRequest r;
  r.tag = GameHookTag::MenuExec;
  m.vm.run_depth = 1;  // the menu statement's own run
  ASSERT_EQ(tavernoki2_host_request(m, m.vm, r), Error::None);
  EXPECT_EQ(sv(rig, T2SysVar::NrMenuEntries), 3);
  EXPECT_EQ(m.text_colours[1], 32 & 15);  // the confirm's procedure ran last
  EXPECT_EQ(m.text_colours[0], 32 >> 4);
  EXPECT_EQ(rig.w16(kT2Flags), 0x2614);
  EXPECT_EQ(m.vm.menu_ready, 0);
  // A menu of 50 entries is counted without a 51st address.
  for (uint32_t i = 0; i < 51; ++i) rig.set32(kVmMenuEntryAddresses + 4 * i, 0x2000 + i);
  ASSERT_EQ(tavernoki2_host_request(m, m.vm, r), Error::None);
  EXPECT_EQ(sv(rig, T2SysVar::NrMenuEntries), 50);
}

}  // namespace
}  // namespace kz3::t2test
