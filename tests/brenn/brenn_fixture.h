// brenn/brenn_fixture.h: a brenn driver over a real VM memory image of the
// game's layout, the recording engine of the System rig (commands, host
// requests, a fake clock that sleeps advance, held inputs), small RGB24
// slots, the real save backend in a temporary folder, a recording
// catalogue, controller bindings and a fake platform window layer.
#pragma once

#include <SDL.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gfx/anim.h"
#include "gfx/gfx_fixture.h"
#include "saves/save_fixture.h"
#include "system/sys_fixture.h"
#include "games/brenn/brenn.h"

namespace kz3::testing {

// Stands a brenn driver up over recording fakes, so that a test can call the game's handlers and
// then look at what they asked for. start() builds the rig, the save folder, the surface slots and
// the animation context, points the executor's callbacks back at the test object, and only then
// initialises the driver and the VM memory. Tests enter through sys_call, util_call or exec, and
// the callbacks append to the vectors here or to FakeWindows. stop_after, watched and
// release_after decide when a faked wait ends, so they must be set before the call that waits.
struct Reported {
  uint16_t kind = 0;
  uint32_t a = 0, b = 0;
  // Read from payload offset 16 for every diagnostic, so it means something only when the first
  // argument is text.
  uint32_t after_text = 0;  // the number after a text argument
  std::string text;  // a text argument, or the printed warning line
};

// A fake host window layer: handles are numbers, every call is recorded.
struct FakeWindows {
  std::vector<std::string> calls;
  int32_t main_x = 100, main_y = 50;
  int32_t mouse_x = 0, mouse_y = 0;
  // While true, mouse_focus answers with the last created window; otherwise with a handle that
  // belongs to no window.
  bool focus_on_bar = true;
  // Counting from 1 keeps every handle non-null. A window, renderer and texture made in that order
  // get 1, 2 and 3.
  int next = 1;
  void* window = nullptr;
  void* handle() { return reinterpret_cast<void*>(uintptr_t(next++)); }
};

class BrennTest : public GfxTest {
 protected:
  // The mask table is kept by pointer, so a table passed in must live as long as the rig uses it.
  // Calling start() again replaces the rig, the saves and the animation context, but win and the
  // recording vectors keep their contents.
  void start(const FlagMaskTable* masks = &kFlagMasksBrenn) {
    sys = std::make_unique<SysRig>(GameId::Brenn);
    sys->memory.masks = masks;
    saves = std::make_unique<SaveDir>();
    saves->backend.memory = &sys->memory;
    // 24 slots make 23 the last valid number. Slot 0 is the full 640x480 picture and slot 7 the
    // 320x32 strip the item bar is drawn from.
    ASSERT_EQ(init(make_config(24,
                               {{640, 480}, {64, 64}, {8, 8}, {8, 8}, {8, 8}, {8, 8}, {8, 8},
                                {320, 32}},
                               {640, 480})),
              Error::None);
    anim = std::make_unique<AnimContext>();
    // Slot numbers from 100 up are out of range and end in the error callback below.
    anim->layout.slot_limit = 100;
    anim->cb.service = this;
    // Returning None means that the fatal report came back, which the caller then sees as
    // FatalCallbackReturned.
    anim->cb.error = [](void* ctx, const AnimSysDiagnostic& d) {
      static_cast<BrennTest*>(ctx)->anim_errors.push_back(d.payload.u32(0));
      return Error::None;
    };
    // Notes the state before changing it, so anim_states[0] shows what the wait itself had set.
    // Stopping the watched slot after stop_after frames is what lets a wait loop end.
    anim->cb.next_frame = [](void* ctx) {
      auto& self = *static_cast<BrennTest*>(ctx);
      self.anim_states.push_back(uint8_t(self.anim->slots[self.watched].state));
      if (++self.frames >= self.stop_after)
        self.anim->slots[self.watched].state = AnimSlotState::Stopped;
      return Error::None;
    };
    x.services = &sys->t;
    x.gfx = &gfx;
    x.anim = anim.get();
    x.diag = {this, [](void* ctx, const GameDiagnostic& d) {
                auto& self = *static_cast<BrennTest*>(ctx);
                Reported r{d.kind, d.payload.u32(0), d.payload.u32(4), d.payload.u32(16), {}};
                MemoryConsole console;
                // Kinds the engine catalogue can print give their warning line; for the others the
                // raw text argument is kept, such as "LoadMenu" for kind 164.
                if (diag_catalogue_engine(d, console.console, nullptr) == Error::None)
                  r.text = console.err();
                else if (d.payload.text_ptr())
                  r.text.assign(d.payload.text_ptr(), d.payload.text_len());
                self.reported.push_back(r);
                return Error::None;
              }};
    x.audio_ctx = x.input_ctx = x.host_ctx = this;
    x.play_voice = [](void* ctx, std::string_view name) {
      static_cast<BrennTest*>(ctx)->voices.emplace_back(name);
      return Error::None;
    };
    x.poll = [](void* ctx) {
      ++static_cast<BrennTest*>(ctx)->polls;
      return Error::None;
    };
    // Stands in for the player letting go: with release_after at 3 the third delay clears every
    // held input. The count runs over the whole test, as delays is not emptied here.
    x.delay = [](void* ctx, uint32_t ms) {
      auto& self = *static_cast<BrennTest*>(ctx);
      self.delays.push_back(ms);
      if (self.delays.size() >= self.release_after) self.sys->held.clear();
      return Error::None;
    };
    x.space = [](void* ctx, bool held) {
      static_cast<BrennTest*>(ctx)->space.push_back(held);
      return Error::None;
    };
    // The member starts as zeros; -1 lets a test tell an untouched entry from one that was bound.
    for (int32_t& b : bindings) b = -1;
    x.bindings = bindings;
    x.user_bound = user_bound;
    x.window = fake_window_ops();
    // The window callbacks cast their context to FakeWindows, unlike the ones above, which expect
    // the test object.
    x.window.ctx = &win;
    menu_settings_mirror_brenn(x.mirror, gfx);
    // The driver goes on using this same x, so a test may swap a callback such as
    // x.window.position after start().
    ASSERT_EQ(brenn_driver_init(d, &sys->t, &saves->backend, &x), Error::None);
    ASSERT_EQ(vm_memory_setup(sys->memory), Error::None);
  }

