// Opening the campaign trace from the environment: where the path may lie,
// and the disable notice when it may not.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "session/session_fixture.h"
#include "runtime/campaign_trace.h"

namespace kz3::test {
namespace {

// The folder the handle names and the name, as one path.
std::string g_opened;
// Stands in for the real open. The kernel's link for the handle shows which folder was really
// resolved, so a test compares that folder and not the text of the variable. No file is opened,
// and 42 is only a value to find again in fd. readlink writes no terminator, so the string is
// built from its count.
Result<int32_t> record_open(int32_t dir, std::string_view name) {
  char folder[4096] = {};
  const std::string proc = "/proc/self/fd/" + std::to_string(dir);
  const ssize_t n = ::readlink(proc.c_str(), folder, sizeof folder - 1);
  g_opened = std::string(folder, n > 0 ? static_cast<size_t>(n) : 0) + "/" + std::string(name);
  return 42;
}
// Only the open is replaced. The disable entry stays the real one, so the notices the tests
// compare are the ones the writer prints.
const CampaignTraceOps kRecordingOps = {record_open, kCampaignTraceWriter.disable};

class CampaignTraceOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    g_opened.clear();
    err_ = tmpfile();
    ASSERT_NE(err_, nullptr);
    console.err = err_;
  }
  // The environment and the ops table outlive the test object, so both are reset here. Otherwise a
  // later test would start with this one's path, interval or recording open.
  void TearDown() override {
    unsetenv("KZ3_CAMPAIGN_TRACE");
    unsetenv("KZ3_CAMPAIGN_SNAPSHOT_INTERVAL_MS");
    campaign_trace_testing_set_ops(nullptr);
    fclose(err_);
  }
  void open_with(CampaignTrace& t, const char* value) {
    // A null value removes the variable, while "" sets it to an empty string; the first test needs
    // both cases.
    if (value)
      setenv("KZ3_CAMPAIGN_TRACE", value, 1);
    else
      unsetenv("KZ3_CAMPAIGN_TRACE");
    // A marker value: opening the trace must leave the caller's errno as it was, on refusal as
    // well as on success.
    errno = 1234;
    campaign_trace_open(t, console, AT_FDCWD, tree.path("save"), tree.log());
    EXPECT_EQ(errno, 1234);
  }
  // Reads from the start of the stream, so a second call returns earlier notices too unless the
  // file was cut in between. Reading to the end also allows the next write to follow directly.
  std::string printed() {
    fflush(err_);
    rewind(err_);
    std::string s;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, err_)) > 0) s.append(buf, n);
    return s;
  }

  TempTree tree;
  LogConsole console;
  FILE* err_ = nullptr;
};

TEST_F(CampaignTraceOpen, UnsetOrEmptyMeansNoTraceAndNoNotice) {
  for (const char* v : {static_cast<const char*>(nullptr), ""}) {
    CampaignTrace t;
    open_with(t, v);
    EXPECT_EQ(t.enabled, 0);
    EXPECT_EQ(t.fd, -1);
  }
  EXPECT_EQ(printed(), "");
}

