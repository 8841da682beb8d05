// runtimes/classic/graphics/classic_graphics.h: what the three classic dialects share
// beside the planes and the records: the memory image's system variables and the statement
// script loader, the text output's operations, the 16-colour picture
// decoders, the dungeon, tile-map and tactical views, and the small support
// services (state blocks, script name, code positions, glyph numbers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "runtimes/classic/graphics/classic_records.h"

namespace kz3 {

// --- The memory image -------------------------------------------------------------------

inline constexpr uint32_t kClassicBankBytes = 0x10000;
using ClassicBank = std::span<uint8_t, kClassicBankBytes>;

// Bank n of the memory (0..7); the views take 8 and above as bank 0.
ClassicBank classic_view_bank(ClassicMemory& m, uint64_t bank);

// Bytes and little-endian words of a bank, every address wrapping within it.
struct ClassicBankAccess {
  ClassicBank b;
  uint8_t byte(uint32_t a) const { return b[a & 0xFFFF]; }
  uint16_t word(uint32_t a) const {
    return static_cast<uint16_t>(b[a & 0xFFFF] | b[(a + 1) & 0xFFFF] << 8);
  }
  void put_byte(uint32_t a, uint8_t v) { b[a & 0xFFFF] = v; }
  void put_word(uint32_t a, uint16_t v) {
    b[a & 0xFFFF] = static_cast<uint8_t>(v);
    b[(a + 1) & 0xFFFF] = static_cast<uint8_t>(v >> 8);
  }
};

// The slot of system variable `index` under the memory's layout: the index
// itself, except in the mode-1 layout for the variables it moved.
uint32_t classic_system_var_slot(const ClassicMemory& m, uint32_t index);
// The word of system variable `index` in bank 0 (0xE256 + 2 x slot, the
// address wrapping within 16 bits), through the layout rule.
uint16_t classic_read_system_var(const ClassicMemory& m, uint32_t index);
void classic_write_system_var(ClassicMemory& m, uint32_t index, uint16_t value);
// The word at a slot, without the layout rule.
uint16_t classic_read_system_slot(const ClassicMemory& m, uint32_t slot);
void classic_write_system_slot(ClassicMemory& m, uint32_t slot, uint16_t value);

// Loads a statement script through the load-file hook at the preferred load
// position and answers the position of its first statement.
Result<uint16_t> classic_load_file_to_memory(StatementDialectState& s, std::string_view name);

// --- Support services ---------------------------------------------------------------------

inline constexpr size_t kClassicStateBlockHead = 544;  // the name and the flags
// Applies a saved 3,072-byte state block of which `length` bytes were read:
// a whole block with a non-zero word at 544 replaces 0xE000..0xEBFF (the
// word at 0xE220 then 0xE256); otherwise, from 544 bytes on, only the name
// and the flags; fewer than 544 bytes apply nothing.
void classic_load_state_block(ClassicMemory& m, const uint8_t* block, size_t length);
// The running script's name at 0xE000 (at most 32 bytes, up to a zero).
std::string_view classic_mes_name(const ClassicMemory& m);
// Writes `name` there: its first 31 bytes, zeros to the 32nd.
void classic_set_mes_name(ClassicMemory& m, std::string_view name);
// Three code bytes of six bits each at `position`, which moves on by 3.
uint16_t classic_read_code_position(const StatementDialectState& s, uint16_t& position);
struct ClassicGlyphIndex {
  uint16_t glyph = 0;
  uint8_t valid = 0;
};
// The bitmap fonts' glyph number of a Shift-JIS code (lead << 8 | trail).
ClassicGlyphIndex classic_sjis_glyph_index(uint16_t code);

// --- Text output ---------------------------------------------------------------------------

// scaled(v) of the text scale: v unchanged when the scale is not finite or
// within 0.001 of 1, else ceil(v x scale clamped to 0.5..2), in 1..65,535.
uint32_t classic_text_scaled(float scale, uint32_t v);
// Appends the code point's UTF-8 bytes when all of them fit in the line.
void classic_text_append_char(ClassicTextOutput& t, uint32_t code_point);
// Draws one glyph at the cursor; the cursor stays.
void classic_text_draw_char(ClassicTextOutput& t, ClassicMemory& m, ClassicPlanes& p,
                            uint32_t code_point, bool wide);
// Moves the cursor past one character, to a new line at the window's edge.
void classic_text_advance(ClassicTextOutput& t, ClassicMemory& m, bool wide);
// Moves the cursor to the start of the next line; past the window's bottom
// it goes back to the top.
void classic_text_new_line(ClassicTextOutput& t, ClassicMemory& m);
// Prints a single-byte character: converted through the code page,
// appended, drawn and followed by a half-width advance. A byte the page
// knows only as a lead byte appends and draws nothing; the cursor advances.
void classic_text_put_byte(ClassicTextOutput& t, ClassicMemory& m, ClassicPlanes& p,
                           uint8_t byte);
// Prints a number in the number format of system variable 20.
void classic_text_put_number(ClassicTextOutput& t, ClassicMemory& m, ClassicPlanes& p,
                             uint16_t value);
// The glyph number of a Shift-JIS code (lead << 8 | trail) in a bitmap font
// of the kind (1 half-width file, 2 JISHAN, 3 FONT.16, 4 JIS, 5 UWSJIS);
// not valid where the font has none.
ClassicGlyphIndex classic_font_glyph_number(uint8_t font_kind, uint16_t code);
// Prints a two-byte character: 0x8193 starts a new line; a glyph of the
// bitmap font is drawn into the text page in the text colours, anything
// else goes the way of the TrueType glyphs. Advances the cursor wide.
void classic_text_put_char(ClassicTextOutput& t, ClassicMemory& m, ClassicPlanes& p,
                           uint8_t lead, uint8_t trail);
// Publishes the pending line (trimmed; a non-empty line is counted).
inline void classic_text_emit_line(ClassicTextOutput& t) { classic_text_flush(t); }
// The colour argument of the window clear: `explicit_colour` 0 takes the
// window's background.
struct ClassicClearColour {
  uint8_t colour = 0;
  uint8_t explicit_colour = 0;
};
// Publishes the line, fills the text window and homes the cursor.
void classic_text_clear_window(ClassicTextOutput& t, ClassicMemory& m, ClassicPlanes& p,
                               ClassicClearColour c);

// --- 16-colour pictures ------------------------------------------------------------------------

// The line limit of a code-table part: `present` 0 decodes the part's own
// height.
struct ClassicLineLimit {
  uint16_t lines = 0;
  uint8_t present = 0;
};
// The group buffer of a code-table picture: one 32-bit group (8 pixels of 4
// bits, pixel k in bits 4k..4k + 3) per column and line.
struct ClassicGroupBuffer {
  uint32_t* groups = nullptr;
  uint32_t width = 0;  // columns
  uint32_t rows = 0;
};
// True selects the 16-code stream.
bool classic_planar_stream_kind(std::span<const uint8_t> part);
Error classic_decode_codes16(std::span<const uint8_t> part, ClassicLineLimit limit,
                             uint16_t first_y, const ClassicGroupBuffer& out);
Error classic_decode_codes24(std::span<const uint8_t> part, ClassicLineLimit limit,
                             uint16_t first_y, const ClassicGroupBuffer& out);
// Decodes a 16-colour picture of any of the three layouts; the pixels are
// allocated through `a` and owned by the result.
ClassicImage classic_decode_planar_image(Allocator a, const uint8_t* bytes, size_t size);

// --- The dungeon view --------------------------------------------------------------------------

// The frame's input state and whether it was filled this frame.
struct ClassicViewInput {
  ClassicInput input{};
  uint8_t filled = 0;
};
struct DungeonAnswer {
  uint16_t answer = 0;
  uint8_t redraw = 0;  // the caller presents when 1
};
void classic_dungeon_command(DungeonAnswer& answer, ClassicMapView& view, ClassicMemory& m,
                             ClassicPlanes& p, uint32_t command, const uint16_t* items,
                             uint32_t item_count, const ClassicViewInput& input);
void classic_dungeon_draw_view(const ClassicMapView& view, ClassicMemory& m, ClassicPlanes& p);
// kind 0 forward, 1 backward, 2 left, 3 right: 1 moved, 2 blocked, 3
// turned, 0xFFFF for any other kind.
uint16_t classic_dungeon_step(ClassicMapView& view, ClassicMemory& m, uint32_t kind);
void classic_dungeon_draw_minimap(const ClassicMapView& view, ClassicMemory& m,
                                  ClassicPlanes& p);

// --- The tile map --------------------------------------------------------------------------------

void classic_map_build_cells(ClassicMapView& view, ClassicMemory& m, uint64_t bank, uint16_t d);
void classic_map_overlay_characters(ClassicMapView& view, ClassicMemory& m, uint64_t bank,
                                    uint16_t d);
// Draws the changed cells (all with `force`); answers whether any was drawn.
bool classic_map_draw(ClassicMapView& view, ClassicMemory& m, ClassicPlanes& p, uint64_t bank,
                      uint16_t d, bool force);
void classic_map_move_leader(ClassicMapView& view, ClassicMemory& m, uint64_t bank, uint16_t d,
                             const ClassicViewInput& input);
uint16_t classic_map_hit_query(ClassicMemory& m, uint64_t bank, uint16_t d, uint32_t n);
uint16_t classic_map_hover_query(ClassicMemory& m, uint64_t bank, uint16_t d, uint32_t k);
void classic_map_copy_tiles(ClassicMemory& m, uint64_t bank, uint16_t d, uint16_t x0,
                            uint16_t y0, uint16_t x1, uint16_t y1, uint16_t dx, uint16_t dy);

// --- The tactical map view -----------------------------------------------------------------------

void classic_tactical_view_update(StatementDialectState& s);

}  // namespace kz3
