// audio/audio_diag.h: the audio catalogue. The channel layer, the loader, the
// mixer and the streams hand it small records; it prints their one line
// and keeps the first failure as the sink's sticky error.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/error.h"
#include "core/log.h"

namespace kz3 {

// The loader kinds (the low 3 bits of the byte); 6 and 7 are not used.
enum class AudioChannelKind : uint8_t {
  Bgm = 0,
  Se = 1,
  SysSe = 2,
  Voice = 3,
  VoiceSub = 4,
  Cdda = 5,
};

// type 0 invalid sound-effect channel {number, site}, 1 invalid voice
// channel {number, site}, 2 failed load {name, kind}, 3 failed decode
// {name, number = channel}.
struct AudioDiagRecord {
  uint32_t number = 0;
  const char* name = nullptr;
  uint64_t name_len = 0;
  uint8_t site = 0;
  uint8_t type = 0;
};

// Sites of the invalid-channel records.
enum class AudioDiagSite : uint8_t {
  SePlay = 0,
  SysSePlay = 1,
  SeStop = 2,
  SeFade = 3,
  VoicePlay = 4,
  VoiceStop = 5,
};

enum class MixerDiagKind : uint8_t {
  SeekFailed = 0,
  LoadFailed = 1,
  DecodeFailed = 2,
  TooManyChannels = 3,
  PauseUnimplemented = 4,
  RestartUnimplemented = 5,
  CallbackFailed = 6,
  VioWriteUnsupported = 7,
  // The device did not open: the mixer runs silent (a warning only).
  DeviceSilent = 8,
};
inline constexpr uint8_t kMixerDiagKindCount = 9;

// callback_failed carries `code` in place of the name.
struct MixerDiagRecord {
  const char* name = nullptr;
  uint64_t name_len = 0;
  Error code = Error::None;
  MixerDiagKind kind = MixerDiagKind::SeekFailed;
};

// The context of every hook below. Warnings go to the console's error
// stream, *ERROR* lines through its error printer.
struct AudioDiagSink {
  LogConsole* console = nullptr;
  std::mutex lock;
  std::atomic<uint16_t> sticky{0};

  AudioDiagSink() = default;
  explicit AudioDiagSink(LogConsole* c) : console(c) {}
  AudioDiagSink(const AudioDiagSink&) = delete;
  AudioDiagSink& operator=(const AudioDiagSink&) = delete;
};

Error audio_diag_sticky(const AudioDiagSink& sink);

void audio_diag_report(void* sink, const AudioDiagRecord& r);
void audio_mixer_diag_report(void* sink, const MixerDiagRecord& r);
Error audio_mixer_diag_report_vio(void* sink);
// The device-open failure as an *ERROR* line (ends the run).
Error audio_init_diag_report(void* sink);

// The name printed for a mixer diagnostic kind ("seek_failed", ...).
const char* mixer_diag_kind_name(MixerDiagKind k);

}  // namespace kz3
