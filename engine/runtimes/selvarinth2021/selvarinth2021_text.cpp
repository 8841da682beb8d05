// runtimes/selvarinth2021/selvarinth2021_text.cpp: the text window (its
// registers are system values 32 to 35 and 46 to 51), the message line the
// host is handed, the line break, the wait for a click or key, and the
// choice menu with its labels printed by script code. Sums of window
// positions are taken in 64 bits; the cursor is stored as the 32-bit
// number it wraps to.
#include <cstring>

#include "runtimes/selvarinth2021/selvarinth2021_private.h"

namespace kz3 {
namespace {

constexpr uint64_t kLabelSteps = 128;
constexpr uint32_t kPollDelayMs = 16;
constexpr int64_t kMenuLeft = 32, kMenuRight = 607, kMenuBottom = 383;

bool lead_byte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF); }

void clear_latches(Selvarinth2021Input& in) {
  in.left_click = in.right_click = in.up = in.down = in.left = in.right = in.confirm = in.cancel = 0;
}

// The poll hook's answer; a stop (or no hook to ask) sets the quit byte.
bool poll_input(Selvarinth2021Vm& vm) {
  const bool on = vm.hooks.poll_events && vm.hooks.poll_events(vm.host, vm.input);
  if (!on || vm.input.quit == 1) {
    vm.quit = 1;
    return false;
  }
  return true;
}

void wait_ms(Selvarinth2021Vm& vm, uint32_t ms) {
  if (vm.hooks.delay) vm.hooks.delay(vm.host, ms);
}

int32_t draw(Selvarinth2021Vm& vm, int64_t x, int64_t y, const uint8_t* text, size_t n,
             uint8_t colour) {
  if (!vm.hooks.draw_text) return 0;
  Selvarinth2021Buffer& b = vm.buffers[0];
  return vm.hooks.draw_text(vm.host, b.pixels, b.pixels ? b.size : 0, b.pixels ? b.width : 0,
                            b.pixels ? b.height : 0, selvar21_wrap(x), selvar21_wrap(y),
                            reinterpret_cast<const char*>(text), n, colour);
}

struct Window {
  int64_t left, top, right, bottom;
  int64_t width;   // full-width advance
  int64_t height;  // line height
};

Window window_of(const Selvarinth2021Vm& vm) {
  const int64_t w = selvar21_sys(vm, kSysCharWidth);
  const int64_t lh = selvar21_sys(vm, kSysLineHeight);
  return {selvar21_sys(vm, kSysLeft), selvar21_sys(vm, kSysTop), selvar21_sys(vm, kSysRight),
          selvar21_sys(vm, kSysBottom), w <= 16 ? 16 : w, lh > 16 ? lh : 16};
}

// --- The menu's area of buffer 0 ---------------------------------------------------------------

// Rows top to 383, columns 32 to 607 of buffer 0, each buffer row addressed
// by the buffer's own width; what lies outside the buffer is kept as 0 and
// never written back.
struct SavedArea {
  uint8_t* bytes = nullptr;
  uint64_t size = 0;
};

void area_copy(Selvarinth2021Vm& vm, SavedArea& s, int64_t top, bool save) {
  Selvarinth2021Buffer& b = vm.buffers[0];
  const int64_t width = kMenuRight - kMenuLeft + 1;
  for (int64_t row = top; row <= kMenuBottom; ++row) {
    if (row < 0 || row >= b.height || !b.pixels) continue;
    const int64_t right = kMenuRight < b.width - 1 ? kMenuRight : b.width - 1;
    if (right < kMenuLeft) continue;
    uint8_t* screen = b.pixels + row * b.width + kMenuLeft;
    uint8_t* kept = s.bytes + (row - top) * width;
    const size_t n = static_cast<size_t>(right - kMenuLeft + 1);
    if (save) std::memcpy(kept, screen, n);
    else std::memcpy(screen, kept, n);
  }
}

