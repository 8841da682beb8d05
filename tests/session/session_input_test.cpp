// The input exports: each record's checks, the queue entries they append,
// the 256-entry limit, the states in which input is refused, the hook
// requests and the lifecycle events.
#include <cmath>
#include <cstring>
#include <limits>

#include "session/session_fixture.h"

namespace kz3::test {
namespace {

// A Session whose engine thread parks until stopped and never drains the
// queue, so the tests read the entries the exports appended.
class SessionInput : public ::testing::Test {
 protected:
  // Each test begins with a started session on this profile; tests that need another call start()
  // again.
  void SetUp() override { start("vexa"); }

  // Releases any earlier session first, because create writes its handle over the slot that out()
  // exposes. The record borrows its strings from cs, so cs.profile is set before make() and left
  // alone until create returns.
  void start(const std::string& profile) {
    h.release();
    cs.profile = profile;
    SessionCreateConfig c = cs.make();
    ASSERT_EQ(bkz3_ios_session_create(&c, h.out()), 0);
    ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
  }
  // Writes the state directly, since park() never marks the session running and hook requests
  // answer 2 while it is booting.
  void set_state(SessionState st) {
    HostLock lock(h.s().mutex);
    h.s().state = st;
  }
  uint64_t count() {
    HostLock lock(h.s().mutex);
    return h.s().input_count;
  }
  // Returns a copy taken under the lock. The index is not checked against input_count, so an entry
  // is meaningful only if it was accepted and not cleared since.
  InputEvent entry(size_t i) {
    HostLock lock(h.s().mutex);
    return h.s().input_queue[i];
  }
  // The arguments put the scancode first so that size and reserved can default to valid values;
  // the record itself begins with size.
  int32_t key(uint32_t sc, uint32_t down = 1, uint32_t size = 16,
              uint32_t reserved = 0) {
    KeyEvent k{size, sc, down, reserved};
    return bkz3_ios_session_key(h.get(), &k);
  }

  // Waits without a timeout, so it returns only once stop_requested is set and the condition is
  // signalled. The loop rechecks the flag after a spurious wakeup. It leaves input_count alone,
  // which keeps the queue as the exports left it.
  static EngineMainResult park(Session& s) {
    HostLock lock(s.mutex);
    while (!s.stop_requested) s.cond.wait(s.mutex);
    return {0, Error::None};
  }

  TempTree t;
  ConfigStrings cs{t};
  EngineBody body{park};
  PlatformScope platform;
  SessionHandle h;
};

TEST_F(SessionInput, KeyChecks) {
  struct Case {
    uint32_t sc, down, size, reserved;
    int32_t want;
  };
  // Scancodes 4 and 231 are the accepted ends of the range; 3 and 232 just outside give -1. Inside
  // it, 67 to 69 give -5 instead, while the neighbours 66 and 70 pass. A size of 15 is too short,
  // but 64 is accepted, so a record may claim to be larger than 16.
  const Case cases[] = {
      {4, 1, 16, 0, 0},   {231, 0, 16, 0, 0}, {3, 1, 16, 0, -1},
      {232, 1, 16, 0, -1}, {68, 1, 16, 0, -5}, {67, 0, 16, 0, -5},
      {69, 1, 16, 0, -5}, {66, 1, 16, 0, 0},  {70, 1, 16, 0, 0},
      {40, 2, 16, 0, -1}, {40, 1, 15, 0, -1}, {40, 1, 16, 1, -1},
      {40, 1, 64, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(key(c.sc, c.down, c.size, c.reserved), c.want) << c.sc;
  EXPECT_EQ(bkz3_ios_session_key(h.get(), nullptr), -1);
  // This record is valid, so the refusals below can only come from the handle.
  KeyEvent k{16, 40, 1, 0};
  EXPECT_EQ(bkz3_ios_session_key(nullptr, &k), -1);
  // Misaligned handles are refused before they are read.
  EXPECT_EQ(bkz3_ios_session_key(reinterpret_cast<Bkz3Session*>(
                                     reinterpret_cast<uintptr_t>(h.get()) + 1),
                                 &k),
            -1);
  // The accepted scancodes are 4, 231, 66, 70 and the 40 with size 64; a refused record appends
  // nothing.
  EXPECT_EQ(count(), 5u);
  const InputEvent e = entry(0);
  EXPECT_EQ(e.kind, InputEventKind::Key);
  // The scancode fills the first four bytes, low byte first, and byte 4 holds the down flag. The
  // other 27 elements are zero-initialised, so the comparison also requires a zeroed tail.
  const uint8_t want[32] = {4, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(e.payload, want, 32), 0);
  EXPECT_EQ(entry(1).payload[4], 0);  // released
}

TEST_F(SessionInput, QueueHolds256Entries) {
  for (int i = 0; i < 256; ++i) ASSERT_EQ(key(40), 0) << i;
  EXPECT_EQ(key(40), -12);
  // A well-formed pointer record, so -12 shows that both kinds of input share one limit.
  PointerEvent p{32, 1, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(bkz3_ios_session_pointer(h.get(), &p), -12);
  EXPECT_EQ(count(), 256u);
  // Reset input on a full queue leaves exactly one reset entry.
  EXPECT_EQ(bkz3_ios_session_reset_input(h.get()), 0);
  EXPECT_EQ(count(), 1u);
  EXPECT_EQ(entry(0).kind, InputEventKind::Reset);
  EXPECT_EQ(key(40), 0);
}

TEST_F(SessionInput, InputIsRefusedOutsideTheRunningStates) {
  EXPECT_EQ(key(40), 0);  // booting accepts input
  // Events 2 and 4 each make input answer 2, and 1 and 5 respectively undo them. After a stop the
  // answer becomes 3.
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), 2), 0);
  EXPECT_EQ(key(40), 2);
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), 1), 0);
  EXPECT_EQ(key(40), 0);
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), 4), 0);
  EXPECT_EQ(key(40), 2);
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), 5), 0);
  EXPECT_EQ(key(40), 0);
  EXPECT_EQ(count(), 1u);  // entering the background cleared the queue
  ASSERT_EQ(bkz3_ios_session_request_stop(h.get()), 0);
  EXPECT_EQ(key(40), 3);

  // Before start: 2.
  h.release();
  // Created but not started, so no engine body runs for this session.
  SessionCreateConfig c = cs.make();
  ASSERT_EQ(bkz3_ios_session_create(&c, h.out()), 0);
  EXPECT_EQ(key(40), 2);
  EXPECT_EQ(bkz3_ios_session_action(h.get(), 1, 1), 2);
}

