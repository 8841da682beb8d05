// The special path through a real Session: engine main launches a special
// profile's runtime from a stand-in row (SDL's dummy video), publishes its
// window and size, runs the kind's loop with the host's input, rendering,
// pause, capture and state requests, ends on a stop or an error, and
// releases everything. Also the Session's acts on a runtime, the teardown,
// and the message of a runtime that is not built.
#include <SDL_thread.h>
#include <unistd.h>

#include "runtime/engine_main.h"
#include "runtime/test_engine.h"
#include "session/session_seams.h"
#include "session/session_testing.h"
#include "special_fixture.h"
#include "text/texthook_layout.h"

namespace kz3::special_test {
namespace {

using kz3::test::ConfigStrings;
using kz3::test::EngineBody;
using kz3::test::error_text_of;
using kz3::test::info_of;
using kz3::test::SessionHandle;
using kz3::test::wait_for;

// The statement walk of the stand-in classic game: it polls the host until
// the host stops it, adds a glyph once, and says it is running.
std::atomic<int> g_walk_polls{0};
// Tells the walk to clear the host's audio_open, as though no device had been opened. The walk
// reads it once, when it begins.
std::atomic<bool> g_drop_audio{false};
// Returns only when a poll reports an error, and hands that error back as the result of the walk.
// Until then the polls are where the session's requests get served on the engine thread.
ClassicWalk walk_until_stopped(ClassicStatementContext& c, uint16_t, uint32_t) {
  ClassicHost& h = *c.machine->host_hooks.host;
  if (g_drop_audio) h.audio_open = 0;
  texthook_layout_add_glyph(0, 'A', 10, 10, 8, 16);
  for (;;) {
    const Error e = h.hooks.poll(*h.hooks.session);
    if (e != Error::None) return {e, 0};
    // Counts only polls that came back without an error, so a count above 0 shows a runtime being
    // served, and a stop at the first poll leaves it at 0.
    ++g_walk_polls;
    ++c.statements;
    // Rests a millisecond so that the loop does not keep a core busy while the test waits.
    usleep(1000);
  }
}

bool classic_view(const SpecialRuntime&, NativeStateView& out) {
  // The caller is left with pointers to the view and its flags, so both are static and outlive the
  // call. Each call fills the view anew.
  static ClassicStateView v;
  v = ClassicStateView{};
  v.screen_width = 640;
  v.screen_height = 400;
  // Looked for later as stepCount 77 in the diagnostics, which shows that the values came through
  // this view.
  v.steps = 77;
  v.dialect = 2;
  v.platform = 1;
  static uint8_t flags[kClassicFlagBytes] = {};
  v.flags = flags;
  out.tag = 2;
  out.classic = &v;
  return true;
}

// The state capture, recording its safepoints.
std::mutex g_capture_lock;
std::vector<std::string> g_safepoints;
// Stands in front of the debug capture and passes each call on to it, so the state is still
// captured. Only modes with the low bit set are noted; the tests take those notes as fatal
// reports.
void record_capture(Session& s, uint32_t mode, std::string_view safepoint) {
  if (mode & 1) {
    // The list is written during a run and read from the test's thread, hence the lock. It is let
    // go before the real capture starts.
    std::lock_guard<std::mutex> g(g_capture_lock);
    g_safepoints.emplace_back(safepoint);
  }
  kSessionStateCaptureDebug.capture_state(s, mode, safepoint);
}
const SessionStateCaptureOps kRecordingCapture = {1, record_capture, vm_fatal_state_report};

class SpecialSession : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_reset(true);
    g_walk_polls = 0;
    g_drop_audio = false;
    {
      std::lock_guard<std::mutex> g(g_capture_lock);
      g_safepoints.clear();
    }
    session_testing_set_state_capture(&kRecordingCapture);
    // The row was built with the fixture, before this line. The change still takes effect because
    // the row refers to classic_sv instead of copying it, so classic_sv must live as long as the
    // row is in use.
    classic_sv.mes_execute = walk_until_stopped;
    classic_sv.state_fill = classic_view;
    classic_game().add("START.MES");
    cs.profile = "classic-dos";
  }
  void TearDown() override {
    // The session goes first, while the capture ops are still installed. Leaving it to the
    // destructor of h would be too late: classic and classic_sv are declared after h and are
    // destroyed before it.
    h.release();
    session_testing_set_state_capture(nullptr);
  }
  // A failed ASSERT leaves only this helper, not the test that called it.
  void start() {
    SessionCreateConfig c = cs.make();
    ASSERT_EQ(bkz3_ios_session_create(&c, h.out()), 0);
    ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
  }
  // The Running state alone does not show that the runtime is polling, so this also waits for a
  // counted poll of the walk.
  void start_running() {
    start();
    ASSERT_TRUE(wait_for(h.s(), [&] { return h.s().state == SessionState::Running; }));
    ASSERT_TRUE(kz3::test::wait_until([] { return g_walk_polls > 0; }));
  }
  // Usable only between the launch and the end of the run; afterwards special_runtime is null.
  ClassicHost& host() { return *static_cast<ClassicHost*>(h.s().special_runtime->payload); }
  std::vector<std::string> safepoints() {
    std::lock_guard<std::mutex> g(g_capture_lock);
    return g_safepoints;
  }

