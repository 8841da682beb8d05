// engine_fixture.h: what the set-up tests share: game folders with a
// KZ3WIN.INI and a loose START.MES, the resource folder's fonts copied from
// the system's, a stand-in module for the vorimel family (its record, start
// and release as the tests need them), a recorded audio device, counting
// file hooks, and an Engine built by hand the way engine main fills one.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/main.h"
#include "platform/platform.h"
#include "files/file.h"
#include "runtime/engine_record.h"
#include "runtime/engine_runtime.h"
#include "runtime/engine_setup.h"
#include "support/engine_stand_in.h"
#include "support/file_tree.h"
#include "support/memory_console.h"
#include "support/test_heap.h"

namespace kz3::test {

namespace fs = std::filesystem;

// The set-up's font names, filled from fonts every build machine has.
inline bool copy_fonts(const std::string& res) {
  fs::create_directories(res + "/fonts");
  struct Copy {
    const char* from;
    const char* to;
  };
  const Copy copies[] = {
      {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "DotGothic16-Regular.ttf"},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "Kosugi-Regular.ttf"},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "NotoSansJP-Thin.ttf"},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "wine_tahoma.ttf"}};
  for (const Copy& c : copies) {
    std::error_code ec;
    fs::copy_file(c.from, res + "/fonts/" + c.to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      ADD_FAILURE() << "font " << c.from << " is missing: install fonts-dejavu-core";
      return false;
    }
  }
  return true;
}

// --- The stand-in module -------------------------------------------------------

struct ModuleLog {
  std::mutex lock;
  std::vector<std::string> events;
  std::atomic<int> constructs{0}, starts{0}, releases{0};
  std::atomic<Error> start_answer{Error::None};
  void add(std::string s) {
    std::lock_guard<std::mutex> g(lock);
    events.push_back(std::move(s));
  }
};
inline ModuleLog& module_log() {
  static ModuleLog log;
  return log;
}

// Payload word 2 links the engine service table, as the family's record does.
inline Error stand_in_construct(EngineModuleContext& c) {
  ++module_log().constructs;
  return kz3::testing::stand_in_link_services(c);
}
// Command 16 with 0xFFFFFF in its second u32, as the family's starts send.
inline Error stand_in_start(EngineModuleContext& c) {
  ++module_log().starts;
  EngineCommand cmd;
  cmd.number = EngineCommandKind::TextColours;
  engine_command_set_field(cmd, 1, 0xFFFFFF);
  if (Error e = c.rt.services.command(c.rt.services.context, cmd); e != Error::None) return e;
  return module_log().start_answer.load();
}
inline Error stand_in_release(EngineModuleContext&) {
  ++module_log().releases;
  return Error::None;
}
inline const GameModuleRow kStandInModule = {stand_in_construct, stand_in_start, nullptr,
                                             stand_in_release};

// Installs the stand-in for the vorimel family for the life of the object.
class StandInModules {
 public:
  StandInModules() {
    ModuleLog& l = module_log();
    {
      std::lock_guard<std::mutex> g(l.lock);
      l.events.clear();
    }
    l.constructs = l.starts = l.releases = 0;
    l.start_answer.store(Error::None);
    for (GameId g : {GameId::Tesparole, GameId::Vorimel, GameId::Sirenhal})
      engine_testing_set_module(g, &kStandInModule);
  }
  ~StandInModules() {
    for (GameId g : {GameId::Tesparole, GameId::Vorimel, GameId::Sirenhal})
      engine_testing_set_module(g, nullptr);
  }
};

// --- A recorded audio device -----------------------------------------------------

