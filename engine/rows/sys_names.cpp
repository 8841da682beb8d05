// rows/sys_names.cpp: the System slot names of every game's descriptor row, the
// names a System request must match slot by slot. Slots not listed have no
// name; the pallowen row names none.
#include "rows/sys_names.h"

#include <cstdint>

namespace kz3 {
namespace {

// Builds one 256-entry name table per game, indexed by System number. Lists of slot and name pairs
// are laid over an empty table: most families start from the shared list and then apply their own,
// Ivra uses its own list alone, and the rkt editions are filled by a loop. Where a slot is written
// twice the later write wins, so the order inside a list matters. The names are views of string
// literals, so nothing is allocated or freed.
struct NamedSlot {
  // Used as an unchecked index into the 256 entries, so it must stay at 255 or below even though
  // the type can hold more.
  uint16_t n;
  std::string_view name;
};

// N is deduced from the array, so a list can grow or shrink without a count to keep in step.
template <size_t N>
constexpr SystemNames system_names(const NamedSlot (&slots)[N]) {
  // Value-initialised, so a slot that no entry reaches holds an empty view, which is how an unset
  // slot is told.
  SystemNames t{};
  for (const NamedSlot& s : slots) t[s.n] = s.name;
  return t;
}

// The rkt editions name a run of slots alike, then slot 255.
constexpr SystemNames rkt_names(uint16_t last) {
  SystemNames t{};
  // The bound is inclusive: a last of 29 fills 30 slots, 0 to 29. It must stay below 255, because
  // slot 255 is overwritten by the next statement and larger values would index past the table.
  for (uint16_t n = 0; n <= last; ++n) t[n] = "selvarinth_rkt_sys";
  t[255] = "util_noop";
  return t;
}

}  // namespace

// The slots most families name alike; a family's own list adds to them,
// replaces them, or (with an empty name) removes one.
constexpr NamedSlot kSharedSlots[] = {
    {0, "sys_set_font_size"},
    {1, "sys_display_number"},
    {7, "sys_file"},
    {8, "sys_load_image"},
    {11, "sys_wait"},
    {12, "sys_set_text_colors_direct"},
    {13, "sys_farcall"},
    {14, "sys_get_cursor_segment"},
    {15, "sys_menu_get_no"},
    {16, "sys_get_time"},
    {18, "sys_check_input"},
    {21, "sys_strlen"},
};

// An own entry with an empty name still gets assigned, and that is what clears a shared slot.
// Leaving the slot out of the list would keep the shared name instead.
template <size_t N>
constexpr SystemNames family_names(const NamedSlot (&own)[N]) {
  SystemNames t = system_names(kSharedSlots);
  for (const NamedSlot& s : own) t[s.n] = s.name;
  return t;
}

// Slots 2 to 6 of the families that name them after themselves.
#define KZ3_FAMILY_SLOTS(p)                                                  \
  {2, p "_cursor"}, {3, p "_anim"}, {4, p "_savedata"}, {5, p "_audio"},     \
      {6, p "_voice"}, {9, p "_display"}, {10, p "_graphics"}

// tesparole, vorimel and sirenhal.
constexpr NamedSlot kVorimelSlots[] = {
    KZ3_FAMILY_SLOTS("vorimel"),
    {17, "util_noop"},
    {19, "vorimel_backlog"},
    {20, "util_noop"},
    {22, "vorimel_sys22"},
    {23, "vorimel_ime"},
    {24, "vorimel_ruby"},
};
// The three games get separate but equal tables from one list, so an edit to that list changes all
// of them. The extern matches the header's declaration; a const at namespace scope would otherwise
// be local to its file.
extern const SystemNames kSystemNamesTesparole = family_names(kVorimelSlots);
extern const SystemNames kSystemNamesVorimel = family_names(kVorimelSlots);
extern const SystemNames kSystemNamesSirenhal = family_names(kVorimelSlots);

// Slot 6 stays empty here, since neither this list nor the shared one names it. Slot 16 loses its
// shared name through the empty entry.
constexpr NamedSlot kVexaSlots[] = {
    {2, "vintalia_cursor"},
    {3, "vexa_anim"},
    {4, "vexa_savedata"},
    {5, "vintalia_audio"},
    {8, "vexa_load_image"},
    {9, "vintalia_palette"},
    {10, "vexa_graphics"},
    {12, "sys_set_text_colors_indexed"},
    {14, "vintalia_get_cursor_segment"},
    {16, ""},
    {22, "sys_22"},
    {23, "vexa_set_screen_surface"},
};
extern const SystemNames kSystemNamesVexa = family_names(kVexaSlots);

// Does not replace slot 8, so sys_load_image stays from the shared list, unlike in the vexa table.
constexpr NamedSlot kTavernokiSlots[] = {
    {2, "vintalia_cursor"},
    {3, "vintalia_anim"},
    {4, "tavernoki_savedata"},
    {5, "vintalia_audio"},
    {9, "vintalia_palette"},
    {10, "vintalia_graphics"},
    {12, "sys_set_text_colors_indexed"},
    {14, "vintalia_get_cursor_segment"},
    {16, ""},
    {17, "util_noop"},
    {20, "util_noop"},
    {22, "util_noop"},
    {23, "tavernoki_set_speaker"},
};
extern const SystemNames kSystemNamesTavernoki = family_names(kTavernokiSlots);

// Slot 7 changes from sys_file to sys_load_file, while slot 16 keeps the shared sys_get_time.
constexpr NamedSlot kOstrelSlots[] = {
    KZ3_FAMILY_SLOTS("ostrel"),
    {7, "sys_load_file"},
    {17, "util_noop"},
    {19, "ostrel_backlog"},
    {20, "util_noop"},
    {22, "ostrel_overlay"},
};
extern const SystemNames kSystemNamesOstrel = family_names(kOstrelSlots);

constexpr NamedSlot kNelvistaSlots[] = {
    KZ3_FAMILY_SLOTS("nelvista"),
    {16, "nelvista_get_time"},
    {19, "nelvista_backlog"},
    {22, "sys_22"},
    {23, "nelvista_ime"},
};
extern const SystemNames kSystemNamesNelvista = family_names(kNelvistaSlots);

// The string length call sits at slot 24 here, so the shared name at 21 has to be cleared or both
// slots would be named.
constexpr NamedSlot kSelvarinthSlots[] = {
    KZ3_FAMILY_SLOTS("selvarinth"),
    {7, "sys_load_file"},
    {11, "selvarinth_wait"},
    {17, "selvarinth_map"},
    {19, "selvarinth_backlog"},
    {21, ""},
    {24, "selvarinth_strlen"},
    {25, "selvarinth_sys_25"},
    {26, "selvarinth_sys_26"},
    {255, "util_noop"},
};
extern const SystemNames kSystemNamesSelvarinth = family_names(kSelvarinthSlots);

// Slot 18 keeps the shared sys_check_input; 17 and 19 stay empty.
constexpr NamedSlot kBrennSlots[] = {
    KZ3_FAMILY_SLOTS("brenn"),
    {7, "sys_load_file"},
    {11, "brenn_wait"},
    {20, "brenn_dungeon"},
    {21, ""},
    {22, "brenn_item_window"},
    {23, "brenn_overlay"},
    {24, "brenn_strlen"},
    {25, "brenn_save_menu"},
    {26, "brenn_load_menu"},
    {27, "brenn_message"},
};
extern const SystemNames kSystemNamesBrenn = family_names(kBrennSlots);

// morivanta and glimt2 have a palette call where the others display.
constexpr NamedSlot kMorivantaSlots[] = {
    KZ3_FAMILY_SLOTS("morivanta"),
    {7, "sys_load_file"},
    {8, "morivanta_load_image"},
    {9, "morivanta_palette"},
    {11, "morivanta_wait"},
    {12, "sys_set_text_colors_indexed_with_sysvar"},
    {17, "morivanta_map"},
    {18, "morivanta_backlog"},
    {21, ""},
};
extern const SystemNames kSystemNamesMorivanta = family_names(kMorivantaSlots);

// The macro first writes glimt2_display to slot 9 and the later entry replaces it, so the palette
// line must stay below the macro.
constexpr NamedSlot kSelvarinth2Slots[] = {
    KZ3_FAMILY_SLOTS("glimt2"),
    {7, "sys_load_file"},
    {9, "glimt2_palette"},
    {12, "sys_set_text_colors_indexed_with_sysvar"},
    {17, "glimt2_map"},
    {18, "glimt2_backlog"},
    {20, "glimt2_sys_20"},
    {21, ""},
};
extern const SystemNames kSystemNamesSelvarinth2 = family_names(kSelvarinth2Slots);

#undef KZ3_FAMILY_SLOTS

constexpr NamedSlot kIvraSlots[] = {
    {0, "ivra_sys_0"},   {1, "ivra_sys_1"},   {2, "ivra_sys_2"},
    {3, "ivra_sys_3"},   {4, "ivra_sys_4"},   {5, "ivra_sys_5"},
    {6, "ivra_sys_6"},   {7, "ivra_sys_7"},   {8, "ivra_sys_8"},
    {9, "ivra_sys_9"},   {10, "ivra_sys_10"}, {11, "ivra_sys_11"},
    {12, "ivra_sys_12"}, {13, "ivra_sys_13"}, {14, "ivra_sys_14"},
    {15, "ivra_sys_15"}, {16, "ivra_sys_16"}, {18, "ivra_sys_18"},
    {19, "ivra_sys_19"}, {21, "ivra_sys_21"}, {22, "ivra_sys_22"},
    {23, "ivra_sys_23"}, {24, "ivra_sys_24"},
};
// Built without the shared list, which would add nothing: every slot it names is given here too.
// Slots 17, 20 and those above 24 stay empty.
extern const SystemNames kSystemNamesIvra = system_names(kIvraSlots);

extern const SystemNames kSystemNamesSelvarinthRkt = rkt_names(29);
// One slot more than the table above: slot 30 is named here and empty there.
extern const SystemNames kSystemNamesRktSp = rkt_names(30);

}  // namespace kz3
