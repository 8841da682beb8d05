/* kz3/native_window.h: the window a host hands the engine to present into.
 * On Android this role is played by the platform's native window; on other
 * systems the host supplies this table of operations with its own window
 * and passes a Kz3NativeWindow through the attach-view exports. The engine
 * never assumes where the pixels go. */
#ifndef KZ3_NATIVE_WINDOW_H
#define KZ3_NATIVE_WINDOW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Pixel format of the buffers the engine asks for: 8-bit R, G, B, A in
 * memory order (4 bytes a pixel). */
#define KZ3_WINDOW_FORMAT_RGBA_8888 1

/* A locked buffer. stride is in pixels. */
typedef struct Kz3WindowBuffer {
  int32_t width;
  int32_t height;
  int32_t stride;
  int32_t format;
  void* bits;
  uint32_t reserved[6];
} Kz3WindowBuffer; /* 48 bytes */

typedef struct Kz3NativeWindowOps {
  uint32_t size;    /* sizeof(Kz3NativeWindowOps) */
  uint32_t version; /* 1 */
  /* Reference counting: the engine acquires a window it keeps and releases
   * it when it lets go. */
  void (*acquire)(void* ctx);
  void (*release)(void* ctx);
  /* Current size in pixels; negative on failure. */
  int32_t (*get_width)(void* ctx);
  int32_t (*get_height)(void* ctx);
  /* Asks for buffers of this size and format; 0 on success. */
  int32_t (*set_buffers_geometry)(void* ctx, int32_t width, int32_t height,
                                  int32_t format);
  /* Locks the next buffer; 0 on success. */
  int32_t (*lock)(void* ctx, Kz3WindowBuffer* out);
  /* Unlocks the buffer and shows it; 0 on success. */
  int32_t (*unlock_and_post)(void* ctx);
} Kz3NativeWindowOps; /* 64 bytes */

/* The engine keeps a copy of this record (ops and ctx), so the record itself
 * may be temporary; the operations table and ctx must stay valid from the
 * engine's acquire until its matching release. A table whose size is below
 * sizeof(Kz3NativeWindowOps), whose version is 0 or which has a null slot is
 * refused. */
typedef struct Kz3NativeWindow {
  const Kz3NativeWindowOps* ops;
  void* ctx;
} Kz3NativeWindow;

#ifdef __cplusplus
}
static_assert(sizeof(Kz3WindowBuffer) == 48);
static_assert(sizeof(Kz3NativeWindowOps) == 64);
static_assert(sizeof(Kz3NativeWindow) == 16);
#endif

#endif /* KZ3_NATIVE_WINDOW_H */
