// The facade's master-volume loop against the straightforward per-sample
// form on random buffers: every format, odd lengths, many volumes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "platform/platform.h"

namespace kz3 {
namespace {

// One sample at a time, stepping bytes while a whole sample is left.
void reference_volume(uint8_t* p, size_t n, uint16_t format, float m) {
  if (format == kAudioS16) {
    const auto k = static_cast<int32_t>(std::lroundf(m * 32768.0f));
    for (size_t i = 0; i + 2 <= n; i += 2) {
      int16_t s;
      std::memcpy(&s, p + i, 2);
      s = static_cast<int16_t>((k * s) >> 15);
      std::memcpy(p + i, &s, 2);
    }
  } else if (format == kAudioS32) {
    for (size_t i = 0; i + 4 <= n; i += 4) {
      int32_t s;
      std::memcpy(&s, p + i, 4);
      s = static_cast<int32_t>(static_cast<double>(s) * static_cast<double>(m));
      std::memcpy(p + i, &s, 4);
    }
  } else {
    for (size_t i = 0; i + 4 <= n; i += 4) {
      float s;
      std::memcpy(&s, p + i, 4);
      s *= m;
      std::memcpy(p + i, &s, 4);
    }
  }
}

TEST(AudioVolumeLoop, EqualsThePerSampleForm) {
  std::mt19937 rng(17);
  for (int round = 0; round < 300; ++round) {
    const uint16_t format = round % 3 == 0 ? kAudioS16 : round % 3 == 1 ? kAudioS32 : kAudioF32;
    const size_t n = 1 + rng() % 20000;
    const float volume = std::uniform_real_distribution<float>(0.001f, 0.998f)(rng);
    std::vector<uint8_t> a(n);
    for (uint8_t& b : a) b = static_cast<uint8_t>(rng());
    if (format == kAudioF32)  // finite samples in range, as a mix gives
      for (size_t i = 0; i + 4 <= n; i += 4) {
        const float v = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
        std::memcpy(a.data() + i, &v, 4);
      }
    std::vector<uint8_t> b = a;
    // Unaligned starts as well: SDL's buffers need not be.
    const size_t skew = round % 4 == 3 ? 1 : 0;
    if (skew && n > 1) {
      platform_audio_apply_volume(a.data() + 1, static_cast<int>(n - 1), format, false, volume);
      reference_volume(b.data() + 1, n - 1, format, volume);
    } else {
      platform_audio_apply_volume(a.data(), static_cast<int>(n), format, false, volume);
      reference_volume(b.data(), n, format, volume);
    }
    ASSERT_EQ(a, b) << "round " << round << " format " << format << " length " << n;
  }
}

}  // namespace
}  // namespace kz3
