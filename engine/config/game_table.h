// config/game_table.h: the 23 games by short id, their display titles and
// GameIds; the game selection that records a game in the EngineOptions.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "core/alloc.h"
#include "config/config.h"
#include "core/error.h"
#include "rows/game_id.h"

namespace kz3 {

struct GameTableEntry {
  std::string_view id;
  std::string_view title;  // UTF-8
  GameId game;
};

// In stored order, which is also the order of every printed game list.
extern const std::array<GameTableEntry, kGameCount> kGameTable;

// The entry of a GameId (every GameId has one).
const GameTableEntry& game_table_entry(GameId game);

// The game id of a game name: "vexa-eng" (the English edition) names "vexa";
// every other name is its own.
std::string_view game_name_without_edition(std::string_view name);

// Exact byte comparison with the ids; "vexa-eng" is not an id.
Result<GameId> game_from_name(std::string_view name);

// Records the game in the EngineOptions; refuses the games the normal path
// does not run ("UnsupportedGame", leaving requested_game set).
Error config_set_game(EngineOptions& o, std::string_view name);

Error game_profile_init(GameProfile& profile, std::string_view name);

// "    <id><padding> - <title>\n".
Result<OwnedText> print_game_names(Allocator a, std::string_view id,
                                   size_t width, std::string_view title);

}  // namespace kz3
