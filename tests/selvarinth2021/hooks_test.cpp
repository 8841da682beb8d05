// The hooks: the paced present (and the presents a wait or a pause force),
// the poll's events and key map, TrueType text into an 8-bit buffer with its
// fallback font and clipping, the line handed to the Session, the current
// sound, the delay and the log line.
#include <SDL_events.h>
#include <SDL_ttf.h>

#include <cstddef>

#include "audio/audio_support.h"
#include "selvar21_support.h"

namespace kz3::selvar21_test {
namespace {

// The offsets the poll reads the events at.
static_assert(offsetof(SDL_KeyboardEvent, keysym) + offsetof(SDL_Keysym, scancode) == 16);
static_assert(offsetof(SDL_MouseButtonEvent, button) == 16);
static_assert(offsetof(SDL_MouseButtonEvent, x) == 20 && offsetof(SDL_MouseButtonEvent, y) == 24);
static_assert(offsetof(SDL_MouseMotionEvent, x) == 20 && offsetof(SDL_MouseMotionEvent, y) == 24);
// SDL_Event is a union, so a buffer of 56 bytes has room for whichever event a test queues.
static_assert(sizeof(SDL_Event) == 56);

// The clock is the recorded one and moves only where the test moves it: 5000 for the first
// present, 5005 for the dropped and the forced one, 5021 for the repeat.
TEST(Selvar21Present, PacedByTheFramePeriodUnlessForced) {
  HostRig rig;
  Selvarinth2021Runtime& h = rig.h();
  Rgb palette[256] = {};
  palette[3] = {10, 20, 30};
  std::vector<uint8_t> screen(640 * 400, 3);
  screen[1] = 200;  // past the 16 entries: black
  rec().now = 5000;
  EXPECT_TRUE(selvarinth2021_present(&h, screen.data(), screen.size(), palette));
  // A present that goes out uses up the force flag. Were it still set, the call 5 ms later would
  // be shown instead of dropped.
  EXPECT_EQ(h.force_present, 0);
  EXPECT_EQ(rig.pixel(0, 0), (std::vector<uint8_t>{10, 20, 30, 255}));
  EXPECT_EQ(rig.pixel(1, 0), (std::vector<uint8_t>{0, 0, 0, 255}));
  EXPECT_EQ(rig.pixel(639, 399), (std::vector<uint8_t>{10, 20, 30, 255}));
  EXPECT_EQ(platform_rec().presents, 1);
  EXPECT_EQ(platform_rec().uploads, 1);
  EXPECT_EQ(platform_rec().clears, 1);
  EXPECT_EQ(platform_rec().copies, 1);

  // 5 ms later: dropped; forced: shown.
  rec().now += 5;
  // Index 0 is black in this palette, so the corner pixel tells the old frame (10, 20, 30) from
  // the new one.
  screen[0] = 0;
  EXPECT_FALSE(selvarinth2021_present(&h, screen.data(), screen.size(), palette));
  EXPECT_EQ(platform_rec().presents, 1);
  // A dropped present must leave the shown pixels alone, not just skip the count.
  EXPECT_EQ(rig.pixel(0, 0), (std::vector<uint8_t>{10, 20, 30, 255}));
  h.force_present = 1;
  EXPECT_TRUE(selvarinth2021_present(&h, screen.data(), screen.size(), palette));
  EXPECT_EQ(platform_rec().presents, 2);
  EXPECT_EQ(rig.pixel(0, 0), (std::vector<uint8_t>{0, 0, 0, 255}));

  // Count 0 shows the frame there is again.
  rec().now += 16;
  // With no indices to expand, the pixels uploaded before have to survive. The clock is at 5021,
  // 16 ms after the forced present, so this one is due without the flag.
  EXPECT_TRUE(selvarinth2021_present(&h, screen.data(), 0, palette));
  EXPECT_EQ(platform_rec().presents, 3);
  EXPECT_EQ(rig.pixel(2, 0), (std::vector<uint8_t>{10, 20, 30, 255}));

  // A frame period of 0: nothing is dropped.
  h.frame_period_ms = 0;
  // Both calls come at the same clock value, with no time between them and the flag not set by the
  // test.
  EXPECT_TRUE(selvarinth2021_present(&h, screen.data(), screen.size(), palette));
  EXPECT_TRUE(selvarinth2021_present(&h, screen.data(), screen.size(), palette));
}

TEST(Selvar21Present, EveryIndexThroughThePalette) {
  Rgb palette[256] = {};
  // Each channel carries the index with its own offset, so entry 5 is (5, 105, 205) and a swapped
  // channel or a wrong entry shows.
  for (size_t i = 0; i < 16; ++i) palette[i] = {uint8_t(i), uint8_t(100 + i), uint8_t(200 + i)};
  // The counts lie on both sides of a multiple of eight, so that work done in blocks would meet an
  // empty input, a short one, a full block and remainders: 11 is 8 + 3, 27 is 3 * 8 + 3.
  for (uint64_t count : {0u, 3u, 8u, 11u, 27u}) {
    std::vector<uint8_t> indices(count);
    // The values run from 0 to 19 in a scattered order: i = 1 gives 17, i = 2 gives 14, i = 3
    // gives 11. Those from 16 up must come out black, still with an alpha of 255.
    for (uint64_t i = 0; i < count; ++i) indices[i] = static_cast<uint8_t>(i * 37 % 20);
    // The four extra bytes are a guard that shows a write past the last pixel. For a count of 0
    // they are the whole buffer.
    std::vector<uint8_t> frame(count * 4 + 4, 0xEE);
    selvarinth2021_expand_frame(frame.data(), indices.data(), count, palette);
    for (uint64_t i = 0; i < count; ++i) {
      const Rgb c = palette[indices[i]];
      EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 4 * i, frame.begin() + 4 * i + 4),
                (std::vector<uint8_t>{c.r, c.g, c.b, 255}))
          << count << " " << i;
    }
    EXPECT_EQ(frame[count * 4], 0xEE);  // nothing past the count
  }
}

