/*
 * Builds small folder trees on disk and checks what the detector reports: whether a kz3 game was
 * found, its profile, the file that decided it and the paths that identify it. Folder cases go
 * through build() and detect(), which fill a TempDir and pass its root to host_detect_game. A game
 * INI is tried first; the other file names are judged only when there is none. Ranking, selection
 * and JSON output are called directly. The trees need a file system that tells names apart by case
 * and allows symbolic links. The listing-cap cases read the real directory order and derive their
 * expectations from it.
 */
#include "plugin/detect/detect.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <gtest/gtest.h>

#include "detect/temp_dir.h"
#include "plugin/detect/file_set.h"

namespace kz3 {
namespace {

using testing::TempDir;

// One entry of a test folder: a file with content, a folder ("/" at the end
// of the path) or a symbolic link (content "->target").
struct Entry {
  std::string path;
  // Ignored for a folder. A regular file cannot be given content that starts with "->", since
  // build() takes that prefix as the mark of a link.
  std::string content;
};

// Makes the entries in list order, so a list names a folder before the files in it. The trailing
// slash is looked at first: "mes/" becomes the folder "mes" whatever its content says.
void build(const TempDir& t, std::initializer_list<Entry> entries) {
  for (const Entry& e : entries) {
    if (!e.path.empty() && e.path.back() == '/') {
      t.mkdir_p(e.path.substr(0, e.path.size() - 1));
    } else if (e.content.rfind("->", 0) == 0) {
      // symlink_to takes the target first and the link's own path second. For "->real.ini",
      // substr(2) leaves "real.ini".
      t.symlink_to(e.content.substr(2), e.path);
    } else {
      t.write(e.path, e.content);
    }
  }
}

DetectionResult detect(const std::string& root) {
  DetectionResult r;
  // A folder that holds no game also gives Error::None, so this check fits the refusal cases too.
  // It has to be EXPECT: a failing ASSERT returns without a value, which does not compile in a
  // function with a result.
  EXPECT_EQ(host_detect_game(root, &r), Error::None);
  return r;
}

using Paths = std::vector<std::string>;

// --- INI stage ------------------------------------------------------------

TEST(DetectIni, FixedListOrderWinsOverDirectoryOrder) {
  TempDir t;
  // KZ3ENG.INI wins although KZ3WIN.INI is created first and is just as usable. There is no
  // script, so the INI stands alone in the identity list.
  build(t, {{"KZ3WIN.INI", "[CONFIG]\nTITLE=NELVISTA\n"},
            {"KZ3ENG.INI", "[CONFIG]\nTITLE=NELVISTA\n"}});
  const DetectionResult r = detect(t.root());
  EXPECT_TRUE(r.detected);
  EXPECT_EQ(r.profile, "nelvista");
  EXPECT_EQ(r.config, "KZ3ENG.INI");
  EXPECT_EQ(r.identity_paths, (Paths{"KZ3ENG.INI"}));
}

TEST(DetectIni, AmbiguousNameFallsToTheNextListName) {
  TempDir t;
  // Two spellings of one name leave neither usable, so the search moves on to the next name. Its
  // single spelling matches without regard to case and is reported as it stands on disk.
  build(t, {{"KZ3WIN.INI", "[CONFIG]\nTITLE=NELVISTA\n"},
            {"kz3win.ini", "[CONFIG]\nTITLE=NELVISTA\n"},
            {"Kz3.Ini", "[CONFIG]\nTITLE=SIRENHAL\n"}});
  const DetectionResult r = detect(t.root());
  EXPECT_EQ(r.config, "Kz3.Ini");
  EXPECT_EQ(r.profile, "sirenhal");
}

TEST(DetectIni, LinkedFixedNameRefusesTheFolder) {
  TempDir t;
  TempDir other;
  // The link's target exists and holds a usable INI, so it is the link itself that refuses the
  // folder. Unlike after an ambiguous name, the good KZ3.INI is not tried instead.
  other.write("KZ3WIN.INI", "[CONFIG]\nTITLE=NELVISTA\n");
  build(t, {{"KZ3WIN.INI", "->" + other.path("KZ3WIN.INI")}, {"KZ3.INI", "[CONFIG]\nTITLE=BRENN\n"}});
  const DetectionResult r = detect(t.root());
  EXPECT_FALSE(r.detected);
  EXPECT_EQ(r.profile, "");
  EXPECT_EQ(r.config, "");
}

TEST(DetectIni, FallbackIniNeedsARecognisedKeyAndTheSizeCap) {
  TempDir t;
  // The text is 19 bytes, 7 for the section line and 12 for the key line, so the padding brings
  // the file to 65,537 bytes, one more than 64 KiB. Whoever edits the text must change the 19 as
  // well; the assertion below catches a mismatch.
  const std::string big = "[FILE]\nMES=BIG.ARC\n" + std::string(65537 - 19, '\n');
  ASSERT_EQ(big.size(), 65537u);
  build(t, {{"A.ini", big},                                  // too large
            {"B.ini", "[CONFIG]\nTITLE=NELVISTA\n"},        // no recognised key
            {"Hook.ini", "[FILE]\nMES=H.ARC\n"},             // excluded name
            {"c.INI", "[config]\nstartmes = GO.MES\ntitle=[iv]\n"},
            {"d.ini", "[FILE]\nMES=D.ARC\n"}});
  // Candidates are tried in byte order: A.ini, B.ini, Hook.ini, c.INI, d.ini. The first three drop
  // out for the reasons given beside them, so c.INI wins over the equally usable d.ini. Its
  // lower-case section and keys and the spaces around "=" must make no difference.
  const DetectionResult r = detect(t.root());
  EXPECT_TRUE(r.detected);
  EXPECT_EQ(r.config, "c.INI");
  EXPECT_EQ(r.profile, "ivra");
}

TEST(DetectIni, FallbackCandidatesAreSortedUpperCaseFirst) {
  TempDir t;
  // 'Z' is 90 and 'a' is 97, so plain byte order puts Z.ini first, where an order that ignores
  // case would pick a.ini. Both hold a recognised key, so nothing but the order decides.
  build(t, {{"a.ini", "[FILE]\nMES=A.ARC\n[CONFIG]\nTITLE=NELVISTA\n"},
            {"Z.ini", "[FILE]\nMES=Z.ARC\n[CONFIG]\nTITLE=SIRENHAL\n"}});
  EXPECT_EQ(detect(t.root()).config, "Z.ini");
}

TEST(DetectIni, OversizedGameIniIsNotDetectedButNamed) {
  TempDir t;
  // 24 bytes of text plus the padding make 1,048,577, one more than 1 MiB. An oversized fallback
  // INI is passed over, but an oversized game INI is still named in config.
  build(t, {{"KZ3WIN.INI", "[CONFIG]\nTITLE=NELVISTA\n" + std::string(1048577 - 24, '\n')}});
  const DetectionResult r = detect(t.root());
  EXPECT_FALSE(r.detected);
  EXPECT_EQ(r.profile, "");
  EXPECT_EQ(r.config, "KZ3WIN.INI");
  EXPECT_TRUE(r.identity_paths.empty());
}

TEST(DetectIni, VadiziIniDecidesWithoutReadingIt) {
  TempDir t;
  // The explicit length of 5 keeps the two leading NUL bytes; without it the string would be
  // empty. An overlay with a NUL in it refuses its folder in a later case, so success here shows
  // that the name alone decides.
  build(t, {{"vadizi.ini", std::string("\0\0bad", 5)}, {"LibData.dll", "MZ"}});
  const DetectionResult r = detect(t.root());
  EXPECT_TRUE(r.detected);
  EXPECT_EQ(r.profile, "vadizi");
  EXPECT_EQ(r.config, "vadizi.ini");
  // The parentheses around the braced list keep the preprocessor from splitting the macro's
  // arguments at the comma inside it.
  EXPECT_EQ(r.identity_paths, (Paths{"vadizi.ini", "LibData.dll"}));

  TempDir alone;
  build(alone, {{"VADIZI.INI", ""}});
  EXPECT_EQ(detect(alone.root()).identity_paths, (Paths{"VADIZI.INI"}));
}

TEST(DetectIni, DefaultTitleOfPallowenInis) {
  TempDir t;
  // The INI has no TITLE, so the profile comes from the file's name. START.MES is the script
  // looked for when the INI names none, and it follows the INI in the list.
  build(t, {{"pallowyn.ini", "[FILE]\nX=1\n"}, {"START.MES", "s"}});
  const DetectionResult r = detect(t.root());
  EXPECT_EQ(r.profile, "pallowen");
  EXPECT_EQ(r.identity_paths, (Paths{"pallowyn.ini", "START.MES"}));
}

TEST(DetectIni, EnglishIniWithoutTitle) {
  TempDir t;
  build(t, {{"KZ3ENG.INI", "[CONFIG]\nFOO=1\n"}});
  EXPECT_EQ(detect(t.root()).profile, "vexa-eng");

  TempDir titled;
  // The vexa-eng default above needs TITLE to be absent. A title that is present but matches no
  // rule does not fall back to it.
  build(titled, {{"KZ3ENG.INI", "[CONFIG]\nTITLE=Some Other Game\n"}, {"START.MES", "s"}});
  const DetectionResult r = detect(titled.root());
  EXPECT_TRUE(r.detected);  // a game INI of this engine, but no rule names the game
  EXPECT_EQ(r.profile, "");
  EXPECT_EQ(r.identity_paths, (Paths{"KZ3ENG.INI"}));  // no script identity without a profile
}

TEST(DetectIni, UnsupportedOrConflictingTitlesAreNotDetected) {
  struct Case { const char* what; std::string ini; std::string overlay; };
  // STARTUP together with TREE is the layout of brenn95, so beside TITLE=NELVISTA it is a
  // contradiction, while ProfileRules accepts it beside TITLE=BRENN. An overlay may supply a
  // missing title but may not disagree with the INI's own.
  const Case cases[] = {
      {"unsupported", "[CONFIG]\nTITLE=Os-Trel\n", ""},
      {"unsupported in overlay", "[CONFIG]\nTITLE=NELVISTA\n", "[CONFIG]\nTITLE=Os-Trel\n"},
      {"conflicting overlay", "[CONFIG]\nTITLE=NELVISTA\n", "[CONFIG]\nTITLE=SIRENHAL\n"},
      {"start-up layout of another game", "[CONFIG]\nTITLE=NELVISTA\nSTARTUP=a\nTREE=b\n", ""},
      {"unparsable overlay", "[CONFIG]\nTITLE=NELVISTA\n", std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    TempDir t;
    t.write("KZ3WIN.INI", c.ini);
    // An empty text means that no overlay is written, so this table cannot express an overlay file
    // that is empty.
    if (!c.overlay.empty()) t.write("kz3sdl2.ini", c.overlay);
    const DetectionResult r = detect(t.root());
    EXPECT_FALSE(r.detected) << c.what;
    EXPECT_EQ(r.profile, "") << c.what;
    // The refused INI stays named here, whereas a linked INI or overlay leaves config empty as
    // well.
    EXPECT_EQ(r.config, "KZ3WIN.INI") << c.what;
  }
}

TEST(DetectIni, OverlayTitleDecidesAndIsListedLast) {
  TempDir t;
  // KZ3WIN.INI has no TITLE, so the overlay's title conflicts with nothing. MES=X.ARC is found as
  // x.arc and listed in the spelling on disk. The order is INI, script, overlay.
  build(t, {{"KZ3WIN.INI", "[FILE]\nMES=X.ARC\n"},
            {"KZ3SDL2.INI", "[CONFIG]\nTITLE=TESPAROLE\n"},
            {"x.arc", "a"}});
  const DetectionResult r = detect(t.root());
  EXPECT_TRUE(r.detected);
  EXPECT_EQ(r.profile, "tesparole");
  EXPECT_EQ(r.identity_paths, (Paths{"KZ3WIN.INI", "x.arc", "KZ3SDL2.INI"}));
}

TEST(DetectIni, LinkedOverlayRefusesTheFolderWhateverFollows) {
  TempDir t;
  // KZ3WIN.INI alone would give a detected game, and the link points to a plain file in the same
  // folder. The link still refuses everything, and config stays empty because of it.
  build(t, {{"KZ3WIN.INI", "[CONFIG]\nTITLE=NELVISTA\n"}, {"real.ini", ""},
            {"KZ3SDL2.INI", "->real.ini"}});
  DetectionResult r = detect(t.root());
  EXPECT_FALSE(r.detected);
  EXPECT_EQ(r.config, "");

  TempDir classic;  // no game INI: the file-set stage would recognise it
  // Here a folder rather than a link bears the overlay's name. It refuses in the same way, and the
  // file-set stage must not rescue the result.
  build(classic, {{"KZ3.EXE", "MZ"}, {"MES.ARC", "a"}, {"kz3sdl2.ini/", ""}});
  r = detect(classic.root());
  EXPECT_FALSE(r.detected);
  EXPECT_EQ(r.profile, "");
}

TEST(DetectIni, ProfileRules) {
  struct Case { const char* what; std::string ini; std::string want; };
  // Each folder holds just the INI, so the rules have only its text to go by. Where two rules
  // could apply, the expected value fixes their order: BGMMO.ARC beats TITLE=NELVISTA, and STARTUP
  // with TREE beats TITLE=BRENN. DATA\BGMMO.ARC counts by its base name, and bggcc.arc in either
  // case. A DIC option or a 3DCONFIG section turns the bggcc.arc result from morivanta2-sp into
  // sudrevik-sp.
  const Case cases[] = {
      {"start-up layout", "[CONFIG]\nSTARTUP=OPEN.MES\nTREE=1\n", "brenn95"},
      {"start-up layout with its own title", "[CONFIG]\nTITLE=BRENN\nSTARTUP=a\nTREE=1\n", "brenn95"},
      {"mmo background archive", "[ARC]\nARCBGNAME=DATA\\BGMMO.ARC\n[CONFIG]\nTITLE=NELVISTA\n",
       "selvarinth-rkt"},
      {"gcc archive", "[FILE]\nARCBGNAME=bggcc.arc\n", "morivanta2-sp"},
      {"gcc archive with a sudrevik key", "[FILE]\nARCBGNAME=bggcc.arc\n[OPTION]\nDIC=1\n",
       "sudrevik-sp"},
      {"gcc archive with 3DCONFIG", "[3dconfig]\ntextype=2\n[FILE]\nBG=BGGCC.ARC\n", "sudrevik-sp"},
      {"title", "[CONFIG]\nTITLE=VORIMEL\n", "vorimel"},
      {"zmes archive", "[FILE]\nARCMESNAME=ZMES.ARC\n", "vexa-eng"},
      {"no rule", "[FILE]\nMES=MES.ARC\n", ""},
  };
  for (const Case& c : cases) {
    TempDir t;
    t.write("KZ3WIN.INI", c.ini);
    const DetectionResult r = detect(t.root());
    // True for the "no rule" row too: detected says that the INI belongs to this engine, and the
    // profile may still be empty.
    EXPECT_TRUE(r.detected) << c.what;
    EXPECT_EQ(r.profile, c.want) << c.what;
  }
}

TEST(DetectIni, ScriptIdentity) {
  struct Case {
    const char* what;
    // The list only refers to its entries. They live as long as the array below because the braces
    // initialise it directly; a Case copied out of this function would be left with dangling
    // entries.
    std::initializer_list<Entry> files;
    Paths want;
  };
  // The archive flag picks the default name: MES.ARC when set, START.MES when clear.
  // FILE.MES=SCR.ARC sets it, but the later ISARCMES=0 clears it, so START.MES is listed although
  // SCR.ARC exists. "+01 yes" counts as 1: a leading number is enough, and the rest is ignored.
  // For ivra the extras follow the script, hook.ini ahead of Misc/DATA2.BIN, and that order is
  // part of the expectation.
  const Case cases[] = {
      {"start script in a folder, found by its base name",
       {{"KZ3WIN.INI", "[CONFIG]\nTITLE=NELVISTA\nSTARTMES=mes\\begin.mes\n"}, {"BEGIN.MES", "s"}},
       {"KZ3WIN.INI", "BEGIN.MES"}},
      {"common start script",
       {{"KZ3WIN.INI", "[CONFIG]\nTITLE=NELVISTA\n[COMMON]\nSTARTMES=C.MES\n"}, {"c.mes", "s"}},
       {"KZ3WIN.INI", "c.mes"}},
      {"archive flag set by FILE.MES, cleared by a later ISARCMES 0",
       {{"KZ3WIN.INI", "[CONFIG]\nTITLE=NELVISTA\n[FILE]\nMES=SCR.ARC\n[ARC]\nISARCMES=0\n"},
        {"SCR.ARC", "a"}, {"START.MES", "s"}},
       {"KZ3WIN.INI", "START.MES"}},
      {"archive flag set by BARCMES +01",
       {{"KZ3WIN.INI", "[CONFIG]\nTITLE=NELVISTA\n[FILE]\nBARCMES=+01 yes\n"}, {"Mes.Arc", "a"}},
       {"KZ3WIN.INI", "Mes.Arc"}},
      {"morivanta uses MES.ARC by default",
       {{"KZ3WIN.INI", "[CONFIG]\nTITLE=\xe6\x9c\x88\xe5\xbd\xb1\xe5\x9d\x82\n"}, {"MES.ARC", "a"},
        {"START.MES", "s"}},
       {"KZ3WIN.INI", "MES.ARC"}},
      {"brenn95 start-up script in MES",
       {{"KZ3WIN.INI", "[CONFIG]\nSTARTUP=OPEN.MES\nTREE=1\n"}, {"mes/", ""}, {"mes/open.mes", "s"}},
       {"KZ3WIN.INI", "mes/open.mes"}},
      {"ivra in MISC with the Chinese extras",
       {{"KZ3WIN.INI", "[CONFIG]\nTITLE=[iv]\n[FILE]\nMES=MES.CHS\n"}, {"Misc/", ""},
        {"Misc/mes.chs", "a"}, {"Misc/DATA2.BIN", "b"}, {"hook.ini", "h"}},
       {"KZ3WIN.INI", "Misc/mes.chs", "hook.ini", "Misc/DATA2.BIN"}},
      {"missing script adds nothing",
       {{"KZ3WIN.INI", "[CONFIG]\nTITLE=NELVISTA\n"}},
       {"KZ3WIN.INI"}},
      {"two spellings of the script's name: neither is it",
       {{"KZ3WIN.INI", "[CONFIG]\nTITLE=NELVISTA\n"}, {"START.MES", "s"}, {"Start.mes", "s"}},
       {"KZ3WIN.INI"}},
      {"a folder by the script's name is not it",
       {{"KZ3WIN.INI", "[CONFIG]\nTITLE=NELVISTA\n"}, {"start.mes/", ""}},
       {"KZ3WIN.INI"}},
  };
  for (const Case& c : cases) {
    TempDir t;
    build(t, c.files);
    const DetectionResult r = detect(t.root());
    // A script that is missing, ambiguous or a folder only shortens the list; it does not undo the
    // detection.
    EXPECT_TRUE(r.detected) << c.what;
    EXPECT_EQ(r.identity_paths, c.want) << c.what;
  }
}

TEST(DetectIni, LinkedScriptRefusesTheFolder) {
  // Declared outside the loop so that the link's target exists throughout. The refusal then comes
  // from the link and not from a dangling target. The INI has been chosen before the script is
  // looked up, so config keeps its name.
  TempDir other;
  other.write("START.MES", "s");
  struct Case { const char* what; std::initializer_list<Entry> files; };
  const Case cases[] = {
      {"start script", {{"KZ3WIN.INI", "[CONFIG]\nTITLE=NELVISTA\n"},
                        {"START.MES", "->" + other.path("START.MES")}}},
      {"ivra extra", {{"KZ3WIN.INI", "[CONFIG]\nTITLE=[iv]\n[FILE]\nMES=MES.CHS\n"},
                      {"MISC/", ""}, {"MISC/MES.CHS", "a"}, {"HOOK.INI", "->MISC/MES.CHS"}}},
  };
  for (const Case& c : cases) {
    TempDir t;
    build(t, c.files);
    const DetectionResult r = detect(t.root());
    EXPECT_FALSE(r.detected) << c.what;
    EXPECT_EQ(r.profile, "") << c.what;
    EXPECT_EQ(r.config, "KZ3WIN.INI") << c.what;
  }
}

// --- File-set stage -------------------------------------------------------

TEST(DetectFileSet, Profiles) {
  // replace() swaps the eight filler bytes for sixteen, which makes eight two-byte characters. The
  // next string has seven kana, one fewer, followed by twelve Big5 characters, so the two sit on
  // either side of the limit at which Japanese wins.
  const std::string kana8 = std::string(8, '\x82').replace(0, 8, "\x82\xa0\x82\xa0\x82\xa0\x82\xa0"
                                                                 "\x82\xa0\x82\xa0\x82\xa0\x82\xa0");
  std::string kana7_big5_12;
  for (int i = 0; i < 7; ++i) kana7_big5_12 += "\x83\x40";
  for (int i = 0; i < 12; ++i) kana7_big5_12 += "\xa4\x40";
  std::string hangul12;
  for (int i = 0; i < 12; ++i) hangul12 += "\xb0\xa1";
  struct Case {
    const char* what;
    // Last component of the test folder's path. Some rules read the root's own name, such as
    // "game_tw" or "Game-DOS"; "g" is the neutral choice.
    std::string leaf;
    std::initializer_list<Entry> files;
    std::string want;
  };
  // Rows often differ from a neighbour in one file or in the root name, which isolates a rule. Two
  // spellings of kz3win.ini make it unusable for the INI stage, yet its presence at the top still
  // turns selvarinth-2021 into classic-pc98. A "(kr)" in the root name is ignored when the name
  // ends in .d88, while HAN.COM counts even under a .hdm name. In the text rows a.txt alone would
  // read as Chinese; b.doc adds eight kana and tips the result to classic-pc98.
  const Case cases[] = {
      {"installer description", "g", {{"glimt_inst.xml", "x"}}, "selvarinth-2021"},
      {"script and data archives", "g",
       {{"Script.arc", "a"}, {"DATA.ARC", "b"}, {"GLIMT.EXE", "x"}}, "selvarinth-2021"},
      {"script and data archives need evidence", "g", {{"script.arc", "a"}, {"data.arc", "b"}},
       ""},
      {"a kz3win.ini in a sub-folder is not seen", "g",
       {{"script.arc", "a"}, {"data.arc", "b"}, {"start.mes", "s"}, {"cfg/", ""},
        {"cfg/kz3win.ini", ""}},
       "selvarinth-2021"},
      {"an unusable kz3win.ini at the top is seen", "g",
       {{"script.arc", "a"}, {"data.arc", "b"}, {"start.mes", "s"}, {"KZ3WIN.INI", ""},
        {"kz3win.ini", ""}},
       "classic-pc98"},
      {"fenwin data", "g", {{"LIBDATA.DLL", "x"}}, "vadizi"},
      {"fenwin executable", "g", {{"VADIZI.EXE", "x"}, {"kz3.exp", "x"}}, "vadizi"},
      {"FM Towns", "g", {{"KZ3.EXP", "x"}, {"A.X", "x"}}, "classic-fmtowns"},
      {"X68000", "g", {{"KZ3.X", "x"}}, "classic-x68000"},
      {"X68000 name beside a Windows executable", "g", {{"kz3.x", "x"}, {"KZ3.EXE", "x"}},
       "classic-pc98"},
      {"Taiwanese font", "g", {{"KZ3.EXE", "x"}, {"BIG5.FNT", "x"}}, "classic-dos-tc"},
      {"Taiwanese root name", "game_tw", {{"KZ3.EXE", "x"}}, "classic-dos-tc"},
      {"Korean font name", "g", {{"KZ3.EXE", "x"}, {"hfont.fnt", "x"}}, "classic-dos-kr"},
      {"Korean root name", "pyolmang (kr)", {{"KZ3.EXE", "x"}}, "classic-dos-kr"},
      {"Korean root name on a disk image", "game (kr).d88", {{"KZ3.EXE", "x"}}, "classic-pc98"},
      {"Korean root name on a disk image with a strong marker", "game (kr).d88",
       {{"KZ3.EXE", "x"}, {"DOS4GW.EXE", "x"}}, "classic-dos"},
      {"Korean name on a disk image still counts", "x.hdm", {{"KZ3.EXE", "x"}, {"HAN.COM", "x"}},
       "classic-dos-kr"},
      {"not Korean: JIS font without a Korean one", "game_kr", {{"KZ3.EXE", "x"}, {"JIS.FNT", "x"}},
       "classic-pc98"},
      {"Korean text", "g", {{"KZ3.EXE", "x"}, {"readme.txt", hangul12}}, "classic-dos-kr"},
      {"Chinese text: 7 kana, 12 Big5", "g", {{"KZ3.EXE", "x"}, {"readme.txt", kana7_big5_12}},
       "classic-dos-tc"},
      {"Japanese text wins with 8 kana", "g",
       {{"KZ3.EXE", "x"}, {"a.txt", kana7_big5_12}, {"b.doc", kana8}}, "classic-pc98"},
      {"strong DOS marker", "g", {{"KZ3V.EXE", "x"}}, "classic-dos"},
      {"DOS in the root name", "Game-DOS", {{"KZ3.EXE", "x"}}, "classic-dos"},
      {"fallback", "g", {{"KZ3.EXE", "x"}}, "classic-pc98"},
      {"script and data evidence only", "g", {{"MES.ARC", "a"}, {"title.gp4", "b"}}, "classic-pc98"},
      {"disk marker", "g", {{"DISK1.DAT", std::string(29, ' ') + "KZ3"}}, "classic-pc98"},
  };
  for (const Case& c : cases) {
    TempDir t(c.leaf);
    build(t, c.files);
    const DetectionResult r = detect(t.root());
    EXPECT_EQ(r.profile, c.want) << c.what;
    // At this stage an empty profile means not detected, unlike the INI stage, where a game may be
    // detected without one.
    EXPECT_EQ(r.detected, !c.want.empty()) << c.what;
    // front() needs a non-empty list, so the refused row is kept out. With no INI to name, config
    // repeats the first identity path.
    if (!c.want.empty()) {
      EXPECT_FALSE(r.identity_paths.empty()) << c.what;
      EXPECT_EQ(r.config, r.identity_paths.front()) << c.what;
    }
  }
}

TEST(DetectFileSet, Refusals) {
  struct Case {
    const char* what;
    std::initializer_list<Entry> files;
  };
  // The xp3 file in sub/ is empty, so its name alone is enough to refuse the folder. A lone
  // picture.gp4 is no evidence, though title.gp4 beside MES.ARC is in the table above. The short
  // disk marker is 28 + 3 = 31 bytes, one less than the accepted size.
  const Case cases[] = {
      {"empty folder", {}},
      {"other engine at the top", {{"KZ3.EXE", "x"}, {"Data.xp3", "x"}}},
      {"other engine in a merged sub-folder", {{"KZ3.EXE", "x"}, {"sub/", ""}, {"sub/data.xp3", ""}}},
      {"no evidence", {{"readme.txt", "x"}, {"picture.gp4", "x"}}},
      {"disk marker too short", {{"disk1.dat", std::string(28, ' ') + "KZ3"}}},
      {"only links", {{"KZ3.EXE", "->/bin/sh"}}},
      {"identity files only in a sub-folder", {{"sub/", ""}, {"sub/KZ3.EXE", "x"}}},
      {"identity files only in a skipped sub-folder", {{"Save/", ""}, {"Save/MES.ARC", "x"},
                                                       {"Save/a.gp4", ""}}},
  };
  for (const Case& c : cases) {
    TempDir t;
    build(t, c.files);
    const DetectionResult r = detect(t.root());
    EXPECT_FALSE(r.detected) << c.what;
    EXPECT_EQ(r.profile, "") << c.what;
    EXPECT_EQ(r.config, "") << c.what;
    EXPECT_TRUE(r.identity_paths.empty()) << c.what;
  }
}

TEST(DetectFileSet, DiskMarkerAtThirtyTwoBytes) {
  TempDir t;
  // 29 spaces and "KZ3" make exactly 32 bytes, the smallest size accepted.
  build(t, {{"disk1.dat", std::string(29, ' ') + "KZ3"}});
  EXPECT_EQ(detect(t.root()).profile, "classic-pc98");
  TempDir q;
  // "QELSYS" and 26 zero bytes make 32 as well. A disk marker counts in a sub-folder even with
  // nothing at the top, whereas KZ3.EXE found only in a sub-folder does not.
  build(q, {{"sub/", ""}, {"sub/DISK1.SP", "QELSYS" + std::string(26, 0)}});
  EXPECT_EQ(detect(q.root()).identity_paths, (Paths{"sub/DISK1.SP"}));
}

TEST(DetectFileSet, SubFolderRules) {
  TempDir t;
  // Each decoy .dat would rank 2 and appear in the list if its folder or name were let through,
  // since a list may hold eight paths and only two are expected. The link to data/ must not bring
  // in MES.ARC a second time.
  build(t, {{"KZ3.EXE", "x"},
            {"Music/", ""}, {"Music/a.dat", ""},               // skipped by name
            {"App.contents/", ""}, {"App.contents/b.dat", ""},  // skipped by suffix
            {"cfg/", ""}, {"cfg/KZ3WIN.INI", ""}, {"cfg/c.dat", ""},  // another game's INI
            {"data/", ""}, {"data/MES.ARC", ""}, {"data/.hidden.dat", ""},
            {"data/setup.exe", ""}, {"data/tool.EXE", ""}, {"data/inner/", ""},
            {"exe/", ""}, {"exe/KZ3V.EXE", ""},  // identity in a sub-folder: top has one
            {"linkdir", "->data"}});
  const DetectionResult r = detect(t.root());
  EXPECT_EQ(r.profile, "classic-dos");  // the strong marker came from exe/
  EXPECT_EQ(r.identity_paths, (Paths{"KZ3.EXE", "data/MES.ARC"}));
}

TEST(DetectFileSet, SubFolderScanStopsAt1024Names) {
  TempDir t;
  t.write("MES.ARC", "a");
  t.mkdir_p("sub");
  for (int i = 0; i < 2048; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "sub/s%04d.mes", i);
    t.write(name);
  }
  // The scan takes names in directory order, which differs between file systems, so the
  // expectation is built from the real order and not from the numbers in the names.
  const std::vector<std::string> order = t.listed("sub");
  ASSERT_EQ(order.size(), 2048u);
  std::vector<std::string> collected(order.begin(), order.begin() + 1024);
  std::sort(collected.begin(), collected.end());
  // The selection shows the cap only when some of the seven smallest names
  // are listed past it (all but certain with half of them there).
  std::vector<std::string> all = order;
  std::sort(all.begin(), all.end());
  // When the seven smallest of all names are also the seven smallest of the first 1,024, a scan
  // without the cap would give the same list, and the case would prove nothing.
  if (std::equal(all.begin(), all.begin() + 7, collected.begin()))
    GTEST_SKIP() << "directory order put the smallest names first";
  Paths want = {"MES.ARC"};
  // MES.ARC and the .mes files all rank 2, and "MES.ARC" sorts before "sub/". It takes the first
  // of the eight places, which leaves seven for the sub-folder.
  for (int i = 0; i < 7; ++i) want.push_back("sub/" + collected[i]);
  EXPECT_EQ(detect(t.root()).identity_paths, want);
}

// --- Identity ranking -----------------------------------------------------

TEST(DetectIdentity, RanksAndOrder) {
  struct Case { std::string path; int rank; };
  // The rank depends on the base name, so "sub/Brenn_A" ranks like a file at the top. Extensions
  // count from the dot: ".mes" is rank 2, while "mes" without a dot is rank 3.
  const Case cases[] = {{"KZ3.EXE", 0}, {"sub/Brenn_A", 0}, {"START.MES", 1}, {"x/start.mes", 1},
                        {"MES.ARC", 2}, {"a.dat", 2}, {".mes", 2}, {"a.m", 3}, {"mes", 3},
                        {"readme.txt", 3}};
  for (const Case& c : cases) EXPECT_EQ(host_identity_path_rank(c.path), c.rank) << c.path;
  EXPECT_TRUE(host_identity_path_less("KZ3.EXE", "START.MES"));
  // Equal ranks are ordered without regard to case; in byte order 'B' (66) would come before 'a'
  // (97).
  EXPECT_TRUE(host_identity_path_less("a.dat", "B.DAT"));
  EXPECT_TRUE(host_identity_path_less("z.dat", "a.dat2"));  // rank 2 before rank 3
  EXPECT_FALSE(host_identity_path_less("B.DAT", "a.dat"));
}

TEST(DetectIdentity, Selection) {
  EXPECT_EQ(host_select_identity_paths({"readme.txt", "MES.ARC", "START.MES", "KZ3.EXE"}),
            (Paths{"KZ3.EXE", "START.MES", "MES.ARC", "readme.txt"}));
  // Executables in sub-folders are not candidates; at the top they rank 3.
  EXPECT_EQ(host_select_identity_paths({"Setup.exe", "inst/setup.EXE", "inst/a.b/c", "x/.h/y",
                                        ".hidden", "sub/v1.2/notes"}),
            (Paths{"inst/a.b/c", "Setup.exe", "sub/v1.2/notes"}));
  // Spellings that differ only in case collapse into a single entry.
  EXPECT_EQ(host_select_identity_paths({"MES.ARC", "mes.arc", "Mes.Arc"}), (Paths{"MES.ARC"}));
  Paths twelve;
  for (const char* n : {"kz3.exe", "kz3x.exe", "kz3v.exe", "kz2.exe", "kz.exe", "fen.exe",
                        "fenv.exe", "qun4.exe", "kz3.exp", "fen.exp", "pre.exp", "kz3.x"})
    twelve.push_back(n);
  // All twelve share one rank, so the alphabet decides and the list is cut at eight: kz3v.exe,
  // kz3x.exe, pre.exp and qun4.exe fall off. '.' sorts before letters and digits, hence fen.exe
  // before fenv.exe and kz.exe before kz2.exe.
  EXPECT_EQ(host_select_identity_paths(twelve),
            (Paths{"fen.exe", "fen.exp", "fenv.exe", "kz.exe", "kz2.exe", "kz3.exe", "kz3.exp",
                   "kz3.x"}));
  EXPECT_TRUE(host_select_identity_paths({}).empty());
}

// --- Entry and JSON -------------------------------------------------------

TEST(DetectEntry, RefusedRoots) {
  TempDir t;
  build(t, {{"KZ3.EXE", "x"}, {"sub/", ""}});
  t.symlink_to(t.root(), "self");
  // A bare relative name, a path with "..", a link to a good folder, a plain file, a missing path
  // and an empty string. The folder itself is detectable, as the last check shows, so the ".." and
  // link forms fail because of how the path is written.
  for (const std::string& root : {std::string("game"), t.root() + "/sub/..", t.path("self"),
                                  t.path("KZ3.EXE"), t.path("missing"), std::string()}) {
    DetectionResult r;
    // Filled beforehand to prove that a refusal resets every field and does not leave an earlier
    // result in place.
    r.profile = "stale";
    r.config = "stale";
    r.identity_paths = {"stale"};
    r.detected = true;
    EXPECT_EQ(host_detect_game(root, &r), Error::None) << root;
    EXPECT_FALSE(r.detected) << root;
    EXPECT_EQ(r.profile, "") << root;
    EXPECT_EQ(r.config, "") << root;
    EXPECT_TRUE(r.identity_paths.empty()) << root;
  }
  EXPECT_EQ(detect(t.root() + "/").profile, "classic-pc98");
}

// `count` empty files named by `pattern` and their number.
void write_numbered(const TempDir& t, const char* pattern, int count) {
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, pattern, i);
    t.write(name);
  }
}

