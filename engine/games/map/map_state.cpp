// games/map/map_state.cpp: the map state's life, the readers of the map data
// in VM memory, the loading of the tile map and the sprite list, the small
// sprite setters, and map_call's table of operations.
#include <cstring>
#include <new>

#include "games/map/map_private.h"

namespace kz3 {

// Returns null when the allocation fails. The block comes from the given allocator, which is kept
// in the state because map_state_destroy needs it to give the block back.
MapState* map_state_create(Allocator a) {
  void* p = allocator_alloc_cleared(a, sizeof(MapState), alignof(MapState));
  if (!p) return nullptr;
  // Constructing it writes the small fields only; the grids and bitmaps
  // keep the allocator's zeroes (the node stamps make zero nodes read as
  // reset), so their pages are backed only where a map touches them.
  MapState* s = new (p) MapState;
  s->allocator = a;
  // The same value load_tilemap puts back on each map load, so a fresh state and a freshly loaded
  // map start alike.
  s->last_location = 0xFFFF;
  s->path_limit = {kMapPathWorkLimit, 1};
  s->move_limit = {kMapMovementWorkLimit, 1};
  return s;
}

void map_state_destroy(MapState* s) {
  if (!s) return;
  // Copied out first: the allocator lives inside the block that the last line frees.
  const Allocator a = s->allocator;
  // Freed by capacity, not by sprite_count, since the size handed back has to be the size
  // grow_sprites asked for.
  if (s->sprites)
    allocator_free(a, s->sprites, sizeof(MapSprite) * s->sprite_capacity, alignof(MapSprite));
  map_lists_free(*s);
  s->~MapState();
  allocator_free(a, s, sizeof(MapState), alignof(MapState));
}

// --- Diagnostics ----------------------------------------------------------------

namespace {

// With no hook bound this answers UnboundOperation, so a message that reached nobody is not taken
// for a delivered one.
Error report(MapState& s, MapDiag kind, const DiagPayload& payload) {
  if (!s.diag.report) return Error::UnboundOperation;
  GameDiagnostic d;
  d.kind = static_cast<uint16_t>(kind);
  d.payload = payload;
  return s.diag.report(s.diag.ctx, d);
}

}  // namespace

// The hook's own answer comes back: None lets the caller carry on, anything else is an error for
// it to pass up.
Error map_warn(MapState& s, MapDiag kind, std::initializer_list<uint32_t> values) {
  return report(s, kind, DiagPayload::values(values));
}

Error map_warn_text(MapState& s, MapDiag kind, std::string_view text) {
  return report(s, kind, DiagPayload::text(text));
}

// Never answers None: if the hook returns None for a fatal message, the result becomes
// FatalCallbackReturned. Callers can therefore write "return map_fail(...)" and be sure the
// operation stops there.
Error map_fail(MapState& s, MapDiag kind, std::initializer_list<uint32_t> values) {
  const Error e = report(s, kind, DiagPayload::values(values));
  return e == Error::None ? Error::FatalCallbackReturned : e;
}

// --- VM memory -------------------------------------------------------------------

Result<MapData> map_data(const MapState& s, MapPointer p) {
  if (!s.memory || !s.memory->image || !s.memory->layout) return Error::MissingMapState;
  const VmMemory& m = *s.memory;
  // Indexed by the numeric value of MapPointer, so the entries have to stay in the enum's order.
  static constexpr SysPtr kPointers[] = {SysPtr::MpxOffset, SysPtr::CcdOffset,
                                         SysPtr::EveOffset};
  Result<uint32_t> v = vm_sysptr_read(m, kPointers[static_cast<size_t>(p)]);
  if (!v.ok()) return v.error;
  // The view handed out runs from the file's start to the end of VM memory, not to the end of the
  // file. The bounds checks made on it keep reads inside memory; they do not notice a read that
  // runs on past the file's own data.
  const uint64_t limit = m.size < kVmMemorySize ? m.size : kVmMemorySize;
  const uint64_t base = uint64_t{m.layout->file_data_offset} + v.value;
  // A base equal to the limit is accepted and gives a view of size zero, on which map_read8 and
  // map_read16 answer EndOfBuffer.
  if (base > limit) return Error::InvalidFilePointer;
  return MapData{m.image + base, limit - base};
}

Result<uint8_t> map_read8(const MapData& d, uint64_t at) {
  if (at >= d.size) return Error::EndOfBuffer;
  return d.bytes[at];
}

Result<uint16_t> map_read16(const MapData& d, uint64_t at) {
  // Written as a subtraction because at + 2 could wrap for a huge offset. With size 10, offset 8
  // passes and offset 9 fails, as only one byte is left.
  if (at > d.size || d.size - at < 2) return Error::EndOfBuffer;
  return static_cast<uint16_t>(d.bytes[at] | d.bytes[at + 1] << 8);
}

Error map_set_var16(MapState& s, uint32_t n, uint16_t v) {
  if (!s.memory || !s.memory->layout) return Error::MissingMapState;
  return vm_mem_write16(*s.memory, vm_var16_offset(*s.memory, n), v);
}

// Writes into a ring: the slot at history_index is overwritten, then the index steps on. The mask
// wraps the last slot to 0 only while kMapHistorySize is a power of two.
Error map_history_write(MapState& s, const MapSprite& sp) {
  if (s.history_index >= kMapHistorySize) return Error::HistoryBounds;
  s.history[s.history_index] = {sp.x, sp.y, sp.direction};
  s.history_index = (s.history_index + 1) & (kMapHistorySize - 1);
  return Error::None;
}

namespace {

// The map variable block at the end of VM memory.
constexpr uint64_t kViewX = 0x822E44, kViewY = 0x822E48, kViewW = 0x822E5C,
                   kViewH = 0x822E60, kAnchorX = 0x822E64, kAnchorY = 0x822E68;

// Takes the view and anchor from VM memory, then the size from the first four mpx bytes, then the
// cells from byte 4 on. An error part way leaves the values stored up to then in place.
Error load_tilemap(MapState& s) {
  if (!s.memory) return Error::MissingMapState;
  // Runs in parallel with the address list below: entry i of one is read into entry i of the
  // other, so both need the same order and length.
  uint32_t* const fields[] = {&s.view_x, &s.view_y, &s.view_w, &s.view_h, &s.anchor_x,
                              &s.anchor_y};
  const uint64_t at[] = {kViewX, kViewY, kViewW, kViewH, kAnchorX, kAnchorY};
  for (size_t i = 0; i < 6; ++i) {
    Result<uint32_t> v = vm_mem_read32(*s.memory, at[i]);
    if (!v.ok()) return v.error;
    *fields[i] = v.value;
  }
  Result<MapData> mpx = map_data(s, MapPointer::Mpx);
  if (!mpx.ok()) return mpx.error;
  Result<uint16_t> w = map_read16(mpx.value, 0);
  if (!w.ok()) return w.error;
  Result<uint16_t> h = map_read16(mpx.value, 2);
  if (!h.ok()) return h.error;
  s.map_w = w.value;
  s.map_h = h.value;
  s.location_mode = 0;
  s.location_changed = 0;
  s.last_location = 0xFFFF;
  // Multiplied in 64 bits and checked before the loop, because the cells array is indexed straight
  // from this count.
  const uint64_t count = uint64_t{s.map_w} * s.map_h;
  if (count > kMapMaxCells) return map_fail(s, MapDiag::TooManyTiles, {s.map_w, s.map_h});
  // Mode 0 packs a cell into 3 bytes, the other modes use 5. A map of 20 by 15 cells therefore
  // takes 4 + 900 bytes or 4 + 1500.
  const uint64_t stride = s.mode == 0 ? 3 : 5;
  const MapData& d = mpx.value;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at_cell = 4 + i * stride;
    // Checks the whole cell at once, which covers each c[...] read below.
    if (at_cell > d.size || d.size - at_cell < stride) return Error::EndOfBuffer;
    const uint8_t* c = d.bytes + at_cell;
    MapCell& cell = s.cells[i];
    if (s.mode == 0) {
      // Two 10-bit numbers and a flag share three bytes. For 05 08 81, v is 0x0805: its low ten
      // bits give lower 5, its top six bits (2) join the low four bits of the third byte (1 << 6)
      // to give upper 66, and bit 7 sets blocked.
      const uint16_t v = static_cast<uint16_t>(c[0] | c[1] << 8);
      const uint16_t lower = v & 0x3FF;
      const uint16_t upper = static_cast<uint16_t>(((c[2] & 0x0F) << 6) | (v >> 10));
      // All ten bits set becomes -1, the same value a 0xFFFF word gives in the 5-byte layout, so
      // readers of the cells need not know which layout was loaded.
      cell.lower = lower == 0x3FF ? int16_t{-1} : static_cast<int16_t>(lower);
      cell.upper = upper == 0x3FF ? int16_t{-1} : static_cast<int16_t>(upper);
      cell.blocked = (c[2] & 0x80) ? 1 : 0;
    } else {
      cell.lower = static_cast<int16_t>(c[0] | c[1] << 8);
      cell.upper = static_cast<int16_t>(c[2] | c[3] << 8);
      cell.blocked = c[4] ? 1 : 0;
    }
  }
  return Error::None;
}

// The ccd header's table offsets: sprites, scripts, starts, sprite tiles.
Result<uint16_t> ccd_table(const MapData& ccd, uint32_t which) {
  // The word read is itself an offset from the start of the ccd data. Table 2, for example, has
  // its offset at byte 4.
  return map_read16(ccd, uint64_t{which} * 2);
}

// Puts a sprite and the view at a start entry of four bytes: view x, view y, sprite x, sprite y. A
// sprite that is not there is no error, and then the view stays as it was too.
Error load_sprite(MapState& s, uint32_t entry, uint32_t sprite, uint32_t direction) {
  MapSprite* sp = map_sprite(s, sprite);
  if (!sp) return Error::None;
  Result<MapData> ccd = map_data(s, MapPointer::Ccd);
  if (!ccd.ok()) return ccd.error;
  Result<uint16_t> table = ccd_table(ccd.value, 2);
  if (!table.ok()) return table.error;
  // The entry's address wraps at 16 bits: a table at 0xFFF0 with entry 5 gives 0x10004, which
  // becomes 4.
  const uint64_t at = (table.value + uint64_t{entry} * 4) & 0xFFFF;
  uint8_t e[4];
  // All four bytes are read before anything is changed, so a failed read leaves the view and the
  // sprite alone.
  for (uint64_t i = 0; i < 4; ++i) {
    Result<uint8_t> b = map_read8(ccd.value, at + i);
    if (!b.ok()) return b.error;
    e[i] = b.value;
  }
  // Keeps the view's far edge inside the map. With a map 40 wide and a view of 20, a start of 15
  // stays, while 25 would reach 45 and is pulled back to 20.
  s.view_x = uint32_t{e[0]} + s.view_w < s.map_w ? e[0] : s.map_w - s.view_w;
  s.view_y = uint32_t{e[1]} + s.view_h < s.map_h ? e[1] : s.map_h - s.view_h;
  sp->x = e[2];
  sp->y = e[3];
  sp->direction = static_cast<uint8_t>(direction << map_shift(s));
  // The whole ring gets the start position, so no position from before the load can be read back
  // from it.
  for (MapHistoryEntry& h : s.history) h = {e[2], e[3], sp->direction};
  s.history_index = 0;
  return Error::None;
}

// Grows by half plus 9, so capacities run 0, 9, 22, 42. The new block is obtained before the old
// one is freed, which leaves the list intact on OutOfMemory. Pointers into the old list are dead
// after a successful call.
Error grow_sprites(MapState& s) {
  const uint64_t cap = uint64_t{s.sprite_capacity} + s.sprite_capacity / 2 + 9;
  void* p = allocator_alloc(s.allocator, sizeof(MapSprite) * cap, alignof(MapSprite));
  if (!p) return Error::OutOfMemory;
  MapSprite* list = static_cast<MapSprite*>(p);
  if (s.sprites) {
    std::memcpy(list, s.sprites, sizeof(MapSprite) * s.sprite_count);
    allocator_free(s.allocator, s.sprites, sizeof(MapSprite) * s.sprite_capacity,
                   alignof(MapSprite));
  }
  s.sprites = list;
  s.sprite_capacity = static_cast<uint32_t>(cap);
  return Error::None;
}

// The sprite table's addresses wrap at 65,536, so a table without its end
// byte would repeat itself forever after this many entries.
constexpr uint32_t kSpriteTableEntries = 32768;

// Rebuilds the sprite list from the ccd table. The old list goes first, so an error leaves an
// empty list or the sprites read so far.
Error load_sprite_scripts(MapState& s) {
  if (s.sprites)
    allocator_free(s.allocator, s.sprites, sizeof(MapSprite) * s.sprite_capacity,
                   alignof(MapSprite));
  // Cleared before the reads that can fail; otherwise an early return would leave a freed pointer
  // for map_state_destroy to free again.
  s.sprites = nullptr;
  s.sprite_count = s.sprite_capacity = 0;
  // Moves on even when the load then fails, since the old list is gone either way.
  ++s.sprite_generation;
  Result<MapData> ccd = map_data(s, MapPointer::Ccd);
  if (!ccd.ok()) return ccd.error;
  const MapData& d = ccd.value;
  Result<uint16_t> sprites = ccd_table(d, 0);
  if (!sprites.ok()) return sprites.error;
  Result<uint16_t> scripts = ccd_table(d, 1);
  if (!scripts.ok()) return scripts.error;
  for (uint32_t n = 0;; ++n) {
    // Entries are 14 bytes, and 14 shares only the factor 2 with 65,536, so the wrapped addresses
    // repeat after 65,536 / 2 entries.
    if (n == kSpriteTableEntries) return Error::EndOfBuffer;
    const uint64_t at = (uint64_t{n} * 14 + sprites.value) & 0xFFFF;
    if (at > d.size || d.size - at < 14) return Error::EndOfBuffer;
    const uint8_t* e = d.bytes + at;
    if (e[0] == 0xFF) return Error::None;
    // Byte 9 picks a word in the script table, and that word is the offset of the script's first
    // byte.
    Result<uint16_t> start = map_read16(d, scripts.value + uint64_t{e[9]} * 2);
    if (!start.ok()) return start.error;
    Result<uint8_t> first = map_read8(d, start.value);
    if (!first.ok()) return first.error;
    if (s.sprite_count == s.sprite_capacity)
      if (Error err = grow_sprites(s); err != Error::None) return err;
    // The reference is taken after any growth, because growing moves the array.
    MapSprite& sp = s.sprites[s.sprite_count++];
    // Memory from grow_sprites is not cleared, so the fields the table does not supply get their
    // defaults here.
    sp = MapSprite{};
    sp.flags = e[0];
    sp.graphic = e[1];
    sp.width = e[2];
    sp.height = e[3];
    sp.x = static_cast<uint16_t>(e[4] | e[5] << 8);
    sp.y = static_cast<uint16_t>(e[6] | e[7] << 8);
    sp.direction = e[8];
    sp.script_index = e[9];
    // The script's first byte is decoded right here, so the pointer starts at the byte after it. A
    // first byte of 0x23 gives command 2 and 4 repetitions; the low four bits cover 1 to 16.
    sp.script_ptr = static_cast<uint16_t>(start.value + 1);
    sp.command = first.value >> 4;
    sp.repetitions = static_cast<uint8_t>((first.value & 0x0F) + 1);
  }
}

// Starts a script the way load_sprite_scripts does for a new sprite. Every read comes before the
// first write, so on an error the sprite keeps its present script.
Error set_sprite_script(MapState& s, uint32_t sprite, uint32_t script) {
  MapSprite* sp = map_sprite(s, sprite);
  if (!sp) return Error::None;
  Result<MapData> ccd = map_data(s, MapPointer::Ccd);
  if (!ccd.ok()) return ccd.error;
  Result<uint16_t> scripts = ccd_table(ccd.value, 1);
  if (!scripts.ok()) return scripts.error;
  Result<uint16_t> start = map_read16(ccd.value, scripts.value + uint64_t{script} * 2);
  if (!start.ok()) return start.error;
  Result<uint8_t> first = map_read8(ccd.value, start.value);
  if (!first.ok()) return first.error;
  sp->script_index = static_cast<uint8_t>(script);
  sp->command = first.value >> 4;
  sp->repetitions = static_cast<uint8_t>((first.value & 0x0F) + 1);
  sp->script_ptr = static_cast<uint16_t>(start.value + 1);
  return Error::None;
}

struct OpRow {
  std::string_view name;
  MapOpShape shape;
};
// The row's place is the operation's number, so rows must not be moved or removed. An empty row
// holds an unused number, which map_call refuses. The two rows with a 1 in the last place are
// those whose operation is handed a.name.
constexpr OpRow kOps[kMapOpSlots] = {
    {"load_tilemap", {1, 0, 0}},
    {"load_sprite", {1, 3, 0}},
    {"load_tiles", {1, 0, 0}},
    {"", {}},
    {"load_sprite_scripts", {1, 0, 0}},
    {"set_sprite_script", {1, 2, 0}},
    {"place_sprites", {1, 0, 0}},
    {"set_sprite_state", {1, 2, 0}},
    {"tick_and_redraw", {1, 0, 0}},
    {"tick", {1, 0, 0}},
    {"draw_tiles", {1, 0, 0}},
    {"draw_tiles2", {1, 0, 0}},
    {"set_location_mode", {1, 1, 0}},
    {"get_location", {1, 0, 0}},
    {"move_sprite", {1, 2, 0}},
    {"path_sprite", {1, 3, 0}},
    {"cancel_sprite_pathing", {1, 0, 0}},
    {"get_pathing", {1, 0, 0}},
    {"", {}},
    {"", {}},
    {"rewind_sprite_pos", {1, 2, 0}},
    {"", {}},
    {"set_sprite_direction", {1, 2, 0}},
    {"", {}},
    {"load_palette", {1, 1, 1}},
    {"load_bitmap", {1, 3, 1}},
};

}  // namespace

