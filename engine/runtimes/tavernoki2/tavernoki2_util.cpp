// runtimes/tavernoki2/tavernoki2_util.cpp: the scripts' one call into the
// battles: load a battle (unit types, unit sheet, map, background and tile
// image, read and checked whole before anything is stored), the deployment
// view for looking or placing a unit, the battle played turn by turn (the
// player's side on the battle map, the other by the computer) and a redraw.
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "runtimes/tavernoki2/tavernoki2.h"

namespace kz3 {
namespace {

// Length of the arena area handed to the battle as its roster; the load checks that all of it lies
// inside the arena.
constexpr uint64_t kRosterBytes = 130;
// The unit type table is copied over in one piece, so the file must have exactly this length.
constexpr uint64_t kUnitDatBytes = 3456;
// Shown before the map is viewed. The explicit length must stay equal to the number of bytes
// written here.
constexpr std::string_view kScouting{"\x92\xE3\x8E\x40\x82\xB5\x82\xDC\x82\xB7", 10};
constexpr std::string_view kTurnOver{"\x83\x5E\x81\x5B\x83\x93\x8F\x49\x97\xB9\x82\xC5\x82\xB7", 14};

// A file the load reads, reported to the event hook once found.
Result<OwnedBytes> read_file(Tavernoki2Game& g, std::string_view name, bool image) {
  Tavernoki2Machine& m = *g.machine;
  Tavernoki2Found f;
  // Data files go through the data-file lookup. Images come from the background archive when one
  // is there, otherwise from the loose files.
  if (!image)
    f = tavernoki2_find_data_file(m.archives, name);
  else if (m.archives.bg_archive)
    f = tavernoki2_archive_find(m.archives, kT2ArcBg, name, false);
  else
    f = tavernoki2_find_file(m.files, name);
  if (f.error != Error::None) return f.error;
  // A missing file is not an error here: the caller gets empty bytes and decides, by a test for
  // empty or for size.
  if (!f.found) return OwnedBytes{};
  if (m.host_callbacks.trace_event) {
    Tavernoki2TraceEvent e;
    e.kind = 5;
    e.name = name;
    e.size = f.bytes.size();
    e.source = image ? 0 : 1;
    // An error from the hook stops the load like a read error would.
    KZ3_TRY(m.host_callbacks.trace_event(*m.host_callbacks.context, e));
  }
  // The bytes are a member of a local, which the language does not move from by itself, hence the
  // explicit move.
  return std::move(f.bytes);
}

// A name held NUL-terminated in 16 bytes.
Result<std::string_view> name16(const uint8_t* p) {
  // The caller must guarantee 16 readable bytes. The result leaves out the NUL and points into the
  // caller's buffer, so that file must stay alive while the name is used.
  for (size_t i = 0; i < 16; ++i)
    if (p[i] == 0) return std::string_view(reinterpret_cast<const char*>(p), i);
  return Error::UnterminatedTavernoki2AssetName;
}

// Draws the map layer to surface 0 with the sheet in surface 2 as its source, then presents it.
// The border is drawn first, and only when asked for.
Error show_whole_map(Tavernoki2Game& g, bool border) {
  Tavernoki2Display& d = g.machine->display;
  if (border) KZ3_TRY(tavernoki2_draw_border({&d.surfaces[0], &d}));
  const Tavernoki2LayerDraw r =
      tavernoki2_draw_layer(g.layer, d.surfaces[0], d.surfaces[2], tavernoki2_overlay_sprites(), true);
  if (r.error != Error::None) return r.error;
  d.dirty = 1;
  return tavernoki2_present(d, false);
}

// Puts the palette kept by the load back on the display, since other screens may have left their
// own there. Fails if the display is not open.
Error apply_map_palette(Tavernoki2Game& g) {
  Tavernoki2Display& d = g.machine->display;
  if (!d.display_open) return Error::Tavernoki2VideoNotInitialized;
  std::memcpy(d.palette, g.palette_store.map_palette, sizeof d.palette);
  d.dirty = 1;
  return tavernoki2_present(d, true);
}

// --- Sub-command 0: load a battle -------------------------------------------------------

Result<uint32_t> load_battle(Tavernoki2Game& g, uint32_t number) {
  // Works in two phases: up to the store step below, files are only read and checked and the map,
  // the layer and the real sheet stay as they were; after it, they are overwritten in place.
  Tavernoki2Machine& m = *g.machine;
  const uint64_t data = load_le32(m.vm_image + kT2DataOffset);
  // The sum is done in 64 bits, so an offset near the 32-bit limit cannot wrap round and pass.
  if (data + kRosterBytes > m.view.arena_size) return Error::Tavernoki2RosterOutsideArena;
  const bool grey = m.greyscale != 0;
  auto units_file_r = read_file(g, "unit.dat", false);
  if (!units_file_r.ok()) return units_file_r.error;
  OwnedBytes& units_file = units_file_r.value;
  // Also catches a missing file, which arrives here with size 0.
  if (units_file.size() != kUnitDatBytes) return Error::InvalidTavernoki2Parameters;
  // Both images go to a scratch copy of the sheet: the real one changes only
  // once everything has been read and checked.
  Tavernoki2Surface& sheet = m.display.surfaces[2];
  if (!tavernoki2_surface_valid(sheet)) return Error::InvalidTavernoki2Surface;
  auto scratch_pixels_r = OwnedBytes::copy_of(m.resource_allocator, {sheet.pixels, sheet.size});
  if (!scratch_pixels_r.ok()) return scratch_pixels_r.error;
  OwnedBytes& scratch_pixels = scratch_pixels_r.value;
  // The copied struct brings its own palette and last_image; only the pixel pointer has to be
  // redirected for the decoder to leave the real sheet alone.
  Tavernoki2Surface scratch = sheet;
  scratch.pixels = scratch_pixels.data();
  {
    auto sheet_file_r = read_file(g, "unit.gp8", true);
    if (!sheet_file_r.ok()) return sheet_file_r.error;
    OwnedBytes& sheet_file = sheet_file_r.value;
    if (sheet_file.empty()) return Error::MissingTavernoki2File;
    const Tavernoki2Gp8Result r =
        tavernoki2_gp8_decode(g.machine->display.allocator, g.palette_store.map_ring, scratch, sheet_file.bytes(), 384, true);
    if (r.error != Error::None) return r.error;
  }
  // Battle 13 is played on map 14. The number changes before the name is built, so the check
  // against the file and the later music choice both see 14.
  if (number == 13) number = 14;
  char map_name[24];
  // Ten digits at most give 17 characters and the NUL, which fits the buffer.
  const int len = std::snprintf(map_name, sizeof map_name, "map%u.map", number);
  auto map_file_r = read_file(g, {map_name, static_cast<size_t>(len)}, false);
  if (!map_file_r.ok()) return map_file_r.error;
  OwnedBytes& map_file = map_file_r.value;
  const std::span<const uint8_t> mf = map_file.bytes();
  // The header takes 32 bytes: the background name in the first 16, then number, turn limit,
  // width, height and the 16-bit offsets and sizes. A missing file fails here too.
  if (mf.size() < 32) return Error::TruncatedTavernoki2Map;
  // The file holds its number in one byte, so a requested number above 255 never matches.
  if (mf[16] != number) return Error::Tavernoki2MapNumberMismatch;
  const uint32_t width = mf[18], height = mf[19];
  // Cells are stored with a fixed stride of 26, so a wider row would run into the next one.
  if (width > 26 || height > 27) return Error::InvalidTavernoki2MapGeometry;
  const uint64_t cells_at = load_le16(&mf[20]), units_at = load_le16(&mf[24]);
  const uint64_t units_size = load_le16(&mf[26]), terrain_at = load_le16(&mf[28]);
  const uint64_t terrain_size = load_le16(&mf[30]);
  // Cells are packed by the map's own width, 8 bytes each: a 20 by 15 map takes 2400 bytes.
  const uint64_t cells_size = uint64_t{width} * height * 8;
  if (cells_at + cells_size > mf.size() || units_at + units_size > mf.size() ||
      terrain_at + terrain_size > mf.size())
    return Error::TruncatedTavernoki2Map;
  // Bounds the later copy into the terrain table.
  if (terrain_size > 140) return Error::InvalidTavernoki2Terrain;
  // Records are 10 bytes; a shorter rest is ignored, so 25 bytes give 2 units.
  const uint64_t unit_count = units_size / 10;
  for (uint64_t i = 0; i < unit_count; ++i) {
    const uint8_t* u = &mf[units_at + 10 * i];
    // Byte 1 picks the slot in map.units and byte 2 is the unit type. Both serve as array indexes
    // in the store step, so they are checked for every record now.
    if (u[1] >= kT2Units || u[2] >= kT2UnitTypes) return Error::InvalidTavernoki2Unit;
  }
  KZ3_TRY_READ(bg_name, name16(&mf[0]));
  auto bg_file_r = read_file(g, bg_name, false);
  if (!bg_file_r.ok()) return bg_file_r.error;
  OwnedBytes& bg_file = bg_file_r.value;
  if (bg_file.empty()) return Error::MissingTavernoki2File;
  const std::span<const uint8_t> bf = bg_file.bytes();
  // A 16-byte image name and the two count bytes come before the entries. This test also keeps the
  // subtraction below from wrapping.
  if (bf.size() < 18) return Error::TruncatedTavernoki2Background;
  const uint32_t columns = bf[16], rows = bf[17];
  if (uint64_t{rows} * columns * 8 > bf.size() - 18) return Error::TruncatedTavernoki2Background;
  if (columns == 0 || rows == 0 || columns > kT2LayerColumns || rows > kT2LayerRows)
    return Error::InvalidTavernoki2Background;
  KZ3_TRY_READ(tile_stem, name16(&bf[0]));
  // The tile image shares the name up to the first dot: "abc.xyz" leads to "abc.gp8". With at most
  // 14 characters before the dot, the result fits the buffer.
  const size_t dot = tile_stem.find('.');
  if (dot == std::string_view::npos) return Error::InvalidTavernoki2GraphicName;
  char tile_name[24];
  const int tlen = std::snprintf(tile_name, sizeof tile_name, "%.*s.gp8", static_cast<int>(dot),
                                 tile_stem.data());
  {
    auto tile_file_r = read_file(g, {tile_name, static_cast<size_t>(tlen)}, true);
    if (!tile_file_r.ok()) return tile_file_r.error;
    OwnedBytes& tile_file = tile_file_r.value;
    if (tile_file.empty()) return Error::MissingTavernoki2File;
    const Tavernoki2Gp8Result r =
        tavernoki2_gp8_decode(g.machine->display.allocator, g.palette_store.map_ring, scratch, tile_file.bytes(), 0, false);
    if (r.error != Error::None) return r.error;
  }

  // Everything was read and checked: store it.
  std::memcpy(g.map.unit_types, units_file.data(), kUnitDatBytes);
  std::memcpy(sheet.pixels, scratch.pixels, sheet.size);
  std::memcpy(sheet.palette, scratch.palette, sizeof sheet.palette);
  std::memcpy(sheet.last_image, scratch.last_image, sizeof sheet.last_image);
  Tavernoki2Map& map = g.map;
  std::memcpy(map.header, &mf[20], 12);
  // The stored header is in a different order from the file: the offsets and sizes first, then the
  // background name.
  std::memcpy(map.header + 12, &mf[0], 16);
  map.number = mf[16];
  map.turn_limit = mf[17];
  map.width = mf[18];
  map.height = mf[19];
  map.loaded = 1;
  // The first reserved byte is left as it was.
  std::memset(map.reserved + 1, 0, 4);
  for (Tavernoki2Cell& c : map.cells) c = Tavernoki2Cell{};
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t k = 0; k < width; ++k) {
      Tavernoki2Cell& c = map.cells[r * 26 + k];
      // The file packs rows by width, while memory uses 26 cells a row. With width 20, row 2,
      // column 3 is record 43 in the file and cell 55 in the map.
      std::memcpy(&c, &mf[cells_at + (uint64_t{r} * width + k) * 8], 8);
      // Flags the odd columns of the last row; place_unit refuses cells with this bit.
      if (r + 1 == height && (k & 1)) c.cell_flags |= 0x80;
    }
  for (uint32_t i = 0; i < kT2Units; ++i) {
    Tavernoki2Unit& u = map.units[i];
    // The rank is the one value carried over from the slot's earlier contents when the slot is
    // reset.
    const uint8_t rank = u.action_rank;
    u = Tavernoki2Unit{};
    u.index = static_cast<uint8_t>(i);
    u.type = 255;
    u.action_rank = rank;
  }
  for (uint64_t i = 0; i < unit_count; ++i) {
    const uint8_t* src = &mf[units_at + 10 * i];
    Tavernoki2Unit& u = map.units[src[1]];
    // If two records name the same slot, the later one wins.
    std::memcpy(&u, src, 10);
    // Bit 2 marks a slot as in play: play_battle counts living units by it and turn_cleanup skips
    // slots without it.
    u.unit_flags = 2;
    u.hp = static_cast<int16_t>(map.unit_types[u.type].max_hp);
  }
  // Cleared first, so that a shorter table does not leave terrains of the previous battle behind.
  for (Tavernoki2Terrain& t : map.terrains) t = Tavernoki2Terrain{};
  std::memcpy(map.terrains, &mf[terrain_at], terrain_size);
  Tavernoki2MapLayer& layer = g.layer;
  for (auto& row : layer.entries)
    for (Tavernoki2LayerEntry& e : row) e = Tavernoki2LayerEntry{};
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < columns; ++c) {
      const uint8_t* src = &bf[18 + (uint64_t{r} * columns + c) * 8];
      Tavernoki2LayerEntry& e = layer.entries[r][c];
      // Marked dirty so the next draw paints it. The record's last two bytes are not used.
      e.base = static_cast<uint16_t>(load_le16(src) | kT2EntryDirty);
      e.over_a = load_le16(src + 2);
      e.over_b = load_le16(src + 4);
      // A pattern that repeats every 6 columns, shifted by 3 on odd rows: column 4 gives 4 on row
      // 0 and 1 on row 1.
      e.marks = static_cast<uint16_t>((c + 3 * (r & 1)) % 6);
    }
  layer.layer_columns = columns;
  layer.layer_rows = rows;
  std::memset(layer.covered, 0, sizeof layer.covered);
  layer.view_x = layer.view_y = 0;
  for (uint32_t i = 0; i < 256; ++i) {
    uint8_t* to = m.image_palette[i];
    std::memcpy(to, scratch.palette[i], 4);
    // Greyscale repeats the middle component in its neighbours. The map palette copied below is
    // then grey as well, while the sheet keeps its colours.
    if (grey) to[0] = to[2] = to[1];
  }
  std::memcpy(g.palette_store.map_palette, m.image_palette, sizeof g.palette_store.map_palette);
  KZ3_TRY(tavernoki2_map_refresh_units(map));
  KZ3_TRY(tavernoki2_layer_place_units(map, layer));
  g.view.first_column = g.view.first_row = 0;
  Tavernoki2Battle& b = g.battle;
  b.turns_left = map.turn_limit;
  b.combat_scenes = 1;
  // The battle gets the address inside the arena, whose bounds were checked at the start.
  b.roster_area = {m.view.arena + data, kRosterBytes};
  KZ3_TRY(show_whole_map(g, true));
  // Set last, after the map has been drawn; while it is zero, the entry point refuses every
  // sub-command from 1 to 4.
  g.palette_store.battle_loaded = 1;
  return 1u;
}

