// audio/audio_mixer_private.h: what the mixer's files share: a gain clamped
// to [0, 1].
#pragma once

namespace kz3 {

inline float audio_clamp01(float x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }

}  // namespace kz3
