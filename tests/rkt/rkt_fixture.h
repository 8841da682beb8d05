// rkt/rkt_fixture.h: an rkt-edition driver over a real VM memory image of
// the edition's layout, a recording engine with a fake clock, RGB24 surface
// slots with alpha masks (0..19 640 x 480, 20..23 4 x 2), recording audio
// and a fake delay, a map state and the real backlog ring.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <SDL_surface.h>

#include "games/map/map.h"
#include "games/rkt/rkt.h"
#include "gfx/gfx_command.h"
#include "gfx/anim.h"
#include "gfx/gfx_fixture.h"
#include "saves/save_fixture.h"
#include "system/sys_fixture.h"

namespace kz3::testing {

// The editions a test loops over when the same behaviour is checked on more than one; start()
// takes one of them at a time.
inline constexpr GameId kRktGames[] = {GameId::SelvarinthRkt, GameId::Morivanta2Sp,
                                       GameId::SudrevikSp};

// One call the driver made into the audio table of the executor. Only the fields that callback
// receives are filled in, and the rest stay zero: a "fade" has a volume and a duration, a "warn"
// has a type.
struct AudioCall {
  std::string what;  // "se_stop", "fade", "voice", "voice_stop", "warn"
  uint32_t channel = 0;
  std::string name;
  int32_t volume = 0;
  uint32_t duration = 0;
  uint8_t type = 0, stop = 0, wait = 0;
};

// Copies the name, so the record stays valid after the caller's string is gone.
inline AudioCall call(std::string what, uint32_t channel, std::string_view name = {}) {
  AudioCall a;
  a.what = std::move(what);
  a.channel = channel;
  a.name = std::string(name);
  return a;
}

// A test calls start() first, then drives the driver through sys_call() and util_call(). The
// driver reaches the outside world through x, sys->t and the save backend, whose fakes write what
// they see into the vectors below. After record_requests() the drawing requests are recorded as
// well and are no longer carried out.
class RktTest : public GfxTest {
 protected:
  // The order matters: sys comes first because the map, the backlog and the saves borrow its
  // memory, and the driver comes last because it is given pointers to all that was set up before.
  // A failed ASSERT leaves only this function, not the test that called it.
  void start(GameId game) {
    sys = std::make_unique<SysRig>(game);
    GfxConfig config = make_config(24, {}, {640, 480}, 1);
    for (size_t i = 0; i < 24; ++i) config.surfaces[i] = i < 20 ? SurfaceSize{640, 480} : SurfaceSize{4, 2};
    ASSERT_EQ(init(config), Error::None);
    anim = std::make_unique<AnimContext>();
    anim->layout.slot_limit = 100;
    anim->cb.service = this;
    anim->cb.error = [](void* ctx, const AnimSysDiagnostic& d) {
      static_cast<RktTest*>(ctx)->anim_errors.push_back(d.payload.u32(0));
      return Error::None;
    };
    anim->cb.next_frame = [](void* ctx) {
      auto& self = *static_cast<RktTest*>(ctx);
      // From frame stop_after on, the watched slot is marked stopped. With the defaults, slot 0
      // stops at the first frame.
      if (++self.frames >= self.stop_after) self.anim->slots[self.watched].state = AnimSlotState::Stopped;
      return Error::None;
    };
    map = map_state_create(Allocator{});
    ASSERT_NE(map, nullptr);
    map->memory = &sys->memory;
    backlog = std::make_unique<BacklogRing>();
    backlog->memory = &sys->memory;
    backlog->diag_context = this;
    backlog->diag = [](void* ctx, std::string_view function, std::string_view) {
      static_cast<RktTest*>(ctx)->backlog_reports.emplace_back(function);
    };
    x.gfx = &gfx;
    x.anim = anim.get();
    x.map = map;
    x.backlog = backlog.get();
    // The callbacks are matched to the table's fields by position. Each gets the fixture back from
    // the first field, ctx.
    x.audio = {this,
               [](void* ctx, uint32_t n) { return self(ctx).record(call("se_stop", n)); },
               [](void* ctx, uint32_t ch, int32_t vol, uint32_t dur, uint8_t stop, uint8_t wait) {
                 AudioCall a = call("fade", ch);
                 a.volume = vol, a.duration = dur, a.stop = stop, a.wait = wait;
                 return self(ctx).record(a);
               },
               [](void* ctx, uint32_t ch, std::string_view name) {
                 // Starting a voice reloads the countdown that the playing query below uses up.
                 self(ctx).voice_checks_left = self(ctx).voice_length;
                 return self(ctx).record(call("voice", ch, name));
               },
               [](void* ctx, uint32_t n) { return self(ctx).record(call("voice_stop", n)); },
               [](void* ctx, uint32_t ch) -> Result<bool> {
                 auto& s = self(ctx);
                 s.playing_asked.push_back(ch);
                 // Only channel 4 ever plays, and each query that answers true uses up one check.
                 // With voice_length 2, the two queries after a voice start say true and the third
                 // says false.
                 if (ch != 4 || s.voice_checks_left == 0) return false;
                 --s.voice_checks_left;
                 return true;
               },
               [](void* ctx, uint8_t type, uint32_t ch) {
                 AudioCall a = call("warn", ch);
                 a.type = type;
                 return self(ctx).record(a);
               }};
    x.platform = {this, [](void* ctx, uint32_t ms) {
                    self(ctx).delays.push_back(ms);
                    // Time passes on the fake clock only, so a delay of 500 ms moves it by 500
                    // without sleeping.
                    self(ctx).sys->clock += ms;
                    return Error::None;
                  }};
    saves = std::make_unique<SaveDir>();
    saves->backend.memory = &sys->memory;
    ASSERT_EQ(vm_memory_setup(sys->memory), Error::None);
    ASSERT_EQ(rkt_driver_init(d, game, Allocator{}, &sys->t, &x, &saves->backend), Error::None);
  }

