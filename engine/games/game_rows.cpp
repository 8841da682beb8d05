// games/game_rows.cpp: the rows of the games with a normal-path driver and
// the one switch that names every GameId. A new GameId fails the build here
// (-Wswitch) until it is given a row or declared driverless.
#include "rows/game_descriptor.h"

#include <initializer_list>

#include "rows/sys_names.h"
#include "vm/vm.h"
#include "games/brenn/brenn.h"
#include "games/tavernoki/tavernoki.h"
#include "games/pallowen/pallowen.h"
#include "games/vorimel/vorimel.h"
#include "games/nelvista/nelvista.h"
#include "games/glimt2/glimt2.h"
#include "games/ostrel/ostrel.h"
#include "games/morivanta/morivanta.h"
#include "games/vexa/vexa.h"
#include "games/rkt/rkt.h"
#include "games/selvarinth/selvarinth.h"
#include "games/ivra/ivra.h"

namespace kz3 {
namespace {

// One surface row: the used surfaces as runs of equal sizes.
struct SurfaceRun {
  uint32_t width;
  uint32_t height;
  // A count, not a slot number: {640, 480, 6} stands for six neighbouring slots of 640 by 480, and
  // a run with a count of 0 would fill none.
  uint32_t times;
};

// Unrolls the runs from left to right, so a surface's place in the list is its slot number. For
// kVexaSurfaces, {640, 400, 2} fills slots 0 and 1, {640, 768, 2} fills slots 2 and 3, and {1696,
// 720, 1} fills slot 4. Adding or removing a surface therefore renumbers those behind it. Equal
// sizes that are not neighbours need runs of their own.
constexpr GameSurfaceConfig config_of(uint32_t depth, std::initializer_list<SurfaceRun> runs,
                                      SurfaceSize screen, uint8_t flag) {
  // Starts from the member defaults of GameSurfaceConfig; slots that no run reaches keep them.
  GameSurfaceConfig c;
  c.depth = depth;
  // Counts across the runs and is not reset between them, which is what places each run right
  // behind the one before.
  size_t slot = 0;
  for (const SurfaceRun& r : runs) {
    // The second test keeps the write inside the array. Entries past kSurfaceSlots are dropped
    // without an error, so the counts of a row must add up to no more than that.
    for (uint32_t i = 0; i < r.times && slot < kSurfaceSlots; ++i)
      c.surfaces[slot++] = {r.width, r.height};
  }
  c.screen = screen;
  c.flag = flag;
  return c;
}

// For the rows that state no screen size of their own; the others pass kScreen640x480.
constexpr SurfaceSize kNoScreen{0, 0};
constexpr SurfaceSize kScreen640x480{640, 480};

// Ten slots, 0 to 9. The 640 by 480 surfaces are slots 0, 2, 6, 7 and 9; only 6 and 7 are
// neighbours, so only they share a run.
constexpr GameSurfaceConfig kTesparoleSurfaces =
    config_of(24, {{640, 480, 1}, {640, 1440, 1}, {640, 480, 1}, {640, 960, 1},
                   {272, 184, 1}, {640, 700, 1}, {640, 480, 2}, {1264, 2068, 1},
                   {640, 480, 1}},
              kScreen640x480, 0);
constexpr GameSurfaceConfig kVexaSurfaces =
    config_of(8, {{640, 400, 2}, {640, 768, 2}, {1696, 720, 1}}, kNoScreen, 0);
// Equal to kVexaSurfaces in depth and in slots 0 to 3; slot 4 is 1280 by 800 here and 1696 by 720
// there.
constexpr GameSurfaceConfig kTavernokiSurfaces =
    config_of(8, {{640, 400, 2}, {640, 768, 2}, {1280, 800, 1}}, kNoScreen, 0);
// 24-bit: the game's own masked blend draws 24-bit pictures only.
constexpr GameSurfaceConfig kOstrelSurfaces =
    config_of(24, {{640, 480, 1}, {1280, 1280, 1}, {640, 480, 1}, {640, 960, 1},
                   {640, 480, 6}, {768, 440, 1}, {472, 104, 1}, {32, 480, 1},
                   {640, 240, 1}, {320, 240, 1}},
              kNoScreen, 0);
// Eleven slots: the run of five covers slots 2 to 6, so 640 by 512 is slot 7 and the last 640 by
// 480 is slot 10.
constexpr GameSurfaceConfig kNelvistaSurfaces =
    config_of(24, {{640, 480, 1}, {640, 1280, 1}, {640, 480, 5}, {640, 512, 1},
                   {864, 468, 1}, {720, 680, 1}, {640, 480, 1}},
              kNoScreen, 0);
// Fifteen slots of one size, so nothing here depends on the order.
constexpr GameSurfaceConfig kVorimelSurfaces =
    config_of(16, {{640, 480, 15}}, kScreen640x480, 0);
// The 1280 by 1280 surface is slot 9, since 5 + 1 + 1 + 1 + 1 slots come before it. kSelvarinth
// puts the same number in its three anim_surface fields, so a change of order here has to be
// checked against that row.
constexpr GameSurfaceConfig kSelvarinthSurfaces =
    config_of(16, {{640, 480, 5}, {992, 832, 1}, {640, 480, 1}, {640, 1280, 1},
                   {640, 480, 1}, {1280, 1280, 1}, {264, 532, 1}, {2672, 480, 1}},
              kNoScreen, 0);
constexpr GameSurfaceConfig kBrennSurfaces =
    config_of(16, {{640, 480, 1}, {1000, 1750, 1}, {640, 480, 4}, {352, 32, 1},
                   {320, 32, 1}, {640, 480, 1}},
              kNoScreen, 0);
// Ten slots: the run of five is slots 2 to 6, which puts 640 by 896 in slot 7 and 988 by 1800 in
// slot 9.
constexpr GameSurfaceConfig kMorivantaSurfaces =
    config_of(8, {{640, 400, 1}, {2688, 864, 1}, {640, 400, 5}, {640, 896, 1},
                  {640, 512, 1}, {988, 1800, 1}},
              kNoScreen, 0);
// Nine slots. The two tallest, 640 by 2040 and 640 by 1480, are slots 6 and 7, the numbers
// kPallowen gives as anim_surface_low and anim_surface_high. Keep the two rows in step.
constexpr GameSurfaceConfig kPallowenSurfaces =
    config_of(8, {{640, 1200, 1}, {640, 560, 1}, {640, 480, 3}, {640, 1200, 1},
                  {640, 2040, 1}, {640, 1480, 1}, {640, 480, 1}},
              kScreen640x480, 0);
constexpr GameSurfaceConfig kSelvarinth2Surfaces =
    config_of(8, {{640, 400, 1}, {640, 1800, 1}, {640, 400, 3}, {640, 2800, 1}},
              kNoScreen, 0);
// Fifteen slots: the run of six covers slots 3 to 8, so 640 by 672 is slot 9 and 320 by 240 is
// slot 14.
constexpr GameSurfaceConfig kIvraSurfaces =
    config_of(24, {{640, 480, 1}, {1680, 1280, 1}, {1920, 480, 1}, {640, 480, 6},
                   {640, 672, 1}, {1184, 1224, 1}, {1056, 1152, 1}, {640, 480, 1},
                   {640, 556, 1}, {320, 240, 1}},
              kScreen640x480, 0);
// Eleven slots. This row and kRktSurfaces are the ones that pass 1 for the config's flag; the
// other rows pass 0.
constexpr GameSurfaceConfig kSirenhalSurfaces =
    config_of(24, {{640, 480, 1}, {1400, 960, 1}, {948, 1200, 1}, {640, 960, 1},
                   {640, 480, 2}, {1280, 960, 1}, {640, 824, 1}, {640, 480, 3}},
              kScreen640x480, 1);
// The rkt family shares one configuration.
constexpr GameSurfaceConfig kRktSurfaces =
    config_of(24, {{640, 480, 2}, {800, 600, 1}, {640, 480, 1}, {992, 816, 1},
                   {640, 480, 2}, {1280, 1280, 1}, {640, 480, 16}},
              kScreen640x480, 1);

// --- Engine set-up rows ------------------------------------------------------

constexpr EngineSetupRow setup_row(uint16_t flags, uint16_t mask, uint8_t tag) {
  // Fields not set here keep the defaults of EngineSetupRow, so the rows below spell out only what
  // differs from them. The flags argument is the start-up value of `flags` that the mask tables
  // further down are chosen against.
  EngineSetupRow r;
  r.flags = flags;
  r.mask_color = mask;
  r.variant_tag = tag;
  return r;
}
// The lambda is called on the spot: the row is constexpr and cannot be changed once made, so the
// extra fields are filled in a local copy while compiling. The rows below work the same way.
constexpr EngineSetupRow kSetupTesparole = [] {
  EngineSetupRow r = setup_row(0x060D, 0, 12);
  r.input_event_hook = 1;
  r.text_fill_rule = 1;
  return r;
}();
// The 0x2000 bit in these flags is the one kVexaPaletteLoad tests. Taking it out of the start-up
// value would leave vexa's palette load off until something else set the bit.
constexpr EngineSetupRow kSetupVexa = [] {
  EngineSetupRow r = setup_row(0x260D, 0, 1);
  // Equals the height of the first two surfaces in kVexaSurfaces, 640 by 400.
  r.text_end_y = 400;
  r.chinese = ChineseTextRule::MesChsFile;
  return r;
}();
// Differs from kSetupVexa in one flag bit, 0x0002 (0x260F against 0x260D), in the tag, and in
// leaving the chinese rule at its default.
constexpr EngineSetupRow kSetupTavernoki = [] {
  EngineSetupRow r = setup_row(0x260F, 0, 7);
  r.text_end_y = 400;
  return r;
}();
// Needs nothing beyond the three common fields. Its flags 0x000F hold none of the bits that
// kFlagMasksShared keeps for signals, so those start off.
constexpr EngineSetupRow kSetupOstrel = setup_row(0x000F, 0x03E0, 8);
constexpr EngineSetupRow kSetupNelvista = [] {
  EngineSetupRow r = setup_row(0x060F, 0, 4);
  r.var32_slot11_zero = 1;
  r.input_event_hook = 1;
  return r;
}();
constexpr EngineSetupRow kSetupVorimel = [] {
  EngineSetupRow r = setup_row(0x060F, 0, 11);
  r.input_event_hook = 1;
  return r;
}();
// The set_ switches stand beside the values they go with: the foreground colour and the font
// weight are given here, while the background is switched on with bg_color left at its default.
constexpr EngineSetupRow kSetupSelvarinth = [] {
  EngineSetupRow r = setup_row(0x000F, 0, 2);
  r.set_bg = r.set_fg = 1;
  r.fg_color = 0x7FFF;
  r.set_font_weight = 1;
  r.font_weight = 1;
  // These four entries carry the same second and third numbers as those in rkt_row, and only the
  // first number differs. Neither list follows the other, so a change to one must be repeated by
  // hand if both are meant.
  r.after[0] = {0x3E000, 2, 0};
  r.after[1] = {0x3E002, 2, 0};
  r.after[2] = {0x34000, 2, 2};
  r.after[3] = {0x34002, 1, 0xFF};
  return r;
}();
constexpr EngineSetupRow kSetupBrenn = [] {
  EngineSetupRow r = setup_row(0x000F, 0, 5);
  r.input_event_hook = 1;
  return r;
}();
// Common row of morivanta and selvarinth2, which differ only in the tag. An edit here changes both
// games.
constexpr EngineSetupRow morivanta_like(uint8_t tag) {
  EngineSetupRow r = setup_row(0x0027, 8, tag);
  r.set_bg = 1;
  r.bg_color = 7;
  r.set_font_weight = 1;
  r.font_weight = 1;
  r.slots[0] = {19, 0xFFFF};
  r.slots[1] = {20, 0xFFFF};
  // Has to match the number of slots entries filled above; raise it together with a new entry.
  r.slot_count = 2;
  return r;
}
// Its flags, 0x0027, hold 0x0001, 0x0002, 0x0004 and 0x0020. That leaves 0x0040 and 0x0080 free,
// which selvarinth2 relies on, since kFlagMasksShared uses them for the open entry and the
// recording.
constexpr EngineSetupRow kSetupMorivanta = morivanta_like(6);
constexpr EngineSetupRow kSetupSelvarinth2 = morivanta_like(3);
// Starts with no flag set. The prep kind is named outright here and in kSetupIvra; the other rows
// keep the default kind.
constexpr EngineSetupRow kSetupPallowen = [] {
  EngineSetupRow r = setup_row(0, 0, 9);
  r.prep = VmPrepKind::OwnValues;
  r.known_mes[0] = "MESSAGE_en.ARC";
  r.input_event_hook = 1;
  return r;
}();
// Flags 0x060E leave out 0x0001, which kSetupNelvista and kSetupVorimel hold in their 0x060F. A
// new bit here must stay clear of the signal masks in kFlagMasksIvra.
constexpr EngineSetupRow kSetupIvra = [] {
  EngineSetupRow r = setup_row(0x060E, 0, 10);
  r.prep = VmPrepKind::ClearedThenOwnValues;
  r.chinese = ChineseTextRule::MesArchiveChs;
  r.input_event_hook = 1;
  return r;
}();
// Same flags as kSetupTesparole, but with its own tag and without the text_fill_rule.
constexpr EngineSetupRow kSetupSirenhal = [] {
  EngineSetupRow r = setup_row(0x060D, 0, 13);
  r.input_event_hook = 1;
  return r;
}();
// Common row of the three rkt games. All of them carry tag 14, so the tag alone does not tell them
// apart; mask and file_data_writes separate selvarinth_rkt from the two Sp games.
constexpr EngineSetupRow rkt_row(uint16_t mask, bool file_data_writes) {
  EngineSetupRow r = setup_row(0x0112, mask, 14);
  r.set_bg = r.set_fg = 1;
  r.fg_color = 0x7FFF;
  r.set_font_weight = 1;
  r.font_weight = 1;
  // When false, the after entries stay at their defaults, as in kSetupRktSp.
  if (file_data_writes) {
    r.after[0] = {0x200000, 2, 0};
    r.after[1] = {0x200002, 2, 0};
    r.after[2] = {0x20FA00, 2, 2};
    r.after[3] = {0x20FA02, 1, 0xFF};
  }
  return r;
}
constexpr EngineSetupRow kSetupSelvarinthRkt = rkt_row(10, true);
// One row for both Morivanta2Sp and SudrevikSp, so a setting for just one of them needs a row of
// its own.
constexpr EngineSetupRow kSetupRktSp = rkt_row(17, false);

// --- Flag masks ------------------------------------------------------------------
//
// The set-up data that gives vexa's, selvarinth2's, ostrel's and ivra's flag
// masks is not known: the values below are this engine's choice, one per
// mask index, so that each feature works in play.
// - A feature switch (backlog recording, voices, music, palette loads and
//   backups, the game flag) is a bit the game's start-up `flags` hold where
//   one can be named for it, so that the game's own bits still turn it off:
//   vexa keeps a loaded picture's palette under 0x2000, which its start-up
//   sets and under which its family's later runtime keeps it. Every other
//   switch is undefined (0xFFFF: always on), never a bit the scripts might
//   not set.
// - The bits the engine sets and clears itself (the interrupt, the open
//   backlog entry, the recording) and the signals a script raises (menu
//   exit, text skip, skip drawing of a loaded picture, vexa's map screen,
//   which shows the reflector) are bits that no start-up or reload value
//   of `flags` holds and that the game's module does not read for anything
//   else, so they stay off until set.
// - Indexes 1, 4 and 14 name no flag of these games, nor 0 of the others:
//   undefined.
constexpr uint32_t kMaskOn = kFlagUndefined;
// This and the next five masks are single bits that do not overlap, so raising one signal cannot
// raise another. A new mask must also stay clear of the start-up flags of the games using it:
// 0x260D, 0x0027, 0x000F and 0x060E.
constexpr uint32_t kMaskMenuExit = 0x0100;
// Not usable for ivra, whose reload sets this very bit through 0x8224; kIvraInterrupt replaces it
// there.
constexpr uint32_t kMaskInterrupt = 0x8000;
constexpr uint32_t kMaskEntryOpen = 0x0040;
constexpr uint32_t kMaskRecording = 0x0080;
constexpr uint32_t kMaskTextSkip = 0x1000;
// Ivra cannot share this value, because its interrupt already takes 0x4000.
constexpr uint32_t kMaskSkipDraw = 0x4000;
// vexa's start-up `flags` are 0x260D.
constexpr uint32_t kVexaPaletteLoad = 0x2000;
// Absent from 0x260D, so the reflector screen stays off until a script raises the bit.
constexpr uint32_t kVexaReflector = 0x0800;
// ivra's start-up sets 0x060E and a reload ORs in 0x8224; its module reads
// 0x0001, 0x0004, 0x0010, 0x0200, 0x0400, 0x0800 and 0x8000 itself.
constexpr uint32_t kIvraInterrupt = 0x4000;
// Free in ivra: 0x060E with 0x8224 ORed in gives 0x862E, which holds neither 0x2000 nor 0x4000. In
// vexa the same bit is the palette switch, so the two tables cannot swap values.
constexpr uint32_t kIvraSkipDraw = 0x2000;

// Indexes 0 to 16: reflector gate, -, menu exit, interrupt, procedure call,
// backlog enabled, entry open, recording, sys recording, palette load,
// voice, music, text skip, game flag, -, skip draw, palette backup.
constexpr FlagMaskTable kFlagMasksVexa = flag_masks_of(
    {kVexaReflector, kMaskOn, kMaskMenuExit, kMaskInterrupt, kMaskOn, kMaskOn, kMaskEntryOpen,
     kMaskRecording, kMaskOn, kVexaPaletteLoad, kMaskOn, kMaskOn, kMaskTextSkip, kMaskOn,
     kMaskOn, kMaskSkipDraw, kMaskOn});
// Differs from kFlagMasksVexa at two indexes: 0 (reflector gate) and 9 (palette load) are
// undefined here. The lists are positional, so an entry left out would move all later masks to the
// wrong feature.
constexpr FlagMaskTable kFlagMasksShared = flag_masks_of(
    {kMaskOn, kMaskOn, kMaskMenuExit, kMaskInterrupt, kMaskOn, kMaskOn, kMaskEntryOpen,
     kMaskRecording, kMaskOn, kMaskOn, kMaskOn, kMaskOn, kMaskTextSkip, kMaskOn, kMaskOn,
     kMaskSkipDraw, kMaskOn});
// References, not copies: selvarinth2 and ostrel point at the very same table. To change a mask
// for one of them, give it a table of its own first.
constexpr const FlagMaskTable& kFlagMasksSelvarinth2 = kFlagMasksShared;
constexpr const FlagMaskTable& kFlagMasksOstrel = kFlagMasksShared;
// The shared table with indexes 3 and 15 replaced by ivra's own interrupt and skip-draw bits.
constexpr FlagMaskTable kFlagMasksIvra = flag_masks_of(
    {kMaskOn, kMaskOn, kMaskMenuExit, kIvraInterrupt, kMaskOn, kMaskOn, kMaskEntryOpen,
     kMaskRecording, kMaskOn, kMaskOn, kMaskOn, kMaskOn, kMaskTextSkip, kMaskOn, kMaskOn,
     kIvraSkipDraw, kMaskOn});

// Designated initialisers must follow the order in which GameDescriptor declares its members, or
// the row does not compile; members left out keep their defaults. Tesparole, Vorimel and Sirenhal
// share the same system and util handlers, and the vorimel_family pointer selects the row of each.
// A change in those handlers reaches all three games.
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
    .util_names = kUtilNamesTesparole.data(),
    .menu_keeps_empty_body = 1,
    .anim_type = 2,
    .anim_draw_call_size = 17,
    .anim_a_streams = 320,
    .surfaces = &kTesparoleSurfaces,
    .compose_mask32 = 1,
    .sys_link_word = 2,
    .sys_system_handler = vorimel_family_system,
    .sys_util_handler = vorimel_family_util,
    .vorimel_family = &kVorimelFamilyRows[static_cast<size_t>(VorimelFlavor::Tesparole)],
    .setup = &kSetupTesparole};
// Both text handler fields name the same function, so the two text kinds, 7 and 8, end in one
// handler name. kProfileVexa is also used by the tavernoki rows.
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
    .flag_masks = &kFlagMasksVexa,
    .system_names = kSystemNamesVexa.data(),
    .util_names = kUtilNamesVexa.data(),
    .reflector_masks = &kVexaReflectorMasks,
    .surfaces = &kVexaSurfaces,
    .sys_system_handler = vexa_system,
    .sys_util_handler = vexa_util,
    .setup = &kSetupVexa};
