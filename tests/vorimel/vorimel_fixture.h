// vorimel/vorimel_fixture.h: a vorimel-family driver over a real VM memory
// image of the game's layout, a recording engine (commands, the fake clock
// of the System rig), small RGB24 surface slots, recording audio, platform,
// cursor and diagnostic services, and the real save backend in a temporary
// folder.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "gfx/anim.h"
#include "gfx/gfx_fixture.h"
#include "saves/save_fixture.h"
#include "system/sys_fixture.h"
#include "games/vorimel/vorimel.h"

namespace kz3::testing {

inline DriverKind kind_of(GameId g) {
  switch (g) {
    case GameId::Tesparole: return DriverKind::Tesparole;
    case GameId::Sirenhal: return DriverKind::Sirenhal;
    default: return DriverKind::Vorimel;
  }
}

struct AudioCall {
  std::string what;  // "play", "se_stop", "fade", "warn"
  uint32_t channel = 0;
  std::string name;
  int32_t volume = 0;
  uint32_t duration = 0;
  uint8_t kind = 0, stop = 0, wait = 0;
  bool loop = false;
};

// Slots 0..9 are 640 x 480, 10..13 are 4 x 2; sirenhal's carry shadow planes.
class VorimelTest : public GfxTest {
 protected:
  void start(GameId game) {
    sys = std::make_unique<SysRig>(game);
    saves = std::make_unique<SaveDir>();
    saves->backend.memory = &sys->memory;
    saves->backend.mes_hook = {this, [](void* ctx, std::string_view name) {
                                 static_cast<VorimelTest*>(ctx)->mes.emplace_back(name);
                                 return Error::None;
                               }};
    saves->backend.set_mes = savedata_backend_set_mes;
    sys->vm->services.open_file = [](void*, uint32_t, std::string_view name, LoadedFile* out) {
      static const uint8_t code[1] = {0};
      out->found = 1;
      out->bytes = code;
      out->size = 1;
      out->name = name;
      return Error::None;
    };
    sys->vm->services.release_file = [](void*, LoadedFile&) { return Error::None; };
    backlog = BacklogRing{};
    ASSERT_EQ(init(make_config(24,
                               {{640, 480}, {640, 480}, {640, 480}, {640, 480}, {640, 480},
                                {640, 480}, {640, 480}, {640, 480}, {640, 480}, {640, 480},
                                {4, 2}, {4, 2}, {4, 2}, {4, 2}},
                               {640, 480}, game == GameId::Sirenhal ? 1 : 0)),
              Error::None);
    anim = std::make_unique<AnimContext>();
    anim->layout.slot_limit = game == GameId::Vorimel ? 100 : 320;
    anim->cb.service = this;
    anim->cb.error = [](void* ctx, const AnimSysDiagnostic&) {
      ++static_cast<VorimelTest*>(ctx)->anim_errors;
      return Error::None;
    };
    anim->cb.next_frame = [](void* ctx) {
      auto& self = *static_cast<VorimelTest*>(ctx);
      ++self.frames;
      if (self.frames >= self.stop_after) self.anim->slots[self.watched].state = AnimSlotState::Stopped;
      return Error::None;
    };
    backlog.memory = &sys->memory;
    x.gfx = &gfx;
    x.anim = anim.get();
    x.backlog = &backlog;
    x.audio = {this,
               [](void* ctx, uint8_t kind, uint32_t ch, std::string_view name, bool loop) {
                 auto& self = *static_cast<VorimelTest*>(ctx);
                 AudioCall a{"play", ch, std::string(name)};
                 a.kind = kind;
                 a.loop = loop;
                 self.audio.push_back(a);
                 self.voice_frames_left = self.voice_length;
                 return Error::None;
               },
               [](void* ctx, uint32_t n) {
                 AudioCall a;
                 a.what = "se_stop";
                 a.channel = n;
                 static_cast<VorimelTest*>(ctx)->audio.push_back(a);
                 return Error::None;
               },
               [](void* ctx, uint32_t ch, int32_t vol, uint32_t dur, uint8_t stop, uint8_t wait) {
                 AudioCall a;
                 a.what = "fade";
                 a.channel = ch;
                 a.volume = vol, a.duration = dur, a.stop = stop, a.wait = wait;
                 static_cast<VorimelTest*>(ctx)->audio.push_back(a);
                 return Error::None;
               },
               [](void* ctx, uint32_t ch) -> Result<bool> {
                 auto& self = *static_cast<VorimelTest*>(ctx);
                 return ch == 4 && self.voice_frames_left > 0;
               },
               [](void* ctx, uint8_t type, uint8_t site, uint32_t v) {
                 AudioCall a;
                 a.what = "warn";
                 a.channel = v;
                 a.kind = type;
                 a.stop = site;
                 static_cast<VorimelTest*>(ctx)->audio.push_back(a);
                 return Error::None;
               }};
    x.platform = {this,
                  [](void* ctx, bool on) {
                    static_cast<VorimelTest*>(ctx)->platform.push_back(on ? "text on" : "text off");
                    return Error::None;
                  },
                  [](void* ctx, GfxRect s, GfxRect d) {
                    auto& self = *static_cast<VorimelTest*>(ctx);
                    self.platform.push_back("copy");
                    self.copies.push_back({s, d});
                    self.sys->clock += self.copy_ms;
                    return Error::None;
                  },
                  [](void* ctx) {
                    static_cast<VorimelTest*>(ctx)->platform.push_back("present");
                    return Error::None;
                  },
                  [](void* ctx) {
                    auto& self = *static_cast<VorimelTest*>(ctx);
                    self.platform.push_back("frame");
                    if (self.voice_frames_left > 0) --self.voice_frames_left;
                    return Error::None;
                  }};
    x.cursor = {this, [](void* ctx, const uint32_t* timings, uint64_t, uint32_t first,
                         uint32_t frames) {
                  auto& self = *static_cast<VorimelTest*>(ctx);
                  self.cursors.push_back({first, frames});
                  self.cursor_default_timings = timings == nullptr;
                  return Error::None;
                }};
    VorimelDriverInit in;
    in.services = &sys->t;
    in.save_backend = &saves->backend;
    in.exec_context = &x;
    ASSERT_EQ(vorimel_driver_init(d, kind_of(game), Allocator{}, in), Error::None);
    ASSERT_EQ(vm_memory_setup(sys->memory), Error::None);
  }

