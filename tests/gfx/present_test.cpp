// Presentation: the dirty rectangle is all that reaches the texture, the one
// pacing rule in its three uses, and the native runtimes' presenters.
#include <SDL.h>

#include "gfx/gfx.h"
#include "gfx_fixture.h"
#include "runtime/engine_record.h"

namespace kz3::testing {
namespace {

using PresentTest = GfxTest;

// Reads the rendered frame in the present hook, just before it is shown.
struct FrameGrab {
  // Must be set before the first present: hook() takes both the screen size and the renderer from
  // it and has no null check.
  GfxContext* gfx = nullptr;
  std::vector<uint32_t> pixels;
  int presents = 0;
  // Static, so it fits a plain function pointer, with the FrameGrab itself passed as ctx. The
  // count goes up before the read, so a present whose read fails is still counted.
  static Error hook(void* ctx) {
    auto* g = static_cast<FrameGrab*>(ctx);
    ++g->presents;
    const int w = int(g->gfx->screen_width), h = int(g->gfx->screen_height);
    // Refilled with zeros on each present, so at() sees just the latest frame and old pixels can't
    // satisfy a later check.
    g->pixels.assign(size_t(w) * h, 0);
    SDL_Rect r{0, 0, w, h};
    // The pitch of w * 4 packs the rows without gaps, which at() relies on when it computes an
    // index.
    return platform_read_pixels(g->gfx->renderer, &r, SDL_PIXELFORMAT_ABGR8888,
                                g->pixels.data(), w * 4) == 0
               ? Error::None
               : Error::Sdl;
  }
  // Valid only after a present, since pixels is empty before that. There is no bounds check. On a
  // 32-pixel-wide screen, at(20, 10) reads element 10 * 32 + 20 = 340.
  uint32_t at(int x, int y) const { return pixels[size_t(y) * gfx->screen_width + x]; }
};
// Builds the value a pixel has in FrameGrab, with alpha always full and red in the low byte:
// abgr(255, 0, 0) is 0xFF0000FF and abgr(0, 0, 255) is 0xFFFF0000.
constexpr uint32_t abgr(uint8_t r, uint8_t g, uint8_t b) {
  return 0xFF000000u | uint32_t{b} << 16 | uint32_t{g} << 8 | r;
}

// Works with two updates. The first puts red everywhere, so in the second any pixel outside the
// marked rectangle must still show red, even though the slot itself is blue there.
TEST_F(PresentTest, OnlyTheDirtyRectangleIsUploaded) {
  ASSERT_EQ(init(make_config(24, {{32, 16}})), Error::None);
  FrameGrab grab;
  grab.gfx = &gfx;
  gfx.present_hook = {&grab, FrameGrab::hook, 1};
  ASSERT_EQ(gfx_fill(gfx, 0, {0, 0, 32, 16}, 0x0000FF), Error::None);  // red
  ASSERT_EQ(gfx_update(gfx), Error::None);
  EXPECT_EQ(grab.at(20, 10), abgr(255, 0, 0));
  // A successful update clears both the flag and the rectangle, so the next mark starts from
  // nothing.
  EXPECT_EQ(gfx.slots[0].dirty_flag, 0);
  EXPECT_EQ(gfx.slots[0].dirty.w, 0);

  // Every pixel turns blue, but only (4, 2, 8, 4) is marked.
  ASSERT_EQ(gfx_fill(gfx, 0, {0, 0, 32, 16}, 0xFF0000), Error::None);
  // Must come after the fill, which does its own marking; set earlier, this narrow rectangle would
  // be lost in the fill's.
  gfx.slots[0].dirty = {4, 2, 8, 4};
  ASSERT_EQ(gfx_update(gfx), Error::None);
  // (5, 3) lies within columns 4 to 11 and rows 2 to 5, so it was uploaded. (20, 10) lies outside
  // and keeps the red of the first update.
  EXPECT_EQ(grab.at(5, 3), abgr(0, 0, 255));
  EXPECT_EQ(grab.at(20, 10), abgr(255, 0, 0));
  EXPECT_EQ(grab.presents, 2);
}

TEST_F(PresentTest, VisibleOverlaysAreDrawnOverTheDirtyArea) {
  ASSERT_EQ(init(make_config(24, {{16, 16}})), Error::None);
  FrameGrab grab;
  grab.gfx = &gfx;
  gfx.present_hook = {&grab, FrameGrab::hook, 1};
  SDL_Surface* o = nullptr;
  ASSERT_EQ(gfx_get_overlay(gfx, 1, &o), Error::None);
  SDL_Rect r{2, 2, 4, 4};
  // Opaque green over columns 2 to 5 and rows 2 to 5. So (3, 3) must show the overlay, and (10,
  // 10) the black slot beneath it.
  SDL_FillRect(o, &r, SDL_MapRGBA(o->format, 0, 255, 0, 255));
  // Set by hand, because the test draws on the surface directly and no call here makes the overlay
  // show.
  gfx.overlays[1].visible = 1;
  ASSERT_EQ(gfx_update(gfx), Error::None);
  EXPECT_EQ(grab.at(3, 3), abgr(0, 255, 0));
  EXPECT_EQ(grab.at(10, 10), abgr(0, 0, 0));
  EXPECT_EQ(gfx_get_overlay(gfx, 4, &o), Error::InvalidOverlay);
}

TEST_F(PresentTest, ADirtyRectangleOutsideTheScrolledViewIsClippedAway) {
  ASSERT_EQ(init(make_config(24, {{16, 64}}, {16, 16})), Error::None);
  FrameGrab grab;
  grab.gfx = &gfx;
  gfx.present_hook = {&grab, FrameGrab::hook, 1};
  // Shows the black slot once, so that the check at the end compares against a known frame and not
  // an undrawn texture.
  ASSERT_EQ(gfx_update(gfx), Error::None);
  // The view now begins at row 40, while the fill below touches rows 0 to 7. White at (0, 0) would
  // mean the rectangle was drawn without regard to the scroll.
  gfx.slots[0].view.y = 40;
  ASSERT_EQ(gfx_fill(gfx, 0, {0, 0, 16, 8}, 0xFFFFFF), Error::None);
  ASSERT_EQ(gfx_update(gfx), Error::None);  // dirty (0,0,16,8) lies above row 40
  EXPECT_EQ(grab.at(0, 0), abgr(0, 0, 0));
}

TEST_F(PresentTest, PacingTable) {
  struct Case {
    uint32_t f;
    uint32_t t0;
    uint32_t now;
    bool presents;
  };
  // In periods of 1000/60 ms counted from clock zero, 1000 is 60.0, 1009 is 60.54 and 1017 is
  // 61.02, so only the last passes a whole period. 1015 (60.9) to 1017 passes one too but is just
  // 2 ms and is held back, while 1025 (61.5) presents after 10 ms. The products exceed 32 bits in
  // the 240 rows: 20000000 * 240 is 4.8e9. A limit of 0 presents after 1 ms.
  const Case cases[] = {
      {60, 1000, 1008, false},  {60, 1000, 1009, false}, {60, 1000, 1017, true},
      {60, 1015, 1017, false},  {60, 1015, 1025, true},
      // 32-bit products would wrap here and present early.
      {240, 20000000, 20000003, false}, {240, 20000000, 20000005, true},
      {0, 1000, 1001, true},
  };
  ASSERT_EQ(init(make_config(24, {{8, 8}})), Error::None);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.f << " " << c.t0 << " " << c.now);
    gfx.frame_rate_limit = c.f;
    gfx.last_paced_present = c.t0;
    // Tells the pacing that t0 is a real earlier present. Each row sets the whole pacing and dirty
    // state again, so no row depends on the one before.
    gfx.has_last_paced_present = 1;
    gfx.slots[0].dirty_flag = 1;
    gfx.slots[0].dirty = {0, 0, 8, 8};
    env.now = c.now;
    ASSERT_EQ(gfx_update_paced(gfx), Error::None);
    // An update clears the flag, so a cleared flag stands for "presented" here.
    EXPECT_EQ(gfx.slots[0].dirty_flag == 0, c.presents);
    if (c.f) {
      // A refused present must leave the old time in place; moving it forward would keep pushing
      // the next present away. The row without a limit makes no claim about the stamp.
      EXPECT_EQ(gfx.last_paced_present, c.presents ? c.now : c.t0);
    }
  }
}

