// ivra's movie container converted to AVI and WAV: the converted bytes, the
// refusals of damaged containers and frames, FFmpeg reading the AVI back,
// and the strict check of the movie WAV.
extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "core/byte_order.h"
#include "audio/movie_container.h"
#include "support/byte_builder.h"
#include "support/file_tree.h"
#include "support/movie_container.h"
#include "support/test_heap.h"
#include "text/translation.h"

namespace kz3 {
namespace {

using testing::Bytes;
using testing::put16;
using testing::put32;

// With sound left at 0 the movie has no sound track, so its conversion must give an empty WAV.
Bytes container(uint32_t frames, const Bytes& frame, uint32_t sound = 0) {
  return testing::movie_container(frames, frame, sound);
}

// Two lowercase digits per byte, high half first: 0x1F gives "1f".
std::string hex(const uint8_t* d, size_t n) {
  static const char* k = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

TEST(MovieContainer, OneFrameGivesTheKnownAvi) {
  testing::TestHeap heap;
  const Bytes c = container(1, {0x1F, 0, 0});
  ASSERT_EQ(c.size(), 215u);
  Result<MovieConversion> r = movie_container_convert(heap.allocator(), c);
  ASSERT_TRUE(r.ok()) << error_name(r.error);
  // The 3-byte frame takes 8 + 3 + 1 pad = 12 bytes and the index 8 + 16 = 24, which leaves 224
  // bytes of headers.
  ASSERT_EQ(r.value.avi.size(), 260u);
  EXPECT_TRUE(r.value.wav.empty());
  // The digest pins the whole AVI, so a header field that changes without changing the size still
  // fails here.
  uint8_t digest[32];
  sha256(r.value.avi.bytes(), digest);
  EXPECT_EQ(hex(digest, 32), "0620b40a6cd0a36d9383a360e30f004fa9f37214562f648592ecaea7e63e7942");

  const std::string dir = testing::make_temp_folder("kz3_avi_");
  const std::string path = dir + "/m.avi";
  {
    // The inner block closes the stream, so the bytes are on disk before FFmpeg opens the path.
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(r.value.avi.data()), 260);
  }
  AVFormatContext* fmt = nullptr;
  ASSERT_EQ(avformat_open_input(&fmt, path.c_str(), nullptr, nullptr), 0);
  ASSERT_EQ(fmt->nb_streams, 1u);
  EXPECT_EQ(fmt->streams[0]->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
  // MKTAG puts its first letter in the lowest byte, the same order as the four bytes in the file.
  EXPECT_EQ(fmt->streams[0]->codecpar->codec_tag, MKTAG('I', 'V', '5', '0'));
  avformat_close_input(&fmt);
  testing::remove_tree(dir);
}

TEST(MovieContainer, IndexAndPaddingOfManyFrames) {
  testing::TestHeap heap;
  const Bytes c = container(100, {0x1F, 1, 2, 3, 4});
  Result<MovieConversion> r = movie_container_convert(heap.allocator(), c);
  ASSERT_TRUE(r.ok());
  const uint8_t* a = r.value.avi.data();
  // Offset 32 is 12 bytes of RIFF header, 12 of the header list and 8 of the avih chunk header.
  // The value is 1,000,000 / 15 cut to an integer.
  EXPECT_EQ(load_le32(a + 32), 66666u);  // microseconds per frame
  // The index is the last chunk: an 8-byte header and 100 entries of 16 bytes, so it is found from
  // the end.
  const size_t idx = r.value.avi.size() - 8 - 1600;
  ASSERT_EQ(std::memcmp(a + idx, "idx1", 4), 0);
  EXPECT_EQ(load_le32(a + idx + 4), 1600u);
  // Odd frames are padded; the next chunk's offset counts the pad byte.
  EXPECT_EQ(load_le32(a + idx + 8 + 8), 4u);
  // Offsets count from the "movi" tag, so the first chunk is at 4. The second follows its 8-byte
  // header and the 5-byte frame padded to 6, at 18.
  EXPECT_EQ(load_le32(a + idx + 8 + 16 + 8), 4u + 8 + 6);
  // The second field of an entry holds its flags, and 0x10 marks a key frame.
  EXPECT_EQ(load_le32(a + idx + 8 + 4), 0x10u);
  EXPECT_EQ(heap.live, 1);  // the AVI; no sound track
}

TEST(MovieContainer, SoundTrackBecomesAWav) {
  testing::TestHeap heap;
  Result<MovieConversion> r = movie_container_convert(heap.allocator(), container(1, {0x1F, 0, 0}, 1000));
  ASSERT_TRUE(r.ok()) << error_name(r.error);
  ASSERT_EQ(r.value.wav.size(), 1044u);
  // The RIFF size leaves out its own 8-byte header: 1044 - 8 = 1036.
  EXPECT_EQ(load_le32(r.value.wav.data() + 4), 1036u);
  // The track's bytes count up and wrap at 256, so the last one, number 999, is 231.
  EXPECT_EQ(r.value.wav.data()[44 + 999], static_cast<uint8_t>(999));
  Result<MovieWavData> d = movie_wav_check(r.value.wav.bytes());
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.value.offset, 44u);
  EXPECT_EQ(d.value.length, 1000u);
}

TEST(MovieContainer, DamagedContainersAndFrames) {
  const Bytes good = container(2, {0x1F, 0, 0});
  struct Case {
    const char* what;
    Bytes bytes;
    Error want;
  };
  std::vector<Case> cases;
  cases.push_back({"195 bytes", Bytes(good.begin(), good.begin() + 195), Error::TruncatedContainer});
  // Each damage starts again from a fresh copy, so one case's error can't come from an earlier
  // edit.
  Bytes b = good;
  put32(b, 0, 200);
  cases.push_back({"header 200", b, Error::InvalidHeader});
  b = good;
  std::memcpy(b.data() + 172, "XVID", 4);
  cases.push_back({"codec", b, Error::UnsupportedCodec});
  b = good;
  put32(b, 160, 0);
  cases.push_back({"width 0", b, Error::InvalidDimensions});
  b = good;
  put32(b, 40, 0);
  cases.push_back({"rate 0", b, Error::InvalidFrameRate});
  b = good;
  // Moving one entry by a single byte breaks its link to its neighbours while the file's length
  // stays right.
  put32(b, 204, load_le32(b.data() + 204) + 1);
  cases.push_back({"gap in the chain", b, Error::InvalidFrameIndex});
  b = good;
  put32(b, 48, 0x20000000);
  cases.push_back({"table past the end", b, Error::TruncatedContainer});
  b = good;
  b.push_back(0);
  cases.push_back({"trailing byte", b, Error::InvalidAudioRange});
  cases.push_back({"6-byte track", container(1, {0x1F, 0, 0}, 6), Error::InvalidAudioRange});
  cases.push_back({"short frame", container(1, {0x1F, 0}), Error::InvalidVideoPacket});
  cases.push_back({"no start code", container(1, {0x10, 0, 0}), Error::InvalidVideoPacket});
  // 0x3F keeps the low five bits of 0x1F, so the start code is present; only the top three bits
  // differ, 1 instead of 0.
  cases.push_back({"inter frame", container(1, {0x3F, 0, 0}), Error::UnsupportedVideoPacket});
  for (const Case& c : cases) {
    testing::TestHeap heap;
    Result<MovieConversion> r = movie_container_convert(heap.allocator(), c.bytes);
    EXPECT_EQ(r.error, c.want) << c.what;
    // A refusal must leave no allocation behind, however far the conversion got.
    EXPECT_EQ(heap.live, 0) << c.what;
  }
  // The failing allocation moves one later each round. A round that succeeds has gone past the
  // last allocation, so the loop stops there.
  for (int fail = 1; fail < 6; ++fail) {
    testing::TestHeap heap;
    heap.fail_at = fail;
    Result<MovieConversion> r = movie_container_convert(heap.allocator(), container(3, {0x1F, 0, 0}, 8));
    if (r.ok()) break;
    EXPECT_EQ(r.error, Error::OutOfMemory);
    EXPECT_EQ(heap.live, 0);
  }
}

TEST(MovieContainer, WavCheckRefusesOtherKinds) {
  testing::TestHeap heap;
  Result<MovieConversion> r = movie_container_convert(heap.allocator(), container(1, {0x1F, 0, 0}, 16));
  ASSERT_TRUE(r.ok());
  const Bytes wav(r.value.wav.data(), r.value.wav.data() + r.value.wav.size());
  Bytes mono = wav;
  // Bytes 22 and 23 hold the channel count. The file is still well formed, hence Unsupported and
  // not Invalid.
  put16(mono, 22, 1);
  EXPECT_EQ(movie_wav_check(mono).error, Error::UnsupportedIvraMovieWave);
  Bytes odd = wav;
  // Bytes 40 to 43 hold the data size; 15 no longer matches the 16 bytes that follow the header.
  put32(odd, 40, 15);
  EXPECT_EQ(movie_wav_check(odd).error, Error::InvalidIvraMovieWave);
  Bytes big = wav;
  put32(big, 4, 0xFFFFFFF0u);
  EXPECT_EQ(movie_wav_check(big).error, Error::InvalidIvraMovieWave);
  // Eleven bytes are one short of the 12-byte RIFF/WAVE header, so the length has to be tested
  // before the fields are read.
  EXPECT_EQ(movie_wav_check(Bytes(11, 0)).error, Error::InvalidIvraMovieWave);
}

}  // namespace
}  // namespace kz3
