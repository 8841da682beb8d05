// runtimes/tavernoki2/tavernoki2_combat.cpp: one attack resolved as an
// exchange: the strike, a counter-strike within reach, the removal of a
// defeated unit, the killer's experience and promotion, and, with combat
// scenes on, the combat screen over the map: two panels with pictures,
// names and gauges, falling damage digits, draining gauges, a dissolve and
// a growing experience gauge. Its drawing reads the sheet on surface 2.
#include <cstring>

#include "runtimes/tavernoki2/tavernoki2.h"

namespace kz3 {
namespace {

// Colour 8 is the transparent colour of keyed copies and also the fill of the panels, so a row
// painted with it looks like empty panel.
constexpr uint8_t kKey = 8;
// Offsets in pixels by frame for a falling digit: down to 36, a bounce up to 26, then rest at 36.
// With a digit 12 pixels high, 36 + 12 = 48 just fits the work area.
constexpr int32_t kFall[22] = {0, 1, 3, 6, 10, 15, 21, 28, 36, 32, 29,
                               27, 26, 27, 29, 32, 36, 35, 36, 36, 36, 36};
// First row of each dissolve pass, counted from the picture's top. Passes fill every fourth row
// from there, and the offsets cover all four remainders, so no row of the picture is left after
// the last pass.
constexpr int32_t kDissolve[8] = {0, 4, 2, 6, 3, 7, 1, 5};
// "Level up" in the game's text.
constexpr char kLevelUp[] = "\x83\x8C\x83\x78\x83\x8B\x83\x41\x83\x62\x83\x76\x82\xB5\x82\xDC\x82\xB5\x82\xBD";

// The two fighters by panel, not by role: left is side 0's unit and right is side 1's, whoever
// attacks. Each bonus belongs to the cell its own unit stands on.
struct Pair {
  uint64_t left = 0, right = 0;
  uint16_t side = 0;
  uint8_t bonus_left = 0, bonus_right = 0;
};

Tavernoki2Game& game_of(Tavernoki2UiContext& ui) { return ui.refs->runtime->game; }
Tavernoki2DisplayContext& ctx_of(Tavernoki2UiContext& ui) { return *ui.refs->display; }

// Without the callback or the runtime the scenes count as off; otherwise bit 0 of the answer
// decides. The fight's result is computed in both cases.
bool scenes_on(Tavernoki2UiContext& ui) {
  const Tavernoki2References& r = *ui.refs;
  return r.query_dirty && r.runtime && (r.query_dirty(*r.runtime) & 1);
}

Error copy(Tavernoki2UiContext& ui, uint8_t from, int32_t sx, int32_t sy, uint8_t to, int32_t dx,
           int32_t dy, int32_t w, int32_t h, bool keyed) {
  // Negative positions are refused because the command holds 16-bit unsigned fields, where -1
  // would turn into 65535.
  if (sx < 0 || sy < 0 || dx < 0 || dy < 0) return Error::Tavernoki2CombatOutsideSurface;
  Tavernoki2SurfaceCommand c;
  c.op = keyed ? T2SurfaceOp::KeyedCopy : T2SurfaceOp::Copy;
  c.src_surface = from;
  c.src_x = static_cast<uint16_t>(sx);
  c.src_y = static_cast<uint16_t>(sy);
  c.dst_surface = to;
  c.dst_x = static_cast<uint16_t>(dx);
  c.dst_y = static_cast<uint16_t>(dy);
  c.width = static_cast<uint16_t>(w);
  c.height = static_cast<uint16_t>(h);
  c.key = kKey;
  return tavernoki2_surface_command(ctx_of(ui), c);
}

Error update(Tavernoki2UiContext& ui, int32_t x, int32_t y, int32_t w, int32_t h) {
  Tavernoki2SurfaceCommand c;
  c.op = T2SurfaceOp::Update;
  c.src_x = static_cast<uint16_t>(x);
  c.src_y = static_cast<uint16_t>(y);
  c.width = static_cast<uint16_t>(w);
  c.height = static_cast<uint16_t>(h);
  return tavernoki2_surface_command(ctx_of(ui), c);
}

Error fill_row(Tavernoki2UiContext& ui, int32_t x, int32_t y, int32_t w) {
  Tavernoki2SurfaceCommand c;
  c.op = T2SurfaceOp::Fill;
  c.src_x = static_cast<uint16_t>(x);
  c.src_y = static_cast<uint16_t>(y);
  c.width = static_cast<uint16_t>(w);
  c.height = 1;
  c.key = kKey;
  return tavernoki2_surface_command(ctx_of(ui), c);
}

Error present(Tavernoki2UiContext& ui) { return tavernoki2_present(tavernoki2_ui_display(ui), false); }

Error wait(Tavernoki2UiContext& ui, uint32_t n) { return tavernoki2_wait_ticks(ui, n); }
void reset_ticks(Tavernoki2UiContext& ui) { tavernoki2_reset_tick_count(tavernoki2_ui_input(ui)); }

// A gauge's columns for hit points out of 999; past 999 the gauge stays
// whole rather than reaching out of its panel.
int32_t hp_length(int32_t hp) {
  if (hp <= 0) return 0;
  const int32_t n = hp * 160 / 999;
  return n < 1 ? 1 : n > 160 ? 160 : n;
}

// 100 points fill the gauge of 160 columns, so 45 points give 72. Copies earn no experience and
// show an empty gauge.
int32_t exp_length(const Tavernoki2Unit& u) {
  const int32_t e = static_cast<int16_t>(u.experience);
  if ((u.unit_flags & 4) || e <= 0) return 0;
  return e * 160 / 100;
}

// The second line is drawn over the middle of the first, leaving colour 4 as a one-pixel edge
// above and below colour 13. The lines go straight to the screen surface, so the display is marked
// as changed here.
Error exp_column(Tavernoki2UiContext& ui, int32_t x) {
  const Tavernoki2RasterContext c = tavernoki2_ui_screen(ui);
  KZ3_TRY(tavernoki2_draw_line(c, 4, x, 296, x, 300));
  KZ3_TRY(tavernoki2_draw_line(c, 13, x, 297, x, 299));
  tavernoki2_ui_display(ui).dirty = 1;
  return Error::None;
}

// Puts the map's palette back into the machine and the display and presents it. The display must
// be open, or the call fails after the machine's copy has been changed.
Error restore_palette(Tavernoki2UiContext& ui) {
  Tavernoki2Machine& m = tavernoki2_ui_machine(ui);
  std::memcpy(m.image_palette, ui.refs->palette_store->map_palette, sizeof m.image_palette);
  Tavernoki2Display& d = tavernoki2_ui_display(ui);
  if (!d.display_open) return Error::Tavernoki2VideoNotInitialized;
  std::memcpy(d.palette, m.image_palette, sizeof d.palette);
  d.dirty = 1;
  return present(ui);
}

struct Gauges {
  int32_t hp = 0, exp = 0;
};

// The name centred over the panel and the unit's gauges framed.
Result<Gauges> panel_name(Tavernoki2UiContext& ui, const Tavernoki2Map& map, uint64_t unit,
                          bool left, int32_t centre, int32_t end) {
  const Tavernoki2Unit& u = map.units[unit];
  const Tavernoki2UnitType& t = map.unit_types[u.type];
  // The name starts at byte 10 of the type record and must end with a zero within 26 bytes;
  // otherwise the fight stops with an error rather than reading on.
  const auto* name = reinterpret_cast<const uint8_t*>(&t) + 10;
  int32_t n = 0;
  while (n < 26 && name[n] != 0) ++n;
  if (n == 26) return Error::UnterminatedTavernoki2CombatName;
  // Longer names get smaller letters. With 8 bytes the height is 24 and w = 3 * 24 + 16 = 88, so
  // around centre 200 the text starts at 156.
  const int32_t a = 32 - n;
  const int32_t w = ((n / 2) - 1) * a + 16;
  const int32_t x = centre - w / 2;
  const bool copy_unit = u.unit_flags & 4;
  const uint8_t main = copy_unit ? 15 : (left ? 3 : 5);
  const uint8_t outline = copy_unit ? (left ? 3 : 5) : (left ? 2 : 1);
  const std::string_view text(reinterpret_cast<const char*>(name), static_cast<size_t>(n));
  const Tavernoki2RasterContext c = tavernoki2_ui_screen(ui);
  // The outline is the same text drawn one pixel to the left and to the right; the main colour has
  // to come last to lie on top.
  KZ3_TRY(tavernoki2_draw_string(c, x - 1, 308, text, a / 2, a, false, outline));
  KZ3_TRY(tavernoki2_draw_string(c, x + 1, 308, text, a / 2, a, false, outline));
  KZ3_TRY(tavernoki2_draw_string(c, x, 308, text, a / 2, a, false, main));
  const int32_t max_hp = static_cast<int16_t>(t.max_hp);
  // 7 is the lowest maximum that gives a whole column (1120 / 999), so smaller values get no
  // frame. Columns run from the panel's right end to the left.
  if (max_hp >= 7) {
    const int32_t frame = hp_length(max_hp);
    for (int32_t i = 0; i < frame; ++i) KZ3_TRY(tavernoki2_draw_gauge_column(c, end - i, false));
  }
  return Gauges{hp_length(u.hp), exp_length(u)};
}

// Plays the strike in the defender's panel but leaves the hit points alone; strike subtracts the
// damage afterwards, so the gauge can still start from the old value.
Error strike_scene(Tavernoki2UiContext& ui, Tavernoki2Map& map, const Pair& p, uint64_t a,
                   uint64_t d, int32_t damage) {
  Tavernoki2Game& g = game_of(ui);
  const int32_t x0 = d == p.left ? 104 : 344;
  const uint8_t k = map.unit_types[map.units[a].type].attack_effect;
  KZ3_TRY(tavernoki2_combat_exchange(g, a, 1));
  KZ3_TRY(tavernoki2_combat_hook(g, k));
  KZ3_TRY(tavernoki2_combat_exchange(g, d, static_cast<uint8_t>(k + 3)));
  KZ3_TRY(tavernoki2_combat_hook(g, k + 6u));
  // Keeps the background under the digits. Each frame is built from it in the work area at 144 and
  // then copied to the screen, so earlier digit positions leave no trace.
  KZ3_TRY(copy(ui, 0, x0 + 72, 216, 2, 112, 720, 48, 48, false));
  for (int32_t j = 0; j < 22; ++j) {
    reset_ticks(ui);
    KZ3_TRY(copy(ui, 2, 112, 720, 2, 144, 720, 32, 48, false));
    if (damage >= 1) {
      // Four digits with leading zeros, so 37 falls as 0037. Digit i starts i frames after the
      // first; the last one is at step 18 of kFall in the final frame and has come to rest.
      const int32_t digits[4] = {damage / 1000 % 10, damage / 100 % 10, damage / 10 % 10,
                                 damage % 10};
      for (int32_t i = 0; i < 4 && j - i >= 0; ++i)
        KZ3_TRY(copy(ui, 2, 8 * digits[i], 720, 2, 144 + 8 * i, 720 + kFall[j - i], 8, 12, true));
    } else {
      // Damage below 1 has no digits; one 32-pixel image from the sheet falls as a whole instead.
      KZ3_TRY(copy(ui, 2, 80, 720, 2, 144, 720 + kFall[j], 32, 12, true));
    }
    KZ3_TRY(present(ui));
    KZ3_TRY(copy(ui, 2, 144, 720, 0, x0 + 72, 216, 32, 48, false));
    KZ3_TRY(update(ui, x0 + 72, 216, 32, 48));
    KZ3_TRY(wait(ui, 2));
  }
  KZ3_TRY(wait(ui, 30));
  KZ3_TRY(copy(ui, 2, 112, 720, 0, x0 + 72, 216, 32, 48, false));
  KZ3_TRY(update(ui, x0 + 72, 216, 32, 48));
  const int32_t hp = map.units[d].hp;
  const int32_t old = hp_length(hp);
  // Unlike hp_length this has no minimum of 1 column. With 500 points and 300 damage the gauge
  // drains from 80 to 32.
  const int32_t left_hp = (hp - damage) * 160 / 999;
  const int32_t now = left_hp > 0 ? left_hp : 0;
  // The last sixth of the way drains at half speed: from 80 to 32 the limit is (160 + 80) / 6 =
  // 40, so columns 80 to 41 take 1 tick and 40 to 33 take 2.
  const int32_t slow = (5 * now + old) / 6;
  const Tavernoki2RasterContext c = tavernoki2_ui_screen(ui);
  for (int32_t l = old; l > now; --l) {
    reset_ticks(ui);
    KZ3_TRY(tavernoki2_draw_gauge_column(c, x0 + 192 - l, false));
    KZ3_TRY(wait(ui, l <= slow ? 2 : 1));
  }
  return Error::None;
}

Error defeat_scene(Tavernoki2UiContext& ui, Tavernoki2Map& map, const Pair& p, uint64_t a,
                   uint64_t d, uint16_t exp_before) {
  Tavernoki2Game& g = game_of(ui);
  const bool left = d == p.left;
  const int32_t x0 = left ? 104 : 344;
  KZ3_TRY(tavernoki2_combat_hook(g, 14));
  // Each pass moves the picture further towards the middle of the screen and blanks more rows. The
  // width shrinks by the same 8 pixels per pass, so the copy stays inside the panel: in the last
  // pass 104 + 56 + 136 = 296.
  for (int32_t pass = 0; pass < 8; ++pass) {
    reset_ticks(ui);
    const int32_t w = 192 - 8 * pass;
    if (left)
      KZ3_TRY(copy(ui, 0, 104, 104, 0, 104 + 8 * pass, 104, w, 168, true));
    else
      KZ3_TRY(copy(ui, 0, 344 + 8 * pass, 104, 0, 344, 104, w, 168, true));
    KZ3_TRY(update(ui, x0, 104, 192, 168));
    // The row is filled before the end test, so the passes reach rows 268 to 271 and the full
    // height of 168 is covered.
    for (int32_t y = kDissolve[pass] + 104;; y += 4) {
      KZ3_TRY(fill_row(ui, x0, y, 192));
      if (y >= 268) break;
    }
    KZ3_TRY(wait(ui, 5));
  }
  KZ3_TRY(wait(ui, 30));
  KZ3_TRY(tavernoki2_combat_exchange(g, a, 2));
  Tavernoki2Unit& au = map.units[a];
  if (au.unit_flags & 4) return Error::None;
  const Tavernoki2UnitType& t = map.unit_types[au.type];
  // A unit with no type to be promoted to stays at its threshold. This changes the unit itself and
  // not just its gauge.
  if (static_cast<int16_t>(au.experience) >= static_cast<int16_t>(t.experience_threshold) &&
      t.promotion_type >= kT2UnitTypes)
    au.experience = t.experience_threshold;
  // Only the new columns are drawn, beside the existing ones. Growing from 90 to 130 points starts
  // at 144 columns and stops at the full 160, so 16 are added.
  const int32_t old = static_cast<int16_t>(exp_before) * 160 / 100;
  const int32_t grown = static_cast<int16_t>(au.experience) * 160 / 100;
  const int32_t now = grown < 160 ? grown : 160;
  const int32_t xa = a == p.left ? 104 : 344;
  for (int32_t i = 0; i < now - old; ++i) {
    reset_ticks(ui);
    KZ3_TRY(exp_column(ui, xa + 191 - old - i));
    KZ3_TRY(wait(ui, 2));
  }
  return Error::None;
}

// Carries out a single strike and returns true if the defender survived. resolve uses it for the
// attack and, with the units exchanged, for the counter-strike, so the attacker here may be on
// either panel.
Result<bool> strike(Tavernoki2UiContext& ui, Tavernoki2Map& map, const Pair& p, uint64_t a,
                    uint64_t d) {
  if (a >= kT2Units || d >= kT2Units || map.units[a].type >= kT2UnitTypes ||
      map.units[d].type >= kT2UnitTypes)
    return Error::InvalidTavernoki2Unit;
  Tavernoki2Runtime& rt = *ui.refs->runtime;
  if (ui.refs->read_ini) KZ3_TRY(ui.refs->read_ini(rt));
  Tavernoki2Unit& au = map.units[a];
  Tavernoki2Unit& du = map.units[d];
  const Tavernoki2UnitType& at = map.unit_types[au.type];
  const Tavernoki2UnitType& dt = map.unit_types[du.type];
  // The defender's own cell gives the bonus, so it is chosen by the panel the defender is on.
  const Tavernoki2Number dmg = tavernoki2_damage(au, du, at.attack, static_cast<int16_t>(at.max_hp),
                                                 dt, d == p.left ? p.bonus_left : p.bonus_right);
  if (dmg.error != Error::None) return dmg.error;
  int32_t damage = dmg.value;
  const std::string_view ini(rt.ini_value, std::strlen(rt.ini_value));
  // If the setting just read equals one of the phrases, the left unit's damage is multiplied by 10
  // and the right unit's divided by 10: 45 becomes 450 or 4. The break keeps this from being
  // applied twice.
  for (std::string_view phrase : ui.damage_phrases)
    if (!phrase.empty() && ini == phrase) {
      damage = a == p.left ? damage * 10 : damage / 10;
      break;
    }
  const bool scenes = scenes_on(ui);
  if (scenes) KZ3_TRY(strike_scene(ui, map, p, a, d, damage));
  // The value may fall below 0; resolve later tests for 0 or less to find the defeated unit.
  du.hp = static_cast<int16_t>(du.hp - damage);
  if (du.hp > 0) {
    if (scenes) KZ3_TRY(tavernoki2_combat_exchange(game_of(ui), a, 2));
    return true;
  }
  // The old value is kept because the scene draws the growth from it after the reward has been
  // added.
  const uint16_t exp_before = au.experience;
  if (!(au.unit_flags & 4)) au.experience = static_cast<uint16_t>(au.experience + dt.experience_reward);
  if (scenes) KZ3_TRY(defeat_scene(ui, map, p, a, d, exp_before));
  return false;
}

// Promotes a unit that has reached its threshold, unless it is a copy or its type has no valid
// successor. Experience starts again at 0, so points beyond the threshold are lost; the old record
// is passed on for the notice.
Error promotion_check(Tavernoki2UiContext& ui, Tavernoki2Map& map, uint64_t u) {
  Tavernoki2Unit& unit = map.units[u];
  if (unit.type >= kT2UnitTypes) return Error::InvalidTavernoki2Unit;
  const Tavernoki2UnitType& t = map.unit_types[unit.type];
  const Tavernoki2Unit kept = unit;
  if (static_cast<int16_t>(unit.experience) < static_cast<int16_t>(t.experience_threshold) ||
      (unit.unit_flags & 4) || t.promotion_type >= kT2UnitTypes)
    return Error::None;
  unit.type = t.promotion_type;
  unit.experience = 0;
  return tavernoki2_level_up_notice(ui, u, kept);
}

// The bonus of a unit's cell against the other unit's class.
Result<uint8_t> cell_bonus(const Tavernoki2Map& map, const Tavernoki2Unit& on,
                           const Tavernoki2Unit& against) {
  if (against.type >= kT2UnitTypes) return Error::InvalidTavernoki2Unit;
  if (on.column >= tavernoki2_map_columns(map) || on.row >= tavernoki2_map_rows(map))
    return Error::InvalidTavernoki2Tile;
  const Tavernoki2Cell& c = map.cells[uint64_t{on.row} * 26 + on.column];
  if (c.terrain > 6) return Error::InvalidTavernoki2Terrain;
  const Tavernoki2Terrain& t = map.terrains[c.terrain];
  // The opponent's class decides which value counts, not the class of the unit standing on the
  // cell.
  return (map.unit_types[against.type].type_flags & 2) ? t.defence_flying : t.defence_ground;
}

// Checks the cells, plays the exchange and then removes the defeated unit. The returned value
// speaks of the left unit, not the attacker: false if it fell, true if the right one fell or both
// live.
Result<bool> resolve(Tavernoki2Battle& b, Tavernoki2UiContext& ui, Tavernoki2Map& map,
                     uint64_t attacker_cell, uint64_t defender_cell) {
  if (b.side > 1) return Error::InvalidTavernoki2Side;
  if (!map.loaded) return Error::Tavernoki2MapNotLoaded;
  if (!tavernoki2_cell_valid(map, attacker_cell) || !tavernoki2_cell_valid(map, defender_cell))
    return Error::InvalidTavernoki2Tile;
  const Tavernoki2Cell& ac = map.cells[attacker_cell];
  const Tavernoki2Cell& dc = map.cells[defender_cell];
  if ((ac.unit & 0x80) || (dc.unit & 0x80) || !(map.units[ac.unit].unit_flags & 2) ||
      !(map.units[dc.unit].unit_flags & 2))
    return Error::InvalidTavernoki2Unit;
  const uint64_t a = ac.unit, d = dc.unit;
  Pair p;
  p.side = b.side;
  // Side 0 is on the left even when it is attacked, which keeps each side's panel, colours and
  // bonus in the same place.
  p.left = b.side == 0 ? a : d;
  p.right = b.side == 0 ? d : a;
  KZ3_TRY_READ(bl, cell_bonus(map, map.units[p.left], map.units[p.right]));
  KZ3_TRY_READ(br, cell_bonus(map, map.units[p.right], map.units[p.left]));
  p.bonus_left = bl;
  p.bonus_right = br;
  const bool scenes = scenes_on(ui);
  if (scenes) {
    Tavernoki2Game& g = game_of(ui);
    KZ3_TRY(tavernoki2_load_unit_graphics(g, p.left, p.right, 0));
    KZ3_TRY(tavernoki2_combat_panel(ctx_of(ui), 96));
    KZ3_TRY(tavernoki2_combat_panel(ctx_of(ui), 336));
    KZ3_TRY(copy(ui, 2, 624, 620, 0, 104, 308, 16, 16, false));
    KZ3_TRY(copy(ui, 2, 624, 620, 0, 280, 308, 16, 16, false));
    KZ3_TRY(copy(ui, 2, 624, 636, 0, 344, 308, 16, 16, false));
    KZ3_TRY(copy(ui, 2, 624, 636, 0, 520, 308, 16, 16, false));
    KZ3_TRY(present(ui));
    KZ3_TRY(tavernoki2_combat_exchange(g, p.left, 0));
    KZ3_TRY(tavernoki2_combat_exchange(g, p.right, 0));
    KZ3_TRY_READ(gl, panel_name(ui, map, p.left, true, 200, 295));
    KZ3_TRY_READ(gr, panel_name(ui, map, p.right, false, 440, 535));
    int32_t longest = 0;
    for (int32_t v : {gl.hp, gl.exp, gr.hp, gr.exp}) longest = v > longest ? v : longest;
    const Tavernoki2RasterContext c = tavernoki2_ui_screen(ui);
    // All four gauges grow together, one column per step from the right, and the loop runs until
    // the longest is full, at most 160 steps.
    for (int32_t s = 0; s < longest && s <= 159; ++s) {
      reset_ticks(ui);
      if (gl.hp > s) KZ3_TRY(tavernoki2_draw_gauge_column(c, 295 - s, true));
      if (gr.hp > s) KZ3_TRY(tavernoki2_draw_gauge_column(c, 535 - s, true));
      if (gl.exp > s) KZ3_TRY(exp_column(ui, 295 - s));
      if (gr.exp > s) KZ3_TRY(exp_column(ui, 535 - s));
    }
  }
  KZ3_TRY(wait(ui, 30));
  KZ3_TRY_READ(survived, strike(ui, map, p, a, d));
  if (survived) {
    const Tavernoki2UnitType& dt = map.unit_types[map.units[d].type];
    const Tavernoki2UnitType& at = map.unit_types[map.units[a].type];
    // Bits 2 and 3 of a type tell which classes it can hit, and bits 0 and 1 tell its own class.
    // Defender flags 8 shifted by 2 give 2, which matches an attacker with flag 2 but not one with
    // flag 1.
    if (((dt.type_flags >> 2) & at.type_flags & 3) &&
        static_cast<int8_t>(dc.range_distance) <= dt.attack_range) {
      const Result<bool> counter = strike(ui, map, p, d, a);
      if (counter.error != Error::None) return counter.error;
    }
  }
  KZ3_TRY(wait(ui, 30));
  if (scenes) {
    Tavernoki2Display& disp = tavernoki2_ui_display(ui);
    // The whole layer is redrawn over the panels before the removal below, which blinks the
    // defeated unit on the map.
    const Tavernoki2LayerDraw r = tavernoki2_draw_layer(tavernoki2_ui_layer(ui), disp.surfaces[0],
                                                        disp.surfaces[2],
                                                        tavernoki2_overlay_sprites(), true);
    if (r.error != Error::None) return r.error;
    disp.dirty = 1;
    KZ3_TRY(present(ui));
    KZ3_TRY(restore_palette(ui));
  }
  // At most one unit can have fallen, since a defeated defender doesn't strike back. It is removed
  // first, and then the survivor is checked for promotion.
  if (map.units[p.left].hp <= 0) {
    KZ3_TRY(tavernoki2_combat_remove_unit(b, ui, map, p.left));
    KZ3_TRY(promotion_check(ui, map, p.right));
    return false;
  }
  if (map.units[p.right].hp <= 0) {
    KZ3_TRY(tavernoki2_combat_remove_unit(b, ui, map, p.right));
    KZ3_TRY(promotion_check(ui, map, p.left));
    return true;
  }
  KZ3_TRY(restore_palette(ui));
  return true;
}

}  // namespace

Tavernoki2Survived tavernoki2_combat_resolve(Tavernoki2Battle& b, Tavernoki2UiContext& ui,
                                             Tavernoki2Map& map, uint64_t attacker_cell,
                                             uint64_t defender_cell) {
  const Result<bool> r = resolve(b, ui, map, attacker_cell, defender_cell);
  if (r.error != Error::None) return {r.error, false};
  return {Error::None, r.value};
}

Tavernoki2Survived tavernoki2_combat_strike(Tavernoki2UiContext& ui, Tavernoki2Map& map,
                                            const Tavernoki2CombatPair& pair, uint64_t attacker,
                                            uint64_t defender) {
  // The fields are given in the order of Pair, so a change of its order has to be followed here.
  const Pair p{pair.left, pair.right, pair.side, pair.bonus_left, pair.bonus_right};
  const Result<bool> r = strike(ui, map, p, attacker, defender);
  if (r.error != Error::None) return {r.error, false};
  return {Error::None, r.value};
}

Error tavernoki2_combat_remove_unit(Tavernoki2Battle& b, Tavernoki2UiContext& ui,
                                    Tavernoki2Map& map, uint64_t unit) {
  if (unit >= kT2Units) return Error::InvalidTavernoki2Unit;
  Tavernoki2Unit& u = map.units[unit];
  const uint32_t side = unit >= 64 ? 0 : 1;
  // The count and flags change before the map checks, so an error further down still leaves the
  // unit out of play. The unit must be in play on entry, as the count falls with each call.
  b.living[side] = static_cast<uint16_t>(b.living[side] - 1);
  u.unit_flags = 0;
  if (!map.loaded) return Error::Tavernoki2MapNotLoaded;
  if (u.column >= tavernoki2_map_columns(map) || u.row >= tavernoki2_map_rows(map))
    return Error::InvalidTavernoki2Tile;
  Tavernoki2Cell& c = map.cells[uint64_t{u.row} * 26 + u.column];
  c.cell_flags &= static_cast<uint8_t>(~2);
  c.unit = 0;
  KZ3_TRY(tavernoki2_play_combat_effect(tavernoki2_ui_machine(ui), 13));
  if (u.type >= kT2UnitTypes) return Error::InvalidTavernoki2Unit;
  // Only the flags were cleared; type and position remain in the record and serve the blinking and
  // the erasing.
  const Tavernoki2Unit now = u;
  KZ3_TRY(tavernoki2_blink_unit(ui, now));
  const Tavernoki2Erased e = tavernoki2_erase_unit(tavernoki2_ui_layer(ui), u.column, u.row);
  if (e.error != Error::None) return e.error;
  return tavernoki2_redraw_map(ui);
}

Error tavernoki2_level_up_notice(Tavernoki2UiContext& ui, uint64_t unit, const Tavernoki2Unit& old) {
  Tavernoki2Map& map = tavernoki2_ui_map(ui);
  if (unit >= kT2Units || map.units[unit].type >= kT2UnitTypes) return Error::InvalidTavernoki2Unit;
  const Tavernoki2Unit promoted = map.units[unit];
  Tavernoki2Machine& m = tavernoki2_ui_machine(ui);
  // The old record stands in the table while the unit blinks, and the promoted one is put back
  // before the error is looked at, so a failed step can't undo the promotion.
  map.units[unit] = old;
  Error e = tavernoki2_play_battle_music(m, 13);
  if (e == Error::None) e = tavernoki2_blink_unit(ui, old);
  map.units[unit] = promoted;
  KZ3_TRY(e);
  KZ3_TRY(tavernoki2_draw_unit(ui, promoted));
  KZ3_TRY(tavernoki2_redraw_map(ui));
  return tavernoki2_battle_notice(ui, kLevelUp, false);
}

Error tavernoki2_combat_panel(Tavernoki2DisplayContext& c, int32_t x) {
  Tavernoki2SurfaceCommand k;
  k.op = T2SurfaceOp::KeyedCopy;
  k.key = kKey;
  k.src_surface = 2;
  k.src_x = 624;
  k.src_y = 384;
  k.width = 8;
  k.height = 236;
  k.dst_x = static_cast<uint16_t>(x);
  k.dst_y = 96;
  KZ3_TRY(tavernoki2_surface_command(c, k));
  const Tavernoki2RasterContext r{&c.display->surfaces[0], c.display};
  // The middle spans 192 columns between two edge strips 8 wide. For x = 96 it runs from 104 to
  // 295, and the right strip starts at 296.
  KZ3_TRY(tavernoki2_fill_rect(r, 8, x + 8, 98, x + 199, 329));
  k.src_x = 632;
  k.dst_x = static_cast<uint16_t>(x + 200);
  KZ3_TRY(tavernoki2_surface_command(c, k));
  struct Band {
    uint8_t colour;
    int32_t top, bottom;
  };
  // Each pair is a band in colour 12 followed by a thinner one in colour 15 inside it; in the
  // reverse order the inner line would be covered. Top and bottom are both included, so 274 to 274
  // is one row.
  constexpr Band kBands[] = {{12, 99, 102},  {15, 100, 101}, {12, 273, 275}, {15, 274, 274},
                             {12, 325, 328}, {15, 326, 327}, {12, 304, 306}, {15, 305, 305}};
  for (const Band& b : kBands) KZ3_TRY(tavernoki2_fill_rect(r, b.colour, x + 8, b.top, x + 199, b.bottom));
  Tavernoki2SurfaceCommand badge;
  badge.op = T2SurfaceOp::Copy;
  badge.src_surface = 2;
  badge.src_x = 0;
  badge.src_y = 732;
  badge.width = 32;
  badge.height = 28;
  badge.dst_x = static_cast<uint16_t>(x + 8);
  // With a height of 28 the image fills rows 276 to 303, just between the bands ending at 275 and
  // starting at 304.
  badge.dst_y = 276;
  return tavernoki2_surface_command(c, badge);
}

}  // namespace kz3
