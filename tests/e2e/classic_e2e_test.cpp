// The classic demo through `kz3-host play --profile classic-pc98`: the launch
// reports what it found in the demo's containers and picks GO.MES from
// STARTUP. The statement dialect runs it: GO.MES shows its line, the click
// ends the wait and the game ends cleanly, with nothing saved.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_support.h"

namespace {

using namespace kz3::e2e;

constexpr const char* kReport =
    "classic: platform=pc98 dialect=classic_kz3 files=15 containers=10 members=16 archive=16 "
    "volumes=1 font=1 codepage=0 archivegame=1 start=GO.MES";

size_t entries_in(const std::string& folder) {
  size_t n = 0;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

TEST(ClassicDemo, ThroughKz3Host) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const std::string base = f.demos + "/classic";
  const HostRun r = host_play(f, "classic", "classic-pc98");
  EXPECT_NE(r.out.find(kReport), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.out.find("*ERROR*"), std::string::npos) << r.out;
  EXPECT_EQ(entries_in(base + "/save"), 0u);  // the demo saves nothing
  EXPECT_EQ(r.err.find("is not built"), std::string::npos) << r.err;
  expect_clean_exit(r);
  const PngPixels png = read_png(base + "/log/capture.png");
  ASSERT_EQ(png.width, 640u);
  ASSERT_EQ(png.height, 400u);
  EXPECT_TRUE(is(at(png.rgba, 320, 200), 0, 0, 0, 255));
  EXPECT_TRUE(is(at(png.rgba, 600, 380), 0, 0, 0, 255));
}

}  // namespace
