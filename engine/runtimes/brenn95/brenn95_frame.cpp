// runtimes/brenn95/brenn95_frame.cpp: the frame step, through which every wait,
// input query and draw of the runtime hands time back: the launcher's poll,
// SDL events turned into key codes, the pointer cursor, the 15 ms animation
// tick, the audio refills, the paced present and the snapshot; the key ring,
// the held-key queries, the waits, the cursor refresh, and the runtime lock
// that confines host callbacks to the engine thread. Ticks are compared on
// their signed 32-bit difference, so the counter may wrap. SDL events are
// read at their fields' offsets: only the platform layer includes SDL's
// event header.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <ctime>

#include "runtimes/brenn95/brenn95_private.h"

namespace kz3 {
namespace {

constexpr uint32_t kQuit = 0x100;
constexpr uint32_t kWindowEvent = 0x200;
constexpr uint32_t kKeyDown = 0x300;
constexpr uint32_t kKeyUp = 0x301;
constexpr uint32_t kMouseMotion = 0x400;
constexpr uint32_t kMouseDown = 0x401;
constexpr uint32_t kMouseUp = 0x402;
constexpr uint8_t kWindowEnter = 10;
constexpr uint8_t kWindowLeave = 11;
constexpr uint8_t kButtonLeft = 1;
constexpr uint8_t kButtonRight = 3;
constexpr uint32_t kMaskLeft = 1;
constexpr uint32_t kMaskRight = 4;

constexpr uint32_t kCodeConfirm = 1;
constexpr uint32_t kCodeCancel = 2;
constexpr uint32_t kCodeRelease = 7;

uint32_t current_thread() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

// Works across a wrap of the counter: a deadline of 0xFFFFFFF0 and a time of 5 differ by 21, so it
// is due. The two must lie less than 2^31 ms apart, about 24 days.
bool due(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) >= 0; }

uint32_t ticks(const Brenn95Runtime& r) { return r.platform->ticks(); }

// An SDL event as raw bytes.
struct RawEvent {
  // The platform writes a whole SDL event into this array, so it may not be smaller or less
  // strictly aligned than SDL's own type.
  alignas(8) uint8_t bytes[56] = {};
  uint32_t u32(size_t at) const { return load_le32(bytes + at); }
  uint32_t type() const { return u32(0); }
};

// The key codes of SDL keycodes (not scancodes); 0 for the others.
uint32_t key_code_of(uint32_t sym) {
  switch (sym) {
    case 13:           // Return
    case 32:           // Space
    case 0x40000058u:  // keypad Enter
      return kCodeConfirm;
    case 27:           // Escape
    case 0x40000062u:  // keypad 0
      return kCodeCancel;
    case 0x40000052u:  // Up
    case 0x40000060u:  // keypad 8
      return 3;
    case 0x40000051u:  // Down
    case 0x4000005Au:  // keypad 2
      return 4;
    case 0x40000050u:  // Left
    case 0x4000005Cu:  // keypad 4
      return 5;
    case 0x4000004Fu:  // Right
    case 0x4000005Eu:  // keypad 6
      return 6;
    default: return 0;
  }
}

// Equal indices mean an empty ring; the old codes stay in the array but are not read.
void ring_clear(Brenn95KeyRing& k) { k.read = k.write = 0; }
void ring_push(Brenn95KeyRing& k, uint32_t code) {
  const uint64_t next = (k.write + 1) % 16;
  // One of the 16 places stays free, because a full ring would otherwise look empty. It therefore
  // holds 15 codes, and a further one is dropped. The index moves before the code is stored, and
  // brenn95_read_key likewise moves its index before it reads.
  if (next == k.read) return;
  k.write = next;
  k.codes[next] = code;
}

Error cursor_refresh(Brenn95Runtime& r, bool check) {
  return brenn95_cursor_refresh(r.cursor_state, brenn95_cursor_interface(r), check);
}

Error store_pointer(Brenn95Runtime& r) {
  Result<Brenn95Point> p = brenn95_pointer_position(r);
  if (!p.ok()) return p.error;
  // Taken only for the store, so that x and y change together; the position was worked out before.
  KZ3_TRY(brenn95_lock(r));
  r.pointer_x = p.value.x;
  r.pointer_y = p.value.y;
  brenn95_unlock(r);
  return Error::None;
}

// Polls SDL events until none is left or a button code was pushed.
Error poll_events(Brenn95Runtime& r) {
  RawEvent e;
  while (r.platform->poll_event(e.bytes) == 1) {
    bool button = false;
    switch (e.type()) {
      case kQuit: return Error::NativeQuitRequested;
      case kWindowEvent: {
        const uint8_t ev = e.bytes[12];
        // On entering, the frame cursor may be shown if the pointer is in its area; on leaving,
        // the refresh goes straight to the default cursor.
        if (r.ready && (ev == kWindowEnter || ev == kWindowLeave))
          KZ3_TRY(cursor_refresh(r, ev == kWindowEnter));
        break;
      }
      case kKeyDown: {
        // Offset 20 holds the keycode; the scancode lies just before it, at 16.
        const uint32_t code = key_code_of(e.u32(20));
        if (code == 0) break;
        // Confirm and cancel throw away what is still queued so that they are read next; the
        // direction codes join the queue.
        if (code == kCodeConfirm || code == kCodeCancel) brenn95_clear_keys(r);
        brenn95_push_key(r, code);
        // The release follows at once, so a wait for code 7 after a key press ends without the key
        // being let go. The real key up adds another 7 later.
        brenn95_push_key(r, kCodeRelease);
        break;
      }
      case kKeyUp: brenn95_push_key(r, kCodeRelease); break;
      case kMouseMotion:
        KZ3_TRY(store_pointer(r));
        if (r.ready) KZ3_TRY(cursor_refresh(r, true));
        break;
      case kMouseDown: {
        const uint8_t b = e.bytes[16];
        if (b != kButtonLeft && b != kButtonRight) break;
        brenn95_clear_keys(r);
        brenn95_push_key(r, b == kButtonLeft ? kCodeConfirm : kCodeCancel);
        button = true;
        break;
      }
      // Any button's release gives code 7, also that of a button whose press was ignored above.
      case kMouseUp:
        brenn95_push_key(r, kCodeRelease);
        button = true;
        break;
      default: break;
    }
    if (button) {
      // Holds back event polling for 100 ms after a button event. The press and its release are
      // thus handled in separate passes, and code that looks at the keys in between can see the
      // press alone.
      r.input_deadline = ticks(r) + 100;
      break;
    }
  }
  return Error::None;
}

Error palette_countdown(Brenn95Runtime& r) {
  Brenn95PaletteHooks& h = r.palette_hooks;
  if (r.palette_pending != 1) return Error::None;
  // Tests the value before the decrement, so a countdown of 2 applies the palette on the third
  // tick. Clearing palette_pending afterwards stops the count.
  const uint32_t was = h.countdown--;
  if (was != 0) return Error::None;
  KZ3_TRY(brenn95_palette_apply(*r.raster, h.target, false));
  // Copied only once the palette has been applied, so after a failure applied still holds the
  // earlier colours.
  std::memcpy(h.applied, h.target, kBrenn95PaletteBytes);
  r.palette_pending = 0;
  return Error::None;
}

Error cursor_frame_step(Brenn95Runtime& r) {
  Brenn95CursorState& c = r.cursor_state;
  if (!c.active || !c.frames_loaded) return Error::None;
  const uint32_t was = c.countdown--;
  if (was != 0) return Error::None;
  // From 35 the next change comes on the 36th tick, which is at least 540 ms at 15 ms a tick. The
  // frame goes back and forth between 0 and 1.
  c.countdown = 35;
  c.frame = (c.frame + 1) % 2;
  return cursor_refresh(r, true);
}

Error animation_tick(Brenn95Runtime& r, uint32_t now) {
  // No tick runs while the engine thread holds the lock, so a frame step made inside a locked
  // section cannot change the animation under it. The deadline stays put, and the tick comes on
  // the first pass after the unlock.
  if (r.lock_count != 0 || !due(now, r.animation_deadline)) return Error::None;
  const uint32_t t = now;
  // Until the run state is set nothing moves and the tick counter stands still, but the deadline
  // still advances.
  if (load_le32(r.guest + b95::kRunState) != 0) {
    if (r.modules->animation_tick)
      KZ3_TRY(r.modules->animation_tick(r, b95_word(r, b95::kScriptFlags)));
    KZ3_TRY(palette_countdown(r));
    KZ3_TRY(cursor_frame_step(r));
    store_le32(r.guest + b95::kTickCounter, load_le32(r.guest + b95::kTickCounter) + 1);
  }
  // Counted from the current time and not from the old deadline, so missed ticks are not made up:
  // a pass that comes 40 ms late runs one tick, not three.
  r.animation_deadline = t + 15;
  return Error::None;
}

Error poll_launcher(Brenn95Runtime& r) {
  if (r.ready != 1 || r.launcher_hooks.present != 1 || !r.launcher_hooks.poll) return Error::None;
  return r.launcher_hooks.poll(r.launcher_hooks.context);
}

bool scancode_held(Brenn95Runtime& r, uint32_t scancode) {
  const Brenn95LauncherHooks& h = r.launcher_hooks;
  // A launcher that offers a key query replaces the platform's keyboard completely; the two are
  // not combined.
  if (h.present == 1 && h.key_query_present == 1 && h.key_down)
    return h.key_down(h.key_context, scancode);
  return r.platform->key_pressed && r.platform->key_pressed(scancode);
}

bool pair_held(Brenn95Runtime& r, uint32_t left, uint32_t right) {
  // With userightbuttonskip on, the right mouse button counts as held for every pair asked about,
  // so Ctrl and Shift both read as held.
  const bool skip = r.config.userightbuttonskip &&
                    (r.platform->mouse_state(nullptr, nullptr) & kMaskRight) != 0;
  return scancode_held(r, left) || scancode_held(r, right) || skip;
}

}  // namespace

