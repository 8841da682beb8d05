// runtimes/brenn95/brenn95_services.cpp: the native services that scripts
// reach past the statement executor: the cursor (system 21), hitbox tables
// (system 35), the dungeon map (system 38), pointer and button areas
// (system 49) and the selectors of core 25; every other call is logged as
// unbound.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "runtimes/brenn95/brenn95_private.h"

namespace kz3 {
namespace {

using Words = std::span<uint8_t>;


// --- Unbound calls ---------------------------------------------------------------------

Error unbound(Brenn95Interpreter& in, Brenn95Command c, const MesParamList& p) {
  // Builds text such as "system/40 selector=2, pc=100" after the fixed prefix, then returns an
  // error, so the calling script statement does not pass as done.
  char line[160];
  const int n = std::snprintf(line, sizeof line, "%.*s%s/%u selector=%" PRIu64 ", pc=%" PRIu64,
                              static_cast<int>(kBrenn95UnboundCommand.size()),
                              kBrenn95UnboundCommand.data(),
                              c.group != kBrenn95Core ? "system" : "core", unsigned{c.number},
                              b95_param(p, 0).value, brenn95_pc(in));
  // snprintf returns the length the full text would have had, which can exceed the buffer; a cut
  // line is therefore printed as the 159 characters that fit.
  if (n > 0) b95_stderr_line({line, static_cast<size_t>(n) < sizeof line ? size_t(n) : sizeof line - 1});
  return Error::NativeServiceNotYetBound;
}

// --- System 21: the cursor ---------------------------------------------------------------

Error cursor_service(Brenn95Runtime& r, const MesParamList& p) {
  KZ3_TRY_READ(selector, brenn95_numeric_param(p, 0));
  Brenn95CursorState& c = r.cursor_state;
  const Brenn95CursorInterface ops = brenn95_cursor_interface(r);
  // Shared by selector 1 and by mode 0. The lookup comes first, so if cursor 202 cannot be found
  // the state is left alone; the refresh is needed just when the cursor was active.
  auto back_to_base = [&]() -> Error {
    Result<FacadeCursor*> base = ops.lookup(ops.context, 202);
    if (!base.ok()) return base.error;
    c.base = base.value;
    if (!c.active) return Error::None;
    c.active = 0;
    return brenn95_cursor_refresh(c, ops, true);
  };
  switch (selector) {
    case 0:
      if (c.active) return Error::None;
      // The refresh runs before active is set, so a failed refresh leaves the cursor inactive and
      // a later call tries again.
      if (c.frames_loaded) KZ3_TRY(brenn95_cursor_refresh(c, ops, true));
      c.active = 1;
      return Error::None;
    case 1: return back_to_base();
    case 2: {
      Result<Brenn95Point> at = brenn95_read_pointer_position(r);
      if (!at.ok()) return at.error;
      // The coordinates go to two neighbouring guest words, x first. The cast keeps the low 16
      // bits, so -1 would be stored as 65535.
      b95_set_word(r, b95::kPointerX, static_cast<uint16_t>(at.value.x));
      b95_set_word(r, b95::kPointerX + 2, static_cast<uint16_t>(at.value.y));
      return Error::None;
    }
    case 4: {
      KZ3_TRY_READ(mode, brenn95_numeric_param(p, 1));
      // Asking for the current mode again returns at once, without new lookups or a refresh.
      if (mode == c.mode) return Error::None;
      c.mode = mode;
      if (mode == 0) return back_to_base();
      if (mode > 15) return Error::Brenn95CursorModeOutOfBounds;
      // A mode uses two cursors with consecutive numbers. Mode 1 gives 204 and 205, mode 14 gives
      // 230 and 231, and mode 15 leaves the pattern with 237 and 238.
      const uint32_t first = mode == 15 ? 237u : 2u * mode + 202u;
      Result<FacadeCursor*> a = ops.lookup(ops.context, first);
      if (!a.ok()) return a.error;
      Result<FacadeCursor*> b = ops.lookup(ops.context, first + 1);
      if (!b.ok()) return b.error;
      // Both lookups have succeeded by now, so frames never pairs a new cursor with an old one.
      // The zero countdown drops what was left of the previous pair's timing.
      c.frames[0] = a.value;
      c.frames[1] = b.value;
      c.countdown = 0;
      c.frames_loaded = 1;
      return brenn95_cursor_refresh(c, ops, true);
    }
    case 5:
      // Parameters 1 to 4 go to hot[0] to hot[3], as parameter 0 is the selector.
      for (size_t k = 0; k < 4; ++k) {
        KZ3_TRY_READ(v, brenn95_numeric_param(p, k + 1));
        c.hot[k] = v;
      }
      return Error::None;
    default: return Error::None;
  }
}

// --- System 35: hitbox tables -------------------------------------------------------------

Error put_result(Words g, uint64_t at, uint16_t v) { return b95_put16(g, at, v); }

// The call's form picks the work: a string first parameter loads or drops the table, exactly three
// parameters search the current bank, and other calls search the loaded table. The string test
// comes first, so it wins whatever the count. Both searches leave their answer in the guest's
// result word.
Error hitbox_service(Brenn95Runtime& r, Brenn95Interpreter& in, const MesParamList& p) {
  Brenn95HitboxRecord& h = r.hitbox;
  const Words g = h.guest;
  if (b95_param(p, 0).kind == MesParamKind::String) {
    const Brenn95String s = brenn95_literal_string_param(p, 0, brenn95_code(in));
    if (s.error != Error::None) return s.error;
    // The name ends at the first NUL in the literal, or takes the whole literal when there is
    // none.
    const void* nul = std::memchr(s.bytes.data(), 0, s.bytes.size());
    const std::string_view name =
        b95_text(s.bytes.first(nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) -
                                                         s.bytes.data())
                                   : s.bytes.size()));
    // The old table goes before the new one is looked for, so a failed load leaves no table, and
    // later lookups give 0xFFFF. An empty name stops here and just unloads.
    h.table.reset();
    h.has_table = 0;
    if (name.empty()) return Error::None;
    if (!b95_fits(g, b95::kSearchPath, 1024)) return Error::MemoryAccessOutOfBounds;
    const uint8_t* field = g.data() + b95::kSearchPath;
    // The search path must end in a NUL within its 1,024-byte field; the scan does not run on into
    // the guest memory after it.
    const void* end = std::memchr(field, 0, 1024);
    if (!end) return Error::UnterminatedBrenn95AssetSearchPath;
    const std::string_view path{reinterpret_cast<const char*>(field),
                                static_cast<size_t>(static_cast<const uint8_t*>(end) - field)};
    Result<std::span<const uint8_t>> bytes = brenn95_load_hitbox(r, name, path);
    if (!bytes.ok()) return bytes.error;
    // The table keeps its own copy, so it does not depend on how long the loaded span stays valid.
    // has_table is set last, once the copy exists.
    Result<OwnedBytes> copy = OwnedBytes::copy_of(h.allocator, bytes.value);
    if (!copy.ok()) return copy.error;
    h.table = std::move(copy.value);
    h.has_table = 1;
    return Error::None;
  }
  if (p.count == 3) {
    Result<uint16_t> bank_number = b95_u16(g, b95::kCurrentBank);
    if (!bank_number.ok()) return bank_number.error;
    Result<std::span<uint8_t>> bank = brenn95_bank_slice(r, bank_number.value);
    if (!bank.ok()) return bank.error;
    KZ3_TRY_READ(offset, brenn95_numeric_param(p, 0));
    KZ3_TRY_READ(x, brenn95_numeric_param(p, 1));
    KZ3_TRY_READ(y, brenn95_numeric_param(p, 2));
    // An offset equal to the bank's size passes and hands the lookup an empty span; a larger one
    // would make subspan undefined.
    if (offset > bank.value.size()) return Error::Brenn95HitboxOffsetOutOfBounds;
    Result<uint16_t> id = brenn95_hitbox_lookup(bank.value.subspan(offset), x, y);
    if (!id.ok()) return id.error;
    return put_result(g, b95::kResult, id.value);
  }
  // With no table the answer is 0xFFFF, and the coordinates are not read, so bad ones raise no
  // error here.
  if (!h.has_table) return put_result(g, b95::kResult, 0xFFFF);
  KZ3_TRY_READ(x, brenn95_numeric_param(p, 0));
  KZ3_TRY_READ(y, brenn95_numeric_param(p, 1));
  Result<uint16_t> id = brenn95_hitbox_lookup({h.table.data(), h.table.size()}, x, y);
  if (!id.ok()) return id.error;
  return put_result(g, b95::kResult, id.value);
}

