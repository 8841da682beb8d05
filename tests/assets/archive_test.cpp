// Archives: every index layout, names, the open failures with their lines,
// entry data decoding, reference counting and the release cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <random>
#include <set>

#include "archive_support.h"
#include "assets/arc/xor_names.h"
#include "core/ascii.h"
#include "assets/asset.h"

namespace kz3 {
namespace {

using namespace test;

// Checks the archive code from the outside: a test builds an index in memory, opens it through
// ArcEnv, loads entries by name and compares bytes, reference counts and log text. A successful
// asset_archive_find takes a reference that archive_data_release gives back, and the data may be
// gone after the last release. With kArchiveStoredRaw the stored bytes come back as they are,
// while without it the archive kind, entry type and game decide how they are decoded. The expected
// log lines spell out function names and numbers, so they have to change together with the
// messages. The name table and the name decoders are also compared with plain loops on
// pseudo-random input.
std::string name_of(const ArchiveHandle& a, uint64_t i) {
  return std::string(a.entries[i].name, a.entries[i].name_len);
}

// Each entry has its own length and fill byte, so a wrong offset, size or index shows up in the
// loaded bytes.
std::vector<Item> four_items() {
  return {{"bg01.g24", Bytes(10, 1)}, {"Voice.wav", Bytes(20, 2)},
          {"se.ogg", Bytes(30, 3)},   {"last.bin", Bytes(40, 4)}};
}

// Copies the bytes out before releasing, because the release may free them. A failed lookup marks
// the test as failed and answers an empty vector, so the caller carries on to its next check.
Bytes loaded(ArchiveHandle& a, const char* name) {
  Result<ArchiveData*> d = asset_archive_find(a, name);
  if (!d.ok() || !d.value) {
    ADD_FAILURE() << name << ": " << error_name(d.error);
    return {};
  }
  const auto b = archive_data_bytes(*d.value);
  Bytes out(b.begin(), b.end());
  EXPECT_EQ(archive_data_release(d.value), Error::None);
  return out;
}

TEST(ArchiveOpen, ProbedArcLayouts) {
  struct Case {
    uint32_t width;
    bool size_first;
  };
  for (Case c : {Case{12, true}, Case{16, false}, Case{20, true}, Case{24, false},
                 Case{30, true}, Case{32, false}, Case{256, true}}) {
    ArcEnv env;
    // With width 12 the index takes 84 bytes and the data 100, which is less than the probe reads,
    // so the file is padded to 900. Width 256 is already longer and gets no filler.
    const Bytes file = build_arc(c.width, c.size_first, 0x5A, 0x12345678, 0x0BADF00D,
                                 four_items(), 900);
    Result<ArchiveHandle*> r = env.open("data.arc", file, GameId::Tavernoki, kArchiveStoredRaw);
    ASSERT_TRUE(r.ok()) << c.width << ": " << error_name(r.error);
    ArchiveHandle* a = r.value;
    EXPECT_EQ(a->meta.name_width, c.width);
    // The size field sits right after the name or behind the offset: width 12 with the size first
    // gives 12, width 16 with the offset first gives 20.
    EXPECT_EQ(a->meta.size_pos, c.size_first ? c.width : c.width + 4);
    EXPECT_EQ(a->count, 4u);
    // Names are kept in upper case whatever the file holds, and the lookups below match in any
    // case.
    EXPECT_EQ(name_of(*a, 0), "BG01.G24");
    EXPECT_EQ(name_of(*a, 1), "VOICE.WAV");
    EXPECT_EQ(loaded(*a, "voice.WAV"), Bytes(20, 2));
    EXPECT_EQ(loaded(*a, "LAST.BIN"), Bytes(40, 4));
    EXPECT_EQ(archive_close(a), Error::None);
  }
}

TEST(ArchiveOpen, DatAwdAwf) {
  ArcEnv env;
  const std::vector<Item> items{{"script.mes", Bytes(5, 9)}, {"other.dat", Bytes(3, 8)}};
  // The two header words XOR to the entry count, 0x1234 ^ 0x1236 = 2.
  Result<ArchiveHandle*> dat = env.open("MES.DAT", build_dat(0x1234, 0x1236, 0x77, items), GameId::Tavernoki,
                                        kArchiveStoredRaw);
  ASSERT_TRUE(dat.ok()) << error_name(dat.error);
  EXPECT_EQ(dat.value->meta.kind, ArchiveKind::Dat);
  EXPECT_EQ(dat.value->count, 2u);
  EXPECT_EQ(loaded(*dat.value, "Script.Mes"), Bytes(5, 9));
  EXPECT_EQ(archive_close(dat.value), Error::None);

  for (bool packed : {false, true}) {
    const Bytes awd = build_awd(packed, {{"a.wav", 85, Bytes(6, 1)}, {"b.wav", 85, Bytes(4, 2)}});
    Result<ArchiveHandle*> r = env.open("VOICE.AWD", awd, GameId::Tavernoki, kArchiveStoredRaw);
    ASSERT_TRUE(r.ok()) << packed;
    EXPECT_EQ(r.value->meta.kind, ArchiveKind::Awd);
    EXPECT_EQ(r.value->meta.entry_size, packed ? 38u : 40u);
    EXPECT_EQ(r.value->entries[1].type, 85);
    // The builder stores 100 plus the index here, so 101 shows that the second record was read at
    // the right stride in both forms.
    EXPECT_EQ(r.value->entries[1].extra1, 101u);
    EXPECT_EQ(r.value->entries[1].extra2, 0xFFFFFFFFu);
    EXPECT_EQ(loaded(*r.value, "B.WAV"), Bytes(4, 2));
    EXPECT_EQ(archive_close(r.value), Error::None);
  }

  Result<ArchiveHandle*> awf = env.open("se.awf", build_awf({{"x.wav", 0, Bytes(2, 7)}}), GameId::Tavernoki, 0);
  ASSERT_TRUE(awf.ok());
  EXPECT_EQ(awf.value->entries[0].type, kAudioFormatPcm);
  // The entries of an AWF open as PCM, so 2 stored bytes come back behind a 44-byte WAV header.
  EXPECT_EQ(loaded(*awf.value, "x.wav").size(), 46u);
  EXPECT_EQ(archive_close(awf.value), Error::None);
}

TEST(ArchiveOpen, FixedLayoutsOfGames0And15And1) {
  ArcEnv env;
  // GameId 0: names shifted up by their distance from the NUL, big-endian.
  {
    Bytes f;
    put32(f, 0, 1);
    f.resize(4 + 272, 0);
    const std::string name = "ab.mes";
    const size_t l = name.size();
    // Each byte is raised by its distance from the terminating NUL. In the 6-byte name 'a' gets 7
    // added, 'b' gets 6 and the final 's' gets 2.
    for (size_t i = 0; i < l; ++i) f[4 + i] = static_cast<uint8_t>(name[i] + (l + 1 - i));
    put32be(f, 4 + 260, 3);
    // The data starts right behind the count and the single 272-byte record: 4 + 272 = 276.
    put32be(f, 4 + 268, 276);
    append(f, Bytes{7, 8, 9});
    Result<ArchiveHandle*> r = env.open("q.arc", f, GameId::QueltoAnim, kArchiveStoredRaw);
    ASSERT_TRUE(r.ok()) << error_name(r.error);
    EXPECT_EQ(name_of(*r.value, 0), "AB.MES");
    EXPECT_EQ(loaded(*r.value, "ab.mes"), (Bytes{7, 8, 9}));
    EXPECT_EQ(archive_close(r.value), Error::None);
    f[4 + 259] = 1;
    // With 1 in all 260 name bytes no raw NUL is left to end the name, and the open has to refuse
    // it rather than read on into the size.
    std::fill(f.begin() + 4, f.begin() + 4 + 260, 1);
    EXPECT_EQ(env.open("q.arc", f, GameId::QueltoAnim, 0).error, Error::UnterminatedName);
  }
  // The substituted and permuted layouts need the games' tables; made-up ones here.
  uint8_t sub[256];
  // XOR with a constant undoes itself, so the same operation encodes the record below and serves
  // as the decoding table.
  for (int i = 0; i < 256; ++i) sub[i] = static_cast<uint8_t>(i ^ 0x5A);
  uint8_t perm[20];
  // Reversing 20 bytes is its own inverse, so the record comes out right whichever way the
  // permutation is applied.
  for (int i = 0; i < 20; ++i) perm[i] = static_cast<uint8_t>(19 - i);
  {
    Bytes f;
    put32(f, 0, 1);
    // One record is 39 bytes: offset, size, then a name field of 31 bytes. The data therefore
    // starts at 4 + 39 = 43.
    Bytes plain(39, 0);
    put32(plain, 0, 43);
    put32(plain, 4, 2);
    std::memcpy(plain.data() + 8, "dl.cg", 5);
    for (uint8_t b : plain) f.push_back(b ^ 0x5A);
    append(f, Bytes{5, 6});
    // Tried before the tables are set: without a substitution table the game is refused.
    EXPECT_EQ(env.open("x.arc", f, GameId::Selvarinth2Dl, 0).error, Error::UnsupportedGame);
    ArchiveGameTables tables;
    tables.selvarinth2_dl_substitution = sub;
    env.io.game_tables = &tables;
    Result<ArchiveHandle*> r = env.open("x.arc", f, GameId::Selvarinth2Dl, kArchiveStoredRaw);
    ASSERT_TRUE(r.ok()) << error_name(r.error) << env.diags.log.err();
    EXPECT_EQ(loaded(*r.value, "DL.CG"), (Bytes{5, 6}));
    EXPECT_EQ(archive_close(r.value), Error::None);
    // The table maps 0x00 to 0x5A. The name still has NULs right after "dl.cg", so the refusal
    // shows that the last byte of the field is what counts.
    f[4 + 38] = 0x00;  // the last byte no longer decodes to NUL
    EXPECT_EQ(env.open("x.arc", f, GameId::Selvarinth2Dl, 0).error, Error::UnterminatedName);
    EXPECT_NE(env.diags.log.err().find("name is not null-terminated"), std::string::npos);
    // The tables live in this block, so the io record must let go of them before the block ends.
    env.io.game_tables = nullptr;
  }
  {
    ArchiveGameTables tables;
    tables.morivanta_permutation = perm;
    tables.morivanta_key_mul = 5;
    tables.morivanta_key_add = 3;
    const std::vector<Item> items{{"m1.bin", Bytes{1}}, {"m2.bin", Bytes{2, 2}}};
    Bytes f;
    put32(f, 0, 2);
    // The key runs on from one record into the next without a restart and wraps at 256: 2, 13, 68,
    // then 343 - 256 = 87.
    uint8_t key = 2;
    // Data begins behind the count and two records of 20 bytes, at 44.
    uint32_t off = 4 + 40;
    for (const Item& it : items) {
      Bytes plain(20, 0);
      std::memcpy(plain.data(), it.name.data(), it.name.size());
      put32(plain, 12, static_cast<uint32_t>(it.data.size()));
      put32(plain, 16, off);
      off += static_cast<uint32_t>(it.data.size());
      for (int k = 0; k < 20; ++k) {
        f.push_back(plain[perm[k]] ^ key);
        key = static_cast<uint8_t>(key * 5 + 3);
      }
    }
    append_data(f, items);
    // The game's own tables are not known: refused, naming what is missing.
    env.io.game_tables = kMorivantaArcTables;
    EXPECT_EQ(env.open("m.arc", f, GameId::Morivanta, kArchiveStoredRaw).error,
              Error::UnsupportedGame);
    EXPECT_NE(env.diags.log.err().find("archive index table not available: kMorivantaArcTables"),
              std::string::npos)
        << env.diags.log.err();
    env.io.game_tables = &tables;
    Result<ArchiveHandle*> r = env.open("m.arc", f, GameId::Morivanta, kArchiveStoredRaw);
    ASSERT_TRUE(r.ok()) << error_name(r.error);
    EXPECT_EQ(loaded(*r.value, "m2.bin"), (Bytes{2, 2}));
    EXPECT_EQ(archive_close(r.value), Error::None);
    env.io.game_tables = nullptr;
  }
}

TEST(ArchiveOpen, FailuresAndTheirLines) {
  struct Case {
    const char* what;
    std::string path;
    Bytes file;
    Error want;
    const char* err;  // the log, or null when not checked
  };
  // At 100 bytes the file ends inside the 792 bytes that the layout probe asks for.
  Bytes short_arc;
  put32(short_arc, 0, 3);
  short_arc.resize(100, 0);
  Bytes insane;
  // One more than the largest accepted count; exactly 100000 opens in a test further down.
  put32(insane, 0, 100001);
  // The file is long enough for the probe, but its fields all hold the same value, so no name
  // width gives entries that follow on from one another.
  Bytes chainless(900, 0x20);
  put32(chainless, 0, 4);
  Bytes zero;
  put32(zero, 0, 0);
  zero.resize(900, 0);
  // Three records need 84 bytes from byte 8 on, up to byte 92. Cutting at 36 leaves the header and
  // one whole record.
  Bytes cut_index = build_dat(3, 0, 0x21, {{"a.g24", {1}}, {"b.g24", {2}}, {"c.g24", {3}}});
  cut_index.resize(36);
  const Case cases[] = {
      {"no extension", "archive", Bytes(10, 1), Error::MissingExtension, ""},
      {"empty file", "e.arc", {}, Error::InvalidMetadata,
       "*WARNING*(lib/arc/open:archive_open:597): Failed to read archive metadata\n"},
      {"insane count", "i.awf", insane, Error::InsaneFileCount,
       "*WARNING*(lib/arc/open:arc_get_size_and_count:104): archive file count is not sane: "
       "100001\n*WARNING*(lib/arc/open:archive_open:597): Failed to read archive metadata\n"},
      {"short arc", "s.arc", short_arc, Error::BufferedReadFailed, nullptr},
      {"no width chains", "c.arc", chainless, Error::InvalidMetadata, nullptr},
      {"index past the end", "t.dat", cut_index, Error::BufferedReadFailed,
       "*WARNING*(lib/arc/open:read_index:342): fread: short read: the index's 84 bytes at "
       "byte 8 pass the end of the file (36 bytes)\n"},
      {"zero entries", "z.awf", zero, Error::IncompleteIndex, ""},
      {"missing file", "none.arc", {}, Error::NativeFailure,
       "*WARNING*(lib/arc/open:archive_open:581): file_open_utf8: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    // A fresh environment for each case keeps the log to that case's own lines, which are compared
    // in full.
    ArcEnv env;
    // Leaving this one path out of the map makes the open hook answer ENOENT. An empty file is
    // stored, and so fails later, at the metadata.
    if (c.path != "none.arc") env.files.files[c.path] = c.file;
    EXPECT_EQ(archive_open(env.io, c.path, GameId::Tavernoki, 0).error, c.want) << c.what;
    if (c.err) {
      EXPECT_EQ(env.diags.log.err(), c.err) << c.what;
    }
  }
  ArcEnv env;
  env.files.files["s.arc"] = short_arc;
  EXPECT_EQ(archive_open(env.io, "s.arc", GameId::Tavernoki, 0).error, Error::BufferedReadFailed);
  // A short read has no system text: the line says where the file ended.
  EXPECT_EQ(env.diags.log.err(),
            "*WARNING*(lib/arc/open:arc_get_metadata:147): fread: short read: the file ends at "
            "byte 100, within the 792 bytes read\n"
            "*WARNING*(lib/arc/open:archive_open:597): Failed to read archive metadata\n");
  // The read hook clears errno before reading, so a file that merely ends leaves 0 here, unlike a
  // failed read.
  EXPECT_EQ(env.fac.last_errno, 0);
}

// A large index is read in parts: a read that fails at any of them fails
// the open with the index read's warning, and what the entries before it
// had built is freed.
TEST(ArchiveOpen, AFailedReadAnywhereInTheIndexFailsTheOpen) {
  // 5000 records of 28 bytes make an index of 140000 bytes, enough for it to be read in several
  // parts.
  std::vector<Item> items;
  for (int i = 0; i < 5000; ++i) items.push_back({"e" + std::to_string(i) + ".g24", Bytes(1, 7)});
  const Bytes file = build_dat(5000, 0, 0x21, items);
  ArcEnv clean;
  Result<ArchiveHandle*> r = clean.open("big.dat", file, GameId::Tavernoki, 0);
  ASSERT_TRUE(r.ok()) << error_name(r.error);
  EXPECT_EQ(archive_close(r.value), Error::None);
  // The clean run tells how many reads an open takes, which bounds the loop below, so it follows
  // the reader if the size of its parts changes.
  const int reads = clean.files.reads;
  for (int fail = 2; fail <= reads; ++fail) {  // the first read is the header
    ArcEnv env;
    env.files.fail_read = fail;
    EXPECT_EQ(env.open("big.dat", file, GameId::Tavernoki, 0).error, Error::BufferedReadFailed)
        << "read " << fail << " of " << reads;
    EXPECT_EQ(env.diags.log.err(),
              "*WARNING*(lib/arc/open:read_index:342): fread: Input/output error\n")
        << "read " << fail;
  }
}

// The extension is matched whole and in any case, so "awfx" is not AWF but falls back to ARC. A
// dot in a directory name is no extension, as "dir.awd/x" shows.
TEST(ArchiveOpen, KindByExtension) {
  EXPECT_EQ(archive_kind_of("x.AWD").value, ArchiveKind::Awd);
  EXPECT_EQ(archive_kind_of("x.Dat").value, ArchiveKind::Dat);
  EXPECT_EQ(archive_kind_of("x.awfx").value, ArchiveKind::Arc);
  EXPECT_EQ(archive_kind_of("dir.awd/x").error, Error::MissingExtension);
  EXPECT_EQ(archive_kind_of("./x.awd").value, ArchiveKind::Awd);
  EXPECT_EQ(archive_kind_of("x").error, Error::MissingExtension);
}

// The largest accepted count. The entries are empty, so their offsets all equal the file's length,
// which is still a valid place for an entry of 0 bytes.
TEST(ArchiveOpen, CountOfOneHundredThousandOpens) {
  std::vector<AudioItem> items(100000);
  for (size_t i = 0; i < items.size(); ++i) items[i] = {"n" + std::to_string(i), 85, {}};
  ArcEnv env;
  Result<ArchiveHandle*> r = env.open("big.awf", build_awf(items), GameId::Tavernoki, 0);
  ASSERT_TRUE(r.ok());
  uint64_t idx;
  EXPECT_TRUE(archive_find_index(*r.value, "N99999", &idx));
  EXPECT_EQ(idx, 99999u);
  EXPECT_EQ(archive_close(r.value), Error::None);
}

TEST(ArchiveOpen, EntriesMustLieInsideTheFile) {
  std::vector<Item> items = four_items();
  // Growing the last entry makes the file 100 + 860 = 960 bytes long. That satisfies the probe
  // without filler, so the last entry really ends at the last byte.
  items[3].data.resize(800);
  const Bytes file = build_arc(16, true, 0x11, 7, 9, items);
  ArcEnv env;
  Result<ArchiveHandle*> r = env.open("ok.arc", file, GameId::Tavernoki, 0);
  ASSERT_TRUE(r.ok()) << "the last entry ends exactly at the end";
  EXPECT_EQ(archive_close(r.value), Error::None);

  // DAT: the second entry claims one byte more than the file has.
  Bytes dat = build_dat(1, 3, 0x42, {{"a\x82\xA0.x", Bytes(4, 1)}, {"b.x", Bytes(4, 2)}});
  // This is the size field of the second record, stored XORed with the header's second word, 3. It
  // now decodes to 5 while 4 bytes remain in the file.
  put32(dat, 8 + 28, 5 ^ 3);
  EXPECT_EQ(env.open("bad.dat", dat, GameId::Tavernoki, 0).error, Error::InvalidEntry);
  const std::string err = env.diags.log.err();
  EXPECT_NE(err.find("typical_read_entry:388): B.X@0x"), std::string::npos) << err;
  EXPECT_NE(err.find("read_index:354): Failed to read archive entry 1\n"), std::string::npos);

  // GameId 0 entries are checked too.
  Bytes q;
  put32(q, 0, 1);
  q.resize(4 + 272, 0);
  // A one-letter name has its letter 2 away from the NUL at index 1, counted as l + 1 - i, so this
  // decodes to "a".
  q[4] = 'a' + 2;
  // The file is 276 bytes long and the entry starts at 276, so none of its 100 bytes exist.
  put32be(q, 4 + 260, 100);
  put32be(q, 4 + 268, 276);
  EXPECT_EQ(env.open("q.arc", q, GameId::QueltoAnim, 0).error, Error::InvalidEntry);
}

TEST(ArchiveOpen, Names) {
  ArcEnv env;
  // The encoding is worked out for each name by itself, so one archive can mix them. The names
  // must fit the 20 bytes of a DAT record.
  const std::vector<Item> items{{"a\x82\xA0.g24", Bytes(1, 1)},   // Shift-JIS pair
                                {"\xC3\xA9t\xC3\xA9.png", Bytes(1, 2)},  // UTF-8
                                {"Dup.png", Bytes(1, 3)},
                                {"DUP.PNG", Bytes(1, 4)},
                                {"\xB0\xA1.wav", Bytes(1, 5)},          // Korean
                                {"\xC0-\xC1.txt", Bytes(1, 6)}};         // Cyrillic
  Result<ArchiveHandle*> r =
      env.open("n.dat", build_dat(6, 0, 0x33, items), GameId::Tavernoki, kArchiveStoredRaw);
  ASSERT_TRUE(r.ok()) << error_name(r.error);
  ArchiveHandle* a = r.value;
  EXPECT_EQ(name_of(*a, 0), "A\xE3\x81\x82.G24");
  // Only the ASCII letters change case; the accented ones keep their bytes.
  EXPECT_EQ(name_of(*a, 1), "\xC3\xA9T\xC3\xA9.PNG");
  EXPECT_EQ(name_of(*a, 4), "\xEA\xB0\x80.WAV");
  EXPECT_EQ(name_of(*a, 5), "\xD0\x90-\xD0\x91.TXT");
  // The first of two names equal but for case wins the lookup. The second stays in the entry
  // array, which is why the Korean name above is still at index 4.
  EXPECT_EQ(loaded(*a, "dup.png"), Bytes(1, 3));
  EXPECT_EQ(env.diags.log.err(),
            "*WARNING*(lib/arc/open:create_index:328): skipping duplicate file name in archive\n");
  EXPECT_EQ(archive_close(a), Error::None);
}

// The name table against a plain scan of the entries: the first entry of
// an equal name, or none. Shifted names of every width (the table keeps
// names of up to 12 bytes in place and longer ones by hash), Shift-JIS
// names that grow in UTF-8, names cut short by a decoded NUL, names equal
// but for case, and archives whose table is exactly half full.
Bytes shifted_archive(const std::vector<std::string>& names) {
  Bytes f;
  put32(f, 0, static_cast<uint32_t>(names.size()));
  f.resize(4 + 272 * names.size(), 0);
  for (size_t e = 0; e < names.size(); ++e) {
    const std::string& n = names[e];
    const size_t l = n.size();
    for (size_t i = 0; i < l; ++i) {
      // The distance is added modulo 256, since names can be longer than a byte can count.
      // NameMaker yields at most 259 bytes, which leaves one NUL in the 260-byte name field.
      const uint8_t raw = static_cast<uint8_t>(static_cast<uint8_t>(n[i]) + (l + 1 - i));
      f[4 + 272 * e + i] = raw ? raw : 1;  // a raw NUL would end the name
    }
  }
  return f;
}

// Compares bytes exactly, without folding case, and returns the lowest index. The table must agree
// with it on both points, so a lower-case query misses a name stored in upper case.
std::optional<uint64_t> plain_find(const ArchiveHandle& a, std::string_view name) {
  for (uint64_t i = 0; i < a.count; ++i)
    if (std::string_view(a.entries[i].name, a.entries[i].name_len) == name) return i;
  return std::nullopt;
}

struct NameMaker {
  // The seed is fixed and values are drawn with a plain remainder, so a failing set of names comes
  // back on each run.
  std::mt19937 rng{21};
  std::string operator()(size_t len) {
    // Letters and the bytes just outside a-z and A-Z.
    static const std::string alphabet = "abzAZ09._-~`{@[";
    std::string n;
    // A Shift-JIS pair adds two bytes at once, so a name can end up one byte longer than asked.
    while (n.size() < len) {
      if (rng() % 9 == 0) n += "\x82\xA0";  // Shift-JIS, three bytes in UTF-8
      else n += alphabet[rng() % alphabet.size()];
    }
    return n;
  }
  std::string swap_case(std::string n) {
    for (char& c : n) {
      // The ctype functions need a value in the range of unsigned char; a negative char would be
      // undefined behavior.
      const auto u = static_cast<unsigned char>(c);
      c = static_cast<char>(std::islower(u) ? std::toupper(u) : std::tolower(u));
    }
    return n;
  }
  // Names of every width around 12 bytes and up to 258, repeats, repeats
  // but for case, and names with a NUL that ends them early.
  std::vector<std::string> names(size_t count) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
      const size_t pick = rng() % 10;
      // The first name has nothing before it to repeat, and i as the divisor would be 0.
      if (i > 0 && pick == 0) {
        out.push_back(out[rng() % i]);
      } else if (i > 0 && pick == 1) {
        out.push_back(swap_case(out[rng() % i]));
      } else {
        // Pick 2 gives 11 to 14 bytes, around the limit for names kept in place. Pick 3 gives 30
        // to 258, and the others 0 to 25.
        std::string n = (*this)(pick == 2 ? 11 + rng() % 4 : pick == 3 ? 30 + rng() % 229 : rng() % 26);
        // The NUL at index 2 leaves a name of two bytes once decoded, so names that differ further
        // on become duplicates.
        if (pick == 4 && n.size() > 3) n[2] = '\0';
        out.push_back(n);
      }
    }
    return out;
  }
};

// Every stored name, and names near them that are missing: other case, one
// byte more or less or changed, zeros after a short name (its slot's bytes
// but another length), a NUL inside; and random names.
void expect_lookups_match_scan(const ArchiveHandle& a, NameMaker& make) {
  std::vector<std::string> queries;
  for (uint64_t i = 0; i < a.count; ++i) {
    const std::string n(a.entries[i].name, a.entries[i].name_len);
    queries.insert(queries.end(), {n, make.swap_case(n), n + "A", "\x82" + n});
    // For a name of 2 bytes this asks for lengths 3 to 13, just past the 12 bytes of a slot. All
    // of them must miss unless such a name is really stored.
    for (size_t k = n.size() + 1; k <= 13; ++k) queries.push_back(n + std::string(k - n.size(), '\0'));
    if (!n.empty()) {
      queries.push_back(n.substr(0, n.size() - 1));
      std::string changed = n;
      // Flipping the lowest bit changes one byte and keeps the length, for example 'A' to '@', so
      // the comparison has to look at the bytes themselves.
      changed[make.rng() % n.size()] ^= 1;
      queries.push_back(changed);
      changed = n;
      changed[make.rng() % n.size()] = '\0';
      queries.push_back(changed);
    }
  }
  for (int i = 0; i < 2000; ++i) queries.push_back(make(make.rng() % 40));
  for (const std::string& q : queries) {
    // Starts as a value no entry can have, so a lookup that answers true without storing an index
    // is caught below.
    uint64_t got = ~uint64_t{0};
    const bool found = archive_find_index(a, q, &got);
    const std::optional<uint64_t> want = plain_find(a, q);
    // A failed ASSERT leaves only this helper; the calling test goes on with its next checks.
    ASSERT_EQ(found, want.has_value()) << "query of " << q.size() << " bytes";
    if (want) {
      ASSERT_EQ(got, *want) << "query of " << q.size() << " bytes";
    }
  }
}

TEST(ArchiveOpen, NameTableFindsWhatAPlainScanFinds) {
  NameMaker make;
  // 12 and 25 entries fill their tables (16 and 32 slots) as far as they
  // go; 13 and 26 take the next size. 100 entries fill 128 slots.
  for (size_t count : {1u, 12u, 13u, 25u, 26u, 100u, 700u, 5000u}) {
    std::vector<std::string> names = make.names(count);
    // The name has 9 bytes, so the rest of its 20-byte field is padding and ends in the key. A
    // random first name that filled the field would give a wrong key.
    names[0] = "first.bin";  // a DAT's name key is its first name's last byte
    std::vector<Item> items;
    std::vector<AudioItem> audio;
    for (const std::string& n : names) {
      items.push_back({n, {}});
      // build_awf copies names without a bound, so they are cut here to the 32 bytes its field
      // has.
      audio.push_back({n.substr(0, 32), 1, {}});
    }
    // Names shifted (any width), XOR'd (cut at 20 bytes) and plain (at 32).
    for (int layout = 0; layout < 3; ++layout) {
      SCOPED_TRACE(std::to_string(count) + " entries, layout " + std::to_string(layout));
      ArcEnv env;
      // The size after each DAT name decodes to three letters and a NUL: a
      // name must end at its width, not there.
      const uint32_t key = 0x5C001177;
      Result<ArchiveHandle*> r =
          layout == 0   ? env.open("n.arc", shifted_archive(names), GameId::QueltoAnim, 0)
          : layout == 1 ? env.open("n.dat", build_dat(static_cast<uint32_t>(count) ^ key, key, 0x5C, items),
                                   GameId::Tavernoki, 0)
                        : env.open("n.awf", build_awf(audio), GameId::Tavernoki, 0);
      ASSERT_TRUE(r.ok()) << error_name(r.error);
      // The shifted layout is left out because shifted_archive replaces a raw 0 by 1, so the
      // decoded name can differ from the one asked for.
      if (layout > 0) {
        // ASCII names: cut at a NUL and at the width, upper-cased.
        for (size_t i = 0; i < count; ++i) {
          std::string want = names[i].substr(0, layout == 1 ? 20 : 32);
          // Names with high bytes are converted to UTF-8 and may grow, so their result is not
          // predicted here. The lookups below still cover them.
          if (std::any_of(want.begin(), want.end(), [](char c) { return c & 0x80; })) continue;
          // Without a NUL, find answers npos and the whole name is kept.
          want = want.substr(0, want.find('\0'));
          for (char& c : want) c = ascii_upper(c);
          ASSERT_EQ(name_of(*r.value, i), want);
        }
      }
      expect_lookups_match_scan(*r.value, make);
      std::set<std::string> distinct;
      for (uint64_t i = 0; i < r.value->count; ++i)
        distinct.emplace(r.value->entries[i].name, r.value->entries[i].name_len);
      size_t skipped = 0;
      // Counts the diagnostics for skipped duplicates by their tag and kind instead of by log
      // text.
      for (const ArchiveDiagnostic& d : env.diags.seen) skipped += d.tag == 2 && d.sub_kind == 0;
      // A name stored three times gives two warnings, as its first entry is the one that is kept.
      EXPECT_EQ(skipped, r.value->count - distinct.size()) << "one warning per duplicate";
      EXPECT_EQ(archive_close(r.value), Error::None);
    }
  }
}

// The word-at-a-time name decoders against a byte loop: names ended by the
// key byte anywhere or by the width, of every width around the word sizes,
// with letters, the bytes just outside a-z and A-Z and bytes above 0x7F.
TEST(ArchiveOpen, XorNameDecodersAgreeWithAByteLoop) {
  std::mt19937 rng(31);
  const std::string common = "abyzABYZ09`{@[_.~";
  for (int round = 0; round < 4000; ++round) {
    const size_t width = 1 + rng() % 40;
    const auto key = static_cast<uint8_t>(rng());
    // The 16 extra bytes let a decoder load whole words at the end of the field. They are filled
    // like the name, so a decoder that runs past the width gives a different length.
    Bytes raw(width + 16);
    for (uint8_t& b : raw) {
      // About one byte in 40 ends the name and one in 40 is not ASCII, so with widths up to 40
      // many names end early, many at the width and some are refused.
      const uint32_t pick = rng() % 40;
      const uint8_t c = pick == 0   ? 0
                        : pick == 1 ? static_cast<uint8_t>(0x80 + rng() % 0x80)
                        : pick == 2 ? static_cast<uint8_t>(rng() % 0x80)
                                    : static_cast<uint8_t>(common[rng() % common.size()]);
      b = static_cast<uint8_t>(c ^ key);
    }
    std::string want;
    bool ascii = true;
    // The loop stops at the first byte equal to the key, so a high byte after the end of a name
    // must not make a decoder report it as non-ASCII.
    for (size_t k = 0; k < width && (raw[k] ^ key) != 0; ++k) {
      const auto c = static_cast<uint8_t>(raw[k] ^ key);
      ascii = ascii && c < 0x80;
      want.push_back(ascii_upper(static_cast<char>(c)));
    }
    // The decoders also hand back the name's first 16 bytes as two words, with zeros behind a
    // shorter name.
    uint64_t want_words[2] = {0, 0};
    std::memcpy(want_words, want.data(), want.size() < 16 ? want.size() : 16);
    using Decoder = bool (*)(const uint8_t*, size_t, uint8_t, uint8_t*, size_t*, uint64_t*);
    std::vector<std::pair<const char*, Decoder>> forms = {{"plain", xor_ascii_name_plain}};
#if defined(__SSE2__)
    forms.push_back({"sse2", xor_ascii_name_sse2});
#endif
    for (const auto& [what, decode] : forms) {
      SCOPED_TRACE(::testing::Message() << what << ", width " << width << ", round " << round);
      Bytes out(width + 16, 0xEE);
      // The length and the words start with wrong values, so a decoder that forgets to write them
      // fails.
      size_t len = 99;
      uint64_t words[2] = {7, 7};
      ASSERT_EQ(decode(raw.data(), width, key, out.data(), &len, words), ascii);
      // For a name with high bytes just the false answer counts; what is left in the outputs is
      // not part of the contract.
      if (!ascii) continue;
      ASSERT_EQ(len, want.size());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), len), want);
      EXPECT_EQ(out[len], 0);
      EXPECT_EQ(words[0], want_words[0]);
      EXPECT_EQ(words[1], want_words[1]);
    }
  }
}

