// ivra's movie command over a container built in the test and a recording
// player: movies switched off, the load's refusals and the fixed frame
// schedule, the gain from the music level and the mute, the button held at
// the start, the skip, the last frame on slot 0, nested commands from inside
// the playing loop, the loop's failures, and the sound on audio channel 5.
// The player itself cannot decode a test-built IV50 picture here (FFmpeg
// has no IV50 encoder), so the command's player operations are recorded.
extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "assets/arc/archive.h"
#include "audio/movie_container.h"
#include "games/ivra/ivra_movie.h"
#include "ivra/ivra_fixture.h"
#include "support/movie_container.h"
#include "system/sys_fixture.h"
#include "runtime/engine_record.h"

namespace kz3::testing {
namespace {

const Bytes kFrame = {0x1F, 0, 0};

// A container whose sound track holds the given 16-bit samples.
Bytes with_samples(uint32_t frames, const std::vector<int16_t>& samples) {
  Bytes c = movie_container(frames, kFrame, static_cast<uint32_t>(samples.size() * 2));
  std::memcpy(c.data() + c.size() - samples.size() * 2, samples.data(), samples.size() * 2);
  return c;
}

std::vector<int16_t> samples_of(std::span<const uint8_t> wav) {
  std::vector<int16_t> v((wav.size() - 44) / 2);
  std::memcpy(v.data(), wav.data() + 44, v.size() * 2);
  return v;
}

class IvraMovieTest : public IvraTest {
 public:
  GfxConfig surfaces() const override { return make_config(24, {{640, 480}, {8, 8}}); }

  void SetUp() override {
    IvraTest::SetUp();
    me = this;
    picture.assign(640 * 480 * 4, 0);
    for (size_t i = 0; i < picture.size(); i += 4) {
      picture[i] = 10, picture[i + 1] = 200, picture[i + 2] = 30, picture[i + 3] = 255;
    }
    host.ctx = this;
    host.set_gain = [](void*, int32_t channel, float gain) {
      me->gains.push_back({channel, gain});
      return Error::None;
    };
    files["BIN/OP.MOV"] = movie_container(3, kFrame);
    on_frame = [] {
      me->log.push_back("frame");
      if (me->frame_action) me->frame_action();
    };
    IvraMovieOps& o = s.movie.ops;
    o.ctx = this;
    o.host = &host;
    o.load = [](void*, MovieHost& h, std::span<const uint8_t> avi, std::span<const uint8_t> wav,
                int32_t w, int32_t ht) -> Result<Movie*> {
      IvraMovieTest& t = *me;
      t.log.push_back("load");
      t.loaded = {avi.size(), wav.size(), w, ht, &h == &t.host};
      if (t.load_error != Error::None) return t.load_error;
      if (!t.load_gives_movie) return static_cast<Movie*>(nullptr);
      Movie* m = new Movie();
      m->rgba = t.picture.data();
      m->rgba_size = t.picture.size();
      m->target_width = t.target_width;
      m->target_height = 480;
      m->frame_ready = t.frame_ready;
      if (t.movie_audio) m->audio.stream = reinterpret_cast<AVStream*>(&t);
      m->audio_channel = t.voice;
      return m;
    };
    o.play = [](void*, Movie& m) -> Result<bool> {
      IvraMovieTest& t = *me;
      t.log.push_back("play");
      t.play_gain = m.gain;
      t.hidden_at_play = t.gfx.display_hidden;
      if (t.play_error != Error::None) return t.play_error;
      return t.play_starts;
    };
    o.draw = [](void*, Movie&) -> Result<int32_t> {
      IvraMovieTest& t = *me;
      t.log.push_back("draw");
      ++t.draws;
      return t.draw_status;
    };
    o.finished = [](void*, const Movie&) { return me->draws >= me->movie_frames; };
    o.free = [](void*, Movie* m) {
      me->log.push_back("free");
      delete m;
      return me->free_error;
    };
    o.present = [](void*) { me->log.push_back("present"); };
    o.button_held = [](void*) -> Result<uint8_t> {
      IvraMovieTest& t = *me;
      ++t.button_asks;
      return uint8_t(t.held ? 1 : 0);
    };
    o.channel_play = [](void*, ArchiveData* d) {
      IvraMovieTest& t = *me;
      t.log.push_back("channel play");
      t.channel_name = std::string(archive_data_name(*d));
      const std::span<const uint8_t> b = archive_data_bytes(*d);
      t.channel_bytes.assign(b.begin(), b.end());
      return t.channel_error;
    };
    o.channel_stop = [](void*) {
      me->log.push_back("channel stop");
      return Error::None;
    };
    o.channel_bus_reset = [](void*) {
      me->log.push_back("bus reset");
      return Error::None;
    };
  }
  void TearDown() override {
    (void)engine_release_audio_movie(s);
    IvraTest::TearDown();
  }

