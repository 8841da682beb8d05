/* kz3/plugin.h: the plug-in interface of libengine_kz3 as a host application
 * loads it. The host looks up bv_android_engine_plugin_v1, receives the
 * PluginTable and drives everything through its slots: game detection,
 * save-file description and one game session (create, start, views,
 * lifecycle, input, rendering, status, capture, host events, destroy).
 *
 * Layouts are those of a 64-bit target. Texts are NUL-terminated UTF-8.
 * A slot given a null session answers -1 (void slots do nothing); no slot
 * lets an exception out or ends the process. */
#ifndef KZ3_PLUGIN_H
#define KZ3_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#include "kz3/native_window.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KZ3_PLUGIN_API __attribute__((visibility("default")))

/* The session of the plug-in interface (opaque to the host). */
typedef struct HostPluginSession HostPluginSession;

/* The host's create record (96 bytes). Null or empty texts are "not given". */
typedef struct HostCreateInfo {
  const void* unused0;
  const char* game_root;     /* required */
  const char* save_root;     /* required; created when missing */
  const char* cache_root;    /* caches and default logs */
  const char* resource_base; /* a resource folder two levels up is tried */
  const char* resource_dir;  /* folder of the resource fonts */
  const void* unused1;
  const char* profile;       /* profile id; detected when not a known one */
  const char* request;       /* JSON object text with further settings */
  uint32_t unused2;
  int32_t view_mode;     /* 0 nearest, 1 linear, 2 scanlines */
  int32_t screen_filter; /* presentation mode 0..4 */
  int32_t fps_limit;     /* 1..240 limits; other values: none */
  float text_scale;      /* used when positive and finite */
  uint32_t user_muted;   /* non-zero mutes the game audio */
} HostCreateInfo;

/* Host log levels. */
#define KZ3_HOST_LOG_DEBUG 0
#define KZ3_HOST_LOG_INFO 1
#define KZ3_HOST_LOG_WARN 2
#define KZ3_HOST_LOG_ERROR 3

typedef void (*HostLogFn)(void* user, int32_t level, const char* tag,
                          const char* message);
/* kind: "notice", "host_request", "text_input_state", "fatal_error",
 * "exited"; json: a JSON object text. */
typedef void (*HostEventFn)(void* user, const char* kind, const char* json);

/* The host's callbacks (48 bytes); the last three words are never called. */
typedef struct HostCallbacks {
  void* user;
  HostLogFn log;
  HostEventFn event;
  void* reserved[3];
} HostCallbacks;

/* Host input kinds (HostInputEvent.kind). */
#define KZ3_HOST_INPUT_POINTER 0u
#define KZ3_HOST_INPUT_TOUCH 1u
#define KZ3_HOST_INPUT_MOUSE 2u
#define KZ3_HOST_INPUT_WHEEL 3u
#define KZ3_HOST_INPUT_KEY 4u
#define KZ3_HOST_INPUT_ACTION 7u
#define KZ3_HOST_INPUT_VIRTUAL_MOUSE 8u
#define KZ3_HOST_INPUT_RELATIVE_MOTION 9u
#define KZ3_HOST_INPUT_HOVER 10u

/* Commands of slot 17; other commands answer -5. */
#define KZ3_HOST_COMMAND_HOOK_1 1
#define KZ3_HOST_COMMAND_HOOK_2 2
#define KZ3_HOST_COMMAND_CTRL 3          /* value: held (non-zero) or not */
#define KZ3_HOST_COMMAND_USER_MUTE 99    /* value: muted (non-zero) or not */
#define KZ3_HOST_COMMAND_MASTER_VOLUME 998 /* value: percent, 0..100 */

/* One input event of the host (32 bytes). */
typedef struct HostInputEvent {
  uint32_t kind;  /* 0 pointer, 1 touch, 2 mouse, 3 wheel, 4 key, 7 action,
                     8 virtual mouse, 9 relative motion, 10 hover */
  uint32_t value; /* button, scan code, action or wheel axis (1 horizontal) */
  uint32_t phase; /* 0 up, 1 down, 2 move; or an on/off flag */
  float x;
  float y;
  float delta; /* wheel */
  uint64_t pointer_id;
} HostInputEvent;

