/* host_files.c: absolute paths, PNG captures written with libpng, the
 * reader and player of kz3-host's scripted input files, the title of a
 * game's configuration file, the default save folder and text made safe
 * for a terminal. */
#include "host_files.h"

#include <ctype.h>
#include <errno.h>
#include <iconv.h>
#include <limits.h>
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

/* Gives the host its file and text helpers, most of them for scripted input. script_load reads an
   input file, script_parse turns it into steps line by line, and script_load then makes the output
   paths absolute. script_run is called again and again and performs steps until one has to wait.
   Its progress lives in the InputScript (next step, pacing mark, start of a wait), so each call
   must get the same one, and script_free releases it. Path joining, PNG writing, the title lookup,
   the save folder name and terminal output work without a script; the last three share one strict
   UTF-8 decoder. */
char* host_absolute_path(const char* folder, const char* path) {
  if (!path || !path[0]) {
    errno = ENOENT;
    return NULL;
  }
  if (path[0] == '/') return strdup(path);
  char cwd[PATH_MAX];
  if (!folder) {
    if (!getcwd(cwd, sizeof cwd)) return NULL;
    folder = cwd;
  }
  const size_t n = strlen(folder);
  /* Avoids a doubled slash: "/" and "a.png" give "/a.png", "/tmp" and "a.png" give "/tmp/a.png". */
  const size_t slash = n > 0 && folder[n - 1] == '/' ? 0 : 1;
  const size_t rest = strlen(path);
  if (n + slash + rest >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return NULL;
  }
  char* out = (char*)malloc(n + slash + rest + 1);
  if (!out) return NULL;
  memcpy(out, folder, n);
  if (slash) out[n] = '/';
  /* The extra byte copies the terminating NUL of path. */
  memcpy(out + n + slash, path, rest + 1);
  return out;
}

/* realpath resolves links and dots, so the path must exist. The caller frees the result; on null
   the reason has been printed. */
char* absolute_folder(const char* path) {
  char* real = realpath(path, NULL);
  if (!real) fprintf(stderr, "kz3-host: %s: %s\n", path, strerror(errno));
  return real;
}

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
  /* libpng reports an error by jumping back here with a nonzero value, which skips the block. ok
     changes only after the last write call, so it is still 0 after such a jump. */
  if (png && info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* src = rgba + (size_t)y * (size_t)width * 4u;
      /* Drops the alpha byte: pixel 2 is read from bytes 8 to 10 of the source row and stored at
         bytes 6 to 8 of the output row. */
      for (int32_t x = 0; x < width; ++x) memcpy(row + (size_t)x * 3u, src + (size_t)x * 4u, 3);
      png_write_row(png, row);
    }
    png_write_end(png, NULL);
    ok = 1;
  }
  /* Runs on the failure paths too, where either structure may be missing. */
  png_destroy_write_struct(png ? &png : NULL, info ? &info : NULL);
  free(row);
  if (fclose(f) != 0) ok = 0;
  return ok ? 0 : -1;
}

/* Accepts a number only when it fills the whole string and lies in lo to hi. errno is cleared
   first because strtoul reports overflow through it and leaves it alone on success. */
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
  /* v != v holds only for NaN, which strtof accepts as a word. */
  if (!text[0] || *end || v != v) return -1;
  *out = v;
  return 0;
}

/* Down is 1, up 0 and move 2. Only the pointer directive allows move. */
static int parse_phase(const char* word, int allow_move, int* out) {
  if (strcmp(word, "down") == 0) *out = 1;
  else if (strcmp(word, "up") == 0) *out = 0;
  else if (allow_move && strcmp(word, "move") == 0) *out = 2;
  else return -1;
  return 0;
}

/* The directives whose argument is the rest of the line, kept as written. */
static const struct {
  const char* word;
  enum ScriptStepKind kind;
  /* The error for a directive with nothing after its word. */
  const char* missing;
} kRestDirectives[] = {
    {"text", STEP_TEXT, "text needs some text"},
    {"waitline", STEP_WAITLINE, "waitline needs the text of a line"},
    {"capture", STEP_CAPTURE, "capture needs a file name"},
    {"layout", STEP_LAYOUT, "layout needs a file name"},
};

