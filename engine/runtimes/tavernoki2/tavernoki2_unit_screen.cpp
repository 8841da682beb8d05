// runtimes/tavernoki2/tavernoki2_unit_screen.cpp: the battle map's unit
// information window: a 192 x 144 widget that draws one unit (picture,
// classes, strengths, ranges, name, health and experience gauges, the
// terrain's bonus and the turns left), closes on its close box and is
// dragged by its title bar.
#include <cstring>

#include "runtimes/tavernoki2/tavernoki2.h"

namespace kz3 {
namespace {

// The number beside each literal is its length in bytes, not in characters, so a changed text
// needs its number changed with it.
constexpr std::string_view kInfoTitle{"\x82\x68\x82\x8E\x82\x86\x82\x8F\x82\x92\x82\x8D\x82\x81\x82\x94\x82\x89\x82\x8F\x82\x8E", 22};
constexpr std::string_view kGround{"\x92\x6E", 2};
constexpr std::string_view kAir{"\x8B\xF3", 2};
// Indexed by the two target-class bits of the type flags less one, so the order here is tied to
// the values 1, 2 and 3.
constexpr std::string_view kVs[3] = {{"\x91\xCE\x92\x6E", 4}, {"\x91\xCE\x8B\xF3", 4}, {"\x97\xBC\x97\x70", 4}};
constexpr std::string_view kOccupy{"\x90\xE8\x97\xCC", 4};
constexpr std::string_view kForce{"\x95\x94\x91\xE0", 4};
constexpr std::string_view kRange{"\x94\xCD\x88\xCD", 4};
constexpr std::string_view kMove{"\x88\xDA\x93\xAE", 4};
constexpr std::string_view kAttack{"\x8D\x55\x8C\x82", 4};
constexpr std::string_view kHp{"\x82\x67\x70", 3};
constexpr std::string_view kExp{"\x82\x64\x78\x70", 4};
constexpr std::string_view kTurnsLeft{"\x82\xCC\x82\xB1\x82\xE8", 6};
constexpr std::string_view kTurn{"\x83\x5E\x81\x5B\x83\x93", 6};
constexpr std::string_view kTerrain{"\x92\x6E\x8C\x60\x81\x63\x81\x63\x81\x63", 10};

// A line of up to 64 bytes put together from its parts.
struct InfoLine {
  char bytes[64];
  size_t size = 0;
  // Adds the whole part or nothing: with 60 bytes used, a part of 5 returns NoSpaceLeft and leaves
  // the line as it was. An empty part skips the copy because its data pointer may be null.
  Error add(std::string_view s) {
    if (s.size() > sizeof bytes - size) return Error::NoSpaceLeft;
    if (!s.empty()) std::memcpy(bytes + size, s.data(), s.size());
    size += s.size();
    return Error::None;
  }
  // Points into this object, so it must be used while the line lives and before more is added.
  std::string_view view() const { return {bytes, size}; }
};

Result<std::string_view> number(char (&buffer)[16], int32_t value, uint32_t width) {
  return tavernoki2_format_number(buffer, sizeof buffer, value, width);
}

// A label, the number in its width, and a label after it.
Error label_number(Tavernoki2RasterContext c, int32_t x, int32_t y, std::string_view before,
                   int32_t value, uint32_t width, std::string_view after) {
  char digits[16];
  KZ3_TRY_READ(n, number(digits, value, width));
  InfoLine line;
  KZ3_TRY(line.add(before));
  KZ3_TRY(line.add(n));
  KZ3_TRY(line.add(after));
  return tavernoki2_draw_label(c, x, y, line.view(), true);
}

Error draw_window(Tavernoki2UnitScreen& us, Tavernoki2Widget& w) {
  // Cleared on entry and set again after the present at the end, so a draw that fails at any step
  // leaves the window marked as not shown.
  us.info_shown = 0;
  if (!us.info_has_unit) return Error::NoTavernoki2InfoUnit;
  if (us.info_unit >= kT2Units) return Error::InvalidTavernoki2Unit;
  Tavernoki2Map& map = *us.map;
  const Tavernoki2Unit& u = map.units[us.info_unit];
  if (u.type >= kT2UnitTypes) return Error::InvalidTavernoki2Unit;
  const Tavernoki2UnitType& t = map.unit_types[u.type];
  // The name is read in place from the type record, from byte 10 and over at most 26 bytes.
  const auto* name = reinterpret_cast<const uint8_t*>(&t) + 10;
  int32_t n = 0;
  while (n < 26 && name[n] != 0) ++n;
  // No zero among the 26 bytes is an error, so the longest accepted name has 25.
  if (n == 26) return Error::UnterminatedTavernoki2InfoName;
  // A copy unit has no use for an experience threshold: its percentage is fixed at 0 and a
  // labelled bar replaces the gauge.
  const bool copy_unit = u.unit_flags & 4;
  // Both values are divisors below. A zero threshold is let through for a copy unit, whose branch
  // does not divide by it.
  if (t.max_hp == 0 || (!copy_unit && t.experience_threshold == 0))
    return Error::ZeroTavernoki2InfoDivisor;
  if (!map.loaded) return Error::Tavernoki2MapNotLoaded;
  if (u.column >= tavernoki2_map_columns(map) || u.row >= tavernoki2_map_rows(map))
    return Error::InvalidTavernoki2Tile;
  // Cells lie in rows of 26 whatever the map's width, so row 2, column 3 is cell 55. Column and
  // row were both checked first, since a column too large would land in the next row.
  const Tavernoki2Cell& cell = map.cells[uint64_t{u.row} * 26 + u.column];
  if (cell.terrain > 6) return Error::InvalidTavernoki2Terrain;
  // Whole-number division rounds down: 7 health of 12 shows as 58 percent.
  const int32_t hp_percent = u.hp * 100 / t.max_hp;
  const int32_t exp_percent =
      copy_unit ? 0 : static_cast<int16_t>(u.experience) * 100 / t.experience_threshold;
  const Tavernoki2Terrain& terrain = map.terrains[cell.terrain];
  // Flag 2 picks the flying defence, the same choice that tavernoki2_predict_attack makes, so the
  // window shows the bonus used in combat.
  const int32_t bonus = (t.type_flags & 2) ? terrain.defence_flying : terrain.defence_ground;

  Tavernoki2UiContext& ui = *us.ui;
  const Tavernoki2RasterContext c = tavernoki2_ui_screen(ui);
  Tavernoki2Display& d = *c.display;
  const int32_t X = w.x, Y = w.y, W = w.w, H = w.h;
  KZ3_TRY(tavernoki2_draw_frame_box(c, X, Y, X + W - 1, Y + H - 1));
  KZ3_TRY(tavernoki2_draw_string(c, X + 26, Y + 3, kInfoTitle, 6, 12, true, 15));
  KZ3_TRY(tavernoki2_draw_line(c, 14, X - 1, Y + 18, X + W - 2, Y + 18));
  KZ3_TRY(tavernoki2_draw_line(c, 15, X, Y + 19, X + W - 1, Y + 19));
  KZ3_TRY(tavernoki2_draw_line(c, 14, X + 4, Y + 128, X + W - 6, Y + 128));
  KZ3_TRY(tavernoki2_draw_line(c, 15, X + 5, Y + 129, X + W - 5, Y + 129));
  // Without a counter to read, the window shows 0 turns.
  const int32_t turns = us.turns_left_ref ? *us.turns_left_ref : 0;
  KZ3_TRY(label_number(c, X + 44, Y + 132, kTurnsLeft, turns, 2, kTurn));
  KZ3_TRY(tavernoki2_draw_rect_outline(c, 14, X + 71, Y + 23, X + 119, Y + 71));
  KZ3_TRY(tavernoki2_draw_rect_outline(c, 15, X + 72, Y + 24, X + 120, Y + 72));
  Tavernoki2Surface& sheet = d.surfaces[2];
  const int64_t p = t.picture;
  // The picture number names the upper middle cell of a block three wide and two high on a sheet
  // 40 cells across. Picture 41 takes cells 40, 41 and 42, then 80, 81 and 82. Signed values let
  // picture 0 give -1, which the loop refuses before the unsigned cast.
  const int64_t cells[6] = {p - 1, p, p + 1, p + 39, p + 40, p + 41};
  for (int i = 0; i < 6; ++i) {
    if (cells[i] < 0) return Error::InvalidTavernoki2Sprite;
    const uint64_t k = static_cast<uint64_t>(cells[i]);
    // Each cell is 16 by 24. Cell 82, the sixth, is read from x 32, y 48 and lands 32 right and 24
    // down in the frame.
    KZ3_TRY(tavernoki2_blit_sprite(*c.target, sheet, static_cast<uint64_t>(X + 72 + 16 * (i % 3)),
                                   static_cast<uint64_t>(Y + 24 + 24 * (i / 3)), (k % 40) * 16,
                                   (k / 40) * 24, 16, 0, false));
  }
  // Flag 1 is the one tavernoki2_draw_unit turns into the acted mark. The overlay covers the lower
  // row of cells, so it must follow them.
  if (us.info_unit >= 64 && (u.unit_flags & 1))
    KZ3_TRY(tavernoki2_blit_sprite(*c.target, sheet, static_cast<uint64_t>(X + 72),
                                   static_cast<uint64_t>(Y + 48), 32, 732, 48, 8, true));
  // With both flags set the ground label wins; with neither, the space stays empty.
  if (t.type_flags & 1) {
    KZ3_TRY(tavernoki2_fill_rect(c, 7, X + 4, Y + 26, X + 67, Y + 45));
    KZ3_TRY(tavernoki2_draw_label(c, X + 7, Y + 28, kGround, false));
  } else if (t.type_flags & 2) {
    KZ3_TRY(tavernoki2_fill_rect(c, 1, X + 4, Y + 26, X + 67, Y + 45));
    KZ3_TRY(tavernoki2_draw_label(c, X + 7, Y + 28, kAir, false));
  }
  // Bits 2 and 3 of the type flags as a number from 0 to 3: flags 12 give 3, the third label and
  // colour. Zero means no label and must not reach the k - 1 index.
  const uint32_t k = (t.type_flags >> 2) & 3;
  if (k != 0) {
    constexpr uint8_t kColours[3] = {7, 1, 2};
    KZ3_TRY(tavernoki2_fill_rect(c, kColours[k - 1], X + 32, Y + 35, X + 65, Y + 44));
    KZ3_TRY(tavernoki2_draw_label(c, X + 33, Y + 36, kVs[k - 1], false));
  }
  if (t.type_flags & 16) {
    KZ3_TRY(tavernoki2_fill_rect(c, 2, X + 4, Y + 50, X + 67, Y + 69));
    KZ3_TRY(tavernoki2_draw_label(c, X + 7, Y + 52, kOccupy, false));
    KZ3_TRY(tavernoki2_draw_label(c, X + 34, Y + 61, kForce, false));
  }
  KZ3_TRY(label_number(c, X + 128, Y + 24, "Str ", t.attack, 3, {}));
  KZ3_TRY(label_number(c, X + 128, Y + 33, "Def ", t.defence, 3, {}));
  KZ3_TRY(tavernoki2_draw_rect_outline(c, 14, X + 124, Y + 47, X + 184, Y + 72));
  KZ3_TRY(tavernoki2_draw_rect_outline(c, 15, X + 125, Y + 48, X + 185, Y + 73));
  KZ3_TRY(tavernoki2_fill_rect(c, 12, X + 136, Y + 44, X + 175, Y + 51));
  KZ3_TRY(tavernoki2_draw_label(c, X + 140, Y + 44, kRange, false));
  KZ3_TRY(label_number(c, X + 127, Y + 54, kMove, static_cast<int8_t>(t.move_points), 3, {}));
  KZ3_TRY(label_number(c, X + 127, Y + 63, kAttack, t.attack_range, 3, {}));
  // The name, centred, in the side's colours.
  KZ3_TRY(tavernoki2_fill_rect(c, 12, X + 4, Y + 76, X + 187, Y + 91));
  // Longer names are set closer: two bytes advance by 32 - n, and one byte by half of that.
  const int32_t a = 32 - n;
  // Centres the name on X + 96, counting 16 for the last two bytes. With n = 8, a is 24 and the
  // width is 3 * 24 + 16 = 88, so the name starts at X + 52.
  const int32_t nx = X + 96 - (((n / 2) - 1) * a + 16) / 2;
  const std::string_view nm(reinterpret_cast<const char*>(name), static_cast<size_t>(n));
  const bool first_side = static_cast<int8_t>(u.index) >= 64;
  // The name is drawn several times, shifted sideways in different colours. Later passes cover
  // earlier ones, so their order decides which colour stays on top.
  KZ3_TRY(tavernoki2_draw_string(c, nx + 1, Y + 76, nm, a / 2, a, false, 14));
  if (copy_unit) {
    KZ3_TRY(tavernoki2_draw_string(c, nx, Y + 76, nm, a / 2, a, false, 15));
    KZ3_TRY(tavernoki2_draw_string(c, nx - 1, Y + 76, nm, a / 2, a, false, 15));
  } else {
    KZ3_TRY(tavernoki2_draw_string(c, nx - 2, Y + 76, nm, a / 2, a, false, first_side ? 2 : 1));
    KZ3_TRY(tavernoki2_draw_string(c, nx, Y + 76, nm, a / 2, a, false, first_side ? 3 : 5));
    KZ3_TRY(tavernoki2_draw_string(c, nx - 1, Y + 76, nm, a / 2, a, false, first_side ? 3 : 5));
  }
  char digits[16];
  KZ3_TRY(tavernoki2_draw_label(c, X + 12, Y + 97, kHp, true));
  KZ3_TRY(tavernoki2_draw_gauge(c, X + 52, Y + 96, hp_percent, true));
  {
    // The digits buffer serves each number in turn, so one must be drawn before the next is
    // formatted.
    KZ3_TRY_READ(hp, number(digits, u.hp, 3));
    KZ3_TRY(tavernoki2_draw_label(c, X + 122, Y + 97, hp, false));
    KZ3_TRY_READ(max_hp, number(digits, t.max_hp, 3));
    KZ3_TRY(tavernoki2_draw_label(c, X + 160, Y + 97, max_hp, true));
  }
  if (copy_unit) {
    // Clears the whole row first; the coloured bar laid over it is shorter.
    KZ3_TRY(tavernoki2_fill_rect(c, 12, X + 52, Y + 106, X + 179, Y + 114));
    KZ3_TRY(tavernoki2_fill_rect(c, first_side ? 2 : 1, X + 52, Y + 106, X + 151, Y + 114));
    KZ3_TRY(tavernoki2_draw_label(c, X + 68, Y + 107, "Copy Unit", true));
  } else {
    KZ3_TRY(tavernoki2_draw_label(c, X + 12, Y + 107, kExp, true));
    KZ3_TRY(tavernoki2_draw_gauge(c, X + 52, Y + 106, exp_percent, false));
    KZ3_TRY_READ(ex, number(digits, static_cast<int16_t>(u.experience), 3));
    KZ3_TRY(tavernoki2_draw_label(c, X + 122, Y + 107, ex, true));
    KZ3_TRY_READ(th, number(digits, t.experience_threshold, 3));
    KZ3_TRY(tavernoki2_draw_label(c, X + 160, Y + 107, th, true));
  }
  // The bonus is kept in tens of percent and the suffix supplies the last digit: a bonus of 3
  // reads as 30%.
  KZ3_TRY(label_number(c, X + 40, Y + 118, kTerrain, bonus, 2, "0%"));
  d.dirty = 1;
  KZ3_TRY(tavernoki2_present(d, false));
  us.info_shown = 1;
  return Error::None;
}

}  // namespace

// Handles the window's own events. A pointer event closes it and forgets the unit, a draw event
// paints it, and others get an empty answer.
Tavernoki2WidgetAnswer tavernoki2_unit_screen(void* user, Tavernoki2Screen&, Tavernoki2Widget& w) {
  Tavernoki2UnitScreen& us = *static_cast<Tavernoki2UnitScreen*>(user);
  // The event is compared as unsigned 16 bits because tavernoki2_unit_screen_run stores this value
  // through a signed cast.
  if (static_cast<uint16_t>(w.event) == kT2EventPointer) {
    us.info_unit = 0;
    us.info_has_unit = 0;
    us.info_shown = 0;
    return {kT2ResultClose, Error::None};
  }
  if (w.event != kT2EventDraw) return {};
  // A unit whose in-use flag (2) has gone is not drawn: the widget's flags are cleared and a
  // repaint is asked for. An index out of range skips this test and gets its error from
  // draw_window.
  if (us.info_has_unit && us.info_unit < kT2Units &&
      !(us.map->units[us.info_unit].unit_flags & 2)) {
    us.info_shown = 0;
    w.flags = 0;
    return {kT2ResultRepaint, Error::None};
  }
  return {0, draw_window(us, w)};
}

Tavernoki2WidgetAnswer tavernoki2_unit_screen_run(void* user, Tavernoki2Screen& s,
                                                  Tavernoki2Hotspot& h) {
  // The user pointer here is a small record naming the screen and the kind of hotspot, not the
  // screen itself as in tavernoki2_unit_screen.
  const auto& who = *static_cast<const Tavernoki2UnitScreen::User*>(user);
  Tavernoki2UnitScreen& us = *who.screen;
  Tavernoki2UiContext& ui = *us.ui;
  Tavernoki2Widget& w = us.info_widget;
  if (who.kind == 1) {
    if (h.state != 1) return {};
    // The drag is answered after the release, so the press that began it is not still held when
    // the caller acts.
    if (Error e = tavernoki2_wait_key_release(tavernoki2_ui_input(ui)); e != Error::None)
      return {0, e};
    us.info_shown = 0;
    return {kT2ResultDrag, Error::None};
  }
  const Tavernoki2RasterContext c = tavernoki2_ui_screen(ui);
  const Tavernoki2Rect box{static_cast<int16_t>(h.x), static_cast<int16_t>(h.y), h.w, h.h};
  if (h.state == kT2EventDraw) return {0, tavernoki2_draw_bevel_box(c, w.x, w.y, box, false)};
  if (h.state != 1) return {};
  // The box is drawn in its other state while the key is held and put back after the release.
  if (Error e = tavernoki2_draw_bevel_box(c, w.x, w.y, box, true); e != Error::None) return {0, e};
  if (Error e = tavernoki2_wait_key_release(tavernoki2_ui_input(ui)); e != Error::None)
    return {0, e};
  if (Error e = tavernoki2_draw_bevel_box(c, w.x, w.y, box, false); e != Error::None) return {0, e};
  // Closing goes through the window's own pointer event, so the unit is forgotten in one place.
  // The handler expects the screen as its user, hence &us.
  w.event = static_cast<int16_t>(kT2EventPointer);
  return tavernoki2_unit_screen(&us, s, w);
}

}  // namespace kz3
