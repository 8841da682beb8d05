// gfx/gfx.h: the graphics context (GfxContext) through which the normal engine
// draws: 24 surface slots, the display surface and texture, four overlays,
// the palette, presentation with its pacing, the surface operations, the
// colour effects and fades, screenshots and the engine command executor.
// SDL surfaces are used directly on the engine thread; windows, renderers and
// textures only through the platform facade.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <ctime>

#include "core/alloc.h"
#include "core/diag_gfx_text.h"
#include "core/error.h"
#include "platform/platform_context.h"
#include "rows/game_descriptor.h"

struct SDL_Surface;
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace kz3 {

struct CgImage;
struct ReplaceOps;

// SDL_Rect's layout.
struct GfxRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
};
struct GfxPoint {
  int32_t x = 0;
  int32_t y = 0;
};

inline constexpr uint32_t kGfxSlotCount = 24;
inline constexpr uint32_t kGfxTextSlots = 16;  // slots with tracked text boxes
inline constexpr uint32_t kGfxOverlayCount = 4;

// The game's graphics configuration: the surface table of the engine record
// (depth, 24 slot sizes, window size, shadow-plane flag).
using GfxConfig = GameSurfaceConfig;

// A hook: called only while enabled, with its context first.
template <class Fn>
struct GfxHook {
  void* ctx = nullptr;
  Fn fn = nullptr;
  uint8_t enabled = 0;
};
using GfxCallHookFn = Error (*)(void* ctx);
using GfxQuitHookFn = bool (*)(void* ctx);
using GfxTextHookFn = Error (*)(void* ctx, const char* text, size_t len);

// The ten words set-up hands to gfx_init: the platform context and its
// services in order. Every slot is required.
struct EngineServices {
  PlatformContext* platform = nullptr;
  void (*report_diagnostic)(PlatformContext& c, const PlatformDiagnostic& d) = nullptr;
  Error (*report_text_diagnostic)(PlatformContext& c, const GfxTextDiagnostic& d) = nullptr;
  void (*log_line)(PlatformContext& c, const char* text, uint64_t len) = nullptr;
  void (*log_line_flush)(PlatformContext& c, const char* text, uint64_t len) = nullptr;
  Error (*pump_host)(PlatformContext& c) = nullptr;
  uint32_t (*get_ticks)(PlatformContext& c) = nullptr;
  uint32_t (*get_ticks_2)(PlatformContext& c) = nullptr;
  Error (*wait_frame)(PlatformContext& c, uint32_t* mark, uint32_t interval) = nullptr;
  Error (*sleep)(PlatformContext& c, uint32_t ms) = nullptr;
};

// The landed platform services of `c`, in the order above.
EngineServices gfx_engine_services(PlatformContext& c);

// The glyph boxes of slots 0..15 as the text layout tracking keeps them. The
// tracking owns the boxes and its lock; graphics takes the lock once per
// operation. `stage` collects (take = 0: copies; 1: removes) the boxes of
// `slot` whose centre lies in the rectangle (edges included) into staging
// list `list` (0 or 1), moved by (dx, dy); `commit` appends a staging list to
// a slot (at most 2,048 boxes per slot) and empties it, answering whether any
// was appended; `remove_covered` answers whether any box was removed;
// `rebuild` republishes the layout of slot 0.
struct GfxTextTracking {
  void* ctx = nullptr;
  void (*lock)(void* ctx) = nullptr;
  void (*unlock)(void* ctx) = nullptr;
  void (*stage)(void* ctx, uint8_t list, uint32_t slot, GfxRect r, int32_t dx,
                int32_t dy, uint8_t take) = nullptr;
  bool (*commit)(void* ctx, uint8_t list, uint32_t slot) = nullptr;
  bool (*remove_covered)(void* ctx, uint32_t slot, GfxRect r) = nullptr;
  void (*rebuild)(void* ctx) = nullptr;
};

struct SurfaceSlot {
  SDL_Surface* surface = nullptr;
  uint8_t* shadow = nullptr;  // width x height coverage bytes, or none
  uint64_t shadow_len = 0;
  GfxRect view{};
  GfxRect zoom{};
  GfxRect dirty{};
  uint8_t zoom_flag = 0;
  uint8_t dirty_flag = 0;
};

