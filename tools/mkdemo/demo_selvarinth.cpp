// demo_selvarinth.cpp: the selvarinth demo: a five-frame movie from
// STREAM.DAT loaded and played by Util 300 and 301, a grey picture loaded by
// System 8, its bottom band darkened by System 10's darken, the line "Hello,
// world.", a click and a save of the whole image. Its script is written in
// the game's opcode column (B) over the game's memory layout.
#include "demo.h"

#include "arc_pack.h"
#include "dat_pack.h"
#include "demo_script.h"
#include "media.h"
#include "vm/vm.h"

namespace kz3::tools {
namespace {

constexpr int kW = 640, kH = 480;
constexpr uint8_t kGrey = 200;
constexpr uint32_t kSysLoadImage = 8, kSysGraphics = 10, kSysWait = 11, kSysSave = 4,
                   kSysMeasure = 24;
constexpr uint32_t kDarken = 11;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> picture() {
  const std::vector<uint8_t> rgb(static_cast<size_t>(kW) * kH * 3, kGrey);
  return g24_write(0, 0, kW, kH, rgb, G24Packing::Runs);
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void fourcc(std::vector<uint8_t>& b, const char* c) { b.insert(b.end(), c, c + 4); }
// A chunk: its code, its length, its bytes (padded to an even length).
void chunk(std::vector<uint8_t>& b, const char* code, const std::vector<uint8_t>& body) {
  fourcc(b, code);
  put32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
}
std::vector<uint8_t> list(const char* kind, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> b;
  fourcc(b, kind);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// op.avi: five uncompressed 640 x 480 frames (24-bit, rows bottom first) at
// 10 frames a second, each a flat colour of its own.
std::vector<uint8_t> movie() {
  constexpr uint32_t kFrames = 5, kFrame = uint32_t{kW} * kH * 3;
  std::vector<uint8_t> avih;
  for (uint32_t v : {100000u, kFrame * 10, 0u, 0x10u, kFrames, 0u, 1u, kFrame, uint32_t{kW},
                     uint32_t{kH}, 0u, 0u, 0u, 0u})
    put32(avih, v);
  std::vector<uint8_t> strh;
  fourcc(strh, "vids");
  fourcc(strh, "DIB ");
  for (uint32_t v : {0u, 0u, 0u, 1u, 10u, 0u, kFrames, kFrame, 0xFFFFFFFFu, 0u}) put32(strh, v);
  for (uint16_t v : {uint16_t{0}, uint16_t{0}, uint16_t{kW}, uint16_t{kH}}) put16(strh, v);
  std::vector<uint8_t> strf;
  for (uint32_t v : {40u, uint32_t{kW}, uint32_t{kH}}) put32(strf, v);
  put16(strf, 1);
  put16(strf, 24);
  for (uint32_t v : {0u, kFrame, 0u, 0u, 0u, 0u}) put32(strf, v);
  std::vector<uint8_t> strl_body, strl;
  chunk(strl_body, "strh", strh);
  chunk(strl_body, "strf", strf);
  chunk(strl, "LIST", list("strl", strl_body));
  std::vector<uint8_t> hdrl_body;
  chunk(hdrl_body, "avih", avih);
  hdrl_body.insert(hdrl_body.end(), strl.begin(), strl.end());
  std::vector<uint8_t> movi_body, idx;
  for (uint32_t f = 0; f < kFrames; ++f) {
    fourcc(idx, "00db");
    put32(idx, 0x10);
    put32(idx, static_cast<uint32_t>(4 + movi_body.size()));
    put32(idx, kFrame);
    std::vector<uint8_t> frame(kFrame);
    for (uint32_t i = 0; i < kFrame; ++i) frame[i] = static_cast<uint8_t>(40 * f + 20 * (i % 3));
    chunk(movi_body, "00db", frame);
  }
  std::vector<uint8_t> body;
  fourcc(body, "AVI ");
  chunk(body, "LIST", list("hdrl", hdrl_body));
  chunk(body, "LIST", list("movi", movi_body));
  chunk(body, "idx1", idx);
  std::vector<uint8_t> riff;
  chunk(riff, "RIFF", body);
  return riff;
}

// The VM address of the script's first byte, and the length of the jump
// that opens it (the measured routine follows the jump).
constexpr uint32_t kScriptAddress = 8192;
size_t jump_length() {
  MesWriter w(mes_opcodes_of(kVmOpcodesB));
  const MesWriter::Label l = w.label();
  w.jmp(l);
  w.place(l);
  return w.finish().size();
}

std::vector<uint8_t> start_mes() {
  MesWriter w(mes_opcodes_of(kVmOpcodesB));
  const MesWriter::Label main = w.label();
  w.jmp(main);
  // The routine System 24 measures: "ABC" counts 3 bytes instead of drawing.
  w.str("ABC");
  w.end();
  w.place(main);
  w.util(300, {mes_p(0), mes_p(0), mes_p(0), mes_p("op.avi")});
  w.util(301, {});
  w.sys(kSysLoadImage, {mes_p("SELV.G24")});
  // (0, 400)-(639, 479) at half on the destination surface (slot 0).
  w.sys(kSysGraphics, {mes_p(kDarken), mes_p(0), mes_p(400), mes_p(639), mes_p(479)});
  w.str(kDemoLine);
  w.sys(kSysWait, {});  // waits for a click
  w.sys(kSysMeasure, {mes_p(static_cast<uint32_t>(kScriptAddress + jump_length()))});
  w.sys(kSysSave, {mes_p(1), mes_p(1)});  // FLAG01, the whole image
  w.end();
  return w.finish();
}

std::vector<uint8_t> pack(std::vector<ArcPackEntry> entries) {
  std::vector<uint8_t> arc;
  // An empty archive is reported by the writer as a part it could not build.
  if (!arc_pack(ArcPackOptions{}, entries, &arc).empty()) arc.clear();
  return arc;
}

}  // namespace

Demo demo_selvarinth() {
  Demo d{"selvarinth", {}, {}, {}};
  d.input =
      "# kz3-host input of the selvarinth demo: waits for the first line,\n"
      "# keeps a capture of the darkened picture, then clicks so the game\n"
      "# saves and ends with status 0.\n"
      "waitline Hello, world.\n"
      "capture log/capture.png\n"
      "pointer 320 240 down 1\n"
      "wait 50\n"
      "pointer 320 240 up 1\n"
      "expect-exit 0\n";
  d.game_files.push_back(
      {"KZ3WIN.INI",
       bytes_of("[CONFIG]\r\nTITLE=Selvarinth\r\n[FILE]\r\nMES=MES.ARC\r\nPIC=BG.ARC\r\n")});
  d.game_files.push_back({"MES.ARC", demo_mes_arc(start_mes())});
  // The movie archive is a DAT archive.
  std::vector<uint8_t> stream;
  const std::vector<ArcPackEntry> movies = {{"OP.AVI", movie()}};
  if (!dat_pack(DatPackOptions{}, movies, &stream).empty()) stream.clear();
  d.game_files.push_back({"STREAM.DAT", stream});
  d.game_files.push_back({"BG.ARC", pack({{"SELV.G24", picture()},
                                          {"DUMMY1.G24", demo_dummy_g24()},
                                          {"DUMMY2.G24", demo_dummy_g24()}})});
  return d;
}

}  // namespace kz3::tools
