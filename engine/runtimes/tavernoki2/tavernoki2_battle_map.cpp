// runtimes/tavernoki2/tavernoki2_battle_map.cpp: the full-screen battle map
// widget on which the player plays a side's turn (select, move with a
// confirmation, take areas, place a copy unit, attack, the command window),
// the turn menu the host may ask for, and the deployment view shown before
// a battle. The decision is left in the battle's outcome.
#include "runtimes/tavernoki2/tavernoki2.h"

namespace kz3 {
namespace {

// The lengths are the literals' byte counts without the closing zero, here 14. A changed text
// needs its count changed with it, since a larger count would read past the literal.
constexpr std::string_view kDecide{"\x8C\x88\x92\xE8\x82\xB5\x82\xDC\x82\xB7\x82\xA9\x81\x48", 14};
constexpr std::string_view kAbort{"\x92\x86\x8E\x7E\x82\xB5\x82\xDC\x82\xB7\x82\xA9\x81\x48", 14};
constexpr std::string_view kFightHere{
    "\x82\xB1\x82\xB1\x82\xC5\x90\xED\x82\xA2\x82\xDC\x82\xB7\x82\xA9\x81\x48", 18};
// Width and height of the command window in pixels. The placing limits 488 and 248 depend on it:
// 488 + 144 = 632 and 248 + 144 = 392, which leaves 8 pixels free on a screen of 640 by 400.
constexpr int32_t kMenuSize = 144;

// Slots 64 and up belong to side 0 and lower slots to side 1. Unit 70 is thus an enemy for side 1
// (true == true) but not for side 0 (true == false).
bool enemy_of_side(uint32_t unit, uint32_t side) { return (unit >= 64) == (side != 0); }

// A held button is delivered again in every dispatch step: a click that
// acted waits for its release, or the next step would act on it once more
// (a unit just selected would move onto its own cell).
Error wait_release(Tavernoki2UiContext& ui) {
  return tavernoki2_wait_key_release(tavernoki2_ui_input(ui));
}

// A question waits for the release of the click that answers it; a timed
// notice answers by itself, so the click that led to it is waited out here.
Tavernoki2PromptAnswer confirm(Tavernoki2UiContext& ui, std::string_view text) {
  // A null notice_flag counts as untimed, and so does a value other than 1.
  const bool timed = ui.notice_flag && *ui.notice_flag == 1;
  Tavernoki2PromptAnswer a = tavernoki2_prompt(ui, text, timed);
  if (a.error == Error::None && timed) a.error = wait_release(ui);
  return a;
}

// Linear search over the first count entries; an empty list matches nothing, so a click is then
// ignored by place_copy and attack.
bool in_targets(const Tavernoki2CellList& l, uint64_t cell) {
  for (uint64_t i = 0; i < l.count; ++i)
    if (l.cells[i] == cell) return true;
  return false;
}

Error present_screen(Tavernoki2UiContext& ui) {
  Tavernoki2Display& d = tavernoki2_ui_display(ui);
  d.dirty = 1;
  return tavernoki2_present(d, false);
}

// Closes the selected unit's action. A code of 0 sets outcome 1, and a nonzero outcome makes
// tavernoki2_map_event unlink the widgets; with another code the outcome stays as it was and the
// turn goes on.
Error end_action(Tavernoki2Battle& b) {
  const Tavernoki2Code left = tavernoki2_end_unit_action(b, *b.ui, *b.map);
  if (left.error != Error::None) return left.error;
  if (left.code == 0) b.outcome = 1;
  return Error::None;
}

// Hover: the cursor follows the pointer inside the map window.
Error hover(Tavernoki2UiContext& ui, int32_t px, int32_t py, int32_t& last_x, int32_t& last_y,
            bool hide_outside) {
  Tavernoki2MapView& v = *ui.view;
  const Tavernoki2Picked at = tavernoki2_map_cell_at(v, tavernoki2_ui_map(ui), px, py);
  if (at.picked) {
    // A cell index is row * 26 + column, so cell 29 splits into column 3 and row 1. The map is
    // redrawn here only if the cursor really moved.
    const Tavernoki2Changed c = tavernoki2_cursor_show(v, at.cell % 26, at.cell / 26);
    if (c.error != Error::None) return c.error;
    return c.changed ? tavernoki2_redraw_map(ui) : Error::None;
  }
  // Outside the map window a resting pointer causes no redraw; the stored position is written on
  // this path alone.
  if (px == last_x && py == last_y) return Error::None;
  last_x = px;
  last_y = py;
  // The battle map passes true and loses its cursor outside the window; the deployment view passes
  // false and keeps it on the last cell.
  if (hide_outside) KZ3_TRY(tavernoki2_cursor_hide(v));
  return tavernoki2_redraw_map(ui);
}

Error select_unit(Tavernoki2Battle& b, uint64_t cell) {
  Tavernoki2Map& map = *b.map;
  const Tavernoki2Cell& c = map.cells[cell];
  // Cell flag 2 means a unit stands here, and the 0x80 test keeps the index below 128 before it is
  // used on the unit table. A click that fails these tests changes nothing and is no error.
  if (!(c.cell_flags & 2) || (c.unit & 0x80)) return Error::None;
  const uint64_t u = c.unit;
  // Unit flag 1 marks a unit that has already acted this turn, so it can't be picked again.
  if ((map.units[u].unit_flags & 1) || enemy_of_side(static_cast<uint32_t>(u), b.side))
    return Error::None;
  b.selected_cell = cell;
  b.selected_cell_valid = 1;
  b.selected_unit = u;
  b.selected_unit_valid = 1;
  KZ3_TRY(tavernoki2_movement_map(map, b.side, u));
  uint8_t mask[kT2MapCells];
  KZ3_TRY(tavernoki2_reachable_cells(map, u, mask));
  KZ3_TRY(tavernoki2_highlight_reachable(*b.ui, mask));
  // Mode 1 is entered only after the movement map, the reachable mask and the highlights have
  // succeeded; an error before this leaves the mode unchanged.
  b.mode = 1;
  return wait_release(*b.ui);
}

// Shows the move first and asks afterwards. On a no the cells, the drawing and the mode are put
// back; on a yes the unit record is stored, an area may be taken, and the turn goes on to placing
// a copy or to finishing the move.
Error move_selected(Tavernoki2Battle& b, uint64_t cell) {
  Tavernoki2Map& map = *b.map;
  Tavernoki2UiContext& ui = *b.ui;
  const Tavernoki2Cell& c = map.cells[cell];
  // A distance of 255 marks a cell the unit can't reach. Such a click is ignored and the mode
  // stays 1, so another cell can be tried.
  if (c.move_distance == 255 || (c.move_flags & 2)) return Error::None;
  if (!b.selected_unit_valid) return Error::NoTavernoki2SelectedActor;
  const uint64_t u = b.selected_unit;
  const Tavernoki2Moved mv = tavernoki2_move_unit(true, u, ui, map, cell);
  if (mv.error != Error::None) return mv.error;
  const Tavernoki2PromptAnswer a = confirm(ui, kDecide);
  if (a.error != Error::None) return a.error;
  if (!a.yes) {
    // The target is vacated before the old cell is occupied again. If the unit was moved onto its
    // own cell, both are the same cell, and the reverse order would leave it marked as empty.
    Tavernoki2Cell& target = map.cells[cell];
    target.cell_flags &= static_cast<uint8_t>(~2);
    target.unit = 0;
    // map.units[u] still holds the old position, because the moved record is stored only after a
    // yes. A unit from row 3, column 5 goes back to cell 3 * 26 + 5 = 83.
    const Tavernoki2Unit& home = map.units[u];
    Tavernoki2Cell& old = map.cells[uint64_t{home.row} * 26 + home.column];
    old.cell_flags |= 2;
    old.unit = home.index;
    // The preview tells where the moved unit was drawn, so it must be valid until that drawing is
    // erased; it is dropped once the map is redrawn.
    if (!ui.preview_valid) return Error::NoTavernoki2MovementPreview;
    const Tavernoki2Erased e =
        tavernoki2_erase_unit(tavernoki2_ui_layer(ui), ui.move_preview.column, ui.move_preview.row);
    if (e.error != Error::None) return e.error;
    KZ3_TRY(tavernoki2_draw_unit(ui, home));
    KZ3_TRY(tavernoki2_view_focus(ui, home.column, home.row));
    KZ3_TRY(tavernoki2_redraw_map(ui));
    ui.preview_valid = 0;
    b.mode = 0;
    return Error::None;
  }
  map.units[u] = mv.unit;
  // From here on the selected cell is the destination. attack uses it as the attacker's cell and
  // map_cancel as the place from which targets are listed.
  b.selected_cell = cell;
  b.selected_cell_valid = 1;
  KZ3_TRY(tavernoki2_forget_unit_info(ui));
  ui.preview_valid = 0;
  KZ3_TRY(tavernoki2_clear_highlights(ui));
  Tavernoki2Cell& t = map.cells[cell];
  // Cell flag 4 names the owner: clear for side 0, set for side 1. The area can be taken if the
  // owner differs from the acting side; for side 1 a clear bit gives 0 != 1, and the flip below
  // makes the area its own.
  const bool owner = (t.cell_flags >> 2) & 1;
  if (t.terrain >= 5 && t.terrain <= 6 && owner != (b.side != 0) &&
      (map.unit_types[mv.unit.type].type_flags & 16)) {
    // Taking terrain 5 changes its owner and play goes on, while taking terrain 6 sets outcome 3,
    // which ends this map run before a copy can be placed.
    if (t.terrain == 5)
      t.cell_flags ^= 4;
    else
      b.outcome = 3;
    KZ3_TRY(tavernoki2_take_recovery_area(ui, cell, b.outcome));
    if (b.outcome != 0) return Error::None;
  }
  b.mode = 2;
  KZ3_TRY(tavernoki2_spawn_cells(b, map, cell, b.targets));
  // With no cell for a copy the placing step is skipped and the move is finished at once;
  // otherwise mode 2 waits for a click on one of the highlighted cells.
  if (b.targets.count == 0) return tavernoki2_finish_move(b, ui);
  KZ3_TRY(tavernoki2_highlight_cells(ui, b.targets.cells, b.targets.count));
  return tavernoki2_redraw_map(ui);
}

Error place_copy(Tavernoki2Battle& b, uint64_t cell) {
  if (!in_targets(b.targets, cell)) return Error::None;
  Tavernoki2Map& map = *b.map;
  if (!b.selected_unit_valid) return Error::NoTavernoki2SelectedActor;
  if (b.selected_unit >= kT2Units || map.units[b.selected_unit].type >= kT2UnitTypes)
    return Error::InvalidTavernoki2Unit;
  if (b.side > 1) return Error::InvalidTavernoki2Side;
  Tavernoki2Cell& c = map.cells[cell];
  c.cell_flags &= static_cast<uint8_t>(~1);
  // The same split of slots as in enemy_of_side. The lowest slot with no flags is taken: with 64
  // and 65 in use, side 0 gets 66. A full half of the table is an error, not an ignored click.
  const uint32_t first = b.side == 0 ? 64 : 0;
  uint32_t slot = kT2Units;
  for (uint32_t i = first; i < first + 64 && slot == kT2Units; ++i)
    if (map.units[i].unit_flags == 0) slot = i;
  if (slot == kT2Units) return Error::NoTavernoki2FreeUnit;
  const uint8_t type = map.units[b.selected_unit].type;
  Tavernoki2Unit& u = map.units[slot];
  u.unit_flags = 2;
  u.type = type;
  u.column = static_cast<uint8_t>(cell % 26);
  u.row = static_cast<uint8_t>(cell / 26);
  u.hp = static_cast<int16_t>(map.unit_types[type].max_hp);
  u.experience = 0;
  // Flags 1, 2 and 4 together: the new unit is in play, counts as having acted, so select_unit
  // refuses it, and is marked as a copy, which earns no experience in combat.
  u.unit_flags = 7;
  c.cell_flags |= 2;
  c.unit = u.index;
  // The count must match the units in play, since attack decides victory and defeat by it;
  // tavernoki2_combat_remove_unit takes one off again.
  ++b.living[b.side];
  KZ3_TRY(tavernoki2_unit_arrival(*b.ui, map, slot));
  b.mode = 0;
  KZ3_TRY(end_action(b));
  return wait_release(*b.ui);
}

Error attack(Tavernoki2Battle& b, uint64_t cell) {
  if (!in_targets(b.targets, cell)) return Error::None;
  Tavernoki2UiContext& ui = *b.ui;
  const Tavernoki2PromptAnswer a = confirm(ui, kDecide);
  if (a.error != Error::None) return a.error;
  // A no leaves mode 4 and the target list as they are, so another target can be chosen or the
  // attack cancelled.
  if (!a.yes) return Error::None;
  Tavernoki2Map& map = *b.map;
  if (!b.selected_unit_valid) return Error::NoTavernoki2SelectedActor;
  if (b.selected_unit >= kT2Units) return Error::InvalidTavernoki2Unit;
  if (!b.selected_cell_valid) return Error::NoTavernoki2SelectedSource;
  if (b.side > 1) return Error::InvalidTavernoki2Side;
  const Tavernoki2Survived r = tavernoki2_combat_resolve(b, ui, map, b.selected_cell, cell);
  if (r.error != Error::None) return r.error;
  b.mode = 0;
  // The fight may have removed either unit, as a counter-strike can defeat the attacker. The own
  // side's count is tested first, then the enemy's; only with both sides still alive does the turn
  // itself need settling.
  if (b.living[b.side] == 0) {
    b.outcome = 4;
  } else if (b.living[b.side ^ 1] == 0) {
    b.outcome = 2;
  } else if (map.units[b.selected_unit].unit_flags & 2) {
    KZ3_TRY(end_action(b));
  } else {
    // The attacker is gone, so there is no action to end for it. Instead its side's 64 slots are
    // searched for a unit that is in play and has not acted: flags 2 or 6 qualify, 3 or 7 do not.
    // If none is left, the turn ends.
    const uint32_t first = b.side == 0 ? 64 : 0;
    bool any = false;
    for (uint32_t i = first; i < first + 64; ++i)
      any |= (map.units[i].unit_flags & 3) == 2;
    if (!any) b.outcome = 1;
  }
  return Error::None;
}

// A confirming click is resolved to a cell and handed on by mode: 0 selects, 1 moves, 2 places a
// copy and 4 attacks. The unit information follows the click in each mode, even if the step then
// ignores the cell.
Error map_confirm(Tavernoki2Battle& b, Tavernoki2Screen& s) {
  Tavernoki2UiContext& ui = *b.ui;
  const Tavernoki2Picked p = tavernoki2_map_pick_cell(*ui.view, ui, *b.map, s.pointer_x, s.pointer_y);
  if (p.error != Error::None) return p.error;
  if (!p.picked) return Error::None;
  KZ3_TRY(tavernoki2_show_unit_info(ui, p.cell));
  b.outcome = 0;
  KZ3_TRY(tavernoki2_clear_highlights(ui));
  switch (b.mode) {
    case 0: return select_unit(b, p.cell);
    case 1: return move_selected(b, p.cell);
    case 2: return place_copy(b, p.cell);
    case 4: return attack(b, p.cell);
    default: return Error::None;
  }
}

Error map_cancel(Tavernoki2Battle& b, Tavernoki2Screen& s) {
  Tavernoki2UiContext& ui = *b.ui;
  // On the idle map a cancel opens the command window instead, whose result becomes the outcome.
  if (b.mode == 0) return tavernoki2_open_command_menu(*ui.view, ui, b, s.pointer_x, s.pointer_y);
  b.outcome = 0;
  KZ3_TRY(tavernoki2_clear_highlights(ui));
  switch (b.mode) {
    case 1: b.mode = 0; break;
    // Declining the copy doesn't end the action if the unit has something to attack from its new
    // cell; without targets the action ends here.
    case 2: {
      if (!b.selected_cell_valid) return Error::NoTavernoki2SelectedSource;
      const Tavernoki2Offered o = tavernoki2_list_attack_targets(b, ui, b.selected_cell);
      if (o.error != Error::None) return o.error;
      if (o.offered) break;
      b.mode = 0;
      KZ3_TRY(end_action(b));
      break;
    }
    case 4: b.mode = 0; KZ3_TRY(end_action(b)); break;
    default: return Error::None;
  }
  // Held, the cancel would be taken again in the mode it led to: on the idle
  // map it opens the command window, among offered targets it ends the action.
  return wait_release(ui);
}

// Hides the cursor, shows the map and disables every widget before a menu.
Error menu_prelude(Tavernoki2UiContext& ui, Tavernoki2Screen& s) {
  KZ3_TRY(tavernoki2_cursor_hide(*ui.view));
  KZ3_TRY(tavernoki2_redraw_map(ui));
  KZ3_TRY(present_screen(ui));
  // The widgets are disabled before the command window is opened, so the flag falls on those below
  // it and not on the window.
  tavernoki2_widgets_flag(s, kT2WidgetDisabled, true);
  return Error::None;
}

// The window is kept in the UI context between runs, so result, running and nesting are reset
// here. The screen and UI pointers must be set before tavernoki2_run_command_menu, which
// dereferences both.
Error command_window_ready(Tavernoki2UiContext& ui) {
  Tavernoki2CommandWindow& cw = ui.command_window;
  if (!ui.map_widget) return Error::NoTavernoki2BattleWindow;
  cw.ui = &ui;
  cw.screen = ui.screen;
  cw.map_widget = ui.map_widget;
  cw.combat_scenes_ref = ui.combat_scenes_ref;
  cw.result = 0;
  cw.running = 0;
  cw.nesting = 0;
  ui.menu_open = 1;
  return Error::None;
}

}  // namespace

Tavernoki2MenuResult tavernoki2_run_command_menu(Tavernoki2CommandWindow& cw, int32_t x, int32_t y,
                                                 bool while_open) {
  tavernoki2_command_window_prepare(cw);
  cw.widget.x = static_cast<int16_t>(x);
  cw.widget.y = static_cast<int16_t>(y);
  cw.widget.w = kMenuSize;
  cw.widget.h = kMenuSize;
  cw.result = 0;
  cw.running = 1;
  Tavernoki2Screen& s = *cw.screen;
  const Tavernoki2ScreenOps ops = tavernoki2_screen_ops(*cw.ui);
  Error e = tavernoki2_widget_open(s, ops, cw.widget);
  // A dispatch loop of its own, run inside the caller's event. It stops on an error, when the
  // dispatch reports its end or, with while_open, as soon as the window has left the widget stack.
  while (e == Error::None) {
    const Tavernoki2Dispatch d = tavernoki2_screen_dispatch(s, ops);
    e = d.error;
    if (d.ended || (while_open && !tavernoki2_widget_in_stack(s, cw.widget))) break;
  }
  cw.running = 0;
  // The window lives in the UI context; it never stays linked once its run
  // is over with an error.
  if (e != Error::None) tavernoki2_widget_unlink(s, cw.widget);
  return {cw.result, e};
}

Error tavernoki2_open_command_menu(Tavernoki2MapView&, Tavernoki2UiContext& ui, Tavernoki2Battle& b,
                                   int32_t px, int32_t py) {
  KZ3_TRY(menu_prelude(ui, *ui.screen));
  // Snaps the window to a 16 by 24 grid with an offset of 8 and keeps it on the screen. Pointer x
  // 100 gives 96 + 8 = 104; x 500 gives 496 + 152 = 648, too far right, so 488. In y, 240 is the
  // last step that fits.
  const int32_t x = px / 16 * 16 + 152 >= 633 ? 488 : px / 16 * 16 + 8;
  const int32_t y = py / 24 * 24 + 152 > 392 ? 248 : py / 24 * 24 + 8;
  KZ3_TRY(command_window_ready(ui));
  // The run ends once the window is gone (the unit table closes it), so
  // that the map's clicks are never played inside it.
  const Tavernoki2MenuResult r = tavernoki2_run_command_menu(ui.command_window, x, y, true);
  if (r.error != Error::None) return r.error;
  b.outcome = r.result;
  return Error::None;
}

Tavernoki2WidgetAnswer tavernoki2_open_turn_menu(void* user, Tavernoki2Screen& s,
                                                 Tavernoki2Widget& w) {
  Tavernoki2Battle& b = *static_cast<Tavernoki2Battle*>(user);
  Tavernoki2UiContext& ui = *b.ui;
  const Tavernoki2Widget* top = nullptr;
  uint64_t n = 0;
  // Finds the first widget in the list that is neither hidden nor disabled; the step limit ends
  // the walk even if the links form a loop.
  for (const Tavernoki2Widget* x = s.head; x && n < s.limit; x = x->next, ++n)
    if (!(x->flags & (kT2WidgetHidden | kT2WidgetDisabled))) {
      top = x;
      break;
    }
  // The menu opens only on an idle, running map with no outcome yet and with this widget on top;
  // otherwise the request is dropped without an error.
  if (b.map_screen_running != 1 || b.mode != 0 || b.outcome != 0 || top != &w) return {};
  const InputPosition p = tavernoki2_op_pointer(ui);
  if (p.error != Error::None) return {0, p.error};
  if (Error e = menu_prelude(ui, s); e != Error::None) return {0, e};
  // The pointer may lie off the screen, so it is clamped before it is snapped. Position (300, 399)
  // gives x = 288 + 8 = 296 and y = 248, because 384 is past the last fitting row.
  const int32_t bx = p.x < 1 ? 0 : p.x >= 639 ? 624 : p.x / 16 * 16;
  const int32_t x = (bx < 480 ? bx : 480) + 8;
  const int32_t cy = p.y < 0 ? 0 : p.y > 399 ? 399 : p.y;
  const int32_t v = cy / 24 * 24;
  const int32_t y = v < 240 ? v + 8 : 248;
  if (Error e = command_window_ready(ui); e != Error::None) return {0, e};
  const Tavernoki2MenuResult r = tavernoki2_run_command_menu(ui.command_window, x, y, true);
  if (r.error != Error::None) return {0, r.error};
  b.outcome = r.result;
  return {static_cast<uint16_t>(b.outcome != 0 ? kT2ResultUnlinkAll : 0), Error::None};
}

Tavernoki2WidgetAnswer tavernoki2_map_event(void* user, Tavernoki2Screen& s, Tavernoki2Widget& w) {
  Tavernoki2Battle& b = *static_cast<Tavernoki2Battle*>(user);
  Tavernoki2UiContext& ui = *b.ui;
  if (w.event == kT2EventDraw) {
    Error e = tavernoki2_op_refresh(ui);
    if (e == Error::None) e = tavernoki2_redraw_map(ui);
    return {0, e};
  }
  const auto event = static_cast<uint16_t>(w.event);
  if (!(event & kT2EventPointer)) return {};
  Error e = Error::None;
  switch (event & 0x7FFF) {
    case 0:
      return {0, hover(ui, s.pointer_x, s.pointer_y, ui.view->last_pointer_x,
                       ui.view->last_pointer_y, true)};
    case 1: e = map_confirm(b, s); break;
    case 2: e = map_cancel(b, s); break;
    default: return {};
  }
  if (e != Error::None) return {0, e};
  // A nonzero outcome closes the map run, whichever step or menu set it; with 0 the widget stays
  // and waits for the next event.
  return {static_cast<uint16_t>(b.outcome != 0 ? kT2ResultUnlinkAll : 0), Error::None};
}

Tavernoki2WidgetAnswer tavernoki2_deploy_event(void* user, Tavernoki2Screen& s, Tavernoki2Widget& w) {
  Tavernoki2Deployment& dp = *static_cast<Tavernoki2Deployment*>(user);
  Tavernoki2UiContext& ui = *dp.ui;
  Tavernoki2Input& in = tavernoki2_ui_input(ui);
  if (w.event == kT2EventDraw) {
    Tavernoki2Display& d = tavernoki2_ui_display(ui);
    // The first draw paints the whole layer; later ones refresh first and pass full as false.
    const bool full = dp.drawn_once == 0;
    dp.drawn_once = 1;
    if (!full) {
      if (Error e = tavernoki2_op_refresh(ui); e != Error::None) return {0, e};
    }
    const Tavernoki2LayerDraw r = tavernoki2_draw_layer(
        tavernoki2_ui_layer(ui), d.surfaces[0], d.surfaces[2], tavernoki2_overlay_sprites(), full);
    if (r.error != Error::None) return {0, r.error};
    return {0, present_screen(ui)};
  }
  const auto event = static_cast<uint16_t>(w.event);
  if (!(event & kT2EventPointer)) return {};
  switch (event & 0x7FFF) {
    case 0:
      return {0, hover(ui, s.pointer_x, s.pointer_y, dp.last_pointer_x, dp.last_pointer_y, false)};
    case 1: {
      Tavernoki2Map& map = *dp.map;
      const Tavernoki2Picked p = tavernoki2_map_pick_cell(*ui.view, ui, map, s.pointer_x, s.pointer_y);
      if (p.error != Error::None) return {0, p.error};
      if (!p.picked) return {};
      // In mode 0 the view is for looking around: a click shows the unit information and places
      // nothing.
      if (dp.deploy_mode == 0) {
        if (Error e = tavernoki2_show_unit_info(ui, p.cell); e != Error::None) return {0, e};
        return {0, tavernoki2_wait_key_release(in)};
      }
      // Cells with a range distance of 255 are outside the area allowed for deployment, so the
      // click is ignored.
      if (map.cells[p.cell].range_distance == 255) return {};
      const Tavernoki2Deployed d = tavernoki2_deploy_unit(map, dp.deploy_side, p.cell, dp.deploy_type);
      if (d.error != Error::None) return {0, d.error};
      if (!d.placed) return {0, Error::NoFreeTavernoki2Unit};
      Tavernoki2Unit& u = map.units[d.unit];
      // Option 0x40 marks the placed unit as a copy, which keeps it from earning experience or
      // being promoted.
      if (dp.deploy_options & 0x40) u.unit_flags |= 4;
      u.experience = dp.deploy_experience;
      if (Error e = tavernoki2_draw_unit_index(ui, d.unit); e != Error::None) return {0, e};
      dp.answer = 1;
      if (Error e = tavernoki2_wait_key_release(in); e != Error::None) return {0, e};
      return {kT2ResultUnlinkAll, Error::None};
    }
    case 2: {
      // The cancel must be released before the question appears, or the same press could answer
      // it.
      if (Error e = tavernoki2_wait_key_release(in); e != Error::None) return {0, e};
      const Tavernoki2PromptAnswer a =
          tavernoki2_prompt(ui, dp.deploy_mode == 1 ? kAbort : kFightHere, false);
      if (a.error != Error::None) return {0, a.error};
      if (dp.deploy_mode == 1) {
        if (!a.yes) return {};
        dp.answer = 0;
        return {kT2ResultUnlinkAll, Error::None};
      }
      // Outside mode 1 both answers close the view, and the caller tells them apart by answer; in
      // mode 1 a no returns to the view.
      dp.answer = a.yes ? 1 : 0;
      return {kT2ResultUnlinkAll, Error::None};
    }
    default: return {};
  }
}

}  // namespace kz3
