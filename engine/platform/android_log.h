// platform/android_log.h: the Android log as the facade writes to it. On
// Android the lines go to logcat; elsewhere they go into a small ring of
// recent lines that tests read, and to standard error unless a host takes
// the facade's lines through its log callback (and prints them itself).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kz3 {

// Android log priorities.
inline constexpr int32_t kAndroidLogDebug = 3;
inline constexpr int32_t kAndroidLogInfo = 4;
inline constexpr int32_t kAndroidLogWarn = 5;
inline constexpr int32_t kAndroidLogError = 6;

void android_log_write(int32_t priority, const char* tag, const char* text);
// Builds without Android: whether the lines also go to standard error (at
// first they do). The facade turns it off while a host log callback is set.
void android_log_set_echo(bool on);
void android_log_print(int32_t priority, const char* tag, const char* format,
                       ...) __attribute__((format(printf, 3, 4)));

// The ring of recent lines (builds without Android). Texts longer than the
// fields are cut.
struct AndroidLogLine {
  int32_t priority = 0;
  char tag[16] = {};
  char text[512] = {};
};
inline constexpr size_t kAndroidLogRing = 64;

// Copies the kept lines, oldest first, into out; answers how many there are
// (at most kAndroidLogRing).
size_t android_log_snapshot(AndroidLogLine* out, size_t capacity);
void android_log_clear();

}  // namespace kz3
