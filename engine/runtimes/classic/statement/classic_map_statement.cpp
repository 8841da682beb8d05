// runtimes/classic/statement/classic_map_statement.cpp: the map statement of the
// statement dialect, the scripts' interface to the dungeon view (sub-commands
// from 256: set-up, position, the maze grid, the view, steps by command and
// by input) and to the tile map with walking characters (0 to 16: resets,
// cells, drawing, the leader's moves, queries, start entries, character
// edits and the run-length tile loader). Results go to variables S, X, Y, D.
// Every address in script memory wraps within its 64 KiB bank.
#include "runtimes/classic/statement/classic_statement.h"

namespace kz3 {
namespace {

constexpr uint32_t kMapVarS = 0x53;
constexpr uint32_t kMapVarX = 0x58;
constexpr uint32_t kMapVarY = 0x59;
constexpr uint32_t kMapVarD = 0x44;
constexpr uint32_t kMapVarRecord = 5;  // system variable: the map record's address
// The answer for nothing to report. classic_map_statement counts it as an idle frame for 12 and
// 261, while any other answer, 0 included, restarts that count.
constexpr uint16_t kMapNone = 0xFFFF;  // -1
constexpr uint16_t kMapLeave = 0xFFFE;  // -2: the player asked to leave
constexpr uint32_t kMapLoaderSteps = 32760;
constexpr uint32_t kMapGridCells = 32;

enum : uint16_t {
  kMapSetUp = 256,
  kMapPlace = 257,
  kMapGrid = 258,
  kMapView = 259,
  kMapStep = 260,
  kMapStepByInput = 261,
};


// What one statement carries between its steps. It holds references to the state and the operands,
// so both must outlive it. The handlers set the answer and the flags; classic_map_statement acts
// on them afterwards.
struct MapCall {
  StatementDialectState& s;
  const OperandList& l;
  ClassicViewInput input{};
  uint16_t sub = 0;
  uint16_t answer = 0;
  bool report_position = false;
  bool present = false;
  bool count_idle = false;

