// morivanta/morivanta_fixture.h: a morivanta driver over a real VM memory image
// of the game's layout, a recording engine (commands, host requests, the fake
// clock of the System rig), small 8-bit surface slots, recording audio,
// texture and diagnostic layers, a recording request executor in front of
// the real one, and the real save backend in a temporary folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "games/morivanta/morivanta.h"
#include "gfx/anim.h"
#include "gfx/gfx_command.h"
#include "gfx/gfx_fixture.h"
#include "saves/save_fixture.h"
#include "system/sys_fixture.h"

namespace kz3::testing {

// Builds a driver d and an executor x whose audio, texture and diagnostic callbacks record what
// they receive instead of acting on it. SetUp publishes the test through the static current, which
// the callbacks use to reach it, then wires memory, saves, animation and backlog together before
// morivanta_driver_init gets their addresses. sys and util enter through the driver, and the
// requests it raises pass through d.request, which logs them and then runs the real executor. A
// test can therefore check both what was asked for and what came of it.
struct AudioCall {
  std::string what;  // "fade", "se_stop", "voice", "voice_stop", "warn"
  uint32_t channel = 0;
  int32_t level = 0;
  uint32_t duration = 0;
  // A fade stores its last two arguments here and a warning puts its type byte in a; the other
  // calls leave both at 0.
  uint8_t a = 0, b = 0;
  std::string name;
};

// Slots 0..9 are 8-bit: 0 and 9 640 x 400 (9: 1,280 x 800 for scrolls),
// 1 1,280 x 864, 2 640 x 400, the rest 16 x 16.
class MorivantaTest : public GfxTest {
 public:
  void SetUp() override {
    GfxTest::SetUp();
    // The lambdas below capture nothing so that they fit plain function pointers, and they find
    // the test through this pointer. It has to be set before any of them can run.
    current = this;
    ASSERT_EQ(init(make_config(8, {{640, 400}, {1280, 864}, {640, 400}, {16, 16}, {640, 400},
                                   {16, 16}, {16, 16}, {16, 16}, {640, 400}, {1280, 800}})),
              Error::None);
    saves.backend.memory = &rig.memory;
    // The name arrives as a view, so it is copied into a string that outlives the call.
    saves.backend.mes_hook = {this, [](void*, std::string_view name) {
                                current->mes.emplace_back(name);
                                return Error::None;
                              }};
    saves.backend.set_mes = savedata_backend_set_mes;
    // The limit comes from the game's memory layout, so tests can use slot_limit itself as the
    // first bad index.
    anim.layout.slot_limit = rig.memory.layout->anim_slot_limit;
    anim.cb.service = this;
    // Counts frames and stops the watched slot once stop_after is reached. With the defaults slot
    // 0 stops in the first frame, so a wait on another slot needs watched set first.
    anim.cb.next_frame = [](void*) {
      auto& self = *current;
      ++self.anim_frames;
      if (self.anim_frames >= self.stop_after) self.anim.slots[self.watched].state = AnimSlotState::Stopped;
      return Error::None;
    };
    backlog.memory = &rig.memory;
    x.gfx = &gfx;
    x.anim = &anim;
    x.backlog = &backlog;
    // Keeps the kind and the payload words at byte offsets 0 and 4. The test chooses the answer
    // through diag_answer, and with it how the failing call ends.
    x.diag = {this, [](void*, const GameDiagnostic& g) {
                current->diags.push_back({g.kind, g.payload.u32(0), g.payload.u32(4)});
                return current->diag_answer;
              }};
    x.audio.ctx = this;
    x.audio.volume_fade = [](void*, uint32_t ch, int32_t level, uint32_t ms, uint8_t a, uint8_t b) {
      current->audio.push_back({"fade", ch, level, ms, a, b, ""});
      return Error::None;
    };
    x.audio.se_stop = [](void*, uint32_t n) {
      current->audio.push_back({"se_stop", n, 0, 0, 0, 0, ""});
      return Error::None;
    };
    x.audio.voice_play = [](void*, uint32_t ch, std::string_view name) {
      current->audio.push_back({"voice", ch, 0, 0, 0, 0, std::string(name)});
      return Error::None;
    };
    x.audio.voice_stop = [](void*, uint32_t n) {
      current->audio.push_back({"voice_stop", n, 0, 0, 0, 0, ""});
      return Error::None;
    };
    x.audio.warn = [](void*, uint8_t type, uint32_t ch) {
      current->audio.push_back({"warn", ch, 0, 0, type, 0, ""});
      return Error::None;
    };
    x.textures.ctx = this;
    x.textures.create = [](void*, int32_t w, int32_t h) -> void* {
      // The handle is the address of a heap-allocated size pair. Holding it by unique_ptr keeps
      // that address valid when the vector grows.
      current->textures.push_back(std::make_unique<std::pair<int32_t, int32_t>>(w, h));
      current->texture_log.push_back("create");
      return current->textures.back().get();
    };
    // Destroying only logs. The pair stays in textures until the fixture goes, so a stale handle
    // still points at live memory.
    x.textures.destroy = [](void*, void*) { current->texture_log.push_back("destroy"); };
    x.textures.blend = [](void*, void*) { return true; };
    x.textures.query = [](void*, void* t, int32_t* w, int32_t* h) {
      // The cast holds only for handles made by the create callback above.
      auto* size = static_cast<std::pair<int32_t, int32_t>*>(t);
      *w = size->first;
      *h = size->second;
      return true;
    };
    x.textures.update = [](void*, void*, const void*, int32_t) { return true; };
    x.textures.alpha = [](void*, void*, uint8_t) { return true; };
    x.textures.clear = [](void*) { return true; };
    x.textures.copy = [](void*, void*, const GfxRect*, const GfxRect*) { return true; };
    x.textures.present = [](void*) { current->texture_log.push_back("present"); };
    x.textures.failure = [](void*, uint8_t) { return Error::Sdl; };
    morivanta_driver_init(d, Allocator{}, &rig.t, &x, &saves.backend);
    d.request = [](MorivantaExecutor& ex, MorivantaDriver& dr, const MorivantaRequest& r) {
      // Logging comes before execution, so a request that fails is still recorded, and zooms holds
      // the zoom as it stood when the request arrived.
      current->requests.push_back(r);
      current->zooms.push_back(ex.mirror.zoom.current);
      return morivanta_exec_command(ex, dr, r);
    };
  }
  void TearDown() override {
    // The executor must go first: x.gfx points at the graphics context that the base class tears
    // down next.
    morivanta_executor_release(x);
    GfxTest::TearDown();
  }