/* Host lifecycle codes (slot 5); other codes are ignored. */
#define KZ3_HOST_RESUME 1u
#define KZ3_HOST_PAUSE 2u   /* also marks the audio device for reopening */
#define KZ3_HOST_PAUSE_2 3u /* the audio device is left as it is */
#define KZ3_HOST_RESUME_2 4u
#define KZ3_HOST_DROP_CAPTURE 5u
#define KZ3_HOST_AUDIO_FOCUS_LOST 6u   /* mutes and enters the background */
#define KZ3_HOST_AUDIO_FOCUS_GAINED 7u /* leaves the background */

/* The status record (72 bytes); the host sets size to at least 72. */
typedef struct HostStatus {
  uint32_t size;
  uint32_t running;
  uint32_t paused;
  uint32_t phase; /* 8 frames shown or running, 6 surface, 4 booting, 0 */
  uint32_t surface_width;
  uint32_t surface_height;
  uint32_t zero;
  uint32_t skip_active;
  uint64_t frame_generation;
  uint64_t interval_count;
  uint64_t interval_sum_ns;
  uint64_t interval_max_ns;
  uint8_t timing_valid;
  uint8_t pad[7];
} HostStatus;

typedef int32_t (*PluginDetectFn)(const char* game_root, const void* unused,
                                  char* out, size_t capacity);
typedef int32_t (*PluginDescribeSaveFn)(const void* bytes, uint64_t length,
                                        const char* request, char* out,
                                        size_t capacity);
typedef HostPluginSession* (*PluginCreateFn)(const HostCreateInfo* info,
                                             const HostCallbacks* callbacks);
typedef int32_t (*PluginSessionFn)(HostPluginSession* s);
typedef void (*PluginSessionVoidFn)(HostPluginSession* s);
typedef void (*PluginLifecycleFn)(HostPluginSession* s, uint32_t code);
typedef int32_t (*PluginNoopFn)(void);
typedef int32_t (*PluginAttachViewFn)(HostPluginSession* s,
                                      Kz3NativeWindow* window, int32_t width,
                                      int32_t height, float density);
typedef void (*PluginViewChangedFn)(HostPluginSession* s, int32_t width,
                                    int32_t height, float density);
typedef void (*PluginPointerFn)(HostPluginSession* s,
                                const HostInputEvent* event);
typedef void (*PluginTextFn)(HostPluginSession* s, const char* text);
typedef int32_t (*PluginCommandFn)(HostPluginSession* s, int32_t command,
                                   int64_t value);
typedef int32_t (*PluginSetRenderingFn)(HostPluginSession* s,
                                        int32_t view_mode,
                                        int32_t screen_filter,
                                        int32_t fps_limit);
typedef int32_t (*PluginReplyQuitFn)(HostPluginSession* s, uint64_t request_id,
                                     int32_t accept);
typedef int32_t (*PluginRecentLineFn)(HostPluginSession* s, uint64_t* marker,
                                      char* aux, size_t aux_capacity,
                                      char* line, size_t capacity);
typedef void (*PluginStatusFn)(HostPluginSession* s, HostStatus* status);
typedef int32_t (*PluginEngineStateFn)(HostPluginSession* s, char* out,
                                       size_t capacity);
typedef int32_t (*PluginCaptureFn)(HostPluginSession* s, void* rgba,
                                   size_t capacity, int32_t* width,
                                   int32_t* height);
typedef const char* (*PluginLastErrorFn)(HostPluginSession* s);
typedef int32_t (*PluginSetOptionFn)(HostPluginSession* s, const char* key,
                                     const char* value);
typedef int32_t (*PluginSetVolumeFn)(HostPluginSession* s, float volume);
typedef int32_t (*PluginContentRectFn)(HostPluginSession* s, int32_t* x,
                                       int32_t* y, int32_t* width,
                                       int32_t* height);

/* The plug-in table: a header of four words and 31 slots (slots 9, 13 and
 * 20 to 22 are null). */
