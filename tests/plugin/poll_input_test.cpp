// Poll's runtime-log forwarding and host events, input forwarding with the
// adapter's own queue, coordinate mapping, and the rendering, option and
// status slots.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <utility>

#include "plugin_fixture.h"

namespace kz3::test {
namespace {

// Each test creates a session, drives it through the host_plugin calls and judges it by what comes
// out: the texts and events its callbacks leave in rec_, the platform calls HostPlatformRecorder
// has kept, and the fields of the session and its engine. Records pile up, so a test empties them
// just before the call it judges. Engine bodies and changes to args_ are put in place before the
// session is created. The input tests keep the engine's own queue full, so that what they send
// stays in pending_input, where it can be read. Fields shared with the engine are touched under
// its lock.
class PluginSession : public PluginTest {
 protected:
  // A line of the engine's runtime log, written as the engine writes it.
  static void append_log(const Plugin& p, const std::string& bytes) {
    ASSERT_TRUE(session_log_write(p.engine(), bytes.data(), bytes.size()));
  }
  void start(const Plugin& p) {
    ASSERT_EQ(host_plugin_attach_view(p.get(), test_window(), 1920, 1080, 1), 0);
    ASSERT_EQ(host_plugin_start(p.get()), 0);
  }
  // Runs the engine body to its end; answers the first poll after it, with
  // only what that poll delivered recorded.
  int32_t poll_after_the_end(const Plugin& p) {
    // The wait makes the outcome certain before the poll: without it the poll could find the
    // engine still running and answer 1. Clearing after the wait drops whatever creation and start
    // have recorded.
    start(p);
    wait_terminal(p->engine);
    rec_.clear();
    return host_plugin_poll(p.get());
  }
};

TEST_F(PluginSession, RuntimeLogLinesReachTheHost) {
  Plugin p(create());
  ASSERT_NE(p.get(), nullptr);
  rec_.clear();
  // The count of 15 takes in the 14 written bytes and the literal's closing NUL. Both NULs vanish
  // from the delivered text, as "two" here and "three" below show. The carriage return goes too,
  // the empty line is not delivered, and "thr" has no line end yet, so it is held back.
  append_log(p, std::string("one\r\ntw\0o\n\nthr", 15));
  EXPECT_EQ(host_plugin_poll(p.get()), 1);
  EXPECT_EQ(rec_.texts_at(1), (std::vector<std::string>{"one", "two"}));
  // Completes the held "thr": the part kept from the last poll and the new bytes must come out as
  // one line, not two.
  append_log(p, "ee\n");
  rec_.clear();
  host_plugin_poll(p.get());
  EXPECT_EQ(rec_.texts_at(1), std::vector<std::string>{"three"});

  // A line longer than a read arrives in pieces; a short unfinished one waits.
  append_log(p, std::string(9000, 'x'));
  rec_.clear();
  // Two polls are made, yet one text is expected: the first 8192 bytes go out as a full piece, and
  // the 9000 - 8192 = 808 left over wait for their line end.
  host_plugin_poll(p.get());
  host_plugin_poll(p.get());
  EXPECT_EQ(rec_.texts_at(1), std::vector<std::string>{std::string(8192, 'x')});
  append_log(p, "\n");
  rec_.clear();
  host_plugin_poll(p.get());
  EXPECT_EQ(rec_.texts_at(1), std::vector<std::string>{std::string(808, 'x')});

  // A log cut and rewritten is read from its start.
  std::ofstream(p->log_path, std::ios::binary | std::ios::trunc) << "again\n";
  rec_.clear();
  host_plugin_poll(p.get());
  EXPECT_EQ(rec_.texts_at(1), std::vector<std::string>{"again"});
}

// The poll reads the log only through the file its session writes: a FIFO
// planted at the log path never blocks it, and another session's log made
// at that name (a second session started on the same cache folder) is
// never forwarded.
TEST_F(PluginSession, ThePollReadsOnlyItsSessionsLog) {
  Plugin p(create());
  ASSERT_NE(p.get(), nullptr);
  append_log(p, "first\n");
  rec_.clear();
  EXPECT_EQ(host_plugin_poll(p.get()), 1);
  EXPECT_EQ(rec_.texts_at(1), std::vector<std::string>{"first"});

  // Unlinking removes only the name. The engine still writes to the file it has open, so "second"
  // must arrive although the name now leads to a FIFO. Opening a FIFO to read normally waits for a
  // writer, which would hang the poll.
  ASSERT_EQ(unlink(p->log_path.c_str()), 0);
  ASSERT_EQ(mkfifo(p->log_path.c_str(), 0600), 0);
  append_log(p, "second\n");
  rec_.clear();
  EXPECT_EQ(host_plugin_poll(p.get()), 1);  // returns: no reader wait
  EXPECT_EQ(rec_.texts_at(1), std::vector<std::string>{"second"});

  ASSERT_EQ(unlink(p->log_path.c_str()), 0);
  // An ordinary file at the name is the harder case, as opening and reading it would succeed. Only
  // "third" may arrive, and the foreign file must still hold its own text at the end, neither read
  // as this session's log nor written to.
  std::ofstream(p->log_path, std::ios::binary) << "another session\n";
  append_log(p, "third\n");
  rec_.clear();
  EXPECT_EQ(host_plugin_poll(p.get()), 1);
  EXPECT_EQ(rec_.texts_at(1), std::vector<std::string>{"third"});
  std::ifstream other(p->log_path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(other), {}), "another session\n");
}

// A log the host names may hold the lines of earlier runs: only this
// session's reach the host, in the poll and in a fatal error's log tail.
TEST_F(PluginSession, AnEarlierRunsLinesAreNotForwarded) {
  tree_.mkdir("cache/logs");
  // The old line must be on disk before the session is created, so that the session finds a log
  // that already has content and has to start reading behind it.
  tree_.touch("cache/logs/run.log", "earlier run\n");
  args_.request = "{\"log_path\":\"" + tree_.path("cache/logs/run.log") + "\"}";
  EngineBody body([](Session& s) {
    (void)session_log_write(s, "this run\n", 9);
    // An error in the result is a failure even with a first value of 0. Its name is also written
    // to the log, so "Unexpected" appears as a second level 1 text and as the last line of the
    // tail.
    return EngineMainResult{0, Error::Unexpected};
  });
  Plugin p(create());
  ASSERT_NE(p.get(), nullptr);
  ASSERT_EQ(p->log_path, tree_.path("cache/logs/run.log"));
  EXPECT_EQ(poll_after_the_end(p), -1);
  EXPECT_EQ(rec_.texts_at(1), (std::vector<std::string>{"this run", "Unexpected"}));
  ASSERT_EQ(rec_.events.size(), 2u);
  // The closing brace in the searched text pins log_tail as the last member, and the opening quote
  // right before "this run" proves that nothing from the earlier run stands ahead of it.
  EXPECT_NE(rec_.events[1].second.find("\"log_tail\":\"this run\\nUnexpected\\n\"}"),
            std::string::npos)
      << rec_.events[1].second;
}

// Two processes on one cache folder (two apps, or two runs of a desktop
// host, sharing it): each session starts the cache log over, each host
// gets exactly the lines of its own session, whichever started last, and
// the earlier session's log is kept on disk beside the name.
TEST_F(PluginSession, TwoProcessesOnOneCacheFolderKeepTheirOwnLines) {
  // One byte through a pipe says "go on" to the other process; each process
  // keeps only its own ends, so that either one ending wakes the other.
  struct Pipes {
    // The value -1 marks an end that is closed or was never opened. The destructor skips such
    // ends, so a test that stops early, even between the two pipe calls, closes just what it owns.
    int to_child[2] = {-1, -1};
    int to_parent[2] = {-1, -1};
    pid_t child = -1;
    ~Pipes() {
      for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]})
        if (fd >= 0) ::close(fd);
      // The ends are closed before this wait. A child still blocked in a read then sees end of
      // file and exits; waiting first could hang both processes. In the child itself the value is
      // 0, so it never waits.
      if (child > 0) (void)waitpid(child, nullptr, 0);
    }
    static bool signal(int fd) { return ::write(fd, "x", 1) == 1; }
    static bool wait_for(int fd) {
      char c;
      // End of file gives 0 and an error gives -1, so both count as "the other side is gone"
      // rather than as a signal.
      return ::read(fd, &c, 1) == 1;
    }
  } pipes;
  ASSERT_EQ(pipe(pipes.to_child), 0);
  ASSERT_EQ(pipe(pipes.to_parent), 0);
  // The fork comes before the first session exists, so the child inherits no engine and no open
  // log. It builds its own session from the same args_, and so on the same cache folder.
  pipes.child = fork();
  ASSERT_GE(pipes.child, 0);
  if (pipes.child == 0) {
    // The second process: its session starts once the first one logged.
    ::close(pipes.to_child[1]);
    ::close(pipes.to_parent[0]);
    const int in = pipes.to_child[0];
    const int out = pipes.to_parent[1];
    Recorder rec;
    const HostCreateInfo info = args_.make();
    const HostCallbacks cb = rec.callbacks();
    // The exit code tells the parent where the child stopped: 1 without a start signal or a
    // session, 2 when the first line or poll failed, 3 when the other process went away, 4 when
    // the second round failed.
    int code = 1;
    if (Pipes::wait_for(in)) {
      HostPluginSession* b = host_plugin_create(&info, &cb);
      if (b) {
        Session& engine = *session_from_handle(b->engine);
        code = session_log_write(engine, "b1\n", 3) && host_plugin_poll(b) == 1 ? 0 : 2;
        // The signal is sent even when the first round failed, since the parent is blocked waiting
        // for it. The child then waits until "a2" is logged, so its second line is written after
        // both sessions have been active together.
        if (!Pipes::signal(out) || !Pipes::wait_for(in)) code = 3;
        if (code == 0)
          code = session_log_write(engine, "b2\n", 3) && host_plugin_poll(b) == 1 &&
                         rec.texts_at(1) == std::vector<std::string>{"b1", "b2"}
                     ? 0
                     : 4;
        host_plugin_destroy(b);
      }
    }
    // Leaves without running destructors or the test framework's exit work, which belong to the
    // parent. That is why the session is destroyed by hand above.
    _exit(code);
  }
  ::close(std::exchange(pipes.to_child[0], -1));
  ::close(std::exchange(pipes.to_parent[1], -1));
  Plugin a(create());
  ASSERT_NE(a.get(), nullptr);
  rec_.clear();
  append_log(a, "a1\n");
  EXPECT_EQ(host_plugin_poll(a.get()), 1);
  ASSERT_TRUE(Pipes::signal(pipes.to_child[1]));
  ASSERT_TRUE(Pipes::wait_for(pipes.to_parent[0]));  // the second session logged b1
  // By now the second session has taken over the log name. This line must still reach the first
  // host, and through the first session's own file.
  append_log(a, "a2\n");
  EXPECT_EQ(host_plugin_poll(a.get()), 1);
  ASSERT_TRUE(Pipes::signal(pipes.to_child[1]));
  int status = 0;
  // The exchange stores -1 before the wait, so the destructor does not wait for a child that has
  // already been collected.
  ASSERT_GT(waitpid(std::exchange(pipes.child, -1), &status, 0), 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no second session, 4: its host got other lines";
  EXPECT_EQ(rec_.texts_at(1), (std::vector<std::string>{"a1", "a2"}));
  std::ifstream named(a->log_path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(named), {}), "b1\nb2\n");
  // The first session's file, still written when the second started, was
  // moved beside the name instead of being removed: its lines stay on disk.
  std::string beside = a->log_path;
  // The mark goes in before the last dot, so a log named run.log would be kept as run.1.log.
  beside.insert(beside.rfind('.'), ".1");
  std::ifstream kept(beside, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "a1\na2\n");
}

