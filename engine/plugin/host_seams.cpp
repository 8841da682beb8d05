// plugin/host_seams.cpp: the one place where the adapter's neighbours are wired:
// the platform layer's host settings and queries, and the session's
// text-layout and diagnostics exports. Tests replace either table.
#include "plugin/host_seams.h"

#include <atomic>

#include "platform/android_log.h"
#include "platform/platform.h"

namespace kz3 {
namespace {

// Stands in for the text-layout export. The outputs are emptied first, so a caller that reads them
// despite the -1 finds sequence 0 and an empty string.
int32_t missing_text_layout(Bkz3Session*, uint64_t* sequence, char* buffer,
                            uint64_t capacity) {
  if (sequence) *sequence = 0;
  if (buffer && capacity) buffer[0] = '\0';
  return -1;
}
// This result makes host_plugin_copy_engine_state write its own JSON instead.
int32_t missing_diagnostics(Bkz3Session*, char*, uint64_t, uint64_t* length) {
  if (length) *length = 0;
  return BKZ3_SESSION_UNSUPPORTED;
}

// Null selects the default table in the accessors below.
std::atomic<const HostPlatformOps*> platform_override{nullptr};
std::atomic<const HostEngineOps*> engine_override{nullptr};

}  // namespace

// Filled by position, so the order must follow HostPlatformOps. Several members take a single
// int32_t, and swapping two of those would still compile.
const HostPlatformOps kHostPlatformReal = {
    platform_set_log_callback,
    platform_set_user_mute,
    platform_set_master_volume,
    platform_set_super_resolution,
    platform_set_presentation_mode,
    platform_set_scanlines,
    platform_set_view_size,
    platform_set_native_window,
    platform_request_audio_reopen,
    platform_reopen_audio_device,
    platform_reset_audio_state,
    platform_copy_presented_frame,
    android_log_write,
};

const HostEngineOps kHostEngineMissing = {0, missing_text_layout,
                                          missing_diagnostics};

const HostEngineOps kHostEngineReal = {1, bkz3_ios_session_copy_text_layout_json,
                                       bkz3_ios_session_copy_diagnostics_json};

const HostPlatformOps& host_platform() {
  // The acquire load pairs with the setter's release store, so a thread that sees a replacement
  // table also sees its contents.
  const HostPlatformOps* o = platform_override.load(std::memory_order_acquire);
  return o ? *o : kHostPlatformReal;
}

const HostEngineOps& host_engine_ops() {
  const HostEngineOps* o = engine_override.load(std::memory_order_acquire);
  return o ? *o : kHostEngineReal;
}

// Only the pointer is stored, so the table must outlive its use.
void host_testing_set_platform(const HostPlatformOps* ops) {
  platform_override.store(ops, std::memory_order_release);
}

void host_testing_set_engine_ops(const HostEngineOps* ops) {
  engine_override.store(ops, std::memory_order_release);
}

}  // namespace kz3