  // Operand k after the sub-command, 0 when absent. The sub-command itself is values[0], so a(1)
  // was really given when l.count >= 3; the handlers test the count wherever 0 and absent must
  // differ.
  uint16_t a(uint32_t k) const { return k + 1 < l.count ? l.values[k + 1] : 0; }
};

bool map_polls(uint16_t sub) { return sub == 5 || sub == 7 || sub == 12 || sub == kMapStepByInput; }

// The frame's input: the pointer (scaled to plane coordinates on the tall
// screen) into system variables 10 and 11, every key as reported or
// latched; the latches are cleared.
Error map_poll(StatementDialectState& s, ClassicViewInput& out) {
  if (!s.hooks.wait_frame) return Error::Unimplemented;
  ClassicInput in;
  KZ3_TRY(s.hooks.wait_frame(s.hooks.context, &in));
  classic_store_pointer(s, in);
  // The order must match the latch indices, since the loop below pairs keys[i] with latches[i].
  uint8_t* keys[6] = {&in.confirm, &in.cancel, &in.up, &in.down, &in.left, &in.right};
  for (uint32_t i = 0; i < 6; ++i) {
    *keys[i] = (*keys[i] & 1) || s.latches[i] ? 1 : 0;
    // A latched press counts for one poll; left set, it would look like a key held down.
    s.latches[i] = 0;
  }
  out.input = in;
  out.filled = 1;
  return Error::None;
}

// --- The dungeon view -----------------------------------------------------------------------

void map_dungeon_set_up(MapCall& c) {
  ClassicMapView& v = c.s.map;
  ClassicMemory& m = *c.s.memory;
  v.map_address = c.a(0);
  v.view_left = c.l.count >= 3 ? c.a(1) : 18;
  v.view_top = c.l.count >= 4 ? c.a(2) : 40;
  // The fourth operand after the sub-command, a(3), is not read; the option is the fifth.
  v.option = c.l.count >= 6 ? c.a(4) : 0;
  // The bank is remembered here, so the grid goes on reading this map even if the script later
  // selects another array bank.
  v.bank = classic_array_bank(m);
  const ClassicBankAccess b{classic_view_bank(m, v.bank)};
  v.map_width = b.word(v.map_address);
  v.map_height = b.word(v.map_address + 2u);
  // Set-up puts the position back to 0, 0, facing 0, so a placement by 257 has to come after it.
  v.x = v.y = v.facing = 0;
  v.active = 1;
}

void map_dungeon_place(MapCall& c) {
  ClassicMapView& v = c.s.map;
  // An absent operand leaves its value as it was, so a script can set x alone. Facing is cut to 0
  // to 3; x and y are not checked against the map's size.
  if (c.l.count >= 2) v.x = c.a(0);
  if (c.l.count >= 3) v.y = c.a(1);
  if (c.l.count >= 4) v.facing = c.a(2) & 3;
}

void map_dungeon_grid(MapCall& c) {
  const ClassicMapView& v = c.s.map;
  ClassicPlanes& p = *c.s.planes;
  const ClassicBankAccess b{classic_view_bank(*c.s.memory, v.bank)};
  const uint32_t w = v.map_width < kMapGridCells ? v.map_width : kMapGridCells;
  const uint32_t h = v.map_height < kMapGridCells ? v.map_height : kMapGridCells;
  // The left edge is given in 8-pixel columns, the top in lines.
  const int64_t left = int64_t{c.a(0)} * 8, top = c.a(1);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t colour = 0;
      if (v.active == 1) {
        // Cells are 4 bytes each, row by row, after the 4-byte size. The row stride is the full
        // map width, not the capped w: at width 40, cell x = 2, y = 1 lies at 4 + 4 * 42 = 172
        // from the map's start.
        const uint32_t cell = v.map_address + 4u + 4u * (x + uint32_t{v.map_width} * y);
        if (x == v.x && y == v.y)
          colour = 7;
        else if (b.byte(cell) != 0 || b.byte(cell + 1) != 0)
          colour = 1;
      }
      const int64_t sx = left + 8 * int64_t{x}, sy = top + 8 * int64_t{y};
      // The corners are inclusive, so each cell fills 8 by 8 pixels. Empty cells are painted with
      // colour 0, which also wipes the mark left at a former position.
      classic_plane_fill_rect(p, 0, sx, sy, sx + 7, sy + 7, colour);
    }
  p.changed = 1;
}

void map_draw_view(MapCall& c) {
  classic_dungeon_draw_view(c.s.map, *c.s.memory, *c.s.planes);
}

// The step kind a confirm at the pointer asks for, or none.
bool map_pointer_step(const ClassicMapView& v, const ClassicInput& in, uint32_t& kind) {
  // The view's left edge in pixels. Its unit is 8 pixels from 15 upwards or when orientation is
  // set, otherwise 16: the default 18 gives 144, while 10 without orientation gives 160.
  const uint32_t e = v.view_left >= 15 || v.orientation ? v.view_left * 8u : v.view_left * 16u;
  const uint32_t w = v.view_width >= 1 ? static_cast<uint32_t>(v.view_width) : 352u;
  // The differences are unsigned, so a pointer left of or above the view wraps to a huge number
  // and fails the range test below; no separate check for negative values is needed.
  const uint32_t dx = static_cast<uint32_t>(in.x - e);
  const uint32_t dy = static_cast<uint32_t>(in.y - uint32_t{v.view_top});
  if (dx >= w || dy >= 240) return false;
  // The kinds follow the key order up, down, left, right. With a width of 352, dx 0 to 55 gives 2
  // and 296 to 351 gives 3; between them the lowest 36 lines give 1 and the rest 0.
  if (dx < 56)
    kind = 2;
  else if (dx >= w - 56)
    kind = 3;
  else
    kind = dy >= 204 ? 1 : 0;
  return true;
}

void map_step_by_input(MapCall& c) {
  ClassicMapView& v = c.s.map;
  const ClassicInput& in = c.input.input;
  const uint8_t bits = static_cast<uint8_t>((in.confirm ? 1 : 0) | (in.cancel ? 2 : 0) |
                                            (in.up ? 4 : 0) | (in.down ? 8 : 0) |
                                            (in.left ? 16 : 0) | (in.right ? 32 : 0));
  bool directions = false;
  // Values from 4 up mean that a direction key is down; confirm and cancel alone use bits 0 and 1.
  if (bits >= 4) {
    // A changed key set acts at once and loads 8. Held unchanged, it counts down for 8 polls, acts
    // on the ninth, then acts on every seventh. Confirm and cancel are part of the comparison, so
    // pressing one during a hold also restarts the delay.
    if (bits != v.last_input) {
      v.repeat = 8;
      directions = true;
    } else if (v.repeat != 0) {
      --v.repeat;
    } else {
      v.repeat = 6;
      directions = true;
    }
  } else {
    v.repeat = 0;
  }
  v.last_input = bits;
  // Cancel wins over a direction that is due in the same poll. It is tested after last_input is
  // stored, so the repeat logic has still seen this poll.
  if (in.cancel) {
    map_draw_view(c);
    c.answer = 0;
    return;
  }
  // 4 stands for no kind chosen yet. The loop stops at the first held key, so up with left gives
  // 0, up.
  uint32_t kind = 4;
  if (directions) {
    const uint8_t held[4] = {in.up, in.down, in.left, in.right};
    for (uint32_t k = 0; k < 4 && kind == 4; ++k)
      if (held[k]) kind = k;
  }
  // No direction is due, which includes a held key still waiting for its repeat; a confirm may
  // then choose the step by pointer.
  if (kind == 4) {
    if (!in.confirm) {
      c.answer = kMapNone;
      return;
    }
    if (!map_pointer_step(v, in, kind)) {
      map_draw_view(c);
      c.answer = 0;
      return;
    }
  }
  const uint16_t step = classic_dungeon_step(v, *c.s.memory, kind);
  // A step answered with 0xFFFF leaves the view undrawn and is passed on as none, so it counts as
  // idle.
  if (step == 0xFFFF) {
    c.answer = kMapNone;
    return;
  }
  map_draw_view(c);
  c.answer = step;
}

void map_dungeon(MapCall& c) {
  // Set before the switch, so X, Y and D are written even for numbers above 261, which do nothing
  // else here.
  c.report_position = true;
  switch (c.sub) {
    case kMapSetUp: return map_dungeon_set_up(c);
    case kMapPlace: return map_dungeon_place(c);
    case kMapGrid: c.present = true; return map_dungeon_grid(c);
    case kMapView: c.present = true; return map_draw_view(c);
    case kMapStep:
      c.present = true;
      // Unlike 261, this redraws the view whatever the step answered.
      c.answer = classic_dungeon_step(c.s.map, *c.s.memory, c.a(0));
      return map_draw_view(c);
    case kMapStepByInput:
      c.present = true;
      c.count_idle = true;
      return map_step_by_input(c);
    default: return;
  }
}

// --- The tile map -------------------------------------------------------------------------

struct MapRecord {
  ClassicBankAccess b;
  uint64_t bank = 0;
  uint16_t d = 0;
  // Selects between two record layouts, which differ in entry size, table offsets and the width of
  // the start row's fields.
  bool compact = false;
  // Address of character entry k. The cast keeps it within 16 bits: with the table at 0x2000,
  // entry 2 is at 0x2028 in the compact layout and 0x2020 in the other.
  uint16_t entry(uint32_t k) const {
    return static_cast<uint16_t>(compact ? b.word(d + 44u) + 20u * k : b.word(d + 46u) + 16u * k);
  }
};

// Built anew for each tile map call, so a script may change the record's address or the array bank
// between calls.
MapRecord map_record(StatementDialectState& s) {
  MapRecord r{{classic_view_bank(*s.memory, classic_array_bank(*s.memory))}};
  r.bank = classic_array_bank(*s.memory);
  r.d = classic_read_system_var(*s.memory, kMapVarRecord);
  // The layout is recognised from the record itself: word 36 is zero and word 40 points just past
  // it, at d + 50. For d = 0x3000 the word at 0x3028 must be 0x3032.
  r.compact = r.b.word(r.d + 36u) == 0 && r.b.word(r.d + 40u) == ((r.d + 50u) & 0xFFFF);
  return r;
}

void map_reset(ClassicMapView& v) {
  for (ClassicMapCell& cell : v.drawn) cell = {0xFFFF, {0xFFFF, 0xFFFF, 0xFFFF}};
  // With these at -1, the next hover or hit is reported even if it is the same one as before the
  // reset.
  v.last_hit = v.last_hover = v.last_extra = -1;
}

void map_fill_trail(ClassicMapView& v, uint16_t x, uint16_t y, uint8_t facing) {
  for (ClassicTrailEntry& t : v.trail) t = {x, y, facing};
}

void map_start_entry(MapCall& c, const MapRecord& r) {
  ClassicBankAccess b = r.b;
  ClassicMapView& v = c.s.map;
  const uint32_t d = r.d;
  const uint16_t leader = r.entry(0);
  if (r.compact) {
    const uint32_t row = b.word(d + 48u) + 10u * c.a(0);
    // Bytes of the row are widened to words, which clears the high halves. Sub-command 11 ends
    // after these four words and leaves the leader and the trail alone.
    for (uint32_t i = 0; i < 4; ++i) b.put_word(d + 2u + 2 * i, b.byte(row + i));
    if (c.sub != 10) return;
    b.put_word(d + 26u, b.byte(row + 4));
    b.put_word(d + 28u, b.byte(row + 5));
    b.put_word(leader + 1u, b.byte(row + 6));
    b.put_word(leader + 3u, b.byte(row + 7));
    b.put_byte(leader + 10u, b.byte(row + 8));
    return map_fill_trail(v, b.byte(row + 6), b.byte(row + 7), b.byte(row + 8));
  }
  // In this layout rows are 18 bytes. Sub-command 10 first places the leader from bytes 0 to 8; 10
  // and 11 then both run the rest.
  const uint32_t row = b.word(d + 50u) + 18u * c.a(0);
  if (c.sub == 10) {
    for (uint32_t i = 0; i < 4; ++i) b.put_byte(d + 26u + i, b.byte(row + i));
    for (uint32_t i = 0; i < 4; ++i) b.put_byte(leader + 1u + i, b.byte(row + 4 + i));
    b.put_byte(leader + 10u, b.byte(row + 8));
  }
  // The place is read back from the leader's entry, so 10 uses the position just written and 11
  // the one the leader already had. Entries 1 and 2 and the whole trail are gathered there.
  uint8_t place[5];
  for (uint32_t i = 0; i < 4; ++i) place[i] = b.byte(leader + 1u + i);
  place[4] = b.byte(leader + 10u);
  for (uint32_t k = 1; k <= 2; ++k) {
    const uint32_t e = leader + 16u * k;
    for (uint32_t i = 0; i < 4; ++i) b.put_byte(e + 1 + i, place[i]);
    b.put_byte(e + 10, place[4]);
  }
  map_fill_trail(v, static_cast<uint16_t>(place[0] | place[1] << 8),
                 static_cast<uint16_t>(place[2] | place[3] << 8), place[4]);
  for (uint32_t i = 0; i < 8; ++i) b.put_byte(d + 2u + i, b.byte(row + 10 + i));
}

// The tile grid from the run-length words at a1: a word without bit 14 is
// a tile, one with it is repeated as many times as the next byte says.
void map_load_tiles(MapCall& c, const MapRecord& r) {
  ClassicBankAccess b = r.b;
  uint32_t to = b.word(r.d);
  uint32_t from = c.l.count >= 2 ? c.a(0) : 0;
  const uint16_t width = b.word(from), height = b.word(from + 2);
  b.put_word(to, width);
  b.put_word(to + 2, height);
  from += 4;
  to += 4;
  const uint32_t cells = uint32_t{width} * height;
  // The cap bounds the loop whatever size the data claims. Steps count cells written, plus one for
  // each run of length 0.
  const uint32_t steps = cells < kMapLoaderSteps ? cells : kMapLoaderSteps;
  for (uint32_t done = 0; done < steps;) {
    const uint16_t w = b.word(from);
    if (!(w & 0x4000)) {
      b.put_word(to, w);
      from += 2;
      to += 2;
      ++done;
      continue;
    }
    const uint8_t n = b.byte(from + 2);
    from += 3;
    // A run of length 0 writes no cell and does not move the target, but it still uses up a step,
    // so the loop is sure to end.
    if (n == 0) {
      ++done;
      continue;
    }
    // A run that would pass the last step is cut short. Only bit 14 is removed from the tile:
    // 0x4012 followed by 3 writes 0x0012 three times.
    for (uint32_t i = 0; i < n && done < steps; ++i, ++done) {
      b.put_word(to, w & 0xBFFF);
      to += 2;
    }
  }
}

// The answer of 5 and 12: leave (-2), a character under the pointer, or a
// region (its number + 50), each only when it changed.
uint16_t map_hover_and_hit(MapCall& c, const MapRecord& r) {
  ClassicMapView& v = c.s.map;
  ClassicMemory& m = *c.s.memory;
  const ClassicInput& in = c.input.input;
  if (c.input.filled && (in.cancel || (in.confirm && in.x >= 272 && in.x <= 367 &&
                                       in.y >= 264 && in.y <= 295)))
    return kMapLeave;
  const uint16_t h = classic_map_hover_query(m, r.bank, r.d, 0);
  const bool confirmed = c.input.filled && in.confirm;
  // A confirm reports the character again even if it is unchanged, so a script can tell a click
  // from a resting pointer. Otherwise the same character falls through to the region query.
  if (h != kMapNone && (static_cast<int16_t>(h) != v.last_hover || confirmed)) {
    v.last_hover = static_cast<int16_t>(h);
    return h;
  }
  // Forgetting the character here lets it be reported again when the pointer comes back to it.
  if (h == kMapNone) v.last_hover = -1;
  const uint16_t t = classic_map_hit_query(m, r.bank, r.d, 0);
  if (t == kMapNone) {
    v.last_hit = -1;
    return kMapNone;
  }
  // Regions are answered on change alone; a confirm does not repeat them. Region 3 is answered as
  // 53.
  if (static_cast<int16_t>(t) == v.last_hit) return kMapNone;
  v.last_hit = static_cast<int16_t>(t);
  return static_cast<uint16_t>(t + 50);
}

void map_tiles(MapCall& c) {
  ClassicMapView& v = c.s.map;
  ClassicMemory& m = *c.s.memory;
  ClassicPlanes& p = *c.s.planes;
  const MapRecord r = map_record(c.s);
  ClassicBankAccess b = r.b;
  switch (c.sub) {
    case 0:
      // The word at d points to the tile grid, whose first 4 bytes are its width and height; they
      // are copied into the record.
      for (uint32_t i = 0; i < 4; ++i) b.put_byte(r.d + 30u + i, b.byte(b.word(r.d) + i));
      return map_reset(v);
    case 1:
      // A zero word means there is no table, and writing through it would hit bytes 2 and 4 of the
      // bank.
      if (const uint16_t q = b.word(r.d + 44u); q != 0) {
        b.put_byte(q + 2u, 193);
        b.put_byte(q + 4u, 195);
      }
      return map_reset(v);
    case 2: return classic_map_build_cells(v, m, r.bank, r.d);
    case 3: return classic_map_overlay_characters(v, m, r.bank, r.d);
    case 4: c.present = classic_map_draw(v, m, p, r.bank, r.d, false); return;
    case 5:
      c.present = classic_map_draw(v, m, p, r.bank, r.d, true);
      c.answer = map_hover_and_hit(c, r);
      return;
    case 6:
      // The order matters: cells are built, characters are laid over them, and the result is
      // drawn. 12 does the same after moving the leader.
      classic_map_build_cells(v, m, r.bank, r.d);
      classic_map_overlay_characters(v, m, r.bank, r.d);
      c.present = classic_map_draw(v, m, p, r.bank, r.d, false);
      return;
    case 7: return classic_map_move_leader(v, m, r.bank, r.d, c.input);
    case 8: c.answer = classic_map_hit_query(m, r.bank, r.d, c.a(0)); return;
    case 9: c.answer = classic_map_hover_query(m, r.bank, r.d, c.a(0)); return;
    case 10:
    case 11: return map_start_entry(c, r);
    case 12:
      classic_map_move_leader(v, m, r.bank, r.d, c.input);
      classic_map_build_cells(v, m, r.bank, r.d);
      classic_map_overlay_characters(v, m, r.bank, r.d);
      classic_map_draw(v, m, p, r.bank, r.d, false);
      c.answer = map_hover_and_hit(c, r);
      c.present = true;
      c.count_idle = true;
      return;
    case 13: {
      const uint32_t e = r.entry(c.a(0));
      b.put_byte(e + 7, static_cast<uint8_t>(c.l.count >= 3 ? c.a(1) : 0));
      b.put_byte(e + 8, 0);
      b.put_byte(e + 13, 0);
      b.put_byte(e + 14, 0);
      return;
    }
    case 14: {
      const uint32_t e = r.entry(c.a(0));
      const bool hidden = c.l.count >= 3 && c.a(1) != 0;
      // Bit 7 of the entry's first byte is the hidden flag and the lower seven bits are kept: 0x05
      // becomes 0x85 and back. Without the second operand the character is shown.
      b.put_byte(e, static_cast<uint8_t>((b.byte(e) & 0x7F) | (hidden ? 0x80 : 0)));
      return;
    }
    case 15: return map_load_tiles(c, r);
    case 16:
      if (c.l.count >= 7)
        classic_map_copy_tiles(m, r.bank, r.d, c.a(0), c.a(1), c.a(2), c.a(3), c.a(4), c.a(5));
      return;
    default: return;
  }
}

}  // namespace

