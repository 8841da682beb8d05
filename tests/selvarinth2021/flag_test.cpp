// The FLAG files: the layout a save writes, what a load restores by the
// file's length, the restart of the saved script, the three-digit name a
// load also reads, and a save that fails (or meets a link) leaving the old
// file whole with one warning in the runtime log.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "core/byte_order.h"
#include "selvar21_support.h"

namespace kz3::selvar21_test {
namespace {

using testing::read_file;
using testing::write_file;

std::string flag_path(const VmRig& rig, const std::string& name) { return rig.save() + "/" + name; }

// The VM as a script named `name` running with recognisable variables.
void fill(VmRig& rig, const std::string& name) {
  // The script has to be in a mounted archive before the jump, since jumping to a name that no
  // archive holds fails. ASSERT_EQ returns from the enclosing function, which is why this helper
  // returns void; a failure here ends fill but not the test that called it.
  Script s;
  s.push(0);
  rig.mount_start(s, {{name, s.finish()}});
  ASSERT_EQ(selvarinth2021_jump_script(rig.vm(), name), Error::None);
  Selvarinth2021Vm& vm = rig.vm();
  vm.flags[0] = 1;
  vm.flags[4095] = 200;  // above 15: only the fill of call 14 makes these
  vm.words[0] = 0x1234;
  vm.words[255] = 0xFFFF;
  // A negative number and one with four different bytes show a lost sign or a wrong byte order in
  // the saved file.
  vm.system[0].number = -2;
  vm.system[127].number = 0x01020304;
  // One system value is a string, which the file has no room for: only its number is saved.
  vm.system[5] = selvarinth2021_make_string("text");
  // The step of 7 is odd, so the pattern runs through all 256 byte values before it repeats; a
  // copy shifted by less than 256 bytes cannot match.
  for (size_t i = 0; i < kSelvarinth2021Memory; ++i) vm.memory[i] = static_cast<uint8_t>(i * 7 + 1);
}

// The parts lie end to end: 64 bytes of name, 4096 flags from 64, 256 words from 4160, 128 numbers
// from 4672, then memory from 5184. A save holds 55356 bytes of memory, which gives 5184 + 55356 =
// 60540.
TEST(Selvar21Flag, ASaveWritesTheFileAsLaidOut) {
  VmRig rig;
  fill(rig, "OPEN.MES");
  // Numbers of four digits or more are refused without creating a file.
  selvarinth2021_save_flag(rig.vm(), 1000);
  selvarinth2021_save_flag(rig.vm(), UINT32_MAX);
  EXPECT_TRUE(testing::list_dir(rig.save()).empty());
  selvarinth2021_save_flag(rig.vm(), 5);
  EXPECT_EQ(testing::list_dir(rig.save()), (std::set<std::string>{"FLAG5"}));
  const std::string f = read_file(flag_path(rig, "FLAG5"));
  ASSERT_EQ(f.size(), 60540u);
  const auto* b = reinterpret_cast<const uint8_t*>(f.data());
  // The explicit length 9 keeps the closing zero in the comparison; the loop below then checks
  // that the rest of the name field is zero.
  EXPECT_EQ(std::string(f.data(), 9), std::string("OPEN.MES\0", 9));
  for (size_t i = 8; i < 64; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(b[64], 1);
  EXPECT_EQ(b[64 + 4095], 200);
  EXPECT_EQ(load_le16(b + 4160), 0x1234);
  EXPECT_EQ(load_le16(b + 4160 + 510), 0xFFFF);
  EXPECT_EQ(static_cast<int32_t>(load_le32(b + 4672)), -2);
  EXPECT_EQ(load_le32(b + 4672 + 4 * 5), 0u);  // a string's number
  EXPECT_EQ(load_le32(b + 4672 + 4 * 127), 0x01020304u);
  EXPECT_EQ(b[5184], 1);
  // The last byte of the file is memory byte 60539 - 5184 = 55355.
  EXPECT_EQ(b[60539], static_cast<uint8_t>(55355 * 7 + 1));
  struct stat st;
  ASSERT_EQ(stat(flag_path(rig, "FLAG5").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~[] {
    // The process mask can only be read by setting it, so it is set to 0 and put back at once.
    // With a mask of 022 the expected mode is 0644.
    const mode_t m = umask(0);
    umask(m);
    return m;
  }());
}

TEST(Selvar21Flag, ALoadRestoresByTheFilesLength) {
  // The memory restored is whatever follows the 5184-byte header: 60540 - 5184 = 55356 and 61564 -
  // 5184 = 56380. A length outside 5184 to 61564 leaves the VM untouched, yet the load still
  // returns None.
  struct Case {
    const char* what;
    size_t length;
    size_t memory_restored;  // 0: none; SIZE_MAX: the file was ignored
  } cases[] = {
      {"as written", 60540, 55356},
      {"the longest", 61564, 56380},
      {"one byte too long", 61565, SIZE_MAX},
      {"the header only", 5184, 0},
      {"shorter than the header", 5183, SIZE_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VmRig rig;
    fill(rig, "OPEN.MES");
    // Filling with 0x55 gives every flag, word and number a value that fill never sets, so a
    // restored variable is told from an old one.
    std::string file(c.length, '\x55');
    std::memcpy(file.data(), "OPEN.MES\0", 9);
    for (size_t i = 9; i < 64; ++i) file[i] = 0;
    write_file(flag_path(rig, "FLAG3"), file);
    Selvarinth2021Vm& vm = rig.vm();
    // Memory starts as 0xAA so that the first byte the load did not write shows up, even when the
    // file ends partway through memory.
    std::memset(vm.memory, 0xAA, sizeof vm.memory);
    vm.step_count = 0;
    ASSERT_EQ(selvarinth2021_load_flag(vm, 3), Error::None);
    if (c.memory_restored == SIZE_MAX) {
      EXPECT_EQ(vm.flags[0], 1);
      EXPECT_EQ(vm.memory[0], 0xAA);
      continue;
    }
    EXPECT_EQ(vm.flags[0], 0x55);
    EXPECT_EQ(vm.words[0], 0x5555);
    EXPECT_EQ(vm.system[0].number, 0x55555555);
    for (size_t i = 0; i < kSelvarinth2021Memory; ++i)
      ASSERT_EQ(vm.memory[i], i < c.memory_restored ? 0x55 : 0xAA) << i;
    EXPECT_EQ(vm.frame_count, 1u);
    EXPECT_EQ(std::string(vm.frames[0].name), "OPEN.MES");
  }
}

TEST(Selvar21Flag, ASaveComesBackWhole) {
  VmRig rig;
  fill(rig, "OPEN.MES");
  selvarinth2021_save_flag(rig.vm(), 7);
  Selvarinth2021Vm& vm = rig.vm();
  std::memset(vm.flags, 0, sizeof vm.flags);
  std::memset(vm.memory, 0xEE, sizeof vm.memory);
  // The slot holds a different string before the load, so the checks below show that the load
  // resets its kind and length as well as its number.
  vm.system[5] = selvarinth2021_make_string("other");
  vm.system[0].number = 0;
  ASSERT_EQ(selvarinth2021_load_flag(vm, 7), Error::None);
  EXPECT_EQ(vm.flags[4095], 200);
  EXPECT_EQ(vm.words[255], 0xFFFF);
  EXPECT_EQ(vm.system[0].number, -2);
  EXPECT_EQ(vm.system[5].kind, kSelvarinth2021Number);  // a string comes back as its number
  EXPECT_EQ(vm.system[5].number, 0);
  EXPECT_EQ(vm.system[5].length, 0);
  // A save leaves out memory from byte 55356 on, so those bytes keep the 0xEE set above.
  for (size_t i = 0; i < kSelvarinth2021Memory; ++i)
    ASSERT_EQ(vm.memory[i], i < 55356 ? static_cast<uint8_t>(i * 7 + 1) : 0xEE) << i;
  // The saved script starts again from its beginning.
  EXPECT_EQ(vm.frame_count, 1u);
  EXPECT_EQ(vm.frames[0].position, 0u);
}

TEST(Selvar21Flag, NamesAndTheJump) {
  {
    // A 64-byte name field without a zero names a 64-byte script.
    const std::string name(64, 'L');
    // 5184 bytes is the header alone, the shortest file a load accepts.
    std::string file(5184, '\0');
    std::memcpy(file.data(), name.data(), 64);
    EXPECT_EQ(selvarinth2021_flag_script_name(
                  {reinterpret_cast<const uint8_t*>(file.data()), file.size()}),
              64u);
    VmRig rig;
    Script s;
    s.push(0);
    rig.mount_start(s, {{name, s.finish()}});
    write_file(flag_path(rig, "FLAG0"), file);
    ASSERT_EQ(selvarinth2021_load_flag(rig.vm(), 0), Error::None);
    // The lookup used all 64 bytes, or the script would not have been found, but the frame keeps
    // only 63 of them.
    EXPECT_EQ(rig.vm().frames[0].name_length, 63u);
  }
  {
    // A script no archive holds any more ends the run; an empty name keeps
    // the frames.
    VmRig rig;
    fill(rig, "OPEN.MES");
    std::string file(5184, '\x01');
    std::memcpy(file.data(), "GONE.MES\0", 9);
    write_file(flag_path(rig, "FLAG1"), file);
    EXPECT_EQ(selvarinth2021_load_flag(rig.vm(), 1), Error::ScriptNotFound);
    EXPECT_EQ(rig.vm().flags[0], 1);
    file[0] = 0;
    write_file(flag_path(rig, "FLAG2"), file);
    // Position 1 is a marker: restarting the script would set it back to 0.
    rig.vm().frames[0].position = 1;
    EXPECT_EQ(selvarinth2021_load_flag(rig.vm(), 2), Error::None);
    EXPECT_EQ(rig.vm().frames[0].position, 1u);
    // A missing file and a number past 999 both count as nothing to load, not as errors.
    EXPECT_EQ(selvarinth2021_load_flag(rig.vm(), 9), Error::None);  // missing
    EXPECT_EQ(selvarinth2021_load_flag(rig.vm(), 1000), Error::None);
  }
  {
    // Only the three-digit spelling there: it is read.
    VmRig rig;
    fill(rig, "OPEN.MES");
    // Each file has its own fill byte, 9 here and 4 below, so flag 0 tells which of the two was
    // read.
    std::string three(5184, '\x09');
    three[0] = 0;  // no script name: the frames stay
    write_file(flag_path(rig, "FLAG005"), three);
    ASSERT_EQ(selvarinth2021_load_flag(rig.vm(), 5), Error::None);
    EXPECT_EQ(rig.vm().flags[0], 9);
    // Both there: the plain one wins.
    std::string plain(5184, '\x04');
    plain[0] = 0;
    write_file(flag_path(rig, "FLAG5"), plain);
    ASSERT_EQ(selvarinth2021_load_flag(rig.vm(), 5), Error::None);
    EXPECT_EQ(rig.vm().flags[0], 4);
  }
}

// At 0 every call goes through to the real operation. Otherwise the chosen step fails as the
// system call would, with errno set and -1 returned, and the other steps still run for real.
int g_fail_step = 0;  // 1 create, 2 write, 3 sync, 4 rename
int failing_open(void*, int dir, const char* name, int flags, mode_t mode) {
  if (g_fail_step == 1) {
    errno = EACCES;
    return -1;
  }
  return kReplaceOps.open_at(nullptr, dir, name, flags, mode);
}
ssize_t failing_write(void*, int fd, const void* b, size_t n) {
  if (g_fail_step == 2) {
    errno = ENOSPC;
    return -1;
  }
  return kReplaceOps.write(nullptr, fd, b, n);
}
int failing_sync(void*, int fd) {
  if (g_fail_step == 3) {
    errno = EIO;
    return -1;
  }
  return kReplaceOps.sync(nullptr, fd);
}
int failing_rename(void*, int dir, const char* from, const char* to, unsigned flags) {
  if (g_fail_step == 4) {
    errno = EPERM;
    return -1;
  }
  return kReplaceOps.rename(nullptr, dir, from, to, flags);
}

TEST(Selvar21Flag, AFailedSaveKeepsTheOldFileAndSaysSo) {
  // Starting from the real table keeps the operations not replaced here working. It is declared
  // outside the loop because each rig's VM holds a pointer to it.
  ReplaceOps ops = kReplaceOps;
  ops.open_at = failing_open;
  ops.write = failing_write;
  ops.sync = failing_sync;
  ops.rename = failing_rename;
  for (int step : {1, 2, 3, 4}) {
    SCOPED_TRACE(step);
    VmRig rig;
    fill(rig, "OPEN.MES");
    // The old file has the length of a real save, so only its bytes can show that it was
    // overwritten.
    const std::string old(60540, 'o');
    write_file(flag_path(rig, "FLAG5"), old);
    rig.vm().replace_ops = &ops;
    g_fail_step = step;
    selvarinth2021_save_flag(rig.vm(), 5);
    g_fail_step = 0;
    EXPECT_EQ(read_file(flag_path(rig, "FLAG5")), old);
    // The listing also shows that a save failing after the create step leaves no temporary file
    // behind.
    EXPECT_EQ(testing::list_dir(rig.save()), (std::set<std::string>{"FLAG5"}));
    ASSERT_EQ(rec().log.size(), 1u);
    const std::string& line = rec().log[0];
    // rfind with position 0 matches only at the start of the line, so this is a prefix test.
    EXPECT_EQ(line.rfind("*WARNING*(native/selvarinth2021:selvarinth2021_save_flag:", 0), 0u) << line;
    EXPECT_NE(line.find("FLAG5 was not saved: "), std::string::npos) << line;
    EXPECT_EQ(line.back(), '\n');
  }
  // A save folder that is gone.
  VmRig rig;
  fill(rig, "OPEN.MES");
  // The folder goes after fill, so the save fails on opening it, before any file is created.
  testing::remove_tree(rig.save());
  selvarinth2021_save_flag(rig.vm(), 5);
  ASSERT_EQ(rec().log.size(), 1u);
  EXPECT_NE(rec().log[0].find("opening the save folder failed"), std::string::npos);
}

TEST(Selvar21Flag, ALinkAtTheNameIsReplacedNotFollowed) {
  VmRig rig;
  fill(rig, "OPEN.MES");
  const std::string outside = rig.game() + "/outside";
  write_file(outside, "keep");
  ASSERT_EQ(symlink(outside.c_str(), flag_path(rig, "FLAG5").c_str()), 0);
  selvarinth2021_save_flag(rig.vm(), 5);
  EXPECT_EQ(read_file(outside), "keep");
  struct stat st;
  // lstat looks at the name itself; stat would follow a link and report on its target.
  ASSERT_EQ(lstat(flag_path(rig, "FLAG5").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 60540);
  EXPECT_TRUE(rec().log.empty());
  // A load reads no link either.
  ASSERT_EQ(unlink(flag_path(rig, "FLAG5").c_str()), 0);
  // The target is now long enough to be accepted, so only the link can stop the load. Had it been
  // followed, the load would have looked for a script named by 64 bytes of 7 and failed; instead
  // it returns None and flag 0 keeps the 1 from fill.
  write_file(outside, std::string(5184, '\x07'));
  ASSERT_EQ(symlink(outside.c_str(), flag_path(rig, "FLAG6").c_str()), 0);
  ASSERT_EQ(selvarinth2021_load_flag(rig.vm(), 6), Error::None);
  EXPECT_EQ(rig.vm().flags[0], 1);
}

}  // namespace
}  // namespace kz3::selvar21_test
