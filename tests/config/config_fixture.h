// config_fixture.h: what the configuration tests share: a LogConsole over
// memory streams that records the fatal texts and the exit status, a
// temporary game and save folder (the game folder becomes the current
// directory), and a ready ConfigLoader around EngineOptions.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config.h"
#include "main.h"
#include "qolib/file.h"

namespace kz3::testing {

// A LogConsole whose streams are memory streams.
class TestConsole {
 public:
  TestConsole() {
    console.out = open_memstream(&out_buf_, &out_len_);
    console.err = open_memstream(&err_buf_, &err_len_);
    console.exit_hook = ExitHook{this, &TestConsole::on_exit};
    console.fatal_report = FatalReportHook{this, &TestConsole::on_fatal, 1};
  }
  ~TestConsole() {
    std::fclose(console.out);
    std::fclose(console.err);
    std::free(out_buf_);
    std::free(err_buf_);
  }
  TestConsole(const TestConsole&) = delete;
  TestConsole& operator=(const TestConsole&) = delete;

  std::string out() {
    std::fflush(console.out);
    return std::string(out_buf_, out_len_);
  }
  std::string err() {
    std::fflush(console.err);
    return std::string(err_buf_, err_len_);
  }
  std::optional<uint32_t> status() {
    const ExitStatusValue v = engine_exit_status(exit);
    return v.set ? std::optional<uint32_t>(v.status) : std::nullopt;
  }

  LogConsole console;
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

  char* out_buf_ = nullptr;
  size_t out_len_ = 0;
  char* err_buf_ = nullptr;
  size_t err_len_ = 0;
};

inline void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_EQ(std::fclose(f), 0);
}

inline std::string read_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

inline std::set<std::string> list_dir(const std::string& path) {
  std::set<std::string> names;
  DIR* d = opendir(path.c_str());
  if (!d) return names;
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.insert(n);
  }
  closedir(d);
  return names;
}

// base/game (the current directory while the folder lives) and base/save
// (also open as a directory handle). The old directory comes back at the end.
class TempFolders {
 public:
  TempFolders() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kz3-config-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    char real[PATH_MAX];
    if (!realpath(tmpl.c_str(), real)) std::abort();
    base = real;
    game = base + "/game";
    save = base + "/save";
    mkdir(game.c_str(), 0755);
    mkdir(save.c_str(), 0755);
    if (!getcwd(old_cwd_, sizeof old_cwd_)) std::abort();
    if (chdir(game.c_str()) != 0) std::abort();
    save_fd = open(save.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (save_fd < 0) std::abort();
  }
  ~TempFolders() {
    close(save_fd);
    if (chdir(old_cwd_) != 0) std::perror("chdir");
    nftw(base.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
  TempFolders(const TempFolders&) = delete;
  TempFolders& operator=(const TempFolders&) = delete;

  std::string cwd() const {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
  }

  std::string base, game, save;
  int save_fd = -1;

 private:
  static int remove_entry(const char* p, const struct stat*, int, FTW*) { return remove(p); }
  char old_cwd_[PATH_MAX];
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
