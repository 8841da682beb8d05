// The brenn95 demo end to end: the native assembly runtime shows a picture of
// two colour bands with its palette and a line of text, waits for a click,
// plays a sound effect to its end, shows a small dungeon, walks one cell while the left
// button is held ahead of the player and saves its live image into the
// seeded FLAG1, played through the plug-in table and through `kz3-host play`
// (detected as "brenn95"). The runtime publishes no recent line, so both
// wait on pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "host_output.h"

namespace {

using namespace kz3::e2e;

// FLAG1: the first 8,192 bytes of guest memory at the save.
void expect_brenn95_save(const std::string& save) {
  const std::string b = read_file(save + "/FLAG1");
  ASSERT_EQ(b.size(), 8192u);
  auto bytes = [&](size_t at, std::vector<uint8_t> want) {
    for (size_t k = 0; k < want.size(); ++k)
      EXPECT_EQ(uint8_t(b[at + k]), want[k]) << "byte " << at + k;
  };
  EXPECT_EQ(b.substr(0, 10), std::string("START.MES\0", 10));
  bytes(2322, {0x0A, 0x00, 0x28, 0x00, 0x14, 0x00, 0x50, 0x00});  // the picture area
  bytes(7164, {0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00});  // palette entries 1, 2
  // The rest is the set-up's table: script flags, entry 0, the maker tag.
  bytes(2152, {0x00, 0x7E});
  bytes(7160, {0xFF, 0xFF, 0xFF, 0xFF});
  bytes(8184, {0x20, 0x71, 0xA5, 0x65, 0xA5, 0x6C, 0x20});
  bytes(32, std::vector<uint8_t>(64, 0));
  // The dungeon: event 5 reached at (1, 0) facing +x; both cells visited
  // in the bitmap at guest 4000; the text cursor after "Hello, world.".
  bytes(2118, {0xFF, 0x05});
  bytes(2128, {0x01, 0x00, 0x00, 0x00});
  bytes(2088, {0x00, 0x00});
  bytes(2168, {0x1A, 0x00});
  bytes(4000, {0xC0});
}

// The dungeon view at (144, 80): the green ceiling, the red wall ahead, the
// black background colour between ceiling and floor.
void expect_dungeon(const std::vector<uint8_t>& px) {
  EXPECT_TRUE(is(at(px, 154, 90), 0, 255, 0, 255));
  EXPECT_TRUE(is(at(px, 244, 180), 255, 0, 0, 255));
  EXPECT_TRUE(is(at(px, 164, 200), 0, 0, 0, 255));
}

bool has_line(const std::vector<std::string>& logs, const std::string& part) {
  for (const std::string& l : logs)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

TEST(Brenn95Demo, ThroughThePluginTable) {
  E2eFolder f;
  ASSERT_TRUE(f.made) << "kz3-mkdemo failed";
  const std::string base = f.demos + "/brenn95";
  PluginSession p;
  ASSERT_TRUE(p.open(base + "/game", base + "/save", f.cache, f.font, "brenn95"));
  std::vector<uint8_t> px;
  int32_t w = 0, h = 0;
  const bool shown = p.poll_until(
      [&] {
        std::vector<uint8_t> frame(640u * 480u * 4u);
        if (p.t->capture(p.s, frame.data(), frame.size(), &w, &h) != 0 || w != 640) return false;
        px = std::move(frame);
        return is(at(px, 100, 60), 255, 0, 0, 255);
      },
      30);
  ASSERT_TRUE(shown) << "no picture; session error: " << p.failure;
  EXPECT_EQ(h, 400);
  EXPECT_TRUE(is(at(px, 200, 60), 0, 0, 255, 255));
  EXPECT_TRUE(is(at(px, 10, 10), 0, 0, 0, 255));
  // The text follows the picture.
  EXPECT_TRUE(p.poll_until([&] { return p.layout_json().find("Hello, world.") != std::string::npos; },
                           30))
      << p.layout_json();
  p.click(20, 20);  // outside the dungeon view
  const bool dungeon = p.poll_until(
      [&] {
        std::vector<uint8_t> frame(640u * 480u * 4u);
        if (p.t->capture(p.s, frame.data(), frame.size(), &w, &h) != 0 || w != 640) return false;
        px = std::move(frame);
        return is(at(px, 154, 90), 0, 255, 0, 255);
      },
      30);
  ASSERT_TRUE(dungeon) << "no dungeon; session error: " << p.failure;
  expect_dungeon(px);
  // The left button held ahead of the player walks forward.
  for (uint32_t phase : {2u, 1u}) {
    HostInputEvent e{};
    e.kind = KZ3_HOST_INPUT_MOUSE;
    e.value = 1;
    e.phase = phase;
    e.x = 320;
    e.y = 180;
    p.send(e);
  }
  p.poll_until([] { return false; }, 0.3);
  HostInputEvent up{};
  up.kind = KZ3_HOST_INPUT_MOUSE;
  up.value = 1;
  up.phase = 0;
  up.x = 320;
  up.y = 180;
  p.send(up);
  expect_clean_end(p);
  expect_brenn95_save(base + "/save");
  EXPECT_TRUE(has_line(p.rec.logs(), "\"event\":\"native-save\"") &&
              has_line(p.rec.logs(), "\"action\":\"write_existing_file\""));
  // The frame step's trace lines, four a second while the script runs.
  EXPECT_TRUE(has_line(p.rec.logs(), "\"event\":\"snapshot\""));
}

TEST(Brenn95Demo, ThroughKz3Host) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const HostRun r = host_play(f, "brenn95");
  expect_clean_exit(r);
  const std::string base = f.demos + "/brenn95";
  const PngPixels png = read_png(base + "/log/capture.png");
  ASSERT_EQ(png.width, 640u);
  ASSERT_EQ(png.height, 400u);
  EXPECT_TRUE(is(at(png.rgba, 100, 60), 255, 0, 0, 255));
  expect_dungeon(png.rgba);
  EXPECT_NE(read_file(base + "/log/layout.json").find("Hello, world."), std::string::npos);
  expect_brenn95_save(base + "/save");
  // The effect the script plays after the click reaches SDL's disk audio
  // (the mixer's 32-bit float stereo at 44,100 Hz) whole: half a second of
  // its square wave at +-0.5, from a ring of one second filled by chunks
  // of one second.
  const std::string audio = read_file(f.audio);
  size_t loud = 0;
  for (size_t at = 0; at + 4 <= audio.size(); at += 4) {
    float x;
    std::memcpy(&x, audio.data() + at, 4);
    loud += std::fabs(x) > 0.25f;
  }
  EXPECT_GE(loud, 2u * 22000u) << "the effect did not play to its end in SDL's disk audio";
}

// The game's own end: a start script of nine bytes (entry offset 2, core 25
// with the constant 32767, the block's end) asks the runtime to end, and
// kz3-host reports exit status 0 with no error.
TEST(Brenn95Demo, AScriptThatEndsTheGameExitsWithStatusZero) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const std::string base = f.demos + "/brenn95-end";
  ASSERT_EQ(run_command("cp -r " + f.demos + "/brenn95 " + base), 0);
  std::ofstream(base + "/game/MES/START.MES", std::ios::binary | std::ios::trunc)
      << std::string("\x02\x00\x19\x09\x1C\xFC\xFC\x03\x00", 9);
  std::ofstream(base + "/input.txt", std::ios::trunc) << "expect-exit 0\n";
  const HostRun r = host_play(f, "brenn95-end");
  expect_clean_exit(r);
  EXPECT_EQ(r.err.find("stopped with an error"), std::string::npos) << r.err;
}

