// games/ivra/ivra.h: the ivra module: the state every hook receives, the
// command executor of its System calls (text input, voices, channel waits,
// animation stop, the backlog), the glyph hook with its subscript digits,
// the settings lookup, and the animation draw hook with its copy chains
// and the two blends the effects share.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>

#include "assets/cg/cg.h"
#include "core/alloc.h"
#include "core/error.h"
#include "games/ivra/ivra_movie.h"
#include "gfx/gfx.h"
#include "vm/hooks.h"
#include "vm/memory.h"
#include "vm/services.h"

union SDL_Event;

namespace kz3 {

struct AnimContext;
struct InputEventAnswer;
struct GameMenuAnswer;
struct SaveBackend;
struct EngineOptions;
struct EngineServiceTable;
struct LogConsole;
struct SnapshotIvra;

// ===========================================================================
// Commands
// ===========================================================================

enum class IvraCommandType : uint8_t {
  TextInput = 0, VoicePlay = 1, ChannelWait = 2, StopAnimations = 3, Backlog = 4,
};

// One command of the System calls; the fields a type does not use stay
// zero. The type is a raw byte so that a record from outside can carry any
// value: the executor refuses the ones it does not know.
struct IvraCommand {
  uint8_t type = 0;
  uint8_t on = 0;               // 0
  std::string_view name;        // 1: the voice file
  uint32_t channel = 0;         // 2
  uint32_t operation = 0;       // 4
  uint32_t argument = 0;        // 4
};

// The backlog operations of command 4.
inline constexpr uint32_t kIvraBacklogOps = 7;

// ===========================================================================
// State
// ===========================================================================

// The current font as the subscript digits save and restore it.
struct IvraFontMark {
  uint8_t loaded = 0;
  uint64_t index = 0;
  uint32_t size = 0;  // the current font's size
  uint32_t style = 0;
};

// What the module reaches of the engine (set-up fills it over the Engine;
// tests record). Every operation is required where it is used: a missing
// one answers "UnboundOperation".
struct IvraEngineOps {
  void* ctx = nullptr;
  // One host frame: input step, animation tick, request 7, the pending
  // item when one waits and none is being served, present.
  Error (*frame)(void* ctx) = nullptr;
  void (*sleep)(void* ctx, uint32_t ms) = nullptr;
  uint32_t (*ticks)(void* ctx) = nullptr;  // platform milliseconds
  void (*text_input)(void* ctx, bool on) = nullptr;
  // Plays a voice file on audio channel 4, not looping.
  Error (*voice_play)(void* ctx, std::string_view name) = nullptr;
  // Whether the channel holds a stream with a mixer voice (channel <= 5).
  Result<uint8_t> (*channel_active)(void* ctx, uint32_t channel) = nullptr;
  // The current font, a face of another size, and the way back.
  Error (*font_mark)(void* ctx, IvraFontMark* out) = nullptr;
  Error (*font_select)(void* ctx, uint32_t size) = nullptr;
  void (*font_restore)(void* ctx, const IvraFontMark& mark) = nullptr;
  // The platform cursor: make a handle current; show (1), hide (0) or,
  // for any other value, only answer whether it is shown.
  void (*cursor_set)(void* ctx, void* handle) = nullptr;
  int32_t (*cursor_show)(void* ctx, int32_t value) = nullptr;
  // A colour cursor from a 32-bit surface and its hotspot (none: failed).
  void* (*cursor_create)(void* ctx, SDL_Surface* surface, int32_t hx, int32_t hy) = nullptr;
  void (*cursor_free)(void* ctx, void* handle) = nullptr;
  // A file of the game folder found in any ASCII case; *found false and
  // no error when there is none.
  Error (*read_game_file)(void* ctx, std::string_view name, OwnedBytes* out,
                          bool* found) = nullptr;
  // The level of an audio channel in hundredths of a decibel.
  Error (*channel_volume)(void* ctx, uint32_t channel, int32_t level) = nullptr;
  // Sound effects: stop effect n; fade the stream of audio channel `channel`
  // out over three seconds and stop it (nothing without a stream or at
  // volume 0); report an invalid effect channel to the audio diagnostics.
  Error (*se_stop)(void* ctx, uint32_t n) = nullptr;
  Error (*se_fade_out)(void* ctx, uint32_t channel) = nullptr;
  void (*se_invalid)(void* ctx, uint32_t n) = nullptr;
  // The input context's skip query and the pointer in game coordinates.
  Error (*skip_query)(void* ctx, bool* skip) = nullptr;
  Error (*pointer)(void* ctx, int32_t* x, int32_t* y) = nullptr;
  // The settings screen's services: a sound effect on audio channel 3; the
  // logical button n held (pending events pumped first); the host pump;
  // the pointer warp to a logical point (nothing with the no-warp option);
  // the host's input check while waiting on button n (915 when the host's
  // queue moved on); the platform's exit request; a picture asset decoded
  // (*image null when there is none); the streaming texture.
  Error (*sound)(void* ctx, std::string_view name) = nullptr;
  Result<uint8_t> (*button)(void* ctx, uint32_t n) = nullptr;
  Error (*pump)(void* ctx) = nullptr;
  Error (*warp)(void* ctx, int32_t x, int32_t y) = nullptr;
  Error (*host_input_check)(void* ctx, uint32_t button) = nullptr;
  Error (*request_exit)(void* ctx) = nullptr;
  Error (*load_picture)(void* ctx, std::string_view name, CgRef* image) = nullptr;
  void* (*texture_create)(void* ctx) = nullptr;
  void (*texture_free)(void* ctx, void* texture) = nullptr;
  // The configuration screen's: play a sample on an audio channel with a
  // loader kind (0 BGM, 1 SE, 3 voice), stop a channel (its stream closed),
  // write the six settings (music, voice, effect, system levels 0..5, the
  // voice-message and map-movie flags) to the INI file and its record, and
  // name the script that runs next.
  Error (*channel_play)(void* ctx, uint32_t channel, uint8_t kind, std::string_view name) = nullptr;
  Error (*channel_stop)(void* ctx, uint32_t channel) = nullptr;
  Error (*save_settings)(void* ctx, const std::array<uint8_t, 6>& values) = nullptr;
  Error (*set_mes)(void* ctx, std::string_view name) = nullptr;
  // The present hook's: upload a 640 x 480 RGB24 surface into a texture of
  // texture_create, and copy a texture over the whole render target (each
  // answers a negative value on failure).
  int32_t (*texture_upload)(void* ctx, void* texture, SDL_Surface* surface) = nullptr;
  int32_t (*texture_render)(void* ctx, void* texture) = nullptr;
};

// The key data2.bin's bytes are XORed with (byte i with key byte i mod 5).
// The game's own key is not known: five zero bytes read the table as plain
// UTF-8; a game's key is set in IvraState::translation_key.
inline constexpr std::array<uint8_t, 5> kIvraTranslationKey = {0, 0, 0, 0, 0};
inline constexpr size_t kIvraTranslationMaxBytes = 1048576;

// The game's own cursor: 21 shapes of two frames each.
inline constexpr uint32_t kIvraCursorShapes = 21;
inline constexpr uint32_t kIvraCursorHandles = 2 * kIvraCursorShapes;
struct IvraCursors {
  void* handles[kIvraCursorHandles] = {};
  uint32_t base = 0;       // 2 x the current shape
  int32_t next_tick = 0;   // platform milliseconds
  uint8_t phase = 0;       // 0..3
  uint8_t animated = 0;
  uint8_t ready = 0;
};

// The overlay records; overlay 7 is the menu bar, 8 the quit dialog.
inline constexpr uint32_t kIvraOverlays = 9;
inline constexpr uint32_t kIvraMenuBarOverlay = 7;
struct IvraOverlay {
  uint8_t registered = 0;
  uint8_t visible = 0;
  uint8_t kind = 0;
};

// The menu-bar mode: the pointer on the top row shows the bar and cursor
// shape 0 while the script allows it.
struct IvraMenuBar {
  uint8_t mode = 0;
  uint8_t companion = 0;
  uint16_t hovered = 0xFFFF;
  uint16_t pressed = 0;
  uint8_t pressed_flag = 0;
  uint32_t saved_shape = 0;
  int32_t saved_visibility = 0;
  uint64_t entered = 0;   // 1 once the bar was shown
  int32_t bar_state = -1;  // 0 while shown
};

// The settings screen: the quit dialog (mode 0), the configuration screen
// (1) and the manual (2). Its surfaces and texture are made on the first
// entry in mode 1 or 2 and kept for the later ones.
struct IvraSettingsScreen {
  uint8_t present = 0;
  uint8_t busy = 0;
  uint8_t mode = 0;
  SDL_Surface* work = nullptr;   // 640 x 480 RGB24: what the screen shows
  SDL_Surface* saved = nullptr;  // the game screen at entry
  void* texture = nullptr;
};

// The composed screen of the visible overlays: the screen slot with the
// overlays drawn over it, the kept images as 24-bit surfaces (made on first
// use) and the texture the present hook shows it through.
struct IvraOverlayLayer {
  SDL_Surface* layer = nullptr;
  SDL_Surface* widgets[2] = {};
  void* texture = nullptr;
  uint8_t composed = 0;  // the layer holds this frame's screen
};

// The settings screen's resources from the executable.
struct IvraUiResources {
  OwnedBytes anime;
  OwnedBytes mask;
};

struct IvraState {
  Allocator allocator{};
  EngineServiceTable* services = nullptr;  // the VM behind parameter reads
  GfxContext* gfx = nullptr;
  AnimContext* anim = nullptr;
  VmMemory* memory = nullptr;
  BacklogRing* backlog = nullptr;
  LogConsole* log = nullptr;  // the backlog's invalid-index warning
  // The game's INI settings as read at start-up.
  const EngineOptions* settings = nullptr;
  IvraEngineOps ops{};
  // The shared glyph drawing every glyph goes to in the end.
  TextDrawCallbacks glyphs{};
  // The character replacement map (code point to code point).
  std::unordered_map<uint32_t, uint32_t> replacements;
  IvraCursors cursors{};
  IvraOverlay overlays[kIvraOverlays]{};
  uint8_t overlays_ready = 0;
  IvraMenuBar bar{};
  IvraSettingsScreen settings_screen{};
  IvraOverlayLayer overlay_layer{};
  // The quit dialog's selected button (0xFFFF none) and its look (0 normal,
  // 1 hover, 2 pressed), read when overlay 8 is drawn.
  uint16_t dialog_button = 0xFFFF;
  uint32_t dialog_look = 0;
  IvraUiResources ui{};
  uint8_t ui_ready = 0;
  // Executable resources G16 162 and 163.
  CgRef kept[2];
  std::string_view executable = "KZ3WIN.EXE";
  std::array<uint8_t, 5> translation_key = kIvraTranslationKey;
  // The save folder, where the thumbnails NN.dat live.
  SaveBackend* saves = nullptr;
  // The input context's click latch (0 none, 1 left, 2 right).
  uint8_t* click_latch = nullptr;
  // Set by the movie mute command; the movie command reads and clears it.
  uint8_t mute_next_movie = 0;
  IvraMovieState movie{};
  // The Util calls' remembered name (NUL-padded) and time mark (ms).
  char remembered_name[128] = {};
  uint32_t time_mark = 0;
  // The words a player-chosen name is checked against: the game's
  // character names, which are its content and not held here.
  std::span<const std::string_view> cast_names;
  // The UI command the menu bar chose (40001..40005); both cleared together.
  uint32_t pending_command = 0;
  uint8_t pending = 0;
};

// The game as the campaign trace's snapshot shows it.
void ivra_snapshot(const IvraState& s, SnapshotIvra& out);

// Runs one command. A type above 4 answers InvalidArgument; a backlog
// operation above 6 InvalidIvraBacklogCommand.
Error ivra_exec_command(IvraState& s, const IvraCommand& c);

// Draws one character cell through the replacement map; subscript two and
// four (while a map is loaded) become the digit at two thirds of the size,
// lowered to the line's foot.
Error ivra_draw_glyph(IvraState& s, int32_t x, int32_t y, uint32_t row, uint32_t codepoint);
// The same as a glyph callback (context: the IvraState).
Error ivra_draw_glyph_hook(void* ctx, int32_t x, int32_t y, uint32_t row, uint32_t codepoint);

// The known INI settings (section and key in any case); anything else, a
// missing record or a negative volume answers `fallback`.
int32_t ivra_ini_key(const IvraState& s, std::string_view section, std::string_view key,
                     int32_t fallback);

// ===========================================================================
// Hook extension
// ===========================================================================

// Sub-command `sub` (low five bits) with the call's parameters: 0 start-up,
// 1 the per-update step, 2 the settings screen, 3..29 the script commands;
// 30 and 31 answer InvalidArgument.
Error ivra_hook_dispatch(IvraState& s, uint32_t sub, VmParams& p);
// The pieces of it.
Error ivra_start(IvraState& s);
Error ivra_update(IvraState& s);
Error ivra_settings_screen(IvraState& s, VmParams& p);
// Argument k of an extension call: 0 when absent; a present non-number is
// reported to the VM's parameter diagnostic.
Result<uint32_t> ivra_arg(IvraState& s, VmParams& p, uint32_t k);
// The script commands of sub-commands 3..8, 12, 14..17 and 26.
Error ivra_screen_offset(IvraState& s, VmParams& p);
Error ivra_cursor_command(IvraState& s, VmParams& p);
Error ivra_anim_command(IvraState& s, VmParams& p);
Error ivra_display_command(IvraState& s, VmParams& p);
Error ivra_graphics_command(IvraState& s, VmParams& p);
Error ivra_overlay_command(IvraState& s, VmParams& p);
Error ivra_digit_number(IvraState& s, VmParams& p);
Error ivra_effect_volume(IvraState& s, VmParams& p);
Error ivra_se_command(IvraState& s, uint32_t sub, VmParams& p);
Error ivra_movie_mute(IvraState& s);
// Save thumbnails: 320 x 240 pixels of little-endian RGB555 in NN.dat.
inline constexpr size_t kIvraThumbnailBytes = 153600;
// The file name of a slot's thumbnail ("07.dat", "123.dat").
Result<std::string_view> ivra_thumbnail_name(uint32_t slot, char (&buf)[17]);
// Draws a thumbnail into the save screen's frame {284, 56, 320, 240}.
Error ivra_draw_thumbnail(IvraState& s, const uint8_t* bytes, size_t length);
// Util 1: reads slot's thumbnail into VM memory at offset + 8,192 and shows
// it (no file: nothing); Util 2: captures slot 5, shows and writes it.
Error ivra_thumbnail_load(IvraState& s, VmParams& p);
Error ivra_thumbnail_save(IvraState& s, VmParams& p);
// Screen effects. A present marks slot 0, updates and runs one host
// frame; with a tick reference it is paced to `period` ms on it.
Error ivra_present_frame(IvraState& s, uint32_t* tick, uint32_t period);
// Slot A's pixels over slot 0 at B's position: pure green takes B's pixel,
// magenta keeps slot 0's.
Error ivra_keyed_composite(IvraState& s, uint32_t a, uint32_t b, uint32_t ax, uint32_t ay,
                           uint32_t bx, uint32_t by, int32_t width);
// Rows `row` and `row + 1` of slot 2 over slot 0 at weight 0..31.
Error ivra_crossfade_rows(IvraState& s, uint32_t row, uint8_t weight);
Error ivra_credits_frame(IvraState& s, uint32_t strip_x, uint32_t strip_w, int32_t n,
                         uint8_t phase, uint32_t* tick);
Error ivra_box_zoom(IvraState& s, VmParams& p);
Error ivra_slide(IvraState& s, uint32_t sub, VmParams& p);
Error ivra_greyscale(IvraState& s);
Error ivra_keyed_slide(IvraState& s, uint32_t sub);
Error ivra_zoom_white(IvraState& s);
Error ivra_credits(IvraState& s);
Error ivra_pointer_glide(IvraState& s, VmParams& p);
// The settings screen for menu command 40001 (quit dialog), 40002
// (configuration) or 40005 (manual), run to its end inside one call.
Error ivra_settings_screen_run(IvraState& s, uint32_t command);
// The configuration screen (mode 1), run after the opening wipe.
Error ivra_config_run(IvraState& s);
// Marks slot 0 dirty and runs one host frame.
Error ivra_settings_present(IvraState& s);
// The opening (growing) or closing (shrinking) line over the saved screen.
Error ivra_settings_wipe(IvraState& s, bool opening);
// The manual's hit table: the code under (x, y), 0xFFFF for none.
uint16_t ivra_manual_hit(int32_t x, int32_t y);
// Util N (0..26) with the call's parameters (the Util number first);
// others answer UnimplementedUtility.
inline constexpr uint32_t kIvraUtilCount = 27;
Error ivra_util_call(IvraState& s, uint32_t n, VmParams& p);
// The script's 15-bit colour (red in bits 10..14) as the colour word
// 0x00BBGGRR.
uint32_t ivra_widen_colour(uint16_t v);
// Frees what the start-up made: cursors, kept images, the UI copies and
// the replacement map.
void ivra_state_release(IvraState& s);

// A resource of the executable's image by type name (3..5 letters) and id:
// its bytes inside the image, checked to come from the file. *found false
// and no error when there is none.
struct PeImage;
struct ResourceTree;
Result<std::span<const uint8_t>> ivra_find_named_resource(const PeImage& image,
                                                          const ResourceTree& tree,
                                                          std::string_view type,
                                                          uint32_t id, bool* found);

// ===========================================================================
// Cursor set and menu-bar mode
// ===========================================================================

// Shape s (0..20) shows its first frame at once; the frames then alternate.
Error ivra_cursor_shape_set(IvraState& s, uint32_t shape);
Result<uint32_t> ivra_cursor_shape_get(const IvraState& s);
// One step of the frame alternation (nothing before its tick comes).
Error ivra_cursor_step(IvraState& s);
// Shows the bar when the script allows it (`flags` bit 0); *entered tells
// whether the mode is on.
Error ivra_menu_bar_enter(IvraState& s, bool* entered);
// Leaves the mode, restoring the cursor shape and visibility.
Error ivra_cursor_reset(IvraState& s);

// ===========================================================================
// Presentation hooks
// ===========================================================================

// The animation skip query: skip while bit 11 of `flags` is set.
Error ivra_flag_query(void* ctx, uint32_t value, bool* skip);
// Before the screen is presented: one cursor animation step (nothing
// before its tick comes), then, while an overlay that draws is visible,
// the screen slot and the overlays composed on the layer.
Error ivra_overlay_update(IvraState& s);
// When the screen is presented: the settings screen's work surface while
// it runs in mode 1 or 2, else the composed overlays, over the whole
// render target.
Error ivra_present_hook(IvraState& s);
// Frees the layer, the converted kept images and the texture.
void ivra_overlay_release(IvraState& s);

// The descriptor row's input hooks over the wiring's record: the menu bar's
// events, the host's game-menu request and the click latch's reset.
InputEventAnswer ivra_event_hook(GameDriverState& d, const SDL_Event& e);
GameMenuAnswer ivra_game_menu(GameDriverState& d);
void ivra_clear_clicks(GameDriverState& d);

// ===========================================================================
// Animation draw hook and blends
// ===========================================================================

inline constexpr uint32_t kIvraDrawRecordSize = 17;
inline constexpr uint32_t kIvraAnimSlots = 400;

// One row of a static copy chain: source rectangle, destination point,
// source slot and the next row (-1 ends the chain). Chains draw onto slot 0.
struct IvraChainRow {
  uint16_t x, y, w, h;
  uint16_t dx, dy;
  uint16_t slot;
  int16_t next;
};
inline constexpr uint32_t kIvraChainARows = 12;
inline constexpr uint32_t kIvraChainBRows = 23;
extern const IvraChainRow kIvraChainA[kIvraChainARows];
extern const IvraChainRow kIvraChainB[kIvraChainBRows];

// The animation draw-call hook: every record of the right size is handled.
Error ivra_anim_hook(IvraState& s, uint32_t slot, uint32_t argument, const uint8_t* record,
                     uint64_t length, bool* handled);
// The same with the AnimHooks signature (context: the IvraState).
Error ivra_anim_hook_fn(void* ctx, uint32_t slot, uint32_t argument, const uint8_t* record,
                        uint64_t length, bool* handled);

// Runs a chain from `start`; a start or next row past the table, or a
// chain longer than the table, answers InvalidIvraAnimationChain.
Error ivra_copy_chain(IvraState& s, const IvraChainRow* table, uint32_t rows, uint32_t start);

// The picture rectangle of a record: slots of groups 0..7 take theirs from
// 1,280 pixels to the right.
GfxRect ivra_sheet_rect(GfxRect record, uint32_t group);

// Slot 2's clean background at the point, then slot 1's sprite keyed by
// `mask_color`.
Error ivra_draw_sprite_over_background(IvraState& s, GfxRect r, GfxPoint p);

// A weighted blend of 24-bit slots (weights above 0x38000 copy).
Error ivra_blend(IvraState& s, uint32_t src, GfxRect r, uint32_t dst, GfxPoint p,
                 uint32_t weight);
// A blend through an 8-level mask record {x0, y0, w, h, w x h bytes}.
Error ivra_blend_masked(IvraState& s, uint32_t src, GfxRect r, uint32_t dst, GfxPoint p,
                        const uint8_t* mask, uint64_t mask_length);
// The masked blend from slot 1 with the mask kept in VM memory behind the
// file data.
Error ivra_blend_with_mask_area(IvraState& s, GfxRect r, uint32_t dst, GfxPoint p);

// ===========================================================================
// System calls
// ===========================================================================

// The driver record System calls receive. The engine's service table sits
// in the third word, where the descriptor row links it.
struct IvraDriver {
  void* word0 = nullptr;
  void* word1 = nullptr;
  EngineServiceTable* services = nullptr;
  VmDriverLink* vm_link = nullptr;
  IvraState* state = nullptr;
  SaveBackend* saves = nullptr;
  // The text typed while text input runs, and its four state bytes:
  // 0 reported, 1 collecting, 2 text arrived, 3 reported doubled.
  uint16_t ime_text_length = 0;
  char ime_text[1024] = {};
  uint8_t ime_state[4] = {};
  // Names held for a later play, NUL-terminated.
  char pending_music[128] = {};
  char pending_se[128] = {};
  char pending_voice[128] = {};
  uint8_t pending_music_set = 0;
  uint8_t pending_se_set = 0;
  uint8_t pending_voice_set = 0;
};

// System N (0..24) with the call's parameters; 17 and 20 do nothing.
Error ivra_system_call(IvraDriver& d, uint32_t n, VmParams& p);
Error ivra_system_slot(void* payload, uint32_t n, VmParams& p);
// Typed text while text input collects it (`ime_state` byte 1 is 1): the
// committed UTF-8 text in the game's code page after what is there, whole
// characters up to 1,023 bytes; byte 2 then tells the script text arrived.
Error ivra_collect_text(IvraDriver& d, Allocator a, std::string_view utf8);
// The descriptor row's Util names (ivra_util_0..ivra_util_26) and the Util
// handler over the driver record.
using IvraUtilNames = std::array<std::string_view, 601>;
extern const IvraUtilNames kUtilNamesIvra;
Error ivra_util_slot(void* payload, uint32_t n, VmParams& p);

}  // namespace kz3
