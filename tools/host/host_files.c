/* host_files.c: PNG captures written with libpng, and the reader and player
 * of kz3-host's scripted input files. */
#include "host_files.h"

#include <errno.h>
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int png_write_rgb(const char* path, const uint8_t* rgba, int32_t width, int32_t height) {
  if (!path || !rgba || width <= 0 || height <= 0) return -1;
  uint8_t* row = (uint8_t*)malloc((size_t)width * 3u);
  if (!row) return -1;
  FILE* f = fopen(path, "wb");
  if (!f) {
    free(row);
    return -1;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop info = png ? png_create_info_struct(png) : NULL;
  int ok = 0;
  if (png && info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* src = rgba + (size_t)y * (size_t)width * 4u;
      for (int32_t x = 0; x < width; ++x) memcpy(row + (size_t)x * 3u, src + (size_t)x * 4u, 3);
      png_write_row(png, row);
    }
    png_write_end(png, NULL);
    ok = 1;
  }
  png_destroy_write_struct(png ? &png : NULL, info ? &info : NULL);
  free(row);
  if (fclose(f) != 0) ok = 0;
  return ok ? 0 : -1;
}

static int parse_u32(const char* text, uint32_t lo, uint32_t hi, uint32_t* out) {
  char* end = NULL;
  errno = 0;
  const unsigned long v = strtoul(text, &end, 10);
  if (!text[0] || *end || errno || v < lo || v > hi) return -1;
  *out = (uint32_t)v;
  return 0;
}

static int parse_float(const char* text, float* out) {
  char* end = NULL;
  const float v = strtof(text, &end);
  if (!text[0] || *end || v != v) return -1;
  *out = v;
  return 0;
}

static int parse_phase(const char* word, int allow_move, int* out) {
  if (strcmp(word, "down") == 0) *out = 1;
  else if (strcmp(word, "up") == 0) *out = 0;
  else if (allow_move && strcmp(word, "move") == 0) *out = 2;
  else return -1;
  return 0;
}

/* Parses one line (already without its comment); 1 for a step, 0 for a blank
 * line, -1 for an error. */
static int parse_line(char* line, ScriptStep* step, const char** why) {
  char* words[6];
  int n = 0;
  char* rest_after_first = NULL;
  char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) return 0;
  memset(step, 0, sizeof *step);
  if (strncmp(p, "text", 4) == 0 && (p[4] == ' ' || p[4] == '\t')) {
    rest_after_first = p + 5;
    while (*rest_after_first == ' ' || *rest_after_first == '\t') ++rest_after_first;
    if (!*rest_after_first) {
      *why = "text needs some text";
      return -1;
    }
    step->kind = STEP_TEXT;
    step->text = strdup(rest_after_first);
    if (!step->text) {
      *why = "out of memory";
      return -1;
    }
    return 1;
  }
  for (char* tok = strtok(p, " \t"); tok; tok = strtok(NULL, " \t")) {
    if (n == 6) {
      *why = "too many words";
      return -1;
    }
    words[n++] = tok;
  }
  if (strcmp(words[0], "key") == 0) {
    step->kind = STEP_KEY;
    step->phase = -1;
    if (n < 2 || n > 3 || parse_u32(words[1], 4, 231, &step->value) != 0 ||
        (n == 3 && parse_phase(words[2], 0, &step->phase) != 0)) {
      *why = "expected: key CODE [down|up] with CODE 4..231";
      return -1;
    }
    return 1;
  }
  if (strcmp(words[0], "pointer") == 0) {
    step->kind = STEP_POINTER;
    step->phase = 2;
    step->value = 1;
    if (n < 3 || n > 5 || parse_float(words[1], &step->x) != 0 ||
        parse_float(words[2], &step->y) != 0 ||
        (n >= 4 && parse_phase(words[3], 1, &step->phase) != 0) ||
        (n == 5 && parse_u32(words[4], 1, 3, &step->value) != 0)) {
      *why = "expected: pointer X Y [down|up|move] [BUTTON 1..3]";
      return -1;
    }
    return 1;
  }
  if (strcmp(words[0], "wait") == 0) {
    step->kind = STEP_WAIT;
    if (n != 2 || parse_u32(words[1], 0, 3600000, &step->ms) != 0) {
      *why = "expected: wait MILLISECONDS";
      return -1;
    }
    return 1;
  }
  *why = "unknown event (key, text, pointer or wait)";
  return -1;
}

int script_load(const char* path, InputScript* out, char* error, size_t error_size) {
  memset(out, 0, sizeof *out);
  FILE* f = fopen(path, "r");
  if (!f) {
    snprintf(error, error_size, "%s: %s", path, strerror(errno));
    return -1;
  }
  char line[4096];
  unsigned number = 0;
  int result = 0;
  while (fgets(line, sizeof line, f)) {
    ++number;
    size_t len = strlen(line);
    if (len == sizeof line - 1 && line[len - 1] != '\n') {
      snprintf(error, error_size, "%s:%u: line too long", path, number);
      result = -1;
      break;
    }
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
    char* hash = strchr(line, '#');
    if (hash && strncmp(line, "text", 4) != 0) *hash = '\0';
    ScriptStep step;
    const char* why = "";
    const int r = parse_line(line, &step, &why);
    if (r < 0) {
      snprintf(error, error_size, "%s:%u: %s", path, number, why);
      result = -1;
      break;
    }
    if (r == 0) continue;
    ScriptStep* grown = (ScriptStep*)realloc(out->steps, (out->count + 1) * sizeof *grown);
    if (!grown) {
      free(step.text);
      snprintf(error, error_size, "%s: out of memory", path);
      result = -1;
      break;
    }
    out->steps = grown;
    out->steps[out->count++] = step;
  }
  fclose(f);
  if (result != 0) script_free(out);
  return result;
}

void script_free(InputScript* s) {
  for (size_t i = 0; i < s->count; ++i) free(s->steps[i].text);
  free(s->steps);
  memset(s, 0, sizeof *s);
}

static void send_event(const PluginTable* t, HostPluginSession* session, uint32_t kind,
                       uint32_t value, uint32_t phase, float x, float y) {
  HostInputEvent e;
  memset(&e, 0, sizeof e);
  e.kind = kind;
  e.value = value;
  e.phase = phase;
  e.x = x;
  e.y = y;
  t->pointer(session, &e);
}

void script_run(InputScript* s, uint64_t now_ms, const PluginTable* t,
                HostPluginSession* session) {
  while (s->next < s->count && now_ms >= s->resume_at_ms) {
    const ScriptStep* step = &s->steps[s->next++];
    switch (step->kind) {
      case STEP_KEY:
        if (step->phase != 0) send_event(t, session, 4, step->value, 1, 0, 0);
        if (step->phase != 1) send_event(t, session, 4, step->value, 0, 0, 0);
        break;
      case STEP_TEXT:
        t->text(session, step->text);
        break;
      case STEP_POINTER:
        /* Mouse events with view-pixel positions; a move carries no button. */
        send_event(t, session, 2, step->phase == 2 ? 0 : step->value, (uint32_t)step->phase,
                   step->x, step->y);
        break;
      case STEP_WAIT:
        s->resume_at_ms = now_ms + step->ms;
        break;
    }
  }
}

int script_done(const InputScript* s) { return s->next >= s->count; }
