// classic_archive.cpp: logical files held by several segment files (numbered
// volumes, or a system archive lying inside other files) and the header of
// the hashed system archive. Every read opens the segment files it needs
// beneath the game folder's handle and closes them again.
#include <cstring>

#include "core/byte_order.h"
#include "runtimes/classic/containers/classic_containers.h"
#include "runtimes/classic/containers/classic_containers_private.h"

namespace kz3 {
namespace {

// Turns a range of logical bytes into reads from the segment files that hold it, for plain joined
// files and for the system archive alike. The archive's header is loaded through the same read, so
// its tables may straddle segments. The caller fills the paths, starts, bases and lengths first;
// the header reader then adds the hash table, name hashes and entries, and freeing empties them
// all.
constexpr size_t kArchiveHashTable = 256;
constexpr size_t kArchiveHead = 258;  // the hash table and the count
constexpr size_t kArchiveEntry = 6;

// Borrowed views of parallel lists, index i describing one segment; the record they come from must
// outlive the read.
struct ArchiveSegments {
  std::span<const OwnedBytes> paths;
  std::span<const uint64_t> starts;
  std::span<const uint64_t> bases;  // empty: every segment's bytes start its file
  std::span<const uint64_t> lengths;
};

// Walks the segments once, in increasing order. With starts 0 and 100 and lengths 100 and 50, 20
// bytes at 90 come as 10 from byte 90 of the first and 10 from byte 0 of the second. An empty
// `out` succeeds without opening a file.
Error archive_read_segments(const ClassicFolder& folder, const ArchiveSegments& s, uint64_t offset,
                            std::span<uint8_t> out) {
  const size_t count = s.paths.size();
  if (s.starts.size() != count || s.lengths.size() != count ||
      (!s.bases.empty() && s.bases.size() != count))
    return Error::InvalidArchive;
  uint64_t o = offset;
  size_t done = 0;
  for (size_t i = 0; i < count && done < out.size(); ++i) {
    const uint64_t start = s.starts[i];
    // The end saturates, since a wrapped sum would make a huge segment look already passed.
    const uint64_t end = s.lengths[i] > UINT64_MAX - start ? UINT64_MAX : start + s.lengths[i];
    if (o >= end) continue;
    // Earlier segments are used up here, so an offset before this start lies in a gap.
    if (o < start) return Error::InvalidArchive;
    uint64_t at = o - start;
    if (!s.bases.empty()) {
      if (s.bases[i] > UINT64_MAX - at) return Error::Unseekable;
      at += s.bases[i];
    }
    Result<int> fd = classic_open_beneath(folder, s.paths[i].text());
    if (!fd.ok()) return fd.error;
    const ClassicFd guard(fd.value);
    const uint64_t room = end - o;
    const size_t want = out.size() - done < room ? out.size() - done : static_cast<size_t>(room);
    Result<size_t> got = classic_read_at(fd.value, at, out.subspan(done, want));
    if (!got.ok()) return got.error;
    if (got.value < want) return Error::InvalidArchive;
    done += want;
    o += want;
  }
  return done == out.size() ? Error::None : Error::InvalidArchive;
}

}  // namespace

Error classic_segments_read_at(const ClassicFolder& folder, const ClassicJoinedFile& file,
                               uint64_t offset, std::span<uint8_t> out) {
  return archive_read_segments(
      folder, {file.paths.span(), file.starts.span(), {}, file.lengths.span()}, offset, out);
}

Error classic_archive_read_at(const ClassicFolder& folder, const ClassicHashedArchive& archive,
                              uint64_t offset, std::span<uint8_t> out) {
  // A record without bases has none to add; its lists must still agree.
  if (archive.bases.empty() && !archive.paths.empty()) return Error::InvalidArchive;
  return archive_read_segments(
      folder,
      {archive.paths.span(), archive.starts.span(), archive.bases.span(), archive.lengths.span()},
      offset, out);
}

Result<bool> classic_archive_read_header(Allocator a, const ClassicFolder& folder,
                                         ClassicHashedArchive& archive) {
  uint8_t head[kArchiveHead];
  if (classic_archive_read_at(folder, archive, 0, head) != Error::None) return false;
  const uint32_t n = load_le16(head + kArchiveHashTable);
  if (n < kClassicArchiveCountMin || n > kClassicArchiveCountMax) return false;
  std::memcpy(archive.hash_table.data(), head, kArchiveHashTable);
  // 256 values without a repeat use each byte value exactly once, so the table must be a
  // permutation.
  bool seen[kArchiveHashTable] = {};
  for (uint8_t v : archive.hash_table) {
    if (seen[v]) return false;
    seen[v] = true;
  }
  Result<OwnedBytes> raw = OwnedBytes::make(a, size_t{2} * n);
  if (!raw.ok()) return raw.error;
  // A failed read of whatever cause makes the archive invalid; only the allocations answer an
  // error.
  if (classic_archive_read_at(folder, archive, kArchiveHead, raw.value.bytes()) != Error::None)
    return false;
  Result<OwnedArray<uint16_t>> hashes = OwnedArray<uint16_t>::make_for_overwrite(a, n);
  if (!hashes.ok()) return hashes.error;
  for (uint32_t i = 0; i < n; ++i) hashes.value[i] = load_le16(raw.value.data() + 2 * i);
  archive.name_hashes = std::move(hashes.value);
  Result<OwnedBytes> entries = OwnedBytes::make(a, kArchiveEntry * n);
  if (!entries.ok()) return entries.error;
  archive.entries = std::move(entries.value);
  // The entries follow the hashes: with n = 16 the hashes start at 258 and the 96 entry bytes at
  // 290. A false answer here leaves the tables loaded so far in the record.
  return classic_archive_read_at(folder, archive, kArchiveHead + size_t{2} * n,
                                 archive.entries.bytes()) == Error::None;
}

void classic_archive_free(ClassicHashedArchive& archive) {
  archive.paths.reset();
  archive.starts.reset();
  archive.bases.reset();
  archive.lengths.reset();
  archive.name_hashes.reset();
  archive.entries.reset();
  // This table lies inside the record, so it is zeroed, not released.
  archive.hash_table.fill(0);
}

}  // namespace kz3
