/* host_directives.c: the directives of the input file that need the
 * session: the recent line, the engine's progress, captures (the session's,
 * or the window's last frame), a pixel of the frame and the text layout. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_commands.h"
#include "host_files.h"
#include "host_play.h"
#include "host_window.h"

/* The session's capture, or the window's last frame: RGBA pixels to free, or
 * null when no frame was presented. */
static uint8_t* grab_frame(const PluginTable* t, HostPluginSession* s, MemoryWindow* window,
                           int32_t* w, int32_t* h) {
  /* The first guess is the window's size, but at least 640 x 480 x 4 = 1,228,800 bytes, which also
     covers a window without a size yet. */
  size_t capacity = (size_t)window->width * (size_t)window->height * 4u;
  if (capacity < 640u * 480u * 4u) capacity = 640u * 480u * 4u;
  uint8_t* pixels = (uint8_t*)malloc(capacity);
  int32_t r = pixels ? t->capture(s, pixels, capacity, w, h) : -1;
  /* On -2 the call has left the needed size in w and h, so a second try gets an exact buffer: 1280
     x 720 asks for 3,686,400 bytes. */
  if (r == -2 && *w > 0 && *h > 0) {
    free(pixels);
    capacity = (size_t)*w * (size_t)*h * 4u;
    pixels = (uint8_t*)malloc(capacity);
    r = pixels ? t->capture(s, pixels, capacity, w, h) : -1;
  }
  if (r != 0) {
    free(pixels);
    pixels = memory_window_copy_front(window, w, h);
  }
  return pixels;
}

/* Prints its own error and returns -1, both when there is no frame and when the file cannot be
   written. */
int save_capture(const PluginTable* t, HostPluginSession* s, MemoryWindow* window,
                 const char* path) {
  int32_t w = 0, h = 0;
  uint8_t* pixels = grab_frame(t, s, window, &w, &h);
  if (!pixels) {
    fprintf(stderr, "kz3-host: no frame was presented to capture\n");
    return -1;
  }
  const int written = png_write_rgb(path, pixels, w, h);
  free(pixels);
  if (written != 0) {
    fprintf(stderr, "kz3-host: cannot write %s\n", path);
    return -1;
  }
  printf("capture %s %dx%d\n", path, (int)w, (int)h);
  return 0;
}

/* Needs an exact match of the whole line. It answers 0 rather than a negative value while there is
   no line, because script_run gives up at once on a negative one. */
int directive_line_is(void* user, const char* text, char* seen, size_t seen_size) {
  DirectiveHost* d = (DirectiveHost*)user;
  uint64_t marker = 0;
  if (d->t->copy_recent_line(d->s, &marker, NULL, 0, seen, seen_size) != 0) {
    if (seen_size) seen[0] = '\0';
    return 0; /* no line yet */
  }
  return strcmp(seen, text) == 0 ? 1 : 0;
}

/* The count that input_paced measures input against. It is 0 until the timing is valid, which
   input_paced takes as an engine that has not polled yet. */
uint64_t directive_progress(void* user) {
  DirectiveHost* d = (DirectiveHost*)user;
  HostStatus status;
  memset(&status, 0, sizeof status);
  status.size = sizeof status;
  d->t->get_status(d->s, &status);
  return status.timing_valid ? status.interval_count : 0;
}

int directive_capture(void* user, const char* path) {
  DirectiveHost* d = (DirectiveHost*)user;
  return save_capture(d->t, d->s, d->window, path);
}

/* Packs red into the top byte, the form waitpixel parses: red 255, green 128, blue 0 gives FF8000.
   On -1 the value behind rgb is untouched. */
int directive_pixel_at(void* user, uint32_t x, uint32_t y, uint32_t* rgb) {
  DirectiveHost* d = (DirectiveHost*)user;
  int32_t w = 0, h = 0;
  uint8_t* pixels = grab_frame(d->t, d->s, d->window, &w, &h);
  const int inside = pixels && x < (uint32_t)w && y < (uint32_t)h;
  if (inside) {
    const uint8_t* p = pixels + ((size_t)y * (size_t)w + x) * 4u;
    *rgb = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
  }
  free(pixels);
  return inside ? 0 : -1;
}

typedef int32_t (*LayoutFn)(HostPluginSession*, uint64_t*, char*, size_t);

/* Calls the export twice, first without a buffer to learn the length, then with one byte more than
   that. What gets written is the length the second call returned. */
int directive_layout(void* user, const char* path) {
  DirectiveHost* d = (DirectiveHost*)user;
  LayoutFn fn = g_library ? (LayoutFn)dlsym(g_library, "bv_android_copy_text_layout_v1") : NULL;
  if (!fn) {
    fprintf(stderr, "kz3-host: the library has no text layout export\n");
    return -1;
  }
  uint64_t sequence = 0;
  const int32_t length = fn(d->s, &sequence, NULL, 0);
  if (length <= 0) {
    fprintf(stderr, "kz3-host: the session has no text layout (%d)\n", (int)length);
    return -1;
  }
  char* json = (char*)malloc((size_t)length + 1u);
  const int32_t r = json ? fn(d->s, &sequence, json, (size_t)length + 1u) : -1;
  FILE* f = r > 0 ? fopen(path, "wb") : NULL;
  int ok = f && fwrite(json, 1, (size_t)r, f) == (size_t)r;
  /* Buffered bytes may reach the disk only in fclose, so its failure counts as a failed write too. */
  if (f && fclose(f) != 0) ok = 0;
  free(json);
  if (!ok) {
    fprintf(stderr, "kz3-host: cannot write the layout to %s\n", path);
    return -1;
  }
  printf("layout %s %d bytes\n", path, (int)r);
  return 0;
}
