// The movie player over AVIs written by FFmpeg in the test: memory input,
// load failures and their lines, the frame clock and the fixed-rate pacing
// on a fake clock, the audio pull, the picture at the target size, refused
// nested inputs, and a missing FFmpeg library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/movie.h"
#include "audio/movie_library.h"
#include "platform/platform_fixture.h"
#include "support/memory_console.h"
#include "support/movie_writer.h"
#include "support/test_heap.h"

namespace kz3 {
namespace {

using testing::AviLayout;
using Bytes = std::vector<uint8_t>;

// Fixture that stands in for the player's host. Time moves when a test changes now, diagnostics
// are collected in kinds and log, and opened audio is kept in source so that a test can pull
// samples without a sound device.
class MoviePlayer : public testing::PlatformTest {
 protected:
  void SetUp() override {
    // Several tests feed FFmpeg broken input on purpose, and its own messages would bury the test
    // output.
    av_log_set_level(AV_LOG_QUIET);
    PlatformTest::SetUp();
    renderer_ = make_renderer(64, 48);
    // The player's blocks come from the counting heap, which is what lets TearDown find a leak.
    host.allocator = heap.allocator();
    host.renderer = renderer_;
    host.ctx = this;
    // The host takes plain function pointers, so these lambdas capture nothing and reach the
    // fixture through ctx.
    host.clock = [](void* c) { return static_cast<MoviePlayer*>(c)->now; };
    // The kind is recorded before printing, and the printer's result is passed back to the player,
    // so a fatal diagnostic reaches it as an error.
    host.report = [](void* c, const MovieDiagnostic& d) {
      auto& t = *static_cast<MoviePlayer*>(c);
      t.kinds.push_back(d.kind);
      const MovieStickyReader none{};
      return movie_diag_print(t.log.console, none, d);
    };
    // The player's stream is remembered instead of being played. The answer carries the fixture's
    // voice number, which a test sets to -1 to act as a device with no voice.
    host.audio_open = [](void* c, StreamSource* s, uint32_t volume) {
      auto& t = *static_cast<MoviePlayer*>(c);
      t.source = s;
      t.opened_volume = volume;
      return MovieAudioOpen{t.voice, Error::None};
    };
    host.audio_close = [](void* c, int32_t, const StreamSource*) {
      ++static_cast<MoviePlayer*>(c)->closes;
      return Error::None;
    };
  }
  void TearDown() override {
    // This relies on each test having freed its movies by now, including those whose play or draw
    // failed.
    EXPECT_EQ(heap.live, 0) << "every block the player took is back";
    PlatformTest::TearDown();
  }

  Result<Movie*> load(const Bytes& video, const Bytes* audio = nullptr, int w = 64, int h = 48) {
    return _movie_load(host, video.data(), video.size(), audio ? audio->data() : nullptr,
                       audio ? audio->size() : 0, w, h);
  }

  // Pulls until the audio ends; answers the samples of both sides.
  std::vector<int32_t> pull_all(Movie& m, uint64_t* pulls = nullptr) {
    std::vector<int32_t> lr;
    SampleBuffer& b = source->buffer;
    // The bound keeps a stream that never reports its end from hanging the test.
    for (int guard = 0; guard < 100000; ++guard) {
      const FillResult r = source->fill(source->ctx, b);
      EXPECT_EQ(r.error, Error::None);
      if (r.error != Error::None || r.frames == 0) break;
      if (pulls) ++*pulls;
      // Capacity counts the samples of both sides, so even a mono movie has to fill two samples a
      // frame.
      EXPECT_EQ(b.capacity, 2 * r.frames);
      for (uint32_t i = 0; i < 2 * r.frames; ++i) {
        // Samples are read by the buffer's own format, 2 bytes for S16 and 4 otherwise, and
        // widened so that one vector holds either. The memcpy avoids assuming alignment.
        if (b.format == kSampleS16) {
          int16_t v;
          std::memcpy(&v, static_cast<uint8_t*>(b.bytes) + i * 2, 2);
          lr.push_back(v);
        } else {
          int32_t v;
          std::memcpy(&v, static_cast<uint8_t*>(b.bytes) + i * 4, 4);
          lr.push_back(v);
        }
      }
    }
    (void)m;
    return lr;
  }

