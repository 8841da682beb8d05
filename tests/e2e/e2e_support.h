// e2e/e2e_support.h: what the end-to-end tests share: the demo folders
// kz3-mkdemo writes with the environment of SDL's dummy video and disk
// audio, a session through dlopen of the library's plug-in table, kz3-host
// runs, PNG reads and small checks of frames and logs.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host_files.h"
#include "kz3/plugin.h"
#include "support/file_tree.h"
#include "support/memory_window.h"

namespace kz3::e2e {

using kz3::testing::make_temp_folder;
using kz3::testing::read_file;
using kz3::testing::remove_tree;

// The session errors of a library that cannot run a game yet, exactly.
inline const char* const kNotBuilt[] = {
    "The script VM and graphics are not built: this library cannot run a game yet "
    "(Unimplemented)",
};

inline bool not_built(const std::string& error) {
  for (const char* e : kNotBuilt)
    if (error.find(e) != std::string::npos) return true;
  return false;
}

inline std::string sha256_of(const std::string& path) {
  std::string out;
  if (FILE* p = popen(("sha256sum '" + path + "'").c_str(), "r")) {
    char buf[128] = {};
    if (std::fgets(buf, sizeof buf, p)) out = std::string(buf).substr(0, 64);
    pclose(p);
  }
  return out;
}

inline int run_command(const std::string& command) {
  const int r = std::system(command.c_str());
  return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

inline uint64_t file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// One test folder: the demos written by kz3-mkdemo, the cache and the audio
// file, with the environment of SDL's dummy video and disk audio.
struct E2eFolder {
  std::string root = make_temp_folder("kz3-e2e-");
  std::string demos = root + "/demos";
  std::string font = demos + "/res/fonts/demo-mono.ttf";
  std::string audio = root + "/audio.raw";
  std::string cache = root + "/cache";
  bool made = false;
  E2eFolder() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", audio.c_str(), 1);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    unsetenv("DISPLAY");
    made = run_command(std::string(KZ3_MKDEMO_TOOL) + " " + demos + " >/dev/null") == 0;
  }
  ~E2eFolder() { remove_tree(root); }
};

// --- through the plug-in table ---------------------------------------------

// The log callback is called from the engine's thread too (SDL's own
// messages) while poll delivers the adapter's lines on this one.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> log_lines;
  std::vector<std::string> event_kinds;
  static void log(void* u, int32_t, const char*, const char* message) {
    auto& r = *static_cast<Recorder*>(u);
    std::lock_guard<std::mutex> lock(r.mutex);
    r.log_lines.push_back(message);
  }
  static void event(void* u, const char* kind, const char*) {
    auto& r = *static_cast<Recorder*>(u);
    std::lock_guard<std::mutex> lock(r.mutex);
    r.event_kinds.push_back(kind);
  }
  std::vector<std::string> logs() {
    std::lock_guard<std::mutex> lock(mutex);
    return log_lines;
  }
  bool saw_event(const std::string& kind) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& k : event_kinds)
      if (k == kind) return true;
    return false;
  }
};

using LayoutFn = int32_t (*)(HostPluginSession*, uint64_t*, char*, size_t);

struct PluginSession {
  void* lib = nullptr;
  const PluginTable* t = nullptr;
  LayoutFn layout = nullptr;
  HostPluginSession* s = nullptr;
  kz3::testing::MemoryWindow window{640, 480};
  Kz3NativeWindow handle = window.handle();
  Recorder rec;
  std::string failure;  // the session's error once poll answered -1
  int last_poll = 1;

