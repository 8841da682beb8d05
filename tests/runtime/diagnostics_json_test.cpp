// The diagnostics export: the fallback engine-state document byte for byte
// (the timestamp masked), the request to the engine thread with its 250 ms
// deadline, and the copy rules.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <regex>
#include <string>
#include <vector>

#include "session/session_fixture.h"
#include "session/session_json.h"

namespace kz3::test {
namespace {

// Wall-clock time in whole milliseconds, rounded down: 5 s and 1999999 ns give 5001. The tests
// compare it with the document's own timestamp, so it has to be the real-time clock and not the
// monotonic one.
uint64_t now_epoch_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Answers the document and its timestamp, with "timestampMs":T in its place.
std::string masked(const std::string& doc, uint64_t* ts = nullptr) {
  static const std::regex kTs("\"timestampMs\":([0-9]+)");
  std::smatch m;
  // Without a match the caller's value is left alone, so a test that checks the range starts it at
  // 0 and fails on a missing timestamp.
  if (std::regex_search(doc, m, kTs) && ts) *ts = std::stoull(m[1].str());
  return std::regex_replace(doc, kTs, "\"timestampMs\":T");
}

// Builds the expected text with four openings: the status, the phase, the members inside
// faultContext and the members that close the document. The rest is fixed, so an added, missing or
// reordered key makes the comparison fail.
std::string fallback_doc(const std::string& status, const std::string& phase,
                         const std::string& tail_fault, const std::string& tail) {
  return R"({"schema":"brivantor.engine_state.v1","engineId":"kz3","engineVariant":"vexa",)"
         R"("engineVersion":"0.1.0","abiVersion":"0x00010001","capture":{"status":")" +
         status +
         R"(","timestampMs":T,"safepoint":"cached","truncated":false},"execution":{"phase":")" +
         phase +
         R"(","frameCount":0,"stepCount":0,"activeScript":null,"activeLabel":null,)"
         R"("programCounter":0,"lineNumber":0,"waitState":null,"callStack":[],"recentOps":[]},)"
         R"("data":{"redactionPolicy":"safe_primitives_only","flagCount":0,"nonZeroFlagCount":0,)"
         R"("numericVarCount":0,"stringVarCount":0,"bankDigests":{},"sampleSwitches":{},)"
         R"("sampleNumbers":{}},"media":{"logicalWidth":0,"logicalHeight":0,"renderer":"software",)"
         R"("activeLayers":0,"loadedTextures":0,"audioVoicesLoaded":0,"audioVoicesPlaying":0,)"
         R"("moviePlaying":false,"choiceCount":0},"io":{"mountedArchives":[],"encoding":null,)"
         R"("compatibilityProfile":"vexa","missingResources":[]},"faultContext":{)" +
         tail_fault + R"(},"engineSpecific":{"driver":"host_fallback"},"engine":"kz3",)" +
         R"("profile":"vexa",)" + tail + "}";
}

// A state capture that publishes "{"n":<serial>}" whenever it is asked.
std::atomic<bool> g_capture_answers{true};
// Runs on the engine thread through the capture table. It answers only at the poll_hook safepoint
// and only while a request is pending, so an idle engine publishes nothing. With the serial at 0
// the document is {"n":1}, and the number shows which request a caller was served by.
void capture_publish(Session& s, uint32_t, std::string_view safepoint) {
  if (!g_capture_answers || safepoint != "poll_hook") return;
  bool requested = false;
  uint64_t serial = 0;
  {
    // Flag and serial are read under one lock so that they belong together. The lock ends before
    // the document is built and published.
    HostLock lock(s.mutex);
    requested = s.diagnostics_requested != 0;
    serial = s.diagnostics_serial;
  }
  if (!requested) return;
  std::string doc = "{\"n\":" + std::to_string(serial + 1) + "}";
  Result<OwnedBytes> b = OwnedBytes::copy_of(
      s.allocator, {reinterpret_cast<const uint8_t*>(doc.data()), doc.size()});
  ASSERT_TRUE(b.ok());
  // The bytes come from the session's allocator and are moved into the session, which owns them
  // from here on.
  session_publish_diagnostics(s, std::move(b.value));
}
const SessionStateCaptureOps kCaptureOps = {1, capture_publish, session_fatal_report_without_vm};

// An engine that runs and reaches a safepoint every 2 ms until stopped.
EngineMainResult polling_engine(Session& s) {
  {
    HostLock lock(s.mutex);
    s.state = SessionState::Running;
  }
  for (;;) {
    // Called without the mutex, because capture_publish takes it itself.
    session_state_capture().capture_state(s, 0, "poll_hook");
    HostLock lock(s.mutex);
    if (s.stop_requested) break;
    // The flag is checked again under the lock: a request that came in after the capture above is
    // answered on the next turn without the wait of 2000000 ns. The wait gives up the mutex, so a
    // host thread can place its request meanwhile.
    if (!s.diagnostics_requested) s.cond.wait_until(s.mutex, host_monotonic_ns() + 2000000);
  }
  return {0, Error::None};
}

