// ivra/config_test.cpp: the configuration screen: start values, the
// masked background, level and switch presses with their samples, the
// buttons, the ANIME programs and the exit that puts the levels back.
#include <gtest/gtest.h>

#include <SDL_surface.h>

#include "ivra/ivra_fixture.h"

namespace kz3::testing {
namespace {

using V = std::vector<uint8_t>;
constexpr uint32_t kWipe = 275;

class IvraConfigTest : public IvraTest {
 public:
  GfxConfig surfaces() const override {
    return make_config(24, {{640, 480}, {8, 8}, {8, 8}, {8, 8}, {8, 8}, {8, 8}, {8, 8}, {8, 8},
                            {8, 8}, {8, 8}, {8, 8}, {8, 8}, {640, 480}, {640, 600}});
  }
  void SetUp() override {
    IvraTest::SetUp();
    s.cursors.ready = 1;
    s.overlays_ready = 1;
    s.ui_ready = 1;
    s.overlays[8] = {1, 0, 3};
    options.music_volume = -1;
    options.voice_volume = 3;
    options.effect_volume = 0;
    options.se_volume = 2;
    set_mask(480, 8);
    // ANIME: every program offset points at a program that waits.
    anime = V(402 + 17 * 2 + 8, 0);
    for (int i = 0; i < 100; ++i) put(anime, 2 + 4 * i, 402 + 34);
    put16(anime, 402 + 34, 2);
    put16(anime, 402 + 36, 100);
    set_anime(anime);
  }
  void TearDown() override {
    ivra_state_release(s);
    IvraTest::TearDown();
  }
  static void put(V& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
  static void put16(V& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
  void set_mask(uint16_t height, uint8_t value) {
    V m(8 + size_t(640) * height, value);
    put16(m, 0, 0), put16(m, 2, 0), put16(m, 4, 640), put16(m, 6, height);
    s.ui.mask = OwnedBytes::copy_of({}, m).value;
  }
  void set_anime(const V& a) { s.ui.anime = OwnedBytes::copy_of({}, a).value; }
  // Presses at the given frames after the wipe: pointer to (x, y) with
  // the confirm button, released two frames later; then cancel.
  void clicks(std::vector<std::pair<int32_t, int32_t>> points) {
    uint32_t f = kWipe + 1;
    for (const auto& point : points) {
      const int32_t x = point.first, y = point.second;
      script[f] = [this, x, y] { pointer_x = x, pointer_y = y; };
      script[f + 1] = [this] { buttons = {0}; };
      script[f + 3] = [this] { buttons.clear(); };
      f += 5;
    }
    script[f] = [this] { pointer_x = 0, pointer_y = 0, buttons = {1}; };
    script[f + 2] = [this] { buttons.clear(); };
    on_frame = [this] {
      const auto it = script.find(frames + pumps);
      if (it != script.end()) it->second();
    };
  }
  Error run() { return ivra_settings_screen_run(s, 40002); }
  std::vector<std::string> played() {
    std::vector<std::string> out;
    for (const std::string& x : sounds)
      if (x.rfind("play", 0) == 0 || x.rfind("stop", 0) == 0) out.push_back(x);
    return out;
  }
  V anime;
  std::map<uint32_t, std::function<void()>> script;
};

TEST_F(IvraConfigTest, StartValuesAndExitLevels) {
  clicks({});
  ASSERT_EQ(run(), Error::None);
  // The exit puts the INI levels back: music unset is 0 dB.
  const std::vector<std::pair<uint32_t, int32_t>> want = {{0, 0}, {4, -2000}, {1, -5000}, {3, -3000}};
  ASSERT_GE(volumes.size(), 4u);
  const std::vector<std::pair<uint32_t, int32_t>> last(volumes.end() - 4, volumes.end());
  EXPECT_EQ(last, want);
  EXPECT_TRUE(saved_settings.empty());
  EXPECT_EQ(sounds.front(), "SE057.WAV");
  EXPECT_EQ(sounds.back(), "SE057_1.WAV");
}

TEST_F(IvraConfigTest, LevelPresses) {
  // Row 2 (effect, 0): left arrow does nothing; right twice restarts the
  // sample; row 3 (system, 2) lowered twice reaches 0 silently.
  clicks({{420, 186}, {470, 186}, {470, 186}, {420, 230}, {420, 230}});
  ASSERT_EQ(run(), Error::None);
  EXPECT_EQ(played(), (std::vector<std::string>{"play 1 1 SE005.WAV", "stop channel 1",
                                               "play 1 1 SE005.WAV", "play 3 1 SE062.WAV"}));
  const std::vector<std::pair<uint32_t, int32_t>> during(volumes.begin(), volumes.end() - 4);
  EXPECT_EQ(during, (std::vector<std::pair<uint32_t, int32_t>>{{1, -4000}, {1, -3000}, {3, -4000}, {3, -5000}}));
}

TEST_F(IvraConfigTest, SaveAndLeave) {
  // Music down to 4, voice-message switch off, then save.
  options.ivra_voice_mes = 1;
  clicks({{420, 98}, {420, 294}, {520, 418}});
  ASSERT_EQ(run(), Error::None);
  ASSERT_EQ(saved_settings.size(), 1u);
  EXPECT_EQ(saved_settings[0], (std::array<uint8_t, 6>{4, 3, 0, 2, 0, 1}));
}

TEST_F(IvraConfigTest, LeaveWithoutSavingAndRestart) {
  clicks({{420, 98}, {372, 418}});
  ASSERT_EQ(run(), Error::None);
  EXPECT_TRUE(saved_settings.empty());
  EXPECT_TRUE(mes.empty());

  // The restart button is inert while byte 2137 is set.
  rig.memory.image[2137] = 1;
  frames = pumps = 0;
  script.clear();
  clicks({{238, 418}});
  ASSERT_EQ(run(), Error::None);
  EXPECT_TRUE(mes.empty());
  rig.memory.image[2137] = 0;
  frames = pumps = 0;
  script.clear();
  clicks({{238, 418}});
  ASSERT_EQ(run(), Error::None);
  EXPECT_EQ(mes, std::vector<std::string>{"MAIN.MES"});
}

TEST_F(IvraConfigTest, MaskedBackground) {
  // Slot 12 picture 160; the game screen 80; mask 3 gives 128.
  fill(12, 160, 160, 160);
  fill(0, 80, 80, 80);
  set_mask(480, 3);
  V seen;
  on_frame = [&] {
    if (frames == kWipe + 1) {
      const uint8_t* p = static_cast<const uint8_t*>(s.settings_screen.work->pixels) + 470 * s.settings_screen.work->pitch + 3 * 630;
      seen = {p[0], p[1], p[2]};
      buttons = {1};
    }
    if (frames + pumps >= kWipe + 3) buttons.clear();
  };
  ASSERT_EQ(run(), Error::None);
  EXPECT_EQ(seen, (V{128, 128, 128}));
}

TEST_F(IvraConfigTest, BadResources) {
  set_mask(479, 8);
  EXPECT_EQ(run(), Error::InvalidIvraUiMask);
  EXPECT_EQ(s.settings_screen.busy, 0);
  set_mask(480, 8);
  // A program whose first operation is 7 fails on its tick.
  put16(anime, 402 + 34, 7);
  set_anime(anime);
  EXPECT_EQ(run(), Error::InvalidIvraUiAnimation);
  // The exit steps ran: the levels are back.
  EXPECT_EQ(volumes.back(), (std::pair<uint32_t, int32_t>{3, -3000}));
}

}  // namespace
}  // namespace kz3::testing
