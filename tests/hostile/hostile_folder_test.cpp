// Hostile game, save, cache and log folders driven through the plug-in table
// as a host program does (create, attach, start, poll until the end,
// destroy). Each case runs in a child process with a time limit, so a hang
// is a failure and not a stuck test; afterwards a sentinel folder beside the
// game must be exactly as it was.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kz3/plugin.h"
#include "runtime/engine_runtime.h"
#include "support/memory_window.h"
#include "support/unbuilt_module.h"

namespace kz3::test {
namespace {

// Builds a fresh temporary folder tree for each table row, lets the row spoil it, and compares a
// text report of the session with the strings the row expects. run_limited() forks; in the child,
// play() drives the session and gathers the callbacks' lines in one string, which a pipe carries
// back to the parent. The parent snapshots the sentinel before and after the child, then runs the
// row's own check while the folders still exist. g_out_lock guards the report string, since
// callbacks may arrive on the engine's thread.
constexpr int kCaseSeconds = 20;

// O_NONBLOCK keeps the open of a FIFO without a writer from hanging the test, and O_NOFOLLOW
// refuses a link as the last part of the path. A file that cannot be opened reads as empty.
std::string slurp(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

void put(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // A failed ASSERT leaves only this function: the caller carries on, with the failure recorded.
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Every entry below `dir` (links not followed) with its kind and contents.
void snapshot(const std::string& dir, const std::string& rel,
              std::map<std::string, std::string>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    // lstat describes the link itself, so a link to a folder is noted as a link and the walk stays
    // inside the tree.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      out[rel + name + "/"] = "dir";
      snapshot(path, rel + name + "/", out);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      out[rel + name] = "link " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode)) {
      // The link count is part of the value, so a new hard link to a sentinel file shows even if
      // its bytes are the same: "file 1 keep" would become "file 2 keep".
      out[rel + name] = "file " + std::to_string(st.st_nlink) + " " + slurp(path);
    } else {
      out[rel + name] = "other";
    }
  }
  ::closedir(d);
}

// Empties a folder before removing it, since rmdir takes only empty ones. Links are told apart
// with lstat and unlinked, not entered: several cases link to the sentinel, and following such a
// link would delete what lies behind it.
void remove_all(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = dir + "/" + name;
      struct stat st;
      if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        remove_all(path);
      else
        ::unlink(path.c_str());
    }
    ::closedir(d);
  }
  ::rmdir(dir.c_str());
}

struct Folders {
  std::string base, game, save, cache, sentinel;
  Folders() {
    char tmpl[] = "/tmp/kz3-hostile-XXXXXX";
    base = ::mkdtemp(tmpl) ? tmpl : "";
    game = base + "/game";
    // The save and cache folders are only named here, not created; a case that needs one
    // beforehand makes it itself.
    save = base + "/save";
    cache = base + "/cache";
    sentinel = base + "/sentinel";
    ::mkdir(game.c_str(), 0755);
    ::mkdir(sentinel.c_str(), 0755);
    // The word "secret" is a marker. The test searches each report for it, so a title read through
    // a link out of the game folder would show.
    put(sentinel + "/secret.ini", "[CONFIG]\r\nTITLE=secret\r\n");
    put(sentinel + "/user.log", "keep");
  }
  ~Folders() {
    if (!base.empty()) remove_all(base);
  }
};

// What a host asks for: the create record's strings and what it does
// between create and start.
struct Request {
  std::string save, cache, profile, request;
  // Called in the child, so what it does to the folders is seen by the parent, but what it does to
  // variables is not.
  std::function<void(const Folders&)> after_create;
};

