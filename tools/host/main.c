/* kz3-host: the desktop host. It loads libengine_kz3.so with dlopen and
 * drives it only through the plug-in table, as the Android host does:
 * detection, save-slot description, and playing a game folder in a session
 * with an in-memory native window (and an X11 window when there is a
 * display), scripted input, PNG captures, host events and log lines. */
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "host_files.h"
#include "host_font.h"
#include "host_window.h"
#include "kz3/plugin.h"
#include "kz3/session.h"

/* The exit statuses; the README lists them. */
enum {
  EXIT_OK = 0,       /* the game ended, the window was closed, or a command did its work */
  EXIT_FAILED = 1,   /* the session failed or could not start, or a directive failed */
  EXIT_USAGE = 2,    /* a usage error: an argument, profile, file or font kz3-host cannot take */
  EXIT_SIGINT = 130, /* stopped by Ctrl-C (SIGINT), after a clean stop */
  EXIT_SIGTERM = 143 /* stopped by SIGTERM, after a clean stop */
};

/* The profile names the library knows, as --profile takes them (exactly,
 * lower case). */
static const char* const kProfiles[] = {
    "brenn",          "brenn95",         "classic-dos",     "classic-dos-kr",
    "classic-dos-tc", "classic-fmtowns", "classic-pc98",    "classic-x68000",
    "ivra",           "morivanta",       "morivanta2-sp",   "nelvista",
    "pallowen",       "selvarinth",      "selvarinth-2021", "selvarinth-rkt",
    "selvarinth2",    "sirenhal",        "sudrevik-sp",     "tavernoki",
    "tavernoki2",     "tesparole",       "vadizi",          "vexa",
    "vexa-eng",       "vorimel"};
#define PROFILE_COUNT (sizeof kProfiles / sizeof kProfiles[0])

/* The configuration files detection looks for in a game folder, in its
 * order; after them, any other .ini that names a start script. */
static const char* const kConfigFiles =
    "KZ3ENG.INI, KZ3WIN_CHS.INI, KZ3CHS.INI, KZ3WIN.INI, KZ3.INI, pallowyn.ini, kzwin.ini, "
    "VADIZI.INI";

/* The profile names, comma-separated, in lines of at most `width` columns
 * that start with `lead`. */
static void print_profiles(FILE* f, const char* lead, size_t width) {
  const size_t indent = strlen(lead);
  size_t column = indent;
  fputs(lead, f);
  for (size_t i = 0; i < PROFILE_COUNT; ++i) {
    const int last = i + 1 == PROFILE_COUNT;
    const size_t n = strlen(kProfiles[i]) + (last ? 0 : 1);
    if (column > indent && column + 1 + n > width) {
      fprintf(f, "\n%s", lead);
      column = indent;
    } else if (column > indent) {
      fputc(' ', f);
      ++column;
    }
    fprintf(f, "%s%s", kProfiles[i], last ? "" : ",");
    column += n;
  }
  fputc('\n', f);
}

static void usage(FILE* f) {
  fprintf(f,
          "usage: kz3-host [--library PATH] COMMAND ...\n"
          "       kz3-host --help | --version\n"
          "commands:\n"
          "  version                      the library's interface versions\n"
          "  detect DIR                   the detection JSON of a game folder\n"
          "  saves DIR [--profile P]      describes the save slots of a save folder\n"
          "  play DIR [--save DIR] [--profile P] [--frames N] [--capture FILE.png]\n"
          "           [--input FILE] [--view WxH] [--font PATH]\n"
          "                               plays a game folder until it ends, N frames\n"
          "                               were shown, the window closes or Ctrl-C\n"
          "options of play:\n"
          "  --save DIR                   the save folder (default: $XDG_DATA_HOME/kz3/\n"
          "                               saves/NAME-HASH, ~/.local/share without\n"
          "                               XDG_DATA_HOME: NAME the game folder's name,\n"
          "                               HASH 8 hex digits of its absolute path);\n"
          "                               play prints \"save DIR\" once\n"
          "  --profile P                  the game's profile (default: detected)\n"
          "  --frames N                   stops after N frames were shown\n"
          "  --capture FILE.png           writes the last frame as a PNG\n"
          "  --input FILE                 plays the input file's events and directives\n"
          "  --view WxH                   the view's size (default 640x480)\n"
          "  --font PATH                  the TrueType or OpenType font of the game's text\n"
          "                               (default: DotGothic16, found with fontconfig)\n"
          "  --library PATH               the library to load (default: the one built\n"
          "                               beside kz3-host; or KZ3_LIBRARY)\n"
          "profiles:\n");
  print_profiles(f, "  ", 78);
  fprintf(f,
          "input file, one event or directive a line ('#' starts a comment):\n"
          "  key CODE [down|up]           a key, USB HID usage 4..231 (both: a press)\n"
          "  text TEXT                    typed text, UTF-8\n"
          "  pointer X Y [down|up|move] [BUTTON]\n"
          "                               the mouse at view pixel (X, Y), button 1..3\n"
          "  wait MS                      waits MS milliseconds\n"
          "  waitline TEXT                the next steps wait until the game's recent\n"
          "                               line is TEXT (10 s at most)\n"
          "  capture FILE                 writes the current frame as a PNG\n"
          "  layout FILE                  writes the text layout JSON\n"
          "  expect-exit N                exits 0 only when the game's exit status is N\n"
          "  relative FILEs are taken from the input file's folder; each event waits\n"
          "  until the engine has polled in %u frame periods since the one before\n"
          "environment:\n"
          "  SDL_AUDIODRIVER=NAME         the audio driver (pipewire, pulseaudio, alsa,\n"
          "                               disk, ...); unset: SDL's choice, then its other\n"
          "                               drivers and dummy when no device opens.\n"
          "                               SDL_AUDIODRIVER=dummy runs silent\n"
          "  XDG_CACHE_HOME=DIR           the library's caches go to DIR/kz3 (default\n"
          "                               ~/.cache/kz3)\n"
          "  XDG_DATA_HOME=DIR            the default save folders go to DIR/kz3/saves\n"
          "exit status:\n"
          "  0    the game ended and the input file's directives were met, the window\n"
          "       was closed (the user's own quit), or the command did its work\n"
          "  1    the session failed or could not be created or started, a directive\n"
          "       failed, or a folder or the library could not be read\n"
          "  2    a usage error: no command or an unknown one, an unknown option or\n"
          "       profile, a missing or bad value, an input file that cannot be read,\n"
          "       a --font that is not a font, no DotGothic16 without --font, no save\n"
          "       folder to use\n"
          "  130  stopped by Ctrl-C (SIGINT), after the session stopped cleanly\n"
          "  143  stopped by SIGTERM, after the session stopped cleanly\n",
          SCRIPT_INPUT_PACE);
}

