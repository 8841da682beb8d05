// pallowen/exec_test.cpp: the command and drawing executors, module surfaces, the
// main window's presentation, the popup menu slot and the palette-load hook.
#include <gtest/gtest.h>

#include "pallowen/pallowen_fixture.h"

namespace kz3::testing {
namespace {

// Drives the executors, hooks and palette loader directly with the fixture's real executor x and
// driver d, then checks both the returned error and what changed. Surface effects are read from
// gfx slots, pixels and the executor's surface count, while window, popup and audio effects appear
// as strings in events, in call order. Refusals are checked together with untouched state, so an
// executor that changes something before validating its input fails here.
TEST_F(PallowenTest, OutOfRangeSlotsAreRefusedBeforeAnythingChanges) {
  // The flags start at 0 so that a refused mark which had already touched a slot shows up in the
  // loop below. Slot 24 is the first number refused and 23 the last accepted.
  for (SurfaceSlot& s : gfx.slots) s.dirty_flag = 0, s.dirty = {};
  PallowenCommand mark;
  mark.type = PallowenCommandType::MarkRect;
  mark.slot = 24;
  mark.rect = {0, 0, 10, 10};
  EXPECT_EQ(pallowen_exec_command(x, d, mark), Error::InvalidSurface);
  for (const SurfaceSlot& s : gfx.slots) EXPECT_EQ(s.dirty_flag, 0);
  mark.slot = 23;
  EXPECT_EQ(pallowen_exec_command(x, d, mark), Error::None);
  EXPECT_EQ(gfx.slots[23].dirty_flag, 1);

  // A slot-number destination of 24 or more no longer falls back to slot 0.
  pixel(0, 0, 0) = 7;
  // Both of these types name the surface they write in src, not in dst. Pixel 7 differs from
  // colour 99, so a write that landed in slot 0 would be seen at the end of the test.
  for (PallowenDrawType type : {PallowenDrawType::FillColour, PallowenDrawType::Clear}) {
    PallowenDrawRequest fill;
    fill.type = type;
    fill.src = pallowen_slot(30);
    fill.colour = 99;
    EXPECT_EQ(pallowen_exec_draw(x, d, fill), Error::InvalidSurface);
  }
  PallowenDrawRequest blit;
  blit.type = PallowenDrawType::Blit;
  blit.src = pallowen_slot(1);
  blit.dst = pallowen_slot(24);
  EXPECT_EQ(pallowen_exec_draw(x, d, blit), Error::InvalidSurface);
  EXPECT_EQ(pixel(0, 0, 0), 7);
}

TEST_F(PallowenTest, OwnedSurfacesAreFreedOnceAndSlotsNever) {
  Result<SurfaceHandle> h = pallowen_create_surface(x, d, 8, 4, 1, 73);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h.value.kind, PallowenSurfaceKind::Owned);
  Result<PixelView> v = pallowen_surface_lookup(x, d, h.value);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value.bpp, 1);
  EXPECT_EQ(v.value.width, 8);

  PallowenDrawRequest free_it;
  free_it.type = PallowenDrawType::Free;
  free_it.src = h.value;
  EXPECT_EQ(pallowen_exec_draw(x, d, free_it), Error::None);
  // The handle still holds its old value after the free, so the executor has to recognise that the
  // surface is gone instead of freeing it again. The clear below checks the same for drawing.
  EXPECT_EQ(pallowen_exec_draw(x, d, free_it), Error::InvalidSurfaceHandle);
  PallowenDrawRequest clear;
  clear.type = PallowenDrawType::Clear;
  clear.src = h.value;
  EXPECT_EQ(pallowen_exec_draw(x, d, clear), Error::InvalidSurfaceHandle);

  // A slot's surface belongs to gfx, so freeing through a slot handle is refused and the surface
  // pointer stays set.
  free_it.src = pallowen_slot(2);
  EXPECT_EQ(pallowen_exec_draw(x, d, free_it), Error::BorrowedSurfaceRelease);
  EXPECT_NE(gfx.slots[2].surface, nullptr);

  EXPECT_EQ(pallowen_create_surface(x, d, 0, 4, 0, 73).error, Error::InvalidDimensions);
  // The count of 0 covers two things: the free really removed the owned surface, and the refused
  // zero-width create left nothing behind.
  EXPECT_EQ(x.surfaces.count, 0u);
}

TEST_F(PallowenTest, BlitWithoutRectanglesCopiesTheWholeSourceAndWritesNothingBack) {
  pixel(1, 5, 3) = 42;
  // No real rectangle has these values, so back.x still being -1 proves that a blit without
  // rectangles leaves result alone.
  PallowenRect back{-1, -1, -1, -1};
  PallowenDrawRequest blit;
  blit.type = PallowenDrawType::Blit;
  blit.src = pallowen_slot(1);
  blit.dst = pallowen_slot(2);
  blit.result = &back;
  ASSERT_EQ(pallowen_exec_draw(x, d, blit), Error::None);
  EXPECT_EQ(pixel(2, 5, 3), 42);
  EXPECT_EQ(back.x, -1);
}

