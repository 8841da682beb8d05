// debug/snapshot.cpp: the snapshot line: its writer (keys in one fixed
// order, null for what the record lacks), the engine-wide values it is
// filled with, and the hook's interval rule.
#include "debug/snapshot.h"

#include <cstring>

#include "core/byte_order.h"

#include "debug/json_out_private.h"
#include "debug/state_document.h"
#include "debug/trace.h"
#include "games/map/map.h"
#include "runtime/engine_runtime.h"

namespace kz3 {
namespace {

using W = JsonOut;

// Writes one complete object as the value of a key the caller has already written. An empty
// native_ui_kind becomes null, so a reader never meets an empty string there.
void write_ivra(W& o, const SnapshotIvra& v) {
  o.obj();
  o.k("native_ui_active").flag(v.native_ui_active);
  o.k("native_ui_kind");
  if (v.native_ui_kind.empty())
    o.null();
  else
    o.str(v.native_ui_kind);
  o.k("topbar_active").flag(v.topbar_active);
  o.k("topbar_column").num(v.topbar_column);
  o.k("system_flags").num(v.system_flags);
  o.k("movie_loaded").flag(v.movie_loaded);
  o.k("cursor_a6_offset").opt(v.cursor_a6_offset);
  o.k("map_availability");
  if (!v.map_availability) {
    o.null();
  } else {
    const SnapshotMapAvailability& m = *v.map_availability;
    o.obj();
    o.k("heap_base").num(m.heap_base);
    o.k("offset").num(800);
    // The address is the heap base plus the same 800 reported as the offset, added as unsigned
    // 32-bit: a base of 1000 gives 1800. If the offset changes, the source text below has to
    // change with it.
    o.k("address").num(uint32_t{m.heap_base} + 800);
    o.k("pointer_variable").num(m.pointer_variable);
    o.k("pointer_value").num(m.pointer_value);
    o.k("source").str("sys16[0]+800");
    o.k("bytes").nums(m.bytes, 7);
    o.end();
  }
  o.end();
}

// Like write_ivra, this fills in the value of a key already written. The fixed-size tables are
// written at full length, and the order of the calls is the order of the keys in the line.
void write_tavernoki(W& o, const SnapshotTavernoki& t) {
  o.obj();
  o.k("compatibility").str(t.compatibility);
  o.k("phase").str(t.phase);
  o.k("waiting_input").flag(t.waiting_input);
  o.k("heap");
  // has_heap decides between null and the 112 words, so heap words that are all zero remain
  // distinct from a heap that was not captured.
  if (!t.has_heap) {
    o.null();
  } else {
    o.obj();
    o.k("base").num(t.heap_base);
    o.k("source").str("sys16[0] WORD0..111");
    o.k("words").nums(t.heap_words, 112);
    o.end();
  }
  o.k("side").num(t.side);
  o.k("turns").sig(t.turns);
  o.k("initial_turns").sig(t.initial_turns);
  o.k("friendly_count").num(t.friendly_count);
  o.k("enemy_count").num(t.enemy_count);
  o.k("actions_left").sig(t.actions_left);
  o.k("cursor_x").sig16(t.cursor_x);
  o.k("cursor_y").sig16(t.cursor_y);
  o.k("caption_choice").num(t.caption_choice);
  o.k("caption_x").sig16(t.caption_x);
  o.k("caption_y").sig16(t.caption_y);
  o.k("selected_source").num(t.selected_source);
  o.k("selected_destination").num(t.selected_destination);
  o.k("selected_enemy").num(t.selected_enemy);
  o.k("own_base").num(t.own_base);
  o.k("enemy_base").num(t.enemy_base);
  o.k("goal_result").sig(t.goal_result);
  o.k("result_kind").num(t.result_kind);
  o.k("units").arr();
  // Every entry of the units table is written; friendly_count and enemy_count do not limit the
  // loop. An entry's position in the array is therefore its index in the table.
  for (const SnapshotTavernokiUnit& u : t.units) {
    o.obj();
    o.k("acted").num(u.acted).k("x").num(u.x).k("y").num(u.y).k("health").num(u.health);
    o.k("kind").num(u.kind).k("experience").num(u.experience);
    o.end();
  }
  o.end_arr();
  o.k("parameters").arr();
  for (const SnapshotTavernokiParameter& p : t.parameters) {
    o.obj();
    o.k("costs").nums(p.costs, 16);
    o.k("movement").num(p.movement).k("flags").num(p.flags).k("attack").num(p.attack);
    o.k("defense").num(p.defense).k("range").num(p.range);
    o.end();
  }
  o.end_arr();
  o.k("terrains").arr();
  for (const SnapshotTavernokiTerrain& g : t.terrains)
    o.obj().k("ground").num(g.ground).k("air").num(g.air).k("flags").num(g.flags).end();
  o.end_arr();
  o.k("tiles").arr();
  for (const SnapshotTavernokiTile& c : t.tiles) {
    o.obj();
    o.k("terrain").num(c.terrain).k("variant").num(c.variant).k("display").num(c.display);
    o.k("unit").num(c.unit).k("passable").num(c.passable).k("side").num(c.side);
    o.k("x").num(c.x).k("y").num(c.y).k("mine").num(c.mine).k("flags").num(c.flags);
    o.k("attack_distance").num(c.attack_distance).k("distance").num(c.distance);
    o.k("neighbors").nums(c.neighbors, 4);
    o.end();
  }
  o.end_arr();
  o.end();
}

// The walking map's size, the player sprite (the first with the player
// flag: its position and its whole frame byte) and the last location
// reported.
void fill_map(const MapState& s, SnapshotMap& out) {
  out.cols = s.map_w;
  out.rows = s.map_h;
  // Stops at the first sprite carrying the player flag. If none does, x, y and frame keep the
  // values they had on entry, which print as null when unset, while the size and location are
  // filled either way.
  for (uint32_t i = 0; i < s.sprite_count; ++i) {
    const MapSprite& sp = s.sprites[i];
    if (!(sp.flags & kMapSpritePlayer)) continue;
    out.x = sp.x;
    out.y = sp.y;
    out.frame = sp.direction;
    break;
  }
  out.location = s.last_location;
}

// The hitbox table: 10-byte entries from the file-data area's offset plus
// the source, up to the end mark, 2,048 entries or the area's end.
void fill_hitboxes(const VmMemory& m, uint32_t source, SnapshotTraceRecord& r) {
  // Points the record at its own array, so copying or moving the record afterwards would leave
  // hitboxes aimed at the old one. Setting it before the loop makes a table that starts with the
  // end mark print as [] instead of null.
  r.hitboxes = r.hitbox_values;
  // The sum is made in 64 bits so that a large source offset cannot wrap round to a low address
  // and pass the range checks.
  uint64_t at = uint64_t{m.layout->file_data_offset} + source;
  for (uint32_t i = 0;; ++i, at += 10) {
    // All ten bytes must lie inside both the file-data area and the image before any of them is
    // read. Leaving through this test sets the truncated flag; meeting the 0xFFFF id does not.
    if (i == kSnapshotHitboxes || at + 10 > kVmFileDataEnd || !vm_mem_fits(m, at, 10)) {
      r.hitboxes_truncated = true;
      return;
    }
    const uint8_t* p = m.image + at;
    const uint16_t id = load_le16(p);
    if (id == 0xFFFF) return;
    r.hitbox_values[i] = {id, load_le16(p + 2), load_le16(p + 4), load_le16(p + 6),
                          load_le16(p + 8)};
    // The count is brought up to date after each stored entry, so it is right whichever exit the
    // loop takes.
    r.hitbox_count = i + 1;
  }
}

}  // namespace

// The JsonOut wrapper keeps the first writer error and skips later calls, which is why nothing is
// checked until the final return. Parts held by pointer print null when the pointer is null, so
// the set of top-level keys stays the same for every game.
Error debug_trace_snapshot_event(JsonWriter& jw, const SnapshotTraceRecord& r) {
  W o(jw);
  o.obj();
  o.k("event").str("snapshot");
  o.k("sequence").num(r.sequence);
  o.k("tick").num(r.tick);
  o.k("mes").str(r.mes);
  o.k("ip").num(r.ip);
  o.k("origin").opt(r.origin);
  o.k("scope").num(r.scope);
  o.k("call_depth").num(r.call_depth);
  o.k("menu_count").num(r.menu_count);
  o.k("menu_no").num(r.menu_no);
  o.k("menu_active").flag(r.menu_active);
  o.k("menu_ui");
  if (const SnapshotMenuUi* m = r.menu_ui) {
    o.obj();
    o.k("x_tiles").num(m->x_tiles).k("center_y").num(m->center_y);
    o.k("width_tiles").num(m->width_tiles).k("top_y").num(m->top_y);
    o.k("saved_page").num(m->saved_page).k("selection").num(m->selection);
    o.end();
  } else {
    o.null();
  }
  o.k("pallowen");
  if (const SnapshotPallowen* p = r.pallowen) {
    o.obj().k("variables16").obj();
    for (size_t i = 0; i < 27; ++i) {
      char key[4];
      // Each variable number becomes a three-digit key with leading zeros: 7 gives "007" and 205
      // gives "205". The scheme holds for numbers below 1000. The buffer has no terminator, so the
      // view passes its length of 3 explicitly.
      const uint16_t n = kSnapshotPallowenVars[i];
      key[0] = static_cast<char>('0' + n / 100);
      key[1] = static_cast<char>('0' + n / 10 % 10);
      key[2] = static_cast<char>('0' + n % 10);
      o.k(std::string_view(key, 3)).num(p->values[i]);
    }
    // Two ends are needed, one for variables16 and one for the pallowen object around it.
    o.end().end();
  } else {
    o.null();
  }
  o.k("ivra");
  if (r.ivra)
    write_ivra(o, *r.ivra);
  else
    o.null();
  o.k("tavernoki");
  if (r.tavernoki)
    write_tavernoki(o, *r.tavernoki);
  else
    o.null();
  o.k("variables").nums(r.variables, 32);
  o.k("variables32").nums(r.variables32, 32);
  // The cell count is clamped again here, so a record filled elsewhere cannot make the writer read
  // past the array. The hitbox and animation loops below do the same.
  o.k("flags_raw").nums(r.flags_raw, r.flag_cells < kSnapshotFlagCells ? r.flag_cells : kSnapshotFlagCells);
  o.k("flags_raw_truncated").flag(r.flags_truncated);
  o.k("a6_offset").opt(r.a6_offset);
  o.k("hitbox_source_offset").opt(r.hitbox_source);
  o.k("hitboxes");
  // The pointer, not the count, separates "no table" (null) from "an empty table" ([]).
  if (r.hitboxes) {
    o.arr();
    for (uint32_t i = 0; i < r.hitbox_count && i < kSnapshotHitboxes; ++i) {
      const SnapshotHitbox& h = r.hitboxes[i];
      o.obj().k("id").num(h.id).k("left").num(h.left).k("top").num(h.top);
      o.k("right").num(h.right).k("bottom").num(h.bottom).end();
    }
    o.end_arr();
  } else {
    o.null();
  }
  o.k("hitboxes_truncated").flag(r.hitboxes_truncated);
  o.k("game_size").obj().k("width").sig(r.game_width).k("height").sig(r.game_height).end();
  o.k("reflector");
  if (const SnapshotReflector* f = r.reflector) {
    o.obj();
    o.k("graphpoint").num(f->graphpoint);
    o.k("savepoints").nums(f->savepoints, 8);
    o.k("marker_coordinates").arr();
    for (const SnapshotPoint& p : f->markers) o.obj().k("x").num(p.x).k("y").num(p.y).end();
    o.end_arr();
    o.end();
  } else {
    o.null();
  }
  o.k("inventory");
  if (r.inventory)
    o.obj().k("items").nums(r.inventory, 20).end();
  else
    o.null();
  // This array has one state per slot, in slot order, whereas animation_progress below carries
  // explicit slot numbers because it can skip slots.
  o.k("animation_states").nums(r.animation_states,
                               r.animation_slots < kSnapshotAnimSlots ? r.animation_slots
                                                                      : kSnapshotAnimSlots);
  o.k("animation_progress").arr();
  for (uint32_t i = 0; i < r.progress_count && i < kSnapshotAnimSlots; ++i) {
    const SnapshotAnimProgress& p = r.progress[i];
    o.obj().k("slot").num(p.slot).k("state").num(p.state).k("initialized").flag(p.initialized);
    o.k("ip").num(p.ip).k("stall_count").num(p.stall_count).end();
  }
  o.end_arr();
  o.k("animation_frame_time").num(r.animation_frame_time);
  o.k("item_window");
  if (const SnapshotItemWindow* iw = r.item_window) {
    o.obj().k("enabled").flag(iw->enabled).k("open").flag(iw->open);
    o.k("use_overlay").flag(iw->use_overlay).k("selected").sig(iw->selected).end();
  } else {
    o.null();
  }
  // The map and dungeon are held by value, so their objects are always written; only the map's x,
  // y and frame can be null.
  o.k("map").obj();
  o.k("cols").num(r.map.cols).k("rows").num(r.map.rows);
  o.k("x").opt(r.map.x).k("y").opt(r.map.y).k("frame").opt(r.map.frame);
  o.k("location").num(r.map.location);
  o.end();
  o.k("dungeon").obj();
  o.k("width").num(r.dungeon.width).k("height").num(r.dungeon.height);
  o.k("x").num(r.dungeon.x).k("y").num(r.dungeon.y).k("direction").num(r.dungeon.direction);
  o.end();
  o.end();
  return o.error();
}

// Expects a freshly constructed record, because progress entries are appended at progress_count
// and absent optionals are left alone. The runtime and its VM must exist; debug_snapshot_at checks
// both before calling. The module's snapshot member has to run before the hitbox source is chosen,
// since that choice reads r.ivra.
void debug_snapshot_fill(Engine& e, SnapshotTraceRecord& r) {
  EngineRuntime& rt = *e.runtime;
  const GameVmState& vm = *rt.vm;
  const VmMemory& m = rt.memory;
  r.mes = debug_trace_mes(m);
  r.ip = vm.reader.ip;
  // Without a known code base the origin stays unset and prints as null, not as a misleading 0.
  if (vm.code_base_known) r.origin = vm.code_base;
  r.scope = vm.run_depth;
  r.call_depth = vm.mes_depth;
  // A system variable whose offset cannot be found in this layout reads as 0.
  auto sysvar = [&](SysVar v) -> uint16_t {
    Result<uint64_t> at = vm_sysvar_offset(m, v);
    return at.ok() ? static_cast<uint16_t>(debug_vm_read_or_zero(m, at.value, 2)) : 0;
  };
  r.menu_count = sysvar(SysVar::NrMenuEntries);
  r.menu_no = sysvar(SysVar::MenuNo);
  r.menu_active = rt.menu.levels != 0;
  for (uint32_t i = 0; i < 32; ++i) {
    r.variables[i] = static_cast<uint16_t>(debug_vm_read_or_zero(m, vm_var16_offset(m, i), 2));
    r.variables32[i] = static_cast<uint32_t>(debug_vm_read_or_zero(m, vm_var32_offset(m, i), 4));
  }
  if (m.layout != nullptr) {
    const uint64_t count = m.layout->flag_area_size;
    uint32_t n = 0;
    // Three limits apply: the layout's flag area, the record's capacity and the end of VM memory.
    // Only cells actually copied are counted in n.
    for (; n < count && n < kSnapshotFlagCells; ++n) {
      const uint64_t at = uint64_t{m.layout->flag_area_offset} + n;
      if (!vm_mem_fits(m, at, 1)) break;
      r.flags_raw[n] = m.image[at];
    }
    r.flag_cells = n;
    r.flags_truncated = count > kSnapshotFlagCells;
    r.animation_slots = m.layout->anim_slot_limit < kSnapshotAnimSlots
                            ? m.layout->anim_slot_limit
                            : kSnapshotAnimSlots;
  }
  // The hitbox table's pointer: only a game whose file_data is the layout's
  // file-data area has one.
  const Result<uint64_t> a6_at = vm_sysptr_offset(m, SysPtr::A6Offset);
  const Result<uint64_t> data_at = vm_sysptr_offset(m, SysPtr::FileData);
  // Both offsets are tested before their values are used, and the short-circuit order keeps the
  // layout from being dereferenced when it is null.
  if (a6_at.ok() && data_at.ok() && m.layout != nullptr && vm_mem_fits(m, a6_at.value, 4) &&
      debug_vm_read_or_zero(m, data_at.value, 4) == m.layout->file_data_offset)
    r.a6_offset = static_cast<uint32_t>(debug_vm_read_or_zero(m, a6_at.value, 4));
  r.game_width = static_cast<int32_t>(e.gfx.screen_width);
  r.game_height = static_cast<int32_t>(e.gfx.screen_height);
  // The two limits protect two arrays: animation_slots was clamped to the record's capacity, and
  // kAnimSlotMax bounds the runtime's slots.
  for (uint32_t i = 0; i < r.animation_slots && i < kAnimSlotMax; ++i) {
    const AnimSlot& s = rt.anim.slots[i];
    r.animation_states[i] = static_cast<uint16_t>(s.state);
    // A stopped slot keeps its entry in animation_states but gets no progress record. With slots 0
    // and 2 running and slot 1 stopped, three states are stored and two progress records, for
    // slots 0 and 2.
    if (s.state == AnimSlotState::Stopped) continue;
    r.progress[r.progress_count++] = {i, static_cast<uint8_t>(s.state), s.loaded != 0, s.cursor,
                                      s.wait};
  }
  r.animation_frame_time = rt.anim.tick_interval;
  if (e.map != nullptr) fill_map(*e.map, r.map);
  if (rt.module != nullptr && rt.module->snapshot != nullptr) rt.module->snapshot(rt, r);
  // An offset supplied through r.ivra takes precedence over the one read from VM memory. Presence
  // is what counts, so an offset of 0 is still used.
  r.hitbox_source = r.ivra && r.ivra->cursor_a6_offset ? r.ivra->cursor_a6_offset : r.a6_offset;
  if (r.hitbox_source && m.layout != nullptr) fill_hitboxes(m, *r.hitbox_source, r);
}

void debug_snapshot_at(Engine& e, uint32_t tick) {
  CampaignTrace& t = e.trace;
  if (!e.vm_ready || e.runtime == nullptr || e.runtime->vm == nullptr) return;
  // Unsigned subtraction keeps the interval right when the tick counter wraps: from 0xFFFFFF00 to
  // 0x00000100 is 512. A sequence of 0 means nothing has been written yet, so the first call
  // passes whatever the tick.
  if (t.snapshot_sequence != 0 && tick - t.last_snapshot_tick < t.snapshot_interval_ms) return;
  t.last_snapshot_tick = tick;
  // The tick and sequence advance before the allocation, so a failed attempt still uses up a
  // number and restarts the interval.
  ++t.snapshot_sequence;
  // The record holds its whole hitbox table inline, so it is allocated instead of being placed on
  // the stack.
  auto* r = allocator_new<SnapshotTraceRecord>(e.allocator);
  if (r == nullptr) {
    // The trace lock is held around the disable call; the write below is made without taking it
    // here.
    HostLock lock(t.lock);
    debug_trace_disable(t, "serialize", Error::OutOfMemory);
    return;
  }
  r->sequence = t.snapshot_sequence;
  r->tick = tick;
  debug_snapshot_fill(e, *r);
  // The lambda borrows the record, and the record's hitboxes may point into itself, so it can be
  // freed only after this call returns.
  debug_trace_write_with(t, [&](JsonWriter& w) { return debug_trace_snapshot_event(w, *r); });
  allocator_delete(e.allocator, r);
}

}  // namespace kz3
