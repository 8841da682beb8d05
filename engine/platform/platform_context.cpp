// platform/platform_context.cpp: the PlatformContext's sticky error and attached
// state, and the two foundation interfaces it fills: the warning sink of the
// file layer and the message service of the log core.
#include "platform/platform_context.h"

namespace kz3 {

Error platform_context_sticky(PlatformContext& c) {
  std::lock_guard<std::mutex> lock(c.platform_context_mutex);
  return error_from_code(c.sticky_error);
}

void platform_context_set_sticky(PlatformContext& c, Error e) {
  if (e == Error::None) return;
  std::lock_guard<std::mutex> lock(c.platform_context_mutex);
  if (c.sticky_error == 0) c.sticky_error = error_code(e);
}

void platform_context_set_attached(PlatformContext& c, bool attached) {
  std::lock_guard<std::mutex> lock(c.platform_context_mutex);
  c.attached = attached ? 1 : 0;
}

bool platform_context_attached(PlatformContext& c) {
  std::lock_guard<std::mutex> lock(c.platform_context_mutex);
  return c.attached != 0;
}

WarningSink platform_context_warning_sink(PlatformContext& c) {
  WarningSink sink;
  sink.console = c.console;
  sink.ctx = &c;
  sink.set_sticky_error = [](void* ctx, Error e) {
    platform_context_set_sticky(*static_cast<PlatformContext*>(ctx), e);
  };
  return sink;
}

MessageService platform_context_message_service(PlatformContext& c) {
  MessageService service;
  service.ctx = &c;
  service.send = [](void* ctx, const FatalMessage& m) {
    return platform_svc_report_fatal(*static_cast<PlatformContext*>(ctx), m);
  };
  return service;
}

}  // namespace kz3
