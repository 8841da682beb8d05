// assets/arc/open.cpp: opening a game archive: the header read through its
// byte source, the index read and decoded a block at a time into entries
// and their name slots, and the handle made and released. The metadata,
// the names and the name table are their own files; entry data is read
// later (data.cpp).
#include <cerrno>
#include <cstring>

#include "assets/arc/arc_private.h"
#include "core/ascii.h"
#include "core/buffer.h"
#include "core/byte_order.h"

namespace kz3 {
namespace {

// The index is read and decoded in blocks of about this size.
constexpr uint64_t kIndexBlockBytes = 32 * 1024;

// The byte source of an archive: its open file, or its image in memory.
struct Source {
  const ArchiveIo* io;
  FILE* file = nullptr;
  std::span<const uint8_t> memory{};
  uint64_t pos = 0;  // memory reads
};

Error report(const ArchiveIo& io, const ArchiveDiagnostic& d) {
  if (!io.diag.fn) return Error::None;
  return io.diag.fn(io.diag.ctx, d);
}

// Stores err in the file context even when no diagnostics hook is set. The message is strerror's
// own text, so a hook that wants to keep it must copy it.
void report_file_op(const ArchiveIo& io, ArchiveFileOp op, int err,
                    uint16_t line) {
  if (io.fac) io.fac->last_errno = err;
  const char* text = std::strerror(err);
  ArchiveDiagnostic d;
  d.tag = 0;
  d.message = text;
  d.message_len = std::strlen(text);
  d.op = op;
  d.err = err;
  d.line = line;
  (void)report(io, d);  // a failed operation answers its own code
}

Error src_seek(Source& s, int64_t offset, SeekOrigin origin, uint16_t line) {
  // In memory the offset counts from the start whatever the origin says, and a place past the end
  // is refused by the next read, not here.
  if (!s.file) {
    s.pos = static_cast<uint64_t>(offset);
    return Error::None;
  }
  // Cleared first, so that a hook that fails without setting errno is not reported with an older
  // error.
  errno = 0;
  if (s.io->hooks->seek(s.io->hooks->ctx, s.file, offset, origin) != 0) {
    report_file_op(*s.io, ArchiveFileOp::Seek, errno, line);
    return Error::BufferedSeekFailed;
  }
  return Error::None;
}

Error src_read(Source& s, void* buf, size_t n, uint16_t line) {
  if (n == 0) return Error::None;
  if (!s.file) {
    // The first test keeps the subtraction from wrapping: at place 96 of 100 bytes, 4 are left and
    // a read of 8 fails without moving the place.
    if (s.pos > s.memory.size() || s.memory.size() - s.pos < n)
      return Error::BufferedReadFailed;
    std::memcpy(buf, s.memory.data() + s.pos, n);
    s.pos += n;
    return Error::None;
  }
  errno = 0;
  if (s.io->hooks->read(s.io->hooks->ctx, s.file, buf, n) != 1) {
    report_file_op(*s.io, ArchiveFileOp::Read, errno, line);
    return Error::BufferedReadFailed;
  }
  return Error::None;
}

// Leaves the source at its start in both forms; open_common reads the header straight after this
// with no seek of its own.
Result<uint64_t> src_size(Source& s) {
  if (!s.file) {
    s.pos = 0;
    return static_cast<uint64_t>(s.memory.size());
  }
  if (Error e = src_seek(s, 0, SeekOrigin::End, 52); e != Error::None) return e;
  errno = 0;
  const int64_t size = s.io->hooks->tell(s.io->hooks->ctx, s.file);
  if (size < 0) {
    report_file_op(*s.io, ArchiveFileOp::Seek, errno, 52);
    return Error::BufferedSeekFailed;
  }
  if (Error e = src_seek(s, 0, SeekOrigin::Start, 57); e != Error::None) return e;
  return static_cast<uint64_t>(size);
}

// --- Building the index -----------------------------------------------------

struct Builder {
  const ArchiveIo& io;
  ArchiveHandle& a;
  ByteBuffer names;  // every entry's name, NUL-terminated
  ArchiveNameSlot* slots = nullptr;  // each entry's name-table slot
  uint8_t key = 0;  // Permuted20: runs on from entry to entry
  const uint8_t* base = nullptr;  // where the names of the entries made so far lie
};

// The name block has moved: the names of entries [0, made) follow it. Only
// addresses are compared here, the old block is never read.
void rebase_names(Builder& b, uint32_t made) {
  // Held as a number, since the old block may already be freed; a name 48 bytes into the old block
  // lands 48 bytes into the new one.
  const uintptr_t from = reinterpret_cast<uintptr_t>(b.base);
  const uint8_t* to = b.names.data();
  for (uint32_t i = 0; i < made; ++i) {
    ArchiveEntry& e = b.a.entries[i];
    e.name = reinterpret_cast<const char*>(to + (reinterpret_cast<uintptr_t>(e.name) - from));
  }
  b.base = to;
}

// Sends two messages, the name with its range and then the entry's number. The name passed in is
// the stored, upper-cased one, given with its length.
Error entry_past_end(Builder& b, uint32_t i, const uint8_t* raw, size_t n,
                     uint32_t offset, uint32_t size) {
  ArchiveDiagnostic d;
  d.name = reinterpret_cast<const char*>(raw);
  d.name_len = n;
  d.file_size = b.a.meta.file_size;
  d.offset = offset;
  d.size = size;
  arc_report_message(b.io, 4, d);
  ArchiveDiagnostic e;
  e.value = i;
  arc_report_message(b.io, 5, e);
  return Error::InvalidEntry;
}

// Decodes entry i into `e`, made empty.
Error read_entry(Builder& b, uint32_t i, const uint8_t* raw, uint32_t count, ArchiveEntry& e) {
  ArchiveHandle& a = b.a;
  const ArchiveMetadata& m = a.meta;
  // Holds names that still need arc_append_name: up to 259 bytes in the first fixed layout, 30 in
  // the second, 12 in the third, and up to m.name_width in the XOR layouts, which therefore must
  // not exceed 260.
  uint8_t name[260];
  size_t name_len = 0;
  uint32_t offset = 0, size = 0;
  if (m.kind == ArchiveKind::Arc && m.fixed_layout) {
    const ArcIndexLayout layout = game_data_format(a.game).arc_index;
    if (layout == ArcIndexLayout::Shifted272) {
      const void* z = std::memchr(raw, 0, 260);
      if (!z) return Error::UnterminatedName;
      name_len = static_cast<size_t>(static_cast<const uint8_t*>(z) - raw);
      // The amount taken off falls by one a byte and depends on the length, which is why the NUL
      // is found first: a three-byte name loses 4, 3 and 2.
      for (size_t k = 0; k < name_len; ++k)
        name[k] = static_cast<uint8_t>(raw[k] - (name_len + 1 - k));
      size = load_be32(raw + 260);
      offset = load_be32(raw + 268);
    } else if (layout == ArcIndexLayout::Substituted39) {
      const uint8_t* sub = b.io.game_tables->selvarinth2_dl_substitution;
      uint8_t ent[39];
      for (int k = 0; k < 39; ++k) ent[k] = sub[raw[k]];
      // A zero in the last byte keeps the strlen below inside ent.
      if (ent[38] != 0) {
        arc_report_message(b.io, 6, {});
        ArchiveDiagnostic d;
        d.value = i;
        arc_report_message(b.io, 5, d);
        return Error::UnterminatedName;
      }
      offset = load_le32(ent);
      size = load_le32(ent + 4);
      name_len = std::strlen(reinterpret_cast<const char*>(ent + 8));
      std::memcpy(name, ent + 8, name_len);
    } else {
      const ArchiveGameTables& t = *b.io.game_tables;
      // The key starts as the low byte of the count (300 gives 44) and changes after each byte, so
      // entries must be decoded in order with none skipped.
      if (i == 0) b.key = static_cast<uint8_t>(count);
      uint8_t ent[20];
      for (int k = 0; k < 20; ++k) {
        ent[t.morivanta_permutation[k] % 20] = raw[k] ^ b.key;
        b.key = static_cast<uint8_t>(b.key * t.morivanta_key_mul + t.morivanta_key_add);
      }
      size = load_le32(ent + 12);
      offset = load_le32(ent + 16);
      while (name_len < 12 && ent[name_len]) ++name_len;
      std::memcpy(name, ent, name_len);
    }
  } else {
    offset = load_le32(raw + m.offset_pos) ^ m.offset_key;
    size = load_le32(raw + m.size_pos) ^ m.size_key;
    if (m.kind == ArchiveKind::Awd) {
      e.type = load_le16(raw + m.type_pos);
      e.extra1 = load_le32(raw + m.extra1_pos);
      e.extra2 = load_le32(raw + m.extra2_pos);
    } else if (m.kind == ArchiveKind::Awf) {
      e.type = kAudioFormatPcm;
      e.extra1 = load_le32(raw + m.extra1_pos);
      e.extra2 = load_le32(raw + m.extra2_pos);
    }
  }
  // Kept as an offset, because the appends below can move the block.
  const size_t start = b.names.size();
  size_t len = 0;
  bool stored_ascii = false;
  uint64_t words[2] = {0, 0};
  if (!(m.kind == ArchiveKind::Arc && m.fixed_layout)) {
    // arc_append_xor_ascii_name does not reserve for itself, and its word stores can run up to 16
    // bytes past the width.
    if (Error err = b.names.reserve_more(m.name_width + 16); err != Error::None) return err;
    const uint8_t k = m.name_key;
    const uint8_t* np = raw + m.name_pos;
    stored_ascii = arc_append_xor_ascii_name(b.names, np, m.name_width, k, &len, words);
    if (!stored_ascii) {
      // A stored byte equal to the key decodes to zero, so it ends the name: with key 0x55, 0x55 ^
      // 0x55 is 0. Names with high bytes are decoded here one byte at a time for arc_append_name
      // to convert.
      while (name_len < m.name_width && np[name_len] != k) {
        name[name_len] = np[name_len] ^ k;
        ++name_len;
      }
    }
  }
  if (!stored_ascii) {
    if (Error err = arc_append_name(a.allocator, b.names, name, name_len, &len); err != Error::None)
      return err;
  }
  // Runs before this entry gets its name pointer, so just the i earlier ones need to move.
  if (b.names.data() != b.base) rebase_names(b, i);
  const char* stored = reinterpret_cast<const char*>(b.names.data() + start);
  e.name = stored;
  e.name_len = static_cast<uint32_t>(len);
  // A short name's key from the words still in registers (a load of the
  // bytes just stored would wait for the stores).
  const ArcNameKey k = stored_ascii && len <= kArcInlineName
                        ? arc_inline_key_of(words[0], words[1] & 0xFFFFFFFFu, len)
                        : arc_name_key(stored, e.name_len, start);
  // The entry number plus one sits from bit 40 up, above the key's own part of the high word, so
  // entry 0 is stored as 1.
  b.slots[i] = {k.lo, k.hi | uint64_t{i + 1} << 40};
  // Every layout's entries must lie inside the file.
  if (uint64_t{offset} + size > m.file_size)
    return entry_past_end(b, i, b.names.data() + start, b.names.size() - start - 1,
                          offset, size);
  // Set only once the range has passed. The sum is taken in 64 bits: offset 0xFFFFFFF0 with size
  // 0x20 gives 0x100000010, not a small wrapped 0x10.
  e.offset = offset;
  e.size = size;
  return Error::None;
}

// Reads the fields of each entry when the entries own their data, so all must have been
// constructed. It does not close the file itself; the callers close it before this.
void free_archive(ArchiveHandle* a) {
  const Allocator al = a->allocator;
  if (a->entries_own_data)
    for (ArchiveEntry& e : a->entries)
      if (e.data && !e.borrowed && e.data_cap) allocator_free(al, e.data, e.data_cap, 1);
  allocator_delete(al, a);
}

// A null file, as in a memory archive, is left alone. A failed close is reported but not returned.
void close_file(const ArchiveIo& io, FILE* f, uint16_t line) {
  if (!f) return;
  errno = 0;
  if (io.hooks->close(io.hooks->ctx, f) != 0)
    report_file_op(io, ArchiveFileOp::Close, errno, line);
}

// Fills the handle the caller made and answers that same handle. On failure it neither frees the
// handle nor closes the file, which the callers do. Errors up to the metadata are also reported
// through metadata_failed; later ones do not go through it.
Result<ArchiveHandle*> open_common(const ArchiveIo& io, Source& src,
                                   ArchiveKind kind, GameId game,
                                   uint32_t flags, ArchiveHandle* a) {
  const ArcIndexLayout layout = game_data_format(game).arc_index;
  // Zeroed, as some kinds fill just the first 4 or 36 bytes before the metadata is read from it.
  uint8_t hdr[kArcHeaderBytes] = {};
  uint16_t awd_type = 0;
  auto metadata_failed = [&](Error e) -> Error {
    ArchiveDiagnostic d;
    d.tag = 1;
    d.error = e;
    (void)report(io, d);
    return e;
  };
  // Read before src_size, which puts the source back at its start for the header.
  if (kind == ArchiveKind::Awd) {
    if (Error e = src_seek(src, 22, SeekOrigin::Start, 273); e != Error::None)
      return metadata_failed(e);
    uint8_t t[2];
    if (Error e = src_read(src, t, 2, 277); e != Error::None)
      return metadata_failed(e);
    awd_type = load_le16(t);
  }
  Result<uint64_t> size = src_size(src);
  if (!size.ok()) return metadata_failed(size.error);
  if (size.value == 0) return metadata_failed(Error::InvalidMetadata);
  if (kind == ArchiveKind::Dat) {
    if (Error e = src_read(src, hdr, 36, 237); e != Error::None)
      return metadata_failed(e);
  } else {
    if (Error e = src_read(src, hdr, 4, 100); e != Error::None)
      return metadata_failed(e);
    const uint32_t count = load_le32(hdr);
    if (count > kArchiveMaxEntries) {
      ArchiveDiagnostic d;
      d.value = count;
      arc_report_message(io, 3, d);
      return metadata_failed(Error::InsaneFileCount);
    }
    if (kind == ArchiveKind::Arc && layout == ArcIndexLayout::Probed) {
      if (Error e = src_read(src, hdr + 4, kArcHeaderBytes - 4, 147); e != Error::None)
        return metadata_failed(e);
    }
  }
  if (Error e = archive_read_metadata(io, kind, layout, hdr, size.value,
                                      awd_type, &a->meta);
      e != Error::None)
    return metadata_failed(e);
  // The tables are checked once here, so that read_entry can use them for each entry without a
  // test.
  if (kind == ArchiveKind::Arc && a->meta.fixed_layout) {
    const ArchiveGameTables* t = io.game_tables;
    const bool no_substitution =
        layout == ArcIndexLayout::Substituted39 && (!t || !t->selvarinth2_dl_substitution);
    const bool no_permutation =
        layout == ArcIndexLayout::Permuted20 && (!t || !t->morivanta_permutation);
    if (no_substitution || no_permutation) {
      const std::string_view table = no_permutation ? "kMorivantaArcTables (index permutation)"
                                                    : "the index substitution table";
      ArchiveDiagnostic d;
      d.name = table.data();
      d.name_len = table.size();
      arc_report_message(io, 7, d);
      return Error::UnsupportedGame;
    }
  }

  const ArchiveMetadata& m = a->meta;
  if (Error e = src_seek(src, m.index_start, SeekOrigin::Start, 547); e != Error::None)
    return e;
  if (m.count == 0) return Error::IncompleteIndex;
  // Picks just the line number that a failure report carries; the reading is the same for all
  // layouts.
  const uint16_t index_line = kind != ArchiveKind::Arc || !m.fixed_layout ? 342
                              : layout == ArcIndexLayout::Shifted272 ? 515
                              : layout == ArcIndexLayout::Permuted20 ? 480
                                                                     : 342;
  const uint64_t index_bytes = uint64_t{m.count} * m.entry_size;
  // The index must lie inside the file before it sizes an allocation.
  if (m.index_start + index_bytes > m.file_size) {
    // No read has failed yet, so the report carries errno 0; a memory image gets the error without
    // a report.
    if (src.file) report_file_op(io, ArchiveFileOp::Read, 0, index_line);
    return Error::BufferedReadFailed;
  }
  // The index is read a block of entries at a time into one buffer, which
  // stays in the cache while its entries are decoded; 16 bytes more for the
  // name decoder's word loads past the block's last entry.
  const uint32_t block_entries =
      static_cast<uint32_t>(kIndexBlockBytes / m.entry_size > 0 ? kIndexBlockBytes / m.entry_size : 1);
  // With 272-byte entries a block is 120 entries, 32640 bytes; a smaller index gets a buffer of
  // its own size, and an entry above the block size still gets a block of one.
  const uint64_t block_bytes =
      uint64_t{block_entries < m.count ? block_entries : m.count} * m.entry_size;
  Result<OwnedBytes> index = OwnedBytes::make(a->allocator, block_bytes + 16);
  if (!index.ok()) return index.error;
  // Zeroed so that word loads past the last entry read set bytes.
  std::memset(index.value.data(), 0, block_bytes + 16);

  a->flags = flags;
  a->game = game;
  a->count = m.count;
  // Each entry is made as it is decoded. However this returns, the entries
  // not made yet are made then: the handle's release reads every one.
  Result<OwnedArray<ArchiveEntry>> entries =
      OwnedArray<ArchiveEntry>::make_for_overwrite(a->allocator, a->count);
  if (!entries.ok()) return entries.error;
  a->entries = std::move(entries.value);
  struct MakeTheRest {
    OwnedArray<ArchiveEntry>& entries;
    uint64_t made = 0;
    ~MakeTheRest() {
      for (; made < entries.size(); ++made) new (&entries[made]) ArchiveEntry();
    }
  } made{a->entries};
  // Every slot is written by its entry's decoding and read only once all are.
  Result<OwnedArray<ArchiveNameSlot>> slots =
      OwnedArray<ArchiveNameSlot>::make_for_overwrite(a->allocator, a->count);
  if (!slots.ok()) return slots.error;
  Builder b{io, *a, ByteBuffer(a->allocator), slots.value.data()};
  // A first guess of 16 bytes a name. The block can still grow and move, which read_entry corrects
  // through rebase_names.
  if (Error e = b.names.reserve_exact(a->count * 16); e != Error::None) return e;
  b.base = b.names.data();
  for (uint32_t first = 0; first < m.count; first += block_entries) {
    const uint32_t n = m.count - first < block_entries ? m.count - first : block_entries;
    // Each read goes on where the last one ended, so nothing else may move the source during this
    // loop.
    if (Error e = src_read(src, index.value.data(), uint64_t{n} * m.entry_size, index_line);
        e != Error::None)
      return e;
    for (uint32_t i = 0; i < n; ++i) {
      // Made just before it is decoded, while its line is in the cache.
      ArchiveEntry* entry = new (&a->entries[made.made]) ArchiveEntry();
      // Counted before decoding, so that an entry that fails is not constructed a second time by
      // MakeTheRest.
      ++made.made;
      if (Error e = read_entry(b, first + i, index.value.data() + uint64_t{i} * m.entry_size,
                               m.count, *entry);
          e != Error::None)
        return e;
    }
  }
  index.value.reset();
  // The entries' name pointers lead into this block, so it must change owner without moving.
  a->names = b.names.release();
  if (Error e = arc_build_name_map(io, *a, slots.value.data()); e != Error::None) return e;
  slots.value.reset();
  // Each entry's handle is made when it is first asked for (archive_data_at).
  Result<OwnedArray<ArchiveData>> handles =
      OwnedArray<ArchiveData>::make_for_overwrite(a->allocator, a->count);
  if (!handles.ok()) return handles.error;
  a->handles = std::move(handles.value);
  a->cache.capacity = (flags & kArchiveReleaseCache) ? kArchiveCacheCapacity : 0;
  return a;
}

Result<ArchiveHandle*> new_handle(const ArchiveIo& io) {
  const Allocator al = io.fac ? io.fac->allocator : Allocator{};
  ArchiveHandle* a = allocator_new<ArchiveHandle>(al);
  if (!a) return Error::OutOfMemory;
  // Kept by address: io must outlive the handle, whose later reads and close go through it.
  a->io = &io;
  a->allocator = al;
  return a;
}

}  // namespace

// d comes by value, so callers fill in just what their message needs and the tag and sub-kind are
// set here.
void arc_report_message(const ArchiveIo& io, uint8_t sub_kind, ArchiveDiagnostic d) {
  d.tag = 2;
  d.sub_kind = sub_kind;
  (void)report(io, d);  // messages never change the operation's answer
}

Result<ArchiveKind> archive_kind_of(std::string_view path) {
  // A '.' of a folder ("./x", "a.d/x") is no extension.
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot))
    return Error::MissingExtension;
  const std::string_view ext = path.substr(dot + 1);
  if (ext.size() == 3) {
    char e[3] = {ascii_upper(ext[0]), ascii_upper(ext[1]), ascii_upper(ext[2])};
    if (std::memcmp(e, "AWD", 3) == 0) return ArchiveKind::Awd;
    if (std::memcmp(e, "DAT", 3) == 0) return ArchiveKind::Dat;
    if (std::memcmp(e, "AWF", 3) == 0) return ArchiveKind::Awf;
  }
  return ArchiveKind::Arc;
}

