/* host_play.c: kz3-host's play: creating the session with the host's
 * callbacks (log lines and host events handed to the output), the loop
 * that polls it, pumps the window and plays the input file until the game
 * ends, N frame periods passed, the window closes or a signal comes, and
 * what a failure or a text without glyphs means to the user. */
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include "host_detect.h"
#include "host_files.h"
#include "host_font.h"
#include "host_options.h"
#include "host_output.h"
#include "host_play.h"
#include "host_window.h"
#include "kz3/plugin.h"

typedef struct HostState {
  X11Input input;
  HostOutput out;
  int fatal;
  int exited;
  /* While the session is created: the last error the library logged. */
  int creating;
  char create_error[512];
} HostState;

static void on_log(void* user, int32_t level, const char* tag, const char* message) {
  HostState* h = (HostState*)user;
  output_log(&h->out, level, tag, message);
  pthread_mutex_lock(&h->out.lock);
  if (h->creating && level == KZ3_HOST_LOG_ERROR && message)
    snprintf(h->create_error, sizeof h->create_error, "%s", message);
  pthread_mutex_unlock(&h->out.lock);
}

static void on_event(void* user, const char* kind, const char* json) {
  HostState* h = (HostState*)user;
  output_event(&h->out, kind, json);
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

/* Says why the game stopped, with the library's last error; answers that
 * error's text (the library's, valid while the session lives). */
static const char* report_error(const PluginTable* t, HostPluginSession* s, const char* what) {
  const char* text = t->last_error(s);
  fprintf(stderr, "kz3-host: %s", what);
  size_t n = text ? strlen(text) : 0;
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
  if (n > 0) {
    fputs(": ", stderr);
    host_print_safe_n(stderr, text, n);
  }
  fputc('\n', stderr);
  return text ? text : "";
}

/* What the game was given for its text: --font, or the resource folder's
 * fonts (`cjk_note`: with where more come from), for a message that ends
 * in a sentence of its own. */
static void print_fonts_given(const PlayOptions* o, const PlayPaths* p, int cjk_note) {
  if (o->font) {
    fputs("it was given --font ", stderr);
    host_print_safe(stderr, p->fonts[0]);
    return;
  }
  fputs("kz3-host gave it ", stderr);
  for (size_t i = 0; i < p->font_count; ++i) {
    fputs(i == 0 ? "" : i + 1 == p->font_count ? " and " : ", ", stderr);
    host_print_safe(stderr, p->fonts[i]);
  }
  fputs(cjk_note ? " (found with fontconfig; " HOST_CJK_FONT_PACKAGE
                   " adds fonts for Chinese and Korean)"
                 : "",
        stderr);
}

/* A failure that names a font: which one the game looked for and what to
 * do about it. The font named in the error is the one looked for; an
 * error that names none (tavernoki2's Tavernoki2FontOpen) is about the
 * fonts the game was given. */
static void report_font_failure(const char* error, const PlayOptions* o, const PlayPaths* p) {
  int font = 0;
  for (const char* at = error; *at && !font; ++at) font = strncasecmp(at, "font", 4) == 0;
  if (!font) return;
  static const char kOpen[] = "Couldn't open ";
  const char* named = strstr(error, kOpen);
  fputs("kz3-host: the game could not open the font of its text", stderr);
  if (named) {
    named += sizeof kOpen - 1;
    size_t n = strcspn(named, "\r\n");
    fputs(", ", stderr);
    host_print_safe_n(stderr, named, n);
    const char* slash = NULL;
    for (size_t i = 0; i < n; ++i)
      if (named[i] == '/') slash = named + i;
    for (size_t i = 0; slash && !o->font && i < kHostFontNameCount; ++i) {
      const HostFontName* name = &kHostFontNames[i];
      if ((size_t)(named + n - slash - 1) != strlen(name->file) ||
          memcmp(slash + 1, name->file, strlen(name->file)) != 0)
        continue;
      char link[PATH_MAX];
      snprintf(link, sizeof link, "%s/fonts/%s", p->resources, name->file);
      fprintf(stderr, ", which stands for %s%s", name->what,
              access(link, F_OK) != 0 ? ": fontconfig finds none (install " HOST_CJK_FONT_PACKAGE
                                        " for the Chinese and Korean ones)"
                                      : "");
    }
  }
  fputs("; ", stderr);
  print_fonts_given(o, p, 0);
  fputs(". Name a TrueType or OpenType font that has the game's characters with --font PATH\n",
        stderr);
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

/* The game's title from the configuration file that detection names, in
 * UTF-8; empty when there is none. */
static void game_title(const char* game, const HostDetection* detection, char* out,
                       size_t size) {
  char path[PATH_MAX];
  out[0] = '\0';
  if (!detection->config[0] ||
      (size_t)snprintf(path, sizeof path, "%s/%s", game, detection->config) >= sizeof path)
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
static void report_create_failure(const HostDetection* detection, const char* logged) {
  int code = 0;
  const char* at = strstr(logged, "bkz3_ios_session_create failed (");
  if (at && sscanf(at, "bkz3_ios_session_create failed (%d)", &code) == 1 &&
      session_result_text(code)) {
    fprintf(stderr, "kz3-host: the session could not be created: %s (%d)\n",
            session_result_text(code), code);
    return;
  }
  if (strstr(logged, "profile could not be determined")) {
    fprintf(stderr, "kz3-host: the session could not be created: the game's profile could not "
                    "be determined: ");
    if (detection->config[0])
      host_detection_print(stderr, detection);
    else
      host_detection_print_looked_for(stderr);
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

/* Says once that the game's text has a character none of its fonts has. */
static void check_glyphs(DirectiveHost* d, const HostGlyphs* glyphs, const PlayOptions* o,
                         const PlayPaths* p, int* said) {
  if (*said || !glyphs) return;
  char* text = directive_new_text(d);
  unsigned long c = 0;
  const char* line = text;
  while (line && *line && !c) {
    const size_t n = strcspn(line, "\n");
    c = host_glyphs_missing(glyphs, line, n);
    if (!c) line += line[n] ? n + 1 : n;
  }
  if (c) {
    *said = 1;
    char shown[8] = "";
    const size_t n = host_utf8_encode(c, shown);
    fprintf(stderr, "kz3-host: the game's text has characters its font lacks (U+%04lX \"", c);
    host_print_safe_n(stderr, shown, n);
    fputs("\" in \"", stderr);
    host_print_safe_n(stderr, line, strcspn(line, "\n"));
    fputs("\"): ", stderr);
    print_fonts_given(o, p, 1);
    fputs(". Name a TrueType or OpenType font that has them with --font PATH\n", stderr);
  }
  free(text);
}

/* How far the play has come for --frames: the frames shown, or the frame
 * periods the engine has polled in, whichever is more: a game that waits
 * for input polls on without showing new frames. */
static uint64_t frames_played(DirectiveHost* d) {
  const uint64_t shown = memory_window_posts(d->window);
  const uint64_t periods = directive_progress(d);
  return shown > periods ? shown : periods;
}

static void print_line(HostOutput* out, const char* format, long long value) {
  char line[64];
  snprintf(line, sizeof line, format, value);
  output_line(out, line);
}

int command_play(const PluginTable* t, const PlayOptions* o) {
  InputScript script;
  memset(&script, 0, sizeof script);
  if (o->input) {
    char error[PATH_MAX + 512];
    if (script_load(o->input, &script, error, sizeof error) != 0) {
      fprintf(stderr, "kz3-host: --input %s\n", error);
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
  output_init(&state.out, o->verbose);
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
  HostGlyphs* glyphs = host_glyphs_open((const char* const*)paths.fonts, paths.font_count);
  int glyphs_said = 0;

  HostDetection detection;
  (void)host_detect(t, paths.game, &detection);
  char title[512];
  game_title(paths.game, &detection, title, sizeof title);
  if (title[0]) {
    fputs("title ", stdout);
    host_print_safe(stdout, title);
    putchar('\n');
  }
  host_detection_print_profile(stdout, &detection, o->profile);
  fputs("save ", stdout);
  host_print_safe(stdout, paths.save);
  putchar('\n');
  fflush(stdout);
  state.creating = 1;
  HostPluginSession* s = t->create(&info, &callbacks);
  pthread_mutex_lock(&state.out.lock);
  state.creating = 0;
  pthread_mutex_unlock(&state.out.lock);
  X11View* view = NULL;
  if (!s) {
    output_flush(&state.out, 1);
    report_create_failure(&detection, state.create_error);
    goto done;
  }
  state.input.session = s;
  if (getenv("DISPLAY") && getenv("DISPLAY")[0])
    view = x11_view_open(o->view_width, o->view_height, title[0] ? title : "kz3-host");

  int32_t r = t->attach_view(s, &window.handle, o->view_width, o->view_height, 1.0f);
  if (r == 0) r = t->start(s);
  if (r != 0) {
    (void)t->poll(s); /* forwards what the runtime log says about it */
    output_flush(&state.out, 1);
    char what[256];
    const char* meaning = session_result_text(r);
    snprintf(what, sizeof what, "the session could not start: %s (%d)",
             meaning ? meaning : "the library refused it", (int)r);
    report_error(t, s, what);
    goto done;
  }

  const uint64_t started = now_ms();
  int captured = 0, ended = 0, failed = 0;
  DirectiveHost directives;
  memset(&directives, 0, sizeof directives);
  directives.t = t;
  directives.s = s;
  directives.window = &window;
  directives.out = &state.out;
  const ScriptHost script_host = {&directives, directive_progress, directive_line_is,
                                  directive_capture, directive_layout, directive_pixel_at};
  for (;;) {
    const int32_t p = t->poll(s);
    output_flush(&state.out, p <= 0);
    if (p < 0) {
      /* A game that fails before any input reached it may be another game
       * than the one it was played as. */
      if (!script_sent_input(&script) && !state.input.sent_input)
        host_detection_print_hint(stderr, &detection, o->profile);
      report_font_failure(report_error(t, s, "the game stopped with an error"), o, &paths);
      failed = 1;
      break;
    }
    if (p == 0) {
      status = EXIT_OK;
      ended = 1;
      break;
    }
    x11_view_pump(view, &window, &state.input);
    x11_view_draw(view, &window);
    check_glyphs(&directives, glyphs, o, &paths, &glyphs_said);
    /* Whether the script was already waiting out a `wait` step: then it
     * sends nothing now, and no input of it waits for the next poll. */
    const int script_idle = script_idle_ms(&script, now_ms() - started) > 0;
    if (script_run(&script, now_ms() - started, t, s, &script_host) != 0) {
      fputs("kz3-host: ", stderr);
      host_print_safe(stderr, script.error);
      fputc('\n', stderr);
      break;
    }
    if (o->frames && frames_played(&directives) >= o->frames) {
      status = EXIT_OK;
      if (paths.capture) {
        if (save_capture(t, s, &window, &state.out, paths.capture) != 0) status = EXIT_FAILED;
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
  /* An error the library reported while the play was stopped before the
   * session's failure showed: its level-3 line was left out. */
  if (!failed && output_failure(&state.out)) {
    fputs("kz3-host: the game reported an error: ", stderr);
    host_print_safe(stderr, output_failure(&state.out));
    fputc('\n', stderr);
  }
  const int signal_seen = interrupted;
  if (paths.capture && !captured && status == EXIT_OK &&
      save_capture(t, s, &window, &state.out, paths.capture) != 0)
    status = EXIT_FAILED;
  print_line(&state.out, "frames %lld", (long long)memory_window_posts(&window));
  if (signal_seen && status == EXIT_OK) {
    status = signal_seen == SIGTERM ? EXIT_SIGTERM : EXIT_SIGINT;
    fprintf(stderr, "kz3-host: the game was interrupted (%s) and stopped\n",
            signal_seen == SIGTERM ? "SIGTERM" : "Ctrl-C");
  } else if (status == EXIT_OK && script_waits_for_host(&script)) {
    fprintf(stderr, "kz3-host: the game ended before the input file's directives were done\n");
    status = EXIT_FAILED;
  }
  if (script.has_expected_exit && status == EXIT_OK) {
    const int exit_status = ended ? session_exit_status(t, s) : -1;
    print_line(&state.out, "exit status %lld", exit_status);
    if (exit_status != script.expected_exit) {
      fprintf(stderr, "kz3-host: the game's exit status is %d, not %d\n", exit_status,
              (int)script.expected_exit);
      status = EXIT_FAILED;
    }
  }
  t->request_stop(s);

done:
  if (s) t->destroy(s);
  output_flush(&state.out, 1);
  output_free(&state.out);
  host_glyphs_free(glyphs);
  x11_view_close(view);
  memory_window_free(&window);
  play_paths_free(&paths);
  script_free(&script);
  return status;
}
