// config/main_configure.cpp: the command line's steps after the options:
// into the game folder (or the INI file's), the INI files found and loaded,
// the title's fallback, the executable beside the INI file, the game guessed
// from the title, the default archive names and the game's profile.
#include <fcntl.h>
#include <sys/stat.h>

#include "config/game_table.h"
#include "config/ini_load.h"
#include "config/main.h"
#include "config/main_private.h"
#include "core/ascii.h"
#include "files/file.h"
#include "rows/profile_table.h"

namespace kz3 {
namespace {

// The order is the priority: main_configure takes the first candidate that is present as a regular
// file or a link and does not look at the rest. With both KZ3WIN.INI and kzwin.ini in the folder,
// KZ3WIN.INI is chosen.
constexpr std::string_view kIniCandidates[] = {
    "KZ3ENG.INI", "KZ3WIN_CHS.INI", "KZ3WIN.INI", "pallowyn.ini", "kzwin.ini"};

constexpr std::string_view kEnglishVexaTitle =
    "VE-XA - The Girl Who Keeps the Lantern at the Far Shore";

// The cast relies on main_configure storing the loader in ops.report_ctx beside this callback; the
// two must be changed together.
void report_file_cb(void* ctx, const FileReport& r) {
  main_report_file_error(*static_cast<ConfigLoader*>(ctx), r);
}

// The sticky error of a report wins over the code of the failing step.
Error failure(ConfigLoader& loader, Error e) {
  const Error sticky = config_loader_sticky(loader);
  return sticky != Error::None ? sticky : e;
}

Error set_title(EngineOptions& o, std::string_view title) {
  return config_set_string(o, o.title, title, false);
}

// A view into path, not a copy: "data/kzwin.ini" gives "kzwin.ini", a path without a slash comes
// back whole, and one that ends in a slash gives an empty view.
std::string_view final_component(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Runs of slashes before the last component are dropped, so "game//kzwin.ini" gives "game". A path
// whose only slashes lead it, such as "/kzwin.ini", gives "/" rather than an empty text, and a
// bare name gives "." so that the chdir stays where it is.
std::string_view directory_part(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  while (slash > 0 && path[slash - 1] == '/') --slash;
  return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

// The tests run from the INI file's name to the background archive's name and only then to the
// game asked for, so kzwin.ini decides the title even when a game was given on the command line.
// The title set here is what guess_game later compares.
Error title_fallback(EngineOptions& o, std::string_view ini_path) {
  const std::string_view n = final_component(ini_path);
  const OwnedText& bg = o.slot(ArchiveSlot::Bg).name;
  if (ascii_equal_any_case(n, "kzwin.ini") || ascii_equal_any_case(n, "pallowyn.ini"))
    return set_title(o, "灰燈");
  if (ascii_equal_any_case(n, "kz3eng.ini") || main_mes_is_zmes(o))
    return set_title(o, kEnglishVexaTitle);
  if (ascii_ends_with_any_case(bg.text(), "gcc.arc")) return set_title(o, "MORIVANTA2_SP");
  if (ascii_ends_with_any_case(bg.text(), "mmo.arc")) return set_title(o, "SELVARINT_RKT");
  if (o.game_from_command_line && o.requested_game)
    return set_title(o, game_table_entry(*o.requested_game).title);
  return Error::MissingTitle;
}

Error find_executable(EngineOptions& o, Allocator a, std::string_view ini_path) {
  // Only the last extension is cut: "KZWIN.INI" leads to "KZWIN.EXE", while "game.exe.ini" leaves
  // "game.exe", which is used as it is.
  const size_t dot = ini_path.rfind('.');
  const std::string_view stem =
      dot == std::string_view::npos ? ini_path : ini_path.substr(0, dot);
  Result<OwnedText> name = ascii_ends_with_any_case(stem, ".exe") ? main_copy_text(a, stem)
                                                            : config_join(a, {stem, ".EXE"});
  if (!name.ok()) return name.error;
  Result<OwnedText> found = dir_find_any_case(a, AT_FDCWD, name.value.text());
  if (!found.ok()) return found.error;
  // Cleared before the result is looked at, so a missing executable leaves the path empty and is
  // no error.
  o.executable_path.reset();
  if (!found.value.empty())
    return config_set_string(o, o.executable_path, found.value.text(), false);
  return Error::None;
}

// Archive names are tested first and win over the title. Title rows must match exactly, case
// included, and a profile title counts only when its engine_guess flag is set; the edition test
// and the zmes test are reached when no row matched.
Result<std::string_view> guess_game(const EngineOptions& o) {
  const std::string_view bg = o.slot(ArchiveSlot::Bg).name.text();
  if (ascii_ends_with_any_case(bg, "gcc.arc")) return std::string_view("morivanta2-sp");
  if (ascii_ends_with_any_case(bg, "mmo.arc")) return std::string_view("selvarinth-rkt");
  if (!text_present(o.title)) return Error::MissingTitle;
  const std::string_view title = o.title.text();
  for (const ProfileRow& r : profile_rows())
    for (const ProfileTitle& t : r.titles)
      if (t.engine_guess && t.text == title) return r.name;
  for (const UnprofiledTitle& t : unprofiled_titles())
    if (t.text == title) return game_table_entry(t.game).id;
  const std::string_view edition = main_detect_vexa_edition(title);
  if (!edition.empty()) return edition;
  if (main_mes_is_zmes(o)) return std::string_view("vexa-eng");
  return Error::UndetectedGame;
}

Error fill_default_names(EngineOptions& o) {
  if (!text_present(o.start_mes))
    if (Error e = config_set_string(o, o.start_mes, "START.MES", false); e != Error::None)
      return e;
  struct Default {
    ArchiveSlot slot;
    std::string_view name;
  };
  // Effect falls back to the same archive as Bgm, so both slots can name BGM.ARC.
  static constexpr Default kDefaults[] = {
      {ArchiveSlot::Bg, "BG.ARC"},       {ArchiveSlot::Mes, "MES.ARC"},
      {ArchiveSlot::Bgm, "BGM.ARC"},     {ArchiveSlot::Voice, "VOICE.ARC"},
      {ArchiveSlot::Effect, "BGM.ARC"},  {ArchiveSlot::Data, "DATA.ARC"},
      {ArchiveSlot::Priv, "PRIV.ARC"},
  };
  for (const Default& d : kDefaults) {
    ArchiveSlotConfig& s = o.slot(d.slot);
    // A name already configured is kept, and a disabled slot keeps its empty name.
    if (s.enabled && !text_present(s.name))
      if (Error e = config_set_string(o, s.name, d.name, false); e != Error::None) return e;
  }
  return Error::None;
}

}  // namespace

// Needs the options parsed and loader.options and loader.profile set, as both are dereferenced
// unchecked. The working directory may have changed even when an error is returned; nothing here
// changes it back.
Error main_configure(ConfigLoader& loader, FileAccessContext& fac, RunConfig& rc) {
  EngineOptions& o = *loader.options;
  const Allocator a = loader.allocator;
  // The INI candidates, the INI files' own lookups and the executable's are
  // made in one folder that nothing here changes: it is listed once.
  DirListingScope listings;
  FileOps ops;
  ops.fac = &fac;
  ops.report_ctx = &loader;
  ops.report = report_file_cb;

  OwnedText ini_path;
  if (text_present(loader.positional_path)) {
    const std::string_view path = loader.positional_path.text();
    Result<struct stat> st = file_stat_any_case(fac, path);
    if (!st.ok()) {
      // Only a native failure has an errno worth reporting; other errors are passed on by their
      // code alone.
      if (st.error == Error::NativeFailure) {
        FileReport r;
        r.path = path;
        r.err = fac.last_errno;
        r.kind = 0;
        main_report_file_error(loader, r);
      }
      return failure(loader, st.error);
    }
    if (S_ISDIR(st.value.st_mode)) {
      if (Error e = file_chdir(ops, path); e != Error::None) return failure(loader, e);
    } else if (S_ISREG(st.value.st_mode)) {
      // The folder is entered first and the INI file is then known by its last component: for
      // "data/kzwin.ini" the later steps open "kzwin.ini", since the full relative path would no
      // longer resolve from inside "data".
      if (Error e = file_chdir(ops, directory_part(path)); e != Error::None)
        return failure(loader, e);
      Result<OwnedText> name = main_copy_text(a, final_component(path));
      if (!name.ok()) return name.error;
      ini_path = std::move(name.value);
    } else {
      FileReport r;
      r.path = path;
      r.kind = 1;
      main_report_file_error(loader, r);
      return failure(loader, Error::InvalidArgumentKind);
    }
  }

  // Still empty when no path was given or the path was a folder; a file named by the user skips
  // the search.
  if (!text_present(ini_path)) {
    for (std::string_view candidate : kIniCandidates) {
      Result<OwnedText> found = dir_find_any_case(a, AT_FDCWD, candidate);
      if (!found.ok()) return found.error;
      if (found.value.empty()) continue;
      // As detection chooses: a name that is not a regular file (a folder,
      // a FIFO) is passed over; a link is chosen, and the open refuses it.
      struct stat st;
      // When fstatat itself fails the candidate is still chosen, and loading it then meets the
      // error.
      if (fstatat(AT_FDCWD, reinterpret_cast<const char*>(found.value.data()), &st,
                  AT_SYMLINK_NOFOLLOW) == 0 &&
          !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        continue;
      ini_path = std::move(found.value);
      break;
    }
    if (!text_present(ini_path)) {
      FileReport r;
      r.kind = 3;
      main_report_file_error(loader, r);
      return failure(loader, Error::MissingIni);
    }
  }

  if (Error e = ini_load_file(ops, o, ini_path.text()); e != Error::None)
    return failure(loader, e);
  // The load can answer None although a report during it left a sticky error, so that is checked
  // separately.
  if (Error e = config_loader_sticky(loader); e != Error::None) return e;

  if (!text_present(o.title))
    if (Error e = title_fallback(o, ini_path.text()); e != Error::None) return e;

  // This second file is optional, and it is read after the title fallback: a title missing from
  // the first file has been filled in by now or has ended the run with MissingTitle.
  Result<OwnedText> sdl2 = dir_find_any_case(a, AT_FDCWD, "KZ3SDL2.INI");
  if (!sdl2.ok()) return sdl2.error;
  if (!sdl2.value.empty()) {
    if (Error e = ini_load_file(ops, o, sdl2.value.text()); e != Error::None)
      return failure(loader, e);
    if (Error e = config_loader_sticky(loader); e != Error::None) return e;
    rc.kz3sdl2_path = std::move(sdl2.value);
  }

  if (Error e = find_executable(o, a, ini_path.text()); e != Error::None) return e;

  // A game given on the command line is never replaced by a guess, and a title that no rule knows
  // is then no error.
  if (!o.game_from_command_line) {
    const Result<std::string_view> game = guess_game(o);
    if (!game.ok()) return game.error;
    if (Error e = config_set_game(o, game.value); e != Error::None) return e;
  }

  if (Error e = fill_default_names(o); e != Error::None) return e;

  if (o.requested_game)
    if (Error e = game_profile_init(*loader.profile, game_table_entry(*o.requested_game).id);
        e != Error::None)
      return e;

  // Moved only now, because the steps above still read the name; rc.ini_path is therefore set only
  // on success, while rc.kz3sdl2_path may already be filled when a later step fails.
  rc.ini_path = std::move(ini_path);
  return Error::None;
}

}  // namespace kz3
