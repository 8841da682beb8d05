// plugin/host_input.cpp: the input slots. Host touches, mouse, wheel, keys, actions
// and text become the session's input records, with view positions mapped
// into game coordinates by where the picture sits in the view. When the
// session's queue is full the records wait, in order, in the wrapper's own
// bounded queue, which each poll drains.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "plugin/host_seams.h"
#include "plugin/host_session.h"
#include "plugin/host_wire.h"
#include "session/session_wire.h"

namespace kz3 {
namespace {

// Host events arrive under the session mutex and become engine records that go through
// host_queue_input, which hands a record straight to the engine or lines it up behind those
// already waiting. Positions pass through host_view_to_game, which learns from the values it sees
// whether the host sends fractions or view pixels. Touch tracking, wheel remainders and that
// coordinate mode live in the session, so what an event does depends on the ones before it. Text
// takes the same queue in small pieces, while commands bypass it.
float clamp_motion(float v) { return std::fmin(kHostMotionLimit, std::fmax(-kHostMotionLimit, v)); }

double clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The a and b arguments carry wheel steps or relative motion; records with a position leave them
// 0.
PendingInputItem pointer_item(PointerType type, float x, float y, float a, float b,
                              uint32_t button) {
  PendingInputItem item;
  item.kind = PendingKind::Pointer;
  item.pointer =
      PointerEvent{sizeof(PointerEvent), static_cast<uint32_t>(type), x, y, a, b, button, 0};
  return item;
}

// The cached flag keeps repeated hover or mouse events from calling the engine again when nothing
// changed.
void pointer_cursor(HostPluginSession& s, bool on) {
  if (s.pointer_cursor == on) return;
  s.pointer_cursor = on;
  (void)bkz3_ios_session_set_pointer_cursor_active(s.engine, on ? 1 : 0);
}

// Values outside 1 to 3 fall back to button 1, so both 0 and 7 give 1.
uint32_t button_of(const HostInputEvent& e) { return e.value >= 1 && e.value <= 3 ? e.value : 1; }

// Kind 0: a pointer at a view position.
void send_pointer(HostPluginSession& s, const HostInputEvent& e) {
  const uint32_t button = button_of(e);
  float gx = 0, gy = 0;
  host_view_to_game(s, e.x, e.y, &gx, &gy);
  switch (static_cast<HostInputPhase>(e.phase)) {
    case HostInputPhase::Move:
      host_queue_input(s, pointer_item(PointerType::Move, gx, gy, 0, 0, 0));
      return;
    case HostInputPhase::Down:
      host_queue_input(s, pointer_item(PointerType::Press, gx, gy, 0, 0, button));
      return;
    case HostInputPhase::Up:
      host_queue_input(s, pointer_item(PointerType::Release, gx, gy, 0, 0, button));
      return;
  }
  // A phase other than move, down or up leaves the switch and is sent as a Reset.
  host_queue_input(s, pointer_item(PointerType::Reset, gx, gy, 0, 0, 0));
}

// Kind 1: only the first finger down is followed until it is lifted.
bool touch_passes(HostPluginSession& s, const HostInputEvent& e) {
  // True only while a finger is followed and this event comes from a different one; with no finger
  // followed, moves and lifts pass too.
  const bool other = s.touch_tracking && s.tracked_pointer != e.pointer_id;
  switch (static_cast<HostInputPhase>(e.phase)) {
    case HostInputPhase::Down:
      if (other) return false;
      s.touch_tracking = true;
      s.tracked_pointer = e.pointer_id;
      return true;
    case HostInputPhase::Move:
      return !other;
    case HostInputPhase::Up:
      if (other) return false;
      s.touch_tracking = false;
      return true;
  }
  // Any other phase ends the tracking, whichever finger sent it, and passes so that send_pointer
  // can emit its Reset.
  s.touch_tracking = false;
  return true;
}

// Fractions add up until a whole step is reached: deltas of 0.4, 0.4 and 0.4 send nothing twice,
// then one step, and about 0.2 stays for the next event.
void send_wheel(HostPluginSession& s, const HostInputEvent& e) {
  // A NaN added to the sum would stay there and spoil later wheel events.
  if (!std::isfinite(e.delta) || e.delta == 0) return;
  if (e.value == 1)
    s.wheel_x += e.delta;
  else
    s.wheel_y += e.delta;
  const float sx = std::trunc(s.wheel_x);
  const float sy = std::trunc(s.wheel_y);
  if (sx == 0 && sy == 0) return;
  // The whole steps are taken off before clamping, so steps beyond the motion limit are dropped,
  // not sent later.
  s.wheel_x -= sx;
  s.wheel_y -= sy;
  host_queue_input(s, pointer_item(PointerType::Wheel, 0, 0, clamp_motion(sx), clamp_motion(sy), 0));
}

void pointer_body(HostPluginSession& s, const HostInputEvent& e) {
  switch (static_cast<HostInputKind>(e.kind)) {
    case HostInputKind::Pointer:
      send_pointer(s, e);
      break;
    case HostInputKind::Touch:
      // Any touch hides the cursor, even one from a finger that touch_passes then turns away.
      pointer_cursor(s, false);
      if (touch_passes(s, e)) send_pointer(s, e);
      break;
    case HostInputKind::Mouse:
      if (e.phase == uint32_t(HostInputPhase::Up) || e.phase == uint32_t(HostInputPhase::Down)) {
        // Without a usable position the button acts where the pointer already is. Mapping such an
        // event would turn a NaN into 0 and could move the click to an edge.
        if (s.virtual_mouse || !std::isfinite(e.x) || !std::isfinite(e.y) ||
            (e.x < 0 && e.y < 0)) {
          const PointerType t = e.phase == uint32_t(HostInputPhase::Up) ? PointerType::ReleaseInPlace
                                                                         : PointerType::PressInPlace;
          host_queue_input(s, pointer_item(t, 0, 0, 0, 0, button_of(e)));
          break;
        }
        pointer_cursor(s, true);
      }
      send_pointer(s, e);
      break;
    case HostInputKind::Wheel:
      send_wheel(s, e);
      break;
    case HostInputKind::Key:
      // Values outside this range are dropped without a record; any phase other than 0 counts as
      // pressed.
      if (e.value >= 4 && e.value <= 231) {
        PendingInputItem item;
        item.kind = PendingKind::Key;
        item.key = KeyEvent{sizeof(KeyEvent), e.value, e.phase != 0 ? 1u : 0u, 0};
        host_queue_input(s, std::move(item));
      }
      break;
    case HostInputKind::Action:
      if (e.value >= 1 && e.value <= 9) {
        PendingInputItem item;
        item.kind = PendingKind::Action;
        item.action = e.value;
        item.down = e.phase != 0 ? 1 : 0;
        host_queue_input(s, std::move(item));
      }
      break;
    case HostInputKind::VirtualMouse:
      s.virtual_mouse = e.phase != 0;
      // The engine hides its pointer cursor itself with the virtual mouse.
      s.pointer_cursor = false;
      (void)bkz3_ios_session_set_virtual_mouse_active(s.engine, s.virtual_mouse ? 1 : 0);
      break;
    case HostInputKind::RelativeMotion: {
      // std::fmax returns its other operand for a NaN, so clamp_motion would turn a NaN into a
      // full jump in the negative direction.
      if (!std::isfinite(e.x) || !std::isfinite(e.y)) break;
      uint32_t w = 0, h = 0;
      host_game_size(s, &w, &h);
      // The motion is a fraction of the game size: 0.1 across a width of 640 is 64 before the
      // limit applies.
      const float a = clamp_motion(e.x * static_cast<float>(w));
      const float b = clamp_motion(e.y * static_cast<float>(h));
      if (a == 0 && b == 0) break;
      host_queue_input(s, pointer_item(PointerType::Relative, 0, 0, a, b, 0));
      break;
    }
    case HostInputKind::Hover:
      // Phase 0 hides the cursor and queues no record; any other phase shows it and moves the
      // pointer.
      if (e.phase != 0) {
        pointer_cursor(s, true);
        float gx = 0, gy = 0;
        host_view_to_game(s, e.x, e.y, &gx, &gy);
        host_queue_input(s, pointer_item(PointerType::Move, gx, gy, 0, 0, 0));
      } else {
        pointer_cursor(s, false);
      }
      break;
    default:
      break;
  }
}

}  // namespace

// Falls back to 640 by 480 until the engine reports a surface with both sides non-zero, so callers
// never get a zero size.
void host_game_size(HostPluginSession& s, uint32_t* width, uint32_t* height) {
  SessionInfo info{};
  info.size = sizeof info;
  if (s.engine && bkz3_ios_session_get_info(s.engine, &info) == 0 && info.surface_width != 0 &&
      info.surface_height != 0) {
    *width = info.surface_width;
    *height = info.surface_height;
    return;
  }
  *width = 640;
  *height = 480;
}

// Where the picture sits in the view. For a 640x480 game in a 1920x1080 view, filter 4 gives
// 1280x960 at (320, 60), filter 1 fills the width with 1920x1440 at (0, -180) and crops, and the
// final fallback gives 1440x1080 at (240, 0) with bars.
HostRect host_content_rect(int32_t screen_filter, double vw, double vh, double gw, double gh,
                           float density) {
  if (gw <= 0 || gh <= 0) return {0, 0, vw, vh};
  auto centred = [&](double w, double h) { return HostRect{(vw - w) / 2, (vh - h) / 2, w, h}; };
  if (screen_filter == 4) {
    const int64_t gwi = std::max<int64_t>(1, static_cast<int64_t>(gw));
    const int64_t ghi = std::max<int64_t>(1, static_cast<int64_t>(gh));
    // Integer division rounds down, so k is the largest whole multiple that fits. It is 0 when the
    // view is smaller than the game, and the code then goes on to the aspect fit at the end.
    const int64_t k = std::min(static_cast<int64_t>(vh) / ghi, static_cast<int64_t>(vw) / gwi);
    if (k > 0) return centred(gw * static_cast<double>(k), gh * static_cast<double>(k));
  } else if (screen_filter == 3) {
    const double scale = density > 1 ? density : 1.0;
    return centred(gw * scale, gh * scale);
  } else if (screen_filter == 2) {
    return {0, 0, vw, vh};
  }
  const double a = gw / gh;
  const bool wider = a > vw / vh;
  if (screen_filter == 1) return wider ? centred(a * vh, vh) : centred(vw, vw / a);
  return wider ? centred(vw, vw / a) : centred(a * vh, vh);
}

// Mode 1 is set by a value strictly between 0 and 1, mode 2 by a value out of range before any
// such fraction was seen. Exact 0 and 1 are ambiguous: (1, 0) is the right edge as a fraction, but
// one pixel in mode 2.
void host_view_to_game(HostPluginSession& s, float x, float y, float* gx, float* gy) {
  if (!std::isfinite(x)) x = 0;
  if (!std::isfinite(y)) y = 0;
  uint32_t w = 0, h = 0;
  host_game_size(s, &w, &h);
  const double gw = w, gh = h;
  // The range reaches half a view past each edge, so a fractional drag that leaves the view is
  // clamped to the edge.
  const bool in_range = x >= -0.5f && x <= 1.5f && y >= -0.5f && y <= 1.5f;
  const bool fractional = (x > 0 && x < 1) || (y > 0 && y < 1);
  if (fractional) {
    s.normalised_seen = true;
    s.coordinate_mode = 1;
  }
  if (in_range && (s.coordinate_mode != 2 || fractional)) {
    *gx = static_cast<float>(clamp(x, 0, 1) * gw);
    *gy = static_cast<float>(clamp(y, 0, 1) * gh);
    return;
  }
  if (!in_range && !s.normalised_seen) s.coordinate_mode = 2;
  if (s.view_width > 0 && s.view_height > 0) {
    // With the 1440x1080 picture at (240, 0), view x 960 becomes (960 - 240) * 640 / 1440 = 320,
    // and x 100, over the left bar, clamps to 0.
    const HostRect r =
        host_content_rect(s.screen_filter, s.view_width, s.view_height, gw, gh, s.view_density);
    *gx = static_cast<float>(clamp((x - r.x) * gw / std::max(r.width, 1.0), 0, gw));
    *gy = static_cast<float>(clamp((y - r.y) * gh / std::max(r.height, 1.0), 0, gh));
    return;
  }
  *gx = static_cast<float>(clamp(x, 0, gw));
  *gy = static_cast<float>(clamp(y, 0, gh));
}

// The engine's status is passed back because host_queue_input must tell a full queue from other
// results.
int32_t host_forward_input(HostPluginSession& s, const PendingInputItem& item) {
  switch (item.kind) {
    case PendingKind::Pointer: return bkz3_ios_session_pointer(s.engine, &item.pointer);
    case PendingKind::Key: return bkz3_ios_session_key(s.engine, &item.key);
    case PendingKind::Action: return bkz3_ios_session_action(s.engine, item.action, item.down);
    case PendingKind::Text:
      return bkz3_ios_session_text(s.engine, item.text.data(), item.text.size());
  }
  return -1;
}

void host_pending_push(HostPluginSession& s, PendingInputItem item) {
  if (!s.pending_input.empty() && item.kind == PendingKind::Pointer &&
      s.pending_input.back().kind == PendingKind::Pointer) {
    // Only the newest waiting record is merged into, so motion never crosses a press or key queued
    // after it. Type 1 keeps the latest position; type 6 adds up its deltas.
    PointerEvent& last = s.pending_input.back().pointer;
    if (last.type == 1 && item.pointer.type == 1) {
      last.x = item.pointer.x;
      last.y = item.pointer.y;
      return;
    }
    if (last.type == 6 && item.pointer.type == 6) {
      last.a = clamp_motion(last.a + item.pointer.a);
      last.b = clamp_motion(last.b + item.pointer.b);
      return;
    }
  }
  // Merging came first, so a full queue still absorbs motion. An item that gets here is dropped
  // together with the waiting ones.
  if (s.pending_input.size() >= kHostPendingLimit) {
    // So much input piled up that what is left would be stale: start over.
    host_clear_input_state(s);
    (void)bkz3_ios_session_reset_input(s.engine);
    return;
  }
  s.pending_input.push_back(std::move(item));
}

void host_queue_input(HostPluginSession& s, PendingInputItem item) {
  if (!s.engine || s.stopping) return;
  // The direct path is open only while nothing waits; otherwise this record would overtake older
  // ones. A result other than queue full drops the record.
  if (s.pending_input.empty()) {
    if (host_forward_input(s, item) == BKZ3_SESSION_QUEUE_FULL) host_pending_push(s, std::move(item));
    return;
  }
  host_pending_push(s, std::move(item));
}

void host_plugin_pointer(HostPluginSession* s, const HostInputEvent* e) noexcept {
  if (!s || !e) return;
  try {
    HostSessionLock lock(s->mutex);
    if (!s->engine || s->stopping) return;
    pointer_body(*s, *e);
  } catch (...) {
  }
}

void host_plugin_text(HostPluginSession* s, const char* text) noexcept {
  if (!s || !text || text[0] == '\0') return;
  try {
    HostSessionLock lock(s->mutex);
    if (!s->engine || s->stopping) return;
    const size_t n = std::strlen(text);
    size_t pos = 0;
    while (pos < n) {
      // A piece holds at most 31 bytes and is shortened so that it does not end inside a UTF-8
      // character. Thirty ASCII letters followed by a two-byte character are sent as 30 and 2
      // bytes. Stopping at length 1 keeps the loop advancing on malformed text.
      size_t len = std::min<size_t>(31, n - pos);
      if (n - pos >= 2)
        while (len > 1 && pos + len < n &&
               (static_cast<unsigned char>(text[pos + len]) & 0xC0) == 0x80)
          --len;
      PendingInputItem item;
      item.kind = PendingKind::Text;
      item.text.assign(text + pos, len);
      host_queue_input(*s, std::move(item));
      pos += len;
    }
  } catch (...) {
  }
}

void host_plugin_reset_input(HostPluginSession* s) noexcept {
  if (!s) return;
  try {
    // Both sides are cleared under one lock; records left waiting here would otherwise reach the
    // engine after its reset.
    HostSessionLock lock(s->mutex);
    if (!s->engine) return;
    host_clear_input_state(*s);
    (void)bkz3_ios_session_reset_input(s->engine);
  } catch (...) {
  }
}

int32_t host_plugin_command(HostPluginSession* s, int32_t command, int64_t value) noexcept {
  if (!s) return -1;
  try {
    // Only the low 32 bits count, so a value of 0x100000000 reads as 0.
    const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
    switch (static_cast<HostCommand>(command)) {
      case HostCommand::Hook1:
      case HostCommand::Hook2:
        if (!s->engine) return -1;
        return bkz3_ios_session_hook(s->engine, static_cast<uint32_t>(command));
      case HostCommand::Ctrl:
        if (!s->engine) return -1;
        return bkz3_ios_session_action(s->engine, uint32_t(HostAction::Ctrl), v != 0 ? 1 : 0);
      case HostCommand::UserMute: {
        HostSessionLock lock(s->mutex);
        if (!s->engine) return -1;
        s->user_muted = v != 0;
        // Lost audio focus keeps the platform muted even when the user unmutes; the stored choice
        // is applied once focus returns.
        host_platform().set_user_mute(s->user_muted || s->audio_focus_lost ? 1 : 0);
        return 0;
      }
      case HostCommand::MasterVolume: {
        float volume = 0;
        {
          HostSessionLock lock(s->mutex);
          if (!s->engine) return -1;
          // The value is a percentage: 50 gives 0.5, 150 gives 1 and -5 gives 0.
          volume = static_cast<float>(clamp(v / 100.0, 0, 1));
          s->master_volume = volume;
        }
        host_platform().set_master_volume(volume);
        return 0;
      }
    }
    return -5;  // an unknown command
  } catch (...) {
    return -1;
  }
}

}  // namespace kz3
