// kz3-mkdemo's files: the start script byte for byte, the menu script's
// encoder, G24 pictures through the library's decoder, WAV sounds through
// libsndfile, and the written folders read back through the archive reader.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "arc_pack.h"
#include "demo.h"
#include "demo_brenn95.h"
#include "demo_script.h"
#include "file_util.h"
#include "assets/cg/cg.h"
#include "lzss_pack.h"
#include "media.h"
#include "support/file_tree.h"

namespace kz3::tools {
namespace {

using kz3::testing::make_temp_folder;
using kz3::testing::remove_tree;

// The expected bytes are written out by hand instead of being built with the encoder, so a change
// in the encoder cannot alter both sides of the comparison. In this script, parameter byte 01
// precedes a string ended by 00, 02 precedes a number ended by FF, and a final 00 closes the
// parameter list.
TEST(DemoScript, StartMesEveryByte) {
  const std::vector<uint8_t> want = {
      // sys 8 ["BG.G24"]
      0x0B, 0x08, 0xFF, 0x01, 0x42, 0x47, 0x2E, 0x47, 0x32, 0x34, 0x00, 0x00,
      // STR "Hello, world."
      0x02, 0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x2C, 0x20, 0x77, 0x6F, 0x72, 0x6C, 0x64, 0x2E, 0x00,
      // sys 11 [0]
      0x0B, 0x0B, 0xFF, 0x02, 0x00, 0xFF, 0x00,
      // sys 5 [4, "SE01.WAV", 0]
      0x0B, 0x05, 0xFF, 0x02, 0x04, 0xFF, 0x01, 0x53, 0x45, 0x30, 0x31, 0x2E, 0x57, 0x41, 0x56,
      0x00, 0x02, 0x00, 0xFF, 0x00,
      // sys 11 [80]
      0x0B, 0x0B, 0xFF, 0x02, 0x50, 0xFF, 0x00,
      // sys 4 [1, 1]
      0x0B, 0x04, 0xFF, 0x02, 0x01, 0xFF, 0x02, 0x01, 0xFF, 0x00,
      // end
      0x00};
  // A miscounted byte in the table stops the test here, before offset 0x26 is used below: the
  // statements take 12 + 15 + 7 + 20 + 7 + 10 bytes and the end byte makes 72.
  ASSERT_EQ(want.size(), 72u);
  EXPECT_EQ(demo_start_mes(4, kDemoLine), want);
  std::vector<uint8_t> other = want;
  // Offset 0x26 is 38: the first three statements fill bytes 0 to 33, and sys 5 puts 0B 05 FF 02
  // at 34 to 37 before its first number. The first argument of demo_start_mes changes that byte
  // alone.
  other[0x26] = 0x06;
  EXPECT_EQ(demo_start_mes(6, kDemoLine), other);
  // Literal packing adds one flag byte per group of eight, so 72 bytes form 9 groups and give 72 +
  // 9 = 81.
  EXPECT_EQ(lzss_pack_literal(want).size(), 81u);
}

// Each case builds its script with a fresh writer, so jump targets count from the start of that
// case's own bytes. The lambdas capture nothing, which is what lets them convert to the plain
// function pointer in Case.
TEST(DemoScript, EncoderStatements) {
  struct Case {
    const char* what;
    std::vector<uint8_t> (*build)();
    std::vector<uint8_t> want;
  };
  // Numbers take the shortest form that cannot be mistaken for an operator: 2 is a single byte,
  // 0xE0 needs F1 and two bytes, and 0x12345 needs F2 and four, low byte first. FF ends an
  // expression, and operators such as E9 and EF follow their operands.
  const Case cases[] = {
      {"set A = 2", [] { MesWriter w; w.set_var16(0, mes_num(2)); return w.finish(); },
       {0x04, 0x00, 0x02, 0xFF, 0x00}},
      {"flags |= 0x8000",
       [] {
         MesWriter w;
         w.set_sysvar16(2, {mes_or(mes_sysvar16(2), mes_num(0x8000))});
         return w.finish();
       },
       {0x07, 0x02, 0xFF, 0x00, 0x02, 0xA0, 0x00, 0xF1, 0x00, 0x80, 0xE9, 0xFF, 0x00}},
      {"constants that are operator bytes",
       [] { MesWriter w; w.set_var16(1, mes_num(0xE0)); w.set_var16(1, mes_num(0x12345)); return w.finish(); },
       {0x04, 0x01, 0xF1, 0xE0, 0x00, 0xFF, 0x00, 0x04, 0x01, 0xF2, 0x45, 0x23, 0x01, 0x00, 0xFF, 0x00}},
      {"defproc and a jump back",
       [] {
         // The procedure header takes bytes 0 to 6, its body 7 to 11 and its closing 00 byte 12,
         // so the header's four-byte target is 0D, the first byte after the procedure. The jump's
         // target is 0 because top was placed before anything was written. In the next case a
         // label that is never placed makes finish return an empty script.
         MesWriter w;
         const auto top = w.label();
         w.place(top);
         w.defproc_begin(32);
         w.set_var16(0, mes_num(1));
         w.defproc_end();
         w.jz(mes_eq(mes_var16(1), mes_num(0)), top);
         w.menuexec();
         w.end();
         return w.finish();
       },
       {0x12, 0x20, 0xFF, 0x0D, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01, 0xFF, 0x00, 0x00,
        0x09, 0x80, 0x01, 0x00, 0xEF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x13, 0x00}},
      {"an unplaced label", [] { MesWriter w; w.jmp(w.label()); return w.finish(); }, {}},
      // vexa's column has only the 4-bit wrapping flag statement, with the
      // same operands.
      {"a flag byte in vexa's column",
       [] {
         // The index 10 takes two bytes here, 0A 00, unlike the one-byte index of set_var16; the
         // value expression and the closing 00 follow as usual.
         MesWriter w(mes_opcodes_of(kVmOpcodesC));
         w.set_flag(10, mes_num(1));
         return w.finish();
       },
       {0x03, 0x0A, 0x00, 0x01, 0xFF, 0x00}},
      {"bare text", [] { MesWriter w; w.text("Hi."); w.end(); return w.finish(); },
       {'H', 'i', '.', 0x00, 0x00}},
  };
  // EXPECT keeps the loop going after a mismatch, so one run reports every statement that is
  // encoded wrongly, by name.
  for (const Case& c : cases) EXPECT_EQ(c.build(), c.want) << c.what;
}

// The script is searched for fragments and not compared whole, so its wording and layout may grow
// as long as these statements remain. The mask 0x4000 must come out as F1 00 40, which shows that
// it is taken from the facts passed in.
TEST(DemoScript, MenuScriptUsesTheGivenFacts) {
  MenuScriptFacts f;
  f.interrupt_mask = 0x4000;
  const std::vector<uint8_t> mes = demo_menu_mes(f);
  ASSERT_FALSE(mes.empty());
  EXPECT_EQ(mes.back(), 0x00);
  // This finds the bytes at any offset and says nothing about their order in the script, so each
  // piece has to be long enough not to match by chance.
  auto has = [&](std::vector<uint8_t> piece) {
    return std::search(mes.begin(), mes.end(), piece.begin(), piece.end()) != mes.end();
  };
  EXPECT_TRUE(has({0x07, 0x02, 0xFF, 0x00, 0x02, 0xA0, 0x00, 0xF1, 0x00, 0x40, 0xE9, 0xFF}));
  for (const char* text : {"Choose: first or second", "Second is marked.", "You chose second.",
                           "You chose first."}) {
    // The leading 02 is the text statement's opcode, and the + 1 below takes in the terminating
    // zero. Together they make the search match the complete line and not a part of a longer one.
    std::vector<uint8_t> s = {0x02};
    s.insert(s.end(), text, text + std::strlen(text) + 1);
    EXPECT_TRUE(has(s)) << text;
  }
  EXPECT_TRUE(has({0x0B, 0x04, 0xFF, 0x02, 0x00, 0xFF, 0x02, 0x02, 0xFF, 0x00}));  // load 2
  EXPECT_TRUE(has({0x0B, 0x04, 0xFF, 0x02, 0x01, 0xFF, 0x02, 0x03, 0xFF, 0x00}));  // save 3
  // These are the headers of eight procedure definitions: opcode 12, the number, FF. The unary
  // plus turns the uint8_t into an int, so a failure prints 32 and not a space character.
  for (uint8_t proc = 32; proc <= 39; ++proc) EXPECT_TRUE(has({0x12, proc, 0xFF})) << +proc;
}

// The caller owns the returned image and must pass it to cg_free. A failed decode is recorded with
// EXPECT, because ASSERT cannot be used in a function that returns a value, and gives nullptr;
// callers therefore check for null before they touch the image.
CgImage* decode_g24(const std::vector<uint8_t>& file) {
  Result<CgDecodeResult> r = gxx_decode(Allocator{}, file, 24, false, CgDiagHook{});
  EXPECT_TRUE(r.ok()) << error_name(r.error);
  return r.ok() ? r.value.image : nullptr;
}

// Decoded pixels are four bytes each with no padding between rows, and row 0 is the top one. The
// cast widens y before the multiplication, and the pointer is valid only until the image is freed.
const uint8_t* pixel(const CgImage* im, uint32_t x, uint32_t y) {
  return im->pixels + (static_cast<size_t>(y) * im->width + x) * 4;
}

TEST(DemoMedia, G24RoundTripsThroughTheDecoder) {
  // 3 x 2: rows padded to 12 bytes, stored bottom row first.
  const std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  // Both packings must decode to the same picture, since the packing changes only how the padded
  // rows are compressed.
  for (G24Packing p : {G24Packing::Literal, G24Packing::Runs}) {
    CgImage* im = decode_g24(g24_write(5, 6, 3, 2, rgb, p));
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->x, 5u);
    EXPECT_EQ(im->y, 6u);
    ASSERT_EQ(im->width, 3u);
    ASSERT_EQ(im->height, 2u);
    for (uint32_t i = 0; i < 6; ++i) {
      // The index counts pixels from the top left: i = 4 is x 1, y 1 and expects 13, 14, 15. If
      // the stored bottom-first rows were not turned round, or the row padding were read as
      // pixels, these values would be shifted.
      const uint8_t* px = pixel(im, i % 3, i / 3);
      EXPECT_EQ(px[0], rgb[i * 3]);
      EXPECT_EQ(px[1], rgb[i * 3 + 1]);
      EXPECT_EQ(px[2], rgb[i * 3 + 2]);
      EXPECT_EQ(px[3], 255);
    }
    EXPECT_EQ(cg_free(im), Error::None);
  }
}

TEST(DemoMedia, DemoPictures) {
  // Eight header bytes hold position 0, 0 and size 1 x 1 as 16-bit numbers. Then come flag FF and
  // four literals: three bytes for the single pixel and one that pads the row to four.
  EXPECT_EQ(demo_dummy_g24(), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01,
                                                    0x00, 0xFF, 0x00, 0x00, 0x00, 0x00}));
  const std::vector<uint8_t> bg = demo_bg_g24();
  // The unpacked rows take 640 * 480 * 3 = 921,600 bytes, and literals would add a flag for every
  // eight. A reference covers up to 18 bytes with two, which is how the file gets below this
  // limit.
  EXPECT_LT(bg.size(), 200000u);  // runs, not literals
  CgImage* im = decode_g24(bg);
  ASSERT_NE(im, nullptr);
  ASSERT_EQ(im->width, 640u);
  ASSERT_EQ(im->height, 480u);
  struct Probe {
    uint32_t x, y;
    uint8_t r, g, b;
  };
  // The block covers x 448 to 575 and y 320 to 447, 128 pixels each way. The probes take its
  // centre, two opposite corners and one point just outside each of its four sides, so an edge off
  // by one pixel is caught.
  const Probe probes[] = {{100, 300, 32, 64, 128}, {512, 384, 200, 40, 40}, {448, 320, 200, 40, 40},
                          {575, 447, 200, 40, 40}, {447, 320, 32, 64, 128}, {576, 447, 32, 64, 128},
                          {448, 319, 32, 64, 128}, {448, 448, 32, 64, 128}, {0, 0, 32, 64, 128},
                          {639, 479, 32, 64, 128}};
  for (const Probe& p : probes) {
    const uint8_t* px = pixel(im, p.x, p.y);
    EXPECT_EQ(px[0], p.r) << p.x << "," << p.y;
    EXPECT_EQ(px[1], p.g) << p.x << "," << p.y;
    EXPECT_EQ(px[2], p.b) << p.x << "," << p.y;
  }
  EXPECT_EQ(cg_free(im), Error::None);
}