TEST(DetectEntry, ListingStopsAt4096Names) {
  TempDir t;
  write_numbered(t, "g%04d.ini", 4100);
  // Only two files hold a recognised key: one listed beyond the cap with a
  // smaller name than one listed within it.
  const std::vector<std::string> order = t.listed();
  ASSERT_EQ(order.size(), 4100u);
  // Index 4096 is the first name past the cap. Fallback candidates are tried in sorted order, so
  // this smaller name would win if the scan went on; only the cap lets the greater one be chosen.
  const std::string& beyond = order[4096];
  auto within = std::find_if(order.begin(), order.begin() + 4096,
                             [&](const std::string& n) { return n > beyond; });
  ASSERT_NE(within, order.begin() + 4096);
  t.write(beyond, "[FILE]\nMES=A.ARC\n");
  t.write(*within, "[FILE]\nMES=B.ARC\n");
  // Writing content into existing files must not reorder the listing, or the two names could have
  // changed sides.
  ASSERT_EQ(t.listed(), order);
  EXPECT_EQ(detect(t.root()).config, *within);
}

// Where the name lists in the root folder (the count of names when absent).
size_t listed_at(const TempDir& t, const std::string& name) {
  const std::vector<std::string> order = t.listed();
  return size_t(std::find(order.begin(), order.end(), name) - order.begin());
}

