// config/main.cpp: the internal command line. Parses the options with a parser of
// its own (no process-wide state), changes into the game folder, finds and
// loads the game's INI files, guesses the game and fills default names.
// Everything it prints goes to the LogConsole's streams; "exiting" records
// a status through the exit hook and answers ExitRequested. The steps after
// the options are main_configure.cpp's.
#include "config/main.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/ascii.h"
#include "rows/game_descriptor.h"
#include "config/game_table.h"
#include "core/ini.h"
#include "config/main_private.h"
#include "core/buffer.h"
#include "files/file.h"

namespace kz3 {

// Turns an argument list into a MainResult that tells the caller whether a game is configured.
// main keeps its own copy of the arguments, saves the current folder, then pulls options one at a
// time from OptionParser; run_option passes each to main_handle_option, which changes
// EngineOptions, and main_configure runs only after the last one. The ConfigLoader is the shared
// state: callbacks that return nothing leave their failure there as the sticky error, and main
// checks it after the steps that can raise it. Errors travel up as return values, and so does
// ExitRequested once a message is printed and the status has gone to the exit hook.
const ProcessOps kProcessOps = {::getcwd, ::chdir};

namespace {

// The long usage adds one line to the short one; both are printed byte
// for byte, so the short text is cut from the long one.
constexpr std::string_view kUsageLong =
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
    "    --version                      Display the KZ3 version and exit\n"
    "    --map-no-wallslide       Don't slide character along walls of map\n";
// The cut runs from the map option to the end, so that line has to stay last: a line added after
// it would vanish from the short text as well. The search text must also match the start of the
// line exactly, or the short text becomes the whole long one.
constexpr std::string_view kUsageShort =
    kUsageLong.substr(0, kUsageLong.rfind("    --map-no-wallslide"));

// The values double as indexes into kOptions: the parser casts a table position straight to an
// OptionId, and run_option casts it back. A new option needs its enumerator and its table row at
// the same position.
enum class OptionId : uint8_t {
  Game = 0,
  ControllerCursorSpeed,
  ControllerDeadZone,
  ControllerDisable,
  ControllerUi,
  Debug,
  Font,
  FontFace,
  Help,
  MsgSkipDelay,
  NoWarpMouse,
  TexthookClipboard,
  TexthookStdout,
  TransitionSpeed,
  Version,
  MapNoWallslide,
};

struct CliOption {
  std::string_view name;
  char short_name;  // 0: none
  bool has_arg;
};

// Indexed by OptionId.
constexpr CliOption kOptions[] = {
    {"game", 0, true},
    {"controller-cursor-speed", 0, true},
    {"controller-dead-zone", 0, true},
    {"controller-disable", 0, false},
    {"controller-ui", 0, false},
    {"debug", 'd', false},
    {"font", 0, true},
    {"font-face", 0, true},
    {"help", 'h', false},
    {"msg-skip-delay", 0, true},
    {"no-warp-mouse", 0, false},
    {"texthook-clipboard", 0, false},
    {"texthook-stdout", 0, false},
    {"transition-speed", 0, true},
    {"version", 0, false},
    {"map-no-wallslide", 0, false},
};
// Catches a row added or dropped without its enumerator (MapNoWallslide is 15, so 16 rows), but
// not two rows in the wrong order, which would still compile and run the wrong option.
static_assert(sizeof kOptions / sizeof kOptions[0] == 16);

// The English edition's short title.
constexpr std::string_view kVexaShortTitle = "vexa";

// --- Small helpers -------------------------------------------------------

bool contains_any_case(std::string_view s, std::string_view needle) {
  // Without this test a needle longer than the text would rely on the loop bound alone; with it
  // the loop always has at least one position to try.
  if (needle.size() > s.size()) return false;
  for (size_t i = 0; i + needle.size() <= s.size(); ++i)
    if (ascii_equal_any_case(s.substr(i, needle.size()), needle)) return true;
  // Reached after each start was tried: for a text of 5 bytes and a needle of 3 these are 0, 1 and
  // 2.
  return false;
}

// strerror_r comes in a GNU and an XSI form; either gives the text here.
[[maybe_unused]] const char* pick_text(int r, const char* buf) {
  return r == 0 ? buf : "Unknown error";
}
// Overload resolution on the return type of strerror_r picks the right form, so no platform test
// is needed. Just one of the two is called in a given build, hence maybe_unused.
[[maybe_unused]] const char* pick_text(const char* r, const char*) { return r; }

// The view may point into the caller's buffer, so that buffer must live until the text has been
// joined or printed. Taking the array by reference keeps sizeof at 256 instead of the size of a
// pointer.
std::string_view system_text(int err, char (&buf)[256]) {
  buf[0] = 0;
  const char* t = pick_text(strerror_r(err, buf, sizeof buf), buf);
  return t ? std::string_view(t) : std::string_view();
}

// A null stream drops what is written to it.
Error write_stream(FILE* f, std::string_view s) {
  if (!f || s.empty()) return Error::None;
  return std::fwrite(s.data(), 1, s.size(), f) == s.size() ? Error::None
                                                           : Error::TerminalWriteFailed;
}

// Only normal output obeys output_disabled. Error texts go through write_stream with the err
// stream and are still printed when output is off.
Error write_out(LogConsole& c, std::string_view s) {
  if (c.output_disabled) return Error::None;
  return write_stream(c.out, s);
}

// Never answers None: with no hook, or a hook that succeeds, the answer is ExitRequested,
// otherwise the hook's own error. Callers can therefore return it directly and be sure that the
// run stops.
Error request_exit(LogConsole& c, uint32_t status) {
  if (!c.exit_hook.fn) return Error::ExitRequested;
  const Error e = c.exit_hook.fn(c.exit_hook.ctx, status);
  return e == Error::None ? Error::ExitRequested : e;
}

// Writes each game of the table as a list line to `f`.
Error write_game_list(LogConsole& c, FILE* f, bool to_out, size_t width) {
  // With to_out set the lines go through write_out, which honours output_disabled, and `f` is not
  // used, so callers may pass null for it. The first line that fails ends the list.
  for (const GameTableEntry& g : kGameTable) {
    Result<OwnedText> line = print_game_names(c.allocator, g.id, width, g.title);
    if (!line.ok()) return line.error;
    const Error e = to_out ? write_out(c, line.value.text()) : write_stream(f, line.value.text());
    if (e != Error::None) return e;
  }
  return Error::None;
}

// Restores the options' diagnostic hook when `main` returns.
class DiagHookScope {
 public:
  // saved_ is filled in the initializer list, before the body overwrites the hook; the other way
  // round the destructor would put the loader's hook back instead of the caller's.
  DiagHookScope(EngineOptions& o, ConfigLoader& loader)
      : o_(o), saved_(o.diag_hook) {
    o.diag_hook = ConfigDiagHook{&loader, cfg_handler_cb};
  }
  ~DiagHookScope() { o_.diag_hook = saved_; }
  DiagHookScope(const DiagHookScope&) = delete;
  DiagHookScope& operator=(const DiagHookScope&) = delete;

