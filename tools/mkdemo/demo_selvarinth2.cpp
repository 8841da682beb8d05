// demo_selvarinth2.cpp: the selvarinth2 demo: two colours set in the VM
// palette and shown, the screen filled with the first, a block of the second
// drawn on slot 2 and crossfaded onto the screen, a backlog count on the
// empty ring, the line "Hello, world.", a click and a save. Only the voice
// archives "boy.arc" and "girl.arc" are there, so the start names the other
// two. The script is written over the game's memory layout in its opcode
// column G, whose bytes for the statements used here (pointer stores and
// sys) are those of the common map; the line is bare text, which the
// column's text kinds read.
#include "demo.h"

#include "demo_script.h"
#include "lzss_pack.h"
#include "media.h"
#include "rows/game_descriptor.h"
#include "vm/vm.h"

namespace kz3::tools {
namespace {

// VM palette entries 1 and 2 as u32 words: the bytes blue, green, red, 0.
constexpr uint32_t kScreenColour = 0x00204080;  // 80 40 20 00
constexpr uint32_t kBlockColour = 0x00C82828;   // 28 28 C8 00

constexpr uint32_t kSysSave = 4, kSysPalette = 9, kSysGraphics = 10, kSysWait = 11,
                   kSysTextColours = 12, kSysBacklog = 18;
// Sub-functions: palette 5 sets and shows a range; graphics 2 fills with the
// text background, 5 crossfades a block; backlog 3 counts the entries.
constexpr uint32_t kPaletteShow = 5, kFill = 2, kCrossfade = 5, kBacklogCount = 3;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Index of VM address `at` counted in words from the system-pointer base.
uint32_t word_index(uint32_t at) { return (at - kLayoutSelvarinth2.sysptr32_base) / 4; }

// The background colour index `bg` packed for the text-colour call (the
// foreground stays 0).
MesParam background(uint32_t bg) { return mes_p(bg << 4); }

std::vector<uint8_t> start_mes() {
  const GameDescriptor* d = game_descriptor(GameId::Selvarinth2);
  const MemoryProfile* prof = d ? d->profile : &kProfileMorivanta;
  const uint8_t dst = prof->sysvar[static_cast<size_t>(SysVar::DstSurface)];
  MesWriter w;
  w.set_sysptr32(word_index(kVmPaletteOffset + 4), {mes_num(kScreenColour), mes_num(kBlockColour)});
  w.sys(kSysPalette, {mes_p(kPaletteShow), mes_p(0), mes_p(3)});
  // The screen in colour 1.
  w.set_sysvar16(dst, {mes_num(0)});
  w.sys(kSysTextColours, {background(1)});
  w.sys(kSysGraphics, {mes_p(kFill), mes_p(0), mes_p(0), mes_p(639), mes_p(399)});
  // A 64 x 32 block of colour 2 on slot 2, crossfaded to (480, 360).
  w.set_sysvar16(dst, {mes_num(2)});
  w.sys(kSysTextColours, {background(2)});
  w.sys(kSysGraphics, {mes_p(kFill), mes_p(0), mes_p(0), mes_p(63), mes_p(31)});
  w.set_sysvar16(dst, {mes_num(0)});
  w.sys(kSysGraphics, {mes_p(kCrossfade), mes_p(0), mes_p(0), mes_p(63), mes_p(31), mes_p(2),
                       mes_p(480), mes_p(360), mes_p(0)});
  // The empty ring's count, 0xFFFF, goes to var16[18] (saved at 2,216).
  w.sys(kSysBacklog, {mes_p(kBacklogCount)});
  w.text(kDemoLine);
  w.sys(kSysWait, {mes_p(0)});  // input wait
  w.sys(kSysSave, {mes_p(1), mes_p(1)});  // FLAG01
  w.end();
  return w.finish();
}

// A voice archive: three short sounds.
std::vector<uint8_t> voice_arc() {
  const int16_t silence[1] = {0};
  const std::vector<uint8_t> wav = wav_write_mono16(44100, silence);
  return demo_arc({{"V0001.WAV", wav}, {"V0002.WAV", wav}, {"V0003.WAV", wav}});
}

}  // namespace

Demo demo_selvarinth2() {
  Demo d{"selvarinth2",
         demo_click_input(
             "# kz3-host input of the selvarinth2 demo: waits for the first line, keeps a\n"
             "# capture of the screen with the crossfaded block, then clicks so the game\n"
             "# saves and ends with status 0.\n"),
         {},
         {}};
  // The title 星見坂２ in Shift-JIS.
  d.game_files.push_back({"KZ3WIN.INI", bytes_of("[CONFIG]\r\nTITLE=\x90\xaf\x8c\xa9\x8d\xe2\x82Q\r\n"
                                                 "[FILE]\r\nMES=MES.ARC\r\n")});
  d.game_files.push_back({"MES.ARC", demo_mes_arc(start_mes())});
  d.game_files.push_back({"boy.arc", voice_arc()});
  d.game_files.push_back({"girl.arc", voice_arc()});
  return d;
}

}  // namespace kz3::tools
