// demo_rkt.cpp: the demos of the rkt editions. Each is a configuration file
// whose background archive name tells the edition (MMO.ARC for
// selvarinth-rkt, GCC.ARC for the other two, sudrevik-sp's with its
// model archive's name), MES.ARC with the start script in the editions' opcode
// column over the edition's memory layout, and the input file kz3-host
// plays it with. The background archives are not read: their names only
// tell the edition.
#include "demo_rkt.h"

#include "demo_script.h"
#include "rows/game_descriptor.h"
#include "vm/vm.h"

namespace kz3::tools {
namespace {

// The System slots of the editions used here.
constexpr uint32_t kSysSaveData = 4, kSysDisplay = 10, kSysGraphics = 11, kSysWait = 12,
                   kSysMesSkip = 26;
// The slots the selvarinth-rkt demo blends: its window slot (filled by the
// display call), a slot of its own for source B, and the screen.
constexpr uint32_t kWindowSlot = 10, kSourceB = 3, kScreen = 0;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

MesWriter writer_of(GameId game) {
  const GameDescriptor* d = game_descriptor(game);
  return MesWriter(mes_opcodes_of(d && d->opcodes ? *d->opcodes : kVmOpcodesF));
}

uint32_t grey(uint8_t v) { return uint32_t{v} * 0x010101u; }

// The line and an input wait for the click.
void line_and_click(MesWriter& w) {
  w.str(kDemoLine);
  w.sys(kSysWait, {mes_p(0)});  // input wait
}

void save(MesWriter& w) { w.sys(kSysSaveData, {mes_p(1), mes_p(1)}); }

std::vector<uint8_t> selvarinth_rkt_mes() {
  MesWriter w = writer_of(GameId::SelvarinthRkt);
  // Source B: the window filled with 100 and copied to a slot of its own.
  w.sys(kSysDisplay, {mes_p(0), mes_p(grey(100))});
  w.sys(kSysGraphics, {mes_p(0), mes_p(0), mes_p(0), mes_p(639), mes_p(479), mes_p(kWindowSlot),
                       mes_p(0), mes_p(0), mes_p(kSourceB)});
  // Source A: the window filled with 200; 200 over 100 at level 128 onto
  // the screen.
  w.sys(kSysDisplay, {mes_p(0), mes_p(grey(200))});
  w.sys(kSysGraphics, {mes_p(6), mes_p(0), mes_p(0), mes_p(639), mes_p(479), mes_p(kWindowSlot),
                       mes_p(0), mes_p(0), mes_p(kSourceB), mes_p(0), mes_p(0), mes_p(kScreen),
                       mes_p(128)});
  w.sys(kSysMesSkip, {mes_p(3), mes_p(9)});  // message 9 seen
  line_and_click(w);
  w.sys(kSysMesSkip, {mes_p(1)});  // MesSkip.dat written
  save(w);
  w.end();
  return w.finish();
}

std::vector<uint8_t> morivanta2_sp_mes() {
  MesWriter w = writer_of(GameId::Morivanta2Sp);
  w.sys(kSysDisplay, {mes_p(0), mes_p(kRktDemoColour)});
  line_and_click(w);
  w.util(1100, {mes_p(3), mes_p(kRktDemoFamilyAt), mes_p(kRktDemoGivenAt)});
  save(w);
  w.end();
  return w.finish();
}

std::vector<uint8_t> sudrevik_sp_mes() {
  MesWriter w = writer_of(GameId::SudrevikSp);
  w.sys(kSysDisplay, {mes_p(0), mes_p(kRktDemoColour)});
  line_and_click(w);
  // The first background, which the folder lacks. The rotation waits for
  // input too: the first click's press may still count, or a second click
  // ends it.
  w.util(1001, {});
  save(w);
  w.end();
  return w.finish();
}

constexpr const char* kClick =
    "pointer 320 240 down 1\n"
    "wait 50\n"
    "pointer 320 240 up 1\n";

// `clicks`: 1, or 2 a second apart.
std::string input(const char* game, const char* after, int clicks) {
  std::string s = std::string("# kz3-host input of the ") + game +
                  " demo: waits for the first line, keeps a\n"
                  "# capture, then clicks so the game " +
                  after + " and ends with status 0.\n" + "waitline " + kDemoLine +
                  "\n"
                  "capture log/capture.png\n" +
                  kClick;
  if (clicks == 2) s += std::string("wait 1000\n") + kClick;
  return s + "expect-exit 0\n";
}

// The editions' configuration: the archives in its [ARC] section, without a
// title (the background archive's name tells the edition).
std::string ini(const char* bg, const char* more) {
  return std::string("[ARC]\r\nisarcmes=1\r\narcmesname=MES.ARC\r\nArcBgName=") + bg + "\r\n" +
         more;
}

Demo make(const char* name, const char* after, const std::string& config,
          std::vector<uint8_t> mes, int clicks = 1) {
  Demo d{name, input(name, after, clicks), {}, {}};
  d.game_files.push_back({"KZ3WIN.INI", bytes_of(config)});
  d.game_files.push_back({"MES.ARC", demo_mes_arc(mes)});
  return d;
}

}  // namespace

Demo demo_selvarinth_rkt() {
  return make("selvarinth-rkt", "writes its message-skip file, saves", ini("MMO.ARC", ""),
              selvarinth_rkt_mes());
}

Demo demo_morivanta2_sp() {
  return make("morivanta2-sp", "fills in the default hero name, saves", ini("GCC.ARC", ""),
              morivanta2_sp_mes());
}

Demo demo_sudrevik_sp() {
  return make("sudrevik-sp",
              "rotates its background (whose input wait\n# the second click ends, if the first did not), saves",
              ini("GCC.ARC", "ArcMamName=MAM.ARC\r\n"), sudrevik_sp_mes(), 2);
}

}  // namespace kz3::tools
