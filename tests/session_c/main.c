/* A C host of the session interface: it includes only the public header,
 * links libengine_kz3.so and drives the exports as a host would, in
 * temporary folders it makes itself. Behaviours that need a running engine
 * are covered by the C++ tests, which can install a stand-in engine. */
#define _XOPEN_SOURCE 700

#include <errno.h>
#include <ftw.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kz3/session.h"
#include "support/host_check.h"

/* Leaves an empty file at `rel`, truncating one already there. fopen makes no folders, so the
   parent must exist first. Failure exits with 2, which keeps a broken setup apart from failed
   checks, where finish answers 1. */
static void make_file(const char* rel) {
  char p[512];
  path_of(p, sizeof p, rel);
  FILE* f = fopen(p, "wb");
  if (!f) {
    perror(p);
    exit(2);
  }
  fclose(f);
}

/* The create record's strings, kept in fixed buffers. */
typedef struct Paths {
  /* config_of hands out pointers into these buffers, so a Paths must outlive each record built
     from it. */
  char game[512], save[512], res[512], log[512], config[512], font[512];
  const char* profile;
  /* While a flag is 0 the record carries NULL for that path, whatever the buffer holds, so an edit
     that fills config or font must set its flag too. */
  int with_config, with_font;
} Paths;

/* The baseline that create accepts. Each folder rule changes one thing in it, so a refusal can be
   traced to that change. The zeroing leaves config and font switched off. */
static void default_paths(Paths* p) {
  memset(p, 0, sizeof *p);
  path_of(p->game, sizeof p->game, "game");
  path_of(p->save, sizeof p->save, "save");
  path_of(p->res, sizeof p->res, "res");
  path_of(p->log, sizeof p->log, "log/kz3.log");
  p->profile = "vexa";
}

/* Zeroing comes first because flags and reserved must be 0: test_record_checks sees 2 and 1
   refused there. The strings are borrowed from `p`, not copied. */
static SessionCreateConfig config_of(const Paths* p) {
  SessionCreateConfig c;
  memset(&c, 0, sizeof c);
  c.size = sizeof c;
  c.abi_version = bkz3_ios_abi_version();
  c.game_root = p->game;
  c.save_root = p->save;
  c.resource_dir = p->res;
  c.log_path = p->log;
  c.profile = p->profile;
  c.config_path = p->with_config ? p->config : NULL;
  c.font_path = p->with_font ? p->font : NULL;
  return c;
}

/* Creates with the record; a success is destroyed at once. */
static int32_t try_create(const SessionCreateConfig* c) {
  /* A junk value that is not NULL, so the check after a failed create shows that the call itself
     wrote NULL. Starting from NULL would hide an untouched out pointer. */
  Bkz3Session* s = (Bkz3Session*)(uintptr_t)8;
  int32_t r = bkz3_ios_session_create(c, &s);
  if (r == 0) {
    /* Only one Session may exist at a time, so a success left alive here would turn the next
       create into -13. */
    CHECK_EQ(bkz3_ios_session_destroy(s), 0);
  } else {
    CHECK_EQ(s == NULL, 1);
  }
  return r;
}

/* Damages one field at a time and rebuilds the record between cases, so an earlier fault cannot
   cause a later refusal. The codes differ by cause: -1 for a malformed record, -10 for the ABI
   version, -5 for an unknown profile, -14 for a folder. */
static void test_record_checks(void) {
  Paths p;
  default_paths(&p);
  SessionCreateConfig c = config_of(&p);
  CHECK_EQ(bkz3_ios_abi_version(), 0x00010001);
  CHECK_EQ(bkz3_ios_session_create(NULL, NULL), -1);
  CHECK_EQ(try_create(&c), 0);
  /* An odd number can never be the sizeof of a struct that holds pointers, so this size cannot
     match. */
  c.size = 71;
  CHECK_EQ(try_create(&c), -1);
  c = config_of(&p);
  c.flags = 2;
  CHECK_EQ(try_create(&c), -1);
  c = config_of(&p);
  c.reserved = 1;
  CHECK_EQ(try_create(&c), -1);
  c = config_of(&p);
  c.abi_version = 0x00010002u;
  CHECK_EQ(try_create(&c), -10);
  c = config_of(&p);
  c.profile = NULL;
  CHECK_EQ(try_create(&c), -1);
  /* No rebuild is needed from here to the last profile case: profile is the only field changed,
     and each case overwrites it. */
  c.profile = "";
  CHECK_EQ(try_create(&c), -1);
  c.profile = "quelto";
  CHECK_EQ(try_create(&c), -5);
  c.profile = "classic-x68000";
  CHECK_EQ(try_create(&c), 0);
  c = config_of(&p);
  /* A NULL folder counts as a broken folder rule, -14, while a NULL profile above is a malformed
     record, -1. */
  c.game_root = NULL;
  CHECK_EQ(try_create(&c), -14);
}

