// session_fixture.h: what the session tests share: a temporary folder tree
// with game, save and resource folders and a log path, a create record built
// from it, a stand-in engine body and a stand-in platform layer.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "kz3/session.h"
#include "session/session.h"
#include "session/session_seams.h"
#include "session/session_testing.h"
#include "support/file_tree.h"

namespace kz3::test {

namespace fs = std::filesystem;

// A canonical temporary folder holding game/, save/, res/ and log/.
class TempTree {
 public:
  TempTree() : root_(testing::make_temp_folder("kz3-session-")) {
    EXPECT_FALSE(root_.empty());
    if (root_.empty()) return;
    for (const char* d : {"game", "save", "res", "log"}) fs::create_directories(path(d));
  }
  ~TempTree() {
    if (!root_.empty()) testing::remove_tree(root_);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  std::string path(const std::string& rel = "") const {
    return rel.empty() ? root_ : root_ + "/" + rel;
  }
  std::string mkdir(const std::string& rel) const {
    fs::create_directories(path(rel));
    return path(rel);
  }
  std::string touch(const std::string& rel, const std::string& bytes = "") const {
    std::ofstream(path(rel), std::ios::binary) << bytes;
    return path(rel);
  }
  std::string log() const { return path("log/kz3.log"); }
  std::string read(const std::string& abs) const {
    std::ifstream f(abs, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

 private:
  std::string root_;
};

// The create record with owned strings; fields may be changed before make().
struct ConfigStrings {
  std::string game, save, res, log, profile = "vexa";
  std::optional<std::string> config, font;
  uint32_t size = sizeof(SessionCreateConfig);
  uint32_t abi = BKZ3_IOS_ABI_VERSION;
  uint32_t flags = 0;
  uint32_t reserved = 0;
  bool null_profile = false;

  explicit ConfigStrings(const TempTree& t)
      : game(t.path("game")), save(t.path("save")), res(t.path("res")),
        log(t.log()) {}

  SessionCreateConfig make() const {
    SessionCreateConfig c{};
    c.size = size;
    c.abi_version = abi;
    c.game_root = game.c_str();
    c.save_root = save.c_str();
    c.resource_dir = res.c_str();
    c.log_path = log.c_str();
    c.profile = null_profile ? nullptr : profile.c_str();
    c.config_path = config ? config->c_str() : nullptr;
    c.font_path = font ? font->c_str() : nullptr;
    c.flags = flags;
    c.reserved = reserved;
    return c;
  }
};

// Installs a stand-in engine body for the life of the object.
class EngineBody {
 public:
  using Fn = std::function<EngineMainResult(Session&)>;
  explicit EngineBody(Fn fn) {
    std::lock_guard<std::mutex> g(lock());
    body() = std::move(fn);
    session_testing_set_engine_main(trampoline);
  }
  ~EngineBody() {
    session_testing_set_engine_main(nullptr);
    std::lock_guard<std::mutex> g(lock());
    body() = nullptr;
  }
  EngineBody(const EngineBody&) = delete;
  EngineBody& operator=(const EngineBody&) = delete;

 private:
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static Fn& body() {
    static Fn f;
    return f;
  }
  static EngineMainResult trampoline(Session& s) {
    Fn fn;
    {
      std::lock_guard<std::mutex> g(lock());
      fn = body();
    }
    return fn ? fn(s) : EngineMainResult{0, Error::Unexpected};
  }
};

// An engine body that acts as a running engine until the host stops it:
// it marks the state running and drains the input queue as the poll would.
inline EngineMainResult run_until_stopped(Session& s) {
  HostLock lock(s.mutex);
  if (!s.stop_requested) s.state = SessionState::Running;
  while (!s.stop_requested) {
    s.input_count = 0;
    ++s.poll_count;
    s.cond.wait_until(s.mutex, host_monotonic_ns() + 2000000);
  }
  return {0, Error::None};
}

// A platform layer that records what the session asks of it. Like the real
// one it keeps a copy of the host's record: the window it holds is known by
// the record's ctx.
struct FakePlatform {
  static inline std::atomic<int> attach_calls{0}, detach_calls{0},
      refresh_calls{0}, shutdown_calls{0}, virtual_mouse{-1}, pointer_cursor{-1};
  static inline std::atomic<int32_t> attach_answer{1}, detach_answer{1},
      refresh_answer{1}, overlay{0};
  static inline std::atomic<bool> text_input{false};
  static inline std::atomic<void*> attached{nullptr};  // ctx of the held window
  // Called inside refresh_view, as the platform would run its own work.
  static inline std::function<void()> on_refresh;

  static void reset() {
    attach_calls = detach_calls = refresh_calls = shutdown_calls = 0;
    virtual_mouse = pointer_cursor = -1;
    attach_answer = detach_answer = refresh_answer = 1;
    overlay = 0;
    text_input = false;
    attached = nullptr;
    on_refresh = nullptr;
  }
  static int32_t attach(Kz3NativeWindow* w) {
    ++attach_calls;
    if (attach_answer == 1) attached = w->ctx;
    return attach_answer;
  }
  static int32_t refresh() {
    ++refresh_calls;
    if (on_refresh) on_refresh();
    return refresh_answer;
  }
  static int32_t detach(Kz3NativeWindow* w) {
    ++detach_calls;
    if (detach_answer == 1 && (!w || w->ctx == attached)) attached = nullptr;
    return detach_answer;
  }
  static void shutdown() { ++shutdown_calls; }
  static bool text() { return text_input; }
  static int32_t overlay_visible() { return overlay; }
  static void set_virtual_mouse(int32_t on) { virtual_mouse = on; }
  static void set_pointer_cursor(int32_t on) { pointer_cursor = on; }

  static constexpr SessionPlatformOps kOps = {
      1, attach, refresh, detach, shutdown, text, overlay_visible,
      set_virtual_mouse, set_pointer_cursor};
};

// Installs the fake platform for the life of the object.
class PlatformScope {
 public:
  PlatformScope() {
    FakePlatform::reset();
    session_testing_set_platform(&FakePlatform::kOps);
  }
  ~PlatformScope() {
    session_testing_set_platform(nullptr);
    FakePlatform::reset();
  }
};

// Owns a created Session and releases it whatever state a test left it in.
class SessionHandle {
 public:
  SessionHandle() = default;
  explicit SessionHandle(Bkz3Session* h) : h_(h) {}
  ~SessionHandle() { release(); }
  SessionHandle(const SessionHandle&) = delete;
  SessionHandle& operator=(const SessionHandle&) = delete;

  Bkz3Session* get() const { return h_; }
  Bkz3Session** out() { return &h_; }
  Session& s() const { return *session_from_handle(h_); }
  // Forget the handle (after a destroy or abandon that the test made).
  void forget() { h_ = nullptr; }
  void release() {
    if (!h_) return;
    (void)bkz3_ios_session_request_stop(h_);
    EXPECT_EQ(bkz3_ios_session_join(h_, 10000), 0);
    if (bkz3_ios_session_destroy(h_) != 0) {
      EXPECT_EQ(bkz3_ios_session_abandon(h_), 0);
    }
    h_ = nullptr;
  }

 private:
  Bkz3Session* h_ = nullptr;
};

inline SessionInfo info_of(Bkz3Session* h) {
  SessionInfo info{};
  info.size = sizeof info;
  EXPECT_EQ(bkz3_ios_session_get_info(h, &info), 0);
  return info;
}

inline std::string error_text_of(Bkz3Session* h) {
  SessionError err{};
  err.size = sizeof err;
  if (bkz3_ios_session_get_error(h, 0, &err) != 0) return "";
  return std::string(err.text);
}

// Waits until the state is terminal (the engine body has ended).
inline void wait_terminal(Bkz3Session* h) {
  Session& s = *session_from_handle(h);
  HostLock lock(s.mutex);
  const uint64_t deadline = host_monotonic_ns() + 10000000000ull;
  while (!session_state_terminal(s.state) && host_monotonic_ns() < deadline)
    s.cond.wait_until(s.mutex, deadline);
}

}  // namespace kz3::test