/* A usage error naming what could not be taken; answers EXIT_USAGE. */
static int usage_error(const char* format, const char* what) {
  fprintf(stderr, "kz3-host: ");
  fprintf(stderr, format, what);
  fprintf(stderr, "\n(kz3-host --help shows the commands and options)\n");
  return EXIT_USAGE;
}

static int known_profile(const char* name) {
  for (size_t i = 0; i < PROFILE_COUNT; ++i)
    if (strcmp(kProfiles[i], name) == 0) return 1;
  return 0;
}

/* EXIT_OK for a profile kz3-host knows (or none); otherwise says so, with
 * the valid names. */
static int check_profile(const char* profile) {
  if (!profile || known_profile(profile)) return EXIT_OK;
  fprintf(stderr, "kz3-host: unknown profile \"");
  host_print_safe(stderr, profile);
  fprintf(stderr, "\"; the profiles are (exactly, in lower case):\n");
  print_profiles(stderr, "  ", 78);
  return EXIT_USAGE;
}

/* The signal that stops a play (SIGINT or SIGTERM), or 0. */
static volatile sig_atomic_t interrupted = 0;
static void on_signal(int sig) { interrupted = sig; }

static uint64_t now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

static void sleep_ms(unsigned ms) {
  struct timespec ts = {0, (long)ms * 1000000L};
  nanosleep(&ts, NULL);
}

/* An absolute path for a folder argument, or null (with a message). */
static char* absolute_folder(const char* path) {
  char* real = realpath(path, NULL);
  if (!real) fprintf(stderr, "kz3-host: %s: %s\n", path, strerror(errno));
  return real;
}

/* The loaded library, for the exports beside the plug-in table. */
static void* g_library = NULL;

static const PluginTable* load_table(const char* library) {
  /* The library stays loaded until the process ends: its dependencies keep
   * load-time state that an unload would strand. */
  void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  g_library = lib;
  if (!lib) {
    fprintf(stderr, "kz3-host: cannot load %s: %s\n", library, dlerror());
    return NULL;
  }
  typedef const PluginTable* (*TableFn)(void);
  TableFn fn = (TableFn)dlsym(lib, "bv_android_engine_plugin_v1");
  const PluginTable* t = fn ? fn() : NULL;
  if (!t || t->header_version != 2 || !t->engine_id || strcmp(t->engine_id, "kz3") != 0) {
    fprintf(stderr, "kz3-host: %s has no kz3 plug-in table\n", library);
    return NULL;
  }
  return t;
}

/* --- version, detect, saves ------------------------------------------------ */

static int command_version(const char* library) {
  const PluginTable* t = load_table(library);
  if (!t) return EXIT_FAILED;
  typedef uint32_t (*AbiFn)(void);
  AbiFn abi = (AbiFn)dlsym(dlopen(library, RTLD_NOW | RTLD_NOLOAD), "bkz3_ios_abi_version");
  printf("libengine_kz3 plug-in %s (engine %s)\n", t->version_text, t->engine_id);
  if (abi) printf("libengine_kz3 session interface version 0x%08x\n", (unsigned)abi());
  return EXIT_OK;
}

