// plugin/host_session.h: the plug-in adapter's session wrapper and the functions of
// its slots. The wrapper lives between a successful create and destroy; each
// slot takes its host_session_mutex for the time it touches the wrapper and
// never calls a host callback while holding it. Slots are noexcept: their
// bodies catch everything at this boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "kz3/plugin.h"
#include "kz3/session.h"
#include "plugin/host_path.h"

namespace kz3 {

// One input record the engine's queue could not take yet.
enum class PendingKind : uint32_t { Pointer = 0, Key = 1, Action = 2, Text = 3 };

struct PendingInputItem {
  PendingKind kind = PendingKind::Pointer;
  PointerEvent pointer{};
  KeyEvent key{};
  uint32_t action = 0;
  uint32_t down = 0;
  std::string text;
};

inline constexpr size_t kHostPendingLimit = 512;
inline constexpr float kHostMotionLimit = 16384.0f;
inline constexpr uint32_t kHostDestroyJoinMs = 5000;
inline constexpr uint32_t kHostCaptureWaitMs = 1500;

}  // namespace kz3

// The wrapper has the name the public header declares, so the slots'
// function types match the table's exactly.
struct HostPluginSession {
  Bkz3Session* engine = nullptr;  // cleared only by destroy
  HostCallbacks callbacks{};      // zeroed by destroy
  std::mutex mutex;               // host_session_mutex
  std::string profile;
  std::string config_path;
  std::string log_path;
  std::string fallback_log_path;  // the cache log engine main falls back to
  // The runtime log file the engine session writes (its descriptor,
  // duplicated), kept between polls; log_start is where the session's own
  // lines begin in it, log_offset how far they were forwarded.
  kz3::HostFd log_fd;
  uint64_t log_start = 0;
  uint64_t log_offset = 0;
  std::string last_error;
  uint64_t last_error_seq = 0;
  uint64_t pending_quit_id = 0;
  int32_t view_width = 0;
  int32_t view_height = 0;
  float view_density = 1.0f;
  int32_t screen_filter = 0;
  int32_t view_mode = 0;
  int32_t fps_limit = 0;
  bool rendering_pending = false;
  uint64_t rendering_request_id = 0;
  uint32_t coordinate_mode = 0;  // 0 undecided, 1 normalised, 2 view pixels
  bool normalised_seen = false;
  bool start_requested = false;
  bool engine_started = false;
  bool view_attached = false;
  bool paused = false;
  bool stopping = false;
  bool user_muted = false;
  bool audio_focus_lost = false;
  float master_volume = 1.0f;
  bool virtual_mouse = false;
  bool pointer_cursor = false;
  bool touch_tracking = false;
  uint64_t tracked_pointer = 0;
  float wheel_x = 0;
  float wheel_y = 0;
  uint32_t pending_lifecycle = 0;
  std::deque<kz3::PendingInputItem> pending_input;  // host_pending_input
  bool fatal_reported = false;
  bool exit_reported = false;
  int32_t text_input_reported = -1;
};

