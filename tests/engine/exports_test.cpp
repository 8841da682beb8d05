// A game folder played through the exported session functions on a real
// engine thread: the normal end, three runs in one process, and the failure
// paths with the texts the host reads.
#include <gtest/gtest.h>

#include <string>

#include "engine/engine_fixture.h"
#include "session/session_fixture.h"

namespace kz3::test {
namespace {

// Each test describes a game folder and reads back how its run ended. The helper play builds a
// minimal folder, lets the test's callback spoil one part of it, then creates, starts and joins a
// session. State, exit status, error text and log are gathered only after the join, when the run
// is over, and copied into plain values that outlive the session handle and the temporary folder.
struct Played {
  uint32_t state = 0;
  // Starts at -1, which no test expects, so a session that was never created cannot pass for one
  // that ended with 0 or 1.
  int32_t exit_status = -1;
  std::string error;
  std::string log;
};

Played play(const std::string& profile, const std::function<void(TempTree&)>& make) {
  TempTree t;
  EXPECT_TRUE(copy_fonts(t.path("res")));
  t.touch("game/KZ3WIN.INI", "[CONFIG]\r\n");
  t.touch("game/START.MES", std::string(1, '\0'));
  // The callback runs after the default files are in place and before the session exists, so it
  // can replace or delete any of them.
  if (make) make(t);
  ConfigStrings cs(t);
  cs.profile = profile;
  SessionHandle h;
  SessionCreateConfig config = cs.make();
  Played p;
  EXPECT_EQ(bkz3_ios_session_create(&config, h.out()), 0);
  // Without a handle there is nothing to start or join; the caller gets the defaults, and its own
  // checks fail as well.
  if (!h.get()) return p;
  EXPECT_EQ(bkz3_ios_session_start(h.get()), 0);
  EXPECT_EQ(bkz3_ios_session_join(h.get(), 20000), 0);
  const SessionInfo info = info_of(h.get());
  p.state = info.state;
  p.exit_status = info.exit_status;
  p.error = error_text_of(h.get());
  p.log = t.read(t.log());
  return p;
}

// The vorimel family's own module, as a host gets it.
struct Exports : ::testing::Test {};

TEST_F(Exports, TheFolderPlaysToItsEndThreeTimes) {
  // Every round has a new folder and session but shares the process, so state left behind by one
  // run would show in the next.
  for (int i = 0; i < 3; ++i) {
    const Played p = play("vorimel", nullptr);
    EXPECT_EQ(p.state, BKZ3_SESSION_STATE_EXITED) << i << p.log;
    EXPECT_EQ(p.exit_status, 0) << i;
    EXPECT_EQ(p.log.find("*ERROR*"), std::string::npos) << p.log;
    EXPECT_EQ(p.log.find("ERROR("), std::string::npos) << p.log;
  }
}

TEST_F(Exports, AMissingMessageArchiveFailsWithItsTexts) {
  const Played p = play("vorimel", [](TempTree& t) {
    // The new settings name an archive that is not created in the folder, so opening it has to
    // fail.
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
  EXPECT_EQ(p.error, "Failed to load MES file \"START.MES\"");
}

TEST_F(Exports, AGameWithoutItsModuleSaysSo) {
  // The folder is the one that plays to its end under "vorimel"; only the profile differs, so the
  // failure comes from the profile.
  const Played p = play("vexa", nullptr);
  EXPECT_EQ(p.state, BKZ3_SESSION_STATE_FAILED);
  EXPECT_EQ(p.exit_status, 1);
  EXPECT_EQ(p.error, "The game module of \"vexa\" is not built (UnsupportedGame)");
}

}  // namespace
}  // namespace kz3::test