// Borrows vexa's expression map and profile but has its own opcode table, layout and handlers, so
// an edit to either borrowed part changes tavernoki as well.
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
    .util_names = kUtilNamesTavernoki.data(),
    .anim_draw_call_size = 10,
    .surfaces = &kTavernokiSurfaces,
    // System and Util dispatch: the family's own rows and Util calls.
    .sys_system_handler = tavernoki_system,
    .sys_util_handler = tavernoki_util,
    // Text, menus and input: the blank cursors of its run option.
    .cursor_blank_option = true,
    .setup = &kSetupTavernoki};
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
    .anim_draw_call_size = 10,
    .surfaces = &kTavernokiSurfaces,
    // Text, menus and input: the blank cursors of its run option.
    .cursor_blank_option = true,
    .setup = &kSetupTavernoki};
// Shares its opcode table and profile with Tesparole but not the vorimel family handlers, and its
// masks come from the table that selvarinth2 also uses.
constexpr GameDescriptor kOstrel{
    .game = GameId::Ostrel,
    .driver = DriverKind::Ostrel,
    .opcodes = &kVmOpcodesA,
    .text_kinds = {7, 8},
    .expression = ExpressionMap::Common,
    .layout = &kLayoutOstrel,
    .profile = &kProfileTesparole,
    .flag_masks = &kFlagMasksOstrel,
    .system_names = kSystemNamesOstrel.data(),
    .util_names = kUtilNamesOstrel.data(),
    .anim_type = 2,
    .anim_draw_call_size = 17,
    .anim_a_view_copy_is_compose = 1,
    .surfaces = &kOstrelSurfaces,
    .sys_system_handler = ostrel_system_slot,
    .sys_util_handler = ostrel_util_slot,
    .settings_mirror = ostrel_settings_mirror,
    .setup = &kSetupOstrel};