// A loop that runs frames until N frame periods of the test clock have
// passed runs about N of them, sleeping between them, at the frame-rate
// limit and at 60 a second without one; frames that take a whole period
// themselves never sleep.
TEST_F(PresentTest, WaitFramesRunOnePerFramePeriod) {
  struct Case {
    uint32_t limit;
    uint32_t periods;
    uint32_t frame_cost_ms;  // what each frame itself takes
    // One frame of slack either way, since periods such as 1000/60 ms are not whole milliseconds
    // on this clock.
    uint32_t min_frames, max_frames;
    bool sleeps;
  };
  const Case cases[] = {
      {0, 60, 0, 59, 61, true},    // 60 a second: one second
      {30, 90, 0, 89, 91, true},   // three seconds at 30
      {144, 144, 0, 143, 145, true},
      {60, 10, 1, 9, 11, true},    // cheap frames still sleep the rest
      {60, 30, 40, 12, 14, false}, // slow frames: no sleeps, one each 40 ms
  };
  ASSERT_EQ(init(make_config(24, {{8, 8}})), Error::None);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.limit << " " << c.periods << " " << c.frame_cost_ms);
    gfx.frame_rate_limit = c.limit;
    // The clock goes back to 5000 for each case, so a stamp left by the previous case would lie in
    // the future.
    gfx_reset_pacing(gfx);
    env.sleeps.clear();
    env.now = 5000;
    const uint32_t rate = c.limit ? c.limit : 60;
    // Integer division: 10 periods at 60 give 166 ms, so the end is 5166. With 30 periods the span
    // is 500 ms, and frames of 40 ms fill it in 13 steps, the last one overshooting.
    const uint32_t end = env.now + c.periods * 1000 / rate;
    uint32_t frames = 0;
    while (env.now < end) {
      ++frames;
      // The frame's own cost is charged before the wait, so the wait has only the rest of the
      // period left to sleep.
      env.now += c.frame_cost_ms;
      ASSERT_EQ(gfx_pace_wait_frame(gfx), Error::None);
      // When a frame costs nothing, only the wait moves the clock, so a wait that didn't sleep
      // would make this loop endless.
      ASSERT_LT(frames, 10000u) << "the wait never slept";
    }
    EXPECT_GE(frames, c.min_frames);
    EXPECT_LE(frames, c.max_frames);
    EXPECT_EQ(!env.sleeps.empty(), c.sleeps);
  }
}

