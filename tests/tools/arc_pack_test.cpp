// ARC archives written by the tools' packer are found again by the
// library's reader in every layout the probe knows; what the probe could not
// find is refused; kz3-arc packs, lists and extracts, and never writes an
// entry outside the folder it is given.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "arc_pack.h"
#include "file_util.h"
#include "lzss_pack.h"
#include "support/file_tree.h"

namespace kz3::tools {
namespace {

using kz3::testing::make_temp_folder;
using kz3::testing::remove_tree;

// Fixed pattern, so a test can build the same bytes again to compare. i * 7 alone would repeat
// every 256 bytes; the i / 13 term breaks that up. With seed 1 it starts 1, 8, 15, 22, 29.
std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i / 13));
  return v;
}

// Names in mixed case and sizes down to one byte. Keep count at six or less: beyond that the names
// repeat, and the packer refuses a name given twice.
std::vector<ArcPackEntry> entries(size_t count = 4) {
  std::vector<ArcPackEntry> e;
  const char* names[] = {"start.mes", "BG.G24", "se01.wav", "A", "b.b", "LAST"};
  const size_t sizes[] = {81, 1, 3000, 10, 2, 700};
  for (size_t i = 0; i < count; ++i) e.push_back({names[i % 6], bytes(sizes[i % 6], uint8_t(i))});
  return e;
}

// The destructor removes the folder even when an ASSERT leaves the test early.
struct TempDir {
  std::string path = make_temp_folder("kz3-arc-");
  ~TempDir() { remove_tree(path); }
};

std::string upper(std::string s) {
  // toupper is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(ArcPack, EveryProbedLayoutRoundTrips) {
  struct Keys {
    uint8_t name;
    uint32_t offset, size;
  };
  // The zero row leaves the fields unmasked; the others use different values for name, offset and
  // size, so keys that were mixed up would show.
  const Keys keys[] = {{0, 0, 0}, {0x5A, 0x12345678, 0x9ABCDEF0}, {0xFF, 0xFFFFFFFF, 1}};
  TempDir dir;
  for (uint32_t width : kArcProbeWidths) {
    for (bool size_first : {true, false}) {
      for (const Keys& k : keys) {
        for (bool lzss : {false, true}) {
          const std::string what = "width " + std::to_string(width) + (size_first ? " so" : " os") +
                                   " key " + std::to_string(k.name) + (lzss ? " lzss" : "");
          ArcPackOptions o{width, size_first, k.name, k.offset, k.size, lzss};
          const auto in = entries(5);
          std::vector<uint8_t> image;
          ASSERT_EQ(arc_pack(o, in, &image), "") << what;
          ASSERT_GE(image.size(), 796u);
          const std::string path = dir.path + "/t.arc";
          std::string error;
          ASSERT_TRUE(write_file_replace(path, image, &error)) << error;
          ArcListing l;
          std::vector<std::vector<uint8_t>> data;
          // Stored bytes, then decoded as a game of the LZSS coding reads them.
          ASSERT_EQ(arc_read_file(path, 12, true, !lzss, &l, &data), "") << what;
          EXPECT_EQ(l.width, width) << what;
          EXPECT_EQ(l.size_first, size_first) << what;
          EXPECT_EQ(l.name_key, k.name) << what;
          EXPECT_EQ(l.offset_key, k.offset) << what;
          EXPECT_EQ(l.size_key, k.size) << what;
          // This must be an ASSERT, as the loop below indexes the listing and the data by the
          // input's count.
          ASSERT_EQ(l.entries.size(), in.size()) << what;
          // The first entry starts right after the table: 4 bytes, then for each entry a name
          // field of width bytes and two 32-bit numbers. Five entries at width 12 give 4 + 5 * 20
          // = 104.
          uint32_t at = 4 + static_cast<uint32_t>(in.size()) * (width + 8);
          for (size_t i = 0; i < in.size(); ++i) {
            // Names are stored in upper case, so "start.mes" is listed as "START.MES".
            EXPECT_EQ(l.entries[i].name, upper(in[i].name)) << what;
            EXPECT_EQ(l.entries[i].offset, at) << what << " entry " << i;  // contiguous
            // The listed size is the stored one, so for LZSS images it is the packed length.
            // Unpacked at width 12, the five entries add 3,094 to 104 and at ends at 3,198, which
            // makes the image 3,199 bytes long.
            at += l.entries[i].size;
            EXPECT_EQ(data[i], in[i].data) << what << " entry " << i;
          }
          // Zeros pad the file to max(796, end + 1).
          EXPECT_EQ(image.size(), std::max<size_t>(796, at + 1)) << what;
          for (size_t i = at; i < image.size(); ++i) ASSERT_EQ(image[i], 0) << what;
        }
      }
    }
  }
}

