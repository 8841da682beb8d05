// vm/vm_effects.cpp: the update-hook steps of selvarinth2 (palette fade, falling
// petals and sparkles) and brenn (shortcut keys, the item-window cursor and
// the overlay colour). Each keeps its own cadence on the module's clock and
// draws through the callbacks of its state record.
#include "gfx/gfx_command.h"
#include "vm/vm_private.h"

namespace kz3 {
namespace {

// Advances two games' screen effects by one update, with all state kept in a record that the
// caller passes back each time. The first step reads the clock once and runs a palette fade,
// petals and sparkles, each when its own interval has passed, sending drawing commands through a
// callback. The second polls keys, opens windows and moves a cursor unless input is blocked, then
// draws a colour overlay if the script's flag, an option and a query agree. An error ends the step
// at once and leaves changes already made in place.
constexpr int32_t kScreenW = 640, kScreenH = 400;

// Positions are summed in 64 bits and narrowed here, so a sum outside the 32-bit range becomes an
// error instead of wrapping.
Result<int32_t> coordinate(int64_t v) {
  if (v > INT32_MAX || v < INT32_MIN) return Error::ParticleCoordinateOverflow;
  return static_cast<int32_t>(v);
}

Error sprite(Glimt2UpdateState& s, int32_t sx, int32_t sy, int32_t size, int64_t x, int64_t y) {
  KZ3_TRY_READ(dx, coordinate(x));
  KZ3_TRY_READ(dy, coordinate(y));
  CmdMaskedCopy c;
  c.r = {sx, sy, size, size};
  c.src = s.sprite_surface;
  c.p = {dx, dy};
  return s.command(s.context, engine_command(EngineCommandKind::MaskedCopy, c));
}

// Moves each colour channel by one towards its target. A channel at 10 with target 13 arrives
// after three steps; the first step that finds nothing to change ends the fade and sends no
// palette.
Error fade_step(Glimt2UpdateState& s) {
  bool changed = false;
  for (uint32_t e = 0; e < kGlimtFadeEntries; ++e)
    for (int c = 0; c < 3; ++c) {
      uint8_t& v = s.palette[e][c];
      if (v == s.target[e][c]) continue;
      v = v < s.target[e][c] ? v + 1 : v - 1;
      changed = true;
    }
  if (!changed) {
    s.fade_active = 0;
    return Error::None;
  }
  CmdSetPalette p;
  p.bytes = &s.palette[0][0];
  p.first = 0;
  p.count = kGlimtFadeEntries;
  return s.command(s.context, engine_command(EngineCommandKind::SetPalette, p));
}

// Draws each petal before moving it, so a new petal is first shown at its starting place. Live
// petals fill the front of the array without gaps.
Error petal_step(Glimt2UpdateState& s) {
  if (s.petal_count > kGlimtPetals) return Error::TooManyPetals;
  if (s.petal_size < 1) return Error::InvalidParticleSize;
  // The spawn request stays set while the array is full and is met once a place is free.
  if (s.petal_spawn && s.petal_count < kGlimtPetals) {
    // Both random numbers are fetched before the count grows, so a failing callback leaves no
    // half-filled petal behind.
    KZ3_TRY_READ(phase, s.rand(s.context));
    KZ3_TRY_READ(column, s.rand(s.context));
    GlimtPetal& p = s.petals[s.petal_count++];
    p = GlimtPetal{};
    p.phase = phase % 3;
    p.x = static_cast<int32_t>(column % 34) * 16;
    // The phase sets the speed: phase 0 moves on every step, phase 2 on every third.
    p.delay = p.phase + 1;
    s.petal_spawn = 0;
  }
  const int32_t size = s.petal_size;
  for (uint32_t i = 0; i < s.petal_count;) {
    GlimtPetal& p = s.petals[i];
    // The frame picks the column of the sprite sheet and the phase its row.
    KZ3_TRY(sprite(s, static_cast<int32_t>(p.frame) * size, static_cast<int32_t>(p.phase) * size,
                   size, int64_t{p.x} + 96, int64_t{p.y} + 60));
    if (--p.delay == 0) {
      p.delay = p.phase + 1;
      --p.x;
      ++p.y;
      ++p.moves;
      // Counted in moves, not steps: phase 1 moves every second step, so its frame lasts 20 steps,
      // while phase 2 needs 18.
      if (p.moves % (p.phase == 1 ? 10 : 6) == 0) p.frame = (p.frame + 1) % 4;
    }
    if (p.x < -15 || p.y > 279) {
      // The last petal fills the gap, and i stays put so that the moved petal is also drawn and
      // advanced in this step.
      p = s.petals[--s.petal_count];
      continue;
    }
    ++i;
  }
  if (++s.petal_counter >= 16) {
    s.petal_counter = 0;
    s.petal_spawn = 1;
  }
  return Error::None;
}

// Unlike the petals, sparkles keep fixed slots with an active flag, because the slot number
// determines the starting column: slot 0 starts at x 7, slot 1 at 60.
Error sparkle_step(Glimt2UpdateState& s) {
  if (s.sparkle_size < 1) return Error::InvalidParticleSize;
  if (s.sparkle_spawn && s.sparkle_count < kGlimtSparkles) {
    for (uint32_t k = 0; k < kGlimtSparkles; ++k) {
      GlimtSparkle& p = s.sparkles[k];
      if (p.active) continue;
      p = GlimtSparkle{};
      p.active = 1;
      p.x = static_cast<int32_t>((k * 53 + 7) % kScreenW);
      p.y = -7;
      ++s.sparkle_count;
      s.sparkle_spawn = 0;
      break;
    }
  }
  const int32_t size = s.sparkle_size;
  for (GlimtSparkle& p : s.sparkles) {
    if (!p.active) continue;
    if (p.x > -size && p.x < kScreenW && p.y > -size && p.y < kScreenH) {
      // Two layers: the glow, then the core.
      KZ3_TRY(sprite(s, 0, 3 * s.petal_size, size, p.x, p.y));
      KZ3_TRY(sprite(s, size, 3 * s.petal_size, size, p.x, p.y));
    }
    KZ3_TRY_READ(y, coordinate(int64_t{p.y} + 1));
    // Eight steps left, then eight right: a sparkle starting at x 7 swings to -1 and back while
    // falling one pixel per step.
    KZ3_TRY_READ(x, coordinate(int64_t{p.x} + ((p.steps / 8) % 2 ? 1 : -1)));
    p.x = x;
    p.y = y;
    ++p.steps;
    if (p.y >= kScreenH) {
      p.active = 0;
      --s.sparkle_count;
    }
  }
  if (++s.sparkle_counter >= 32) {
    s.sparkle_counter = 0;
    s.sparkle_spawn = 1;
  }
  return Error::None;
}

}  // namespace

// With all effects off it returns before checking the callbacks, so an idle record may leave them
// unbound.
Error glimt2_update_step(Glimt2UpdateState& s) {
  if (!s.fade_active && !s.petals_active && !s.sparkles_active) return Error::None;
  if (s.ticks == nullptr || s.command == nullptr || s.rand == nullptr)
    return Error::UnboundDriverSlot;
  KZ3_TRY_READ(now, s.ticks(s.context));
  if (s.fade_active && now - s.fade_ms > 14) {
    // The time is set to now, not advanced by the interval, so a long pause causes one step and no
    // burst of catching up.
    s.fade_ms = now;
    KZ3_TRY(fade_step(s));
  }
  if (s.petals_active && now - s.petal_ms > 24) {
    s.petal_ms = now;
    KZ3_TRY(petal_step(s));
  }
  if (s.sparkles_active && now - s.sparkle_ms > 24) {
    s.sparkle_ms = now;
    KZ3_TRY(sparkle_step(s));
  }
  return Error::None;
}

namespace {

Error brenn_window(BrennUpdateState& s, uint32_t window) {
  KZ3_TRY_READ(may, s.window_may_open(s.context, window));
  if (may) KZ3_TRY(s.window_request_open(s.context, window));
  if (!s.sound_on) return Error::None;
  return s.play(s.context, may ? "winopn.wav" : "error.wav");
}

Error brenn_move_cursor(BrennUpdateState& s, bool up) {
  // Ten rows, wrapping at both ends: up from row 0 goes to 9, down from 9 to 0. The bar's first
  // coordinate runs from 176 to 464.
  s.cursor_row = up ? (s.cursor_row == 0 ? 9 : s.cursor_row - 1)
                    : (s.cursor_row >= 9 ? 0 : s.cursor_row + 1);
  return s.cursor_bar(s.context, static_cast<int32_t>(s.cursor_row * 32 + 176), 240);
}

}  // namespace

Error brenn_update_step(BrennUpdateState& s, const VmMemory& m) {
  if (s.pressed == nullptr || s.report == nullptr || s.item_window_toggle == nullptr ||
      s.window_may_open == nullptr || s.window_request_open == nullptr ||
      s.toggle_action == nullptr || s.play == nullptr || s.cursor_bar == nullptr ||
      s.overlay_query == nullptr || s.overlay_draw == nullptr)
    return Error::UnboundDriverSlot;
  if (!s.blocked) {
    KZ3_TRY_READ(item, s.pressed(s.context, kBrennInputItem));
    if (item) {
      KZ3_TRY(s.report(s.context, kBrennInputItem, "\t"));
      KZ3_TRY(s.item_window_toggle(s.context));
      // Flipped only after the toggle succeeded. The cursor keys below already see the new state
      // in this same step.
      s.item_window_open = !s.item_window_open;
    }
    KZ3_TRY_READ(first, s.pressed(s.context, kBrennInputFirst));
    if (first) {
      KZ3_TRY(s.report(s.context, kBrennInputFirst, {}));
      KZ3_TRY(brenn_window(s, 0));
    }
    KZ3_TRY_READ(second, s.pressed(s.context, kBrennInputSecond));
    if (second) {
      KZ3_TRY(s.report(s.context, kBrennInputSecond, "\r"));
      KZ3_TRY(brenn_window(s, 1));
    }
    KZ3_TRY_READ(action, s.pressed(s.context, kBrennInputAction));
    if (action) {
      KZ3_TRY(s.report(s.context, kBrennInputAction, {}));
      KZ3_TRY(s.toggle_action(s.context));
    }
    if (s.item_window_open) {
      KZ3_TRY_READ(up, s.pressed(s.context, kBrennInputUp));
      if (up) KZ3_TRY(brenn_move_cursor(s, true));
      KZ3_TRY_READ(down, s.pressed(s.context, kBrennInputDown));
      if (down) KZ3_TRY(brenn_move_cursor(s, false));
    }
  }
  // Outside the blocked test, so the overlay is still drawn while input is blocked.
  KZ3_TRY_READ(flag, vm_mem_read8(m, uint64_t{m.layout->flag_area_offset} + 2007));
  if (!flag || !s.overlay_option) return Error::None;
  KZ3_TRY_READ(answer, s.overlay_query(s.context));
  if (answer != 1) return Error::None;
  KZ3_TRY_READ(c, vm_sysvar_read(m, SysVar::MaskColor));
  // Widens three 5-bit channels to 8 bits by shifting, with full alpha: 0x7FFF becomes 0xFFF8F8F8,
  // so the brightest channel value is 248.
  const uint32_t colour = 0xFF000000u | uint32_t((c >> 10) & 31) << 19 |
                          uint32_t((c >> 5) & 31) << 11 | uint32_t(c & 31) << 3;
  return s.overlay_draw(s.context, 5, colour);
}

}  // namespace kz3
