// classic_images.cpp: the two floppy-disk images of the classic data sets:
// the block format (8 KiB blocks, a flat directory in block 80) and FAT12
// images of the PC-98 1.2 MB format, with the directory walk, the cluster
// chains and the "mdataX" data files found on such an image.
#include <cstring>

#include "core/ascii.h"
#include "core/byte_order.h"
#include "runtimes/classic/containers/classic_containers.h"
#include "runtimes/classic/containers/classic_containers_private.h"

namespace kz3 {
namespace {

// Recognises two kinds of floppy image and lists the files on them as members of one container.
// Each probe tests size, signature or directory shape first and adds the container only once the
// image has passed, so a rejected file leaves nothing listed. The block probe reads a flat
// directory and places members by byte position. The FAT probe turns the boot sector into a
// layout, the layout into a geometry, and hands the root directory to a recursive walk. That walk
// shares one ClassicFatImage, which keeps the FAT once read and the folders visited; its members
// are placed by first cluster and bytes to skip.
constexpr uint64_t kImageBlock = 8192;
constexpr uint64_t kImageDirectoryBlock = 80;
// (80 + 1) * 8192 = 663552, so an image this long can hold the whole directory block.
constexpr uint64_t kImageSignedMin = 663552;  // up to the end of the directory block
constexpr size_t kImageBlockEntry = 24;
constexpr std::string_view kImageSignature = " ZARUVE FORMAT ";

// Valid cluster numbers run from 2 to 4087, fewer than this limit, so only a chain that loops back
// on itself can reach it.
constexpr uint32_t kImageChainMax = 4096;     // clusters visited at most
constexpr uint32_t kImageClusterLast = 4087;  // above: end-of-chain and reserved
constexpr size_t kImageFolderBytes = 16384;   // a folder below the root is read this far
constexpr uint32_t kImageDepthMax = 4;
constexpr uint8_t kImageDeleted = 0xE5;
constexpr uint8_t kImageVolume = 0x08;
constexpr uint8_t kImageFolder = 0x10;

// One entry of the block directory passes the test that tells a block image
// without its signature.
bool block_entry_plausible(const uint8_t* e, uint64_t image_size) {
  const std::string_view name = classic_field_text(e, 12);
  if (name.empty() || !classic_printable(name)) return false;
  // A name shorter than its 12-byte field must be padded with NULs; other bytes there mean this is
  // not a directory entry.
  for (size_t i = name.size(); i < 12; ++i)
    if (e[i] != 0) return false;
  // Byte 13 is the block and bytes 14 and 15 the offset inside it; byte 12 is not looked at.
  const uint64_t block = e[13];
  const uint64_t offset = load_le16(e + 14);
  const uint64_t allocated = load_le32(e + 16);
  const uint64_t length = load_le32(e + 20);
  // Blocks 0 to 153 cover 154 * 8192 = 1261568 bytes, and an offset stays within one 8192-byte
  // block. The used length may not exceed the allocated one.
  return block <= 153 && offset <= 8191 && length <= allocated && allocated <= image_size &&
         block * kImageBlock + offset < image_size;
}

// At most 8 entries: 8 plausible ones pass, an end of the directory after
// at least 2 passes, anything else fails.
bool block_directory_plausible(std::span<const uint8_t> dir, uint64_t image_size) {
  for (size_t i = 0; i < 8; ++i) {
    const uint8_t* e = &dir[i * kImageBlockEntry];
    // One entry before the end is too weak a sign, as is an empty directory; two that passed are
    // enough.
    if (e[0] == 0) return i >= 2;
    if (!block_entry_plausible(e, image_size)) return false;
  }
  return true;
}

// The FAT of the image, read once; null when it came up short (or the FAT
// is not usable).
Result<const OwnedBytes*> image_fat(ClassicDataSet& ds, ClassicFatImage& image) {
  if (!image.geometry.fat_usable) return static_cast<const OwnedBytes*>(nullptr);
  // State 0 means not read yet, 1 read whole and 2 came up short. An allocation or read error
  // returns before the state changes, so the next call tries again, while a short read is
  // remembered and not repeated.
  if (image.fat_state == 0) {
    Result<OwnedBytes> fat = OwnedBytes::make(ds.allocator, image.geometry.fat_length);
    if (!fat.ok()) return fat.error;
    Result<size_t> got = classic_read_at(image.fd, image.geometry.fat_offset, fat.value.bytes());
    if (!got.ok()) return got.error;
    image.fat_state = got.value == image.geometry.fat_length ? 1 : 2;
    if (image.fat_state == 1) image.fat = std::move(fat.value);
  }
  return image.fat_state == 1 ? &image.fat : nullptr;
}

// The members of an "mdataX" file on the image: each names the data file's
// first cluster and skips to the member's bytes.
Error image_mdata_members(ClassicDataSet& ds, ClassicFatImage& image, uint32_t first_cluster,
                          uint32_t file_length) {
  Result<const OwnedBytes*> fat = image_fat(ds, image);
  if (!fat.ok()) return fat.error;
  // Without a FAT the chain cannot be followed; the data file itself is already listed, so this is
  // not an error.
  if (!fat.value) return Error::None;
  const std::span<const uint8_t> table = fat.value->bytes();
  const ClassicFatGeometry& g = image.geometry;
  uint8_t header[kClassicHeaderBytes];
  // The read is cut to the file's length, so slack bytes in its last cluster are not taken for
  // header.
  const size_t want = file_length < sizeof header ? file_length : sizeof header;
  Result<size_t> got = classic_fat_read_chain(image.fd, table, g.data_start, g.cluster_size,
                                              first_cluster, 0, {header, want});
  if (!got.ok()) return got.error;
  if (got.value < 164 || !classic_mdata_marked({header, got.value}, 0)) return Error::None;
  // Lets the index search address the file by position as if it lay in one piece, while the chain
  // reader finds the clusters behind each position.
  const auto read = [&](uint64_t at, std::span<uint8_t> out) -> Result<size_t> {
    return classic_fat_read_chain(image.fd, table, g.data_start, g.cluster_size, first_cluster,
                                  static_cast<uint32_t>(at), out);
  };
  OwnedBytes index;
  uint64_t end = 0;
  Result<bool> found = classic_mdata_find_index(ds.allocator, {header, got.value}, 0, file_length,
                                                read, &index, &end);
  if (!found.ok()) return found.error;
  if (!found.value) return Error::None;
  // The false leaves out the known names reserved for loose files.
  classic_mdata_unscramble(index.bytes(), ds.keys.mdata_first, false);
  ClassicMemberSink sink{ds};
  return classic_index24_entries(
      index.bytes(), [&](std::string_view name, uint32_t offset, uint32_t length) {
        // `end` is 64 bits wide, so the sum cannot wrap: an offset of 0xFFFFFFF0 with a length of
        // 0x20 stays beyond the file instead of becoming 0x10. Such an entry is dropped and the
        // others are still listed.
        if (end + offset + length > file_length) return Error::None;
        return classic_add_member(sink, name, image.container, first_cluster, length,
                                  static_cast<uint32_t>(end + offset), ClassicCompression::Stored);
      });
}

// "NAME    " "EXT" as NAME.EXT, upper-cased; empty for an all-blank name.
size_t image_entry_name(const uint8_t* e, char out[12]) {
  // Both parts are trimmed from the right only, so a blank inside a name stays. The longest result
  // is 8 + 1 + 3 = 12 characters, which fills `out` with no room for a NUL; callers must use the
  // returned length.
  size_t base = 8;
  while (base > 0 && e[base - 1] == ' ') --base;
  if (base == 0) return 0;
  size_t ext = 3;
  while (ext > 0 && e[8 + ext - 1] == ' ') --ext;
  std::memcpy(out, e, base);
  size_t n = base;
  // A blank extension adds no dot, so "README" followed by blanks stays README.
  if (ext) {
    out[n++] = '.';
    std::memcpy(out + n, e + 8, ext);
    n += ext;
  }
  return n;
}

}  // namespace

Result<ClassicProbeStep> classic_probe_block_image(const ClassicProbeFile& f) {
  // The size is tested before the signature, which is 15 characters long and starts at byte 3 of
  // the header.
  const bool sign =
      f.size >= kImageSignedMin &&
      std::string_view(reinterpret_cast<const char*>(f.header.data()) + 3, 15) == kImageSignature;
  if (!sign && f.size != kClassicFatImageSize) return ClassicProbeStep::Next;
  uint8_t dir[kImageBlock];
  Result<size_t> got = classic_read_at(f.fd, kImageDirectoryBlock * kImageBlock, dir);
  if (!got.ok()) return got.error;
  if (got.value != kImageBlock) return ClassicProbeStep::Next;
  // The signature alone is enough; an image without it must have the exact floppy size and a
  // directory that looks right.
  if (!sign && !block_directory_plausible(dir, f.size)) return ClassicProbeStep::Next;
  Result<uint64_t> container =
      classic_add_container(f.ds, f.path, ClassicContainerKind::BlockImage);
  if (!container.ok()) return container.error;
  ClassicMemberSink sink{f.ds};
  // The directory ends at the first entry with a zero first byte or at the block's end. 8192 / 24
  // gives 341 whole entries; the 8 bytes left over are not read as one.
  for (size_t at = 0; at + kImageBlockEntry <= kImageBlock && dir[at] != 0;
       at += kImageBlockEntry) {
    const uint8_t* e = &dir[at];
    // Block 81 with offset 512 gives 81 * 8192 + 512 = 664064.
    const uint64_t location = uint64_t{e[13]} * kImageBlock + load_le16(e + 14);
    if (location >= f.size) continue;
    if (Error err = classic_add_member(sink, classic_field_text(e, 12), container.value, location,
                                       load_le32(e + 20), 0, ClassicCompression::Stored);
        err != Error::None)
      return err;
  }
  return ClassicProbeStep::Recognised;
}

Result<ClassicProbeStep> classic_probe_fat_image(const ClassicProbeFile& f) {
  if (f.size != kClassicFatImageSize) return ClassicProbeStep::Next;
  const ClassicFatGeometry g = classic_fat_geometry(classic_fat_layout(f.header));
  // The root directory must end before the image does, leaving at least one byte for data.
  if (g.root_offset + g.root_length > kClassicFatImageSize - 1) return ClassicProbeStep::Next;
  Result<OwnedBytes> root = OwnedBytes::make(f.ds.allocator, g.root_length);
  if (!root.ok()) return root.error;
  Result<size_t> got = classic_read_at(f.fd, g.root_offset, root.value.bytes());
  if (!got.ok()) return got.error;
  if (got.value != g.root_length) return ClassicProbeStep::Next;
  bool plausible = false;
  // One entry that looks like a file or folder is enough. Free, deleted and volume entries are
  // passed over rather than counted against the image.
  for (size_t at = 0; at + 32 <= root.value.size() && !plausible; at += 32) {
    const uint8_t* e = root.value.data() + at;
    plausible = e[0] != 0 && e[0] != kImageDeleted && e[0] >= 0x21 && e[0] <= 0x7E &&
                (e[11] & kImageVolume) == 0;
  }
  if (!plausible) return ClassicProbeStep::Next;
  Result<uint64_t> container = classic_add_container(f.ds, f.path, ClassicContainerKind::FatImage);
  if (!container.ok()) return container.error;
  // The FAT starts out unread and no folder is marked as walked; both are filled in as the walk
  // needs them.
  ClassicFatImage image{f.fd, g, container.value, {}, 0, {}};
  if (Error e = classic_fat_walk_directory(f.ds, image, root.value.bytes(), 0); e != Error::None)
    return e;
  return ClassicProbeStep::Recognised;
}

ClassicFatLayout classic_fat_layout(std::span<const uint8_t> boot) {
  // The last field read takes bytes 22 and 23, so 24 bytes are the least that will do.
  if (boot.size() < 24) return {};
  const uint8_t* b = boot.data();
  ClassicFatLayout l;
  l.bytes_per_sector = load_le16(b + 11);
  l.sectors_per_cluster = b[13];
  l.reserved_sectors = load_le16(b + 14);
  l.fat_count = b[16];
  l.root_entries = load_le16(b + 17);
  l.sectors_per_fat = load_le16(b + 22);
  // The fields stand or fall together: one value out of range drops the whole layout, so no
  // geometry is built from a mix of good and bad fields.
  const bool ok = (l.bytes_per_sector == 512 || l.bytes_per_sector == 1024) &&
                  l.sectors_per_cluster >= 1 && l.sectors_per_cluster <= 8 &&
                  l.reserved_sectors != 0 && l.fat_count >= 1 && l.fat_count <= 2 &&
                  l.root_entries >= 16 && l.root_entries <= 512 && l.sectors_per_fat >= 1 &&
                  l.sectors_per_fat <= 16;
  return ok ? l : ClassicFatLayout{};
}

// Lays out reserved sectors, FAT copies, root directory and data in that order. With 1024-byte
// sectors, 1 reserved, 2 FATs of 2 sectors and 192 root entries, the FAT is at 1024, the root at
// 1024 * (1 + 4) = 5120 with 6144 bytes, and the data at 11264.
ClassicFatGeometry classic_fat_geometry(const ClassicFatLayout& l) {
  ClassicFatGeometry g;
  const uint64_t bps = l.bytes_per_sector;
  g.fat_offset = bps * l.reserved_sectors;
  g.fat_length = uint64_t{l.sectors_per_fat} * bps;
  g.root_offset = bps * (uint64_t{l.reserved_sectors} + uint64_t{l.fat_count} * l.sectors_per_fat);
  g.root_length = uint64_t{l.root_entries} * 32;
  g.data_start = g.root_offset + g.root_length;
  g.cluster_size = static_cast<uint32_t>(uint64_t{l.sectors_per_cluster} * bps);
  g.fat_usable = g.fat_length >= 1 && g.fat_length <= 65536 && g.cluster_size != 0;
  return g;
}

// Lists the files of one directory and calls itself for each folder in it. The root comes in at
// depth 0. Members get the bare file name without the folders above it.
Error classic_fat_walk_directory(ClassicDataSet& ds, ClassicFatImage& image,
                                 std::span<const uint8_t> dir, uint32_t depth) {
  ClassicMemberSink sink{ds};
  const ClassicFatGeometry& g = image.geometry;
  for (size_t at = 0; at + 32 <= dir.size(); at += 32) {
    const uint8_t* e = &dir[at];
    // A deleted entry leaves a gap with live ones after it, while a zero first byte ends the
    // directory.
    if (e[0] == kImageDeleted) continue;
    if (e[0] == 0) break;
    const uint8_t attributes = e[11];
    // This also drops long-name entries, whose attribute byte includes the volume bit.
    if (attributes & kImageVolume) continue;
    const uint32_t first = load_le16(e + 26);
    const uint32_t length = load_le32(e + 28);
    if (attributes & kImageFolder) {
      // Names starting with a dot cover the "." and ".." entries, which lead back to this folder
      // and its parent.
      if (!g.fat_usable || depth >= kImageDepthMax || first < 2 || e[0] == '.') continue;
      // Folders that name a folder already walked (or one of their own
      // parents) would be walked once for every path down to them.
      if (first > kImageClusterLast || image.walked[first]) continue;
      // Marked before the folder is read, so that an entry inside it pointing back here is already
      // refused.
      image.walked[first] = true;
      Result<const OwnedBytes*> fat = image_fat(ds, image);
      if (!fat.ok()) return fat.error;
      if (!fat.value) continue;
      Result<OwnedBytes> sub = OwnedBytes::make(ds.allocator, kImageFolderBytes);
      if (!sub.ok()) return sub.error;
      Result<size_t> got = classic_fat_read_chain(image.fd, fat.value->bytes(), g.data_start,
                                                  g.cluster_size, first, 0, sub.value.bytes());
      if (!got.ok()) return got.error;
      if (got.value < 32) continue;
      // Only the bytes really read are walked; the rest of the buffer holds nothing from the
      // image.
      if (Error err =
              classic_fat_walk_directory(ds, image, sub.value.bytes().first(got.value), depth + 1);
          err != Error::None)
        return err;
      continue;
    }
    // An empty file has no cluster to point at, and a file longer than the whole image cannot be
    // real.
    if (first < 2 || length == 0 || length > kClassicFatImageSize) continue;
    char name[12];
    const size_t n = image_entry_name(e, name);
    if (n == 0) continue;
    const std::string_view file_name(name, n);
    if (Error err = classic_add_member(sink, file_name, image.container, first, length, 0,
                                       ClassicCompression::Stored);
        err != Error::None)
      return err;
    // The .DAT file is already a member at this point; members found inside it are added after it.
    if (length >= 256 && n >= 4 && ascii_ends_with_any_case(file_name, ".DAT") && g.fat_usable) {
      if (Error err = image_mdata_members(ds, image, first, length); err != Error::None) return err;
    }
  }
  return Error::None;
}

// Copies a file's bytes from `skip` onwards by following its clusters through the FAT. It returns
// the count copied, which is smaller than `out` when the chain or the image ends early; that is no
// error, so callers must compare.
Result<size_t> classic_fat_read_chain(int fd, std::span<const uint8_t> fat, uint64_t data_start,
                                      uint32_t cluster_size, uint32_t first_cluster, uint32_t skip,
                                      std::span<uint8_t> out) {
  // Clusters 0 and 1 hold no data: a chain cannot start there.
  if (out.empty() || cluster_size == 0 || first_cluster < 2 || first_cluster > kImageClusterLast)
    return size_t{0};
  size_t done = 0;
  uint64_t left_to_skip = skip;
  uint32_t c = first_cluster;
  for (uint32_t visited = 1;; ++visited) {
    // Whole clusters are skipped without reading. With 1024-byte clusters and a skip of 2500, two
    // are passed and reading starts at byte 452 of the third, which has 572 bytes left.
    if (left_to_skip >= cluster_size) {
      left_to_skip -= cluster_size;
    } else {
      // Cluster 2 is the first one in the data area, hence c - 2.
      const uint64_t at = data_start + uint64_t{c - 2} * cluster_size + left_to_skip;
      const uint64_t room = cluster_size - left_to_skip;
      const size_t n = out.size() - done < room ? out.size() - done : static_cast<size_t>(room);
      left_to_skip = 0;
      Result<size_t> got = classic_read_at(fd, at, out.subspan(done, n));
      if (!got.ok()) return got.error;
      done += got.value;
      if (got.value < n) return done;
    }
    // Each entry takes 12 bits, so entry c starts at byte c * 1.5 rounded down. Cluster 5 reads
    // bytes 7 and 8 and keeps the upper 12 bits; cluster 4 reads bytes 6 and 7 and keeps the lower
    // 12.
    const size_t entry = size_t{c} + c / 2;
    if (entry + 1 >= fat.size() || done == out.size()) break;
    const uint16_t v = load_le16(&fat[entry]);
    const uint32_t next = (c & 1) ? v >> 4 : v & 0x0FFFu;
    // Free, reserved and end-of-chain values all stop the walk, and the bytes gathered so far are
    // returned.
    if (next < 2 || next > kImageClusterLast || visited >= kImageChainMax) break;
    c = next;
  }
  return done;
}

}  // namespace kz3
