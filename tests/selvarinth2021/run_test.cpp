// The runtime through its row: the launch over a game folder (the archives
// found where they lie, never through a link, and what a killed save left
// swept), the loop over "START.MES" with its polls, redraws and waits, a
// whole little game with a picture, a line, a click and a save, the
// Session's acts on it, and the engine-state view.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/byte_order.h"
#include "debug/state_document.h"
#include "selvar21_support.h"
#include "support/killed_save.h"

namespace kz3::selvar21_test {
namespace {

using testing::write_file;

// SDL objects as made-up handles; no TrueType and no audio device.
alignas(16) uint8_t g_objects[16];
template <class T>
T* object(size_t i) {
  return reinterpret_cast<T*>(&g_objects[i]);
}
const SpecialPlatform kFakeVideo = {
    .init_subsystems = [](uint32_t) { return int32_t{0}; },
    .quit_subsystems = [](uint32_t) {},
    .create_window = [](const char*, int32_t, int32_t, int32_t, int32_t,
                        uint32_t) { return object<SDL_Window>(0); },
    .destroy_window = [](SDL_Window*) {},
    .create_renderer = [](SDL_Window*, int32_t, uint32_t) { return object<SDL_Renderer>(4); },
    .destroy_renderer = [](SDL_Renderer*) {},
    .set_logical_size = [](SDL_Renderer*, int32_t, int32_t) { return int32_t{0}; },
    .create_texture = [](SDL_Renderer*, uint32_t, int32_t, int32_t,
                         int32_t) { return object<SDL_Texture>(8); },
    .destroy_texture = [](SDL_Texture*) {},
    .create_system_cursor = [](int32_t) { return static_cast<FacadeCursor*>(nullptr); },
    .set_cursor = [](FacadeCursor*) {},
    .free_cursor = [](FacadeCursor*) {},
    .ttf_init = [] { return -1; },
    .ttf_quit = [] {},
    .ttf_open = [](const char*, int) { return static_cast<TTF_Font*>(nullptr); },
    .ttf_close = [](TTF_Font*) {},
    .ttf_ascent = [](const TTF_Font*) { return 0; },
    .audio_device = nullptr,
    .open_dir = nullptr,
    .close_fd = nullptr,
    .get_env = nullptr,
};

Result<OwnedBytes> no_fonts(const SpecialRuntimeRow&, Session&) { return OwnedBytes(); }

// The host's side: lines the Session was handed, and a poll that answers
// by a script of its own.
struct HostSide {
  std::vector<std::string> lines;
  std::function<Error(int call)> poll;
  int calls = 0;
};
HostSide& host_side() {
  static HostSide h;
  return h;
}
alignas(64) uint8_t g_session[64];  // passed through, never read

// The folders the archive search handed the archive opener, by the paths
// their handles have.
std::vector<std::string>& searched_folders() {
  static std::vector<std::string> v;
  return v;
}
void recording_open_archives(Selvarinth2021Vm& vm, int dir) {
  searched_folders().push_back(testing::fd_path(dir));
  selvarinth2021_open_archives(vm, dir);
}

class RunRig {
 public:
  RunRig() {
    rec() = Record{};
    platform_rec() = PlatformRecord{};
    host_side() = HostSide{};
    root_ = testing::make_temp_folder("kz3-selvar21-run-");
    game_ = root_ + "/game";
    save_ = root_ + "/save";
    mkdir(game_.c_str(), 0755);
    mkdir(save_.c_str(), 0755);
    searched_folders().clear();
    row_ = kSelvarinth2021SpecialRow;
    services_ = *row_.selvarinth2021;
    services_.open_archives = recording_open_archives;
    row_.selvarinth2021 = &services_;
    row_.platform = &kFakeVideo;
    row_.select_fonts = no_fonts;
  }
  ~RunRig() {
    if (rt_.payload) row_.teardown(rt_);
    testing::remove_tree(root_);
  }
  const std::string& root() const { return root_; }
  const std::string& game() const { return game_; }
  const std::string& save() const { return save_; }
  void write(const std::string& name, const std::vector<SelvarinthArcItem>& items) {
    const Bytes b = tools::selvarinth_arc_write(items);
    write_file(game_ + "/" + name, std::string(b.begin(), b.end()));
  }
  Error launch() {
    SpecialLaunch a;
    a.profile = "selvarinth-2021";
    a.game_root = game_.c_str();
    a.save_root = save_.c_str();
    a.publisher = {&host_side(), [](void*, const char* t, size_t n, const void*) {
                     host_side().lines.emplace_back(t, n);
                   }};
    a.hooks.session = reinterpret_cast<Session*>(g_session);
    a.hooks.poll = [](Session&) {
      HostSide& s = host_side();
      return s.poll ? s.poll(++s.calls) : Error::None;
    };
    rt_.row = &row_;
    const Error e = row_.launch(row_, a, rt_);
    if (e == Error::None) h().io = &kRecordedPlatform;
    return e;
  }
  Error run() { return row_.run(rt_); }
  // The session's end, before the next launch.
  void teardown() {
    if (rt_.payload) row_.teardown(rt_);
    rt_ = SpecialRuntime{};
  }
  Selvarinth2021Runtime& h() { return *static_cast<Selvarinth2021Runtime*>(rt_.payload); }
  Selvarinth2021Vm& vm() { return *h().vm; }
  SpecialRuntime& rt() { return rt_; }
  const SpecialRuntimeRow& row() const { return row_; }

