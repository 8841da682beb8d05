// kz3-host as a user meets it on the demo games: default save folders that
// never mix, profiles that are checked, errors that say why (folders it
// cannot write refused before the session starts), --frames bounding a game
// that waits, each line once and the desktop's own lines left to the
// runtime log, a line whose glyphs the font lacks said, nothing from a game
// file reaching the terminal raw, exit statuses for signals, and
// `scripts/run play` taking paths from the folder the user typed them in.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using namespace kz3::e2e;
using kz3::testing::list_dir;

// kz3-host with `args` and the environment changes `env` (as `env` takes
// them, e.g. "-u HOME XDG_DATA_HOME=/x"), its output in files of `f`.
HostRun host(const E2eFolder& f, const std::string& args, const std::string& env = "") {
  HostRun r;
  r.status = run_command("env " + env + " " + KZ3_HOST_TOOL + " " + args + " >" + f.root +
                         "/out.txt 2>" + f.root + "/err.txt");
  r.out = read_file(f.root + "/out.txt");
  r.err = read_file(f.root + "/err.txt");
  return r;
}

// The value of the "save DIR" line kz3-host printed.
std::string save_line(const HostRun& r) {
  const size_t at = r.out.find("save ");
  if (at == std::string::npos || (at > 0 && r.out[at - 1] != '\n')) return "";
  return r.out.substr(at + 5, r.out.find('\n', at) - at - 5);
}

std::string play_demo(const E2eFolder& f, const std::string& demo) {
  const std::string base = f.demos + "/" + demo;
  return "play " + base + "/game --input " + base + "/input.txt";
}

// --- the default save folder --------------------------------------------------

TEST(HostSaves, GamesInFoldersOfTheSameNameKeepTheirOwnSaves) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const std::string data = f.root + "/data";
  // Every demo's folder is named "game": vorimel saves 4,096 bytes, tesparole 8,192.
  const HostRun a = host(f, play_demo(f, "vorimel"), "XDG_DATA_HOME=" + data);
  ASSERT_EQ(a.status, 0) << a.out << a.err;
  const HostRun b = host(f, play_demo(f, "tesparole"), "XDG_DATA_HOME=" + data);
  ASSERT_EQ(b.status, 0) << b.out << b.err;
  const std::string save_a = save_line(a), save_b = save_line(b);
  const std::regex form(data + "/kz3/saves/game-[0-9a-f]{8}");
  EXPECT_TRUE(std::regex_match(save_a, form)) << a.out;
  EXPECT_TRUE(std::regex_match(save_b, form)) << b.out;
  EXPECT_NE(save_a, save_b);
  EXPECT_EQ(file_size(save_a + "/FLAG01"), 4096u);
  EXPECT_EQ(file_size(save_b + "/FLAG01"), 8192u);
  // The same game folder, named another way, keeps its folder.
  const HostRun again = host(f, "play " + f.demos + "/vorimel/../vorimel/game --frames 1",
                             "XDG_DATA_HOME=" + data);
  EXPECT_EQ(save_line(again), save_a) << again.out << again.err;
}

TEST(HostSaves, HomeWhenXdgDataHomeIsNotAnAbsolutePath) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const std::string home = f.root + "/home";
  // A save folder of the old form is left as it is.
  const std::string old = home + "/.local/share/kz3/saves/game";
  ASSERT_EQ(run_command("mkdir -p " + old + " && printf keep >" + old + "/FLAG01"), 0);
  const HostRun r = host(f, play_demo(f, "vorimel"), "HOME=" + home + " XDG_DATA_HOME=relative");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(save_line(r).rfind(home + "/.local/share/kz3/saves/game-", 0), 0u) << r.out;
  EXPECT_EQ(file_size(save_line(r) + "/FLAG01"), 4096u);
  EXPECT_EQ(read_file(old + "/FLAG01"), "keep");
}

TEST(HostSaves, WithoutHomeAskForSave) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const HostRun r = host(f, play_demo(f, "vorimel"), "-u HOME -u XDG_DATA_HOME");
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("--save"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("log "), std::string::npos) << "a session started: " << r.out;
}

// --- profiles -----------------------------------------------------------------