TEST_F(PluginSession, ExitedIsReportedOnce) {
  EngineBody body([](Session&) { return EngineMainResult{0, Error::None}; });
  Plugin p(create());
  ASSERT_NE(p.get(), nullptr);
  // The poll that first sees the end answers 0 and sends "exited" after the text input state.
  // Later polls repeat the answer but not the event, so a host may go on polling without handling
  // the exit twice.
  EXPECT_EQ(poll_after_the_end(p), 0);
  ASSERT_EQ(rec_.events.size(), 2u);
  EXPECT_EQ(rec_.events[0].first, "text_input_state");
  EXPECT_EQ(rec_.events[1], (std::pair<std::string, std::string>{"exited", "{}"}));
  rec_.clear();
  EXPECT_EQ(host_plugin_poll(p.get()), 0);
  EXPECT_TRUE(rec_.events.empty());
}

TEST_F(PluginSession, FailureIsReportedOnceWithTheLogTail) {
  EngineBody body([](Session& s) {
    (void)session_log_write(s, "boot \"line\"\n", 12);
    return EngineMainResult{0, Error::Unexpected};
  });
  // A volume above 1 is taken as a percentage: 40 shows up as 0.400 in the report below.
  args_.request = "{\"master_volume\":40}";
  Plugin p(create());
  ASSERT_NE(p.get(), nullptr);
  EXPECT_EQ(poll_after_the_end(p), -1);
  // The failure gives two texts at level 3, both with the same words, but a single fatal_error
  // event.
  EXPECT_EQ(rec_.texts_at(3), (std::vector<std::string>{"Unexpected", "Unexpected"}));
  ASSERT_EQ(rec_.events.size(), 2u);
  EXPECT_EQ(rec_.events[1].first, "fatal_error");
  const std::string& json = rec_.events[1].second;
  const std::string want_start =
      "{\"message\":\"Unexpected\",\"profile\":\"vexa\",\"config\":\"\",\"native_result\":-8,"
      "\"exit_status\":1,\"polls\":0,\"frames\":0,\"generation\":0,\"screen_filter\":";
  // The report is compared in two parts, a fixed start and a fixed end, which leaves the
  // screen_filter value and what follows it open. The order of the members is part of the check.
  EXPECT_EQ(json.substr(0, want_start.size()), want_start);
  // The quotes and line ends of the log are escaped within the tail, so the report stays one valid
  // JSON object whatever the engine logs.
  EXPECT_NE(json.find(",\"virtual_mouse_active\":false,\"pointer_cursor_active\":false,"
                      "\"cursor_visible\":false,\"user_muted\":false,\"master_volume\":0.400,"
                      "\"log_path\":\"" +
                      p->log_path + "\",\"log_tail\":\"boot \\\"line\\\"\\nUnexpected\\n\"}"),
            std::string::npos)
      << json;
  EXPECT_STREQ(host_plugin_last_error(p.get()), "Unexpected");
  rec_.clear();
  EXPECT_EQ(host_plugin_poll(p.get()), -1);
  EXPECT_TRUE(rec_.events.empty());
  EXPECT_TRUE(rec_.texts_at(3).empty());
}

