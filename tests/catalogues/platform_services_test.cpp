// The PlatformContext and its services: the platform warning catalogue's
// lines, the sticky-error and attached rules, the pump order, the frame wait
// and window-scale arithmetic, the quit question, fatal reports and
// screenshots, against a test clock and stand-ins for the engine's records.
#include <gtest/gtest.h>

#include <pthread.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <SDL_error.h>

#include "catalogues/capture.h"
#include "platform/platform.h"
#include "platform/platform_context.h"

namespace kz3 {
namespace {

using test::Capture;

// Stand-ins for the graphics context, clock, request record and hooks.
struct World {
  Capture cap;
  PlatformContext ctx;
  // One shared log for the hooks, in call order. Tests compare it whole, so it shows a missing,
  // extra or misplaced step, and an empty log proves that a refused service did no work.
  std::vector<std::string> calls;
  // The test clock in milliseconds. It moves only when a test sets it or a service sleeps.
  uint32_t now = 0;
  std::vector<uint32_t> sleeps;
  int32_t screen_w = 640, screen_h = 400;
  Error fail_kind_error = Error::None;
  // The request kind that shall fail with fail_kind_error. The default -1 matches no kind, because
  // kinds arrive as unsigned bytes; 100 makes the delivery fail instead of a request.
  int fail_kind = -1;
  uint8_t vm_in_delivery = 0;
  std::string shot_name = "Screenshots/20260101_120000.png";
  // A failure text is a separate channel from the returned Error. Setting this or write_failure
  // makes the hook report a text while still answering None; write_error sets the answer itself.
  const char* mkdir_failure = nullptr;
  const char* write_failure = nullptr;
  Error write_error = Error::None;
  // Copies handed out minus copies released. Anything but 0 after a screenshot means a leaked or
  // twice released image.
  int images_live = 0;
  int quit_asked = 0;
  std::string fatal_shown;