TEST(Selvar21Present, AWaitRightAfterAPresentShowsItsFrame) {
  HostRig host;
  VmRig rig;
  Selvarinth2021Runtime& h = host.h();
  // The runtime and the interpreter point at each other: the hooks get the runtime as their host,
  // and the runtime reaches the interpreter through this pointer.
  h.vm = &rig.vm();
  rig.vm().host = &h;
  rig.vm().hooks = kSelvarinth2021Hooks;
  // The present stays the real one while the poll is scripted, so the click can be given without
  // SDL events.
  rig.vm().hooks.poll_events = recording_hooks().poll_events;
  rec().now = 1000;
  h.force_present = 0;
  h.last_present_ms = 995;
  // A plain present 5 ms after the last is dropped and leaves the redraw.
  rig.vm().redraw_pending = 1;
  // The clock is at 1000 and the last present at 995, which is inside the frame period.
  EXPECT_FALSE(selvarinth2021_show_screen(rig.vm(), false));
  EXPECT_EQ(rig.vm().redraw_pending, 1);
  EXPECT_EQ(platform_rec().presents, 0);
  // The text printed before a wait shows: the wait's present is forced.
  rig.vm().buffers[0].pixels[0] = 2;
  // The script's answer to the wait: a left click ends it, and true means that the poll did not
  // ask to stop.
  rec().polls.push_back([](Selvarinth2021Input& in) {
    in.left_click = 1;
    return true;
  });
  selvarinth2021_wait_click(rig.vm());
  EXPECT_EQ(platform_rec().presents, 1);
  // Index 2 of the interpreter's palette is this red. Seeing it proves that the frame was expanded
  // after the pixel was written.
  EXPECT_EQ(host.pixel(0, 0), (std::vector<uint8_t>{170, 0, 0, 255}));
  EXPECT_EQ(rig.vm().redraw_pending, 0);
  // So is the pause's.
  h.last_present_ms = rec().now;
  // Another index than the wait's, so that the pixel tells the pause's frame from the one already
  // shown.
  rig.vm().buffers[0].pixels[0] = 4;
  // The syscall's number is passed as an argument below, so only the values it works on go on the
  // stack. A script would push the number too, as the last one.
  selvarinth2021_push_number(rig.vm(), 0);
  selvarinth2021_push_number(rig.vm(), 20);
  selvarinth2021_push_number(rig.vm(), 0);
  ASSERT_EQ(selvarinth2021_syscall(rig.vm(), 28), Error::None);
  EXPECT_EQ(platform_rec().presents, 2);
  EXPECT_EQ(host.pixel(0, 0), (std::vector<uint8_t>{0, 170, 0, 255}));
  EXPECT_EQ(rec().delays, std::vector<uint32_t>{});  // the recording delay was not installed
}

