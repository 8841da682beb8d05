// A game folder played through the exported session functions on a real
// engine thread: the normal end, three runs in one process, and the failure
// paths with the texts the host reads.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "runtime/engine_fixture.h"
#include "session/session_fixture.h"
#include "runtime/engine_requests.h"
#include "support/unbuilt_module.h"

namespace kz3::test {
namespace {

// A default game folder is built, changed by the case, played to its end and boiled down to a
// Played, which outlives both the session and the folder. The cases differ only in the files they
// change, the profile, and what they do while the game runs. The restart case also replaces the
// Vorimel module's row with RestartOnPress, which passes calls on to the real row and keeps its
// state in static members, because the row holds plain functions. That row must be put back to
// null after the run.
struct Played {
  uint32_t state = 0;
  int32_t exit_status = -1;
  std::string error;
  std::string log;
};

// The default files are written first so that make can replace or remove them; drive runs on the
// calling thread between start and join. The function returns a value, so it uses EXPECT instead
// of ASSERT and leaves by hand when no session was created, with exit_status still at -1.
Played play(const std::string& profile, const std::function<void(TempTree&)>& make,
            const std::function<void(Bkz3Session*)>& drive = nullptr) {
  TempTree t;
  EXPECT_TRUE(copy_fonts(t.path("res")));
  t.touch("game/KZ3WIN.INI", "[CONFIG]\r\n");
  // The script is a single zero byte. Its length is spelled out because a string made from the
  // literal "\0" would be empty.
  t.touch("game/START.MES", std::string(1, '\0'));
  if (make) make(t);
  ConfigStrings cs(t);
  cs.profile = profile;
  SessionHandle h;
  SessionCreateConfig config = cs.make();
  Played p;
  EXPECT_EQ(bkz3_ios_session_create(&config, h.out()), 0);
  if (!h.get()) return p;
  EXPECT_EQ(bkz3_ios_session_start(h.get()), 0);
  if (drive) drive(h.get());
  EXPECT_EQ(bkz3_ios_session_join(h.get(), 20000), 0);
  const SessionInfo info = info_of(h.get());
  p.state = info.state;
  p.exit_status = info.exit_status;
  p.error = error_text_of(h.get());
  // The log is read after the join, when the engine thread can no longer add to it.
  p.log = t.read(t.log());
  return p;
}

// The vorimel family's own module, as a host gets it.
struct Exports : ::testing::Test {};

TEST_F(Exports, TheFolderPlaysToItsEndThreeTimes) {
  for (int i = 0; i < 3; ++i) {
    // Each round has its own folder and session, so a later round can fail only through something
    // the process kept from an earlier one.
    const Played p = play("vorimel", nullptr);
    EXPECT_EQ(p.state, BKZ3_SESSION_STATE_EXITED) << i << p.log;
    EXPECT_EQ(p.exit_status, 0) << i;
    EXPECT_EQ(p.log.find("*ERROR*"), std::string::npos) << p.log;
    EXPECT_EQ(p.log.find("ERROR("), std::string::npos) << p.log;
  }
}

TEST_F(Exports, AMissingMessageArchiveFailsWithItsTexts) {
  const Played p = play("vorimel", [](TempTree& t) {
    t.touch("game/KZ3WIN.INI", "[FILE]\r\nMES=MES.ARC\r\n");
  });
  EXPECT_EQ(p.state, BKZ3_SESSION_STATE_FAILED);
  EXPECT_EQ(p.exit_status, 1);
  EXPECT_NE(p.log.find("*ERROR*(asset:asset_init:69): Failed to open archive \"MES.ARC\""),
            std::string::npos)
      << p.log;
  EXPECT_NE(p.log.find("KZ3 runtime failure: MessageArchiveOpenFailed"), std::string::npos);
  EXPECT_EQ(p.error, "MessageArchiveOpenFailed");
}

TEST_F(Exports, AMissingStartScriptFailsWithItsTexts) {
  const Played p = play("vorimel", [](TempTree& t) { ::unlink(t.path("game/START.MES").c_str()); });
  EXPECT_EQ(p.state, BKZ3_SESSION_STATE_FAILED);
  EXPECT_EQ(p.exit_status, 1);
  EXPECT_NE(p.log.find("ERROR(kz3/vm:vm_load_mes:170): Failed to load MES file \"START.MES\""),
            std::string::npos)
      << p.log;
  // Here the host gets the whole sentence, whereas the missing archive above gives it only the
  // error name.
  EXPECT_EQ(p.error, "Failed to load MES file \"START.MES\"");
}

TEST_F(Exports, AGameWithoutItsModuleSaysSo) {
  const kz3::testing::UnbuiltModule unbuilt(GameId::Selvarinth);
  const Played p = play("selvarinth", nullptr);
  EXPECT_EQ(p.state, BKZ3_SESSION_STATE_FAILED);
  EXPECT_EQ(p.exit_status, 1);
  EXPECT_EQ(p.error, "The game module of \"selvarinth\" is not built (UnsupportedGame)");
}

// The family's own module, with its event hook wrapped: the first press
// during the start script's input wait asks for a restart the way a game's
// restart service does; later presses reach the game.
struct RestartOnPress {
  static inline const GameModuleRow* real = nullptr;
  // Both counters are raised in module calls during the run and read from the test thread, hence
  // atomic.
  static inline std::atomic<int> setups{0}, restarts{0};
  static inline void* game_ctx = nullptr;
  static inline InputEventAnswer (*game_fn)(void*, const SDL_Event&) = nullptr;

