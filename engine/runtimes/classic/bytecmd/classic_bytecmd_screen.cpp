// runtimes/classic/bytecmd/classic_bytecmd_screen.cpp: the byte-command dialect's
// interactive commands and pictures: the menu of 0xA1 with its highlight,
// the grid cursor of 0xB8 over its 15 x 9 board, and the packed three-plane
// images of 0xAD.
#include <cstring>

#include "core/byte_order.h"
#include "gfx/effect.h"
#include "runtimes/classic/bytecmd/classic_bytecmd.h"

namespace kz3 {
namespace {

// Draws into s.planes and presents the result; the menu and the grid also leave an answer in the
// result word of s.data. The menu finds where its choices start, runs each so that it prints its
// own label, then loops on input until one is picked. The grid handles one wait per call instead,
// so its cursor, key repeat and idle count live in the state between calls. Pictures are unpacked
// by columns, then turned into rows of pixels for the planes.
void set_result(ByteCommandState& s, uint16_t v) { store_le16(s.data + kByteCommandResult, v); }

// --- The menu ------------------------------------------------------------------------------

struct MenuChoice {
  uint16_t start = 0;  // code position of its statements
  // In cells of 8 pixels, as is width; row counts pixel lines.
  uint16_t column = 0;
  uint16_t row = 0;
  uint16_t width = 0;
};

// The choices' starts between the `{` at `pc` and its `}`; `pc` ends after
// the `}`.
struct ChoiceStarts {
  MenuChoice* out;
  uint32_t count = 0;
  static void record(void* ctx, uint16_t at) {
    auto& c = *static_cast<ChoiceStarts*>(ctx);
    if (c.count < kByteCommandMenuChoices) c.out[c.count++].start = at;
  }
};
uint32_t scan_choices(ByteCommandState& s, uint16_t& pc, MenuChoice (&out)[16]) {
  ChoiceStarts starts{out};
  const uint16_t first = static_cast<uint16_t>(pc + 1);
  // The first choice starts right after the brace, so it is recorded here, unless the block is
  // empty.
  if (s.code[first] != '}') ChoiceStarts::record(&starts, first);
  classic_walk_block(s, pc, kByteCommandMenuScan, &ChoiceStarts::record, &starts);
  return starts.count;
}

// Drawn by XOR, so the same call twice restores the pixels; column, row and width must not change
// while the bar is on.
void highlight(ByteCommandState& s, const MenuChoice& c) {
  classic_highlight_cells(*s.planes, c.column, c.row, c.width);
}

// --- The grid board ----------------------------------------------------------------------------

constexpr uint32_t kGridColumns = 15;
constexpr uint32_t kGridRows = 9;
struct GridMarker {
  uint8_t column, row, side;
};
// Side 1 mirrors side 0 about column 7: column c becomes 14 - c, as 2 becomes 12.
constexpr GridMarker kGridMarkers[8] = {{2, 4, 0},  {4, 2, 0},  {4, 6, 0},  {5, 4, 0},
                                        {12, 4, 1}, {10, 2, 1}, {10, 6, 1}, {9, 4, 1}};

uint8_t cell_colour(uint32_t c, uint32_t r) {
  if (c == 7) return r == 4 ? 6 : 1;
  if ((c == 2 || c == 12) && (r == 2 || r == 6)) return 3;
  return 4;
}

// --- Packed images -------------------------------------------------------------------------------

struct Cell {
  uint8_t p[3];
};

}  // namespace

// --- The menu ---------------------------------------------------------------------------------

void classic_highlight_cells(ClassicPlanes& p, uint16_t column, uint16_t row, uint16_t width) {
  // Last cell covered, inclusive; the test for 0 keeps an empty span at column 0 from ending at
  // -1. Column 2 with width 8 ends at cell 9, inverting pixels 16 to 79.
  const int64_t end = int64_t{column} + width == 0 ? 0 : int64_t{column} + width - 1;
  const int64_t last = end < 79 ? end : 79;
  const int64_t bottom = int64_t{row} + 15 < 399 ? int64_t{row} + 15 : 399;
  classic_plane_xor_rect(p, 0, int64_t{column} * 8, row, last * 8 + 7, bottom, 7);
}

// The scan moves pc past the whole block before a label is printed. The answer is the choice's
// number from 1, or 0 for cancel; if the wait limit ends the loop, none is written.
MesRunResult classic_bytecmd_menu(ByteCommandState& s, uint16_t& pc, uint32_t depth) {
  MenuChoice choices[kByteCommandMenuChoices];
  const uint32_t count = scan_choices(s, pc, choices);
  if (count == 0) {
    classic_text_emit_line(*s.text);
    set_result(s, 1);
    return {};
  }
  const uint16_t table = static_cast<uint16_t>(classic_letter_value(s, '@') + 20);
  for (uint32_t i = 0; i < count; ++i) {
    MenuChoice& c = choices[i];
    c.column = classic_data_word(s, static_cast<uint16_t>(table + 4 * i));
    c.row = classic_data_word(s, static_cast<uint16_t>(table + 4 * i + 2));
    // Positions off the screen fall back to three choices a line: i = 4 gets column 2 + 16 * 1 =
    // 18 and row 160 + 18 * 1 = 178.
    if (c.column >= 80) c.column = static_cast<uint16_t>(2 + 16 * (i % 3));
    if (c.row >= 400) c.row = static_cast<uint16_t>(160 + 18 * (i / 3));
    // Variables 17 and 18 carry the text position; 17 is read back after the run to measure how
    // far the label reached.
    classic_write_system_var(*s.memory, 17, c.column);
    classic_write_system_var(*s.memory, 18, c.row);
    uint16_t at = c.start;
    const MesRunResult r = classic_mes_run(s, at, depth + 1);
    // A choice that stops the run (the step limit, 0xB0) ends the menu:
    // the later choices would step on past the limit.
    if (r.error != Error::None || r.completion % 8 == kMesStop) return r;
    const int32_t w = int32_t{classic_read_system_var(*s.memory, 17)} - c.column;
    // Short labels get 8 cells, as does text that ended left of its start: columns 2 to 7 give 5,
    // widened to 8.
    c.width = static_cast<uint16_t>(w < 9 ? 8 : w);
  }
  classic_text_emit_line(*s.text);
  uint32_t selected = 0;
  highlight(s, choices[0]);
  if (Error e = classic_bytecmd_present(s); e != Error::None) return {e, kMesEnd};
  for (uint32_t passes = 0;;) {
    ClassicInput in;
    if (Error e = classic_bytecmd_wait(s, in); e != Error::None) return {e, kMesEnd};
    uint32_t next = selected;
    if (in.x != 0 || in.y != 0) {
      const uint32_t y = in.y >> s.planes->line_double;
      for (uint32_t k = 0; k < count; ++k) {
        const MenuChoice& c = choices[k];
        // The hit area is 18 lines tall, not the bar's 16, so choices at the fallback spacing
        // leave no gap: row 160 takes y 160 to 177, the next begins at 178.
        if (uint32_t{c.column} * 8 <= in.x && in.x < 8 * (uint32_t{c.column} + c.width) &&
            c.row <= y && y < uint32_t{c.row} + 18) {
          next = k;
          break;
        }
      }
    }
    // Keys step from the choice under the pointer, if there is one, and wrap at both ends.
    if (in.up || in.left)
      next = next == 0 ? count - 1 : next - 1;
    else if (in.down || in.right)
      next = next + 1 == count ? 0 : next + 1;
    if (next != selected) {
      highlight(s, choices[selected]);
      highlight(s, choices[next]);
      selected = next;
      if (Error e = classic_bytecmd_present(s); e != Error::None) return {e, kMesEnd};
    }
    // Tested after the move, so a pass that both moves and confirms answers with the new choice.
    if (in.confirm || in.control) {
      highlight(s, choices[selected]);
      set_result(s, static_cast<uint16_t>(selected + 1));
      return {};
    }
    if (in.cancel) {
      highlight(s, choices[selected]);
      set_result(s, 0);
      return {};
    }
    // A wait_limit of 0 waits without end; otherwise each unanswered pass counts, even one that
    // moved the bar.
    if (s.wait_limit && ++passes >= s.wait_limit) {
      highlight(s, choices[selected]);
      s.status = 3;
      return {Error::None, kMesStop};
    }
  }
}

// --- The grid cursor ----------------------------------------------------------------------------

void classic_draw_grid_cursor(ByteCommandState& s) {
  ClassicPlanes& p = *s.planes;
  // Cells, then markers, then cursor: later fills cover earlier ones. Presenting is left to the
  // caller.
  for (uint32_t r = 0; r < kGridRows; ++r) {
    for (uint32_t c = 0; c < kGridColumns; ++c) {
      const int64_t x = 80 + 32 * int64_t{c};
      const int64_t y = 16 + 16 * int64_t{r};
      const uint8_t colour = cell_colour(c, r);
      classic_plane_fill_rect(p, 0, x, y, x + 31, y + 15, colour);
      classic_plane_fill_rect(p, 0, x, y, x + 31, y, 0);
      classic_plane_fill_rect(p, 0, x, y, x, y + 15, 0);
      if (colour == 4 && (3 * r + c) % 8 == 0) {
        classic_plane_fill_rect(p, 0, x + 10, y + 4, x + 21, y + 11, 0);
        classic_plane_fill_rect(p, 0, x + 12, y + 5, x + 19, y + 10, 4);
      }
    }
  }
  for (const GridMarker& m : kGridMarkers) {
    const int64_t x = 32 * int64_t{m.column};
    const int64_t y = 16 * int64_t{m.row};
    classic_plane_fill_rect(p, 0, x + 86, y + 18, x + 105, y + 29, 0);
    classic_plane_fill_rect(p, 0, x + 88, y + 19, x + 103, y + 28, m.side ? 2 : 5);
    classic_plane_fill_rect(p, 0, x + 92, y + 21, x + 99, y + 26, m.side ? 6 : 7);
  }
  const int64_t x = 32 * int64_t{s.grid_column};
  const int64_t y = 16 * int64_t{s.grid_row};
  classic_plane_fill_rect(p, 0, x + 81, y + 17, x + 110, y + 18, 7);
  classic_plane_fill_rect(p, 0, x + 81, y + 29, x + 110, y + 30, 7);
  classic_plane_fill_rect(p, 0, x + 81, y + 17, x + 82, y + 30, 7);
  classic_plane_fill_rect(p, 0, x + 109, y + 17, x + 110, y + 30, 7);
  p.changed = 1;
}

// Selector 3 handles a single round of input, so following the cursor takes repeated calls. Its
// result is 0xFFFF for confirm and cancel alike, and 0 while there is no answer.
MesRunResult classic_bytecmd_grid(ByteCommandState& s, uint16_t selector) {
  if (selector <= 2) {
    classic_draw_grid_cursor(s);
    set_result(s, 0);
    return {classic_bytecmd_present(s), kMesEnd};
  }
  if (selector == 19) {
    set_result(s, 0xFFFF);
    return {};
  }
  if (selector != 3) {
    set_result(s, 0);
    return {};
  }
  classic_draw_grid_cursor(s);
  if (Error e = classic_bytecmd_present(s); e != Error::None) return {e, kMesEnd};
  ClassicInput in;
  if (Error e = classic_bytecmd_wait(s, in); e != Error::None) return {e, kMesEnd};
  const uint8_t mask = static_cast<uint8_t>((in.confirm & 1) | (in.cancel & 1) << 1 |
                                            (in.up & 1) << 2 | (in.down & 1) << 3 |
                                            (in.left & 1) << 4 | (in.right & 1) << 5);
  bool keys = true;
  if (mask < 4) {
    s.repeat_countdown = 0;
  } else if (mask != s.last_direction) {
    // A new combination moves at once, then 7 calls are ignored; after that each repeat ignores 5.
    // A key held from call 1 therefore moves on calls 1, 9, 15 and 21.
    s.repeat_countdown = 7;
  } else if (s.repeat_countdown != 0) {
    --s.repeat_countdown;
    keys = false;
  } else {
    s.repeat_countdown = 5;
  }
  s.last_direction = mask;
  bool moved = false;
  if (keys) {
    moved = true;
    // One step per call; a direction blocked by the edge lets the next be tried, so up and left
    // together on row 0 move left.
    if (in.up && s.grid_row > 0) --s.grid_row;
    else if (in.down && s.grid_row < kGridRows - 1) ++s.grid_row;
    else if (in.left && s.grid_column > 0) --s.grid_column;
    else if (in.right && s.grid_column < kGridColumns - 1) ++s.grid_column;
    else moved = false;
  }
  const int64_t px = int64_t{in.x} - 80;
  const int64_t py = int64_t{in.y >> s.planes->line_double} - 16;
  // These bounds keep the cell on the board: 479 / 32 is 14 and 143 / 16 is 8.
  if (px >= 0 && px <= 479 && py >= 0 && py < 144) {
    const uint16_t c = static_cast<uint16_t>(px / 32);
    const uint16_t r = static_cast<uint16_t>(py / 16);
    // Comes after the keys, so while the pointer is on the board its cell decides.
    if (c != s.grid_column || r != s.grid_row) {
      s.grid_column = c;
      s.grid_row = r;
      moved = true;
    }
  }
  const bool answer = in.confirm || in.cancel;
  if (moved) {
    classic_draw_grid_cursor(s);
    if (Error e = classic_bytecmd_present(s); e != Error::None) return {e, kMesEnd};
    set_result(s, answer ? 0xFFFF : 0);
    s.grid_idle = 0;
    return {};
  }
  if (answer) {
    set_result(s, 0xFFFF);
    s.grid_idle = 0;
    return {};
  }
  set_result(s, 0);
  // Kept in the state because each call waits just once; a move or an answer sets it back to 0.
  if (s.wait_limit && ++s.grid_idle >= s.wait_limit) {
    s.grid_idle = 0;
    s.status = 3;
    return {Error::None, kMesStop};
  }
  return {};
}

// --- Packed images -----------------------------------------------------------------------------

ClassicImage classic_decode_packed_image(Allocator a, const uint8_t* bytes, size_t length) {
  ClassicImage image;
  auto at = [&](size_t i) -> uint8_t { return i < length ? bytes[i] : 0; };
  const uint32_t w = at(2);
  const uint32_t h = at(3);
  if (w == 0 || w > 80 || h == 0) {
    image.error = Error::InvalidDimensions;
    return image;
  }
  Result<OwnedArray<Cell>> made = OwnedArray<Cell>::make(a, size_t{w} * h);
  if (!made.ok()) {
    image.error = made.error;
    return image;
  }
  OwnedArray<Cell>& cells = made.value;  // column by column, h cells each
  uint32_t column = 0;
  uint32_t row = 0;
  // Callers check column < w first, since the last cell of the image moves column to w.
  auto put = [&](const Cell& c) {
    cells[size_t{column} * h + row] = c;
    if (++row == h) {
      row = 0;
      ++column;
    }
  };
  size_t i = 4;
  while (column < w && i < length) {
    const uint8_t b = bytes[i];
    // 0xE9 marks a copy, so a cell that begins with 0xE9 has that byte doubled: E9 E9 12 34 stands
    // for the cell E9 12 34.
    if (b != 0xE9) {
      put({{b, at(i + 1), at(i + 2)}});
      i += 3;
      continue;
    }
    if (i + 1 >= length) break;
    const uint8_t g = bytes[i + 1];
    if (g == 0xE9) {
      put({{0xE9, at(i + 2), at(i + 3)}});
      i += 4;
      continue;
    }
    const uint8_t k = at(i + 2);
    i += 3;
    // The top two bits of k say how many columns back to read, the low six the count less one: E9
    // 05 43 copies 4 cells of the previous column, from row 5 down.
    const uint32_t back = (k >> 6) < column ? (k >> 6) : column;
    const uint32_t from = column - back;
    // Goes cell by cell, so with back 0 a run can repeat cells it has just written. Rows past the
    // column's end read as blank, and the source column stays fixed when the output enters the
    // next one.
    for (uint32_t n = 0, src = g; n < (k & 0x3Fu) + 1 && column < w; ++n, ++src)
      put(src < h ? cells[size_t{from} * h + src] : Cell{});
  }
  Result<OwnedBytes> pixels = OwnedBytes::make(a, size_t{w} * 8 * h);
  if (!pixels.ok()) {
    image.error = pixels.error;
    return image;
  }
  uint8_t* out = pixels.value.data();
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const Cell& c = cells[size_t{x} * h + y];
      // Holds eight 4-bit pixels, the leftmost in the lowest four bits.
      const uint32_t eight = gfx_planes_interleave(c.p[0], c.p[1], c.p[2], 0);
      for (uint32_t bit = 0; bit < 8; ++bit)
        out[size_t{y} * w * 8 + x * 8 + bit] = static_cast<uint8_t>(eight >> (4 * bit) & 15);
    }
  }
  image.pixels = std::move(pixels.value);
  image.x = static_cast<uint16_t>(at(0) * 8);
  image.y = at(1);
  image.width = static_cast<uint16_t>(w * 8);
  image.height = static_cast<uint16_t>(h);
  for (uint32_t n = 0; n < 16; ++n) image.palette[n] = kClassicStartPalette[n % 8];
  return image;
}