// A spelling of the lower-case `name`: bit i of `variant` upper-cases its
// i-th letter.
std::string spelling(std::string name, unsigned variant) {
  // Only letters use up a bit; digits and the dot fail the test before bit++ runs. For
  // "kz3win.ini" and variant 5 (binary 101), k and w are raised and z is not, which gives
  // "Kz3Win.ini". Variant 0 returns the name unchanged.
  for (size_t i = 0, bit = 0; i < name.size(); ++i)
    if (name[i] >= 'a' && (variant >> bit++ & 1)) name[i] = static_cast<char>(name[i] - 32);
  return name;
}

// Two spellings of the lower-case `name` holding `text`, one listed within
// the first 4,096 names and one after them; false (and neither left) when
// directory order kept every spelling on one side.
bool spell_across_the_cap(const TempDir& t, const std::string& name, const std::string& text,
                          std::string* within, std::string* beyond) {
  within->clear();
  beyond->clear();
  // 256 variants are every spelling of kz3win.ini, which has eight letters; for scenario.ini they
  // vary the first eight of eleven. Each spelling has to be written before its place is known. The
  // first on each side is kept and further ones are deleted at once, so at most two remain.
  for (unsigned variant = 0; variant < 256 && (within->empty() || beyond->empty()); ++variant) {
    const std::string n = spelling(name, variant);
    t.write(n, text);
    std::string& slot = listed_at(t, n) < 4096 ? *within : *beyond;
    if (slot.empty())
      slot = n;
    else
      std::remove(t.path(n).c_str());
  }
  if (!within->empty() && !beyond->empty()) return true;
  for (const std::string* n : {within, beyond})
    if (!n->empty()) std::remove(t.path(*n).c_str());
  return false;
}

