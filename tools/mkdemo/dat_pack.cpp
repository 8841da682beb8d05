// dat_pack.cpp: the DAT writer of kz3-mkdemo and its check: every archive
// written is opened again with the library's reader, which must list the
// same names and sizes.
#include "dat_pack.h"

#include <algorithm>

#include "assets/arc/archive.h"
#include "files/file.h"

namespace kz3::tools {
namespace {

constexpr uint32_t kNameBytes = 20;
// A size word, an offset word and the 20 name bytes.
constexpr uint32_t kEntryBytes = 28;
constexpr uint32_t kHeaderBytes = 36;

void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The names and sizes the reader lists, or its error's name.
std::string read_back(std::span<const uint8_t> image, std::vector<ArcListedEntry>* out) {
  FileAccessContext fac;
  ArchiveIo io;
  io.fac = &fac;
  io.hooks = &kFileHooks;
  Result<ArchiveHandle*> r =
      archive_open_memory(io, "image.dat", image, GameId::Morivanta, kArchiveStoredRaw);
  if (!r.ok()) return std::string(error_name(r.error));
  for (uint64_t i = 0; i < r.value->count; ++i) {
    const ArchiveEntry& e = r.value->entries[i];
    out->push_back({std::string(e.name, e.name_len), e.offset, e.size});
  }
  if (Error e = archive_close(r.value); e != Error::None) return std::string(error_name(e));
  return {};
}

}  // namespace

std::string dat_pack(const DatPackOptions& o, std::span<const ArcPackEntry> entries,
                     std::vector<uint8_t>* out) {
  // Cleared first, so a refusal at any later check leaves the caller with an empty image.
  out->clear();
  if (entries.empty()) return "a DAT archive needs at least one entry";
  if (entries.size() > kArchiveMaxEntries) return "more than 100,000 entries";
  std::vector<std::string> names;
  // One byte less than the field, so the last name byte is always padding. A zero under the key is
  // the key itself, which is how that byte comes to hold it.
  if (std::string why = pack_check_entries(entries, kNameBytes - 1, "", &names); !why.empty())
    return why;
  // Data starts right behind the index: with two entries that is 8 + 56 = 64. Sums are kept in 64
  // bits so the limit check below sees the true total before offsets are cut to 32.
  const uint64_t index_end = 8 + uint64_t{entries.size()} * kEntryBytes;
  uint64_t end = index_end;
  for (const ArcPackEntry& e : entries) end += e.data.size();
  if (end >= 0xFFFFFFFFull) return "the archive would pass 4 GiB";
  // The reader takes 36 bytes as the header whatever the count.
  out->assign(std::max<uint64_t>(end, kHeaderBytes), 0);
  const uint32_t count = static_cast<uint32_t>(entries.size());
  // With 3 entries and key 0x10 the words are 0x13 and 0x10; XOR of the two gives 3 back.
  put_u32(*out, 0, count ^ o.count_key);
  put_u32(*out, 4, o.count_key);
  uint64_t at = index_end;
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t base = 8 + i * kEntryBytes;
    put_u32(*out, base, static_cast<uint32_t>(entries[i].data.size()) ^ o.count_key);
    // Offsets count from the start of the image. Entries of 10 and 20 bytes behind a 64-byte index
    // get 64 and 74.
    put_u32(*out, base + 4, static_cast<uint32_t>(at) ^ o.count_key);
    for (uint32_t j = 0; j < kNameBytes; ++j) {
      const uint8_t c = j < names[i].size() ? static_cast<uint8_t>(names[i][j]) : 0;
      (*out)[base + 8 + j] = c ^ o.name_key;
    }
    std::copy(entries[i].data.begin(), entries[i].data.end(),
              out->begin() + static_cast<ptrdiff_t>(at));
    at += entries[i].data.size();
  }

  std::vector<ArcListedEntry> listed;
  const std::string read = read_back(*out, &listed);
  bool same = read.empty() && listed.size() == entries.size();
  // Compares names and sizes in order and stops at the first difference; offsets and data bytes
  // are not compared. The count was checked before, so the index stays in range.
  for (size_t i = 0; same && i < entries.size(); ++i)
    same = listed[i].name == names[i] && listed[i].size == entries[i].data.size();
  if (!same) {
    out->clear();
    return "the reader does not read this archive back" + (read.empty() ? "" : ": " + read);
  }
  return {};
}

}  // namespace kz3::tools
