/* host_play.c: kz3-host's play: creating the session with the host's
 * callbacks (log lines and host events printed), the loop that polls it,
 * pumps the window and plays the input file until the game ends, N frames
 * were shown, the window closes or a signal comes, and what a failure
 * means to the user. */
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "host_files.h"
#include "host_options.h"
#include "host_play.h"
#include "host_window.h"
#include "kz3/plugin.h"

/* The configuration files detection looks for in a game folder, in its
 * order; after them, any other .ini that names a start script. */
static const char* const kConfigFiles =
    "KZ3ENG.INI, KZ3WIN_CHS.INI, KZ3CHS.INI, KZ3WIN.INI, KZ3.INI, pallowyn.ini, kzwin.ini, "
    "VADIZI.INI";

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

/* The signal that stops a play (SIGINT or SIGTERM), or 0. */
static volatile sig_atomic_t interrupted = 0;
void on_signal(int sig) { interrupted = sig; }

static uint64_t now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

static void sleep_ms(unsigned ms) {
  struct timespec ts = {0, (long)ms * 1000000L};
  nanosleep(&ts, NULL);
}

/* The game's exit status from the engine state JSON, or -1. */
static int session_exit_status(const PluginTable* t, HostPluginSession* s) {
  static char json[8192];
  if (t->copy_engine_state(s, json, sizeof json) != 0) return -1;
  const char* at = strstr(json, "\"exit_status\":");
  if (!at) return -1;
  return atoi(at + strlen("\"exit_status\":"));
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

int command_play(const PluginTable* t, const PlayOptions* o) {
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
