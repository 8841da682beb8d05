// demo_pallowen.cpp: the pallowen demo: the parts sheet into slot 4 and a
// picture into slot 0 whose colours are shown, the time box of 13:30 drawn
// from the sheet's pieces, the line "Hello, world.", a click, a schedule
// entry of 9:30 for location 2, and a save of the whole image to FLAG1. The
// script is in MES.ARC, its entry coded as the game's archives are (the
// bit-stream LZ); the pictures are GPX files in BG.ARC, stored as they are,
// the start's own pictures among them.
#include "demo_pallowen.h"

#include "arc_pack.h"
#include "bitstream_pack.h"
#include "demo_script.h"
#include "media.h"
#include "vm/vm.h"

namespace kz3::tools {
namespace {

// The statement kinds the script uses (the opcode column maps bytes to them).
enum Kind : uint8_t {
  kKindUtil = 44,
  kKindSetVar16 = 18,      // set_var16_const16_kzw
  kKindSetVar32 = 21,      // set_var32_const8_kzw
  kKindSetSysVar16 = 22,   // set_sysvar16_const16_kzw
  kKindText = 49,
  kKindSave = 51,
  kKindCommitMessage = 57,
  kKindLoadImage = 58,
  kKindSetTextColor = 54,
  kKindShowHide = 63,
};
// The system variables the script sets.
constexpr uint16_t kTextCursorY = 1, kDstSurface = 12;

constexpr uint8_t kEnd = 0xFF;        // ends an expression, a list, a text and the script
constexpr uint8_t kStringLead = 0xF5;  // a string parameter follows

// The operator bytes of the game's expressions that push a 16-bit and a
// 32-bit constant; 0 when the map has none.
uint8_t push_byte(uint8_t op) {
  const ExpressionTable& t = vm_expression_table(ExpressionMap::Pallowen);
  for (int b = 0xE0; b < 0xFF; ++b)
    if (t.ops[b] == op) return static_cast<uint8_t>(b);
  return 0;
}

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The digits' palette indices and the picture's colours.
constexpr uint8_t kDigitIndex = 100;
constexpr uint8_t kBlank = 10;

}  // namespace

// --- KzwWriter ------------------------------------------------------------------------------

void KzwWriter::op(uint8_t kind) {
  for (size_t b = 0; b < kVmOpcodesH.size(); ++b)
    if (kVmOpcodesH[b] == kind) {
      code_.push_back(static_cast<uint8_t>(b));
      return;
    }
  missing_ = true;
}

void KzwWriter::expr(uint32_t v) {
  if (v < 0x80) {
    code_.push_back(static_cast<uint8_t>(v));
  } else if (v <= 0xFFFF) {
    const uint8_t b = push_byte(20);
    missing_ |= b == 0;
    code_.insert(code_.end(), {b, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  } else {
    const uint8_t b = push_byte(21);
    missing_ |= b == 0;
    code_.insert(code_.end(), {b, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                               static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)});
  }
  code_.push_back(kEnd);
}

void KzwWriter::params(std::span<const Param> list) {
  for (const Param& p : list) {
    if (p.is_string) {
      code_.push_back(kStringLead);
      code_.insert(code_.end(), p.text.begin(), p.text.end());
      code_.push_back(kEnd);
    } else {
      expr(p.number);
    }
  }
  code_.push_back(kEnd);
}

void KzwWriter::statement(uint8_t kind, std::span<const Param> list) {
  op(kind);
  params(list);
}

void KzwWriter::bare(uint8_t kind) { op(kind); }

void KzwWriter::util(uint32_t number, std::span<const Param> list) {
  std::vector<Param> all{num(number)};
  all.insert(all.end(), list.begin(), list.end());
  statement(kKindUtil, all);
}

void KzwWriter::set_sysvar16(uint16_t n, uint32_t value) {
  op(kKindSetSysVar16);
  code_.insert(code_.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)});
  expr(value);
  code_.push_back(kEnd);  // one value
}

void KzwWriter::set_var16(uint16_t n, uint32_t value) {
  op(kKindSetVar16);
  code_.insert(code_.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)});
  expr(value);
  code_.push_back(kEnd);
}

void KzwWriter::set_var32(uint8_t n, uint32_t value) {
  op(kKindSetVar32);
  code_.push_back(n);
  expr(value);  // a single value, no list end
}

void KzwWriter::text(std::span<const uint8_t> bytes) {
  op(kKindText);
  code_.insert(code_.end(), bytes.begin(), bytes.end());
  if (bytes.size() % 2) code_.push_back(0);
  code_.push_back(kEnd);
}

void KzwWriter::end() { code_.push_back(kEnd); }

std::vector<uint8_t> KzwWriter::finish() const { return missing_ ? std::vector<uint8_t>{} : code_; }

// --- The files ------------------------------------------------------------------------------