// --- Sub-commands 1 and 2: the deployment view ----------------------------------------------

Error deployment_steps(Tavernoki2Game& g) {
  Tavernoki2Deployment& dp = g.deployment;
  Tavernoki2Screen& s = g.screen;
  const Tavernoki2ScreenOps ops = tavernoki2_screen_ops(g.ui);
  KZ3_TRY(tavernoki2_widget_open(s, ops, dp.widget));
  uint64_t n = 0;
  for (Tavernoki2Widget* w = s.head; w; w = w->next) {
    // A list longer than the screen's limit must loop back on itself, so the walk ends with an
    // error instead of running for ever.
    if (++n > s.limit) return Error::Tavernoki2WidgetCycle;
    w->flags &= static_cast<uint16_t>(~kT2WidgetDisabled);
  }
  for (;;) {
    const Tavernoki2Dispatch d = tavernoki2_screen_dispatch(s, ops);
    if (d.error != Error::None) return d.error;
    if (d.ended) return Error::None;
  }
}

Error run_deployment(Tavernoki2Game& g) {
  Tavernoki2UiContext& ui = g.ui;
  // The deployment view shows the map under its full-screen widget: for
  // the covered cells it is the map widget while it runs.
  Tavernoki2Widget* const map_widget = ui.map_widget;
  ui.map_widget = &g.deployment.widget;
  // The error is held back so that the map widget is restored and the deployment widget unlinked
  // on failure too.
  const Error e = deployment_steps(g);
  ui.map_widget = map_widget;
  tavernoki2_widget_unlink(g.screen, g.deployment.widget);
  KZ3_TRY(e);
  KZ3_TRY(tavernoki2_cursor_hide(g.view));
  return show_whole_map(g, false);
}

