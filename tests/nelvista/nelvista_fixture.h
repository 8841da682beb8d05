// nelvista/nelvista_fixture.h: the nelvista driver over a real VM memory image of
// GameId 10, a recording engine (commands, the fake clock of the System
// rig), small RGB24 surface slots and overlay 0, recording audio, platform,
// cursor, quit and diagnostic services (the diagnostics printed by the game
// catalogue), a backlog ring over VM memory and the real save backend in a
// temporary folder.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "gfx/anim.h"
#include "gfx/gfx_fixture.h"
#include "saves/save_fixture.h"
#include "support/memory_console.h"
#include "system/sys_fixture.h"
#include "games/nelvista/nelvista.h"

namespace kz3::testing {

// One record serves the four audio hooks, and `what` tells which one filled it. Fields that a hook
// does not receive keep their zero or empty value.
struct NelAudio {
  std::string what;  // "play", "se_stop", "fade", "warn"
  uint32_t channel = 0;
  std::string name;
  // The play kind for "play" and the warning's type for "warn".
  uint8_t kind = 0;
  int32_t level = 0;
  uint32_t duration = 0;
  uint8_t a = 0, b = 0;
};

// The first two 32-bit words of a diagnostic's payload, at byte offsets 0 and 4.
struct NelDiag {
  uint16_t kind = 0;
  uint32_t a = 0, b = 0;
};

// Slots 0, 2 and 5 are 640 x 480, slot 1 400 x 1,280, slot 7 640 x 512,
// slots 3, 4 and 6 4 x 2, all RGB24; overlay 0 is made (RGBA) on first use.
class NelvistaTest : public GfxTest {
 protected:
  // Builds the services before the driver, since the executor and the init record hold plain
  // pointers to them. The hooks are lambdas without captures, so each receives the fixture as its
  // context pointer and casts it back.
  void SetUp() override {
    GfxTest::SetUp();
    sys = std::make_unique<SysRig>(GameId::Nelvista);
    saves = std::make_unique<SaveDir>();
    // Saves and the driver work on the same VM memory, so a load through sys_call shows up
    // directly in vm().
    saves->backend.memory = &sys->memory;
    saves->backend.set_mes = savedata_backend_set_mes;
    // Every script a load names exists (one end statement).
    sys->vm->services.open_file = [](void*, uint32_t, std::string_view name, LoadedFile* out) {
      // Static, because the caller gets a pointer to this byte that must stay valid after the
      // lambda returns. That is also why release_file has nothing to free.
      static const uint8_t code[1] = {0};
      out->found = 1;
      out->bytes = code;
      out->size = 1;
      out->name = name;
      return Error::None;
    };
    sys->vm->services.release_file = [](void*, LoadedFile&) { return Error::None; };
    // Eight of the 24 slots get surfaces; slots 8 to 23 stay empty for the tests of missing
    // surfaces.
    ASSERT_EQ(init(make_config(24, {{640, 480}, {400, 1280}, {640, 480}, {4, 2}, {4, 2},
                                    {640, 480}, {4, 2}, {640, 512}})),
              Error::None);
    anim = std::make_unique<AnimContext>();
    // Slot numbers run from 0 to 99; a run of slot 100 ends in the error hook below.
    anim->layout.slot_limit = 100;
    anim->cb.service = this;
    anim->cb.error = [](void* ctx, const AnimSysDiagnostic&) {
      ++static_cast<NelvistaTest*>(ctx)->anim_errors;
      return Error::None;
    };
    anim->cb.next_frame = [](void* ctx) {
      auto& self = *static_cast<NelvistaTest*>(ctx);
      // Stops the watched slot once stop_after frames have passed. An animation run waits for its
      // slot to stop, so a test must set `watched` to the slot it runs or the run would not end.
      if (++self.frames >= self.stop_after)
        self.anim->slots[self.watched].state = AnimSlotState::Stopped;
      return Error::None;
    };
    backlog.memory = &sys->memory;
    x.gfx = &gfx;
    x.anim = anim.get();
    x.cursor = {this,
                [](void* ctx, const uint32_t* durations, uint64_t count, uint32_t first,
                   uint32_t frames) {
                  auto& self = *static_cast<NelvistaTest*>(ctx);
                  // The durations are copied while the pointer is valid; null is recorded as an
                  // empty list.
                  self.cursor_loads.push_back(
                      {first, frames,
                       durations ? std::vector<uint32_t>(durations, durations + count)
                                 : std::vector<uint32_t>{}});
                  return Error::None;
                },
                &cursor_mode};
    x.audio = {this,
               [](void* ctx, uint8_t kind, uint32_t ch, std::string_view name) {
                 NelAudio a{"play", ch, std::string(name), 0, 0, 0, 0, 0};
                 a.kind = kind;
                 static_cast<NelvistaTest*>(ctx)->audio.push_back(a);
                 return Error::None;
               },
               [](void* ctx, uint32_t n) {
                 static_cast<NelvistaTest*>(ctx)->audio.push_back({"se_stop", n, "", 0, 0, 0, 0, 0});
                 return Error::None;
               },
               [](void* ctx, uint32_t ch, int32_t level, uint32_t ms, uint8_t a, uint8_t b) {
                 NelAudio r{"fade", ch, "", 0, 0, 0, 0, 0};
                 r.level = level, r.duration = ms, r.a = a, r.b = b;
                 static_cast<NelvistaTest*>(ctx)->audio.push_back(r);
                 return Error::None;
               },
               [](void* ctx, uint8_t type, uint32_t ch) {
                 NelAudio r{"warn", ch, "", 0, 0, 0, 0, 0};
                 r.kind = type;
                 static_cast<NelvistaTest*>(ctx)->audio.push_back(r);
                 return Error::None;
               }};
    x.platform = {this,
                  [](void* ctx, bool on) {
                    static_cast<NelvistaTest*>(ctx)->platform.push_back(on ? "text on" : "text off");
                    return Error::None;
                  },
                  [](void* ctx, GfxRect s, GfxRect d) {
                    auto& self = *static_cast<NelvistaTest*>(ctx);
                    self.platform.push_back("copy");
                    self.copies.push_back({s, d});
                    // A copy can cost time on the fake clock, so a test can set copy_ms to see how
                    // timed code reacts to slow drawing.
                    self.sys->clock += self.copy_ms;
                    return Error::None;
                  },
                  [](void* ctx) {
                    static_cast<NelvistaTest*>(ctx)->platform.push_back("present");
                    return Error::None;
                  }};
    x.diag = {this, [](void* ctx, const GameDiagnostic& d) {
                auto& self = *static_cast<NelvistaTest*>(ctx);
                // Recorded before printing, so the entry exists whatever the catalogue returns.
                self.diags.push_back({d.kind, d.payload.u32(0), d.payload.u32(4)});
                // The game catalogue prints the line; errors answer the test's code.
                const Error e = diag_catalogue_engine(d, self.console.console, nullptr);
                // When the catalogue answers that no diagnostic is available, the test's
                // error_answer takes its place; other results go through unchanged.
                return e == Error::VmDiagnosticUnavailable ? self.error_answer : e;
              }};
    x.quit = {this, [](void* ctx, uint32_t value) {
                auto& self = *static_cast<NelvistaTest*>(ctx);
                self.quits.push_back(value);
                return self.quit_answer;
              }};
    // Filled last, when the objects it points to exist. They are members of the fixture or owned
    // by it, so they stay in place while a test runs.
    NelvistaDriverInit in;
    in.services = &sys->t;
    in.save_backend = &saves->backend;
    in.exec_context = &x;
    in.backlog_ring = &backlog;
    in.query_ctx = this;
    in.state_query = [](void* ctx) { return static_cast<NelvistaTest*>(ctx)->quit_yes; };
    ASSERT_EQ(nelvista_driver_init(d, Allocator{}, in), Error::None);
    ASSERT_EQ(vm_memory_setup(sys->memory), Error::None);
  }