  // A recording executor in place of the game's (for the System slots).
  void record_requests() {
    recording = true;
    d.exec = [](VorimelExecContext& ctx, VorimelDriver&, const VorimelRequest& r) {
      auto& self = *static_cast<VorimelTest*>(ctx.audio.ctx);
      // The name may point into the call's parameters: keep a copy.
      self.request_names.emplace_back(r.name);
      self.requests.push_back(r);
      self.requests.back().name = self.request_names.back();
      if (r.op == VorimelOp::AnimQuery && r.result) *r.result = self.query_answer;
      return Error::None;
    };
  }

  // A fresh rig for the next game of a table.
  void again() {
    TearDown();
    gfx = GfxContext{};
    requests.clear();
    audio.clear();
    platform.clear();
    SetUp();
  }

  Error sys_call(uint32_t n, Params p) { return vorimel_family_system(&d, n, p.p); }
  // For commands that point into the call's parameters: `p` outlives the call.
  Error sys_call_kept(uint32_t n, Params& p) { return vorimel_family_system(&d, n, p.p); }
  Error util_call(uint32_t n, Params p) { return vorimel_family_util(&d, n, p.p); }
  Error exec(const VorimelRequest& r) { return d.exec(x, d, r); }

  uint8_t& vm(uint64_t at) { return sys->image[at]; }
  uint16_t var16() { return sys->var16(18); }
  uint32_t var32() { return sys->var32(18); }
  void fill_slot(uint32_t n, uint8_t r, uint8_t g, uint8_t b) {
    SDL_Surface* s = gfx.slots[n].surface;
    for (int y = 0; y < s->h; ++y)
      for (int xx = 0; xx < s->w; ++xx) set_rgb(n, xx, y, r, g, b);
  }

  std::unique_ptr<SysRig> sys;
  std::unique_ptr<SaveDir> saves;
  std::unique_ptr<AnimContext> anim;
  BacklogRing backlog;
  VorimelExecContext x;
  VorimelDriver d;
  bool recording = false;
  std::vector<VorimelRequest> requests;
  std::deque<std::string> request_names;
  std::vector<AudioCall> audio;
  std::vector<std::string> platform;
  std::vector<std::pair<GfxRect, GfxRect>> copies;
  std::vector<std::pair<uint32_t, uint32_t>> cursors;
  bool cursor_default_timings = false;
  std::vector<std::string> mes;
  uint8_t query_answer = 0;
  uint32_t copy_ms = 0;
  int anim_errors = 0;
  uint32_t frames = 0, stop_after = 3, watched = 0;
  uint32_t voice_length = 0, voice_frames_left = 0;
};

}  // namespace kz3::testing