/* One folder rule: apply `edit` to fresh paths, expect `want`. */
typedef void (*EditFn)(Paths*);
/* Counts by hand instead of using CHECK_EQ, whose __LINE__ would name this function for each rule.
   The caller passes its own line, so a failure points at the rule that broke. */
static void rule(EditFn edit, int32_t want, int line) {
  Paths p;
  default_paths(&p);
  edit(&p);
  SessionCreateConfig c = config_of(&p);
  int32_t got = try_create(&c);
  if (got != want) {
    ++g_failed;
    fprintf(stderr, "%s:%d: folder rule gave %d, expected %d\n", __FILE__,
            line, (int)got, (int)want);
  } else {
    ++g_passed;
  }
}

/* The extra slash fits: the root is at most 255 characters, "/game" adds 5, and the buffer holds
   512. */
static void e_trailing(Paths* p) { strcat(p->game, "/"); }
static void e_relative(Paths* p) { strcpy(p->game, "game"); }
static void e_slash(Paths* p) { strcpy(p->game, "/"); }
/* Resolves to the same existing folder as the default, so only the dot component can be the reason
   for a refusal. The next edit does the same with "..". */
static void e_dot(Paths* p) { path_of(p->game, sizeof p->game, "./game"); }
static void e_dotdot(Paths* p) { path_of(p->save, sizeof p->save, "game/../save"); }
/* The link leads to the save folder that the default uses, so the target is acceptable and the
   link itself is what gets refused. */
static void e_link(Paths* p) { path_of(p->save, sizeof p->save, "savelink"); }
/* Here the link is the log's parent folder, not the last component; it leads to the default log
   folder. */
static void e_link_parent(Paths* p) { path_of(p->log, sizeof p->log, "loglink/kz3.log"); }
static void e_missing(Paths* p) { path_of(p->res, sizeof p->res, "none"); }
static void e_file_root(Paths* p) { path_of(p->res, sizeof p->res, "plain"); }
static void e_same(Paths* p) { strcpy(p->save, p->game); }
/* main makes game/sub, so the path exists and the refusal is about nesting, not about a missing
   folder. The other sub folders serve the same purpose. */
static void e_save_in_game(Paths* p) { path_of(p->save, sizeof p->save, "game/sub"); }
static void e_game_in_save(Paths* p) { path_of(p->game, sizeof p->game, "save/sub"); }
static void e_log_in_game(Paths* p) { path_of(p->log, sizeof p->log, "game/kz3.log"); }
static void e_log_in_save(Paths* p) { path_of(p->log, sizeof p->log, "save/sub/kz3.log"); }
static void e_res_in_game(Paths* p) { path_of(p->res, sizeof p->res, "game/sub"); }
static void e_game_in_res(Paths* p) { path_of(p->game, sizeof p->game, "res/sub"); }
static void e_log_in_res(Paths* p) { path_of(p->log, sizeof p->log, "res/kz3.log"); }
static void e_log_new(Paths* p) { path_of(p->log, sizeof p->log, "log/new.log"); }
static void e_log_no_parent(Paths* p) { path_of(p->log, sizeof p->log, "nolog/kz3.log"); }
static void e_config_in(Paths* p) {
  path_of(p->config, sizeof p->config, "game/KZ3.INI");
  p->with_config = 1;
}
static void e_config_out(Paths* p) {
  path_of(p->config, sizeof p->config, "res/KZ3.INI");
  p->with_config = 1;
}
static void e_config_deep_missing(Paths* p) {
  path_of(p->config, sizeof p->config, "game/none/KZ3.INI");
  p->with_config = 1;
}
static void e_font_res(Paths* p) {
  path_of(p->font, sizeof p->font, "res/font.ttf");
  p->with_font = 1;
}
/* main makes this file, so it is refused for its place and not for being absent. The next edit
   shows the one folder below save that is accepted. */
