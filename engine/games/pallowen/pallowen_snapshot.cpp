// games/pallowen/pallowen_snapshot.cpp: pallowen as the campaign trace's
// snapshot line shows it: the menu window's variables and a fixed set of the
// script's 16-bit variables, each 0 where it lies outside VM memory.
#include "games/pallowen/pallowen.h"
#include "runtime/trace_snapshot.h"

namespace kz3 {
namespace {

uint16_t var16(const VmMemory& m, uint32_t n) {
  const Result<uint16_t> v = vm_mem_read16(m, vm_var16_offset(m, n));
  return v.ok() ? v.value : 0;
}

}  // namespace

void pallowen_snapshot(const VmMemory& m, SnapshotMenuUi& menu, SnapshotPallowen& vars) {
  menu.x_tiles = var16(m, 110);
  menu.center_y = var16(m, 111);
  menu.width_tiles = var16(m, 112);
  menu.top_y = var16(m, 113);
  menu.saved_page = var16(m, 115);
  const Result<uint32_t> selection = vm_mem_read32(m, vm_var32_offset(m, 21));
  menu.selection = selection.ok() ? selection.value : 0;
  for (size_t i = 0; i < 27; ++i) vars.values[i] = var16(m, kSnapshotPallowenVars[i]);
}

}  // namespace kz3
