// kz3-main: runs engine main on an argument list of its own. It links the
// static library, creates a Session through the session functions as a host
// does, and hands engine main the command line given after "--" in place of
// the one built from the profile: switches no host passes (-d, the console
// debugger on standard input) and games without a profile run this way;
// --experimental-games lets engine main admit the games it refuses by
// default (ostrel), a testing aid. The runtime log (and so the debugger's
// console) goes to standard error, the first line the game shows to
// standard output ("line " and the text); the engine-state document and a
// PNG of the view can be kept once it shows.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern "C" {
#include "host_files.h"
}
#include "host_window.h"
#include "kz3/session.h"
#include "session/session.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int32_t kViewWidth = 640;
constexpr int32_t kViewHeight = 480;
// The largest engine-state document, and its NUL.
constexpr size_t kStateCapacity = 262144 + 1;

void usage(FILE* f) {
  std::fprintf(
      f,
      "usage: kz3-main --game-root DIR --save DIR --resources DIR --log FILE\n"
      "                [--profile NAME] [--state FILE] [--capture FILE.png] [--click]\n"
      "                [--experimental-games] -- ARGUMENT...\n"
      "  runs the game folder DIR with engine main on the command line ARGUMENT...\n"
      "  (options of the engine, then the configuration file or game folder)\n"
      "  --profile NAME  the session's profile (default: the value of --game in\n"
      "                  the arguments)\n"
      "  --state FILE    writes the engine-state document once the first line shows\n"
      "  --capture FILE  writes the view as a PNG once the first line shows\n"
      "  --click         then clicks the middle of the view, so an input wait ends\n"
      "  --experimental-games\n"
      "                  engine main admits the games it refuses by default\n"
      "                  (ostrel); a testing aid\n"
      "  the runtime log goes to standard error, the first line to standard output;\n"
      "  the exit status is the game's\n");
}

volatile sig_atomic_t g_interrupted = 0;
void on_signal(int) { g_interrupted = 1; }

struct Options {
  const char* game_root = nullptr;
  const char* save = nullptr;
  const char* resources = nullptr;
  const char* log = nullptr;
  const char* profile = nullptr;
  const char* state = nullptr;
  const char* capture = nullptr;
  bool click = false;
  bool experimental_games = false;
  std::vector<std::string_view> args;
};

// Answers 0, or the exit status after a message.
int parse(int argc, char** argv, Options* o) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--") break;
    if (a == "--click") {
      o->click = true;
      continue;
    }
    if (a == "--experimental-games") {
      o->experimental_games = true;
      continue;
    }
    const char** slot = a == "--game-root"   ? &o->game_root
                        : a == "--save"      ? &o->save
                        : a == "--resources" ? &o->resources
                        : a == "--log"       ? &o->log
                        : a == "--profile"   ? &o->profile
                        : a == "--state"     ? &o->state
                        : a == "--capture"   ? &o->capture
                                             : nullptr;
    if (!slot || i + 1 >= argc) {
      std::fprintf(stderr, "kz3-main: %s %s\n", argv[i], slot ? "needs a value" : "is unknown");
      return kExitUsage;
    }
    *slot = argv[++i];
  }
  if (i >= argc || !o->game_root || !o->save || !o->resources || !o->log) {
    usage(stderr);
    return kExitUsage;
  }
  o->args.push_back("kz3-main");
  for (++i; i < argc; ++i) {
    o->args.push_back(argv[i]);
    if (!o->profile && o->args.size() >= 3 && o->args[o->args.size() - 2] == "--game")
      o->profile = argv[i];
  }
  if (o->args.size() < 2 || o->args.size() > kz3::kSessionMainArgsMax) {
    std::fprintf(stderr, "kz3-main: give 1 to %zu engine arguments after --\n",
                 kz3::kSessionMainArgsMax - 1);
    return kExitUsage;
  }
  if (!o->profile) {
    std::fprintf(stderr, "kz3-main: no --profile, and no --game among the arguments\n");
    return kExitUsage;
  }
  return 0;
}

// An absolute path for the session's create record (the file or folder need
// not exist yet when `must_exist` is false: its folder must).
std::string absolute(const char* path, bool must_exist) {
  if (char* real = realpath(path, nullptr)) {
    std::string out(real);
    std::free(real);
    return out;
  }
  if (must_exist) return {};
  const std::string p(path);
  const size_t slash = p.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : p.substr(0, slash ? slash : 1);
  const std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  char* real = realpath(folder.c_str(), nullptr);
  if (!real || base.empty()) {
    std::free(real);
    return {};
  }
  std::string out = std::string(real) + (std::strcmp(real, "/") ? "/" : "") + base;
  std::free(real);
  return out;
}

