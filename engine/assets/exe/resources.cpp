// assets/exe/resources.cpp: the flat resource table of 16-bit (NE) and 32-bit
// (PE) Windows files read from memory, with the two strings the classic
// runtime takes from their string tables. Resources are offsets into the
// caller's bytes; nothing is copied but names.
#include <cstdio>
#include <cstring>

#include "core/ascii.h"
#include "core/byte_order.h"
#include "assets/exe/exe.h"
#include "core/buffer.h"

namespace kz3 {
namespace {

// Walks the resource directory of an NE or PE file held in memory and lists type name, resource
// name, offset and size. exe_read_resources picks the reader by signature; both readers gather
// records and name text in a Builder, whose finish turns them into the table. Until then names are
// offsets, so growth of the name buffer cannot leave them dangling. On the way, string blocks are
// scanned for a first string and an entry script, until a script is found. The table only borrows
// the file bytes, which must outlive its lookups.
bool fits(uint64_t len, uint64_t at, uint64_t n) { return at <= len && len - at >= n; }

bool ends_mes(std::string_view s) {
  return ascii_ends_with_any_case(s, ".mes");
}

struct PendingResource {
  // type_off and name_off point into Builder::names, while offset counts from the start of the
  // file. The record must stay trivially copyable, as it is stored as raw bytes and fetched with
  // memcpy.
  uint64_t type_off, type_len, name_off, name_len, offset, size;
};

// Both readers initialise this by position, so the order of the members matters.
struct Builder {
  std::span<const uint8_t> file;
  Allocator a;
  ByteBuffer names;
  ByteBuffer resources;  // PendingResource records
  OwnedBytes first_string;
  OwnedBytes entry_script;

  struct Name {
    uint64_t off, len;
  };

  Result<Name> add_name(std::string_view text) {
    // The offset is taken before the append: with 5 bytes already stored, "#3" becomes {5, 2}.
    const Name n{names.size(), text.size()};
    if (Error e = names.append(text); e != Error::None) return e;
    return n;
  }
  Result<Name> add_number(uint32_t v) {
    // The longest result, "#4294967295" with its terminator, takes 12 bytes.
    char buf[16];
    const int k = std::snprintf(buf, sizeof buf, "#%u", v);
    return add_name(std::string_view(buf, static_cast<size_t>(k)));
  }
  Error append(Name type, Name name, uint64_t offset, uint64_t size) {
    // Counts kept resources only. Names are added before this test, so a refused record leaves its
    // text behind in the buffer.
    if (resources.size() / sizeof(PendingResource) >= kExeMaxResources)
      return Error::ResourceLimitReached;
    const PendingResource r{type.off, type.len, name.off, name.len, offset, size};
    return resources.append({reinterpret_cast<const uint8_t*>(&r), sizeof r});
  }
  // Keeps the string when its slot is free; a string that cannot be
  // allocated ends the scan of its block (answers false).
  bool keep(OwnedBytes& slot, std::string_view s) {
    Result<OwnedBytes> c = OwnedBytes::copy_of(
        a, {reinterpret_cast<const uint8_t*>(s.data()), s.size()}, true);
    if (!c.ok()) return false;
    slot = std::move(c.value);
    return true;
  }