  static Error construct(EngineModuleContext& c) {
    ++setups;
    return real->construct(c);
  }
  static Error start(EngineModuleContext& c) { return real->start(c); }
  static Error install(EngineModuleContext& c) {
    // The real hooks go in first, so that the family's event hook can be saved and then wrapped;
    // the other way round it would overwrite the wrapper. If they fail, the error is returned and
    // nothing is wrapped. A restart comes through here again and saves the hook anew.
    if (real->install_hooks)
      if (Error e = real->install_hooks(c); e != Error::None) return e;
    game_ctx = c.engine.input.event_hook.ctx;
    game_fn = c.engine.input.event_hook.fn;
    c.engine.input.event_hook = {&c.rt, hook, 1};
    return Error::None;
  }
  static Error release(EngineModuleContext& c) { return real->release(c); }
  static InputEventAnswer hook(void* ctx, const SDL_Event& ev) {
    // The counter is the gate: it is 0 only until the first press, which is answered with the
    // restart and never reaches the game.
    if (ev.type == SDL_MOUSEBUTTONDOWN && restarts.load() == 0) {
      ++restarts;
      // The cast relies on install having stored &c.rt as the hook's context.
      return {engine_restart_hook(static_cast<EngineRuntime*>(ctx)->platform, 0, 0, 0, 0, 0), 0};
    }
    return game_fn ? game_fn(game_ctx, ev) : InputEventAnswer{};
  }
};

TEST_F(Exports, ARestartDuringAnInputWaitSetsUpAgainAndEndsExited) {
  // The real row is fetched before the replacement goes in; fetched later, it could be the wrapper
  // itself, and construct would call itself without end.
  RestartOnPress::real = &engine_module_row(GameId::Vorimel);
  RestartOnPress::setups = 0;
  RestartOnPress::restarts = 0;
  // Static, so the row is still there whenever the engine uses the address, up to the reset after
  // the run.
  static const GameModuleRow row = {RestartOnPress::construct, RestartOnPress::start,
                                    RestartOnPress::install, RestartOnPress::release};
  engine_testing_set_module(GameId::Vorimel, &row);
  // System call 11 with 0: wait for input; then the end.
  const std::string wait_then_end("\x0B\x0B\xFF\x02\x00\xFF\x00\x00", 8);
  const Played p = play(
      "vorimel", [&](TempTree& t) { t.touch("game/START.MES", wait_then_end); },
      [](Bkz3Session* h) {
        // Clicks until the game has ended: the first restarts it, one in
        // the second run's wait ends it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < until) {
          const SessionInfo info = info_of(h);
          if (info.state == BKZ3_SESSION_STATE_EXITED || info.state == BKZ3_SESSION_STATE_FAILED)
            break;
          if (info.state == BKZ3_SESSION_STATE_RUNNING) {
            // The session can end or restart between the state check and these calls, so their
            // results are ignored; a click that gets lost is made up for by the next round.
            const PointerEvent down{sizeof(PointerEvent), 2, 320.0f, 240.0f, 0, 0, 1, 0};
            const PointerEvent up{sizeof(PointerEvent), 3, 320.0f, 240.0f, 0, 0, 1, 0};
            (void)bkz3_ios_session_pointer(h, &down);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            (void)bkz3_ios_session_pointer(h, &up);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
      });
  // This is reached even when a check inside play has failed, since those are EXPECTs, so later
  // cases get the real module back.
  engine_testing_set_module(GameId::Vorimel, nullptr);
  EXPECT_EQ(RestartOnPress::restarts.load(), 1);
  // One set-up for the first run and one for the run after the restart.
  EXPECT_EQ(RestartOnPress::setups.load(), 2);
  EXPECT_EQ(p.state, BKZ3_SESSION_STATE_EXITED) << p.log;
  EXPECT_EQ(p.exit_status, 0);
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.log.find("*ERROR*"), std::string::npos) << p.log;
}

}  // namespace
}  // namespace kz3::test