  kz3::test::TempTree tree;
  ConfigStrings cs{tree};
  SessionHandle h;
  ClassicServices classic_sv = classic_services();
  RowScope classic{ProfileRuntime::LegacyPlatform, classic_row(classic_sv)};
};

TEST_F(SpecialSession, ARunningRuntimeServesTheHostAndEndsOnItsStop) {
  start_running();
  Session& s = h.s();
  const SessionInfo running = info_of(h.get());
  EXPECT_EQ(running.surface_width, 640u);
  EXPECT_EQ(running.surface_height, 400u);
  EXPECT_NE(running.window_id, 0u);
  EXPECT_NE(running.surface_handle, 0u);
  {
    // The running walk feeds this cache from the engine thread, so the snapshot is taken under its
    // lock.
    HostLock lock(session_text_layout_cache_lock());
    TextLayoutSnapshot snap;
    texthook_layout_snapshot(&snap);
    EXPECT_EQ(snap.canvas_width, 640u);
    EXPECT_EQ(snap.canvas_height, 400u);
  }

  // A frame-rate limit sets the runtime's frame period.
  struct Case {
    uint32_t fps;
    uint32_t period;
  };
  uint64_t id = 0;
  // Periods are whole milliseconds: 1000 / 30 gives 33 and 1000 / 240 gives 4, while 0 stands for
  // the default of 60 and gives 16.
  for (const Case& c : {Case{30, 33}, Case{0, 16}, Case{240, 4}}) {
    const RenderingRequest req{sizeof(RenderingRequest), 0, c.fps, 0};
    ASSERT_EQ(bkz3_ios_session_set_rendering(h.get(), &req, &id), 0);
    // The engine thread carries the request out at a poll, so the runtime's fields are checked
    // only after its id is reported complete.
    ASSERT_TRUE(wait_for(s, [&] { return s.rendering.completed_request_id == id; }));
    EXPECT_EQ(host().frame_period_ms, c.period) << c.fps;
    EXPECT_EQ(host().present_pending, 1) << c.fps;  // the view needs a new frame
  }
  {
    HostLock lock(s.mutex);
    EXPECT_EQ(s.target_fps, 60u);  // 240 counts as the default rate
  }

  // A pause pauses the runtime's audio device, a resume resumes it.
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), BKZ3_LIFECYCLE_PAUSE), 0);
  ASSERT_TRUE(wait_for(s, [&] { return s.state == SessionState::Paused; }));
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), BKZ3_LIFECYCLE_RESUME), 0);
  ASSERT_TRUE(wait_for(s, [&] { return s.state == SessionState::Running; }));
  const int polls = g_walk_polls;
  // Asks for at least three more counted polls, so that the walk itself is seen to go on after the
  // resume and not only the state to change.
  ASSERT_TRUE(kz3::test::wait_until([&] { return g_walk_polls > polls + 2; }));
  EXPECT_EQ(platform_state().pauses, (std::vector<int>{0, 1, 0}));  // the start, pause, resume

  // The state request publishes the runtime's view.
  uint64_t len = 0;
  std::vector<char> buf(1 << 16);
  ASSERT_EQ(bkz3_ios_session_copy_diagnostics_json(h.get(), buf.data(), buf.size(), &len), 0);
  const std::string doc(buf.data(), len);
  EXPECT_NE(doc.find("\"classicEngineKind\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"stepCount\":77"), std::string::npos) << doc;

  // A capture presents the runtime's frame.
  ASSERT_EQ(bkz3_ios_session_request_capture(h.get()), 0);
  ASSERT_EQ(bkz3_ios_session_wait_capture(h.get(), 10000), 0);
  CaptureInfo ci{};
  ci.size = sizeof ci;
  // Four bytes a pixel, so px[3] below is the fourth byte of the first pixel, its alpha.
  std::vector<uint8_t> px(640 * 400 * 4);
  uint64_t got = 0;
  ASSERT_EQ(bkz3_ios_session_copy_capture(h.get(), &ci, px.data(), px.size(), &got), 0);
  EXPECT_EQ(ci.width, 640u);
  EXPECT_EQ(ci.height, 400u);
  EXPECT_EQ(px[3], 0xFF);  // plane 0 is colour 0: opaque black
  EXPECT_EQ(px[0], 0);

  ASSERT_EQ(bkz3_ios_session_request_stop(h.get()), 0);
  // After the join the engine thread is done, so the session and the platform's counts can be read
  // without a lock.
  ASSERT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
  const SessionInfo done = info_of(h.get());
  EXPECT_EQ(done.state, BKZ3_SESSION_STATE_EXITED);
  EXPECT_EQ(done.exit_status, 0);
  EXPECT_EQ(done.surface_handle, 0u);
  EXPECT_EQ(error_text_of(h.get()), "");
  EXPECT_EQ(s.special_runtime, nullptr);
  EXPECT_TRUE(safepoints().empty());  // a stop writes no fatal report
  const PlatformState& p = platform_state();
  EXPECT_EQ(p.live_windows, 0);
  EXPECT_EQ(p.live_subsystems, 0);
  EXPECT_EQ(p.fonts_live, 0);
  EXPECT_EQ(p.audio_closes, 1);
  // The text tracking forgot the runtime's screen.
  texthook_layout_add_glyph(0, 'B', 30, 10, 8, 16);
  HostLock lock(session_text_layout_cache_lock());
  TextLayoutSnapshot snap;
  texthook_layout_snapshot(&snap);
  // The glyph just added does not bring the 640 by 400 canvas back.
  EXPECT_EQ(snap.canvas_width, 0u);
}