// Each case queues its events, polls once and checks the input. Two kinds of field are told apart:
// confirm and the clicks stay set after the key or button goes up, while control and left_held
// follow it down and up.
TEST(Selvar21Poll, EventsAndKeys) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> events;
    std::function<void(const Selvarinth2021Input&)> check;
    bool go_on = true;
  } cases[] = {
      {"Return sets confirm",
       {key_event(true, 40), key_event(false, 40)},
       [](const Selvarinth2021Input& in) { EXPECT_EQ(in.confirm, 1); }},
      {"Z up keeps confirm",
       {key_event(true, 29), key_event(false, 29)},
       [](const Selvarinth2021Input& in) { EXPECT_EQ(in.confirm, 1); }},
      {"the cancel keys",
       {key_event(true, 42)},
       [](const Selvarinth2021Input& in) { EXPECT_EQ(in.cancel, 1); }},
      {"arrows",
       {key_event(true, 82), key_event(true, 81), key_event(true, 80), key_event(true, 79)},
       [](const Selvarinth2021Input& in) { EXPECT_EQ(in.up + in.down + in.left + in.right, 4); }},
      {"Control held, then let go",
       {key_event(true, 228), key_event(false, 228)},
       [](const Selvarinth2021Input& in) { EXPECT_EQ(in.control, 0); }},
      {"Control held",
       {key_event(true, 224), key_event(true, 5)},
       [](const Selvarinth2021Input& in) {
         EXPECT_EQ(in.control, 1);
         // The other key pressed while Control is down, 5, must set neither of these.
         EXPECT_EQ(in.confirm + in.cancel, 0);
       }},
      {"the pointer and the buttons",
       {mouse_event(kMotion, 0, 10, 20), mouse_event(kButtonDown, 1, 30, 40),
        mouse_event(kButtonDown, 3, 50, 60), mouse_event(kButtonUp, 1, 70, 80)},
       [](const Selvarinth2021Input& in) {
         // The position is that of the last button press, (50, 60). The release at (70, 80) does
         // not move the pointer.
         EXPECT_EQ(in.x, 50);
         EXPECT_EQ(in.y, 60);
         EXPECT_EQ(in.left_click, 1);
         EXPECT_EQ(in.right_click, 1);
         // The press of button 1 set this and its release cleared it, while left_click above keeps
         // the press for the script to see.
         EXPECT_EQ(in.left_held, 0);
       }},
      {"a quit event stops at once",
       {quit_event(), key_event(true, 40)},
       [](const Selvarinth2021Input& in) {
         EXPECT_EQ(in.quit, 1);
         // The key press is queued behind the quit event, so it must not be taken in the same
         // poll.
         EXPECT_EQ(in.confirm, 0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new rig and a new input for each case, so that no flag or queued event carries over into
    // the next.
    HostRig rig;
    for (const auto& e : c.events) platform_rec().events.push_back(e);
    Selvarinth2021Input in;
    EXPECT_EQ(selvarinth2021_poll_events(&rig.h(), in), c.go_on);
    c.check(in);
  }
}

TEST(Selvar21Poll, TheSessionsStopAndAQuitThatStays) {
  HostRig rig;
  // The lambda below captures nothing, so what it counts and answers has to be static.
  static int polls = 0;
  static Error answer = Error::None;
  alignas(64) static uint8_t session[64];  // passed through, never read
  // Statics outlive the test body, so the count is set back in case the test is repeated in one
  // process.
  polls = 0;
  rig.h().hooks.session = reinterpret_cast<Session*>(session);
  rig.h().hooks.poll = [](Session&) {
    ++polls;
    return answer;
  };
  Selvarinth2021Input in;
  EXPECT_TRUE(selvarinth2021_poll_events(&rig.h(), in));
  answer = Error::HostStopRequested;
  // The key waits in the queue while the Session answers with a stop, which shows that the Session
  // is asked before the events are read.
  platform_rec().events.push_back(key_event(true, 40));
  EXPECT_FALSE(selvarinth2021_poll_events(&rig.h(), in));
  EXPECT_EQ(in.quit, 1);
  EXPECT_EQ(in.confirm, 0);  // no event was taken
  answer = Error::None;
  EXPECT_FALSE(selvarinth2021_poll_events(&rig.h(), in));  // quit stays until the reset
  // The Session was asked in each of the three polls, also in the last one, where the input's quit
  // was already set.
  EXPECT_EQ(polls, 3);
}

// --- Text ----------------------------------------------------------------------------------

class Fonts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TTF_Init(), 0);
    mono = TTF_OpenFont("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 16);
    japanese = TTF_OpenFont("/usr/share/fonts/truetype/dotgothic16/DotGothic16-Regular.ttf", 16);
    ASSERT_NE(mono, nullptr) << "install fonts-dejavu-core";
    ASSERT_NE(japanese, nullptr) << "install fonts-dotgothic16";
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so either font may still be
    // null. Both have to be closed before TTF_Quit.
    if (mono) TTF_CloseFont(mono);
    if (japanese) TTF_CloseFont(japanese);
    TTF_Quit();
  }
  TTF_Font* mono = nullptr;
  TTF_Font* japanese = nullptr;
};

