// ivra/overlay_test.cpp: the animation skip query, the overlays composed
// over the screen before it is presented (the menu bar's row of kept image
// 1 keyed by `mask_color`, the quit dialog from kept image 2, kinds 0 and 1
// drawing nothing) and the present hook with the settings screen's work
// surface.
#include <gtest/gtest.h>

#include <cstring>

#include "ivra/ivra_fixture.h"

namespace kz3::testing {
namespace {

using Rgb = std::vector<uint8_t>;

// An image whose rows [0, 400) are (10, 20, 30), [400, 440) (200, 0, 0) and
// [440, 480) (0, 200, 0); pixel x 5 of every row is the key colour `key`.
CgRef striped(uint32_t w, uint32_t h, Rgb key) {
  // The caller must keep x 5 in mind when it samples, since that column holds the key and not the
  // stripe colour.
  Result<CgImage*> img = cg_alloc({}, w, h);
  EXPECT_TRUE(img.ok());
  CgImage& c = *img.value;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = c.pixels + (size_t(y) * w + x) * 4;
      Rgb v = y < 400 ? Rgb{10, 20, 30} : y < 440 ? Rgb{200, 0, 0} : Rgb{0, 200, 0};
      if (x == 5) v = key;
      p[0] = v[0], p[1] = v[1], p[2] = v[2], p[3] = 255;
    }
  return CgRef::adopt(img.value);
}

// The dialog's image: the box's rows [0, 92) (10, 20, 30), then the buttons'
// rows of looks 0, 1 and 2, 24 each: (50, 60, 70), (70, 70, 70), (90, 90, 90).
CgRef dialog(Rgb key) {
  // At 164 rows the image stays under row 400, so striped() paints all of it (10, 20, 30) apart
  // from the key column. Only the button rows need repainting.
  CgRef img = striped(196, 164, key);
  for (uint32_t y = 92; y < 164; ++y)
    for (uint32_t x = 0; x < 196; ++x) {
      // The key column also runs through the button rows, so it must not be overwritten here.
      if (x == 5) continue;
      uint8_t* p = img->pixels + (size_t(y) * 196 + x) * 4;
      const uint8_t v[3][3] = {{50, 60, 70}, {70, 70, 70}, {90, 90, 90}};
      // Rows 92 to 115 give index 0, 116 to 139 give 1 and 140 to 163 give 2. Copying three bytes
      // leaves the alpha of 255 as striped() set it.
      std::memcpy(p, v[(y - 92) / 24], 3);
    }
  return img;
}

// Sets up both kept images and replaces the texture operations with fakes that count, record and
// return a chosen answer, so a test can see what was uploaded and rendered without a renderer.
class IvraOverlayTest : public IvraTest {
 public:
  void SetUp() override {
    IvraTest::SetUp();
    // The fake operations below capture nothing and reach the fixture through this static pointer,
    // so it has to be set before the first of them is called.
    current_overlay = this;
    s.overlays_ready = 1;
    // The second value is `visible` and the third the kind: slot 7 is the menu bar (kind 2), slot
    // 8 the quit dialog (kind 3). Both start hidden, and each test shows the one it needs.
    s.overlays[7] = {1, 0, 2};
    s.overlays[8] = {1, 0, 3};
    fill(0, 1, 2, 3);
    // mask_color 0x7C1F: (248, 0, 248).
    ASSERT_EQ(vm_sysvar_write(rig.memory, SysVar::MaskColor, 0x7C1F), Error::None);
    // The mask has five bits per channel, red 31, green 0 and blue 31. Times 8 that is (248, 0,
    // 248), which the images' key column has to match.
    s.kept[0] = striped(640, 480, {248, 0, 248});
    s.kept[1] = dialog({248, 0, 248});
    s.ops.texture_create = [](void*) -> void* {
      ++current_overlay->textures;
      // The counter is raised first, so the handles run 0x101, 0x102 and so on: not null, and
      // different from each other. They are only compared, never dereferenced here.
      return reinterpret_cast<void*>(uintptr_t(0x100 + current_overlay->textures));
    };
    s.ops.texture_free = [](void*, void*) { ++current_overlay->textures_freed; };
    // The call is recorded before the answer is returned, so a failing upload or render still
    // shows up in the lists.
    s.ops.texture_upload = [](void*, void* t, SDL_Surface* sf) {
      current_overlay->uploads.push_back({t, sf});
      return current_overlay->upload_answer;
    };
    s.ops.texture_render = [](void*, void* t) {
      current_overlay->renders.push_back(t);
      return current_overlay->render_answer;
    };
  }
  // The screen at its full size.
  GfxConfig surfaces() const override { return make_config(24, {{640, 480}, {8, 8}}); }
  void TearDown() override {
    // Released before the base fixture is torn down, while `current_overlay` still points to a
    // live object for any texture_free call.
    ivra_overlay_release(s);
    IvraTest::TearDown();
  }
  // Reads one pixel of the composed layer at three bytes each, stepping rows by the pitch because
  // they may be padded. The layer exists only after an update that composed something, so call
  // that first.
  Rgb layer(int x, int y) {
    SDL_Surface* l = s.overlay_layer.layer;
    const uint8_t* p = static_cast<const uint8_t*>(l->pixels) + size_t(y) * l->pitch + size_t(x) * 3;
    return {p[0], p[1], p[2]};
  }
  std::vector<std::pair<void*, SDL_Surface*>> uploads;
  std::vector<void*> renders;
  int textures = 0, textures_freed = 0;
  // Zero stands for success; a test sets -1 to make the operation fail.
  int32_t upload_answer = 0, render_answer = 0;
  static inline IvraOverlayTest* current_overlay = nullptr;
};

TEST_F(IvraOverlayTest, SkipQueryFollowsFlagsBit11) {
  // 0x0800 is bit 11 alone and 0xF7FF is every other bit, so a query that looked at a wrong bit
  // would fail one of the two.
  for (const auto& [flags, skip] : {std::pair<uint16_t, bool>{0x0800, true}, {0xF7FF, false},
                                    {0xFFFF, true}, {0, false}}) {
    ASSERT_EQ(vm_sysvar_write(rig.memory, SysVar::Flags, flags), Error::None);
    // Starts as the opposite of the expected answer, so a query that never writes its result is
    // caught.
    bool got = !skip;
    ASSERT_EQ(ivra_flag_query(&s, 0, &got), Error::None);
    EXPECT_EQ(got, skip) << flags;
  }
}

TEST_F(IvraOverlayTest, MenuBarRowIsKeyedOverTheScreen) {
  // Nothing visible: nothing composed, no layer or texture made.
  ASSERT_EQ(ivra_overlay_update(s), Error::None);
  EXPECT_EQ(s.overlay_layer.composed, 0);
  EXPECT_EQ(textures, 0);
  // With `composed` at 0 the hook succeeds without rendering anything.
  ASSERT_EQ(ivra_present_hook(s), Error::None);
  EXPECT_TRUE(renders.empty());

  s.overlays[7].visible = 1;
  struct Case {
    uint16_t hovered;
    Rgb bar;
  };
  // 0xFFFF takes the bar from image rows 400 to 439, and 2 takes it from rows 440 to 479.
  for (const Case& k : {Case{0xFFFF, {200, 0, 0}}, Case{2, {0, 200, 0}}}) {
    SCOPED_TRACE(k.hovered);
    s.bar.hovered = k.hovered;
    ASSERT_EQ(ivra_overlay_update(s), Error::None);
    EXPECT_EQ(s.overlay_layer.composed, 1);
    // The two samples are opposite corners of the 640 by 40 bar, so the whole strip has to come
    // from the same source rows.
    EXPECT_EQ(layer(0, 0), k.bar);
    EXPECT_EQ(layer(639, 39), k.bar);
    EXPECT_EQ(layer(5, 10), (Rgb{1, 2, 3}));  // the key colour lets the screen through
    EXPECT_EQ(layer(20, 40), (Rgb{1, 2, 3}));  // below the bar
    EXPECT_EQ(rgb(0, 0, 0), (Rgb{1, 2, 3}));   // the screen itself is untouched
  }
  EXPECT_EQ(textures, 1);  // made once
  ASSERT_EQ(ivra_present_hook(s), Error::None);
  // Two composing updates and two hook calls add up to a single upload.
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].second, s.overlay_layer.layer);
  EXPECT_EQ(renders, std::vector<void*>{uploads[0].first});

  // Kinds 0 and 1 draw nothing.
  s.overlays[7].visible = 0;
  s.overlays[0] = {1, 1, 0};
  s.overlays[1] = {1, 1, 1};
  ASSERT_EQ(ivra_overlay_update(s), Error::None);
  // The flag was 1 after the menu bar, so the update has to clear it, or the hook would go on
  // showing the old layer.
  EXPECT_EQ(s.overlay_layer.composed, 0);
}

