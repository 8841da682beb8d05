// Graphics context: set-up per game configuration, failures that leave
// nothing behind, the surface-slot rule and the screen slot.
#include <SDL.h>

#include <initializer_list>

#include "gfx/gfx.h"
#include "gfx_fixture.h"
#include "plugin/sdl_jni.h"
#include "runtime/engine_record.h"
#include "support/test_heap.h"

namespace kz3::testing {
namespace {

using ContextTest = GfxTest;

// The subsystem masks are SDL's init flags: 0x31 is timer, audio and video, and controllers add
// 0x2000. The teardown at the end of each round lets the next one start from an unset context.
TEST_F(ContextTest, VorimelGetsFifteenRgbSlotsAndTheStartedSubsystems) {
  for (bool controllers : {false, true}) {
    SCOPED_TRACE(controllers);
    ASSERT_EQ(gfx_init(gfx, Allocator{}, test_services(pc), game_surface_size(GameId::Vorimel),
                       "T", true, 1.0, controllers),
              Error::None);
    int slots = 0;
    for (const SurfaceSlot& s : gfx.slots) {
      if (!s.surface) continue;
      ++slots;
      EXPECT_EQ(s.surface->format->format, SDL_PIXELFORMAT_RGB24);
      EXPECT_EQ(s.surface->w, 640);
      EXPECT_EQ(s.shadow, nullptr);
    }
    EXPECT_EQ(slots, 15);
    EXPECT_EQ(gfx.subsystems, controllers ? 0x2031u : 0x31u);
    EXPECT_EQ(std::string(SDL_GetWindowTitle(gfx.window)), "T - KZ3");
    EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
    gfx_teardown(gfx);
    EXPECT_EQ(gfx.initialised, 0);
    EXPECT_EQ(gfx.subsystems, 0u);
  }
}

// The empty title yields the bare program name without a separator. The long one is cut to 2047
// characters after the suffix is joined on, so the suffix is lost with the rest.
TEST_F(ContextTest, TitlesAreCutAtTheWriterLimit) {
  ASSERT_EQ(init(make_config(8, {{64, 32}}), "", false), Error::None);
  EXPECT_EQ(std::string(SDL_GetWindowTitle(gfx.window)), "KZ3");
  gfx_teardown(gfx);
  const std::string long_title(2100, 'x');
  ASSERT_EQ(init(make_config(8, {{64, 32}}), long_title), Error::None);
  EXPECT_EQ(std::string(SDL_GetWindowTitle(gfx.window)), std::string(2047, 'x'));
}

// Depth 0 is found out only once window and renderer exist, so both have to be undone before the
// error is returned.
TEST_F(ContextTest, AnUnsupportedDepthUndoesWindowAndRenderer) {
  ASSERT_EQ(init(make_config(0, {{64, 32}})), Error::InvalidBpp);
  EXPECT_EQ(gfx.window, nullptr);
  EXPECT_EQ(gfx.renderer, nullptr);
  EXPECT_EQ(gfx.initialised, 0);
  // No window is left registered with the facade.
  SDL_Window* w = nullptr;
  SDL_Renderer* r = nullptr;
  int32_t ww = 0, hh = 0;
  // Either answer will do: the query may fail, or succeed with a null window.
  EXPECT_FALSE(platform_get_current_window(&w, &r, &ww, &hh) && w != nullptr);
}

// Audio is made to fail by clearing the JNI state. It is restored straight after init, before any
// check, so that a failed ASSERT cannot leave it cleared for later tests.
TEST_F(ContextTest, AudioFailureQuitsTimerAndVideoAndReportsSiteTen) {
  host_sdl_jni_clear_for_test(true);
  const Error e = init(make_config(8, {{64, 32}}));
  host_sdl_jni_clear_for_test(false);
  EXPECT_EQ(e, Error::FatalExitReturned);
  ASSERT_EQ(env.reports.size(), 1u);
  EXPECT_EQ(env.reports[0], std::make_pair(uint8_t(0), uint8_t(10)));
  EXPECT_EQ(gfx.window, nullptr);
}

// Slot 3 has height 0, so slot 4 is not built although its size is valid. Asking for slot 4 is no
// error: slot 0 is returned, and one warning carries the number asked for.
TEST_F(ContextTest, AZeroHeightEndsTheSlotList) {
  ASSERT_EQ(init(make_config(24, {{64, 32}, {64, 32}, {64, 32}, {64, 0}, {64, 32}})),
            Error::None);
  EXPECT_NE(gfx.slots[2].surface, nullptr);
  for (uint32_t i = 3; i < kGfxSlotCount; ++i) EXPECT_EQ(gfx.slots[i].surface, nullptr) << i;
  Error e = Error::None;
  EXPECT_EQ(gfx_get_surface(gfx, 4, &e), &gfx.slots[0]);
  EXPECT_EQ(e, Error::None);
  ASSERT_EQ(env.warnings_of(1), 1u);
  EXPECT_EQ(env.warnings[0].word, 4u);
}

// The surface of slot 0 is 1200 rows high but its view stops at the 480 rows of the screen. The
// view of slot 1 is not cut this way and keeps 560.
TEST_F(ContextTest, WindowSizeIsTheScreenAndSlotZeroViewFollowsIt) {
  ASSERT_EQ(init(game_surface_size(GameId::Pallowen)), Error::None);
  EXPECT_EQ(gfx.screen_width, 640u);
  EXPECT_EQ(gfx.screen_height, 480u);
  EXPECT_EQ(gfx.display->h, 480);
  EXPECT_EQ(gfx.slots[0].surface->h, 1200);
  EXPECT_EQ(gfx.slots[0].view.h, 480);
  EXPECT_EQ(gfx.slots[1].view.h, 560);
}

// The last config argument asks for the planes. Each has one byte per pixel, 8 * 4 = 32, and
// starts at 0xFF.
TEST_F(ContextTest, ShadowPlanesAndThePixelBlockGoBackToTheAllocator) {
  TestHeap heap;
  ASSERT_EQ(gfx_init(gfx, heap.allocator(), test_services(pc),
                     make_config(24, {{8, 4}, {8, 4}}, {}, 1), "T", true, 1.0, false),
            Error::None);
  ASSERT_NE(gfx.slots[1].shadow, nullptr);
  EXPECT_EQ(gfx.slots[1].shadow_len, 32u);
  EXPECT_EQ(gfx.slots[1].shadow[31], 0xFF);
  EXPECT_EQ(heap.live, 4);  // the slots' two pixel blocks and two planes
  // The heap is local to the test while gfx belongs to the fixture, so the blocks have to go back
  // here, while the heap still exists.
  gfx_teardown(gfx);
  EXPECT_EQ(heap.live, 0);
}

// Every slot starts black and owns its own rows of a pixel block (each its
// own block, or slots after 0 one between them where a large block is only
// cleared where touched): a draw on one slot shows on no other, and odd
// widths keep their padded rows. The caller's heap clears blocks whole; the
// C library's maps four 640x480 slots lazily where huge pages are offered.
TEST_F(ContextTest, SlotsLieInZeroedBlocksWithoutOverlapping) {
  struct Case {
    bool own_heap;
    uint32_t depth;
    // The sizes live as long as cases because this is plain aggregate initialization; given a
    // constructor, Case would keep a list whose array is gone.
    std::initializer_list<SurfaceSize> sizes;
  } cases[] = {{true, 8, {{7, 3}, {5, 9}, {640, 480}}},
               {true, 24, {{7, 3}, {5, 9}, {640, 480}}},
               {false, 24, {{640, 480}, {640, 480}, {640, 480}, {640, 480}}},
               {false, 8, {{7, 3}, {5, 9}}}};
  for (const Case& k : cases) {
    // Gives every case its own label: 108 and 124 with the test heap, 8 and 24 without.
    SCOPED_TRACE(k.own_heap * 100 + k.depth);
    TestHeap heap;
    const Allocator a = k.own_heap ? heap.allocator() : Allocator{};
    ASSERT_EQ(gfx_init(gfx, a, test_services(pc), make_config(k.depth, k.sizes), "T", true, 1.0,
                       false),
              Error::None);
    const uint32_t n = static_cast<uint32_t>(k.sizes.size());
    // On the caller's heap each slot takes exactly one allocation; no planes are asked for here.
    if (k.own_heap) EXPECT_EQ(heap.sizes.size(), size_t(n));
    for (uint32_t i = 0; i < n; ++i) {
      SDL_Surface* s = gfx.slots[i].surface;
      ASSERT_NE(s, nullptr);
      // Rows are padded to a multiple of 4: a width of 7 at 24 bits needs 21 bytes and takes at
      // least 24.
      EXPECT_EQ(s->pitch % 4, 0);
      const auto* px = static_cast<const uint8_t*>(s->pixels);
      // Counts the blocks that contain all rows of the slot, padding included. One is the only
      // right answer: 0 would mean foreign memory, 2 overlapping blocks.
      int holders = 0;
      for (const GfxContext::PixelBlock& b : gfx.slot_pixels)
        holders += b.data && px >= b.data && px + size_t(s->pitch) * s->h <= b.data + b.size;
      EXPECT_EQ(holders, 1) << i;
      for (int q = 0; q < s->pitch * s->h; ++q) ASSERT_EQ(px[q], 0) << i << " " << q;
    }
    // Slots are filled in ascending order and only later ones are checked, since the earlier ones
    // are already white. An overlap shows from either side, so each pair needs one look.
    for (uint32_t i = 0; i < n; ++i) {
      ASSERT_EQ(SDL_FillRect(gfx.slots[i].surface, nullptr, 0xFFFFFF), 0);
      for (uint32_t j = i + 1; j < n; ++j) {
        SDL_Surface* t = gfx.slots[j].surface;
        const auto* px = static_cast<const uint8_t*>(t->pixels);
        for (int q = 0; q < t->pitch * t->h; ++q) ASSERT_EQ(px[q], 0) << i << " " << j << " " << q;
      }
    }
    gfx_teardown(gfx);
    EXPECT_EQ(heap.live, 0);
    for (const GfxContext::PixelBlock& b : gfx.slot_pixels) EXPECT_EQ(b.data, nullptr);
  }
}

// Failing the second allocation shows that the first block is given back. The failure goes through
// the fatal report, which returns here, hence FatalExitReturned.
TEST_F(ContextTest, AFailedPixelBlockIsReportedAndLeavesNothing) {
  for (int fail_at : {1, 2}) {
    SCOPED_TRACE(fail_at);
    // The fixture's log lives through both rounds, and each must add exactly one report.
    env.reports.clear();
    TestHeap heap;
    heap.fail_at = fail_at;
    EXPECT_EQ(gfx_init(gfx, heap.allocator(), test_services(pc),
                       make_config(24, {{8, 4}, {8, 4}}), "T", true, 1.0, false),
              Error::FatalExitReturned);
    ASSERT_EQ(env.reports.size(), 1u);
    EXPECT_EQ(env.reports[0], std::make_pair(uint8_t(0), uint8_t(0)));
    EXPECT_EQ(heap.live, 0);
    EXPECT_EQ(gfx.window, nullptr);
  }
}

// Unlike a failed pixel block, a failed plane comes back as a plain OutOfMemory. With fail_at 4
// there are already two pixel blocks and one plane to give back.
TEST_F(ContextTest, AFailedPlaneAllocationLeavesNothing) {
  // Calls 1 and 2 are the pixel blocks; 3 and 4 the two slots' planes.
  for (int fail_at : {3, 4}) {
    SCOPED_TRACE(fail_at);
    TestHeap heap;
    heap.fail_at = fail_at;
    EXPECT_EQ(gfx_init(gfx, heap.allocator(), test_services(pc),
                       make_config(24, {{8, 4}, {8, 4}}, {}, 1), "T", true, 1.0, false),
              Error::OutOfMemory);
    EXPECT_EQ(heap.live, 0);
    EXPECT_EQ(gfx.window, nullptr);
  }
}

// A refused change reports the failure and leaves the screen slot as it was. An accepted one marks
// the whole new slot dirty, 16 pixels wide, so that it is drawn in full.
TEST_F(ContextTest, ScreenSlotChangesOnlyToSlotsThatExist) {
  ASSERT_EQ(init(make_config(8, {{16, 8}, {16, 8}})), Error::None);
  EXPECT_EQ(gfx_set_screen_surface(gfx, 5), Error::FatalExitReturned);
  EXPECT_EQ(env.reports.back(), std::make_pair(uint8_t(3), uint8_t(1)));
  EXPECT_EQ(gfx.screen_slot, 0u);
  // Written straight into the context's palette, so its appearance in the palette of slot 1 is the
  // work of the slot change.
  gfx.palette.entries[7] = {1, 2, 3, 255};
  ASSERT_EQ(gfx_set_screen_surface(gfx, 1), Error::None);
  EXPECT_EQ(gfx.screen_slot, 1u);
  EXPECT_EQ(gfx.slots[1].dirty_flag, 1);
  EXPECT_EQ(gfx.slots[1].dirty.w, 16);
  const SDL_Color k = gfx.slots[1].surface->format->palette->colors[7];
  EXPECT_EQ(k.r, 1);
  EXPECT_EQ(k.b, 3);
}

// Taking away sleep alone is enough for init to refuse, although nothing in init itself has to
// sleep.
TEST_F(ContextTest, TheServicesMustAllBeGiven) {
  EngineServices s = test_services(pc);
  s.sleep = nullptr;
  EXPECT_EQ(gfx_init(gfx, Allocator{}, s, make_config(8, {{8, 8}}), "T", true, 1.0, false),
            Error::UnboundOperation);
}

// The quit question and the fatal message: the session's hooks when enabled,
// SDL's message boxes otherwise (a stand-in here, which fails for a box over
// a dummy-driver window as SDL does).
TEST_F(ContextTest, QuitAndFatalMessagesUseTheHooksElseTheBoxes) {
  ASSERT_EQ(init(make_config(24, {{16, 8}})), Error::None);
  // A negative answer makes the box fail. The log takes boxes without a parent, and notes them
  // before that failure, so a failed box still counts as shown.
  struct Boxes {
    int32_t answer = 0;
    std::vector<std::string> shown;  // title, parented, message
  } boxes;
  // The hook is set for the whole process and points at a local, so it has to be taken off again
  // at the end of this test.
  platform_set_message_box_hook(
      [](void* ctx, const PlatformMessageBox& box, int32_t* button) {
        auto& b = *static_cast<Boxes*>(ctx);
        // Fails every box that has a parent, so each question below gets its answer from a second
        // try without one.
        if (box.parent) return SDL_SetError("no window system");
        b.shown.push_back(std::string(box.title) + "|" + box.message);
        if (b.answer < 0) return SDL_SetError("no display");
        *button = b.answer;
        return 0;
      },
      &boxes);
  PlatformGfx seam;
  gfx_platform_seam(gfx, &seam);

  EXPECT_FALSE(gfx_confirm_quit(gfx));  // Cancel
  boxes.answer = 1;
  // The platform layer asks through the seam and must reach the same question as the direct call.
  // The failed first try with a parent raises no warning.
  EXPECT_TRUE(seam.quit_override.ask(seam.quit_override.ctx, pc));
  EXPECT_EQ(env.warnings_of(0), 0u);
  // Now both tries fail. With nobody to ask, the answer is to quit, and the warning carries SDL's
  // text from the last failure; its word is the address of that text.
  boxes.answer = -1;
  EXPECT_TRUE(gfx_confirm_quit(gfx));
  ASSERT_EQ(env.warnings_of(0), 1u);
  const PlatformDiagnostic& w = env.warnings.back();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.word), w.length), "no display");
  ASSERT_EQ(boxes.shown.size(), 3u);
  EXPECT_EQ(boxes.shown[0].substr(0, 19), "Really Quit? - KZ3|");

  boxes.answer = 0;
  boxes.shown.clear();
  // The message is bounded by its length and not by a terminator: 6 keeps Broken and drops the
  // line break and the rest.
  seam.fatal_override.show(seam.fatal_override.ctx, "Broken\nthing", 6);
  EXPECT_EQ(boxes.shown, std::vector<std::string>{"Fatal Error - KZ3|Broken"});

  struct Hooks {
    int quits = 0;
    std::string fatal;
  } hooks;
  // Says yes to the first question only, so the direct call and the one through the seam get
  // different answers. The seam was made before the hooks were set and still finds them, so it
  // looks at gfx on each call.
  gfx.quit_hook = {&hooks, [](void* h) { return ++static_cast<Hooks*>(h)->quits == 1; }, 1};
  gfx.fatal_hook = {&hooks,
                    [](void* h, const char* t, size_t n) {
                      static_cast<Hooks*>(h)->fatal.assign(t, n);
                      return Error::None;
                    },
                    1};
  boxes.shown.clear();
  EXPECT_TRUE(gfx_confirm_quit(gfx));
  EXPECT_FALSE(seam.quit_override.ask(seam.quit_override.ctx, pc));
  seam.fatal_override.show(seam.fatal_override.ctx, "Gone", 4);
  EXPECT_EQ(hooks.fatal, "Gone");
  EXPECT_TRUE(boxes.shown.empty());
  platform_set_message_box_hook(nullptr, nullptr);
}

}  // namespace
}  // namespace kz3::testing
