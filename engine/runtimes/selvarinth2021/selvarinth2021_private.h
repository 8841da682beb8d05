// runtimes/selvarinth2021/selvarinth2021_private.h: what the runtime's files
// share: the holders of a script's code, the frames and choices that hold
// it, the numbers of the system values, the top frame and the warning line
// of the runtime log.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtimes/selvarinth2021/selvarinth2021.h"

namespace kz3 {

// The system values the runtime reads and writes.
inline constexpr size_t kSysRegisterA = 30;
inline constexpr size_t kSysRegisterB = 31;
inline constexpr size_t kSysBackground = 32;
inline constexpr size_t kSysTextColour = 33;
inline constexpr size_t kSysCharWidth = 34;
inline constexpr size_t kSysLineHeight = 35;
inline constexpr size_t kSysLeft = 46;
inline constexpr size_t kSysTop = 47;
inline constexpr size_t kSysRight = 48;
inline constexpr size_t kSysBottom = 49;
inline constexpr size_t kSysCursorX = 50;
inline constexpr size_t kSysCursorY = 51;
inline constexpr size_t kSysPaletteTime = 19;

inline int32_t selvar21_sys(const Selvarinth2021Vm& vm, size_t i) { return vm.system[i].number; }
// A number value; only its header and the text's zero byte are written.
inline void selvar21_set_number(Selvarinth2021Value& v, int32_t n) {
  v.number = n;
  v.length = 0;
  v.kind = kSelvarinth2021Number;
  v.text[0] = 0;
}
// The value's header and the text that means something.
inline void selvar21_copy_value(Selvarinth2021Value& to, const Selvarinth2021Value& from) {
  to.number = from.number;
  to.kind = from.kind;
  const uint16_t n = from.length <= kSelvarinth2021TextMax ? from.length : kSelvarinth2021TextMax;
  to.length = n;
  for (uint16_t i = 0; i < n; ++i) to.text[i] = from.text[i];
  to.text[n] = 0;
}
// A signed 64-bit sum stored as the 32-bit number it wraps to.
inline int32_t selvar21_wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// --- Code and its holders --------------------------------------------------------------

inline void selvar21_hold(Selvarinth2021Code* c) {
  if (c) ++c->holders;
}
// Lets go of one holder; the last one frees the code.
void selvar21_release(Selvarinth2021Code*& c);

// The top frame (frame_count is at least 1).
inline Selvarinth2021Frame& selvar21_top(Selvarinth2021Vm& vm) {
  return vm.frames[vm.frame_count - 1];
}

// Pushes a frame over `code` (held by it) at position `position`; the
// caller has checked that a frame is free.
Selvarinth2021Frame& selvar21_push_frame(Selvarinth2021Vm& vm, Selvarinth2021Code* held,
                                         const uint8_t* code, uint64_t length,
                                         uint64_t code_start, uint64_t position);
// Drops the frames above `keep` from the top down, each letting go of its
// code; locals are not restored.
void selvar21_drop_frames(Selvarinth2021Vm& vm, uint64_t keep);
// Empties the choice list; each choice lets go of its code.
void selvar21_clear_choices(Selvarinth2021Vm& vm);

// "*WARNING*(source:function:line): text" as one line of the runtime log.
void selvar21_warn(const Selvarinth2021Vm& vm, const char* function, int32_t line,
                   std::string_view text);

}  // namespace kz3
