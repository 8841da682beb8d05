// demo_brenn.cpp: the brenn demo: a 2 x 2 dungeon whose first cell has a
// wall on its east side, shown under a red ceiling with a green wall in
// front, the line "Hello, world.", a click, one step forward through that
// wall's image and a save.
#include "demo_brenn.h"

#include "arc_pack.h"
#include "demo_script.h"
#include "games/brenn/brenn.h"
#include "lzss_pack.h"
#include "vm/vm.h"

namespace kz3::tools {
namespace {

// Where DUNGEON.DAT's parts lie, from the start of the file, and where the
// script loads it in the file-data area (past the script itself, which is
// loaded at the area's start).
constexpr uint32_t kMapAt = 0, kPaletteAt = 20, kWallsAt = 64;
constexpr uint32_t kLoadAt = 0x10000;

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

std::vector<uint8_t> demo_brenn_dungeon() {
  const uint64_t slice = dungeon_wall_offset(kWallImages - 1) +
                         uint64_t{kWallImageSizes[kWallImages - 1].width} *
                             kWallImageSizes[kWallImages - 1].height / 2;
  std::vector<uint8_t> b(kWallsAt + slice, 0);
  put16(b, kMapAt, 2);
  put16(b, kMapAt + 2, 2);
  put16(b, kMapAt + 4, 0x0100);  // cell (0, 0): east side code 1
  put16(b, kPaletteAt + 2, 0x7C00);
  put16(b, kPaletteAt + 4, 0x03E0);
  const uint64_t ceiling = dungeon_wall_offset(37);
  for (uint64_t i = 0; i < slice; ++i) b[kWallsAt + i] = i < ceiling ? 0x22 : 0x11;
  return b;
}

std::vector<uint8_t> demo_brenn_mes() {
  const uint32_t base = kLayoutBrenn.file_data_offset + kLoadAt;
  MesWriter w;
  w.sys(7, {mes_p("DUNGEON.DAT"), mes_p(kLoadAt)});
  const uint32_t walls = base + kWallsAt;
  w.sys(20, {mes_p(0), mes_p(base + kMapAt), mes_p(0), mes_p(0), mes_p(0), mes_p(walls),
             mes_p(walls), mes_p(walls), mes_p(base + kPaletteAt), mes_p(base)});
  w.sys(20, {mes_p(1), mes_p(0), mes_p(0), mes_p(0)});
  w.sys(20, {mes_p(2)});
  w.str(kDemoLine);
  w.sys(11, {});  // input wait (a wait of 0 is 16 ms in this game)
  w.sys(20, {mes_p(3), mes_p(0)});  // forward
  w.sys(4, {mes_p(1), mes_p(1)});   // save FLAG01
  w.end();
  return w.finish();
}

Demo demo_brenn() {
  Demo d{"brenn", {}, {}, {}};
  d.input = demo_click_input(
      "# kz3-host input of the brenn demo: waits for the first line, keeps a\n"
      "# capture of the dungeon view, then clicks so the game steps forward,\n"
      "# saves and ends with status 0.\n");
  d.game_files.push_back(
      {"KZ3WIN.INI",
       bytes_of("[CONFIG]\r\nTITLE=Brenn98\r\n[FILE]\r\nMES=MES.ARC\r\n")});
  const uint8_t end[1] = {0};
  const std::vector<ArcPackEntry> entries = {{"START.MES", lzss_pack_literal(demo_brenn_mes())},
                                             {"DUMMY1.MES", lzss_pack_literal(end)},
                                             {"DUMMY2.MES", lzss_pack_literal(end)}};
  std::vector<uint8_t> arc;
  // An empty archive is reported by the writer as a part it could not build.
  if (!arc_pack(ArcPackOptions{}, entries, &arc).empty()) arc.clear();
  d.game_files.push_back({"MES.ARC", arc});
  d.game_files.push_back({"DUNGEON.DAT", demo_brenn_dungeon()});
  return d;
}

}  // namespace kz3::tools