struct AudioRecord {
  std::mutex lock;
  std::vector<std::string> calls;
  std::atomic<int> opens{0};
  void add(const char* s) {
    std::lock_guard<std::mutex> g(lock);
    calls.emplace_back(s);
  }
};
inline AudioRecord& audio_record() {
  static AudioRecord r;
  return r;
}
inline const AudioDeviceInterface kRecordedDevice = {
    [](const char*, int32_t, const PlatformAudioSpec*, PlatformAudioSpec*, int32_t) -> uint32_t {
      audio_record().add("open");
      return 7;
    },
    [](uint32_t, int32_t on) { audio_record().add(on ? "pause" : "resume"); },
    [](uint32_t) { audio_record().add("lock"); },
    [](uint32_t) { audio_record().add("unlock"); },
    [](uint32_t) { audio_record().add("close"); }};

// --- Counting file hooks -----------------------------------------------------------

inline std::atomic<int>& file_opens() {
  static std::atomic<int> n{0};
  return n;
}
inline const FileHookTable& counting_file_hooks() {
  static const FileHookTable t = [] {
    FileHookTable h = kFileHooks;
    h.open_rb = [](void* ctx, FileAccessContext& fac, std::string_view path) {
      ++file_opens();
      return kFileHooks.open_rb(ctx, fac, path);
    };
    return h;
  }();
  return t;
}

// --- An Engine built by hand --------------------------------------------------------

// A game folder, save folder and resource folder; the working directory is
// the game folder while the rig lives.
struct EngineRig {
  explicit EngineRig(GameId game, testing::TestHeap* heap = nullptr)
      : root(testing::make_temp_folder("kz3-engine-")),
        alloc(heap ? heap->allocator() : Allocator{}),
        options(Allocator{}) {
    for (const char* d : {"game", "save", "res"}) fs::create_directories(root + "/" + d);
    fonts_ok = copy_fonts(root + "/res");
    testing::write_file(root + "/game/KZ3WIN.INI", "[CONFIG]\r\n");
    testing::write_file(root + "/game/START.MES", std::string(1, '\0'));
    char here[4096];
    cwd = getcwd(here, sizeof here) ? here : "";
    EXPECT_EQ(chdir((root + "/game").c_str()), 0);
    save_fd = ::open((root + "/save").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    res = root + "/res";
    EXPECT_EQ(config_set_string(options, options.start_mes, "START.MES", false), Error::None);
    options.controller_enabled = 0;
    this->game = game;
  }
  ~EngineRig() {
    release();
    if (save_fd >= 0) ::close(save_fd);
    if (!cwd.empty()) EXPECT_EQ(chdir(cwd.c_str()), 0);
    testing::remove_tree(root);
  }
  // The Engine as engine main fills it; false when an allocation failed.
  bool make() {
    e = allocator_new<Engine>(alloc);
    d = allocator_new<GameDriverState>(alloc);
    memory = static_cast<uint8_t*>(allocator_alloc(alloc, kVmMemorySize, 8));
    if (!e || !d || !memory) return false;
    std::memset(memory, 0, kVmMemorySize);
    d->allocator = alloc;
    d->game = game;
    e->allocator = alloc;
    e->options = &options;
    e->resource_dir = res;
    e->run_config = &run_config;
    e->output = &console.console;
    e->save_dir = save_fd;
    e->save_dir_valid = 1;
    e->driver_state = d;
    e->vm_memory = memory;
    e->vm_memory_size = kVmMemorySize;
    e->game = game;
    return true;
  }
  void release() {
    if (memory) allocator_free(alloc, memory, kVmMemorySize, 8);
    if (d) allocator_delete(alloc, d);
    if (e) allocator_delete(alloc, e);
    memory = nullptr;
    d = nullptr;
    e = nullptr;
  }
  std::string path(const std::string& rel) const { return root + "/" + rel; }

  std::string root, res, cwd;
  Allocator alloc;
  EngineOptions options;
  RunConfig run_config;
  testing::MemoryConsole console;
  int save_fd = -1;
  GameId game;
  bool fonts_ok = false;
  Engine* e = nullptr;
  GameDriverState* d = nullptr;
  uint8_t* memory = nullptr;
};

}  // namespace kz3::test
