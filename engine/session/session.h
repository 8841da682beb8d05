// session/session.h: the Session record that the exported session functions share
// with the engine thread, its states and results, the process-wide state
// that admits one Session at a time, and the functions of the session
// interface that engine code calls (runtime log, host messages, exit hooks).
//
// Lock order:
//   platform facade_mutex -> Session mutex (the window listener takes it)
//   Session mutex -> log_mutex              (messages are logged under it)
//   Session mutex -> session_global_lock    (start resets the text capture)
//   session_registry_lock -> session_global_lock -> text-layout tracking lock
//     -> text_layout_cache_lock (the text capture's reset and clear publish
//     the emptied layout model; nothing is taken while that lock is held)
//   text_line_lock is taken alone.
//   The Session mutex is released before session_registry_lock is taken, and
//   before any call into the platform layer (so the listener cannot deadlock
//   against a host thread). text_layout_cache_lock is taken only after the
//   Session mutex and session_global_lock have been released.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "core/alloc.h"
#include "core/error.h"
#include "kz3/session.h"
#include "session/session_wire.h"
#include "core/host_sync.h"

namespace kz3 {

struct Engine;
struct SpecialRuntime;

enum class SessionState : uint32_t {
  Created = 0,
  Booting = 1,
  Running = 2,
  Paused = 3,
  Stopping = 4,
  Exited = 5,
  Failed = 6,
};

inline bool session_state_terminal(SessionState s) {
  return s == SessionState::Exited || s == SessionState::Failed;
}

enum class SessionResult : int32_t {
  Ok = 0,
  BufferTooSmall = 1,
  NotNow = 2,
  Stopped = 3,
  Nothing = 4,
  TimedOut = 5,
  CaptureFailed = 8,
  InvalidArgument = -1,
  WrongState = -2,
  Unsupported = -5,
  OutOfMemory = -7,
  ThreadFailed = -8,
  AbiMismatch = -10,
  QueueFull = -12,
  Busy = -13,
  PathRejected = -14,
};

enum class RenderingStatus : int32_t {
  Applied = 0,
  CanceledByStop = 3,
  CanceledByHost = 5,
  ApplyFailed = -8,
};

// The C++ names are the public header's values.
static_assert(int32_t(SessionResult::Ok) == BKZ3_SESSION_OK &&
              int32_t(SessionResult::BufferTooSmall) == BKZ3_SESSION_BUFFER_TOO_SMALL &&
              int32_t(SessionResult::NotNow) == BKZ3_SESSION_NOT_NOW &&
              int32_t(SessionResult::Stopped) == BKZ3_SESSION_STOPPED &&
              int32_t(SessionResult::Nothing) == BKZ3_SESSION_NOTHING &&
              int32_t(SessionResult::TimedOut) == BKZ3_SESSION_TIMED_OUT &&
              int32_t(SessionResult::CaptureFailed) == BKZ3_SESSION_CAPTURE_FAILED &&
              int32_t(SessionResult::InvalidArgument) == BKZ3_SESSION_INVALID_ARGUMENT &&
              int32_t(SessionResult::WrongState) == BKZ3_SESSION_WRONG_STATE &&
              int32_t(SessionResult::Unsupported) == BKZ3_SESSION_UNSUPPORTED &&
              int32_t(SessionResult::OutOfMemory) == BKZ3_SESSION_OUT_OF_MEMORY &&
              int32_t(SessionResult::ThreadFailed) == BKZ3_SESSION_THREAD_FAILED &&
              int32_t(SessionResult::AbiMismatch) == BKZ3_SESSION_ABI_MISMATCH &&
              int32_t(SessionResult::QueueFull) == BKZ3_SESSION_QUEUE_FULL &&
              int32_t(SessionResult::Busy) == BKZ3_SESSION_BUSY &&
              int32_t(SessionResult::PathRejected) == BKZ3_SESSION_PATH_REJECTED);
static_assert(uint32_t(SessionState::Created) == BKZ3_SESSION_STATE_CREATED &&
              uint32_t(SessionState::Booting) == BKZ3_SESSION_STATE_BOOTING &&
              uint32_t(SessionState::Running) == BKZ3_SESSION_STATE_RUNNING &&
              uint32_t(SessionState::Paused) == BKZ3_SESSION_STATE_PAUSED &&
              uint32_t(SessionState::Stopping) == BKZ3_SESSION_STATE_STOPPING &&
              uint32_t(SessionState::Exited) == BKZ3_SESSION_STATE_EXITED &&
              uint32_t(SessionState::Failed) == BKZ3_SESSION_STATE_FAILED);
static_assert(int32_t(RenderingStatus::Applied) == BKZ3_RENDERING_APPLIED &&
              int32_t(RenderingStatus::CanceledByStop) == BKZ3_RENDERING_CANCELED_BY_STOP &&
              int32_t(RenderingStatus::CanceledByHost) == BKZ3_RENDERING_CANCELED_BY_HOST &&
              int32_t(RenderingStatus::ApplyFailed) == BKZ3_RENDERING_APPLY_FAILED);

// Kinds of host messages. The set is open (engine main also posts -3).
inline constexpr int32_t kMessageNotice = 6;
inline constexpr int32_t kMessageQuitQuestion = 7;
inline constexpr int32_t kMessageCaptureFailed = 8;
inline constexpr int32_t kMessageFatal = -8;
static_assert(kMessageNotice == BKZ3_MESSAGE_NOTICE &&
              kMessageQuitQuestion == BKZ3_MESSAGE_QUIT_QUESTION &&
              kMessageCaptureFailed == BKZ3_MESSAGE_CAPTURE_FAILED &&
              kMessageFatal == BKZ3_MESSAGE_FATAL);

enum class InputEventKind : uint8_t {
  Key = 0,
  Pointer = 1,
  Text = 2,
  Hook = 3,
  Hook2 = 4,
  Reset = 5,
};

// One input queue entry: a 32-byte payload and its kind. The payload is
// read and written through the records below, never at offsets by hand.
struct InputEvent {
  uint8_t payload[32];
  InputEventKind kind;
  uint8_t pad[7];
};
static_assert(sizeof(InputEvent) == 40);
static_assert(offsetof(InputEvent, kind) == 32);

// Key: the scan code and whether it went down.
struct InputKeyPayload {
  uint32_t scancode = 0;
  uint8_t down = 0;  // bit 0
  uint8_t pad[27]{};
};
// Hook and Hook2: the input generation it was queued in; Hook also its number.
struct InputHookPayload {
  uint64_t generation = 0;
  uint32_t number = 0;
  uint8_t pad[20]{};
};
// Text: up to 31 bytes of UTF-8 and a NUL. Pointer: the host's PointerEvent.
struct InputTextPayload {
  char bytes[32]{};
};
static_assert(sizeof(InputKeyPayload) == 32 && offsetof(InputKeyPayload, down) == 4);
static_assert(sizeof(InputHookPayload) == 32 && offsetof(InputHookPayload, number) == 8);
static_assert(sizeof(InputTextPayload) == 32 && sizeof(PointerEvent) == 32);

template <class T>
T input_payload(const InputEvent& e) {
  static_assert(sizeof(T) == sizeof e.payload && std::is_trivially_copyable_v<T>);
  T v;
  std::memcpy(&v, e.payload, sizeof v);
  return v;
}
template <class T>
InputEvent input_entry(InputEventKind kind, const T& payload) {
  static_assert(sizeof(T) == sizeof(InputEvent::payload) && std::is_trivially_copyable_v<T>);
  InputEvent e{};
  e.kind = kind;
  std::memcpy(e.payload, &payload, sizeof payload);
  return e;
}

inline constexpr uint32_t kInputQueueCapacity = 256;
inline constexpr uint32_t kMessageRingSize = 64;
inline constexpr uint32_t kMessageBytes = 512;
inline constexpr uint32_t kErrorTextBytes = 4096;
inline constexpr uint32_t kTextLineBytes = 2048;
inline constexpr uint32_t kKeyStateCount = 232;

struct RenderingSettings {
  uint32_t view_mode = 0;
  uint32_t fps_limit = 0;
};

struct RenderingRequestState {
  uint64_t last_request_id = 0;
  uint64_t completed_request_id = 0;
  uint64_t pending_request_id = 0;
  RenderingSettings pending_settings{};
  uint8_t request_pending = 0;
  RenderingStatus rendering_status = RenderingStatus::Applied;
  RenderingSettings applied_settings{};
  uint8_t apply_in_progress = 0;
};

struct Session {
  Allocator allocator{};

