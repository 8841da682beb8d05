// Every game's rows of the game diagnostic catalogue against the games' own
// descriptions, written out here as plain data: level, source, function,
// line and message (or the SDL call). A line of 0 is one the description
// leaves open; the rest of that row still has to match.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "core/diag_game_table.h"

namespace kz3 {
namespace {

// One expected catalogue entry, tied to the real one by its index. expect_rows looks up
// kGameKinds[kind] and compares the other fields with it, and the last test counts the kind
// numbers across the tables. The rows are brace-initialised by position, so reordering these
// fields means reordering each table as well. Nothing here is derived from the catalogue, which is
// what lets the tables disagree with it.
struct Row {
  // Position in kGameKinds, not an identifier stored in the entry. Inserting a kind in the middle
  // of the catalogue moves the ones after it, and their rows here must be renumbered to match. It
  // has to be below kGameDiagKindCount.
  uint16_t kind;
  // Also decides how message is read: 'S' sends it to the SDL call comparison, any other letter to
  // the text comparison. The letter must be one that level_of can return for the entry.
  char level;  // W warning, E module error, S SDL failure
  // Compared in full with the entry's file, directory part included and with no extension:
  // "kz3/vexa" would not match "vexa".
  const char* source;
  // Several rows may name the same function. Where they do, the line or the message tells them
  // apart, as with the six util_map_init rows in kTavernoki.
  const char* function;
  // A non-zero value must match exactly. With 0 the entry's own line is not looked at, so a change
  // of that number in the catalogue goes unnoticed for such a row.
  int32_t line;
  // The format string itself, never expanded: "%04x" or "%.*s" is compared as those characters, so
  // changing a conversion such as %u to %d fails the row.
  const char* message;  // without the closing line feed; S: the SDL call
};

// Warnings take kinds 0 to 15, and the module errors and SDL failures continue at 91, a split that
// the other tables follow with their own ranges. The SDL rows here leave the line open, which
// makes 97 and 98 identical apart from their kind: both are SDL_LockSurface in update_text.
// Swapping those two catalogue entries would therefore not be noticed by this table.
const Row kNelvista[] = {
    {0, 'W', "nelvista", "render_text", 275, "Invalid character: %04x"},
    {1, 'W', "nelvista", "render_text_select", 323, "Invalid SELECT font index: %d"},
    {2, 'W', "nelvista", "nelvista_cursor", 383, "Invalid cursor number: %u"},
    {3, 'W', "nelvista", "nelvista_cursor", 392, "System.Cursor.function[%u] not implemented"},
    {4, 'W', "nelvista", "nelvista_anim", 419, "System.Anim.function[%u] not implemented"},
    {5, 'W', "nelvista", "nelvista_load_heap", 456, "Invalid heap load: %d+%d"},
    {6, 'W', "nelvista", "nelvista_save_heap", 465, "Invalid heap save: %d+%d"},
    {7, 'W', "nelvista", "nelvista_voice", 532, "System.Voice(sub).function[%u] not implemented"},
    {8, 'W', "nelvista", "nelvista_voice", 561, "System.Voice.function[%u] not implemented"},
    {9, 'W', "nelvista", "nelvista_backlog", 633, "System.Backlog.function[%u] not implemented"},
    {10, 'W', "nelvista", "sys_22", 711, "System.function[22].function[%u] not implemented"},
    {11, 'W', "nelvista", "sys_ime_get_text", 937, "Output buffer is not null-terminated"},
    {12, 'W', "nelvista", "util_location_zoom", 1097, "Invalid location index: %u:%u"},
    {13, 'W', "nelvista", "util_save_voice", 1137, "Util.save_voice not implemented"},
    {14, 'W', "nelvista", "util_scroll", 1168, "Invalid end argument to Util.scroll: %d"},
    {15, 'W', "nelvista", "util_15", 1194, "Util.function[15] not implemented"},
    {91, 'S', "nelvista", "render_text", 0, "SDL_LockSurface"},
    {92, 'E', "nelvista", "vm_anim_param", 402, "Invalid animation stream index: %u:%u"},
    {93, 'E', "nelvista", "nelvista_savedata", 486, "System.SaveData.function[%u] not implemented"},
    {94, 'E', "nelvista", "nelvista_audio", 514, "System.Audio.function[%u] not implemented"},
    {95, 'E', "nelvista", "nelvista_display", 583, "System.Display.function[%u] not implemented"},
    {96, 'E', "nelvista", "nelvista_graphics", 606, "System.Graphics.function[%u] not implemented"},
    {97, 'S', "nelvista", "update_text", 0, "SDL_LockSurface"},
    {98, 'S', "nelvista", "update_text", 0, "SDL_LockSurface"},
    {99, 'S', "nelvista", "update_text", 0, "SDL_FillRect"},
    {100, 'S', "nelvista", "clear_text", 0, "SDL_FillRect"},
    {101, 'E', "nelvista", "sys_ime_get_text", 935, "Invalid output buffer for System.IME.get_string"},
    {102, 'S', "nelvista", "util_shift_screen", 0, "SDL_RenderCopy"},
    {103, 'E', "nelvista", "util_strcpy", 1007, "Invalid destination for strcpy"},
    {104, 'E', "nelvista", "util_strcpy2", 1019, "Invalid source for strcpy2"},
    {105, 'E', "nelvista", "util_strcpy2", 1021, "Invalid destination for strcpy2"},
    {106, 'E', "nelvista", "util_location_index", 1064, "Invalid cstring parameter"},
    {107, 'S', "nelvista", "util_scroll", 0, "SDL_BlitSurface"},
};
// The same text can have a different level from one game to the next, so rows can't be copied
// between tables unchecked. "System.Cursor.function[%u] not implemented" is a warning in kNelvista
// (kind 3) but a module error here (kind 108), and the Anim, Voice and Backlog messages differ in
// the same way. Each row here gives its line.
const Row kOstrel[] = {
    {16, 'W', "ostrel", "ostrel_load_heap", 179, "Invalid heap load: %d+%d"},
    {17, 'W', "ostrel", "ostrel_save_heap", 188, "Invalid heap save: %d+%d"},
    {18, 'W', "ostrel", "ostrel_audio", 256, "Invalid SE channel: %u"},
    {19, 'W', "ostrel", "ostrel_overlay", 376, "System.Overlay.function[%u] not implemented"},
    {20, 'W', "ostrel", "ostrel_set_volume", 409, "Invalid volume: %d"},
    {108, 'E', "ostrel", "ostrel_cursor", 109, "System.Cursor.function[%u] not implemented"},
    {109, 'E', "ostrel", "vm_anim_param", 119, "Invalid animation stream index: %u:%u"},
    {110, 'E', "ostrel", "ostrel_anim", 143, "System.Anim.function[%u] not implemented"},
    {111, 'E', "ostrel", "ostrel_savedata", 209, "System.SaveData.function[%u] not implemented"},
    {112, 'E', "ostrel", "ostrel_audio", 279, "System.Audio.function[%u] not implemented"},
    {113, 'E', "ostrel", "ostrel_voice", 287, "System.Voice.function[%u] not implemented"},
    {114, 'E', "ostrel", "ostrel_display", 295, "System.Display.function[%u] not implemented"},
    {115, 'E', "ostrel", "ostrel_graphics", 354, "System.Graphics.function[%u] not implemented"},
    {116, 'E', "ostrel", "ostrel_backlog", 368, "System.Backlog.function[%u] not implemented"},
};
const Row kMorivanta[] = {
    {21, 'W', "morivanta", "morivanta_timer_wait", 511, "Util.timer_wait called with t > 20s"},
    {183, 'E', "morivanta", "morivanta_cursor", 112, "System.Cursor.function[%u] not implemented"},
    {184, 'E', "morivanta", "morivanta_anim", 129, "System.Anim.function[%u] not implemented"},
    {185, 'E', "morivanta", "morivanta_savedata", 244, "System.SaveData.function[%u] not implemented"},
    {186, 'E', "morivanta", "morivanta_audio", 258, "System.Audio.function[%u] not implemented"},
    {187, 'E', "morivanta", "morivanta_voice", 271, "System.Voice.function[%u] not implemented"},
    {188, 'E', "morivanta", "morivanta_palette", 324, "System.Palette.function[%u] not implemented"},
    {189, 'E', "morivanta", "morivanta_graphics", 359, "System.Graphics.function[%u] not implemented"},
    {190, 'E', "morivanta", "morivanta_map", 423, "System.Map.function[%u] not implemented"},
    {191, 'E', "morivanta", "morivanta_backlog", 440, "System.Backlog.function[%u] not implemented"},
    {192, 'E', "morivanta", "morivanta_save_palette", 453, "Invalid palette range: %d+%d"},
    {193, 'S', "morivanta", "get_credits_texture", 947, "SDL_CreateRGBSurfaceWithFormat"},
    {194, 'S', "morivanta", "get_credits_texture", 957, "SDL_CreateTexture"},
    {195, 'S', "morivanta", "get_credits_texture", 958, "SDL_SetTextureBlendMode"},
    {196, 'S', "morivanta", "get_credits_texture", 959, "SDL_UpdateTexture"},
    {197, 'S', "morivanta", "get_bg_texture", 971, "SDL_CreateRGBSurfaceWithFormat"},
    {198, 'S', "morivanta", "get_bg_texture", 976, "SDL_CreateTexture"},
    {199, 'S', "morivanta", "get_bg_texture", 977, "SDL_UpdateTexture"},
    {200, 'S', "morivanta", "morivanta_ending", 994, "SDL_RenderClear"},
    {201, 'S', "morivanta", "morivanta_ending", 995, "SDL_RenderCopy"},
    {202, 'S', "morivanta", "morivanta_ending", 1001, "SDL_SetTextureAlphaMod"},
    {203, 'S', "morivanta", "morivanta_ending", 1002, "SDL_RenderCopy"},
    {204, 'S', "morivanta", "morivanta_ending", 1011, "SDL_SetTextureAlphaMod"},
    {205, 'S', "morivanta", "morivanta_ending", 1012, "SDL_RenderCopy"},
    {206, 'S', "morivanta", "morivanta_ending", 1019, "SDL_SetTextureAlphaMod"},
    {207, 'S', "morivanta", "morivanta_ending", 1020, "SDL_RenderCopy"},
};
// Kind 211 is the one row with a line. For the others the message carries the distinction: the
// load_map rows differ just in "width" and "height", and the util_map_init rows in the name of the
// pointer. The spelling is per game too, with "savedata" in lower case here and "SaveData" in
// kNelvista.
const Row kTavernoki[] = {
    {22, 'W', "tavernoki", "tavernoki_set_speaker", 0, "Unexpected color index: %u"},
    {211, 'E', "tavernoki", "tavernoki_savedata", 106, "System.savedata.function[%u] not implemented"},
    {212, 'E', "tavernoki", "load_map", 0, "Unexpected map width: %u"},
    {213, 'E', "tavernoki", "load_map", 0, "Unexpected map height: %u"},
    {214, 'E', "tavernoki", "util_map_init", 0, "Invalid map pointer: 0x%x"},
    {215, 'E', "tavernoki", "util_map_init", 0, "Invalid unit pointer: 0x%x"},
    {216, 'E', "tavernoki", "util_map_init", 0, "Invalid unitpara pointer: 0x%x"},
    {217, 'E', "tavernoki", "util_map_init", 0, "Invalid chikei pointer: 0x%x"},
    {218, 'E', "tavernoki", "util_map_init", 0, "Invalid uk2 pointer: 0x%x"},
    {219, 'E', "tavernoki", "util_map_init", 0, "Invalid uk3 pointer: 0x%x"},
    {220, 'E', "tavernoki", "util_map", 0, "Util.Map.function[%d] not implemented"},
};
const Row kVexa[] = {
    {23, 'W', "kz3/vexa", "vexa_anim", 106, "System.Anim.function[4] not implemented"},
    {24, 'W', "kz3/vexa", "sys_22", 309, "System.function[22] not implemented"},
    {25, 'W', "kz3/vexa", "generate_frame", 727, "Unexpected color: %u"},
    {26, 'W', "kz3/vexa", "generate_reflector_frames", 740, "Failed to decode CG: MAPORB.GP8"},
    {27, 'W', "kz3/vexa", "generate_reflector_frames", 745, "Unexpected dimensions for CG: MAPORB.GP8"},
    {287, 'E', "kz3/vexa", "vexa_anim", 111, "System.Anim.function[%u] not implemented"},
    {288, 'E', "kz3/vexa", "vexa_savedata", 173, "System.savedata.function[%u] not implemented"},
    {289, 'E', "kz3/vexa", "vexa_graphics", 303, "System.Image.function[%d] not implemented"},
    {290, 'E', "kz3/vexa", "util_restore_animation", 450, "No saved animation in Util.restore_animation"},
    {291, 'E', "kz3/vexa", "util_wait_until", 635, "procedures 110-111 not defined in Util.wait_until"},
};
const Row kSelvarinth[] = {
    {28, 'W', "selvarinth", "selvarinth_audio_se_play_sync", 0, "Invalid SE channel: %u"},
    {29, 'W', "selvarinth", "selvarinth_graphics_blend_to", 0, "Unexpected parameters to System.Graphics.blend_to"},
    {30, 'W', "selvarinth", "selvarinth_sys_25", 0, "System.function[25].function[%u] not implemented"},
    {31, 'W', "selvarinth", "util_copy_var4", 560, "Tried to read past the end of parameter list (%u/%u)"},
    {32, 'W', "selvarinth", "util_scroll", 743, "Unexpected parameters to Util.scroll"},
    {33, 'W', "selvarinth", "util_IME_enable", 801, "Util.IME_enable not implemented"},
    {34, 'W', "selvarinth", "util_IME_disable", 807, "Util.IME_disable not implemented"},
    {35, 'W', "selvarinth", "load_movie_texture", 0, "Failed to open %.*s"},
    {36, 'W', "selvarinth", "load_movie_texture", 0, "Failed to decode CG \"%.*s\""},
    {37, 'W', "selvarinth", "util_movie_load", 1014, "Failed to open archive: STREAM.DAT"},
    {38, 'W', "selvarinth", "util_movie_load", 1020, "Failed to open video file: %.*s"},
    {39, 'W', "selvarinth", "util_movie_load", 1026, "Failed to open audio file: %.*s"},
    {40, 'W', "selvarinth", "util_movie_load", 1031, "Failed to load movie"},
    {41, 'W', "selvarinth", "util_movie_play", 1254, "No movie loaded"},
    {42, 'W', "selvarinth", "util_movie_play", 1296, "Failed to copy final video frame"},
    {43, 'W', "selvarinth", "util_movie_load", 1315, "movie not supported (built without ffmpeg)"},
    {44, 'W', "selvarinth", "util_movie_play", 1320, "movie not supported (built without ffmpeg)"},
    {117, 'E', "selvarinth", "selvarinth_cursor", 0, "System.Cursor.function[%u] not implemented"},
    {118, 'E', "selvarinth", "vm_anim_param", 0, "Invalid animation stream index: %u:%u"},
    {119, 'E', "selvarinth", "selvarinth_anim", 0, "System.Anim.function[%u] not implemented"},
    {120, 'E', "selvarinth", "selvarinth_savedata", 0, "System.SaveData.function[%u] not implemented"},
    {121, 'E', "selvarinth", "selvarinth_audio", 0, "System.Audio.function[%u] not implemented"},
    {122, 'E', "selvarinth", "selvarinth_voice", 0, "System.Voice.function[%u] not implemented"},
    {123, 'E', "selvarinth", "selvarinth_display", 0, "System.Display.function[%u] not implemented"},
    {124, 'E', "selvarinth", "selvarinth_graphics", 0, "System.Graphics.function[%u] not implemented"},
    {125, 'E', "selvarinth", "selvarinth_map", 0, "System.Map.function[%u] not implemented"},
    {126, 'E', "selvarinth", "selvarinth_backlog", 0, "System.Backlog.function[%u] not implemented"},
    {127, 'E', "selvarinth", "selvarinth_sys_26", 0, "System.function[26] not implemented"},
    {128, 'E', "selvarinth", "util_copy_var4", 554, "Tried to write past end of var4 array: %u+%u"},
    {129, 'E', "selvarinth", "util_copy_var4", 565, "Tried to read past end of var4 array: %u"},
    {130, 'S', "selvarinth", "util_scroll", 0, "SDL_BlitSurface"},
    {131, 'S', "selvarinth", "util_scroll", 0, "SDL_BlitSurface"},
    {132, 'S', "selvarinth", "load_movie_texture", 0, "SDL_CreateTexture"},
    {133, 'S', "selvarinth", "load_movie_texture", 0, "SDL_SetTextureBlendMode"},
    {134, 'S', "selvarinth", "load_movie_texture", 0, "SDL_UpdateTexture"},
    {135, 'S', "selvarinth", "play_ending", 0, "SDL_RenderCopy"},
    {136, 'S', "selvarinth", "play_ending", 0, "SDL_RenderCopy"},
};
// The functions start with glimt2_ although the source is "selvarinth2", so neither name can be
// worked out from the other. Kinds 46 and 47 share the text "Invalid palette number" and are told
// apart by function and line. Kind 146 is a module error whose text goes on with ": %u".
const Row kSelvarinth2[] = {
    {45, 'W', "selvarinth2", "glimt2_save_palette", 549, "Invalid range in restore_palette"},
    {46, 'W', "selvarinth2", "glimt2_load_end_sepia_palette", 651, "Invalid palette number"},
    {47, 'W', "selvarinth2", "glimt2_load_end_color_palette", 661, "Invalid palette number"},
    {137, 'E', "selvarinth2", "glimt2_cursor", 114, "System.Cursor.function[%u] not implemented"},
    {138, 'E', "selvarinth2", "glimt2_anim", 130, "System.Anim.function[%u] not implemented"},
    {139, 'E', "selvarinth2", "glimt2_savedata", 141, "System.SaveData.function[%u] not implemented"},
    {140, 'E', "selvarinth2", "glimt2_audio", 154, "System.Audio.function[%u] not implemented"},
    {141, 'E', "selvarinth2", "glimt2_voice", 170, "System.Voice.function[%u] not implemented"},
    {142, 'E', "selvarinth2", "glimt2_palette", 298, "System.Palette.function[%u] not implemented"},
    {143, 'E', "selvarinth2", "glimt2_graphics", 330, "System.Graphics.function[%u] not implemented"},
    {144, 'E', "selvarinth2", "glimt2_map", 488, "System.Map.function[%u] not implemented"},
    {145, 'E', "selvarinth2", "glimt2_backlog", 505, "System.Backlog.function[%u] not implemented"},
    {146, 'E', "selvarinth2", "glimt2_util_110", 637, "Invalid palette number: %u"},
};
// One table covers three sources: "brenn/brenn", "brenn/item_window" and "dungeon", the last
// without a directory. The kinds of the dungeon source, 147 to 154, come before the errors of
// brenn/brenn, so the table follows kind order and not one source at a time. Wording is kept as it
// stands in each entry: kind 160 says "unimplemented" where its neighbours say "not implemented".
const Row kBrenn[] = {
    {48, 'W', "brenn/brenn", "cursor_no", 117, "Invalid cursor number: %u"},
    {49, 'W', "brenn/brenn", "brenn_voice", 267, "System.Voice.function[%u] not implemented"},
    {50, 'W', "brenn/brenn", "brenn_dungeon", 384, "System.Dungeon.function[8] not implemented"},
    {51, 'W', "brenn/brenn", "item_window_10", 0, "ItemWindow.function[10] not implemented"},
    {52, 'W', "brenn/brenn", "brenn_overlay", 500, "System.function[23].function[%u] not implemented"},
    {53, 'W', "brenn/brenn", "brenn_message", 603, "System.function[27].function[%u] not implemented"},
    {54, 'W', "brenn/brenn", "util_bad_end_prepare", 703, "Failed to load CG: %.*s"},
    {147, 'E', "dungeon", "dungeon_load_mp3", 499, "Dungeon size too large: %ux%u"},
    {148, 'E', "dungeon", "dungeon_set_pos", 711, "Invalid position: %u,%u"},
    {149, 'E', "dungeon", "dungeon_set_pos", 713, "Invalid direction: %d"},
    {150, 'E', "dungeon", "dungeon_draw_cg", 732, "Invalid wall ID: %u"},
    {151, 'E', "dungeon", "dungeon_draw_cg", 744, "Invalid wall type: %u"},
    {152, 'S', "dungeon", "dungeon_draw_view", 821, "SDL_FillRect"},
    {153, 'S', "dungeon", "dungeon_draw_view", 824, "SDL_LockSurface"},
    {154, 'E', "dungeon", "dungeon_move", 940, "Invalid movement command: %d"},
    {155, 'E', "brenn/brenn", "brenn_cursor", 136, "System.Cursor.function[%u] not implemented"},
    {156, 'E', "brenn/brenn", "vm_anim_param", 146, "Invalid animation stream index: %u:%u"},
    {157, 'E', "brenn/brenn", "brenn_anim", 163, "System.Anim.function[%u] not implemented"},
    {158, 'E', "brenn/brenn", "brenn_savedata", 183, "System.SaveData.function[%u] not implemented"},
    {159, 'E', "brenn/brenn", "brenn_audio", 245, "System.Audio.function[%u] not implemented"},
    {160, 'E', "brenn/brenn", "brenn_display", 303, "System.Display.function[%u] unimplemented"},
    {161, 'E', "brenn/brenn", "brenn_dungeon", 388, "System.Dungeon.function[%u] not implemented"},
    {162, 'E', "brenn/brenn", "brenn_item_window", 466, "System.ItemWindow.function[%u] not implemented"},
    {163, 'S', "brenn/brenn", "disable_overlay", 474, "SDL_FillRect"},
    {164, 'E', "brenn/brenn", "brenn_menu", 538, "System.%.*s.function[%u] not implemented"},
    {165, 'S', "brenn/brenn", "util_credits_scroll", 748, "SDL_SetColorKey"},
    {166, 'S', "brenn/brenn", "util_credits_scroll", 762, "SDL_BlitSurface"},
    {167, 'S', "brenn/brenn", "util_credits_scroll", 765, "SDL_LockSurface"},
    {168, 'S', "brenn/brenn", "util_credits_scroll", 794, "SDL_FillRect"},
    {169, 'S', "brenn/brenn", "util_credits_scroll", 801, "SDL_SetColorKey"},
    {170, 'S', "brenn/brenn", "brenn_update", 994, "SDL_SetColorKey"},
    {171, 'S', "brenn/brenn", "brenn_update", 995, "SDL_BlitSurface"},
    {172, 'S', "brenn/brenn", "brenn_update", 996, "SDL_SetColorKey"},
    {173, 'S', "brenn/item_window", "item_window_create", 51, "SDL_CreateWindow"},
    {174, 'S', "brenn/item_window", "item_window_create", 53, "SDL_CreateRenderer"},
    {175, 'S', "brenn/item_window", "item_window_create", 54, "SDL_SetRenderDrawColor"},
    {176, 'S', "brenn/item_window", "item_window_create", 55, "SDL_RenderSetLogicalSize"},
    {177, 'S', "brenn/item_window", "item_window_create", 58, "SDL_CreateTexture"},
    {178, 'S', "brenn/item_window", "item_overlay_create", 65, "SDL_FillRect"},
    {179, 'S', "brenn/item_window", "item_window_update", 82, "SDL_UpdateTexture"},
    {180, 'S', "brenn/item_window", "item_window_update", 83, "SDL_RenderClear"},
    {181, 'S', "brenn/item_window", "item_window_update", 84, "SDL_RenderCopy"},
    {182, 'S', "brenn/item_window", "item_overlay_update", 92, "SDL_BlitSurface"},
};
const Row kPallowen[] = {
    {55, 'W', "pallowen/pallowen", "load_image", 0, "Failed to load CG \"%.*s\""},
    {56, 'W', "pallowen/pallowen", "pallowen_play_movie", 0, "Failed to load movie: \"%.*s\""},
    {57, 'W', "pallowen/pallowen", "pallowen_play_movie", 0, "Failed to parse movie: \"%.*s\""},
    {58, 'W', "pallowen/pallowen", "plan_back", 0, "Invalid day/time: %u, %u"},
    {59, 'W', "pallowen/pallowen", "_load_image", 0, "Failed to load CG \"%.*s\""},
    {60, 'W', "pallowen/view", "_load_image", 0, "Failed to load CG \"%.*s\""},
    {61, 'W', "pallowen/menu", "draw_menu", 0, "Unexpected menu frame type: %d"},
    {62, 'W', "pallowen/menu", "menuexec_roulette", 0, "Unexpected menu frame type: %d"},
    {63, 'W', "pallowen/schedule", "get_bg_pos", 0, "Invalid flags: %u"},
    {64, 'W', "pallowen/schedule", "get_header_pos", 0, "Invalid absolute time: %u"},
    {65, 'W', "pallowen/schedule", "schedule_window_draw", 0, "Invalid day/time: %u/%u"},
    {66, 'W', "pallowen/schedule", "schedule_window_init", 0, "Failed to load cg \"dialy.gpx\""},
    {67, 'W', "pallowen/schedule", "_load_image", 0, "Failed to load CG \"%.*s\""},
    {68, 'W', "pallowen/status", "pallowen_status_init", 0, "Failed to load cg \"propitem.gpx\""},
    {69, 'W', "pallowen/schedule_data", "pallowen_init_away_events", 0, "Too many events at time %u"},
    {221, 'S', "pallowen/name", "alloc_surface", 289, "SDL_CreateRGBSurfaceWithFormat"},
    {222, 'S', "pallowen/name", "alloc_surface", 290, "SDL_FillRect"},
    {223, 'E', "pallowen/name", "update_eye", 0, "Failed to find pupil location"},
    {224, 'S', "pallowen/schedule", "blit_parts", 235, "SDL_BlitSurface"},
    {225, 'S', "pallowen/schedule", "schedule_window_draw", 315, "SDL_BlitSurface"},
    {226, 'S', "pallowen/schedule", "schedule_window_draw", 323, "SDL_BlitSurface"},
    {227, 'S', "pallowen/schedule", "schedule_window_init", 333, "SDL_CreateWindow"},
    {228, 'S', "pallowen/schedule", "schedule_window_init", 335, "SDL_CreateRenderer"},
    {229, 'S', "pallowen/schedule", "schedule_window_init", 336, "SDL_SetRenderDrawColor"},
    {230, 'S', "pallowen/schedule", "schedule_window_init", 338, "SDL_RenderSetLogicalSize"},
    {231, 'S', "pallowen/schedule", "schedule_window_init", 341, "SDL_CreateTexture"},
    {232, 'S', "pallowen/schedule", "schedule_window_init", 344, "SDL_CreateRGBSurfaceWithFormat"},
    {233, 'S', "pallowen/schedule", "schedule_window_init", 347, "SDL_CreateRGBSurfaceWithFormat"},
    {234, 'S', "pallowen/schedule", "schedule_window_init", 350, "SDL_CreateRGBSurfaceWithFormat"},
    {235, 'S', "pallowen/schedule", "schedule_window_init", 380, "SDL_SetPaletteColors"},
    {236, 'S', "pallowen/schedule", "schedule_window_init", 383, "SDL_SetColorKey"},
    {237, 'S', "pallowen/schedule", "schedule_window_update", 445, "SDL_UpdateTexture"},
    {238, 'S', "pallowen/schedule", "schedule_window_update", 446, "SDL_RenderClear"},
    {239, 'S', "pallowen/schedule", "schedule_window_update", 447, "SDL_RenderCopy"},
    {240, 'S', "pallowen/schedule", "draw_current_time_box", 467, "SDL_BlitSurface"},
    {241, 'S', "pallowen/schedule", "draw_plan_time_box", 480, "SDL_BlitSurface"},
    {242, 'S', "pallowen/schedule", "clear_current_time_box", 493, "SDL_BlitSurface"},
    {243, 'S', "pallowen/schedule", "clear_plan_time_box", 506, "SDL_BlitSurface"},
    {244, 'E', "pallowen/pallowen", "unprefixed_error", 0, "Unprefixed text"},
    {245, 'E', "pallowen/pallowen", "stmt_load", 0, "Load.function[%u] not implemented"},
    {246, 'E', "pallowen/pallowen", "stmt_save", 0, "Save.function[%u] not implemented"},
    {247, 'E', "pallowen/pallowen", "stmt_menuexec", 0, "Invalid menu index: %u"},
    {248, 'E', "pallowen/pallowen", "load_anim", 0, "Failed to load file: \"%.*s\""},
    {249, 'E', "pallowen/pallowen", "stmt_anim", 0, "Too few parameters"},
    {250, 'E', "pallowen/pallowen", "stmt_anim", 0, "Anim.function[%u] not implemented"},
    {251, 'E', "pallowen/pallowen", "stmt_audio", 0, "Audio.function[%u] not implemented"},
    {252, 'E', "pallowen/pallowen", "check_time", 0, "Invalid time (bad hour): %u"},
    {253, 'E', "pallowen/pallowen", "check_time", 0, "Invalid time (bad minute): %u"},
    {254, 'E', "pallowen/pallowen", "util_plan", 0, "Util.Plan.function[%u] not implemented"},
    {255, 'E', "pallowen/pallowen", "util_update_schedule", 0, "Invalid location: %u"},
    {256, 'S', "pallowen/pallowen", "copy_surface", 1222, "SDL_CreateRGBSurfaceWithFormat"},
    {257, 'S', "pallowen/pallowen", "copy_surface", 1223, "SDL_FillRect"},
    {258, 'S', "pallowen/pallowen", "copy_surface", 1224, "SDL_SetPaletteColors"},
    {259, 'S', "pallowen/pallowen", "copy_surface", 1225, "SDL_BlitSurface"},
    {260, 'S', "pallowen/pallowen", "pallowen_zoom", 1256, "SDL_BlitScaled"},
    {261, 'S', "pallowen/pallowen", "pallowen_zoom", 1258, "SDL_UpdateTexture"},
    {262, 'S', "pallowen/pallowen", "pallowen_zoom", 1259, "SDL_RenderClear"},
    {263, 'S', "pallowen/pallowen", "pallowen_zoom", 1260, "SDL_RenderCopy"},
    {264, 'S', "pallowen/pallowen", "util_scene_viewer_zoom_out", 1282, "SDL_SetPaletteColors"},
    {265, 'S', "pallowen/pallowen", "util_scene_viewer_zoom_out", 1290, "SDL_BlitSurface"},
    {266, 'S', "pallowen/pallowen", "util_scene_viewer_zoom_out", 1298, "SDL_BlitScaled"},
    {267, 'S', "pallowen/pallowen", "util_scene_viewer_zoom_out", 1300, "SDL_UpdateTexture"},
    {268, 'S', "pallowen/pallowen", "util_scene_viewer_zoom_out", 1301, "SDL_RenderClear"},
    {269, 'S', "pallowen/pallowen", "util_scene_viewer_zoom_out", 1302, "SDL_RenderCopy"},
    {270, 'S', "pallowen/pallowen", "pallowen_cam_event_zoom", 1319, "SDL_RenderClear"},
    {271, 'S', "pallowen/pallowen", "pallowen_cam_event_zoom", 1320, "SDL_RenderCopy"},
    {272, 'S', "pallowen/pallowen", "pallowen_cam_event_zoom", 1321, "SDL_SetRenderDrawColor"},
    {273, 'S', "pallowen/pallowen", "pallowen_cam_event_zoom", 1322, "SDL_RenderDrawRect"},
    {274, 'S', "pallowen/pallowen", "pallowen_cam_event_zoom", 1323, "SDL_SetRenderDrawColor"},
    {275, 'S', "pallowen/status", "blit_parts", 50, "SDL_BlitSurface"},
    {276, 'S', "pallowen/status", "status_window_update", 122, "SDL_UpdateTexture"},
    {277, 'S', "pallowen/status", "status_window_update", 123, "SDL_RenderClear"},
    {278, 'S', "pallowen/status", "status_window_update", 124, "SDL_RenderCopy"},
    {279, 'S', "pallowen/status", "pallowen_status_init", 194, "SDL_CreateWindow"},
    {280, 'S', "pallowen/status", "pallowen_status_init", 196, "SDL_CreateRenderer"},
    {281, 'S', "pallowen/status", "pallowen_status_init", 197, "SDL_SetRenderDrawColor"},
    {282, 'S', "pallowen/status", "pallowen_status_init", 199, "SDL_RenderSetLogicalSize"},
    {283, 'S', "pallowen/status", "pallowen_status_init", 202, "SDL_CreateTexture"},
    {284, 'S', "pallowen/status", "pallowen_status_init", 205, "SDL_CreateRGBSurfaceWithFormat"},
    {285, 'S', "pallowen/status", "pallowen_status_init", 208, "SDL_CreateRGBSurfaceWithFormat"},
    {286, 'S', "pallowen/status", "pallowen_status_init", 238, "SDL_SetPaletteColors"},
};
// Kind 210 is a message of several lines that already ends in a line feed in this table.
// expect_rows adds one more, so the catalogue text has to end in two: the one written here and the
// closing one. Removing the last \n from the row as if it were the closing line feed would make
// the comparison fail.
const Row kMap[] = {
    {70, 'W', "map", "copy_to_bmp", 150, "Tried to write past the end of bitmap"},
    {71, 'W', "map", "map_load_bitmap", 163, "Failed to load map bitmap: \"%.*s\""},
    {72, 'W', "map", "map_load_palette", 180, "Failed to load map palette: \"%.*s\""},
    {73, 'W', "map", "map_load_palette", 184, "Incomplete palette (%uB)"},
    {74, 'W', "map", "map_load_palette", 186, "Palette file is larger than expected (%uB)"},
    {75, 'W', "map", "sprite_move_path", 1012, "pathed to wrong tile?"},
    {76, 'W', "map", "map_move_sprite", 1252, "Invalid move direction: %d"},
    {77, 'W', "map", "get_location", 1306, "no player sprite?"},
    {78, 'W', "map", "map_path_sprite", 1511, "Invalid pathing target: (%u,%u)"},
    {79, 'W', "map", "map_path_sprite", 1519, "Invalid pathing target (collides): (%u,%u)"},
    {80, 'W', "map", "map_path_sprite", 1542, "pathing failed"},
    {208, 'E', "map", "map_load_tilemap", 0, "too many tiles in mpx: %ux%u"},
    {209, 'S', "map", "draw_tile", 0, "SDL_LockSurface"},
    {210, 'E', "map", "exec_sprite", 0, "Unimplemented sprite command: %u\nsprite %d\n\tscript_index = %u\n\tscript_ptr = %u\n\tscript_cmd = %u\n\tscript_repetitions = %u\n"},
};

// Turns the catalogue's level into the letter used in the tables, so a mismatch shows up as two
// readable characters in the test output.
char level_of(GameLevel l) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when GameLevel gains a value.
  switch (l) {
    case GameLevel::Warning: return 'W';
    // No table has a row with 'D'. A row whose kind turns out to be a dump line therefore fails
    // the level comparison, for example 'D' against 'W'.
    case GameLevel::Dump: return 'D';
    case GameLevel::Error: return 'E';
    case GameLevel::Sdl: return 'S';
  }
  // Reached for a value outside the cases above. No row uses '?', so such an entry fails its level
  // check and can't match by accident.
  return '?';
}

// Checks one table against the catalogue, row by row. The span lets the tables, which have
// different lengths, share this function. It must return void because ASSERT_LT leaves the
// function with a plain return. It proves that each listed row is right but not that the list is
// complete; the counting in the last test covers that.
void expect_rows(std::span<const Row> rows) {
  for (const Row& r : rows) {
    // Adds the kind to any failure reported in this pass of the loop. Without it a failed
    // comparison would show the two values but not which row they came from.
    SCOPED_TRACE(r.kind);
    // An assertion and not an expectation, because the next line uses the kind as an index and
    // must not run with one past the end. A failure here gives up the rest of this table, while
    // the expectations below let the remaining fields and rows be checked.
    ASSERT_LT(r.kind, kGameDiagKindCount);
    const GameKind& k = kGameKinds[r.kind];
    EXPECT_EQ(level_of(k.level), r.level);
    // EXPECT_STREQ compares characters. EXPECT_EQ on two C strings would compare addresses, and
    // these literals come from different places.
    EXPECT_STREQ(k.file, r.source);
    EXPECT_STREQ(k.function, r.function);
    if (r.line != 0) EXPECT_EQ(k.line, r.line);
    // An SDL entry is identified by the call it records, so its name is looked up from k.call and
    // k.message is not read. Other entries compare the message after adding the closing line feed:
    // the row "No movie loaded" needs "No movie loaded\n" in the catalogue, and an entry without
    // the line feed fails.
    if (r.level == 'S')
      EXPECT_EQ(diag_sdl_call_name(k.call), r.message);
    else
      EXPECT_EQ(std::string(k.message), std::string(r.message) + "\n");
  }
}

// Each table has a test of its own, so a kind out of range, which ends the check of one table,
// still leaves the others to run and be reported by name. A new table needs a test here and a
// place in the list of the last test.
TEST(GameCatalogueRows, Nelvista) { expect_rows(kNelvista); }
TEST(GameCatalogueRows, Ostrel) { expect_rows(kOstrel); }
TEST(GameCatalogueRows, Morivanta) { expect_rows(kMorivanta); }
TEST(GameCatalogueRows, Tavernoki) { expect_rows(kTavernoki); }
TEST(GameCatalogueRows, Vexa) { expect_rows(kVexa); }
TEST(GameCatalogueRows, Selvarinth) { expect_rows(kSelvarinth); }
TEST(GameCatalogueRows, Selvarinth2) { expect_rows(kSelvarinth2); }
// A single test for the three sources of kBrenn; the traced kind shows which of them a failure
// belongs to.
TEST(GameCatalogueRows, BrennWithItsItemWindowAndDungeon) { expect_rows(kBrenn); }
TEST(GameCatalogueRows, Pallowen) { expect_rows(kPallowen); }
// These rows have the source "map" and no game's name, so they are kept apart from the games'
// tables.
TEST(GameCatalogueRows, MapModule) { expect_rows(kMap); }

// Together the games' rows are every kind but the dump lines, each once.
TEST(GameCatalogueRows, EveryKindBelongsToOneGame) {
  // One counter for each kind, indexed by the kind number. The empty braces set them all to zero,
  // which the counting relies on.
  uint32_t seen[kGameDiagKindCount] = {};
  // The arrays have different types because their lengths differ, so each is converted to a span
  // explicitly to give the braced list one element type. A table left out of this list makes its
  // kinds count 0, and they then fail below unless they are dump lines.
  for (std::span<const Row> rows :
       {std::span<const Row>(kNelvista), std::span<const Row>(kOstrel),
        std::span<const Row>(kMorivanta), std::span<const Row>(kTavernoki),
        std::span<const Row>(kVexa), std::span<const Row>(kSelvarinth),
        std::span<const Row>(kSelvarinth2), std::span<const Row>(kBrenn),
        std::span<const Row>(kPallowen), std::span<const Row>(kMap)})
    for (const Row& r : rows) ++seen[r.kind];
  // Goes through the catalogue's kinds and not the rows, which is how a missing row is found. Kind
  // 97 is listed once and must count 1; a number used in two tables would count 2 and fail. Kinds
  // 81 to 90 are in no table, so their count is 0 and the catalogue must give them the Dump level.
  // A kind added after 291 fails here until it gets a row, unless it is a dump line. The kind is
  // printed with the failure.
  for (uint32_t k = 0; k < kGameDiagKindCount; ++k)
    EXPECT_EQ(seen[k], kGameKinds[k].level == GameLevel::Dump ? 0u : 1u) << k;
}

}  // namespace
}  // namespace kz3