TEST_F(SessionInput, PauseAndBackgroundAreIndependent) {
  ASSERT_EQ(key(40), 0);
  const uint64_t gen = h.s().input_generation;
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), 3), 0);  // pause clears
  EXPECT_EQ(count(), 0u);
  EXPECT_GT(h.s().input_generation, gen);
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), 4), 0);
  // Event 1 lifts the pause but not the background, so input stays refused until event 5.
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), 1), 0);  // still background
  EXPECT_EQ(key(40), 2);
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), 5), 0);
  EXPECT_EQ(key(40), 0);
  EXPECT_EQ(bkz3_ios_session_lifecycle(h.get(), 7), -1);
  EXPECT_EQ(bkz3_ios_session_lifecycle(h.get(), 0), -1);
  EXPECT_EQ(bkz3_ios_session_lifecycle(nullptr, 1), -1);
}

TEST_F(SessionInput, LifecycleSixDropsTheCapture) {
  {
    HostLock lock(h.s().mutex);
    // Plants a capture of 2 by 2 pixels in 16 bytes, as the parked engine body produces none.
    h.s().capture_pixels = OwnedBytes::make(Allocator{}, 16).value;
    h.s().capture_width = 2;
    h.s().capture_height = 2;
  }
  ASSERT_EQ(key(40), 0);
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), 6), 0);
  EXPECT_EQ(h.s().capture_size(), 0u);
  EXPECT_EQ(count(), 1u);  // neither paused nor in the background: kept
}