typedef struct PluginTable {
  uint64_t header_version;  /* 2 */
  const char* engine_id;    /* "kz3" */
  const char* version_text; /* "1.0.0-android" */
  uint64_t table_version;   /* 2 */
  PluginDetectFn detect;                 /* 0 */
  PluginDescribeSaveFn describe_save;    /* 1 */
  PluginCreateFn create;                 /* 2 */
  PluginSessionFn start;                 /* 3 */
  PluginSessionFn poll;                  /* 4: 1 going on, 0 ended, -1 failed */
  PluginLifecycleFn lifecycle;           /* 5 */
  PluginNoopFn noop;                     /* 6 */
  PluginSessionVoidFn request_stop;      /* 7 */
  PluginSessionVoidFn destroy;           /* 8 */
  const void* slot9;                     /* 9: null */
  PluginAttachViewFn attach_view;        /* 10 */
  PluginViewChangedFn view_changed;      /* 11 */
  PluginSessionVoidFn detach_view;       /* 12 */
  const void* slot13;                    /* 13: null */
  PluginPointerFn pointer;               /* 14 */
  PluginTextFn text;                     /* 15 */
  PluginSessionVoidFn reset_input;       /* 16 */
  PluginCommandFn command;               /* 17 */
  PluginSetRenderingFn set_rendering;    /* 18 */
  PluginReplyQuitFn reply_quit;          /* 19 */
  const void* slot20;                    /* 20: null */
  const void* slot21;                    /* 21: null */
  const void* slot22;                    /* 22: null */
  PluginRecentLineFn copy_recent_line;   /* 23 */
  PluginStatusFn get_status;             /* 24 */
  PluginEngineStateFn copy_engine_state; /* 25 */
  PluginCaptureFn capture;               /* 26 */
  PluginLastErrorFn last_error;          /* 27 */
  PluginSetOptionFn set_option;          /* 28 */
  PluginSetVolumeFn set_master_volume;   /* 29 */
  PluginContentRectFn get_content_rect;  /* 30 */
} PluginTable;

KZ3_PLUGIN_API const PluginTable* bv_android_engine_plugin_v1(void);
/* The session's text layout JSON: its length (text NUL-terminated), 0 for
 * no layout, -2 when the buffer is too small, -1 on error. A null buffer
 * asks for the length alone. */
KZ3_PLUGIN_API int32_t bv_android_copy_text_layout_v1(HostPluginSession* s,
                                                      uint64_t* sequence,
                                                      char* buffer,
                                                      size_t capacity);
/* Gives the library the process's Java VM (Android). */
KZ3_PLUGIN_API void bv_android_set_application_context_v1(void* java_vm);

#ifdef __cplusplus
}
#define KZ3_PLUGIN_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KZ3_PLUGIN_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

KZ3_PLUGIN_STATIC_ASSERT(sizeof(void*) == 8, "the plug-in records need 8-byte pointers");
KZ3_PLUGIN_STATIC_ASSERT(sizeof(HostCreateInfo) == 96, "HostCreateInfo");
KZ3_PLUGIN_STATIC_ASSERT(offsetof(HostCreateInfo, profile) == 56, "profile");
KZ3_PLUGIN_STATIC_ASSERT(offsetof(HostCreateInfo, view_mode) == 76, "view_mode");
KZ3_PLUGIN_STATIC_ASSERT(offsetof(HostCreateInfo, user_muted) == 92, "user_muted");
KZ3_PLUGIN_STATIC_ASSERT(sizeof(HostCallbacks) == 48, "HostCallbacks");
KZ3_PLUGIN_STATIC_ASSERT(sizeof(HostInputEvent) == 32, "HostInputEvent");
KZ3_PLUGIN_STATIC_ASSERT(offsetof(HostInputEvent, pointer_id) == 24, "pointer_id");
KZ3_PLUGIN_STATIC_ASSERT(sizeof(HostStatus) == 72, "HostStatus");
KZ3_PLUGIN_STATIC_ASSERT(offsetof(HostStatus, frame_generation) == 32, "generation");
KZ3_PLUGIN_STATIC_ASSERT(offsetof(HostStatus, timing_valid) == 64, "timing_valid");
KZ3_PLUGIN_STATIC_ASSERT(sizeof(PluginTable) == 32 + 31 * 8, "PluginTable");
KZ3_PLUGIN_STATIC_ASSERT(offsetof(PluginTable, detect) == 32, "slot 0");
KZ3_PLUGIN_STATIC_ASSERT(offsetof(PluginTable, attach_view) == 32 + 10 * 8, "slot 10");
KZ3_PLUGIN_STATIC_ASSERT(offsetof(PluginTable, copy_recent_line) == 32 + 23 * 8, "slot 23");
KZ3_PLUGIN_STATIC_ASSERT(offsetof(PluginTable, get_content_rect) == 32 + 30 * 8, "slot 30");

#undef KZ3_PLUGIN_STATIC_ASSERT

#endif /* KZ3_PLUGIN_H */