/* The directive of kRestDirectives that `p` starts with, or -1. */
static int rest_directive(const char* p) {
  for (size_t i = 0; i < sizeof kRestDirectives / sizeof kRestDirectives[0]; ++i) {
    /* The word must end at a blank or at the end of the line, so "textual" is not taken for
       "text". */
    const size_t n = strlen(kRestDirectives[i].word);
    if (strncmp(p, kRestDirectives[i].word, n) == 0 &&
        (p[n] == ' ' || p[n] == '\t' || p[n] == '\0'))
      return (int)i;
  }
  return -1;
}

static const char* skip_blanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

/* Parses one line; 1 for a step, 0 for a blank line or a setting, -1 for an
 * error. Comments of word directives are cut here. */
static int parse_line(char* line, ScriptStep* step, InputScript* script, const char** why) {
  char* words[6] = {NULL};
  int n = 0;
  char* p = (char*)skip_blanks(line);
  memset(step, 0, sizeof *step);
  /* These directives are settled before the comment cut and before strtok, which would damage
     their argument: "text a # b" keeps "a # b" whole. */
  const int rest = rest_directive(p);
  if (rest >= 0) {
    const char* arg = skip_blanks(p + strlen(kRestDirectives[rest].word));
    if (!*arg) {
      *why = kRestDirectives[rest].missing;
      return -1;
    }
    step->kind = kRestDirectives[rest].kind;
    step->text = strdup(arg);
    if (!step->text) {
      *why = "out of memory";
      return -1;
    }
    return 1;
  }
  char* hash = strchr(p, '#');
  if (hash) *hash = '\0';
  /* Returning here on a line without words guarantees that words[0] is set for the comparisons
     below. */
  if (!*skip_blanks(p)) return 0;
  for (char* tok = strtok(p, " \t"); tok; tok = strtok(NULL, " \t")) {
    if (n == 6) {
      *why = "too many words";
      return -1;
    }
    words[n++] = tok;
  }
  if (strcmp(words[0], "key") == 0) {
    step->kind = STEP_KEY;
    /* -1 stands for a key without a phase, which script_run plays as a press and a later release. */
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
    /* The defaults are a move and button 1, so "pointer 10 20 down" presses button 1 at (10, 20). */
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
  if (strcmp(words[0], "waitpixel") == 0) {
    uint32_t x = 0, y = 0;
    /* strtoul alone would take a sign or a prefix. Checking for exactly six hexadecimal digits
       first refuses "0x1234", which also has six characters. */
    int hex = n == 4 && strlen(words[3]) == 6;
    for (int i = 0; hex && i < 6; ++i) hex = isxdigit((unsigned char)words[3][i]) != 0;
    step->kind = STEP_WAITPIXEL;
    if (hex) step->value = (uint32_t)strtoul(words[3], NULL, 16);
    if (!hex || parse_u32(words[1], 0, 8191, &x) != 0 || parse_u32(words[2], 0, 8191, &y) != 0) {
      *why = "expected: waitpixel X Y RRGGBB with X, Y 0..8191 and six hexadecimal digits";
      return -1;
    }
    /* The step keeps positions as floats. Whole numbers up to 8191 are exact in a float, so
       script_run gets the same pixel back. */
    step->x = (float)x;
    step->y = (float)y;
    return 1;
  }
  if (strcmp(words[0], "expect-exit") == 0) {
    uint32_t v = 0;
    if (n != 2 || parse_u32(words[1], 0, 255, &v) != 0) {
      *why = "expected: expect-exit STATUS with STATUS 0..255";
      return -1;
    }
    /* A setting of the whole script, not a step: it returns 0, adds nothing to the step list and
       holds wherever it stands in the file. */
    if (script->has_expected_exit) {
      *why = "expect-exit is given twice";
      return -1;
    }
    script->has_expected_exit = 1;
    script->expected_exit = (int32_t)v;
    return 0;
  }
  *why = "unknown event (key, text, pointer, wait, waitline, waitpixel, capture, layout or "
         "expect-exit)";
  return -1;
}

/* Stops at the first bad line with its name and number in error, and leaves out empty. The text is
   bounded by length and needs no final NUL. */
int script_parse(const char* name, const char* text, size_t length, InputScript* out,
                 char* error, size_t error_size) {
  memset(out, 0, sizeof *out);
  char line[4096];
  unsigned number = 0;
  size_t at = 0;
  while (at < length) {
    ++number;
    size_t end = at;
    while (end < length && text[end] != '\n') ++end;
    size_t len = end - at;
    /* The buffer holds 4,095 bytes and the NUL; a line of 4,096 is refused. */
    if (len >= sizeof line) {
      snprintf(error, error_size, "%s:%u: line too long", name, number);
      script_free(out);
      return -1;
    }
    memcpy(line, text + at, len);
    line[len] = '\0';
    at = end + 1;
    /* strlen stops at an embedded NUL, so a shorter result reveals one; the rest of the line would
       otherwise be ignored. */
    if (strlen(line) != len) {
      snprintf(error, error_size, "%s:%u: a NUL byte in the line", name, number);
      script_free(out);
      return -1;
    }
    while (len > 0 && line[len - 1] == '\r') line[--len] = '\0';
    ScriptStep step;
    const char* why = "";
    const int r = parse_line(line, &step, out, &why);
    if (r < 0) {
      snprintf(error, error_size, "%s:%u: %s", name, number, why);
      script_free(out);
      return -1;
    }
    if (r == 0) continue;
    ScriptStep* grown = (ScriptStep*)realloc(out->steps, (out->count + 1) * sizeof *grown);
    if (!grown) {
      /* The step is not in the list yet, so script_free would not reach its text. */
      free(step.text);
      snprintf(error, error_size, "%s: out of memory", name);
      script_free(out);
      return -1;
    }
    out->steps = grown;
    out->steps[out->count++] = step;
  }
  return 0;
}

/* Makes the FILE paths of the capture and layout steps absolute, taken
 * from `folder`. */
static int script_absolute_paths(InputScript* s, const char* folder) {
  for (size_t i = 0; i < s->count; ++i) {
    ScriptStep* step = &s->steps[i];
    if (step->kind != STEP_CAPTURE && step->kind != STEP_LAYOUT) continue;
    /* The old text is replaced only once the new path exists, so on failure the step still owns a
       string that script_free can release. */
    char* absolute = host_absolute_path(folder, step->text);
    if (!absolute) return -1;
    free(step->text);
    step->text = absolute;
  }
  return 0;
}

/* Output paths are taken from the input file's own folder, not the working folder: "capture x.png"
   in /a/in.txt writes /a/x.png. On failure out is left empty and error says why. */
int script_load(const char* path, InputScript* out, char* error, size_t error_size) {
  memset(out, 0, sizeof *out);
  FILE* f = fopen(path, "rb");
  if (!f) {
    snprintf(error, error_size, "%s: %s", path, strerror(errno));
    return -1;
  }
  char* text = NULL;
  size_t length = 0, capacity = 0;
  char chunk[4096];
  size_t n;
  int failed = 0;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
    if (length + n > (1u << 20)) {
      snprintf(error, error_size, "%s: larger than 1 MiB", path);
      failed = 1;
      break;
    }
    if (length + n > capacity) {
      /* Allocates twice what is needed now, so that not every chunk costs a realloc: a first chunk
         of 4,096 bytes gives 8,192. */
      capacity = (length + n) * 2;
      char* grown = (char*)realloc(text, capacity);
      if (!grown) {
        snprintf(error, error_size, "%s: out of memory", path);
        failed = 1;
        break;
      }
      text = grown;
    }
    memcpy(text + length, chunk, n);
    length += n;
  }
  if (!failed && ferror(f)) {
    snprintf(error, error_size, "%s: %s", path, strerror(errno));
    failed = 1;
  }
  fclose(f);
  if (!failed) failed = script_parse(path, text ? text : "", length, out, error, error_size) != 0;
  free(text);
  if (failed) return -1;
  /* The input file's folder: the path up to its last slash, from the
   * working folder when relative. */
  char* absolute = host_absolute_path(NULL, path);
  char* slash = absolute ? strrchr(absolute, '/') : NULL;
  /* Cuts after the slash, not at it, so a file directly under the root keeps "/" as its folder. */
  if (slash) slash[1] = '\0';
  if (!slash || script_absolute_paths(out, absolute) != 0) {
    snprintf(error, error_size, "%s: %s", path, strerror(errno));
    free(absolute);
    script_free(out);
    return -1;
  }
  free(absolute);
  return 0;
}

