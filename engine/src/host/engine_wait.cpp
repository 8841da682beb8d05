// engine_wait.cpp: the wait loop that keeps input, animation, the update
// hook and presentation running while a menu action holds its flag, and the
// pallowen status window's slot blits through the module's drawing executor.
#include "src/host/engine_wait.h"

#include "game_descriptor.h"

namespace kz3 {
namespace {

constexpr uint32_t kButtonTab = 15;
constexpr uint8_t kCommandSleep = 14;
constexpr uint8_t kCommandWaitRelease = 15;

// Sends one command with value in word 0; an unbound command entry is reported instead of called.
Error command(EngineServiceTable& t, uint8_t type, uint32_t value) {
  if (!t.command) return Error::UnboundOperation;
  EngineCommand c;
  engine_command_set_word(c, 0, value);
  c.number = static_cast<EngineCommandKind>(type);
  return t.command(t.context, c);
}

// Issues a host request that carries nothing but its kind.
Error fixed(GameVmState& vm, HostRequestKind kind) {
  if (!vm.services.text_command_execute) return Error::UnboundOperation;
  HostRequest r;
  r.kind = kind;
  return vm.services.text_command_execute(vm.service_context, vm, r);
}

struct SlotConstants {
  // x0 is the target x of slot 0, y1 the source row of the value image, and label_step the source
  // distance between slot labels.
  int32_t x0;
  int32_t y1;
  int32_t label_step;
};

Error blit_slot(const StatusWindowSheets& w, const PallowenDrawService& s, uint32_t value,
                uint32_t slot, const SlotConstants& k) {
  // Clamping happens before the cast, so a huge value such as 0xFFFFFFFF becomes 4 and not -1; the
  // source x is then 56 * 4 = 224.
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
  // w is a reference and the executor ran in between, so both sheets are checked again before the
  // label is drawn. The first blit stays in place if this fails.
  if (!w.parts_present || !w.canvas_present) return Error::UninitializedWindow;
  r.source_rect = {k.label_step * n, 144, 56, 16, 1};
  r.target_rect = {k.x0 + 60 * n, 40, 56, 16, 1};
  return s.exec_draw(s.ctx, r);
}

}  // namespace

// Returns None once the flag leaves 1 or Tab is down. On an error the flag is left as it stands,
// so the wait is not marked finished.
Error engine_wait_request_idle(const WaitRequest& w) {
  if (!w.wait_flag) return Error::UnboundOperation;
  uint8_t& flag = *w.wait_flag;
  // The flag is read again on each pass, so code run by the steps below can end the wait.
  while (flag == 1) {
    if (!w.services || !w.services->vm || !w.services->input_state) return Error::UnboundOperation;
    EngineServiceTable& t = *w.services;
    GameVmState& vm = *t.vm;
    Result<uint8_t> tab = t.input_state(t.context, kButtonTab);
    if (!tab.ok()) return tab.error;
    if (tab.value & 1) {
      // Tab's release is waited for before the flag is cleared.
      if (Error e = command(t, kCommandWaitRelease, kButtonTab); e != Error::None) return e;
      flag = 0;
      return Error::None;
    }
    if (Error e = command(t, kCommandSleep, 16); e != Error::None) return e;
    if (Error e = fixed(vm, HostRequestKind::InputStep); e != Error::None) return e;
    if (Error e = fixed(vm, HostRequestKind::AnimationTick); e != Error::None) return e;
    if (Error e = fixed(vm, HostRequestKind::Idle); e != Error::None) return e;
    const std::string_view hook = vm.descriptor ? vm.descriptor->update_hook : std::string_view();
    // The busy mark keeps a wait started from inside the hook from calling the hook again.
    if (hook.data() != nullptr && !vm.update_busy) {
      if (!vm.services.text_service_execute) return Error::UnboundOperation;
      GameHookRequest r;
      r.tag = GameHookTag::Update;
      r.update = hook;
      vm.update_busy = 1;
      const Error e = vm.services.text_service_execute(vm.service_context, vm, r);
      // Cleared before the error check, so a failed hook does not block later updates.
      vm.update_busy = 0;
      if (e != Error::None) return e;
    }
    // Presenting comes last, after this pass's input, animation and hook steps.
    if (Error e = fixed(vm, HostRequestKind::Present); e != Error::None) return e;
  }
  flag = 0;
  return Error::None;
}

Error engine_blit_slot_rect(const StatusWindowSheets& w, const PallowenDrawService& s,
                            uint32_t value, uint32_t slot) {
  // For slot 2 the target x is 148 + 60 * 2 = 268 and the label's source x is 56 * 2 = 112.
  return blit_slot(w, s, value, slot, {148, 72, 56});
}

Error engine_blit_slot_rect_alt(const StatusWindowSheets& w, const PallowenDrawService& s,
                                uint32_t value, uint32_t slot) {
  return blit_slot(w, s, value, slot, {12, 112, 112});
}

}  // namespace kz3
