// platform/platform_context.h: the engine's platform-service record and every
// platform service that engine set-up hands to the modules through the
// seven tables below. Stateful services answer the context's sticky error
// first and AppPolicyNotBound while the game's graphics and host are not
// attached.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "core/diag_game.h"
#include "core/diag_gfx_text.h"
#include "core/diag_record.h"
#include "core/error.h"
#include "core/log.h"

// SDL's handles, named here without SDL's headers: the modules that use the
// tables below never include SDL themselves.
union SDL_Event;
struct SDL_Surface;
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct _SDL_GameController;
struct _SDL_Joystick;

namespace kz3 {

struct PlatformContext;
struct FacadeCursor;  // a cursor made through the facade

// ---- Seams to the engine's other subsystems (filled by set-up) ----------

// The graphics context as this layer sees it: the game window and its
// renderer (made through the facade by the graphics module), the current
// surface slot, the game screen, and the host's overrides for the two
// message boxes. It is also the user data that the forwarders of the
// platform, cursor and popup tables take first: they reach the game window
// and renderer through it (null: none).
struct PlatformGfx {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  void* ctx = nullptr;
  // Marks the current surface slot dirty over its whole rectangle.
  Error (*invalidate_current)(void* ctx) = nullptr;
  // The game screen size (w, h); not above 0 when there is none.
  void (*screen_size)(void* ctx, int32_t* w, int32_t* h) = nullptr;
  // A packed RGBA copy of the current surface slot (reference counted).
  Error (*copy_current_image)(void* ctx, void** image) = nullptr;
  void (*release_image)(void* ctx, void* image) = nullptr;

