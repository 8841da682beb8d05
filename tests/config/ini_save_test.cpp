// The INI settings writer: the rewritten bytes, the appended keys, where it
// reads from and writes to, and that the game folder's file never changes.
#include "config_fixture.h"
#include "config/ini_save.h"

namespace kz3 {
namespace {

using testing::list_dir;
using testing::read_file;
using testing::TempFolders;
using testing::TestConsole;
using testing::write_file;

// Wires up what a save needs. The contexts hold pointers to other members, so an object of this
// type must stay where it was built, and the folders passed in must outlive it because their
// descriptor is borrowed.
struct SaveHarness {
  explicit SaveHarness(TempFolders& dir) {
    fac.warn_sink = WarningSink{&con.console, nullptr, nullptr};
    fac.warn = file_read_warn;
    fac.root_dir = dir.save_fd;
    // Saving depends on this flag: with it cleared, the writer refuses with InvalidPath, as a
    // later test shows.
    fac.confined = 1;
    ctx.options = &options;
    ctx.fac = &fac;
  }
  TestConsole con;
  EngineOptions options;
  FileAccessContext fac;
  IniSaveContext ctx;
};

// In order: music, voice, effect and system volume, then bVOICEMES and bMAPMOVIE. The four volumes
// differ so that a swapped pair shows up in the output.
constexpr IvraSettings kValues = {12, 34, 56, 78, 0, 1};

// A matched line is rewritten from its equals sign on, keeping the key's spelling, the spacing
// before the sign and the line ending. A key that is not found is appended in a block with its own
// section header.
TEST(IniSave, RewritesAndAppends) {
  struct Case {
    const char* what;
    std::string old;
    std::string want;
  };
  // In the first row "MUSIC = 80 ; loud" becomes "MUSIC =12", losing the inline comment, and
  // EFFECT gets a second [VOLUME] header. The second row has no final newline, so the CRLF that
  // opens the appended block ends its last line. In the third, both MUSIC lines under [VOLUME]
  // change, while VOICE without an equals sign stays.
  const Case cases[] = {
      {"CRLF file with comments",
       "[VOLUME]\r\nMUSIC = 80 ; loud\r\nVOICE=1\r\n[CONFIG]\r\nbVOICEMES=1\r\nOTHER=x\r\n",
       "[VOLUME]\r\nMUSIC =12\r\nVOICE=34\r\n[CONFIG]\r\nbVOICEMES=0\r\nOTHER=x\r\n"
       "\r\n[VOLUME]\r\nEFFECT=56\r\n\r\n[VOLUME]\r\nSYSTEM=78\r\n\r\n[CONFIG]\r\nbMAPMOVIE=1\r\n"},
      {"any case, LF, no CONFIG section",
       "[volume]\nmusic=80\n\tVoice\t=\t9\neffect=1\nsystem=2",
       "[volume]\nmusic=12\n\tVoice\t=34\neffect=56\nsystem=78"
       "\r\n[CONFIG]\r\nbVOICEMES=0\r\n\r\n[CONFIG]\r\nbMAPMOVIE=1\r\n"},
      {"spaced section name does not match",
       "[ VOLUME ]\nMUSIC=80\n[VOLUME]\nMUSIC=1\nMUSIC=2\nVOICE\nVOICE=3\nEFFECT=4\nSYSTEM=5\n"
       "[CONFIG]\nbVOICEMES=1\nbMAPMOVIE=0\n",
       "[ VOLUME ]\nMUSIC=80\n[VOLUME]\nMUSIC=12\nMUSIC=12\nVOICE\nVOICE=34\nEFFECT=56\n"
       "SYSTEM=78\n[CONFIG]\nbVOICEMES=0\nbMAPMOVIE=1\n"},
  };
  for (const Case& c : cases) {
    TempFolders dir;
    // A bare name lands in the game folder, which TempFolders makes the current directory; the
    // check on the untouched original below relies on that.
    write_file("KZ3WIN.INI", c.old);
    SaveHarness s(dir);
    ASSERT_EQ(ini_save_settings(s.ctx, kValues), Error::None) << c.what;
    EXPECT_EQ(read_file(dir.save + "/KZ3WIN.INI"), c.want) << c.what;
    EXPECT_EQ(read_file(dir.game + "/KZ3WIN.INI"), c.old) << c.what;
    // Exactly one entry also proves that the temporary file is gone.
    EXPECT_EQ(list_dir(dir.save), std::set<std::string>{"KZ3WIN.INI"}) << c.what;
  }
}

// A file of zero bytes is an error and not a file with every key missing, so nothing is appended
// and nothing is created in the save folder.
TEST(IniSave, AnEmptyFileIsAReadError) {
  TempFolders dir;
  write_file("KZ3WIN.INI", "");
  SaveHarness s(dir);
  EXPECT_EQ(ini_save_settings(s.ctx, kValues), Error::EmptyRead);
  EXPECT_TRUE(list_dir(dir.save).empty());
}

TEST(IniSave, UpdatesTheOptionsAfterTheWrite) {
  TempFolders dir;
  write_file("KZ3WIN.INI", "[VOLUME]\nMUSIC=1\n");
  SaveHarness s(dir);
  // The file holds MUSIC alone, yet all six values must reach the options, including those whose
  // keys had to be appended.
  ASSERT_EQ(ini_save_settings(s.ctx, {100, 90, 80, 70, 0, 0}), Error::None);
  EXPECT_EQ(s.options.music_volume, 100);
  EXPECT_EQ(s.options.voice_volume, 90);
  EXPECT_EQ(s.options.effect_volume, 80);
  // The fourth value, written to the file as SYSTEM, goes into se_volume.
  EXPECT_EQ(s.options.se_volume, 70);
  EXPECT_EQ(s.options.ivra_voice_mes, 0);
  EXPECT_EQ(s.options.ivra_map_movie, 0);
}

TEST(IniSave, KeepsTheGameFolderSpellingAndReadsTheSavedCopy) {
  TempFolders dir;
  write_file("kz3win.ini", "[VOLUME]\nMUSIC=1\n");
  SaveHarness s(dir);
  ASSERT_EQ(ini_save_settings(s.ctx, kValues), Error::None);
  // With no saved copy yet, the new file takes the lower-case spelling found in the game folder.
  EXPECT_EQ(list_dir(dir.save), std::set<std::string>{"kz3win.ini"});

  // The saved copy is the source of the next save.
  write_file(dir.save + "/kz3win.ini", "[VOLUME]\nMUSIC=5\n;mine\n");
  ASSERT_EQ(ini_save_settings(s.ctx, {1, 2, 3, 4, 1, 1}), Error::None);
  const std::string saved = read_file(dir.save + "/kz3win.ini");
  // The first 22 characters are the header line (9), the MUSIC line (8) and ";mine" (5). That
  // comment exists in the saved copy alone, so its survival shows which file was read.
  EXPECT_EQ(saved.substr(0, 22), "[VOLUME]\nMUSIC=1\n;mine");
  EXPECT_EQ(read_file(dir.game + "/kz3win.ini"), "[VOLUME]\nMUSIC=1\n");
}

TEST(IniSave, ASavedCopyKeepsItsOwnSpelling) {
  TempFolders dir;
  write_file("kz3win.ini", "[VOLUME]\nMUSIC=1\n");
  write_file(dir.save + "/KZ3WIN.INI", "[VOLUME]\nMUSIC=9\n");
  SaveHarness s(dir);
  ASSERT_EQ(ini_save_settings(s.ctx, kValues), Error::None);
  // The name already in the save folder wins over the game folder's spelling; otherwise two files
  // differing only in case would sit side by side.
  EXPECT_EQ(list_dir(dir.save), std::set<std::string>{"KZ3WIN.INI"});
}

TEST(IniSave, ChineseEditionFile) {
  TempFolders dir;
  write_file("KZ3WIN.INI", "[VOLUME]\nMUSIC=1\n");
  write_file("kz3win_chs.ini", "[VOLUME]\nMUSIC=2\n");
  SaveHarness s(dir);
  // A Mes archive named MES.chs is what makes the writer choose kz3win_chs.ini, even though
  // KZ3WIN.INI is there too.
  ASSERT_EQ(config_set_string(s.options, s.options.slot(ArchiveSlot::Mes).name, "MES.chs", false),
            Error::None);
  ASSERT_EQ(ini_save_settings(s.ctx, kValues), Error::None);
  EXPECT_EQ(list_dir(dir.save), std::set<std::string>{"kz3win_chs.ini"});
}

// A saved copy is not enough by itself: without a settings file in the game folder the save fails,
// leaving that copy and the options as they were.
TEST(IniSave, NeedsTheGameFolderFile) {
  TempFolders dir;
  write_file(dir.save + "/KZ3WIN.INI", "[VOLUME]\nMUSIC=9\n");
  SaveHarness s(dir);
  EXPECT_EQ(ini_save_settings(s.ctx, kValues), Error::MissingIvraSettingsIni);
  EXPECT_EQ(read_file(dir.save + "/KZ3WIN.INI"), "[VOLUME]\nMUSIC=9\n");
  EXPECT_EQ(s.options.music_volume, -1);
}

TEST(IniSave, NeverWritesOutsideTheSaveFolder) {
  TempFolders dir;
  write_file("KZ3WIN.INI", "[VOLUME]\nMUSIC=1\n");
  SaveHarness s(dir);
  // The root descriptor still refers to the save folder, so the refusal comes from this flag
  // alone.
  s.fac.confined = 0;
  EXPECT_EQ(ini_save_settings(s.ctx, kValues), Error::InvalidPath);
  EXPECT_EQ(read_file(dir.game + "/KZ3WIN.INI"), "[VOLUME]\nMUSIC=1\n");
  EXPECT_EQ(list_dir(dir.game), std::set<std::string>{"KZ3WIN.INI"});
  EXPECT_TRUE(list_dir(dir.save).empty());
  // The volume keeps its starting value of -1, since the options change only after a successful
  // write.
  EXPECT_EQ(s.options.music_volume, -1);
}

TEST(IniSave, RenameErrors) {
  struct Case {
    int err;
    Error want;
  };
  // EEXIST and ENOTEMPTY share one error, while EPERM and EACCES stay apart. EIO stands for the
  // codes without an error of their own, which become Unexpected.
  const Case cases[] = {{EEXIST, Error::PathAlreadyExists},   {ENOTEMPTY, Error::PathAlreadyExists},
                        {ENOSPC, Error::NoSpaceLeft},         {EXDEV, Error::RenameAcrossMountPoints},
                        {EDQUOT, Error::DiskQuota},           {EBUSY, Error::FileBusy},
                        {ENOTDIR, Error::NotDir},             {EPERM, Error::PermissionDenied},
                        {EACCES, Error::AccessDenied},        {EMLINK, Error::LinkQuotaExceeded},
                        {ENAMETOOLONG, Error::NameTooLong},   {ELOOP, Error::SymLinkLoop},
                        {ENOENT, Error::FileNotFound},        {ENOMEM, Error::SystemResources},
                        {EROFS, Error::ReadOnlyFileSystem},   {EISDIR, Error::IsDir},
                        {EIO, Error::Unexpected}};
  for (const Case& c : cases) EXPECT_EQ(ini_save_rename_error(c.err), c.want) << c.err;
}

}  // namespace
}  // namespace kz3

