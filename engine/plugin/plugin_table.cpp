// plugin_table.cpp: the three exported entry points the host looks up and
// the static plug-in table of 31 slots. The table is never written; the
// only state here is the process's Java VM slot.
#include <atomic>

#include "kz3/plugin.h"
#include "plugin/detect/detect.h"
#include "plugin/host_seams.h"
#include "plugin/host_session.h"
#include "plugin/save_describe.h"

namespace kz3 {
namespace {

std::atomic<void*> application_context{nullptr};

constexpr PluginTable kPluginTable = {
    2,
    "kz3",
    "1.0.0-android",
    2,
    host_plugin_detect,
    host_plugin_describe_save,
    host_plugin_create,
    host_plugin_start,
    host_plugin_poll,
    host_plugin_lifecycle,
    host_plugin_noop,
    host_plugin_request_stop,
    host_plugin_destroy,
    nullptr,
    host_plugin_attach_view,
    host_plugin_view_changed,
    host_plugin_detach_view,
    nullptr,
    host_plugin_pointer,
    host_plugin_text,
    host_plugin_reset_input,
    host_plugin_command,
    host_plugin_set_rendering,
    host_plugin_reply_quit,
    nullptr,
    nullptr,
    nullptr,
    host_plugin_copy_recent_line,
    host_plugin_get_status,
    host_plugin_copy_engine_state,
    host_plugin_capture,
    host_plugin_last_error,
    host_plugin_set_option,
    host_plugin_set_master_volume,
    host_plugin_get_content_rect,
};

}  // namespace

void* host_application_context() { return application_context.load(); }

int32_t host_plugin_noop() noexcept { return 0; }

}  // namespace kz3

extern "C" {

KZ3_PLUGIN_API const PluginTable* bv_android_engine_plugin_v1(void) {
  return &kz3::kPluginTable;
}

KZ3_PLUGIN_API int32_t bv_android_copy_text_layout_v1(HostPluginSession* s,
                                                      uint64_t* sequence,
                                                      char* buffer,
                                                      size_t capacity) {
  // The wrapper's engine handle is read without its mutex: the host must not
  // call this concurrently with destroy, and the session interface
  // serialises the copy itself.
  if (!s || !s->engine) return -1;
  return kz3::host_engine_ops().copy_text_layout_json(s->engine, sequence, buffer,
                                                      capacity);
}

KZ3_PLUGIN_API void bv_android_set_application_context_v1(void* java_vm) {
  kz3::application_context.exchange(java_vm);
}

}  // extern "C"
