// ui/cursor.h: the games' mouse cursors. cursor_init reads the game
// executable's group-cursor and group-icon resources once at set-up and
// starts the animation timer; cursor_load switches the pointer to cursor N,
// optionally animated over up to four consecutive cursors. The timer runs on
// SDL's timer thread and only posts an event; the input step turns that
// event into one animation step on the engine thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"
#include "assets/exe/exe.h"
#include "platform/platform_context.h"

struct SDL_Surface;

namespace kz3 {

inline constexpr uint32_t kCursorMaxFrames = 4;

// The whole-file loader cursor_init reads the executable with. A missing
// or unreadable file is any error other than OutOfMemory.
struct CursorFileLoader {
  void* ctx = nullptr;
  Result<OwnedBytes> (*load)(void* ctx, Allocator a, std::string_view name) = nullptr;
};

struct CursorService {
  // What the platform's services see of the record (the animation frames,
  // the animating flag and the wheel state); its frame fields are the
  // cursor list, the base cursor and the frame count.
  CursorServiceRecord face{};
  // Set-up's wiring: the cursor platform table and its user data sit in
  // `face` (user, table, platform).
  const uint32_t* user_event = nullptr;  // the InputState's registered type
  CursorTimerLink link{};                // the registry's part
  OwnedArray<CgRef> icon_images;
  uint64_t icon_count = 0;
  SDL_Surface** icon_surfaces = nullptr;
  FacadeCursor* default_cursor = nullptr;
  FacadeCursor* blank_cursor = nullptr;
  FacadeCursor** cursors = nullptr;  // one slot per group-cursor resource
  uint32_t cursor_count = 0;
  Allocator allocator{};
  int32_t logical_width = 0;
  int32_t logical_height = 0;
  std::atomic<uint32_t> delays[kCursorMaxFrames] = {500, 500, 0, 0};
  std::atomic<int32_t> timer_id{0};
  uint8_t armed = 0;
  uint8_t initialised = 0;
  uint8_t blank_mode = 0;

  CursorService() = default;
  CursorService(const CursorService&) = delete;
  CursorService& operator=(const CursorService&) = delete;
};

struct CursorInitAnswer {
  Error error = Error::None;
  uint8_t status = 0;  // 0 loaded, 1 executable not found, 2 not MZ/NE/PE
};

// Set-up's wiring of a fresh record: the platform's cursor table and the
// input step's event type; frame count 2, delays 500, 500, 0, 0.
void cursor_service_wire(CursorService& s, Allocator a, const CursorServiceTable* table,
                         void* user, const uint32_t* user_event, int32_t logical_width,
                         int32_t logical_height);

CursorInitAnswer cursor_init(CursorService& s, std::string_view exe_name,
                             const CursorFileLoader& loader, bool blank_mode);
// Builds the icon images and surfaces from parsed resources (cursor_init
// calls it). `root` is the resource tree; `r` reads its data.
Error read_icon(CursorService& s, const ResourceNode* root, ImageReader& r);

Error cursor_load(CursorService& s, uint32_t n, uint32_t frames,
                  std::span<const uint32_t> delays, bool have_delays);
// One animation step without locking.
void cursor_animate(CursorService& s);
// The timer callback (SDL's timer thread); `param` carries the registry key.
uint32_t cursor_timer_callback(uint32_t interval, void* param);

// Teardown: unregisters the record (waiting until the timer callback no
// longer uses it), removes the timer, frees every cursor, surface and image.
void cursor_service_free(CursorService& s);

// The executor's cursor commands: 23 restore, 24 default, 25 warp (a, b
// game coordinates; `no_warp` set skips it), 26 load (a number, b frames),
// 27 show, 28 hide.
Error cursor_engine_command(CursorService& s, uint8_t command, uint32_t a, uint32_t b,
                            bool no_warp);

// The pointer in logical game coordinates, clamped to the logical size.
struct CursorPosition {
  int32_t x = 0;
  int32_t y = 0;
  Error error = Error::None;
};
CursorPosition cursor_mouse_position(const CursorService& s);

// The wheel state (0 none, 1 up, 2 down).
uint32_t cursor_wheel_state(const CursorService& s);

// Test seam: whether the record is registered with the timer registry.
bool cursor_registered(const CursorService& s);

}  // namespace kz3