// The game INI is listed within the first 4,096 names; another spelling of
// it listed after them still makes the name ambiguous.
TEST(DetectEntry, IniSpellingPastTheListingCapStillCounts) {
  TempDir t;
  write_numbered(t, "z%04d.txt", 6000);
  std::string within, beyond;
  if (!spell_across_the_cap(t, "kz3win.ini", "[CONFIG]\nTITLE=NELVISTA\nSTARTMES=START.MES\n",
                            &within, &beyond))
    GTEST_SKIP() << "directory order kept the spellings together";
  // Adding the second spelling can move the first, so both places are checked again before the
  // detector runs.
  ASSERT_LT(listed_at(t, within), 4096u);
  ASSERT_GE(listed_at(t, beyond), 4096u);
  const DetectionResult r = detect(t.root());
  EXPECT_FALSE(r.detected);
  EXPECT_EQ(r.config, "");
  // Alone, the listed spelling is the game's INI.
  std::remove(t.path(beyond).c_str());
  EXPECT_EQ(detect(t.root()).config, within);
}

// Without a game INI among the first 4,096 names the rest of the folder is
// not read, but another INI found there is still looked up in all of it.
TEST(DetectEntry, OtherIniSpellingPastTheListingCapStillCounts) {
  TempDir t;
  write_numbered(t, "z%04d.txt", 6000);
  std::string within, beyond;
  if (!spell_across_the_cap(t, "scenario.ini", "[FILE]\nMES=A.ARC\n", &within, &beyond))
    GTEST_SKIP() << "directory order kept the spellings together";
  // Two spellings make the name ambiguous, and the empty .txt files are no evidence, so nothing is
  // reported until one spelling is removed.
  EXPECT_EQ(detect(t.root()).config, "");
  std::remove(t.path(beyond).c_str());
  EXPECT_EQ(detect(t.root()).config, within);
}

