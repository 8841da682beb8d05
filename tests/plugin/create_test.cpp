// Create's folder, log-path, profile and settings rules, and the start,
// view, lifecycle, stop and destroy slots on a session with a stand-in
// engine body.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <thread>

#include "plugin_fixture.h"

namespace kz3::test {
namespace {

class PluginCreate : public PluginTest {
 protected:
  bool exists(const std::string& rel) const {
    struct stat st;
    return lstat(tree_.path(rel).c_str(), &st) == 0;
  }
};

TEST_F(PluginCreate, RefusedRootsAreReported) {
  tree_.mkdir("real");
  ASSERT_EQ(symlink(tree_.path("real").c_str(), tree_.path("link").c_str()), 0);
  tree_.touch("plainfile");
  struct Case {
    const char* what;
    std::string game, save, message;
  };
  const std::string game = args_.game, save = args_.save;
  // Each case spoils one root and leaves the other good. The dotdot path leads back to the real
  // game folder and is refused all the same.
  const Case cases[] = {
      {"linked game", tree_.path("link"), save, "Rejected invalid or symlinked game_root."},
      {"dotdot game", tree_.path("game/../game"), save,
       "Rejected invalid or symlinked game_root."},
      {"relative game", "game", save, "Rejected invalid or symlinked game_root."},
      {"save under a file", game, tree_.path("plainfile/save"),
       "Rejected invalid or symlinked save_root."},
      {"linked save", game, tree_.path("link"), "Rejected invalid or symlinked save_root."},
  };
  for (const Case& c : cases) {
    rec_.clear();
    args_.game = c.game;
    args_.save = c.save;
    EXPECT_EQ(create(), nullptr) << c.what;
    EXPECT_EQ(rec_.texts_at(3), std::vector<std::string>{c.message}) << c.what;
  }
}

TEST_F(PluginCreate, MissingSaveRootIsCreatedAndPathsAreCanonical) {
  args_.save = tree_.path("new/save");
  args_.cache = tree_.path("cache/./c");
  Plugin p(create());
  ASSERT_NE(p.get(), nullptr);
  EXPECT_TRUE(exists("new/save"));
  EXPECT_EQ(p->log_path, tree_.path("cache/c/kz3_logs/kz3_runtime.log"));
  EXPECT_TRUE(exists("cache/c/kz3_logs"));
  EXPECT_TRUE(exists("cache/c/kz3_resources"));  // no resource folder given
  EXPECT_EQ(p->profile, "vexa");
  EXPECT_EQ(p.engine().state, SessionState::Created);
  // The default cache sits beside the save folder.
  p.destroy();
  // With the cache field empty the folder is derived from the save path: new/save gives
  // new/cache_kz3.
  args_.cache.clear();
  Plugin q(create());
  ASSERT_NE(q.get(), nullptr);
  EXPECT_EQ(q->log_path, tree_.path("new/cache_kz3/kz3_logs/kz3_runtime.log"));
}

TEST_F(PluginCreate, LogPathRules) {
  tree_.mkdir("game/sub");
  ASSERT_EQ(symlink(tree_.path("game").c_str(), tree_.path("into_game").c_str()), 0);
  const std::string fallback = tree_.path("cache/kz3_logs/kz3_runtime.log");
  struct Case {
    const char* what;
    std::string log_path, want;
    // Relative to the tree; names a folder that must not turn up as a side effect, or is null when
    // there is none to look for.
    const char* must_not_exist;
  };
  // A log path that breaks a rule is no error: create still succeeds and the log goes to the
  // fallback in the cache.
  const Case cases[] = {
      {"in the cache", tree_.path("cache/logs/a/run.log"), tree_.path("cache/logs/a/run.log"),
       nullptr},
      // Outside the library's own folders: a user's file is never appended
      // to or cut, and nothing is made for it.
      {"outside the cache", tree_.path("logs/a/run.log"), fallback, "logs"},
      {"an existing file outside", tree_.path("user.txt"), fallback, nullptr},
      {"a file with a second link", tree_.path("cache/linked.log"), fallback, nullptr},
      {"the resource folder", tree_.path("cache/kz3_resources/x.log"), fallback, nullptr},
      {"inside the game", tree_.path("game/newdir/run.log"), fallback, "game/newdir"},
      {"inside the save", tree_.path("save/deep/er/run.log"), fallback, "save/deep"},
      {"through a link into the game", tree_.path("into_game/made/run.log"), fallback,
       "game/made"},
      {"relative", "logs/run.log", fallback, nullptr},
      {"no file name", tree_.path("logs/"), fallback, nullptr},
      {"a folder", tree_.path("game"), fallback, nullptr},
  };
  tree_.touch("user.txt", "keep");
  tree_.mkdir("cache");
  tree_.touch("cache/linked.log", "keep");
  // A hard link: linked.log lies in the cache, but other.log names the same data, so logging to
  // one would change the other.
  ASSERT_EQ(link(tree_.path("cache/linked.log").c_str(), tree_.path("other.log").c_str()), 0);
  for (const Case& c : cases) {
    // The path goes into the JSON unescaped, so a case must not hold a quote or a backslash.
    args_.request = "{\"log_path\":\"" + c.log_path + "\"}";
    Plugin p(create());
    ASSERT_NE(p.get(), nullptr) << c.what;
    EXPECT_EQ(p->log_path, c.want) << c.what;
    if (c.must_not_exist) {
      EXPECT_FALSE(exists(c.must_not_exist)) << c.what;
    }
  }
}

// Every path rule is judged before anything is made: a save folder inside
// the game folder is refused with the session's -14 and leaves no folder,
// marker or cache behind in the game.
TEST_F(PluginCreate, RefusalsComeBeforeAnythingIsMade) {
  struct Case {
    const char* what;
    std::string save, cache;
  };
  // For the save in the game, the default cache would be game/cache_kz3, so that case covers two
  // folders that must not appear. args_.save is copied here, before the loop overwrites it.
  const Case cases[] = {
      {"save inside the game", tree_.path("game/sv"), ""},
      {"game inside the save", tree_.path(""), ""},
      {"cache inside the game", args_.save, tree_.path("game/c")},
  };
  for (const Case& c : cases) {
    rec_.clear();
    args_.save = c.save;
    args_.cache = c.cache;
    EXPECT_EQ(create(), nullptr) << c.what;
    EXPECT_EQ(rec_.texts_at(3),
              std::vector<std::string>{"bkz3_ios_session_create failed (-14) for profile vexa"})
        << c.what;
    // The fixture makes the game folder empty, so any name found here was left by a refused
    // create.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tree_.path("game")))
      names.push_back(e.path().filename().string());
    EXPECT_TRUE(names.empty()) << c.what << ": " << (names.empty() ? "" : names[0]);
  }
}

// The default cache beside the save folder is the library's own: a link
// planted at it or at its log folder is refused, never followed.
TEST_F(PluginCreate, LinksInTheDefaultCacheAreNotFollowed) {
  tree_.mkdir("elsewhere");
  args_.cache.clear();
  ASSERT_EQ(symlink(tree_.path("elsewhere").c_str(), tree_.path("cache_kz3").c_str()), 0);
  EXPECT_EQ(create(), nullptr);
  EXPECT_EQ(rec_.texts_at(3),
            std::vector<std::string>{"Rejected symlinked or unwritable cache folder."});
  // Removes just the link. The second attempt has a real cache folder with the link one level
  // deeper, at the log folder.
  ASSERT_EQ(unlink(tree_.path("cache_kz3").c_str()), 0);
  tree_.mkdir("cache_kz3");
  ASSERT_EQ(symlink(tree_.path("elsewhere").c_str(), tree_.path("cache_kz3/kz3_logs").c_str()),
            0);
  rec_.clear();
  EXPECT_EQ(create(), nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(tree_.path("elsewhere")));
}

// A save folder that cannot be made says so.
TEST_F(PluginCreate, ASaveFolderThatCannotBeMadeSaysSo) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  tree_.mkdir("locked");
  // Mode 0555 lets the folder be read and entered but not written, so making save in it fails;
  // root would get past that, hence the skip.
  ASSERT_EQ(chmod(tree_.path("locked").c_str(), 0555), 0);
  args_.save = tree_.path("locked/save");
  EXPECT_EQ(create(), nullptr);
  EXPECT_EQ(rec_.texts_at(3),
            std::vector<std::string>{"Rejected save_root: it could not be created."});
  chmod(tree_.path("locked").c_str(), 0755);
}

TEST_F(PluginCreate, ProfileFromFieldRequestOrDetection) {
  struct Case {
    const char* what;
    std::string profile, request;
    bool ini;
    const char* want;  // null: create fails
  };
  // The field beats the request when it names a known profile. A name that isn't known is passed
  // over, so bogus with a request for ivra gives ivra, and bogus with no request falls to the INI
  // title.
  const Case cases[] = {
      {"field", "pallowen", "{\"profile\":\"vexa\"}", false, "pallowen"},
      {"request", "bogus", "{\"profile\":\"ivra\"}", false, "ivra"},
      {"request key inside another object", "", "{\"options\":{\"profile\":\"brenn\"}}", false,
       "brenn"},
      {"detected", "bogus", "", true, "nelvista"},
      {"unknown everywhere", "bogus", "{\"profile\":\"nope\"}", false, nullptr},
  };
  for (const Case& c : cases) {
    rec_.clear();
    // An INI left from the case before would let detection succeed, so it is removed each round;
    // it does not matter if there is none.
    unlink(tree_.path("game/KZ3WIN.INI").c_str());
    if (c.ini) tree_.touch("game/KZ3WIN.INI", "[CONFIG]\nTITLE=NELVISTA\n");
    args_.profile = c.profile;
    args_.request = c.request;
    Plugin p(create());
    if (!c.want) {
      EXPECT_EQ(p.get(), nullptr) << c.what;
      EXPECT_TRUE(rec_.logged(3,
                              "KZ3 profile could not be determined from INI/game files; select "
                              "a compatibility profile explicitly."))
          << c.what;
      continue;
    }
    ASSERT_NE(p.get(), nullptr) << c.what;
    EXPECT_EQ(p->profile, c.want) << c.what;
  }
}

TEST_F(PluginCreate, PlatformSettingsAndVolumes) {
  struct Case {
    const char* volume;
    const char* want;
  };
  // A value above 1 is read as a percentage and the result is held to 0 to 1: 50 gives 0.500 and
  // 150 is cut to 1.000. Up to 1 it is a plain fraction, so 1 means full volume, not one percent.
  const Case cases[] = {{"50", "0.500"}, {"100", "1.000"}, {"1", "1.000"},
                        {"150", "1.000"}, {"-3", "0.000"}, {"0.25", "0.250"}};
  args_.user_muted = 1;
  args_.screen_filter = 4;
  args_.view_mode = 2;
  for (const Case& c : cases) {
    args_.request = std::string("{\"super_resolution\":true,\"master_volume\":") + c.volume + "}";
    // Drops the lines of earlier cases, because the comparison below takes in the whole list and
    // its order.
    HostPlatformRecorder::taken();
    Plugin p(create());
    ASSERT_NE(p.get(), nullptr);
    const std::vector<std::string> want = {"mute 1",         std::string("volume ") + c.want,
                                           "super 1",        "presentation 4",
                                           "scanlines 1",    "log set",
                                           "android 6 kz3 SDL JNI: no Java VM"};
    EXPECT_EQ(HostPlatformRecorder::taken(), want) << c.volume;
    // On a desktop SDL audio starts without Java: nothing says otherwise.
    EXPECT_FALSE(rec_.logged(2, "SDL JNI setup failed; SDL audio cannot start."));
    EXPECT_EQ(host_format_volume(p->master_volume), c.want);
  }
}

TEST_F(PluginCreate, SecondSessionFailsAndFontFailureDoesNot) {
  Plugin first(create());
  ASSERT_NE(first.get(), nullptr);
  HostPlatformRecorder::taken();
  EXPECT_EQ(create(), nullptr);
  EXPECT_TRUE(rec_.logged(3, "bkz3_ios_session_create failed (-13) for profile vexa"));
  // The platform's log callback given to it was taken back.
  EXPECT_EQ(HostPlatformRecorder::taken().back(), "log cleared");
  first.destroy();

  args_.request = "{\"custom_font_path\":\"/nonexistent/font.ttf\",\"font_path\":\"x\"}";
  Plugin p(create());
  ASSERT_NE(p.get(), nullptr);
  EXPECT_TRUE(rec_.logged(
      2, "bkz3_ios_session_set_custom_font returned -14; falling back to default fonts"));
}

TEST_F(PluginCreate, ConfigurationByPathOrNameInTheGame) {
  tree_.mkdir("game/Data");
  tree_.touch("game/Data/Game.ini", "[x]\n");
  tree_.touch("game/top.ini", "[x]\n");
  struct Case {
    std::string request, want;
  };
  // A usable path is taken and loses its dot segment. A missing one falls back to the name, which
  // is matched under the game folder without regard to case and with backslashes as separators:
  // data\GAME.INI finds Data/Game.ini. A name that climbs out of the game gives an empty
  // config_path, and create still succeeds.
  const Case cases[] = {
      {"{\"configuration_path\":\"" + tree_.path("game/./top.ini") + "\"}",
       tree_.path("game/top.ini")},
      {"{\"configuration_path\":\"" + tree_.path("missing.ini") +
           "\",\"configuration_name\":\"data\\\\GAME.INI\"}",
       tree_.path("game/Data/Game.ini")},
      {"{\"configuration_name\":\"../outside.ini\"}", ""},
  };
  for (const Case& c : cases) {
    args_.request = c.request;
    Plugin p(create());
    ASSERT_NE(p.get(), nullptr) << c.request;
    EXPECT_EQ(p->config_path, c.want) << c.request;
  }
}

// --- Start, views, lifecycle, stop, destroy --------------------------------

class PluginRun : public PluginCreate {
 protected:
  EngineBody body_{run_until_stopped};

