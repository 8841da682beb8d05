/* A C host of the plug-in interface: it includes only the public header,
 * loads libengine_kz3.so with dlopen and looks up the three exports, then
 * drives the plug-in table in temporary folders it makes itself. What needs
 * an engine that runs a game or holds its input (the adapter's own input
 * queue, a stuck engine thread) is covered by the C++ tests, which install
 * stand-in engine bodies. */
#define _XOPEN_SOURCE 700

#include <dlfcn.h>
#include <errno.h>
#include <ftw.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "kz3/plugin.h"
#include "support/host_check.h"

/* Append mode creates a missing file, and a length of 0 still succeeds because fwrite then returns
   0, equal to n. drain relies on that to make an empty gate file. On a log that already exists the
   bytes go to the end. A failure ends the whole program with status 2, the code main also returns
   for setup trouble. */
static void append_file(const char* abs, const char* bytes, size_t n) {
  FILE* f = fopen(abs, "ab");
  if (!f || fwrite(bytes, 1, n, f) != n) {
    perror(abs);
    exit(2);
  }
  fclose(f);
}

/* lstat looks at the name itself and does not follow a link, so a symlink counts as existing even
   when its target is missing. */
static int exists(const char* rel) {
  char p[512];
  struct stat st;
  path_of(p, sizeof p, rel);
  return lstat(p, &st) == 0;
}

/* --- What the host's callbacks received ------------------------------------ */

#define MAX_RECORDS 64
/* Fixed-size store for what the callbacks received. Entries past MAX_RECORDS are dropped and long
   strings are cut to the array width, so a test that expects many lines must call reset_records
   first to have room. */
typedef struct Records {
  int log_count;
  int log_levels[MAX_RECORDS];
  char logs[MAX_RECORDS][9000];
  int event_count;
  char kinds[MAX_RECORDS][32];
  char events[MAX_RECORDS][1024];
} Records;

static Records g_rec;
/* SDL's own messages reach the log callback on the engine's thread. */
static pthread_mutex_t g_rec_lock = PTHREAD_MUTEX_INITIALIZER;

/* Copies the message, so a test can read it after the callback has returned. The count rises only
   after its slot is filled, under the same lock that logged and count_at take. Code that holds
   this lock must not call poll, since poll delivers log lines through here. */
static void on_log(void* user, int32_t level, const char* tag, const char* message) {
  Records* r = (Records*)user;
  CHECK(strcmp(tag, "kz3") == 0 || strcmp(tag, "kz3-sdl") == 0);
  pthread_mutex_lock(&g_rec_lock);
  if (r->log_count < MAX_RECORDS) {
    r->log_levels[r->log_count] = level;
    snprintf(r->logs[r->log_count], sizeof r->logs[0], "%s", message);
    ++r->log_count;
  }
  pthread_mutex_unlock(&g_rec_lock);
}

/* Zeroing the whole struct resets both counts and empties the strings, so the next checks see only
   what arrives from here on. */
static void reset_records(void) {
  pthread_mutex_lock(&g_rec_lock);
  memset(&g_rec, 0, sizeof g_rec);
  pthread_mutex_unlock(&g_rec_lock);
}

/* Once the table is full, later events are dropped, so event_count can't pass 64. */
static void on_event(void* user, const char* kind, const char* json) {
  Records* r = (Records*)user;
  if (r->event_count == MAX_RECORDS) return;
  snprintf(r->kinds[r->event_count], sizeof r->kinds[0], "%s", kind);
  snprintf(r->events[r->event_count], sizeof r->events[0], "%s", json);
  ++r->event_count;
}

/* True when one record has exactly this level and this whole text; part of a line does not count.
   A line dropped because the table was full is not found. */
static int logged(int level, const char* text) {
  int found = 0;
  pthread_mutex_lock(&g_rec_lock);
  for (int i = 0; i < g_rec.log_count && !found; ++i)
    found = g_rec.log_levels[i] == level && strcmp(g_rec.logs[i], text) == 0;
  pthread_mutex_unlock(&g_rec_lock);
  return found;
}

/* Each comparison adds 1 or 0. The tests use level 1 for lines from the runtime log and level 3
   for refusals by create. */
static int count_at(int level) {
  int n = 0;
  pthread_mutex_lock(&g_rec_lock);
  for (int i = 0; i < g_rec.log_count; ++i) n += g_rec.log_levels[i] == level;
  pthread_mutex_unlock(&g_rec_lock);
  return n;
}