static void e_font_save(Paths* p) {
  path_of(p->font, sizeof p->font, "save/font.ttf");
  p->with_font = 1;
}
static void e_font_allowed(Paths* p) {
  path_of(p->font, sizeof p->font, "save/CustomFonts/font.ttf");
  p->with_font = 1;
}

static void test_folder_rules(void) {
  rule(e_trailing, -14, __LINE__);
  rule(e_relative, -14, __LINE__);
  rule(e_slash, -14, __LINE__);
  rule(e_dot, -14, __LINE__);
  rule(e_dotdot, -14, __LINE__);
  rule(e_link, -14, __LINE__);
  rule(e_link_parent, -14, __LINE__);
  rule(e_missing, -14, __LINE__);
  rule(e_file_root, -14, __LINE__);
  rule(e_same, -14, __LINE__);
  rule(e_save_in_game, -14, __LINE__);
  rule(e_game_in_save, -14, __LINE__);
  rule(e_log_in_game, -14, __LINE__);
  rule(e_log_in_save, -14, __LINE__);
  rule(e_res_in_game, -14, __LINE__);
  rule(e_game_in_res, -14, __LINE__);
  /* The log may lie inside the resource folder, although the same placement in game or save is
     refused. */
  rule(e_log_in_res, 0, __LINE__);
  rule(e_log_new, 0, __LINE__);
  rule(e_log_no_parent, -14, __LINE__);
  rule(e_config_in, 0, __LINE__);
  rule(e_config_out, -14, __LINE__);
  rule(e_config_deep_missing, -14, __LINE__);
  rule(e_font_res, 0, __LINE__);
  rule(e_font_save, -14, __LINE__);
  rule(e_font_allowed, 0, __LINE__);
}

/* The caller owns the result and must destroy or abandon it before the next create. The paths and
   the record die when this returns, so a Session that kept pointers into them would read dead
   memory. */
static Bkz3Session* create_default(void) {
  Paths p;
  default_paths(&p);
  SessionCreateConfig c = config_of(&p);
  Bkz3Session* s = NULL;
  CHECK_EQ(bkz3_ios_session_create(&c, &s), 0);
  return s;
}

/* Shows the limit of one Session: a second create gives -13 and NULL while the first lives, and
   works again once abandon has freed it. */
static void test_one_session(void) {
  Bkz3Session* s = create_default();
  Paths p;
  default_paths(&p);
  SessionCreateConfig c = config_of(&p);
  Bkz3Session* second = NULL;
  CHECK_EQ(bkz3_ios_session_create(&c, &second), -13);
  CHECK_EQ(second == NULL, 1);
  CHECK_EQ(bkz3_ios_session_abandon(s), 0); /* never started: freed at once */
  CHECK_EQ(bkz3_ios_session_create(&c, &second), 0);
  CHECK_EQ(bkz3_ios_session_destroy(second), 0);
}

static void test_setters(void) {
  Bkz3Session* s = create_default();
  char font[512];
  path_of(font, sizeof font, "save/font.ttf");
  CHECK_EQ(bkz3_ios_session_set_text_scale(s, 3.0f), 0);
  CHECK_EQ(bkz3_ios_session_set_text_scale(s, NAN), -1);
  CHECK_EQ(bkz3_ios_session_set_text_scale(s, INFINITY), -1);
  CHECK_EQ(bkz3_ios_session_set_text_scale(s, 0.0f), -1);
  CHECK_EQ(bkz3_ios_session_set_text_scale(NULL, 1.0f), -1);
  /* The setter takes save/font.ttf, the very place that create refuses as font_path in the folder
     rules. */
  CHECK_EQ(bkz3_ios_session_set_custom_font(s, font, 1, NULL), 0);
  CHECK_EQ(bkz3_ios_session_set_custom_font(s, "/nonexistent/x.woff", 0, NULL), -14);
  CHECK_EQ(bkz3_ios_session_set_custom_font(s, NULL, 0, NULL), 0);
  CHECK_EQ(bkz3_ios_session_destroy(s), 0);
}

