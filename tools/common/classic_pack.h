// classic_pack.h: writing the classic editions' containers for the tools and
// the tests: the block-format and FAT12 disk images, "mdataX" data files, the
// named, counted and scrambled indexes, the signed archive, the hashed system
// archive and numbered volume streams; and the compressors the library only
// decodes: bit-stream LZSS for both windows (over MsbBitWriter, whose bit
// order is the streams' own) and the hashed archive's LZ77. The encoders are
// header-only, for the benchmarks and fuzz targets; the writers live in
// classic_pack.cpp. The key bytes come from the library's classic_keys.h.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bitstream_pack.h"
#include "runtimes/classic/containers/classic_containers.h"
#include "runtimes/classic/containers/classic_keys.h"

namespace kz3::tools {

namespace classic_detail {

// Greedy bit-stream LZSS: at each position the longest earlier match of 2 to
// 17 bytes within the window (the latest 64 positions that share its first
// two bytes are tried), else a literal. Window position w holds output byte
// j when (first + j) mod window = w; `end_mark`: a copy from position 0
// would end the stream, so no copy starts there, and the stream ends with
// one.
inline std::vector<uint8_t> lzss_pack(std::span<const uint8_t> in, uint32_t window, uint32_t first,
                                      int position_bits, bool end_mark) {
  std::vector<uint8_t> out;
  out.reserve(in.size() + in.size() / 8 + 4);
  MsbBitWriter w(out);
  std::vector<int64_t> head(65536, -1);
  std::vector<int64_t> prev(in.size(), -1);
  const auto key = [&](size_t i) { return in[i] << 8 | in[i + 1]; };
  const auto remember = [&](size_t i) {
    if (i + 1 >= in.size()) return;
    prev[i] = head[key(i)];
    head[key(i)] = static_cast<int64_t>(i);
  };
  size_t i = 0;
  while (i < in.size()) {
    size_t best = 0, best_from = 0;
    if (i + 1 < in.size()) {
      int64_t c = head[key(i)];
      for (int tries = 0; c >= 0 && tries < 64; ++tries, c = prev[static_cast<size_t>(c)]) {
        const size_t from = static_cast<size_t>(c);
        if (i - from > window) break;
        if (end_mark && ((first + from) & (window - 1)) == 0) continue;
        size_t n = 0;
        while (n < 17 && i + n < in.size() && in[from + n] == in[i + n]) ++n;
        if (n > best) best = n, best_from = from;
        if (n == 17) break;
      }
    }
    if (best >= 2) {
      w.put(0, 1);
      w.put((first + best_from) & (window - 1), position_bits);
      w.put(static_cast<uint32_t>(best - 2), 4);
      for (size_t k = 0; k < best; ++k) remember(i + k);
      i += best;
    } else {
      w.put(0x100u | in[i], 9);
      remember(i);
      ++i;
    }
  }
  if (end_mark) w.put(0, 1 + position_bits);
  w.pad();
  return out;
}

}  // namespace classic_detail

// The stream classic_lzss4k_decode reads, with its end mark.
inline std::vector<uint8_t> classic_lzss4k_pack(std::span<const uint8_t> in) {
  return classic_detail::lzss_pack(in, 4096, 1, 12, true);
}
// The stream classic_lzss2k_decode reads (it has no end mark: the stream
// is padded with fewer zero bits than a copy needs).
inline std::vector<uint8_t> classic_lzss2k_pack(std::span<const uint8_t> in) {
  return classic_detail::lzss_pack(in, 2048, 2031, 11, false);
}

// A member and its bytes as the container stores them.
struct ClassicPackFile {
  std::string name;
  std::vector<uint8_t> data;
};

// Each writer builds its file into `out` and answers an empty text, or why
// the file cannot be written as asked (a name too long for its field, data
// too long for its length field, a layout the probe would take for
// another).

// A block-format image of `blocks` 8 KiB blocks, signed or not. Each file's
// data starts at its block and offset and runs on through the following
// blocks, passing over the directory block 80.
struct ClassicBlockFile {
  std::string name;  // at most 12 bytes
  uint8_t block = 0;
  uint16_t offset = 0;
  std::vector<uint8_t> data;
  uint32_t allocated = 0;  // 0: the data's length
};
std::string classic_pack_block_image(size_t blocks, bool sign,
                                     std::span<const ClassicBlockFile> files,
                                     std::vector<uint8_t>* out);

// A FAT12 image of 1,261,568 bytes in the given layout (its fields are
// written to the boot sector). Paths name folders ("SUB/DATA.DAT"; 8.3
// names, stored as given); the folders are made where a path first names
// them. Clusters are handed out in order: each directory's entries in their
// order, a folder's own contents right after the folder.
struct ClassicFatFile {
  std::string path;
  std::vector<uint8_t> data;
};
std::string classic_pack_fat12(std::span<const ClassicFatFile> files, std::vector<uint8_t>* out,
                               const ClassicFatLayout& layout = {});
// Sets the 12-bit FAT entry of a cluster (nothing past the table's end).
void classic_fat12_set(std::span<uint8_t> fat, uint32_t cluster, uint32_t value);

// An "mdataX" data file: the header starts at `header_at` (0 or 20), the
// mark lies at `mark_at` (from the file's start, within the header's first
// 64 bytes), the index in its long form (length at header + 500) or its
// short form (header + 160). The first index byte is stored under the first
// key with which the reader recovers it.
struct ClassicMdataOptions {
  uint32_t header_at = 0;
  uint32_t mark_at = 0;  // below header_at: header_at
  bool long_form = true;
  std::array<uint8_t, 5> keys = kClassicMdataFirstKeys;
};
std::string classic_pack_mdata(std::span<const ClassicPackFile> files,
                               const ClassicMdataOptions& options, std::vector<uint8_t>* out);

// A data file with a named plain index: "kz3disk.asm" (or the FM Towns
// CD-ROM text) at `mark_at` in its 80-byte header.
std::string classic_pack_named(std::span<const ClassicPackFile> files, std::vector<uint8_t>* out,
                               size_t mark_at = 0, bool towns = false);
// A counted 19-byte plain index (an empty name gives an entry without one).
std::string classic_pack_counted(std::span<const ClassicPackFile> files, std::vector<uint8_t>* out);
// A counted 20-byte index scrambled by position.
std::string classic_pack_position(std::span<const ClassicPackFile> files, std::vector<uint8_t>* out,
                                  uint8_t key = kClassicPositionKey);
// A seeded 20-byte index, mode 1 or 2.
std::string classic_pack_seeded(std::span<const ClassicPackFile> files, uint8_t mode, uint8_t seed,
                                std::vector<uint8_t>* out);
// Chained 16-byte headers, each before its member's data.
std::string classic_pack_chained(std::span<const ClassicPackFile> files, std::vector<uint8_t>* out,
                                 uint8_t key = kClassicChainKey);
// The archive signed "MORIVANT.ARC": the index, an empty entry that ends
// it, then the data.
std::string classic_pack_signed(std::span<const ClassicPackFile> files, std::vector<uint8_t>* out,
                                uint8_t key = kClassicSignedArcKey);

// The hashed system archive: the hash table (a permutation of 0 to 255),
// the count (16 to 8,192 entries), each entry's name hash and its 6-byte
// entry, then the data; `packed` entries are stored LZ77-packed.
struct ClassicArchiveFile {
  std::string name;
  std::vector<uint8_t> data;
  bool packed = false;
};
std::string classic_pack_hashed_archive(const std::array<uint8_t, 256>& table,
                                        std::span<const ClassicArchiveFile> files,
                                        std::vector<uint8_t>* out);
// The archive's 16-bit hash of a name, as its lookup computes it for the
// name as given.
uint16_t classic_archive_name_hash(const std::array<uint8_t, 256>& table, std::string_view name);
// The archive's LZ77: a flag byte for eight items (bit 0 first, set for a
// match), matches of 3 to 255 bytes at distances of 1 to 4,095.
std::vector<uint8_t> classic_archive_lz77_pack(std::span<const uint8_t> in);

// A volume stream (each file behind a 20-byte header) cut into volumes at
// the given stream offsets, in increasing order.
std::string classic_pack_volumes(std::span<const ClassicPackFile> files,
                                 std::span<const size_t> cuts,
                                 std::vector<std::vector<uint8_t>>* volumes);

}  // namespace kz3::tools
