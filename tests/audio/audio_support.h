// Audio fixtures: a recording audio device, WAVE builders, and a mixer
// wired to both with the catalogue printing into memory.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio_interface.h"
#include "audio/audio_mixer.h"
#include "support/byte_builder.h"
#include "support/memory_console.h"
#include "support/test_heap.h"

namespace kz3::test {

using testing::append;
using testing::Bytes;
using testing::put16;
using testing::put32;

// Records every call of the device interface; open answers `next_id`.
struct RecordingDevice {
  // The state is static because the device functions get no context pointer. All users share it,
  // so reset() has to run before each new setup.
  static inline std::vector<std::string> calls;
  static inline uint32_t next_id = 7;
  static inline PlatformAudioSpec desired{};
  static inline int32_t allowed = -1;

  static uint32_t open(const char*, int32_t, const PlatformAudioSpec* want, PlatformAudioSpec*,
                       int32_t changes) {
    desired = *want;
    allowed = changes;
    calls.push_back("open");
    return next_id;
  }
  static void pause(uint32_t id, int32_t on) {
    calls.push_back("pause(" + std::to_string(id) + "," + std::to_string(on) + ")");
  }
  static void lock(uint32_t id) { calls.push_back("lock(" + std::to_string(id) + ")"); }
  static void unlock(uint32_t id) { calls.push_back("unlock(" + std::to_string(id) + ")"); }
  static void close(uint32_t id) { calls.push_back("close(" + std::to_string(id) + ")"); }
  static constexpr AudioDeviceInterface table{open, pause, lock, unlock, close};

  static void reset(uint32_t id = 7) {
    calls.clear();
    next_id = id;
    desired = {};
    allowed = -1;
  }
  // The calls other than lock and unlock.
  static std::vector<std::string> non_lock_calls() {
    // Both prefixes are needed, since "unlock" doesn't begin with "lock".
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind("lock", 0) != 0 && c.rfind("unlock", 0) != 0) out.push_back(c);
    return out;
  }
};

struct Loop {
  uint32_t start, end, count;
};

// A PCM WAVE file; samples interleaved. An optional smpl chunk with one loop.
inline Bytes wav_file(uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& samples,
                      const Loop* loop = nullptr) {
  Bytes out;
  append(out, "RIFF");
  // The RIFF size stays open until the total length is known at the end.
  out.resize(8);
  append(out, "WAVEfmt ");
  Bytes fmt(24, 0);
  // The chunk name was written together with "WAVE", so this block starts with the chunk length: 4
  // bytes plus a 16-byte body.
  put32(fmt, 0, 16);
  put16(fmt, 4, 1);
  put16(fmt, 6, channels);
  put32(fmt, 8, rate);
  put32(fmt, 12, rate * channels * bits / 8);
  put16(fmt, 16, static_cast<uint16_t>(channels * bits / 8));
  put16(fmt, 18, bits);
  fmt.resize(20);
  append(out, fmt);
  if (loop) {
    // 8 bytes of chunk header, 36 of fixed fields and 24 for the one loop, whose start lies 8
    // bytes into its record, at 44.
    Bytes smpl(8 + 60, 0);
    std::memcpy(smpl.data(), "smpl", 4);
    put32(smpl, 4, 60);
    put32(smpl, 8 + 28, 1);
    put32(smpl, 8 + 44, loop->start);
    put32(smpl, 8 + 48, loop->end);
    put32(smpl, 8 + 56, loop->count);
    append(out, smpl);
  }
  append(out, "data");
  Bytes n(4);
  put32(n, 0, static_cast<uint32_t>(samples.size()));
  append(out, n);
  append(out, samples);
  // RIFF chunks are padded to an even length. The pad byte counts in the RIFF size but not in the
  // data size.
  if (samples.size() & 1) out.push_back(0);
  put32(out, 4, static_cast<uint32_t>(out.size() - 8));
  return out;
}

// Copies in host byte order, which matches WAVE data on a little-endian machine.
inline Bytes s16(const std::vector<int16_t>& v) {
  Bytes out(v.size() * 2);
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

// A mixer over the recording device, its catalogue printing into memory.
struct MixerEnv {
  testing::MemoryConsole log;
  testing::TestHeap heap;
  // Points into log, so log must be declared before it. The mixer in turn is given the heap and
  // the sink and comes last.
  AudioDiagSink sink{&log.console};
  AudioMixer mixer;

  // Passing false leaves the mixer prepared but not initialised, for tests that make that call
  // themselves.
  explicit MixerEnv(uint32_t device_id = 7, bool init = true) {
    RecordingDevice::reset(device_id);
    audio_mixer_prepare(mixer, heap.allocator(), &sink, RecordingDevice::table);
    if (init) {
      EXPECT_EQ(audio_mixer_init(mixer), Error::None);
    }
  }
  ~MixerEnv() {
    // Must come before the balance check, so that what the mixer still holds is returned first.
    engine_close_audio_device(mixer);
    EXPECT_EQ(heap.live, 0);
  }
  // One device buffer of `frames` stereo float frames.
  std::vector<float> pull(uint32_t frames = kMixFrames) {
    // The 99 is far outside the normal sample range, so a sample the callback didn't write stands
    // out.
    std::vector<float> out(frames * 2, 99.0f);
    // The callback takes a length in bytes: two channels of 4-byte floats make 8 per frame.
    audio_device_callback(&mixer, reinterpret_cast<uint8_t*>(out.data()),
                          static_cast<int>(frames * 8));
    return out;
  }
  AudioBus& bus(MixerBusId b) { return mixer.buses[static_cast<uint32_t>(b)]; }
};

}  // namespace kz3::test
