// Scripts an attacker wrote, each in a demo game whose START.MES it
// replaces, played through the plug-in table and through `kz3-host play`
// under the sanitizers of the build: pallowen's scene viewer zooming out
// without parameters (the present of the display's rows), ivra's paced
// wait of 2^32 - 1 ms ended by a stop, ivra's pointer glide to
// coordinates far outside the view, classic scripts that never end (an if
// chain round the code memory, flag saves in a loop in the three
// dialects) ended by SIGINT, and a classic disk image whose folders all
// name one folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "arc_pack.h"
#include "bitstream_pack.h"
#include "demo.h"
#include "demo_pallowen.h"
#include "demo_script.h"
#include "e2e/e2e_support.h"
#include "file_util.h"
#include "rows/game_descriptor.h"

extern char** environ;

namespace {

using namespace kz3::e2e;
using kz3::tools::MesWriter;
using kz3::tools::mes_p;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Replaces a demo's game file.
void put(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string error;
  ASSERT_TRUE(kz3::tools::write_file_replace(path, bytes, &error)) << error;
}

// pallowen's MES.ARC with `start` as START.MES (the scripts decoded by
// bMESTYPE, as the demo's are).
std::vector<uint8_t> pallowen_scripts(const std::vector<uint8_t>& start) {
  const uint8_t end[1] = {0xFF};
  const std::vector<kz3::tools::ArcPackEntry> scripts = {
      {"START.MES", kz3::tools::bitstream_pack_literal(start)},
      {"DUMMY1.MES", kz3::tools::bitstream_pack_literal(end)},
      {"DUMMY2.MES", kz3::tools::bitstream_pack_literal(end)}};
  std::vector<uint8_t> arc;
  EXPECT_EQ(kz3::tools::arc_pack(kz3::tools::ArcPackOptions{}, scripts, &arc), "");
  return arc;
}

// An ivra START.MES: the line and an input wait, then `body`, then the end.
template <class F>
std::vector<uint8_t> ivra_script(F body) {
  const kz3::GameDescriptor& row = *kz3::game_descriptor(kz3::GameId::Ivra);
  MesWriter w(kz3::tools::mes_opcodes_of(*row.opcodes));
  w.text(kz3::tools::kDemoLine);
  w.sys(11, {mes_p(0)});  // the input wait
  body(w);
  w.end();
  return w.finish();
}

// kz3-host's input: the line, then a click that ends the input wait.
const std::string kClickAfterLine =
    "waitline Hello, world.\npointer 320 240 down 1\nwait 50\npointer 320 240 up 1\n";

// A kz3-host run of a demo folder that the test can interrupt; `options`
// go on its command line.
struct HostProcess {
  pid_t pid = -1;
  std::string out, err;
  HostProcess(const E2eFolder& f, const std::string& demo, const std::string& input,
              const std::string& options = "") {
    const std::string base = f.demos + "/" + demo;
    out = f.root + "/" + demo + "-out.txt";
    err = f.root + "/" + demo + "-err.txt";
    const std::string command = std::string("exec ") + KZ3_HOST_TOOL + " play " + base +
                                "/game --save " + base + "/save --font " + f.font + " --input " +
                                input + options + " >" + out + " 2>" + err;
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      pid = -1;
  }
  // The exit status, or -1 when it has not ended within `seconds`.
  int wait(double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
  }
  ~HostProcess() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Util 17 (the scene viewer's zoom out) without parameters presents the
// whole 640 x 480 display: its RGB24 rows go to the RGB888 screen texture
// converted, never read as 4 bytes a pixel past the display's end.
TEST(HostileScripts, PallowenZoomOutPresentsOnlyTheDisplaysRows) {
  E2eFolder f;
  ASSERT_TRUE(f.made) << "kz3-mkdemo failed";
  const std::string base = f.demos + "/pallowen";
  kz3::tools::KzwWriter w;
  w.util(17, {});
  w.end();
  put(base + "/game/MES.ARC", pallowen_scripts(w.finish()));
  {
    PluginSession p;
    ASSERT_TRUE(p.open(base + "/game", base + "/save", f.cache, f.font, "pallowen"));
    expect_clean_end(p);
  }
  std::string input = "expect-exit 0\n";
  put(base + "/hostile.txt", std::vector<uint8_t>(input.begin(), input.end()));
  HostProcess host(f, "pallowen", base + "/hostile.txt");
  EXPECT_EQ(host.wait(60), 0) << read_file(host.out) << read_file(host.err);
  EXPECT_NE(read_file(host.out).find("exit status 0"), std::string::npos);
}

// Util 19 waiting 2^32 - 1 ms: a stop through the plug-in table ends the
// wait, and the session with it, at once; SIGINT ends kz3-host.
TEST(HostileScripts, IvraPacedWaitEndsAtAStop) {
  E2eFolder f;
  ASSERT_TRUE(f.made) << "kz3-mkdemo failed";
  const std::string base = f.demos + "/ivra";
  put(base + "/game/MISC/MES.ARC", kz3::tools::demo_mes_arc(ivra_script([](MesWriter& w) {
        w.util(19, {mes_p(0xFFFFFFFFu)});
      })));
  {
    PluginSession p;
    ASSERT_TRUE(p.open(base + "/game", base + "/save", f.cache, f.font, "ivra"));
    ASSERT_TRUE(p.wait_line("Hello, world.")) << p.failure;
    // The press ends the input wait and the game sleeps at once: no frame
    // runs that would pace the release.
    p.click(320, 240, false);
    // The game waits: nothing ends it for a while.
    EXPECT_FALSE(p.poll_until([] { return false; }, 0.5));
    EXPECT_EQ(p.last_poll, 1);
    // The destroy joins the engine thread (giving up after 5 s): it returns
    // once the wait has ended and the engine has shut down.
    const Clock::time_point t0 = Clock::now();
    p.t->request_stop(p.s);
    p.t->destroy(p.s);
    p.s = nullptr;
    // The wait itself ends within 100 ms of a stop (the poll hook's tests);
    // here the engine's shut-down comes on top. Without the mend the
    // destroy gives up after 5 s and abandons the sleeping session.
    const double stopped = ms_since(t0);
    EXPECT_LT(stopped, 1000.0);
    std::printf("stop and destroy through the plug-in table: %.1f ms\n", stopped);
  }
  put(base + "/hostile.txt", std::vector<uint8_t>(kClickAfterLine.begin(), kClickAfterLine.end()));
  HostProcess host(f, "ivra", base + "/hostile.txt");
  ASSERT_GT(host.pid, 0);
  EXPECT_EQ(host.wait(4), -1) << read_file(host.err);  // still waiting
  const Clock::time_point t0 = Clock::now();
  kill(host.pid, SIGINT);
  // kz3-host's status for a clean stop on SIGINT.
  EXPECT_EQ(host.wait(10), 130) << read_file(host.out) << read_file(host.err);
  // Around 0.2 s under the sanitizers (their exit checks included).
  const double ended = ms_since(t0);
  EXPECT_LT(ended, 2000.0);
  std::printf("SIGINT to kz3-host's exit: %.1f ms\n", ended);
}

// Util 12 gliding from the pointer to (0x7FFFFFFF, 0xFFFFFFFF): the pointer
// stays in the view and its moves are measured without overflow.
TEST(HostileScripts, IvraPointerGlideFarOutsideTheView) {
  E2eFolder f;
  ASSERT_TRUE(f.made) << "kz3-mkdemo failed";
  const std::string base = f.demos + "/ivra";
  put(base + "/game/MISC/MES.ARC", kz3::tools::demo_mes_arc(ivra_script([](MesWriter& w) {
        w.util(12, {mes_p(0x80000000u), mes_p(0xFFFFFFFFu), mes_p(0x7FFFFFFFu),
                    mes_p(0xFFFFFFFFu), mes_p(0x80000000u), mes_p(0xFFFFFF9Cu)});
      })));
  PluginSession p;
  ASSERT_TRUE(p.open(base + "/game", base + "/save", f.cache, f.font, "ivra"));
  ASSERT_TRUE(p.wait_line("Hello, world.")) << p.failure;
  p.click();
  expect_clean_end(p);
}

// SIGINT to a kz3-host playing `demo` (under `profile`) that is still
// running 2 s after its start: the exit status of a clean stop, and the
// milliseconds it took. The scripts below reach the present hook between
// their steps, so a stop is seen at once; the plug-in's join would give
// up after 5 s.
double interrupt_classic(const E2eFolder& f, const std::string& demo, const std::string& profile) {
  const std::string input = f.demos + "/" + demo + "/none.txt";
  put(input, {'#', '\n'});
  HostProcess host(f, demo, input, " --profile " + profile);
  EXPECT_GT(host.pid, 0);
  EXPECT_EQ(host.wait(2), -1) << read_file(host.out) << read_file(host.err);
  const Clock::time_point t0 = Clock::now();
  kill(host.pid, SIGINT);
  EXPECT_EQ(host.wait(10), 130) << read_file(host.out) << read_file(host.err);
  return ms_since(t0);
}

// Classic scripts that never end: a byte-command if chain whose skips wrap
// round the code memory back onto it, and scripts that save their flags
// in a loop, in each of the three dialects. kz3-host ends at SIGINT; the
// saved block is whole.
TEST(HostileScripts, ClassicEndlessLoopsEndAtSigint) {
  struct Case {
    const char* what;
    const char* demo;
    const char* profile;
    std::vector<uint8_t> start;
    const char* flag;  // the block the loop saves, or null
  };
  std::vector<uint8_t> opcode(16, 0);
  opcode[0] = 0x10;
  // while (1) { save flag block 1 }
  const uint8_t opcode_loop[] = {'3', 0x20, 0x00, 0x00, 't', 0x01, 0x01, 0x00, 0x00, '8'};
  opcode.insert(opcode.end(), std::begin(opcode_loop), std::end(opcode_loop));
  const Case cases[] = {
      {"a byte-command if chain round the code memory", "classic-bytecmd", "classic-pc98",
       {0xAC, 0x18, 0x30, 0x06, 0x20, 0x08, 0x9D, 0x10, 0x7D, 0x2C, 0x9D, 0x12, 0x7B, 0x7B},
       nullptr},
      // while (1) { flag 3 = 1; save block 2; flag 3 = 2; save block 2 }
      {"byte-command flag saves", "classic-bytecmd", "classic-pc98",
       {0x9E, 0x12, '{',  0x99, 0x14, ',',  0x12, 0xB4, 0x12, ',',  0x13, 0x99,
        0x14, ',',  0x13, 0xB4, 0x12, ',',  0x13, '}',  0x7D},
       "FLAG2"},
      // while 1 { save the game as FLAG3 }
      {"statement-dialect saves", "classic-statement", "classic-x68000",
       {0x02, 0x00, 0x04, 0x10, 0x31, 0x03, 0x01, 0x04, 0x21, 0x31, 0x03, 0x02, 0x33, 0x03,
        0x00, 0x00},
       "FLAG3"},
      {"opcode-loop saves", "classic-opcode", "classic-dos", opcode, "FLAG1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    E2eFolder f;
    ASSERT_TRUE(f.made) << "kz3-mkdemo failed";
    const std::string base = f.demos + "/" + c.demo;
    put(base + "/game/START.MES", c.start);
    const double ended = interrupt_classic(f, c.demo, c.profile);
    EXPECT_LT(ended, 2000.0);
    std::printf("%s: SIGINT to kz3-host's exit: %.1f ms\n", c.what, ended);
    if (c.flag) EXPECT_EQ(file_size(base + "/save/" + c.flag), 3072u);
  }
}

// A FAT12 image (FD1.HDM of the classic demo) whose root and one folder
// hold 512 entries each naming that folder: the scan walks the folder once,
// so the first frame comes at once (before, the launch walked it
// 512 + 512^2 + 512^3 + 512^4 times); SIGINT then ends kz3-host.
TEST(HostileScripts, ClassicDiskImageWhoseFoldersNameOneFolder) {
  E2eFolder f;
  ASSERT_TRUE(f.made) << "kz3-mkdemo failed";
  constexpr size_t kSize = 1261568, kSector = 1024, kRootAt = 5 * kSector, kEntries = 512;
  constexpr size_t kDataAt = kRootAt + 32 * kEntries;
  std::vector<uint8_t> image(kSize, 0);
  // 1,024-byte sectors, 8 a cluster, 1 reserved, 2 FATs of 2 sectors, 512
  // root entries, media byte 0xFE.
  const uint8_t boot[] = {0xEB, 0x3C, 0x90, 0,    0, 0,    0, 0, 0, 0, 0,   0x00,
                          0x04, 8,    1,    0x00, 2, 0x00, 2, 0, 0, 0, 0xFE, 2, 0x00};
  std::copy(std::begin(boot), std::end(boot), image.begin());
  image[19] = static_cast<uint8_t>(kSize / kSector);
  image[20] = static_cast<uint8_t>((kSize / kSector) >> 8);
  // Both FATs: clusters 0 and 1 reserved, the folder in clusters 2 and 3.
  const uint8_t fat[] = {0xFE, 0xFF, 0xFF, 0x03, 0xF0, 0xFF};
  for (size_t at : {kSector, 3 * kSector}) std::copy(std::begin(fat), std::end(fat), image.begin() + at);
  for (size_t i = 0; i < kEntries; ++i) {
    char name[12];
    std::snprintf(name, sizeof name, "D%07zu   ", i);
    for (size_t at : {kRootAt + 32 * i, kDataAt + 32 * i}) {
      std::copy(name, name + 11, image.begin() + at);
      image[at + 11] = 0x10;  // a folder
      image[at + 26] = 2;     // first cluster 2: the shared folder
    }
  }
  put(f.demos + "/classic/game/FD1.HDM", image);
  const std::string input = f.demos + "/classic/none.txt";
  put(input, {'#', '\n'});
  const Clock::time_point t0 = Clock::now();
  HostProcess first(f, "classic", input, " --profile classic-pc98 --frames 1");
  ASSERT_GT(first.pid, 0);
  EXPECT_EQ(first.wait(60), 0) << read_file(first.out) << read_file(first.err);
  std::printf("start to the first frame and kz3-host's exit: %.1f ms\n", ms_since(t0));
  const double ended = interrupt_classic(f, "classic", "classic-pc98");
  EXPECT_LT(ended, 2000.0);
  std::printf("SIGINT to kz3-host's exit: %.1f ms\n", ended);
}

}  // namespace
