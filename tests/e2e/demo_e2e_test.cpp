// The demo games end to end: kz3-mkdemo writes them, and each one is played
// twice, through dlopen of libengine_kz3.so and its plug-in table (as the
// Android host does) and through `kz3-host play` with the demo's input file.
// Sound goes to SDL's disk driver, pictures to SDL's dummy video driver.
// While the library cannot run a game yet the session ends with the error
// that names what is missing; the tests then skip and say so.
#include <dlfcn.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using namespace kz3::e2e;
using kz3::testing::list_dir;
using kz3::testing::read_file;

struct DemoCase {
  const char* demo;
  const char* profile;
  size_t save_size;
  const char* save_sha256;
  uint8_t text_level;  // the text pixels' grey level
  bool outline;        // glyphs drawn with a black outline
  bool reads_flagtxt;  // the start action reads "flagtxt"
};

const DemoCase kDemos[] = {
    {"vorimel", "vorimel", 4096,
     "ba945409dfb85c397662b8dda23478484fb2715fc581344abd219fc29e397301", 248, true, false},
    {"tesparole", "tesparole", 8192,
     "adb33ed095bed8ee3026c5d854b8275faa256d8f11985485d7d5cdc8a53b177e", 255, true, true},
    {"sirenhal", "sirenhal", 6144,
     "8d08209f2dc6f5c5e99cf9fac60ae9bb3182ebee7481d036d0f5db0d7808ebbc", 255, false, false},
};

class Demo1 : public ::testing::TestWithParam<DemoCase> {};

