// Creation of the one Session: the create record's checks, the path rules
// in real folders with links, trailing slashes and nesting, the one-Session
// rule, and the font and text-scale setters.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <thread>

#include "session/session_fixture.h"

namespace kz3::test {
namespace {

// Returns create's answer: 0 for success; in these tests -1 is a malformed record or a null
// argument, -5 an unknown profile, -7 no memory, -10 another ABI version, -13 a place already
// taken and -14 a refused path. The record is a local and gone on return, so the Session must not
// keep a pointer to it.
int32_t create_with(const ConfigStrings& cs, SessionHandle& h) {
  SessionCreateConfig c = cs.make();
  return bkz3_ios_session_create(&c, h.out());
}

TEST(SessionCreate, ValidRecordCreatesASessionInStateCreated) {
  TempTree t;
  ConfigStrings cs(t);
  SessionHandle h;
  // ASSERT, because everything below reads through the handle.
  ASSERT_EQ(create_with(cs, h), 0);
  ASSERT_NE(h.get(), nullptr);
  SessionInfo info = info_of(h.get());
  EXPECT_EQ(info.state, BKZ3_SESSION_STATE_CREATED);
  EXPECT_EQ(info.abi_version, BKZ3_IOS_ABI_VERSION);
  EXPECT_EQ(h.s().text_scale, 1.0f);
  EXPECT_EQ(h.s().target_fps, 60u);
  EXPECT_EQ(h.s().game_root.text(), t.path("game"));
  // The version has to match as a whole: RecordChecks sees both 0x10000 and 0x10002 refused, one
  // below and one above.
  EXPECT_EQ(bkz3_ios_abi_version(), 0x00010001u);
}

TEST(SessionCreate, RecordChecks) {
  TempTree t;
  struct Case {
    const char* what;
    std::function<void(ConfigStrings&)> change;
    int32_t want;
  };
  // Each row spoils or varies one field of a valid record, so its answer belongs to that field. 71
  // is refused and 200 accepted: 72 is a minimum, and a longer record passes. Profile names are
  // compared with their case, and a name that is well formed but unknown gives -5, not -1.
  const Case cases[] = {
      {"size 71", [](ConfigStrings& c) { c.size = 71; }, -1},
      {"flags 2", [](ConfigStrings& c) { c.flags = 2; }, -1},
      {"reserved 1", [](ConfigStrings& c) { c.reserved = 1; }, -1},
      {"abi 0x10000", [](ConfigStrings& c) { c.abi = 0x10000; }, -10},
      {"abi 0x10002", [](ConfigStrings& c) { c.abi = 0x10002; }, -10},
      {"null profile", [](ConfigStrings& c) { c.null_profile = true; }, -1},
      {"empty profile", [](ConfigStrings& c) { c.profile = ""; }, -1},
      {"profile not UTF-8", [](ConfigStrings& c) { c.profile = "vexa\xff"; }, -1},
      {"unknown profile", [](ConfigStrings& c) { c.profile = "quelto"; }, -5},
      {"profile case differs", [](ConfigStrings& c) { c.profile = "VEXA"; }, -5},
      {"size above 72 is fine", [](ConfigStrings& c) { c.size = 200; }, 0},
      {"flags 1 is fine", [](ConfigStrings& c) { c.flags = 1; }, 0},
  };
  for (const Case& c : cases) {
    ConfigStrings cs(t);
    c.change(cs);
    // Declared inside the loop so that its end frees the one-Session place; otherwise the second
    // accepted row would get -13.
    SessionHandle h;
    h.out()[0] = reinterpret_cast<Bkz3Session*>(8);  // must be cleared
    EXPECT_EQ(create_with(cs, h), c.want) << c.what;
    if (c.want != 0) {
      EXPECT_EQ(h.get(), nullptr) << c.what;
    }
    EXPECT_EQ(h.get() != nullptr, c.want == 0) << c.what;
  }
}

TEST(SessionCreate, NullArgumentsAnswerMinusOne) {
  TempTree t;
  ConfigStrings cs(t);
  SessionCreateConfig c = cs.make();
  Bkz3Session* out = nullptr;
  EXPECT_EQ(bkz3_ios_session_create(nullptr, &out), -1);
  EXPECT_EQ(bkz3_ios_session_create(&c, nullptr), -1);
}

TEST(SessionCreate, FolderRules) {
  TempTree t;
  // The folders and the link are made once and shared by all rows; no row may depend on another
  // having run.
  t.mkdir("real");
  t.mkdir("real/sub");
  // `link` leads to `real`, so real/sub can be named in two ways. The rows refuse the way through
  // the link and accept the direct one.
  ASSERT_EQ(symlink(t.path("real").c_str(), t.path("link").c_str()), 0);
  t.touch("file");
  t.mkdir("game/inner");
  t.mkdir("res/inner");
  struct Case {
    const char* what;
    std::function<void(ConfigStrings&)> change;
    int32_t want;
  };
  const Case cases[] = {
      {"relative game root", [](ConfigStrings& c) { c.game = "game"; }, -14},
      {"empty game root", [](ConfigStrings& c) { c.game = ""; }, -14},
      {"root folder only", [](ConfigStrings& c) { c.game = "/"; }, -14},
      {"trailing slash", [&](ConfigStrings& c) { c.game = t.path("game") + "/"; }, -14},
      {"dot component", [&](ConfigStrings& c) { c.game = t.path("./game"); }, -14},
      {"dotdot component", [&](ConfigStrings& c) { c.game = t.path("res/../game"); }, -14},
      {"double slash", [&](ConfigStrings& c) { c.game = t.path("") + "//game"; }, -14},
      {"root through a link", [&](ConfigStrings& c) { c.game = t.path("link"); }, -14},
      {"root beneath a link", [&](ConfigStrings& c) { c.game = t.path("link/sub"); }, -14},
      {"root beneath a link, as it really lies", [&](ConfigStrings& c) {
         // The same folder as in the row before, named without the link: the spelling of the path
         // decides, not the folder it reaches.
         c.game = t.path("real/sub");
       }, 0},
      {"parent through a link", [&](ConfigStrings& c) { c.save = t.path("link/x"); }, -14},
      {"missing root", [&](ConfigStrings& c) { c.save = t.path("nothing"); }, -14},
      {"root is a file", [&](ConfigStrings& c) { c.res = t.path("file"); }, -14},
      {"game equals save", [&](ConfigStrings& c) { c.save = c.game; }, -14},
      {"save inside game", [&](ConfigStrings& c) { c.save = t.path("game/inner"); }, -14},
      {"game inside save", [&](ConfigStrings& c) {
         // The tree's top folder holds `game`, so this is the nesting rule seen from the other
         // side.
         c.save = t.path("");
       }, -14},
      {"log inside game", [&](ConfigStrings& c) { c.log = t.path("game/kz3.log"); }, -14},
      {"log inside save", [&](ConfigStrings& c) { c.log = t.path("save/kz3.log"); }, -14},
      {"log equals game", [&](ConfigStrings& c) { c.log = c.game; }, -14},
      {"resource inside game", [&](ConfigStrings& c) { c.res = t.path("game/inner"); }, -14},
      {"game inside resource", [&](ConfigStrings& c) { c.game = t.path("res/inner"); }, -14},
      {"log parent missing", [&](ConfigStrings& c) { c.log = t.path("nowhere/kz3.log"); }, -14},
      {"log trailing slash", [&](ConfigStrings& c) { c.log = t.path("log/") + "/kz3.log"; }, -14},
      {"log not UTF-8", [&](ConfigStrings& c) { c.log = t.path("log/\xc3"); }, -14},
      {"log path too long", [&](ConfigStrings& c) { c.log = t.path("log/") + std::string(4100, 'a'); }, -14},
      {"log file need not exist", [&](ConfigStrings& c) { c.log = t.path("log/new.log"); }, 0},
      {"log inside resource", [&](ConfigStrings& c) { c.log = t.path("res/kz3.log"); }, 0},
      {"resource beside game", [&](ConfigStrings& c) { c.res = t.path("real"); }, 0},
      {"game named like a prefix of save", [&](ConfigStrings& c) {
         // "sv" is the beginning of "svx" as text, yet neither folder lies in the other. A nesting
         // test that compared characters without looking for the slash would refuse this pair.
         c.game = t.mkdir("sv");
         c.save = t.mkdir("svx");
       }, 0},
  };
  // The strings are rebuilt for each row, since `change` alters them in place.
  for (const Case& c : cases) {
    ConfigStrings cs(t);
    c.change(cs);
    SessionHandle h;
    EXPECT_EQ(create_with(cs, h), c.want) << c.what;
    EXPECT_EQ(h.get() != nullptr, c.want == 0) << c.what;
  }
}

TEST(SessionCreate, ConfigAndFontPaths) {
  TempTree t;
  t.touch("game/KZ3.INI");
  t.touch("game/font.ttf");
  t.touch("res/font.ttf");
  t.touch("save/font.ttf");
  t.mkdir("save/CustomFonts");
  t.touch("save/CustomFonts/f.ttf");
  struct Case {
    const char* what;
    std::function<void(ConfigStrings&)> change;
    int32_t want;
  };
  // The config file must lie in the game folder but need not exist. A font may lie in the game or
  // resource folder, or in a folder whose name is allowed, even beneath the save folder. The
  // system font row gives -14 although the name rule tested in FontRules accepts /system/fonts, so
  // create asks for more than that rule.
  const Case cases[] = {
      {"config inside game", [&](ConfigStrings& c) { c.config = t.path("game/KZ3.INI"); }, 0},
      {"config need not exist", [&](ConfigStrings& c) { c.config = t.path("game/none.ini"); }, 0},
      {"config outside game", [&](ConfigStrings& c) { c.config = t.path("res/KZ3.INI"); }, -14},
      {"config relative", [&](ConfigStrings& c) { c.config = "KZ3.INI"; }, -14},
      {"config empty", [&](ConfigStrings& c) { c.config = ""; }, -14},
      {"font in game", [&](ConfigStrings& c) { c.font = t.path("game/font.ttf"); }, 0},
      {"font in resources", [&](ConfigStrings& c) { c.font = t.path("res/font.ttf"); }, 0},
      {"font in save", [&](ConfigStrings& c) { c.font = t.path("save/font.ttf"); }, -14},
      {"font in an allowed folder of save",
       [&](ConfigStrings& c) { c.font = t.path("save/CustomFonts/f.ttf"); }, 0},
      {"system font", [&](ConfigStrings& c) { c.font = "/system/fonts/NotoSansCJK.ttc"; }, -14},
  };
  for (const Case& c : cases) {
    ConfigStrings cs(t);
    c.change(cs);
    SessionHandle h;
    EXPECT_EQ(create_with(cs, h), c.want) << c.what;
  }
}

TEST(SessionPaths, FontRules) {
  // With a null Session just the fixed places count: certain beginnings of the path, and certain
  // folder names anywhere in it.
  EXPECT_TRUE(session_font_path_allowed("/system/fonts/a.ttf", nullptr));
  EXPECT_TRUE(session_font_path_allowed("/product/fonts/a.ttf", nullptr));
  EXPECT_TRUE(session_font_path_allowed("/data/x/a.ttf", nullptr));
  EXPECT_TRUE(session_font_path_allowed("/x/RuntimeResources/a.ttf", nullptr));
  // No extension is needed in an allowed folder.
  EXPECT_TRUE(session_font_path_allowed("/x/TranslationFonts/a", nullptr));
  // The path begins with /data/, which is accepted above, but a ".." could lead out of it again.
  EXPECT_FALSE(session_font_path_allowed("/data/../etc/a.ttf", nullptr));
  EXPECT_FALSE(session_font_path_allowed("system/fonts/a.ttf", nullptr));
  EXPECT_FALSE(session_font_path_allowed("", nullptr));
  EXPECT_FALSE(session_font_path_allowed("/home/a.ttf", nullptr));
  // Folder names are compared with their case, unlike the extensions below.
  EXPECT_FALSE(session_font_path_allowed("/x/runtimeresources/a.ttf", nullptr));

  EXPECT_TRUE(session_font_ext_ok("a.TTF"));
  EXPECT_TRUE(session_font_ext_ok("/x/a.otc"));
  EXPECT_TRUE(session_font_ext_ok("a.OtF"));
  EXPECT_FALSE(session_font_ext_ok("a.woff"));
  EXPECT_FALSE(session_font_ext_ok("a.tt"));
  // The dot is part of the extension: a name that merely ends in the letters "ttf" does not pass.
  EXPECT_FALSE(session_font_ext_ok("attf"));

  EXPECT_TRUE(session_path_inside_root("/a/b", "/a"));
  // A folder counts as inside itself, which is also how equal roots are caught by a nesting test.
  EXPECT_TRUE(session_path_inside_root("/a", "/a"));
  // The root has to end at a slash or at the path's end; a plain prefix comparison would take
  // "/ab" for a path in "/a".
  EXPECT_FALSE(session_path_inside_root("/ab", "/a"));
  EXPECT_FALSE(session_path_inside_root("/a", "/a/b"));
}

TEST(SessionCreate, SecondCreateIsRefusedAtOnce) {
  TempTree t;
  ConfigStrings cs(t);
  SessionHandle first, second;
  ASSERT_EQ(create_with(cs, first), 0);
  // The time tells this refusal from the one after an abandoned Session, which gives the same -13
  // but comes after about two seconds.
  const uint64_t start = host_monotonic_ns();
  EXPECT_EQ(create_with(cs, second), -13);
  EXPECT_LT(host_monotonic_ns() - start, 500000000u);
  EXPECT_EQ(second.get(), nullptr);
  // Giving up the first Session must free the place at once, since the next create has to succeed.
  first.release();
  EXPECT_EQ(create_with(cs, second), 0);
}

TEST(SessionCreate, OutOfMemoryLeavesNoSession) {
  TempTree t;
  ConfigStrings cs(t);
  // The optional paths are set too, so that any allocation made for them is among those that fail.
  cs.config = t.path("game/KZ3.INI");
  cs.font = t.path("res/font.ttf");
  // Fails the n-th allocation; every failure must answer -7 and leave the
  // one-Session slot free.
  struct FailAt {
    // Counts the allocations of one attempt; `fired` tells whether the attempt got as far as
    // allocation `fail_at`.
    int n = 0;
    int fail_at = 0;
    bool fired = false;
  } st;
  // The functions capture nothing, as plain function pointers require, and reach the counter
  // through `ctx`.
  static const AllocatorOps ops = {
      [](void* ctx, size_t size, size_t align) -> void* {
        auto* f = static_cast<FailAt*>(ctx);
        // Counted before the comparison, so the first allocation is number 1 and a `fail_at` of 1
        // hits it.
        if (++f->n == f->fail_at) {
          f->fired = true;
          return nullptr;
        }
        // Requests that do not fail go to the default allocator, and the free function below must
        // hand them back to the same one.
        return allocator_alloc(Allocator{}, size, align);
      },
      [](void*, void* p, size_t size, size_t align) {
        allocator_free(Allocator{}, p, size, align);
      }};
  // There is no upper limit. If create made 5 allocations, rounds 1 to 5 would each fail one, and
  // round 6 would find nothing to fail, succeed and leave the loop.
  for (int at = 1;; ++at) {
    // The count starts anew in each round; a count carried over would already be past `fail_at`,
    // and nothing would fail.
    st = FailAt{0, at, false};
    SessionCreateConfig c = cs.make();
    // A value that is not null, so the check below proves that a failed create clears it.
    Bkz3Session* out = reinterpret_cast<Bkz3Session*>(8);
    const int32_t r = session_create(Allocator{&st, &ops}, &c, &out);
    if (!st.fired) {
      ASSERT_EQ(r, 0);
      // Destroyed while `st` still exists, because the Session was created with an allocator that
      // points to it.
      ASSERT_EQ(bkz3_ios_session_destroy(out), 0);
      break;
    }
    EXPECT_EQ(r, -7) << "allocation " << at;
    EXPECT_EQ(out, nullptr);
    // A place left taken would turn the next round's answer from -7 into -13.
    EXPECT_EQ(session_registry().one_session_flag, 0);
  }
}

TEST(SessionSetters, TextScale) {
  TempTree t;
  ConfigStrings cs(t);
  SessionHandle h;
  ASSERT_EQ(create_with(cs, h), 0);
  struct Case {
    float in;
    int32_t want;
    float stored;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The rows run in this order on one Session. The first two are limited to the range 0.5 to 2.0,
  // the third stores 1.25, and the refused ones after it must leave that 1.25 in place. Zero and
  // negative numbers are refused, not raised to 0.5.
  const Case cases[] = {{3.0f, 0, 2.0f},   {0.1f, 0, 0.5f},  {1.25f, 0, 1.25f},
                        {NAN, -1, 1.25f},  {inf, -1, 1.25f}, {-inf, -1, 1.25f},
                        {0.0f, -1, 1.25f}, {-1.0f, -1, 1.25f}};
  for (const Case& c : cases) {
    EXPECT_EQ(bkz3_ios_session_set_text_scale(h.get(), c.in), c.want) << c.in;
    // Exact comparison works, since 2.0, 0.5 and 1.25 have exact float values.
    EXPECT_EQ(h.s().text_scale, c.stored) << c.in;
  }
  EXPECT_EQ(bkz3_ios_session_set_text_scale(nullptr, 1.0f), -1);
}

TEST(SessionSetters, CustomFont) {
  TempTree t;
  t.touch("save/upper.TTF");
  t.touch("save/web.woff");
  t.touch("game/any.bin");
  t.touch("res/x.dat");
  t.mkdir("elsewhere/EngineFonts");
  t.touch("elsewhere/EngineFonts/f.bin");
  ConfigStrings cs(t);
  SessionHandle h;
  ASSERT_EQ(create_with(cs, h), 0);
  Session& s = h.s();
  struct Case {
    const char* what;
    std::string path;
    int32_t want;
  };
  // Either the place or the extension is enough: upper.TTF passes in the save folder by its
  // extension, any.bin in the game folder by its place, and web.woff has neither. The file must
  // exist, and the path must be absolute and free of "..".
  const Case cases[] = {
      {"capital extension anywhere", t.path("save/upper.TTF"), 0},
      {"woff outside the allowed places", t.path("save/web.woff"), -14},
      {"any file of the game folder", t.path("game/any.bin"), 0},
      {"any file of the resource folder", t.path("res/x.dat"), 0},
      {"an allowed folder name", t.path("elsewhere/EngineFonts/f.bin"), 0},
      {"missing file", t.path("save/none.ttf"), -14},
      {"relative", "upper.TTF", -14},
      {"dotdot", t.path("game/../save/upper.TTF"), -14},
  };
  for (const Case& c : cases) {
    (void)bkz3_ios_session_set_custom_font(h.get(), nullptr, 0, nullptr);
    // The font is cleared before each row. A refusal keeps the font set earlier, so without the
    // clearing the emptiness check would see the last accepted path.
    EXPECT_EQ(bkz3_ios_session_set_custom_font(h.get(), c.path.c_str(), 1, nullptr),
              c.want)
        << c.what;
    EXPECT_EQ(s.custom_font_path.empty(), c.want != 0) << c.what;
  }
  // A rejected font leaves the field as it was; an empty path clears it.
  ASSERT_EQ(bkz3_ios_session_set_custom_font(h.get(), t.path("game/any.bin").c_str(),
                                             1, nullptr),
            0);
  EXPECT_EQ(bkz3_ios_session_set_custom_font(h.get(), t.path("save/web.woff").c_str(),
                                             0, nullptr),
            -14);
  EXPECT_EQ(s.custom_font_path.text(), t.path("game/any.bin"));
  // The refused call passed 0, so the flag, too, is written only once the path has been accepted.
  EXPECT_EQ(s.custom_font_flag, 1);
  // A translation font failure keeps the custom font set before it.
  EXPECT_EQ(bkz3_ios_session_set_custom_font(h.get(), t.path("res/x.dat").c_str(), 0,
                                             t.path("save/web.woff").c_str()),
            -14);
  // The call stores its custom font before it judges the translation font: it answers -14 and
  // still leaves x.dat and its flag 0 behind. A caller cannot take -14 to mean that nothing
  // changed.
  EXPECT_EQ(s.custom_font_path.text(), t.path("res/x.dat"));
  EXPECT_EQ(s.custom_font_flag, 0);
  EXPECT_TRUE(s.translation_font_path.empty());
  EXPECT_EQ(bkz3_ios_session_set_custom_font(h.get(), "", 0,
                                             t.path("save/upper.TTF").c_str()),
            0);
  EXPECT_TRUE(s.custom_font_path.empty());
  EXPECT_EQ(s.translation_font_path.text(), t.path("save/upper.TTF"));
  // Now the translation font is a path the create-time rule accepts.
  EXPECT_TRUE(session_font_path_allowed(t.path("save/upper.TTF"), &s));
}

TEST(SessionSetters, RefusedAfterStart) {
  TempTree t;
  ConfigStrings cs(t);
  // Declared before the handle and so destroyed after it: the engine body stays in place until the
  // Session has ended.
  EngineBody body(run_until_stopped);
  SessionHandle h;
  ASSERT_EQ(create_with(cs, h), 0);
  ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
  // 1.5 is a valid scale, so the answer comes from the Session's state and not from the value.
  EXPECT_EQ(bkz3_ios_session_set_text_scale(h.get(), 1.5f), -2);
  EXPECT_EQ(bkz3_ios_session_set_custom_font(h.get(), nullptr, 0, nullptr), -2);
  EXPECT_EQ(h.s().text_scale, 1.0f);
}

// A started Session whose engine thread runs until `release` is set, then
// abandoned: the next create waits for that thread.
class SessionCreateAfterAbandon : public ::testing::Test {
 protected:
  // The members are built in the order they are declared below, whatever this list says: `t`
  // before `cs`, which uses it, and `release` before `body`, whose function reads it.
  SessionCreateAfterAbandon()
      : cs(t), body([this](Session&) {
          while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          return EngineMainResult{0, Error::None};
        }) {}

  void SetUp() override {
    SessionHandle first;
    ASSERT_EQ(create_with(cs, first), 0);
    ASSERT_EQ(bkz3_ios_session_start(first.get()), 0);
    ASSERT_EQ(bkz3_ios_session_abandon(first.get()), 0);
    // The handle has ended with the abandon. Without this, the wrapper would try to end it a
    // second time.
    first.forget();
  }

  TempTree t;
  ConfigStrings cs;
  // Atomic, because the engine thread reads it while the test or a helper thread writes it.
  std::atomic<bool> release{false};
  EngineBody body;
};

TEST_F(SessionCreateAfterAbandon, WaitsForTheEngineThread) {
  EXPECT_EQ(session_registry().abandoned_session_count.load(), 1u);

  // The engine thread ends 100 ms into the wait: create then succeeds.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release = true;
  });
  SessionHandle second;
  // The clock starts after the helper thread does, so part of its 100 ms may already be over. That
  // is why the lower limit below is just 50 ms.
  const uint64_t start = host_monotonic_ns();
  EXPECT_EQ(create_with(cs, second), 0);
  const uint64_t waited = host_monotonic_ns() - start;
  // Joined before the checks: a std::thread destroyed while still joinable ends the whole program.
  releaser.join();
  EXPECT_GE(waited, 50000000u);
  // Below the two seconds after which create gives up, so it was the thread's end that let it go
  // on.
  EXPECT_LT(waited, 2000000000u);
  EXPECT_EQ(session_registry().abandoned_session_count.load(), 0u);
}

TEST_F(SessionCreateAfterAbandon, GivesUpAfterTwoSecondsWhileTheThreadRuns) {
  SessionHandle second;
  const uint64_t start = host_monotonic_ns();
  EXPECT_EQ(create_with(cs, second), -13);
  const uint64_t waited = host_monotonic_ns() - start;
  // The wait is about two seconds; the wide upper limit leaves room for a busy machine.
  EXPECT_GE(waited, 1900000000u);
  EXPECT_LT(waited, 4000000000u);
  // Must be set before the test ends, or the engine thread would go on reading members of a
  // destroyed fixture.
  release = true;
  // The abandoned thread frees its Session; then create succeeds.
  EXPECT_EQ(create_with(cs, second), 0);
}

// A handle kept past destroy or abandon answers -1 and touches nothing,
// also once a new Session has taken the freed memory.
TEST(SessionHandles, StaleHandlesAreRefused) {
  TempTree t;
  ConfigStrings cs(t);
  SessionInfo info{};
  // The caller fills in the size before the call. Both records are complete, so a -1 below comes
  // from the handle.
  info.size = sizeof info;
  KeyEvent key{sizeof(KeyEvent), 40, 1, 0};

  struct Case {
    const char* what;
    std::function<int32_t(Bkz3Session*)> end;
  };
  const Case cases[] = {
      {"destroy", [](Bkz3Session* h) { return bkz3_ios_session_destroy(h); }},
      {"abandon", [](Bkz3Session* h) { return bkz3_ios_session_abandon(h); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionHandle first;
    ASSERT_EQ(create_with(cs, first), 0);
    // A plain copy of the handle, which stays usable as a value after the wrapper has let go of
    // it.
    Bkz3Session* old = first.get();
    ASSERT_EQ(c.end(old), 0);
    first.forget();

    EXPECT_EQ(bkz3_ios_session_get_info(old, &info), -1);
    EXPECT_EQ(bkz3_ios_session_key(old, &key), -1);
    // Ending a handle twice, or in the other way, is refused like any other use.
    EXPECT_EQ(bkz3_ios_session_destroy(old), -1);
    EXPECT_EQ(bkz3_ios_session_abandon(old), -1);

    // The next Session gets a new handle; the old one stays refused.
    SessionHandle second;
    ASSERT_EQ(create_with(cs, second), 0);
    // The handles differ even if the new Session lies at the old address, so a handle cannot be
    // just that address.
    EXPECT_NE(second.get(), old);
    EXPECT_EQ(bkz3_ios_session_get_info(old, &info), -1);
    EXPECT_EQ(bkz3_ios_session_set_text_scale(old, 1.5f), -1);
    // The call through the old handle must not reach the Session that may now lie in the same
    // memory.
    EXPECT_EQ(second.s().text_scale, 1.0f);
    // The same record succeeds with the live handle, which shows that the refusals were not the
    // record's doing.
    EXPECT_EQ(bkz3_ios_session_get_info(second.get(), &info), 0);
  }
}

}  // namespace
}  // namespace kz3::test
