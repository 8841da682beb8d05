// plugin/detect/detect.h: the game detector. It tells which game a folder holds from the
// game's INI files or, without one, from the set of files in it, names the
// configuration file and the identity files, and writes the detection JSON
// the host reads. It only reads the folder: no link inside it is followed
// and nothing is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kz3 {

// Names of the root folder the detector looks at, at most.
inline constexpr size_t kHostListingLimit = 4096;

struct DetectionResult {
  std::string profile;  // a profile id, or empty when none was decided
  bool detected = false;  // the folder holds a game of this engine
  std::string config;   // relative path of the configuration file, or empty
  std::vector<std::string> identity_paths;  // relative paths, as on disk
};

// Detects the game in the absolute folder `root`. `out` is cleared first;
// an unrecognised or refused folder answers None with detected false.
// Answers OutOfMemory (with `out` cleared) when memory runs out; never
// throws.
Error host_detect_game(std::string_view root, DetectionResult* out) noexcept;

// The one-line detection JSON of a result. Throws std::bad_alloc.
std::string host_detection_json(const DetectionResult& result);

// Plug-in slot 0: detects the game in `path` and writes the JSON into
// `buffer`. 0 when it fits (with its NUL), 1 when it was cut to capacity-1
// bytes and a NUL, -1 for a null path or buffer, a zero capacity or memory
// exhaustion. `unused` is not read.
int32_t host_plugin_detect(const char* path, const void* unused, char* buffer,
                           size_t capacity) noexcept;

}  // namespace kz3
