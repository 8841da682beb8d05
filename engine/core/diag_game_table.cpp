// core/diag_game_table.cpp: the game diagnostic catalogue's kinds as constant
// data: level, source location, argument shape and message (or the SDL call
// of an SDL failure), and the kinds of the SDL failure sites in site order.
#include "core/diag_game_table.h"

namespace kz3 {

const GameKind kGameKinds[kGameDiagKindCount] = {
    {GameLevel::Warning, "nelvista", "render_text", 40, GameArgs::Values, "Invalid character: %04x\n", SdlCall{}},  // 0
    {GameLevel::Warning, "nelvista", "render_text_select", 60, GameArgs::Values, "Invalid SELECT font index: %d\n", SdlCall{}},  // 1
    {GameLevel::Warning, "nelvista", "nelvista_cursor", 80, GameArgs::Values, "Invalid cursor number: %u\n", SdlCall{}},  // 2
    {GameLevel::Warning, "nelvista", "nelvista_cursor", 100, GameArgs::Values, "System.Cursor.function[%u] not implemented\n", SdlCall{}},  // 3
    {GameLevel::Warning, "nelvista", "nelvista_anim", 120, GameArgs::Values, "System.Anim.function[%u] not implemented\n", SdlCall{}},  // 4
    {GameLevel::Warning, "nelvista", "nelvista_load_heap", 140, GameArgs::Values, "Invalid heap load: %d+%d\n", SdlCall{}},  // 5
    {GameLevel::Warning, "nelvista", "nelvista_save_heap", 160, GameArgs::Values, "Invalid heap save: %d+%d\n", SdlCall{}},  // 6
    {GameLevel::Warning, "nelvista", "nelvista_voice", 173, GameArgs::Values, "System.Voice(sub).function[%u] not implemented\n", SdlCall{}},  // 7
    {GameLevel::Warning, "nelvista", "nelvista_voice", 193, GameArgs::Values, "System.Voice.function[%u] not implemented\n", SdlCall{}},  // 8
    {GameLevel::Warning, "nelvista", "nelvista_backlog", 213, GameArgs::Values, "System.Backlog.function[%u] not implemented\n", SdlCall{}},  // 9
    {GameLevel::Warning, "nelvista", "sys_22", 233, GameArgs::Values, "System.function[22].function[%u] not implemented\n", SdlCall{}},  // 10
    {GameLevel::Warning, "nelvista", "sys_ime_get_text", 253, GameArgs::None, "Output buffer is not null-terminated\n", SdlCall{}},  // 11
    {GameLevel::Warning, "nelvista", "util_location_zoom", 273, GameArgs::Values, "Invalid location index: %u:%u\n", SdlCall{}},  // 12
    {GameLevel::Warning, "nelvista", "util_save_voice", 293, GameArgs::None, "Util.save_voice not implemented\n", SdlCall{}},  // 13
    {GameLevel::Warning, "nelvista", "util_scroll", 306, GameArgs::Values, "Invalid end argument to Util.scroll: %d\n", SdlCall{}},  // 14
    {GameLevel::Warning, "nelvista", "util_15", 326, GameArgs::None, "Util.function[15] not implemented\n", SdlCall{}},  // 15
    {GameLevel::Warning, "ostrel", "ostrel_load_heap", 42, GameArgs::Values, "Invalid heap load: %d+%d\n", SdlCall{}},  // 16
    {GameLevel::Warning, "ostrel", "ostrel_save_heap", 62, GameArgs::Values, "Invalid heap save: %d+%d\n", SdlCall{}},  // 17
    {GameLevel::Warning, "ostrel", "ostrel_audio", 82, GameArgs::Values, "Invalid SE channel: %u\n", SdlCall{}},  // 18
    {GameLevel::Warning, "ostrel", "ostrel_overlay", 102, GameArgs::Values, "System.Overlay.function[%u] not implemented\n", SdlCall{}},  // 19
    {GameLevel::Warning, "ostrel", "ostrel_set_volume", 122, GameArgs::Values, "Invalid volume: %d\n", SdlCall{}},  // 20
    {GameLevel::Warning, "morivanta", "morivanta_timer_wait", 40, GameArgs::None, "Util.timer_wait called with t > 20s\n", SdlCall{}},  // 21
    {GameLevel::Warning, "tavernoki", "tavernoki_set_speaker", 41, GameArgs::Values, "Unexpected color index: %u\n", SdlCall{}},  // 22
    {GameLevel::Warning, "vexa", "vexa_anim", 42, GameArgs::None, "System.Anim.function[4] not implemented\n", SdlCall{}},  // 23
    {GameLevel::Warning, "vexa", "sys_22", 62, GameArgs::None, "System.function[22] not implemented\n", SdlCall{}},  // 24
    {GameLevel::Warning, "vexa", "generate_frame", 82, GameArgs::Values, "Unexpected color: %u\n", SdlCall{}},  // 25
    {GameLevel::Warning, "vexa", "generate_reflector_frames", 102, GameArgs::None, "Failed to decode CG: MAPORB.GP8\n", SdlCall{}},  // 26
    {GameLevel::Warning, "vexa", "generate_reflector_frames", 122, GameArgs::None, "Unexpected dimensions for CG: MAPORB.GP8\n", SdlCall{}},  // 27
    {GameLevel::Warning, "selvarinth", "selvarinth_audio_se_play_sync", 40, GameArgs::Values, "Invalid SE channel: %u\n", SdlCall{}},  // 28
    {GameLevel::Warning, "selvarinth", "selvarinth_graphics_blend_to", 60, GameArgs::None, "Unexpected parameters to System.Graphics.blend_to\n", SdlCall{}},  // 29
    {GameLevel::Warning, "selvarinth", "selvarinth_sys_25", 80, GameArgs::Values, "System.function[25].function[%u] not implemented\n", SdlCall{}},  // 30
    {GameLevel::Warning, "selvarinth", "util_copy_var4", 100, GameArgs::Values, "Tried to read past the end of parameter list (%u/%u)\n", SdlCall{}},  // 31
    {GameLevel::Warning, "selvarinth", "util_scroll", 120, GameArgs::None, "Unexpected parameters to Util.scroll\n", SdlCall{}},  // 32
    {GameLevel::Warning, "selvarinth", "util_IME_enable", 140, GameArgs::None, "Util.IME_enable not implemented\n", SdlCall{}},  // 33
    {GameLevel::Warning, "selvarinth", "util_IME_disable", 160, GameArgs::None, "Util.IME_disable not implemented\n", SdlCall{}},  // 34
    {GameLevel::Warning, "selvarinth", "load_movie_texture", 173, GameArgs::Text, "Failed to open %.*s\n", SdlCall{}},  // 35
    {GameLevel::Warning, "selvarinth", "load_movie_texture", 193, GameArgs::Text, "Failed to decode CG \"%.*s\"\n", SdlCall{}},  // 36
    {GameLevel::Warning, "selvarinth", "util_movie_load", 213, GameArgs::None, "Failed to open archive: STREAM.DAT\n", SdlCall{}},  // 37
    {GameLevel::Warning, "selvarinth", "util_movie_load", 233, GameArgs::Text, "Failed to open video file: %.*s\n", SdlCall{}},  // 38
    {GameLevel::Warning, "selvarinth", "util_movie_load", 253, GameArgs::Text, "Failed to open audio file: %.*s\n", SdlCall{}},  // 39
    {GameLevel::Warning, "selvarinth", "util_movie_load", 273, GameArgs::None, "Failed to load movie\n", SdlCall{}},  // 40
    {GameLevel::Warning, "selvarinth", "util_movie_play", 293, GameArgs::None, "No movie loaded\n", SdlCall{}},  // 41
    {GameLevel::Warning, "selvarinth", "util_movie_play", 306, GameArgs::None, "Failed to copy final video frame\n", SdlCall{}},  // 42
    {GameLevel::Warning, "selvarinth", "util_movie_load", 326, GameArgs::None, "movie not supported (built without ffmpeg)\n", SdlCall{}},  // 43
    {GameLevel::Warning, "selvarinth", "util_movie_play", 346, GameArgs::None, "movie not supported (built without ffmpeg)\n", SdlCall{}},  // 44
    {GameLevel::Warning, "selvarinth2", "glimt2_save_palette", 43, GameArgs::None, "Invalid range in restore_palette\n", SdlCall{}},  // 45
    {GameLevel::Warning, "selvarinth2", "glimt2_load_end_sepia_palette", 63, GameArgs::None, "Invalid palette number\n", SdlCall{}},  // 46
    {GameLevel::Warning, "selvarinth2", "glimt2_load_end_color_palette", 83, GameArgs::None, "Invalid palette number\n", SdlCall{}},  // 47
    {GameLevel::Warning, "brenn/brenn", "cursor_no", 46, GameArgs::Values, "Invalid cursor number: %u\n", SdlCall{}},  // 48
    {GameLevel::Warning, "brenn/brenn", "brenn_voice", 59, GameArgs::Values, "System.Voice.function[%u] not implemented\n", SdlCall{}},  // 49
    {GameLevel::Warning, "brenn/brenn", "brenn_dungeon", 79, GameArgs::None, "System.Dungeon.function[8] not implemented\n", SdlCall{}},  // 50
    {GameLevel::Warning, "brenn/brenn", "item_window_10", 99, GameArgs::None, "ItemWindow.function[10] not implemented\n", SdlCall{}},  // 51
    {GameLevel::Warning, "brenn/brenn", "brenn_overlay", 119, GameArgs::Values, "System.function[23].function[%u] not implemented\n", SdlCall{}},  // 52
    {GameLevel::Warning, "brenn/brenn", "brenn_message", 139, GameArgs::Values, "System.function[27].function[%u] not implemented\n", SdlCall{}},  // 53
    {GameLevel::Warning, "brenn/brenn", "util_bad_end_prepare", 159, GameArgs::Text, "Failed to load CG: %.*s\n", SdlCall{}},  // 54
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
    {GameLevel::Error, "nelvista", "vm_anim_param", 364, GameArgs::Values, "Invalid animation stream index: %u:%u\n", SdlCall{}},  // 92
    {GameLevel::Error, "nelvista", "nelvista_savedata", 384, GameArgs::Values, "System.SaveData.function[%u] not implemented\n", SdlCall{}},  // 93
    {GameLevel::Error, "nelvista", "nelvista_audio", 404, GameArgs::Values, "System.Audio.function[%u] not implemented\n", SdlCall{}},  // 94
    {GameLevel::Error, "nelvista", "nelvista_display", 424, GameArgs::Values, "System.Display.function[%u] not implemented\n", SdlCall{}},  // 95
    {GameLevel::Error, "nelvista", "nelvista_graphics", 444, GameArgs::Values, "System.Graphics.function[%u] not implemented\n", SdlCall{}},  // 96
    {GameLevel::Sdl, "nelvista", "update_text", 464, GameArgs::Text, nullptr, SdlCall::LockSurface},  // 97
    {GameLevel::Sdl, "nelvista", "update_text", 477, GameArgs::Text, nullptr, SdlCall::LockSurface},  // 98
    {GameLevel::Sdl, "nelvista", "update_text", 497, GameArgs::Text, nullptr, SdlCall::FillRect},  // 99
    {GameLevel::Sdl, "nelvista", "clear_text", 517, GameArgs::Text, nullptr, SdlCall::FillRect},  // 100
    {GameLevel::Error, "nelvista", "sys_ime_get_text", 537, GameArgs::None, "Invalid output buffer for System.IME.get_string\n", SdlCall{}},  // 101
    {GameLevel::Sdl, "nelvista", "util_shift_screen", 557, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 102
    {GameLevel::Error, "nelvista", "util_strcpy", 577, GameArgs::None, "Invalid destination for strcpy\n", SdlCall{}},  // 103
    {GameLevel::Error, "nelvista", "util_strcpy2", 597, GameArgs::None, "Invalid source for strcpy2\n", SdlCall{}},  // 104
    {GameLevel::Error, "nelvista", "util_strcpy2", 610, GameArgs::None, "Invalid destination for strcpy2\n", SdlCall{}},  // 105
    {GameLevel::Error, "nelvista", "util_location_index", 630, GameArgs::None, "Invalid cstring parameter\n", SdlCall{}},  // 106
    {GameLevel::Sdl, "nelvista", "util_scroll", 650, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 107
    {GameLevel::Error, "ostrel", "ostrel_cursor", 138, GameArgs::Values, "System.Cursor.function[%u] not implemented\n", SdlCall{}},  // 108
    {GameLevel::Error, "ostrel", "vm_anim_param", 158, GameArgs::Values, "Invalid animation stream index: %u:%u\n", SdlCall{}},  // 109
    {GameLevel::Error, "ostrel", "ostrel_anim", 178, GameArgs::Values, "System.Anim.function[%u] not implemented\n", SdlCall{}},  // 110
    {GameLevel::Error, "ostrel", "ostrel_savedata", 198, GameArgs::Values, "System.SaveData.function[%u] not implemented\n", SdlCall{}},  // 111
    {GameLevel::Error, "ostrel", "ostrel_audio", 211, GameArgs::Values, "System.Audio.function[%u] not implemented\n", SdlCall{}},  // 112
    {GameLevel::Error, "ostrel", "ostrel_voice", 231, GameArgs::Values, "System.Voice.function[%u] not implemented\n", SdlCall{}},  // 113
    {GameLevel::Error, "ostrel", "ostrel_display", 251, GameArgs::Values, "System.Display.function[%u] not implemented\n", SdlCall{}},  // 114
    {GameLevel::Error, "ostrel", "ostrel_graphics", 271, GameArgs::Values, "System.Graphics.function[%u] not implemented\n", SdlCall{}},  // 115
    {GameLevel::Error, "ostrel", "ostrel_backlog", 291, GameArgs::Values, "System.Backlog.function[%u] not implemented\n", SdlCall{}},  // 116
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
    {GameLevel::Error, "selvarinth", "util_copy_var4", 574, GameArgs::Values, "Tried to write past end of var4 array: %u+%u\n", SdlCall{}},  // 128
    {GameLevel::Error, "selvarinth", "util_copy_var4", 594, GameArgs::Values, "Tried to read past end of var4 array: %u\n", SdlCall{}},  // 129
    {GameLevel::Sdl, "selvarinth", "util_scroll", 614, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 130
    {GameLevel::Sdl, "selvarinth", "util_scroll", 634, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 131
    {GameLevel::Sdl, "selvarinth", "load_movie_texture", 654, GameArgs::Text, nullptr, SdlCall::CreateTexture},  // 132
    {GameLevel::Sdl, "selvarinth", "load_movie_texture", 667, GameArgs::Text, nullptr, SdlCall::SetTextureBlendMode},  // 133
    {GameLevel::Sdl, "selvarinth", "load_movie_texture", 687, GameArgs::Text, nullptr, SdlCall::UpdateTexture},  // 134
    {GameLevel::Sdl, "selvarinth", "play_ending", 707, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 135
    {GameLevel::Sdl, "selvarinth", "play_ending", 727, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 136
    {GameLevel::Error, "selvarinth2", "glimt2_cursor", 101, GameArgs::Values, "System.Cursor.function[%u] not implemented\n", SdlCall{}},  // 137
    {GameLevel::Error, "selvarinth2", "glimt2_anim", 121, GameArgs::Values, "System.Anim.function[%u] not implemented\n", SdlCall{}},  // 138
    {GameLevel::Error, "selvarinth2", "glimt2_savedata", 141, GameArgs::Values, "System.SaveData.function[%u] not implemented\n", SdlCall{}},  // 139
    {GameLevel::Error, "selvarinth2", "glimt2_audio", 154, GameArgs::Values, "System.Audio.function[%u] not implemented\n", SdlCall{}},  // 140
    {GameLevel::Error, "selvarinth2", "glimt2_voice", 174, GameArgs::Values, "System.Voice.function[%u] not implemented\n", SdlCall{}},  // 141
    {GameLevel::Error, "selvarinth2", "glimt2_palette", 194, GameArgs::Values, "System.Palette.function[%u] not implemented\n", SdlCall{}},  // 142
    {GameLevel::Error, "selvarinth2", "glimt2_graphics", 214, GameArgs::Values, "System.Graphics.function[%u] not implemented\n", SdlCall{}},  // 143
    {GameLevel::Error, "selvarinth2", "glimt2_map", 234, GameArgs::Values, "System.Map.function[%u] not implemented\n", SdlCall{}},  // 144
    {GameLevel::Error, "selvarinth2", "glimt2_backlog", 254, GameArgs::Values, "System.Backlog.function[%u] not implemented\n", SdlCall{}},  // 145
    {GameLevel::Error, "selvarinth2", "glimt2_util_110", 274, GameArgs::Values, "Invalid palette number: %u\n", SdlCall{}},  // 146
    {GameLevel::Error, "dungeon", "dungeon_load_mp3", 40, GameArgs::Values, "Dungeon size too large: %ux%u\n", SdlCall{}},  // 147
    {GameLevel::Error, "dungeon", "dungeon_set_pos", 60, GameArgs::Values, "Invalid position: %u,%u\n", SdlCall{}},  // 148
    {GameLevel::Error, "dungeon", "dungeon_set_pos", 80, GameArgs::Values, "Invalid direction: %d\n", SdlCall{}},  // 149
    {GameLevel::Error, "dungeon", "dungeon_draw_cg", 100, GameArgs::Values, "Invalid wall ID: %u\n", SdlCall{}},  // 150
    {GameLevel::Error, "dungeon", "dungeon_draw_cg", 120, GameArgs::Values, "Invalid wall type: %u\n", SdlCall{}},  // 151
    {GameLevel::Sdl, "dungeon", "dungeon_draw_view", 140, GameArgs::Text, nullptr, SdlCall::FillRect},  // 152
    {GameLevel::Sdl, "dungeon", "dungeon_draw_view", 160, GameArgs::Text, nullptr, SdlCall::LockSurface},  // 153
    {GameLevel::Error, "dungeon", "dungeon_move", 173, GameArgs::Values, "Invalid movement command: %d\n", SdlCall{}},  // 154
    {GameLevel::Error, "brenn/brenn", "brenn_cursor", 174, GameArgs::Values, "System.Cursor.function[%u] not implemented\n", SdlCall{}},  // 155
    {GameLevel::Error, "brenn/brenn", "vm_anim_param", 194, GameArgs::Values, "Invalid animation stream index: %u:%u\n", SdlCall{}},  // 156
    {GameLevel::Error, "brenn/brenn", "brenn_anim", 214, GameArgs::Values, "System.Anim.function[%u] not implemented\n", SdlCall{}},  // 157
    {GameLevel::Error, "brenn/brenn", "brenn_savedata", 234, GameArgs::Values, "System.SaveData.function[%u] not implemented\n", SdlCall{}},  // 158
    {GameLevel::Error, "brenn/brenn", "brenn_audio", 254, GameArgs::Values, "System.Audio.function[%u] not implemented\n", SdlCall{}},  // 159
    {GameLevel::Error, "brenn/brenn", "brenn_display", 274, GameArgs::Values, "System.Display.function[%u] unimplemented\n", SdlCall{}},  // 160
    {GameLevel::Error, "brenn/brenn", "brenn_dungeon", 287, GameArgs::Values, "System.Dungeon.function[%u] not implemented\n", SdlCall{}},  // 161
    {GameLevel::Error, "brenn/brenn", "brenn_item_window", 307, GameArgs::Values, "System.ItemWindow.function[%u] not implemented\n", SdlCall{}},  // 162
    {GameLevel::Sdl, "brenn/brenn", "disable_overlay", 327, GameArgs::Text, nullptr, SdlCall::FillRect},  // 163
    {GameLevel::Error, "brenn/brenn", "brenn_menu", 347, GameArgs::TextValue, "System.%.*s.function[%u] not implemented\n", SdlCall{}},  // 164
    {GameLevel::Sdl, "brenn/brenn", "util_credits_scroll", 367, GameArgs::Text, nullptr, SdlCall::SetColorKey},  // 165
    {GameLevel::Sdl, "brenn/brenn", "util_credits_scroll", 387, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 166
    {GameLevel::Sdl, "brenn/brenn", "util_credits_scroll", 407, GameArgs::Text, nullptr, SdlCall::LockSurface},  // 167
    {GameLevel::Sdl, "brenn/brenn", "util_credits_scroll", 420, GameArgs::Text, nullptr, SdlCall::FillRect},  // 168
    {GameLevel::Sdl, "brenn/brenn", "util_credits_scroll", 440, GameArgs::Text, nullptr, SdlCall::SetColorKey},  // 169
    {GameLevel::Sdl, "brenn/brenn", "brenn_update", 460, GameArgs::Text, nullptr, SdlCall::SetColorKey},  // 170
    {GameLevel::Sdl, "brenn/brenn", "brenn_update", 480, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 171
    {GameLevel::Sdl, "brenn/brenn", "brenn_update", 500, GameArgs::Text, nullptr, SdlCall::SetColorKey},  // 172
    {GameLevel::Sdl, "brenn/item_window", "item_window_create", 45, GameArgs::Text, nullptr, SdlCall::CreateWindow},  // 173
    {GameLevel::Sdl, "brenn/item_window", "item_window_create", 65, GameArgs::Text, nullptr, SdlCall::CreateRenderer},  // 174
    {GameLevel::Sdl, "brenn/item_window", "item_window_create", 78, GameArgs::Text, nullptr, SdlCall::SetRenderDrawColor},  // 175
    {GameLevel::Sdl, "brenn/item_window", "item_window_create", 98, GameArgs::Text, nullptr, SdlCall::RenderSetLogicalSize},  // 176
    {GameLevel::Sdl, "brenn/item_window", "item_window_create", 118, GameArgs::Text, nullptr, SdlCall::CreateTexture},  // 177
    {GameLevel::Sdl, "brenn/item_window", "item_overlay_create", 138, GameArgs::Text, nullptr, SdlCall::FillRect},  // 178
    {GameLevel::Sdl, "brenn/item_window", "item_window_update", 158, GameArgs::Text, nullptr, SdlCall::UpdateTexture},  // 179
    {GameLevel::Sdl, "brenn/item_window", "item_window_update", 178, GameArgs::Text, nullptr, SdlCall::RenderClear},  // 180
    {GameLevel::Sdl, "brenn/item_window", "item_window_update", 198, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 181
    {GameLevel::Sdl, "brenn/item_window", "item_overlay_update", 211, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 182
    {GameLevel::Error, "morivanta", "morivanta_cursor", 60, GameArgs::Values, "System.Cursor.function[%u] not implemented\n", SdlCall{}},  // 183
    {GameLevel::Error, "morivanta", "morivanta_anim", 80, GameArgs::Values, "System.Anim.function[%u] not implemented\n", SdlCall{}},  // 184
    {GameLevel::Error, "morivanta", "morivanta_savedata", 100, GameArgs::Values, "System.SaveData.function[%u] not implemented\n", SdlCall{}},  // 185
    {GameLevel::Error, "morivanta", "morivanta_audio", 120, GameArgs::Values, "System.Audio.function[%u] not implemented\n", SdlCall{}},  // 186
    {GameLevel::Error, "morivanta", "morivanta_voice", 140, GameArgs::Values, "System.Voice.function[%u] not implemented\n", SdlCall{}},  // 187
    {GameLevel::Error, "morivanta", "morivanta_palette", 160, GameArgs::Values, "System.Palette.function[%u] not implemented\n", SdlCall{}},  // 188
    {GameLevel::Error, "morivanta", "morivanta_graphics", 173, GameArgs::Values, "System.Graphics.function[%u] not implemented\n", SdlCall{}},  // 189
    {GameLevel::Error, "morivanta", "morivanta_map", 193, GameArgs::Values, "System.Map.function[%u] not implemented\n", SdlCall{}},  // 190
    {GameLevel::Error, "morivanta", "morivanta_backlog", 213, GameArgs::Values, "System.Backlog.function[%u] not implemented\n", SdlCall{}},  // 191
    {GameLevel::Error, "morivanta", "morivanta_save_palette", 233, GameArgs::Values, "Invalid palette range: %d+%d\n", SdlCall{}},  // 192
    {GameLevel::Sdl, "morivanta", "get_credits_texture", 253, GameArgs::Text, nullptr, SdlCall::CreateRGBSurfaceWithFormat},  // 193
    {GameLevel::Sdl, "morivanta", "get_credits_texture", 273, GameArgs::Text, nullptr, SdlCall::CreateTexture},  // 194
    {GameLevel::Sdl, "morivanta", "get_credits_texture", 293, GameArgs::Text, nullptr, SdlCall::SetTextureBlendMode},  // 195
    {GameLevel::Sdl, "morivanta", "get_credits_texture", 306, GameArgs::Text, nullptr, SdlCall::UpdateTexture},  // 196
    {GameLevel::Sdl, "morivanta", "get_bg_texture", 326, GameArgs::Text, nullptr, SdlCall::CreateRGBSurfaceWithFormat},  // 197
    {GameLevel::Sdl, "morivanta", "get_bg_texture", 346, GameArgs::Text, nullptr, SdlCall::CreateTexture},  // 198
    {GameLevel::Sdl, "morivanta", "get_bg_texture", 366, GameArgs::Text, nullptr, SdlCall::UpdateTexture},  // 199
    {GameLevel::Sdl, "morivanta", "morivanta_ending", 386, GameArgs::Text, nullptr, SdlCall::RenderClear},  // 200
    {GameLevel::Sdl, "morivanta", "morivanta_ending", 406, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 201
    {GameLevel::Sdl, "morivanta", "morivanta_ending", 426, GameArgs::Text, nullptr, SdlCall::SetTextureAlphaMod},  // 202
    {GameLevel::Sdl, "morivanta", "morivanta_ending", 439, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 203
    {GameLevel::Sdl, "morivanta", "morivanta_ending", 459, GameArgs::Text, nullptr, SdlCall::SetTextureAlphaMod},  // 204
    {GameLevel::Sdl, "morivanta", "morivanta_ending", 479, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 205
    {GameLevel::Sdl, "morivanta", "morivanta_ending", 499, GameArgs::Text, nullptr, SdlCall::SetTextureAlphaMod},  // 206
    {GameLevel::Sdl, "morivanta", "morivanta_ending", 519, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 207
    {GameLevel::Error, "map", "map_load_tilemap", 254, GameArgs::Values, "too many tiles in mpx: %ux%u\n", SdlCall{}},  // 208
    {GameLevel::Sdl, "map", "draw_tile", 274, GameArgs::Text, nullptr, SdlCall::LockSurface},  // 209
    {GameLevel::Error, "map", "exec_sprite", 287, GameArgs::Values, "Unimplemented sprite command: %u\nsprite %d\n\tscript_index = %u\n\tscript_ptr = %u\n\tscript_cmd = %u\n\tscript_repetitions = %u\n\n", SdlCall{}},  // 210
    {GameLevel::Error, "tavernoki", "tavernoki_savedata", 60, GameArgs::Values, "System.savedata.function[%u] not implemented\n", SdlCall{}},  // 211
    {GameLevel::Error, "tavernoki", "load_map", 80, GameArgs::Values, "Unexpected map width: %u\n", SdlCall{}},  // 212
    {GameLevel::Error, "tavernoki", "load_map", 100, GameArgs::Values, "Unexpected map height: %u\n", SdlCall{}},  // 213
    {GameLevel::Error, "tavernoki", "util_map_init", 120, GameArgs::Values, "Invalid map pointer: 0x%x\n", SdlCall{}},  // 214
    {GameLevel::Error, "tavernoki", "util_map_init", 140, GameArgs::Values, "Invalid unit pointer: 0x%x\n", SdlCall{}},  // 215
    {GameLevel::Error, "tavernoki", "util_map_init", 160, GameArgs::Values, "Invalid unitpara pointer: 0x%x\n", SdlCall{}},  // 216
    {GameLevel::Error, "tavernoki", "util_map_init", 173, GameArgs::Values, "Invalid chikei pointer: 0x%x\n", SdlCall{}},  // 217
    {GameLevel::Error, "tavernoki", "util_map_init", 193, GameArgs::Values, "Invalid uk2 pointer: 0x%x\n", SdlCall{}},  // 218
    {GameLevel::Error, "tavernoki", "util_map_init", 213, GameArgs::Values, "Invalid uk3 pointer: 0x%x\n", SdlCall{}},  // 219
    {GameLevel::Error, "tavernoki", "util_map", 233, GameArgs::Values, "Util.Map.function[%d] not implemented\n", SdlCall{}},  // 220
    {GameLevel::Sdl, "pallowen/name", "alloc_surface", 44, GameArgs::Text, nullptr, SdlCall::CreateRGBSurfaceWithFormat},  // 221
    {GameLevel::Sdl, "pallowen/name", "alloc_surface", 64, GameArgs::Text, nullptr, SdlCall::FillRect},  // 222
    {GameLevel::Error, "pallowen/name", "update_eye", 84, GameArgs::None, "Failed to find pupil location\n", SdlCall{}},  // 223
    {GameLevel::Sdl, "pallowen/schedule", "blit_parts", 135, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 224
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_draw", 155, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 225
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_draw", 175, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 226
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_init", 195, GameArgs::Text, nullptr, SdlCall::CreateWindow},  // 227
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_init", 215, GameArgs::Text, nullptr, SdlCall::CreateRenderer},  // 228
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_init", 235, GameArgs::Text, nullptr, SdlCall::SetRenderDrawColor},  // 229
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_init", 255, GameArgs::Text, nullptr, SdlCall::RenderSetLogicalSize},  // 230
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_init", 268, GameArgs::Text, nullptr, SdlCall::CreateTexture},  // 231
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_init", 288, GameArgs::Text, nullptr, SdlCall::CreateRGBSurfaceWithFormat},  // 232
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_init", 308, GameArgs::Text, nullptr, SdlCall::CreateRGBSurfaceWithFormat},  // 233
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_init", 328, GameArgs::Text, nullptr, SdlCall::CreateRGBSurfaceWithFormat},  // 234
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_init", 348, GameArgs::Text, nullptr, SdlCall::SetPaletteColors},  // 235
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_init", 368, GameArgs::Text, nullptr, SdlCall::SetColorKey},  // 236
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_update", 388, GameArgs::Text, nullptr, SdlCall::UpdateTexture},  // 237
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_update", 401, GameArgs::Text, nullptr, SdlCall::RenderClear},  // 238
    {GameLevel::Sdl, "pallowen/schedule", "schedule_window_update", 421, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 239
    {GameLevel::Sdl, "pallowen/schedule", "draw_current_time_box", 441, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 240
    {GameLevel::Sdl, "pallowen/schedule", "draw_plan_time_box", 461, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 241
    {GameLevel::Sdl, "pallowen/schedule", "clear_current_time_box", 481, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 242
    {GameLevel::Sdl, "pallowen/schedule", "clear_plan_time_box", 501, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 243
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
    {GameLevel::Sdl, "pallowen/pallowen", "copy_surface", 367, GameArgs::Text, nullptr, SdlCall::CreateRGBSurfaceWithFormat},  // 256
    {GameLevel::Sdl, "pallowen/pallowen", "copy_surface", 387, GameArgs::Text, nullptr, SdlCall::FillRect},  // 257
    {GameLevel::Sdl, "pallowen/pallowen", "copy_surface", 407, GameArgs::Text, nullptr, SdlCall::SetPaletteColors},  // 258
    {GameLevel::Sdl, "pallowen/pallowen", "copy_surface", 420, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 259
    {GameLevel::Sdl, "pallowen/pallowen", "pallowen_zoom", 440, GameArgs::Text, nullptr, SdlCall::BlitScaled},  // 260
    {GameLevel::Sdl, "pallowen/pallowen", "pallowen_zoom", 460, GameArgs::Text, nullptr, SdlCall::UpdateTexture},  // 261
    {GameLevel::Sdl, "pallowen/pallowen", "pallowen_zoom", 480, GameArgs::Text, nullptr, SdlCall::RenderClear},  // 262
    {GameLevel::Sdl, "pallowen/pallowen", "pallowen_zoom", 500, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 263
    {GameLevel::Sdl, "pallowen/pallowen", "util_scene_viewer_zoom_out", 520, GameArgs::Text, nullptr, SdlCall::SetPaletteColors},  // 264
    {GameLevel::Sdl, "pallowen/pallowen", "util_scene_viewer_zoom_out", 540, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 265
    {GameLevel::Sdl, "pallowen/pallowen", "util_scene_viewer_zoom_out", 553, GameArgs::Text, nullptr, SdlCall::BlitScaled},  // 266
    {GameLevel::Sdl, "pallowen/pallowen", "util_scene_viewer_zoom_out", 573, GameArgs::Text, nullptr, SdlCall::UpdateTexture},  // 267
    {GameLevel::Sdl, "pallowen/pallowen", "util_scene_viewer_zoom_out", 593, GameArgs::Text, nullptr, SdlCall::RenderClear},  // 268
    {GameLevel::Sdl, "pallowen/pallowen", "util_scene_viewer_zoom_out", 613, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 269
    {GameLevel::Sdl, "pallowen/pallowen", "pallowen_cam_event_zoom", 633, GameArgs::Text, nullptr, SdlCall::RenderClear},  // 270
    {GameLevel::Sdl, "pallowen/pallowen", "pallowen_cam_event_zoom", 653, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 271
    {GameLevel::Sdl, "pallowen/pallowen", "pallowen_cam_event_zoom", 673, GameArgs::Text, nullptr, SdlCall::SetRenderDrawColor},  // 272
    {GameLevel::Sdl, "pallowen/pallowen", "pallowen_cam_event_zoom", 686, GameArgs::Text, nullptr, SdlCall::RenderDrawRect},  // 273
    {GameLevel::Sdl, "pallowen/pallowen", "pallowen_cam_event_zoom", 706, GameArgs::Text, nullptr, SdlCall::SetRenderDrawColor},  // 274
    {GameLevel::Sdl, "pallowen/status", "blit_parts", 61, GameArgs::Text, nullptr, SdlCall::BlitSurface},  // 275
    {GameLevel::Sdl, "pallowen/status", "status_window_update", 81, GameArgs::Text, nullptr, SdlCall::UpdateTexture},  // 276
    {GameLevel::Sdl, "pallowen/status", "status_window_update", 101, GameArgs::Text, nullptr, SdlCall::RenderClear},  // 277
    {GameLevel::Sdl, "pallowen/status", "status_window_update", 121, GameArgs::Text, nullptr, SdlCall::RenderCopy},  // 278
    {GameLevel::Sdl, "pallowen/status", "pallowen_status_init", 141, GameArgs::Text, nullptr, SdlCall::CreateWindow},  // 279
    {GameLevel::Sdl, "pallowen/status", "pallowen_status_init", 154, GameArgs::Text, nullptr, SdlCall::CreateRenderer},  // 280
    {GameLevel::Sdl, "pallowen/status", "pallowen_status_init", 174, GameArgs::Text, nullptr, SdlCall::SetRenderDrawColor},  // 281
    {GameLevel::Sdl, "pallowen/status", "pallowen_status_init", 194, GameArgs::Text, nullptr, SdlCall::RenderSetLogicalSize},  // 282
    {GameLevel::Sdl, "pallowen/status", "pallowen_status_init", 214, GameArgs::Text, nullptr, SdlCall::CreateTexture},  // 283
    {GameLevel::Sdl, "pallowen/status", "pallowen_status_init", 234, GameArgs::Text, nullptr, SdlCall::CreateRGBSurfaceWithFormat},  // 284
    {GameLevel::Sdl, "pallowen/status", "pallowen_status_init", 254, GameArgs::Text, nullptr, SdlCall::CreateRGBSurfaceWithFormat},  // 285
    {GameLevel::Sdl, "pallowen/status", "pallowen_status_init", 274, GameArgs::Text, nullptr, SdlCall::SetPaletteColors},  // 286
    {GameLevel::Error, "vexa", "vexa_anim", 135, GameArgs::Values, "System.Anim.function[%u] not implemented\n", SdlCall{}},  // 287
    {GameLevel::Error, "vexa", "vexa_savedata", 155, GameArgs::Values, "System.savedata.function[%u] not implemented\n", SdlCall{}},  // 288
    {GameLevel::Error, "vexa", "vexa_graphics", 175, GameArgs::Values, "System.Image.function[%d] not implemented\n", SdlCall{}},  // 289
    {GameLevel::Error, "vexa", "util_restore_animation", 195, GameArgs::None, "No saved animation in Util.restore_animation\n", SdlCall{}},  // 290
    {GameLevel::Error, "vexa", "util_wait_until", 215, GameArgs::None, "procedures 110-111 not defined in Util.wait_until\n", SdlCall{}},  // 291
};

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
