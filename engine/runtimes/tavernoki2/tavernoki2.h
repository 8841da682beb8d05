// runtimes/tavernoki2/tavernoki2.h: the tavernoki2 runtime's record and the
// operations its parts share: the set-up's hooks, input and ticks, files and
// archives, the raster and GP8 images, script hosting, WAV channels, text,
// the host requests with their System calls, saves, the sound commands, the
// surface commands and the campaign trace. The machine's records are
// tavernoki2_machine.h's, the widget system's tavernoki2_screen.h's and the
// tactics game's tavernoki2_battle.h's.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "assets/exe/exe.h"
#include "audio/audio_mixer.h"
#include "core/alloc.h"
#include "core/error.h"
#include "debug/state_document.h"
#include "runtime/special_runtime.h"
#include "runtimes/tavernoki2/tavernoki2_battle.h"
#include "runtimes/tavernoki2/tavernoki2_machine.h"
#include "runtimes/tavernoki2/tavernoki2_screen.h"
#include "ui/input.h"
#include "vm/vm_core.h"

namespace kz3 {

// --- The runtime -------------------------------------------------------------------------

struct Tavernoki2RowServices;
struct Tavernoki2Runtime {
  Allocator allocator{};
  RuntimeHostHooks host_hooks{};
  std::string_view game_root;
  Tavernoki2Machine* machine = nullptr;
  Tavernoki2Game game;
  CursorSet cursor_registry{};
  uint8_t cursors_loaded = 0;
  FacadeCursor* system_cursor = nullptr;
  int save_dir = -1;
  uint32_t snapshot_deadline = 0;
  uint8_t runtime_ready = 0;
  char ini_value[1024] = {};
  uint8_t campaign_trace_requested = 0;
  const Tavernoki2RowServices* services = nullptr;
  // What the state capture last read of the runtime.
  TacticsStateView state_view{};
};

// ===========================================================================================
// Operations
// ===========================================================================================

// --- Runtime (hooks of the set-up) ---------------------------------------------------------

Result<Tavernoki2LocalTime> tavernoki2_local_time();
// The `msg` value of KZ3WIN.INI's [config] section into ini_value.
Error tavernoki2_read_ini(Tavernoki2Runtime& rt);
Error tavernoki2_load_cursors(Tavernoki2Runtime& rt, uint16_t id);
bool tavernoki2_query_combat_scenes(Tavernoki2Runtime& rt);
Error tavernoki2_audio_fatal(void* machine);
Error tavernoki2_host_notify(Tavernoki2Machine& m);
Tavernoki2Answer tavernoki2_query_flag(Tavernoki2Machine& m);
Result<uint32_t> tavernoki2_now_ms(Tavernoki2Machine& m);
// The five sound channels stopped and freed, the audio device closed, the
// resource buffer, the display and the file set released, the image and the
// machine freed; what was never made is skipped.
void tavernoki2_runtime_destroy(Tavernoki2Machine* m);
// The game record's references, hooks and screen framework after the set-up.
void tavernoki2_game_setup(Tavernoki2Runtime& rt);

// --- Input, ticks and waits ----------------------------------------------------------------

Error tavernoki2_input_create(Tavernoki2Input& in, SDL_Window* window, SDL_Renderer* renderer,
                             uint8_t* vm_image, Tavernoki2Machine* context, uint8_t no_capture);
Tavernoki2Answer tavernoki2_input_wait(Tavernoki2Input& in);
Tavernoki2Answer tavernoki2_poll_input(Tavernoki2Machine& m);
Result<uint32_t> tavernoki2_get_tick_count(Tavernoki2Machine& m);
void tavernoki2_reset_tick_count(Tavernoki2Input& in);
Error tavernoki2_wait_input(Tavernoki2Input& in, uint32_t n);
Error tavernoki2_wait_key_release(Tavernoki2Input& in);
// The pointer in screen pixels (40 up when the picture is shown lower),
// kept in the input state.
InputPosition tavernoki2_read_pointer(Tavernoki2Input& in);
bool tavernoki2_battle_menu_request(Tavernoki2Runtime& rt);
Tavernoki2WidgetAnswer tavernoki2_open_turn_menu(void* user, Tavernoki2Screen& s,
                                                 Tavernoki2Widget& w);
Error tavernoki2_input_prepoll(Tavernoki2Machine& m);
Tavernoki2Answer tavernoki2_query_run_state(Tavernoki2Machine& m);
Tavernoki2Answer tavernoki2_query_running(Tavernoki2Machine& m);
Tavernoki2Answer tavernoki2_input_query_flag(Tavernoki2Machine& m);
Error tavernoki2_timer_tick(Tavernoki2Machine& m);
// Whether the running query says the game goes on (its error passed on).
Tavernoki2Answer tavernoki2_still_running(Tavernoki2Input& in);
// A 12-bit colour word as blue, green, red (grey: blue and red take green).
void tavernoki2_colour12(uint16_t w, bool grey, uint8_t out[3]);

// --- Files, archives and LZSS ----------------------------------------------------------------

Tavernoki2Found tavernoki2_find_file(Tavernoki2FileSet& fs, std::string_view name);
// Decodes with the ring (its first 4,078 bytes cleared, its last 18 kept).
Result<OwnedBytes> tavernoki2_lzss_decode(uint8_t* ring, Allocator a,
                                          std::span<const uint8_t> in);
Tavernoki2Found tavernoki2_archive_find(Tavernoki2ArchiveReader& r, uint32_t k,
                                        std::string_view name, bool decompress);
Tavernoki2Found tavernoki2_find_data_file(Tavernoki2ArchiveReader& r, std::string_view name);
Tavernoki2Found tavernoki2_load_file(Tavernoki2Runtime& rt, std::string_view name);
// The answer stays owned by the machine (its resource buffer) until the
// next call.
Result<std::span<const uint8_t>> tavernoki2_open_resource(Tavernoki2Machine& m, uint32_t kind,
                                                          std::string_view name);
Tavernoki2Resource tavernoki2_load_resource(Tavernoki2Machine& m, uint32_t kind,
                                            std::string_view name);
Error tavernoki2_free_resource(Tavernoki2Machine& m, Tavernoki2Resource& r);
// Frees the four archive slots and closes the game folder.
void tavernoki2_release_buffers(const SpecialPlatform& p, Tavernoki2FileSet& fs);

// --- Raster, GP8 and the map layer ------------------------------------------------------------

bool tavernoki2_surface_valid(const Tavernoki2Surface& s);
// Marks the display dirty and presents it (not forced).
Error tavernoki2_present_dirty(Tavernoki2Display& d);
Error tavernoki2_present(Tavernoki2Display& d, bool force);
struct Tavernoki2Gp8Result {
  uint64_t consumed = 0;
  Error error = Error::None;
};
// Decodes a GP8 file into the surface through a scratch block from `a`;
// the ring keeps the stream's last 4,096 bytes. A stream that ends early
// leaves what it gave in the surface and answers TruncatedTavernoki2Gp8.
Tavernoki2Gp8Result tavernoki2_gp8_decode(Allocator a, uint8_t* ring, Tavernoki2Surface& s,
                                          std::span<const uint8_t> file, uint16_t y_override,
                                          bool use_override);
Error tavernoki2_fill_rect(Tavernoki2RasterContext c, uint8_t colour, int32_t x1, int32_t y1,
                           int32_t x2, int32_t y2);
Error tavernoki2_draw_border(Tavernoki2RasterContext c);
Error tavernoki2_draw_line(Tavernoki2RasterContext c, uint8_t colour, int32_t x1, int32_t y1,
                           int32_t x2, int32_t y2);
Error tavernoki2_draw_rect_outline(Tavernoki2RasterContext c, uint8_t colour, int32_t x1,
                                   int32_t y1, int32_t x2, int32_t y2);
Error tavernoki2_xor_outline(Tavernoki2Display& d, int16_t x, int16_t y, uint16_t w, uint16_t h);
Error tavernoki2_fetch_sprite(const Tavernoki2Surface& sheet, uint16_t word, uint8_t* buffer,
                              bool overlay);
struct Tavernoki2LayerDraw {
  uint64_t cells = 0;
  Error error = Error::None;
};
Tavernoki2LayerDraw tavernoki2_draw_layer(Tavernoki2MapLayer& layer, Tavernoki2Surface& target,
                                          const Tavernoki2Surface& sheet,
                                          const Tavernoki2OverlaySprites& overlays, bool full);
Error tavernoki2_refresh_covered(Tavernoki2UiContext& ui, Tavernoki2MapLayer& layer);
Error tavernoki2_set_cell_sprite(Tavernoki2MapLayer& layer, uint32_t column, uint32_t row,
                                 uint16_t first, bool high);
Error tavernoki2_map_refresh_units(Tavernoki2Map& map);
Error tavernoki2_layer_place_units(Tavernoki2Map& map, Tavernoki2MapLayer& layer);

// --- Script hosting ---------------------------------------------------------------------------

Error tavernoki2_mes_load(Tavernoki2Machine& m, std::string_view name);
Error tavernoki2_mes_run(Tavernoki2Machine& m);
Error tavernoki2_call_procedure(Tavernoki2Machine& m, uint32_t n);
Error tavernoki2_backlog_append_byte(Tavernoki2Machine& m, uint8_t byte);
Error tavernoki2_report_source_fatal(Tavernoki2Machine& m, const VmDiagnostic& d);
// Event kinds 0 to 15 (10 to 12 are the runtime's own reports).
struct Tavernoki2VmEvent {
  uint8_t kind = 0;
  const VmDiagnostic* diagnostic = nullptr;
  std::string_view name;
};
Error tavernoki2_vm_diagnostic(Tavernoki2Machine& m, const Tavernoki2VmEvent& e);
// The core VM's owner table of this runtime (context: the machine).
extern const CoreVmOwner kTavernoki2VmOwner;

// --- WAV channels -----------------------------------------------------------------------------

Error tavernoki2_wav_play(Tavernoki2Services& s, uint32_t k, std::span<const uint8_t> bytes);
FillResult tavernoki2_wav_read(void* channel, SampleBuffer& block);
// Whether the channel's voice is its own (playing its sound); the lock held.
bool tavernoki2_channel_owns_voice(Tavernoki2Services& s, uint32_t k);
// Stops and frees every channel under the lock.
void tavernoki2_channels_release(Tavernoki2Services& s);

// --- Text and interface drawing ----------------------------------------------------------------

Error tavernoki2_draw_glyph(Tavernoki2Display& d, Tavernoki2Surface& target, uint8_t dbcs,
                            int32_t x, int32_t y, uint16_t code, uint8_t colour);
Error tavernoki2_draw_string(Tavernoki2RasterContext c, int32_t x, int32_t y,
                             std::string_view text, int32_t single_advance,
                             int32_t double_advance, bool outlined, uint8_t colour);
Error tavernoki2_draw_text(Tavernoki2Display& d, int32_t x, int32_t y, std::string_view text,
                           uint8_t colour);
Error tavernoki2_draw_label(Tavernoki2RasterContext c, int32_t x, int32_t y,
                            std::string_view text, bool boxed);
Result<std::string_view> tavernoki2_format_number(char* buffer, size_t capacity, int32_t value,
                                                  uint32_t width);
Error tavernoki2_draw_frame_box(Tavernoki2RasterContext c, int32_t x1, int32_t y1, int32_t x2,
                                int32_t y2);
struct Tavernoki2Rect {
  int16_t x = 0, y = 0, w = 0, h = 0;
};
Error tavernoki2_draw_bevel_box(Tavernoki2RasterContext c, int32_t ox, int32_t oy,
                                Tavernoki2Rect r, bool sunken);
Error tavernoki2_draw_gauge(Tavernoki2RasterContext c, int32_t x, int32_t y, int32_t filled,
                            bool mark_empty);
Error tavernoki2_draw_gauge_column(Tavernoki2RasterContext c, int32_t x, bool filled);
Error tavernoki2_blit_sprite(Tavernoki2Surface& dst, const Tavernoki2Surface& src, uint64_t dx,
                             uint64_t dy, uint64_t sx, uint64_t sy, uint64_t width, uint8_t key,
                             bool keyed);
// Closes the font tables, frees the glyph buffer and stops SDL2_ttf when the
// set-up started it.
void tavernoki2_text_release(const SpecialPlatform& p, Tavernoki2TextState& t);
// Frees the surfaces and the frame, releases the text state, destroys the
// texture, renderer and window and stops SDL video.
void tavernoki2_display_destroy(const SpecialPlatform& p, Tavernoki2Display& d);

// --- Host requests and System calls -----------------------------------------------------------

Error tavernoki2_host_request(Tavernoki2Machine& m, CoreVm& vm, const GameHookRequest& r);
Error tavernoki2_anim_control(Tavernoki2Machine& m, uint32_t type, uint32_t slot,
                              uint32_t animation);
// The sequence slot loaded with animation `animation` of the table at
// `data_offset`, stopped.
Error tavernoki2_anim_load(Tavernoki2MemoryView& v, uint32_t data_offset, uint32_t slot,
                           uint8_t animation);

// --- Saves, data files and images -------------------------------------------------------------

Result<std::string_view> tavernoki2_slot_name(const VmParams& p, uint32_t n);
Error tavernoki2_write_file(Tavernoki2Machine& m, std::string_view name,
                            std::span<const uint8_t> bytes);
Result<std::string_view> tavernoki2_save_mes_name(std::span<const uint8_t> image);
Error tavernoki2_load_data_file(Tavernoki2Machine& m, std::string_view name, uint32_t offset);
Error tavernoki2_system_save(Tavernoki2Machine& m, const VmParams& p);
Error tavernoki2_system_data(Tavernoki2Machine& m, const VmParams& p);
Error tavernoki2_system_image(Tavernoki2Machine& m, const VmParams& p);

// --- Sound commands ---------------------------------------------------------------------------

struct Tavernoki2SoundOps {
  Tavernoki2Services* services = nullptr;
  Error (*play)(Tavernoki2Services& s, uint32_t n, std::string_view name) = nullptr;
  Error (*stop)(Tavernoki2Services& s, uint32_t n) = nullptr;
  Error (*unload)(Tavernoki2Services& s, uint32_t n) = nullptr;
  Error (*set_volume)(Tavernoki2Services& s, uint32_t n, int32_t v) = nullptr;
  Result<uint32_t> (*volume)(Tavernoki2Services& s, uint32_t n) = nullptr;
  Tavernoki2Answer (*playing)(Tavernoki2Services& s, uint32_t n) = nullptr;
  Tavernoki2Answer (*fade_switch)(Tavernoki2Services& s) = nullptr;
  Result<uint32_t> (*now_ms)(Tavernoki2Services& s) = nullptr;
  Tavernoki2Answer (*poll)(Tavernoki2Services& s) = nullptr;
  Error (*notify)(Tavernoki2Services& s) = nullptr;
};
Tavernoki2SoundOps tavernoki2_sound_ops(Tavernoki2Services& s);
Error tavernoki2_channel_stop(Tavernoki2Services& s, uint32_t n);
Error tavernoki2_channel_set_volume(Tavernoki2Services& s, uint32_t n, int32_t v);
Error tavernoki2_play_named(Tavernoki2AudioState& a, const Tavernoki2SoundOps& ops, uint32_t k,
                            std::string_view name, bool notify);
Error tavernoki2_fade_channel(Tavernoki2AudioState& a, const Tavernoki2SoundOps& ops, uint32_t k,
                              bool wait);
Error tavernoki2_system_audio(Tavernoki2Machine& m, const VmParams& p);
Error tavernoki2_play_battle_music(Tavernoki2Machine& m, uint32_t n);
Error tavernoki2_play_combat_effect(Tavernoki2Machine& m, uint32_t n);
Tavernoki2Answer tavernoki2_anim_wait_step(Tavernoki2MemoryView& v);
std::span<uint8_t> vm_file_data_area(const VmMemory& m);
// The combatants' pictures (surface 1) and animation scripts, and one pose.
Error tavernoki2_load_unit_graphics(Tavernoki2Game& g, uint64_t attacker, uint64_t defender,
                                    uint64_t extra);
Error tavernoki2_combat_exchange(Tavernoki2Game& g, uint64_t unit, uint8_t animation);
Error tavernoki2_combat_hook(Tavernoki2Game& g, uint32_t n);

// --- Surface commands ---------------------------------------------------------------------------

enum class T2SurfaceOp : uint8_t { Copy = 0, KeyedCopy, Exchange, Compose, Fill, Update, Palette };
struct Tavernoki2SurfaceCommand {
  uint16_t src_x = 0, src_y = 0;  // a_x, a_y; fill and update: x, y
  uint8_t src_surface = 0;        // a_surface; fill: surface
  uint16_t dst_x = 0, dst_y = 0;  // b_x, b_y
  uint8_t dst_surface = 0;        // b_surface
  uint16_t c_x = 0, c_y = 0;
  uint8_t c_surface = 0;
  uint16_t width = 0, height = 0;
  uint8_t key = 0;  // fill: the colour
  T2SurfaceOp op = T2SurfaceOp::Copy;
};
Error tavernoki2_surface_command(Tavernoki2DisplayContext& c, const Tavernoki2SurfaceCommand& cmd);
Error tavernoki2_surface_copy(Tavernoki2DisplayContext& c, const Tavernoki2SurfaceCommand& cmd,
                              bool keyed);

// --- The campaign trace and the engine-state view -------------------------------------------

Error tavernoki2_trace_event(Tavernoki2Runtime& rt, const Tavernoki2TraceEvent& e);
Error tavernoki2_trace_snapshot(Tavernoki2Runtime& rt, const Tavernoki2TraceEvent& e);
Result<uint32_t> tavernoki2_util_hook(Tavernoki2Runtime& rt, uint32_t sub, uint32_t a2,
                                      uint32_t a3);
Result<uint32_t> tavernoki2_util_command(Tavernoki2Game& g, uint32_t sub, uint32_t a2,
                                         uint32_t a3);

}  // namespace kz3