/* Leaves the script zeroed, so a second call finds nothing to free, and parsing or loading can
   fill it anew. */
void script_free(InputScript* s) {
  for (size_t i = 0; i < s->count; ++i) free(s->steps[i].text);
  free(s->steps);
  memset(s, 0, sizeof *s);
}

/* Clears the whole event first, so members that are not set here reach the library as zero. */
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

/* Whether the engine has moved far enough since the last input event for
 * the next one; when it has, the next input event is marked as sent. */
static int input_paced(InputScript* s, const ScriptHost* host) {
  const uint64_t now = host && host->progress ? host->progress(host->user) : 0;
  /* pace_until is the progress at the last input plus SCRIPT_INPUT_PACE. Below it the step stays
     pending and script_run tries it again on its next call. */
  if (now < s->pace_until) return 0;
  /* An engine that has not polled yet is not waited for. */
  s->pace_until = now ? now + SCRIPT_INPUT_PACE : 0;
  return 1;
}

/* Returns 0 when a step must wait or all are done, and -1 with s->error set when one failed. next
   moves on only after a step is finished, so a waiting step is met again on the next call; now_ms
   must not run backwards between calls. */
int script_run(InputScript* s, uint64_t now_ms, const PluginTable* t,
               HostPluginSession* session, const ScriptHost* host) {
  while (s->next < s->count && now_ms >= s->resume_at_ms) {
    const ScriptStep* step = &s->steps[s->next];
    const int input =
        step->kind == STEP_KEY || step->kind == STEP_TEXT || step->kind == STEP_POINTER;
    /* A key without a phase passes here twice, so its release is paced like any other input. */
    if (input && !input_paced(s, host)) return 0;
    switch (step->kind) {
      case STEP_KEY:
        /* A key without a phase is pressed, then released once the engine
         * has had the press for a while. */
        if (step->phase == -1 && !s->key_half) {
          send_event(t, session, 4, step->value, 1, 0, 0);
          /* key_half remembers that the press was sent. The continue leaves next where it is, so
             the same step comes round again for the release. */
          s->key_half = 1;
          continue;
        }
        s->key_half = 0;
        send_event(t, session, 4, step->value, step->phase == 1 ? 1u : 0u, 0, 0);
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
        /* The step itself is finished at once; the loop condition holds back what follows. "wait
           500" at time 2,000 lets the next step run from 2,500. */
        s->resume_at_ms = now_ms + step->ms;
        break;
      case STEP_WAITLINE: {
        char seen[1024] = "";
        /* Without a way to look at the line the result is -1, which fails below at once instead of
           after the full wait. */
        const int r = host && host->line_is ? host->line_is(host->user, step->text, seen,
                                                            sizeof seen)
                                            : -1;
        if (r == 1) {
          s->waiting = 0;
          break;
        }
        /* The clock starts at the first look that finds no match and is not restarted by later
           calls, so the limit covers the whole wait. */
        if (!s->waiting) {
          s->waiting = 1;
          s->waiting_since_ms = now_ms;
        }
        if (r < 0 || now_ms - s->waiting_since_ms >= SCRIPT_WAITLINE_MS) {
          snprintf(s->error, sizeof s->error,
                   "waitline: the line \"%s\" did not come within %u s (recent line: \"%s\")",
                   step->text, SCRIPT_WAITLINE_MS / 1000u, seen);
          return -1;
        }
        return 0; /* the steps after it wait for the line */
      }
      case STEP_WAITPIXEL: {
        uint32_t seen = 0;
        const int r = host && host->pixel_at ? host->pixel_at(host->user, (uint32_t)step->x,
                                                              (uint32_t)step->y, &seen)
                                             : -1;
        if (r == 0 && seen == step->value) {
          s->waiting = 0;
          break;
        }
        if (!s->waiting) {
          s->waiting = 1;
          s->waiting_since_ms = now_ms;
        }
        /* Unlike waitline, a negative result does not end the wait early: there may be no frame
           yet, or one too small for the position, so it is tried until the limit. */
        if (now_ms - s->waiting_since_ms >= SCRIPT_WAITPIXEL_MS) {
          char pixel[16] = "no frame";
          if (r == 0) snprintf(pixel, sizeof pixel, "%06x", (unsigned)seen);
          snprintf(s->error, sizeof s->error,
                   "waitpixel: the pixel (%u, %u) did not become %06x within %u s (pixel seen: "
                   "%s)",
                   (unsigned)step->x, (unsigned)step->y, (unsigned)step->value,
                   SCRIPT_WAITPIXEL_MS / 1000u, pixel);
          return -1;
        }
        return 0; /* the steps after it wait for the colour */
      }
      case STEP_CAPTURE:
      case STEP_LAYOUT: {
        const int is_capture = step->kind == STEP_CAPTURE;
        int (*write)(void*, const char*) = !host ? NULL : is_capture ? host->capture : host->layout;
        /* Tried once only: a missing callback or a failed write ends the script with an error. */
        if (!write || write(host->user, step->text) != 0) {
          snprintf(s->error, sizeof s->error, "%s: %s was not written",
                   is_capture ? "capture" : "layout", step->text);
          return -1;
        }
        break;
      }
    }
    ++s->next;
  }
  return 0;
}