MesRunResult classic_bytecmd_show_image(ByteCommandState& s, uint16_t& pc) {
  uint16_t offset = classic_data_word(s, static_cast<uint16_t>(classic_letter_value(s, '@') + 4));
  // Offsets below 0x2000 give way to the state's own; 0x1FFF has high byte 0x1F and is replaced.
  if ((offset >> 8) < 0x20) offset = s.image_offset;
  OwnedBytes file;
  const uint8_t* source = s.data + offset;
  size_t length = 65536u - offset;
  if (s.code[pc] == 0x22) {
    char name[kByteCommandQuotedKeep];
    const size_t n = classic_read_quoted(s, pc, name);
    Result<OwnedBytes> loaded = classic_bytecmd_load(s, {name, n});
    if (!loaded.ok()) return {};
    file = std::move(loaded.value);
    // The copy in s.data is cut at 64 KB, while decoding reads the whole file: offset 0xF000
    // leaves room for 4096 bytes.
    const size_t count = file.size() < length ? file.size() : length;
    if (count) std::memcpy(s.data + offset, file.data(), count);
    source = file.data();
    length = file.size();
  }
  if (length < 7) return {};
  ClassicImage image = classic_decode_packed_image(s.allocator, source, length);
  if (image.error != Error::None) return {};
  classic_plane_copy_region(*s.planes, 0, image);
  std::memcpy(s.planes->palette16, image.palette, sizeof image.palette);
  s.planes->changed = 1;
  return {classic_bytecmd_present(s), kMesEnd};
}

}  // namespace kz3