static void test_lifecycle_without_engine(void) {
  Bkz3Session* s = create_default();
  SessionInfo info;
  SessionError err;
  memset(&info, 0, sizeof info);
  info.size = sizeof info;
  CHECK_EQ(bkz3_ios_session_join(s, 0), 0); /* no thread */
  CHECK_EQ(bkz3_ios_session_start(s), 0);
  CHECK_EQ(bkz3_ios_session_start(s), -2);
  /* The run may already have ended by itself, but destroy still demands a join after a start. */
  CHECK_EQ(bkz3_ios_session_destroy(s), -2); /* not joined */
  /* The join must come before the status reads below: until the thread has ended, state, exit
     status and errors can still change. */
  CHECK_EQ(bkz3_ios_session_join(s, 10000), 0);
  CHECK_EQ(bkz3_ios_session_get_info(s, &info), 0);
  /* The game folder holds no game: the run fails and says so. */
  CHECK_EQ(info.state, BKZ3_SESSION_STATE_FAILED);
  CHECK_EQ(info.exit_status, 1);
  CHECK_EQ(info.last_message_kind, BKZ3_MESSAGE_FATAL);
  memset(&err, 0, sizeof err);
  err.size = sizeof err;
  CHECK_EQ(bkz3_ios_session_get_error(s, 0, &err), 0);
  /* Compares the first 31 characters, the full length of this literal, so more text may follow it. */
  CHECK_EQ(strncmp(err.text, "Error: Couldn't find KZ3WIN.INI", 31), 0);
  /* Valid indexes run from 0 to count - 1. With one error, count is 1 and index 1 answers 4,
     nothing there. */
  CHECK_EQ(bkz3_ios_session_get_error(s, err.count, &err), 4);
  CHECK_EQ(bkz3_ios_session_request_stop(s), 0);
  CHECK_EQ(bkz3_ios_session_get_info(s, &info), 0);
  CHECK_EQ(info.state, BKZ3_SESSION_STATE_FAILED); /* terminal stays */
  {
    KeyEvent k = {sizeof(KeyEvent), 40, 1, 0};
    /* The same event gives 2 before a start, as test_input_checks shows, and 3 once the Session
       has ended. */
    CHECK_EQ(bkz3_ios_session_key(s, &k), 3);
  }
  CHECK_EQ(bkz3_ios_session_destroy(s), 0);

  /* A stop before start ends the Session without a thread. */
  s = create_default();
  CHECK_EQ(bkz3_ios_session_request_stop(s), 0);
  CHECK_EQ(bkz3_ios_session_get_info(s, &info), 0);
  CHECK_EQ(info.state, BKZ3_SESSION_STATE_EXITED);
  CHECK_EQ(bkz3_ios_session_start(s), -2);
  CHECK_EQ(bkz3_ios_session_destroy(s), 0);
}

/* The Session is never started, so a well-formed event gets 2, not now. A malformed one still gets
   -1, which shows that arguments are checked before the state. */
