/* host_window.h: kz3-host's windows. Each implements the library's
 * native-window table: an in-memory window whose posted frames the host can
 * read back (always there), and, with a display, a real X11 window drawn
 * with Xlib that also turns mouse and keyboard into host input. */
#ifndef KZ3_HOST_WINDOW_H
#define KZ3_HOST_WINDOW_H

#include <pthread.h>
#include <stdint.h>

#include "kz3/native_window.h"
#include "kz3/plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The in-memory window: the engine draws into `back` and posts it to
 * `front`. Everything is guarded by `lock` (the engine thread presents while
 * the host thread reads). */
typedef struct MemoryWindow {
  Kz3NativeWindow handle; /* what the library is given */
  pthread_mutex_t lock;
  int32_t refs;
  int32_t width, height;               /* the view size */
  int32_t buffer_width, buffer_height; /* the size the library fixed */
  int32_t fixed_geometry;              /* set: not following the view */
  uint8_t* back;                       /* the buffer the next lock hands out */
  int32_t back_width, back_height;     /* its size */
  uint8_t* front;                      /* the last posted frame */
  int32_t front_width, front_height;
  uint64_t posts;
  int32_t locked;
} MemoryWindow;

int memory_window_init(MemoryWindow* w, int32_t width, int32_t height);
void memory_window_free(MemoryWindow* w);
void memory_window_resize(MemoryWindow* w, int32_t width, int32_t height);
uint64_t memory_window_posts(MemoryWindow* w);
/* Copies the last posted frame (RGBA) into a new buffer; 0 when none. */
uint8_t* memory_window_copy_front(MemoryWindow* w, int32_t* width, int32_t* height);

/* The X11 view (only with a display). */
typedef struct X11View X11View;

/* What the X11 view reports to the host's loop. */
typedef struct X11Input {
  const PluginTable* table;
  HostPluginSession* session;
  int text_input_active; /* from the "text_input_state" event */
  int close_requested;
  int sent_input; /* an input event went to the session */
} X11Input;

/* Null when built without Xlib or when the display cannot be opened.
 * `title` is UTF-8. */
X11View* x11_view_open(int32_t width, int32_t height, const char* title);
void x11_view_close(X11View* v);
/* Handles pending X events: input goes to the session, a resize resizes
 * `window` and tells the session. */
void x11_view_pump(X11View* v, MemoryWindow* window, X11Input* in);
/* Draws the last posted frame when a new one came. */
void x11_view_draw(X11View* v, MemoryWindow* window);

#ifdef __cplusplus
}
#endif

#endif /* KZ3_HOST_WINDOW_H */
