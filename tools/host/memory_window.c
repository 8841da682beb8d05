/* memory_window.c: the in-memory native window of kz3-host. The library
 * locks a buffer of the geometry it asked for, draws into it and posts it;
 * the post makes that buffer the front one that captures, tests and the X11
 * view read, and the old front one the next to lock, as a window's buffer
 * queue does: nothing is copied. */
#include <stdlib.h>
#include <string.h>

#include "host_window.h"

static MemoryWindow* window_of(void* ctx) { return (MemoryWindow*)ctx; }

static void win_acquire(void* ctx) {
  MemoryWindow* w = window_of(ctx);
  pthread_mutex_lock(&w->lock);
  ++w->refs;
  pthread_mutex_unlock(&w->lock);
}

static void win_release(void* ctx) {
  MemoryWindow* w = window_of(ctx);
  pthread_mutex_lock(&w->lock);
  --w->refs;
  pthread_mutex_unlock(&w->lock);
}

static int32_t win_get_width(void* ctx) {
  MemoryWindow* w = window_of(ctx);
  pthread_mutex_lock(&w->lock);
  int32_t v = w->width;
  pthread_mutex_unlock(&w->lock);
  return v;
}

static int32_t win_get_height(void* ctx) {
  MemoryWindow* w = window_of(ctx);
  pthread_mutex_lock(&w->lock);
  int32_t v = w->height;
  pthread_mutex_unlock(&w->lock);
  return v;
}

/* Caller holds the lock. 0 on success. */
static int reallocate(MemoryWindow* w, int32_t width, int32_t height) {
  const size_t bytes = (size_t)width * (size_t)height * 4u;
  uint8_t* back = (uint8_t*)calloc(bytes ? bytes : 1, 1);
  if (!back) return -1;
  free(w->back);
  w->back = back;
  w->back_width = width;
  w->back_height = height;
  return 0;
}

static int32_t win_set_geometry(void* ctx, int32_t width, int32_t height, int32_t format) {
  MemoryWindow* w = window_of(ctx);
  if (format != KZ3_WINDOW_FORMAT_RGBA_8888 || width < 0 || height < 0 || width > 16384 ||
      height > 16384)
    return -1;
  pthread_mutex_lock(&w->lock);
  int r = -1;
  if (!w->locked) {
    /* 0 x 0 asks for buffers that follow the window's own size. */
    const int fixed = width != 0 && height != 0;
    r = fixed ? reallocate(w, width, height) : 0;
    if (r == 0) {
      w->fixed_geometry = fixed;
      w->buffer_width = width;
      w->buffer_height = height;
    }
  }
  pthread_mutex_unlock(&w->lock);
  return r;
}

static int32_t win_lock(void* ctx, Kz3WindowBuffer* out) {
  MemoryWindow* w = window_of(ctx);
  if (!out) return -1;
  pthread_mutex_lock(&w->lock);
  int ok = !w->locked;
  /* Buffers follow the view's size unless the library fixed theirs; the
   * one handed back by the last post may be of an older size, or none. */
  const int32_t want_width = w->fixed_geometry ? w->buffer_width : w->width;
  const int32_t want_height = w->fixed_geometry ? w->buffer_height : w->height;
  if (ok && (!w->back || w->back_width != want_width || w->back_height != want_height))
    ok = reallocate(w, want_width, want_height) == 0;
  if (!ok) {
    pthread_mutex_unlock(&w->lock);
    return -1;
  }
  memset(out, 0, sizeof *out);
  out->width = w->back_width;
  out->height = w->back_height;
  out->stride = w->back_width;
  out->format = KZ3_WINDOW_FORMAT_RGBA_8888;
  out->bits = w->back;
  w->locked = 1;
  pthread_mutex_unlock(&w->lock);
  return 0;
}

static int32_t win_unlock_and_post(void* ctx) {
  MemoryWindow* w = window_of(ctx);
  pthread_mutex_lock(&w->lock);
  if (!w->locked) {
    pthread_mutex_unlock(&w->lock);
    return -1;
  }
  w->locked = 0;
  uint8_t* const front = w->back;
  const int32_t front_width = w->back_width, front_height = w->back_height;
  w->back = w->front;
  w->back_width = w->front_width;
  w->back_height = w->front_height;
  w->front = front;
  w->front_width = front_width;
  w->front_height = front_height;
  ++w->posts;
  pthread_mutex_unlock(&w->lock);
  return 0;
}

static const Kz3NativeWindowOps kMemoryWindowOps = {
    sizeof(Kz3NativeWindowOps), 1,           win_acquire,      win_release,
    win_get_width,              win_get_height, win_set_geometry, win_lock,
    win_unlock_and_post,
};

int memory_window_init(MemoryWindow* w, int32_t width, int32_t height) {
  memset(w, 0, sizeof *w);
  if (pthread_mutex_init(&w->lock, NULL) != 0) return -1;
  w->handle.ops = &kMemoryWindowOps;
  w->handle.ctx = w;
  w->width = width;
  w->height = height;
  return 0;
}

void memory_window_free(MemoryWindow* w) {
  free(w->back);
  free(w->front);
  w->back = w->front = NULL;
  pthread_mutex_destroy(&w->lock);
}

void memory_window_resize(MemoryWindow* w, int32_t width, int32_t height) {
  pthread_mutex_lock(&w->lock);
  w->width = width;
  w->height = height;
  pthread_mutex_unlock(&w->lock);
}

uint64_t memory_window_posts(MemoryWindow* w) {
  pthread_mutex_lock(&w->lock);
  uint64_t n = w->posts;
  pthread_mutex_unlock(&w->lock);
  return n;
}

uint8_t* memory_window_copy_front(MemoryWindow* w, int32_t* width, int32_t* height) {
  uint8_t* copy = NULL;
  pthread_mutex_lock(&w->lock);
  if (w->front && w->front_width > 0 && w->front_height > 0) {
    const size_t bytes = (size_t)w->front_width * (size_t)w->front_height * 4u;
    copy = (uint8_t*)malloc(bytes);
    if (copy) {
      memcpy(copy, w->front, bytes);
      *width = w->front_width;
      *height = w->front_height;
    }
  }
  pthread_mutex_unlock(&w->lock);
  return copy;
}
