// config/game_table.cpp: the game table, the lookup of a game by its id and the
// selection that records it in the EngineOptions, refusing the games that
// the normal engine path does not run.
#include "config/game_table.h"

#include "core/ascii.h"
#include "core/buffer.h"

namespace kz3 {

// Maps short game ids to GameId values and decides which games may be selected. config_set_game
// resolves the English-edition alias, looks the name up here, stores the id in requested_game and,
// once the game is accepted, in runtime_game as well. It reads experimental_games and
// tavernoki_script_mode, so those must be set before the call. game_profile_init shares the lookup
// but has neither the alias nor the acceptance step.
const std::array<GameTableEntry, kGameCount> kGameTable = {{
    {"nelvista", "白砂の庭 ～夕凪の約束～", GameId::Nelvista},
    {"vennholm", "クエル夜想卓遊戯", GameId::Vennholm},
    {"ostrel", "オス・トレル ～灰色の番人に見張られて～", GameId::Ostrel},
    {"selvarinth", "星見坂 Windows版", GameId::Selvarinth},
    {"selvarinth2", "星見坂２", GameId::Selvarinth2},
    {"selvarinth2-dl", "星見坂２ ＤＬ版", GameId::Selvarinth2Dl},
    {"brenn", "残灯 リニューアル", GameId::Brenn},
    {"morivanta", "月影坂", GameId::Morivanta},
    {"tamsolverine", "高瀬川家の末裔", GameId::Tamsolverine},
    {"quelto", "狐燈", GameId::Quelto},
    {"quelto-anim", "狐燈 アニメーション追加完全版", GameId::QueltoAnim},
    {"vorimel", "風鈴", GameId::Vorimel},
    {"ravelind", "白鷺診療所の人々", GameId::Ravelind},
    {"tavernoki", "TAVERNOKI", GameId::Tavernoki},
    {"tavernoki2", "TAVERNOKI2", GameId::Tavernoki2},
    {"pallowen", "灰燈", GameId::Pallowen},
    {"tesparole", "ゆうべの渡り鳥", GameId::Tesparole},
    {"vexa", "遠い岸辺で灯を守る少女VE-XA (クエルvintalia)", GameId::Vexa},
    {"ivra", "Ivra / Ív [iv]", GameId::Ivra},
    {"sirenhal", "遥かな灯火", GameId::Sirenhal},
    {"selvarinth-rkt", "星見坂 Original (RKT)", GameId::SelvarinthRkt},
    {"morivanta2-sp", "月影坂2 Another Story", GameId::Morivanta2Sp},
    {"sudrevik-sp", "霧と鴉", GameId::SudrevikSp},
}};

namespace {
constexpr std::string_view kEnglishEdition = "vexa-eng";
constexpr std::string_view kEnglishEditionOf = "vexa";
}  // namespace

const GameTableEntry& game_table_entry(GameId game) {
  for (const GameTableEntry& e : kGameTable)
    if (e.game == game) return e;
  return kGameTable[0];  // not reached: every GameId has an entry
}

// The result views either the caller's text or a static constant, so it must not outlive the name
// passed in.
std::string_view game_name_without_edition(std::string_view name) {
  return name == kEnglishEdition ? kEnglishEditionOf : name;
}

Result<GameId> game_from_name(std::string_view name) {
  name = ascii_before_nul(name);
  for (const GameTableEntry& e : kGameTable)
    if (e.id == name) return e.game;
  return Error::UnknownGame;
}

// On failure profile.game keeps its earlier value. "vexa-eng" is unknown here unless the caller
// first passes it through game_name_without_edition.
Error game_profile_init(GameProfile& profile, std::string_view name) {
  const Result<GameId> g = game_from_name(name);
  if (!g.ok()) return g.error;
  profile.game = g.value;
  return Error::None;
}

Error config_set_game(EngineOptions& o, std::string_view name) {
  name = ascii_before_nul(name);
  // Noted before the alias is resolved, because the lookup sees plain "vexa" and the edition would
  // be lost.
  const bool english = name == kEnglishEdition;
  const Result<GameId> g = game_from_name(game_name_without_edition(name));
  if (!g.ok()) return g.error;
  if (english) o.english_edition = 1;
  // Stored ahead of the acceptance check; on a refusal runtime_game keeps its earlier value.
  o.requested_game = g.value;
  bool accepted = true;
  // Each GameId has its own case and there is no default label. An id added without a case would
  // be accepted, since accepted starts as true.
  switch (g.value) {
    case GameId::QueltoAnim:
    case GameId::Selvarinth2Dl:
    case GameId::Tamsolverine:
    case GameId::Ravelind:
    case GameId::Quelto:
    case GameId::Tavernoki2:
    case GameId::Vennholm:
      accepted = false;
      break;
    case GameId::Tavernoki:
      // Either option is enough. With the default options this game is accepted through
      // tavernoki_script_mode, while Ostrel is refused.
      accepted = o.experimental_games || o.tavernoki_script_mode;
      break;
    case GameId::Ostrel:
      accepted = o.experimental_games != 0;
      break;
    case GameId::Morivanta: {
      for (ArchiveSlot s : {ArchiveSlot::Bg, ArchiveSlot::Mes, ArchiveSlot::Bgm,
                            ArchiveSlot::Voice, ArchiveSlot::Voice2, ArchiveSlot::Data})
        o.slot(s).enabled = 1;
      // Only an absent name gets the default, so one stored earlier by an INI key is kept. If the
      // copy fails, the function returns with the slots already enabled but runtime_game not yet
      // set.
      if (!text_present(o.slot(ArchiveSlot::Voice).name))
        if (Error e = config_set_string(o, o.slot(ArchiveSlot::Voice).name, "EVENT.ARC", false);
            e != Error::None)
          return e;
      if (!text_present(o.slot(ArchiveSlot::Voice2).name))
        if (Error e = config_set_string(o, o.slot(ArchiveSlot::Voice2).name, "EVERY.ARC", false);
            e != Error::None)
          return e;
      break;
    }
    case GameId::Tesparole:
    case GameId::Vexa:
    case GameId::Nelvista:
    case GameId::Vorimel:
    case GameId::Selvarinth:
    case GameId::Brenn:
    case GameId::Pallowen:
    case GameId::Selvarinth2:
    case GameId::Ivra:
    case GameId::Sirenhal:
    case GameId::SelvarinthRkt:
    case GameId::Morivanta2Sp:
    case GameId::SudrevikSp:
      break;
  }
  if (!accepted) return Error::UnsupportedGame;
  o.runtime_game = g.value;
  return Error::None;
}

Result<OwnedText> print_game_names(Allocator a, std::string_view id, size_t width,
                                   std::string_view title) {
  ByteBuffer b(a);
  if (b.append("    ") != Error::None || b.append(id) != Error::None)
    return Error::OutOfMemory;
  // Pads the id to width: "ivra" with width 8 gets four spaces. An id as long as width or longer
  // gets none and is not cut.
  for (size_t n = id.size(); n < width; ++n)
    if (b.push_back(' ') != Error::None) return Error::OutOfMemory;
  if (b.append(" - ") != Error::None || b.append(title) != Error::None ||
      b.push_back('\n') != Error::None)
    return Error::OutOfMemory;
  return b.release_with_nul();
}

}  // namespace kz3
