// classic_indexes.cpp: the packed data files of the classic data sets: the
// signed archive, "mdataX" files, the named and counted plain indexes and
// the indexes scrambled by position, by a seed and in chained headers. Each
// probe reads the file's index only, never member data; every sum that
// places a member is made in 64 bits before it is checked against the file.
#include <cstring>

#include "core/byte_order.h"
#include "runtimes/classic/containers/classic_containers.h"
#include "runtimes/classic/containers/classic_containers_private.h"

namespace kz3 {
namespace {

// Recognises packed data files by their mark or by a first index entry that makes sense, and lists
// their members. Each probe answers Next or NotRecognised before it adds a container, so a refused
// file leaves no trace in the data set. After that, entries go through a ClassicMemberSink one by
// one, and those reaching past the file are left out. Scrambled indexes are restored in local
// buffers, with the first entry tested on its own copy where the format has a count. Indexes of
// known length are read whole; the signed archive and the chained headers, which have no count, go
// through IndexRecords.
constexpr std::string_view kIndexSignedMark("MORIVANT.ARC\x1Aqel", 16);
constexpr std::string_view kIndexNamedMark = "kz3disk.asm";
constexpr std::string_view kIndexTownsMark = "For FM-Towns CD-ROM Data File";
// The four bytes before this position, 80 to 83, hold the index length.
constexpr size_t kIndexNamedAt = 84;
// The count field is 16 bits wide; this limit keeps a random value from passing as a count and
// bounds the index to 40960 bytes at 20 bytes an entry.
constexpr uint32_t kIndexCountedMax = 2048;
constexpr uint32_t kIndexSeededMax = 4096;
// 13 bytes of name, 2 of length and 4 of offset, in that order.
constexpr size_t kIndexCountedEntry = 19;
// 14 bytes of name field, 4 of offset and 2 of length; offset and length are swapped compared with
// the 19-byte entry.
constexpr size_t kIndexScrambledEntry = 20;
// 14 bytes of name and 2 of length; there is no offset because the data follows directly.
constexpr size_t kIndexChainHeader = 16;

// The shift is done in int and the cast drops the bits above the eighth: 0x81 by 1 gives 0x102 |
// 0x01, cut to 0x03.
constexpr uint8_t index_rotl(uint8_t b, int n) {
  return static_cast<uint8_t>(b << n | b >> (8 - n));
}

// The known first names of an "mdataX" index: the text after the first byte
// (followed by a NUL) and the first byte it gets.
struct IndexKnownName {
  std::string_view rest;
  char first;
  // Tried only when the caller passes loose, as the probe for loose files does and the
  // floppy-image reader does not.
  bool loose_only;
};
// A match supplies the missing first letter: "OUSE.DAT" gets 'M' and becomes MOUSE.DAT.
constexpr IndexKnownName kIndexKnownNames[] = {
    {"ISKNO", 'D', false},    {"OUSE.DAT", 'M', false}, {"AIN.MES", 'M', false},
    {"TART.MES", 'S', false}, {"RAPH.MES", 'G', false}, {"1.C5", 'A', true},
};

bool index_alnum(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Entries of fixed size read in blocks from the file, so that a long index
// is not one read per entry; a record that the file does not hold whole is
// a short read.
class IndexRecords {
 public:
  explicit IndexRecords(int fd) : fd_(fd) {}
  // Answers whether `n` bytes at `at` were read into `out`.
  Result<bool> read(uint64_t at, uint8_t* out, size_t n) {
    // A refill starts at the wanted record, not at a block boundary, so a record is never split
    // between two blocks. `n` must not exceed the 4000-byte buffer, which holds 200 entries of 20
    // bytes or 250 headers of 16.
    if (at < at_ || at + n > at_ + len_) {
      Result<size_t> got = classic_read_at(fd_, at, buf_);
      if (!got.ok()) return got.error;
      at_ = at;
      len_ = got.value;
      // Only a refill can come up short; a record found inside the buffer is known to be complete.
      if (len_ < n) return false;
    }
    std::memcpy(out, buf_ + (at - at_), n);
    return true;
  }

 private:
  int fd_;
  uint64_t at_ = 0;
  size_t len_ = 0;
  uint8_t buf_[4000];
};

// Reads an index whole; false when the file holds fewer bytes.
Result<bool> index_read_whole(const ClassicProbeFile& f, uint64_t at, uint64_t length,
                              OwnedBytes* out) {
  // The length is allocated as given, so callers must bound it first. `out` is replaced only when
  // the whole index was read.
  Result<OwnedBytes> buf = OwnedBytes::make(f.ds.allocator, length);
  if (!buf.ok()) return buf.error;
  Result<size_t> got = classic_read_at(f.fd, at, buf.value.bytes());
  if (!got.ok()) return got.error;
  if (got.value != length) return false;
  *out = std::move(buf.value);
  return true;
}

void index_seeded_unscramble(std::span<uint8_t> t, uint8_t mode, uint8_t seed) {
  for (size_t i = 0; i < t.size(); ++i) {
    // Rotating left by 7 is the same as rotating right by 1. In mode 2 with seed 0x10, byte 3
    // stored as 0x55 stays 0x55 after the rotation and becomes 0x55 ^ 0x13 = 0x46, 'F'.
    const uint8_t r = mode == 1 ? index_rotl(t[i], 7) : index_rotl(t[i], 2);
    t[i] = static_cast<uint8_t>(r ^ ((seed + i) & 0xFF));
  }
}

// Rotating by 4 swaps the two halves of a byte. The position plays no part, so each header can be
// restored without the ones before it.
void index_chain_unscramble(uint8_t* t, uint8_t key) {
  for (size_t i = 0; i < kIndexChainHeader; ++i)
    t[i] = static_cast<uint8_t>(index_rotl(t[i], 4) ^ key);
}

// These index entries have no field for the compression, so the name has to decide.
ClassicCompression index_script_compression(std::string_view name) {
  return classic_names_script(name) ? ClassicCompression::Lzss4k : ClassicCompression::Stored;
}

// The mark must lie wholly within the first `limit` bytes, or within the header if that is
// shorter.
bool index_has_name(std::span<const uint8_t> header, size_t limit, std::string_view mark) {
  const size_t end = header.size() < limit ? header.size() : limit;
  return std::string_view(reinterpret_cast<const char*>(header.data()), end).find(mark) !=
         std::string_view::npos;
}

Error index_signed_entries(const ClassicProbeFile& f, uint64_t container, ClassicMemberSink& sink) {
  IndexRecords records(f.fd);
  // The entries start right after the 16-byte mark and have no count; the list ends at the first
  // name that is empty or not printable.
  for (uint64_t p = 16; p + kIndexScrambledEntry <= f.size; p += kIndexScrambledEntry) {
    uint8_t e[kIndexScrambledEntry];
    Result<bool> got = records.read(p, e, sizeof e);
    if (!got.ok()) return got.error;
    if (!got.value) break;
    // The XOR must come before the rotation. With a key of 0x01, a stored 0xA1 becomes 0xA0 and
    // then 0x41, 'A'; the other way round it would give 0x42.
    for (uint8_t& b : e) b = index_rotl(static_cast<uint8_t>(b ^ f.ds.keys.signed_arc), 1);
    const std::string_view name = classic_field_text(e, 14);
    if (name.empty() || !classic_printable(name)) break;
    const uint64_t offset = load_le32(e + 14);
    const uint32_t length = load_le16(e + 18);
    // A member outside the file is passed over and the list goes on, unlike a bad name, which ends
    // it.
    if (offset + length > f.size) continue;
    if (Error err = classic_add_member(sink, name, container, offset, length, 0,
                                       index_script_compression(name));
        err != Error::None)
      return err;
  }
  return Error::None;
}

// The rest of a probe of a counted 20-byte index once its first entry
// passed: the index read whole at `at` and unscrambled, the container, and
// a member for each entry with a name (of `width` bytes at most) whose data,
// counted from the end of the index, lies inside the file.
template <class Unscramble, class Compression>
Result<ClassicProbeStep> index_scrambled_members(const ClassicProbeFile& f, uint64_t at, uint64_t n,
                                                 size_t width, ClassicContainerKind kind,
                                                 Unscramble&& unscramble,
                                                 Compression&& compression) {
  OwnedBytes index;
  Result<bool> got = index_read_whole(f, at, kIndexScrambledEntry * n, &index);
  if (!got.ok()) return got.error;
  if (!got.value) return ClassicProbeStep::NotRecognised;
  // Runs once over the whole index, because the scrambling counts positions from the start of the
  // index and not of each entry.
  unscramble(index.bytes());
  Result<uint64_t> container = classic_add_container(f.ds, f.path, kind);
  if (!container.ok()) return container.error;
  // Stored offsets count from here: an index at 2 with 3 entries ends at 62, so a stored offset of
  // 100 means byte 162 of the file.
  const uint64_t data = at + kIndexScrambledEntry * n;
  ClassicMemberSink sink{f.ds};
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* e = index.data() + i * kIndexScrambledEntry;
    const std::string_view name = classic_field_text(e, width);
    const uint64_t offset = load_le32(e + 14);
    const uint32_t length = load_le16(e + 18);
    // The count says how many entries there are, so an empty name is only a gap here and not the
    // end.
    if (name.empty() || data + offset + length > f.size) continue;
    if (Error err = classic_add_member(sink, name, container.value, data + offset, length, 0,
                                       compression(name));
        err != Error::None)
      return err;
  }
  return ClassicProbeStep::Recognised;
}

}  // namespace

// Restores an index in place. Each byte but the first is stored XORed with the stored byte before
// it; the first has no such neighbour, so its value is chosen from the candidate keys and then
// from the known names.
void classic_mdata_unscramble(std::span<uint8_t> t, const std::array<uint8_t, 5>& keys,
                              bool loose) {
  if (t.empty()) return;
  // Must run from the end, while t[n - 1] still has its stored value. Stored 10 51 13 (hex) gives
  // 0x13 ^ 0x51 = 0x42 and then 0x51 ^ 0x10 = 0x41; from the front, the last byte would come out
  // as 0x52.
  for (size_t n = t.size() - 1; n >= 1; --n) t[n] ^= t[n - 1];
  // Byte 24 is the first letter of the second 24-byte entry, already restored by the loop above.
  // It serves as an upper bound, which treats the names as sorted: with 'C' there, a candidate 'D'
  // is refused and 'B' is taken.
  const bool bounded = t.size() >= 48 && index_alnum(t[24]);
  // The first key's result stands if no candidate gives a fitting capital or digit.
  uint8_t value = static_cast<uint8_t>(t[0] ^ keys[0]);
  for (uint8_t key : keys) {
    const uint8_t v = static_cast<uint8_t>(t[0] ^ key);
    const bool shape = (v >= 'A' && v <= 'Z') || (v >= '0' && v <= '9');
    if (shape && (!bounded || v <= t[24])) {
      value = v;
      break;
    }
  }
  // A known name overrules whatever the keys gave, since the rest of the name settles the first
  // letter.
  for (const IndexKnownName& k : kIndexKnownNames) {
    if (k.loose_only && !loose) continue;
    // The size must cover the unknown first byte, the text and its NUL, hence the + 2.
    if (t.size() >= k.rest.size() + 2 && std::memcmp(&t[1], k.rest.data(), k.rest.size()) == 0 &&
        t[1 + k.rest.size()] == 0)
      value = static_cast<uint8_t>(k.first);
  }
  t[0] = value;
}

// XOR undoes itself, so the same call scrambles a plain index. The position wraps at 256: with a
// key of 0xFE, byte 3 is XORed with 0x01.
void classic_position_unscramble(std::span<uint8_t> t, uint8_t key) {
  for (size_t i = 0; i < t.size(); ++i) t[i] ^= static_cast<uint8_t>((i + key) & 0xFF);
}

Result<ClassicProbeStep> classic_probe_signed_archive(const ClassicProbeFile& f) {
  if (f.header.size() < kIndexSignedMark.size() ||
      std::memcmp(f.header.data(), kIndexSignedMark.data(), kIndexSignedMark.size()) != 0)
    return ClassicProbeStep::Next;
  Result<uint64_t> container =
      classic_add_container(f.ds, f.path, ClassicContainerKind::SignedArchive);
  if (!container.ok()) return container.error;
  // An archive whose name holds "han" comes first: its members go before
  // every member listed so far, in their own order.
  bool first = false;
  // Setting bit 0x20 folds capitals to small letters. The three letters count anywhere in the
  // name, and writing the test as i + 3 <= size keeps names shorter than three from being read.
  for (size_t i = 0; i + 3 <= f.name.size() && !first; ++i)
    first =
        (f.name[i] | 0x20) == 'h' && (f.name[i + 1] | 0x20) == 'a' && (f.name[i + 2] | 0x20) == 'n';
  ClassicArray<ClassicMember> front(f.ds.allocator);
  // With `first` set, members gather in `front` so that they can be moved ahead as one block in
  // the order they were read; adding them singly at the head would reverse them.
  ClassicMemberSink sink{f.ds, first ? &front : nullptr};
  const Error err = index_signed_entries(f, container.value, sink);
  // What was read before a failure stays listed.
  const Error moved = f.ds.members.prepend(std::move(front));
  // The read error is reported ahead of one from the move, but only after the move has been made.
  if (err != Error::None) return err;
  if (moved != Error::None) return moved;
  return ClassicProbeStep::Recognised;
}

Result<ClassicProbeStep> classic_probe_mdata(const ClassicProbeFile& f) {
  const auto read = [&](uint64_t at, std::span<uint8_t> out) {
    return classic_read_at(f.fd, at, out);
  };
  // The mark may stand at the start or 20 bytes in. A place that has the mark but no index does
  // not end the search, so the second is still tried.
  for (const uint64_t h : {uint64_t{0}, uint64_t{20}}) {
    if (f.header.size() < h + 40 || !classic_mdata_marked(f.header, h)) continue;
    OwnedBytes index;
    uint64_t end = 0;
    Result<bool> found =
        classic_mdata_find_index(f.ds.allocator, f.header, h, f.size, read, &index, &end);
    if (!found.ok()) return found.error;
    if (!found.value) continue;
    classic_mdata_unscramble(index.bytes(), f.ds.keys.mdata_first, true);
    Result<uint64_t> container =
        classic_add_container(f.ds, f.path, ClassicContainerKind::LooseMdata);
    if (!container.ok()) return container.error;
    ClassicMemberSink sink{f.ds};
    // Offsets count from `end`, which the index search filled in; an entry reaching past the file
    // is dropped without failing the probe.
    if (Error e = classic_index24_entries(
            index.bytes(),
            [&](std::string_view name, uint32_t offset, uint32_t length) {
              if (end + offset + length > f.size) return Error::None;
              return classic_add_member(sink, name, container.value, end + offset, length, 0,
                                        ClassicCompression::Stored);
            });
        e != Error::None)
      return e;
    return ClassicProbeStep::Recognised;
  }
  return ClassicProbeStep::Next;
}

Result<ClassicProbeStep> classic_probe_named(const ClassicProbeFile& f) {
  if (f.header.size() < kIndexNamedAt) return ClassicProbeStep::Next;
  // Either text will do, but it must end before byte 80, where the length field begins.
  if (!index_has_name(f.header, 80, kIndexNamedMark) &&
      !index_has_name(f.header, 80, kIndexTownsMark))
    return ClassicProbeStep::Next;
  const uint64_t length = load_le32(&f.header[80]);
  // All of this is checked before the index is allocated. The length must be a multiple of the
  // 24-byte entry, which allows 1 to 10922 entries.
  if (length < 24 || length > 262144 || length % 24 != 0 || kIndexNamedAt + length > f.size)
    return ClassicProbeStep::Next;
  OwnedBytes index;
  Result<bool> got = index_read_whole(f, kIndexNamedAt, length, &index);
  if (!got.ok()) return got.error;
  if (!got.value) return ClassicProbeStep::Next;
  Result<uint64_t> container =
      classic_add_container(f.ds, f.path, ClassicContainerKind::NamedIndex);
  if (!container.ok()) return container.error;
  // Offsets in this index count from its end, not from the start of the file.
  const uint64_t base = kIndexNamedAt + length;
  ClassicMemberSink sink{f.ds};
  if (Error e = classic_index24_entries(index.bytes(),
                                        [&](std::string_view name, uint32_t offset, uint32_t size) {
                                          if (base + offset + size > f.size) return Error::None;
                                          return classic_add_member(sink, name, container.value,
                                                                    base + offset, size, 0,
                                                                    ClassicCompression::Stored);
                                        });
      e != Error::None)
    return e;
  return ClassicProbeStep::Recognised;
}

Result<ClassicProbeStep> classic_probe_counted(const ClassicProbeFile& f) {
  const uint64_t n = load_le16(f.header.data());
  // For 2 entries the data can begin at 2 + 38 = 40 at the earliest, and the file must be longer
  // than that.
  const uint64_t data = 2 + kIndexCountedEntry * n;
  if (n == 0 || n > kIndexCountedMax || data >= f.size) return ClassicProbeStep::Next;
  const uint8_t* first = f.header.data() + 2;
  const uint64_t first_offset = load_le32(first + 15);
  // Offsets here count from the start of the file, so the first member cannot begin inside the
  // index.
  if (!classic_plausible_first_name(classic_field_text(first, 13)) || first_offset < data ||
      first_offset >= f.size)
    return ClassicProbeStep::Next;
  OwnedBytes index;
  Result<bool> got = index_read_whole(f, 2, kIndexCountedEntry * n, &index);
  if (!got.ok()) return got.error;
  if (!got.value) return ClassicProbeStep::NotRecognised;
  Result<uint64_t> container =
      classic_add_container(f.ds, f.path, ClassicContainerKind::CountedIndex);
  if (!container.ok()) return container.error;
  ClassicMemberSink sink{f.ds};
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* e = index.data() + i * kIndexCountedEntry;
    const std::string_view name = classic_field_text(e, 13);
    const uint32_t length = load_le16(e + 13);
    const uint64_t offset = load_le32(e + 15);
    if (name.empty() || offset + length > f.size) continue;
    if (Error err = classic_add_member(sink, name, container.value, offset, length, 0,
                                       ClassicCompression::Stored);
        err != Error::None)
      return err;
  }
  return ClassicProbeStep::Recognised;
}

