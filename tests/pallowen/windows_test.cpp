// pallowen/windows_test.cpp: the schedule and status host windows: made hidden
// by the start, opened and closed for the system menu, the status band drawn
// onto the status canvas; and the start's frame pictures.
#include <gtest/gtest.h>

#include "assets/cg/cg.h"
#include "gfx/gfx_command.h"
#include "pallowen/pallowen_fixture.h"

namespace kz3::testing {
namespace {

// No picture is found.
void no_pictures(SysRig& s) {
  // A missing picture is reported as success with found at 0, not as an error code.
  s.t.asset_load = [](void*, std::string_view, LoadedFile* out) {
    out->found = 0;
    return Error::None;
  };
  // Returns success without writing the image pointer, so this stub only fits together with an
  // asset_load that finds nothing.
  s.t.cg_load = [](void*, const LoadedFile&, CgImage**) { return Error::None; };
  s.t.asset_release = [](void*, CgImage*) { return Error::None; };
}

// Starts each test with both host windows made but hidden, and with empty event and warning logs,
// so a test sees only what it causes itself.
class WindowsTest : public PallowenTest {
 public:
  // The member hides the free function of the same name inside the class, hence the qualified
  // call.
  void no_pictures() { kz3::testing::no_pictures(*sys); }
  void SetUp() override {
    PallowenTest::SetUp();
    no_pictures();
    ASSERT_EQ(pallowen_start_sheets(d), Error::None);
    // A common starting point for sysvars 60 and 61; tests that depend on another pair overwrite
    // both.
    set_sysvar(60, 0);
    set_sysvar(61, 1330);
    // The start has logged its two "window" lines by now, and they would spoil the exact event
    // lists compared below.
    events.clear();
    diags.clear();
  }
  SDL_Surface* surface(const SurfaceHandle& h) {
    // The handle carries the surface pointer as an integer. The surface is borrowed: tests read
    // and write its pixels but must not free it.
    return reinterpret_cast<SDL_Surface*>(static_cast<uintptr_t>(h.value));
  }
};

// Built on PallowenTest, because WindowsTest has already run the start and thrown its events away.
TEST_F(PallowenTest, StartMakesBothHostWindowsHidden) {
  no_pictures(*sys);
  ASSERT_EQ(pallowen_start_sheets(d), Error::None);
  const std::vector<std::string> want = {
      "window スケジュール表 800x376 icon 1 status 0",
      "window 風呂・食事＆アイテム 640x64 icon 2 status 1"};
  EXPECT_EQ(events, want);  // made, never shown
  EXPECT_EQ(d.schedule.window_present, 1);
  // The schedule is made first and gets id 40, the status window 41; the later tests tell the
  // windows apart by these numbers in the event log.
  EXPECT_EQ(d.schedule.window.id, 40u);
  EXPECT_EQ(d.status.window_present, 1);
  EXPECT_EQ(d.status.window.id, 41u);
  EXPECT_EQ(d.status.window.status, 1);
  EXPECT_EQ(x.windows.count, 2u);
  EXPECT_EQ(d.schedule.shown, 0);
  EXPECT_EQ(d.status.state, 0);
}

TEST_F(PallowenTest, StartStopsWhenAWindowCannotBeMade) {
  no_pictures(*sys);
  x.platform.window_create = [](void*, const PallowenWindowRequest&, HostWindowEntry*) {
    return Error::FatalCallbackReturned;
  };
  // The callback's own error comes back unchanged, and neither the window nor its sheet is marked
  // present, so later code does not take a half-made schedule for a usable one.
  EXPECT_EQ(pallowen_start_sheets(d), Error::FatalCallbackReturned);
  EXPECT_EQ(d.schedule.window_present, 0);
  EXPECT_EQ(d.schedule.sheet_present, 0);
}

TEST_F(WindowsTest, ScheduleWindowOpensAtTheMarkerAndCloses) {
  struct Case {
    int32_t marker;
    uint32_t first, want_first;
  };
  // The first column can be moved down to fit: 83 becomes 82 and 143 becomes 136. The marker is
  // kept exactly as passed, even when it is -1.
  const Case cases[] = {{82, 82, 82}, {-1, 83, 82}, {143, 143, 136}};
  for (const Case& c : cases) {
    events.clear();
    ASSERT_EQ(pallowen_schedule_open(d, c.marker, c.first), Error::None) << c.first;
    EXPECT_EQ(d.schedule.first_column, c.want_first);
    EXPECT_EQ(d.schedule.current_column, c.marker);
    // The open itself sets shown, before the window is asked to appear; the hide request further
    // down sets it back to 0.
    EXPECT_EQ(d.schedule.shown, 1);
    ASSERT_EQ(pallowen_window_show(d, 0, true), Error::None);
    ASSERT_EQ(pallowen_window_show(d, 0, false), Error::None);
    EXPECT_EQ(d.schedule.shown, 0);
    const std::vector<std::string> want = {"show 40", "present 40", "hide 40"};
    EXPECT_EQ(events, want) << c.first;
  }
  EXPECT_TRUE(diags.empty());  // every column had its header piece
}

TEST_F(WindowsTest, ScheduleRedrawsOnlyWhileShown) {
  // The window has not been opened yet, so the update must leave the host alone.
  ASSERT_EQ(pallowen_schedule_window_update(d), Error::None);
  EXPECT_TRUE(events.empty());
  ASSERT_EQ(pallowen_schedule_open(d, 82, 82), Error::None);
  ASSERT_EQ(pallowen_window_show(d, 0, true), Error::None);
  events.clear();
  // The day closing (1, 500) hides the window with its sound.
  set_sysvar(60, 1);
  set_sysvar(61, 500);
  ASSERT_EQ(pallowen_schedule_window_update(d), Error::None);
  // The update closes the window by itself, with no pallowen_window_show call: the hide comes
  // first, then the sound, and shown drops to 0.
  const std::vector<std::string> want = {"hide 40", "play 2 1 se03.wav"};
  EXPECT_EQ(events, want);
  EXPECT_EQ(d.schedule.shown, 0);
}

TEST_F(WindowsTest, StatusWindowOpensWithItsBand) {
  // The parts sheet's band: a colour in the top-left pixel.
  SDL_Surface* parts = surface(d.status.parts);
  // The parts sheet is paletted, so the byte written is an index: the pixel takes whatever colour
  // entry 7 gets below.
  static_cast<uint8_t*>(parts->pixels)[0] = 7;
  const SDL_Color colour{9, 8, 7, 255};
  SDL_SetPaletteColors(parts->format->palette, &colour, 7, 1);
  ASSERT_EQ(pallowen_status_open(d), Error::None);
  EXPECT_EQ(d.status.state, 1);
  SDL_Surface* canvas = surface(d.status.canvas);
  const uint8_t* px = static_cast<const uint8_t*>(canvas->pixels);
  EXPECT_EQ(px[0] + px[1] + px[2], 9 + 8 + 7);  // RGB24 in whichever byte order
  ASSERT_EQ(pallowen_window_show(d, 1, true), Error::None);
  // This refresh accounts for the second "present 41" in the expected list; the first belongs to
  // the show request.
  ASSERT_EQ(pallowen_status_window_update(d), Error::None);  // a script's refresh
  ASSERT_EQ(pallowen_window_show(d, 1, false), Error::None);
  EXPECT_EQ(d.status.state, 0);
  const std::vector<std::string> want = {"show 41", "present 41", "present 41", "hide 41"};
  EXPECT_EQ(events, want);
  // Closed: a refresh neither draws nor presents.
  events.clear();
  ASSERT_EQ(pallowen_status_window_update(d), Error::None);
  EXPECT_TRUE(events.empty());
}

TEST_F(WindowsTest, StatusBandGoesThroughTheDrawingExecutor) {
  record_draws();
  // Set by hand instead of through pallowen_status_open, so that only the requests of the call
  // under test are recorded.
  d.status.state = 1;
  set_sysvar(60, 0);
  set_sysvar(61, 0);  // quarter hour 28: the first two progress icons
  ASSERT_EQ(pallowen_present_band(d), Error::None);
  ASSERT_GE(draws.size(), 6u);
  // The full 640x64 background has to be the first request: drawn later, it would cover the icons
  // and other pieces.
  const PallowenDrawRequest& band = draws[0];
  EXPECT_EQ(band.type, PallowenDrawType::Blit);
  EXPECT_EQ(band.src.value, d.status.parts.value);
  EXPECT_EQ(band.src.kind, PallowenSurfaceKind::Owned);
  EXPECT_EQ(band.dst.value, d.status.canvas.value);
  EXPECT_EQ(band.rect.w, 640);
  EXPECT_EQ(band.rect.h, 64);
  EXPECT_EQ(band.has_dst_rect, 1);
  EXPECT_EQ(band.site, 92);
  // No piece may go to another target, since the status window presents this canvas and not the
  // game screen.
  for (const PallowenDrawRequest& r : draws) EXPECT_EQ(r.dst.value, d.status.canvas.value);
  // Disabled: nothing.
  draws.clear();
  d.status.state = 0;
  ASSERT_EQ(pallowen_present_band(d), Error::None);
  EXPECT_TRUE(draws.empty());
}

TEST_F(WindowsTest, WindowRequestsNeedTheWindow) {
  d.schedule.window_present = 0;
  d.status.window_present = 0;
  // Window 0 is the schedule and 1 the status window. Hiding is refused just like showing, and
  // nothing reaches the host. The cast to int makes a failure print a number, not a character.
  for (uint8_t which : {0, 1})
    for (bool show : {true, false})
      EXPECT_EQ(pallowen_window_show(d, which, show), Error::UninitializedWindow) << int(which);
  EXPECT_TRUE(events.empty());
}

// --- The frame pictures -------------------------------------------------------------------

TEST_F(PallowenTest, StartFramesDrawBothPicturesAndSetTheirColours) {
  // The locals are static because the captureless callbacks below can name only objects of static
  // storage; names is cleared since it would keep its entries if the test ran again in this
  // process.
  static CgImage image;
  static uint8_t palette[1024];
  palette[0] = 0x11;
  image.palette = palette;
  image.palette_len = sizeof palette;
  static std::vector<std::string> names;
  names.clear();
  sys->t.asset_load = [](void*, std::string_view name, LoadedFile* out) {
    names.emplace_back(name);
    out->found = 1;
    return Error::None;
  };
  sys->t.cg_load = [](void*, const LoadedFile&, CgImage** out) {
    *out = &image;
    return Error::None;
  };
  sys->t.asset_release = [](void*, CgImage*) { return Error::None; };
  // Here the files count as found, so the loader also has something to release and needs this
  // service.
  sys->vm->services.release_file = [](void*, LoadedFile&) { return Error::None; };
  record_commands();
  ASSERT_EQ(pallowen_start_frames(d), Error::None);
  EXPECT_EQ(names, (std::vector<std::string>{"selwaku.gpx", "bll.gpx"}));
  std::vector<uint32_t> slots;
  // The number is checked before the payload is read, because the payload has the CmdDrawCg layout
  // only for that kind.
  for (const EngineCommand& c : sys->commands)
    if (engine_command_number(c) == static_cast<uint8_t>(EngineCommandKind::DrawCg))
      slots.push_back(engine_command_payload<CmdDrawCg>(c).slot);
  // Same order as the names: selwaku.gpx goes to slot 5, then bll.gpx to slot 0.
  EXPECT_EQ(slots, (std::vector<uint32_t>{5, 0}));
  ASSERT_EQ(commands.size(), 2u);
  for (const PallowenCommand& c : commands) {
    EXPECT_EQ(c.type, PallowenCommandType::PaletteSet);
    // Compares addresses: the command points at the image's own palette and not at a copy.
    EXPECT_EQ(c.colours, palette);
    // 236 colours of 4 bytes make 944, so the last 20 of the 256 palette entries are left out.
    EXPECT_EQ(c.colours_len, 944u);
    EXPECT_EQ(c.first, 0u);
    EXPECT_EQ(c.count, 236u);
  }

  // Missing pictures warn (59) and the start goes on.
  commands.clear();
  diags.clear();
  sys->t.asset_load = [](void*, std::string_view, LoadedFile* out) {
    out->found = 0;
    return Error::None;
  };
  ASSERT_EQ(pallowen_start_frames(d), Error::None);
  EXPECT_EQ(diags, (std::vector<uint16_t>{59, 59}));
}

}  // namespace
}  // namespace kz3::testing
