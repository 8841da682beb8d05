// dat_pack.h: writing DAT archives, the index layout every game shares
// (a count split over two words, offsets and sizes under the second word,
// names under one key byte), read back through the library's reader.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "arc_pack.h"

namespace kz3::tools {

struct DatPackOptions {
  uint32_t count_key = 0;  // B: the count is stored as A = count ^ B
  uint8_t name_key = 0;    // the first entry's last name byte holds it
};

// Builds the archive into `out` (entries stored as given). Answers an empty
// text, or why it cannot be written: no entry, a name that is empty, not
// printable ASCII, longer than 19 characters or given twice, an empty
// entry, an archive past 4 GiB, or an image the reader reads otherwise.
std::string dat_pack(const DatPackOptions& options, std::span<const ArcPackEntry> entries,
                     std::vector<uint8_t>* out);

}  // namespace kz3::tools