// Copies what the runtime log gained since the last call to standard error.
struct LogForward {
  int fd = -1;
  uint64_t offset = 0;

  void pump(Bkz3Session* session) {
    if (fd < 0) {
      uint64_t start = 0;
      fd = kz3::session_log_reader(session, &start);
      if (fd < 0) return;
      offset = start;
    }
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      offset += static_cast<uint64_t>(n);
      (void)!std::fwrite(buffer, 1, static_cast<size_t>(n), stderr);
      std::fflush(stderr);
    }
  }
  ~LogForward() {
    if (fd >= 0) ::close(fd);
  }
};

bool write_state(Bkz3Session* session, const char* path) {
  std::vector<char> json(kStateCapacity);
  uint64_t length = 0;
  if (bkz3_ios_session_copy_diagnostics_json(session, json.data(), json.size(), &length) != 0 ||
      length >= json.size()) {
    std::fprintf(stderr, "kz3-main: the engine-state document could not be copied\n");
    return false;
  }
  FILE* f = std::fopen(path, "wb");
  bool ok = f && std::fwrite(json.data(), 1, length, f) == length;
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "kz3-main: cannot write %s: %s\n", path, std::strerror(errno));
  return ok;
}

bool write_capture(Bkz3Session* session, const char* path) {
  std::vector<uint8_t> pixels(size_t{kViewWidth} * kViewHeight * 4);
  CaptureInfo info{};
  info.size = sizeof info;
  uint64_t size = 0;
  if (bkz3_ios_session_request_capture(session) != 0 ||
      bkz3_ios_session_wait_capture(session, 5000) != 0 ||
      bkz3_ios_session_copy_capture(session, &info, pixels.data(), pixels.size(), &size) != 0 ||
      size != uint64_t{info.width} * info.height * 4) {
    std::fprintf(stderr, "kz3-main: no frame could be captured\n");
    return false;
  }
  if (png_write_rgb(path, pixels.data(), static_cast<int32_t>(info.width),
                    static_cast<int32_t>(info.height)) != 0) {
    std::fprintf(stderr, "kz3-main: cannot write %s: %s\n", path, std::strerror(errno));
    return false;
  }
  return true;
}

// The engine's progress: how many frame periods it has polled in.
uint64_t progress(Bkz3Session* session) {
  FrameTiming timing{};
  timing.size = sizeof timing;
  return bkz3_ios_session_take_frame_timing(session, &timing) == 0 ? timing.interval_count : 0;
}

// A press or release of the left button in the middle of the view.
void click_edge(Bkz3Session* session, uint32_t type) {
  const float x = kViewWidth / 2.0f, y = kViewHeight / 2.0f;
  const PointerEvent e{sizeof(PointerEvent), type, x, y, 0, 0, 1, 0};
  (void)bkz3_ios_session_pointer(session, &e);
}

SessionInfo info_of(Bkz3Session* session) {
  SessionInfo info{};
  info.size = sizeof info;
  (void)bkz3_ios_session_get_info(session, &info);
  return info;
}