struct GfxOverlay {
  SDL_Surface* surface = nullptr;
  uint8_t visible = 0;  // bit 0
};

// 256 entries {red, green, blue, alpha}: SDL_Color's layout.
struct GfxColor {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;
};
struct Palette {
  GfxColor entries[256]{};
};

struct GfxContext {
  GfxHook<GfxCallHookFn> present_hook{};
  EngineServices services{};
  GfxHook<GfxQuitHookFn> quit_hook{};
  double transition_speed = 1.0;
  GfxHook<GfxTextHookFn> fatal_hook{};
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  GfxHook<GfxCallHookFn> update_hook{};
  SurfaceSlot slots[kGfxSlotCount]{};
  // Zeroed blocks behind the slots' pixels: one a slot, or, where a large
  // block is cleared only where touched, slot 0's and one for the others.
  struct PixelBlock {
    uint8_t* data = nullptr;
    size_t size = 0;
  } slot_pixels[kGfxSlotCount]{};
  GfxOverlay overlays[kGfxOverlayCount]{};
  GfxHook<GfxTextHookFn> notice_hook{};
  SDL_Surface* display = nullptr;
  SDL_Surface* scaled = nullptr;
  SDL_Texture* texture = nullptr;
  Allocator allocator{};
  uint32_t window_id = 0;
  uint32_t min_present_interval = 0;
  uint32_t last_present = 0;
  uint8_t has_last_present = 0;
  uint32_t frame_rate_limit = 0;
  uint32_t last_paced_present = 0;
  uint8_t has_last_paced_present = 0;
  // The frame period of the last paced wait frame (gfx_pace_wait_frame).
  uint64_t last_wait_period = 0;
  uint8_t has_last_wait_period = 0;
  uint32_t subsystems = 0;
  uint32_t screen_slot = 0;
  uint32_t screen_width = 0;
  uint32_t screen_height = 0;
  GfxConfig config{};
  Palette palette{};
  uint8_t initialised = 0;
  uint8_t display_hidden = 0;
  // The text layout tracking (absent: no boxes are tracked).
  GfxTextTracking text{};
};

// ---- Graphics context ------------------------------------------------------

// Builds the context into `out` (which must be zeroed or freshly made).
// Nothing is left behind on failure.
Error gfx_init(GfxContext& out, Allocator a, const EngineServices& services,
               const GfxConfig& config, std::string_view title, bool has_title,
               double transition_speed, bool init_controllers);
// Frees slots, overlays, texture, surfaces, renderer and window, quits the
// started subsystems. Safe on a zeroed or torn-down context.
void gfx_teardown(GfxContext& c);

Error gfx_create_texture(GfxContext& c, SDL_Texture** out);
// 0 for a result of 0 or more; otherwise the reported failure of `site`.
Error gfx_check_sdl(GfxContext& c, uint8_t site, int32_t result);
// Reports SDL's current error at `site`; its answer, FatalExitReturned for 0.
Error gfx_report_sdl(GfxContext& c, uint8_t site);
// The graphics errors of category 3 (kind 0 takes the operation's name, kind
// 1 a slot number).
Error gfx_report_bpp(GfxContext& c, uint8_t kind, std::string_view name);
Error gfx_report_surface_number(GfxContext& c, uint32_t slot);
void gfx_warn(GfxContext& c, const PlatformDiagnostic& d);

// The invalid-surface rule: slot `n`, or slot 0 after the warning; null
// with InvalidSurface when slot 0 is empty too.
SurfaceSlot* gfx_get_surface(GfxContext& c, uint32_t n, Error* error);
Error gfx_set_screen_surface(GfxContext& c, uint32_t slot);
// Dirty flag set and the rectangle united into the dirty rectangle.
void gfx_mark_dirty(SurfaceSlot& s, GfxRect r);
// Dirty flag set and the dirty rectangle replaced by the view rectangle.
void gfx_mark_full(SurfaceSlot& s);

// ---- Presentation and pacing -----------------------------------------------

struct GfxRenderSites {
  uint8_t clear_site = 0;
  uint8_t first_site = 0;
  uint8_t first_allowed = 0;
  uint8_t second_site = 0;
  uint8_t second_allowed = 0;
  uint8_t present_hook = 0;
};

