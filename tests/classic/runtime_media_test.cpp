// The classic runtime's sound and pictures on a launched runtime: music
// files and CD-DA tracks on the mixer's music group, its fade and volume;
// BMP pictures into the planes (position, colour tables, both encodings,
// damaged files that never write outside the picture) and TrueType glyphs.
#include <algorithm>

#include "runtime_support.h"

namespace kz3::testing {
namespace {

// A short 16-bit mono PCM WAV.
Bytes wav_bytes(size_t frames = 4410) {
  Bytes b;
  const auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const auto u16 = [&](uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  const auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  tag("RIFF");
  u32(static_cast<uint32_t>(36 + 2 * frames));
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);
  u16(1);
  u32(44100);
  u32(88200);
  u16(2);
  u16(16);
  tag("data");
  u32(static_cast<uint32_t>(2 * frames));
  for (size_t i = 0; i < frames; ++i) u16(static_cast<uint16_t>((i % 100) * 300));
  return b;
}

class ClassicAudio : public ::testing::Test {
 protected:
  void launch() {
    if (!g_ready) g.put("START.MES", {1});
    g_ready = true;
    l = std::make_unique<ClassicLaunch>(g.root);
    ASSERT_TRUE(l->ok());
    ASSERT_EQ(l->host().audio_open, 1) << "the dummy audio device did not open";
  }
  void TearDown() override { l.reset(); }
  void command(ClassicAudioTag tag, uint16_t value = 0, std::string_view file = {}) {
    AudioCommand c;
    c.tag = tag;
    c.value = value;
    c.file = file;
    ClassicMachine& m = l->machine();
    m.hooks.play_audio(&m, c);
  }
  AudioStream* music() { return l->host().sound.load(); }
  AudioBus& bus() { return l->host().mixer.buses[0]; }

  ClassicGameFolder g;
  bool g_ready = false;
  std::unique_ptr<ClassicLaunch> l;
};

TEST_F(ClassicAudio, Tracks) {
  g.put("START.MES", {1});
  g_ready = true;
  g.put("cdda/track0.wav", wav_bytes());
  g.put("cdda/track100.wav", wav_bytes());
  g.put("cdda/Track7.Ogg", wav_bytes());  // read by the name only
  g.put("cdda/TRACK07.WAV", wav_bytes());
  launch();
  for (uint16_t track : {0, 100, 8}) {
    command(ClassicAudioTag::PlayTrack, track);
    EXPECT_EQ(music(), nullptr) << track;
  }
  command(ClassicAudioTag::PlayTrack, 7);  // TRACK7.WAV is missing: TRACK7.OGG
  ASSERT_NE(music(), nullptr);
  EXPECT_TRUE(audio_stream_playing(*music()));
  command(ClassicAudioTag::Stop);
  EXPECT_EQ(music(), nullptr);
}

TEST_F(ClassicAudio, FilesAndTheirContent) {
  g.put("START.MES", {1});
  g_ready = true;
  g.put("SHORT.SND", {'R', 'I', 'F'});
  g.put("TEXT.SND", text_bytes("not a sound at all"));
  g.put("ONE.WAV", wav_bytes());
  g.put("TWO.WAV", wav_bytes(8820));
  launch();
  command(ClassicAudioTag::PlayFile, 0, "SHORT.SND");
  EXPECT_EQ(music(), nullptr);
  command(ClassicAudioTag::PlayFile, 0, "TEXT.SND");
  EXPECT_EQ(music(), nullptr);
  command(ClassicAudioTag::PlayFile, 0, "MISSING.WAV");
  EXPECT_EQ(music(), nullptr);
  command(ClassicAudioTag::PlayFile, 0, "one.wav");
  AudioStream* first = music();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->info.frames, 4410);
  command(ClassicAudioTag::PlayFile, 0, "TWO.WAV");
  ASSERT_NE(music(), nullptr);
  EXPECT_EQ(music()->info.frames, 8820);
  // One voice of the music group plays: the first stream was stopped.
  const int playing = static_cast<int>(std::count_if(
      std::begin(bus().voices), std::end(bus().voices),
      [](const MixerVoice& v) { return v.source != nullptr; }));
  EXPECT_EQ(playing, 1);
  command(ClassicAudioTag::Nothing);
  EXPECT_NE(music(), nullptr);
}

TEST_F(ClassicAudio, FadeAndVolume) {
  launch();
  bus().sample_rate = 44100;
  bus().volume = 0.5f;
  command(ClassicAudioTag::FadeOut);
  EXPECT_EQ(bus().fade_length, 35280u);
  EXPECT_EQ(bus().fade_position, 0u);
  EXPECT_EQ(bus().fade_from, 0.5f);
  EXPECT_EQ(bus().fade_to, 0.0f);
  EXPECT_EQ(bus().stop_after_fade, 1);
  EXPECT_EQ(bus().fading.load(), 1);
  command(ClassicAudioTag::SetVolume, 150);
  EXPECT_EQ(bus().fading.load(), 0);
  EXPECT_EQ(bus().volume, 1.0f);
  command(ClassicAudioTag::SetVolume, 25);
  EXPECT_EQ(bus().volume, 0.25f);
  EXPECT_EQ(l->host().mixer.locks, 0u);  // every lock given back
}

// --- BMP pictures -----------------------------------------------------------------------------

struct Bmp {
  int32_t width = 4, height = 2;
  uint16_t bits = 8;
  uint32_t compression = 0;
  int32_t res_x = 0, res_y = 0;
  uint32_t used = 0;
  Bytes table;   // the colour table as stored (B, G, R, reserved)
  Bytes pixels;  // as stored
  bool file_header = true;

