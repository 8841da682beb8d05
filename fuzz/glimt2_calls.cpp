// fuzz_glimt2_calls: glimt2's System 0..20 and Util 90..125, raw game
// commands, backlog operations, the timed effects over glimt2's variant and
// the animation palette hook, with fuzzed numbers, parameters, a command
// record, buttons, a map view and VM memory (its first 8 KiB, and the two
// palettes at 0x802000), against stand-in audio and diagnostic hooks,
// small 8-bit surface slots, the map module's state and the real save
// backend in a temporary folder (the game call rig). A frame budget ends
// every wait.
//
// Input, little-endian:
//   u8 target (mod 6: 0 System, 1 Util, 2 command, 3 backlog, 4 effect,
//   5 palette hook), u32 number, u8 buttons, u8 switches (bit 0 the voice
//   archives are there, bit 1 diagnostics end the call), u16 x 6 map view
//   (x, y, width, height, map width, map height), then 64 bytes of command
//   record (read by `command_of`), u8 parameter count and 9 bytes a
//   parameter (kind, value), and the rest as VM memory from 0 (at most
//   8 KiB; its first 2 KiB also as the two palettes).
#include <cstring>

#include "fuzz_game_rig.h"
#include "games/glimt2/glimt2.h"
#include "games/map/map.h"
#include "rows/game_descriptor.h"

namespace {

using namespace kz3;

constexpr size_t kHeader = 1 + 4 + 1 + 1 + 12 + 64;
constexpr uint64_t kPalettes = 0x802000;

struct Rig : fuzz::GameCallRig {
  fuzz::ReusedMapState maps;
  GfxServiceRecord surfaces;
  Glimt2State s;
  Glimt2Driver d;
  uint8_t buttons = 0, switches = 0;
  uint8_t text[1024] = {};