class DiagnosticsJson : public ::testing::Test {
 protected:
  void SetUp() override {
    ConfigStrings cs(tree);
    SessionCreateConfig c = cs.make();
    ASSERT_EQ(bkz3_ios_session_create(&c, h.out()), 0);
  }
  void TearDown() override {
    // The session goes first, and only then is the capture table that its engine may have used put
    // back.
    h.release();
    session_testing_set_state_capture(nullptr);
    g_capture_answers = true;
  }
  // Asks for the size with no buffer, which answers 1 and the length, then copies into one byte
  // more than that. Each call may produce a new document, so the length is taken again from the
  // second. If the copy does not answer 0, the text is empty and the code goes to the caller.
  std::string copy(int32_t* result = nullptr) {
    uint64_t len = 0;
    int32_t r = bkz3_ios_session_copy_diagnostics_json(h.get(), nullptr, 0, &len);
    EXPECT_EQ(r, 1);
    // Filled with x so that the zero found behind the text must have been written by the copy.
    std::vector<char> buf(len + 1, 'x');
    r = bkz3_ios_session_copy_diagnostics_json(h.get(), buf.data(), buf.size(), &len);
    if (result) *result = r;
    if (r != 0) return "";
    EXPECT_EQ(buf[len], '\0');
    return std::string(buf.data(), len);
  }

  TempTree tree;
  SessionHandle h;
};

TEST_F(DiagnosticsJson, NotStartedIsOffline) {
  const uint64_t before = now_epoch_ms();
  uint64_t ts = 0;
  const std::string doc = masked(copy(), &ts);
  EXPECT_EQ(doc, fallback_doc("offline", "booting",
                              R"("lastErrorCode":null,"lastErrorMessage":null,)"
                              R"("unimplementedOps":{},"recentLogs":[])",
                              R"("state":0,"width":0,"height":0,"frames":0,"generation":0,)"
                              R"("polls":0,"last_result":0,"exit_status":0)"));
  // The comparison above masks the timestamp, so its value is checked here against the clock
  // before and after the call.
  EXPECT_GE(ts, before);
  EXPECT_LE(ts, now_epoch_ms());
}

TEST_F(DiagnosticsJson, AfterAFatalErrorIsFaultCached) {
  // The body has to be in place before the start. Its message contains quotes, which must come out
  // escaped both as the last error and in the recent logs.
  EngineBody body([](Session& s) {
    session_post_message(s, kMessageFatal, "Boom \"here\"");
    return EngineMainResult{0, Error::Unimplemented};
  });
  ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
  // Waits for the final state, since a copy taken earlier could still show a running engine.
  wait_terminal(h.get());
  const std::string doc = masked(copy());
  // The body returns 0 together with an error, and the document still reports exit_status 1.
  EXPECT_EQ(doc, fallback_doc("fault_cached", "faulted",
                              R"("lastErrorCode":"kz3_fatal","lastErrorMessage":"Boom \"here\"",)"
                              R"("unimplementedOps":{},"recentLogs":["Boom \"here\""])",
                              R"("state":6,"width":0,"height":0,"frames":0,"generation":0,)"
                              R"("polls":0,"last_result":-8,"exit_status":1)"));
}

TEST_F(DiagnosticsJson, BrokenUtf8AndTheLast64Messages) {
  Session& s = h.s();
  {
    HostLock lock(s.mutex);
    for (int i = 0; i < 70; ++i) session_record_message(s, kMessageNotice, "m" + std::to_string(i));
    // 0x82 cannot begin a UTF-8 sequence, so these two bytes cannot stand in a JSON string. The
    // document gives them as an array of numbers, 130 and 160.
    session_record_message(s, kMessageNotice, "\x82\xA0");
  }
  const std::string doc = copy();
  // A notice sets the last message but no error code, so the code stays null.
  EXPECT_NE(doc.find(R"("lastErrorCode":null,"lastErrorMessage":[130,160],)"), std::string::npos)
      << doc;
  // 71 messages: the ring holds m7 .. m69 and the broken one, oldest first.
  EXPECT_NE(doc.find(R"("recentLogs":["m7","m8",)"), std::string::npos) << doc;
  EXPECT_NE(doc.find(R"("m69",[130,160]])"), std::string::npos) << doc;
  // 71 messages less 64 places drops m0 to m6. The quotes in the search keep it from matching m60
  // to m69.
  EXPECT_EQ(doc.find("\"m6\""), std::string::npos);
}

