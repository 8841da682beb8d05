// arc_pack.h: writing the games' ARC archives in the probed index layout
// (name width, field order and keys found by the reader from the first
// three entries), and reading them back through the library's archive
// reader, for kz3-arc, kz3-mkdemo and their tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kz3::tools {

struct ArcPackEntry {
  std::string name;           // stored upper-cased
  std::vector<uint8_t> data;  // the bytes the game reads
};

struct ArcPackOptions {
  uint32_t width = 12;     // name field: 12, 16, 20, 24, 30, 32 or 256
  bool size_first = true;  // the two u32 fields: size then offset, or offset then size
  uint8_t name_key = 0;
  uint32_t offset_key = 0;
  uint32_t size_key = 0;
  bool lzss = false;  // entries stored LZSS-packed (greedy)
};

// The name widths the reader's probe tries, in its order.
inline constexpr uint32_t kArcProbeWidths[] = {12, 16, 20, 24, 30, 32, 256};

// Builds the archive into `out`. Answers an empty text, or why the archive
// cannot be written so that the reader finds its layout: fewer than three
// entries, a name that is empty, not printable ASCII, longer than width - 1
// or given twice, an empty entry, a width the probe does not try, an archive
// past 4 GiB, or a layout the probe would read otherwise.
std::string arc_pack(const ArcPackOptions& options, std::span<const ArcPackEntry> entries,
                     std::vector<uint8_t>* out);

struct ArcListedEntry {
  std::string name;
  uint32_t offset = 0;
  uint32_t size = 0;  // stored size
};

struct ArcListing {
  uint32_t width = 0;
  bool size_first = true;
  uint8_t name_key = 0;
  uint32_t offset_key = 0;
  uint32_t size_key = 0;
  std::vector<ArcListedEntry> entries;
};

// Lists an archive image held in memory with the library's reader (the
// probed layout). Answers an empty text or the reader's error name.
std::string arc_list_image(std::span<const uint8_t> image, ArcListing* listing);

// Opens an archive file with the library's reader under GameId `game`
// (which picks the index layout and the entry coding). With `load`, each
// entry's bytes go to `data` in index order: as stored with `raw`, else as
// that game reads them (LZSS or bit-stream decoded). Answers an empty text
// or the reader's error name with what failed.
std::string arc_read_file(const std::string& path, uint8_t game, bool load, bool raw,
                          ArcListing* listing, std::vector<std::vector<uint8_t>>* data);

// The entries' names upper-cased into `names`, or why they cannot be
// packed: an empty name, one that is not printable ASCII, longer than
// `longest` (the text then ends with `longest_note`) or given twice, or an
// empty entry.
std::string pack_check_entries(std::span<const ArcPackEntry> entries, size_t longest,
                               const std::string& longest_note, std::vector<std::string>* names);

// Whether an entry name may become a file name in a folder: not empty, no
// '/' or '\\', no control byte, not starting with '.'.
bool arc_plain_file_name(std::string_view name);

}  // namespace kz3::tools