int32_t draw(Selvarinth2021Runtime& h, std::vector<uint8_t>& px, uint32_t width, int32_t x,
             std::string_view text) {
  // The height comes from the buffer's size: 640 * 40 bytes at a width of 640 are 40 rows. The
  // text goes at y = 0 in colour 5.
  return selvarinth2021_draw_text(&h, px.data(), px.size(), width,
                                  static_cast<uint32_t>(px.size() / width), x, 0, text.data(),
                                  text.size(), 5);
}

TEST_F(Fonts, DrawsOneColourClippedToTheBuffer) {
  HostRig rig;
  Selvarinth2021Runtime& h = rig.h();
  // Without a font: an estimate of 8 a byte, at most 640.
  std::vector<uint8_t> px(640 * 40, 0);
  EXPECT_EQ(draw(h, px, 640, 0, "abc"), 24);
  // 100 bytes would give 800, so the limit of 640 applies.
  EXPECT_EQ(draw(h, px, 640, 0, std::string(100, 'a')), 640);
  for (uint8_t p : px) ASSERT_EQ(p, 0);

  h.fonts.primary = mono;
  int w = 0, hh = 0;
  ASSERT_EQ(TTF_SizeUTF8(mono, "WWWW", &w, &hh), 0);
  // Only 10 columns are left from x = 630 to the edge, so the text must be wider than that for
  // clipping to happen at all.
  ASSERT_GT(w, 10);
  // The answer is the full width of the text, not the part that fitted.
  EXPECT_EQ(draw(h, px, 640, 630, "WWWW"), w);
  int drawn = 0;
  for (size_t i = 0; i < px.size(); ++i) {
    if (px[i] == 0) continue;
    ASSERT_EQ(px[i], 5);
    // The remainder is the pixel's column. A glyph that ran on past column 639 would land at the
    // start of the next row, in a column below 630.
    ASSERT_GE(i % 640, 630u) << "wrote left of the text, or past the row's end";
    ++drawn;
  }
  EXPECT_GT(drawn, 0);
  EXPECT_EQ(draw(h, px, 640, 0, ""), 0);
  // The fixture owns the fonts and closes them in TearDown, so the runtime lets go of them before
  // the rig is destroyed.
  h.fonts.primary = nullptr;
}

TEST_F(Fonts, ACharacterMissingFromThePrimaryFontDrawsAllInTheFallback) {
  HostRig rig;
  Selvarinth2021Runtime& h = rig.h();
  // The text is Shift-JIS, where the two bytes after the A make one character.
  const std::string text = "A\x82\xA0";  // A and a hiragana letter
  std::vector<uint8_t> both(640 * 32, 0), fallback(640 * 32, 0), primary(640 * 32, 0);
  h.fonts.primary = mono;
  h.fonts.secondary = japanese;
  const int32_t w = draw(h, both, 640, 0, text);
  h.fonts.primary = japanese;
  h.fonts.secondary = nullptr;
  // The same text drawn by the Japanese font alone is the reference. Equal width and equal pixels
  // mean that the A, which the primary font does have, came from the fallback as well.
  EXPECT_EQ(draw(h, fallback, 640, 0, text), w);
  EXPECT_EQ(both, fallback);
  // Text the primary font has is drawn with it.
  h.fonts.primary = mono;
  h.fonts.secondary = japanese;
  std::vector<uint8_t> a_both(640 * 32, 0), a_mono(640 * 32, 0);
  draw(h, a_both, 640, 0, "A");
  h.fonts.secondary = nullptr;
  draw(h, a_mono, 640, 0, "A");
  // With the fallback set or not, the pixels are the same, so its presence alone does not change
  // the font.
  EXPECT_EQ(a_both, a_mono);
  h.fonts.primary = nullptr;
}

