// plugin/host_seams.h: the neighbours the plug-in adapter calls that live in other
// subsystems: the platform layer's host settings (volume, mute, view,
// presentation, log callback, audio device, the last presented frame, the
// Android log) and engine main's text-layout and diagnostics exports. Each
// is reached through one table, so the real functions are wired in one
// place and tests can record what the adapter asks of them. Until engine
// main is built its default says so: its exports fail.
#pragma once

#include <cstdint>

#include "kz3/native_window.h"
#include "kz3/session.h"

namespace kz3 {

using HostLogCallbackFn = void (*)(void* user, int32_t level, const char* tag,
                                   const char* message);

struct HostPlatformOps {
  void (*set_log_callback)(HostLogCallbackFn fn, void* user);
  void (*set_user_mute)(int32_t on);
  void (*set_master_volume)(float volume);
  void (*set_super_resolution)(int32_t on);
  void (*set_presentation_mode)(int32_t mode);
  void (*set_scanlines)(int32_t on);
  void (*set_view_size)(int32_t width, int32_t height, float density);
  void (*set_native_window)(Kz3NativeWindow* window, int32_t width,
                            int32_t height, float density);
  void (*request_audio_reopen)();
  // 1 when the device is usable afterwards, 0 when the reopening failed.
  int32_t (*reopen_audio_device)();
  void (*reset_audio_state)();
  // 0 copied, -1 no frame, -2 buffer too small (sizes still set).
  int32_t (*copy_presented_frame)(void* rgba, uint64_t capacity,
                                  int32_t* width, int32_t* height);
  // Android log priorities: 3 debug, 4 info, 5 warn, 6 error.
  void (*android_log)(int32_t priority, const char* tag, const char* text);
};

struct HostEngineOps {
  uint8_t available;  // 0: the engine side answers nothing
  int32_t (*copy_text_layout_json)(Bkz3Session* session, uint64_t* sequence,
                                   char* buffer, uint64_t capacity);
  int32_t (*copy_diagnostics_json)(Bkz3Session* session, char* buffer,
                                   uint64_t capacity, uint64_t* length);
};

const HostPlatformOps& host_platform();
const HostEngineOps& host_engine_ops();

extern const HostPlatformOps kHostPlatformReal;
extern const HostEngineOps kHostEngineMissing;  // for tests
extern const HostEngineOps kHostEngineReal;

// Tests only: replace a neighbour; nullptr restores the default.
void host_testing_set_platform(const HostPlatformOps* ops);
void host_testing_set_engine_ops(const HostEngineOps* ops);

}  // namespace kz3
