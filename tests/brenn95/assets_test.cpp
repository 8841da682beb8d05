// The asset index: names resolved along the search path in any ASCII case,
// the file observations each lookup writes, the refused names, and files
// read beneath the game folder one component at a time, never through a
// link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "brenn95/brenn95_fixture.h"

namespace kz3::b95test {
namespace {

// Takes the event name inside each observation, skipping lines without one. The 24 is the length
// of the searched text, so from stands on the first letter of the name.
std::vector<std::string> kinds_of(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    const size_t at = l.find("\"observation\":{\"event\":\"");
    if (at == std::string::npos) continue;
    const size_t from = at + 24;
    out.push_back(l.substr(from, l.find('"', from) - from));
  }
  return out;
}

struct AssetRig : Brenn95Rig {
  // Returns only the trace lines this lookup added, by cutting off those present before it; the
  // result itself goes to out, which must not be null.
  std::vector<std::string> lookup_lines(std::string_view name, Brenn95AssetResult* out) {
    const size_t before = launcher.trace().size();
    *out = brenn95_find_asset(rt().assets, name);
    const std::vector<std::string> all = launcher.trace();
    return {all.begin() + static_cast<ptrdiff_t>(before), all.end()};
  }
};

// MES comes before CG in the search path, and that order beats spelling: A.BMP in MES wins
// although CG has exactly a.bmp. The result carries the spelling on disk.
TEST(Brenn95Assets, TheFirstSearchElementWithAMatchWins) {
  AssetRig rig;
  rig.game_file("MES/A.BMP", "mes");
  rig.game_file("CG/a.bmp", "cg");
  ASSERT_EQ(rig.create(), Error::None);
  Brenn95AssetResult a;
  const std::vector<std::string> first = rig.lookup_lines("a.bmp", &a);
  ASSERT_EQ(a.error, Error::None);
  EXPECT_EQ(a.relative_path, "MES/A.BMP");
  EXPECT_EQ(a.base_name, "A.BMP");
  EXPECT_EQ(bytes_text({a.contents.begin(), a.contents.end()}), "mes");
  EXPECT_EQ(kinds_of(first), (std::vector<std::string>{"candidate", "resolved", "opened"}));
  // The tick is cut out of the line and put into the expected text, so the rest can be compared
  // whole, field order included. The candidate still shows the requested spelling.
  const size_t t = first[0].find("\"tick\":") + 7;
  const std::string tick = first[0].substr(t, first[0].find(',', t) - t);
  EXPECT_EQ(first[0], "{\"event\":\"file-observation\",\"tick\":" + tick +
                          ",\"observation\":{\"event\":\"candidate\",\"requested\":\"a.bmp\","
                          "\"relative\":\"MES/a.bmp\",\"absolute\":\"" +
                          rig.game + "/MES/a.bmp\",\"fd\":null,\"mode\":null,\"inode\":null,"
                                     "\"error_name\":null}}");
  EXPECT_NE(first[2].find("\"fd\":"), std::string::npos);
  EXPECT_EQ(first[2].find("\"fd\":null"), std::string::npos);
  // Another spelling leads to the same file, which is now cached instead of opened again.
  const std::vector<std::string> second = rig.lookup_lines("A.bmp", &a);
  EXPECT_EQ(kinds_of(second), (std::vector<std::string>{"candidate", "resolved", "cached"}));
  EXPECT_EQ(a.relative_path, "MES/A.BMP");
}

TEST(Brenn95Assets, AmbiguousAndRefusedNames) {
  AssetRig rig;
  rig.game_file("KZ3WIN.INI", settings_ini(""));
  rig.game_file("KZ3WIN.EXE", cursor_exe());
  rig.game_file("Foo.txt", "1");
  rig.game_file("FOO.TXT", "2");
  rig.game_file("\x82\xA0.txt", "kana");
  rig.game_file("CG/a.bmp", "cg");
  ASSERT_EQ(rig.create(), Error::None);
  Brenn95AssetResult a;
  // The request matches Foo.txt and FOO.TXT only by folding case, so neither can be preferred. The
  // test needs a file system that keeps both.
  const std::vector<std::string> lines = rig.lookup_lines("foo.txt", &a);
  EXPECT_EQ(a.error, Error::AmbiguousBrenn95AssetPath);
  ASSERT_EQ(kinds_of(lines), (std::vector<std::string>{"candidate", "failed"}));
  EXPECT_NE(lines[1].find("\"error_name\":\"AmbiguousBrenn95AssetPath\""), std::string::npos);

  struct Case {
    std::string name;
    Error want;
  };
  // The name with a NUL is built with its length, since a plain literal would end at the a. 261
  // characters are one more than the 260 that normalising accepts.
  const Case cases[] = {
      {"a:b", Error::InvalidBrenn95AssetPath},
      {"CG/../a.bmp", Error::InvalidBrenn95AssetPath},
      {"\\CG\\a.bmp", Error::InvalidBrenn95AssetPath},
      {"/CG/a.bmp", Error::InvalidBrenn95AssetPath},
      {"", Error::InvalidBrenn95AssetPath},
      {std::string("a\0b", 3), Error::InvalidBrenn95AssetPath},
      {std::string(261, 'n'), Error::Brenn95AssetPathTooLong},
      {"missing.txt", Error::Brenn95AssetNotFound},
      {"\x82\xC0.txt", Error::Brenn95AssetNotFound},  // only A-Z fold
  };
  for (const Case& c : cases) {
    const std::vector<std::string> l = rig.lookup_lines(c.name, &a);
    EXPECT_EQ(a.error, c.want) << c.name;
    // A name that is not found leaves just its candidate line, with no failed line after it.
    if (c.want == Error::Brenn95AssetNotFound) EXPECT_EQ(kinds_of(l), std::vector<std::string>{"candidate"});
  }
  rig.lookup_lines("CG\\.\\a.bmp", &a);
  ASSERT_EQ(a.error, Error::None);
  EXPECT_EQ(a.relative_path, "CG/a.bmp");
  // An empty search path searches the game folder itself; a name that is
  // not UTF-8 is written as its bytes.
  const std::vector<std::string> kana = rig.lookup_lines("\x82\xA0.TXT", &a);
  ASSERT_EQ(a.error, Error::None);
  // The bytes are those of the request, not of the file: 84, 88, 84 is TXT in capitals, although
  // the name on disk ends in txt.
  EXPECT_NE(kana[0].find("\"requested\":[130,160,46,84,88,84]"), std::string::npos) << kana[0];
}

TEST(Brenn95Assets, LinksAreNoAssetsAndASwappedInLinkFails) {
  AssetRig rig;
  rig.game_file("CG/real.bmp", "real");
  rig.game_file("CG/later.bmp", "first");
  rig.game_file("CG/sub/deep.bmp", "deep");
  rig.game_file("CG/pipe.bmp", "x");
  // Both links exist before create(), so the walk of the game folder meets them and must leave
  // them out of the index.
  ASSERT_EQ(symlink((rig.game + "/CG/real.bmp").c_str(), (rig.game + "/CG/link.bmp").c_str()), 0);
  ASSERT_EQ(symlink((rig.game + "/CG").c_str(), (rig.game + "/MES/looped").c_str()), 0);
  ASSERT_EQ(rig.create(), Error::None);
  Brenn95AssetResult a;
  rig.lookup_lines("link.bmp", &a);
  EXPECT_EQ(a.error, Error::Brenn95AssetNotFound);
  rig.lookup_lines("looped/real.bmp", &a);
  EXPECT_EQ(a.error, Error::Brenn95AssetNotFound);

  // Swapped after the walk: a link at the file, a folder turned into a
  // link, a FIFO. Only CG is searched here, so MES's candidates are absent.
  const std::string outside = rig.root + "/outside";
  kz3::testing::write_file(outside, "secret");
  // The index still lists later.bmp as a file, so the lookup gets as far as opening it. The link
  // has to be refused there, or text from outside the game folder would be read.
  ASSERT_EQ(unlink((rig.game + "/CG/later.bmp").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (rig.game + "/CG/later.bmp").c_str()), 0);
  std::vector<std::string> l = rig.lookup_lines("later.bmp", &a);
  EXPECT_EQ(a.error, Error::SymLinkLoop);
  ASSERT_EQ(kinds_of(l).back(), "failed");
  EXPECT_NE(l.back().find("\"error_name\":\"SymLinkLoop\""), std::string::npos);

  const std::string moved = rig.root + "/moved";
  // The link leads to the very folder that was indexed, with the same file inside, and is refused
  // even so.
  ASSERT_EQ(rename((rig.game + "/CG/sub").c_str(), moved.c_str()), 0);
  ASSERT_EQ(symlink(moved.c_str(), (rig.game + "/CG/sub").c_str()), 0);
  l = rig.lookup_lines("sub/deep.bmp", &a);
  EXPECT_EQ(a.error, Error::NotDir);  // opened as a folder, never followed
  EXPECT_EQ(kinds_of(l).back(), "failed");

  ASSERT_EQ(unlink((rig.game + "/CG/pipe.bmp").c_str()), 0);
  // A FIFO opened for reading normally blocks until a writer comes, and none does here. The lookup
  // must refuse it without waiting.
  ASSERT_EQ(mkfifo((rig.game + "/CG/pipe.bmp").c_str(), 0600), 0);
  l = rig.lookup_lines("pipe.bmp", &a);
  EXPECT_EQ(a.error, Error::NotRegularFile);
  EXPECT_NE(l.back().find("\"error_name\":\"NotRegularFile\""), std::string::npos);

  // A file read once keeps its first bytes.
  rig.lookup_lines("real.bmp", &a);
  // The first lookup has already read the file, so the second must return real from memory and not
  // the new text on disk.
  kz3::testing::write_file(rig.game + "/CG/real.bmp", "changed");
  rig.lookup_lines("real.bmp", &a);
  EXPECT_EQ(bytes_text({a.contents.begin(), a.contents.end()}), "real");
}

TEST(Brenn95Assets, NormalisedPathsAndJoins) {
  char buf[kBrenn95AssetPathMax];
  // Backslashes become slashes, and empty and dot components fall away. The leading slash is
  // dropped here, while a lookup refuses such a name.
  EXPECT_EQ(brenn95_normalize_asset_path("\\A//./B\\", buf).value, "A/B");
  EXPECT_EQ(brenn95_normalize_asset_path("///", buf).value, "");
  EXPECT_EQ(brenn95_normalize_asset_path(std::string(260, 'x'), buf).value.size(), 260u);
  char small[8];
  // abc/defg is exactly 8 characters and fills the buffer with no room for a terminator; one more
  // character fails.
  EXPECT_EQ(brenn95_join_asset_path(small, "abc", "defg").value, "abc/defg");
  EXPECT_EQ(brenn95_join_asset_path(small, "abc", "defgh").error, Error::NoSpaceLeft);
}

}  // namespace
}  // namespace kz3::b95test
