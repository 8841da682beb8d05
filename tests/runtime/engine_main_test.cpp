// Engine main end to end, through the exported session functions on a real
// engine thread: the internal command line on temporary game folders, and a
// stand-in Engine that opens a window through the facade and loops on the
// poll hook (input, capture, stop, restart, rendering requests, menus).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <string>
#include <vector>

#include "runtime/engine_main.h"
#include "runtime/session_hooks.h"
#include "test_engine.h"
#include "support/unbuilt_module.h"
#include "support/unbuilt_runtime.h"

namespace kz3::test {
namespace {

TEST_F(EngineMain, AFolderWithoutIniFailsWithTheUsage) {
  char before[4096];
  // The working directory belongs to the whole process, so a change made on the engine thread
  // would show here too; it has to be read before the session starts.
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  start();
  // Join returns 0 although the run failed: it tells only that the thread ended in time. The
  // failure itself is read from the state and the exit status.
  ASSERT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
  const SessionInfo info = info_of(h.get());
  EXPECT_EQ(info.state, BKZ3_SESSION_STATE_FAILED);
  EXPECT_EQ(info.exit_status, 1);
  EXPECT_EQ(info.last_message_kind, BKZ3_MESSAGE_FATAL);
  // The host's text is compared whole, so its final newline counts. The log is only searched,
  // because it holds the usage as well.
  EXPECT_EQ(error_text_of(h.get()), "Error: Couldn't find KZ3WIN.INI (not a game directory?)\n");
  const std::string log = tree.read(tree.log());
  EXPECT_NE(log.find("Usage: kz3 [options] [inifile-or-directory]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Error: Couldn't find KZ3WIN.INI"), std::string::npos);
  // The working directory is restored.
  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after);
}

TEST_F(EngineMain, WithoutItsGameModuleTheRunSaysWhatIsMissing) {
  // Declared at the top of the body, this object is destroyed only after the join has returned, so
  // it covers the whole run.
  const kz3::testing::UnbuiltModule unbuilt(GameId::Selvarinth);
  tree.touch("game/KZ3WIN.INI", "[CONFIG]\r\n");
  cs.profile = "selvarinth";
  start();
  ASSERT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
  const SessionInfo info = info_of(h.get());
  EXPECT_EQ(info.state, BKZ3_SESSION_STATE_FAILED);
  EXPECT_EQ(info.exit_status, 1);
  // The host gets a sentence naming the game with the error name in brackets, while the log has
  // the same error name on a line of its own.
  EXPECT_EQ(error_text_of(h.get()),
            "The game module of \"selvarinth\" is not built (UnsupportedGame)");
  EXPECT_NE(tree.read(tree.log()).find("KZ3 runtime failure: UnsupportedGame\n"),
            std::string::npos);
}

TEST_F(EngineMain, SpecialProfilesNameTheMissingRuntime) {
  using kz3::testing::UnbuiltRuntime;
  // Four objects serve five profiles, because classic-pc98 and vadizi both need the LegacyPlatform
  // runtime.
  const UnbuiltRuntime brenn95(ProfileRuntime::NativeAssembly);
  const UnbuiltRuntime tavernoki2(ProfileRuntime::NativeTactics);
  const UnbuiltRuntime classic(ProfileRuntime::LegacyPlatform);
  const UnbuiltRuntime selvarinth(ProfileRuntime::Selvarinth2021);
  struct Case {
    const char* profile;
    const char* text;
  };
  const Case cases[] = {
      {"brenn95", "The native assembly runtime for profile \"brenn95\" is not built"},
      {"tavernoki2", "The native tactics runtime for profile \"tavernoki2\" is not built"},
      {"classic-pc98",
       "The legacy-platform interpreter for profile \"classic-pc98\" is not built"},
      {"vadizi", "The legacy-platform interpreter for profile \"vadizi\" is not built"},
      {"selvarinth-2021",
       "The selvarinth-2021 runtime for profile \"selvarinth-2021\" is not built"},
  };
  // No INI is written for these profiles, yet the expected text is about the runtime: the choice
  // of runtime comes before the search for KZ3WIN.INI.
  for (const Case& c : cases) {
    cs.profile = c.profile;
    start();
    ASSERT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
    const SessionInfo info = info_of(h.get());
    EXPECT_EQ(info.state, BKZ3_SESSION_STATE_FAILED) << c.profile;
    EXPECT_EQ(error_text_of(h.get()), std::string(c.text) + " (Unimplemented)");
    // The same handle is filled again by the next round's start, so the finished session is let go
    // first.
    h.release();
  }
}

TEST_F(EngineMain, StopBeforeTheNormalPathEndsWithoutRunningMain) {
  TestEngineScope scope;
  tree.touch("game/KZ3WIN.INI", "[CONFIG]\r\n");
  // This body runs on the engine thread and calls engine_main itself, so the stop is certain to be
  // in place before engine_main begins. A stop sent from the test thread would race with the
  // start-up.
  EngineBody body([](Session& s) {
    {
      // The inner block ends the lock before engine_main is called, so the run does not go on with
      // the session mutex held.
      HostLock lock(s.mutex);
      s.stop_requested = 1;
      session_mark_poll_pending(s);
    }
    return engine_main(s);
  });
  start();
  ASSERT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
  EXPECT_EQ(info_of(h.get()).state, BKZ3_SESSION_STATE_EXITED);
  EXPECT_EQ(info_of(h.get()).exit_status, 0);
  EXPECT_EQ(test_engine().runs.load(), 0);
}

TEST_F(EngineMain, RunsTheEngineTakesInputCapturesAndStops) {
  TestEngineScope scope;
  start_running();
  Session& s = h.s();
  EXPECT_EQ(test_engine().state_at_start[0].load(), SessionState::Booting);
  const SessionInfo running = info_of(h.get());
  EXPECT_EQ(running.surface_width, 640u);
  EXPECT_EQ(running.surface_height, 480u);
  EXPECT_NE(running.window_id, 0u);

  // A key arrives as a tagged SDL key event with the key code of its scan code.
  const KeyEvent key{sizeof(KeyEvent), 40, 1, 0};
  // The number 40 serves twice: it is SDL_SCANCODE_RETURN, checked on the event below, and the
  // index into the session's key_states.
  ASSERT_EQ(bkz3_ios_session_key(h.get(), &key), 0);
  ASSERT_TRUE(wait_until([&] { return !events_of(SDL_KEYDOWN).empty(); }));
  const SDL_Event kd = events_of(SDL_KEYDOWN).front();
  EXPECT_TRUE(tagged(kd));
  EXPECT_EQ(kd.key.keysym.scancode, SDL_SCANCODE_RETURN);
  EXPECT_EQ(kd.key.keysym.sym, SDLK_RETURN);
  EXPECT_EQ(kd.key.windowID, running.window_id);
  // The key state is a record apart from the event, so the arrival of the event does not prove it
  // is set yet; it gets its own wait.
  EXPECT_TRUE(wait_for(s, [&] { return s.key_states[40] == 1; }));

  // A pointer press at logical (100, 50) warps there and presses button 1.
  const PointerEvent press{sizeof(PointerEvent), 2, 100.0f, 50.0f, 0, 0, 1, 0};
  ASSERT_EQ(bkz3_ios_session_pointer(h.get(), &press), 0);
  ASSERT_TRUE(wait_until([&] { return !events_of(SDL_MOUSEBUTTONDOWN).empty(); }));
  const SDL_Event bd = events_of(SDL_MOUSEBUTTONDOWN).front();
  EXPECT_TRUE(tagged(bd));
  EXPECT_EQ(bd.button.button, 1);
  EXPECT_EQ(bd.button.x, 100);
  EXPECT_EQ(bd.button.y, 50);
  // The warp comes before the press, so once the press has arrived the motion must be there too
  // and needs no wait.
  EXPECT_FALSE(events_of(SDL_MOUSEMOTION).empty());
  EXPECT_GT(test_engine().dirty_marks.load(), 0);

  // A capture forces a present and returns the frame's pixels.
  ASSERT_EQ(bkz3_ios_session_request_capture(h.get()), 0);
  ASSERT_EQ(bkz3_ios_session_wait_capture(h.get(), 10000), 0);
  CaptureInfo ci{};
  ci.size = sizeof ci;
  // The buffer is exactly one frame: a stride of 640 * 4 = 2560 bytes times 480 rows gives 1228800
  // bytes, the same number the copy must report in got.
  std::vector<uint8_t> px(640 * 480 * 4);
  uint64_t got = 0;
  ASSERT_EQ(bkz3_ios_session_copy_capture(h.get(), &ci, px.data(), px.size(), &got), 0);
  EXPECT_EQ(ci.width, 640u);
  EXPECT_EQ(ci.height, 480u);
  EXPECT_EQ(ci.stride, 2560u);
  EXPECT_GE(ci.serial, 1u);
  EXPECT_EQ(got, px.size());
  // Three pixels are sampled: the first, the one at byte 614400 = 240 * 2560, which starts the
  // middle row, and the last. Each offset is a multiple of 4, so i to i + 3 stay within one pixel.
  for (size_t i : {size_t{0}, px.size() / 2, px.size() - 4}) {
    EXPECT_EQ(px[i], 0xCC) << i;
    EXPECT_EQ(px[i + 1], 0x66) << i;
    EXPECT_EQ(px[i + 2], 0x33) << i;
    EXPECT_EQ(px[i + 3], 0xFF) << i;
  }

  stop_and_join();
  const SessionInfo done = info_of(h.get());
  EXPECT_EQ(done.state, BKZ3_SESSION_STATE_EXITED);
  EXPECT_EQ(done.exit_status, 0);
  EXPECT_EQ(done.surface_handle, 0u);
  EXPECT_EQ(error_text_of(h.get()), "");
}

TEST_F(EngineMain, ARestartRequestRunsTheGameAgain) {
  TestEngineScope scope;
  test_engine().restart_once = true;
  start_running();
  // The count is read without a wait, which relies on start_running returning only after the
  // second run has begun.
  EXPECT_EQ(test_engine().runs.load(), 2);
  // The second run begins with the Session back in booting.
  EXPECT_EQ(test_engine().state_at_start[1].load(), SessionState::Booting);
  EXPECT_EQ(h.s().restart_requested, 0);
  stop_and_join();
  EXPECT_EQ(info_of(h.get()).state, BKZ3_SESSION_STATE_EXITED);
}

TEST_F(EngineMain, PointerMappingClampsAndFollowsForeignMoves) {
  TestEngineScope scope;
  start_running();
  Session& s = h.s();
  // The lambda returns nothing because ASSERT needs a void function. A failed ASSERT leaves only
  // the lambda, and the test body goes on with its next check.
  auto send = [&](uint32_t type, float x, float y, float a, float b) {
    const uint64_t polls = info_of(h.get()).poll_count;
    const PointerEvent p{sizeof(PointerEvent), type, x, y, a, b, 0, 0};
    ASSERT_EQ(bkz3_ios_session_pointer(h.get(), &p), 0);
    // Two more polls: the entry has been injected.
    ASSERT_TRUE(wait_for(s, [&] { return s.poll_count >= polls + 2; }));
  };
  // Both values lie outside the 640 by 480 surface: x rises from -5 to 0, and y falls from 10000
  // to 479, the last row.
  send(1, -5.0f, 10000.0f, 0, 0);
  {
    HostLock lock(s.mutex);
    EXPECT_EQ(s.pointer_x, 0.0f);
    EXPECT_EQ(s.pointer_y, 479.0f);
  }
  int32_t mx = -1, my = -1;
  // The clamped position must reach the platform's pointer as well as the session's own fields;
  // otherwise the two would disagree about where the next relative move starts.
  platform_get_mouse_state(&mx, &my);
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(my, 479);

  // Something else moves the platform pointer: a relative move starts there.
  SDL_Window* window = nullptr;
  ASSERT_TRUE(platform_get_current_window(&window, nullptr, nullptr, nullptr));
  platform_warp_mouse(window, 200, 100);
  // From the foreign position this gives 200 + 10 = 210 and 100 + 5 = 105. Had the session gone on
  // from its own stored 0 and 479, x would come out as 10.
  send(6, 0, 0, 10.0f, 5.0f);
  {
    HostLock lock(s.mutex);
    EXPECT_EQ(s.pointer_x, 210.0f);
    EXPECT_EQ(s.pointer_y, 105.0f);
  }
  // A wheel keeps the position and pushes the amounts cut toward zero.
  send(5, 0, 0, 1.9f, -2.7f);
  ASSERT_FALSE(events_of(SDL_MOUSEWHEEL).empty());
  const SDL_Event w = events_of(SDL_MOUSEWHEEL).back();
  // Rounding to the nearest whole number would give 2 and -3 here, so these values tell cutting
  // from rounding.
  EXPECT_EQ(w.wheel.x, 1);
  EXPECT_EQ(w.wheel.y, -2);
  {
    HostLock lock(s.mutex);
    EXPECT_EQ(s.pointer_x, 210.0f);
  }
  stop_and_join();
}

TEST_F(EngineMain, RenderingRequestsAppliedFailedAndCanceled) {
  TestEngineScope scope;
  start_running();
  Session& s = h.s();
  const RenderingRequest req{sizeof(RenderingRequest), 2, 30, 0};
  uint64_t id = 0;
  ASSERT_EQ(bkz3_ios_session_set_rendering(h.get(), &req, &id), 0);
  RenderingState st{};
  st.size = sizeof st;
  // The wait is for this request's id and not for a status, since a status may still belong to an
  // earlier request. EXPECT is used inside because ASSERT cannot be used in a lambda that returns
  // a value.
  ASSERT_TRUE(wait_until([&] {
    EXPECT_EQ(bkz3_ios_session_get_rendering(h.get(), &st), 0);
    return st.completed_request_id == id;
  }));
  EXPECT_EQ(st.status, BKZ3_RENDERING_APPLIED);
  EXPECT_EQ(st.applied.view_mode, 2u);
  EXPECT_EQ(st.applied.fps_limit, 30u);
  EXPECT_TRUE(wait_for(s, [&] { return s.target_fps == 30; }));

  // A view mode the platform refuses: the request fails, the old settings
  // stay, and the log says why.
  {
    HostLock lock(s.mutex);
    // The request is written straight into the session instead of going through the exported
    // setter. The id is raised first so that it is new, and id, settings and flag change under one
    // lock, so the engine thread cannot pick up half a request.
    s.rendering.pending_request_id = ++s.rendering.last_request_id;
    s.rendering.pending_settings = {7, 60};
    s.rendering.request_pending = 1;
    session_mark_poll_pending(s);
    id = s.rendering.pending_request_id;
    s.cond.broadcast();
  }
  ASSERT_TRUE(wait_until([&] {
    EXPECT_EQ(bkz3_ios_session_get_rendering(h.get(), &st), 0);
    return st.completed_request_id == id;
  }));
  EXPECT_EQ(st.status, BKZ3_RENDERING_APPLY_FAILED);
  // Neither half of the refused {7, 60} is kept: the limit stays at 30 together with view mode 2,
  // so a request applies as a whole or not at all.
  EXPECT_EQ(st.applied.view_mode, 2u);
  EXPECT_EQ(st.applied.fps_limit, 30u);
  EXPECT_NE(tree.read(tree.log()).find("Screen filter application failed: "), std::string::npos);

  // Paused, a request is applied by the pause loop before the game resumes.
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), BKZ3_LIFECYCLE_PAUSE), 0);
  // The request may be sent only once the state is Paused; sent earlier, it could be taken by an
  // ordinary poll and the pause loop would go untested.
  ASSERT_TRUE(wait_for(s, [&] { return s.state == SessionState::Paused; }));
  const RenderingRequest req2{sizeof(RenderingRequest), 1, 0, 0};
  ASSERT_EQ(bkz3_ios_session_set_rendering(h.get(), &req2, &id), 0);
  ASSERT_TRUE(wait_until([&] {
    EXPECT_EQ(bkz3_ios_session_get_rendering(h.get(), &st), 0);
    return st.completed_request_id == id;
  }));
  EXPECT_EQ(st.status, BKZ3_RENDERING_APPLIED);
  // The request is complete and the session is still paused, so applying settings does not resume
  // the game.
  EXPECT_EQ(info_of(h.get()).state, BKZ3_SESSION_STATE_PAUSED);

  // The stop is sent while the session is paused, so it also has to get through the pause loop for
  // the join to succeed.
  stop_and_join();
  EXPECT_EQ(info_of(h.get()).state, BKZ3_SESSION_STATE_EXITED);
}

