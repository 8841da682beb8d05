// demo.cpp: the contents of the demo game folders: the configuration file,
// the three archives (scripts LZSS-packed, pictures and sounds stored) and
// the input files kz3-host plays them with.
#include "demo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "arc_pack.h"
#include "demo_brenn.h"
#include "demo_brenn95.h"
#include "demo_classic.h"
#include "demo_ivra.h"
#include "demo_ostrel.h"
#include "demo_pallowen.h"
#include "demo_rkt.h"
#include "demo_script.h"
#include "demo_tavernoki.h"
#include "demo_vexa.h"
#include "file_util.h"
#include "rows/game_descriptor.h"
#include "lzss_pack.h"
#include "media.h"
#include "vm/vm.h"

namespace kz3::tools {
namespace {

// What differs between the games' demos.
struct DemoGameRow {
  // Also the demo's name, and so its folder below the output folder.
  const char* folder;
  const char* title;  // as the configuration file holds it
  uint8_t se_sub;     // System 5 sub-function that plays a sound effect
  bool system_picture;  // SYSPT.G24 in BG.ARC and syspt_m.msk beside it
  const char* line;   // the line, as the script holds it (ASCII or Shift-JIS)
  const char* line_utf8;  // the same line in UTF-8, as the session reports it
  bool debug_input;   // debug.txt: the console debugger's lines for kz3-main
};

// vorimel-ja: the title 風鈴 and the line こんにちは、世界。 in Shift-JIS,
// drawn with the games' own font.
constexpr DemoGameRow kGames[] = {
    {"vorimel", "VORIMEL", 4, false, kDemoLine, kDemoLine, true},
    {"tesparole", "TESPAROLE", 6, true, kDemoLine, kDemoLine, false},
    {"sirenhal", "SIRENHAL", 6, false, kDemoLine, kDemoLine, false},
    {"vorimel-ja", "\x95\x97\x97\xe9", 4, false,
     "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd\x81\x41\x90\xa2\x8a\x45\x81\x42",
     "こんにちは、世界。", false},
};

// The capture and the layout come before the click, while the line is still waiting on screen; the
// click then lets the script go on to its end. The line is put in as given, so it must be the
// UTF-8 form.
std::string demo_input(const char* line_utf8) {
  return std::string(
             "# kz3-host input of the demo: waits for the first line, keeps a capture\n"
             "# and the text layout, then clicks so the game plays its sound, saves and\n"
             "# ends with status 0.\n"
             "waitline ") +
         line_utf8 +
         "\n"
         "capture log/capture.png\n"
         "layout log/layout.json\n"
         "pointer 320 240 down 1\n"
         "wait 50\n"
         "pointer 320 240 up 1\n"
         "expect-exit 0\n";
}

// The console debugger's input (kz3-main with -d): a breakpoint on the
// script's first byte, variable 5 set to 0x1234 before the first statement
// (the save keeps it), the VM's place and a flag at the hit, then on.
constexpr const char* kDebugInput =
    "b START.MES:0\n"
    "set-var16 5 4660\n"
    "get-var16 5\n"
    "c\n"
    "vm\n"
    "get-flag 3\n"
    "c\n";

// Key 81 is Down and key 40 is Return. Down goes first and stays held, so it is already in force
// when Return is pressed.
constexpr const char* kMenuInput =
    "# kz3-host input of vorimel-menu: the first click ends the input wait.\n"
    "# Down is held from then on, so the menu marks the second entry on its\n"
    "# first pass however late that comes; the pause only has to cover the\n"
    "# way to the menu. Return is then held for two seconds: the menu checks\n"
    "# confirm before Down, and a held Return also ends the game's last input\n"
    "# wait, so the game may end before the keys come up. The saves it writes\n"
    "# show which entry was chosen.\n"
    "waitline Choose: first or second\n"
    "pointer 320 240 down 1\n"
    "wait 50\n"
    "pointer 320 240 up 1\n"
    "key 81 down\n"
    "wait 3000\n"
    "key 40 down\n"
    "wait 2000\n"
    "key 81 up\n"
    "key 40 up\n"
    "expect-exit 0\n";

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The packer's reason is dropped and an empty result stands for failure. demo_write refuses a file
// without bytes, so the failure is still reported there, by file name.
std::vector<uint8_t> pack_or_empty(const ArcPackOptions& o, std::vector<ArcPackEntry> entries) {
  std::vector<uint8_t> out;
  if (!arc_pack(o, entries, &out).empty()) out.clear();
  return out;
}

// A single silent sample, enough for a valid sound file.
std::vector<uint8_t> wav_dummy() {
  const int16_t one[1] = {0};
  return wav_write_mono16(44100, one);
}

// MES.ARC: the start script and two dummies, LZSS-packed literal by literal.
std::vector<uint8_t> mes_arc(const std::vector<uint8_t>& start) {
  // A script of a lone 0 byte, for the entries that only fill the archive.
  const uint8_t end[1] = {0};
  // The entries are packed here (the archive stores them as given).
  return pack_or_empty(ArcPackOptions{}, {{"START.MES", lzss_pack_literal(start)},
                                          {"DUMMY1.MES", lzss_pack_literal(end)},
                                          {"DUMMY2.MES", lzss_pack_literal(end)}});
}

// The extra picture is one half of a pair: demo_all adds the mask file to the game folder under
// the same flag.
std::vector<uint8_t> bg_arc(bool system_picture) {
  std::vector<ArcPackEntry> e = {{"BG.G24", demo_bg_g24()},
                                 {"DUMMY1.G24", demo_dummy_g24()},
                                 {"DUMMY2.G24", demo_dummy_g24()}};
  if (system_picture) e.push_back({"SYSPT.G24", demo_dummy_g24()});
  return pack_or_empty(ArcPackOptions{}, std::move(e));
}

std::vector<uint8_t> se_arc() {
  return pack_or_empty(ArcPackOptions{}, {{"SE01.WAV", demo_se_wav()},
                                          {"DUMMY1.WAV", wav_dummy()},
                                          {"DUMMY2.WAV", wav_dummy()}});
}

// Takes the mask and the system variable numbers from the library's own table for the game, so the
// menu script follows that table. Where the descriptor or one of its parts is absent, the defaults
// of MenuScriptFacts stay.
MenuScriptFacts menu_facts() {
  MenuScriptFacts f;
  const GameDescriptor* d = game_descriptor(GameId::Vorimel);
  if (d && d->flag_masks) f.interrupt_mask = static_cast<uint16_t>(d->flag_masks->masks[kFlagInterrupt]);
  if (d && d->profile) {
    f.flags = d->profile->sysvar[static_cast<size_t>(SysVar::Flags)];
    f.text_cursor_x = d->profile->sysvar[static_cast<size_t>(SysVar::TextCursorX)];
    f.text_cursor_y = d->profile->sysvar[static_cast<size_t>(SysVar::TextCursorY)];
  }
  return f;
}

}  // namespace

std::vector<uint8_t> demo_mes_arc(const std::vector<uint8_t>& start) { return mes_arc(start); }

std::vector<uint8_t> demo_arc(const std::vector<ArcPackEntry>& entries) {
  return pack_or_empty(ArcPackOptions{}, entries);
}

// Builds a minimal PE32 file: headers, section table, then the sections' bytes. header_size must
// cover 312 bytes plus 40 for each section (392 for two), since the writes below do not grow the
// buffer. It is also the file offset of the first section.
std::vector<uint8_t> demo_pe_file(uint32_t header_size, const std::vector<DemoPeSection>& sections,
                                  size_t resources) {
  auto put16 = [](std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
  };
  auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  std::vector<uint8_t> f(header_size, 0);
  f[0] = 'M';
  f[1] = 'Z';
  // The PE signature follows directly behind the 64-byte DOS header, and this field is where a
  // loader looks up its position.
  put32(f, 0x3C, 64);
  std::memcpy(&f[64], "PE\0\0", 4);
  // Field offsets count from the signature: the section count is at 6, the optional header's size
  // at 20, and the optional header itself starts at 24.
  put16(f, 64 + 6, uint16_t(sections.size()));
  put16(f, 64 + 20, 224);  // optional header size
  const size_t opt = 64 + 24;
  put16(f, opt, 0x10B);
  // An index past the last section means the file has no resource directory. The directory table
  // starts at 96 in the optional header and resources are its third entry, hence 96 + 2 * 8 = 112.
  if (resources < sections.size()) {
    put32(f, opt + 112, sections[resources].rva);
    put32(f, opt + 116, uint32_t(sections[resources].bytes.size()));
  }
  uint32_t raw = header_size;
  for (size_t i = 0; i < sections.size(); ++i) {
    const DemoPeSection& s = sections[i];
    const size_t at = opt + 224 + 40 * i;
    // A name of eight characters fills the field and has no NUL after it; shorter ones are padded
    // by the zeroed buffer.
    std::memcpy(&f[at], s.name, strnlen(s.name, 8));
    put32(f, at + 8, uint32_t(s.bytes.size()));
    put32(f, at + 12, s.rva);
    put32(f, at + 16, uint32_t(s.bytes.size()));
    // Sections lie back to back without file alignment, so this running offset must match the
    // order in which the bytes are appended below. With a 1024-byte header, sections of 100 and 50
    // bytes start at 1024 and 1124.
    put32(f, at + 20, raw);
    put32(f, at + 36, s.flags);
    raw += uint32_t(s.bytes.size());
  }
  for (const DemoPeSection& s : sections) f.insert(f.end(), s.bytes.begin(), s.bytes.end());
  return f;
}

// Unlike the writers local to demo_pe_file, this one grows the buffer with zeros when the field
// lies past its end, so callers may write fields in any order.
void demo_put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2, 0);
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void demo_put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4, 0);
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// The resource section: the root, one directory a type, one language entry
// (1041) a resource, the data entries, then the data.
std::vector<uint8_t> demo_resource_section(const std::vector<DemoResource>& res,
                                           uint32_t section_rva) {
  // The distinct types in order of first appearance. A type is the pair of name and number, and an
  // empty name means the number counts.
  std::vector<std::pair<std::string, uint32_t>> types;
  for (const DemoResource& r : res)
    if (std::find(types.begin(), types.end(), std::pair{r.type, r.type_id}) == types.end())
      types.push_back({r.type, r.type_id});
  // Answers the indexes of a type's resources in input order. The layout pass and the writing pass
  // both rely on it, so the sizes reserved match the entries written.
  auto of_type = [&](size_t t) {
    std::vector<size_t> out;
    for (size_t i = 0; i < res.size(); ++i)
      if (std::pair{res[i].type, res[i].type_id} == types[t]) out.push_back(i);
    return out;
  };
  // The first pass only assigns offsets, since each directory points forward to later parts. One
  // type with a three-letter name and one resource of 5 bytes gives: type directory at 24, name at
  // 48, language directory at 56, data entry at 80, data at 96, and 104 bytes in all.
  uint32_t at = 16 + 8 * uint32_t(types.size());
  std::vector<uint32_t> type_dir(types.size()), type_name(types.size());
  for (size_t t = 0; t < types.size(); ++t) {
    type_dir[t] = at;
    at += 16 + 8 * uint32_t(of_type(t).size());
  }
  // A type name is stored as a length word and two bytes a character. Numbered types take no space
  // here, and their type_name stays 0 and unused.
  for (size_t t = 0; t < types.size(); ++t)
    if (!types[t].first.empty()) {
      type_name[t] = at;
      at += 2 + 2 * uint32_t(types[t].first.size());
    }
  // Names can end on an odd word, so the offset is rounded up to four for the structures behind
  // them: 54 becomes 56.
  at = (at + 3) & ~3u;
  std::vector<uint32_t> lang(res.size()), leaf(res.size()), data(res.size());
  // A language directory is a 16-byte header with a single 8-byte entry.
  for (size_t i = 0; i < res.size(); ++i) lang[i] = at, at += 24;
  for (size_t i = 0; i < res.size(); ++i) leaf[i] = at, at += 16;
  // Data is padded to four bytes, so 5 bytes take 8; the data entry still records the true size.
  for (size_t i = 0; i < res.size(); ++i) data[i] = at, at += (uint32_t(res[i].data.size()) + 3) & ~3u;
  std::vector<uint8_t> s(at, 0);
  demo_put16(s, 14, uint16_t(types.size()));
  for (size_t t = 0; t < types.size(); ++t) {
    const std::string& name = types[t].first;
    // The high bit tells a name offset from a plain number. In the second word of an entry it
    // tells a subdirectory from a data entry.
    demo_put32(s, 16 + 8 * t, name.empty() ? types[t].second : 0x80000000u | type_name[t]);
    demo_put32(s, 16 + 8 * t + 4, 0x80000000u | type_dir[t]);
    if (!name.empty()) {
      demo_put16(s, type_name[t], uint16_t(name.size()));
      // The cast through uint8_t keeps a byte above 0x7F from being sign-extended into the 16-bit
      // character.
      for (size_t k = 0; k < name.size(); ++k) demo_put16(s, type_name[t] + 2 + 2 * k, uint8_t(name[k]));
    }
    const std::vector<size_t> members = of_type(t);
    demo_put16(s, type_dir[t] + 14, uint16_t(members.size()));
    for (size_t n = 0; n < members.size(); ++n) {
      demo_put32(s, type_dir[t] + 16 + 8 * n, res[members[n]].id);
      demo_put32(s, type_dir[t] + 16 + 8 * n + 4, 0x80000000u | lang[members[n]]);
    }
  }
  for (size_t i = 0; i < res.size(); ++i) {
    demo_put16(s, lang[i] + 14, 1);
    demo_put32(s, lang[i] + 16, 1041);
    // The high bit is left clear here because this points to a data entry, the end of the tree.
    demo_put32(s, lang[i] + 20, leaf[i]);
    // Directory offsets count from the section's start, but a data entry holds an address in the
    // loaded image. section_rva must therefore equal the rva the section is given in demo_pe_file:
    // at 0x2000, data at offset 96 is stored as 0x2060.
    demo_put32(s, leaf[i], section_rva + data[i]);
    demo_put32(s, leaf[i] + 4, uint32_t(res[i].data.size()));
    std::memcpy(&s[data[i]], res[i].data.data(), res[i].data.size());
  }
  return s;
}