// --- System 49: pointer and button areas ----------------------------------------------------

struct ButtonRange {
  // Both edges belong to the button, so 16 and 64 hit the first one, while 65 to 71 fall in the
  // gap before the second.
  uint16_t left;
  uint16_t right;
};
constexpr ButtonRange kButtons[10] = {{16, 64},   {72, 120},  {128, 176}, {184, 232}, {240, 288},
                                      {352, 400}, {408, 456}, {464, 512}, {520, 568}, {576, 624}};
// Top and bottom are inclusive too: rows 256 to 305 count as the button strip.
constexpr uint16_t kButtonTop = 256;
constexpr uint16_t kButtonBottom = 305;

struct UiPoint {
  uint16_t x;
  uint16_t y;
};
// Points 0 to 12 lie on one row, 6 apart, so n = 12 gives (72, 302); 13 is the one exception. The
// caller refuses larger numbers.
constexpr UiPoint ui_point(uint16_t n) { return n == 13 ? UiPoint{0, 350} : UiPoint{uint16_t(6 * n), 302}; }

// Words 2128 and 2130 are where area_service puts x and y in all its selectors, next to the
// separate result word.
Error put_three(Words g, uint16_t result, uint16_t x, uint16_t y) {
  KZ3_TRY(b95_put16(g, b95::kResult, result));
  KZ3_TRY(b95_put16(g, 2128, x));
  return b95_put16(g, 2130, y);
}

