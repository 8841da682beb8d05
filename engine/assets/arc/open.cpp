// assets/arc/open.cpp: opening a game archive: the header probe of each kind
// and per-game layout, the index read and decoded a block at a time, entry names
// made UTF-8 and upper-cased, and the name map. Entry data is read later (data.cpp).
#include <cerrno>
#include <cstring>

#include "core/ascii.h"
#include "core/byte_order.h"
#include "core/codepage.h"
#include "assets/arc/archive.h"
#include "assets/arc/xor_names.h"
#include "core/buffer.h"
#include "core/utf8.h"

namespace kz3 {
namespace {

constexpr const char* kSource = "lib/arc/open";
constexpr size_t kHeaderBytes = 796;
constexpr uint32_t kProbeWidths[] = {12, 16, 20, 24, 30, 32, 256};
// The index is read and decoded in blocks of about this size.
constexpr uint64_t kIndexBlockBytes = 32 * 1024;


// --- The name table -----------------------------------------------------------
// One flat open-addressing table, probed linearly, at most half full. A
// slot of up to 12 bytes of name holds the name itself, so that a lookup
// of such a name (8.3 names are) reads one slot and nothing else:
//   lo: name bytes 0-7, zero after the name;
//   hi: bits 0-31 name bytes 8-11, bits 32-39 the length.
// A longer name's slot holds its 64-bit hash in lo, and in hi bits 0-31
// the name's offset in the name block and bits 32-39 kLongName. In both,
// bits 40-63 of hi are the entry's index plus one; 0 marks a free slot.
constexpr uint64_t kHashK0 = 0xa0761d6478bd642full;
constexpr uint64_t kHashK1 = 0xe7037ed1a0b428dbull;
constexpr uint64_t kHashK2 = 0x8ebc6af09c88c6e3ull;
constexpr size_t kInlineName = 12;
constexpr uint64_t kLongName = 0xFF;
constexpr uint64_t kNameBits = (uint64_t{1} << 40) - 1;  // all of hi but the index
static_assert(kArchiveMaxEntries < (1u << 24), "an entry's index and one fit 24 bits");

inline uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
// One 64x64 to 128-bit multiply, folded: the hash's only mixing step.
inline uint64_t mum(uint64_t a, uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

// A name's slot contents without the index, and the hash that places it.
// Only bytes inside the name are read.
struct NameKey {
  uint64_t lo = 0;
  uint64_t hi = 0;
  uint64_t hash = 0;
};

// lo: bytes 0-7; hi: bytes 8-11; both zero past the name.
inline NameKey inline_key_of(uint64_t lo, uint64_t hi, size_t n) {
  NameKey k;
  k.lo = lo;
  k.hi = hi | uint64_t{n} << 32;
  k.hash = mum(k.lo ^ kHashK0, k.hi ^ kHashK1);
  return k;
}

// Byte by byte: callers upper-case the name into a buffer just before the
// lookup, and a wider load of bytes stored one at a time waits until those
// stores are done, which would hold each lookup's table read back until the
// lookup before it has finished. Each case is its own block, so that the
// byte loads are not merged into wide ones.
inline NameKey inline_key(const char* p, size_t n) {
  uint64_t lo = 0, hi = 0;
  const auto at = [p](size_t i) { return uint64_t{static_cast<uint8_t>(p[i])}; };
  switch (n) {
    case 12: hi |= at(11) << 24; [[fallthrough]];
    case 11: hi |= at(10) << 16; [[fallthrough]];
    case 10: hi |= at(9) << 8; [[fallthrough]];
    case 9: hi |= at(8); [[fallthrough]];
    case 8: lo |= at(7) << 56; [[fallthrough]];
    case 7: lo |= at(6) << 48; [[fallthrough]];
    case 6: lo |= at(5) << 40; [[fallthrough]];
    case 5: lo |= at(4) << 32; [[fallthrough]];
    case 4: lo |= at(3) << 24; [[fallthrough]];
    case 3: lo |= at(2) << 16; [[fallthrough]];
    case 2: lo |= at(1) << 8; [[fallthrough]];
    case 1: lo |= at(0); [[fallthrough]];
    default: break;
  }
  return inline_key_of(lo, hi, n);
}

// n > 12: 16 bytes a step, then the last 16 (or, under 17, the first and
// the last 8).
uint64_t long_hash(const char* p, size_t n) {
  uint64_t seed = kHashK2 ^ n;
  size_t i = 0;
  for (; n - i > 16; i += 16) seed = mum(load64(p + i) ^ kHashK0, load64(p + i + 8) ^ seed);
  const char* last = i == 0 ? p : p + n - 16;
  return mum(load64(last) ^ kHashK0, load64(p + n - 8) ^ kHashK1 ^ seed);
}

// The key of a stored name at `offset` in the name block (n > 12 names
// are found through it).
inline NameKey name_key(const char* p, size_t n, uint64_t offset) {
  if (n <= kInlineName) return inline_key(p, n);
  NameKey k;
  k.hash = long_hash(p, n);
  k.lo = k.hash;
  k.hi = offset | kLongName << 32;
  return k;
}

const char* function_of_line(uint16_t line) {
  switch (line) {
    case 52: case 57: return "get_file_size";
    case 100: case 104: return "arc_get_size_and_count";
    case 147: return "arc_get_metadata";
    case 237: case 243: return "dat_get_metadata";
    case 273: case 277: return "awd_get_metadata";
    case 342: case 354: return "read_index";
    case 480: return "morivanta_read_index";
    case 515: return "quelto_anim_read_index";
    case 547: return "arc_read_index";
    case 581: case 597: case 631: return "archive_open";
    case 642: return "archive_close";
    case 796: case 801: case 859: return "archive_data_load";
    default: return "archive_open";
  }
}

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

void report_message(const ArchiveIo& io, uint8_t sub_kind, ArchiveDiagnostic d) {
  d.tag = 2;
  d.sub_kind = sub_kind;
  (void)report(io, d);  // messages never change the operation's answer
}

Error src_seek(Source& s, int64_t offset, SeekOrigin origin, uint16_t line) {
  if (!s.file) {
    s.pos = static_cast<uint64_t>(offset);
    return Error::None;
  }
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

// --- Metadata ---------------------------------------------------------------

bool probe_width(ArchiveMetadata& m, const uint8_t* hdr, uint32_t n,
                 uint64_t file_size) {
  const uint8_t* e0 = hdr + 4;
  const uint8_t k = e0[n - 1];
  for (uint32_t i = 0; i < n && e0[i] != k; ++i) {
    const uint8_t c = e0[i] ^ k;
    if (c < 0x20 || c > 0x7E) return false;
  }
  const uint32_t f = n + 8;
  const uint8_t* e1 = e0 + f;
  const uint8_t* e2 = e1 + f;
  const uint32_t r = m.count * f + 4;
  const uint64_t s = file_size;
  for (int order = 0; order < 2; ++order) {
    // order 0: size at n, offset at n + 4; order 1: the other way round.
    const uint32_t size_at = order == 0 ? n : n + 4;
    const uint32_t off_at = order == 0 ? n + 4 : n;
    const uint32_t okey = load_le32(e0 + off_at) ^ r;
    const uint32_t o1 = load_le32(e1 + off_at) ^ okey;
    if (!(r < o1 && o1 < s)) continue;
    const uint32_t skey = load_le32(e0 + size_at) ^ (o1 - r);
    const uint32_t e1end = o1 + (load_le32(e1 + size_at) ^ skey);
    if (!(e1end < s)) continue;
    if (e1end != (load_le32(e2 + off_at) ^ okey)) continue;
    if (!(e1end + (load_le32(e2 + size_at) ^ skey) < s)) continue;
    m.name_width = n;
    m.entry_size = f;
    m.name_key = k;
    m.offset_key = okey;
    m.size_key = skey;
    m.size_pos = size_at;
    m.offset_pos = off_at;
    m.name_pos = 0;
    return true;
  }
  return false;
}

Error archive_read_metadata(const ArchiveIo& io, ArchiveKind kind,
                            ArcIndexLayout layout, const uint8_t* hdr,
                            uint64_t file_size, uint16_t awd_type,
                            ArchiveMetadata* out) {
  ArchiveMetadata m;
  m.file_size = file_size;
  m.kind = kind;
  m.index_start = 4;
  switch (kind) {
    case ArchiveKind::Dat: {
      const uint32_t a = load_le32(hdr), b = load_le32(hdr + 4);
      m.count = a ^ b;
      if (m.count > kArchiveMaxEntries) {
        ArchiveDiagnostic d;
        d.value = m.count;
        d.dat = true;
        report_message(io, 3, d);
        return Error::InsaneFileCount;
      }
      m.index_start = 8;
      m.entry_size = 28;
      m.name_width = 20;
      m.size_pos = 0;
      m.offset_pos = 4;
      m.name_pos = 8;
      m.offset_key = m.size_key = b;
      m.name_key = hdr[35];
      break;
    }
    case ArchiveKind::Awd: {
      m.count = load_le32(hdr);
      const uint32_t h = awd_type == 0 ? 20 : 18;
      m.entry_size = h + 20;
      m.name_width = 16;
      m.type_pos = 16;
      m.offset_pos = h;
      m.size_pos = h + 4;
      m.extra1_pos = h + 8;
      m.extra2_pos = h + 12;
      break;
    }
    case ArchiveKind::Awf:
      m.count = load_le32(hdr);
      m.entry_size = 52;
      m.name_width = 32;
      m.offset_pos = 32;
      m.size_pos = 36;
      m.extra1_pos = 40;
      m.extra2_pos = 44;
      break;
    case ArchiveKind::Arc:
      m.count = load_le32(hdr);
      switch (layout) {
        case ArcIndexLayout::Shifted272:
          m.fixed_layout = 1;
          m.entry_size = 272;
          m.name_width = 260;
          break;
        case ArcIndexLayout::Substituted39:
          m.fixed_layout = 1;
          m.entry_size = 39;
          m.name_width = 31;
          break;
        case ArcIndexLayout::Permuted20:
          m.fixed_layout = 1;
          m.entry_size = 20;
          m.name_width = 12;
          break;
        case ArcIndexLayout::Probed:
          break;
      }
      if (m.fixed_layout) break;
      if (file_size < kHeaderBytes) return Error::InvalidMetadata;
      {
        bool found = false;
        for (uint32_t n : kProbeWidths) {
          if (probe_width(m, hdr, n, file_size)) {
            found = true;
            break;
          }
        }
        if (!found) return Error::InvalidMetadata;
      }
      break;
  }
  *out = m;
  return Error::None;
}

// --- Names ----------------------------------------------------------------

uint16_t decode_pair(CodePage page, const uint8_t* p) {
  return codepage_decode_char(page, p, 2).codepoint;
}

CodePage detect_code_page(const uint8_t* p, size_t n) {
  // Shift-JIS: every high byte half-width katakana or a mapped pair.
  {
    bool ok = true;
    size_t pairs = 0, kana = 0;
    for (size_t i = 0; i < n && ok;) {
      const uint8_t c = p[i];
      if (c < 0x80) {
        ++i;
      } else if (c >= 0xA1 && c <= 0xDF) {
        ++kana;
        ++i;
      } else if (c <= 0x9F || c >= 0xE0) {
        if (i + 1 >= n) { ok = false; break; }
        const uint8_t t = p[i + 1];
        if (t < 0x40 || t > 0xFC || t == 0x7F ||
            decode_pair(CodePage::ShiftJis, p + i) == 0x30FB) {
          ok = false;
          break;
        }
        ++pairs;
        i += 2;
      } else {
        ok = false;
      }
    }
    if (ok && !(pairs == 0 && kana >= 2)) return CodePage::ShiftJis;
  }
  // Korean: every high byte starts a mapped pair, one of them Hangul.
  {
    bool ok = true, hangul = false;
    for (size_t i = 0; i < n && ok;) {
      const uint8_t c = p[i];
      if (c < 0x80) {
        ++i;
        continue;
      }
      if (c < 0x81 || c > 0xFE || i + 1 >= n || p[i + 1] < 0x41 || p[i + 1] > 0xFE) {
        ok = false;
        break;
      }
      const uint16_t cp = decode_pair(CodePage::Korean, p + i);
      if (cp == 0 || cp == '?' || cp == 0x30FB) {
        ok = false;
        break;
      }
      if ((cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0x3131 && cp <= 0x318E)) hangul = true;
      i += 2;
    }
    if (ok && hangul) return CodePage::Korean;
  }
  bool has_98 = false, cyr = false;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == 0x98) has_98 = true;
    if (p[i] >= 0xC0 || p[i] == 0xA8 || p[i] == 0xB8) cyr = true;
  }
  if (!has_98 && cyr) return CodePage::Cyrillic;
  return CodePage::ShiftJis;
}

// Appends the raw name as UTF-8, upper-cased, with its NUL; *len is its
// length up to its first NUL (a decoded byte may be one).
Error append_name(Allocator al, ByteBuffer& names, const uint8_t* raw, size_t n, size_t* len) {
  if (Error e = names.reserve_more(n + 1); e != Error::None) return e;
  // Plain ASCII, the common case, is upper-cased as it is copied.
  const size_t start = names.size();
  uint8_t* out = names.data() + start;
  uint8_t high = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = raw[i];
    high |= c;
    out[i] = static_cast<uint8_t>(c - ((static_cast<unsigned>(c - 'a') < 26u) ? 32 : 0));
  }
  if (high & 0x80) {
    if (utf8_valid(raw, n)) {
      if (Error e = names.append({raw, n}); e != Error::None) return e;
    } else {
      Result<OwnedBytes> utf8 = text_to_utf8(
          al, detect_code_page(raw, n),
          std::string_view(reinterpret_cast<const char*>(raw), n), n);
      if (!utf8.ok()) return utf8.error;
      if (Error e = names.append(utf8.value.bytes()); e != Error::None) return e;
    }
    uint8_t* p = names.data();
    for (size_t i = start; i < names.size(); ++i)
      p[i] = static_cast<uint8_t>(ascii_upper(static_cast<char>(p[i])));
    n = names.size() - start;
    if (Error e = names.push_back(0); e != Error::None) return e;
    out = names.data() + start;
  } else {
    out[n] = 0;
    names.resize_within(start + n + 1);
  }
  const void* nul = std::memchr(out, 0, n);
  *len = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - out) : n;
  return Error::None;
}