  Error sys(uint32_t n, Params p) { return morivanta_system_call(d, n, p.p); }
  Error util(uint32_t n, Params p) { return morivanta_util_call(d, n, p.p); }

  std::vector<MorivantaReq> request_types() const {
    std::vector<MorivantaReq> out;
    for (const auto& r : requests) out.push_back(r.type);
    return out;
  }
  std::vector<uint32_t> sleeps() const {
    std::vector<uint32_t> out;
    // Commands stay in the order they were issued, and other kinds are skipped because their
    // payloads are not a CmdValue.
    for (const auto& c : rig.commands)
      if (c.number == EngineCommandKind::Sleep) out.push_back(engine_command_payload<CmdValue>(c).value);
    return out;
  }
  // Gives direct access to the VM image without a bounds check, so the offset must lie inside
  // rig.image.
  uint8_t* vm(uint64_t offset) { return rig.image.data() + offset; }

  struct Diag {
    uint16_t kind;
    uint32_t a, b;
  };

  SysRig rig{GameId::Morivanta};
  SaveDir saves;
  AnimContext anim;
  BacklogRing backlog;
  MorivantaExecutor x;
  MorivantaDriver d;
  std::vector<AudioCall> audio;
  std::vector<std::unique_ptr<std::pair<int32_t, int32_t>>> textures;
  std::vector<std::string> texture_log;
  std::vector<Diag> diags;
  Error diag_answer = Error::None;
  std::vector<MorivantaRequest> requests;
  std::vector<ZoomGroup> zooms;
  uint32_t anim_frames = 0, stop_after = 1, watched = 0;
  std::vector<uint8_t> states_seen;
  std::vector<uint8_t> palette_seen;
  std::vector<std::string> mes;
  // One pointer serves every callback, so only one fixture may be alive at a time.
  static inline MorivantaTest* current = nullptr;
};

}  // namespace kz3::testing
