// The game table, game lookup and selection, the list lines and the vexa
// edition test.
#include "config_fixture.h"
#include "config/game_table.h"

namespace kz3 {
namespace {

using testing::text_of;

TEST(GameTable, LookupIsExact) {
  EXPECT_EQ(game_from_name("vexa").value, GameId::Vexa);
  EXPECT_EQ(game_from_name("sudrevik-sp").value, GameId::SudrevikSp);
  // The explicit length of 6 keeps the NUL and the x in the view; built from a plain literal it
  // would stop after "ivra". The lookup still finds Ivra, so a name ends at its first NUL.
  EXPECT_EQ(game_from_name(std::string_view("ivra\0x", 6)).value, GameId::Ivra);
  // "vexa-eng" is refused here because the edition suffix is handled in config_set_game, not in
  // the lookup. The other names differ in case, a trailing blank or a missing letter.
  for (const char* name : {"vexa-eng", "Vexa", "vexa ", "", "nelvist"})
    EXPECT_EQ(game_from_name(name).error, Error::UnknownGame) << name;
}

TEST(GameTable, EveryGameIdOnce) {
  bool seen[kGameCount] = {};
  for (const GameTableEntry& e : kGameTable) {
    const auto i = static_cast<size_t>(e.game);
    // This has to be an ASSERT: the index is used on the array in the next line.
    ASSERT_LT(i, kGameCount);
    EXPECT_FALSE(seen[i]) << e.id;
    seen[i] = true;
    EXPECT_EQ(game_table_entry(e.game).id, e.id);
  }
  // Two fixed positions pin the order of the rows, which is also the order in which the list of
  // valid names is printed.
  EXPECT_EQ(kGameTable[0].id, "nelvista");
  EXPECT_EQ(kGameTable[22].id, "sudrevik-sp");
}

TEST(ConfigSetGame, AcceptsAndRefuses) {
  struct Case {
    const char* name;
    uint8_t experimental;
    uint8_t tavernoki_script;
    Error want;
    std::optional<GameId> requested;
  };
  // A known name is recorded as requested even when it is refused, while runtime_game is set on
  // success alone. Either switch is enough to admit tavernoki; ostrel is admitted with
  // experimental games on, and tavernoki2, quelto-anim and vennholm are refused in the
  // combinations tried.
  const Case cases[] = {
      {"vexa", 0, 1, Error::None, GameId::Vexa},
      {"tavernoki2", 0, 1, Error::UnsupportedGame, GameId::Tavernoki2},
      {"quelto-anim", 1, 1, Error::UnsupportedGame, GameId::QueltoAnim},
      {"vennholm", 1, 1, Error::UnsupportedGame, GameId::Vennholm},
      {"tavernoki", 0, 1, Error::None, GameId::Tavernoki},
      {"tavernoki", 0, 0, Error::UnsupportedGame, GameId::Tavernoki},
      {"tavernoki", 1, 0, Error::None, GameId::Tavernoki},
      // The defaults (experimental games 0, tavernoki's script mode 1)
      // admit tavernoki and refuse ostrel.
      {"ostrel", 0, 1, Error::UnsupportedGame, GameId::Ostrel},
      {"ostrel", 1, 0, Error::None, GameId::Ostrel},
      {"nothing", 1, 1, Error::UnknownGame, std::nullopt},
  };
  for (const Case& c : cases) {
    EngineOptions o;
    o.experimental_games = c.experimental;
    o.tavernoki_script_mode = c.tavernoki_script;
    EXPECT_EQ(config_set_game(o, c.name), c.want) << c.name;
    EXPECT_EQ(o.requested_game, c.requested) << c.name;
    if (c.want == Error::None) {
      EXPECT_EQ(o.runtime_game, c.requested) << c.name;
    } else {
      EXPECT_FALSE(o.runtime_game.has_value()) << c.name;
    }
  }
}

TEST(ConfigSetGame, TheDefaultsAdmitTavernokiAndRefuseOstrel) {
  EngineOptions o;
  EXPECT_EQ(config_set_game(o, "ostrel"), Error::UnsupportedGame);
  EXPECT_EQ(o.requested_game, GameId::Ostrel);
  EXPECT_FALSE(o.runtime_game.has_value());
  // The same options object is used again after the refusal, so a refused game must not block a
  // later choice.
  EXPECT_EQ(config_set_game(o, "tavernoki"), Error::None);
  EXPECT_EQ(o.runtime_game, GameId::Tavernoki);
}

TEST(ConfigSetGame, EnglishVexa) {
  EngineOptions o;
  EXPECT_EQ(config_set_game(o, "vexa-eng"), Error::None);
  EXPECT_EQ(o.english_edition, 1);
  EXPECT_EQ(o.requested_game, GameId::Vexa);
  EXPECT_EQ(o.runtime_game, GameId::Vexa);
}

TEST(ConfigSetGame, MorivantaArchives) {
  EngineOptions o;
  // The name is set before the game is chosen. config_set_game fills in missing names and leaves
  // existing ones, so Voice becomes EVENT.ARC while Voice2 keeps MINE.ARC.
  ASSERT_EQ(config_set_string(o, o.slot(ArchiveSlot::Voice2).name, "MINE.ARC", false),
            Error::None);
  ASSERT_EQ(config_set_game(o, "morivanta"), Error::None);
  for (ArchiveSlot s : {ArchiveSlot::Bg, ArchiveSlot::Mes, ArchiveSlot::Bgm, ArchiveSlot::Voice,
                        ArchiveSlot::Voice2, ArchiveSlot::Data})
    EXPECT_EQ(o.slot(s).enabled, 1) << static_cast<int>(s);
  EXPECT_EQ(o.slot(ArchiveSlot::Effect).enabled, 0);
  EXPECT_EQ(text_of(o.slot(ArchiveSlot::Voice).name), "EVENT.ARC");
  EXPECT_EQ(text_of(o.slot(ArchiveSlot::Voice2).name), "MINE.ARC");
}

// The number is the minimum width of the id column. At 11, "vexa" gets 7 spaces of padding; the 14
// characters of "selvarinth2-dl" overrun the column and are not cut; at 14, "ivra" gets 10.
TEST(GameList, LinesArePadded) {
  auto line = print_game_names({}, "vexa", 11, "T");
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line.value.text(), "    vexa        - T\n");
  line = print_game_names({}, "selvarinth2-dl", 11, "星見坂２ ＤＬ版");
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line.value.text(), "    selvarinth2-dl - 星見坂２ ＤＬ版\n");
  line = print_game_names({}, "ivra", 14, "Ivra / Ív [iv]");
  EXPECT_EQ(line.value.text(), "    ivra           - Ivra / Ív [iv]\n");
}