ExecResult classic_map_statement(StatementDialectState& s, uint16_t& position, uint32_t depth) {
  (void)depth;  // the map statement walks no code
  const Result<OperandList> decoded = classic_decode_operands(s, position);
  if (!decoded.ok()) return classic_exec_error(decoded.error);
  MapCall c{s, decoded.value};
  // A statement without operands runs as sub-command 0, the tile map reset.
  c.sub = c.l.count != 0 ? c.l.values[0] : 0;
  if (map_polls(c.sub))
    if (const Error e = map_poll(s, c.input); e != Error::None) return classic_exec_error(e);
  // Numbers 17 to 255 match neither branch, yet S is still set to 0 below.
  if (c.sub >= kMapSetUp)
    map_dungeon(c);
  else if (c.sub <= 16)
    map_tiles(c);
  ClassicMemory& m = *s.memory;
  // The frame goes out before the variables are written, so a failed present leaves S, X, Y and D
  // as they were.
  if (c.present) {
    classic_redraw_layers(classic_statement_layers(s), m, *s.planes);
    if (!s.hooks.present) return classic_exec_error(Error::Unimplemented);
    if (const Error e = s.hooks.present(s.hooks.context); e != Error::None)
      return classic_exec_error(e);
  }
  classic_set_variable(m, kMapVarS, c.answer);
  if (c.report_position) {
    classic_set_variable(m, kMapVarX, s.map.x);
    classic_set_variable(m, kMapVarY, s.map.y);
    classic_set_variable(m, kMapVarD, s.map.facing);
  }
  if (!c.count_idle) return {};
  ++s.frames;
  if (c.answer != kMapNone) {
    s.idle_frames = 0;
    return {};
  }
  ++s.idle_frames;
  // A limit of 0 means no limit. With a limit of 3, the third answer of none in a row stops the
  // run. The result carries Error::None, so this is a stop and not a failure, and the count starts
  // over on the next run.
  if (s.frame_limit == 0 || s.idle_frames < s.frame_limit) return {};
  s.idle_frames = 0;
  s.run_state = 3;
  return {Error::None, kFlowStop};
}

}  // namespace kz3