// The comment is joined directly to the waitline command, so it has to be empty or end with a line
// break. It suits scripts whose first line is exactly this text.
std::string demo_click_input(std::string_view comment) {
  return std::string(comment) +
         "waitline Hello, world.\n"
         "capture log/capture.png\n"
         "layout log/layout.json\n"
         "pointer 320 240 down 1\n"
         "wait 50\n"
         "pointer 320 240 up 1\n"
         "expect-exit 0\n";
}

// The title's bytes go in unconverted, which keeps a Shift-JIS title as it is. The archive names
// must match the files demo_all puts into the folder.
std::string demo_ini(const char* title) {
  return std::string("[CONFIG]\r\nTITLE=") + title +
         "\r\n[FILE]\r\nMES=MES.ARC\r\nPIC=BG.ARC\r\nSE=SE.ARC\r\n";
}

// A plain background with a 128 by 128 square of another colour, at 448 to 575 across and 320 to
// 447 down, so a capture shows both position and colour. Two flat colours make long runs, which
// suits the packing chosen.
std::vector<uint8_t> demo_bg_g24() {
  constexpr int kW = 640, kH = 480;
  std::vector<uint8_t> rgb(static_cast<size_t>(kW) * kH * 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool square = x >= 448 && x <= 575 && y >= 320 && y <= 447;
      uint8_t* p = &rgb[(static_cast<size_t>(y) * kW + x) * 3];
      p[0] = square ? 200 : 32;
      p[1] = square ? 40 : 64;
      p[2] = square ? 40 : 128;
    }
  return g24_write(0, 0, kW, kH, rgb, G24Packing::Runs);
}

