// runtimes/tavernoki2/tavernoki2_input.cpp: the game's one input step and
// what advances inside it: an SDL event into the input state, the 15 ms
// tick clock with the tick hook (palette fade, the ten scripted animation
// sequences and the sound channels' volume fades), the waits built on the
// step and the host's battle-menu request. Events are read by their SDL
// field offsets: only the platform layer includes SDL's event header.
#include <cmath>
#include <cstring>

#include "core/byte_order.h"
#include "runtimes/tavernoki2/tavernoki2.h"

namespace kz3 {
namespace {

// One input step drives everything here: it runs the prepoll, takes at most one event, runs the
// ticks that have come due and reports whether the game goes on. The waits are loops over that
// step, so fades and animation move only while somebody is stepping. The tick hook and the queries
// are function pointers set at creation, which must come first and needs the platform operations
// already in place. Ending the game is not an error: waits return normally and leave the caller to
// ask whether it is still running.
constexpr uint32_t kEvQuit = 0x100;
constexpr uint32_t kEvWindow = 0x200;
constexpr uint32_t kEvKeyDown = 0x300;
constexpr uint32_t kEvKeyUp = 0x301;
constexpr uint32_t kEvMotion = 0x400;
constexpr uint32_t kEvButtonDown = 0x401;
constexpr uint32_t kEvButtonUp = 0x402;
constexpr uint8_t kWinFocusGained = 12;
constexpr uint8_t kWinFocusLost = 13;
constexpr uint8_t kWinClose = 14;
constexpr uint8_t kButtonLeft = 1;
constexpr uint8_t kButtonRight = 3;
constexpr uint32_t kTickMs = 15;
// Palette entries from 236 up are left alone by the fade.
constexpr uint32_t kFadedEntries = 236;

uint32_t ev_u32(const uint8_t* e, size_t at) { return load_le32(e + at); }

// A query that is not set yields the fallback with no error, so each caller picks the answer that
// lets it carry on.
Tavernoki2Answer ask(Tavernoki2Answer (*q)(Tavernoki2Machine&), Tavernoki2Input& in,
                     uint8_t fallback) {
  return q ? q(*in.context) : Tavernoki2Answer{Error::None, fallback};
}

// 225 and 229 are SDL's scancodes for left and right Shift.
bool shift_held(const Tavernoki2Input& in) { return in.keys[225] || in.keys[229]; }

// --- The tick's parts --------------------------------------------------------------

Error tick_fade(Tavernoki2Machine& m) {
  Tavernoki2Display& d = m.display;
  bool changed = false;
  for (uint32_t i = 0; i < kFadedEntries; ++i) {
    d.palette[i][3] = 1;
    for (int c = 0; c < 3; ++c) {
      const uint8_t v = d.palette[i][c];
      const uint8_t t = m.fade_target[i][c];
      // The step is held in 32 bits so that the sums below cannot wrap in a byte: 250 + 10 is
      // compared as 260 and the value stops at a target of 255. Going down from 20 to 5 by 10
      // gives 10, then 5.
      const uint32_t step = m.fade_steps[i][c];
      uint8_t n = v;
      if (v < t)
        n = static_cast<uint8_t>(v + step < t ? v + step : t);
      else if (v > t)
        n = static_cast<uint8_t>(v > t + step ? v - step : t);
      if (n != v) changed = true;
      d.palette[i][c] = n;
    }
  }
  // The fade ends on the first tick that changes nothing, one tick after the last value arrives. A
  // component whose step is 0 does not move and so does not keep the fade alive.
  m.fade_active = changed ? 1 : 0;
  d.dirty = 1;
  return tavernoki2_present(d, true);
}

// One frame record of the table at `mpx_offset`: a surface command and the
// screen update after it.
Error tick_frame_record(Tavernoki2Machine& m, int64_t k) {
  Tavernoki2MemoryView& v = m.view;
  const uint64_t table = load_le32(m.vm_image + kT2DataOffset);
  if (table >= v.arena_size) return Error::Tavernoki2AnimationOutsideArena;
  const uint64_t n = v.arena[table];
  // The table starts with a count byte n and n two-byte items, then come the 33-byte records. With
  // the table at 1000, n = 3 and k = 2, the record is at 1000 + 1 + 6 + 66 = 1073. The sum is
  // signed because k can be negative.
  const int64_t at = static_cast<int64_t>(table + 1 + 2 * n) + 33 * k;
  if (at < 0 || static_cast<uint64_t>(at) + 33 > v.arena_size)
    return Error::Tavernoki2AnimationOutsideArena;
  const uint8_t* r = v.arena + at;
  // The first byte packs the kind and both surfaces: 0x12 is kind 1, from surface 1 to surface 0.
  const uint8_t kind = r[0] >> 4;
  Tavernoki2SurfaceCommand c;
  c.src_surface = (r[0] >> 1) & 1;
  c.dst_surface = r[0] & 1;
  c.src_x = static_cast<uint16_t>(r[1] * 8);
  c.src_y = load_le16(r + 2);
  // Horizontal positions are in units of 8 pixels and the right and bottom edges are inclusive:
  // columns 2 to 5 give 3 * 8 + 8 = 32 pixels, rows 10 to 19 give 10.
  c.width = static_cast<uint16_t>((r[4] - r[1]) * 8 + 8);
  c.height = static_cast<uint16_t>(load_le16(r + 5) - c.src_y + 1);
  c.dst_x = static_cast<uint16_t>(r[7] * 8);
  c.dst_y = load_le16(r + 8);
  const uint8_t key = m.vm_image[kT2MaskColorKey];
  Tavernoki2SurfaceCommand update;
  update.op = T2SurfaceOp::Update;
  update.width = c.width;
  update.height = c.height;
  update.src_x = c.dst_x;
  update.src_y = c.dst_y;
  Tavernoki2DisplayContext& ctx = v.context;
  switch (kind) {
    case 1: c.op = T2SurfaceOp::Copy; break;
    case 2:
      c.op = T2SurfaceOp::KeyedCopy;
      c.key = key;
      break;
    case 3: c.op = T2SurfaceOp::Exchange; break;
    case 5:
      c.op = T2SurfaceOp::Compose;
      c.key = key;
      c.c_x = static_cast<uint16_t>(r[10] * 8);
      c.c_y = load_le16(r + 11);
      c.c_surface = c.dst_surface;
      // The composed picture lands at the third position, so the update has to follow it there
      // instead of covering dst_x and dst_y.
      update.src_x = c.c_x;
      update.src_y = c.c_y;
      break;
    case 6:
      c.op = T2SurfaceOp::Fill;
      c.key = 8;
      break;
    case 4:
    case 8: {
      const bool grey = v.grey != 0;
      const uint32_t first = kind == 4 ? r[1] : 0;
      // Kind 8 reads sixteen words from byte 1 on, which takes it exactly to the end of the
      // record: 1 + 2 * 16 = 33.
      const uint32_t count = kind == 4 ? 1 : 16;
      for (uint32_t i = 0; i < count; ++i) {
        const uint16_t w = load_le16(r + 1 + 2 * i);
        tavernoki2_colour12(w, grey, m.image_palette[first + i]);
      }
      Tavernoki2SurfaceCommand p;
      p.op = T2SurfaceOp::Palette;
      return tavernoki2_surface_command(ctx, p);
    }
    // Other kinds do nothing and are not an error.
    default: return Error::None;
  }
  KZ3_TRY(tavernoki2_surface_command(ctx, c));
  return tavernoki2_surface_command(ctx, update);
}

// Each live sequence runs at most one opcode per tick, its operand included. An error from one
// ends the pass, and the sequences after it do not run in that tick.
Error tick_sequences(Tavernoki2Machine& m) {
  Tavernoki2MemoryView& v = m.view;
  for (Tavernoki2AnimSequence& q : v.sequences) {
    if (q.state == 255) continue;
    // A delay of 3 set on tick 10 is counted down on ticks 11 to 13, and the next opcode runs on
    // tick 14.
    if (q.delay != 0) {
      --q.delay;
      continue;
    }
    // Reads one script byte and steps past it; a read outside the arena leaves the position
    // unchanged.
    auto next = [&]() -> Result<uint8_t> {
      const uint64_t at = q.script_offset + q.position;
      if (at >= v.arena_size) return Error::Tavernoki2AnimationOutsideArena;
      ++q.position;
      return v.arena[at];
    };
    KZ3_TRY_READ(op, next());
    switch (op) {
      case 0: break;
      case 1:
        // A stopping point that takes effect only in state 1; in other states the script runs on
        // through it.
        if (q.state == 1) q.state = 255;
        break;
      case 2: {
        KZ3_TRY_READ(d, next());
        q.delay = d;
        break;
      }
      case 3: q.position = 0; break;
      case 4:
      case 255: q.state = 255; break;
      case 5: {
        KZ3_TRY_READ(n, next());
        q.count_a = n;
        // The loop starts after the count byte, so jumping back does not reload the count.
        q.loop_a_start = q.position;
        break;
      }
      case 6:
        // The count is the number of passes: with 3, the body runs once, this jumps back twice,
        // and the third time it falls through. The second counter lets one loop sit inside
        // another.
        if (--q.count_a != 0) q.position = q.loop_a_start;
        break;
      case 7: {
        KZ3_TRY_READ(n, next());
        q.count_b = n;
        q.loop_b_start = q.position;
        break;
      }
      case 8:
        if (--q.count_b != 0) q.position = q.loop_b_start;
        break;
      // Opcode 20 draws record 0, 23 draws record 3. Opcodes 9 to 19 give negative indices, which
      // the range test in tick_frame_record has to handle.
      default: KZ3_TRY(tick_frame_record(m, int64_t{op} - 20)); break;
    }
  }
  return Error::None;
}

bool device_open(const AudioMixer& mx) { return mx.open == 1 && mx.device_id != 0; }

Error tick_channel_fades(Tavernoki2Machine& m) {
  Tavernoki2Services& s = m.services;
  // The clock is read once, so the channels are all judged against the same moment.
  Result<uint32_t> now = s.now_ms(m);
  if (!now.ok()) return now.error;
  for (uint32_t k = 0; k < kTavernoki2Channels; ++k) {
    Tavernoki2ChannelFade& f = m.audio.fades[k];
    if (!f.active) continue;
    AudioMixer& mx = *s.mixer;
    if (!device_open(mx)) return Error::Tavernoki2AudioDeviceNotInitialized;
    audio_mixer_lock(mx);
    // A channel that no longer owns its voice has nothing left to fade, so its fade is dropped.
    const bool own = tavernoki2_channel_owns_voice(s, k);
    audio_mixer_unlock(mx);
    if (!own) f.active = 0;
    // The signed difference stays right when the millisecond counter wraps: now 0x10 against next
    // 0xFFFFFFF0 gives 32, which is due. The loop makes up for late ticks in 50 ms slots.
    while (f.active && static_cast<int32_t>(now.value - static_cast<uint32_t>(f.next_ms)) >= 0) {
      f.next_ms = static_cast<int32_t>(static_cast<uint32_t>(f.next_ms) + 50);
      // A volume step comes once in interval + 1 slots, so an interval of 1 means every 100 ms.
      if (f.counter < f.interval) {
        ++f.counter;
        continue;
      }
      f.counter = 0;
      int32_t v = f.volume;
      bool stop = false;
      // From -5000 up the fade goes down by 150 a step and ends by stopping the voice: from 0 it
      // reaches -4950 after 33 steps, and the 34th sets -5000. A volume below -5150 climbs
      // instead, and ends at -5000 with the voice kept.
      if (v >= -5000) {
        if (v >= -4849) {
          v -= 150;
        } else {
          v = -5000;
          f.active = 0;
          stop = true;
        }
      } else if (v < -5150) {
        v += 150;
      } else {
        v = -5000;
        f.active = 0;
      }
      if (v > 0 || v < -10000) return Error::InvalidTavernoki2AudioVolume;
      f.volume = v;
      Tavernoki2SoundChannel& c = s.channels[k];
      c.volume = v;
      audio_mixer_lock(mx);
      // Ownership is asked again because the lock was released since the first test; c.voice may
      // be used as an index only while the channel owns it.
      if (tavernoki2_channel_owns_voice(s, k)) {
        MixerVoice& voice = mx.buses[static_cast<uint32_t>(MixerBusId::Master)].voices[c.voice];
        if (stop) {
          voice = MixerVoice{};
          c.voice = -1;
        } else {
          // The volume is in hundredths of a decibel: -2000 becomes a gain of 0.1.
          voice.volume = std::pow(10.0f, static_cast<float>(v) / 2000.0f);
        }
      } else if (stop) {
        c.voice = -1;
      }
      audio_mixer_unlock(mx);
    }
  }
  return Error::None;
}

// The fade and the sequences are optional and come first; if either fails, the channel fades are
// not reached in this tick.
Error tick_body(Tavernoki2Machine& m) {
  if (m.fade_active == 1) KZ3_TRY(tick_fade(m));
  if (load_le16(m.vm_image + kT2Flags) & 0x0004) KZ3_TRY(tick_sequences(m));
  return tick_channel_fades(m);
}

// The first widget of a screen that is neither hidden nor disabled.
const Tavernoki2Widget* first_shown(const Tavernoki2Screen& s) {
  // The walk stops after limit widgets, so it ends even if the links form a loop.
  uint64_t n = 0;
  for (const Tavernoki2Widget* w = s.head; w && n < s.limit; w = w->next, ++n)
    if (!(w->flags & (kT2WidgetHidden | kT2WidgetDisabled))) return w;
  return nullptr;
}

bool in_stack(const Tavernoki2Screen& s, const Tavernoki2Widget* target) {
  uint64_t n = 0;
  for (const Tavernoki2Widget* w = s.head; w && n < s.limit; w = w->next, ++n)
    if (w == target) return true;
  return false;
}

// There is a single pending slot and this overwrites it, so callers test capture_pending first.
void inject(Tavernoki2Screen& s, Tavernoki2Widget* w, uint16_t event,
            Tavernoki2WidgetCallback callback) {
  s.capture_pending = true;
  s.capture_widget = w;
  s.capture_event = static_cast<int16_t>(event);
  s.capture_callback = callback;
}

Error position_hook(void* ctx, uint8_t* flag) {
  Tavernoki2Input& in = *static_cast<Tavernoki2Input*>(ctx);
  const Tavernoki2Answer a = ask(in.display_offset_query, in, 0);
  *flag = a.value;
  return a.error;
}

}  // namespace

// Each four-bit part is multiplied by 17 to spread 0..15 over 0..255. 0x0F52 gives 85, 255, 34 in
// blue, green, red order; in grey the green part fills all three.
void tavernoki2_colour12(uint16_t w, bool grey, uint8_t out[3]) {
  const uint8_t blue = static_cast<uint8_t>(((w >> 4) & 15) * 17);
  const uint8_t green = static_cast<uint8_t>(((w >> 8) & 15) * 17);
  const uint8_t red = static_cast<uint8_t>((w & 15) * 17);
  out[0] = grey ? green : blue;
  out[1] = green;
  out[2] = grey ? green : red;
}

Error tavernoki2_input_create(Tavernoki2Input& in, SDL_Window* window, SDL_Renderer* renderer,
                             uint8_t* vm_image, Tavernoki2Machine* context, uint8_t no_capture) {
  const Tavernoki2PlatformOps& ops = *in.ops;
  in.window = window;
  in.renderer = renderer;
  in.prepoll = tavernoki2_input_prepoll;
  in.context = context;
  in.run_state_query = tavernoki2_query_run_state;
  in.running_query = tavernoki2_query_running;
  in.tick_hook = tavernoki2_timer_tick;
  in.display_offset_query = tavernoki2_input_query_flag;
  in.no_capture = no_capture;
  in.vm_image = vm_image;
  in.next_tick_ms = ops.ticks64();
  in.tick_count = 0;
  // Ticks start out suspended: time is consumed, but nothing is counted and the hook is not called
  // until this is cleared.
  in.ticks_suspended = 1;
  in.ticks_stopped = 0;
  // Bit 9 of SDL's window flags says that the window has the input focus.
  in.focused = (ops.window_flags(window) >> 9) & 1;
  in.mouse_x = in.mouse_y = 0;
  in.left_button = in.right_button = in.captured = in.quit = 0;
  std::memset(in.keys, 0, sizeof in.keys);
  int32_t count = 0;
  const uint8_t* keys = ops.keyboard_state(&count);
  if (!keys || count < 0) return Error::Tavernoki2KeyboardUnavailable;
  // Keys already held at creation are taken over; entries past count stay up.
  for (int32_t i = 0; i < count && i < 512; ++i) in.keys[i] = keys[i] ? 1 : 0;
  // Time may have passed during the setup, so the first tick is moved to a moment still ahead.
  const uint64_t now = ops.ticks64();
  while (in.next_tick_ms <= now) in.next_tick_ms += kTickMs;
  return Error::None;
}

// A value of 1 means go on, 0 means the game is ending. Only one event is taken per call, so a
// backlog drains over several steps.
Tavernoki2Answer tavernoki2_input_wait(Tavernoki2Input& in) {
  const Tavernoki2PlatformOps& ops = *in.ops;
  if (in.prepoll) {
    if (Error e = in.prepoll(*in.context); e != Error::None) return {e, 0};
  }
  alignas(8) uint8_t ev[56] = {};
  if (ops.poll_event(ev) == 1) {
    // Kept so that SDL is asked to change the mouse capture only when the state really changed.
    const uint8_t was_captured = in.captured;
    const uint32_t id = ops.window_id(in.window);
    const uint32_t type = ev_u32(ev, 0);
    // A quit event belongs to no window, so it is tested before the window number.
    if (type == kEvQuit) {
      in.quit = 1;
    } else if (ev_u32(ev, 8) == id) {
      if (type == kEvKeyDown || type == kEvKeyUp) {
        const uint32_t scan = ev_u32(ev, 16);
        if (scan > 511) return {Error::InvalidTavernoki2Scancode, 0};
        in.keys[scan] = type == kEvKeyDown ? 1 : 0;
      } else if (type == kEvMotion) {
        in.mouse_x = static_cast<int32_t>(ev_u32(ev, 20));
        in.mouse_y = static_cast<int32_t>(ev_u32(ev, 24));
      } else if (type == kEvButtonDown) {
        const uint8_t b = ev[16];
        // Only one button counts at a time: a press while the other is held is ignored.
        if (b == kButtonLeft && !in.right_button && !in.captured) {
          in.left_button = 1;
          in.captured = 1;
        } else if (b == kButtonRight && !in.left_button && !in.captured) {
          in.right_button = 1;
          in.captured = 1;
        }
      } else if (type == kEvButtonUp) {
        const uint8_t b = ev[16];
        if (b == kButtonLeft) {
          in.left_button = 0;
          in.captured = 0;
        } else if (b == kButtonRight) {
          in.right_button = 0;
          in.captured = 0;
        }
      } else if (type == kEvWindow) {
        const uint8_t what = ev[12];
        if (what == kWinFocusGained) {
          in.focused = 1;
        } else if (what == kWinFocusLost) {
          in.focused = 0;
          in.left_button = in.right_button = 0;
          std::memset(in.keys, 0, sizeof in.keys);
          // Losing the focus lets go of the capture here, because the common test below skips
          // window events.
          if (in.captured && !in.no_capture && ops.capture_mouse(false) != 0)
            return {Error::Tavernoki2MouseCapture, 0};
          in.captured = 0;
        } else if (what == kWinClose) {
          in.quit = 1;
        }
      }
      if (type != kEvWindow && in.captured != was_captured && !in.no_capture &&
          ops.capture_mouse(in.captured != 0) != 0)
        return {Error::Tavernoki2MouseCapture, 0};
    }
  }
  // An unfocused window sleeps 30 ms a step; the loop below then makes up the ticks missed.
  ops.delay(in.focused ? 0 : 30);
  if (!in.ticks_stopped) {
    const uint64_t now = ops.ticks64();
    // One tick runs for each 15 ms due: with next at 100 and now at 131 there are three, leaving
    // next at 145. Suspended ticks still move next_tick_ms, so resuming brings no burst, while a
    // stopped clock leaves it where it was.
    while (in.next_tick_ms <= now) {
      in.next_tick_ms += kTickMs;
      if (!in.ticks_suspended) {
        ++in.tick_count;
        if (in.tick_hook) {
          if (Error e = in.tick_hook(*in.context); e != Error::None) return {e, 0};
        }
      }
      // The hook itself may stop the clock, and the remaining due ticks then stay undone.
      if (in.ticks_stopped) break;
    }
  }
  const Tavernoki2Answer state = ask(in.run_state_query, in, 0);
  if (state.error != Error::None) return {state.error, 0};
  return {Error::None, static_cast<uint8_t>(state.value != 5 && state.value != 255 && !in.quit)};
}

Tavernoki2Answer tavernoki2_poll_input(Tavernoki2Machine& m) { return tavernoki2_input_wait(m.input); }

Result<uint32_t> tavernoki2_get_tick_count(Tavernoki2Machine& m) { return m.input.tick_count; }

void tavernoki2_reset_tick_count(Tavernoki2Input& in) { in.tick_count = 0; }

Tavernoki2Answer tavernoki2_still_running(Tavernoki2Input& in) {
  if (in.quit) return {Error::None, 0};
  return ask(in.running_query, in, 1);
}

// Counts from now: 20 ticks are about 300 ms. tavernoki2_wait_tick_count instead honours ticks
// that have already gone by.
Error tavernoki2_wait_input(Tavernoki2Input& in, uint32_t n) {
  in.tick_count = 0;
  return tavernoki2_wait_tick_count(in, n);
}

Error tavernoki2_wait_tick_count(Tavernoki2Input& in, uint32_t n) {
  for (;;) {
    const Tavernoki2Answer step = tavernoki2_input_wait(in);
    if (step.error != Error::None) return step.error;
    // An ending game leaves the wait without an error.
    if (step.value != 1 || in.quit) return Error::None;
    const Tavernoki2Answer running = ask(in.running_query, in, 1);
    if (running.error != Error::None) return running.error;
    if (!running.value) return Error::None;
    if (load_le16(in.vm_image + kT2Flags) & 0x0010) return Error::None;
    // Holding Shift cuts the wait short, but only after one full step, so events and ticks are
    // still served.
    if (in.tick_count >= n || shift_held(in)) return Error::None;
  }
}

InputPosition tavernoki2_read_pointer(Tavernoki2Input& in) {
  TacticsPointerRecord r;
  r.renderer = in.renderer;
  r.position_hook.ctx = &in;
  r.position_hook.fn = position_hook;
  const InputPosition p = in.ops->pointer(r);
  if (p.error != Error::None) return p;
  // The stored position changes only when the read succeeded.
  in.mouse_x = p.x;
  in.mouse_y = p.y;
  return p;
}

Error tavernoki2_wait_key_release(Tavernoki2Input& in) {
  Tavernoki2Answer step = tavernoki2_input_wait(in);
  while (step.error == Error::None) {
    if (step.value != 1 || in.quit) return Error::None;
    const Tavernoki2Answer running = ask(in.running_query, in, 1);
    if (running.error != Error::None) return running.error;
    if (!running.value) return Error::None;
    const InputPosition p = tavernoki2_read_pointer(in);
    if (p.error != Error::None) return p.error;
    const uint8_t* k = in.keys;
    // By SDL's scancodes these are Return, keypad Enter, Space, Escape and Insert; both mouse
    // buttons must be up as well.
    if (!k[40] && !k[88] && !k[44] && !k[41] && !k[73] && !in.left_button && !in.right_button)
      return Error::None;
    step = tavernoki2_input_wait(in);
  }
  return step.error;
}

Error tavernoki2_input_prepoll(Tavernoki2Machine& m) {
  if (m.native_screen_active && m.host_callbacks.snapshot)
    return m.host_callbacks.snapshot(*m.host_callbacks.context, Tavernoki2TraceEvent{});
  return Error::None;
}

Tavernoki2Answer tavernoki2_query_run_state(Tavernoki2Machine& m) { return {Error::None, m.run_state}; }

Tavernoki2Answer tavernoki2_query_running(Tavernoki2Machine& m) {
  return {Error::None, static_cast<uint8_t>(m.run_state != 255 && m.run_state != 5)};
}

Tavernoki2Answer tavernoki2_input_query_flag(Tavernoki2Machine& m) {
  return {Error::None, m.switches[2]};
}

Error tavernoki2_timer_tick(Tavernoki2Machine& m) {
  // The busy mark turns away a tick that arrives while another is running. It is cleared on
  // failure too, or one error would end all later ticks.
  if (m.native_screen_active != 1 || m.tick_busy) return Error::None;
  m.tick_busy = 1;
  const Error e = tick_body(m);
  m.tick_busy = 0;
  return e;
}

// Returns true only if a request was queued; the menu itself opens later, when the screen handles
// the injected event.
bool tavernoki2_battle_menu_request(Tavernoki2Runtime& rt) {
  Tavernoki2Game& g = rt.game;
  Tavernoki2UiContext& ui = g.ui;
  Tavernoki2CommandWindow& cw = ui.command_window;
  if (ui.menu_open == 1 && cw.running == 1 && ui.screen && in_stack(*ui.screen, &cw.widget)) {
    Tavernoki2Screen* s = cw.screen;
    // The window must be the first shown widget, with nothing nested and no event waiting.
    // Otherwise the request is refused, and the map below is not tried while the command window is
    // up.
    if (s && cw.nesting == 0 && first_shown(*s) == &cw.widget && !s->capture_pending) {
      inject(*s, &cw.widget, 0x8000, nullptr);
      return true;
    }
    return false;
  }
  Tavernoki2Battle& b = g.battle;
  if (b.map_screen_running == 1 && b.mode == 0 && b.outcome == 0 && b.screen &&
      first_shown(*b.screen) == &b.map_widget && !b.screen->capture_pending) {
    // On the map the event carries the callback that opens the turn menu, whereas the command
    // window gets none.
    inject(*b.screen, &b.map_widget, 0x8002, tavernoki2_open_turn_menu);
    return true;
  }
  return false;
}

}  // namespace kz3
