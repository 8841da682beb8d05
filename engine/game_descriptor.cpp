// game_descriptor.cpp: the rows of the games with a normal-path driver and
// the one switch that names every GameId. A new GameId fails the build here
// (-Wswitch) until it is given a row or declared driverless.
#include "game_descriptor.h"

#include "sys_names.h"
#include "vm.h"

namespace kz3 {
namespace {

// Selects the fixed settings that make one engine behave as a given game. Each row is a
// compile-time constant that names the game's driver and points at shared tables for opcodes,
// layout, profile and flag masks, so games of one family reuse a table and differ only in the
// fields their rows set. A field that a row leaves out takes the default from GameDescriptor, and
// designators must keep that struct's declaration order. Callers get a row by GameId through
// game_descriptor, while a second Tavernoki row is reached only through its own accessor. Nothing
// here is written at run time, so rows can be read at any moment, even during static
// initialisation.
constexpr GameDescriptor kTesparole{
    .game = GameId::Tesparole,
    .driver = DriverKind::Tesparole,
    .opcodes = &kVmOpcodesA,
    .text_kinds = {7, 8},
    .expression = ExpressionMap::Common,
    .layout = &kLayoutTesparole,
    .profile = &kProfileTesparole,
    .flag_masks = &kFlagMasksDefault,
    .system_names = kSystemNamesTesparole.data(),
    .menu_keeps_empty_body = 1,
    .anim_type = 2,
    .anim_draw_call_size = 17,
    .anim_a_streams = 320,
    .compose_mask32 = 1,
    .sys_link_word = 2};
// Sets neither anim_type nor anim_draw_call_size, so both keep the struct's defaults; changing
// those defaults changes this game. The profile and the expression map are also used by both
// Tavernoki rows, so an edit to either table reaches them too.
constexpr GameDescriptor kVexa{
    .game = GameId::Vexa,
    .driver = DriverKind::Vexa,
    .txt_handler = "vexa_draw_text",
    .str_handler = "vexa_draw_text",
    .update_hook = "vexa_update",
    .opcodes = &kVmOpcodesC,
    .text_kinds = {7, 8},
    .expression = ExpressionMap::Vexa,
    .layout = &kLayoutVexa,
    .profile = &kProfileVexa,
    .flag_masks = &kFlagMasksDefault,
    .system_names = kSystemNamesVexa.data()};
// This is the row that game_descriptor answers for Tavernoki. Apart from update_hook, every field
// is repeated in kTavernokiPlain, so a change made here has to be made there as well or the two
// drift apart. The draw call size is 10 here, against 17 in the rows of the other games that set
// it.
constexpr GameDescriptor kTavernoki{
    .game = GameId::Tavernoki,
    .driver = DriverKind::Tavernoki,
    .txt_handler = "tavernoki_draw_text",
    .str_handler = "tavernoki_draw_text",
    .update_hook = "tavernoki_update",
    .opcodes = &kVmOpcodesD,
    .text_kinds = {7, 8},
    .expression = ExpressionMap::Vexa,
    .layout = &kLayoutTavernoki,
    .profile = &kProfileVexa,
    .flag_masks = &kFlagMasksDefault,
    .system_names = kSystemNamesTavernoki.data(),
    .anim_draw_call_size = 10};
// The second tavernoki row: the same without the update hook.
constexpr GameDescriptor kTavernokiPlain{
    .game = GameId::Tavernoki,
    .driver = DriverKind::Tavernoki,
    .txt_handler = "tavernoki_draw_text",
    .str_handler = "tavernoki_draw_text",
    .opcodes = &kVmOpcodesD,
    .text_kinds = {7, 8},
    .expression = ExpressionMap::Vexa,
    .layout = &kLayoutTavernoki,
    .profile = &kProfileVexa,
    .flag_masks = &kFlagMasksDefault,
    .system_names = kSystemNamesTavernoki.data(),
    .anim_draw_call_size = 10};
// Borrows the Tesparole profile but has its own layout and names. Unlike Vorimel, which is
// otherwise set up alike, it leaves sys_link_word at its default and sets
// anim_a_view_copy_is_compose, which no other row does.
constexpr GameDescriptor kOstrel{
    .game = GameId::Ostrel,
    .driver = DriverKind::Ostrel,
    .opcodes = &kVmOpcodesA,
    .text_kinds = {7, 8},
    .expression = ExpressionMap::Common,
    .layout = &kLayoutOstrel,
    .profile = &kProfileTesparole,
    .flag_masks = &kFlagMasksDefault,
    .system_names = kSystemNamesOstrel.data(),
    .anim_type = 2,
    .anim_draw_call_size = 17,
    .anim_a_view_copy_is_compose = 1};
// Names a txt_handler but no str_handler, so the second stays at its default; the two fields are
// independent and one does not stand in for the other.
constexpr GameDescriptor kNelvista{
    .game = GameId::Nelvista,
    .driver = DriverKind::Nelvista,
    .txt_handler = "nelvista_TXT",
    .opcodes = &kVmOpcodesA,
    .text_kinds = {7, 8},
    .expression = ExpressionMap::Common,
    .layout = &kLayoutNelvista,
    .profile = &kProfileNelvista,
    .flag_masks = &kFlagMasksDefault,
    .system_names = kSystemNamesNelvista.data(),
    .anim_type = 2,
    .anim_draw_call_size = 17,
    .compose_mask32 = 1,
    .sys_link_word = 2};
constexpr GameDescriptor kVorimel{
    .game = GameId::Vorimel,
    .driver = DriverKind::Vorimel,
    .opcodes = &kVmOpcodesA,
    .text_kinds = {7, 8},
    .expression = ExpressionMap::Common,
    .layout = &kLayoutVorimel,
    .profile = &kProfileTesparole,
    .flag_masks = &kFlagMasksDefault,
    .system_names = kSystemNamesVorimel.data(),
    .anim_type = 2,
    .anim_draw_call_size = 17,
    .sys_link_word = 2};
// The only row that uses opcode table B, and the only one to set anim_surface_hint. Hint, low and
// high are all 9, so the low and high bounds coincide; Pallowen is the other row that sets bounds,
// with 6 and 7.
constexpr GameDescriptor kSelvarinth{
    .game = GameId::Selvarinth,
    .driver = DriverKind::Selvarinth,
    .txt_handler = "selvarinth_draw_text",
    .str_handler = "selvarinth_draw_text",
    .opcodes = &kVmOpcodesB,
    .text_kinds = {7, 8},
    .expression = ExpressionMap::Selvarinth,
    .layout = &kLayoutSelvarinth,
    .profile = &kProfileSelvarinth,
    .flag_masks = &kFlagMasksDefault,
    .system_names = kSystemNamesSelvarinth.data(),
    .anim_type = 2,
    .anim_draw_call_size = 17,
    .anim_surface_hint = 9,
    .anim_surface_low = 9,
    .anim_surface_high = 9};
// Mixes families: the opcode table and expression map are those of Tesparole, while the profile is
// Selvarinth's. An edit to kProfileSelvarinth therefore affects this game too, even though its
// scripts use another opcode table.
constexpr GameDescriptor kBrenn{
    .game = GameId::Brenn,
    .driver = DriverKind::Brenn,
    .txt_handler = "brenn_draw_text",
    .str_handler = "brenn_draw_text",
    .update_hook = "brenn_update",
    .opcodes = &kVmOpcodesA,
    .text_kinds = {7, 8},
    .expression = ExpressionMap::Common,
    .layout = &kLayoutBrenn,
    .profile = &kProfileSelvarinth,
    .flag_masks = &kFlagMasksDefault,
    .system_names = kSystemNamesBrenn.data(),
    .anim_type = 2,
    .anim_draw_call_size = 17,
    .sys_link_word = 2};
constexpr GameDescriptor kMorivanta{
    .game = GameId::Morivanta,
    .driver = DriverKind::Morivanta,
    .update_hook = "morivanta_update",
    .opcodes = &kVmOpcodesI,
    .text_kinds = {1, 4},
    .expression = ExpressionMap::Selvarinth,
    .layout = &kLayoutMorivanta,
    .profile = &kProfileMorivanta,
    .flag_masks = &kFlagMasksDefault,
    .system_names = kSystemNamesMorivanta.data(),
    .anim_type = 1,
    .anim_draw_call_size = 17};
// The row furthest from the rest. It alone sets continuous_run, end_opcode and the mask override,
// and both of its text kinds are the same value, 72. It sets no system_names, so code that reads
// the names through a row must cope with the struct's default there.
constexpr GameDescriptor kPallowen{
    .game = GameId::Pallowen,
    .driver = DriverKind::Pallowen,
    .update_hook = "pallowen_update",
    .continuous_run = 1,
    .end_opcode = 0xFF,
    .opcodes = &kVmOpcodesH,
    .text_kinds = {72, 72},
    .expression = ExpressionMap::Pallowen,
    .layout = &kLayoutPallowen,
    .profile = &kProfilePallowen,
    .flag_masks = &kFlagMasksDefault,
    .anim_type = 1,
    .anim_draw_call_size = 17,
    .anim_has_mask_override = 1,
    .anim_mask_override = 10,
    .anim_surface_low = 6,
    .anim_surface_high = 7,
    .anim_surface_split = 10,
    .sys_link_word = 2};
// The update hook's prefix differs from the game's name, so a search for the game's name will not
// find the hook; the string has to match the hook's name as it is registered.
constexpr GameDescriptor kSelvarinth2{
    .game = GameId::Selvarinth2,
    .driver = DriverKind::Selvarinth2,
    .update_hook = "glimt2_update",
    .opcodes = &kVmOpcodesG,
    .text_kinds = {1, 4},
    .expression = ExpressionMap::Selvarinth,
    .layout = &kLayoutSelvarinth2,
    .profile = &kProfileMorivanta,
    .flag_masks = &kFlagMasksDefault,
    .system_names = kSystemNamesSelvarinth2.data(),
    .menu_double_event1 = 1,
    .anim_type = 1,
    .anim_draw_call_size = 17};
// The only row with its own flag masks; all others share kFlagMasksDefault. Its text kinds are
// also split unusually, 7 and 74, and go together with ivra_text.
constexpr GameDescriptor kIvra{
    .game = GameId::Ivra,
    .driver = DriverKind::Ivra,
    .txt_handler = "ivra_TXT",
    .str_handler = "ivra_STR",
    .update_hook = "ivra_update",
    .opcodes = &kVmOpcodesE,
    .text_kinds = {7, 74},
    .ivra_text = 1,
    .expression = ExpressionMap::Common,
    .layout = &kLayoutIvra,
    .profile = &kProfileTesparole,
    .flag_masks = &kFlagMasksIvra,
    .system_names = kSystemNamesIvra.data(),
    .menu_double_event1 = 1,
    .anim_type = 2,
    .anim_draw_call_size = 17,
    .sys_link_word = 2};
// Equal to the Tesparole row except for game, driver, layout, names and menu_keeps_empty_body,
// which is left at its default here.
constexpr GameDescriptor kSirenhal{
    .game = GameId::Sirenhal,
    .driver = DriverKind::Sirenhal,
    .opcodes = &kVmOpcodesA,
    .text_kinds = {7, 8},
    .expression = ExpressionMap::Common,
    .layout = &kLayoutSirenhal,
    .profile = &kProfileTesparole,
    .flag_masks = &kFlagMasksDefault,
    .system_names = kSystemNamesSirenhal.data(),
    .anim_type = 2,
    .anim_draw_call_size = 17,
    .anim_a_streams = 320,
    .compose_mask32 = 1,
    .sys_link_word = 2};
// Base of the three rkt_family rows, which share opcode table F, the profile and the text
// handlers. It leaves large_util and rkt_text_surface9 at their defaults; the two Sp rows set both
// to 1.
constexpr GameDescriptor kSelvarinthRkt{
    .game = GameId::SelvarinthRkt,
    .driver = DriverKind::SelvarinthRkt,
    .txt_handler = "selvarinth_rkt_draw_text",
    .str_handler = "selvarinth_rkt_draw_text",
    .opcodes = &kVmOpcodesF,
    .text_kinds = {7, 8},
    .rkt_family = 1,
    .expression = ExpressionMap::Rkt,
    .layout = &kLayoutSelvarinthRkt,
    .profile = &kProfileRkt,
    .flag_masks = &kFlagMasksDefault,
    .system_names = kSystemNamesSelvarinthRkt.data(),
    .anim_type = 2,
    .anim_draw_call_size = 17,
    .compose_mask32 = 1,
    .sys_link_word = 2};
// Differs from kSudrevikSp only in game, driver and layout. Both point at the same
// kSystemNamesRktSp table, so renaming an entry there changes both games.
constexpr GameDescriptor kMorivanta2Sp{
    .game = GameId::Morivanta2Sp,
    .driver = DriverKind::Morivanta2Sp,
    .txt_handler = "selvarinth_rkt_draw_text",
    .str_handler = "selvarinth_rkt_draw_text",
    .opcodes = &kVmOpcodesF,
    .text_kinds = {7, 8},
    .rkt_family = 1,
    .large_util = 1,
    .expression = ExpressionMap::Rkt,
    .layout = &kLayoutMorivanta2Sp,
    .profile = &kProfileRkt,
    .flag_masks = &kFlagMasksDefault,
    .system_names = kSystemNamesRktSp.data(),
    .rkt_text_surface9 = 1,
    .anim_type = 2,
    .anim_draw_call_size = 17,
    .compose_mask32 = 1,
    .sys_link_word = 2};
constexpr GameDescriptor kSudrevikSp{
    .game = GameId::SudrevikSp,
    .driver = DriverKind::SudrevikSp,
    .txt_handler = "selvarinth_rkt_draw_text",
    .str_handler = "selvarinth_rkt_draw_text",
    .opcodes = &kVmOpcodesF,
    .text_kinds = {7, 8},
    .rkt_family = 1,
    .large_util = 1,
    .expression = ExpressionMap::Rkt,
    .layout = &kLayoutSudrevikSp,
    .profile = &kProfileRkt,
    .flag_masks = &kFlagMasksDefault,
    .system_names = kSystemNamesRktSp.data(),
    .rkt_text_surface9 = 1,
    .anim_type = 2,
    .anim_draw_call_size = 17,
    .compose_mask32 = 1,
    .sys_link_word = 2};

}  // namespace

// Both Tavernoki rows carry the same game and driver values, so code holding a row can tell them
// apart only by update_hook or by address.
const GameDescriptor& game_descriptor_tavernoki_plain() { return kTavernokiPlain; }

// The pointer refers to a constant with static storage: the caller never frees it, and repeated
// calls for one game give the same address. Null is a normal answer, so check it before use.
const GameDescriptor* game_descriptor(GameId game) {
  // Keep this switch without a default label, since one would silence the warning that catches an
  // unlisted GameId.
  switch (game) {
    case GameId::Tesparole: return &kTesparole;
    case GameId::Vexa: return &kVexa;
    case GameId::Tavernoki: return &kTavernoki;
    case GameId::Ostrel: return &kOstrel;
    case GameId::Nelvista: return &kNelvista;
    case GameId::Vorimel: return &kVorimel;
    case GameId::Selvarinth: return &kSelvarinth;
    case GameId::Brenn: return &kBrenn;
    case GameId::Morivanta: return &kMorivanta;
    case GameId::Pallowen: return &kPallowen;
    case GameId::Selvarinth2: return &kSelvarinth2;
    case GameId::Ivra: return &kIvra;
    case GameId::Sirenhal: return &kSirenhal;
    case GameId::SelvarinthRkt: return &kSelvarinthRkt;
    case GameId::Morivanta2Sp: return &kMorivanta2Sp;
    case GameId::SudrevikSp: return &kSudrevikSp;
    // These ids are known but have no row. There is no fallback to a related game: Tavernoki2
    // answers null even though Tavernoki has a row.
    case GameId::QueltoAnim:
    case GameId::Selvarinth2Dl:
    case GameId::Tamsolverine:
    case GameId::Ravelind:
    case GameId::Quelto:
    case GameId::Tavernoki2:
    case GameId::Vennholm:
      return nullptr;
  }
  // Reached only when the argument holds a value that matches no enumerator, such as an unchecked
  // cast from an integer; it then answers null like a driverless game.
  return nullptr;
}

}  // namespace kz3
