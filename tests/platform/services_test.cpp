// The platform tables wired to the facade, headless: a popup window's
// create, prepare and present round trip into an attached view, its failure
// reports, logical pointer and cursor visibility; events pushed through the
// cursor table arrive tagged; cursors made through the cursor table; the
// game window's scale step and fullscreen toggle on a real facade window;
// and one clock behind every ticks slot.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "catalogues/capture.h"
#include "platform/facade_state.h"
#include "platform/platform.h"
#include "platform/platform_context.h"
#include "platform_fixture.h"
#include "support/memory_window.h"

namespace kz3 {
namespace {

using testing::MemoryWindow;
using testing::PlatformTest;
using testing::rgba;

// Builds a platform context around a captured console and a small graphics record, then has the
// service tables filled from it. The tests call through those tables and check the effect through
// the facade or SDL.
class ServicesTest : public PlatformTest {
 protected:
  void SetUp() override {
    // The base set-up runs first, and the context is filled in before the tables are built from
    // it.
    PlatformTest::SetUp();
    ctx.console = &cap.console;
    ctx.attached = 1;
    // This pointer comes back as self in screen_size, which lets a lambda without captures read
    // the fixture's fields.
    ctx.gfx.ctx = this;
    ctx.gfx.screen_size = [](void* self, int32_t* w, int32_t* h) {
      *w = static_cast<ServicesTest*>(self)->screen_w;
      *h = static_cast<ServicesTest*>(self)->screen_h;
    };
    ASSERT_EQ(platform_tables_init(ctx, &tables), Error::None);
  }
  // Many slots take the graphics record as an untyped pointer, while others take the whole
  // context; passing one for the other would compile for the untyped slots.
  void* gfx() { return &ctx.gfx; }

  // Makes the game window and renderer that the graphics module would.
  void make_game_window(int w, int h) {
    // Stores the window as well as the renderer, since the scale and fullscreen tests look at the
    // window itself.
    ctx.gfx.renderer = make_renderer(w, h, &ctx.gfx.window);
  }
  std::pair<int32_t, int32_t> window_size() {
    int32_t w = 0, h = 0;
    platform_get_window_size(ctx.gfx.window, &w, &h);
    return {w, h};
  }

  // Declared before ctx, which points at its console: members are destroyed in reverse order, so
  // the console outlives the context.
  test::Capture cap;
  PlatformContext ctx;
  PlatformTables tables;
  int32_t screen_w = 640, screen_h = 400;
};

// A popup diagnostic sink that records what it is told.
struct SinkLog {
  std::vector<std::pair<uint8_t, std::string>> reports;
  // What the sink returns to the service. The default stands for a host that asks to exit once it
  // has been told.
  Error answer = Error::ExitRequested;

