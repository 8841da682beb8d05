// Fuzzes kz3-host's input-file parser: any bytes either parse into steps
// that can be walked and freed, or fail with a message naming a line.
#include <cstdint>
#include <cstring>

extern "C" {
#include "host_files.h"
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputScript script;
  char error[512];
  error[0] = '\0';
  if (script_parse("fuzz", reinterpret_cast<const char*>(data), size, &script, error,
                   sizeof error) != 0) {
    if (std::strncmp(error, "fuzz", 4) != 0) __builtin_trap();
    return 0;
  }
  for (size_t i = 0; i < script.count; ++i) {
    const ScriptStep& s = script.steps[i];
    const bool has_text = s.kind == STEP_TEXT || s.kind == STEP_WAITLINE ||
                          s.kind == STEP_CAPTURE || s.kind == STEP_LAYOUT;
    if (has_text != (s.text != nullptr)) __builtin_trap();
    if (has_text && !s.text[0]) __builtin_trap();
  }
  (void)script_waits_for_host(&script);
  script_free(&script);
  return 0;
}
