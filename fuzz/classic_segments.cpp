// fuzz_classic_segments: segment files, their lists and ranges from the
// input; the joined file's and the hashed archive's range reads against a
// plain model over the files' bytes held in memory, then the archive's
// header read over the same segments, whose tables must agree with it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtimes/classic/containers/classic_containers.h"

namespace {

struct Segment {
  std::string path;
  uint64_t start = 0, length = 0, base = 0;
  std::vector<uint8_t> bytes;
};

// A folder of its own for the process, removed at its exit.
char segment_folder_path[64] = "/tmp/kz3-fuzz-segments-XXXXXX";

void segment_folder_remove() { std::filesystem::remove_all(segment_folder_path); }

std::string segment_folder() {
  static const bool made = [] {
    if (!mkdtemp(segment_folder_path)) std::abort();
    std::atexit(segment_folder_remove);
    return true;
  }();
  (void)made;
  return segment_folder_path;
}

// The range read over in-memory files: the same walk, no file system.
kz3::Error model_read(const std::vector<Segment>& segs, bool bases, uint64_t offset, size_t n,
                      std::vector<uint8_t>* out) {
  out->assign(n, 0);
  uint64_t o = offset;
  size_t done = 0;
  for (size_t i = 0; i < segs.size() && done < n; ++i) {
    const Segment& s = segs[i];
    const uint64_t end = s.length > UINT64_MAX - s.start ? UINT64_MAX : s.start + s.length;
    if (o >= end) continue;
    if (o < s.start) return kz3::Error::InvalidArchive;
    uint64_t at = o - s.start;
    if (bases) {
      if (s.base > UINT64_MAX - at) return kz3::Error::Unseekable;
      at += s.base;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n - done, end - o));
    if (at > s.bytes.size() || s.bytes.size() - at < want) return kz3::Error::InvalidArchive;
    std::memcpy(out->data() + done, s.bytes.data() + at, want);
    done += want;
    o += want;
  }
  return done == n ? kz3::Error::None : kz3::Error::InvalidArchive;
}

kz3::OwnedBytes text(const std::string& s) {
  return kz3::OwnedBytes::copy_of({}, {reinterpret_cast<const uint8_t*>(s.data()), s.size()}, true)
      .value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string root = segment_folder();
  const int folder = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) std::abort();
  // Up to four segments: a gap (or overlap) before each, its length, its
  // base and its file's bytes.
  std::vector<Segment> segs;
  size_t at = 1;
  uint64_t next = 0;
  for (size_t i = 0; i < (data[0] & 3) + 1u && at + 7 <= size; ++i) {
    Segment s;
    s.path = "SEG" + std::to_string(i);
    const int gap = static_cast<int8_t>(data[at]);
    s.start = gap < 0 && next < static_cast<uint64_t>(-gap) ? 0 : next + gap;
    s.length = data[at + 1] | data[at + 2] << 8;
    s.base = data[at + 3];
    size_t n = data[at + 4] | data[at + 5] << 8;
    at += 6;
    n = std::min(n, size - at);
    s.bytes.assign(data + at, data + at + n);
    at += n;
    next = s.start + s.length;
    const std::string path = root + "/" + s.path;
    // A new file rather than one cut to nothing: rewriting a truncated file
    // makes ext4 write it out at close.
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || (n && write(fd, s.bytes.data(), n) != static_cast<ssize_t>(n))) std::abort();
    close(fd);
    segs.push_back(std::move(s));
  }
  kz3::ClassicJoinedFile joined;
  kz3::ClassicHashedArchive archive;
  for (const Segment& s : segs) {
    if (joined.paths.push_back(text(s.path)) != kz3::Error::None ||
        joined.starts.push_back(s.start) != kz3::Error::None ||
        joined.lengths.push_back(s.length) != kz3::Error::None ||
        archive.paths.push_back(text(s.path)) != kz3::Error::None ||
        archive.starts.push_back(s.start) != kz3::Error::None ||
        archive.bases.push_back(s.base) != kz3::Error::None ||
        archive.lengths.push_back(s.length) != kz3::Error::None)
      std::abort();
  }
  const kz3::ClassicFolder dir{folder};
  // Ranges from what is left of the input.
  for (int r = 0; r < 4 && at + 4 <= size; ++r, at += 4) {
    const uint64_t offset = data[at] | data[at + 1] << 8;
    const size_t n = data[at + 2] | data[at + 3] << 8;
    for (const bool bases : {false, true}) {
      std::vector<uint8_t> got(n, 0), want;
      const kz3::Error e = bases ? kz3::classic_archive_read_at(dir, archive, offset, got)
                                 : kz3::classic_segments_read_at(dir, joined, offset, got);
      const kz3::Error m = model_read(segs, bases, offset, n, &want);
      if (e != m || (e == kz3::Error::None && got != want)) __builtin_trap();
    }
  }
  kz3::Result<bool> header = kz3::classic_archive_read_header({}, dir, archive);
  if (!header.ok()) __builtin_trap();
  if (header.value) {
    std::vector<uint8_t> head(258);
    if (model_read(segs, true, 0, head.size(), &head) != kz3::Error::None) __builtin_trap();
    const size_t n = head[256] | head[257] << 8;
    bool seen[256] = {};
    for (uint8_t v : archive.hash_table) {
      if (seen[v]) __builtin_trap();
      seen[v] = true;
    }
    if (n < 16 || n > 8192 || archive.name_hashes.size() != n || archive.entries.size() != 6 * n)
      __builtin_trap();
  }
  kz3::classic_archive_free(archive);
  close(folder);
  return 0;
}
