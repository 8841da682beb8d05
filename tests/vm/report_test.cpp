// Tests of menus, text drawing, the diagnostic sinks and the fatal-state
// report.
#include <cstring>

#include "assets/asset.h"
#include "core/log.h"
#include "platform/platform_context.h"
#include "vm_fixture.h"

namespace kz3 {
namespace {

using test::code;
using test::VmFixture;

// Puts a menu on a fixture VM and records the engine commands and events it raises. The service
// table, the fixture memory and the menu hold pointers into the rig itself, so a rig must stay
// where it was constructed.
struct MenuRig {
  VmFixture f;
  EngineServiceTable svc;
  MenuRunState menu;
  FlagMaskTable masks = kFlagMasksDefault;
  std::vector<uint8_t> commands;
  std::vector<uint32_t> events;
  explicit MenuRig(GameId g) : f(g) {
    svc.vm = f.vm.get();
    svc.context = this;
    // Zero for each query stands for no input, so the menu takes its idle path.
    svc.input_state = [](void*, uint32_t) -> Result<uint8_t> { return uint8_t{0}; };
    svc.command = [](void* c, const EngineCommand& cmd) {
      MenuRig& r = *static_cast<MenuRig*>(c);
      r.commands.push_back(engine_command_number(cmd));
      if (engine_command_number(cmd) == 14) r.f.set_flags(r.f.flags() | 0x100);  // exit after one idle pass
      return Error::None;
    };
    menu.services = &svc;
    // Ties the menu's exit flag to bit 0x100, the bit that command 14 sets above. Without this
    // mapping, setting the bit would not end the menu loop.
    masks.masks[kFlagMenuExit] = 0x100;
    f.mem.masks = &masks;
    f.place(code(0x00));
  }
  // Points procedure n at the code placed by the constructor, a lone end opcode, so a call to it
  // returns at once. It copies the reader's current code and length, so it has to run after
  // place().
  void define(uint32_t n) {
    f.vm->procedures.entries[n].code = f.vm->reader.code;
    f.vm->procedures.entries[n].length = f.vm->reader.code_length;
  }
};

TEST(VmMenu, IdlePassRunsOneFrameAndLogsNothing) {
  MenuRig r(GameId::Vorimel);
  for (uint32_t n = 32; n <= 39; ++n) r.define(n);
  ASSERT_EQ(vm_game_menu_exec(r.menu), Error::None);
  // Event 0, then one pass without input: event 16 with its frame and the
  // 16 ms sleep. No engine command 0 (the System warning hook).
  EXPECT_EQ(r.f.kinds(), (std::vector<int>{5, 6, 7, 8, 5, 6, 7, 8}));
  EXPECT_EQ(r.commands, std::vector<uint8_t>{14});
  EXPECT_EQ(r.menu.flat_ready, 0);
}

TEST(VmMenu, UndefinedProcedureIsReported) {
  MenuRig r(GameId::Morivanta);
  // Stops one short of the range in the test above: 39 stays undefined, and that number must come
  // back in the diagnostic's runtime record.
  for (uint32_t n = 32; n <= 38; ++n) r.define(n);
  EXPECT_EQ(vm_game_menu_exec(r.menu), Error::FatalExitRequested);
  ASSERT_EQ(r.f.diags.size(), 1u);
  EXPECT_EQ(r.f.diags[0].kind, static_cast<uint8_t>(DiagnosticKind::runtime));
  EXPECT_EQ(r.f.diags[0].runtime_record[0], 39);
}

TEST(VmMenu, SeventeenthRktLevelSparesTheOuterMenus) {
  MenuRig r(GameId::SelvarinthRkt);
  r.f.set_flags(0x100);  // the menu leaves at once
  r.menu.event = [](void* c, MenuRunState&, uint32_t e) {
    static_cast<MenuRig*>(c)->events.push_back(e);
    return Error::None;
  };
  r.menu.event_context = &r;
  // Frame 3 stands for the outer menu. Its single pair, address 0x4000 and number 12, is what must
  // be back in VM memory once the inner menu has left.
  r.menu.frames[3].pairs[0][0] = 0x4000;
  r.menu.frames[3].pairs[0][1] = 12;
  r.menu.frames[3].count = 1;
  r.menu.levels = 16;
  // Every slot names frame 3, so the reload finds the same pair whichever slot is on top.
  for (uint32_t& l : r.menu.level_stack) l = 3;
  // The inner menu gets frame 5, which holds no entries, so its contents cannot be mistaken for
  // those of frame 3.
  r.f.vm->rkt_menu_arg = 5;
  ASSERT_EQ(vm_game_menu_exec(r.menu), Error::None);
  EXPECT_EQ(r.menu.levels, 16u);
  EXPECT_EQ(r.f.u32(kVmMenuEntryAddresses), 0x4000u);  // the outer level again
  EXPECT_EQ(r.f.u32(kVmMenuEntryNumbers), 12u);
  // The exit bit was set beforehand, so there is no idle pass and no event 16 after event 0.
  EXPECT_EQ(r.events, std::vector<uint32_t>{0});
  // A first level pushes and pops: nothing remains to reload.
  r.menu.levels = 0;
  ASSERT_EQ(vm_game_menu_exec(r.menu), Error::None);
  EXPECT_EQ(r.menu.levels, 0u);
  EXPECT_EQ(r.f.u32(kVmMenuEntryAddresses), 0u);  // frame 5 is empty
}

// Records the x position and code of each drawn glyph; y is ignored. The callbacks keep a pointer
// to the Glyphs object, which must outlive the draw call.
struct Glyphs {
  std::vector<std::pair<int32_t, uint32_t>> drawn;
  static TextDrawCallbacks callbacks(Glyphs& g) {
    TextDrawCallbacks cb;
    cb.context = &g;
    cb.draw = [](void* c, int32_t x, int32_t, uint32_t, uint32_t cp) {
      static_cast<Glyphs*>(c)->drawn.push_back({x, cp});
      return Error::None;
    };
    // The width 7 matches none of the advances expected below, so a layout that relied on this
    // callback would show up in the x positions.
    cb.measure = [](void*, uint32_t, uint32_t* w) {
      *w = 7;
      return Error::None;
    };
    return cb;
  }
};

TEST(VmText, PixelWidthsAndFixedCells) {
  VmFixture f(GameId::Vexa);
  ASSERT_EQ(vm_sysvar_write(f.mem, SysVar::CharSpace, 16), Error::None);
  ASSERT_EQ(vm_sysvar_write(f.mem, SysVar::TextEndX, 640), Error::None);
  Glyphs g;
  TextDrawState st;
  const uint8_t ascii[] = "ABCDEFGHIJKLM";
  ASSERT_EQ(vm_draw_text(st, f.mem, ascii, 13, 0, 16, Glyphs::callbacks(g)), Error::None);
  ASSERT_EQ(g.drawn.size(), 13u);
  // Each ASCII glyph advances 8, half the CharSpace of 16. The thirteenth starts at 96 and leaves
  // the cursor at 104, well short of the line end at 640.
  for (int i = 0; i < 13; ++i) EXPECT_EQ(g.drawn[i].first, 8 * i);
  EXPECT_EQ(vm_sysvar_read(f.mem, SysVar::TextCursorX).value, 104);
  // Pixel mode: the built-in widths.
  ASSERT_EQ(vm_sysvar_write(f.mem, SysVar::TextCursorX, 0), Error::None);
  ASSERT_EQ(vm_sysvar_write(f.mem, SysVar::TextEndX, 0), Error::None);
  st.pixel_mode = 1;
  g.drawn.clear();
  const uint8_t text[] = "AWm \x81\x40\x81\x46";
  ASSERT_EQ(vm_draw_text(st, f.mem, text, 8, 2, 16, Glyphs::callbacks(g)), Error::None);
  std::vector<int32_t> xs;
  for (auto& d : g.drawn) xs.push_back(d.first);
  // The advances are 11 for A, 13 for W, 13 for m, 6 for the space, then 12 and 9 for the two-byte
  // characters. The last one starts at 55, so pixel_mode_x ends at 55 + 9 = 64, while TextCursorX
  // moves by 8: one for each single-byte character and two for each double-byte one.
  EXPECT_EQ(xs, (std::vector<int32_t>{0, 11, 24, 37, 43, 55}));
  EXPECT_EQ(st.pixel_mode_x, 64);
  EXPECT_EQ(vm_sysvar_read(f.mem, SysVar::TextCursorX).value, 8);
}

TEST(VmText, SkippableTextCountsInstead) {
  VmFixture f(GameId::SelvarinthRkt);
  FlagMaskTable masks = kFlagMasksDefault;
  masks.masks[kFlagTextSkip] = kFlagUndefined;
  f.mem.masks = &masks;
  Glyphs g;
  TextDrawState st;
  const uint8_t text[] = "abc\0def";
  ASSERT_EQ(vm_draw_text(st, f.mem, text, 7, 3, 16, Glyphs::callbacks(g)), Error::None);
  EXPECT_TRUE(g.drawn.empty());
  // Offset 44 is 11 * 4, so the result lands in 32-bit variable 11.
  EXPECT_EQ(f.u32(f.desc.layout->var32_base + 44), 3u);
}

struct Messages {
  std::vector<std::string> lines;
};

TEST(VmDiag, ReportsThroughTheLogCore) {
  VmFixture f(GameId::Vorimel);
  PlatformContext platform;
  platform_context_set_attached(platform, true);
  Messages msgs;
  FatalReporter reporter;
  reporter.service.ctx = &msgs;
  reporter.service.send = [](void* c, const FatalMessage& m) {
    // Keeps only the log text, so each report adds one line whatever other messages are sent. The
    // text is copied by length because the line is checked after the call has returned.
    if (m.tag == FatalTag::LogText) static_cast<Messages*>(c)->lines.emplace_back(m.text, m.len);
    return Error::None;
  };
  VmDiagSink sink{&platform, f.vm.get(), &reporter, nullptr};
  VmDiagnostic d;
  d.kind = 0;
  EXPECT_EQ(vm_diag_report(sink, f.vm.get(), d), Error::FatalExitRequested);
  ASSERT_EQ(msgs.lines.size(), 1u);
  EXPECT_EQ(msgs.lines[0], "ERROR(kz3/vm:vm_stack_push:127): Stack overflow\n");
  d.kind = 9;
  // Only the low byte reaches the message: 0x1A3 is printed as a3.
  d.value = 0x1A3;
  EXPECT_EQ(vm_diag_report(sink, f.vm.get(), d), Error::FatalExitRequested);
  EXPECT_EQ(msgs.lines[1], "ERROR(kz3/vm:vm_eval_kzw:372): Invalid expression opcode: a3\n");
  d.kind = 44;
  // Two numbers share the value: the low 32 bits hold 2 and the high 32 bits hold 1, printed as "2
  // / 1".
  d.value = 2 | (1ull << 32);
  EXPECT_EQ(vm_diag_report(sink, f.vm.get(), d), Error::FatalExitRequested);
  EXPECT_EQ(msgs.lines[2],
            "ERROR(kz3/include/vm_private:_vm_expr_param:50): Expected expression parameter 2 / 1\n");
  // The sink is bound to the first VM, so a report from another one is refused before it adds a
  // line.
  VmFixture other(GameId::Vorimel);
  EXPECT_EQ(vm_diag_report(sink, other.vm.get(), d), Error::MismatchedVM);
  EXPECT_EQ(msgs.lines.size(), 3u);
  // Same sink, VM and diagnostic as the accepted report above; only the detached platform changes
  // the result.
  platform_context_set_attached(platform, false);
  EXPECT_EQ(vm_diag_report(sink, f.vm.get(), d), Error::AppPolicyNotBound);
}

TEST(VmFatal, ReportText) {
  VmFixture f(GameId::Vorimel);
  GameVmState& vm = *f.vm;
  // The script name lies at the very start of the image. Ten bytes are its nine characters and the
  // terminator.
  std::memcpy(f.bytes.data(), "START.MES", 10);
  vm.reader.ip = 0x10;
  vm.code_base = 0x2000;
  vm.code_base_known = 1;
  vm.statements = 1;  // the one statement in the ring below
  vm.run_depth = 1;
  // Offset 2 is 16-bit variable 1, stored low byte first: 02 01 reads as 0x0102 in the report.
  f.bytes[f.desc.layout->var16_base + 2] = 0x02;
  f.bytes[f.desc.layout->var16_base + 3] = 0x01;
  vm.recent[0] = RecentOp{0x4090998A, 0x0C, 12, 0x0B, 31};
  AssetStore assets;
  asset_note_missing(assets, AssetType::Voice, "A.WAV");
  vm.assets = &assets;
  std::vector<std::string> writes;
  vm_fatal_state_text(
      vm, [](void* c, const char* t, size_t n) { static_cast<std::vector<std::string>*>(c)->emplace_back(t, n); },
      &writes);
  // The whole report must arrive in a single write, not line by line.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0],
            "--- KZ3 VM FATAL STATE ---\n"
            "mes=START.MES cursor=0x00000010 origin=0x00002000 steps=1 scope=1\n"
            "vars:\n"
            "  var16[01]=0x0102 var32[01]=0x00000000\n"
            "recent_ops:\n"
            "  0x0000000c: op=0x0b (sys#12) mes_hash=0x4090998a\n"
            "--- END KZ3 VM FATAL STATE ---\n"
            "vfs_misses:\n"
            "  voice:A.WAV\n");
}

}  // namespace
}  // namespace kz3
