// Executable resources: the NE and PE resource tables, the PE image with
// its resource tree, and cursors made from group-cursor resources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>

#include "assets/exe/exe.h"
#include "platform/platform.h"
#include "support.h"

namespace kz3 {
namespace {

using test::Bytes;
using test::put16;
using test::put32;

// One resource for resource_section. Resources group under one type directory only when both type
// and type_name match. When type_name is non-empty it is what gets written, and the number in type
// then serves just for grouping.
struct Res {
  uint32_t type;
  std::u16string type_name;  // non-empty: a named type
  uint32_t id;
  Bytes data;
};

// The two bases differ so that an RVA and a file offset cannot be mixed up unnoticed: byte n of
// the section sits at 0x200 + n in the file and at 0x1000 + n in memory.
constexpr uint32_t kSectionRva = 0x1000;
constexpr uint32_t kSectionRaw = 0x200;

// A resource section for the resources in order (one language each);
// types listed in `empty_types` get a directory without entries.
Bytes resource_section(const std::vector<Res>& res, const std::vector<uint32_t>& empty_types = {}) {
  // A type directory under construction. items holds indices into res, so its entries keep the
  // caller's order.
  struct Type {
    uint32_t id;
    std::u16string name;
    std::vector<size_t> items;
  };
  std::vector<Type> types;
  for (size_t i = 0; i < res.size(); ++i) {
    // A linear search keeps the types in order of first appearance instead of sorting them. The
    // tests rely on this when they index resources, cursors and tree children by position.
    auto it = std::find_if(types.begin(), types.end(), [&](const Type& t) {
      return t.id == res[i].type && t.name == res[i].type_name;
    });
    if (it == types.end()) {
      types.push_back({res[i].type, res[i].type_name, {}});
      it = types.end() - 1;
    }
    it->items.push_back(i);
  }
  // These follow the types that have resources and come without a search, so an id already used in
  // res would get a second directory.
  for (uint32_t t : empty_types) types.push_back({t, u"", {}});
  // Layout: root, type directories, language directories, data entries,
  // names, data.
  uint32_t at = 16 + 8 * static_cast<uint32_t>(types.size());
  // This pass hands out offsets from the section start and writes nothing, because a parent entry
  // needs the address of a child further on. For one resource of a numbered type: root 0, type
  // directory 24, language directory 48, data entry 72, data 88.
  std::vector<uint32_t> type_dir;
  for (const Type& t : types) {
    type_dir.push_back(at);
    at += 16 + 8 * static_cast<uint32_t>(t.items.size());
  }
  std::vector<uint32_t> lang_dir(res.size()), leaf(res.size());
  for (size_t i = 0; i < res.size(); ++i) {
    // 24 bytes are a 16-byte directory header and a single 8-byte entry, as each resource has one
    // language.
    lang_dir[i] = at;
    at += 24;
  }
  for (size_t i = 0; i < res.size(); ++i) {
    leaf[i] = at;
    at += 16;
  }
  std::vector<uint32_t> name_at(types.size());
  for (size_t t = 0; t < types.size(); ++t) {
    // The slot of a numbered type stays 0 and is not read later, since the writing pass tests the
    // same condition.
    if (types[t].name.empty()) continue;
    name_at[t] = at;
    at += 2 + 2 * static_cast<uint32_t>(types[t].name.size());
  }
  std::vector<uint32_t> data_at(res.size());
  for (size_t i = 0; i < res.size(); ++i) {
    data_at[i] = at;
    at += static_cast<uint32_t>(res[i].data.size());
  }
  Bytes s(at, 0);
  // The count goes into the id-entry field at 14 for named types too. The high bit of an entry's
  // first word is what marks a name.
  put16(s, 14, static_cast<uint16_t>(types.size()));
  for (size_t t = 0; t < types.size(); ++t) {
    // With the high bit set, the rest is the section offset of a length-prefixed UTF-16 string;
    // otherwise the word is the numeric id.
    const uint32_t field = types[t].name.empty() ? types[t].id : (0x80000000u | name_at[t]);
    put32(s, 16 + 8 * t, field);
    // The high bit in an entry's second word says that the offset leads to another directory. The
    // language entry further down leaves it clear, which makes its target a data entry.
    put32(s, 16 + 8 * t + 4, 0x80000000u | type_dir[t]);
    put16(s, type_dir[t] + 14, static_cast<uint16_t>(types[t].items.size()));
    for (size_t k = 0; k < types[t].items.size(); ++k) {
      const size_t i = types[t].items[k];
      put32(s, type_dir[t] + 16 + 8 * k, res[i].id);
      put32(s, type_dir[t] + 16 + 8 * k + 4, 0x80000000u | lang_dir[i]);
    }
    if (!types[t].name.empty()) {
      put16(s, name_at[t], static_cast<uint16_t>(types[t].name.size()));
      for (size_t c = 0; c < types[t].name.size(); ++c)
        put16(s, name_at[t] + 2 + 2 * c, types[t].name[c]);
    }
  }
  for (size_t i = 0; i < res.size(); ++i) {
    put16(s, lang_dir[i] + 14, 1);
    put32(s, lang_dir[i] + 16, 0x411);
    put32(s, lang_dir[i] + 20, leaf[i]);
    // Data entries hold an RVA, unlike the directory links, which count from the section start. A
    // section built here therefore works only when it is mapped at kSectionRva.
    put32(s, leaf[i], kSectionRva + data_at[i]);
    put32(s, leaf[i] + 4, static_cast<uint32_t>(res[i].data.size()));
    std::copy(res[i].data.begin(), res[i].data.end(), s.begin() + data_at[i]);
  }
  return s;
}

// Wraps a resource section in a minimal one-section PE file. The PE signature is at 64, the
// optional header at 64 + 24 = 88 and the section header at 88 + 224 = 312, which ends at 352 and
// so fits before the raw data at 0x200. Tests patch fields through the same sums.
Bytes pe_file(const Bytes& section, uint16_t magic = 0x10B, uint32_t section_flags = 0x40000040) {
  Bytes f(kSectionRaw, 0);
  f[0] = 'M';
  f[1] = 'Z';
  put32(f, 0x3C, 64);
  std::memcpy(f.data() + 64, "PE\0\0", 4);
  put16(f, 64 + 6, 1);
  put16(f, 64 + 20, 224);
  const size_t p = 64 + 24;
  put16(f, p, magic);
  // The resource entry is the third data directory: 96 bytes of PE32 fields and two 8-byte entries
  // come before it, giving 112.
  put32(f, p + 112, kSectionRva);
  put32(f, p + 116, static_cast<uint32_t>(section.size()));
  const size_t sec = p + 224;
  std::memcpy(f.data() + sec, ".rsrc", 5);
  // Virtual and raw size are equal, so the section has no zero-filled tail and the loaded image
  // ends exactly at the last section byte.
  put32(f, sec + 8, static_cast<uint32_t>(section.size()));
  put32(f, sec + 12, kSectionRva);
  put32(f, sec + 16, static_cast<uint32_t>(section.size()));
  put32(f, sec + 20, kSectionRaw);
  put32(f, sec + 36, section_flags);
  test::append(f, section);
  return f;
}

// --- The flat resource table ---------------------------------------------

Bytes pe_strings(const std::vector<std::u16string>& strings) {
  Bytes b;
  for (const auto& s : strings) {
    // Writing starts at the current end of the buffer, so put16 has to extend it.
    const size_t at = b.size();
    put16(b, at, static_cast<uint16_t>(s.size()));
    for (size_t i = 0; i < s.size(); ++i) put16(b, at + 2 + 2 * i, s[i]);
  }
  return b;
}

TEST(ExeResources, PeTable) {
  const Bytes file = pe_file(resource_section({
      {2, u"", 7, Bytes{1, 2, 3}},
      {0, u"WAV", 9, Bytes{4, 5}},
      {6, u"", 1, pe_strings({u"", u"a", u"Start.Mes", u"b.mes"})},
      {6, u"", 2, pe_strings({u"second.mes"})},
  }));
  Result<ExeResourceTable> t = exe_read_resources(file);
  ASSERT_TRUE(t.ok()) << error_name(t.error);
  EXPECT_TRUE(t.value.is_pe);
  ASSERT_EQ(t.value.count, 4u);
  // A numeric type or name is reported as "#" and the decimal number, while a named type keeps its
  // own spelling.
  EXPECT_EQ(t.value.resources[0].type_name, "#2");
  EXPECT_EQ(t.value.resources[0].resource_name, "#7");
  EXPECT_EQ(t.value.resources[1].type_name, "WAV");
  // The empty string in front is skipped. "Start.Mes" becomes the entry script by its ending,
  // whatever the case, and the later "b.mes" and "second.mes" do not replace it.
  EXPECT_EQ(t.value.first_string.text(), "a");
  EXPECT_EQ(t.value.entry_script.text(), "Start.Mes");
  bool found;
  // The type name matches without regard to case, but as a whole: "wav" finds "WAV", and the
  // prefix "WA" below does not.
  const auto wav = exe_find_resource(t.value, "wav", "#9", &found);
  ASSERT_TRUE(found);
  EXPECT_EQ(Bytes(wav.begin(), wav.end()), (Bytes{4, 5}));
  exe_find_resource(t.value, "WA", "#9", &found);
  EXPECT_FALSE(found);
  exe_resource_strings_release(t.value);
  // Release also clears the string in the table, so no pointer to freed text stays behind.
  EXPECT_EQ(t.value.entry_script.data(), nullptr);
}

TEST(ExeResources, PeStringBlockOrder) {
  const Bytes file = pe_file(resource_section({{6, u"", 1, pe_strings({u"S.Mes", u"t.mes"})}}));
  Result<ExeResourceTable> t = exe_read_resources(file);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.value.entry_script.text(), "S.Mes");
  // A string taken as the entry script does not count as the first string as well. Once "S.Mes"
  // has that role, "t.mes" is treated as an ordinary string in spite of its ending.
  EXPECT_EQ(t.value.first_string.text(), "t.mes");
}

TEST(ExeResources, PeFailures) {
  const Bytes section = resource_section({{2, u"", 1, Bytes{1}}});
  EXPECT_EQ(exe_read_resources(pe_file(section, 0x20B)).error, Error::UnsupportedFormat);
  Bytes short_opt = pe_file(section);
  // The resource directory entry covers bytes 112 to 119 of the optional header, so a header size
  // of 119 is one byte too small to hold it.
  put16(short_opt, 64 + 20, 119);
  EXPECT_EQ(exe_read_resources(short_opt).error, Error::InvalidHeader);
  Bytes unmapped = pe_file(section);
  // The only section maps 0x1000 and the 89 bytes from there, so no file data lies behind 0x9000.
  put32(unmapped, 64 + 24 + 112, 0x9000);
  EXPECT_EQ(exe_read_resources(unmapped).error, Error::TruncatedResource);
  // A third-level entry that is itself a directory is passed over.
  Bytes nested = section;
  put32(nested, 48 + 20, 0x80000000u | 16);  // the language directory's entry
  Result<ExeResourceTable> t = exe_read_resources(pe_file(nested));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.value.count, 0u);
  // 63 bytes are one short of the 64-byte DOS header, whose last field at 0x3C gives the position
  // of the PE header.
  EXPECT_EQ(exe_read_resources(Bytes(63, 'M')).error, Error::InvalidHeader);
  Bytes le = pe_file(section);
  std::memcpy(le.data() + 64, "LE", 2);
  EXPECT_EQ(exe_read_resources(le).error, Error::UnsupportedFormat);
}