TEST_F(CampaignTraceOpen, RefusedPathsDisableWithTheReasonOpen) {
  campaign_trace_testing_set_ops(&kRecordingOps);
  // The folder exists, so its refusal comes from where it lies and not from a failed lookup.
  tree.mkdir("elsewhere");
  struct Case {
    std::string value;
    const char* notice;
  };
  // The third path begins with the save folder's own text but resolves outside it, so a plain
  // prefix comparison would let it through.
  const Case cases[] = {
      {"trace.jsonl", "KZ3 campaign trace disabled (open): TracePathNotAbsolute\n"},
      {tree.path("elsewhere/trace.jsonl"), "KZ3 campaign trace disabled (open): AccessDenied\n"},
      {tree.path("save/../elsewhere/trace.jsonl"),
       "KZ3 campaign trace disabled (open): AccessDenied\n"},
      {tree.path("save/missing/trace.jsonl"),
       "KZ3 campaign trace disabled (open): AccessDenied\n"},
      {tree.path("save/.."), "KZ3 campaign trace disabled (open): AccessDenied\n"},
      {"/etc/kz3-trace.jsonl", "KZ3 campaign trace disabled (open): AccessDenied\n"},
      // The save folder's save files and the runtime log's names, in any case.
      {tree.path("save/FLAG01"), "KZ3 campaign trace disabled (open): AccessDenied\n"},
      {tree.path("save/flag7"), "KZ3 campaign trace disabled (open): AccessDenied\n"},
      {tree.path("save/01.dat"), "KZ3 campaign trace disabled (open): AccessDenied\n"},
      {tree.path("save/Save.ini"), "KZ3 campaign trace disabled (open): AccessDenied\n"},
      {tree.log(), "KZ3 campaign trace disabled (open): AccessDenied\n"},
      {tree.path("log/KZ3.1.LOG"), "KZ3 campaign trace disabled (open): AccessDenied\n"},
  };
  for (const Case& c : cases) {
    // Rewinding before the cut puts the next notice at offset 0. From the old offset it would
    // leave a gap of zero bytes in front of the text.
    rewind(err_);
    ASSERT_EQ(ftruncate(fileno(err_), 0), 0);
    CampaignTrace t;
    open_with(t, c.value.c_str());
    EXPECT_EQ(t.enabled, 0) << c.value;
    EXPECT_EQ(printed(), c.notice) << c.value;
  }
  // Nothing reached the open hook in any case, so the refusal comes before a file could be
  // created.
  EXPECT_EQ(g_opened, "");
}

TEST_F(CampaignTraceOpen, SaveAndLogFoldersAreAccepted) {
  campaign_trace_testing_set_ops(&kRecordingOps);
  setenv("KZ3_CAMPAIGN_SNAPSHOT_INTERVAL_MS", "120", 1);
  CampaignTrace t;
  open_with(t, tree.path("save/trace.jsonl").c_str());
  EXPECT_EQ(t.enabled, 1);
  EXPECT_EQ(t.fd, 42);
  EXPECT_EQ(t.snapshot_interval_ms, 120u);
  EXPECT_EQ(g_opened, tree.path("save/trace.jsonl"));

  // An interval of 120 is taken as given, but 9000 comes back as 500.
  setenv("KZ3_CAMPAIGN_SNAPSHOT_INTERVAL_MS", "9000", 1);
  CampaignTrace u;
  open_with(u, tree.path("log/./trace.jsonl").c_str());
  EXPECT_EQ(u.enabled, 1);
  EXPECT_EQ(u.snapshot_interval_ms, 500u);
  EXPECT_EQ(g_opened, tree.path("log/trace.jsonl"));

  // Beneath the save folder, and names that only look like save files.
  tree.mkdir("save/traces");
  // The reserved names count only directly in the save folder and only as whole names: FLAG01 is
  // refused there but accepted in save/traces, and FLAG without digits is accepted.
  for (const char* rel : {"save/traces/trace.jsonl", "save/traces/FLAG01", "save/FLAG",
                          "save/FLAG01.jsonl", "save/trace.dat"}) {
    CampaignTrace v;
    open_with(v, tree.path(rel).c_str());
    EXPECT_EQ(v.enabled, 1) << rel;
    EXPECT_EQ(g_opened, tree.path(rel));
  }
  EXPECT_EQ(printed(), "");
}

// Both calls pass the same trace. The refusal test gets a notice for each new trace, so the limit
// holds per trace and not per process.
TEST_F(CampaignTraceOpen, TheNoticeIsPrintedOnce) {
  CampaignTrace t;
  kCampaignTraceWriter.disable(t, console, "write", Error::NoSpaceLeft);
  kCampaignTraceWriter.disable(t, console, "write", Error::NoSpaceLeft);
  EXPECT_EQ(printed(), "KZ3 campaign trace disabled (write): NoSpaceLeft\n");
}

}  // namespace
}  // namespace kz3::test