TEST(HostProfiles, UnknownProfilesAreRefusedWithTheValidNames) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const std::string base = f.demos + "/vorimel";
  for (const std::string& command :
       {"play " + base + "/game --save " + base + "/save --profile Vorimel",
        "play " + base + "/game --save " + base + "/save --profile no-such-game",
        "saves " + base + "/save --profile Vorimel"}) {
    SCOPED_TRACE(command);
    const HostRun r = host(f, command);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("unknown profile"), std::string::npos) << r.err;
    for (const char* name : {"vorimel", "tavernoki", "selvarinth-rkt", "classic-pc98"})
      EXPECT_NE(r.err.find(name), std::string::npos) << name << " is not listed: " << r.err;
    EXPECT_EQ(r.out.find("log "), std::string::npos) << "a session started: " << r.out;
  }
}

TEST(HostProfiles, AnUndeterminedProfileSaysWhatWasLookedFor) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  ASSERT_EQ(run_command("mkdir -p " + f.root + "/empty"), 0);
  const HostRun r = host(f, "play " + f.root + "/empty --save " + f.root + "/save");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  for (const char* what : {"KZ3WIN.INI", "pallowyn.ini", "--profile", "vorimel", "ivra"})
    EXPECT_NE(r.err.find(what), std::string::npos) << what << ": " << r.err;
}

// --- what detection says -------------------------------------------------------

// START.MES of the classic-statement demo made to fail with StackOverflow
// (blocks nested past the walker's depth): at once, or after "Hello" and
// the page wait that the input file's click ends (a full-width space,
// 0x61 0x40, ends the wait's empty operand list).
std::string overflowing_start(bool after_confirm) {
  const std::string start = after_confirm ? std::string("\x02\x00\x06Hello\x06\x16\x61\x40", 12)
                                          : std::string("\x02\x00", 2);
  return start + std::string(70, '\x01') + std::string(1, '\0');
}

// `detect` and `play` name the profile and the file that decided it; a game
// that stops with an error before any input reached it, played on a profile
// given with --profile that detection does not name, or on one guessed from
// the folder's files, says what the folder was detected as before the
// error's name. A profile its configuration file names, or one given that
// detection names too, and a failure after the input file's click, say
// nothing of it.
TEST(HostDetection, AFolderPlayedAsAnotherGameSaysWhatItWasDetectedAs) {
  struct Case {
    const char* what;
    const char* demo;
    std::string removed, start_mes;  // a game file removed; START.MES replaced
    std::string options;
    std::string played;              // the profile line of the standard output
    std::string hint;                // before the error; empty: no hint
    std::string error;               // the runtime's error name
  };
  const std::vector<Case> cases = {
      {"vorimel without its configuration file", "vorimel", "KZ3WIN.INI", "", "",
       "profile classic-pc98 (detected from BG.ARC)",
       "kz3-host: detected as classic-pc98 from BG.ARC; give --profile", "EntryScriptNotFound"},
      {"the classic demo played as vorimel", "classic", "", "", " --profile vorimel",
       "profile vorimel (given with --profile; detected as classic-pc98 from QELSYS.DAT)",
       "kz3-host: played as vorimel (given with --profile), but detected as classic-pc98 from "
       "QELSYS.DAT; give --profile",
       "Couldn't find KZ3WIN.INI"},
      {"a guessed profile failing at once", "classic-statement", "", overflowing_start(false), "",
       "profile classic-x68000 (detected from KZ3.X)",
       "kz3-host: detected as classic-x68000 from KZ3.X; give --profile", "StackOverflow"},
      {"a guessed profile failing after the click", "classic-statement", "",
       overflowing_start(true), "", "profile classic-x68000 (detected from KZ3.X)", "",
       "StackOverflow"},
      {"a profile the configuration file names", "vorimel", "MES.ARC", "", "",
       "profile vorimel (detected from KZ3WIN.INI)", "", "MessageArchiveOpenFailed"},
      {"--profile naming the detected game", "vorimel", "MES.ARC", "", " --profile vorimel",
       "profile vorimel (given with --profile; detected as vorimel from KZ3WIN.INI)", "",
       "MessageArchiveOpenFailed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    E2eFolder f;
    ASSERT_TRUE(f.made);
    const std::string base = f.demos + "/" + c.demo;
    if (!c.removed.empty()) ASSERT_EQ(std::remove((base + "/game/" + c.removed).c_str()), 0);
    if (!c.start_mes.empty()) kz3::testing::write_file(base + "/game/START.MES", c.start_mes);
    const HostRun r = host(f, play_demo(f, c.demo) + " --save " + base + "/save" + c.options);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(c.played + "\n"), std::string::npos) << r.out;
    const size_t error = r.err.find(c.error);
    EXPECT_NE(error, std::string::npos) << r.err;
    if (c.hint.empty()) {
      EXPECT_EQ(r.err.find("give --profile"), std::string::npos) << r.err;
    } else {
      EXPECT_LT(r.err.find(c.hint), error) << r.err;
    }
  }
}