  Bytes bytes() const {
    Bytes info(40, 0);
    store_le32(info.data(), 40);
    store_le32(info.data() + 4, static_cast<uint32_t>(width));
    store_le32(info.data() + 8, static_cast<uint32_t>(height));
    store_le16(info.data() + 12, 1);
    store_le16(info.data() + 14, bits);
    store_le32(info.data() + 16, compression);
    store_le32(info.data() + 24, static_cast<uint32_t>(res_x));
    store_le32(info.data() + 28, static_cast<uint32_t>(res_y));
    store_le32(info.data() + 32, used);
    Bytes b;
    if (file_header) {
      b = {'B', 'M'};
      b.resize(14, 0);
      store_le32(b.data() + 10, static_cast<uint32_t>(14 + 40 + table.size()));
    }
    b.insert(b.end(), info.begin(), info.end());
    b.insert(b.end(), table.begin(), table.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
  }
};

class ClassicBmp : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(classic_planes_init(p, {}), Error::None); }
  void TearDown() override { classic_free_buffers(p); }
  ClassicImageResult decode(const Bytes& b, uint32_t plane = 1, bool take_palette = true) {
    ClassicImageRequest r;
    r.bytes = b;
    r.planes = &p;
    r.plane = plane;
    r.take_palette = take_palette ? 1 : 0;
    ClassicImageResult out;
    EXPECT_EQ(classic_decode_bmp(nullptr, r, &out), Error::None);
    return out;
  }
  uint8_t at(uint32_t plane, int x, int y) const { return p.planes[plane][y * 640 + x]; }
  size_t nonzero(uint32_t plane) const {
    return static_cast<size_t>(std::count_if(p.planes[plane], p.planes[plane] + 409600,
                                             [](uint8_t v) { return v != 0; }));
  }
  ClassicPlanes p;
};