TEST_P(Demo1, ThroughThePluginTable) {
  const DemoCase& c = GetParam();
  E2eFolder f;
  ASSERT_TRUE(f.made) << "kz3-mkdemo failed";
  const std::string base = f.demos + "/" + c.demo;
  PluginSession p;
  ASSERT_TRUE(p.open(base + "/game", base + "/save", f.cache, f.font, c.profile));

  const bool line = p.wait_line("Hello, world.");
  if (!line && not_built(p.failure)) GTEST_SKIP() << "the library cannot run a game yet: " << p.failure;
  ASSERT_TRUE(line) << "no line; session error: " << p.failure;
  uint64_t serial = 0;
  EXPECT_EQ(p.recent_line(&serial), "Hello, world.");
  EXPECT_GE(serial, 1u);

  int32_t w = 0, h = 0;
  const std::vector<uint8_t> px = p.capture(&w, &h);
  const std::string layout = p.layout_json();
  expect_line_drawn(layout_glyphs(layout), px, w, h);
  const uint64_t audio_at_click = file_size(f.audio);
  p.click();
  EXPECT_TRUE(p.poll_until([&] { return p.last_poll == 0; }, 30)) << p.failure;

  // 1. The session ended by itself with status 0.
  const std::string state = p.engine_state();
  EXPECT_EQ(p.last_poll, 0) << p.failure;
  EXPECT_TRUE(p.exited());
  EXPECT_EQ(json_int(state, "state"), 5) << state;
  EXPECT_EQ(json_int(state, "exit_status"), 0) << state;
  EXPECT_EQ(json_int(state, "last_result"), 0) << state;

  // 3. The layout of the line.
  EXPECT_NE(layout.find("\"canvas_width\":640,\"canvas_height\":480"), std::string::npos) << layout;
  EXPECT_NE(layout.find("\"block_id\":\"dialogue-0\",\"role\":\"dialogue\",\"writing_mode\":"
                        "\"ltr\",\"utf8_text\":\"Hello, world.\""),
            std::string::npos)
      << layout;
  const std::regex cluster(R"(\{"s":(\d+),"e":(\d+),"x":([-0-9.]+),"y":([-0-9.]+),"w":([-0-9.]+),"h":([-0-9.]+)\})");
  int i = 0;
  for (auto it = std::sregex_iterator(layout.begin(), layout.end(), cluster);
       it != std::sregex_iterator(); ++it, ++i) {
    const std::smatch& m = *it;
    EXPECT_EQ(std::stoi(m[1]), i);
    EXPECT_EQ(std::stoi(m[2]), i + 1);
    EXPECT_EQ(std::stod(m[3]), 8.0 * i);
    EXPECT_EQ(std::stod(m[4]), 0.0);
    EXPECT_GT(std::stod(m[5]), 0.0);
    EXPECT_EQ(std::stod(m[6]), 16.0);
  }
  EXPECT_EQ(i, 13) << layout;

  // 4. The capture: the background, the square, the text.
  ASSERT_EQ(px.size(), 640u * 480u * 4u);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_TRUE(is(at(px, 100, 300), 32, 64, 128, 255));
  EXPECT_TRUE(is(at(px, 512, 384), 200, 40, 40, 255));
  int text = 0, outline = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 104; ++x) {
      text += is(at(px, x, y), c.text_level, c.text_level, c.text_level, 255);
      outline += is(at(px, x, y), 0, 0, 0, 255);
    }
  EXPECT_GE(text, 20);
  if (c.outline) {
    EXPECT_GE(outline, 1);
  }

  // 5. The save.
  const std::string flag = base + "/save/FLAG01";
  EXPECT_EQ(file_size(flag), c.save_size);
  EXPECT_EQ(sha256_of(flag), c.save_sha256);
  for (const std::string& name : list_dir(base + "/save"))
    EXPECT_EQ(name.rfind(".FLAG01.tmp.", 0), std::string::npos) << name;
  EXPECT_EQ(exists(base + "/save/flagtxt"), false);
  const std::string bytes = read_file(flag);
  char described[4096] = "";
  const std::string request = std::string("{\"profile\":\"") + c.profile +
                              "\",\"file_name\":\"FLAG01\"}";
  EXPECT_GT(p.t->describe_save(bytes.data(), bytes.size(), request.c_str(), described,
                               sizeof described),
            0);
  EXPECT_NE(std::string(described).find("START.MES"), std::string::npos) << described;
  if (std::string(c.demo) == "vorimel" && bytes.size() == 4096) {
    std::string want(4096, '\0');
    auto put = [&](size_t at, std::vector<uint8_t> v) {
      for (size_t k = 0; k < v.size(); ++k) want[at + k] = static_cast<char>(v[k]);
    };
    put(0, {'S', 'T', 'A', 'R', 'T', '.', 'M', 'E', 'S'});
    put(2149, {0x01});
    put(2176, {0xB8, 0x08, 0x00, 0x00});
    put(2232, {0x48, 0x0A, 0x00, 0x00, 0x2F, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x02, 0xE0,
               0x01, 0x68, 0x00, 0, 0, 0, 0, 0x10, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x00,
               0x10, 0x00, 0, 0, 0, 0, 0x80, 0x02, 0xE0, 0x01});
    put(2388, {0x00, 0x00, 0x02, 0x00});
    put(2412, {0x00, 0x20, 0x00, 0x00});
    put(2416, {0x00, 0x28, 0x80, 0x00});
    put(2420, {0x20, 0x2B, 0x80, 0x00});
    for (size_t k = 0; k < 4096; ++k)
      EXPECT_EQ(static_cast<uint8_t>(bytes[k]), static_cast<uint8_t>(want[k])) << "byte " << k;
  }

  // 6. The runtime log.
  std::vector<std::string> expected_warnings;
  int cursor_pair = 0;
  for (const std::string& l : p.rec.logs()) {
    EXPECT_EQ(l.find("*ERROR*"), std::string::npos) << l;
    EXPECT_EQ(l.find("ERROR("), std::string::npos) << l;
  }
  for (const std::string& wline : warnings(p.rec.logs())) {
    if (wline.find("cursor_init") != std::string::npos) {
      ++cursor_pair;
      continue;
    }
    expected_warnings.push_back(wline);
  }
  EXPECT_LE(cursor_pair, 2);
  std::vector<std::string> want_warnings = {
      "*WARNING*(kz3/savedata:open_save:57): Save file \"FLAG01\" doesn't exist"};
  if (c.reads_flagtxt)
    want_warnings.push_back("*WARNING*(kz3/savedata:open_save:57): Save file \"flagtxt\" doesn't exist");
  for (const std::string& wl : want_warnings)
    EXPECT_NE(std::find(expected_warnings.begin(), expected_warnings.end(), wl),
              expected_warnings.end())
        << wl;
  bool icon = false;
  for (const std::string& l : p.rec.logs()) icon = icon || l.find("Failed to load window icon") != std::string::npos;
  EXPECT_TRUE(icon);

  // 7. Silence until the click, a sound within a second after it.
  const std::string audio = read_file(f.audio);
  ASSERT_GE(audio.size(), audio_at_click);
  EXPECT_EQ(audio.substr(0, audio_at_click).find_first_not_of('\0'), std::string::npos);
  const std::string after = audio.substr(audio_at_click, 4u * 2u * 48000u);
  EXPECT_NE(after.find_first_not_of('\0'), std::string::npos) << "no sound after the click";
}