std::vector<uint8_t> demo_dummy_g24() {
  const uint8_t black[3] = {0, 0, 0};
  return g24_write(0, 0, 1, 1, black, G24Packing::Literal);
}

// 11025 samples are a quarter of a second at 44100 Hz, in which 440 Hz completes exactly 110
// periods, so the tone stops near zero without a jump. The peak of 8000 is far below the 16-bit
// limit.
std::vector<uint8_t> demo_se_wav() {
  std::vector<int16_t> s(11025);
  for (size_t n = 0; n < s.size(); ++n)
    s[n] = static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * M_PI * 440.0 * n / 44100.0)));
  return wav_write_mono16(44100, s);
}

// Builds every demo in memory on each call and writes nothing. A file that fails to build is left
// empty in its demo and is noticed in demo_write.
std::vector<Demo> demo_all() {
  std::vector<Demo> out;
  for (const DemoGameRow& g : kGames) {
    Demo d{g.folder, demo_input(g.line_utf8), g.debug_input ? kDebugInput : "", {}};
    d.game_files.push_back({"KZ3WIN.INI", bytes_of(demo_ini(g.title))});
    d.game_files.push_back({"MES.ARC", mes_arc(demo_start_mes(g.se_sub, g.line))});
    d.game_files.push_back({"BG.ARC", bg_arc(g.system_picture)});
    d.game_files.push_back({"SE.ARC", se_arc()});
    if (g.system_picture) d.game_files.push_back({"syspt_m.msk", std::vector<uint8_t>(16, 0)});
    out.push_back(std::move(d));
  }
  // Shares title, pictures and sounds with the plain vorimel demo; the start script and the input
  // differ.
  Demo menu{"vorimel-menu", kMenuInput, "", {}};
  menu.game_files.push_back({"KZ3WIN.INI", bytes_of(demo_ini("VORIMEL"))});
  menu.game_files.push_back({"MES.ARC", mes_arc(demo_menu_mes(menu_facts()))});
  menu.game_files.push_back({"BG.ARC", bg_arc(false)});
  menu.game_files.push_back({"SE.ARC", se_arc()});
  out.push_back(std::move(menu));
  out.push_back(demo_nelvista());
  out.push_back(demo_brenn());
  out.push_back(demo_morivanta());
  out.push_back(demo_tavernoki());
  out.push_back(demo_vexa());
  out.push_back(demo_pallowen());
  out.push_back(demo_selvarinth_rkt());
  out.push_back(demo_morivanta2_sp());
  out.push_back(demo_sudrevik_sp());
  out.push_back(demo_selvarinth2());
  out.push_back(demo_ostrel());
  out.push_back(demo_selvarinth());
  out.push_back(demo_ivra());
  out.push_back(demo_tavernoki2());
  out.push_back(demo_classic());
  out.push_back(demo_classic_statement());
  out.push_back(demo_classic_bytecmd());
  out.push_back(demo_classic_opcode());
  out.push_back(demo_selvarinth2021());
  out.push_back(demo_brenn95());
  return out;
}

