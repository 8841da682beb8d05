// classic_pack.cpp: the writers of classic_pack.h. Each lays its file out as
// the library's probe reads it, scrambles what the layout scrambles with the
// keys of classic_keys.h (or those given), and refuses what the probe would
// not find again: names too long for their field, lengths too large, and
// scrambled first entries that an earlier layout's test would take.
#include "classic_pack.h"

#include <algorithm>
#include <cstring>

#include "runtimes/classic/containers/classic_data.h"

namespace kz3::tools {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds disk images and container files in memory, one classic_pack_ function per layout. Each
// checks its names and lengths, fills a local buffer and moves it to the caller only at the end,
// so a refusal leaves the caller's bytes alone. The counted, position, seeded and chained writers
// also run the finished file through the _takes tests, which repeat the probe's conditions in its
// order; the mdata writer does the same with its own helpers. The FAT12 writer gives out all
// clusters first and writes the directories after, since entries hold cluster numbers.
constexpr size_t kBlock = 8192;
// Block 80, at byte 655,360, holds the directory, so file data must step over it.
constexpr size_t kBlockDirectory = 80;

// Low byte first. Higher bits are dropped: lengths must be checked before, while the hashed
// archive uses this to store the low half of a 24-bit offset. The buffer must already be long
// enough.
void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t get32(const Bytes& b, size_t at) {
  // The top byte is widened first, because shifting a byte of 0x80 or more by 24 would overflow an
  // int.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Writes neither padding nor an end mark; the zeros already in the buffer serve as both. The
// caller has to check the length first, or the name runs into the next field.
void put_name(Bytes& b, size_t at, std::string_view name) {
  std::memcpy(&b[at], name.data(), name.size());
}

// n must lie between 1 and 7. Turning left by 7 is the same as right by 1; 0x81 turned left by 1
// gives 0x03.
uint8_t rotl(uint8_t v, int n) { return static_cast<uint8_t>(v << n | v >> (8 - n)); }

// Starts at 0x21, so a space fails the test. An empty text passes.
bool printable(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return static_cast<uint8_t>(c) >= 0x21 && static_cast<uint8_t>(c) <= 0x7E;
  });
}

// The name test the probe makes of a scrambled index's first entry.
bool plausible_first(const uint8_t* p, size_t width) {
  // A name may fill its field with no NUL after it, so the search stops at the width. A.B passes;
  // README fails for want of a dot.
  const size_t n = strnlen(reinterpret_cast<const char*>(p), width);
  const std::string_view s(reinterpret_cast<const char*>(p), n);
  return n >= 3 && s.find('.') != std::string_view::npos && printable(s);
}

// A name may be exactly width bytes long and then has no NUL behind it. An inner NUL is refused
// because a reader that stops there would see a shorter name.
std::string name_check(std::string_view name, size_t width, bool allow_empty = false) {
  if (name.empty() && !allow_empty) return "an empty name";
  if (name.size() > width)
    return "the name " + std::string(name) + " is longer than " + std::to_string(width) + " bytes";
  if (name.find('\0') != std::string_view::npos) return "a name holds a NUL byte";
  return {};
}

// Whether the counted 19-byte probe would take the file.
bool counted_takes(const Bytes& f) {
  // 21 bytes are the count and one 19-byte record, the least the reads below touch.
  if (f.size() < 21) return false;
  const uint64_t n = get16(f, 0);
  const uint64_t data = 2 + 19 * n;
  if (n == 0 || n > 2048 || data >= f.size()) return false;
  // The first record starts at 2 and its offset at 15 within it, hence 17. The offset must point
  // behind the index and inside the file: with three files that is 59 or more.
  const uint64_t offset = get32(f, 17);
  return plausible_first(&f[2], 13) && offset >= data && offset < f.size();
}

// Whether the position-scrambled probe would take the file.
bool position_takes(const Bytes& f, uint8_t key) {
  if (f.size() < 22) return false;
  const uint64_t n = get16(f, 0);
  // At least one byte must follow the index, so a set of nothing but empty files is not taken.
  if (n == 0 || n > 2048 || 2 + 20 * n >= f.size()) return false;
  uint8_t e[20];
  // Only the first record is unscrambled, each byte with its own position plus the key, modulo
  // 256.
  for (size_t i = 0; i < 20; ++i) e[i] = static_cast<uint8_t>(f[2 + i] ^ ((i + key) & 0xFF));
  return plausible_first(e, 12);
}

// Turns the byte back first and then removes the seed and position; turning left by 7 is right by
// 1.
uint8_t seeded_plain(uint8_t b, uint8_t mode, uint8_t seed, size_t i) {
  return static_cast<uint8_t>((mode == 1 ? rotl(b, 7) : rotl(b, 2)) ^ ((seed + i) & 0xFF));
}

