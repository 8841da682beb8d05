// The per-game rows over every GameId: which games have a descriptor, that
// each row belongs to its GameId, one descriptor per driver family, and the
// data-format row of every game.
#include "config_fixture.h"
#include "game_descriptor.h"
#include "game_table.h"

namespace kz3 {
namespace {

bool driverless(GameId g) {
  switch (static_cast<unsigned>(g)) {
    case 0: case 1: case 2: case 3: case 4: case 8: case 11:
      return true;
    default:
      return false;
  }
}

TEST(GameRows, ExactlyTheDrivenGamesHaveADescriptor) {
  bool driver_seen[kDriverKindCount] = {};
  for (size_t i = 0; i < kGameCount; ++i) {
    const GameId g = static_cast<GameId>(i);
    const GameDescriptor* d = game_descriptor(g);
    const std::string_view id = game_table_entry(g).id;
    if (driverless(g)) {
      EXPECT_EQ(d, nullptr) << id;
      continue;
    }
    ASSERT_NE(d, nullptr) << id;
    EXPECT_EQ(d->game, g) << id;
    ASSERT_NE(d->surfaces, nullptr) << id;
    EXPECT_NE(d->surfaces->depth, 0u) << id;
    const auto k = static_cast<size_t>(d->driver);
    ASSERT_LT(k, kDriverKindCount) << id;
    EXPECT_FALSE(driver_seen[k]) << id;
    driver_seen[k] = true;
  }
  for (bool seen : driver_seen) EXPECT_TRUE(seen);
}

TEST(GameRows, DataFormatRowOfEveryGame) {
  size_t folders = 0;
  for (size_t i = 0; i < kGameCount; ++i) {
    const GameId g = static_cast<GameId>(i);
    const GameDataFormat& f = game_data_format(g);
    EXPECT_EQ(f.game, g) << game_table_entry(g).id;
    if (f.asset_folders) ++folders;
  }
  EXPECT_EQ(folders, 1u);  // ivra alone keeps its assets in folders
  EXPECT_EQ(game_data_format(GameId::QueltoAnim).arc_index, ArcIndexLayout::Shifted272);
  EXPECT_EQ(game_data_format(GameId::Selvarinth2Dl).arc_index, ArcIndexLayout::Substituted39);
  EXPECT_EQ(game_data_format(GameId::Morivanta).arc_index, ArcIndexLayout::Permuted20);
  for (GameId g : {GameId::Tamsolverine, GameId::Quelto, GameId::Pallowen})
    EXPECT_EQ(game_data_format(g).arc_codec, ArcEntryCodec::BitStream);
}

}  // namespace
}  // namespace kz3