  // The lambdas capture nothing and reach the fake through ctx alone, so the caller has to set ctx
  // before use.
  static BrennWindowOps fake_window_ops() {
    BrennWindowOps w;
    auto W = [](void* ctx) -> FakeWindows& { return *static_cast<FakeWindows*>(ctx); };
    (void)W;
    w.create_window = [](void* ctx, const char* title, int32_t x, int32_t y, int32_t wd,
                         int32_t h) -> void* {
      auto& f = *static_cast<FakeWindows*>(ctx);
      f.calls.push_back(std::string("window ") + title + " " + std::to_string(x) + "," +
                        std::to_string(y) + " " + std::to_string(wd) + "x" + std::to_string(h));
      f.window = f.handle();
      return f.window;
    };
    w.create_renderer = [](void* ctx, void*) -> void* {
      auto& f = *static_cast<FakeWindows*>(ctx);
      f.calls.push_back("renderer");
      return f.handle();
    };
    w.draw_colour = [](void* ctx, void*, uint8_t, uint8_t, uint8_t, uint8_t) {
      static_cast<FakeWindows*>(ctx)->calls.push_back("colour");
      return 0;
    };
    w.logical_size = [](void* ctx, void*, int32_t, int32_t) {
      static_cast<FakeWindows*>(ctx)->calls.push_back("size");
      return 0;
    };
    w.create_texture = [](void* ctx, void*, uint32_t, int32_t, int32_t) -> void* {
      auto& f = *static_cast<FakeWindows*>(ctx);
      f.calls.push_back("texture");
      return f.handle();
    };
    w.update_texture = [](void* ctx, void*, const void*, int32_t) {
      static_cast<FakeWindows*>(ctx)->calls.push_back("upload");
      return 0;
    };
    w.clear = [](void* ctx, void*) {
      static_cast<FakeWindows*>(ctx)->calls.push_back("clear");
      return 0;
    };
    w.copy = [](void* ctx, void*, void*) {
      static_cast<FakeWindows*>(ctx)->calls.push_back("copy");
      return 0;
    };
    w.present = [](void* ctx, void*) { static_cast<FakeWindows*>(ctx)->calls.push_back("present"); };
    w.show = [](void* ctx, void*, bool on) {
      static_cast<FakeWindows*>(ctx)->calls.push_back(on ? "show" : "hide");
    };
    w.window_id = [](void*, void* window) { return uint32_t(uintptr_t(window)) + 100; };
    // A null window asks for the main window; any other handle is reported at the fixed place (7,
    // 9).
    w.position = [](void* ctx, void* window, int32_t* x, int32_t* y) {
      auto& f = *static_cast<FakeWindows*>(ctx);
      *x = window ? 7 : f.main_x;
      *y = window ? 9 : f.main_y;
    };
    w.mouse = [](void* ctx, int32_t* x, int32_t* y) {
      auto& f = *static_cast<FakeWindows*>(ctx);
      *x = f.mouse_x;
      *y = f.mouse_y;
    };
    w.mouse_focus = [](void* ctx) -> void* {
      auto& f = *static_cast<FakeWindows*>(ctx);
      return f.focus_on_bar ? f.window : reinterpret_cast<void*>(uintptr_t(999));
    };
    // Leaves no entry in calls, so a teardown cannot be seen there.
    w.destroy = [](void*, void*, void*, void*) {};
    return w;
  }

