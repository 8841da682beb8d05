// bench_first_line: from a session's create to its first line, on the
// vorimel demo ("Hello, world."), through the plug-in table; beside a floor
// that does the least of that work: an SDL window with the software
// renderer, TTF_OpenFont of the same font, the line rendered and presented.
// Ours is timed twice, in separate benchmarks:
//  - to the line drawn and published (the host reads "Hello, world.") with
//    the first frame posted. Goal: under four times the floor.
//  - to the first posted frame that shows the line. The game's input wait
//    paces itself (a 16 ms pause between frames, no present within 8 ms of
//    the last one), so this span is mostly the game's own pacing and has no
//    goal.
// Both time only that span (manual time): the session's stop and destroy
// and the floor's clean-up run outside it. While the library cannot run a
// game yet only the floor runs and the summary says why.
#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "demo.h"
#include "kz3/plugin.h"
#include "kz3/native_window.h"

namespace {

namespace fs = std::filesystem;

struct DemoFolder {
  std::string root;
  std::string game, save, cache, font, resources;
  bool ok = false;
  DemoFolder() {
    std::string tmpl = (fs::temp_directory_path() / "kz3-bench-first-line-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return;
    root = tmpl;
    ok = kz3::tools::demo_write(root, kz3::tools::kDemoFontSource).empty();
    game = root + "/vorimel/game";
    save = root + "/vorimel/save";
    cache = root + "/cache";
    font = root + "/" + kz3::tools::kDemoFontPath;
    resources = root + "/res";
  }
  ~DemoFolder() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

DemoFolder& demo() {
  static DemoFolder d;
  return d;
}

// The host's window, as a phone's is: its buffers exist before the session
// and outlive it, a lock hands one out as it is (neither cleared nor
// marked), and a post shows it without a copy. The tests' memory window
// fills and copies whole buffers for their checks, work that is the test
// double's and not the library's. A post also notes whether the frame shows
// the line, and when: the engine thread posts, the bench's thread reads.
struct HostWindow {
  std::vector<uint8_t> buffers[2];
  int32_t width = 0, height = 0;
  int next = 0;
  std::atomic<int> posts{0};
  std::atomic<bool> line_shown{false};
  std::chrono::steady_clock::time_point line_shown_at;

  HostWindow(int32_t w, int32_t h) { resize(w, h); }
  void resize(int32_t w, int32_t h) {
    width = w;
    height = h;
    for (auto& b : buffers) b.assign(static_cast<size_t>(w) * h * 4, 0);
  }
  Kz3NativeWindow handle() { return Kz3NativeWindow{&kOps, this}; }

  static HostWindow* self(void* ctx) { return static_cast<HostWindow*>(ctx); }
  static void acquire(void*) {}
  static void release(void*) {}
  static int32_t get_width(void* ctx) { return self(ctx)->width; }
  static int32_t get_height(void* ctx) { return self(ctx)->height; }
  static int32_t set_geometry(void* ctx, int32_t w, int32_t h, int32_t format) {
    if (w <= 0 || h <= 0 || format != KZ3_WINDOW_FORMAT_RGBA_8888) return -1;
    if (w != self(ctx)->width || h != self(ctx)->height) self(ctx)->resize(w, h);
    return 0;
  }
  static int32_t lock(void* ctx, Kz3WindowBuffer* out) {
    HostWindow* m = self(ctx);
    *out = Kz3WindowBuffer{};
    out->width = m->width;
    out->height = m->height;
    out->stride = m->width;
    out->format = KZ3_WINDOW_FORMAT_RGBA_8888;
    out->bits = m->buffers[m->next].data();
    return 0;
  }
  static int32_t unlock_and_post(void* ctx) {
    HostWindow* m = self(ctx);
    if (!m->line_shown.load(std::memory_order_relaxed) && m->shows_line(m->buffers[m->next])) {
      m->line_shown_at = std::chrono::steady_clock::now();
      m->line_shown.store(true, std::memory_order_release);
    }
    m->next ^= 1;
    m->posts.fetch_add(1, std::memory_order_release);
    return 0;
  }
  // The demo's background is one colour along the top rows, where the line
  // is drawn (x 0-103, y 0-19): a pixel there that differs from the same
  // frame's background beside the line (x 320) is the line's text or its
  // outline. A frame drawn before the background is one colour too, and
  // shows nothing.
  bool shows_line(const std::vector<uint8_t>& b) const {
    if (width <= 320 || height < 20) return false;
    const uint8_t* bg = &b[(static_cast<size_t>(10) * width + 320) * 4];
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 104; ++x) {
        const uint8_t* p = &b[(static_cast<size_t>(y) * width + x) * 4];
        if (p[0] != bg[0] || p[1] != bg[1] || p[2] != bg[2]) return true;
      }
    return false;
  }
  static constexpr Kz3NativeWindowOps kOps = {sizeof(Kz3NativeWindowOps), 1, acquire, release,
                                              get_width, get_height, set_geometry, lock,
                                              unlock_and_post};
};

HostWindow& host_window() {
  static HostWindow w(640, 480);
  return w;
}

enum class Until { Published, OnScreen };

// One session from create to "Hello, world." published (with a frame
// posted) or shown; answers the session's error when it ended first (""
// on success).
std::string first_line_once(Until until, double* span_seconds = nullptr) {
  const PluginTable* t = bv_android_engine_plugin_v1();
  DemoFolder& d = demo();
  const std::string request = "{\"font_path\":\"" + d.font + "\"}";
  HostCreateInfo info{};
  info.game_root = d.game.c_str();
  info.save_root = d.save.c_str();
  info.cache_root = d.cache.c_str();
  info.resource_dir = d.resources.c_str();
  info.profile = "vorimel";
  info.request = request.c_str();
  HostCallbacks cb{};
  HostWindow& window = host_window();
  const int posts_before = window.posts.load(std::memory_order_acquire);
  window.line_shown.store(false, std::memory_order_relaxed);
  Kz3NativeWindow handle = window.handle();
  const auto start = std::chrono::steady_clock::now();
  HostPluginSession* s = t->create(&info, &cb);
  if (!s) return "create failed";
  std::string error;
  if (t->attach_view(s, &handle, 640, 480, 1.0f) != 0 || t->start(s) != 0) error = "start failed";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto stop = std::chrono::steady_clock::time_point{};
  while (error.empty()) {
    const int32_t p = t->poll(s);
    if (until == Until::OnScreen) {
      if (window.line_shown.load(std::memory_order_acquire)) {
        stop = window.line_shown_at;
        break;
      }
    } else {
      char line[256] = "";
      uint64_t serial = 0;
      if (t->copy_recent_line(s, &serial, nullptr, 0, line, sizeof line) == 0 &&
          std::string(line) == "Hello, world." &&
          window.posts.load(std::memory_order_acquire) > posts_before) {
        stop = std::chrono::steady_clock::now();
        break;
      }
    }
    if (p <= 0) {
      const char* e = t->last_error(s);
      error = e && e[0] ? e : "the session ended before its first line";
    } else if (std::chrono::steady_clock::now() > end) {
      error = "no first line within 30 s";
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  if (span_seconds) *span_seconds = std::chrono::duration<double>(stop - start).count();
  t->request_stop(s);
  t->destroy(s);
  return error;
}

void BM_first_line_session(benchmark::State& state, Until until) {
  for (auto _ : state) {
    double span = 0;
    const std::string error = first_line_once(until, &span);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(span);
  }
}

void BM_first_line_floor(benchmark::State& state) {
  const std::string& font_path = demo().font;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0 || TTF_Init() != 0) {
      state.SkipWithError(SDL_GetError());
      break;
    }
    SDL_Window* w = SDL_CreateWindow("floor", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
    SDL_Renderer* r = w ? SDL_CreateRenderer(w, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    TTF_Font* f = TTF_OpenFont(font_path.c_str(), 16);
    SDL_Surface* text = f ? TTF_RenderUTF8_Blended(f, "Hello, world.", {255, 255, 255, 255})
                          : nullptr;
    SDL_Texture* tex = r && text ? SDL_CreateTextureFromSurface(r, text) : nullptr;
    if (tex) {
      SDL_RenderClear(r);
      const SDL_Rect at{0, 0, text->w, text->h};
      SDL_RenderCopy(r, tex, nullptr, &at);
      SDL_RenderPresent(r);
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const bool ok = tex != nullptr;
    if (tex) SDL_DestroyTexture(tex);
    if (text) SDL_FreeSurface(text);
    if (f) TTF_CloseFont(f);
    if (r) SDL_DestroyRenderer(r);
    if (w) SDL_DestroyWindow(w);
    TTF_Quit();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (!ok) {
      state.SkipWithError("the floor could not draw its line");
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A machine without a display or a sound card, as CI's: SDL's dummy
  // drivers, unless the environment names others. Left to choose, SDL
  // would try every sound server and ALSA's configuration at each create
  // and find no card, which times the machine and not the library.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  benchmark::Initialize(&argc, argv);
  if (!demo().ok) {
    std::fprintf(stderr, "bench_first_line: the demo could not be written (is %s there?)\n",
                 kz3::tools::kDemoFontSource);
    return 1;
  }
  // A library that cannot run a game yet has no first line to time.
  const std::string error = first_line_once(Until::OnScreen);
  const bool runs = error.empty();
  if (runs) {
    benchmark::RegisterBenchmark("BM_first_line_session", BM_first_line_session,
                                 Until::Published)
        ->Unit(benchmark::kMillisecond)->UseManualTime();
    benchmark::RegisterBenchmark("BM_first_line_on_screen", BM_first_line_session,
                                 Until::OnScreen)
        ->Unit(benchmark::kMillisecond)->UseManualTime();
  } else
    std::printf("first line: not measured: %s\n", error.c_str());
  benchmark::RegisterBenchmark("BM_first_line_floor", BM_first_line_floor)
      ->Unit(benchmark::kMillisecond)->UseManualTime();
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const char* floor = "SDL window, software renderer, TTF_OpenFont, line drawn";
  const double floor_seconds = rep.real_seconds_of("BM_first_line_floor/manual_time");
  kz3::bench::print_summary(
      {"First line: create to \"Hello, world.\" published, a frame posted (vorimel demo)",
       floor, rep.real_seconds_of("BM_first_line_session/manual_time"), floor_seconds, 0.25, 0});
  kz3::bench::print_summary(
      {"First line: create to \"Hello, world.\" on screen, paced by the game's input wait",
       floor, rep.real_seconds_of("BM_first_line_on_screen/manual_time"), floor_seconds, 0, 0});
  benchmark::Shutdown();
  return rep.exit_code();
}