/* True once the last step was performed. A final wait counts as performed when it begins; the time
   it has left shows in script_idle_ms. */
int script_done(const InputScript* s) { return s->next >= s->count; }

/* The comparison comes first because the unsigned difference would wrap once the resume time has
   passed. */
uint64_t script_idle_ms(const InputScript* s, uint64_t now_ms) {
  return now_ms < s->resume_at_ms ? s->resume_at_ms - now_ms : 0;
}

/* Looks only at the steps from next on, so the answer turns to 0 once the last of these kinds is
   done. */
int script_waits_for_host(const InputScript* s) {
  for (size_t i = s->next; i < s->count; ++i)
    if (s->steps[i].kind == STEP_WAITLINE || s->steps[i].kind == STEP_WAITPIXEL ||
        s->steps[i].kind == STEP_CAPTURE || s->steps[i].kind == STEP_LAYOUT)
      return 1;
  return 0;
}

/* --- the configuration file's title --------------------------------------- */

static int ini_space(char c) { return c == ' ' || c == '\t'; }

/* The length of the well-formed UTF-8 character at `p` (n bytes left; no
 * overlong forms, no surrogates) with its code point in `cp`, or 0. */
static size_t utf8_char(const unsigned char* p, size_t n, unsigned long* cp) {
  const unsigned char c = p[0];
  size_t len;
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  /* Lead bytes C0 and C1 could only start overlong forms, and F5 and above lie past U+10FFFF, so
     they are refused together with stray continuation bytes. */
  if (c >= 0xC2 && c <= 0xDF) len = 2, *cp = c & 0x1Fu;
  else if (c >= 0xE0 && c <= 0xEF) len = 3, *cp = c & 0x0Fu;
  else if (c >= 0xF0 && c <= 0xF4) len = 4, *cp = c & 0x07u;
  else return 0;
  if (len > n) return 0;
  /* Each further byte adds six bits: E3 81 82 starts as 3, becomes 3 x 64 + 1 = 193, then 193 x 64
     + 2 = 12354, which is U+3042. */
  for (size_t k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    *cp = (*cp << 6) | (p[k] & 0x3Fu);
  }
  /* Catches what the lead byte alone cannot: E0 80 80 decodes to 0, which is below 0x800 and
     therefore overlong. */
  if ((len == 3 && (*cp < 0x800 || (*cp >= 0xD800 && *cp <= 0xDFFF))) ||
      (len == 4 && (*cp < 0x10000 || *cp > 0x10FFFF)))
    return 0;
  return len;
}