// Host callbacks of the child: every log line and event, one per line.
// SDL's own messages reach the log callback on the engine's thread.
std::mutex g_out_lock;
void on_log(void* user, int32_t level, const char*, const char* text) {
  auto* out = static_cast<std::string*>(user);
  std::lock_guard<std::mutex> lock(g_out_lock);
  *out += "log " + std::to_string(level) + " " + text + "\n";
}
void on_event(void* user, const char* kind, const char* json) {
  auto* out = static_cast<std::string*>(user);
  std::lock_guard<std::mutex> lock(g_out_lock);
  *out += std::string("event ") + kind + " " + json + "\n";
}

// The host program: what it received, then "end N" with the last poll's
// answer, or "refused" when create answered nothing.
std::string play(const Folders& f, const Request& r) {
  const PluginTable* t = bv_android_engine_plugin_v1();
  std::string out;
  HostCreateInfo info{};
  info.game_root = f.game.c_str();
  info.save_root = r.save.c_str();
  // An empty cache, profile or request is passed as null, meaning not given; the save path is
  // passed as it is.
  info.cache_root = r.cache.empty() ? nullptr : r.cache.c_str();
  info.profile = r.profile.empty() ? nullptr : r.profile.c_str();
  info.request = r.request.empty() ? nullptr : r.request.c_str();
  HostCallbacks cb{};
  cb.user = &out;
  cb.log = on_log;
  cb.event = on_event;
  HostPluginSession* s = t->create(&info, &cb);
  if (!s) return out + "refused\n";
  if (r.after_create) r.after_create(f);
  kz3::testing::MemoryWindow window(640, 480);
  Kz3NativeWindow handle = window.handle();
  int32_t p = t->attach_view(s, &handle, 640, 480, 1.0f);
  // p keeps the first failing answer: a nonzero attach_view skips start, and a nonzero start skips
  // the polling. That number ends up in the "end" line.
  if (p == 0) p = t->start(s);
  if (p == 0) {
    do {
      // A positive answer means the session is still running; zero or a negative number ends the
      // loop.
      p = t->poll(s);
      ::usleep(2000);
    } while (p > 0);
  }
  t->request_stop(s);
  t->destroy(s);
  // The report is put together only after destroy, because callbacks write to `out` while the
  // session lives.
  return out + "end " + std::to_string(p) + "\n";
}

struct Outcome {
  bool ended = false;
  std::string report;
};

