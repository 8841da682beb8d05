// The safepoint capture over a real Session: when it writes, what it copies
// from the Session, and how the result is published.
#include <gtest/gtest.h>
#include "support/json_reader.h"

#include <memory>
#include <string>

#include "debug/state_capture.h"
#include "runtime/engine_record.h"
#include "session/session_seams.h"
#include "support/file_tree.h"

namespace kz3::test {
namespace {

// Drives the capture and publish calls on a Session built by hand and reads the outcome from three
// of its fields: the request mark, the serial and the cached JSON. CaptureRig raises the mark
// under the session mutex, the test captures, and doc() parses what was cached. A capture or a
// publish clears the mark, so request() has to run again before the next capture unless a fault is
// passed. The serial counts publishes, including those that leave the cached JSON as it was.
OwnedBytes text(std::string_view t) {
  Result<OwnedBytes> b =
      OwnedBytes::copy_of({}, {reinterpret_cast<const uint8_t*>(t.data()), t.size()}, true);
  EXPECT_TRUE(b.ok());
  return std::move(b.value);
}

// A Session with an Engine attached whose parts are not ready yet, and its
// runtime log in a temporary folder.
struct CaptureRig {
  std::string folder = testing::make_temp_folder("kz3-capture-");
  std::unique_ptr<Session> s = std::make_unique<Session>();
  std::unique_ptr<Engine> engine = std::make_unique<Engine>();

