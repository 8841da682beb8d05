// Screenshots and the surface services: shots land beneath the save folder,
// never replace one another, are refused through an outward link, and a
// failed write leaves no file.
#include <png.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "gfx/gfx.h"
#include "gfx_fixture.h"
#include "assets/cg/cg.h"
#include "files/file.h"
#include "support/file_tree.h"
#include "support/memory_console.h"

namespace kz3::testing {
namespace {

// Always answers 31 January 2024, 23:59:59, as tm counts years from 1900 and months from 0. Every
// shot thus gets the base name 20240131_235959, and a second one must find a suffix.
Error fixed_time(void*, tm* out) {
  *out = tm{};
  out->tm_year = 124;
  out->tm_mon = 0;
  out->tm_mday = 31;
  out->tm_hour = 23;
  out->tm_min = 59;
  out->tm_sec = 59;
  return Error::None;
}

// The RGBA pixels of a PNG file, read back through libpng.
std::vector<uint8_t> read_png(const std::string& path, uint32_t* w, uint32_t* h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  // An unreadable file gives an empty vector and leaves w and h alone, which is why callers start
  // them at 0.
  if (!png_image_begin_read_from_file(&img, path.c_str())) return {};
  // Set between the two libpng calls: the first fills in the file's own format, and both
  // PNG_IMAGE_SIZE and the second call go by the one set here, so any PNG comes out as four bytes
  // a pixel.
  img.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {};
  *w = img.width;
  *h = img.height;
  return px;
}

class ScreenshotTest : public GfxTest {
 protected:
  void SetUp() override {
    GfxTest::SetUp();
    pc.console = &console.console;
    // The surface and screenshot services need an attached context; DetachedContextsAreRefused
    // shows the answer without one.
    platform_context_set_attached(pc, true);
    ASSERT_EQ(init(make_config(8, {{4, 2}})), Error::None);
    gfx.palette.entries[5] = {0x11, 0x22, 0x33, 0};
    // Row 0 has index 5 and row 1 index 0, so the first pixel read back must be palette entry 5.
    // That entry's fourth byte is 0, but the PNG gets full alpha.
    for (int x = 0; x < 4; ++x) *px(0, x, 0) = 5, *px(0, x, 1) = 0;
    target.save_dir = tree.save_fd;
    target.local_time = fixed_time;
    target.gfx = &gfx;
    // The hooks keep referring to target: tests change save_dir or replace_ops after this point
    // and the next shot obeys. So target has to stay alive as long as pc may take a shot.
    pc.shot_hooks = gfx_screenshot_hooks(target);
    gfx_platform_seam(gfx, &pc.gfx);
  }
  TempTree tree{"kz3-shot-"};
  MemoryConsole console;
  GfxScreenshotTarget target;
};

TEST_F(ScreenshotTest, TwoShotsInOneSecondKeepBothAndReadBackExactly) {
  ASSERT_EQ(platform_svc_save_screenshot(pc), Error::None);
  ASSERT_EQ(platform_svc_save_screenshot(pc), Error::None);
  const std::string dir = tree.save + "/Screenshots";
  EXPECT_EQ(list_dir(dir), (std::set<std::string>{"20240131_235959.png", "20240131_235959_1.png"}));
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // The shot made the folder itself, open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(list_dir(tree.game).empty());
  uint32_t w = 0, h = 0;
  const std::vector<uint8_t> px = read_png(dir + "/20240131_235959_1.png", &w, &h);
  ASSERT_EQ(w, 4u);
  ASSERT_EQ(h, 2u);
  EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 4),
            (std::vector<uint8_t>{0x11, 0x22, 0x33, 0xFF}));
  // The log gives the path relative to the save folder, and for the second shot it must carry the
  // suffix really used.
  EXPECT_NE(console.out().find("Saved screenshot to \"Screenshots/20240131_235959_1.png\""),
            std::string::npos);
}

// A screenshot writer killed mid-write left a hidden temporary named for
// it; the next shot removes it, and keeps what is not provably stale.
TEST_F(ScreenshotTest, AKilledWritersTemporaryIsRemovedByTheNextShot) {
  const pid_t gone = fork();
  // The child leaves through _exit, so it doesn't run the exit handlers or flush the buffers it
  // inherited from the test process.
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  // Reaping matters: until it is waited for, an exited child keeps its process id, and its
  // temporary would seem to belong to a live writer.
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dir = tree.save + "/Screenshots";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string stale = ".kz3shot." + std::to_string(gone) + ".4";
  const std::string live = ".kz3shot.1.4";  // init never ends
  // The same dead process id under another prefix. It must survive, so a dead owner alone isn't
  // enough for removal.
  const std::string other = ".kz3ini." + std::to_string(gone) + ".4";
  for (const std::string& name : {stale, live, other}) write_file(dir + "/" + name, "partial");
  ASSERT_EQ(platform_svc_save_screenshot(pc), Error::None);
  EXPECT_EQ(list_dir(dir), (std::set<std::string>{"20240131_235959.png", live, other}));
}