// Whether a line holds one whole JSON object: it opens with its '{' and its
// last '}' closes it (outside strings).
bool whole_record(const std::string& line) {
  int depth = 0;
  bool in_string = false, escape = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      if (escape) escape = false;
      else if (c == '\\') escape = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return line[0] == '{' && i + 1 == line.size();
    }
  }
  return false;
}

// The trace's records (file observations, commands, snapshots of several
// KB, four a second) stay in the runtime log, each line whole; kz3-host's
// output holds the game's lines and events, and the records only with
// --verbose, each whole however the plug-in cut it.
TEST(Brenn95Demo, Kz3HostLeavesTheTraceToTheRuntimeLog) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const HostRun quiet = host_play(f, "brenn95");
  expect_clean_exit(quiet);
  EXPECT_LE(quiet.out.size(), 4096u) << quiet.out;
  EXPECT_EQ(quiet.out.find("log info kz3: {"), std::string::npos) << quiet.out;
  int snapshots = 0;
  bool cut = false;  // a snapshot longer than the pieces the plug-in forwards
  for (const std::string& line : lines_of(runtime_log(f))) {
    if (line.rfind("{\"event\":\"snapshot\"", 0) != 0) continue;
    ++snapshots;
    cut = cut || line.size() > HOST_LOG_PIECE_BYTES;
    EXPECT_TRUE(whole_record(line)) << line.size() << " bytes: " << line.substr(0, 200);
  }
  EXPECT_GE(snapshots, 4);
  EXPECT_TRUE(cut);

  const std::string base = f.demos + "/brenn95";
  const int status = run_command(std::string(KZ3_HOST_TOOL) + " play " + base + "/game --save " +
                                 f.root + "/verbose-save --input " + base + "/input.txt --verbose >" +
                                 f.root + "/verbose.txt");
  EXPECT_EQ(status, 0);
  int records = 0;
  bool saved = false;
  for (const std::string& line : lines_of(read_file(f.root + "/verbose.txt"))) {
    static const std::string kLead = "log info kz3: ";
    if (line.rfind(kLead + "{", 0) != 0) continue;
    ++records;
    EXPECT_TRUE(whole_record(line.substr(kLead.size()))) << line.substr(0, 200);
    saved = saved || line.find("\"action\":\"write_existing_file\"") != std::string::npos;
  }
  EXPECT_GE(records, snapshots);
  EXPECT_TRUE(saved);
}

// kz3-host's waitpixel: a malformed line is a usage error naming the line's
// form; a colour that never shows fails after its 10 s, naming the pixel
// that was seen (the picture's red).
TEST(Brenn95Demo, Kz3HostWaitpixelFailures) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const std::string input = f.demos + "/brenn95/input.txt";
  struct Case {
    const char* line;
    int status;
    const char* said;
  };
  const Case cases[] = {
      {"waitpixel 100 60 ff00", 2, "waitpixel X Y RRGGBB"},
      {"waitpixel 100 60 gg0000", 2, "waitpixel X Y RRGGBB"},
      {"waitpixel 9000 60 ff0000", 2, "waitpixel X Y RRGGBB"},
      {"waitpixel 100 60 00ff00", 1,
       "waitpixel: the pixel (100, 60) did not become 00ff00 within 10 s (pixel seen: ff0000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::ofstream(input, std::ios::trunc) << c.line << "\n";
    const HostRun r = host_play(f, "brenn95");
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
}

}  // namespace