MapOpShape map_op_shape(uint32_t n) { return n < kMapOpSlots ? kOps[n].shape : MapOpShape{}; }

std::string_view map_op_name(uint32_t n) { return n < kMapOpSlots ? kOps[n].name : ""; }

// The table is asked first, so numbers out of range and empty rows both end in InvalidDriverSlot
// before any argument is looked at.
Error map_call(MapState& s, uint32_t n, const MapArgs& a) {
  if (n >= kMapOpSlots || !kOps[n].shape.known) return Error::InvalidDriverSlot;
  switch (static_cast<MapOp>(n)) {
    case MapOp::LoadTilemap: return load_tilemap(s);
    case MapOp::LoadSprite: return load_sprite(s, a.n[0], a.n[1], a.n[2]);
    case MapOp::LoadTiles: return map_load_tiles(s);
    case MapOp::LoadSpriteScripts: return load_sprite_scripts(s);
    case MapOp::SetSpriteScript: return set_sprite_script(s, a.n[0], a.n[1]);
    case MapOp::PlaceSprites: return map_place_sprites(s);
    // As in load_sprite, a sprite that is not there is passed over without an error.
    case MapOp::SetSpriteState:
      if (MapSprite* sp = map_sprite(s, a.n[0])) sp->flags = static_cast<uint8_t>(a.n[1]);
      return Error::None;
    case MapOp::TickAndRedraw: return map_tick_and_redraw(s);
    case MapOp::Tick: return map_tick(s);
    case MapOp::DrawTiles:
    case MapOp::DrawTiles2: return map_draw_tiles(s);
    case MapOp::SetLocationMode: return map_set_location_mode(s, a.n[0]);
    case MapOp::GetLocation: return map_get_location(s);
    case MapOp::MoveSprite: return map_move_sprite(s, a.n[0], a.n[1]);
    case MapOp::PathSprite: return map_path_sprite(s, a.n[0], a.n[1], a.n[2]);
    case MapOp::CancelSpritePathing: return map_path_finish(s);
    case MapOp::GetPathing: return map_get_pathing(s);
    case MapOp::RewindSpritePos: return map_rewind_sprite_pos(s, a.n[0], a.n[1]);
    // The direction is stored shifted by map_shift, the same form load_sprite stores.
    case MapOp::SetSpriteDirection:
      if (MapSprite* sp = map_sprite(s, a.n[0]))
        sp->direction = static_cast<uint8_t>(a.n[1] << map_shift(s));
      return Error::None;
    case MapOp::LoadPalette: return map_load_palette(s, a.name, a.n[0]);
    case MapOp::LoadBitmap: return map_load_bitmap(s, a.name, a.n[0], a.n[1], a.n[2]);
  }
  // Reached only when a row is marked known but its number has no case above.
  return Error::InvalidDriverSlot;
}

}  // namespace kz3