// --- Lock ----------------------------------------------------------------------------

Error brenn95_lock(Brenn95Runtime& r) {
  // Only the owner thread may take the lock, and other threads get an error instead of waiting.
  // The owner may take it again while holding it; lock_count keeps the depth, and only the first
  // level touches the lock word.
  if (current_thread() != r.owner_thread) return Error::Unexpected;
  if (r.lock_count == 0) {
    uint32_t expected = 0;
    if (!r.lock_word.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
      // The word is 0 when free, 1 when held and 3 when held with someone waiting. Writing 3 each
      // time tells the holder to wake a waiter, and the futex sleeps only while the word is still
      // 3, so a release just before the call is not missed.
      while (r.lock_word.exchange(3, std::memory_order_acquire) != 0)
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&r.lock_word), FUTEX_WAIT_PRIVATE, 3,
                nullptr, nullptr, 0);
    }
  }
  ++r.lock_count;
  return Error::None;
}

void brenn95_unlock(Brenn95Runtime& r) {
  // An unlock without a lock does nothing, and an inner one only lowers the depth.
  if (r.lock_count == 0 || --r.lock_count != 0) return;
  // Only a word of 3 has a waiter, so the usual release makes no system call.
  if (r.lock_word.exchange(0, std::memory_order_release) == 3)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&r.lock_word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

// --- Key ring ------------------------------------------------------------------------

uint32_t brenn95_read_key(Brenn95Runtime& r) {
  // Off the engine thread the answer is 0, the same as for an empty ring.
  if (brenn95_lock(r) != Error::None) return 0;
  Brenn95KeyRing& k = r.keys;
  uint32_t code = 0;
  if (k.read != k.write) {
    k.read = (k.read + 1) % 16;
    code = k.codes[k.read];
  }
  brenn95_unlock(r);
  return code;
}

void brenn95_clear_keys(Brenn95Runtime& r) {
  if (brenn95_lock(r) != Error::None) return;
  ring_clear(r.keys);
  brenn95_unlock(r);
}

void brenn95_push_key(Brenn95Runtime& r, uint32_t code) {
  // From another thread the code is dropped without notice.
  if (brenn95_lock(r) != Error::None) return;
  ring_push(r.keys, code);
  brenn95_unlock(r);
}

Error brenn95_post_key(Brenn95Runtime& r, uint32_t code) {
  // The same rule as for keys from SDL: these two codes replace whatever is queued.
  if (code == kCodeConfirm || code == kCodeCancel) brenn95_clear_keys(r);
  brenn95_push_key(r, code);
  return brenn95_frame_step(r, 100);
}

// --- Frame step ----------------------------------------------------------------------

Error brenn95_frame_step(Brenn95Runtime& r, uint32_t budget) {
  // A budget of 0 makes exactly one pass; any other repeats passes until that many milliseconds
  // have gone by, so a slow pass can overrun it. The first error ends the step and goes to the
  // caller, which is how a quit event leaves the waits built on it.
  const uint32_t start = ticks(r);
  KZ3_TRY(poll_launcher(r));
  for (;;) {
    // One reading of the clock serves the pass's deadlines.
    uint32_t now = ticks(r);
    if (due(now, r.input_deadline)) {
      KZ3_TRY(poll_events(r));
      // Handling events takes time, so the clock is read again before the deadlines below are
      // tested.
      now = ticks(r);
    }
    if (r.ready) {
      KZ3_TRY(animation_tick(r, now));
      for (uint32_t s = 0; s < kBrenn95SoundSlots; ++s) {
        // Each slot has its own refill time, at least 200 ms apart. The unsigned difference stays
        // right when the tick counter wraps.
        if (!r.sound_state.slots[s] || now - r.sound_state.last_refill[s] < 200) continue;
        r.sound_state.last_refill[s] = now;
        if (r.modules->ring_refill) KZ3_TRY(r.modules->ring_refill(r, s));
      }
      KZ3_TRY(gfx_update_paced(r.gfx));
      // A length of 0 means the interpreter has no code to run, so there is nothing to take a
      // snapshot of.
      if (r.interp.expr.reader.length != 0 && due(now, r.snapshot_deadline)) {
        r.snapshot_deadline = now + 250;
        if (r.modules->snapshot) KZ3_TRY(r.modules->snapshot(r));
      }
    }
    if (budget == 0) return Error::None;  // one pass
    const uint32_t elapsed = ticks(r) - start;
    if (elapsed >= budget) return Error::None;
    const uint32_t left = budget - elapsed;
    // Short sleeps keep events and ticks prompt, and the last is cut to fit: a budget of 10 sleeps
    // 4, 4 and 2 ms if the passes take no time.
    r.platform->sleep_ms(left < 4 ? left : 4);
    KZ3_TRY(poll_launcher(r));
  }
}

Error brenn95_frame_step_default(Brenn95Runtime& r) { return brenn95_frame_step(r, 0); }

// The step comes first so that the key state is up to date when Shift is read.
Result<bool> brenn95_step_then_shift(Brenn95Runtime& r) {
  if (Error e = brenn95_frame_step(r, 0); e != Error::None) return e;
  return brenn95_shift_held(r);
}

Error brenn95_yield_counted(void* runtime, Brenn95Interpreter&) {
  Brenn95Runtime& r = *static_cast<Brenn95Runtime*>(runtime);
  ++r.service_count;
  return brenn95_frame_step(r, 0);
}

// --- Held keys -----------------------------------------------------------------------

bool brenn95_ctrl_held(Brenn95Runtime& r) { return pair_held(r, 224, 228); }
// 225 and 229 are SDL's scancodes for left and right Shift, as 224 and 228 above are for Ctrl.
bool brenn95_shift_held(Brenn95Runtime& r) { return pair_held(r, 225, 229); }
bool brenn95_skip_held(Brenn95Runtime& r) { return brenn95_ctrl_held(r); }
bool brenn95_left_button_held(Brenn95Runtime& r) {
  return (r.platform->mouse_state(nullptr, nullptr) & kMaskLeft) != 0;
}

// Translates Windows virtual key codes to SDL scancodes, for example 37, Left, to 80. Code 0 means
// no key and is never held; a code without a row is an error, so it cannot pass for a key that is
// up.
Result<bool> brenn95_virtual_key_held(Brenn95Runtime& r, uint32_t code) {
  struct Row {
    uint32_t vk;
    uint32_t scancode;
  };
  static constexpr Row kRows[] = {{13, 40}, {27, 41}, {32, 44}, {37, 80}, {38, 82}, {39, 79},
                                  {40, 81}, {96, 98}, {98, 90}, {100, 92}, {102, 94}, {104, 96}};
  if (code == 0) return false;
  for (const Row& row : kRows)
    if (row.vk == code) return scancode_held(r, row.scancode);
  return Error::UnboundBrenn95MapVirtualKey;
}

// --- Waits ---------------------------------------------------------------------------

Error brenn95_wait_ms(Brenn95Runtime& r, uint32_t d, uint32_t mode, std::optional<uint32_t> start) {
  if (start) {
    // The elapsed time is an unsigned 32-bit difference, right across a wrap, and only then
    // widened. With 500 wanted and 200 gone, 300 are left; an overdue wait becomes 0 and still
    // makes one pass.
    const int64_t left = int64_t{d} - int64_t{ticks(r) - *start};
    d = left < 0 ? 0 : static_cast<uint32_t>(left);
  }
  // Only the low two bits of the mode make a wait skippable.
  if ((mode & 3) == 0) return brenn95_frame_step(r, d);
  if (d > 15) {
    // Splits the wait so that Ctrl is tested about every 15 ms. For 40 ms n is 2 and 10 remain,
    // giving steps of 15, 15 and 10; for 30 n is 1 and 15 remain. With Ctrl held each slice
    // shrinks to a single pass, so events are still served.
    const uint32_t n = (d - 1) / 15;
    d -= 15 * n;
    for (uint32_t i = 0; i < n; ++i)
      KZ3_TRY(brenn95_frame_step(r, brenn95_ctrl_held(r) ? 0 : 15));
  }
  return brenn95_frame_step(r, brenn95_ctrl_held(r) ? 0 : d);
}

Error brenn95_wait_skippable(Brenn95Runtime& r, uint32_t ms) {
  return brenn95_wait_ms(r, ms, 1, std::nullopt);
}

Error brenn95_wait(Brenn95Runtime& r, uint16_t ms, uint32_t mode, std::optional<uint32_t> start) {
  return brenn95_wait_ms(r, ms, mode, start);
}

Error brenn95_wait_since(Brenn95Runtime& r, uint32_t start, uint32_t ms) {
  return brenn95_wait_ms(r, ms, 1, start);
}

// Waits until ms have passed since the stamp, with no shortening by Ctrl, then sets the stamp to
// the present time. Called in a loop it paces the rounds, and a late round is not made up by a
// shorter one.
Error brenn95_wait_from_stamp(Brenn95Runtime& r, uint32_t* stamp, uint32_t ms) {
  const int64_t left = int64_t{ms} - int64_t{ticks(r) - *stamp};
  KZ3_TRY(brenn95_frame_step(r, left < 0 ? 0 : static_cast<uint32_t>(left)));
  *stamp = ticks(r);
  return Error::None;
}

// --- Cursor --------------------------------------------------------------------------

Error brenn95_cursor_refresh(Brenn95CursorState& c, const Brenn95CursorInterface& ops, bool check) {
  auto set_default = [&] { return ops.set_default(ops.context); };
  // The default cursor serves when no check is wanted, before the run has started and while no
  // frames are loaded.
  if (!check || !ops.run_started(ops.context) || !c.frames_loaded) return set_default();
  if (c.frame > 1) return Error::InvalidBrenn95CursorFrame;
  FacadeCursor* frame = c.frames[c.frame];
  if (!frame) return set_default();
  // A saved cursor with the animation no longer active means a frame has been shown before, so the
  // base cursor goes back in place of the default one.
  if (c.saved && !c.active) {
    if (!c.base) return Error::MissingBrenn95DefaultCursor;
    (void)ops.swap(ops.context, c.base);
    return Error::None;
  }
  Result<Brenn95Point> p = ops.pointer(ops.context);
  if (!p.ok()) return p.error;
  // hot holds left, top, right and bottom, and all four edges belong to the area.
  if (c.hot[0] <= p.value.x && p.value.x <= c.hot[2] && c.hot[1] <= p.value.y &&
      p.value.y <= c.hot[3]) {
    FacadeCursor* before = ops.swap(ops.context, frame);
    // Keeps only the first cursor replaced; on later calls the one being replaced may be a frame
    // of this same animation.
    if (!c.saved) c.saved = before;
    return Error::None;
  }
  return set_default();
}

// Each callback finds the runtime through context, so the interface must not be used after r is
// gone.
Brenn95CursorInterface brenn95_cursor_interface(Brenn95Runtime& r) {
  Brenn95CursorInterface ops;
  ops.context = &r;
  ops.lookup = [](void* ctx, uint32_t id) -> Result<FacadeCursor*> {
    const CursorSet& set = static_cast<Brenn95Runtime*>(ctx)->cursors;
    for (uint64_t i = 0; i < set.count; ++i)
      if (set.cursors[i].group_id == id) return static_cast<FacadeCursor*>(set.cursors[i].cursor);
    return Error::UnboundBrenn95CursorResource;
  };
  ops.swap = [](void* ctx, FacadeCursor* c) {
    const Brenn95Platform& p = *static_cast<Brenn95Runtime*>(ctx)->platform;
    FacadeCursor* before = p.get_cursor();
    p.set_cursor(c);
    return before;
  };
  ops.set_default = [](void* ctx) {
    return brenn95_cursor_set_default(*static_cast<Brenn95Runtime*>(ctx));
  };
  ops.pointer = [](void* ctx) {
    return brenn95_pointer_position(*static_cast<Brenn95Runtime*>(ctx));
  };
  ops.run_started = [](void* ctx) {
    return brenn95_run_started(*static_cast<Brenn95Runtime*>(ctx));
  };
  return ops;
}

Error brenn95_cursor_set_default(Brenn95Runtime& r) {
  // Made on first need and then kept, so later calls reuse the same cursor. System cursor 0 is
  // SDL's arrow.
  if (!r.arrow) r.arrow = r.platform->create_system_cursor(0);
  if (!r.arrow) return Error::NativeDefaultCursorUnavailable;
  r.platform->set_cursor(r.arrow);
  return Error::None;
}

// Without a window_to_logical function the window coordinates are used as they are.
Result<Brenn95Point> brenn95_pointer_position(Brenn95Runtime& r) {
  int32_t x = 0, y = 0;
  (void)r.platform->mouse_state(&x, &y);
  float lx = static_cast<float>(x), ly = static_cast<float>(y);
  if (r.platform->window_to_logical) r.platform->window_to_logical(r.gfx.renderer, x, y, &lx, &ly);
  // Drops the fraction towards zero, so 10.9 gives 10 and -0.5 gives 0. A value that is not finite
  // gives 0, and the limits are applied before the cast because converting a number outside the
  // int32_t range is undefined.
  auto truncated = [](float v) {
    if (!std::isfinite(v)) return 0;
    const double t = std::trunc(static_cast<double>(v));
    return t < INT32_MIN ? INT32_MIN : t > INT32_MAX ? INT32_MAX : static_cast<int32_t>(t);
  };
  return Brenn95Point{truncated(lx), truncated(ly)};
}

// Reads the same guest word that lets animation_tick move, so the frame cursor and the animation
// start together.
bool brenn95_run_started(const Brenn95Runtime& r) {
  return load_le32(r.guest + b95::kRunState) != 0;
}

}  // namespace kz3
