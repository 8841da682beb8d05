// classic_scan.cpp: the folder scan of the classic data set, the candidate
// filter, the probe's order of layouts, the host file map and the file
// operations beneath the game folder's handle. Each folder is opened from
// its parent's handle, so a link put in place after the listing is never
// followed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/ascii.h"
#include "files/file.h"
#include "runtimes/classic/containers/classic_containers.h"
#include "runtimes/classic/containers/classic_containers_private.h"

namespace kz3 {
namespace {

// Depth counts from 0, the folder a scan usually starts at, so folders at depths 0 to 4 are listed
// and one at depth 5 is not. A scan begun at a higher depth has fewer levels left.
constexpr uint32_t kScanDepthLimit = 5;  // the game folder and four levels below

Result<int> scan_open_file(void*, int dir_fd, std::string_view name) {
  return file_open_regular_at(dir_fd, name);
}

// O_NOFOLLOW guards just the last component of a path, so callers pass a single folder name and
// never one with slashes: classic_open_beneath splits its path first, and scan_at passes names
// from a listing.
Result<int> scan_open_folder(void*, int dir_fd, std::string_view name) {
  // The buffer holds 4095 bytes and the terminator. A zero byte inside the name would make the
  // kernel open a shorter name than the one given.
  if (name.empty() || name.size() >= 4096 || name.find('\0') != std::string_view::npos)
    return Error::InvalidPath;
  char path[4096];
  std::memcpy(path, name.data(), name.size());
  path[name.size()] = 0;
  const int fd = openat(dir_fd, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return error_from_errno(errno);
  return fd;
}

// Calls `entry` for each name until the folder ends or a call returns an error, which becomes the
// result. The name lives in readdir's storage, so `entry` has to copy what it keeps.
Error scan_list(void*, int dir_fd, ClassicListEntryFn entry, void* entry_ctx) {
  // The stream takes a handle of its own: the caller keeps dir_fd.
  const int fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return error_from_errno(errno);
  DIR* d = fdopendir(fd);
  if (!d) {
    const int err = errno;
    // A failed fdopendir does not take the handle over, so it is closed here; errno is saved first
    // because close may change it.
    close(fd);
    return error_from_errno(err);
  }
  // The copy shares the handle's position: a folder listed before is
  // listed again from its start.
  rewinddir(d);
  Error out = Error::None;
  for (;;) {
    // readdir returns null both at the end and on failure, and just errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* e = readdir(d);
    if (!e) {
      if (errno != 0) out = error_from_errno(errno);
      break;
    }
    out = entry(entry_ctx, e->d_name, e->d_type);
    if (out != Error::None) break;
  }
  // This also closes the duplicate, which the stream took over.
  closedir(d);
  return out;
}

// scan_at and classic_scan_folder hand the data of such a copy to system calls as a C string, so
// they rely on a zero after the text.
Result<OwnedBytes> scan_text(Allocator a, std::string_view s) {
  return OwnedBytes::copy_of(a, {reinterpret_cast<const uint8_t*>(s.data()), s.size()}, true);
}

Result<OwnedBytes> scan_upper(Allocator a, std::string_view s) {
  Result<OwnedBytes> r = scan_text(a, s);
  if (r.ok())
    for (uint8_t& c : r.value.bytes()) c = static_cast<uint8_t>(ascii_upper(static_cast<char>(c)));
  return r;
}

// Xors in a byte, then multiplies, modulo 2^64. The cast keeps a byte of 0x80 or more from
// sign-extending into the upper bits. The hash just picks where slot_of starts; names are compared
// there, so a collision costs extra steps and not a wrong match.
uint64_t scan_hash(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (char c : s) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  return h;
}

// One entry of a listing, kept until the folder is sorted.
struct ScanEntry {
  OwnedBytes name;
  uint8_t type = DT_UNKNOWN;
};

struct ScanListing {
  ClassicArray<ScanEntry> entries;
  Error error = Error::None;
};

// The scan_list callback; `ctx` is the ScanListing. The leading-dot test drops "." and "..", which
// would otherwise send the scan round in circles, along with hidden files.
Error scan_keep_entry(void* ctx, std::string_view name, uint8_t type) {
  auto* l = static_cast<ScanListing*>(ctx);
  if (name.empty() || name[0] == '.') return Error::None;
  Result<OwnedBytes> n = scan_text(l->entries.allocator(), name);
  if (!n.ok()) return n.error;
  return l->entries.push_back(ScanEntry{std::move(n.value), type});
}

// The type of an entry the listing gave none for, from the entry itself
// (a link is not followed); DT_UNKNOWN when it cannot be asked.
uint8_t scan_entry_type(int dir_fd, const char* name) {
  // Links, devices, pipes and sockets also end as DT_UNKNOWN, which scan_at passes over.
  struct stat st;
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISREG(st.st_mode)) return DT_REG;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  return DT_UNKNOWN;
}

// The prefix is empty in the folder the scan began at, so recorded paths have no leading slash.
// Prefix "A" and name "B.DAT" take 1 + 1 + 5 = 7 bytes: "A/B.DAT".
Result<OwnedBytes> scan_join(Allocator a, std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return scan_text(a, name);
  Result<OwnedBytes> r = OwnedBytes::make(a, prefix.size() + 1 + name.size(), true);
  if (!r.ok()) return r;
  uint8_t* p = r.value.data();
  std::memcpy(p, prefix.data(), prefix.size());
  p[prefix.size()] = '/';
  std::memcpy(p + prefix.size() + 1, name.data(), name.size());
  return r;
}

// Lists the folder at `depth`, which is below kScanDepthLimit.
Error scan_at(ClassicDataSet& ds, int dir_fd, std::string_view prefix, uint32_t depth) {
  const ClassicFileOps& ops = *ds.files;
  ScanListing listing{ClassicArray<ScanEntry>(ds.allocator)};
  if (Error e = ops.list(ops.ctx, dir_fd, scan_keep_entry, &listing); e != Error::None) return e;
  // Byte order of the names: the first file listed under a name wins, the
  // same one on every file system.
  std::span<ScanEntry> entries = listing.entries.span();
  // Folders are entered at their place in this order, not after the files. With a folder "A"
  // beside a file "X.DAT", A/X.DAT is reached first and keeps the name in the map. Capitals sort
  // before small letters, so "X.DAT" also wins over "x.dat".
  std::sort(entries.begin(), entries.end(),
            [](const ScanEntry& a, const ScanEntry& b) { return a.name.text() < b.name.text(); });
  for (ScanEntry& entry : entries) {
    const std::string_view name = entry.name.text();
    const char* cname = reinterpret_cast<const char*>(entry.name.data());
    uint8_t type = entry.type;
    if (type == DT_UNKNOWN) type = scan_entry_type(dir_fd, cname);
    // At depth 4 the test below gives 4 + 1 >= 5, so no subfolder is opened there. A folder named
    // "alts", in any letter case, is skipped at every level.
    if (type == DT_DIR) {
      // A folder too deep to be listed is not opened at all, so one that
      // cannot be opened there does not fail the scan.
      if (depth + 1 >= kScanDepthLimit || ascii_equal_any_case(name, "alts")) continue;
      Result<int> sub = ops.open_folder(ops.ctx, dir_fd, name);
      if (!sub.ok()) {
        // Gone, no longer a folder, or a link put in its place: nothing there.
        if (sub.error == Error::FileNotFound || sub.error == Error::NotDir ||
            sub.error == Error::SymLinkLoop)
          continue;
        // Any other failure, such as a folder without read permission, ends the whole scan.
        return sub.error;
      }
      const ClassicFd guard(sub.value);
      Result<OwnedBytes> path = scan_join(ds.allocator, prefix, name);
      if (!path.ok()) return path.error;
      if (Error e = scan_at(ds, sub.value, path.value.text(), depth + 1); e != Error::None)
        return e;
      continue;
    }
    if (type != DT_REG) continue;
    // The key is the bare name in upper case, without its folder, so files of one name in
    // different folders compete for a single map entry.
    Result<OwnedBytes> key = scan_upper(ds.allocator, name);
    if (!key.ok()) return key.error;
    Result<OwnedBytes> path = scan_join(ds.allocator, prefix, name);
    if (!path.ok()) return path.error;
    if (!classic_is_candidate(name)) {
      // An insert that finds the name taken returns false, which is no error here; just a failed
      // insert stops the scan.
      if (Result<bool> r = ds.host_files.insert(std::move(key.value), std::move(path.value));
          !r.ok())
        return r.error;
      continue;
    }
    // The probe records the container under the file's own path; the map
    // may keep it or an earlier file of the same name.
    Result<OwnedBytes> probe_path = scan_text(ds.allocator, path.value.text());
    if (!probe_path.ok()) return probe_path.error;
    if (Result<bool> r = ds.host_files.insert(std::move(key.value), std::move(path.value)); !r.ok())
      return r.error;
    // A file that fails its probe adds nothing more.
    (void)classic_probe_container(ds, dir_fd, name, probe_path.value.text());
  }
  return Error::None;
}

bool scan_starts_any_case(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_equal_any_case(s.substr(0, prefix.size()), prefix);
}

bool scan_is_digit(char c) { return c >= '0' && c <= '9'; }
bool scan_is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

const ClassicFileOps kClassicFileOps = {
    .ctx = nullptr,
    .open_file = scan_open_file,
    .open_folder = scan_open_folder,
    .list = scan_list,
};

// Walks the path one component at a time, each opened from the handle before it. For "A/./B.DAT"
// it opens A, skips ".", then opens B.DAT from A's handle. The caller owns the returned handle;
// folder.fd stays open and is not closed here.
Result<int> classic_open_beneath(const ClassicFolder& folder, std::string_view path) {
  const ClassicFileOps& ops = *folder.files;
  int dir = folder.fd;
  // The folder handle opened by this walk, or -1 while `dir` is still folder.fd; this is what
  // keeps the caller's handle from being closed.
  int owned = -1;
  for (;;) {
    const size_t slash = path.find('/');
    if (slash == std::string_view::npos) break;
    const std::string_view part = path.substr(0, slash);
    path.remove_prefix(slash + 1);
    // Skipping empty parts also drops a leading slash, so "/A/B" is looked up beneath the folder
    // like "A/B".
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (owned >= 0) close(owned);
      return Error::InvalidPath;
    }
    Result<int> next = ops.open_folder(ops.ctx, dir, part);
    // The parent may be closed only after the child has been opened from it, and is closed whether
    // or not that worked.
    if (owned >= 0) close(owned);
    if (!next.ok()) return next.error;
    dir = owned = next.value;
  }
  // What is left is the last component. A path ending in a slash leaves nothing and is refused.
  Result<int> fd = path.empty() || path == "." || path == ".." ? Result<int>(Error::InvalidPath)
                                                               : ops.open_file(ops.ctx, dir, path);
  if (owned >= 0) close(owned);
  return fd;
}

// Everything that can fail comes before the first write to `ds`, so an error leaves it as it was.
// The `files` table is kept by pointer and must outlive the data set.
Error classic_data_set_init(ClassicDataSet* ds, Allocator a, std::string_view game_folder,
                            const ClassicFileOps* files) {
  if (!files) files = &kClassicFileOps;
  if (!files->open_file || !files->open_folder || !files->list) return Error::InvalidArgument;
  if (game_folder.empty() || game_folder[0] != '/') return Error::InvalidPath;
  Result<OwnedBytes> folder = scan_text(a, game_folder);
  if (!folder.ok()) return folder.error;
  ds->allocator = a;
  ds->game_folder = std::move(folder.value);
  ds->containers = ClassicArray<ClassicContainer>(a);
  ds->members = ClassicArray<ClassicMember>(a);
  ds->host_files = ClassicFileMap(a);
  ds->files = files;
  ds->keys = kClassicKeys;
  // No folder is opened here; -1 marks the handle as not set.
  ds->folder_fd = -1;
  ds->archive = ClassicHashedArchive(a);
  ds->archive_present = 0;
  ds->volume_sets = ClassicArray<ClassicVolumeSet>(a);
  ds->hangul = 0;
  return Error::None;
}

Error classic_scan_folder(ClassicDataSet& ds, std::string_view folder, uint32_t depth) {
  if (depth >= kScanDepthLimit) return Error::None;
  if (folder.empty() || folder[0] != '/') return Error::InvalidPath;
  // The view need not end in a zero, which open requires, hence the copy.
  Result<OwnedBytes> path = scan_text(ds.allocator, folder);
  if (!path.ok()) return path.error;
  // The folder the host named is opened as named; below it nothing is
  // reached through a link.
  const int fd =
      open(reinterpret_cast<const char*>(path.value.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const Error e = error_from_errno(errno);
    // A game folder that is missing or is not a folder counts as an empty one.
    return e == Error::FileNotFound || e == Error::NotDir ? Error::None : e;
  }
  const ClassicFd guard(fd);
  // The empty prefix makes the recorded paths relative to `folder`, whatever `depth` is.
  return scan_at(ds, fd, {}, depth);
}

// The tests run in order and the first that fits decides. "GAME.A", "X.DAT" and "X.001" pass by
// extension, "DISK1.TXT" by its start, and "OPENING" by having no extension and at least 3
// characters. "README.TXT", "FLAG01" and "AB" fail.
bool classic_is_candidate(std::string_view name) {
  const size_t dot = name.rfind('.');
  const bool has_ext = dot != std::string_view::npos && dot != 0;
  const std::string_view ext = has_ext ? name.substr(dot + 1) : std::string_view{};
  // Has to come first, as "DISKNO" would pass the DISK test below.
  if (ascii_equal_any_case(name, "DISKNO")) return false;
  if (has_ext && ext.size() == 1 && scan_is_letter(ext[0])) return true;
  if (has_ext && ext.size() == 3 &&
      (ascii_equal_any_case(ext, "DAT") || ascii_equal_any_case(ext, "HDM") ||
       ascii_equal_any_case(ext, "ARC") ||
       (scan_is_digit(ext[0]) && scan_is_digit(ext[1]) && scan_is_digit(ext[2]))))
    return true;
  if (name.size() >= 5 && scan_starts_any_case(name, "DISK")) return true;
  return !has_ext && name.size() >= 3 && !scan_starts_any_case(name, "FLAG") &&
         !ascii_equal_any_case(name, "STARTUP");
}

ClassicProbeResult classic_probe_container(ClassicDataSet& ds, int dir_fd, std::string_view name,
                                           std::string_view path) {
  Result<int> fd = ds.files->open_file(ds.files->ctx, dir_fd, name);
  if (!fd.ok()) return {fd.error, false};
  const ClassicFd guard(fd.value);
  Result<uint64_t> size = classic_file_size(fd.value);
  if (!size.ok()) return {size.error, false};
  // A file under 64 bytes is no container, which is not an error.
  if (size.value < 64) return {};
  uint8_t header[kClassicHeaderBytes];
  Result<size_t> got = classic_read_at(fd.value, 0, header);
  if (!got.ok()) return {got.error, false};
  // The file may have shrunk since its size was taken, so the bytes actually read are checked too.
  if (got.value < 64) return {};
  // The header span points into this call's stack, so a probe must not keep it.
  const ClassicProbeFile file{ds, fd.value, size.value, {header, got.value}, name, path};
  using Probe = Result<ClassicProbeStep> (*)(const ClassicProbeFile&);
  static constexpr Probe kLayouts[] = {
      classic_probe_block_image, classic_probe_fat_image, classic_probe_signed_archive,
      classic_probe_mdata,       classic_probe_named,     classic_probe_counted,
      classic_probe_position,    classic_probe_seeded,    classic_probe_chained,
  };
  // The order of the table matters: the first probe to answer Recognised or NotRecognised, or to
  // fail, settles the file, and later ones never see it. Any other answer passes the file on.
  for (Probe probe : kLayouts) {
    Result<ClassicProbeStep> step = probe(file);
    if (!step.ok()) return {step.error, false};
    if (step.value == ClassicProbeStep::Recognised) return {Error::None, true};
    if (step.value == ClassicProbeStep::NotRecognised) return {};
  }
  return {};
}

// --- Shared by the probes -------------------------------------------------

Result<size_t> classic_read_at(int fd, uint64_t offset, std::span<uint8_t> out) {
  // pread may return less than asked, so the loop goes on until `out` is full or the file ends.
  // The handle's own position is neither used nor moved.
  size_t done = 0;
  while (done < out.size()) {
    const uint64_t at = offset + done;
    // Catches a sum that wrapped past 64 bits and an offset too large for a signed one.
    if (at < offset || at > static_cast<uint64_t>(INT64_MAX)) return Error::Unseekable;
    const ssize_t n = pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL || errno == ENXIO || errno == ESPIPE || errno == EOVERFLOW)
        return Error::Unseekable;
      return error_from_errno(errno);
    }
    // The end of the file gives a short count, not an error, so callers must compare the count
    // with what they asked for.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Result<uint64_t> classic_file_size(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return error_from_errno(errno);
  // A negative size cast directly would become a huge unsigned one.
  return static_cast<uint64_t>(st.st_size < 0 ? 0 : st.st_size);
}

bool classic_names_script(std::string_view name) { return ascii_ends_with_any_case(name, ".MES"); }

Error classic_add_member(ClassicMemberSink& sink, std::string_view name, uint64_t container,
                         uint64_t location, uint32_t size, uint32_t skip,
                         ClassicCompression compression) {
  // A location that does not fit the member's 32-bit field drops the member, yet the caller sees
  // success.
  if (location > UINT32_MAX) return Error::None;
  if (name.size() > kClassicMemberNameMax) name = name.substr(0, kClassicMemberNameMax);
  Result<OwnedBytes> n = scan_upper(sink.ds.allocator, name);
  if (!n.ok()) return n.error;
  ClassicMember m{std::move(n.value), container, static_cast<uint32_t>(location), size, skip,
                  compression};
  // With `front` set the member goes to that list and not to the data set's own.
  return sink.front ? sink.front->push_back(std::move(m)) : sink.ds.members.push_back(std::move(m));
}

Result<uint64_t> classic_add_container(ClassicDataSet& ds, std::string_view path,
                                       ClassicContainerKind kind) {
  Result<OwnedBytes> p = scan_text(ds.allocator, path);
  if (!p.ok()) return p.error;
  // The size before the append is the new container's index, so the first one gets 0.
  const uint64_t index = ds.containers.size();
  if (Error e = ds.containers.push_back(ClassicContainer{std::move(p.value), kind});
      e != Error::None)
    return e;
  return index;
}

// --- The host file map ----------------------------------------------------

size_t ClassicFileMap::slot_of(std::string_view name) const {
  // The mask works only for a power of two, which insert keeps by starting at 64 and doubling. The
  // table must not be empty. With 64 slots, a search that finds slot 63 taken goes on at (63 + 1)
  // & 63 = 0.
  const size_t mask = slots_.size() - 1;
  size_t i = static_cast<size_t>(scan_hash(name)) & mask;
  // Ends only at a match or an empty slot; insert keeps at least half the slots empty, so one is
  // always met.
  for (;;) {
    const uint32_t v = slots_[i];
    // A slot holds a file's index plus one, leaving 0 for empty. Just the first
    // kClassicNameLookupMax bytes are compared, so `name` must already be cut to that length.
    if (v == 0 || files_[v - 1].name.text().substr(0, kClassicNameLookupMax) == name) return i;
    i = (i + 1) & mask;
  }
}

Error ClassicFileMap::rehash(size_t slots) {
  Result<OwnedArray<uint32_t>> fresh = OwnedArray<uint32_t>::make(files_.allocator(), slots);
  if (!fresh.ok()) return fresh.error;
  // Replaced only once the new array exists, so a failed allocation leaves the map usable. The
  // files stay where they are; just their slots are worked out again.
  slots_ = std::move(fresh.value);
  for (size_t k = 0; k < files_.size(); ++k)
    slots_[slot_of(files_[k].name.text().substr(0, kClassicNameLookupMax))] =
        static_cast<uint32_t>(k + 1);
  return Error::None;
}

// The first file under a name stays: a later one gives false and its path is dropped. Names alike
// in their first kClassicNameLookupMax bytes count as the same.
Result<bool> ClassicFileMap::insert(OwnedBytes name, OwnedBytes path) {
  const std::string_view key = name.text().substr(0, kClassicNameLookupMax);
  if (find(key)) return false;
  if (files_.size() >= UINT32_MAX - 1) return Error::OutOfMemory;
  // At most half the slots in use.
  if ((files_.size() + 1) * 2 > slots_.size()) {
    // The first file makes 64 slots. They serve 32 files; the 33rd gives 33 * 2 = 66 > 64 and
    // doubles them to 128.
    if (Error e = rehash(slots_.empty() ? 64 : slots_.size() * 2); e != Error::None) return e;
  }
  // Found after any rehash, which moves slots, and before the push, as `key` views the name that
  // is moved away there.
  const size_t slot = slot_of(key);
  if (Error e = files_.push_back(ClassicHostFile{std::move(name), std::move(path)});
      e != Error::None)
    return e;
  // Written after the push succeeded, so a failed one leaves no slot pointing past the files. The
  // size is now the new index plus one.
  slots_[slot] = static_cast<uint32_t>(files_.size());
  return true;
}

// Compares exact bytes, so the caller passes the name in upper case, as scan_at stored it. The
// result points into files_ and should not be held across an insert.
const OwnedBytes* ClassicFileMap::find(std::string_view name) const {
  // Without slots the mask in slot_of would wrap to all ones and index an empty array.
  if (slots_.empty()) return nullptr;
  name = name.substr(0, kClassicNameLookupMax);
  const uint32_t v = slots_[slot_of(name)];
  return v ? &files_[v - 1].path : nullptr;
}

}  // namespace kz3