/* The first field is handed back to both callbacks as their user pointer, which is how on_log and
   on_event reach g_rec. */
static const HostCallbacks g_callbacks = {&g_rec, on_log, on_event, {0, 0, 0}};

/* --- Tests ------------------------------------------------------------------ */

static const PluginTable* g_t;

static void test_table(void) {
  CHECK_EQ(g_t->header_version, 2);
  CHECK(strcmp(g_t->engine_id, "kz3") == 0);
  CHECK(strcmp(g_t->version_text, "1.0.0-android") == 0);
  CHECK_EQ(g_t->table_version, 2);
  /* The function pointers are read as a plain array that starts 32 bytes into the table. This pins
     the binary layout, not only the field names: a slot added or moved in the header would shift
     the numbers below. */
  const void* const* slots = (const void* const*)((const char*)g_t + 32);
  for (int n = 0; n < 31; ++n) {
    const int empty = n == 9 || n == 13 || n == 20 || n == 21 || n == 22;
    /* The comparison works both ways: an empty slot that gains a function fails just like a
       required slot that is NULL. */
    CHECK_EQ(slots[n] == NULL, empty);
  }
  CHECK_EQ(g_t->noop(), 0);
}

/* Goes through the calls with a NULL session. Those that return a status must give -1, and those
   that return nothing must simply come back. The layout call is a parameter because main looks it
   up as an export of its own and not in the table. */
static void test_null_session(int32_t (*copy_layout)(HostPluginSession*, uint64_t*, char*,
                                                     size_t)) {
  char buf[32] = "x";
  /* Nonzero start values make it visible that capture clears its first output even when it
     refuses: a must go from 3 to 0. */
  int32_t a = 3, b = 3, c = 3, d = 3;
  uint64_t marker = 0;
  HostInputEvent e;
  memset(&e, 0, sizeof e);
  CHECK_EQ(g_t->start(NULL), -1);
  CHECK_EQ(g_t->poll(NULL), -1);
  CHECK_EQ(g_t->attach_view(NULL, NULL, 1, 1, 1), -1);
  CHECK_EQ(g_t->command(NULL, 1, 0), -1);
  CHECK_EQ(g_t->set_rendering(NULL, 0, 0, 0), -1);
  CHECK_EQ(g_t->reply_quit(NULL, 1, 1), -1);
  CHECK_EQ(g_t->copy_recent_line(NULL, &marker, buf, sizeof buf, buf, sizeof buf), -1);
  CHECK_EQ(g_t->copy_engine_state(NULL, buf, sizeof buf), -1);
  CHECK_EQ(g_t->capture(NULL, buf, sizeof buf, &a, &b), -1);
  CHECK_EQ(a, 0);
  /* The answer has to be an empty string and not a NULL pointer, which strcmp could not take. */
  CHECK(strcmp(g_t->last_error(NULL), "") == 0);
  CHECK_EQ(g_t->set_option(NULL, "mute_audio", "1"), -1);
  CHECK_EQ(g_t->set_master_volume(NULL, 1.0f), -1);
  CHECK_EQ(g_t->get_content_rect(NULL, &a, &b, &c, &d), -1);
  CHECK_EQ(copy_layout(NULL, &marker, buf, sizeof buf), -1);
  g_t->lifecycle(NULL, 1);
  g_t->request_stop(NULL);
  g_t->destroy(NULL);
  g_t->view_changed(NULL, 1, 1, 1);
  g_t->detach_view(NULL);
  g_t->pointer(NULL, &e);
  g_t->text(NULL, "x");
  g_t->reset_input(NULL);
  HostStatus st;
  memset(&st, 0, sizeof st);
  st.size = sizeof st;
  g_t->get_status(NULL, &st);
  /* The size set by the caller must still be there afterwards, and it also fixes the struct at 72
     bytes. */
  CHECK_EQ(st.size, 72);
  CHECK(g_t->create(NULL, &g_callbacks) == NULL);
}

/* Only the pointers are stored, so the caller's buffers must stay alive until create has used
   them. Fields not named here stay zero through the memset. */