// Relies on init leaving slot 0 dirty: the flag is still 1 after the two skipped presents although
// nothing here marked it. Both skips answer Error::None, so a caller can't tell them from a
// present by the result.
TEST_F(PresentTest, HiddenDisplaySkipsPacedPresentsButNotDirectOnes) {
  ASSERT_EQ(init(make_config(24, {{8, 8}})), Error::None);
  gfx.display_hidden = 1;
  ASSERT_EQ(gfx_update_paced(gfx), Error::None);
  ASSERT_EQ(gfx_update_if_dirty(gfx), Error::None);
  EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
  ASSERT_EQ(gfx_update(gfx), Error::None);
  EXPECT_EQ(gfx.slots[0].dirty_flag, 0);
}

TEST_F(PresentTest, MainLoopRequestKeepsTheMinimumInterval) {
  ASSERT_EQ(init(make_config(24, {{8, 8}})), Error::None);
  gfx.min_present_interval = 8;
  env.now = 100;
  ASSERT_EQ(gfx_present_request(gfx), Error::None);
  EXPECT_EQ(gfx.last_present, 100u);
  // The first present cleared the flag. Without a fresh mark, the last check would pass even if no
  // second present took place.
  gfx_mark_full(gfx.slots[0]);
  // 7 ms after the present at 100 is too early, while 8 ms is enough: the interval is inclusive.
  env.now = 107;
  ASSERT_EQ(gfx_present_request(gfx), Error::None);
  EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
  env.now = 108;
  ASSERT_EQ(gfx_present_request(gfx), Error::None);
  EXPECT_EQ(gfx.slots[0].dirty_flag, 0);
}

