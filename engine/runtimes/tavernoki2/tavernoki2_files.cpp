// runtimes/tavernoki2/tavernoki2_files.cpp: where the game's files come from:
// the game folder (names found without regard to ASCII case) and the four
// archives beside it, read whole on first use; the LZSS decoder that keeps
// the tail of its ring between streams; and the three hooks through which
// the core VM and the sound code obtain files.
#include <cerrno>
#include <cstring>

#include "core/ascii.h"
#include "core/byte_order.h"
#include "files/file.h"
#include "runtimes/tavernoki2/tavernoki2.h"

namespace kz3 {
namespace {

// Lookups answer in three ways: an error, a miss with neither error nor bytes, or a hit. The
// folder search and the archive search report a plain miss, and the functions built on them choose
// between trying the next source and turning the miss into an error. An archive stays in its slot
// of the file set after the first read, and what is handed out is a copy or a decoded stream with
// its own storage. Compressed loads through one reader share its ring, so the order in which they
// run is part of their input.
constexpr size_t kArcEntry = 28;
constexpr size_t kArcName = 20;
constexpr uint32_t kRingFill = 4078;

bool names_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_equal_any_case(a, b);
}

Tavernoki2Found not_found() { return {}; }
Tavernoki2Found failed(Error e) {
  Tavernoki2Found f;
  f.error = e;
  return f;
}
Tavernoki2Found found(OwnedBytes b) {
  Tavernoki2Found f;
  f.bytes = std::move(b);
  f.found = true;
  return f;
}

// A growing output of the decoder: capacity + capacity / 2 + 128 at a time.
struct LzssOut {
  // Capacities run 0, 128, 320, 608 and so on. cap must stay the exact size of the block, because
  // it is what allocator_free is given.
  Allocator a;
  uint8_t* p = nullptr;
  size_t size = 0;
  size_t cap = 0;
  bool push(uint8_t c) {
    if (size == cap) {
      const size_t grown = cap + cap / 2 + 128;
      auto* q = static_cast<uint8_t*>(allocator_alloc(a, grown, 1));
      // The old block is still held when growth fails, so the caller has to call drop() before it
      // returns.
      if (!q) return false;
      if (p) {
        std::memcpy(q, p, size);
        allocator_free(a, p, cap, 1);
      }
      p = q;
      cap = grown;
    }
    p[size++] = c;
    return true;
  }
  // size and cap keep their values, so nothing may be pushed after this.
  void drop() {
    if (p) allocator_free(a, p, cap, 1);
    p = nullptr;
  }
};

}  // namespace

Tavernoki2Found tavernoki2_find_file(Tavernoki2FileSet& fs, std::string_view name) {
  // A name with a separator is an error and not a miss, which stops tavernoki2_find_data_file from
  // going on to the archive with it.
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      name == "." || name == "..")
    return failed(Error::UnsupportedTavernoki2AssetPath);
  DirReader dir(fs.game_dir, ".");
  if (!dir.ok()) return failed(error_from_errno(errno));
  DirReader::Entry e;
  // next() returning false can mean the end or a failure; with errno cleared first, a nonzero
  // value after the loop means the listing failed.
  errno = 0;
  while (dir.next(&e)) {
    if (!names_equal(e.name, name)) continue;
    // The file is opened by the spelling on disk, not by the requested one. If two names differ
    // only in case, the first one listed wins.
    Result<OwnedBytes> bytes = file_read_at(fs.allocator, fs.game_dir, e.name,
                                            static_cast<size_t>(kTavernoki2DataFileLimit));
    if (!bytes.ok()) return failed(bytes.error);
    return found(std::move(bytes.value));
  }
  if (errno != 0) return failed(error_from_errno(errno));
  return not_found();
}

