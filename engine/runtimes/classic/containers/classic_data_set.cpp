// classic_data_set.cpp: the classic data set's loader. After the folder scan
// it looks for the hashed system archive (a single file, else a group of
// numbered disks) and reads the numbered volume sets' chains of files,
// listing each file's own index when it has one. Only headers and indexes
// are read here; file contents are read on demand.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtimes/classic/containers/classic_containers_private.h"
#include "runtimes/classic/containers/classic_data.h"

namespace kz3 {
namespace {

constexpr uint64_t kLoadArchiveMin = 512;
constexpr uint64_t kLoadDiskMin = 4096;
constexpr size_t kLoadDiskHead = 66;
constexpr uint64_t kLoadVolumeMin = 40;
constexpr size_t kLoadVolumeHeader = 20;
constexpr size_t kLoadVolumeName = 13;
constexpr uint32_t kLoadVolumesMax = 100;  // .000 to .099
constexpr size_t kLoadIndexEntry = 20;
constexpr uint32_t kLoadIndexMax = 2048;

// The size of a loose file of the map; an error when it cannot be opened.
Result<uint64_t> load_size_of(const ClassicDataSet& ds, std::string_view path) {
  Result<int> fd = classic_open_beneath({ds.folder_fd, ds.files}, path);
  if (!fd.ok()) return fd.error;
  const ClassicFd guard(fd.value);
  return classic_file_size(fd.value);
}

Error load_add_segment(ClassicHashedArchive& ar, Allocator a, std::string_view path,
                       uint64_t start, uint64_t base, uint64_t length) {
  Result<OwnedBytes> p = OwnedBytes::copy_of(
      a, {reinterpret_cast<const uint8_t*>(path.data()), path.size()}, true);
  if (!p.ok()) return p.error;
  KZ3_TRY(ar.paths.push_back(std::move(p.value)));
  KZ3_TRY(ar.starts.push_back(start));
  KZ3_TRY(ar.bases.push_back(base));
  return ar.lengths.push_back(length);
}

// Reads the header of the archive gathered in `ar`: when valid it becomes
// the data set's archive.
Result<bool> load_take_archive(ClassicDataSet& ds, ClassicHashedArchive& ar) {
  Result<bool> valid = classic_archive_read_header(ds.allocator, {ds.folder_fd, ds.files}, ar);
  if (!valid.ok() || !valid.value) {
    classic_archive_free(ar);
    return valid;
  }
  ds.archive = std::move(ar);
  ds.archive_present = 1;
  return true;
}

// "QELSYS.DAT", then "SYSTEM.DAT": a file of at least 512 bytes that is the
// archive on its own.
Result<bool> load_single_archive(ClassicDataSet& ds) {
  for (std::string_view name : {"QELSYS.DAT", "SYSTEM.DAT"}) {
    const OwnedBytes* path = ds.host_files.find(name);
    if (!path) continue;
    Result<uint64_t> size = load_size_of(ds, path->text());
    if (!size.ok() || size.value < kLoadArchiveMin) continue;
    ClassicHashedArchive ar(ds.allocator);
    if (Error e = load_add_segment(ar, ds.allocator, path->text(), 0, 0, size.value);
        e != Error::None)
      return e;
    Result<bool> taken = load_take_archive(ds, ar);
    if (!taken.ok() || taken.value) return taken;
  }
  return false;
}

// Where the archive's bytes start in the group's first disk: after the
// boot data its first words describe, else at 0.
Result<uint64_t> load_disk_offset(const ClassicDataSet& ds, std::string_view path, uint64_t size) {
  Result<int> fd = classic_open_beneath({ds.folder_fd, ds.files}, path);
  if (!fd.ok()) return fd.error;
  const ClassicFd guard(fd.value);
  uint8_t head[kLoadDiskHead];
  Result<size_t> got = classic_read_at(fd.value, 0, head);
  if (!got.ok()) return got.error;
  if (got.value < 6) return uint64_t{0};
  const uint32_t n = load_le16(head);
  if (n < 1 || n > 16 || got.value < 4 * n + 2) return uint64_t{0};
  const uint64_t at = uint64_t{load_le16(head + 4 * n - 2)} + load_le16(head + 4 * n);
  return at >= 1024 && at + 512 < size ? at : 0;
}

// The DISKn.DAT group, then the DISKn.SP group: disks 1 to 9, A, B, C in
// turn while each is there and not empty.
Result<bool> load_disk_archive(ClassicDataSet& ds) {
  static constexpr char kDisks[] = "123456789ABC";
  for (std::string_view ext : {".DAT", ".SP"}) {
    char name[16] = "DISK";
    const auto disk_name = [&](size_t i) {
      name[4] = kDisks[i];
      std::memcpy(name + 5, ext.data(), ext.size());
      return std::string_view(name, 5 + ext.size());
    };
    const OwnedBytes* first = ds.host_files.find(disk_name(0));
    if (!first) continue;
    Result<uint64_t> size = load_size_of(ds, first->text());
    if (!size.ok() || size.value < kLoadDiskMin) continue;
    Result<uint64_t> offset = load_disk_offset(ds, first->text(), size.value);
    if (!offset.ok()) continue;
    ClassicHashedArchive ar(ds.allocator);
    uint64_t at = size.value - offset.value;
    KZ3_TRY(load_add_segment(ar, ds.allocator, first->text(), 0, offset.value, at));
    for (size_t i = 1; i + 1 < sizeof kDisks; ++i) {
      const OwnedBytes* path = ds.host_files.find(disk_name(i));
      if (!path) break;
      Result<uint64_t> n = load_size_of(ds, path->text());
      if (!n.ok() || n.value == 0) break;
      KZ3_TRY(load_add_segment(ar, ds.allocator, path->text(), at, 0, n.value));
      at += n.value;
    }
    Result<bool> taken = load_take_archive(ds, ar);
    if (!taken.ok() || taken.value) return taken;
  }
  return false;
}

// --- Volume sets ----------------------------------------------------------------

// One file of a volume stream: its header's name and where its data lies.
struct VolumeFile {
  std::string_view name;
  uint64_t data = 0;
  uint32_t size = 0;
};

// A volume shorter than it was when listed is passed over; other read
// errors end the load.
Error skip_short(Error e) { return e == Error::InvalidArchive ? Error::None : e; }

class VolumeLoad {
 public:
  VolumeLoad(ClassicDataSet& ds, ClassicVolumeSet& set)
      : ds_(ds), set_(set), folder_{ds.folder_fd, ds.files} {}

