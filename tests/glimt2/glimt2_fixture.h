// glimt2/glimt2_fixture.h: a glimt2 state over a real VM memory image of
// selvarinth2's layout, small 8-bit surface slots, recording audio,
// message and diagnostic hooks, an animation context whose frames are
// counted, a map state of the map module and a memory log console.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "games/glimt2/glimt2.h"
#include "games/map/map.h"
#include "gfx/anim.h"
#include "gfx/gfx_fixture.h"
#include "support/memory_console.h"
#include "system/sys_fixture.h"

namespace kz3::testing {

struct Glimt2AudioCall {
  std::string what;  // "fade", "voice", "voice_stop", "warn", "archive"
  uint32_t channel = 0;
  int32_t level = 0;
  uint32_t duration = 0;
  uint8_t a = 0, b = 0;
  std::string name;
};

// Slots 0..3 are 8-bit: 0 and 2 640 x 400, 1 and 3 64 x 32.
class Glimt2Test : public GfxTest {
 public:
  void SetUp() override {
    GfxTest::SetUp();
    current = this;
    ASSERT_EQ(init(make_config(8, {{640, 400}, {64, 32}, {640, 400}, {64, 32}})), Error::None);
    masks = *rig.memory.masks;
    rig.memory.masks = &masks;
    anim.layout.slot_limit = rig.memory.layout->anim_slot_limit;
    anim.cb.service = this;
    anim.cb.next_frame = [](void*) {
      auto& self = *current;
      ++self.anim_frames;
      if (self.anim_frames >= self.stop_after) self.anim.slots[self.watched].state = AnimSlotState::Stopped;
      return Error::None;
    };
    anim.cb.error = [](void*, const AnimSysDiagnostic& d) {
      current->anim_errors.push_back(d.kind);
      return Error::None;
    };
    backlog.memory = &rig.memory;
    map = map_state_create(Allocator{});
    ASSERT_NE(map, nullptr);
    map->memory = &rig.memory;
    s.gfx = &gfx;
    s.anim = &anim;
    s.memory = &rig.memory;
    s.map = map;
    s.backlog = &backlog;
    s.log = &console.console;
    s.diag = {this, [](void*, const GameDiagnostic& g) {
                current->diags.push_back(g.kind);
                return current->diag_answer;
              }};
    s.audio.ctx = this;
    s.audio.volume_fade = [](void*, uint32_t ch, int32_t level, uint32_t ms, uint8_t a, uint8_t b) {
      current->audio.push_back({"fade", ch, level, ms, a, b, ""});
      return Error::None;
    };
    s.audio.voice_play = [](void*, uint32_t ch, std::string_view name) {
      current->audio.push_back({"voice", ch, 0, 0, 0, 0, std::string(name)});
      return Error::None;
    };
    s.audio.voice_stop = [](void*, uint32_t n) {
      current->audio.push_back({"voice_stop", n, 0, 0, 0, 0, ""});
      return Error::None;
    };
    s.audio.warn = [](void*, uint8_t type, uint32_t ch) {
      current->audio.push_back({"warn", ch, 0, 0, type, 0, ""});
      return Error::None;
    };
    s.audio.archive_select = [](void*, uint8_t kind, std::string_view name, bool* selected) {
      current->audio.push_back({"archive", kind, 0, 0, 0, 0, std::string(name)});
      *selected = current->archives_present;
      return Error::None;
    };
  }
  void TearDown() override {
    map_state_destroy(map);
    GfxTest::TearDown();
  }

  Error exec(const Glimt2Command& c) { return glimt2_exec_command(s, c); }
  // At every present, how many pixels of the w x h block at (x, y) of slot
  // 0 hold `value`, into `passes`.
  void count_passes(int x, int y, int w, int h, uint8_t value) {
    env.on_pump = [this, x, y, w, h, value] {
      int n = 0;
      for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) n += *px(0, x + col, y + row) == value;
      passes.push_back(n);
      return Error::None;
    };
  }
  uint16_t flags() { return vm_sysvar_read(rig.memory, SysVar::Flags).value; }
  void set_flags(uint16_t v) { ASSERT_EQ(vm_sysvar_write(rig.memory, SysVar::Flags, v), Error::None); }

  SysRig rig{GameId::Selvarinth2};
  FlagMaskTable masks{};
  MemoryConsole console;
  AnimContext anim;
  BacklogRing backlog;
  MapState* map = nullptr;
  Glimt2State s;
  std::vector<Glimt2AudioCall> audio;
  std::vector<uint16_t> diags;
  std::vector<uint8_t> anim_errors;
  std::vector<int> passes;
  Error diag_answer = Error::None;
  bool archives_present = true;
  uint32_t anim_frames = 0, stop_after = 1, watched = 0;
  static inline Glimt2Test* current = nullptr;
};

}  // namespace kz3::testing
