// The session exports against the real platform layer (SDL's dummy video
// driver): an attached in-memory view receives the presented frame and is
// acquired and released exactly once, the host's record need not outlive the
// attach, refused tables leave nothing attached, the host switches reach
// the facade's cursor overlay and text input, and the view exports never
// hold the Session's mutex into the facade while its window listener takes
// that mutex inside the facade's lock.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "runtime/session_hooks.h"
#include "session/session_fixture.h"
#include "support/memory_window.h"

namespace kz3::test {
namespace {

using kz3::testing::MemoryWindow;

constexpr uint32_t kRed = 0xFF0000FFu;  // bytes R, G, B, A = 255, 0, 0, 255

class SessionRealPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    session_testing_set_platform(nullptr);  // the facade
    ASSERT_EQ(platform_init_subsystems(kPlatformInitVideo), 0);
    SessionCreateConfig c = cs.make();
    ASSERT_EQ(bkz3_ios_session_create(&c, h.out()), 0);
  }
  void TearDown() override {
    h.release();
    platform_set_window_listener(nullptr, nullptr);
    for (SDL_Renderer* r : renderers_) platform_destroy_renderer(r);
    for (SDL_Window* w : windows_) platform_destroy_window(w);
    platform_detach_native_window(nullptr);
    platform_shutdown_presentation();
    platform_quit_subsystems(kPlatformInitVideo);
  }

  // A shown facade window of w x h with its renderer, as the engine makes.
  SDL_Renderer* game_window(int32_t w, int32_t hh, SDL_Window** out = nullptr) {
    SDL_Window* window = platform_create_window("game", 0, 0, w, hh, 0);
    EXPECT_NE(window, nullptr);
    SDL_Renderer* r = window ? platform_create_renderer(window, -1, 0) : nullptr;
    EXPECT_NE(r, nullptr);
    if (window) windows_.push_back(window);
    if (r) renderers_.push_back(r);
    if (out) *out = window;
    return r;
  }
  void present_red(SDL_Renderer* r) {
    ASSERT_EQ(platform_set_draw_color(r, 255, 0, 0, 255), 0);
    ASSERT_EQ(platform_render_clear(r), 0);
    platform_present_frame(r);
  }
  void set_surface(void* handle) {
    HostLock lock(h.s().mutex);
    h.s().surface_handle = handle;
  }
  uint32_t flags() { return info_of(h.get()).flags; }

  TempTree t;
  ConfigStrings cs{t};
  EngineBody body{run_until_stopped};
  SessionHandle h;
  std::vector<SDL_Window*> windows_;
  std::vector<SDL_Renderer*> renderers_;
};

TEST_F(SessionRealPlatform, AttachedViewReceivesThePresentedFrame) {
  MemoryWindow view(64, 40);
  Kz3NativeWindow record = view.handle();
  platform_set_view_size(64, 40, 1.0f);  // the host's view, as the plug-in sets it
  ASSERT_EQ(bkz3_ios_session_attach_view(h.get(), &record), 0);
  EXPECT_EQ(view.refs, 1);
  EXPECT_EQ(t.read(t.log()), "");  // nothing is missing any more

  SDL_Renderer* r = game_window(64, 40);
  present_red(r);
  ASSERT_EQ(view.posts, 1);
  EXPECT_EQ(view.buffer_width(), 64);
  EXPECT_EQ(view.buffer_height(), 40);
  EXPECT_EQ(view.px(0, 0), kRed);
  EXPECT_EQ(view.px(63, 39), kRed);
  EXPECT_TRUE(view.padding_untouched());

  // A refresh re-applies the view: the next present asks for the geometry
  // again.
  set_surface(reinterpret_cast<void*>(0x5000));
  const int geometry_before = view.geometry_calls;
  EXPECT_EQ(bkz3_ios_session_refresh_view(h.get()), 0);
  present_red(r);
  EXPECT_EQ(view.posts, 2);
  EXPECT_EQ(view.geometry_calls, geometry_before + 1);
  set_surface(nullptr);

  ASSERT_EQ(bkz3_ios_session_detach_view(h.get()), 0);
  EXPECT_EQ(view.refs, 0);
  EXPECT_EQ(view.acquires, 1);
  EXPECT_EQ(view.releases, 1);
  present_red(r);
  EXPECT_EQ(view.posts, 2);  // no longer the facade's window
}

TEST_F(SessionRealPlatform, TheHostNeedNotKeepItsRecord) {
  MemoryWindow view(32, 20);
  auto record = std::make_unique<Kz3NativeWindow>(view.handle());
  ASSERT_EQ(bkz3_ios_session_attach_view(h.get(), record.get()), 0);
  record.reset();  // freed: detach must not read it
  ASSERT_EQ(bkz3_ios_session_detach_view(h.get()), 0);
  EXPECT_EQ(view.refs, 0);
  EXPECT_EQ(view.releases, 1);

  // Freeing the Session releases a view the host never detached.
  record = std::make_unique<Kz3NativeWindow>(view.handle());
  ASSERT_EQ(bkz3_ios_session_attach_view(h.get(), record.get()), 0);
  record.reset();
  EXPECT_EQ(view.refs, 1);
  ASSERT_EQ(bkz3_ios_session_abandon(h.get()), 0);
  h.forget();
  EXPECT_EQ(view.refs, 0);
  EXPECT_EQ(view.releases, 2);
}

