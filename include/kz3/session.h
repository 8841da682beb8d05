/* kz3/session.h: the engine session interface of libengine_kz3, as a C host
 * program sees it. One Session lives at a time; the host creates it from a
 * create record, starts its engine thread, feeds it input and requests, reads
 * back its state, and stops, joins and destroys it.
 *
 * Records are little-endian with fixed layouts (pointers 8 bytes). Every
 * record begins with its byte size: for input records the engine requires
 * the size to be at least the record's size and reserved fields to be 0; for
 * output records the caller's size must be at least the record's size and
 * the engine writes the record's own size back. Every function that returns
 * an int32_t answers a SessionResult (BKZ3_SESSION_*). */
#ifndef KZ3_SESSION_H
#define KZ3_SESSION_H

#include <stddef.h>
#include <stdint.h>

#include "kz3/native_window.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BKZ3_API __attribute__((visibility("default")))

/* The interface version a host copies into its create record. */
#define BKZ3_IOS_ABI_VERSION 0x00010001u

/* SessionResult. 0 and positive: done or a not-now answer; negative: errors. */
#define BKZ3_SESSION_OK 0
#define BKZ3_SESSION_BUFFER_TOO_SMALL 1
#define BKZ3_SESSION_NOT_NOW 2
#define BKZ3_SESSION_STOPPED 3
#define BKZ3_SESSION_NOTHING 4
#define BKZ3_SESSION_TIMED_OUT 5
#define BKZ3_SESSION_CAPTURE_FAILED 8
#define BKZ3_SESSION_INVALID_ARGUMENT (-1)
#define BKZ3_SESSION_WRONG_STATE (-2)
#define BKZ3_SESSION_UNSUPPORTED (-5)
#define BKZ3_SESSION_OUT_OF_MEMORY (-7)
#define BKZ3_SESSION_THREAD_FAILED (-8)
#define BKZ3_SESSION_ABI_MISMATCH (-10)
#define BKZ3_SESSION_QUEUE_FULL (-12)
#define BKZ3_SESSION_BUSY (-13)
#define BKZ3_SESSION_PATH_REJECTED (-14)

/* SessionState (SessionInfo.state). 5 and 6 are terminal. */
#define BKZ3_SESSION_STATE_CREATED 0u
#define BKZ3_SESSION_STATE_BOOTING 1u
#define BKZ3_SESSION_STATE_RUNNING 2u
#define BKZ3_SESSION_STATE_PAUSED 3u
#define BKZ3_SESSION_STATE_STOPPING 4u
#define BKZ3_SESSION_STATE_EXITED 5u
#define BKZ3_SESSION_STATE_FAILED 6u

/* SessionInfo.flags bits. */
#define BKZ3_SESSION_FLAG_SKIP_ACTIVE 0x1u
#define BKZ3_SESSION_FLAG_SURFACE 0x2u
#define BKZ3_SESSION_FLAG_TEXT_INPUT 0x4u
#define BKZ3_SESSION_FLAG_VIRTUAL_MOUSE 0x8u
#define BKZ3_SESSION_FLAG_CURSOR_OVERLAY 0x10u

/* Message kinds (SessionError.code). */
#define BKZ3_MESSAGE_NOTICE 6
#define BKZ3_MESSAGE_QUIT_QUESTION 7
#define BKZ3_MESSAGE_CAPTURE_FAILED 8
#define BKZ3_MESSAGE_FATAL (-8)

/* RenderingStatus (RenderingState.status). */
#define BKZ3_RENDERING_APPLIED 0
#define BKZ3_RENDERING_CANCELED_BY_STOP 3
#define BKZ3_RENDERING_CANCELED_BY_HOST 5
#define BKZ3_RENDERING_APPLY_FAILED (-8)

/* LifecycleEvent. */
#define BKZ3_LIFECYCLE_RESUME 1u
#define BKZ3_LIFECYCLE_PAUSE 2u
#define BKZ3_LIFECYCLE_PAUSE_2 3u
#define BKZ3_LIFECYCLE_ENTER_BACKGROUND 4u
#define BKZ3_LIFECYCLE_LEAVE_BACKGROUND 5u
#define BKZ3_LIFECYCLE_DROP_CAPTURE 6u

