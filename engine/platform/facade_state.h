// platform/facade_state.h: the facade's process-wide state, grouped by the
// lock that guards it. Private to platform/: the rest of the engine reaches
// it only through the operations of platform.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "core/alloc.h"
#include "kz3/native_window.h"
#include "platform/platform.h"
#include "core/buffer.h"

namespace kz3 {

// A growable array of plain records; push_back answers false instead of
// throwing when memory is short.
template <class T>
class FacadeList {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  FacadeList() = default;
  FacadeList(const FacadeList&) = delete;
  FacadeList& operator=(const FacadeList&) = delete;
  ~FacadeList() { reset(); }

  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  T& operator[](size_t i) { return p_[i]; }
  const T& operator[](size_t i) const { return p_[i]; }

  bool push_back(const T& v) {
    if (n_ == cap_) {
      const size_t cap = cap_ ? cap_ * 2 : 8;
      auto* q = static_cast<T*>(allocator_alloc({}, cap * sizeof(T), alignof(T)));
      if (!q) return false;
      if (n_) std::memcpy(static_cast<void*>(q), p_, n_ * sizeof(T));
      if (p_) allocator_free({}, p_, cap_ * sizeof(T), alignof(T));
      p_ = q;
      cap_ = cap;
    }
    p_[n_++] = v;
    return true;
  }
  void erase(size_t i) {
    if (i >= n_) return;
    std::memmove(static_cast<void*>(p_ + i), p_ + i + 1, (n_ - i - 1) * sizeof(T));
    --n_;
  }
  void clear() { n_ = 0; }
  void reset() {
    if (p_) allocator_free({}, p_, cap_ * sizeof(T), alignof(T));
    p_ = nullptr;
    n_ = cap_ = 0;
  }

 private:
  T* p_ = nullptr;
  size_t n_ = 0;
  size_t cap_ = 0;
};

struct WindowEntry {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  int32_t logical_width = 0;
  int32_t logical_height = 0;
  int32_t pointer_x = 0;
  int32_t pointer_y = 0;
  int32_t buttons = 0;
  uint8_t visible = 0;
};

struct TextureEntry {
  SDL_Texture* texture = nullptr;
  SDL_Renderer* renderer = nullptr;
  int32_t own_mode = 0;  // SDL_ScaleMode when registered
};

struct ClearColour {
  SDL_Renderer* renderer = nullptr;
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct FacadeCursor {
  SDL_Surface* colour = nullptr;   // ABGR8888, alpha-blended
  SDL_Surface* inverse = nullptr;  // white where the cursor inverts
  SDL_Texture* colour_texture = nullptr;
  SDL_Texture* inverse_texture = nullptr;
  SDL_Renderer* texture_renderer = nullptr;
  int32_t hot_x = 0;
  int32_t hot_y = 0;
};

// The host's window: a copy of its handle, checked when it was taken.
struct NativeWindowRef {
  const Kz3NativeWindowOps* ops = nullptr;
  void* ctx = nullptr;

  bool present() const { return ops != nullptr; }
  bool same(const NativeWindowRef& o) const {
    return ops == o.ops && ctx == o.ctx;
  }
};

// EGL and GL names are kept as plain values so this header needs no EGL.
struct GlesPrograms {
  uint32_t easu_program = 0;
  uint32_t rcas_program = 0;
  uint32_t pass1_framebuffer = 0;
  uint32_t pass1_texture = 0;
  uint32_t quad_buffer = 0;
  int32_t pass1_width = 0;
  int32_t pass1_height = 0;
  uint8_t build_failed = 0;
  int32_t easu_ndc_rect = -1, easu_tex = -1, easu_tex_size = -1,
          easu_src_rect = -1, easu_out_size = -1, easu_swizzle = -1;
  int32_t rcas_ndc_rect = -1, rcas_tex = -1, rcas_dst_rect = -1,
          rcas_flip = -1, rcas_sharpness = -1;
};

// How a GlesState finds and initialises its EGL display: answers the
// display, or null for "no display".
using GlesDisplayProvider = void* (*)();

struct GlesState {
  GlesDisplayProvider display_provider = nullptr;  // null: the default search
  void* egl_display = nullptr;
  void* egl_context = nullptr;
  void* egl_surface = nullptr;
  uint32_t source_texture = 0;
  int32_t source_width = 0;
  int32_t source_height = 0;
  uint32_t readback_texture = 0;
  uint32_t readback_framebuffer = 0;
  int32_t readback_width = 0;
  int32_t readback_height = 0;
  GlesPrograms programs;
  uint8_t unavailable = 0;
  ByteBuffer output;
};

struct PresentationState {
  NativeWindowRef native_window;
  int32_t view_width = 0;
  int32_t view_height = 0;
  float view_density = 1.0f;
  int32_t presentation_mode = 0;
  int32_t buffer_width = 0;
  int32_t buffer_height = 0;
  ByteBuffer readback;
  ByteBuffer presented;
  bool presented_xrgb = false;  // RGB888 words, not yet RGBA bytes
  int32_t presented_width = 0;
  int32_t presented_height = 0;
  ByteBuffer column_table;  // int32 values
  ByteBuffer row_scratch;   // bilinear rows, uint16 lanes
  GlesState gles;
};

struct FacadeState {
  // Guarded by facade_mutex.
  std::recursive_mutex facade_mutex;
  FacadeList<WindowEntry> windows;
  // Moves on (under facade_mutex) after every change to `windows` that can
  // change the current window or its size, so that a reader that saw the
  // same value may keep what it read then without taking the lock.
  std::atomic<uint64_t> window_generation{0};
  FacadeList<TextureEntry> textures;
  int32_t registry_filter = 0;
  FacadeList<ClearColour> clear_colours;
  FacadeList<FacadeCursor*> cursors;
  FacadeCursor* current_cursor = nullptr;
  int32_t show_cursor_state = 1;
  uint8_t virtual_mouse_active = 0;
  uint8_t pointer_cursor_active = 0;
  uint8_t not_paused = 1;
  uint8_t recentre_requested = 0;
  uint8_t pointer_known = 0;
  int32_t global_pointer_x = 0;
  int32_t global_pointer_y = 0;
  int32_t global_button_mask = 0;
  SDL_Window* focus_window = nullptr;
  void* listener_ctx = nullptr;
  PlatformWindowListenerFn listener = nullptr;
  void* hooks_ctx = nullptr;
  PlatformPresentHookFn before_present = nullptr;
  PlatformPresentHookFn after_present = nullptr;

