// text/texthook_layout.h: text layout tracking. Every glyph the engine draws is
// kept as a box in the list of its surface slot (0 to 15); drawing over a
// rectangle drops the boxes underneath; slot 0's boxes are rebuilt into the
// published text blocks that the session's layout JSON reads. All of it is
// process-wide: one engine runs at a time.
//
// Locks: the text-tracking lock (texthook_tracking_lock) guards the 16
// lists and the tracked screen size; the layout-model lock is the session's
// text_layout_cache_lock. The session's text capture table over these
// functions is kSessionTextCaptureTexthook (session/session_seams.h).
// Order: session_global_lock, then the tracking
// lock, then the layout-model lock; nothing is taken while the layout-model
// lock is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/host_sync.h"
#include "text/text_layout.h"


namespace kz3 {

struct GfxTextTracking;

inline constexpr uint32_t kTextTrackedSlots = 16;
inline constexpr size_t kTextGlyphListMax = 2048;
inline constexpr size_t kTextLayoutMaxBlocks = 64;
inline constexpr size_t kTextLayoutMaxText = 8192;
inline constexpr size_t kTextLayoutMaxClusters = 2048;

// One drawn glyph. The code point (21 bits) is kept in a u16 and a u8.
struct TextGlyphBox {
  uint16_t cp_low = 0;
  uint8_t cp_high = 0;
  float x = 0;
  float y = 0;
  float w = 1;
  float h = 1;

  static TextGlyphBox make(uint32_t cp, float x, float y, float w, float h) {
    TextGlyphBox b;
    b.cp_low = static_cast<uint16_t>(cp & 0xFFFF);
    b.cp_high = static_cast<uint8_t>((cp >> 16) & 0x1F);
    b.x = x;
    b.y = y;
    b.w = w;
    b.h = h;
    return b;
  }
  uint32_t code_point() const {
    return static_cast<uint32_t>(cp_low) | (static_cast<uint32_t>(cp_high) << 16);
  }
  float centre_x() const { return x + w / 2; }
  float centre_y() const { return y + h / 2; }
};
static_assert(sizeof(TextGlyphBox) == 20);

// The boxes of one slot, oldest first. Storage comes from the process heap
// and stays when the list is emptied.
class TextGlyphList {
 public:
  TextGlyphList() = default;
  TextGlyphList(const TextGlyphList&) = delete;
  TextGlyphList& operator=(const TextGlyphList&) = delete;
  ~TextGlyphList() { release(); }

  size_t size() const { return n_; }
  std::span<const TextGlyphBox> boxes() const { return {p_, n_}; }
  // false when the storage could not grow; the list is then unchanged.
  bool append(const TextGlyphBox& b);
  void erase_first();
  // Removes every box for which remove(box) is true, keeping the order.
  template <class Pred>
  size_t remove_if(Pred remove) {
    size_t w = 0;
    for (size_t i = 0; i < n_; ++i)
      if (!remove(p_[i])) p_[w++] = p_[i];
    const size_t removed = n_ - w;
    n_ = w;
    return removed;
  }
  void clear() { n_ = 0; }
  void release();

 private:
  TextGlyphBox* p_ = nullptr;
  size_t n_ = 0;
  size_t cap_ = 0;
};

// The text-tracking lock.
HostMutex& texthook_tracking_lock();

// The list of a slot (0 to 15; nullptr above). The caller holds the
// tracking lock.
TextGlyphList* texthook_glyph_list(uint32_t slot);

// Under the tracking lock: empties the 16 lists, stores the screen size when
// both values are non-zero and clears the published model.
void texthook_reset(uint32_t width, uint32_t height);

// Under the tracking lock: empties the 16 lists and clears the published
// model (the session's clear; the caller holds session_global_lock).
void texthook_clear();

// Records one drawn glyph; takes the tracking lock. Ignores slots above 15,
// control code points and boxes that are not finite.
void texthook_layout_add_glyph(uint32_t slot, uint32_t code_point, float x,
                               float y, float width, float height);

// Removes the boxes whose centre lies in the rectangle (borders included).
// The caller holds the tracking lock and, for slot 0 when this answers true,
// calls texthook_layout_rebuild before releasing it.
bool texthook_layout_invalidate_rect(TextGlyphList& list, int32_t x, int32_t y,
                                     int32_t width, int32_t height);

// Rebuilds and publishes the model from slot 0's list; the caller holds the
// tracking lock.
void texthook_layout_rebuild();

// Frees the published blocks (when there are any) and moves the sequence.
// Takes the layout-model lock; never called while it is held.
void texthook_layout_clear();

// Recomputes the change hash and moves the sequence when it changed. The
// caller holds the layout-model lock.
void texthook_layout_snapshot(TextLayoutSnapshot* out);

// Tracked screen size: stored under the tracking lock (the caller holds it
// for the _locked form).
void texthook_set_screen_size_locked(uint32_t width, uint32_t height);
void texthook_set_screen_size(uint32_t width, uint32_t height);

// The change hash of the published blocks as the snapshot computes it
// (0 for an empty model); the caller holds the layout-model lock.
uint64_t texthook_layout_hash_locked();

// The graphics context's face of the tracking: the process-wide lists and
// lock, with two staging lists for moving boxes between slots.
void texthook_gfx_tracking(GfxTextTracking* out);

}  // namespace kz3
