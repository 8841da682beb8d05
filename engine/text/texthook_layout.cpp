// text/texthook_layout.cpp: the per-slot glyph lists, their rebuild into text
// blocks with clusters, and the published layout model with its change hash
// and sequence that the session's text layout JSON reads.
#include "text/texthook_layout.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <utility>

#include "core/alloc.h"
#include "gfx/gfx.h"
#include "core/buffer.h"

namespace kz3 {

// Keeps the boxes of drawn glyphs per surface slot and turns slot 0's boxes into the block list
// that the session reads. A new glyph or a committed move changes a slot list under the tracking
// lock; a rebuild then makes a fresh BlockList, swaps it into the model under the layout-model
// lock and frees the old one after that lock is released. A snapshot hashes the model and moves
// the sequence when the hash differs, so a rebuild with the same result is not seen as a change.
// The callbacks that stage, commit or remove boxes take no tracking lock themselves.
bool TextGlyphList::append(const TextGlyphBox& b) {
  if (n_ == cap_) {
    // Doubling from 16 reaches kTextGlyphListMax exactly (16, 32, ... 2048), so a full slot list
    // has no spare storage and needs no further growth.
    const size_t cap = cap_ ? cap_ * 2 : 16;
    auto* p = static_cast<TextGlyphBox*>(
        allocator_alloc(Allocator{}, cap * sizeof(TextGlyphBox), alignof(TextGlyphBox)));
    if (!p) return false;
    if (n_) std::memcpy(p, p_, n_ * sizeof(TextGlyphBox));
    if (p_) allocator_free(Allocator{}, p_, cap_ * sizeof(TextGlyphBox), alignof(TextGlyphBox));
    p_ = p;
    cap_ = cap;
  }
  p_[n_++] = b;
  return true;
}

// Shifts the other boxes down by one to keep them oldest first; the ranges overlap, hence memmove.
// The cost is linear: 2047 boxes move when a full slot list drops its oldest.
void TextGlyphList::erase_first() {
  if (n_ == 0) return;
  std::memmove(p_, p_ + 1, (n_ - 1) * sizeof(TextGlyphBox));
  --n_;
}

// Zeroes the capacity as well, so the list stays usable and a later append starts again at 16
// boxes.
void TextGlyphList::release() {
  if (p_) allocator_free(Allocator{}, p_, cap_ * sizeof(TextGlyphBox), alignof(TextGlyphBox));
  p_ = nullptr;
  n_ = cap_ = 0;
}

namespace {

// One block as the model owns it.
struct OwnedBlock {
  ByteBuffer id;
  ByteBuffer text;
  TextLayoutCluster* clusters = nullptr;
  size_t cluster_count = 0;
  size_t cluster_cap = 0;
  TextRole role = TextRole::Dialogue;
  WritingMode mode = WritingMode::Ltr;

  OwnedBlock() = default;
  // A copy would share the cluster array, and both destructors would free it.
  OwnedBlock(const OwnedBlock&) = delete;
  OwnedBlock& operator=(const OwnedBlock&) = delete;
  ~OwnedBlock() { free_cluster_storage(); }

  // Frees the array only: the count and capacity stay as they are.
  void free_cluster_storage() {
    if (clusters)
      allocator_free(Allocator{}, clusters, cluster_cap * sizeof(TextLayoutCluster),
                     alignof(TextLayoutCluster));
  }
  // Grows by doubling from 32. On failure the block is unchanged, and build_blocks relies on that
  // when it takes back the text of the cluster.
  bool push_cluster(const TextLayoutCluster& c) {
    if (cluster_count == cluster_cap) {
      const size_t cap = cluster_cap ? cluster_cap * 2 : 32;
      auto* p = static_cast<TextLayoutCluster*>(allocator_alloc(
          Allocator{}, cap * sizeof(TextLayoutCluster), alignof(TextLayoutCluster)));
      if (!p) return false;
      if (cluster_count) std::memcpy(p, clusters, cluster_count * sizeof(TextLayoutCluster));
      // Has to come before cluster_cap changes, because the free passes the old capacity as the
      // size.
      free_cluster_storage();
      clusters = p;
      cluster_cap = cap;
    }
    clusters[cluster_count++] = c;
    return true;
  }
};

// A list of blocks and the views the session reads. The builder fills it
// outside the layout-model lock; publishing swaps the pointer.
struct BlockList {
  OwnedBlock blocks[kTextLayoutMaxBlocks];
  TextLayoutBlock views[kTextLayoutMaxBlocks];
  size_t count = 0;

