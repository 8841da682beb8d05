// text/text.h: TrueType text of the normal engine. The FontState holds the font
// sources, the table of opened fonts by requested size, the current font,
// the text colours and shadow style, the text scale and the UI font of the
// popup menus; glyphs are drawn one at a time onto surface slots and
// recorded for the text layout tracking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"
#include "gfx/gfx.h"

struct SDL_RWops;
struct _TTF_Font;
using TTF_Font = _TTF_Font;

namespace kz3 {

inline constexpr size_t kFontSources = 4;
inline constexpr size_t kFontFallbacks = 4;
inline constexpr size_t kFontTableRows = 256;

enum class FontSourceKind : uint8_t { None = 0, Path = 1, Memory = 2 };

// One font file or buffer. A memory source keeps two streams: each opened
// font needs a stream of its own.
struct FontSource {
  OwnedBytes path;  // kind Path: NUL-terminated
  SDL_RWops* first = nullptr;
  SDL_RWops* second = nullptr;
  FontSourceKind kind = FontSourceKind::None;
  uint32_t face = 0;
};

struct FontGlyphCache;

// One row of the font table.
struct FontEntry {
  TTF_Font* plain = nullptr;
  TTF_Font* outline = nullptr;
  TTF_Font* fallback_plain[kFontFallbacks] = {};
  TTF_Font* fallback_outline[kFontFallbacks] = {};
  uint32_t requested = 0;
  uint32_t scaled = 0;
  int32_t baseline = 0;
  // Rendered glyph images of this row (bounded; freed at teardown).
  FontGlyphCache* cache = nullptr;
};

// What set-up hands font_source_set: the resource folder and the host's
// in-memory fonts by source index.
struct FontConfig {
  std::string_view resource_folder;
  std::span<const uint8_t> buffers[kFontSources];
};

struct FontState {
  Allocator allocator{};
  GfxContext* gfx = nullptr;
  FontSource primary[kFontSources];
  FontSource fallback[kFontFallbacks];
  uint64_t fallback_count = 0;
  FontEntry rows[kFontTableRows];
  uint64_t row_count = 0;
  uint64_t current = 0;
  uint8_t current_valid = 0;
  TTF_Font* ui_font = nullptr;
  int32_t ui_cell_height = 0;
  uint32_t shadow_style = 0;  // 0 none, 1 three pixels, 2 one pixel (indexed)
  float text_scale = 1.0f;
  GfxTextColours colours{};  // shadow and text indices, outline and text colour
  uint32_t current_size = 0;
  uint8_t ttf_initialised = 0;
  uint8_t antialias = 0;
  uint8_t forced_source = 0;
  uint8_t custom_font = 0;
  uint8_t glyph_cache = 1;  // 0: every glyph is rendered afresh

  FontState() = default;
  FontState(const FontState&) = delete;
  FontState& operator=(const FontState&) = delete;
};

// The host's text scale as the FontState keeps it: 0.5 to 2.0, 1.0 for a
// value that is not finite or not above 0.
float font_text_scale(float host);

// TTF_Init and the record's first fields; "TTF_Init: ..." reported and
// answered when SDL2_ttf cannot start.
Error gfx_text_init(FontState& f, Allocator a, GfxContext* gfx, float host_scale);
// Closes every font, frees the streams, paths and glyph images, and quits
// SDL2_ttf when it was started. Safe on a torn-down record.
void font_state_free(FontState& f);

Error font_source_set(FontState& f, uint32_t index, const FontConfig& config,
                      std::string_view file_name);
Result<OwnedBytes> font_path_join(Allocator a, std::string_view resource_folder,
                                  std::string_view file_name);
Error font_fallback_add(FontState& f, std::string_view path);

// A read-only stream over the font file at an absolute `path`, for the
// font renderer: seeks and reads inside the blocks of the file it keeps
// cost no system call. Null with SDL's error "Couldn't open <path>" when the file
// cannot be opened. SDL_RWclose frees it.
SDL_RWops* font_file_stream(Allocator a, const char* path);

struct FontPair {
  TTF_Font* plain = nullptr;
  TTF_Font* outline = nullptr;
};
Error open_font(FontState& f, FontSource& source, uint32_t size, FontPair* out);
Error font_get(FontState& f, uint32_t size, uint32_t weight);
FontPair font_pick_for_glyph(FontState& f, uint64_t row, uint32_t code_point);

struct GlyphDrawResult {
  uint32_t advance = 0;
  GfxRect rect{};
  Error error = Error::None;
};
GlyphDrawResult gfx_text_draw_glyph(FontState& f, SDL_Surface* dst, uint8_t* shadow,
                                    uint64_t shadow_len, int32_t x, int32_t y,
                                    uint32_t code_point);

struct GlyphAdvance {
  uint32_t advance = 0;
  Error error = Error::None;
};
GlyphAdvance text_draw_glyph(FontState& f, int32_t x, int32_t y, uint32_t slot,
                             uint32_t code_point);

// A blended glyph image (ARGB8888, blend mode BLEND, no modulation or key)
// onto a 24-bit surface: whether SDL's blit is the plain alpha blend, and
// the same blend done here byte for byte (clipped to the clip rectangle).
bool font_plain_blend(SDL_Surface* src, SDL_Surface* dst);
void font_blend_argb_onto_24(const SDL_Surface* src, SDL_Surface* dst, int64_t x, int64_t y);

// The glyph hooks of the variant tables and the text executor; `ctx` is the
// FontState.
Error font_draw_glyph_hook(void* ctx, int32_t x, int32_t y, uint32_t slot,
                           uint32_t code_point);
GlyphAdvance font_glyph_advance_hook(void* ctx, uint32_t code_point);
// The advance as TextDrawCallbacks' measuring hook takes it: the width
// through `width`, the error as the answer.
Error font_measure_hook(void* ctx, uint32_t code_point, uint32_t* width);

// UI text of the popup menus.
struct UiFontAnswer {
  Error error = Error::None;
  bool present = false;
};
UiFontAnswer ui_font_init(FontState& f);
struct UiWidth {
  uint32_t width = 0;
  Error error = Error::None;
};
UiWidth ui_measure_text(FontState& f, const char* text);
Error ui_draw_text(FontState& f, SDL_Surface* dst, int32_t x, int32_t y, const char* text,
                   GfxColor colour);

}  // namespace kz3
