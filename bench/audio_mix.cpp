// bench_audio_mix: the mixer's device callback with 32 float voices at
// 44,100 Hz on one bus, beside a plain loop with the mixer's arithmetic on
// the same source buffers (per voice clamp(sample x gain), the sum, the
// clamp), whose output must match ours bit for bit. The plain loop is built
// for the vector width the mixer picks at run time (AVX2 where the
// processor has it, else the build's baseline). Counts the allocations
// made inside the timed loops (the callback must make none). The goal row
// times the two in pairs (bench::run_in_pairs): 256 callbacks of one, then 256
// of the other.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "audio/audio_mixer.h"
#include "bench_support.h"
#include "core/cpu.h"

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

// Floats on a cache line of their own, so that the same vectors straddle
// lines (none) in every run and on both sides.
struct LineFloats {
  std::unique_ptr<float, decltype(&std::free)> p{nullptr, &std::free};
  explicit LineFloats(size_t n)
      : p(static_cast<float*>(std::aligned_alloc(64, (n * sizeof(float) + 63) / 64 * 64)),
          &std::free) {
    if (p) std::memset(p.get(), 0, n * sizeof(float));
  }
  float* data() const { return p.get(); }
};

// 32 sources whose fill hands back the same 1,024 fresh frames.
struct Sources {
  std::vector<LineFloats> samples;
  StreamSource src[kVoices];
  Sources() {
    std::mt19937 rng(5);
    for (uint32_t v = 0; v < kVoices; ++v) {
      samples.emplace_back(kMixFrames * 2);
      for (uint32_t i = 0; i < kMixFrames * 2; ++i)
        samples[v].data()[i] = std::uniform_real_distribution<float>(-0.05f, 0.05f)(rng);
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

constexpr float kGain = 0.8f;

// A mixer with no device whose Music bus plays the 32 sources; the
// callback is called here, as SDL's thread would.
struct BenchMixer {
  FILE* quiet = std::fopen("/dev/null", "w");
  LogConsole console;
  AudioDiagSink sink{&console};
  AudioMixer m;
  bool ok = false;

  BenchMixer() {
    console.out = console.err = quiet;
    audio_mixer_prepare(m, Allocator{}, &sink, AudioDeviceInterface{});
    if (audio_mixer_init(m) != Error::None) return;
    AudioBus& music = m.buses[static_cast<uint32_t>(MixerBusId::Music)];
    for (uint32_t v = 0; v < kVoices; ++v) (void)audio_voice_start(music, &sources().src[v], kGain);
    ok = true;
  }
  ~BenchMixer() {
    engine_close_audio_device(m);
    if (quiet) std::fclose(quiet);
  }
};

// One callback of the mixer into its float output, as SDL's thread makes
// it.
struct Callback {
  BenchMixer& b;
  LineFloats out{kMixFrames * 2};
  void operator()() {
    audio_device_callback(&b.m, reinterpret_cast<uint8_t*>(out.data()), int(kMixFrames * 8));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
};

void BM_MixerCallback(benchmark::State& state) {
  BenchMixer b;
  if (!b.ok) {
    state.SkipWithError("mixer init");
    return;
  }
  Callback callback{b};
  callback();  // warm
  const uint64_t before = g_allocations.load();
  for (auto _ : state) callback();
  state.counters["allocations"] = double(g_allocations.load() - before);
  if (b.m.callback_error.load() != 0) state.SkipWithError("the callback failed");
}

float clamp1(float x) { return x < -1.0f ? -1.0f : x > 1.0f ? 1.0f : x; }

// The peer: each voice's samples scaled, clamped and summed into a cleared
// accumulator, then the sum clamped into the output.
[[gnu::always_inline]] inline void plain_mix_body(float* acc, float* out) {
  constexpr uint32_t n = kMixFrames * 2;
  std::memset(acc, 0, n * sizeof(float));
  for (uint32_t v = 0; v < kVoices; ++v) {
    const float* s = sources().samples[v].data();
    for (uint32_t i = 0; i < n; ++i) acc[i] += clamp1(s[i] * kGain);
  }
  for (uint32_t i = 0; i < n; ++i) out[i] = clamp1(acc[i]);
}

void plain_mix_baseline(float* acc, float* out) { plain_mix_body(acc, out); }

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void plain_mix_avx2(float* acc, float* out) {
  plain_mix_body(acc, out);
}
#endif

// The same loop at the mixer's vector width.
void plain_mix(float* acc, float* out) {
#if defined(__x86_64__) || defined(__i386__)
  if (cpu_has_avx2()) return plain_mix_avx2(acc, out);
#endif
  plain_mix_baseline(acc, out);
}

// One plain mix into its own accumulator and output.
struct PlainMix {
  LineFloats acc{kMixFrames * 2}, out{kMixFrames * 2};
  void operator()() {
    plain_mix(acc.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
};

void BM_PlainMix(benchmark::State& state) {
  PlainMix mix;
  for (auto _ : state) mix();
}

// 256 callbacks and 256 plain mixes in turn.
void BM_Pairs(benchmark::State& state) {
  BenchMixer b;
  if (!b.ok) {
    state.SkipWithError("mixer init");
    return;
  }
  Callback callback{b};
  PlainMix mix;
  callback();  // warm
  bench::run_in_pairs(state, 256, callback, mix);
  if (b.m.callback_error.load() != 0) state.SkipWithError("the callback failed");
}

// Both sides of the comparison give the same bytes for the same input.
bool outputs_match() {
  BenchMixer b;
  if (!b.ok) return false;
  std::vector<uint8_t> ours(kMixFrames * 8);
  // The first buffer plays the buses' mix buffers as they start, silent;
  // the second their first mix.
  audio_device_callback(&b.m, ours.data(), int(ours.size()));
  audio_device_callback(&b.m, ours.data(), int(ours.size()));
  std::vector<float> acc(kMixFrames * 2), peer(kMixFrames * 2);
  plain_mix(acc.data(), peer.data());
  return b.m.callback_error.load() == 0 && std::memcmp(ours.data(), peer.data(), ours.size()) == 0;
}

BENCHMARK(BM_MixerCallback)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainMix)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pairs)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kz3

int main(int argc, char** argv) {
  if (!kz3::outputs_match()) {
    std::fprintf(stderr, "the mixer and the plain loop disagree on the benchmark voices\n");
    return 1;
  }
  return kz3::bench::run_beside_peer(argc, argv,
                                     {"Mixer callback, 32 float voices, 1,024 frames",
                                      "plain mixing loop, same vector width", "BM_MixerCallback",
                                      "BM_PlainMix", 1.2, "BM_Pairs"});
}