// Runs the label code of each choice with printing sent into its label.
Error collect_labels(Selvarinth2021Vm& vm, uint64_t n) {
  for (uint64_t k = 0; k < n; ++k) {
    Selvarinth2021Choice& c = vm.choices[k];
    c.label_length = 0;
    vm.choice_index = k;
    vm.collecting_labels = 1;
    const uint64_t base = vm.frame_count;
    if (base >= kSelvarinth2021Frames) continue;
    Selvarinth2021Code* held = c.held;
    const uint8_t* code = c.code;
    uint64_t length = c.length, start = c.code_start;
    if (length == 0 && base > 0) {
      const Selvarinth2021Frame& top = selvar21_top(vm);
      held = top.held;
      code = top.code;
      length = top.length;
      start = top.code_start;
    }
    if (!code) continue;
    selvar21_push_frame(vm, held, code, length, start, c.label_position).borrowed = 1;
    // After a stop no label code runs: label code that runs the menu again
    // would otherwise have every label run once more at each of up to 32
    // levels, a number of steps without end in practice.
    for (uint64_t steps = 0; steps < kLabelSteps && vm.frame_count > base && vm.quit == 0;
         ++steps) {
      if (Error e = selvarinth2021_vm_step(vm); e != Error::None) {
        vm.collecting_labels = 0;
        vm.choice_index = 0;
        return e;
      }
    }
    // A label that ran too long is cut off here; frames its code ended or
    // dropped are never brought back.
    selvar21_drop_frames(vm, base);
  }
  vm.choice_index = 0;
  vm.collecting_labels = 0;
  return Error::None;
}

void draw_menu(Selvarinth2021Vm& vm, uint64_t n, int64_t top, uint64_t selected) {
  const int64_t h = kMenuBottom - top + 1;
  const int64_t width = kMenuRight - kMenuLeft + 1;
  selvarinth2021_fill_rect(vm, 0, kMenuLeft, top, width, h, 0);
  selvarinth2021_fill_rect(vm, 0, kMenuLeft, top, width, 2, 7);
  selvarinth2021_fill_rect(vm, 0, kMenuLeft, kMenuBottom - 1, width, 2, 7);
  selvarinth2021_fill_rect(vm, 0, kMenuLeft, top, 2, h, 7);
  selvarinth2021_fill_rect(vm, 0, kMenuRight - 1, top, 2, h, 7);
  const int64_t y = top + 8 + 24 * static_cast<int64_t>(selected);
  selvarinth2021_fill_rect(vm, 0, 38, y - 2, 564, 22, 1);
  static constexpr uint8_t kOk[] = {'O', 'K'};
  for (uint64_t k = 0; k < n; ++k) {
    const Selvarinth2021Choice& c = vm.choices[k];
    const bool empty = c.label_length == 0;
    (void)draw(vm, 48, top + 8 + 24 * static_cast<int64_t>(k), empty ? kOk : c.label,
               empty ? sizeof kOk : c.label_length, 7);
  }
}

}  // namespace

void selvarinth2021_print_text(Selvarinth2021Vm& vm, const uint8_t* t, size_t n) {
  if (vm.collecting_labels) {
    if (vm.choice_index >= kSelvarinth2021Choices) return;
    Selvarinth2021Choice& c = vm.choices[vm.choice_index];
    const uint64_t room = kSelvarinth2021LabelMax - c.label_length;
    const size_t m = n < room ? n : static_cast<size_t>(room);
    std::memcpy(c.label + c.label_length, t, m);
    c.label_length += m;
    return;
  }
  if (n > 0 && vm.message_length + n <= 511) {
    std::memcpy(vm.message + vm.message_length, t, n);
    vm.message_length += n;
  }
  const Window w = window_of(vm);
  int64_t x = selvar21_sys(vm, kSysCursorX);
  int64_t y = selvar21_sys(vm, kSysCursorY);
  if (x < w.left || x >= w.right) x = w.left;
  if (y < w.top || y >= w.bottom) y = w.top;
  uint8_t colour = static_cast<uint8_t>(selvar21_sys(vm, kSysTextColour) & 15);
  if (colour == (selvar21_sys(vm, kSysBackground) & 15)) colour = 7;
  auto new_line = [&] {
    y += w.height;
    if (y + w.height > w.bottom) y = w.top;
    x = w.left;
  };
  const int64_t half = w.width / 2;
  for (size_t s = 0; s < n;) {
    int64_t run = 0;
    size_t i = s;
    while (i < n) {
      const bool full = lead_byte(t[i]) && i + 1 < n;
      const int64_t advance = full ? w.width : half;
      if (run > 0 && x + run + advance > w.right) break;
      if (run == 0 && x > w.left && x + advance > w.right) new_line();
      run += advance;
      i += full ? 2 : 1;
      if (x + run >= w.right) break;
    }
    const int32_t drawn = draw(vm, x, y, t + s, i - s, colour);
    if (drawn > run) run = drawn;
    x += run;
    s = i;
    if (s < n) new_line();
    else if (x >= w.right - half) new_line();
  }
  selvar21_set_number(vm.system[kSysCursorX], selvar21_wrap(x));
  selvar21_set_number(vm.system[kSysCursorY], selvar21_wrap(y));
  vm.redraw_pending = 1;
}

