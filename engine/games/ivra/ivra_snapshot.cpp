// games/ivra/ivra_snapshot.cpp: ivra as the campaign trace's snapshot line
// shows it: the native screen open, the menu bar, the movie, and the probe
// of the map-availability table 800 bytes past the script's heap.
#include "games/ivra/ivra.h"
#include "runtime/trace_snapshot.h"

namespace kz3 {
namespace {

constexpr uint32_t kMapTableOffset = 800;

std::string_view native_screen(const IvraSettingsScreen& ui) {
  if (!ui.busy) return {};
  switch (ui.mode) {
    case 0: return "quit";
    case 1: return "settings";
    default: return "manual";
  }
}

}  // namespace

void ivra_snapshot(const IvraState& s, SnapshotIvra& out) {
  out.native_ui_kind = native_screen(s.settings_screen);
  out.native_ui_active = !out.native_ui_kind.empty();
  out.topbar_active = s.bar.mode != 0;
  out.topbar_column = s.bar.hovered;
  out.movie_loaded = s.movie.movie != nullptr;
  if (!s.memory) return;
  const VmMemory& m = *s.memory;
  if (const Result<uint16_t> flags = vm_sysvar_read(m, SysVar::Flags); flags.ok())
    out.system_flags = flags.value;
  // The table lies behind the heap base, system variable 0.
  const Result<uint16_t> heap = vm_sysvar_read(m, SysVar::Heap);
  const uint64_t at = heap.ok() ? uint64_t{heap.value} + kMapTableOffset : 0;
  // Only a heap at the layout's own value is known to hold the table.
  if (!heap.ok() || !m.layout || heap.value != m.layout->heap_initial || !vm_mem_fits(m, at, 7))
    return;
  SnapshotMapAvailability a;
  a.heap_base = heap.value;
  a.pointer_variable = 0;
  a.pointer_value = heap.value;
  for (uint32_t i = 0; i < 7; ++i) a.bytes[i] = m.image[at + i];
  out.map_availability = a;
}

}  // namespace kz3