// --- Entry data ---------------------------------------------------------------

Bytes wav_header(uint32_t n, uint16_t channels) {
  Bytes h;
  append(h, "RIFF");
  // The RIFF size counts what follows its own field, 36 header bytes and the data: 1036 for 1000
  // bytes of samples.
  put32(h, 4, n + 36);
  append(h, "WAVEfmt ");
  put32(h, 16, 16);
  put16(h, 20, 1);
  put16(h, 22, channels);
  put32(h, 24, 44100);
  // Two bytes per sample and channel: 88200 bytes per second for mono and 176400 for stereo.
  put32(h, 28, 44100u * 2 * channels);
  put16(h, 32, static_cast<uint16_t>(2 * channels));
  put16(h, 34, 16);
  append(h, "data");
  put32(h, 40, n);
  return h;
}

TEST(ArchiveData, AudioEntries) {
  ArcEnv env;
  Bytes pcm(1000);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i);
  // The type decides the decoding: 1 gets a WAV header put in front, 85 comes back as stored, and
  // the unknown 7 also comes back as stored, but with a warning.
  const Bytes awd = build_awd(false, {{"pcm.wav", 1, pcm}, {"mp3.wav", 85, Bytes(7, 1)},
                                      {"odd.wav", 7, Bytes(9, 2)}});
  for (uint32_t flags : {0u, kArchiveStereo}) {
    Result<ArchiveHandle*> r = env.open("v.awd", awd, GameId::Tavernoki, flags);
    ASSERT_TRUE(r.ok());
    // The stereo flag changes the header alone; the same 1000 sample bytes follow it either way.
    Bytes want = wav_header(1000, flags ? 2 : 1);
    append(want, pcm);
    EXPECT_EQ(loaded(*r.value, "pcm.wav"), want);
    EXPECT_EQ(loaded(*r.value, "mp3.wav"), Bytes(7, 1));
    EXPECT_EQ(archive_close(r.value), Error::None);
  }
  // Checked before the odd entry is loaded, to show that the two known types log nothing.
  EXPECT_EQ(env.diags.log.err(), "");
  Result<ArchiveHandle*> r = env.open("v.awd", awd, GameId::Tavernoki, 0);
  EXPECT_EQ(loaded(*r.value, "odd.wav"), Bytes(9, 2));
  EXPECT_EQ(env.diags.log.err(),
            "*WARNING*(lib/arc/open:data_decompress:700): Unknown AWD file type: 7\n");
  EXPECT_EQ(archive_close(r.value), Error::None);
}