void deployment_widget(Tavernoki2Game& g) {
  Tavernoki2Deployment& dp = g.deployment;
  dp.ui = &g.ui;
  dp.view = &g.view;
  dp.map = &g.map;
  // Resetting the widget wipes its list links, so it must not be on the screen's list now;
  // run_deployment unlinks it after every run.
  dp.widget = Tavernoki2Widget{};
  // Ties the widget to this deployment state, which in turn points to the UI, view and map set
  // above.
  dp.widget.user = &dp;
  dp.widget.callback = tavernoki2_deploy_event;
  dp.widget.w = 640;
  dp.widget.h = 400;
}

Result<uint32_t> view_map(Tavernoki2Game& g) {
  Tavernoki2Deployment& dp = g.deployment;
  dp.answer = 0;
  dp.deploy_mode = 0;
  dp.drawn_once = 0;
  deployment_widget(g);
  KZ3_TRY(apply_map_palette(g));
  KZ3_TRY(show_whole_map(g, false));
  uint8_t& notice = g.battle.notice_mode;
  notice = 1;
  const Tavernoki2PromptAnswer a = tavernoki2_prompt(g.ui, kScouting, true);
  // Cleared before the error test, so a failed prompt does not leave notice mode on.
  notice = 0;
  if (a.error != Error::None) return a.error;
  KZ3_TRY(run_deployment(g));
  return uint32_t{dp.answer};
}

