// platform/present_geometry.h: the arithmetic of the native-window present:
// how a frame is cropped and fitted into the host's view, and the CPU paths
// that write it into a locked window buffer (row copy, nearest, bilinear,
// bars and scanlines). Pure functions on plain records, so that tests and
// benchmarks run them without SDL.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "core/buffer.h"

namespace kz3 {

// The largest side of the window buffer the present asks for.
inline constexpr int32_t kPresentMaxBuffer = 4096;
// The largest view density accepted from the host.
inline constexpr float kPresentMaxDensity = 16.0f;

struct PresentSettings {
  int32_t view_width = 0;   // 0: unknown
  int32_t view_height = 0;  // 0: unknown
  float density = 1.0f;
  int32_t mode = 0;    // PresentationMode value
  int32_t filter = 0;  // ScreenFilter value
  bool super_resolution = false;
};

// A frame: RGBA bytes, rows width * 4 bytes apart.
struct FramePixels {
  const uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  // Set: the pixels are SDL's RGB888 words, which the direct copy turns
  // into RGBA as it copies; the scaled paths read RGBA frames only.
  bool xrgb = false;
};

// A locked window buffer: RGBA, rows stride pixels apart.
struct WindowPixels {
  uint8_t* bits = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
};

struct PresentRect {
  int32_t x = 0, y = 0, w = 0, h = 0;
};

// The part of the destination inside the buffer.
struct PresentVisible {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return left >= right || top >= bottom; }
};

// Rounds half away from zero after clamping into lo..hi, so that no value
// overflows the conversion.
int32_t present_round_clamped(double v, int32_t lo, int32_t hi);

// The part of a W x H frame shown (mode 1 crops to the view's aspect).
PresentRect present_crop(int32_t frame_w, int32_t frame_h,
                         const PresentSettings& s);
// The buffer geometry to ask of the native window.
void present_buffer_geometry(int32_t frame_w, int32_t frame_h,
                             const PresentRect& crop, const PresentSettings& s,
                             int32_t* bw, int32_t* bh);
// The destination rectangle in a locked n x h buffer.
PresentRect present_destination(int32_t n, int32_t h, int32_t frame_w,
                                int32_t frame_h, const PresentSettings& s);
PresentVisible present_visible(const PresentRect& dst, int32_t n, int32_t h);

// Opaque black outside the visible part.
void present_fill_bars(const WindowPixels& out, const PresentVisible& vis);
// Unscaled rows (destination size equals the crop size).
void present_copy_direct(const WindowPixels& out, const FramePixels& frame,
                         const PresentRect& crop, const PresentRect& dst,
                         const PresentVisible& vis);
// Nearest-neighbour scaling; columns holds the per-column source indices.
Error present_scale_nearest(const WindowPixels& out, const FramePixels& frame,
                            const PresentRect& crop, const PresentRect& dst,
                            const PresentVisible& vis, ByteBuffer& columns);
// Bilinear scaling with 8-bit weights; rows holds two interpolated rows.
// With `scanlines`, the odd buffer rows are darkened as they are written
// (as present_apply_scanlines would).
Error present_scale_bilinear(const WindowPixels& out, const FramePixels& frame,
                             const PresentRect& crop, const PresentRect& dst,
                             const PresentVisible& vis, ByteBuffer& columns,
                             ByteBuffer& rows, bool scanlines = false);
// Darkens the odd buffer rows of the visible part.
void present_apply_scanlines(const WindowPixels& out, const PresentVisible& vis);

// The CPU path of one present after the lock: bars, then copy or scale by
// the filter, then scanlines.
Error present_compose(const WindowPixels& out, const FramePixels& frame,
                      const PresentRect& crop, const PresentRect& dst,
                      const PresentVisible& vis, int32_t filter, bool scanlines,
                      ByteBuffer& columns, ByteBuffer& rows);

}  // namespace kz3