// Sharing turns about 64 KB of tables into 4,096 x 4,096 = 16,777,216 paths. The reader must stop
// at a limit, since no single directory is oversized and there is no cycle to detect.
TEST(ExeResources, SharedDirectoriesAreBounded) {
  // 4,096 types that all point at one directory of 4,096 names.
  Bytes s(16 + 8 * 4096 + 16 + 8 * 4096 + 24 + 16 + 1, 0);
  const uint32_t names = 16 + 8 * 4096, lang = names + 16 + 8 * 4096, leaf = lang + 24;
  put16(s, 14, 4096);
  put16(s, names + 14, 4096);
  for (uint32_t i = 0; i < 4096; ++i) {
    put32(s, 16 + 8 * i, i + 1);
    put32(s, 16 + 8 * i + 4, 0x80000000u | names);
    put32(s, names + 16 + 8 * i, i + 1);
    put32(s, names + 16 + 8 * i + 4, 0x80000000u | lang);
  }
  put16(s, lang + 14, 1);
  put32(s, lang + 20, leaf);
  // The leaf is valid and names the one data byte behind it, so the first run fails because of the
  // number of resources and not because of a bad entry.
  put32(s, leaf, kSectionRva + leaf + 16);
  put32(s, leaf + 4, 1);
  EXPECT_EQ(exe_read_resources(pe_file(s)).error, Error::ResourceLimitReached);
  // The same with leaves that are all passed over.
  put32(s, lang + 20, 0x80000000u);
  // No resource is produced here, so a limit on results alone would let the walk run through every
  // path. The visits themselves have to be counted.
  EXPECT_EQ(exe_read_resources(pe_file(s)).error, Error::ResourceLimitReached);
}