TEST(VexaEdition, TitleTests) {
  struct Case {
    const char* title;
    const char* want;
  };
  // An empty result means that the title is not vexa's. After VE-XA the title may end or go on
  // with a blank, "~" or the non-ASCII bytes shown, but a letter or a full stop rejects it. The
  // English phrase matches in any case and with other words inside it, whereas "vexa" matches and
  // "Vexa" does not.
  const Case cases[] = {
      {"遠い岸辺で灯を守る少女 体験版", "vexa"},
      {"xx在遥远岸边守护灯火的少女", "vexa"},
      {"在遙遠岸邊守護燈火的少女", "vexa"},
      {"VE-XA", "vexa-eng"},
      {"  ve-xa \r\n", "vexa-eng"},
      {"vexa", "vexa-eng"},
      {"Vexa", ""},
      {"The girl who KEEPS THE LANTERN AT THE FAR SHORE", "vexa-eng"},
      {"keeps the lantern at the rim of this shore", "vexa-eng"},
      {"VE-XA (English)", "vexa-eng"},
      {"VE-XA~x", "vexa-eng"},
      {"VE-XA\xe3\x80\x80", "vexa-eng"},
      {"VE-XAX", ""},
      {"VE-XA.", ""},
      {"", ""},
      {" \t", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(main_detect_vexa_edition(c.title), c.want) << c.title;
}

}  // namespace
}  // namespace kz3