Result<ClassicProbeStep> classic_probe_position(const ClassicProbeFile& f) {
  const uint64_t n = load_le16(f.header.data());
  const uint64_t data = 2 + kIndexScrambledEntry * n;
  if (n == 0 || n > kIndexCountedMax || data >= f.size) return ClassicProbeStep::Next;
  // The first entry is restored in a copy to test it cheaply. That works because positions count
  // from the start of the index, so it comes out the same as in the full pass later.
  uint8_t first[kIndexScrambledEntry];
  std::memcpy(first, f.header.data() + 2, sizeof first);
  classic_position_unscramble(first, f.ds.keys.position);
  // Only 12 bytes of the 14-byte name field are used in this format.
  if (!classic_plausible_first_name(classic_field_text(first, 12))) return ClassicProbeStep::Next;
  return index_scrambled_members(
      f, 2, n, 12, ClassicContainerKind::PositionIndex,
      [&](std::span<uint8_t> t) { classic_position_unscramble(t, f.ds.keys.position); },
      [](std::string_view) { return ClassicCompression::Stored; });
}

Result<ClassicProbeStep> classic_probe_seeded(const ClassicProbeFile& f) {
  // The header is 4 bytes: a 16-bit count, the mode and the seed.
  const uint64_t n = load_le16(f.header.data());
  const uint8_t mode = f.header[2];
  const uint8_t seed = f.header[3];
  const uint64_t data = 4 + kIndexScrambledEntry * n;
  if (n == 0 || n > kIndexSeededMax || (mode != 1 && mode != 2) || data >= f.size)
    return ClassicProbeStep::Next;
  uint8_t first[kIndexScrambledEntry];
  std::memcpy(first, f.header.data() + 4, sizeof first);
  index_seeded_unscramble(first, mode, seed);
  // The first member must sit directly behind the index, so its stored offset has to be 0. This
  // makes up for the lack of a mark.
  if (!classic_plausible_first_name(classic_field_text(first, 14)) || load_le32(first + 14) != 0)
    return ClassicProbeStep::Next;
  return index_scrambled_members(
      f, 4, n, 14, ClassicContainerKind::SeededIndex,
      [&](std::span<uint8_t> t) { index_seeded_unscramble(t, mode, seed); },
      [&](std::string_view name) {
        // Mode 2 applies one compression to every member; in mode 1 the name decides for each.
        return mode == 2 ? ClassicCompression::Marker : index_script_compression(name);
      });
}