 private:
  EngineOptions& o_;
  ConfigDiagHook saved_;
};

// --- The option parser -----------------------------------------------------

struct ParsedOption {
  // Skipped is kept apart from End so that main goes round its loop again after "--" or a rejected
  // option. A default-made ParsedOption is End, which is what next() returns when the arguments
  // run out.
  enum Kind : uint8_t { Option, Positional, Skipped, End } kind = End;
  OptionId id = OptionId::Game;
  std::string_view value;
};

// Long options as --name=value or --name value, the short options -d and
// -h (also grouped), "--" ending the options, other texts positional
// wherever they stand. Unknown options and missing values print the
// parser's own message and are skipped.
class OptionParser {
 public:
  OptionParser(const ArgVector& args, LogConsole& console)
      : args_(args), console_(console) {}

  // Answers one item per call. An open group of short options is finished before the next argument
  // is read, so "-dh file" gives Debug, Help and then the positional text.
  ParsedOption next() {
    ParsedOption p;
    if (short_pos_) return next_short();
    if (index_ >= args_.count()) return p;
    const std::string_view a = args_[index_++];
    // The size test makes an empty argument and a lone "-" positional, and it also makes reading
    // a[1] below valid.
    if (options_done_ || a.size() < 2 || a[0] != '-') {
      p.kind = ParsedOption::Positional;
      p.value = a;
      return p;
    }
    if (a == "--") {
      options_done_ = true;
      p.kind = ParsedOption::Skipped;
      return p;
    }
    if (a[1] != '-') {
      cluster_ = a;
      // Starts at 1 to step over the dash. Position 0 can therefore stand for "no group open".
      short_pos_ = 1;
      return next_short();
    }
    const std::string_view body = a.substr(2);
    const size_t eq = body.find('=');
    // Without a '=' eq is npos and the name is the whole body. Names must match in full, so "font"
    // and "font-face" are never confused and a shortened name is unrecognized.
    const std::string_view name = body.substr(0, eq);
    p.kind = ParsedOption::Skipped;
    for (size_t i = 0; i < std::size(kOptions); ++i) {
      if (kOptions[i].name != name) continue;
      if (kOptions[i].has_arg) {
        // "--font=" counts as given, with an empty value. In the other form the next argument is
        // taken whatever it looks like: "--font --debug" sets the font to "--debug" and the
        // debugger option is not seen.
        if (eq != std::string_view::npos) {
          p.value = body.substr(eq + 1);
        } else if (index_ < args_.count()) {
          p.value = args_[index_++];
        } else {
          // Cutting to two dashes plus the name leaves out any "=value", so the message shows just
          // the option. The unrecognized case further down prints the whole argument instead.
          message("%s: option '%s' requires an argument\n", a.substr(0, 2 + name.size()));
          return p;
        }
      } else if (eq != std::string_view::npos) {
        message("%s: option '%s' doesn't allow an argument\n", a.substr(0, 2 + name.size()));
        return p;
      }
      p.kind = ParsedOption::Option;
      p.id = static_cast<OptionId>(i);
      return p;
    }
    message("%s: unrecognized option '%s'\n", a);
    return p;
  }