TEST_F(EngineMain, GameMenuRequestsReachTheMenuOrSayWhyNot) {
  TestEngineScope scope;
  cs.profile = "brenn";
  start_running();
  Session& s = h.s();
  // The menu opens: nothing to tell the host.
  test_engine().menu_opens = true;
  ASSERT_EQ(bkz3_ios_session_hook(h.get(), 1), 0);
  ASSERT_TRUE(wait_until([&] { return test_engine().menu_calls.load() == 1; }));
  // The menu call is counted while the hook may still be in progress. Only when both fields are 0
  // does an error count of 0 mean that nothing was reported, rather than not yet.
  ASSERT_TRUE(wait_for(s, [&] { return s.hook_active == 0 && s.hook_pending == 0; }));
  EXPECT_EQ(info_of(h.get()).error_count, 0u);

  // Hook 2 with no popup menu open becomes a game-menu request; the menu
  // declines to open and the host hears why.
  test_engine().menu_opens = false;
  ASSERT_EQ(bkz3_ios_session_hook(h.get(), 2), 0);
  // The counter runs on from the first request, so the second call brings it to 2.
  ASSERT_TRUE(wait_until([&] { return test_engine().menu_calls.load() == 2; }));
  ASSERT_TRUE(wait_for(s, [&] { return s.hook_active == 0 && s.error_count > 0; }));
  EXPECT_EQ(error_text_of(h.get()), "Game menu is unavailable in the current game state.");
  EXPECT_EQ(info_of(h.get()).last_message_kind, BKZ3_MESSAGE_NOTICE);
  stop_and_join();
  // A notice is no failure.
  EXPECT_EQ(info_of(h.get()).state, BKZ3_SESSION_STATE_EXITED);
}