TEST_F(DiagnosticsJson, AsksTheEngineAndReturnsItsDocument) {
  // Installed before the start, so the engine finds this table at its first safepoint.
  session_testing_set_state_capture(&kCaptureOps);
  EngineBody body(polling_engine);
  ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
  // The size call and the copy each ask once; the copy gets the second.
  EXPECT_EQ(copy(), "{\"n\":2}");
}

TEST_F(DiagnosticsJson, AHungEngineTimesOutEvenWithAnOlderDocument) {
  session_testing_set_state_capture(&kCaptureOps);
  // Declared before the body, which holds a reference to it and so must be destroyed first.
  std::atomic<bool> release{false};
  EngineBody body([&](Session& s) {
    {
      HostLock lock(s.mutex);
      s.state = SessionState::Running;
    }
    // Never reaches a safepoint; leaves when released or stopped.
    while (!release) {
      {
        HostLock lock(s.mutex);
        if (s.stop_requested) break;
      }
      usleep(1000);
    }
    return EngineMainResult{0, Error::None};
  });
  {
    // An older document is already published when the request is made. It must not be passed off
    // as the answer of an engine that no longer responds.
    Result<OwnedBytes> old = OwnedBytes::copy_of(Allocator{}, {reinterpret_cast<const uint8_t*>("{}"), 2});
    ASSERT_TRUE(old.ok());
    session_publish_diagnostics(h.s(), std::move(old.value));
  }
  ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
  const uint64_t t0 = host_monotonic_ns();
  uint64_t len = 0;
  std::vector<char> buf(8192);
  // A timeout is not an error to the caller: the call still answers 0 and delivers the fallback
  // document.
  ASSERT_EQ(bkz3_ios_session_copy_diagnostics_json(h.get(), buf.data(), buf.size(), &len), 0);
  const uint64_t waited = host_monotonic_ns() - t0;
  // The lower bound proves that the full 250 ms were waited; the upper one is wide so that a slow
  // machine does not fail the test.
  EXPECT_GE(waited, 250000000u);
  EXPECT_LT(waited, 2000000000u);
  const std::string doc(buf.data(), len);
  EXPECT_NE(doc.find("\"status\":\"timed_out_engine_hung\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"phase\":\"running\""), std::string::npos) << doc;
  // The request is withdrawn at the deadline and does not stay pending for a caller that has left.
  EXPECT_EQ(h.s().diagnostics_requested, 0);
  release = true;
}

// The session is never started, so there is no engine to ask, and a document published earlier is
// returned in place of the fallback.
TEST_F(DiagnosticsJson, CopyRulesAndArguments) {
  Result<OwnedBytes> doc = OwnedBytes::copy_of(Allocator{}, {reinterpret_cast<const uint8_t*>("{\"a\":1}"), 7});
  ASSERT_TRUE(doc.ok());
  session_publish_diagnostics(h.s(), std::move(doc.value));
  uint64_t len = 0;
  // Seven bytes for a text of seven: this succeeds with no room for a terminator, so the
  // comparison gives the length itself.
  char exact[7];
  EXPECT_EQ(bkz3_ios_session_copy_diagnostics_json(h.get(), exact, sizeof exact, &len), 0);
  EXPECT_EQ(std::string(exact, 7), "{\"a\":1}");
  char small[6];
  // Cleared so that the 7 below must come from this call. A buffer that is too small answers 1 and
  // still reports the length needed.
  len = 0;
  EXPECT_EQ(bkz3_ios_session_copy_diagnostics_json(h.get(), small, sizeof small, &len), 1);
  EXPECT_EQ(len, 7u);
  // With room to spare the text is terminated. Without the zero at index 7 the comparison would
  // read on into an x.
  char roomy[9] = "xxxxxxxx";
  EXPECT_EQ(bkz3_ios_session_copy_diagnostics_json(h.get(), roomy, sizeof roomy, &len), 0);
  EXPECT_EQ(std::string(roomy), "{\"a\":1}");

  EXPECT_EQ(bkz3_ios_session_copy_diagnostics_json(nullptr, roomy, 9, &len), -1);
  EXPECT_EQ(bkz3_ios_session_copy_diagnostics_json(h.get(), roomy, 9, nullptr), -1);
  // A null buffer is accepted only with a capacity of 0, as the size query; with 9 it is an
  // argument error.
  EXPECT_EQ(bkz3_ios_session_copy_diagnostics_json(h.get(), nullptr, 9, &len), -1);
}

}  // namespace
}  // namespace kz3::test