// `detect` prints the JSON on its standard output and says in words which
// file decided; every classic demo is detected as the profile the README
// plays it under.
TEST(HostDetection, DetectNamesTheFileThatDecided) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  struct Case {
    const char* demo;
    const char* profile;
    const char* file;
  };
  const Case cases[] = {{"vorimel", "vorimel", "KZ3WIN.INI"},
                        {"classic", "classic-pc98", "QELSYS.DAT"},
                        {"classic-statement", "classic-x68000", "KZ3.X"},
                        {"classic-bytecmd", "classic-pc98", "KZ.EXE"},
                        {"classic-opcode", "classic-dos", "SYSTEM.MLL"},
                        {"selvarinth-2021", "selvarinth-2021", "glimt_inst.xml"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.demo);
    const HostRun r = host(f, "detect " + f.demos + "/" + c.demo + "/game");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("\"profile\":\"") + c.profile + "\",\"config\":\"" + c.file +
                         "\""),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, std::string("kz3-host: detected as ") + c.profile + " from " + c.file + "\n");
  }
}

// --- errors that lead somewhere -------------------------------------------------

TEST(HostErrors, NameTheirReason) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const std::string base = f.demos + "/vorimel";
  struct Case {
    std::string args;
    int status;
    std::vector<std::string> said;  // in the standard error, or the output for status 0
  };
  ASSERT_EQ(run_command("printf 'x' >" + f.root + "/file && printf '\\000\\001\\000\\000junk' >" +
                        f.root + "/junk.ttf"),
            0);
  const std::string file = f.root + "/file";
  const std::vector<Case> cases = {
      {"", 2, {"usage: kz3-host", "play DIR"}},
      {"detect " + file, 2, {"detect takes a folder", file}},
      {"play " + file + " --save " + base + "/save", 2, {"play takes a folder", file}},
      // Folders kz3-host must write into, refused before the session starts.
      {"play " + base + "/game --save " + file + "/save", 2,
       {"the save folder " + file + "/save cannot be used", file + " is not a folder"}},
      {"play " + base + "/game --save " + file, 2, {"the save folder " + file, "not a folder"}},
      {"play " + base + "/game --save " + base + "/save --capture " + f.root + "/no/shot.png", 2,
       {"--capture " + f.root + "/no/shot.png", "its folder " + f.root + "/no does not exist"}},
      {"play " + base + "/game --save " + base + "/save --input " + f.root + "/none.txt", 2,
       {"--input " + f.root + "/none.txt", "No such file"}},
      {"play " + base + "/game --save " + base + "/save --font " + f.root + "/junk.ttf", 2,
       {"--font " + f.root + "/junk.ttf", "FreeType cannot read it"}},
      {"--version", 0, {"session interface version 0x"}},
      {"play " + base + "/game --save " + base + "/game/saves", 1,
       {"save folder lies inside the game folder", "(-14)"}},
      {"play " + base + "/game --save " + base + "/save --bogus 1", 2, {"\"--bogus\""}},
      {"play " + base + "/game --save " + base + "/save --frames -1", 2, {"--frames", "\"-1\""}},
      {"play " + base + "/game " + base + "/other", 2, {base + "/other"}},
      {"frob", 2, {"\"frob\""}},
      {"play " + base + "/game --save " + base + "/save --font " + base + "/input.txt", 2,
       {base + "/input.txt", "not a TrueType"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const HostRun r = host(f, c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (const std::string& s : c.said)
      EXPECT_NE((c.status == 0 ? r.out : r.err).find(s), std::string::npos) << s << ": " << r.err;
    if (c.status == 2) EXPECT_EQ(r.out.find("log "), std::string::npos) << "a session started";
  }
}

// A save folder the user cannot write is refused before the session starts,
// not played into and its saves lost. Run as a user other than root, who
// writes anywhere.
TEST(HostErrors, ASaveFolderTheUserCannotWriteIsRefused) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const std::string user = f.root + "/user", save = user + "/save";
  ASSERT_EQ(run_command("chmod 755 " + f.root + " && mkdir -m 777 " + user + " " + user +
                        "/cache && mkdir -m 555 " + save),
            0);
  const std::string as_user =
      geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const std::string base = f.demos + "/vorimel";
  for (const std::string& folder : {save, save + "/deeper"}) {
    SCOPED_TRACE(folder);
    const HostRun r = host(f, "play " + base + "/game --save " + folder + " --input " + base +
                                  "/input.txt",
                           "XDG_CACHE_HOME=" + user + "/cache " + as_user);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("the save folder " + folder + " cannot be used"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("log "), std::string::npos) << "a session started: " << r.out;
  }
  EXPECT_TRUE(list_dir(save).empty());
}

// --frames counts the game's frame periods: a game that shows its line and
// waits for a click shows no new frames, yet the play ends.
TEST(HostFrames, BoundAGameThatWaitsForInput) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const std::string base = f.demos + "/vorimel";
  const HostRun r = host(f, "play " + base + "/game --save " + base + "/save --frames 3", "timeout 120");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\nframes "), std::string::npos) << r.out;
  EXPECT_FALSE(exists(base + "/save/FLAG01"));  // ended before the click it waits for
}

