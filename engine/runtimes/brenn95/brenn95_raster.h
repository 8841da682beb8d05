// runtimes/brenn95/brenn95_raster.h: the brenn95 runtime's indexed raster
// (the sixteen surface slots, copies, fills and glyph cells), its bitmaps,
// the palette with its fades, the fonts and the text output.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/alloc.h"
#include "core/error.h"
#include "gfx/gfx.h"
#include "runtimes/brenn95/brenn95_sizes.h"
#include "vm/mes_helpers.h"

typedef struct _TTF_Font TTF_Font;

namespace kz3 {

struct Brenn95Runtime;

// --- Indexed raster -------------------------------------------------------------------

struct Brenn95Surface {
  uint8_t* pixels = nullptr;
  uint64_t length = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
};

struct Brenn95Rect {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct Brenn95GlyphRequest {
  uint32_t cell_width = 0;
  uint32_t cell_height = 0;
  uint16_t code = 0;  // a single byte, or lead | trail << 8
  uint8_t double_byte = 0;
};

// One byte a pixel, 1 ink, 0 background, row by row.
struct Brenn95GlyphMask {
  const uint8_t* bytes = nullptr;
  uint64_t length = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
};

// A character cell for brenn95_draw_glyph.
struct Brenn95GlyphCell {
  uint32_t x = 0;
  uint32_t cell_width = 0;
  uint32_t cell_height = 0;
  uint32_t character = 0;  // bits 0-15 the code, bit 16 double-byte
  uint16_t attributes = 0;  // the low byte is the colour
  uint16_t surface = 0;
  uint16_t y = 0;
  uint8_t classes = 0;  // bit 3 no horizontal thickening, bit 7 no vertical
};

// The raster's host operations; `host` is their context (the runtime).
struct Brenn95RasterHost {
  void* host = nullptr;
  Result<Brenn95GlyphMask> (*rasterize_glyph)(void* host, const Brenn95GlyphRequest& r) = nullptr;
  Error (*present)(void* host, const Brenn95Surface& s, uint8_t top_down, const uint8_t* palette,
                   Brenn95Rect r) = nullptr;
  Error (*apply_palette)(void* host, const uint8_t* palette) = nullptr;
  void (*stop_animation)(void* host) = nullptr;
  uint32_t (*now_ms)(void* host) = nullptr;
  Error (*wait_since)(void* host, uint32_t start, uint32_t ms) = nullptr;
  Result<bool> (*step_then_shift)(void* host) = nullptr;
};

struct Brenn95TextHost;
struct Brenn95Raster {
  Allocator allocator{};
  std::span<uint8_t> guest;
  Brenn95TextHost* text_host = nullptr;
  Brenn95RasterHost ops{};
  Brenn95Surface surfaces[kBrenn95SurfaceCount]{};
  uint16_t displayed = 0;
  uint8_t present[kBrenn95SurfaceCount] = {};
  uint8_t top_down[kBrenn95SurfaceCount] = {};
  uint8_t key_colour = 0;
  uint8_t key_on_screen = 1;
  uint8_t applied_palette[kBrenn95PaletteBytes] = {};  // blue, red, green, 0
  uint8_t palette_applied = 0;
};

Error brenn95_create_surface_slot(Brenn95Raster& r, uint32_t n, uint32_t width, int32_t height);
Error brenn95_free_surface_slot(Brenn95Raster& r, uint32_t n);
void brenn95_raster_free(Brenn95Raster* r);
Result<Brenn95Surface> brenn95_surface_descriptor(const Brenn95Raster& r, uint32_t n);
Error brenn95_raster_copy(const Brenn95Surface& src, Brenn95Rect rect, const Brenn95Surface& dst,
                          uint32_t x, uint32_t y, std::optional<uint8_t> key);
Error brenn95_present_slot_rect(Brenn95Raster& r, uint32_t surface, Brenn95Rect rect);
Error brenn95_slot_copy(Brenn95Raster& r, uint32_t src, Brenn95Rect rect, uint32_t dst,
                        uint32_t x, uint32_t y, bool keyed);
Error brenn95_slot_exchange(Brenn95Raster& r, uint32_t src, Brenn95Rect rect, uint32_t dst,
                            uint32_t x, uint32_t y, bool keyed);
Error brenn95_slot_fill(Brenn95Raster& r, uint32_t surface, Brenn95Rect rect, uint8_t colour);
struct Brenn95CornerFill {
  int32_t x1 = 0;
  int32_t x2 = 0;
  uint16_t y1 = 0;
  uint16_t y2 = 0;
  uint16_t surface = 0;
  uint8_t colour = 0;
};
Error brenn95_fill_text_rect(Brenn95Raster& r, const Brenn95CornerFill& request);
Error brenn95_draw_glyph(Brenn95Raster& r, const Brenn95GlyphCell& cell);
Error brenn95_glyph_mask_fill(Brenn95Raster& r, uint32_t surface, const Brenn95GlyphMask& mask,
                              int64_t x, uint32_t y, uint8_t colour);
Error brenn95_dissolve_copy(Brenn95Raster& r);
Result<Brenn95Rect> brenn95_text_grid_rect(const MesParamList& p, size_t first);
// The smaller corner first, width and height |difference| + 1; a negative
// corner gives RasterRectangleOutOfBounds.
Result<Brenn95Rect> brenn95_rect_from_corners(int64_t x1, int64_t y1, int64_t x2, int64_t y2);

// --- Bitmaps ----------------------------------------------------------------------------

// An 8-bit uncompressed Windows bitmap as system 29 reads it; its
// resolution fields are its position.
struct Brenn95Bitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t colours = 0;  // 1-256
  uint64_t pixels = 0;   // offset of the pixel rows
  uint64_t row = 0;      // bytes a row
};
Result<Brenn95Bitmap> brenn95_bitmap_header(std::span<const uint8_t> file);
// The picture as an indexed CgImage at (x, y), rows top first; a pixel
// value of the colour count or more gives InvalidBrenn95PaletteIndex.
struct CgImage;
Result<CgImage*> brenn95_bitmap_decode(Allocator a, std::span<const uint8_t> file,
                                       const Brenn95Bitmap& m);

// --- Palette --------------------------------------------------------------------------

struct Brenn95PaletteHooks {
  uint8_t* target = nullptr;       // guest 7160
  uint8_t* applied = nullptr;      // guest 8892
  uint8_t* save_area = nullptr;    // guest 9916
  uint8_t* second_area = nullptr;  // guest 20268
  Brenn95Raster* raster = nullptr;
  Error (*apply)(Brenn95Raster& r, const uint8_t* palette, bool present) = nullptr;
  uint32_t one = 1;
  uint32_t countdown = 1;  // of the deferred apply
  uint32_t zero = 0;
  uint8_t* pending = nullptr;  // the runtime's palette-change-pending flag
};

struct Brenn95Option {
  uint16_t value = 0;
  uint8_t present = 0;
};

Error brenn95_palette_apply(Brenn95Raster& r, const uint8_t* palette, bool present);
Error brenn95_palette_flush(Brenn95PaletteHooks& h);
Error brenn95_palette_fade(Brenn95PaletteHooks& h, Brenn95Option colour, bool save,
                           Brenn95Option delay, Brenn95Option divisor, bool speedup);
Error brenn95_palette_set(Brenn95PaletteHooks& h, Brenn95Option colour, bool save);

// --- Fonts and glyphs -------------------------------------------------------------------

struct Brenn95FontSource {
  OwnedBytes path;  // NUL-terminated
  const uint8_t* memory = nullptr;
  uint64_t memory_length = 0;
  uint8_t in_memory = 0;
  uint8_t present = 0;
};

struct Brenn95Fonts {
  Allocator allocator{};
  OwnedBytes resource_folder;
  uint8_t zero = 0;
  OwnedBytes custom_font;  // empty: none given
  Brenn95FontSource primary{};
  Brenn95FontSource fallback{};
  uint32_t face_index = 0;
  uint32_t default_width = 0;
  uint32_t default_height = 0;
  uint8_t has_default_width = 0;
  uint8_t has_default_height = 0;
  TTF_Font* primary_fonts[kBrenn95FontSlots] = {};
  TTF_Font* fallback_fonts[kBrenn95FontSlots] = {};
  uint32_t cell_heights[kBrenn95FontSlots] = {};
  OwnedBytes mask;  // reused for every glyph
  uint8_t started = 0;
};

// --- Text output ----------------------------------------------------------------------

struct Brenn95TextOut {
  std::span<uint8_t> guest;
  Brenn95Raster* raster = nullptr;
  Error (*draw_glyph)(Brenn95Raster& r, const Brenn95GlyphCell& cell) = nullptr;
  Error (*fill_text_rect)(Brenn95Raster& r, const Brenn95CornerFill& request) = nullptr;
  float scale = 1.0f;
  uint32_t text_x = 0;
  uint16_t text_column = 0;
  uint16_t text_line = 0;
  uint16_t scaled_line = 0;
  uint16_t key_setting = 0x0100;  // key colour low, key-on-screen flag high
  uint8_t scaled_valid = 0;
};

Error brenn95_text_newline(Brenn95TextOut& t);
Error brenn95_text_window_clear(Brenn95TextOut& t);

struct Brenn95TextHost {
  GfxContext* gfx = nullptr;
  Brenn95Fonts* fonts = nullptr;
  Brenn95Runtime* owner = nullptr;
};

}  // namespace kz3