TEST_F(ClassicBmp, PositionFromTheResolutionFields) {
  struct Case {
    int32_t rx, ry;
    uint16_t want_x, want_y;
  };
  const Case cases[] = {{100, 50, 100, 50}, {600, 50, 0, 0}, {-1, 5, 0, 0}, {440, 380, 440, 380},
                        {440, 381, 0, 0}};
  for (const Case& c : cases) {
    Bmp b;
    b.width = 200;
    b.height = 100;
    b.res_x = c.rx;
    b.res_y = c.ry;
    b.used = 1;
    b.table = {0, 0, 0, 0};
    b.pixels.assign(200 * 100, 0);
    const ClassicImageResult r = decode(b.bytes());
    EXPECT_EQ(r.drawn, 1);
    EXPECT_EQ(r.x, c.want_x) << c.rx << "," << c.ry;
    EXPECT_EQ(r.y, c.want_y) << c.rx << "," << c.ry;
    EXPECT_EQ(r.width, 200);
    EXPECT_EQ(r.height, 100);
  }
}

TEST_F(ClassicBmp, ColourTablesAndRows) {
  // 4 bits, colours-used 0: a table of 16 entries (64 bytes); a bare info
  // header, the pixels right after the table; bottom-up rows.
  Bmp b;
  b.bits = 4;
  b.file_header = false;
  b.table.assign(64, 0);
  b.table[4 * 15 + 0] = 0xEF;  // entry 15: blue, green, red
  b.table[4 * 15 + 1] = 0xCD;
  b.table[4 * 15 + 2] = 0xAB;
  b.pixels = {0x12, 0x3F, 0, 0,   // bottom row: 1 2 3 15
              0x45, 0x67, 0, 0};  // top row: 4 5 6 7
  const ClassicImageResult r = decode(b.bytes());
  ASSERT_EQ(r.drawn, 1);
  EXPECT_EQ(at(1, 0, 0), 4);
  EXPECT_EQ(at(1, 3, 0), 7);
  EXPECT_EQ(at(1, 0, 1), 1);
  EXPECT_EQ(at(1, 3, 1), 15);
  const auto* pal = reinterpret_cast<const uint8_t*>(p.palette256);
  EXPECT_EQ(pal[4 * 15], 0xAB);
  EXPECT_EQ(pal[4 * 15 + 1], 0xCD);
  EXPECT_EQ(pal[4 * 15 + 2], 0xEF);
  EXPECT_EQ(pal[4 * 15 + 3], 255);
  EXPECT_EQ(p.palette16[15], 0xCAE);
  EXPECT_EQ(p.full_colour, 1);
  // Entries past the table keep the start palette.
  EXPECT_EQ(p.palette256[200], kClassicDefaultPalette256[200]);
  // Top-down: a negative height.
  Bmp t = b;
  t.height = -2;
  decode(t.bytes(), 2);
  EXPECT_EQ(at(2, 0, 0), 1);
  EXPECT_EQ(at(2, 0, 1), 4);
}

TEST_F(ClassicBmp, Refused) {
  struct Case {
    const char* what;
    void (*change)(Bmp&);
  };
  const Case cases[] = {
      {"4 bits, compression 2", [](Bmp& b) { b.bits = 4, b.compression = 2; }},
      {"24 bits", [](Bmp& b) { b.bits = 24; }},
      {"width 0", [](Bmp& b) { b.width = 0; }},
      {"width 4,097", [](Bmp& b) { b.width = 4097; }},
      {"height 0", [](Bmp& b) { b.height = 0; }},
      {"height -4,097", [](Bmp& b) { b.height = -4097; }},
      {"a table past the end", [](Bmp& b) { b.used = 200, b.table.resize(100), b.pixels.clear(); }},
      // 1,078 bytes whose pixel offset is 1,078: the pixels begin at the end.
      {"no pixels after the table", [](Bmp& b) { b.pixels.clear(); }},
  };
  for (const Case& c : cases) {
    Bmp b;
    b.table.assign(1024, 0);
    b.pixels.assign(8, 1);
    c.change(b);
    const ClassicImageResult r = decode(b.bytes());
    EXPECT_EQ(r.drawn, 0) << c.what;
    EXPECT_EQ(r.width, 0) << c.what;
  }
  EXPECT_EQ(decode(Bytes(39, 'B')).drawn, 0);
  EXPECT_EQ(nonzero(1), 0u);
  EXPECT_EQ(p.full_colour, 0);
}

