// classic_host_files.cpp: the few files the classic runtime reads from the
// game folder itself (fenwin's LIBDATA.DLL, the CD-DA tracks, sound files),
// matched by name without regard to case and opened beneath the folder's
// handle without following a link; and the LIBDATA.DLL resources a DOS file
// name stands for.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/ascii.h"
#include "files/file.h"
#include "runtimes/classic/containers/classic_containers.h"
#include "runtimes/classic/classic_hooks.h"

namespace kz3 {
namespace {

constexpr size_t kHostFileMax = size_t{64} << 20;
constexpr size_t kHostResourceName = 260;

struct HostFind {
  int folder_fd;
  std::string_view name;
  uint8_t want;
  char* out;
  bool found = false;
};

Error host_find_one(void* ctx, std::string_view entry, uint8_t type) {
  HostFind& f = *static_cast<HostFind*>(ctx);
  if (f.found || !ascii_equal_any_case(entry, f.name)) return Error::None;
  if (type == DT_UNKNOWN) {
    char path[256];
    std::memcpy(path, entry.data(), entry.size());
    path[entry.size()] = 0;
    struct stat st;
    if (fstatat(f.folder_fd, path, &st, AT_SYMLINK_NOFOLLOW) == 0)
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
  }
  if (type != f.want) return Error::None;
  std::memcpy(f.out, entry.data(), entry.size());
  f.out[entry.size()] = 0;
  f.found = true;
  return Error::None;
}

// The first entry of the folder whose name matches and whose type is
// `want` (DT_REG or DT_DIR; an entry the listing gives no type for is
// asked without following a link): its name into `out`, or nothing.
Result<bool> host_find_entry(int folder_fd, std::string_view name, uint8_t want,
                             char (&out)[256]) {
  if (folder_fd < 0 || name.empty() || name.size() >= sizeof out) return false;
  HostFind f{folder_fd, name, want, out};
  const Error e = kClassicFileOps.list(kClassicFileOps.ctx, folder_fd, host_find_one, &f);
  if (e != Error::None) return e;
  return f.found;
}

// The extension's resource type ("M" and "WM" are sounds, "GP4" pictures).
std::string_view host_resource_type(std::string_view ext) {
  struct Map {
    std::string_view ext, type;
  };
  static constexpr Map kTypes[] = {{"M", "WAV"},   {"S4", "S4"},   {"WM", "WAV"},
                                   {"GP4", "BMP"}, {"USG", "USG"}, {"MES", "MES"},
                                   {"RLE", "RLE"}, {"BMP", "BMP"}, {"WAV", "WAV"}};
  for (const Map& m : kTypes)
    if (ascii_equal_any_case(ext, m.ext)) return m.type;
  return ext;
}

// "<stem>.<type>" into `out`; 0 when it is too long.
size_t host_resource_name(std::string_view stem, std::string_view type,
                          char (&out)[kHostResourceName + 1]) {
  const size_t n = stem.size() + 1 + type.size();
  if (n > kHostResourceName) return 0;
  std::memcpy(out, stem.data(), stem.size());
  out[stem.size()] = '.';
  std::memcpy(out + stem.size() + 1, type.data(), type.size());
  return n;
}

}  // namespace

Result<OwnedBytes> classic_read_libdata(Allocator a, int folder_fd, std::string_view name) {
  char found[256];
  Result<bool> f = host_find_entry(folder_fd, name, DT_REG, found);
  if (!f.ok()) return f.error;
  if (!f.value) return OwnedBytes{};
  Result<OwnedBytes> bytes = file_read_at(a, folder_fd, {found, name.size()}, kHostFileMax);
  // Gone or replaced by something else since it was listed: not there.
  if (bytes.error == Error::FileNotFound || bytes.error == Error::SymLinkLoop ||
      bytes.error == Error::NotRegularFile || bytes.error == Error::IsDir)
    return OwnedBytes{};
  return bytes;
}

Result<OwnedBytes> classic_find_libdata(Allocator a, int folder_fd, std::string_view relative) {
  const size_t slash = relative.find('/');
  if (slash == std::string_view::npos) return classic_read_libdata(a, folder_fd, relative);
  const std::string_view rest = relative.substr(slash + 1);
  // One folder level only.
  if (rest.find('/') != std::string_view::npos) return OwnedBytes{};
  char sub[256];
  Result<bool> f = host_find_entry(folder_fd, relative.substr(0, slash), DT_DIR, sub);
  if (!f.ok()) return f.error;
  if (!f.value) return OwnedBytes{};
  const int fd = openat(folder_fd, sub, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return OwnedBytes{};
  Result<OwnedBytes> r = classic_read_libdata(a, fd, rest);
  close(fd);
  return r;
}

ClassicResource classic_find_resource(const ExeResourceTable& t, std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view stem = name.substr(0, dot);
  const std::string_view type = host_resource_type(name.substr(dot + 1));
  char resource[kHostResourceName + 1];
  const size_t n = host_resource_name(stem, type, resource);
  if (n == 0) return {};
  // A picture kept run-length packed stands in for the plain one.
  if (ascii_equal_any_case(type, "BMP")) {
    char rle[kHostResourceName + 1];
    const size_t k = host_resource_name(stem, "RLE", rle);
    bool have = false;
    const std::span<const uint8_t> packed =
        k ? exe_find_resource(t, "RLE", {rle, k}, &have) : std::span<const uint8_t>{};
    if (have) return {true, "RLE", packed};
  }
  bool found = false;
  const std::span<const uint8_t> bytes = exe_find_resource(t, type, {resource, n}, &found);
  if (!found) return {};
  return {true, type, bytes};
}

Result<OwnedBytes> classic_open_resource(ClassicHost* h, Allocator a, std::string_view name) {
  if (!h || !h->libdata_present) return OwnedBytes{};
  const ClassicResource r = classic_find_resource(h->libdata_table, name);
  if (!r.found) return OwnedBytes{};
  return OwnedBytes::copy_of(a, r.bytes);
}

void classic_free_file_table(ExeResourceTable& table) {
  exe_resource_strings_release(table);
  table = ExeResourceTable{};
}

}  // namespace kz3
