// runtimes/brenn95/brenn95_special.h: what the special path calls of the
// brenn95 runtime (the native assembly runtime): its services, and the
// kind's launch, loop and teardown steps over them. The runtime's record,
// Brenn95Runtime, is the runtime's own; it builds its window, mixer and
// fonts itself, so the launch hands it the launcher's arguments whole.
#pragma once

#include <cstdint>
#include <string_view>

#include "debug/state_capture.h"
#include "runtime/special_runtime.h"

namespace kz3 {

struct Brenn95Runtime;

// The interpreter's answer to one top-level run: 0 finished, 1 run again,
// 5 chain to the script the interpreter left; 2 to 4 are top-level flows
// engine main does not handle.
struct Brenn95Run {
  Error error = Error::None;
  uint8_t status = 0;
};
inline constexpr size_t kBrenn95StartNameMax = 260;
inline constexpr size_t kBrenn95ChainNameBytes = 32;
inline constexpr uint32_t kBrenn95FlowRunning = 0x10000000;
inline constexpr uint32_t kBrenn95FlowFinished = 0x10000;

// Null slots: the runtime is not built (the acts and the state view may
// stay null: nothing to do, no document).
struct Brenn95Services {
  // brenn95_runtime_create: the game and save roots, the two fonts, the text
  // scale as given and a copy of the host hooks.
  Result<Brenn95Runtime*> (*create)(const SpecialLaunch& a, const RuntimeHostHooks& hooks) =
      nullptr;
  SpecialOutput (*output)(const Brenn95Runtime& r) = nullptr;
  // The start script named in the runtime (its field of at most 260 bytes).
  std::string_view (*start_script)(const Brenn95Runtime& r) = nullptr;
  Error (*load_script)(Brenn95Runtime& r, std::string_view name) = nullptr;
  Brenn95Run (*run_script)(Brenn95Runtime& r) = nullptr;
  // The interpreter's 32-byte next-script field.
  const uint8_t* (*next_script)(const Brenn95Runtime& r) = nullptr;
  // The interpreter's top-level flow word.
  void (*set_top_flow)(Brenn95Runtime& r, uint32_t flow) = nullptr;
  // Releases everything of the runtime and frees its record.
  void (*destroy)(Brenn95Runtime* r) = nullptr;

  void (*set_frame_rate)(Brenn95Runtime& r, uint32_t f) = nullptr;
  void (*mark_redraw)(Brenn95Runtime& r) = nullptr;
  void (*reset_input)(Brenn95Runtime& r) = nullptr;
  void (*pause_audio)(Brenn95Runtime& r, bool paused) = nullptr;
  Error (*capture_present)(Brenn95Runtime& r) = nullptr;
  NativeStateFill state_fill = nullptr;
};

bool brenn95_special_bound(const SpecialRuntimeRow& row);
Error brenn95_special_launch(const SpecialRuntimeRow& row, const SpecialLaunch& a,
                             SpecialRuntime& out);
SpecialOutput brenn95_special_output(const SpecialRuntime& rt);
Error brenn95_special_run(SpecialRuntime& rt);
void brenn95_special_teardown(SpecialRuntime& rt);

// The kind-0 row (runtimes/runtime_rows.cpp).
extern const SpecialRuntimeRow kBrenn95SpecialRow;

}  // namespace kz3