  // A failed write of the parser's own message; the first one is kept.
  Error error() const { return error_; }

 private:
  ParsedOption next_short() {
    ParsedOption p;
    const char c = cluster_[short_pos_++];
    // Closes the group as soon as its last letter is taken. For "-dh", 'd' moves the position from
    // 1 to 2, then 'h' moves it to 3, which is the size, and it returns to 0.
    if (short_pos_ >= cluster_.size()) short_pos_ = 0;
    for (size_t i = 0; i < std::size(kOptions); ++i) {
      // Rows without a short form hold 0, and c cannot be 0 because ArgVector::copy_of ends each
      // argument at its first NUL. Otherwise a NUL would match the first such row.
      if (kOptions[i].short_name == c) {
        p.kind = ParsedOption::Option;
        p.id = static_cast<OptionId>(i);
        return p;
      }
    }
    char invalid[2] = {c, 0};
    message("%s: invalid option -- '%s'\n", std::string_view(invalid, 1));
    p.kind = ParsedOption::Skipped;
    return p;
  }

  void message(const char* format, std::string_view what) {
    // With no error stream, or with a text over the limit, nothing is printed and no error is
    // raised; the option is skipped all the same.
    if (!console_.err) return;
    const std::string_view prog = args_[0];
    if (prog.size() > kMaxPrintableText || what.size() > kMaxPrintableText) return;
    // The format takes two %s; print them with their lengths.
    std::string_view f(format);
    // The first %s is the program name and the second is `what`. For the invalid option text a is
    // 0 and b is 23, so the middle piece is the 21 bytes from offset 2.
    const size_t a = f.find("%s"), b = f.find("%s", a + 2);
    // A braced list is evaluated from left to right, which keeps the five pieces in order. All
    // five are tried even if one fails, and the first failure is the one remembered.
    const Error e[] = {
        write_stream(console_.err, f.substr(0, a)),
        write_stream(console_.err, prog),
        write_stream(console_.err, f.substr(a + 2, b - a - 2)),
        write_stream(console_.err, what),
        write_stream(console_.err, f.substr(b + 2))};
    for (Error x : e)
      if (x != Error::None && error_ == Error::None) error_ = x;
  }

