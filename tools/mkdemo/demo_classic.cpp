// demo_classic.cpp: the classic demo's game folder. Every container is
// written by classic_pack with the keys of classic_keys.h; the layout of
// each is fixed here so that the scan's listing of the folder can be told
// in advance (tests/classic/demo_listing.txt):
//   CHAIN.DAT     chained headers: CH1.MES (4 KiB-window LZSS) at 16, CH2.TXT at 44
//   COUNT.DAT     counted index of three: C1.TXT at 59, an entry without a
//                 name, C2.TXT at 68
//   DISK2         signed block image of 82 blocks: BLK.TXT, 400 bytes at
//                 block 79 offset 8,000 (running on in block 81)
//   FD1.HDM       FAT12 image, default layout: MAIN.MES (cluster 2), folder
//                 SUB (cluster 3) with DATA.DAT (cluster 4), a long-form
//                 "mdataX" file whose GO.MES lies 528 bytes in
//   GAME.000/001  one volume stream: VOL.MES stored, PACK.BIN "P" and a
//                 2 KiB-window stream, cut 4 bytes into PACK.BIN's header
//   MD.DAT        "mdataX" at byte 70 (header at 20), long form: TEXT1.TXT
//                 at 572, TEXT2.TXT at 580
//   MORIVANT.ARC  signed archive: OPEN.MES (packed) at 76, PIC.BIN at 89
//   MORIVHAN.ARC  signed archive whose members come first: OPEN.MES at 56
//   NAMED.DAT     "kz3disk.asm" index: NAMED.TXT at 108
//   POS.DAT       index scrambled by position: POS.TXT at 22
//   QN4HN.FNT     the bitmap font of the line's two full-width letters (not a
//                 container); a half-width font file, which no Korean
//                 edition ships, so the folder is detected as classic-pc98
//   QELSYS.DAT    hashed archive, T[i] = (7i + 3) mod 256, 16 entries,
//                 SYS.MES LZ77-packed (not a container of the scan)
//   SEED.DAT      seeded index, mode 2: SEED.MES ("P" and a 2 KiB-window
//                 stream) at 24; padded to 64 bytes
//   STARTUP       CALL "GO.MES"
#include "demo_classic.h"

#include <array>
#include <string>
#include <string_view>

#include "classic_pack.h"
#include "runtimes/classic/graphics/classic_graphics.h"

