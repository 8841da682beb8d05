/* host_files.h: kz3-host's file formats: PNG captures, the scripted input
 * file of `kz3-host play --input`, whose directives that need the host
 * (waiting for a line, captures, the layout) go through ScriptHost, and the
 * title of a game's configuration file. */
#ifndef KZ3_HOST_FILES_H
#define KZ3_HOST_FILES_H

#include <stddef.h>
#include <stdint.h>

#include "kz3/plugin.h"

/* `path` made absolute: itself when it is, else joined to `folder` (an
 * absolute folder; null: the working folder). A new string, or null with
 * errno set. The library changes the process's working folder while a
 * session runs, so every path the host hands on or writes later is made
 * absolute before the session starts. */
char* host_absolute_path(const char* folder, const char* path);

/* Writes RGBA pixels (rows without gaps) as an RGB PNG; 0 or -1. */
int png_write_rgb(const char* path, const uint8_t* rgba, int32_t width, int32_t height);

enum ScriptStepKind {
  STEP_KEY,
  STEP_TEXT,
  STEP_POINTER,
  STEP_WAIT,
  STEP_WAITLINE,
  STEP_CAPTURE,
  STEP_LAYOUT,
  STEP_WAITPIXEL
};

typedef struct ScriptStep {
  enum ScriptStepKind kind;
  uint32_t value;  /* scan code, or button; waitpixel: 0xRRGGBB */
  int phase;       /* 1 down, 0 up, 2 move, -1 press and release */
  float x, y;      /* pointer, waitpixel: the position */
  uint32_t ms;
  char* text;      /* text, waitline: the text; capture, layout: the path */
} ScriptStep;

typedef struct InputScript {
  ScriptStep* steps;
  size_t count;
  size_t next;
  uint64_t resume_at_ms;
  int waiting;               /* a waitline or waitpixel is waiting */
  uint64_t waiting_since_ms; /* since then */
  int has_expected_exit;     /* expect-exit was given */
  int32_t expected_exit;
  char error[512];           /* why script_run failed */
} InputScript;

/* How long `waitline` waits for its line, `waitpixel` for its colour. */
#define SCRIPT_WAITLINE_MS 10000u
#define SCRIPT_WAITPIXEL_MS 10000u

/* The host operations the directives need; each answers 0 or -1. */
typedef struct ScriptHost {
  void* user;
  /* 1 when the session's recent line is `text`, 0 when not (yet), -1 on error;
   * `seen` receives the recent line. */
  int (*line_is)(void* user, const char* text, char* seen, size_t seen_size);
  int (*capture)(void* user, const char* path);
  int (*layout)(void* user, const char* path);
  /* 0 with the frame's pixel at (x, y) as 0xRRGGBB in `rgb`; -1 when no
   * frame shows yet or the point lies outside it. */
  int (*pixel_at)(void* user, uint32_t x, uint32_t y, uint32_t* rgb);
} ScriptHost;

/* Reads a script: one event a line, '#' starts a comment (not in the
 * directives that take the rest of the line).
 *   key CODE [down|up]          USB HID usage 4..231; both when not given
 *   text TEXT                   the rest of the line, UTF-8
 *   pointer X Y [down|up|move] [BUTTON]   view pixels; button 1..3
 *   wait MS                     milliseconds
 *   waitline TEXT               waits until the recent line is TEXT (10 s at most)
 *   waitpixel X Y RRGGBB        waits until the frame's pixel (X, Y) has the
 *                               colour RRGGBB (hexadecimal; 10 s at most)
 *   capture FILE                writes the current frame as a PNG
 *   layout FILE                 writes the session's text layout JSON
 *   expect-exit N               kz3-host exits 0 only when the game's exit
 *                               status is N
 * Relative FILE paths are taken from the input file's folder; they are made
 * absolute here, as is a relative `path` (from the working folder).
 * 0 on success; otherwise -1 with a message naming the line in `error`. */
int script_load(const char* path, InputScript* out, char* error, size_t error_size);
/* The same over text in memory (`name` for messages); FILE paths are kept
 * as written. */
int script_parse(const char* name, const char* text, size_t length, InputScript* out,
                 char* error, size_t error_size);
void script_free(InputScript* s);
/* Sends every step whose time has come. 0, or -1 with `s->error` set when a
 * directive failed (its line did not come in time, a file was not written). */
int script_run(InputScript* s, uint64_t now_ms, const PluginTable* table,
               HostPluginSession* session, const ScriptHost* host);
int script_done(const InputScript* s);
/* Whether a step still to come needs the session: waitline, waitpixel,
 * capture, layout. */
int script_waits_for_host(const InputScript* s);

/* The game's title from the text of its configuration file: the value of
 * TITLE in the [CONFIG] section (names in any ASCII case, '=' or ':', the
 * last one given wins), in UTF-8: kept when it is UTF-8, else read as
 * Shift-JIS (code page 932). 0 with the title in `out`, or -1 when there is
 * none, it holds a control character or it does not fit. */
int ini_title(const char* text, size_t length, char* out, size_t size);

#endif /* KZ3_HOST_FILES_H */
