// Archive fixtures: files served from memory through a FileHookTable that
// counts and can fail reads, and builders for every index layout.
#pragma once

#include <cerrno>
#include <map>
#include <string>

#include "assets/arc/archive.h"
#include "support.h"

namespace kz3::test {

// Backs archive_open with byte vectors held in a map, so tests can choose a file's exact bytes,
// count its reads and fail one of them. ArcEnv stores the bytes under a name and opens them
// through the io record, which points at the hooks, the file context and the diagnostic recorder
// inside the same object. Because those are raw self-pointers, neither ArcEnv nor MemFiles may be
// copied or moved once built. The builders write the index first and the entry data behind it,
// with offsets counted from the start of the file.
struct MemFiles {
  std::map<std::string, Bytes> files;
  int opens = 0;
  int reads = 0;
  // The counter is raised before it is compared, so it starts at 1 and the default of -1 matches
  // no read.
  int fail_read = -1;  // the read with this number (from 1) fails
  FileHookTable hooks;

  MemFiles() {
    hooks.ctx = this;
    hooks.open_rb = [](void* ctx, FileAccessContext& fac, std::string_view path) -> Result<FILE*> {
      auto* m = static_cast<MemFiles*>(ctx);
      auto it = m->files.find(std::string(path));
      if (it == m->files.end()) {
        errno = ENOENT;
        fac.last_errno = ENOENT;
        return Error::NativeFailure;
      }
      ++m->opens;
      Bytes& b = it->second;
      // An empty file goes through /dev/null, which reads as end of file at once, because fmemopen
      // may refuse a size of 0. Otherwise the stream reads the map's own buffer, so those bytes
      // must not be replaced while the stream is open.
      FILE* f = b.empty() ? fopen("/dev/null", "rb") : fmemopen(b.data(), b.size(), "rb");
      if (!f) return Error::NativeFailure;
      return f;
    };
    hooks.seek = [](void*, FILE* f, int64_t off, SeekOrigin o) {
      return fseeko(f, off, static_cast<int>(o));
    };
    hooks.tell = [](void*, FILE* f) -> int64_t { return ftello(f); };
    hooks.read = [](void* ctx, FILE* f, void* buf, size_t n) {
      auto* m = static_cast<MemFiles*>(ctx);
      // A request for 0 bytes answers 0, as fread does for an empty item, and takes no read
      // number.
      if (n == 0) return 0;
      if (++m->reads == m->fail_read) {
        errno = EIO;
        return 0;
      }
      // Clearing errno first tells a short read from an I/O error: at end of file it stays 0.
      errno = 0;
      return fread(buf, 1, n, f) == n ? 1 : 0;
    };
    hooks.close = [](void*, FILE* f) { return fclose(f); };
  }
};

// Records every archive diagnostic and prints it through arc_diag_report.
struct ArcDiags {
  LogCapture log;
  std::vector<ArchiveDiagnostic> seen;
  static Error fn(void* ctx, const ArchiveDiagnostic& d) {
    auto* s = static_cast<ArcDiags*>(ctx);
    s->seen.push_back(d);
    return arc_diag_report(&s->log.console, d);
  }
  ArchiveDiagHook hook() { return {this, fn}; }
};

// An environment for archive_open: files, diagnostics, the io record.
struct ArcEnv {
  MemFiles files;
  ArcDiags diags;
  FileAccessContext fac;
  ArchiveIo io;
  explicit ArcEnv(Allocator a = {}) {
    fac.allocator = a;
    io.fac = &fac;
    io.diag = diags.hook();
    io.hooks = &files.hooks;
  }
  Result<ArchiveHandle*> open(const std::string& name, const Bytes& bytes, GameId game,
                              uint32_t flags) {
    files.files[name] = bytes;
    return archive_open(io, name, game, flags);
  }
};

struct Item {
  std::string name;
  Bytes data;
};

// Lays the entries' data out after an index of `entry_size` bytes each.
inline std::vector<uint32_t> offsets_after(uint32_t index_end, const std::vector<Item>& items) {
  std::vector<uint32_t> out;
  uint32_t at = index_end;
  for (const Item& i : items) {
    // With an index ending at 100 and sizes 10, 20, 30 and 40, the offsets are 100, 110, 130 and
    // 160.
    out.push_back(at);
    at += static_cast<uint32_t>(i.data.size());
  }
  return out;
}

inline void append_data(Bytes& f, const std::vector<Item>& items) {
  for (const Item& i : items) append(f, i.data);
}

// The probed ARC layout: name width n, the two u32 fields in either order,
// name, offset and size keys.
inline Bytes build_arc(uint32_t n, bool size_first, uint8_t name_key, uint32_t okey,
                       uint32_t skey, const std::vector<Item>& items, size_t pad_to = 0) {
  const uint32_t f = n + 8;
  Bytes out;
  put32(out, 0, static_cast<uint32_t>(items.size()));
  const auto offs = offsets_after(4 + f * static_cast<uint32_t>(items.size()), items);
  for (size_t k = 0; k < items.size(); ++k) {
    const size_t at = 4 + k * f;
    out.resize(at + f, 0);
    for (uint32_t j = 0; j < n; ++j) {
      // Padding is XORed too, so it shows up as the key byte itself. A name of n bytes or more is
      // cut and gets no NUL.
      const uint8_t c = j < items[k].name.size() ? static_cast<uint8_t>(items[k].name[j]) : 0;
      out[at + j] = c ^ name_key;
    }
    const uint32_t size = static_cast<uint32_t>(items[k].data.size()) ^ skey;
    const uint32_t off = offs[k] ^ okey;
    put32(out, at + n, size_first ? size : off);
    put32(out, at + n + 4, size_first ? off : size);
  }
  append_data(out, items);
  // The filler follows the last entry and belongs to none. Small archives need it because the
  // layout probe reads 792 bytes.
  if (out.size() < pad_to) out.resize(pad_to, 0xEE);
  return out;
}

// The caller passes both header words, and a ^ b must equal the number of items: 0x1234 ^ 0x1236
// is 2. Sizes and offsets are XORed with b.
inline Bytes build_dat(uint32_t a, uint32_t b, uint8_t name_key, const std::vector<Item>& items) {
  Bytes out;
  put32(out, 0, a);
  put32(out, 4, b);
  const auto offs = offsets_after(8 + 28 * static_cast<uint32_t>(items.size()), items);
  for (size_t k = 0; k < items.size(); ++k) {
    const size_t at = 8 + k * 28;
    out.resize(at + 28, 0);
    put32(out, at, static_cast<uint32_t>(items[k].data.size()) ^ b);
    put32(out, at + 4, offs[k] ^ b);
    for (uint32_t j = 0; j < 20; ++j) {
      const uint8_t c = j < items[k].name.size() ? static_cast<uint8_t>(items[k].name[j]) : 0;
      out[at + 8 + j] = c ^ name_key;
    }
  }
  append_data(out, items);
  return out;
}

struct AudioItem {
  std::string name;
  uint16_t type;
  Bytes data;
};

// The packed form leaves out the two bytes after the type, so a record takes 38 bytes instead of
// 40. Names must fit in 16 bytes, since they are copied without a bound and the type comes next.
inline Bytes build_awd(bool packed, const std::vector<AudioItem>& items) {
  const uint32_t h = packed ? 18 : 20;
  const uint32_t e = h + 20;
  Bytes out;
  put32(out, 0, static_cast<uint32_t>(items.size()));
  uint32_t at_data = 4 + e * static_cast<uint32_t>(items.size());
  for (size_t k = 0; k < items.size(); ++k) {
    const size_t at = 4 + k * e;
    out.resize(at + e, 0);
    std::memcpy(out.data() + at, items[k].name.data(), items[k].name.size());
    put16(out, at + 16, items[k].type);
    put32(out, at + h, at_data);
    put32(out, at + h + 4, static_cast<uint32_t>(items[k].data.size()));
    // The value differs per entry, 101 for the second, so a test can tell whose record was read.
    put32(out, at + h + 8, 100 + static_cast<uint32_t>(k));
    put32(out, at + h + 12, 0xFFFFFFFF);
    at_data += static_cast<uint32_t>(items[k].data.size());
  }
  for (const AudioItem& i : items) append(out, i.data);
  return out;
}

// Names may fill 32 bytes with no NUL but not more, or they would run into the offset field. The
// item's type is not written.
inline Bytes build_awf(const std::vector<AudioItem>& items) {
  Bytes out;
  put32(out, 0, static_cast<uint32_t>(items.size()));
  uint32_t at_data = 4 + 52 * static_cast<uint32_t>(items.size());
  for (size_t k = 0; k < items.size(); ++k) {
    const size_t at = 4 + k * 52;
    out.resize(at + 52, 0);
    std::memcpy(out.data() + at, items[k].name.data(), items[k].name.size());
    put32(out, at + 32, at_data);
    put32(out, at + 36, static_cast<uint32_t>(items[k].data.size()));
    at_data += static_cast<uint32_t>(items[k].data.size());
  }
  for (const AudioItem& i : items) append(out, i.data);
  return out;
}

}  // namespace kz3::test
