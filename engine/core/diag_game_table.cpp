// core/diag_game_table.cpp: the game diagnostic catalogue's kinds as constant
// data: level, source location, argument shape and message (or the SDL call
// of an SDL failure), and the kinds of the SDL failure sites in site order.
#include "core/diag_game_table.h"

namespace kz3 {

// Holds the constant data that decides how each game diagnostic is printed, and a second table
// that leads from a failed SDL call to its row. A kind indexes the first table directly; the row's
// level selects the output path, its argument shape says how the payload is decoded, and its
// message is the printf format. SDL failures start from a site number, which the second table
// turns into a kind, so both tables must be changed together when rows move.
const GameKind kGameKinds[kGameDiagKindCount] = {
    {GameLevel::Warning, "nelvista", "render_text", 275, GameArgs::Values, "Invalid character: %04x\n", SdlCall{}},  // 0
    {GameLevel::Warning, "nelvista", "render_text_select", 323, GameArgs::Values, "Invalid SELECT font index: %d\n", SdlCall{}},  // 1
    {GameLevel::Warning, "nelvista", "nelvista_cursor", 383, GameArgs::Values, "Invalid cursor number: %u\n", SdlCall{}},  // 2
    {GameLevel::Warning, "nelvista", "nelvista_cursor", 392, GameArgs::Values, "System.Cursor.function[%u] not implemented\n", SdlCall{}},  // 3
    {GameLevel::Warning, "nelvista", "nelvista_anim", 419, GameArgs::Values, "System.Anim.function[%u] not implemented\n", SdlCall{}},  // 4
    {GameLevel::Warning, "nelvista", "nelvista_load_heap", 456, GameArgs::Values, "Invalid heap load: %d+%d\n", SdlCall{}},  // 5
    {GameLevel::Warning, "nelvista", "nelvista_save_heap", 465, GameArgs::Values, "Invalid heap save: %d+%d\n", SdlCall{}},  // 6
    {GameLevel::Warning, "nelvista", "nelvista_voice", 532, GameArgs::Values, "System.Voice(sub).function[%u] not implemented\n", SdlCall{}},  // 7
    {GameLevel::Warning, "nelvista", "nelvista_voice", 561, GameArgs::Values, "System.Voice.function[%u] not implemented\n", SdlCall{}},  // 8
    {GameLevel::Warning, "nelvista", "nelvista_backlog", 633, GameArgs::Values, "System.Backlog.function[%u] not implemented\n", SdlCall{}},  // 9
    {GameLevel::Warning, "nelvista", "sys_22", 711, GameArgs::Values, "System.function[22].function[%u] not implemented\n", SdlCall{}},  // 10
    {GameLevel::Warning, "nelvista", "sys_ime_get_text", 937, GameArgs::None, "Output buffer is not null-terminated\n", SdlCall{}},  // 11
    {GameLevel::Warning, "nelvista", "util_location_zoom", 1097, GameArgs::Values, "Invalid location index: %u:%u\n", SdlCall{}},  // 12
    {GameLevel::Warning, "nelvista", "util_save_voice", 1137, GameArgs::None, "Util.save_voice not implemented\n", SdlCall{}},  // 13
    {GameLevel::Warning, "nelvista", "util_scroll", 1168, GameArgs::Values, "Invalid end argument to Util.scroll: %d\n", SdlCall{}},  // 14
    {GameLevel::Warning, "nelvista", "util_15", 1194, GameArgs::None, "Util.function[15] not implemented\n", SdlCall{}},  // 15
    {GameLevel::Warning, "ostrel", "ostrel_load_heap", 179, GameArgs::Values, "Invalid heap load: %d+%d\n", SdlCall{}},  // 16
    {GameLevel::Warning, "ostrel", "ostrel_save_heap", 188, GameArgs::Values, "Invalid heap save: %d+%d\n", SdlCall{}},  // 17
    {GameLevel::Warning, "ostrel", "ostrel_audio", 256, GameArgs::Values, "Invalid SE channel: %u\n", SdlCall{}},  // 18
    {GameLevel::Warning, "ostrel", "ostrel_overlay", 376, GameArgs::Values, "System.Overlay.function[%u] not implemented\n", SdlCall{}},  // 19
    {GameLevel::Warning, "ostrel", "ostrel_set_volume", 409, GameArgs::Values, "Invalid volume: %d\n", SdlCall{}},  // 20
    {GameLevel::Warning, "morivanta", "morivanta_timer_wait", 511, GameArgs::None, "Util.timer_wait called with t > 20s\n", SdlCall{}},  // 21
    {GameLevel::Warning, "tavernoki", "tavernoki_set_speaker", 41, GameArgs::Values, "Unexpected color index: %u\n", SdlCall{}},  // 22
    {GameLevel::Warning, "kz3/vexa", "vexa_anim", 106, GameArgs::None, "System.Anim.function[4] not implemented\n", SdlCall{}},  // 23
    {GameLevel::Warning, "kz3/vexa", "sys_22", 309, GameArgs::None, "System.function[22] not implemented\n", SdlCall{}},  // 24
    {GameLevel::Warning, "kz3/vexa", "generate_frame", 727, GameArgs::Values, "Unexpected color: %u\n", SdlCall{}},  // 25
    {GameLevel::Warning, "kz3/vexa", "generate_reflector_frames", 740, GameArgs::None, "Failed to decode CG: MAPORB.GP8\n", SdlCall{}},  // 26
    {GameLevel::Warning, "kz3/vexa", "generate_reflector_frames", 745, GameArgs::None, "Unexpected dimensions for CG: MAPORB.GP8\n", SdlCall{}},  // 27
    {GameLevel::Warning, "selvarinth", "selvarinth_audio_se_play_sync", 40, GameArgs::Values, "Invalid SE channel: %u\n", SdlCall{}},  // 28
    {GameLevel::Warning, "selvarinth", "selvarinth_graphics_blend_to", 60, GameArgs::None, "Unexpected parameters to System.Graphics.blend_to\n", SdlCall{}},  // 29
    {GameLevel::Warning, "selvarinth", "selvarinth_sys_25", 80, GameArgs::Values, "System.function[25].function[%u] not implemented\n", SdlCall{}},  // 30
    {GameLevel::Warning, "selvarinth", "util_copy_var4", 560, GameArgs::Values, "Tried to read past the end of parameter list (%u/%u)\n", SdlCall{}},  // 31
    {GameLevel::Warning, "selvarinth", "util_scroll", 743, GameArgs::None, "Unexpected parameters to Util.scroll\n", SdlCall{}},  // 32
    {GameLevel::Warning, "selvarinth", "util_IME_enable", 801, GameArgs::None, "Util.IME_enable not implemented\n", SdlCall{}},  // 33
    {GameLevel::Warning, "selvarinth", "util_IME_disable", 807, GameArgs::None, "Util.IME_disable not implemented\n", SdlCall{}},  // 34
    {GameLevel::Warning, "selvarinth", "load_movie_texture", 173, GameArgs::Text, "Failed to open %.*s\n", SdlCall{}},  // 35
    {GameLevel::Warning, "selvarinth", "load_movie_texture", 193, GameArgs::Text, "Failed to decode CG \"%.*s\"\n", SdlCall{}},  // 36
    {GameLevel::Warning, "selvarinth", "util_movie_load", 1014, GameArgs::None, "Failed to open archive: STREAM.DAT\n", SdlCall{}},  // 37
    {GameLevel::Warning, "selvarinth", "util_movie_load", 1020, GameArgs::Text, "Failed to open video file: %.*s\n", SdlCall{}},  // 38
    {GameLevel::Warning, "selvarinth", "util_movie_load", 1026, GameArgs::Text, "Failed to open audio file: %.*s\n", SdlCall{}},  // 39
    {GameLevel::Warning, "selvarinth", "util_movie_load", 1031, GameArgs::None, "Failed to load movie\n", SdlCall{}},  // 40
    {GameLevel::Warning, "selvarinth", "util_movie_play", 1254, GameArgs::None, "No movie loaded\n", SdlCall{}},  // 41
    {GameLevel::Warning, "selvarinth", "util_movie_play", 1296, GameArgs::None, "Failed to copy final video frame\n", SdlCall{}},  // 42
    {GameLevel::Warning, "selvarinth", "util_movie_load", 1315, GameArgs::None, "movie not supported (built without ffmpeg)\n", SdlCall{}},  // 43
    {GameLevel::Warning, "selvarinth", "util_movie_play", 1320, GameArgs::None, "movie not supported (built without ffmpeg)\n", SdlCall{}},  // 44
    {GameLevel::Warning, "selvarinth2", "glimt2_save_palette", 549, GameArgs::None, "Invalid range in restore_palette\n", SdlCall{}},  // 45
    {GameLevel::Warning, "selvarinth2", "glimt2_load_end_sepia_palette", 651, GameArgs::None, "Invalid palette number\n", SdlCall{}},  // 46
    {GameLevel::Warning, "selvarinth2", "glimt2_load_end_color_palette", 661, GameArgs::None, "Invalid palette number\n", SdlCall{}},  // 47
    {GameLevel::Warning, "brenn/brenn", "cursor_no", 117, GameArgs::Values, "Invalid cursor number: %u\n", SdlCall{}},  // 48
    {GameLevel::Warning, "brenn/brenn", "brenn_voice", 267, GameArgs::Values, "System.Voice.function[%u] not implemented\n", SdlCall{}},  // 49
    {GameLevel::Warning, "brenn/brenn", "brenn_dungeon", 384, GameArgs::None, "System.Dungeon.function[8] not implemented\n", SdlCall{}},  // 50
    {GameLevel::Warning, "brenn/brenn", "item_window_10", 99, GameArgs::None, "ItemWindow.function[10] not implemented\n", SdlCall{}},  // 51
    {GameLevel::Warning, "brenn/brenn", "brenn_overlay", 500, GameArgs::Values, "System.function[23].function[%u] not implemented\n", SdlCall{}},  // 52
    {GameLevel::Warning, "brenn/brenn", "brenn_message", 603, GameArgs::Values, "System.function[27].function[%u] not implemented\n", SdlCall{}},  // 53
    {GameLevel::Warning, "brenn/brenn", "util_bad_end_prepare", 703, GameArgs::Text, "Failed to load CG: %.*s\n", SdlCall{}},  // 54
    {GameLevel::Warning, "pallowen/pallowen", "load_image", 46, GameArgs::Text, "Failed to load CG \"%.*s\"\n", SdlCall{}},  // 55
    {GameLevel::Warning, "pallowen/pallowen", "pallowen_play_movie", 59, GameArgs::Text, "Failed to load movie: \"%.*s\"\n", SdlCall{}},  // 56
    {GameLevel::Warning, "pallowen/pallowen", "pallowen_play_movie", 79, GameArgs::Text, "Failed to parse movie: \"%.*s\"\n", SdlCall{}},  // 57
    {GameLevel::Warning, "pallowen/pallowen", "plan_back", 99, GameArgs::Values, "Invalid day/time: %u, %u\n", SdlCall{}},  // 58
    {GameLevel::Warning, "pallowen/pallowen", "_load_image", 119, GameArgs::Text, "Failed to load CG \"%.*s\"\n", SdlCall{}},  // 59
    {GameLevel::Warning, "pallowen/view", "_load_image", 44, GameArgs::Text, "Failed to load CG \"%.*s\"\n", SdlCall{}},  // 60
    {GameLevel::Warning, "pallowen/menu", "draw_menu", 45, GameArgs::Values, "Unexpected menu frame type: %d\n", SdlCall{}},  // 61
    {GameLevel::Warning, "pallowen/menu", "menuexec_roulette", 65, GameArgs::Values, "Unexpected menu frame type: %d\n", SdlCall{}},  // 62
    {GameLevel::Warning, "pallowen/schedule", "get_bg_pos", 40, GameArgs::Values, "Invalid flags: %u\n", SdlCall{}},  // 63
    {GameLevel::Warning, "pallowen/schedule", "get_header_pos", 60, GameArgs::Values, "Invalid absolute time: %u\n", SdlCall{}},  // 64
    {GameLevel::Warning, "pallowen/schedule", "schedule_window_draw", 80, GameArgs::Values, "Invalid day/time: %u/%u\n", SdlCall{}},  // 65
    {GameLevel::Warning, "pallowen/schedule", "schedule_window_init", 100, GameArgs::None, "Failed to load cg \"dialy.gpx\"\n", SdlCall{}},  // 66
    {GameLevel::Warning, "pallowen/schedule", "_load_image", 120, GameArgs::Text, "Failed to load CG \"%.*s\"\n", SdlCall{}},  // 67
    {GameLevel::Warning, "pallowen/status", "pallowen_status_init", 45, GameArgs::None, "Failed to load cg \"propitem.gpx\"\n", SdlCall{}},  // 68
    {GameLevel::Warning, "pallowen/schedule_data", "pallowen_init_away_events", 46, GameArgs::Values, "Too many events at time %u\n", SdlCall{}},  // 69
    {GameLevel::Warning, "map", "copy_to_bmp", 150, GameArgs::None, "Tried to write past the end of bitmap\n", SdlCall{}},  // 70
    {GameLevel::Warning, "map", "map_load_bitmap", 163, GameArgs::Text, "Failed to load map bitmap: \"%.*s\"\n", SdlCall{}},  // 71
    {GameLevel::Warning, "map", "map_load_palette", 180, GameArgs::Text, "Failed to load map palette: \"%.*s\"\n", SdlCall{}},  // 72
    {GameLevel::Warning, "map", "map_load_palette", 184, GameArgs::Values, "Incomplete palette (%uB)\n", SdlCall{}},  // 73
    {GameLevel::Warning, "map", "map_load_palette", 186, GameArgs::Values, "Palette file is larger than expected (%uB)\n", SdlCall{}},  // 74
    {GameLevel::Warning, "map", "sprite_move_path", 1012, GameArgs::None, "pathed to wrong tile?\n", SdlCall{}},  // 75
    {GameLevel::Warning, "map", "map_move_sprite", 1252, GameArgs::Values, "Invalid move direction: %d\n", SdlCall{}},  // 76
    {GameLevel::Warning, "map", "get_location", 1306, GameArgs::None, "no player sprite?\n", SdlCall{}},  // 77
    {GameLevel::Warning, "map", "map_path_sprite", 1511, GameArgs::Values, "Invalid pathing target: (%u,%u)\n", SdlCall{}},  // 78
    {GameLevel::Warning, "map", "map_path_sprite", 1519, GameArgs::Values, "Invalid pathing target (collides): (%u,%u)\n", SdlCall{}},  // 79
    {GameLevel::Warning, "map", "map_path_sprite", 1542, GameArgs::None, "pathing failed\n", SdlCall{}},  // 80
    {GameLevel::Dump, nullptr, nullptr, 0, GameArgs::Values, "+---+---+---+---+---+\n", SdlCall{}},  // 81
    {GameLevel::Dump, nullptr, nullptr, 0, GameArgs::Values, "|   | %1x | %1x | %1x |   |\n", SdlCall{}},  // 82
    {GameLevel::Dump, nullptr, nullptr, 0, GameArgs::Values, "|   |%1x  |%1x %1x|  %1x|   |\n", SdlCall{}},  // 83
    {GameLevel::Dump, nullptr, nullptr, 0, GameArgs::Values, "+---+---+---+---+---+\n", SdlCall{}},  // 84
    {GameLevel::Dump, nullptr, nullptr, 0, GameArgs::Values, "| %1x | %1x | %1x | %1x | %1x |\n", SdlCall{}},  // 85
    {GameLevel::Dump, nullptr, nullptr, 0, GameArgs::Values, "|   |%1x  |%1x %1x|  %1x|   |\n", SdlCall{}},  // 86
    {GameLevel::Dump, nullptr, nullptr, 0, GameArgs::Values, "+---+---+---+---+---+\n", SdlCall{}},  // 87
    {GameLevel::Dump, nullptr, nullptr, 0, GameArgs::Values, "|   | %1x | %1x | %1x |   |\n", SdlCall{}},  // 88
    {GameLevel::Dump, nullptr, nullptr, 0, GameArgs::Values, "|   |   |%1x %1x|   |   |\n", SdlCall{}},  // 89
    {GameLevel::Dump, nullptr, nullptr, 0, GameArgs::Values, "+---+---+=^=+---+---+\n", SdlCall{}},  // 90
    {GameLevel::Sdl, "nelvista", "render_text", 344, GameArgs::Text, nullptr, SdlCall::LockSurface},  // 91
    {GameLevel::Error, "nelvista", "vm_anim_param", 402, GameArgs::Values, "Invalid animation stream index: %u:%u\n", SdlCall{}},  // 92
    {GameLevel::Error, "nelvista", "nelvista_savedata", 486, GameArgs::Values, "System.SaveData.function[%u] not implemented\n", SdlCall{}},  // 93
    {GameLevel::Error, "nelvista", "nelvista_audio", 514, GameArgs::Values, "System.Audio.function[%u] not implemented\n", SdlCall{}},  // 94
    {GameLevel::Error, "nelvista", "nelvista_display", 583, GameArgs::Values, "System.Display.function[%u] not implemented\n", SdlCall{}},  // 95
    {GameLevel::Error, "nelvista", "nelvista_graphics", 606, GameArgs::Values, "System.Graphics.function[%u] not implemented\n", SdlCall{}},  // 96
    {GameLevel::Sdl, "nelvista", "update_text", 464, GameArgs::Text, nullptr, SdlCall::LockSurface},  // 97
    {GameLevel::Sdl, "nelvista", "update_text", 477, GameArgs::Text, nullptr, SdlCall::LockSurface},  // 98
    {GameLevel::Sdl, "nelvista", "update_text", 497, GameArgs::Text, nullptr, SdlCall::FillRect},  // 99
    {GameLevel::Sdl, "nelvista", "clear_text", 517, GameArgs::Text, nullptr, SdlCall::FillRect},  // 100
    {GameLevel::Error, "nelvista", "sys_ime_get_text", 935, GameArgs::None, "Invalid output buffer for System.IME.get_string\n", SdlCall{}},  // 101
    {GameLevel::Sdl, "nelvista", "util_shift_screen", 557, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 102
    {GameLevel::Error, "nelvista", "util_strcpy", 1007, GameArgs::None, "Invalid destination for strcpy\n", SdlCall{}},  // 103
    {GameLevel::Error, "nelvista", "util_strcpy2", 1019, GameArgs::None, "Invalid source for strcpy2\n", SdlCall{}},  // 104
    {GameLevel::Error, "nelvista", "util_strcpy2", 1021, GameArgs::None, "Invalid destination for strcpy2\n", SdlCall{}},  // 105
    {GameLevel::Error, "nelvista", "util_location_index", 1064, GameArgs::None, "Invalid cstring parameter\n", SdlCall{}},  // 106
    {GameLevel::Sdl, "nelvista", "util_scroll", 650, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 107
    {GameLevel::Error, "ostrel", "ostrel_cursor", 109, GameArgs::Values, "System.Cursor.function[%u] not implemented\n", SdlCall{}},  // 108
    {GameLevel::Error, "ostrel", "vm_anim_param", 119, GameArgs::Values, "Invalid animation stream index: %u:%u\n", SdlCall{}},  // 109
    {GameLevel::Error, "ostrel", "ostrel_anim", 143, GameArgs::Values, "System.Anim.function[%u] not implemented\n", SdlCall{}},  // 110
    {GameLevel::Error, "ostrel", "ostrel_savedata", 209, GameArgs::Values, "System.SaveData.function[%u] not implemented\n", SdlCall{}},  // 111
    {GameLevel::Error, "ostrel", "ostrel_audio", 279, GameArgs::Values, "System.Audio.function[%u] not implemented\n", SdlCall{}},  // 112
    {GameLevel::Error, "ostrel", "ostrel_voice", 287, GameArgs::Values, "System.Voice.function[%u] not implemented\n", SdlCall{}},  // 113
    {GameLevel::Error, "ostrel", "ostrel_display", 295, GameArgs::Values, "System.Display.function[%u] not implemented\n", SdlCall{}},  // 114
    {GameLevel::Error, "ostrel", "ostrel_graphics", 354, GameArgs::Values, "System.Graphics.function[%u] not implemented\n", SdlCall{}},  // 115
    {GameLevel::Error, "ostrel", "ostrel_backlog", 368, GameArgs::Values, "System.Backlog.function[%u] not implemented\n", SdlCall{}},  // 116
    {GameLevel::Error, "selvarinth", "selvarinth_cursor", 368, GameArgs::Values, "System.Cursor.function[%u] not implemented\n", SdlCall{}},  // 117
    {GameLevel::Error, "selvarinth", "vm_anim_param", 388, GameArgs::Values, "Invalid animation stream index: %u:%u\n", SdlCall{}},  // 118
    {GameLevel::Error, "selvarinth", "selvarinth_anim", 401, GameArgs::Values, "System.Anim.function[%u] not implemented\n", SdlCall{}},  // 119
    {GameLevel::Error, "selvarinth", "selvarinth_savedata", 421, GameArgs::Values, "System.SaveData.function[%u] not implemented\n", SdlCall{}},  // 120
    {GameLevel::Error, "selvarinth", "selvarinth_audio", 441, GameArgs::Values, "System.Audio.function[%u] not implemented\n", SdlCall{}},  // 121
    {GameLevel::Error, "selvarinth", "selvarinth_voice", 461, GameArgs::Values, "System.Voice.function[%u] not implemented\n", SdlCall{}},  // 122
    {GameLevel::Error, "selvarinth", "selvarinth_display", 481, GameArgs::Values, "System.Display.function[%u] not implemented\n", SdlCall{}},  // 123
    {GameLevel::Error, "selvarinth", "selvarinth_graphics", 501, GameArgs::Values, "System.Graphics.function[%u] not implemented\n", SdlCall{}},  // 124
    {GameLevel::Error, "selvarinth", "selvarinth_map", 521, GameArgs::Values, "System.Map.function[%u] not implemented\n", SdlCall{}},  // 125
    {GameLevel::Error, "selvarinth", "selvarinth_backlog", 534, GameArgs::Values, "System.Backlog.function[%u] not implemented\n", SdlCall{}},  // 126
    {GameLevel::Error, "selvarinth", "selvarinth_sys_26", 554, GameArgs::None, "System.function[26] not implemented\n", SdlCall{}},  // 127
    {GameLevel::Error, "selvarinth", "util_copy_var4", 554, GameArgs::Values, "Tried to write past end of var4 array: %u+%u\n", SdlCall{}},  // 128
    {GameLevel::Error, "selvarinth", "util_copy_var4", 565, GameArgs::Values, "Tried to read past end of var4 array: %u\n", SdlCall{}},  // 129
    {GameLevel::Sdl, "selvarinth", "util_scroll", 614, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 130
    {GameLevel::Sdl, "selvarinth", "util_scroll", 634, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 131
    {GameLevel::Sdl, "selvarinth", "load_movie_texture", 654, GameArgs::Text, nullptr, SdlCall::CreateTexture},  // 132
    {GameLevel::Sdl, "selvarinth", "load_movie_texture", 667, GameArgs::Text, nullptr, SdlCall::SetTextureBlendMode},  // 133
    {GameLevel::Sdl, "selvarinth", "load_movie_texture", 687, GameArgs::Text, nullptr, SdlCall::UpdateTexture},  // 134
    {GameLevel::Sdl, "selvarinth", "play_ending", 707, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 135
    {GameLevel::Sdl, "selvarinth", "play_ending", 727, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 136
    {GameLevel::Error, "selvarinth2", "glimt2_cursor", 114, GameArgs::Values, "System.Cursor.function[%u] not implemented\n", SdlCall{}},  // 137
    {GameLevel::Error, "selvarinth2", "glimt2_anim", 130, GameArgs::Values, "System.Anim.function[%u] not implemented\n", SdlCall{}},  // 138
    {GameLevel::Error, "selvarinth2", "glimt2_savedata", 141, GameArgs::Values, "System.SaveData.function[%u] not implemented\n", SdlCall{}},  // 139
    {GameLevel::Error, "selvarinth2", "glimt2_audio", 154, GameArgs::Values, "System.Audio.function[%u] not implemented\n", SdlCall{}},  // 140
    {GameLevel::Error, "selvarinth2", "glimt2_voice", 170, GameArgs::Values, "System.Voice.function[%u] not implemented\n", SdlCall{}},  // 141
    {GameLevel::Error, "selvarinth2", "glimt2_palette", 298, GameArgs::Values, "System.Palette.function[%u] not implemented\n", SdlCall{}},  // 142
    {GameLevel::Error, "selvarinth2", "glimt2_graphics", 330, GameArgs::Values, "System.Graphics.function[%u] not implemented\n", SdlCall{}},  // 143
    {GameLevel::Error, "selvarinth2", "glimt2_map", 488, GameArgs::Values, "System.Map.function[%u] not implemented\n", SdlCall{}},  // 144
    {GameLevel::Error, "selvarinth2", "glimt2_backlog", 505, GameArgs::Values, "System.Backlog.function[%u] not implemented\n", SdlCall{}},  // 145
    {GameLevel::Error, "selvarinth2", "glimt2_util_110", 637, GameArgs::Values, "Invalid palette number: %u\n", SdlCall{}},  // 146
    {GameLevel::Error, "dungeon", "dungeon_load_mp3", 499, GameArgs::Values, "Dungeon size too large: %ux%u\n", SdlCall{}},  // 147
    {GameLevel::Error, "dungeon", "dungeon_set_pos", 711, GameArgs::Values, "Invalid position: %u,%u\n", SdlCall{}},  // 148
    {GameLevel::Error, "dungeon", "dungeon_set_pos", 713, GameArgs::Values, "Invalid direction: %d\n", SdlCall{}},  // 149
    {GameLevel::Error, "dungeon", "dungeon_draw_cg", 732, GameArgs::Values, "Invalid wall ID: %u\n", SdlCall{}},  // 150
    {GameLevel::Error, "dungeon", "dungeon_draw_cg", 744, GameArgs::Values, "Invalid wall type: %u\n", SdlCall{}},  // 151
    {GameLevel::Sdl, "dungeon", "dungeon_draw_view", 821, GameArgs::Text, nullptr, SdlCall::FillRect},  // 152
    {GameLevel::Sdl, "dungeon", "dungeon_draw_view", 824, GameArgs::Text, nullptr, SdlCall::LockSurface},  // 153
    {GameLevel::Error, "dungeon", "dungeon_move", 940, GameArgs::Values, "Invalid movement command: %d\n", SdlCall{}},  // 154
    {GameLevel::Error, "brenn/brenn", "brenn_cursor", 136, GameArgs::Values, "System.Cursor.function[%u] not implemented\n", SdlCall{}},  // 155
    {GameLevel::Error, "brenn/brenn", "vm_anim_param", 146, GameArgs::Values, "Invalid animation stream index: %u:%u\n", SdlCall{}},  // 156
    {GameLevel::Error, "brenn/brenn", "brenn_anim", 163, GameArgs::Values, "System.Anim.function[%u] not implemented\n", SdlCall{}},  // 157
    {GameLevel::Error, "brenn/brenn", "brenn_savedata", 183, GameArgs::Values, "System.SaveData.function[%u] not implemented\n", SdlCall{}},  // 158
    {GameLevel::Error, "brenn/brenn", "brenn_audio", 245, GameArgs::Values, "System.Audio.function[%u] not implemented\n", SdlCall{}},  // 159
    {GameLevel::Error, "brenn/brenn", "brenn_display", 303, GameArgs::Values, "System.Display.function[%u] unimplemented\n", SdlCall{}},  // 160
    {GameLevel::Error, "brenn/brenn", "brenn_dungeon", 388, GameArgs::Values, "System.Dungeon.function[%u] not implemented\n", SdlCall{}},  // 161
    {GameLevel::Error, "brenn/brenn", "brenn_item_window", 466, GameArgs::Values, "System.ItemWindow.function[%u] not implemented\n", SdlCall{}},  // 162
    {GameLevel::Sdl, "brenn/brenn", "disable_overlay", 474, GameArgs::Text, nullptr, SdlCall::FillRect},  // 163
    {GameLevel::Error, "brenn/brenn", "brenn_menu", 538, GameArgs::TextValue, "System.%.*s.function[%u] not implemented\n", SdlCall{}},  // 164
    {GameLevel::Sdl, "brenn/brenn", "util_credits_scroll", 748, GameArgs::Text, nullptr, SdlCall::SetColorKey},  // 165
    {GameLevel::Sdl, "brenn/brenn", "util_credits_scroll", 762, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 166
    {GameLevel::Sdl, "brenn/brenn", "util_credits_scroll", 765, GameArgs::Text, nullptr, SdlCall::LockSurface},  // 167
    {GameLevel::Sdl, "brenn/brenn", "util_credits_scroll", 794, GameArgs::Text, nullptr, SdlCall::FillRect},  // 168
    {GameLevel::Sdl, "brenn/brenn", "util_credits_scroll", 801, GameArgs::Text, nullptr, SdlCall::SetColorKey},  // 169
    {GameLevel::Sdl, "brenn/brenn", "brenn_update", 994, GameArgs::Text, nullptr, SdlCall::SetColorKey},  // 170
    {GameLevel::Sdl, "brenn/brenn", "brenn_update", 995, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 171
    {GameLevel::Sdl, "brenn/brenn", "brenn_update", 996, GameArgs::Text, nullptr, SdlCall::SetColorKey},  // 172
    {GameLevel::Sdl, "brenn/item_window", "item_window_create", 51, GameArgs::Text, nullptr, SdlCall::CreateWindow},  // 173
    {GameLevel::Sdl, "brenn/item_window", "item_window_create", 53, GameArgs::Text, nullptr, SdlCall::CreateRenderer},  // 174
    {GameLevel::Sdl, "brenn/item_window", "item_window_create", 54, GameArgs::Text, nullptr, SdlCall::SetRenderDrawColor},  // 175
    {GameLevel::Sdl, "brenn/item_window", "item_window_create", 55, GameArgs::Text, nullptr, SdlCall::RenderSetLogicalSize},  // 176
    {GameLevel::Sdl, "brenn/item_window", "item_window_create", 58, GameArgs::Text, nullptr, SdlCall::CreateTexture},  // 177
    {GameLevel::Sdl, "brenn/item_window", "item_overlay_create", 65, GameArgs::Text, nullptr, SdlCall::FillRect},  // 178
    {GameLevel::Sdl, "brenn/item_window", "item_window_update", 82, GameArgs::Text, nullptr, SdlCall::UpdateTexture},  // 179
    {GameLevel::Sdl, "brenn/item_window", "item_window_update", 83, GameArgs::Text, nullptr, SdlCall::RenderClear},  // 180
    {GameLevel::Sdl, "brenn/item_window", "item_window_update", 84, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 181
    {GameLevel::Sdl, "brenn/item_window", "item_overlay_update", 92, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 182
    {GameLevel::Error, "morivanta", "morivanta_cursor", 112, GameArgs::Values, "System.Cursor.function[%u] not implemented\n", SdlCall{}},  // 183
    {GameLevel::Error, "morivanta", "morivanta_anim", 129, GameArgs::Values, "System.Anim.function[%u] not implemented\n", SdlCall{}},  // 184
    {GameLevel::Error, "morivanta", "morivanta_savedata", 244, GameArgs::Values, "System.SaveData.function[%u] not implemented\n", SdlCall{}},  // 185
    {GameLevel::Error, "morivanta", "morivanta_audio", 258, GameArgs::Values, "System.Audio.function[%u] not implemented\n", SdlCall{}},  // 186
    {GameLevel::Error, "morivanta", "morivanta_voice", 271, GameArgs::Values, "System.Voice.function[%u] not implemented\n", SdlCall{}},  // 187
    {GameLevel::Error, "morivanta", "morivanta_palette", 324, GameArgs::Values, "System.Palette.function[%u] not implemented\n", SdlCall{}},  // 188
    {GameLevel::Error, "morivanta", "morivanta_graphics", 359, GameArgs::Values, "System.Graphics.function[%u] not implemented\n", SdlCall{}},  // 189
    {GameLevel::Error, "morivanta", "morivanta_map", 423, GameArgs::Values, "System.Map.function[%u] not implemented\n", SdlCall{}},  // 190
    {GameLevel::Error, "morivanta", "morivanta_backlog", 440, GameArgs::Values, "System.Backlog.function[%u] not implemented\n", SdlCall{}},  // 191
    {GameLevel::Error, "morivanta", "morivanta_save_palette", 453, GameArgs::Values, "Invalid palette range: %d+%d\n", SdlCall{}},  // 192
    {GameLevel::Sdl, "morivanta", "get_credits_texture", 947, GameArgs::Text, nullptr, SdlCall::CreateRGBSurfaceWithFormat},  // 193
    {GameLevel::Sdl, "morivanta", "get_credits_texture", 957, GameArgs::Text, nullptr, SdlCall::CreateTexture},  // 194
    {GameLevel::Sdl, "morivanta", "get_credits_texture", 958, GameArgs::Text, nullptr, SdlCall::SetTextureBlendMode},  // 195
    {GameLevel::Sdl, "morivanta", "get_credits_texture", 959, GameArgs::Text, nullptr, SdlCall::UpdateTexture},  // 196
    {GameLevel::Sdl, "morivanta", "get_bg_texture", 971, GameArgs::Text, nullptr, SdlCall::CreateRGBSurfaceWithFormat},  // 197
    {GameLevel::Sdl, "morivanta", "get_bg_texture", 976, GameArgs::Text, nullptr, SdlCall::CreateTexture},  // 198
    {GameLevel::Sdl, "morivanta", "get_bg_texture", 977, GameArgs::Text, nullptr, SdlCall::UpdateTexture},  // 199
    {GameLevel::Sdl, "morivanta", "morivanta_ending", 994, GameArgs::Text, nullptr, SdlCall::RenderClear},  // 200
    {GameLevel::Sdl, "morivanta", "morivanta_ending", 995, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 201
    {GameLevel::Sdl, "morivanta", "morivanta_ending", 1001, GameArgs::Text, nullptr, SdlCall::SetTextureAlphaMod},  // 202
    {GameLevel::Sdl, "morivanta", "morivanta_ending", 1002, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 203
    {GameLevel::Sdl, "morivanta", "morivanta_ending", 1011, GameArgs::Text, nullptr, SdlCall::SetTextureAlphaMod},  // 204
    {GameLevel::Sdl, "morivanta", "morivanta_ending", 1012, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 205
    {GameLevel::Sdl, "morivanta", "morivanta_ending", 1019, GameArgs::Text, nullptr, SdlCall::SetTextureAlphaMod},  // 206
    {GameLevel::Sdl, "morivanta", "morivanta_ending", 1020, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 207
    {GameLevel::Error, "map", "map_load_tilemap", 254, GameArgs::Values, "too many tiles in mpx: %ux%u\n", SdlCall{}},  // 208
    {GameLevel::Sdl, "map", "draw_tile", 274, GameArgs::Text, nullptr, SdlCall::LockSurface},  // 209
    {GameLevel::Error, "map", "exec_sprite", 287, GameArgs::Values, "Unimplemented sprite command: %u\nsprite %d\n\tscript_index = %u\n\tscript_ptr = %u\n\tscript_cmd = %u\n\tscript_repetitions = %u\n\n", SdlCall{}},  // 210
    {GameLevel::Error, "tavernoki", "tavernoki_savedata", 106, GameArgs::Values, "System.savedata.function[%u] not implemented\n", SdlCall{}},  // 211
    {GameLevel::Error, "tavernoki", "load_map", 80, GameArgs::Values, "Unexpected map width: %u\n", SdlCall{}},  // 212
    {GameLevel::Error, "tavernoki", "load_map", 100, GameArgs::Values, "Unexpected map height: %u\n", SdlCall{}},  // 213
    {GameLevel::Error, "tavernoki", "util_map_init", 120, GameArgs::Values, "Invalid map pointer: 0x%x\n", SdlCall{}},  // 214
    {GameLevel::Error, "tavernoki", "util_map_init", 140, GameArgs::Values, "Invalid unit pointer: 0x%x\n", SdlCall{}},  // 215
    {GameLevel::Error, "tavernoki", "util_map_init", 160, GameArgs::Values, "Invalid unitpara pointer: 0x%x\n", SdlCall{}},  // 216
    {GameLevel::Error, "tavernoki", "util_map_init", 173, GameArgs::Values, "Invalid chikei pointer: 0x%x\n", SdlCall{}},  // 217
    {GameLevel::Error, "tavernoki", "util_map_init", 193, GameArgs::Values, "Invalid uk2 pointer: 0x%x\n", SdlCall{}},  // 218
    {GameLevel::Error, "tavernoki", "util_map_init", 213, GameArgs::Values, "Invalid uk3 pointer: 0x%x\n", SdlCall{}},  // 219
    {GameLevel::Error, "tavernoki", "util_map", 233, GameArgs::Values, "Util.Map.function[%d] not implemented\n", SdlCall{}},  // 220
    {GameLevel::Sdl, "pallowen/name", "alloc_surface", 289, GameArgs::Text, nullptr, SdlCall::CreateRGBSurfaceWithFormat},  // 221
    {GameLevel::Sdl, "pallowen/name", "alloc_surface", 290, GameArgs::Text, nullptr, SdlCall::FillRect},  // 222
    {GameLevel::Error, "pallowen/name", "update_eye", 84, GameArgs::None, "Failed to find pupil location\n", SdlCall{}},  // 223
    {GameLevel::Sdl, "pallowen/schedule", "blit_parts", 235, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 224
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_draw", 315, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 225
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_draw", 323, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 226
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_init", 333, GameArgs::Text, nullptr, SdlCall::CreateWindow},  // 227
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_init", 335, GameArgs::Text, nullptr, SdlCall::CreateRenderer},  // 228
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_init", 336, GameArgs::Text, nullptr, SdlCall::SetRenderDrawColor},  // 229
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_init", 338, GameArgs::Text, nullptr, SdlCall::RenderSetLogicalSize},  // 230
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_init", 341, GameArgs::Text, nullptr, SdlCall::CreateTexture},  // 231
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_init", 344, GameArgs::Text, nullptr, SdlCall::CreateRGBSurfaceWithFormat},  // 232
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_init", 347, GameArgs::Text, nullptr, SdlCall::CreateRGBSurfaceWithFormat},  // 233
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_init", 350, GameArgs::Text, nullptr, SdlCall::CreateRGBSurfaceWithFormat},  // 234
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_init", 380, GameArgs::Text, nullptr, SdlCall::SetPaletteColors},  // 235
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_init", 383, GameArgs::Text, nullptr, SdlCall::SetColorKey},  // 236
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_update", 445, GameArgs::Text, nullptr, SdlCall::UpdateTexture},  // 237
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_update", 446, GameArgs::Text, nullptr, SdlCall::RenderClear},  // 238
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_update", 447, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 239
    {GameLevel::Sdl, "pallowen/schedule", "draw_current_time_box", 467, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 240
    {GameLevel::Sdl, "pallowen/schedule", "draw_plan_time_box", 480, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 241
    {GameLevel::Sdl, "pallowen/schedule", "clear_current_time_box", 493, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 242
    {GameLevel::Sdl, "pallowen/schedule", "clear_plan_time_box", 506, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 243
    {GameLevel::Error, "pallowen/pallowen", "unprefixed_error", 141, GameArgs::None, "Unprefixed text\n", SdlCall{}},  // 244
    {GameLevel::Error, "pallowen/pallowen", "stmt_load", 154, GameArgs::Values, "Load.function[%u] not implemented\n", SdlCall{}},  // 245
    {GameLevel::Error, "pallowen/pallowen", "stmt_save", 174, GameArgs::Values, "Save.function[%u] not implemented\n", SdlCall{}},  // 246
    {GameLevel::Error, "pallowen/pallowen", "stmt_menuexec", 194, GameArgs::Values, "Invalid menu index: %u\n", SdlCall{}},  // 247
    {GameLevel::Error, "pallowen/pallowen", "load_anim", 214, GameArgs::Text, "Failed to load file: \"%.*s\"\n", SdlCall{}},  // 248
    {GameLevel::Error, "pallowen/pallowen", "stmt_anim", 234, GameArgs::None, "Too few parameters\n", SdlCall{}},  // 249
    {GameLevel::Error, "pallowen/pallowen", "stmt_anim", 254, GameArgs::Values, "Anim.function[%u] not implemented\n", SdlCall{}},  // 250
    {GameLevel::Error, "pallowen/pallowen", "stmt_audio", 274, GameArgs::Values, "Audio.function[%u] not implemented\n", SdlCall{}},  // 251
    {GameLevel::Error, "pallowen/pallowen", "check_time", 287, GameArgs::Values, "Invalid time (bad hour): %u\n", SdlCall{}},  // 252
    {GameLevel::Error, "pallowen/pallowen", "check_time", 307, GameArgs::Values, "Invalid time (bad minute): %u\n", SdlCall{}},  // 253
    {GameLevel::Error, "pallowen/pallowen", "util_plan", 327, GameArgs::Values, "Util.Plan.function[%u] not implemented\n", SdlCall{}},  // 254
    {GameLevel::Error, "pallowen/pallowen", "util_update_schedule", 347, GameArgs::Values, "Invalid location: %u\n", SdlCall{}},  // 255
    {GameLevel::Sdl, "pallowen/pallowen", "copy_surface", 1222, GameArgs::Text, nullptr, SdlCall::CreateRGBSurfaceWithFormat},  // 256
    {GameLevel::Sdl, "pallowen/pallowen", "copy_surface", 1223, GameArgs::Text, nullptr, SdlCall::FillRect},  // 257
    {GameLevel::Sdl, "pallowen/pallowen", "copy_surface", 1224, GameArgs::Text, nullptr, SdlCall::SetPaletteColors},  // 258
    {GameLevel::Sdl, "pallowen/pallowen", "copy_surface", 1225, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 259
    {GameLevel::Sdl, "pallowen/pallowen", "pallowen_zoom", 1256, GameArgs::Text, nullptr, SdlCall::BlitScaled},  // 260
    {GameLevel::Sdl, "pallowen/pallowen", "pallowen_zoom", 1258, GameArgs::Text, nullptr, SdlCall::UpdateTexture},  // 261
    {GameLevel::Sdl, "pallowen/pallowen", "pallowen_zoom", 1259, GameArgs::Text, nullptr, SdlCall::RenderClear},  // 262
    {GameLevel::Sdl, "pallowen/pallowen", "pallowen_zoom", 1260, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 263
    {GameLevel::Sdl, "pallowen/pallowen", "util_scene_viewer_zoom_out", 1282, GameArgs::Text, nullptr, SdlCall::SetPaletteColors},  // 264
    {GameLevel::Sdl, "pallowen/pallowen", "util_scene_viewer_zoom_out", 1290, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 265
    {GameLevel::Sdl, "pallowen/pallowen", "util_scene_viewer_zoom_out", 1298, GameArgs::Text, nullptr, SdlCall::BlitScaled},  // 266
    {GameLevel::Sdl, "pallowen/pallowen", "util_scene_viewer_zoom_out", 1300, GameArgs::Text, nullptr, SdlCall::UpdateTexture},  // 267
    {GameLevel::Sdl, "pallowen/pallowen", "util_scene_viewer_zoom_out", 1301, GameArgs::Text, nullptr, SdlCall::RenderClear},  // 268
    {GameLevel::Sdl, "pallowen/pallowen", "util_scene_viewer_zoom_out", 1302, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 269
    {GameLevel::Sdl, "pallowen/pallowen", "pallowen_cam_event_zoom", 1319, GameArgs::Text, nullptr, SdlCall::RenderClear},  // 270
    {GameLevel::Sdl, "pallowen/pallowen", "pallowen_cam_event_zoom", 1320, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 271
    {GameLevel::Sdl, "pallowen/pallowen", "pallowen_cam_event_zoom", 1321, GameArgs::Text, nullptr, SdlCall::SetRenderDrawColor},  // 272
    {GameLevel::Sdl, "pallowen/pallowen", "pallowen_cam_event_zoom", 1322, GameArgs::Text, nullptr, SdlCall::RenderDrawRect},  // 273
    {GameLevel::Sdl, "pallowen/pallowen", "pallowen_cam_event_zoom", 1323, GameArgs::Text, nullptr, SdlCall::SetRenderDrawColor},  // 274
    {GameLevel::Sdl, "pallowen/status", "blit_parts", 50, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 275
    {GameLevel::Sdl, "pallowen/status", "status_window_update", 122, GameArgs::Text, nullptr, SdlCall::UpdateTexture},  // 276
    {GameLevel::Sdl, "pallowen/status", "status_window_update", 123, GameArgs::Text, nullptr, SdlCall::RenderClear},  // 277
    {GameLevel::Sdl, "pallowen/status", "status_window_update", 124, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 278
    {GameLevel::Sdl, "pallowen/status", "pallowen_status_init", 194, GameArgs::Text, nullptr, SdlCall::CreateWindow},  // 279
    {GameLevel::Sdl, "pallowen/status", "pallowen_status_init", 196, GameArgs::Text, nullptr, SdlCall::CreateRenderer},  // 280
    {GameLevel::Sdl, "pallowen/status", "pallowen_status_init", 197, GameArgs::Text, nullptr, SdlCall::SetRenderDrawColor},  // 281
    {GameLevel::Sdl, "pallowen/status", "pallowen_status_init", 199, GameArgs::Text, nullptr, SdlCall::RenderSetLogicalSize},  // 282
    {GameLevel::Sdl, "pallowen/status", "pallowen_status_init", 202, GameArgs::Text, nullptr, SdlCall::CreateTexture},  // 283
    {GameLevel::Sdl, "pallowen/status", "pallowen_status_init", 205, GameArgs::Text, nullptr, SdlCall::CreateRGBSurfaceWithFormat},  // 284
    {GameLevel::Sdl, "pallowen/status", "pallowen_status_init", 208, GameArgs::Text, nullptr, SdlCall::CreateRGBSurfaceWithFormat},  // 285
    {GameLevel::Sdl, "pallowen/status", "pallowen_status_init", 238, GameArgs::Text, nullptr, SdlCall::SetPaletteColors},  // 286
    {GameLevel::Error, "kz3/vexa", "vexa_anim", 111, GameArgs::Values, "System.Anim.function[%u] not implemented\n", SdlCall{}},  // 287
    {GameLevel::Error, "kz3/vexa", "vexa_savedata", 173, GameArgs::Values, "System.savedata.function[%u] not implemented\n", SdlCall{}},  // 288
    {GameLevel::Error, "kz3/vexa", "vexa_graphics", 303, GameArgs::Values, "System.Image.function[%d] not implemented\n", SdlCall{}},  // 289
    {GameLevel::Error, "kz3/vexa", "util_restore_animation", 450, GameArgs::None, "No saved animation in Util.restore_animation\n", SdlCall{}},  // 290
    {GameLevel::Error, "kz3/vexa", "util_wait_until", 635, GameArgs::None, "procedures 110-111 not defined in Util.wait_until\n", SdlCall{}},  // 291
};

// Lists the kinds of the SDL-level rows above in ascending order, each once, indexed by site: site
// 0 is kind 91, site 13 is 136, and site 103 is 286. The gaps, such as 92 to 96, are module
// errors. A new SDL row needs an entry here and a larger kSdlFailureSiteCount, and adding it
// anywhere but at the end shifts the later site numbers. Sites are read from seven bits, so the
// list cannot grow past 128 entries. An entry that pointed at a row of another level would send
// SDL's error text through that row's own format.
const uint16_t kSdlSiteKinds[kSdlFailureSiteCount] = {
    91, 97, 98, 99, 100, 102, 107, 130, 131, 132, 133, 134, 135,
    136, 152, 153, 163, 165, 166, 167, 168, 169, 170, 171, 172, 173,
    174, 175, 176, 177, 178, 179, 180, 181, 182, 193, 194, 195, 196,
    197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207, 209, 221,
    222, 224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235,
    236, 237, 238, 239, 240, 241, 242, 243, 256, 257, 258, 259, 260,
    261, 262, 263, 264, 265, 266, 267, 268, 269, 270, 271, 272, 273,
    274, 275, 276, 277, 278, 279, 280, 281, 282, 283, 284, 285, 286,
};

}  // namespace kz3