  Rig() : GameCallRig("glimt2", 8, 0, 8) {
    use_row(*game_descriptor(GameId::Selvarinth2));
    t.input_state = [](void* ctx, uint32_t n) -> Result<uint8_t> {
      if (n >= 16) return Error::InvalidInput;
      return static_cast<uint8_t>((of<Rig>(ctx).buttons >> (n & 7)) & 1);
    };
    surfaces.gfx = &gfx;
    anim->layout.slot_limit = memory.layout->anim_slot_limit;
    anim->vm.memory = image.data();
    anim->vm.size = image.size();
    s.gfx = &gfx;
    s.anim = anim.get();
    s.memory = &memory;
    s.backlog = &backlog;
    s.diag = {this, [](void* ctx, const GameDiagnostic&) {
                return static_cast<Rig*>(ctx)->switches & 2 ? Error::ExitRequested : Error::None;
              }};
    s.audio.ctx = this;
    s.audio.volume_fade = [](void*, uint32_t, int32_t, uint32_t, uint8_t, uint8_t) {
      return Error::None;
    };
    s.audio.voice_play = [](void*, uint32_t, std::string_view) { return Error::None; };
    s.audio.voice_stop = [](void*, uint32_t) { return Error::None; };
    s.audio.warn = [](void*, uint8_t, uint32_t) { return Error::None; };
    s.audio.archive_select = [](void* ctx, uint8_t, std::string_view, bool* selected) {
      *selected = static_cast<Rig*>(ctx)->switches & 1;
      return Error::None;
    };
  }
};

uint32_t u32_at(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t u16_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The 64-byte record: the fields in the struct's order, the palette data a
// window of VM memory and the text the rig's copy of the input.
Glimt2Command command_of(Rig& r, const uint8_t* b) {
  Glimt2Command c;
  c.tag = b[0];
  c.diag.kind = u16_at(b + 1);
  c.diag.payload = DiagPayload::values({u32_at(b + 3)});
  c.text = std::string_view(reinterpret_cast<const char*>(r.text), b[7]);
  c.slot = b[8];
  c.level = static_cast<int32_t>(u32_at(b + 9));
  c.duration = u16_at(b + 13);
  c.channel = b[15];
  c.stop = b[16] & 1;
  c.wait = b[16] >> 1 & 1;
  const uint64_t at = kPalettes + u16_at(b + 17) % 2048;
  c.data = r.image.data() + at;
  c.data_length = u16_at(b + 19) % (r.image.size() - at + 1);
  c.first = u16_at(b + 21);
  c.count = u16_at(b + 23);
  c.flags = b[25];
  c.rect = {static_cast<int16_t>(u16_at(b + 26)), static_cast<int16_t>(u16_at(b + 28)),
            static_cast<int16_t>(u16_at(b + 30)), static_cast<int16_t>(u16_at(b + 32))};
  c.src = b[34];
  c.point = {static_cast<int16_t>(u16_at(b + 35)), static_cast<int16_t>(u16_at(b + 37))};
  c.dst = b[39];
  c.param_a = b[40];
  c.param_b = b[41];
  c.colour = u32_at(b + 42);
  c.mask_colour = b[46];
  c.threshold = b[47];
  c.p1 = u32_at(b + 48);
  c.p2 = u32_at(b + 52);
  c.p3 = u32_at(b + 56);
  c.sub = b[60];
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig r;
  if (!r.ready || size < kHeader + 1) return 0;
  const uint8_t target = data[0] % 6;
  const uint32_t n = u32_at(data + 1);
  r.buttons = data[5];
  r.switches = data[6];
  r.budget = 48;
  const uint8_t* view = data + 7;
  const uint8_t* record = data + 19;

  VmParams p;
  r.read_input(data, size, kHeader, p, r.text);
  std::memset(r.image.data() + kPalettes, 0, 2048);
  std::memcpy(r.image.data() + kPalettes, r.image.data(), 2048);

  MapState* map = &r.maps.fresh();
  map->memory = &r.memory;
  map->services = &r.t;
  map->surfaces = gfx_surface_services_a(&r.surfaces);
  map->diag = r.s.diag;
  map->move_limit = {16, 1};
  map->path_limit = {20000, 1};
  map->files = {nullptr,
                [](void*, std::string_view, LoadedFile* out) {
                  *out = LoadedFile{};
                  return Error::None;
                },
                [](void*, LoadedFile& f) {
                  f = LoadedFile{};
                  return Error::None;
                }};
  map->view_x = u16_at(view) % 1024;
  map->view_y = u16_at(view + 2) % 1024;
  map->view_w = u16_at(view + 4) % 1024;
  map->view_h = u16_at(view + 6) % 1024;
  map->map_w = u16_at(view + 8) % 1024;
  map->map_h = u16_at(view + 10) % 1024;
  r.s.map = map;

  for (AnimSlot& slot : r.anim->slots) slot = AnimSlot{};
  r.backlog = BacklogRing{};
  r.backlog.memory = &r.memory;
  r.d = Glimt2Driver{};
  glimt2_driver_init(r.d, &r.t, &r.s, &r.backend);

  switch (target) {
    case 0: (void)glimt2_system_call(r.d, n % 21, p); break;
    case 1: (void)glimt2_util_call(r.d, 90 + n % 36, p); break;
    case 2: (void)glimt2_exec_command(r.s, command_of(r, record)); break;
    case 3: (void)glimt2_backlog(r.s, n, u32_at(record)); break;
    case 4: {
      EffectVariant v = glimt2_effect_variant(r.d);
      uint32_t mark = u32_at(record);
      switch (n % 6) {
        case 0: (void)util_paced_frame_wait(v, record[4], &mark); break;
        case 1: (void)datebar_slide(v, record[4] & 1); break;
        case 2: (void)cursor_description_slide(v, record[4] & 1); break;
        case 3: (void)util_frame_skip_check(v); break;
        case 4: (void)palette_fade_to_vm(v); break;
        case 5: (void)palette_restore_saved(v, record[4] & 1); break;
      }
      break;
    }
    case 5: {
      Glimt2PaletteSink sink{&r.gfx, [](void* g, const uint8_t* b, size_t len) {
                               return gfx_palette_set(*static_cast<GfxContext*>(g), b, len, 0,
                                                      static_cast<uint32_t>(len / 4));
                             }};
      (void)glimt2_palette_hook(r.memory, n, sink);
      break;
    }
  }
  r.settle();
  r.s.map = nullptr;
  return 0;
}