// The start script is looked up in the whole folder, also when it lists
// after the first 4,096 names, and another spelling of its name anywhere
// makes it ambiguous.
TEST(DetectEntry, StartScriptPastTheListingCap) {
  TempDir t;
  write_numbered(t, "z%04d.mes", 6000);
  std::string ini;
  for (unsigned variant = 0; variant < 256 && ini.empty(); ++variant) {
    const std::string name = spelling("kz3win.ini", variant);
    // Written empty at first, because the place in the listing has to be known before the script
    // can be chosen and named in the INI.
    t.write(name);
    if (listed_at(t, name) < 4096)
      ini = name;
    else
      std::remove(t.path(name).c_str());
  }
  if (ini.empty()) GTEST_SKIP() << "no spelling of the INI listed early";
  const std::string script = t.listed().back();
  ASSERT_GE(listed_at(t, script), 4096u);
  // The INI names the script in upper case while the file is lower case, so the lookup has to
  // ignore case. Writing the upper-case file afterwards creates the second spelling and drops the
  // script from the list.
  std::string upper = script;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  t.write(ini, "[CONFIG]\nTITLE=NELVISTA\nSTARTMES=" + upper + "\n");
  EXPECT_EQ(detect(t.root()).identity_paths, (Paths{ini, script}));
  t.write(upper, "s");
  EXPECT_EQ(detect(t.root()).identity_paths, (Paths{ini}));
}

