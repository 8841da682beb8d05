// rows/profile_table.h: the 26 profiles a host names a game folder by, one row
// each: the GameId or the special runtime that runs it, its save file rules,
// the facts the detector and the save tools need, and the session facts
// (host actions and hooks). Shared code reads these fields; it never
// compares a ProfileId or a profile name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "rows/game_id.h"

namespace kz3 {

enum class ProfileId : uint8_t {
  Vexa = 0,
  VexaEng = 1,
  Selvarinth = 2,
  SelvarinthRkt = 3,
  Selvarinth2021 = 4,
  Morivanta2Sp = 5,
  SudrevikSp = 6,
  Selvarinth2 = 7,
  Nelvista = 8,
  Brenn = 9,
  Morivanta = 10,
  Pallowen = 11,
  Tavernoki = 12,
  Ivra = 13,
  Brenn95 = 14,
  Tavernoki2 = 15,
  Vorimel = 16,
  Tesparole = 17,
  Sirenhal = 18,
  ClassicPc98 = 19,
  ClassicDos = 20,
  ClassicDosKr = 21,
  ClassicDosTc = 22,
  ClassicFmTowns = 23,
  ClassicX68000 = 24,
  Vadizi = 25,
};
inline constexpr size_t kProfileCount = 26;

// The runtimes other than the script VM; their profiles run no GameId.
enum class ProfileRuntime : uint8_t {
  None = 0,
  NativeAssembly = 1,   // brenn95
  NativeTactics = 2,    // tavernoki2
  Selvarinth2021 = 3,   // selvarinth-2021
  LegacyPlatform = 4,   // the classic profiles and vadizi
};
// "native assembly runtime", ...; empty for None.
std::string_view special_runtime_name(ProfileRuntime r);

// Save file names: bits of the printf forms of the slot number.
enum : uint8_t { kSaveFormU = 1, kSaveForm02 = 2, kSaveForm03 = 4 };
enum class PlayerSlots : uint8_t { AllButZero, UpTo, All };

struct ProfileSaveRules {
  uint8_t forms = 0;
  std::span<const uint32_t> lengths;  // empty: any length from 1 to 65,536
  PlayerSlots player = PlayerSlots::AllButZero;
  uint32_t last_player_slot = 0;  // for UpTo
  uint32_t script_field = 0;      // 0: no script name is stored
};

// A title that names a profile: its exact bytes, and whether engine main's
// game guess knows it as well (the detector knows every one).
struct ProfileTitle {
  std::string_view text;
  bool engine_guess = false;
};

// The title of a game that no profile runs.
struct UnprofiledTitle {
  std::string_view text;
  GameId game;
};

struct ProfileRow {
  ProfileId id;
  std::string_view name;
  // Detection: the INI titles that name this profile (exact bytes).
  std::span<const ProfileTitle> titles;
  std::optional<GameId> game;  // the script VM's game; none for a special runtime
  ProfileRuntime runtime = ProfileRuntime::None;
  ProfileSaveRules save;
  // Detection: where the start script is looked for and how it is named.
  std::string_view script_folder;  // "" or a folder with a '/' after it
  bool startup_layout = false;     // CONFIG.STARTUP/TREE INI; start script from STARTUP
  bool mes_archived = false;       // scripts are in an archive unless the INI says not
  bool chs_extras = false;         // MES.CHS brings HOOK.INI and MISC/data2.bin along
  // Saves: the settings file and thumbnails beside the saves; slot numbers
  // above 9 are bank and slot.
  bool settings_and_thumbnails = false;
  bool banked_slots = false;
  // The legacy-platform interpreter's platform of a classic profile (-1:
  // not a classic profile), and whether it is the fenwin edition.
  int8_t classic_kind = -1;
  bool fenwin = false;
  // Session: the SessionProfile number of the action export (-1: none), the
  // Backspace action, and the hooks (bit n: hook n) the host may request.
  int8_t session_profile = -1;
  bool backspace_action = false;
  uint8_t hooks = 0;
};

// In ProfileId order.
std::span<const ProfileRow> profile_rows();
const ProfileRow& profile_row(ProfileId id);
// Titles of games without a profile: the detector answers "unsupported" for
// them; engine main guesses their game.
std::span<const UnprofiledTitle> unprofiled_titles();
// The row of a profile name (exact bytes), or null.
const ProfileRow* profile_find(std::string_view name);

}  // namespace kz3
