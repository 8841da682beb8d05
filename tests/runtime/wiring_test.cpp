// What set-up hands the neighbours and teardown takes back: the movie host,
// the cursor service behind the platform context, the popup host with its UI
// services and console sinks, the session's menu operation, brenn's frame
// wait, the audio channel warnings and the vorimel family's executor
// services; and the status band and presentation flush the modules call.
#include <gtest/gtest.h>

#include <cstdio>
#include <utility>

#include <string>
#include <vector>

#include "debug/debugger.h"
#include "runtime/engine_fixture.h"
#include "ui/menu.h"
#include "ui/popup_menu.h"
#include "runtime/engine_wait.h"
#include "vm/vm.h"
#include "games/vorimel/vorimel.h"

namespace kz3::test {
namespace {

struct Device {
  Device() { engine_testing_set_audio_device(&kRecordedDevice); }
  ~Device() { engine_testing_set_audio_device(nullptr); }
};

TEST(EngineWiring, SetUpWiresTheNeighboursAndTeardownTakesThemBack) {
  Device device;
  EngineRig rig(GameId::Vorimel);
  ASSERT_TRUE(rig.fonts_ok);
  ASSERT_TRUE(rig.make());
  ASSERT_EQ(engine_instance_run(*rig.e, 0).error, Error::None) << rig.console.err();
  Engine& e = *rig.e;
  EngineRuntime& rt = *e.runtime;

  // The movie host reaches this Engine: its clock, its catalogue hook (none
  // copied here) and the mixer's voices.
  MovieHost& mh = e.movie_host;
  ASSERT_EQ(mh.ctx, &e);
  EXPECT_EQ(mh.renderer, e.gfx.renderer);
  ASSERT_TRUE(mh.clock && mh.report && mh.set_volume && mh.audio_open && mh.audio_close);
  EXPECT_EQ(mh.set_volume(mh.ctx, 99, 50), Error::InvalidStreamVoice);
  EXPECT_EQ(mh.report(mh.ctx, MovieDiagnostic{}), Error::MovieEngineNotConstructed);

  // The platform's wheel service writes the cursor service's record.
  platform_svc_set_wheel_state(rt.platform, 2);
  EXPECT_EQ(platform_context_sticky(rt.platform), Error::None);
  EXPECT_EQ(cursor_wheel_state(rt.cursors), 2u);

  // The popup host: the driver state finds it, its UI services work on this
  // Engine's records and its warnings reach the Engine's console.
  ASSERT_EQ(rig.d->popup, &rt.popup);
  EXPECT_EQ(rig.d->popup_menus_available, 1);
  EXPECT_EQ(e.popup_ready, 1);
  ASSERT_EQ(rt.popup.ui, &ui_services());
  ASSERT_NE(rt.popup.ui_ctx, nullptr);
  EXPECT_EQ(rt.popup.ui_ctx->gfx, &e.gfx);
  EXPECT_EQ(rt.popup.ui_ctx->cursor, &rt.cursors);
  EXPECT_EQ(rt.popup.main_window, e.gfx.window_id);
  EXPECT_EQ(rt.popup.platform, &rt.tables.popup);
  rt.popup.ui->report_menu(*rt.popup.ui_ctx, 0, 0);
  EXPECT_NE(rig.console.err().find("No menu entry with id: 0"), std::string::npos)
      << rig.console.err();
  EXPECT_FALSE(popup_menu_close_from_outside(rt.popup));  // nothing open

  // The session's game-menu operation: vorimel has no system menu to open.
  ASSERT_NE(e.services, nullptr);
  ASSERT_NE(e.services->menu_system_update, nullptr);
  bool opened = true;
  EXPECT_EQ(e.services->menu_system_update(*rig.d, &opened), Error::None);
  EXPECT_FALSE(opened);

  // The VM and the System dispatch both tell the host what is not built.
  ASSERT_NE(rt.vm, nullptr);
  EXPECT_NE(rt.vm->services.missing, nullptr);
  EXPECT_NE(rt.services.missing, nullptr);
  // F12's debugger is the console prompt; at the end of its input the game
  // runs on.
  ASSERT_NE(rt.platform.debugger.repl, nullptr);
  ASSERT_NE(e.debugger, nullptr);
  FILE* none = fmemopen(nullptr, 1, "r");
  ASSERT_NE(none, nullptr);
  FILE* kept = std::exchange(e.debugger->in, none);
  EXPECT_EQ(rt.platform.debugger.repl(rt.platform.debugger.ctx), Error::None);
  e.debugger->in = kept;
  std::fclose(none);

  // The channel layer's warnings reach the audio catalogue.
  VorimelExecContext* x = engine_vorimel_exec(*rig.d);
  ASSERT_NE(x, nullptr);
  ASSERT_NE(x->audio.warn, nullptr);
  EXPECT_EQ(x->audio.warn(x->audio.ctx, 0, 3, 7), Error::None);
  EXPECT_NE(rig.console.err().find("Invalid SE channel: 7"), std::string::npos)
      << rig.console.err();
  // The executor's platform and cursor services are this Engine's.
  ASSERT_TRUE(x->platform.text_input && x->platform.render_copy && x->platform.present &&
              x->platform.frame && x->cursor.load);
  EXPECT_EQ(x->platform.text_input(x->platform.ctx, true), Error::None);
  EXPECT_EQ(x->platform.text_input(x->platform.ctx, false), Error::None);
  EXPECT_EQ(x->platform.render_copy(x->platform.ctx, {0, 0, 64, 64}, {0, 0, 64, 64}),
            Error::None);
  EXPECT_EQ(x->platform.present(x->platform.ctx), Error::None);
  // No executable, no cursors: the cursor service warns and goes on.
  EXPECT_EQ(x->cursor.load(x->cursor.ctx, nullptr, 0, 0, 1), Error::None);

  ASSERT_EQ(engine_instance_teardown(e), Error::None);
  EXPECT_EQ(rig.d->popup, nullptr);
  EXPECT_EQ(rig.d->popup_menus_available, 0);
  EXPECT_EQ(e.popup_ready, 0);
  EXPECT_EQ(e.movie_host.ctx, nullptr);
  EXPECT_EQ(e.movie_host.audio_open, nullptr);
  EXPECT_EQ(engine_vorimel_exec(*rig.d), nullptr);
}

// The platform's screenshot service writes beneath the save folder through
// the hooks set-up gave it.
TEST(EngineWiring, TheScreenshotServiceWritesIntoTheSaveFolder) {
  Device device;
  EngineRig rig(GameId::Vorimel);
  ASSERT_TRUE(rig.make());
  ASSERT_EQ(engine_instance_run(*rig.e, 0).error, Error::None) << rig.console.err();
  EXPECT_EQ(platform_svc_save_screenshot(rig.e->runtime->platform), Error::None)
      << rig.console.err();
  size_t pngs = 0;
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(rig.path("save/Screenshots"), ec))
    if (f.path().extension() == ".png" && f.file_size() > 0) ++pngs;
  EXPECT_EQ(pngs, 1u) << rig.console.err();
  EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
}

// brenn's message hiding waits through the engine's frames over the service
// table set-up built, until the flag is cleared.
TEST(EngineWiring, BrennsFrameWaitRunsTheEnginesFrames) {
  Device device;
  EngineRig rig(GameId::Vorimel);
  ASSERT_TRUE(rig.make());
  ASSERT_EQ(engine_instance_run(*rig.e, 0).error, Error::None) << rig.console.err();
  EngineRuntime& rt = *rig.e->runtime;
  BrennMenuContext c;
  engine_brenn_menu_wire(rt, c);
  EXPECT_EQ(c.sys, &rt.services);
  EXPECT_EQ(c.vm, &rt.memory);
  ASSERT_NE(c.wait_idle, nullptr);

  // The input query and each frame's input step run the pre-poll hook; the
  // third clears the message-hidden flag, as a "Hide Message" chosen
  // meanwhile does, and the wait ends at its next pass.
  struct Polls {
    int n = 0;
    uint8_t* flag = nullptr;
  } polls{0, &c.message_hidden};
  auto saved = rig.e->input.pre_poll;
  rig.e->input.pre_poll = {&polls, [](void* ctx) {
                             auto* p = static_cast<Polls*>(ctx);
                             if (++p->n == 3) *p->flag = 0;
                             return Error::None;
                           },
                           1};
  c.message_hidden = 1;
  EXPECT_EQ(c.wait_idle(*c.sys, &c.message_hidden), Error::None);
  EXPECT_GE(polls.n, 3);
  EXPECT_LE(polls.n, 4);
  EXPECT_EQ(c.message_hidden, 0);
  rig.e->input.pre_poll = saved;
  EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
}

// A set-up stopped after the popup host was made frees it with the rest.
TEST(EngineWiring, ASetUpStoppedAfterThePopupHostReleasesIt) {
  Device device;
  EngineRig rig(GameId::Vorimel);
  ASSERT_TRUE(rig.make());
  struct Stop {
    uint8_t popup_at_19 = 0;
  } stop;
  EngineStepObserver o{&stop, [](void* ctx, Engine& e, uint8_t step) {
                         if (step == 19) static_cast<Stop*>(ctx)->popup_at_19 = e.popup_ready;
                         // A host sticky error ends set-up at step 24's check.
                         if (step == 23 && e.runtime)
                           platform_context_set_sticky(e.runtime->platform, Error::HostStopRequested);
                       }};
  engine_testing_set_step_observer(&o);
  EXPECT_NE(engine_instance_run(*rig.e, 0).error, Error::None);
  engine_testing_set_step_observer(nullptr);
  EXPECT_EQ(stop.popup_at_19, 1);
  EXPECT_EQ(rig.d->popup, &rig.e->runtime->popup);
  EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
  EXPECT_EQ(rig.e->popup_ready, 0);
  EXPECT_EQ(rig.d->popup, nullptr);
}

// --- The status band ---------------------------------------------------------------

struct BandRig {
  std::vector<PallowenBlitRequest> draws;
  std::vector<uint8_t> image = std::vector<uint8_t>(kVmMemorySize, 0);
  VmMemory memory{};
  StatusBand band{};
  Error fail_at_draw = Error::None;
  size_t fail_index = SIZE_MAX;

