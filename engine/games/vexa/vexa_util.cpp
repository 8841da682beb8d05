// games/vexa/vexa_util.cpp: vexa's Util bodies: the screen effects on the game
// area, the clock, cursor-rest and delay calls, the tick waits and the sound
// queries. Results go into the layout's 16- and 32-bit variables.
#include <cstring>
#include <string_view>

#include "games/vexa/vexa_private.h"

namespace kz3 {
namespace {

// Carries out vexa's Util calls 6 to 29. vexa_util_body sets the report name and picks a body,
// which reads its numbered parameters and then sends an engine command, runs a vexa request or
// writes a result variable. The clock and cursor calls keep their base time, interval and last
// position in c.d, so a call with parameter 1 at zero has to set them before a later call can
// measure against them. The waits run engine frames between short sleeps, so the engine goes on
// working while the script is held.
constexpr GfxRect kGameArea{64, 0, 512, 288};
// These are variable numbers in two separate areas: 7 and 12 are 16-bit variables written by
// get_time, while 16 and 13 are 32-bit variables that take the tick count and the fading flag.
constexpr uint32_t kHours = 7, kMinutes = 12, kTicks = 16, kFading = 13;
constexpr uint32_t kDelayStep = 15;
constexpr uint32_t kPace = 16;
constexpr uint32_t kProcedureA = 110, kProcedureB = 111;
constexpr std::string_view kMusicMode = "MUSICMODE.MES";

// The slot names of sub-numbers 6..29 (the names of the parameter reports).
constexpr std::string_view kUtilNames[24] = {
    "util_blink_fade",      "util_scale_h",           "util_invert_colors",
    "util_fade",            "util_savedata_stash_name", "util_pixelate",
    "util_get_time",        "util_check_cursor",      "util_delay",
    "util_save_animation",  "util_restore_animation", "util_anim_save_running",
    "util_copy_progressive", "util_fade_progressive", "util_anim_running",
    "util_yume",            "util_copy",              "util_bgm_play",
    "util_bgm_is_playing",  "util_se_is_playing",     "util_get_ticks",
    "util_wait_until",      "util_wait_until2",       "util_bgm_is_fading"};

Result<uint32_t> ticks(const VexaCall& c) {
  if (!c.t.ticks)
    return sys_missing_route(c.t, "the engine clock is not wired", Error::UnboundOperation);
  return c.t.ticks(c.t.context);
}

Error frame(const VexaCall& c) { return sys_engine_frame(*c.t.vm); }
Error sleep(const VexaCall& c, uint32_t ms) {
  return c.send(EngineCommandKind::Sleep, CmdValue{ms});
}

// Serves the effects that need no more than a rectangle and a slot; the other request fields keep
// their defaults.
Error request(const VexaCall& c, VexaKind kind, GfxRect r, uint32_t slot) {
  VexaRequest q;
  q.kind = uint8_t(kind);
  q.rect = r;
  q.slot = slot;
  return c.exec(q);
}

Error scale_h(VexaCall& c) {
  KZ3_TRY_READ(v, c.num(1));
  VexaRequest q;
  q.kind = uint8_t(VexaKind::ScaleH);
  q.slot = c.d.state ? c.d.state->screen_surface : 0;
  // The low 16 bits are taken as a signed offset, so a script value of 0xFFF0 becomes -16.
  q.offset = int16_t(uint16_t(v));
  return c.exec(q);
}

Error fade(VexaCall& c) {
  KZ3_TRY_READ(r, vexa_read_rect(c, 1, true));
  KZ3_TRY_READ(dst, c.num(5));
  KZ3_TRY_READ(down, c.num(6));
  uint32_t source = 0;
  // Parameter 7 is optional. The count includes the sub-number at index 0, so it has to exceed 7
  // before index 7 may be read.
  if (c.p.count > 7) {
    KZ3_TRY_READ(s, c.num(7));
    source = s;
  }
  VexaRequest q;
  // Only the value 1 selects the downward fade; any other number, 0 included, fades to the right.
  q.kind = uint8_t(down == 1 ? VexaKind::FadeDown : VexaKind::FadeRight);
  q.rect = r;
  q.slot = dst;
  // Source 0, which is also the default, turns into -1, and any other value turns into 2.
  q.source = source == 0 ? -1 : 2;
  return c.exec(q);
}

Error pixelate(VexaCall& c) {
  KZ3_TRY_READ(r, vexa_read_rect(c, 1, true));
  KZ3_TRY_READ(slot, c.num(5));
  KZ3_TRY_READ(level, c.num(6));
  VexaRequest q;
  q.kind = uint8_t(VexaKind::Pixelate);
  q.rect = r;
  q.slot = slot;
  q.words[0] = level;
  return c.exec(q);
}

// With parameter 1 at zero the call stores the current tick as the base. Otherwise it splits the
// time since then: 3,725,000 ms gives 1 hour, 2 minutes and, as the call's result, 5 seconds.
Error get_time(VexaCall& c) {
  KZ3_TRY_READ(p1, c.num(1));
  KZ3_TRY_READ(now, ticks(c));
  if (p1 == 0) {
    c.d.time_base = now;
    return Error::None;
  }
  // Unsigned subtraction keeps the elapsed time right even if the tick counter has wrapped once
  // since the base was taken.
  const uint32_t e = now - c.d.time_base;
  KZ3_TRY(c.var16(kHours, e / 3600000));
  KZ3_TRY(c.var16(kMinutes, ((e / 1000) % 3600) / 60));
  return c.result16((e / 1000) % 60);
}

Error cursor_position(const VexaCall& c, int32_t* x, int32_t* y) {
  if (!c.t.mouse_position)
    return sys_missing_route(c.t, "the pointer-position service is not wired",
                             Error::UnboundOperation);
  return c.t.mouse_position(c.t.context, x, y);
}

// Parameter 1 at zero arms the check with the time, the interval and the pointer position. Later
// calls answer 1 once the interval has passed and the pointer is where it was last recorded. The
// time is not renewed on a 1, so further calls go on answering 1 until the pointer moves.
Error check_cursor(VexaCall& c) {
  KZ3_TRY_READ(p1, c.num(1));
  KZ3_TRY_READ(now, ticks(c));
  if (p1 == 0) {
    KZ3_TRY_READ(interval, c.num(2));
    c.d.cursor_check_time = now;
    c.d.cursor_check_interval = interval;
    return cursor_position(c, &c.d.last_cursor_x, &c.d.last_cursor_y);
  }
  // The result is cleared first, so the early returns below leave 0 behind.
  KZ3_TRY(c.result16(0));
  // The deadline is added in 64 bits, because a large interval could wrap a 32-bit sum and seem to
  // have passed already.
  if (uint64_t(now) < uint64_t(c.d.cursor_check_time) + c.d.cursor_check_interval)
    return Error::None;
  int32_t x = 0, y = 0;
  KZ3_TRY(cursor_position(c, &x, &y));
  if (x != c.d.last_cursor_x || y != c.d.last_cursor_y) {
    // A moved pointer starts a new interval from its new position.
    c.d.cursor_check_time = now;
    c.d.last_cursor_x = x;
    c.d.last_cursor_y = y;
    return Error::None;
  }
  return c.result16(1);
}

// Waits parameter 1 times 15 ms, running a frame in each round. With 4 and a start tick of 1000
// the target is 1060; if the frame takes 5 ms, the round sleeps for the other 10.
Error delay(VexaCall& c) {
  KZ3_TRY_READ(p1, c.num(1));
  KZ3_TRY_READ(start, ticks(c));
  // The target in 64 bits: one past the clock's range returns at once.
  const uint64_t target = uint64_t(start) + uint64_t(p1) * kDelayStep;
  if (p1 == 0 || target > UINT32_MAX) return Error::None;
  uint32_t now = start;
  while (now < target) {
    const uint32_t step_start = now;
    KZ3_TRY(frame(c));
    KZ3_TRY_READ(after, ticks(c));
    const uint64_t remaining = target - step_start;
    // The last round is cut to the time left, so the sleep does not aim past the target.
    const uint32_t want = uint32_t(remaining < kDelayStep ? remaining : kDelayStep);
    const uint32_t spent = after - step_start;
    if (spent < want) KZ3_TRY(sleep(c, want - spent));
    KZ3_TRY_READ(next, ticks(c));
    now = next;
  }
  return Error::None;
}

// The 16 ms pacing of the tick waits; `t` is the last paced time.
Error pace(const VexaCall& c, uint32_t* t) {
  KZ3_TRY_READ(now, ticks(c));
  const uint32_t d = now - *t;
  if (d <= 15) {
    // The sleep fills the step up to 16 ms and the paced time moves on by exactly 16: from 100
    // with the clock at 105, it sleeps 11 and becomes 116. A step that already took 16 ms or more
    // restarts the pacing at the current tick.
    KZ3_TRY(sleep(c, kPace - d));
    *t = now + kPace - d;
  } else {
    *t = now;
  }
  return Error::None;
}

Error wait_until2(VexaCall& c) {
  KZ3_TRY_READ(p1, c.num(1));
  KZ3_TRY_READ(start, ticks(c));
  uint32_t t = start;
  // The test comes first, so a tick already reached returns without running a frame.
  while (t < p1) {
    KZ3_TRY(frame(c));
    KZ3_TRY(pace(c, &t));
  }
  return Error::None;
}

bool defined(const VexaCall& c, uint32_t n) {
  return c.t.vm->procedures.entries[n].code != nullptr;
}

Result<bool> button(const VexaCall& c, uint32_t n) {
  if (!c.t.input_state)
    return sys_missing_route(c.t, "the button query is not wired", Error::UnboundOperation);
  KZ3_TRY_READ(down, c.t.input_state(c.t.context, n));
  return down != 0;
}

// Waits for the tick p1 while buttons 0 and 1 run procedures 110 and 111.
Error wait_until(VexaCall& c) {
  KZ3_TRY_READ(p1, c.num(1));
  // Both procedures must exist before the wait begins, since either button may be pressed during
  // it.
  if (!defined(c, kProcedureA) || !defined(c, kProcedureB))
    return c.report(kVexaDiagWaitUntil, 0, true);
  KZ3_TRY_READ(start, ticks(c));
  uint32_t t = start;
  while (true) {
    KZ3_TRY(frame(c));
    for (uint32_t b = 0; b < 2; ++b) {
      KZ3_TRY_READ(down, button(c, b));
      // A pressed button ends the wait with its procedure's outcome; button 0 wins when both are
      // down.
      if (down) return vm_run_procedure_entry(*c.t.vm, kProcedureA + b);
    }
    KZ3_TRY(pace(c, &t));
    // The target is tested after the frame, the buttons and the pacing, so even a past tick gets
    // one full round.
    if (t >= p1) return Error::None;
  }
}

Error bgm_play(VexaCall& c) {
  VmMemory& m = c.mem();
  if (m.size == 0) return Error::OutOfBounds;
  // The script name is read from the start of VM memory, and the search for its end stops at the
  // memory size.
  const auto* nul = static_cast<const uint8_t*>(std::memchr(m.image, 0, size_t(m.size)));
  if (!nul) return Error::UnterminatedString;
  const std::string_view mes(reinterpret_cast<const char*>(m.image), size_t(nul - m.image));
  KZ3_TRY_READ(name, c.str(1));
  // In this one script, channel 0 is put back to full volume (0) before the music starts.
  if (mes == kMusicMode) KZ3_TRY(c.send(EngineCommandKind::ChannelVolume, CmdVolume{0, 0}));
  return c.send(game_play_command(18, name, 0));
}

Error playing(VexaCall& c, uint32_t channel) {
  if (!c.t.channel_active)
    return sys_missing_route(c.t, "the channel-activity service is not wired",
                             Error::UnboundOperation);
  KZ3_TRY_READ(on, c.t.channel_active(c.t.context, channel));
  return c.result16(on ? 1 : 0);
}

Error bgm_fading(VexaCall& c) {
  if (!c.d.state || !c.d.hooks.channel_fading)
    return sys_missing_route(c.t, "vexa's hook context is not wired", Error::UnboundOperation);
  const VexaFading f = c.d.hooks.channel_fading(*c.d.state, c.d, 0);
  if (f.error != Error::None) return f.error;
  return c.var32(kFading, f.fading ? 1 : 0);
}

Error copy(VexaCall& c) {
  KZ3_TRY_READ(r, vexa_read_rect(c, 1, false));
  KZ3_TRY_READ(src, c.num(5));
  KZ3_TRY_READ(x, c.num(6));
  KZ3_TRY_READ(y, c.num(7));
  KZ3_TRY_READ(dst, c.num(8));
  return c.send(EngineCommandKind::Copy, CmdCopy{r, src, {int32_t(x), int32_t(y)}, dst});
}

}  // namespace

Error vexa_util_body(VexaCall& c, uint32_t sub) {
  // The table starts at sub-number 6, so sub must lie in 6..29: 6 reads entry 0 and 29 reads entry
  // 23.
  c.name = kUtilNames[sub - 6];
  switch (sub) {
    case 6: return request(c, VexaKind::BlinkFade, kGameArea, 0);
    case 7: return scale_h(c);
    case 8: {
      KZ3_TRY_READ(r, vexa_read_rect(c, 1, false));
      return c.send(EngineCommandKind::Invert, CmdRectSlot{r, 0});
    }
    case 9: return fade(c);
    case 10: return vexa_stash_name(c.d);
    case 11: return pixelate(c);
    case 12: return get_time(c);
    case 13: return check_cursor(c);
    case 14: return delay(c);
    case 15:
    case 16:
    case 17:
    case 20: return vexa_anim_scene(c, sub);
    case 21: return vexa_dream(c);
    case 18: {
      KZ3_TRY_READ(slot, c.num(1));
      // The game area is copied from slot 2 to the same position in the slot the script names.
      return c.send(EngineCommandKind::ProgressiveCopy,
                    CmdCopy{kGameArea, 2, {kGameArea.x, kGameArea.y}, slot});
    }
    case 19: {
      KZ3_TRY_READ(slot, c.num(1));
      return request(c, VexaKind::FadeProgressive, kGameArea, slot);
    }
    case 22: return copy(c);
    case 23: return bgm_play(c);
    case 24: return playing(c, 0);
    case 25: return playing(c, 1);
    case 26: {
      KZ3_TRY_READ(now, ticks(c));
      return c.var32(kTicks, now);
    }
    case 27: return wait_until(c);
    case 28: return wait_until2(c);
    case 29: return bgm_fading(c);
    default: return Error::InvalidDriverSlot;
  }
}

}  // namespace kz3
