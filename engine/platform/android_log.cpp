// platform/android_log.cpp: the facade's Android log. Builds for Android print to
// logcat; other builds keep the latest lines in a fixed ring, so tests can
// check what was logged, and write "tag: text" lines to standard error while
// no host prints them.
#include "platform/android_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#ifdef __ANDROID__
#include <android/log.h>
#endif

namespace kz3 {
namespace {

std::atomic<bool> echo{true};
std::mutex ring_mutex;
AndroidLogLine ring[kAndroidLogRing];
size_t ring_next = 0;
size_t ring_count = 0;

void copy_cut(char* dst, size_t cap, const char* src) {
  size_t n = src ? std::strlen(src) : 0;
  if (n >= cap) n = cap - 1;
  if (n) std::memcpy(dst, src, n);
  dst[n] = 0;
}

}  // namespace

void android_log_write(int32_t priority, const char* tag, const char* text) {
  if (!tag) tag = "";
  if (!text) text = "";
#ifdef __ANDROID__
  __android_log_write(priority, tag, text);
#else
  if (echo.load(std::memory_order_relaxed)) std::fprintf(stderr, "%s: %s\n", tag, text);
  std::lock_guard<std::mutex> lock(ring_mutex);
  AndroidLogLine& line = ring[ring_next];
  line.priority = priority;
  copy_cut(line.tag, sizeof line.tag, tag);
  copy_cut(line.text, sizeof line.text, text);
  ring_next = (ring_next + 1) % kAndroidLogRing;
  if (ring_count < kAndroidLogRing) ++ring_count;
#endif
}

void android_log_print(int32_t priority, const char* tag, const char* format,
                       ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) text[0] = 0;
  android_log_write(priority, tag, text);
}

void android_log_set_echo(bool on) { echo.store(on, std::memory_order_relaxed); }

size_t android_log_snapshot(AndroidLogLine* out, size_t capacity) {
  std::lock_guard<std::mutex> lock(ring_mutex);
  const size_t first = (ring_next + kAndroidLogRing - ring_count) % kAndroidLogRing;
  for (size_t i = 0; i < ring_count && i < capacity; ++i)
    out[i] = ring[(first + i) % kAndroidLogRing];
  return ring_count;
}

void android_log_clear() {
  std::lock_guard<std::mutex> lock(ring_mutex);
  ring_next = 0;
  ring_count = 0;
}

}  // namespace kz3