  // The values handed out are views into these arguments, so the ArgVector must outlive the parser
  // and what is kept from it. main meets this by holding it in the restart record.
  const ArgVector& args_;
  LogConsole& console_;
  // Argument 0 is the program name, used only in messages.
  size_t index_ = 1;
  bool options_done_ = false;
  std::string_view cluster_;
  size_t short_pos_ = 0;
  Error error_ = Error::None;
};

// The message of a game-selection failure; other errors have none.
Error report_selection_failure(ConfigLoader& loader, Error e) {
  // Each write runs only if the ones before it succeeded, and a failed write replaces the
  // selection error. When the text gets out, the answer comes from request_exit, so the caller
  // sees ExitRequested rather than the original error.
  LogConsole& c = *loader.console;
  const EngineOptions& o = *loader.options;
  switch (e) {
    case Error::UndetectedGame: {
      Error w = write_out(c, main_usage_text(o));
      if (w == Error::None) w = write_out(c, "\nValid game names are:\n");
      if (w == Error::None) w = write_game_list(c, nullptr, true, 11);
      if (w == Error::None)
        w = write_out(c, "    vexa-eng    - English translation of VE-XA\n\n");
      return w != Error::None ? w : main_print_error(c, "Error: No game specified");
    }
    case Error::MissingTitle:
      return print_usage(c, o,
                         "Error: Unable to detect game, and --game option not given.\n");
    case Error::UnsupportedGame:
      // Without a requested game there is no name to put into the message, so the bare error goes
      // up.
      if (!o.requested_game) return e;
      return main_report_unsupported_game(loader, game_table_entry(*o.requested_game).id);
    default:
      return e;
  }
}

// Applies one parsed option inside `main`. Answers the error that ends
// `main`, with `*help` set when the help text ended it.
Error run_option(ConfigLoader& loader, const ParsedOption& p, bool* help) {
  EngineOptions& o = *loader.options;
  LogConsole& c = *loader.console;
  const size_t index = static_cast<size_t>(p.id);
  if (p.id == OptionId::Game) {
    // Two forms of the name are needed: the profile is looked up without the edition, while the
    // error text and main_handle_option get what the user typed.
    const std::string_view value = ascii_before_nul(p.value);
    const std::string_view name = game_name_without_edition(value);
    if (Error e = game_profile_init(*loader.profile, name); e != Error::None) {
      // Only an unknown name gets the list of valid ones and status 1; other failures of the
      // profile go up unchanged, before the options are touched.
      if (e != Error::UnknownGame) return e;
      Result<OwnedText> head =
          config_join(loader.allocator, {"Unrecognized game name: ", value, "\nValid names are:\n"});
      if (!head.ok()) return head.error;
      if (Error w = write_stream(c.err, head.value.text()); w != Error::None) return w;
      if (Error w = write_game_list(c, c.err, false, 14); w != Error::None) return w;
      return request_exit(c, 1);
    }
  }
  const MainOptionResult r = main_handle_option(o, index, p.value);
  if (r.error != Error::None) {
    if (p.id == OptionId::Game && r.error == Error::UnsupportedGame)
      return main_report_unsupported_game(loader, ascii_before_nul(p.value));
    return r.error;
  }
  // Some setters called by main_handle_option return no error. A failure met in a callback during
  // the call is kept in the loader and has to be picked up here, before the next option is
  // applied.
  if (Error e = config_loader_sticky(loader); e != Error::None) return e;
  switch (r.request) {
    case MainRequest::None:
      return Error::None;
    case MainRequest::Help:
      *help = true;
      return write_out(c, main_usage_text(o));
    case MainRequest::Version: {
      if (!c.output_disabled && c.out) {
        Result<OwnedText> line = config_join(loader.allocator, {"KZ3 version ", loader.version, "\n"});
        if (!line.ok()) return line.error;
        if (Error w = write_stream(c.out, line.value.text()); w != Error::None) return w;
        // fwrite may only have filled the stream's buffer, so a broken output can first show at
        // the flush. Flushing before the exit request lets that failure replace status 0.
        if (std::fflush(c.out) != 0) return Error::TerminalFlushFailed;
      }
      return request_exit(c, 0);
    }
  }
  // Each MainRequest value returns inside the switch; this line covers a value outside the enum.
  return Error::Unexpected;
}

}  // namespace

// --- ArgVector ---------------------------------------------------------------

ArgVector::ArgVector(ArgVector&& o) noexcept
    : a_(o.a_),
      argv_(std::exchange(o.argv_, nullptr)),
      lens_(std::exchange(o.lens_, nullptr)),
      count_(std::exchange(o.count_, 0)) {}

// The old memory must go back to the old allocator, so reset() runs before a_ is replaced. The
// source is left with null pointers and a count of 0, so the two objects never free the same
// block.
ArgVector& ArgVector::operator=(ArgVector&& o) noexcept {
  if (this != &o) {
    reset();
    a_ = o.a_;
    argv_ = std::exchange(o.argv_, nullptr);
    lens_ = std::exchange(o.lens_, nullptr);
    count_ = std::exchange(o.count_, 0);
  }
  return *this;
}

// The sizes passed to the allocator have to repeat those of copy_of: for 3 arguments 4 pointers
// and 3 lengths, for none 1 pointer and 1 length, and for each text its length plus the NUL. Null
// entries are skipped because a copy that failed halfway leaves them. Calling it twice is
// harmless, since the fields are cleared at the end.
void ArgVector::reset() {
  if (argv_) {
    for (size_t i = 0; i < count_; ++i)
      if (argv_[i]) allocator_free(a_, argv_[i], lens_[i] + 1, 1);
    allocator_free(a_, argv_, (count_ + 1) * sizeof(char*), alignof(char*));
  }
  if (lens_) allocator_free(a_, lens_, (count_ ? count_ : 1) * sizeof(size_t), alignof(size_t));
  argv_ = nullptr;
  lens_ = nullptr;
  count_ = 0;
}

Result<ArgVector> ArgVector::copy_of(Allocator a, std::span<const std::string_view> args) {
  ArgVector v;
  v.a_ = a;
  // Keeps (size + 1) * sizeof(char*) below from wrapping round to a small block.
  if (args.size() >= SIZE_MAX / sizeof(char*) - 1) return Error::OutOfMemory;
  v.argv_ = static_cast<char**>(
      allocator_alloc(a, (args.size() + 1) * sizeof(char*), alignof(char*)));
  v.lens_ = static_cast<size_t*>(allocator_alloc(
      a, (args.empty() ? 1 : args.size()) * sizeof(size_t), alignof(size_t)));
  // count_ is still 0 here, so reset() would work out the wrong sizes. Whichever block was
  // obtained is freed by hand and both pointers are cleared, leaving `v` with nothing to free.
  if (!v.argv_ || !v.lens_) {
    if (v.argv_) allocator_free(a, v.argv_, (args.size() + 1) * sizeof(char*), alignof(char*));
    if (v.lens_)
      allocator_free(a, v.lens_, (args.empty() ? 1 : args.size()) * sizeof(size_t),
                     alignof(size_t));
    v.argv_ = nullptr;
    v.lens_ = nullptr;
    return Error::OutOfMemory;
  }
  v.count_ = args.size();
  // Clears the extra last entry, which ends the list as in a C argv, and the others too, so that a
  // failure in the next loop leaves no wild pointer for reset() to free.
  for (size_t i = 0; i <= args.size(); ++i) v.argv_[i] = nullptr;
  for (size_t i = 0; i < args.size(); ++i) {
    // Ending the text at its first NUL keeps the stored length equal to the C string length. The
    // length is stored before the allocation, but reset() reads it only for entries that are not
    // null.
    const std::string_view s = ascii_before_nul(args[i]);
    v.lens_[i] = s.size();
    auto* p = static_cast<char*>(allocator_alloc(a, s.size() + 1, 1));
    if (!p) return Error::OutOfMemory;  // v frees what it holds
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p[s.size()] = 0;
    v.argv_[i] = p;
  }
  return v;
}

// --- Printers ------------------------------------------------------------------

Error main_print_error(LogConsole& console, std::string_view text) {
  // The report hook comes first, and if it fails neither the stream text nor the exit status
  // follows. It gets at most 4095 bytes, so of a 5000-byte text it sees the first 4095 while the
  // error stream gets all of it.
  if (console.fatal_report.enabled && console.fatal_report.fn) {
    const size_t n = text.size() < 4095 ? text.size() : 4095;
    Result<OwnedBytes> copy = OwnedBytes::copy_of(
        console.allocator, {reinterpret_cast<const uint8_t*>(text.data()), n}, true);
    if (!copy.ok()) return copy.error;
    if (Error e = console.fatal_report.fn(
            console.fatal_report.ctx, reinterpret_cast<const char*>(copy.value.data()), n);
        e != Error::None)
      return e;
  }
  if (Error e = write_stream(console.err, text); e != Error::None) return e;
  // Set only once the text has been written, and before the exit hook runs. Since request_exit
  // never answers None, neither does this function.
  console.fatal = 1;
  return request_exit(console, 1);
}

// Depends on the game requested at the time of the call. Options are applied in order, so "--help"
// sees only what the options before it have set.
std::string_view main_usage_text(const EngineOptions& o) {
  const GameDescriptor* d = o.requested_game ? game_descriptor(*o.requested_game) : nullptr;
  return d && d->usage_map_options ? kUsageLong : kUsageShort;
}

// Usage goes to normal output and the message to the error stream, so with output disabled the
// message alone remains.
Error print_usage(LogConsole& console, const EngineOptions& o, std::string_view message) {
  if (Error e = write_out(console, main_usage_text(o)); e != Error::None) return e;
  if (Error e = write_out(console, "\n"); e != Error::None) return e;
  return main_print_error(console, message);
}

// Has no return value, so its result goes into the loader. An error already waiting there
// suppresses the report.
void restart_report(ConfigLoader& loader, const DirFailure& f) {
  if (config_loader_sticky(loader) != Error::None || !loader.console) return;
  Error e;
  if (f.failed) {
    char buf[256];
    Result<OwnedText> msg =
        config_join(loader.allocator, {"*ERROR*(main:restart:483): chdir(\"", f.path, "\"): ",
                                system_text(f.err, buf), "\n"});
    e = msg.ok() ? main_print_error(*loader.console, msg.value.text()) : msg.error;
  } else {
    // A folder that could not be read is only a warning: if the warning itself gives no error,
    // main carries on with an empty saved_dir.
    e = main_log_warning(*loader.console, "main", 492, "Failed to get cwd");
  }
  config_loader_set_sticky(loader, e);
}

// The kind selects the text and whether the usage is printed before it; ini_load_file, for one,
// sends kind 4. The printers never answer None, so a reported failure always hands the loader an
// error, normally ExitRequested.
void main_report_file_error(ConfigLoader& loader, const FileReport& r) {
  if (!loader.console) return;
  LogConsole& c = *loader.console;
  char buf[256];
  Result<OwnedText> msg;
  bool usage = true;
  switch (r.kind) {
    case 0:
      msg = config_join(loader.allocator, {"Error: Couldn't read \"", r.path, "\": ",
                                    system_text(r.err, buf), "\n"});
      break;
    case 1:
      msg = config_join(loader.allocator,
                 {"Error: \"", r.path, "\" isn't a regular file or directory\n"});
      break;
    case 2: {
      // Both chdir failures share this kind. The path tells them apart: equal to the loader's
      // positional path it is reported as 611, otherwise as 618.
      const bool positional = r.path == loader.positional_path.text();
      msg = config_join(loader.allocator, {"*ERROR*(main:main:", positional ? "611" : "618",
                                    "): chdir(\"", r.path, "\"): ", system_text(r.err, buf),
                                    "\n"});
      usage = false;
      break;
    }
    case 3:
      msg = config_join(loader.allocator,
                 {"Error: Couldn't find KZ3WIN.INI (not a game directory?)\n"});
      break;
    case 4:
      msg = config_join(loader.allocator, {"Failed to read INI file \"", r.path, "\"\n"});
      usage = false;
      break;
    default:
      // An unknown kind prints nothing but still stops the run through the loader.
      config_loader_set_sticky(loader, Error::Unexpected);
      return;
  }
  if (!msg.ok()) {
    config_loader_set_sticky(loader, msg.error);
    return;
  }
  Error e = Error::None;
  if (usage) e = loader.options ? print_usage(c, *loader.options, msg.value.text())
                                : main_print_error(c, msg.value.text());
  else e = main_print_error(c, msg.value.text());
  config_loader_set_sticky(loader, e);
}

// Callers may pass a table id or the text typed by the user; both are reduced to the name without
// edition before it is shown.
Error main_report_unsupported_game(ConfigLoader& loader, std::string_view id) {
  id = game_name_without_edition(id);
  Result<OwnedText> msg = config_join(loader.allocator, {"Game \"", id, "\" not supported"});
  if (!msg.ok()) return msg.error;
  return main_print_error(*loader.console, msg.value.text());
}

// Answers a view of a string literal, or an empty view when nothing matches. The order matters:
// the Japanese and Chinese titles are tried first, so a title holding one of them as well as
// "VE-XA" is "vexa" and not "vexa-eng".
std::string_view main_detect_vexa_edition(std::string_view title) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!title.empty() && blank(title.front())) title.remove_prefix(1);
  while (!title.empty() && blank(title.back())) title.remove_suffix(1);
  if (title.empty()) return {};
  if (title.find("遠い岸辺で灯を守る少女") != std::string_view::npos ||
      title.find("在遥远岸边守护灯火的少女") != std::string_view::npos ||
      title.find("在遙遠岸邊守護燈火的少女") != std::string_view::npos)
    return "vexa";
  if (ascii_equal_any_case(title, "ve-xa")) return "vexa-eng";
  // The short title must match exactly, case included, so "VEXA" is not accepted here; the two
  // longer phrases may stand anywhere and in any case.
  if (title == kVexaShortTitle || contains_any_case(title, "keeps the lantern at the far shore") ||
      contains_any_case(title, "keeps the lantern at the rim of this shore"))
    return "vexa-eng";
  // After the name a separator must follow: "VE-XA: Demo" has ':' at index 5 and matches, "VE-XAS"
  // has 'S' and does not. The size test makes index 5 valid.
  if (title.size() > 5 && ascii_equal_any_case(title.substr(0, 5), "ve-xa")) {
    // char may be signed, and then no value would reach 0x80. The cast lets a byte of a multi-byte
    // UTF-8 character, such as a full-width bracket, count as a separator.
    const auto c = static_cast<uint8_t>(title[5]);
    if (c == ' ' || c == '(' || c == '-' || c == ':' || c == '_' || c == '~' || c >= 0x80)
      return "vexa-eng";
  }
  return {};
}