static int command_detect(const PluginTable* t, const char* dir) {
  char* root = absolute_folder(dir);
  if (!root) return EXIT_FAILED;
  static char json[65536];
  const int32_t r = t->detect(root, NULL, json, sizeof json);
  free(root);
  if (r < 0) {
    fprintf(stderr, "kz3-host: detection failed (%d)\n", (int)r);
    return EXIT_FAILED;
  }
  host_print_safe(stdout, json);
  putchar('\n');
  if (r == 1) fprintf(stderr, "kz3-host: the detection JSON was cut\n");
  return EXIT_OK;
}

/* Appends `text` as a JSON string body. */
static void json_escape(const char* text, char* out, size_t size) {
  size_t n = 0;
  for (const unsigned char* p = (const unsigned char*)text; *p && n + 7 < size; ++p) {
    if (*p == '"' || *p == '\\') {
      out[n++] = '\\';
      out[n++] = (char)*p;
    } else if (*p < 0x20) {
      n += (size_t)snprintf(out + n, size - n, "\\u%04x", *p);
    } else {
      out[n++] = (char)*p;
    }
  }
  out[n] = '\0';
}

static int compare_names(const void* a, const void* b) {
  return strcmp(*(char* const*)a, *(char* const*)b);
}

static int command_saves(const PluginTable* t, const char* dir, const char* profile) {
  DIR* d = opendir(dir);
  if (!d) {
    fprintf(stderr, "kz3-host: %s: %s\n", dir, strerror(errno));
    return EXIT_FAILED;
  }
  char** names = NULL;
  size_t count = 0;
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2])))
      continue;
    char** grown = (char**)realloc(names, (count + 1) * sizeof *names);
    if (!grown || !(grown[count] = strdup(e->d_name))) {
      names = grown ? grown : names;
      break;
    }
    names = grown;
    ++count;
  }
  closedir(d);
  /* qsort may not be handed a null array, even of no names. */
  if (count > 0) qsort(names, count, sizeof *names, compare_names);
  static char json[65536];
  int described = 0;
  for (size_t i = 0; i < count; ++i) {
    char path[PATH_MAX];
    struct stat st;
    snprintf(path, sizeof path, "%s/%s", dir, names[i]);
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) continue;
    FILE* f = fopen(path, "rb");
    if (!f) continue;
    uint8_t* bytes = (uint8_t*)malloc((size_t)st.st_size + 1);
    const size_t n = bytes ? fread(bytes, 1, (size_t)st.st_size, f) : 0;
    fclose(f);
    char name[1024], prof[256], request[1400];
    json_escape(names[i], name, sizeof name);
    json_escape(profile ? profile : "", prof, sizeof prof);
    snprintf(request, sizeof request, "{\"profile\":\"%s\",\"file_name\":\"%s\"}", prof, name);
    const int32_t r = bytes ? t->describe_save(bytes, n, request, json, sizeof json) : -1;
    free(bytes);
    if (r > 0) {
      host_print_safe(stdout, names[i]);
      putchar('\t');
      host_print_safe(stdout, json);
      putchar('\n');
      ++described;
    }
  }
  for (size_t i = 0; i < count; ++i) free(names[i]);
  free(names);
  fprintf(stderr, "kz3-host: %d of %zu files described\n", described, count);
  return EXIT_OK;
}

/* --- play ------------------------------------------------------------------- */

typedef struct PlayOptions {
  const char* game;
  const char* save;
  const char* profile;
  const char* capture;
  const char* input;
  const char* font;
  uint64_t frames;
  int32_t view_width, view_height;
} PlayOptions;

typedef struct HostState {
  X11Input input;
  int fatal;
  int exited;
  /* While the session is created: the last error the library logged. */
  int creating;
  char create_error[512];
} HostState;

/* The library logs from its engine thread too. */
static pthread_mutex_t g_print_lock = PTHREAD_MUTEX_INITIALIZER;

static void on_log(void* user, int32_t level, const char* tag, const char* message) {
  HostState* h = (HostState*)user;
  static const char* const kLevels[] = {"debug", "info", "warn", "error"};
  /* The line's own end is the one printed; anything else is escaped. */
  const char* text = message ? message : "";
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
  pthread_mutex_lock(&g_print_lock);
  printf("log %s ", level >= 0 && level <= 3 ? kLevels[level] : "?");
  host_print_safe(stdout, tag ? tag : "");
  fputs(": ", stdout);
  host_print_safe_n(stdout, text, n);
  putchar('\n');
  fflush(stdout);
  if (h && h->creating && level == KZ3_HOST_LOG_ERROR && message)
    snprintf(h->create_error, sizeof h->create_error, "%s", message);
  pthread_mutex_unlock(&g_print_lock);
}