Result<OwnedBytes> tavernoki2_lzss_decode(uint8_t* ring, Allocator a,
                                          std::span<const uint8_t> in) {
  // Only bytes 0 to 4077 are cleared. The last 18 of the 4096 keep what earlier streams wrote, and
  // a reference can read them, so the caller must pass the same initialised ring each time.
  std::memset(ring, 0, kRingFill);
  uint32_t r = kRingFill;
  LzssOut out{a};
  size_t at = 0;
  while (at < in.size()) {
    const uint8_t flags = in[at++];
    // Flag bits are used from the lowest up: 1 is a literal byte, 0 a two-byte reference. There is
    // no end mark; the stream ends where the input does, even with flag bits left over.
    for (int bit = 0; bit < 8 && at < in.size(); ++bit) {
      if (flags & (1u << bit)) {
        const uint8_t c = in[at++];
        if (!out.push(c)) {
          out.drop();
          return Error::OutOfMemory;
        }
        ring[r] = c;
        r = (r + 1) & 0xFFF;
        continue;
      }
      if (in.size() - at < 2) {
        at = in.size();  // an incomplete reference is dropped
        break;
      }
      const uint8_t b0 = in[at], b1 = in[at + 1];
      at += 2;
      // The position has 12 bits, its upper four taken from the top of b1. Bytes EE F2 give
      // position 0xFEE, which is 4078, and length 2 + 3 = 5.
      uint32_t pos = b0 | ((b1 & 0xF0u) << 4);
      const uint32_t len = (b1 & 0x0Fu) + 3;
      // The copy must go byte by byte, since the source may run into bytes written by this same
      // reference: a position one behind r repeats the last byte len times.
      for (uint32_t i = 0; i < len; ++i) {
        const uint8_t c = ring[pos];
        pos = (pos + 1) & 0xFFF;
        if (!out.push(c)) {
          out.drop();
          return Error::OutOfMemory;
        }
        ring[r] = c;
        r = (r + 1) & 0xFFF;
      }
    }
  }
  // The block passes to the result along with its capacity. Empty input gives a null pointer and
  // size 0.
  return OwnedBytes(a, out.p, out.size, out.cap);
}

Tavernoki2Found tavernoki2_archive_find(Tavernoki2ArchiveReader& r, uint32_t k,
                                        std::string_view name, bool decompress) {
  OwnedBytes& slot = r.files->archives[k];
  // A null slot means not yet read. A failed read leaves it null, so the next lookup tries again.
  if (!slot.data()) {
    Tavernoki2Found arc = tavernoki2_find_file(*r.files, r.names[k]);
    if (arc.error != Error::None) return failed(arc.error);
    if (!arc.found) return failed(Error::MissingTavernoki2Archive);
    slot = std::move(arc.bytes);
    // An empty archive file still counts as read.
    if (!slot.data()) {
      Result<OwnedBytes> empty = OwnedBytes::make(r.files->allocator, 0);
      if (!empty.ok()) return failed(empty.error);
      slot = std::move(empty.value);
    }
  }
  const uint8_t* file = slot.data();
  const uint64_t len = slot.size();
  if (len < 4) return failed(Error::TruncatedTavernoki2Archive);
  const uint64_t count = load_le32(file);
  // Dividing the space left gives the largest possible count: a 60-byte file has room for (60 - 4)
  // / 28 = 2 entries. The length test above keeps the subtraction from wrapping.
  if (count > (len - 4) / kArcEntry) return failed(Error::TruncatedTavernoki2Archive);
  for (uint64_t i = 0; i < count; ++i) {
    // An entry is 20 masked name bytes, then the size at byte 20 and the offset at byte 24.
    const uint8_t* e = file + 4 + kArcEntry * i;
    char entry_name[kArcName];
    size_t n = 0;
    // The name ends at the first byte that unmasks to zero, or fills all 20 bytes with no
    // terminator, hence the explicit length n.
    for (; n < kArcName; ++n) {
      entry_name[n] = static_cast<char>(e[n] ^ kTavernoki2ArcKeys.name);
      if (entry_name[n] == '\0') break;
    }
    if (!names_equal(std::string_view(entry_name, n), name)) continue;
    const uint64_t size = load_le32(e + 20) ^ kTavernoki2ArcKeys.size;
    const uint64_t offset = load_le32(e + 24) ^ kTavernoki2ArcKeys.offset;
    // Offsets count from the start of the file. The offset is tested first because len - offset
    // would wrap otherwise; with len 1000 and offset 990, a size of 20 fails against the 10 bytes
    // left.
    if (offset > len || size > len - offset) return failed(Error::Tavernoki2ArchiveEntryOutsideFile);
    const std::span<const uint8_t> member(file + offset, size);
    if (decompress) {
      Result<OwnedBytes> d = tavernoki2_lzss_decode(r.lzss_ring, r.allocator, member);
      if (!d.ok()) return failed(d.error);
      return found(std::move(d.value));
    }
    // An empty member is a hit without bytes, not a miss.
    if (size == 0) return found(OwnedBytes());
    Result<OwnedBytes> copy = OwnedBytes::copy_of(r.allocator, member);
    if (!copy.ok()) return failed(Error::OutOfMemory);
    return found(std::move(copy.value));
  }
  return not_found();
}

