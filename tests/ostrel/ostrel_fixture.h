// ostrel/ostrel_fixture.h: an ostrel state and driver over a real VM memory
// image of ostrel's layout, small 24-bit surface slots, recording audio and
// diagnostic hooks (the diagnostics also printed by the game catalogue into
// a memory console), an animation context whose frames are counted, INI
// volumes of the test's own, the real save backend in a temporary folder
// and a recording executor in front of the real one.
#pragma once

#include <string>
#include <vector>

#include "games/ostrel/ostrel.h"
#include "gfx/anim.h"
#include "gfx/gfx_fixture.h"
#include "saves/save_fixture.h"
#include "support/memory_console.h"
#include "system/sys_fixture.h"

namespace kz3::testing {

struct OstrelAudioCall {
  std::string what;  // "fade", "warn", "se_stop"
  uint32_t channel = 0;
  int32_t level = 0;
  uint32_t duration = 0;
  uint8_t stop = 0, wait = 0;
};

struct OstrelDiag {
  uint16_t kind = 0;
  uint32_t a = 0, b = 0;
};

// Slots 0..3 are 24-bit 4 x 2; slot 4 is 24-bit 640 x 480.
class OstrelTest : public GfxTest {
 public:
  void SetUp() override {
    GfxTest::SetUp();
    current = this;
    ASSERT_EQ(init(make_config(24, {{4, 2}, {4, 2}, {4, 2}, {4, 2}, {640, 480}})), Error::None);
    masks = *rig.memory.masks;
    rig.memory.masks = &masks;
    anim.vm.memory = rig.image.data();
    anim.vm.size = rig.image.size();
    anim.format.type = AnimType::A;
    anim.layout.slot_limit = rig.memory.layout->anim_slot_limit;
    anim.cb.service = this;
    anim.cb.next_frame = [](void*) {
      auto& self = *current;
      ++self.anim_frames;
      if (self.anim_frames >= self.stop_after) self.anim.slots[self.watched].state = AnimSlotState::Stopped;
      return Error::None;
    };
    anim.cb.error = [](void*, const AnimSysDiagnostic& d) {
      current->anim_errors.push_back({d.kind, d.payload.u32(0), 0});
      return Error::None;
    };
    backlog.memory = &rig.memory;
    s.gfx = &gfx;
    s.anim = &anim;
    s.memory = &rig.memory;
    s.backlog = &backlog;
    s.log = &console.console;
    s.diag = {this, [](void*, const GameDiagnostic& g) {
                auto& self = *current;
                self.diags.push_back({g.kind, g.payload.u32(0), g.payload.u32(4)});
                (void)diag_catalogue_engine(g, self.console.console, nullptr);
                return self.diag_answer;
              }};
    s.audio.ctx = this;
    s.audio.volume_fade = [](void*, uint32_t ch, int32_t level, uint32_t ms, uint8_t a, uint8_t b) {
      current->audio.push_back({"fade", ch, level, ms, a, b});
      return Error::None;
    };
    s.audio.warn = [](void*, uint8_t type, uint32_t ch) {
      current->audio.push_back({"warn", ch, 0, 0, type, 0});
      return Error::None;
    };
    s.se_stop = [](void*, uint32_t n) {
      auto& self = *current;
      self.audio.push_back({"se_stop", n, 0, 0, 0, 0});
      self.effect_at_stop = self.ini[kOstrelEffect];
      return Error::None;
    };
    for (uint32_t i = 0; i < 3; ++i) {
      s.mirror.engine[i] = reinterpret_cast<uint32_t*>(&ini[i]);
      s.mirror.values[i].current = s.mirror.values[i].last = static_cast<uint32_t>(ini[i]);
    }
    rig.t.channel_active = [](void*, uint32_t ch) -> Result<uint8_t> {
      auto& self = *current;
      ++self.activity_asks;
      if (ch >= self.playing.size() || self.playing[ch] == 0) return uint8_t{0};
      --self.playing[ch];
      return uint8_t{1};
    };
    saves.backend.memory = &rig.memory;
    saves.backend.set_mes = [](PlatformContext*, const SaveMesHook&, std::string_view name) {
      current->next_script = std::string(name);
      return Error::None;
    };
    ostrel_driver_init(d, &rig.t, &s, &saves.backend);
    d.exec = [](OstrelState& st, const OstrelCommand& c) {
      current->sent.push_back(c);
      return ostrel_exec_command(st, c);
    };
  }

  Error exec(const OstrelCommand& c) { return ostrel_exec_command(s, c); }
  Error sys(uint32_t n, Params p) { return ostrel_system_call(d, n, p.p); }
  // Parameter 0 of a Util call is its number; the arguments follow.
  Error util(uint32_t n, Params p) {
    Params q;
    q.num(n);
    for (uint32_t i = 0; i < p.p.count; ++i) q.p.entries[q.p.count++] = p.p.entries[i];
    return ostrel_util_call(d, n, q.p);
  }
  static OstrelCommand command(OstrelTag t) {
    OstrelCommand c;
    c.tag = static_cast<uint8_t>(t);
    return c;
  }
  uint8_t* vm(uint64_t at) { return rig.image.data() + at; }
  uint8_t flag(uint32_t n) { return rig.image[128 + n]; }
  void set_flags(uint16_t v) { ASSERT_EQ(vm_sysvar_write(rig.memory, SysVar::Flags, v), Error::None); }
  uint16_t flags() { return vm_sysvar_read(rig.memory, SysVar::Flags).value; }
  // Everything printed (warnings and errors).
  std::string printed() { return console.out() + console.err(); }
  std::vector<uint8_t> engine_types() const { return rig.command_types(); }

  SysRig rig{GameId::Ostrel};
  FlagMaskTable masks{};
  MemoryConsole console;
  AnimContext anim;
  BacklogRing backlog;
  int32_t ini[3] = {2, 3, 4};  // MUSIC, EFFECT, VOICE
  OstrelState s;
  SaveDir saves;
  OstrelDriver d;
  std::vector<OstrelCommand> sent;
  std::vector<OstrelAudioCall> audio;
  std::vector<OstrelDiag> diags;
  std::vector<OstrelDiag> anim_errors;
  std::vector<uint32_t> playing = std::vector<uint32_t>(8, 0);  // asks left per channel
  uint32_t activity_asks = 0;
  std::string next_script;
  Error diag_answer = Error::None;
  int32_t effect_at_stop = -1;
  uint32_t anim_frames = 0, stop_after = 1, watched = 0;
  static inline OstrelTest* current = nullptr;
};

}  // namespace kz3::testing