TEST_F(SpecialSession, ARuntimeWithoutAnOpenDeviceIsNotPaused) {
  // Has to be set before the start, because the walk reads it on entry. The session still passes
  // through Paused and Running; only the calls to the device are left out.
  g_drop_audio = true;
  start_running();
  Session& s = h.s();
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), BKZ3_LIFECYCLE_PAUSE), 0);
  ASSERT_TRUE(wait_for(s, [&] { return s.state == SessionState::Paused; }));
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), BKZ3_LIFECYCLE_RESUME), 0);
  ASSERT_TRUE(wait_for(s, [&] { return s.state == SessionState::Running; }));
  EXPECT_EQ(platform_state().pauses, (std::vector<int>{0}));  // only the mixer's own start
}

TEST_F(SpecialSession, AStopBeforeTheFirstPollIsReturnedWithoutAReport) {
  // Stays at -1 if the body never gets a result back from engine_run_special.
  std::atomic<int> result{-1};
  EngineBody body([&](Session& s) {
    {
      HostLock lock(s.mutex);
      // The stop is in place before the launch, and the pending mark makes the first poll look at
      // it.
      s.stop_requested = 1;
      session_mark_poll_pending(s);
    }
    // Called directly to see the error itself. engine_main, used further down, turns the same stop
    // into a normal end with exit status 0.
    const EngineMainResult r = engine_run_special(s);
    result = static_cast<int>(r.error);
    // Engine main's own clean-up.
    platform_set_present_hooks(nullptr, nullptr, nullptr);
    platform_set_window_listener(nullptr, nullptr);
    platform_shutdown_presentation();
    SDL_TLSCleanup();
    // Reports success whatever happened above, so the session's own end does not depend on the
    // error under test.
    return EngineMainResult{0, Error::None};
  });
  start();
  ASSERT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
  EXPECT_EQ(result.load(), static_cast<int>(Error::HostStopRequested));
  EXPECT_TRUE(safepoints().empty());
  EXPECT_EQ(g_walk_polls.load(), 0);
  EXPECT_EQ(platform_state().live_windows, 0);
  // Through engine main the stop is no failure.
  h.release();
  // Empties the game's file list as well, so START.MES has to be added again for the second
  // session.
  platform_reset(true);
  classic_game().add("START.MES");
  EngineBody main_body([&](Session& s) {
    {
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
}

TEST_F(SpecialSession, ALaunchErrorEndsTheRunBeforeAnyWindow) {
  // The game has a file but no start script, so the launch fails, and the name of its error
  // becomes the session's error text.
  classic_game() = ClassicGame{};
  classic_game().add("README.TXT");
  start();
  ASSERT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
  const SessionInfo info = info_of(h.get());
  EXPECT_EQ(info.state, BKZ3_SESSION_STATE_FAILED);
  EXPECT_EQ(error_text_of(h.get()), "EntryScriptNotFound");
  EXPECT_EQ(platform_state().live_windows, 0);
  EXPECT_TRUE(safepoints().empty());
}

// --- brenn95 through the Session --------------------------------------------------------------

// A stand-in runtime with a window of its own, which remembers its launch.
struct BrennWindow {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  std::string primary, secondary;
  // Status 3 is one of those the loop does not handle. An error other than None decides before it.
  uint8_t status = 3;
  Error error = Error::None;
  std::vector<uint32_t> flows;
};
BrennWindow* g_brenn = nullptr;

Brenn95Services windowed_brenn() {
  Brenn95Services s;
  s.create = [](const SpecialLaunch& a, const RuntimeHostHooks& hooks) -> Result<Brenn95Runtime*> {
    // Also demands that the session hands over enabled host hooks; without them the launch fails.
    if (platform_init_subsystems(kPlatformInitVideo) != 0 || !hooks.enabled)
      return Error::NativeFailure;
    g_brenn->window = platform_create_window("brenn95", 0, 0, 640, 480, 0);
    g_brenn->renderer = platform_create_renderer(g_brenn->window, -1, 0x1);
    // Copied into strings, because the test reads the names after the session has ended.
    g_brenn->primary = a.primary_font;
    // The secondary font may be null, and a std::string must not be built from a null pointer.
    g_brenn->secondary = a.secondary_font ? a.secondary_font : "";
    return reinterpret_cast<Brenn95Runtime*>(g_brenn);
  };
  s.output = [](const Brenn95Runtime&) { return SpecialOutput{g_brenn->window, 640, 480}; };
  s.start_script = [](const Brenn95Runtime&) { return std::string_view("START.MES"); };
  s.load_script = [](Brenn95Runtime&, std::string_view) { return Error::None; };
  s.run_script = [](Brenn95Runtime&) { return Brenn95Run{g_brenn->error, g_brenn->status}; };
  // The loop needs a next name only for status 5, which these tests do not use.
  s.next_script = [](const Brenn95Runtime&) -> const uint8_t* { return nullptr; };
  s.set_top_flow = [](Brenn95Runtime&, uint32_t f) { g_brenn->flows.push_back(f); };
  // Undoes create in reverse order: the renderer, its window, then the video subsystem.
  s.destroy = [](Brenn95Runtime*) {
    platform_destroy_renderer(g_brenn->renderer);
    platform_destroy_window(g_brenn->window);
    platform_quit_subsystems(kPlatformInitVideo);
  };
  return s;
}

TEST_F(SpecialSession, Brenn95TopLevelFlowsEndTheRunWithAFaultReport) {
  BrennWindow w;
  g_brenn = &w;
  const Brenn95Services sv = windowed_brenn();
  RowScope brenn(ProfileRuntime::NativeAssembly, brenn95_row(sv));
  cs.profile = "brenn95";
  const std::string font = tree.touch("res/custom.ttf", "font");
  cs.font = font;
  start();
  ASSERT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
  EXPECT_EQ(info_of(h.get()).state, BKZ3_SESSION_STATE_FAILED);
  EXPECT_EQ(error_text_of(h.get()), "UnhandledBrenn95TopLevelFlow");
  EXPECT_EQ(safepoints(), std::vector<std::string>{"fault_handler"});
  // The run ended on status 3, so the finishing flow 0x10000 was not set.
  EXPECT_EQ(w.flows, std::vector<uint32_t>{0x10000000});
  // The custom font is the primary; the secondary is still the choice.
  EXPECT_EQ(w.primary, font);
  EXPECT_EQ(w.secondary, font_choice().path);
  EXPECT_EQ(font_choice().calls, 1);
  h.release();

  // Finished: exit status 0.
  w.status = 0;
  w.flows.clear();
  start();
  ASSERT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
  EXPECT_EQ(info_of(h.get()).state, BKZ3_SESSION_STATE_EXITED);
  EXPECT_EQ(info_of(h.get()).exit_status, 0);
  EXPECT_EQ(w.flows, (std::vector<uint32_t>{0x10000000, 0x10000}));
  h.release();

  // The game's own end, asked by its script or by a quit of its window, is
  // no failure either: exit status 0, no fatal-state report.
  for (Error end : {Error::NativeScriptExit, Error::NativeQuitRequested}) {
    // The status is still 0 from the run above, so the error is what ends this one.
    w.error = end;
    start();
    ASSERT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
    EXPECT_EQ(info_of(h.get()).state, BKZ3_SESSION_STATE_EXITED) << error_name(end);
    EXPECT_EQ(info_of(h.get()).exit_status, 0) << error_name(end);
    // The one entry comes from the first run of this test. The list is not cleared between
    // sessions, so another report would show as a second entry.
    EXPECT_EQ(safepoints(), std::vector<std::string>{"fault_handler"}) << error_name(end);
    h.release();
  }
  g_brenn = nullptr;
}

TEST_F(SpecialSession, WithoutItsFontTheRunEndsWithTheChoicesError) {
  font_choice().error = Error::FileNotFound;
  start();
  ASSERT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
  EXPECT_EQ(error_text_of(h.get()), "FileNotFound");
  // The font is chosen before any subsystem is started, so this failure leaves nothing of the
  // platform to undo.
  EXPECT_TRUE(platform_state().subsystems_started.empty());
}

// --- Acts and teardown on a launched runtime ---------------------------------------------------

class SpecialActs : public ::testing::Test {
 protected:
  // The session is created but not started, so the acts are called directly on the test's own
  // thread.
  void SetUp() override {
    platform_reset();
    SessionCreateConfig c = cs.make();
    ASSERT_EQ(bkz3_ios_session_create(&c, h.out()), 0);
    root = kz3::testing::make_temp_folder("kz3-acts-");
    kz3::testing::write_file(root + "/script.arc", "arc");
    classic_game().add("START.MES");
  }
  void TearDown() override {
    // The session points at this fixture's rt, which is destroyed before h, so the pointer is
    // cleared first.
    h.s().special_runtime = nullptr;
    if (rt.payload) engine_special_teardown(rt);
    kz3::testing::remove_tree(root);
  }
  // Overwrites rt, so an earlier runtime must be torn down before the next launch. The hooks
  // belong to this fixture's session, where a fault found during a teardown is then reported.
  SpecialRuntime& launch(const char* profile) {
    LaunchArgs args;
    args.profile = profile;
    args.game = args.save = root;
    SpecialLaunch a = args.make();
    a.hooks = special_host_hooks(h.s());
    rt = engine_launch_special(a);
    EXPECT_EQ(rt.error, Error::None);
    h.s().special_runtime = &rt;
    return rt;
  }

  kz3::test::TempTree tree;
  ConfigStrings cs{tree};
  SessionHandle h;
  std::string root;
  SpecialRuntime rt;
  ClassicServices classic_sv = classic_services();
  Tavernoki2RowServices tavernoki2_sv = tavernoki2_services();
  Selvarinth2021Services selvarinth_sv = selvarinth2021_services();
  RowScope classic{ProfileRuntime::LegacyPlatform, classic_row(classic_sv)};
  RowScope tavernoki2{ProfileRuntime::NativeTactics, tavernoki2_row(tavernoki2_sv)};
  RowScope selvarinth{ProfileRuntime::Selvarinth2021, selvarinth2021_row(selvarinth_sv)};
};

TEST_F(SpecialActs, FrameRatesAndInputResetsByKind) {
  launch("selvarinth-2021");
  auto& s21 = *static_cast<Selvarinth2021Runtime*>(rt.payload);
  // The period is 1000 / fps in whole milliseconds, with 0 taken as 60 and 1 as the least: 2000
  // would come to 0 and is held at 1.
  for (auto [fps, period] : {std::pair{30u, 33u}, {0u, 16u}, {240u, 4u}, {1000u, 1u}, {2000u, 1u}}) {
    session_set_frame_rate(h.s(), fps);
    EXPECT_EQ(s21.frame_period_ms, period) << fps;
  }
  session_set_frame_rate(h.s(), 30);
  EXPECT_EQ(h.s().target_fps, 30u);
  s21.vm->input.x = 5;
  s21.vm->input.quit = 1;
  s21.vm->input.confirm = 1;
  session_reset_input(h.s());
  // The reset puts the pointer at (320, 200), half of 640 by 400, and not at zero.
  EXPECT_EQ(s21.vm->input.x, 320);
  EXPECT_EQ(s21.vm->input.y, 200);
  EXPECT_EQ(s21.vm->input.quit, 0);
  EXPECT_EQ(s21.vm->input.confirm, 0);
  engine_special_teardown(rt);

  launch("tavernoki2");
  session_set_frame_rate(h.s(), 30);
  // The runtime before had 30 here; for tavernoki2 the same request gives 60.
  EXPECT_EQ(h.s().target_fps, 60u);  // it keeps its own pacing
  auto& t2 = *static_cast<Tavernoki2Runtime*>(rt.payload)->machine;
  t2.input.keys[40] = 1;
  t2.input.left_button = t2.input.captured = 1;
  // Cleared so that the 1 checked after the redraw is not simply left from the launch.
  t2.display.dirty = 0;
  session_reset_input(h.s());
  EXPECT_EQ(t2.input.keys[40], 0);
  EXPECT_EQ(t2.input.left_button, 0);
  EXPECT_EQ(t2.input.captured, 0);
  special_act_redraw(rt);
  EXPECT_EQ(t2.display.dirty, 1);
  // Only tavernoki2 can open a battle menu; its request goes to the runtime.
  EXPECT_FALSE(special_act_battle_menu(rt));
  // Exchanged after the launch and still effective, because the row refers to tavernoki2_sv.
  tavernoki2_sv.request_battle_menu = [](Tavernoki2Runtime&) { return true; };
  EXPECT_TRUE(special_act_battle_menu(rt));
  engine_special_teardown(rt);

  launch("classic-dos");
  auto& c = *static_cast<ClassicHost*>(rt.payload);
  c.input.confirm = c.input.cancel = c.input.up = c.input.down = c.input.left = 1;
  session_reset_input(h.s());
  EXPECT_EQ(c.input.confirm + c.input.cancel + c.input.up + c.input.down, 0);
  // The classic reset clears the four keys summed above; left is not among them and stays set.
  EXPECT_EQ(c.input.left, 1);
  EXPECT_FALSE(special_act_battle_menu(rt));
}

TEST_F(SpecialActs, TeardownsSkipWhatTheLaunchDidNotMake) {
  // A classic runtime whose mixer never opened closes no device.
  launch("classic-dos");
  // The teardown goes by this flag to decide whether there is a device to close.
  static_cast<ClassicHost*>(rt.payload)->audio_open = 0;
  engine_special_teardown(rt);
  EXPECT_EQ(platform_state().audio_closes, 0);
  EXPECT_EQ(platform_state().live_windows, 0);
  EXPECT_EQ(classic_game().destroyed, 1);

  // selvarinth-2021 without TrueType quits nothing.
  platform_state() = PlatformState{};
  // Must be set before the launch, which is where TrueType starts. The launch succeeds without it,
  // and the teardown must not quit what never started.
  platform_state().ttf_fails = true;
  launch("selvarinth-2021");
  engine_special_teardown(rt);
  EXPECT_EQ(platform_state().ttf_quits, 0);
  EXPECT_EQ(platform_state().live_textures, 0);

  // tavernoki2 without the executable's cursors frees only the arrow; with
  // them, each of them too.
  platform_state() = PlatformState{};
  launch("tavernoki2");
  engine_special_teardown(rt);
  EXPECT_EQ(platform_state().cursors_live, 0);
  platform_state() = PlatformState{};
  launch("tavernoki2");
  auto& t2 = *static_cast<Tavernoki2Runtime*>(rt.payload);
  // The registry is filled by hand with two cursors, in an array from the runtime's own allocator.
  CursorSet& set = t2.cursor_registry;
  set.allocator = t2.allocator;
  // The registry passes its cursors as void pointers, so this wrapper gives them their type back
  // for the platform.
  set.platform.free_cursor = [](void*, void* c) {
    kTestPlatform.free_cursor(static_cast<FacadeCursor*>(c));
  };
  set.cursors = static_cast<CursorEntry*>(
      allocator_alloc_cleared(t2.allocator, 2 * sizeof(CursorEntry), alignof(CursorEntry)));
  set.cap = set.count = 2;
  set.cursors[0].cursor = kTestPlatform.create_system_cursor(0);
  set.cursors[1].cursor = kTestPlatform.create_system_cursor(0);
  // Tells the teardown that the registry holds cursors to free besides the arrow.
  t2.cursors_loaded = 1;
  // The arrow made by the launch and the two in the registry.
  EXPECT_EQ(platform_state().cursors_live, 3);
  engine_special_teardown(rt);
  EXPECT_EQ(platform_state().cursors_live, 0);
}

TEST_F(SpecialActs, ATagIsReadByItsLowTwoBits) {
  launch("classic-dos");
  // 6 is 110 in binary and its low two bits are 10, so it reads as 2, the classic kind. Comparing
  // the whole value would miss that kind and leave the window and the game unreleased.
  rt.tag = static_cast<RuntimeKind>(6);
  engine_special_teardown(rt);
  // A null payload also keeps TearDown from releasing the runtime a second time.
  EXPECT_EQ(rt.payload, nullptr);
  EXPECT_EQ(platform_state().live_windows, 0);
  EXPECT_EQ(classic_game().destroyed, 1);
}

TEST_F(SpecialActs, ASaveFolderThatWillNotCloseIsAFaultTheRestIsReleased) {
  launch("tavernoki2");
  platform_state().close_fail_fd = static_cast<Tavernoki2Runtime*>(rt.payload)->save_dir;
  // EBADF says the descriptor was not open, so the runtime's own record of it was wrong. That is
  // why it is reported as a fault.
  platform_state().close_errno = EBADF;
  engine_special_teardown(rt);
  EXPECT_EQ(error_text_of(h.get()),
            "Program fault: the save folder handle was not open (Unexpected)");
  // Another failure of the close is no fault of the bookkeeping.
  launch("tavernoki2");
  platform_state().close_fail_fd = static_cast<Tavernoki2Runtime*>(rt.payload)->save_dir;
  // EIO says that closing an open descriptor went wrong, so the runtime's record of it was right
  // and no error is added.
  platform_state().close_errno = EIO;
  // The first teardown has already added an error, so the count is compared with its value here
  // and not with zero.
  const uint64_t before = h.s().error_count;
  engine_special_teardown(rt);
  EXPECT_EQ(h.s().error_count, before);
  const PlatformState& p = platform_state();
  EXPECT_EQ(p.live_windows, 0);
  EXPECT_EQ(p.cursors_live, 0);
  // The counts cover both launches, so neither failed close kept its audio device from being
  // closed.
  EXPECT_EQ(p.audio_opens, p.audio_closes);
}

}  // namespace
}  // namespace kz3::special_test