// Whether the seeded probe would take the file.
bool seeded_takes(const Bytes& f) {
  if (f.size() < 24) return false;
  const uint64_t n = get16(f, 0);
  const uint8_t mode = f[2], seed = f[3];
  if (n == 0 || n > 4096 || (mode != 1 && mode != 2) || 4 + 20 * n >= f.size()) return false;
  uint8_t e[20];
  for (size_t i = 0; i < 20; ++i) e[i] = seeded_plain(f[4 + i], mode, seed, i);
  // The first offset must be 0. That holds for files from index20_plain, which counts offsets from
  // the end of the index.
  return plausible_first(e, 14) && (e[14] | e[15] | e[16] | e[17]) == 0;
}

// The flags name the probes that run before the layout being written. If one of them accepts the
// file, the reader would stop there and misread it, so the writer gives the reason instead.
std::string earlier_layout(const Bytes& f, bool counted, bool position, bool seeded,
                           uint8_t position_key) {
  if (counted && counted_takes(f)) return "the probe would take it for a counted index";
  if (position && position_takes(f, position_key))
    return "the probe would take it for an index scrambled by position";
  if (seeded && seeded_takes(f)) return "the probe would take it for a seeded index";
  return {};
}

// The first byte the reader recovers from a stored first byte: the key
// candidates, then the known-name repair of loose files.
uint8_t mdata_first_read(const Bytes& plain, uint8_t stored, const std::array<uint8_t, 5>& keys) {
  const auto alnum = [](uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  };
  // With two entries or more, plain[24] is the first letter of the second name. If it is a letter
  // or digit it limits the first name's letter, as in a sorted index.
  const bool bounded = plain.size() >= 48 && alnum(plain[24]);
  uint8_t value = static_cast<uint8_t>(stored ^ keys[0]);
  // The first key that gives a capital or digit within the limit wins. If the second name starts
  // with C, a key giving D is passed over and a later one giving B is taken. If none fits, the
  // first key's result stands.
  for (uint8_t k : keys) {
    const uint8_t v = static_cast<uint8_t>(stored ^ k);
    if (((v >= 'A' && v <= 'Z') || (v >= '0' && v <= '9')) && (!bounded || v <= plain[24])) {
      value = v;
      break;
    }
  }
  static constexpr std::pair<std::string_view, char> kKnown[] = {
      {"ISKNO", 'D'},    {"OUSE.DAT", 'M'}, {"AIN.MES", 'M'},
      {"TART.MES", 'S'}, {"RAPH.MES", 'G'}, {"1.C5", 'A'}};
  // A known remainder overrides the keys. A first file named FAIN.MES would be read as MAIN.MES
  // whatever its stored byte, so the writer finds no key for it and refuses.
  for (const auto& [rest, first] : kKnown)
    if (plain.size() >= rest.size() + 2 && std::memcmp(&plain[1], rest.data(), rest.size()) == 0 &&
        plain[1 + rest.size()] == 0)
      value = static_cast<uint8_t>(first);
  return value;
}

// Whether the reader finds an "mdataX" index at header start h in the
// long (or short) form of the file as written.
bool mdata_form_found(const Bytes& f, size_t h, bool long_form) {
  const size_t length_at = h + (long_form ? 500 : 160);
  const size_t index_at = h + (long_form ? 504 : 164);
  // The header must end within the first 544 bytes: the long form at header start 20 ends at 524
  // and fits.
  if (std::min<size_t>(f.size(), 544) < index_at) return false;
  const uint64_t l = get32(f, length_at);
  return l >= 24 && l <= 131072 && l % 24 == 0 && index_at + l <= f.size();
}

bool mdata_marked(const Bytes& f, size_t h) {
  // The whole mark must lie in the header's first 64 bytes and in the first 544 of the file.
  const size_t end = std::min<size_t>({f.size(), 544, h + 64});
  if (end <= h) return false;
  const std::string_view s(reinterpret_cast<const char*>(f.data()) + h, end - h);
  return s.find("mdataX") != std::string_view::npos;
}

// The plain 20-byte index of the files (names of at most `width` bytes,
// offsets counted from the end of the index, 16-bit lengths) and their data
// one after the other.
std::string index20_plain(std::span<const ClassicPackFile> files, size_t width, Bytes* index,
                          Bytes* data) {
  // Records are 20 bytes: the name field of 14, the offset and a 16-bit length. Files of 10 and 5
  // bytes get the offsets 0 and 10.
  index->assign(20 * files.size(), 0);
  data->clear();
  for (size_t i = 0; i < files.size(); ++i) {
    if (std::string why = name_check(files[i].name, width); !why.empty()) return why;
    if (files[i].data.size() > 0xFFFF) return files[i].name + ": longer than 65,535 bytes";
    put_name(*index, 20 * i, files[i].name);
    put32(*index, 20 * i + 14, static_cast<uint32_t>(data->size()));
    put16(*index, 20 * i + 18, static_cast<uint32_t>(files[i].data.size()));
    data->insert(data->end(), files[i].data.begin(), files[i].data.end());
  }
  return {};
}

// --- FAT12 --------------------------------------------------------------------

