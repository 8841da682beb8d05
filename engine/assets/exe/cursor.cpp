// assets/exe/cursor.cpp: mouse cursors from an executable's group-cursor
// resources: the group's image is found in the resource tree, its bitmap
// checked and converted (8-bit to RGBA, 1-bit to the platform's monochrome
// bitmaps) and handed to the platform's cursor functions.
#include <cstdio>
#include <cstring>

#include "assets/exe/exe.h"

namespace kz3 {
namespace {

// Indexed by the numeric value of CursorWarningKind, so the order here must follow that enum.
constexpr std::string_view kWarningNames[] = {
    "no_cursors",           "empty_group_cursor",     "extra_group_cursor",
    "empty_group_icon",     "cursor_layout",          "icon_layout",
    "cursor_resource_layout", "icon_resource_layout", "missing_cursor",
    "missing_icon"};

void warn(CursorWarnFn fn, void* ctx, uint32_t group, CursorWarningKind k) {
  if (fn) fn(ctx, CursorWarning{group, k});
}

// The count is tested first, so children[0] is not touched on an empty node.
bool single_leaf(const ResourceNode& n) { return n.count == 1 && n.children[0].leaf; }

// Grows the array by doubling, from 8 to 16 to 32 entries. If the allocation fails, the set is
// left unchanged and the cursor still belongs to the caller.
Error add_cursor(CursorSet& set, void* cursor, uint32_t group) {
  if (set.count == set.cap) {
    const uint64_t cap = set.cap ? set.cap * 2 : 8;
    auto* p = static_cast<CursorEntry*>(
        allocator_alloc(set.allocator, cap * sizeof(CursorEntry), alignof(CursorEntry)));
    if (!p) return Error::OutOfMemory;
    if (set.count) std::memcpy(p, set.cursors, set.count * sizeof(CursorEntry));
    if (set.cursors)
      allocator_free(set.allocator, set.cursors, set.cap * sizeof(CursorEntry),
                     alignof(CursorEntry));
    set.cursors = p;
    set.cap = cap;
  }
  set.cursors[set.count++] = {cursor, group};
  return Error::None;
}

// Turns one group into one platform cursor. It locates the image through exe_find_group_image,
// validates the header, works out where the colour and mask planes lie, and hands a converted copy
// to the platform. The set changes only in the last step, so an earlier error leaves it as it was.
Error load_one(Allocator a, CursorSet& set, ImageReader& r, const ResourceNode& group,
               const ResourceNode& images) {
  Result<GroupImage> gi =
      exe_find_group_image(r, group, images, group.id, 0, nullptr, brenn95_cursor_warning);
  if (!gi.ok()) return gi.error;
  if (!gi.value.found) return Error::MissingBrenn95CursorLeaf;
  r.position = gi.value.data_rva;
  // 44 bytes are two 16-bit hot spot coordinates followed by the 40-byte bitmap header.
  if (r.remaining() < 44) return Error::InvalidBrenn95CursorLeaf;
  uint16_t hx, hy;
  if (Error e = r.u16(&hx); e != Error::None) return e;
  if (Error e = r.u16(&hy); e != Error::None) return e;
  Result<BitmapInfoHeader> hr = exe_read_bitmap_info_header(r);
  if (!hr.ok()) return hr.error;
  const BitmapInfoHeader& h = hr.value;
  // The stored height counts the colour plane and the mask below it, so it must be even and the
  // cursor has half as many rows. Widths are held to multiples of 8 because exe_dib_to_mono works
  // in whole bytes.
  if (h.header_size != 40 || h.planes != 1 || (h.bit_count != 1 && h.bit_count != 8) ||
      h.compression != 0 || h.width <= 0 || h.width % 8 != 0 || h.height <= 0 ||
      h.height % 2 != 0)
    return Error::InvalidBrenn95CursorLeaf;
  // A colors_used of zero means the full table for the depth: 2 entries at 1 bit, 256 at 8 bits.
  const uint32_t defaults = h.bit_count == 1 ? 2 : 256;
  const uint32_t k = h.colors_used ? h.colors_used : defaults;
  if (k > defaults) return Error::InvalidPalette;
  if (r.remaining() < uint64_t{k} * 4) return Error::InvalidBrenn95CursorLeaf;
  DibInfo dib;
  dib.header = h;
  dib.keep_inverted = true;
  if (Error e = exe_read_palette(r, dib, k); e != Error::None) return e;
  const uint32_t w = static_cast<uint32_t>(h.width);
  const uint64_t bits = uint64_t{w} * h.bit_count;
  // Keeps bits + 31 within 32 bits: the largest value let through, 0xFFFFFFE0, gives 0xFFFFFFFF.
  if (bits >= 0xFFFFFFE1u) return Error::DimensionOverflow;
  // Row sizes in bytes, rounded up to a multiple of four. A 1-bit row 40 pixels wide gives (40 +
  // 31) >> 3 = 8, which holds its 5 data bytes and 3 of padding.
  const uint32_t xs = static_cast<uint32_t>(((bits + 31) >> 3) & ~uint64_t{3});
  const uint32_t as = static_cast<uint32_t>(((uint64_t{w} + 31) >> 3) & ~uint64_t{3});
  const uint32_t rows = static_cast<uint32_t>(h.height) / 2;
  if (uint64_t{rows} * xs > UINT32_MAX || uint64_t{rows} * as > UINT32_MAX)
    return Error::DimensionOverflow;
  dib.xor_stride = xs;
  dib.and_stride = as;
  // Both planes must be present in full, and the hot spot must lie inside the cursor.
  if (r.remaining() < uint64_t{rows} * (uint64_t{xs} + as) || hx >= w || hy >= rows)
    return Error::InvalidBrenn95CursorLeaf;
  // The colour plane starts where the palette read stopped, and the mask follows it directly.
  dib.xor_offset = r.position;
  const uint64_t and_at = dib.xor_offset + uint64_t{rows} * xs;
  dib.and_offset = and_at < r.end ? and_at : r.end;

  void* cursor = nullptr;
  if (h.bit_count == 8) {
    // The image is released straight after the platform call, so create_color must not keep the
    // pixel pointer.
    Result<CgRef> img = exe_dib_to_rgba(a, r, dib);
    if (!img.ok()) return img.error;
    const Error e = set.platform.create_color
                        ? set.platform.create_color(set.platform.ctx, img.value->pixels,
                                                    w, rows, hx, hy, &cursor)
                        : Error::Brenn95CursorSurface;
    (void)img.value.reset();  // the only reference
    if (e != Error::None) return e;
  } else {
    Result<MonoCursor> mono = exe_dib_to_mono(a, r, dib);
    if (!mono.ok()) return mono.error;
    // Without create_mono the cursor stays null and ends as Brenn95CursorCreation below, whereas a
    // missing create_color is reported as Brenn95CursorSurface.
    if (set.platform.create_mono)
      cursor = set.platform.create_mono(set.platform.ctx, mono.value.data.data(),
                                        mono.value.mask.data(), w, rows, hx, hy);
    exe_mono_cursor_release(mono.value);
  }
  if (!cursor) return Error::Brenn95CursorCreation;
  // The set does not own the cursor until add_cursor succeeds, so a failure has to free it here or
  // it would leak.
  if (Error e = add_cursor(set, cursor, group.id); e != Error::None) {
    if (set.platform.free_cursor) set.platform.free_cursor(set.platform.ctx, cursor);
    return e;
  }
  return Error::None;
}

}  // namespace

std::string_view cursor_warning_name(CursorWarningKind k) {
  const size_t i = static_cast<size_t>(k);
  // A kind beyond the table yields an empty name instead of reading past the end.
  return i < std::size(kWarningNames) ? kWarningNames[i] : std::string_view();
}

void brenn95_cursor_warning(void*, const CursorWarning& w) {
  const std::string_view name = cursor_warning_name(w.kind);
  flockfile(stderr);
  // The length is passed explicitly because a string_view need not end in a null byte.
  std::fprintf(stderr, "Brenn95 cursor resource: %.*s\n", static_cast<int>(name.size()),
               name.data());
  funlockfile(stderr);
}

// Follows a group to the image it names by id. A bad layout or a missing image is no Error: the
// result comes back with found false, usually after a warning, and the caller decides what that
// means. The reader's position is moved along the way.
Result<GroupImage> exe_find_group_image(ImageReader& r, const ResourceNode& group,
                                        const ResourceNode& image_type,
                                        uint32_t group_id, uint8_t kind,
                                        void* warn_ctx, CursorWarnFn warn_fn) {
  const bool cursor = kind == 0;
  GroupImage out;
  if (!single_leaf(group)) {
    warn(warn_fn, warn_ctx, group_id,
         cursor ? CursorWarningKind::CursorLayout : CursorWarningKind::IconLayout);
    return out;
  }
  const uint32_t rva = group.children[0].data_rva;
  r.position = rva;
  if (r.remaining() < 6) return out;
  // The entry count is the third 16-bit field of the group header, at offset 4.
  r.position = uint64_t{rva} + 4;
  uint16_t count;
  if (Error e = r.u16(&count); e != Error::None) return e;
  if (count == 0) {
    warn(warn_fn, warn_ctx, 0,
         cursor ? CursorWarningKind::EmptyGroupCursor : CursorWarningKind::EmptyGroupIcon);
    return out;
  }
  if (cursor && count != 1) warn(warn_fn, warn_ctx, 0, CursorWarningKind::ExtraGroupCursor);
  // Skips the 6-byte group header and the first 12 bytes of the first entry, so the id is read at
  // rva + 18. Further entries are ignored, even when count is larger.
  r.position = uint64_t{rva} + 6 + 12;
  uint16_t image_id;
  if (Error e = r.u16(&image_id); e != Error::None) return e;
  // Does not stop at a match: if several children share the id, the last one with a valid layout
  // wins. A match with a bad layout gets its own warning and, if nothing else is found, the
  // missing-image warning as well.
  for (uint64_t i = 0; i < image_type.count; ++i) {
    const ResourceNode& c = image_type.children[i];
    if (c.id != image_id) continue;
    if (single_leaf(c)) {
      out.data_rva = c.children[0].data_rva;
      out.size = c.children[0].size;
      out.found = true;
    } else {
      warn(warn_fn, warn_ctx, group_id,
           cursor ? CursorWarningKind::CursorResourceLayout
                  : CursorWarningKind::IconResourceLayout);
    }
  }
  if (!out.found)
    warn(warn_fn, warn_ctx, group_id,
         cursor ? CursorWarningKind::MissingCursor : CursorWarningKind::MissingIcon);
  return out;
}

// Converts 8-bit or 4-bit indices and a 1-bit mask to top-down RGBA. Both planes are first copied
// out through the reader, so a range it cannot supply ends in an error before conversion starts.
Result<CgRef> exe_dib_to_rgba(Allocator a, ImageReader& r, const DibInfo& dib) {
  const bool four = dib.header.bit_count == 4;
  const uint32_t w = static_cast<uint32_t>(dib.header.width);
  const uint32_t rows = static_cast<uint32_t>(dib.header.height) / 2;
  // Two pixels share a byte, and the default row size of w / 2 has no room for an odd last pixel.
  if (four && (w & 1)) return Error::OddWidthFourBitBitmap;
  Result<CgImage*> ir = cg_alloc(a, w, rows);
  if (!ir.ok()) return ir.error;
  CgRef img = CgRef::adopt(ir.value);
  // A stride of zero in dib means the caller did not set one, and a default is derived from the
  // width.
  const uint64_t cs = dib.xor_stride ? dib.xor_stride : (four ? w / 2 : w);
  const uint64_t ms = dib.and_stride ? dib.and_stride
                                     : (four ? (((w / 8) + 3) & ~3u) : w / 8);
  const uint64_t color_len = uint64_t{rows} * cs;
  const uint64_t mask_row = (uint64_t{w} + 7) / 8;
  // The last mask row needs only its real bytes, so missing padding at the very end is accepted:
  // for w = 40, a stride of 8 and 2 rows, 8 + 5 = 13 bytes are read, not 16.
  const uint64_t mask_len = dib.header.height < 2 || rows == 0 ? 0 : ms * (rows - 1) + mask_row;
  if (color_len > UINT32_MAX || mask_len > UINT32_MAX) return Error::DimensionOverflow;
  // Check that every byte the conversion reads is there and came from the file.
  ImageReader probe = r;
  Result<OwnedBytes> color = OwnedBytes::make(a, color_len);
  if (!color.ok()) return color.error;
  // probe is a copy of the reader, so moving it leaves the caller's position alone.
  probe.position = dib.xor_offset;
  if (Error e = probe.read(color.value.data(), color_len); e != Error::None) return e;
  Result<OwnedBytes> mask = OwnedBytes::make(a, mask_len);
  if (!mask.ok()) return mask.error;
  probe.position = dib.and_offset;
  if (Error e = probe.read(mask.value.data(), mask_len); e != Error::None) return e;

  for (uint32_t i = 0; i < rows; ++i) {
    // Stored rows run bottom up: with 32 rows, output row 0 comes from stored row 31.
    const uint32_t stored = rows - 1 - i;
    const uint8_t* crow = color.value.data() + uint64_t{stored} * cs;
    const uint8_t* mrow = mask_len ? mask.value.data() + uint64_t{stored} * ms : nullptr;
    uint8_t* out = img->pixels + uint64_t{i} * w * 4;
    for (uint32_t x = 0; x < w; ++x, out += 4) {
      // At 4 bits the left pixel is in the high half of the byte: 0x3A gives index 3, then index
      // 10.
      const uint32_t index = four ? (x & 1 ? crow[x / 2] & 15 : crow[x / 2] >> 4) : crow[x];
      // An index beyond the entries that were loaded is an error; img then goes out of scope and
      // its reference is dropped.
      if (index >= dib.palette_count) return Error::UninitializedPaletteRead;
      const uint8_t* e = dib.palette + 4 * index;
      // Palette entries are stored blue, green, red, so the order is reversed for RGBA.
      out[0] = e[2];
      out[1] = e[1];
      out[2] = e[0];
      // Mask bits run from the highest down: x = 10 is in byte 1 at bit 7 - 2 = 5. A set bit makes
      // the pixel transparent.
      const bool transparent = mrow && ((mrow[x / 8] >> (7 - (x & 7))) & 1);
      out[3] = transparent ? 0 : 255;
    }
  }
  return img;
}

// Produces separate data and mask bitmaps, top row first, from the two 1-bit planes. The width
// should be a multiple of 8, as load_one ensures, because columns past the last whole byte are
// dropped.
Result<MonoCursor> exe_dib_to_mono(Allocator a, ImageReader& r, const DibInfo& dib) {
  const uint32_t w = static_cast<uint32_t>(dib.header.width);
  const uint32_t rows = static_cast<uint32_t>(dib.header.height) / 2;
  const uint64_t n = w / 8;
  // Stored rows are padded to four bytes while n counts only pixel bytes: w = 40 gives n = 5 and s
  // = 8.
  const uint64_t s = ((uint64_t{w} + 7) / 8 + 3) & ~uint64_t{3};
  MonoCursor m;
  m.allocator = a;
  m.width = w;
  m.height = rows;
  const uint64_t out_len = uint64_t{rows} * n;
  if (out_len > UINT32_MAX) return Error::DimensionOverflow;
  // Also protects the next line, where rows - 1 would wrap if rows were zero.
  const bool empty = dib.header.height < 2 || w < 8;
  const uint64_t stored = empty ? 0 : s * (rows - 1) + n;
  if (stored > UINT32_MAX) return Error::DimensionOverflow;
  Result<OwnedBytes> data = OwnedBytes::make(a, out_len);
  if (!data.ok()) return data.error;
  Result<OwnedBytes> mask = OwnedBytes::make(a, out_len);
  if (!mask.ok()) return mask.error;
  if (out_len) {
    std::memset(data.value.data(), 0, out_len);
    std::memset(mask.value.data(), 0, out_len);
  }
  m.data = std::move(data.value);
  m.mask = std::move(mask.value);
  if (empty) return m;
  ImageReader probe = r;
  Result<OwnedBytes> colors = OwnedBytes::make(a, stored);
  if (!colors.ok()) return colors.error;
  Result<OwnedBytes> masks = OwnedBytes::make(a, stored);
  if (!masks.ok()) return masks.error;
  probe.position = dib.xor_offset;
  if (Error e = probe.read(colors.value.data(), stored); e != Error::None) return e;
  probe.position = dib.and_offset;
  if (Error e = probe.read(masks.value.data(), stored); e != Error::None) return e;
  // In this mode the output keeps the padded stride s but the buffers hold only n bytes per row.
  // With w = 32 both are 4 and it fits; with w = 40 and 2 rows, 13 bytes would go into 10, so it
  // is refused.
  if (!dib.keep_inverted && stored > out_len) return Error::InvalidMonochromeStorage;
  const uint64_t out_stride = dib.keep_inverted ? n : s;
  for (uint32_t row = 0; row < rows; ++row) {
    const uint64_t src = uint64_t{row} * s;
    const uint64_t dst = uint64_t{rows - 1 - row} * out_stride;
    for (uint64_t j = 0; j < n; ++j) {
      const uint8_t k = colors.value.data()[src + j], mk = masks.value.data()[src + j];
      // With colour bit k and mask bit mk, (0,0) gives data 1, mask 1 and (1,0) gives data 0, mask
      // 1. (0,1) gives 0 and 0, which is transparent. (1,1) inverts the screen: the first form
      // keeps it distinct as data 1, mask 0, the second folds it into transparent.
      m.data.data()[dst + j] =
          static_cast<uint8_t>(dib.keep_inverted ? ~(k ^ mk) : ~(k | mk));
      m.mask.data()[dst + j] = static_cast<uint8_t>(~mk);
    }
  }
  return m;
}

void exe_mono_cursor_release(MonoCursor& m) {
  m.data.reset();
  m.mask.reset();
}

// Loads all groups or none: if one fails, the cursors already created are freed and its error is
// returned. A group directory without children gives an empty set.
Result<CursorSet> exe_load_cursor_resources(Allocator a, const CursorHostRecord& host,
                                            const CursorPlatform& platform,
                                            std::span<const uint8_t> file) {
  Result<PeImage> pe = exe_load_pe_image(a, file);
  if (!pe.ok()) return pe.error;
  ImageReader r = exe_image_reader(pe.value);
  Result<ResourceTree> tree = exe_read_resource_tree(a, r);
  if (!tree.ok()) return tree.error;
  // Frees the resource tree on each return path from here on. images and groups point into that
  // tree, so it must stay alive until the loop is done; the finished set keeps only group ids.
  struct TreeGuard {
    ResourceNode& n;
    Allocator a;
    ~TreeGuard() { exe_resource_node_release(n, a); }
  } guard{tree.value.root, a};
  if (!tree.value.present) return Error::InvalidBrenn95CursorResources;
  const ResourceNode* images = nullptr;
  const ResourceNode* groups = nullptr;
  const ResourceNode& root = tree.value.root;
  for (uint64_t i = 0; i < root.count; ++i) {
    // 1 and 12 are the Windows resource types for cursor images and cursor groups.
    if (root.children[i].id == 1) images = &root.children[i];
    if (root.children[i].id == 12) groups = &root.children[i];
  }
  if (!images) return Error::MissingBrenn95CursorResources;
  if (!groups) return Error::MissingBrenn95CursorGroups;
  CursorSet set;
  set.allocator = a;
  set.host = host;
  set.platform = platform;
  for (uint64_t i = 0; i < groups->count; ++i) {
    if (Error e = load_one(a, set, r, groups->children[i], *images); e != Error::None) {
      exe_cursor_list_release(set);
      return e;
    }
  }
  return set;
}

// Frees the platform cursors, then the array. The fields are cleared afterwards, so a second call
// or a call on an empty set does nothing.
void exe_cursor_list_release(CursorSet& set) {
  for (uint64_t i = 0; i < set.count; ++i)
    if (set.platform.free_cursor && set.cursors[i].cursor)
      set.platform.free_cursor(set.platform.ctx, set.cursors[i].cursor);
  // The size given back must be the allocated capacity, not the number of entries in use.
  if (set.cursors)
    allocator_free(set.allocator, set.cursors, set.cap * sizeof(CursorEntry),
                   alignof(CursorEntry));
  set.cursors = nullptr;
  set.count = set.cap = 0;
}

// Unlinks the record and then blocks until use_count is zero, so a caller that waited here can
// dispose of it. A record whose token is already 0 returns at once, without waiting. Calling this
// while holding a use of the same record would never finish.
void exe_cursor_registry_remove(CursorTimerRegistry& reg, CursorTimerLink& rec) {
  std::unique_lock<std::mutex> lock(reg.mutex);
  if (rec.token == 0) return;
  // Walks the links themselves, not the records, so removing the head needs no special case.
  for (CursorTimerLink** p = &reg.head; *p; p = &(*p)->next) {
    if (*p == &rec) {
      *p = rec.next;
      break;
    }
  }
  // Cleared before the wait, because waiting releases the mutex and other threads must then see
  // the record as removed.
  rec.token = 0;
  rec.next = nullptr;
  // Whoever drops the last use has to change use_count under reg.mutex and signal reg.cond, or
  // this wait may miss it.
  reg.cond.wait(lock, [&] { return rec.use_count == 0; });
}

}  // namespace kz3