/* Whether the bytes are UTF-8. */
static int is_utf8(const unsigned char* p, size_t n) {
  /* Stops at the first bad sequence. Plain ASCII and empty input count as UTF-8, so they are
     copied without a conversion. */
  for (size_t i = 0; i < n;) {
    unsigned long cp;
    const size_t len = utf8_char(p + i, n - i, &cp);
    if (!len) return 0;
    i += len;
  }
  return 1;
}

/* `in` (n bytes) as UTF-8 into `out`: copied when it is UTF-8, else
 * converted from code page 932. 0, or -1 when it cannot be read or does
 * not fit. */
static int title_to_utf8(const char* in, size_t n, char* out, size_t size) {
  if (is_utf8((const unsigned char*)in, n)) {
    if (n >= size) return -1;
    memcpy(out, in, n);
    out[n] = '\0';
    return 0;
  }
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == (iconv_t)-1) return -1;
  char* from = (char*)in;
  size_t left = n;
  char* to = out;
  /* One byte is held back for the NUL written after the conversion. */
  size_t room = size - 1;
  const size_t r = iconv(cd, &from, &left, &to, &room);
  iconv_close(cd);
  /* iconv returns -1 for an invalid sequence, for one cut off at the end and for a full output
     buffer, so a partly converted title is not returned. */
  if (r == (size_t)-1 || left != 0) return -1;
  *to = '\0';
  return 0;
}