// The XOR layouts' names when they are plain ASCII, decoded straight into
// the name block (width + 16 bytes reserved past its end).
bool append_xor_ascii_name(ByteBuffer& names, const uint8_t* np, size_t width, uint8_t key,
                           size_t* len, uint64_t words[2]) {
  uint8_t* out = names.data() + names.size();
  if (!xor_ascii_name(np, width, key, out, len, words)) return false;
  names.resize_within(names.size() + *len + 1);
  return true;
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
  const uintptr_t from = reinterpret_cast<uintptr_t>(b.base);
  const uint8_t* to = b.names.data();
  for (uint32_t i = 0; i < made; ++i) {
    ArchiveEntry& e = b.a.entries[i];
    e.name = reinterpret_cast<const char*>(to + (reinterpret_cast<uintptr_t>(e.name) - from));
  }
  b.base = to;
}

Error entry_past_end(Builder& b, uint32_t i, const uint8_t* raw, size_t n,
                     uint32_t offset, uint32_t size) {
  ArchiveDiagnostic d;
  d.name = reinterpret_cast<const char*>(raw);
  d.name_len = n;
  d.file_size = b.a.meta.file_size;
  d.offset = offset;
  d.size = size;
  report_message(b.io, 4, d);
  ArchiveDiagnostic e;
  e.value = i;
  report_message(b.io, 5, e);
  return Error::InvalidEntry;
}