// Builds an NE file in which each resource has its own type block with one entry. Offsets and
// lengths are stored in units of 1 << shift, and the length is rounded down, so data should be a
// multiple of that unit. With shift 4 and two resources the table ends at 172, and the first data
// starts at 176, stored as 11.
Bytes ne_file(uint16_t shift, const std::vector<std::pair<uint16_t, Bytes>>& res) {
  // MZ, NE header at 64, resource table at 64 + 64, data after it.
  Bytes f(128, 0);
  f[0] = 'M';
  f[1] = 'Z';
  put32(f, 0x3C, 64);
  f[64] = 'N';
  f[65] = 'E';
  // The table offset counts from the NE header and not from the file start: 64 + 64 = 128.
  put16(f, 64 + 36, 64);
  const size_t t = 128;
  put16(f, t, shift);
  size_t at = t + 2;
  std::vector<size_t> offset_fields;
  for (const auto& [type, data] : res) {
    put16(f, at, type);
    put16(f, at + 2, 1);
    put32(f, at + 4, 0);
    at += 8;
    // The data positions are unknown until the table is complete, so the place of each offset
    // field is kept and filled in by the second loop.
    offset_fields.push_back(at);
    put16(f, at + 2, static_cast<uint16_t>(data.size() >> shift));
    // The high bit marks an integer id, so this resource is number 1 and reads back as "#1". The
    // 0x8002 and 0x8006 types passed in the tests work the same way.
    put16(f, at + 6, 0x8001);
    put32(f, at + 8, 0);
    at += 12;
  }
  // A zero type id ends the table. Without it the reader would take the data behind it for more
  // type blocks.
  put16(f, at, 0);
  at += 2;
  for (size_t i = 0; i < res.size(); ++i) {
    const size_t align = size_t{1} << shift;
    // Rounds up to the next unit, since an offset between two units cannot be stored.
    at = (at + align - 1) / align * align;
    f.resize(at, 0);
    put16(f, offset_fields[i], static_cast<uint16_t>(at >> shift));
    test::append(f, res[i].second);
    at = f.size();
  }
  return f;
}

// NE strings have a one-byte length, so each must stay below 256 characters. Zero padding to 16
// bytes keeps the size whole for shift 4, and the padding reads as empty strings.
Bytes ne_strings(const std::vector<std::string>& strings) {
  Bytes b;
  for (const auto& s : strings) {
    b.push_back(static_cast<uint8_t>(s.size()));
    test::append(b, s.c_str());
  }
  while (b.size() % 16) b.push_back(0);
  return b;
}

