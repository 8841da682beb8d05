// assets/exe/pe_image.cpp: a 32-bit Windows executable laid out as the loader
// would (each section's raw data at its address), with a map of the bytes
// that came from the file, and its resource directory read as a tree.
#include <algorithm>
#include <cstring>

#include "core/byte_order.h"
#include "assets/exe/exe.h"

namespace kz3 {
namespace {

// Lays a PE file out in memory by copying the whole file to offset 0 and then section data to its
// virtual address, with a parallel map marking the bytes that came from the file. The result is
// read through an ImageReader, which checks its position against the end and the map and advances
// only on success. The resource directory is walked recursively from the reader's starting
// position, and the offsets in its entries count from there. Bitmap headers and palettes use the
// same kind of reader, so successive calls consume successive bytes.
bool fits(uint64_t len, uint64_t at, uint64_t n) { return at <= len && len - at >= n; }

struct TreeReader {
  Allocator a;
  ImageReader r;
  // Image offset of the root directory, added to the offset of entries at any depth.
  uint64_t base;
  // Offsets of the directories open between the root and the current one, not of all those
  // visited.
  uint64_t path[kResourceDepth + 1];
  uint32_t depth = 0;
  // Runs over the whole tree, so the limit holds for all levels together.
  uint64_t nodes = 0;
};

// Recurses through exe_resource_node_release so that grandchildren go before the array that points
// to them. Clearing both fields makes a second release of the node do nothing.
void free_children(ResourceNode& n, Allocator a) {
  for (uint64_t i = 0; i < n.count; ++i) exe_resource_node_release(n.children[i], a);
  if (n.children)
    allocator_free(a, n.children, n.count * sizeof(ResourceNode), alignof(ResourceNode));
  n.children = nullptr;
  n.count = 0;
}

// Answers present (true) or absent (false) through *present.
Error read_dir(TreeReader& t, ResourceNode& node, uint64_t p, bool* present) {
  *present = false;
  // Only ancestors are compared, so two siblings may share a directory, which is then read and
  // counted twice. The test comes before the depth cut, so a language entry pointing back at the
  // root is an error and not an empty directory.
  for (uint32_t i = 0; i < t.depth; ++i)
    if (t.path[i] == p) return Error::CyclicResources;
  if (t.depth == kResourceDepth) {
    // Below the language level: read as an empty directory.
    *present = true;
    return Error::None;
  }
  t.path[t.depth++] = p;
  // Lowers the depth on every way out, errors included, so that a sibling read next sees only its
  // own ancestors in path.
  struct Pop {
    uint32_t& d;
    ~Pop() { --d; }
  } pop{t.depth};

  ImageReader& r = t.r;
  // A directory running past the image is absent, not an error. One inside the image but over
  // bytes the file did not supply still fails in the reads below.
  if (!fits(r.end, p, 16)) return Error::None;
  r.position = p + 12;
  uint16_t named, numbered;
  if (Error e = r.u16(&named); e != Error::None) return e;
  if (Error e = r.u16(&numbered); e != Error::None) return e;
  const uint64_t n = uint64_t{named} + numbered;
  if (!fits(r.end, p + 16, n * 8)) return Error::None;
  if (n == 0) {
    *present = true;
    return Error::None;
  }
  // Checked before anything is allocated: two 16-bit counts can add up to 131070, so a single
  // directory can exceed the limit.
  if (t.nodes + n > kResourceMaxNodes) return Error::ResourceLimitReached;
  t.nodes += n;
  uint32_t* fields = static_cast<uint32_t*>(
      allocator_alloc(t.a, n * 2 * sizeof(uint32_t), alignof(uint32_t)));
  if (!fields) return Error::OutOfMemory;
  struct Free {
    Allocator a;
    uint32_t* p;
    uint64_t n;
    ~Free() { allocator_free(a, p, n * 2 * sizeof(uint32_t), alignof(uint32_t)); }
  } free_fields{t.a, fields, n};
  // All entries are read before any child, because the recursion shares this reader and moves its
  // position.
  for (uint64_t i = 0; i < 2 * n; ++i) {
    if (Error e = r.u32(&fields[i]); e != Error::None) return e;
  }
  node.children = static_cast<ResourceNode*>(
      allocator_alloc(t.a, n * sizeof(ResourceNode), alignof(ResourceNode)));
  if (!node.children) return Error::OutOfMemory;
  node.count = n;
  // The allocation is raw memory, and free_children walks all n nodes. Each must therefore be
  // constructed before the first descent can fail.
  for (uint64_t i = 0; i < n; ++i) {
    new (&node.children[i]) ResourceNode();
    node.children[i].id = fields[2 * i];
  }
  for (uint64_t i = 0; i < n; ++i) {
    ResourceNode& child = node.children[i];
    const uint32_t off = fields[2 * i + 1];
    // The top bit of the offset marks a subdirectory and the rest is the distance from the root.
    // With base 0x3000, 0x80000018 means a directory at 0x3018 and 0x18 a data entry there.
    const uint64_t at = t.base + (off & 0x7FFFFFFFu);
    if (off & 0x80000000u) {
      bool sub = false;
      if (Error e = read_dir(t, child, at, &sub); e != Error::None) {
        free_children(node, t.a);
        return e;
      }
      // Absence spreads upwards: one unreadable subdirectory drops this whole directory, then its
      // parent, until the tree itself is reported as not present.
      if (!sub) {
        free_children(node, t.a);
        return Error::None;
      }
    } else {
      if (!fits(r.end, at, 16)) {
        free_children(node, t.a);
        return Error::None;
      }
      r.position = at;
      Error e = r.u32(&child.data_rva);
      if (e == Error::None) e = r.u32(&child.size);
      if (e != Error::None) {
        free_children(node, t.a);
        return e;
      }
      child.leaf = true;
    }
  }
  *present = true;
  return Error::None;
}

}  // namespace

Error ImageReader::read(void* out, uint64_t n) {
  // Testing position first keeps the subtraction from wrapping. On failure neither out nor
  // position has changed.
  if (position > end || end - position < n) return Error::EndOfBuffer;
  if (valid) {
    if (position > valid_length || valid_length - position < n)
      return Error::UninitializedImageRead;
    for (uint64_t i = 0; i < n; ++i)
      if (!valid[position + i]) return Error::UninitializedImageRead;
  }
  std::memcpy(out, bytes + position, n);
  position += n;
  return Error::None;
}

Error ImageReader::u16(uint16_t* v) {
  uint8_t b[2];
  if (Error e = read(b, 2); e != Error::None) return e;
  *v = load_le16(b);
  return Error::None;
}

Error ImageReader::u32(uint32_t* v) {
  uint8_t b[4];
  if (Error e = read(b, 4); e != Error::None) return e;
  *v = load_le32(b);
  return Error::None;
}

// Borrows the image's buffers, so img must outlive the reader. The resource address serves
// directly as an offset because the image is laid out by address.
ImageReader exe_image_reader(const PeImage& img) {
  ImageReader r;
  r.bytes = img.image.data();
  r.end = img.image.size();
  r.valid = img.valid.data();
  r.valid_length = img.valid.size();
  r.position = img.resource_rva;
  return r;
}

Result<PeImage> exe_load_pe_image(Allocator a, std::span<const uint8_t> file) {
  const uint64_t len = file.size();
  const uint8_t* f = file.data();
  if (len < 64 || f[0] != 'M' || f[1] != 'Z') return Error::InvalidExecutable;
  const uint64_t n = load_le32(f + 0x3C);
  // Covers the fixed header fields read below, the last of which ends at n + 24 + 116 + 4 = n +
  // 144.
  if (!fits(len, n, 248) || std::memcmp(f + n, "PE\0\0", 4) != 0)
    return Error::InvalidExecutable;
  const uint16_t nsec = load_le16(f + n + 6);
  const uint16_t opt_size = load_le16(f + n + 20);
  const uint64_t p = n + 24;
  PeImage img;
  img.allocator = a;
  img.resource_rva = load_le32(f + p + 112);
  img.resource_size = load_le32(f + p + 116);
  const uint64_t sec_at = p + opt_size;
  if (!fits(len, sec_at, uint64_t{nsec} * 40)) return Error::InvalidExecutable;
  uint64_t image_len = 0;
  for (uint16_t i = 0; i < nsec; ++i) {
    const uint8_t* s = f + sec_at + uint64_t{i} * 40;
    // The image must reach the furthest section end: address 0x5000 with 0x200 raw bytes needs
    // 0x5200. The sum is made in 64 bits so that it cannot wrap before the test.
    const uint64_t end = uint64_t{load_le32(s + 12)} + load_le32(s + 16);
    if (end > UINT32_MAX) return Error::AddressOverflow;
    if (end > image_len) image_len = end;
  }
  // The whole file is copied to the front of the image, so a shorter image would overflow, and
  // image_len - len would wrap.
  if (image_len < len) return Error::InvalidExecutable;
  // The length is a claim of the file: capped before it sizes the image.
  if (image_len > kPeMaxImage) return Error::AssetTooLarge;
  Result<OwnedBytes> image = OwnedBytes::make(a, image_len);
  if (!image.ok()) return image.error;
  Result<OwnedBytes> valid = OwnedBytes::make(a, image_len);
  if (!valid.ok()) return valid.error;
  uint8_t* im = image.value.data();
  uint8_t* va = valid.value.data();
  std::memcpy(im, f, len);
  std::memset(im + len, 0, image_len - len);
  std::memset(va, 1, len);
  std::memset(va + len, 0, image_len - len);
  // Each section's bytes come from the file as it was read, not from the
  // image: a section placed earlier (the last first) may already lie over
  // another section's raw data.
  for (int i = nsec - 1; i >= 0; --i) {
    const uint8_t* s = f + sec_at + uint64_t(i) * 40;
    const uint32_t vaddr = load_le32(s + 12), raw_size = load_le32(s + 16),
                   raw_off = load_le32(s + 20);
    const bool initialized = (s[36] & 0x80) == 0;
    // A section whose address equals its file offset is already in place from the whole-file copy.
    if (!initialized || vaddr == raw_off) continue;
    const uint64_t src_end = uint64_t{raw_off} + raw_size;
    const uint64_t dst_end = uint64_t{vaddr} + raw_size;
    if (src_end > UINT32_MAX || dst_end > UINT32_MAX) return Error::AddressOverflow;
    if (src_end > image_len || dst_end > image_len) return Error::InvalidExecutable;
    // The part past the end of the file is zeroed and marked as not from the file. Offset 0x400
    // with size 0x200 in a file of 0x500 bytes copies 0x100 and clears 0x100.
    const uint64_t from_file = raw_off < len ? std::min<uint64_t>(raw_size, len - raw_off) : 0;
    std::memcpy(im + vaddr, f + raw_off, from_file);
    std::memset(im + vaddr + from_file, 0, raw_size - from_file);
    std::memset(va + vaddr, 1, from_file);
    std::memset(va + vaddr + from_file, 0, raw_size - from_file);
  }
  const uint64_t res_end = uint64_t{img.resource_rva} + img.resource_size;
  if (res_end > UINT32_MAX) return Error::AddressOverflow;
  if (res_end > image_len) return Error::InvalidExecutable;
  img.image = std::move(image.value);
  img.valid = std::move(valid.value);
  return img;
}

// An absent directory is a success with present false and an empty root. The caller owns the nodes
// and must release the root with the same allocator, which the nodes do not store.
Result<ResourceTree> exe_read_resource_tree(Allocator a, ImageReader reader) {
  if (reader.position > UINT32_MAX) return Error::AddressOverflow;
  TreeReader t{a, reader, reader.position, {}};
  ResourceTree tree;
  bool present = false;
  if (Error e = read_dir(t, tree.root, reader.position, &present); e != Error::None) {
    exe_resource_node_release(tree.root, a);
    return e;
  }
  tree.present = present;
  return tree;
}

void exe_resource_node_release(ResourceNode& node, Allocator a) { free_children(node, a); }

// Consumes 40 bytes in file order, which differs from the order of the struct's fields. The first
// failed read stops the chain; header_size is stored but not compared with anything.
Result<BitmapInfoHeader> exe_read_bitmap_info_header(ImageReader& r) {
  BitmapInfoHeader h;
  uint32_t w, ht, xp, yp;
  Error e = r.u32(&h.header_size);
  if (e == Error::None) e = r.u32(&w);
  if (e == Error::None) e = r.u32(&ht);
  if (e == Error::None) e = r.u16(&h.planes);
  if (e == Error::None) e = r.u16(&h.bit_count);
  if (e == Error::None) e = r.u32(&h.compression);
  if (e == Error::None) e = r.u32(&h.image_size);
  if (e == Error::None) e = r.u32(&xp);
  if (e == Error::None) e = r.u32(&yp);
  if (e == Error::None) e = r.u32(&h.colors_used);
  if (e == Error::None) e = r.u32(&h.colors_important);
  if (e != Error::None) return e;
  // Read unsigned and reinterpreted, so a height of 0xFFFFFFE0 becomes -32.
  h.width = static_cast<int32_t>(w);
  h.height = static_cast<int32_t>(ht);
  h.x_pixels_per_meter = static_cast<int32_t>(xp);
  h.y_pixels_per_meter = static_cast<int32_t>(yp);
  return h;
}

Error exe_read_palette(ImageReader& r, DibInfo& dib, uint32_t count) {
  // The palette array has room for exactly 256 entries of four bytes.
  if (count > 256) return Error::InvalidPalette;
  dib.palette_count = static_cast<uint16_t>(count);
  for (uint32_t i = 0; i < count; ++i) {
    for (int k = 0; k < 4; ++k) {
      if (Error e = r.read(&dib.palette[4 * i + k], 1); e != Error::None) return e;
    }
  }
  return Error::None;
}

}  // namespace kz3