TEST_F(ScreenshotTest, AnOutwardFolderLinkIsRefused) {
  ASSERT_EQ(symlink(tree.outside.c_str(), (tree.save + "/Screenshots").c_str()), 0);
  // The service answers Error::None even though nothing was written. Failures of a shot show up
  // only in the console, and the tests below rely on that as well.
  ASSERT_EQ(platform_svc_save_screenshot(pc), Error::None);
  EXPECT_TRUE(list_dir(tree.outside).empty());
  EXPECT_NE(console.err().find("mkdir_p: "), std::string::npos);
}

TEST_F(ScreenshotTest, WithoutASaveFolderNothingIsWritten) {
  target.save_dir = -1;
  ASSERT_EQ(platform_svc_save_screenshot(pc), Error::None);
  EXPECT_NE(console.err().find("mkdir_p: no save folder"), std::string::npos);
  EXPECT_TRUE(list_dir(tree.game).empty());
}

TEST_F(ScreenshotTest, AFailedRenameLeavesNoFile) {
  // A copy with one operation replaced, so the temporary really is created and written before the
  // rename fails. Static, because target keeps a pointer to it beyond this statement.
  static ReplaceOps ops = kReplaceOps;
  ops.rename = [](void*, int, const char*, const char*, unsigned) {
    errno = EIO;
    return -1;
  };
  target.replace_ops = &ops;
  ASSERT_EQ(platform_svc_save_screenshot(pc), Error::None);
  // An empty listing covers the temporary file too, not just the final name.
  EXPECT_TRUE(list_dir(tree.save + "/Screenshots").empty());
  EXPECT_NE(console.err().find("file_open_utf8: "), std::string::npos);
}

// The chosen name is taken while the image is written (planted just before
// the rename): the shot moves on to the next suffix, leaves the other file
// alone, and the line names the file it wrote.
TEST_F(ScreenshotTest, ANameTakenWhileWritingIsSkippedAndTheWrittenFileReported) {
  struct Race {
    // Limits the interference to the first rename. If every chosen name were taken, the shot would
    // never find a free one.
    bool planted = false;
  } race;
  static ReplaceOps ops = kReplaceOps;
  ops.ctx = &race;
  ops.rename = [](void* ctx, int dir, const char* from, const char* to, unsigned flags) {
    auto& r = *static_cast<Race*>(ctx);
    if (!r.planted) {
      r.planted = true;
      const int fd = openat(dir, to, O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) {
        if (write(fd, "other", 5) != 5) {}
        close(fd);
      }
    }
    // Passes the shot's own flags to the real rename, so the clash with the planted file is a
    // genuine one and not a simulated errno.
    return kReplaceOps.rename(nullptr, dir, from, to, flags);
  };
  target.replace_ops = &ops;
  ASSERT_EQ(platform_svc_save_screenshot(pc), Error::None);
  ASSERT_TRUE(race.planted);
  const std::string dir = tree.save + "/Screenshots";
  EXPECT_EQ(list_dir(dir), (std::set<std::string>{"20240131_235959.png", "20240131_235959_1.png"}));
  EXPECT_EQ(read_file(dir + "/20240131_235959.png"), "other");
  uint32_t w = 0, h = 0;
  // 4 x 2 pixels of 4 bytes: the whole image reached the second name.
  EXPECT_EQ(read_png(dir + "/20240131_235959_1.png", &w, &h).size(), 4u * 2 * 4);
  EXPECT_NE(console.out().find("Saved screenshot to \"Screenshots/20240131_235959_1.png\""),
            std::string::npos);
  EXPECT_EQ(console.out().find("Saved screenshot to \"Screenshots/20240131_235959.png\""),
            std::string::npos);
}

// libpng's errors and warnings reach the log as "libpng error" and "libpng
// warning" lines; the shot is then not written, its error is the reason
// given, and no file (nor a temporary one) is left.
TEST_F(ScreenshotTest, LibpngMessagesAreReportedAndAFailedWriteLeavesNoFile) {
  struct Shot {
    uint32_t width, height;
  };
  struct Case {
    const char* what;
    Shot shot;
    bool failing_writes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a zero width", {0, 2}, false,
       {"libpng warning: Image width is zero in IHDR", "libpng error: Invalid IHDR data",
        "file_open_utf8: Invalid IHDR data"}},
      // Noise does not compress: the encoded rows overflow the stream's
      // buffer while libpng writes them.
      {"a full disk", {128, 128}, true,
       {"libpng error: Write Error", "file_open_utf8: Write Error"}},
  };
  for (const Case& c : cases) {
    // A new console for each case, so a line logged by one can't satisfy the next.
    MemoryConsole log;
    pc.console = &log.console;
    Shot shot = c.shot;
    // Puts a made-up image in place of the slot's. The context is a local of this round, so it is
    // set again for each case.
    pc.gfx.ctx = &shot;
    pc.gfx.copy_current_image = [](void* ctx, void** image) {
      const Shot& s = *static_cast<Shot*>(ctx);
      Result<CgImage*> r = cg_alloc(Allocator{}, s.width, s.height);
      if (!r.ok()) return r.error;
      uint32_t x = 12345;
      for (size_t i = 0; i < size_t{s.width} * s.height * 4; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes the top byte, since the low bits of such a generator repeat after short cycles and
        // would compress well.
        r.value->pixels[i] = uint8_t(x >> 24);
      }
      *image = r.value;
      return Error::None;
    };
    static ReplaceOps ops = kReplaceOps;
    ops.write = [](void*, int, const void*, size_t) -> ssize_t {
      errno = ENOSPC;
      return -1;
    };
    // Null selects the normal operations, so the zero-width case fails in libpng alone.
    target.replace_ops = c.failing_writes ? &ops : nullptr;
    ASSERT_EQ(platform_svc_save_screenshot(pc), Error::None) << c.what;
    EXPECT_TRUE(list_dir(tree.save + "/Screenshots").empty()) << c.what;
    for (const std::string& line : c.lines)
      EXPECT_NE(log.err().find(line), std::string::npos) << c.what << ": " << line << "\n"
                                                         << log.err();
    EXPECT_EQ(log.out().find("Saved screenshot"), std::string::npos) << c.what;
    // Goes back to the fixture's console before this round's log is destroyed.
    pc.console = &console.console;
  }
}