TEST(ExeResources, NeTable) {
  const Bytes file = ne_file(4, {{0x8002, Bytes(16, 1)},
                                 {0x8006, ne_strings({"Title", "START.MES", "other.mes"})}});
  Result<ExeResourceTable> t = exe_read_resources(file);
  ASSERT_TRUE(t.ok()) << error_name(t.error);
  EXPECT_FALSE(t.value.is_pe);
  ASSERT_EQ(t.value.count, 2u);
  EXPECT_EQ(t.value.resources[0].type_name, "#2");
  EXPECT_EQ(t.value.resources[0].resource_name, "#1");
  EXPECT_EQ(t.value.resources[0].size, 16u);
  EXPECT_EQ(t.value.first_string.text(), "Title");
  EXPECT_EQ(t.value.entry_script.text(), "START.MES");

  Bytes big_shift = file;
  put16(big_shift, 128, 40);  // read as 31: every entry then lies outside
  t = exe_read_resources(big_shift);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.value.count, 0u);

  // The table starts at 128 and its first entry at 138, so a cut at 140 leaves only that entry's
  // offset word.
  Bytes cut(file.begin(), file.begin() + 140);
  EXPECT_EQ(exe_read_resources(cut).error, Error::TruncatedResource);
}

// --- The PE image and its tree ---------------------------------------------

TEST(PeImage, Layout) {
  const Bytes section = resource_section({{2, u"", 1, Bytes{1, 2, 3, 4}}});
  Result<PeImage> img = exe_load_pe_image({}, pe_file(section));
  ASSERT_TRUE(img.ok()) << error_name(img.error);
  // The image ends with its furthest section: 0x1000 plus the section size, with no rounding to a
  // page.
  EXPECT_EQ(img.value.image.size(), kSectionRva + section.size());
  EXPECT_EQ(img.value.resource_rva, kSectionRva);
  EXPECT_EQ(std::memcmp(img.value.image.data() + kSectionRva, section.data(), section.size()), 0);
  EXPECT_EQ(img.value.valid.data()[kSectionRva], 1);
  // The file is also present from offset 0 of the image, so its bytes at their raw positions are
  // valid. The gap between the end of the file and 0x1000 is not.
  EXPECT_EQ(img.value.valid.data()[kSectionRaw + section.size() - 1], 1);  // file bytes
  EXPECT_EQ(img.value.valid.data()[kSectionRaw + section.size()], 0);

  Bytes appended = pe_file(section);
  // The file is now longer than the image its section calls for, so it no longer fits at the image
  // start.
  appended.resize(appended.size() + kSectionRva, 0);  // data past the last section
  EXPECT_EQ(exe_load_pe_image({}, appended).error, Error::InvalidExecutable);
  Bytes huge = pe_file(section);
  put32(huge, 64 + 24 + 224 + 12, 0x7FFF0000);
  EXPECT_EQ(exe_load_pe_image({}, huge).error, Error::AssetTooLarge);
  Bytes wrap = pe_file(section);
  // 0xFFFFFFF0 plus the section size passes 32 bits. This is reported apart from an end that is
  // merely too large, as in the case before.
  put32(wrap, 64 + 24 + 224 + 12, 0xFFFFFFF0);
  EXPECT_EQ(exe_load_pe_image({}, wrap).error, Error::AddressOverflow);
  EXPECT_EQ(exe_load_pe_image({}, Bytes(300, 0)).error, Error::InvalidExecutable);

  // An uninitialised-data section is not moved; its bytes past the file are
  // invalid to read.
  Result<PeImage> un = exe_load_pe_image({}, pe_file(section, 0x10B, 0xC0000080));
  ASSERT_TRUE(un.ok());
  ImageReader r = exe_image_reader(un.value);
  uint16_t v;
  // Two bytes are left here, so the read is in range and fails on validity. One byte further on,
  // the range check is what fails.
  r.position = un.value.image.size() - 2;
  EXPECT_EQ(r.u16(&v), Error::UninitializedImageRead);
  r.position = un.value.image.size() - 1;
  EXPECT_EQ(r.u16(&v), Error::EndOfBuffer);
}

// Sections are laid out from the file as it was read: a section placed
// first (the last one) over another's raw data does not change what the
// other brings to its own address.
TEST(PeImage, APlacedSectionDoesNotCorruptAnotherOnesRawData) {
  struct Sec {
    uint32_t vaddr, raw_off;
    uint8_t fill;
  };
  // The second section goes to 0x280-0x37F, over the upper half of the first one's raw data at
  // 0x200-0x2FF. If the copy read from the image being filled, that half would reach 0x1000 as
  // 0x55.
  const Sec secs[] = {{0x1000, 0x200, 0xAA}, {0x280, 0x300, 0x55}};  // the second moves down
  Bytes f(0x400, 0);
  f[0] = 'M';
  f[1] = 'Z';
  put32(f, 0x3C, 64);
  std::memcpy(f.data() + 64, "PE\0\0", 4);
  put16(f, 64 + 6, 2);
  put16(f, 64 + 20, 224);
  put16(f, 64 + 24, 0x10B);
  for (size_t i = 0; i < 2; ++i) {
    const size_t sec = 64 + 24 + 224 + 40 * i;
    put32(f, sec + 8, 0x100);
    put32(f, sec + 12, secs[i].vaddr);
    put32(f, sec + 16, 0x100);
    put32(f, sec + 20, secs[i].raw_off);
    put32(f, sec + 36, 0x40000040);
    std::fill(f.begin() + secs[i].raw_off, f.begin() + secs[i].raw_off + 0x100, secs[i].fill);
  }
  Result<PeImage> img = exe_load_pe_image({}, f);
  ASSERT_TRUE(img.ok()) << error_name(img.error);
  for (const Sec& s : secs) {
    const uint8_t* at = img.value.image.data() + s.vaddr;
    EXPECT_EQ(std::count(at, at + 0x100, s.fill), 0x100) << std::hex << s.vaddr;
    const uint8_t* valid = img.value.valid.data() + s.vaddr;
    EXPECT_EQ(std::count(valid, valid + 0x100, 1), 0x100) << std::hex << s.vaddr;
  }
}