Error mark_highlight(Tavernoki2MapLayer& layer, uint32_t k, uint32_t r, bool on) {
  KZ3_TRY_READ(e, tavernoki2_cell_entry(k, r));
  // One map cell covers several layer entries, at fixed offsets from its first. Each is marked
  // dirty both when the highlight goes on and when it goes off, or the old picture would stay.
  for (uint64_t off : kT2CellEntries) {
    Tavernoki2LayerEntry& x = tavernoki2_layer_entry(layer, e + off);
    x.marks = static_cast<uint16_t>(on ? (x.marks | kT2MarkHighlight) : (x.marks & ~kT2MarkHighlight));
    x.base |= kT2EntryDirty;
  }
  return Error::None;
}

Result<uint32_t> place_unit(Tavernoki2Game& g, uint32_t a2, uint32_t a3) {
  Tavernoki2Deployment& dp = g.deployment;
  Tavernoki2Map& map = g.map;
  dp.deploy_mode = 1;
  // a2 packs two values: 0x0205 means type 5 with options 2. Only the low 16 bits of a3 are used.
  dp.deploy_type = static_cast<uint8_t>(a2 & 0xFF);
  dp.deploy_options = static_cast<uint8_t>((a2 >> 8) & 0xFF);
  dp.deploy_experience = static_cast<uint16_t>(a3);
  if (dp.deploy_type >= kT2UnitTypes) return Error::InvalidTavernoki2Unit;
  if (!map.loaded) return Error::Tavernoki2MapNotLoaded;
  const uint32_t width = tavernoki2_map_columns(map), height = tavernoki2_map_rows(map);
  // kT2MapCells is one past the last cell and stands for "not found".
  uint64_t entrance = kT2MapCells;
  for (uint32_t n = 0; n < height * 26 && entrance == kT2MapCells; ++n)
    if (n % 26 < width && map.cells[n].terrain == 6 && !(map.cells[n].cell_flags & 4)) entrance = n;
  if (entrance == kT2MapCells) return Error::MissingTavernoki2Entrance;
  KZ3_TRY(tavernoki2_range_map(map, entrance));
  const uint8_t move_class = map.unit_types[dp.deploy_type].move_class;
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t k = 0; k < width; ++k) {
      Tavernoki2Cell& c = map.cells[r * 26 + k];
      if (c.terrain > 6) return Error::InvalidTavernoki2Terrain;
      // Keeps cells at distance 0 to 2 from the entrance that carry none of the flags in 0x83 and
      // whose terrain admits the unit type's movement class. The rest get 255, which the highlight
      // loop reads as not allowed.
      if (c.range_distance >= 3 || (c.cell_flags & 0x83) ||
          !(map.terrains[c.terrain].allowed_classes & move_class))
        c.range_distance = 255;
    }
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t k = 0; k < width; ++k)
      if (map.cells[r * 26 + k].range_distance != 255) KZ3_TRY(mark_highlight(g.layer, k, r, true));
  deployment_widget(g);
  dp.drawn_once = 1;
  dp.answer = 0;
  KZ3_TRY(show_whole_map(g, true));
  KZ3_TRY(run_deployment(g));
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t k = 0; k < width; ++k)
      if (tavernoki2_cell_entry(k, r).error == Error::None)
        KZ3_TRY(mark_highlight(g.layer, k, r, false));
  KZ3_TRY(tavernoki2_cursor_hide(g.view));
  KZ3_TRY(show_whole_map(g, false));
  return uint32_t{dp.answer};
}

