// fuzz_tavernoki_map: tavernoki's map module over a VM memory image of the
// game's layout. Each input holds, in order: the VM data (map block, unit
// table, unit types, terrain rules, events block), the computer side's
// group table, a list of calls (Util 0 sub-functions, the palette colour,
// the map's operations on a cell) and then the pointer and button stream,
// one state of three bytes per engine frame. The input's end answers right
// clicks; a frame budget ends a battle with an error. Only the map's data
// areas, var16, the report and the palette are written, and only they are
// cleared again after each input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "games/tavernoki/tavernoki.h"
#include "support/sys_call_rig.h"

namespace {

using namespace kz3;

constexpr uint32_t kMapAt = 0x1000, kUnitsAt = 0x1400, kTypesAt = 0x1600, kTerrainAt = 0x2000,
                   kReportAt = 0x2200, kEventsAt = 0x2300, kDataEnd = 0x2400;
constexpr uint32_t kExeBase = 0x45C000;
constexpr uint32_t kFrameBudget = 400;

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool take(void* out, size_t n) {
    if (size - at < n) {
      std::memset(out, 0, n);
      at = size;
      return false;
    }
    std::memcpy(out, data + at, n);
    at += n;
    return true;
  }
  uint8_t byte() {
    uint8_t b = 0;
    take(&b, 1);
    return b;
  }
};

struct Rig : testing::SysCallRig {
  TavernokiMap map;
  TavernokiMapServices s;
  TavernokiVariant variant;
  TavernokiDriver driver;
  uint8_t exe[0x1000] = {};
  Input* in = nullptr;
  int32_t x = 0, y = 0;
  uint8_t buttons = 0;
  uint32_t frames = 0;
  uint64_t tick = 1;

  Rig() {
    use_row(*game_descriptor(GameId::Tavernoki));
    s.ctx = this;
    s.vm = vm.get();
    s.bound = 1;
    s.draw = [](void*, const TavernokiDrawCommand&) { return Error::None; };
    s.button = [](void* c, uint32_t n) -> Result<uint8_t> {
      return static_cast<uint8_t>((self(c).buttons >> n) & 1);
    };
    s.wait_release = [](void*, uint32_t) { return Error::None; };
    s.pointer = [](void* c) -> Result<TavernokiPoint> {
      return TavernokiPoint{self(c).x, self(c).y};
    };
    s.warp = [](void* c, TavernokiPoint p) {
      self(c).x = p.x, self(c).y = p.y;
      return Error::None;
    };
    s.run_frame = [](void* c) {
      Rig& r = self(c);
      if (++r.frames > kFrameBudget) return Error::ExitRequested;
      ++r.tick;
      uint8_t st[3];
      if (r.in->take(st, 3)) {
        r.x = st[0] * 640 / 255;
        r.y = st[1] * 400 / 255;
        r.buttons = st[2] & 63;
      } else {
        r.buttons = r.buttons == 2 ? 0 : 2;
      }
      return Error::None;
    };
    s.tick = [](void* c) -> uint64_t { return self(c).tick; };
    s.run_entry = [](void*, uint32_t) { return Error::None; };
    s.exe_read = [](void* c, uint32_t a, uint64_t n) -> Result<std::span<const uint8_t>> {
      Rig& r = self(c);
      if (a < kExeBase || a - kExeBase > sizeof r.exe || n > sizeof r.exe - (a - kExeBase))
        return Error::EndOfBuffer;
      return std::span<const uint8_t>(r.exe + (a - kExeBase), n);
    };
    s.msg_check = [](void* c) -> Result<uint8_t> { return self(c).exe[0xFFF] & 1; };
    // The option addresses point at an empty text.
    // The family's driver record: its calls reach the rig's services; no
    // save backend and no graphics, so those rows answer what is missing.
    tavernoki_driver_bind(driver, &t, &variant, nullptr);
    variant.vm = vm.get();
    for (uint32_t at : {0x45CBBCu, 0x45CBC0u, 0x45CBC4u, 0x45CBC8u, 0x45CBCCu, 0x45CBD0u}) {
      const uint32_t text = 0x45CE00;
      std::memcpy(exe + (at - kExeBase), &text, 4);
    }
  }
  static Rig& self(void* c) { return *static_cast<Rig*>(c); }

