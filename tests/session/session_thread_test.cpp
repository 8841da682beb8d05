// The engine thread: start, the final state and error text from engine
// main's outcome, request stop, join, destroy and abandon with their order
// rules, and the exit hooks.
#include <pthread.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "audio/audio_mixer.h"
#include "session/session_fixture.h"

namespace kz3::test {
namespace {

// Drives one Session at a time through its C exports and checks what the caller sees afterwards. A
// test installs an EngineBody in place of engine main, creates and starts the session, lets the
// body return a status or an error, then joins before it reads the state, exit status, message
// text or log. Tests that call destroy or abandon themselves follow it with h.forget(), because
// the handle is then dead. After an abandon with the engine still running, they wait on the
// registry's slot flag instead of a join.
class SessionThread : public ::testing::Test {
 protected:
  // Reads cs at the time of the call, so a test that wants other flags sets them before create()
  // or run().
  void create() {
    SessionCreateConfig c = cs.make();
    ASSERT_EQ(bkz3_ios_session_create(&c, h.out()), 0);
  }
  // Starts with the body, waits for its end and joins.
  void run(EngineBody::Fn fn) {
    // The body is installed before the start and lives until after the join, so lambdas passed to
    // run() may capture the caller's locals by reference. The session is left joined but not
    // destroyed, which lets the caller still read its info and error text.
    EngineBody body(std::move(fn));
    create();
    ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
    ASSERT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
  }