TEST(ArcPack, RefusesWhatTheProbeCannotFind) {
  struct Case {
    const char* what;
    std::vector<ArcPackEntry> in;
    uint32_t width;
    const char* says;
  };
  // Replaces one of three good entries, so that the case's own fault is the only one and the count
  // is still enough.
  auto with = [](size_t i, std::string name, std::vector<uint8_t> data) {
    auto e = entries(3);
    e[i].name = std::move(name);
    e[i].data = std::move(data);
    return e;
  };
  // A name needs one byte less than its field, so 12 letters fail at width 12. "Start.Mes" clashes
  // with "start.mes" because names are compared without regard to case.
  const Case cases[] = {
      {"two entries", entries(2), 12, "at least 3 entries"},
      {"no entries", {}, 12, "at least 3 entries"},
      {"empty entry", with(1, "X", {}), 12, "is empty"},
      {"empty first entry", with(0, "X", {}), 12, "is empty"},
      {"name of width", with(2, "ABCDEFGHIJKL", {1}), 12, "longer than 11"},
      {"control byte", with(0, "A\tB", {1}), 12, "not printable ASCII"},
      {"high byte", with(0, "A\xC3\xA9", {1}), 12, "not printable ASCII"},
      {"empty name", with(1, "", {1}), 12, "empty name"},
      {"twice", with(2, "Start.Mes", {1}), 12, "given twice"},
      {"width 13", entries(3), 13, "name width 13"},
  };
  for (const Case& c : cases) {
    // Starts non-empty, so the check below proves that a refusal clears the output.
    std::vector<uint8_t> out = {1};
    ArcPackOptions o;
    o.width = c.width;
    const std::string why = arc_pack(o, c.in, &out);
    EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
    EXPECT_TRUE(out.empty()) << c.what;
  }
  // width - 1 characters still fit.
  std::vector<uint8_t> out;
  EXPECT_EQ(arc_pack(ArcPackOptions{}, with(2, "ABCDEFGHIJK", {1}), &out), "");
}

TEST(ArcPack, PlainFileNames) {
  for (const char* ok : {"START.MES", "A", "X..Y", "NAME WITH SPACE"})
    EXPECT_TRUE(arc_plain_file_name(ok)) << ok;
  // A leading dot is refused, and so are separators of both kinds, control characters and the
  // empty name. Dots further in are fine, as in "X..Y" above.
  for (const char* bad : {"", "../x", "/x", "a/b", ".hidden", "..", ".", "a\\b", "a\nb"})
    EXPECT_FALSE(arc_plain_file_name(bad)) << bad;
}

// --- kz3-arc ---------------------------------------------------------------

