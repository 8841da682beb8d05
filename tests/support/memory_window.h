// support/memory_window.h: an in-memory native window for tests. Its rows
// are wider than the picture (stride > width), each lock hands out a buffer
// filled with a marker byte, and it can be told to refuse the buffer
// geometry or the lock. What was posted last is kept for checks.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "kz3/native_window.h"

namespace kz3::testing {

class MemoryWindow {
 public:
  static constexpr uint8_t kMarker = 0xCD;

  MemoryWindow(int32_t width, int32_t height, int32_t stride_extra = 5)
      : width_(width), height_(height), buffer_w_(width), buffer_h_(height),
        extra_(stride_extra) {}

  Kz3NativeWindow handle() { return Kz3NativeWindow{&kOps, this}; }

  // Knobs.
  bool fail_geometry = false;
  bool fail_lock = false;
  int32_t lock_format = KZ3_WINDOW_FORMAT_RGBA_8888;

  // What happened.
  int refs = 0;
  int acquires = 0;
  int releases = 0;
  int geometry_calls = 0;
  int locks = 0;
  int posts = 0;
  int32_t last_geometry_w = 0, last_geometry_h = 0;

  int32_t buffer_width() const { return buffer_w_; }
  int32_t buffer_height() const { return buffer_h_; }
  int32_t stride() const { return buffer_w_ + extra_; }
  const std::vector<uint8_t>& posted() const { return posted_; }

  // Pixel (x, y) of the last posted buffer as 0xAABBGGRR (bytes R, G, B, A).
  uint32_t px(int32_t x, int32_t y) const {
    uint32_t v;
    std::memcpy(&v, posted_.data() + (static_cast<size_t>(y) * stride() + x) * 4, 4);
    return v;
  }
  // True when every padding byte right of the picture still holds the marker.
  bool padding_untouched() const {
    for (int32_t y = 0; y < buffer_h_; ++y)
      for (int32_t x = buffer_w_; x < stride(); ++x)
        for (int k = 0; k < 4; ++k)
          if (posted_[(static_cast<size_t>(y) * stride() + x) * 4 + k] != kMarker)
            return false;
    return true;
  }

 private:
  static MemoryWindow* self(void* ctx) { return static_cast<MemoryWindow*>(ctx); }
  static void acquire(void* ctx) { ++self(ctx)->refs, ++self(ctx)->acquires; }
  static void release(void* ctx) { --self(ctx)->refs, ++self(ctx)->releases; }
  static int32_t get_width(void* ctx) { return self(ctx)->width_; }
  static int32_t get_height(void* ctx) { return self(ctx)->height_; }
  static int32_t set_geometry(void* ctx, int32_t w, int32_t h, int32_t format) {
    MemoryWindow* m = self(ctx);
    ++m->geometry_calls;
    m->last_geometry_w = w;
    m->last_geometry_h = h;
    if (m->fail_geometry || w <= 0 || h <= 0 || format != KZ3_WINDOW_FORMAT_RGBA_8888)
      return -1;
    m->buffer_w_ = w;
    m->buffer_h_ = h;
    return 0;
  }
  static int32_t lock(void* ctx, Kz3WindowBuffer* out) {
    MemoryWindow* m = self(ctx);
    ++m->locks;
    if (m->fail_lock) return -1;
    m->locked_.assign(static_cast<size_t>(m->stride()) * m->buffer_h_ * 4, kMarker);
    std::memset(out, 0, sizeof *out);
    out->width = m->buffer_w_;
    out->height = m->buffer_h_;
    out->stride = m->stride();
    out->format = m->lock_format;
    out->bits = m->locked_.data();
    return 0;
  }
  static int32_t unlock_and_post(void* ctx) {
    MemoryWindow* m = self(ctx);
    ++m->posts;
    m->posted_ = m->locked_;
    return 0;
  }

  static constexpr Kz3NativeWindowOps kOps = {
      sizeof(Kz3NativeWindowOps), 1, acquire, release, get_width, get_height,
      set_geometry, lock, unlock_and_post};

  int32_t width_, height_;
  int32_t buffer_w_, buffer_h_;
  int32_t extra_;
  std::vector<uint8_t> locked_;
  std::vector<uint8_t> posted_;
};

}  // namespace kz3::testing