TEST_F(SessionRealPlatform, RefusedTablesLeaveNothingAttached) {
  MemoryWindow view(32, 20);
  const Kz3NativeWindowOps good = *view.handle().ops;
  struct Case {
    const char* what;
    void (*spoil)(Kz3NativeWindowOps&);
  };
  const Case cases[] = {
      {"version 0", [](Kz3NativeWindowOps& o) { o.version = 0; }},
      {"short table", [](Kz3NativeWindowOps& o) { o.size = sizeof o - 8; }},
      {"no lock", [](Kz3NativeWindowOps& o) { o.lock = nullptr; }},
      {"no release", [](Kz3NativeWindowOps& o) { o.release = nullptr; }},
  };
  for (const Case& c : cases) {
    Kz3NativeWindowOps ops = good;
    c.spoil(ops);
    Kz3NativeWindow record{&ops, view.handle().ctx};
    EXPECT_EQ(bkz3_ios_session_attach_view(h.get(), &record), -2) << c.what;
    EXPECT_EQ(h.s().native_view, nullptr) << c.what;
  }
  Kz3NativeWindow empty{};
  EXPECT_EQ(bkz3_ios_session_attach_view(h.get(), &empty), -2);
  EXPECT_EQ(view.acquires, 0);
  EXPECT_EQ(bkz3_ios_session_detach_view(h.get()), 0);  // nothing to release
}

TEST_F(SessionRealPlatform, HostSwitchesReachTheFacade) {
  EXPECT_EQ(flags() & BKZ3_SESSION_FLAG_CURSOR_OVERLAY, 0u);
  FacadeCursor* arrow = platform_create_system_cursor(0);
  ASSERT_NE(arrow, nullptr);
  struct Step {
    int32_t (*set)(Bkz3Session*, uint32_t);
    uint32_t on;
    bool overlay;
  };
  const Step steps[] = {
      {bkz3_ios_session_set_virtual_mouse_active, 1, true},
      {bkz3_ios_session_set_virtual_mouse_active, 0, false},
      {bkz3_ios_session_set_pointer_cursor_active, 1, true},
      {bkz3_ios_session_set_pointer_cursor_active, 0, false},
  };
  for (const Step& st : steps) {
    ASSERT_EQ(st.set(h.get(), st.on), 0);
    EXPECT_EQ(platform_is_cursor_overlay_visible() != 0, st.overlay);
    EXPECT_EQ((flags() & BKZ3_SESSION_FLAG_CURSOR_OVERLAY) != 0, st.overlay);
  }
  platform_free_cursor(arrow);

  // Text is taken only while the facade's text input is on.
  {
    HostLock lock(h.s().mutex);
    h.s().state = SessionState::Running;
  }
  EXPECT_EQ(bkz3_ios_session_text(h.get(), "a", 1), 2);
  platform_start_text_input();
  EXPECT_NE(flags() & BKZ3_SESSION_FLAG_TEXT_INPUT, 0u);
  EXPECT_EQ(bkz3_ios_session_text(h.get(), "a", 1), 0);
  platform_stop_text_input();
  EXPECT_EQ(bkz3_ios_session_text(h.get(), "b", 1), 2);
  EXPECT_EQ(flags() & BKZ3_SESSION_FLAG_TEXT_INPUT, 0u);
}

// The facade calls its window listener inside its own lock, and the
// engine's listener (session_set_surface) takes the Session's mutex. A
// refresh that held that mutex into the facade would deadlock against it.
TEST_F(SessionRealPlatform, RefreshRacesTheEnginesWindowListener) {
  MemoryWindow view(32, 20);
  Kz3NativeWindow record = view.handle();
  ASSERT_EQ(bkz3_ios_session_attach_view(h.get(), &record), 0);
  SDL_Window* window = nullptr;
  game_window(32, 20, &window);
  ASSERT_NE(window, nullptr);
  // The listener only records a surface while an engine is attached; the
  // record is never dereferenced here.
  alignas(64) static unsigned char engine_stand_in[64];
  {
    HostLock lock(h.s().mutex);
    h.s().engine = reinterpret_cast<Engine*>(engine_stand_in);
  }
  platform_set_window_listener(&h.s(), session_set_surface);
  set_surface(reinterpret_cast<void*>(0x5000));
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::thread engine([&] {
    do {
      platform_make_current_window(window);
      started = true;
    } while (!done);
  });
  // The refreshes overlap the window changes only once the engine runs.
  while (!started) std::this_thread::yield();
  for (int i = 0; i < 2000; ++i)
    ASSERT_EQ(bkz3_ios_session_refresh_view(h.get()), 0) << i;
  done = true;
  engine.join();
  platform_set_window_listener(nullptr, nullptr);
  {
    HostLock lock(h.s().mutex);
    EXPECT_EQ(h.s().surface_width, 32u);
    EXPECT_EQ(h.s().surface_height, 20u);
    EXPECT_EQ(h.s().surface_handle, static_cast<void*>(window));
    h.s().engine = nullptr;
  }
  set_surface(nullptr);
  ASSERT_EQ(bkz3_ios_session_detach_view(h.get()), 0);
}

}  // namespace
}  // namespace kz3::test