/* Keeps the last TITLE found in a CONFIG section, so a later one replaces an earlier one, even
   with an empty value, which then counts as no title. */
int ini_title(const char* text, size_t length, char* out, size_t size) {
  if (!size) return -1;
  int in_config = 0;
  const char* title = NULL;
  size_t title_length = 0;
  size_t at = 0;
  /* Skips a UTF-8 byte order mark, which would otherwise hide a "[" at the start of the first
     line. */
  if (length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) at = 3;
  while (at < length) {
    size_t end = at;
    while (end < length && text[end] != '\n') ++end;
    const char* line = text + at;
    size_t n = end - at;
    /* at moves on before the line is examined, so each continue below goes on to the next line. */
    at = end + 1;
    while (n > 0 && (line[n - 1] == '\r' || ini_space(line[n - 1]))) --n;
    while (n > 0 && ini_space(*line)) ++line, --n;
    if (n == 0 || line[0] == '#' || line[0] == ';') continue;
    /* A semicolon starts a comment only after a blank: "A;B" stays whole, "A ;B" becomes "A".
       Searching before the conversion works because no second byte of a code page 932 character is
       below 0x40. */
    for (size_t i = 1; i < n; ++i)
      if (line[i] == ';' && ini_space(line[i - 1])) {
        n = i - 1;
        while (n > 0 && ini_space(line[n - 1])) --n;
        break;
      }
    if (line[0] == '[') {
      const char* close = memchr(line, ']', n);
      /* In "[CONFIG]" the closing bracket is at index 7, so a longer or shorter name fails before
         the letters are compared. Any other closed section header ends the CONFIG section. */
      if (close) in_config = close - line == 7 && strncasecmp(line + 1, "CONFIG", 6) == 0;
      continue;
    }
    /* The first "=" or ":" separates key and value; later ones belong to the title, as in
       "TITLE=A: B". */
    size_t sep = 0;
    while (sep < n && line[sep] != '=' && line[sep] != ':') ++sep;
    if (!in_config || sep == n) continue;
    size_t key = sep;
    while (key > 0 && ini_space(line[key - 1])) --key;
    if (key != 5 || strncasecmp(line, "TITLE", 5) != 0) continue;
    size_t v = sep + 1;
    while (v < n && ini_space(line[v])) ++v;
    title = line + v;
    title_length = n - v;
  }
  if (!title || title_length == 0) return -1;
  /* A title goes to a terminal and a window: no control characters. */
  for (size_t i = 0; i < title_length; ++i)
    if ((unsigned char)title[i] < 0x20 || title[i] == 0x7F) return -1;
  return title_to_utf8(title, title_length, out, size);
}