  TempTree t;
  ConfigStrings cs{t};
  // Declared last and so destroyed first: the handle goes while the config strings and the
  // temporary tree still exist.
  SessionHandle h;
};

TEST_F(SessionThread, ExitStatusZeroEndsExited) {
  run([](Session&) { return EngineMainResult{0, Error::None}; });
  SessionInfo info = info_of(h.get());
  EXPECT_EQ(info.state, BKZ3_SESSION_STATE_EXITED);
  EXPECT_EQ(info.exit_status, 0);
  EXPECT_EQ(info.error_count, 0u);
}

// A nonzero status is a failure even when the body returns Error::None. The text goes both to the
// session's error text and, with a newline added, to the log.
TEST_F(SessionThread, ExitStatusThreeEndsFailedWithItsText) {
  run([](Session&) { return EngineMainResult{3, Error::None}; });
  SessionInfo info = info_of(h.get());
  EXPECT_EQ(info.state, BKZ3_SESSION_STATE_FAILED);
  EXPECT_EQ(info.exit_status, 3);
  EXPECT_EQ(info.last_message_kind, -8);
  EXPECT_EQ(error_text_of(h.get()), "Native KZ3 engine exited with status 3");
  EXPECT_NE(t.read(t.log()).find("Native KZ3 engine exited with status 3\n"),
            std::string::npos);
}

TEST_F(SessionThread, NegativeStatusIsPrintedSigned) {
  // 0xFFFFFFFF is 4294967295 unsigned; read as a signed 32-bit value it is -1, and both the text
  // and exit_status must show it that way.
  run([](Session&) { return EngineMainResult{0xFFFFFFFFu, Error::None}; });
  EXPECT_EQ(error_text_of(h.get()), "Native KZ3 engine exited with status -1");
  EXPECT_EQ(info_of(h.get()).exit_status, -1);
}

TEST_F(SessionThread, EngineErrorEndsFailedWithItsName) {
  // The body's status 0 does not survive an error: the session reports exit status 1, and the
  // error's name becomes the text.
  run([](Session&) { return EngineMainResult{0, Error::MissingIni}; });
  SessionInfo info = info_of(h.get());
  EXPECT_EQ(info.state, BKZ3_SESSION_STATE_FAILED);
  EXPECT_EQ(info.exit_status, 1);
  EXPECT_EQ(info.error_count, 1u);
  EXPECT_EQ(error_text_of(h.get()), "MissingIni");
}

TEST_F(SessionThread, AnEarlierFatalMessageKeepsItsText) {
  run([](Session& s) {
    // Posted before the body returns its error, so two failures compete for the text. The first
    // one stays, and MissingIni must not overwrite it.
    session_post_message(s, kMessageFatal, "first fatal");
    return EngineMainResult{0, Error::MissingIni};
  });
  EXPECT_EQ(info_of(h.get()).state, BKZ3_SESSION_STATE_FAILED);
  EXPECT_EQ(error_text_of(h.get()), "first fatal");
}

TEST_F(SessionThread, StatusZeroAfterAFatalMessageEndsFailed) {
  run([](Session& s) {
    session_post_message(s, kMessageFatal, "boom");
    // Status 0 with no error would normally end Exited. The fatal message alone turns the state to
    // Failed, while exit_status keeps the 0 that was returned.
    return EngineMainResult{0, Error::None};
  });
  SessionInfo info = info_of(h.get());
  EXPECT_EQ(info.state, BKZ3_SESSION_STATE_FAILED);
  EXPECT_EQ(info.exit_status, 0);
  EXPECT_EQ(error_text_of(h.get()), "boom");
}

TEST_F(SessionThread, DefaultEngineMainFailsWithoutAGameAndSaysWhy) {
  create();  // no body installed: engine main runs on an empty game folder
  ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
  ASSERT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
  SessionInfo info = info_of(h.get());
  EXPECT_EQ(info.state, BKZ3_SESSION_STATE_FAILED);
  EXPECT_EQ(info.exit_status, 1);
  EXPECT_EQ(error_text_of(h.get()),
            "Error: Couldn't find KZ3WIN.INI (not a game directory?)\n");
}

TEST_F(SessionThread, MuteFlagReachesTheMixerAndTheLog) {
  cs.flags = 1;
  // The expectation runs on the engine thread, so the mute must already be in force when engine
  // main begins.
  run([](Session&) {
    EXPECT_TRUE(audio_game_muted());
    return EngineMainResult{0, Error::None};
  });
  // Compares the whole log, so any further line written during a muted run fails here.
  EXPECT_EQ(t.read(t.log()), "Mute Game Audio: host mixer output is silent\n");
  h.release();
  // The second session proves that the mute is set anew on each start and does not leak from the
  // session before.
  cs.flags = 0;
  run([](Session&) {
    EXPECT_FALSE(audio_game_muted());
    return EngineMainResult{0, Error::None};
  });
}

// An engine that waits for the stop without saying it runs: the state read
// right after the start is the start's own, however fast the thread is.
EngineMainResult wait_for_stop(Session& s) {
  // The stop flag is read under the mutex, which the wait gives up while it sleeps. Each wait ends
  // after at most about 2 ms (2000000 ns), so the loop sees the stop even if no wake-up comes.
  HostLock lock(s.mutex);
  while (!s.stop_requested) s.cond.wait_until(s.mutex, host_monotonic_ns() + 2000000);
  return {0, Error::None};
}

TEST_F(SessionThread, StartRules) {
  EngineBody body(wait_for_stop);
  create();
  EXPECT_EQ(bkz3_ios_session_start(nullptr), -1);
  ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
  // Holds without a race because wait_for_stop never sets Running; a body that did could change
  // the state before this read.
  EXPECT_EQ(info_of(h.get()).state, BKZ3_SESSION_STATE_BOOTING);
  EXPECT_EQ(bkz3_ios_session_start(h.get()), -2);
  h.release();

  create();
  // Stopping a session that was never started ends it at once, with no thread involved. Exited is
  // final, so the start that follows is refused like a second start.
  ASSERT_EQ(bkz3_ios_session_request_stop(h.get()), 0);
  EXPECT_EQ(info_of(h.get()).state, BKZ3_SESSION_STATE_EXITED);
  EXPECT_EQ(bkz3_ios_session_start(h.get()), -2);
}

TEST_F(SessionThread, FailedThreadCreationReturnsToCreated) {
  EngineBody body(run_until_stopped);
  create();
  session_testing_fail_thread_create(true);
  EXPECT_EQ(bkz3_ios_session_start(h.get()), -8);
  session_testing_fail_thread_create(false);
  // A failed start must put the state back from Booting to Created; otherwise the retry below
  // would be refused with -2. The failure switch is global and is turned off before that retry.
  EXPECT_EQ(info_of(h.get()).state, BKZ3_SESSION_STATE_CREATED);
  EXPECT_EQ(bkz3_ios_session_start(h.get()), 0);
}

TEST_F(SessionThread, StopReachesTheEngineAndEndsExited) {
  EngineBody body(run_until_stopped);
  create();
  ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
  ASSERT_EQ(bkz3_ios_session_request_stop(h.get()), 0);
  EXPECT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
  EXPECT_EQ(info_of(h.get()).state, BKZ3_SESSION_STATE_EXITED);
  // A stop of an ended session changes nothing.
  EXPECT_EQ(bkz3_ios_session_request_stop(h.get()), 0);
  EXPECT_EQ(info_of(h.get()).state, BKZ3_SESSION_STATE_EXITED);
}

TEST_F(SessionThread, JoinRules) {
  // The body looks only at this flag, so the test decides when the thread ends and the timeouts
  // below cannot race it.
  std::atomic<bool> release{false};
  EngineBody body([&](Session&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return EngineMainResult{0, Error::None};
  });
  create();
  EXPECT_EQ(bkz3_ios_session_join(h.get(), 0), 0);  // no thread yet
  ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
  // A timeout of 0 only polls: the thread still runs, so the answer is 5 at once.
  EXPECT_EQ(bkz3_ios_session_join(h.get(), 0), 5);
  const uint64_t start = host_monotonic_ns();
  EXPECT_EQ(bkz3_ios_session_join(h.get(), 50), 5);
  // The join was given 50 ms; the bound of 45000000 ns is 45 ms, which leaves 5 ms of slack for
  // clock and timer rounding. There is no upper bound, since a loaded machine may wake late.
  EXPECT_GE(host_monotonic_ns() - start, 45000000u);
  // The Session stays usable after a timed-out join.
  EXPECT_EQ(bkz3_ios_session_destroy(h.get()), -2);
  release = true;
  EXPECT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
  EXPECT_EQ(bkz3_ios_session_join(h.get(), 0), 0);  // already joined
}

TEST_F(SessionThread, SecondJoinWhileOneIsInTheThreadJoinIsBusy) {
  // The body holds the thread alive after its state went terminal: the first
  // join blocks in the thread join, the second one finds `joining` set.
  EngineBody body(run_until_stopped);
  create();
  ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
  {
    HostLock lock(h.s().mutex);
    // Set by hand under the mutex, because a real join sits in this phase too briefly to hit
    // reliably. Both a second join and a destroy must refuse while it is set.
    h.s().joining = 1;  // as a join blocked in pthread_join leaves it
  }
  EXPECT_EQ(bkz3_ios_session_join(h.get(), 0), -13);
  EXPECT_EQ(bkz3_ios_session_destroy(h.get()), -2);
  {
    HostLock lock(h.s().mutex);
    // Put back so that a later join of the still running thread is not answered with -13.
    h.s().joining = 0;
  }
}

TEST_F(SessionThread, DestroyRules) {
  PlatformScope platform;
  EngineBody body(run_until_stopped);
  create();
  EXPECT_EQ(bkz3_ios_session_destroy(nullptr), -1);
  int tag = 0;
  // Only the address of tag matters; its value is never read.
  Kz3NativeWindow window{nullptr, &tag};
  ASSERT_EQ(bkz3_ios_session_attach_view(h.get(), &window), 0);
  ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
  EXPECT_EQ(bkz3_ios_session_destroy(h.get()), -2);  // thread runs
  ASSERT_EQ(bkz3_ios_session_request_stop(h.get()), 0);
  ASSERT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
  EXPECT_EQ(bkz3_ios_session_destroy(h.get()), -2);  // view attached
  // The detach has to come after the join, since a view cannot be detached while the engine thread
  // runs. Destroy then finds neither a thread nor a view in its way.
  ASSERT_EQ(bkz3_ios_session_detach_view(h.get()), 0);
  EXPECT_EQ(bkz3_ios_session_destroy(h.get()), 0);
  h.forget();
  SessionHandle again;
  SessionCreateConfig c = cs.make();
  // Creating another session succeeds only if destroy gave back the single session slot.
  EXPECT_EQ(bkz3_ios_session_create(&c, again.out()), 0);
}

TEST_F(SessionThread, DestroyClearsTheTextCapture) {
  // Static because the ops table holds plain function pointers: its lambdas cannot capture, so
  // they can reach only variables with static storage. The counters are zeroed by hand since
  // statics outlive one run of the test.
  static std::atomic<int> resets{0}, clears{0};
  static std::atomic<uint32_t> reset_width{99};
  resets = clears = 0;
  static const SessionTextCaptureOps ops = {
      [](uint32_t w, uint32_t) {
        ++resets;
        reset_width = w;
      },
      [] { ++clears; },
      nullptr,
      nullptr};
  session_testing_set_text_capture(&ops);
  EngineBody body([](Session&) { return EngineMainResult{0, Error::None}; });
  create();
  ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
  // Checked before the join, so the reset must be done by the time start returns. The width starts
  // at 99 so that the 0 below can only come from the callback.
  EXPECT_EQ(resets.load(), 1);
  EXPECT_EQ(reset_width.load(), 0u);
  ASSERT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
  EXPECT_EQ(bkz3_ios_session_destroy(h.get()), 0);
  h.forget();
  EXPECT_EQ(clears.load(), 1);
  // The hook is global; left in place it would count the sessions of later tests.
  session_testing_set_text_capture(nullptr);
}

TEST_F(SessionThread, AbandonNeverStartedFreesAtOnce) {
  PlatformScope platform;
  create();
  int tag = 0;
  Kz3NativeWindow window{nullptr, &tag};
  ASSERT_EQ(bkz3_ios_session_attach_view(h.get(), &window), 0);
  EXPECT_EQ(bkz3_ios_session_abandon(h.get()), 0);
  h.forget();
  // With no thread to wait for, abandon detaches the view, shuts the platform down and frees the
  // slot before it returns, so these checks need no waiting.
  EXPECT_EQ(FakePlatform::detach_calls.load(), 1);
  EXPECT_EQ(FakePlatform::attached.load(), nullptr);
  EXPECT_EQ(FakePlatform::shutdown_calls.load(), 1);
  EXPECT_EQ(session_registry().one_session_flag, 0);
}

TEST_F(SessionThread, AbandonAfterTheRunEndedJoinsAndFrees) {
  EngineBody body([](Session&) { return EngineMainResult{0, Error::None}; });
  create();
  ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
  // Waiting for a final state first selects the case where the run is already over. Abandon can
  // then join and free by itself, and the slot is checked without a wait.
  wait_terminal(h.get());
  EXPECT_EQ(bkz3_ios_session_abandon(h.get()), 0);
  h.forget();
  EXPECT_EQ(session_registry().one_session_flag, 0);
  EXPECT_EQ(session_registry().abandoned_session_count.load(), 0u);
}

TEST_F(SessionThread, AbandonWhileRunningLetsTheThreadFreeTheSession) {
  PlatformScope platform;
  std::atomic<bool> saw_stop{false};
  EngineBody body([&](Session& s) {
    EngineMainResult r = run_until_stopped(s);
    saw_stop = true;
    return r;
  });
  create();
  int tag = 0;
  Kz3NativeWindow window{nullptr, &tag};
  ASSERT_EQ(bkz3_ios_session_attach_view(h.get(), &window), 0);
  ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
  EXPECT_EQ(bkz3_ios_session_abandon(h.get()), 0);
  h.forget();
  // The stop reaches the engine; its thread then detaches the view and frees.
  SessionRegistry& reg = session_registry();
  {
    HostLock lock(reg.lock);
    // One absolute deadline, 10 s ahead, is shared by all passes of the loop, so early wake-ups
    // cannot stretch the wait. The wait also keeps body, platform and saw_stop alive until the
    // engine thread has finished with the session.
    const uint64_t deadline = host_monotonic_ns() + 10000000000ull;
    while (reg.one_session_flag && host_monotonic_ns() < deadline)
      reg.slot_cond.wait_until(reg.lock, deadline);
    EXPECT_EQ(reg.one_session_flag, 0);
  }
  EXPECT_TRUE(saw_stop);
  EXPECT_EQ(reg.abandoned_session_count.load(), 0u);
  EXPECT_EQ(FakePlatform::attached.load(), nullptr);
  EXPECT_EQ(FakePlatform::shutdown_calls.load(), 1);
}

// The lowest byte and the size of the calling thread's stack.
std::pair<const void*, size_t> own_stack() {
  pthread_attr_t a;
  void* low = nullptr;
  size_t size = 0;
  // pthread_getattr_np is a non-standard extension that fills the attributes of a running thread,
  // and they must be destroyed afterwards. If it fails, the result is a null address and size 0,
  // which the callers' size checks then report.
  if (pthread_getattr_np(pthread_self(), &a) == 0) {
    pthread_attr_getstack(&a, &low, &size);
    pthread_attr_destroy(&a);
  }
  return {low, size};
}

// The engine thread runs on the stack kept from the run before, as large as
// ever; while an abandoned thread may still be on it, the next thread gets
// a stack of its own.
TEST_F(SessionThread, EngineStackIsKeptButNeverShared) {
  // 16 shifted left by 20 bits is 16777216 bytes, or 16 MiB.
  constexpr size_t kStack = 16u << 20;
  std::pair<const void*, size_t> first, second;
  run([&](Session&) {
    first = own_stack();
    return EngineMainResult{0, Error::None};
  });
  h.release();
  bool held = true;
  // Asked between two runs, when this test has no engine thread alive. If held is true here, a
  // thread abandoned by an earlier test owns the kept stack, and the addresses below cannot be
  // compared with it.
  const void* kept = session_testing_kept_stack(&held);
  EXPECT_GE(first.second, kStack);
  run([&](Session&) {
    second = own_stack();
    return EngineMainResult{0, Error::None};
  });
  h.release();
  EXPECT_GE(second.second, kStack);
  // An earlier test's abandoned thread may hold it for good.
  if (!held) {
    EXPECT_EQ(second.first, kept);
    EXPECT_EQ(first.first, kept);
  }

  // Abandoned while running: its thread keeps the stack.
  std::pair<const void*, size_t> abandoned, next;
  std::atomic<bool> release{false}, started{false};
  {
    EngineBody body([&](Session&) {
      // Stored before started is set. The test thread reads the address only after it has seen
      // started, so the order makes the plain pair readable there without a lock.
      abandoned = own_stack();
      started = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return EngineMainResult{0, Error::None};
    });
    create();
    ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The body ignores the stop and waits for release, so abandon is certain to meet a running
    // thread. Setting release any earlier would let the thread end first and test a different
    // case.
    EXPECT_EQ(bkz3_ios_session_abandon(h.get()), 0);
    h.forget();
    release = true;
    SessionRegistry& reg = session_registry();
    HostLock lock(reg.lock);
    const uint64_t deadline = host_monotonic_ns() + 10000000000ull;
    // Waits until the session is freed, as body and its captured locals must outlive the engine
    // thread's use of them. A cleared flag does not show that the thread has left its stack, which
    // is why the next run must not get that stack.
    while (reg.one_session_flag && host_monotonic_ns() < deadline)
      reg.slot_cond.wait_until(reg.lock, deadline);
  }
  run([&](Session&) {
    next = own_stack();
    return EngineMainResult{0, Error::None};
  });
  EXPECT_GE(next.second, kStack);
  // A stack of the C library's own is reused once its thread is gone; the
  // kept one never is.
  const void* kept_now = session_testing_kept_stack(&held);
  // Only meaningful if the abandoned thread ran on the kept stack. Otherwise it had a stack from
  // the C library, whose address may rightly turn up again in next.
  if (abandoned.first == kept_now) {
    EXPECT_TRUE(held);
    EXPECT_NE(next.first, abandoned.first);
  }
}

TEST_F(SessionThread, ThreadEndCancelsAPendingRenderingRequest) {
  std::atomic<bool> release{false};
  // This body never looks at rendering requests, so the one made below is still pending when the
  // thread ends.
  EngineBody body([&](Session&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return EngineMainResult{0, Error::None};
  });
  create();
  ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
  RenderingRequest req{sizeof req, 1, 30, 0};
  uint64_t id = 0;
  ASSERT_EQ(bkz3_ios_session_set_rendering(h.get(), &req, &id), 0);
  release = true;
  ASSERT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
  RenderingState st{};
  st.size = sizeof st;
  ASSERT_EQ(bkz3_ios_session_get_rendering(h.get(), &st), 0);
  EXPECT_EQ(st.status, BKZ3_RENDERING_CANCELED_BY_STOP);
  // A cancelled request counts as completed: its id is reported, so a host that waits for that id
  // is not left waiting.
  EXPECT_EQ(st.completed_request_id, id);
}

// Several host threads join at once: exactly one performs the thread join,
// each answers 0 or -13, and the Session ends joined.
TEST_F(SessionThread, ConcurrentJoinsJoinTheThreadOnce) {
  EngineBody body(run_until_stopped);
  for (int round = 0; round < 20; ++round) {
    create();
    ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
    Bkz3Session* handle = h.get();
    // Fresh counters for each round. An answer other than 0 or -13, such as the timeout's 5, is
    // counted in neither and shows as a sum below 4.
    std::atomic<int> ok{0}, busy{0};
    std::vector<std::thread> joiners;
    for (int i = 0; i < 4; ++i)
      joiners.emplace_back([&] {
        const int32_t r = bkz3_ios_session_join(handle, 10000);
        if (r == 0) ++ok;
        else if (r == -13) ++busy;
      });
    // Sent after the joiners are launched, so they may be waiting already or arrive late. One 0
    // with three -13 passes, and so do four 0 if the rest find the thread already joined.
    ASSERT_EQ(bkz3_ios_session_request_stop(handle), 0);
    for (std::thread& j : joiners) j.join();
    EXPECT_EQ(ok + busy, 4);
    EXPECT_GE(ok.load(), 1);
    EXPECT_EQ(h.s().joined, 1);
    EXPECT_EQ(bkz3_ios_session_destroy(handle), 0);
    h.forget();
  }
}

// A join that waits while another host thread abandons the Session leaves
// with 0 before the engine thread frees the record.
TEST_F(SessionThread, AbandonWhileAnotherThreadJoins) {
  EngineBody body(run_until_stopped);
  create();
  ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
  Bkz3Session* handle = h.get();
  // 99 is no answer these tests expect from a join, so a value that was never stored cannot pass
  // for success.
  std::atomic<int32_t> joined{99};
  std::thread joiner([&] { joined = bkz3_ios_session_join(handle, 10000); });
  {
    // Abandon only once the joiner waits.
    const uint64_t deadline = host_monotonic_ns() + 10000000000ull;
    HostLock lock(h.s().mutex);
    // A nonzero host_calls shows that the joiner is inside its call. The condition is looked at
    // again every 1 ms, so this does not depend on a wake-up. The braces give the mutex back
    // before the abandon, after which h.s() must not be touched.
    while (h.s().host_calls == 0 && host_monotonic_ns() < deadline)
      h.s().cond.wait_until(h.s().mutex, host_monotonic_ns() + 1000000);
  }
  ASSERT_EQ(bkz3_ios_session_abandon(handle), 0);
  h.forget();
  joiner.join();
  EXPECT_EQ(joined.load(), 0);
  SessionRegistry& reg = session_registry();
  HostLock lock(reg.lock);
  const uint64_t deadline = host_monotonic_ns() + 10000000000ull;
  while (reg.one_session_flag && host_monotonic_ns() < deadline)
    reg.slot_cond.wait_until(reg.lock, deadline);
  EXPECT_EQ(reg.one_session_flag, 0);
}

TEST(SessionExitHook, FirstStatusWinsAndTeardownRefuses) {
  HostExitRecord rec;
  EXPECT_EQ(session_exit_hook(&rec, 7), Error::ExitRequested);
  // Both hooks share the record and both answer ExitRequested, but only the first call stores its
  // status: 7 stays and 9 is dropped.
  EXPECT_EQ(session_exit_hook_unchecked(&rec, 9), Error::ExitRequested);
  EXPECT_EQ(rec.exit_status, 7u);
  EXPECT_EQ(rec.exit_status_set, 1);
  HostExitRecord done;
  // With the deinitialized bit set, the hook answers with a different error and records nothing,
  // so status 3 leaves exit_status_set at 0.
  done.run_state = 0x08 | kHostRunStateDeinitialized;
  EXPECT_EQ(session_exit_hook(&done, 3), Error::ApplicationDeinitialized);
  EXPECT_EQ(done.exit_status_set, 0);
}

}  // namespace
}  // namespace kz3::test