TEST_F(ClassicBmp, RunLengthStaysInsideThePicture) {
  Bmp b;
  b.width = 4;
  b.height = 4;
  b.compression = 1;
  b.used = 1;
  b.table = {0, 0, 0, 0};
  b.pixels = {
      10, 9,      // a run of 10 stops at the line's end
      0, 0,       // end of line
      0, 3, 1, 2, 3, 0,  // three literal bytes and a pad
      0, 2, 0, 200,      // a delta past the last row ends the picture
      5, 7};
  decode(b.bytes());
  // Bottom-up: stored row 0 is plane line 3.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(at(1, x, 3), 9) << x;
  EXPECT_EQ(at(1, 0, 2), 1);
  EXPECT_EQ(at(1, 2, 2), 3);
  EXPECT_EQ(nonzero(1), 7u);  // nothing else, nothing after the delta
  // A literal longer than the line writes only the line.
  Bmp lit = b;
  lit.pixels = {0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 1};
  ClassicPlanes& q = p;
  std::fill(q.planes[2], q.planes[2] + 409600, 0);
  decode(lit.bytes(), 2);
  EXPECT_EQ(nonzero(2), 4u);
  EXPECT_EQ(at(2, 4, 3), 0);
}

TEST_F(ClassicBmp, RowsPastTheDataStayZero) {
  Bmp b;
  b.width = 640;
  b.height = 400;
  b.used = 2;
  b.table = {0, 0, 0, 0, 255, 255, 255, 0};
  b.pixels.assign(640 * 400, 1);
  Bytes bytes = b.bytes();
  bytes.resize(1000);  // 62 bytes of headers and table, then 938 of pixels
  const ClassicImageResult r = decode(bytes);
  ASSERT_EQ(r.drawn, 1);
  EXPECT_EQ(at(1, 639, 399), 1);  // the bottom row, whole
  EXPECT_EQ(at(1, 297, 398), 1);  // the next one as far as the data goes
  EXPECT_EQ(at(1, 298, 398), 0);
  EXPECT_EQ(nonzero(1), 938u);
}

// --- TrueType glyphs ------------------------------------------------------------------------

TEST(ClassicGlyphs, HalfAndFullWidthCells) {
  ClassicGameFolder g;
  g.put("START.MES", {1});
  ClassicLaunch::Options o;
  o.text_scale = 15.0f / 16.0f;
  ClassicLaunch l(g.root, o);
  ASSERT_TRUE(l.ok());
  ASSERT_EQ(l.host().fonts.point_size, 15);
  ClassicPlanes& p = l.machine().planes;
  const auto width_of = [&](uint32_t plane) {
    int lo = 640, hi = -1;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 640; ++x)
        if (p.planes[plane][y * 640 + x]) lo = std::min(lo, x), hi = std::max(hi, x);
    return hi < lo ? 0 : hi - lo + 1;
  };
  ClassicMachine& m = l.machine();
  m.text.draw_text(&l.host(), p, 1, 10, 0, 'W', false, 0x1F);
  EXPECT_GT(width_of(1), 0);
  EXPECT_LE(width_of(1), 7);
  EXPECT_EQ(p.planes[1][5 * 640 + 13] & 0xF0, 0);  // 16 colours: four bits
  m.text.draw_text(&l.host(), p, 2, 10, 0, 'W', true, 3);
  EXPECT_GT(width_of(2), 7);
  p.changed = 0;
  m.text.draw_text(&l.host(), p, 0, 630, 390, 'W', true, 3);  // clipped at the edges
  EXPECT_EQ(p.changed, 1);
  m.text.draw_text(&l.host(), p, 4, 0, 0, 'W', true, 3);    // no plane 4
  m.text.draw_text(&l.host(), p, 3, -8, -8, 0xD800, true, 3);  // no such character
  EXPECT_EQ(std::count(p.planes[3], p.planes[3] + 409600, 0), 409600);
}

}  // namespace
}  // namespace kz3::testing