TEST_F(PluginSession, NoticesAndCaptureFailures) {
  Plugin p(create());
  ASSERT_NE(p.get(), nullptr);
  // Uses up the first poll, which can also report the text input state, as ExitedIsReportedOnce
  // shows. Otherwise the first case below would count more than its one event.
  host_plugin_poll(p.get());
  struct Case {
    int32_t kind;
    const char* text;
    const char* want;
  };
  // A notice passes through unchanged. A capture failure gets a fixed prefix, and with no detail
  // the sentence ends in a full stop instead of a dangling colon.
  const Case cases[] = {{kMessageNotice, "Saved.", "Saved."},
                        {kMessageCaptureFailed, "disk full", "Screenshot capture failed: disk full"},
                        {kMessageCaptureFailed, "", "Screenshot capture failed."}};
  for (const Case& c : cases) {
    session_post_message(p.engine(), c.kind, c.text);
    rec_.clear();
    EXPECT_EQ(host_plugin_poll(p.get()), 1);
    EXPECT_EQ(rec_.texts_at(2), std::vector<std::string>{c.want});
    ASSERT_EQ(rec_.events.size(), 1u);
    EXPECT_EQ(rec_.events[0].second, std::string("{\"message\":\"") + c.want + "\"}");
  }
}

// --- Input -------------------------------------------------------------------