// --- Sub-command 3: the battle --------------------------------------------------------------

// One input step; false when the game stops.
Result<bool> battle_step(Tavernoki2Game& g) {
  const Tavernoki2Answer a = tavernoki2_op_poll(g.ui);
  if (a.error != Error::None) return a.error;
  // Any answer but 1 from the poll, a quit request or a stopped game ends the battle; play_battle
  // then returns 0.
  if (a.value != 1) return false;
  Tavernoki2Input& in = g.machine->input;
  if (in.quit) return false;
  const Tavernoki2Answer running = tavernoki2_still_running(in);
  if (running.error != Error::None) return running.error;
  return running.value != 0;
}

Result<uint32_t> result_of(Tavernoki2Battle& b, uint16_t index) {
  const Tavernoki2Code c = tavernoki2_battle_result(b, index);
  if (c.error != Error::None) return c.error;
  return uint32_t{c.code};
}

Result<uint16_t> human_turn(Tavernoki2Game& g) {
  Tavernoki2Battle& b = g.battle;
  Tavernoki2UiContext& ui = g.ui;
  b.notice_mode = 0;
  KZ3_TRY(tavernoki2_play_battle_music(*g.machine, ui.music_base));
  const Tavernoki2Code begin = tavernoki2_begin_side_turn(b);
  if (begin.error != Error::None) return begin.error;
  // A nonzero code settles the turn before the map screen opens and goes to play_battle in place
  // of an outcome.
  if (begin.code != 0) return begin.code;
  b.mode = 0;
  // Reset so that the outcome of an earlier turn cannot be returned for this one.
  b.outcome = 0;
  Tavernoki2Widget& w = b.map_widget;
  w = Tavernoki2Widget{};
  w.user = &b;
  w.callback = tavernoki2_map_event;
  w.w = 640;
  w.h = 400;
  ui.map_widget = &w;
  KZ3_TRY(tavernoki2_map_refresh_units(g.map));
  KZ3_TRY(tavernoki2_layer_place_units(g.map, g.layer));
  // The unit info widget starts the turn hidden and without input.
  ui.unit_screen.info_widget.flags |= kT2WidgetHidden | kT2WidgetDisabled;
  const Tavernoki2ScreenOps ops = tavernoki2_screen_ops(ui);
  KZ3_TRY(tavernoki2_widget_open(g.screen, ops, w));
  b.map_screen_running = 1;
  Error e = Error::None;
  for (;;) {
    const Tavernoki2Dispatch d = tavernoki2_screen_dispatch(g.screen, ops);
    e = d.error;
    // With no widget left nothing could end the run.
    if (e != Error::None || d.ended || !g.screen.head) break;
  }
  b.map_screen_running = 0;
  // The widgets of this turn never outlive it.
  tavernoki2_widget_unlink(g.screen, w);
  tavernoki2_widget_unlink(g.screen, ui.unit_screen.info_widget);
  tavernoki2_widget_unlink(g.screen, ui.command_window.widget);
  // Tested only after the unlinking, so an error leaves none of these widgets on the list.
  if (e != Error::None) return e;
  return b.outcome;
}

