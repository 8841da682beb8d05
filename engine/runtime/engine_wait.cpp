// runtime/engine_wait.cpp: the wait loop that keeps input, animation, the update
// hook and presentation running while a menu action holds its flag, the
// pallowen status window's slot blits and status band through the module's
// drawing executor, and the flush of a pending presentation.
#include "runtime/engine_wait.h"

#include <cstdint>

#include "rows/game_descriptor.h"

namespace kz3 {
namespace {

// Repeats a pass of frame services while a caller's flag byte stays 1, paints a status band by
// blits between two surfaces, and drains a record of pending callbacks. Outside work goes through
// function pointers in caller-supplied tables, and the first error they answer ends the call. The
// band is painted in layers: background, icons from VM variables, then progress cells picked by
// comparing a quarter-hour index with rising thresholds.
constexpr uint32_t kButtonTab = 15;
constexpr uint8_t kCommandSleep = 14;
constexpr uint8_t kCommandWaitRelease = 15;

Error command(EngineServiceTable& t, uint8_t type, uint32_t value) {
  if (!t.command) return Error::UnboundOperation;
  EngineCommand c;
  engine_command_set_word(c, 0, value);
  c.number = static_cast<EngineCommandKind>(type);
  return t.command(t.context, c);
}

Error fixed(GameVmState& vm, HostRequestKind kind) {
  if (!vm.services.text_command_execute) return Error::UnboundOperation;
  HostRequest r;
  r.kind = kind;
  return vm.services.text_command_execute(vm.service_context, vm, r);
}

// x0 is the left edge of slot 0 on the canvas, y1 the sheet row of the value cells, label_step the
// distance between labels on the sheet.
struct SlotConstants {
  int32_t x0;
  int32_t y1;
  int32_t label_step;
};

Error blit_slot(const StatusWindowSheets& w, const PallowenDrawService& s, uint32_t value,
                uint32_t slot, const SlotConstants& k) {
  // Values above 4 share the last of five 56-pixel columns: 2 reads from x = 112, while 9 becomes
  // 4 and reads from 224.
  const int32_t v = static_cast<int32_t>(value < 4 ? value : 4);
  if (!w.parts_present || !w.canvas_present) return Error::UninitializedWindow;
  if (!s.exec_draw) return Error::UnboundOperation;
  // 32-bit arithmetic as the window's own coordinates; slots are 0 to 2.
  const int32_t n = static_cast<int32_t>(slot);
  PallowenBlitRequest r;
  r.source = w.parts;
  r.target = w.canvas;
  r.source_rect = {56 * v, k.y1, 56, 32, 1};
  r.target_rect = {k.x0 + 60 * n, 8, 56, 32, 1};
  if (Error e = s.exec_draw(s.ctx, r); e != Error::None) return e;
  if (!w.parts_present || !w.canvas_present) return Error::UninitializedWindow;
  r.source_rect = {k.label_step * n, 144, 56, 16, 1};
  r.target_rect = {k.x0 + 60 * n, 40, 56, 16, 1};
  return s.exec_draw(s.ctx, r);
}

}  // namespace

// The flag is read again before each pass, so a service that clears it ends the wait after that
// pass has presented. A flag other than 1 on entry needs no services and is just set to 0. An
// error return does not clear it.
Error engine_wait_request_idle(const WaitRequest& w) {
  if (!w.wait_flag) return Error::UnboundOperation;
  uint8_t& flag = *w.wait_flag;
  while (flag == 1) {
    if (!w.services || !w.services->vm || !w.services->input_state) return Error::UnboundOperation;
    EngineServiceTable& t = *w.services;
    GameVmState& vm = *t.vm;
    Result<uint8_t> tab = t.input_state(t.context, kButtonTab);
    if (!tab.ok()) return tab.error;
    if (tab.value & 1) {
      // The release command goes out before the flag drops; if it fails, the flag is not cleared.
      if (Error e = command(t, kCommandWaitRelease, kButtonTab); e != Error::None) return e;
      flag = 0;
      return Error::None;
    }
    if (Error e = command(t, kCommandSleep, 16); e != Error::None) return e;
    if (Error e = fixed(vm, HostRequestKind::InputStep); e != Error::None) return e;
    if (Error e = fixed(vm, HostRequestKind::AnimationTick); e != Error::None) return e;
    if (Error e = fixed(vm, HostRequestKind::Idle); e != Error::None) return e;
    const std::string_view hook = vm.descriptor ? vm.descriptor->update_hook : std::string_view();
    if (hook.data() != nullptr && !vm.update_busy) {
      if (!vm.services.text_service_execute) return Error::UnboundOperation;
      GameHookRequest r;
      r.tag = GameHookTag::Update;
      r.update = hook;
      // A wait started from inside the hook on the same VM finds this set and skips the hook
      // instead of recursing. It is cleared before the error test, so a failure cannot leave the
      // hook disabled.
      vm.update_busy = 1;
      const Error e = vm.services.text_service_execute(vm.service_context, vm, r);
      vm.update_busy = 0;
      if (e != Error::None) return e;
    }
    if (Error e = fixed(vm, HostRequestKind::Present); e != Error::None) return e;
  }
  flag = 0;
  return Error::None;
}

Error engine_wait_idle(EngineServiceTable& sys, uint8_t* flag) {
  return engine_wait_request_idle({&sys, flag});
}

Error engine_blit_slot_rect(const StatusWindowSheets& w, const PallowenDrawService& s,
                            uint32_t value, uint32_t slot) {
  return blit_slot(w, s, value, slot, {148, 72, 56});
}

Error engine_blit_slot_rect_alt(const StatusWindowSheets& w, const PallowenDrawService& s,
                                uint32_t value, uint32_t slot) {
  // Slots start at x = 12, 72 and 132, against 148, 208 and 268 in the other set.
  return blit_slot(w, s, value, slot, {12, 112, 112});
}

namespace {

// Makes no checks: the caller must have tested the executor and both surfaces.
Error band_copy(const StatusBand& b, SlotRect from, SlotRect to) {
  PallowenBlitRequest r;
  r.source = b.sheets.parts;
  r.target = b.sheets.canvas;
  r.source_rect = from;
  r.target_rect = to;
  return b.draw.exec_draw(b.draw.ctx, r);
}

// The quarter hour of the schedule from 17:00 of the day before; past every
// threshold outside the three ranges.
int64_t quarter_hour(uint16_t day, uint16_t t) {
  // t reads as hhmm: 1745 gives h = 17 and q = 3.
  const int64_t h = t / 100, q = (t % 100) / 15;
  // 28 is the seven hours from 17:00 to midnight in quarters; 124 adds a day of 96. Day 6 at 17:00
  // gives 0, day 0 at 09:30 gives 66.
  if (day == 0 && t < 2400) return 28 + 4 * h + q;
  if (day == 1 && t < 500) return 124 + 4 * h + q;
  if (day == 6 && t >= 1700 && t < 2400) return 4 * h - 68 + q;
  return INT64_MAX;
}

}  // namespace

Error sys_present_band(const StatusBand& b) {
  if (!b.enabled) return Error::None;
  if (!b.sheets.parts_present || !b.sheets.canvas_present) return Error::UninitializedWindow;
  if (!b.draw.exec_draw || !b.memory || !b.memory->layout) return Error::UnboundOperation;
  const VmMemory& m = *b.memory;
  // Must come first: the icons and cells land inside this area and would be painted over.
  if (Error e = band_copy(b, {0, 0, 640, 64, 1}, {0, 0, 640, 64, 1}); e != Error::None) return e;
  static constexpr uint32_t kIconVars[5] = {101, 100, 102, 104, 103};
  for (int32_t i = 0; i < 5; ++i) {
    Result<uint16_t> v = vm_mem_read16(m, vm_var16_offset(m, kIconVars[i]));
    if (!v.ok()) return v.error;
    // The sheet holds five icons per row: 7 reads from (472, 80), and 15 or more from (392, 112).
    const int32_t n = v.value < 15 ? v.value : 15;
    if (Error e = band_copy(b, {392 + 40 * (n % 5), 64 + 16 * (n / 5), 40, 16, 1},
                            {348 + 60 * i, 40, 40, 16, 1});
        e != Error::None)
      return e;
  }
  Result<uint16_t> day = vm_mem_read16(m, vm_sysvar16_raw_offset(m, 60));
  if (!day.ok()) return day.error;
  Result<uint16_t> time = vm_mem_read16(m, vm_sysvar16_raw_offset(m, 61));
  if (!time.ok()) return time.error;
  const int64_t q = quarter_hour(day.value, time.value);
  // Index 7 is 18:45 on day 6, so progress cells start at 19:00 that day.
  if (q <= 7) return Error::None;
  struct Progress {
    uint32_t byte;
    bool high;
    uint32_t slot;
    bool alt;
    int64_t from;
  };
  // Thresholds must ascend because the loop stops at the first one not reached. 16 is 21:00 on day
  // 6; 64, 104 and 112 are 09:00, 19:00 and 21:00 on day 0.
  static constexpr Progress kProgress[5] = {{85, true, 0, false, 0},
                                            {122, false, 0, true, 16},
                                            {138, true, 1, false, 64},
                                            {155, false, 2, false, 104},
                                            {163, true, 1, true, 112}};
  for (const Progress& p : kProgress) {
    if (q < p.from) break;
    Result<uint8_t> byte = vm_mem_read8(m, uint64_t{m.layout->flag_area_offset} + p.byte);
    if (!byte.ok()) return byte.error;
    // A byte packs two values: 0x3A gives 3 from the high half or 10 from the low, which the blit
    // limits to 4.
    const uint32_t v = p.high ? byte.value >> 4 : byte.value & 0x0F;
    const Error e = p.alt ? engine_blit_slot_rect_alt(b.sheets, b.draw, v, p.slot)
                          : engine_blit_slot_rect(b.sheets, b.draw, v, p.slot);
    if (e != Error::None) return e;
  }
  return Error::None;
}

Error engine_flush_presentation(PresentationRecord& p) {
  for (size_t i = 0; i < 2; ++i) {
    if (!p.rects[i].set || !p.present_rect[i]) continue;
    if (Error e = p.present_rect[i](p.ctx, p.rects[i]); e != Error::None) return e;
  }
  for (PresentationItem& item : p.items) {
    if (!item.run) continue;
    if (Error e = item.run(item.ctx); e != Error::None) return e;
  }
  // Reached only when no callback failed. After an error the next flush starts over and repeats
  // those that had succeeded.
  for (PresentationRect& r : p.rects) r = {};
  for (PresentationItem& item : p.items) item = {};
  return Error::None;
}

}  // namespace kz3