TEST_F(EngineMain, ArgumentsCarryTheProfileFontAndPositionalPath) {
  SessionCreateConfig c = cs.make();
  ASSERT_EQ(bkz3_ios_session_create(&c, h.out()), 0);
  Session& s = h.s();
  std::string_view args[kSessionMainArgsMax];
  // The session is created but not started: the list is built from its configuration alone. The
  // profile is the default of the config strings, as this case sets none.
  size_t n = engine_main_args(s, args);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(args[0], "bkz3-ios");
  EXPECT_EQ(args[1], "--game");
  EXPECT_EQ(args[2], "vexa");
  EXPECT_EQ(args[3], tree.path("game"));
  h.release();

  tree.touch("game/KZ3.INI");
  tree.touch("res/a.ttf");
  tree.touch("res/b.ttf");
  cs.config = tree.path("game/KZ3.INI");
  cs.font = tree.path("res/a.ttf");
  c = cs.make();
  ASSERT_EQ(bkz3_ios_session_create(&c, h.out()), 0);
  const std::string custom = tree.path("res/b.ttf");
  ASSERT_EQ(bkz3_ios_session_set_custom_font(h.get(), custom.c_str(), 1, nullptr), 0);
  // The count grows from 4 to 6 by the --font pair only. The custom font takes the place of a.ttf,
  // and the configuration file takes the place of the folder as the last argument.
  n = engine_main_args(h.s(), args);
  ASSERT_EQ(n, 6u);
  EXPECT_EQ(args[3], "--font");
  EXPECT_EQ(args[4], custom);
  EXPECT_EQ(args[5], tree.path("game/KZ3.INI"));
}