// Loads the image into keep and reads the tree from there. The caller supplies keep because tests
// go on to read resource data through a reader over the same image.
Result<ResourceTree> tree_of(const Bytes& section, PeImage* keep) {
  Result<PeImage> img = exe_load_pe_image({}, pe_file(section));
  // A function that returns a value cannot use the ASSERT macros, so a failed load is recorded and
  // execution goes on.
  EXPECT_TRUE(img.ok());
  *keep = std::move(img.value);
  return exe_read_resource_tree({}, exe_image_reader(*keep));
}

TEST(ResourceTree, ShapesAndFailures) {
  PeImage keep;
  Bytes section = resource_section({{1, u"", 5, Bytes{9}}, {1, u"", 6, Bytes{8}}});
  Result<ResourceTree> t = tree_of(section, &keep);
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.value.present);
  ASSERT_EQ(t.value.root.count, 1u);
  const ResourceNode& type = t.value.root.children[0];
  EXPECT_EQ(type.id, 1u);
  ASSERT_EQ(type.count, 2u);
  EXPECT_EQ(type.children[1].id, 6u);
  ASSERT_EQ(type.children[1].count, 1u);
  EXPECT_TRUE(type.children[1].children[0].leaf);
  exe_resource_node_release(t.value.root, {});

  // Siblings sharing one language directory are read twice.
  Bytes shared = section;
  // Offset 52 is the link of the second entry in the type directory at 24, and 56 is the first
  // language directory. Two parents with the same child are no cycle, so the read must succeed.
  put32(shared, 16 + 8 + 16 + 8 + 4, 0x80000000u | (16 + 8 + 16 + 16));
  t = tree_of(shared, &keep);
  ASSERT_TRUE(t.ok() && t.value.present);
  exe_resource_node_release(t.value.root, {});

  // A name directory pointing back at the root.
  Bytes cyclic = section;
  // Offset 44 is the link of the first entry, now set to offset 0. The root is still being walked
  // when it is met again, and that makes this a cycle.
  put32(cyclic, 16 + 8 + 16 + 4, 0x80000000u);
  EXPECT_EQ(tree_of(cyclic, &keep).error, Error::CyclicResources);

  // A directory whose header does not fit makes the tree absent.
  Bytes cut(16 + 8, 0);
  put16(cut, 14, 1);
  put32(cut, 16, 1);
  // A directory at 9 needs bytes 9 to 24 for its header, and the section ends after byte 23.
  put32(cut, 20, 0x80000000u | 9);  // its header would end 15 bytes... past the image
  t = tree_of(cut, &keep);
  ASSERT_TRUE(t.ok());
  EXPECT_FALSE(t.value.present);
}

// --- Cursors ----------------------------------------------------------------

struct CursorCalls {
  struct Color {
    Bytes rgba;
    uint32_t w, h, hx, hy;
  };
  struct Mono {
    Bytes data, mask;
    uint32_t w, h, hx, hy;
  };
  std::vector<Color> color;
  std::vector<Mono> mono;
  int freed = 0;
  // Handles are the numbers 1, 2 and so on cast to pointers. Counting from 1 keeps them from being
  // null, and they must not be dereferenced.
  int next = 1;
  CursorPlatform platform() {
    CursorPlatform p;
    p.ctx = this;
    p.create_color = [](void* ctx, const uint8_t* rgba, uint32_t w, uint32_t h, uint32_t hx,
                        uint32_t hy, void** out) {
      auto* c = static_cast<CursorCalls*>(ctx);
      // The pixels are copied, so the checks after loading do not depend on how long the loader
      // keeps its buffer.
      c->color.push_back({Bytes(rgba, rgba + size_t{w} * h * 4), w, h, hx, hy});
      *out = reinterpret_cast<void*>(static_cast<uintptr_t>(c->next++));
      return Error::None;
    };
    p.create_mono = [](void* ctx, const uint8_t* d, const uint8_t* m, uint32_t w, uint32_t h,
                       uint32_t hx, uint32_t hy) -> void* {
      auto* c = static_cast<CursorCalls*>(ctx);
      // Rows arrive packed at w / 8 bytes without the padding they have in the resource: 16 x 2
      // pixels give 4 bytes. The width must be a multiple of 8.
      const size_t n = size_t{w} / 8 * h;
      c->mono.push_back({Bytes(d, d + n), Bytes(m, m + n), w, h, hx, hy});
      return reinterpret_cast<void*>(static_cast<uintptr_t>(c->next++));
    };
    p.free_cursor = [](void* ctx, void*) { ++static_cast<CursorCalls*>(ctx)->freed; };
    return p;
  }
};

