// config_fixture.h: what the configuration tests share: a LogConsole over
// memory streams that records the fatal texts and the exit status, a
// temporary game and save folder (the game folder becomes the current
// directory), and a ready ConfigLoader around EngineOptions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/main.h"
#include "files/file.h"
#include "support/file_tree.h"
#include "support/memory_console.h"

namespace kz3::testing {

// A LogConsole whose streams are memory streams.
class TestConsole : public MemoryConsole {
 public:
  TestConsole() {
    console.exit_hook = ExitHook{this, &TestConsole::on_exit};
    console.fatal_report = FatalReportHook{this, &TestConsole::on_fatal, 1};
  }
  std::optional<uint32_t> status() {
    const ExitStatusValue v = engine_exit_status(exit);
    return v.set ? std::optional<uint32_t>(v.status) : std::nullopt;
  }

  ExitStatus exit;
  std::vector<std::string> fatal_texts;

 private:
  static Error on_exit(void* ctx, uint32_t status) {
    return exit_status_record(static_cast<TestConsole*>(ctx)->exit, status);
  }
  static Error on_fatal(void* ctx, const char* text, size_t len) {
    static_cast<TestConsole*>(ctx)->fatal_texts.emplace_back(text, len);
    return Error::None;
  }
};

// The game folder, the save folder and a folder outside both.
struct TempFolders : TempTree {
  TempFolders() : TempTree("kz3-config-") {}
};

inline constexpr std::string_view kBuildId = "0123456789abcdef0123456789abcdef01234567";

// EngineOptions, GameProfile and ConfigLoader wired as engine main wires
// them, with the command line's unconfined file context.
struct ConfigHarness {
  ConfigHarness() {
    loader.options = &options;
    loader.profile = &profile;
    loader.console = &con.console;
    loader.version = kBuildId;
    options.diag_hook = ConfigDiagHook{&loader, cfg_handler_cb};
    fac.warn_sink = WarningSink{&con.console, &loader, config_loader_set_sticky_cb};
    fac.warn = file_read_warn;
    fac.root_dir = 0;
    fac.confined = 0;
  }

  Result<MainResult> run(std::vector<std::string_view> args,
                         const ProcessOps& process = kProcessOps) {
    return main(args, loader, fac, process);
  }

  TestConsole con;
  EngineOptions options;
  GameProfile profile;
  ConfigLoader loader;
  FileAccessContext fac;
};

inline std::string text_of(const OwnedText& t) {
  return text_present(t) ? std::string(t.text()) : std::string("<none>");
}

}  // namespace kz3::testing