TEST(DetectJson, ExactDocumentAndTruncation) {
  TempDir t;
  // The quote and the backslash in the file name must both come out escaped in the JSON.
  build(t, {{"KZ3.EXE", "x"}, {"a\"b\\c.dat", "x"}});
  char buf[512];
  ASSERT_EQ(host_plugin_detect(t.root().c_str(), nullptr, buf, sizeof buf), 0);
  const std::string want =
      "{\"engine\":\"kz3\",\"detected\":true,\"profile\":\"classic-pc98\",\"config\":\"KZ3.EXE\","
      "\"identityPaths\":[\"KZ3.EXE\",\"a\\\"b\\\\c.dat\"]}";
  EXPECT_EQ(std::string(buf), want);

  // One byte more than the text, for the terminating NUL: the smallest buffer that returns 0.
  std::vector<char> exact(want.size() + 1, 'X');
  EXPECT_EQ(host_plugin_detect(t.root().c_str(), nullptr, exact.data(), exact.size()), 0);
  EXPECT_EQ(std::string(exact.data()), want);
  // One byte less returns 1. The text loses its last character, but the buffer still ends in a
  // NUL; with a size of 1 the NUL is all that fits.
  std::vector<char> short_by_one(want.size(), 'X');
  EXPECT_EQ(host_plugin_detect(t.root().c_str(), nullptr, short_by_one.data(), short_by_one.size()),
            1);
  EXPECT_EQ(std::string(short_by_one.data()), want.substr(0, want.size() - 1));
  char one = 'X';
  EXPECT_EQ(host_plugin_detect(t.root().c_str(), nullptr, &one, 1), 1);
  EXPECT_EQ(one, 0);
}