/* HostAction. */
#define BKZ3_ACTION_RETURN 1u
#define BKZ3_ACTION_ESCAPE 2u
#define BKZ3_ACTION_CTRL 3u
#define BKZ3_ACTION_BACKSPACE 4u
#define BKZ3_ACTION_UP 6u
#define BKZ3_ACTION_DOWN 7u
#define BKZ3_ACTION_LEFT 8u
#define BKZ3_ACTION_RIGHT 9u

/* create flags */
#define BKZ3_CREATE_MUTE_GAME_AUDIO 0x1u

/* Hook numbers (bkz3_ios_session_hook). */
#define BKZ3_HOOK_1 1u
#define BKZ3_HOOK_2 2u

/* PointerEvent types. */
#define BKZ3_POINTER_MOVE 1u
#define BKZ3_POINTER_PRESS 2u
#define BKZ3_POINTER_RELEASE 3u
#define BKZ3_POINTER_RESET 4u
#define BKZ3_POINTER_WHEEL 5u
#define BKZ3_POINTER_RELATIVE 6u
#define BKZ3_POINTER_PRESS_IN_PLACE 7u   /* at the pointer's position */
#define BKZ3_POINTER_RELEASE_IN_PLACE 8u /* at the pointer's position */
#define BKZ3_POINTER_RESET_2 9u

/* The opaque Session handle. */
typedef struct Bkz3Session Bkz3Session;

/* The create record (72 bytes). Paths are NUL-terminated UTF-8. */
typedef struct SessionCreateConfig {
  uint32_t size;        /* at least 72 */
  uint32_t abi_version; /* BKZ3_IOS_ABI_VERSION */
  const char* game_root;
  const char* save_root;
  const char* resource_dir;
  const char* log_path;
  const char* profile;
  const char* config_path; /* optional: null */
  const char* font_path;   /* optional: null */
  uint32_t flags;          /* 0 or BKZ3_CREATE_MUTE_GAME_AUDIO */
  uint32_t reserved;       /* 0 */
} SessionCreateConfig;

/* The state record (80 bytes). */
typedef struct SessionInfo {
  uint32_t size;
  uint32_t abi_version;
  uint32_t state;
  uint32_t surface_width;
  uint32_t surface_height;
  uint32_t flags;
  uint32_t window_id;
  int32_t last_message_kind;
  int32_t exit_status;
  uint32_t reserved; /* not written */
  uint64_t poll_count;
  uint64_t error_count;
  uint64_t frame_generation;
  uint64_t surface_handle;
  uint64_t presented_frames;
} SessionInfo;

/* Frame statistics (40 bytes). */
typedef struct FrameTiming {
  uint32_t size;
  uint32_t reserved; /* written as 0 */
  uint64_t presented_frames;
  uint64_t interval_count;
  uint64_t interval_sum_ns;
  uint64_t interval_max_ns;
} FrameTiming;

/* The session error (4,112 bytes). */
typedef struct SessionError {
  uint32_t size;
  int32_t code;   /* kind of the message */
  uint64_t count; /* number of messages recorded as the session error */
  char text[4096]; /* NUL-padded UTF-8 */
} SessionError;

/* Input records. */
typedef struct KeyEvent {
  uint32_t size;     /* at least 16 */
  uint32_t scancode; /* 4..231, USB HID usage; 67..69 refused */
  uint32_t down;     /* 0 or 1 */
  uint32_t reserved; /* 0 */
} KeyEvent;

typedef struct PointerEvent {
  uint32_t size; /* at least 32 */
  uint32_t type; /* 1..9 */
  float x;
  float y;
  float a; /* |a| <= 16384 */
  float b; /* |b| <= 16384 */
  uint32_t button;   /* 0..3; types 2, 3, 7, 8 need one */
  uint32_t reserved; /* 0 */
} PointerEvent;

/* Rendering request (16 bytes) and its state (40 bytes). */
typedef struct RenderingRequest {
  uint32_t size;      /* at least 16 */
  uint32_t view_mode; /* 0 texture's own, 1 nearest, 2 linear */
  uint32_t fps_limit; /* 0..240, 0 none */
  uint32_t reserved;  /* 0 */
} RenderingRequest;

typedef struct RenderingState {
  uint32_t size;
  int32_t status;
  uint64_t last_request_id;
  uint64_t completed_request_id;
  RenderingRequest applied;
} RenderingState;

/* A stored capture (24 bytes); pixels are R, G, B, A bytes. */
typedef struct CaptureInfo {
  uint32_t size;
  uint32_t width;
  uint32_t height;
  uint32_t stride; /* width * 4 */
  uint64_t serial;
} CaptureInfo;