// A cursor image resource: hotspot, header, colour table, colour and mask bits.
Bytes cursor_image(int32_t w, int32_t rows, uint16_t bits, uint16_t hx, uint16_t hy,
                   uint32_t colors_used, uint32_t table, uint8_t index, uint8_t mask_first) {
  Bytes b;
  put16(b, 0, hx);
  put16(b, 2, hy);
  put32(b, 4, 40);
  put32(b, 8, static_cast<uint32_t>(w));
  // The height in the header covers the colour rows and the mask rows together, hence twice the
  // visible rows.
  put32(b, 12, static_cast<uint32_t>(rows * 2));
  put16(b, 16, 1);
  put16(b, 18, bits);
  put32(b, 36, colors_used);
  b.resize(44, 0);
  for (uint32_t i = 0; i < table; ++i) {
    b.push_back(static_cast<uint8_t>(i));        // blue
    b.push_back(static_cast<uint8_t>(i * 2));    // green
    b.push_back(static_cast<uint8_t>(i * 3));    // red
    b.push_back(0);
  }
  // Rows are padded to 4 bytes. A 16-pixel row at 1 bit gives (16 + 31) >> 3 = 5, rounded down to
  // 4, so two of its bytes are padding.
  const size_t xs = ((size_t(w) * bits + 31) >> 3) & ~size_t{3};
  const size_t as = ((size_t(w) + 31) >> 3) & ~size_t{3};
  for (int r = 0; r < rows; ++r) {
    Bytes row(xs, bits == 8 ? index : 0xAA);
    test::append(b, row);
  }
  for (int r = 0; r < rows; ++r) {
    Bytes row(as, 0);
    row[0] = r == rows - 1 ? mask_first : 0;  // stored last: the top row
    test::append(b, row);
  }
  return b;
}

// A group-cursor directory: a 6-byte header with type 2 for cursors, then 14 bytes for each image
// with its resource id at 12. The remaining fields stay zero.
Bytes group(std::vector<uint16_t> ids) {
  Bytes g;
  put16(g, 0, 0);
  put16(g, 2, 2);
  put16(g, 4, static_cast<uint16_t>(ids.size()));
  for (uint16_t id : ids) {
    const size_t at = g.size();
    g.resize(at + 14, 0);
    put16(g, at + 12, id);
  }
  return g;
}

TEST(Cursors, ColourAndMonochrome) {
  const Bytes file = pe_file(resource_section({
      {1, u"", 10, cursor_image(32, 32, 8, 31, 31, 0, 256, 7, 0x80)},
      {1, u"", 11, cursor_image(16, 2, 1, 1, 1, 0, 2, 0, 0x0F)},
      {12, u"", 100, group({10})},
      {12, u"", 101, group({11})},
  }));
  CursorCalls calls;
  Result<CursorSet> set = exe_load_cursor_resources({}, {}, calls.platform(), file);
  ASSERT_TRUE(set.ok()) << error_name(set.error);
  ASSERT_EQ(set.value.count, 2u);
  EXPECT_EQ(set.value.cursors[0].group_id, 100u);
  EXPECT_EQ(set.value.cursors[1].group_id, 101u);
  ASSERT_EQ(calls.color.size(), 1u);
  const CursorCalls::Color& c = calls.color[0];
  EXPECT_EQ(c.w, 32u);
  EXPECT_EQ(c.h, 32u);
  EXPECT_EQ(c.hx, 31u);
  // Entry 7 is stored as blue 7, green 14, red 21 and comes out in RGBA order. Mask 0x80 covers
  // the first pixel alone, so its alpha is 0 and the next one's is 255.
  EXPECT_EQ(Bytes(c.rgba.begin(), c.rgba.begin() + 8), (Bytes{21, 14, 7, 0, 21, 14, 7, 255}));
  ASSERT_EQ(calls.mono.size(), 1u);
  const CursorCalls::Mono& m = calls.mono[0];
  EXPECT_EQ(m.w, 16u);
  EXPECT_EQ(m.h, 2u);
  // Colour 0xAA; mask 0x0F on the top row, 0 below: data = NOT (K XOR M).
  EXPECT_EQ(m.data, (Bytes{0x5A, 0xFF - 0xAA, 0x55, 0x55}));
  EXPECT_EQ(m.mask, (Bytes{0xF0, 0xFF, 0xFF, 0xFF}));
  exe_cursor_list_release(set.value);
  EXPECT_EQ(calls.freed, 2);
}

// The same resources through the platform layer's cursor facade: both
// cursors are made current in turn and freed with the set.
TEST(Cursors, MadeByThePlatformFacade) {
  const Bytes file = pe_file(resource_section({
      {1, u"", 10, cursor_image(32, 32, 8, 31, 31, 0, 256, 7, 0x80)},
      {1, u"", 11, cursor_image(16, 2, 1, 1, 1, 0, 2, 0, 0x0F)},
      {12, u"", 100, group({10})},
      {12, u"", 101, group({11})},
  }));
  Result<CursorSet> set = exe_load_cursor_resources({}, {}, exe_cursor_platform(), file);
  ASSERT_TRUE(set.ok()) << error_name(set.error);
  ASSERT_EQ(set.value.count, 2u);
  for (uint64_t i = 0; i < set.value.count; ++i) {
    auto* cursor = static_cast<FacadeCursor*>(set.value.cursors[i].cursor);
    ASSERT_NE(cursor, nullptr);
    platform_set_cursor(cursor);
    EXPECT_EQ(platform_get_cursor(), cursor);
  }
  // The last cursor is still current, so it is deselected before the set is freed. Otherwise the
  // platform would hold a pointer to a freed cursor.
  platform_set_cursor(nullptr);
  exe_cursor_list_release(set.value);
}

