// bench_audio_mix: the mixer's device callback with 32 float voices at
// 44,100 Hz on one bus, beside 32 SDL_MixAudioFormat calls (AUDIO_F32LSB) of
// the same source buffers into a cleared buffer of the same size. Counts the
// allocations made inside the timed loops (the callback must make none).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "audio/audio_mixer.h"
#include "bench_support.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

}  // namespace

// Every allocation of the program is counted. Out of line, so that GCC does
// not pair the inlined malloc and free with the program's new and delete
// expressions (its -Wmismatched-new-delete).
[[gnu::noinline]] void* operator new(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace kz3 {
namespace {

constexpr uint32_t kVoices = 32;

// 32 sources whose fill hands back the same 1,024 fresh frames.
struct Sources {
  std::vector<std::vector<float>> samples;
  StreamSource src[kVoices];
  Sources() : samples(kVoices, std::vector<float>(kMixFrames * 2)) {
    std::mt19937 rng(5);
    for (uint32_t v = 0; v < kVoices; ++v) {
      for (float& s : samples[v]) s = std::uniform_real_distribution<float>(-0.05f, 0.05f)(rng);
      src[v].ctx = nullptr;
      src[v].fill = [](void*, SampleBuffer&) { return FillResult{kMixFrames, Error::None}; };
      src[v].buffer = SampleBuffer{samples[v].data(), kMixFrames * 8, kMixFrames * 2, kMixRate,
                                   kSampleF32};
    }
  }
};

Sources& sources() {
  static Sources s;
  return s;
}

void BM_MixerCallback(benchmark::State& state) {
  // No device: the callback is called here, as SDL's thread would.
  FILE* quiet = std::fopen("/dev/null", "w");
  LogConsole console;
  console.out = console.err = quiet;
  AudioDiagSink sink(&console);
  AudioMixer m;
  audio_mixer_prepare(m, Allocator{}, &sink, AudioDeviceInterface{});
  if (audio_mixer_init(m) != Error::None) {
    state.SkipWithError("mixer init");
    return;
  }
  AudioBus& music = m.buses[static_cast<uint32_t>(MixerBusId::Music)];
  for (uint32_t v = 0; v < kVoices; ++v) (void)audio_voice_start(music, &sources().src[v], 0.8f);
  std::vector<uint8_t> out(kMixFrames * 8);
  audio_device_callback(&m, out.data(), int(out.size()));  // warm
  const uint64_t before = g_allocations.load();
  for (auto _ : state) {
    audio_device_callback(&m, out.data(), int(out.size()));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["allocations"] = double(g_allocations.load() - before);
  if (m.callback_error.load() != 0) state.SkipWithError("the callback failed");
  engine_close_audio_device(m);
  if (quiet) std::fclose(quiet);
}

void BM_SdlMixAudio(benchmark::State& state) {
  std::vector<uint8_t> out(kMixFrames * 8);
  const int volume = SDL_MIX_MAXVOLUME * 8 / 10;
  for (auto _ : state) {
    std::memset(out.data(), 0, out.size());
    for (uint32_t v = 0; v < kVoices; ++v)
      SDL_MixAudioFormat(out.data(), static_cast<const uint8_t*>(sources().src[v].buffer.bytes),
                         AUDIO_F32LSB, uint32_t(out.size()), volume);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_MixerCallback)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SdlMixAudio)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kz3

int main(int argc, char** argv) {
  return kz3::bench::run_beside_peer(argc, argv,
                                     {"Mixer callback, 32 float voices, 1,024 frames",
                                      "SDL_MixAudioFormat x32", "BM_MixerCallback",
                                      "BM_SdlMixAudio", 1.0});
}
