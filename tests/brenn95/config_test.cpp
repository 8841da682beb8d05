// KZ3WIN.INI of the brenn95 runtime: the eight keys read in any case and
// order, and every line or value the reader refuses; the set-up's checks of
// the finished settings.
#include <gtest/gtest.h>

#include <string>

#include "brenn95/brenn95_fixture.h"

namespace kz3::b95test {
namespace {

constexpr const char* kAllKeys =
    "[CONFIG]\nPath=MES;CG\nstartup=START.MES\nuseplaybgm=1\nuseplayse=0\n"
    "useplayvoice=1\nuseskipvoice=+1_0\n[Debug]\nusecapskanalock=0\nUSERIGHTBUTTONSKIP=1\n";

TEST(Brenn95Settings, ReadsTheEightKeysInAnyCaseWithAColonAndAByteOrderMark) {
  // The path under [other] must be skipped entirely: were it counted, the later one under [config]
  // would be a repeat, which is refused. The unknown key in [config] is passed over without an
  // error.
  const std::string text = std::string("\xEF\xBB\xBF") +
                            "; a comment\n[other]\npath=ignored\n[config]\n  \n# note\n"
                            "startup : A.MES\r\npath=x;y\nuseplaybgm=0\nuseplayse=7\n"
                            "useplayvoice=-2\nuseskipvoice=0\nunknown=9\n[debug]\n"
                            "usecapskanalock=0\nuserightbuttonskip=1_0\n";
  Brenn95Config c;
  ASSERT_EQ(brenn95_run_config_ini(text, c), Error::None);
  // All eight bits are set, one for each key.
  EXPECT_EQ(c.seen, 0xFF);
  EXPECT_STREQ(c.path, "x;y");
  EXPECT_STREQ(c.startup, "A.MES");
  EXPECT_EQ(c.useplaybgm, 0);
  // Switches are reduced to 0 or 1: 7 and -2 both give 1.
  EXPECT_EQ(c.useplayse, 1);
  EXPECT_EQ(c.useplayvoice, 1);
  EXPECT_EQ(c.useskipvoice, 0);
  // An underscore between digits is accepted, so 1_0 reads as ten and becomes 1.
  EXPECT_EQ(c.userightbuttonskip, 1);
  EXPECT_EQ(c.invalid, 0);

  Brenn95Config upper;
  ASSERT_EQ(brenn95_run_config_ini(kAllKeys, upper), Error::None);
  EXPECT_EQ(upper.seen, 0xFF);
  EXPECT_EQ(upper.useskipvoice, 1);  // +1_0
}

TEST(Brenn95Settings, RefusedLinesAndValues) {
  struct Case {
    const char* what;
    std::string text;
  };
  // The head is acceptable by itself although six keys are missing, because the reader leaves
  // completeness to the set-up. A refusal below therefore comes from the line that the case adds.
  const std::string head = "[config]\npath=MES\nstartup=S.MES\n";
  const Case cases[] = {
      {"yes", head + "useplaybgm=yes\n"},
      {"leading underscore", head + "useplaybgm=_1\n"},
      {"trailing underscore", head + "useplaybgm=1_\n"},
      {"overflow", head + "useplaybgm=99999999999\n"},
      {"empty value", head + "useplaybgm=\n"},
      {"a repeat", head + "startup=T.MES\n"},
      {"an indented line after path", "[config]\npath=MES\n  CG\nstartup=S.MES\n"},
      {"path of 1,024 bytes", "[config]\npath=" + std::string(1024, 'p') + "\n"},
      {"startup of 260 bytes", "[config]\nstartup=" + std::string(260, 's') + "\n"},
      {"no separator", head + "useplaybgm\n"},
      {"unclosed section", "[config\npath=MES\n"},
  };
  for (const Case& c : cases) {
    // A fresh config for each case, so that keys seen in one case cannot count as repeats in the
    // next.
    Brenn95Config cfg;
    EXPECT_EQ(brenn95_run_config_ini(c.text, cfg), Error::IncompleteBrenn95NativeConfiguration)
        << c.what;
  }
  // The other side of the two length limits: 1,023 and 259 bytes are accepted whole, where one
  // byte more was refused above.
  Brenn95Config longest;
  EXPECT_EQ(brenn95_run_config_ini("[config]\npath=" + std::string(1023, 'p') + "\nstartup=" +
                                       std::string(259, 's') + "\n",
                                   longest),
            Error::None);
  EXPECT_EQ(std::string(longest.path).size(), 1023u);
  EXPECT_EQ(std::string(longest.startup).size(), 259u);
}

// The semicolon and 2,046 letters make exactly 2,047 bytes, so "path=MES" begins the next line. If
// the reader kept the line whole, the path would be part of the comment and stay unset.
TEST(Brenn95Settings, ALongLineIsReadAsTwo) {
  // 2,047 bytes end the first line; the rest starts the next one.
  const std::string text = "[config]\n;" + std::string(2046, 'x') + "path=MES\n";
  Brenn95Config c;
  ASSERT_EQ(brenn95_run_config_ini(text, c), Error::None);
  EXPECT_STREQ(c.path, "MES");
}

// Goes through `create()` instead of the reader alone, so it covers checks that need the whole
// file, such as a missing key, as well as errors the reader passes on.
TEST(Brenn95Settings, TheSetUpChecksTheFinishedSettings) {
  struct Case {
    const char* what;
    std::string ini;
    Error want;
  };
  // Complete and valid settings, so that each case built from them has a single fault. The 17 in
  // the replacement is the length of "usecapskanalock=0".
  const std::string all = settings_ini();
  const Case cases[] = {
      {"a key missing", "[config]\npath=MES\nstartup=START.MES\n",
       Error::IncompleteBrenn95NativeConfiguration},
      {"empty startup", settings_ini("MES;CG", ""), Error::EmptyBrenn95Startup},
      {"caps/kana lock", std::string(all).replace(all.find("usecapskanalock=0"), 17,
                                                  "usecapskanalock=1"),
       Error::NativeCapsKanaRequiresPlatformBinding},
      {"a repeated key", all + "[config]\npath=MES\n", Error::IncompleteBrenn95NativeConfiguration},
  };
  for (const Case& c : cases) {
    // Each case needs its own rig, since the file must be replaced before the runtime is created.
    Brenn95Rig rig;
    rig.game_file("KZ3WIN.INI", c.ini);
    EXPECT_EQ(rig.create(), c.want) << c.what;
  }
  Brenn95Rig missing;
  // The rig's constructor has already written the settings, so the file must be removed to test
  // its absence.
  unlink((missing.game + "/KZ3WIN.INI").c_str());
  EXPECT_EQ(missing.create(), Error::FileNotFound);
}

}  // namespace
}  // namespace kz3::b95test
