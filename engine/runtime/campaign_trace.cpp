// runtime/campaign_trace.cpp: engine main's opening of the campaign trace. The
// environment names the file; it is accepted only inside the save folder or
// the runtime log's folder, so that an inherited variable cannot make the
// engine create or append files elsewhere.
#include "runtime/campaign_trace.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/ini.h"
#include "core/buffer.h"
#include "files/file.h"
#include "session/session.h"

namespace kz3 {
namespace {

std::atomic<const CampaignTraceOps*> g_trace_ops{nullptr};

std::string_view parent_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// The canonical path for the trace file, or the reason it is refused.
Result<OwnedText> confined_path(Allocator a, std::string_view value,
                                std::string_view save_root, std::string_view log_path) {
  const size_t slash = value.rfind('/');
  const std::string_view name = value.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return Error::AccessDenied;
  Result<OwnedText> dir = OwnedBytes::copy_of(
      a, {reinterpret_cast<const uint8_t*>(value.data()), slash == 0 ? 1 : slash}, true);
  if (!dir.ok()) return dir.error;
  char* real = ::realpath(reinterpret_cast<const char*>(dir.value.data()), nullptr);
  if (!real) return errno == ENOMEM ? Error::OutOfMemory : Error::AccessDenied;
  const std::string_view r(real);
  const std::string_view log_dir = parent_of(log_path);
  const bool inside = session_path_inside_root(r, save_root) ||
                      session_path_inside_root(r, log_dir);
  ByteBuffer out(a);
  Error e = inside ? Error::None : Error::AccessDenied;
  if (e == Error::None) e = out.append(r);
  if (e == Error::None && r != "/") e = out.append("/");
  if (e == Error::None) e = out.append(name);
  ::free(real);
  if (e != Error::None) return e;
  return out.release_with_nul();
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

void campaign_trace_open(CampaignTrace& trace, LogConsole& console, int32_t dir_fd,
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
  Result<OwnedText> path = confined_path(trace.allocator, value, save_root, log_path);
  if (!path.ok()) {
    ops.disable(trace, console, path.error == Error::OutOfMemory ? "environment" : "open",
                path.error);
    errno = saved_errno;
    return;
  }
  Result<int32_t> fd = ops.open(dir_fd, path.value.text());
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
