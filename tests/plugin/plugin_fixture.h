// plugin_fixture.h: what the plug-in adapter tests share: folders for a
// create record, a recorder of the host callbacks, a platform layer that
// records the adapter's settings, a test fixture that holds them all, and
// engine bodies that keep a session running with or without taking its input.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kz3/plugin.h"
#include "plugin/host_seams.h"
#include "plugin/host_session.h"
#include "session/session_fixture.h"

namespace kz3::test {

// Everything the host's callbacks received.
struct Recorder {
  struct Log {
    int32_t level;
    std::string tag, text;
  };
  std::mutex lock;
  std::vector<Log> logs;
  std::vector<std::pair<std::string, std::string>> events;

  static void on_log(void* user, int32_t level, const char* tag, const char* text) {
    auto* r = static_cast<Recorder*>(user);
    std::lock_guard<std::mutex> g(r->lock);
    r->logs.push_back({level, tag, text});
  }
  static void on_event(void* user, const char* kind, const char* json) {
    auto* r = static_cast<Recorder*>(user);
    std::lock_guard<std::mutex> g(r->lock);
    r->events.emplace_back(kind, json);
  }
  HostCallbacks callbacks() { return HostCallbacks{this, on_log, on_event, {}}; }
  bool logged(int32_t level, const std::string& text) {
    std::lock_guard<std::mutex> g(lock);
    for (const Log& l : logs)
      if (l.level == level && l.text == text && l.tag == "kz3") return true;
    return false;
  }
  std::vector<std::string> texts_at(int32_t level) {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> out;
    for (const Log& l : logs)
      if (l.level == level) out.push_back(l.text);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock);
    logs.clear();
    events.clear();
  }
};

// A platform layer that records each setting as a line ("mute 1").
struct HostPlatformRecorder {
  static inline std::mutex lock;
  static inline std::vector<std::string> calls;
  static inline int32_t reopen_answer = 1;
  static inline int32_t frame_answer = -1;
  static inline int32_t frame_width = 0, frame_height = 0;
  static inline HostLogCallbackFn log_fn = nullptr;

  static void add(const std::string& line) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(line);
  }
  static std::string num(double v) {
    char t[32];
    std::snprintf(t, sizeof t, "%.3f", v);
    return t;
  }
  static void reset() {
    std::lock_guard<std::mutex> g(lock);
    calls.clear();
    reopen_answer = 1;
    frame_answer = -1;
    frame_width = frame_height = 0;
    log_fn = nullptr;
  }
  static std::vector<std::string> taken() {
    std::lock_guard<std::mutex> g(lock);
    return std::exchange(calls, {});
  }
  static constexpr HostPlatformOps kOps = {
      [](HostLogCallbackFn fn, void*) {
        log_fn = fn;
        add(fn ? "log set" : "log cleared");
      },
      [](int32_t on) { add("mute " + std::to_string(on)); },
      [](float v) { add("volume " + num(v)); },
      [](int32_t on) { add("super " + std::to_string(on)); },
      [](int32_t mode) { add("presentation " + std::to_string(mode)); },
      [](int32_t on) { add("scanlines " + std::to_string(on)); },
      [](int32_t w, int32_t h, float d) {
        add("view " + std::to_string(w) + "x" + std::to_string(h) + " " + num(d));
      },
      [](Kz3NativeWindow* win, int32_t w, int32_t h, float d) {
        add(std::string(win ? "window" : "no window") + " " + std::to_string(w) + "x" +
            std::to_string(h) + " " + num(d));
      },
      [] { add("reopen requested"); },
      [] {
        add("reopen");
        return reopen_answer;
      },
      [] { add("audio reset"); },
      [](void*, uint64_t, int32_t* w, int32_t* h) {
        add("copy frame");
        *w = frame_width;
        *h = frame_height;
        return frame_answer;
      },
      [](int32_t priority, const char* tag, const char* text) {
        add("android " + std::to_string(priority) + " " + tag + " " + text);
      },
  };
};

// Installs the recording platform (adapter side) and the session's fake
// platform for the life of the object.
class HostPlatformScope {
 public:
  HostPlatformScope() {
    HostPlatformRecorder::reset();
    host_testing_set_platform(&HostPlatformRecorder::kOps);
  }
  ~HostPlatformScope() {
    host_testing_set_platform(nullptr);
    HostPlatformRecorder::reset();
  }
  HostPlatformScope(const HostPlatformScope&) = delete;
  HostPlatformScope& operator=(const HostPlatformScope&) = delete;

 private:
  PlatformScope session_platform_;
};

// A running engine that never takes its input: the queue fills up.
inline EngineMainResult run_without_draining(Session& s) {
  HostLock lock(s.mutex);
  if (!s.stop_requested) s.state = SessionState::Running;
  while (!s.stop_requested) s.cond.wait_until(s.mutex, host_monotonic_ns() + 2000000);
  return {0, Error::None};
}

// The strings of a create record; fields may be changed before make().
struct CreateStrings {
  std::string game, save, cache, profile = "vexa", request;
  const char* resource_dir = nullptr;
  int32_t view_mode = 0, screen_filter = 0, fps_limit = 0;
  float text_scale = 0;
  uint32_t user_muted = 0;

  explicit CreateStrings(const TempTree& t)
      : game(t.mkdir("game")), save(t.path("save")), cache(t.path("cache")) {}

  HostCreateInfo make() const {
    HostCreateInfo info{};
    info.game_root = game.c_str();
    info.save_root = save.c_str();
    info.cache_root = cache.c_str();
    info.resource_dir = resource_dir;
    info.profile = profile.c_str();
    info.request = request.empty() ? nullptr : request.c_str();
    info.view_mode = view_mode;
    info.screen_filter = screen_filter;
    info.fps_limit = fps_limit;
    info.text_scale = text_scale;
    info.user_muted = user_muted;
    return info;
  }
};

// Owns a wrapper from create and destroys it at the end of the test.
class Plugin {
 public:
  Plugin() = default;
  explicit Plugin(HostPluginSession* s) : s_(s) {}
  ~Plugin() { destroy(); }
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
  HostPluginSession* get() const { return s_; }
  HostPluginSession* operator->() const { return s_; }
  Session& engine() const { return *session_from_handle(s_->engine); }
  void destroy() {
    if (s_) host_plugin_destroy(std::exchange(s_, nullptr));
  }

 private:
  HostPluginSession* s_ = nullptr;
};

// The recording platforms, folders, a create record and a recorder of the
// host callbacks; create() makes a wrapper from them.
class PluginTest : public ::testing::Test {
 protected:
  HostPlatformScope platform_;
  TempTree tree_;
  CreateStrings args_{tree_};
  Recorder rec_;

  HostPluginSession* create() {
    const HostCreateInfo info = args_.make();
    const HostCallbacks cb = rec_.callbacks();
    return host_plugin_create(&info, &cb);
  }
};

// A native window the tests hand over; nothing draws into it.
inline Kz3NativeWindow* test_window() {
  static Kz3NativeWindow window{nullptr, nullptr};
  return &window;
}

}  // namespace kz3::test