// Gives a TXT handler name but no STR one, and is the only row with a text_input_target.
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
    .util_names = kUtilNamesNelvista.data(),
    .anim_type = 2,
    .anim_draw_call_size = 17,
    .surfaces = &kNelvistaSurfaces,
    .compose_mask32 = 1,
    .sys_link_word = 2,
    .sys_system_handler = nelvista_system,
    .sys_util_handler = nelvista_util,
    .event_hook = nelvista_event_hook,
    .text_input_target = nelvista_text_target,
    .setup = &kSetupNelvista};
// Unlike the other two games of its family, it sets neither compose_mask32 nor anim_a_streams; its
// surfaces are 16-bit where theirs are 24-bit.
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
    .util_names = kUtilNamesVorimel.data(),
    .anim_type = 2,
    .anim_draw_call_size = 17,
    .surfaces = &kVorimelSurfaces,
    .sys_link_word = 2,
    .sys_system_handler = vorimel_family_system,
    .sys_util_handler = vorimel_family_util,
    .vorimel_family = &kVorimelFamilyRows[static_cast<size_t>(VorimelFlavor::Vorimel)],
    .setup = &kSetupVorimel};
// The anim_surface hint, low and high are all 9, so the range is that single surface.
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
    .flag_masks = &kFlagMasksSelvarinth,
    .system_names = kSystemNamesSelvarinth.data(),
    .util_names = kUtilNamesSelvarinth.data(),
    .anim_type = 2,
    .anim_draw_call_size = 17,
    .anim_surface_hint = 9,
    .anim_surface_low = 9,
    .anim_surface_high = 9,
    .surfaces = &kSelvarinthSurfaces,
    .usage_map_options = true,
    .sys_system_handler = selvarinth_system_slot,
    .sys_util_handler = selvarinth_util_slot,
    .map_path_action_abort = 1,
    .setup = &kSetupSelvarinth};
