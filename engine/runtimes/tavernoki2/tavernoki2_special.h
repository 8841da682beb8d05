// runtimes/tavernoki2/tavernoki2_special.h: the tavernoki2 runtime (the native
// tactics game) as the special path builds, runs and releases it: the
// services the launch, loop and teardown call (the runtime's own, or a
// test's stand-ins), and the kind's steps. The records are tavernoki2.h's
// and its parts'.
#pragma once

#include <cstdint>
#include <string_view>

#include "debug/state_capture.h"
#include "runtime/special_runtime.h"
#include "runtimes/tavernoki2/tavernoki2.h"
#include "vm/vm_core.h"

namespace kz3 {

// The sixteen layout constants the machine's memory record carries.
inline constexpr uint32_t kTavernoki2LayoutConstants[16] = {
    0, 4, 8, 16, 0, 32, 64, 128, 4096, 8192, 256, 65535, 8192, 65535, 0, 0};

// What the launch, loop and teardown call; null slots: the runtime is not
// built.
struct Tavernoki2RowServices {
  // The rows the core VM runs the game's scripts with.
  const GameDescriptor* descriptor = nullptr;
  const MemoryLayout* layout = nullptr;
  const MemoryProfile* profile = nullptr;
  const FlagMaskTable* masks = nullptr;
  // The core VM's owner (its context becomes the machine).
  CoreVmOwner vm_owner{};
  SpecialMixerHooks mixer{};  // its context is the machine
  // The runtime's platform calls after the launch's own.
  const Tavernoki2PlatformOps* ops = nullptr;

  Error (*input_create)(Tavernoki2Machine& m) = nullptr;
  Result<Tavernoki2LocalTime> (*local_time)() = nullptr;
  Error (*mes_load)(Tavernoki2Machine& m, std::string_view name) = nullptr;
  Error (*mes_run)(Tavernoki2Machine& m) = nullptr;
  bool (*request_battle_menu)(Tavernoki2Runtime& rt) = nullptr;
  NativeStateFill state_fill = nullptr;
};

bool tavernoki2_special_bound(const SpecialRuntimeRow& row);
Error tavernoki2_special_launch(const SpecialRuntimeRow& row, const SpecialLaunch& a,
                                SpecialRuntime& out);
SpecialOutput tavernoki2_special_output(const SpecialRuntime& rt);
Error tavernoki2_special_run(SpecialRuntime& rt);
void tavernoki2_special_teardown(SpecialRuntime& rt);

// The engine-state view of a running tavernoki2 runtime.
bool tavernoki2_state_fill(const SpecialRuntime& runtime, NativeStateView& out);

extern const SpecialRuntimeRow kTavernoki2SpecialRow;
// The runtime's own services (what kTavernoki2SpecialRow carries).
extern const Tavernoki2RowServices kTavernoki2RowServices;

}  // namespace kz3
