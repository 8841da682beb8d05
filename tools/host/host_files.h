/* host_files.h: kz3-host's file formats and texts: PNG captures, the
 * scripted input file of `kz3-host play --input`, whose directives that
 * need the host (waiting for a line, captures, the layout, the engine's
 * progress) go through ScriptHost, the title of a game's configuration
 * file, the default save folder, and text made safe for a terminal. */
#ifndef KZ3_HOST_FILES_H
#define KZ3_HOST_FILES_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "kz3/plugin.h"

/* `path` made absolute: itself when it is, else joined to `folder` (an
 * absolute folder; null: the working folder). A new string, or null with
 * errno set. The library changes the process's working folder while a
 * session runs, so every path the host hands on or writes later is made
 * absolute before the session starts. */
char* host_absolute_path(const char* folder, const char* path);

/* An absolute path for a folder argument, or null (with a message). */
char* absolute_folder(const char* path);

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
  int key_half;              /* a `key CODE` step has sent its press */
  uint64_t pace_until;       /* the engine progress the next input waits for */
  int waiting;               /* a waitline or waitpixel is waiting */
  uint64_t waiting_since_ms; /* since then */
  int has_expected_exit;     /* expect-exit was given */
  int32_t expected_exit;
  char error[512];           /* why script_run failed */
} InputScript;

/* How long `waitline` waits for its line, `waitpixel` for its colour. */
#define SCRIPT_WAITLINE_MS 10000u
#define SCRIPT_WAITPIXEL_MS 10000u

/* How many of its frame periods the engine must have polled in after an
 * input event before the script sends the next one. The engine takes host
 * input only when it polls, and a game reads a button in a loop of a few
 * polls; counted in the engine's own periods, a press is held (and a
 * release kept) through one whole loop of the game's reader however slowly
 * the machine runs, so a press and its release, or a release and the next
 * press, never reach the game in one step. */
#define SCRIPT_INPUT_PACE 10u

/* The host operations the directives need; each answers 0 or -1. */
typedef struct ScriptHost {
  void* user;
  /* The engine's progress: how many frame periods it has polled in (the
   * plug-in status's interval count); 0 while it has not polled, and then
   * input is not paced. Null: no pacing. */
  uint64_t (*progress)(void* user);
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
/* Sends every step whose time has come; an input step (key, text, pointer)
 * also waits until the engine's progress has moved SCRIPT_INPUT_PACE
 * periods past the input before it, and `key CODE` sends its press and its
 * release that far apart. 0, or -1 with `s->error` set when a directive
 * failed (its line did not come in time, a file was not written). */
int script_run(InputScript* s, uint64_t now_ms, const PluginTable* table,
               HostPluginSession* session, const ScriptHost* host);
int script_done(const InputScript* s);
/* How many milliseconds from `now_ms` the script has nothing to send: the
 * rest of a `wait` step; 0 when a step may be due now. */
uint64_t script_idle_ms(const InputScript* s, uint64_t now_ms);
/* Whether a step still to come needs the session: waitline, waitpixel,
 * capture, layout. */
int script_waits_for_host(const InputScript* s);

/* The game's title from the text of its configuration file: the value of
 * TITLE in the [CONFIG] section (names in any ASCII case, '=' or ':', the
 * last one given wins), in UTF-8: kept when it is UTF-8, else read as
 * Shift-JIS (code page 932). 0 with the title in `out`, or -1 when there is
 * none, it holds a control character or it does not fit. */
int ini_title(const char* text, size_t length, char* out, size_t size);

/* The default save folder of a game folder (an absolute path): DATA/kz3/
 * saves/NAME-HASH, where DATA is $XDG_DATA_HOME when it is an absolute
 * path, else $HOME/.local/share; NAME is the folder's last component made
 * safe (letters, digits, '.', '_', '-' and non-ASCII UTF-8 kept, anything
 * else '_', no leading '.', at most 64 bytes, "game" when nothing is left)
 * and HASH the 8 hex digits of the 32-bit FNV-1a hash of `game`. Two games
 * in folders of the same name keep apart. 0, or -1 when there is neither
 * XDG_DATA_HOME nor HOME or the path does not fit. */
int host_default_save_folder(const char* game, char* out, size_t size);

/* Writes `text` with what a terminal could act on shown as \xNN, byte by
 * byte: control characters (below 0x20, and 0x7F), the C1 controls
 * U+0080..U+009F and every byte that is not part of well-formed UTF-8. */
void host_print_safe(FILE* f, const char* text);
/* The same for the first `length` bytes of `text`. */
void host_print_safe_n(FILE* f, const char* text, size_t length);

#endif /* KZ3_HOST_FILES_H */