Result<ArchiveHandle*> archive_open(const ArchiveIo& io, std::string_view path,
                                    GameId game, uint32_t flags) {
  // Cut first, so that the open hook and the extension test see the same path.
  if (const size_t z = path.find('\0'); z != std::string_view::npos)
    path = path.substr(0, z);
  Result<ArchiveHandle*> h = new_handle(io);
  if (!h.ok()) return h;
  ArchiveHandle* a = h.value;
  if (!io.hooks || !io.hooks->open_rb || !io.fac) {
    free_archive(a);
    return Error::InvalidArchive;
  }
  errno = 0;
  Result<FILE*> f = io.hooks->open_rb(io.hooks->ctx, *io.fac, path);
  if (!f.ok()) {
    // Of the hook's errors just NativeFailure is reported with errno; the rest are returned as
    // they are.
    if (f.error == Error::NativeFailure)
      report_file_op(io, ArchiveFileOp::Open, errno, 581);
    free_archive(a);
    return f.error;
  }
  a->file = f.value;
  Source src{&io, f.value};
  // The extension is judged after the file is open, so a path that cannot be opened answers the
  // open error even if it has no extension.
  Result<ArchiveKind> kind = archive_kind_of(path);
  Result<ArchiveHandle*> r = kind.ok()
      ? open_common(io, src, kind.value, game, flags, a)
      : Result<ArchiveHandle*>(kind.error);
  if (!r.ok()) {
    close_file(io, a->file, 631);
    a->file = nullptr;
    free_archive(a);
  }
  return r;
}

