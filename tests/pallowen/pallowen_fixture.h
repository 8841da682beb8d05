// pallowen/pallowen_fixture.h: a pallowen driver over a real VM memory image of the
// game's layout, 8-bit surface slots, the real executors with recording
// audio, main-window, host-window and popup services, a recording engine (commands and
// frames, the fake clock of the System rig), scripted buttons, and optional
// recording stand-ins for the executors.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gfx/anim.h"
#include "gfx/gfx_fixture.h"
#include "system/sys_fixture.h"
#include "games/pallowen/pallowen.h"

namespace kz3::testing {

// Sets up a driver and executor that tests can run for real or switch to recording. SetUp builds
// the VM rig, the surfaces and the animation context, points the executor at them, fills its
// service callbacks, and initialises the driver last. The callbacks get the test object through
// their context pointer and append to vectors such as events and diags, which tests compare or
// clear. The record_ methods then replace single driver slots, so they have to be called after
// SetUp.
class PallowenTest : public GfxTest {
 public:
  void SetUp() override {
    GfxTest::SetUp();
    sys = std::make_unique<SysRig>(GameId::Pallowen);
    // Gives slots 0 to 5 a 640 by 480 surface at 8 bits, plus a window of the same size. A test
    // that draws to another slot has to supply its surface.
    ASSERT_EQ(init(make_config(8, {{640, 480}, {640, 480}, {640, 480}, {640, 480}, {640, 480},
                                   {640, 480}},
                               {640, 480})),
              Error::None);
    anim = std::make_unique<AnimContext>();
    anim->layout.slot_limit = 100;
    anim->cb.service = this;
    anim->cb.error = [](void* ctx, const AnimSysDiagnostic&) {
      ++static_cast<PallowenTest*>(ctx)->anim_errors;
      // Answering with an error lets a test see that an animation fault travels back through the
      // caller, besides being counted.
      return Error::ExitRequested;
    };
    x.gfx = &gfx;
    x.anim = anim.get();
    x.audio.ctx = this;
    x.audio.play = [](void* ctx, uint8_t kind, uint32_t ch, std::string_view name, bool) {
      static_cast<PallowenTest*>(ctx)->events.push_back("play " + std::to_string(kind) + " " +
                                                        std::to_string(ch) + " " +
                                                        std::string(name));
      return Error::None;
    };
    x.diag = {this, [](void* ctx, const GameDiagnostic& g) {
                static_cast<PallowenTest*>(ctx)->diags.push_back(g.kind);
                return Error::None;
              }};
    x.platform.ctx = this;
    // The recorded text holds the size but not the position, so a test cannot tell from events
    // where an upload went.
    x.platform.main_update = [](void* ctx, const PallowenRect& r, const uint8_t*, int32_t,
                                uint8_t) {
      static_cast<PallowenTest*>(ctx)->events.push_back("update " + std::to_string(r.w) + "x" +
                                                        std::to_string(r.h));
      return Error::None;
    };
    x.platform.main_present = [](void* ctx, uint8_t) {
      static_cast<PallowenTest*>(ctx)->events.push_back("present");
      return Error::None;
    };
    // The fixed corner makes popup positions predictable: a pointer at 12,34 gives a popup at
    // 112,84.
    x.platform.main_position = [](void*, int32_t* px, int32_t* py) {
      *px = 100, *py = 50;
      return Error::None;
    };
    x.platform.popup = [](void* ctx, const PopupMenuItem*, size_t count, int32_t px, int32_t py,
                          int32_t* chosen) {
      auto& self = *static_cast<PallowenTest*>(ctx);
      self.events.push_back("popup " + std::to_string(count) + " at " + std::to_string(px) + "," +
                            std::to_string(py));
      *chosen = self.popup_choice;
      return Error::None;
    };
    // Host windows: made with a made-up address and id, shown and
    // presented by recording.
    x.platform.window_create = [](void* ctx, const PallowenWindowRequest& r, HostWindowEntry* out) {
      auto& self = *static_cast<PallowenTest*>(ctx);
      self.events.push_back("window " + std::string(r.title) + " " + std::to_string(r.width) + "x" +
                            std::to_string(r.height) + " icon " + std::to_string(r.icon) +
                            " status " + std::to_string(r.status));
      // The address only serves as a distinct value and points at an int, so it must not reach a
      // real window call. Four addresses are reused in turn: the fifth window has id 44 but shares
      // its address with the first, id 40.
      out->window = &self.windows_made[self.windows_made_count % 4];
      // The count goes up here, after the line above has used it, so address and id belong to the
      // same window.
      out->id = 40 + static_cast<uint32_t>(self.windows_made_count++);
      out->width = static_cast<uint32_t>(r.width);
      out->height = static_cast<uint32_t>(r.height);
      return Error::None;
    };
    x.platform.window_show = [](void* ctx, HostWindowEntry& w, bool show) {
      static_cast<PallowenTest*>(ctx)->events.push_back((show ? "show " : "hide ") +
                                                        std::to_string(w.id));
      return Error::None;
    };
    x.platform.window_update = [](void* ctx, HostWindowEntry& w, SDL_Surface*) {
      static_cast<PallowenTest*>(ctx)->events.push_back("present " + std::to_string(w.id));
      return Error::None;
    };
    // The driver works on sys->t and x themselves: test classes replace callbacks in sys->t after
    // this call and rely on the driver using the new ones.
    pallowen_driver_init(d, Allocator{}, &sys->t, &x);
    // Lets tests set and read the band offset through the band member while the driver changes the
    // same value.
    d.band_offset = &band;
    d.glyph_ctx = this;
    d.draw_glyph = [](void* ctx, int32_t gx, int32_t gy, uint32_t slot, uint32_t code) {
      static_cast<PallowenTest*>(ctx)->glyphs.push_back({gx, gy, slot, code});
      return Error::None;
    };
  }
  void TearDown() override {
    // Goes before the base teardown because x points into gfx. A test may already have released x
    // itself, so this call can be the second one on the same executor.
    pallowen_executor_release(x);
    GfxTest::TearDown();
  }