TEST(ArchiveData, LzssEntries) {
  ArcEnv env;
  const Bytes plain{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
  std::vector<Item> items = four_items();
  items[0].data = lzss_literals(plain);
  // An empty result counts as a failed decompression, not as an empty entry.
  items[1].data = Bytes{0x00};  // a flag byte and nothing more: empty output
  Result<ArchiveHandle*> r = env.open("l.arc", build_arc(16, true, 1, 2, 3, items, 900), GameId::Tavernoki, 0);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(loaded(*r.value, "bg01.g24"), plain);
  EXPECT_EQ(asset_archive_find(*r.value, "voice.wav").error, Error::DecompressionFailed);
  EXPECT_EQ(env.diags.log.err(),
            "*WARNING*(lib/arc/open:data_decompress:717): lzss_decompress failed\n");
  EXPECT_EQ(archive_close(r.value), Error::None);
}

TEST(ArchiveData, EmptyStoredEntryIsAFailedRead) {
  ArcEnv env;
  std::vector<Item> items = four_items();
  items[2].data = {};
  // Both modes fail alike, because the read of 0 bytes is reported as failed before any decoding
  // starts.
  for (uint32_t flags : {0u, kArchiveStoredRaw}) {
    Result<ArchiveHandle*> r = env.open("e.arc", build_arc(16, true, 1, 2, 3, items, 900), GameId::Tavernoki, flags);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(asset_archive_find(*r.value, "se.ogg").error, Error::BufferedReadFailed);
    EXPECT_TRUE(r.value->entries[2].read_failed);
    EXPECT_EQ(archive_close(r.value), Error::None);
  }
}

// A literal is a 1 bit and 8 bits of value. A 0 bit starts a copy with a 12-bit ring position, and
// position 0 means the end instead, so it has no length behind it.
Bytes bitstream(const std::vector<uint8_t>& literals, bool end_token) {
  MsbWriter w;
  for (uint8_t b : literals) {
    w.bit(1);
    w.bits(b, 8);
  }
  if (end_token) {
    w.bit(0);
    w.bits(0, 12);
  }
  return w.bytes;
}

TEST(ArchiveData, BitStreamEntries) {
  struct Case {
    const char* what;
    Bytes stored;
    uint32_t flags;
    Error want;
    Bytes data;
  };
  MsbWriter copy;  // "ab", then three bytes from ring position 1
  copy.bit(1);
  copy.bits('a', 8);
  copy.bit(1);
  copy.bits('b', 8);
  copy.bit(0);
  copy.bits(1, 12);
  // The length field holds the length minus 2, so 1 copies three bytes. The output fills the ring
  // from position 1, and the third byte comes from position 3, which this same copy has just
  // written, giving "ababa".
  copy.bits(1, 4);
  copy.bit(0);
  copy.bits(0, 12);
  // The literal takes 9 bits and leaves 7 in the second byte. That is too short for the 13 bits of
  // an end token, so only the lenient mode accepts it as the end.
  MsbWriter seven;  // a literal, then seven zero bits in the last byte
  seven.bit(1);
  seven.bits('x', 8);
  const Case cases[] = {
      {"literals and end", bitstream({'k', 'z', '3'}, true), 0, Error::None, {'k', 'z', '3'}},
      {"copy from the ring", copy.bytes, 0, Error::None, {'a', 'b', 'a', 'b', 'a'}},
      {"end at once", Bytes{0x00, 0x00}, 0, Error::None, {}},
      {"no end token", bitstream({'k'}, false), 0, Error::TruncatedBitstream, {}},
      {"seven zero bits left, lenient", seven.bytes, kArchiveLenientEnd, Error::None, {'x'}},
      {"seven zero bits left, strict", seven.bytes, 0, Error::TruncatedBitstream, {}},
  };
  for (const Case& c : cases) {
    Result<OwnedBytes> r = archive_bitstream_decode({}, c.stored, (c.flags & kArchiveLenientEnd) != 0);
    EXPECT_EQ(r.error, c.want) << c.what;
    if (r.ok()) {
      EXPECT_EQ(Bytes(r.value.bytes().begin(), r.value.bytes().end()), c.data) << c.what;
    }
  }
  // Through an archive of GameId 16.
  ArcEnv env;
  std::vector<Item> items = four_items();
  items[3].data = bitstream({'o', 'k'}, true);
  // Two literals and the end token take 31 bits, or 4 bytes. The zeros after them show that
  // decoding stops at the token and not at the end of the entry.
  items[3].data.resize(40, 0);
  Result<ArchiveHandle*> r = env.open("p.arc", build_arc(16, true, 1, 2, 3, items, 900), GameId::Pallowen, 0);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(loaded(*r.value, "last.bin"), (Bytes{'o', 'k'}));
  EXPECT_EQ(archive_close(r.value), Error::None);
}

// Opens an archive of 20 small entries, more than the 16 the release cache holds, so that
// evictions can happen. The destructor closes it, so a test must have released its entries by then
// and must not use their pointers afterwards.
struct CacheFixture {
  ArcEnv env;
  ArchiveHandle* a = nullptr;
  explicit CacheFixture(uint32_t flags, size_t n = 20) {
    std::vector<AudioItem> items;
    for (size_t i = 0; i < n; ++i) items.push_back({"e" + std::to_string(i), 85, Bytes(3, 1)});
    Result<ArchiveHandle*> r = env.open("c.awd", build_awd(false, items), GameId::Tavernoki, flags);
    // An ASSERT macro expands to a return with a value, which a constructor cannot have, so this
    // one has to be an EXPECT.
    EXPECT_TRUE(r.ok());
    a = r.value;
  }
  ~CacheFixture() { EXPECT_EQ(archive_close(a), Error::None); }
  ArchiveData* get(const std::string& name) {
    Result<ArchiveData*> d = asset_archive_find(*a, name);
    EXPECT_TRUE(d.ok() && d.value) << name;
    return d.value;
  }
};

TEST(ArchiveCache, WithoutCacheTheLastReleaseFrees) {
  CacheFixture f(0);
  // Opening the archive has already used some reads, so what counts is the difference from here.
  const int before = f.env.files.reads;
  ArchiveData* d1 = f.get("e1");
  ArchiveData* d2 = f.get("e1");
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(f.env.files.reads, before + 1);
  EXPECT_EQ(d1->entry->refs, 2);
  EXPECT_EQ(archive_data_release(d1), Error::None);
  // The entry belongs to the archive and outlives its data, so it can still be looked at after a
  // release.
  EXPECT_NE(d1->entry->data, nullptr);
  EXPECT_EQ(archive_data_release(d1), Error::None);
  EXPECT_EQ(d1->entry->data, nullptr);
  // Two lookups allow two releases. The third is refused and logged, and leaves the entry as it
  // was.
  EXPECT_EQ(archive_data_release(d1), Error::DoubleRelease);
  EXPECT_EQ(f.env.diags.log.err(),
            "*ERROR*(lib/arc/open:archive_data_release:859): double-free of archive data\n");
}

TEST(ArchiveCache, ReleasedEntriesStayUntilSixteenOthersAreLoaded) {
  CacheFixture f(kArchiveReleaseCache);
  ArchiveData* d = f.get("e0");
  ArchiveData* again = f.get("e0");
  EXPECT_EQ(d->entry->refs, 3);  // two users and the cache
  EXPECT_EQ(archive_data_release(d), Error::None);
  // Now the cache holds the last reference, which keeps the data loaded with no user left.
  EXPECT_EQ(archive_data_release(again), Error::None);
  const int reads = f.env.files.reads;
  EXPECT_EQ(archive_data_release(f.get("e0")), Error::None);
  EXPECT_EQ(f.env.files.reads, reads);  // still in the cache: not read again
  // Together with e0 these fill the 16 places, so nothing has to leave yet.
  for (int i = 1; i <= 15; ++i) EXPECT_EQ(archive_data_release(f.get("e" + std::to_string(i))), Error::None);
  EXPECT_NE(d->entry->data, nullptr);
  // The seventeenth entry pushes out the one used longest ago, e0, and the count stays at 16.
  EXPECT_EQ(archive_data_release(f.get("e16")), Error::None);
  EXPECT_EQ(d->entry->data, nullptr);
  EXPECT_FALSE(d->entry->cached);
  EXPECT_EQ(f.a->cache.count, 16u);
}

TEST(ArchiveCache, ATouchedEntryIsNotTheVictim) {
  CacheFixture f(kArchiveReleaseCache);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(archive_data_release(f.get("e" + std::to_string(i))), Error::None);
  // Without this lookup e0 would be the oldest and the next to go; with it, e1 takes that place.
  EXPECT_EQ(archive_data_release(f.get("e0")), Error::None);  // e0 becomes the newest
  EXPECT_EQ(archive_data_release(f.get("e16")), Error::None);
  EXPECT_NE(f.a->entries[0].data, nullptr);
  EXPECT_EQ(f.a->entries[1].data, nullptr);
}

TEST(ArchiveCache, FailedReadIsNotCachedAndIsReadAgain) {
  CacheFixture f(kArchiveReleaseCache);
  // Aims at the very next read. The counter has moved on by the retry, so that one succeeds
  // without resetting anything.
  f.env.files.fail_read = f.env.files.reads + 1;
  Result<ArchiveData*> d = asset_archive_find(*f.a, "e3");
  EXPECT_EQ(d.error, Error::BufferedReadFailed);
  // The failed load leaves no reference behind, so there is nothing to release for it.
  EXPECT_EQ(f.a->entries[3].refs, 0);
  EXPECT_FALSE(f.a->entries[3].cached);
  EXPECT_EQ(f.a->cache.count, 0u);
  EXPECT_EQ(f.env.fac.last_errno, EIO);
  EXPECT_NE(f.env.diags.log.err().find("archive_data_load:801): fread: "), std::string::npos);
  ArchiveData* ok = f.get("e3");
  EXPECT_EQ(archive_data_bytes(*ok).size(), 3u);
  // A successful load clears the mark that the failed one left on the entry.
  EXPECT_FALSE(ok->entry->read_failed);
  EXPECT_EQ(archive_data_release(ok), Error::None);
}

TEST(ArchiveClose, WaitsForHeldEntries) {
  // Declared outside the block so that the count of live allocations is taken after the
  // environment is gone too.
  CountingHeap heap;
  {
    ArcEnv env(heap.allocator());
    std::vector<AudioItem> items{{"held", 85, Bytes(4, 1)}, {"cached", 85, Bytes(4, 2)}};
    Result<ArchiveHandle*> r = env.open("h.awd", build_awd(false, items), GameId::Tavernoki, kArchiveReleaseCache);
    ASSERT_TRUE(r.ok());
    ArchiveData* held = asset_archive_find(*r.value, "held").value;
    EXPECT_EQ(archive_data_release(asset_archive_find(*r.value, "cached").value), Error::None);
    // Closing succeeds while an entry is held and drops the cache's own reference to the other
    // one. The archive handle must not be used after this.
    EXPECT_EQ(archive_close(r.value), Error::None);
    // The entry a voice still plays is intact; the archive goes with it.
    EXPECT_EQ(archive_data_bytes(*held)[0], 1);
    EXPECT_GT(heap.live, 0);
    // The last release of a held entry also frees what the closed archive still kept for it.
    EXPECT_EQ(archive_data_release(held), Error::None);
  }
  EXPECT_EQ(heap.live, 0);
}

TEST(ArchiveData, Standalone) {
  CountingHeap heap;
  ArcDiags diags;
  const Bytes bytes{1, 2, 3};
  // The name is given as 8 bytes with a NUL in the middle, and ends at that NUL.
  Result<ArchiveData*> d = archive_data_from_memory_named(heap.allocator(), bytes,
                                                          std::string_view("bg.g24\0x", 8), diags.hook());
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(archive_data_name(*d.value), "bg.g24");
  EXPECT_EQ(archive_data_bytes(*d.value).size(), 3u);
  EXPECT_EQ(archive_data_bytes(*d.value).data()[3], 0);  // a NUL follows the data
  // Loading data that is already there just adds a reference, so two releases are needed below
  // before the heap is empty.
  EXPECT_EQ(archive_data_load(d.value), Error::None);
  EXPECT_EQ(archive_data_release(d.value), Error::None);
  EXPECT_EQ(archive_data_release(d.value), Error::None);
  EXPECT_EQ(heap.live, 0);

  Result<OwnedBytes> owned = OwnedBytes::copy_of(heap.allocator(), bytes, true);
  // The stream takes over the buffer, so its release must free the bytes as well as the entry.
  Result<ArchiveData*> s = audio_stream_create(std::move(owned.value), diags.hook());
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(archive_data_name(*s.value), "<none>");
  ArchiveEntry* e = s.value->entry;
  EXPECT_EQ(archive_data_release(s.value), Error::None);
  EXPECT_EQ(heap.live, 0);
  (void)e;
}

TEST(ArchiveData, MemoryResidentAndReadCallback) {
  ArcEnv env;
  const Bytes image = build_awd(false, {{"a", 85, Bytes{9, 8}}, {"b", 1, Bytes{1, 2}}});
  Result<ArchiveHandle*> r = archive_open_memory(env.io, "mem.awd", image, GameId::Tavernoki, 0);
  ASSERT_TRUE(r.ok()) << error_name(r.error);
  ArchiveData* d = asset_archive_find(*r.value, "b").value;
  EXPECT_TRUE(d->entry->borrowed);
  // The second entry is the last 2 bytes of the image, and its data points straight into it. So
  // the image must outlive the archive, and even a PCM entry gets no WAV header here.
  EXPECT_EQ(archive_data_bytes(*d).data(), image.data() + image.size() - 2);
  EXPECT_EQ(archive_data_release(d), Error::None);
  EXPECT_EQ(archive_close(r.value), Error::None);
  EXPECT_EQ(env.files.opens, 0);

  Result<ArchiveHandle*> cb = env.open("cb.awd", image, GameId::Tavernoki, 0);
  ASSERT_TRUE(cb.ok());
  struct Reader {
    int calls = 0;
  } reader;
  // The callback takes the place of the file read for entry data and is told the stored size. Its
  // context must stay alive as long as the archive can load entries.
  archive_set_read_callback(*cb.value, {&reader, [](void* ctx, uint64_t, uint32_t size) -> Result<OwnedBytes> {
                                           ++static_cast<Reader*>(ctx)->calls;
                                           Result<OwnedBytes> b = OwnedBytes::make({}, size);
                                           std::memset(b.value.data(), 0x42, size);
                                           return b;
                                         }});
  // The index comes from the file, but the bytes come from the callback: 0x42 twice instead of the
  // stored 9 and 8.
  EXPECT_EQ(loaded(*cb.value, "a"), (Bytes{0x42, 0x42}));
  EXPECT_EQ(reader.calls, 1);
  EXPECT_EQ(archive_close(cb.value), Error::None);
}

}  // namespace
}  // namespace kz3