TEST_F(IvraOverlayTest, QuitDialogDrawsItsBoxAndButton) {
  s.overlays[8].visible = 1;
  struct Case {
    uint16_t button;
    uint32_t look;
    int x;            // the button's left edge on the screen
    Rgb button_row;   // what the button's source rows hold
  };
  // The box is centred: (640 - 196) / 2 = 222 and (480 - 92) / 2 = 194. A button's source rows
  // start at 92 + look * 24, so look 2 reads from row 140.
  for (const Case& k : {Case{0xFFFF, 0, 0, {}}, Case{0, 0, 238, {50, 60, 70}},
                        Case{1, 2, 322, {90, 90, 90}}}) {
    SCOPED_TRACE(k.button);
    fill(0, 1, 2, 3);
    s.dialog_button = k.button;
    s.dialog_look = k.look;
    ASSERT_EQ(ivra_overlay_update(s), Error::None);
    EXPECT_EQ(layer(222 + 20, 194 + 20), (Rgb{10, 20, 30}));
    EXPECT_EQ(layer(222 + 5, 194 + 20), (Rgb{1, 2, 3}));  // keyed
    EXPECT_EQ(layer(221, 194), (Rgb{1, 2, 3}));
    // Offsets 79 and 23 reach the last pixel of an 80 by 24 button. An `x` of 0 marks the case
    // without a button, where the same spot shows the box.
    if (k.x) EXPECT_EQ(layer(k.x + 79, 246 + 23), k.button_row);
    else EXPECT_EQ(layer(238 + 79, 246 + 23), (Rgb{10, 20, 30}));  // the box only
  }
  // Only 0, 1 and 0xFFFF are accepted above; the next index is refused with an error.
  s.dialog_button = 2;
  EXPECT_EQ(ivra_overlay_update(s), Error::InvalidIvraOverlay);
}