TEST_F(SessionInput, TextChecks) {
  // The platform scope resets this flag to false, and text is refused with 2 while it is false.
  FakePlatform::text_input = true;
  const std::string s31(31, 'a');
  struct Case {
    const char* what;
    std::string bytes;
    int32_t want;
  };
  // The limit is 31 bytes because the 32-byte payload keeps a final zero. The bytes c0 af would
  // spell '/' (0x2f) in two bytes where one is enough, and ed a0 80 would decode to the surrogate
  // U+D800. The last case passes an explicit length, or the string would end at its zero.
  const Case cases[] = {
      {"31 bytes", s31, 0},
      {"32 bytes", std::string(32, 'a'), -1},
      {"empty", "", -1},
      {"three-byte characters", "\xe3\x81\x82\xe3\x81\x84", 0},
      {"invalid byte", "a\xff", -1},
      {"truncated sequence", "\xe3\x81", -1},
      {"overlong", "\xc0\xaf", -1},
      {"surrogate", "\xed\xa0\x80", -1},
      {"embedded zero", std::string("a\0b", 3), -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bkz3_ios_session_text(h.get(), c.bytes.data(), c.bytes.size()),
              c.want)
        << c.what;
  EXPECT_EQ(bkz3_ios_session_text(h.get(), nullptr, 3), -1);
  EXPECT_EQ(count(), 2u);
  const InputEvent e = entry(0);
  EXPECT_EQ(e.kind, InputEventKind::Text);
  EXPECT_EQ(std::memcmp(e.payload, s31.data(), 31), 0);
  EXPECT_EQ(e.payload[31], 0);
  FakePlatform::text_input = false;
  EXPECT_EQ(bkz3_ios_session_text(h.get(), "a", 1), 2);
}

TEST_F(SessionInput, PointerChecks) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    PointerEvent p;
    int32_t want;
  };
  // The fields after size and type are x, y, a, b, button and reserved. The limit on a and b is
  // inclusive at 16384 either way, while x and y need only be finite. Types 2, 3 and 7 are refused
  // when button is 0.
  const Case cases[] = {
      {"move", {32, 1, 10, 20, 0, 0, 0, 0}, 0},
      {"down without button", {32, 2, 1, 1, 0, 0, 0, 0}, -1},
      {"down with button", {32, 2, 1, 1, 0, 0, 1, 0}, 0},
      {"up without button", {32, 3, 1, 1, 0, 0, 0, 0}, -1},
      {"type 7 without button", {32, 7, 1, 1, 0, 0, 0, 0}, -1},
      {"type 8 with button 3", {32, 8, 1, 1, 0, 0, 3, 0}, 0},
      {"button 4", {32, 2, 1, 1, 0, 0, 4, 0}, -1},
      {"type 0", {32, 0, 1, 1, 0, 0, 0, 0}, -1},
      {"type 10", {32, 10, 1, 1, 0, 0, 0, 0}, -1},
      {"a at the limit", {32, 5, 0, 0, 16384, -16384, 0, 0}, 0},
      {"a past the limit", {32, 5, 0, 0, 16384.5f, 0, 0, 0}, -1},
      {"b past the limit", {32, 6, 0, 0, 0, -16385, 0, 0}, -1},
      {"NaN x", {32, 1, nan, 0, 0, 0, 0, 0}, -1},
      {"NaN b", {32, 1, 0, 0, 0, nan, 0, 0}, -1},
      {"infinite y", {32, 1, 0, inf, 0, 0, 0, 0}, -1},
      {"huge but finite x", {32, 1, 3e38f, 0, 0, 0, 0, 0}, 0},
      {"short size", {31, 1, 0, 0, 0, 0, 0, 0}, -1},
      {"reserved", {32, 1, 0, 0, 0, 0, 0, 1}, -1},
  };
  uint64_t queued = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(bkz3_ios_session_pointer(h.get(), &c.p), c.want) << c.what;
    if (c.want == 0) ++queued;
  }
  EXPECT_EQ(bkz3_ios_session_pointer(h.get(), nullptr), -1);
  EXPECT_EQ(count(), queued);
  const InputEvent e = entry(0);
  EXPECT_EQ(e.kind, InputEventKind::Pointer);
  // The payload is the caller's whole 32-byte record, size field included.
  EXPECT_EQ(std::memcmp(e.payload, &cases[0].p, 32), 0);
}

TEST_F(SessionInput, ActionsByProfile) {
  struct Case {
    const char* profile;
    uint32_t action;
    int32_t want;
    uint32_t scancode;
  };
  // An action number outside the known ones and an action the profile lacks both give -5; action 4
  // works for ivra but not for vexa. The scancode is compared only where 0 is wanted.
  const Case cases[] = {
      {"vexa", 1, 0, 40},         {"vexa", 2, 0, 41},
      {"vexa", 3, 0, 224},        {"vexa", 4, -5, 0},
      {"vexa", 5, -5, 0},         {"vexa", 6, 0, 82},
      {"vexa", 9, 0, 79},         {"vexa", 0, -5, 0},
      {"vexa", 10, -5, 0},        {"ivra", 4, 0, 42},
      {"selvarinth", 4, 0, 42},   {"selvarinth-rkt", 4, 0, 42},
      {"brenn", 4, -5, 0},        {"selvarinth-2021", 1, -5, 0},
      {"morivanta2-sp", 1, -5, 0}, {"classic-x68000", 7, 0, 81},
  };
  for (const Case& c : cases) {
    // A new session for each case leaves its queue empty, so entry(0) belongs to this case.
    start(c.profile);
    EXPECT_EQ(bkz3_ios_session_action(h.get(), c.action, 1), c.want)
        << c.profile << " " << c.action;
    if (c.want == 0) {
      uint32_t sc = 0;
      const InputEvent e = entry(0);
      // An accepted action is queued in the key layout: scancode in the first four bytes, then the
      // down flag.
      std::memcpy(&sc, e.payload, 4);
      EXPECT_EQ(sc, c.scancode) << c.profile << " " << c.action;
      EXPECT_EQ(e.payload[4], 1);
    }
  }
  EXPECT_EQ(bkz3_ios_session_action(h.get(), 1, 2), -1);
  EXPECT_EQ(bkz3_ios_session_action(nullptr, 1, 1), -1);
}