// --- the output -----------------------------------------------------------------

// Each line once: the library's stand-in for Android's log keeps its lines
// off standard error, and the lines every desktop session logs (no
// executable to read cursors from, no window icon) stay in the runtime log
// unless --verbose; a demo's output is a dozen lines.
TEST(HostOutput, EachLineOnceTheDesktopLinesInTheRuntimeLog) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const char* const kDesktop[] = {"Failed to read executable", "Failed to load window icon"};
  const HostRun quiet = host(f, play_demo(f, "vorimel") + " --save " + f.root + "/save1");
  ASSERT_EQ(quiet.status, 0) << quiet.out << quiet.err;
  EXPECT_EQ(quiet.err, "");
  const std::vector<std::string> lines = lines_of(quiet.out);
  EXPECT_LE(lines.size(), 15u) << quiet.out;
  for (size_t i = 0; i < lines.size(); ++i)
    for (size_t k = i + 1; k < lines.size(); ++k) EXPECT_NE(lines[i], lines[k]);
  const std::string log = runtime_log(f);
  for (const char* line : kDesktop) {
    EXPECT_EQ(quiet.out.find(line), std::string::npos) << quiet.out;
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  const HostRun verbose =
      host(f, play_demo(f, "vorimel") + " --save " + f.root + "/save2 --verbose");
  ASSERT_EQ(verbose.status, 0) << verbose.out << verbose.err;
  for (const char* line : kDesktop) EXPECT_NE(verbose.out.find(line), std::string::npos) << line;
}

// --- fonts --------------------------------------------------------------------

// A line whose characters the font lacks is said, once, naming the font the
// game was given and --font: the Japanese line in the demo's Latin font.
TEST(HostFonts, ALineTheFontHasNoGlyphsForIsSaid) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const HostRun latin = host(f, play_demo(f, "vorimel-ja") + " --save " + f.root +
                                    "/save1 --font " + f.font);
  EXPECT_EQ(latin.status, 0) << latin.out << latin.err;
  for (const std::string& said :
       {std::string("the game's text has characters its font lacks (U+3053"),
        "it was given --font " + f.font, std::string("with --font PATH")})
    EXPECT_NE(latin.err.find(said), std::string::npos) << said << ": " << latin.err;
  EXPECT_EQ(latin.err.find("lacks", latin.err.find("lacks") + 1), std::string::npos) << latin.err;
  // In the fonts kz3-host lays out, nothing is missing.
  const HostRun own = host(f, play_demo(f, "vorimel-ja") + " --save " + f.root + "/save2");
  EXPECT_EQ(own.status, 0) << own.out << own.err;
  EXPECT_EQ(own.err, "");
}