static HostCreateInfo info_for(const char* game, const char* save, const char* cache,
                               const char* profile, const char* request) {
  HostCreateInfo info;
  memset(&info, 0, sizeof info);
  info.game_root = game;
  info.save_root = save;
  info.cache_root = cache;
  info.profile = profile;
  info.request = request;
  return info;
}

/* Needs the "game" folder from main. "new/save" has a missing parent at the start, so its presence
   shows whether create got as far as making folders. */
static void test_create_rules(void) {
  char game[512], save[512], cache[512], link_path[512], request[1024];
  path_of(game, sizeof game, "game");
  path_of(save, sizeof save, "new/save");
  path_of(cache, sizeof cache, "cache");
  path_of(link_path, sizeof link_path, "linked_game");
  if (symlink(game, link_path) != 0) {
    perror("symlink");
    exit(2);
  }

  reset_records();
  /* The link leads to a usable game folder, so the refusal is due to the link alone. The save
     folder must still be missing, which shows that the check comes before any folder is made. */
  HostCreateInfo info = info_for(link_path, save, cache, "vexa", NULL);
  CHECK(g_t->create(&info, &g_callbacks) == NULL);
  CHECK(logged(3, "Rejected invalid or symlinked game_root."));
  CHECK(!exists("new/save"));

  /* A log path inside the game folder: refused before anything is made. */
  reset_records();
  snprintf(request, sizeof request, "{\"log_path\":\"%s/game/logs/run.log\"}", g_root);
  info = info_for(game, save, cache, "vexa", request);
  /* The bad log path does not fail the call: a session is returned, and the log folder appears
     under the cache root instead. */
  HostPluginSession* s = g_t->create(&info, &g_callbacks);
  CHECK(s != NULL);
  CHECK(exists("new/save"));
  CHECK(!exists("game/logs"));
  CHECK(exists("cache/kz3_logs"));
  if (s) {
    /* One session at a time. */
    HostPluginSession* second = g_t->create(&info, &g_callbacks);
    /* The first session is still alive here, so the same valid settings are refused with -13.
       Destroying it afterwards lets the next test create its own. */
    CHECK(second == NULL);
    CHECK(logged(3, "bkz3_ios_session_create failed (-13) for profile vexa"));
    g_t->destroy(s);
  }
}

