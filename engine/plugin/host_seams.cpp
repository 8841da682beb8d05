// host_seams.cpp: the defaults of the adapter's neighbours while they are
// not built, and the one place where the real ones are wired. The missing
// platform refuses its queries and ignores settings; its Android log writes
// to standard error as the platform's own log does off Android.
#include "plugin/host_seams.h"

#include <atomic>
#include <cstdio>

namespace kz3 {
namespace {

void missing_log_callback(HostLogCallbackFn, void*) {}
void missing_switch(int32_t) {}
void missing_volume(float) {}
void missing_view_size(int32_t, int32_t, float) {}
void missing_window(const Kz3NativeWindow*, int32_t, int32_t, float) {}
void missing_void() {}
int32_t missing_reopen() { return 0; }
int32_t missing_copy_frame(void*, uint64_t, int32_t* w, int32_t* h) {
  if (w) *w = 0;
  if (h) *h = 0;
  return -1;
}
void stderr_android_log(int32_t, const char* tag, const char* text) {
  std::fprintf(stderr, "%s: %s\n", tag ? tag : "", text ? text : "");
}

int32_t missing_text_layout(Bkz3Session*, uint64_t* sequence, char* buffer,
                            uint64_t capacity) {
  if (sequence) *sequence = 0;
  if (buffer && capacity) buffer[0] = '\0';
  return -1;
}
int32_t missing_diagnostics(Bkz3Session*, char*, uint64_t, uint64_t* length) {
  if (length) *length = 0;
  return BKZ3_SESSION_UNSUPPORTED;
}

std::atomic<const HostPlatformOps*> platform_override{nullptr};
std::atomic<const HostEngineOps*> engine_override{nullptr};

}  // namespace

const HostPlatformOps kHostPlatformMissing = {
    0,
    missing_log_callback,
    missing_switch,
    missing_volume,
    missing_switch,
    missing_switch,
    missing_switch,
    missing_view_size,
    missing_window,
    missing_void,
    missing_reopen,
    missing_void,
    missing_copy_frame,
    stderr_android_log,
};

const HostEngineOps kHostEngineMissing = {0, missing_text_layout,
                                          missing_diagnostics};

const HostPlatformOps& host_platform() {
  const HostPlatformOps* o = platform_override.load(std::memory_order_acquire);
  return o ? *o : kHostPlatformMissing;
}

const HostEngineOps& host_engine_ops() {
  const HostEngineOps* o = engine_override.load(std::memory_order_acquire);
  return o ? *o : kHostEngineMissing;
}

void host_testing_set_platform(const HostPlatformOps* ops) {
  platform_override.store(ops, std::memory_order_release);
}

void host_testing_set_engine_ops(const HostEngineOps* ops) {
  engine_override.store(ops, std::memory_order_release);
}

}  // namespace kz3