class PluginInput : public PluginSession {
 protected:
  // This body leaves the engine's queue alone, so its count changes only through what a test
  // sends, resets or writes. An engine that took input would free room and let events slip past
  // pending_input.
  EngineBody body_{run_without_draining};

  // Sends the same key press until the queue is at its capacity; the presses are not merged, so
  // each adds one. No event may be waiting in the adapter during this, since there is still room.
  // Call it again after a reset, which also empties the engine's queue.
  void fill_engine_queue(const Plugin& p) {
    for (;;) {
      {
        // The lock covers only the count and is released before the send, which has to reach the
        // same queue.
        HostLock lock(p.engine().mutex);
        if (p.engine().input_count == kInputQueueCapacity) return;
      }
      HostInputEvent key{4, 30, 1, 0, 0, 0, 0};
      host_plugin_pointer(p.get(), &key);
      ASSERT_TRUE(p->pending_input.empty());
    }
  }
  static void send(const Plugin& p, uint32_t kind, uint32_t value, uint32_t phase, float x,
                   float y, float delta = 0, uint64_t id = 0) {
    HostInputEvent e{kind, value, phase, x, y, delta, id};
    host_plugin_pointer(p.get(), &e);
  }
  static std::vector<uint32_t> pending_types(const Plugin& p) {
    std::vector<uint32_t> out;
    for (const PendingInputItem& i : p->pending_input) out.push_back(i.pointer.type);
    return out;
  }
};

TEST_F(PluginInput, MotionMergesAndOverflowResets) {
  Plugin p(create());
  ASSERT_NE(p.get(), nullptr);
  start(p);
  fill_engine_queue(p);
  for (int i = 0; i < 600; ++i) send(p, 0, 0, 2, 300.0f + i, 540);
  ASSERT_EQ(p->pending_input.size(), 1u);
  EXPECT_EQ(p->pending_input[0].pointer.type, 1u);
  // The last of the 600 positions wins: x = 300 + 599 = 899 in the view. The picture starts at 240
  // and is 1440 wide, so this is 659 * 640 / 1440, about 292.9 in the game.
  EXPECT_FLOAT_EQ(p->pending_input[0].pointer.x, (899.0f - 240.0f) * 640.0f / 1440.0f);
  send(p, 9, 0, 0, 0.01f, 0.0f);
  send(p, 9, 0, 0, 0.02f, -0.5f);
  ASSERT_EQ(p->pending_input.size(), 2u);
  // Relative motion adds up where a position replaces: 0.01 + 0.02 of the width gives 19.2 game
  // pixels, and -0.5 of the height gives -240. It is not merged into the position ahead of it, so
  // two items wait.
  EXPECT_FLOAT_EQ(p->pending_input[1].pointer.a, 0.03f * 640);
  EXPECT_FLOAT_EQ(p->pending_input[1].pointer.b, -240.0f);

  host_plugin_reset_input(p.get());
  EXPECT_TRUE(p->pending_input.empty());
  fill_engine_queue(p);
  // Keys alternate between press and release and may not be merged, because a lost release would
  // leave a key held. They fill the adapter's queue one by one.
  for (int i = 0; i < 600; ++i) send(p, 4, 40, i % 2, 0, 0);
  // The 513th waiting key reset everything; the rest reached the engine.
  EXPECT_TRUE(p->pending_input.empty());
  HostLock lock(p.engine().mutex);
  // With 512 keys waiting, the 513th empties both queues and leaves one Reset. The remaining 600 -
  // 513 = 87 keys find room in the engine directly. Reset must come first, or it would wipe out
  // the keys that follow.
  EXPECT_EQ(p.engine().input_count, 1u + 87u);
  EXPECT_EQ(p.engine().input_queue[0].kind, InputEventKind::Reset);
}

TEST_F(PluginInput, QueuedInputKeepsItsOrderAndPollDrainsIt) {
  Plugin p(create());
  ASSERT_NE(p.get(), nullptr);
  start(p);
  fill_engine_queue(p);
  send(p, 4, 41, 1, 0, 0);
  send(p, 7, 1, 1, 0, 0);
  send(p, 7, 10, 1, 0, 0);  // no such action
  send(p, 4, 232, 1, 0, 0);  // no such scan code
  // A wheel amount that is not a number is dropped before it can spoil the running remainder, so
  // just the key and the action are left waiting.
  send(p, 3, 0, 0, 0, 0, std::nanf(""));
  ASSERT_EQ(p->pending_input.size(), 2u);
  EXPECT_EQ(p->pending_input[0].kind, PendingKind::Key);
  EXPECT_EQ(p->pending_input[1].kind, PendingKind::Action);
  {
    HostLock lock(p.engine().mutex);
    // Setting the count to 0 stands in for an engine that has read its queue. The lock is given up
    // again before the poll, which moves the waiting items over in the order they were sent.
    p.engine().input_count = 0;  // the engine took its input
  }
  EXPECT_EQ(host_plugin_poll(p.get()), 1);
  EXPECT_TRUE(p->pending_input.empty());
  HostLock lock(p.engine().mutex);
  EXPECT_EQ(p.engine().input_count, 2u);
  EXPECT_EQ(p.engine().input_queue[0].kind, InputEventKind::Key);
}

