// runtime/engine_wait.h: the frame wait loop of the System menu's hide-window
// action, the two slot blits of the pallowen status window (value cell and
// label from its parts sheet onto its canvas) with the status band redraw
// that calls them, and the flush of a module's pending presentation.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "vm/vm.h"

namespace kz3 {

// The window-toggle action's record as the wait loop sees it.
struct WaitRequest {
  EngineServiceTable* services = nullptr;
  uint8_t* wait_flag = nullptr;  // 1 while waiting
};
// Runs the frame services without statements while the flag is 1. Gamepad
// button 15 (Tab) ends the wait too.
Error engine_wait_request_idle(const WaitRequest& w);
// The same wait as brenn's menu context calls it (BrennMenuContext's
// wait_idle: the engine service table and the message-hidden flag).
Error engine_wait_idle(EngineServiceTable& sys, uint8_t* flag);

// A surface handle of the pallowen module (16 bytes).
struct PallowenSurfaceHandle {
  uint8_t bytes[16] = {};
};
struct SlotRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
  uint8_t present = 0;
};
// The drawing executor's surface blit request (kind 3).
struct PallowenBlitRequest {
  PallowenSurfaceHandle source{};
  PallowenSurfaceHandle target{};
  SlotRect* clipped = nullptr;  // none
  SlotRect source_rect{};
  SlotRect target_rect{};
  uint8_t sdl_site = 92;
  uint8_t scaled = 0;
  uint8_t kind = 3;
};
// The status window's parts sheet and canvas.
struct StatusWindowSheets {
  PallowenSurfaceHandle parts{};
  uint8_t parts_present = 0;
  PallowenSurfaceHandle canvas{};
  uint8_t canvas_present = 0;
};
// The module's drawing executor (pallowen_exec_draw) and its context.
struct PallowenDrawService {
  void* ctx = nullptr;
  Error (*exec_draw)(void* ctx, const PallowenBlitRequest& r) = nullptr;
};
Error engine_blit_slot_rect(const StatusWindowSheets& w, const PallowenDrawService& s,
                            uint32_t value, uint32_t slot);
Error engine_blit_slot_rect_alt(const StatusWindowSheets& w, const PallowenDrawService& s,
                                uint32_t value, uint32_t slot);

// The status band of pallowen's schedule view: the enabled flag, the status
// window's two surfaces, the host surface callback and the VM memory the
// icon values and the time of day are read from.
struct StatusBand {
  uint8_t enabled = 0;
  StatusWindowSheets sheets{};
  PallowenDrawService draw{};
  const VmMemory* memory = nullptr;
};
// Copies the 640 x 64 band and the five schedule icons, then the progress
// icons the time of day has reached (through the two slot blits).
Error sys_present_band(const StatusBand& b);

// --- A module's pending presentation ------------------------------------------------

struct PresentationRect {
  uint8_t bytes[48] = {};
  uint8_t set = 0;
};
struct PresentationItem {
  void* ctx = nullptr;
  Error (*run)(void* ctx) = nullptr;  // none: no item pending
};
struct PresentationRecord {
  void* ctx = nullptr;
  Error (*present_rect[2])(void* ctx, const PresentationRect& r) = {};
  PresentationRect rects[2];
  PresentationItem items[3];
};
// Runs the two rectangle callbacks (each when its rectangle is set) and the
// three pending items in order; the first error is answered at once and
// leaves the record as it is. Otherwise clears the rectangles and items.
Error engine_flush_presentation(PresentationRecord& p);

}  // namespace kz3
