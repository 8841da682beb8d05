/* kz3-host: the desktop host. It loads libengine_kz3.so with dlopen and
 * drives it only through the plug-in table, as the Android host does:
 * detection, save-slot description, and playing a game folder in a session
 * with an in-memory native window (and an X11 window when there is a
 * display), scripted input, PNG captures, host events and log lines. */
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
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

enum { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

static void usage(FILE* f) {
  fprintf(f,
          "usage: kz3-host [--library PATH] COMMAND ...\n"
          "  version                      the library's interface versions\n"
          "  detect DIR                   the detection JSON of a game folder\n"
          "  saves DIR [--profile P]      describes the save slots of a save folder\n"
          "  play DIR [--save DIR] [--profile P] [--frames N] [--capture FILE.png]\n"
          "           [--input FILE] [--view WxH] [--font PATH]\n"
          "                               plays a game folder until it ends, N frames\n"
          "                               were shown, the window closes or Ctrl-C;\n"
          "                               --font: the TrueType font of the game's text\n"
          "                               (default: DotGothic16, found with fontconfig)\n"
          "environment:\n"
          "  SDL_AUDIODRIVER=NAME         the audio driver (pipewire, pulseaudio, alsa,\n"
          "                               disk, ...); unset: SDL's choice, then its other\n"
          "                               drivers and dummy when no device opens.\n"
          "                               SDL_AUDIODRIVER=dummy runs silent\n"
          "  XDG_CACHE_HOME=DIR           the library's caches go to DIR/kz3 (default\n"
          "                               ~/.cache/kz3)\n");
}

static volatile sig_atomic_t interrupted = 0;
static void on_signal(int sig) {
  (void)sig;
  interrupted = 1;
}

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
  printf("%s\n", json);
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
      printf("%s\t%s\n", names[i], json);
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
} HostState;

static void on_log(void* user, int32_t level, const char* tag, const char* message) {
  (void)user;
  static const char* const kLevels[] = {"debug", "info", "warn", "error"};
  printf("log %s %s: %s\n", level >= 0 && level <= 3 ? kLevels[level] : "?", tag, message);
  fflush(stdout);
}

static void on_event(void* user, const char* kind, const char* json) {
  HostState* h = (HostState*)user;
  printf("event %s %s\n", kind, json);
  fflush(stdout);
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
  if (text && text[0])
    fprintf(stderr, "kz3-host: %s: %s\n", what, text);
  else
    fprintf(stderr, "kz3-host: %s\n", what);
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
    fprintf(stderr, "kz3-host: %s: %s\n", o->font, strerror(errno));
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
    const char* home = getenv("HOME");
    const char* base = strrchr(p->game, '/');
    char save[PATH_MAX];
    snprintf(save, sizeof save, "%s/.local/share/kz3/saves/%s", home && home[0] ? home : "/tmp",
             base && base[1] ? base + 1 : "game");
    p->save = host_absolute_path(NULL, save);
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
  if (title[0]) printf("title %s\n", title);
  HostPluginSession* s = t->create(&info, &callbacks);
  X11View* view = NULL;
  if (!s) {
    fprintf(stderr, "kz3-host: the session could not be created\n");
    goto done;
  }
  state.input.session = s;
  if (getenv("DISPLAY") && getenv("DISPLAY")[0])
    view = x11_view_open(o->view_width, o->view_height, title[0] ? title : "kz3-host");

  int32_t r = t->attach_view(s, &window.handle, o->view_width, o->view_height, 1.0f);
  if (r == 0) r = t->start(s);
  if (r != 0) {
    (void)t->poll(s); /* forwards what the runtime log says about it */
    char what[64];
    snprintf(what, sizeof what, "the session could not start (%d)", (int)r);
    report_error(t, s, what);
    goto done;
  }

  const uint64_t started = now_ms();
  int captured = 0, ended = 0;
  DirectiveHost directives = {t, s, &window};
  const ScriptHost script_host = {&directives, directive_line_is, directive_capture,
                                  directive_layout, directive_pixel_at};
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
    if (script_run(&script, now_ms() - started, t, s, &script_host) != 0) {
      fprintf(stderr, "kz3-host: %s\n", script.error);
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
    if (interrupted || state.input.close_requested) {
      status = EXIT_OK;
      break;
    }
    sleep_ms(5);
  }
  if (paths.capture && !captured && status == EXIT_OK &&
      save_capture(t, s, &window, paths.capture) != 0)
    status = EXIT_FAILED;
  printf("frames %llu\n", (unsigned long long)memory_window_posts(&window));
  if (status == EXIT_OK && script_waits_for_host(&script)) {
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

static int parse_play(int argc, char** argv, int i, PlayOptions* o) {
  memset(o, 0, sizeof *o);
  o->view_width = 640;
  o->view_height = 480;
  for (; i < argc; ++i) {
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : NULL;
    if (a[0] != '-') {
      if (o->game) return -1;
      o->game = a;
      continue;
    }
    if (!v) return -1;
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
      if (!v[0] || strspn(v, "0123456789") != strlen(v)) return -1;
      char* end = NULL;
      errno = 0;
      const unsigned long long n = strtoull(v, &end, 10);
      if (*end || errno == ERANGE || n == 0) return -1;
      o->frames = n;
    } else if (strcmp(a, "--view") == 0) {
      if (parse_size(v, &o->view_width, &o->view_height) != 0) return -1;
    } else {
      return -1;
    }
  }
  return o->game ? 0 : -1;
}

int main(int argc, char** argv) {
  const char* library = getenv("KZ3_LIBRARY");
  if (!library) library = KZ3_DEFAULT_LIBRARY;
  int i = 1;
  for (; i < argc; ++i) {
    if (strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
      library = argv[++i];
    } else if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
      usage(stdout);
      return EXIT_OK;
    } else {
      break;
    }
  }
  const char* command = i < argc ? argv[i++] : "version";
  if (strcmp(command, "version") == 0) return command_version(library);

  if (strcmp(command, "detect") == 0) {
    if (i + 1 != argc) {
      usage(stderr);
      return EXIT_USAGE;
    }
    const PluginTable* t = load_table(library);
    return t ? command_detect(t, argv[i]) : EXIT_FAILED;
  }
  if (strcmp(command, "saves") == 0) {
    const char* dir = NULL;
    const char* profile = NULL;
    for (; i < argc; ++i) {
      if (strcmp(argv[i], "--profile") == 0 && i + 1 < argc)
        profile = argv[++i];
      else if (!dir && argv[i][0] != '-')
        dir = argv[i];
      else
        dir = NULL, i = argc;
    }
    if (!dir) {
      usage(stderr);
      return EXIT_USAGE;
    }
    const PluginTable* t = load_table(library);
    return t ? command_saves(t, dir, profile) : EXIT_FAILED;
  }
  if (strcmp(command, "play") == 0) {
    PlayOptions o;
    if (parse_play(argc, argv, i, &o) != 0) {
      usage(stderr);
      return EXIT_USAGE;
    }
    const PluginTable* t = load_table(library);
    if (!t) return EXIT_FAILED;
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    return command_play(t, &o);
  }
  usage(stderr);
  return EXIT_USAGE;
}