TEST_F(SessionInput, HookRequests) {
  start("pallowen");
  EXPECT_EQ(bkz3_ios_session_hook(h.get(), 1), 2);  // booting
  set_state(SessionState::Running);
  const uint64_t gen = h.s().input_generation;
  EXPECT_EQ(bkz3_ios_session_hook(h.get(), 1), 0);
  // While a hook 1 request is pending, both hooks answer -13.
  EXPECT_EQ(bkz3_ios_session_hook(h.get(), 1), -13);
  EXPECT_EQ(bkz3_ios_session_hook(h.get(), 2), -13);
  EXPECT_EQ(bkz3_ios_session_hook(h.get(), 3), -5);
  EXPECT_EQ(count(), 1u);
  InputEvent e = entry(0);
  EXPECT_EQ(e.kind, InputEventKind::Hook);
  uint64_t g = 0;
  uint32_t number = 0;
  // A hook entry carries the input generation in bytes 0 to 7 and the hook number in bytes 8 to
  // 11.
  std::memcpy(&g, e.payload, 8);
  std::memcpy(&number, e.payload + 8, 4);
  EXPECT_EQ(g, gen);
  EXPECT_EQ(number, 1u);
  // A pause voids the request: a new one is accepted after the resume.
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), 2), 0);
  EXPECT_EQ(bkz3_ios_session_hook(h.get(), 1), 2);
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), 1), 0);
  EXPECT_EQ(bkz3_ios_session_hook(h.get(), 2), 0);
  EXPECT_EQ(entry(0).kind, InputEventKind::Hook2);
  EXPECT_EQ(bkz3_ios_session_hook(h.get(), 2), 0);  // hook 2 sets nothing
  {
    HostLock lock(h.s().mutex);
    // Unlike a pending request, an active hook blocks only hook 1.
    h.s().hook_active = 1;
  }
  EXPECT_EQ(bkz3_ios_session_hook(h.get(), 1), -13);
  EXPECT_EQ(bkz3_ios_session_hook(h.get(), 2), 0);

  // The next profiles differ in what they offer: this one has hook 2 only, and vexa has neither.
  start("tavernoki2");
  set_state(SessionState::Running);
  EXPECT_EQ(bkz3_ios_session_hook(h.get(), 1), -5);
  EXPECT_EQ(bkz3_ios_session_hook(h.get(), 2), 0);

  start("vexa");
  set_state(SessionState::Running);
  EXPECT_EQ(bkz3_ios_session_hook(h.get(), 1), -5);
  EXPECT_EQ(bkz3_ios_session_hook(h.get(), 2), -5);

  start("ivra");
  set_state(SessionState::Running);
  // With the queue full, the request fails with -12 and must leave hook_pending at 0, or later
  // requests would be blocked by one that was never queued.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(key(40), 0);
  EXPECT_EQ(bkz3_ios_session_hook(h.get(), 1), -12);
  EXPECT_EQ(h.s().hook_pending, 0);
  ASSERT_EQ(bkz3_ios_session_request_stop(h.get()), 0);
  EXPECT_EQ(bkz3_ios_session_hook(h.get(), 1), 3);
  EXPECT_EQ(bkz3_ios_session_hook(nullptr, 1), -1);
}

TEST_F(SessionInput, ResetAndStopVoidHookRequests) {
  start("brenn");
  set_state(SessionState::Running);
  ASSERT_EQ(bkz3_ios_session_hook(h.get(), 1), 0);
  // Read after the first request. The reset and the stop each raise the generation by one, and the
  // hook request between them does not, which gives gen + 2 at the end.
  const uint64_t gen = h.s().input_generation;
  ASSERT_EQ(bkz3_ios_session_reset_input(h.get()), 0);
  EXPECT_EQ(h.s().hook_pending, 0);
  EXPECT_EQ(h.s().input_generation, gen + 1);
  EXPECT_EQ(bkz3_ios_session_hook(h.get(), 1), 0);
  ASSERT_EQ(bkz3_ios_session_request_stop(h.get()), 0);
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(h.s().hook_pending, 0);
  EXPECT_EQ(h.s().input_generation, gen + 2);
  EXPECT_EQ(bkz3_ios_session_reset_input(nullptr), -1);
}

}  // namespace
}  // namespace kz3::test