// A loose file takes precedence over the archive member of the same name and is returned as it
// stands, even when data_compressed is set. A miss in both places becomes an error, so callers get
// either bytes or an error.
Tavernoki2Found tavernoki2_find_data_file(Tavernoki2ArchiveReader& r, std::string_view name) {
  Tavernoki2Found f = tavernoki2_find_file(*r.files, name);
  if (f.error != Error::None || f.found) return f;
  if (r.data_archive) {
    f = tavernoki2_archive_find(r, kT2ArcData, name, r.data_compressed != 0);
    if (f.error != Error::None || f.found) return f;
  }
  return failed(Error::MissingTavernoki2File);
}

Tavernoki2Found tavernoki2_load_file(Tavernoki2Runtime& rt, std::string_view name) {
  Tavernoki2Found f = tavernoki2_find_file(rt.machine->files, name);
  if (f.error == Error::None && !f.found) return failed(Error::MissingTavernoki2Voice);
  return f;
}

// The returned span points into resource_buffer and lasts until the next successful open on this
// machine. A failed open leaves the previous buffer alone.
Result<std::span<const uint8_t>> tavernoki2_open_resource(Tavernoki2Machine& m, uint32_t kind,
                                                          std::string_view name) {
  Tavernoki2Found f;
  if (kind == 1) {
    f = m.host_callbacks.load_file(*m.host_callbacks.context, name);
  } else if (m.archives.music_archive) {
    f = tavernoki2_archive_find(m.archives, kT2ArcMusic, name, false);
  } else {
    f = tavernoki2_find_file(m.files, name);
  }
  if (f.error != Error::None) return f.error;
  if (!f.found) return Error::MissingTavernoki2File;
  // The answer stays the machine's: the previous one goes.
  m.resource_buffer = std::move(f.bytes);
  return std::span<const uint8_t>(m.resource_buffer.data(), m.resource_buffer.size());
}

Tavernoki2Resource tavernoki2_load_resource(Tavernoki2Machine& m, uint32_t kind,
                                            std::string_view name) {
  Tavernoki2Resource out;
  Tavernoki2ArchiveReader& r = m.archives;
  Tavernoki2Found f;
  uint8_t source = 1;
  if (kind & 1) {
    f = tavernoki2_find_data_file(r, name);
  } else {
    source = 2;
    if (r.mes_archive) {
      f = tavernoki2_archive_find(r, kT2ArcMes, name, r.mes_compressed != 0);
      if (f.error == Error::None && !f.found) {
        // With compressed archives a miss falls back to a loose file, which is used undecoded;
        // with plain ones the miss is final.
        f = r.mes_compressed ? tavernoki2_find_file(m.files, name)
                             : failed(Error::MissingTavernoki2File);
        if (f.error == Error::None && !f.found) f = failed(Error::MissingTavernoki2File);
      }
    } else {
      f = tavernoki2_find_file(m.files, name);
      if (f.error == Error::None && !f.found) f = failed(Error::MissingTavernoki2File);
      // With no archive in use, the loose file itself is the compressed stream.
      if (f.found && r.mes_compressed) {
        Result<OwnedBytes> d = tavernoki2_lzss_decode(r.lzss_ring, r.allocator, f.bytes.bytes());
        f = d.ok() ? found(std::move(d.value)) : failed(d.error);
      }
    }
  }
  if (f.error != Error::None) {
    out.error = f.error;
    return out;
  }
  Tavernoki2TraceEvent e;
  e.kind = 5;
  e.name = name;
  e.size = f.bytes.size();
  e.source = source;
  // The event carries the size after decoding. If the host refuses it, the load fails and the
  // bytes are released with f.
  if (Error err = m.host_callbacks.trace_event(*m.host_callbacks.context, e); err != Error::None) {
    out.error = err;
    return out;
  }
  out.name = name;
  out.bytes = std::move(f.bytes);
  out.owned = 1;
  return out;
}

Error tavernoki2_free_resource(Tavernoki2Machine&, Tavernoki2Resource& r) {
  r.bytes.reset();
  return Error::None;
}

}  // namespace kz3
