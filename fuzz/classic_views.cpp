// fuzz_classic_views: the classic dungeon, tile-map and tactical views over a
// memory bank taken from the input, driven by commands whose parameters come
// from the input: no access outside the planes, the memory or the view's
// buffers. Input: a count n, n control bytes, then the bank (banks 0 and 1).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "runtimes/classic/graphics/classic_graphics.h"

namespace {

// Reading past the last control byte yields 0 and leaves at unmoved, so a command that starts near
// the end still runs, with zeros for the parameters it lacks.
struct Control {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  uint8_t byte() { return at < n ? p[at++] : 0; }
  uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
  bool more() const { return at < n; }
};

// Takes five control bytes: one of key bits, then two words for the pointer. A key byte of 0x0A,
// for instance, sets confirm (bit 1) and up (bit 3); bit 7 is ignored.
kz3::ClassicViewInput input_of(Control& c) {
  kz3::ClassicViewInput in;
  const uint8_t keys = c.byte();
  in.filled = keys & 1;
  in.input.confirm = keys >> 1 & 1;
  in.input.cancel = keys >> 2 & 1;
  in.input.up = keys >> 3 & 1;
  in.input.down = keys >> 4 & 1;
  in.input.left = keys >> 5 & 1;
  in.input.right = keys >> 6 & 1;
  in.input.x = c.word();
  in.input.y = c.word();
  return in;
}

struct Rig {
  kz3::ClassicMemory memory;
  kz3::ClassicPlanes planes;
  kz3::ClassicTextOutput text;
  kz3::ClassicStatementContext state;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Made once and kept for the whole process, so the planes are set up a single time; memory,
  // state and text are set afresh for each input.
  static Rig* rig = [] {
    auto* r = new Rig;
    if (kz3::classic_planes_init(r->planes, {}) != kz3::Error::None) __builtin_trap();
    return r;
  }();
  if (size == 0) return 0;
  // The count is cut to the bytes that follow it: with size 10, a first byte of 3 leaves 6 bytes
  // for the bank, and one of 200 gives n = 9 and an empty bank.
  const size_t n = data[0] < size - 1 ? data[0] : size - 1;
  Control c{data + 1, n};
  const uint8_t* bank = data + 1 + n;
  const size_t bank_n = size - 1 - n < kz3::kClassicBankBytes ? size - 1 - n
                                                              : kz3::kClassicBankBytes;
  // The bank may be shorter than kClassicBankBytes, so without this clearing, bytes of an earlier
  // input would show through behind it.
  std::memset(rig->memory.bytes, 0, sizeof rig->memory.bytes);
  std::memcpy(rig->memory.bytes, bank, bank_n);
  std::memcpy(rig->memory.bytes + kz3::kClassicBankBytes, bank, bank_n);
  // Written after both copies, so they can't overwrite it. With an empty bank, bank points just
  // past the input and must not be read.
  rig->memory.bytes[kz3::kClassicModeByte] = bank_n ? bank[0] & 1 : 0;
  // This also resets the map view and the grid, which the commands below change. The pointers must
  // be set after it.
  rig->state = kz3::ClassicStatementContext{};
  rig->text = kz3::ClassicTextOutput{};
  kz3::ClassicStatementContext& s = rig->state;
  s.memory = &rig->memory;
  s.planes = &rig->planes;
  s.text = &rig->text;
  kz3::ClassicPlanes& p = rig->planes;
  kz3::ClassicMemory& m = rig->memory;
  kz3::ClassicMapView& view = s.map;
  rig->text.code_page = c.byte() % 4;
  p.full_colour = c.byte() & 1;
  p.line_480 = c.byte() & 1;
  // Each round uses up at least its selector byte, so the loop ends after at most 252 commands:
  // 255 control bytes less the three read above.
  while (c.more()) {
    switch (c.byte() % 8) {
      case 0: {
        uint16_t items[14];
        const uint32_t command = c.byte() % 16, count = c.byte() % 15;
        // All 14 items are filled whatever count says; count itself is 0 to 14 and so never
        // exceeds the array.
        for (uint16_t& i : items) i = c.word();
        kz3::DungeonAnswer a;
        kz3::classic_dungeon_command(a, view, m, p, command, items, count, input_of(c));
        break;
      }
      case 1:
        view.view_left = c.word();
        view.view_top = c.word();
        // The casts let sizes be negative: 0xFFFF becomes -1. What is set here stays in the view
        // for later commands.
        view.view_width = static_cast<int16_t>(c.word());
        view.view_height = static_cast<int16_t>(c.word());
        view.active = c.byte() & 1;
        view.orientation = c.byte() & 1;
        view.bank = c.byte() % 10;
        kz3::classic_dungeon_draw_view(view, m, p);
        kz3::classic_dungeon_draw_minimap(view, m, p);
        break;
      case 2:
        (void)kz3::classic_dungeon_step(view, m, c.byte() % 5);
        break;
      case 3: {
        const uint64_t b = c.byte() % 10;
        const uint16_t d = c.word();
        kz3::classic_map_build_cells(view, m, b, d);
        kz3::classic_map_overlay_characters(view, m, b, d);
        break;
      }
      // Can come before any build command, with the view still as the reset left it.
      case 4: {
        const uint64_t b = c.byte() % 10;
        const uint16_t d = c.word();
        (void)kz3::classic_map_draw(view, m, p, b, d, c.byte() & 1);
        break;
      }
      case 5: {
        const uint64_t b = c.byte() % 10;
        const uint16_t d = c.word();
        kz3::classic_map_move_leader(view, m, b, d, input_of(c));
        break;
      }
      case 6: {
        const uint64_t b = c.byte() % 10;
        const uint16_t d = c.word();
        (void)kz3::classic_map_hit_query(m, b, d, c.byte());
        (void)kz3::classic_map_hover_query(m, b, d, c.byte());
        const uint16_t x0 = c.word(), y0 = c.word();
        // Blocks of at most 8 x 8 tiles: a script's full range is 4 G words.
        kz3::classic_map_copy_tiles(m, b, d, x0, y0, static_cast<uint16_t>(x0 + c.byte() % 8),
                                    static_cast<uint16_t>(y0 + c.byte() % 8), c.word(), c.word());
        break;
      }
      // Remainder 7. Cursor, first cell and grid size are unrelated words, so the cursor may lie
      // far outside the grid.
      default: {
        kz3::ClassicGridCursor& g = s.grid;
        g.active = c.byte() & 1 ? 1 : 0;
        g.bank = c.byte() % 10;
        g.table = c.word();
        g.entry_table = c.word();
        g.columns = c.word();
        g.rows = c.word();
        g.cursor_column = c.word();
        g.cursor_row = c.word();
        g.first_column = c.word();
        g.first_row = c.word();
        kz3::classic_tactical_view_update(s);
        break;
      }
    }
  }
  return 0;
}