struct FatNode {
  std::string base, ext;
  bool folder = false;
  std::vector<uint8_t> data;
  std::vector<FatNode> children;
  // Set by FatWriter::place. An empty file owns no cluster and keeps 0 in both fields.
  uint32_t first = 0;
  uint32_t clusters = 0;
};

// Splits at the first dot, so the extension of A.B.C would be B.C, which the test refuses. A name
// without a dot gets an empty extension; the case of the letters is kept.
std::string fat_split(std::string_view name, FatNode* n) {
  const size_t dot = name.find('.');
  n->base = std::string(name.substr(0, dot));
  n->ext = dot == std::string_view::npos ? "" : std::string(name.substr(dot + 1));
  if (n->base.empty() || n->base.size() > 8 || n->ext.size() > 3 ||
      n->ext.find('.') != std::string::npos)
    return "the name " + std::string(name) + " is not an 8.3 name";
  return {};
}

struct FatWriter {
  ClassicFatGeometry g;
  // FAT numbers its data clusters from 2; entries 0 and 1 of the table are reserved.
  uint32_t next = 2;
  // The highest cluster that may be given out, itself included.
  uint32_t last = 0;
  Bytes fat;

  void set(uint32_t c, uint32_t v) { classic_fat12_set(fat, c, v); }
  // Gives out a run of neighbouring clusters and links them. With 1,024-byte clusters and next at
  // 5, 2,500 bytes take three: 5 points to 6, 6 to 7, and 7 holds the end mark 0xFFF; next becomes
  // 8.
  std::string take(uint64_t bytes, uint32_t* first, uint32_t* count) {
    const uint64_t n = (bytes + g.cluster_size - 1) / g.cluster_size;
    if (n == 0) return *first = 0, *count = 0, std::string{};
    // Tested before any link is written, so next moves only for a file that fits.
    if (next + n - 1 > last) return "the files do not fit the image";
    *first = next;
    *count = static_cast<uint32_t>(n);
    for (uint32_t k = 0; k < n; ++k) set(next + k, k + 1 < n ? next + k + 1 : 0xFFF);
    next += static_cast<uint32_t>(n);
    return {};
  }
  // Walks the tree depth first and stores the clusters in the nodes. The root itself gets none, as
  // it has an area of its own. This must finish before fat_write_dir, which reads n.first.
  std::string place(std::vector<FatNode>& dir) {
    for (FatNode& n : dir) {
      // A folder needs 32 bytes per child and two entries more for "." and "..": three children
      // take 160 bytes.
      const uint64_t bytes = n.folder ? (n.children.size() + 2) * 32 : n.data.size();
      if (std::string why = take(bytes, &n.first, &n.clusters); !why.empty()) return why;
      if (n.folder)
        if (std::string why = place(n.children); !why.empty()) return why;
    }
    return {};
  }
};

void fat_entry(Bytes& img, size_t at, const FatNode& n) {
  // Name and extension are padded with spaces, as FAT wants, not with zeros.
  std::memset(&img[at], ' ', 11);
  std::memcpy(&img[at], n.base.data(), n.base.size());
  std::memcpy(&img[at + 8], n.ext.data(), n.ext.size());
  img[at + 11] = n.folder ? 0x10 : 0x20;
  put16(img, at + 26, n.first);
  // A folder's size is stored as 0; its length follows from its cluster chain.
  put32(img, at + 28, n.folder ? 0 : static_cast<uint32_t>(n.data.size()));
}

uint64_t fat_cluster_at(const ClassicFatGeometry& g, uint32_t c) {
  // Cluster 2 is the first of the data area, so c must be 2 or more, or the unsigned subtraction
  // wraps. Cluster 5 of 1,024 bytes lies 3,072 bytes in.
  return g.data_start + uint64_t{c - 2} * g.cluster_size;
}

void fat_write_dir(Bytes& img, const ClassicFatGeometry& g, const std::vector<FatNode>& dir,
                   uint64_t at, uint32_t self, uint32_t parent, bool root) {
  size_t k = 0;
  // Only folders below the root start with "." and "..", so their children begin at the third
  // entry, the space that place counted.
  if (!root) {
    FatNode dot{".", "", true, {}, {}, self, 0};
    FatNode dotdot{"..", "", true, {}, {}, parent, 0};
    fat_entry(img, at, dot);
    fat_entry(img, at + 32, dotdot);
    k = 2;
  }
  for (const FatNode& n : dir) {
    fat_entry(img, at + 32 * k++, n);
    if (n.folder) {
      // A child of the root gets 0 as its parent, the FAT convention for "..", not a cluster
      // number.
      fat_write_dir(img, g, n.children, fat_cluster_at(g, n.first), n.first, root ? 0 : self,
                    false);
    } else if (!n.data.empty()) {
      // Empty files must not get here: their cluster 0 would give fat_cluster_at a place outside
      // the data. The data is copied in one piece because take gives out neighbouring clusters.
      std::memcpy(&img[fat_cluster_at(g, n.first)], n.data.data(), n.data.size());
    }
  }
}

// --- The archive's LZ77 ---------------------------------------------------------

