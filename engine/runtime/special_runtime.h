// runtime/special_runtime.h: the special runtimes as engine main sees them.
// Four kinds of games run on runtimes of their own instead of the script VM;
// each kind's folder (runtimes/<kind>/) builds its launch, loop and teardown
// steps and fills one row (runtimes/runtime_rows.cpp) that runtime/ reaches
// it through. Here: the launcher's result, the host records engine main
// hands every runtime, the row, the special path of engine main, and the
// helpers the kinds share (text scale, video set-up, cursor, mixer, sound).
#pragma once

#include <SDL_ttf.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "audio/audio_mixer.h"
#include "core/alloc.h"
#include "core/error.h"
#include "platform/platform.h"
#include "rows/profile_table.h"
#include "session/session.h"

namespace kz3 {

// --- Kinds and records ------------------------------------------------------------

// The launcher's numbering of the runtimes; a teardown reads only the low
// two bits.
enum class RuntimeKind : uint8_t {
  Brenn95 = 0,
  Tavernoki2 = 1,
  Classic = 2,  // the six classic profiles and fenwin
  Selvarinth2021 = 3,
};
// The kind that runs a profile's runtime; none for the script VM's profiles.
std::optional<RuntimeKind> special_runtime_kind(ProfileRuntime r);
ProfileRuntime special_profile_runtime(RuntimeKind k);

// The host record engine main hands a runtime (copied into its records).
struct RuntimeHostHooks {
  Session* session = nullptr;
  // 0 to go on, HostStopRequested to stop, any other code ends the run.
  Error (*poll)(Session& s) = nullptr;
  // Appends bytes to the runtime log (ctx: the Session).
  bool (*log_write)(void* session, const void* bytes, size_t length) = nullptr;
  Session* key_session = nullptr;
  uint8_t (*key_state)(Session& s, uint32_t scan_code) = nullptr;
  uint8_t enabled = 0;
};
// The Session's own hooks, enabled.
RuntimeHostHooks special_host_hooks(Session& s);

// Where a runtime's displayed text lines go: the Session's recent line.
struct TextLinePublisher {
  void* session = nullptr;
  void (*publish)(void* session, const char* text, size_t length, const void* source) = nullptr;
};
TextLinePublisher special_text_publisher(Session& s);

struct SpecialRuntimeRow;

// The launcher's result. `payload` is the kind's host record, owned until
// engine_special_teardown; with an error nothing is left allocated.
struct SpecialRuntime {
  void* payload = nullptr;
  RuntimeKind tag = RuntimeKind::Brenn95;
  Error error = Error::None;
  const SpecialRuntimeRow* row = nullptr;  // the row that built it
};

// What the launcher is given (borrowed for the call).
struct SpecialLaunch {
  Allocator allocator{};
  std::string_view profile;
  const char* game_root = "";  // absolute, NUL-terminated
  const char* save_root = "";  // absolute, NUL-terminated
  const char* primary_font = "";      // NUL-terminated
  const char* secondary_font = nullptr;  // NUL-terminated, or none
  uint8_t custom_font_flag = 0;
  // The Session's resource folder and its own font (the custom font, else
  // the configured one; none: null), for the runtimes that choose their
  // fonts themselves.
  const char* resource_folder = "";
  const char* custom_font = nullptr;
  RuntimeHostHooks hooks{};
  TextLinePublisher publisher{};
  float text_scale = 1.0f;
};

// The window and screen size engine main hands the Session.
struct SpecialOutput {
  SDL_Window* window = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
};

// --- What the launcher reaches of the platform --------------------------------

// The facade, SDL2_ttf and system calls the launch and teardown make; tests
// fail any of them. kSpecialPlatformFacade is the real one.
struct SpecialPlatform {
  int32_t (*init_subsystems)(uint32_t flags) = nullptr;  // 0 or -1
  void (*quit_subsystems)(uint32_t flags) = nullptr;
  SDL_Window* (*create_window)(const char* title, int32_t x, int32_t y, int32_t w, int32_t h,
                               uint32_t flags) = nullptr;
  void (*destroy_window)(SDL_Window* w) = nullptr;
  SDL_Renderer* (*create_renderer)(SDL_Window* w, int32_t index, uint32_t flags) = nullptr;
  void (*destroy_renderer)(SDL_Renderer* r) = nullptr;
  int32_t (*set_logical_size)(SDL_Renderer* r, int32_t w, int32_t h) = nullptr;
  SDL_Texture* (*create_texture)(SDL_Renderer* r, uint32_t format, int32_t access, int32_t w,
                                 int32_t h) = nullptr;
  void (*destroy_texture)(SDL_Texture* t) = nullptr;
  FacadeCursor* (*create_system_cursor)(int32_t id) = nullptr;
  void (*set_cursor)(FacadeCursor* c) = nullptr;
  void (*free_cursor)(FacadeCursor* c) = nullptr;
  int (*ttf_init)() = nullptr;
  void (*ttf_quit)() = nullptr;
  TTF_Font* (*ttf_open)(const char* path, int point_size) = nullptr;
  void (*ttf_close)(TTF_Font* f) = nullptr;
  int (*ttf_ascent)(const TTF_Font* f) = nullptr;
  const AudioDeviceInterface* audio_device = nullptr;
  // A directory handle (O_DIRECTORY, close-on-exec) or -1 with errno.
  int (*open_dir)(const char* path) = nullptr;
  int (*close_fd)(int fd) = nullptr;  // 0, or -1 with errno
  const char* (*get_env)(const char* name) = nullptr;
};
extern const SpecialPlatform kSpecialPlatformFacade;

// --- The row of a kind ----------------------------------------------------------------

// Each kind's services (the calls its runtime answers: loaders, runners,
// releases, the hooks its records carry), as its folder declares them.
struct Brenn95Services;
struct Tavernoki2RowServices;
struct ClassicServices;
struct Selvarinth2021Services;

// One row per ProfileRuntime. The kind's folder gives the steps; the
// services are bound as the runtime is built, and `bound` says whether all
// that the launch, loop and teardown call is there: until then a session on
// the kind ends with the runtime's "is not built" message. The Session's
// acts may be null (nothing to do for the kind).
struct SpecialRuntimeRow {
  const Brenn95Services* brenn95 = nullptr;
  const Tavernoki2RowServices* tavernoki2 = nullptr;
  const ClassicServices* classic = nullptr;
  const Selvarinth2021Services* selvarinth2021 = nullptr;
  const SpecialPlatform* platform = &kSpecialPlatformFacade;

