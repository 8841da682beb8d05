// test_engine.h: a stand-in for the Engine's set-up and run, installed at the
// seam engine main calls. It opens a 640x480 window through the platform
// facade, attaches to the Session, and loops on the poll hook as the input
// step would, keeping every event the facade lets through. Its present
// fills the frame with one colour and presents it through the facade.
#pragma once

#include <SDL.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "config/config.h"
#include "config/main.h"
#include "platform/platform.h"
#include "runtime/engine_record.h"
#include "session/session.h"
#include "session/session_fixture.h"
#include "runtime/session_hooks.h"

namespace kz3::test {

struct TestEngineState {
  std::mutex lock;
  std::vector<SDL_Event> events;  // what platform_poll_event delivered
  std::atomic<int> runs{0};
  std::atomic<int> presents{0};
  std::atomic<int> dirty_marks{0};
  std::atomic<int> menu_calls{0};
  std::atomic<bool> menu_opens{false};
  std::atomic<bool> restart_once{false};  // the first run asks to run again
  std::atomic<SessionState> state_at_start[4];
  std::atomic<uint32_t> colour{0xFF3366CCu};  // R 0xCC, G 0x66, B 0x33, A 0xFF
  std::atomic<Error> run_error{Error::None};
  // A display_hidden value for the engine thread to take before its next
  // poll (-1: none); only that thread writes the Engine's field.
  std::atomic<int> hide_display{-1};
  std::atomic<int32_t> music_volume{-1};  // the options as the Engine got them  // after the loop, unless a stop
  // A sleep through the host's sleep hook once attached (0: none): 1 while
  // it sleeps, 2 once it returned with sleep_answer.
  std::atomic<uint32_t> sleep_ms{0};
  std::atomic<int> sleeping{0};
  std::atomic<Error> sleep_answer{Error::None};
  Engine* engine = nullptr;