static void test_log_lines_and_queries(void) {
  char game[512], save[512], cache[512], log_path[512], request[1024];
  path_of(game, sizeof game, "game");
  path_of(save, sizeof save, "save");
  path_of(cache, sizeof cache, "cache");
  path_of(log_path, sizeof log_path, "cache/kz3_logs/kz3_runtime.log");
  snprintf(request, sizeof request, "{\"master_volume\":\"50\"}");
  /* The profile "bogus" is not one to be used as given; the state document below must name the one
     found from the game folder's INI file. */
  HostCreateInfo info = info_for(game, save, cache, "bogus", request);
  reset_records();
  HostPluginSession* s = g_t->create(&info, &g_callbacks);
  CHECK(s != NULL);
  if (!s) return;

  /* The runtime log reaches the host line by line: the cache log, which
     create made for the session, written here as the engine would. */
  reset_records();
  /* The 18 bytes are "first" with CR LF (7), "second" with LF (7) and "part" (4). Poll must
     deliver two lines, strip the CR and hold "part" back until its newline comes. */
  append_file(log_path, "first\r\nsecond\npart", 18);
  CHECK_EQ(g_t->poll(s), 1);
  CHECK_EQ(count_at(1), 2);
  CHECK(logged(1, "first"));
  CHECK(logged(1, "second"));
  /* The first poll also reports the text input state. The second poll below must send no event, as
     nothing has changed. */
  CHECK_EQ(g_rec.event_count, 1);
  CHECK(strcmp(g_rec.kinds[0], "text_input_state") == 0);
  CHECK(strcmp(g_rec.events[0], "{\"active\":false}") == 0);
  reset_records();
  append_file(log_path, "ial\n", 4);
  CHECK_EQ(g_t->poll(s), 1);
  /* The held "part" and the new "ial" must come out as one line, not as two pieces. */
  CHECK_EQ(count_at(1), 1);
  CHECK(logged(1, "partial"));
  CHECK_EQ(g_rec.event_count, 0);

  /* The profile came from detection: the game folder names nelvista. */
  char state[4096];
  CHECK_EQ(g_t->copy_engine_state(s, state, sizeof state), 0);
  /* No engine answers yet: the session's fallback engine-state document. */
  CHECK(strstr(state, "{\"schema\":\"brivantor.engine_state.v1\",\"engineId\":\"kz3\","
                      "\"engineVariant\":\"nelvista\",") == state);
  CHECK(strstr(state, "\"profile\":\"nelvista\",\"state\":0,") != NULL);

  HostStatus st;
  memset(&st, 0, sizeof st);
  /* A caller may pass a smaller struct size: 64 must stay 64, and the full struct keeps 72. */
  st.size = 64;
  g_t->get_status(s, &st);
  CHECK_EQ(st.size, 64);
  st.size = sizeof st;
  g_t->get_status(s, &st);
  CHECK_EQ(st.size, 72);
  CHECK_EQ(st.running, 0);

  /* Three cases: a known option with a value that is not a number is refused, a switch accepts
     "YES", and an unknown name is refused. */
  CHECK_EQ(g_t->set_option(s, "master_volume", "abc"), -1);
  CHECK_EQ(g_t->set_option(s, "mute_audio", "YES"), 0);
  CHECK_EQ(g_t->set_option(s, "no_such_option", "1"), -1);
  CHECK_EQ(g_t->command(s, 998, 40), 0);
  CHECK_EQ(g_t->command(s, 12345, 0), -5);

  /* The picture's place in the view, known from the attach call. */
  Kz3NativeWindow window = {NULL, NULL};
  /* The result is kept and not checked at once, because the rectangle below must be known even
     when the attach is refused. */
  const int32_t attached = g_t->attach_view(s, &window, 1920, 1080, 1.0f);
  int32_t x = 0, y = 0, w = 0, h = 0;
  CHECK_EQ(g_t->get_content_rect(s, &x, &y, &w, &h), 0);
  /* A 4:3 picture at the full height of 1080 is 1080 * 4 / 3 = 1440 wide, which leaves (1920 -
     1440) / 2 = 240 at each side. */
  CHECK_EQ(x, 240);
  CHECK_EQ(y, 0);
  CHECK_EQ(w, 1440);
  CHECK_EQ(h, 1080);

  /* Once the engine runs it ends at this stage with an error: poll reports
   * it once. Without a platform layer the attach itself is refused. */
  if (attached == 0 && g_t->start(s) == 0) {
    reset_records();
    int32_t r = 1;
    /* Waits up to 2000 turns of 5 ms, about ten seconds. If the engine still runs after that, r is
       still 1 and the next check fails. */
    for (int i = 0; i < 2000 && r == 1; ++i) {
      r = g_t->poll(s);
      struct timespec ts = {0, 5000000};
      nanosleep(&ts, NULL);
    }
    CHECK(r == -1 || r == 0);
    int fatal = 0;
    for (int i = 0; i < g_rec.event_count; ++i) fatal += strcmp(g_rec.kinds[i], "fatal_error") == 0;
    /* The result and the event must agree: -1 comes with exactly one fatal_error event, 0 with
       none. */
    CHECK_EQ(fatal, r == -1 ? 1 : 0);
    reset_records();
    /* The final result stays the same on later polls, but its event is not sent again. */
    CHECK_EQ(g_t->poll(s), r);
    CHECK_EQ(g_rec.event_count, 0);
  } else {
    CHECK(attached != 0);
  }
  g_t->request_stop(s);
  /* After a stop request poll answers 0, even where it answered -1 just before. */
  CHECK_EQ(g_t->poll(s), 0);
  g_t->destroy(s);
}


/* --- A running session (the test-body variant of the library) --------------- */