TEST_F(PluginInput, TextIsCutIntoWholeCharacters) {
  Plugin p(create());
  ASSERT_NE(p.get(), nullptr);
  start(p);
  FakePlatform::text_input = true;
  fill_engine_queue(p);
  host_plugin_text(p.get(), std::string(70, 'a').c_str());
  // The literals are split because c and d are hex digits and would be read as part of the escape
  // before them. The two-byte character would end at byte 32, past the limit of 31, so the cut
  // falls before it: 30 bytes, then 4. The 70 bytes above become 31, 31 and 8.
  host_plugin_text(p.get(), (std::string(30, 'b') + "\xC3\xA9" + "cd").c_str());
  // Empty text queues nothing; the expected chunks have no entry for it.
  host_plugin_text(p.get(), "");
  std::vector<std::string> chunks;
  for (const PendingInputItem& i : p->pending_input) chunks.push_back(i.text);
  EXPECT_EQ(chunks, (std::vector<std::string>{std::string(31, 'a'), std::string(31, 'a'),
                                              std::string(8, 'a'), std::string(30, 'b'),
                                              "\xC3\xA9" "cd"}));
}

TEST_F(PluginInput, WheelTouchAndMouse) {
  Plugin p(create());
  ASSERT_NE(p.get(), nullptr);
  start(p);
  fill_engine_queue(p);
  // Wheel amounts collect until they make a whole step: 0.4 and 0.8 give nothing, 1.2 gives one
  // step of 1 and keeps 0.2 for the next event.
  for (int i = 0; i < 3; ++i) send(p, 3, 0, 0, 0, 0, 0.4f);
  ASSERT_EQ(p->pending_input.size(), 1u);
  EXPECT_EQ(p->pending_input[0].pointer.type, 5u);
  EXPECT_FLOAT_EQ(p->pending_input[0].pointer.a, 0);
  EXPECT_FLOAT_EQ(p->pending_input[0].pointer.b, 1);
  EXPECT_NEAR(p->wheel_y, 0.2f, 1e-5);
  host_plugin_reset_input(p.get());
  fill_engine_queue(p);

  // Only the first finger is followed.
  send(p, 1, 0, 1, 0.5f, 0.5f, 0, 1);
  send(p, 1, 0, 1, 0.6f, 0.5f, 0, 2);
  send(p, 1, 0, 2, 0.6f, 0.6f, 0, 2);
  send(p, 1, 0, 0, 0.6f, 0.6f, 0, 2);
  send(p, 1, 0, 2, 0.25f, 0.25f, 0, 1);
  send(p, 1, 0, 0, 0.25f, 0.25f, 0, 1);
  // The press, move and release all belong to finger 1; the second finger's press, move and
  // release leave no trace. Its release in particular must not end the first finger's touch.
  EXPECT_EQ(pending_types(p), (std::vector<uint32_t>{2, 1, 3}));
  // Touch positions from 0 to 1 span the game picture itself, not the view with its side bars:
  // 0.25 * 640 = 160 and 0.25 * 480 = 120.
  EXPECT_FLOAT_EQ(p->pending_input[1].pointer.x, 160);
  EXPECT_FLOAT_EQ(p->pending_input[1].pointer.y, 120);
  EXPECT_EQ(p->pending_input[0].pointer.button, 1u);

  // With the virtual mouse a press carries no position.
  host_plugin_reset_input(p.get());
  fill_engine_queue(p);
  send(p, 8, 0, 1, 0, 0);
  EXPECT_TRUE(p->virtual_mouse);
  EXPECT_EQ(FakePlatform::virtual_mouse, 1);
  send(p, 2, 3, 1, 100, 100);
  send(p, 2, 3, 0, 100, 100);
  // Press and release become types 7 and 8 here instead of 2 and 3, and switching the mode adds no
  // item of its own.
  EXPECT_EQ(pending_types(p), (std::vector<uint32_t>{7, 8}));
  EXPECT_EQ(p->pending_input[0].pointer.button, 3u);
  send(p, 8, 0, 0, 0, 0);
  send(p, 2, 2, 1, 960, 540);
  EXPECT_TRUE(p->pointer_cursor);
  EXPECT_EQ(FakePlatform::pointer_cursor, 1);
  EXPECT_EQ(p->pending_input.back().pointer.type, 2u);
  // Back in normal mode the view position counts again: (960 - 240) * 640 / 1440 = 320.
  EXPECT_FLOAT_EQ(p->pending_input.back().pointer.x, 320);
  send(p, 10, 0, 0, 0, 0);
  EXPECT_FALSE(p->pointer_cursor);
  EXPECT_EQ(FakePlatform::pointer_cursor, 0);
}

