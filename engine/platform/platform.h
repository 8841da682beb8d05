// platform/platform.h: the facade through which the engine reaches SDL's
// window, renderer, texture, cursor, event, controller and audio-device
// functions, and the host's native window. Its state is process-wide and
// guarded by the facade's own locks; engine threads, host threads and SDL's
// audio thread all call it. SDL types are only named here, never defined:
// modules outside platform/ do not include SDL's video or audio headers.
#pragma once

#include <cstddef>
#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Surface;
struct SDL_Rect;
struct _SDL_GameController;
struct _SDL_Joystick;
union SDL_Event;

struct Kz3NativeWindow;

namespace kz3 {

// ---------------------------------------------------------------------------
// Facade core: SDL start-up, shut-down, the end-of-session reset, the log
// bridge.

// SDL_INIT_* bits as SDL numbers them.
inline constexpr uint32_t kPlatformInitAudio = 0x10;
inline constexpr uint32_t kPlatformInitVideo = 0x20;
inline constexpr uint32_t kPlatformInitJoystick = 0x200;
inline constexpr uint32_t kPlatformInitGameController = 0x2000;
inline constexpr uint32_t kPlatformInitEvents = 0x4000;

// 0 on success, -1 with SDL's error text set.
int32_t platform_init_subsystems(uint32_t flags);
// The slot that tells whether SDL audio may start (the plug-in fills it with
// its JNI set-up's answer); empty: it may.
using PlatformAudioReadyFn = bool (*)();
void platform_set_audio_readiness(PlatformAudioReadyFn fn);
void platform_quit_subsystems(uint32_t flags);
// Resets the facade for the end of a session; host settings persist.
void platform_shutdown_presentation();

// Host log callback: (user, level 0 debug .. 3 error, tag, message).
using PlatformHostLogFn = void (*)(void* user, int32_t level, const char* tag,
                                   const char* message);
void platform_set_log_callback(PlatformHostLogFn fn, void* user);
// The output function installed into SDL's log (priority as SDL numbers it).
void platform_log_bridge(void* userdata, int category, int priority,
                         const char* message);
// Pushes a window-exposed event for the current window, when there is one.
void platform_post_exposed();

// ---------------------------------------------------------------------------
// Injected input and the event filter.

// The tag that marks events made from host input: 64 bits at byte 48 of the
// 56-byte SDL event, little-endian ("HSOI3ZKB" in memory).
inline constexpr uint64_t kInjectedEventTag = 0x424B5A33494F5348ull;
inline constexpr size_t kInjectedEventTagOffset = 48;

int32_t platform_push_event(SDL_Event* event);

// Host input as the engine receives it: each builds the SDL event and
// pushes it through platform_push_event (keyboard and mouse events carry the
// tag) and answers that result (1 queued, 0 filtered out, negative error).
inline constexpr uint8_t kPlatformWindowEventExposed = 3;  // SDL_WINDOWEVENT_*
inline constexpr uint8_t kPlatformWindowEventClose = 14;
inline constexpr size_t kPlatformTextEventBytes = 32;
int32_t platform_push_window_event(uint32_t window_id, uint8_t event);
// The key code is the one SDL gives the scan code.
int32_t platform_push_key_event(uint32_t window_id, uint32_t scancode,
                                bool down);
int32_t platform_push_mouse_button_event(uint32_t window_id, uint8_t button,
                                         bool down, int32_t x, int32_t y);
int32_t platform_push_mouse_wheel_event(uint32_t window_id, int32_t x,
                                        int32_t y);
// `text` holds kPlatformTextEventBytes bytes (NUL-terminated within them).
int32_t platform_push_text_event(uint32_t window_id, const char* text);
// Drops every queued event of one type.
void platform_flush_event_type(uint32_t type);
void platform_warp_mouse(SDL_Window* window, int32_t x, int32_t y);
// 1 with an event delivered, 0 when no deliverable event is queued. With no
// record: whether any event is pending.
int32_t platform_poll_event(SDL_Event* event);
void platform_flush_injected_input();
// Event-filter predicate of the flush: 1 keep, 0 drop.
int platform_drop_injected_event(void* userdata, SDL_Event* event);
// True when the event carries the injected-event tag.
bool platform_event_is_tagged(const SDL_Event* event);
uint32_t platform_get_mouse_state(int32_t* x, int32_t* y);
// SDL's keyboard state of one scancode (false past SDL's array).
bool platform_key_pressed(uint32_t scancode);
bool platform_get_topmost_logical_mouse(int32_t* x, int32_t* y);
SDL_Window* platform_get_mouse_focus();
uint32_t platform_get_window_flags(SDL_Window* window);
void platform_start_text_input();
void platform_stop_text_input();
bool platform_is_text_input_active();

int32_t platform_num_joysticks();
bool platform_is_game_controller(int32_t index);
const char* platform_controller_name(int32_t index);
_SDL_GameController* platform_open_controller(int32_t index);
void platform_close_controller(_SDL_GameController* controller);
_SDL_Joystick* platform_controller_joystick(_SDL_GameController* controller);
int32_t platform_joystick_instance_id(_SDL_Joystick* joystick);
int16_t platform_controller_axis(_SDL_GameController* controller,
                                 int32_t axis);

// ---------------------------------------------------------------------------
// Audio device interface.

// Layout-compatible with SDL_AudioSpec (32 bytes on 64-bit systems), so that
// the mixer can describe its device without SDL's audio header.
using PlatformAudioCallback = void (*)(void* user, uint8_t* stream, int len);
struct PlatformAudioSpec {
  int32_t freq = 0;
  uint16_t format = 0;
  uint8_t channels = 0;
  uint8_t silence = 0;
  uint16_t samples = 0;
  uint16_t padding = 0;
  uint32_t size = 0;
  PlatformAudioCallback callback = nullptr;
  void* userdata = nullptr;
};

inline constexpr uint16_t kAudioU8 = 0x0008;
inline constexpr uint16_t kAudioS8 = 0x8008;
inline constexpr uint16_t kAudioS16 = 0x8010;
inline constexpr uint16_t kAudioS32 = 0x8020;
inline constexpr uint16_t kAudioF32 = 0x8120;

// The five device operations, in slot order.
struct AudioDeviceInterface {
  uint32_t (*open)(const char* device, int32_t is_capture,
                   const PlatformAudioSpec* desired,
                   PlatformAudioSpec* obtained, int32_t allowed_changes);
  void (*pause)(uint32_t device, int32_t pause_on);
  void (*lock)(uint32_t device);
  void (*unlock)(uint32_t device);
  void (*close)(uint32_t device);
};
extern const AudioDeviceInterface platform_audio_device_interface;

uint32_t platform_audio_open_device(const char* device, int32_t is_capture,
                                    const PlatformAudioSpec* desired,
                                    PlatformAudioSpec* obtained,
                                    int32_t allowed_changes);
void platform_pause_audio_device(uint32_t device, int32_t pause_on);
void platform_audio_lock_device(uint32_t device);
void platform_audio_unlock_device(uint32_t device);
void platform_audio_close_device(uint32_t device);
// 1 when the facade's device is usable (or none is registered), 0 when a
// needed reopen failed.
int32_t platform_reopen_audio_device();
void platform_close_audio_device(bool pause_and_close);
void platform_reset_audio_state();
void platform_request_audio_reopen();
void platform_set_user_mute(int32_t on);
void platform_set_master_volume(float volume);
float platform_get_master_volume();
void platform_audio_callback(void* userdata, uint8_t* stream, int len);
// Post-processing of one buffer by the host's mute and master volume.
void platform_audio_apply_volume(uint8_t* stream, int len, uint16_t format,
                                 bool mute, float volume);

// ---------------------------------------------------------------------------
// Windows, renderers, textures, callbacks and the facade clock.

using PlatformWindowListenerFn = void (*)(void* ctx, SDL_Window* window,
                                          SDL_Renderer* renderer,
                                          int32_t width, int32_t height);
using PlatformPresentHookFn = void (*)(void* ctx, SDL_Renderer* renderer);

SDL_Window* platform_create_window(const char* title, int32_t x, int32_t y,
                                   int32_t width, int32_t height,
                                   uint32_t flags);
void platform_destroy_window(SDL_Window* window);
void platform_hide_window(SDL_Window* window);
void platform_show_window(SDL_Window* window);
void platform_raise_window(SDL_Window* window);
void platform_make_current_window(SDL_Window* window);
void platform_set_window_position(SDL_Window* window, int32_t x, int32_t y);
void platform_set_window_size(SDL_Window* window, int32_t width,
                              int32_t height);
void platform_set_window_icon(SDL_Window* window, SDL_Surface* icon);
uint32_t platform_get_window_id(SDL_Window* window);
void platform_get_window_position(SDL_Window* window, int32_t* x, int32_t* y);
void platform_get_window_size(SDL_Window* window, int32_t* width,
                              int32_t* height);
int32_t platform_set_fullscreen(SDL_Window* window, uint32_t mode);

SDL_Renderer* platform_create_renderer(SDL_Window* window, int32_t index,
                                       uint32_t flags);
void platform_destroy_renderer(SDL_Renderer* renderer);
int32_t platform_set_logical_size(SDL_Renderer* renderer, int32_t width,
                                  int32_t height);
void platform_window_to_logical(SDL_Renderer* renderer, int32_t wx,
                                int32_t wy, float* lx, float* ly);
void platform_logical_to_window(SDL_Renderer* renderer, float lx, float ly,
                                int32_t* wx, int32_t* wy);
int32_t platform_get_output_size(SDL_Renderer* renderer, int32_t* width,
                                 int32_t* height);
int32_t platform_set_draw_color(SDL_Renderer* renderer, uint8_t r, uint8_t g,
                                uint8_t b, uint8_t a);
int32_t platform_render_draw_rect(SDL_Renderer* renderer, const SDL_Rect* rect);
int32_t platform_render_clear(SDL_Renderer* renderer);
int32_t platform_render_copy(SDL_Renderer* renderer, SDL_Texture* texture,
                             const SDL_Rect* source, const SDL_Rect* dest);
int32_t platform_read_pixels(SDL_Renderer* renderer, const SDL_Rect* rect,
                             uint32_t format, void* pixels, int32_t pitch);

SDL_Texture* platform_create_texture(SDL_Renderer* renderer, uint32_t format,
                                     int32_t access, int32_t width,
                                     int32_t height);
void platform_destroy_texture(SDL_Texture* texture);
int32_t platform_update_texture(SDL_Texture* texture, const SDL_Rect* rect,
                                const void* pixels, int32_t pitch);
// As platform_update_texture for RGB24 pixels into the screen texture,
// which may be an RGB888 texture (the pixels converted here) or an RGB24 one.
int32_t platform_update_texture_rgb24(SDL_Texture* texture, const SDL_Rect* rect,
                                      const void* pixels, int32_t pitch);
// As platform_update_texture of the whole texture from `length` bytes of
// rows `pitch` apart, refused (-1, SDL's error set) unless the texture's
// pixels are `bytes_per_pixel` bytes and all its rows lie within them.
int32_t platform_update_texture_rows(SDL_Texture* texture, const void* pixels, int32_t pitch,
                                     uint32_t bytes_per_pixel, uint64_t length);
int32_t platform_set_texture_blend_mode(SDL_Texture* texture, int32_t mode);
int32_t platform_set_texture_alpha_mod(SDL_Texture* texture, uint8_t alpha);
int32_t platform_query_texture(SDL_Texture* texture, uint32_t* format,
                               int32_t* access, int32_t* width,
                               int32_t* height);
int32_t platform_texture_registry_add(SDL_Renderer* renderer,
                                      SDL_Texture* texture);
// ScreenFilter: 0 each texture's own scale mode, 1 nearest, 2 linear.
int32_t platform_set_screen_filter(int32_t filter);
int32_t platform_texture_registry_apply_filter(int32_t filter);

void platform_set_window_listener(void* ctx, PlatformWindowListenerFn fn);
bool platform_get_current_window(SDL_Window** window, SDL_Renderer** renderer,
                                 int32_t* width, int32_t* height);
// A number that moves on whenever the current window, its renderer or its
// logical size may have changed; read without the facade's lock.
uint64_t platform_window_generation();
void platform_set_present_hooks(void* ctx, PlatformPresentHookFn before,
                                PlatformPresentHookFn after);
void platform_set_paused(bool paused);
uint32_t platform_get_ticks();

// What a runtime that runs its own input loop reads besides the events:
// SDL's millisecond count, a sleep, the mouse capture (SDL's answer) and the
// keyboard's key table (its length in `count`).
uint64_t platform_get_ticks64();
void platform_delay(uint32_t ms);
int32_t platform_capture_mouse(bool on);
const uint8_t* platform_keyboard_state(int32_t* count);

// ---------------------------------------------------------------------------
// Desktop message boxes (SDL's). The facade's lock is not held while a box
// waits for the user.

struct PlatformMessageButton {
  uint32_t flags = 0;  // 1: the Return key's default, 2: the Escape key's
  int32_t id = 0;
  const char* text = "";
};
struct PlatformMessageBox {
  uint32_t flags = 0;             // 0x10 error, 0x20 warning, 0x40 information
  SDL_Window* parent = nullptr;   // none: a box of its own
  const char* title = "";
  const char* message = "";
  const PlatformMessageButton* buttons = nullptr;  // none: one "OK" button
  int32_t button_count = 0;
};
inline constexpr uint32_t kPlatformMessageBoxError = 0x10;
inline constexpr uint32_t kPlatformMessageBoxInformation = 0x40;
inline constexpr uint32_t kPlatformButtonReturnDefault = 1;
inline constexpr uint32_t kPlatformButtonEscapeDefault = 2;

// Shows the box and waits: 0 with the chosen button's id (-1 when the box
// was closed otherwise), or -1 with SDL's error text set when no box could
// be shown.
int32_t platform_show_message_box(const PlatformMessageBox& box, int32_t* button);
// Replaces SDL's box for every later call (tests); null restores SDL's. The
// stand-in answers as platform_show_message_box and sets SDL's error text
// when it fails.
using PlatformMessageBoxFn = int32_t (*)(void* ctx, const PlatformMessageBox& box,
                                         int32_t* button);
void platform_set_message_box_hook(PlatformMessageBoxFn fn, void* ctx);

// ---------------------------------------------------------------------------
// Cursors and the software cursor overlay.

struct FacadeCursor;

FacadeCursor* platform_create_color_cursor(SDL_Surface* surface, int32_t hot_x,
                                           int32_t hot_y);
FacadeCursor* platform_create_mono_cursor(const uint8_t* data,
                                          const uint8_t* mask, int32_t width,
                                          int32_t height, int32_t hot_x,
                                          int32_t hot_y);
FacadeCursor* platform_create_system_cursor(int32_t id);
void platform_free_cursor(FacadeCursor* cursor);
void platform_set_cursor(FacadeCursor* cursor);
FacadeCursor* platform_get_cursor();
int32_t platform_show_cursor(int32_t value);
void platform_set_virtual_mouse_active(int32_t on);
void platform_set_pointer_cursor_active(int32_t on);
int32_t platform_is_cursor_overlay_visible();

// ---------------------------------------------------------------------------
// Native-window presentation.

// How a frame is fitted into the host view (the host's option value; any
// other value acts as Fit).
enum class PresentationMode : int32_t {
  Fit = 0,
  Fill = 1,
  Stretch = 2,
  Density = 3,
  Integer = 4,
};

void platform_set_native_window(Kz3NativeWindow* window, int32_t width,
                                int32_t height, float density);
void platform_set_view_size(int32_t width, int32_t height, float density);
void platform_set_presentation_mode(int32_t mode);
void platform_set_scanlines(int32_t on);
void platform_set_super_resolution(int32_t on);
// 1 when the window was taken, 0 for none or an unusable operations table.
int32_t platform_attach_native_window(Kz3NativeWindow* window);
int32_t platform_refresh_view();
int32_t platform_detach_native_window(Kz3NativeWindow* window);

void platform_present_frame(SDL_Renderer* renderer);
// 0 copied; -1 no frame (sizes 0); -2 destination missing or too small
// (sizes set).
int32_t platform_copy_presented_frame(void* dest, uint64_t capacity,
                                      int32_t* width, int32_t* height);
int32_t platform_get_present_result();

}  // namespace kz3