  // Records every command (and the band offset when the current slot is
  // marked) instead of running it.
  void record_commands() {
    // The lambda captures nothing and finds the test through glyph_ctx, so a test that records
    // must leave that pointer as SetUp set it.
    d.slots.exec_command = [](PallowenExecutor&, PallowenDriver& dr, const PallowenCommand& c) {
      auto& self = *static_cast<PallowenTest*>(dr.glyph_ctx);
      self.commands.push_back(c);
      // Puts the kind where the diagnostic callback puts it, so tests read diags the same way
      // whether commands run or are recorded.
      if (c.type == PallowenCommandType::Report && c.report) self.diags.push_back(c.report->kind);
      // The offset is sampled at the moment of the mark, because an effect can move the band again
      // before the test looks at it.
      if (c.type == PallowenCommandType::MarkCurrent) self.offsets.push_back(*dr.band_offset);
      return Error::None;
    };
  }
  // Records every draw request; a blit writes its destination back.
  void record_draws() {
    d.slots.exec_draw = [](PallowenExecutor& ex, PallowenDriver& dr, const PallowenDrawRequest& r) {
      auto& self = *static_cast<PallowenTest*>(dr.glyph_ctx);
      self.draws.push_back(r);
      // Callers that read the written rectangle back get the requested one, as if nothing had been
      // clipped.
      if (r.type == PallowenDrawType::Blit && r.result && r.has_dst_rect) *r.result = r.dst_rect;
      // Surfaces are still created for real while draws are recorded, so frees must run too;
      // otherwise the executor's surface count would not return to 0.
      if (r.type == PallowenDrawType::Free) return pallowen_exec_draw(ex, dr, r);
      return Error::None;
    };
  }
  void record_crossfades() {
    d.slots.pixel_crossfade = [](PallowenExecutor&, PallowenDriver& dr, const PallowenCrossfade& r,
                                 uint32_t duration, const EffectProgress&) {
      auto& self = *static_cast<PallowenTest*>(dr.glyph_ctx);
      self.crossfades.push_back(r);
      // Grows in step with crossfades, so equal indexes describe the same call.
      self.durations.push_back(duration);
      return Error::None;
    };
  }

  Error util(uint32_t n, Params p) {
    Params all;
    all.num(n);
    // The call number is sent twice, as an argument and as the first parameter: util(25,
    // Params().num(7)) passes the entries 25 and 7.
    for (uint32_t i = 0; i < p.p.count; ++i) all.p.entries[all.p.count++] = p.p.entries[i];
    return pallowen_util_call(&d, n, all.p);
  }
  // A direct reference into the memory image, without the checks of the vm_mem functions; the
  // caller must keep the offset inside it.
  uint8_t& vm(uint64_t at) { return sys->image[at]; }
  void set_sysvar(uint32_t n, uint16_t v) {
    ASSERT_EQ(vm_mem_write16(sys->memory, vm_sysvar16_raw_offset(sys->memory, n), v), Error::None);
  }
  // The parameter px hides the inherited function of the same name, hence the explicit this.
  uint8_t& pixel(uint32_t slot, int px, int py) { return *this->px(slot, px, py); }
  // The copy commands sent to the engine: {type, x, y, w, h, src, dx, dy, dst}.
  std::vector<std::vector<int32_t>> engine_copies() const {
    std::vector<std::vector<int32_t>> out;
    for (const auto& c : sys->commands) {
      const uint8_t t = engine_command_number(c);
      // Other engine commands are left out, so indexes in the result do not match those in
      // sys->commands.
      if (t != 2 && t != 3) continue;
      std::vector<int32_t> v{t};
      for (unsigned k = 0; k < 8; ++k) v.push_back(static_cast<int32_t>(engine_command_field(c, k)));
      out.push_back(v);
    }
    return out;
  }

  struct Glyph {
    int32_t x, y;
    uint32_t slot, code;
  };

  std::unique_ptr<SysRig> sys;
  std::unique_ptr<AnimContext> anim;
  // x and d hold pointers to sys and anim contents. Being declared after them, they are destroyed
  // first.
  PallowenExecutor x;
  PallowenDriver d;
  int32_t band = 0;
  int32_t popup_choice = -1;
  int windows_made[4] = {};
  size_t windows_made_count = 0;
  int anim_errors = 0;
  std::vector<std::string> events;
  std::vector<uint16_t> diags;  // the game diagnostics' kinds
  std::vector<Glyph> glyphs;
  std::vector<PallowenCommand> commands;
  std::vector<int32_t> offsets;
  std::vector<PallowenDrawRequest> draws;
  std::vector<PallowenCrossfade> crossfades;
  std::vector<uint32_t> durations;
};

}  // namespace kz3::testing
