// The game diagnostic catalogue and the SDL failure sites: every kind's
// exact line, the levels' streams and answers, and the refusals.
#include <SDL_error.h>
#include <gtest/gtest.h>

#include <string>

#include "catalogues/capture.h"
#include "core/diag_game.h"

namespace kz3 {
namespace {

using test::Capture;

// Every kind with the values 3, 14, 10, 2, 6, 1 (or the text "ARC.DAT" and
// the number 42): W to the error stream, D to the output stream, E through
// the log core ("ERROR(" line), S as the SDL error line.
struct KindLine {
  // Doubles as the row's index: every_kind_record looks a row up with kEveryKind[kind], so row n
  // must hold kind n. A row put in or taken out of the middle would pair the later kinds with the
  // wrong payload choice.
  uint16_t kind;
  // Picks the branch of the switch in EveryKindPrintsItsLine, and so decides which stream, answer
  // and hooks are checked for the row.
  char level;
  // The whole output, compared byte for byte with the closing newline included. For an E row it is
  // the first message to the service, and the second is cut out of it.
  const char* line;
};
// Kinds 0 to 80 are warnings and 81 to 90 dump lines; from 91 on, E and S rows are mixed. Numbers
// come out as each kind formats them: 14 is "14" in kind 5 but "e" in the hexadecimal dump of kind
// 85, and 3 is "0003" in kind 0. A number outside the payload belongs to the kind's own wording,
// such as the 4 in kind 23 or the 8 in kind 50. The S rows keep the order of the SDL site numbers
// tested further down, so the n-th S row, counted from zero, is site n.
const KindLine kEveryKind[] = {
    {0, 'W', "*WARNING*(nelvista:render_text:275): Invalid character: 0003\n"},
    {1, 'W', "*WARNING*(nelvista:render_text_select:323): Invalid SELECT font index: 3\n"},
    {2, 'W', "*WARNING*(nelvista:nelvista_cursor:383): Invalid cursor number: 3\n"},
    {3, 'W', "*WARNING*(nelvista:nelvista_cursor:392): System.Cursor.function[3] not implemented\n"},
    {4, 'W', "*WARNING*(nelvista:nelvista_anim:419): System.Anim.function[3] not implemented\n"},
    {5, 'W', "*WARNING*(nelvista:nelvista_load_heap:456): Invalid heap load: 3+14\n"},
    {6, 'W', "*WARNING*(nelvista:nelvista_save_heap:465): Invalid heap save: 3+14\n"},
    {7, 'W', "*WARNING*(nelvista:nelvista_voice:532): System.Voice(sub).function[3] not implemented\n"},
    {8, 'W', "*WARNING*(nelvista:nelvista_voice:561): System.Voice.function[3] not implemented\n"},
    {9, 'W', "*WARNING*(nelvista:nelvista_backlog:633): System.Backlog.function[3] not implemented\n"},
    {10, 'W', "*WARNING*(nelvista:sys_22:711): System.function[22].function[3] not implemented\n"},
    {11, 'W', "*WARNING*(nelvista:sys_ime_get_text:937): Output buffer is not null-terminated\n"},
    {12, 'W', "*WARNING*(nelvista:util_location_zoom:1097): Invalid location index: 3:14\n"},
    {13, 'W', "*WARNING*(nelvista:util_save_voice:1137): Util.save_voice not implemented\n"},
    {14, 'W', "*WARNING*(nelvista:util_scroll:1168): Invalid end argument to Util.scroll: 3\n"},
    {15, 'W', "*WARNING*(nelvista:util_15:1194): Util.function[15] not implemented\n"},
    {16, 'W', "*WARNING*(ostrel:ostrel_load_heap:179): Invalid heap load: 3+14\n"},
    {17, 'W', "*WARNING*(ostrel:ostrel_save_heap:188): Invalid heap save: 3+14\n"},
    {18, 'W', "*WARNING*(ostrel:ostrel_audio:256): Invalid SE channel: 3\n"},
    {19, 'W', "*WARNING*(ostrel:ostrel_overlay:376): System.Overlay.function[3] not implemented\n"},
    {20, 'W', "*WARNING*(ostrel:ostrel_set_volume:409): Invalid volume: 3\n"},
    {21, 'W', "*WARNING*(morivanta:morivanta_timer_wait:511): Util.timer_wait called with t > 20s\n"},
    {22, 'W', "*WARNING*(tavernoki:tavernoki_set_speaker:41): Unexpected color index: 3\n"},
    {23, 'W', "*WARNING*(kz3/vexa:vexa_anim:106): System.Anim.function[4] not implemented\n"},
    {24, 'W', "*WARNING*(kz3/vexa:sys_22:309): System.function[22] not implemented\n"},
    {25, 'W', "*WARNING*(kz3/vexa:generate_frame:727): Unexpected color: 3\n"},
    {26, 'W', "*WARNING*(kz3/vexa:generate_reflector_frames:740): Failed to decode CG: MAPORB.GP8\n"},
    {27, 'W', "*WARNING*(kz3/vexa:generate_reflector_frames:745): Unexpected dimensions for CG: MAPORB.GP8\n"},
    {28, 'W', "*WARNING*(selvarinth:selvarinth_audio_se_play_sync:40): Invalid SE channel: 3\n"},
    {29, 'W', "*WARNING*(selvarinth:selvarinth_graphics_blend_to:60): Unexpected parameters to System.Graphics.blend_to\n"},
    {30, 'W', "*WARNING*(selvarinth:selvarinth_sys_25:80): System.function[25].function[3] not implemented\n"},
    {31, 'W', "*WARNING*(selvarinth:util_copy_var4:560): Tried to read past the end of parameter list (3/14)\n"},
    {32, 'W', "*WARNING*(selvarinth:util_scroll:743): Unexpected parameters to Util.scroll\n"},
    {33, 'W', "*WARNING*(selvarinth:util_IME_enable:801): Util.IME_enable not implemented\n"},
    {34, 'W', "*WARNING*(selvarinth:util_IME_disable:807): Util.IME_disable not implemented\n"},
    {35, 'W', "*WARNING*(selvarinth:load_movie_texture:173): Failed to open ARC.DAT\n"},
    {36, 'W', "*WARNING*(selvarinth:load_movie_texture:193): Failed to decode CG \"ARC.DAT\"\n"},
    {37, 'W', "*WARNING*(selvarinth:util_movie_load:1014): Failed to open archive: STREAM.DAT\n"},
    {38, 'W', "*WARNING*(selvarinth:util_movie_load:1020): Failed to open video file: ARC.DAT\n"},
    {39, 'W', "*WARNING*(selvarinth:util_movie_load:1026): Failed to open audio file: ARC.DAT\n"},
    {40, 'W', "*WARNING*(selvarinth:util_movie_load:1031): Failed to load movie\n"},
    {41, 'W', "*WARNING*(selvarinth:util_movie_play:1254): No movie loaded\n"},
    {42, 'W', "*WARNING*(selvarinth:util_movie_play:1296): Failed to copy final video frame\n"},
    {43, 'W', "*WARNING*(selvarinth:util_movie_load:1315): movie not supported (built without ffmpeg)\n"},
    {44, 'W', "*WARNING*(selvarinth:util_movie_play:1320): movie not supported (built without ffmpeg)\n"},
    {45, 'W', "*WARNING*(selvarinth2:glimt2_save_palette:549): Invalid range in restore_palette\n"},
    {46, 'W', "*WARNING*(selvarinth2:glimt2_load_end_sepia_palette:651): Invalid palette number\n"},
    {47, 'W', "*WARNING*(selvarinth2:glimt2_load_end_color_palette:661): Invalid palette number\n"},
    {48, 'W', "*WARNING*(brenn/brenn:cursor_no:117): Invalid cursor number: 3\n"},
    {49, 'W', "*WARNING*(brenn/brenn:brenn_voice:267): System.Voice.function[3] not implemented\n"},
    {50, 'W', "*WARNING*(brenn/brenn:brenn_dungeon:384): System.Dungeon.function[8] not implemented\n"},
    {51, 'W', "*WARNING*(brenn/brenn:item_window_10:99): ItemWindow.function[10] not implemented\n"},
    {52, 'W', "*WARNING*(brenn/brenn:brenn_overlay:500): System.function[23].function[3] not implemented\n"},
    {53, 'W', "*WARNING*(brenn/brenn:brenn_message:603): System.function[27].function[3] not implemented\n"},
    {54, 'W', "*WARNING*(brenn/brenn:util_bad_end_prepare:703): Failed to load CG: ARC.DAT\n"},
    {55, 'W', "*WARNING*(pallowen/pallowen:load_image:46): Failed to load CG \"ARC.DAT\"\n"},
    {56, 'W', "*WARNING*(pallowen/pallowen:pallowen_play_movie:59): Failed to load movie: \"ARC.DAT\"\n"},
    {57, 'W', "*WARNING*(pallowen/pallowen:pallowen_play_movie:79): Failed to parse movie: \"ARC.DAT\"\n"},
    {58, 'W', "*WARNING*(pallowen/pallowen:plan_back:99): Invalid day/time: 3, 14\n"},
    {59, 'W', "*WARNING*(pallowen/pallowen:_load_image:119): Failed to load CG \"ARC.DAT\"\n"},
    {60, 'W', "*WARNING*(pallowen/view:_load_image:44): Failed to load CG \"ARC.DAT\"\n"},
    {61, 'W', "*WARNING*(pallowen/menu:draw_menu:45): Unexpected menu frame type: 3\n"},
    {62, 'W', "*WARNING*(pallowen/menu:menuexec_roulette:65): Unexpected menu frame type: 3\n"},
    {63, 'W', "*WARNING*(pallowen/schedule:get_bg_pos:40): Invalid flags: 3\n"},
    {64, 'W', "*WARNING*(pallowen/schedule:get_header_pos:60): Invalid absolute time: 3\n"},
    {65, 'W', "*WARNING*(pallowen/schedule:schedule_window_draw:80): Invalid day/time: 3/14\n"},
    {66, 'W', "*WARNING*(pallowen/schedule:schedule_window_init:100): Failed to load cg \"dialy.gpx\"\n"},
    {67, 'W', "*WARNING*(pallowen/schedule:_load_image:120): Failed to load CG \"ARC.DAT\"\n"},
    {68, 'W', "*WARNING*(pallowen/status:pallowen_status_init:45): Failed to load cg \"propitem.gpx\"\n"},
    {69, 'W', "*WARNING*(pallowen/schedule_data:pallowen_init_away_events:46): Too many events at time 3\n"},
    {70, 'W', "*WARNING*(map:copy_to_bmp:150): Tried to write past the end of bitmap\n"},
    {71, 'W', "*WARNING*(map:map_load_bitmap:163): Failed to load map bitmap: \"ARC.DAT\"\n"},
    {72, 'W', "*WARNING*(map:map_load_palette:180): Failed to load map palette: \"ARC.DAT\"\n"},
    {73, 'W', "*WARNING*(map:map_load_palette:184): Incomplete palette (3B)\n"},
    {74, 'W', "*WARNING*(map:map_load_palette:186): Palette file is larger than expected (3B)\n"},
    {75, 'W', "*WARNING*(map:sprite_move_path:1012): pathed to wrong tile?\n"},
    {76, 'W', "*WARNING*(map:map_move_sprite:1252): Invalid move direction: 3\n"},
    {77, 'W', "*WARNING*(map:get_location:1306): no player sprite?\n"},
    {78, 'W', "*WARNING*(map:map_path_sprite:1511): Invalid pathing target: (3,14)\n"},
    {79, 'W', "*WARNING*(map:map_path_sprite:1519): Invalid pathing target (collides): (3,14)\n"},
    {80, 'W', "*WARNING*(map:map_path_sprite:1542): pathing failed\n"},
    {81, 'D', "+---+---+---+---+---+\n"},
    {82, 'D', "|   | 3 | e | a |   |\n"},
    {83, 'D', "|   |3  |e a|  2|   |\n"},
    {84, 'D', "+---+---+---+---+---+\n"},
    {85, 'D', "| 3 | e | a | 2 | 6 |\n"},
    {86, 'D', "|   |3  |e a|  2|   |\n"},
    {87, 'D', "+---+---+---+---+---+\n"},
    {88, 'D', "|   | 3 | e | a |   |\n"},
    {89, 'D', "|   |   |3 e|   |   |\n"},
    {90, 'D', "+---+---+=^=+---+---+\n"},
    {91, 'S', "*ERROR*(nelvista:render_text:344): SDL_LockSurface: ARC.DAT\n"},
    {92, 'E', "ERROR(nelvista:vm_anim_param:402): Invalid animation stream index: 3:14\n"},
    {93, 'E', "ERROR(nelvista:nelvista_savedata:486): System.SaveData.function[3] not implemented\n"},
    {94, 'E', "ERROR(nelvista:nelvista_audio:514): System.Audio.function[3] not implemented\n"},
    {95, 'E', "ERROR(nelvista:nelvista_display:583): System.Display.function[3] not implemented\n"},
    {96, 'E', "ERROR(nelvista:nelvista_graphics:606): System.Graphics.function[3] not implemented\n"},
    {97, 'S', "*ERROR*(nelvista:update_text:464): SDL_LockSurface: ARC.DAT\n"},
    {98, 'S', "*ERROR*(nelvista:update_text:477): SDL_LockSurface: ARC.DAT\n"},
    {99, 'S', "*ERROR*(nelvista:update_text:497): SDL_FillRect: ARC.DAT\n"},
    {100, 'S', "*ERROR*(nelvista:clear_text:517): SDL_FillRect: ARC.DAT\n"},
    {101, 'E', "ERROR(nelvista:sys_ime_get_text:935): Invalid output buffer for System.IME.get_string\n"},
    {102, 'S', "*ERROR*(nelvista:util_shift_screen:557): SDL_RenderCopy: ARC.DAT\n"},
    {103, 'E', "ERROR(nelvista:util_strcpy:1007): Invalid destination for strcpy\n"},
    {104, 'E', "ERROR(nelvista:util_strcpy2:1019): Invalid source for strcpy2\n"},
    {105, 'E', "ERROR(nelvista:util_strcpy2:1021): Invalid destination for strcpy2\n"},
    {106, 'E', "ERROR(nelvista:util_location_index:1064): Invalid cstring parameter\n"},
    {107, 'S', "*ERROR*(nelvista:util_scroll:650): SDL_BlitSurface: ARC.DAT\n"},
    {108, 'E', "ERROR(ostrel:ostrel_cursor:109): System.Cursor.function[3] not implemented\n"},
    {109, 'E', "ERROR(ostrel:vm_anim_param:119): Invalid animation stream index: 3:14\n"},
    {110, 'E', "ERROR(ostrel:ostrel_anim:143): System.Anim.function[3] not implemented\n"},
    {111, 'E', "ERROR(ostrel:ostrel_savedata:209): System.SaveData.function[3] not implemented\n"},
    {112, 'E', "ERROR(ostrel:ostrel_audio:279): System.Audio.function[3] not implemented\n"},
    {113, 'E', "ERROR(ostrel:ostrel_voice:287): System.Voice.function[3] not implemented\n"},
    {114, 'E', "ERROR(ostrel:ostrel_display:295): System.Display.function[3] not implemented\n"},
    {115, 'E', "ERROR(ostrel:ostrel_graphics:354): System.Graphics.function[3] not implemented\n"},
    {116, 'E', "ERROR(ostrel:ostrel_backlog:368): System.Backlog.function[3] not implemented\n"},
    {117, 'E', "ERROR(selvarinth:selvarinth_cursor:368): System.Cursor.function[3] not implemented\n"},
    {118, 'E', "ERROR(selvarinth:vm_anim_param:388): Invalid animation stream index: 3:14\n"},
    {119, 'E', "ERROR(selvarinth:selvarinth_anim:401): System.Anim.function[3] not implemented\n"},
    {120, 'E', "ERROR(selvarinth:selvarinth_savedata:421): System.SaveData.function[3] not implemented\n"},
    {121, 'E', "ERROR(selvarinth:selvarinth_audio:441): System.Audio.function[3] not implemented\n"},
    {122, 'E', "ERROR(selvarinth:selvarinth_voice:461): System.Voice.function[3] not implemented\n"},
    {123, 'E', "ERROR(selvarinth:selvarinth_display:481): System.Display.function[3] not implemented\n"},
    {124, 'E', "ERROR(selvarinth:selvarinth_graphics:501): System.Graphics.function[3] not implemented\n"},
    {125, 'E', "ERROR(selvarinth:selvarinth_map:521): System.Map.function[3] not implemented\n"},
    {126, 'E', "ERROR(selvarinth:selvarinth_backlog:534): System.Backlog.function[3] not implemented\n"},
    {127, 'E', "ERROR(selvarinth:selvarinth_sys_26:554): System.function[26] not implemented\n"},
    {128, 'E', "ERROR(selvarinth:util_copy_var4:554): Tried to write past end of var4 array: 3+14\n"},
    {129, 'E', "ERROR(selvarinth:util_copy_var4:565): Tried to read past end of var4 array: 3\n"},
    {130, 'S', "*ERROR*(selvarinth:util_scroll:614): SDL_BlitSurface: ARC.DAT\n"},
    {131, 'S', "*ERROR*(selvarinth:util_scroll:634): SDL_BlitSurface: ARC.DAT\n"},
    {132, 'S', "*ERROR*(selvarinth:load_movie_texture:654): SDL_CreateTexture: ARC.DAT\n"},
    {133, 'S', "*ERROR*(selvarinth:load_movie_texture:667): SDL_SetTextureBlendMode: ARC.DAT\n"},
    {134, 'S', "*ERROR*(selvarinth:load_movie_texture:687): SDL_UpdateTexture: ARC.DAT\n"},
    {135, 'S', "*ERROR*(selvarinth:play_ending:707): SDL_RenderCopy: ARC.DAT\n"},
    {136, 'S', "*ERROR*(selvarinth:play_ending:727): SDL_RenderCopy: ARC.DAT\n"},
    {137, 'E', "ERROR(selvarinth2:glimt2_cursor:114): System.Cursor.function[3] not implemented\n"},
    {138, 'E', "ERROR(selvarinth2:glimt2_anim:130): System.Anim.function[3] not implemented\n"},
    {139, 'E', "ERROR(selvarinth2:glimt2_savedata:141): System.SaveData.function[3] not implemented\n"},
    {140, 'E', "ERROR(selvarinth2:glimt2_audio:154): System.Audio.function[3] not implemented\n"},
    {141, 'E', "ERROR(selvarinth2:glimt2_voice:170): System.Voice.function[3] not implemented\n"},
    {142, 'E', "ERROR(selvarinth2:glimt2_palette:298): System.Palette.function[3] not implemented\n"},
    {143, 'E', "ERROR(selvarinth2:glimt2_graphics:330): System.Graphics.function[3] not implemented\n"},
    {144, 'E', "ERROR(selvarinth2:glimt2_map:488): System.Map.function[3] not implemented\n"},
    {145, 'E', "ERROR(selvarinth2:glimt2_backlog:505): System.Backlog.function[3] not implemented\n"},
    {146, 'E', "ERROR(selvarinth2:glimt2_util_110:637): Invalid palette number: 3\n"},
    {147, 'E', "ERROR(dungeon:dungeon_load_mp3:499): Dungeon size too large: 3x14\n"},
    {148, 'E', "ERROR(dungeon:dungeon_set_pos:711): Invalid position: 3,14\n"},
    {149, 'E', "ERROR(dungeon:dungeon_set_pos:713): Invalid direction: 3\n"},
    {150, 'E', "ERROR(dungeon:dungeon_draw_cg:732): Invalid wall ID: 3\n"},
    {151, 'E', "ERROR(dungeon:dungeon_draw_cg:744): Invalid wall type: 3\n"},
    {152, 'S', "*ERROR*(dungeon:dungeon_draw_view:821): SDL_FillRect: ARC.DAT\n"},
    {153, 'S', "*ERROR*(dungeon:dungeon_draw_view:824): SDL_LockSurface: ARC.DAT\n"},
    {154, 'E', "ERROR(dungeon:dungeon_move:940): Invalid movement command: 3\n"},
    {155, 'E', "ERROR(brenn/brenn:brenn_cursor:136): System.Cursor.function[3] not implemented\n"},
    {156, 'E', "ERROR(brenn/brenn:vm_anim_param:146): Invalid animation stream index: 3:14\n"},
    {157, 'E', "ERROR(brenn/brenn:brenn_anim:163): System.Anim.function[3] not implemented\n"},
    {158, 'E', "ERROR(brenn/brenn:brenn_savedata:183): System.SaveData.function[3] not implemented\n"},
    {159, 'E', "ERROR(brenn/brenn:brenn_audio:245): System.Audio.function[3] not implemented\n"},
    {160, 'E', "ERROR(brenn/brenn:brenn_display:303): System.Display.function[3] unimplemented\n"},
    {161, 'E', "ERROR(brenn/brenn:brenn_dungeon:388): System.Dungeon.function[3] not implemented\n"},
    {162, 'E', "ERROR(brenn/brenn:brenn_item_window:466): System.ItemWindow.function[3] not implemented\n"},
    {163, 'S', "*ERROR*(brenn/brenn:disable_overlay:474): SDL_FillRect: ARC.DAT\n"},
    {164, 'E', "ERROR(brenn/brenn:brenn_menu:538): System.ARC.DAT.function[42] not implemented\n"},
    {165, 'S', "*ERROR*(brenn/brenn:util_credits_scroll:748): SDL_SetColorKey: ARC.DAT\n"},
    {166, 'S', "*ERROR*(brenn/brenn:util_credits_scroll:762): SDL_BlitSurface: ARC.DAT\n"},
    {167, 'S', "*ERROR*(brenn/brenn:util_credits_scroll:765): SDL_LockSurface: ARC.DAT\n"},
    {168, 'S', "*ERROR*(brenn/brenn:util_credits_scroll:794): SDL_FillRect: ARC.DAT\n"},
    {169, 'S', "*ERROR*(brenn/brenn:util_credits_scroll:801): SDL_SetColorKey: ARC.DAT\n"},
    {170, 'S', "*ERROR*(brenn/brenn:brenn_update:994): SDL_SetColorKey: ARC.DAT\n"},
    {171, 'S', "*ERROR*(brenn/brenn:brenn_update:995): SDL_BlitSurface: ARC.DAT\n"},
    {172, 'S', "*ERROR*(brenn/brenn:brenn_update:996): SDL_SetColorKey: ARC.DAT\n"},
    {173, 'S', "*ERROR*(brenn/item_window:item_window_create:51): SDL_CreateWindow: ARC.DAT\n"},
    {174, 'S', "*ERROR*(brenn/item_window:item_window_create:53): SDL_CreateRenderer: ARC.DAT\n"},
    {175, 'S', "*ERROR*(brenn/item_window:item_window_create:54): SDL_SetRenderDrawColor: ARC.DAT\n"},
    {176, 'S', "*ERROR*(brenn/item_window:item_window_create:55): SDL_RenderSetLogicalSize: ARC.DAT\n"},
    {177, 'S', "*ERROR*(brenn/item_window:item_window_create:58): SDL_CreateTexture: ARC.DAT\n"},
    {178, 'S', "*ERROR*(brenn/item_window:item_overlay_create:65): SDL_FillRect: ARC.DAT\n"},
    {179, 'S', "*ERROR*(brenn/item_window:item_window_update:82): SDL_UpdateTexture: ARC.DAT\n"},
    {180, 'S', "*ERROR*(brenn/item_window:item_window_update:83): SDL_RenderClear: ARC.DAT\n"},
    {181, 'S', "*ERROR*(brenn/item_window:item_window_update:84): SDL_RenderCopy: ARC.DAT\n"},
    {182, 'S', "*ERROR*(brenn/item_window:item_overlay_update:92): SDL_BlitSurface: ARC.DAT\n"},
    {183, 'E', "ERROR(morivanta:morivanta_cursor:112): System.Cursor.function[3] not implemented\n"},
    {184, 'E', "ERROR(morivanta:morivanta_anim:129): System.Anim.function[3] not implemented\n"},
    {185, 'E', "ERROR(morivanta:morivanta_savedata:244): System.SaveData.function[3] not implemented\n"},
    {186, 'E', "ERROR(morivanta:morivanta_audio:258): System.Audio.function[3] not implemented\n"},
    {187, 'E', "ERROR(morivanta:morivanta_voice:271): System.Voice.function[3] not implemented\n"},
    {188, 'E', "ERROR(morivanta:morivanta_palette:324): System.Palette.function[3] not implemented\n"},
    {189, 'E', "ERROR(morivanta:morivanta_graphics:359): System.Graphics.function[3] not implemented\n"},
    {190, 'E', "ERROR(morivanta:morivanta_map:423): System.Map.function[3] not implemented\n"},
    {191, 'E', "ERROR(morivanta:morivanta_backlog:440): System.Backlog.function[3] not implemented\n"},
    {192, 'E', "ERROR(morivanta:morivanta_save_palette:453): Invalid palette range: 3+14\n"},
    {193, 'S', "*ERROR*(morivanta:get_credits_texture:947): SDL_CreateRGBSurfaceWithFormat: ARC.DAT\n"},
    {194, 'S', "*ERROR*(morivanta:get_credits_texture:957): SDL_CreateTexture: ARC.DAT\n"},
    {195, 'S', "*ERROR*(morivanta:get_credits_texture:958): SDL_SetTextureBlendMode: ARC.DAT\n"},
    {196, 'S', "*ERROR*(morivanta:get_credits_texture:959): SDL_UpdateTexture: ARC.DAT\n"},
    {197, 'S', "*ERROR*(morivanta:get_bg_texture:971): SDL_CreateRGBSurfaceWithFormat: ARC.DAT\n"},
    {198, 'S', "*ERROR*(morivanta:get_bg_texture:976): SDL_CreateTexture: ARC.DAT\n"},
    {199, 'S', "*ERROR*(morivanta:get_bg_texture:977): SDL_UpdateTexture: ARC.DAT\n"},
    {200, 'S', "*ERROR*(morivanta:morivanta_ending:994): SDL_RenderClear: ARC.DAT\n"},
    {201, 'S', "*ERROR*(morivanta:morivanta_ending:995): SDL_RenderCopy: ARC.DAT\n"},
    {202, 'S', "*ERROR*(morivanta:morivanta_ending:1001): SDL_SetTextureAlphaMod: ARC.DAT\n"},
    {203, 'S', "*ERROR*(morivanta:morivanta_ending:1002): SDL_RenderCopy: ARC.DAT\n"},
    {204, 'S', "*ERROR*(morivanta:morivanta_ending:1011): SDL_SetTextureAlphaMod: ARC.DAT\n"},
    {205, 'S', "*ERROR*(morivanta:morivanta_ending:1012): SDL_RenderCopy: ARC.DAT\n"},
    {206, 'S', "*ERROR*(morivanta:morivanta_ending:1019): SDL_SetTextureAlphaMod: ARC.DAT\n"},
    {207, 'S', "*ERROR*(morivanta:morivanta_ending:1020): SDL_RenderCopy: ARC.DAT\n"},
    {208, 'E', "ERROR(map:map_load_tilemap:254): too many tiles in mpx: 3x14\n"},
    {209, 'S', "*ERROR*(map:draw_tile:274): SDL_LockSurface: ARC.DAT\n"},
    {210, 'E', "ERROR(map:exec_sprite:287): Unimplemented sprite command: 3\nsprite 14\n\tscript_index = 10\n\tscript_ptr = 2\n\tscript_cmd = 6\n\tscript_repetitions = 1\n\n"},
    {211, 'E', "ERROR(tavernoki:tavernoki_savedata:106): System.savedata.function[3] not implemented\n"},
    {212, 'E', "ERROR(tavernoki:load_map:80): Unexpected map width: 3\n"},
    {213, 'E', "ERROR(tavernoki:load_map:100): Unexpected map height: 3\n"},
    {214, 'E', "ERROR(tavernoki:util_map_init:120): Invalid map pointer: 0x3\n"},
    {215, 'E', "ERROR(tavernoki:util_map_init:140): Invalid unit pointer: 0x3\n"},
    {216, 'E', "ERROR(tavernoki:util_map_init:160): Invalid unitpara pointer: 0x3\n"},
    {217, 'E', "ERROR(tavernoki:util_map_init:173): Invalid chikei pointer: 0x3\n"},
    {218, 'E', "ERROR(tavernoki:util_map_init:193): Invalid uk2 pointer: 0x3\n"},
    {219, 'E', "ERROR(tavernoki:util_map_init:213): Invalid uk3 pointer: 0x3\n"},
    {220, 'E', "ERROR(tavernoki:util_map:233): Util.Map.function[3] not implemented\n"},
    {221, 'S', "*ERROR*(pallowen/name:alloc_surface:289): SDL_CreateRGBSurfaceWithFormat: ARC.DAT\n"},
    {222, 'S', "*ERROR*(pallowen/name:alloc_surface:290): SDL_FillRect: ARC.DAT\n"},
    {223, 'E', "ERROR(pallowen/name:update_eye:84): Failed to find pupil location\n"},
    {224, 'S', "*ERROR*(pallowen/schedule:blit_parts:235): SDL_BlitSurface: ARC.DAT\n"},
    {225, 'S', "*ERROR*(pallowen/schedule:schedule_window_draw:315): SDL_BlitSurface: ARC.DAT\n"},
    {226, 'S', "*ERROR*(pallowen/schedule:schedule_window_draw:323): SDL_BlitSurface: ARC.DAT\n"},
    {227, 'S', "*ERROR*(pallowen/schedule:schedule_window_init:333): SDL_CreateWindow: ARC.DAT\n"},
    {228, 'S', "*ERROR*(pallowen/schedule:schedule_window_init:335): SDL_CreateRenderer: ARC.DAT\n"},
    {229, 'S', "*ERROR*(pallowen/schedule:schedule_window_init:336): SDL_SetRenderDrawColor: ARC.DAT\n"},
    {230, 'S', "*ERROR*(pallowen/schedule:schedule_window_init:338): SDL_RenderSetLogicalSize: ARC.DAT\n"},
    {231, 'S', "*ERROR*(pallowen/schedule:schedule_window_init:341): SDL_CreateTexture: ARC.DAT\n"},
    {232, 'S', "*ERROR*(pallowen/schedule:schedule_window_init:344): SDL_CreateRGBSurfaceWithFormat: ARC.DAT\n"},
    {233, 'S', "*ERROR*(pallowen/schedule:schedule_window_init:347): SDL_CreateRGBSurfaceWithFormat: ARC.DAT\n"},
    {234, 'S', "*ERROR*(pallowen/schedule:schedule_window_init:350): SDL_CreateRGBSurfaceWithFormat: ARC.DAT\n"},
    {235, 'S', "*ERROR*(pallowen/schedule:schedule_window_init:380): SDL_SetPaletteColors: ARC.DAT\n"},
    {236, 'S', "*ERROR*(pallowen/schedule:schedule_window_init:383): SDL_SetColorKey: ARC.DAT\n"},
    {237, 'S', "*ERROR*(pallowen/schedule:schedule_window_update:445): SDL_UpdateTexture: ARC.DAT\n"},
    {238, 'S', "*ERROR*(pallowen/schedule:schedule_window_update:446): SDL_RenderClear: ARC.DAT\n"},
    {239, 'S', "*ERROR*(pallowen/schedule:schedule_window_update:447): SDL_RenderCopy: ARC.DAT\n"},
    {240, 'S', "*ERROR*(pallowen/schedule:draw_current_time_box:467): SDL_BlitSurface: ARC.DAT\n"},
    {241, 'S', "*ERROR*(pallowen/schedule:draw_plan_time_box:480): SDL_BlitSurface: ARC.DAT\n"},
    {242, 'S', "*ERROR*(pallowen/schedule:clear_current_time_box:493): SDL_BlitSurface: ARC.DAT\n"},
    {243, 'S', "*ERROR*(pallowen/schedule:clear_plan_time_box:506): SDL_BlitSurface: ARC.DAT\n"},
    {244, 'E', "ERROR(pallowen/pallowen:unprefixed_error:141): Unprefixed text\n"},
    {245, 'E', "ERROR(pallowen/pallowen:stmt_load:154): Load.function[3] not implemented\n"},
    {246, 'E', "ERROR(pallowen/pallowen:stmt_save:174): Save.function[3] not implemented\n"},
    {247, 'E', "ERROR(pallowen/pallowen:stmt_menuexec:194): Invalid menu index: 3\n"},
    {248, 'E', "ERROR(pallowen/pallowen:load_anim:214): Failed to load file: \"ARC.DAT\"\n"},
    {249, 'E', "ERROR(pallowen/pallowen:stmt_anim:234): Too few parameters\n"},
    {250, 'E', "ERROR(pallowen/pallowen:stmt_anim:254): Anim.function[3] not implemented\n"},
    {251, 'E', "ERROR(pallowen/pallowen:stmt_audio:274): Audio.function[3] not implemented\n"},
    {252, 'E', "ERROR(pallowen/pallowen:check_time:287): Invalid time (bad hour): 3\n"},
    {253, 'E', "ERROR(pallowen/pallowen:check_time:307): Invalid time (bad minute): 3\n"},
    {254, 'E', "ERROR(pallowen/pallowen:util_plan:327): Util.Plan.function[3] not implemented\n"},
    {255, 'E', "ERROR(pallowen/pallowen:util_update_schedule:347): Invalid location: 3\n"},
    {256, 'S', "*ERROR*(pallowen/pallowen:copy_surface:1222): SDL_CreateRGBSurfaceWithFormat: ARC.DAT\n"},
    {257, 'S', "*ERROR*(pallowen/pallowen:copy_surface:1223): SDL_FillRect: ARC.DAT\n"},
    {258, 'S', "*ERROR*(pallowen/pallowen:copy_surface:1224): SDL_SetPaletteColors: ARC.DAT\n"},
    {259, 'S', "*ERROR*(pallowen/pallowen:copy_surface:1225): SDL_BlitSurface: ARC.DAT\n"},
    {260, 'S', "*ERROR*(pallowen/pallowen:pallowen_zoom:1256): SDL_BlitScaled: ARC.DAT\n"},
    {261, 'S', "*ERROR*(pallowen/pallowen:pallowen_zoom:1258): SDL_UpdateTexture: ARC.DAT\n"},
    {262, 'S', "*ERROR*(pallowen/pallowen:pallowen_zoom:1259): SDL_RenderClear: ARC.DAT\n"},
    {263, 'S', "*ERROR*(pallowen/pallowen:pallowen_zoom:1260): SDL_RenderCopy: ARC.DAT\n"},
    {264, 'S', "*ERROR*(pallowen/pallowen:util_scene_viewer_zoom_out:1282): SDL_SetPaletteColors: ARC.DAT\n"},
    {265, 'S', "*ERROR*(pallowen/pallowen:util_scene_viewer_zoom_out:1290): SDL_BlitSurface: ARC.DAT\n"},
    {266, 'S', "*ERROR*(pallowen/pallowen:util_scene_viewer_zoom_out:1298): SDL_BlitScaled: ARC.DAT\n"},
    {267, 'S', "*ERROR*(pallowen/pallowen:util_scene_viewer_zoom_out:1300): SDL_UpdateTexture: ARC.DAT\n"},
    {268, 'S', "*ERROR*(pallowen/pallowen:util_scene_viewer_zoom_out:1301): SDL_RenderClear: ARC.DAT\n"},
    {269, 'S', "*ERROR*(pallowen/pallowen:util_scene_viewer_zoom_out:1302): SDL_RenderCopy: ARC.DAT\n"},
    {270, 'S', "*ERROR*(pallowen/pallowen:pallowen_cam_event_zoom:1319): SDL_RenderClear: ARC.DAT\n"},
    {271, 'S', "*ERROR*(pallowen/pallowen:pallowen_cam_event_zoom:1320): SDL_RenderCopy: ARC.DAT\n"},
    {272, 'S', "*ERROR*(pallowen/pallowen:pallowen_cam_event_zoom:1321): SDL_SetRenderDrawColor: ARC.DAT\n"},
    {273, 'S', "*ERROR*(pallowen/pallowen:pallowen_cam_event_zoom:1322): SDL_RenderDrawRect: ARC.DAT\n"},
    {274, 'S', "*ERROR*(pallowen/pallowen:pallowen_cam_event_zoom:1323): SDL_SetRenderDrawColor: ARC.DAT\n"},
    {275, 'S', "*ERROR*(pallowen/status:blit_parts:50): SDL_BlitSurface: ARC.DAT\n"},
    {276, 'S', "*ERROR*(pallowen/status:status_window_update:122): SDL_UpdateTexture: ARC.DAT\n"},
    {277, 'S', "*ERROR*(pallowen/status:status_window_update:123): SDL_RenderClear: ARC.DAT\n"},
    {278, 'S', "*ERROR*(pallowen/status:status_window_update:124): SDL_RenderCopy: ARC.DAT\n"},
    {279, 'S', "*ERROR*(pallowen/status:pallowen_status_init:194): SDL_CreateWindow: ARC.DAT\n"},
    {280, 'S', "*ERROR*(pallowen/status:pallowen_status_init:196): SDL_CreateRenderer: ARC.DAT\n"},
    {281, 'S', "*ERROR*(pallowen/status:pallowen_status_init:197): SDL_SetRenderDrawColor: ARC.DAT\n"},
    {282, 'S', "*ERROR*(pallowen/status:pallowen_status_init:199): SDL_RenderSetLogicalSize: ARC.DAT\n"},
    {283, 'S', "*ERROR*(pallowen/status:pallowen_status_init:202): SDL_CreateTexture: ARC.DAT\n"},
    {284, 'S', "*ERROR*(pallowen/status:pallowen_status_init:205): SDL_CreateRGBSurfaceWithFormat: ARC.DAT\n"},
    {285, 'S', "*ERROR*(pallowen/status:pallowen_status_init:208): SDL_CreateRGBSurfaceWithFormat: ARC.DAT\n"},
    {286, 'S', "*ERROR*(pallowen/status:pallowen_status_init:238): SDL_SetPaletteColors: ARC.DAT\n"},
    {287, 'E', "ERROR(kz3/vexa:vexa_anim:111): System.Anim.function[3] not implemented\n"},
    {288, 'E', "ERROR(kz3/vexa:vexa_savedata:173): System.savedata.function[3] not implemented\n"},
    {289, 'E', "ERROR(kz3/vexa:vexa_graphics:303): System.Image.function[3] not implemented\n"},
    {290, 'E', "ERROR(kz3/vexa:util_restore_animation:450): No saved animation in Util.restore_animation\n"},
    {291, 'E', "ERROR(kz3/vexa:util_wait_until:635): procedures 110-111 not defined in Util.wait_until\n"},
};

// Builds the input for one row. The payload is either a text with a number or six plain values,
// and the expected line itself tells which, so the table needs no extra column for it. The kind
// must be below the row count, because it is used as an index without a check.
GameDiagnostic every_kind_record(uint16_t kind, char level) {
  GameDiagnostic d;
  d.kind = kind;
  const std::string_view line = kEveryKind[kind].line;
  // The marker text in the expected line means that the kind prints a text. Kind 35 ends in
  // "Failed to open ARC.DAT" and gets the text payload; kind 37 names STREAM.DAT, which is its own
  // wording, and gets the six values.
  const bool text = level == 'S' || line.find("ARC.DAT") != std::string_view::npos;
  if (text) {
    // The length is passed explicitly and leaves out the terminating NUL: "ARC.DAT" is 7 bytes.
    d.payload.put_text(0, "ARC.DAT", 7);
    // The number goes in at 16 while the text stays at 0. Kind 164 prints both, giving
    // "System.ARC.DAT.function[42]"; the other text rows show no 42.
    d.payload.put_u32(16, 42);
  } else {
    // Six different values, so a swapped argument changes the line. Kind 5 uses the first two
    // (3+14), kind 85 the first five, and kind 210 all six. 14 and 10 also tell hexadecimal from
    // decimal output.
    d.payload = DiagPayload::values({3, 14, 10, 2, 6, 1});
  }
  return d;
}

// Runs each row through the engine and checks the line, where it went, the returned answer and the
// side effects that belong to its level. The kind number is streamed into most checks, since a
// failure inside the loop would otherwise not say which row it came from.
TEST(GameCatalogue, EveryKindPrintsItsLine) {
  // Ties the table to the catalogue's size: a kind added there without a row here stops the test
  // at once, before the loop can pass with that kind unchecked.
  ASSERT_EQ(sizeof kEveryKind / sizeof kEveryKind[0], kGameDiagKindCount);
  for (const KindLine& k : kEveryKind) {
    // A new Capture for each row, because the streams and the recorded messages accumulate and the
    // fatal flag stays set once an S row has run.
    Capture cap;
    const GameDiagnostic d = every_kind_record(k.kind, k.level);
    // The reporter is handed over for each level, not just for E rows. That lets the S branch show
    // that an available reporter is left unused.
    const Error e = diag_catalogue_engine(d, cap.console, &cap.reporter);
    switch (k.level) {
      case 'W':
        // A warning is not a failure for the caller: the answer is None, and the empty output
        // stream and exit list below show that nothing else happened.
        EXPECT_EQ(e, Error::None) << k.kind;
        EXPECT_EQ(cap.err(), k.line) << k.kind;
        EXPECT_EQ(cap.out(), "") << k.kind;
        EXPECT_TRUE(cap.exit_statuses.empty()) << k.kind;
        break;
      case 'D':
        // Dump lines are the one level that goes to the output stream; the error stream has to
        // stay empty.
        EXPECT_EQ(e, Error::None) << k.kind;
        EXPECT_EQ(cap.out(), k.line) << k.kind;
        EXPECT_EQ(cap.err(), "") << k.kind;
        break;
      case 'E': {
        // This answer starts in Capture's message service, which returns ExitRequested for the
        // Exit message, and it comes back through the reporter and the engine. With a service that
        // answers None the result is a different error, as ErrorAnswersNeverLookLikeSuccess
        // checks.
        EXPECT_EQ(e, Error::ExitRequested) << k.kind;
        // Fatal rather than EXPECT because the entries 0 to 2 are read below. The expected order
        // is the full log line, the text without its prefix, then the exit request.
        ASSERT_EQ(cap.messages.size(), 3u) << k.kind;
        EXPECT_EQ(cap.messages[0].tag, FatalTag::LogText);
        EXPECT_EQ(cap.messages[0].text, k.line) << k.kind;
        const std::string line = k.line;
        // The first "): " closes the source position, and the 3 skips those characters. For kind
        // 147, "ERROR(dungeon:dungeon_load_mp3:499): Dungeon size too large: 3x14" leaves "Dungeon
        // size too large: 3x14", still with its newline.
        EXPECT_EQ(cap.messages[1].text, line.substr(line.find("): ") + 3)) << k.kind;
        // The exit request has to come last, after both texts have been handed over.
        EXPECT_EQ(cap.messages[2].tag, FatalTag::Exit);
        EXPECT_EQ(cap.messages[2].status, 1u);
        // An E line travels through the message service only. Finding it on the error stream as
        // well would mean that it was reported twice.
        EXPECT_EQ(cap.err(), "") << k.kind;
        break;
      }
      case 'S':
        // Capture's exit hook answers None by default, yet the engine must still say
        // ExitRequested, so that the caller does not carry on after a failed SDL call.
        EXPECT_EQ(e, Error::ExitRequested) << k.kind;
        EXPECT_EQ(cap.err(), k.line) << k.kind;
        // The S line goes to two places, the error stream and the fatal-report hook, and both must
        // get the same bytes. The hook is to be called once; the ASSERT also guards the index
        // below.
        ASSERT_EQ(cap.fatal_lines.size(), 1u) << k.kind;
        EXPECT_EQ(cap.fatal_lines[0], k.line) << k.kind;
        // Braces make a list with the single status 1; parentheses would make one element of value
        // 0. The comparison therefore checks the number of exit requests and the status together.
        EXPECT_EQ(cap.exit_statuses, std::vector<uint32_t>{1}) << k.kind;
        // The console remembers that it has reported a fatal line. The flag stays 0 when the
        // report hook fails, which is checked in ErrorAnswersNeverLookLikeSuccess.
        EXPECT_EQ(cap.console.fatal, 1) << k.kind;
        // An SDL failure bypasses the message service even though a reporter was passed in.
        EXPECT_TRUE(cap.messages.empty()) << k.kind;
        break;
    }
  }
}

// Uses other values than the table test, so a line that happened to match only for 3, 14, 10, 2,
// 6, 1 would show up here. Each block has its own Capture and record, which keeps the examples
// independent.
TEST(GameCatalogue, LinesOfTheExamples) {
  {
    Capture cap;
    GameDiagnostic d;
    d.kind = 5;
    d.payload = DiagPayload::values({4000, 200});
    // A warning needs no reporter, so null is a valid argument here. The same holds for the dump
    // lines below.
    EXPECT_EQ(diag_catalogue_engine(d, cap.console, nullptr), Error::None);
    // Both numbers print in decimal and in payload order, with no padding: 4000 and then 200 give
    // "4000+200".
    EXPECT_EQ(cap.err(),
              "*WARNING*(nelvista:nelvista_load_heap:456): Invalid heap load: 4000+200\n");
  }
  {
    Capture cap;
    GameDiagnostic d;
    d.kind = 85;
    // 10 has to come out as "a", which shows the hexadecimal cells, and the trailing 0 has to be
    // printed as a digit and not left blank.
    d.payload = DiagPayload::values({1, 2, 10, 3, 0});
    EXPECT_EQ(diag_catalogue_engine(d, cap.console, nullptr), Error::None);
    EXPECT_EQ(cap.out(), "| 1 | 2 | a | 3 | 0 |\n");
    // Only the kind changes; the five values stay in the payload. Kind 90 is a fixed border line,
    // so they must not appear in it.
    d.kind = 90;
    EXPECT_EQ(diag_catalogue_engine(d, cap.console, nullptr), Error::None);
    // The captured stream still holds the row from the call before, so the expected text is both
    // lines in call order.
    EXPECT_EQ(cap.out(), "| 1 | 2 | a | 3 | 0 |\n+---+---+=^=+---+---+\n");
  }
  {
    Capture cap;
    GameDiagnostic d;
    d.kind = 164;
    // Text at 0 and number at 16, the layout that every_kind_record uses too. The name fills the
    // gap in "System.<name>.function[n]", here Menu and 7.
    d.payload.put_text(0, "Menu", 4);
    d.payload.put_u32(16, 7);
    EXPECT_EQ(diag_catalogue_engine(d, cap.console, &cap.reporter),
              Error::ExitRequested);
    // Guards the index below. Two messages are enough here, as the third one, the exit request, is
    // covered by the table test.
    ASSERT_GE(cap.messages.size(), 2u);
    // Entry 1 is the text without the "ERROR(...): " prefix; entry 0 would hold the full line.
    EXPECT_EQ(cap.messages[1].text, "System.Menu.function[7] not implemented\n");
  }
  {
    Capture cap;
    GameDiagnostic d;
    d.kind = 210;
    // 4294967295 is 2^32 - 1, all 32 bits set. The sprite number is printed as a signed value, so
    // it must read -1. The other values land in order: 9 is the command, and 1 to 4 fill the four
    // script lines.
    d.payload = DiagPayload::values({9, 4294967295u, 1, 2, 3, 4});
    EXPECT_EQ(diag_catalogue_engine(d, cap.console, &cap.reporter),
              Error::ExitRequested);
    ASSERT_GE(cap.messages.size(), 2u);
    // One message spans several lines, with tabs and an empty line at the end. It must arrive as a
    // single text and not be split at the newlines.
    EXPECT_EQ(cap.messages[1].text,
              "Unimplemented sprite command: 9\nsprite -1\n\tscript_index = 1\n"
              "\tscript_ptr = 2\n\tscript_cmd = 3\n\tscript_repetitions = 4\n\n");
  }
}

// Sends one dump line and one warning through the same console with output switched off. Only the
// dump may vanish: the switch covers the output stream, and warnings use the error stream.
TEST(GameCatalogue, OutputDisabledDropsOnlyDumpLines) {
  Capture cap;
  cap.console.output_disabled = 1;
  GameDiagnostic dump;
  dump.kind = 85;
  dump.payload = DiagPayload::values({1, 2, 10, 3, 0});
  // A dropped line still answers None. The caller is not told about the suppression and should not
  // treat it as a failure.
  EXPECT_EQ(diag_catalogue_engine(dump, cap.console, nullptr), Error::None);
  GameDiagnostic warn;
  // Kind 80 is a fixed sentence without arguments, so the record can go in with its payload unset.
  warn.kind = 80;
  EXPECT_EQ(diag_catalogue_engine(warn, cap.console, nullptr), Error::None);
  // Checked after both calls, so it also shows that the warning did not stray to the output
  // stream.
  EXPECT_EQ(cap.out(), "");
  EXPECT_EQ(cap.err(), "*WARNING*(map:map_path_sprite:1542): pathing failed\n");
}

// Each refused record must return its specific error and leave no trace: no text on either stream,
// no message and no exit request. A refusal therefore has to be decided before the first byte is
// written or the first hook is called.
TEST(GameCatalogue, RefusalsPrintNothing) {
  struct Case {
    // Printed when a check fails, since several cases share the same expected error and could not
    // be told apart by it.
    const char* what;
    uint16_t kind;
    // The length claimed by the payload, which does not have to match the text behind it. It is 0
    // in the cases that are about something else.
    uint64_t text_len;
    // False passes a null reporter. The one case that does so uses an E kind, which has no other
    // way to deliver its line.
    bool with_reporter;
    Error want;
  };
  // The three long texts cover a warning (35), a module error (248) and an SDL failure (91),
  // because each level takes its own route to its output. Kind 292 is the first number after the
  // last row, 291. The shift starts from a uint64_t, as a plain int 1 shifted by 31 does not give
  // a positive 2^31.
  const Case cases[] = {
      {"module error without reporter", 92, 0, false, Error::VmDiagnosticUnavailable},
      {"warning text of 2^31", 35, uint64_t{1} << 31, true, Error::DiagnosticNameTooLong},
      {"error text of 2^31", 248, uint64_t{1} << 31, true, Error::DiagnosticNameTooLong},
      {"SDL text of 2^31", 91, uint64_t{1} << 31, true, Error::DiagnosticNameTooLong},
      {"kind past the table", 292, 0, true, Error::DiagnosticArgumentOutOfRange},
  };
  for (const Case& c : cases) {
    Capture cap;
    GameDiagnostic d;
    d.kind = c.kind;
    // Only two bytes stand behind "x", the letter and its NUL, while the claimed length goes up to
    // 2147483648. The length must be refused before the text is read, or the read would run far
    // past the literal.
    d.payload.put_text(0, "x", c.text_len);
    // The reporter is present in all cases but the first, so a long text or a bad kind cannot be
    // refused merely because the reporter is missing.
    EXPECT_EQ(diag_catalogue_engine(d, cap.console, c.with_reporter ? &cap.reporter : nullptr),
              c.want)
        << c.what;
    EXPECT_EQ(cap.err(), "") << c.what;
    EXPECT_EQ(cap.out(), "") << c.what;
    EXPECT_TRUE(cap.messages.empty()) << c.what;
    // No exit status either: a record that cannot be printed must not end the program as if its
    // failure had been reported.
    EXPECT_TRUE(cap.exit_statuses.empty()) << c.what;
  }
}

// An S kind works without a reporter, unlike an E kind, which is refused with
// VmDiagnosticUnavailable. The text is cut at the first NUL even when the given length goes
// further.
TEST(GameCatalogue, SdlFailurePrintsWithoutReporterAndCutsAtNul) {
  Capture cap;
  GameDiagnostic d;
  d.kind = 91;
  // The length of 20 covers the whole literal: 12 bytes of "surface lost", the NUL and 7 bytes of
  // "garbage". Printing by length alone would let the tail through.
  d.payload.put_text(0, "surface lost\0garbage", 20);
  EXPECT_EQ(diag_catalogue_engine(d, cap.console, nullptr), Error::ExitRequested);
  // The newline follows directly after "surface lost", so the line is still completed after the
  // cut.
  EXPECT_EQ(cap.err(), "*ERROR*(nelvista:render_text:344): SDL_LockSurface: surface lost\n");
}

// Covers two ways in which a hook's answer could hide a failure: a report hook that fails, and a
// message service that returns normally from an exit request. In both cases the caller must get an
// error it can act on.
TEST(GameCatalogue, ErrorAnswersNeverLookLikeSuccess) {
  // The fatal-report hook's error stops the SDL line before it is written.
  Capture cap;
  cap.fatal_report_answer = Error::OutOfMemory;
  GameDiagnostic d;
  d.kind = 91;
  d.payload.put_text(0, "x", 1);
  // The hook's own error comes back unchanged and takes the place of the usual ExitRequested.
  EXPECT_EQ(diag_catalogue_engine(d, cap.console, nullptr), Error::OutOfMemory);
  EXPECT_EQ(cap.err(), "");
  // The flag stays 0 because the line never got out. In the table test, where the hook answers
  // None, it ends up as 1.
  EXPECT_EQ(cap.console.fatal, 0);
  // A message service that accepts the exit request answers FatalExitRequested.
  Capture quiet;
  // Replaces Capture's recording function with one that answers None to each message, the exit
  // request included. The messages are no longer stored, so the returned error is all that can be
  // checked.
  quiet.reporter.service.send = [](void*, const FatalMessage&) { return Error::None; };
  // The record is reused with the text payload from above. That is enough here, because only the
  // answer is compared and not the printed line.
  d.kind = 92;
  // FatalExitRequested tells the caller that the service took the request and came back, while
  // ExitRequested in the table test is the service's own answer passed on.
  EXPECT_EQ(diag_catalogue_engine(d, quiet.console, &quiet.reporter),
            Error::FatalExitRequested);
}

// The recording end of a GameDiagHook. It shows what diag_catalogue_sdl hands over without running
// the engine, and lets a test choose what the hook answers.
struct HookLog {
  std::vector<GameDiagnostic> seen;
  // Holds the text of the latest call only, since each call overwrites it. It is copied while the
  // hook runs, so the checks do not depend on the payload's text staying valid afterwards.
  std::string text;
  // The default is the answer that the engine gives for an SDL failure; a test may set another one
  // before the call.
  Error answer = Error::ExitRequested;
};

// The hook keeps a pointer to the log and does not own it, so the log must outlive each call made
// through the hook. Changes to log.answer take effect even after the hook was made, because the
// answer is read during the call.
GameDiagHook recording_hook(HookLog& log) {
  // The function captures nothing and reaches the log through its context pointer, the same
  // pattern as the hooks in Capture.
  return {&log, [](void* ctx, const GameDiagnostic& d) {
            auto* l = static_cast<HookLog*>(ctx);
            l->seen.push_back(d);
            // Pointer and length are read back from 0, where text payloads are stored. Passing the
            // length avoids relying on a terminating NUL.
            l->text.assign(d.payload.text_ptr(0), d.payload.text_len(0));
            return l->answer;
          }};
}

// Checks the mapping from a site number to a diagnostic kind, and that SDL's current error string
// becomes the record's text. The recording hook stands in for the engine, so the record can be
// inspected before it is formatted.
TEST(SdlFailureSites, SiteSelectsKindAndCarriesSdlError) {
  struct Case {
    // A compact number for the place of the failed SDL call. The kinds cannot serve here, as they
    // go up to 291 and a uint8_t ends at 255.
    uint8_t site;
    uint16_t kind;
  };
  // Sites count the S rows of kEveryKind from zero: 91, 97, 98, 99, 100, 102, 107, 130 are sites 0
  // to 7. Sites 0 and 103 are the first and the last one. 0x80 + 7 is 135 and must select the same
  // kind as site 7, so the top bit plays no part in the choice of the kind.
  const Case cases[] = {{0, 91}, {50, 209}, {103, 286}, {0x80 + 7, 130}, {35, 193}};
  for (const Case& c : cases) {
    HookLog log;
    // SDL_SetError formats like printf, so the stored string is "lost the surface". It is set
    // again for each case and has to be in place before the call that picks it up.
    SDL_SetError("lost the %s", "surface");
    // The hook's answer must come back unchanged; here it is the default of HookLog.
    EXPECT_EQ(diag_catalogue_sdl(recording_hook(log), c.site), Error::ExitRequested);
    // One failure makes one record. The ASSERT also protects the index below.
    ASSERT_EQ(log.seen.size(), 1u);
    // The cast makes the message show a number, since a uint8_t would be streamed as a character.
    EXPECT_EQ(log.seen[0].kind, c.kind) << int(c.site);
    EXPECT_EQ(log.text, "lost the surface");
  }
}

// Joins the two halves: the site picks the kind, and the hook passes the record to the real
// engine, which prints the finished line. The tests above cover each half separately.
TEST(SdlFailureSites, Site50WritesTheMapLine) {
  Capture cap;
  // Lives on the stack next to the Capture it points to, and the hook only borrows it. Both must
  // last until the call below is done.
  struct Ctx { Capture* cap; } ctx{&cap};
  GameDiagHook hook{&ctx, [](void* c, const GameDiagnostic& d) {
                      Capture& k = *static_cast<Ctx*>(c)->cap;
                      // The null reporter is fine here because site 50 leads to kind 209, an S
                      // kind. The engine's answer becomes the hook's answer and then the result of
                      // the outer call.
                      return diag_catalogue_engine(d, k.console, nullptr);
                    }};
  // The string is used as a format by SDL_SetError; it has no percent sign, so it is stored as it
  // stands.
  SDL_SetError("Surface doesn't have a colorkey");
  // ExitRequested passes through two layers here, from the engine to the hook and from the hook to
  // the caller.
  EXPECT_EQ(diag_catalogue_sdl(hook, 50), Error::ExitRequested);
  EXPECT_EQ(cap.err(),
            "*ERROR*(map:draw_tile:274): SDL_LockSurface: Surface doesn't have a colorkey\n");
}

// An SDL failure must never come back as None, whatever the hook does. The three calls cover a
// hook that answers None, a site that does not exist and a hook with no function bound.
TEST(SdlFailureSites, AnswersAreNeverSuccess) {
  HookLog log;
  log.answer = Error::None;
  // The hook answers None, which would read as success, so it is turned into
  // FatalCallbackReturned. Other answers are passed on, as the tests above show with
  // ExitRequested.
  EXPECT_EQ(diag_catalogue_sdl(recording_hook(log), 3), Error::FatalCallbackReturned);
  // The table has 104 S rows, numbered 0 to 103, so 104 is the first site without a kind.
  EXPECT_EQ(diag_catalogue_sdl(recording_hook(log), 104), Error::DiagnosticArgumentOutOfRange);
  // The site is valid, so the only thing wrong is the empty hook. It must be noticed before the
  // call, as there is no function to run.
  EXPECT_EQ(diag_catalogue_sdl(GameDiagHook{}, 3), Error::UnboundOperation);
  // Only the first call may reach the recording hook. The unknown site is refused before the hook
  // runs, and the last call does not use this log at all.
  EXPECT_EQ(log.seen.size(), 1u);
}

}  // namespace
}  // namespace kz3
