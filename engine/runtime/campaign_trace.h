// runtime/campaign_trace.h: the opening of the campaign trace that engine main does
// before the Engine is set up, from the environment variable
// "KZ3_CAMPAIGN_TRACE". The file itself is opened and written by the trace
// subsystem, reached through CampaignTraceOps.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "core/log.h"
#include "runtime/engine_record.h"

namespace kz3 {

struct CampaignTraceOps {
  // debug_trace_open: creates or appends the trace file at an absolute path;
  // answers its descriptor.
  Result<int32_t> (*open)(int32_t dir_fd, std::string_view path);
  // debug_trace_disable: closes the trace and prints the notice once.
  void (*disable)(CampaignTrace& trace, LogConsole& console,
                  std::string_view reason, Error e);
};
const CampaignTraceOps& campaign_trace_ops();
void campaign_trace_testing_set_ops(const CampaignTraceOps* ops);

// The disable path while the trace subsystem is missing: closes the
// descriptor and writes "KZ3 campaign trace disabled (<reason>): <error>\n"
// to the engine's error stream, once.
void campaign_trace_disable_default(CampaignTrace& trace, LogConsole& console,
                                    std::string_view reason, Error e);

// Opens the trace named by the environment. The path must be absolute and
// lie in the save folder or in the runtime log's folder; anything else
// disables the trace with the reason "open". Never stops the engine; keeps
// the caller's errno.
void campaign_trace_open(CampaignTrace& trace, LogConsole& console,
                         int32_t dir_fd, std::string_view save_root,
                         std::string_view log_path);

}  // namespace kz3
