// classic_hooks.cpp: the machine hooks the interpreters call and the host
// hooks behind them: file loads, the wait for a frame with the session's
// poll and the queued keys and pointer, the present with its poll, and the
// runtime log. Events are read as the platform layer hands them: 56-byte
// records read by field offset.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "runtimes/classic/containers/classic_data.h"
#include "runtimes/classic/classic_hooks.h"

namespace kz3 {
namespace {

constexpr uint32_t kHooksQuit = 0x100;
constexpr uint32_t kHooksKeyDown = 0x300;
constexpr uint32_t kHooksKeyUp = 0x301;
constexpr uint32_t kHooksMouseMotion = 0x400;
constexpr uint32_t kHooksMouseDown = 0x401;
constexpr uint32_t kHooksMouseUp = 0x402;
constexpr auto kHooksSleep = std::chrono::milliseconds(8);

struct HooksEvent {
  alignas(8) uint8_t b[56] = {};
  uint32_t u32(size_t at) const {
    uint32_t v;
    std::memcpy(&v, b + at, 4);
    return v;
  }
  int32_t i32(size_t at) const { return static_cast<int32_t>(u32(at)); }
  SDL_Event* sdl() { return reinterpret_cast<SDL_Event*>(b); }
};

// The byte of the input state a scan code holds, or null.
uint8_t* hooks_key_byte(ClassicInput& in, uint32_t scan) {
  switch (scan) {
    case 27:  // X
    case 41:  // Escape
    case 42:  // Backspace
      return &in.cancel;
    case 29:  // Z
    case 40:  // Return
    case 44:  // Space
    case 88:  // keypad Enter
      return &in.confirm;
    case 79: return &in.right;
    case 80: return &in.left;
    case 81: return &in.down;
    case 82: return &in.up;
    case 224:  // left Control
    case 228:  // right Control
      return &in.control;
    default: return nullptr;
  }
}

uint16_t hooks_clamp(int32_t v, uint16_t size) {
  if (v < 0 || size == 0) return 0;
  return static_cast<uint16_t>(v >= size ? size - 1 : v);
}

Error hooks_poll(ClassicHost& h) {
  const RuntimeHostHooks& k = h.hooks;
  if (!k.enabled || !k.poll || !k.session) return Error::None;
  return k.poll(*k.session);
}

// Applies one event; false for a quit.
bool hooks_apply(ClassicHost& h, const HooksEvent& e) {
  ClassicInput& in = h.input;
  const uint32_t type = e.u32(0);
  switch (type) {
    case kHooksQuit: return false;
    case kHooksKeyDown:
    case kHooksKeyUp:
      if (uint8_t* key = hooks_key_byte(in, e.u32(16))) *key = type == kHooksKeyDown ? 1 : 0;
      return true;
    case kHooksMouseMotion:
      in.x = hooks_clamp(e.i32(20), h.screen_width);
      in.y = hooks_clamp(e.i32(24), h.screen_height);
      return true;
    case kHooksMouseDown:
    case kHooksMouseUp: {
      in.x = hooks_clamp(e.i32(20), h.screen_width);
      in.y = hooks_clamp(e.i32(24), h.screen_height);
      const uint8_t down = type == kHooksMouseDown ? 1 : 0;
      if (e.b[16] == 1) in.confirm = down;
      if (e.b[16] == 3) in.cancel = down;
      return true;
    }
    default: return true;
  }
}

ClassicHost* hooks_host(ClassicMachine* m) { return m ? m->host_hooks.host : nullptr; }

}  // namespace

// --- Machine hooks -----------------------------------------------------------------------

Result<OwnedBytes> classic_hook_load_script(ClassicMachine* m, Allocator a,
                                            std::string_view name) {
  if (m->host_hooks.open_resource) {
    Result<OwnedBytes> r = m->host_hooks.open_resource(m->host_hooks.host, a, name);
    if (!r.ok() || r.value.data()) return r;
  }
  if (!m->data) return Error::FileNotFound;
  return classic_read_file(*m->data, a, name);
}

Error classic_forward_query(ClassicMachine* m, ClassicInput* out) {
  *out = ClassicInput{};
  if (!m->host_hooks.wait_frame) return Error::None;
  return m->host_hooks.wait_frame(hooks_host(m), out);
}

Error classic_forward_blit(ClassicMachine* m, const ClassicImageRequest& r,
                           ClassicImageResult* out) {
  *out = ClassicImageResult{};
  if (!m->host_hooks.decode_bmp) return Error::None;
  return m->host_hooks.decode_bmp(hooks_host(m), r, out);
}

void classic_forward_call_a(ClassicMachine* m, AudioCommand& c) {
  if (m->host_hooks.play_audio) m->host_hooks.play_audio(hooks_host(m), c);
}

Error classic_forward_call_b(ClassicMachine* m) {
  return m->host_hooks.present ? m->host_hooks.present(hooks_host(m)) : Error::None;
}

void classic_forward_call_c(ClassicMachine* m, std::string_view text) {
  if (m->host_hooks.log_line) m->host_hooks.log_line(hooks_host(m), text);
}

// --- Host hooks ------------------------------------------------------------------------------

Error classic_wait_frame(ClassicHost* h, ClassicInput* out) {
  *out = ClassicInput{};
  if (Error e = hooks_poll(*h); e != Error::None) return e;
  HooksEvent e;
  while (platform_poll_event(e.sdl()) == 1) {
    // A quit leaves the rest of the queue where it is.
    if (!hooks_apply(*h, e)) return Error::HostStopRequested;
    e = HooksEvent{};
  }
  // Once a frame period the picture is looked at; only a changed one, or
  // one asked for, is presented: a game waiting on a still screen costs a
  // compare a period and its sleeps.
  const uint32_t now = platform_get_ticks();
  if (h->present_pending || now - h->last_present_ms >= h->frame_period_ms)
    classic_present_changed_frame(*h);
  std::this_thread::sleep_for(kHooksSleep);
  *out = h->input;
  return Error::None;
}

Error classic_present(ClassicHost* h) {
  classic_present_frame(*h);
  return hooks_poll(*h);
}

void classic_log_line(ClassicHost* h, std::string_view text) {
  const RuntimeHostHooks& k = h->hooks;
  if (!k.enabled || !k.log_write || !k.session) return;
  (void)k.log_write(k.session, text.data(), text.size());
  (void)k.log_write(k.session, "\n", 1);
}

void classic_log_format(ClassicHost* h, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  classic_log_line(h, {line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n)
                                                                  : sizeof line - 1});
}

}  // namespace kz3