// --- through kz3-host ------------------------------------------------------

TEST_P(Demo1, ThroughKz3Host) {
  const DemoCase& c = GetParam();
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const HostRun r = host_play(f, c.demo);
  if (r.status != 0 && not_built(r.err)) GTEST_SKIP() << "the library cannot run a game yet";
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string base = f.demos + "/" + c.demo;
  EXPECT_NE(r.out.find("event exited"), std::string::npos);
  EXPECT_NE(r.out.find("exit status 0"), std::string::npos);
  const PngPixels png = read_png(base + "/log/capture.png");
  ASSERT_EQ(png.width, 640u);
  ASSERT_EQ(png.height, 480u);
  EXPECT_TRUE(is(at(png.rgba, 100, 300), 32, 64, 128, 255));
  EXPECT_TRUE(is(at(png.rgba, 512, 384), 200, 40, 40, 255));
  EXPECT_NE(read_file(base + "/log/layout.json").find("\"utf8_text\":\"Hello, world.\""),
            std::string::npos);
  EXPECT_EQ(file_size(base + "/save/FLAG01"), c.save_size);
  EXPECT_EQ(sha256_of(base + "/save/FLAG01"), c.save_sha256);
  EXPECT_TRUE(exists(f.cache + "/kz3"));
}

INSTANTIATE_TEST_SUITE_P(Games, Demo1, ::testing::ValuesIn(kDemos),
                         [](const auto& info) { return std::string(info.param.demo); });

// --- scripts/run demo --------------------------------------------------------

// `scripts/run demo` as it plays, in a tree of the test's own: the demos
// written into its build/demo, kz3-host run from its root with relative
// paths (the library works in the game folder while the session runs, so
// kz3-host must have made them absolute before it starts), with the games'
// own font, the profile detected. The build/demo scripts/run writes for the
// user is never touched.
TEST(ScriptsRunDemo, PlaysFromTheRepositoryRootWithRelativePaths) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const std::string repo = scripts_run_tree(f);
  ASSERT_FALSE(repo.empty());
  const int status = run_command("cd '" + repo + "' && scripts/run demo >'" + f.root +
                                 "/out.txt' 2>'" + f.root + "/err.txt'");
  const std::string out = read_file(f.root + "/out.txt"), err = read_file(f.root + "/err.txt");
  if (status != 0 && not_built(err)) GTEST_SKIP() << "the library cannot run a game yet";
  ASSERT_EQ(status, 0) << out << err;
  EXPECT_NE(out.find("profile vorimel (detected from KZ3WIN.INI)\n"), std::string::npos) << out;
  const std::string log = repo + "/build/demo/vorimel/log";
  const PngPixels png = read_png(log + "/capture.png");
  ASSERT_EQ(png.width, 640u);
  ASSERT_EQ(png.height, 480u);
  EXPECT_TRUE(is(at(png.rgba, 100, 300), 32, 64, 128, 255));
  EXPECT_NE(read_file(log + "/layout.json").find("\"utf8_text\":\"Hello, world.\""),
            std::string::npos);
  EXPECT_EQ(file_size(repo + "/build/demo/vorimel/save/FLAG01"), 4096u);
}