static void test_input_checks(void) {
  Bkz3Session* s = create_default();
  KeyEvent k = {sizeof(KeyEvent), 40, 1, 0};
  PointerEvent ptr = {sizeof(PointerEvent), 1, 1.0f, 2.0f, 0, 0, 0, 0};
  CHECK_EQ(bkz3_ios_session_key(s, &k), 2); /* not started */
  k.scancode = 3;
  CHECK_EQ(bkz3_ios_session_key(s, &k), -1);
  k.scancode = 232;
  CHECK_EQ(bkz3_ios_session_key(s, &k), -1);
  /* A third outcome: 68 is refused with -5, unsupported, where 3 and 232 are malformed with -1. */
  k.scancode = 68;
  CHECK_EQ(bkz3_ios_session_key(s, &k), -5);
  /* Good values are put back before the next field is damaged, so each refusal has a single cause. */
  k.scancode = 40;
  k.down = 2;
  CHECK_EQ(bkz3_ios_session_key(s, &k), -1);
  k.down = 1;
  k.size = 15;
  CHECK_EQ(bkz3_ios_session_key(s, &k), -1);
  CHECK_EQ(bkz3_ios_session_key(s, NULL), -1);
  CHECK_EQ(bkz3_ios_session_key(NULL, &k), -1);
  CHECK_EQ(bkz3_ios_session_pointer(s, &ptr), 2);
  ptr.x = NAN;
  CHECK_EQ(bkz3_ios_session_pointer(s, &ptr), -1);
  ptr.x = 1.0f;
  ptr.a = 16384.5f;
  CHECK_EQ(bkz3_ios_session_pointer(s, &ptr), -1);
  ptr.a = 0;
  ptr.type = 2;
  CHECK_EQ(bkz3_ios_session_pointer(s, &ptr), -1);
  /* The byte 0xFF never occurs in valid UTF-8, so the text is refused although its first byte is
     fine. */
  CHECK_EQ(bkz3_ios_session_text(s, "a\xff", 2), -1);
  /* Plain ASCII, so only its length of 32 bytes can be the reason for the refusal. */
  CHECK_EQ(bkz3_ios_session_text(s, "abcdefghijklmnopqrstuvwxyz012345", 32), -1);
  CHECK_EQ(bkz3_ios_session_text(s, NULL, 1), -1);
  /* Valid text while nothing asks for text input: not now. */
  CHECK_EQ(bkz3_ios_session_text(s, "a", 1), 2);
  CHECK_EQ(bkz3_ios_session_action(s, 4, 1), -5); /* no Backspace for vexa */
  CHECK_EQ(bkz3_ios_session_action(s, 1, 2), -1);
  CHECK_EQ(bkz3_ios_session_action(s, 1, 1), 2);
  CHECK_EQ(bkz3_ios_session_hook(s, 1), -5);
  CHECK_EQ(bkz3_ios_session_lifecycle(s, 7), -1);
  CHECK_EQ(bkz3_ios_session_lifecycle(s, 2), 0);
  CHECK_EQ(bkz3_ios_session_lifecycle(s, 1), 0);
  CHECK_EQ(bkz3_ios_session_reset_input(s), 0);
  CHECK_EQ(bkz3_ios_session_destroy(s), 0);
}

static void test_status_exports(void) {
  Bkz3Session* s = create_default();
  SessionInfo info;
  FrameTiming ft;
  SessionError err;
  RenderingRequest req = {sizeof(RenderingRequest), 1, 60, 0};
  RenderingState st;
  /* The 9s are there to be overwritten: the zeros checked below show that the call stores both
     values even when there is no line to copy. */
  uint64_t id = 0, len = 9, serial = 9;
  char line[8];

  memset(&info, 0, sizeof info);
  info.size = 79;
  CHECK_EQ(bkz3_ios_session_get_info(s, &info), -1);
  info.size = 80;
  CHECK_EQ(bkz3_ios_session_get_info(s, &info), 0);
  CHECK_EQ(info.state, BKZ3_SESSION_STATE_CREATED);
  CHECK_EQ(info.flags, 0);

  CHECK_EQ(bkz3_ios_session_copy_recent_line(s, line, sizeof line, &len, &serial), 4);
  CHECK_EQ(len, 0);
  CHECK_EQ(serial, 0);
  CHECK_EQ(bkz3_ios_session_copy_recent_line(s, NULL, 4, &len, &serial), -1);

  memset(&ft, 0, sizeof ft);
  ft.size = 40;
  CHECK_EQ(bkz3_ios_session_take_frame_timing(s, &ft), 0);
  CHECK_EQ(ft.presented_frames, 0);
  ft.size = 39;
  CHECK_EQ(bkz3_ios_session_take_frame_timing(s, &ft), -1);

  memset(&err, 0, sizeof err);
  err.size = sizeof err;
  CHECK_EQ(bkz3_ios_session_get_error(s, 0, &err), 4);
  err.size = 16;
  CHECK_EQ(bkz3_ios_session_get_error(s, 0, &err), -1);

  /* Request ids start at 1. While request 1 is pending, a second gets -13 and its id is set to 0,
     so a host cannot mistake the old id for a new one. */
  CHECK_EQ(bkz3_ios_session_set_rendering(s, &req, &id), 0);
  CHECK_EQ(id, 1);
  CHECK_EQ(bkz3_ios_session_set_rendering(s, &req, &id), -13);
  CHECK_EQ(id, 0);
  CHECK_EQ(bkz3_ios_session_cancel_rendering(s, 1), 0);
  memset(&st, 0, sizeof st);
  st.size = sizeof st;
  CHECK_EQ(bkz3_ios_session_get_rendering(s, &st), 0);
  CHECK_EQ(st.status, BKZ3_RENDERING_CANCELED_BY_HOST);
  CHECK_EQ(st.completed_request_id, 1);
  /* Request 1 is already completed, so cancelling it again finds nothing, 4. Id 2 was never given
     out, so it is an invalid argument, -1. */
  CHECK_EQ(bkz3_ios_session_cancel_rendering(s, 1), 4);
  CHECK_EQ(bkz3_ios_session_cancel_rendering(s, 2), -1);
  req.view_mode = 3;
  CHECK_EQ(bkz3_ios_session_set_rendering(s, &req, &id), -1);
  /* Back to an accepted mode, so that the fps_limit of 241 alone causes the next refusal. */
  req.view_mode = 0;
  req.fps_limit = 241;
  CHECK_EQ(bkz3_ios_session_set_rendering(s, &req, &id), -1);

  /* The answer 1 is valid but no quit question is open, hence -2. The answer 2 is malformed and
     gets -1 in the same state. */
  CHECK_EQ(bkz3_ios_session_reply_quit(s, 1, 1), -2);
  CHECK_EQ(bkz3_ios_session_reply_quit(s, 1, 2), -1);

  /* The switches reach the platform layer. */
  CHECK_EQ(bkz3_ios_session_set_virtual_mouse_active(s, 2), -1);
  CHECK_EQ(bkz3_ios_session_set_virtual_mouse_active(s, 1), 0);
  CHECK_EQ(bkz3_ios_session_set_pointer_cursor_active(s, 1), 0);
  CHECK_EQ(bkz3_ios_session_set_pointer_cursor_active(s, 0), 0);
  CHECK_EQ(bkz3_ios_session_set_virtual_mouse_active(s, 0), 0);
  CHECK_EQ(bkz3_ios_session_request_stop(s), 0);
  CHECK_EQ(bkz3_ios_session_set_virtual_mouse_active(s, 1), 3);
  /* `req` still holds the fps_limit of 241 that gave -1 above. Getting 3 now shows that an ended
     Session is reported before the request is examined. */
  CHECK_EQ(bkz3_ios_session_set_rendering(s, &req, &id), 3);
  CHECK_EQ(bkz3_ios_session_destroy(s), 0);
}