// libsndfile reads the WAV from memory.
struct MemoryFile {
  // The bytes are borrowed: the vector has to outlive the sound handle that reads through this
  // struct.
  const std::vector<uint8_t>* bytes;
  // The seek, read and tell callbacks share this position.
  sf_count_t at = 0;
};

TEST(DemoMedia, SoundReadsBackThroughLibsndfile) {
  const std::vector<uint8_t> wav = demo_se_wav();
  // The sound is a quarter of a second: 11,025 samples of two bytes at 44,100 Hz, after a 44-byte
  // header.
  ASSERT_EQ(wav.size(), 44u + 11025u * 2u);
  MemoryFile mf{&wav};
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* u) -> sf_count_t {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(u)->bytes->size());
  };
  io.seek = [](sf_count_t off, int whence, void* u) -> sf_count_t {
    auto* m = static_cast<MemoryFile*>(u);
    // The offset counts from the start, the current position or the end. The result is stored
    // without clamping; the read callback below deals with a position past the end.
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at
                                                   : static_cast<sf_count_t>(m->bytes->size());
    m->at = base + off;
    return m->at;
  };
  io.read = [](void* ptr, sf_count_t n, void* u) -> sf_count_t {
    auto* m = static_cast<MemoryFile*>(u);
    const sf_count_t left = static_cast<sf_count_t>(m->bytes->size()) - m->at;
    // The count is limited to what is left, so a request for 100 bytes with 44 left returns 44,
    // and a position past the end gives 0 instead of a negative count.
    const sf_count_t k = std::max<sf_count_t>(0, std::min(n, left));
    std::memcpy(ptr, m->bytes->data() + m->at, static_cast<size_t>(k));
    m->at += k;
    return k;
  };
  // The handle is opened for reading, so this callback accepts nothing.
  io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
  io.tell = [](void* u) -> sf_count_t { return static_cast<MemoryFile*>(u)->at; };
  // libsndfile expects a cleared format field when it opens a file for reading, and it fills the
  // struct from the header.
  SF_INFO info{};
  SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &mf);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.samplerate, 44100);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.frames, 11025);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  std::vector<short> s(11025);
  EXPECT_EQ(sf_read_short(f, s.data(), 11025), 11025);
  sf_close(f);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[25], 8000);  // round(8000 sin(2 pi 440 25 / 44100)), the first peak
  // One sample into the wave the value is 8000 * sin(2 pi * 440 / 44100), about 501.2, which
  // rounds to 501.
  EXPECT_EQ(s[1], 501);
  // The last sample follows the same formula as the rest, so the tone is not faded out.
  EXPECT_EQ(s[11024], static_cast<short>(std::lround(8000 * std::sin(2 * M_PI * 440 * 11024 / 44100.0))));
  int peak = 0;
  for (short v : s) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_EQ(peak, 8000);
}