  testing::TestHeap heap;
  MovieHost host;
  SDL_Renderer* renderer_ = nullptr;
  testing::MemoryConsole log;
  std::vector<uint8_t> kinds;
  uint32_t now = 0;
  StreamSource* source = nullptr;
  uint32_t opened_volume = 0;
  int32_t voice = 3;
  int closes = 0;
};

TEST(MovieInputIo, ReadsAndSeeksInsideTheBytes) {
  const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  MovieInput in{data, sizeof data, 0};
  uint8_t buf[16];
  // Of 10 bytes the first read takes 4 and the second gets the 6 that are left. A read at the end
  // is then EOF, while a negative size is an argument error.
  EXPECT_EQ(movie_avio_read(&in, buf, 4), 4);
  EXPECT_EQ(movie_avio_read(&in, buf, 16), 6);
  EXPECT_EQ(buf[5], 9);
  EXPECT_EQ(movie_avio_read(&in, buf, 16), AVERROR_EOF);
  EXPECT_EQ(movie_avio_read(&in, buf, -1), AVERROR(EINVAL));
  struct Case {
    int64_t offset;
    int whence;
    int64_t want;
  };
  // The rows run in order on one input, so each relative seek starts where the last good one
  // ended: 3, then 3 + 2 = 5, then 10 - 1 = 9. The refused seek to 11 must leave 9 behind, because
  // from 11 the next row's -10 would land on 1 and succeed.
  const Case cases[] = {
      {0, AVSEEK_SIZE, 10},         {3, SEEK_SET, 3},           {2, SEEK_CUR, 5},
      {-1, SEEK_END, 9},            {11, SEEK_SET, AVERROR(EINVAL)}, {-10, SEEK_CUR, AVERROR(EINVAL)},
      {0, 3, AVERROR(EINVAL)},      {INT64_MAX, SEEK_END, AVERROR(EINVAL)}, {0, SEEK_END, 10},
  };
  // The reads above left the position at the end.
  in.position = 0;
  for (const Case& c : cases) EXPECT_EQ(movie_avio_seek(&in, c.offset, c.whence), c.want) << c.offset;
  // A position beyond the data is an error, unlike a position exactly at the end, which reads as
  // EOF.
  in.position = 11;  // past the end
  EXPECT_EQ(movie_avio_read(&in, buf, 1), AVERROR(EINVAL));
}

TEST_F(MoviePlayer, EveryFrameOfBothCodecsIsShownOnTheFrameClock) {
  for (AVCodecID codec : {AV_CODEC_ID_MJPEG, AV_CODEC_ID_MPEG1VIDEO}) {
    AviLayout layout;
    layout.video = codec;
    layout.fps = codec == AV_CODEC_ID_MJPEG ? 15 : 25;
    const Bytes avi = testing::write_avi(layout);
    ASSERT_FALSE(avi.empty());
    // The clock starts away from zero, so a player that took absolute time for movie time would
    // show its frames too early.
    now = 1000;
    Result<Movie*> m = load(avi);
    ASSERT_TRUE(m.ok());
    ASSERT_NE(m.value, nullptr) << log.err();
    ASSERT_TRUE(movie_play(*m.value).value);
    int shown = 0;
    std::vector<uint32_t> at;
    // The clock moves one millisecond a draw, which lets the times be checked to the millisecond.
    // The step limit ends the loop if the movie never finishes.
    for (int step = 0; step < 2000 && !movie_finished(*m.value); ++step) {
      Result<int32_t> r = movie_draw(*m.value);
      ASSERT_TRUE(r.ok()) << error_name(r.error);
      ASSERT_NE(r.value, -1);
      // A draw answers 1 when it puts up a new frame, so repeated draws of the same picture are
      // not counted.
      if (r.value == 1) {
        ++shown;
        at.push_back(now - 1000);
      }
      now += 1;
    }
    EXPECT_EQ(shown, 10) << avcodec_get_name(codec);
    ASSERT_EQ(at.size(), 10u);
    // Frame i is held back until its time on the clock (the clock adds up
    // milliseconds in floating point: one more may pass). MPEG-1 in AVI has
    // no presentation times: FFmpeg's best guess lags a frame behind.
    for (size_t i = 0; i < at.size() && codec == AV_CODEC_ID_MJPEG; ++i) {
      // The due time is rounded up to a whole millisecond: frame 1 at 15 a second is due at 66.67,
      // and (1000 + 14) / 15 gives 67.
      const uint32_t due = uint32_t((i * 1000 + layout.fps - 1) / layout.fps);
      EXPECT_GE(at[i], due) << i;
      EXPECT_LE(at[i], due + 1) << i;
    }
    EXPECT_EQ(movie_free(m.value), Error::None);
  }
  const std::string out = log.out();
  EXPECT_NE(out.find("video: 64 x 48, yuvj420p\naudio: none\n"), std::string::npos) << out;
  EXPECT_NE(out.find("video: 64 x 48, yuv420p\n"), std::string::npos) << out;
  // No audio was opened, so there is no voice to close.
  EXPECT_EQ(closes, 0);
}

TEST(MoviePacing, FifteenFramesASecondTakeExactlyOneSecond) {
  MoviePacing p;
  // Fifteen steps of 66 ms make 990, and the remainder of 10 is what is missing from a full
  // second.
  p.fps = 15;
  p.ms_per_frame = 66;
  p.remainder = 10;
  p.enabled = 1;
  std::vector<uint32_t> due = {p.next_due};
  for (int i = 0; i < 15; ++i) {
    movie_pacing_advance(p, p.next_due);  // each frame shown when due
    due.push_back(p.next_due);
  }
  // The remainder is not spread out. Thirteen steps reach 13 * 66 = 858, the fourteenth takes 66 +
  // 10 and reaches 934, and the fifteenth ends at exactly 1000.
  EXPECT_EQ(due[1], 66u);
  EXPECT_EQ(due[13], 858u);
  EXPECT_EQ(due[14], 934u);
  EXPECT_EQ(due[15], 1000u);
  EXPECT_EQ(p.lag, 0u);
}

TEST(MoviePacing, TenFramesASecondCatchUpThreeFramesAtOnce) {
  MoviePacing p;
  p.fps = 10;
  p.ms_per_frame = 100;
  p.enabled = 1;
  // Frame 1 shown 350 ms after frame 2 was due.
  movie_pacing_advance(p, 450);
  // The 450 ms hold four whole steps of 100, so four frames are counted, the next is due at 400
  // and the other 50 ms stay as lag.
  EXPECT_EQ(p.frames_counted, 4u);
  EXPECT_EQ(p.target_frame, 1u);
  EXPECT_EQ(p.lag, 50u);
  EXPECT_EQ(p.next_due, 400u);
  // The jump reaches target_frame one call later: it was 1 after the late frame and is now 4 + 1 =
  // 5.
  movie_pacing_advance(p, 400);
  EXPECT_EQ(p.target_frame, 5u);
  EXPECT_EQ(p.lag, 0u);
  EXPECT_EQ(p.next_due, 500u);
}

TEST_F(MoviePlayer, PacedPlayShowsTheFramesWhenDueAndDiscardsAfterALag) {
  AviLayout layout;
  layout.fps = 15;
  const Bytes avi = testing::write_avi(layout);
  // The movie keeps a pointer to the timing, so it is static and outlives each movie here.
  static const MovieTiming paced{{1, 1}};
  now = 500;
  Result<Movie*> m = load(avi);
  ASSERT_NE(m.value, nullptr);
  Movie& mv = *m.value;
  mv.timing = &paced;
  // Pacing is set between load and play, so the movie runs on the fixed steps from its first
  // frame.
  mv.pacing = MoviePacing{15, 66, 10, 0, 0, 0, 0, 0, 10, 1};
  ASSERT_TRUE(movie_play(mv).value);
  std::vector<uint32_t> at;
  for (; now < 3000 && !movie_finished(mv); ++now) {
    Result<int32_t> r = movie_draw(mv);
    ASSERT_TRUE(r.ok());
    if (r.value == 1) at.push_back(now - 500);
  }
  // These are multiples of 66. Ten frames end before the step that adds the remainder of 10.
  const std::vector<uint32_t> want = {0, 66, 132, 198, 264, 330, 396, 462, 528, 594};
  EXPECT_EQ(at, want);
  // Ten steps of 66 ms: the last frame, shown at 594, keeps its full time on screen before the
  // movie counts as finished.
  EXPECT_EQ(now - 500, 660u) << "over when the tenth frame's time has passed";
  EXPECT_EQ(movie_free(m.value), Error::None);

  // At 10 frames a second, a draw 350 ms late skips three frames.
  layout.fps = 10;
  const Bytes slow = testing::write_avi(layout);
  now = 0;
  m = load(slow);
  ASSERT_NE(m.value, nullptr);
  Movie& lagging = *m.value;
  lagging.timing = &paced;
  lagging.pacing = MoviePacing{10, 100, 0, 0, 0, 0, 0, 0, 10, 1};
  ASSERT_TRUE(movie_play(lagging).value);
  now = 450;
  // The first draw comes at 450 and still shows the first frame. Its lateness is booked in the
  // pacing and costs frames later.
  EXPECT_EQ(movie_draw(lagging).value, 1);
  EXPECT_EQ(lagging.pacing.frames_counted, 4u);
  EXPECT_EQ(lagging.pacing.next_due, 400u);
  EXPECT_EQ(movie_draw(lagging).value, 1);  // due at 400: shown at once
  EXPECT_EQ(lagging.frames_decoded, 2u);
  now = 500;
  EXPECT_EQ(movie_draw(lagging).value, 1);
  // From 2 to 6 decoded: the frames at times 2, 3 and 4 are dropped and the one at 5 is shown,
  // which brings the picture back to the clock.
  EXPECT_EQ(lagging.frames_decoded, 6u) << "three frames discarded, one shown";
  EXPECT_EQ(lagging.last_frame_time, 5);
  EXPECT_EQ(movie_free(m.value), Error::None);
}

TEST_F(MoviePlayer, ElapsedFollowsTheClockAndSeekReplaysFromTheTarget) {
  AviLayout layout;
  const Bytes avi = testing::write_avi(layout);
  now = 1000;
  Result<Movie*> m = load(avi);
  ASSERT_NE(m.value, nullptr) << log.err();
  Movie& mv = *m.value;
  // The clock already stands at 1000, but time before play does not count.
  EXPECT_EQ(movie_elapsed(mv).value, 0u) << "not started";
  ASSERT_TRUE(movie_play(mv).value);
  // Frame times count frames, so this runs until the sixth picture, time 5, is up.
  while (mv.last_frame_time < 5 && now < 3000) {
    ASSERT_TRUE(movie_draw(mv).ok());
    ++now;
  }
  ASSERT_EQ(mv.last_frame_time, 5);
  const Result<uint32_t> e = movie_elapsed(mv);
  ASSERT_TRUE(e.ok());
  // The elapsed time may read one millisecond low but not high, as the clock is summed in floating
  // point. The one is added on the left so that nothing unsigned is subtracted from the result.
  EXPECT_GE(e.value + 1, now - 1000);
  EXPECT_LE(e.value, now - 1000);

  // Back to frame 2: it is due at once, frame 3 a frame's time later.
  ASSERT_EQ(movie_seek(mv, 2), Error::None);
  // The seek sets the frame time at once and empties the queue, but no picture is ready until the
  // next draw. The exhausted flag has to be clear, or the player would not read packets again.
  EXPECT_EQ(mv.last_frame_time, 2);
  EXPECT_EQ(mv.frame_ready, 0);
  EXPECT_EQ(mv.video.count, 0u);
  EXPECT_EQ(mv.video.input_exhausted, 0);
  // The clock has not moved since the seek, so this shows that the target frame is due
  // immediately.
  ASSERT_EQ(movie_draw(mv).value, 1);
  EXPECT_EQ(mv.last_frame_time, 2);
  EXPECT_EQ(mv.frame_ready, 1);
  const uint32_t shown = now;
  while (mv.last_frame_time == 2 && now < shown + 200) {
    ASSERT_TRUE(movie_draw(mv).ok());
    ++now;
  }
  EXPECT_EQ(mv.last_frame_time, 3);
  // At 15 frames a second a frame lasts 66.67 ms, and the loop moves the clock once more after the
  // draw that shows frame 3, hence 66 to 68.
  EXPECT_GE(now - shown, 66u);
  EXPECT_LE(now - shown, 68u);

  // A difference past the 32-bit range leaves the queue as it was.
  ASSERT_GT(mv.video.count, 0u);
  const uint64_t queued = mv.video.count;
  mv.last_frame_time = 100;
  // The distance from 100 to this target is 105 - 100 below the reach of zero: INT32_MIN + 5 - 100
  // lies 95 under the smallest 32-bit value, so the check has to come before the queue is emptied.
  EXPECT_EQ(movie_seek(mv, INT32_MIN + 5), Error::IndeterminateSeekDifference);
  EXPECT_EQ(mv.video.count, queued);
  EXPECT_EQ(movie_free(m.value), Error::None);
}

TEST_F(MoviePlayer, PacedElapsedCountsFromTheStartAndRefusesPastTheRange) {
  const Bytes avi = testing::write_avi(AviLayout{});
  static const MovieTiming paced{{1, 1}};
  now = 500;
  Result<Movie*> m = load(avi);
  ASSERT_NE(m.value, nullptr);
  Movie& mv = *m.value;
  mv.timing = &paced;
  mv.pacing = MoviePacing{15, 66, 10, 0, 0, 0, 0, 0, 10, 1};
  ASSERT_TRUE(movie_play(mv).value);
  now = 800;
  EXPECT_EQ(movie_elapsed(mv).value, 300u);
  // The difference is exactly 2^31, one more than a signed 32-bit count of milliseconds can hold.
  now = 500 + 0x80000000u;
  EXPECT_EQ(movie_elapsed(mv).error, Error::IndeterminatePosition);
  EXPECT_EQ(movie_free(m.value), Error::None);
}

TEST_F(MoviePlayer, AudioPullsPlayEveryEncodedSampleThenEnd) {
  struct Case {
    const char* what;
    AVCodecID codec;
    int channels;
    uint32_t format;
    bool exact;  // PCM: the samples as written
  };
  const Case cases[] = {
      {"PCM stereo", AV_CODEC_ID_PCM_S16LE, 2, kSampleS16, true},
      {"PCM mono", AV_CODEC_ID_PCM_S16LE, 1, kSampleS16, true},
      {"MP2 mono", AV_CODEC_ID_MP2, 1, kSampleS16, false},
  };
  for (const Case& c : cases) {
    AviLayout layout;
    layout.audio = c.codec;
    layout.channels = c.channels;
    layout.audio_samples = 11025;
    const Bytes avi = testing::write_avi(layout);
    ASSERT_FALSE(avi.empty()) << c.what;
    // The same bytes serve as both inputs, one opened for its picture and one for its sound.
    Result<Movie*> m = load(avi, &avi);
    ASSERT_NE(m.value, nullptr) << c.what << log.err();
    // Cleared so that the check after play proves this movie opened its audio, not the previous
    // one.
    source = nullptr;
    ASSERT_TRUE(movie_play(*m.value).value) << c.what;
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(opened_volume, 100u);
    EXPECT_EQ(source->buffer.rate, 22050u);
    if (c.exact) EXPECT_EQ(source->buffer.format, c.format) << c.what;
    SampleBuffer other{};
    // The pull accepts the stream's own buffer and refuses a stranger's before handing out
    // samples, so the full count below still holds.
    EXPECT_EQ(movie_audio_pull(m.value, other).error, Error::InvalidStream);
    uint64_t pulls = 0;
    const std::vector<int32_t> lr = pull_all(*m.value, &pulls);
    EXPECT_GT(pulls, 1u);
    if (c.exact) {
      // The count is two samples a frame for mono as well as stereo.
      ASSERT_EQ(lr.size(), 2u * 11025) << c.what;
      for (int i = 0; i < 11025; ++i) {
        ASSERT_EQ(lr[2 * i], testing::avi_audio_sample(i, 0)) << c.what << " " << i;
        // For a mono source the right side has to repeat channel 0.
        ASSERT_EQ(lr[2 * i + 1], testing::avi_audio_sample(i, c.channels == 2 ? 1 : 0))
            << c.what << " " << i;
      }
    } else {
      // MP2 pads to whole frames of 1,152 samples.
      EXPECT_EQ(lr.size() % (2 * 1152), 0u);
      // 11,025 samples do not fill whole MP2 frames: they need ten, or 11,520 samples a side, so
      // the result may be longer than the input but not shorter.
      EXPECT_GE(lr.size(), 2u * 11025);
      for (size_t i = 0; i + 1 < lr.size(); i += 2) ASSERT_EQ(lr[i], lr[i + 1]) << i;
    }
    // Reaching the end gives up the voice and the sample buffer from inside the pull, which is why
    // freeing the movie afterwards has no voice left to close.
    EXPECT_EQ(m.value->audio_channel.load(), -1);
    // Played time counts frames, not samples: for PCM, 11025 / 22050 is half a second.
    EXPECT_NEAR(m.value->played_seconds, double(lr.size() / 2) / 22050.0, 1e-9);
    EXPECT_EQ(m.value->pcm, nullptr);
    EXPECT_EQ(movie_free(m.value), Error::None);
    EXPECT_EQ(closes, 0) << "the ended audio is not closed again";
  }
  EXPECT_NE(log.out().find("audio: 22050 hz, 1 channels, s16\n"), std::string::npos) << log.out();
}

TEST_F(MoviePlayer, FreeClosesAPlayingVoiceAndNoVoiceEndsTheAudio) {
  AviLayout layout;
  layout.audio = AV_CODEC_ID_PCM_S16LE;
  const Bytes avi = testing::write_avi(layout);
  Result<Movie*> m = load(avi, &avi);
  ASSERT_NE(m.value, nullptr);
  ASSERT_TRUE(movie_play(*m.value).value);
  // The voice number from the host is kept as the movie's audio channel, and freeing the movie
  // before the audio ends must close it.
  EXPECT_EQ(m.value->audio_channel.load(), 3);
  EXPECT_EQ(movie_free(m.value), Error::None);
  EXPECT_EQ(closes, 1);

  // No voice (a silent device): the audio counts as ended.
  voice = -1;
  m = load(avi, &avi);
  ASSERT_NE(m.value, nullptr);
  ASSERT_TRUE(movie_play(*m.value).value);
  // Nobody will pull this audio, so unless it counts as finished from the start the loop below
  // would never see the movie end.
  EXPECT_EQ(m.value->audio.decoder_finished.load(), 1);
  while (!movie_finished(*m.value)) {
    ASSERT_NE(movie_draw(*m.value).value, -1);
    now += 10;
  }
  EXPECT_EQ(movie_free(m.value), Error::None);
  // Still the one close from the first movie, as a voice of -1 was never open.
  EXPECT_EQ(closes, 1);

  // Host flag bit 0: the movie plays no audio.
  host.flags = 1;
  m = load(avi, &avi);
  ASSERT_NE(m.value, nullptr);
  // The log also holds the two loads above, but both of those had audio, so this line comes from
  // the flagged load.
  EXPECT_NE(log.out().find("audio: none\n"), std::string::npos);
  source = nullptr;
  ASSERT_TRUE(movie_play(*m.value).value);
  EXPECT_EQ(source, nullptr);
  EXPECT_EQ(movie_free(m.value), Error::None);
}

TEST_F(MoviePlayer, LoadAndPlayFailuresReportAndFreeTheMovie) {
  AviLayout layout;
  const Bytes avi = testing::write_avi(layout);
  AviLayout audio_only;
  audio_only.video = AV_CODEC_ID_NONE;
  audio_only.audio = AV_CODEC_ID_PCM_S16LE;
  const Bytes sound = testing::write_avi(audio_only);
  AviLayout s32 = audio_only;
  s32.audio = AV_CODEC_ID_PCM_S32LE;
  const Bytes wide = testing::write_avi(s32);
  const Bytes garbage(300, 0x5A);

  // A rejected movie is not an error: the load answers None with a null movie, and the reason goes
  // to the report.
  Result<Movie*> m = load(avi, nullptr, 0, 480);
  EXPECT_EQ(m.error, Error::None);
  EXPECT_EQ(m.value, nullptr);
  EXPECT_EQ(kinds.back(), 1);
  m = load(garbage);
  EXPECT_EQ(m.value, nullptr);
  EXPECT_EQ(kinds.back(), 15);
  m = load(sound);
  EXPECT_EQ(m.value, nullptr);
  // Searched for in the whole list, so it does not matter whether another report follows the
  // missing video stream.
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), 3), kinds.end());
  // The 32-bit sound passes the load and is refused by play. That play answers false without an
  // error, and the caller still owns the movie and has to free it.
  m = load(avi, &wide);
  ASSERT_NE(m.value, nullptr);
  Result<bool> played = movie_play(*m.value);
  EXPECT_EQ(played.error, Error::None);
  EXPECT_FALSE(played.value);
  EXPECT_EQ(kinds.back(), 22);
  EXPECT_EQ(movie_free(m.value), Error::None);
  const std::string err = log.err();
  EXPECT_NE(err.find("*WARNING*(kz3/movie:_movie_load:247): Invalid dimensions: 0x480\n"),
            std::string::npos) << err;
  EXPECT_NE(err.find("*WARNING*(kz3/movie:open_input_arc:412): avformat_open_input failed\n"),
            std::string::npos) << err;
  EXPECT_NE(err.find("*WARNING*(kz3/movie:open_stream:239): Couldn't find stream\n"),
            std::string::npos) << err;
  EXPECT_NE(err.find("*WARNING*(kz3/movie:movie_play:587): Unsupported audio format 2\n"),
            std::string::npos) << err;

  // Every allocation of a load fails in turn: no leak, never a crash.
  for (int n = 1;; ++n) {
    // The count restarts so that n is measured from the start of this load.
    heap.calls = 0;
    heap.fail_at = n;
    m = load(avi);
    // Switched off before anything else runs, so the failure cannot strike outside the load.
    heap.fail_at = 0;
    if (m.value) {
      EXPECT_EQ(movie_free(m.value), Error::None);
      break;
    }
    // Running out of memory is an error, unlike a movie that cannot be opened, which gives a null
    // movie and None.
    EXPECT_EQ(m.error, Error::OutOfMemory) << n;
  }
}

