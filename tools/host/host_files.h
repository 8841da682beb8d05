/* host_files.h: kz3-host's file formats: PNG captures and the scripted
 * input file of `kz3-host play --input`. */
#ifndef KZ3_HOST_FILES_H
#define KZ3_HOST_FILES_H

#include <stddef.h>
#include <stdint.h>

#include "kz3/plugin.h"

/* Writes RGBA pixels (rows without gaps) as an RGB PNG; 0 or -1. */
int png_write_rgb(const char* path, const uint8_t* rgba, int32_t width, int32_t height);

enum ScriptStepKind { STEP_KEY, STEP_TEXT, STEP_POINTER, STEP_WAIT };

typedef struct ScriptStep {
  enum ScriptStepKind kind;
  uint32_t value;  /* scan code, or button */
  int phase;       /* 1 down, 0 up, 2 move, -1 press and release */
  float x, y;
  uint32_t ms;
  char* text;
} ScriptStep;

typedef struct InputScript {
  ScriptStep* steps;
  size_t count;
  size_t next;
  uint64_t resume_at_ms;
} InputScript;

/* Reads a script: one event a line, '#' starts a comment.
 *   key CODE [down|up]          USB HID usage 4..231; both when not given
 *   text TEXT                   the rest of the line, UTF-8
 *   pointer X Y [down|up|move] [BUTTON]   view pixels; button 1..3
 *   wait MS                     milliseconds
 * 0 on success; otherwise -1 with a message naming the line in `error`. */
int script_load(const char* path, InputScript* out, char* error, size_t error_size);
void script_free(InputScript* s);
/* Sends every step whose time has come. */
void script_run(InputScript* s, uint64_t now_ms, const PluginTable* table,
                HostPluginSession* session);
int script_done(const InputScript* s);

#endif /* KZ3_HOST_FILES_H */