  // The quit question: the session installs one that asks the host.
  struct QuitOverride {
    void* ctx = nullptr;
    bool (*ask)(void* ctx, PlatformContext& platform) = nullptr;
    uint8_t enabled = 0;
  } quit_override;
  // The fatal message: shown by the host instead of a message box.
  struct FatalOverride {
    void* ctx = nullptr;
    void (*show)(void* ctx, const char* text, size_t len) = nullptr;
    uint8_t enabled = 0;
  } fatal_override;
};

// A text answered by a screenshot hook: empty means none.
struct ShotText {
  const char* text = nullptr;
  size_t len = 0;
};

// The screenshot file operations.
struct ScreenshotHooks {
  void* ctx = nullptr;
  // The file name into `buffer` (1,024 bytes).
  Error (*name)(void* ctx, char* buffer, size_t capacity, ShotText* out) = nullptr;
  // Makes the folder; a failure text is a report, not an error.
  Error (*make_folder)(void* ctx, const char* path, ShotText* failure) = nullptr;
  // Writes the image; a failure text is a report, not an error. `written`
  // receives the name of the file written when it is not `path` (the name
  // was taken meanwhile and the image went to a later one).
  Error (*write_image)(void* ctx, const char* path, void* image,
                       ShotText* failure, ShotText* written) = nullptr;
};

struct NotifyHook {
  void* ctx = nullptr;
  void (*fn)(void* ctx, int32_t value) = nullptr;
};

// The engine's host-request record: fixed requests (kinds 5 input step, 6
// animation tick, 7, 8 present) and the payload request of kind 4 that
// delivers the pending item (the game's update hook).
struct PlatformRequests {
  void* ctx = nullptr;
  Error (*command)(void* ctx, uint8_t kind) = nullptr;
  Error (*deliver)(void* ctx, uint8_t kind, const char* item,
                   size_t item_len) = nullptr;
  const char* item = nullptr;  // none: no item pending
  size_t item_len = 0;
  // The in-delivery mark (the VM's update-hook-running flag); the record's
  // own byte when null.
  uint8_t* in_delivery = nullptr;
  uint8_t own_in_delivery = 0;
};

inline constexpr uint8_t kRequestBold = 4;  // also: deliver the pending item
inline constexpr uint8_t kRequestInputStep = 5;
inline constexpr uint8_t kRequestAnimationTick = 6;
inline constexpr uint8_t kRequestNoop = 7;
inline constexpr uint8_t kRequestPresent = 8;

// The engine's clock: read the time; sleep for a duration (ms).
struct PlatformClock {
  void* ctx = nullptr;
  Error (*now)(void* ctx, uint32_t* ms) = nullptr;
  Error (*sleep)(void* ctx, uint32_t ms) = nullptr;
};

// A sleep that ends early when the host needs the engine (its Session's
// stop or lifecycle requests); answers HostStopRequested when a stop ended
// it. Unbound: a plain sleep.
struct PlatformSleep {
  void* ctx = nullptr;
  Error (*sleep)(void* ctx, uint32_t ms) = nullptr;
};

// The debugger's prompt (debug_repl).
struct PlatformDebugger {
  void* ctx = nullptr;
  Error (*repl)(void* ctx) = nullptr;
};

// Tests whether the game's configured flag bit is set in VM memory.
// The VM's answers to the two VM services (its memory as the context).
struct PlatformGameFlag {
  void* ctx = nullptr;
  Error (*test)(void* ctx, bool* set) = nullptr;
  Error (*script_name)(void* ctx, std::string_view* name) = nullptr;
};

// ---- Cursor service record -----------------------------------------------

struct CursorServiceTable;

struct CursorServiceRecord {
  void* user = nullptr;  // the graphics context (PlatformGfx)
  const CursorServiceTable* table = nullptr;
  PlatformContext* platform = nullptr;
  // The animated cursor: frames[first + index] is current.
  FacadeCursor** frames = nullptr;
  uint32_t frame_total = 0;
  uint32_t first_frame = 0;
  // Read by the cursor timer's thread as a whole word.
  std::atomic<uint32_t> frame_count{0};  // at least 1 while animating
  std::atomic<uint32_t> frame_index{0};
  uint8_t animating = 0;
  int32_t wheel = 0;  // 0 none, 1 up, 2 down
};

// ---- The context -----------------------------------------------------------

struct PlatformContext {
  LogConsole* console = nullptr;
  const void* run_config = nullptr;  // the RunConfig (restart hook)
  ExitHook exit_hook{};
  PlatformGfx gfx{};
  ScreenshotHooks shot_hooks{};
  NotifyHook notify_hook{};
  CursorServiceRecord* cursor_record = nullptr;
  PlatformRequests request_record{};
  PlatformClock clock_record{};
  PlatformSleep host_sleep{};
  PlatformDebugger debugger{};
  FatalReporter* fatal_reporter = nullptr;
  PlatformGameFlag game_flag{};
  uint8_t attached = 0;
  std::mutex platform_context_mutex;
  uint16_t sticky_error = 0;
};

// Sticky error and attached state (each under the context's mutex).
Error platform_context_sticky(PlatformContext& c);
void platform_context_set_sticky(PlatformContext& c, Error e);
void platform_context_set_attached(PlatformContext& c, bool attached);
bool platform_context_attached(PlatformContext& c);
// The warning sink and message service that the foundation's file layer and
// log core use: this context's console, sticky setter and fatal service.
WarningSink platform_context_warning_sink(PlatformContext& c);
MessageService platform_context_message_service(PlatformContext& c);

// ---- Diagnostics ---------------------------------------------------------

// PlatformDiagnostic (24 bytes): a payload word (text pointer, one value,
// two values low/high, or kind 30's sub-kind), a text length and the kind
// (low five bits).
struct PlatformDiagnostic {
  uint64_t word = 0;
  uint64_t length = 0;
  uint8_t kind = 0;

