// The battles' Util command over the real runtime with unit types, maps,
// backgrounds and images built in the test: the load's checks and what it
// stores, a load that fails leaving everything as it was, the sub-commands
// before a load, a battle whose turn limit runs out, a turn left with no
// widget, and the deployment view's cursor.
#include <cstring>
#include <string>

#include "core/byte_order.h"
#include "t2_rig.h"

namespace kz3::t2test {
namespace {

struct MapFields {
  uint8_t number = 1;
  uint8_t turn_limit = 5;
  uint8_t width = 13, height = 8;
  uint32_t terrain_bytes = 140;
  std::vector<std::array<uint8_t, 3>> units;  // index, type, column (row 2)
  std::string background = "bg1.dat";
  uint8_t declared_width = 0;  // when set, written in place of width
};

Bytes map_file(const MapFields& s) {
  Bytes f(32, 0);
  std::memcpy(f.data(), s.background.data(), s.background.size());
  f[16] = s.number;
  f[17] = s.turn_limit;
  f[18] = s.declared_width ? s.declared_width : s.width;
  f[19] = s.height;
  const uint16_t cells_at = 32;
  for (uint32_t r = 0; r < s.height; ++r)
    for (uint32_t k = 0; k < s.width; ++k) f.insert(f.end(), {0, 0, uint8_t(k), uint8_t(r), 0, 0, 0, 0});
  const auto units_at = static_cast<uint16_t>(f.size());
  for (const auto& u : s.units) f.insert(f.end(), {0, u[0], u[1], 0, u[2], 2, 0, 0, 0, 0});
  const auto terrain_at = static_cast<uint16_t>(f.size());
  for (uint32_t i = 0; i < s.terrain_bytes; ++i) f.push_back(i % 20 == 17 ? 0xFF : 0);
  store_le16(&f[20], cells_at);
  store_le16(&f[24], units_at);
  store_le16(&f[26], static_cast<uint16_t>(10 * s.units.size()));
  store_le16(&f[28], terrain_at);
  store_le16(&f[30], static_cast<uint16_t>(s.terrain_bytes));
  return f;
}

Bytes background(uint8_t columns, uint8_t rows, const std::string& tile = "tiles.bmp") {
  Bytes f(18, 0);
  std::memcpy(f.data(), tile.data(), tile.size());
  f[16] = columns;
  f[17] = rows;
  for (uint32_t i = 0; i < uint32_t{columns} * rows; ++i) f.insert(f.end(), {1, 0, 0, 0, 0, 0, 0, 0});
  return f;
}

Bytes unit_dat() {
  Bytes f(3456, 0);
  for (uint32_t t = 0; t < 2; ++t) {
    Tavernoki2UnitType u;
    u.type_flags = t == 0 ? 0x05 : 0x01;
    u.attack = 30;
    u.defence = 20;
    u.attack_range = 1;
    u.promotion_type = 0xFF;
    u.move_class = 1;
    u.move_points = 3;
    u.picture = 41;
    u.max_hp = 50;
    u.experience_threshold = 100;
    std::memcpy(u.name, "U", 1);
    std::memcpy(&f[36 * t], &u, 36);
  }
  return f;
}

Bytes tile_image(bool cut = false) {
  Bytes f = t2_gp8(0, 0, 32, 24, Bytes(32 * 24, 2));
  if (cut) f.resize(f.size() - 100);
  return f;
}

std::vector<ArcEntry> battle_files(const MapFields& s, const std::string& map_name,
                                   const Bytes& bg, const Bytes& tile) {
  const std::string ini = "[config]\nmsg=x\n";
  return {t2_battle_sounds(),
          {"KZ3WIN.INI", Bytes(ini.begin(), ini.end())},
          {"unit.dat", unit_dat()},
          {map_name, map_file(s)},
          {"bg1.dat", bg},
          {"BG.ARC", t2_arc({{"unit.gp8", t2_gp8(0, 0, 16, 24, Bytes(16 * 24, 3))},
                             {"tiles.gp8", tile},
                             {"cut.gp8", tile_image(true)}})}};
}

struct UtilRig {
  Rig rig;
  Tavernoki2Game& g = rig.rt().game;
  int steps = 0;     // what a test's step hook counts
  uint8_t seen = 0;  // and what it saw
  explicit UtilRig(const std::vector<ArcEntry>& files) : rig(files) { scripted().delay_step = 15; }
  ~UtilRig() { g.screen = Tavernoki2Screen{}; }
  Result<uint32_t> util(uint32_t sub, uint32_t a2 = 0, uint32_t a3 = 0) {
    return tavernoki2_util_command(g, sub, a2, a3);
  }
};

MapFields two_units() {
  MapFields s;
  s.units = {{64, 0, 2}, {0, 1, 9}};
  return s;
}

TEST(Tavernoki2Util, LoadsABattle) {
  UtilRig r(battle_files(two_units(), "map1.map", background(39, 16), tile_image()));
  const Result<uint32_t> a = r.util(0, 1);
  ASSERT_EQ(a.error, Error::None);
  EXPECT_EQ(a.value, 1u);
  const Tavernoki2Map& m = r.g.map;
  EXPECT_EQ(m.loaded, 1);
  EXPECT_EQ(m.width, 13);
  EXPECT_EQ(m.units[64].unit_flags, 2);
  EXPECT_EQ(m.units[64].hp, 50);
  EXPECT_EQ(m.units[5].type, 255);
  EXPECT_EQ(m.cells[2 * 26 + 2].unit, 64);
  EXPECT_EQ(m.cells[7 * 26 + 1].cell_flags & 0x80, 0x80);  // the last row's odd columns
  EXPECT_EQ(r.g.layer.entries[1][4].marks & 7, 1);
  EXPECT_EQ(r.g.layer.layer_columns, 39u);
  EXPECT_EQ(r.g.palette_store.battle_loaded, 1);
  EXPECT_EQ(r.g.battle.turns_left, 5);
  EXPECT_EQ(r.g.battle.roster_area.size(), 130u);
  EXPECT_EQ(r.rig.m().display.surfaces[2].pixels[384 * 640], 3);  // the unit sheet's first row
  EXPECT_EQ(r.util(4).value, 1u);
}

TEST(Tavernoki2Util, MapThirteenIsMapFourteen) {
  MapFields s = two_units();
  s.number = 14;
  UtilRig r(battle_files(s, "map14.map", background(39, 16), tile_image()));
  ASSERT_EQ(r.util(0, 13).error, Error::None);
  EXPECT_EQ(r.g.map.number, 14);
}

TEST(Tavernoki2Util, LoadRefusals) {
  struct Case {
    const char* what;
    MapFields fields;
    Bytes bg;
    Error want;
  };
  MapFields big = two_units();
  big.width = 26;
  big.height = 27;
  MapFields wide = two_units();
  wide.declared_width = 27;
  MapFields terrain = two_units();
  terrain.terrain_bytes = 141;
  MapFields bad_unit = two_units();
  bad_unit.units.push_back({128, 0, 3});
  MapFields number = two_units();
  number.number = 2;
  const Case cases[] = {
      {"26 x 27", big, background(78, 32), Error::None},
      {"width 27", wide, background(39, 16), Error::InvalidTavernoki2MapGeometry},
      {"terrain of 141 bytes", terrain, background(39, 16), Error::InvalidTavernoki2Terrain},
      {"unit index 128", bad_unit, background(39, 16), Error::InvalidTavernoki2Unit},
      {"another map's number", number, background(39, 16), Error::Tavernoki2MapNumberMismatch},
      {"79 background columns", two_units(), background(79, 16), Error::InvalidTavernoki2Background},
      {"a tile name without '.'", two_units(), background(39, 16, "tiles"),
       Error::InvalidTavernoki2GraphicName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UtilRig r(battle_files(c.fields, "map1.map", c.bg, tile_image()));
    EXPECT_EQ(r.util(0, 1).error, c.want);
    if (c.want != Error::None) {
      // Nothing of the battle was stored.
      EXPECT_EQ(r.g.map.loaded, 0);
      EXPECT_EQ(r.g.map.cells[0].column, 0);
      EXPECT_EQ(r.g.palette_store.battle_loaded, 0);
    }
  }
}

TEST(Tavernoki2Util, AFailedLoadLeavesTheOldBattle) {
  UtilRig r(battle_files(two_units(), "map1.map", background(39, 16), tile_image()));
  ASSERT_EQ(r.util(0, 1).error, Error::None);
  // The next battle's tile image is cut short.
  MapFields next = two_units();
  next.number = 2;
  next.units = {{70, 0, 5}};
  next.background = "bg2.dat";
  r.rig.write_game("map2.map", map_file(next));
  r.rig.write_game("bg2.dat", background(40, 20, "cut.bmp"));
  auto map_before = std::make_unique<Tavernoki2Map>(r.g.map);
  auto layer_before = std::make_unique<Tavernoki2MapLayer>(r.g.layer);
  const Tavernoki2Surface& sheet = r.rig.m().display.surfaces[2];
  const Bytes sheet_before(sheet.pixels, sheet.pixels + sheet.size);
  EXPECT_EQ(r.util(0, 2).error, Error::TruncatedTavernoki2Gp8);
  EXPECT_EQ(std::memcmp(map_before.get(), &r.g.map, sizeof(Tavernoki2Map)), 0);
  EXPECT_EQ(std::memcmp(layer_before.get(), &r.g.layer, sizeof(Tavernoki2MapLayer)), 0);
  EXPECT_EQ(Bytes(sheet.pixels, sheet.pixels + sheet.size), sheet_before);
  EXPECT_EQ(r.g.palette_store.battle_loaded, 1);
}

TEST(Tavernoki2Util, NothingBeforeALoad) {
  UtilRig r({});
  for (uint32_t sub = 1; sub <= 4; ++sub) EXPECT_EQ(r.util(sub).error, Error::Tavernoki2MapNotLoaded);
  EXPECT_EQ(r.util(5).value, 0u);
  EXPECT_EQ(r.util(5).error, Error::None);
}

TEST(Tavernoki2Util, ATurnLimitOfZeroPlaysOneRound) {
  MapFields s = two_units();
  s.turn_limit = 0;
  UtilRig r(battle_files(s, "map1.map", background(39, 16), tile_image()));
  ASSERT_EQ(r.util(0, 1).error, Error::None);
  // The player selects its unit, moves it where it stands and confirms.
  Tavernoki2Battle& b = r.g.battle;
  r.g.ui.step_hook_arg = &r;
  r.g.ui.step_hook = [](void* self) {
    auto& u = *static_cast<UtilRig*>(self);
    if (!scripted().events.empty() || !u.g.battle.map_screen_running) return Error::None;
    scripted().pointer = {8 + 48 * 2 + 24, 8 + 48 * 2 + 24, Error::None};
    scripted().events.push_back(ev_button(scripted().window_id, 1, true));
    scripted().events.push_back(ev_button(scripted().window_id, 1, false));
    return Error::None;
  };
  const Result<uint32_t> a = r.util(3);
  r.g.ui.step_hook = nullptr;
  ASSERT_EQ(a.error, Error::None);
  EXPECT_EQ(a.value, 6u);  // index 1, shown as turns run out
  EXPECT_EQ(b.turns_left, -1);
  EXPECT_EQ(r.g.map.units[64].unit_flags & 1, 0);
  // Again: at once.
  const Result<uint32_t> again = r.util(3);
  ASSERT_EQ(again.error, Error::None);
  EXPECT_EQ(again.value, 6u);
}

// A human turn whose widget stack was emptied without an outcome ends
// (the battle with it) instead of waiting for a widget forever.
TEST(Tavernoki2Util, ATurnWithNoWidgetLeftEnds) {
  UtilRig r(battle_files(two_units(), "map1.map", background(39, 16), tile_image()));
  ASSERT_EQ(r.util(0, 1).error, Error::None);
  // The first step of the map's run finds its stack emptied.
  r.g.ui.step_hook_arg = &r;
  r.g.ui.step_hook = [](void* arg) {
    auto& u = *static_cast<UtilRig*>(arg);
    if (u.g.battle.map_screen_running) tavernoki2_widget_unlink(u.g.screen, u.g.battle.map_widget);
    return ++u.steps > 1000 ? Error::HostStopRequested : Error::None;
  };
  const Result<uint32_t> a = r.util(3);
  r.g.ui.step_hook = nullptr;
  ASSERT_EQ(a.error, Error::None);
  EXPECT_EQ(a.value, 0u);
  EXPECT_EQ(r.g.battle.outcome, 0);
}

// While the deployment view runs, its full-screen widget is the map under
// it: the cell under the pointer shows the cursor's frame.
TEST(Tavernoki2Util, TheDeploymentViewShowsTheCursor) {
  UtilRig r(battle_files(two_units(), "map1.map", background(39, 16),
                         t2_gp8(0, 0, 32, 24, Bytes(32 * 24, 9))));
  ASSERT_EQ(r.util(0, 1).error, Error::None);
  const uint8_t* screen = r.rig.m().display.surfaces[0].pixels;
  ASSERT_EQ(screen[104 * 640 + 200], 9);  // the ground at cell (4, 2)'s corner
  r.g.ui.step_hook_arg = &r;
  r.g.ui.step_hook = [](void* arg) {
    auto& u = *static_cast<UtilRig*>(arg);
    if (u.g.screen.head != &u.g.deployment.widget) return Error::None;
    if (++u.steps == 3) {
      u.seen = u.rig.m().display.surfaces[0].pixels[104 * 640 + 200];
      scripted().events.push_back(ev_quit());
    }
    scripted().pointer = {8 + 48 * 4 + 24, 8 + 48 * 2 + 24, Error::None};
    return Error::None;
  };
  const Result<uint32_t> a = r.util(1);
  r.g.ui.step_hook = nullptr;
  ASSERT_EQ(a.error, Error::None);
  EXPECT_EQ(r.seen, 2);  // the cursor frame's outer colour
}

}  // namespace
}  // namespace kz3::t2test