  // A recording executor in place of the game's (for the System and Util
  // slots); diagnostics and requests of `real` types still run the game's
  // executor.
  void record_requests(std::vector<uint8_t> real = {}) {
    // Types listed here are recorded and then also carried out, for tests that need the real
    // effect, such as the platform calls made by TextInput.
    passed = std::move(real);
    d.exec = [](NelvistaExecutor& ctx, NelvistaDriver& dr, const NelvistaRequest& r) {
      // The executor hook has no context argument of its own, so the fixture is found through the
      // audio context. A test that replaces x.audio.ctx would break this cast.
      auto& self = *static_cast<NelvistaTest*>(ctx.audio.ctx);
      // Diagnostics print through the catalogue, unrecorded.
      if (r.type == nreq::Diagnostic) return nelvista_exec_command(ctx, dr, r);
      self.names.emplace_back(r.name);
      self.requests.push_back(r);
      // The recorded request is pointed at the text kept in `names`, so it stays readable after
      // the caller's text is gone.
      self.requests.back().name = self.names.back();
      // The request carries only a pointer to its durations, so the values are copied out. A later
      // request with durations replaces them.
      if (r.durations)
        self.durations.assign(r.durations, r.durations + r.duration_count);
      for (uint8_t t : self.passed)
        if (t == r.type) return nelvista_exec_command(ctx, dr, r);
      return Error::None;
    };
  }
  std::vector<uint8_t> request_types() const {
    std::vector<uint8_t> out;
    for (const auto& r : requests) out.push_back(r.type);
    return out;
  }

