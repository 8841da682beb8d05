// classic_files.cpp: reading files of the classic data set by DOS name: the
// normal form of a name, the lookup order (loose files, members, volume
// members, the hashed archive), each container kind's way of reading a
// member, the archive's hash, entries and LZ77, and the start script a
// batch file names.
#include <algorithm>
#include <cstring>

#include "core/buffer.h"
#include "files/file.h"
#include "runtimes/classic/containers/classic_containers_private.h"
#include "runtimes/classic/containers/classic_data.h"

namespace kz3 {
namespace {

// A limit of 8 MiB, applied to loose files alone; container members are bounded by the size of the
// file or volume stream that holds them.
constexpr size_t kFilesLooseMax = 8388608;
constexpr uint64_t kFilesBlock = 8192;
// Counted in blocks of kFilesBlock bytes, so the directory starts at 80 * 8192 = 655360 and ends
// before 663552.
constexpr uint64_t kFilesDirectoryBlock = 80;
constexpr size_t kFilesBootBytes = 64;
constexpr size_t kFilesArchiveName = 128;
constexpr size_t kFilesArchiveEntry = 6;
// Bytes of a batch file searched for a script name; a token that crosses this limit is seen cut
// short.
constexpr size_t kFilesScriptScan = 4096;

bool files_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view files_trim(std::string_view s) {
  while (!s.empty() && files_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && files_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The drive and the folders dropped.
std::string_view files_base_name(std::string_view s) {
  // A drive prefix goes first, since "A:START.MES" has no slash to cut at. A name that ends in a
  // slash comes out empty.
  if (s.size() >= 2 && s[1] == ':') s.remove_prefix(2);
  const size_t slash = s.find_last_of("/\\");
  if (slash != std::string_view::npos) s.remove_prefix(slash + 1);
  return s;
}

bool files_ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

ClassicFolder files_folder(const ClassicDataSet& d) { return {d.folder_fd, d.files}; }

// What a name was found as.
struct FilesHit {
  // The kind tells which fields below are set: Loose has path, Member has member, Volume has set
  // and volume, Archive has entry. The pointers borrow from the data set, so a hit must not
  // outlive it or a change to its lists.
  enum Kind : uint8_t { None, Loose, Member, Volume, Archive } kind = None;
  const OwnedBytes* path = nullptr;
  const ClassicMember* member = nullptr;
  const ClassicVolumeSet* set = nullptr;
  const ClassicVolumeMember* volume = nullptr;
  // A position in the archive's name_hashes, which classic_archive_read_entry uses as the index
  // into its entry table.
  uint32_t entry = 0;
};

// The order of the searches is the rule of precedence: a loose file hides a container's copy of
// the same name, and the hashed archive comes last. Within a list the first match wins, so a
// duplicate name listed later is not reached.
FilesHit files_find(const ClassicDataSet& d, std::string_view name) {
  char normal[kClassicDosNameMax];
  const std::string_view key(normal, classic_dos_name(name, normal, true));
  FilesHit hit;
  if (const OwnedBytes* p = d.host_files.find(key)) {
    hit.kind = FilesHit::Loose;
    hit.path = p;
    return hit;
  }
  for (const ClassicMember& m : d.members) {
    if (m.name.text() == key) {
      hit.kind = FilesHit::Member;
      hit.member = &m;
      return hit;
    }
  }
  for (const ClassicVolumeSet& set : d.volume_sets) {
    for (const ClassicVolumeMember& m : set.members) {
      if (m.name.text() == key) {
        hit.kind = FilesHit::Volume;
        hit.set = &set;
        hit.volume = &m;
        return hit;
      }
    }
  }
  if (d.archive_present) {
    // The archive gets the name as it was given, not the key: it does its own trimming and length
    // cut, and hashes a lower case form that the upper case key has already lost.
    if (std::optional<uint32_t> e = classic_archive_find(d.archive, name)) {
      hit.kind = FilesHit::Archive;
      hit.entry = *e;
    }
  }
  return hit;
}

Result<OwnedBytes> files_read_loose(const ClassicDataSet& d, Allocator a, std::string_view path) {
  Result<int> fd = classic_open_beneath(files_folder(d), path);
  if (!fd.ok()) return fd.error;
  const ClassicFd guard(fd.value);
  Result<uint64_t> size = classic_file_size(fd.value);
  if (!size.ok()) return size.error;
  // The size is tested before anything is read. The same limit goes to the read itself, as the
  // file can change between the two, and both cases report StreamTooLong.
  if (size.value > kFilesLooseMax) return Error::StreamTooLong;
  Result<OwnedBytes> r = file_read_fd(a, fd.value, static_cast<size_t>(size.value), kFilesLooseMax);
  if (r.error == Error::FileTooBig) return Error::StreamTooLong;  // it grew meanwhile
  return r;
}

// Stored bytes made contents by the member's compression.
Result<OwnedBytes> files_expand(Allocator a, OwnedBytes stored, ClassicCompression c) {
  // The buffer is taken by value, so a stored member is handed back without a copy.
  switch (c) {
    case ClassicCompression::Stored: return stored;
    case ClassicCompression::Lzss4k: return classic_lzss4k_decode(a, stored.bytes());
    case ClassicCompression::Marker: {
      // The mark is read from byte 0, so there has to be one.
      if (stored.empty()) return Error::InvalidArchive;
      const uint8_t mark = stored.data()[0];
      if (mark == 'P') return classic_lzss2k_decode(a, stored.bytes().subspan(1));
      // Without a known mark the first byte is content and stays. With 'N' it is dropped: the
      // bytes "NAB" give "AB", while "XAB" stays "XAB".
      if (mark != 'N') return stored;
      return OwnedBytes::copy_of(a, stored.bytes().subspan(1));
    }
  }
  // Reached when the compression holds a value outside the cases above.
  return Error::InvalidArchive;
}

// A block image member: from its block and offset to the end of each block
// in turn, the directory block passed over.
Result<OwnedBytes> files_read_block(int fd, Allocator a, const ClassicMember& m) {
  constexpr uint64_t kDirStart = kFilesDirectoryBlock * kFilesBlock;
  constexpr uint64_t kDirEnd = kDirStart + kFilesBlock;
  uint64_t start = m.location;
  // A start anywhere inside the directory block moves to the block's end; the offset into the
  // block is not carried over.
  if (start >= kDirStart && start < kDirEnd) start = kDirEnd;
  const uint64_t size = m.size;
  // Bytes before the directory block, then the rest after it.
  const uint64_t first = start < kDirStart ? std::min(size, kDirStart - start) : size;
  // Not zero only when the member runs into the directory block. With start 655000 and size 1000,
  // first is 655360 - 655000 = 360, second is 640 and end is 663552 + 640 = 664192.
  const uint64_t second = size - first;
  const uint64_t end = second ? kDirEnd + second : start + first;
  Result<uint64_t> file_size = classic_file_size(fd);
  if (!file_size.ok()) return file_size.error;
  // Tested before the allocation, so a damaged size cannot ask for more memory than the image has
  // bytes.
  if (end > file_size.value) return Error::InvalidArchive;
  Result<OwnedBytes> out = OwnedBytes::make(a, static_cast<size_t>(size));
  if (!out.ok()) return out;
  const std::span<uint8_t> bytes = out.value.bytes();
  Result<size_t> got = classic_read_at(fd, start, bytes.first(static_cast<size_t>(first)));
  if (!got.ok()) return got.error;
  // A short read is an error even after the size test, since the image may have been cut in
  // between.
  if (got.value != first) return Error::InvalidArchive;
  if (second) {
    got = classic_read_at(fd, kDirEnd, bytes.subspan(static_cast<size_t>(first)));
    if (!got.ok()) return got.error;
    if (got.value != second) return Error::InvalidArchive;
  }
  return out;
}

// A FAT12 member: its cluster chain past its skip bytes; a chain that ends
// early leaves the rest zero.
Result<OwnedBytes> files_read_fat(int fd, Allocator a, const ClassicMember& m) {
  Result<uint64_t> file_size = classic_file_size(fd);
  if (!file_size.ok()) return file_size.error;
  // Bounds the output buffer by the image's size, as the member's size comes from the image's own
  // listing.
  if (m.size > file_size.value) return Error::InvalidArchive;
  uint8_t boot[kFilesBootBytes];
  Result<size_t> got = classic_read_at(fd, 0, boot);
  if (!got.ok()) return got.error;
  // With fewer than 24 bytes read the layout is worked out from an empty span, not from a partial
  // boot sector.
  const ClassicFatGeometry g =
      classic_fat_geometry(classic_fat_layout({boot, got.value < 24 ? 0 : got.value}));
  // The FAT has to lie wholly inside the image, as it is loaded in one piece below and the chain
  // is followed from that copy.
  if (!g.fat_usable || g.fat_offset + g.fat_length > file_size.value)
    return Error::InvalidArchive;
  Result<OwnedBytes> fat = OwnedBytes::make(a, static_cast<size_t>(g.fat_length));
  if (!fat.ok()) return fat.error;
  got = classic_read_at(fd, g.fat_offset, fat.value.bytes());
  if (!got.ok()) return got.error;
  if (got.value != g.fat_length) return Error::InvalidArchive;
  Result<OwnedBytes> out = OwnedBytes::make(a, m.size);
  if (!out.ok()) return out;
  // Has to come before the chain is read: the count of bytes the chain yields is not compared with
  // the member's size, so whatever it leaves unfilled is returned as it stands here.
  std::memset(out.value.data(), 0, out.value.size());
  got = classic_fat_read_chain(fd, fat.value.bytes(), g.data_start, g.cluster_size, m.location,
                               m.skip, out.value.bytes());
  if (!got.ok()) return got.error;
  return out;
}

// Opens the member's container and picks the way to read it. Block and FAT images return their
// bytes directly, without files_expand; the other kinds share one plain read at a byte offset,
// followed by the member's compression.
Result<OwnedBytes> files_read_member(const ClassicDataSet& d, Allocator a, const ClassicMember& m) {
  if (m.container >= d.containers.size()) return Error::InvalidArchive;
  const ClassicContainer& c = d.containers[m.container];
  Result<int> fd = classic_open_beneath(files_folder(d), c.path.text());
  if (!fd.ok()) return fd.error;
  const ClassicFd guard(fd.value);
  switch (c.kind) {
    case ClassicContainerKind::BlockImage: return files_read_block(fd.value, a, m);
    case ClassicContainerKind::FatImage: return files_read_fat(fd.value, a, m);
    // These kinds differ in how their members were listed, not in how they are read. They are
    // spelled out without a default, so a compiler that checks enum switches can point out a new
    // kind.
    case ClassicContainerKind::LooseMdata:
    case ClassicContainerKind::NamedIndex:
    case ClassicContainerKind::PositionIndex:
    case ClassicContainerKind::CountedIndex:
    case ClassicContainerKind::SeededIndex:
    case ClassicContainerKind::ChainedHeaders:
    case ClassicContainerKind::SignedArchive: break;
  }
  Result<uint64_t> file_size = classic_file_size(fd.value);
  if (!file_size.ok()) return file_size.error;
  // The sum is formed in 64 bits and tested before the allocation that relies on the size.
  if (uint64_t{m.location} + m.size > file_size.value) return Error::InvalidArchive;
  Result<OwnedBytes> stored = OwnedBytes::make(a, m.size);
  if (!stored.ok()) return stored;
  Result<size_t> got = classic_read_at(fd.value, m.location, stored.value.bytes());
  if (!got.ok()) return got.error;
  if (got.value != m.size) return Error::InvalidArchive;
  return files_expand(a, std::move(stored.value), m.compression);
}

Result<OwnedBytes> files_read_volume(const ClassicDataSet& d, Allocator a,
                                     const ClassicVolumeSet& set, const ClassicVolumeMember& m) {
  // The lengths recorded when the volumes were loaded, not the present sizes of the files.
  uint64_t total = 0;
  for (uint64_t n : set.segments.lengths) total += n;
  // Written as a subtraction so that no sum can wrap; the first test keeps total - location from
  // going below zero. With total 1000 and location 900, a size of 200 exceeds the 100 left and is
  // refused.
  if (m.location > total || m.size > total - m.location) return Error::InvalidArchive;
  Result<OwnedBytes> stored = OwnedBytes::make(a, m.size);
  if (!stored.ok()) return stored;
  // The location counts from the start of the joined stream, as the loader recorded it, so a
  // member may begin in one volume and end in the next.
  KZ3_TRY(classic_segments_read_at(files_folder(d), set.segments, m.location,
                                   stored.value.bytes()));
  return files_expand(a, std::move(stored.value), m.compression);
}

}  // namespace

// Drops drive and folders, then trims, then cuts: "C:\GAME\start.mes " becomes "START.MES". The
// result is the returned number of bytes in out, with no terminating zero. A name that is too long
// is shortened, not refused, and case changes touch ASCII letters alone.
size_t classic_dos_name(std::string_view name, char (&out)[kClassicDosNameMax], bool upper) {
  std::string_view s = files_trim(files_base_name(name));
  if (s.size() > kClassicDosNameMax) s = s.substr(0, kClassicDosNameMax);
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    out[i] = upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return s.size();
}

// Runs the lookup without reading contents, so a true result does not promise that
// classic_read_file will succeed.
bool classic_probe_file(const ClassicDataSet& d, std::string_view name) {
  return files_find(d, name).kind != FilesHit::None;
}

Result<OwnedBytes> classic_read_file(const ClassicDataSet& d, Allocator a, std::string_view name) {
  char normal[kClassicDosNameMax];
  const size_t n = classic_dos_name(name, normal, true);
  // With hangul set, "START.MES" is first sought as a loose "START.HMS"; if there is none, the
  // usual lookup goes on with the name as given. At least 5 bytes means that something stands
  // before the extension, and as both extensions have 4 bytes, n fits either name.
  if (d.hangul && n >= 5 && n <= 250 && files_ends_with({normal, n}, ".MES")) {
    char hms[kClassicDosNameMax];
    std::memcpy(hms, normal, n - 4);
    std::memcpy(hms + n - 4, ".HMS", 4);
    if (const OwnedBytes* p = d.host_files.find({hms, n})) return files_read_loose(d, a, p->text());
  }
  const FilesHit hit = files_find(d, name);
  switch (hit.kind) {
    case FilesHit::None: return Error::FileNotFound;
    case FilesHit::Loose: return files_read_loose(d, a, hit.path->text());
    case FilesHit::Member: return files_read_member(d, a, *hit.member);
    case FilesHit::Volume: return files_read_volume(d, a, *hit.set, *hit.volume);
    case FilesHit::Archive:
      return classic_archive_read_entry(files_folder(d), d.archive, a, hit.entry);
  }
  return Error::FileNotFound;
}

// Returns the length of the first token that ends in .MES or .M and names a file the data set has.
// Returns 0, with out untouched, when there is none or the batch file cannot be read. The name in
// out is upper case, without its folders and without a terminating zero.
size_t classic_find_start_script(const ClassicDataSet& d, std::string_view file,
                                 char (&out)[kClassicStartNameMax]) {
  Result<OwnedBytes> bytes = classic_read_file(d, {}, file);
  if (!bytes.ok()) return 0;
  const std::string_view text =
      bytes.value.text().substr(0, std::min(bytes.value.size(), kFilesScriptScan));
  const auto token_byte = [](char c) {
    // Blanks, control bytes and quotes separate tokens. The cast matters where char is signed:
    // bytes from 0x80 up would otherwise compare as negative and split a name.
    return static_cast<uint8_t>(c) >= 0x21 && c != '"' && c != '\'';
  };
  for (size_t i = 0; i < text.size();) {
    if (!token_byte(text[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && token_byte(text[j])) ++j;
    // For the line GAME "a:\start.mes" the tokens are GAME, which fails the ending test below, and
    // a:\start.mes, which becomes START.MES.
    const std::string_view token = files_trim(files_base_name(text.substr(i, j - i)));
    i = j;
    // The shortest name that can pass is one like "A.M"; the upper bound keeps the copies into
    // name and out within their buffers.
    if (token.size() < 3 || token.size() > kClassicStartNameMax) continue;
    char name[kClassicStartNameMax];
    for (size_t k = 0; k < token.size(); ++k) {
      const char c = token[k];
      name[k] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    const std::string_view upper(name, token.size());
    if (!files_ends_with(upper, ".MES") && !files_ends_with(upper, ".M")) continue;
    // A script that is named but not found is passed over, and the scan goes on to the next token.
    if (!classic_probe_file(d, upper)) continue;
    std::memcpy(out, name, token.size());
    return token.size();
  }
  return 0;
}

// Two 8-bit hashes run side by side through the same table, the high one with bit 7 set in each
// name byte. The loop takes two bytes a turn, but the result is that of one byte at a time: lo =
// t[lo ^ c], hi = t[hi ^ (c | 0x80)]. If t[i] were i, "AB" would give lo 0x41 ^ 0x42 = 0x03 and hi
// 0xC1 ^ 0xC2 = 0x03, so 0x0303.
uint16_t classic_archive_hash(const std::array<uint8_t, 256>& t, std::string_view name) {
  if (name.size() > kFilesArchiveName) name = name.substr(0, kFilesArchiveName);
  uint8_t lo = 0, hi = 0;
  size_t i = 0;
  for (; i + 1 < name.size(); i += 2) {
    const uint8_t g = static_cast<uint8_t>(name[i]);
    const uint8_t h = static_cast<uint8_t>(name[i + 1]);
    lo = t[h ^ t[lo ^ g]];
    hi = t[(h | 0x80) ^ t[(g | 0x80) ^ hi]];
  }
  // The last byte of a name of odd length, by the same step as in the loop.
  if (i < name.size()) {
    const uint8_t g = static_cast<uint8_t>(name[i]);
    lo = t[lo ^ g];
    hi = t[hi ^ (g | 0x80)];
  }
  return static_cast<uint16_t>(hi << 8 | lo);
}

// Names are compared by their 16-bit hash alone, and the position of the matching hash is the
// entry's index. name_hashes and entries must therefore keep the same order.
std::optional<uint32_t> classic_archive_find(const ClassicHashedArchive& ar,
                                             std::string_view name) {
  std::string_view s = files_trim(files_base_name(name));
  if (s.size() > kFilesArchiveName) s = s.substr(0, kFilesArchiveName);
  char lower[kFilesArchiveName], upper[kFilesArchiveName];
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  // The hash depends on case, so both forms are tried. The whole table is searched for the lower
  // case form before the upper case one, and the first of equal hashes wins.
  const uint16_t hl = classic_archive_hash(ar.hash_table, {lower, s.size()});
  const uint16_t hu = classic_archive_hash(ar.hash_table, {upper, s.size()});
  const std::span<const uint16_t> hashes(ar.name_hashes.data(), ar.name_hashes.size());
  for (uint16_t want : {hl, hu}) {
    for (size_t i = 0; i < hashes.size(); ++i)
      if (hashes[i] == want) return static_cast<uint32_t>(i);
    // Equal hashes, as for a name without letters, make a second search pointless.
    if (hu == hl) break;
  }
  return std::nullopt;
}

Result<OwnedBytes> classic_archive_read_entry(const ClassicFolder& folder,
                                              const ClassicHashedArchive& ar, Allocator a,
                                              uint32_t index) {
  // An index past the table is the archive's fault, not a reason to stop.
  if (uint64_t{index} * kFilesArchiveEntry + kFilesArchiveEntry > ar.entries.size())
    return Error::InvalidArchive;
  // An entry is a 24-bit offset, a flag byte and a 16-bit size, low bytes first. The bytes 00 02
  // 01 01 34 12 mean offset 0x010200, packed, 0x1234 bytes stored.
  const uint8_t* e = ar.entries.data() + size_t{index} * kFilesArchiveEntry;
  const uint64_t offset = load_le16(e) + (uint64_t{e[2]} << 16);
  const bool packed = e[3] & 1;
  const uint32_t stored_size = load_le16(e + 4);
  // An empty entry ends here, before its offset or its packed flag can matter.
  if (stored_size == 0) return OwnedBytes::make(a, 0);
  Result<OwnedBytes> stored = OwnedBytes::make(a, stored_size);
  if (!stored.ok()) return stored;
  KZ3_TRY(classic_archive_read_at(folder, ar, offset, stored.value.bytes()));
  if (!packed) return stored;
  return classic_archive_lz77(a, stored.value.bytes());
}

// Each flag byte governs up to eight items, lowest bit first: 0 is a literal byte, 1 a two-byte
// copy. The input 02 41 01 20 gives a literal 'A', then distance 1 and length 2 + 3 = 5, so six
// 'A's. No unpacked size is stored with the entry, so the end of the input ends the output.
Result<OwnedBytes> classic_archive_lz77(Allocator a, std::span<const uint8_t> in) {
  ByteBuffer out(a);
  size_t i = 0;
  while (i < in.size()) {
    const uint8_t flags = in[i++];
    for (int bit = 0; bit < 8 && i < in.size(); ++bit) {
      if (!((flags >> bit) & 1)) {
        KZ3_TRY(out.push_back(in[i++]));
        continue;
      }
      // Input that stops inside a copy is not an error: what has been unpacked so far is the
      // result.
      if (i + 2 > in.size()) return out.release();
      const uint8_t b0 = in[i], b1 = in[i + 1];
      i += 2;
      // The distance has 12 bits: b0 holds the low eight and the low half of b1 the high four.
      const size_t distance = size_t{b1 & 0x0Fu} << 8 | b0;
      size_t length = (b1 >> 4) + 3u;
      // The high half of b1 gives lengths 3 to 17. The value 15 instead takes the next byte as the
      // whole length, without adding 3, so 0 to 255.
      if ((b1 >> 4) == 15) {
        if (i >= in.size()) return out.release();
        length = in[i++];
      }
      // The unchecked pushes below rely on this room.
      KZ3_TRY(out.reserve_more(length));
      for (size_t k = 0; k < length; ++k) {
        // The size is taken anew for each byte, so a copy longer than its distance repeats bytes
        // it has just written. A distance of 0, or one that reaches before the start of the
        // output, yields zero bytes.
        const size_t n = out.size();
        out.push_unchecked(distance != 0 && distance <= n ? out.data()[n - distance] : 0);
      }
    }
  }
  return out.release();
}

}  // namespace kz3