static void sleep_ms(long ms) {
  /* tv_nsec must stay below one second, so whole seconds are split off: 1500 ms becomes 1 s and
     500000000 ns. */
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

/* Starts a session whose engine body is chosen by the word in the kz3-test-body file. The word is
   appended, so each call needs a folder of its own; a second call with the same one would join two
   words. Returns NULL if create fails. */
static HostPluginSession* create_running(const char* game_rel, const char* mode) {
  char game[512], save[512], cache[512], body[600];
  make_dir(game_rel);
  path_of(game, sizeof game, game_rel);
  snprintf(body, sizeof body, "%s/kz3-test-body", game);
  append_file(body, mode, strlen(mode));
  path_of(save, sizeof save, "save");
  path_of(cache, sizeof cache, "cache");
  HostCreateInfo info = info_for(game, save, cache, "vexa", NULL);
  reset_records();
  HostPluginSession* s = g_t->create(&info, &g_callbacks);
  CHECK(s != NULL);
  if (!s) return NULL;
  /* Static, so the window outlives this function while the session goes on using it. */
  static Kz3NativeWindow window = {NULL, NULL};
  CHECK_EQ(g_t->start(s), 0);
  CHECK_EQ(g_t->attach_view(s, &window, 1920, 1080, 1.0f), 0);
  return s;
}

/* Gives up after about five seconds and returns 0. The size is set again on each turn because the
   struct is zeroed first. */
static int wait_running(HostPluginSession* s) {
  for (int i = 0; i < 1000; ++i) {
    HostStatus st;
    memset(&st, 0, sizeof st);
    st.size = sizeof st;
    g_t->get_status(s, &st);
    if (st.running) return 1;
    sleep_ms(5);
  }
  return 0;
}

/* Opens the body's gate and returns the "drain:" line it writes (static). */
static const char* drain(HostPluginSession* s, const char* game_rel) {
  /* One buffer serves all calls, so a returned line is good only until the next drain. A timeout
     gives an empty string, which makes the caller's comparison fail instead of crash. */
  static char line[9000];
  char gate[512], rel[300];
  snprintf(rel, sizeof rel, "%s/gate", game_rel);
  path_of(gate, sizeof gate, rel);
  /* The records must be cleared before the gate file appears; later, the new line could be lost,
     and without it an older "drain:" line could be taken for the new one. */
  reset_records();
  append_file(gate, "", 0);
  for (int i = 0; i < 2000; ++i) {
    /* The body writes its line to the runtime log, and only poll carries it from there to on_log.
       The lock is taken after poll returns because on_log needs it too. */
    CHECK_EQ(g_t->poll(s), 1);
    int found = 0;
    pthread_mutex_lock(&g_rec_lock);
    for (int k = 0; k < g_rec.log_count && !found; ++k) {
      if (strncmp(g_rec.logs[k], "drain:", 6) == 0) {
        snprintf(line, sizeof line, "%s", g_rec.logs[k]);
        found = 1;
      }
    }
    pthread_mutex_unlock(&g_rec_lock);
    if (found) return line;
    sleep_ms(2);
  }
  return "";
}

/* The table's pointer call takes keys as well as pointer events: kind 4, value 4, phase 1 reaches
   the body as "K4d", and kind 2 becomes a "P" item. */
static void send(HostPluginSession* s, uint32_t kind, uint32_t value, uint32_t phase, float x,
                 float y) {
  HostInputEvent e;
  memset(&e, 0, sizeof e);
  e.kind = kind;
  e.value = value;
  e.phase = phase;
  e.x = x;
  e.y = y;
  g_t->pointer(s, &e);
}

/* An engine that ends without an error makes poll go from 1 to 0 with one "exited" event, and
   later polls repeat only the 0. */
static void test_exited(void) {
  HostPluginSession* s = create_running("game_exit", "exit");
  if (!s) return;
  int32_t r = 1;
  for (int i = 0; i < 2000 && r == 1; ++i) {
    r = g_t->poll(s);
    if (r == 1) sleep_ms(2);
  }
  CHECK_EQ(r, 0);
  int exited = 0;
  for (int i = 0; i < g_rec.event_count; ++i) exited += strcmp(g_rec.kinds[i], "exited") == 0;
  CHECK_EQ(exited, 1);
  reset_records();
  CHECK_EQ(g_t->poll(s), 0);
  CHECK_EQ(g_rec.event_count, 0);
  g_t->destroy(s);
}

static void test_input_forwarding(void) {
  HostPluginSession* s = create_running("game_gate", "gate");
  if (!s) return;
  /* The body sets the running state itself, so input is sent only once its loop is about to start. */
  CHECK(wait_running(s));
  char want[4096];

  /* Text in whole characters of at most 31 bytes; a press mapped from view
   * pixels through the fitted picture (1440 x 1080 at 240, 0). */
  char text[80];
  memset(text, 'a', 70);
  text[70] = '\0';
  g_t->text(s, text);
  memset(text, 'b', 30);
  /* The two-byte character would take bytes 31 and 32, so the cut must fall before it: 30 letters
     first, then the character with "cd". The literal is split because C would read the "c" as part
     of the hex escape. */
  strcpy(text + 30, "\xC3\xA9" "cd");
  g_t->text(s, text);
  send(s, 2, 1, 1, 960, 540);
  /* The 70 letters split into 31 + 31 + 8. The press maps at 1080 / 480 = 2.25 view pixels to one
     game pixel: (960 - 240) / 2.25 = 320 and 540 / 2.25 = 240. */
  snprintf(want, sizeof want, "drain: T%.31s T%.31s T%.8s T%.30s T\xC3\xA9" "cd P2:320,240:0,0:1",
           "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
           "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "aaaaaaaaaa",
           "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
  CHECK(strcmp(drain(s, "game_gate"), want) == 0);

  /* With the engine's queue full, motion waits as one merged item. */
  for (int i = 0; i < 256; ++i) send(s, 4, 4, 1, 0, 0);
  for (int i = 0; i < 600; ++i) send(s, 2, 0, 2, 300.0f + (float)i, 540);
  const char* line = drain(s, "game_gate");
  /* "drain:" has 6 characters and each " K4d" has 4, so this length means 256 keys and no motion. */
  CHECK_EQ(strlen(line), 6 + 256 * 4);
  CHECK_EQ(g_t->poll(s), 1); /* hands the waiting motion over */
  /* Only the last of the 600 moves is left: x = 300 + 599 = 899, and (899 - 240) / 2.25 = 292.9,
     printed as 293. */
  CHECK(strcmp(drain(s, "game_gate"), "drain: P1:293,240:0,0:0") == 0);

  /* 512 waiting items are the limit: the 513th resets the input. */
  for (int i = 0; i < 256; ++i) send(s, 4, 4, 1, 0, 0);
  for (int i = 0; i < 600; ++i) send(s, 4, 5, 1, 0, 0);
  /* Of the 600 later keys, 512 wait and the 513th causes the reset. The waiting keys, the 256
     already queued and the 513th itself are all gone, so R is followed by 600 - 513 = 87 keys. */
  size_t n = (size_t)snprintf(want, sizeof want, "drain: R");
  for (int i = 0; i < 87; ++i) n += (size_t)snprintf(want + n, sizeof want - n, " K5d");
  CHECK(strcmp(drain(s, "game_gate"), want) == 0);

  g_t->request_stop(s);
  CHECK_EQ(g_t->poll(s), 0);
  g_t->destroy(s);
}

/* Returns 2 when the setup fails, so that can be told apart from the result of the checks, which
   comes from finish. */
int main(int argc, char** argv) {
  if (make_root("kz3-plugin-c") != 0) return 2;
  make_dir("game");
  char ini[512];
  path_of(ini, sizeof ini, "game/KZ3WIN.INI");
  /* This title is what detection reads for the nelvista profile. It must be written before the
     first session is created. */
  append_file(ini, "[CONFIG]\nTITLE=NELVISTA\n", 24);

  /* The library stays loaded until the process ends, as a host keeps it. */
  /* With an argument: the test-body variant, for a running session. */
  const char* library = argc > 1 ? argv[1] : KZ3_LIBRARY_PATH;
  void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "cannot load %s: %s\n", library, dlerror());
    return 2;
  }
  typedef const PluginTable* (*TableFn)(void);
  typedef int32_t (*LayoutFn)(HostPluginSession*, uint64_t*, char*, size_t);
  typedef void (*ContextFn)(void*);
  TableFn table = (TableFn)dlsym(lib, "bv_android_engine_plugin_v1");
  LayoutFn layout = (LayoutFn)dlsym(lib, "bv_android_copy_text_layout_v1");
  ContextFn context = (ContextFn)dlsym(lib, "bv_android_set_application_context_v1");
  if (!table || !layout || !context) {
    fprintf(stderr, "the plug-in exports are missing\n");
    return 2;
  }
  /* The context call must accept NULL and work before the table has been asked for. */
  context(NULL);
  g_t = table();
  /* Repeated calls must return the same table, since a host may keep the pointer. */
  CHECK(g_t == table());

  if (argc > 1) {
    test_exited();
    test_input_forwarding();
  } else {
    test_table();
    test_null_session(layout);
    /* Must run before the log test, whose session makes cache/kz3_logs too; the folder check in
       here would then prove nothing. */
    test_create_rules();
    test_log_lines_and_queries();
  }

  return finish();
}