  Result<ExeResourceTable> finish(bool is_pe) {
    ExeResourceTable t;
    t.allocator = a;
    t.data = file.data();
    t.length = file.size();
    t.is_pe = is_pe;
    const uint64_t n = resources.size() / sizeof(PendingResource);
    if (n) {
      t.resources = static_cast<ExeResource*>(
          allocator_alloc(a, n * sizeof(ExeResource), alignof(ExeResource)));
      if (!t.resources) return Error::OutOfMemory;
      // Set only once the array exists, since the table's destructor frees by this count.
      t.count = n;
    }
    // The text must reach its final owner before base is taken, because the views built below
    // point into it.
    t.names = names.release();
    const char* base = reinterpret_cast<const char*>(t.names.data());
    for (uint64_t i = 0; i < n; ++i) {
      PendingResource p;
      // Copied out because the byte buffer need not be aligned for the record.
      std::memcpy(&p, resources.data() + i * sizeof p, sizeof p);
      new (&t.resources[i]) ExeResource{std::string_view(base + p.type_off, p.type_len),
                                        std::string_view(base + p.name_off, p.name_len),
                                        p.offset, p.size};
    }
    t.first_string = std::move(first_string);
    t.entry_script = std::move(entry_script);
    return t;
  }
};

// --- NE -------------------------------------------------------------------

Result<Builder::Name> ne_name(Builder& b, uint64_t table, uint16_t id) {
  // With the top bit set the id is a number, so 0x8006 becomes "#6". Otherwise it is the distance
  // from the start of the resource table to a string with a one-byte length in front.
  if (id & 0x8000) return b.add_number(id & 0x7FFF);
  const uint64_t at = table + id;
  if (!fits(b.file.size(), at, 1)) return Error::TruncatedResource;
  const uint8_t n = b.file[at];
  if (!fits(b.file.size(), at + 1, n)) return Error::TruncatedResource;
  return b.add_name(std::string_view(reinterpret_cast<const char*>(b.file.data() + at + 1), n));
}

// The block is a run of strings, each behind a length byte. The caller must have checked that
// offset and size lie within the file.
void ne_scan_strings(Builder& b, uint64_t offset, uint64_t size) {
  const uint8_t* p = b.file.data() + offset;
  uint64_t i = 0;
  while (i < size) {
    const uint8_t n = p[i];
    // Cannot wrap, since i is below size here. A string cut off by the end of the block ends the
    // scan, and what was found so far stays.
    if (size - i - 1 < n) return;
    const std::string_view s(reinterpret_cast<const char*>(p + i + 1), n);
    i += 1 + n;
    if (n == 0) continue;
    // A name ending in .mes never becomes the first string here, even when the script slot is
    // taken. A block with "Title" and then "start.mes" fills first_string and entry_script in that
    // order.
    if (n >= 4 && ends_mes(s)) {
      if (!b.entry_script.data() && !b.keep(b.entry_script, s)) return;
    } else if (!b.first_string.data()) {
      if (!b.keep(b.first_string, s)) return;
    }
  }
}

// --- PE -------------------------------------------------------------------

struct Section {
  // Not the order of the section header in the file, where vsize precedes va and raw_size precedes
  // raw_off; the PE reader fills this by position.
  uint32_t va, vsize, raw_off, raw_size;
};

// Turns a virtual address into a file offset using the first section that contains it. With va
// 0x1000 and raw_off 0x400, address 0x1010 gives 0x410. The result may lie past the end of the
// file, so callers check it with fits.
bool map_address(std::span<const Section> sections, uint32_t addr, uint64_t* out) {
  for (const Section& s : sections) {
    const uint64_t span = s.vsize > s.raw_size ? s.vsize : s.raw_size;
    if (s.va <= addr && addr < uint64_t{s.va} + span) {
      *out = uint64_t{addr} - s.va + s.raw_off;
      return true;
    }
  }
  return false;
}

// The caller guarantees 2 * units readable bytes. After an error, out keeps what was already
// appended.
Error utf16_to_utf8(ByteBuffer& out, const uint8_t* p, uint64_t units) {
  for (uint64_t i = 0; i < units; ++i) {
    const uint32_t u = load_le16(p + 2 * i);
    // Surrogates are dropped, paired or not, so characters above U+FFFF vanish from the text and
    // three bytes are enough for the rest.
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    uint8_t enc[3];
    size_t n;
    if (u < 0x80) {
      enc[0] = static_cast<uint8_t>(u);
      n = 1;
    } else if (u < 0x800) {
      // The shift binds tighter than the or: 0xE9 gives 0xC0 | 3 = 0xC3, followed by 0xA9.
      enc[0] = static_cast<uint8_t>(0xC0 | u >> 6);
      enc[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      n = 2;
    } else {
      enc[0] = static_cast<uint8_t>(0xE0 | u >> 12);
      enc[1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
      enc[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      n = 3;
    }
    if (Error e = out.append({enc, n}); e != Error::None) return e;
  }
  return Error::None;
}

// Repeats the bounds tests of pe_name without storing any text, so the two must change together.
Error pe_name_fits(const Builder& b, uint64_t dir_base, uint32_t field) {
  if (!(field & 0x80000000u)) return Error::None;
  const uint64_t at = dir_base + (field & 0x7FFFFFFFu);
  if (!fits(b.file.size(), at, 2)) return Error::TruncatedResource;
  if (!fits(b.file.size(), at + 2, uint64_t{load_le16(b.file.data() + at)} * 2))
    return Error::TruncatedResource;
  return Error::None;
}

Result<Builder::Name> pe_name(Builder& b, uint64_t dir_base, uint32_t field) {
  if (!(field & 0x80000000u)) return b.add_number(field);
  const uint64_t at = dir_base + (field & 0x7FFFFFFFu);
  if (!fits(b.file.size(), at, 2)) return Error::TruncatedResource;
  const uint16_t n = load_le16(b.file.data() + at);
  if (!fits(b.file.size(), at + 2, uint64_t{n} * 2)) return Error::TruncatedResource;
  // The UTF-8 length is unknown until the conversion is done, so it is measured as the growth of
  // the buffer. Two units, "A" and U+00E9, give a length of 3.
  const Builder::Name name{b.names.size(), 0};
  if (Error e = utf16_to_utf8(b.names, b.file.data() + at + 2, n); e != Error::None) return e;
  return Builder::Name{name.off, b.names.size() - name.off};
}

void exe_pe_scan_string_block(Builder& b, uint64_t offset, uint64_t size) {
  const uint8_t* p = b.file.data() + offset;
  uint64_t i = 0;
  // i never passes size, so the subtraction cannot wrap. A single leftover byte ends the loop.
  while (size - i >= 2) {
    const uint16_t n = load_le16(p + i);
    i += 2;
    if (size - i < uint64_t{n} * 2) return;
    const uint8_t* units = p + i;
    i += uint64_t{n} * 2;
    if (n == 0) continue;
    ByteBuffer text(b.a);
    if (utf16_to_utf8(text, units, n) != Error::None) return;
    const std::string_view s = text.text();
    // Unlike the NE scan, once the script slot is filled a further .mes string falls through and
    // may become the first string.
    if (ends_mes(s) && !b.entry_script.data()) {
      if (!b.keep(b.entry_script, s)) return;
    } else if (!b.first_string.data()) {
      if (!b.keep(b.first_string, s)) return;
    }
  }
}

}  // namespace

// The default member initialisers have already run, so the assignment finds no old array to free.
ExeResourceTable::ExeResourceTable(ExeResourceTable&& o) noexcept { *this = std::move(o); }

ExeResourceTable& ExeResourceTable::operator=(ExeResourceTable&& o) noexcept {
  if (this == &o) return *this;
  // Must come before allocator and count are overwritten, as both describe the old array. Its
  // elements hold only views and integers and need no destructor calls.
  if (resources) allocator_free(allocator, resources, count * sizeof(ExeResource),
                                alignof(ExeResource));
  allocator = o.allocator;
  data = o.data;
  length = o.length;
  // Leaves the source with no array, so its destructor frees nothing.
  resources = std::exchange(o.resources, nullptr);
  count = std::exchange(o.count, 0);
  names = std::move(o.names);
  first_string = std::move(o.first_string);
  entry_script = std::move(o.entry_script);
  is_pe = o.is_pe;
  return *this;
}

ExeResourceTable::~ExeResourceTable() {
  if (resources)
    allocator_free(allocator, resources, count * sizeof(ExeResource), alignof(ExeResource));
}

// Drops just the two strings; the resource list and its names remain usable.
void exe_resource_strings_release(ExeResourceTable& t) {
  t.first_string.reset();
  t.entry_script.reset();
}

Result<ExeResourceTable> exe_read_resources(std::span<const uint8_t> file) {
  // 64 bytes are needed because the header offset read next occupies bytes 60 to 63.
  if (file.size() < 64 || file[0] != 'M' || file[1] != 'Z') return Error::InvalidHeader;
  const uint64_t h = load_le32(file.data() + 0x3C);
  if (!fits(file.size(), h, 4)) return Error::InvalidHeader;
  const uint8_t* sig = file.data() + h;
  if (sig[0] == 'N' && sig[1] == 'E') return exe_read_ne_resources(file, h);
  if (std::memcmp(sig, "PE\0\0", 4) == 0) return exe_read_pe_resources(file, h);
  return Error::UnsupportedFormat;
}

Result<ExeResourceTable> exe_read_ne_resources(std::span<const uint8_t> file,
                                               uint64_t h) {
  const uint64_t len = file.size();
  // The last header field read is the two bytes at h + 36.
  if (!fits(len, h, 38)) return Error::InvalidHeader;
  const uint8_t* f = file.data();
  const uint64_t table = h + load_le16(f + h + 36);
  if (!fits(len, table, 2)) return Error::TruncatedResource;
  uint32_t shift = load_le16(f + table);
  // Offsets and sizes are 16-bit values scaled by this shift, so a limit of 31 keeps them well
  // inside 64 bits. With shift 4, 0x0120 becomes 0x1200.
  if (shift > 31) shift = 31;
  Builder b{file, Allocator{}, ByteBuffer(), ByteBuffer(), {}, {}};
  uint64_t pos = table + 2;
  for (;;) {
    // A file that ends where the next type would start closes the table normally, but a type
    // record cut short is an error.
    if (!fits(len, pos, 2)) break;
    const uint16_t type_id = load_le16(f + pos);
    if (type_id == 0) break;
    if (!fits(len, pos, 8)) return Error::TruncatedResource;
    const uint16_t count = load_le16(f + pos + 2);
    Result<Builder::Name> type = ne_name(b, table, type_id);
    if (!type.ok()) return type.error;
    pos += 8;
    // pos advances in the loop header so that a skipped resource still steps over its 12 bytes.
    for (uint16_t i = 0; i < count; ++i, pos += 12) {
      if (!fits(len, pos, 12)) return Error::TruncatedResource;
      const uint64_t offset = uint64_t{load_le16(f + pos)} << shift;
      const uint64_t size = uint64_t{load_le16(f + pos + 2)} << shift;
      const uint16_t id = load_le16(f + pos + 6);
      // Tested before the name is read, so a bad name on a passed-over resource does not fail the
      // read, unlike in the PE reader.
      if (!fits(len, offset, size)) continue;
      Result<Builder::Name> name = ne_name(b, table, id);
      if (!name.ok()) return name.error;
      if (Error e = b.append(type.value, name.value, offset, size); e != Error::None) return e;
      // Later blocks are scanned only while no script is known, so first_string can stay empty if
      // the script turns up first.
      if (type_id == 0x8006 && !b.entry_script.data() && size >= 1)
        ne_scan_strings(b, offset, size);
    }
  }
  return b.finish(false);
}

Result<ExeResourceTable> exe_read_pe_resources(std::span<const uint8_t> file,
                                               uint64_t h) {
  const uint64_t len = file.size();
  const uint8_t* f = file.data();
  const uint64_t opt = h + 24;
  // Also covers the header fields at h + 6 and h + 20.
  if (opt > len) return Error::InvalidHeader;
  const uint64_t opt_size = load_le16(f + h + 20);
  // 120 bytes reach through the resource entry of the data directory, at opt + 112, which is the h
  // + 136 read below.
  if (opt_size < 120 || !fits(len, opt, opt_size)) return Error::InvalidHeader;
  // Accepts the 32-bit optional header only; the 64-bit form places its directories elsewhere.
  if (load_le16(f + opt) != 0x10B) return Error::UnsupportedFormat;
  const uint64_t nsec = load_le16(f + h + 6);
  const uint64_t sec_at = opt + opt_size;
  if (!fits(len, sec_at, nsec * 40)) return Error::InvalidHeader;
  const uint32_t rva = load_le32(f + h + 136);
  if (nsec == 0) return Error::TruncatedResource;
  Result<OwnedBytes> sec_buf = OwnedBytes::make(Allocator{}, nsec * sizeof(Section));
  if (!sec_buf.ok()) return sec_buf.error;
  Section* sections = reinterpret_cast<Section*>(sec_buf.value.data());
  for (uint64_t i = 0; i < nsec; ++i) {
    const uint8_t* s = f + sec_at + i * 40;
    // Swaps the header's order into that of Section: address, virtual size, file offset, raw size.
    sections[i] = {load_le32(s + 12), load_le32(s + 8), load_le32(s + 20), load_le32(s + 16)};
  }
  const std::span<const Section> secs(sections, nsec);
  uint64_t d;
  if (!map_address(secs, rva, &d)) return Error::TruncatedResource;
  if (!fits(len, d, 16)) return Error::TruncatedResource;

  Builder b{file, Allocator{}, ByteBuffer(), ByteBuffer(), {}, {}};
  uint64_t visited = 0;  // name entries looked at, kept or not
  const uint64_t root_n = uint64_t{load_le16(f + d + 12)} + load_le16(f + d + 14);
  for (uint64_t i = 0; i < root_n; ++i) {
    // Entries of 8 bytes follow the 16-byte directory header, so entry 2 is at d + 32.
    const uint64_t e = d + 16 + i * 8;
    if (!fits(len, e, 8)) break;
    const uint32_t type_field = load_le32(f + e), type_off = load_le32(f + e + 4);
    if (!(type_off & 0x80000000u)) continue;
    Result<Builder::Name> type = pe_name(b, d, type_field);
    if (!type.ok()) return type.error;
    const uint64_t sub = d + (type_off & 0x7FFFFFFFu);
    if (!fits(len, sub, 16)) continue;
    const uint64_t sub_n = uint64_t{load_le16(f + sub + 12)} + load_le16(f + sub + 14);
    for (uint64_t j = 0; j < sub_n; ++j) {
      const uint64_t se = sub + 16 + j * 8;
      if (!fits(len, se, 8)) break;
      // The resource limit sees only kept entries. Without this one, 100 types sharing a directory
      // of 20000 rejected names would cost 2000000 steps.
      if (++visited > kExeMaxVisits) return Error::ResourceLimitReached;
      const uint32_t name_field = load_le32(f + se), name_off = load_le32(f + se + 4);
      if (!(name_off & 0x80000000u)) continue;
      // A name that does not fit fails the read even where its resource is
      // passed over; it is only made for resources that are kept.
      if (Error e = pe_name_fits(b, d, name_field); e != Error::None) return e;
      const uint64_t lang = d + (name_off & 0x7FFFFFFFu);
      // Takes the first language only: its entry follows the 16-byte header and its offset field
      // comes 4 bytes later, hence 20. The directory's entry counts are not consulted.
      if (!fits(len, lang + 20, 4)) continue;
      const uint32_t leaf_off = load_le32(f + lang + 20);
      if (leaf_off & 0x80000000u) continue;
      const uint64_t leaf = d + leaf_off;
      if (!fits(len, leaf, 8)) continue;
      uint64_t data_at;
      // The leaf stores a virtual address, while the table needs a file offset.
      if (!map_address(secs, load_le32(f + leaf), &data_at)) continue;
      const uint64_t size = load_le32(f + leaf + 4);
      if (!fits(len, data_at, size)) continue;
      Result<Builder::Name> name = pe_name(b, d, name_field);
      if (!name.ok()) return name.error;
      if (Error err = b.append(type.value, name.value, data_at, size); err != Error::None)
        return err;
      // The raw field equals 6 only for a numbered type, as a named one has the top bit set.
      if (type_field == 6 && !b.entry_script.data())
        exe_pe_scan_string_block(b, data_at, size);
    }
  }
  return b.finish(true);
}

std::span<const uint8_t> exe_find_resource(const ExeResourceTable& t,
                                           std::string_view type_name,
                                           std::string_view resource_name,
                                           bool* found) {
  *found = false;
  for (uint64_t i = 0; i < t.count; ++i) {
    const ExeResource& r = t.resources[i];
    if (!ascii_equal_any_case(r.type_name, type_name) ||
        !ascii_equal_any_case(r.resource_name, resource_name))
      continue;
    // The table's fields are public, so the range is checked again here. A match that does not fit
    // is passed over, and a later one can still be returned.
    if (r.offset > t.length || t.length - r.offset < r.size) continue;
    *found = true;
    // Borrows the file bytes. An empty resource also gives an empty span, so only found tells it
    // from a miss.
    return {t.data + r.offset, r.size};
  }
  return {};
}

}  // namespace kz3