// Only the end of the name is compared, so a folder in front of it does not matter. An absent name
// answers false.
bool main_mes_is_zmes(const EngineOptions& o) {
  const OwnedText& name = o.slot(ArchiveSlot::Mes).name;
  return text_present(name) && ascii_ends_with_any_case(name.text(), "zmes.arc");
}

void main_free_argv(RestartRecord& r) { r.args.reset(); }

void main_free_config(RunConfig& c) {
  c.ini_path.reset();
  c.kz3sdl2_path.reset();
}

// The first status wins: 1 followed by 0 leaves 1. The answer is ExitRequested in both cases,
// which request_exit passes on unchanged.
Error exit_status_record(ExitStatus& x, uint32_t status) {
  std::lock_guard<std::mutex> lock(x.mutex);
  if (!x.set) {
    x.status = status;
    x.set = 1;
  }
  return Error::ExitRequested;
}

// Status and flag are read under one lock, so a caller cannot see the flag of one moment with the
// status of another. Without the flag the status has not been recorded.
ExitStatusValue engine_exit_status(ExitStatus& x) {
  std::lock_guard<std::mutex> lock(x.mutex);
  return {x.status, x.set != 0};
}

// Formats into a local buffer and needs no allocator, so it can still report an out-of-memory
// failure. A name too long for the buffer prints nothing, and a failed write is dropped because
// there is nowhere left to report it.
void engine_failure_text(LogConsole& console, Error e) {
  const std::string_view name = error_name(e);
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, "KZ3 runtime failure: %.*s\n",
                              static_cast<int>(name.size()), name.data());
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return;
  (void)write_stream(console.err, std::string_view(buf, static_cast<size_t>(n)));
}