namespace kz3::tools {
namespace {

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The writer's bytes, or none when it refused (demo_write reports that).
std::vector<uint8_t> built(const std::string& why, std::vector<uint8_t> bytes) {
  if (!why.empty()) return {};
  return bytes;
}

// The Shift-JIS codes of the full-width letters GO.MES prints.
constexpr uint16_t kFullG = 0x8266;
constexpr uint16_t kFullO = 0x826E;

// The glyphs of the demo's bitmap font, 16 x 16 dots ('#' is ink).
struct DemoGlyph {
  uint16_t code;
  const char* rows[16];
};
constexpr DemoGlyph kDemoGlyphs[] = {
    {kFullG,
     {"................", ".....######.....", "....##....##....", "...##......##...",
      "..##............", "..##............", "..##............", "..##....#####...",
      "..##........##..", "..##........##..", "..##........##..", "...##......##...",
      "....##....###...", ".....#####.##...", "................", "................"}},
    {kFullO,
     {"................", ".....######.....", "....##....##....", "...##......##...",
      "..##........##..", "..##........##..", "..##........##..", "..##........##..",
      "..##........##..", "..##........##..", "..##........##..", "...##......##...",
      "....##....##....", ".....######.....", "................", "................"}},
};

// The bitmap font: glyphs of 32 bytes, each row a 16-bit word, high byte
// first and bit 15 leftmost, at the glyph numbers the runtime gives the
// Shift-JIS codes of a half-width font file; only the line's letters have
// glyphs.
std::vector<uint8_t> demo_classic_font() {
  std::vector<uint8_t> f;
  for (const DemoGlyph& glyph : kDemoGlyphs) {
    const size_t at = size_t{classic_font_glyph_number(1, glyph.code).glyph} * 32;
    if (f.size() < at + 32) f.resize(at + 32, 0);
    for (size_t r = 0; r < 16; ++r) {
      uint32_t bits = 0;
      for (size_t k = 0; k < 16; ++k)
        if (glyph.rows[r][k] == '#') bits |= 0x8000u >> k;
      f[at + 2 * r] = static_cast<uint8_t>(bits >> 8);
      f[at + 2 * r + 1] = static_cast<uint8_t>(bits);
    }
  }
  return f;
}

std::vector<uint8_t> demo_classic_chain() {
  const ClassicPackFile files[] = {{"CH1.MES", classic_lzss4k_pack(demo_classic_script("CH1"))},
                                   {"CH2.TXT", bytes_of("the second member of the chain\r\n")}};
  std::vector<uint8_t> out;
  return built(classic_pack_chained(files, &out), std::move(out));
}

std::vector<uint8_t> demo_classic_count() {
  const ClassicPackFile files[] = {
      {"C1.TXT", bytes_of("count 1\r\n")}, {"", {}}, {"C2.TXT", bytes_of("count 2\r\n")}};
  std::vector<uint8_t> out;
  return built(classic_pack_counted(files, &out), std::move(out));
}

std::vector<uint8_t> demo_classic_block_image() {
  std::vector<uint8_t> text(400);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>('a' + i % 26);
  const ClassicBlockFile files[] = {{"BLK.TXT", 79, 8000, text, 0}};
  std::vector<uint8_t> out;
  return built(classic_pack_block_image(82, true, files, &out), std::move(out));
}

std::vector<uint8_t> demo_classic_floppy() {
  std::vector<uint8_t> main = demo_classic_script("MAIN");
  main.resize(64, 0);
  const ClassicPackFile go[] = {{"GO.MES", demo_classic_go_mes()}};
  std::vector<uint8_t> data;
  if (!classic_pack_mdata(go, ClassicMdataOptions{}, &data).empty()) return {};
  const ClassicFatFile files[] = {{"MAIN.MES", main}, {"SUB/DATA.DAT", data}};
  std::vector<uint8_t> out;
  return built(classic_pack_fat12(files, &out), std::move(out));
}

std::vector<uint8_t> demo_classic_volume(size_t which) {
  std::vector<uint8_t> pack = {'P'};
  const std::vector<uint8_t> stream = classic_lzss2k_pack(demo_classic_script("PACK PACK"));
  pack.insert(pack.end(), stream.begin(), stream.end());
  const std::vector<uint8_t> vol = demo_classic_script("VOL");
  const ClassicPackFile files[] = {{"VOL.MES", vol}, {"PACK.BIN", pack}};
  const size_t cuts[] = {20 + vol.size() + 4};
  std::vector<std::vector<uint8_t>> volumes;
  if (!classic_pack_volumes(files, cuts, &volumes).empty() || which >= volumes.size()) return {};
  return volumes[which];
}

std::vector<uint8_t> demo_classic_mdata() {
  const ClassicPackFile files[] = {{"TEXT1.TXT", bytes_of("text 1\r\n")},
                                   {"TEXT2.TXT", bytes_of("text 2\r\n")}};
  ClassicMdataOptions o;
  o.header_at = 20;
  o.mark_at = 70;
  std::vector<uint8_t> out;
  return built(classic_pack_mdata(files, o, &out), std::move(out));
}

std::vector<uint8_t> demo_classic_signed(bool first) {
  std::vector<uint8_t> pic(16);
  for (size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<uint8_t>(i);
  std::vector<ClassicPackFile> files = {
      {"OPEN.MES", classic_lzss4k_pack(demo_classic_script(first ? "HAN" : "OPEN"))}};
  if (!first) files.push_back({"PIC.BIN", pic});
  std::vector<uint8_t> out;
  return built(classic_pack_signed(files, &out), std::move(out));
}

std::vector<uint8_t> demo_classic_named() {
  const ClassicPackFile files[] = {{"NAMED.TXT", bytes_of("named\r\n")}};
  std::vector<uint8_t> out;
  return built(classic_pack_named(files, &out), std::move(out));
}

std::vector<uint8_t> demo_classic_position() {
  const ClassicPackFile files[] = {
      {"POS.TXT", bytes_of("the member of the index scrambled by position\r\n")}};
  std::vector<uint8_t> out;
  return built(classic_pack_position(files, &out), std::move(out));
}

std::vector<uint8_t> demo_classic_system_archive() {
  std::array<uint8_t, 256> table;
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>((7 * i + 3) % 256);
  std::vector<ClassicArchiveFile> files = {{"SYS.MES", demo_classic_script("SYS SYS"), true}};
  for (int i = 1; i < 16; ++i) {
    const std::string n = (i < 10 ? "PAD0" : "PAD") + std::to_string(i);
    files.push_back({n + ".BIN", bytes_of("padding " + n + "\r\n"), false});
  }
  std::vector<uint8_t> out;
  return built(classic_pack_hashed_archive(table, files, &out), std::move(out));
}

std::vector<uint8_t> demo_classic_seeded() {
  std::vector<uint8_t> seed = {'P'};
  const std::vector<uint8_t> stream = classic_lzss2k_pack(demo_classic_script("SEED SEED"));
  seed.insert(seed.end(), stream.begin(), stream.end());
  const ClassicPackFile files[] = {{"SEED.MES", seed}};
  std::vector<uint8_t> out;
  if (!classic_pack_seeded(files, 2, 0x5A, &out).empty()) return {};
  // Files below 64 bytes are never probed.
  if (out.size() < 64) out.resize(64, 0);
  return out;
}

}  // namespace

std::vector<uint8_t> demo_classic_script(std::string_view text) {
  const std::string s =
      std::string("\x02\x00\x06", 3) + std::string(text) + std::string("\x06\x16\x00", 3);
  return bytes_of(s);
}

std::vector<uint8_t> demo_classic_go_mes() {
  // No dictionary: in a game with archives (MORIVANT.ARC) the bytes from
  // 0x80 up are then raw two-byte characters.
  return {0x02, 0x00,
          static_cast<uint8_t>(kFullG >> 8), static_cast<uint8_t>(kFullG),
          static_cast<uint8_t>(kFullO >> 8), static_cast<uint8_t>(kFullO),
          0x16, 0x00};  // the page wait, which publishes the line
}

Demo demo_classic() {
  Demo d{"classic", {}, {}, {}};
  d.input =
      "# kz3-host input of the classic demo: STARTUP calls GO.MES, which prints\n"
      "# the full-width letters of GO in the demo's own bitmap font and waits for\n"
      "# a confirm; the click ends the wait and the game.\n"
      "waitline \xEF\xBC\xA7\xEF\xBC\xAF\n"  // ＧＯ
      "capture log/capture.png\n"
      "pointer 320 200 down 1\n"
      "wait 50\n"
      "pointer 320 200 up 1\n"
      "expect-exit 0\n";
  d.game_files = {
      {"STARTUP", bytes_of("CALL \"GO.MES\"\r\n")},
      {"QN4HN.FNT", demo_classic_font()},
      {"FD1.HDM", demo_classic_floppy()},
      {"DISK2", demo_classic_block_image()},
      {"MD.DAT", demo_classic_mdata()},
      {"NAMED.DAT", demo_classic_named()},
      {"COUNT.DAT", demo_classic_count()},
      {"MORIVANT.ARC", demo_classic_signed(false)},
      {"MORIVHAN.ARC", demo_classic_signed(true)},
      {"POS.DAT", demo_classic_position()},
      {"SEED.DAT", demo_classic_seeded()},
      {"CHAIN.DAT", demo_classic_chain()},
      {"QELSYS.DAT", demo_classic_system_archive()},
      {"GAME.000", demo_classic_volume(0)},
      {"GAME.001", demo_classic_volume(1)},
  };
  return d;
}

std::vector<uint8_t> demo_classic_statement_mes() {
  return {
      0x02, 0x00,                                // no dictionary
      0x18, 0x08, 0x04, 0x00, 0x03,              // text colour 0x40: background 4
      0x04, 0x17, 0x07, 0x28, 0x03, 0x02, 0x08,  // fill columns 10-20, lines 100-149
      0x04, 0x90, 0x03, 0x02, 0x07, 0x50, 0x03,  // of the current plane in the
      0x02, 0x08, 0x08, 0x54, 0x03,              // background colour
      0x06, 'H',  'e',  'l',  'l',  'o',  0x06,  // the line
      0x16,                                      // the page wait publishes it
      0x04, 0x21, 0x31, 0x03, 0x02, 0x33, 0x03,  // save the game as FLAG3
      0x00,
  };
}

Demo demo_classic_statement() {
  Demo d{"classic-statement", {}, {}, {}};
  d.input =
      "# kz3-host input of the classic-statement demo (profile classic-x68000):\n"
      "# START.MES fills a block in green, prints \"Hello\" and waits for a\n"
      "# confirm; the click ends the wait, the game saves FLAG3 and ends.\n"
      "waitline Hello\n"
      "capture log/capture.png\n"
      "pointer 320 200 down 1\n"
      "wait 50\n"
      "pointer 320 200 up 1\n"
      "expect-exit 0\n";
  d.game_files = {
      {"KZ3.X", std::vector<uint8_t>(16, 0x5A)},
      {"START.MES", demo_classic_statement_mes()},
  };
  return d;
}

}  // namespace kz3::tools
