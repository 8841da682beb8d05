// The asset layer in a real game folder: archive opening by type and name,
// lookups with their fallbacks, the missing-resource ring, the asset
// diagnostics and the CG cache.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "archive_support.h"
#include "assets/asset.h"
#include "support/file_tree.h"

namespace kz3 {
namespace {

using namespace test;

// Each test runs the asset layer against a temporary folder on disk, with one store wired to a
// counting heap, a file context and a diagnostic sink. A test writes files or builds named data in
// memory, calls the asset functions, then compares results with the store's own state. It must
// release what it loads, because the teardown of every test checks the heap balance.
class GameFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // File access is confined and starts from the tree's descriptor.
    // ArchiveNamesNeverLeaveTheGameFolder depends on this setup.
    fac_.confined = 1;
    fac_.root_dir = tree_.save_fd;
    store_.allocator = heap_.allocator();
    fac_.allocator = heap_.allocator();
    store_.io.fac = &fac_;
    store_.io.hooks = &kFileHooks;
    store_.io.diag = diags_.hook();
    // The lambda captures nothing, so the fixture travels through ctx as the first member of the
    // pair. Without it the callback could not reach the counter or the captured console.
    store_.diag = {this, [](void* ctx, const AssetDiagnostic& d) {
                     auto* self = static_cast<GameFolder*>(ctx);
                     // Tag 3 is counted so that CgCacheHitsIgnoreCase can tell a decode from a
                     // cache hit.
                     if (d.tag == 3) ++self->decoded_;
                     WarningSink sink{&self->diags_.log.console, nullptr, nullptr};
                     return asset_diag_report(&sink, d);
                   }};
  }
  void TearDown() override {
    // The store goes first because it still holds allocations of its own, such as cached images.
    // Checking the heap before this call would count them as leaks.
    asset_store_teardown(store_);
    EXPECT_EQ(heap_.live, 0);
  }
  void write(const std::string& path, const Bytes& bytes) {
    // A leading slash means the path is used as given, which lets a test place a file outside the
    // game folder. Other paths land below it.
    const std::string full = path[0] == '/' ? path : tree_.game + "/" + path;
    std::ofstream f(full, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void folder(const std::string& path) { ASSERT_EQ(mkdir((tree_.game + "/" + path).c_str(), 0700), 0); }
  // Reads the slots from 0 upwards, which equals the order of arrival only until the ring wraps.
  // MissingResourceRing therefore looks at slot 0 directly once it has overflowed.
  std::vector<std::string> missing() {
    std::vector<std::string> out;
    for (uint64_t i = 0; i < store_.missing_count; ++i)
      out.emplace_back(store_.missing[i].text, store_.missing[i].len);
    return out;
  }
  // Returns a copy, so the bytes can still be compared after the archive data is released.
  Bytes bytes_of(ArchiveData* d) {
    const auto b = archive_data_bytes(*d);
    return Bytes(b.begin(), b.end());
  }

  testing::TempTree tree_{"kz3_assets_"};
  CountingHeap heap_;
  FileAccessContext fac_;
  ArcDiags diags_;
  AssetStore store_;
  int decoded_ = 0;
};

Bytes small_awd(const std::string& name, const Bytes& data) {
  return build_awd(false, {{name, 85, data}});
}

TEST_F(GameFolder, OpenArchiveByTypeAndName) {
  folder("sub");
  write("sub/X.AWD", small_awd("a", {1}));
  // The request uses backslashes and lower case while the file on disk is sub/X.AWD, so both
  // separators and letter case have to be reconciled.
  Result<ArchiveHandle*> a = asset_open_archive(store_, AssetType::Voice, ".\\sub\\x.awd", 0);
  ASSERT_TRUE(a.ok() && a.value) << error_name(a.error);
  EXPECT_EQ(archive_close(a.value), Error::None);

  write("Y.AWD", small_awd("b", {2}));
  a = asset_open_archive(store_, AssetType::Voice, "./nosuch/y.awd", 0);
  ASSERT_TRUE(a.ok() && a.value) << "the last component is tried in the type's folder";
  EXPECT_EQ(archive_close(a.value), Error::None);

  // Nothing follows the last slash, so there is no component to retry. Like an absent file, this
  // gives success with a null handle, which is why callers must test both ok() and value.
  a = asset_open_archive(store_, AssetType::Voice, "./", 0);
  EXPECT_TRUE(a.ok() && !a.value);
  a = asset_open_archive(store_, AssetType::Voice, "absent.awd", 0);
  EXPECT_TRUE(a.ok() && !a.value);

  write("damaged.awd", {});
  a = asset_open_archive(store_, AssetType::Voice, "damaged.awd", 0);
  EXPECT_TRUE(a.ok() && !a.value) << "a damaged archive counts as absent";

  write("noext", small_awd("c", {3}));
  // The file exists and holds a valid archive, yet a name without a dot is an error here and not
  // merely "not found".
  EXPECT_EQ(asset_open_archive(store_, AssetType::Voice, "noext", 0).error, Error::MissingExtension);
}

TEST_F(GameFolder, ArchiveNamesNeverLeaveTheGameFolder) {
  write(tree_.outside + "/Z.AWD", small_awd("outside", {9}));
  // Relative and absolute names outside are refused; the retry of the last
  // component then finds the game's own copy, as for INI values written on
  // another machine.
  for (const std::string& name : {std::string("../outside/z.awd"), tree_.outside + "/Z.AWD"}) {
    // Z.AWD does not exist in the game folder yet, so the retry finds nothing and the result is
    // success with null. The same request succeeds below once the inner copy is written.
    Result<ArchiveHandle*> a = asset_open_archive(store_, AssetType::Voice, name, 0);
    EXPECT_TRUE(a.ok() && !a.value) << name;
  }
  write("Z.AWD", small_awd("inside", {8}));
  Result<ArchiveHandle*> a = asset_open_archive(store_, AssetType::Voice, "../outside/z.awd", 0);
  ASSERT_TRUE(a.ok() && a.value);
  uint64_t idx;
  // The entry name proves which of the two archives was opened: the outer one holds "outside", the
  // inner one "inside". The upper-case query also shows that entry lookup ignores case.
  EXPECT_TRUE(archive_find_index(*a.value, "INSIDE", &idx));
  EXPECT_EQ(archive_close(a.value), Error::None);
  // Loose files get no retry by last component: Z.AWD is in the game folder by now, and the result
  // is still null.
  EXPECT_EQ(asset_load_file(store_, AssetType::Bg, "../outside/Z.AWD").value, nullptr);
}

TEST_F(GameFolder, FindInArchivesAndLooseFiles) {
  write("bg.awd", build_awd(false, {{"BG01.G24", 85, {1, 2}}}));
  Result<ArchiveHandle*> a = asset_open_archive(store_, AssetType::Bg, "bg.awd", 0);
  ASSERT_TRUE(a.ok() && a.value);
  // From here the store looks after the archive. The test never closes it, and the heap count in
  // TearDown only reaches zero if the store's teardown does.
  ASSERT_EQ(asset_set_archive(store_, AssetType::Bg, a.value), Error::None);

  Result<ArchiveData*> d = asset_load(store_, AssetType::Bg, "bg01.g24", &store_.image_name);
  ASSERT_TRUE(d.ok() && d.value);
  EXPECT_EQ(bytes_of(d.value), (Bytes{1, 2}));
  // The recorded name keeps the spelling of the request, not the archive's "BG01.G24".
  EXPECT_EQ(store_.image_name.name.text(), "bg01.g24");
  EXPECT_EQ(archive_data_release(d.value), Error::None);

  // With an archive set, a name without an extension is simply not found. The missing list keeps
  // the first 128 of the 300 characters, and no "bg:" prefix appears in this case.
  std::string long_name(300, 'q');
  d = asset_find(store_, AssetType::Bg, long_name);
  EXPECT_TRUE(d.ok() && !d.value);
  EXPECT_EQ(missing(), std::vector<std::string>{long_name.substr(0, 128)});

  // Without an archive: loose files, .wav falling back to .ogg.
  write("se01.ogg", {7, 7});
  d = asset_find(store_, AssetType::Effect, "SE01.WAV");
  ASSERT_TRUE(d.ok() && d.value);
  EXPECT_EQ(bytes_of(d.value), (Bytes{7, 7}));
  // The stem keeps the caller's upper case and only the extension is swapped, so SE01.WAV becomes
  // SE01.ogg even though the file on disk is se01.ogg.
  EXPECT_EQ(archive_data_name(*d.value), "SE01.ogg");
  EXPECT_EQ(archive_data_release(d.value), Error::None);
  // The .ogg fallback belongs to .wav alone. se01.ogg is still there, but a request for .MP3 ends
  // as missing.
  d = asset_find(store_, AssetType::Effect, "SE01.MP3");
  EXPECT_TRUE(d.ok() && !d.value);
  EXPECT_EQ(missing().back(), "effect:SE01.MP3");
  EXPECT_EQ(asset_find(store_, AssetType::Effect, "NOEXT").error, Error::MissingExtension);
}

TEST_F(GameFolder, PerTypeFoldersOfIvra) {
  folder("SOUND");
  write("SOUND/A001.WAV", {4});
  store_.game = GameId::Ivra;
  Result<ArchiveData*> d = asset_load_voice(store_, "A001.WAV");
  ASSERT_TRUE(d.ok() && d.value);
  EXPECT_EQ(bytes_of(d.value), Bytes{4});
  EXPECT_EQ(archive_data_release(d.value), Error::None);
  store_.game = GameId::Pallowen;
  // The file has not moved; only the game id changed. Pallowen does not look in SOUND, so the same
  // name is now noted as missing.
  d = asset_load_voice(store_, "A001.WAV");
  EXPECT_TRUE(d.ok() && !d.value);
  EXPECT_EQ(missing(), std::vector<std::string>{"voice:A001.WAV"});
  Result<OwnedBytes> p = asset_type_path(store_, AssetType::Movie, "m.avi");
  EXPECT_EQ(p.value.text(), "m.avi");
  store_.game = GameId::Ivra;
  p = asset_type_path(store_, AssetType::Movie, "m.avi");
  EXPECT_EQ(p.value.text(), "BIN/m.avi");
  // Even for Ivra not every type has a folder: Movie gets "BIN/", while Priv comes back unchanged.
  p = asset_type_path(store_, AssetType::Priv, "p.dat");
  EXPECT_EQ(p.value.text(), "p.dat");
}

TEST_F(GameFolder, VoiceArchivesInTurn) {
  write("v1.awd", small_awd("one", {1}));
  write("v3.awd", small_awd("three", {3}));
  ASSERT_EQ(asset_set_archive(store_, AssetType::Voice,
                              asset_open_archive(store_, AssetType::Voice, "v1.awd", 2).value),
            Error::None);
  ASSERT_EQ(asset_set_archive(store_, AssetType::Voice3,
                              asset_open_archive(store_, AssetType::Voice3, "v3.awd", 2).value),
            Error::None);
  // The second voice slot was never filled, so the search has to pass over the gap to reach the
  // third archive.
  Result<ArchiveData*> d = asset_load_voice(store_, "three");
  ASSERT_TRUE(d.ok() && d.value);
  EXPECT_EQ(store_.last_voice.name.text(), "three");
  EXPECT_EQ(archive_data_release(d.value), Error::None);
  d = asset_load_voice(store_, "four.wav");
  EXPECT_TRUE(d.ok() && !d.value);
  EXPECT_EQ(missing(), std::vector<std::string>{"voice:four.wav"});
}

TEST_F(GameFolder, MissingResourceRing) {
  asset_note_missing(store_, AssetType::Voice, "A.WAV");
  // The same name in another case adds no entry but still counts as a note, hence one entry and
  // two notes.
  asset_note_missing(store_, AssetType::Voice, "a.wav");
  EXPECT_EQ(store_.missing_count, 1u);
  EXPECT_EQ(store_.missing_notes, 2u);
  asset_note_missing(store_, AssetType::Voice, "/data/game/VOICE/B.WAV");
  asset_note_missing(store_, AssetType::Bg, "C:\\game\\bg\\c.g24");
  // Names with nothing after the last separator, and empty names, are dropped entirely. The notes
  // are the two for A.WAV, one for B.WAV and one for c.g24, so 4.
  asset_note_missing(store_, AssetType::Bg, "/data/game/");
  asset_note_missing(store_, AssetType::Bg, "");
  EXPECT_EQ(missing(), (std::vector<std::string>{"voice:A.WAV", "voice:B.WAV", "bg:c.g24"}));
  EXPECT_EQ(store_.missing_notes, 4u);
  // Three entries plus 30 new ones make 33 for 32 slots. The last, d29, wraps round and overwrites
  // slot 0, which leaves the head at 1 and the count at 32.
  for (int i = 0; i < 30; ++i) asset_note_missing(store_, AssetType::Data, "d" + std::to_string(i));
  EXPECT_EQ(store_.missing_count, 32u);
  EXPECT_EQ(store_.missing_head, 1u);
  EXPECT_EQ(std::string(store_.missing[0].text, store_.missing[0].len), "data:d29");
  EXPECT_EQ(store_.missing[0].type, AssetType::Data);
}

TEST_F(GameFolder, AssetDiagnostics) {
  struct Case {
    AssetDiagnostic d;
    const char* err;
    const char* out;
    Error sticky;
  };
  auto tag1 = [](AssetType t, bool fatal) {
    AssetDiagnostic d;
    d.tag = 1;
    d.type = t;
    d.fatal = fatal;
    d.name = "MES.ARC";
    d.name_len = 7;
    return d;
  };
  AssetDiagnostic tag2;
  tag2.tag = 2;
  tag2.name = "VOICE2.ARC";
  tag2.name_len = 10;
  // Each row expects its text on just one stream, or no text at all: the Voice3 row prints nothing
  // and hands its error to the sink's callback instead.
  const Case cases[] = {
      {tag1(AssetType::Mes, true), "*ERROR*(asset:asset_init:69): Failed to open archive \"MES.ARC\"\n", "",
       Error::None},
      {tag1(AssetType::SysSe, false),
       "*WARNING*(asset:asset_init:78): Failed to open archive \"MES.ARC\"\n", "", Error::None},
      {tag1(AssetType::Voice3, false), "", "", Error::UnexpectedInitialVoiceArchive},
      {tag2, "", "failed to open VOICE2.ARC\n", Error::None},
  };
  for (const Case& c : cases) {
    LogCapture log;
    struct Sticky {
      Error e = Error::None;
    } sticky;
    WarningSink sink{&log.console, &sticky,
                     [](void* ctx, Error e) { static_cast<Sticky*>(ctx)->e = e; }};
    EXPECT_EQ(asset_diag_report(&sink, c.d), Error::None);
    EXPECT_EQ(log.err(), c.err);
    EXPECT_EQ(log.out(), c.out);
    EXPECT_EQ(sticky.e, c.sticky);
  }
}

// --- The CG cache ---------------------------------------------------------------

Bytes g24_file(uint8_t shade) {
  // The smallest image of this format: an 8-byte header with width 1 at offset 4 and height 1 at
  // offset 6, then one row of three colour bytes padded to four.
  Bytes f(8, 0);
  put16(f, 4, 1);
  put16(f, 6, 1);
  append(f, lzss_literals({shade, shade, shade, 0}));
  return f;
}

// The cache's answer as a raw reference, given back with cg_free below.
Result<CgImage*> load_raw(AssetStore& s, const ArchiveData& d) {
  Result<CgRef> r = cg_load_from_asset(s, d);
  if (!r.ok()) return r.error;
  // release() takes the reference out of the CgRef, whose destructor would otherwise drop it on
  // return. Every successful call therefore owes one cg_free.
  return r.value.release();
}

ArchiveData* named(AssetStore& s, const std::string& name, const Bytes& bytes) {
  return archive_data_from_memory_named(s.allocator, bytes, name, {}).value;
}

TEST_F(GameFolder, LooseImagesKeepTheirName) {
  write("bg01.g24", g24_file(5));
  Result<ArchiveData*> d = asset_find(store_, AssetType::Bg, "bg01.g24");
  ASSERT_TRUE(d.ok() && d.value);
  Result<CgImage*> img = load_raw(store_, *d.value);
  ASSERT_TRUE(img.ok()) << error_name(img.error);
  EXPECT_EQ(img.value->pixels[0], 5);
  EXPECT_EQ(archive_data_release(d.value), Error::None);
  EXPECT_EQ(cg_free(img.value), Error::None);
}

TEST_F(GameFolder, CgCacheHitsIgnoreCase) {
  ArchiveData* a = named(store_, "bg01.g24", g24_file(1));
  ArchiveData* b = named(store_, "BG01.G24", g24_file(2));
  Result<CgImage*> i1 = load_raw(store_, *a);
  Result<CgImage*> i2 = load_raw(store_, *b);
  ASSERT_TRUE(i1.ok() && i2.ok());
  EXPECT_EQ(i1.value, i2.value);
  // One reference belongs to the cache and one to each of the two loads. The second file's shade 2
  // is never decoded, as the decode count of 1 confirms.
  EXPECT_EQ(i1.value->refcount, 3u);
  EXPECT_EQ(decoded_, 1);
  EXPECT_EQ(cg_free(i1.value), Error::None);
  EXPECT_EQ(cg_free(i2.value), Error::None);
  EXPECT_EQ(archive_data_release(a), Error::None);
  EXPECT_EQ(archive_data_release(b), Error::None);
}

TEST_F(GameFolder, CgTypeFromTheName) {
  struct Case {
    const char* name;
    Error want;
    bool line;
  };
  // The last dot decides: "a.b.GCC" is recognised in upper case and fails only when its three
  // bytes prove too short to decode. An unknown extension prints a line, while a name with no dot
  // fails silently.
  const Case cases[] = {{"image.jpeg", Error::InvalidCgType, true},
                        {"image.", Error::InvalidCgType, true},
                        {"image.pn", Error::InvalidCgType, true},
                        {"README", Error::MissingExtension, false},
                        {"a.b.GCC", Error::TruncatedInput, false}};
  for (const Case& c : cases) {
    ArchiveData* d = named(store_, c.name, Bytes{1, 2, 3});
    diags_.log.err();
    // The captured text accumulates over the cases, so the length beforehand is needed to cut out
    // what this load printed.
    const size_t before = diags_.log.err().size();
    EXPECT_EQ(load_raw(store_, *d).error, c.want) << c.name;
    const std::string printed = diags_.log.err().substr(before);
    EXPECT_EQ(printed, c.line ? "*ERROR*(kz3/lib/cg/cg:_cg_load:39): invalid CG type: -1\n" : "")
        << c.name;
    EXPECT_EQ(archive_data_release(d), Error::None);
  }
  EXPECT_EQ(store_.cg_cache.count, 0u);
}

TEST_F(GameFolder, CgCacheEvictsTheLeastRecentlyUsed) {
  std::vector<CgImage*> images;
  for (int i = 0; i < 16; ++i) {
    ArchiveData* d = named(store_, "n" + std::to_string(i) + ".g24", g24_file(static_cast<uint8_t>(i)));
    images.push_back(load_raw(store_, *d).value);
    EXPECT_EQ(archive_data_release(d), Error::None);
  }
  // Loading n0 again makes it the most recently used, so n1 becomes the oldest. Shade 99 never
  // shows because the existing image is returned.
  ArchiveData* hit = named(store_, "N0.G24", g24_file(99));
  EXPECT_EQ(load_raw(store_, *hit).value, images[0]);
  EXPECT_EQ(cg_free(images[0]), Error::None);
  EXPECT_EQ(archive_data_release(hit), Error::None);

  ArchiveData* more = named(store_, "n16.g24", g24_file(16));
  CgImage* img16 = load_raw(store_, *more).value;
  EXPECT_EQ(store_.cg_cache.count, 16u);
  // Eviction drops only the cache's reference. The image stays valid through the one this test
  // holds, while n0 still has two: the cache's and the test's.
  EXPECT_EQ(images[1]->refcount, 1u) << "n1 was the least recently used";
  EXPECT_EQ(images[0]->refcount, 2u);
  for (CgImage* img : images) EXPECT_EQ(cg_free(img), Error::None);
  EXPECT_EQ(cg_free(img16), Error::None);
  EXPECT_EQ(archive_data_release(more), Error::None);
}

TEST_F(GameFolder, CgCacheFailuresChangeNothing) {
  ArchiveData* good = named(store_, "x.g24", g24_file(1));
  CgImage* img = load_raw(store_, *good).value;
  struct {
    uint64_t count;
    uint8_t recency[kCgCacheSlots];
  } before;
  // The recency order is saved along with the count, because a failed load that only reshuffled
  // the order would change which image is evicted next.
  before.count = store_.cg_cache.count;
  std::memcpy(before.recency, store_.cg_cache.recency, sizeof before.recency);
  ArchiveData* bad = named(store_, "y.g24", Bytes{1, 2, 3});
  EXPECT_EQ(load_raw(store_, *bad).error, Error::TruncatedInput);
  EXPECT_EQ(store_.cg_cache.count, before.count);
  EXPECT_EQ(std::memcmp(store_.cg_cache.recency, before.recency, sizeof before.recency), 0);

  bad->entry->read_failed = 1;
  EXPECT_EQ(load_raw(store_, *bad).error, Error::InvalidFreedData);
  bad->entry->read_failed = 0;
  // The pointer is set aside and put back so that releasing the entry later can still free its
  // buffer.
  uint8_t* keep = bad->entry->data;
  bad->entry->data = nullptr;
  EXPECT_EQ(load_raw(store_, *bad).error, Error::UnloadedData);
  bad->entry->data = keep;

  // A name with a NUL inside is cut there.
  ArchiveData* cut = named(store_, "x.g24", g24_file(3));
  cut->entry->name_len = 9;  // "x.g24\0..." as an archive might hand it
  // The shortened name matches the cached x.g24, so shade 3 is ignored and the same image comes
  // back with one more reference. That is why img is freed twice below.
  EXPECT_EQ(load_raw(store_, *cut).value, img);
  EXPECT_EQ(cg_free(img), Error::None);
  EXPECT_EQ(cg_free(img), Error::None);
  for (ArchiveData* d : {good, bad, cut}) EXPECT_EQ(archive_data_release(d), Error::None);
}

TEST_F(GameFolder, G16RowOrderFollowsTheGame) {
  Bytes f(8, 0);
  put16(f, 4, 1);
  put16(f, 6, 2);
  // Two rows of one 16-bit pixel, each padded to four bytes: 0x7C00 first, then 0x001F. The top
  // five bits of colour in 0x7C00 are 31, which widens to 31 * 8 = 0xF8.
  append(f, lzss_literals({0x00, 0x7C, 0, 0, 0x1F, 0x00, 0, 0}));
  for (GameId game : {GameId::Vorimel, GameId::Ivra, GameId::Tavernoki}) {
    // Each game needs a fresh store, since a shared cache would answer "t.g16" with the image
    // decoded for the previous game. This store does not use the fixture's heap and has to be torn
    // down by hand.
    AssetStore s;
    s.game = game;
    ArchiveData* d = named(s, "t.g16", f);
    CgImage* img = load_raw(s, *d).value;
    ASSERT_NE(img, nullptr);
    // 0xF8 means the first stored row comes out on top. Tavernoki gives 0, which fits the second
    // stored row, 0x001F, being placed first.
    EXPECT_EQ(img->pixels[0], game == GameId::Tavernoki ? 0 : 0xF8) << int(game);
    EXPECT_EQ(cg_free(img), Error::None);
    EXPECT_EQ(archive_data_release(d), Error::None);
    asset_store_teardown(s);
  }
}

}  // namespace
}  // namespace kz3