// Decodes entry i into `e`, made empty.
Error read_entry(Builder& b, uint32_t i, const uint8_t* raw, uint32_t count, ArchiveEntry& e) {
  ArchiveHandle& a = b.a;
  const ArchiveMetadata& m = a.meta;
  uint8_t name[260];
  size_t name_len = 0;
  uint32_t offset = 0, size = 0;
  if (m.kind == ArchiveKind::Arc && m.fixed_layout) {
    const ArcIndexLayout layout = game_data_format(a.game).arc_index;
    if (layout == ArcIndexLayout::Shifted272) {
      const void* z = std::memchr(raw, 0, 260);
      if (!z) return Error::UnterminatedName;
      name_len = static_cast<size_t>(static_cast<const uint8_t*>(z) - raw);
      for (size_t k = 0; k < name_len; ++k)
        name[k] = static_cast<uint8_t>(raw[k] - (name_len + 1 - k));
      size = load_be32(raw + 260);
      offset = load_be32(raw + 268);
    } else if (layout == ArcIndexLayout::Substituted39) {
      const uint8_t* sub = b.io.game_tables->selvarinth2_dl_substitution;
      uint8_t ent[39];
      for (int k = 0; k < 39; ++k) ent[k] = sub[raw[k]];
      if (ent[38] != 0) {
        report_message(b.io, 6, {});
        ArchiveDiagnostic d;
        d.value = i;
        report_message(b.io, 5, d);
        return Error::UnterminatedName;
      }
      offset = load_le32(ent);
      size = load_le32(ent + 4);
      name_len = std::strlen(reinterpret_cast<const char*>(ent + 8));
      std::memcpy(name, ent + 8, name_len);
    } else {
      const ArchiveGameTables& t = *b.io.game_tables;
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
  const size_t start = b.names.size();
  size_t len = 0;
  bool stored_ascii = false;
  uint64_t words[2] = {0, 0};
  if (!(m.kind == ArchiveKind::Arc && m.fixed_layout)) {
    if (Error err = b.names.reserve_more(m.name_width + 16); err != Error::None) return err;
    const uint8_t k = m.name_key;
    const uint8_t* np = raw + m.name_pos;
    stored_ascii = append_xor_ascii_name(b.names, np, m.name_width, k, &len, words);
    if (!stored_ascii) {
      while (name_len < m.name_width && np[name_len] != k) {
        name[name_len] = np[name_len] ^ k;
        ++name_len;
      }
    }
  }
  if (!stored_ascii) {
    if (Error err = append_name(a.allocator, b.names, name, name_len, &len); err != Error::None)
      return err;
  }
  if (b.names.data() != b.base) rebase_names(b, i);
  const char* stored = reinterpret_cast<const char*>(b.names.data() + start);
  e.name = stored;
  e.name_len = static_cast<uint32_t>(len);
  // A short name's key from the words still in registers (a load of the
  // bytes just stored would wait for the stores).
  const NameKey k = stored_ascii && len <= kInlineName
                        ? inline_key_of(words[0], words[1] & 0xFFFFFFFFu, len)
                        : name_key(stored, e.name_len, start);
  b.slots[i] = {k.lo, k.hi | uint64_t{i + 1} << 40};
  // Every layout's entries must lie inside the file.
  if (uint64_t{offset} + size > m.file_size)
    return entry_past_end(b, i, b.names.data() + start, b.names.size() - start - 1,
                          offset, size);
  e.offset = offset;
  e.size = size;
  return Error::None;
}

inline uint64_t slot_kind(const ArchiveNameSlot& s) { return s.hi >> 32 & 0xFF; }

// Where a made slot's probing starts (before the mask).
inline uint64_t slot_hash(const ArchiveNameSlot& s) {
  return slot_kind(s) == kLongName ? s.lo : mum(s.lo ^ kHashK0, (s.hi & kNameBits) ^ kHashK1);
}

// Two made slots hold equal names. Stored names hold no NUL.
inline bool same_name(const ArchiveNameSlot& w, const ArchiveNameSlot& v, const char* names) {
  if (w.lo != v.lo || slot_kind(w) != slot_kind(v)) return false;
  if (slot_kind(w) != kLongName) return ((w.hi ^ v.hi) & 0xFFFFFFFFu) == 0;
  return std::strcmp(names + (w.hi & 0xFFFFFFFFu), names + (v.hi & 0xFFFFFFFFu)) == 0;
}

// The slots were made as the names were read; inserting them in entry
// order keeps the first of equal names.
Error build_name_map(const ArchiveIo& io, ArchiveHandle& a, const ArchiveNameSlot* made) {
  // Filled to four fifths at most: a hit takes about three probes, most in
  // one cache line, and the table stays small enough to be cached.
  uint64_t cap = 16;
  while (cap * 4 < a.count * 5) cap <<= 1;
  Result<OwnedArray<ArchiveNameSlot>> table = OwnedArray<ArchiveNameSlot>::make(a.allocator, cap);
  if (!table.ok()) return table.error;
  a.name_map = std::move(table.value);
  a.name_map_mask = cap - 1;
  ArchiveNameSlot* map = a.name_map.data();
  const uint64_t mask = a.name_map_mask;
  const char* names = reinterpret_cast<const char*>(a.names.data());
  // The slots are far apart: fetch a few entries ahead.
  constexpr uint64_t kAhead = 16;
  const uint64_t count = a.count;
  for (uint64_t i = 0; i < count; ++i) {
    const ArchiveNameSlot v = made[i];
    if (i + kAhead < count) {
      const ArchiveNameSlot& ahead = made[i + kAhead];
      __builtin_prefetch(&map[slot_hash(ahead) & mask], 1);
    }
    uint64_t slot = slot_hash(v) & mask;
    bool duplicate = false;
    for (; map[slot].hi != 0; slot = (slot + 1) & mask) {
      if (same_name(map[slot], v, names)) {
        duplicate = true;
        break;
      }
    }
    if (duplicate) {
      report_message(io, 0, {});
      continue;
    }
    map[slot] = v;
  }
  return Error::None;
}

void free_archive(ArchiveHandle* a) {
  const Allocator al = a->allocator;
  if (a->entries_own_data)
    for (ArchiveEntry& e : a->entries)
      if (e.data && !e.borrowed && e.data_cap) allocator_free(al, e.data, e.data_cap, 1);
  allocator_delete(al, a);
}

void close_file(const ArchiveIo& io, FILE* f, uint16_t line) {
  if (!f) return;
  errno = 0;
  if (io.hooks->close(io.hooks->ctx, f) != 0)
    report_file_op(io, ArchiveFileOp::Close, errno, line);
}

Result<ArchiveHandle*> open_common(const ArchiveIo& io, Source& src,
                                   ArchiveKind kind, GameId game,
                                   uint32_t flags, ArchiveHandle* a) {
  const ArcIndexLayout layout = game_data_format(game).arc_index;
  uint8_t hdr[kHeaderBytes] = {};
  uint16_t awd_type = 0;
  auto metadata_failed = [&](Error e) -> Error {
    ArchiveDiagnostic d;
    d.tag = 1;
    d.error = e;
    (void)report(io, d);
    return e;
  };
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
      report_message(io, 3, d);
      return metadata_failed(Error::InsaneFileCount);
    }
    if (kind == ArchiveKind::Arc && layout == ArcIndexLayout::Probed) {
      if (Error e = src_read(src, hdr + 4, kHeaderBytes - 4, 147); e != Error::None)
        return metadata_failed(e);
    }
  }
  if (Error e = archive_read_metadata(io, kind, layout, hdr, size.value,
                                      awd_type, &a->meta);
      e != Error::None)
    return metadata_failed(e);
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
      report_message(io, 7, d);
      return Error::UnsupportedGame;
    }
  }

  const ArchiveMetadata& m = a->meta;
  if (Error e = src_seek(src, m.index_start, SeekOrigin::Start, 547); e != Error::None)
    return e;
  if (m.count == 0) return Error::IncompleteIndex;
  const uint16_t index_line = kind != ArchiveKind::Arc || !m.fixed_layout ? 342
                              : layout == ArcIndexLayout::Shifted272 ? 515
                              : layout == ArcIndexLayout::Permuted20 ? 480
                                                                     : 342;
  const uint64_t index_bytes = uint64_t{m.count} * m.entry_size;
  // The index must lie inside the file before it sizes an allocation.
  if (m.index_start + index_bytes > m.file_size) {
    if (src.file) report_file_op(io, ArchiveFileOp::Read, 0, index_line);
    return Error::BufferedReadFailed;
  }
  // The index is read a block of entries at a time into one buffer, which
  // stays in the cache while its entries are decoded; 16 bytes more for the
  // name decoder's word loads past the block's last entry.
  const uint32_t block_entries =
      static_cast<uint32_t>(kIndexBlockBytes / m.entry_size > 0 ? kIndexBlockBytes / m.entry_size : 1);
  const uint64_t block_bytes =
      uint64_t{block_entries < m.count ? block_entries : m.count} * m.entry_size;
  Result<OwnedBytes> index = OwnedBytes::make(a->allocator, block_bytes + 16);
  if (!index.ok()) return index.error;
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
  if (Error e = b.names.reserve_exact(a->count * 16); e != Error::None) return e;
  b.base = b.names.data();
  for (uint32_t first = 0; first < m.count; first += block_entries) {
    const uint32_t n = m.count - first < block_entries ? m.count - first : block_entries;
    if (Error e = src_read(src, index.value.data(), uint64_t{n} * m.entry_size, index_line);
        e != Error::None)
      return e;
    for (uint32_t i = 0; i < n; ++i) {
      // Made just before it is decoded, while its line is in the cache.
      ArchiveEntry* entry = new (&a->entries[made.made]) ArchiveEntry();
      ++made.made;
      if (Error e = read_entry(b, first + i, index.value.data() + uint64_t{i} * m.entry_size,
                               m.count, *entry);
          e != Error::None)
        return e;
    }
  }
  index.value.reset();
  a->names = b.names.release();
  if (Error e = build_name_map(io, *a, slots.value.data()); e != Error::None) return e;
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
  a->io = &io;
  a->allocator = al;
  return a;
}

}  // namespace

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
    if (f.error == Error::NativeFailure)
      report_file_op(io, ArchiveFileOp::Open, errno, 581);
    free_archive(a);
    return f.error;
  }
  a->file = f.value;
  Source src{&io, f.value};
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
  a->memory = image.data();
  a->memory_size = image.size();
  a->memory_resident = 1;
  return r;
}