  Error sys_call(uint32_t n, Params p) { return brenn_system(&d, n, p.p); }
  Error util_call(uint32_t n, Params p) { return brenn_util(&d, n, p.p); }
  Error exec(const BrennRequest& r) { return brenn_exec_command(x, d, r); }

  // The commands of one type, as their first `fields` fields.
  std::vector<std::vector<uint32_t>> commands_of(uint8_t type, unsigned fields) const {
    // With fields at 0 each matching command still adds an empty entry, so commands_of(19,
    // 0).size() counts commands.
    std::vector<std::vector<uint32_t>> out;
    for (const auto& c : sys->commands) {
      if (engine_command_number(c) != type) continue;
      std::vector<uint32_t> f;
      for (unsigned k = 0; k < fields; ++k) f.push_back(sys_command_field(c, k));
      out.push_back(f);
    }
    return out;
  }
  std::vector<uint8_t> kinds() const {
    std::vector<uint8_t> k;
    // Keeps the low byte only, enough for kinds up to 255.
    for (const auto& r : reported) k.push_back(uint8_t(r.kind));
    return k;
  }
  uint8_t* vm() { return sys->image.data(); }
  // Little-endian: the bytes 0x34, 0x12 read as 0x1234.
  uint16_t vm16(uint64_t at) { return uint16_t(sys->image[at] | sys->image[at + 1] << 8); }

  std::unique_ptr<SysRig> sys;
  std::unique_ptr<SaveDir> saves;
  std::unique_ptr<AnimContext> anim;
  BrennExecutor x;
  BrennDriver d;
  FakeWindows win;
  int32_t bindings[21] = {};
  uint8_t user_bound[21] = {};
  std::vector<Reported> reported;
  std::vector<std::string> voices;
  std::vector<uint32_t> delays;
  std::vector<bool> space;
  std::vector<uint32_t> anim_errors;
  std::vector<uint8_t> anim_states;
  size_t release_after = 1;
  int polls = 0;
  uint32_t frames = 0, stop_after = 1, watched = 0;
};

}  // namespace kz3::testing
