// The classic demo's game folder as the scan lists it: kz3-mkdemo writes the
// demos, kz3-arc classic prints the data set of the classic one, and the listing
// must equal tests/classic/demo_listing.txt, which is written by hand from
// the layouts and the demo's construction.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "containers_support.h"
#include "demo_classic.h"

namespace kz3::testing {
namespace {

// Runs a command; its standard output (and error) and exit status.
int demo_run(const std::string& command, std::string* output) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ClassicDemo, ScanListingEqualsTheHandWrittenOne) {
  const std::string out = make_temp_folder("kz3-classic-demo-");
  ASSERT_FALSE(out.empty());
  std::string made;
  ASSERT_EQ(demo_run(std::string(KZ3_MKDEMO_TOOL) + " '" + out + "'", &made), 0) << made;
  std::string listing;
  const int status =
      demo_run(std::string(KZ3_ARC_TOOL) + " classic '" + out + "/classic/game'", &listing);
  remove_tree(out);
  EXPECT_EQ(status, 0) << listing;
  EXPECT_EQ(listing.find("*ERROR*"), std::string::npos) << listing;
  EXPECT_EQ(listing, read_file(KZ3_CLASSIC_DEMO_LISTING));
}

// kz3-arc classic DIR NAME writes the bytes the runtime reads for the name:
// members of every kind, the archive's packed entry, a volume member packed
// behind its marker, each as kz3-mkdemo wrote it before packing.
TEST(ClassicDemo, ArcClassicReadsNamesAsTheRuntimeDoes) {
  const std::string out = make_temp_folder("kz3-classic-demo-");
  ASSERT_FALSE(out.empty());
  std::string made;
  ASSERT_EQ(demo_run(std::string(KZ3_MKDEMO_TOOL) + " '" + out + "'", &made), 0) << made;
  std::string blk(400, 0);
  for (size_t i = 0; i < blk.size(); ++i) blk[i] = static_cast<char>('a' + i % 26);
  const auto text = [](std::vector<uint8_t> b) { return std::string(b.begin(), b.end()); };
  struct Case {
    const char* name;
    std::string want;
  };
  const Case cases[] = {
      {"GO.MES", text(tools::demo_classic_go_mes())},       // an "mdataX" file on a FAT12 image
      {"a:\\sub\\go.mes", text(tools::demo_classic_go_mes())},
      {"BLK.TXT", blk},                                     // blocks 79 and 81
      {"OPEN.MES", text(tools::demo_classic_script("HAN"))},  // MORIVHAN.ARC's comes first
      {"SYS.MES", text(tools::demo_classic_script("SYS SYS"))},
      {"SEED.MES", text(tools::demo_classic_script("SEED SEED"))},
      {"PACK.BIN", text(tools::demo_classic_script("PACK PACK"))},
  };
  for (const Case& c : cases) {
    std::string bytes;
    const int status = demo_run(std::string(KZ3_ARC_TOOL) + " classic '" + out +
                                    "/classic/game' '" + c.name + "'",
                                &bytes);
    EXPECT_EQ(status, 0) << c.name << ": " << bytes;
    EXPECT_EQ(bytes, c.want) << c.name;
  }
  std::string missing;
  EXPECT_EQ(demo_run(std::string(KZ3_ARC_TOOL) + " classic '" + out + "/classic/game' NONE.MES",
                     &missing),
            1);
  EXPECT_NE(missing.find("FileNotFound"), std::string::npos) << missing;
  remove_tree(out);
}

TEST(ClassicDemo, ArcClassicReportsAMissingFolder) {
  std::string listing;
  EXPECT_EQ(demo_run(std::string(KZ3_ARC_TOOL) + " classic /nonexistent/kz3/game", &listing), 1);
  EXPECT_NE(listing.find("/nonexistent/kz3/game"), std::string::npos) << listing;
  EXPECT_EQ(demo_run(std::string(KZ3_ARC_TOOL) + " classic", &listing), 2);
}

}  // namespace
}  // namespace kz3::testing