TEST(PluginGeometry, ContentRectByPresentationMode) {
  struct Case {
    int32_t mode;
    double vw, vh, gw, gh;
    float density;
    HostRect want;
  };
  // Mode 0 fits the picture by the smaller scale, 1080 / 480 = 2.25, giving 1440 by 1080; the
  // unknown mode 7 acts the same. Mode 1 takes the larger scale, 3, so the height overflows and y
  // is -180. Mode 2 stretches. Mode 3 scales by the density, but 0.5 still gives full game size.
  // Mode 4 rounds 2.25 down to 2, and fits as mode 0 does when the view is smaller than the game.
  // A game width of 0 yields the whole view.
  const Case cases[] = {
      {0, 1920, 1080, 640, 480, 1, {240, 0, 1440, 1080}},
      {7, 1920, 1080, 640, 480, 1, {240, 0, 1440, 1080}},
      {0, 1000, 2000, 640, 400, 1, {0, 687.5, 1000, 625}},
      {1, 1920, 1080, 640, 480, 1, {0, -180, 1920, 1440}},
      {2, 1920, 1080, 640, 480, 1, {0, 0, 1920, 1080}},
      {3, 1920, 1080, 640, 480, 2, {320, 60, 1280, 960}},
      {3, 1920, 1080, 640, 480, 0.5f, {640, 300, 640, 480}},
      {4, 1920, 1080, 640, 480, 1, {320, 60, 1280, 960}},
      {4, 600, 400, 640, 480, 1, {33.333333, 0, 533.333333, 400}},
      {0, 800, 600, 0, 480, 1, {0, 0, 800, 600}},
  };
  for (const Case& c : cases) {
    const HostRect r = host_content_rect(c.mode, c.vw, c.vh, c.gw, c.gh, c.density);
    EXPECT_NEAR(r.x, c.want.x, 1e-5) << c.mode;
    EXPECT_NEAR(r.y, c.want.y, 1e-5) << c.mode;
    EXPECT_NEAR(r.width, c.want.width, 1e-5) << c.mode;
    EXPECT_NEAR(r.height, c.want.height, 1e-5) << c.mode;
  }
}

TEST_F(PluginSession, CoordinatesAreNormalisedOrViewPixels) {
  Plugin p(create());
  ASSERT_NE(p.get(), nullptr);
  start(p);
  struct Step {
    float x, y, gx, gy;
    uint32_t mode;
  };
  // (1, 1) counts as normalised until a pixel position decides.
  const Step pixels_first[] = {{1, 1, 640, 480, 0},
                               {960, 540, 320, 240, 2},
                               {1, 1, 0, 480.0f / 1080.0f, 2},
                               {0.5f, 0.25f, 320, 120, 1},
                               {960, 540, 320, 240, 1}};
  for (const Step& s : pixels_first) {
    // Starting from -1, which no step expects, shows up an output that was never written.
    float gx = -1, gy = -1;
    host_view_to_game(*p.get(), s.x, s.y, &gx, &gy);
    EXPECT_FLOAT_EQ(gx, s.gx) << s.x;
    EXPECT_FLOAT_EQ(gy, s.gy) << s.y;
    EXPECT_EQ(p->coordinate_mode, s.mode) << s.x;
  }
  int32_t x = 0, y = 0, w = 0, h = 0;
  EXPECT_EQ(host_plugin_get_content_rect(p.get(), &x, &y, &w, &h), 0);
  EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{240, 0, 1440, 1080}));
  EXPECT_EQ(host_plugin_get_content_rect(p.get(), &x, &y, nullptr, &h), -1);
}

// --- Rendering, options, status ---------------------------------------------

TEST_F(PluginSession, RenderingRequestsMapViewModesAndLimits) {
  args_.view_mode = 1;
  args_.fps_limit = 30;
  Plugin p(create());
  ASSERT_NE(p.get(), nullptr);
  struct Case {
    int32_t view_mode, filter, fps;
    uint32_t engine_mode, engine_fps;
    const char* scanlines;
  };
  // View modes 0, 1 and 2 become 1, 2 and 0 for the engine, and the unknown 9 becomes 0. Frame
  // limits from 1 to 240 pass; 0, -1 and 241 all become 0. Only filter 3 among these turns the
  // scanlines on.
  const Case cases[] = {{2, 3, 0, 0, 0, "scanlines 1"},   {0, 1, 241, 1, 0, "scanlines 0"},
                        {1, 0, -1, 2, 0, "scanlines 0"},  {0, 4, 240, 1, 240, "scanlines 0"},
                        {9, 0, 1, 0, 1, "scanlines 0"}};
  {
    HostLock lock(p.engine().mutex);
    EXPECT_EQ(p.engine().rendering.pending_settings.view_mode, 2u);
    EXPECT_EQ(p.engine().rendering.pending_settings.fps_limit, 30u);
  }
  // Throws away the platform calls made by creating the session, so each case sees just its own
  // two.
  HostPlatformRecorder::taken();
  for (const Case& c : cases) {
    EXPECT_EQ(host_plugin_set_rendering(p.get(), c.view_mode, c.filter, c.fps), 0);
    EXPECT_FALSE(p->rendering_pending);
    HostLock lock(p.engine().mutex);
    EXPECT_EQ(p.engine().rendering.pending_settings.view_mode, c.engine_mode) << c.view_mode;
    EXPECT_EQ(p.engine().rendering.pending_settings.fps_limit, c.engine_fps) << c.fps;
    EXPECT_EQ(HostPlatformRecorder::taken(),
              (std::vector<std::string>{"presentation " + std::to_string(c.filter), c.scanlines}));
  }
}