  // The sink carries a pointer to this log, so the log must outlive each call that is given it.
  // The text is copied by its length and needs no terminator.
  PopupDiagSink sink() {
    return {this, [](void* self, uint8_t kind, const char* text, size_t len) {
              auto* log = static_cast<SinkLog*>(self);
              log->reports.emplace_back(kind, std::string(text, len));
              return log->answer;
            }};
  }
};

TEST_F(ServicesTest, PopupWindowRoundTripReachesTheView) {
  const PopupWindowServices& p = tables.popup;
  MemoryWindow view(64, 32);
  Kz3NativeWindow record = view.handle();
  // The view has the popup window's size, so the present adds no scaling or bars of its own and
  // the doubling seen below comes from the renderer.
  platform_set_view_size(64, 32, 1.0f);
  ASSERT_EQ(platform_attach_native_window(&record), 1);

  SDL_Window* window = p.create_popup_window(gfx(), 0, 0, 64, 32);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  EXPECT_NE(p.window_id(gfx(), window), 0u);
  SDL_Renderer* r = p.create_renderer(gfx(), window);
  ASSERT_NE(r, nullptr) << SDL_GetError();
  SinkLog log;
  // Gives the renderer a logical size of 32 x 16 in a 64 x 32 window, so one popup pixel covers
  // two by two window pixels.
  ASSERT_EQ(p.prepare_renderer(gfx(), r, 32, 16, log.sink()), Error::None);
  SDL_Texture* t = p.create_texture(gfx(), r, SDL_PIXELFORMAT_ABGR8888, 32, 16);
  ASSERT_NE(t, nullptr) << SDL_GetError();

  // Left half blue, right half green, at half the window's resolution.
  std::vector<uint32_t> px(32 * 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x)
      px[static_cast<size_t>(y) * 32 + x] = x < 16 ? rgba(0, 0, 255) : rgba(0, 255, 0);
  ASSERT_EQ(p.present_surface(gfx(), r, t, px.data(), 32 * 4, log.sink()), Error::None);
  EXPECT_TRUE(log.reports.empty());
  ASSERT_EQ(view.posts, 1);
  // These points sit at the corners and on either side of the seam: texel column 16 starts at
  // window column 32, so column 31 is the last blue one and column 32 the first green one.
  EXPECT_EQ(view.px(0, 0), rgba(0, 0, 255));
  EXPECT_EQ(view.px(31, 31), rgba(0, 0, 255));
  EXPECT_EQ(view.px(32, 0), rgba(0, 255, 0));
  EXPECT_EQ(view.px(63, 31), rgba(0, 255, 0));

  // The pointer, in window and in logical (popup) coordinates.
  EXPECT_EQ(p.mouse_focus(gfx()), window);
  // Window position (40, 20) halves to (20, 10) in popup coordinates.
  platform_warp_mouse(window, 40, 20);
  int32_t x = -1, y = -1;
  p.logical_mouse_state(gfx(), &x, &y);
  EXPECT_EQ(x, 20);
  EXPECT_EQ(y, 10);
  SDL_Event ev;
  // Set again by each motion event in the queue, so the last one decides.
  bool moved = false;
  // SDL's renderer rewrites the tagged motion into its logical coordinates.
  while (p.poll_event(gfx(), &ev))
    if (ev.type == SDL_MOUSEMOTION) moved = ev.motion.x == 20 && ev.motion.y == 10;
  EXPECT_TRUE(moved);

  EXPECT_EQ(std::string(p.video_driver(gfx()).text), "dummy");
  EXPECT_EQ(p.video_driver(gfx()).len, 5u);
  // The answer is the visibility before the call: shown when hiding, then hidden when showing
  // again.
  EXPECT_EQ(p.set_cursor_visibility(gfx(), 0), 1);
  EXPECT_EQ(p.set_cursor_visibility(gfx(), 1), 0);

  // Released in the reverse order of creation, as the texture belongs to the renderer and the
  // renderer to the window.
  p.destroy_texture(gfx(), t);
  p.destroy_renderer(gfx(), r);
  p.destroy_window(gfx(), window);
  // Without a window there is no logical pointer: the raw state answers.
  platform_warp_mouse(nullptr, 7, 9);
  p.logical_mouse_state(gfx(), &x, &y);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 9);
}

TEST_F(ServicesTest, PopupFailuresGoToTheSinkWithSdlText) {
  const PopupWindowServices& p = tables.popup;
  SDL_Renderer* r = make_renderer(16, 16);
  SDL_Texture* t = p.create_texture(gfx(), r, SDL_PIXELFORMAT_ABGR8888, 4, 4);
  ASSERT_NE(t, nullptr);
  // Sixteen pixels fill the 4 x 4 texture at the 16-byte pitch passed below.
  const std::vector<uint32_t> px(16, rgba(1, 2, 3));
  struct Case {
    const char* what;
    bool present;  // else prepare
    SDL_Renderer* renderer;
    SDL_Texture* texture;
    Error sink_answer;
    uint8_t kind;
    Error want;
  };
  // The service returns the sink's own error when it gives one. A sink that answers None has
  // returned from a report meant to be final, and that becomes FatalCallbackReturned. The number
  // before the wanted error is the report kind: 18 from prepare, 13 from present.
  const Case cases[] = {
      {"prepare without renderer", false, nullptr, nullptr, Error::ExitRequested, 18,
       Error::ExitRequested},
      {"sink returns", false, nullptr, nullptr, Error::None, 18,
       Error::FatalCallbackReturned},
      {"present without texture", true, r, nullptr, Error::ExitRequested, 13,
       Error::ExitRequested},
  };
  for (const Case& c : cases) {
    SinkLog log;
    log.answer = c.sink_answer;
    const Error e = c.present
                        ? p.present_surface(gfx(), c.renderer, c.texture, px.data(), 16,
                                            log.sink())
                        : p.prepare_renderer(gfx(), c.renderer, 4, 4, log.sink());
    EXPECT_EQ(e, c.want) << c.what;
    // One report per failure: a second one would mean that a later step ran on after the first had
    // failed.
    ASSERT_EQ(log.reports.size(), 1u) << c.what;
    EXPECT_EQ(log.reports[0].first, c.kind) << c.what;
    EXPECT_FALSE(log.reports[0].second.empty()) << c.what;
  }
  // No sink to tell: the failure is still one.
  EXPECT_EQ(p.prepare_renderer(gfx(), nullptr, 4, 4, PopupDiagSink{}), Error::Sdl);
  p.destroy_texture(gfx(), t);
}

TEST_F(ServicesTest, PushedEventsArriveTagged) {
  // A registered type is neither a keyboard nor a mouse event, so it covers the untagged side of
  // the check below.
  const Uint32 user = SDL_RegisterEvents(1);
  ASSERT_NE(user, 0xFFFFFFFFu);
  const uint32_t types[] = {SDL_KEYDOWN, SDL_MOUSEBUTTONUP, user};
  for (uint32_t type : types) {
    // Empties the queue first, so the single poll below must return the pushed event and the next
    // must find nothing.
    SDL_FlushEvents(0, 0xFFFFFFFFu);
    ASSERT_EQ(tables.cursor.push_event(gfx(), type), Error::None) << type;
    SDL_Event ev;
    ASSERT_TRUE(tables.platform.poll_event(gfx(), &ev)) << type;
    EXPECT_EQ(ev.type, type);
    // Keyboard and mouse events reach the engine only when tagged.
    EXPECT_EQ(platform_event_is_tagged(&ev), type != user) << type;
    EXPECT_FALSE(tables.platform.poll_event(gfx(), &ev)) << type;
  }
}

TEST_F(ServicesTest, CursorsThroughTheCursorTable) {
  const CursorServiceTable& k = tables.cursor;
  FacadeCursor* arrow = k.create_system_cursor(gfx(), 7);  // any id: the arrow
  ASSERT_NE(arrow, nullptr);
  // Nothing has called set_cursor yet, and the facade already reports the arrow as current.
  EXPECT_EQ(platform_get_cursor(), arrow);

  const uint32_t px[4] = {rgba(255, 0, 0), rgba(0, 255, 0), rgba(0, 0, 255),
                          rgba(255, 255, 255, 0)};
  SDL_Surface* s =
      k.create_surface_from_pixels(gfx(), reinterpret_cast<const uint8_t*>(px), 2, 2);
  ASSERT_NE(s, nullptr);
  // Two pixels of four bytes each, with no padding.
  EXPECT_EQ(s->pitch, 8);
  FacadeCursor* colour = k.create_color_cursor(gfx(), s, 1, 1);
  // The surface is freed before the cursor is first used, so the cursor must not depend on it.
  k.free_surface(gfx(), s);
  ASSERT_NE(colour, nullptr);
  k.set_cursor(gfx(), colour);
  EXPECT_EQ(platform_get_cursor(), colour);

  // One row of eight pixels: the left four have just the mask bit set and the right four just the
  // data bit. The hotspot at column 7 is the last one inside the image.
  const uint8_t data[1] = {0x0F}, mask[1] = {0xF0};
  FacadeCursor* mono = k.create_mono_cursor(gfx(), data, mask, 8, 1, 7, 0);
  ASSERT_NE(mono, nullptr);

  EXPECT_EQ(k.create_color_cursor(gfx(), nullptr, 0, 0), nullptr);
  const PlatformText why = k.get_error(gfx());
  EXPECT_EQ(std::string(why.text, why.len), "Invalid cursor image/hotspot");

  // 2 has a clear low bit and hides, 3 has it set and shows. Each call answers the state before
  // it.
  EXPECT_EQ(k.show_cursor(gfx(), 2), 1);  // only the low bit counts: hide
  EXPECT_EQ(k.show_cursor(gfx(), 3), 0);
  k.free_cursor(gfx(), colour);
  // Freeing the current cursor leaves none selected; the arrow does not come back by itself.
  EXPECT_EQ(platform_get_cursor(), nullptr);
  k.free_cursor(gfx(), mono);
  k.free_cursor(gfx(), arrow);
}

TEST_F(ServicesTest, PointerForwardersUseTheGameRenderer) {
  make_game_window(64, 32);
  // A 32 x 16 logical size on a 64 x 32 window makes the factor 2 in both directions.
  ASSERT_EQ(platform_set_logical_size(ctx.gfx.renderer, 32, 16), 0);
  // Both tables have their own slot for this conversion, and they must agree.
  for (const auto* t : {&tables.platform.window_to_logical, &tables.cursor.window_to_logical}) {
    float lx = 0, ly = 0;
    (*t)(gfx(), 40, 20, &lx, &ly);
    EXPECT_FLOAT_EQ(lx, 20.0f);
    EXPECT_FLOAT_EQ(ly, 10.0f);
  }
  int32_t wx = 0, wy = 0;
  tables.cursor.logical_to_window(gfx(), 20.0f, 10.0f, &wx, &wy);
  EXPECT_EQ(wx, 40);
  EXPECT_EQ(wy, 20);
  tables.platform.warp_mouse(gfx(), 12, 6);
  int32_t x = 0, y = 0;
  // The position comes back as warped, in window coordinates, without the division by two.
  tables.cursor.mouse_state(gfx(), &x, &y);
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, 6);
  // Without a graphics context there is no renderer to convert with.
  float lx = -1, ly = -1;
  tables.platform.window_to_logical(nullptr, 40, 20, &lx, &ly);
  EXPECT_EQ(lx, 0.0f);
  EXPECT_EQ(ly, 0.0f);
}