TEST_F(PallowenTest, PresentingARectangle) {
  struct Case {
    PallowenRect r;
    Error want;
    std::vector<std::string> events;
  };
  // An empty width skips the upload but not the present. 600 + 41 = 641 is one column past the
  // 640-pixel window, and a negative x is refused too; neither refusal may present.
  const Case cases[] = {
      {{0, 0, 0, 10}, Error::None, {"present"}},  // nothing uploaded, still presented
      {{10, 20, 30, 40}, Error::None, {"update 30x40", "present"}},
      {{600, 0, 41, 1}, Error::InvalidDisplayRectangle, {}},
      {{-1, 0, 1, 1}, Error::InvalidDisplayRectangle, {}},
  };
  for (const Case& c : cases) {
    events.clear();
    PallowenDrawRequest r;
    r.type = PallowenDrawType::PresentRect;
    r.rect = c.r;
    EXPECT_EQ(pallowen_exec_draw(x, d, r), c.want);
    EXPECT_EQ(events, c.events);
  }
}

TEST_F(PallowenTest, MenuHookAnswersTheChosenValueOrFour) {
  // popup_choice is still -1 here, meaning nothing was chosen, and the answer is then 4.
  EXPECT_EQ(pallowen_menu_hook(x, d, nullptr, 0).value, 4);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], "popup 0 at 112,84");  // window (100, 50) + pointer (12, 34)

  const PopupMenuItem items[] = {{"Schedule", "", 1, 13, 1}, {{}, "", 0, 0, 0}, {"Quit", "", 2, 0, 0}};
  popup_choice = 0;
  // The choice is an index into items, and the chosen item's value is cut to three bits: 13 & 7 =
  // 5.
  EXPECT_EQ(pallowen_menu_hook(x, d, items, 3).value, 13 & 7);
  popup_choice = 2;  // an item without a value
  EXPECT_EQ(pallowen_menu_hook(x, d, items, 3).value, 4);
}

TEST_F(PallowenTest, PaletteLoadKeepsTheInterfaceEntries) {
  for (uint32_t v69 : {0u, 1u}) {
    // Refilled on each pass, because entry 10 would otherwise keep the red 2 loaded by the first
    // pass and hide whether the second left it alone.
    for (int e = 0; e < 256; ++e) gfx.palette.entries[e] = {200, 200, 200, 255};
    set_sysvar(69, static_cast<uint16_t>(v69));
    const uint64_t at = 0x4000;
    for (uint32_t i = 0; i < 236; ++i) {
      vm(at + 3 * i) = 1;      // blue
      vm(at + 3 * i + 1) = 2;  // red
      vm(at + 3 * i + 2) = 3;  // green
    }
    ASSERT_EQ(pallowen_palette_load(d, at), Error::None);
    const GfxColor& e10 = gfx.palette.entries[10];
    const GfxColor& e50 = gfx.palette.entries[50];
    EXPECT_EQ(e50.r, 2);
    EXPECT_EQ(e50.g, 3);
    EXPECT_EQ(e50.b, 1);
    // Entries 26 to 41 keep their colours whatever system variable 69 holds. A value of 1 also
    // protects entry 10, while entry 50 is loaded in both passes.
    for (int e = 26; e <= 41; ++e) EXPECT_EQ(gfx.palette.entries[e].r, 200) << e;
    if (v69 == 0) {
      EXPECT_EQ(e10.r, 2);
      EXPECT_EQ(e10.g, 3);
      EXPECT_EQ(e10.b, 1);
    } else {
      EXPECT_EQ(e10.r, 200);
    }
  }
  // The 236 colours take 3 x 236 = 708 bytes, and this start leaves 707, so the load is one byte
  // too long.
  EXPECT_EQ(pallowen_palette_load(d, sys->memory.size - 707), Error::OutOfBounds);
}

TEST_F(PallowenTest, StateQueryAndRunningFlag) {
  anim->slots[3].state = AnimSlotState::Running;
  EXPECT_EQ(pallowen_state_query(x, d, 3).value, 0);
  EXPECT_EQ(pallowen_state_query(x, d, 4).value, 1);
  EXPECT_EQ(pallowen_anim_running(x, d, 3).value, 1);
  // 100 equals the slot limit set by the fixture. The error callback counts the call and answers
  // ExitRequested, which the query passes on.
  EXPECT_EQ(pallowen_state_query(x, d, 100).error, Error::ExitRequested);
  EXPECT_EQ(anim_errors, 1);
}

TEST_F(PallowenTest, SoundCommands) {
  PallowenCommand c;
  c.type = PallowenCommandType::VoicePlay;
  c.name = "v001";
  ASSERT_EQ(pallowen_exec_command(x, d, c), Error::None);
  c.type = PallowenCommandType::SystemSound;
  c.name = "se03.wav";
  ASSERT_EQ(pallowen_exec_command(x, d, c), Error::None);
  EXPECT_EQ(events, (std::vector<std::string>{"play 3 4 v001", "play 2 1 se03.wav"}));
}

}  // namespace
}  // namespace kz3::testing