uint32_t lz77_key(std::span<const uint8_t> in, size_t i) {
  // Hashes three bytes to 16 bits, so i + 2 must lie inside the input. Different bytes may share a
  // value; the packer compares the real bytes, so that costs only tries.
  return (in[i] << 16 | in[i + 1] << 8 | in[i + 2]) * 2654435761u >> 16;
}

}  // namespace

// Two 12-bit entries share three bytes. The value 0xABC for cluster 2 puts BC in byte 3 and A in
// the low half of byte 4; for cluster 3 it puts C in the high half of byte 4 and AB in byte 5. The
// neighbour's half is kept.
void classic_fat12_set(std::span<uint8_t> fat, uint32_t cluster, uint32_t value) {
  const size_t at = cluster + cluster / 2;
  // An entry outside the table is dropped without a word, so callers must limit the cluster number
  // themselves.
  if (at + 1 >= fat.size()) return;
  if (cluster & 1) {
    fat[at] = static_cast<uint8_t>((fat[at] & 0x0F) | (value << 4 & 0xF0));
    fat[at + 1] = static_cast<uint8_t>(value >> 4);
  } else {
    fat[at] = static_cast<uint8_t>(value);
    fat[at + 1] = static_cast<uint8_t>((fat[at + 1] & 0xF0) | (value >> 8 & 0x0F));
  }
}

std::string classic_pack_block_image(size_t blocks, bool sign,
                                     std::span<const ClassicBlockFile> files,
                                     std::vector<uint8_t>* out) {
  if (blocks <= kBlockDirectory) return "a block image needs more than 80 blocks";
  // 8,192 / 24 leaves room for 341 records in the one directory block.
  if (files.size() > kBlock / 24) return "more files than the directory block holds";
  Bytes img(blocks * kBlock, 0);
  if (sign) put_name(img, 3, " ZARUVE FORMAT ");
  for (size_t i = 0; i < files.size(); ++i) {
    const ClassicBlockFile& f = files[i];
    if (std::string why = name_check(f.name, 12); !why.empty()) return why;
    if (f.offset >= kBlock) return f.name + ": an offset past its block";
    const size_t e = kBlockDirectory * kBlock + 24 * i;
    put_name(img, e, f.name);
    img[e + 13] = f.block;
    put16(img, e + 14, f.offset);
    // An allocated size of 0 stands for the length of the data.
    put32(img, e + 16, f.allocated ? f.allocated : static_cast<uint32_t>(f.data.size()));
    put32(img, e + 20, static_cast<uint32_t>(f.data.size()));
    size_t pos = size_t{f.block} * kBlock + f.offset;
    size_t done = 0;
    while (done < f.data.size()) {
      // Data that reaches the directory goes on behind it: 10,000 bytes from the start of block 79
      // put 8,192 there and 1,808 in block 81.
      if (pos / kBlock == kBlockDirectory) pos = (kBlockDirectory + 1) * kBlock;
      if (pos >= img.size()) return f.name + ": data past the end of the image";
      // A step ends at the block's end at the latest, so the directory test above sees the start
      // of each new block.
      const size_t n = std::min(f.data.size() - done, kBlock - pos % kBlock);
      std::memcpy(&img[pos], f.data.data() + done, n);
      done += n;
      pos += n;
    }
  }
  *out = std::move(img);
  return {};
}