// Uses kProfileSelvarinth together with the common expression map and opcode table A, so a change
// to that profile must be checked against both games. It is the only row with controller_ui.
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
    .flag_masks = &kFlagMasksBrenn,
    .system_names = kSystemNamesBrenn.data(),
    .util_names = kUtilNamesBrenn.data(),
    .anim_type = 2,
    .anim_draw_call_size = 17,
    .surfaces = &kBrennSurfaces,
    .controller_ui = true,
    .sys_link_word = 2,
    .sys_system_handler = brenn_system,
    .sys_util_handler = brenn_util,
    .event_hook = brenn_event_hook,
    .game_menu = brenn_game_menu,
    .settings_mirror = brenn_settings_mirror,
    .clear_input_latch = brenn_clear_clicks,
    .setup = &kSetupBrenn};
// Text kinds are 1 and 4 here and in kSelvarinth2, not the 7 and 8 of most rows; the two games
// also share kProfileMorivanta.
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
    .util_names = kUtilNamesMorivanta.data(),
    .anim_type = 1,
    .anim_draw_call_size = 17,
    .surfaces = &kMorivantaSurfaces,
    .sys_system_handler = morivanta_system_slot,
    .sys_util_handler = morivanta_util_slot,
    .settings_mirror = morivanta_settings_mirror,
    .setup = &kSetupMorivanta};