  // Wires a complete, attached context, from which a test then removes or replaces the part it is
  // about. The hooks keep the address of this object and of its members, so a World must stay
  // where it was built.
  World() {
    ctx.console = &cap.console;
    ctx.fatal_reporter = &cap.reporter;
    // The reporter's messages are sent back into the context's own fatal service. A log_message
    // call in a test therefore runs through the platform code, and its text shows up on the
    // captured console.
    cap.reporter.service = platform_context_message_service(ctx);
    // The console and the context share one exit hook, so exit requests by either route are
    // recorded together and get the same answer.
    ctx.exit_hook = cap.console.exit_hook;
    ctx.attached = 1;

    ctx.clock_record = {this,
                        [](void* w, uint32_t* ms) {
                          *ms = static_cast<World*>(w)->now;
                          return Error::None;
                        },
                        [](void* w, uint32_t ms) {
                          // Sleeping moves the clock by exactly the time asked for, so a service
                          // that reads the time after its sleep sees a predictable value and no
                          // test really waits.
                          static_cast<World*>(w)->sleeps.push_back(ms);
                          static_cast<World*>(w)->now += ms;
                          return Error::None;
                        }};
    PlatformGfx& g = ctx.gfx;
    g.ctx = this;
    g.invalidate_current = [](void* w) {
      static_cast<World*>(w)->calls.push_back("invalidate");
      return Error::None;
    };
    g.screen_size = [](void* w, int32_t* x, int32_t* y) {
      *x = static_cast<World*>(w)->screen_w;
      *y = static_cast<World*>(w)->screen_h;
    };
    g.copy_current_image = [](void* w, void** image) {
      ++static_cast<World*>(w)->images_live;
      *image = w;
      return Error::None;
    };
    g.release_image = [](void* w, void*) { --static_cast<World*>(w)->images_live; };

    ctx.request_record.ctx = this;
    ctx.request_record.command = [](void* w, uint8_t kind) {
      World& self = *static_cast<World*>(w);
      // Logged before the failure is chosen, so a failing request still appears as the last entry.
      self.calls.push_back("request " + std::to_string(kind));
      return kind == self.fail_kind ? self.fail_kind_error : Error::None;
    };
    // The mark is read during the call, because by the time the pump returns a successful delivery
    // has cleared it again.
    ctx.request_record.deliver = [](void* w, uint8_t kind, const char* item, size_t len) {
      World& self = *static_cast<World*>(w);
      self.calls.push_back("deliver " + std::to_string(kind) + " " + std::string(item, len) +
                           (self.vm_in_delivery ? " (marked)" : ""));
      return self.fail_kind == 100 ? self.fail_kind_error : Error::None;
    };
    ctx.request_record.in_delivery = &vm_in_delivery;

    ctx.shot_hooks.ctx = this;
    // The name is written into the caller's buffer, and the result points into that buffer, not at
    // shot_name.
    ctx.shot_hooks.name = [](void* w, char* buf, size_t cap, ShotText* out) {
      const std::string& n = static_cast<World*>(w)->shot_name;
      snprintf(buf, cap, "%s", n.c_str());
      *out = {buf, n.size()};
      return Error::None;
    };
    // A failure to make the folder is told through the text alone; the answer stays None, so the
    // service has to look at both.
    ctx.shot_hooks.make_folder = [](void* w, const char* path, ShotText* failure) {
      World& self = *static_cast<World*>(w);
      self.calls.push_back(std::string("mkdir ") + path);
      if (self.mkdir_failure) *failure = {self.mkdir_failure, strlen(self.mkdir_failure)};
      return Error::None;
    };
    ctx.shot_hooks.write_image = [](void* w, const char* path, void*, ShotText* failure,
                                    ShotText*) {
      World& self = *static_cast<World*>(w);
      self.calls.push_back(std::string("write ") + path);
      if (self.write_failure) *failure = {self.write_failure, strlen(self.write_failure)};
      return self.write_error;
    };
    ctx.notify_hook = {this, [](void* w, int32_t v) {
                         static_cast<World*>(w)->calls.push_back("notify " + std::to_string(v));
                       }};
    ctx.debugger = {this, [](void* w) {
                      static_cast<World*>(w)->calls.push_back("debugger");
                      return Error::None;
                    }};
  }
};

// ---- The platform warning catalogue --------------------------------------

struct WarningLine {
  // The sub-kind counts only for the effect kind; the other rows leave it 0.
  uint8_t kind, sub;
  char args;  // 'T' the text "ARC.DAT", 'V' the values 3 and 7
  // Informational lines go to stdout without the WARNING prefix and source location; the others go
  // to stderr.
  bool informational;
  const char* line;
};
// Rows marked V receive both 3 and 7, so the two lines that print a pair also pin its order: kind
// 25 gives 3+7, and kind 26 gives frame 3 of cursor 7.
const WarningLine kWarnings[] = {
    {0, 0, 'T', false, "*WARNING*(gfx:gfx_confirm_quit:72): Error displaying message box: ARC.DAT\n"},
    {1, 0, 'V', false, "*WARNING*(gfx:gfx_get_surface:124): Invalid surface index: 3\n"},
    {2, 0, 'T', false, "*WARNING*(gfx:gfx_screenshot:252): mkdir_p: ARC.DAT\n"},
    {3, 0, 'T', false, "*WARNING*(gfx:gfx_screenshot:259): file_open_utf8: ARC.DAT\n"},
    {4, 0, 'T', true, "Saved screenshot to \"ARC.DAT\"\n"},
    {5, 0, 'V', false, "*WARNING*(gfx:gfx_set_icon:315): Failed to load window icon\n"},
    {6, 0, 'V', false, "*WARNING*(gfx:gfx_copy_begin:841): Invalid copy\n"},
    {7, 0, 'V', false, "*WARNING*(gfx:gfx_fill_begin:855): Invalid fill\n"},
    {8, 0, 'T', true, "Opening controller: \"ARC.DAT\"\n"},
    {9, 0, 'V', false, "*WARNING*(input:input_init:156): Failed to register custom event type\n"},
    {10, 0, 'T', false, "*WARNING*(cursor:load_color_cursor:559): SDL_CreateColorCursor: ARC.DAT\n"},
    {11, 0, 'T', false, "*WARNING*(cursor:load_monochrome_cursor:604): SDL_CreateCursor: ARC.DAT\n"},
    {12, 0, 'V', false, "*WARNING*(cursor:read_group_cursor:630): group_cursor directory contains no entries\n"},
    {13, 0, 'V', false, "*WARNING*(cursor:read_group_cursor:634): Ignoring additional entries in group_cursor directory\n"},
    {14, 0, 'V', false, "*WARNING*(cursor:read_icon:696): invalid bpp: 3\n"},
    {15, 0, 'V', false, "*WARNING*(cursor:read_group_icon:714): group_icon directory contains no entries\n"},
    {16, 0, 'V', false, "*WARNING*(cursor:read_cursors:758): No cursors found in executable\n"},
    {17, 0, 'V', false, "*WARNING*(cursor:read_cursors:767): Unexpected resource layout (cursor 3)\n"},
    {18, 0, 'V', false, "*WARNING*(cursor:read_cursors:780): Unexpected resource layout (cursor 3)\n"},
    {19, 0, 'V', false, "*WARNING*(cursor:read_cursors:787): Couldn't find cursor for group_cursor 3\n"},
    {20, 0, 'V', false, "*WARNING*(cursor:read_cursors:799): Unexpected resource layout (icon 3)\n"},
    {21, 0, 'V', false, "*WARNING*(cursor:read_cursors:812): Unexpected resource layout (icon 3)\n"},
    {22, 0, 'V', false, "*WARNING*(cursor:read_cursors:819): Couldn't find icon for group_icon 3\n"},
    {23, 0, 'V', false, "*WARNING*(cursor:cursor_init:858): Failed to read executable\n"},
    {24, 0, 'T', false, "*WARNING*(cursor:cursor_init:925): Invalid/unexpected executable format: ARC.DAT\n"},
    {25, 0, 'V', false, "*WARNING*(cursor:cursor_load:942): Invalid cursor number: 3+7\n"},
    {26, 0, 'V', false, "*WARNING*(cursor:cursor_load:947): Frame 3 not loaded for cursor 7\n"},
    {27, 0, 'T', false, "*WARNING*(text:ui_font_init:370): TTF_OpenFont: ARC.DAT\n"},
    {28, 0, 'T', false, "*WARNING*(text:ui_measure_text:398): TTF_MeasureUTF8: ARC.DAT\n"},
    {29, 0, 'V', false, "*WARNING*(effect:gfx_scale_h:626): Invalid surface index: 3\n"},
    {30, 0, 'V', false, "*WARNING*(effect:gfx_fade_down:171): Invalid fade\n"},
    {30, 1, 'V', false, "*WARNING*(effect:gfx_fade_right:223): Invalid fade\n"},
    {30, 2, 'V', false, "*WARNING*(effect:gfx_pixelate:278): Invalid pixelate\n"},
    {30, 3, 'V', false, "*WARNING*(effect:gfx_pixelate:284): Invalid magnitude\n"},
    {30, 4, 'V', false, "*WARNING*(effect:gfx_blink_fade:321): Invalid blink_fade\n"},
    {30, 5, 'V', false, "*WARNING*(effect:gfx_fade_progressive:357): Invalid fade_progressive\n"},
    {30, 6, 'V', false, "*WARNING*(effect:gfx_copy_progressive:399): Invalid copy\n"},
    {30, 7, 'V', false, "*WARNING*(effect:gfx_pixel_crossfade:442): Invalid copy\n"},
    {30, 8, 'V', false, "*WARNING*(effect:gfx_pixel_crossfade_masked_indexed:492): Invalid copy\n"},
    {30, 9, 'V', false, "*WARNING*(effect:gfx_pixel_crossfade_masked_indexed_8x8:536): Invalid copy\n"},
    {30, 10, 'V', false, "*WARNING*(effect:gfx_pixel_crossfade_masked:589): Invalid copy\n"},
};

TEST(PlatformWarnings, EveryKindPrintsItsLine) {
  for (const WarningLine& w : kWarnings) {
    World world;
    PlatformDiagnostic d = w.args == 'T' ? PlatformDiagnostic::text(w.kind, "ARC.DAT")
                                         : PlatformDiagnostic::values(w.kind, 3, 7);
    // The effect kind takes its sub-kind from this word. Left as values() filled it, the word
    // would not follow the row, and the eleven sub-kinds could not be told apart.
    if (w.kind == kPlatformDiagEffect) d.word = w.sub;
    platform_svc_report_diagnostic(world.ctx, d);
    const std::string where = std::to_string(w.kind) + "/" + std::to_string(w.sub);
    EXPECT_EQ(w.informational ? world.cap.out() : world.cap.err(), w.line) << where;
    // The other stream must stay empty, or a line printed to both would pass unnoticed.
    EXPECT_EQ(w.informational ? world.cap.err() : world.cap.out(), "") << where;
    // Printing a warning is not a failure, so the services stay usable afterwards.
    EXPECT_EQ(platform_context_sticky(world.ctx), Error::None) << where;
  }
}

TEST(PlatformWarnings, KindByteTextCutAndOutputSwitch) {
  World world;
  // Upper bits of the kind byte play no part; the text stops at its NUL.
  platform_svc_report_diagnostic(world.ctx,
                                 PlatformDiagnostic::text(0xE0 | 10, std::string_view("abc\0defghi", 10)));
  // 0xE0 | 10 is 0xEA, and its low five bits are 10 again, the color cursor line. The ten-byte
  // text ends at index 3.
  EXPECT_EQ(world.cap.err(), "*WARNING*(cursor:load_color_cursor:559): SDL_CreateColorCursor: abc\n");
  // The switch silences the informational line without making it an error: nothing is printed and
  // the sticky error stays None.
  world.cap.console.output_disabled = 1;
  platform_svc_report_diagnostic(world.ctx, PlatformDiagnostic::text(8, "Pad"));
  EXPECT_EQ(world.cap.out(), "");
  EXPECT_EQ(platform_context_sticky(world.ctx), Error::None);
}

TEST(PlatformWarnings, UnprintableRecordsBecomeTheStickyError) {
  struct Case {
    const char* what;
    PlatformDiagnostic d;
    Error want;
  };
  PlatformDiagnostic too_long = PlatformDiagnostic::text(2, "x");
  // Only the length is changed. As in the text catalogue, 2^31 is refused whatever bytes the
  // pointer leads to.
  too_long.length = uint64_t{1} << 31;
  // The report service returns nothing, so a record it cannot print has only the sticky error to
  // show for it. A missing text has its own error for kinds 8 and 24. Kind 31 is the largest
  // five-bit value and one past the last kind, so masking cannot turn it into a valid one.
  const Case cases[] = {
      {"controller name missing", PlatformDiagnostic::text(8, {nullptr, 0}),
       Error::SourceNullControllerName},
      {"executable path missing", PlatformDiagnostic::text(24, {nullptr, 0}),
       Error::SourceNullExecutablePath},
      {"text of 2^31", too_long, Error::NativeDiagnosticTooLong},
      {"kind 31", PlatformDiagnostic::values(31, 0), Error::DiagnosticArgumentOutOfRange},
      {"effect sub-kind 11", PlatformDiagnostic::values(30, 11), Error::DiagnosticArgumentOutOfRange},
  };
  for (const Case& c : cases) {
    World world;
    platform_svc_report_diagnostic(world.ctx, c.d);
    EXPECT_EQ(platform_context_sticky(world.ctx), c.want) << c.what;
    EXPECT_EQ(world.cap.err(), "") << c.what;
    EXPECT_EQ(world.cap.out(), "") << c.what;
    // The first failure wins.
    platform_svc_report_diagnostic(world.ctx, PlatformDiagnostic::values(31, 0));
    EXPECT_EQ(platform_context_sticky(world.ctx), c.want) << c.what;
  }
}

// ---- Sticky error and attached state -------------------------------------

struct Guarded {
  const char* name;
  Error (*call)(World& w);
};
// Services that must refuse both on a sticky error and while detached. Each lambda brings a
// service with its own arguments and results to one signature, so the two tests below can run the
// same list. A new service under both rules belongs here.
const Guarded kGuarded[] = {
    {"pump", [](World& w) { return platform_svc_pump_host(w.ctx); }},
    {"wait frame", [](World& w) {
       uint32_t last = 0;
       return platform_svc_wait_frame(w.ctx, &last, 16);
     }},
    {"notify", [](World& w) { return platform_svc_host_notify(w.ctx, 3); }},
    {"invalidate", [](World& w) { return platform_svc_invalidate_screen(w.ctx); }},
    {"confirm quit", [](World& w) { return platform_svc_confirm_quit(w.ctx).error; }},
    {"screenshot", [](World& w) { return platform_svc_save_screenshot(w.ctx); }},
    {"fullscreen", [](World& w) { return platform_svc_toggle_fullscreen(w.ctx); }},
    {"grow", [](World& w) { return platform_svc_step_window_scale(w.ctx, true); }},
    {"debugger", [](World& w) { return platform_svc_enter_debugger(w.ctx); }},
    {"cursor animation", [](World& w) { return platform_svc_step_cursor_animation(w.ctx); }},
    {"game flag", [](World& w) {
       bool set = false;
       return platform_svc_test_game_flag(w.ctx, &set);
     }},
    {"script name", [](World& w) {
       std::string_view name;
       return platform_svc_get_script_name(w.ctx, &name);
     }},
};

TEST(PlatformContextRules, StickyErrorComesFirstAndStopsTheWork) {
  for (const Guarded& g : kGuarded) {
    World world;
    // The error is set before the call, so the service must return it as its own answer without
    // touching a hook.
    platform_context_set_sticky(world.ctx, Error::BrokenPipe);
    platform_context_set_sticky(world.ctx, Error::OutOfMemory);  // first wins
    EXPECT_EQ(g.call(world), Error::BrokenPipe) << g.name;
    EXPECT_TRUE(world.calls.empty()) << g.name;
    // The wait-frame entry shows why this is checked: with the clock at 0, a last tick of 0 and an
    // interval of 16, it would sleep 16 ms if it were not stopped.
    EXPECT_TRUE(world.sleeps.empty()) << g.name;
  }
  World world;
  platform_context_set_sticky(world.ctx, Error::BrokenPipe);
  // Sleep and the fatal report obey the sticky rule but are left out of the table, which also runs
  // against a detached context. The fatal report, for one, still accepts the exit message there.
  EXPECT_EQ(platform_svc_sleep(world.ctx, 1), Error::BrokenPipe);
  FatalMessage m;
  m.tag = FatalTag::LogText;
  m.text = "x";
  m.len = 1;
  EXPECT_EQ(platform_svc_report_fatal(world.ctx, m), Error::BrokenPipe);
  EXPECT_EQ(world.cap.err(), "");
}

TEST(PlatformContextRules, DetachedRefusesWithoutWork) {
  for (const Guarded& g : kGuarded) {
    World world;
    platform_context_set_attached(world.ctx, false);
    EXPECT_EQ(g.call(world), Error::AppPolicyNotBound) << g.name;
    EXPECT_TRUE(world.calls.empty()) << g.name;
    // Being detached is a passing state: the refusal is only returned, not kept, so the services
    // can work again once attached.
    EXPECT_EQ(platform_context_sticky(world.ctx), Error::None) << g.name;
  }
  // The wheel setter has no answer: a detached call becomes the sticky error.
  World world;
  CursorServiceRecord record;
  world.ctx.cursor_record = &record;
  platform_context_set_attached(world.ctx, false);
  platform_svc_set_wheel_state(world.ctx, 2);
  // The refused value 2 was not stored.
  EXPECT_EQ(record.wheel, 0);
  EXPECT_EQ(platform_context_sticky(world.ctx), Error::AppPolicyNotBound);
  // Attaching again does not clear the sticky error, so the second call is refused as well and the
  // wheel stays 0.
  platform_context_set_attached(world.ctx, true);
  platform_svc_set_wheel_state(world.ctx, 1);
  EXPECT_EQ(record.wheel, 0);
}

TEST(PlatformContextRules, WarningSinkAndLogLinesSetTheStickyError) {
  World world;
  // The plain log line goes to stderr and the flushing one to stdout; each adds its own newline.
  platform_svc_log_line(world.ctx, "kept", 4);
  platform_svc_log_line_flush(world.ctx, "shown", 5);
  EXPECT_EQ(world.cap.err(), "kept\n");
  EXPECT_EQ(world.cap.out(), "shown\n");
  world.cap.console.output_disabled = 1;
  platform_svc_log_line_flush(world.ctx, "hidden", 6);
  EXPECT_EQ(world.cap.out(), "shown\n");
  // Neither log call returns anything, so the over-long length can only be kept as the sticky
  // error. Nothing of the text is printed.
  platform_svc_log_line(world.ctx, "x", uint64_t{1} << 31);
  EXPECT_EQ(world.cap.err(), "kept\n");
  EXPECT_EQ(platform_context_sticky(world.ctx), Error::DiagnosticTooLong);

  World other;
  const WarningSink sink = platform_context_warning_sink(other.ctx);
  EXPECT_EQ(sink.console, &other.cap.console);
  // The sink writes into the same sticky error that the services check. The second error is
  // dropped, and the next service call answers ReadFailed.
  warning_sink_set_sticky(sink, Error::ReadFailed);
  warning_sink_set_sticky(sink, Error::WriteFailed);
  EXPECT_EQ(platform_svc_invalidate_screen(other.ctx), Error::ReadFailed);
}

// ---- Pump order ----------------------------------------------------------

TEST(PlatformPump, IssuesOneFrameOfRequestsInOrder) {
  World world;
  // With no item set, a pump is four requests in a fixed order and no delivery.
  EXPECT_EQ(platform_svc_pump_host(world.ctx), Error::None);
  EXPECT_EQ(world.calls, (std::vector<std::string>{"request 5", "request 6", "request 7",
                                                   "request 8"}));
  world.calls.clear();
  // A pending item is delivered between requests 7 and 8. The pump sets the mark before the
  // delivery, hence the marked entry, and clears it after a success.
  world.ctx.request_record.item = "UPDATE";
  world.ctx.request_record.item_len = 6;
  EXPECT_EQ(platform_svc_pump_host(world.ctx), Error::None);
  EXPECT_EQ(world.calls, (std::vector<std::string>{"request 5", "request 6", "request 7",
                                                   "deliver 4 UPDATE (marked)", "request 8"}));
  EXPECT_EQ(world.vm_in_delivery, 0);
  // An item already being delivered is not offered again.
  world.calls.clear();
  // Stands for a pump that runs from inside a delivery. Offering the item again there would nest
  // deliveries of the same item, so only the requests go out.
  world.vm_in_delivery = 1;
  EXPECT_EQ(platform_svc_pump_host(world.ctx), Error::None);
  EXPECT_EQ(world.calls, (std::vector<std::string>{"request 5", "request 6", "request 7",
                                                   "request 8"}));
}

TEST(PlatformPump, FirstFailureEndsThePump) {
  World world;
  // Request 6 fails, so it is the last one logged; requests 7 and 8 must not follow.
  world.fail_kind = 6;
  world.fail_kind_error = Error::HostStopRequested;
  EXPECT_EQ(platform_svc_pump_host(world.ctx), Error::HostStopRequested);
  EXPECT_EQ(world.calls, (std::vector<std::string>{"request 5", "request 6"}));

  World failing;
  failing.ctx.request_record.item = "UPDATE";
  failing.ctx.request_record.item_len = 6;
  failing.fail_kind = 100;  // the delivery fails
  failing.fail_kind_error = Error::OutOfBounds;
  EXPECT_EQ(platform_svc_pump_host(failing.ctx), Error::OutOfBounds);
  EXPECT_EQ(failing.calls.back(), "deliver 4 UPDATE (marked)");
  // Clearing happens only after a successful delivery. While the mark stays set, a later pump
  // would not offer the item.
  EXPECT_EQ(failing.vm_in_delivery, 1);  // the mark stays set

  // A sticky error set while the pump ran wins over the request's answer.
  World sticky;
  sticky.ctx.request_record.ctx = &sticky;
  // Request 7 answers None and leaves its failure in the sticky error alone, and request 8 would
  // answer BrokenPipe. The sticky error has to be the result all the same.
  sticky.ctx.request_record.command = [](void* w, uint8_t kind) {
    World& self = *static_cast<World*>(w);
    if (kind == 7) platform_context_set_sticky(self.ctx, Error::NativeDiagnosticTooLong);
    return kind == 8 ? Error::BrokenPipe : Error::None;
  };
  EXPECT_EQ(platform_svc_pump_host(sticky.ctx), Error::NativeDiagnosticTooLong);
}

// ---- Frame wait ----------------------------------------------------------

TEST(PlatformWaitFrame, SleepsTheRestOfTheInterval) {
  struct Case {
    uint32_t last, now, interval;
    std::vector<uint32_t> sleeps;
    uint32_t stored;
  };
  // In the first row 5 of 16 ms have passed, so 11 are slept and 1016 is stored. A late frame does
  // not sleep and stores the present time, 1020 and not 1016, so lateness is not made up by
  // shorter frames. In the wrapped row the unsigned difference of 2 and 0xFFFFFFF8 is 10, leaving
  // 6 to sleep and 8 to store.
  const Case cases[] = {
      {1000, 1005, 16, {11}, 1016},
      {1000, 1020, 16, {}, 1020},
      {1000, 1016, 16, {}, 1016},
      {0xFFFFFFF8u, 2, 16, {6}, 8},  // the tick counter wrapped
      {1000, 1000, 0, {}, 1000},
  };
  for (const Case& c : cases) {
    World world;
    world.now = c.now;
    uint32_t last = c.last;
    EXPECT_EQ(platform_svc_wait_frame(world.ctx, &last, c.interval), Error::None);
    EXPECT_EQ(world.sleeps, c.sleeps) << c.last << " " << c.now;
    EXPECT_EQ(last, c.stored) << c.last << " " << c.now;
  }
  World broken;
  broken.ctx.clock_record.sleep = [](void*, uint32_t) { return Error::TimerUnsupported; };
  broken.now = 1005;
  uint32_t last = 1000;
  EXPECT_EQ(platform_svc_wait_frame(broken.ctx, &last, 16), Error::TimerUnsupported);
  // After a failed sleep the last tick is left alone, so the frame does not count as waited for.
  EXPECT_EQ(last, 1000u);
}

// ---- Window scale ----------------------------------------------------------

TEST(PlatformWindowScale, StepsByWholeFactors) {
  struct Case {
    int32_t win_w, win_h, screen_w, screen_h;
    bool grow;
    int32_t want_w, want_h;
    Error want;
  };
  // Growing takes the whole factor that fits both sides and adds one: 1000x700 holds 640x400 once,
  // so it becomes 1280x800. Shrinking goes to the next whole factor below the present size, so
  // 2000x1300, a little over three times, becomes three times, and 1280x800 becomes 640x400; it
  // stops at one. In the overflow row the factor rises from 32767 to 32768, and 32768 * 65536 is
  // 2^31, one more than int32_t holds.
  const Case cases[] = {
      {640, 400, 640, 400, true, 1280, 800, Error::None},
      {640, 400, 640, 400, false, 640, 400, Error::None},
      {1280, 800, 640, 400, false, 640, 400, Error::None},
      {1000, 700, 640, 400, true, 1280, 800, Error::None},
      {1000, 700, 640, 400, false, 640, 400, Error::None},
      {2000, 1300, 640, 400, false, 1920, 1200, Error::None},
      {1920, 500, 640, 400, true, 1280, 800, Error::None},  // the tighter side decides
      {0, 0, 640, 400, true, 640, 400, Error::None},
      {2147483647, 2147483647, 65536, 65536, true, 2147483647, 2147483647, Error::Overflow},
      {640, 400, 0, 400, true, 640, 400, Error::InvalidSurface},
      {640, 400, 640, -1, false, 640, 400, Error::InvalidSurface},
  };
  for (const Case& c : cases) {
    // The outputs start as the window size, so the failing rows, which expect that same size back,
    // show that an error leaves them untouched.
    int32_t w = c.win_w, h = c.win_h;
    EXPECT_EQ(platform_window_scale_target(c.win_w, c.win_h, c.screen_w, c.screen_h,
                                           c.grow, &w, &h),
              c.want)
        << c.win_w << "x" << c.win_h << (c.grow ? " grow" : " shrink");
    EXPECT_EQ(w, c.want_w) << c.win_w << "x" << c.win_h;
    EXPECT_EQ(h, c.want_h) << c.win_w << "x" << c.win_h;
  }
}

// The game's screen size is checked before the window is looked for.
TEST(PlatformWindowScale, NeedsAScreenAndAWindow) {
  World world;
  // The context has no window, and both window services say so with their own error instead of
  // doing nothing.
  EXPECT_EQ(platform_svc_step_window_scale(world.ctx, true), Error::UninitializedWindow);
  EXPECT_EQ(platform_svc_toggle_fullscreen(world.ctx), Error::UninitializedWindow);
  // There is still no window, yet the bad screen size is reported, which shows the order of the
  // two checks.
  world.screen_w = 0;
  EXPECT_EQ(platform_svc_step_window_scale(world.ctx, true), Error::InvalidSurface);
  // An unset hook is answered with an error before any call through it.
  world.ctx.gfx.screen_size = nullptr;
  EXPECT_EQ(platform_svc_step_window_scale(world.ctx, false), Error::UnboundOperation);
  EXPECT_EQ(platform_context_sticky(world.ctx), Error::None);
}

// ---- Quit question and fatal reports -------------------------------------

// A stand-in for SDL's message box: records what it was asked to show and
// answers a button, or fails with an SDL error text.
struct BoxStandIn {
  int32_t answer = 1;  // the chosen button; -2: no box can be shown
  std::vector<std::string> titles, messages;
  std::vector<uint32_t> flags;
  std::vector<bool> parented;
  std::vector<std::string> buttons;