Error turn_cleanup(Tavernoki2Game& g) {
  Tavernoki2Battle& b = g.battle;
  if (b.turn_side > 1) return Error::InvalidTavernoki2Side;
  // Side 0 owns slots 64 to 127 and side 1 slots 0 to 63, the same split play_battle uses to count
  // the living.
  const uint32_t first = b.turn_side == 0 ? 64 : 0;
  for (uint32_t i = first; i < first + 64; ++i) {
    Tavernoki2Unit& u = g.map.units[i];
    if (!(u.unit_flags & 2)) continue;
    u.unit_flags &= static_cast<uint8_t>(~1);
    KZ3_TRY_READ(e, tavernoki2_cell_entry(u.column, u.row));
    // The acted mark sits on one entry of the cell, 79 past its first; the dirty bit gets it
    // repainted without the mark.
    Tavernoki2LayerEntry& mid = tavernoki2_layer_entry(g.layer, e + 79);
    mid.marks &= static_cast<uint16_t>(~kT2MarkActed);
    mid.base |= kT2EntryDirty;
  }
  KZ3_TRY(show_whole_map(g, false));
  Tavernoki2Screen& s = g.screen;
  // Drops any input capture, so the next turn does not send events to a widget of the finished
  // one.
  s.capture_widget = nullptr;
  s.capture_callback = nullptr;
  s.capture_event = 0;
  s.capture_pending = false;
  return Error::None;
}