void archive_set_read_callback(ArchiveHandle& a, ArchiveReadCallback cb) {
  a.read_cb = cb;
  a.has_read_cb = cb.read != nullptr;
}

bool archive_find_index(const ArchiveHandle& a, std::string_view name,
                        uint64_t* index) {
  if (!a.name_map) return false;
  const ArchiveNameSlot* map = a.name_map.data();
  const uint64_t mask = a.name_map_mask;
  const char* p = name.data();
  const size_t n = name.size();
  if (n <= kInlineName) {
    // A name with a NUL inside differs from every stored one by its bytes.
    const NameKey k = inline_key(p, n);
    for (uint64_t slot = k.hash & mask;; slot = (slot + 1) & mask) {
      const ArchiveNameSlot& s = map[slot];
      if (s.hi == 0) return false;
      if (s.lo == k.lo && (s.hi & kNameBits) == k.hi) {
        *index = (s.hi >> 40) - 1;
        return true;
      }
    }
  }
  // Stored names hold no NUL; without one, the compare stops at the
  // stored name's end.
  if (std::memchr(p, 0, n)) return false;
  const uint64_t h = long_hash(p, n);
  const char* names = reinterpret_cast<const char*>(a.names.data());
  for (uint64_t slot = h & mask;; slot = (slot + 1) & mask) {
    const ArchiveNameSlot& s = map[slot];
    if (s.hi == 0) return false;
    if (s.lo != h || slot_kind(s) != kLongName) continue;
    const char* stored = names + (s.hi & 0xFFFFFFFFu);
    if (std::strncmp(stored, p, n) == 0 && stored[n] == 0) {
      *index = (s.hi >> 40) - 1;
      return true;
    }
  }
}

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
  close_file(*a->io, a->file, 642);
  a->file = nullptr;
  free_archive(a);
}