// The steps go from one times to two times and back. A further step down succeeds without changing
// the size, so reaching the floor is not an error.
TEST_F(ServicesTest, WindowScaleStepsTheRealWindow) {
  make_game_window(640, 400);
  ASSERT_EQ(tables.platform.step_window_scale(ctx, true), Error::None);
  EXPECT_EQ(window_size(), std::make_pair(1280, 800));
  ASSERT_EQ(tables.platform.step_window_scale(ctx, false), Error::None);
  EXPECT_EQ(window_size(), std::make_pair(640, 400));
  ASSERT_EQ(tables.platform.step_window_scale(ctx, false), Error::None);
  EXPECT_EQ(window_size(), std::make_pair(640, 400));  // never below one times

  // Once an error is stuck on the context, the step returns it and leaves the window as it was.
  platform_context_set_sticky(ctx, Error::BrokenPipe);
  EXPECT_EQ(tables.platform.step_window_scale(ctx, true), Error::BrokenPipe);
  EXPECT_EQ(window_size(), std::make_pair(640, 400));
}

TEST_F(ServicesTest, FullscreenToggleKeepsTheHostsWindow) {
  make_game_window(320, 200);
  // Two rounds, so both directions of the toggle are covered: each must succeed and leave the
  // flags and the size alone.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(tables.platform.toggle_fullscreen(ctx), Error::None);
    EXPECT_EQ(SDL_GetWindowFlags(ctx.gfx.window) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    EXPECT_EQ(window_size(), std::make_pair(320, 200));
  }
  // A context that is no longer attached gets an error instead of a quiet success.
  platform_context_set_attached(ctx, false);
  EXPECT_EQ(tables.platform.toggle_fullscreen(ctx), Error::AppPolicyNotBound);
}

// At namespace scope because the tick source is a lambda without captures, and atomic so that
// another thread may read the clock.
std::atomic<uint64_t> fake_now{0};

TEST_F(ServicesTest, EveryTicksSlotReadsTheFacadeClock) {
  platform_testing_set_tick_source([] { return fake_now.load(); });
  fake_now = 123456;
  EXPECT_EQ(tables.platform.get_ticks(gfx()), 123456u);
  EXPECT_EQ(tables.popup.get_ticks(gfx()), 123456u);
  EXPECT_EQ(tables.graphics.get_ticks(ctx), 123456u);
  EXPECT_EQ(tables.graphics.get_ticks_2(ctx), 123456u);
  EXPECT_EQ(tables.audio.get_ticks(ctx), 123456u);
  // The source jumps ahead while paused, yet the reported ticks must stay at the value from before
  // the pause.
  platform_set_paused(true);
  fake_now = 200000;
  EXPECT_EQ(tables.graphics.get_ticks(ctx), 123456u);  // stands still while paused
  // The pause and the tick source are set on the facade rather than on this fixture, so the test
  // undoes both before it ends.
  platform_set_paused(false);
  platform_testing_set_tick_source(nullptr);
}

}  // namespace
}  // namespace kz3