  BoxStandIn() { platform_set_message_box_hook(show, this); }
  ~BoxStandIn() { platform_set_message_box_hook(nullptr, nullptr); }
  // The hook holds this object's address. A copy would not receive the calls, and destroying it
  // would remove the hook while the original still needs it.
  BoxStandIn(const BoxStandIn&) = delete;
  BoxStandIn& operator=(const BoxStandIn&) = delete;

  static int32_t show(void* ctx, const PlatformMessageBox& box, int32_t* button) {
    auto& b = *static_cast<BoxStandIn*>(ctx);
    b.titles.push_back(box.title);
    b.messages.push_back(box.message);
    b.flags.push_back(box.flags);
    b.parented.push_back(box.parent != nullptr);
    // Each button is flattened to text/id/flags, so one comparison pins labels, ids, flags and
    // order.
    for (int32_t i = 0; i < box.button_count; ++i)
      b.buttons.push_back(std::string(box.buttons[i].text) + "/" +
                          std::to_string(box.buttons[i].id) + "/" +
                          std::to_string(box.buttons[i].flags));
    // SDL_SetError stores the text and returns -1, so this is both the failure result and the
    // source of the reason shown in the warning.
    if (b.answer == -2) return SDL_SetError("no display here");
    *button = b.answer;
    return 0;
  }
};

TEST(PlatformQuit, WithoutTheHostTheQuitBoxAsks) {
  struct Case {
    int32_t answer;
    bool quit;
    const char* warning;
  };
  // Only Cancel, id 0, keeps the game running. When no box can be shown the answer is to quit as
  // well, with a warning that carries the SDL text, since otherwise a user without a working box
  // could not leave.
  const Case cases[] = {
      {1, true, ""},   // OK
      {0, false, ""},  // Cancel
      {-1, true, ""},  // closed otherwise: only Cancel stays
      {-2, true, "*WARNING*(gfx:gfx_confirm_quit:72): Error displaying message box: no display here\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.answer);
    World world;
    // Built anew for each case, so the recorded lists hold one question and index 0 belongs to
    // this case.
    BoxStandIn box;
    box.answer = k.answer;
    const QuitAnswer a = platform_svc_confirm_quit(world.ctx);
    EXPECT_EQ(a.error, Error::None);
    EXPECT_EQ(a.quit, k.quit);
    EXPECT_EQ(world.cap.err(), k.warning);
    ASSERT_EQ(box.titles.size(), 1u);
    EXPECT_EQ(box.titles[0], "Really Quit? - KZ3");
    EXPECT_EQ(box.messages[0],
              "Are you sure you want to quit?\nAny unsaved progress will be lost.\nQuit game?");
    EXPECT_EQ(box.flags[0], 0x40u);
    EXPECT_FALSE(box.parented[0]);
    // Cancel has id 0 and OK has id 1, the same numbers the service tests in the button answer.
    EXPECT_EQ(box.buttons, (std::vector<std::string>{"OK/1/1", "Cancel/0/2"}));
  }

  World hosted;
  BoxStandIn box;
  // A host that answers for itself replaces the box. This one says yes only when it is handed the
  // very context the service was called with, so a true answer also checks that argument.
  hosted.ctx.gfx.quit_override = {&hosted,
                                  [](void* w, PlatformContext& c) {
                                    ++static_cast<World*>(w)->quit_asked;
                                    return &c == &static_cast<World*>(w)->ctx;
                                  },
                                  1};
  const QuitAnswer b = platform_svc_confirm_quit(hosted.ctx);
  EXPECT_EQ(b.error, Error::None);
  EXPECT_TRUE(b.quit);
  EXPECT_EQ(hosted.quit_asked, 1);
  EXPECT_EQ(hosted.cap.err(), "");
  EXPECT_TRUE(box.titles.empty());
}

// With no display named, SDL's own box is not tried: on X11 it forks a
// child from this threaded process, which can hang there.
TEST(PlatformQuit, NoDisplayMeansNoBoxAndNoChildProcess) {
  // Both are static because a fork handler cannot be unregistered and the lambda captures nothing.
  // Registering once keeps a repeated run of the test from counting each fork several times.
  static int forks = 0;
  static bool registered = false;
  if (!registered) registered = pthread_atfork([] { ++forks; }, nullptr, nullptr) == 0;
  ASSERT_TRUE(registered);
  struct Saved {
    std::string name, value;
    bool set;
  };
  std::vector<Saved> saved;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    // The value is copied before unsetenv, because the pointer from getenv need not stay valid
    // after the environment changes.
    saved.push_back({name, v ? v : "", v != nullptr});
    unsetenv(name);
  }
  const int before = forks;
  const char* failure = nullptr;
  EXPECT_TRUE(platform_quit_box(&failure));
  ASSERT_NE(failure, nullptr);
  EXPECT_STREQ(failure, "No display to show a message box on");
  EXPECT_EQ(forks, before);
  for (const Saved& s : saved)
    if (s.set) setenv(s.name.c_str(), s.value.c_str(), 1);
}

TEST(PlatformFatal, LogCoreSequenceThroughTheService) {
  World world;
  BoxStandIn box;
  // The host's own fatal display gets the bare text, with its length, in place of the error box.
  world.ctx.gfx.fatal_override = {&world,
                                  [](void* w, const char* t, size_t n) {
                                    static_cast<World*>(w)->fatal_shown.assign(t, n);
                                  },
                                  1};
  // One call runs the whole sequence: the located line to stderr, the bare text to the dialog,
  // then the exit with status 1 and the console marked fatal.
  const Error e = log_message(world.cap.reporter, SourceLoc{"sys", "sys_file", 577},
                              "System.File.function[3] not implemented\n");
  EXPECT_EQ(e, Error::ExitRequested);
  EXPECT_EQ(world.cap.err(), "ERROR(sys:sys_file:577): System.File.function[3] not implemented\n");
  EXPECT_EQ(world.fatal_shown, "System.File.function[3] not implemented\n");
  EXPECT_EQ(world.cap.console.fatal, 1);
  EXPECT_EQ(world.cap.exit_statuses, std::vector<uint32_t>{1});
  EXPECT_TRUE(box.titles.empty());

  // Without a host override the error box shows the text; the debugger
  // prompt runs between the dialog text and the exit.
  World dbg;
  // The box from above serves this world too, since its hook is global. It has recorded nothing so
  // far, so the single entries below come from this error.
  dbg.cap.reporter.debugger = 1;
  EXPECT_EQ(log_message(dbg.cap.reporter, SourceLoc{"menu", "menu_exec", 515}, "x\n"),
            Error::ExitRequested);
  EXPECT_EQ(dbg.calls, std::vector<std::string>{"debugger"});
  EXPECT_EQ(dbg.cap.err(), "ERROR(menu:menu_exec:515): x\n");
  EXPECT_EQ(box.titles, std::vector<std::string>{"Fatal Error - KZ3"});
  EXPECT_EQ(box.messages, std::vector<std::string>{"x\n"});
  EXPECT_EQ(box.flags, std::vector<uint32_t>{0x10});

  // No box can be shown: the text is not lost, it goes to the log.
  World none;
  box.answer = -2;
  EXPECT_EQ(log_message(none.cap.reporter, SourceLoc{"menu", "menu_exec", 515}, "y\n"),
            Error::ExitRequested);
  // The first y belongs to the located line, the second is the dialog text that found no box.
  EXPECT_EQ(none.cap.err(), "ERROR(menu:menu_exec:515): y\ny\n");
}

TEST(PlatformFatal, DetachedStopsBeforeTheExitRequest) {
  World world;
  platform_context_set_attached(world.ctx, false);
  EXPECT_EQ(log_message(world.cap.reporter, SourceLoc{"sys", "sys_strlen", 701}, "y\n"),
            Error::AppPolicyNotBound);
  // The located line is written even while detached. The dialog text is what gets refused, and
  // that refusal ends the sequence before the exit message, so no status is recorded and the
  // console is not marked fatal.
  EXPECT_EQ(world.cap.err(), "ERROR(sys:sys_strlen:701): y\n");
  EXPECT_TRUE(world.cap.exit_statuses.empty());
  EXPECT_EQ(world.cap.console.fatal, 0);

  // The exit tag needs no attachment; an exit hook answering 0 still ends.
  FatalMessage exit;
  exit.tag = FatalTag::Exit;
  // 3 differs from the 1 that the log core sends, so the check below shows that the status comes
  // from the message.
  exit.status = 3;
  EXPECT_EQ(platform_svc_report_fatal(world.ctx, exit), Error::ExitRequested);
  EXPECT_EQ(world.cap.console.fatal, 1);
  EXPECT_EQ(world.cap.exit_statuses, std::vector<uint32_t>{3});
  // As with the catalogues, an error from the exit hook takes the place of ExitRequested.
  world.cap.exit_answer = Error::BrokenPipe;
  EXPECT_EQ(platform_svc_report_fatal(world.ctx, exit), Error::BrokenPipe);
}

TEST(PlatformFatal, TextDiagnosticsPassTheReporterOnlyWhileAttached) {
  World world;
  GfxTextDiagnostic d;
  d.category = 3;
  d.site = 1;
  d.value.put_u32(0, 30);
  // While detached the service must behave as if the catalogue had no reporter, so the surface
  // error is refused and nothing is printed.
  platform_context_set_attached(world.ctx, false);
  EXPECT_EQ(platform_svc_report_text_diagnostic(world.ctx, d), Error::AppPolicyNotBound);
  EXPECT_EQ(world.cap.err(), "");
  platform_context_set_attached(world.ctx, true);
  EXPECT_EQ(platform_svc_report_text_diagnostic(world.ctx, d), Error::ExitRequested);
  // Only the end of the line is compared; its location prefix is pinned by the catalogue's own
  // test.
  EXPECT_NE(world.cap.err().find("): Invalid surface number: 30\n"), std::string::npos);

  World game;
  GameDiagnostic g;
  g.kind = 92;
  platform_context_set_attached(game.ctx, false);
  // The direct call without a reporter sets the reference answer. The hook of a detached context
  // has to give the same one, which shows that it too withholds the reporter.
  EXPECT_EQ(diag_catalogue_engine(g, game.cap.console, nullptr), Error::VmDiagnosticUnavailable);
  const GameDiagHook hook = platform_game_diag_hook(game.ctx);
  EXPECT_EQ(hook.report(hook.ctx, g), Error::VmDiagnosticUnavailable);
}

// ---- Screenshots ---------------------------------------------------------

TEST(PlatformScreenshot, SavesAndReports) {
  World world;
  EXPECT_EQ(platform_svc_save_screenshot(world.ctx), Error::None);
  // The folder is the part of the name before the slash and must exist before the file is written
  // into it, so the order is pinned with the paths.
  EXPECT_EQ(world.calls, (std::vector<std::string>{"mkdir Screenshots",
                                                   "write Screenshots/20260101_120000.png"}));
  EXPECT_EQ(world.cap.out(), "Saved screenshot to \"Screenshots/20260101_120000.png\"\n");
  EXPECT_EQ(world.images_live, 0);
}

TEST(PlatformScreenshot, FailuresAreReportedAndReleaseTheImage) {
  World mkdir;
  mkdir.mkdir_failure = "Permission denied";
  // Failure texts turn into warnings and the service answers None, so a screenshot that cannot be
  // saved does not stop the game. Without a folder the write is not tried.
  EXPECT_EQ(platform_svc_save_screenshot(mkdir.ctx), Error::None);
  EXPECT_EQ(mkdir.cap.err(), "*WARNING*(gfx:gfx_screenshot:252): mkdir_p: Permission denied\n");
  EXPECT_EQ(mkdir.calls, std::vector<std::string>{"mkdir Screenshots"});
  EXPECT_EQ(mkdir.images_live, 0);

  World open;
  open.write_failure = "No space left on device";
  EXPECT_EQ(platform_svc_save_screenshot(open.ctx), Error::None);
  EXPECT_EQ(open.cap.err(),
            "*WARNING*(gfx:gfx_screenshot:259): file_open_utf8: No space left on device\n");
  // The saved line must not follow a failed write.
  EXPECT_EQ(open.cap.out(), "");
  EXPECT_EQ(open.images_live, 0);

  World broken;
  // An Error from the hook, unlike a failure text, is returned to the caller. The image copy is
  // released on this path too.
  broken.write_error = Error::OutOfMemory;
  EXPECT_EQ(platform_svc_save_screenshot(broken.ctx), Error::OutOfMemory);
  EXPECT_EQ(broken.images_live, 0);
  EXPECT_EQ(broken.cap.out(), "");
}

// ---- Cursor animation, notify, debugger ----------------------------------

TEST(PlatformCursor, AnimationStepsThroughTheFrameWindow) {
  World world;
  FacadeCursor* frames[5] = {};
  // Made-up addresses that serve only as identities. The table's setter records them and nothing
  // in the test reads through them.
  for (int i = 0; i < 5; ++i) frames[i] = reinterpret_cast<FacadeCursor*>(uintptr_t(0x100 + i));
  // Static because the setter lambda captures nothing and must convert to a plain function
  // pointer; cleared so that a repeated run starts empty.
  static std::vector<uintptr_t> made_current;
  made_current.clear();
  CursorServiceTable table{};
  table.set_cursor = [](void*, FacadeCursor* c) {
    made_current.push_back(reinterpret_cast<uintptr_t>(c));
  };
  CursorServiceRecord record;
  record.table = &table;
  record.frames = frames;
  record.frame_total = 5;
  // The window covers frames 2 to 4 of the five, so the addresses that may appear are 0x102 to
  // 0x104.
  record.first_frame = 2;
  record.frame_count = 3;
  world.ctx.cursor_record = &record;

  EXPECT_EQ(platform_svc_step_cursor_animation(world.ctx), Error::None);
  EXPECT_TRUE(made_current.empty());  // not animating
  record.animating = 1;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(platform_svc_step_cursor_animation(world.ctx), Error::None);
  // The index moves first and the cursor is set after: from 0 it goes 1, 2, 0, 1, and first_frame
  // 2 is added, giving frames 3, 4, 2, 3. The start frame is therefore not set again on the first
  // step.
  EXPECT_EQ(made_current, (std::vector<uintptr_t>{0x103, 0x104, 0x102, 0x103}));
  EXPECT_EQ(record.frame_index.load(), 1u);

  // First frame 2 plus 4 frames ends at 6, but the list has 5 entries; the window has to be
  // refused before a frame past the end is read.
  record.frame_count = 4;  // past the frames list
  EXPECT_EQ(platform_svc_step_cursor_animation(world.ctx), Error::InvalidArgument);
}

TEST(PlatformServices, NotifyDebuggerAndInvalidate) {
  World world;
  EXPECT_EQ(platform_svc_host_notify(world.ctx, 7), Error::None);
  EXPECT_EQ(platform_svc_enter_debugger(world.ctx), Error::None);
  EXPECT_EQ(platform_svc_invalidate_screen(world.ctx), Error::None);
  EXPECT_EQ(world.calls, (std::vector<std::string>{"notify 7", "debugger", "invalidate"}));
  // The debugger's own error is handed on unchanged, while a missing one is reported as unbound.
  world.ctx.debugger.repl = [](void*) { return Error::EndOfStream; };
  EXPECT_EQ(platform_svc_enter_debugger(world.ctx), Error::EndOfStream);
  world.ctx.debugger.repl = nullptr;
  EXPECT_EQ(platform_svc_enter_debugger(world.ctx), Error::UnboundOperation);
}

TEST(PlatformServices, PlainServices) {
  Capture cap;
  EXPECT_EQ(platform_svc_write_stdout(cap.console, "abc", 3), Error::None);
  cap.console.output_disabled = 1;
  // Disabled output drops the bytes but still answers None, so callers need no special case for a
  // silent run.
  EXPECT_EQ(platform_svc_write_stdout(cap.console, "def", 3), Error::None);
  EXPECT_EQ(cap.out(), "abc");

  ExitForwardHook ok{nullptr, [](void*, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
                       return Error::None;
                     }};
  ExitForwardHook bad{nullptr, [](void*, uint64_t a, uint64_t, uint64_t, uint64_t, uint64_t) {
                        return a == 1 ? Error::BrokenPipe : Error::None;
                      }};
  // A hook that answers None still yields ExitRequested, so the caller stops either way; a hook's
  // error is passed through.
  EXPECT_EQ(platform_svc_request_exit(ok, 0, 0, 0, 0, 0), Error::ExitRequested);
  EXPECT_EQ(platform_svc_request_exit(bad, 1, 0, 0, 0, 0), Error::BrokenPipe);

  // The sum check passes only if both arguments arrive.
  HostHook hook{nullptr, [](void*, int64_t a, int64_t b) {
                  return a + b == 5 ? Error::None : Error::InvalidArgument;
                }};
  EXPECT_EQ(platform_svc_call_host_hook(hook, 2, 3), Error::None);
  EXPECT_EQ(platform_svc_call_host_hook(hook, 2, 2), Error::InvalidArgument);
  EXPECT_EQ(platform_svc_call_host_hook(HostHook{}, 2, 3), Error::UnboundOperation);
}

TEST(PlatformServices, TablesCarryTheContext) {
  World world;
  PlatformTables tables;
  ASSERT_EQ(platform_tables_init(world.ctx, &tables), Error::None);
  EXPECT_EQ(tables.platform.platform, &world.ctx);
  EXPECT_EQ(tables.cursor.platform, &world.ctx);
  EXPECT_EQ(tables.graphics.platform, &world.ctx);
  // Calling through the table shows that the slot leads to the real pump: the four requests of a
  // frame without an item.
  EXPECT_EQ(tables.graphics.pump_host(world.ctx), Error::None);
  EXPECT_EQ(world.calls.size(), 4u);
  // A context with nothing bound cannot supply the tables, and a null target is refused as an
  // argument error.
  PlatformContext bare;
  EXPECT_EQ(platform_tables_init(bare, &tables), Error::UnboundOperation);
  EXPECT_EQ(platform_tables_init(world.ctx, nullptr), Error::InvalidArgument);
}

// Every slot of every table is a pointer; none may be left for a caller to
// find null.
template <class Table>
std::vector<size_t> null_slots(const Table& t) {
  // Walking the table in pointer-sized steps covers it fully only if its size is a multiple of a
  // pointer.
  static_assert(sizeof(Table) % sizeof(void*) == 0);
  std::vector<size_t> out;
  for (size_t i = 0; i < sizeof(Table) / sizeof(void*); ++i) {
    void* slot = nullptr;
    // Copies the slot's bytes out instead of reading the table through another pointer type. The
    // index is kept, so a failure names the slot that is null.
    std::memcpy(&slot, reinterpret_cast<const char*>(&t) + i * sizeof(void*), sizeof slot);
    if (!slot) out.push_back(i);
  }
  return out;
}

TEST(PlatformServices, TablesLeaveNoSlotNull) {
  World world;
  PlatformTables tables;
  ASSERT_EQ(platform_tables_init(world.ctx, &tables), Error::None);
  EXPECT_EQ(null_slots(tables.platform), std::vector<size_t>{});
  EXPECT_EQ(null_slots(tables.cursor), std::vector<size_t>{});
  EXPECT_EQ(null_slots(tables.graphics), std::vector<size_t>{});
  EXPECT_EQ(null_slots(tables.audio), std::vector<size_t>{});
  EXPECT_EQ(null_slots(tables.text), std::vector<size_t>{});
  EXPECT_EQ(null_slots(tables.popup), std::vector<size_t>{});
  EXPECT_EQ(null_slots(tables.single), std::vector<size_t>{});
  // Pins the number of slots. Adding or removing a member stops the build here until the count is
  // changed on purpose.
  static_assert(sizeof(PlatformTable) == 30 * sizeof(void*));
  static_assert(sizeof(CursorServiceTable) == 19 * sizeof(void*));
  static_assert(sizeof(PopupWindowServices) == 15 * sizeof(void*));

  // The exit slot waits for the engine's forwarder: it calls nothing.
  static int called = 0;
  ExitForwardHook hook{nullptr, [](void*, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
                         ++called;
                         return Error::None;
                       }};
  // platform_svc_request_exit would run this hook and answer ExitRequested. The table's slot must
  // refuse without running it, which the counter confirms.
  EXPECT_EQ(tables.platform.exit_forward(hook, 0, 0, 0, 0, 0), Error::UnboundOperation);
  EXPECT_EQ(called, 0);
}

}  // namespace
}  // namespace kz3
