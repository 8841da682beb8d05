// runtime/campaign_trace.h: the opening of the campaign trace that engine main does
// before the Engine is set up, from the environment variable
// "KZ3_CAMPAIGN_TRACE", and its closing. The file itself is opened and
// written by the trace writers (debug/), reached through CampaignTraceOps
// and the seams below.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "core/log.h"
#include "runtime/engine_record.h"

namespace kz3 {

struct CampaignTraceOps {
  // debug_trace_open: creates or truncates the trace file at a canonical
  // absolute path (never through a link at its name); answers its
  // descriptor.
  Result<int32_t> (*open)(int32_t dir_fd, std::string_view path);
  // debug_trace_disable: closes the trace and prints the notice once.
  void (*disable)(CampaignTrace& trace, LogConsole& console,
                  std::string_view reason, Error e);
};
const CampaignTraceOps& campaign_trace_ops();
void campaign_trace_testing_set_ops(const CampaignTraceOps* ops);

// The trace writers (debug/trace_hooks.cpp): the default operations, the
// hooks set-up installs while the file is open (requests, traced calls,
// snapshots), and the line of how the run ended.
extern const CampaignTraceOps kCampaignTraceWriter;
void engine_trace_install(Engine& e);
void engine_trace_run_end(Engine& e, Error run);

// Closes the file under the trace lock (the engine's shut-down); no notice;
// errno kept.
void campaign_trace_close(CampaignTrace& trace);

// Opens the trace named by the environment. The path must be absolute and
// lie in the save folder or in the runtime log's folder; anything else
// disables the trace with the reason "open". Never stops the engine; keeps
// the caller's errno.
void campaign_trace_open(CampaignTrace& trace, LogConsole& console,
                         int32_t dir_fd, std::string_view save_root,
                         std::string_view log_path);

}  // namespace kz3
