// rows/profile_table.cpp: the rows of the 26 profiles, filled with designated
// initializers in ProfileId order (checked at compile time), and the
// lookups by id and by name.
#include "rows/profile_table.h"

#include <array>

namespace kz3 {
namespace {

// The rows hold these lists as spans, which own nothing, so the arrays must have static storage.
// host_is_valid_save_size accepts a length only when it equals an entry; an empty list would
// instead accept 1 to 65,536 bytes. The same lengths stand in kLenAny of save_rules.cpp, so a new
// one has to be added there too for the lenient rules to keep covering every profile.
constexpr uint32_t kLen3736[] = {3736};
constexpr uint32_t kLen4096[] = {4096};
constexpr uint32_t kLen6144[] = {6144};
constexpr uint32_t kLen8192[] = {8192};
constexpr uint32_t kLen16384[] = {16384};
constexpr uint32_t kLen32768[] = {32768};
constexpr uint32_t kLen60540[] = {60540};

// Detection: the INI titles that name a profile, byte for byte, in every
// known spelling and encoding. vexa's first two differ in their tildes
// (full-width tilde U+FF5E, wave dash U+301C); the hex rows are Shift-JIS
// spellings. Engine main's game guess knows only the titles marked
// kEngineGuess.
constexpr bool kEngineGuess = true;
constexpr bool kDetectOnly = false;
constexpr ProfileTitle kTitlesVexa[] = {
    {"\xef\xbd\x9e遠い岸辺で灯を守る少女\xef\xbd\x9e", kEngineGuess},
    {"\xe3\x80\x9c遠い岸辺で灯を守る少女\xe3\x80\x9c", kEngineGuess},
    {"\x81`\x89\x93\x82\xa2\x8a\xdd\x95\xd3\x82\xc5\x93\x94\x82\xf0\x8e\xe7"
     "\x82\xe9\x8f\xad\x8f\x97\x81`", kDetectOnly},
    {"遠い岸辺で灯を守る少女VE-XA", kEngineGuess},
    {"\x89\x93\x82\xa2\x8a\xdd\x95\xd3\x82\xc5\x93\x94\x82\xf0\x8e\xe7\x82\xe9"
     "\x8f\xad\x8f\x97VE-XA", kDetectOnly},
};
// vexa-eng shares its game, save rules and banked slots with vexa, so these titles and the session
// profile (1 instead of 0) are what set the two rows apart.
constexpr ProfileTitle kTitlesVexaEng[] = {
    {"VE-XA - The Girl Who Keeps the Lantern at the Far Shore", kEngineGuess},
};
constexpr ProfileTitle kTitlesTavernoki[] = {
    {"ﾀﾍﾞﾙﾆｶ", kEngineGuess},
    {"\xc0\xcd\xde\xd9\xc6\xb6", kDetectOnly},
};
// The title begins with the whole of tavernoki's, so only a comparison of complete strings
// separates the two. The hex literal is cut before the 2 because a hex escape takes in every hex
// digit that follows it.
constexpr ProfileTitle kTitlesTavernoki2[] = {
    {"ﾀﾍﾞﾙﾆｶ2", kEngineGuess},
    {"\xc0\xcd\xde\xd9\xc6\xb6" "2", kDetectOnly},
};
// In the second row, c is a hex digit too: without the cut between the literals it would become
// part of the escape before it.
constexpr ProfileTitle kTitlesBrenn[] = {
    {"残灯９８", kEngineGuess},
    {"\x8e" "c\x93\x94\x82X\x82W", kDetectOnly},
    {"Brenn98", kEngineGuess},
};
// The first title is also the beginning of brenn's 残灯９８, so a prefix match would mix up the two
// profiles.
constexpr ProfileTitle kTitlesBrenn95[] = {
    {"残灯", kDetectOnly},
    {"\x8e" "c\x93\x94", kDetectOnly},
    {"BRENN", kDetectOnly},
};
constexpr ProfileTitle kTitlesNelvista[] = {
    {"NELVISTA", kEngineGuess},
};
// SELVARINT is a prefix of SELVARINT_RKT, and Selvarinth of "Selvarinth 2"; both pairs rely on
// whole-string matching.
constexpr ProfileTitle kTitlesSelvarinth[] = {
    {"SELVARINT", kEngineGuess},
    {"Selvarinth", kEngineGuess},
};
// The Japanese title appears with and without a space after 星見坂. Since titles are compared byte
// for byte, each spelling needs a row of its own in each encoding.
constexpr ProfileTitle kTitlesSelvarinthRkt[] = {
    {"SELVARINT_RKT", kEngineGuess},
    {"星見坂オリジナル版", kEngineGuess},
    {"\x90\xaf\x8c\xa9\x8d\xe2\x83I\x83\x8a\x83W\x83i\x83\x8b\x94\xc5", kDetectOnly},
    {"星見坂 オリジナル版", kEngineGuess},
    {"\x90\xaf\x8c\xa9\x8d\xe2 \x83I\x83\x8a\x83W\x83i\x83\x8b\x94\xc5", kDetectOnly},
};
// The flag does not follow the encoding: "Selvarinth 2" is plain ASCII and still kDetectOnly.
constexpr ProfileTitle kTitlesSelvarinth2[] = {
    {"星見坂２", kEngineGuess},
    {"\x90\xaf\x8c\xa9\x8d\xe2\x82Q", kDetectOnly},
    {"Selvarinth 2", kDetectOnly},
};
constexpr ProfileTitle kTitlesMorivanta[] = {
    {"月影坂", kEngineGuess},
    {"\x8c\x8e\x89" "e\x8d\xe2", kDetectOnly},
};
constexpr ProfileTitle kTitlesPallowen[] = {
    {"灰燈", kEngineGuess},
    {"\x8a" "D\x93\x95", kDetectOnly},
};
constexpr ProfileTitle kTitlesIvra[] = {
    {"[iv]", kEngineGuess},
};
constexpr ProfileTitle kTitlesVorimel[] = {
    {"VORIMEL", kEngineGuess},
    {"風鈴", kEngineGuess},
    {"\x95\x97\x97\xe9", kDetectOnly},
};
// No cut is needed after \x93 here, as n is not a hex digit.
constexpr ProfileTitle kTitlesTesparole[] = {
    {"TESPAROLE", kEngineGuess},
    {"ゆうべの渡り鳥", kEngineGuess},
    {"\x82\xe4\x82\xa4\x82\xd7\x82\xcc\x93n\x82\xe8\x92\xb9", kDetectOnly},
};
constexpr ProfileTitle kTitlesSirenhal[] = {
    {"SIRENHAL", kEngineGuess},
    {"遥かな灯火", kEngineGuess},
    {"\x97y\x82\xa9\x82\xc8\x93\x94\x89\xce", kDetectOnly},
};

// Os-Trel has no profile: the detector calls its title unsupported, and
// engine main guesses the game from it.
constexpr UnprofiledTitle kUnprofiledTitles[] = {
    {"Os-Trel", GameId::Ostrel},
};

// `last_player_slot` counts only under PlayerSlots::UpTo. `script_field` is the size of the name
// field at the start of a save: host_read_save_script wants a zero byte within it, so 128 leaves
// room for 127 characters, and 0 means that no name is read.
constexpr ProfileSaveRules save_rules(uint8_t forms, std::span<const uint32_t> lengths,
                                      PlayerSlots player, uint32_t last_player_slot,
                                      uint32_t script_field) {
  // The values are matched to the fields by position. The last two are both uint32_t, so swapping
  // them would still compile and quietly change the rules.
  return {forms, lengths, player, last_player_slot, script_field};
}

// With the two-digit form, slot 7 is FLAG07 and slot 100 is FLAG100, while FLAG7 is refused. Slot
// 0 is still recognised as a save name (FLAG00) but is not one of the player's slots.
constexpr ProfileSaveRules save02(std::span<const uint32_t> lengths) {
  return save_rules(kSaveForm02, lengths, PlayerSlots::AllButZero, 0, 128);
}
// `last` is inclusive and, unlike in save02, slot 0 belongs to the player: with 7, slots 0 to 7 do
// and 8 does not. FLAG08 still parses as a save name, because the limit is applied only in
// host_is_player_slot.
constexpr ProfileSaveRules save_up_to(std::span<const uint32_t> lengths, uint32_t last) {
  return save_rules(kSaveForm02, lengths, PlayerSlots::UpTo, last, 128);
}
// Classic saves: either number form, any length, every slot the player's.
constexpr ProfileSaveRules kSaveClassic =
    save_rules(kSaveFormU | kSaveForm02, {}, PlayerSlots::All, 0, 0);

// `kind`: the interpreter's platform (0 pc98, 1 dos, 2 dos-kr, 3 dos-tc, 4
// fmtowns, 5 x68000); fenwin runs as dos.
constexpr ProfileRow classic(ProfileId id, std::string_view name, int8_t kind,
                             int8_t session_profile, bool fenwin = false) {
  // Designated initializers have to keep the order in which ProfileRow declares its fields. Fields
  // not named here, such as the titles and the game, keep their defaults. The runtime set here is
  // what host_is_classic_profile tests, so vadizi, built with the dos kind and fenwin, counts as
  // classic as well.
  return {.id = id,
          .name = name,
          .runtime = ProfileRuntime::LegacyPlatform,
          .save = kSaveClassic,
          .classic_kind = kind,
          .fenwin = fenwin,
          .session_profile = session_profile};
}

// selvarinth-2021's runtime writes "FLAG%u" (FLAG5); "FLAG%03u" names are
// accepted as well, so saves copied from either spelling are seen.
constexpr std::array<ProfileRow, kProfileCount> kProfiles = {{
    {.id = ProfileId::Vexa, .name = "vexa", .titles = kTitlesVexa,
     .game = GameId::Vexa, .save = save02(kLen8192),
     .banked_slots = true, .session_profile = 0},
    {.id = ProfileId::VexaEng, .name = "vexa-eng", .titles = kTitlesVexaEng, .game = GameId::Vexa,
     .save = save02(kLen8192), .banked_slots = true, .session_profile = 1},
    {.id = ProfileId::Selvarinth, .name = "selvarinth", .titles = kTitlesSelvarinth,
     .game = GameId::Selvarinth,
     .save = save02(kLen8192), .session_profile = 2, .backspace_action = true},
    {.id = ProfileId::SelvarinthRkt, .name = "selvarinth-rkt", .titles = kTitlesSelvarinthRkt,
     .game = GameId::SelvarinthRkt,
     .save = save02(kLen8192), .session_profile = 3, .backspace_action = true},
    {.id = ProfileId::Selvarinth2021, .name = "selvarinth-2021",
     .runtime = ProfileRuntime::Selvarinth2021,
     .save = save_rules(kSaveForm03 | kSaveFormU, kLen60540, PlayerSlots::AllButZero, 0, 64)},
    {.id = ProfileId::Morivanta2Sp, .name = "morivanta2-sp", .game = GameId::Morivanta2Sp,
     .save = save02(kLen32768)},
    {.id = ProfileId::SudrevikSp, .name = "sudrevik-sp", .game = GameId::SudrevikSp,
     .save = save02(kLen16384)},
    {.id = ProfileId::Selvarinth2, .name = "selvarinth2", .titles = kTitlesSelvarinth2,
     .game = GameId::Selvarinth2,
     .save = save_up_to(kLen4096, 5), .session_profile = 4},
    {.id = ProfileId::Nelvista, .name = "nelvista", .titles = kTitlesNelvista,
     .game = GameId::Nelvista,
     .save = save02(kLen4096), .session_profile = 5},
    {.id = ProfileId::Brenn, .name = "brenn", .titles = kTitlesBrenn, .game = GameId::Brenn,
     .save = save_up_to(kLen4096, 7), .session_profile = 6, .hooks = 0b110},
    {.id = ProfileId::Morivanta, .name = "morivanta", .titles = kTitlesMorivanta,
     .game = GameId::Morivanta,
     .save = save_up_to(kLen8192, 7), .mes_archived = true, .session_profile = 7},
    {.id = ProfileId::Pallowen, .name = "pallowen", .titles = kTitlesPallowen,
     .game = GameId::Pallowen,
     .save = save_rules(kSaveFormU, kLen3736, PlayerSlots::UpTo, 7, 32), .session_profile = 8,
     .hooks = 0b110},
    {.id = ProfileId::Tavernoki, .name = "tavernoki", .titles = kTitlesTavernoki,
     .game = GameId::Tavernoki,
     .save = save_rules(kSaveForm02, kLen4096, PlayerSlots::All, 0, 128),
     .session_profile = 9},
    {.id = ProfileId::Ivra, .name = "ivra", .titles = kTitlesIvra,
     .game = GameId::Ivra, .save = save02(kLen4096),
     .script_folder = "MISC/", .chs_extras = true, .settings_and_thumbnails = true,
     .session_profile = 10, .backspace_action = true, .hooks = 0b110},
    {.id = ProfileId::Brenn95, .name = "brenn95", .titles = kTitlesBrenn95,
     .runtime = ProfileRuntime::NativeAssembly,
     .save = save_rules(kSaveFormU, kLen8192, PlayerSlots::UpTo, 7, 128),
     .script_folder = "MES/", .startup_layout = true, .session_profile = 11},
    {.id = ProfileId::Tavernoki2, .name = "tavernoki2", .titles = kTitlesTavernoki2,
     .runtime = ProfileRuntime::NativeTactics,
     .save = save_up_to(kLen4096, 3), .session_profile = 12, .hooks = 0b100},
    {.id = ProfileId::Vorimel, .name = "vorimel", .titles = kTitlesVorimel, .game = GameId::Vorimel,
     .save = save02(kLen4096), .session_profile = 13},
    {.id = ProfileId::Tesparole, .name = "tesparole", .titles = kTitlesTesparole,
     .game = GameId::Tesparole,
     .save = save02(kLen8192), .session_profile = 14},
    {.id = ProfileId::Sirenhal, .name = "sirenhal", .titles = kTitlesSirenhal,
     .game = GameId::Sirenhal,
     .save = save02(kLen6144), .session_profile = 15},
    classic(ProfileId::ClassicPc98, "classic-pc98", 0, 16),
    classic(ProfileId::ClassicDos, "classic-dos", 1, 17),
    classic(ProfileId::ClassicDosKr, "classic-dos-kr", 2, 18),
    classic(ProfileId::ClassicDosTc, "classic-dos-tc", 3, 19),
    classic(ProfileId::ClassicFmTowns, "classic-fmtowns", 4, 20),
    classic(ProfileId::ClassicX68000, "classic-x68000", 5, 21),
    classic(ProfileId::Vadizi, "vadizi", 1, 22, true),
}};

// profile_row uses an id directly as an index, so a row out of place would silently hand out
// another profile's rules. If the row at index 2 had id 3, this would return false and the build
// would stop.
constexpr bool rows_in_order() {
  for (size_t i = 0; i < kProfiles.size(); ++i)
    if (static_cast<size_t>(kProfiles[i].id) != i) return false;
  return true;
}
static_assert(rows_in_order(), "kProfiles is indexed by ProfileId");

}  // namespace

// None gives an empty view, which a caller can test for; the other texts are literals and stay
// valid for the whole run.
std::string_view special_runtime_name(ProfileRuntime r) {
  switch (r) {
    case ProfileRuntime::None: return {};
    case ProfileRuntime::NativeAssembly: return "native assembly runtime";
    case ProfileRuntime::NativeTactics: return "native tactics runtime";
    case ProfileRuntime::Selvarinth2021: return "selvarinth-2021 runtime";
    case ProfileRuntime::LegacyPlatform: return "legacy-platform interpreter";
  }
  // Reached only by a value outside the enumeration. With no default label in the switch,
  // compilers can warn when a new runtime has no case.
  return {};
}

// The span views the static table, so it and pointers to its rows never expire, and a row's
// position equals its ProfileId.
std::span<const ProfileRow> profile_rows() { return kProfiles; }

std::span<const UnprofiledTitle> unprofiled_titles() { return kUnprofiledTitles; }

const ProfileRow& profile_row(ProfileId id) {
  const size_t i = static_cast<size_t>(id);
  // An id past the end gets row 0, vexa, rather than an error: 25 gives vadizi, 26 gives vexa. The
  // caller cannot tell this fallback from a real request for vexa.
  return kProfiles[i < kProfiles.size() ? i : 0];
}

// The comparison is exact and case-sensitive: "vexa" is found, "Vexa" is not.
const ProfileRow* profile_find(std::string_view name) {
  for (const ProfileRow& r : kProfiles)
    if (r.name == name) return &r;
  // The empty name ends here too, as no row has one. rules_for therefore handles "" before
  // calling, to give the lenient rules, while host_is_classic_profile takes the null as "not
  // classic".
  return nullptr;
}

}  // namespace kz3
