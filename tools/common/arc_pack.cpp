// arc_pack.cpp: the ARC writer of the tools and its check: every archive
// written is read back with the library's reader, so that a layout its probe
// would misread (or not find) is refused instead of written.
#include "arc_pack.h"

#include <algorithm>
#include <cstdio>

#include "assets/arc/archive.h"
#include "lzss_pack.h"

namespace kz3::tools {
namespace {

// Builds an ARC image in memory and proves it by reading it back. arc_pack checks the entries,
// lays out a count, fixed-width index records and the stored bytes, then hands the image to
// arc_list_image and compares the listing with what went in. Both reading functions set up a
// ReadEnv and pass the opened archive to read_open, which copies what is wanted and closes the
// handle. Messages of the reader gather in DiagText and are joined to the error text, so the
// ReadEnv must outlive the archive.
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Changes ASCII letters only, whatever the locale. The duplicate test works on the result, so
// a.mes and A.MES count as the same name.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Collects the reader's messages through a plain function pointer, with the object itself as ctx.
// Each message ends in "; ", which error_text relies on.
struct DiagText {
  std::string text;
  static Error fn(void* ctx, const ArchiveDiagnostic& d) {
    auto* t = static_cast<DiagText*>(ctx);
    // snprintf cuts a longer message to fit. The names and messages come with a length, hence the
    // %.*s.
    char line[160];
    if (d.tag == 0)
      std::snprintf(line, sizeof line, "file operation failed: %.*s; ",
                    static_cast<int>(d.message_len), d.message ? d.message : "");
    else if (d.tag == 1)
      std::snprintf(line, sizeof line, "metadata: %.*s; ",
                    static_cast<int>(error_name(d.error).size()), error_name(d.error).data());
    else if (d.sub_kind == 4)
      std::snprintf(line, sizeof line, "entry %.*s extends past the end of the file; ",
                    static_cast<int>(d.name_len), d.name ? d.name : "");
    else if (d.sub_kind == 0)
      std::snprintf(line, sizeof line, "duplicate name skipped; ");
    else
      std::snprintf(line, sizeof line, "archive message %u; ", d.sub_kind);
    t->text += line;
    return Error::None;
  }
};

// Drops the last separator: "duplicate name skipped; " becomes "(duplicate name skipped)" after
// the error name.
std::string error_text(Error e, const DiagText& diags) {
  std::string s(error_name(e));
  if (!diags.text.empty()) s += " (" + diags.text.substr(0, diags.text.size() - 2) + ")";
  return s;
}

}  // namespace

// On success names[i] belongs to entries[i], which arc_pack depends on when it fills the index. On
// a refusal names holds just the entries before the bad one.
std::string pack_check_entries(std::span<const ArcPackEntry> entries, size_t longest,
                               const std::string& longest_note, std::vector<std::string>* names) {
  names->clear();
  for (const ArcPackEntry& e : entries) {
    if (e.name.empty()) return "an entry has an empty name";
    for (char c : e.name)
      if (c < 0x20 || c > 0x7E) return "name \"" + e.name + "\" is not printable ASCII";
    if (e.name.size() > longest)
      return "name \"" + e.name + "\" is longer than " + std::to_string(longest) +
             " characters" + longest_note;
    if (e.data.empty()) return "entry \"" + e.name + "\" is empty";
    std::string u = upper(e.name);
    if (std::find(names->begin(), names->end(), u) != names->end())
      return "name \"" + u + "\" is given twice";
    names->push_back(std::move(u));
  }
  return {};
}

bool arc_plain_file_name(std::string_view name) {
  // The leading dot rules out "." and ".." as well as hidden names. Bytes from 0x80 up pass, so
  // names in a national character set can be extracted.
  if (name.empty() || name[0] == '.') return false;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

std::string arc_pack(const ArcPackOptions& o, std::span<const ArcPackEntry> entries,
                     std::vector<uint8_t>* out) {
  out->clear();
  if (std::find(std::begin(kArcProbeWidths), std::end(kArcProbeWidths), o.width) ==
      std::end(kArcProbeWidths))
    return "name width " + std::to_string(o.width) +
           " is not one the reader tries (12, 16, 20, 24, 30, 32, 256)";
  if (entries.size() < 3)
    return "an archive needs at least 3 entries (the reader finds its layout from the first three)";
  if (entries.size() > kArchiveMaxEntries) return "more than 100,000 entries";
  std::vector<std::string> names;
  if (std::string why = pack_check_entries(
          entries, o.width - 1, " (width " + std::to_string(o.width) + " - 1)", &names);
      !why.empty())
    return why;

  std::vector<std::vector<uint8_t>> stored;
  stored.reserve(entries.size());
  for (const ArcPackEntry& e : entries)
    stored.push_back(o.lzss ? lzss_pack_greedy(e.data) : e.data);

  // A record is the name field and two 32-bit fields; the ull keeps the sums in 64 bits, so the 4
  // GiB test below sees the true size. With width 12 and three entries a record is 20 bytes and
  // the data starts at 64.
  const uint64_t field = o.width + 8ull;
  const uint64_t index_end = 4 + entries.size() * field;
  uint64_t end = index_end;
  for (const auto& s : stored) end += s.size();
  if (end >= 0xFFFFFFFFull) return "the archive would pass 4 GiB";
  // The image gets a zero byte after the last entry and is at least 796 bytes long: three 10-byte
  // entries of width 12 end at 94, so the image is filled up to 796.
  out->assign(std::max<uint64_t>(796, end + 1), 0);
  put_u32(*out, 0, static_cast<uint32_t>(entries.size()));
  uint64_t at = index_end;
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t base = 4 + i * field;
    // The zero padding is XORed too. With name key 0x5A, an A is stored as 0x1B and the padding as
    // 0x5A. Names are at most width - 1 long, so there is at least one padding byte.
    for (uint32_t j = 0; j < o.width; ++j) {
      const uint8_t c = j < names[i].size() ? static_cast<uint8_t>(names[i][j]) : 0;
      (*out)[base + j] = c ^ o.name_key;
    }
    // Offsets count from the start of the file, not from the end of the index.
    const uint32_t offset = static_cast<uint32_t>(at) ^ o.offset_key;
    const uint32_t size = static_cast<uint32_t>(stored[i].size()) ^ o.size_key;
    put_u32(*out, base + o.width, o.size_first ? size : offset);
    put_u32(*out, base + o.width + 4, o.size_first ? offset : size);
    std::copy(stored[i].begin(), stored[i].end(), out->begin() + static_cast<ptrdiff_t>(at));
    at += stored[i].size();
  }

  // Read back: the probe must find exactly this layout and every entry.
  ArcListing listing;
  const std::string read = arc_list_image(*out, &listing);
  // The entry count is compared before the loop, so listing.entries[i] exists for every i it
  // visits.
  bool same = read.empty() && listing.width == o.width && listing.size_first == o.size_first &&
              listing.entries.size() == entries.size();
  for (size_t i = 0; same && i < entries.size(); ++i)
    same = listing.entries[i].name == names[i] &&
           listing.entries[i].size == stored[i].size();
  if (!same) {
    // The refused image is dropped, so a caller that overlooks the text has nothing to write.
    out->clear();
    return "the reader would not find this layout" + (read.empty() ? "" : ": " + read) +
           "; try other keys, another width or order";
  }
  return {};
}

namespace {

// Lists (and loads) the entries of an open archive, then closes it.
std::string read_open(Result<ArchiveHandle*> r, DiagText& diags, bool load,
                      ArcListing* listing, std::vector<std::vector<uint8_t>>* data) {
  // Emptied before the error test, so a failed open leaves no old bytes behind.
  if (data) data->clear();
  if (!r.ok()) return error_text(r.error, diags);
  ArchiveHandle* a = r.value;
  const ArchiveMetadata& m = a->meta;
  *listing = {};
  listing->width = m.name_width;
  // The field order is not stored as such; it follows from which position is lower.
  listing->size_first = m.size_pos < m.offset_pos;
  listing->name_key = m.name_key;
  listing->offset_key = m.offset_key;
  listing->size_key = m.size_key;
  std::string failed;
  for (uint64_t i = 0; i < a->count; ++i) {
    const ArchiveEntry& e = a->entries[i];
    listing->entries.push_back({std::string(e.name, e.name_len), e.offset, e.size});
    // After the first failure the listing is still completed, but nothing more is loaded, so data
    // may be shorter than the entries.
    if (!load || !failed.empty()) continue;
    ArchiveData* d = archive_data_at(*a, i);
    if (Error err = archive_data_load(d); err != Error::None) {
      failed = listing->entries.back().name + ": " + error_text(err, diags);
      continue;
    }
    std::span<const uint8_t> bytes = archive_data_bytes(*d);
    // The bytes are copied out because the span belongs to the reader's entry, which is released
    // next.
    data->emplace_back(bytes.begin(), bytes.end());
    if (Error err = archive_data_release(d); err != Error::None)
      failed = listing->entries.back().name + ": " + error_text(err, diags);
  }
  // Runs after a failed load too, so the handle is closed. An earlier failure keeps its text,
  // since it names the cause.
  if (Error err = archive_close(a); err != Error::None && failed.empty())
    failed = "close: " + error_text(err, diags);
  return failed;
}

// io holds pointers to the other two members, so an object must not be copied or moved: the copy
// would still point into the old one.
struct ReadEnv {
  DiagText diags;
  FileAccessContext fac;
  ArchiveIo io;
  ReadEnv() {
    io.fac = &fac;
    io.hooks = &kFileHooks;
    io.diag = {&diags, DiagText::fn};
  }
};

}  // namespace

std::string arc_list_image(std::span<const uint8_t> image, ArcListing* listing) {
  ReadEnv env;
  return read_open(archive_open_memory(env.io, "image.arc", image, GameId::Vorimel,
                                       kArchiveStoredRaw),
                   env.diags, false, listing, nullptr);
}

std::string arc_read_file(const std::string& path, uint8_t game, bool load, bool raw,
                          ArcListing* listing, std::vector<std::vector<uint8_t>>* data) {
  // Tested before the cast, so that no number outside the enumeration reaches the reader as a
  // GameId.
  if (game >= kGameCount) return "no GameId " + std::to_string(game) + " (0 to 22)";
  ReadEnv env;
  return read_open(archive_open(env.io, path, static_cast<GameId>(game),
                                raw ? kArchiveStoredRaw : 0),
                   env.diags, load, listing, data);
}

}  // namespace kz3::tools
