// games/tavernoki/tavernoki.h: the tavernoki module (script mode): the variant
// record with its hooks (executable image and settings readers, command and
// drawing executors, the button-release wait), the System and Util calls of
// the family, and the map module's state (tavernoki_map.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "assets/exe/exe.h"
#include "audio/audio_interface.h"
#include "core/diag_game.h"
#include "files/file.h"
#include "games/tavernoki/tavernoki_map.h"
#include "gfx/gfx.h"
#include "system/sys.h"

namespace kz3 {

struct SaveBackend;
struct ArchiveData;
struct WavLoop;
struct SnapshotTavernoki;

// The digest of the one executable edition the map module reads. Empty:
// no executable is accepted unless the run configuration names a digest
// (KZ3SDL2.INI [tavernoki] exe_sha256).
inline constexpr std::string_view kTavernokiExeDigest = "";

// A SHA-256 digest from 64 hexadecimal digits (any case); false otherwise.
bool tavernoki_digest_parse(std::string_view hex, uint8_t out[32]);

// What the variant reaches of the engine: input buttons 0..5, the pointer
// in game coordinates and its warp, one engine frame, the host tick, the VM
// wait flag, the host pump and sleep of the button wait, and the glyph
// drawer (text context with its colour pair).
struct TavernokiHost {
  void* ctx = nullptr;
  Result<uint8_t> (*button)(void* ctx, uint32_t n) = nullptr;
  Result<TavernokiPoint> (*pointer)(void* ctx) = nullptr;
  Error (*warp)(void* ctx, TavernokiPoint p) = nullptr;
  Error (*run_frame)(void* ctx) = nullptr;
  uint64_t (*tick)(void* ctx) = nullptr;
  Result<uint8_t> (*wait_flag)(void* ctx) = nullptr;
  Error (*pump)(void* ctx) = nullptr;
  void (*sleep)(void* ctx, uint32_t ms) = nullptr;
  Error (*glyph)(void* ctx, int32_t x, int32_t y, uint32_t code_point, uint8_t background,
                 uint8_t foreground) = nullptr;
  // The asset load of a sound (asset type bgm) with one reference for the
  // caller, and its release.
  Result<ArchiveData*> (*load_sound)(void* ctx, std::string_view name) = nullptr;
  Error (*release_sound)(void* ctx, ArchiveData* data) = nullptr;
};

// A tavernoki command (the executor's record): 0 palette entry, 1
// diagnostic, 2 present, 3 audio (play, stop, volume).
struct TavernokiCommand {
  uint8_t type = 2;
  uint32_t index = 0;  // palette entry
  uint8_t rgb[3] = {};
  GameDiagnostic diagnostic{};
  uint8_t audio_op = 0;  // 0 play, 1 stop, 2 volume
  std::string_view name;
  uint32_t channel = 0;  // play: the slot
  int32_t level = 0;
};

struct TavernokiVariant {
  Allocator allocator{};
  GfxContext* gfx = nullptr;
  AudioInterface* audio = nullptr;
  FileAccessContext* files = nullptr;
  GameDiagHook diag{};
  TavernokiHost host{};
  GameVmState* vm = nullptr;
  // The executable's name ("KZ3WIN.EXE" unless the run configuration names
  // one) and the digest it must have.
  char exe_name[256] = {};
  uint64_t exe_name_length = 0;
  uint8_t digest[32] = {};
  uint8_t has_digest = 0;
  PeImage image{};
  uint8_t loaded = 0;
  uint8_t services_bound = 0;
  uint8_t map_mode = 0;
  uint8_t fade_flag = 0;  // the start action clears it
  TavernokiMap map{};
};

// Set-up's part: the name, the digest (empty: none), the map's template.
Error tavernoki_variant_init(TavernokiVariant& v, std::string_view exe_name,
                             std::string_view digest_hex);
void tavernoki_variant_release(TavernokiVariant& v);

// --- The executable image and settings readers ----------------------------------
Result<std::span<const uint8_t>> tavernoki_exe_image_read(TavernokiVariant& v, uint32_t address,
                                                          uint64_t count);
Result<uint8_t> tavernoki_ini_read_messages(TavernokiVariant& v);
Result<uint8_t> tavernoki_ini_read_sound(TavernokiVariant& v);
// The settings file's directory of an executable name.
std::string_view tavernoki_settings_dir(std::string_view exe_name);

// --- Tile blit and executors ---------------------------------------------------------
Error tavernoki_tile_blit(GfxContext& g, int32_t x, int32_t y, uint32_t tile, bool shade,
                          bool keyed);
Error tavernoki_exec_command(TavernokiVariant& v, const TavernokiCommand& c);
Error tavernoki_exec_draw(TavernokiVariant& v, const TavernokiDrawCommand& c);
Error tavernoki_wait_button_release(TavernokiVariant& v, int32_t button);
// The code point of a glyph command's character ("?" for a bad trail byte).
uint32_t tavernoki_glyph_code_point(uint16_t character);

// The map's services over the variant.
TavernokiMapServices tavernoki_map_services(TavernokiVariant& v);
// The battle as the campaign trace's snapshot shows it (`mem`: the heap
// words the script keeps behind its system variable `heap`).
void tavernoki_snapshot(const TavernokiVariant& v, const VmMemory& mem, SnapshotTavernoki& out);
// Runs menu entry `n` of the VM and restores the script's code on every
// path.
Error tavernoki_run_entry(GameVmState& vm, uint32_t n);

// --- System and Util calls -------------------------------------------------------------

struct TavernokiAudioState {
  TavernokiChannels slots{};  // 0 music, 1 sound
  char remembered[128] = {};
  uint64_t remembered_length = 0;
  uint8_t remembered_set = 0;
};

// The driver record. Its first four words are those every driver record
// starts with: word 0 links the engine's service table, word 3 the VM's
// link (the update step's fade state and the wiring's text handler).
struct TavernokiDriver {
  EngineServiceTable* services = nullptr;
  VintaliaState* vintalia = nullptr;  // the Engine's, for the rows vexa shares
  SaveBackend* save_backend = nullptr;
  VmDriverLink* vm_link = nullptr;
  VmDriverLink link{};
  TavernokiUpdateState update{};
  TavernokiVariant* variant = nullptr;
  uint8_t native_media = 0;
  uint8_t palette_flag = 0;
  TavernokiAudioState audio{};
  TavernokiServiceRecord service_record{};
  FadePairState fades{};  // the two channels' fade-outs, stepped each frame
};

static_assert(offsetof(TavernokiDriver, services) == offsetof(DriverPayloadHead, word0) &&
              offsetof(TavernokiDriver, vm_link) == offsetof(DriverPayloadHead, vm));

Error tavernoki_system(void* payload, uint32_t n, VmParams& p);
// The Util slots: 0 util_map, 1 vintalia_get_text_colors, 100
// tavernoki_palette_color.
extern const std::array<std::string_view, 601> kUtilNamesTavernoki;
Error tavernoki_util(void* payload, uint32_t n, VmParams& p);
// Wires the driver's audio services to the variant's executor and sound
// setting.
void tavernoki_driver_bind(TavernokiDriver& d, EngineServiceTable* services,
                           TavernokiVariant* variant, SaveBackend* save);

}  // namespace kz3
