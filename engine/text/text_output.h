// text/text_output.h: the text output handlers that the VM's text hook routes a
// TXT or STR statement to by the game's DriverKind: vexa's translated-text
// layout (word wrap, CJK line breaking, Arabic shaping, right-to-left
// reordering), the vm_draw_text modes, brenn's and ivra's suppressed-text
// counter, ivra's layout, nelvista's glyph tables and the rkt surface rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "rows/game_descriptor.h"
#include "vm/vm.h"

namespace kz3 {

// nelvista's surface access.
struct TextPixelAccess {
  uint8_t* pixels = nullptr;
  int64_t pitch = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t bpp = 0;
  void* handle = nullptr;  // the driver's own
};
struct TextSurfaceAccess {
  void* ctx = nullptr;
  Error (*get)(void* ctx, uint32_t surface, TextPixelAccess* out) = nullptr;
  bool (*must_lock)(void* ctx, const TextPixelAccess& a) = nullptr;
  Error (*lock)(void* ctx, const TextPixelAccess& a) = nullptr;
  void (*unlock)(void* ctx, const TextPixelAccess& a) = nullptr;
};

// The one text-driver record every handler takes. The game modules fill it
// from their driver state; the VM's text hook hands it over.
using VmTextDrawFn = Error (*)(TextDrawState& st, VmMemory& m, const uint8_t* text,
                               size_t length, uint8_t mode, uint32_t font_size,
                               const TextDrawCallbacks& cb);

struct TextDriver {
  TextDrawState* state = nullptr;
  // The VM's text drawing (vm_draw_text); null answers "Unimplemented".
  VmTextDrawFn draw_vm_text = nullptr;
  uint32_t font_size = 0;  // the FontState's current requested size
  TextDrawCallbacks glyphs{};
  VmMemory* vm = nullptr;
  // Driver requests: kind 0 (nelvista: an unknown glyph code; rkt: all
  // zero), kind 11 (nelvista: the surface number after drawing).
  void* request_ctx = nullptr;
  Error (*request)(void* ctx, uint8_t kind, uint32_t value) = nullptr;
  TextSurfaceAccess surfaces{};  // nelvista
  uint8_t text_option = 0;       // vexa: bit 0 the word-wrap option
  uint8_t measured_advance = 0;  // advances come from the measure callback
  uint8_t advance_wrap = 0;      // the wrap test adds the glyph's own advance
  uint8_t word_wrap = 0;
  uint8_t hang = 0;              // ivra and nelvista line rules
  uint8_t* message_flag = nullptr;  // rkt editions
  uint8_t surface9_rule = 0;        // rkt editions other than selvarinth-rkt
};

// A record drawing with the engine's fonts (`fonts` is the glyph hooks'
// context, its current size the requested one) into `vm`'s text cursor.
struct FontState;
TextDriver text_driver_with_fonts(TextDrawState& state, FontState& fonts, VmMemory& vm);

// ---- Handlers ---------------------------------------------------------------

Error text_hook_output(TextDriver& d, const uint8_t* text, size_t length);
Error text_hook_draw_mode1(TextDriver& d, const uint8_t* text, size_t length);
Error text_hook_draw_mode2(TextDriver& d, const uint8_t* text, size_t length);
Error text_hook_draw_mode3(TextDriver& d, const uint8_t* text, size_t length);
Error text_hook_draw_buffer(TextDriver& d, const uint8_t* text, size_t length);
Error text_hook_draw_ivra(TextDriver& d, const uint8_t* text, size_t length, bool is_txt,
                          bool line_rule);
Error text_hook_draw_vm_string(TextDriver& d, const uint8_t* text, size_t length);

struct GlyphSet {
  uint64_t code_table = 0;
  uint64_t alpha_plane = 0;
  uint64_t index_plane = 0;
  uint64_t colour_table = 0;
  uint8_t has_colour_table = 0;
  int32_t cell_width = 0;
  int32_t cell_height = 0;
  uint32_t surface = 0;
  uint8_t mode = 0;
};
Error text_hook_draw_glyph_table(TextDriver& d, const uint8_t* text, size_t length,
                                 const GlyphSet& set);

// Routes a statement's text by the driver family: "UnexpectedGameTextOverride"
// for a family without a handler, "UnexpectedTranslatedText" for translated
// text outside vexa.
Error text_output_route(DriverKind kind, TextDriver& d, const TextRequest& r);

// ---- Shaping ----------------------------------------------------------------

// 0 not joining, 1 joins on the right only, 2 both sides, 3 transparent.
uint8_t text_arabic_joining_type(uint32_t cp);

struct ArabicForms {
  uint16_t letter;
  uint16_t isolated;
  uint16_t final_form;
  uint16_t initial;
  uint16_t medial;
  uint8_t joining;
};
inline constexpr size_t kArabicFormCount = 37;
extern const ArabicForms kArabicForms[kArabicFormCount];

// Shapes and reorders one line (logical order in, visual order out; at
// most `capacity` code points). Answers the count and whether the line's
// paragraph direction is right-to-left.
struct ShapedLine {
  size_t count = 0;
  bool rtl = false;
};
ShapedLine text_shape_line(std::span<const uint32_t> line, uint32_t* out, size_t capacity);

// Spacing scaled by the text scale (0 stays 0).
uint16_t text_scaled_spacing(uint16_t v, float scale);

}  // namespace kz3