Error gfx_update(GfxContext& c);
Error gfx_update_if_dirty(GfxContext& c);
Error gfx_update_paced(GfxContext& c);
Error gfx_render_display(GfxContext& c, SDL_Texture* first, SDL_Texture* second,
                         const GfxRenderSites& sites);
// The one pacing rule: whether a frame may be drawn at `now` with limit f
// and the stored last paced time; a drawn frame stores `now`.
bool gfx_pace_frame(GfxContext& c, uint32_t now);
// The main loop's present request (request kind 8).
Error gfx_present_request(GfxContext& c);
// Paces one frame of a loop that runs engine frames while it waits for the
// player: time is cut into frame periods of the frame-rate limit (60 a
// second without one), and a second frame within one period sleeps until
// the next begins, so a wait of N periods runs about N frames.
Error gfx_pace_wait_frame(GfxContext& c);

// The native tactics runtime's frame.
struct GfxIndexedFrame {
  const uint8_t* pixels = nullptr;
  uint64_t pixels_len = 0;
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t pitch = 0;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  uint32_t* output = nullptr;
  uint64_t output_len = 0;  // in pixels
  uint8_t palette[256][4]{};  // {blue, green, red, reserved}
  uint8_t dirty = 0;
  uint8_t video_ready = 0;
};
Error gfx_present_indexed_frame(GfxIndexedFrame& f, bool force);

// The legacy-platform interpreter's frame.
struct GfxClassicMachine {
  const uint8_t* pixels = nullptr;
  uint64_t pixels_len = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t palette16[16]{};
  uint32_t palette256[256]{};
  uint8_t brightness = 15;
  uint8_t colour_mode = 0;  // 1: 256 colours
  uint8_t scale_512 = 0;
  uint8_t line_double = 0;
  bool operator==(const GfxClassicMachine&) const = default;
};
struct GfxClassicFrame {
  uint32_t* output = nullptr;
  uint64_t output_len = 0;  // in bytes
  GfxClassicMachine* machine = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  uint32_t output_width = 0;
  uint8_t dirty = 0;
  // 1: the output buffer and the texture already hold this very picture
  // (the caller saw the same planes and palettes at its last present, and
  // nothing has asked for a new frame since): the present skips the
  // expansion and the upload.
  uint8_t unchanged = 0;
  uint32_t last_present = 0;
};
struct GfxClassicResult {
  uint32_t tick = 0;
  Error error = Error::None;
};
// Fills the output buffer by the machine's rules; InvalidPixelStorage for a
// screen or output buffer too short for the rules. Draws nothing then.
Error gfx_classic_fill(GfxClassicFrame& f);
GfxClassicResult gfx_present_classic_frame(GfxClassicFrame& f);

// A record of host textures and the arrays that belong to them.
struct HostTextureHandle {
  uint8_t handle[16]{};
  uint8_t present = 0;
};
struct HostTextureEntries {
  void* entries = nullptr;
  size_t count = 0;
  size_t entry_size = 0;
};
struct HostTextureSet {
  HostTextureHandle textures[3]{};
  HostTextureEntries first{};
  HostTextureEntries* records = nullptr;  // each owns an array of entries
  size_t record_count = 0;
  HostTextureEntries last{};
};
struct HostTextureOps {
  void* ctx = nullptr;
  Allocator allocator{};
  // A request of kind 7 carrying the handle.
  Error (*destroy)(void* ctx, const uint8_t handle[16]) = nullptr;
};
Error platform_textures_release(HostTextureSet& set, const HostTextureOps& host);

// ---- Surface operations ----------------------------------------------------

struct PixelView {
  uint8_t* pixels = nullptr;
  uint64_t size = 0;
  int32_t pitch = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t bpp = 0;  // bytes per pixel
};
struct PixelViewResult {
  PixelView view{};
  Error error = Error::None;
};
PixelViewResult gfx_pixel_view_from_surface(SDL_Surface* s);
PixelViewResult gfx_pixel_view_init(uint8_t* pixels, uint64_t len, int32_t width,
                                    int32_t height, int32_t pitch, uint8_t bpp);

struct GfxRgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
};
// Decodes a script colour by depth; "Invalid bpp for <name>" otherwise.
Error gfx_decode_direct(GfxContext& c, uint32_t v, std::string_view name, GfxRgb* out);

