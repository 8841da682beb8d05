// plugin/plugin_table.cpp: the three exported entry points the host looks up and
// the static plug-in table of 31 slots. The table is never written; the
// state here is the process's Java VM slot and the live wrappers' handles.
#include <atomic>
#include <mutex>

#include "kz3/plugin.h"
#include "plugin/detect/detect.h"
#include "plugin/host_seams.h"
#include "plugin/host_session.h"
#include "plugin/save_describe.h"

namespace kz3 {
namespace {

std::atomic<void*> application_context{nullptr};

// The host holds a token, never the wrapper's address: each create draws a
// fresh one, destroy ends it, so a handle kept past destroy (or made up)
// reaches the slots as a null session even once the memory is reused.
struct LiveWrapper {
  uintptr_t token = 0;
  HostPluginSession* session = nullptr;
};
constexpr size_t kLiveWrappers = 16;
constexpr uintptr_t kTokenBase = 0x6b7a3000u;

struct WrapperRegistry {
  std::mutex lock;
  uint64_t generation = 0;
  LiveWrapper live[kLiveWrappers];
};

WrapperRegistry& wrappers() {
  static WrapperRegistry r;
  return r;
}

HostPluginSession* wrapper_lookup(HostPluginSession* handle) {
  const auto token = reinterpret_cast<uintptr_t>(handle);
  if (token == 0) return nullptr;
  WrapperRegistry& r = wrappers();
  std::lock_guard<std::mutex> lock(r.lock);
  for (const LiveWrapper& w : r.live)
    if (w.token == token) return w.session;
  return nullptr;
}

// The token of a new wrapper; 0 when no entry is free.
uintptr_t wrapper_publish(HostPluginSession* s) {
  WrapperRegistry& r = wrappers();
  std::lock_guard<std::mutex> lock(r.lock);
  for (LiveWrapper& w : r.live) {
    if (w.token != 0) continue;
    ++r.generation;
    w.token = kTokenBase + static_cast<uintptr_t>(r.generation << 4);
    w.session = s;
    return w.token;
  }
  return 0;
}

// Ends a handle and answers its wrapper (null for any other handle).
HostPluginSession* wrapper_retire(HostPluginSession* handle) {
  const auto token = reinterpret_cast<uintptr_t>(handle);
  if (token == 0) return nullptr;
  WrapperRegistry& r = wrappers();
  std::lock_guard<std::mutex> lock(r.lock);
  for (LiveWrapper& w : r.live) {
    if (w.token != token) continue;
    HostPluginSession* s = w.session;
    w = LiveWrapper{};
    return s;
  }
  return nullptr;
}

HostPluginSession* slot_create(const HostCreateInfo* info,
                               const HostCallbacks* callbacks) noexcept {
  HostPluginSession* s = host_plugin_create(info, callbacks);
  if (!s) return nullptr;
  const uintptr_t token = wrapper_publish(s);
  if (token == 0) {
    host_plugin_destroy(s);
    return nullptr;
  }
  return reinterpret_cast<HostPluginSession*>(token);
}

void slot_destroy(HostPluginSession* handle) noexcept {
  host_plugin_destroy(wrapper_retire(handle));
}

// A slot of the table: the handle becomes its live wrapper, or null, which
// every slot answers as its null-session case.
template <auto F>
struct Slot;
template <class R, class... A, R (*F)(HostPluginSession*, A...) noexcept>
struct Slot<F> {
  static R call(HostPluginSession* handle, A... args) noexcept {
    return F(wrapper_lookup(handle), args...);
  }
};

constexpr PluginTable kPluginTable = {
    2,
    "kz3",
    "1.0.0-android",
    2,
    host_plugin_detect,
    host_plugin_describe_save,
    slot_create,
    Slot<host_plugin_start>::call,
    Slot<host_plugin_poll>::call,
    Slot<host_plugin_lifecycle>::call,
    host_plugin_noop,
    Slot<host_plugin_request_stop>::call,
    slot_destroy,
    nullptr,
    Slot<host_plugin_attach_view>::call,
    Slot<host_plugin_view_changed>::call,
    Slot<host_plugin_detach_view>::call,
    nullptr,
    Slot<host_plugin_pointer>::call,
    Slot<host_plugin_text>::call,
    Slot<host_plugin_reset_input>::call,
    Slot<host_plugin_command>::call,
    Slot<host_plugin_set_rendering>::call,
    Slot<host_plugin_reply_quit>::call,
    nullptr,
    nullptr,
    nullptr,
    Slot<host_plugin_copy_recent_line>::call,
    Slot<host_plugin_get_status>::call,
    Slot<host_plugin_copy_engine_state>::call,
    Slot<host_plugin_capture>::call,
    Slot<host_plugin_last_error>::call,
    Slot<host_plugin_set_option>::call,
    Slot<host_plugin_set_master_volume>::call,
    Slot<host_plugin_get_content_rect>::call,
};

}  // namespace

void* host_application_context() { return application_context.load(); }

int32_t host_plugin_noop() noexcept { return 0; }

int32_t host_plugin_copy_text_layout(HostPluginSession* s, uint64_t* sequence,
                                     char* buffer, size_t capacity) noexcept {
  // The wrapper's engine handle is read without its mutex: the host must not
  // call this concurrently with destroy, and the session interface
  // serialises the copy itself.
  if (!s || !s->engine) return -1;
  return host_engine_ops().copy_text_layout_json(s->engine, sequence, buffer,
                                                 capacity);
}

}  // namespace kz3

extern "C" {

KZ3_PLUGIN_API const PluginTable* bv_android_engine_plugin_v1(void) {
  return &kz3::kPluginTable;
}

KZ3_PLUGIN_API int32_t bv_android_copy_text_layout_v1(HostPluginSession* s,
                                                      uint64_t* sequence,
                                                      char* buffer,
                                                      size_t capacity) {
  return kz3::host_plugin_copy_text_layout(kz3::wrapper_lookup(s), sequence,
                                           buffer, capacity);
}

KZ3_PLUGIN_API void bv_android_set_application_context_v1(void* java_vm) {
  kz3::application_context.exchange(java_vm);
}

}  // extern "C"
