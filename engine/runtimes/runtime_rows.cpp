// runtimes/runtime_rows.cpp: the row table of the special runtimes, one row per
// ProfileRuntime: each kind's launch, loop and teardown steps, its services
// and the Session's acts, and the engine-state view each runtime fills.
// Every row but brenn95's, which chooses its fonts itself, takes the
// runtimes' font choice from the classic runtime, which owns it. A kind
// whose services are not bound ends its sessions with the runtime's "is not
// built" message.
#include <atomic>

#include "runtimes/brenn95/brenn95_special.h"
#include "runtimes/classic/classic_special.h"
#include "runtimes/selvarinth2021/selvarinth2021_special.h"
#include "runtimes/tavernoki2/tavernoki2_special.h"

namespace kz3 {
namespace {

constexpr size_t kRuntimeCount = 5;  // ProfileRuntime values
constexpr SpecialRuntimeRow kNoRuntime{};

std::atomic<const SpecialRuntimeRow*> g_override[kRuntimeCount];

SpecialRuntimeRow with_fonts(SpecialRuntimeRow row) {
  row.select_fonts = classic_font_choice();
  return row;
}

const SpecialRuntimeRow& built_row(ProfileRuntime r) {
  static const SpecialRuntimeRow brenn95 = kBrenn95SpecialRow;
  static const SpecialRuntimeRow tavernoki2 = with_fonts(kTavernoki2SpecialRow);
  static const SpecialRuntimeRow classic = with_fonts(kClassicSpecialRow);
  static const SpecialRuntimeRow selvarinth2021 = with_fonts(kSelvarinth2021SpecialRow);
  switch (r) {
    case ProfileRuntime::None: return kNoRuntime;
    case ProfileRuntime::NativeAssembly: return brenn95;
    case ProfileRuntime::NativeTactics: return tavernoki2;
    case ProfileRuntime::LegacyPlatform: return classic;
    case ProfileRuntime::Selvarinth2021: return selvarinth2021;
  }
  return kNoRuntime;
}

}  // namespace

const SpecialRuntimeRow& special_runtime_row(ProfileRuntime r) {
  const size_t i = static_cast<size_t>(r);
  if (i < kRuntimeCount) {
    if (const SpecialRuntimeRow* row = g_override[i].load(std::memory_order_acquire)) return *row;
  }
  return built_row(r);
}

void engine_testing_set_special_row(ProfileRuntime r, const SpecialRuntimeRow* row) {
  const size_t i = static_cast<size_t>(r);
  if (i < kRuntimeCount) g_override[i].store(row, std::memory_order_release);
}

NativeStateFill native_state_fill(ProfileRuntime r) {
  const SpecialRuntimeRow& row = special_runtime_row(r);
  switch (r) {
    case ProfileRuntime::None: return nullptr;
    case ProfileRuntime::NativeAssembly: return row.brenn95 ? row.brenn95->state_fill : nullptr;
    case ProfileRuntime::NativeTactics:
      return row.tavernoki2 ? row.tavernoki2->state_fill : nullptr;
    case ProfileRuntime::LegacyPlatform: return row.classic ? row.classic->state_fill : nullptr;
    case ProfileRuntime::Selvarinth2021:
      return row.selvarinth2021 ? row.selvarinth2021->state_fill : nullptr;
  }
  return nullptr;
}

}  // namespace kz3