Error gfx_clip_copy(int32_t src_w, int32_t src_h, int32_t dst_w, int32_t dst_h,
                    GfxRect* r, GfxPoint* d, bool* any);
Error gfx_clip_rect(int32_t w, int32_t h, GfxRect* r, bool* any);
Error gfx_lock_surface(GfxContext& c, SDL_Surface* s, uint8_t site, bool* locked);

Error gfx_copy(GfxContext& c, uint32_t src, GfxRect r, uint32_t dst, GfxPoint p);
Error gfx_copy_masked(GfxContext& c, uint32_t src, GfxRect r, uint32_t dst,
                      GfxPoint p, uint32_t mask);
Error gfx_compose(GfxContext& c, uint32_t fg, GfxRect r, uint32_t bg,
                  GfxPoint bg_point, uint32_t dst, GfxPoint p, uint32_t mask);
Error gfx_copy_swap(GfxContext& c, uint32_t a, GfxRect r, uint32_t b, GfxPoint p);
Error gfx_fill(GfxContext& c, uint32_t slot, GfxRect r, uint32_t colour);
Error gfx_blend(GfxContext& c, uint32_t src, GfxRect r, uint32_t dst, GfxPoint p,
                uint8_t alpha);
struct GfxMaskBlend {
  GfxRect rect{};
  uint32_t src = 0;  // A
  GfxPoint point{};
  uint32_t dst = 0;  // C
};
Error gfx_blend_with_mask_color_to(GfxContext& c, const GfxMaskBlend& m,
                                   uint32_t background, uint8_t variant);
Error gfx_get_overlay(GfxContext& c, uint32_t n, SDL_Surface** out);
Error gfx_copy_surface(GfxContext& c, SDL_Surface* src, GfxRect r, SDL_Surface* dst,
                       GfxPoint p);
Error gfx_copy_masked_surface(GfxContext& c, SDL_Surface* src, GfxRect r,
                              SDL_Surface* dst, GfxPoint p, uint32_t mask,
                              uint8_t threshold, bool threshold_flag);
struct GfxSurfacePair {
  SDL_Surface* src = nullptr;
  SDL_Surface* dst = nullptr;
};
Error gfx_swap_surfaces(const GfxSurfacePair& pair, GfxRect r, GfxPoint p);
Error gfx_view_swap_rect(const PixelView& a, const PixelView& b, GfxRect r, GfxPoint p);
void gfx_copy_text_layout(GfxContext& c, uint32_t src, GfxRect r, uint32_t dst,
                          GfxPoint p, bool keep);

// ivra's status panel (slot 5 from the parts slots 8 and 3).
struct GfxPanelState {
  uint8_t flags = 0;  // bits 0x08, 0x10, 0x20, 0x40 choose alternatives
  uint32_t selection = 0;
};
Error gfx_panel_draw_small(GfxContext& c, GfxPanelState& s, uint32_t i, bool frame,
                           uint32_t mask);
Error gfx_panel_draw_row(GfxContext& c, GfxPanelState& s, uint32_t i, bool frame,
                         uint32_t mask);
Error gfx_panel_draw_large(GfxContext& c, GfxPanelState& s, uint32_t i, bool frame,
                           uint32_t mask);
Error gfx_panel_draw_column(GfxContext& c, GfxPanelState& s, uint32_t i, bool frame,
                            uint32_t mask);

// ---- Colour swaps, masked blends, CG drawing, mask-view blend -------------

Error gfx_swap_colors(GfxContext& c, uint32_t slot, GfxRect r, uint32_t a, uint32_t b);
Error gfx_blend_masked(GfxContext& c, uint32_t src, GfxRect r, uint32_t dst,
                       GfxPoint p, const uint8_t* mask, uint64_t mask_len);
Error gfx_draw_cg(GfxContext& c, uint32_t slot, const CgImage& image);
Error gfx_invert_colors(GfxContext& c, uint32_t slot, GfxRect r);
struct GfxBlendViewResult {
  bool done = false;
  Error error = Error::None;
};
// Mixes views 1 and 2 into view 3 under a byte mask of rows `mask_stride`
// bytes long: rectangle row i and column j read mask byte
// (y + i) x stride + x + j; 0 takes view 1, 8 and above view 2, 1..7 the
// weights 32q - 15 and 272 - 32q (>> 8). 24-bit views only (InvalidBpp);
// a rectangle that does not fit every view draws nothing (not done, no
// error); a mask short of the last row's last byte answers InvalidMask.
GfxBlendViewResult gfx_blend_masked_view(const PixelView& v1, GfxRect r,
                                         const PixelView& v2, GfxPoint p2,
                                         const PixelView& v3, GfxPoint p3,
                                         uint64_t mask_stride,
                                         std::span<const uint8_t> mask);

