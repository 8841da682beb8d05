// tavernoki/map_fixture.h: the map module over a real VM memory image of
// tavernoki's layout, with recording services: the draw commands, a scripted
// pointer and button stream (one state per engine frame; past its end the
// stream answers right clicks), a fake clock that ticks once a frame, a
// frame budget, the executable's data block as bytes and the menu entries
// run.
#pragma once

#include <cstring>
#include <deque>
#include <vector>

#include <gtest/gtest.h>

#include "games/tavernoki/tavernoki_map.h"
#include "system/sys_fixture.h"

namespace kz3::testing {

inline constexpr uint32_t kExeBlockBase = 0x45C000;

struct InputState6 {
  int32_t x = 0;
  int32_t y = 0;
  uint8_t buttons = 0;  // bit n: input n held (0 left, 1 right, 2..5 keys)
};

struct MapRig {
  // VM offsets of the map data.
  static constexpr uint32_t kMapAt = 0x1000, kUnitsAt = 0x1400, kTypesAt = 0x1600,
                            kTerrainAt = 0x2000, kReportAt = 0x2200, kEventsAt = 0x2300;

  MapRig() : exe(0x1000, 0) {
    tavernoki_map_init(m);
    s.ctx = this;
    s.vm = sys.vm.get();
    s.bound = 1;
    s.draw = [](void* c, const TavernokiDrawCommand& d) {
      auto& r = self(c);
      r.draws.push_back(d);
      return Error::None;
    };
    s.button = [](void* c, uint32_t n) -> Result<uint8_t> {
      return static_cast<uint8_t>((self(c).now().buttons >> n) & 1);
    };
    s.wait_release = [](void* c, uint32_t n) {
      self(c).released.push_back(n);
      return Error::None;
    };
    s.pointer = [](void* c) -> Result<TavernokiPoint> {
      const InputState6 st = self(c).now();
      return TavernokiPoint{st.x, st.y};
    };
    s.warp = [](void* c, TavernokiPoint p) {
      auto& r = self(c);
      r.warps.push_back(p);
      r.current.x = p.x;
      r.current.y = p.y;
      return Error::None;
    };
    s.run_frame = [](void* c) {
      auto& r = self(c);
      if (r.frames >= r.budget) return Error::ExitRequested;
      ++r.frames;
      ++r.clock;
      r.advance();
      return Error::None;
    };
    s.tick = [](void* c) -> uint64_t { return self(c).clock; };
    s.run_entry = [](void* c, uint32_t n) {
      self(c).entries.push_back(n);
      return Error::None;
    };
    s.exe_read = [](void* c, uint32_t a, uint64_t n) -> Result<std::span<const uint8_t>> {
      auto& r = self(c);
      if (a < kExeBlockBase || a - kExeBlockBase + n > r.exe.size()) return Error::EndOfBuffer;
      return std::span<const uint8_t>(r.exe.data() + (a - kExeBlockBase), n);
    };
    s.msg_check = [](void* c) -> Result<uint8_t> { return self(c).msg; };
    // The prompts' options point at an empty text.
    for (uint32_t at : {0x45CBBCu, 0x45CBC0u, 0x45CBC4u, 0x45CBC8u, 0x45CBCCu, 0x45CBD0u})
      exe_u32(at, 0x45CE00);
    blank_map();
  }

  static MapRig& self(void* c) { return *static_cast<MapRig*>(c); }

  InputState6 now() const { return current; }
  void advance() {
    if (!script.empty()) {
      current = script.front();
      script.pop_front();
      return;
    }
    // The end of the stream: right clicks.
    const uint8_t b = current.buttons == 2 ? 0 : 2;
    current = {current.x, current.y, b};
  }
  // A press and a release of input n at (x, y) (two frames released, so
  // the release wait after a click does not take the next press).
  void click(int32_t x, int32_t y, uint32_t n) {
    script.push_back({x, y, static_cast<uint8_t>(1u << n)});
    script.push_back({x, y, 0});
    script.push_back({x, y, 0});
  }
  void hold(int32_t x, int32_t y, uint8_t buttons) { script.push_back({x, y, buttons}); }

  void exe_u32(uint32_t at, uint32_t v) { std::memcpy(exe.data() + (at - kExeBlockBase), &v, 4); }
  void exe_text(uint32_t at, std::string_view t) {
    std::memcpy(exe.data() + (at - kExeBlockBase), t.data(), t.size());
  }

  uint8_t* vm(uint32_t at) { return sys.image.data() + at; }
  // A 19 x 11 map of terrain 0 with 1 as every type's cost, factors 100.
  void blank_map() {
    uint8_t* b = vm(kMapAt);
    std::memset(b, 0, 841);
    const uint16_t w = 19, h = 11;
    std::memcpy(b + 1, &w, 2);
    std::memcpy(b + 3, &h, 2);
    std::memset(vm(kUnitsAt), 0, 512);
    for (uint32_t t = 0; t < 64; ++t) {
      uint8_t* r = vm(kTypesAt + 33 * t);
      std::memset(r, 0, 33);
      r[0] = 30;  // movement
      std::memset(r + 1, 1, 16);
      r[18] = 30;
      r[19] = 20;
    }
    std::memset(vm(kTerrainAt), 0, 272);
    for (uint32_t t = 0; t < 16; ++t) {
      vm(kTerrainAt + 14 + 17 * t)[0] = 100;
      vm(kTerrainAt + 14 + 17 * t)[1] = 100;
    }
  }
  void terrain(uint32_t col, uint32_t row, uint8_t t) { vm(kMapAt + 5 + 4 * (row * 19 + col))[0] = t; }
  void unit(uint32_t u, uint32_t col, uint32_t row, uint8_t strength, uint8_t type,
            uint8_t experience = 0) {
    uint8_t* r = vm(kUnitsAt + 8 * u);
    r[0] = strength, r[1] = type, r[3] = static_cast<uint8_t>(col), r[4] = static_cast<uint8_t>(row);
    r[5] = experience;
  }
  uint8_t* type(uint32_t t) { return vm(kTypesAt + 33 * t); }
  uint8_t* rule(uint32_t t) { return vm(kTerrainAt + 14 + 17 * t); }

  // Util 0 sub-function 0 over the offsets above.
  Error load(uint16_t turns = 5) {
    Params p;
    p.num(0).num(0).num(kMapAt).num(kUnitsAt).num(kTypesAt).num(kTerrainAt).num(turns)
        .num(kReportAt).num(kEventsAt);
    return util_map(m, s, p.p);
  }
  Error util(std::initializer_list<uint32_t> numbers) {
    Params p;
    for (uint32_t v : numbers) p.num(v);
    return util_map(m, s, p.p);
  }
  static uint16_t cell(uint32_t col, uint32_t row) { return static_cast<uint16_t>(row * 19 + col); }

  SysRig sys{GameId::Tavernoki};
  TavernokiMap m;
  TavernokiMapServices s;
  std::vector<uint8_t> exe;
  std::vector<TavernokiDrawCommand> draws;
  std::vector<uint32_t> released;
  std::vector<TavernokiPoint> warps;
  std::vector<uint32_t> entries;
  std::deque<InputState6> script;
  InputState6 current{};
  uint64_t clock = 1;
  uint32_t frames = 0;
  uint32_t budget = 2000;
  uint8_t msg = 0;
};

}  // namespace kz3::testing