  // The views point into the blocks' own buffers, which can move when text or clusters grow, so
  // this runs after the last change to a block and before the list is published.
  void refresh_views() {
    for (size_t i = 0; i < count; ++i) {
      const OwnedBlock& b = blocks[i];
      views[i] = TextLayoutBlock{b.id.text(), b.text.text(),
                                 std::span<const TextLayoutCluster>(b.clusters, b.cluster_count),
                                 b.role, b.mode};
    }
  }
};

void free_block_list(BlockList* list) { allocator_delete(Allocator{}, list); }

struct TrackingState {
  HostMutex lock;
  TextGlyphList lists[kTextTrackedSlots];
  uint32_t width = 0;
  uint32_t height = 0;
};

// The published model; guarded by the session's text_layout_cache_lock.
struct LayoutModel {
  BlockList* published = nullptr;
  uint64_t sequence = 0;
  // 0 stands for no current content; the snapshot turns a computed hash of 0 into 1 to keep the
  // two apart.
  uint64_t last_hash = 0;
  uint32_t canvas_width = 0;
  uint32_t canvas_height = 0;
  bool has_content = false;
};

TrackingState& tracking() {
  static TrackingState* s = new TrackingState;  // lives for the process
  return *s;
}

LayoutModel& model() {
  static LayoutModel m;
  return m;
}

constexpr std::string_view kDialogueId = "dialogue-0";

// Returns the number of bytes written, or 0 for surrogates and values above 0x10FFFF, which have
// no UTF-8 form. For example 0x3042 takes the three-byte branch and gives E3 81 82.
size_t utf8_encode(uint32_t cp, uint8_t out[4]) {
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  if (cp > 0x10FFFF) return 0;
  if (cp < 0x80) {
    out[0] = static_cast<uint8_t>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  return 4;
}

// Tests the Hebrew and Arabic blocks and the Arabic presentation forms.
bool is_rtl(uint32_t cp) {
  return (cp >= 0x0590 && cp <= 0x06FF) || (cp >= 0x0750 && cp <= 0x077F) ||
         (cp >= 0xFB50 && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF);
}

bool finite_box(float x, float y, float w, float h) {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h);
}

struct Fnv {
  uint64_t h = 0xcbf29ce484222325ull;
  void byte(uint8_t b) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  void bytes(std::string_view s) {
    for (char c : s) byte(static_cast<uint8_t>(c));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  // Hashes a coordinate rounded to a tenth, so tiny shifts do not count as a change: 12.31 and
  // 12.34 both hash as 123. Values that are not finite hash as 0, and the limits are checked first
  // because casting an out-of-range double to int32_t is undefined.
  void tenths(float v) {
    int32_t out = 0;
    if (std::isfinite(v)) {
      const double t = std::round(static_cast<double>(v) * 10.0);
      if (t >= 2147483648.0)
        out = std::numeric_limits<int32_t>::max();
      else if (t <= -2147483648.0)
        out = std::numeric_limits<int32_t>::min();
      else
        out = static_cast<int32_t>(t);
    }
    u32(static_cast<uint32_t>(out));
  }
};

uint64_t hash_model(const LayoutModel& m) {
  Fnv f;
  const BlockList* list = m.published;
  const size_t count = list ? list->count : 0;
  f.u32(m.canvas_width);
  f.u32(m.canvas_height);
  f.u32(static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const OwnedBlock& b = list->blocks[i];
    f.bytes(b.id.text());
    // 0xFF cannot occur in UTF-8, so it marks where the id ends and the role name starts.
    f.byte(0xFF);
    f.bytes(text_role_name(b.role));
    f.bytes(writing_mode_name(b.mode));
    f.bytes(b.text.text());
    f.u32(static_cast<uint32_t>(b.cluster_count));
    for (size_t c = 0; c < b.cluster_count; ++c) {
      const TextLayoutCluster& cl = b.clusters[c];
      f.u32(cl.s);
      f.u32(cl.e);
      f.tenths(cl.x);
      f.tenths(cl.y);
      f.tenths(cl.w);
      f.tenths(cl.h);
    }
  }
  return f.h;
}

// Wraps to 1 instead of 0, because the snapshot reads a sequence of 0 as nothing published yet.
uint64_t next_sequence(uint64_t s) { return s == std::numeric_limits<uint64_t>::max() ? 1 : s + 1; }

// Builds the blocks of slot 0's boxes; nullptr when memory ran out.
BlockList* build_blocks(std::span<const TextGlyphBox> boxes) {
  BlockList* list = allocator_new<BlockList>(Allocator{});
  if (!list) return nullptr;
  WritingMode mode = WritingMode::Ltr;
  // A single right-to-left glyph anywhere in the list sets the mode of the whole block.
  for (const TextGlyphBox& b : boxes)
    if (is_rtl(b.code_point())) {
      mode = WritingMode::Rtl;
      break;
    }
  OwnedBlock* dialogue = nullptr;
  float prev_y = 0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const TextGlyphBox& b = boxes[i];
    // A box that starts far enough below the previous one begins a new line. The threshold is half
    // its height but at least 6: a box 24 high needs a drop of 12, one 8 high a drop of 6. The
    // newline is left out when the text already ends in white space or is full.
    if (i > 0 && b.y - prev_y >= std::max(b.h * 0.5f, 6.0f) && dialogue &&
        dialogue->text.size() > 0 && dialogue->text.size() + 1 <= kTextLayoutMaxText) {
      const uint8_t last = dialogue->text.data()[dialogue->text.size() - 1];
      if (last != '\t' && last != '\n' && last != '\r' && last != ' ')
        (void)dialogue->text.push_back('\n');
    }
    // Also moves on for a box that is skipped below, so the next drop is measured from the direct
    // neighbour in the list.
    prev_y = b.y;
    uint8_t enc[4];
    const size_t n = utf8_encode(b.code_point(), enc);
    if (n == 0 || !finite_box(b.x, b.y, b.w, b.h)) continue;
    // The block is made at the first box that can be encoded, so a list without such boxes gives a
    // BlockList with count 0. The count goes up after id and text storage are in place, which
    // keeps a half-made block out of the views.
    if (!dialogue) {
      if (list->count >= kTextLayoutMaxBlocks) continue;
      OwnedBlock& nb = list->blocks[list->count];
      if (nb.id.append(kDialogueId) != Error::None) continue;
      if (nb.text.reserve_exact(128) != Error::None) {
        nb.id.reset();
        continue;
      }
      nb.role = TextRole::Dialogue;
      nb.mode = mode;
      ++list->count;
      dialogue = &nb;
    }
    // Skips this glyph and goes on, so a shorter one may still fit: at 8190 bytes a three-byte
    // glyph is dropped, a one-byte glyph is kept.
    if (dialogue->cluster_count >= kTextLayoutMaxClusters ||
        dialogue->text.size() + n > kTextLayoutMaxText)
      continue;
    const size_t old = dialogue->text.size();
    if (dialogue->text.append(std::span<const uint8_t>(enc, n)) != Error::None) continue;
    // s and e are byte offsets into the UTF-8 text, not character counts. Two three-byte glyphs on
    // separate lines give 0 to 3 and 4 to 7; the newline at 3 belongs to no cluster.
    const TextLayoutCluster c{static_cast<uint32_t>(old),
                              static_cast<uint32_t>(dialogue->text.size()),
                              b.x, b.y, std::max(1.0f, b.w), std::max(1.0f, b.h)};
    // Takes the bytes back when the cluster could not be stored, so no glyph text is left without
    // its box.
    if (!dialogue->push_cluster(c)) dialogue->text.resize_within(old);
  }
  list->refresh_views();
  return list;
}

}  // namespace

HostMutex& texthook_tracking_lock() { return tracking().lock; }

TextGlyphList* texthook_glyph_list(uint32_t slot) {
  return slot < kTextTrackedSlots ? &tracking().lists[slot] : nullptr;
}

void texthook_set_screen_size_locked(uint32_t width, uint32_t height) {
  tracking().width = width;
  tracking().height = height;
}

void texthook_set_screen_size(uint32_t width, uint32_t height) {
  HostLock lock(tracking().lock);
  texthook_set_screen_size_locked(width, height);
}

// Keeps the list storage for reuse. A zero width or height leaves the tracked size as it was.
void texthook_reset(uint32_t width, uint32_t height) {
  TrackingState& t = tracking();
  HostLock lock(t.lock);
  for (TextGlyphList& l : t.lists) l.clear();
  if (width != 0 && height != 0) {
    t.width = width;
    t.height = height;
  }
  texthook_layout_clear();
}

void texthook_layout_add_glyph(uint32_t slot, uint32_t code_point, float x,
                               float y, float w, float h) {
  const uint32_t cp = code_point & 0x1FFFFF;
  if (slot >= kTextTrackedSlots || cp < 32 || cp == 127 || !finite_box(x, y, w, h)) return;
  w = std::max(1.0f, w);
  h = std::max(1.0f, h);
  TrackingState& t = tracking();
  HostLock lock(t.lock);
  TextGlyphList& list = t.lists[slot];
  const float cx = x + w / 2;
  const float cy = y + h / 2;
  // Drops the stored boxes that contain the centre of the new glyph, so redrawing a character
  // replaces its box. A new box at 100,50 of 20 by 20 removes whatever covers the point 110,60.
  list.remove_if([&](const TextGlyphBox& b) {
    return b.x <= cx && cx <= b.x + b.w && b.y <= cy && cy <= b.y + b.h;
  });
  if (list.size() >= kTextGlyphListMax) list.erase_first();
  if (list.append(TextGlyphBox::make(cp, x, y, w, h)) && slot == 0) texthook_layout_rebuild();
}

bool texthook_layout_invalidate_rect(TextGlyphList& list, int32_t x, int32_t y,
                                     int32_t width, int32_t height) {
  // Clamps instead of overflowing: x 2147483000 plus width 1000 gives 2147483647, so a huge
  // rectangle still reaches to the right and bottom.
  auto sat_add = [](int32_t a, int32_t b) {
    const int64_t s = static_cast<int64_t>(a) + b;
    if (s > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (s < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(s);
  };
  const float x0 = static_cast<float>(x);
  const float y0 = static_cast<float>(y);
  const float x1 = static_cast<float>(sat_add(x, width));
  const float y1 = static_cast<float>(sat_add(y, height));
  return list.remove_if([&](const TextGlyphBox& b) {
           const float cx = b.centre_x();
           const float cy = b.centre_y();
           return x0 <= cx && cx <= x1 && y0 <= cy && cy <= y1;
         }) != 0;
}

void texthook_layout_rebuild() {
  TrackingState& t = tracking();
  const TextGlyphList& slot0 = t.lists[0];
  if (slot0.size() == 0) {
    texthook_layout_clear();
    return;
  }
  // Built before the layout-model lock is taken, so readers do not wait for the allocation and
  // encoding.
  BlockList* fresh = build_blocks(slot0.boxes());
  if (!fresh) return;  // the previous model stays valid
  BlockList* old = nullptr;
  {
    HostLock lock(session_text_layout_cache_lock());
    LayoutModel& m = model();
    m.canvas_width = t.width;
    m.canvas_height = t.height;
    // The old list is detached here and freed after the lock is released; a reader that holds the
    // lock therefore cannot see its blocks disappear.
    old = std::exchange(m.published, fresh);
    session_text_layout_cache_invalidate();
    TextLayoutSnapshot unused;
    // Called for its effect on the sequence, which thus moves at publication and not at the next
    // read.
    texthook_layout_snapshot(&unused);
  }
  free_block_list(old);
}

void texthook_layout_clear() {
  BlockList* old = nullptr;
  {
    HostLock lock(session_text_layout_cache_lock());
    LayoutModel& m = model();
    // With nothing to show, the sequence and the session's cache stay untouched, so repeated
    // clears cost nothing.
    if (!m.published || m.published->count == 0) return;
    old = std::exchange(m.published, nullptr);
    session_text_layout_cache_invalidate();
    TextLayoutSnapshot unused;
    texthook_layout_snapshot(&unused);
  }
  free_block_list(old);
}

uint64_t texthook_layout_hash_locked() {
  const LayoutModel& m = model();
  if (!m.published || m.published->count == 0) return 0;
  return hash_model(m);
}

// The spans in the result point into the published list and stay valid while the caller holds the
// layout-model lock, since a rebuild or clear frees that list. Content needs at least one block
// and a non-zero canvas; otherwise has_layout is false.
void texthook_layout_snapshot(TextLayoutSnapshot* out) {
  LayoutModel& m = model();
  const size_t count = m.published ? m.published->count : 0;
  const bool non_empty = count > 0 && m.canvas_width != 0 && m.canvas_height != 0;
  if (non_empty) {
    uint64_t h = hash_model(m);
    if (h == 0) h = 1;
    if (m.sequence == 0 || h != m.last_hash) {
      m.sequence = next_sequence(m.sequence);
      m.last_hash = h;
      m.has_content = true;
      session_text_layout_cache_invalidate();
    }
  } else if (m.has_content && m.last_hash != 0) {
    // Moves the sequence once when content goes away. last_hash becomes 0, so further empty
    // snapshots skip this branch, and the same content coming back later counts as a change again.
    m.sequence = next_sequence(m.sequence);
    m.last_hash = 0;
    session_text_layout_cache_invalidate();
  }
  *out = TextLayoutSnapshot{};
  out->sequence = m.sequence;
  out->has_layout = non_empty;
  out->canvas_width = m.canvas_width;
  out->canvas_height = m.canvas_height;
  if (count) out->blocks = std::span<const TextLayoutBlock>(m.published->views, count);
}

// Unlike texthook_reset this gives the list storage back and keeps the tracked screen size.
void texthook_clear() {
  TrackingState& t = tracking();
  HostLock lock(t.lock);
  for (TextGlyphList& l : t.lists) l.release();
  texthook_layout_clear();
}

namespace {

// The low bit of the index picks one of the two lists, so any value stays in range.
TextGlyphList& staging(uint8_t list) {
  static TextGlyphList* lists = new TextGlyphList[2];  // lives for the process
  return lists[list & 1];
}

void gfx_lock(void*) { tracking().lock.lock(); }
void gfx_unlock(void*) { tracking().lock.unlock(); }

// Edges are added in 64 bits and the borders count as inside, as in
// texthook_layout_invalidate_rect.
bool centre_in(const TextGlyphBox& b, GfxRect r) {
  const float x1 = static_cast<float>(static_cast<int64_t>(r.x) + r.w);
  const float y1 = static_cast<float>(static_cast<int64_t>(r.y) + r.h);
  const float cx = b.centre_x();
  const float cy = b.centre_y();
  return static_cast<float>(r.x) <= cx && cx <= x1 && static_cast<float>(r.y) <= cy && cy <= y1;
}

// Copies the boxes centred in r to a staging list, shifted by dx and dy; with take set they then
// leave the source. Going through staging lets source and target be the same slot, since the
// source is not appended to while it is being read.
void gfx_stage(void*, uint8_t list, uint32_t slot, GfxRect r, int32_t dx, int32_t dy,
               uint8_t take) {
  TextGlyphList* from = texthook_glyph_list(slot);
  if (!from) return;
  TextGlyphList& to = staging(list);
  for (const TextGlyphBox& b : from->boxes()) {
    if (!centre_in(b, r)) continue;
    TextGlyphBox moved = b;
    moved.x += static_cast<float>(dx);
    moved.y += static_cast<float>(dy);
    (void)to.append(moved);
  }
  if (take) from->remove_if([&](const TextGlyphBox& b) { return centre_in(b, r); });
}

// Appends the staged boxes to the slot and empties the staging list even when the slot is invalid.
// A full slot stops the copy here, whereas texthook_layout_add_glyph drops its oldest box. True
// means that at least one box arrived.
bool gfx_commit(void*, uint8_t list, uint32_t slot) {
  TextGlyphList& from = staging(list);
  TextGlyphList* to = texthook_glyph_list(slot);
  bool any = false;
  if (to)
    for (const TextGlyphBox& b : from.boxes()) {
      if (to->size() >= kTextGlyphListMax) break;
      // append comes first in the expression, so an earlier success cannot short-circuit it.
      any = to->append(b) || any;
    }
  from.clear();
  return any;
}

bool gfx_remove_covered(void*, uint32_t slot, GfxRect r) {
  TextGlyphList* l = texthook_glyph_list(slot);
  return l && texthook_layout_invalidate_rect(*l, r.x, r.y, r.w, r.h);
}

void gfx_rebuild(void*) { texthook_layout_rebuild(); }

}  // namespace

void texthook_gfx_tracking(GfxTextTracking* out) {
  *out = GfxTextTracking{nullptr, gfx_lock, gfx_unlock, gfx_stage,
                         gfx_commit, gfx_remove_covered, gfx_rebuild};
}

}  // namespace kz3