TEST_F(IvraOverlayTest, WidgetImagesAreCheckedOnce) {
  s.overlays[7].visible = 1;
  Result<CgImage*> indexed = cg_alloc_indexed({}, 4, 4);
  ASSERT_TRUE(indexed.ok());
  // Replaces the striped image from SetUp. An image of the wrong format and an empty slot have to
  // give different errors.
  s.kept[0] = CgRef::adopt(indexed.value);
  EXPECT_EQ(ivra_overlay_update(s), Error::IvraOverlayWidgetFormat);
  (void)s.kept[0].reset();
  EXPECT_EQ(ivra_overlay_update(s), Error::UninitializedIvraOverlay);
}

TEST_F(IvraOverlayTest, PresentHookShowsTheSettingsScreenWhileItRuns) {
  s.settings_screen.present = 1;
  s.settings_screen.busy = 1;
  s.settings_screen.work = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 24, SDL_PIXELFORMAT_RGB24);
  // A made-up handle that did not come from texture_create; the fakes only record it.
  s.settings_screen.texture = reinterpret_cast<void*>(uintptr_t{7});
  struct Case {
    uint8_t mode;
    int32_t upload, render;
    Error want;
    size_t renders;
  };
  // Mode 0 draws nothing. A failed upload stops the hook before it renders, so the count is 0,
  // while a failed render has already been recorded and counts 1.
  for (const Case& k : {Case{0, 0, 0, Error::None, 0}, Case{1, 0, 0, Error::None, 1},
                        Case{2, -1, 0, Error::IvraUiTexture, 0},
                        Case{2, 0, -1, Error::IvraUiRender, 1}}) {
    SCOPED_TRACE(int(k.mode));
    uploads.clear();
    renders.clear();
    s.settings_screen.mode = k.mode;
    upload_answer = k.upload;
    render_answer = k.render;
    EXPECT_EQ(ivra_present_hook(s), k.want);
    EXPECT_EQ(renders.size(), k.renders);
    if (!uploads.empty()) EXPECT_EQ(uploads[0].second, s.settings_screen.work);
  }
  SDL_FreeSurface(s.settings_screen.work);
  // Cleared so that the teardown finds neither the freed surface nor the made-up handle.
  s.settings_screen.work = nullptr;
  s.settings_screen.texture = nullptr;
}

TEST_F(IvraOverlayTest, UpdateStepsTheCursorOncePerTick) {
  s.cursors.ready = 1;
  ASSERT_EQ(ivra_cursor_shape_set(s, 2), Error::None);
  // The test moves the clock once and both updates run at that same time. The shape change and the
  // two updates together may leave just two entries, 4 and then 5.
  clock += 15;
  ASSERT_EQ(ivra_overlay_update(s), Error::None);
  ASSERT_EQ(ivra_overlay_update(s), Error::None);
  EXPECT_EQ(cursor_shown, (std::vector<int>{4, 5}));
}

}  // namespace
}  // namespace kz3::testing
