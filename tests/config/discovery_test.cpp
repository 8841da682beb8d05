// INI discovery and game guessing through `main` on synthetic game folders:
// the candidate order and case variants, the positional INI file or folder,
// the title fallback, KZ3SDL2.INI, the executable, the guess and its
// failure messages, the default names.
#include <sys/stat.h>

#include <cstdint>
#include <optional>

#include "config_fixture.h"
#include "config/game_table.h"
#include "config/ini_load.h"

namespace kz3 {
namespace {

using testing::ConfigHarness;
using testing::TempFolders;
using testing::text_of;
using testing::write_file;

// Builds the expected usage text from the harness's own options, so a test compares what main
// printed with the text for that same run and not with a fixed copy.
std::string usage_of(const ConfigHarness& h) { return std::string(main_usage_text(h.options)); }

// Two candidates lie in the folder. kz3win.ini names another game, so a wrong order shows up as
// Nelvista, and reading both files would show up as a NELVISTA title in place of the English vexa
// one.
TEST(Discovery, CandidateOrderWins) {
  TempFolders dir;
  write_file("kz3win.ini", "[CONFIG]\nTITLE=NELVISTA\n");
  write_file("KZ3ENG.INI", "[CONFIG]\nSTARTMES=E.MES\n");
  ConfigHarness h;
  auto r = h.run({"bkz3-ios"});
  ASSERT_TRUE(r.ok()) << error_name(r.error) << h.con.err();
  EXPECT_EQ(text_of(r.value.config.ini_path), "./KZ3ENG.INI");
  // KZ3ENG.INI names no title: the English vexa title, then its guess.
  EXPECT_EQ(text_of(h.options.title), "VE-XA - The Girl Who Keeps the Lantern at the Far Shore");
  EXPECT_EQ(h.options.requested_game, GameId::Vexa);
  EXPECT_EQ(h.options.english_edition, 1);
  EXPECT_EQ(text_of(h.options.start_mes), "E.MES");
  EXPECT_FALSE(text_present(r.value.config.kz3sdl2_path));
}

// Neither file name is in all capitals, and the INI name mixes cases, so an exact comparison with
// KZ3WIN.INI or KZ3WIN.EXE fails on a case-sensitive file system. The paths come back in the
// spelling found on disk, with "./" in front.
TEST(Discovery, CaseVariantsAndTheExecutable) {
  TempFolders dir;
  write_file("Kz3Win.Ini", "[CONFIG]\nTITLE=SIRENHAL\n");
  write_file("kz3win.exe", "MZ");
  ConfigHarness h;
  auto r = h.run({"bkz3-ios"});
  ASSERT_TRUE(r.ok()) << error_name(r.error) << h.con.err();
  EXPECT_EQ(text_of(r.value.config.ini_path), "./Kz3Win.Ini");
  EXPECT_EQ(text_of(h.options.executable_path), "./kz3win.exe");
  // The runtime game and the profile are set after the game was accepted, so these two lines show
  // that main went past the guess and finished the selection.
  EXPECT_EQ(h.options.runtime_game, GameId::Sirenhal);
  EXPECT_EQ(h.profile.game, GameId::Sirenhal);
}

TEST(Discovery, NoExecutableLeavesNone) {
  TempFolders dir;
  write_file("KZ3WIN.INI", "[CONFIG]\nTITLE=SIRENHAL\n");
  // The name starts like the executable's but goes on after .EXE, so a search that compares just
  // the beginning would wrongly take it.
  write_file("KZ3WIN.EXE.bak", "MZ");
  ConfigHarness h;
  // A path is planted beforehand. Without it the test would pass even if main left the field
  // alone; with it, main has to clear the old value when no executable is found.
  ASSERT_EQ(config_set_string(h.options, h.options.executable_path, "stale", false),
            Error::None);
  ASSERT_TRUE(h.run({"bkz3-ios"}).ok());
  EXPECT_FALSE(text_present(h.options.executable_path));
}

// The executable's name comes from the INI file's name: game.exe.ini without its last extension is
// game.exe, which then matches GAME.EXE whatever the case. The KZ3WIN.INI in the outer folder
// names Nelvista, so getting Vorimel proves that the positional file replaces the candidate
// search.
TEST(Discovery, PositionalIniFileNamesTheExecutable) {
  TempFolders dir;
  mkdir("sub", 0755);
  write_file("sub/game.exe.ini", "[CONFIG]\nTITLE=VORIMEL\n");
  write_file("sub/GAME.EXE", "MZ");
  write_file("KZ3WIN.INI", "[CONFIG]\nTITLE=NELVISTA\n");
  ConfigHarness h;
  const std::string path = dir.game + "/sub/game.exe.ini";
  auto r = h.run({"bkz3-ios", path});
  ASSERT_TRUE(r.ok()) << error_name(r.error) << h.con.err();
  // main moves into the INI file's folder. From there the INI path is the bare file name and the
  // executable is found relative to the new current directory, although the argument was an
  // absolute path.
  EXPECT_EQ(dir.cwd(), dir.game + "/sub");
  EXPECT_EQ(text_of(r.value.config.ini_path), "game.exe.ini");
  EXPECT_EQ(text_of(h.options.executable_path), "./GAME.EXE");
  EXPECT_EQ(h.options.requested_game, GameId::Vorimel);
}

// A positional file needs neither a candidate's name nor the .ini extension. Its path is kept as
// given, without the "./" that a discovered candidate gets, and there is no directory part to
// change into.
TEST(Discovery, PositionalFileWithoutDirectoryPart) {
  TempFolders dir;
  write_file("custom.cfg", "[CONFIG]\nTITLE=NELVISTA\n");
  ConfigHarness h;
  auto r = h.run({"bkz3-ios", "custom.cfg"});
  ASSERT_TRUE(r.ok()) << error_name(r.error) << h.con.err();
  EXPECT_EQ(text_of(r.value.config.ini_path), "custom.cfg");
  EXPECT_EQ(h.options.requested_game, GameId::Nelvista);
}

// None of these INI files has a TITLE key. The title then comes from the INI file's own name
// (pallowyn.ini, KZWIN.INI) or from an archive name under [FILE], and the ordinary guess turns
// that title into the game. PIC=x.MMO.arc, for example, gives SELVARINT_RKT and so SelvarinthRkt.
TEST(Discovery, TitleFallbacks) {
  struct Case {
    const char* file;
    const char* ini;
    const char* title;
    GameId game;
  };
  const Case cases[] = {
      {"pallowyn.ini", "[ENV]\nKETTEI=1\n", "灰燈", GameId::Pallowen},
      {"KZWIN.INI", "", "灰燈", GameId::Pallowen},
      {"KZ3WIN.INI", "[FILE]\nMES=DATA/ZMES.ARC\n",
       "VE-XA - The Girl Who Keeps the Lantern at the Far Shore", GameId::Vexa},
      {"KZ3WIN.INI", "[FILE]\nPIC=CG_GCC.ARC\n", "MORIVANTA2_SP", GameId::Morivanta2Sp},
      {"KZ3WIN.INI", "[FILE]\nPIC=x.MMO.arc\n", "SELVARINT_RKT", GameId::SelvarinthRkt},
  };
  for (const Case& c : cases) {
    // Each case needs its own folder: an INI file left over from an earlier row could win the
    // candidate search and hide the one under test.
    TempFolders dir;
    write_file(c.file, c.ini);
    ConfigHarness h;
    auto r = h.run({"bkz3-ios"});
    ASSERT_TRUE(r.ok()) << c.file << error_name(r.error) << h.con.err();
    EXPECT_EQ(text_of(h.options.title), c.title) << c.ini;
    EXPECT_EQ(h.options.requested_game, c.game) << c.ini;
  }
}

// The first INI file has no title and would fail without the option, as the "missing title" row of
// FolderWithoutAGame shows; here --game supplies the title too. The second has a title that points
// to Nelvista, and the option still wins.
TEST(Discovery, GameOptionGivesTheTitleAndSkipsTheGuess) {
  TempFolders dir;
  write_file("KZ3WIN.INI", "[ENV]\nKETTEI=1\n");
  ConfigHarness h;
  auto r = h.run({"bkz3-ios", "--game=tesparole"});
  ASSERT_TRUE(r.ok()) << error_name(r.error) << h.con.err();
  EXPECT_EQ(text_of(h.options.title), "ゆうべの渡り鳥");

  TempFolders other;
  write_file("KZ3WIN.INI", "[CONFIG]\nTITLE=NELVISTA\n");
  ConfigHarness g;
  r = g.run({"bkz3-ios", "--game=pallowen"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(g.options.requested_game, GameId::Pallowen);
  EXPECT_EQ(g.profile.game, GameId::Pallowen);
}

TEST(Discovery, TitleGuesses) {
  struct Case {
    const char* title;  // as written in the INI file
    GameId game;
    uint8_t english;
  };
  // The escaped rows are not valid UTF-8, while EveryGuessedTitle writes its titles as UTF-8, so
  // together the two tests require the loader to accept both forms. Blanks around VE-XA do not
  // prevent the match.
  const Case cases[] = {
      {"VE-XA (English)", GameId::Vexa, 1},
      {"  VE-XA  ", GameId::Vexa, 1},
      {"\x81\x60\x89\x93\x82\xa2\x8a\xdd\x95\xd3\x82\xc5\x93\x94\x82\xf0\x8e\xe7\x82\xe9"
       "\x8f\xad\x8f\x97\x81\x60",
       GameId::Vexa, 0},
      {"\x8c\x8e\x89\x65\x8d\xe2", GameId::Morivanta, 0},
      {"Brenn98", GameId::Brenn, 0},
      {"[iv]", GameId::Ivra, 0},
      {"SELVARINT_RKT", GameId::SelvarinthRkt, 0},
      {"\xc0\xcd\xde\xd9\xc6\xb6", GameId::Tavernoki, 0},
  };
  for (const Case& c : cases) {
    TempFolders dir;
    // The lines end in CR LF here. A CR left at the end of the value would become part of the
    // title and break an exact match such as "[iv]".
    write_file("KZ3WIN.INI", std::string("[CONFIG]\r\nTITLE=") + c.title + "\r\n");
    ConfigHarness h;
    auto r = h.run({"bkz3-ios"});
    ASSERT_TRUE(r.ok()) << c.title << error_name(r.error) << h.con.err();
    EXPECT_EQ(h.options.requested_game, c.game) << c.title;
    EXPECT_EQ(h.options.english_edition, c.english) << c.title;
  }
}

// Engine main's whole title list, each title exactly as written: the game it
// names (Os-Trel's game has no profile), and titles only the plug-in's
// detector knows, which main does not guess.
TEST(Discovery, EveryGuessedTitle) {
  struct Case {
    const char* title;
    std::optional<GameId> game;  // none: "UndetectedGame"
    uint8_t english;
  };
  // The first two rows look alike but use different wave characters, and both have to be listed.
  // The last rows are near misses: 残灯 is just the start of 残灯９８, so a matching beginning is not
  // enough to name a game.
  const Case cases[] = {
      {"～遠い岸辺で灯を守る少女～", GameId::Vexa, 0},
      {"〜遠い岸辺で灯を守る少女〜", GameId::Vexa, 0},
      {"遠い岸辺で灯を守る少女VE-XA", GameId::Vexa, 0},
      {"VE-XA - The Girl Who Keeps the Lantern at the Far Shore", GameId::Vexa, 1},
      {"ﾀﾍﾞﾙﾆｶ", GameId::Tavernoki, 0},
      {"ﾀﾍﾞﾙﾆｶ2", GameId::Tavernoki2, 0},
      {"残灯９８", GameId::Brenn, 0},
      {"Brenn98", GameId::Brenn, 0},
      {"NELVISTA", GameId::Nelvista, 0},
      {"SELVARINT", GameId::Selvarinth, 0},
      {"Selvarinth", GameId::Selvarinth, 0},
      {"SELVARINT_RKT", GameId::SelvarinthRkt, 0},
      {"星見坂オリジナル版", GameId::SelvarinthRkt, 0},
      {"星見坂 オリジナル版", GameId::SelvarinthRkt, 0},
      {"星見坂２", GameId::Selvarinth2, 0},
      {"Os-Trel", GameId::Ostrel, 0},
      {"月影坂", GameId::Morivanta, 0},
      {"灰燈", GameId::Pallowen, 0},
      {"[iv]", GameId::Ivra, 0},
      {"VORIMEL", GameId::Vorimel, 0},
      {"風鈴", GameId::Vorimel, 0},
      {"ゆうべの渡り鳥", GameId::Tesparole, 0},
      {"TESPAROLE", GameId::Tesparole, 0},
      {"遥かな灯火", GameId::Sirenhal, 0},
      {"SIRENHAL", GameId::Sirenhal, 0},
      {"残灯", std::nullopt, 0},
      {"BRENN", std::nullopt, 0},
      {"Selvarinth 2", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    TempFolders dir;
    write_file("KZ3WIN.INI", std::string("[CONFIG]\nTITLE=") + c.title + "\n");
    ConfigHarness h;
    auto r = h.run({"bkz3-ios"});
    // The run's result is not asserted because some rows end in an error. Ostrel and Tavernoki2
    // are refused under the default options, yet config_set_game records the requested game before
    // refusing, so the guess can still be checked here.
    EXPECT_EQ(h.options.requested_game, c.game) << c.title;
    EXPECT_EQ(h.options.english_edition, c.english) << c.title;
    if (!c.game) EXPECT_EQ(h.con.err(), "Error: No game specified") << c.title;
  }
}

TEST(Discovery, GuessedGameThatIsNotSupported) {
  TempFolders dir;
  // The final digit is written as \x32 because a hex escape takes in all hex digits that follow: a
  // plain 2 after \xb6 would be read as the single escape \xb62.
  write_file("KZ3WIN.INI", "[CONFIG]\nTITLE=\xc0\xcd\xde\xd9\xc6\xb6\x32\n");
  ConfigHarness h;
  auto r = h.run({"bkz3-ios"});
  EXPECT_EQ(r.error, Error::ExitRequested);
  EXPECT_EQ(h.con.err(), "Game \"tavernoki2\" not supported");
  EXPECT_EQ(h.con.status(), 1u);
}

TEST(Discovery, UndetectedGameListsTheNames) {
  TempFolders dir;
  write_file("KZ3WIN.INI", "[CONFIG]\nTITLE=Something Else\n");
  ConfigHarness h;
  auto r = h.run({"bkz3-ios"});
  EXPECT_EQ(r.error, Error::ExitRequested);
  std::string want = usage_of(h) + "\nValid game names are:\n";
  // Ids are padded to 11 columns: "vexa" has 4 characters and gets 7 spaces. The size test is
  // needed because the subtraction is unsigned and would wrap to a huge count for an id longer
  // than 11.
  for (const GameTableEntry& g : kGameTable)
    want += "    " + std::string(g.id) + std::string(g.id.size() < 11 ? 11 - g.id.size() : 0, ' ') +
            " - " + std::string(g.title) + "\n";
  // The English edition has no row in kGameTable, so its line is added by hand after the loop.
  want += "    vexa-eng    - English translation of VE-XA\n\n";
  EXPECT_EQ(h.con.out(), want);
  // One line is also spelled out in full, so that a mistake shared by the loop above and the
  // printed list cannot go unnoticed.
  EXPECT_NE(h.con.out().find("\n    vexa        - 遠い岸辺で灯を守る少女VE-XA (クエルvintalia)\n"),
            std::string::npos);
  EXPECT_EQ(h.con.err(), "Error: No game specified");
  EXPECT_EQ(h.con.status(), 1u);
}

// A folder the command line cannot make a game of: the usage text, the
// error line and exit status 1.
TEST(Discovery, FolderWithoutAGame) {
  struct Case {
    const char* what;
    const char* file;
    const char* content;
    const char* err;
    size_t fatal_texts;  // SIZE_MAX: not checked
  };
  // The first row's content is the same as that of pallowyn.ini in TitleFallbacks. Under the name
  // KZ3WIN.INI it gives no title, so there is nothing to guess from.
  const Case cases[] = {
      {"missing title", "KZ3WIN.INI", "[ENV]\nKETTEI=1\n",
       "Error: Unable to detect game, and --game option not given.\n", SIZE_MAX},
      {"no candidate", "README.TXT", "",
       "Error: Couldn't find KZ3WIN.INI (not a game directory?)\n", 1},
  };
  for (const Case& c : cases) {
    TempFolders dir;
    write_file(c.file, c.content);
    ConfigHarness h;
    auto r = h.run({"bkz3-ios"});
    EXPECT_EQ(r.error, Error::ExitRequested) << c.what;
    EXPECT_EQ(h.con.out(), usage_of(h) + "\n") << c.what;
    EXPECT_EQ(h.con.err(), c.err) << c.what;
    if (c.fatal_texts != SIZE_MAX) {
      ASSERT_EQ(h.con.fatal_texts.size(), c.fatal_texts) << c.what;
    }
    EXPECT_EQ(h.con.status(), 1u) << c.what;
  }
}

TEST(Discovery, PositionalPathErrors) {
  TempFolders dir;
  {
    ConfigHarness h;
    const std::string missing = dir.base + "/nowhere";
    auto r = h.run({"bkz3-ios", missing});
    EXPECT_EQ(r.error, Error::ExitRequested);
    EXPECT_EQ(h.con.out(), usage_of(h) + "\n");
    EXPECT_EQ(h.con.err(),
              "Error: Couldn't read \"" + missing + "\": No such file or directory\n");
    EXPECT_EQ(h.con.status(), 1u);
  }
  {
    // A FIFO exists and can be examined, but opening one for reading normally blocks until a
    // writer appears. The file type therefore has to be checked before the open, or this test
    // would hang.
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    ConfigHarness h;
    auto r = h.run({"bkz3-ios", "pipe"});
    EXPECT_EQ(r.error, Error::ExitRequested);
    EXPECT_EQ(h.con.out(), usage_of(h) + "\n");
    EXPECT_EQ(h.con.err(), "Error: \"pipe\" isn't a regular file or directory\n");
  }
}

// A positional directory becomes the current directory, and the candidate search then runs inside
// it. The space in its name checks that the path is used whole.
TEST(Discovery, DirectoryOfTheGame) {
  TempFolders dir;
  const std::string game = dir.base + "/Game Folder";
  mkdir(game.c_str(), 0755);
  write_file(game + "/KZ3WIN.INI", "[CONFIG]\nTITLE=NELVISTA\n");
  ConfigHarness h;
  auto r = h.run({"bkz3-ios", game});
  ASSERT_TRUE(r.ok()) << error_name(r.error) << h.con.err();
  EXPECT_EQ(dir.cwd(), game);
  EXPECT_EQ(h.options.requested_game, GameId::Nelvista);
}

TEST(Discovery, Kz3Sdl2AppliesAfterTheGameFile) {
  TempFolders dir;
  write_file("KZ3WIN.INI",
             "[CONFIG]\nTITLE=NELVISTA\n[KZ3SDL2]\nFONTFACE=1\nTEXTHOOKSTDOUT=1\n");
  // This file is applied second: its FONTFACE=2 replaces the game file's 1, while TEXTHOOKSTDOUT,
  // which it does not mention, keeps the value 1. The bad DEADZONE brings a warning and does not
  // stop the run.
  write_file("kz3sdl2.ini", "[KZ3SDL2]\nFONTFACE=2\n[CONTROLLER]\nDEADZONE=2\n");
  ConfigHarness h;
  auto r = h.run({"bkz3-ios"});
  ASSERT_TRUE(r.ok()) << error_name(r.error) << h.con.err();
  EXPECT_EQ(text_of(r.value.config.kz3sdl2_path), "./kz3sdl2.ini");
  EXPECT_EQ(h.options.font_face, 2);
  EXPECT_EQ(h.options.texthook_stdout, 1);
  EXPECT_EQ(h.con.err(),
            "*WARNING*(main:cfg_handler:238): Invalid value for CONTROLLER.DEADZONE: \"2\"\n");
}

// An archive that is switched on without a name gets a default one, and ARCDATANAME shows that a
// given name is kept. The Effect slot's default is BGM.ARC, not a name of its own, and VoiceSub
// stays without a name even when enabled because it has no default.
TEST(Discovery, DefaultNames) {
  TempFolders dir;
  write_file("KZ3WIN.INI",
             "[CONFIG]\nTITLE=NELVISTA\n[FILE]\nbARCEFFECT=1\nbARCBG=1\nbARCVOICESUB=1\n"
             "bARCDATA=1\nARCDATANAME=D2.ARC\n");
  ConfigHarness h;
  ASSERT_TRUE(h.run({"bkz3-ios"}).ok());
  const EngineOptions& o = h.options;
  EXPECT_EQ(text_of(o.start_mes), "START.MES");
  EXPECT_EQ(text_of(o.slot(ArchiveSlot::Effect).name), "BGM.ARC");
  EXPECT_EQ(text_of(o.slot(ArchiveSlot::Bg).name), "BG.ARC");
  EXPECT_EQ(text_of(o.slot(ArchiveSlot::Data).name), "D2.ARC");
  EXPECT_FALSE(text_present(o.slot(ArchiveSlot::VoiceSub).name));
  EXPECT_FALSE(text_present(o.slot(ArchiveSlot::Mes).name));  // not enabled
}

// No archive is switched on in this INI file. Selecting morivanta enables the slots, which is why
// Mes and Voice2 get names, while the VOICE key takes precedence over the default EVENT.ARC.
TEST(Discovery, MorivantaVoiceArchives) {
  TempFolders dir;
  write_file("KZ3WIN.INI", "[CONFIG]\nTITLE=\x8c\x8e\x89\x65\x8d\xe2\n[FILE]\nVOICE=V.ARC\n");
  ConfigHarness h;
  ASSERT_TRUE(h.run({"bkz3-ios"}).ok());
  EXPECT_EQ(text_of(h.options.slot(ArchiveSlot::Voice).name), "V.ARC");
  EXPECT_EQ(text_of(h.options.slot(ArchiveSlot::Voice2).name), "EVERY.ARC");
  EXPECT_EQ(text_of(h.options.slot(ArchiveSlot::Mes).name), "MES.ARC");
}

TEST(Discovery, UnknownKeysWarnAndTheRunGoesOn) {
  TempFolders dir;
  write_file("KZ3WIN.INI", "[CONFIG]\nTITLE=NELVISTA\n[ARC]\nFoo=1\n");
  ConfigHarness h;
  auto r = h.run({"bkz3-ios"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(h.con.err(), "*WARNING*(main:cfg_handler:324): Unknown INI value: ARC.Foo\n");
  // main puts the caller's hook back.
  EXPECT_EQ(h.options.diag_hook.fn, cfg_handler_cb);
}

// Appends to the string instead of replacing it, so a second report would lengthen the text and
// fail the comparison in the test below.
void record_report(void* ctx, const FileReport& r) {
  *static_cast<std::string*>(ctx) += std::to_string(r.kind) + ":" + std::string(r.path);
}

TEST(IniLoad, OpenFailureIsReported) {
  TempFolders dir;
  ConfigHarness h;
  std::string reports;
  FileOps ops;
  ops.fac = &h.fac;
  ops.report_ctx = &reports;
  ops.report = record_report;
  EXPECT_EQ(ini_load_file(ops, h.options, "./MISSING.INI"), Error::IniOpenFailed);
  EXPECT_EQ(reports, "4:./MISSING.INI");

  // Through main's reporter the message is the fatal one.
  main_report_file_error(h.loader, FileReport{"./MISSING.INI", ENOENT, 4});
  // The console is compared as a whole, so this also shows that ini_load_file printed nothing
  // itself: it passes the failure to the report hook and returns the error.
  EXPECT_EQ(h.con.err(), "Failed to read INI file \"./MISSING.INI\"\n");
  EXPECT_EQ(h.con.out(), "");
  // The reporter leaves its error in the loader's sticky slot, where the caller can read it after
  // the report.
  EXPECT_EQ(config_loader_sticky(h.loader), Error::ExitRequested);
}

// No directory is changed here; the reports are made by hand with kind 2. The loader h has a
// positional path and g has none, and that difference selects which of the two source positions
// the message names.
TEST(IniLoad, ChdirReportNamesItsLine) {
  ConfigHarness h;
  ASSERT_EQ(config_set_string(h.options, h.loader.positional_path, "/p", false), Error::None);
  main_report_file_error(h.loader, FileReport{"/p", ENOENT, 2});
  ConfigHarness g;
  main_report_file_error(g.loader, FileReport{"/q", ENOTDIR, 2});
  EXPECT_EQ(h.con.err(), "*ERROR*(main:main:611): chdir(\"/p\"): No such file or directory\n");
  EXPECT_EQ(g.con.err(), "*ERROR*(main:main:618): chdir(\"/q\"): Not a directory\n");
}

}  // namespace
}  // namespace kz3
