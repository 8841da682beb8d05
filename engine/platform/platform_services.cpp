// platform/platform_services.cpp: the host-facing services the engine's modules reach
// through the platform tables. Guarded services read the sticky error (and
// the attached flag) under the context's mutex, work without it, and answer
// the sticky error again at the end; the mutex is never held across a call
// into the engine, the facade or the host.
#include <SDL_clipboard.h>
#include <SDL_error.h>
#include <SDL_timer.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/platform_context.h"

namespace kz3 {
namespace {

// The first length that no longer fits an int. The %.*s precision is an int, and a negative one
// counts as no precision at all, so a longer text would be read on to a NUL instead of stopping at
// its length.
constexpr uint64_t kTooLong = uint64_t{1} << 31;
constexpr uint32_t kWindowFullscreen = 0x1;
constexpr uint32_t kWindowFullscreenDesktop = 0x1001;
constexpr char kScreenshotFolder[] = "Screenshots";

// The entry check of a guarded service.
Error enter(PlatformContext& c, bool needs_attached) {
  // The lock ends with this check, so callers do their work unlocked. The mutex is not recursive:
  // a hook that sets the sticky error while its caller still held the lock would deadlock.
  std::lock_guard<std::mutex> lock(c.platform_context_mutex);
  if (c.sticky_error != 0) return error_from_code(c.sticky_error);
  if (needs_attached && !c.attached) return Error::AppPolicyNotBound;
  return Error::None;
}

// The answer of a guarded service that did its work.
Error leave(PlatformContext& c) { return platform_context_sticky(c); }

// Both log services end here. They return nothing, so an over-long text can only be told through
// the sticky error.
void write_line(PlatformContext& c, FILE* stream, const char* text,
                uint64_t len, bool flush) {
  // Tested before the stream, so the error is recorded even when there is nowhere to write.
  if (len >= kTooLong) {
    platform_context_set_sticky(c, Error::DiagnosticTooLong);
    return;
  }
  if (!stream) return;
  // The precision bounds the read, so the text needs no terminator; an embedded NUL still ends it
  // early. A length of 0 writes a bare newline.
  std::fprintf(stream, "%.*s\n", static_cast<int>(len), text ? text : "");
  if (flush) std::fflush(stream);
}

// First k >= 1 with k*size > limit (grow) or k*size >= limit (shrink).
int64_t first_factor(int64_t size, int64_t limit, bool strictly_above) {
  // Needs size above 0. For size 640, a limit of 1280 gives 3 when growing and 2 when shrinking; a
  // limit of 1300 gives 3 either way. A limit below the size, even 0 or negative, gives 1.
  if (limit < size) return 1;
  if (strictly_above) return limit / size + 1;
  return (limit + size - 1) / size;
}

bool fits_i32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace

// ---- Diagnostics ---------------------------------------------------------

Error platform_svc_report_text_diagnostic(PlatformContext& c,
                                          const GfxTextDiagnostic& d) {
  if (!c.console) return Error::UnboundOperation;
  const GfxTextDiagnostic copy = d;
  // The fatal reporter is passed on only while attached; before that the catalogue gets null and
  // has just the console.
  const FatalReporter* reporter =
      platform_context_attached(c) ? c.fatal_reporter : nullptr;
  const Error e = diag_catalogue_gfx_text(copy, *c.console, reporter);
  // This service never answers None: a catalogue call that comes back without an error is itself
  // answered as FatalCallbackReturned, so the caller always stops.
  return e == Error::None ? Error::FatalCallbackReturned : e;
}

// Unlike the text diagnostic above, the catalogue's answer goes back unchanged, None included.
Error platform_svc_report_game_diagnostic(PlatformContext& c,
                                          const GameDiagnostic& d) {
  if (!c.console) return Error::UnboundOperation;
  const GameDiagnostic copy = d;
  const FatalReporter* reporter =
      platform_context_attached(c) ? c.fatal_reporter : nullptr;
  return diag_catalogue_engine(copy, *c.console, reporter);
}

// The hook keeps a bare pointer to the context, so the context must outlive every copy of the
// hook.
GameDiagHook platform_game_diag_hook(PlatformContext& c) {
  GameDiagHook hook;
  hook.ctx = &c;
  hook.report = [](void* ctx, const GameDiagnostic& d) {
    return platform_svc_report_game_diagnostic(*static_cast<PlatformContext*>(ctx), d);
  };
  return hook;
}

// ---- Context services ----------------------------------------------------

void platform_svc_log_line(PlatformContext& c, const char* text, uint64_t len) {
  write_line(c, c.console ? c.console->err : nullptr, text, len, false);
}

void platform_svc_log_line_flush(PlatformContext& c, const char* text,
                                 uint64_t len) {
  // Disabled output drops the line silently, but an over-long one still goes on to write_line,
  // which records DiagnosticTooLong before it looks at the stream.
  if (len < kTooLong && c.console && c.console->output_disabled) return;
  write_line(c, c.console ? c.console->out : nullptr, text, len, true);
}

// One pump runs input step, animation tick, the no-op request, then delivery of a pending item,
// then present. The first failure skips everything after it.
Error platform_svc_pump_host(PlatformContext& c) {
  if (Error e = enter(c, true); e != Error::None) return e;
  PlatformRequests& r = c.request_record;
  Error e = Error::None;
  if (!r.command) {
    e = Error::UnboundOperation;
  } else {
    for (uint8_t kind : {kRequestInputStep, kRequestAnimationTick, kRequestNoop}) {
      if (e = r.command(r.ctx, kind); e != Error::None) break;
    }
  }
  if (e == Error::None && r.item) {
    // The mark guards against re-entry: a pump called from inside the delivery finds it set, skips
    // the item and goes straight on to present. Without it the delivery could recurse without end.
    uint8_t* mark = r.in_delivery ? r.in_delivery : &r.own_in_delivery;
    if (!*mark) {
      if (!r.deliver) {
        e = Error::UnboundOperation;
      } else {
        *mark = 1;
        e = r.deliver(r.ctx, kRequestBold, r.item, r.item_len);
        // A failed delivery keeps the mark: the item is not offered again.
        if (e == Error::None) *mark = 0;
      }
    }
  }
  // r.command cannot be null here, because a missing one has already set e.
  if (e == Error::None) e = r.command(r.ctx, kRequestPresent);
  // The sticky error is read even after a failure and outranks it, so the caller sees the
  // context's first recorded error rather than a later consequence.
  const Error sticky = leave(c);
  return sticky != Error::None ? sticky : e;
}

// Unguarded: the time is answered whatever the sticky error or attached state.
uint32_t platform_svc_get_ticks(PlatformContext&) { return platform_get_ticks(); }

// Paces frames against *last, which moves only when the clock and sleep calls succeed; a failed
// wait leaves the schedule as it was.
Error platform_svc_wait_frame(PlatformContext& c, uint32_t* last,
                              uint32_t interval) {
  if (Error e = enter(c, true); e != Error::None) return e;
  if (!last) return Error::InvalidArgument;
  if (!c.clock_record.now || !c.clock_record.sleep) return Error::UnboundOperation;
  uint32_t now = 0;
  if (Error e = c.clock_record.now(c.clock_record.ctx, &now); e != Error::None)
    return e;
  uint32_t next = now;
  // Unsigned subtraction keeps this right when the millisecond counter wraps. With *last 1000,
  // interval 16 and now 1010, 10 is below 16, so it sleeps 6 ms.
  if (now - *last < interval) {
    if (Error e = c.clock_record.sleep(c.clock_record.ctx, interval + *last - now);
        e != Error::None)
      return e;
    // The next base is the planned time (1016 in that case), not the time of waking, so
    // oversleeping does not add up over frames. A late frame, say now 1030, restarts the schedule
    // from 1030 instead.
    next = *last + interval;
  }
  *last = next;
  return leave(c);
}

Error platform_svc_host_notify(PlatformContext& c, int32_t value) {
  if (Error e = enter(c, true); e != Error::None) return e;
  if (!c.notify_hook.fn) return Error::UnboundOperation;
  c.notify_hook.fn(c.notify_hook.ctx, value);
  // The hook returns nothing, so an error it causes can reach the caller only through the sticky
  // error.
  return leave(c);
}

Error platform_svc_invalidate_screen(PlatformContext& c) {
  if (Error e = enter(c, true); e != Error::None) return e;
  if (!c.gfx.invalidate_current) return Error::UnboundOperation;
  return c.gfx.invalidate_current(c.gfx.ctx);
}

bool platform_quit_box(const char** failure) {
  static const PlatformMessageButton buttons[] = {
      {kPlatformButtonReturnDefault, 1, "OK"},
      {kPlatformButtonEscapeDefault, 0, "Cancel"},
  };
  PlatformMessageBox box;
  box.flags = kPlatformMessageBoxInformation;
  box.title = "Really Quit? - KZ3";
  box.message = "Are you sure you want to quit?\nAny unsaved progress will be lost.\nQuit game?";
  box.buttons = buttons;
  box.button_count = 2;
  // Only Cancel's id 0 means no. Any other value counts as yes, including this starting 1 if the
  // call succeeds without writing a button.
  int32_t button = 1;
  *failure = nullptr;
  if (platform_show_message_box(box, &button) < 0) {
    // No box: the player asked to quit, so the answer is yes.
    const char* why = SDL_GetError();
    *failure = why ? why : "";
    return true;
  }
  return button != 0;
}

bool platform_quit_question(PlatformContext& c) {
  const PlatformGfx::QuitOverride& q = c.gfx.quit_override;
  // An override needs both its flag and its function; its answer is final and no box is shown.
  if (q.enabled && q.ask) return q.ask(q.ctx, c);
  const char* failure = nullptr;
  const bool quit = platform_quit_box(&failure);
  // An empty failure text still counts, since platform_quit_box leaves null only when the box was
  // shown. SDL's error text sits in a buffer that later SDL errors overwrite, so it is reported at
  // once.
  if (failure)
    platform_svc_report_diagnostic(c, PlatformDiagnostic::text(kPlatformDiagMessageBox, failure));
  return quit;
}

void platform_fatal_box(PlatformContext& c, SDL_Window* parent, const char* text, size_t len) {
  // The box wants a terminated text; the log core cuts its messages well
  // below this bound.
  char message[4096];
  // Keeps one byte for the terminator: a text of 5,000 bytes is cut to 4,095. With length 0 the
  // copy is skipped, so text may then be null.
  const size_t n = len < sizeof message - 1 ? len : sizeof message - 1;
  if (n) std::memcpy(message, text, n);
  message[n] = '\0';
  PlatformMessageBox box;
  box.flags = kPlatformMessageBoxError;
  box.parent = parent;
  box.title = "Fatal Error - KZ3";
  box.message = message;
  if (platform_show_message_box(box, nullptr) == 0) return;
  // A game window of SDL's dummy driver cannot carry a box: one of its own.
  if (parent) {
    box.parent = nullptr;
    if (platform_show_message_box(box, nullptr) == 0) return;
  }
  // Nowhere to show it: the message is not lost, it goes to the log.
  if (c.console && c.console->err)
    std::fprintf(c.console->err, "%.*s", static_cast<int>(n), message);
}

QuitAnswer platform_svc_confirm_quit(PlatformContext& c) {
  QuitAnswer a;
  if (a.error = enter(c, true); a.error != Error::None) return a;
  // quit can be true while error is set afterwards, so callers must look at error first.
  a.quit = platform_quit_question(c);
  a.error = leave(c);
  return a;
}

// Runs name, folder, image copy, write and release in that order, so a failure to name the file or
// make the folder costs no image copy.
Error platform_svc_save_screenshot(PlatformContext& c) {
  if (Error e = enter(c, true); e != Error::None) return e;
  const ScreenshotHooks& h = c.shot_hooks;
  // All hooks are checked before any work, so an image once copied can always be released.
  if (!h.name || !h.make_folder || !h.write_image || !c.gfx.copy_current_image ||
      !c.gfx.release_image)
    return Error::UnboundOperation;

  char name[1024] = {};
  ShotText path;
  // The hook may answer through path or just fill the buffer; a null path.text selects the buffer.
  // As path can point into name, the buffer must live until the file is written.
  if (Error e = h.name(h.ctx, name, sizeof name, &path); e != Error::None) return e;
  if (!path.text) {
    path.text = name;
    path.len = strnlen(name, sizeof name);
  }
  ShotText failure;
  if (Error e = h.make_folder(h.ctx, kScreenshotFolder, &failure); e != Error::None)
    return e;
  // A folder that can't be made is reported and ends the service without a picture, yet the answer
  // is None unless a sticky error is set.
  if (failure.text) {
    platform_svc_report_diagnostic(
        c, PlatformDiagnostic::text(kPlatformDiagMkdir, {failure.text, failure.len}));
    return leave(c);
  }
  void* image = nullptr;
  if (Error e = c.gfx.copy_current_image(c.gfx.ctx, &image); e != Error::None)
    return e;
  ShotText written;
  // The error is held rather than returned here, so the image reference is released on every path.
  Error e = h.write_image(h.ctx, path.text, image, &failure, &written);
  if (e == Error::None) {
    // failure is shared with the folder step and is still empty here, since a folder failure has
    // already returned.
    if (failure.text) {
      platform_svc_report_diagnostic(
          c, PlatformDiagnostic::text(kPlatformDiagFileOpen, {failure.text, failure.len}));
    } else {
      const ShotText& saved = written.text ? written : path;
      platform_svc_report_diagnostic(
          c, PlatformDiagnostic::text(kPlatformDiagScreenshotSaved, {saved.text, saved.len}));
    }
  }
  c.gfx.release_image(c.gfx.ctx, image);
  if (e != Error::None) return e;
  return leave(c);
}

Error platform_svc_toggle_fullscreen(PlatformContext& c) {
  if (Error e = enter(c, true); e != Error::None) return e;
  SDL_Window* window = c.gfx.window;
  if (!window) return Error::UninitializedWindow;
  const uint32_t flags = platform_get_window_flags(window);
  // kWindowFullscreenDesktop includes the bit of kWindowFullscreen, so either kind of fullscreen
  // counts and is switched back to a plain window.
  const bool full = (flags & kWindowFullscreenDesktop) != 0 ||
                    (flags & kWindowFullscreen) != 0;
  const uint32_t want = full ? 0 : kWindowFullscreenDesktop;
  if (platform_set_fullscreen(window, want) != 0) return Error::Sdl;
  return leave(c);
}

Error platform_window_scale_target(int32_t window_w, int32_t window_h,
                                   int32_t screen_w, int32_t screen_h, bool grow,
                                   int32_t* out_w, int32_t* out_h) {
  if (!out_w || !out_h) return Error::InvalidArgument;
  if (screen_w <= 0 || screen_h <= 0) return Error::InvalidSurface;
  // Each axis gives its own factor and the smaller one decides. Screen 640x480 in a 2000x960
  // window, growing: 4 across, 3 down, so 1920x1440.
  const int64_t kw = first_factor(screen_w, window_w, grow);
  const int64_t kh = first_factor(screen_h, window_h, grow);
  int64_t k = kw < kh ? kw : kh;
  // When shrinking, k is the first factor that reaches the window, so one less lies below it. A
  // 1280x960 window over that screen gives 2, then 1: 640x480. At 1 it stays at 1.
  if (!grow) k = k > 1 ? k - 1 : 1;
  // The products are made in 64 bits, so they can't wrap before the range check; on Overflow the
  // outputs stay untouched.
  const int64_t nw = k * screen_w, nh = k * screen_h;
  if (!fits_i32(nw) || !fits_i32(nh)) return Error::Overflow;
  *out_w = static_cast<int32_t>(nw);
  *out_h = static_cast<int32_t>(nh);
  return Error::None;
}

Error platform_svc_step_window_scale(PlatformContext& c, bool grow) {
  if (Error e = enter(c, true); e != Error::None) return e;
  if (!c.gfx.screen_size) return Error::UnboundOperation;
  int32_t w = 0, h = 0, W = 0, H = 0;
  c.gfx.screen_size(c.gfx.ctx, &w, &h);
  // Checked before the window, so a missing game screen answers InvalidSurface even when there is
  // no window either.
  if (w <= 0 || h <= 0) return Error::InvalidSurface;
  SDL_Window* window = c.gfx.window;
  if (!window) return Error::UninitializedWindow;
  platform_get_window_size(window, &W, &H);
  int32_t nw = 0, nh = 0;
  if (Error e = platform_window_scale_target(W, H, w, h, grow, &nw, &nh); e != Error::None)
    return e;
  platform_set_window_size(window, nw, nh);
  return leave(c);
}

Error platform_svc_enter_debugger(PlatformContext& c) {
  if (Error e = enter(c, true); e != Error::None) return e;
  if (!c.debugger.repl) return Error::UnboundOperation;
  // An error from the prompt goes back to the caller but is not made sticky.
  if (Error e = c.debugger.repl(c.debugger.ctx); e != Error::None) return e;
  return leave(c);
}

void platform_svc_set_wheel_state(PlatformContext& c, int32_t direction) {
  const Error e = enter(c, true);
  // With no return value, a wheel event before attachment is recorded as sticky, and guarded
  // services then fail with it. Any other error from enter is the sticky one already.
  if (e == Error::AppPolicyNotBound) platform_context_set_sticky(c, e);
  if (e != Error::None) return;
  if (!c.cursor_record) {
    platform_context_set_sticky(c, Error::UnboundOperation);
    return;
  }
  c.cursor_record->wheel = direction;
}

Error platform_svc_step_cursor_animation(PlatformContext& c) {
  if (Error e = enter(c, true); e != Error::None) return e;
  CursorServiceRecord* r = c.cursor_record;
  // No record, or no animation running, is a normal state and not an error.
  if (!r || r->animating != 1) return Error::None;
  // A zero count would divide by zero in the modulo below. The sum is made in 64 bits, so a large
  // first_frame can't wrap and pass the bound.
  if (r->frame_count == 0 || !r->frames ||
      uint64_t{r->first_frame} + r->frame_count > r->frame_total)
    return Error::InvalidArgument;
  if (!r->table || !r->table->set_cursor) return Error::UnboundOperation;
  // Steps round the ring: with 4 frames, index 3 goes to 0. If first_frame is 8, that shows
  // frames[8].
  const uint32_t index =
      (r->frame_index.load(std::memory_order_relaxed) + 1) % r->frame_count;
  r->frame_index.store(index, std::memory_order_relaxed);
  r->table->set_cursor(r->user, r->frames[r->first_frame + index]);
  return Error::None;
}

// The VM services record their own failure as the sticky error.
static Error vm_service_answer(PlatformContext& c, Error e) {
  // An earlier sticky error is kept, so e can differ from what later services answer.
  if (e != Error::None) platform_context_set_sticky(c, e);
  return e;
}

Error platform_svc_test_game_flag(PlatformContext& c, bool* set) {
  if (Error e = enter(c, true); e != Error::None) return e;
  if (!set) return Error::InvalidArgument;
  *set = false;
  if (!c.game_flag.test) return Error::UnboundOperation;
  // Only the hook's own failure becomes sticky; a null set or an unbound hook is returned without
  // being recorded.
  return vm_service_answer(c, c.game_flag.test(c.game_flag.ctx, set));
}

Error platform_svc_get_script_name(PlatformContext& c, std::string_view* name) {
  if (Error e = enter(c, true); e != Error::None) return e;
  if (!name) return Error::InvalidArgument;
  *name = {};
  // The name is already cleared at this point, so an unbound hook leaves the caller an empty view,
  // not an old one.
  if (!c.game_flag.script_name) return Error::UnboundOperation;
  return vm_service_answer(c, c.game_flag.script_name(c.game_flag.ctx, name));
}

// Needs no attachment, and does not read the sticky error again after the sleep; the host's answer
// is passed on as it is.
Error platform_svc_sleep(PlatformContext& c, uint32_t ms) {
  if (Error e = platform_context_sticky(c); e != Error::None) return e;
  // A script may ask for up to 2^32 - 1 ms: with a host, the sleep waits
  // where the host's stop and lifecycle requests reach it.
  if (c.host_sleep.sleep) return c.host_sleep.sleep(c.host_sleep.ctx, ms);
  SDL_Delay(ms);
  return Error::None;
}

Error platform_svc_report_fatal(PlatformContext& c, const FatalMessage& m) {
  // Attachment is not required here, so log text and exit work before the game is bound. The
  // dialog and debugger cases test it themselves.
  if (Error e = enter(c, false); e != Error::None) return e;
  switch (m.tag) {
    case FatalTag::LogText:
      if (m.len >= kTooLong) return Error::DiagnosticTooLong;
      // No newline is added, unlike write_line, and without a console the text is dropped and the
      // call still succeeds.
      if (c.console && c.console->err)
        std::fprintf(c.console->err, "%.*s", static_cast<int>(m.len),
                     m.text ? m.text : "");
      break;
    case FatalTag::DialogText: {
      if (!platform_context_attached(c)) return Error::AppPolicyNotBound;
      if (m.len >= kTooLong) return Error::DiagnosticTooLong;
      const PlatformGfx::FatalOverride& f = c.gfx.fatal_override;
      if (f.enabled && f.show)
        f.show(f.ctx, m.text ? m.text : "", m.len);
      else
        platform_fatal_box(c, c.gfx.window, m.text ? m.text : "", m.len);
      break;
    }
    case FatalTag::EnterDebugger:
      if (!platform_context_attached(c)) return Error::AppPolicyNotBound;
      if (!c.debugger.repl) return Error::UnboundOperation;
      if (Error e = c.debugger.repl(c.debugger.ctx); e != Error::None) return e;
      break;
    case FatalTag::Exit: {
      // Set before the hook runs, so the hook and whatever it calls already see the console marked
      // fatal.
      if (c.console) c.console->fatal = 1;
      // The exit case never answers None: with no hook, or one that returns normally, the caller
      // gets ExitRequested and has to unwind.
      if (!c.exit_hook.fn) return Error::ExitRequested;
      const Error e = c.exit_hook.fn(c.exit_hook.ctx, m.status);
      return e == Error::None ? Error::ExitRequested : e;
    }
  }
  return leave(c);
}

// ---- Plain services ------------------------------------------------------

Error platform_svc_set_clipboard_text(const char* text) {
  // A null text is sent as an empty one.
  return SDL_SetClipboardText(text ? text : "") == 0 ? Error::None
                                                     : Error::ClipboardFailed;
}

Error platform_svc_write_stdout(LogConsole& writer, const char* text,
                                uint64_t len) {
  // Disabled output counts as success, so callers carry on as if the text had been written.
  if (writer.output_disabled) return Error::None;
  if (!writer.out) return Error::StdoutFailed;
  // Writes raw bytes, embedded NULs included, with no newline. Length 0 skips the write, so text
  // may then be null, but the flush still happens.
  if (len && std::fwrite(text, 1, static_cast<size_t>(len), writer.out) != len)
    return Error::StdoutFailed;
  // Output is buffered, so a write error may show only at the flush; its result is part of the
  // answer.
  return std::fflush(writer.out) == 0 ? Error::None : Error::StdoutFailed;
}

Error platform_svc_call_host_hook(const HostHook& hook, int64_t a, int64_t b) {
  if (!hook.fn) return Error::UnboundOperation;
  return hook.fn(hook.ctx, a, b);
}

Error platform_svc_request_exit(const ExitForwardHook& hook, uint64_t a,
                                uint64_t b, uint64_t c, uint64_t d, uint64_t e) {
  // As with the fatal exit, None is never answered: a missing hook or one that returns None gives
  // ExitRequested, and only a real error replaces it.
  if (!hook.fn) return Error::ExitRequested;
  const Error r = hook.fn(hook.ctx, a, b, c, d, e);
  return r == Error::None ? Error::ExitRequested : r;
}

Error platform_exit_forward_unbound(const ExitForwardHook&, uint64_t, uint64_t,
                                    uint64_t, uint64_t, uint64_t) {
  return Error::UnboundOperation;
}

}  // namespace kz3