std::string classic_pack_fat12(std::span<const ClassicFatFile> files, std::vector<uint8_t>* out,
                               const ClassicFatLayout& layout) {
  FatWriter w;
  w.g = classic_fat_geometry(layout);
  const ClassicFatGeometry& g = w.g;
  if (!g.fat_usable || g.data_start >= kClassicFatImageSize)
    return "a layout without room for data";
  const uint64_t clusters = (kClassicFatImageSize - g.data_start) / g.cluster_size;
  // Numbers start at 2, so 100 clusters end at 101; the cap is 4087. The loop below lowers the
  // limit until both bytes of the last entry lie in the table, since classic_fat12_set would drop
  // a link beyond it.
  w.last = static_cast<uint32_t>(std::min<uint64_t>(clusters + 1, 4087));
  while (w.last + w.last / 2 + 1 >= g.fat_length) --w.last;
  w.fat.assign(g.fat_length, 0);
  // The low byte of entry 0 repeats the media byte 0xFE, written at byte 21 of the boot sector.
  w.set(0, 0xFFE);
  w.set(1, 0xFFF);
  std::vector<FatNode> root;
  for (const ClassicFatFile& f : files) {
    std::vector<FatNode>* dir = &root;
    std::string_view path = f.path;
    // Takes one path part per round: for A/B.TXT it finds or makes the folder A in the root, moves
    // to its children and adds B.TXT there.
    for (;;) {
      const size_t slash = path.find('/');
      FatNode n;
      if (std::string why = fat_split(path.substr(0, slash), &n); !why.empty()) return why;
      const auto same = [&](const FatNode& o) { return o.base == n.base && o.ext == n.ext; };
      auto it = std::find_if(dir->begin(), dir->end(), same);
      if (slash == std::string_view::npos) {
        if (it != dir->end()) return f.path + ": given twice";
        n.data = f.data;
        dir->push_back(std::move(n));
        break;
      }
      if (it == dir->end()) {
        n.folder = true;
        dir->push_back(std::move(n));
        // push_back may move the vector's nodes, so the iterator has to be taken again before it
        // is used.
        it = dir->end() - 1;
      } else if (!it->folder) {
        return f.path + ": a file stands where a folder is named";
      }
      dir = &it->children;
      path.remove_prefix(slash + 1);
    }
  }
  // The root area has a fixed size; folders below it get as many clusters as they need.
  if (root.size() > layout.root_entries) return "more entries than the root directory holds";
  if (std::string why = w.place(root); !why.empty()) return why;
  Bytes img(kClassicFatImageSize, 0);
  // The boot sector opens with the usual jump; the fields from byte 11 on describe the layout to
  // whoever reads the image and must agree with the geometry the writer used.
  img[0] = 0xEB;
  img[1] = 0x3C;
  img[2] = 0x90;
  put_name(img, 3, "KZ3DEMO ");
  put16(img, 11, layout.bytes_per_sector);
  img[13] = static_cast<uint8_t>(layout.sectors_per_cluster);
  put16(img, 14, layout.reserved_sectors);
  img[16] = static_cast<uint8_t>(layout.fat_count);
  put16(img, 17, layout.root_entries);
  put16(img, 19, static_cast<uint32_t>(kClassicFatImageSize / layout.bytes_per_sector));
  img[21] = 0xFE;
  put16(img, 22, layout.sectors_per_fat);
  // The copies of the table are identical and lie one after the other.
  for (uint32_t k = 0; k < layout.fat_count; ++k)
    std::memcpy(&img[g.fat_offset + k * g.fat_length], w.fat.data(), w.fat.size());
  fat_write_dir(img, g, root, g.root_offset, 0, 0, true);
  *out = std::move(img);
  return {};
}

std::string classic_pack_mdata(std::span<const ClassicPackFile> files, const ClassicMdataOptions& o,
                               std::vector<uint8_t>* out) {
  if (files.empty()) return "an index needs one file at least";
  if (o.header_at != 0 && o.header_at != 20) return "the header starts at byte 0 or 20";
  const size_t h = o.header_at;
  // A mark position before the header is moved up to its start.
  const size_t mark = std::max<size_t>(o.mark_at, h);
  if (mark + 6 > h + 64) return "the mark lies past the header's first 64 bytes";
  const size_t l = 24 * files.size();
  if (l > 131072) return "more files than an index holds";
  Bytes plain(l, 0);
  Bytes data;
  // Offsets count from the end of the index, so the first file's is 0.
  for (size_t i = 0; i < files.size(); ++i) {
    if (std::string why = name_check(files[i].name, 16); !why.empty()) return why;
    put_name(plain, 24 * i, files[i].name);
    put32(plain, 24 * i + 16, static_cast<uint32_t>(data.size()));
    put32(plain, 24 * i + 20, static_cast<uint32_t>(files[i].data.size()));
    data.insert(data.end(), files[i].data.begin(), files[i].data.end());
  }
  // The first byte goes in under the first key that gives it back.
  bool found = false;
  uint8_t first = 0;
  // Tries each key and asks mdata_first_read what would come back. Its preference for earlier keys
  // and known names can spoil a key that is correct in itself.
  for (uint8_t k : o.keys) {
    first = static_cast<uint8_t>(plain[0] ^ k);
    if (mdata_first_read(plain, first, o.keys) == plain[0]) {
      found = true;
      break;
    }
  }
  if (!found) return files[0].name + ": no key gives its first byte back";
  // The index follows the 4-byte length, which stands at 500 in the long form and at 160 in the
  // short one, counted from the header.
  const size_t index_at = h + (o.long_form ? 504 : 164);
  Bytes f(index_at, 0);
  put_name(f, mark, "mdataX");
  put32(f, h + (o.long_form ? 500 : 160), static_cast<uint32_t>(l));
  // Each stored byte is the plain byte XOR the stored byte before it. After a stored 0x10, the
  // plain bytes 0x42 and 0x01 become 0x52 and 0x53. Only the first byte needs a key.
  uint8_t prev = first;
  f.push_back(first);
  for (size_t n = 1; n < l; ++n) {
    prev = static_cast<uint8_t>(plain[n] ^ prev);
    f.push_back(prev);
  }
  f.insert(f.end(), data.begin(), data.end());
  // Nothing the reader tries before this index may be found.
  for (size_t earlier = 0; earlier <= h; earlier += 20) {
    if (!mdata_marked(f, earlier)) continue;
    const bool own = earlier == h;
    if ((!own || !o.long_form) && mdata_form_found(f, earlier, true))
      return "the reader would find a long-form index first";
    if (!own && mdata_form_found(f, earlier, false))
      return "the reader would find an index at the file's start first";
  }
  *out = std::move(f);
  return {};
}