BKZ3_API uint32_t bkz3_ios_abi_version(void);

/* Creation and configuration. */
BKZ3_API int32_t bkz3_ios_session_create(const SessionCreateConfig* config,
                                         Bkz3Session** out);
BKZ3_API int32_t bkz3_ios_session_set_custom_font(Bkz3Session* session,
                                                  const char* custom_path,
                                                  uint32_t flag,
                                                  const char* translation_path);
BKZ3_API int32_t bkz3_ios_session_set_text_scale(Bkz3Session* session,
                                                 float scale);

/* The engine thread. */
BKZ3_API int32_t bkz3_ios_session_start(Bkz3Session* session);
BKZ3_API int32_t bkz3_ios_session_request_stop(Bkz3Session* session);
BKZ3_API int32_t bkz3_ios_session_join(Bkz3Session* session,
                                       uint32_t timeout_ms);
BKZ3_API int32_t bkz3_ios_session_destroy(Bkz3Session* session);
/* After 0 the handle must not be used again. */
BKZ3_API int32_t bkz3_ios_session_abandon(Bkz3Session* session);

/* Input. */
BKZ3_API int32_t bkz3_ios_session_key(Bkz3Session* session,
                                      const KeyEvent* event);
BKZ3_API int32_t bkz3_ios_session_text(Bkz3Session* session, const char* bytes,
                                       uint64_t length);
BKZ3_API int32_t bkz3_ios_session_pointer(Bkz3Session* session,
                                          const PointerEvent* event);
BKZ3_API int32_t bkz3_ios_session_action(Bkz3Session* session, uint32_t action,
                                         uint32_t down);
BKZ3_API int32_t bkz3_ios_session_hook(Bkz3Session* session, uint32_t hook);
BKZ3_API int32_t bkz3_ios_session_lifecycle(Bkz3Session* session,
                                            uint32_t event);
BKZ3_API int32_t bkz3_ios_session_reset_input(Bkz3Session* session);

/* Status, errors, rendering and the quit reply. */
BKZ3_API int32_t bkz3_ios_session_get_info(Bkz3Session* session,
                                           SessionInfo* out);
BKZ3_API int32_t bkz3_ios_session_copy_recent_line(Bkz3Session* session,
                                                   char* buffer,
                                                   uint64_t capacity,
                                                   uint64_t* out_length,
                                                   uint64_t* out_serial);
BKZ3_API int32_t bkz3_ios_session_take_frame_timing(Bkz3Session* session,
                                                    FrameTiming* out);
BKZ3_API int32_t bkz3_ios_session_get_error(Bkz3Session* session,
                                            uint64_t seen_count,
                                            SessionError* out);
BKZ3_API int32_t bkz3_ios_session_set_rendering(Bkz3Session* session,
                                                const RenderingRequest* request,
                                                uint64_t* out_request_id);
BKZ3_API int32_t bkz3_ios_session_get_rendering(Bkz3Session* session,
                                                RenderingState* out);
BKZ3_API int32_t bkz3_ios_session_cancel_rendering(Bkz3Session* session,
                                                   uint64_t request_id);
BKZ3_API int32_t bkz3_ios_session_set_virtual_mouse_active(Bkz3Session* session,
                                                           uint32_t active);
BKZ3_API int32_t bkz3_ios_session_set_pointer_cursor_active(
    Bkz3Session* session, uint32_t active);
BKZ3_API int32_t bkz3_ios_session_reply_quit(Bkz3Session* session,
                                             uint64_t quit_request_id,
                                             uint32_t answer);

/* Text layout and diagnostics documents (compact JSON). */
/* The text layout: answers the document length (copied with a NUL after it),
 * 0 when there is no layout, -1 on a failure, -2 when the buffer is too small
 * (a null buffer answers the length). out_sequence may be null. */
BKZ3_API int32_t bkz3_ios_session_copy_text_layout_json(Bkz3Session* session,
                                                        uint64_t* out_sequence,
                                                        char* buffer,
                                                        uint64_t capacity);
/* The same function under its second name. */
BKZ3_API int32_t bvkz3_copy_text_layout_json(Bkz3Session* session,
                                             uint64_t* out_sequence,
                                             char* buffer, uint64_t capacity);
/* The engine-state document: 0 copied (a NUL follows when there is room),
 * 1 with the needed length stored when the buffer is missing or too small. */
