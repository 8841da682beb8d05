// runtime/campaign_trace.cpp: engine main's opening of the campaign trace. The
// environment names the file; it is accepted only inside the save folder or
// the runtime log's folder, and never at the name of a save file or of the
// runtime log, so that an inherited variable cannot make the engine create,
// truncate or append files elsewhere. The folder is opened once and the
// file made beneath that handle, which is the folder that was checked.
#include "runtime/campaign_trace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/ascii.h"
#include "core/ini.h"
#include "session/session.h"

namespace kz3 {
namespace {

std::atomic<const CampaignTraceOps*> g_trace_ops{nullptr};

std::string_view parent_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

struct FolderId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
  bool is(const struct stat& st) const { return known && st.st_dev == dev && st.st_ino == ino; }
};

FolderId folder_id(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return {st.st_dev, st.st_ino, true};
}

FolderId folder_id_of(std::string_view path, Allocator a) {
  Result<OwnedBytes> p = OwnedBytes::copy_of(
      a, {reinterpret_cast<const uint8_t*>(path.data()), path.size()}, true);
  if (!p.ok()) return {};
  const int fd = ::open(p.value.text().data(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const FolderId id = folder_id(fd);
  if (fd >= 0) ::close(fd);
  return id;
}

// Which of the two folders the handle `dir` lies in, found by walking up
// from the handle itself through "..", so the folder that is checked is
// the folder the file is made in.
struct Placement {
  bool in_save = false, in_log = false;  // the folder or one beneath it
  bool is_save = false, is_log = false;  // the folder itself
};
Placement place(int dir, const FolderId& save, const FolderId& log) {
  Placement p;
  int at = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  // A path of under 4,096 bytes has fewer than 2,048 folders above it.
  for (int depth = 0; at >= 0 && depth < 2048; ++depth) {
    struct stat st {};
    if (::fstat(at, &st) != 0) break;
    if (save.is(st)) {
      p.in_save = true;
      p.is_save = depth == 0;
    }
    if (log.is(st)) {
      p.in_log = true;
      p.is_log = depth == 0;
    }
    if (p.in_save || p.in_log) break;
    const int up = ::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat parent {};
    const bool top = up < 0 || ::fstat(up, &parent) != 0 ||
                     (parent.st_dev == st.st_dev && parent.st_ino == st.st_ino);
    ::close(at);
    at = up;
    if (top) break;
  }
  if (at >= 0) ::close(at);
  return p;
}

// The save files of the save folder, in any ASCII case: "FLAG" and digits
// (every game's slots), "<digits>.dat" (save thumbnails) and the settings
// files ("*.INI").
bool save_file_name(std::string_view name) {
  auto digits = [](std::string_view d) {
    if (d.empty()) return false;
    for (char c : d)
      if (c < '0' || c > '9') return false;
    return true;
  };
  if (name.size() > 4 && ascii_equal_any_case(name.substr(0, 4), "FLAG") &&
      digits(name.substr(4)))
    return true;
  if (ascii_ends_with_any_case(name, ".dat") && digits(name.substr(0, name.size() - 4)))
    return true;
  return ascii_ends_with_any_case(name, ".ini");
}

// The folder handle and name the trace file is made with, or the reason it
// is refused: the folder must lie in the save folder or in the runtime
// log's folder, and the name may be no save file of the save folder and
// none of the runtime log's names.
struct TraceTarget {
  int dir = -1;
  std::string_view name;
};
Result<TraceTarget> confined_target(Allocator a, std::string_view value, int32_t save_dir,
                                    std::string_view save_root, std::string_view log_path) {
  const size_t slash = value.rfind('/');
  const std::string_view name = value.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return Error::AccessDenied;
  Result<OwnedBytes> folder = OwnedBytes::copy_of(
      a, {reinterpret_cast<const uint8_t*>(value.data()), slash == 0 ? 1 : slash}, true);
  if (!folder.ok()) return folder.error;
  const int dir = ::open(folder.value.text().data(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno == ENOMEM ? Error::OutOfMemory : Error::AccessDenied;
  FolderId save = folder_id(save_dir);
  if (!save.known) save = folder_id_of(save_root, a);
  const Placement p = place(dir, save, folder_id_of(parent_of(log_path), a));
  const std::string_view log_name = log_path.substr(log_path.rfind('/') + 1);
  const bool refused = (!p.in_save && !p.in_log) || (p.is_save && save_file_name(name)) ||
                       (p.is_log && !log_name.empty() && session_log_name_of(log_path, name));
  if (refused) {
    ::close(dir);
    return Error::AccessDenied;
  }
  return TraceTarget{dir, name};
}

}  // namespace

const CampaignTraceOps& campaign_trace_ops() {
  const CampaignTraceOps* ops = g_trace_ops.load(std::memory_order_acquire);
  return ops ? *ops : kCampaignTraceWriter;
}

void campaign_trace_testing_set_ops(const CampaignTraceOps* ops) {
  g_trace_ops.store(ops, std::memory_order_release);
}

void campaign_trace_close(CampaignTrace& trace) {
  const int saved_errno = errno;
  HostLock lock(trace.lock);
  if (trace.enabled && trace.fd >= 0) (void)::close(trace.fd);
  trace.fd = -1;
  trace.enabled = 0;
  errno = saved_errno;
}

void campaign_trace_open(CampaignTrace& trace, LogConsole& console, int32_t save_dir,
                         std::string_view save_root, std::string_view log_path) {
  const int saved_errno = errno;
  const CampaignTraceOps& ops = campaign_trace_ops();
  trace.console = &console;
  trace.fd = -1;
  trace.enabled = 0;
  trace.snapshot_interval_ms = 500;
  const char* env = ::getenv("KZ3_CAMPAIGN_TRACE");
  if (!env || !*env) {
    errno = saved_errno;
    return;
  }
  const std::string_view value(env);
  if (value[0] != '/') {
    ops.disable(trace, console, "open", Error::TracePathNotAbsolute);
    errno = saved_errno;
    return;
  }
  if (value.size() >= 4096) {
    ops.disable(trace, console, "open", Error::NameTooLong);
    errno = saved_errno;
    return;
  }
  Result<TraceTarget> target =
      confined_target(trace.allocator, value, save_dir, save_root, log_path);
  if (!target.ok()) {
    ops.disable(trace, console, target.error == Error::OutOfMemory ? "environment" : "open",
                target.error);
    errno = saved_errno;
    return;
  }
  Result<int32_t> fd = ops.open(target.value.dir, target.value.name);
  ::close(target.value.dir);
  if (!fd.ok()) {
    ops.disable(trace, console, "open", fd.error);
    errno = saved_errno;
    return;
  }
  trace.fd = fd.value;
  trace.enabled = 1;
  if (const char* interval = ::getenv("KZ3_CAMPAIGN_SNAPSHOT_INTERVAL_MS"))
    trace.snapshot_interval_ms = static_cast<uint32_t>(ini_parse_int_20_500(interval));
  errno = saved_errno;
}

}  // namespace kz3