TEST_F(MoviePlayer, FailedTextureIsFatalAtItsSite) {
  const Bytes avi = testing::write_avi(AviLayout{});
  // Load does not need the renderer, so the failure appears in play, where the texture is made.
  host.renderer = nullptr;
  Result<Movie*> m = load(avi);
  ASSERT_NE(m.value, nullptr);
  Result<bool> played = movie_play(*m.value);
  EXPECT_EQ(played.error, Error::ExitRequested);
  EXPECT_EQ(kinds.back(), 0);
  // The match is on the start of the line, because SDL's own error text follows and may vary.
  EXPECT_EQ(log.err().rfind("*ERROR*(kz3/movie:movie_play:599): SDL_CreateTexture: ", 0), 0u)
      << log.err();
  EXPECT_EQ(movie_free(m.value), Error::None);
}

TEST_F(MoviePlayer, PictureFillsTheTargetAndASmallerTargetIsRefused) {
  // Four quadrants: Y 40 / 120 / 200 / 240 with neutral chroma.
  AviLayout layout;
  layout.width = 32;
  layout.height = 24;
  layout.frames = 2;
  layout.paint = [](int, AVFrame* f) {
    for (int y = 0; y < f->height; ++y)
      for (int x = 0; x < f->width; ++x)
        f->data[0][y * f->linesize[0] + x] =
            uint8_t(y < f->height / 2 ? (x < f->width / 2 ? 40 : 120) : (x < f->width / 2 ? 200 : 240));
    // The colour planes are half the size in both directions, and 128 in each means no colour, so
    // red, green and blue all come out equal to the grey level.
    for (int y = 0; y < f->height / 2; ++y)
      for (int x = 0; x < f->width / 2; ++x)
        f->data[1][y * f->linesize[1] + x] = f->data[2][y * f->linesize[2] + x] = 128;
  };
  const Bytes avi = testing::write_avi(layout);
  Result<Movie*> m = load(avi, nullptr, 64, 48);
  ASSERT_NE(m.value, nullptr);
  ASSERT_TRUE(movie_play(*m.value).value);
  ASSERT_EQ(movie_draw(*m.value).value, 1);
  EXPECT_EQ(m.value->frame_ready, 1);
  const uint8_t* px = m.value->rgba;
  // The picture is 64 pixels wide at 4 bytes each. One channel is enough because the picture is
  // grey.
  auto grey = [&](int x, int y) { return int(px[(y * 64 + x) * 4]); };
  // Full-range luma of the JPEG picture, read at each quadrant's middle.
  const int want[4] = {40, 120, 200, 240};
  // At twice the source size each quadrant is 32 by 24, so these points are the middles, far from
  // the edges that scaling and JPEG blur. The tolerance of 6 covers what is lost in the flat
  // areas.
  const int at[4][2] = {{16, 12}, {48, 12}, {16, 36}, {48, 36}};
  for (int q = 0; q < 4; ++q) EXPECT_NEAR(grey(at[q][0], at[q][1]), want[q], 6) << q;
  // The texture shows the whole frame: its bottom-right corner too.
  std::vector<uint8_t> shown(64 * 48 * 4);
  // Read back from the renderer, since correct pixels in rgba do not prove that the texture
  // received them.
  ASSERT_EQ(platform_read_pixels(renderer_, nullptr, SDL_PIXELFORMAT_ABGR8888, shown.data(), 64 * 4), 0);
  EXPECT_NEAR(int(shown[(36 * 64 + 48) * 4]), 240, 6);
  EXPECT_EQ(movie_free(m.value), Error::None);

  // This target is half the picture's width. Load and play accept it, and the refusal comes from
  // the first draw.
  m = load(avi, nullptr, 16, 24);
  ASSERT_NE(m.value, nullptr);
  ASSERT_TRUE(movie_play(*m.value).value);
  EXPECT_EQ(movie_draw(*m.value).error, Error::IndeterminateTextureRead);
  EXPECT_EQ(movie_free(m.value), Error::None);
}