Result<ArchiveHandle*> archive_open_memory(const ArchiveIo& io,
                                           std::string_view name,
                                           std::span<const uint8_t> image,
                                           GameId game, uint32_t flags) {
  Result<ArchiveKind> kind = archive_kind_of(name);
  if (!kind.ok()) return kind.error;
  Result<ArchiveHandle*> h = new_handle(io);
  if (!h.ok()) return h;
  ArchiveHandle* a = h.value;
  Source src{&io, nullptr, image};
  Result<ArchiveHandle*> r = open_common(io, src, kind.value, game, flags, a);
  if (!r.ok()) {
    free_archive(a);
    return r;
  }
  // The image is not copied: the caller must keep it alive as long as the handle, since
  // archive_read_at reads from it.
  a->memory = image.data();
  a->memory_size = image.size();
  a->memory_resident = 1;
  return r;
}

void archive_set_read_callback(ArchiveHandle& a, ArchiveReadCallback cb) {
  a.read_cb = cb;
  a.has_read_cb = cb.read != nullptr;
}

// Reads size bytes or fails; a size of 0 answers an empty buffer without touching the source. In
// memory the range is checked by src_read.
Result<OwnedBytes> archive_read_at(ArchiveHandle& a, uint64_t offset,
                                   uint32_t size) {
  Result<OwnedBytes> buf = OwnedBytes::make(a.allocator, size);
  if (!buf.ok()) return buf.error;
  if (size == 0) return buf;
  Source src{a.io, a.file};
  if (a.memory_resident) {
    src.memory = {a.memory, a.memory_size};
  }
  if (Error e = src_seek(src, static_cast<int64_t>(offset), SeekOrigin::Start, 796);
      e != Error::None)
    return e;
  if (Error e = src_read(src, buf.value.data(), size, 801); e != Error::None) return e;
  return buf;
}

void archive_free_now(ArchiveHandle* a);
void archive_free_now(ArchiveHandle* a) {
  // The close report needs a->io, so this comes before the handle is freed.
  close_file(*a->io, a->file, 642);
  a->file = nullptr;
  free_archive(a);
}

}  // namespace kz3