 private:
  std::string root_, game_, save_;
  Selvarinth2021Services services_;
  SpecialRuntimeRow row_;
  SpecialRuntime rt_;
};

TEST(Selvar21Run, TheRowIsBoundAndTheStateFillIsItsOwn) {
  const SpecialRuntimeRow& row = special_runtime_row(ProfileRuntime::Selvarinth2021);
  ASSERT_TRUE(row.bound);
  EXPECT_TRUE(row.bound(row));
  EXPECT_EQ(native_state_fill(ProfileRuntime::Selvarinth2021), &selvarinth2021_state_fill);
  EXPECT_EQ(row.selvarinth2021->hooks.present, &selvarinth2021_present);
  EXPECT_EQ(row.selvarinth2021->load_start_mes, &selvarinth2021_jump_script);
}

TEST(Selvar21Run, ArchivesAreTakenWhereTheyAreFirstFound) {
  RunRig rig;
  EXPECT_EQ(rig.launch(), Error::ScriptArchiveNotFound);
  mkdir((rig.game() + "/image").c_str(), 0755);
  mkdir((rig.game() + "/b").c_str(), 0755);
  mkdir((rig.game() + "/b/image").c_str(), 0755);
  const Bytes empty = tools::selvarinth_arc_write({});
  write_file(rig.game() + "/image/Music.arc", std::string(empty.begin(), empty.end()));
  write_file(rig.game() + "/b/image/script.arc", std::string(empty.begin(), empty.end()));
  write_file(rig.game() + "/b/layer.arc", std::string(empty.begin(), empty.end()));
  ASSERT_EQ(rig.launch(), Error::None);
  EXPECT_EQ(rig.vm().archives[0].open, 1);
  EXPECT_EQ(rig.vm().archives[1].open, 1);
  EXPECT_EQ(rig.vm().archives[2].open, 0);
  EXPECT_EQ(rig.vm().archives[3].open, 1);
  // No "START.MES" in them: the run ends at once.
  EXPECT_EQ(rig.run(), Error::ScriptNotFound);
}

// A link below the game root is never searched, whether it is the root's
// "image", a sub-folder or a sub-folder's "image": the archives behind it
// stay closed (without a script archive elsewhere the launch fails) and no
// folder behind it reaches the archive opener.
TEST(Selvar21Run, LinkedFoldersAreNotSearched) {
  struct Case {
    const char* what;
    std::vector<std::string> folders;  // real folders of the game root
    std::string link;                  // to the outside folder
    bool script_in_root;
  };
  const Case cases[] = {
      {"the root's image", {}, "image", false},
      {"a sub-folder", {}, "b", false},
      {"a sub-folder's image", {"b"}, "b/image", false},
      {"the root's image beside the root's script", {}, "image", true},
  };
  const Bytes empty = tools::selvarinth_arc_write({});
  const std::string arc(empty.begin(), empty.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunRig rig;
    const std::string outside = rig.root() + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    for (const char* name : {"script.arc", "data.arc", "music.arc"}) write_file(outside + "/" + name, arc);
    for (const std::string& f : c.folders) ASSERT_EQ(mkdir((rig.game() + "/" + f).c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside.c_str(), (rig.game() + "/" + c.link).c_str()), 0);
    if (c.script_in_root) write_file(rig.game() + "/script.arc", arc);
    ASSERT_EQ(rig.launch(), c.script_in_root ? Error::None : Error::ScriptArchiveNotFound);
    if (c.script_in_root) {
      EXPECT_EQ(rig.vm().archives[2].open, 0);
      EXPECT_EQ(rig.vm().archives[3].open, 0);
    }
    ASSERT_FALSE(searched_folders().empty());
    EXPECT_EQ(searched_folders()[0], rig.game());
    for (const std::string& f : searched_folders()) EXPECT_NE(f.rfind(outside, 0), 0u) << f;
  }
}

// A session killed in the middle of a save leaves the old file and one
// temporary; the next launch removes that, never a live writer's.
TEST(Selvar21Run, ASaveKilledBeforeItsRenameIsSweptByTheNextLaunch) {
  RunRig rig;
  rig.write("script.arc", {});
  const std::string old(kSelvarinth2021FlagFileBytes, 'o');
  write_file(rig.save() + "/FLAG1", old);
  ASSERT_EQ(rig.launch(), Error::None);
  ASSERT_TRUE(testing::run_killed_save([&](const ReplaceOps& ops) {
    rig.vm().replace_ops = &ops;
    selvarinth2021_save_flag(rig.vm(), 1);
  }));
  EXPECT_EQ(testing::default_temps(rig.save()).size(), 1u);
  const std::string live = testing::live_writer_temp();
  write_file(rig.save() + "/" + live, "a live writer's");
  rig.teardown();
  ASSERT_EQ(rig.launch(), Error::None);
  EXPECT_EQ(testing::default_temps(rig.save()), std::set<std::string>{live});
  EXPECT_EQ(testing::read_file(rig.save() + "/FLAG1"), old);
}

// The little game: a picture of two bands, a sound, the line, a line
// break, a wait, and FLAG1.
Bytes little_game() {
  Script s;
  s.push(0).push("BG.IMG").push(6).push(13).push(29).op(24);
  s.push(9).push(3).op(12);
  s.push(4660).push(5).op(13);
  s.push(0).push("SE.WAV").push(1).push(15).op(24);
  s.text("Hello, world.").op(28).op(0);
  s.push(10).push(29).op(24);
  s.push(1).push(1).push(14).op(24);
  s.op(0);
  return s.finish();
}

Bytes two_bands() {
  Bytes rows(64 * 32);
  std::fill(rows.begin(), rows.begin() + 64 * 16, 4);  // the first stored rows: the bottom
  std::fill(rows.begin() + 64 * 16, rows.end(), 2);
  Bytes palette;
  for (const Rgb& c : kSelvarinth2021StartPalette) palette.insert(palette.end(), {c.r, c.g, c.b});
  return tools::selvarinth_image_write(288, 184, 64, 32, palette, rows);
}

TEST(Selvar21Run, ALittleGameFromStartToSave) {
  RunRig rig;
  rig.write("script.arc", {{"START.MES", little_game()}});
  rig.write("data.arc", {{"BG.IMG", two_bands()}});
  mkdir((rig.game() + "/image").c_str(), 0755);
  const Bytes sound = bytes_of("RIFF");
  {
    const Bytes music = tools::selvarinth_arc_write({{"SE.WAV", sound}});
    write_file(rig.game() + "/image/music.arc", std::string(music.begin(), music.end()));
  }
  ASSERT_EQ(rig.launch(), Error::None);
  // Once the line is out, a click.
  bool clicked = false;
  host_side().poll = [&](int call) {
    if (!clicked && !host_side().lines.empty()) {
      platform_rec().events.push_back(mouse_event(kButtonDown, 1, 320, 240));
      clicked = true;
    }
    return call > 1000 ? Error::HostStopRequested : Error::None;
  };
  ASSERT_EQ(rig.run(), Error::None);
  EXPECT_TRUE(clicked);
  EXPECT_EQ(host_side().lines, std::vector<std::string>{"Hello, world."});
  EXPECT_EQ(rig.vm().frame_count, 0u);
  EXPECT_EQ(rig.vm().quit, 0);
  // The wait showed the picture: red above, green below, black elsewhere.
  const uint8_t* f = rig.h().frame;
  auto at = [&](int x, int y) {
    const uint8_t* p = f + (static_cast<size_t>(y) * 640 + x) * 4;
    return std::vector<uint8_t>(p, p + 4);
  };
  EXPECT_EQ(at(320, 190), (std::vector<uint8_t>{170, 0, 0, 255}));
  EXPECT_EQ(at(320, 210), (std::vector<uint8_t>{0, 170, 0, 255}));
  EXPECT_EQ(at(10, 300), (std::vector<uint8_t>{0, 0, 0, 255}));
  // FLAG1: the script, flag 3, word 5 and the text window's numbers.
  const std::string flag = testing::read_file(rig.save() + "/FLAG1");
  ASSERT_EQ(flag.size(), 60540u);
  std::string want(60540, '\0');
  std::memcpy(want.data(), "START.MES", 9);
  want[67] = 9;
  want[4170] = 0x34;
  want[4171] = 0x12;
  for (size_t at_ : {4792u, 4796u, 4808u, 4812u, 4876u}) want[at_] = 16;
  want[4804] = 7;
  want[4864] = static_cast<char>(0x80);
  want[4865] = 2;
  want[4868] = static_cast<char>(0x90);
  want[4869] = 1;
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ(static_cast<uint8_t>(flag[i]), static_cast<uint8_t>(want[i])) << "byte " << i;
}

TEST(Selvar21Run, PollsEvery256StepsAndNoticesAStop) {
  RunRig rig;
  Script s;
  const auto loop = s.label();
  s.place(loop).push(14).push(29).op(24).jump(21, loop);  // redraw, forever
  rig.write("script.arc", {{"START.MES", s.finish()}});
  ASSERT_EQ(rig.launch(), Error::None);
  host_side().poll = [](int call) {
    if (call == 2) rec().now += 16;  // time for the next frame
    return call == 3 ? Error::HostStopRequested : Error::None;
  };
  ASSERT_EQ(rig.run(), Error::None);
  EXPECT_EQ(rig.vm().quit, 1);
  EXPECT_EQ(rig.vm().step_count, 3u * 256u - 1u);
  // The first present, then the poll's: one at the first poll is dropped
  // (no time has passed) and leaves the redraw for the second.
  EXPECT_EQ(platform_rec().presents, 2);
  EXPECT_EQ(rig.vm().redraw_pending, 1);
}

TEST(Selvar21Run, TheSessionsActs) {
  RunRig rig;
  Script s;
  s.push(1);
  rig.write("script.arc", {{"START.MES", s.finish()}});
  ASSERT_EQ(rig.launch(), Error::None);
  const SpecialRuntimeRow& row = rig.row();
  EXPECT_EQ(row.set_frame_rate(rig.rt(), 30), 30u);
  EXPECT_EQ(rig.h().frame_period_ms, 33u);
  row.set_frame_rate(rig.rt(), 0);
  EXPECT_EQ(rig.h().frame_period_ms, 16u);
  // A capture shows a fresh frame within the frame period.
  rec().now = 100;
  rig.h().last_present_ms = 99;
  rig.h().force_present = 0;
  ASSERT_EQ(row.capture_present(rig.rt()), Error::None);
  EXPECT_EQ(platform_rec().presents, 1);
  rig.vm().redraw_pending = 0;
  row.mark_redraw(rig.rt());
  EXPECT_EQ(rig.vm().redraw_pending, 1);
  rig.vm().input.quit = 1;
  rig.vm().input.x = 3;
  rig.vm().quit = 1;
  row.reset_input(rig.rt());
  EXPECT_EQ(rig.vm().input.quit, 0);
  EXPECT_EQ(rig.vm().input.x, 320);
  EXPECT_EQ(rig.vm().quit, 1);  // the interpreter's own stays
  row.pause_audio(rig.rt(), true);  // no mixer: nothing
}

TEST(Selvar21Run, TheEngineStateView) {
  RunRig rig;
  Script start, sub;
  start.push(1);
  sub.push(2);
  rig.write("script.arc", {{"START.MES", start.finish()}, {"SUB.MES", sub.finish()}});
  ASSERT_EQ(rig.launch(), Error::None);
  NativeStateView view;
  ASSERT_TRUE(selvarinth2021_state_fill(rig.rt(), view));
  EXPECT_EQ(view.tag, 3);
  ASSERT_NE(view.selvar21, nullptr);
  EXPECT_EQ(view.selvar21->frame_count, 0u);
  StateCaptureContext c;
  c.profile = "selvarinth-2021";
  Result<OwnedBytes> doc = debug_capture_write_alt({}, view, c);
  ASSERT_TRUE(doc.ok());
  EXPECT_NE(doc.value.text().find("\"activeScript\":null"), std::string_view::npos) << doc.value.text();

  Selvarinth2021Vm& vm = rig.vm();
  ASSERT_EQ(selvarinth2021_jump_script(vm, "START.MES"), Error::None);
  ASSERT_EQ(selvarinth2021_call_script(vm, "SUB.MES"), Error::None);
  ASSERT_EQ(selvarinth2021_vm_step(vm), Error::None);
  vm.flags[10] = 3;
  vm.words[4] = 9;
  vm.quit = 1;
  ASSERT_TRUE(selvarinth2021_state_fill(rig.rt(), view));
  const Selvar21StateView& s = *view.selvar21;
  EXPECT_EQ(s.screen_width, 640);
  EXPECT_EQ(s.screen_height, 400);
  EXPECT_EQ(s.frame_count, 2u);
  EXPECT_EQ(std::string(s.frames[1].name, s.frames[1].name_length), "SUB.MES");
  EXPECT_EQ(s.frames[1].position, 5u);
  EXPECT_EQ(s.stack_pointer, 1u);
  EXPECT_TRUE(s.halted);
  EXPECT_FALSE(s.sound_set);
  doc = debug_capture_write_alt({}, view, c);
  ASSERT_TRUE(doc.ok());
  const std::string_view t = doc.value.text();
  for (const char* key : {"\"driver\":\"selvar21\"", "\"activeScript\":\"SUB.MES\"",
                          "\"frameDepth\":2", "\"stackPointer\":1", "\"halted\":true",
                          "\"var16[4]\":9", "\"programCounter\":5"})
    EXPECT_NE(t.find(key), std::string_view::npos) << key << "\n" << t;
}

}  // namespace
}  // namespace kz3::selvar21_test
