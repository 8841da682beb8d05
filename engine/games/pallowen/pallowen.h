// games/pallowen/pallowen.h: the pallowen module: the driver record engine set-up
// builds, its executor context, the two request executors (commands and
// drawing) with the surface, window, palette, crossfade, animation and menu
// slots behind them, and the Util handler.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/alloc.h"
#include "core/diag_game.h"
#include "core/error.h"
#include "gfx/anim.h"
#include "gfx/gfx.h"
#include "system/sys.h"
#include "text/text.h"
#include "vm/vm.h"

struct SDL_Surface;

namespace kz3 {

struct SaveBackend;
struct SnapshotMenuUi;
struct SnapshotPallowen;

// ===========================================================================
// Handles and requests
// ===========================================================================

enum class PallowenSurfaceKind : uint8_t { Slot = 0, Display = 1, Owned = 2 };

// A surface as the module names it: a slot number, the display surface or a
// surface the module made (the value is the surface's address).
struct SurfaceHandle {
  uint64_t value = 0;
  PallowenSurfaceKind kind = PallowenSurfaceKind::Slot;
};
inline SurfaceHandle pallowen_slot(uint32_t n) { return {n, PallowenSurfaceKind::Slot}; }

// The command executor's requests; the fields a type does not use stay zero.
enum class PallowenCommandType : uint8_t {
  Report = 0, Fill = 1, MarkRect = 2, MarkCurrent = 3, PaletteSet = 4, PaletteShow = 5,
  Anim = 6, VoicePlay = 7, VoiceStop = 8, SeStop = 9, SeFade = 10, SystemSound = 11,
  Restart = 12, Exit = 13,
};
struct PallowenCommand {
  PallowenCommandType type = PallowenCommandType::MarkCurrent;
  const GameDiagnostic* report = nullptr;  // 0
  GfxRect rect{};                          // 1, 2
  uint32_t slot = 0;                       // 1, 2; 6: the animation slot
  uint32_t colour = 0;                     // 1
  const uint8_t* colours = nullptr;        // 4: entries {blue, green, red, spare}
  uint64_t colours_len = 0;                // 4: bytes behind `colours`
  uint32_t first = 0, count = 0;           // 4, 5
  uint32_t second = 0, address = 0;        // 6
  uint8_t sub = 0;                         // 6 (low four bits)
  std::string_view name;                   // 7, 11
  uint32_t channel = 0;                    // 8, 9, 10
  int32_t level = 0;                       // 10 (hundredths of dB)
  uint32_t duration = 0;                   // 10
  uint8_t stop = 0, wait = 0;              // 10
  uint32_t exit_code = 0;                  // 13
};

struct PallowenRect {
  int32_t x = 0, y = 0, w = 0, h = 0;
};

// The drawing executor's requests.
enum class PallowenDrawType : uint8_t {
  Glyph = 0, MaskedCopy = 1, FillColour = 2, Blit = 3, SetPalette = 4, ColourKey = 5,
  Clear = 6, Free = 7, ShowWindow = 8, HideWindow = 9, UpdateWindow = 10, PresentRect = 11,
  Outline = 12, Raise = 13,
};
struct PallowenDrawRequest {
  PallowenDrawType type = PallowenDrawType::Clear;
  SurfaceHandle src{};     // 0..7, 10: the (source) surface
  SurfaceHandle dst{};     // 1, 3
  int32_t x = 0, y = 0;    // 0; 1: destination point
  uint32_t character = 0;  // 0
  PallowenRect rect{};     // 1, 3: source; 11, 12
  uint8_t has_rect = 0;    // 3
  PallowenRect dst_rect{}; // 3
  uint8_t has_dst_rect = 0;
  PallowenRect* result = nullptr;  // 3: the clipped destination, written back
  uint8_t scaled = 0;              // 3
  uint32_t colour = 0;             // 1 (mask), 2, 5
  const uint8_t* palette = nullptr;  // 4: entries {red, green, blue, alpha}
  uint32_t count = 0;                // 4
  void* window = nullptr;            // 8..10
  uint32_t window_id = 0;            // 8..10
  uint8_t flag = 0;                  // 11: bit 0 the site set
  uint8_t site = 0;
};

// A popup menu item of pallowen_menu_hook.
struct PopupMenuItem {
  std::string_view label;  // empty with null data: a separator
  std::string_view shortcut;
  uint32_t id = 0;
  uint8_t value = 0;
  uint8_t has_value = 0;
};

// A host window of the module: bit 0 of `status` set for the status window.
struct HostWindowEntry {
  void* window = nullptr;
  void* renderer = nullptr;
  void* texture = nullptr;
  uint32_t width = 0, height = 0;
  uint32_t id = 0;
  uint8_t status = 0;
};
struct PallowenWindowRequest {
  std::string_view title;
  int32_t width = 0, height = 0;
  uint32_t icon = 0;
  uint8_t status = 0;
};

// ===========================================================================
// Executor context
// ===========================================================================

// The audio front end as the executors use it (set-up fills it over the
// AudioInterface; tests record).
struct PallowenAudioOps {
  void* ctx = nullptr;
  // kind: the AudioChannelKind of the loader (voice, system sound).
  Error (*play)(void* ctx, uint8_t kind, uint32_t channel, std::string_view name,
                bool loop) = nullptr;
  Error (*voice_stop)(void* ctx, uint32_t n) = nullptr;
  Error (*se_stop)(void* ctx, uint32_t n) = nullptr;
  Error (*volume_fade)(void* ctx, uint32_t channel, int32_t level, uint32_t duration,
                       uint8_t stop, uint8_t wait) = nullptr;
  // "Invalid SE channel" of the SE fade.
  Error (*warn_se)(void* ctx, uint32_t channel) = nullptr;
};

// The platform calls behind the main window and the module's host windows.
struct PallowenPlatformOps {
  void* ctx = nullptr;
  // The main window's texture from the display surface (rectangle and
  // pixels with their pitch), then clear, copy and present.
  Error (*main_update)(void* ctx, const PallowenRect& r, const uint8_t* pixels,
                       int32_t pitch, uint8_t site_set) = nullptr;
  Error (*main_present)(void* ctx, uint8_t site_set) = nullptr;
  Error (*main_outline)(void* ctx, const PallowenRect& r) = nullptr;
  Error (*main_raise)(void* ctx) = nullptr;
  Result<uint8_t> (*main_focused)(void* ctx) = nullptr;
  Error (*main_position)(void* ctx, int32_t* x, int32_t* y) = nullptr;
  Error (*window_create)(void* ctx, const PallowenWindowRequest& r, HostWindowEntry* out) = nullptr;
  Error (*window_show)(void* ctx, HostWindowEntry& w, bool show) = nullptr;
  Error (*window_update)(void* ctx, HostWindowEntry& w, SDL_Surface* s) = nullptr;
  void (*window_destroy)(void* ctx, HostWindowEntry& w) = nullptr;
  Error (*restart)(void* ctx) = nullptr;
  Error (*exit)(void* ctx, uint32_t code) = nullptr;
  // popup_menu_run over the items; *chosen: the index of the chosen item, or
  // -1 when the menu was dismissed.
  Error (*popup)(void* ctx, const PopupMenuItem* items, size_t count, int32_t x, int32_t y,
                 int32_t* chosen) = nullptr;
};

// The surfaces and windows the module owns.
struct PallowenSurfaceList {
  SDL_Surface** items = nullptr;
  size_t count = 0, capacity = 0;
};
struct PallowenWindowList {
  HostWindowEntry* items = nullptr;
  size_t count = 0, capacity = 0;
};

// The movie assets (asset_find of the movie type; the data stays until
// released).
struct PallowenMovieOps {
  void* ctx = nullptr;
  Error (*open)(void* ctx, std::string_view name, LoadedFile* out) = nullptr;
  Error (*release)(void* ctx, LoadedFile& f) = nullptr;
};

struct PallowenExecutor {
  Allocator allocator{};
  GfxContext* gfx = nullptr;
  FontState* text = nullptr;
  AnimContext* anim = nullptr;
  PallowenAudioOps audio{};
  PallowenPlatformOps platform{};
  PallowenMovieOps movies{};
  GameDiagHook diag{};
  PallowenSurfaceList surfaces{};
  PallowenWindowList windows{};
  // The text-style mirror: requested and applied glyph style, text colours.
  uint32_t style_requested = 0;
  uint32_t style_applied = 0;
  uint64_t colours = 0;
};

// ===========================================================================
// Driver record
// ===========================================================================

struct PallowenDriver;
inline constexpr uint32_t kPallowenVolumeFull = 191;

struct PallowenCrossfade {
  GfxRect rect{};
  uint32_t src = 0;
  GfxPoint point{};
  uint32_t dst = 0;
};

// The host-interface slots, (executor, driver) first; tests replace any.
struct PallowenSlots {
  Error (*exec_command)(PallowenExecutor& x, PallowenDriver& d, const PallowenCommand& c) = nullptr;
  Error (*exec_draw)(PallowenExecutor& x, PallowenDriver& d, const PallowenDrawRequest& r) = nullptr;
  Result<SurfaceHandle> (*create_surface)(PallowenExecutor& x, PallowenDriver& d, int32_t w,
                                          int32_t h, uint32_t flags, uint8_t site) = nullptr;
  Error (*create_window)(PallowenExecutor& x, PallowenDriver& d, const PallowenWindowRequest& r,
                         HostWindowEntry* out) = nullptr;
  Result<PixelView> (*surface_lookup)(PallowenExecutor& x, PallowenDriver& d,
                                      const SurfaceHandle& h) = nullptr;
  // target: 256 entries {blue, green, red, spare}; list: entry numbers.
  Error (*palette_set)(PallowenExecutor& x, PallowenDriver& d, const uint8_t* target,
                       const uint8_t* list, uint32_t count, uint32_t duration,
                       const EffectProgress& progress) = nullptr;
  Error (*pixel_crossfade)(PallowenExecutor& x, PallowenDriver& d, const PallowenCrossfade& r,
                           uint32_t duration, const EffectProgress& progress) = nullptr;
  // colours: `count` entries {red, green, blue, alpha}.
  Error (*palette_fade)(PallowenExecutor& x, PallowenDriver& d, const uint8_t* colours,
                        uint32_t count, uint32_t duration, const EffectProgress& progress) = nullptr;
  Result<uint8_t> (*anim_running)(PallowenExecutor& x, PallowenDriver& d, uint32_t slot) = nullptr;
  Result<uint8_t> (*state_query)(PallowenExecutor& x, PallowenDriver& d, uint32_t slot) = nullptr;
  Result<uint8_t> (*main_window_focused)(PallowenExecutor& x, PallowenDriver& d) = nullptr;
  Result<uint8_t> (*menu_hook)(PallowenExecutor& x, PallowenDriver& d, const PopupMenuItem* items,
                               size_t count) = nullptr;
};

// ===========================================================================
// Schedule
// ===========================================================================

inline constexpr uint32_t kPallowenColumns = 144;
inline constexpr uint32_t kPallowenScheduleRows = 11;
inline constexpr uint32_t kPallowenVisibleColumns = 8;

// An event shown in a schedule cell while its 4-bit flag is above 1.
struct PallowenAwayEvent {
  uint8_t row = 0;  // display row 0..10
  uint8_t column = 0;
  uint16_t flag = 0;
  uint8_t icon = 0;
};
// A bar on a display row: while the flag is not 0 a cell at the column of
// the day type and time variables (16-bit script variables); a flag value
// of 9 shows a range of `length` columns.
struct PallowenScheduleBar {
  uint8_t row = 0;
  uint16_t flag = 0;
  uint16_t day_var = 0, time_var = 0, length_var = 0;
};
// The game's tables (none are known for the game's own data).
extern const PallowenAwayEvent* const kPallowenAwayEvents;
inline constexpr size_t kPallowenAwayEventCount = 0;
extern const PallowenScheduleBar* const kPallowenScheduleBars;
inline constexpr size_t kPallowenScheduleBarCount = 0;

// An event of the schedule sheet: its picture, the detail picture (empty:
// none) and its flag (0 ends a record's entries); a record of up to three
// entries sits in one schedule column (column 0 ends a row).
struct PallowenEventEntry {
  std::string_view picture;
  std::string_view detail;
  uint16_t flag = 0;
};
struct PallowenEventRecord {
  PallowenEventEntry entries[3] = {};
  uint8_t column = 0;
};
// The game's events, one list per display row.
extern const PallowenEventRecord* const kPallowenEventRows[11];

struct PallowenScheduleWindow {
  HostWindowEntry window{};
  uint8_t window_present = 0;
  SurfaceHandle sheet{}, canvas{}, strip{};
  uint8_t sheet_present = 0, canvas_present = 0, strip_present = 0;
  const PallowenEventRecord* pending_event = nullptr;
  const PallowenEventRecord* const* event_rows = kPallowenEventRows;
  uint32_t first_column = 0;
  int32_t current_column = -1;
  int32_t plan_column = -1;
  uint32_t last_blink = 0;
  // The away events (at most four a cell) and the bars.
  const PallowenAwayEvent* events = nullptr;
  size_t event_count = 0;
  uint8_t row_marker[kPallowenScheduleRows] = {};
  const PallowenScheduleBar* bars = nullptr;
  size_t bar_count = 0;
  uint8_t shown = 0;
  uint8_t blink_phase = 0;
};

// The status window: 640 x 64, its parts sheet and canvas; state 1 open.
struct PallowenStatusWindow {
  HostWindowEntry window{};
  uint8_t window_present = 0;
  SurfaceHandle parts{}, canvas{};
  uint8_t parts_present = 0, canvas_present = 0;
  uint8_t state = 0;
};

// The name entry screen.
struct PallowenNameCell {
  GfxRect normal{}, pressed{}, screen{};  // images in slot 1; place on the screen
  uint32_t code = 0;
  uint8_t radio = 0;
};
struct PallowenNameField {
  int32_t x = 0, y = 0;
  uint32_t cursor = 0, length = 0;
  uint32_t chars[5] = {};
};
struct PallowenNameState {
  SurfaceHandle kana{}, kanji{}, symbol{};
  uint8_t present[3] = {};
  PallowenNameField fields[2] = {{136, 408, 0, 0, {}}, {280, 408, 0, 0, {}}};
  uint32_t list_choice = 0, field_choice = 0, kanji_first_row = 0;
  int32_t last_x = 0, last_y = 0;
  int32_t pupil_x = 0, pupil_y = 0;
  struct {
    uint32_t index = 0, row = 0;
    uint8_t kind = 0;
  } pressed_item;
  uint8_t pressed = 0;
  uint8_t shown_list = 0;
  uint32_t frame_mark = 0;  // the tick of the last paced frame
  uint8_t done = 0;
};

// The scene viewer's hover state and unlocked marks.
struct PallowenViewerState {
  int32_t hovered_character = -1;
  int32_t hovered_thumbnail = -1;
  uint8_t unlocked[8] = {};
};
struct PallowenScene {
  std::string_view picture;
  uint16_t flag = 0;
  uint16_t number = 0;
};
struct PallowenCharacter {
  int32_t x = 0, y = 0;
  uint16_t unlock_flag = 0;
  const PallowenScene* scenes = nullptr;
  uint32_t scene_count = 0;
};
extern const PallowenCharacter kPallowenCharacters[8];
// The scene grid's palette (entries 10..245, {blue, green, red, spare}).
extern const uint8_t kPallowenSceneGridPalette[236 * 4];

struct PallowenPlanner {
  uint32_t time = 0;
  uint32_t day_type = 0;
  uint32_t step = 0;
  uint32_t last_tick = 0;
  uint8_t active = 0;
  uint8_t tick_phase = 0;
};

// The module data the Util handler keeps.
struct PallowenUtilState {
  uint8_t band_shown = 0;
  int32_t zoom_step[4] = {};  // dx, dy, dw, dh
  uint8_t staged_palette[1024] = {};
};

// The driver record: its first four words are the DriverPayloadHead every
// payload starts with (the allocator, the EngineServiceTable at word 2, the
// VM's link at word 3).
struct PallowenDriver {
  Allocator allocator{};
  EngineServiceTable* services = nullptr;
  VmDriverLink* vm_link = nullptr;
  PallowenExecutor* exec = nullptr;
  PallowenSlots slots{};
  // The band offset: the y of slot 0's display-offset rectangle.
  int32_t* band_offset = nullptr;
  float text_scale = 1.0f;
  uint8_t text_flag = 0;
  // The glyph hooks of the text output (text_hook_draw_glyph, _metrics).
  void* glyph_ctx = nullptr;
  Error (*draw_glyph)(void* ctx, int32_t x, int32_t y, uint32_t slot, uint32_t code) = nullptr;
  Result<uint32_t> (*glyph_advance)(void* ctx, uint32_t code, uint32_t bytes) = nullptr;
  // Draws a text at the text cursor (the module's text output).
  Error (*draw_text)(PallowenDriver& d, std::string_view text) = nullptr;
  // Animation sub-code 8: binds the animation module to the game.
  Error (*bind_animation)(PallowenDriver& d) = nullptr;
  PallowenUtilState util{};
  PallowenScheduleWindow schedule{};
  PallowenStatusWindow status{};
  PallowenPlanner planner{};
  PallowenNameState name{};
  PallowenViewerState viewer{};
  // The pending music and sound-effect names.
  struct {
    char music[33] = {};
    char effect[33] = {};
  } sound;
  int32_t music_offset = 0;  // added to every music volume (hundredths of dB)
  // The event presenter: busy while an event is shown; the VM's menu-state
  // word it clears and sets back (none: not kept).
  SaveBackend* save = nullptr;  // the save folder's files
  // The text output's pen (scaled layout only).
  struct {
    uint32_t x = 0;
    uint16_t y = 0;
    uint16_t last_cursor_x = 0, last_cursor_y = 0;
    uint8_t valid = 0;
  } pen;
  // The status band's presentation (sys_present_band); none: not drawn.
  Error (*present_band)(PallowenDriver& d) = nullptr;
  uint8_t event_busy = 0;
  int32_t* menu_state = nullptr;
  // The planner's clock step and the event presenter's update (their parts
  // answer an error naming themselves while they are not built).
  Error (*clock_step)(PallowenDriver& d) = nullptr;
  Error (*update_events)(PallowenDriver& d) = nullptr;
  // The volume settings (music, sound, voice; 0..191) and the levels the
  // start derived from them (hundredths of dB).
  uint32_t volumes[3] = {kPallowenVolumeFull, kPallowenVolumeFull, kPallowenVolumeFull};
  int32_t levels[3] = {};
};

// The slots of the module (pallowen_exec_command ...).
PallowenSlots pallowen_default_slots();

// Makes the record over the engine's services and an executor.
void pallowen_driver_init(PallowenDriver& d, Allocator a, EngineServiceTable* services,
                          PallowenExecutor* exec);
// Frees every surface and window the executor still owns.
void pallowen_executor_release(PallowenExecutor& x);

// ===========================================================================
// The slots
// ===========================================================================

Error pallowen_exec_command(PallowenExecutor& x, PallowenDriver& d, const PallowenCommand& c);
Error pallowen_exec_draw(PallowenExecutor& x, PallowenDriver& d, const PallowenDrawRequest& r);
Result<SurfaceHandle> pallowen_create_surface(PallowenExecutor& x, PallowenDriver& d, int32_t w,
                                              int32_t h, uint32_t flags, uint8_t site);
Error pallowen_create_window(PallowenExecutor& x, PallowenDriver& d,
                             const PallowenWindowRequest& r, HostWindowEntry* out);
Result<PixelView> pallowen_surface_lookup(PallowenExecutor& x, PallowenDriver& d,
                                          const SurfaceHandle& h);
Result<SDL_Surface*> pallowen_surface_resolve(PallowenExecutor& x, const SurfaceHandle& h);
Error pallowen_palette_set(PallowenExecutor& x, PallowenDriver& d, const uint8_t* target,
                           const uint8_t* list, uint32_t count, uint32_t duration,
                           const EffectProgress& progress);
Error pallowen_pixel_crossfade(PallowenExecutor& x, PallowenDriver& d, const PallowenCrossfade& r,
                               uint32_t duration, const EffectProgress& progress);
Error pallowen_palette_fade(PallowenExecutor& x, PallowenDriver& d, const uint8_t* colours,
                            uint32_t count, uint32_t duration, const EffectProgress& progress);
Result<uint8_t> pallowen_anim_running(PallowenExecutor& x, PallowenDriver& d, uint32_t slot);
Result<uint8_t> pallowen_state_query(PallowenExecutor& x, PallowenDriver& d, uint32_t slot);
Result<uint8_t> pallowen_main_window_focused(PallowenExecutor& x, PallowenDriver& d);
Result<uint8_t> pallowen_menu_hook(PallowenExecutor& x, PallowenDriver& d,
                                   const PopupMenuItem* items, size_t count);

// The animation host's palette-load hook: 236 colours {blue, red, green}
// from VM memory at `offset` into entries 10..245.
Error pallowen_palette_load(PallowenDriver& d, uint64_t offset);

// The start's volumes: each setting above 191 is cut to 191 (and kept so);
// level = round(setting / 191 x 6000) - 6000, sent to channels 0, 1 and 4.
Error pallowen_start_volumes(PallowenDriver& d);
// The start's sheets: the schedule sheet ("dialy.gpx", colour key 10), its
// canvas and strip, the status window's parts ("propitem.gpx") and canvas,
// the away events and bars. A missing picture warns (66, 68) and goes on.
Error pallowen_start_sheets(PallowenDriver& d);

// The two host windows: the schedule window (800 x 376, icon 1) and the
// status window (640 x 64, icon 2, the status site set); made hidden by the
// start, which keeps the window and sets `present`.
extern const PallowenWindowRequest kPallowenScheduleWindow;
extern const PallowenWindowRequest kPallowenStatusWindow;
Error pallowen_start_window(PallowenDriver& d, const PallowenWindowRequest& r, HostWindowEntry& out,
                            uint8_t& present);
// The start's frame pictures: "selwaku.gpx" into slot 5, "bll.gpx" into
// slot 0, the first 236 colours of each set through the command executor; a
// missing picture warns (59) and goes on.
Error pallowen_start_frames(PallowenDriver& d);

// The system menu's window requests. Shows or hides a host window (which 0
// the schedule window, 1 the status window); a shown window is presented.
Error pallowen_window_show(PallowenDriver& d, uint8_t which, bool show);
// The schedule window opened by the menu: the current column from its time
// marker, the first column (at most 136, even), then the sheet drawn.
Error pallowen_schedule_open(PallowenDriver& d, int32_t marker, uint32_t first_column);
// The status window opened by the menu: open, then its band drawn.
Error pallowen_status_open(PallowenDriver& d);
// Presents the status window's canvas while it is open.
Error pallowen_status_present(PallowenDriver& d);
// The status band (sys_present_band) over the status window's parts sheet
// and canvas, drawn through the drawing executor.
Error pallowen_present_band(PallowenDriver& d);

// The schedule column of (day type, time): 6 17:00..23:45 -> 0..27, 0 ->
// 28..123, 1 before 5:00 -> 124..143; -1 for none.
int32_t pallowen_schedule_column(uint32_t day_type, uint32_t time);
// The 4-bit flag n of VM memory (byte n / 2, high nibble for even n).
Result<uint8_t> pallowen_flag_read(const VmMemory& m, uint32_t n);
Error pallowen_flag_or(VmMemory& m, uint32_t n, uint8_t value);
Error pallowen_schedule_set(PallowenDriver& d, uint32_t location, uint32_t day_type, uint32_t time,
                            uint32_t value);
Error pallowen_schedule_current_slot(PallowenDriver& d);
Error pallowen_schedule_draw_slot(PallowenDriver& d, uint32_t day_type, uint32_t time);
Error pallowen_schedule_window_draw(PallowenDriver& d);
Error pallowen_schedule_window_update(PallowenDriver& d);
// The column marks: which 0 current time, 1 plan; draw or clear.
Error pallowen_schedule_mark(PallowenDriver& d, uint8_t which, bool draw);
// The 88 x 48 time box from pieces of slot 4.
Error pallowen_draw_schedule_box(PallowenDriver& d, uint32_t day_type, uint32_t time, int32_t x,
                                 int32_t y, uint32_t slot);
// Fills the window's away events and row markers from a table; a fifth
// event in a cell warns (69) and is left out.
Error pallowen_init_away_events(PallowenDriver& d, const PallowenAwayEvent* events, size_t count);
// The sheet's header piece of an absolute column (warns 64 past 143).
struct PallowenPiece {
  int32_t x = 0, y = 0;
};
Result<PallowenPiece> pallowen_header_piece(PallowenDriver& d, uint32_t column);
// The sheet row of a schedule value's cell; -1 for values of 8 and more.
int32_t pallowen_cell_y(uint32_t value);

// The schedule window's input: a press at window (x, y) leaves the event of
// its cell pending (none for an empty cell; outside the cells nothing);
// a scroll by two columns (direction 1 forward).
void pallowen_hit_test(PallowenDriver& d, int32_t x, int32_t y);
Error pallowen_schedule_scroll(PallowenDriver& d, uint8_t direction);
// The planner's clock: while active with boxes placed, once more than 999 ms
// passed, the boxes disappear or appear.
Error pallowen_clock_tick(PallowenDriver& d);

// Util 18, and the erasing of a name field's cursor (four fills of 42).
Error pallowen_util_name_input(PallowenDriver& d);
Error pallowen_name_erase_cursor(PallowenDriver& d, const PallowenNameField& f);

// Fades the palette toward a VM-layout palette (256 x {blue, green, red,
// spare}): entries 10..25 while system variable 69 is 0, 26..41 with flag
// bit 0, and 42..245, over (system variable 13) x 16 ms.
Error pallowen_palette_crossfade(PallowenDriver& d, const uint8_t* target, uint32_t flag);

// Loads a picture onto a slot and its palette entries 10..245 into the VM
// palette; a missing picture reports `missing_kind` and answers the hook's
// code with *found 0.
// `palette_min`: the palette bytes the picture must have; `rect`, when
// given, receives the picture's position and size.
struct PallowenImageRect {
  int32_t x = 0, y = 0, w = 0, h = 0;
};
Error pallowen_load_image(PallowenDriver& d, std::string_view name, uint32_t slot,
                          uint16_t missing_kind, bool* found, uint64_t palette_min = 1024,
                          PallowenImageRect* rect = nullptr);
// The scene viewer: Util 14, 15 and 17.
Error pallowen_util_char_select(PallowenDriver& d);
Error pallowen_util_scene_select(PallowenDriver& d, uint32_t load_grid);
Error pallowen_util_zoom_out(PallowenDriver& d);

// The statement set: kinds 50..71 with their operands (56 and 57 have
// none and run as text statements); InvalidPallowenStatement otherwise.
Error pallowen_exec_statement(PallowenDriver& d, uint8_t kind, VmParams& p);
// Steps the engine palette one unit a channel toward a VM-layout palette,
// up to 256 times (Shift cuts it short while system variable 19 is 0).
Error pallowen_crossfade_steps(PallowenDriver& d, const uint8_t* target);
// The larger statements: load and save, the script menus, the movies.
Error pallowen_stmt_load(PallowenDriver& d, VmParams& p);
Error pallowen_stmt_save(PallowenDriver& d, VmParams& p);
Error pallowen_stmt_menuexec(PallowenDriver& d, VmParams& p);
Error pallowen_play_movie(PallowenDriver& d, std::string_view name);

// One movie frame: H rows of W pixels decoded into an 8-bit surface at
// (x, y) over what is there; MovieRowOverflow, TruncatedMovie and
// InvalidMovieBackreference for bad data.
struct PallowenMovieTarget {
  uint8_t* pixels = nullptr;
  uint64_t size = 0;
  int64_t pitch = 0;
  int32_t x = 0, y = 0;
};
Error pallowen_movie_decode_frame(const uint8_t* data, size_t length, uint32_t width,
                                  uint32_t height, const PallowenMovieTarget& t);
// The falling pixels of Util 23: one entry per pixel of a 640 x 480 picture
// in row order; a frame draws every entry whose row is on the picture and
// whose source pixel is not colour 10, then moves it.
struct PallowenDrop {
  int16_t row = 0;
  int16_t speed = 0;
};
inline constexpr size_t kPallowenDrops = 640 * 480;
void pallowen_pixel_drop_init(PallowenDrop* drops, uint16_t* seed);
// screen: 8-bit, at least 640 x 480; source: 8-bit, 479 x pitch + 640 bytes.
Error pallowen_pixel_drop_frame(PallowenDrop* drops, const PixelView& screen, const PixelView& source,
                                uint32_t m, uint16_t* seed);

// The event presenter of the update hook: the pending event, then the
// schedule window's clock blink.
Error pallowen_update_events(PallowenDriver& d);

// The text output: draws a text (cut at its first zero byte) at the text
// cursor on `dst_surface`; the message window's clear, commit and band
// restore.
Error pallowen_draw_text(PallowenDriver& d, std::string_view text);
Error pallowen_clear_text_window(PallowenDriver& d);
Error pallowen_commit_message(PallowenDriver& d);
Error pallowen_restore_message_band(PallowenDriver& d);

// The status window before a menu and for Util 7: refreshed while the day
// and time are valid, else closed with "se03.wav".
Error pallowen_status_window_update(PallowenDriver& d);

// Util 1 and 3.
Error pallowen_util_plan(PallowenDriver& d, uint32_t function);
Error pallowen_util_update_schedule(PallowenDriver& d, VmParams& p, std::string_view name);

// ===========================================================================
// Util calls
// ===========================================================================

// The descriptor row's handler slot (payload: the PallowenDriver).
Error pallowen_util_call(void* payload, uint32_t n, VmParams& p);

// A number parameter under the Util's name: a missing one is reported and
// reads 0, a string fails the call.
Result<uint32_t> pallowen_param_number(PallowenDriver& d, VmParams& p, uint32_t i,
                                       std::string_view name);

// The zoom of a slot's rectangle out to the whole screen (Util 10, the
// scene viewer and the event pictures).
Error pallowen_zoom(PallowenDriver& d, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t slot);
// A 640 x 480 RGB24 copy of a slot, owned by the module (free: draw type 7).
Result<SurfaceHandle> pallowen_copy_surface(PallowenDriver& d, uint32_t slot);

// The name drawn by the credits for lines other than 0 and 2.
inline constexpr std::array<uint8_t, 9> kPallowenCreditName = {0x81, 0x96, 0x81, 0x96, 0x20,
                                                               0x81, 0x96, 0x81, 0x96};

// The descriptor row's hooks of the system menu: the event hook, the host's
// game menu and the settings mirror (state: the game's GameDriverState).
InputEventAnswer pallowen_event_hook(GameDriverState& d, const SDL_Event& e);
GameMenuAnswer pallowen_game_menu(GameDriverState& d);
void pallowen_settings_mirror(GameDriverState& d);

using PallowenUtilNames = std::array<std::string_view, 601>;
extern const PallowenUtilNames kUtilNamesPallowen;

// The menu window and the fixed variables as the campaign trace's snapshot
// shows them.
void pallowen_snapshot(const VmMemory& m, SnapshotMenuUi& menu, SnapshotPallowen& vars);

}  // namespace kz3
