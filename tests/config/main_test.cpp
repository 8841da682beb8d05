// The internal command line run with argument lists: options, usage and
// version texts, the parser's own messages, the exit status, and the
// failure printers it shares with engine main.
#include <functional>

#include "config_fixture.h"
#include "config/game_table.h"

namespace kz3 {
namespace {

using testing::ConfigHarness;
using testing::kBuildId;
using testing::TempFolders;
using testing::text_of;
using testing::write_file;

// Compared byte for byte with the program's output, so a change to the help text, even in its
// spacing, has to be made here as well.
const std::string kUsage =
    "Usage: kz3 [options] [inifile-or-directory]\n"
    "    --controller-cursor-speed=<n>  Set the cursor movement speed (default: 16)\n"
    "    --controller-dead-zone=<n>     Set the dead zone for analog stick input (default: 0.15)\n"
    "    --controller-disable           Disable controller input\n"
    "    --controller-ui                Use controller-friendly interface\n"
    "    -d, --debug                    Start in the debugger REPL\n"
    "    --font                         Specify the font\n"
    "    --font-face=<n>                Specify the font face index\n"
    "    --game=<game>                  Specify the game to run\n"
    "                                   (valid options are: vexa, vexa-eng)\n"
    "    -h, --help                     Display this message and exit\n"
    "    --msg-skip-delay=<ms>          Set the message skip delay time (default: 16)\n"
    "    --no-warp-mouse                Don't move the mouse\n"
    "    --texthook-clipboard           Copy text to the system clipboard\n"
    "    --texthook-stdout              Copy text to standard output\n"
    "    --transition-speed=<ms>        Set the speed of CG transition effects (default: 1.0)\n"
    "    --version                      Display the KZ3 version and exit\n";
// The variant printed when a game given before the help option has the wall-slide setting, as
// selvarinth does in the help test.
const std::string kUsageLong =
    kUsage + "    --map-no-wallslide       Don't slide character along walls of map\n";

// A game folder that selects nelvista by its title.
void write_nelvista(const std::string& dir = ".") {
  // By default this writes to the current directory, so the folders must be set up first.
  write_file(dir + "/KZ3WIN.INI", "[CONFIG]\r\nTITLE=NELVISTA\r\n");
}

// Walks the longer text line by line, skipping the usage line. Columns are counted from 0 in the
// code, so column 36 is index 35.
TEST(MainUsage, DescriptionsStartInColumn36) {
  size_t start = 0, line = 0;
  while (start < kUsageLong.size()) {
    const size_t end = kUsageLong.find('\n', start);
    const std::string l = kUsageLong.substr(start, end - start);
    if (line > 0) {
      const size_t col = line == 17 ? 29 : 35;
      // Looks for the first pair of blanks after the indent, then for the next visible character.
      // The single blank in "-d, --debug" is therefore not taken for the gap.
      EXPECT_EQ(l.find_first_not_of(' ', l.find("  ", 4)), col) << l;
    }
    start = end + 1;
    ++line;
  }
  EXPECT_EQ(line, 18u);
}

TEST(MainHelp, PrintsTheUsageVariantAndStops) {
  ConfigHarness h;
  // Options are handled in order, so -h stops the run before the game is read and the general text
  // is printed. Below, with the game first, the longer text appears.
  auto r = h.run({"bkz3-ios", "-h", "--game=selvarinth"});
  ASSERT_TRUE(r.ok()) << error_name(r.error);
  EXPECT_FALSE(r.value.configured);
  EXPECT_EQ(h.con.out(), kUsage);
  EXPECT_EQ(h.con.err(), "");
  // Help is a successful return with nothing configured: unlike --version, it records no exit
  // status.
  EXPECT_FALSE(h.con.status());

  ConfigHarness l;
  r = l.run({"bkz3-ios", "--game=selvarinth", "--help", "--bogus"});
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value.configured);
  EXPECT_EQ(l.con.out(), kUsageLong);
  EXPECT_EQ(l.con.err(), "");  // --bogus was never read
}

TEST(MainVersion, PrintsAndExitsWithZero) {
  ConfigHarness h;
  auto r = h.run({"bkz3-ios", "--version", "--game=vexa"});
  // Printing the version ends the run through ExitRequested with status 0, so callers must not
  // treat that error as a failure by itself.
  EXPECT_EQ(r.error, Error::ExitRequested);
  EXPECT_EQ(h.con.out(), "KZ3 version " + std::string(kBuildId) + "\n");
  EXPECT_EQ(h.con.status(), 0u);

  ConfigHarness quiet;
  // With output switched off the text is dropped, but the exit status must still be recorded.
  quiet.con.console.output_disabled = 1;
  r = quiet.run({"bkz3-ios", "--version"});
  EXPECT_EQ(r.error, Error::ExitRequested);
  EXPECT_EQ(quiet.con.out(), "");
  EXPECT_EQ(quiet.con.status(), 0u);
}

TEST(MainArguments, EmptyListFails) {
  ConfigHarness h;
  EXPECT_EQ(h.run({}).error, Error::MissingExecutableArgument);
}

TEST(MainGame, UnknownNameListsTheGamesAndExits) {
  ConfigHarness h;
  auto r = h.run({"bkz3-ios", "--game=nope", "--controller-ui"});
  EXPECT_EQ(r.error, Error::ExitRequested);
  EXPECT_EQ(h.con.status(), 1u);
  // The bad game name ends the run at once, so the option after it is not applied.
  EXPECT_EQ(h.options.controller_ui, 0);
  std::string want = "Unrecognized game name: nope\nValid names are:\n";
  // Names are padded to 14 columns: nelvista has 8 letters and gets 6 blanks. The size test
  // matters because the subtraction is unsigned and would wrap for a longer name.
  for (const GameTableEntry& g : kGameTable)
    want += "    " + std::string(g.id) + std::string(g.id.size() < 14 ? 14 - g.id.size() : 0, ' ') +
            " - " + std::string(g.title) + "\n";
  EXPECT_EQ(h.con.err(), want);
  // The position found equals the length of the two heading lines, which proves that nelvista
  // comes first in the list.
  EXPECT_EQ(h.con.err().find("    nelvista       - 白砂の庭 ～夕凪の約束～\n"),
            std::string("Unrecognized game name: nope\nValid names are:\n").size());
  // The list goes to the error stream alone and does not reach the host's fatal report, unlike the
  // unsupported-game message below.
  EXPECT_TRUE(h.con.fatal_texts.empty());
  EXPECT_EQ(h.con.out(), "");
}

TEST(MainGame, EnglishVexaEitherSpelling) {
  for (auto args : {std::vector<std::string_view>{"bkz3-ios", "--game=vexa-eng"},
                    std::vector<std::string_view>{"bkz3-ios", "--game", "vexa-eng"}}) {
    TempFolders dir;
    // The folder would select nelvista by its title, so getting Vexa proves that the command line
    // wins.
    write_nelvista();
    ConfigHarness h;
    auto r = h.run(args);
    ASSERT_TRUE(r.ok()) << error_name(r.error) << h.con.err();
    EXPECT_TRUE(r.value.configured);
    // The English edition is a flag beside the game id: vexa-eng and vexa both select
    // GameId::Vexa.
    EXPECT_EQ(h.options.english_edition, 1);
    EXPECT_EQ(h.options.requested_game, GameId::Vexa);
    EXPECT_EQ(h.options.runtime_game, GameId::Vexa);
    EXPECT_EQ(h.options.game_from_command_line, 1);
    EXPECT_EQ(h.profile.game, GameId::Vexa);
  }
}

// ostrel is refused with the options' defaults, as a game without a
// module is.
TEST(MainGame, UnsupportedGameEndsWithItsMessage) {
  const std::pair<const char*, GameId> games[] = {{"tavernoki2", GameId::Tavernoki2},
                                                  {"ostrel", GameId::Ostrel}};
  for (const auto& [id, game] : games) {
    ConfigHarness h;
    const std::string arg = std::string("--game=") + id;
    auto r = h.run({"bkz3-ios", arg});
    const std::string message = std::string("Game \"") + id + "\" not supported";
    EXPECT_EQ(r.error, Error::ExitRequested) << id;
    // The same message, without a newline, goes to the error stream and to the host hook.
    EXPECT_EQ(h.con.err(), message);
    ASSERT_EQ(h.con.fatal_texts.size(), 1u) << id;
    EXPECT_EQ(h.con.fatal_texts[0], message);
    EXPECT_EQ(h.con.status(), 1u) << id;
    EXPECT_EQ(h.con.console.fatal, 1) << id;
    // The request is stored before the game is refused, so it can still be read after the failure.
    EXPECT_EQ(h.options.requested_game, game);
  }
}

// Rows run in a fresh nelvista folder so that the run gets as far as a full configuration. Bad
// values and unknown options are reported, and the run still succeeds.
TEST(MainOptions, ValuesAndWarnings) {
  using O = const EngineOptions&;
  struct Case {
    std::vector<std::string_view> args;
    std::function<void(O)> check;
    std::string err;
  };
  // The three places that matter in this text are the function, the line number and the quoted
  // value; an empty value prints as an empty pair of quotes.
  const auto cursor_warning = [](const char* v) {
    return std::string("*WARNING*(main:main:545): Invalid value for --controller-cursor-speed: \"") +
           v + "\"\n";
  };
  // Number options differ in strictness. Cursor speed accepts 128 but refuses 129, -1 and "12x"
  // with a warning, keeping 16. Transition speed reads the leading number silently: "2.5x" gives
  // 2.5, "abc" gives 0.0 and 100 is cut to 10.0. A font face keeps its low 32 bits, so 4294967298
  // becomes 2.
  const Case cases[] = {
      {{"--controller-cursor-speed=129"}, [](O o) { EXPECT_EQ(o.cursor_speed, 16u); },
       cursor_warning("129")},
      {{"--controller-cursor-speed=-1"}, [](O o) { EXPECT_EQ(o.cursor_speed, 16u); },
       cursor_warning("-1")},
      {{"--controller-cursor-speed", "12x"}, [](O o) { EXPECT_EQ(o.cursor_speed, 16u); },
       cursor_warning("12x")},
      {{"--controller-cursor-speed="}, [](O o) { EXPECT_EQ(o.cursor_speed, 16u); },
       cursor_warning("")},
      {{"--controller-cursor-speed", "128"}, [](O o) { EXPECT_EQ(o.cursor_speed, 128u); }, ""},
      {{"--controller-dead-zone=0.5"}, [](O o) { EXPECT_FLOAT_EQ(o.dead_zone, 0.5f); }, ""},
      {{"--controller-dead-zone=0.5x"}, [](O o) { EXPECT_FLOAT_EQ(o.dead_zone, 0.15f); },
       "*WARNING*(main:main:555): Invalid value for --controller-dead-zone: \"0.5x\"\n"},
      {{"--msg-skip-delay=-5"}, [](O o) { EXPECT_EQ(o.msg_skip_delay, 0u); }, ""},
      {{"--msg-skip-delay=99999"}, [](O o) { EXPECT_EQ(o.msg_skip_delay, 5000u); }, ""},
      {{"--transition-speed=abc"}, [](O o) { EXPECT_EQ(o.transition_speed, 0.0); }, ""},
      {{"--transition-speed=2.5x"}, [](O o) { EXPECT_EQ(o.transition_speed, 2.5); }, ""},
      {{"--transition-speed", "100"}, [](O o) { EXPECT_EQ(o.transition_speed, 10.0); }, ""},
      {{"--transition-speed=nan"}, [](O o) { EXPECT_EQ(o.transition_speed, 1.0); }, ""},
      {{"--font-face=-3"}, [](O o) { EXPECT_EQ(o.font_face, -3); }, ""},
      {{"--font-face=4294967298"}, [](O o) { EXPECT_EQ(o.font_face, 2); }, ""},
      {{"--font", "/fonts/a.ttf"}, [](O o) { EXPECT_EQ(text_of(o.font_path), "/fonts/a.ttf"); },
       ""},
      {{"--controller-disable", "--controller-ui", "--no-warp-mouse", "--texthook-clipboard",
        "--texthook-stdout", "--map-no-wallslide"},
       [](O o) {
         EXPECT_EQ(o.controller_enabled, 0);
         EXPECT_EQ(o.controller_ui, 1);
         EXPECT_EQ(o.no_warp_mouse, 1);
         EXPECT_EQ(o.texthook_clipboard, 1);
         EXPECT_EQ(o.texthook_stdout, 1);
         EXPECT_EQ(o.map_no_wallslide, 1);
       },
       ""},
      {{"-d"},
       [](O o) {
         EXPECT_EQ(o.start_in_debugger, 1);
         // Starting in the debugger also turns on both of these switches.
         EXPECT_EQ(o.debugger_switches[0], 1);
         EXPECT_EQ(o.debugger_switches[1], 1);
       },
       ""},
      {{"--bogus=1", "--controller-ui"}, [](O o) { EXPECT_EQ(o.controller_ui, 1); },
       "bkz3-ios: unrecognized option '--bogus=1'\n"},
      {{"-x", "--debug=1"}, [](O o) { EXPECT_EQ(o.start_in_debugger, 0); },
       "bkz3-ios: invalid option -- 'x'\n"
       "bkz3-ios: option '--debug' doesn't allow an argument\n"},
      {{"--controller-ui", "--font"}, [](O o) { EXPECT_FALSE(text_present(o.font_path)); },
       "bkz3-ios: option '--font' requires an argument\n"},
      // A required value is taken even when it looks like an option.
      {{"--font", "--debug"},
       [](O o) {
         EXPECT_EQ(text_of(o.font_path), "--debug");
         EXPECT_EQ(o.start_in_debugger, 0);
       },
       ""},
  };
  for (const Case& c : cases) {
    TempFolders dir;
    write_nelvista();
    ConfigHarness h;
    std::vector<std::string_view> args = {"bkz3-ios"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The trace shows just the first argument of the row, which is enough to find it in the table.
    SCOPED_TRACE(std::string(c.args[0]));
    auto r = h.run(args);
    ASSERT_TRUE(r.ok()) << error_name(r.error) << h.con.err();
    EXPECT_TRUE(r.value.configured);
    c.check(h.options);
    EXPECT_EQ(h.con.err(), c.err);
    EXPECT_EQ(h.con.out(), "");
    // The flag is copied into the run configuration, and the two must agree.
    EXPECT_EQ(r.value.config.start_in_debugger, h.options.start_in_debugger);
  }
}

TEST(MainPositional, TwoArgumentsAreTooMany) {
  ConfigHarness h;
  // An option between the two paths does not separate them: both are counted, and the second is
  // one too many.
  auto r = h.run({"bkz3-ios", "a", "--controller-ui", "b"});
  EXPECT_EQ(r.error, Error::ExitRequested);
  // The usage goes to standard output with an extra blank line, and the error itself to the error
  // stream.
  EXPECT_EQ(h.con.out(), kUsage + "\n");
  EXPECT_EQ(h.con.err(), "Error: Too many arguments\n");
  EXPECT_EQ(h.con.status(), 1u);
}

TEST(MainPositional, DoubleDashEndsTheOptions) {
  TempFolders dir;
  mkdir("-h", 0755);
  write_nelvista("-h");
  ConfigHarness h;
  // After the double dash, -h is a path and not the help option, so the run changes into the
  // folder of that name.
  auto r = h.run({"bkz3-ios", "--", "-h"});
  ASSERT_TRUE(r.ok()) << error_name(r.error) << h.con.err();
  EXPECT_TRUE(r.value.configured);
  EXPECT_EQ(dir.cwd(), dir.game + "/-h");
}

TEST(MainWorkingDirectory, SavedAndKeptInTheRunConfig) {
  TempFolders dir;
  mkdir("sub", 0755);
  write_nelvista("sub");
  ConfigHarness h;
  auto r = h.run({"bkz3-ios", "--game=vexa", "sub"});
  ASSERT_TRUE(r.ok()) << error_name(r.error) << h.con.err();
  const RunConfig& rc = r.value.config;
  // The directory is saved before the run moves into "sub". A relative path such as "sub" in the
  // kept arguments would not resolve from the new directory.
  EXPECT_EQ(std::string(rc.restart.saved_dir.data()), dir.game);
  ASSERT_EQ(rc.restart.args.count(), 3u);
  EXPECT_EQ(rc.restart.args[1], "--game=vexa");
  // The list ends with a null pointer after its three entries, as the exec functions require of an
  // argument vector.
  EXPECT_EQ(rc.restart.args.argv()[3], nullptr);
  EXPECT_EQ(dir.cwd(), dir.game + "/sub");
  EXPECT_EQ(text_of(h.loader.positional_path), "sub");
}

// Fails the way the real call does when the current directory has been deleted.
char* failing_getcwd(char*, size_t) {
  errno = ENOENT;
  return nullptr;
}

TEST(MainWorkingDirectory, UnreadableDirectoryOnlyWarns) {
  TempFolders dir;
  write_nelvista();
  ConfigHarness h;
  // Only the directory lookup is replaced; changing directory still uses the real call.
  const ProcessOps ops = {failing_getcwd, ::chdir};
  auto r = h.run({"bkz3-ios"}, ops);
  ASSERT_TRUE(r.ok()) << error_name(r.error);
  EXPECT_TRUE(r.value.configured);
  // An empty string stands for a saved directory that could not be read.
  EXPECT_EQ(r.value.config.restart.saved_dir[0], 0);
  EXPECT_EQ(h.con.err(), "*WARNING*(main:main:492): Failed to get cwd\n");
}

TEST(MainPrintError, CutsTheHostCopyOnly) {
  testing::TestConsole c;
  const std::string text(5000, 'e');
  // The host hook receives at most 4095 bytes, while the error stream gets all 5000.
  EXPECT_EQ(main_print_error(c.console, text), Error::ExitRequested);
  ASSERT_EQ(c.fatal_texts.size(), 1u);
  EXPECT_EQ(c.fatal_texts[0], std::string(4095, 'e'));
  EXPECT_EQ(c.err(), text);
  EXPECT_EQ(c.status(), 1u);
  // The first status stays.
  EXPECT_EQ(exit_status_record(c.exit, 0), Error::ExitRequested);
  EXPECT_EQ(c.status(), 1u);
}

TEST(MainPrintError, WithoutHostHookStillExits) {
  testing::TestConsole c;
  // With the hook disabled, the printing and the exit status must not depend on it.
  c.console.fatal_report.enabled = 0;
  EXPECT_EQ(main_print_error(c.console, "boom\n"), Error::ExitRequested);
  EXPECT_TRUE(c.fatal_texts.empty());
  EXPECT_EQ(c.err(), "boom\n");
  EXPECT_EQ(c.status(), 1u);
}

Error refuse(void*, const char*, size_t) { return Error::AppPolicyNotBound; }

// The host hook runs before anything else. Its error is returned as it is, and the text, the
// status and the fatal flag are all left untouched.
TEST(MainPrintError, HookErrorStopsThePrinter) {
  testing::TestConsole c;
  c.console.fatal_report.fn = refuse;
  EXPECT_EQ(main_print_error(c.console, "boom\n"), Error::AppPolicyNotBound);
  EXPECT_EQ(c.err(), "");
  EXPECT_FALSE(c.status());
  EXPECT_EQ(c.console.fatal, 0);
}

TEST(MainPrintError, ShortWriteIsReported) {
  testing::TestConsole c;
  // Writing to this Linux device fails with no space left, which gives a real write error without
  // filling a disk.
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // Without buffering the failure shows up at the write itself; a buffered stream could accept the
  // short text and fail later, at the flush.
  std::setvbuf(full, nullptr, _IONBF, 0);
  FILE* saved = c.console.err;
  c.console.err = full;
  EXPECT_EQ(main_print_error(c.console, "boom\n"), Error::TerminalWriteFailed);
  EXPECT_FALSE(c.status());
  // Puts the console's own stream back before the other one is closed, so that it is not left
  // pointing at a closed file.
  c.console.err = saved;
  std::fclose(full);
}

TEST(RestartReport, ChdirFailureEndsTheRun) {
  ConfigHarness h;
  DirFailure f;
  f.path = "/gone";
  f.err = ENOENT;
  f.failed = true;
  // The report returns nothing here; the outcome is read back through the loader's sticky error
  // and the recorded status.
  restart_report(h.loader, f);
  EXPECT_EQ(h.con.err(),
            "*ERROR*(main:restart:483): chdir(\"/gone\"): No such file or directory\n");
  EXPECT_EQ(config_loader_sticky(h.loader), Error::ExitRequested);
  EXPECT_EQ(h.con.status(), 1u);
}

// The text carries the enumerator's name, so renaming an error changes what the user sees.
TEST(FailureText, NamesTheError) {
  testing::TestConsole c;
  engine_failure_text(c.console, Error::IniOpenFailed);
  EXPECT_EQ(c.err(), "KZ3 runtime failure: IniOpenFailed\n");
}

}  // namespace
}  // namespace kz3
