// pallowen/movie_test.cpp: the movie file checks and frame coding, and the event
// presenter's pictures, movies and restored screen.
#include <gtest/gtest.h>

#include "assets/cg/cg.h"
#include "pallowen/pallowen_fixture.h"

namespace kz3::testing {
namespace {

// Builds small movie files in memory, plays them through stubbed open and release calls, and
// checks the palette, the pixels, the diagnostics and the releases. A file is a little-endian
// header of frame count, width and height, then one offset per frame, 236 colour triples and the
// frame data. MovieTest hands such a file to the player; EventTest adds picture loading on top and
// runs the event presenter, which can show both pictures and movies.
std::vector<uint8_t> movie(uint32_t frames, uint16_t w, uint16_t h,
                           const std::vector<std::vector<uint8_t>>& data = {}) {
  std::vector<uint8_t> out;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  u32(frames);
  out.push_back(uint8_t(w)), out.push_back(uint8_t(w >> 8));
  out.push_back(uint8_t(h)), out.push_back(uint8_t(h >> 8));
  uint32_t at = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    // Offsets count from the start of the frame data, so the first is 0 and each later one is the
    // sum of the sizes before it. A frame without data adds nothing and shares its offset with the
    // next.
    u32(at);
    at += i < data.size() ? uint32_t(data[i].size()) : 0;
  }
  for (uint32_t c = 0; c < 236; ++c) out.insert(out.end(), {uint8_t(c), uint8_t(c + 1), uint8_t(c + 2)});
  // Without frames the file has 8 + 3 x 236 = 716 bytes here, so the padding below adds 5 to reach
  // 721. HeaderChecks shows that 720 bytes are refused.
  for (const auto& f : data) out.insert(out.end(), f.begin(), f.end());
  while (out.size() < 721) out.push_back(0);
  return out;
}

class MovieTest : public PallowenTest {
 public:
  void SetUp() override {
    PallowenTest::SetUp();
    x.movies.ctx = this;
    x.movies.open = [](void* ctx, std::string_view name, LoadedFile* out) {
      auto& self = *static_cast<MovieTest*>(ctx);
      self.opened.emplace_back(name);
      // An empty file vector stands for a movie that does not exist. Otherwise the player borrows
      // the vector's own bytes, so file must stay unchanged during play.
      out->found = !self.file.empty();
      out->bytes = self.file.data();
      out->size = self.file.size();
      return Error::None;
    };
    x.movies.release = [](void* ctx, LoadedFile&) {
      ++static_cast<MovieTest*>(ctx)->releases;
      return Error::None;
    };
  }
  Error play() { return pallowen_play_movie(d, "m.mdd"); }
  std::vector<uint8_t> file;
  std::vector<std::string> opened;
  int releases = 0;
};

TEST_F(MovieTest, HeaderChecks) {
  struct Case {
    std::vector<uint8_t> file;
    Error want;
    std::vector<uint16_t> diags;
  };
  std::vector<uint8_t> short_file = movie(0, 8, 8);
  short_file.resize(720);
  std::vector<uint8_t> bad_offset = movie(1, 8, 1, {{8, 0, 0, 0, 0, 0, 0, 0, 0}});
  // Byte 8 follows the 4 + 2 + 2 header bytes and is the low byte of the first offset; the frame
  // data is only 9 bytes long.
  bad_offset[8] = 200;  // past the data
  // 585 and 409 are one past the 584 by 408 that AnEmptyMovieSetsThePaletteOnly plays. Those
  // refusals warn and return None, so the script goes on, while a bad offset is an error without a
  // diagnostic.
  const Case cases[] = {
      {short_file, Error::None, {57}},
      {movie(0, 585, 8), Error::None, {57}},
      {movie(0, 584, 409), Error::None, {57}},
      {movie(101, 8, 8), Error::None, {57}},
      {bad_offset, Error::TruncatedMovie, {}},
      {{}, Error::None, {56}},  // not found
  };
  for (const Case& c : cases) {
    diags.clear();
    releases = 0;
    file = c.file;
    EXPECT_EQ(play(), c.want);
    EXPECT_EQ(diags, c.diags);
    // A file that was opened is released once even when it is refused; one that was not found is
    // not released.
    EXPECT_EQ(releases, c.file.empty() ? 0 : 1);
  }
}

TEST_F(MovieTest, AnEmptyMovieSetsThePaletteOnly) {
  file = movie(0, 584, 408);
  // Entries take four bytes each and colours land 10 entries higher, so this marks the place
  // colour 30 would go to if it were written.
  vm(0x802000 + 4 * 40) = 0x55;
  ASSERT_EQ(play(), Error::None);
  // Colour 31 {31, 32, 33} is entry 41 as {blue, green, red}; entry 40 stays.
  EXPECT_EQ(vm(0x802000 + 4 * 41), 33);
  EXPECT_EQ(vm(0x802000 + 4 * 41 + 2), 31);
  EXPECT_EQ(vm(0x802000 + 4 * 40), 0x55);
  EXPECT_EQ(sys->frames(), 0u);
  EXPECT_EQ(gfx.palette.entries[42].r, 32);  // 26..41 are not shown
}

TEST_F(MovieTest, FrameCoding) {
  // One row of 6: a literal of 2, then a copy of 2 from one to the left, then
  // a copy of 2 from the row above 16 to the right.
  pixel(0, 56 + 4 + 16, 71) = 9;
  // Columns 76 and 77 of row 71 lie one row up and 16 to the right of output columns 60 and 61.
  pixel(0, 56 + 5 + 16, 71) = 8;
  // The first copy overlaps its own output: column 2 reads the 3 in column 1, and column 3 reads
  // the 3 just written to column 2. Copying has to go pixel by pixel from the left.
  file = movie(1, 6, 1, {{2, 7, 3, 0x80, 0x00, 0x9F, 0x00}});
  ASSERT_EQ(play(), Error::None);
  std::vector<uint8_t> row;
  for (int i = 0; i < 6; ++i) row.push_back(pixel(0, 56 + i, 72));
  EXPECT_EQ(row, (std::vector<uint8_t>{7, 3, 3, 3, 9, 8}));
  EXPECT_EQ(sys->frames(), 1u);
}

TEST_F(MovieTest, BadFramesEndTheMovie) {
  struct Case {
    std::vector<uint8_t> frame;
    uint16_t w;
    Error want;
  };
  // The width of 4 is what the first two cases exceed. In the last two the data stops early: a
  // literal of 3 has one byte, and a copy lacks its second byte.
  const Case cases[] = {
      {{5, 1, 2, 3, 4, 5}, 4, Error::MovieRowOverflow},      // a literal past the row
      {{0x80, 5}, 4, Error::MovieRowOverflow},               // a copy past the row
      {{3, 1}, 4, Error::TruncatedMovie},                    // data ends in a literal
      {{0x80}, 4, Error::TruncatedMovie},
  };
  for (const Case& c : cases) {
    releases = 0;
    file = movie(1, c.w, 1, {c.frame});
    EXPECT_EQ(play(), c.want);
    EXPECT_EQ(releases, 1);
  }
  // A source before the surface: decoded at the top-left corner.
  const uint8_t frame[] = {0xF0, 0};
  // Played frames start at column 56, row 72, where pixels exist to the left and above. Calling
  // the decoder at the corner of an 8 by 8 buffer leaves nothing before the first pixel.
  uint8_t screen[64] = {};
  EXPECT_EQ(pallowen_movie_decode_frame(frame, 2, 4, 1, {screen, 64, 8, 0, 0}),
            Error::InvalidMovieBackreference);
}

// --- The event presenter ----------------------------------------------------------------------

class EventTest : public MovieTest {
 public:
  void SetUp() override {
    MovieTest::SetUp();
    record_draws();
    sys->t.context = this;
    sys->t.command = [](void* ctx, const EngineCommand& c) {
      static_cast<EventTest*>(ctx)->sys->commands.push_back(c);
      return Error::None;
    };
    sys->t.input_state = [](void*, uint32_t n) -> Result<uint8_t> { return uint8_t(n == 7); };
    sys->t.asset_load = [](void* ctx, std::string_view name, LoadedFile* out) {
      static_cast<EventTest*>(ctx)->loaded.emplace_back(name);
      out->found = 1;
      return Error::None;
    };
    sys->t.cg_load = [](void* ctx, const LoadedFile&, CgImage** out) {
      auto& self = *static_cast<EventTest*>(ctx);
      self.image.palette = self.palette;
      self.image.palette_len = sizeof self.palette;
      *out = &self.image;
      return Error::None;
    };
    sys->t.asset_release = [](void*, CgImage*) { return Error::None; };
    // A movie without frames sets its palette and ends, so presenter tests need no frame data.
    file = movie(0, 320, 240);
  }
  CgImage image;
  uint8_t palette[1024] = {};
  std::vector<std::string> loaded;
};

TEST_F(EventTest, TheFirstEntryWithAFlagIsShown) {
  const PallowenEventRecord ev{{{"a", "", 10}, {"b", "", 11}}, 5};
  // Value 2 makes the entry a movie: b.mdd is opened after its two pictures are loaded. Flag 10 is
  // still unset, so entry a is skipped.
  ASSERT_EQ(pallowen_flag_or(sys->memory, 11, 2), Error::None);
  pixel(0, 3, 3) = 77;
  band = 9;
  d.schedule.pending_event = &ev;
  ASSERT_EQ(pallowen_update_events(d), Error::None);
  EXPECT_EQ(loaded, (std::vector<std::string>{"ev11.gpx", "b.gpx"}));
  EXPECT_EQ(opened, std::vector<std::string>{"b.mdd"});
  EXPECT_EQ(d.schedule.pending_event, nullptr);
  EXPECT_EQ(d.event_busy, 0);
  EXPECT_EQ(band, 9);
  EXPECT_EQ(pixel(0, 3, 3), 77);  // the screen is restored

  // Flag value 1: a picture; none set: nothing.
  loaded.clear();
  opened.clear();
  ASSERT_EQ(pallowen_flag_or(sys->memory, 10, 1), Error::None);
  d.schedule.pending_event = &ev;
  ASSERT_EQ(pallowen_update_events(d), Error::None);
  // Flag 11 still holds 2 from the first half, so both entries are presented in list order, a as a
  // picture and then b.
  EXPECT_EQ(loaded, (std::vector<std::string>{"a.gpx", "ev11.gpx", "b.gpx"}));
  const PallowenEventRecord none{{{"c", "", 12}}, 5};
  loaded.clear();
  d.schedule.pending_event = &none;
  ASSERT_EQ(pallowen_update_events(d), Error::None);
  EXPECT_TRUE(loaded.empty());
}

}  // namespace
}  // namespace kz3::testing
