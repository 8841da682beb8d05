// audio/movie_diag.h: the movie catalogue. The movie code prints nothing itself:
// it hands a MovieDiagnostic to its host's report operation, which reaches
// movie_diag_report; the answer is the code the failing operation ends with.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "core/log.h"

namespace kz3 {

struct HostInterface;

// Kinds 0..22. Payload by kind: 0 text and site; 1 width, height; 6 and 7
// name and two numbers; 14 file name; 19, 20, 22 code.
struct MovieDiagnostic {
  const char* text = nullptr;  // kinds 0, 6, 7, 14
  uint64_t text_len = 0;
  uint16_t site = 0;    // kind 0: 506, 507, 508 or 597
  int32_t a = 0;        // width, rate or code
  int32_t b = 0;        // height or channel count
  uint8_t kind = 0;
};
inline constexpr uint8_t kMovieDiagKinds = 23;
// Kind 0 site of a missing or incompatible FFmpeg library (the SDL sites
// are 506, 507, 508 and 597).
inline constexpr uint16_t kMovieDiagSiteLibrary = 1;

// Reads the platform's sticky error (0 when none).
struct MovieStickyReader {
  void* ctx = nullptr;
  Error (*read)(void* ctx) = nullptr;
};

// The engine main's copy of the hook: context and function.
struct MovieDiagHook {
  void* ctx = nullptr;
  Error (*fn)(void* ctx, const MovieDiagnostic& d) = nullptr;
};

// Prints the diagnostic's line on the console; answers the sticky error
// (kinds 1..22) or the fatal printer's answer (kind 0).
Error movie_diag_print(LogConsole& console, const MovieStickyReader& sticky,
                       const MovieDiagnostic& d);
}  // namespace kz3