// --- vorimel-ja: Shift-JIS text in the games' own font ------------------------

// Played without --font: kz3-host finds DotGothic16 itself. The line comes
// as UTF-8 (the input file's waitline), the layout holds it in UTF-8, every
// glyph's box shows something over the background, and the window title is
// the configuration's title, read from Shift-JIS.
TEST(VorimelJa, ShiftJisLineWithTheGamesFont) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const std::string base = f.demos + "/vorimel-ja";
  const int status = run_command(std::string(KZ3_HOST_TOOL) + " play " + base + "/game --save " +
                                 base + "/save --input " + base + "/input.txt >" + f.root +
                                 "/out.txt 2>" + f.root + "/err.txt");
  const std::string out = read_file(f.root + "/out.txt");
  const std::string err = read_file(f.root + "/err.txt");
  if (status != 0 && not_built(err)) GTEST_SKIP() << "the library cannot run a game yet";
  ASSERT_EQ(status, 0) << out << err;
  EXPECT_NE(out.find("title \xe9\xa2\xa8\xe9\x88\xb4\n"), std::string::npos) << out;  // 風鈴
  const std::string line = "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf"
                           "\xe3\x80\x81\xe4\xb8\x96\xe7\x95\x8c\xe3\x80\x82";  // こんにちは、世界。
  const std::string layout = read_file(base + "/log/layout.json");
  EXPECT_NE(layout.find("\"utf8_text\":\"" + line + "\""), std::string::npos) << layout;
  const std::vector<GlyphBox> boxes = layout_glyphs(layout);
  ASSERT_EQ(boxes.size(), 9u) << layout;
  const PngPixels png = read_png(base + "/log/capture.png");
  ASSERT_EQ(png.width, 640u);
  ASSERT_EQ(png.height, 480u);
  expect_line_drawn(boxes, png.rgba, 640, 480);
}

// --- vorimel-menu ------------------------------------------------------------

void expect_menu_saves(const std::string& save, const std::vector<std::string>& logs) {
  for (const char* name : {"FLAG02", "FLAG03"}) {
    const std::string b = read_file(save + "/" + name);
    ASSERT_GE(b.size(), 2184u) << name;
    EXPECT_EQ(b.substr(2180, 4), std::string("\x01\x00\x02\x00", 4)) << name;
  }
  EXPECT_FALSE(exists(save + "/FLAG00"));
  bool flag00 = false, menu = false;
  for (const std::string& l : logs) {
    flag00 = flag00 || l.find("Save file \"FLAG00\" doesn't exist") != std::string::npos;
    const bool diagnostic = l.find("WARNING") != std::string::npos ||
                            l.find("ERROR") != std::string::npos;
    menu = menu || (diagnostic && l.find("menu") != std::string::npos);
  }
  EXPECT_TRUE(flag00);
  EXPECT_FALSE(menu);
}

TEST(VorimelMenu, ThroughThePluginTable) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const std::string base = f.demos + "/vorimel-menu";
  PluginSession p;
  ASSERT_TRUE(p.open(base + "/game", base + "/save", f.cache, f.font, "vorimel"));
  const bool line = p.wait_line("Choose: first or second");
  if (!line && not_built(p.failure)) GTEST_SKIP() << "the library cannot run a game yet: " << p.failure;
  ASSERT_TRUE(line) << p.failure;
  expect_line_drawn(p);
  p.click();
  // Keys are held until the game shows it saw them, so no step depends on
  // the machine's speed: Down until the menu marks the second entry (drawn,
  // not a finished line: the layout shows it), Return until the chosen line
  // shows. A held Return may end the game's last input wait at once.
  p.key_phase(81, 1);
  ASSERT_TRUE(p.poll_until(
      [&] { return p.layout_json().find("Second is marked.") != std::string::npos; }, 30))
      << p.failure;
  p.key_phase(40, 1);
  ASSERT_TRUE(p.wait_line("You chose second.")) << p.failure;
  p.key_phase(81, 0);
  p.key_phase(40, 0);
  EXPECT_TRUE(p.poll_until([&] { return p.last_poll == 0; }, 30)) << p.failure;
  const std::string state = p.engine_state();
  EXPECT_EQ(json_int(state, "state"), 5) << state;
  EXPECT_EQ(json_int(state, "exit_status"), 0) << state;
  expect_menu_saves(base + "/save", p.rec.logs());
}