TEST_F(MoviePlayer, NestedInputsAreNotOpened) {
  // A valid movie beside a concat list naming it: the list must not reach it.
  const Bytes avi = testing::write_avi(AviLayout{});
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kz3-movie-concat";
  std::filesystem::create_directories(dir);
  {
    // The stream is a temporary, so it is flushed and closed before the load could look for the
    // file.
    std::ofstream(dir / "inner.avi", std::ios::binary)
        .write(reinterpret_cast<const char*>(avi.data()), std::streamsize(avi.size()));
  }
  const std::string list = "ffconcat version 1.0\nfile inner.avi\n";
  const Bytes concat(list.begin(), list.end());
  const auto cwd = std::filesystem::current_path();
  // The list names the file by a relative path. Working from its directory makes sure the inner
  // movie could be found if the player tried to open it.
  std::filesystem::current_path(dir);
  Result<Movie*> m = load(concat);
  // The directory is restored and removed before the checks, so a failing check leaves nothing
  // behind for other tests.
  std::filesystem::current_path(cwd);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(m.error, Error::None);
  EXPECT_EQ(m.value, nullptr) << "the inner file was opened";
  // If the list was followed after all, the movie is freed so that the leak check does not add a
  // second failure.
  if (m.value) EXPECT_EQ(movie_free(m.value), Error::None);
}