  void reset() {
    std::lock_guard<std::mutex> g(lock);
    events.clear();
    runs = 0;
    presents = 0;
    dirty_marks = 0;
    menu_calls = 0;
    menu_opens = false;
    restart_once = false;
    colour = 0xFF3366CCu;
    run_error.store(Error::None);
    music_volume = -1;
    hide_display = -1;
    sleep_ms = 0;
    sleeping = 0;
    sleep_answer.store(Error::None);
    engine = nullptr;
  }
  std::vector<SDL_Event> take_events() {
    std::lock_guard<std::mutex> g(lock);
    return events;
  }
};

inline TestEngineState& test_engine() {
  static TestEngineState st;
  return st;
}

inline void test_reset_pacing(Engine&) {}
inline void test_mark_dirty(Engine&) { ++test_engine().dirty_marks; }
inline Error test_present(Engine& e) {
  const uint32_t c = test_engine().colour;
  if (platform_set_draw_color(e.gfx.renderer, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF,
                              c >> 24) != 0 ||
      platform_render_clear(e.gfx.renderer) != 0)
    return Error::NativeFailure;
  platform_present_frame(e.gfx.renderer);
  ++test_engine().presents;
  return Error::None;
}
inline void test_clear_latch(GameDriverState&) {}
inline Error test_menu(GameDriverState&, bool* opened) {
  ++test_engine().menu_calls;
  *opened = test_engine().menu_opens;
  return Error::None;
}
inline const EngineServiceOps kTestServices = {test_reset_pacing, test_mark_dirty,
                                               test_present, test_clear_latch, test_menu};

inline EngineRunResult test_engine_run(Engine& e, uint8_t) {
  TestEngineState& st = test_engine();
  const int run = st.runs++;
  if (run < 4) {
    HostLock lock(e.session->mutex);
    st.state_at_start[run] = e.session->state;
  }
  e.setup_phase = 1;
  st.music_volume = e.options->music_volume;
  if (platform_init_subsystems(kPlatformInitVideo) != 0) return {0, Error::NativeFailure};
  SDL_Window* w = platform_create_window("kz3", 0, 0, 640, 480, 0);
  SDL_Renderer* r = w ? platform_create_renderer(w, -1, 0) : nullptr;
  if (!r || platform_set_logical_size(r, 640, 480) != 0) return {0, Error::NativeFailure};
  e.gfx.window = w;
  e.gfx.renderer = r;
  e.gfx.window_id = platform_get_window_id(w);
  e.gfx.screen_width = 640;
  e.gfx.screen_height = 480;
  e.services = &kTestServices;
  e.setup_phase = 2;
  {
    std::lock_guard<std::mutex> g(st.lock);
    st.engine = &e;
  }
  if (run == 0 && st.restart_once) {
    RestartHook& hook = e.run_config->restart.restart_hook;
    return {0, hook.enabled && hook.fn ? hook.fn(hook.ctx) : Error::Unexpected};
  }
  e.setup_phase = 3;
  Error err = e.host.attach(*e.session, e);
  if (err == Error::None && st.sleep_ms != 0) {
    st.sleeping = 1;
    st.sleep_answer.store(e.host.sleep(*e.session, st.sleep_ms));
    st.sleeping = 2;
    err = st.sleep_answer.load();
  }
  while (err == Error::None) {
    SDL_Event ev;
    while (platform_poll_event(&ev) == 1) {
      std::lock_guard<std::mutex> g(st.lock);
      st.events.push_back(ev);
    }
    usleep(1000);
    if (const int hide = st.hide_display.exchange(-1); hide >= 0)
      e.gfx.display_hidden = static_cast<uint8_t>(hide);
    err = e.host.poll(*e.session);
  }
  if (err == Error::HostStopRequested && st.run_error != Error::None) return {0, st.run_error};
  return {0, err};
}

inline Error test_engine_teardown(Engine& e) {
  {
    std::lock_guard<std::mutex> g(test_engine().lock);
    test_engine().engine = nullptr;
  }
  if (e.gfx.renderer) platform_destroy_renderer(e.gfx.renderer);
  if (e.gfx.window) platform_destroy_window(e.gfx.window);
  if (e.setup_phase != 0) platform_quit_subsystems(kPlatformInitVideo);
  e.gfx.renderer = nullptr;
  e.gfx.window = nullptr;
  e.setup_phase = 4;
  return Error::None;
}

inline const EngineInstanceOps kTestInstance = {test_engine_run, test_engine_teardown};

// Installs the stand-in for the life of the object.
class TestEngineScope {
 public:
  TestEngineScope() {
    test_engine().reset();
    engine_testing_set_instance(&kTestInstance);
  }
  ~TestEngineScope() { engine_testing_set_instance(nullptr); }
  TestEngineScope(const TestEngineScope&) = delete;
  TestEngineScope& operator=(const TestEngineScope&) = delete;
};

// Waits until pred() holds (checked under the Session's mutex) or 10 s pass.
template <class Pred>
inline bool wait_for(Session& s, Pred pred) {
  const uint64_t deadline = host_monotonic_ns() + 10000000000ull;
  for (;;) {
    {
      HostLock lock(s.mutex);
      if (pred()) return true;
    }
    if (host_monotonic_ns() >= deadline) return false;
    usleep(1000);
  }
}

template <class Pred>
inline bool wait_until(Pred pred) {
  const uint64_t deadline = host_monotonic_ns() + 10000000000ull;
  while (!pred()) {
    if (host_monotonic_ns() >= deadline) return false;
    usleep(1000);
  }
  return true;
}

inline bool tagged(const SDL_Event& ev) { return platform_event_is_tagged(&ev); }

// A Session on temporary folders whose engine thread runs engine main.
class EngineMain : public ::testing::Test {
 protected:
  void SetUp() override { cs.profile = "vexa"; }
  void TearDown() override { h.release(); }
  void start() {
    SessionCreateConfig c = cs.make();
    ASSERT_EQ(bkz3_ios_session_create(&c, h.out()), 0);
    ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
  }
  void start_running() {
    tree.touch("game/KZ3WIN.INI", "[CONFIG]\r\n");
    start();
    ASSERT_TRUE(wait_for(h.s(), [&] { return h.s().state == SessionState::Running; }));
  }
  // The events the stand-in engine received of one SDL type.
  std::vector<SDL_Event> events_of(uint32_t type) {
    std::vector<SDL_Event> out;
    for (const SDL_Event& ev : test_engine().take_events())
      if (ev.type == type) out.push_back(ev);
    return out;
  }
  void stop_and_join() {
    ASSERT_EQ(bkz3_ios_session_request_stop(h.get()), 0);
    ASSERT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
  }

  TempTree tree;
  ConfigStrings cs{tree};
  SessionHandle h;
};

}  // namespace kz3::test