  // A recording executor in place of the family's (for the System and
  // Util calls).
  void record_requests() {
    // The lambda captures nothing and finds the fixture through audio.ctx, which start() sets, so
    // start() has to run first.
    d.request = [](RktExecutor& ex, RktDriver&, const RktRequest& r) {
      auto& s = self(ex.audio.ctx);
      // The name may point into the call's parameters: keep a copy.
      s.request_names.emplace_back(r.name);
      s.requests.push_back(r);
      // The stored request must refer to the copy. A deque does not move its elements when it
      // grows at the end, so names of earlier requests stay valid.
      s.requests.back().name = s.request_names.back();
      return Error::None;
    };
  }

  Error sys_call(uint32_t n, Params p) { return rkt_system_call(d, n, p.p); }
  Error util_call(uint32_t n, Params p) { return rkt_util_call(d, n, p.p); }
  uint16_t var16(uint32_t n) { return sys->var16(n); }
  uint32_t var32(uint32_t n) { return sys->var32(n); }
  void set16(uint32_t n, uint16_t v) {
    ASSERT_EQ(vm_mem_write16(sys->memory, vm_var16_offset(sys->memory, n), v), Error::None);
  }
  void set32(uint32_t n, uint32_t v) {
    ASSERT_EQ(vm_mem_write32(sys->memory, vm_var32_offset(sys->memory, n), v), Error::None);
  }

  // Also runs without a start() before it: tests that loop over editions call TearDown() and
  // SetUp() themselves, and the framework then tears down once more. The driver goes before the
  // map that x points to.
  void TearDown() override {
    rkt_driver_release(d);
    map_state_destroy(map);
    // Keeps a second teardown from destroying the same map again.
    map = nullptr;
    GfxTest::TearDown();
  }

  // The context must have been an RktTest pointer when it became void*, as it is in start().
  static RktTest& self(void* ctx) { return *static_cast<RktTest*>(ctx); }
  // The text output's command executor: the command with the overlay flag
  // it found.
  static Error forward_text(void* ctx, const EngineCommand& c) {
    auto& s = self(ctx);
    s.forwarded.push_back({engine_command_number(c), s.gfx.overlays[0].visible});
    return Error::None;
  }
  Error record(const AudioCall& a) {
    audio.push_back(a);
    return Error::None;
  }
  // Goes straight to the real executor, past d.request, so it carries the request out even while
  // requests are being recorded.
  Error exec(const RktRequest& r) { return rkt_exec_command(x, d, r); }

  // Equal channels give a grey, so one number is enough to check a blended pixel.
  void paint(uint32_t n, uint8_t v) {
    SDL_Surface* s = gfx.slots[n].surface;
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, v, v, v));
  }
  void mask(uint32_t n, uint8_t v) {
    std::memset(gfx.slots[n].shadow, v, gfx.slots[n].shadow_len);
  }
  // Slot n without its alpha mask.
  void drop_mask(uint32_t n) {
    SurfaceSlot& s = gfx.slots[n];
    allocator_free(Allocator{}, s.shadow, s.shadow_len, 1);
    // Pointer and length are cleared together, so that the slot no longer refers to the freed
    // mask.
    s.shadow = nullptr;
    s.shadow_len = 0;
  }
  // Slot n replaced by a 4 x 2 RGBA surface (without a mask).
  void make_rgba(uint32_t n) {
    drop_mask(n);
    SDL_FreeSurface(gfx.slots[n].surface);
    gfx.slots[n].surface = SDL_CreateRGBSurfaceWithFormat(0, 4, 2, 32, SDL_PIXELFORMAT_ABGR8888);
  }

  std::unique_ptr<SysRig> sys;
  std::unique_ptr<SaveDir> saves;
  std::vector<RktRequest> requests;
  // Owns the text that the names in requests refer to; clear requests before this.
  std::deque<std::string> request_names;
  std::unique_ptr<AnimContext> anim;
  std::unique_ptr<BacklogRing> backlog;
  MapState* map = nullptr;
  RktExecutor x;
  RktDriver d;
  std::vector<AudioCall> audio;
  std::vector<uint32_t> playing_asked;
  std::vector<uint32_t> delays;
  std::vector<uint32_t> anim_errors;
  std::vector<std::string> backlog_reports;
  std::vector<std::pair<uint8_t, uint8_t>> forwarded;  // command, overlay flag
  // Set voice_length before the voice starts, since the countdown is copied from it at that
  // moment.
  uint32_t voice_length = 0, voice_checks_left = 0;
  // start() does not reset frames, so the count runs on over a second start() in the same test.
  uint32_t frames = 0, stop_after = 1, watched = 0;
};

}  // namespace kz3::testing
