// runtimes/brenn95/brenn95_runtime.h: the brenn95 runtime (the native assembly
// runtime): its one record, Brenn95Runtime, with the hook tables it hands its
// modules, and the operations of its modules: the settings, the native call
// entry and statement executor, the frame step, glyphs and presentation, the
// host callbacks, the trace sink and the native saves. The sub-records of the
// asset index (brenn95_assets.h), the script loader and interpreter
// (brenn95_interp.h), the raster, palette and text (brenn95_raster.h) and the
// dungeon map (brenn95_map.h) are in their own headers. The native services,
// dungeon, audio, animation, script text and snapshot modules reach the
// record through Brenn95ModuleOps.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "assets/exe/exe.h"
#include "audio/audio_mixer.h"
#include "audio/audio_native.h"
#include "core/alloc.h"
#include "core/error.h"
#include "files/file.h"
#include "gfx/gfx.h"
#include "platform/platform_context.h"
#include "runtimes/brenn95/brenn95_assets.h"
#include "runtimes/brenn95/brenn95_interp.h"
#include "runtimes/brenn95/brenn95_map.h"
#include "runtimes/brenn95/brenn95_raster.h"
#include "runtimes/brenn95/brenn95_sizes.h"
#include "vm/mes_helpers.h"

struct SDL_Renderer;
struct SDL_Window;