// Answers an empty text, or the first error. The font is read before anything is written, so a
// missing font leaves the output folder untouched; a later error leaves the demos already written
// in place.
std::string demo_write(const std::string& out, const std::string& font_source) {
  std::string error;
  std::vector<uint8_t> font;
  if (!read_file(font_source, &font, &error))
    return "the demo font is missing (" + error +
           "); install the Debian package fonts-dejavu-core (scripts/setup does)";
  if (!make_folders(out + "/res/fonts", &error) ||
      !write_file_replace(out + "/" + kDemoFontPath, font, &error))
    return error;
  for (const Demo& d : demo_all()) {
    const std::string base = out + "/" + d.name;
    // The log folder is emptied below, but nothing here clears the save folder.
    for (const char* sub : {"/game", "/save", "/log"})
      if (!make_folders(base + sub, &error)) return error;
    // No capture or log of an earlier run survives into this one.
    if (!empty_folder(base + "/log", &error)) return error;
    for (const DemoFile& f : d.game_files) {
      // No bytes means the builder failed, so a demo cannot hold a file that is meant to be empty.
      if (f.bytes.empty()) return d.name + "/" + f.name + ": could not be built";
      // A file in a folder of the game (ivra's MISC).
      const size_t slash = f.name.rfind('/');
      // Cuts at the last slash, so nested folders are made too; a name without a slash goes
      // directly into the game folder.
      if (slash != std::string::npos && !make_folders(base + "/game/" + f.name.substr(0, slash), &error))
        return error;
      if (!write_file_replace(base + "/game/" + f.name, f.bytes, &error)) return error;
    }
    if (!write_file_replace(base + "/input.txt", bytes_of(d.input), &error)) return error;
    // Written just for demos that have debugger lines.
    if (!d.debug_input.empty() &&
        !write_file_replace(base + "/debug.txt", bytes_of(d.debug_input), &error))
      return error;
  }
  return {};
}

}  // namespace kz3::tools