// Has no system_names and no system handler: only the Util side is wired. Both text kinds are the
// same number, 72, and this is the only row that names its own end_opcode. The mask override value
// goes with anim_has_mask_override, so set or clear the two together.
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
    .flag_masks = &kFlagMasksPallowen,
    .util_names = kUtilNamesPallowen.data(),
    .anim_type = 1,
    .anim_draw_call_size = 17,
    .anim_has_mask_override = 1,
    .anim_mask_override = 10,
    .anim_surface_low = 6,
    .anim_surface_high = 7,
    .anim_surface_split = 10,
    .surfaces = &kPallowenSurfaces,
    .sys_link_word = 2,
    .sys_util_handler = pallowen_util_call,
    .event_hook = pallowen_event_hook,
    .game_menu = pallowen_game_menu,
    .settings_mirror = pallowen_settings_mirror,
    .setup = &kSetupPallowen};
// The hooks and slots carry the glimt2 name although the id is Selvarinth2. The functions named
// selvarinth_ belong to GameId::Selvarinth, a different row with another opcode table and profile.
constexpr GameDescriptor kSelvarinth2{
    .game = GameId::Selvarinth2,
    .driver = DriverKind::Selvarinth2,
    .update_hook = "glimt2_update",
    .opcodes = &kVmOpcodesG,
    .text_kinds = {1, 4},
    .expression = ExpressionMap::Selvarinth,
    .layout = &kLayoutSelvarinth2,
    .profile = &kProfileMorivanta,
    .flag_masks = &kFlagMasksSelvarinth2,
    .system_names = kSystemNamesSelvarinth2.data(),
    .util_names = kUtilNamesGlimt2.data(),
    .menu_double_event1 = 1,
    .anim_type = 1,
    .anim_draw_call_size = 17,
    .surfaces = &kSelvarinth2Surfaces,
    .sys_system_handler = glimt2_system_slot,
    .sys_util_handler = glimt2_util_slot,
    .map_draw_unpaced = 1,
    .settings_mirror = glimt2_settings_mirror,
    .setup = &kSetupSelvarinth2};
