// selvarinth/selvarinth_fixture.h: a selvarinth driver over a real VM memory
// image of GameId 13, a recording engine with a fake clock, 24 RGB24 surface
// slots of 4 x 2, recording audio and presentation operations, an animation
// context whose frames are counted, a map state, the real backlog ring and
// the real save backend in a temporary folder.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <SDL_surface.h>

#include "games/map/map.h"
#include "games/selvarinth/selvarinth.h"
#include "gfx/anim.h"
#include "gfx/gfx_command.h"
#include "gfx/gfx_fixture.h"
#include "saves/save_fixture.h"
#include "system/sys_fixture.h"

namespace kz3::testing {

// One record shape serves the whole set of audio operations, told apart by `what`. An operation
// fills the fields it has and the rest keep their zero defaults, so a test reads just the fields
// that belong to that `what`.
struct SelvAudioCall {
  std::string what;  // "se_stop", "fade", "archive", "voice", "voice_stop", "warn", "stream"
  uint32_t channel = 0;
  std::string name;
  int32_t level = 0;
  uint32_t duration = 0;
  // For "fade" these are the two trailing flags. "warn" puts its type in `a`, and "stream" puts
  // its loop value there.
  uint8_t a = 0, b = 0;
};

// The engine parts are members wired together by raw pointers, and the callbacks set up here get
// the fixture itself as context, which self() turns back into a SelvTest. A test drives the driver
// through sys_call() or util_call(), or the executor through exec(), then reads the recorded
// vectors.
class SelvTest : public GfxTest {
 protected:
  void SetUp() override {
    GfxTest::SetUp();
    start(24);
  }

  // The graphics of a display of `depth` bits (its slots 4 x 2).
  void start(uint32_t depth) {
    // A test may call start() again for another depth. The old graphics go first, and the new ones
    // are built in the same `gfx` member, so the pointer held in `x.gfx` stays good.
    gfx_teardown(gfx);
    gfx = GfxContext{};
    GfxConfig config = make_config(depth, {}, {640, 480}, 0);
    for (size_t i = 0; i < 24; ++i) config.surfaces[i] = SurfaceSize{4, 2};
    ASSERT_EQ(init(config), Error::None);
    // A second call stops here. Going on would create another map state over the one still owned
    // by `map`, and set up VM memory and the driver again.
    if (started_) return;
    started_ = true;
    anim.layout.slot_limit = 100;
    anim.cb.service = this;
    anim.cb.error = [](void* ctx, const AnimSysDiagnostic& d) {
      self(ctx).anim_errors.push_back(d.payload.u32(0));
      return self(ctx).anim_answer;
    };
    // Ends waits on an animation: once `frames` reaches `stop_after`, the watched slot is marked
    // Stopped. With the defaults, 0 frames and a limit of 1, that happens on the first frame.
    // Without it a loop waiting for the slot to stop would not end.
    anim.cb.next_frame = [](void* ctx) {
      auto& s = self(ctx);
      if (++s.frames >= s.stop_after) s.anim.slots[s.watched].state = AnimSlotState::Stopped;
      return Error::None;
    };
    map = map_state_create(Allocator{});
    ASSERT_NE(map, nullptr);
    map->memory = &sys.memory;
    backlog.memory = &sys.memory;
    backlog.diag_context = this;
    backlog.diag = [](void* ctx, std::string_view function, std::string_view) {
      self(ctx).backlog_reports.emplace_back(function);
    };
    x.gfx = &gfx;
    x.anim = &anim;
    x.memory = &sys.memory;
    x.map = map;
    x.backlog = &backlog;
    // Records the kind and answers `diag_answer`. A fatal report answered with None still fails
    // its call, with FatalCallbackReturned.
    x.diag = {this, [](void* ctx, const GameDiagnostic& g) {
                self(ctx).diags.push_back(g.kind);
                return self(ctx).diag_answer;
              }};
    // record_requests() also finds the fixture through this pointer, so it has to be set before a
    // recorded request arrives.
    x.audio.ctx = this;
    x.audio.se_stop = [](void* ctx, uint32_t n) { return self(ctx).record({"se_stop", n, ""}); };
    x.audio.volume_fade = [](void* ctx, uint32_t ch, int32_t level, uint32_t ms, uint8_t a,
                             uint8_t b) {
      return self(ctx).record({"fade", ch, "", level, ms, a, b});
    };
    x.audio.voice_archive = [](void* ctx, std::string_view name) {
      return self(ctx).record({"archive", 0, std::string(name)});
    };
    x.audio.voice_play = [](void* ctx, uint32_t ch, std::string_view name) {
      return self(ctx).record({"voice", ch, std::string(name)});
    };
    x.audio.voice_stop = [](void* ctx, uint32_t n) { return self(ctx).record({"voice_stop", n, ""}); };
    x.audio.warn = [](void* ctx, uint8_t type, uint32_t ch) {
      return self(ctx).record({"warn", ch, "", 0, 0, type});
    };
    x.audio.play_stream = [](void* ctx, const void*, uint32_t ch, uint8_t loop) {
      return self(ctx).record({"stream", ch, "", 0, 0, loop});
    };
    // The two screen operations touch no window: the first keeps the source and destination
    // rectangles, the second counts.
    x.screen = {this,
                [](void* ctx, void*, GfxRect src, GfxRect dst, uint8_t) {
                  self(ctx).screen_copies.push_back({src, dst});
                  return Error::None;
                },
                [](void* ctx) {
                  ++self(ctx).presents;
                  return Error::None;
                }};
    saves.backend.memory = &sys.memory;
    saves.backend.mes_hook = {this, [](void* ctx, std::string_view name) {
                                self(ctx).mes_names.emplace_back(name);
                                return Error::None;
                              }};
    ASSERT_EQ(vm_memory_setup(sys.memory), Error::None);
    selvarinth_driver_init(d, &sys.t, &x, &saves.backend);
  }