static void on_event(void* user, const char* kind, const char* json) {
  HostState* h = (HostState*)user;
  pthread_mutex_lock(&g_print_lock);
  fputs("event ", stdout);
  host_print_safe(stdout, kind ? kind : "");
  putchar(' ');
  host_print_safe(stdout, json ? json : "");
  putchar('\n');
  fflush(stdout);
  pthread_mutex_unlock(&g_print_lock);
  if (!kind || !json) return;
  if (strcmp(kind, "text_input_state") == 0) h->input.text_input_active = strstr(json, "true") != NULL;
  if (strcmp(kind, "fatal_error") == 0) h->fatal = 1;
  if (strcmp(kind, "exited") == 0) h->exited = 1;
}

static int parse_size(const char* text, int32_t* w, int32_t* h) {
  int a = 0, b = 0;
  char tail = 0;
  if (sscanf(text, "%dx%d%c", &a, &b, &tail) != 2 || a < 1 || b < 1 || a > 8192 || b > 8192)
    return -1;
  *w = a;
  *h = b;
  return 0;
}

/* The session's capture, or the window's last frame: RGBA pixels to free, or
 * null when no frame was presented. */
static uint8_t* grab_frame(const PluginTable* t, HostPluginSession* s, MemoryWindow* window,
                           int32_t* w, int32_t* h) {
  size_t capacity = (size_t)window->width * (size_t)window->height * 4u;
  if (capacity < 640u * 480u * 4u) capacity = 640u * 480u * 4u;
  uint8_t* pixels = (uint8_t*)malloc(capacity);
  int32_t r = pixels ? t->capture(s, pixels, capacity, w, h) : -1;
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

/* Saves the session's capture, or the window's last frame, as a PNG. */
static int save_capture(const PluginTable* t, HostPluginSession* s, MemoryWindow* window,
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

/* --- the input file's directives ------------------------------------------- */

typedef struct DirectiveHost {
  const PluginTable* t;
  HostPluginSession* s;
  MemoryWindow* window;
} DirectiveHost;

static int directive_line_is(void* user, const char* text, char* seen, size_t seen_size) {
  DirectiveHost* d = (DirectiveHost*)user;
  uint64_t marker = 0;
  if (d->t->copy_recent_line(d->s, &marker, NULL, 0, seen, seen_size) != 0) {
    if (seen_size) seen[0] = '\0';
    return 0; /* no line yet */
  }
  return strcmp(seen, text) == 0 ? 1 : 0;
}

/* The engine's progress for pacing input: the frame periods it has polled
 * in, from the plug-in status. */
static uint64_t directive_progress(void* user) {
  DirectiveHost* d = (DirectiveHost*)user;
  HostStatus status;
  memset(&status, 0, sizeof status);
  status.size = sizeof status;
  d->t->get_status(d->s, &status);
  return status.timing_valid ? status.interval_count : 0;
}

static int directive_capture(void* user, const char* path) {
  DirectiveHost* d = (DirectiveHost*)user;
  return save_capture(d->t, d->s, d->window, path);
}

static int directive_pixel_at(void* user, uint32_t x, uint32_t y, uint32_t* rgb) {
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

static int directive_layout(void* user, const char* path) {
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
  if (f && fclose(f) != 0) ok = 0;
  free(json);
  if (!ok) {
    fprintf(stderr, "kz3-host: cannot write the layout to %s\n", path);
    return -1;
  }
  printf("layout %s %d bytes\n", path, (int)r);
  return 0;
}

/* The game's exit status from the engine state JSON, or -1. */
static int session_exit_status(const PluginTable* t, HostPluginSession* s) {
  static char json[8192];
  if (t->copy_engine_state(s, json, sizeof json) != 0) return -1;
  const char* at = strstr(json, "\"exit_status\":");
  if (!at) return -1;
  return atoi(at + strlen("\"exit_status\":"));
}

/* Appends `text` to `out` as a JSON string body; -1 when it does not fit. */
static int json_append_escaped(char* out, size_t size, const char* text) {
  size_t n = strlen(out);
  for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
    char piece[8];
    if (*p == '"' || *p == '\\')
      snprintf(piece, sizeof piece, "\\%c", *p);
    else if (*p < 0x20)
      snprintf(piece, sizeof piece, "\\u%04x", *p);
    else
      snprintf(piece, sizeof piece, "%c", *p);
    const size_t k = strlen(piece);
    if (n + k + 1 > size) return -1;
    memcpy(out + n, piece, k + 1);
    n += k;
  }
  return 0;
}

/* $XDG_CACHE_HOME/kz3, else ~/.cache/kz3, created when missing. */
static int cache_folder(char* out, size_t size) {
  const char* xdg = getenv("XDG_CACHE_HOME");
  const char* home = getenv("HOME");
  int n;
  if (xdg && xdg[0] == '/')
    n = snprintf(out, size, "%s/kz3", xdg);
  else
    n = snprintf(out, size, "%s/.cache/kz3", home && home[0] ? home : "/tmp");
  if (n < 0 || (size_t)n >= size) return -1;
  for (char* p = out + 1;; ++p) {
    const char c = *p;
    if (c != '/' && c != '\0') continue;
    *p = '\0';
    const int made = mkdir(out, 0700) == 0 || errno == EEXIST;
    *p = c;
    if (!made) return -1;
    if (!c) break;
  }
  return 0;
}

static void report_error(const PluginTable* t, HostPluginSession* s, const char* what) {
  const char* text = t->last_error(s);
  fprintf(stderr, "kz3-host: %s", what);
  size_t n = text ? strlen(text) : 0;
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
  if (n > 0) {
    fputs(": ", stderr);
    host_print_safe_n(stderr, text, n);
  }
  fputc('\n', stderr);
}

/* What a SessionResult means to the user, for the results that creating,
 * attaching a view to and starting a session can answer. */
static const char* session_result_text(int32_t result) {
  switch (result) {
    case -1: return "an argument was refused: a missing or malformed path, profile or setting";
    case -2: return "the session is not in a state that allows it";
    case -3: return "the session has stopped";
    case -5: return "the library does not support this profile";
    case -7: return "out of memory";
    case -8: return "the engine thread could not be started";
    case -10: return "kz3-host and the library were built for different session interfaces";
    case -12: return "the session's input queue is full";
    case -13: return "another session is already running in this process";
    case -14:
      return "a folder was refused: the save folder lies inside the game folder (or the game "
             "folder inside it), the font's folder lies inside the game folder, or a folder "
             "is a link";
    default: return NULL;
  }
}


/* Every path a play hands the library or writes to, absolute before the
 * session starts: the library changes the process's working folder to the
 * game folder while the session runs. */
typedef struct PlayPaths {
  char* game;      /* the game folder, resolved */
  char* save;      /* the save folder (made by the library when missing) */
  char* capture;   /* --capture, or null */
  char* resources; /* the library's resource folder, or null */
  char* request;   /* the create record's JSON request, or null */
  char cache[PATH_MAX];
} PlayPaths;

static void play_paths_free(PlayPaths* p) {
  free(p->game);
  free(p->save);
  free(p->capture);
  free(p->resources);
  free(p->request);
}

/* Whether `path` is a file that starts as a TrueType or OpenType font (or a
 * collection of them) does. */
static int is_font_file(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  FILE* f = fopen(path, "rb");
  unsigned char tag[4] = {0};
  const size_t n = f ? fread(tag, 1, sizeof tag, f) : 0;
  if (f) fclose(f);
  return n == 4 && (memcmp(tag, "\x00\x01\x00\x00", 4) == 0 || memcmp(tag, "OTTO", 4) == 0 ||
                    memcmp(tag, "true", 4) == 0 || memcmp(tag, "ttcf", 4) == 0);
}

/* The text font: the one --font names, whose folder (or the one above it
 * when that is named "fonts") is the resource folder the library is given;
 * without --font, DotGothic16 in a resource folder beneath the cache. */
static int play_font(const PlayOptions* o, PlayPaths* p) {
  if (!o->font) {
    char* font = host_font_find();
    if (!font) {
      fprintf(stderr,
              "kz3-host: no font for the game's text: fontconfig finds no " HOST_TEXT_FONT_FAMILY
              "; install the Debian package " HOST_TEXT_FONT_PACKAGE
              " or name a TrueType font with --font PATH\n");
      return EXIT_USAGE;
    }
    p->resources = host_absolute_path(p->cache, "host-resources");
    const int made = p->resources && host_font_resource_folder(p->resources, font) == 0;
    if (!made)
      fprintf(stderr, "kz3-host: cannot link %s into %s/fonts: %s\n", font,
              p->resources ? p->resources : p->cache, strerror(errno));
    free(font);
    return made ? EXIT_OK : EXIT_FAILED;
  }
  char* font = realpath(o->font, NULL);
  if (!font) {
    fprintf(stderr, "kz3-host: --font %s: %s\n", o->font, strerror(errno));
    return EXIT_USAGE;
  }
  if (!is_font_file(font)) {
    fprintf(stderr, "kz3-host: --font %s: not a TrueType or OpenType font file\n", o->font);
    free(font);
    return EXIT_USAGE;
  }
  p->resources = strdup(font);
  p->request = (char*)malloc(PATH_MAX + 64);
  if (p->request) snprintf(p->request, PATH_MAX + 64, "{\"font_path\":\"");
  const int fits = p->request && json_append_escaped(p->request, PATH_MAX + 61, font) == 0;
  free(font);
  if (!p->resources || !fits) {
    fprintf(stderr, "kz3-host: %s: path too long\n", o->font);
    return EXIT_USAGE;
  }
  strcat(p->request, "\"}");
  char* slash = strrchr(p->resources, '/');
  if (slash) *slash = '\0';
  slash = strrchr(p->resources, '/');
  if (slash && slash != p->resources && strcmp(slash, "/fonts") == 0) *slash = '\0';
  return EXIT_OK;
}

/* Fills `p`; EXIT_OK, or the exit status after a message. */
static int play_paths_make(const PlayOptions* o, PlayPaths* p) {
  memset(p, 0, sizeof *p);
  p->game = absolute_folder(o->game);
  if (!p->game) return EXIT_FAILED;
  if (o->save) {
    p->save = host_absolute_path(NULL, o->save);
  } else {
    char save[PATH_MAX];
    if (host_default_save_folder(p->game, save, sizeof save) != 0) {
      fprintf(stderr, "kz3-host: no save folder: neither XDG_DATA_HOME nor HOME is set (or the "
                      "path is too long); name one with --save DIR\n");
      return EXIT_USAGE;
    }
    p->save = strdup(save);
  }
  if (!p->save) {
    fprintf(stderr, "kz3-host: cannot make the save folder path absolute: %s\n", strerror(errno));
    return EXIT_FAILED;
  }
  if (o->capture && !(p->capture = host_absolute_path(NULL, o->capture))) {
    fprintf(stderr, "kz3-host: %s: %s\n", o->capture, strerror(errno));
    return EXIT_FAILED;
  }
  if (cache_folder(p->cache, sizeof p->cache) != 0) {
    fprintf(stderr, "kz3-host: cannot make the cache folder %s\n", p->cache);
    return EXIT_FAILED;
  }
  return play_font(o, p);
}

/* The text of a JSON string member `"key":"..."` into `out`; 0 or -1 (not
 * there, escapes beyond \" and \\, or too long). */
static int json_string_member(const char* json, const char* key, char* out, size_t size) {
  char pattern[64];
  snprintf(pattern, sizeof pattern, "\"%s\":\"", key);
  const char* p = strstr(json, pattern);
  if (!p) return -1;
  p += strlen(pattern);
  size_t n = 0;
  for (; *p && *p != '"'; ++p) {
    if (*p == '\\' && (p[1] == '"' || p[1] == '\\')) ++p;
    else if (*p == '\\') return -1;
    if (n + 1 >= size) return -1;
    out[n++] = *p;
  }
  out[n] = '\0';
  return *p == '"' ? 0 : -1;
}

/* The game's title from the configuration file that detection names, in
 * UTF-8; empty when there is none. */
static void game_title(const PluginTable* t, const char* game, char* out, size_t size) {
  static char json[65536];
  char config[PATH_MAX], path[PATH_MAX];
  out[0] = '\0';
  if (t->detect(game, NULL, json, sizeof json) != 0 ||
      json_string_member(json, "config", config, sizeof config) != 0 || !config[0] ||
      (size_t)snprintf(path, sizeof path, "%s/%s", game, config) >= sizeof path)
    return;
  FILE* f = fopen(path, "rb");
  if (!f) return;
  static char text[65536];
  const size_t n = fread(text, 1, sizeof text, f);
  fclose(f);
  if (ini_title(text, n, out, size) != 0) out[0] = '\0';
}

/* Why the session could not be created, from the library's last error
 * line: the SessionResult's meaning, the profile question with where the
 * profile was looked for, or the library's own words. */
static void report_create_failure(const PluginTable* t, const char* game, const char* logged) {
  int code = 0;
  const char* at = strstr(logged, "bkz3_ios_session_create failed (");
  if (at && sscanf(at, "bkz3_ios_session_create failed (%d)", &code) == 1 &&
      session_result_text(code)) {
    fprintf(stderr, "kz3-host: the session could not be created: %s (%d)\n",
            session_result_text(code), code);
    return;
  }
  if (strstr(logged, "profile could not be determined")) {
    static char json[65536];
    char config[PATH_MAX] = "";
    if (t->detect(game, NULL, json, sizeof json) == 0)
      (void)json_string_member(json, "config", config, sizeof config);
    fprintf(stderr, "kz3-host: the session could not be created: the game's profile could not "
                    "be determined: ");
    if (config[0]) {
      fputs("its configuration file ", stderr);
      host_print_safe(stderr, config);
      fputs(" names no game this library knows", stderr);
    } else {
      fprintf(stderr, "the game folder holds none of the configuration files %s, nor another "
                      ".ini naming a start script", kConfigFiles);
    }
    fprintf(stderr, ".\nName the profile with --profile P, one of:\n");
    print_profiles(stderr, "  ", 78);
    return;
  }
  fputs("kz3-host: the session could not be created", stderr);
  if (logged[0]) {
    fputs(": ", stderr);
    host_print_safe(stderr, logged);
  }
  fputc('\n', stderr);
}

static int command_play(const PluginTable* t, const PlayOptions* o) {
  InputScript script;
  memset(&script, 0, sizeof script);
  if (o->input) {
    char error[512];
    if (script_load(o->input, &script, error, sizeof error) != 0) {
      fprintf(stderr, "kz3-host: %s\n", error);
      return EXIT_USAGE;
    }
  }
  PlayPaths paths;
  int status = play_paths_make(o, &paths);
  MemoryWindow window;
  const int have_window =
      status == EXIT_OK && memory_window_init(&window, o->view_width, o->view_height) == 0;
  if (!have_window) {
    play_paths_free(&paths);
    script_free(&script);
    return status == EXIT_OK ? EXIT_FAILED : status;
  }
  status = EXIT_FAILED;

  HostState state;
  memset(&state, 0, sizeof state);
  state.input.table = t;
  HostCreateInfo info;
  memset(&info, 0, sizeof info);
  info.game_root = paths.game;
  info.save_root = paths.save;
  info.cache_root = paths.cache;
  info.request = paths.request;
  info.resource_dir = paths.resources;
  info.profile = o->profile;
  info.view_mode = 0;
  info.screen_filter = 0;
  HostCallbacks callbacks;
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.user = &state;
  callbacks.log = on_log;
  callbacks.event = on_event;

  char title[512];
  game_title(t, paths.game, title, sizeof title);
  if (title[0]) {
    fputs("title ", stdout);
    host_print_safe(stdout, title);
    putchar('\n');
  }
  fputs("save ", stdout);
  host_print_safe(stdout, paths.save);
  putchar('\n');
  fflush(stdout);
  state.creating = 1;
  HostPluginSession* s = t->create(&info, &callbacks);
  pthread_mutex_lock(&g_print_lock);
  state.creating = 0;
  pthread_mutex_unlock(&g_print_lock);
  X11View* view = NULL;
  if (!s) {
    report_create_failure(t, paths.game, state.create_error);
    goto done;
  }
  state.input.session = s;
  if (getenv("DISPLAY") && getenv("DISPLAY")[0])
    view = x11_view_open(o->view_width, o->view_height, title[0] ? title : "kz3-host");

  int32_t r = t->attach_view(s, &window.handle, o->view_width, o->view_height, 1.0f);
  if (r == 0) r = t->start(s);
  if (r != 0) {
    (void)t->poll(s); /* forwards what the runtime log says about it */
    char what[256];
    const char* meaning = session_result_text(r);
    snprintf(what, sizeof what, "the session could not start: %s (%d)",
             meaning ? meaning : "the library refused it", (int)r);
    report_error(t, s, what);
    goto done;
  }

  const uint64_t started = now_ms();
  int captured = 0, ended = 0;
  DirectiveHost directives = {t, s, &window};
  const ScriptHost script_host = {&directives, directive_progress, directive_line_is,
                                  directive_capture, directive_layout, directive_pixel_at};
  for (;;) {
    const int32_t p = t->poll(s);
    if (p < 0) {
      report_error(t, s, "the game stopped with an error");
      break;
    }
    if (p == 0) {
      status = EXIT_OK;
      ended = 1;
      break;
    }
    x11_view_pump(view, &window, &state.input);
    x11_view_draw(view, &window);
    /* Whether the script was already waiting out a `wait` step: then it
     * sends nothing now, and no input of it waits for the next poll. */
    const int script_idle = script_idle_ms(&script, now_ms() - started) > 0;
    if (script_run(&script, now_ms() - started, t, s, &script_host) != 0) {
      fputs("kz3-host: ", stderr);
      host_print_safe(stderr, script.error);
      fputc('\n', stderr);
      break;
    }
    if (o->frames && memory_window_posts(&window) >= o->frames) {
      status = EXIT_OK;
      if (paths.capture) {
        if (save_capture(t, s, &window, paths.capture) != 0) status = EXIT_FAILED;
        captured = 1;
      }
      break;
    }
    /* Closing the window is the user's own quit; a signal says so in the
     * status, after the same clean stop. */
    if (interrupted || state.input.close_requested) {
      status = EXIT_OK;
      break;
    }
    /* Every 5 ms; but while the input file waits out a `wait` step (and
     * sent nothing this time round) and no window is pumped nor frame
     * counted, the loop has nothing to do but notice the game's end or a
     * signal (which cuts the sleep short): it sleeps until the wait is
     * over, 50 ms at most. */
    unsigned nap = 5;
    if (script_idle && !view && !o->frames) {
      const uint64_t idle = script_idle_ms(&script, now_ms() - started);
      if (idle > nap) nap = idle > 50 ? 50u : (unsigned)idle;
    }
    sleep_ms(nap);
  }
  const int signal_seen = interrupted;
  if (paths.capture && !captured && status == EXIT_OK &&
      save_capture(t, s, &window, paths.capture) != 0)
    status = EXIT_FAILED;
  printf("frames %llu\n", (unsigned long long)memory_window_posts(&window));
  if (signal_seen && status == EXIT_OK) {
    status = signal_seen == SIGTERM ? EXIT_SIGTERM : EXIT_SIGINT;
  } else if (status == EXIT_OK && script_waits_for_host(&script)) {
    fprintf(stderr, "kz3-host: the game ended before the input file's directives were done\n");
    status = EXIT_FAILED;
  }
  if (script.has_expected_exit && status == EXIT_OK) {
    const int exit_status = ended ? session_exit_status(t, s) : -1;
    printf("exit status %d\n", exit_status);
    if (exit_status != script.expected_exit) {
      fprintf(stderr, "kz3-host: the game's exit status is %d, not %d\n", exit_status,
              (int)script.expected_exit);
      status = EXIT_FAILED;
    }
  }
  t->request_stop(s);

done:
  if (s) t->destroy(s);
  x11_view_close(view);
  memory_window_free(&window);
  play_paths_free(&paths);
  script_free(&script);
  return status;
}

/* Reads play's arguments; EXIT_OK, or EXIT_USAGE after a message naming
 * the argument that could not be taken. */
static int parse_play(int argc, char** argv, int i, PlayOptions* o) {
  memset(o, 0, sizeof *o);
  o->view_width = 640;
  o->view_height = 480;
  for (; i < argc; ++i) {
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : NULL;
    if (a[0] != '-' || !a[1]) {
      if (o->game) return usage_error("play takes one game folder; \"%s\" is a second", a);
      o->game = a;
      continue;
    }
    static const char* const kWithValue[] = {"--save",   "--profile", "--capture", "--input",
                                             "--font",   "--frames",  "--view"};
    int known = 0;
    for (size_t k = 0; k < sizeof kWithValue / sizeof kWithValue[0]; ++k)
      known = known || strcmp(a, kWithValue[k]) == 0;
    if (!known) return usage_error("play: unknown option \"%s\"", a);
    if (!v) return usage_error("play: %s needs a value", a);
    ++i;
    if (strcmp(a, "--save") == 0) {
      o->save = v;
    } else if (strcmp(a, "--profile") == 0) {
      o->profile = v;
    } else if (strcmp(a, "--capture") == 0) {
      o->capture = v;
    } else if (strcmp(a, "--input") == 0) {
      o->input = v;
    } else if (strcmp(a, "--font") == 0) {
      o->font = v;
    } else if (strcmp(a, "--frames") == 0) {
      /* Digits only: strtoull would take "-1" as the largest count, and a
       * count past its range as that too. */
      char* end = NULL;
      errno = 0;
      const unsigned long long n =
          v[0] && strspn(v, "0123456789") == strlen(v) ? strtoull(v, &end, 10) : 0;
      if (!end || *end || errno == ERANGE || n == 0)
        return usage_error("play: --frames takes a count of frames from 1 up, not \"%s\"", v);
      o->frames = n;
    } else {
      if (parse_size(v, &o->view_width, &o->view_height) != 0)
        return usage_error("play: --view takes WIDTHxHEIGHT, each 1..8192, not \"%s\"", v);
    }
  }
  if (!o->game) return usage_error("%s", "play needs a game folder");
  return EXIT_OK;
}

int main(int argc, char** argv) {
  const char* library = getenv("KZ3_LIBRARY");
  if (!library) library = KZ3_DEFAULT_LIBRARY;
  int i = 1;
  for (; i < argc; ++i) {
    if (strcmp(argv[i], "--library") == 0) {
      if (i + 1 >= argc) return usage_error("%s needs the path of the library", argv[i]);
      library = argv[++i];
    } else if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
      usage(stdout);
      return EXIT_OK;
    } else if (strcmp(argv[i], "--version") == 0) {
      return command_version(library);
    } else {
      break;
    }
  }
  if (i >= argc) {
    usage(stderr);
    return EXIT_USAGE;
  }
  const char* command = argv[i++];
  if (strcmp(command, "version") == 0) {
    if (i != argc) return usage_error("version takes no arguments; \"%s\" is one", argv[i]);
    return command_version(library);
  }

  if (strcmp(command, "detect") == 0) {
    if (i >= argc) return usage_error("%s", "detect needs a game folder");
    if (i + 1 != argc) return usage_error("detect takes one game folder; \"%s\" is a second",
                                          argv[i + 1]);
    const PluginTable* t = load_table(library);
    return t ? command_detect(t, argv[i]) : EXIT_FAILED;
  }
  if (strcmp(command, "saves") == 0) {
    const char* dir = NULL;
    const char* profile = NULL;
    for (; i < argc; ++i) {
      if (strcmp(argv[i], "--profile") == 0) {
        if (i + 1 >= argc) return usage_error("%s", "saves: --profile needs a value");
        profile = argv[++i];
      } else if (argv[i][0] == '-' && argv[i][1]) {
        return usage_error("saves: unknown option \"%s\"", argv[i]);
      } else if (dir) {
        return usage_error("saves takes one save folder; \"%s\" is a second", argv[i]);
      } else {
        dir = argv[i];
      }
    }
    if (!dir) return usage_error("%s", "saves needs a save folder");
    if (check_profile(profile) != EXIT_OK) return EXIT_USAGE;
    const PluginTable* t = load_table(library);
    return t ? command_saves(t, dir, profile) : EXIT_FAILED;
  }
  if (strcmp(command, "play") == 0) {
    PlayOptions o;
    if (parse_play(argc, argv, i, &o) != EXIT_OK) return EXIT_USAGE;
    if (check_profile(o.profile) != EXIT_OK) return EXIT_USAGE;
    const PluginTable* t = load_table(library);
    if (!t) return EXIT_FAILED;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
    return command_play(t, &o);
  }
  return usage_error("unknown command \"%s\"", command);
}