// The upper limit itself is allowed, so a pointer at x = 700 becomes 640 and one at -5 becomes 0.
uint16_t clamp_to(int32_t v, int32_t hi) { return static_cast<uint16_t>(v < 0 ? 0 : v > hi ? hi : v); }

Error area_service(Brenn95Runtime& r, const MesParamList& p) {
  const Words g = b95_guest(r);
  KZ3_TRY_READ(selector, brenn95_numeric_param(p, 0));
  switch (selector) {
    case 0: {
      Result<Brenn95Point> at = brenn95_read_pointer_position(r);
      if (!at.ok()) return at.error;
      KZ3_TRY(b95_put16(g, 2128, clamp_to(at.value.x, 640)));
      KZ3_TRY(b95_put16(g, 2130, clamp_to(at.value.y, 400)));
      // Mode 1 is a number equal to 1; anything else, a string among them,
      // reads the posted codes.
      if (b95_is_number(p, 1) && static_cast<uint16_t>(b95_param(p, 1).value) == 1) {
        // Bit 0 of the mask gives 1 and bit 2 gives 256, so both together give 257; other bits are
        // ignored.
        const uint32_t mask = r.platform->mouse_state(nullptr, nullptr);
        return b95_put16(g, b95::kResult,
                         static_cast<uint16_t>((mask & 1) + 256 * ((mask >> 2) & 1)));
      }
      // The key is read before the position is tested, so brenn95_read_key runs even when the
      // pointer is outside, where the result is 0. Inside, code 1 gives 1, code 2 gives 256 and
      // other codes give 0.
      const uint32_t key = brenn95_read_key(r);
      Result<Brenn95Point> logical = brenn95_pointer_position(r);
      if (!logical.ok()) return logical.error;
      const bool inside = logical.value.x < 640 && logical.value.y < 400;
      return b95_put16(g, b95::kResult,
                       inside ? static_cast<uint16_t>((key == 1) + 256 * (key == 2)) : 0);
    }
    case 1: {
      KZ3_TRY_READ(x, brenn95_numeric_param(p, 1));
      KZ3_TRY_READ(y, brenn95_numeric_param(p, 2));
      // The point (100, 300) lies in 72 to 120, so the result is 2 with the corner (72, 256). A
      // miss writes zero to all three words, so button numbers start at 1.
      if (y >= kButtonTop && y <= kButtonBottom)
        for (uint16_t b = 0; b < 10; ++b)
          if (x >= kButtons[b].left && x <= kButtons[b].right)
            return put_three(g, static_cast<uint16_t>(b + 1), kButtons[b].left, kButtonTop);
      return put_three(g, 0, 0, 0);
    }
    case 2: {
      KZ3_TRY_READ(n, brenn95_numeric_param(p, 1));
      // Buttons are numbered from 1 for the script and from 0 in the table. The result word is
      // left as it was.
      if (n < 1 || n > 10) return Error::Brenn95UiRectangleOutOfBounds;
      KZ3_TRY(b95_put16(g, 2128, kButtons[n - 1].left));
      return b95_put16(g, 2130, kButtonTop);
    }
    case 3: {
      KZ3_TRY_READ(n, brenn95_numeric_param(p, 1));
      if (n > 13) return Error::Brenn95UiPointOutOfBounds;
      const UiPoint at = ui_point(n);
      KZ3_TRY(b95_put16(g, 2128, at.x));
      return b95_put16(g, 2130, at.y);
    }
    default: return Error::None;
  }
}