// --- Options and main ------------------------------------------------------------

MainOptionResult main_handle_option(EngineOptions& o, size_t index, std::string_view value) {
  // The result starts as no error and no request, which is what the cases that only set a flag
  // return.
  MainOptionResult r;
  if (index >= std::size(kOptions)) {
    r.error = Error::UnexpectedNativeGetoptResult;
    return r;
  }
  value = ascii_before_nul(value);
  switch (static_cast<OptionId>(index)) {
    case OptionId::Game:
      // Set before the name is checked, so it stays 1 even when config_set_game refuses the game.
      o.game_from_command_line = 1;
      r.error = config_set_game(o, value);
      break;
    case OptionId::ControllerCursorSpeed:
      ini_value_cursor_speed(o, value, true);
      break;
    case OptionId::ControllerDeadZone:
      ini_value_dead_zone(o, value, true);
      break;
    case OptionId::ControllerDisable:
      o.controller_enabled = 0;
      break;
    case OptionId::ControllerUi:
      o.controller_ui = 1;
      break;
    case OptionId::Debug:
      o.start_in_debugger = 1;
      o.debugger_switches = {1, 1};
      break;
    case OptionId::Font:
      r.error = config_set_string(o, o.font_path, value, false);
      break;
    case OptionId::FontFace:
      // Keeps the low 32 bits of the parsed number instead of clamping it: 4294967297 becomes 1
      // and 4294967295 becomes -1.
      o.font_face = static_cast<int32_t>(
          static_cast<uint32_t>(static_cast<uint64_t>(ini_parse_int(value).value)));
      break;
    case OptionId::Help:
      r.request = MainRequest::Help;
      break;
    case OptionId::MsgSkipDelay:
      config_set_msg_skip_delay(o, value);
      break;
    case OptionId::NoWarpMouse:
      o.no_warp_mouse = 1;
      break;
    case OptionId::TexthookClipboard:
      o.texthook_clipboard = 1;
      break;
    case OptionId::TexthookStdout:
      o.texthook_stdout = 1;
      break;
    case OptionId::TransitionSpeed:
      config_set_transition_speed(o, value);
      break;
    case OptionId::Version:
      r.request = MainRequest::Version;
      break;
    case OptionId::MapNoWallslide:
      o.map_no_wallslide = 1;
      break;
  }
  return r;
}