TEST(DemoFolders, WrittenAndReadBack) {
  const std::string out = make_temp_folder("kz3-demo-");
  // Four arbitrary bytes stand in for a font, which is enough because the font only has to arrive
  // as an identical copy.
  const std::string font = out + "/font.ttf";
  std::string error;
  ASSERT_TRUE(write_file_replace(font, std::vector<uint8_t>{'f', 'o', 'n', 't'}, &error));
  // demo_write reports success as an empty string and failure as a message, so comparing with ""
  // prints the reason.
  ASSERT_EQ(demo_write(out + "/demo", font), "");
  std::vector<uint8_t> copied;
  ASSERT_TRUE(read_file(out + "/demo/" + kDemoFontPath, &copied, &error)) << error;
  EXPECT_EQ(copied, (std::vector<uint8_t>{'f', 'o', 'n', 't'}));
  struct Want {
    const char* demo;
    const char* title;
    // The value expected at offset 0x26 of the start script. It is not used in the menu demo's
    // row, where line is null.
    uint8_t se_sub;
    size_t pictures;
    const char* line;  // of the script (the first demo's)
    const char* waitline;  // of the input file
    // The packed size depends on the line: 72 bytes pack to 81. The Japanese line has 18 bytes
    // instead of 13, which makes 77, and ten flag bytes bring that to 87.
    size_t packed;  // START.MES in the archive
  };
  // vorimel-ja: 風鈴, こんにちは、世界。 in Shift-JIS; UTF-8 in the input file.
  const char* const sjis_line =
      "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd\x81\x41\x90\xa2\x8a\x45\x81\x42";
  const Want wants[] = {
      {"vorimel", "VORIMEL", 4, 3, kDemoLine, "waitline Hello, world.\n", 81},
      {"tesparole", "TESPAROLE", 6, 4, kDemoLine, "waitline Hello, world.\n", 81},
      {"sirenhal", "SIRENHAL", 6, 3, kDemoLine, "waitline Hello, world.\n", 81},
      {"vorimel-ja", "\x95\x97\x97\xe9", 4, 3, sjis_line,
       "waitline \xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf\xe3\x80\x81"
       "\xe4\xb8\x96\xe7\x95\x8c\xe3\x80\x82\n",
       87},
      {"vorimel-menu", "VORIMEL", 0, 3, nullptr, "waitline Choose: first or second\n", 0}};
  for (const Want& w : wants) {
    const std::string base = out + "/demo/" + w.demo;
    for (const char* sub : {"/game", "/save", "/log"}) {
      struct stat st;
      EXPECT_TRUE(stat((base + sub).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << base << sub;
    }
    EXPECT_EQ(kz3::testing::read_file(base + "/game/KZ3WIN.INI"), demo_ini(w.title));
    EXPECT_EQ(demo_ini("VORIMEL"),
              "[CONFIG]\r\nTITLE=VORIMEL\r\n[FILE]\r\nMES=MES.ARC\r\nPIC=BG.ARC\r\nSE=SE.ARC\r\n");
    ArcListing l;
    std::vector<std::vector<uint8_t>> data;
    // The listing must show the packed size, while data holds the script already unpacked. The
    // picture and sound archives below are read with the fourth argument true and must give back
    // exactly the generated files.
    ASSERT_EQ(arc_read_file(base + "/game/MES.ARC", 12, true, false, &l, &data), "") << w.demo;
    ASSERT_EQ(l.entries.size(), 3u);
    EXPECT_EQ(l.width, 12u);
    EXPECT_TRUE(l.size_first);
    EXPECT_EQ(l.entries[0].name, "START.MES");
    // The menu demo has no fixed line, so its start script is not compared here;
    // DemoScript.MenuScriptUsesTheGivenFacts looks at that encoder's output.
    if (w.line) {
      EXPECT_EQ(l.entries[0].size, w.packed) << w.demo;
      EXPECT_EQ(data[0], demo_start_mes(w.se_sub, w.line)) << w.demo;
    }
    // The second script is the single end byte 00.
    EXPECT_EQ(data[1], std::vector<uint8_t>{0});
    ASSERT_EQ(arc_read_file(base + "/game/BG.ARC", 12, true, true, &l, &data), "") << w.demo;
    ASSERT_EQ(l.entries.size(), w.pictures) << w.demo;
    EXPECT_EQ(data[0], demo_bg_g24());
    // The picture count decides the last name: the demo with four pictures ends with SYSPT.G24 and
    // those with three end with DUMMY2.G24.
    EXPECT_EQ(l.entries.back().name, w.pictures == 4 ? "SYSPT.G24" : "DUMMY2.G24");
    ASSERT_EQ(arc_read_file(base + "/game/SE.ARC", 12, true, true, &l, &data), "") << w.demo;
    ASSERT_EQ(l.entries.size(), 3u);
    EXPECT_EQ(l.entries[0].name, "SE01.WAV");
    EXPECT_EQ(data[0], demo_se_wav());
    // That is two bytes more than the 44-byte header size checked for the main sound, room for one
    // 16-bit sample.
    EXPECT_EQ(data[1].size(), 46u);
    const std::string input = kz3::testing::read_file(base + "/input.txt");
    EXPECT_NE(input.find("expect-exit 0"), std::string::npos) << w.demo;
    EXPECT_NE(input.find(w.waitline), std::string::npos) << w.demo;
  }
  EXPECT_EQ(kz3::testing::read_file(out + "/demo/tesparole/game/syspt_m.msk"),
            std::string(16, '\0'));
  // Writing again keeps what the save folders hold.
  ASSERT_TRUE(write_file_replace(out + "/demo/vorimel/save/FLAG01", std::vector<uint8_t>{1, 2}, &error));
  ASSERT_EQ(demo_write(out + "/demo", font), "");
  EXPECT_EQ(kz3::testing::read_file(out + "/demo/vorimel/save/FLAG01"), std::string("\x01\x02"));
  // Without the font nothing is written and the message says what to install.
  const std::string why = demo_write(out + "/other", out + "/no-font.ttf");
  EXPECT_NE(why.find("fonts-dejavu-core"), std::string::npos) << why;
  // A missing font has to be noticed before the first folder is created, so not even an empty
  // target folder may remain.
  EXPECT_TRUE(kz3::testing::list_dir(out).count("other") == 0);
  remove_tree(out);
}

// The brenn95 demo's files: the settings the runtime reads, the picture's
// header (position in the resolution fields, colour count at 46), its
// palette and two bands, the seeded FLAG1 and the input file's wait.
TEST(DemoBrenn95, FilesAsTheRuntimeReadsThem) {
  const Demo d = demo_brenn95();
  // The result points into d.game_files, so d must stay alive and unchanged while it is used. The
  // return type is spelled out because a vector pointer and nullptr would not deduce to one type.
  auto file = [&](const std::string& name) -> const std::vector<uint8_t>* {
    for (const DemoFile& f : d.game_files)
      if (f.name == name) return &f.bytes;
    return nullptr;
  };
  const std::vector<uint8_t>* ini = file("KZ3WIN.INI");
  ASSERT_NE(ini, nullptr);
  const std::string settings(ini->begin(), ini->end());
  for (const char* line : {"[config]\r\n", "path=MES;CG\r\n", "startup=START.MES\r\n",
                           "tree=MES\r\n", "useplaybgm=1\r\n", "useplayse=1\r\n",
                           "useplayvoice=1\r\n", "useskipvoice=1\r\n", "[debug]\r\n",
                           "usecapskanalock=0\r\n", "userightbuttonskip=0\r\n"})
    EXPECT_NE(settings.find(line), std::string::npos) << line;
  const std::vector<uint8_t>* pic = file("CG/PIC.BMP");
  ASSERT_NE(pic, nullptr);
  ASSERT_EQ(*pic, demo_brenn95_picture());
  // Reads four bytes, low byte first. Each is widened to uint32_t before the shift, since a byte
  // of 0x80 or more shifted by 24 would not fit a signed int.
  auto u32 = [&](size_t at) {
    return uint32_t((*pic)[at]) | uint32_t((*pic)[at + 1]) << 8 | uint32_t((*pic)[at + 2]) << 16 |
           uint32_t((*pic)[at + 3]) << 24;
  };
  EXPECT_EQ((*pic)[0], 'B');
  EXPECT_EQ((*pic)[1], 'M');
  EXPECT_EQ(u32(18), 160u);
  EXPECT_EQ(u32(22), 80u);
  EXPECT_EQ((*pic)[28], 8);
  EXPECT_EQ(u32(38), 80u);
  EXPECT_EQ(u32(42), 40u);
  EXPECT_EQ(u32(46), 3u);
  const size_t pixels = u32(10);
  // The pixels start after the 14-byte file header, the 40-byte info header and three palette
  // entries of four bytes, at 66.
  EXPECT_EQ(pixels, 54u + 3 * 4);
  EXPECT_EQ(u32(54 + 4), 0x00FF0000u);  // colour 1: red (blue, green, red, 0)
  EXPECT_EQ(u32(54 + 8), 0x000000FFu);  // colour 2: blue
  // One byte per pixel and a width of 160, a multiple of four, mean that the rows need no padding.
  ASSERT_EQ(pic->size(), pixels + 160 * 80);
  // Columns 0 to 79 are the red band and 80 to 159 the blue one; these two bytes sit on either
  // side of the boundary.
  EXPECT_EQ((*pic)[pixels + 79], 1);
  EXPECT_EQ((*pic)[pixels + 80], 2);
  EXPECT_EQ((*pic)[pixels + 160 * 80 - 1], 2);
  const std::vector<uint8_t>* flag = file("FLAG1");
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(*flag, std::vector<uint8_t>(8192, 0));
  EXPECT_NE(file("MES/START.MES"), nullptr);
  EXPECT_NE(file("MES/KZ3WIN.EXE"), nullptr);
  // With its left top corner at 80, 40 the picture's red band covers x 80 to 159 and y 40 to 119,
  // so the point 100, 60 turns red once the picture is shown.
  EXPECT_NE(d.input.find("waitpixel 100 60 ff0000\n"), std::string::npos);
}

// SE.WAV as libsndfile reads it: 8-bit mono PCM at 11,025 Hz, 0.5 s of a
// square wave at +-0.5.
TEST(DemoBrenn95, TheEffectIsAHalfSecondSquareWave) {
  const Demo d = demo_brenn95();
  const std::vector<uint8_t>* wav = nullptr;
  for (const DemoFile& f : d.game_files)
    if (f.name == "CG/SE.WAV") wav = &f.bytes;
  ASSERT_NE(wav, nullptr);
  ASSERT_EQ(*wav, demo_brenn95_sound());
  const std::string dir = kz3::testing::make_temp_folder("kz3-se-");
  kz3::testing::write_file(dir + "/SE.WAV", std::string(wav->begin(), wav->end()));
  SF_INFO info{};
  SNDFILE* f = sf_open((dir + "/SE.WAV").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.samplerate, 11025);
  // Half of 11,025 samples is 5512.5, cut down to whole frames.
  ASSERT_EQ(info.frames, 5512);
  std::vector<float> s(5512);
  ASSERT_EQ(sf_readf_float(f, s.data(), 5512), 5512);
  sf_close(f);
  // The folder is removed before the samples are compared, because a failing ASSERT in the loop
  // leaves the test at once.
  remove_tree(dir);
  // The level changes every 25 samples, starting high: samples 0 to 24 are 0.5 and 25 to 49 are
  // -0.5. In unsigned 8-bit PCM, where 128 is silence, those are 192 and 64.
  for (size_t i = 0; i < s.size(); ++i)
    ASSERT_FLOAT_EQ(s[i], (i / 25) % 2 ? -0.5f : 0.5f) << i;
}

}  // namespace
}  // namespace kz3::tools