TEST(Cursors, BadResources) {
  struct Case {
    const char* what;
    std::vector<Res> res;
    Error want;
  };
  // Each case departs from a loadable resource in one respect. A hotspot must lie inside the
  // image, so 32 fails at width 32 where 31 passes above. 300 colours exceed what 8 bits can
  // address, and index 16 is the first one past a table of 16.
  const Case cases[] = {
      {"hotspot x", {{1, u"", 10, cursor_image(32, 32, 8, 32, 0, 0, 256, 0, 0)}, {12, u"", 1, group({10})}},
       Error::InvalidBrenn95CursorLeaf},
      {"hotspot y", {{1, u"", 10, cursor_image(32, 32, 8, 0, 32, 0, 256, 0, 0)}, {12, u"", 1, group({10})}},
       Error::InvalidBrenn95CursorLeaf},
      {"width 20", {{1, u"", 10, cursor_image(20, 4, 8, 0, 0, 0, 256, 0, 0)}, {12, u"", 1, group({10})}},
       Error::InvalidBrenn95CursorLeaf},
      {"300 colours", {{1, u"", 10, cursor_image(8, 4, 8, 0, 0, 300, 256, 0, 0)}, {12, u"", 1, group({10})}},
       Error::InvalidPalette},
      {"index past the table", {{1, u"", 10, cursor_image(8, 4, 8, 0, 0, 16, 16, 16, 0)}, {12, u"", 1, group({10})}},
       Error::UninitializedPaletteRead},
      {"no group cursors", {{1, u"", 10, cursor_image(8, 4, 8, 0, 0, 0, 256, 0, 0)}},
       Error::MissingBrenn95CursorGroups},
      {"no cursor images", {{12, u"", 1, group({10})}}, Error::MissingBrenn95CursorResources},
      {"image missing", {{1, u"", 10, cursor_image(8, 4, 8, 0, 0, 0, 256, 0, 0)}, {12, u"", 1, group({11})}},
       Error::MissingBrenn95CursorLeaf},
  };
  for (const Case& c : cases) {
    // A fresh recorder for each case keeps the counts of one failure out of the next.
    CursorCalls calls;
    ::testing::internal::CaptureStderr();
    Result<CursorSet> set = exe_load_cursor_resources({}, {}, calls.platform(), pe_file(resource_section(c.res)));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(set.error, c.want) << c.what;
    // Cursors already created when loading fails must have been freed, because the caller gets no
    // set to release. Adding 0u makes both sides unsigned.
    EXPECT_EQ(calls.color.size(), calls.freed + 0u) << c.what;
  }
}

TEST(Cursors, EmptyGroupDirectoryAndWarnings) {
  CursorCalls calls;
  Result<CursorSet> set = exe_load_cursor_resources(
      {}, {}, calls.platform(),
      pe_file(resource_section({{1, u"", 10, cursor_image(8, 4, 8, 0, 0, 0, 256, 0, 0)}}, {12})));
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set.value.count, 0u);
  exe_cursor_list_release(set.value);

  ::testing::internal::CaptureStderr();
  set = exe_load_cursor_resources(
      {}, {}, calls.platform(),
      pe_file(resource_section({{1, u"", 10, cursor_image(8, 4, 8, 0, 0, 0, 256, 0, 0)},
                                {12, u"", 1, group({10, 10})}})));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Brenn95 cursor resource: extra_group_cursor\n");
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set.value.count, 1u);
  exe_cursor_list_release(set.value);
}

TEST(Cursors, MonochromeWithoutInvertedPixels) {
  const Bytes img = cursor_image(16, 2, 1, 0, 0, 0, 2, 0, 0);
  Result<PeImage> pe = exe_load_pe_image({}, pe_file(resource_section({{1, u"", 1, img}})));
  ASSERT_TRUE(pe.ok());
  ImageReader r = exe_image_reader(pe.value);
  DibInfo dib;
  dib.header.width = 16;
  // Twice the two visible rows, as in the resource header.
  dib.header.height = 4;
  dib.header.bit_count = 1;
  // The image resource is the last data in the section, and the section ends the image, so its
  // start is the image size less its own size.
  const uint64_t data_rva = kSectionRva + pe.value.image.size() - kSectionRva - img.size();
  // Skips the 4 hotspot bytes, the 40-byte header and two 4-byte colours. The colour bits are two
  // rows of 4 bytes, so the mask starts 8 bytes further on.
  dib.xor_offset = data_rva + 44 + 8;
  dib.and_offset = dib.xor_offset + 8;
  dib.keep_inverted = false;
  EXPECT_EQ(exe_dib_to_mono({}, r, dib).error, Error::InvalidMonochromeStorage);
  dib.header.height = 2;  // one row: the padding no longer matters
  Result<MonoCursor> m = exe_dib_to_mono({}, r, dib);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m.value.data.size(), 2u);
  dib.header.bit_count = 4;
  dib.header.width = 3;
  // Four-bit pixels share a byte in pairs, and a width of 3 would leave half a byte over.
  EXPECT_EQ(exe_dib_to_rgba({}, r, dib).error, Error::OddWidthFourBitBitmap);
}

