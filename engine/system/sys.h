// system/sys.h: the System and Util call families' shared part: the System and
// Util dispatchers, the shared System operations of sys_common with their
// waits, segment search and digits, the engine services and shared hooks
// of the EngineServiceTable, the file and image loads into VM memory, and
// the small adapters several families use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/alloc.h"
#include "core/diag_game.h"
#include "core/error.h"
#include "gfx/gfx.h"
#include "rows/game_descriptor.h"
#include "ui/input.h"
#include "vm/vm.h"

namespace kz3 {

struct SaveBackend;
struct FileAccessContext;
struct AnimContext;
struct GfxContext;
struct GfxTextColours;
struct InputState;

// --- Dispatch -----------------------------------------------------------------

// DriverHookTable slots 1 and 2.
Error sys_dispatch(DriverHandle& h, GameVmState& vm, const CallRequest& r);
Error util_dispatch(DriverHandle& h, GameVmState& vm, const CallRequest& r);

// The sys_common sub-number of a slot named after a shared operation
// ("sys_wait" 19, "util_noop" 1, ...), or -1.
int sys_common_sub_for_name(std::string_view name);

// A route whose owner is not built: tells the host (a fatal message naming
// the missing part) and answers `code`.
Error sys_missing_route(EngineServiceTable& t, std::string_view what,
                        Error code);

// --- Shared operations ---------------------------------------------------------

inline constexpr uint32_t kSysCommonOps = 29;

// The shared System operation `sub` (taken modulo 32; 0 to 28 defined).
Error sys_common(EngineServiceTable& t, uint32_t sub, VmParams& p);

// One engine frame (input step, animation tick, request 7, the update hook,
// present); the statement loop, sys_wait and the tavernoki services share it.
Error sys_engine_frame(GameVmState& vm);

// One engine frame of a loop that waits for the player or a sound, paced
// like the text wait: it sleeps what is left of 16 ms since the frame
// before (*mark, 0 before the first), so an idle wait does not spin.
inline constexpr uint32_t kSysWaitFrameMs = 16;
Error sys_wait_frame(EngineServiceTable& t, uint32_t* mark);

Error sys_wait(EngineServiceTable& t, VmParams& p);
Error sys_wait_until_tick(EngineServiceTable& t, uint32_t* mark,
                          uint32_t interval);
Error _sys_get_cursor_segment(EngineServiceTable& t, uint32_t x, uint32_t y,
                              uint32_t table_offset);
// The digits in the table's 21-byte buffer.
std::string_view sys_display_number_digits(EngineServiceTable& t,
                                           uint32_t value, uint8_t width,
                                           bool ascii);

// The view size and skip delay the table's two engine references point at.
struct SysViewSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// Command numbers of the engine command executor used here.
enum class SysCommand : uint8_t {
  Diagnostic = 0,
  FontSize = 1,
  Copy = 2,
  CopyMasked = 3,
  FillBg = 4,
  CopySwap = 5,
  SwapBgFg = 6,
  Compose = 7,
  Blend = 8,
  BlendMasked = 9,
  Invert = 10,
  CopyProgressive = 11,
  DrawImage = 12,
  TextCapture = 13,
  Sleep = 14,
  WaitRelease = 15,
  TextColors = 16,
  MenuNumber = 17,
  StopAnimations = 34,
};
static_assert(static_cast<uint8_t>(SysCommand::StopAnimations) ==
                  static_cast<uint8_t>(EngineCommandKind::StopAll) &&
              static_cast<uint8_t>(SysCommand::MenuNumber) ==
                  static_cast<uint8_t>(EngineCommandKind::MenuNumber) &&
              static_cast<uint8_t>(SysCommand::DrawImage) ==
                  static_cast<uint8_t>(EngineCommandKind::DrawCg));

// A command of 32-bit fields (two per word, the low one first).
struct SysCommandBuilder {
  EngineCommand c;
  explicit SysCommandBuilder(SysCommand type) {
    c.number = static_cast<EngineCommandKind>(type);
  }
  SysCommandBuilder& field(unsigned k, uint64_t v);
};
uint32_t sys_command_field(const EngineCommand& c, unsigned k);
Error sys_command(EngineServiceTable& t, const EngineCommand& c);
// The same for a module that needs the executor: without one, the missing
// route is reported and the call answers UnboundOperation.
Error sys_command_routed(EngineServiceTable& t, const EngineCommand& c);

// The engine commands the game modules build: 32-bit fields (two per word)
// and 64-bit words by the command's number.
struct GameCommand {
  EngineCommand c;
  explicit GameCommand(uint8_t type) { c.number = static_cast<EngineCommandKind>(type); }
  GameCommand& f(unsigned k, uint32_t v) {
    if (k < 12) engine_command_set_field(c, k, v);
    return *this;
  }
  GameCommand& word(unsigned k, uint64_t v) {
    engine_command_set_word(c, k, v);
    return *this;
  }
};
// A play command (18 music, 19 sound) of a name and a value.
EngineCommand game_play_command(uint8_t type, std::string_view name, uint32_t value);
// Command 22: channel, level, duration, selector 0, stop, wait.
EngineCommand game_fade_command(uint32_t channel, int32_t level, uint32_t duration,
                                uint8_t stop, uint8_t wait);
// A copy-shaped command: rectangle, source, point, destination, extra.
EngineCommand game_copy_command(uint8_t type, GfxRect r, uint32_t src, GfxPoint p,
                                uint32_t dst, uint32_t extra = 0);
// The cursor sub-functions the families share: 0 show, 1 hide, 2 the
// pointer into cursor_x and cursor_y, 3 warp to (p1, p2) (read under
// `name`); any other answers "Unexpected".
Error sys_cursor_basic(EngineServiceTable& t, uint32_t sub, VmParams& p, std::string_view name);

// The kinds of engine command 0's System warnings (sys_diag_report).
enum class SysWarnKind : uint8_t {
  UtilUnimplemented = 0,
  LoadCg = 1,
  DecodeCg = 2,
  SegmentArgument = 3,
  SegmentPastEnd = 4,
  InputNumber = 5,
  VintaliaAnim = 6,
};
// Warning record: kind in field 4; values in fields 0 and 1 (name pointer
// in word 0 and its length in word 1 for the image kinds).
Error sys_diag_report(LogConsole* log, const EngineCommand& c);

// Raises the runtime diagnostic (DiagnosticKind 45) `sub` with `value`;
// never answers None.
Error sys_runtime_diag(GameVmState& vm, uint8_t sub, uint32_t value);

// The engine command executor's numbers as bytes, for the game modules that
// build their commands field by field.
namespace sys_cmd {
using K = EngineCommandKind;
inline constexpr uint8_t Copy = uint8_t(K::Copy);
inline constexpr uint8_t MaskedCopy = uint8_t(K::MaskedCopy);
inline constexpr uint8_t Compose = uint8_t(K::Compose);
inline constexpr uint8_t Blend = uint8_t(K::Blend);
inline constexpr uint8_t DrawCg = uint8_t(K::DrawCg);
inline constexpr uint8_t Sleep = uint8_t(K::Sleep);
inline constexpr uint8_t TextColours = uint8_t(K::TextColours);
inline constexpr uint8_t PlayMusic = uint8_t(K::PlayMusic);
inline constexpr uint8_t PlaySound = uint8_t(K::PlaySound);
inline constexpr uint8_t StopChannel = uint8_t(K::StopChannel);
inline constexpr uint8_t Volume = uint8_t(K::ChannelVolume);
inline constexpr uint8_t VolumeChange = uint8_t(K::ChannelVolumeChange);
inline constexpr uint8_t DefaultCursor = uint8_t(K::DefaultCursor);
inline constexpr uint8_t WarpPointer = uint8_t(K::WarpPointer);
inline constexpr uint8_t LoadCursor = uint8_t(K::LoadCursor);
inline constexpr uint8_t ShowCursor = uint8_t(K::ShowCursor);
inline constexpr uint8_t HideCursor = uint8_t(K::HideCursor);
inline constexpr uint8_t StartStream = uint8_t(K::StartStream);
inline constexpr uint8_t StartSlot = uint8_t(K::StartSlot);
inline constexpr uint8_t StopSlotAtHalt = uint8_t(K::StopSlotAtHalt);
inline constexpr uint8_t StopSlot = uint8_t(K::StopSlot);
inline constexpr uint8_t StopAllAtHalt = uint8_t(K::StopAllAtHalt);
inline constexpr uint8_t StopAll = uint8_t(K::StopAll);
inline constexpr uint8_t HideDisplay = uint8_t(K::HideDisplay);
inline constexpr uint8_t ShowDisplay = uint8_t(K::ShowDisplay);
}  // namespace sys_cmd

// --- Loads into VM memory -------------------------------------------------------

Error vm_load_data_file(GameVmState& vm, std::string_view name,
                        uint32_t offset);
Error _sys_load_image(EngineServiceTable& t, std::string_view name,
                      uint32_t slot, uint32_t divisor);
// The pallowen module's command executor as driver_load_cg_palette reaches
// it; null answers "Unimplemented" (the module is not built).
struct PallowenCommandHook {
  void* ctx = nullptr;
  Error (*fn)(void* ctx, uint8_t tag, const void* record) = nullptr;
};
Error pallowen_exec_command(const PallowenCommandHook& h, uint8_t tag,
                            const void* record);
// The records driver_load_cg_palette hands the executor: tag 0 a notice,
// tag 4 the palette entries to set.
struct PallowenNotice {
  const char* name = nullptr;
  uint64_t length = 0;
  uint16_t code = 0;  // 59: the image is missing or not an image
};
struct PallowenPaletteSet {
  const uint8_t* bytes = nullptr;
  uint64_t length = 0;
  uint32_t first = 0;
  uint32_t count = 0;
};
// pallowen's start-up images: `name` drawn into `slot`, the first 236
// palette entries handed to the module's executor.
Error driver_load_cg_palette(EngineServiceTable& t, const PallowenCommandHook& exec,
                             std::string_view name, uint32_t slot);

// The whole-file read of the executable-resource reader. Without a path it
// counts as a failed stat (EFAULT, the stat warning); other failures were
// reported by file_read and answer an empty result.
struct AssetFileBytes {
  OwnedBytes bytes;
  uint8_t owned = 0;
  uint8_t out_of_memory = 0;
};
AssetFileBytes asset_read_file(FileAccessContext& fac, const std::string_view* path);

// --- Engine services and shared hooks ---------------------------------------------

// The audio module's question: whether channel n's stream has a voice.
struct SysAudioQuery {
  void* ctx = nullptr;
  Result<int32_t> (*stream_voice)(void* ctx, uint32_t channel) = nullptr;
};

// What the concrete services read; set-up fills one per Engine and hands it
// as the table's service context. A missing part answers "Unimplemented".
struct SysServiceContext {
  // The engine command executor (gfx_command_execute with its context).
  void* command_context = nullptr;
  Error (*command)(void* ctx, const EngineCommand& c) = nullptr;
  PlatformContext* platform = nullptr;  // the millisecond clock
  InputState* input = nullptr;          // the held query (pumps events)
  InputPointerOps pointer{};            // the pointer in game coordinates
  GfxTextColours* colours = nullptr;    // the pair engine command 16 set
  SysAudioQuery audio{};
  AssetStore* assets = nullptr;
};

// The table's operations over a SysServiceContext.
Error sys_service_command(void* ctx, const EngineCommand& c);
Result<uint8_t> sys_service_input_state(void* ctx, uint32_t input);
Error sys_service_mouse_position(void* ctx, int32_t* x, int32_t* y);
Error sys_service_colors(void* ctx, uint32_t* first, uint32_t* second);
Result<uint8_t> sys_service_channel_active(void* ctx, uint32_t channel);
Result<uint32_t> sys_service_forward(void* ctx);
Error sys_service_asset_load(void* ctx, std::string_view name, LoadedFile* out);
Error sys_service_cg_load(void* ctx, const LoadedFile& f, CgImage** out);
Error sys_service_asset_release(void* ctx, CgImage* image);
// Sets the table's context and its eleven operations; the VM, the engine
// references, the buffers and the hooks stay as they are.
void sys_service_table_fill(EngineServiceTable& t, SysServiceContext& c);
Result<int64_t> sys_service_time(void* ctx);
Error sys_service_localtime(void* ctx, int64_t t, LocalTime* out);

// Display palette entries [first, end) as VM palette bytes (B, G, R, 255).
Error sys_hook_palette_read(std::span<const uint8_t> display_rgb,
                            std::span<uint8_t> dest, uint32_t first,
                            uint32_t end);

struct BacklogOpResult {
  uint32_t value = 0;
  Error error = Error::None;
};
BacklogOpResult backlog_ring_op(BacklogRing& ring, LogConsole* log,
                                uint32_t op, uint32_t n);

// The quit question: the host's override when installed, otherwise 0
// ("stay"); it never opens a desktop box.
uint8_t sys_hook_state_query(PlatformContext& p);

// A surface slot as bytes: slot i, or (after the slot warning) slot 0.
struct SysSurfaceView {
  uint8_t* pixels = nullptr;
  uint64_t size = 0;  // pitch x height
  int32_t pitch = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t bytes_per_pixel = 0;
  Error error = Error::None;
};
SysSurfaceView sys_hook_surface(GfxContext& g, uint32_t i);

// Whether animation slot n runs (its state is not Stopped); a slot at or
// past the layout's limit is reported through the animation context.
Result<uint8_t> sys_hook_flag_read(AnimContext& a, const VmMemory& m, uint32_t n);
// Whether any slot below the limit runs.
Result<uint8_t> sys_hook_first_flag(AnimContext& a, const VmMemory& m);

// The game diagnostic hook of the per-game modules (context: the
// PlatformContext): the game catalogue with the engine log stream and,
// while attached, the fatal reporter; the catalogue's code unchanged.
Error game_diag_report(void* ctx, const GameDiagnostic& d);
GameDiagHook game_diag_hook(PlatformContext& p);

// --- Family adapters --------------------------------------------------------------

// tavernoki's audio channels: the fade state, the stopped flag and the name
// record (the idle name "********.WAV").
inline constexpr uint32_t kTavernokiChannels = 6;
struct TavernokiChannelName {
  uint64_t length = 0;
  char name[128] = {};
};
struct TavernokiChannel {
  uint8_t fading = 0;
  uint32_t fade_start = 0;
  uint32_t fade_step = 0;
  uint8_t stopped = 0;
  TavernokiChannelName name;
};
struct TavernokiChannels {
  TavernokiChannel channels[kTavernokiChannels];
};

// What the tavernoki driver record gives its services: the engine's table
// (channel activity, clock, the engine frame), its request callback (a
// 40-byte driver request), the original sound setting and the audio
// module's two-channel fade.
struct alignas(8) TavernokiServiceRecord {
  EngineServiceTable* services = nullptr;
  uint8_t enabled = 0;
  void* user = nullptr;
  Error (*request)(void* user, const uint8_t (&request)[40]) = nullptr;
  // {u16 error, u8 flag} in the low 24 bits.
  uint32_t (*sound_setting)(void* user, uint32_t a, uint32_t b, uint32_t c, uint32_t d) = nullptr;
  Error (*fade_pair)(void* user, uint32_t channel, uint32_t step) = nullptr;
};
struct TavernokiSoundSetting {
  Error error = Error::None;
  uint8_t flag = 0;
};
Error tavernoki_services_post3(TavernokiServiceRecord* r, uint32_t a, uint64_t x, uint64_t y);
Error tavernoki_services_post1(TavernokiServiceRecord* r, uint32_t a);
Error tavernoki_services_post2(TavernokiServiceRecord* r, uint32_t a, uint32_t b);
Result<uint8_t> tavernoki_services_query_u32(TavernokiServiceRecord* r, uint32_t channel);
TavernokiSoundSetting tavernoki_services_sound_setting(TavernokiServiceRecord* r, uint32_t a,
                                                       uint32_t b, uint32_t c, uint32_t d);
Result<uint32_t> tavernoki_services_query_ptr(TavernokiServiceRecord* r);
Error tavernoki_services_run_frame(TavernokiServiceRecord* r);
Error tavernoki_audio_set_name(TavernokiChannels& table, TavernokiServiceRecord* r,
                               uint32_t channel, std::string_view name);
Error tavernoki_audio_stop(TavernokiChannels& table, TavernokiServiceRecord* r,
                           uint32_t channel, uint32_t flags);

// The state vexa's and tavernoki's shared System calls keep (one per
// Engine, set up at engine set-up): the engine's table and the music level
// the audio calls last gave channel 0 (31 full volume); the second level
// byte is kept beside it and read by no call.
struct VintaliaState {
  EngineServiceTable* services = nullptr;
  uint8_t music_level = 31;
  uint8_t second_level = 31;
};

// The glimt2 map screen: its driver's request callback (a 48-byte request,
// the kind at byte 40) and the engine's table.
struct Glimt2MapRecord {
  EngineServiceTable* services = nullptr;
  void* user = nullptr;
  Error (*request)(void* user, const uint8_t* request, size_t size) = nullptr;
};
Error glimt2_map_status_panel(Glimt2MapRecord& rec);

// --- Adapters ---------------------------------------------------------------------

Error vm_store_cstring(EngineServiceTable& t, uint32_t offset,
                       std::string_view text);
std::string_view cstring_slice128(const char* text);
Result<uint32_t> vm_anim_slot_param(EngineServiceTable& t, VmParams& p,
                                    Error (*report)(void* ctx, uint32_t group,
                                                    uint32_t member),
                                    void* report_ctx);
Error vm_read_param_array10(uint32_t out[10], EngineServiceTable& t,
                            VmParams& p, std::string_view name);
// Number parameters 1..11 (a missing one is warned under `name` and reads
// 0; a non-number ends the call with the reader's diagnostic).
Error sys_graphics_read_params(uint32_t out[11], EngineServiceTable& t, VmParams& p,
                               std::string_view name);
Result<uint32_t> vm_param_number_or_zero(EngineServiceTable& t, VmParams& p,
                                         uint32_t i);

}  // namespace kz3