  Error read(uint64_t at, std::span<uint8_t> out) const {
    return classic_segments_read_at(folder_, set_.segments, at, out);
  }

  Error add(std::string_view name, uint64_t location, uint32_t size, ClassicCompression c) {
    Result<OwnedBytes> n = OwnedBytes::copy_of(
        ds_.allocator, {reinterpret_cast<const uint8_t*>(name.data()), name.size()}, true);
    if (!n.ok()) return n.error;
    for (uint8_t& b : n.value.bytes())
      if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 'a' + 'A');
    return set_.members.push_back(ClassicVolumeMember{std::move(n.value), location, size, c});
  }

  // An "mdataX" file of the stream: its members, or false to try the next
  // layout.
  Result<bool> mdata(const VolumeFile& f, std::span<const uint8_t> header) {
    if (f.size < 164 || !classic_mdata_marked(header, 0)) return false;
    const auto reader = [&](uint64_t at, std::span<uint8_t> out) -> Result<size_t> {
      // Within the file only: what lies past it is not the file's.
      if (at >= f.size) return size_t{0};
      const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), f.size - at));
      if (Error e = read(f.data + at, out.first(n)); e != Error::None) return e;
      return n;
    };
    OwnedBytes index;
    uint64_t end = 0;
    Result<bool> found =
        classic_mdata_find_index(ds_.allocator, header, 0, f.size, reader, &index, &end);
    if (!found.ok() || !found.value) return found;
    classic_mdata_unscramble(index.bytes(), ds_.keys.mdata_first, false);
    KZ3_TRY(classic_index24_entries(
        index.bytes(), [&](std::string_view name, uint32_t offset, uint32_t length) {
          if (end + offset + length > f.size) return Error::None;
          return add(name, f.data + end + offset, length, ClassicCompression::Stored);
        }));
    return true;
  }

  // A file with a 20-byte index scrambled by position.
  Result<bool> position(const VolumeFile& f, std::span<const uint8_t> header) {
    if (f.size < 22) return false;
    const uint64_t n = load_le16(header.data());
    const uint64_t data = 2 + kLoadIndexEntry * n;
    if (n < 1 || n > kLoadIndexMax || data >= f.size) return false;
    uint8_t first[kLoadIndexEntry];
    std::memcpy(first, header.data() + 2, sizeof first);
    classic_position_unscramble(first, ds_.keys.position);
    if (!classic_plausible_first_name(classic_field_text(first, 12))) return false;
    Result<OwnedBytes> index = OwnedBytes::make(ds_.allocator, kLoadIndexEntry * n);
    if (!index.ok()) return index.error;
    KZ3_TRY(read(f.data + 2, index.value.bytes()));
    classic_position_unscramble(index.value.bytes(), ds_.keys.position);
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* e = index.value.data() + i * kLoadIndexEntry;
      const std::string_view name = classic_field_text(e, 12);
      const uint64_t offset = load_le32(e + 14);
      const uint32_t length = load_le16(e + 18);
      if (name.empty() || data + offset + length > f.size) continue;
      KZ3_TRY(add(name, f.data + data + offset, length, ClassicCompression::Stored));
    }
    return true;
  }

  Error file(const VolumeFile& f) {
    uint8_t header[kClassicHeaderBytes];
    const size_t n = f.size < sizeof header ? f.size : sizeof header;
    KZ3_TRY(read(f.data, {header, n}));
    const std::span<const uint8_t> h(header, n);
    Result<bool> listed = mdata(f, h);
    if (!listed.ok()) return listed.error;
    if (!listed.value) {
      listed = position(f, h);
      if (!listed.ok()) return listed.error;
    }
    if (listed.value) return Error::None;
    const bool marked = f.size > 1 && (header[0] == 'N' || header[0] == 'P');
    return add(f.name, f.data, f.size,
               marked ? ClassicCompression::Marker : ClassicCompression::Stored);
  }

  // Walks the chain of headers from the stream's start.
  Error chain(uint64_t length) {
    for (uint64_t at = 0; at + kLoadVolumeHeader <= length;) {
      uint8_t h[kLoadVolumeHeader];
      if (Error e = read(at, h); e != Error::None) return skip_short(e);
      const std::string_view name = classic_field_text(h, kLoadVolumeName);
      const uint32_t size = load_le32(h + 16);
      const uint64_t data = at + kLoadVolumeHeader;
      if (name.size() < 3 || !classic_printable(name) || size == 0 || data + size > length)
        break;
      // A volume that came up short lists nothing more of its file.
      if (Error e = file({name, data, size}); e != Error::None) KZ3_TRY(skip_short(e));
      at = data + size;
    }
    return Error::None;
  }

 private:
  ClassicDataSet& ds_;
  ClassicVolumeSet& set_;
  ClassicFolder folder_;
};