// The only row whose TXT and STR handlers have different names, matching its unequal text kinds 7
// and 74. The ini, volume and audio members set here are left at their defaults by the other rows.
constexpr GameDescriptor kIvra{
    .game = GameId::Ivra,
    .driver = DriverKind::Ivra,
    .txt_handler = "ivra_TXT",
    .str_handler = "ivra_STR",
    .update_hook = "ivra_update",
    .opcodes = &kVmOpcodesE,
    .text_kinds = {7, 74},
    .txt_sends_backlog_first = 1,
    .expression = ExpressionMap::Common,
    .layout = &kLayoutIvra,
    .profile = &kProfileTesparole,
    .flag_masks = &kFlagMasksIvra,
    .system_names = kSystemNamesIvra.data(),
    .util_names = kUtilNamesIvra.data(),
    .menu_double_event1 = 1,
    .anim_type = 2,
    .anim_draw_call_size = 17,
    .surfaces = &kIvraSurfaces,
    .volume_from_save_ini = true,
    .ini_own_keys_first = true,
    .audio_channel3_bus = 3,
    .audio_wave_mp3_unwrap = true,
    .sys_link_word = 2,
    .sys_system_handler = ivra_system_slot,
    .sys_util_handler = ivra_util_slot,
    .event_hook = ivra_event_hook,
    .game_menu = ivra_game_menu,
    .clear_input_latch = ivra_clear_clicks,
    .setup = &kSetupIvra};
