// engine_stand_in.h: for programs that set an Engine up without a game
// module of their own: a module constructor that only links the engine
// service table into the driver record where the System dispatch finds it,
// and an audio device that never opens (the game runs silent).
#pragma once

#include <cstdint>
#include <cstring>

#include "audio/audio_mixer.h"
#include "runtime/engine_runtime.h"

namespace kz3::testing {

inline Error stand_in_link_services(EngineModuleContext& c) {
  void* words[4] = {nullptr, nullptr, &c.rt.services, nullptr};
  std::memcpy(c.state.payload, words, sizeof words);
  c.state.driver_payload = c.state.payload;
  c.state.driver_tag = static_cast<uint8_t>(c.rt.descriptor->driver);
  return Error::None;
}

inline const AudioDeviceInterface kNoAudioDevice = {
    [](const char*, int32_t, const PlatformAudioSpec*, PlatformAudioSpec*, int32_t) -> uint32_t {
      return 0;
    },
    [](uint32_t, int32_t) {}, [](uint32_t) {}, [](uint32_t) {}, [](uint32_t) {}};

}  // namespace kz3::testing