TEST(VorimelMenu, ThroughKz3Host) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const HostRun r = host_play(f, "vorimel-menu");
  if (r.status != 0 && not_built(r.err)) GTEST_SKIP() << "the library cannot run a game yet";
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> logs;
  size_t start = 0;
  while (start < r.out.size()) {
    const size_t end = r.out.find('\n', start);
    logs.push_back(r.out.substr(start, end - start));
    start = end == std::string::npos ? r.out.size() : end + 1;
  }
  expect_menu_saves(f.demos + "/vorimel-menu/save", logs);
}

// --- nelvista: the text panel, TXT and the heap save -------------------------

// FLAG01 of the nelvista demo: the whole save with the script's name, then
// the heap save's two bytes over the first two of the saved heap.
void expect_nelvista_save(const std::string& save) {
  const std::string b = read_file(save + "/FLAG01");
  ASSERT_EQ(b.size(), 4096u);
  EXPECT_EQ(b.substr(0, 10), std::string("START.MES\0", 10));
  EXPECT_EQ(b.substr(2632, 4), "\x55\x66\x33\x44");
}

const char* const kNelvistaLine = "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf";  // こんにちは

TEST(Nelvista, ThroughThePluginTable) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const std::string base = f.demos + "/nelvista";
  PluginSession p;
  ASSERT_TRUE(p.open(base + "/game", base + "/save", f.cache, f.font, "nelvista"));
  const bool line = p.wait_line(kNelvistaLine);
  if (!line && not_built(p.failure)) GTEST_SKIP() << "the library cannot run a game yet: " << p.failure;
  ASSERT_TRUE(line) << p.failure;
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> px = p.capture(&w, &h);
  ASSERT_EQ(px.size(), 640u * 480u * 4u);
  expect_line_drawn(layout_glyphs(p.layout_json()), px, w, h);
  // The panel (overlay 0, opaque) over the black screen; above it nothing.
  EXPECT_TRUE(is(at(px, 8, 400), 40, 80, 160, 255));
  EXPECT_TRUE(is(at(px, 8, 300), 0, 0, 0, 255));
  p.click();
  EXPECT_TRUE(p.poll_until([&] { return p.last_poll == 0; }, 30)) << p.failure;
  const std::string state = p.engine_state();
  EXPECT_EQ(json_int(state, "state"), 5) << state;
  EXPECT_EQ(json_int(state, "exit_status"), 0) << state;
  expect_nelvista_save(base + "/save");
}

TEST(Nelvista, ThroughKz3Host) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const HostRun r = host_play(f, "nelvista");
  if (r.status != 0 && not_built(r.err)) GTEST_SKIP() << "the library cannot run a game yet";
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("exit status 0"), std::string::npos);
  const PngPixels png = read_png(f.demos + "/nelvista/log/capture.png");
  ASSERT_EQ(png.width, 640u);
  ASSERT_EQ(png.height, 480u);
  EXPECT_TRUE(is(at(png.rgba, 8, 400), 40, 80, 160, 255));
  // The Japanese line in the games' own font: no glyph is an empty box.
  expect_line_drawn(layout_glyphs(read_file(f.demos + "/nelvista/log/layout.json")), png.rgba,
                    640, 480);
  expect_nelvista_save(f.demos + "/nelvista/save");
}

}  // namespace