TEST(DetectJson, UnrecognisedFoldersAndBadArguments) {
  TempDir t;
  char buf[256];
  // 0 means that the document was written in full, not that a game was found. An empty folder, a
  // refused title and a relative path all return 0 with detected false.
  ASSERT_EQ(host_plugin_detect(t.root().c_str(), nullptr, buf, sizeof buf), 0);
  EXPECT_STREQ(buf,
               "{\"engine\":\"kz3\",\"detected\":false,\"profile\":\"\",\"config\":\"\","
               "\"identityPaths\":[]}");
  t.write("KZ3WIN.INI", "[CONFIG]\nTITLE=Os-Trel\n");
  ASSERT_EQ(host_plugin_detect(t.root().c_str(), nullptr, buf, sizeof buf), 0);
  EXPECT_STREQ(buf,
               "{\"engine\":\"kz3\",\"detected\":false,\"profile\":\"\",\"config\":\"KZ3WIN.INI\","
               "\"identityPaths\":[]}");
  ASSERT_EQ(host_plugin_detect("relative/path", nullptr, buf, sizeof buf), 0);
  EXPECT_NE(std::string(buf).find("\"detected\":false"), std::string::npos);
  // -1 is kept for arguments that cannot be used: no root, no buffer, or a buffer of size 0, which
  // has no room even for the NUL.
  EXPECT_EQ(host_plugin_detect(nullptr, nullptr, buf, sizeof buf), -1);
  EXPECT_EQ(host_plugin_detect(t.root().c_str(), nullptr, nullptr, 10), -1);
  EXPECT_EQ(host_plugin_detect(t.root().c_str(), nullptr, buf, 0), -1);
}

}  // namespace
}  // namespace kz3