  Error load(std::string_view name = "OP.MOV") {
    VmParams p = numbers({0});
    VmParam& e = p.entries[p.count++];
    e.kind = kParamString;
    std::memcpy(e.value, name.data(), name.size());
    return movie_avi_play(s, p);
  }
  Error op(uint32_t n) {
    VmParams p = numbers({n});
    return movie_avi_play(s, p);
  }
  void set_sysvar2(uint16_t v) {
    ASSERT_EQ(vm_mem_write16(rig.memory, vm_sysvar16_raw_offset(rig.memory, 2), v), Error::None);
  }
  void set_flags(uint16_t v) { ASSERT_EQ(vm_sysvar_write(rig.memory, SysVar::Flags, v), Error::None); }
  size_t count(const std::string& what) const {
    return size_t(std::count(log.begin(), log.end(), what));
  }

  struct Loaded {
    size_t avi = 0, wav = 0;
    int32_t w = 0, h = 0;
    bool engine_host = false;
  };
  MovieHost host;
  std::vector<uint8_t> picture;  // the player's RGBA frame
  std::vector<std::string> log;
  std::function<void()> frame_action;
  Loaded loaded;
  Error load_error = Error::None, play_error = Error::None, free_error = Error::None;
  Error channel_error = Error::None;
  bool load_gives_movie = true, play_starts = true, movie_audio = false, held = false;
  uint8_t frame_ready = 1;
  uint32_t target_width = 640;
  int32_t voice = -1;
  int32_t draw_status = 1;
  uint32_t draws = 0, movie_frames = 3, button_asks = 0;
  float play_gain = -1;
  uint8_t hidden_at_play = 0;
  std::vector<std::pair<int32_t, float>> gains;
  std::string channel_name;
  std::vector<uint8_t> channel_bytes;
  static inline IvraMovieTest* me = nullptr;
};

TEST_F(IvraMovieTest, MoviesSwitchedOffAnswerOneForEveryOperation) {
  options.ivra_movie = 0;
  for (uint32_t n : {0u, 1u, 2u, 3u, 9u}) {
    ASSERT_EQ(vm_mem_write16(rig.memory, vm_var16_offset(rig.memory, 18), 7), Error::None);
    EXPECT_EQ(op(n), Error::None) << n;
    EXPECT_EQ(var16(18), 1) << n;
  }
  VmParams none;
  EXPECT_EQ(movie_avi_play(s, none), Error::None);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(files_read.empty());
}

TEST_F(IvraMovieTest, OtherOperationsAndAStopWhileIdleDoNothing) {
  ASSERT_EQ(vm_mem_write16(rig.memory, vm_var16_offset(rig.memory, 18), 7), Error::None);
  for (uint32_t n : {1u, 3u, 4u, 0xFFFFFFFFu}) EXPECT_EQ(op(n), Error::None) << n;
  EXPECT_EQ(var16(18), 7);
  EXPECT_EQ(s.movie.stop_requested, 0);
  EXPECT_TRUE(log.empty());
}

TEST_F(IvraMovieTest, LoadSetsTheFixedScheduleAt640By480) {
  files["BIN/OP.MOV"] = movie_container(10, kFrame);
  ASSERT_EQ(load(), Error::None);
  // The movie folder of the game's data format.
  EXPECT_EQ(files_read, std::vector<std::string>{"BIN/OP.MOV"});
  ASSERT_NE(s.movie.movie, nullptr);
  EXPECT_EQ(loaded.w, 640);
  EXPECT_EQ(loaded.h, 480);
  EXPECT_TRUE(loaded.engine_host);
  EXPECT_EQ(loaded.avi, s.movie.avi.size());
  EXPECT_EQ(loaded.wav, 0u);
  const MoviePacing& p = s.movie.movie->pacing;
  EXPECT_EQ(p.fps, 15u);
  EXPECT_EQ(p.ms_per_frame, 66u);
  EXPECT_EQ(p.remainder, 10u);
  EXPECT_EQ(p.total_frames, 10u);
  EXPECT_EQ(p.enabled, 1);
  EXPECT_EQ(s.movie.movie->timing->flags[0], 1);
  EXPECT_EQ(s.movie.movie->timing->flags[1], 1);

  // A second load lets the first movie go.
  ASSERT_EQ(load(), Error::None);
  EXPECT_EQ(count("free"), 1u);
  // Without parameters the command loads too, and the missing name is the
  // VM's error after the loaded movie went.
  VmParams p1;
  p1.valid = 1;
  EXPECT_EQ(movie_avi_play(s, p1), Error::FatalDiagnosticContextUnavailable);
  EXPECT_EQ(count("free"), 2u);
  EXPECT_EQ(s.movie.movie, nullptr);
}

TEST_F(IvraMovieTest, LoadFailuresLeaveNothingLoaded) {
  struct Case {
    const char* what;
    std::function<void(IvraMovieTest&)> setup;
    std::string name;
    Error want;
    bool player_called;
  };
  const Case cases[] = {
      {"missing file", [](IvraMovieTest& t) { t.files.clear(); }, "OP.MOV", Error::IvraMovieMissing, false},
      {"out of the game folder", [](IvraMovieTest& t) { t.files["OP.MOV"] = movie_container(3, kFrame); },
       "../OP.MOV", Error::IvraMovieMissing, false},
      {"damaged container",
       [](IvraMovieTest& t) { put32(t.files["BIN/OP.MOV"], 0, 200); }, "OP.MOV", Error::InvalidHeader, false},
      {"rate 2000, scale 1",
       [](IvraMovieTest& t) { put32(t.files["BIN/OP.MOV"], 40, 2000); }, "OP.MOV",
       Error::InvalidMovieTiming, true},
      {"rate 1, scale 2",
       [](IvraMovieTest& t) {
         put32(t.files["BIN/OP.MOV"], 36, 2);
         put32(t.files["BIN/OP.MOV"], 40, 1);
       },
       "OP.MOV", Error::InvalidMovieTiming, true},
      {"player gives none", [](IvraMovieTest& t) { t.load_gives_movie = false; }, "OP.MOV",
       Error::IvraMovieDecodeFailed, true},
      {"player fails", [](IvraMovieTest& t) { t.load_error = Error::OutOfMemory; }, "OP.MOV",
       Error::OutOfMemory, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files["BIN/OP.MOV"] = movie_container(3, kFrame);
    load_gives_movie = true;
    load_error = Error::None;
    // Something loaded before: it goes first, whatever happens next.
    ASSERT_EQ(load(), Error::None);
    log.clear();
    files_read.clear();
    c.setup(*this);
    EXPECT_EQ(load(c.name), c.want);
    EXPECT_EQ(s.movie.movie, nullptr);
    EXPECT_TRUE(s.movie.avi.empty());
    EXPECT_EQ(count("load"), c.player_called ? 1u : 0u);
    // A name leading out of the game folder is not even looked up.
    if (c.name != "OP.MOV") EXPECT_TRUE(files_read.empty()) << files_read[0];
    files_read.clear();
    // The earlier movie, and a movie the player made, are both freed.
    EXPECT_EQ(count("free"), c.want == Error::InvalidMovieTiming ? 2u : 1u);
  }
}

TEST_F(IvraMovieTest, PlayRunsToTheEndAndKeepsTheLastFrame) {
  anim.slots[0].state = AnimSlotState::Running;
  anim.slots[0].loaded = 1;
  gfx.display_hidden = 0;
  ASSERT_EQ(vm_mem_write16(rig.memory, vm_var16_offset(rig.memory, 18), 7), Error::None);
  ASSERT_EQ(load(), Error::None);
  log.clear();
  gfx.slots[0].dirty_flag = 0;
  EXPECT_EQ(op(2), Error::None);
  EXPECT_EQ(anim.slots[0].state, AnimSlotState::Stopped);
  EXPECT_EQ(anim.slots[0].loaded, 0);
  EXPECT_EQ(var16(18), 0);
  EXPECT_EQ(hidden_at_play, 1);
  EXPECT_EQ(gfx.display_hidden, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"play", "frame", "draw", "present", "frame", "draw",
                                           "present", "frame", "draw", "present", "free"}));
  // A round sleeps 1 ms before every test of the end but the first.
  EXPECT_EQ(sleeps, (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_EQ(rgb(0, 0, 0), (std::vector<uint8_t>{10, 200, 30}));
  EXPECT_EQ(rgb(0, 639, 479), (std::vector<uint8_t>{10, 200, 30}));
  EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
  EXPECT_EQ(s.movie.movie, nullptr);
  EXPECT_EQ(s.movie.playing, 0);

  // Play with nothing loaded: only the wait for the button.
  log.clear();
  s.mute_next_movie = 1;
  EXPECT_EQ(op(2), Error::None);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(s.mute_next_movie, 0);
}

TEST_F(IvraMovieTest, GainFollowsTheMusicLevelAndTheMute) {
  struct Case {
    int32_t level;
    uint8_t mute;
    float gain;
  };
  const Case cases[] = {
      {3, 0, 0.1f}, {9, 0, 1.0f}, {5, 0, 1.0f}, {-1, 0, 1.0f}, {0, 0, 0.0031622776f}, {3, 1, 0.001f},
  };
  movie_audio = true;
  voice = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level * 10 + c.mute);
    options.music_volume = c.level;
    ASSERT_EQ(load(), Error::None);
    gains.clear();
    draws = 0;
    s.mute_next_movie = c.mute;
    EXPECT_EQ(op(2), Error::None);
    EXPECT_FLOAT_EQ(play_gain, c.gain);
    // The player's voice is open: it takes the gain at once.
    ASSERT_EQ(gains.size(), 1u);
    EXPECT_EQ(gains[0].first, 4);
    EXPECT_FLOAT_EQ(gains[0].second, c.gain);
    EXPECT_EQ(s.mute_next_movie, 0);
  }
  // A movie with sound needs the set-gain service.
  host.set_gain = nullptr;
  ASSERT_EQ(load(), Error::None);
  EXPECT_EQ(op(2), Error::MovieGainServiceUnavailable);
  EXPECT_EQ(s.movie.movie, nullptr);
}

TEST_F(IvraMovieTest, AButtonHeldAtTheStartDoesNotSkip) {
  set_sysvar2(0x8000);
  held = true;
  frame_action = [] {
    if (me->count("frame") == 2) me->held = false;
  };
  ASSERT_EQ(load(), Error::None);
  log.clear();
  EXPECT_EQ(op(2), Error::None);
  EXPECT_EQ(var16(18), 0);
  // Two frames waited for the release before the movie started.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "frame");
  EXPECT_EQ(log[1], "frame");
  EXPECT_EQ(log[2], "play");
  EXPECT_EQ(draws, 3u);
}

TEST_F(IvraMovieTest, SkipNeedsTheScriptBitAndTheButton) {
  struct Case {
    uint16_t var2;
    bool press;
    uint16_t result;
  };
  const Case cases[] = {{0x8000, true, 1}, {0x7FFF, true, 0}, {0x8000, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.var2 * 2 + c.press);
    set_sysvar2(c.var2);
    movie_frames = 6;
    draws = 0;
    held = false;
    ASSERT_EQ(load(), Error::None);
    log.clear();
    // The button goes down after the first frame and up after the fourth.
    frame_action = [&c] {
      const size_t n = me->count("frame");
      if (n == 1 && c.press && me->count("play")) me->held = true;
      if (n == 4) me->held = false;
    };
    EXPECT_EQ(op(2), Error::None);
    EXPECT_EQ(var16(18), c.result);
    // A skipped movie plays on while the button is held; all of it plays
    // otherwise.
    EXPECT_EQ(draws, c.result ? 3u : 6u);
    EXPECT_EQ(s.movie.movie, nullptr);
    EXPECT_EQ(rgb(0, 5, 5), (std::vector<uint8_t>{10, 200, 30}));
  }
}

TEST_F(IvraMovieTest, FlagsBitFourEndsTheWaitForARelease) {
  held = true;
  frame_action = [] {
    if (me->count("frame") == 3) {
      EXPECT_EQ(vm_sysvar_write(me->rig.memory, SysVar::Flags, 0x10), Error::None);
    }
  };
  EXPECT_EQ(movie_wait_button_release(s), Error::None);
  EXPECT_EQ(count("frame"), 3u);
  frame_answer = Error::ExitRequested;
  EXPECT_EQ(movie_wait_button_release(s), Error::ExitRequested);
}

TEST_F(IvraMovieTest, NestedCommandsFromInsideTheLoop) {
  struct Case {
    const char* what;
    uint32_t nested_op;
    Error nested_want;
    bool frame_kept;
    size_t frees;
    uint32_t draws;
  };
  // The round of the stop still draws; a nested play or load lets the
  // movie go before that.
  const Case cases[] = {
      {"stop", 3, Error::None, true, 1, 2},
      {"play", 2, Error::IvraMovieAlreadyPlaying, false, 1, 1},
      {"load", 0, Error::None, false, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    movie_frames = 10;
    draws = 0;
    fill(0, 1, 2, 3);
    ASSERT_EQ(load(), Error::None);
    log.clear();
    Error nested = Error::Unexpected;
    frame_action = [&] {
      if (me->count("frame") == 2) nested = c.nested_op == 0 ? me->load() : me->op(c.nested_op);
    };
    EXPECT_EQ(op(2), Error::None);
    EXPECT_EQ(nested, c.nested_want);
    EXPECT_EQ(draws, c.draws);
    const std::vector<uint8_t> kept = {10, 200, 30}, before = {1, 2, 3};
    EXPECT_EQ(rgb(0, 0, 0), c.frame_kept ? kept : before);
    EXPECT_EQ(gfx.display_hidden, 0);
    EXPECT_EQ(s.movie.playing, 0);
    EXPECT_EQ(s.movie.movie, nullptr);
    EXPECT_EQ(count("free"), c.frees);
    frame_action = nullptr;
  }
}

TEST_F(IvraMovieTest, FailuresInsidePlayRestoreTheDisplayAndRelease) {
  struct Case {
    const char* what;
    std::function<void(IvraMovieTest&)> setup;
    Error want;
  };
  const Case cases[] = {
      {"no frame before the end", [](IvraMovieTest& t) { t.draw_status = -1; }, Error::IvraMoviePlaybackFailed},
      {"host frame", [](IvraMovieTest& t) { t.frame_answer = Error::ExitRequested; }, Error::ExitRequested},
      {"not started", [](IvraMovieTest& t) { t.play_starts = false; }, Error::IvraMoviePlayFailed},
      {"player", [](IvraMovieTest& t) { t.play_error = Error::Sdl; }, Error::Sdl},
      {"frame too narrow", [](IvraMovieTest& t) { t.target_width = 600; }, Error::InvalidIvraMovieFrame},
      {"free", [](IvraMovieTest& t) { t.free_error = Error::InvalidStreamVoice; }, Error::InvalidStreamVoice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    draw_status = 1;
    frame_answer = play_error = free_error = Error::None;
    play_starts = true;
    target_width = 640;
    draws = 0;
    c.setup(*this);
    ASSERT_EQ(load(), Error::None);
    gfx.display_hidden = 0;
    gfx.slots[0].dirty_flag = 0;
    EXPECT_EQ(op(2), c.want);
    EXPECT_EQ(gfx.display_hidden, 0);
    EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
    EXPECT_EQ(s.movie.movie, nullptr);
    EXPECT_EQ(s.movie.playing, 0);
  }
}

TEST_F(IvraMovieTest, LastFrameNeedsAFullFrameAndA640By480Slot) {
  IvraMovieDisplayGuard g{&gfx, 0, 1};
  Movie m;
  m.rgba = picture.data();
  m.rgba_size = picture.size();
  m.target_width = 640;
  fill(0, 1, 2, 3);
  // No full frame yet: nothing to do.
  EXPECT_EQ(movie_keep_last_frame(g, m), Error::None);
  EXPECT_EQ(rgb(0, 0, 0), (std::vector<uint8_t>{1, 2, 3}));
  m.frame_ready = 1;
  m.rgba_size = picture.size() - 1;
  EXPECT_EQ(movie_keep_last_frame(g, m), Error::InvalidIvraMovieFrame);
  // A row pitch whose 480 rows pass the 32-bit range.
  m.target_width = 0x08888889;
  EXPECT_EQ(movie_keep_last_frame(g, m), Error::InvalidIvraMovieFrame);
  m.target_width = 640;
  m.rgba_size = picture.size();
  gfx.slots[0].dirty = {};
  gfx.slots[0].dirty_flag = 0;
  EXPECT_EQ(movie_keep_last_frame(g, m), Error::None);
  EXPECT_EQ(rgb(0, 320, 200), (std::vector<uint8_t>{10, 200, 30}));
  EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
  EXPECT_EQ(gfx.slots[0].dirty.w, 640);
  EXPECT_EQ(gfx.slots[0].dirty.h, 480);
  // The screen slot must be 640 x 480, and there.
  IvraMovieDisplayGuard other{&gfx, 0, 1};
  SDL_Surface* screen = gfx.slots[0].surface;
  gfx.slots[0].surface = gfx.slots[1].surface;
  EXPECT_EQ(movie_keep_last_frame(other, m), Error::InvalidIvraMovieFrame);
  gfx.slots[0].surface = nullptr;
  EXPECT_EQ(movie_keep_last_frame(other, m), Error::InvalidSurface);
  gfx.slots[0].surface = screen;
}

TEST_F(IvraMovieTest, ChannelSoundPlaysOnChannelFiveAtTheMovieGain) {
  host.flags = 1;
  options.music_volume = 3;
  files["BIN/OP.MOV"] = with_samples(3, {1000, -1000, 32767, -32768, 7, -7});
  ASSERT_EQ(load(), Error::None);
  // The player gets no sound; the state keeps a copy of the WAV.
  EXPECT_EQ(loaded.wav, 0u);
  EXPECT_EQ(s.movie.audio.present, 1);
  EXPECT_EQ(s.movie.audio.wav.size(), 44u + 12u);
  log.clear();
  EXPECT_EQ(op(2), Error::None);
  EXPECT_EQ(log[0], "play");
  EXPECT_EQ(log[1], "bus reset");
  EXPECT_EQ(log[2], "channel play");
  EXPECT_EQ(log.back(), "free");
  EXPECT_EQ(count("channel stop"), 1u);
  EXPECT_EQ(channel_name, "<Ivra movie PCM>");
  ASSERT_EQ(channel_bytes.size(), 56u);
  EXPECT_EQ(samples_of(channel_bytes), (std::vector<int16_t>{100, -100, 3276, -3276, 0, 0}));
  EXPECT_EQ(s.movie.audio.present, 0);

  // A channel that refuses the sound is stopped and closed.
  ASSERT_EQ(load(), Error::None);
  log.clear();
  channel_error = Error::InvalidMixer;
  EXPECT_EQ(op(2), Error::InvalidMixer);
  EXPECT_EQ(log, (std::vector<std::string>{"play", "bus reset", "channel play", "channel stop", "free"}));
}

TEST_F(IvraMovieTest, MuteTurnsALoadedMovieDown) {
  // The player's own voice: the gain goes to it at once.
  movie_audio = true;
  voice = 2;
  ASSERT_EQ(load(), Error::None);
  EXPECT_EQ(ivra_movie_mute(s), Error::None);
  EXPECT_EQ(s.mute_next_movie, 1);
  EXPECT_FLOAT_EQ(s.movie.movie->gain, 0.001f);
  EXPECT_EQ(s.movie.movie->gain_pending, 1);
  ASSERT_EQ(gains.size(), 1u);
  EXPECT_EQ(gains[0].first, 2);

  // Channel sound: the prepared data is made again at -6000.
  host.flags = 1;
  files["BIN/OP.MOV"] = with_samples(3, {30000, -30000, 999, 0});
  ASSERT_EQ(load(), Error::None);
  EXPECT_EQ(ivra_movie_mute(s), Error::None);
  ASSERT_NE(s.movie.audio.prepared, nullptr);
  EXPECT_EQ(s.movie.audio.gain, -6000);
  EXPECT_EQ(samples_of(archive_data_bytes(*s.movie.audio.prepared)),
            (std::vector<int16_t>{30, -30, 0, 0}));
  s.movie.audio.playing = 1;
  EXPECT_EQ(ivra_movie_mute(s), Error::IvraMovieAudioPlaying);
  // The release stops the channel it believes playing.
  log.clear();
  EXPECT_EQ(engine_release_audio_movie(s), Error::None);
  EXPECT_EQ(log, (std::vector<std::string>{"channel stop", "free"}));
  EXPECT_EQ(s.movie.audio.prepared, nullptr);
}

// The table filled over an Engine, with the real movie player: the player
// opens the converted AVI and plays it; a picture it cannot decode (no
// IV50 encoder makes a real one here) is a playback failure.
TEST_F(IvraMovieTest, TheRealPlayerTakesTheConvertedMovie) {
  av_log_set_level(AV_LOG_QUIET);
  auto e = std::make_unique<Engine>();
  const IvraMovieOps recording = s.movie.ops;
  ivra_movie_ops_over_engine(*e, s.movie.ops);
  EXPECT_EQ(s.movie.ops.host, &e->movie_host);
  // The gamepad of this Engine has no platform behind it.
  s.movie.ops.button_held = recording.button_held;
  MovieHost& h = e->movie_host;
  h.ctx = this;
  h.clock = [](void*) { return me->clock; };
  h.report = [](void*, const MovieDiagnostic& d) {
    me->log.push_back("kind " + std::to_string(d.kind));
    return Error::None;
  };
  h.renderer = gfx.renderer;

  put32(files["BIN/OP.MOV"], 40, 2000);
  EXPECT_EQ(load(), Error::InvalidMovieTiming);
  EXPECT_EQ(s.movie.movie, nullptr);
  files["BIN/OP.MOV"] = movie_container(3, kFrame);
  log.clear();
  ASSERT_EQ(load(), Error::None);
  ASSERT_NE(s.movie.movie, nullptr);
  // The video's line, and no sound.
  EXPECT_EQ(log, (std::vector<std::string>{"kind 6", "kind 8"}));
  EXPECT_EQ(s.movie.movie->target_width, 640u);
  EXPECT_EQ(s.movie.movie->pacing.total_frames, 3u);
  // Every frame counted by the first host frame: the schedule ends the
  // movie without a picture decoded.
  frame_action = [] { me->s.movie.movie->pacing.frames_counted = 3; };
  EXPECT_EQ(op(2), Error::None);
  EXPECT_EQ(s.movie.movie, nullptr);
  EXPECT_EQ(var16(18), 0);

  frame_action = nullptr;
  ASSERT_EQ(load(), Error::None);
  log.clear();
  EXPECT_EQ(op(2), Error::IvraMoviePlaybackFailed);
  EXPECT_EQ(count("kind 19"), 1u);
  EXPECT_EQ(s.movie.movie, nullptr);
  EXPECT_EQ(gfx.display_hidden, 0);
}

TEST(IvraMovieSound, ChecksTheWaveAndScalesItsSamples) {
  IvraMovieChannelAudio a;
  Result<MovieConversion> c = movie_container_convert({}, with_samples(1, {20000, -20000, 3, -3}));
  ASSERT_TRUE(c.ok());
  const std::span<const uint8_t> wav = c.value.wav.bytes();
  struct Case {
    int32_t gain;
    std::vector<int16_t> want;
  };
  const Case cases[] = {
      {500, {20000, -20000, 3, -3}},  // above 0 plays at 0
      {0, {20000, -20000, 3, -3}},
      {-2000, {2000, -2000, 0, 0}},
      {-9000, {20, -20, 0, 0}},       // below -6000 plays at -6000
  };
  for (const Case& k : cases) {
    Result<ArchiveData*> d = movie_avi_audio_stream(a, wav, k.gain);
    ASSERT_TRUE(d.ok()) << k.gain;
    EXPECT_EQ(samples_of(archive_data_bytes(*d.value)), k.want) << k.gain;
    EXPECT_EQ(archive_data_release(d.value), Error::None);
  }
  Bytes mono(wav.begin(), wav.end());
  put16(mono, 22, 1);
  EXPECT_EQ(movie_avi_audio_stream(a, mono, 0).error, Error::UnsupportedIvraMovieWave);
  Bytes cut(wav.begin(), wav.begin() + 40);
  EXPECT_EQ(movie_avi_audio_stream(a, cut, 0).error, Error::InvalidIvraMovieWave);
}

}  // namespace
}  // namespace kz3::testing
