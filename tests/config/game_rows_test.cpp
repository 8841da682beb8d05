// The per-game rows over every GameId and the profile rows over every
// ProfileId: which games have a descriptor, that each row belongs to its id,
// one descriptor per driver family, the data-format row of every game, and
// that each profile names a game or a special runtime under a unique name.
#include <set>

#include "config_fixture.h"
#include "rows/game_descriptor.h"
#include "config/game_table.h"
#include "plugin/detect/title.h"
#include "plugin/host_text.h"
#include "plugin/save_rules.h"
#include "rows/profile_table.h"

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

TEST(ProfileRows, EveryProfileNamesAGameOrARuntime) {
  ASSERT_EQ(profile_rows().size(), kProfileCount);
  ASSERT_EQ(host_profile_ids().size(), kProfileCount);
  std::set<std::string_view> names;
  std::set<int> session_numbers;
  for (size_t i = 0; i < kProfileCount; ++i) {
    const ProfileRow& r = profile_rows()[i];
    EXPECT_EQ(static_cast<size_t>(r.id), i) << r.name;
    EXPECT_EQ(&profile_row(r.id), &r) << r.name;
    EXPECT_TRUE(names.insert(r.name).second) << r.name;
    EXPECT_EQ(profile_find(r.name), &r) << r.name;
    EXPECT_EQ(host_profile_ids()[i], r.name);
    EXPECT_TRUE(host_is_known_profile(r.name)) << r.name;
    // A game for the script VM, or a special runtime, never both.
    EXPECT_NE(r.game.has_value(), r.runtime != ProfileRuntime::None) << r.name;
    if (r.game) {
      EXPECT_NE(game_descriptor(*r.game), nullptr) << r.name;
      // The profile of a game is its game table id (or its English edition).
      EXPECT_EQ(game_name_without_edition(r.name), game_table_entry(*r.game).id) << r.name;
    } else {
      EXPECT_FALSE(special_runtime_name(r.runtime).empty()) << r.name;
    }
    // The save rules match the save tools' answers.
    EXPECT_EQ(host_is_classic_profile(r.name), r.runtime == ProfileRuntime::LegacyPlatform)
        << r.name;
    EXPECT_NE(r.save.forms, 0) << r.name;
    if (r.save.lengths.empty()) {
      EXPECT_TRUE(host_is_valid_save_size(65536, r.name)) << r.name;
    } else {
      EXPECT_TRUE(host_is_valid_save_size(r.save.lengths[0], r.name)) << r.name;
    }
    if (r.session_profile >= 0) {
      EXPECT_TRUE(session_numbers.insert(r.session_profile).second);
    }
  }
  // The action export's numbers run from 0 without a gap.
  ASSERT_FALSE(session_numbers.empty());
  EXPECT_EQ(*session_numbers.rbegin() + 1, static_cast<int>(session_numbers.size()));
  EXPECT_EQ(profile_find("VEXA"), nullptr);
  EXPECT_EQ(profile_find(""), nullptr);
}

// Every detection title names one profile only, and is detected as it.
TEST(ProfileRows, DetectionTitlesAreUniqueAndDetected) {
  std::set<std::string_view> titles;
  size_t count = 0;
  for (const ProfileRow& r : profile_rows()) {
    for (const ProfileTitle& title : r.titles) {
      const std::string_view t = title.text;
      EXPECT_TRUE(titles.insert(t).second) << r.name;
      EXPECT_EQ(host_detect_profile_from_title(t, nullptr), r.name);
      ++count;
    }
  }
  EXPECT_EQ(count, 41u);
}

}  // namespace
}  // namespace kz3