  BandRig() {
    const GameDescriptor* d = game_descriptor(GameId::Vorimel);
    memory = VmMemory{image.data(), image.size(), d->layout, d->profile, d->flag_masks};
    band.enabled = 1;
    band.sheets.parts_present = 1;
    band.sheets.canvas_present = 1;
    band.sheets.parts.bytes[0] = 1;
    band.sheets.canvas.bytes[0] = 2;
    band.draw = {this, [](void* ctx, const PallowenBlitRequest& r) {
                   auto* b = static_cast<BandRig*>(ctx);
                   if (b->draws.size() == b->fail_index) return b->fail_at_draw;
                   b->draws.push_back(r);
                   return Error::None;
                 }};
    band.memory = &memory;
  }
  void var16(uint32_t n, uint16_t v) {
    ASSERT_EQ(vm_mem_write16(memory, vm_var16_offset(memory, n), v), Error::None);
  }
  void clock(uint16_t day, uint16_t time) {
    ASSERT_EQ(vm_mem_write16(memory, vm_sysvar16_raw_offset(memory, 60), day), Error::None);
    ASSERT_EQ(vm_mem_write16(memory, vm_sysvar16_raw_offset(memory, 61), time), Error::None);
  }
  void flag_byte(uint32_t n, uint8_t v) {
    ASSERT_EQ(vm_mem_write8(memory, uint64_t{memory.layout->flag_area_offset} + n, v),
              Error::None);
  }
};

bool rect_is(const SlotRect& r, int32_t x, int32_t y, int32_t w, int32_t h) {
  return r.x == x && r.y == y && r.w == w && r.h == h && r.present;
}

TEST(StatusBand, TheBandAndItsIconsThenTheProgressTheClockReached) {
  struct Case {
    uint16_t day, time;
    size_t draws;  // band + five icons, then two blits per progress icon
  } cases[] = {
      {6, 1700, 6},           // q = 0: no progress icon
      {6, 1900, 6 + 2},       // q = 8: only the always-drawn one
      {0, 0, 6 + 2 * 2},      // q = 28: the first two
      {0, 900, 6 + 2 * 3},    // q = 64
      {1, 200, 6 + 2 * 5},    // q = 132: all five
      {2, 1234, 6 + 2 * 5},   // another day: past every threshold
      {0, 2400, 6 + 2 * 5},   // a time past the day's end
  };
  for (const Case& c : cases) {
    BandRig b;
    b.var16(101, 7);   // first icon: value 7
    b.var16(103, 40);  // fifth icon: capped at 15
    b.clock(c.day, c.time);
    b.flag_byte(85, 0x30);
    EXPECT_EQ(sys_present_band(b.band), Error::None) << c.day << " " << c.time;
    ASSERT_EQ(b.draws.size(), c.draws) << c.day << " " << c.time;
    EXPECT_TRUE(rect_is(b.draws[0].source_rect, 0, 0, 640, 64));
    EXPECT_TRUE(rect_is(b.draws[0].target_rect, 0, 0, 640, 64));
    EXPECT_EQ(b.draws[0].source.bytes[0], 1);
    EXPECT_EQ(b.draws[0].target.bytes[0], 2);
    EXPECT_EQ(b.draws[0].sdl_site, 92);
    EXPECT_TRUE(rect_is(b.draws[1].source_rect, 392 + 40 * 2, 64 + 16 * 1, 40, 16));
    EXPECT_TRUE(rect_is(b.draws[1].target_rect, 348, 40, 40, 16));
    EXPECT_TRUE(rect_is(b.draws[2].source_rect, 392, 64, 40, 16));
    EXPECT_TRUE(rect_is(b.draws[5].source_rect, 392, 64 + 16 * 3, 40, 16));
    EXPECT_TRUE(rect_is(b.draws[5].target_rect, 348 + 240, 40, 40, 16));
    if (c.draws > 6) {
      // Byte 85's high nibble (3, shown as 3) in the value cell of slot 0.
      EXPECT_TRUE(rect_is(b.draws[6].source_rect, 56 * 3, 72, 56, 32));
      EXPECT_TRUE(rect_is(b.draws[6].target_rect, 148, 8, 56, 32));
    }
    if (c.draws > 8) EXPECT_TRUE(rect_is(b.draws[8].target_rect, 12, 8, 56, 32));  // alternate
  }
}

TEST(StatusBand, DisabledMissingSheetsAndErrors) {
  BandRig off;
  off.band.enabled = 0;
  off.band.sheets.parts_present = 0;
  EXPECT_EQ(sys_present_band(off.band), Error::None);
  EXPECT_TRUE(off.draws.empty());

  BandRig missing;
  missing.band.sheets.canvas_present = 0;
  EXPECT_EQ(sys_present_band(missing.band), Error::UninitializedWindow);
  EXPECT_TRUE(missing.draws.empty());

  BandRig failing;
  failing.clock(2, 0);
  failing.fail_index = 3;
  failing.fail_at_draw = Error::NativeFailure;
  EXPECT_EQ(sys_present_band(failing.band), Error::NativeFailure);
  EXPECT_EQ(failing.draws.size(), 3u);

  // VM memory too small for the variables: OutOfBounds, nothing past the band.
  BandRig small;
  small.memory.size = 16;
  EXPECT_EQ(sys_present_band(small.band), Error::OutOfBounds);
  EXPECT_EQ(small.draws.size(), 1u);
}

// --- The presentation flush ------------------------------------------------------------

TEST(FlushPresentation, SetRectanglesThenPendingItemsInOrderThenCleared) {
  struct Log {
    std::vector<std::string> calls;
    Error fail_item = Error::None;
  } log;
  PresentationRecord p;
  p.ctx = &log;
  p.present_rect[0] = [](void* ctx, const PresentationRect& r) {
    static_cast<Log*>(ctx)->calls.push_back("rect0:" + std::to_string(r.bytes[0]));
    return Error::None;
  };
  p.present_rect[1] = [](void* ctx, const PresentationRect& r) {
    static_cast<Log*>(ctx)->calls.push_back("rect1:" + std::to_string(r.bytes[0]));
    return Error::None;
  };
  p.rects[0].bytes[0] = 5;
  p.rects[0].set = 1;
  p.rects[1].bytes[0] = 6;  // not set: not presented
  auto item = [](void* ctx) {
    Log& l = *static_cast<Log*>(ctx);
    l.calls.push_back("item");
    return l.fail_item;
  };
  p.items[0] = {&log, item};
  p.items[2] = {&log, item};

  log.fail_item = Error::InvalidSurface;
  EXPECT_EQ(engine_flush_presentation(p), Error::InvalidSurface);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"rect0:5", "item"}));
  EXPECT_EQ(p.rects[0].set, 1);  // an error leaves what is pending
  ASSERT_NE(p.items[2].run, nullptr);

  log.calls.clear();
  log.fail_item = Error::None;
  EXPECT_EQ(engine_flush_presentation(p), Error::None);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"rect0:5", "item", "item"}));
  EXPECT_EQ(p.rects[0].set, 0);
  EXPECT_EQ(p.rects[1].bytes[0], 0);
  for (const PresentationItem& i : p.items) EXPECT_EQ(i.run, nullptr);

  log.calls.clear();
  EXPECT_EQ(engine_flush_presentation(p), Error::None);
  EXPECT_TRUE(log.calls.empty());
}

}  // namespace
}  // namespace kz3::test