// A tool's own argument list replaces the profile's, and runs the normal
// path even for a profile of a special runtime.
TEST_F(EngineMain, AToolsArgumentListReplacesTheProfilesAndRunsTheNormalPath) {
  const kz3::testing::UnbuiltModule unbuilt(GameId::Selvarinth);
  tree.touch("game/KZ3WIN.INI", "[CONFIG]\r\n");
  cs.profile = "brenn95";
  SessionCreateConfig c = cs.make();
  ASSERT_EQ(bkz3_ios_session_create(&c, h.out()), 0);
  // The views in the list do not own their text, so the path is kept in a named string that
  // outlives the run.
  const std::string game = tree.path("game");
  const std::string_view list[] = {"kz3-main", "--game", "selvarinth", game};
  ASSERT_EQ(session_set_main_args(h.get(), list), 0);
  std::string_view args[kSessionMainArgsMax];
  ASSERT_EQ(engine_main_args(h.s(), args), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(args[i], list[i]);

  ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
  ASSERT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
  EXPECT_EQ(info_of(h.get()).state, BKZ3_SESSION_STATE_FAILED);
  // The text names selvarinth from the list. Had the brenn95 profile decided, the run would have
  // ended with the message about the native assembly runtime.
  EXPECT_EQ(error_text_of(h.get()),
            "The game module of \"selvarinth\" is not built (UnsupportedGame)");
  // Once started, the list is fixed.
  EXPECT_EQ(session_set_main_args(h.get(), list), BKZ3_SESSION_WRONG_STATE);
}

// ostrel has no profile: a tool names it on its own argument list, and
// engine main admits it only when the tool opened the experimental seam.
TEST_F(EngineMain, OstrelRunsOnlyThroughTheExperimentalSeam) {
  const kz3::testing::UnbuiltModule unbuilt(GameId::Ostrel);
  tree.touch("game/KZ3WIN.INI", "[CONFIG]\r\n");
  const std::string game = tree.path("game");
  const std::string_view list[] = {"kz3-main", "--game", "ostrel", game};
  // The same list is run twice with only the switch changed, so the different texts can come from
  // nothing else. Both runs fail with status 1, which makes the text the only thing that tells
  // them apart.
  for (const bool admit : {false, true}) {
    SCOPED_TRACE(admit);
    SessionCreateConfig c = cs.make();
    ASSERT_EQ(bkz3_ios_session_create(&c, h.out()), 0);
    ASSERT_EQ(session_set_main_args(h.get(), list), 0);
    ASSERT_EQ(session_set_experimental_games(h.get(), admit), 0);
    ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
    ASSERT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
    const SessionInfo info = info_of(h.get());
    EXPECT_EQ(info.state, BKZ3_SESSION_STATE_FAILED);
    EXPECT_EQ(info.exit_status, 1);
    // Admitted, the run goes on to the module (unbuilt here); refused, it
    // ends with the unsupported-game message.
    EXPECT_EQ(error_text_of(h.get()),
              admit ? "The game module of \"ostrel\" is not built (UnsupportedGame)"
                    : "Game \"ostrel\" not supported");
    // Once started, the seam is fixed.
    EXPECT_EQ(session_set_experimental_games(h.get(), true), BKZ3_SESSION_WRONG_STATE);
    h.release();
  }
}

TEST_F(EngineMain, AToolsArgumentListMustBeUsable) {
  SessionCreateConfig c = cs.make();
  ASSERT_EQ(bkz3_ios_session_create(&c, h.out()), 0);
  // The length is given because a view made from the literal alone would end at the NUL and hold
  // just "a", a usable argument.
  const std::string_view with_nul("a\0b", 3);
  const std::vector<std::string_view> too_long(kSessionMainArgsMax + 1, "x");
  // One list for each rule: empty, an argument with a NUL inside, and one argument more than
  // kSessionMainArgsMax.
  const std::vector<std::string_view> bad[] = {{}, {"kz3-main", with_nul}, too_long};
  for (const auto& list : bad)
    EXPECT_EQ(session_set_main_args(h.get(), list), BKZ3_SESSION_INVALID_ARGUMENT)
        << list.size();
  // Nothing was kept: the profile's list stands.
  std::string_view args[kSessionMainArgsMax];
  ASSERT_EQ(engine_main_args(h.s(), args), 4u);
  EXPECT_EQ(args[0], "bkz3-ios");
  EXPECT_EQ(session_set_main_args(nullptr, too_long), BKZ3_SESSION_INVALID_ARGUMENT);
}

TEST_F(EngineMain, ARefusedTraceIsReportedAndTheGameRuns) {
  TestEngineScope scope;
  // The environment belongs to the whole process, so the variable is set before the start and
  // removed afterwards to keep it from later cases. The relative path is what gets the trace
  // refused.
  setenv("KZ3_CAMPAIGN_TRACE", "relative/trace.jsonl", 1);
  start_running();
  unsetenv("KZ3_CAMPAIGN_TRACE");
  EXPECT_NE(tree.read(tree.log()).find(
                "KZ3 campaign trace disabled (open): TracePathNotAbsolute\n"),
            std::string::npos);
  stop_and_join();
  EXPECT_EQ(info_of(h.get()).state, BKZ3_SESSION_STATE_EXITED);
}

TEST_F(EngineMain, IvraReadsItsSavedVolumes) {
  TestEngineScope scope;
  cs.profile = "ivra";
  // The volume stands in the save folder's INI, so reading 37 back shows that this file was used.
  tree.touch("save/kz3win.ini", "[VOLUME]\r\nMUSIC=37\r\n");
  start_running();
  EXPECT_EQ(test_engine().music_volume.load(), 37);
  stop_and_join();
}

// Hostile INI files in the game folder: a FIFO, a link out of the folder, a
// folder, a sparse giant. Each run ends within the join's limit, never
// reads the file outside, and says why.
TEST(EngineMainHostileIni, EachRunEndsAndSaysWhy) {
  const kz3::testing::UnbuiltModule unbuilt(GameId::Selvarinth);
  struct Case {
    const char* what;
    std::function<void(TempTree&, ConfigStrings&)> make;
    const char* log_line;  // a line the run's log must hold
  };
  // Opening a FIFO to read normally blocks until a writer appears, and none ever does here; a run
  // that opened it that way would hang past the join's limit.
  auto fifo = [](TempTree& t, const char* rel) {
    ASSERT_EQ(mkfifo(t.path(rel).c_str(), 0600), 0);
  };
  const Case cases[] = {
      {"FIFO KZ3ENG.INI is passed over",
       [&](TempTree& t, ConfigStrings&) {
         fifo(t, "game/KZ3ENG.INI");
         // The run gets as far as the missing module, which it can do only if KZ3ENG.INI was
         // passed over and this file was read.
         t.touch("game/KZ3WIN.INI", "[CONFIG]\r\n");
       },
       "KZ3 runtime failure: UnsupportedGame\n"},
      {"FIFO KZ3WIN_CHS.INI alone", [&](TempTree& t, ConfigStrings&) { fifo(t, "game/KZ3WIN_CHS.INI"); },
       "Error: Couldn't find KZ3WIN.INI"},
      {"FIFO as the given configuration file",
       [&](TempTree& t, ConfigStrings& cs) {
         fifo(t, "game/KZ3WIN.INI");
         cs.config = t.path("game/KZ3WIN.INI");
       },
       "isn't a regular file or directory"},
      {"FIFO KZ3SDL2.INI",
       [&](TempTree& t, ConfigStrings&) {
         t.touch("game/KZ3WIN.INI", "[CONFIG]\r\n");
         fifo(t, "game/KZ3SDL2.INI");
       },
       "Failed to read INI file \"./KZ3SDL2.INI\""},
      {"link out of the game folder",
       [&](TempTree& t, ConfigStrings&) {
         // The title is a marker: the loop below searches the log for "secret" to prove that
         // nothing from this file came through.
         t.touch("outside.ini", "[CONFIG]\r\nTITLE=secret\r\n");
         // A relative link target is resolved from the link's own folder, so from game/ this leads
         // to outside.ini in the tree's root.
         ASSERT_EQ(symlink("../outside.ini", t.path("game/KZ3WIN.INI").c_str()), 0);
       },
       "Failed to read INI file \"./KZ3WIN.INI\""},
      {"link out as the given configuration file",
       [&](TempTree& t, ConfigStrings& cs) {
         t.touch("outside.ini", "[CONFIG]\r\nTITLE=secret\r\n");
         ASSERT_EQ(symlink("../outside.ini", t.path("game/KZ3WIN.INI").c_str()), 0);
         cs.config = t.path("game/KZ3WIN.INI");
       },
       "KZ3 runtime failure: InvalidPath\n"},
      {"sparse 4 GiB INI",
       [&](TempTree& t, ConfigStrings&) {
         const int fd = ::open(t.path("game/KZ3WIN.INI").c_str(), O_WRONLY | O_CREAT, 0600);
         ASSERT_GE(fd, 0);
         // The constant is widened to off_t before the shift, since 4 << 30 = 4294967296 does not
         // fit a 32-bit int. ftruncate sets the length without writing any data.
         ASSERT_EQ(ftruncate(fd, off_t{4} << 30), 0);
         ::close(fd);
       },
       "fread: File too large\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case gets a fresh folder. The handle is declared after it and so destroyed before it,
    // which keeps the folder in place for as long as the session exists.
    TempTree t;
    ConfigStrings cs(t);
    cs.profile = "selvarinth";  // a game whose module is not built
    // This must come before cs.make(), because a case may change the configuration path as well as
    // the files.
    c.make(t, cs);
    SessionHandle h;
    SessionCreateConfig config = cs.make();
    ASSERT_EQ(bkz3_ios_session_create(&config, h.out()), 0);
    ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
    ASSERT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
    EXPECT_EQ(info_of(h.get()).state, BKZ3_SESSION_STATE_FAILED);
    const std::string log = t.read(t.log());
    EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace kz3::test
