// The runtime's campaign trace: the host poll at every position report, the
// snapshot lines at most every 250 ms with their keys, the fatal source
// diagnostic in the log, and the engine-state view.
#include <cstring>

#include "support/json_reader.h"
#include "t2_rig.h"

namespace kz3::t2test {
namespace {

// Joins every write in the log before splitting, because the trace sends a line and its newline
// separately, so one log entry need not be one line. Text after the last newline is dropped: a
// write that was never ended does not count as a line.
std::vector<std::string> lines(Rig& rig) {
  std::vector<std::string> out;
  std::string text;
  for (const std::string& w : rig.log()) text += w;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string::npos) break;
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

TEST(Tavernoki2Trace, SnapshotsAtMostEveryQuarterSecond) {
  Rig rig;
  Tavernoki2Runtime& rt = rig.rt();
  const Tavernoki2TraceEvent report{};
  // Without the trace asked for, the poll runs and nothing is written.
  ASSERT_EQ(tavernoki2_trace_event(rt, report), Error::None);
  EXPECT_EQ(rig.polls, 1);
  EXPECT_TRUE(rig.log().empty());
  // The request flag gates only the writing. The call above had already polled the host once with
  // the flag clear.
  rt.campaign_trace_requested = 1;
  scripted().now = 5000;
  ASSERT_EQ(tavernoki2_trace_event(rt, report), Error::None);
  scripted().now += 100;
  ASSERT_EQ(tavernoki2_trace_event(rt, report), Error::None);
  EXPECT_EQ(lines(rig).size(), 1u);
  // This makes 5250, exactly 250 ms after the line written at 5000, so the interval's end is
  // included. The call at 5100 wrote nothing and must not restart the interval, or only 150 ms
  // would have passed here.
  scripted().now += 150;
  ASSERT_EQ(tavernoki2_trace_event(rt, report), Error::None);
  EXPECT_EQ(lines(rig).size(), 2u);
  // The line and its end go out as two writes.
  EXPECT_EQ(rig.log().size(), 4u);
  EXPECT_EQ(rig.log()[1], "\n");
  // A failed poll comes back before anything else.
  rig.poll_answer = Error::HostStopRequested;
  // Far enough on that a snapshot would be due, so the line count staying at 2 comes from the
  // failed poll and not from the interval.
  scripted().now += 1000;
  EXPECT_EQ(tavernoki2_trace_event(rt, report), Error::HostStopRequested);
  EXPECT_EQ(lines(rig).size(), 2u);
}

TEST(Tavernoki2Trace, TheSnapshotLine) {
  Rig rig;
  Tavernoki2Runtime& rt = rig.rt();
  Tavernoki2Machine& m = rig.m();
  rt.campaign_trace_requested = 1;
  // Ten bytes: the nine characters of the name and its terminating zero.
  std::memcpy(m.vm_image, "START.MES", 10);
  rig.set16(t2_var16(3), 77);
  // The flags start at byte 128 of the image, so byte 130 is stock_flags[2]. Byte 299 is read back
  // below as tutorial_flags[1].
  m.vm_image[130] = 9;
  m.vm_image[299] = 4;
  m.input.keys[228] = 1;
  m.vm.reader.ip = 42;
  m.vm.code_base = 8192;
  m.vm.code_base_known = 1;
  rt.game.map.loaded = 1;
  rt.game.map.number = 14;
  rt.game.deployment.deploy_type = 3;
  rt.game.deployment.deploy_options = 0x40;
  // Linked by hand instead of opened, which is enough for the snapshot to count one widget and
  // report the selector as open. It is unlinked the same way after the call.
  rt.game.screen.head = &rt.game.deployment.widget;
  ASSERT_EQ(tavernoki2_trace_snapshot(rt, {}), Error::None);
  rt.game.screen.head = nullptr;
  const std::vector<std::string> l = lines(rig);
  ASSERT_EQ(l.size(), 1u);
  const std::string& s = l[0];
  EXPECT_EQ(s.rfind(R"({"event":"snapshot","game":"tavernoki2","tick":)", 0), 0u) << s;
  rapidjson::Document d;
  ASSERT_FALSE(d.Parse(s.c_str()).HasParseError()) << s;
  EXPECT_STREQ(d["mes"].GetString(), "START.MES");
  EXPECT_EQ(d["ip"].GetUint(), 42u);
  EXPECT_EQ(d["origin"].GetUint(), 8192u);
  EXPECT_TRUE(d["skip_down"].GetBool());
  EXPECT_FALSE(d["secondary_down"].GetBool());
  EXPECT_EQ(d["variables"].Size(), 32u);
  EXPECT_EQ(d["variables"][3].GetUint(), 77u);
  EXPECT_EQ(d["stock_flags"].Size(), 28u);
  EXPECT_EQ(d["stock_flags"][2].GetUint(), 9u);
  EXPECT_EQ(d["tutorial_flags"][1].GetUint(), 4u);
  const rapidjson::Value& b = d["battle"];
  EXPECT_EQ(b["map"].GetUint(), 14u);
  EXPECT_TRUE(b["selector_open"].GetBool());
  EXPECT_EQ(b["widget_count"].GetUint(), 1u);
  // The options go in the high byte and the type in the low one: 0x40 << 8 | 3 = 0x4003.
  EXPECT_EQ(b["deployment_kind"].GetUint(), 0x4003u);
  EXPECT_FALSE(b["menu_open"].GetBool());
  const char* keys[] = {"event", "game", "tick", "mes", "ip", "origin", "scope", "control_mode",
                        "wait_mode", "skip_down", "secondary_down", "backlog_count", "variables",
                        "stock_flags", "tutorial_flags", "battle"};
  // The count must match before the loop runs: it catches an added key and keeps the loop from
  // reading past the end of the list. The loop then pins the order of the keys as well as their
  // names.
  ASSERT_EQ(d.MemberCount(), sizeof keys / sizeof keys[0]);
  for (rapidjson::SizeType i = 0; i < d.MemberCount(); ++i)
    EXPECT_STREQ((d.MemberBegin() + i)->name.GetString(), keys[i]);
  // Without a map, "map" is null; without an origin, "origin" too.
  rt.game.map.loaded = 0;
  m.vm.code_base_known = 0;
  // The direct call is held to the interval too, so the clock moves past 250 ms for a second line
  // to be written.
  scripted().now += 300;
  ASSERT_EQ(tavernoki2_trace_snapshot(rt, {}), Error::None);
  // The string is a temporary, but Parse copies what it keeps, so the document stays usable after
  // this statement.
  ASSERT_FALSE(d.Parse(lines(rig)[1].c_str()).HasParseError());
  EXPECT_TRUE(d["battle"]["map"].IsNull());
  EXPECT_TRUE(d["origin"].IsNull());
}

TEST(Tavernoki2Trace, FatalSourceDiagnosticsAndOtherKinds) {
  Rig rig;
  Tavernoki2TraceEvent e;
  VmDiagnostic diag;
  diag.kind = static_cast<uint8_t>(DiagnosticKind::menu_number);
  diag.value = 9;
  e.kind = 6;
  e.diagnostic = &diag;
  EXPECT_EQ(tavernoki2_trace_event(rig.rt(), e), Error::Tavernoki2SourceFatal);
  // The diagnostic is written although no campaign trace was asked for, and as a single write
  // without a newline, so the test reads the log directly: lines() would return nothing.
  ASSERT_EQ(rig.log().size(), 1u);
  EXPECT_EQ(rig.log()[0], R"({"menu_number":9})");
  // The diagnostic is still attached, so the kind alone decides that nothing more is written and
  // no error comes back.
  e.kind = 7;
  EXPECT_EQ(tavernoki2_trace_event(rig.rt(), e), Error::None);
  EXPECT_EQ(rig.log().size(), 1u);
}

TEST(Tavernoki2Trace, TheEngineStateView) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  m.vm.reader.ip = 11;
  m.wait_mode = 2;
  NativeStateView v;
  ASSERT_TRUE(tavernoki2_state_fill(rig.special(), v));
  EXPECT_EQ(v.tag, 1);
  ASSERT_NE(v.tactics, nullptr);
  EXPECT_EQ(v.tactics->position, 11u);
  EXPECT_EQ(v.tactics->wait_mode, 2u);
  // These compare addresses, not contents: the view points into the machine's own image, so it may
  // be used only while the rig lives.
  EXPECT_EQ(v.tactics->memory.image, m.vm_image);
  EXPECT_EQ(v.tactics->flags, m.vm_image + 128);
  Result<OwnedBytes> doc = debug_capture_write_alt(Allocator{}, v, StateCaptureContext{});
  ASSERT_TRUE(doc.ok()) << error_name(doc.error);
  EXPECT_NE(doc.value.text().find("\"tavernoki2\""), std::string_view::npos);
}

}  // namespace
}  // namespace kz3::t2test