Result<MainResult> main(std::span<const std::string_view> args, ConfigLoader& loader,
                        FileAccessContext& fac, const ProcessOps& process) {
  // The parser prints argument 0 in its messages, so an empty list is refused before anything
  // else.
  if (args.empty()) return Error::MissingExecutableArgument;
  if (args.size() > 2147483647u) return Error::ArgumentCountOverflow;
  if (!loader.options || !loader.profile || !loader.console) return Error::AppPolicyNotBound;
  EngineOptions& o = *loader.options;

  MainResult result;
  RunConfig& rc = result.config;
  // Copied because the restart record goes out with the result and must not depend on the caller's
  // strings.
  Result<ArgVector> kept = ArgVector::copy_of(loader.allocator, args);
  if (!kept.ok()) return kept.error;
  rc.restart.allocator = loader.allocator;
  rc.restart.args = std::move(kept.value);
  rc.restart.process = process;
  rc.restart.loader = &loader;
  rc.restart.report = restart_report;
  rc.allocator = loader.allocator;

  // Taken before main_configure changes the folder, so that the record holds the place the run
  // started from.
  char* dir = process.getcwd ? process.getcwd(rc.restart.saved_dir.data(),
                                              rc.restart.saved_dir.size())
                             : nullptr;
  if (!dir) {
    rc.restart.saved_dir[0] = 0;
    DirFailure f;
    f.err = errno;
    restart_report(loader, f);
  }
  // Must stand before the reset below, which would wipe an error that restart_report has just
  // stored.
  if (Error e = config_loader_sticky(loader); e != Error::None) return e;

  // Choices left by an earlier call with the same options and loader must not decide this one.
  // Other options are not reset here.
  o.requested_game.reset();
  o.game_from_command_line = 0;
  o.start_in_debugger = 0;
  loader.profile->game.reset();
  {
    std::lock_guard<std::mutex> lock(loader.mutex);
    loader.sticky_error = Error::None;
  }
  loader.positional_path.reset();
  // In place before the first option is parsed, since the setters may report through it, and taken
  // away again on each way out of main.
  DiagHookScope hook(o, loader);

  OptionParser parser(rc.restart.args, *loader.console);
  std::string_view positional;
  size_t positional_count = 0;
  for (;;) {
    const ParsedOption p = parser.next();
    // Checked before the kind, because a failed write of the parser's message arrives together
    // with a Skipped item.
    if (parser.error() != Error::None) return parser.error();
    if (p.kind == ParsedOption::End) break;
    if (p.kind == ParsedOption::Skipped) continue;
    if (p.kind == ParsedOption::Positional) {
      // Extra positional texts are only counted here and refused after the loop, so "kz3 a b
      // --help" still prints the help.
      if (positional_count++ == 0) positional = p.value;
      continue;
    }
    bool help = false;
    if (Error e = run_option(loader, p, &help); e != Error::None) return e;
    if (help) return result;  // not configured: the help text was printed
  }

  if (positional_count >= 2)
    return print_usage(*loader.console, o, "Error: Too many arguments\n");
  if (positional_count == 1) {
    // The loader gets its own copy because `positional` only points into the arguments owned by
    // the result, while main_report_file_error compares against this path.
    Result<OwnedText> path = main_copy_text(loader.allocator, positional);
    if (!path.ok()) return path.error;
    loader.positional_path = std::move(path.value);
  }

  if (Error e = main_configure(loader, fac, rc); e != Error::None)
    return report_selection_failure(loader, e);
  // main_configure may succeed while a callback has left an error in the loader; without this
  // check the result would be marked configured.
  if (Error e = config_loader_sticky(loader); e != Error::None) return e;

  // Copied last, after both the options and main_configure have had their say. `configured` is set
  // only here, so each earlier return of a result means that there is no game to run.
  rc.start_in_debugger = o.start_in_debugger;
  result.configured = true;
  return result;
}

}  // namespace kz3