TEST_F(PluginSession, OptionsAndCommands) {
  Plugin p(create());
  ASSERT_NE(p.get(), nullptr);
  HostPlatformRecorder::taken();
  struct Case {
    const char* key;
    const char* value;
    int32_t result;
    std::vector<std::string> platform;
  };
  // A volume of 75 is read as a percentage and 0.3 as a fraction; a missing or unreadable number
  // is refused with no platform call. Switches accept words in mixed case, and other text such as
  // "2" means off rather than an error. A false recover_audio succeeds without reopening anything.
  const Case cases[] = {
      {"master_volume", "75", 0, {"volume 0.750"}},
      {"master_volume", "0.3", 0, {"volume 0.300"}},
      {"master_volume", "abc", -1, {}},
      {"master_volume", nullptr, -1, {}},
      {"mute_audio", "Yes", 0, {"mute 1"}},
      {"mute_audio", "2", 0, {"mute 0"}},
      {"super_resolution", "ON", 0, {"super 1"}},
      {"recover_audio", "true", 0, {"reopen requested", "reopen"}},
      {"recover_audio", "0", 0, {}},
      {"pointer_cursor_active", "1", 0, {}},
      {"text_layout_tracking", "1", 0, {}},
      {"unknown", "1", -1, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_plugin_set_option(p.get(), c.key, c.value), c.result) << c.key;
    EXPECT_EQ(HostPlatformRecorder::taken(), c.platform) << c.key;
  }
  EXPECT_EQ(host_plugin_set_option(p.get(), nullptr, "1"), -1);
  EXPECT_TRUE(p->pointer_cursor);
  HostPlatformRecorder::reopen_answer = 0;
  EXPECT_EQ(host_plugin_set_option(p.get(), "recover_audio", "yes"), -1);

  HostPlatformRecorder::taken();
  EXPECT_EQ(host_plugin_command(p.get(), 998, 250), 0);
  // Only the low 32 bits of the value count. They hold -10 here, which is held at 0.000; read as
  // 64 bits the value would be huge and give full volume. The 250 above is held at 1.000.
  EXPECT_EQ(host_plugin_command(p.get(), 998, (int64_t{7} << 32) - 10), 0);
  EXPECT_EQ(host_plugin_command(p.get(), 99, 1), 0);
  EXPECT_EQ(host_plugin_command(p.get(), 4, 1), -5);
  EXPECT_EQ(host_plugin_set_master_volume(p.get(), std::nanf("")), 0);
  // Unlike the text option, this call does not treat 3 as a percentage: it is held at 1.000. A
  // value that is not a number gives full volume too.
  EXPECT_EQ(host_plugin_set_master_volume(p.get(), 3.0f), 0);
  EXPECT_EQ(HostPlatformRecorder::taken(),
            (std::vector<std::string>{"volume 1.000", "volume 0.000", "mute 1", "volume 1.000",
                                      "volume 1.000"}));
}

