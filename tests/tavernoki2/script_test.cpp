// Scripts on the core VM: loading by the upper-case name, whole runs of
// START.MES through the runtime's own hooks, procedures, the backlog's
// limits and new lines, and a window closed between statements.
#include <cstring>

#include "t2_rig.h"

namespace kz3::t2test {
namespace {

// Column D's statement bytes and the expressions' constants.
Bytes lit(uint32_t v) {
  if (v < 0x80) return {static_cast<uint8_t>(v), 0xFF};
  return {0xF2, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24), 0xFF};
}
Bytes sys_stmt(uint32_t n, const std::vector<uint32_t>& params) {
  Bytes b{0x0D};
  testing::append(b, lit(n));
  for (uint32_t p : params) {
    b.push_back(2);
    testing::append(b, lit(p));
  }
  b.push_back(0);
  return b;
}

TEST(Tavernoki2Script, LoadsByTheUpperCaseName) {
  Rig rig({{"MES.ARC", t2_arc({{"START.MES", {0x00}}, {"NEXT.MES", {0x00, 0x42}}})}});
  Tavernoki2Machine& m = rig.m();
  ASSERT_EQ(tavernoki2_mes_load(m, "start.mes"), Error::None);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.vm_image)), "START.MES");
  ASSERT_EQ(tavernoki2_mes_load(m, std::string_view("next.mes\0ignored", 16)), Error::None);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.vm_image)), "NEXT.MES");
  EXPECT_EQ(m.vm_image[8193], 0x42);
  EXPECT_EQ(tavernoki2_mes_load(m, "none.mes"), Error::MissingTavernoki2File);
  // A name the image cannot hold is refused before anything is loaded.
  const std::string huge(kTavernoki2MemoryBytes, 'a');
  EXPECT_EQ(tavernoki2_mes_load(m, huge), Error::OutOfBounds);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.vm_image)), "NONE.MES");
}

TEST(Tavernoki2Script, StartMesRunsThroughTheRuntimesHooks) {
  Bytes script = sys_stmt(12, {0x1F});
  testing::append(script, Bytes{'A', 'B', 0});
  testing::append(script, sys_stmt(21, {0}));
  script.push_back(0x00);
  Rig rig({{"MES.ARC", t2_arc({{"START.MES", script}})}});
  Tavernoki2Machine& m = rig.m();
  ASSERT_EQ(tavernoki2_special_run(rig.special()), Error::None);
  EXPECT_EQ(m.text_colours[0], 1);
  EXPECT_EQ(m.text_colours[1], 15);
  EXPECT_EQ(rig.w16(t2_sysvar(T2SysVar::TextCursorX)), 2);
  EXPECT_EQ(rig.w32(t2_var32(18)), 8u);  // "TART.MES"
  // Every statement polled the host before it ran.
  EXPECT_GE(rig.polls, 4);
  EXPECT_FALSE(scripted().presents.empty());
}

TEST(Tavernoki2Script, AClosedWindowEndsTheRun) {
  Bytes loop = sys_stmt(17, {});
  loop.insert(loop.end(), {0x0C, 0, 0, 0, 0});  // jmp 0
  Rig rig({{"MES.ARC", t2_arc({{"START.MES", loop}})}});
  scripted().events.push_back(ev_window(scripted().window_id, 14));
  EXPECT_EQ(tavernoki2_special_run(rig.special()), Error::Tavernoki2WindowClosed);
  // A stop asked by the host unwinds the same way.
  rig.m().input.quit = 0;
  rig.poll_answer = Error::HostStopRequested;
  EXPECT_EQ(tavernoki2_special_run(rig.special()), Error::HostStopRequested);
}

TEST(Tavernoki2Script, Procedures) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  // Procedure 149 sets the text colours; the caller's place comes back.
  const Bytes body = [] {
    Bytes b = sys_stmt(12, {0x24});
    b.push_back(0x00);
    return b;
  }();
  std::memcpy(m.view.arena + 0x5000, body.data(), body.size());
  VmCodeState& e = m.vm.procedures.entries[149];
  e.code = m.view.arena + 0x5000;
  e.length = body.size();
  e.base = 8192 + 0x5000;
  e.base_known = 1;
  m.vm.reader.ip = 77;
  ASSERT_EQ(tavernoki2_call_procedure(m, 149), Error::None);
  EXPECT_EQ(m.text_colours[1], 4);
  EXPECT_EQ(m.vm.reader.ip, 77u);
  // Procedure 150 is refused through the diagnostic hook, whose text goes
  // to the session's log.
  EXPECT_EQ(tavernoki2_call_procedure(m, 150), Error::Tavernoki2SourceFatal);
  ASSERT_FALSE(rig.log().empty());
  EXPECT_NE(rig.log().back().find("procedure_call"), std::string::npos) << rig.log().back();
}

TEST(Tavernoki2Script, BacklogLimitsAndNewLines) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  m.backlog_current = 3;
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(tavernoki2_backlog_append_byte(m, 'x'), Error::None);
  EXPECT_EQ(tavernoki2_backlog_append_byte(m, 'y'), Error::Tavernoki2BacklogRecordOverflow);
  EXPECT_EQ(m.backlog[3].length, 2048u);
  EXPECT_EQ(m.backlog[3].text[2047], 'x');
  m.backlog_current = 64;
  EXPECT_EQ(tavernoki2_backlog_append_byte(m, 'y'), Error::Tavernoki2BacklogOverflow);
  // A new line with every record in use: the records move down.
  m.backlog[1].text[0] = 'B';
  m.backlog[63].length = 9;
  rig.set16(kT2Flags, 0x20);
  Tavernoki2VmEvent line;
  line.kind = 2;
  ASSERT_EQ(tavernoki2_vm_diagnostic(m, line), Error::None);
  EXPECT_EQ(m.backlog_current, 63);
  EXPECT_EQ(m.backlog[0].text[0], 'B');
  EXPECT_EQ(m.backlog[63].length, 0u);
  EXPECT_EQ(rig.w16(kT2Flags), 0x60);
  // While bit 6 is set a second line does nothing.
  m.backlog[63].length = 5;
  ASSERT_EQ(tavernoki2_vm_diagnostic(m, line), Error::None);
  EXPECT_EQ(m.backlog[63].length, 5u);
  // The kinds the runtime does not act on.
  for (uint8_t k : {4, 5, 7, 8, 13, 14, 15}) {
    line.kind = k;
    EXPECT_EQ(tavernoki2_vm_diagnostic(m, line), Error::None) << int{k};
  }
}

}  // namespace
}  // namespace kz3::t2test
