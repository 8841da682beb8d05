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
  // debug_trace_open: makes or empties the trace file `name` beneath the
  // folder handle `dir` (never through a link at its name, never a file
  // with another link); answers its descriptor.
  Result<int32_t> (*open)(int32_t dir, std::string_view name);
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
// lie in the save folder (`save_dir` is its handle; below 0: found from
// `save_root`) or in the runtime log's folder, and may not name a save file
// of the save folder or one of the runtime log's names; anything else
// disables the trace with the reason "open". Never stops the engine; keeps
// the caller's errno.
void campaign_trace_open(CampaignTrace& trace, LogConsole& console,
                         int32_t save_dir, std::string_view save_root,
                         std::string_view log_path);

}  // namespace kz3
