// selvarinth/movie_test.cpp: Util 300 and 301 over a fake movie player whose
// playing time the test sets: the warnings, the load's failures, the
// ending's credits roll, the pacing of a pass and the last frame.
#include <gtest/gtest.h>

#include <cstddef>

#include "audio/movie.h"
#include "selvarinth/selvarinth_fixture.h"

namespace kz3::testing {
namespace {

// A player whose playing time is base + step x draws, drawing a new frame
// every pass until `end`.
struct FakePlayer {
  uint32_t base = 0, step = 1, end = 0xFFFFFFFF;
  uint32_t draws = 0;
  uint32_t now = 0;
  int archive_opens = 0;
  bool archive_there = true;
  bool entry_there = true;
  std::vector<std::pair<uint32_t, int32_t>> seeks;  // {time, target}
  std::vector<uint32_t> volumes;
  std::vector<uint8_t> frame_pixels;
  uint32_t frame_pitch = 0;
  int closes = 0, releases = 0;
  std::vector<std::string> looked_up;
  // Stand-ins for the movie and the archive: aligned as the records they
  // stand for, since the engine binds references to them.
  alignas(std::max_align_t) uint8_t movie_tag = 0;
  alignas(std::max_align_t) uint8_t archive_tag = 0;

  static FakePlayer& of(void* ctx) { return *static_cast<FakePlayer*>(ctx); }
  SelvMovieHooks hooks() {
    SelvMovieHooks h;
    h.ctx = this;
    h.archive_open = [](void* ctx, std::string_view) -> Result<ArchiveHandle*> {
      auto& p = of(ctx);
      ++p.archive_opens;
      if (!p.archive_there) return static_cast<ArchiveHandle*>(nullptr);
      return reinterpret_cast<ArchiveHandle*>(&p.archive_tag);
    };
    h.archive_entry = [](void* ctx, ArchiveHandle&, std::string_view name, LoadedFile* out) {
      auto& p = of(ctx);
      p.looked_up.emplace_back(name);
      *out = LoadedFile{};
      out->found = p.entry_there && !name.empty() ? 1 : 0;
      return Error::None;
    };
    h.asset_entry = [](void* ctx, std::string_view name, LoadedFile* out) {
      of(ctx).looked_up.emplace_back(name);
      *out = LoadedFile{};
      out->found = 1;
      return Error::None;
    };
    h.release_entry = [](void* ctx, LoadedFile&) {
      ++of(ctx).releases;
      return Error::None;
    };
    h.open = [](void* ctx, const LoadedFile&, const LoadedFile&, int32_t, int32_t) -> Result<void*> {
      return static_cast<void*>(&of(ctx).movie_tag);
    };
    h.close = [](void* ctx, void*) { ++of(ctx).closes; };
    h.set_volume = [](void* ctx, void*, uint32_t v) {
      of(ctx).volumes.push_back(v);
      return Error::None;
    };
    h.start = [](void*, void*) { return Error::None; };
    h.finished = [](void* ctx, void*) -> Result<uint8_t> {
      auto& p = of(ctx);
      return static_cast<uint8_t>(p.base + p.step * p.draws >= p.end);
    };
    h.elapsed = [](void* ctx, void*) -> Result<uint32_t> {
      auto& p = of(ctx);
      p.now = p.base + p.step * p.draws;
      return p.now;
    };
    h.seek = [](void* ctx, void*, int32_t target) {
      of(ctx).seeks.push_back({of(ctx).now, target});
      return Error::None;
    };
    h.draw = [](void* ctx, void*) -> Result<int32_t> {
      ++of(ctx).draws;
      return 1;
    };
    h.frame = [](void* ctx, void*) -> Result<SelvFrame> {
      auto& p = of(ctx);
      SelvFrame f;
      if (p.frame_pixels.empty()) return f;
      f.pixels = p.frame_pixels.data();
      f.length = p.frame_pixels.size();
      f.pitch = p.frame_pitch;
      f.valid = 1;
      return f;
    };
    h.texture_destroy = [](void*, void*) {};
    return h;
  }
};

class SelvMovieTest : public SelvTest {
 protected:
  void SetUp() override {
    SelvTest::SetUp();
    d.movie_hooks = player.hooks();
    d.movie.support = 1;
    d.flush = {this, [](void* ctx) {
                 ++static_cast<SelvMovieTest*>(ctx)->flushes;
                 return Error::None;
               }};
  }
  // A loaded ending with both credit pictures.
  void load_ending() {
    d.movie.movie = &player.movie_tag;
    d.movie.ending = 1;
    d.movie.staff_texture = &staff;
    d.movie.picture_texture = &picture;
  }
  Params load(std::string_view video) {
    Params p = Params{}.num(300).num(0).num(0).num(0).str(video);
    return p;
  }
  FakePlayer player;
  int flushes = 0;
  uint8_t staff = 0, picture = 0;
};

TEST_F(SelvMovieTest, WithoutMovieSupportBothCallsWarn) {
  d.movie.support = 0;
  EXPECT_EQ(util_call(300, load("op.avi")), Error::None);
  EXPECT_EQ(util_call(301, Params{}.num(301)), Error::None);
  EXPECT_EQ(diags, (std::vector<uint16_t>{43, 44}));
  EXPECT_EQ(player.archive_opens, 0);
}

TEST_F(SelvMovieTest, LoadFailuresWarnAndFlush) {
  player.archive_there = false;
  EXPECT_EQ(util_call(300, load("op.avi")), Error::None);
  EXPECT_EQ(diags, (std::vector<uint16_t>{37}));
  EXPECT_EQ(flushes, 1);
  player.archive_there = true;
  player.entry_there = false;
  diags.clear();
  EXPECT_EQ(util_call(300, load("op.avi")), Error::None);
  EXPECT_EQ(diags, (std::vector<uint16_t>{38}));
  EXPECT_EQ(flushes, 2);
  EXPECT_EQ(d.movie.movie, nullptr);
  // The archive stays held across loads.
  player.entry_there = true;
  ASSERT_EQ(util_call(300, load("op.avi")), Error::None);
  EXPECT_EQ(player.archive_opens, 2);
  EXPECT_NE(d.movie.movie, nullptr);
  ASSERT_EQ(util_call(300, load("op.avi")), Error::None);
  EXPECT_EQ(player.archive_opens, 2);
  EXPECT_EQ(player.closes, 1);  // the unplayed movie went first
  // No movie: play warns.
  selvarinth_movie_unload(d);
  diags.clear();
  EXPECT_EQ(util_call(301, Params{}.num(301)), Error::None);
  EXPECT_EQ(diags, (std::vector<uint16_t>{41}));
}

TEST_F(SelvMovieTest, TheEndingWithAnIndexPastTheTableLoadsNoPictures) {
  Params p = Params{}.num(300).num(14).num(0).num(0).str("END.AVI");
  ASSERT_EQ(util_call(300, p), Error::None);
  EXPECT_EQ(player.looked_up, (std::vector<std::string>{"END.AVI"}));
  EXPECT_EQ(d.movie.ending, 0);
  EXPECT_EQ(d.movie.movie, nullptr);
  EXPECT_EQ(flushes, 1);
  // An empty name of the character table misses: a warning, no credits.
  sys.t.cg_load = [](void*, const LoadedFile&, CgImage** out) {
    *out = nullptr;
    return Error::None;
  };
  sys.t.asset_release = [](void*, CgImage*) { return Error::None; };
  player.looked_up.clear();
  ASSERT_EQ(util_call(300, Params{}.num(300).num(3).num(0).num(0).str("end.avi")), Error::None);
  EXPECT_EQ(player.looked_up, (std::vector<std::string>{"end.avi", ""}));
  EXPECT_EQ(diags, (std::vector<uint16_t>{35}));
  EXPECT_EQ(d.movie.ending, 0);
  EXPECT_EQ(d.movie.movie, nullptr);
}

TEST_F(SelvMovieTest, PlayRunsUntilTheMovieEndsAndPacesEveryPass) {
  ASSERT_EQ(util_call(300, load("op.avi")), Error::None);
  player.end = 5;
  sys.commands.clear();
  ASSERT_EQ(util_call(301, Params{}.num(301)), Error::None);
  EXPECT_EQ(player.draws, 5u);
  EXPECT_EQ(presents, 5);
  EXPECT_EQ(player.volumes, (std::vector<uint32_t>{18}));
  size_t sleeps = 0;
  for (const auto& c : sys.commands) sleeps += c.number == EngineCommandKind::Sleep;
  EXPECT_EQ(sleeps, 5u);
  EXPECT_EQ(gfx.display_hidden, 0);
  EXPECT_EQ(d.movie.movie, nullptr);
  EXPECT_EQ(diags, (std::vector<uint16_t>{42}));  // the fake has no last frame
  EXPECT_EQ(flushes, 1);
}

TEST_F(SelvMovieTest, ASeparateSoundPlaysOnChannelOneAndIsWaitedFor) {
  d.movie.support = 2;
  // Nine parameters: the sound file is p8.
  Params p = load("op.avi");
  p.num(0).num(0).num(0).str("op.wav");
  ASSERT_EQ(util_call(300, p), Error::None);
  EXPECT_EQ(player.looked_up, (std::vector<std::string>{"op.avi", "op.wav"}));
  ASSERT_FALSE(audio.empty());
  EXPECT_EQ(audio[0].what, "archive");
  EXPECT_EQ(audio[0].name, "SSIDE.ARC");
  player.end = 2;
  sys.t.channel_active = [](void* ctx, uint32_t ch) -> Result<uint8_t> {
    auto& rig = *static_cast<SysRig*>(ctx);
    rig.missing.push_back({"channel", ch});
    return static_cast<uint8_t>(rig.missing.size() < 3);
  };
  sys.missing.clear();
  sys.commands.clear();
  ASSERT_EQ(util_call(301, Params{}.num(301)), Error::None);
  ASSERT_GE(audio.size(), 2u);
  EXPECT_EQ(audio[1].what, "stream");
  EXPECT_EQ(audio[1].channel, 1u);
  EXPECT_EQ(audio[1].a, 0);  // not looping
  // The sound is waited for, 16 ms a question, on channel 1.
  ASSERT_EQ(sys.missing.size(), 3u);
  EXPECT_EQ(sys.missing[0].second, 1u);
  EXPECT_EQ(sys.commands.back().number, EngineCommandKind::Sleep);
}

TEST_F(SelvMovieTest, CreditsSeekAtTheirTimes) {
  load_ending();
  player.base = 23997;
  player.end = 24003;
  ASSERT_EQ(util_call(301, Params{}.num(301)), Error::None);
  ASSERT_FALSE(player.seeks.empty());
  EXPECT_EQ(player.seeks[0], (std::pair<uint32_t, int32_t>{23999, 185}));
  EXPECT_EQ(player.seeks.size(), 1u);
}

TEST_F(SelvMovieTest, CreditsDrawTheStaffStripFromItsTime) {
  load_ending();
  player.base = 9998;
  player.end = 10001;
  ASSERT_EQ(util_call(301, Params{}.num(301)), Error::None);
  // Each frame: the picture window; from 10,000 the first strip before it.
  ASSERT_EQ(screen_copies.size(), 4u);
  EXPECT_EQ(screen_copies[2].first.h, 53);
  EXPECT_EQ(screen_copies[2].first.y, 0);
  EXPECT_EQ(screen_copies[2].second.x, 208);
  EXPECT_EQ(screen_copies[2].second.y, 128);
  EXPECT_EQ(screen_copies[3].second.x, 160);
  EXPECT_EQ(screen_copies[3].second.y, 265);
}

TEST_F(SelvMovieTest, CreditsMoveTheCharacterWindowFrom162000) {
  load_ending();
  player.base = 161998;
  player.step = 100;
  player.end = 162300;
  ASSERT_EQ(util_call(301, Params{}.num(301)), Error::None);
  std::vector<int32_t> offsets;
  for (const auto& [src, dst] : screen_copies)
    if (dst.x == 160) offsets.push_back(src.y);
  // 161,998: 0; 162,098: 200; 162,198: 400; 162,298: 600 (one step a frame).
  EXPECT_EQ(offsets, (std::vector<int32_t>{0, 200, 400, 600}));
  // Without its picture the ending fails.
  d.movie.picture_texture = nullptr;
  d.movie.movie = &player.movie_tag;
  d.movie.ending = 1;
  d.movie.staff_texture = &staff;
  player.draws = 0;
  EXPECT_EQ(util_call(301, Params{}.num(301)), Error::MissingCharacterTexture);
}

TEST_F(SelvMovieTest, TheLastFrameIsCopiedIntoSlotZero) {
  // Slot 0 of 640 x 480 for this test.
  SDL_FreeSurface(gfx.slots[0].surface);
  gfx.slots[0].surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 24, SDL_PIXELFORMAT_RGB24);
  ASSERT_NE(gfx.slots[0].surface, nullptr);
  player.frame_pitch = 2560;
  player.frame_pixels.assign(2560 * 480, 0);
  for (size_t i = 0; i < player.frame_pixels.size(); i += 4) {
    player.frame_pixels[i] = 1;
    player.frame_pixels[i + 1] = 2;
    player.frame_pixels[i + 2] = 3;
    player.frame_pixels[i + 3] = 4;
  }
  player.end = 1;
  d.movie.movie = &player.movie_tag;
  ASSERT_EQ(util_call(301, Params{}.num(301)), Error::None);
  EXPECT_EQ(rgb(0, 0, 0), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(rgb(0, 639, 479), (std::vector<uint8_t>{1, 2, 3}));
  // A frame of pitch 2,559 is refused.
  player.frame_pitch = 2559;
  player.draws = 0;
  d.movie.movie = &player.movie_tag;
  EXPECT_EQ(util_call(301, Params{}.num(301)), Error::InvalidMovieFramePixels);
}

// The hooks set-up installs, where they answer without the player.
TEST(SelvEngineMovieHooks, ASecondArchiveAndAFrameBeforeItsPictureAreRefused) {
  SelvarinthDriver d;
  SelvEngineMovie w{nullptr, nullptr, &d};
  const SelvMovieHooks h = selvarinth_engine_movie_hooks(w);
  uint8_t held = 0;
  d.movie.archive = reinterpret_cast<ArchiveHandle*>(&held);
  EXPECT_EQ(h.archive_open(h.ctx, "STREAM.DAT").error, Error::MovieArchiveAlreadyOpen);
  EXPECT_EQ(d.movie.archive, reinterpret_cast<ArchiveHandle*>(&held));
  // No frame buffer: no frame, no error. A buffer whose picture is not
  // made yet: UninitializedMoviePixels. Then the frame with its pitch.
  auto movie = std::make_unique<Movie>();
  Result<SelvFrame> f = h.frame(h.ctx, movie.get());
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.value.valid, 0);
  std::vector<uint8_t> rgba(16);
  movie->rgba = rgba.data();
  movie->rgba_size = rgba.size();
  movie->target_width = 2;
  EXPECT_EQ(h.frame(h.ctx, movie.get()).error, Error::UninitializedMoviePixels);
  movie->frame_ready = 1;
  f = h.frame(h.ctx, movie.get());
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.value.valid, 1);
  EXPECT_EQ(f.value.pitch, 8u);
  EXPECT_EQ(f.value.length, 16u);
  movie->rgba = nullptr;
}

// The credits' clock and seek reach the movie player: a movie not started
// has played 0 ms, and a seek before its decoder library is loaded is
// refused rather than answered with a missing route.
TEST(SelvEngineMovieHooks, ElapsedAndSeekReachThePlayer) {
  SelvarinthDriver d;
  SelvEngineMovie w{nullptr, nullptr, &d};
  const SelvMovieHooks h = selvarinth_engine_movie_hooks(w);
  ASSERT_NE(h.elapsed, nullptr);
  ASSERT_NE(h.seek, nullptr);
  auto movie = std::make_unique<Movie>();
  const Result<uint32_t> e = h.elapsed(h.ctx, movie.get());
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e.value, 0u);
  EXPECT_EQ(h.seek(h.ctx, movie.get(), 185), Error::LibraryFailure);
}

}  // namespace
}  // namespace kz3::testing
