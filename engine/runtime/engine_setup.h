// runtime/engine_setup.h: the Engine's set-up, run and teardown as engine main
// reaches them through engine_instance(), with the seams the tests use
// (a step observer that may stop set-up at a step, the audio device, the
// file hooks).
#pragma once

#include <cstdint>

#include "core/error.h"
#include "runtime/engine_record.h"

namespace kz3 {

struct AudioDeviceInterface;

EngineRunResult engine_setup_run(Engine& e, uint8_t start_in_debugger);
Error engine_setup_teardown(Engine& e);

// Test-only seams, each nullptr to restore the default: an observer told
// the number of each set-up step as it begins (27 after the run); the audio
// device every Engine opens; the file hooks the asset layer reads through.
struct EngineStepObserver {
  void* ctx = nullptr;
  void (*step)(void* ctx, Engine& e, uint8_t step) = nullptr;
  // A set-up that is to stop as step `fail_at` begins, with `fail_with`.
  uint8_t fail_at = 0;
  Error fail_with = Error::Unexpected;
};
void engine_testing_set_step_observer(const EngineStepObserver* o);
void engine_testing_set_audio_device(const AudioDeviceInterface* device);
void engine_testing_set_file_hooks(const FileHookTable* hooks);

}  // namespace kz3