// Runs play() in a child; a child still running after the limit is killed.
Outcome run_limited(const Folders& f, const Request& r) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Nothing is sent until play() returns, so a child that hangs in it leaves an empty report.
    const std::string report = play(f, r);
    size_t done = 0;
    // A pipe may take fewer bytes than offered, so writing goes on from where the last write
    // stopped.
    while (done < report.size()) {
      const ssize_t w = ::write(fds[1], report.data() + done, report.size() - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  Outcome o;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kCaseSeconds);
  for (;;) {
    // The time left is worked out anew on each pass, so a report arriving in pieces cannot stretch
    // the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fds[0], POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    // read gives 0 once no process holds the write end. The parent has closed its own copy, so
    // this happens when the child exits.
    if (n <= 0) {
      o.ended = true;
      break;
    }
    o.report.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  // Without the kill, the waitpid below could block for as long as the child hangs.
  if (!o.ended) ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  // A crash closes the pipe too and looks like an end at first; only a normal exit with status 0
  // counts.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) o.ended = false;
  return o;
}

void fifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

struct Case {
  const char* what;
  std::function<void(const Folders&, Request&)> make;
  std::vector<const char*> report_has;  // lines of the host's report
  std::function<void(const Folders&)> check = nullptr;
};

TEST(PluginHostileFolders, EachCaseEndsStaysInsideAndAnswersItsResult) {
  // A game whose module is not built: its sessions end with UnsupportedGame.
  // selvarinth stands in, with an empty module row, so that the case does
  // not move whenever another game's module lands.
  const kz3::testing::UnbuiltModule no_module(kz3::GameId::Selvarinth);
  const std::string unbuilt = "[CONFIG]\r\nTITLE=Selvarinth\r\n";
  const Case cases[] = {
      {"FIFO KZ3ENG.INI beside the game's INI",
       [&](const Folders& f, Request&) {
         fifo(f.game + "/KZ3ENG.INI");
         put(f.game + "/KZ3WIN.INI", unbuilt);
       },
       {"UnsupportedGame", "end -1"}},
      {"FIFO KZ3WIN_CHS.INI alone",
       [&](const Folders& f, Request&) { fifo(f.game + "/KZ3WIN_CHS.INI"); },
       {"KZ3 profile could not be determined", "refused"}},
      {"FIFO KZ3WIN.INI, profile detected",
       [&](const Folders& f, Request&) { fifo(f.game + "/KZ3WIN.INI"); },
       {"KZ3 profile could not be determined", "refused"}},
      {"FIFO KZ3WIN.INI, profile given",
       [&](const Folders& f, Request& r) {
         fifo(f.game + "/KZ3WIN.INI");
         // With the profile given, create succeeds and the failure comes later, so the report
         // closes with "end -1" and not with "refused" as in the row above.
         r.profile = "vexa";
       },
       {"Couldn't find KZ3WIN.INI", "end -1"}},
      {"FIFO KZ3SDL2.INI",
       [&](const Folders& f, Request&) {
         put(f.game + "/KZ3WIN.INI", unbuilt);
         fifo(f.game + "/KZ3SDL2.INI");
       },
       // An overlay that is not a regular file ends detection: not detected.
       {"KZ3 profile could not be determined", "refused"}},
      {"FIFO HOOK.INI",
       [&](const Folders& f, Request&) {
         put(f.game + "/KZ3WIN.INI", unbuilt);
         fifo(f.game + "/HOOK.INI");
       },
       {"end -1"}},
      {"FIFO disk1.dat",
       [&](const Folders& f, Request&) {
         put(f.game + "/KZ3WIN.INI", unbuilt);
         fifo(f.game + "/disk1.dat");
       },
       {"end -1"}},
      {"KZ3WIN.INI links outside, detected",
       [&](const Folders& f, Request&) {
         // The target is resolved from the folder holding the link, so "../sentinel" leads from
         // the game folder to its neighbour.
         ASSERT_EQ(::symlink("../sentinel/secret.ini", (f.game + "/KZ3WIN.INI").c_str()), 0);
       },
       {"refused"}},
      {"KZ3WIN.INI links outside, profile given",
       [&](const Folders& f, Request& r) {
         ASSERT_EQ(::symlink("../sentinel/secret.ini", (f.game + "/KZ3WIN.INI").c_str()), 0);
         r.profile = "vexa";
       },
       {"end -1"}},
      {"a link loop",
       [&](const Folders& f, Request& r) {
         // The link names itself, so following it fails with ELOOP.
         ASSERT_EQ(::symlink("KZ3WIN.INI", (f.game + "/KZ3WIN.INI").c_str()), 0);
         r.profile = "vexa";
       },
       {"end -1"}},
      {"a folder where the INI file belongs",
       [&](const Folders& f, Request& r) {
         ::mkdir((f.game + "/KZ3WIN.INI").c_str(), 0755);
         r.profile = "vexa";
       },
       {"end -1"}},
      {"a 4 GiB sparse INI file",
       [&](const Folders& f, Request& r) {
         const int fd = ::open((f.game + "/KZ3WIN.INI").c_str(), O_WRONLY | O_CREAT, 0600);
         ASSERT_GE(fd, 0);
         // ftruncate sets the length without writing data, so the file takes almost no disk space.
         // Its 4,294,967,296 bytes are one more than an unsigned 32-bit size can hold.
         ASSERT_EQ(::ftruncate(fd, off_t{4} << 30), 0);
         ::close(fd);
         r.profile = "vexa";
       },
       {"File too large", "end -1"}},
      {"the save folder inside the game folder",
       [&](const Folders& f, Request& r) {
         put(f.game + "/KZ3WIN.INI", unbuilt);
         r.save = f.game + "/sv";
         r.cache.clear();
       },
       {"bkz3_ios_session_create failed (-14) for profile selvarinth", "refused"},
       [](const Folders& f) {
         std::map<std::string, std::string> game;
         snapshot(f.game, "", game);
         // The one entry is KZ3WIN.INI; a created save folder would add "sv/" and make it two.
         EXPECT_EQ(game.size(), 1u) << "the game folder gained entries";
       }},
      {"the default cache is a link outside",
       [&](const Folders& f, Request& r) {
         put(f.game + "/KZ3WIN.INI", unbuilt);
         r.cache.clear();
         // play() passes the cleared cache as null, which makes the engine use its default,
         // cache_kz3 in the base folder. The link has to stand under that very name.
         ASSERT_EQ(::symlink("sentinel", (f.base + "/cache_kz3").c_str()), 0);
       },
       {"Rejected symlinked or unwritable cache folder.", "refused"}},
      {"the cache's log folder is a link outside",
       [&](const Folders& f, Request&) {
         put(f.game + "/KZ3WIN.INI", unbuilt);
         ::mkdir(f.cache.c_str(), 0755);
         ASSERT_EQ(::symlink("../sentinel", (f.cache + "/kz3_logs").c_str()), 0);
       },
       {"Rejected symlinked or unwritable cache folder.", "refused"}},
      {"the host's log path names a file outside",
       [&](const Folders& f, Request& r) {
         put(f.game + "/KZ3WIN.INI", unbuilt);
         r.request = "{\"log_path\":\"" + f.sentinel + "/user.log\"}";
       },
       {"UnsupportedGame", "end -1"},
       [](const Folders& f) {
         // The session's own log in the cache must hold the result, while the comparison of the
         // sentinel shows that user.log still says "keep".
         EXPECT_NE(slurp(f.cache + "/kz3_logs/kz3_runtime.log").find("UnsupportedGame"),
                   std::string::npos);
       }},
      {"the requested log folder is gone before the start",
       [&](const Folders& f, Request& r) {
         put(f.game + "/KZ3WIN.INI", unbuilt);
         r.request = "{\"log_path\":\"" + f.cache + "/logs/run.log\"}";
         // create has already accepted the log path when the folder goes, so the session has to
         // fall back to kz3_logs and say so there.
         r.after_create = [](const Folders& g) { remove_all(g.cache + "/logs"); };
       },
       {"UnsupportedGame", "end -1"},
       [](const Folders& f) {
         const std::string log = slurp(f.cache + "/kz3_logs/kz3_runtime.log");
         EXPECT_NE(log.find("/logs/run.log cannot be written; this session logs here"),
                   std::string::npos)
             << log;
         EXPECT_NE(log.find("UnsupportedGame"), std::string::npos) << log;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folders f;
    ASSERT_FALSE(f.base.empty());
    Request r;
    r.save = f.save;
    r.cache = f.cache;
    // make() runs after the defaults are set, so a row can replace or clear them.
    c.make(f, r);
    std::map<std::string, std::string> before;
    // Taken after make(), so only changes made during the session can differ.
    snapshot(f.sentinel, "", before);
    const Outcome o = run_limited(f, r);
    EXPECT_TRUE(o.ended) << "no end within " << kCaseSeconds << " s\n" << o.report;
    // Each string must occur somewhere in the report; their order is not checked.
    for (const char* want : c.report_has)
      EXPECT_NE(o.report.find(want), std::string::npos) << want << "\n" << o.report;
    EXPECT_EQ(o.report.find("secret"), std::string::npos) << o.report;
    std::map<std::string, std::string> after;
    snapshot(f.sentinel, "", after);
    EXPECT_EQ(before, after);
    if (c.check) c.check(f);
  }
}

}  // namespace
}  // namespace kz3::test
