// The Session's acts and the teardown on brenn95's own runtime, launched
// through its row from a game folder of its settings and its executable's
// cursors (SDL's dummy video): the frame-rate limit and its pacing, the
// capture's present, and the save folder's close.
#include <sys/stat.h>
#include <unistd.h>

#include "runtimes/brenn95/brenn95_runtime.h"
#include "session/session_fixture.h"
#include "special_fixture.h"
#include "support/pe_builder.h"

namespace kz3::special_test {
namespace {

using kz3::test::ConfigStrings;
using kz3::test::error_text_of;
using kz3::test::SessionHandle;

// Both literals join into the one settings text that SetUp writes as KZ3WIN.INI. Its path=MES
// matches the folder SetUp makes under the game folder.
constexpr const char* kSettings =
    "[config]\npath=MES\nstartup=START.MES\nuseplaybgm=1\nuseplayse=1\nuseplayvoice=1\n"
    "useskipvoice=1\n[debug]\nusecapskanalock=0\nuserightbuttonskip=0\n";

// Member order matters: cs is built from tree, so tree must be declared before it, and destruction
// runs the other way, with the Session handle going before both.
class Brenn95Acts : public ::testing::Test {
 protected:
  // The Session comes first because the launch takes its host hooks, and the folders and files
  // must be on disk before engine_launch_special. A failed ASSERT leaves SetUp early and gtest
  // still runs TearDown, which is why that checks rt.payload.
  void SetUp() override {
    SessionCreateConfig c = cs.make();
    ASSERT_EQ(bkz3_ios_session_create(&c, h.out()), 0);
    root = kz3::testing::make_temp_folder("kz3-b95acts-");
    const std::string game = root + "/game";
    ASSERT_EQ(mkdir(game.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((game + "/MES").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/save").c_str(), 0755), 0);
    kz3::testing::write_file(game + "/KZ3WIN.INI", kSettings);
    using namespace kz3::testing;
    // In the PE format, resource type 1 is a cursor image and type 12 a cursor group. Group 202
    // lists image 1, so the two ids must stay in step.
    const Bytes exe = pe_file(pe_resource_section(
        {{1, 1, cursor_resource(32, 32, 1, 0, 0)}, {12, 202, group_directory(2, {1})}}));
    // The image holds NUL bytes, so the string is built from the whole range and not from a C
    // string.
    write_file(game + "/MES/KZ3WIN.EXE", std::string(exe.begin(), exe.end()));
    LaunchArgs args;
    args.profile = "brenn95";
    args.game = game;
    args.save = root + "/save";
    SpecialLaunch a = args.make();
    a.hooks = special_host_hooks(h.s());
    rt = engine_launch_special(a);
    ASSERT_EQ(rt.error, Error::None) << error_name(rt.error);
    // The Session's acts reach the runtime through this pointer. It points at a fixture member, so
    // it holds until TearDown or the test clears it.
    h.s().special_runtime = &rt;
  }
  // The pointer is cleared first, so the Session never refers to a runtime being torn down. A test
  // that tears down itself leaves payload null, and the teardown is not run twice.
  void TearDown() override {
    h.s().special_runtime = nullptr;
    if (rt.payload) engine_special_teardown(rt);
    kz3::testing::remove_tree(root);
  }
  Brenn95Runtime& runtime() { return *static_cast<Brenn95Runtime*>(rt.payload); }

  kz3::test::TempTree tree;
  ConfigStrings cs{tree};
  SessionHandle h;
  std::string root;
  SpecialRuntime rt;
};

TEST_F(Brenn95Acts, ANewFrameRateLimitResetsThePacing) {
  GfxContext& g = runtime().gfx;
  session_set_frame_rate(h.s(), 30);
  EXPECT_EQ(g.frame_rate_limit, 30u);
  EXPECT_EQ(h.s().target_fps, 30u);
  // Sets both pacing records to nonzero values, so a reset to 0 can be told from a field that was
  // never touched.
  auto pace = [&] {
    g.last_paced_present = 1234;
    g.has_last_paced_present = 1;
    g.last_wait_period = 37;
    g.has_last_wait_period = 1;
  };
  pace();
  session_set_frame_rate(h.s(), 30);  // the same limit: the pacing goes on
  EXPECT_EQ(g.has_last_paced_present, 1);
  EXPECT_EQ(g.has_last_wait_period, 1);
  session_set_frame_rate(h.s(), 60);
  EXPECT_EQ(g.frame_rate_limit, 60u);
  EXPECT_EQ(g.has_last_paced_present, 0);
  EXPECT_EQ(g.last_paced_present, 0u);
  EXPECT_EQ(g.has_last_wait_period, 0);
  EXPECT_EQ(g.last_wait_period, 0u);
}

TEST_F(Brenn95Acts, ACapturePresentsAShownScreenAndRecordsItsTime) {
  GfxContext& g = runtime().gfx;
  session_set_frame_rate(h.s(), 30);
  ASSERT_EQ(g.has_last_paced_present, 0);
  // A hidden display presents nothing: the redraw mark stays.
  g.display_hidden = 1;
  ASSERT_EQ(special_act_capture(rt), Error::None);
  EXPECT_EQ(g.slots[0].dirty_flag, 1);
  EXPECT_EQ(g.has_last_paced_present, 0);
  g.display_hidden = 0;
  // Ticks read on both sides of the capture bound the recorded time, so the check needs no exact
  // clock value.
  const uint32_t before = platform_get_ticks();
  ASSERT_EQ(special_act_capture(rt), Error::None);
  const uint32_t after = platform_get_ticks();
  EXPECT_EQ(g.slots[0].dirty_flag, 0);
  EXPECT_EQ(g.has_last_paced_present, 1);
  EXPECT_GE(g.last_paced_present, before);
  EXPECT_LE(g.last_paced_present, after);
}

TEST_F(Brenn95Acts, ASaveFolderThatWillNotCloseIsAFaultTheRestIsReleased) {
  // The handle is closed behind the runtime's back: its own close finds it
  // not open.
  ASSERT_EQ(::close(runtime().save_fd), 0);
  // The fault still reaches the Session with this pointer cleared, because the runtime reports
  // through the hooks it was given at launch.
  h.s().special_runtime = nullptr;
  engine_special_teardown(rt);
  EXPECT_EQ(rt.payload, nullptr);
  EXPECT_EQ(error_text_of(h.get()),
            "Program fault: the save folder handle was not open (Unexpected)");
}

TEST_F(Brenn95Acts, AnOrdinaryTeardownPostsNothing) {
  // The count is compared with its value before the teardown, so errors posted earlier would not
  // matter.
  const uint64_t before = h.s().error_count;
  h.s().special_runtime = nullptr;
  engine_special_teardown(rt);
  EXPECT_EQ(rt.payload, nullptr);
  EXPECT_EQ(h.s().error_count, before);
}

}  // namespace
}  // namespace kz3::special_test
