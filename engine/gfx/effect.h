// gfx/effect.h: scene transitions that copy a prepared picture piece by piece
// and present between the pieces (the interleaved row copy, the 4 x 4 and
// 8 x 8 ordered-dither cross-fades), the callback table through which every
// such effect reaches the graphics context, the test-and-clear of the
// `flags` system variable and the bit-plane interleave.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "gfx/gfx.h"

namespace kz3 {

struct EffectCallbacks {
  void* context = nullptr;
  void (*report)(void* ctx, uint8_t sub_kind) = nullptr;
  uint32_t (*ticks)(void* ctx) = nullptr;
  Error (*step)(void* ctx, uint32_t* mark, uint32_t slot, uint32_t n) = nullptr;
  Error (*mark_dirty)(void* ctx, uint32_t slot) = nullptr;
  Error (*copy)(void* ctx, uint32_t src, GfxRect r, uint32_t dst, GfxPoint p) = nullptr;
};

// The standard table over a graphics context.
EffectCallbacks gfx_effect_callbacks(GfxContext& c);
void gfx_effect_report_cb(void* ctx, uint8_t sub_kind);
uint32_t gfx_effect_ticks_cb(void* ctx);
Error gfx_effect_step_cb(void* ctx, uint32_t* mark, uint32_t slot, uint32_t n);
Error gfx_effect_mark_dirty_cb(void* ctx, uint32_t slot);
Error gfx_copy_cb(void* ctx, uint32_t src, GfxRect r, uint32_t dst, GfxPoint p);

struct DitherCell {
  uint8_t column;
  uint8_t row;
};
extern const DitherCell kDitherPattern[16];

// mode 0 copies every pixel; 1 skips source bytes equal to key[0]; 2 skips
// source pixels whose first three bytes equal key[0..2].
struct CopyMask {
  uint8_t mode = 0;
  uint8_t key[3] = {};
};

Error gfx_copy_progressive_rows(const PixelView& dst, GfxRect dst_rect, uint32_t dst_slot,
                                const PixelView* src, GfxPoint src_origin,
                                const EffectCallbacks& cb);
void gfx_view_copy_row(const PixelView& dst, GfxRect dst_rect, const PixelView* src,
                       GfxPoint src_origin, int32_t row);
void gfx_view_copy_grid(const PixelView& src, GfxRect r, const PixelView& dst, GfxPoint p,
                        DitherCell cell, uint32_t step, const CopyMask& mask);
Error gfx_pixel_crossfade_views(const PixelView& src, GfxRect r, const PixelView& dst,
                                uint32_t dst_slot, GfxPoint p, const CopyMask& mask,
                                bool eight, uint32_t n, const EffectCallbacks& cb);
Error gfx_pixel_crossfade(GfxContext& c, uint32_t src, GfxRect r, uint32_t dst, GfxPoint p,
                          uint32_t n, const EffectProgress& progress);
// The masked cross-fades of an indexed source: pixels of the mask index are
// not copied; 16 passes of 4 x 4, or 64 of 8 x 8, each presented and waited
// for `n` ms. The 4 x 4 form is the step-taking progressive copy: both slots
// follow the invalid-surface rule (a slot above 23 or without a surface is
// reported and slot 0 drawn instead).
Error gfx_pixel_crossfade_masked_indexed(GfxContext& c, uint32_t src, GfxRect r, uint32_t dst,
                                         GfxPoint p, uint8_t mask_index, uint32_t n);
Error gfx_pixel_crossfade_masked_indexed_8x8(GfxContext& c, uint32_t src, GfxRect r,
                                             uint32_t dst, GfxPoint p, uint8_t mask_index,
                                             uint32_t n);
// Command 11: the clipped progressive copy between two slots.
Error gfx_copy_progressive(GfxContext& c, uint32_t src, GfxRect r, uint32_t dst, GfxPoint p);

// The `flags` rule: the 16-bit system variable at `flags` (an offset into the
// VM memory bytes, or none), the test mask and the two clear masks.
struct GfxFlagsRule {
  uint8_t* memory = nullptr;
  uint64_t memory_size = 0;
  uint64_t flags_offset = 0;
  uint32_t test_mask = 0xFFFF;
  uint32_t clear_a = 0;
  uint32_t clear_b = 0;
};
Error gfx_flags_test_and_clear(const GfxFlagsRule& rule);

uint32_t gfx_planes_interleave(uint8_t p0, uint8_t p1, uint8_t p2, uint8_t p3);

}  // namespace kz3