  static bool thread_started(const Plugin& p) {
    HostLock lock(p.engine().mutex);
    return p.engine().engine_thread_started != 0;
  }
};

TEST_F(PluginRun, StartWaitsForTheView) {
  Plugin p(create());
  ASSERT_NE(p.get(), nullptr);
  // Start returns 0 with no view, but the engine thread comes up only when a window is attached.
  EXPECT_EQ(host_plugin_start(p.get()), 0);
  EXPECT_FALSE(thread_started(p));
  EXPECT_EQ(host_plugin_attach_view(p.get(), nullptr, 10, 10, 1), -1);
  EXPECT_EQ(host_plugin_attach_view(p.get(), test_window(), 800, 600, 0), 0);
  EXPECT_TRUE(thread_started(p));
  EXPECT_TRUE(p->engine_started);
  EXPECT_FLOAT_EQ(p->view_density, 1.0f);
  EXPECT_EQ(FakePlatform::attach_calls, 1);
  host_plugin_view_changed(p.get(), 1024, 768, 2.5f);
  // An infinite density is dropped while the size in the same call is taken: the density stays 2.5
  // and the width becomes 1280.
  host_plugin_view_changed(p.get(), 1280, 720, std::numeric_limits<float>::infinity());
  EXPECT_FLOAT_EQ(p->view_density, 2.5f);
  EXPECT_EQ(p->view_width, 1280);
}

TEST_F(PluginRun, AttachThenStartStartsAtOnce) {
  Plugin p(create());
  ASSERT_NE(p.get(), nullptr);
  EXPECT_EQ(host_plugin_attach_view(p.get(), test_window(), 800, 600, 2), 0);
  EXPECT_FALSE(thread_started(p));
  EXPECT_EQ(host_plugin_start(p.get()), 0);
  EXPECT_TRUE(thread_started(p));
  EXPECT_EQ(host_plugin_start(p.get()), 0);  // no second start
}

TEST_F(PluginRun, DetachPausesAndReattachResumesUnlessHostPaused) {
  Plugin p(create());
  ASSERT_NE(p.get(), nullptr);
  ASSERT_EQ(host_plugin_attach_view(p.get(), test_window(), 800, 600, 1), 0);
  ASSERT_EQ(host_plugin_start(p.get()), 0);
  HostPlatformRecorder::taken();
  host_plugin_detach_view(p.get());
  EXPECT_EQ(HostPlatformRecorder::taken(), std::vector<std::string>{"no window 0x0 1.000"});
  EXPECT_EQ(p.engine().host_paused, 1);
  // The wrapper still counts as attached after the detach, so the next attach only swaps the
  // window: attach_calls stays at 1 below.
  EXPECT_TRUE(p->view_attached);
  Kz3NativeWindow other{nullptr, nullptr};
  EXPECT_EQ(host_plugin_attach_view(p.get(), &other, 1024, 768, 2), 0);
  EXPECT_EQ(HostPlatformRecorder::taken(),
            (std::vector<std::string>{"view 1024x768 2.000", "window 1024x768 2.000"}));
  EXPECT_EQ(p.engine().host_paused, 0);
  EXPECT_EQ(FakePlatform::attach_calls, 1);

  // A pause asked for by the host outlives the view: the detach and attach that follow must not
  // lift it, unlike the pause that the detach above set by itself.
  host_plugin_lifecycle(p.get(), 3);  // the host pauses
  host_plugin_detach_view(p.get());
  EXPECT_EQ(host_plugin_attach_view(p.get(), &other, 1024, 768, 2), 0);
  EXPECT_EQ(p.engine().host_paused, 1);
}

TEST_F(PluginRun, LifecycleCodes) {
  Plugin p(create());
  ASSERT_NE(p.get(), nullptr);
  struct Case {
    uint32_t code;
    std::vector<std::string> platform;
    uint8_t paused, background;
  };
  // The codes run on one session in this order, so each row starts from the state the row above
  // left. Code 3 pauses so that 4 has something to clear, and 6 sets the background flag that 7
  // clears. 0, 8 and 5 come last and must leave everything alone.
  const Case cases[] = {
      {2, {"reopen requested"}, 1, 0}, {1, {}, 0, 0},
      {3, {}, 1, 0},                   {4, {}, 0, 0},
      {6, {"mute 1", "reopen requested"}, 0, 1},
      {7, {"mute 0"}, 0, 0},           {0, {}, 0, 0},
      {8, {}, 0, 0},                   {5, {}, 0, 0},
  };
  HostPlatformRecorder::taken();
  for (const Case& c : cases) {
    host_plugin_lifecycle(p.get(), c.code);
    EXPECT_EQ(HostPlatformRecorder::taken(), c.platform) << c.code;
    EXPECT_EQ(p.engine().host_paused, c.paused) << c.code;
    EXPECT_EQ(p.engine().background, c.background) << c.code;
  }
}

TEST_F(PluginRun, StopAnswersThePendingQuitQuestion) {
  Plugin p(create());
  ASSERT_NE(p.get(), nullptr);
  ASSERT_EQ(host_plugin_attach_view(p.get(), test_window(), 64, 64, 1), 0);
  ASSERT_EQ(host_plugin_start(p.get()), 0);
  {
    HostLock lock(p.engine().mutex);
    p.engine().quit_pending = 1;
    // With no id given yet, the poll has to pick one; it is read back from the wrapper because the
    // test can't know it in advance.
    p.engine().quit_request_id = 0;
    session_record_message(p.engine(), kMessageQuitQuestion, "Really quit?");
  }
  rec_.clear();
  EXPECT_EQ(host_plugin_poll(p.get()), 1);
  ASSERT_EQ(rec_.events.size(), 2u);
  EXPECT_EQ(rec_.events[0].first, "host_request");
  const uint64_t id = p->pending_quit_id;
  EXPECT_NE(id, 0u);
  EXPECT_EQ(rec_.events[0].second,
            "{\"request_id\":" + std::to_string(id) +
                ",\"kind\":\"confirm\",\"title\":\"Quit Game?\",\"message\":\"Really "
                "quit?\",\"confirm_label\":\"Quit Game\",\"cancel_label\":\"Cancel\","
                "\"buttons\":[\"Quit Game\",\"Cancel\"]}");
  EXPECT_EQ(rec_.events[1], (std::pair<std::string, std::string>{"text_input_state",
                                                                 "{\"active\":false}"}));
  // Stopping drops the open question: the id goes back to 0, and the next poll returns 0 and sends
  // no events.
  host_plugin_request_stop(p.get());
  EXPECT_EQ(p->pending_quit_id, 0u);
  EXPECT_EQ(p.engine().stop_requested, 1);
  rec_.clear();
  EXPECT_EQ(host_plugin_poll(p.get()), 0);
  EXPECT_TRUE(rec_.events.empty());
}

TEST_F(PluginRun, DestroyReturnsAfterTheJoinTimeOutWithAStuckEngine) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // Waits for release alone and ignores stop_requested, so the join can't succeed. It holds m, cv
  // and release by reference, so the body has to return before they go out of scope.
  EngineBody stuck([&](Session&) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return release; });
    return EngineMainResult{0, Error::None};
  });
  HostPluginSession* s = create();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(host_plugin_attach_view(s, test_window(), 64, 64, 1), 0);
  ASSERT_EQ(host_plugin_start(s), 0);
  const auto t0 = std::chrono::steady_clock::now();
  host_plugin_destroy(s);
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The lower bound shows that destroy did wait for the engine, the upper one that it gave up; the
  // engine is still blocked at this point.
  EXPECT_GE(waited, 4.9);
  EXPECT_LT(waited, 8.0);
  EXPECT_EQ(HostPlatformRecorder::taken().back(), "audio reset");
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  // The engine thread frees the abandoned session; the slot opens again.
  Plugin next(create());
  EXPECT_NE(next.get(), nullptr);
}

}  // namespace
}  // namespace kz3::test