  // A recording executor in place of the module's (for the System and
  // Util calls).
  void record_requests() {
    // The request function receives no context of its own, so the fixture is recovered from the
    // executor's audio context. Call this after SetUp(), which sets that context and initialises
    // the driver.
    d.request = [](SelvarinthExecutor& ex, const SelvarinthRequest& r) {
      auto& s = self(ex.audio.ctx);
      // The name may point into the call's parameters: keep a copy.
      s.request_names.emplace_back(r.name);
      s.requests.push_back(r);
      // The stored request is pointed at the fixture's copy, so its name can still be read after
      // the call has returned.
      s.requests.back().name = s.request_names.back();
      // A diagnostic lands in both `requests` and `diags`. Count it when checking the size of
      // `requests`; it is answered by `diag_answer`, so a failing `request_answer` leaves reports
      // alone.
      if (r.type == static_cast<uint8_t>(SelvReq::Diagnostic)) s.diags.push_back(r.diag.kind);
      return r.type == static_cast<uint8_t>(SelvReq::Diagnostic) ? s.diag_answer
                                                                  : s.request_answer;
    };
  }
  std::vector<uint8_t> request_types() const {
    std::vector<uint8_t> out;
    for (const auto& r : requests) out.push_back(r.type);
    return out;
  }

  void TearDown() override {
    map_state_destroy(map);
    map = nullptr;
    GfxTest::TearDown();
  }

  Error sys_call(uint32_t n, Params p) { return selvarinth_system_call(d, n, p.p); }
  Error util_call(uint32_t n, Params p) { return selvarinth_util_call(d, n, p.p); }
  // Goes straight to the real executor with `x`, past the driver and past the recorder that
  // record_requests() installs in it.
  Error exec(const SelvarinthRequest& r) { return selvarinth_exec_command(x, r); }
  void set16(uint32_t n, uint16_t v) {
    ASSERT_EQ(vm_mem_write16(sys.memory, vm_var16_offset(sys.memory, n), v), Error::None);
  }
  void set32(uint32_t n, uint32_t v) {
    ASSERT_EQ(vm_mem_write32(sys.memory, vm_var32_offset(sys.memory, n), v), Error::None);
  }
  uint8_t* vm() { return sys.memory.image; }
  // Gives a reference, so tests both set and read flags through it. The index is not checked. The
  // save tests look for flag(10) at byte 128 + 10 = 138 of FLAG00.
  uint8_t& flag(uint32_t n) { return sys.memory.image[sys.memory.layout->flag_area_offset + n]; }
  // A null rectangle fills the whole surface. The three channels get the same value, so the result
  // does not depend on their order in the pixel.
  void paint(uint32_t n, uint8_t v) {
    SDL_Surface* s = gfx.slots[n].surface;
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, v, v, v));
  }
  static SelvTest& self(void* ctx) { return *static_cast<SelvTest*>(ctx); }
  Error record(const SelvAudioCall& a) {
    audio.push_back(a);
    return Error::None;
  }

  SysRig sys{GameId::Selvarinth};
  SaveDir saves;
  AnimContext anim;
  BacklogRing backlog;
  // Owned by the fixture: created in the first start(), destroyed in TearDown().
  MapState* map = nullptr;
  SelvarinthExecutor x;
  SelvarinthDriver d;
  std::vector<SelvarinthRequest> requests;
  // A deque, because appending leaves the strings already in it where they are. A vector could
  // move them when it grows, and the names in `requests` would then point at freed memory.
  std::deque<std::string> request_names;
  std::vector<SelvAudioCall> audio;
  std::vector<uint16_t> diags;
  std::vector<uint32_t> anim_errors;
  std::vector<std::string> backlog_reports;
  std::vector<std::string> mes_names;
  std::vector<std::pair<GfxRect, GfxRect>> screen_copies;
  int presents = 0;
  // Set one of these to an error to make the matching callback fail. Recording goes on as before.
  Error diag_answer = Error::None;
  Error request_answer = Error::None;
  Error anim_answer = Error::None;
  uint32_t frames = 0, stop_after = 1, watched = 0;

 private:
  bool started_ = false;
};

}  // namespace kz3::testing