TEST_F(MoviePlayer, MissingLibraryIsFatalAndNamed) {
  MovieLibrary table;
  char message[256];
  MovieLibraryNames names = movie_library_sonames();
  // The other names stay real, so the failure and its message must belong to the one replaced
  // here.
  names.avformat = "libavformat-kz3-missing.so.59";
  EXPECT_FALSE(movie_library_load(names, table, message, sizeof message));
  EXPECT_EQ(std::string(message).rfind("libavformat-kz3-missing.so.59: ", 0), 0u) << message;

  // A failed library load is passed in ready-made: no table, just the message. The player then has
  // to report it and stop before looking at the input.
  const MovieLibraryLoad missing{nullptr, "libavformat.so.59: cannot open shared object file"};
  host.library = &missing;
  const Bytes avi(100, 0);
  Result<Movie*> m = load(avi);
  // The failed load is a local of this test, so the host must not keep pointing at it.
  host.library = nullptr;
  EXPECT_EQ(m.error, Error::ExitRequested);
  EXPECT_EQ(m.value, nullptr);
  EXPECT_EQ(log.err(),
            "*ERROR*(kz3/movie:_movie_load:240): FFmpeg: libavformat.so.59: cannot open shared "
            "object file\n");
}

}  // namespace
}  // namespace kz3
