// runtimes/tavernoki2/tavernoki2_result.cpp: the end of a unit's action
// (marked and shaded as acted, with the count of the side's units still to
// act) and the end of a battle: side 0's surviving roster for the scripts,
// the result caption with its music, and the closing wait.
#include "core/byte_order.h"
#include "runtimes/tavernoki2/tavernoki2.h"

namespace kz3 {
namespace {

constexpr uint32_t kResultTicks = 120;

// The captions 1 to 6 in the game's text.
constexpr std::string_view kCaptions[7] = {
    "",
    "\x91\x53\x96\xC5\x82\xB3\x82\xB9\x82\xDC\x82\xB5\x82\xBD",
    "\x8D\xD4\x82\xF0\x90\xE8\x97\xCC\x82\xB5\x82\xDC\x82\xB5\x82\xBD",
    "\x91\x53\x96\xC5\x82\xB5\x82\xDC\x82\xB5\x82\xBD",
    "\x8D\xD4\x82\xAA\x90\xE8\x97\xCC\x82\xB3\x82\xEA\x82\xDC\x82\xB5\x82\xBD",
    "\x8D\x7E\x95\x9A\x82\xB5\x82\xDC\x82\xB7",
    "\x83\x5E\x81\x5B\x83\x93\x83\x49\x81\x5B\x83\x6F\x81\x5B\x82\xC5\x82\xB7",
};
// Caption by result index 2..6 and side.
constexpr uint16_t kCaptionOf[5][2] = {{1, 3}, {2, 4}, {3, 1}, {5, 2}, {5, 1}};

// The present is forced, so the redrawn layer reaches the frame whatever state the dirty flag was
// in. The battle result draws this way before the caption and again after it.
Error draw_whole_layer(Tavernoki2UiContext& ui) {
  Tavernoki2Display& d = tavernoki2_ui_display(ui);
  const Tavernoki2LayerDraw r = tavernoki2_draw_layer(
      tavernoki2_ui_layer(ui), d.surfaces[0], d.surfaces[2], tavernoki2_overlay_sprites(), true);
  if (r.error != Error::None) return r.error;
  d.dirty = 1;
  return tavernoki2_present(d, true);
}

}  // namespace

// Returns how many units of the acting side still have to act: the side's living count minus those
// marked as acted. The selected unit is marked before the count and so is part of it: with 5
// living and 2 that acted earlier, acted is 3 and the code is 2. A rejected selection or side
// returns before anything is changed.
Tavernoki2Code tavernoki2_end_unit_action(Tavernoki2Battle& b, Tavernoki2UiContext& ui,
                                          Tavernoki2Map& map) {
  if (!b.selected_unit_valid) return {0, Error::NoTavernoki2SelectedActor};
  if (b.selected_unit >= kT2Units || map.units[b.selected_unit].type >= kT2UnitTypes)
    return {0, Error::InvalidTavernoki2Unit};
  if (b.side > 1) return {0, Error::InvalidTavernoki2Side};
  const uint16_t n = b.living[b.side];
  Tavernoki2Unit& u = map.units[b.selected_unit];
  u.unit_flags |= 1;
  // The unit table is split by side: side 0 has slots 64 to 127, side 1 has slots 0 to 63.
  const uint32_t first = b.side == 0 ? 64 : 0;
  uint16_t acted = 0;
  for (uint32_t i = first; i < first + 64; ++i)
    if ((map.units[i].unit_flags & 3) == 3) ++acted;
  const Result<uint64_t> e = tavernoki2_cell_entry(u.column, u.row);
  if (e.error != Error::None) return {0, e.error};
  Tavernoki2LayerEntry& mid = tavernoki2_layer_entry(tavernoki2_ui_layer(ui), e.value + 79);
  mid.marks |= kT2MarkActed;
  mid.base |= kT2EntryDirty;
  if (Error err = tavernoki2_redraw_map(ui); err != Error::None) return {0, err};
  return {static_cast<uint16_t>(n - acted), Error::None};
}

Tavernoki2Code tavernoki2_battle_result(Tavernoki2Battle& b, uint16_t result) {
  Tavernoki2UiContext& ui = *b.ui;
  Tavernoki2Map& map = *b.map;
  b.notice_mode = 1;
  if (Error e = draw_whole_layer(ui); e != Error::None) return {0, e};
  uint16_t count = 0;
  // Only slots 64 to 95 go into the roster. The writing loop below repeats this range and test,
  // which keeps the stored count equal to the number of records.
  for (uint32_t i = 64; i < 96; ++i)
    if (map.units[i].unit_flags & 2) ++count;
  // The area needs 2 bytes for the count and 4 for each unit, so 5 survivors need 22. The check
  // comes before the first store, so a short area is left untouched.
  if (b.roster_area.size() < 2 + 4 * uint64_t{count})
    return {0, Error::Tavernoki2RosterOutputTooSmall};
  uint8_t* out = b.roster_area.data();
  store_le16(out, count);
  out += 2;
  for (uint32_t i = 64; i < 96; ++i) {
    const Tavernoki2Unit& u = map.units[i];
    if (!(u.unit_flags & 2)) continue;
    // The first word of a record is the unit type with bit 0x8000 set, plus 0x4000 when unit flag
    // 4 is set: type 0x12 with that flag gives 0xC012.
    store_le16(out, static_cast<uint16_t>(0x8000 + ((u.unit_flags & 4) ? 0x4000 : 0) + u.type));
    store_le16(out + 2, u.experience);
    out += 4;
  }
  b.combat_scenes = 0;
  uint16_t caption = 0;
  uint32_t music = 9;
  // Running out of turns outranks the result passed in. With turns left and result 0 there is no
  // caption, and music 9 plays.
  if (b.turns_left < 0) {
    caption = 6;
    music = 8;
  } else if (result != 0) {
    if (b.turn_side > 1) return {0, Error::InvalidTavernoki2Side};
    if (result < 2 || result > 6) return {0, Error::InvalidTavernoki2PhaseResult};
    // The same result reads differently by whose turn it is: result 4 on side 1's turn gives
    // caption 1 and music 9, on side 0's turn caption 3 and music 8.
    caption = kCaptionOf[result - 2][b.turn_side];
    music = caption <= 2 ? 9 : 8;
  }
  Tavernoki2Machine& m = tavernoki2_ui_machine(ui);
  if (Error e = tavernoki2_play_battle_music(m, music); e != Error::None) return {0, e};
  if (caption >= 1) {
    // A timed prompt closes by itself, so only its error matters here.
    const Tavernoki2PromptAnswer a = tavernoki2_prompt(ui, kCaptions[caption], true);
    if (a.error != Error::None) return {0, a.error};
  }
  tavernoki2_reset_tick_count(tavernoki2_ui_input(ui));
  if (Error e = draw_whole_layer(ui); e != Error::None) return {0, e};
  if (Error e = tavernoki2_wait_ticks(ui, kResultTicks); e != Error::None) return {0, e};
  return {caption, Error::None};
}

}  // namespace kz3
