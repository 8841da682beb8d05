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

#include "bench_demo.h"
#include "bench_support.h"
#include "kz3/plugin.h"
#include "kz3/native_window.h"

namespace {

struct FirstLineDemo : kz3::bench::DemoFolder {
  std::string game = root + "/vorimel/game";
  std::string save = root + "/vorimel/save";
  FirstLineDemo() : DemoFolder("first-line") {}
};

FirstLineDemo& demo() {
  static FirstLineDemo d;
  return d;
}

// The demo's background is one colour along the top rows, where the line
// is drawn (x 0-103, y 0-19): a pixel there that differs from the same
// frame's background beside the line (x 320) is the line's text or its
// outline. A frame drawn before the background is one colour too, and
// shows nothing.
bool shows_line(const kz3::bench::HostWindow& w, const std::vector<uint8_t>& b) {
  if (w.width <= 320 || w.height < 20) return false;
  const uint8_t* bg = &b[(static_cast<size_t>(10) * w.width + 320) * 4];
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 104; ++x) {
      const uint8_t* p = &b[(static_cast<size_t>(y) * w.width + x) * 4];
      if (p[0] != bg[0] || p[1] != bg[1] || p[2] != bg[2]) return true;
    }
  return false;
}

// When the first frame that shows the line was posted: the engine thread
// posts, the bench's thread reads.
std::atomic<bool> line_shown{false};
std::chrono::steady_clock::time_point line_shown_at;

void note_line(kz3::bench::HostWindow& w, const std::vector<uint8_t>& frame) {
  if (!line_shown.load(std::memory_order_relaxed) && shows_line(w, frame)) {
    line_shown_at = std::chrono::steady_clock::now();
    line_shown.store(true, std::memory_order_release);
  }
}

kz3::bench::HostWindow& host_window() {
  static kz3::bench::HostWindow w(640, 480);
  return w;
}

enum class Until { Published, OnScreen };

// One session from create to "Hello, world." published (with a frame
// posted) or shown; answers the session's error when it ended first (""
// on success).
std::string first_line_once(Until until, double* span_seconds = nullptr) {
  const PluginTable* t = bv_android_engine_plugin_v1();
  FirstLineDemo& d = demo();
  const std::string request = "{\"font_path\":\"" + d.font + "\"}";
  HostCreateInfo info{};
  info.game_root = d.game.c_str();
  info.save_root = d.save.c_str();
  info.cache_root = d.cache.c_str();
  info.resource_dir = d.resources.c_str();
  info.profile = "vorimel";
  info.request = request.c_str();
  HostCallbacks cb{};
  kz3::bench::HostWindow& window = host_window();
  window.posted = note_line;
  const int posts_before = window.posts.load(std::memory_order_acquire);
  line_shown.store(false, std::memory_order_relaxed);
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
      if (line_shown.load(std::memory_order_acquire)) {
        stop = line_shown_at;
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
