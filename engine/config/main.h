// config/main.h: the engine's internal command line. engine main hands it an
// argument list; it parses the options, changes into the game folder, loads
// the game's INI files, selects the game and answers a RunConfig. It prints
// and "exits" like a command-line tool, but through the LogConsole: the
// exit hook records the status and the call answers ExitRequested.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>

#include "core/alloc.h"
#include "config/config.h"
#include "core/error.h"
#include "core/log.h"

namespace kz3 {

struct FileAccessContext;
struct FileReport;

// The process operations `main` reads the working directory with; kept in
// the restart record. (The library never replaces the host's process, so
// no exec operation is carried.)
struct ProcessOps {
  char* (*getcwd)(char* buf, size_t size) = nullptr;
  int (*chdir)(const char* path) = nullptr;
};
extern const ProcessOps kProcessOps;  // the system's getcwd and chdir

// A failure around the working directory, for restart_report.
struct DirFailure {
  std::string_view path;
  int err = 0;
  bool failed = false;  // true: changing back failed; false: getcwd failed
};

// Owned NUL-terminated copies of a list of texts, ending with a null entry.
class ArgVector {
 public:
  ArgVector() = default;
  ArgVector(ArgVector&& o) noexcept;
  ArgVector& operator=(ArgVector&& o) noexcept;
  ArgVector(const ArgVector&) = delete;
  ArgVector& operator=(const ArgVector&) = delete;
  ~ArgVector() { reset(); }

  // Each text is cut at its first NUL byte.
  static Result<ArgVector> copy_of(Allocator a,
                                   std::span<const std::string_view> args);
  void reset();

  size_t count() const { return count_; }  // without the null entry
  std::string_view operator[](size_t i) const { return {argv_[i], lens_[i]}; }
  char* const* argv() const { return argv_; }

 private:
  Allocator a_{};
  char** argv_ = nullptr;
  size_t* lens_ = nullptr;
  size_t count_ = 0;
};

struct RestartHook {
  void* ctx = nullptr;
  Error (*fn)(void* ctx) = nullptr;
  uint8_t enabled = 0;
};

struct RestartRecord {
  Allocator allocator{};
  ArgVector args;  // the arguments given to `main`
  ProcessOps process{};
  ConfigLoader* loader = nullptr;
  void (*report)(ConfigLoader& loader, const DirFailure& f) = nullptr;
  RestartHook restart_hook{};  // filled by engine main
  std::array<char, 4096> saved_dir{};  // NUL-terminated; empty when unknown
};

struct RunConfig {
  RestartRecord restart;
  Allocator allocator{};
  OwnedText ini_path;
  OwnedText kz3sdl2_path;  // none when no KZ3SDL2.INI was loaded
  uint8_t start_in_debugger = 0;
};

// What `main` answers when it did not fail: a RunConfig, or nothing (the
// help text was printed).
struct MainResult {
  bool configured = false;
  RunConfig config;
};

// The internal command line. `args[0]` is the program name.
Result<MainResult> main(std::span<const std::string_view> args,
                        ConfigLoader& loader, FileAccessContext& fac,
                        const ProcessOps& process);

enum class MainRequest : uint8_t { None, Help, Version };
struct MainOptionResult {
  Error error = Error::None;
  MainRequest request = MainRequest::None;
};

// Applies option `index` of the option table with its value text.
MainOptionResult main_handle_option(EngineOptions& o, size_t index,
                                    std::string_view value);

// The usage text: the long variant when selvarinth is the requested game.
std::string_view main_usage_text(const EngineOptions& o);

// Usage text and a line feed to the output stream, then `message` through
// main_print_error.
Error print_usage(LogConsole& console, const EngineOptions& o,
                  std::string_view message);

// The fatal printer: the host's hook, the error stream, exit status 1.
Error main_print_error(LogConsole& console, std::string_view text);

void restart_report(ConfigLoader& loader, const DirFailure& f);

void main_report_file_error(ConfigLoader& loader, const FileReport& r);

// "Game \"<id>\" not supported" through main_print_error.
Error main_report_unsupported_game(ConfigLoader& loader, std::string_view id);

// "vexa", "vexa-eng" or empty.
std::string_view main_detect_vexa_edition(std::string_view title);

bool main_mes_is_zmes(const EngineOptions& o);

void main_free_argv(RestartRecord& r);
void main_free_config(RunConfig& c);

// The exit status record of engine main's host interface.
struct ExitStatus {
  std::mutex mutex;
  uint32_t status = 0;
  uint8_t set = 0;
};
struct ExitStatusValue {
  uint32_t status = 0;
  bool set = false;
};
// Records the first status given; answers ExitRequested.
Error exit_status_record(ExitStatus& x, uint32_t status);
ExitStatusValue engine_exit_status(ExitStatus& x);

// "KZ3 runtime failure: <error name>\n" to the error stream.
void engine_failure_text(LogConsole& console, Error e);

}  // namespace kz3