std::string classic_pack_named(std::span<const ClassicPackFile> files, std::vector<uint8_t>* out,
                               size_t mark_at, bool towns) {
  const std::string_view mark = towns ? "For FM-Towns CD-ROM Data File" : "kz3disk.asm";
  if (files.empty()) return "an index needs one file at least";
  if (mark_at + mark.size() > 80) return "the mark lies past the 80-byte header";
  const size_t l = 24 * files.size();
  if (l > 262144) return "more files than an index holds";
  // Header of 80 bytes, the index length in 4, then the records from byte 84.
  Bytes f(84 + l, 0);
  put_name(f, mark_at, mark);
  put32(f, 80, static_cast<uint32_t>(l));
  // Offsets count from the end of the index. The data is added after the loop, in the same order,
  // so that the running sum holds.
  uint32_t offset = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    if (std::string why = name_check(files[i].name, 16); !why.empty()) return why;
    put_name(f, 84 + 24 * i, files[i].name);
    put32(f, 84 + 24 * i + 16, offset);
    put32(f, 84 + 24 * i + 20, static_cast<uint32_t>(files[i].data.size()));
    offset += static_cast<uint32_t>(files[i].data.size());
  }
  for (const ClassicPackFile& file : files) f.insert(f.end(), file.data.begin(), file.data.end());
  *out = std::move(f);
  return {};
}

std::string classic_pack_counted(std::span<const ClassicPackFile> files,
                                 std::vector<uint8_t>* out) {
  if (files.empty() || files.size() > 2048) return "a counted index holds 1 to 2,048 files";
  const size_t data = 2 + 19 * files.size();
  Bytes f(data, 0);
  put16(f, 0, static_cast<uint32_t>(files.size()));
  for (size_t i = 0; i < files.size(); ++i) {
    // An empty name is allowed here, but not for the first file: counted_takes wants three
    // characters and a dot there.
    if (std::string why = name_check(files[i].name, 13, true); !why.empty()) return why;
    if (files[i].data.size() > 0xFFFF) return files[i].name + ": longer than 65,535 bytes";
    put_name(f, 2 + 19 * i, files[i].name);
    put16(f, 2 + 19 * i + 13, static_cast<uint32_t>(files[i].data.size()));
    // The offset counts from the file's start and is the current length, so it must be written
    // before the data is added. Two files of 10 and 5 bytes get 40 and 50.
    put32(f, 2 + 19 * i + 15, static_cast<uint32_t>(f.size()));
    f.insert(f.end(), files[i].data.begin(), files[i].data.end());
  }
  if (!counted_takes(f)) return "the probe would not take the first entry";
  *out = std::move(f);
  return {};
}

std::string classic_pack_position(std::span<const ClassicPackFile> files, std::vector<uint8_t>* out,
                                  uint8_t key) {
  if (files.empty() || files.size() > 2048)
    return "an index scrambled by position holds 1 to 2,048 files";
  Bytes index, data;
  // Names are held to 12 bytes although the field has 14, because the probe tests the first 12.
  if (std::string why = index20_plain(files, 12, &index, &data); !why.empty()) return why;
  const size_t l = index.size();
  Bytes f(2, 0);
  put16(f, 0, static_cast<uint32_t>(files.size()));
  // The position runs on through the whole index and wraps at 256: byte 300 with key 5 is XORed
  // with 49.
  for (size_t i = 0; i < l; ++i) f.push_back(static_cast<uint8_t>(index[i] ^ ((i + key) & 0xFF)));
  f.insert(f.end(), data.begin(), data.end());
  // Only the counted probe runs before this layout.
  if (std::string why = earlier_layout(f, true, false, false, key); !why.empty()) return why;
  if (!position_takes(f, key)) return "the probe would not take the first entry";
  *out = std::move(f);
  return {};
}

std::string classic_pack_seeded(std::span<const ClassicPackFile> files, uint8_t mode, uint8_t seed,
                                std::vector<uint8_t>* out) {
  if (files.empty() || files.size() > 4096) return "a seeded index holds 1 to 4,096 files";
  if (mode != 1 && mode != 2) return "the mode is 1 or 2";
  Bytes index, data;
  if (std::string why = index20_plain(files, 14, &index, &data); !why.empty()) return why;
  const size_t l = index.size();
  Bytes f(4, 0);
  put16(f, 0, static_cast<uint32_t>(files.size()));
  f[2] = mode;
  f[3] = seed;
  // The reader rotates right by one (mode 1) or left by two (mode 2) after
  // the XOR is undone; the writer turns the other way.
  for (size_t i = 0; i < l; ++i) {
    // Mode 1 with seed 0x10 turns a first byte 0x41 into 0x51 and stores 0xA2; seeded_plain turns
    // that back to 0x51 and XORs to 0x41. In mode 2 the turns of 6 and 2 add up to a full 8.
    const uint8_t x = static_cast<uint8_t>(index[i] ^ ((seed + i) & 0xFF));
    f.push_back(mode == 1 ? rotl(x, 1) : rotl(x, 6));
  }
  f.insert(f.end(), data.begin(), data.end());
  if (std::string why = earlier_layout(f, true, true, false, kClassicPositionKey); !why.empty())
    return why;
  if (!seeded_takes(f)) return "the probe would not take the first entry";
  *out = std::move(f);
  return {};
}