void selvarinth2021_flush_message(Selvarinth2021Vm& vm) {
  if (vm.message_length != 0 && vm.hooks.print_message)
    vm.hooks.print_message(vm.host, vm.message, vm.message_length);
  vm.message_length = 0;
}

void selvarinth2021_line_break(Selvarinth2021Vm& vm) {
  selvarinth2021_flush_message(vm);
  const int64_t lh = selvar21_sys(vm, kSysLineHeight);
  const int64_t y = int64_t{selvar21_sys(vm, kSysCursorY)} + (lh > 16 ? lh : 16);
  selvar21_copy_value(vm.system[kSysCursorX], vm.system[kSysLeft]);
  selvar21_set_number(vm.system[kSysCursorY], selvar21_wrap(y));
}

void selvarinth2021_wait_click(Selvarinth2021Vm& vm) {
  selvarinth2021_flush_message(vm);
  // Forced: what was printed before the wait must show, whatever the pacing.
  (void)selvarinth2021_show_screen(vm, true);
  clear_latches(vm.input);
  if (vm.quit) return;
  for (;;) {
    if (!poll_input(vm)) return;
    if (vm.input.left_click || vm.input.confirm || vm.input.control) {
      clear_latches(vm.input);
      return;
    }
    wait_ms(vm, kPollDelayMs);
    if (vm.quit) return;
  }
}

Error selvarinth2021_choice_menu(Selvarinth2021Vm& vm) {
  const uint64_t n =
      vm.choice_count < kSelvarinth2021Choices ? vm.choice_count : kSelvarinth2021Choices;
  if (n == 0) {
    selvarinth2021_push_number(vm, 1);
    return Error::None;
  }
  const uint64_t frames = vm.frame_count;
  const uint64_t resume = frames ? selvar21_top(vm).position : 0;
  KZ3_TRY(collect_labels(vm, n));
  if (frames != 0 && vm.frame_count == frames) selvar21_top(vm).position = resume;

  const int64_t box = 24 * static_cast<int64_t>(n) + 16 < 140 ? 24 * static_cast<int64_t>(n) + 16 : 140;
  const int64_t top = kMenuBottom + 1 - box;
  SavedArea saved;
  saved.size = static_cast<uint64_t>((kMenuRight - kMenuLeft + 1) * box);
  saved.bytes = static_cast<uint8_t*>(allocator_alloc_cleared(vm.allocator, saved.size, 1));
  if (!saved.bytes) return Error::OutOfMemory;
  area_copy(vm, saved, top, true);

  uint64_t selected = 0;
  clear_latches(vm.input);
  while (vm.quit == 0) {
    draw_menu(vm, n, top, selected);
    (void)selvarinth2021_show_screen(vm, false);
    if (!poll_input(vm)) break;
    Selvarinth2021Input& in = vm.input;
    if (in.up) selected = selected == 0 ? n - 1 : selected - 1;
    if (in.down) selected = (selected + 1) % n;
    if (in.x >= kMenuLeft && in.x <= kMenuRight && in.y >= top + 8 && in.y < 380) {
      const uint64_t row = static_cast<uint64_t>((in.y - top - 8) / 24);
      if (row < n) {
        selected = row;
        if (in.left_click == 1) {
          clear_latches(in);
          break;
        }
      }
    }
    if (in.confirm || in.left_click == 1) {
      clear_latches(in);
      break;
    }
    clear_latches(in);
    wait_ms(vm, kPollDelayMs);
  }
  area_copy(vm, saved, top, false);
  vm.redraw_pending = 1;
  selvarinth2021_push_number(vm, selvar21_wrap(int64_t{vm.choices[selected].value} + 1));
  selvar21_clear_choices(vm);
  allocator_free(vm.allocator, saved.bytes, saved.size, 1);
  return Error::None;
}

bool selvarinth2021_show_screen(Selvarinth2021Vm& vm, bool forced) {
  if (!vm.hooks.present) return false;
  if (forced && vm.host) vm.host->force_present = 1;
  const Selvarinth2021Buffer& b = vm.buffers[0];
  const bool shown =
      vm.hooks.present(vm.host, b.pixels, b.pixels ? b.size : 0, vm.display_palette);
  if (shown) vm.redraw_pending = 0;
  return shown;
}

}  // namespace kz3