  bool (*bound)(const SpecialRuntimeRow& row) = nullptr;
  // The runtimes' font file for a Session (an owned NUL-terminated path);
  // null for a kind that chooses its fonts itself (the launch then has no
  // primary or secondary font unless the Session gives one).
  Result<OwnedBytes> (*select_fonts)(const SpecialRuntimeRow& row, Session& s) = nullptr;
  // The kind's launch steps: fill `out` (payload) or answer an error with
  // nothing left allocated.
  Error (*launch)(const SpecialRuntimeRow& row, const SpecialLaunch& a, SpecialRuntime& out) =
      nullptr;
  SpecialOutput (*output)(const SpecialRuntime& rt) = nullptr;
  // The kind's run loop; HostStopRequested is no failure.
  Error (*run)(SpecialRuntime& rt) = nullptr;
  void (*teardown)(SpecialRuntime& rt) = nullptr;

  // The Session's acts on the running runtime.
  // The frame-rate limit f; answers the limit the frame statistics count
  // (0 for a runtime that keeps its own pacing).
  uint32_t (*set_frame_rate)(SpecialRuntime& rt, uint32_t f) = nullptr;
  void (*mark_redraw)(SpecialRuntime& rt) = nullptr;
  void (*reset_input)(SpecialRuntime& rt) = nullptr;
  void (*pause_audio)(SpecialRuntime& rt, bool paused) = nullptr;
  // Presents the current frame for a capture.
  Error (*capture_present)(SpecialRuntime& rt) = nullptr;
  // The host's battle-menu request; true when the runtime took it.
  bool (*battle_menu)(SpecialRuntime& rt) = nullptr;
};

// The Session's acts on its running runtime; a row without the act does
// nothing (the frame rate then counts as 0).
uint32_t special_act_frame_rate(SpecialRuntime& rt, uint32_t f);
void special_act_redraw(SpecialRuntime& rt);
void special_act_reset_input(SpecialRuntime& rt);
void special_act_pause_audio(SpecialRuntime& rt, bool paused);
Error special_act_capture(SpecialRuntime& rt);
bool special_act_battle_menu(SpecialRuntime& rt);

// Defined with the kinds (runtimes/runtime_rows.cpp).
const SpecialRuntimeRow& special_runtime_row(ProfileRuntime r);
// Test-only: a stand-in row for one runtime; nullptr restores the row.
void engine_testing_set_special_row(ProfileRuntime r, const SpecialRuntimeRow* row);

// "The <special_runtime_name> for profile "<p>" is not built (Unimplemented)".
void special_post_not_built(Session& s, ProfileRuntime r, std::string_view profile);

// --- Launch, path and teardown ----------------------------------------------------

// The kind by the profile's bytes (the profile rows; a classic profile
// through classic_parse_profile), then the row's launch steps.
SpecialRuntime engine_launch_special(const SpecialLaunch& a);
// Releases everything of a launched runtime; cannot fail.
void engine_special_teardown(SpecialRuntime& rt);

// The special path of engine main: fonts, launch, the window published to
// the Session, the first poll, the kind's loop, the fatal-state report and
// the teardown. Answers the exit status and the run's error
// (HostStopRequested from the loop counts as none).
EngineMainResult engine_run_special(Session& s);

// --- Helpers the kinds share ----------------------------------------------------------

// A scale that is not finite or not above 0 is 1.0; others clamp to [0.5, 2].
float special_text_scale(float scale);
// round(16 x scale) clamped to [8, 48]; round(14 x scale) clamped to [7, 42]
// (the scale normalised first, halves away from zero).
int32_t special_point_size(float scale);
int32_t special_glyph_height(float scale);

// The SDL objects of a runtime's output, made through the facade.
struct SpecialVideo {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  uint32_t subsystems = 0;  // started by the set-up, stopped by the release
};
// Subsystems, window, renderer (with or without the software fallback),
// logical size (checked or not), streaming texture, each step's error.
struct SpecialVideoSpec {
  uint32_t subsystems = 0;
  const char* title = "";
  uint32_t window_flags = 0;
  uint32_t renderer_flags = 0;
  bool software_fallback = false;
  bool check_logical_size = false;
  uint32_t texture_format = 0;
  Error subsystem_error = Error::None;
  Error window_error = Error::None;
  Error renderer_error = Error::None;
  Error logical_size_error = Error::None;
  Error texture_error = Error::None;
};
inline constexpr int32_t kSpecialScreenWidth = 640;
inline constexpr int32_t kSpecialScreenHeight = 400;
inline constexpr uint32_t kSpecialSubsystems = 0x4030;  // video, audio, events
inline constexpr uint32_t kTextureArgb8888 = 0x16362004;
inline constexpr uint32_t kTextureAbgr8888 = 0x16762004;
// The classic and selvarinth-2021 output: 0x4030, a shown resizable window,
// an accelerated renderer with vsync else a software one, ABGR8888.
SpecialVideoSpec special_video_spec_legacy(const char* title);
// On failure everything made so far is released and the step's error answered.
Error special_video_open(const SpecialPlatform& p, const SpecialVideoSpec& spec,
                         SpecialVideo* out);
// Texture, renderer, window, then the subsystems the set-up started.
void special_video_close(const SpecialPlatform& p, SpecialVideo& v);

// The built-in arrow cursor, made current when it could be created.
FacadeCursor* special_default_cursor(const SpecialPlatform& p);

// TrueType fonts opened at the scale's point size: the primary, and the
// secondary when it is given and differs byte for byte. A font that does
// not open stays absent; a failed TTF_Init leaves both absent.
struct SpecialFonts {
  TTF_Font* primary = nullptr;
  TTF_Font* secondary = nullptr;
  uint8_t ttf_ready = 0;
  int32_t point_size = 16;
  int32_t primary_baseline = 0;    // max(0, ascent - glyph height)
  int32_t secondary_baseline = 0;
};
void special_fonts_open(const SpecialPlatform& p, const SpecialLaunch& a, SpecialFonts* out);
// Secondary, then primary, then TTF_Quit when TTF_Init succeeded.
void special_fonts_close(const SpecialPlatform& p, SpecialFonts& f);

// The mixer's host fields (the owner and its two hooks, the device
// interface), then audio_mixer_init.
struct SpecialMixerHooks {
  void (*log)(void* owner, const MixerDiagRecord& r) = nullptr;
  Error (*fatal)(void* owner) = nullptr;
};
// The classic and selvarinth-2021 mixers' hooks: nothing logged, no fault.
extern const SpecialMixerHooks kSpecialMixerQuiet;
Error special_mixer_open(const SpecialPlatform& p, AudioMixer& m, Allocator a, void* owner,
                         const SpecialMixerHooks& hooks);

// The frame period of a runtime that paces itself by the host's frame-rate
// limit f: 1000 / f ms (at least 1), 16 without a limit.
uint32_t special_frame_period_ms(uint32_t f);
// Pauses or resumes the mixer's device, when it opened one.
void special_mixer_pause(AudioMixer& m, bool paused);

// The current sound stream shared with the audio thread: stopped, closed,
// then cleared with a release store.
void special_sound_release(std::atomic<AudioStream*>& current);

// Frees a buffer through its Allocator after filling it with 0xAA.
void special_free_filled(Allocator a, void* p, size_t size, size_t align = 8);

// A fault of a runtime's bookkeeping at teardown: "Program fault: <what>
// (<error>)" as a fatal message; the teardown goes on.
void special_post_fault(const RuntimeHostHooks& hooks, std::string_view what, Error e);

// The poll-and-step driver of the loops that step an interpreter: before
// every kPollEvery-th step (never the first) the poll runs; the stepper's
// running test comes before each step. An error of the poll or a step ends
// the loop with it; a poll or step answering go_on false ends it without
// one. The stepper is a record with the members
//   Error run(uint64_t n, bool* go_on);  // up to n steps, each after a
//       running test that holds; go_on false when a test or a step stopped
//   bool running();  Error poll(bool* go_on);
// called directly, so that the steps between two polls run in one loop of
// the stepper's own. A poll that goes on leaves the running test as it
// found it, so the test made again before the step after it answers the
// same.
template <uint64_t kPollEvery, class Stepper>
Error special_step_loop(Stepper& s) {
  static_assert(kPollEvery > 0);
  for (uint64_t steps = kPollEvery - 1;; steps = kPollEvery) {
    bool go_on = true;
    if (Error e = s.run(steps, &go_on); e != Error::None) return e;
    if (!go_on || !s.running()) return Error::None;
    if (Error e = s.poll(&go_on); e != Error::None) return e;
    if (!go_on) return Error::None;
  }
}

}  // namespace kz3