/* A host window that only counts the engine's references to it. */
static int g_window_refs = 0;
static void window_acquire(void* ctx) { (void)ctx; ++g_window_refs; }
static void window_release(void* ctx) { (void)ctx; --g_window_refs; }
static int32_t window_width(void* ctx) { (void)ctx; return 320; }
static int32_t window_height(void* ctx) { (void)ctx; return 200; }
static int32_t window_geometry(void* ctx, int32_t w, int32_t h, int32_t f) {
  (void)ctx, (void)w, (void)h, (void)f;
  return 0;
}
/* Fails without touching `out`, so this window never hands over a buffer to draw into. */
static int32_t window_lock(void* ctx, Kz3WindowBuffer* out) {
  (void)ctx, (void)out;
  return -1;
}
static int32_t window_post(void* ctx) { (void)ctx; return 0; }
/* Filled by position: the table's size, then 1, then the callbacks in the order the struct
   declares them. */
static const Kz3NativeWindowOps g_window_ops = {
    sizeof(Kz3NativeWindowOps), 1, window_acquire, window_release,
    window_width, window_height, window_geometry, window_lock, window_post};

/* Follows one view from attach to detach and watches g_window_refs go from 0 to 1 and back. The
   window is a local, so the Session must let go of it before this returns. */
static void test_capture_and_view(void) {
  Bkz3Session* s = create_default();
  CaptureInfo ci;
  uint64_t size = 7;
  Kz3NativeWindow window;
  memset(&ci, 0, sizeof ci);
  /* Leaves ops NULL, so the first attach meets a window without operations and gives -2, while a
     NULL window gives -1. */
  memset(&window, 0, sizeof window);
  ci.size = sizeof ci;
  CHECK_EQ(bkz3_ios_session_request_capture(s), 2); /* nothing presents */
  CHECK_EQ(bkz3_ios_session_wait_capture(s, 0), 2);
  CHECK_EQ(bkz3_ios_session_copy_capture(s, &ci, NULL, 0, &size), 2);
  CHECK_EQ(size, 0);
  ci.size = 23;
  CHECK_EQ(bkz3_ios_session_copy_capture(s, &ci, NULL, 0, &size), -1);
  CHECK_EQ(bkz3_ios_session_attach_view(s, NULL), -1);
  CHECK_EQ(bkz3_ios_session_attach_view(s, &window), -2); /* no operations */
  CHECK_EQ(bkz3_ios_session_detach_view(s), 0);
  window.ops = &g_window_ops;
  CHECK_EQ(bkz3_ios_session_attach_view(s, &window), 0);
  CHECK_EQ(g_window_refs, 1);
  CHECK_EQ(bkz3_ios_session_attach_view(s, &window), -2); /* one view */
  CHECK_EQ(bkz3_ios_session_refresh_view(s), 2);          /* nothing presents */
  /* An attached view blocks destroy even though the Session never started; the same call succeeds
     at the end, after the detach. */
  CHECK_EQ(bkz3_ios_session_destroy(s), -2);              /* view attached */
  CHECK_EQ(bkz3_ios_session_detach_view(s), 0);
  CHECK_EQ(g_window_refs, 0);
  CHECK_EQ(bkz3_ios_session_detach_view(s), 0);
  CHECK_EQ(bkz3_ios_session_lifecycle(s, 6), 0);
  CHECK_EQ(bkz3_ios_session_destroy(s), 0);
}