  bool open(const std::string& game, const std::string& save, const std::string& cache,
            const std::string& font, const char* profile) {
    lib = dlopen(KZ3_ENGINE_SO, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    auto fn = reinterpret_cast<const PluginTable* (*)()>(dlsym(lib, "bv_android_engine_plugin_v1"));
    layout = reinterpret_cast<LayoutFn>(dlsym(lib, "bv_android_copy_text_layout_v1"));
    t = fn ? fn() : nullptr;
    if (!t || !layout) return false;
    const std::string request = "{\"font_path\":\"" + font + "\"}";
    HostCreateInfo info{};
    info.game_root = game.c_str();
    info.save_root = save.c_str();
    info.cache_root = cache.c_str();
    const std::string resources = font.substr(0, font.rfind("/fonts/"));
    info.resource_dir = resources.c_str();
    info.profile = profile;
    info.request = request.c_str();
    HostCallbacks cb{};
    cb.user = &rec;
    cb.log = Recorder::log;
    cb.event = Recorder::event;
    s = t->create(&info, &cb);
    return s && t->attach_view(s, &handle, 640, 480, 1.0f) == 0 && t->start(s) == 0;
  }

  // Polls until `done` holds, the session ends or `seconds` pass. True when
  // `done` held.
  template <class F>
  bool poll_until(F done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      last_poll = t->poll(s);
      if (last_poll < 0 && failure.empty()) {
        const char* e = t->last_error(s);
        failure = e && e[0] ? e : "(no session error)";
      }
      if (done()) return true;
      if (last_poll <= 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::string recent_line(uint64_t* serial) {
    char line[1024] = "";
    uint64_t marker = 0;
    if (t->copy_recent_line(s, &marker, nullptr, 0, line, sizeof line) != 0) return "";
    if (serial) *serial = marker;
    return line;
  }

  bool wait_line(const std::string& text, double seconds = 30) {
    return poll_until([&] { return recent_line(nullptr) == text; }, seconds);
  }

  // The engine's progress: how many frame periods it has polled in.
  uint64_t progress() {
    HostStatus status{};
    status.size = sizeof status;
    t->get_status(s, &status);
    return status.timing_valid ? status.interval_count : 0;
  }

  // Sends an input event, then lets the engine poll in as many frame
  // periods as kz3-host paces its input by before anything else is sent.
  // The engine takes input only when it polls; an event followed by the
  // next after a fixed time may reach the game in the same step on a busy
  // machine (a press with its release, or a release with the next press),
  // and the game reads no click or one click for two.
  void send(const HostInputEvent& e) {
    t->pointer(s, &e);
    const uint64_t until = progress() + SCRIPT_INPUT_PACE;
    poll_until([&] { return progress() >= until; }, 120);
  }

  // A click of the button (the first by default) at (x, y), the pointer
  // moved there first. `pace_release` false sends the release without
  // waiting for frames after it: for a click that puts the game in a wait
  // that runs no frames (a sleep), where the pace would only wait out its
  // time limit.
  void click(int32_t x = 320, int32_t y = 240, bool pace_release = true, uint32_t button = 1) {
    for (uint32_t phase : {2u, 1u, 0u}) {
      HostInputEvent e{};
      e.kind = KZ3_HOST_INPUT_MOUSE;
      e.value = button;
      e.phase = phase;
      e.x = x;
      e.y = y;
      if (phase == 0 && !pace_release)
        t->pointer(s, &e);
      else
        send(e);
    }
  }

  void key(uint32_t code) {
    for (uint32_t phase : {1u, 0u}) key_phase(code, phase);
  }
  // phase 1: down, 0: up.
  void key_phase(uint32_t code, uint32_t phase) {
    HostInputEvent e{};
    e.kind = KZ3_HOST_INPUT_KEY;
    e.value = code;
    e.phase = phase;
    send(e);
  }

  std::vector<uint8_t> capture(int32_t* w, int32_t* h) {
    std::vector<uint8_t> px(640u * 480u * 4u);
    for (int i = 0; i < 50; ++i) {
      if (t->capture(s, px.data(), px.size(), w, h) == 0) return px;
      poll_until([] { return false; }, 0.02);
    }
    return {};
  }

  std::string layout_json() {
    uint64_t seq = 0;
    const int32_t n = layout(s, &seq, nullptr, 0);
    if (n <= 0) return "";
    std::string json(static_cast<size_t>(n) + 1, '\0');
    const int32_t r = layout(s, &seq, json.data(), json.size());
    json.resize(r > 0 ? static_cast<size_t>(r) : 0);
    return json;
  }

  std::string engine_state() {
    char json[8192] = "";
    return t->copy_engine_state(s, json, sizeof json) == 0 ? json : "";
  }

  bool exited() { return rec.saw_event("exited"); }

  ~PluginSession() {
    if (s) {
      t->request_stop(s);
      t->destroy(s);
    }
  }
};

inline int json_int(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\":");
  return at == std::string::npos ? -999 : std::atoi(json.c_str() + at + key.size() + 3);
}

// Pixels (x, y) of an RGBA frame, 640 wide.
inline const uint8_t* at(const std::vector<uint8_t>& px, int x, int y) {
  return px.data() + (static_cast<size_t>(y) * 640 + x) * 4;
}

inline bool is(const uint8_t* p, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return p[0] == r && p[1] == g && p[2] == b && p[3] == a;
}

// The runtime log's warnings, without the time prefix the lines may carry.
inline std::vector<std::string> warnings(const std::vector<std::string>& logs) {
  std::vector<std::string> out;
  for (const std::string& l : logs)
    if (l.find("*WARNING*") != std::string::npos) out.push_back(l.substr(l.find("*WARNING*")));
  return out;
}

struct PngPixels {
  std::vector<uint8_t> rgba;
  uint32_t width = 0, height = 0;
};

inline PngPixels read_png(const std::string& path) {
  PngPixels out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  image.format = PNG_FORMAT_RGBA;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    out.rgba.clear();
    return out;
  }
  out.width = image.width;
  out.height = image.height;
  return out;
}

struct HostRun {
  int status = -1;
  std::string out, err;
};

// A demo played as `scripts/run demo` plays it: its input file and the
// fonts kz3-host lays out itself (found with fontconfig). `profile`: the
// profile named on the command line (none: detected); `font`: a font given
// with --font (none: kz3-host's).
inline HostRun host_play(const E2eFolder& f, const std::string& demo,
                         const std::string& profile = "", const std::string& font = "",
                         const std::string& view = "") {
  const std::string base = f.demos + "/" + demo;
  const std::string named = profile.empty() ? "" : " --profile " + profile;
  const std::string font_option = font.empty() ? "" : " --font " + font;
  const std::string view_option = view.empty() ? "" : " --view " + view;
  HostRun r;
  r.status = run_command(std::string(KZ3_HOST_TOOL) + " play " + base + "/game --save " + base +
                         "/save" + named + font_option + view_option + " --input " + base +
                         "/input.txt >" + f.root + "/out.txt 2>" + f.root + "/err.txt");
  r.out = read_file(f.root + "/out.txt");
  r.err = read_file(f.root + "/err.txt");
  return r;
}

// The runtime log of the sessions kz3-host played in `f`: the library
// writes it in kz3-host's cache folder.
inline std::string runtime_log(const E2eFolder& f) {
  return read_file(f.cache + "/kz3/kz3_logs/kz3_runtime.log");
}

// The lines of a text, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// A tree in `f` to run scripts/run in as a user does: a copy of the script,
// set-up and build steps that do nothing, and this build's kz3-host and
// kz3-mkdemo where the script looks for them. What the script writes (the
// demos in build/demo) stays beneath the tree. The tree's root, or empty.
inline std::string scripts_run_tree(const E2eFolder& f) {
  const std::string repo = f.root + "/repo", tools = repo + "/build/release/tools";
  const int made = run_command(
      "mkdir -p " + repo + "/scripts " + tools + "/host " + tools + "/mkdemo && cp " +
      KZ3_SOURCE_DIR + "/scripts/run " + repo + "/scripts/run && printf '#!/bin/sh\\nexit 0\\n' >" +
      repo + "/scripts/setup && cp " + repo + "/scripts/setup " + repo +
      "/scripts/build && chmod +x " + repo + "/scripts/* && ln -s " + KZ3_HOST_TOOL + " " +
      tools + "/host/kz3-host && ln -s " + KZ3_MKDEMO_TOOL + " " + tools + "/mkdemo/kz3-mkdemo");
  return made == 0 ? repo : "";
}

// The glyph boxes of a layout JSON, each with its text (the bytes s..e of
// the block's UTF-8 text).
struct GlyphBox {
  double x, y, w, h;
  std::string text;
};

inline std::vector<GlyphBox> layout_glyphs(const std::string& layout) {
  static const std::regex text_re(R"re("utf8_text":"((?:[^"\\]|\\.)*)")re");
  static const std::regex cluster(
      R"(\{"s":(\d+),"e":(\d+),"x":([-0-9.]+),"y":([-0-9.]+),"w":([-0-9.]+),"h":([-0-9.]+)\})");
  std::smatch m;
  const std::string text = std::regex_search(layout, m, text_re) ? m[1].str() : std::string();
  std::vector<GlyphBox> out;
  for (auto it = std::sregex_iterator(layout.begin(), layout.end(), cluster);
       it != std::sregex_iterator(); ++it) {
    const size_t s = std::stoul((*it)[1]), e = std::stoul((*it)[2]);
    out.push_back({std::stod((*it)[3]), std::stod((*it)[4]), std::stod((*it)[5]),
                   std::stod((*it)[6]), s < e && e <= text.size() ? text.substr(s, e - s) : ""});
  }
  return out;
}

// Which pixels of a box (row by row, clipped to the frame) differ from the
// colour most of the box shows, the background the glyph is drawn on.
inline std::vector<bool> glyph_ink(const GlyphBox& b, const std::vector<uint8_t>& rgba, int width,
                                   int height) {
  std::map<uint32_t, int> colours;
  std::vector<uint32_t> pixels;
  for (int y = std::max(0, int(b.y)); y < int(b.y + b.h) && y < height; ++y)
    for (int x = std::max(0, int(b.x)); x < int(b.x + b.w) && x < width; ++x) {
      const uint8_t* p = rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4u;
      pixels.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
      ++colours[pixels.back()];
    }
  uint32_t background = 0;
  int most = -1;
  for (const auto& [c, n] : colours)
    if (n > most) most = n, background = c;
  std::vector<bool> ink;
  for (uint32_t c : pixels) ink.push_back(c != background);
  return ink;
}

// The line reached the frame: inside every glyph box of the layout (but a
// space's), at least four pixels (two for a full stop or comma, which a
// 16-pixel font draws as small as that) differ from the colour most of the
// box shows, the background the glyph is drawn on. A line drawn in the
// background's colour, on a surface that is not shown, clipped away or
// drawn after the frame leaves its boxes one colour.
inline void expect_line_drawn(const std::vector<GlyphBox>& boxes, const std::vector<uint8_t>& rgba,
                              int width, int height) {
  ASSERT_FALSE(boxes.empty()) << "no glyph boxes";
  ASSERT_GE(rgba.size(), size_t(width) * size_t(height) * 4u);
  for (size_t i = 0; i < boxes.size(); ++i) {
    const GlyphBox& b = boxes[i];
    if (b.text == " ") continue;
    const std::vector<bool> ink = glyph_ink(b, rgba, width, height);
    const long least = b.text == "." || b.text == "," ? 2 : 4;
    EXPECT_GE(std::count(ink.begin(), ink.end(), true), least)
        << "glyph " << i << " (\"" << b.text << "\" at " << b.x << ", " << b.y
        << ") shows nothing over its background";
  }
}

// The same for a session's current frame and layout.
inline void expect_line_drawn(PluginSession& p) {
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> px = p.capture(&w, &h);
  ASSERT_FALSE(px.empty()) << "no capture";
  expect_line_drawn(layout_glyphs(p.layout_json()), px, w, h);
}

// A resource folder for kz3-main holding the games' own font, DotGothic16,
// as `scripts/run` lays it out (fontconfig finds the font); empty when
// fontconfig has none.
inline std::string games_font_resources(const E2eFolder& f) {
  std::string font;
  if (FILE* p = popen("fc-match -f '%{file}' DotGothic16", "r")) {
    char buf[4096] = {};
    if (std::fgets(buf, sizeof buf, p)) font = buf;
    pclose(p);
  }
  if (font.size() < 24 || font.substr(font.size() - 24) != "/DotGothic16-Regular.ttf") return "";
  const std::string res = f.root + "/main-res";
  if (run_command("mkdir -p '" + res + "/fonts' && cp '" + font + "' '" + res +
                  "/fonts/DotGothic16-Regular.ttf'") != 0)
    return "";
  return res;
}

// After a demo's last input through the plug-in table: the session ends by
// itself with exit status 0 and logged no *ERROR* line.
inline void expect_clean_end(PluginSession& p) {
  EXPECT_TRUE(p.poll_until([&] { return p.last_poll == 0; }, 30)) << p.failure;
  EXPECT_TRUE(p.exited());
  const std::string state = p.engine_state();
  EXPECT_EQ(json_int(state, "exit_status"), 0) << state;
  for (const std::string& l : p.rec.logs()) EXPECT_EQ(l.find("*ERROR*"), std::string::npos) << l;
}

// A kz3-host run that ended with status 0 and printed no *ERROR* line.
inline void expect_clean_exit(const HostRun& r) {
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("exit status 0"), std::string::npos);
  EXPECT_EQ(r.out.find("*ERROR*"), std::string::npos) << r.out;
}

}  // namespace kz3::e2e
