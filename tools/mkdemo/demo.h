// demo.h: the demo game folders kz3-mkdemo writes: for vorimel, tesparole
// and sirenhal a first demo (a picture, a line, a click, a sound, a save),
// vorimel-ja (the same with a Japanese title and line in Shift-JIS, played
// with the games' own font) and vorimel-menu (a menu, a save and a load).
// Each demo is a folder with game/, save/, log/ and the kz3-host input file
// input.txt (vorimel also debug.txt, the console debugger's lines); the
// font some end-to-end tests give the library is copied to
// res/fonts/demo-mono.ttf.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "arc_pack.h"

namespace kz3::tools {

struct DemoFile {
  std::string name;  // relative to the demo's game folder
  std::vector<uint8_t> bytes;
};

struct Demo {
  std::string name;         // folder under OUT
  std::string input;        // the kz3-host input file
  std::string debug_input;  // debug.txt, kz3-main's standard input (empty: none)
  std::vector<DemoFile> game_files;
};

// Every demo, in a fixed order: vorimel, tesparole, sirenhal, vorimel-ja,
// vorimel-menu, nelvista, brenn, morivanta, tavernoki, vexa, pallowen,
// selvarinth-rkt, morivanta2-sp, sudrevik-sp, selvarinth2, ostrel, selvarinth,
// ivra, tavernoki2, classic, classic-statement, classic-bytecmd,
// classic-opcode, selvarinth-2021, brenn95.
std::vector<Demo> demo_all();

// The nelvista demo (demo_nelvista.cpp): a picture with its panel mask
// loaded into slot 7, the text panel composed over the screen, a line through
// the game's TXT, a click, and a save whose heap bytes a heap save changes.
Demo demo_nelvista();
// The morivanta demo (demo_morivanta.cpp): a walking map in DAT archives, a
// line, a click, the player walking a path into a zone, and a save.
Demo demo_morivanta();
// The selvarinth2 demo (demo_selvarinth2.cpp): two palette colours, a fill
// and a crossfaded block, a backlog count, a line, a click and a save, with
// two of the four voice archives.
Demo demo_selvarinth2();

// The tavernoki2 demo (demo_tavernoki2.cpp): a red picture, "Hello" in
// white, a silent sound, a click and a save; START.MES, exposed for the
// tests.
Demo demo_tavernoki2();
std::vector<uint8_t> demo_tavernoki2_mes();

// The selvarinth demo (demo_selvarinth.cpp): a movie from STREAM.DAT, a
// picture whose bottom band is darkened, a line, a click and a save of the
// whole image.
Demo demo_selvarinth();
// The selvarinth-2021 demo (demo_selvarinth2021.cpp): its own archives with
// a picture, a sound, the line, a click and FLAG1, for the runtime of its
// own; no INI, the installer manifest the detector knows the game by.
Demo demo_selvarinth2021();
// The classic-bytecmd demo (demo_classic_bytecmd.cpp): "KZ.EXE" and a
// START.MES in the byte-command dialect that inverts a band of the screen,
// prints "Hello", waits for a confirm and saves flag block 2; START.MES,
// exposed for the tests.
Demo demo_classic_bytecmd();
std::vector<uint8_t> demo_classic_bytecmd_mes();
// MES.ARC of a start script (LZSS-packed) and two dummies; empty when it
// cannot be built.
std::vector<uint8_t> demo_mes_arc(const std::vector<uint8_t>& start);
// An ARC archive of the entries as given; empty when it cannot be built.
std::vector<uint8_t> demo_arc(const std::vector<ArcPackEntry>& entries);
// The kz3-host input of a demo that waits for the line "Hello, world.",
// keeps a capture in log/capture.png, clicks once and ends with status 0;
// `comment` is the file's first lines, each starting "# ".
std::string demo_click_input(std::string_view comment);

// A section of a made-up 32-bit Windows executable.
struct DemoPeSection {
  const char* name;  // at most 8 letters
  uint32_t rva = 0;
  uint32_t flags = 0;
  std::vector<uint8_t> bytes;
};
// The executable: the headers in `header_size` bytes, then each section's
// bytes at the next file offset; the resource directory is section
// `resources`.
std::vector<uint8_t> demo_pe_file(uint32_t header_size, const std::vector<DemoPeSection>& sections,
                                  size_t resources);

// Little-endian fields written into a buffer, which grows to hold them.
void demo_put16(std::vector<uint8_t>& b, size_t at, uint16_t v);
void demo_put32(std::vector<uint8_t>& b, size_t at, uint32_t v);

// A resource of a made-up executable.
struct DemoResource {
  std::string type;  // a named type; empty: `type_id`
  uint32_t type_id = 0;
  uint32_t id = 0;
  std::vector<uint8_t> data;
};
// The resource section at `section_rva`: the root, one directory a type,
// one language entry (1041) a resource, the data entries, then the data.
std::vector<uint8_t> demo_resource_section(const std::vector<DemoResource>& res,
                                           uint32_t section_rva);

// The files of each part, exposed for the tests.
std::string demo_ini(const char* title);
std::vector<uint8_t> demo_bg_g24();
std::vector<uint8_t> demo_dummy_g24();
std::vector<uint8_t> demo_se_wav();

// The font some end-to-end tests give the library, and where it goes.
inline constexpr const char* kDemoFontSource = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
inline constexpr const char* kDemoFontPath = "res/fonts/demo-mono.ttf";

// Writes every demo under `out` (created when missing) and the font copied
// from `font_source`. Game files are replaced; save/ and log/ keep what
// they hold. Answers an empty text or what failed.
std::string demo_write(const std::string& out, const std::string& font_source);

}  // namespace kz3::tools