std::string classic_pack_chained(std::span<const ClassicPackFile> files, std::vector<uint8_t>* out,
                                 uint8_t key) {
  if (files.empty()) return "a chain needs one file at least";
  if (files[0].data.empty()) return "the first file of a chain may not be empty";
  Bytes f;
  // There is no count and no index: a 16-byte header stands before each file's data, and its
  // length leads to the next header.
  for (const ClassicPackFile& file : files) {
    if (std::string why = name_check(file.name, 14); !why.empty()) return why;
    if (file.data.size() > 0xFFFF) return file.name + ": longer than 65,535 bytes";
    Bytes h(16, 0);
    put_name(h, 0, file.name);
    put16(h, 14, static_cast<uint32_t>(file.data.size()));
    // Turning by 4 swaps the two halves of the byte, so the same turn undoes it. With key 0x0F,
    // 0x41 becomes 0x4E and is stored as 0xE4.
    for (uint8_t b : h) f.push_back(rotl(static_cast<uint8_t>(b ^ key), 4));
    f.insert(f.end(), file.data.begin(), file.data.end());
  }
  // The start of a scrambled header may happen to look like a count, so all three earlier layouts
  // are tested.
  if (std::string why = earlier_layout(f, true, true, true, kClassicPositionKey); !why.empty())
    return why;
  *out = std::move(f);
  return {};
}

std::string classic_pack_signed(std::span<const ClassicPackFile> files, std::vector<uint8_t>* out,
                                uint8_t key) {
  // The index has one record more than there are files, left zero before scrambling. With two
  // files the data starts at 76.
  const size_t data = 16 + 20 * (files.size() + 1);
  Bytes f(data, 0);
  // The length is given because the text fills all 16 bytes; the escape ends before the q, which
  // is no hexadecimal digit.
  put_name(f, 0, std::string_view("MORIVANT.ARC\x1Aqel", 16));
  // Kept in plain form beside f, which grows while the records are filled, and scrambled into
  // place at the end. Zero bytes come out as the key itself.
  Bytes index(20 * (files.size() + 1), 0);
  for (size_t i = 0; i < files.size(); ++i) {
    if (std::string why = name_check(files[i].name, 14); !why.empty()) return why;
    if (!printable(files[i].name)) return files[i].name + ": not printable ASCII";
    if (files[i].data.size() > 0xFFFF) return files[i].name + ": longer than 65,535 bytes";
    put_name(index, 20 * i, files[i].name);
    put32(index, 20 * i + 14, static_cast<uint32_t>(f.size()));
    put16(index, 20 * i + 18, static_cast<uint32_t>(files[i].data.size()));
    f.insert(f.end(), files[i].data.begin(), files[i].data.end());
  }
  // The reader XORs, then rotates left by one.
  for (size_t i = 0; i < index.size(); ++i)
    f[16 + i] = static_cast<uint8_t>(rotl(index[i], 7) ^ key);
  *out = std::move(f);
  return {};
}

uint16_t classic_archive_name_hash(const std::array<uint8_t, 256>& t, std::string_view name) {
  return classic_archive_hash(t, name);
}

// Greedy packer: a flag byte precedes up to eight items, lowest bit first, where a set bit means a
// back reference and a clear one a plain byte. An empty input gives an empty output.
std::vector<uint8_t> classic_archive_lz77_pack(std::span<const uint8_t> in) {
  Bytes out;
  // head holds the newest position of each hash and prev the one before it with the same hash; -1
  // ends a chain.
  std::vector<int64_t> head(65536, -1), prev(in.size(), -1);
  const auto remember = [&](size_t i) {
    // The last two positions cannot start a match of three bytes, and hashing them would read past
    // the end.
    if (i + 3 > in.size()) return;
    const uint32_t k = lz77_key(in, i) & 0xFFFF;
    prev[i] = head[k];
    head[k] = static_cast<int64_t>(i);
  };
  size_t flag_at = 0;
  // A full count makes the first round open a flag byte.
  int bit = 8;
  size_t i = 0;
  while (i < in.size()) {
    if (bit == 8) {
      // The place is kept because the flag bits are only known as the items follow.
      flag_at = out.size();
      out.push_back(0);
      bit = 0;
    }
    size_t best = 0, best_from = 0;
    if (i + 3 <= in.size()) {
      int64_t c = head[lz77_key(in, i) & 0xFFFF];
      // Looks at 64 candidates at most, newest first, which bounds the time on repetitive input.
      for (int tries = 0; c >= 0 && tries < 64; ++tries, c = prev[static_cast<size_t>(c)]) {
        const size_t from = static_cast<size_t>(c);
        // The distance has 12 bits. Older candidates lie farther still, so the search can end
        // here.
        if (i - from > 4095) break;
        // The match may run on into the bytes at i itself, so a run of one byte packs as distance
        // 1.
        size_t n = 0;
        while (n < 255 && i + n < in.size() && in[from + n] == in[i + n]) ++n;
        // Only a longer match replaces the best, so among equals the nearest is kept.
        if (n > best) best = n, best_from = from;
      }
    }
    if (best >= 3) {
      const size_t d = i - best_from;
      out[flag_at] |= static_cast<uint8_t>(1u << bit);
      out.push_back(static_cast<uint8_t>(d));
      if (best <= 17) {
        // Length 5 at distance 300 (0x12C) is stored as 2C 21. Length 17 gives the half-byte 14,
        // which leaves 15 as the mark of the long form.
        out.push_back(static_cast<uint8_t>((best - 3) << 4 | d >> 8));
      } else {
        // Lengths from 18 to 255 take a third byte: 40 at distance 300 is stored as 2C F1 28.
        out.push_back(static_cast<uint8_t>(0xF0 | d >> 8));
        out.push_back(static_cast<uint8_t>(best));
      }
      // Positions inside the match are remembered too, so later matches can start in its middle.
      for (size_t k = 0; k < best; ++k) remember(i + k);
      i += best;
    } else {
      out.push_back(in[i]);
      remember(i);
      ++i;
    }
    ++bit;
  }
  return out;
}