int run(const std::string& command) {
  // The command goes through the shell, which splits it at spaces, so the paths used here must
  // contain none.
  const int r = std::system((command + " >/dev/null 2>&1").c_str());
  // -1 stands for a command that did not end by exiting; it equals none of the codes the tests
  // expect (0, 1 and 2), so a crash can't pass as a refusal.
  return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

std::string tool() { return KZ3_ARC_TOOL; }

TEST(ArcTool, PackListExtractRoundTrip) {
  TempDir dir;
  const auto in = entries(4);
  for (const auto& e : in) {
    std::string error;
    ASSERT_TRUE(write_file_replace(dir.path + "/" + e.name, e.data, &error)) << error;
  }
  std::string files;
  // Each path brings its own leading space, so the list can follow the options directly, even when
  // they are empty.
  for (const auto& e : in) files += " " + dir.path + "/" + e.name;
  struct Case {
    const char* options;
    const char* extract;  // options of extract
  };
  // An archive packed with --lzss has to be extracted with a game that decodes it, or the files
  // would hold packed bytes.
  const Case cases[] = {{"", ""},
                        {"--width 16 --order os --keys 7,0x100,0x55", ""},
                        {"--width 256 --lzss --keys 0,1,2", "--game 12"}};
  for (const Case& c : cases) {
    const std::string arc = dir.path + "/out.arc", to = dir.path + "/x";
    // Extraction refuses to overwrite, so files left from the previous case would make this one
    // fail.
    remove_tree(to);
    ASSERT_EQ(run(tool() + " pack " + arc + " " + c.options + files), 0) << c.options;
    EXPECT_EQ(run(tool() + " list " + arc), 0) << c.options;
    ASSERT_EQ(run(tool() + " extract " + arc + " " + to + " " + c.extract), 0) << c.options;
    for (const auto& e : in) {
      std::vector<uint8_t> got;
      std::string error;
      ASSERT_TRUE(read_file(to + "/" + upper(e.name), &got, &error)) << error;
      EXPECT_EQ(got, e.data) << c.options << " " << e.name;
    }
    // Extracting again never overwrites what is there.
    EXPECT_EQ(run(tool() + " extract " + arc + " " + to + " " + c.extract), 1) << c.options;
  }
}

TEST(ArcTool, RefusesBadUsageAndBadInput) {
  TempDir dir;
  const std::string a = dir.path + "/a", arc = dir.path + "/o.arc";
  std::string error;
  ASSERT_TRUE(write_file_replace(a, bytes(5, 1), &error));
  ASSERT_TRUE(write_file_replace(dir.path + "/empty", {}, &error));
  const std::string two = " " + a + " " + dir.path + "/missing";
  EXPECT_EQ(run(tool()), 2);
  // Exit code 2 means bad usage and 1 a failed job. A single file is also too few to pack, which
  // alone gives 1, so the 2 shows that options are judged first.
  EXPECT_EQ(run(tool() + " pack " + arc + " --width x " + a), 2);
  EXPECT_EQ(run(tool() + " pack " + arc + " --order xy " + a), 2);
  EXPECT_EQ(run(tool() + " pack " + arc + " --keys 1,2 " + a), 2);
  // The name key is one byte, so 256 is out of range.
  EXPECT_EQ(run(tool() + " pack " + arc + " --keys 256,0,0 " + a), 2);
  EXPECT_EQ(run(tool() + " pack " + arc + " " + a), 1);  // one entry
  EXPECT_EQ(run(tool() + " pack " + arc + two + " " + a), 1);  // a missing file
  EXPECT_EQ(run(tool() + " pack " + arc + " " + a + " " + dir.path + "/empty " + a), 1);
  struct stat st;
  // All the packs above name the same output, so one check at the end covers them together.
  EXPECT_NE(stat(arc.c_str(), &st), 0) << "a refused pack wrote its output";
  EXPECT_EQ(run(tool() + " list " + dir.path + "/nothing.arc"), 1);
  EXPECT_EQ(run(tool() + " list " + a), 1);  // too short to be an archive
  // The file is no archive either, which gave 1 above; the unknown game number is reported before
  // that.
  EXPECT_EQ(run(tool() + " list " + a + " --game 23"), 2);
}

TEST(ArcTool, ExtractWritesPlainNamesOnly) {
  for (const char* name : {"../x", "/x", ".x"}) {
    TempDir dir;
    auto in = entries(3);
    in[2].name = name;
    std::vector<uint8_t> image;
    // The packer accepts these names, as they are printable and unique, so the refusal has to come
    // from extract.
    ASSERT_EQ(arc_pack(ArcPackOptions{}, in, &image), "") << name;
    std::string error;
    const std::string arc = dir.path + "/evil.arc";
    ASSERT_TRUE(write_file_replace(arc, image, &error));
    // Two levels down, so that "../x" would land in sub/x, inside the temporary folder, where it
    // can be looked for.
    const std::string to = dir.path + "/sub/out";
    ASSERT_TRUE(make_folders(to, &error));
    EXPECT_EQ(run(tool() + " extract " + arc + " " + to), 1) << name;
    // The first two entries have ordinary names, yet nothing may appear: all names have to be
    // checked before the first file is written.
    EXPECT_TRUE(kz3::testing::list_dir(to).empty()) << name << ": something was written";
    struct stat st;
    EXPECT_NE(stat((dir.path + "/sub/x").c_str(), &st), 0) << name;
    // lstat also sees a link that points nowhere. The check needs a machine with no /x of its own.
    EXPECT_NE(lstat("/x", &st), 0) << name;
  }
}

TEST(ArcTool, ExtractDoesNotFollowLinks) {
  TempDir dir;
  auto in = entries(3);
  std::vector<uint8_t> image;
  ASSERT_EQ(arc_pack(ArcPackOptions{}, in, &image), "");
  std::string error;
  const std::string arc = dir.path + "/a.arc", to = dir.path + "/out", target = dir.path + "/t";
  ASSERT_TRUE(write_file_replace(arc, image, &error));
  ASSERT_TRUE(write_file_replace(target, bytes(3, 9), &error));
  ASSERT_TRUE(make_folders(to, &error));
  // The link carries the upper-case name under which extract would write the second entry,
  // "BG.G24".
  ASSERT_EQ(symlink(target.c_str(), (to + "/BG.G24").c_str()), 0);
  EXPECT_EQ(run(tool() + " extract " + arc + " " + to), 1);
  std::vector<uint8_t> kept;
  ASSERT_TRUE(read_file(target, &kept, &error));
  // Both the exit code and the target matter: a tool could report failure after it had already
  // written through the link.
  EXPECT_EQ(kept, bytes(3, 9)) << "the link's target was written";
}

}  // namespace
}  // namespace kz3::tools