// Beyond its own names, layout, surfaces and set-up, it differs from kTesparole only in its family
// row and in leaving menu_keeps_empty_body at its default.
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
    .util_names = kUtilNamesSirenhal.data(),
    .anim_type = 2,
    .anim_draw_call_size = 17,
    .anim_a_streams = 320,
    .surfaces = &kSirenhalSurfaces,
    .compose_mask32 = 1,
    .sys_link_word = 2,
    .sys_system_handler = vorimel_family_system,
    .sys_util_handler = vorimel_family_util,
    .vorimel_family = &kVorimelFamilyRows[static_cast<size_t>(VorimelFlavor::Sirenhal)],
    .setup = &kSetupSirenhal};
// All three rkt rows name the same text handler and the same system and util slots, so a change
// there must hold for each of them. This one leaves out large_util and surface9_text_captures,
// which the two Sp rows set.
constexpr GameDescriptor kSelvarinthRkt{
    .game = GameId::SelvarinthRkt,
    .driver = DriverKind::SelvarinthRkt,
    .txt_handler = "selvarinth_rkt_draw_text",
    .str_handler = "selvarinth_rkt_draw_text",
    .opcodes = &kVmOpcodesF,
    .text_kinds = {7, 8},
    .sub_table_scope_menus = 1,
    .expression = ExpressionMap::Rkt,
    .layout = &kLayoutSelvarinthRkt,
    .profile = &kProfileRkt,
    .flag_masks = &kFlagMasksDefault,
    .system_names = kSystemNamesSelvarinthRkt.data(),
    .util_names = kUtilNamesRkt.data(),
    .anim_type = 2,
    .anim_draw_call_size = 17,
    .surfaces = &kRktSurfaces,
    .compose_mask32 = 1,
    .sys_link_word = 2,
    .sys_system_handler = rkt_system_slot,
    .sys_util_handler = rkt_util_slot,
    .setup = &kSetupSelvarinthRkt};
constexpr GameDescriptor kMorivanta2Sp{
    .game = GameId::Morivanta2Sp,
    .driver = DriverKind::Morivanta2Sp,
    .txt_handler = "selvarinth_rkt_draw_text",
    .str_handler = "selvarinth_rkt_draw_text",
    .opcodes = &kVmOpcodesF,
    .text_kinds = {7, 8},
    .sub_table_scope_menus = 1,
    .large_util = 1,
    .expression = ExpressionMap::Rkt,
    .layout = &kLayoutMorivanta2Sp,
    .profile = &kProfileRkt,
    .flag_masks = &kFlagMasksDefault,
    .system_names = kSystemNamesRktSp.data(),
    .util_names = kUtilNamesRkt.data(),
    .surface9_text_captures = 1,
    .anim_type = 2,
    .anim_draw_call_size = 17,
    .surfaces = &kRktSurfaces,
    .compose_mask32 = 1,
    .sys_link_word = 2,
    .sys_system_handler = rkt_system_slot,
    .sys_util_handler = rkt_util_slot,
    .setup = &kSetupRktSp};
