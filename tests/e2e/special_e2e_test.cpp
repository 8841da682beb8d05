// The ten profiles of the special runtimes played on an empty game folder
// with `kz3-host play --profile P`: each run fails with exit status 1, with
// its runtime's "is not built" message while the runtime's services are not
// bound, and once they are with the error its launch (or, for tavernoki2,
// whose launch reads no file, its first script load) gives an empty folder
// (brenn95's: its settings file is missing), said once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "e2e/e2e_support.h"

namespace {

using namespace kz3::e2e;

struct Profile {
  const char* name;
  const char* runtime;
  const char* launch_error;  // null: the runtime's own error, whichever
  bool built;                // the runtime is bound: never "is not built"
};

constexpr Profile kProfiles[] = {
    {"brenn95", "native assembly runtime", "FileNotFound", true},
    {"tavernoki2", "native tactics runtime", "MissingTavernoki2Archive", true},
    {"selvarinth-2021", "selvarinth-2021 runtime", "ScriptArchiveNotFound", true},
    {"classic-pc98", "legacy-platform interpreter", "EntryScriptNotFound", false},
    {"classic-dos", "legacy-platform interpreter", "EntryScriptNotFound", false},
    {"classic-dos-kr", "legacy-platform interpreter", "EntryScriptNotFound", false},
    {"classic-dos-tc", "legacy-platform interpreter", "EntryScriptNotFound", false},
    {"classic-fmtowns", "legacy-platform interpreter", "EntryScriptNotFound", false},
    {"classic-x68000", "legacy-platform interpreter", "EntryScriptNotFound", false},
    {"vadizi", "legacy-platform interpreter", "EntryScriptNotFound", false},
};

TEST(SpecialProfiles, AnEmptyFolderEndsWithTheRuntimesMessageOrItsLaunchError) {
  E2eFolder f;
  ASSERT_TRUE(f.made) << "kz3-mkdemo failed";
  for (const Profile& p : kProfiles) {
    const std::string base = f.root + "/" + p.name;
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base + "/game").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base + "/save").c_str(), 0755), 0);
    const int status = run_command(std::string(KZ3_HOST_TOOL) + " play " + base + "/game --save " +
                                   base + "/save --profile " + p.name + " --font " + f.font +
                                   " >" + base + "/out.txt 2>" + base + "/err.txt");
    const std::string err = read_file(base + "/err.txt");
    EXPECT_EQ(status, 1) << p.name << "\n" << err;
    const std::string not_built = std::string("The ") + p.runtime + " for profile \"" + p.name +
                                  "\" is not built (Unimplemented)";
    const std::string failed = "kz3-host: the game stopped with an error: ";
    if (p.built) EXPECT_EQ(err.find(not_built), std::string::npos) << p.name << "\n" << err;
    else if (err.find(not_built) != std::string::npos) continue;
    // Built: the launch's own error, said once, though the runtime log, the
    // library's level-3 lines and its fatal_error event each repeat it.
    EXPECT_NE(err.find(failed), std::string::npos) << p.name << "\n" << err;
    if (p.launch_error) {
      EXPECT_NE(err.find(failed + p.launch_error), std::string::npos) << p.name << "\n" << err;
      const std::string all = read_file(base + "/out.txt") + err;
      size_t said = 0;
      for (size_t at = all.find(p.launch_error); at != std::string::npos;
           at = all.find(p.launch_error, at + 1))
        ++said;
      EXPECT_EQ(said, 1u) << p.name << "\n" << all;
    }
  }
}

}  // namespace