  Error util(std::initializer_list<uint32_t> numbers) {
    VmParams p;
    for (uint32_t v : numbers) {
      VmParam& e = p.entries[p.count++];
      e.kind = kParamNumber;
      std::memcpy(e.value, &v, 4);
    }
    return util_map(map, s, p);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig* rig = new Rig();
  Rig& r = *rig;
  Input in{data, size};
  r.in = &in;
  r.frames = 0;
  r.x = r.y = 0;
  r.buttons = 0;
  tavernoki_map_init(r.map);
  uint8_t* vm = r.image.data();

  // The VM data, the map's size kept 19 x 11 unless the first byte's low
  // bit asks for the input's own.
  in.take(vm + kMapAt, 841);
  if (!(vm[kMapAt] & 1)) {
    const uint16_t w = 19, h = 11;
    std::memcpy(vm + kMapAt + 1, &w, 2);
    std::memcpy(vm + kMapAt + 3, &h, 2);
  }
  in.take(vm + kUnitsAt, 512);
  in.take(vm + kTypesAt, 2112);
  in.take(vm + kTerrainAt, 272);
  in.take(vm + kEventsAt + 12, 12);
  in.take(r.exe + (0x45CB8C - kExeBase), 20);

  const uint8_t calls = in.byte() % 8;
  (void)r.util({0, 0, kMapAt, kUnitsAt, kTypesAt, kTerrainAt, in.byte(), kReportAt, kEventsAt});
  for (uint8_t k = 0; k < calls && r.frames <= kFrameBudget; ++k) {
    const uint8_t op = in.byte();
    const uint16_t cell = static_cast<uint16_t>(in.byte() % kTkCells);
    const uint16_t other = static_cast<uint16_t>(in.byte() % kTkCells);
    switch (op % 9) {
      case 0: (void)r.util({0, static_cast<uint32_t>(op >> 3) % 10}); break;
      case 1: (void)r.util({0, 1}); break;
      case 2:
        if (tavernoki_map_compute_moves(r.map, cell).ok())
          (void)tavernoki_map_move_unit(r.map, r.s, cell, other);
        break;
      case 3:
        if (tavernoki_map_mark_targets(r.map, cell).ok())
          (void)tavernoki_map_combat(r.map, r.s, cell, other);
        break;
      case 4: {
        r.map.side = 1;
        TavernokiCpuUnit u;
        u.cell = cell;
        u.unit = r.map.cells[cell].unit;
        u.group = op;
        if (u.unit < kTkUnits && tavernoki_map_compute_moves(r.map, cell).ok())
          (void)tavernoki_cpu_unit_turn(r.map, r.s, u);
        break;
      }
      case 5: tavernoki_map_flood_range(r.map, op % 127, cell); break;
      case 6: (void)tavernoki_map_draw_message_text(r.map, r.s, {data + in.at, size - in.at}); break;
      case 7: {
        // A System or Util call of the family with numbers from the input.
        VmParams p;
        p.count = in.byte() % 5;
        for (uint32_t i = 0; i < p.count; ++i) {
          p.entries[i].kind = kParamNumber;
          in.take(p.entries[i].value, 4);
        }
        static constexpr uint32_t kSystem[] = {2, 3, 4, 5, 9, 10, 14, 23};
        if (op & 8)
          (void)tavernoki_system(&r.driver, kSystem[(op >> 4) % 8], p);
        else
          (void)tavernoki_util(&r.driver, (op >> 4) & 1 ? 100 : 1, p);
        break;
      }
      default: (void)tavernoki_map_animate(r.map, r.s); break;
    }
  }
  // What the input may have written: its data areas, var16, the palette.
  std::memset(vm + kMapAt, 0, kDataEnd - kMapAt);
  std::memset(vm + 2180, 0, 100);
  std::memset(vm + 0, 0, 64);
  std::memset(vm + 0x802000, 0, 0x400);
  return 0;
}