TEST_F(PresentTest, UpdateHookCanStopThePresent) {
  ASSERT_EQ(init(make_config(24, {{8, 8}})), Error::None);
  gfx.update_hook = {nullptr, [](void*) { return Error::Sdl; }, 1};
  EXPECT_EQ(gfx_update(gfx), Error::Sdl);
  // The area stays marked after the refusal, so a later update can still show it.
  EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
}

TEST_F(PresentTest, RenderDisplayRefusesTexturesTheSitesDoNotAllow) {
  ASSERT_EQ(init(make_config(24, {{8, 8}})), Error::None);
  EXPECT_EQ(gfx_render_display(gfx, gfx.texture, nullptr, {45, 0, 0, 0, 0, 0}),
            Error::UnboundVisualFatalSite);
}

// ---- Native presenters ------------------------------------------------------

TEST(IndexedFrame, ColoursComeFromThePaletteAndBadShapesAreRefused) {
  // Holds 400 rows while the frame claims 480: 256000 bytes against the 307200 that 640 * 480
  // needs.
  std::vector<uint8_t> pixels(640 * 400, 3);
  std::vector<uint32_t> out(640 * 400);
  GfxIndexedFrame f;
  f.pixels = pixels.data();
  f.pixels_len = pixels.size();
  f.width = 640;
  f.height = 480;
  f.pitch = 640;
  f.output = out.data();
  f.output_len = out.size();
  f.dirty = 1;
  EXPECT_EQ(gfx_present_indexed_frame(f, false), Error::Tavernoki2VideoNotInitialized);
  // One obstacle is removed at a time, and the next error shows which check comes after it: video
  // first, then the length of the pixel buffer, then the displayed surface.
  f.video_ready = 1;
  EXPECT_EQ(gfx_present_indexed_frame(f, false), Error::InvalidTavernoki2Surface);
  // Only the stated length grows; the vector still holds 400 rows. The call has to refuse the
  // frame before it reads the last rows.
  f.pixels_len = 640 * 480;
  EXPECT_EQ(gfx_present_indexed_frame(f, false), Error::Tavernoki2InvalidDisplayedSurface);
  f.dirty = 0;
  EXPECT_EQ(gfx_present_indexed_frame(f, false), Error::None);  // nothing to do
}

TEST(IndexedFrame, RendersThroughAFacadeTexture) {
  ASSERT_EQ(platform_init_subsystems(kPlatformInitVideo), 0);
  SDL_Window* w = platform_create_window("t", 0, 0, 640, 400, 0);
  SDL_Renderer* r = platform_create_renderer(w, -1, 0);
  // ARGB8888 fits the words the presenter writes to output, which hold alpha in the top byte and
  // blue in the lowest.
  SDL_Texture* t = platform_create_texture(r, SDL_PIXELFORMAT_ARGB8888, 0, 640, 400);
  ASSERT_NE(t, nullptr);
  std::vector<uint8_t> pixels(640 * 400, 3);
  std::vector<uint32_t> out(640 * 400);
  GfxIndexedFrame f;
  f.pixels = pixels.data();
  f.pixels_len = pixels.size();
  f.width = 640;
  f.height = 400;
  f.pitch = 640;
  f.output = out.data();
  // Counted in pixels here, whereas GfxClassicFrame takes its output_len in bytes.
  f.output_len = out.size();
  f.renderer = r;
  f.texture = t;
  f.dirty = 1;
  f.video_ready = 1;
  f.palette[3][0] = 0x10;  // blue
  f.palette[3][1] = 0x20;
  f.palette[3][2] = 0x30;
  EXPECT_EQ(gfx_present_indexed_frame(f, false), Error::None);
  // The palette bytes run blue, green, red, so 0x10, 0x20, 0x30 become 0x302010 beneath a full
  // alpha. Every pixel has index 3, so the element looked at doesn't matter.
  EXPECT_EQ(out[12345], 0xFF302010u);
  EXPECT_EQ(f.dirty, 0);
  // Texture, renderer, window: SDL frees a renderer's textures along with it, so a texture
  // destroyed afterwards would already be gone.
  platform_destroy_texture(t);
  platform_destroy_renderer(r);
  platform_destroy_window(w);
  platform_shutdown_presentation();
  platform_quit_subsystems(kPlatformInitVideo);
}