namespace kz3 {
namespace {

// Real system calls, with the temporary names recorded, the first create
// refused as existing, and the rename failing with `rename_errno` when set.
struct FaultyOps {
  // Filled on each create attempt, the refused one included, so an index here and in the modes
  // list means the same attempt.
  std::vector<std::string> names;
  std::vector<mode_t> modes;
  int rename_errno = 0;
  bool collide_once = true;

  static int open_at(void* ctx, int dir, const char* name, int flags, mode_t mode) {
    auto* f = static_cast<FaultyOps*>(ctx);
    f->names.emplace_back(name);
    f->modes.push_back(mode);
    // The attempt is recorded before it is refused, which is why the first name in the list is the
    // one that collided. EEXIST tells the writer to draw another name.
    if (f->collide_once) {
      f->collide_once = false;
      errno = EEXIST;
      return -1;
    }
    return kReplaceOps.open_at(nullptr, dir, name, flags, mode);
  }
  static ssize_t write(void*, int fd, const void* b, size_t n) {
    return kReplaceOps.write(nullptr, fd, b, n);
  }
  static int sync(void*, int fd) { return kReplaceOps.sync(nullptr, fd); }
  static int close(void*, int fd) { return kReplaceOps.close(nullptr, fd); }
  static int rename(void* ctx, int dir, const char* from, const char* to, unsigned flags) {
    auto* f = static_cast<FaultyOps*>(ctx);
    // Fails without touching the folder, so the temporary file is still there for the writer to
    // remove.
    if (f->rename_errno) {
      errno = f->rename_errno;
      return -1;
    }
    return kReplaceOps.rename(nullptr, dir, from, to, flags);
  }
  static int link(void*, int dir, const char* from, const char* to) {
    return kReplaceOps.link(nullptr, dir, from, to);
  }
  static int unlink(void*, int dir, const char* name) {
    return kReplaceOps.unlink(nullptr, dir, name);
  }
  // The table carries a pointer to this object, so the object must outlive the table and stay in
  // place. The functions are given by position and must follow the order of the ReplaceOps
  // members.
  ReplaceOps table() { return ReplaceOps{this, open_at, write, sync, close, rename, link, unlink}; }
};

// The settings writer's temporaries are hidden and name it and the process.
bool settings_temp(const std::string& s) {
  const std::string prefix = ".kz3ini." + std::to_string(getpid()) + ".";
  // The length test demands at least one digit after the prefix: for process 123, ".kz3ini.123.7"
  // passes and ".kz3ini.123." does not.
  if (s.size() <= prefix.size() || s.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

TEST(IniSaveFaults, TemporaryNamesAndPermissions) {
  TempFolders dir;
  write_file("KZ3WIN.INI", "[VOLUME]\nMUSIC=1\n");
  SaveHarness s(dir);
  FaultyOps faults;
  const ReplaceOps ops = faults.table();
  // The context keeps only a pointer, so the table has to live until the save returns.
  s.ctx.replace_ops = &ops;
  ASSERT_EQ(ini_save_settings(s.ctx, kValues), Error::None);
  ASSERT_EQ(faults.names.size(), 2u);  // the first name "existed": drawn again
  EXPECT_TRUE(settings_temp(faults.names[0])) << faults.names[0];
  EXPECT_TRUE(settings_temp(faults.names[1])) << faults.names[1];
  EXPECT_NE(faults.names[0], faults.names[1]);
  // Created with 0666, so the process umask decides the final permissions. Index 1 is the attempt
  // that really opened a file.
  EXPECT_EQ(faults.modes[1], 0666u);
  EXPECT_EQ(list_dir(dir.save), std::set<std::string>{"KZ3WIN.INI"});
}

TEST(IniSaveFaults, AFailedRenameLeavesEverythingAsItWas) {
  const struct {
    int err;
    Error want;
  } cases[] = {{EXDEV, Error::RenameAcrossMountPoints}, {ENOSPC, Error::NoSpaceLeft},
               {EIO, Error::Unexpected}};
  for (const auto& c : cases) {
    TempFolders dir;
    write_file("KZ3WIN.INI", "[VOLUME]\nMUSIC=1\n");
    // The saved copy differs from the game file, so the checks below can tell an untouched copy
    // from one replaced by the game's text.
    write_file(dir.save + "/KZ3WIN.INI", "[VOLUME]\nMUSIC=2\n");
    SaveHarness s(dir);
    FaultyOps faults;
    faults.rename_errno = c.err;
    const ReplaceOps ops = faults.table();
    s.ctx.replace_ops = &ops;
    EXPECT_EQ(ini_save_settings(s.ctx, kValues), c.want);
    // The temporary must be removed after the failed rename, leaving just the old copy.
    EXPECT_EQ(list_dir(dir.save), std::set<std::string>{"KZ3WIN.INI"});
    EXPECT_EQ(read_file(dir.save + "/KZ3WIN.INI"), "[VOLUME]\nMUSIC=2\n");
    EXPECT_EQ(read_file(dir.game + "/KZ3WIN.INI"), "[VOLUME]\nMUSIC=1\n");
    // A failed rename must not reach the options either, or the running game and the file would
    // disagree.
    EXPECT_EQ(s.options.music_volume, -1);
  }
}

}  // namespace
}  // namespace kz3
