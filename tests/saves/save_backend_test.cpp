// The save backend over a real temporary folder: names, links, temporary
// files, each failing system call, and the path length rule.
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "save_fixture.h"

namespace kz3 {
namespace {

using testing::FaultCall;
using testing::SaveDir;

// The span borrows the string's bytes. A literal passed here becomes a temporary that lives until
// the end of the full expression, which covers the write call it sits in.
std::span<const uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Writes `bytes` at `offset` through an update handle; answers close's result.
bool update(SaveDir& d, const char* name, uint32_t offset, const std::string& bytes) {
  SaveFile* f = savedata_backend_open(d.state, name, SaveOpenMode::Update);
  // A refused open gives the same false as a failed close, so a caller that needs to tell them
  // apart has to look at the state's last error.
  if (!f) return false;
  EXPECT_TRUE(savedata_backend_seek(d.state, *f, offset));
  EXPECT_EQ(savedata_backend_write(d.state, *f, span_of(bytes)).count, bytes.size());
  return savedata_backend_close(d.state, f);
}

TEST(SaveBackend, TemporaryNameAndMode) {
  SaveDir d;
  d.put("FLAG01", "old");
  ASSERT_TRUE(update(d, "FLAG01", 0, "new!"));
  ASSERT_EQ(d.faults.created.size(), 1u);
  // The pattern is a dot, the slot name, ".tmp.", the process id and a decimal counter, as in
  // ".FLAG01.tmp.4321.7". The escaped dots match literally.
  const std::regex shape("\\.FLAG01\\.tmp\\." + std::to_string(getpid()) + "\\.[0-9]+");
  EXPECT_TRUE(std::regex_match(d.faults.created[0], shape)) << d.faults.created[0];
  EXPECT_EQ(d.get("FLAG01"), "new!");
  struct stat st {};
  ASSERT_EQ(stat(d.path("FLAG01").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, here read and write for the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(d.names(), (std::set<std::string>{"FLAG01"}));
}

TEST(SaveBackend, CounterAdvancesAcrossHandles) {
  SaveDir d;
  EXPECT_FALSE(update(d, "A", 0, "1"));  // update needs the old file
  SaveFile* f1 = savedata_backend_open(d.state, "A", SaveOpenMode::Write);
  SaveFile* f2 = savedata_backend_open(d.state, "B", SaveOpenMode::Write);
  // Both handles stay open together, under different names, so the comparison below shows one
  // counter shared by the state rather than one per slot.
  ASSERT_TRUE(f1 && f2);
  ASSERT_EQ(d.faults.created.size(), 2u);
  // Takes the digits after the last dot: ".A.tmp.4321.7" gives 7. The check asks for growth, not
  // for steps of one, so gaps are allowed.
  auto counter = [](const std::string& n) { return std::stoull(n.substr(n.rfind('.') + 1)); };
  EXPECT_GT(counter(d.faults.created[1]), counter(d.faults.created[0]));
  EXPECT_TRUE(savedata_backend_close(d.state, f1));
  EXPECT_TRUE(savedata_backend_close(d.state, f2));
}

TEST(SaveBackend, SixteenNamesInUseFail) {
  SaveDir d;
  // Every exclusive create finds its name taken.
  struct Always {
    static int open_at(void* ctx, int dir, const char* name, int flags, mode_t mode) {
      auto& n = *static_cast<int*>(ctx);
      // Refuses creating opens alone. Other opens go on to the real operation, so a failure in
      // this test comes from the exclusive create.
      if (flags & O_CREAT) {
        ++n;
        errno = EEXIST;
        return -1;
      }
      return kReplaceOps.open_at(nullptr, dir, name, flags, mode);
    }
  };
  int attempts = 0;
  ReplaceOps ops = kReplaceOps;
  ops.ctx = &attempts;
  ops.open_at = Always::open_at;
  d.state.ops = &ops;
  EXPECT_EQ(savedata_backend_open(d.state, "FLAG01", SaveOpenMode::Write), nullptr);
  // The backend tries 16 names and then gives up, and the errno of the refused creates is what it
  // leaves in the state.
  EXPECT_EQ(attempts, 16);
  EXPECT_EQ(d.state.last_error, error_code(Error::OpenFailed));
  EXPECT_EQ(d.state.last_errno, EEXIST);
}

TEST(SaveBackend, FindsAnyCaseUnderStoredSpelling) {
  SaveDir d;
  d.put("flag00", "stored");
  auto found = savedata_backend_find(d.state, Allocator{}, "FLAG00");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value.text(), d.folder() + "/flag00");
  // The absolute path that find answered goes back in as the name. Open must accept a path
  // directly beneath its own folder and keep the stored spelling, or a second file "FLAG00" would
  // appear beside "flag00".
  ASSERT_TRUE(update(d, found.value.text().data(), 0, "STORED"));
  EXPECT_EQ(d.names(), (std::set<std::string>{"flag00"}));
  EXPECT_EQ(d.get("flag00"), "STORED");
  // A slot that does not exist is an ok result with an empty value, not an error.
  auto none = savedata_backend_find(d.state, Allocator{}, "FLAG01");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value.empty());
}

TEST(SaveBackend, RejectsNamesOutsideTheFolder) {
  const std::string long_name(256, 'a');
  for (const char* name : {"../FLAG00", "a:b", ".", "..", "a\\b", "a/b"}) {
    SaveDir d;
    auto r = savedata_backend_find(d.state, Allocator{}, name);
    // A rejected name looks like an absent slot in the result itself; what separates the two is
    // the recorded SavePathRejected.
    EXPECT_TRUE(r.ok() && r.value.empty()) << name;
    EXPECT_EQ(d.state.last_error, error_code(Error::SavePathRejected)) << name;
    // Cleared so that the next check sees what open records, not what find left behind.
    d.state.last_error = 0;
    EXPECT_EQ(savedata_backend_open(d.state, name, SaveOpenMode::Write), nullptr) << name;
    EXPECT_EQ(d.state.last_error, error_code(Error::SavePathRejected)) << name;
  }
  SaveDir d;
  // 256 bytes is one more than the 255 that Linux file systems commonly allow for a single name.
  EXPECT_EQ(savedata_backend_open(d.state, long_name, SaveOpenMode::Read), nullptr);
  EXPECT_EQ(d.state.last_error, error_code(Error::SavePathRejected));
  // An absolute name elsewhere names nothing here: refused, nothing recorded.
  d.state.last_error = 0;
  EXPECT_EQ(savedata_backend_open(d.state, "/etc/passwd", SaveOpenMode::Read), nullptr);
  EXPECT_EQ(d.state.last_error, 0);
  // The folder prefix matches, but the rest, "x/y", still holds a separator, and a slot must be a
  // direct child of the folder.
  EXPECT_EQ(savedata_backend_open(d.state, d.folder() + "/x/y", SaveOpenMode::Read), nullptr);
}

TEST(SaveBackend, SymbolicLinksAreNeitherReadNorWritten) {
  for (SaveOpenMode mode : {SaveOpenMode::Read, SaveOpenMode::Update, SaveOpenMode::Write}) {
    SaveDir d;
    d.put("outside", "secret");
    // The link's target lies in the same folder, so the refusal is about the link itself and not
    // about where it leads.
    ASSERT_EQ(symlink(d.path("outside").c_str(), d.path("FLAG01").c_str()), 0);
    EXPECT_EQ(savedata_backend_open(d.state, "FLAG01", mode), nullptr);
    EXPECT_EQ(d.state.last_error, error_code(Error::OpenFailed));
    EXPECT_EQ(d.state.last_errno, ELOOP);
    EXPECT_EQ(d.get("outside"), "secret");
    // Write mode must refuse as well, before it creates a temporary file: a later rename would
    // replace the link even though the target stayed untouched.
    EXPECT_TRUE(d.faults.created.empty());
  }
}

TEST(SaveBackend, UnsupportedFileSyncCountsAsDone) {
  struct Case { int err; bool ok; };
  // EINVAL and EOPNOTSUPP are how a file system says it cannot sync this file, so the save goes
  // on. EIO means the data may not have reached the disk, so the old file must stay.
  for (Case c : {Case{EINVAL, true}, Case{EOPNOTSUPP, true}, Case{EIO, false}}) {
    SaveDir d;
    d.put("FLAG01", "old");
    d.faults.call = FaultCall::Sync;
    d.faults.err = c.err;
    EXPECT_EQ(update(d, "FLAG01", 0, "new"), c.ok) << c.err;
    EXPECT_EQ(d.get("FLAG01"), c.ok ? "new" : "old") << c.err;
    if (!c.ok) {
      EXPECT_EQ(d.state.last_error, error_code(Error::CloseFailed));
      EXPECT_EQ(d.state.last_errno, EIO);
    }
    EXPECT_EQ(d.names().size(), 1u);
  }
}

TEST(SaveBackend, FailedFolderSyncKeepsTheNewFile) {
  SaveDir d;
  d.put("FLAG01", "old");
  d.faults.call = FaultCall::SyncDir;
  // The folder is synced after the rename, when the new file already has the slot's name, so close
  // still answers true.
  EXPECT_TRUE(update(d, "FLAG01", 0, "new"));
  // Without this check the test would also pass if the folder sync were not reached at all.
  EXPECT_TRUE(d.faults.fired);
  EXPECT_EQ(d.get("FLAG01"), "new");
}

TEST(SaveBackend, EmptyTransfersRecordFailures) {
  SaveDir d;
  d.put("FLAG01", "abc");
  SaveFile* r = savedata_backend_open(d.state, "FLAG01", SaveOpenMode::Read);
  ASSERT_NE(r, nullptr);
  uint8_t buf[4];
  auto t = savedata_backend_read(d.state, *r, {buf, 0});
  EXPECT_EQ(t.count, 0u);
  EXPECT_EQ(d.state.last_error, error_code(Error::ReadFailed));
  // A short read records the failure too, with what arrived.
  d.state.last_error = 0;
  // Four bytes are asked of a three-byte file. The transfer's own failed flag stays false while
  // the state records ReadFailed, so the two must be read separately.
  t = savedata_backend_read(d.state, *r, {buf, 4});
  EXPECT_EQ(t.count, 3u);
  EXPECT_FALSE(t.failed);
  EXPECT_EQ(d.state.last_error, error_code(Error::ReadFailed));
  EXPECT_TRUE(savedata_backend_close(d.state, r));

  SaveFile* w = savedata_backend_open(d.state, "FLAG01", SaveOpenMode::Update);
  ASSERT_NE(w, nullptr);
  t = savedata_backend_write(d.state, *w, {});
  EXPECT_EQ(t.count, 0u);
  EXPECT_EQ(d.state.last_error, error_code(Error::WriteFailed));
  // The empty write recorded an error but did not spoil the handle, so close succeeds and the old
  // content survives.
  EXPECT_TRUE(savedata_backend_close(d.state, w));
  EXPECT_EQ(d.get("FLAG01"), "abc");
}

TEST(SaveBackend, UpdateKeepsUnwrittenBytesAndReadsTheImage) {
  SaveDir d;
  d.put("FLAG01", "0123456789");
  SaveFile* f = savedata_backend_open(d.state, "FLAG01", SaveOpenMode::Update);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(savedata_backend_seek(d.state, *f, 3));
  EXPECT_EQ(savedata_backend_write(d.state, *f, span_of("ab")).count, 2u);
  // The image is now "012ab56789", so four bytes from offset 2 are "2ab5". The read sees this
  // handle's writes before close has put them in the slot.
  ASSERT_TRUE(savedata_backend_seek(d.state, *f, 2));
  uint8_t buf[4];
  EXPECT_EQ(savedata_backend_read(d.state, *f, buf).count, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "2ab5");
  // A write past the end fills the gap with zeros.
  ASSERT_TRUE(savedata_backend_seek(d.state, *f, 12));
  EXPECT_EQ(savedata_backend_write(d.state, *f, span_of("Z")).count, 1u);
  EXPECT_TRUE(savedata_backend_close(d.state, f));
  // The image was 10 bytes long and Z went to offset 12, so offsets 10 and 11 become zeros and the
  // length 13. The explicit length keeps the string from ending at the first zero.
  EXPECT_EQ(d.get("FLAG01"), std::string("012ab56789\0\0Z", 13));
}

TEST(SaveBackend, OversizedOldFileIsRefused) {
  SaveDir d;
  d.put("FLAG01", "");
  // One byte past the VM image, and a sparse 4 GiB and 3 bytes (whose size
  // would read as 3 in 32 bits), in both modes that read the old file.
  for (const off_t size : {off_t(kSaveImageMax + 1), (off_t{1} << 32) + 3}) {
    // Growing a file with truncate leaves a hole, so the 4 GiB case takes almost no disk space.
    ASSERT_EQ(truncate(d.path("FLAG01").c_str(), size), 0);
    for (const SaveOpenMode mode : {SaveOpenMode::Read, SaveOpenMode::Update}) {
      d.state.last_error = 0;
      d.state.last_errno = 0;
      EXPECT_EQ(savedata_backend_open(d.state, "FLAG01", mode), nullptr) << size;
      EXPECT_EQ(d.state.last_error, error_code(Error::OpenFailed)) << size;
      EXPECT_EQ(d.state.last_errno, EFBIG) << size;
    }
  }
  // A file of exactly the maximum size is accepted; the limit is inclusive.
  ASSERT_EQ(truncate(d.path("FLAG01").c_str(), kSaveImageMax), 0);
  SaveFile* f = savedata_backend_open(d.state, "FLAG01", SaveOpenMode::Update);
  ASSERT_NE(f, nullptr);
  // Writes beyond the VM image fail and the close discards the temporary file.
  ASSERT_TRUE(savedata_backend_seek(d.state, *f, kSaveImageMax));
  auto t = savedata_backend_write(d.state, *f, span_of("x"));
  EXPECT_TRUE(t.failed);
  EXPECT_EQ(d.state.last_errno, EFBIG);
  // Unlike an empty write, a failed one stays with the handle, so close must not replace the old
  // file with an incomplete image.
  EXPECT_FALSE(savedata_backend_close(d.state, f));
  EXPECT_EQ(d.state.last_error, error_code(Error::CloseFailed));
  EXPECT_EQ(d.names().size(), 1u);
}

TEST(SaveBackend, EachFailingStepKeepsTheOldFile) {
  // The first close is the old file's, after it was read.
  struct Case { FaultCall call; bool at_open; int nth = 1; };
  // Reading the old file and creating the temporary one happen in open; the system write, sync,
  // second close and rename happen in close. That decides where each fault shows up.
  const Case cases[] = {{FaultCall::OpenRead, true}, {FaultCall::Create, true},
                        {FaultCall::Write, false},   {FaultCall::Sync, false},
                        {FaultCall::Close, false, 2}, {FaultCall::Rename, false}};
  for (const Case& c : cases) {
    SaveDir d;
    d.put("FLAG01", "old bytes");
    d.faults.call = c.call;
    d.faults.err = EIO;
    d.faults.nth = c.nth;
    SaveFile* f = savedata_backend_open(d.state, "FLAG01", SaveOpenMode::Update);
    if (c.at_open) {
      EXPECT_EQ(f, nullptr) << int(c.call);
      EXPECT_EQ(d.state.last_error, error_code(Error::OpenFailed)) << int(c.call);
    } else {
      ASSERT_NE(f, nullptr) << int(c.call);
      // All three bytes are accepted even in the Write case, because this call changes the image
      // in memory and the faulted system write comes later, in close.
      EXPECT_EQ(savedata_backend_write(d.state, *f, span_of("NEW")).count, 3u);
      EXPECT_FALSE(savedata_backend_close(d.state, f)) << int(c.call);
      EXPECT_EQ(d.state.last_error, error_code(Error::CloseFailed)) << int(c.call);
    }
    // Proves that the chosen call was reached, so the old bytes were kept despite the fault and
    // not for lack of one.
    EXPECT_TRUE(d.faults.fired) << int(c.call);
    EXPECT_EQ(d.state.last_errno, EIO) << int(c.call);
    EXPECT_EQ(d.get("FLAG01"), "old bytes") << int(c.call);
    EXPECT_EQ(d.names(), (std::set<std::string>{"FLAG01"})) << int(c.call);
  }
}

// Nested folders whose absolute path is `length` bytes long.
std::string deep_folder(const std::string& base, size_t length) {
  std::string path = base;
  while (path.size() < length) {
    // One byte is set aside for the slash. From a 20-byte base to 3,995, nineteen folders of 200
    // bytes reach 3,839, and a last one of 155 ends exactly at 3,995.
    const size_t room = length - path.size() - 1;
    const size_t n = std::min<size_t>(room, 200);
    // With a single byte left there is room for a slash but not for a name, so the loop stops and
    // the length check below answers an empty string.
    if (n == 0) break;
    path += "/" + std::string(n, 'd');
    if (mkdir(path.c_str(), 0700) != 0) return "";
  }
  return path.size() == length ? path : "";
}

TEST(SaveBackend, PathsFitFourThousandNinetySixBytes) {
  SaveDir d;
  const std::string name(100, 'n');
  // The folder leaves exactly room for "/" + name in 4,096 bytes.
  const std::string folder = deep_folder(d.folder(), kSavePathMax - 1 - name.size());
  ASSERT_FALSE(folder.empty());
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Created relative to the folder's descriptor, since the full path of 4,096 bytes plus its
  // terminating zero would exceed Linux's PATH_MAX.
  int file = openat(fd, name.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  close(file);
  SaveBackendState s;
  s.dir_fd = fd;
  SaveFile* f = savedata_backend_open(s, name, SaveOpenMode::Read);
  EXPECT_NE(f, nullptr);
  EXPECT_TRUE(savedata_backend_close(s, f));
  const std::string longer = name + "x";
  file = openat(fd, longer.c_str(), O_WRONLY | O_CREAT, 0600);
  close(file);
  // The file exists and its 101-byte name is valid by itself, so the refusal comes from the whole
  // path, now 4,097 bytes.
  EXPECT_EQ(savedata_backend_open(s, longer, SaveOpenMode::Read), nullptr);
  EXPECT_EQ(s.last_error, error_code(Error::NameTooLong));
  EXPECT_EQ(s.last_errno, ENAMETOOLONG);
  close(fd);
}

}  // namespace
}  // namespace kz3