TEST(Icons, GroupLookupAndFourBitImages) {
  struct Warnings {
    std::vector<CursorWarning> seen;
    // A static function without captures, so the collector itself travels through ctx.
    static void fn(void* ctx, const CursorWarning& w) { static_cast<Warnings*>(ctx)->seen.push_back(w); }
  };
  Bytes icon_group;  // one entry naming icon 5
  put16(icon_group, 2, 1);
  put16(icon_group, 4, 1);
  icon_group.resize(6 + 14, 0);
  put16(icon_group, 6 + 12, 5);
  Bytes empty_group(6, 0);
  PeImage keep;
  Result<ResourceTree> t = tree_of(resource_section({{3, u"", 5, Bytes(48, 0)},
                                                     {14, u"", 1, icon_group},
                                                     {14, u"", 2, empty_group}}),
                                   &keep);
  ASSERT_TRUE(t.ok() && t.value.present);
  // Both are references into the tree, in the order the types were given to resource_section. They
  // must not be used once the tree is released.
  const ResourceNode& icons = t.value.root.children[0];
  const ResourceNode& groups = t.value.root.children[1];
  ImageReader r = exe_image_reader(keep);
  Warnings w;
  Result<GroupImage> g = exe_find_group_image(r, groups.children[0], icons, 1, 1, &w, Warnings::fn);
  ASSERT_TRUE(g.ok());
  EXPECT_TRUE(g.value.found);
  EXPECT_EQ(g.value.size, 48u);
  EXPECT_TRUE(w.seen.empty());
  g = exe_find_group_image(r, groups.children[1], icons, 2, 1, &w, Warnings::fn);
  // An empty group is no error: the call succeeds with found unset and says why through the
  // warning callback.
  ASSERT_TRUE(g.ok());
  EXPECT_FALSE(g.value.found);
  ASSERT_EQ(w.seen.size(), 1u);
  EXPECT_EQ(w.seen[0].kind, CursorWarningKind::EmptyGroupIcon);
  EXPECT_EQ(cursor_warning_name(w.seen[0].kind), "empty_group_icon");
  exe_resource_node_release(t.value.root, {});
  put16(icon_group, 6 + 12, 6);  // an icon that is not there
  t = tree_of(resource_section({{3, u"", 5, Bytes(48, 0)}, {14, u"", 1, icon_group}}), &keep);
  ASSERT_TRUE(t.ok());
  // tree_of has put a new image into keep, so the reader over the previous one must not be used
  // any more.
  r = exe_image_reader(keep);
  w.seen.clear();
  g = exe_find_group_image(r, t.value.root.children[1].children[0], t.value.root.children[0], 1, 1,
                           &w, Warnings::fn);
  ASSERT_TRUE(g.ok());
  EXPECT_FALSE(g.value.found);
  ASSERT_EQ(w.seen.size(), 1u);
  EXPECT_EQ(w.seen[0].kind, CursorWarningKind::MissingIcon);
  EXPECT_EQ(w.seen[0].group_id, 1u);
  exe_resource_node_release(t.value.root, {});

  // A 4-bit image two pixels wide: indices 1 and 15, the second masked.
  const Bytes bits{0x1F, 0x40};
  ImageReader plain;
  plain.bytes = bits.data();
  plain.end = bits.size();
  DibInfo dib;
  dib.header.width = 2;
  dib.header.height = 2;
  dib.header.bit_count = 4;
  dib.xor_offset = 0;
  dib.and_offset = 1;
  dib.palette_count = 16;
  // Offset 2 of a palette entry is red, so index 1 gives 16 and index 15 gives 240.
  for (int i = 0; i < 16; ++i) dib.palette[4 * i + 2] = static_cast<uint8_t>(i * 16);
  Result<CgRef> img = exe_dib_to_rgba({}, plain, dib);
  ASSERT_TRUE(img.ok()) << error_name(img.error);
  EXPECT_EQ(Bytes(img.value->pixels, img.value->pixels + 8), (Bytes{16, 0, 0, 255, 240, 0, 0, 0}));
  EXPECT_EQ(img.value.reset(), Error::None);
  // Valid indices now end at 14, so the second pixel's 15 has no colour, even though the mask
  // hides it.
  dib.palette_count = 15;
  EXPECT_EQ(exe_dib_to_rgba({}, plain, dib).error, Error::UninitializedPaletteRead);
  // The mask would start right behind the two bytes. The palette is still one short, but the
  // failed mask read is what gets reported.
  dib.and_offset = 2;
  EXPECT_EQ(exe_dib_to_rgba({}, plain, dib).error, Error::EndOfBuffer);
}

TEST(CursorRegistry, RemoveWaitsForRunningTicks) {
  CursorTimerRegistry reg;
  CursorTimerLink a, b;
  a.token = 1;
  b.token = 2;
  a.next = &b;
  reg.head = &a;
  exe_cursor_registry_remove(reg, b);
  EXPECT_EQ(a.next, nullptr);
  // A removed link has its token cleared, which marks it as no longer registered.
  EXPECT_EQ(b.token, 0u);
  a.use_count = 1;  // a tick is running on the timer thread
  std::thread timer([&] {
    // The count changes under the registry mutex, so a remover cannot miss the wake-up between its
    // check and its wait. Remove has to let go of the mutex while it waits, or this thread could
    // not get in.
    std::lock_guard<std::mutex> lock(reg.mutex);
    a.use_count = 0;
    reg.cond.notify_all();
  });
  // Must not return while use_count is non-zero, because the caller may destroy the link right
  // afterwards. If the thread has already run, there is nothing to wait for, so the test holds in
  // either order.
  exe_cursor_registry_remove(reg, a);
  timer.join();
  EXPECT_EQ(reg.head, nullptr);
  EXPECT_EQ(a.use_count, 0u);
}

}  // namespace
}  // namespace kz3