// --- Core 25 ----------------------------------------------------------------------------------

Error palette_selector(Brenn95Runtime& r, const MesParamList& p) {
  KZ3_TRY_READ(sub, brenn95_numeric_param(p, 1));
  switch (sub) {
    case 0: return brenn95_palette_flush(r.palette_hooks);
    case 1: b95_set_word(r, b95::kResult, r.palette_pending ? 1 : 0); return Error::None;
    case 2: {
      KZ3_TRY_READ(how, brenn95_numeric_param(p, 2));
      if (how == 1) {
        // Stores the tick counter, less 8, in units of 8: a counter of 80 gives 9. The counter
        // itself is not changed here, whereas how = 0 sets it to zero.
        const uint32_t ticks = load_le32(r.guest + b95::kTickCounter);
        store_le32(r.guest + 14108, (ticks - 8u) / 8u);
      } else if (how == 0) {
        store_le32(r.guest + b95::kTickCounter, 0);
      }
      return Error::None;
    }
    case 3:
      // Waits by running whole frame steps. Clearing the countdown before each step keeps the
      // palette from waiting between them, and the loop ends when palette_pending clears or a step
      // fails.
      while (r.palette_pending) {
        r.palette_hooks.countdown = 0;
        KZ3_TRY(brenn95_frame_step(r, 0));
      }
      return Error::None;
    default: return Error::None;
  }
}

Error display_offset(Brenn95Runtime& r, const MesParamList& p) {
  KZ3_TRY_READ(mode, brenn95_numeric_param(p, 1));
  KZ3_TRY_READ(xw, brenn95_numeric_param(p, 2));
  KZ3_TRY_READ(yw, brenn95_numeric_param(p, 3));
  // The parameters are unsigned words but the offsets are signed: 0xFFFF means -1, which is then
  // stored as the 32-bit value 0xFFFFFFFF.
  const int32_t x = static_cast<int16_t>(xw);
  const int32_t y = static_cast<int16_t>(yw);
  store_le32(r.guest + 8384, mode);
  store_le32(r.guest + 8388, static_cast<uint32_t>(x));
  store_le32(r.guest + 8392, static_cast<uint32_t>(y));
  // This word is 1 when the mode or either offset is nonzero, and 0 when all three are zero.
  store_le32(r.guest + 8380, mode != 0 || x != 0 || y != 0 ? 1 : 0);
  // The platform may leave this hook unset; the guest words are written and the surface marked
  // either way.
  if (r.platform->set_window_position) r.platform->set_window_position(r.gfx.window, x, y);
  GfxContext& gfx = r.gfx;
  // Marks the whole screen surface as changed. The index check guards the slots array when
  // screen_slot names no slot.
  if (gfx.screen_slot < kGfxSlotCount) gfx_mark_full(gfx.slots[gfx.screen_slot]);
  return Error::None;
}