TEST_F(ScreenshotTest, SaveSurfaceFallsBackToSlotZeroAndKeepsThePalette) {
  struct Seen {
    std::vector<uint8_t> palette;
    uint32_t w = 0;
  } seen;
  GfxImageWriter writer;
  writer.ctx = &seen;
  writer.write = [](void* c, std::string_view, const CgImage& img, bool* written) {
    auto* s = static_cast<Seen*>(c);
    // Copies bytes 4 to 7, which is entry 1 at four bytes an entry. The image holds blue, green,
    // red, 0, so 0x10, 0x20, 0x30 arrive reversed and the alpha of 255 is dropped.
    s->palette.assign(img.palette + 4, img.palette + 8);
    s->w = img.width;
    *written = true;
    return Error::None;
  };
  gfx.palette.entries[1] = {0x10, 0x20, 0x30, 255};
  ASSERT_EQ(platform_svc_save_surface(pc, gfx, 40, "x.png", writer), Error::None);
  EXPECT_EQ(seen.palette, (std::vector<uint8_t>{0x30, 0x20, 0x10, 0}));
  EXPECT_EQ(seen.w, 4u);
  // Slot 40 doesn't exist. The save still succeeds with slot 0's picture, and the warning is the
  // only trace of the switch.
  EXPECT_EQ(env.warnings_of(1), 1u);
}

TEST_F(ScreenshotTest, SaveSurfaceWritesBeneathTheSaveFolderOnly) {
  const GfxImageWriter writer = gfx_save_dir_image_writer(target);
  ASSERT_EQ(platform_svc_save_surface(pc, gfx, 0, "slot0.png", writer), Error::None);
  EXPECT_EQ(list_dir(tree.save).count("slot0.png"), 1u);
  // The same name again is accepted, whereas screenshots step aside to a new suffix.
  ASSERT_EQ(platform_svc_save_surface(pc, gfx, 0, "slot0.png", writer), Error::None);
  // A path that climbs out, an absolute one, one with two folders and an empty one: each is
  // refused before anything lands outside.
  for (const char* bad : {"../outside/x.png", "/tmp/x.png", "a/b/c.png", ""})
    EXPECT_EQ(platform_svc_save_surface(pc, gfx, 0, bad, writer), Error::InvalidPath) << bad;
  EXPECT_TRUE(list_dir(tree.outside).empty());
}

TEST_F(ScreenshotTest, DetachedContextsAreRefused) {
  platform_context_set_attached(pc, false);
  EXPECT_EQ(platform_svc_get_surface(pc, gfx, 0).error, Error::AppPolicyNotBound);
}

TEST_F(ScreenshotTest, ServiceRectMarksTheViewAfterAPresent) {
  // SetUp already made an 8-bit context, which has to go before init can build this one.
  gfx_teardown(gfx);
  ASSERT_EQ(init(make_config(24, {{8, 8}, {8, 8}, {8, 8}, {6, 4}})), Error::None);
  ASSERT_EQ(gfx_service_surface_rect(gfx, 3), Error::None);
  EXPECT_EQ(gfx.slots[3].dirty.w, 6);
  EXPECT_EQ(gfx.slots[3].dirty.h, 4);
  // Valid slots run from 0 to 23, so 24 is the first index refused.
  EXPECT_EQ(gfx_service_surface_rect(gfx, 24), Error::InvalidSurface);
  EXPECT_EQ(gfx_service_lock(gfx, nullptr), Error::InvalidSurfaceHandle);
  const GfxSurfaceInfo info = gfx_service_get_surface(gfx, 3);
  EXPECT_EQ(info.view.width, 6);
  // Counted in bytes per pixel, so a depth of 24 gives 3.
  EXPECT_EQ(info.view.bpp, 3);
}

}  // namespace
}  // namespace kz3::testing