Error arc_diag_report(void* ctx, const ArchiveDiagnostic& d) {
  auto* console = static_cast<LogConsole*>(ctx);
  if (!console) return Error::None;
  FILE* err = console->err;
  auto head = [&](int line) {
    std::fprintf(err, "*WARNING*(%s:%s:%d): ", kSource,
                 function_of_line(static_cast<uint16_t>(line)), line);
  };
  switch (d.tag) {
    case 0: {
      if (!err) return Error::None;
      const char* label = d.op == ArchiveFileOp::Open   ? "file_open_utf8"
                          : d.op == ArchiveFileOp::Seek ? "fseek"
                          : d.op == ArchiveFileOp::Read ? "fread"
                                                        : "fclose";
      head(d.line);
      std::fprintf(err, "%s: %.*s\n", label, static_cast<int>(d.message_len),
                   d.message ? d.message : "");
      return Error::None;
    }
    case 1:
      if (!err) return Error::None;
      head(597);
      std::fputs("Failed to read archive metadata\n", err);
      return Error::None;
    default:
      break;
  }
  switch (d.sub_kind) {
    case 8:
      return log_printf_loc(*console,
                            "*ERROR*(%s:%s:%d): double-free of archive data\n",
                            {kSource, "archive_data_release", 859});
    default:
      break;
  }
  if (!err) return Error::None;
  switch (d.sub_kind) {
    case 0:
      std::fprintf(err, "*WARNING*(%s:%s:%d): skipping duplicate file name in archive\n",
                   kSource, "create_index", 328);
      break;
    case 1:
      std::fprintf(err, "*WARNING*(%s:%s:%d): Unknown AWD file type: %u\n", kSource,
                   "data_decompress", 700, d.value);
      break;
    case 2:
      std::fprintf(err, "*WARNING*(%s:%s:%d): lzss_decompress failed\n", kSource,
                   "data_decompress", 717);
      break;
    case 3:
      std::fprintf(err, "*WARNING*(%s:%s:%d): archive file count is not sane: %u\n",
                   kSource, d.dat ? "dat_get_metadata" : "arc_get_size_and_count",
                   d.dat ? 243 : 104, d.value);
      break;
    case 4:
      std::fprintf(err,
                   "*WARNING*(%s:%s:%d): %.*s@0x%x+0x%x extends past the end of "
                   "the file (0x%llx)\n",
                   kSource, "typical_read_entry", 388, static_cast<int>(d.name_len),
                   d.name ? d.name : "", d.offset, d.size,
                   static_cast<unsigned long long>(d.file_size));
      break;
    case 5:
      std::fprintf(err, "*WARNING*(%s:%s:%d): Failed to read archive entry %d\n",
                   kSource, "read_index", 354, static_cast<int>(d.value));
      break;
    case 6:
      std::fprintf(err, "*WARNING*(%s:%s:%d): name is not null-terminated\n", kSource,
                   "selvarinth_2_dl_read_entry", 459);
      break;
    case 7:
      std::fprintf(err, "*WARNING*(%s:%s:%d): archive index table not available: %.*s\n",
                   kSource, "read_index", 480, static_cast<int>(d.name_len),
                   d.name ? d.name : "");
      break;
    default:
      return Error::DiagnosticArgumentOutOfRange;
  }
  return Error::None;
}

}  // namespace kz3