// --- Lines, sounds, delay and log ----------------------------------------------------------

TEST(Selvar21Hooks, LinesGoToTheSessionEachANewOne) {
  HostRig rig;
  static std::vector<std::pair<std::string, const void*>> published;
  published.clear();
  rig.h().publisher.session = &published;
  rig.h().publisher.publish = [](void*, const char* t, size_t n, const void* source) {
    published.push_back({std::string(t, n), source});
  };
  selvarinth2021_print_message(&rig.h(), "Hello", 5);
  selvarinth2021_print_message(&rig.h(), "Hello", 5);
  selvarinth2021_print_message(&rig.h(), "\x82\xA0", 2);
  ASSERT_EQ(published.size(), 3u);
  EXPECT_EQ(published[0].first, "Hello");
  // The text is the same but the source pointer differs, which lets the receiver tell a line
  // printed twice from one handed over twice.
  EXPECT_NE(published[0].second, published[1].second);
  // The Session gets UTF-8: the two Shift-JIS bytes arrive as three.
  EXPECT_EQ(published[2].first, "\xE3\x81\x82");
  EXPECT_EQ(rig.h().messages, 3u);
  rig.h().publisher.publish = nullptr;
  selvarinth2021_print_message(&rig.h(), "x", 1);
  // Without a publisher the line is dropped and not counted.
  EXPECT_EQ(rig.h().messages, 3u);
}

TEST(Selvar21Hooks, ASoundReplacesTheOneThatPlays) {
  HostRig rig;
  Selvarinth2021Runtime& h = rig.h();
  // Nothing while the mixer is not ready.
  const test::Bytes wav = test::wav_file(1, 22050, 16, test::s16({100, 200, 300, 400}));
  selvarinth2021_play_sound(&h, wav.data(), wav.size(), false);
  EXPECT_EQ(h.sound.load(), nullptr);

  SpecialPlatform device;
  device.audio_device = &test::RecordingDevice::table;
  test::RecordingDevice::reset();
  ASSERT_EQ(special_mixer_open(device, h.mixer, {}, &h, kSpecialMixerQuiet), Error::None);
  // The test opened the mixer itself, so it also has to set the flag that says so.
  h.audio_open = 1;
  selvarinth2021_stop_sound(&h);  // none: nothing
  selvarinth2021_play_sound(&h, wav.data(), wav.size(), true);
  AudioStream* first = h.sound.load();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(audio_stream_playing(*first));
  // The first stream is not looked at again after this call, since the new sound takes its place.
  selvarinth2021_play_sound(&h, wav.data(), wav.size(), false);
  AudioStream* second = h.sound.load();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(audio_stream_playing(*second));
  // Bytes that are no sound leave nothing playing.
  selvarinth2021_play_sound(&h, reinterpret_cast<const uint8_t*>("junk"), 4, false);
  // The second sound was playing until now, so the bytes that fail to load must still have ended
  // it.
  EXPECT_EQ(h.sound.load(), nullptr);
  selvarinth2021_play_sound(&h, wav.data(), wav.size(), false);
  selvarinth2021_stop_sound(&h);
  EXPECT_EQ(h.sound.load(), nullptr);
  engine_close_audio_device(h.mixer);
}

TEST(Selvar21Hooks, DelayAndLogLine) {
  HostRig rig;
  rec().now = 10;
  selvarinth2021_delay(&rig.h(), 25);
  // The recorded clock stands in for real waiting: 10 + 25 is 35.
  EXPECT_EQ(rec().now, 35u);
  static std::vector<std::string> log;
  log.clear();
  rig.h().hooks.log_write = [](void*, const void* b, size_t n) {
    log.emplace_back(static_cast<const char*>(b), n);
    return true;
  };
  selvarinth2021_log_line(&rig.h(), "line", 4);
  // The line and its newline reach the log as two writes, in this order.
  EXPECT_EQ(log, (std::vector<std::string>{"line", "\n"}));
}

}  // namespace
}  // namespace kz3::selvar21_test