  CaptureRig() {
    s->profile = text("vorimel");
    s->log_path = text(folder + "/kz3.log");
    // The Session only borrows the Engine; the rig keeps ownership.
    s->engine = engine.get();
    s->state = SessionState::Running;
  }
  ~CaptureRig() {
    // Members are destroyed in reverse order, the Engine before the Session, so the borrowed
    // pointer is cleared first.
    s->engine = nullptr;
    // The log file lies in the folder removed next, so it is closed before that.
    session_log_close(*s);
    testing::remove_tree(folder);
  }
  void request() {
    HostLock lock(s->mutex);
    s->diagnostics_requested = 1;
  }
  std::string cached() const {
    return std::string(reinterpret_cast<const char*>(s->diagnostics_json.data()),
                       s->diagnostics_json.size());
  }
  rapidjson::Document doc() const {
    rapidjson::Document d;
    // The local copy only has to last for the parse and the failure message: rapidjson's Parse
    // copies strings into the Document.
    const std::string text = cached();
    d.Parse(text.data(), text.size());
    EXPECT_FALSE(d.HasParseError()) << text;
    return d;
  }
};

TEST(StateCapture, NothingWithoutRequestOrFault) {
  CaptureRig r;
  debug_capture_state(*r.s, 2, "poll_hook");  // only bit 0 counts
  EXPECT_EQ(r.s->diagnostics_serial, 0u);
  EXPECT_TRUE(r.cached().empty());
}

TEST(StateCapture, StatusAndSafepoint) {
  struct Case {
    SessionState state;
    uint32_t fault;
    const char* safepoint;
    const char* status;
    const char* phase;
  };
  const Case cases[] = {
      {SessionState::Running, 0, "poll_hook", "ok", "running"},
      {SessionState::Paused, 0, "poll_hook", "paused", "paused"},
      {SessionState::Running, 1, "fault_handler", "fault_cached", "running"},
      {SessionState::Stopping, 0, "poll_hook", "ok", "halted"},
  };
  for (const Case& c : cases) {
    CaptureRig r;
    r.s->state = c.state;
    // The fault row leaves the mark unset, so it also shows that a fault alone is enough to
    // capture.
    if (c.fault == 0) r.request();
    debug_capture_state(*r.s, c.fault, c.safepoint);
    EXPECT_EQ(r.s->diagnostics_serial, 1u);
    EXPECT_EQ(r.s->diagnostics_requested, 0u);
    rapidjson::Document d = r.doc();
    EXPECT_STREQ(d["capture"]["status"].GetString(), c.status);
    EXPECT_STREQ(d["capture"]["safepoint"].GetString(), c.safepoint);
    EXPECT_STREQ(d["execution"]["phase"].GetString(), c.phase);
    EXPECT_STREQ(d["engineVariant"].GetString(), "vorimel");
  }
}

TEST(StateCapture, RecentLogsAndErrorRecord) {
  CaptureRig r;
  {
    HostLock lock(r.s->mutex);
    // With the byte string below this makes 71 messages. The list keeps 64, so m0 to m6 drop out,
    // m7 comes first, m69 is at 62 and the byte string at 63.
    for (int i = 0; i < 70; ++i) session_record_message(*r.s, 6, "m" + std::to_string(i));
    session_record_message(*r.s, 6, "\x82\xa0");
  }
  r.request();
  debug_capture_state(*r.s, 0, "poll_hook");
  rapidjson::Document d = r.doc();
  const rapidjson::Value& logs = d["faultContext"]["recentLogs"];
  ASSERT_EQ(logs.Size(), 64u);
  EXPECT_STREQ(logs[0].GetString(), "m7");
  EXPECT_STREQ(logs[62].GetString(), "m69");
  ASSERT_TRUE(logs[63].IsArray());  // not UTF-8: its bytes
  EXPECT_EQ(logs[63][0].GetUint(), 130u);
  EXPECT_EQ(logs[63][1].GetUint(), 160u);
  EXPECT_TRUE(d["faultContext"]["lastErrorCode"].IsNull());
  EXPECT_TRUE(d["faultContext"]["lastErrorMessage"].IsArray());

  {
    HostLock lock(r.s->mutex);
    session_record_message(*r.s, -8, "broken");
  }
  r.request();
  debug_capture_state(*r.s, 0, "poll_hook");
  d = r.doc();
  EXPECT_STREQ(d["faultContext"]["lastErrorCode"].GetString(), "kz3_fatal");
  EXPECT_STREQ(d["faultContext"]["lastErrorMessage"].GetString(), "broken");
}

TEST(StateCapture, OversizedDocumentKeepsTheCache) {
  CaptureRig r;
  r.request();
  debug_capture_state(*r.s, 0, "poll_hook");
  const std::string first = r.cached();
  ASSERT_FALSE(first.empty());
  // The first pass is one byte over the limit; size 0 stands for a document that could not be
  // allocated.
  for (size_t size : {kStateDocumentLimit + 1, size_t{0}}) {
    Result<OwnedBytes> big = size ? OwnedBytes::make({}, size) : Result<OwnedBytes>(Error::OutOfMemory);
    const uint64_t serial = r.s->diagnostics_serial;
    r.request();
    debug_capture_publish(*r.s, std::move(big));
    EXPECT_EQ(r.cached(), first);
    // The serial moves although the JSON did not, so a new serial alone does not mean new content.
    EXPECT_EQ(r.s->diagnostics_serial, serial + 1);
    EXPECT_EQ(r.s->diagnostics_requested, 0u);
  }
  Result<OwnedBytes> fits = OwnedBytes::make({}, kStateDocumentLimit);
  ASSERT_TRUE(fits.ok());
  // The limit itself still fits, and publishing needs no request mark.
  debug_capture_publish(*r.s, std::move(fits));
  EXPECT_EQ(r.s->diagnostics_json.size(), kStateDocumentLimit);
}

TEST(StateCapture, IsTheSessionsStateCapture) {
  const SessionStateCaptureOps& ops = session_state_capture();
  EXPECT_EQ(ops.available, 1u);
  CaptureRig r;
  // No request is raised here: the report captures as a fault does.
  ops.fatal_state_report(*r.s);  // no VM: only the capture
  rapidjson::Document d = r.doc();
  EXPECT_STREQ(d["capture"]["safepoint"].GetString(), "fault_handler");
  EXPECT_STREQ(d["capture"]["status"].GetString(), "fault_cached");
}

}  // namespace
}  // namespace kz3::test