// The volumes of one stem: STEM.000, STEM.001, ... up to the first missing.
Result<uint64_t> load_volume_segments(ClassicDataSet& ds, std::string_view stem,
                                      ClassicJoinedFile& out) {
  uint64_t length = 0;
  char name[kClassicNameLookupMax + 8];
  if (stem.size() > kClassicNameLookupMax - 4) return uint64_t{0};
  std::memcpy(name, stem.data(), stem.size());
  for (uint32_t k = 0; k < kLoadVolumesMax; ++k) {
    const size_t n = stem.size();
    name[n] = '.';
    name[n + 1] = '0';
    name[n + 2] = static_cast<char>('0' + k / 10);
    name[n + 3] = static_cast<char>('0' + k % 10);
    const OwnedBytes* path = ds.host_files.find({name, n + 4});
    if (!path) break;
    Result<uint64_t> size = load_size_of(ds, path->text());
    if (!size.ok()) break;
    Result<OwnedBytes> p = OwnedBytes::copy_of(ds.allocator, path->bytes(), true);
    if (!p.ok()) return p.error;
    KZ3_TRY(out.paths.push_back(std::move(p.value)));
    KZ3_TRY(out.starts.push_back(length));
    KZ3_TRY(out.lengths.push_back(size.value));
    length += size.value;
  }
  return length;
}