// Direction 0 pushes the listed variables on the interpreter's expression stack and 1 pops into
// them. The list is followed forwards both ways, so after pushing 1, 2 the list 2, 1 restores
// them, while 1, 2 swaps their values.
Error move_variables(Brenn95Interpreter& in, const MesParamList& p) {
  KZ3_TRY_READ(direction, brenn95_numeric_param(p, 1));
  const Brenn95String names = brenn95_literal_string_param(p, 2, brenn95_code(in));
  if (names.error != Error::None) return names.error;
  if (direction > 1) return Error::None;
  MesExprState& s = in.expr;
  const Words g = in.guest;
  for (uint8_t v : names.bytes) {
    const uint64_t at = b95::kVariables + 2u * v;
    if (direction == 0) {
      // A full stack ends the call here; variables pushed earlier from the same list stay on the
      // stack.
      if (s.stack_count >= kMesStackSize) return Error::StackOverflow;
      Result<uint16_t> value = b95_u16(g, at);
      if (!value.ok()) return value.error;
      s.stack[s.stack_count++] = value.value;
    } else {
      if (s.stack_count == 0) return Error::StackUnderflow;
      // The count drops after the write succeeds, so a failed write leaves the value on the stack.
      KZ3_TRY(b95_put16(g, at, s.stack[s.stack_count - 1]));
      --s.stack_count;
    }
  }
  return Error::None;
}

// Selectors and actions without a case return Error::None and do nothing, so a script using one
// carries on.
Error core25_service(Brenn95Runtime& r, Brenn95Interpreter& in, const MesParamList& p) {
  KZ3_TRY_READ(selector, brenn95_numeric_param(p, 0));
  switch (selector) {
    case 1: b95_set_word(r, b95::kResult, 1); return Error::None;
    case 3: return brenn95_dissolve_copy(*r.raster);
    case 4: return palette_selector(r, p);
    case 7: return display_offset(r, p);
    case 19: return brenn95_frame_step(r, 15);
    case 64: return move_variables(in, p);
    case 65: {
      KZ3_TRY_READ(action, brenn95_numeric_param(p, 1));
      if (action == 1) return Error::NativeBankReleaseRequiresBorrowReview;
      if (action != 0) return Error::None;
      KZ3_TRY_READ(bank, brenn95_numeric_param(p, 2));
      KZ3_TRY_READ(low, brenn95_numeric_param(p, 3));
      KZ3_TRY_READ(high, brenn95_numeric_param(p, 4));
      // The size comes as two 16-bit halves: high = 1 and low = 0 ask for 65,536 bytes. The 64-bit
      // type keeps the product from overflowing.
      return brenn95_alloc_bank(r.banks, bank, uint64_t{high} * 65536u + low);
    }
    case 66: {
      KZ3_TRY_READ(action, brenn95_numeric_param(p, 1));
      if (action > 1) return Error::None;
      KZ3_TRY_READ(slot, brenn95_numeric_param(p, 2));
      // Freeing needs just the slot, so it returns before the width and height are read, and a
      // script may leave them out.
      if (action == 1) return brenn95_free_surface_slot(*r.raster, slot);
      KZ3_TRY_READ(width, brenn95_numeric_param(p, 3));
      KZ3_TRY_READ(height, brenn95_numeric_param(p, 4));
      return brenn95_create_surface_slot(*r.raster, slot, width, height);
    }
    case 128: return brenn95_audio_command(r, in, p);
    // The exit travels as an Error value, so the caller must tell it apart from a real failure.
    case 32767: return Error::NativeScriptExit;
    default: return Error::None;
  }
}

}  // namespace

// A group other than kBrenn95Core is handled as system, the same test that unbound uses for its
// text. A new service needs its case here, or its calls end in unbound.
Error brenn95_native_service(Brenn95Runtime& r, Brenn95Interpreter& in, Brenn95Command c,
                             const MesParamList& p) {
  if (c.group != kBrenn95Core) {
    switch (c.number) {
      case 21: return cursor_service(r, p);
      case 35: return hitbox_service(r, in, p);
      case 38: return brenn95_map_service(r, in, p);
      case 49: return area_service(r, p);
      default: return unbound(in, c, p);
    }
  }
  if (c.number == 25) return core25_service(r, in, p);
  return unbound(in, c, p);
}

}  // namespace kz3
