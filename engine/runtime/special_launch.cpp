// runtime/special_launch.cpp: the special-runtime launcher's shared half: the
// kind a profile launches as, the row's launch and teardown steps behind
// engine_launch_special and engine_special_teardown, the Session's acts, and
// the helpers every kind's folder uses (scale, video set-up and release,
// cursor, fonts, mixer, the current sound). All of it runs on the engine
// thread; the facade takes its own locks.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/buffer.h"
#include "runtime/session_hooks.h"
#include "runtime/special_runtime.h"

namespace kz3 {
namespace {

// The open fails with -1 when the path is not a directory, and the descriptor is not inherited by
// programs started with exec.
int open_dir_facade(const char* path) {
  return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}
int close_fd_facade(int fd) { return ::close(fd); }
const char* get_env_facade(const char* name) { return std::getenv(name); }
int ttf_ascent_facade(const TTF_Font* f) { return TTF_FontAscent(f); }

constexpr int32_t kWindowPositionUndefined = 0x1FFF0000;
constexpr int32_t kTextureStreaming = 1;
constexpr uint32_t kRendererSoftware = 0x1;

// A font's baseline offset at the launch's scale: its ascent above the
// glyph height, never negative.
int32_t baseline_of(const SpecialPlatform& p, TTF_Font* f, int32_t glyph_height) {
  // With no ascent function the ascent counts as 0, so the offset is 0 too. With a glyph height of
  // 14, an ascent of 18 gives 4 and an ascent of 12 gives 0.
  const int ascent = p.ttf_ascent ? p.ttf_ascent(f) : 0;
  return ascent > glyph_height ? ascent - glyph_height : 0;
}

// The scale is made finite and brought into 0.5 to 2.0 before the multiplication, which keeps the
// conversion to an integer well defined. For base 14 and scale 1.25 the product 17.5 rounds to 18.
int32_t round_clamped(float scale, float base, int32_t lo, int32_t hi) {
  const float v = std::round(base * special_text_scale(scale));  // halves away from zero
  const int32_t n = static_cast<int32_t>(v);
  return n < lo ? lo : n > hi ? hi : n;
}

void mixer_log_none(void*, const MixerDiagRecord&) {}
Error mixer_fatal_none(void*) { return Error::None; }

}  // namespace

const SpecialPlatform kSpecialPlatformFacade = {
    .init_subsystems = platform_init_subsystems,
    .quit_subsystems = platform_quit_subsystems,
    .create_window = platform_create_window,
    .destroy_window = platform_destroy_window,
    .create_renderer = platform_create_renderer,
    .destroy_renderer = platform_destroy_renderer,
    .set_logical_size = platform_set_logical_size,
    .create_texture = platform_create_texture,
    .destroy_texture = platform_destroy_texture,
    .create_system_cursor = platform_create_system_cursor,
    .set_cursor = platform_set_cursor,
    .free_cursor = platform_free_cursor,
    .ttf_init = TTF_Init,
    .ttf_quit = TTF_Quit,
    .ttf_open = TTF_OpenFont,
    .ttf_close = TTF_CloseFont,
    .ttf_ascent = ttf_ascent_facade,
    .audio_device = &platform_audio_device_interface,
    .open_dir = open_dir_facade,
    .close_fd = close_fd_facade,
    .get_env = get_env_facade,
};

// These hooks drop each log record and answer a fatal report with no error.
const SpecialMixerHooks kSpecialMixerQuiet = {mixer_log_none, mixer_fatal_none};

// The result is empty for None and for a value outside the enumeration, which makes it the test
// for whether a profile has a special kind at all. There is no default case, so a compiler that
// checks enum switches can point out a new enumerator.
std::optional<RuntimeKind> special_runtime_kind(ProfileRuntime r) {
  switch (r) {
    case ProfileRuntime::None: return std::nullopt;
    case ProfileRuntime::NativeAssembly: return RuntimeKind::Brenn95;
    case ProfileRuntime::NativeTactics: return RuntimeKind::Tavernoki2;
    case ProfileRuntime::Selvarinth2021: return RuntimeKind::Selvarinth2021;
    case ProfileRuntime::LegacyPlatform: return RuntimeKind::Classic;
  }
  return std::nullopt;
}

// Reverses the mapping above for the four kinds, so a change to one switch must be made in the
// other as well. Teardown relies on this to get from a tag back to its row.
ProfileRuntime special_profile_runtime(RuntimeKind k) {
  switch (k) {
    case RuntimeKind::Brenn95: return ProfileRuntime::NativeAssembly;
    case RuntimeKind::Tavernoki2: return ProfileRuntime::NativeTactics;
    case RuntimeKind::Classic: return ProfileRuntime::LegacyPlatform;
    case RuntimeKind::Selvarinth2021: return ProfileRuntime::Selvarinth2021;
  }
  return ProfileRuntime::LegacyPlatform;
}

// The hooks carry the session's address, so the session must outlive the runtime that holds them.
RuntimeHostHooks special_host_hooks(Session& s) {
  return {&s, session_poll_hook, session_log_write_hook, &s, session_key_state, 1};
}

TextLinePublisher special_text_publisher(Session& s) { return {&s, session_publish_text_line}; }

// The first append that fails stops the rest, and a fixed text that needs no allocation is posted
// instead, so the user still gets a message when memory runs out.
void special_post_not_built(Session& s, ProfileRuntime r, std::string_view profile) {
  ByteBuffer msg(s.allocator);
  Error e = msg.append("The ");
  if (e == Error::None) e = msg.append(special_runtime_name(r));
  if (e == Error::None) e = msg.append(" for profile \"");
  if (e == Error::None) e = msg.append(profile);
  if (e == Error::None) e = msg.append("\" is not built (Unimplemented)");
  session_post_message(s, kMessageFatal,
                       e == Error::None ? msg.text()
                                        : std::string_view("Special runtime is not built "
                                                           "(Unimplemented)"));
}

// --- Launch and teardown ---------------------------------------------------------------

SpecialRuntime engine_launch_special(const SpecialLaunch& a) {
  // The profile's bytes decide: the three native profiles by their rows,
  // everything else is the classic kind's to accept or refuse.
  const ProfileRow* profile = profile_find(a.profile);
  ProfileRuntime runtime = profile ? profile->runtime : ProfileRuntime::None;
  // An unknown profile arrives here as None, the same as a known one without a special runtime.
  // Both become the legacy platform, which also guarantees that the dereference of the kind below
  // has a value.
  if (!special_runtime_kind(runtime)) runtime = ProfileRuntime::LegacyPlatform;
  const SpecialRuntimeRow& row = special_runtime_row(runtime);
  SpecialRuntime rt;
  rt.tag = *special_runtime_kind(runtime);
  rt.row = &row;
  // A row without a launch step yields Unimplemented, with the tag and row already set so that the
  // caller can still tell which kind was asked for.
  if (!row.launch) {
    rt.error = Error::Unimplemented;
    return rt;
  }
  rt.error = row.launch(row, a, rt);
  // Teardown skips a null payload, so a launch step that fails must release what it built itself;
  // nothing is released for it later.
  if (rt.error != Error::None) rt.payload = nullptr;
  return rt;
}

void engine_special_teardown(SpecialRuntime& rt) {
  // Only the tag's low two bits name the kind.
  const auto kind = static_cast<RuntimeKind>(static_cast<uint8_t>(rt.tag) & 3);
  // The row comes from the tag and not from the record, so teardown also works on a record whose
  // row pointer was never set.
  const SpecialRuntimeRow& row = special_runtime_row(special_profile_runtime(kind));
  // The teardown step is given only the record, so a missing row is filled in before the call.
  if (!rt.row) rt.row = &row;
  if (rt.payload && row.teardown) row.teardown(rt);
  // Clearing the payload makes a second teardown do nothing.
  rt.payload = nullptr;
}

// --- The Session's acts ----------------------------------------------------------------

uint32_t special_act_frame_rate(SpecialRuntime& rt, uint32_t f) {
  // Each act checks both the row and its entry, so a kind may leave out what it does not support.
  // Here a missing entry answers 0.
  return rt.row && rt.row->set_frame_rate ? rt.row->set_frame_rate(rt, f) : 0;
}
void special_act_redraw(SpecialRuntime& rt) {
  if (rt.row && rt.row->mark_redraw) rt.row->mark_redraw(rt);
}
void special_act_reset_input(SpecialRuntime& rt) {
  if (rt.row && rt.row->reset_input) rt.row->reset_input(rt);
}
void special_act_pause_audio(SpecialRuntime& rt, bool paused) {
  if (rt.row && rt.row->pause_audio) rt.row->pause_audio(rt, paused);
}
Error special_act_capture(SpecialRuntime& rt) {
  // The redraw is marked before the capture step runs, so that the step finds the screen due for
  // drawing. A kind without a capture step still gets the mark and reports no error.
  special_act_redraw(rt);
  return rt.row && rt.row->capture_present ? rt.row->capture_present(rt) : Error::None;
}
bool special_act_battle_menu(SpecialRuntime& rt) {
  return rt.row && rt.row->battle_menu && rt.row->battle_menu(rt);
}

// --- Helpers -------------------------------------------------------------------------------

float special_text_scale(float scale) {
  // Zero, negative, infinite and NaN scales mean normal size, not the lower limit. A valid 0.3
  // becomes 0.5 and a valid 3.0 becomes 2.0.
  if (!std::isfinite(scale) || !(scale > 0.0f)) return 1.0f;
  return scale < 0.5f ? 0.5f : scale > 2.0f ? 2.0f : scale;
}

// Scale 1.0 gives 16 points, 0.5 gives 8 and 2.0 gives 32.
int32_t special_point_size(float scale) { return round_clamped(scale, 16.0f, 8, 48); }
int32_t special_glyph_height(float scale) { return round_clamped(scale, 14.0f, 7, 42); }

SpecialVideoSpec special_video_spec_legacy(const char* title) {
  SpecialVideoSpec s;
  s.subsystems = kSpecialSubsystems;
  s.title = title;
  s.window_flags = 0x24;    // shown, resizable
  s.renderer_flags = 0x6;   // accelerated, present with vsync
  s.software_fallback = true;
  // A failed logical size is ignored with this setting, which is why its error may be None below.
  // Whoever turns the check on must also set a real error, or the failure would close everything
  // and still return None.
  s.check_logical_size = false;
  s.texture_format = kTextureAbgr8888;
  s.subsystem_error = Error::SdlInitializationFailed;
  s.window_error = Error::SdlWindowCreationFailed;
  s.renderer_error = Error::SdlRendererCreationFailed;
  s.logical_size_error = Error::None;
  s.texture_error = Error::SdlTextureCreationFailed;
  return s;
}

// Builds everything in a local record and copies it out only at the end, so on failure the
// caller's record is untouched and nothing stays open.
Error special_video_open(const SpecialPlatform& p, const SpecialVideoSpec& spec,
                         SpecialVideo* out) {
  SpecialVideo v;
  // Closing tests each handle, so this one exit serves a failure at any later step, however much
  // has been created by then.
  auto fail = [&](Error e) {
    special_video_close(p, v);
    return e;
  };
  // Returns directly because nothing is held yet.
  if (p.init_subsystems(spec.subsystems) != 0) return spec.subsystem_error;
  // Recorded only after the initialization has succeeded, so that closing quits just what was
  // really started.
  v.subsystems = spec.subsystems;
  v.window = p.create_window(spec.title, kWindowPositionUndefined, kWindowPositionUndefined,
                             kSpecialScreenWidth, kSpecialScreenHeight, spec.window_flags);
  if (!v.window) return fail(spec.window_error);
  v.renderer = p.create_renderer(v.window, -1, spec.renderer_flags);
  // The second attempt asks for the software renderer alone and drops the flags of the first,
  // including vsync.
  if (!v.renderer && spec.software_fallback)
    v.renderer = p.create_renderer(v.window, -1, kRendererSoftware);
  if (!v.renderer) return fail(spec.renderer_error);
  const int32_t logical = p.set_logical_size(v.renderer, kSpecialScreenWidth,
                                             kSpecialScreenHeight);
  if (spec.check_logical_size && logical < 0) return fail(spec.logical_size_error);
  v.texture = p.create_texture(v.renderer, spec.texture_format, kTextureStreaming,
                               kSpecialScreenWidth, kSpecialScreenHeight);
  if (!v.texture) return fail(spec.texture_error);
  *out = v;
  return Error::None;
}

// Releases in the reverse order of creation, since the texture belongs to the renderer and the
// renderer to the window; the subsystems go last because the other calls depend on them.
void special_video_close(const SpecialPlatform& p, SpecialVideo& v) {
  if (v.texture) p.destroy_texture(v.texture);
  if (v.renderer) p.destroy_renderer(v.renderer);
  if (v.window) p.destroy_window(v.window);
  if (v.subsystems != 0) p.quit_subsystems(v.subsystems);
  // The cleared record makes a second close harmless, as no handle or subsystem flag is left to
  // release.
  v = SpecialVideo{};
}

// Returns the cursor so that the caller can free it later, or null when none could be created, in
// which case the current cursor stays.
FacadeCursor* special_default_cursor(const SpecialPlatform& p) {
  FacadeCursor* c = p.create_system_cursor(0);
  if (c) p.set_cursor(c);
  return c;
}

// Reports no error: a caller has to look at the record. If the font library does not start, the
// record holds size 16, no fonts and a clear ready flag, so closing it will not quit the library.
void special_fonts_open(const SpecialPlatform& p, const SpecialLaunch& a, SpecialFonts* out) {
  SpecialFonts f;
  f.point_size = 16;
  if (p.ttf_init() < 0) {
    *out = f;
    return;
  }
  f.ttf_ready = 1;
  f.point_size = special_point_size(a.text_scale);
  const int32_t glyph = special_glyph_height(a.text_scale);
  // A null name is replaced because the comparison below needs a real string.
  const char* primary = a.primary_font ? a.primary_font : "";
  f.primary = p.ttf_open(primary, f.point_size);
  if (f.primary) f.primary_baseline = baseline_of(p, f.primary, glyph);
  // When both names are equal the font is opened once and the secondary stays null, so users of
  // the record must be ready for that.
  if (a.secondary_font && std::strcmp(a.secondary_font, primary) != 0) {
    f.secondary = p.ttf_open(a.secondary_font, f.point_size);
    if (f.secondary) f.secondary_baseline = baseline_of(p, f.secondary, glyph);
  }
  *out = f;
}

void special_fonts_close(const SpecialPlatform& p, SpecialFonts& f) {
  // The fonts must be closed while the library is still running, so the quit comes after both.
  if (f.secondary) p.ttf_close(f.secondary);
  if (f.primary) p.ttf_close(f.primary);
  if (f.ttf_ready) p.ttf_quit();
  f = SpecialFonts{};
}

Error special_mixer_open(const SpecialPlatform& p, AudioMixer& m, Allocator a, void* owner,
                         const SpecialMixerHooks& hooks) {
  // The allocator, the hooks and the device are put in place before the mixer is initialized, so
  // that they are already there for the work it does.
  m.allocator = a;
  m.diag_ctx = owner;
  m.diag = hooks.log;
  m.diag_vio = hooks.fatal;
  // The interface is copied by value. Without one, the mixer gets an empty interface, which is why
  // pausing tests the function pointer first.
  m.device = p.audio_device ? *p.audio_device : AudioDeviceInterface{};
  return audio_mixer_init(m);
}

// The division drops the fraction, so 60 frames give 16 ms and 144 give 6. A limit of 0 also gives
// 16, and limits above 1000 are held at 1 ms so that the period is never zero.
uint32_t special_frame_period_ms(uint32_t f) {
  if (f == 0) return 16;
  return 1000 / f > 0 ? 1000 / f : 1;
}

void special_mixer_pause(AudioMixer& m, bool paused) {
  // Does nothing until the mixer is open and has a device, so it can be called at any point of a
  // launch or teardown.
  if (m.open && m.device_id != 0 && m.device.pause) m.device.pause(m.device_id, paused ? 1 : 0);
}

void special_sound_release(std::atomic<AudioStream*>& current) {
  AudioStream* s = current.load(std::memory_order_acquire);
  if (!s) return;
  // Stopped under the device lock first, so the callback lets go of it
  // before it is freed; only then does the field stop pointing at it.
  audio_stream_stop(*s);
  (void)audio_stream_close(s);
  current.store(nullptr, std::memory_order_release);
}

void special_free_filled(Allocator a, void* p, size_t size, size_t align) {
  if (!p) return;
  // The fill makes a read through a stale pointer show a recognizable pattern instead of plausible
  // old data. Size and alignment must be those of the allocation, as they are also passed to the
  // free.
  std::memset(p, 0xAA, size);
  allocator_free(a, p, size, align);
}

void special_post_fault(const RuntimeHostHooks& hooks, std::string_view what, Error e) {
  // Hooks without a session have nowhere to post, so the fault is dropped.
  if (!hooks.session) return;
  Session& s = *hooks.session;
  ByteBuffer msg(s.allocator);
  // The append result is kept apart from the error being reported, so a failed append cannot
  // replace the fault's own name; it only switches to the short fixed text.
  Error w = msg.append("Program fault: ");
  if (w == Error::None) w = msg.append(what);
  if (w == Error::None) w = msg.append(" (");
  if (w == Error::None) w = msg.append(error_name(e));
  if (w == Error::None) w = msg.append(")");
  session_post_message(s, kMessageFatal,
                       w == Error::None ? msg.text() : std::string_view("Program fault"));
}

}  // namespace kz3