/* Handles that were never Sessions must give -1. The odd address points at nothing this program
   made, so a call that read through it would probably crash instead of answering. */
static void test_garbage_handles(void) {
  Bkz3Session* odd = (Bkz3Session*)(uintptr_t)0x1001;
  KeyEvent k = {sizeof(KeyEvent), 40, 1, 0};
  CHECK_EQ(bkz3_ios_session_start(NULL), -1);
  CHECK_EQ(bkz3_ios_session_key(odd, &k), -1);
  CHECK_EQ(bkz3_ios_session_destroy(odd), -1);
  CHECK_EQ(bkz3_ios_session_abandon(NULL), -1);
  CHECK_EQ(bkz3_ios_session_join(NULL, 0), -1);
  CHECK_EQ(bkz3_ios_session_request_capture(NULL), -1);
}

/* Sessions that play no movie never bring FFmpeg into the process. */
static void test_no_movie_library_loaded(void) {
  /* Linux lists each file mapped into the process here, loaded libraries included. The result
     covers only what has run so far, so this test belongs after those that create Sessions. */
  FILE* f = fopen("/proc/self/maps", "r");
  char line[4096];
  int found = 0;
  CHECK(f != NULL);
  if (!f) return;
  while (fgets(line, sizeof line, f))
    if (strstr(line, "libavformat") || strstr(line, "libavcodec")) found = 1;
  fclose(f);
  CHECK(!found);
}

/* Builds the tree with parents before children, since mkdir makes one level at a time. A setup
   failure returns 2; otherwise finish decides between 0 and 1. */
int main(void) {
  char p[600];
  if (make_root("kz3-session-c") != 0) return 2;
  make_dir("game");
  make_dir("game/sub");
  make_dir("save");
  make_dir("save/sub");
  make_dir("save/CustomFonts");
  make_dir("res");
  make_dir("res/sub");
  make_dir("log");
  make_file("plain");
  make_file("game/KZ3.INI");
  make_file("res/font.ttf");
  make_file("save/font.ttf");
  make_file("save/CustomFonts/font.ttf");
  {
    char target[512];
    path_of(target, sizeof target, "save");
    path_of(p, sizeof p, "savelink");
    /* The target is an absolute path, so the link resolves the same way from any current
       directory. */
    if (symlink(target, p) != 0) return 2;
    path_of(target, sizeof target, "log");
    path_of(p, sizeof p, "loglink");
    if (symlink(target, p) != 0) return 2;
  }

  /* The tests share one process and one tree, so each must end with no Session alive, or the next
     create gives -13. */
  test_record_checks();
  test_folder_rules();
  test_one_session();
  test_setters();
  test_lifecycle_without_engine();
  test_input_checks();
  test_status_exports();
  test_capture_and_view();
  test_garbage_handles();
  test_no_movie_library_loaded();

  return finish();
}