  SpecialRuntime* special_runtime = nullptr;
  uint64_t capture_count = 0;
  OwnedBytes resource_dir;  // NUL-terminated owned copies of the paths
  OwnedBytes log_path;
  OwnedBytes profile;
  OwnedBytes config_path;  // empty: not given
  OwnedBytes font_path;
  OwnedBytes custom_font_path;
  // The argument list engine main hands the internal command line in place
  // of the one it builds from the profile: the texts one after another, each
  // ending in a NUL (empty: none given). Set only before the start.
  OwnedBytes main_args;
  uint32_t main_arg_count = 0;
  // Engine main admits the experimental games (ostrel) on this session's
  // command line: a testing aid of the library's own tools. Set only
  // before the start.
  uint8_t main_experimental_games = 0;
  const void* text_line_source = nullptr;  // text_line_lock
  OwnedBytes translation_font_path;
  void* surface_handle = nullptr;
  uint64_t text_line_serial = 0;  // text_line_lock
  Engine* engine = nullptr;
  pthread_t engine_thread_handle{};
  uint8_t engine_thread_started = 0;
  uint8_t engine_stack_kept = 0;  // the thread runs on the kept stack (session_thread.cpp)
  uint64_t presented_frames = 0;
  uint64_t frame_slot = 0;
  uint8_t frame_slot_valid = 0;
  uint64_t frame_interval_count = 0;
  uint64_t frame_interval_sum_ns = 0;
  uint64_t frame_interval_max_ns = 0;
  uint64_t last_frame_ns = 0;
  uint8_t last_frame_valid = 0;
  uint32_t target_fps = 60;
  OwnedBytes capture_pixels;  // capture_size is capture_pixels.size()
  uint64_t text_line_length = 0;  // text_line_lock
  uint64_t capture_serial = 0;
  uint64_t message_count = 0;
  uint64_t input_generation = 0;
  uint8_t hook_pending = 0;
  uint8_t hook_active = 0;
  OwnedBytes game_root;
  uint64_t message_next = 0;
  OwnedBytes save_root;
  uint64_t input_count = 0;
  InputEvent input_queue[kInputQueueCapacity]{};
  uint64_t capture_generation = 0;
  // Counted by the poll hook without mutex on its fast path.
  std::atomic<uint64_t> poll_count{0};
  // The attached view: the Session's copy of the host's record, which the
  // host need not keep (null: none attached).
  Kz3NativeWindow* native_view = nullptr;
  Kz3NativeWindow native_view_record{};
  uint64_t frame_clock_start = 0;
  uint8_t frame_clock_valid = 0;
  uint64_t frame_generation = 0;
  uint64_t error_count = 0;
  RenderingRequestState rendering{};
  OwnedBytes diagnostics_json;
  uint64_t quit_request_id = 0;
  uint64_t diagnostics_serial = 0;
  uint32_t exit_status = 0;
  int32_t last_message_kind = 0;
  SessionState state = SessionState::Created;
  float pointer_y = 0;
  HostMutex log_mutex;
  // The runtime log file this Session writes (log_mutex), opened by name
  // once, at the first write that succeeds, and then held until the Session
  // is freed: every later line goes to that file and the host reads it
  // through the same descriptor, even once something else holds the name
  // (another session starting the cache log over). -1: not open yet.
  int log_fd = -1;
  // The file's size when it was opened: the Session's own lines begin there.
  uint64_t log_start = 0;
  // The Session made log_fd's file itself: only such a file is ever cut by
  // the size rule.
  uint8_t log_made = 0;
  // log_path is the library's own file (the plug-in's cache log): opening
  // it removes whatever holds the name and makes a new file.
  uint8_t log_start_over = 0;
  // The log engine main falls back to when log_path cannot be written (the
  // plug-in's cache log, started over like it; log_mutex). Empty: none.
  OwnedBytes fallback_log_path;
  std::atomic<uint8_t> log_fell_back{0};  // set once the fallback took over
  HostMutex text_line_lock;
  uint32_t capture_height = 0;
  uint32_t capture_width = 0;
  float pointer_x = 0;
  HostCond cond;
  HostMutex mutex;
  uint32_t warp_x = 0;
  uint32_t warp_y = 0;
  uint32_t surface_width = 0;
  uint32_t surface_height = 0;
  uint32_t window_id = 0;
  uint32_t input_window_id = 0;
  uint32_t pointer_window_id = 0;
  float text_scale = 1.0f;
  uint16_t message_lengths[kMessageRingSize]{};
  uint8_t host_paused = 0;
  uint8_t warp_valid = 0;
  uint8_t virtual_mouse = 0;
  uint8_t stop_requested = 0;
  uint8_t capture_requested = 0;
  uint8_t skip_active = 0;
  uint8_t mouse_buttons[4]{};
  uint8_t key_states[kKeyStateCount]{};
  uint8_t fault = 0;
  char error_text[kErrorTextBytes]{};
  uint8_t diagnostics_requested = 0;
  uint8_t quit_reply = 0;
  uint8_t quit_replied = 0;
  uint8_t quit_pending = 0;
  char messages[kMessageRingSize][kMessageBytes]{};
  uint8_t restart_requested = 0;
  uint8_t background = 0;
  uint8_t abandoned = 0;
  uint8_t joined = 0;
  char text_line[kTextLineBytes]{};  // text_line_lock
  uint8_t joining = 0;
  uint8_t mute_game_audio = 0;
  uint8_t custom_font_flag = 0;
  // A cursor-overlay failure was noticed and no present has succeeded since.
  uint8_t cursor_failure_noticed = 0;
  // A view export is inside the platform layer; other view calls answer
  // busy and start refuses meanwhile.
  uint8_t view_call_active = 0;
  // Host exports that still use the Session while its mutex is released (a
  // join, a capture wait, a view call in the platform layer). The paths that
  // free the Session wait until none is left.
  uint32_t host_calls = 0;