// Plays until the engine thread ends; answers the exit status.
int run(const Options& o, Bkz3Session* session, MemoryWindow* window) {
  std::vector<std::string_view> args = o.args;
  if (const int32_t r = kz3::session_set_main_args(session, args); r != 0) {
    std::fprintf(stderr, "kz3-main: the argument list was refused (%d)\n", static_cast<int>(r));
    return kExitFailed;
  }
  if (o.experimental_games) {
    if (const int32_t r = kz3::session_set_experimental_games(session, true); r != 0) {
      std::fprintf(stderr, "kz3-main: the experimental games could not be admitted (%d)\n",
                   static_cast<int>(r));
      return kExitFailed;
    }
  }
  int32_t r = bkz3_ios_session_attach_view(session, &window->handle);
  if (r == 0) r = bkz3_ios_session_start(session);
  if (r != 0) {
    std::fprintf(stderr, "kz3-main: the session could not start (%d)\n", static_cast<int>(r));
    return kExitFailed;
  }
  LogForward log;
  bool line_seen = false, stop_sent = false, pressed = false;
  // The click is released once the engine has polled in as many frame
  // periods as kz3-host paces its input by: the engine takes input only
  // when it polls, so a press released after a fixed time may reach the
  // game's wait together with its release on a slow machine, and be missed.
  uint64_t release_at = 0;
  int status = 0;
  for (;;) {
    log.pump(session);
    const SessionInfo info = info_of(session);
    if (info.state == BKZ3_SESSION_STATE_EXITED || info.state == BKZ3_SESSION_STATE_FAILED)
      break;
    if (!line_seen) {
      char line[4096];
      uint64_t length = 0, serial = 0;
      const int32_t got =
          bkz3_ios_session_copy_recent_line(session, line, sizeof line, &length, &serial);
      if (got == BKZ3_SESSION_OK || got == BKZ3_SESSION_BUFFER_TOO_SMALL) {
        line_seen = true;
        const size_t shown = length < sizeof line ? static_cast<size_t>(length) : sizeof line - 1;
        std::printf("line %.*s\n", static_cast<int>(shown), line);
        std::fflush(stdout);
        if (o.state && !write_state(session, o.state)) status = kExitFailed;
        if (o.capture && !write_capture(session, o.capture)) status = kExitFailed;
        if (o.click) {
          click_edge(session, BKZ3_POINTER_PRESS);
          pressed = true;
          release_at = progress(session) + SCRIPT_INPUT_PACE;
        }
      }
    }
    if (pressed && progress(session) >= release_at) {
      click_edge(session, BKZ3_POINTER_RELEASE);
      pressed = false;
    }
    if (g_interrupted && !stop_sent) {
      (void)bkz3_ios_session_request_stop(session);
      stop_sent = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  (void)bkz3_ios_session_join(session, 10000);
  log.pump(session);
  const SessionInfo info = info_of(session);
  if (info.state == BKZ3_SESSION_STATE_FAILED) {
    SessionError error{};
    error.size = sizeof error;
    if (bkz3_ios_session_get_error(session, 0, &error) == 0 && error.text[0])
      std::fprintf(stderr, "kz3-main: the game failed: %s\n", error.text);
    else
      std::fprintf(stderr, "kz3-main: the game failed\n");
    return kExitFailed;
  }
  if (o.state && !line_seen) {
    std::fprintf(stderr, "kz3-main: the game ended before a line showed; no state was kept\n");
    status = kExitFailed;
  }
  return status != 0 ? status : info.exit_status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    usage(stdout);
    return 0;
  }
  if (const int r = parse(argc, argv, &o); r != 0) return r;
  // The library changes the working folder while the session runs: every
  // path is made absolute first.
  const std::string game = absolute(o.game_root, true);
  const std::string save = absolute(o.save, false);
  const std::string resources = absolute(o.resources, true);
  const std::string log = absolute(o.log, false);
  const std::string state = o.state ? absolute(o.state, false) : std::string();
  const std::string capture = o.capture ? absolute(o.capture, false) : std::string();
  if (game.empty() || save.empty() || resources.empty() || log.empty() ||
      (o.state && state.empty()) || (o.capture && capture.empty())) {
    std::fprintf(stderr, "kz3-main: a folder given does not exist\n");
    return kExitUsage;
  }
  if (!state.empty()) o.state = state.c_str();
  if (!capture.empty()) o.capture = capture.c_str();
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  SessionCreateConfig c{};
  c.size = sizeof c;
  c.abi_version = bkz3_ios_abi_version();
  c.game_root = game.c_str();
  c.save_root = save.c_str();
  c.resource_dir = resources.c_str();
  c.log_path = log.c_str();
  c.profile = o.profile;
  Bkz3Session* session = nullptr;
  if (const int32_t r = bkz3_ios_session_create(&c, &session); r != 0 || !session) {
    std::fprintf(stderr, "kz3-main: the session could not be created (%d) for profile %s\n",
                 static_cast<int>(r), o.profile);
    return kExitFailed;
  }
  MemoryWindow window;
  if (memory_window_init(&window, kViewWidth, kViewHeight) != 0) {
    (void)bkz3_ios_session_destroy(session);
    return kExitFailed;
  }
  const int status = run(o, session, &window);
  (void)bkz3_ios_session_request_stop(session);
  (void)bkz3_ios_session_join(session, 10000);
  (void)bkz3_ios_session_detach_view(session);
  (void)bkz3_ios_session_destroy(session);
  memory_window_free(&window);
  return status;
}