TEST(ClassicFrame, ColourRules) {
  GfxClassicMachine m;
  std::vector<uint8_t> screen(16, 5);
  std::vector<uint32_t> out(16);
  m.pixels = screen.data();
  m.pixels_len = screen.size();
  m.width = 4;
  m.height = 4;
  GfxClassicFrame f;
  f.output = out.data();
  f.output_len = out.size() * 4;
  f.machine = &m;

  // Each hex digit is doubled into a byte: A becomes 0xAA in bits 16 to 23, F becomes 0xFF in bits
  // 8 to 15 and 2 becomes 0x22 in the low byte.
  m.palette16[5] = 0x0F2A;
  ASSERT_EQ(gfx_classic_fill(f), Error::None);
  EXPECT_EQ(out[0], 0xFFAAFF22u);

  m.colour_mode = 1;
  m.palette256[5] = 0x00804020;
  // Brightness 5 leaves a third of each channel, rounded down: 0x80 (128) gives 42, 0x40 (64)
  // gives 21 and 0x20 (32) gives 10, which are 0x2A, 0x15 and 0x0A.
  m.brightness = 5;
  ASSERT_EQ(gfx_classic_fill(f), Error::None);
  EXPECT_EQ(out[15], 0xFF2A150Au);
}

TEST(ClassicFrame, ShortBuffersDrawNothing) {
  struct Case {
    const char* what;
    uint16_t w, h;
    uint8_t mode, scale, doubling;
    size_t screen, out_px;
  };
  // Each row is short by one byte, or by one whole row. Line doubling makes 400 output rows from
  // 200 screen rows, so it needs 8 * 200 bytes in and 8 * 400 pixels out. Scaling reads 480 screen
  // rows for 400 output rows.
  const Case cases[] = {
      {"16 colours, screen short", 8, 8, 0, 0, 0, 63, 64},
      {"256 colours, screen short", 8, 8, 1, 0, 0, 63, 64},
      {"line doubling, output short", 8, 400, 0, 0, 1, 8 * 200, 8 * 399},
      {"line doubling, screen short", 8, 400, 0, 0, 1, 8 * 200 - 1, 8 * 400},
      {"scaled, screen short of 480 rows", 512, 400, 1, 1, 0, 512 * 479, 512 * 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> screen(c.screen, 1);
    // The pattern differs from anything a fill would write, so an untouched out[0] shows the
    // refusal came before the first pixel.
    std::vector<uint32_t> out(c.out_px, 0xDEADBEEF);
    GfxClassicMachine m;
    m.pixels = screen.data();
    m.pixels_len = screen.size();
    m.width = c.w;
    m.height = c.h;
    m.colour_mode = c.mode;
    m.scale_512 = c.scale;
    m.line_double = c.doubling;
    GfxClassicFrame f;
    f.output = out.data();
    f.output_len = out.size() * 4;
    f.machine = &m;
    // The 256-colour paths without scaling cut to the output; others refuse.
    const Error e = gfx_classic_fill(f);
    EXPECT_EQ(e, Error::InvalidPixelStorage);
    EXPECT_EQ(out[0], 0xDEADBEEFu);
  }
}

TEST(ClassicFrame, ScaledRowsThatOverrunTheOutputEndEarly) {
  std::vector<uint8_t> screen(512 * 480, 2);
  // Room for 10 rows of the 400. Unlike a short screen, a short output is no error in this mode:
  // the rows that fit are drawn to the very last pixel and the rest are dropped.
  std::vector<uint32_t> out(512 * 10, 0);
  GfxClassicMachine m;
  m.pixels = screen.data();
  m.pixels_len = screen.size();
  m.width = 512;
  m.height = 400;
  m.colour_mode = 1;
  m.scale_512 = 1;
  m.palette256[2] = 0xFF010203;
  GfxClassicFrame f;
  f.output = out.data();
  f.output_len = out.size() * 4;
  f.machine = &m;
  ASSERT_EQ(gfx_classic_fill(f), Error::None);
  EXPECT_EQ(out.back(), 0xFF010203u);
}

TEST(HostTextures, EveryPartIsReleasedAndTheFirstErrorAnswers) {
  struct Host {
    std::vector<uint8_t> destroyed;
  } host;
  HostTextureOps ops;
  ops.ctx = &host;
  ops.destroy = [](void* ctx, const uint8_t h[16]) {
    static_cast<Host*>(ctx)->destroyed.push_back(h[0]);
    // The second of three fails, so the test can see both that the third is still destroyed and
    // that the failure isn't forgotten.
    return h[0] == 2 ? Error::Sdl : Error::None;
  };
  HostTextureSet set;
  for (uint8_t i = 0; i < 3; ++i) {
    set.textures[i].handle[0] = uint8_t(i + 1);
    set.textures[i].present = 1;
  }
  auto entries = [](size_t n) {
    HostTextureEntries e;
    // The byte size has to agree with count * entry_size, as the set carries no other size for the
    // release to go by.
    e.entries = allocator_alloc(Allocator{}, n * 8);
    e.count = n;
    e.entry_size = 8;
    return e;
  };
  set.first = entries(3);
  set.last = entries(2);
  set.records = static_cast<HostTextureEntries*>(
      allocator_alloc(Allocator{}, 2 * sizeof(HostTextureEntries)));
  set.records[0] = entries(1);
  set.records[1] = entries(4);
  set.record_count = 2;
  // Error::Sdl comes from the second texture, yet the later texture and all the entry arrays are
  // released before it is returned.
  EXPECT_EQ(platform_textures_release(set, ops), Error::Sdl);
  EXPECT_EQ(host.destroyed, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(set.textures[0].present, 0);
  EXPECT_EQ(set.textures[1].present, 1);  // its destroy failed
  EXPECT_EQ(set.first.entries, nullptr);
  EXPECT_EQ(set.records, nullptr);
  EXPECT_EQ(set.last.entries, nullptr);
}

}  // namespace
}  // namespace kz3::testing