TEST_F(PluginSession, StatusEngineStateCaptureAndRecentLine) {
  Plugin p(create());
  ASSERT_NE(p.get(), nullptr);
  HostStatus small{};
  small.size = 64;
  small.running = 9;
  // A struct of 64 bytes is too small for the 72 that are written, so it is left untouched. The
  // larger one below is filled, and its size is set to what was really written.
  host_plugin_get_status(p.get(), &small);
  EXPECT_EQ(small.size, 64u);
  EXPECT_EQ(small.running, 9u);
  HostStatus status{};
  status.size = 100;
  status.phase = 3;
  host_plugin_get_status(p.get(), &status);
  EXPECT_EQ(status.size, 72u);
  EXPECT_EQ(status.phase, 0u);
  EXPECT_EQ(status.timing_valid, 1);

  // Without the engine's document the adapter writes its own short form.
  host_testing_set_engine_ops(&kHostEngineMissing);
  char buffer[4096];
  EXPECT_EQ(host_plugin_copy_engine_state(p.get(), buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer,
               "{\"schema\":\"brivantor.engine_state.v1\",\"engineId\":\"kz3\",\"engine\":\"kz3\","
               "\"profile\":\"vexa\",\"state\":0,\"width\":0,\"height\":0,\"frames\":0,"
               "\"generation\":0,\"polls\":0,\"last_result\":0,\"exit_status\":0,"
               "\"screen_filter\":0,\"fps_limit\":0,\"rendering_requested_gen\":1,"
               "\"rendering_applied_gen\":0,\"rendering_result\":0,\"view_mode\":0,"
               "\"virtual_mouse_active\":false,\"native_virtual_mouse_active\":false,"
               "\"pointer_cursor_active\":false,\"cursor_visible\":false,"
               "\"text_input_active\":false,\"skip_active\":false,\"user_muted\":false,"
               "\"audio_focus_lost\":false,\"master_volume\":1.000}");
  // A buffer that is too small gets a cut but terminated text and the answer 1: 20 bytes hold 19
  // characters and the NUL.
  EXPECT_EQ(host_plugin_copy_engine_state(p.get(), buffer, 20), 1);
  EXPECT_EQ(std::string(buffer), "{\"schema\":\"brivanto");
  EXPECT_EQ(host_plugin_copy_engine_state(p.get(), nullptr, 20), -1);

  // The engine's own document, when it is there, is passed on.
  static constexpr HostEngineOps kTooSmall = {
      1, [](Bkz3Session*, uint64_t*, char*, uint64_t) { return -1; },
      [](Bkz3Session*, char*, uint64_t, uint64_t* n) {
        *n = 5000;
        return 1;
      }};
  static constexpr HostEngineOps kFits = {
      1,
      [](Bkz3Session*, uint64_t* seq, char* b, uint64_t cap) {
        *seq = 7;
        // A null buffer asks for the length alone, without the NUL, so a caller can size its
        // buffer first.
        if (!b) return 2;
        if (cap < 3) return -2;
        std::memcpy(b, "{}", 3);
        return 2;
      },
      [](Bkz3Session*, char* b, uint64_t, uint64_t* n) {
        // Copies 7 bytes and no NUL. The buffer is filled with z beforehand, so the string
        // comparison holds only if the adapter ends the text itself.
        std::memcpy(b, "{\"x\":1}", 7);
        *n = 7;
        return 0;
      }};
  host_testing_set_engine_ops(&kTooSmall);
  EXPECT_EQ(host_plugin_copy_engine_state(p.get(), buffer, sizeof buffer), 1);
  host_testing_set_engine_ops(&kFits);
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(host_plugin_copy_engine_state(p.get(), buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "{\"x\":1}");
  uint64_t seq = 0;
  EXPECT_EQ(host_plugin_copy_text_layout(p.get(), &seq, nullptr, 0), 2);
  EXPECT_EQ(seq, 7u);
  EXPECT_EQ(host_plugin_copy_text_layout(p.get(), &seq, buffer, sizeof buffer), 2);
  EXPECT_STREQ(buffer, "{}");
  host_testing_set_engine_ops(&kHostEngineMissing);
  EXPECT_EQ(host_plugin_copy_text_layout(p.get(), &seq, buffer, sizeof buffer), -1);

  // The session's own exports: no layout yet, and the engine-state fallback
  // document while no engine answers.
  host_testing_set_engine_ops(nullptr);
  EXPECT_EQ(host_plugin_copy_text_layout(p.get(), &seq, buffer, sizeof buffer), 0);
  EXPECT_EQ(host_plugin_copy_engine_state(p.get(), buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer).rfind("{\"schema\":\"brivantor.engine_state.v1\","
                                      "\"engineId\":\"kz3\",\"engineVariant\":\"vexa\"",
                                      0),
            0u)
      << buffer;

  // No capture before the engine runs; a paused one gives the last frame.
  int32_t w = 5, h = 5;
  EXPECT_EQ(host_plugin_capture(p.get(), buffer, sizeof buffer, &w, &h), -1);
  EXPECT_EQ(w, 0);
  {
    HostLock lock(p.engine().mutex);
    // The state is set by hand, as no engine runs here; Paused is enough for the capture to ask
    // the platform for a frame.
    p.engine().state = SessionState::Paused;
  }
  HostPlatformRecorder::frame_answer = -2;
  HostPlatformRecorder::frame_width = 640;
  HostPlatformRecorder::frame_height = 400;
  // The platform's -2 reaches the host unchanged and the frame size is still filled in, where the
  // refused capture above cleared the width to 0.
  EXPECT_EQ(host_plugin_capture(p.get(), buffer, sizeof buffer, &w, &h), -2);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 400);
  {
    HostLock lock(p.engine().mutex);
    p.engine().state = SessionState::Created;
  }

  uint64_t marker = 9;
  char aux[8] = "aux";
  std::strcpy(buffer, "old");
  // With no line yet, the call fails and also clears the marker and both buffers, so a host cannot
  // mistake old content for a new line.
  EXPECT_EQ(host_plugin_copy_recent_line(p.get(), &marker, aux, sizeof aux, buffer, 16), -1);
  EXPECT_EQ(marker, 0u);
  EXPECT_STREQ(aux, "");
  EXPECT_STREQ(buffer, "");
  {
    HostLock lock(p.engine().text_line_lock);
    // The line is stored without a NUL, so its length field decides how much is valid. Text,
    // length and serial change together under the lock, or a reader could pair them wrongly.
    std::memcpy(p.engine().text_line, "Hello there", 11);
    p.engine().text_line_length = 11;
    p.engine().text_line_serial = 3;
  }
  EXPECT_EQ(host_plugin_copy_recent_line(p.get(), &marker, nullptr, 0, buffer, 12), 0);
  EXPECT_STREQ(buffer, "Hello there");
  EXPECT_EQ(marker, 3u);
  // Eleven characters need 12 bytes with the NUL. One byte less gives a failure and an empty
  // buffer, not a cut line as copy_engine_state would return.
  EXPECT_EQ(host_plugin_copy_recent_line(p.get(), &marker, nullptr, 0, buffer, 11), -1);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
}  // namespace kz3::test