  // Guarded by presentation_mutex.
  std::mutex presentation_mutex;
  PresentationState presentation;

  // Guarded by log_callback_mutex.
  std::mutex log_callback_mutex;
  PlatformHostLogFn host_log = nullptr;
  void* host_log_user = nullptr;

  // Read and written without a lock.
  std::atomic<int32_t> overlay_visible{0};
  std::atomic<uint8_t> scanlines_enabled{0};
  std::atomic<uint8_t> super_resolution_enabled{0};
  std::atomic<int32_t> screen_filter{0};
  std::atomic<uint64_t> pause_started_ticks{0};
  std::atomic<uint64_t> paused_total_ticks{0};
  std::atomic<uint8_t> text_input_active{0};
  std::atomic<int32_t> last_present_result{0};
};

FacadeState& facade();

// Shared steps of several operations; each expects facade_mutex held.
// The index of the current window's entry, or -1.
ptrdiff_t facade_current_index(FacadeState& f);
ptrdiff_t facade_find_window(FacadeState& f, SDL_Window* window);
void facade_recompute_overlay(FacadeState& f);
// Centres the pointer in the given entry (none: nothing), when due.
void platform_centre_pointer(WindowEntry* entry);
// After a change of the window list, a renderer or a logical size: centre
// when requested and, unless told not to, call the window listener.
void facade_after_window_change(FacadeState& f, bool call_listener);
// Marks a change to the window list (the caller holds facade_mutex).
void facade_windows_changed(FacadeState& f);
// Destroys a cursor's textures and forgets their renderer.
void facade_cursor_drop_textures(FacadeCursor* cursor, bool destroy);
// Draws the cursor overlay for a present; 0 or -1.
int32_t facade_draw_cursor_overlay(FacadeState& f, SDL_Renderer* renderer);
// Frees every cursor (end of session).
void facade_free_all_cursors(FacadeState& f);

// Presentation: expects presentation_mutex held.
void presentation_reset_geometry(PresentationState& p);
// Releases the GLES objects (keeps the EGL display).
void platform_gles_release(GlesState& g);

// Forwards a facade message to the Android log and the host log callback.
void facade_log(int32_t android_priority, int32_t host_level, const char* tag,
                const char* message);

// Test seams: the millisecond clock behind platform_get_ticks (null: SDL's).
using PlatformTickSource = uint64_t (*)();
void platform_testing_set_tick_source(PlatformTickSource source);
// Test seam: the SDL calls behind the opening of the facade's playback
// device and its move to another driver (null: SDL's own).
struct PlatformAudioDriverOps {
  const char* (*requested_driver)();  // the driver the user named, or null
  const char* (*current_driver)();    // the driver started, or null
  int (*driver_count)();
  const char* (*driver_name)(int index);
  int (*init_driver)(const char* name);  // 0 on success
  uint32_t (*open)(const char* device, const PlatformAudioSpec* want,
                   PlatformAudioSpec* got, int32_t allowed_changes);  // 0 on failure
  const char* (*error)();
};
void platform_testing_set_audio_driver_ops(const PlatformAudioDriverOps* ops);
// Test seam: SDL's id of the facade's open playback device (0 none).
uint32_t platform_testing_audio_current_device();

}  // namespace kz3
