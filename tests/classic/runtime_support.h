// runtime_support.h: what the classic runtime's tests share: a launch of the
// real classic row over SDL's dummy drivers, with session hooks of the test
// (a scripted poll answer, the log lines, the published lines), a tick
// source of the test, a counting allocator, and the engine's own font; the
// injected events a wait reads; and a data set loaded from a game folder.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "containers_support.h"
#include "platform/facade_state.h"
#include "platform/platform.h"
#include "runtimes/classic/containers/classic_data.h"
#include "runtimes/classic/classic_hooks.h"
#include "support/test_heap.h"

namespace kz3::testing {

inline constexpr const char* kClassicTestFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// The millisecond clock the platform layer reads while a test runs.
inline std::atomic<uint64_t>& classic_ticks() {
  static std::atomic<uint64_t> t{1000};
  return t;
}
inline uint64_t classic_tick_source() { return classic_ticks().load(); }

// What the session hooks of a launch recorded.
struct ClassicSessionLog {
  std::string log;                   // every byte written to the runtime log
  std::vector<std::string> lines;    // published text lines
  std::vector<Error> poll_answers;   // answered in turn, then None
  int polls = 0;
  int presents = 0;

  static ClassicSessionLog& of(void* s) { return *static_cast<ClassicSessionLog*>(s); }
  static Error poll(Session& s) {
    ClassicSessionLog& l = of(&s);
    ++l.polls;
    if (l.poll_answers.empty()) return Error::None;
    const Error e = l.poll_answers.front();
    l.poll_answers.erase(l.poll_answers.begin());
    return e;
  }
  static bool log_write(void* s, const void* bytes, size_t n) {
    of(s).log.append(static_cast<const char*>(bytes), n);
    return true;
  }
  static uint8_t key_state(Session&, uint32_t) { return 0; }
  static void publish(void* s, const char* text, size_t n, const void*) {
    of(s).lines.emplace_back(text, n);
  }
  static void presented(void* s, SDL_Renderer*) { ++of(s).presents; }
};

// A classic runtime launched on a game folder through the real row; torn
// down at the end.
class ClassicLaunch {
 public:
  struct Options {
    std::string profile = "classic-pc98";
    std::string save;  // empty: no save folder
    float text_scale = 1.0f;
    uint8_t force_truetype = 0;
    bool count = false;  // allocate through the counting heap
  };

  explicit ClassicLaunch(const std::string& game_root) : ClassicLaunch(game_root, Options{}) {}
  ClassicLaunch(const std::string& game_root, const Options& o) : root_(game_root), save_(o.save) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    platform_testing_set_tick_source(classic_tick_source);
    SpecialLaunch a;
    if (o.count) a.allocator = heap.allocator();
    a.profile = o.profile;
    a.game_root = root_.c_str();
    a.save_root = save_.c_str();
    a.primary_font = kClassicTestFont;
    a.custom_font_flag = o.force_truetype;
    Session* s = reinterpret_cast<Session*>(static_cast<void*>(&session));
    a.hooks = {s, ClassicSessionLog::poll, ClassicSessionLog::log_write, s,
               ClassicSessionLog::key_state, 1};
    a.publisher = {&session, ClassicSessionLog::publish};
    a.text_scale = o.text_scale;
    rt = engine_launch_special(a);
    if (rt.payload) platform_set_present_hooks(&session, nullptr, ClassicSessionLog::presented);
  }
  ~ClassicLaunch() {
    if (rt.payload) {
      platform_set_present_hooks(nullptr, nullptr, nullptr);
      engine_special_teardown(rt);
    }
    platform_testing_set_tick_source(nullptr);
  }
  ClassicLaunch(const ClassicLaunch&) = delete;
  ClassicLaunch& operator=(const ClassicLaunch&) = delete;

  bool ok() const { return rt.payload != nullptr; }
  ClassicHost& host() { return *static_cast<ClassicHost*>(rt.payload); }
  ClassicMachine& machine() { return *host().machine; }
  uint32_t window_id() { return platform_get_window_id(host().video.window); }
  uint16_t word(uint32_t at) { return load_le16(machine().memory.bytes + at); }

  TestHeap heap;
  ClassicSessionLog session;
  SpecialRuntime rt;

 private:
  std::string root_;
  std::string save_;
};

// A quit event as SDL queues it.
inline void classic_push_quit() {
  alignas(8) uint8_t e[56] = {};
  const uint32_t type = 0x100;
  std::memcpy(e, &type, 4);
  platform_push_event(reinterpret_cast<SDL_Event*>(e));
}

// A data set loaded from a game folder, freed at the end.
struct LoadedData {
  explicit LoadedData(const std::string& root, Allocator a = {}) {
    Result<ClassicDataSet*> r = classic_machine_load(a, root);
    error = r.error;
    ds = r.ok() ? r.value : nullptr;
  }
  ~LoadedData() { classic_data_set_free(ds); }
  LoadedData(const LoadedData&) = delete;
  LoadedData& operator=(const LoadedData&) = delete;
  std::string read(std::string_view name, Error* e = nullptr) const {
    Result<OwnedBytes> b = classic_read_file(*ds, {}, name);
    if (e) *e = b.error;
    return b.ok() ? std::string(b.value.text()) : std::string();
  }
  ClassicDataSet* ds = nullptr;
  Error error = Error::None;
};

inline size_t classic_folder_entries(const std::string& folder) {
  size_t n = 0;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

}  // namespace kz3::testing