std::vector<uint8_t> demo_pallowen_mes() {
  using P = KzwWriter::Param;
  KzwWriter w;
  w.set_sysvar16(kDstSurface, 4);
  const P parts[] = {KzwWriter::str("parts.gpx")};
  w.statement(kKindLoadImage, parts);
  w.set_sysvar16(kDstSurface, 0);
  const P picture[] = {KzwWriter::str("demo.gpx")};
  w.statement(kKindLoadImage, picture);
  w.statement(kKindShowHide, {});  // the picture's colours from the VM palette
  const P box[] = {KzwWriter::num(1330), KzwWriter::num(0), KzwWriter::num(0)};
  w.util(9, box);
  // The game starts with both text colours 0, the screen's black: the line
  // is drawn in script colour 90 (palette entry 100, the first digit's
  // green) on colour 0, as the game's scripts set it.
  const P colours[] = {KzwWriter::num(90)};
  w.statement(kKindSetTextColor, colours);
  w.set_sysvar16(kTextCursorY, 200);
  const std::string_view line = kDemoLine;
  std::vector<uint8_t> text(line.begin(), line.end());
  text.push_back(0);  // 14 bytes: whole units, no space added
  w.text(text);
  w.bare(kKindCommitMessage);
  w.set_var32(4, 0);    // day type 0
  w.set_var32(19, 930);  // 9:30
  const P entry[] = {KzwWriter::num(2), KzwWriter::num(4)};
  w.util(3, entry);
  w.set_var16(116, 7);
  const P save[] = {KzwWriter::num(0), KzwWriter::num(1)};
  w.statement(kKindSave, save);
  w.end();
  return w.finish();
}

std::vector<uint8_t> demo_pallowen_parts() {
  constexpr uint16_t kW = 416, kH = 304;
  std::vector<uint8_t> px(size_t{kW} * kH, kBlank);
  for (uint32_t k = 0; k < 10; ++k)
    for (uint32_t y = 240; y < 272; ++y)
      for (uint32_t x = 16 * k; x < 16 * k + 16; ++x) px[size_t{y} * kW + x] = uint8_t(kDigitIndex + k);
  return gpx_write(0, 0, kW, kH, std::vector<uint8_t>(236 * 3, 0), px);
}

std::vector<uint8_t> demo_pallowen_picture() {
  std::vector<uint8_t> colours(236 * 3, 0);
  for (uint32_t k = 0; k < 10; ++k) {
    const size_t e = 3 * (kDigitIndex + k - 10u);
    colours[e] = static_cast<uint8_t>(20 * k);
    colours[e + 1] = 200;
    colours[e + 2] = 100;
  }
  return gpx_write(0, 0, 16, 16, colours, std::vector<uint8_t>(16 * 16, kBlank));
}

Demo demo_pallowen() {
  Demo d{"pallowen", {}, {}, {}};
  d.input =
      "# kz3-host input of the pallowen demo: waits for the first line, keeps a\n"
      "# capture of the time box, then clicks so the message ends, the\n"
      "# schedule entry is set, the game saves and ends with status 0.\n"
      "waitline Hello, world.\n"
      "capture log/capture.png\n"
      "layout log/layout.json\n"
      "pointer 320 240 down 1\n"
      "wait 50\n"
      "pointer 320 240 up 1\n"
      "expect-exit 0\n";
  // The title in Shift-JIS, as the game's own INI holds it; the scripts'
  // archive decoded (bMESTYPE), the pictures' archive used as stored.
  d.game_files.push_back({"pallowyn.ini", bytes_of("[CONFIG]\r\nTITLE=\x8a\x44\x93\x95\r\n"
                                                   "[FILE]\r\nMES=MES.ARC\r\nPIC=BG.ARC\r\n"
                                                   "[MES]\r\nbMESTYPE=1\r\n")});
  const uint8_t end[1] = {0xFF};
  const std::vector<ArcPackEntry> scripts = {
      {"START.MES", bitstream_pack_literal(demo_pallowen_mes())},
      {"DUMMY1.MES", bitstream_pack_literal(end)},
      {"DUMMY2.MES", bitstream_pack_literal(end)}};
  const std::vector<uint8_t> small = gpx_write(0, 0, 8, 8, {}, std::vector<uint8_t>(64, kBlank));
  const std::vector<ArcPackEntry> pictures = {{"dialy.gpx", small},
                                              {"propitem.gpx", small},
                                              {"selwaku.gpx", small},
                                              {"bll.gpx", small},
                                              {"parts.gpx", demo_pallowen_parts()},
                                              {"demo.gpx", demo_pallowen_picture()}};
  // An archive that cannot be built is left empty (the writer reports it).
  std::vector<uint8_t> mes, bg;
  if (!arc_pack(ArcPackOptions{}, scripts, &mes).empty()) mes.clear();
  ArcPackOptions wide;
  wide.width = 16;  // "propitem.gpx" needs more than 11 bytes
  if (!arc_pack(wide, pictures, &bg).empty()) bg.clear();
  d.game_files.push_back({"MES.ARC", mes});
  d.game_files.push_back({"BG.ARC", bg});
  return d;
}

}  // namespace kz3::tools