Result<uint32_t> play_battle(Tavernoki2Game& g) {
  Tavernoki2Map& map = g.map;
  Tavernoki2Battle& b = g.battle;
  Tavernoki2UiContext& ui = g.ui;
  if (!map.loaded) return Error::Tavernoki2MapNotLoaded;
  // The player's turn uses this track and the computer's the next one: map 5 gives 4 and 5, map 14
  // gives 6 and 7.
  ui.music_base = static_cast<uint16_t>(map.number == 14 ? 6 : (map.number % 3) * 2);
  // The UI gets pointers into the battle state, so it sees later changes of side and turn count
  // without being told.
  ui.turn_side_ref = &b.turn_side;
  ui.turns_left_ref = &b.turns_left;
  ui.unit_screen.turns_left_ref = &b.turns_left;
  ui.combat_scenes_ref = &b.combat_scenes;
  ui.notice_flag = &b.notice_mode;
  KZ3_TRY(apply_map_palette(g));
  b.living[0] = b.living[1] = 0;
  for (uint32_t i = 0; i < kT2Units; ++i)
    if (map.units[i].unit_flags & 2) ++b.living[i >= 64 ? 0 : 1];
  KZ3_TRY(apply_map_palette(g));
  KZ3_TRY(show_whole_map(g, true));
  b.turn_side = 0;
  if (b.turns_left < 0) return result_of(b, 6);
  for (;;) {
    KZ3_TRY_READ(going, battle_step(g));
    if (!going) return 0u;
    KZ3_TRY_READ(outcome, human_turn(g));
    // Runs before the outcome is looked at, so the acted marks are cleared even when the battle
    // ends here.
    KZ3_TRY(turn_cleanup(g));
    // Outcome 1 means the battle goes on with the other side; any other value is turned into the
    // result for the script.
    if (outcome != 1) return result_of(b, outcome);
    b.notice_mode = 1;
    {
      const Tavernoki2PromptAnswer a = tavernoki2_prompt(ui, kTurnOver, true);
      if (a.error != Error::None) return a.error;
    }
    // Must change before begin_side_turn, which is called for the computer's side below.
    b.turn_side ^= 1;
    KZ3_TRY_READ(still, battle_step(g));
    if (!still) return 0u;
    KZ3_TRY(tavernoki2_play_battle_music(*g.machine, ui.music_base + 1u));
    std::memset(g.layer.covered, 0, sizeof g.layer.covered);
    KZ3_TRY(tavernoki2_redraw_map(ui));
    const Tavernoki2Code begin = tavernoki2_begin_side_turn(b);
    if (begin.error != Error::None) return begin.error;
    uint16_t code = begin.code;
    // The computer moves only if the start of its turn settled nothing; otherwise that code is
    // judged like the result of its moves.
    if (code == 0) {
      const Tavernoki2Code computer = tavernoki2_computer_turn(b);
      if (computer.error != Error::None) return computer.error;
      code = computer.code;
    }
    if (code != 1) return result_of(b, code);
    const Tavernoki2PromptAnswer a = tavernoki2_prompt(ui, kTurnOver, true);
    if (a.error != Error::None) return a.error;
    b.turn_side ^= 1;
    // Counted once both sides have played. The battle ends below zero, not at zero: a limit of 3
    // allows four full rounds.
    --b.turns_left;
    if (b.turns_left < 0) return result_of(b, 1);
  }
}

}  // namespace

Result<uint32_t> tavernoki2_util_command(Tavernoki2Game& g, uint32_t sub, uint32_t a2, uint32_t a3) {
  // Unknown sub-commands answer 0 without touching any state, even before a battle is loaded.
  if (sub > 4) return 0u;
  if (sub == 0) return load_battle(g, a2);
  if (!g.palette_store.battle_loaded) return Error::Tavernoki2MapNotLoaded;
  switch (sub) {
    case 1: return view_map(g);
    case 2: return place_unit(g, a2, a3);
    case 3: return play_battle(g);
    default:
      // Sub-command 4 only redraws the map with its border.
      KZ3_TRY(show_whole_map(g, true));
      return 1u;
  }
}

}  // namespace kz3