BKZ3_API int32_t bkz3_ios_session_copy_diagnostics_json(Bkz3Session* session,
                                                        char* buffer,
                                                        uint64_t capacity,
                                                        uint64_t* out_length);

/* Capture and view. */
BKZ3_API int32_t bkz3_ios_session_request_capture(Bkz3Session* session);
BKZ3_API int32_t bkz3_ios_session_wait_capture(Bkz3Session* session,
                                               uint32_t timeout_ms);
BKZ3_API int32_t bkz3_ios_session_copy_capture(Bkz3Session* session,
                                               CaptureInfo* info, void* buffer,
                                               uint64_t capacity,
                                               uint64_t* out_size);
BKZ3_API int32_t bkz3_ios_session_attach_view(Bkz3Session* session,
                                              Kz3NativeWindow* window);
BKZ3_API int32_t bkz3_ios_session_refresh_view(Bkz3Session* session);
BKZ3_API int32_t bkz3_ios_session_detach_view(Bkz3Session* session);

#ifdef __cplusplus
}
#define BKZ3_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define BKZ3_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

BKZ3_STATIC_ASSERT(sizeof(void*) == 8, "the session records need 8-byte pointers");
BKZ3_STATIC_ASSERT(sizeof(SessionCreateConfig) == 72, "SessionCreateConfig");
BKZ3_STATIC_ASSERT(offsetof(SessionCreateConfig, game_root) == 8, "game_root");
BKZ3_STATIC_ASSERT(offsetof(SessionCreateConfig, profile) == 40, "profile");
BKZ3_STATIC_ASSERT(offsetof(SessionCreateConfig, font_path) == 56, "font_path");
BKZ3_STATIC_ASSERT(offsetof(SessionCreateConfig, flags) == 64, "flags");
BKZ3_STATIC_ASSERT(offsetof(SessionCreateConfig, reserved) == 68, "reserved");
BKZ3_STATIC_ASSERT(sizeof(SessionInfo) == 80, "SessionInfo");
BKZ3_STATIC_ASSERT(offsetof(SessionInfo, last_message_kind) == 28, "kind");
BKZ3_STATIC_ASSERT(offsetof(SessionInfo, reserved) == 36, "reserved");
BKZ3_STATIC_ASSERT(offsetof(SessionInfo, poll_count) == 40, "poll_count");
BKZ3_STATIC_ASSERT(offsetof(SessionInfo, surface_handle) == 64, "handle");
BKZ3_STATIC_ASSERT(offsetof(SessionInfo, presented_frames) == 72, "frames");
BKZ3_STATIC_ASSERT(sizeof(FrameTiming) == 40, "FrameTiming");
BKZ3_STATIC_ASSERT(offsetof(FrameTiming, presented_frames) == 8, "frames");
BKZ3_STATIC_ASSERT(offsetof(FrameTiming, interval_max_ns) == 32, "max");
BKZ3_STATIC_ASSERT(sizeof(SessionError) == 4112, "SessionError");
BKZ3_STATIC_ASSERT(offsetof(SessionError, count) == 8, "count");
BKZ3_STATIC_ASSERT(offsetof(SessionError, text) == 16, "text");
BKZ3_STATIC_ASSERT(sizeof(KeyEvent) == 16, "KeyEvent");
BKZ3_STATIC_ASSERT(sizeof(PointerEvent) == 32, "PointerEvent");
BKZ3_STATIC_ASSERT(offsetof(PointerEvent, a) == 16, "a");
BKZ3_STATIC_ASSERT(offsetof(PointerEvent, button) == 24, "button");
BKZ3_STATIC_ASSERT(sizeof(RenderingRequest) == 16, "RenderingRequest");
BKZ3_STATIC_ASSERT(sizeof(RenderingState) == 40, "RenderingState");
BKZ3_STATIC_ASSERT(offsetof(RenderingState, last_request_id) == 8, "last");
BKZ3_STATIC_ASSERT(offsetof(RenderingState, completed_request_id) == 16, "done");
BKZ3_STATIC_ASSERT(offsetof(RenderingState, applied) == 24, "applied");
BKZ3_STATIC_ASSERT(sizeof(CaptureInfo) == 24, "CaptureInfo");
BKZ3_STATIC_ASSERT(offsetof(CaptureInfo, serial) == 16, "serial");

#undef BKZ3_STATIC_ASSERT

#endif /* KZ3_SESSION_H */
