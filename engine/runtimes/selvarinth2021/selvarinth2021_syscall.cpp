// runtimes/selvarinth2021/selvarinth2021_syscall.cpp: the system calls of
// instruction 24. A call pops its sub-function and then its arguments;
// most combinations only take their arguments off the stack so that the
// scripts stay balanced, a few run menus, waits, script loads, saves,
// sounds, graphics and the text window's registers.
#include "runtimes/selvarinth2021/selvarinth2021_private.h"

namespace kz3 {
namespace {

// Pops k numbers, fewer when the stack runs empty.
void drop(Selvarinth2021Vm& vm, uint64_t k) {
  vm.stack_depth -= k < vm.stack_depth ? k : vm.stack_depth;
}

// A sound by its entry name (N = 15 to 18, s = 1).
Error play_sound(Selvarinth2021Vm& vm, const Selvarinth2021Value& name, bool loop) {
  if (!vm.hooks.play_sound) return Error::None;
  SelvarinthEntry e = selvarinth2021_load_entry(vm, selvarinth2021_text(name));
  if (e.error != Error::None) return e.error;
  if (!e.found) return Error::None;
  vm.hooks.play_sound(vm.host, e.bytes.data(), e.bytes.size(), loop);
  return Error::None;
}

Error sound_call(Selvarinth2021Vm& vm, int32_t n, int32_t s) {
  switch (s) {
    case 0: drop(vm, 1); break;
    case 1: {
      const Selvarinth2021Value name = selvarinth2021_pop_value(vm);
      // Only call 15 takes a loop flag, and only when one is there.
      bool loop = false;
      if (n == 15 && vm.stack_depth != 0) loop = selvarinth2021_pop_number(vm) != 0;
      return play_sound(vm, name, loop);
    }
    case 3:
      drop(vm, 2);
      if (vm.hooks.stop_sound) vm.hooks.stop_sound(vm.host);
      break;
    default: break;
  }
  return Error::None;
}

Error script_call(Selvarinth2021Vm& vm, int32_t s) {
  const Selvarinth2021Value name = selvarinth2021_pop_value(vm);
  const std::string_view text = selvarinth2021_text(name);
  switch (s) {
    case 0: return selvarinth2021_jump_script(vm, text);
    case 1: return selvarinth2021_call_script(vm, text);
    case 2: return selvarinth2021_run_library(vm, text);
    default: return Error::None;
  }
}

// Call 28: a pause that shows the screen first.
void pause_call(Selvarinth2021Vm& vm, int32_t s) {
  const int32_t ms = selvarinth2021_pop_number(vm);
  drop(vm, 1);
  if ((s != 0 && s != 1) || ms <= 0) return;
  // Forced: the wait must show what was drawn before it, whatever the pacing.
  (void)selvarinth2021_show_screen(vm, true);
  if (vm.hooks.delay) vm.hooks.delay(vm.host, ms < 500 ? static_cast<uint32_t>(ms) : 500u);
}

Error call_29(Selvarinth2021Vm& vm, int32_t s) {
  switch (s) {
    case 10: selvarinth2021_wait_click(vm); break;
    case 11: return selvarinth2021_choice_menu(vm);
    case 12:
      if (selvarinth2021_pop_number(vm) == 2) drop(vm, 1);
      break;
    case 13: return selvarinth2021_graphics_command(vm);
    case 14: vm.redraw_pending = 1; break;
    case 15:
    case 16:
    case 17: drop(vm, 1); break;
    case 18: {
      const int32_t x = selvarinth2021_pop_number(vm);
      if (x == 1 || x == 10) drop(vm, 1);
      vm.redraw_pending = 1;
      break;
    }
    default: break;
  }
  return Error::None;
}

Error flag_call(Selvarinth2021Vm& vm, int32_t s) {
  switch (s) {
    case 0: drop(vm, 4); break;
    case 1: selvarinth2021_save_flag(vm, static_cast<uint32_t>(selvarinth2021_pop_number(vm))); break;
    case 2: return selvarinth2021_load_flag(vm, static_cast<uint32_t>(selvarinth2021_pop_number(vm)));
    case 11:
    case 12: drop(vm, 1); break;
    case 14: {
      const int32_t start = selvarinth2021_pop_number(vm);
      const int32_t end = selvarinth2021_pop_number(vm);
      const uint8_t value = static_cast<uint8_t>(selvarinth2021_pop_number(vm));
      const int64_t from = start < 0 ? 0 : start;
      const int64_t to = end < int64_t{kSelvarinth2021FlagBytes} ? end : kSelvarinth2021FlagBytes;
      for (int64_t i = from; i < to; ++i) vm.flags[i] = value;
      break;
    }
    default: break;
  }
  return Error::None;
}

}  // namespace

Error selvarinth2021_syscall(Selvarinth2021Vm& vm, int32_t n) {
  if (n < 1 || n > 29) return Error::None;
  // These take nothing off the stack, not even a sub-function.
  if ((n >= 4 && n <= 9) || (n >= 22 && n <= 25) || n == 27) return Error::None;
  // With the stack empty at the sub-function three calls have a row of
  // their own; the others do nothing.
  if (vm.stack_depth == 0) {
    switch (n) {
      case 1: selvar21_clear_choices(vm); break;
      case 10:
        selvar21_set_number(vm.system[kSysRegisterA], 0);
        selvar21_set_number(vm.system[kSysRegisterB], 0);
        break;
      case 20: vm.redraw_pending = 1; break;
      default: break;
    }
    return Error::None;
  }
  const int32_t s = selvarinth2021_pop_number(vm);
  switch (n) {
    case 1:
      if (s == 0) drop(vm, 1);
      if (s == 0 || s == 1) selvar21_clear_choices(vm);
      if (s == 2) return selvarinth2021_choice_menu(vm);
      if (s == 6 || s == 7) drop(vm, 1);
      return Error::None;
    case 10:
      if (s == 0) {
        const int32_t b = selvarinth2021_pop_number(vm);
        const int32_t a = selvarinth2021_pop_number(vm);
        selvar21_set_number(vm.system[kSysRegisterB], b);
        selvar21_set_number(vm.system[kSysRegisterA], a);
      }
      return Error::None;
    case 11:
      if (s == 0) drop(vm, 1);
      return Error::None;
    case 13:
      if (s == 0) drop(vm, 1);
      if (s >= 1 && s <= 4) drop(vm, 2);
      return Error::None;
    case 12:
      if (s == 5) drop(vm, 1);
      return Error::None;
    case 14: return flag_call(vm, s);
    case 15:
    case 16:
    case 17:
    case 18: return sound_call(vm, n, s);
    case 19:
      if (s == 0) drop(vm, 5);
      if (s == 2 || s == 10 || s == 11 || s == 16 || s == 28) drop(vm, 1);
      return Error::None;
    case 20:
      if (s == 0) drop(vm, 2);
      if (s == 1) drop(vm, 1);
      if (s == 0 || s == 1) vm.redraw_pending = 1;
      return Error::None;
    case 21: return script_call(vm, s);
    case 26:
      if (s == 0 || s == 4) drop(vm, 1);
      return Error::None;
    case 28: pause_call(vm, s); return Error::None;
    case 29: return call_29(vm, s);
    default: return Error::None;  // 2 and 3: the sub-function only
  }
}

}  // namespace kz3