Result<ClassicProbeStep> classic_probe_chained(const ClassicProbeFile& f) {
  uint8_t first[kIndexChainHeader];
  std::memcpy(first, f.header.data(), sizeof first);
  index_chain_unscramble(first, f.ds.keys.chain);
  const std::string_view first_name = classic_field_text(first, 14);
  const uint64_t first_length = load_le16(first + 14);
  // With no mark and no count, the first header is the only evidence, so it must have a sensible
  // name and a non-empty member that fits in the file.
  if (!classic_plausible_first_name(first_name) || first_length == 0 ||
      kIndexChainHeader + first_length > f.size)
    return ClassicProbeStep::NotRecognised;
  Result<uint64_t> container =
      classic_add_container(f.ds, f.path, ClassicContainerKind::ChainedHeaders);
  if (!container.ok()) return container.error;
  ClassicMemberSink sink{f.ds};
  IndexRecords records(f.fd);
  // The step is made at the end of the body, since it depends on the member's length. It is at
  // least 16 bytes, so the loop ends even with empty members.
  for (uint64_t p = 0; p + kIndexChainHeader <= f.size;) {
    uint8_t e[kIndexChainHeader];
    Result<bool> got = records.read(p, e, sizeof e);
    if (!got.ok()) return got.error;
    if (!got.value) break;
    index_chain_unscramble(e, f.ds.keys.chain);
    const std::string_view name = classic_field_text(e, 14);
    const uint32_t length = load_le16(e + 14);
    // A bad header ends the walk instead of being skipped, because the place of the next one
    // follows from its length. Members already listed stay.
    if (name.empty() || !classic_printable(name) || p + kIndexChainHeader + length > f.size) break;
    if (Error err = classic_add_member(sink, name, container.value, p + kIndexChainHeader, length,
                                       0, index_script_compression(name));
        err != Error::None)
      return err;
    // A member of 100 bytes with its header at 0 has its data at 16 and the next header at 116.
    p += kIndexChainHeader + length;
  }
  return ClassicProbeStep::Recognised;
}

}  // namespace kz3