namespace kz3 {

struct Brenn95Runtime;
struct FacadeCursor;

// --- The platform as the runtime reaches it ----------------------------------------

// The facade and system calls of the frame step, the keys and the cursor;
// tests replace any of them (a fake clock and sleep among them).
struct Brenn95Platform {
  uint32_t (*ticks)() = nullptr;
  void (*sleep_ms)(uint32_t ms) = nullptr;
  // One injected event as SDL's 56 bytes; 1 when one was taken.
  int32_t (*poll_event)(void* event) = nullptr;
  uint32_t (*mouse_state)(int32_t* x, int32_t* y) = nullptr;
  void (*window_to_logical)(SDL_Renderer* r, int32_t x, int32_t y, float* lx, float* ly) = nullptr;
  // SDL's keyboard state of a scancode.
  bool (*key_pressed)(uint32_t scancode) = nullptr;
  FacadeCursor* (*create_system_cursor)(int32_t id) = nullptr;
  void (*set_cursor)(FacadeCursor* c) = nullptr;
  FacadeCursor* (*get_cursor)() = nullptr;
  void (*free_cursor)(FacadeCursor* c) = nullptr;
  int (*ttf_init)() = nullptr;
  void (*ttf_quit)() = nullptr;
  // The wall clock in milliseconds since the epoch (the local-time statement).
  int64_t (*realtime_ms)() = nullptr;
  void (*set_window_position)(SDL_Window* w, int32_t x, int32_t y) = nullptr;
};
extern const Brenn95Platform kBrenn95PlatformFacade;

// --- Launcher hooks, keys, settings ------------------------------------------------

struct Brenn95LauncherHooks {
  void* context = nullptr;
  // Asked once per frame step whether the host wants the run to stop.
  Error (*poll)(void* context) = nullptr;
  // Receives every trace line (the line, then "\n").
  void (*write_trace)(void* context, const void* bytes, size_t length) = nullptr;
  void* key_context = nullptr;
  bool (*key_down)(void* key_context, uint32_t scancode) = nullptr;
  uint8_t key_query_present = 0;
  uint8_t present = 0;
};

struct Brenn95KeyRing {
  uint64_t read = 0;
  uint64_t write = 0;
  uint32_t codes[16] = {};
};

struct Brenn95Config {
  uint16_t seen = 0;  // bit n: key number n was given
  char path[1024] = {};
  char startup[260] = {};
  uint8_t useskipvoice = 0;
  uint8_t useplaybgm = 0;
  uint8_t useplayse = 0;
  uint8_t useplayvoice = 0;
  uint8_t usecapskanalock = 0;
  uint8_t userightbuttonskip = 0;
  uint8_t invalid = 0;
};

// Reads KZ3WIN.INI's text; IncompleteBrenn95NativeConfiguration on any bad
// line or refused value.
Error brenn95_run_config_ini(std::string_view text, Brenn95Config& config);
// The key handler; false marks the line as an error.
bool brenn95_apply_config_key(Brenn95Config& config, std::string_view section, std::string_view key,
                              std::string_view value);

// --- Animation channels ----------------------------------------------------------------

struct Brenn95ChannelPoint {
  const uint8_t* program = nullptr;
  uint64_t end = 0;
  uint64_t position = 0;
  uint64_t generation = 0;
  uint8_t flags = 0;  // bit 0: in the record table, generation checked
  uint8_t parameters[7] = {};
  uint8_t valid = 0;
};

struct Brenn95AnimationChannel {
  Brenn95ChannelPoint start{};
  Brenn95ChannelPoint current{};
  Brenn95ChannelPoint loop_a{};
  Brenn95ChannelPoint loop_b{};
  uint8_t state = 0;  // 0 stopped; 1 stops at the next instruction 1; 255 run to end
  uint8_t wait = 0;
  uint8_t loop_a_count = 0;
  uint8_t loop_b_count = 0;
  uint16_t draw_words[2] = {};
};

struct Brenn95AnimHooks {
  Brenn95Runtime* owner = nullptr;
  Error (*lock)(Brenn95Runtime& r) = nullptr;
  void (*unlock)(Brenn95Runtime& r) = nullptr;
  // The current bank from the record base at guest word 2138.
  Result<std::span<const uint8_t>> (*current_bank_at)(Brenn95Runtime& r, uint64_t* base) = nullptr;
  Brenn95AssetResult (*find_asset)(Brenn95Runtime& r, std::string_view name) = nullptr;
  Error (*set_asset_names)(Brenn95Runtime& r, std::string_view a, std::string_view b) = nullptr;
  Error (*skip_held)(Brenn95Runtime& r, bool* held) = nullptr;
  Error (*wait_skippable)(Brenn95Runtime& r, uint32_t ms) = nullptr;
  Brenn95AnimationChannel channels[kBrenn95ChannelCount]{};
  OwnedBytes record_table;
  uint8_t has_table = 0;
  uint64_t generation = 0;
  uint32_t surfaces[2] = {0, 1};
  uint32_t delay = 0;
  uint8_t code_bank_records = 1;
  uint8_t wide_records = 1;
  Brenn95Raster* raster = nullptr;
  Brenn95PaletteHooks* palette = nullptr;
};

// --- Sound ----------------------------------------------------------------------------

struct Brenn95SlotState {
  uint8_t present = 0;
  uint8_t playing = 0;
  uint8_t looping = 0;
};

struct Brenn95SoundState {
  std::span<uint8_t> guest;
  uint8_t enabled = 1;
  uint8_t useplaybgm = 0;
  uint8_t useplayse = 0;
  uint8_t useplayvoice = 0;
  uint8_t useskipvoice = 0;
  NativeSound* slots[kBrenn95SoundSlots] = {};
  uint32_t last_refill[kBrenn95SoundSlots] = {};
};

struct Brenn95SoundHooks {
  std::span<uint8_t> guest;
  Brenn95Runtime* owner = nullptr;
  Result<Brenn95SlotState> (*sound_slot_op)(Brenn95Runtime& r, uint32_t slot) = nullptr;
  Error (*sound_command_4)(Brenn95Runtime& r, uint32_t slot) = nullptr;
  Error (*sound_command_3)(Brenn95Runtime& r, uint32_t slot) = nullptr;
  void (*clear_keys)(Brenn95Runtime& r) = nullptr;
  uint32_t (*read_key)(Brenn95Runtime& r) = nullptr;
  bool (*ctrl_held)(Brenn95Runtime& r) = nullptr;
  bool (*shift_held)(Brenn95Runtime& r) = nullptr;
  uint32_t (*now_ms)(Brenn95Runtime& r) = nullptr;
  Error (*wait)(Brenn95Runtime& r, uint16_t ms, uint32_t mode, std::optional<uint32_t> start) =
      nullptr;
  Error (*clear_text_window)(Brenn95Runtime& r) = nullptr;
  uint8_t useskipvoice = 0;
};

// --- Handles and menus ------------------------------------------------------------------

struct Brenn95HandleKey {
  uint64_t code = 0;  // the code's address
  uint64_t length = 0;
  uint64_t pc = 0;
};

struct Brenn95MenuEntry {
  std::span<const uint8_t> code;
  uint64_t pc = 0;
  uint8_t present = 0;
  uint16_t item = 0;
};

struct Brenn95HandleHooks {
  Brenn95Runtime* owner = nullptr;
  Brenn95MenuEntry menu[kBrenn95MenuEntries]{};
};

Result<uint32_t> brenn95_register_handle(Brenn95Runtime& r, const Brenn95HandleKey& key);
Result<Brenn95HandleKey> brenn95_lookup_handle(const Brenn95Runtime& r, uint32_t handle);

// --- Native calls ---------------------------------------------------------------------

struct Brenn95CallRecord {
  uint64_t serial = 0;
  uint64_t entry_pc = 0;
  MesParamList params{};
  uint16_t operation = 0;
  uint8_t has_operation = 0;
  uint8_t parsed = 0;
};

enum class Brenn95SaveAction : uint8_t { None = 0, WriteExistingFile = 1, ReloadMes = 2 };
struct Brenn95SaveResult {
  Error error = Error::None;
  Brenn95SaveAction action = Brenn95SaveAction::None;
};

struct Brenn95HostTable {
  Brenn95Runtime* owner = nullptr;
  void* loader_owner = nullptr;
  Brenn95AssetResult (*load_asset)(void* context, std::string_view name) = nullptr;
  Error (*trace_asset_load)(void* context, const Brenn95AssetResult& asset) = nullptr;
  Error (*native_service)(Brenn95Runtime& r, Brenn95Interpreter& in, Brenn95Command c,
                          const MesParamList& p) = nullptr;
  Error (*set_asset_names)(Brenn95Runtime& r, const Brenn95AssetResult& asset,
                           uint32_t mode) = nullptr;
  Brenn95SaveResult (*native_save)(Brenn95Runtime& r, Brenn95Interpreter& in,
                                   const MesParamList& p) = nullptr;
  Error (*local_time)(Brenn95Runtime& r, Brenn95Interpreter& in) = nullptr;
  Error (*set_call_detail)(Brenn95Runtime& r, const MesParamList& p) = nullptr;
  uint8_t fade_speedup = 1;
  Brenn95ScriptLoader* loader = nullptr;
  Brenn95Raster* raster = nullptr;
  Brenn95TextOut* text_out = nullptr;
  Brenn95AnimHooks* anim_hooks = nullptr;
  Brenn95PaletteHooks* palette_hooks = nullptr;
  Brenn95SoundHooks* sound_hooks = nullptr;
  Brenn95Runtime* runtime = nullptr;
  Brenn95HandleHooks* handle_hooks = nullptr;
};

// The interpreter's native_call hook (context: the runtime).
Brenn95BlockResult brenn95_native_call(void* runtime, Brenn95Interpreter& in, Brenn95Command c);
Brenn95BlockResult brenn95_exec_native(Brenn95HostTable& host, Brenn95Interpreter& in,
                                       Brenn95Command c);

// --- The later modules' operations -------------------------------------------------------

// What the native services, dungeon, audio, animation, script text and
// snapshot modules answer. Set-up binds the record's slots from this table:
// kBrenn95Modules, the built modules, unless a caller hands its own.
struct Brenn95ModuleOps {
  Error (*native_service)(Brenn95Runtime& r, Brenn95Interpreter& in, Brenn95Command c,
                          const MesParamList& p) = nullptr;
  Error (*put_text)(Brenn95Runtime& r, Brenn95Interpreter& in, Brenn95Character c) = nullptr;
  Result<Brenn95SlotState> (*sound_slot_state)(Brenn95Runtime& r, uint32_t slot) = nullptr;
  Error (*sound_command_4)(Brenn95Runtime& r, uint32_t slot) = nullptr;  // wait while it plays
  Error (*sound_command_3)(Brenn95Runtime& r, uint32_t slot) = nullptr;  // fade out and stop
  Error (*ring_refill)(Brenn95Runtime& r, uint32_t slot) = nullptr;
  Error (*animation_tick)(Brenn95Runtime& r, uint16_t script_flags) = nullptr;
  void (*stop_animation)(Brenn95Runtime& r) = nullptr;
  Error (*channel_define)(Brenn95Runtime& r, uint32_t channel, uint32_t program) = nullptr;
  Error (*channel_start)(Brenn95Runtime& r, uint32_t channel) = nullptr;
  Error (*channel_run_to_end)(Brenn95Runtime& r, uint32_t channel) = nullptr;
  Error (*channels_finish)(Brenn95Runtime& r) = nullptr;
  Error (*load_table)(Brenn95Runtime& r, uint64_t kind, std::optional<std::string_view> name) =
      nullptr;
  Error (*set_params)(Brenn95Runtime& r, const uint16_t (&values)[3], uint32_t count) = nullptr;
  Error (*snapshot)(Brenn95Runtime& r) = nullptr;
};
extern const Brenn95ModuleOps kBrenn95Modules;

// --- The runtime record ------------------------------------------------------------------

struct Brenn95InputHooks {
  Brenn95Runtime* owner = nullptr;
  void (*clear_keys)(Brenn95Runtime& r) = nullptr;
  uint32_t (*read_key)(Brenn95Runtime& r) = nullptr;
  Error (*post_key)(Brenn95Runtime& r, uint32_t code) = nullptr;
  Error (*frame_step)(Brenn95Runtime& r, uint32_t budget) = nullptr;
  // The bank whose number guest word 2148 holds.
  Result<std::span<const uint8_t>> (*current_bank)(Brenn95Runtime& r) = nullptr;
};

struct Brenn95FrameHooks {
  Brenn95Runtime* owner = nullptr;
  uint32_t (*ticks)(Brenn95Runtime& r) = nullptr;
  Error (*frame_step)(Brenn95Runtime& r, uint32_t budget) = nullptr;
  bool (*ctrl_held)(Brenn95Runtime& r) = nullptr;
  bool (*shift_held)(Brenn95Runtime& r) = nullptr;
};

struct Brenn95CursorState {
  FacadeCursor* base = nullptr;
  FacadeCursor* saved = nullptr;
  FacadeCursor* frames[2] = {};
  int32_t hot[4] = {0, 0, 640, 400};  // x0, y0, x1, y1, inclusive
  uint32_t mode = 0;
  uint32_t countdown = 0;
  uint32_t frame = 0;
  uint8_t active = 1;
  uint8_t frames_loaded = 0;
};

struct Brenn95HitboxRecord {
  Allocator allocator{};
  std::span<uint8_t> guest;
  OwnedBytes table;  // empty with has_table 0: none loaded
  uint8_t has_table = 0;
  Brenn95MapContext* services = nullptr;
};

struct Brenn95Runtime {
  Allocator allocator{};
  const Brenn95Platform* platform = &kBrenn95PlatformFacade;
  const Brenn95ModuleOps* modules = &kBrenn95Modules;
  Brenn95InputHooks input_hooks{};
  AudioMixer mixer;
  alignas(8) uint8_t guest[kBrenn95GuestSize] = {};
  uint64_t service_count = 0;
  Brenn95AssetIndex assets{};
  Brenn95CodeBanks banks{};
  Brenn95ScriptLoader loader{};
  Brenn95Interpreter interp{};
  GfxContext gfx{};
  PlatformContext gfx_platform;  // the context gfx_init's services are handed
  Brenn95SoundHooks sound_hooks{};
  Brenn95SoundState sound_state{};
  Brenn95TextHost text_host{};
  Brenn95Raster* raster = nullptr;
  CursorSet cursors{};
  Brenn95CursorState cursor_state{};
  Brenn95TextOut text_out{};
  Brenn95AnimHooks anim_hooks{};
  Brenn95PaletteHooks palette_hooks{};
  Brenn95FrameHooks frame_hooks{};
  uint8_t palette_pending = 0;
  FacadeCursor* arrow = nullptr;  // the built-in arrow, once created
  Brenn95KeyRing keys{};
  Brenn95Fonts fonts{};
  Brenn95HandleHooks handle_hooks{};
  Brenn95HitboxRecord hitbox{};
  Brenn95LauncherHooks launcher_hooks{};
  uint64_t lock_count = 0;
  Brenn95CallRecord last_call{};
  uint64_t call_counter = 0;
  Brenn95HandleKey* handles = nullptr;
  uint64_t handle_count = 0;
  uint64_t handle_capacity = 0;
  uint64_t last_operation_pc = 0;
  Brenn95HostTable host{};
  std::atomic<uint32_t> lock_word{0};
  uint32_t owner_thread = 0;
  uint32_t input_deadline = 0;
  uint32_t animation_deadline = 0;
  uint32_t snapshot_deadline = 0;
  std::optional<int32_t> trace_fd;
  int32_t pointer_x = 0;
  int32_t pointer_y = 0;
  int32_t save_fd = -1;
  OwnedBytes save_root;  // NUL-terminated
  Brenn95Config config{};
  uint16_t last_operation = 0;
  uint8_t has_last_operation = 0;
  char hitbox_name[kBrenn95NameField] = {};
  uint8_t ready = 0;
  // The system calls the native save replaces FLAG files through (null:
  // the real ones; tests fail any of them).
  const ReplaceOps* replace_ops = nullptr;
};

// What the launcher hands brenn95_runtime_create.
struct Brenn95CreateArgs {
  Allocator allocator{};
  std::string_view game_root;  // absolute
  std::string_view save_root;  // absolute
  std::string_view resource_folder;
  float text_scale = 1.0f;
  std::optional<std::string_view> custom_font;
  Brenn95LauncherHooks hooks{};
  const Brenn95Platform* platform = &kBrenn95PlatformFacade;
  const Brenn95ModuleOps* modules = &kBrenn95Modules;
  // The mixer's device (null: the platform's).
  const AudioDeviceInterface* audio_device = nullptr;
};

Result<Brenn95Runtime*> brenn95_runtime_create(const Brenn95CreateArgs& args);
void brenn95_runtime_destroy(Brenn95Runtime* r);

// The text scale the runtime draws with: finite and above 0, clamped to
// [0.5, 2.0]; else 1.0.
float brenn95_text_scale(float given);

// --- Locking --------------------------------------------------------------------------------

// Brenn95RuntimeLock: re-entrant for owner_thread; Unexpected on another.
Error brenn95_lock(Brenn95Runtime& r);
void brenn95_unlock(Brenn95Runtime& r);

// --- Frame step, input and cursor -----------------------------------------------------------

Error brenn95_frame_step(Brenn95Runtime& r, uint32_t budget);
Error brenn95_frame_step_default(Brenn95Runtime& r);
Result<bool> brenn95_step_then_shift(Brenn95Runtime& r);
Error brenn95_yield_counted(void* runtime, Brenn95Interpreter& in);
uint32_t brenn95_read_key(Brenn95Runtime& r);
void brenn95_clear_keys(Brenn95Runtime& r);
Error brenn95_post_key(Brenn95Runtime& r, uint32_t code);
void brenn95_push_key(Brenn95Runtime& r, uint32_t code);
bool brenn95_ctrl_held(Brenn95Runtime& r);
bool brenn95_shift_held(Brenn95Runtime& r);
bool brenn95_skip_held(Brenn95Runtime& r);
bool brenn95_left_button_held(Brenn95Runtime& r);
Result<bool> brenn95_virtual_key_held(Brenn95Runtime& r, uint32_t code);
// Mode bits 0-1 non-zero: 15 ms slices that Ctrl cuts to zero-budget steps.
Error brenn95_wait_ms(Brenn95Runtime& r, uint32_t ms, uint32_t mode,
                      std::optional<uint32_t> start);
Error brenn95_wait_skippable(Brenn95Runtime& r, uint32_t ms);
Error brenn95_wait(Brenn95Runtime& r, uint16_t ms, uint32_t mode, std::optional<uint32_t> start);
Error brenn95_wait_since(Brenn95Runtime& r, uint32_t start, uint32_t ms);
Error brenn95_wait_from_stamp(Brenn95Runtime& r, uint32_t* stamp, uint32_t ms);

struct Brenn95CursorInterface {
  void* context = nullptr;
  Result<FacadeCursor*> (*lookup)(void* context, uint32_t resource) = nullptr;
  // Makes the cursor current and answers the one that was (none: null).
  FacadeCursor* (*swap)(void* context, FacadeCursor* c) = nullptr;
  Error (*set_default)(void* context) = nullptr;
  Result<Brenn95Point> (*pointer)(void* context) = nullptr;
  bool (*run_started)(void* context) = nullptr;
};
Error brenn95_cursor_refresh(Brenn95CursorState& c, const Brenn95CursorInterface& ops, bool check);
// The interface made of the runtime's created cursors and the facade.
Brenn95CursorInterface brenn95_cursor_interface(Brenn95Runtime& r);
Error brenn95_cursor_set_default(Brenn95Runtime& r);
Result<Brenn95Point> brenn95_pointer_position(Brenn95Runtime& r);
bool brenn95_run_started(const Brenn95Runtime& r);

// --- Glyphs and presentation ------------------------------------------------------------------

Result<Brenn95GlyphMask> brenn95_render_glyph(Brenn95Fonts& f, const Brenn95GlyphRequest& req);
Error brenn95_present_rect(GfxContext& gfx, const Brenn95Surface& s, uint8_t top_down,
                           const uint8_t* palette, Brenn95Rect rect);
Error brenn95_apply_display_palette(GfxContext& gfx, const uint8_t* palette);
void brenn95_text_release(Brenn95Fonts& f, const Brenn95Platform& p);
// The code point of a CP932 character as the glyph renderer maps it.
Result<uint32_t> brenn95_glyph_code_point(uint16_t code, bool double_byte);

// --- Host callbacks ------------------------------------------------------------------------------

void brenn95_graphic_diagnostic_name(uint8_t kind);
Error brenn95_fatal_diagnostic(uint8_t domain);
void brenn95_log_message(std::string_view message);
void brenn95_audio_diagnostic_name(uint8_t kind);
Error brenn95_vio_write_unsupported();
Brenn95AssetResult brenn95_load_asset(void* runtime, std::string_view name);
Brenn95AssetResult brenn95_resolve_asset_checked(Brenn95Runtime& r, std::string_view search_path,
                                                 std::string_view name);
Error brenn95_set_names(Brenn95Runtime& r, std::string_view a, std::string_view b);
Error brenn95_set_name_pair(Brenn95Runtime& r, const Brenn95AssetResult& asset, uint32_t mode);
Result<std::span<const uint8_t>> brenn95_current_bank(Brenn95Runtime& r);
Error brenn95_local_time(Brenn95Runtime& r, Brenn95Interpreter& in);
Error brenn95_set_call_detail(Brenn95Runtime& r, const MesParamList& p);

// --- Trace and saves ------------------------------------------------------------------------------

// Hands a complete line (then "\n") to the sink.
Error brenn95_trace_write(Brenn95Runtime& r, std::string_view line);
void brenn95_trace_file_observation(void* runtime, const Brenn95FileObservation& o);
Error brenn95_trace_asset_load(void* runtime, const Brenn95AssetResult& asset);
Result<std::span<const uint8_t>> brenn95_load_hitbox(Brenn95Runtime& r, std::string_view name,
                                                    std::optional<std::string_view> search_path);
Brenn95SaveResult brenn95_trace_native_save(Brenn95Runtime& r, Brenn95Interpreter& in,
                                            const MesParamList& p);

// The engine-state view of the running runtime (kept in the record).
struct AssemblyStateView;
void brenn95_state_view(const Brenn95Runtime& r, AssemblyStateView& out);

}  // namespace kz3