namespace kz3 {

using HostSessionLock = std::lock_guard<std::mutex>;

// --- Slots (each catches everything) --------------------------------------

HostPluginSession* host_plugin_create(const HostCreateInfo* info,
                                      const HostCallbacks* callbacks) noexcept;
int32_t host_plugin_start(HostPluginSession* s) noexcept;
int32_t host_plugin_poll(HostPluginSession* s) noexcept;
void host_plugin_lifecycle(HostPluginSession* s, uint32_t code) noexcept;
int32_t host_plugin_noop() noexcept;
void host_plugin_request_stop(HostPluginSession* s) noexcept;
void host_plugin_destroy(HostPluginSession* s) noexcept;
int32_t host_plugin_attach_view(HostPluginSession* s, Kz3NativeWindow* window,
                                int32_t width, int32_t height,
                                float density) noexcept;
void host_plugin_view_changed(HostPluginSession* s, int32_t width,
                              int32_t height, float density) noexcept;
void host_plugin_detach_view(HostPluginSession* s) noexcept;
void host_plugin_pointer(HostPluginSession* s, const HostInputEvent* e) noexcept;
void host_plugin_text(HostPluginSession* s, const char* text) noexcept;
void host_plugin_reset_input(HostPluginSession* s) noexcept;
int32_t host_plugin_command(HostPluginSession* s, int32_t command,
                            int64_t value) noexcept;
int32_t host_plugin_set_rendering(HostPluginSession* s, int32_t view_mode,
                                  int32_t screen_filter,
                                  int32_t fps_limit) noexcept;
int32_t host_plugin_reply_quit(HostPluginSession* s, uint64_t request_id,
                               int32_t accept) noexcept;
int32_t host_plugin_copy_recent_line(HostPluginSession* s, uint64_t* marker,
                                     char* aux, size_t aux_capacity,
                                     char* buffer, size_t capacity) noexcept;
void host_plugin_get_status(HostPluginSession* s, HostStatus* status) noexcept;
int32_t host_plugin_copy_engine_state(HostPluginSession* s, char* buffer,
                                      size_t capacity) noexcept;
int32_t host_plugin_capture(HostPluginSession* s, void* buffer, size_t capacity,
                            int32_t* width, int32_t* height) noexcept;
const char* host_plugin_last_error(HostPluginSession* s) noexcept;
int32_t host_plugin_set_option(HostPluginSession* s, const char* key,
                               const char* value) noexcept;
int32_t host_plugin_set_master_volume(HostPluginSession* s,
                                      float volume) noexcept;
int32_t host_plugin_get_content_rect(HostPluginSession* s, int32_t* x,
                                     int32_t* y, int32_t* width,
                                     int32_t* height) noexcept;
// The body of bv_android_copy_text_layout_v1 for a live wrapper.
int32_t host_plugin_copy_text_layout(HostPluginSession* s, uint64_t* sequence,
                                     char* buffer, size_t capacity) noexcept;

// The process-wide Java VM slot of bv_android_set_application_context_v1.
void* host_application_context();

// --- Create helpers -------------------------------------------------------

// "master_volume" of a request text: true with a finite value read.
bool host_request_master_volume(const char* text, float* out);
// "super_resolution": true with a value beginning true/1 or false/0.
bool host_request_super_resolution(const char* text, bool* out);
// realpath, or the path unchanged when that fails.
std::string host_canonical_path(const std::string& path);
bool host_make_directories(const std::string& path);
bool host_has_resource_fonts(const std::string& dir);
bool host_path_is_within(std::string_view path, std::string_view root);
// The create-time log path rule: the requested path where it would land,
// when that lies in the cache folder (outside its resource folder) and is
// missing or a regular file with one link; empty when refused.
std::string host_request_log_path(const std::string& requested,
                                  const std::string& cache_root,
                                  const std::string& resource_dir);

// --- Shared steps (caller holds the mutex where noted) ----------------------

// Reads the session's newest message; stores its sequence, and its text as
// the last error when its code is negative. Mutex held.
bool host_fetch_session_error(HostPluginSession& s, SessionError* out);
// Sends the pending rendering change. Mutex held.
int32_t host_apply_rendering(HostPluginSession& s);
// Sends an engine lifecycle code, keeping it pending on a full queue. Mutex
// held.
int32_t host_send_lifecycle(HostPluginSession& s, uint32_t code);
// Clears the pending input, touch tracking and the wheel. Mutex held.
void host_clear_input_state(HostPluginSession& s);
int32_t host_forward_input(HostPluginSession& s, const PendingInputItem& item);
void host_queue_input(HostPluginSession& s, PendingInputItem item);
void host_pending_push(HostPluginSession& s, PendingInputItem item);

struct HostRect {
  double x = 0, y = 0, width = 0, height = 0;
};
// The game picture's place in a view for a presentation mode.
HostRect host_content_rect(int32_t screen_filter, double view_width,
                           double view_height, double game_width,
                           double game_height, float density);
void host_game_size(HostPluginSession& s, uint32_t* width, uint32_t* height);
void host_view_to_game(HostPluginSession& s, float x, float y, float* gx,
                       float* gy);

// The last 65,536 bytes of the log file read through `fd`, none before
// offset `start`, starting on a character.
std::string host_read_log_tail(int fd, uint64_t start);

// "%.3f" of a volume.
std::string host_format_volume(float v);

}  // namespace kz3