/* --- the default save folder ---------------------------------------------- */

int host_default_save_folder(const char* game, char* out, size_t size) {
  /* XDG_DATA_HOME counts only as an absolute path; otherwise .local/share under HOME is used. With
     neither there is no default and the result is -1. */
  const char* xdg = getenv("XDG_DATA_HOME");
  const char* home = getenv("HOME");
  char data[PATH_MAX];
  int n;
  if (xdg && xdg[0] == '/')
    n = snprintf(data, sizeof data, "%s", xdg);
  else if (home && home[0])
    n = snprintf(data, sizeof data, "%s/.local/share", home);
  else
    return -1;
  if (n < 0 || (size_t)n >= sizeof data) return -1;
  /* Hashes the whole path, so that /a/game and /b/game, equal in their last part, do not share a
     folder by name alone. Changing the hash would point existing games at new, empty save folders. */
  uint32_t hash = 2166136261u;
  for (const unsigned char* p = (const unsigned char*)game; *p; ++p)
    hash = (hash ^ *p) * 16777619u;
  const char* slash = strrchr(game, '/');
  const unsigned char* base = (const unsigned char*)(slash ? slash + 1 : game);
  const size_t base_length = strlen((const char*)base);
  char name[72];
  size_t k = 0;
  for (size_t i = 0; i < base_length;) {
    unsigned long cp = 0;
    size_t len = utf8_char(base + i, base_length - i, &cp);
    const unsigned char c = base[i];
    /* A dot is kept only after the first character, so the name cannot begin with one: ".."
       becomes "_.". */
    const int ascii_kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || (c == '.' && k > 0);
    /* Multi-byte characters stay from U+00A0 on. Control characters below that, other ASCII such
       as blanks, and each bad byte become one underscore: "My Game" gives "My_Game". */
    const int keep = len > 1 ? cp >= 0xA0 : len == 1 && ascii_kept;
    if (!len) len = 1;
    const size_t wrote = keep ? len : 1;
    /* Tests the whole character before copying, so the cut at 64 bytes does not split one, and the
       NUL still fits. */
    if (k + wrote > 64) break;
    if (keep)
      memcpy(name + k, base + i, len);
    else
      name[k] = '_';
    k += wrote;
    i += len;
  }
  name[k] = '\0';
  n = snprintf(out, size, "%s/kz3/saves/%s-%08x", data, k ? name : "game", (unsigned)hash);
  return n < 0 || (size_t)n >= size ? -1 : 0;
}

/* --- text for a terminal --------------------------------------------------- */

void host_print_safe(FILE* f, const char* text) { host_print_safe_n(f, text, strlen(text)); }

/* Takes a byte count, so the text needs no NUL and may contain one, which is shown as an escape. */
void host_print_safe_n(FILE* f, const char* text, size_t n) {
  const unsigned char* p = (const unsigned char*)text;
  for (size_t i = 0; i < n;) {
    unsigned long cp = 0;
    const size_t len = utf8_char(p + i, n - i, &cp);
    /* Line feeds, tabs and the escape byte are control characters here too, so callers write their
       own line ends separately. An escape byte comes out as the four characters of its hexadecimal
       form, and well-formed text passes unchanged. */
    if (!len || cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) {
      /* The bytes of a control character, or one byte of a bad sequence. */
      const size_t shown = len ? len : 1;
      for (size_t k = 0; k < shown; ++k) fprintf(f, "\\x%02X", p[i + k]);
      i += shown;
      continue;
    }
    fwrite(p + i, 1, len, f);
    i += len;
  }
}
