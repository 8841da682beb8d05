// sys_names.cpp: the System slot names of every game's descriptor row, the
// names a System request must match slot by slot. Slots not listed have no
// name; the pallowen row names none.
#include "sys_names.h"

#include <cstdint>

namespace kz3 {
namespace {

// Spreads short lists of slot numbers and names into full tables that the System dispatcher
// indexes by call number. Its check_call answers UnboundDriverSlot for an empty name and
// IncompatibleDriverHandler for one that differs from the request's, so changing a string here
// stops the call before a handler runs. For families routed through inline_row the name also picks
// the shared operation, while family_handler passes on the slot number. The tables are constants
// and share no state.
struct NamedSlot {
  uint16_t n;
  std::string_view name;
};

// N is deduced from the list, so a row can be added without changing a count. The table starts
// value-initialised, which leaves unlisted slots with the empty name that means unbound. The order
// of a list does not matter, but a slot listed twice keeps the later name.
template <size_t N>
constexpr SystemNames system_names(const NamedSlot (&slots)[N]) {
  SystemNames t{};
  for (const NamedSlot& s : slots) t[s.n] = s.name;
  return t;
}

// The rkt editions name a run of slots alike, then slot 255.
constexpr SystemNames rkt_names(uint16_t last) {
  SystemNames t{};
  // The bound is inclusive: a last of 29 names slots 0 to 29, thirty in all. Because the names are
  // alike, the name check cannot tell these slots apart; the call number does.
  for (uint16_t n = 0; n <= last; ++n) t[n] = "selvarinth_rkt_sys";
  // Needs a table of at least 256 entries; slots between the run and 255 stay unbound.
  t[255] = "util_noop";
  return t;
}

}  // namespace

// Holds the same 25 names, slot for slot, as kVorimelSlots and kSirenhalSlots. They are separate
// arrays, so an edit to one does not reach the others.
constexpr NamedSlot kTesparoleSlots[] = {
    {0, "sys_set_font_size"},
    {1, "sys_display_number"},
    {2, "vorimel_cursor"},
    {3, "vorimel_anim"},
    {4, "vorimel_savedata"},
    {5, "vorimel_audio"},
    {6, "vorimel_voice"},
    {7, "sys_file"},
    {8, "sys_load_image"},
    {9, "vorimel_display"},
    {10, "vorimel_graphics"},
    {11, "sys_wait"},
    {12, "sys_set_text_colors_direct"},
    {13, "sys_farcall"},
    {14, "sys_get_cursor_segment"},
    {15, "sys_menu_get_no"},
    {16, "sys_get_time"},
    {17, "util_noop"},
    {18, "sys_check_input"},
    {19, "vorimel_backlog"},
    {20, "util_noop"},
    {21, "sys_strlen"},
    {22, "vorimel_sys22"},
    {23, "vorimel_ime"},
    {24, "vorimel_ruby"},
};
// A const at namespace scope has internal linkage by default; extern lets other source files link
// to the table.
extern const SystemNames kSystemNamesTesparole = system_names(kTesparoleSlots);

// Slots 6, 16, 17, 19 and 20 are unbound. Under inline_row, slot 7 reaches shared operation 5
// through "sys_file", but slots 8 and 14 carry names of their own that match no shared one and so
// end in the missing route. The highest slot, 23, agrees with the last row sys_dispatch gives for
// Vexa; a higher slot needs both raised.
constexpr NamedSlot kVexaSlots[] = {
    {0, "sys_set_font_size"},
    {1, "sys_display_number"},
    {2, "vintalia_cursor"},
    {3, "vexa_anim"},
    {4, "vexa_savedata"},
    {5, "vintalia_audio"},
    {7, "sys_file"},
    {8, "vexa_load_image"},
    {9, "vintalia_palette"},
    {10, "vexa_graphics"},
    {11, "sys_wait"},
    {12, "sys_set_text_colors_indexed"},
    {13, "sys_farcall"},
    {14, "vintalia_get_cursor_segment"},
    {15, "sys_menu_get_no"},
    {18, "sys_check_input"},
    {21, "sys_strlen"},
    {22, "sys_22"},
    {23, "vexa_set_screen_surface"},
};
extern const SystemNames kSystemNamesVexa = system_names(kVexaSlots);

// Three slots, 17, 20 and 22, share "util_noop" and so lead to shared operation 1. Slots 6, 16 and
// 19 are unbound, which is an error and not a no-op.
constexpr NamedSlot kTavernokiSlots[] = {
    {0, "sys_set_font_size"},
    {1, "sys_display_number"},
    {2, "vintalia_cursor"},
    {3, "vintalia_anim"},
    {4, "tavernoki_savedata"},
    {5, "vintalia_audio"},
    {7, "sys_file"},
    {8, "sys_load_image"},
    {9, "vintalia_palette"},
    {10, "vintalia_graphics"},
    {11, "sys_wait"},
    {12, "sys_set_text_colors_indexed"},
    {13, "sys_farcall"},
    {14, "vintalia_get_cursor_segment"},
    {15, "sys_menu_get_no"},
    {17, "util_noop"},
    {18, "sys_check_input"},
    {20, "util_noop"},
    {21, "sys_strlen"},
    {22, "util_noop"},
    {23, "tavernoki_set_speaker"},
};
extern const SystemNames kSystemNamesTavernoki = system_names(kTavernokiSlots);

// Slots 0 to 22 are named without a gap. Slot 7 is "sys_load_file", shared operation 6, where
// kVexaSlots has "sys_file", operation 5; the two strings are not interchangeable.
constexpr NamedSlot kOstrelSlots[] = {
    {0, "sys_set_font_size"},
    {1, "sys_display_number"},
    {2, "ostrel_cursor"},
    {3, "ostrel_anim"},
    {4, "ostrel_savedata"},
    {5, "ostrel_audio"},
    {6, "ostrel_voice"},
    {7, "sys_load_file"},
    {8, "sys_load_image"},
    {9, "ostrel_display"},
    {10, "ostrel_graphics"},
    {11, "sys_wait"},
    {12, "sys_set_text_colors_direct"},
    {13, "sys_farcall"},
    {14, "sys_get_cursor_segment"},
    {15, "sys_menu_get_no"},
    {16, "sys_get_time"},
    {17, "util_noop"},
    {18, "sys_check_input"},
    {19, "ostrel_backlog"},
    {20, "util_noop"},
    {21, "sys_strlen"},
    {22, "ostrel_overlay"},
};
extern const SystemNames kSystemNamesOstrel = system_names(kOstrelSlots);

// Slots 17 and 20 are unbound here, not no-ops as in kVorimelSlots. The Nelvista kind goes to
// family_handler, so a shared name such as "sys_wait" does not by itself lead to sys_common.
constexpr NamedSlot kNelvistaSlots[] = {
    {0, "sys_set_font_size"},
    {1, "sys_display_number"},
    {2, "nelvista_cursor"},
    {3, "nelvista_anim"},
    {4, "nelvista_savedata"},
    {5, "nelvista_audio"},
    {6, "nelvista_voice"},
    {7, "sys_file"},
    {8, "sys_load_image"},
    {9, "nelvista_display"},
    {10, "nelvista_graphics"},
    {11, "sys_wait"},
    {12, "sys_set_text_colors_direct"},
    {13, "sys_farcall"},
    {14, "sys_get_cursor_segment"},
    {15, "sys_menu_get_no"},
    {16, "nelvista_get_time"},
    {18, "sys_check_input"},
    {19, "nelvista_backlog"},
    {21, "sys_strlen"},
    {22, "sys_22"},
    {23, "nelvista_ime"},
};
extern const SystemNames kSystemNamesNelvista = system_names(kNelvistaSlots);

constexpr NamedSlot kVorimelSlots[] = {
    {0, "sys_set_font_size"},
    {1, "sys_display_number"},
    {2, "vorimel_cursor"},
    {3, "vorimel_anim"},
    {4, "vorimel_savedata"},
    {5, "vorimel_audio"},
    {6, "vorimel_voice"},
    {7, "sys_file"},
    {8, "sys_load_image"},
    {9, "vorimel_display"},
    {10, "vorimel_graphics"},
    {11, "sys_wait"},
    {12, "sys_set_text_colors_direct"},
    {13, "sys_farcall"},
    {14, "sys_get_cursor_segment"},
    {15, "sys_menu_get_no"},
    {16, "sys_get_time"},
    {17, "util_noop"},
    {18, "sys_check_input"},
    {19, "vorimel_backlog"},
    {20, "util_noop"},
    {21, "sys_strlen"},
    {22, "vorimel_sys22"},
    {23, "vorimel_ime"},
    {24, "vorimel_ruby"},
};
extern const SystemNames kSystemNamesVorimel = system_names(kVorimelSlots);

// Slots 20 to 23 and 27 to 254 are unbound. The no-op sits at 255, and the family's handler
// receives that number as it is.
constexpr NamedSlot kSelvarinthSlots[] = {
    {0, "sys_set_font_size"},
    {1, "sys_display_number"},
    {2, "selvarinth_cursor"},
    {3, "selvarinth_anim"},
    {4, "selvarinth_savedata"},
    {5, "selvarinth_audio"},
    {6, "selvarinth_voice"},
    {7, "sys_load_file"},
    {8, "sys_load_image"},
    {9, "selvarinth_display"},
    {10, "selvarinth_graphics"},
    {11, "selvarinth_wait"},
    {12, "sys_set_text_colors_direct"},
    {13, "sys_farcall"},
    {14, "sys_get_cursor_segment"},
    {15, "sys_menu_get_no"},
    {16, "sys_get_time"},
    {17, "selvarinth_map"},
    {18, "sys_check_input"},
    {19, "selvarinth_backlog"},
    {24, "selvarinth_strlen"},
    {25, "selvarinth_sys_25"},
    {26, "selvarinth_sys_26"},
    {255, "util_noop"},
};
extern const SystemNames kSystemNamesSelvarinth =
    system_names(kSelvarinthSlots);

// Slots 17, 19 and 21 are unbound, and the names run on to slot 27.
constexpr NamedSlot kBrennSlots[] = {
    {0, "sys_set_font_size"},
    {1, "sys_display_number"},
    {2, "brenn_cursor"},
    {3, "brenn_anim"},
    {4, "brenn_savedata"},
    {5, "brenn_audio"},
    {6, "brenn_voice"},
    {7, "sys_load_file"},
    {8, "sys_load_image"},
    {9, "brenn_display"},
    {10, "brenn_graphics"},
    {11, "brenn_wait"},
    {12, "sys_set_text_colors_direct"},
    {13, "sys_farcall"},
    {14, "sys_get_cursor_segment"},
    {15, "sys_menu_get_no"},
    {16, "sys_get_time"},
    {18, "sys_check_input"},
    {20, "brenn_dungeon"},
    {22, "brenn_item_window"},
    {23, "brenn_overlay"},
    {24, "brenn_strlen"},
    {25, "brenn_save_menu"},
    {26, "brenn_load_menu"},
    {27, "brenn_message"},
};
extern const SystemNames kSystemNamesBrenn = system_names(kBrennSlots);

// A slot number does not mean the same in every table: 18 is "morivanta_backlog" here but
// "sys_check_input" in kBrennSlots. Copying rows between tables by number would bind the wrong
// call.
constexpr NamedSlot kMorivantaSlots[] = {
    {0, "sys_set_font_size"},
    {1, "sys_display_number"},
    {2, "morivanta_cursor"},
    {3, "morivanta_anim"},
    {4, "morivanta_savedata"},
    {5, "morivanta_audio"},
    {6, "morivanta_voice"},
    {7, "sys_load_file"},
    {8, "morivanta_load_image"},
    {9, "morivanta_palette"},
    {10, "morivanta_graphics"},
    {11, "morivanta_wait"},
    {12, "sys_set_text_colors_indexed_with_sysvar"},
    {13, "sys_farcall"},
    {14, "sys_get_cursor_segment"},
    {15, "sys_menu_get_no"},
    {16, "sys_get_time"},
    {17, "morivanta_map"},
    {18, "morivanta_backlog"},
};
extern const SystemNames kSystemNamesMorivanta = system_names(kMorivantaSlots);

// Slot 12's name is 39 characters long, the longest that sys_common_sub_for_name looks up, and
// gives shared operation 21. Slot 19 is unbound, and slot 20 is the last row inline_row accepts
// for this kind.
constexpr NamedSlot kSelvarinth2Slots[] = {
    {0, "sys_set_font_size"},
    {1, "sys_display_number"},
    {2, "glimt2_cursor"},
    {3, "glimt2_anim"},
    {4, "glimt2_savedata"},
    {5, "glimt2_audio"},
    {6, "glimt2_voice"},
    {7, "sys_load_file"},
    {8, "sys_load_image"},
    {9, "glimt2_palette"},
    {10, "glimt2_graphics"},
    {11, "sys_wait"},
    {12, "sys_set_text_colors_indexed_with_sysvar"},
    {13, "sys_farcall"},
    {14, "sys_get_cursor_segment"},
    {15, "sys_menu_get_no"},
    {16, "sys_get_time"},
    {17, "glimt2_map"},
    {18, "glimt2_backlog"},
    {20, "glimt2_sys_20"},
};
extern const SystemNames kSystemNamesSelvarinth2 =
    system_names(kSelvarinth2Slots);

constexpr NamedSlot kSirenhalSlots[] = {
    {0, "sys_set_font_size"},
    {1, "sys_display_number"},
    {2, "vorimel_cursor"},
    {3, "vorimel_anim"},
    {4, "vorimel_savedata"},
    {5, "vorimel_audio"},
    {6, "vorimel_voice"},
    {7, "sys_file"},
    {8, "sys_load_image"},
    {9, "vorimel_display"},
    {10, "vorimel_graphics"},
    {11, "sys_wait"},
    {12, "sys_set_text_colors_direct"},
    {13, "sys_farcall"},
    {14, "sys_get_cursor_segment"},
    {15, "sys_menu_get_no"},
    {16, "sys_get_time"},
    {17, "util_noop"},
    {18, "sys_check_input"},
    {19, "vorimel_backlog"},
    {20, "util_noop"},
    {21, "sys_strlen"},
    {22, "vorimel_sys22"},
    {23, "vorimel_ime"},
    {24, "vorimel_ruby"},
};
extern const SystemNames kSystemNamesSirenhal = system_names(kSirenhalSlots);

// None of these names is a shared one, so inline_row finds no shared operation and reports the
// missing rows for a listed slot. Slots 17 and 20 are unbound.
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
extern const SystemNames kSystemNamesIvra = system_names(kIvraSlots);

extern const SystemNames kSystemNamesSelvarinthRkt = rkt_names(29);
// Differs from the table above in one slot: 30 is named here and unbound there.
extern const SystemNames kSystemNamesRktSp = rkt_names(30);

}  // namespace kz3
