// runtime/session_capture.cpp: the frame capture producer. The host's capture
// request makes the poll hook force a present; just before the frame is
// shown, the platform calls the Session's before-present hook, which reads
// the whole frame back into one buffer of its exact size.
#include <cstring>

#include "platform/platform.h"
#include "session/session.h"
#include "runtime/session_hooks.h"

namespace kz3 {
namespace {

constexpr int32_t kMaxCaptureSide = 16384;
constexpr uint64_t kMaxCapturePixels = 8388608;
// SDL_PIXELFORMAT_ABGR8888: the bytes R, G, B, A on a little-endian machine.
constexpr uint32_t kPixelFormatAbgr8888 = 0x16762004u;

}  // namespace

Error session_capture_frame(Session& s) {
  const PresentationTarget t = session_current_renderer(s);
  if (t.error != Error::None) return t.error;
  {
    HostLock lock(s.mutex);
    if (!s.capture_requested) return Error::None;
  }
  // The request stays set until its frame is stored (or refused), so a host
  // waiting for it never sees neither a request nor a frame.
  auto refuse = [&s](Error e) {
    HostLock lock(s.mutex);
    s.capture_requested = 0;
    return e;
  };
  int32_t w = 0;
  int32_t h = 0;
  if (platform_get_output_size(t.renderer, &w, &h) != 0 || w < 1 || h < 1 ||
      w > kMaxCaptureSide || h > kMaxCaptureSide)
    return refuse(Error::NativeCaptureFailed);
  const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  if (pixels > kMaxCapturePixels) return refuse(Error::NativeCaptureTooLarge);
  Result<OwnedBytes> buffer = OwnedBytes::make(s.allocator, static_cast<size_t>(pixels * 4));
  if (!buffer.ok()) return refuse(Error::OutOfMemory);
  if (platform_read_pixels(t.renderer, nullptr, kPixelFormatAbgr8888, buffer.value.data(),
                           w * 4) != 0)
    return refuse(Error::NativeCaptureFailed);
  HostLock lock(s.mutex);
  s.capture_requested = 0;
  s.capture_pixels = std::move(buffer.value);
  s.capture_width = static_cast<uint32_t>(w);
  s.capture_height = static_cast<uint32_t>(h);
  const uint64_t by_serial = s.capture_serial + 1;
  const uint64_t by_frame = s.frame_generation + 1;
  s.capture_serial = by_serial > by_frame ? by_serial : by_frame;
  ++s.capture_count;
  s.cond.broadcast();
  return Error::None;
}

void session_on_frame_presented(void* session, SDL_Renderer* renderer) {
  if (!session) return;
  Session& s = *static_cast<Session*>(session);
  const PresentationTarget t = session_current_renderer(s);
  if (t.error != Error::None || t.renderer != renderer) return;
  const Error e = session_capture_frame(s);
  if (e == Error::None) return;
  HostLock lock(s.mutex);
  ++s.capture_generation;
  s.cond.broadcast();
  session_record_message(s, kMessageCaptureFailed, error_name(e));
}

}  // namespace kz3