namespace kz3::testing {
namespace {

// The three EngineServiceOps slots work on the Engine's own context.
TEST_F(PresentTest, EngineSlotsUseTheInlineContext) {
  Engine e;
  // This context is the Engine's own and not the fixture's gfx, so the test also tears it down
  // itself at the end.
  ASSERT_EQ(gfx_init(e.gfx, Allocator{}, test_services(pc), make_config(24, {{8, 8}}), "T", true,
                     1.0, false),
            Error::None);
  e.gfx.frame_rate_limit = 30;
  e.gfx.last_paced_present = 5;
  e.gfx.has_last_paced_present = 1;
  // Clears the flag that makes the last time count. The stamp of 5 therefore can't hold back the
  // present that follows.
  gfx_reset_pacing(e.gfx);
  EXPECT_EQ(e.gfx.has_last_paced_present, 0);
  ASSERT_EQ(gfx_present_if_dirty(e.gfx), Error::None);
  EXPECT_EQ(e.gfx.slots[0].dirty_flag, 0);
  gfx_mark_screen_dirty(e.gfx);
  EXPECT_EQ(e.gfx.slots[0].dirty.w, 8);
  env.now = 2000;
  ASSERT_EQ(gfx_present_if_dirty(e.gfx), Error::None);
  // With a limit of 30 set, the present goes through the paced path and records the clock it ran
  // at.
  EXPECT_EQ(e.gfx.last_paced_present, 2000u);
  gfx_teardown(e.gfx);
}

}  // namespace
}  // namespace kz3::testing