Error load_volume_sets(ClassicDataSet& ds) {
  // The stems in name byte order, so that the sets come in the same order
  // whatever order the folders were listed in.
  ClassicArray<std::string_view> stems(ds.allocator);
  for (const ClassicHostFile& f : ds.host_files.files()) {
    const std::string_view name = f.name.text();
    if (name.size() > 4 && name.substr(name.size() - 4) == ".000")
      KZ3_TRY(stems.push_back(name.substr(0, name.size() - 4)));
  }
  std::sort(stems.begin(), stems.end());
  for (std::string_view stem : stems) {
    ClassicVolumeSet set(ds.allocator);
    Result<uint64_t> length = load_volume_segments(ds, stem, set.segments);
    if (!length.ok()) return length.error;
    if (set.segments.paths.empty() || length.value < kLoadVolumeMin) continue;
    VolumeLoad load(ds, set);
    KZ3_TRY(load.chain(length.value));
    if (!set.members.empty()) KZ3_TRY(ds.volume_sets.push_back(std::move(set)));
  }
  return Error::None;
}

Error load_all(ClassicDataSet& ds) {
  KZ3_TRY(classic_scan_folder(ds, ds.game_folder.text(), 0));
  const int fd = open(reinterpret_cast<const char*>(ds.game_folder.data()),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const Error e = error_from_errno(errno);
    // No folder: nothing in it (the scan found nothing either).
    return e == Error::FileNotFound || e == Error::NotDir ? Error::None : e;
  }
  ds.folder_fd = fd;
  Result<bool> single = load_single_archive(ds);
  if (!single.ok()) return single.error;
  if (!single.value) {
    Result<bool> disks = load_disk_archive(ds);
    if (!disks.ok()) return disks.error;
  }
  return load_volume_sets(ds);
}

}  // namespace

Result<ClassicDataSet*> classic_machine_load(Allocator a, std::string_view game_folder,
                                             const ClassicFileOps* files) {
  auto* ds = allocator_new<ClassicDataSet>(a);
  if (!ds) return Error::OutOfMemory;
  Error e = classic_data_set_init(ds, a, game_folder, files);
  if (e == Error::None) e = load_all(*ds);
  if (e != Error::None) {
    classic_data_set_free(ds);
    return e;
  }
  return ds;
}

void classic_free_volume(ClassicVolumeSet& v) {
  v.segments.paths.reset();
  v.segments.starts.reset();
  v.segments.lengths.reset();
  v.members.reset();
}

void classic_data_set_free(ClassicDataSet* d) {
  if (!d) return;
  const Allocator a = d->allocator;
  if (d->folder_fd >= 0) close(d->folder_fd);
  for (ClassicVolumeSet& v : d->volume_sets) classic_free_volume(v);
  if (d->archive_present) classic_archive_free(d->archive);
  d->~ClassicDataSet();
  std::memset(static_cast<void*>(d), 0xAA, sizeof *d);
  allocator_free(a, d, sizeof *d, alignof(ClassicDataSet));
}

}  // namespace kz3