// ---- Surface service adapters ----------------------------------------------

struct GfxSurfaceInfo {
  SDL_Surface* surface = nullptr;
  PixelView view{};
  uint8_t must_lock = 0;
  Error error = Error::None;
};
GfxSurfaceInfo gfx_service_get_surface(GfxContext& c, uint32_t slot);
Error gfx_service_lock_surface(GfxContext& c, SDL_Surface* s, bool when_needed);
Error gfx_service_lock(GfxContext& c, SDL_Surface* s);
Error gfx_service_unlock_surface(SDL_Surface* s);
Error gfx_service_surface_rect(GfxContext& c, uint32_t slot);
Error gfx_service_clear_surface(GfxContext& c, SDL_Surface* s);

// The record behind both tables: the context and the forward function.
struct GfxServiceRecord {
  GfxContext* gfx = nullptr;
  void* forward_ctx = nullptr;
  Error (*forward)(void* ctx, uint64_t a, uint64_t b, uint64_t c, uint64_t d,
                   uint64_t e) = nullptr;
};
Error gfx_service_forward(GfxServiceRecord* r, uint64_t a, uint64_t b, uint64_t c,
                          uint64_t d, uint64_t e);
struct SurfaceServiceTableA {
  GfxServiceRecord* context;
  void* context2;
  Error (*forward)(GfxServiceRecord*, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
  GfxSurfaceInfo (*get_surface)(GfxServiceRecord*, uint32_t slot);
  Error (*lock)(GfxServiceRecord*, SDL_Surface* s, bool when_needed);
  Error (*unlock)(GfxServiceRecord*, SDL_Surface* s);
  Error (*mark_dirty)(GfxServiceRecord*, uint32_t slot);
};
struct SurfaceServiceTableB {
  GfxServiceRecord* context;
  GfxSurfaceInfo (*get_surface)(GfxServiceRecord*, uint32_t slot);
  Error (*clear)(GfxServiceRecord*, SDL_Surface* s);
  Error (*lock)(GfxServiceRecord*, SDL_Surface* s);
  Error (*unlock)(GfxServiceRecord*, SDL_Surface* s);
  Error (*mark_dirty)(GfxServiceRecord*, uint32_t slot);
  Error (*forward)(GfxServiceRecord*, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
};
SurfaceServiceTableA gfx_surface_services_a(GfxServiceRecord* r);
SurfaceServiceTableB gfx_surface_services_b(GfxServiceRecord* r);

struct GfxPixelViewAnswer {
  PixelView view{};
  Error error = Error::None;
};
GfxPixelViewAnswer platform_svc_get_surface(PlatformContext& pc, GfxContext& c,
                                            uint32_t slot);
// The image writer of the platform context: (ctx, path, image, written).
struct GfxImageWriter {
  void* ctx = nullptr;
  Error (*write)(void* ctx, std::string_view path, const CgImage& image,
                 bool* written) = nullptr;
};
Error platform_svc_save_surface(PlatformContext& pc, GfxContext& c, uint32_t slot,
                                std::string_view path, const GfxImageWriter& writer);

// What the Engine's service slots do with its graphics context: after a new
// frame-rate limit, the last paced present is forgotten; the screen slot
// marked dirty over its view; gfx_update_if_dirty once the context is set up.
void gfx_reset_pacing(GfxContext& c);
void gfx_mark_screen_dirty(GfxContext& c);
Error gfx_present_if_dirty(GfxContext& c);

// The quit question: the context's quit hook when enabled, else SDL's quit
// box (platform_quit_box; warning kind 0 when it cannot be shown).
bool gfx_confirm_quit(GfxContext& c);

// Fills the PlatformGfx seam: window, renderer, invalidate, screen size,
// image copy and release, with `c` as context; the quit and fatal overrides
// use the context's quit and fatal hooks when enabled and SDL's message boxes
// otherwise.
void gfx_platform_seam(GfxContext& c, PlatformGfx* out);

// ---- Screenshots ------------------------------------------------------------

// Where screenshots go and how the time is read (tests fix the clock).
struct GfxScreenshotTarget {
  int save_dir = -1;  // the Engine's save-folder handle; -1: none
  Allocator allocator{};
  Error (*local_time)(void* ctx, tm* out) = nullptr;  // null: the system's
  void* time_ctx = nullptr;
  const ReplaceOps* replace_ops = nullptr;  // null: the real system calls
  GfxContext* gfx = nullptr;
};
inline constexpr uint32_t kScreenshotSuffixLimit = 100;

Error gfx_screenshot_path(GfxScreenshotTarget& t, char* buffer, size_t size);
Result<CgImage*> gfx_surface_copy_pixels(GfxContext& c, SDL_Surface* s);
// Writes `image` as PNG to `path` ("Screenshots/<name>.png", or a single
// name) beneath the save folder through AtomicFile. With replace clear, an
// existing name moves on to "_1", "_2", ... and `final_path` receives the
// name used. libpng's errors and warnings are printed ("libpng error: ...")
// through the platform context of `t.gfx`; a failed encoding leaves no file
// and its libpng error is the failure text.
struct GfxWriteOutcome {
  bool written = false;
  char failure[128] = {};  // a failure text when not written
  char final_path[1024] = {};
};
Error gfx_write_png_in_save_dir(GfxScreenshotTarget& t, std::string_view path,
                                const CgImage& image, bool replace,
                                GfxWriteOutcome* out);
// The hooks' folder and write steps (ctx: the GfxScreenshotTarget): the
// folder is made (0700) beneath the save folder and opened without following
// a link; a failure is a text for the warning, not an error.
Error gfx_screenshot_mkdir(void* ctx, const char* path, ShotText* failure);
Error gfx_screenshot_write(void* ctx, const char* path, void* image, ShotText* failure,
                           ShotText* written);
// The platform context's image writer over the same helper (replacing).
GfxImageWriter gfx_save_dir_image_writer(GfxScreenshotTarget& t);
// The three ScreenshotHooks over `t`.
ScreenshotHooks gfx_screenshot_hooks(GfxScreenshotTarget& t);

// ---- Palette and display fades --------------------------------------------

struct EffectProgressAnswer {
  Error error = Error::None;
  uint8_t cont = 1;
};
struct EffectProgress {
  void* ctx = nullptr;
  EffectProgressAnswer (*fn)(void* ctx, float t) = nullptr;
  uint8_t enabled = 0;
};

Error gfx_update_palette(GfxContext& c, uint32_t first, uint32_t count);
Error gfx_palette_set(GfxContext& c, const uint8_t* bytes, uint64_t len,
                      uint32_t first, uint32_t count);
Error gfx_palette_set_and_update(GfxContext& c, const uint8_t* bytes, uint64_t len,
                                 uint32_t first, uint32_t count);
Error gfx_palette_fade_range(GfxContext& c, const Palette& target, uint32_t first,
                             uint32_t count, uint32_t duration);
Error gfx_palette_fade_entries(GfxContext& c, const Palette& target,
                               const Palette& from, const uint8_t* list,
                               uint32_t count, uint32_t highest, uint32_t duration,
                               const EffectProgress& progress);
Error gfx_display_hide(GfxContext& c, uint32_t colour);
Error gfx_display_unhide(GfxContext& c);
Error gfx_display_fade_out(GfxContext& c, uint32_t colour, uint32_t duration,
                           const EffectProgress& progress);
Error gfx_display_fade_in(GfxContext& c, uint32_t duration,
                          const EffectProgress& progress);
// The alpha step of the display fades; InvalidTiming for none.
Error gfx_display_fade_step(uint32_t duration, double speed, int32_t* step);

// The text colour fields of the FontState that command 16 sets.
struct GfxTextColours {
  uint32_t shadow_index = 0;
  uint32_t text_index = 0;
  uint8_t outline[4]{};
  uint8_t text[4]{};
};
void gfx_set_text_colors(GfxContext& c, GfxTextColours& f, uint32_t background,
                         uint32_t foreground);

}  // namespace kz3