  // Poll hook fast path. Set (under mutex) by everything that gives the
  // poll hook work: queued input, a stop, a pause or the background, a
  // rendering or capture request, a state other than running. The poll
  // hook clears it under mutex when a pass leaves nothing behind; while it
  // is clear a pass takes no lock unless a frame period ends.
  std::atomic<uint32_t> poll_pending{1};
  // Where the frame period of frame_slot ends, in the frame clock's
  // nanoseconds; written with frame_slot (engine thread only).
  uint64_t frame_slot_end_ns = 0;
  // The quiet pass's view of the current window (engine thread only): its
  // id, or the error that finding it gave, as of the facade's window
  // generation quiet_window_generation and this engine and runtime.
  uint64_t quiet_window_generation = 0;
  const Engine* quiet_window_engine = nullptr;
  const SpecialRuntime* quiet_window_runtime = nullptr;
  uint32_t quiet_window_id = 0;
  Error quiet_window_error = Error::None;
  uint8_t quiet_window_valid = 0;

  uint64_t capture_size() const { return capture_pixels.size(); }
};

// Tells the poll hook that its next pass has work; the caller holds mutex.
inline void session_mark_poll_pending(Session& s) {
  s.poll_pending.store(1, std::memory_order_release);
}

// The opaque handle the host holds is a token, not the Session's address:
// the registry keeps the live Session's token, made from a generation that
// every create advances, so a handle kept past destroy or abandon (or one
// that never came from create) answers -1 without anything being touched,
// even when a later Session reuses the freed memory.
// --- Process-wide state ---------------------------------------------------

struct SessionRegistry {
  HostMutex lock;  // session_registry_lock
  HostCond slot_cond;
  uint8_t one_session_flag = 0;
  std::atomic<uint64_t> abandoned_session_count{0};
  // The live Session and its handle token (0: none); written under lock,
  // read by the exports without it.
  std::atomic<uintptr_t> live_handle{0};
  std::atomic<Session*> live_session{nullptr};
  uint64_t generation = 0;  // under lock
};
SessionRegistry& session_registry();

// The live Session of a handle, or null for any other handle.
Session* session_from_handle(Bkz3Session* h);
// Makes s the live Session under a fresh token and answers it. Caller holds
// session_registry_lock.
Bkz3Session* session_publish(Session* s);
// Ends the handle of s when it is the live one: from now on it answers -1.
void session_retire(Session* s);

// Guards the text capture's global state (recent-line slots, screen size).
HostMutex& session_global_lock();

// --- Creation helpers -----------------------------------------------------

// The create export with the allocator the Session is made with.
int32_t session_create(Allocator a, const SessionCreateConfig* config,
                       Bkz3Session** out);

// Frees the Session's owned strings, capture, diagnostics and the record.
void session_free(Session* s);

// Path checks of creation (owned, NUL-terminated results).
Result<OwnedBytes> session_copy_string_arg(Allocator a, const char* text);
Result<OwnedBytes> session_canonical_path(Allocator a, const char* path);
Result<OwnedBytes> session_canonical_root(Allocator a, const char* path);
// Whether the NUL-terminated absolute `path` is its own canonical path (no
// link, ".", ".." or empty component; with `folder`, a folder), asked in
// three system calls however deep it lies: the path opened as a path
// handle and the system's name of that handle. Then realpath would answer
// the path itself. false when it is not, or cannot be told (no /proc).
bool session_path_names_itself(const char* path, bool folder);
// realpath of the NUL-terminated `path` into an owned copy; an already
// canonical path (the usual case) is its own answer. A failure's errno is
// read for `use`.
Result<OwnedBytes> session_real_path(Allocator a, const char* path, ErrnoUse use);
Result<OwnedBytes> session_resolve_font_path(Allocator a, const char* path);
bool session_path_inside_root(std::string_view path, std::string_view root);
bool session_profile_known(std::string_view profile);

// The most arguments engine main hands the internal command line.
inline constexpr size_t kSessionMainArgsMax = 16;
// Gives engine main `args` (the program's name first) in place of the
// argument list built from the profile; the normal path then runs whatever
// the profile. Only before the start; a session result (InvalidArgument for
// an empty list, more than kSessionMainArgsMax texts or a text holding a
// NUL). For the library's own tools: not exported.
int32_t session_set_main_args(Bkz3Session* handle, std::span<const std::string_view> args);
// Lets engine main admit the experimental games (the option record's
// `experimental_games`, which it otherwise leaves 0). Only before the start
// (WrongState after it); for the library's own tools: not exported.
int32_t session_set_experimental_games(Bkz3Session* handle, bool admit);
bool session_font_path_allowed(std::string_view path, const Session* s);
bool session_font_ext_ok(std::string_view name);

// --- Shared steps ---------------------------------------------------------

// Clears the queue: count 0, generation advanced, hook request void.
// Caller holds mutex.
void session_clear_input_queue(Session& s);
// The common append step of the input exports (takes mutex).
int32_t session_enqueue_input(Session& s, const InputEvent& e);
// Finishes a pending rendering request as canceled by a stop. Caller holds
// mutex.
void session_cancel_rendering_for_stop(Session& s);

// Brackets a host export's use of the Session across a release of its
// mutex. Both are called with mutex held; the end wakes a freeing path.
inline void session_host_call_begin(Session& s) { ++s.host_calls; }
inline void session_host_call_end(Session& s) {
  --s.host_calls;
  s.cond.broadcast();
}
// Waits (mutex held) until no host export uses the Session any more.
inline void session_wait_host_calls(Session& s) {
  while (s.host_calls != 0) s.cond.wait(s.mutex);
}

// --- Runtime log and host messages ---------------------------------------

// Appends to the runtime log under log_mutex; true when the kept part (the
// last 1 MiB) was written.
bool session_log_write(Session& s, const void* bytes, size_t length);
bool session_log_write_hook(void* session, const void* bytes, size_t length);
// Makes the fallback log the runtime log when log_path cannot be written
// (log_mutex); true when the fallback now takes lines. The fallback's first
// line names the path that was refused.
bool session_log_use_fallback(Session& s);
// Names the fallback log (the plug-in's cache log), judged by the log
// path's folder rule; a session result.
int32_t session_set_fallback_log(Bkz3Session* handle, const char* path);
// True once engine main logs to the fallback; false for any other handle.
bool session_log_fell_back(Bkz3Session* handle);
// Starts the runtime log over now, as the library's own cache log: removes
// whatever holds log_path and makes the Session's own file (log_mutex),
// which it holds locked while it is open. A file another live session
// holds is never removed: it moves to another of the cache log's names,
// where that session goes on writing it, so log_path always leads to the
// newest session's log. The plug-in's create calls it, so that a session
// created later on the same cache folder takes the name and never the
// file. False when the file could not be made (the first write tries
// again) or the handle is not live.
bool session_log_start_over(Bkz3Session* handle);
// The cache log's names: log_path itself and seven more beside it, with
// ".1" to ".7" before the extension ("kz3_runtime.1.log"), where the logs
// of earlier sessions that still ran when a later one started are kept.
inline constexpr uint32_t kCacheLogNames = 8;
// Whether the single name `name` (any ASCII case) is one of the names the
// runtime log at `log_path` is written under.
bool session_log_name_of(std::string_view log_path, std::string_view name);
// A duplicate descriptor (close-on-exec; the caller closes it) of the
// runtime log file the Session writes, and in *start the offset where the
// Session's own lines begin. -1 until the Session has opened its log, and
// for a handle that is not live.
int session_log_reader(Bkz3Session* handle, uint64_t* start);
// Closes the runtime log; the Session is being freed.
void session_log_close(Session& s);
// The write function of the engine's output stream: the length, or -1.
int session_stdout_write(void* session, const char* buffer, int length);

// Records a host message; the caller holds mutex.
void session_record_message(Session& s, int32_t kind, std::string_view text);
// Takes mutex, records, releases.
void session_post_message(Session& s, int32_t kind, std::string_view text);

// How many of the first n bytes of text stay when it is cut to at most limit
// bytes without splitting a UTF-8 sequence.
size_t session_utf8_cut(const char* text, size_t n, size_t limit);

// --- Engine thread --------------------------------------------------------

// What engine main reports: an exit status, or an engine error.
struct EngineMainResult {
  uint32_t exit_status = 0;
  Error error = Error::None;
};

// The exit record of the HostInterface: the first exit status wins. The
// HostInterface embeds it and keeps its own run state in `run_state`.
struct HostExitRecord {
  HostMutex exit_mutex;
  uint32_t exit_status = 0;
  uint8_t exit_status_set = 0;
  uint8_t run_state = 0;  // low three bits 5: deinitialised
};
inline constexpr uint8_t kHostRunStateDeinitialized = 5;

// ctx is the HostExitRecord. Answers ExitRequested (or
// ApplicationDeinitialized once teardown has run).
Error session_exit_hook(void* ctx, uint32_t status);
Error session_exit_hook_unchecked(void* ctx, uint32_t status);

// Maps an export's internal answer to its integer result.
constexpr int32_t session_result(SessionResult r) {
  return static_cast<int32_t>(r);
}

}  // namespace kz3