std::string classic_pack_hashed_archive(const std::array<uint8_t, 256>& table,
                                        std::span<const ClassicArchiveFile> files,
                                        std::vector<uint8_t>* out) {
  const size_t n = files.size();
  if (n < kClassicArchiveCountMin || n > kClassicArchiveCountMax)
    return "a hashed archive holds 16 to 8,192 entries";
  // With 256 values and no repeat, each value from 0 to 255 occurs once.
  bool seen[256] = {};
  for (uint8_t v : table) {
    if (seen[v]) return "the hash table is not a permutation of 0 to 255";
    seen[v] = true;
  }
  // The table, the count, 2 bytes of hash and 6 of record per file; with 16 files the data starts
  // at 386.
  Bytes f(256 + 2 + 8 * n, 0);
  std::memcpy(f.data(), table.data(), 256);
  put16(f, 256, static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) {
    const ClassicArchiveFile& file = files[i];
    std::string lower = file.name;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    // The index holds no names, only the hash of the name in lower case.
    put16(f, 258 + 2 * i, classic_archive_name_hash(table, lower));
    const Bytes stored = file.packed ? classic_archive_lz77_pack(file.data) : file.data;
    if (stored.size() > 0xFFFF) return file.name + ": more than 65,535 stored bytes";
    // The offset field has 24 bits. The test looks at where this entry starts, before its data is
    // added.
    if (f.size() > 0xFFFFFF) return "an archive past 16 MiB";
    const size_t e = 258 + 2 * n + 6 * i;
    // The low 16 bits go here and the high byte after them: offset 70,000 is stored as 70 11 01.
    put16(f, e, static_cast<uint32_t>(f.size()));
    f[e + 2] = static_cast<uint8_t>(f.size() >> 16);
    f[e + 3] = file.packed ? 1 : 0;
    put16(f, e + 4, static_cast<uint32_t>(stored.size()));
    f.insert(f.end(), stored.begin(), stored.end());
  }
  *out = std::move(f);
  return {};
}

std::string classic_pack_volumes(std::span<const ClassicPackFile> files,
                                 std::span<const size_t> cuts,
                                 std::vector<std::vector<uint8_t>>* volumes) {
  Bytes stream;
  for (const ClassicPackFile& file : files) {
    if (std::string why = name_check(file.name, 13); !why.empty()) return why;
    if (file.data.empty()) return file.name + ": a volume stream holds no empty file";
    // A 20-byte header stands before each file: the name, and the size at byte 16.
    Bytes h(20, 0);
    put_name(h, 0, file.name);
    put32(h, 16, static_cast<uint32_t>(file.data.size()));
    stream.insert(stream.end(), h.begin(), h.end());
    stream.insert(stream.end(), file.data.begin(), file.data.end());
  }
  std::vector<std::vector<uint8_t>> out;
  size_t from = 0;
  // The cuts may fall anywhere, inside a header too. Each must lie beyond the one before it, so no
  // volume is empty: a stream of 100 bytes cut at 30 and 70 gives 30, 40 and 30.
  for (size_t cut : cuts) {
    if (cut <= from || cut >= stream.size()) return "the cuts must lie inside the stream, in order";
    out.emplace_back(stream.begin() + static_cast<ptrdiff_t>(from),
                     stream.begin() + static_cast<ptrdiff_t>(cut));
    from = cut;
  }
  // The rest after the last cut is the last volume; without cuts it is the whole stream.
  out.emplace_back(stream.begin() + static_cast<ptrdiff_t>(from), stream.end());
  *volumes = std::move(out);
  return {};
}

}  // namespace kz3::tools