// Differs from kMorivanta2Sp only in game, driver and layout; any other edit to one row probably
// belongs in the other too.
constexpr GameDescriptor kSudrevikSp{
    .game = GameId::SudrevikSp,
    .driver = DriverKind::SudrevikSp,
    .txt_handler = "selvarinth_rkt_draw_text",
    .str_handler = "selvarinth_rkt_draw_text",
    .opcodes = &kVmOpcodesF,
    .text_kinds = {7, 8},
    .sub_table_scope_menus = 1,
    .large_util = 1,
    .expression = ExpressionMap::Rkt,
    .layout = &kLayoutSudrevikSp,
    .profile = &kProfileRkt,
    .flag_masks = &kFlagMasksDefault,
    .system_names = kSystemNamesRktSp.data(),
    .util_names = kUtilNamesRkt.data(),
    .surface9_text_captures = 1,
    .anim_type = 2,
    .anim_draw_call_size = 17,
    .surfaces = &kRktSurfaces,
    .compose_mask32 = 1,
    .sys_link_word = 2,
    .sys_system_handler = rkt_system_slot,
    .sys_util_handler = rkt_util_slot,
    .setup = &kSetupRktSp};

// --- Data formats ------------------------------------------------------------

constexpr AssetFolderTable kIvraFolders = {
    "MISC",  "MISC",  "SOUND", "SOUND", "SOUND", "SOUND", "SOUND",
    "SOUND", "SOUND", "MISC",  "",      "BIN",   "SOUND"};

// Indexed by GameId; the check below keeps the order.
constexpr std::array<GameDataFormat, kGameCount> kDataFormats = {{
    {.game = GameId::QueltoAnim, .arc_index = ArcIndexLayout::Shifted272},
    {.game = GameId::Selvarinth2Dl, .arc_index = ArcIndexLayout::Substituted39},
    {.game = GameId::Tamsolverine, .arc_codec = ArcEntryCodec::BitStream},
    {.game = GameId::Ravelind},
    {.game = GameId::Quelto, .arc_codec = ArcEntryCodec::BitStream},
    {.game = GameId::Tesparole},
    {.game = GameId::Vexa},
    {.game = GameId::Tavernoki},
    {.game = GameId::Tavernoki2},
    {.game = GameId::Ostrel},
    {.game = GameId::Nelvista},
    {.game = GameId::Vennholm},
    {.game = GameId::Vorimel, .g16_top_down = true},
    {.game = GameId::Selvarinth},
    {.game = GameId::Brenn},
    {.game = GameId::Morivanta, .arc_index = ArcIndexLayout::Permuted20},
    {.game = GameId::Pallowen, .arc_codec = ArcEntryCodec::BitStream},
    {.game = GameId::Selvarinth2},
    {.game = GameId::Ivra, .asset_folders = &kIvraFolders, .g16_top_down = true},
    {.game = GameId::Sirenhal},
    {.game = GameId::SelvarinthRkt},
    {.game = GameId::Morivanta2Sp},
    {.game = GameId::SudrevikSp},
}};

// Compares each row's own id with its position. With Tesparole and Vexa swapped, index 5 would
// hold the id 6, the result would be false and the build would stop at the static_assert.
constexpr bool data_formats_in_order() {
  for (size_t i = 0; i < kDataFormats.size(); ++i)
    if (static_cast<size_t>(kDataFormats[i].game) != i) return false;
  return true;
}
// game_data_format indexes the table without looking at the id inside the row, so this check is
// what guarantees that a game gets its own formats.
static_assert(data_formats_in_order(), "kDataFormats is indexed by GameId");

}  // namespace

// The sole way to this row: game_descriptor returns kTavernoki for the same GameId. Besides the
// update hook, the plain row also leaves util_names and both sys handlers at their defaults.
const GameDescriptor& game_descriptor_tavernoki_plain() { return kTavernokiPlain; }

// Returns a pointer to a constant that lives as long as the program, so callers keep it freely and
// never free it. The result is null for a game without a driver, and callers have to test for
// that.
const GameDescriptor* game_descriptor(GameId game) {
  // Has no default label on purpose of the build check: with one, -Wswitch would no longer report
  // a GameId that is missing here.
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
    // These seven ids are the same ones that built_row answers with the empty module row, so a
    // game that gains a driver has to be moved in both switches. Their data formats are still
    // listed in kDataFormats.
    case GameId::QueltoAnim:
    case GameId::Selvarinth2Dl:
    case GameId::Tamsolverine:
    case GameId::Ravelind:
    case GameId::Quelto:
    case GameId::Tavernoki2:
    case GameId::Vennholm:
      return nullptr;
  }
  // Reached only when the value is none of the named ids, for example a number cast to GameId.
  return nullptr;
}

// Covers the driverless games too and, unlike game_descriptor, always has a row to return.
const GameDataFormat& game_data_format(GameId game) {
  const size_t i = static_cast<size_t>(game);
  // An id past the table falls back to row 0, QueltoAnim, whose index layout is Shifted272 and not
  // the default. The fallback keeps the read inside the array but does not tell the caller that
  // the id was unknown.
  return kDataFormats[i < kDataFormats.size() ? i : 0];
}

}  // namespace kz3