// --- nothing raw from a game file ------------------------------------------------

// Whether the bytes are UTF-8 without control characters but the line ends.
bool terminal_safe(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = uint8_t(s[i]);
    if (c == '\n') {
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) return false;
    size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                                                     : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
    if (n == 2 && c == 0xC2 && uint8_t(s[i + 1]) < 0xA0) return false;  // C1 controls
    i += n;
  }
  return true;
}

TEST(HostOutput, ControlCharactersAndBadUtf8FromAGameFileAreEscaped) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const std::string base = f.demos + "/vorimel";
  // The engine reports a stick setting it cannot read with its value.
  ASSERT_EQ(run_command("printf '[CONTROLLER]\\r\\nLEFTANALOG=\\033]0;owned\\007\\377\\302\\233x\\r\\n' >>" +
                        base + "/game/KZ3WIN.INI"),
            0);
  const HostRun r = host(f, "play " + base + "/game --save " + base + "/save --frames 2");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\\x1B]0;owned\\x07\\xFF\\xC2\\x9Bx"), std::string::npos) << r.out;
  EXPECT_TRUE(terminal_safe(r.out)) << r.out;
  EXPECT_TRUE(terminal_safe(r.err)) << r.err;
}

// --- exit statuses ------------------------------------------------------------

TEST(HostExit, SignalsEndPlayWith128PlusTheSignal) {
  for (const auto& [sig, want] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(sig);
    E2eFolder f;
    ASSERT_TRUE(f.made);
    const std::string base = f.demos + "/vorimel";
    // The game waits for a click that never comes; the capture tells that
    // the session runs.
    ASSERT_EQ(run_command("printf 'waitline Hello, world.\\ncapture " + f.root +
                          "/running.png\\n' >" + f.root + "/input.txt"),
              0);
    const std::string script =
        std::string(KZ3_HOST_TOOL) + " play " + base + "/game --save " + base + "/save --input " +
        f.root + "/input.txt >" + f.root + "/out.txt 2>&1 & pid=$!; " +
        "i=0; while [ ! -s " + f.root + "/running.png ] && [ $i -lt 1200 ]; do sleep 0.1; " +
        "i=$((i+1)); done; kill -" + std::to_string(sig) + " $pid; wait $pid";
    const int status = run_command("sh -c '" + script + "'");
    const std::string out = read_file(f.root + "/out.txt");
    EXPECT_EQ(status, want) << out;
    EXPECT_TRUE(exists(f.root + "/running.png"));
    // The same clean stop as before: the frames line comes after the loop;
    // one line says the game was interrupted.
    EXPECT_NE(out.find("\nframes "), std::string::npos);
    const size_t said = out.find("kz3-host: the game was interrupted (");
    EXPECT_NE(said, std::string::npos) << out;
    EXPECT_EQ(out.find("interrupted", said + 30), std::string::npos) << out;
  }
}

// --- scripts/run play from the user's folder ----------------------------------------

// scripts/run as a user types it from a folder of their own: its setup and
// build steps stand aside, the paths are relative to where the user is.
TEST(ScriptsRunPlay, TakesRelativePathsFromTheUsersFolder) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const std::string repo = scripts_run_tree(f), user = f.root + "/user";
  ASSERT_FALSE(repo.empty());
  ASSERT_EQ(run_command("mkdir -p " + user + " && cp -r " + f.demos + "/vorimel " + user +
                        "/vorimel"),
            0);
  const int status = run_command("cd " + user + " && ../repo/scripts/run play vorimel/game --save " +
                                 "vorimel/save --input vorimel/input.txt >" + f.root + "/out.txt 2>" +
                                 f.root + "/err.txt");
  ASSERT_EQ(status, 0) << read_file(f.root + "/out.txt") << read_file(f.root + "/err.txt");
  EXPECT_EQ(file_size(user + "/vorimel/save/FLAG01"), 4096u);
  EXPECT_TRUE(exists(user + "/vorimel/log/capture.png"));
}

}  // namespace