  Error sys_call(uint32_t n, Params p) { return nelvista_system(&d, n, p.p); }
  // Takes the parameters by reference, so one set can be used for several calls.
  Error sys_call_kept(uint32_t n, Params& p) { return nelvista_system(&d, n, p.p); }
  Error util_call(uint32_t n, Params p) { return nelvista_util(&d, n, p.p); }
  // Calls the game's executor directly rather than through d.exec, so record_requests has no
  // effect on it.
  Error exec(const NelvistaRequest& r) { return nelvista_exec_command(x, d, r); }

  // A plain index into the image without a range check: `at` must lie inside VM memory.
  uint8_t& vm(uint64_t at) { return sys->image[at]; }
  // Both readers look at variable 18, where the System calls in these tests leave their 16-bit and
  // 32-bit results.
  uint16_t var16() { return sys->var16(18); }
  uint32_t var32() { return sys->var32(18); }
  // Copies exactly the bytes given and adds no terminator; a test that needs one puts the zero in
  // the string.
  void put(uint64_t at, std::string_view s) { std::memcpy(&vm(at), s.data(), s.size()); }
  void fill_slot(uint32_t n, uint8_t r, uint8_t g, uint8_t b) {
    SDL_Surface* s = gfx.slots[n].surface;
    for (int y = 0; y < s->h; ++y)
      for (int xx = 0; xx < s->w; ++xx) set_rgb(n, xx, y, r, g, b);
  }
  std::string printed() { return console.err() + console.out(); }

  struct CursorLoad {
    uint32_t first = 0, frames = 0;
    std::vector<uint32_t> durations;
  };

  std::unique_ptr<SysRig> sys;
  std::unique_ptr<SaveDir> saves;
  std::unique_ptr<AnimContext> anim;
  BacklogRing backlog;
  NelvistaExecutor x;
  NelvistaDriver d;
  MemoryConsole console;
  uint32_t cursor_mode = 0;
  std::vector<uint8_t> passed;
  std::vector<NelvistaRequest> requests;
  // A deque, because adding an entry does not move the strings already there, and earlier requests
  // refer to them.
  std::deque<std::string> names;
  std::vector<uint32_t> durations;
  std::vector<NelAudio> audio;
  std::vector<std::string> platform;
  std::vector<std::pair<GfxRect, GfxRect>> copies;
  std::vector<CursorLoad> cursor_loads;
  std::vector<NelDiag> diags;
  std::vector<uint32_t> quits;
  // Returned to the driver for diagnostics the catalogue cannot answer.
  Error error_answer = Error::None;
  Error quit_answer = Error::None;
  uint8_t quit_yes = 0;
  uint32_t copy_ms = 0;
  int anim_errors = 0;
  // With the defaults, slot 0 is stopped on the third frame.
  uint32_t frames = 0, stop_after = 3, watched = 0;
};

}  // namespace kz3::testing
