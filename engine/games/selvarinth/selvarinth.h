// games/selvarinth/selvarinth.h: the selvarinth module: the driver record
// engine set-up builds, the request executor its System and Util calls
// drive graphics, animation, audio, the map and the presentation through,
// the backlog and display-fade hooks, the movie hooks of the movie player
// and the System and Util handlers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/diag_game.h"
#include "core/error.h"
#include "gfx/gfx.h"
#include "system/sys.h"
#include "vm/hooks.h"
#include "vm/services.h"
#include "vm/vm.h"

namespace kz3 {

struct AnimContext;
struct AnimDecoded;
struct ArchiveHandle;
struct MapState;
struct SaveBackend;
struct LogConsole;

// ===========================================================================
// Requests
// ===========================================================================

enum class SelvReq : uint8_t {
  Diagnostic = 0, AnimWait = 1, AnimRestart = 2, AnimDrawCall = 3, AnimHaltAll = 4,
  AnimResume = 5, SeStop = 6, SeFade = 7, VoiceArchive = 8, VoicePlay = 9, VoiceStop = 10,
  BlendFill = 11, Crossfade = 12, MaskedCrossfade = 13, Map = 14, MarkRect = 15,
  MarkSlot = 16, Blit = 17, HideDisplay = 18, ShowDisplay = 19, RenderCopy = 20,
  Present = 21, PlayStream = 22,
};
inline constexpr uint8_t kSelvRequestTypes = 23;
inline constexpr uint8_t kSelvMapCommands = 20;

// One request; the fields a type does not use stay zero. The type is a raw
// byte so that a record built from outside can carry any value: the
// executor refuses the ones it does not know.
struct SelvarinthRequest {
  uint8_t type = 21;
  GameDiagnostic diag{};         // 0
  uint32_t slot = 0;             // 1, 3 (draw call), 11, 15, 16
  uint32_t channel = 0;          // 6, 7, 9, 10, 22
  int32_t level = 0;             // 7: hundredths of dB
  uint32_t duration = 0;         // 7: ms
  uint8_t flag_a = 0, flag_b = 0;  // 7; 22: flag_a is the loop flag
  std::string_view name;         // 8, 9, 14
  GfxRect rect{};                // 11, 15; 12, 13, 17, 20: the source rectangle
  uint32_t src = 0;              // 12, 13
  GfxPoint point{};              // 12, 13, 17
  uint32_t dst = 0;              // 12, 13
  uint32_t colour = 0;           // 11; 13: the mask colour
  uint32_t alpha = 0;            // 11
  uint32_t args[3] = {};         // 14
  uint8_t map_command = 0;       // 14
  PixelView src_view{};          // 17
  PixelView dst_view{};          // 17
  uint8_t site = 0;              // 17, 20
  void* texture = nullptr;       // 20
  GfxRect dst_rect{};            // 20
  const void* stream = nullptr;  // 22
};

// ===========================================================================
// Executor
// ===========================================================================

// The audio front end as the executor uses it (set-up fills it over the
// engine's audio; tests record).
struct SelvAudioOps {
  void* ctx = nullptr;
  Error (*se_stop)(void* ctx, uint32_t n) = nullptr;
  Error (*volume_fade)(void* ctx, uint32_t channel, int32_t level, uint32_t duration,
                       uint8_t a, uint8_t b) = nullptr;
  // Makes `name` the current voice archive (a missing one is reported by
  // the front end and is not an error).
  Error (*voice_archive)(void* ctx, std::string_view name) = nullptr;
  Error (*voice_play)(void* ctx, uint32_t channel, std::string_view name) = nullptr;
  Error (*voice_stop)(void* ctx, uint32_t n) = nullptr;
  // The invalid-channel warning: type 0 a sound-effect channel, 1 a voice.
  Error (*warn)(void* ctx, uint8_t type, uint32_t channel) = nullptr;
  Error (*play_stream)(void* ctx, const void* stream, uint32_t channel, uint8_t loop) = nullptr;
};

// The presentation renderer (set-up fills it over the platform; tests record).
struct SelvScreenOps {
  void* ctx = nullptr;
  Error (*copy)(void* ctx, void* texture, GfxRect src, GfxRect dst, uint8_t site) = nullptr;
  Error (*present)(void* ctx) = nullptr;
};

struct SelvarinthExecutor {
  GfxContext* gfx = nullptr;
  AnimContext* anim = nullptr;
  VmMemory* memory = nullptr;
  MapState* map = nullptr;
  BacklogRing* backlog = nullptr;
  LogConsole* log = nullptr;
  SelvAudioOps audio{};
  SelvScreenOps screen{};
  GameDiagHook diag{};
  // The map mode the game asks for and the one last read back.
  uint32_t map_mode_requested = 0;
  uint32_t map_mode_seen = 0;
};

struct SelvAnswer {
  uint32_t value = 0;
  Error error = Error::None;
};

// The blend fill's colour components (byte 0 in bits 0-7, 1 in 8-15, 2 in
// 16-23) and the masked cross-fade's mask colour of a script colour on a
// display of `depth` bits (24, or 16 for a 15-bit colour); InvalidBpp for
// another depth.
Result<uint32_t> selvarinth_blend_components(uint32_t depth, uint32_t colour);
Result<uint32_t> selvarinth_mask_colour(uint32_t depth, uint32_t colour);

// Runs one request between two map-mode synchronisations. A type above 22
// or a map command above 19 answers InvalidArgument.
Error selvarinth_exec_command(SelvarinthExecutor& x, const SelvarinthRequest& r);

// Backlog operations 0 clear, 1 begin, 2 end, 3 count, 4 entry address;
// 5..7 answer InvalidArgument.
SelvAnswer selvarinth_backlog(SelvarinthExecutor& x, uint32_t op, uint32_t n);

// The display fade: to `colour` when `given`, else a fade in; the step
// callback is asked at every step and ends the fade when it says stop.
struct SelvFadeStep {
  void* ctx = nullptr;
  EffectProgressAnswer (*fn)(void* ctx) = nullptr;
};
Error selvarinth_display_fade(SelvarinthExecutor& x, uint32_t colour, bool given,
                              uint32_t duration, const SelvFadeStep& step);

// ===========================================================================
// Movie hooks
// ===========================================================================

struct SelvFrame {
  const uint8_t* pixels = nullptr;
  uint64_t length = 0;
  uint32_t pitch = 0;
  uint8_t valid = 0;
};

// The movie player as the Util calls reach it (set-up fills it over the
// archive module, the asset loader, the movie player and the renderer;
// tests fake it). Entries are LoadedFiles with their found flag.
struct SelvMovieHooks {
  void* ctx = nullptr;
  // "STREAM.DAT" opened by path: none (and no error) when it is missing or
  // damaged; a second open answers MovieArchiveAlreadyOpen.
  Result<ArchiveHandle*> (*archive_open)(void* ctx, std::string_view name) = nullptr;
  // An entry of the movie archive, of the game's data archives, and the
  // release of either.
  Error (*archive_entry)(void* ctx, ArchiveHandle& archive, std::string_view name,
                         LoadedFile* out) = nullptr;
  Error (*asset_entry)(void* ctx, std::string_view name, LoadedFile* out) = nullptr;
  Error (*release_entry)(void* ctx, LoadedFile& f) = nullptr;
  Result<void*> (*open)(void* ctx, const LoadedFile& video, const LoadedFile& audio,
                        int32_t width, int32_t height) = nullptr;
  void (*close)(void* ctx, void* movie) = nullptr;
  Error (*set_volume)(void* ctx, void* movie, uint32_t percent) = nullptr;
  Error (*start)(void* ctx, void* movie) = nullptr;
  Result<uint8_t> (*finished)(void* ctx, void* movie) = nullptr;
  Result<uint32_t> (*elapsed)(void* ctx, void* movie) = nullptr;
  Error (*seek)(void* ctx, void* movie, int32_t target) = nullptr;
  // Above 0 a new frame was drawn, 0 none was due, below 0 the movie ended.
  Result<int32_t> (*draw)(void* ctx, void* movie) = nullptr;
  Result<SelvFrame> (*frame)(void* ctx, void* movie) = nullptr;
  Result<void*> (*texture_create)(void* ctx, uint32_t width, uint32_t height) = nullptr;
  Error (*texture_setup)(void* ctx, void* texture) = nullptr;
  Error (*texture_upload)(void* ctx, void* texture, const uint8_t* pixels, uint64_t bytes,
                          uint32_t pitch) = nullptr;
  void (*texture_destroy)(void* ctx, void* texture) = nullptr;
  void (*archive_close)(void* ctx, ArchiveHandle* archive) = nullptr;
};

struct SelvMovieState {
  ArchiveHandle* archive = nullptr;
  void* movie = nullptr;
  LoadedFile video{};
  LoadedFile audio{};
  void* staff_texture = nullptr;
  void* picture_texture = nullptr;
  uint8_t ending = 0;
  // 0 no movies, 1 the movie's own sound, 2 a separate sound file.
  uint8_t support = 0;
};

// ===========================================================================
// Driver record
// ===========================================================================

// A call into the engine (set-up wires it; tests fake it; none does
// nothing and answers None).
struct SelvCallHook {
  void* ctx = nullptr;
  Error (*fn)(void* ctx) = nullptr;
  Error operator()() const { return fn ? fn(ctx) : Error::None; }
};

using SelvExecFn = Error (*)(SelvarinthExecutor& x, const SelvarinthRequest& r);

// The ending's 14 character images (game data not known here: every name
// is empty and misses).
using SelvCreditNames = std::array<std::string_view, 14>;
extern const SelvCreditNames kSelvarinthCreditNames;

// Where the animation draw hook finds its two VM bytes: the draw-enabled
// byte and the "wide" byte. The game's offsets are not known: both are
// unset, and an unset enable byte leaves every draw to the engine.
inline constexpr uint32_t kSelvOffsetUnset = 0xFFFFFFFF;
struct SelvAnimDrawRow {
  uint32_t anim_draw_enabled_at = kSelvOffsetUnset;
  uint32_t anim_wide_at = kSelvOffsetUnset;
};
extern const SelvAnimDrawRow kSelvarinthAnimDrawRow;

// The record. Its first four words are the driver payload head of the
// family: the engine service table (word 0, the VM's link word for this
// family), the engine, a spare word and the VM's link (the text output).
struct SelvarinthDriver {
  EngineServiceTable* services = nullptr;
  void* engine = nullptr;
  void* spare = nullptr;
  VmDriverLink* vm_link = nullptr;
  SaveBackend* saves = nullptr;
  SelvarinthExecutor* exec = nullptr;
  // The request executor (selvarinth_exec_command; tests record).
  SelvExecFn request = nullptr;
  SelvMovieHooks movie_hooks{};
  SelvMovieState movie{};
  const SelvCreditNames* credit_names = &kSelvarinthCreditNames;
  const SelvAnimDrawRow* anim_draw = &kSelvarinthAnimDrawRow;
  // Whether the session asks the game to stop (None to go on, else the code
  // a long wait ends with), and the flush of the presentation that ends a
  // movie call.
  SelvCallHook stop{};
  SelvCallHook flush{};
  // System 25's flag; nothing reads it.
  uint8_t sys_25 = 0;
  // Set by the start action; nothing reads it.
  uint8_t started = 0;
};

void selvarinth_driver_init(SelvarinthDriver& d, EngineServiceTable* services,
                            SelvarinthExecutor* exec, SaveBackend* saves);

// Lets the loaded movie go: its entries, the movie and the two textures.
void selvarinth_movie_unload(SelvarinthDriver& d);
// The release step: the movie, then the movie archive.
void selvarinth_movie_release(SelvarinthDriver& d);

// The animation draw hook: with the enable byte set, every drawn operation
// is drawn again into the portrait box of the message window (clipped to
// the box's top, cut to its width, at its left edge) and copied from the
// script's current surface; kinds the box cannot take answer
// UnexpectedAnimationDraw. Installed after the start, removed at release.
Error selvarinth_anim_draw_hook(SelvarinthDriver& d, const AnimDecoded& op);
void selvarinth_install_anim_hooks(AnimContext& a, SelvarinthDriver& d);
void selvarinth_remove_anim_hooks(AnimContext& a, const SelvarinthDriver& d);

// The movie hooks set-up installs: over the engine's asset store, movie
// player and presentation renderer, for the driver's movie state.
struct Engine;
struct EngineRuntime;
struct SelvEngineMovie {
  Engine* engine = nullptr;
  EngineRuntime* rt = nullptr;
  SelvarinthDriver* driver = nullptr;
};
SelvMovieHooks selvarinth_engine_movie_hooks(SelvEngineMovie& w);

// ===========================================================================
// System and Util handlers
// ===========================================================================

// The voice archive of a file name by its first byte: "BSIDE.ARC" up to
// 'K' (and for an empty name or 0xFF), "LSIDE.ARC" up to 'R', "SSIDE.ARC"
// up to 0x7F, lower case counting as upper; 0x80..0xFE answer
// UndefinedCharacterCase.
Result<std::string_view> selvarinth_voice_archive(std::string_view name);

Error selvarinth_system_call(SelvarinthDriver& d, uint32_t n, VmParams& p);
Error selvarinth_system_slot(void* payload, uint32_t n, VmParams& p);

Error selvarinth_util_call(SelvarinthDriver& d, uint32_t n, VmParams& p);
Error selvarinth_util_slot(void* payload, uint32_t n, VmParams& p);

using SelvUtilNames = std::array<std::string_view, 601>;
extern const SelvUtilNames kUtilNamesSelvarinth;

}  // namespace kz3