  static PlatformDiagnostic text(uint8_t kind, std::string_view t) {
    PlatformDiagnostic d;
    d.word = reinterpret_cast<uintptr_t>(t.data());
    d.length = t.size();
    d.kind = kind;
    return d;
  }
  static PlatformDiagnostic values(uint8_t kind, uint32_t lo, uint32_t hi = 0) {
    PlatformDiagnostic d;
    d.word = (static_cast<uint64_t>(hi) << 32) | lo;
    d.kind = kind;
    return d;
  }
};
static_assert(sizeof(PlatformDiagnostic) == 24);

inline constexpr uint8_t kPlatformDiagMessageBox = 0;
inline constexpr uint8_t kPlatformDiagMkdir = 2;
inline constexpr uint8_t kPlatformDiagFileOpen = 3;
inline constexpr uint8_t kPlatformDiagScreenshotSaved = 4;
inline constexpr uint8_t kPlatformDiagEffect = 30;

void platform_svc_report_diagnostic(PlatformContext& c,
                                    const PlatformDiagnostic& d);
Error platform_svc_report_text_diagnostic(PlatformContext& c,
                                          const GfxTextDiagnostic& d);
// The game diagnostic hook (game_diag_report) and the SDL failure sites'
// service context.
Error platform_svc_report_game_diagnostic(PlatformContext& c,
                                          const GameDiagnostic& d);
GameDiagHook platform_game_diag_hook(PlatformContext& c);

// ---- Context services ----------------------------------------------------

void platform_svc_log_line(PlatformContext& c, const char* text, uint64_t len);
void platform_svc_log_line_flush(PlatformContext& c, const char* text,
                                 uint64_t len);
Error platform_svc_pump_host(PlatformContext& c);
uint32_t platform_svc_get_ticks(PlatformContext& c);
Error platform_svc_wait_frame(PlatformContext& c, uint32_t* last,
                              uint32_t interval);
Error platform_svc_host_notify(PlatformContext& c, int32_t value);
Error platform_svc_invalidate_screen(PlatformContext& c);
struct QuitAnswer {
  Error error = Error::None;
  bool quit = false;
};
QuitAnswer platform_svc_confirm_quit(PlatformContext& c);
// The quit question: the override when one is enabled, else the box below.
bool platform_quit_question(PlatformContext& c);
// The quit question reports warning kind 0 with the failure text itself.
// SDL's quit box ("Really Quit? - KZ3", OK and Cancel): true unless Cancel
// was chosen; when no box can be shown, *failure is SDL's error text (for
// warning kind 0) and the answer is true; otherwise *failure is null.
bool platform_quit_box(const char** failure);
// SDL's error box "Fatal Error - KZ3" with the text, over `parent` (or on
// its own when that fails); when no box can be shown the text goes to the
// console's error stream.
void platform_fatal_box(PlatformContext& c, SDL_Window* parent, const char* text, size_t len);
Error platform_svc_save_screenshot(PlatformContext& c);
Error platform_svc_toggle_fullscreen(PlatformContext& c);
Error platform_svc_step_window_scale(PlatformContext& c, bool grow);
// The window scale step's size: the next whole multiple of the screen
// (w x h) above (grow) or below (shrink, never under one) the window (W x H).
// InvalidSurface without a screen size, Overflow past 32 bits.
Error platform_window_scale_target(int32_t window_w, int32_t window_h,
                                   int32_t screen_w, int32_t screen_h, bool grow,
                                   int32_t* out_w, int32_t* out_h);
Error platform_svc_enter_debugger(PlatformContext& c);
void platform_svc_set_wheel_state(PlatformContext& c, int32_t direction);
Error platform_svc_step_cursor_animation(PlatformContext& c);
// The sticky error when set; else a sleep of `ms` through the host's sleep
// when one is bound (which a stop or lifecycle request ends early), else
// SDL_Delay.
Error platform_svc_sleep(PlatformContext& c, uint32_t ms);
Error platform_svc_report_fatal(PlatformContext& c, const FatalMessage& m);
Error platform_svc_test_game_flag(PlatformContext& c, bool* set);
// The current script name (the NUL-terminated text at the start of VM
// memory); an error it produces becomes the sticky error.
Error platform_svc_get_script_name(PlatformContext& c, std::string_view* name);

// ---- Plain services ------------------------------------------------------

Error platform_svc_set_clipboard_text(const char* text);
Error platform_svc_write_stdout(LogConsole& writer, const char* text,
                                uint64_t len);
struct HostHook {
  void* ctx = nullptr;
  Error (*fn)(void* ctx, int64_t a, int64_t b) = nullptr;
};
Error platform_svc_call_host_hook(const HostHook& hook, int64_t a, int64_t b);
struct ExitForwardHook {
  void* ctx = nullptr;
  Error (*fn)(void* ctx, uint64_t a, uint64_t b, uint64_t c, uint64_t d,
              uint64_t e) = nullptr;
};
Error platform_svc_request_exit(const ExitForwardHook& hook, uint64_t a,
                                uint64_t b, uint64_t c, uint64_t d, uint64_t e);
// What the PlatformTable's exit slot holds until engine set-up installs the
// engine's own exit forwarder (engine_exit_forward) there: it calls nothing
// and answers UnboundOperation.
Error platform_exit_forward_unbound(const ExitForwardHook& hook, uint64_t a,
                                    uint64_t b, uint64_t c, uint64_t d,
                                    uint64_t e);

// ---- The platform tables (slot order fixed; engine set-up fills them) ----

// A text with its length; empty when there is none.
struct PlatformText {
  const char* text = "";
  size_t len = 0;
};

using GameController = ::_SDL_GameController;
using Joystick = ::_SDL_Joystick;

// 1. The input module's platform operations.
struct PlatformTable {
  uint32_t (*register_events)(void* ctx, int32_t count);
  bool (*poll_event)(void* ctx, SDL_Event* event);
  uint32_t (*get_ticks)(void* ctx);
  void (*delay)(void* ctx, uint32_t ms);
  int32_t (*num_joysticks)(void* ctx);
  bool (*is_game_controller)(void* ctx, int32_t index);
  PlatformText (*controller_name)(void* ctx, int32_t index);
  GameController* (*open_controller)(void* ctx, int32_t index);
  void (*close_controller)(void* ctx, GameController* controller);
  Joystick* (*controller_joystick)(void* ctx, GameController* controller);
  int32_t (*joystick_instance_id)(void* ctx, Joystick* joystick);
  int16_t (*controller_axis)(void* ctx, GameController* controller, int32_t axis);
  uint32_t (*mouse_state)(void* ctx, int32_t* x, int32_t* y);
  void (*window_to_logical)(void* ctx, int32_t x, int32_t y, float* lx, float* ly);
  void (*logical_to_window)(void* ctx, float lx, float ly, int32_t* x, int32_t* y);
  void (*warp_mouse)(void* ctx, int32_t x, int32_t y);
  PlatformContext* platform;
  void (*report_diagnostic)(PlatformContext& c, const PlatformDiagnostic& d);
  void (*report_diagnostic_2)(PlatformContext& c, const PlatformDiagnostic& d);
  Error (*invalidate_screen)(PlatformContext& c);
  QuitAnswer (*confirm_quit)(PlatformContext& c);
  // The engine's exit forwarder (engine_exit_forward).
  Error (*exit_forward)(const ExitForwardHook& hook, uint64_t a, uint64_t b,
                        uint64_t c, uint64_t d, uint64_t e);
  Error (*save_screenshot)(PlatformContext& c);
  Error (*toggle_fullscreen)(PlatformContext& c);
  Error (*step_window_scale)(PlatformContext& c, bool grow);
  Error (*enter_debugger)(PlatformContext& c);
  void (*set_wheel_state)(PlatformContext& c, int32_t direction);
  Error (*step_cursor_animation)(PlatformContext& c);
  Error (*pump_host)(PlatformContext& c);
  Error (*test_game_flag)(PlatformContext& c, bool* set);
};

// 2. The cursor service table (inside the cursor service record).
struct CursorServiceTable {
  FacadeCursor* (*create_system_cursor)(void* ctx, int32_t id);
  SDL_Surface* (*create_surface_from_pixels)(void* ctx, const uint8_t* rgba,
                                             int32_t width, int32_t height);
  FacadeCursor* (*create_color_cursor)(void* ctx, SDL_Surface* surface,
                                       int32_t hot_x, int32_t hot_y);
  FacadeCursor* (*create_mono_cursor)(void* ctx, const uint8_t* data,
                                      const uint8_t* mask, int32_t w, int32_t h,
                                      int16_t hot_x, int16_t hot_y);
  void (*free_surface)(void* ctx, SDL_Surface* surface);
  void (*free_cursor)(void* ctx, FacadeCursor* cursor);
  void (*set_cursor)(void* ctx, FacadeCursor* cursor);
  int32_t (*show_cursor)(void* ctx, int32_t toggle);
  int32_t (*add_timer)(void* ctx, uint32_t interval,
                       uint32_t (*callback)(uint32_t interval, void* param),
                       void* param);
  bool (*remove_timer)(void* ctx, int32_t id);
  Error (*push_event)(void* ctx, uint32_t type);
  uint32_t (*mouse_state)(void* ctx, int32_t* x, int32_t* y);
  void (*window_to_logical)(void* ctx, int32_t x, int32_t y, float* lx, float* ly);
  void (*logical_to_window)(void* ctx, float lx, float ly, int32_t* x, int32_t* y);
  void (*warp_mouse)(void* ctx, int32_t x, int32_t y);
  PlatformText (*get_error)(void* ctx);
  PlatformContext* platform;
  void (*report_diagnostic)(PlatformContext& c, const PlatformDiagnostic& d);
  Error (*report_text_diagnostic)(PlatformContext& c, const GfxTextDiagnostic& d);
};

// 3. The graphics module's host services.
struct GraphicsHostServices {
  PlatformContext* platform;
  void (*report_diagnostic)(PlatformContext& c, const PlatformDiagnostic& d);
  Error (*report_text_diagnostic)(PlatformContext& c, const GfxTextDiagnostic& d);
  void (*log_line)(PlatformContext& c, const char* text, uint64_t len);
  void (*log_line_flush)(PlatformContext& c, const char* text, uint64_t len);
  Error (*pump_host)(PlatformContext& c);
  uint32_t (*get_ticks)(PlatformContext& c);
  uint32_t (*get_ticks_2)(PlatformContext& c);
  Error (*wait_frame)(PlatformContext& c, uint32_t* last, uint32_t interval);
  Error (*host_notify)(PlatformContext& c, int32_t value);
};

// 4. The audio front end's host services.
struct AudioHostServices {
  Error (*pump_host)(PlatformContext& c);
  Error (*sleep)(PlatformContext& c, uint32_t ms);
  uint32_t (*get_ticks)(PlatformContext& c);
};

// 5. Text and clipboard services.
struct TextClipboardServices {
  Error (*set_clipboard_text)(const char* text);
  Error (*write_stdout)(LogConsole& writer, const char* text, uint64_t len);
  Error (*call_host_hook)(const HostHook& hook, int64_t a, int64_t b);
};

// The popup window catalogue's sink (its kinds carry SDL's error text).
struct PopupDiagSink {
  void* ctx = nullptr;
  Error (*report)(void* ctx, uint8_t kind, const char* text, size_t len) = nullptr;
};

// 6. The popup menu module's window services.
struct PopupWindowServices {
  SDL_Window* (*create_popup_window)(void* ctx, int32_t x, int32_t y, int32_t w,
                                     int32_t h);
  void (*destroy_window)(void* ctx, SDL_Window* window);
  uint32_t (*window_id)(void* ctx, SDL_Window* window);
  SDL_Renderer* (*create_renderer)(void* ctx, SDL_Window* window);
  void (*destroy_renderer)(void* ctx, SDL_Renderer* renderer);
  Error (*prepare_renderer)(void* ctx, SDL_Renderer* renderer, int32_t width,
                            int32_t height, const PopupDiagSink& sink);
  SDL_Texture* (*create_texture)(void* ctx, SDL_Renderer* renderer,
                                 uint32_t format, int32_t width, int32_t height);
  void (*destroy_texture)(void* ctx, SDL_Texture* texture);
  Error (*present_surface)(void* ctx, SDL_Renderer* renderer, SDL_Texture* texture,
                           const void* pixels, int32_t pitch,
                           const PopupDiagSink& sink);
  SDL_Window* (*mouse_focus)(void* ctx);
  uint32_t (*logical_mouse_state)(void* ctx, int32_t* x, int32_t* y);
  uint32_t (*get_ticks)(void* ctx);
  PlatformText (*video_driver)(void* ctx);
  int32_t (*set_cursor_visibility)(void* ctx, int32_t value);
  bool (*poll_event)(void* ctx, SDL_Event* event);
};

// 7. Single slots.
struct PlatformSingleSlots {
  // The debugger services' exit request.
  Error (*request_exit)(const ExitForwardHook& hook, uint64_t a, uint64_t b,
                        uint64_t c, uint64_t d, uint64_t e);
  // The FatalReporter's message service.
  Error (*report_fatal)(PlatformContext& c, const FatalMessage& m);
};

// Fills every slot of the seven tables: this layer's services, the
// forwarders to the facade, and the context. The one slot owned elsewhere,
// the PlatformTable's exit forwarder, holds platform_exit_forward_unbound
// until set-up replaces it. Answers UnboundOperation when `c` has no console.
struct PlatformTables {
  PlatformTable platform{};
  CursorServiceTable cursor{};
  GraphicsHostServices graphics{};
  AudioHostServices audio{};
  TextClipboardServices text{};
  PopupWindowServices popup{};
  PlatformSingleSlots single{};
};
Error platform_tables_init(PlatformContext& c, PlatformTables* out);

}  // namespace kz3
