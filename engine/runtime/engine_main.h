// runtime/engine_main.h: the body of the engine thread and the HostInterface, the
// engine's view of its host for one run of the normal path: the runtime-log
// streams, the save folder, the session hooks, the configuration records the
// internal command line fills, the exit record and the run's errors.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "core/alloc.h"
#include "config/config.h"
#include "core/error.h"
#include "core/log.h"
#include "config/main.h"
#include "audio/movie_diag.h"
#include "files/file.h"
#include "runtime/engine_record.h"
#include "session/session.h"

namespace kz3 {

// The fixed build identifier shown in diagnostics and by --version.
inline constexpr std::string_view kEngineBuildId =
    "6b7a33e1c0d4f2a95e18b3c7d60a4f9e2c81b5d3";
static_assert(kEngineBuildId.size() == 40);

enum class HostInterfaceState : uint8_t {
  New = 0,
  CommandLine = 1,
  Configured = 2,
  EngineRunning = 3,
  Finished = 4,
  Deinitialized = 5,
};

// Where a recorded error arose.
enum class HostErrorKind : uint8_t { CommandLine = 1, SetUp = 2, Run = 3 };
struct HostErrorSlot {
  Error code = Error::None;
  HostErrorKind kind = HostErrorKind::CommandLine;
  uint8_t set = 0;
};

// The output record's fatal sink and exit hook, for the file reader.
struct HostResultSink {
  LogConsole* output = nullptr;
  HostInterface* host = nullptr;
  ExitHook exit_hook{};
};

struct HostExtraHook {
  void* ctx = nullptr;
  void (*fn)(void* ctx) = nullptr;
  uint8_t enabled = 0;
};

struct HostInterface {
  explicit HostInterface(Allocator a)
      : allocator(a), options(a), config_loader_storage() {}
  HostInterface(const HostInterface&) = delete;
  HostInterface& operator=(const HostInterface&) = delete;

  Allocator allocator{};
  std::string_view resource_dir;
  std::string_view build_id;
  FILE* stdout_stream = nullptr;
  FILE* stderr_stream = nullptr;
  uint8_t streams_valid = 0;
  ProcessOps process_ops{};
  HostExtraHook extra_hook{};
  Session* session = nullptr;
  HostHooks hooks{};
  uint8_t hooks_enabled = 0;
  std::string_view translation_font_path;
  int32_t save_dir = -1;
  uint8_t save_dir_valid = 0;
  float text_scale = 1.0f;
  uint8_t loader_flag = 0;
  uint8_t host_flag = 1;
  OwnedText resource_dir_copy;
  OwnedText build_id_copy;
  LogConsole output{};
  EngineOptions options;
  GameProfile game_profile{};
  ConfigLoader config_loader_storage;
  HostResultSink result_sink{};
  FileAccessContext file_read_context{};
  RunConfig run_config{};
  uint8_t run_config_valid = 0;
  Engine* engine = nullptr;
  // The exit record of the exit hooks; its run_state is the
  // HostInterfaceState.
  HostExitRecord exit{};
  HostErrorSlot first_error{};
  HostErrorSlot second_error{};
  // The movie catalogue's hook (context: this record).
  MovieDiagHook movie_diag{};

  ConfigLoader& config_loader() { return config_loader_storage; }
  HostInterfaceState state() const {
    return static_cast<HostInterfaceState>(exit.run_state);
  }
  void set_state(HostInterfaceState s) { exit.run_state = static_cast<uint8_t>(s); }
};

// The engine thread's body.
EngineMainResult engine_main(Session& session);

// Tears down and frees the engine run of a HostInterface and the
// HostInterface itself.
Error engine_shutdown(HostInterface* host);

// The argument list engine main hands the internal command line (views of
// the Session's texts): the one a tool gave with session_set_main_args, else
// the one built from the profile; answers the count.
size_t engine_main_args(const Session& s, std::string_view (&args)[kSessionMainArgsMax]);

// Whether the profile runs on one of the special runtimes.
bool engine_profile_is_special(std::string_view profile);

// The movie catalogue's hook engine main stores in the HostInterface: the
// Engine comes from the host record (none yet: MovieEngineNotConstructed).
Error movie_diag_report(void* host, const MovieDiagnostic& d);

}  // namespace kz3
