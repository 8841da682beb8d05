// fuzz_rkt_calls: the System and Util calls of the three rkt editions with
// a fuzzed edition, call number, parameters, one nested MES file and 8 KiB
// of VM memory, against recording audio, small surface slots, the engine's
// map state and backlog ring, a temporary save folder and a stand-in frame
// step. The frame step runs nested MES files of its own (as a script's
// nested call would) and fails when the code it was handed says so, so
// that the cache lets buffers go while outer runs execute them. Clocks
// jump far at every reading and frames run out, so no wait is long.
#include <cstring>
#include <string_view>

#include "fuzz_game_rig.h"
#include "fuzz_reuse.h"
#include "games/map/map.h"
#include "games/rkt/rkt.h"
#include "rows/game_descriptor.h"

namespace {

constexpr kz3::GameId kGames[] = {kz3::GameId::SelvarinthRkt, kz3::GameId::Morivanta2Sp,
                                  kz3::GameId::SudrevikSp};
// The Util numbers the editions serve, and a few they do not.
constexpr uint32_t kUtil[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 22, 23, 50, 510, 600,
                              1001, 1100, 11000, 0xFFFFFFFF};
constexpr uint32_t kMaxDepth = 6;

struct Rig : kz3::fuzz::GameCallRig {
  kz3::RktExecutor x;
  kz3::RktDriver d;
  kz3::fuzz::ReusedMapState maps;
  kz3::MapState* map = &maps.fresh();
  uint32_t depth = 0;

  Rig() : GameCallRig("rkt", 24, 1) {
    // The display's clock jumps far too.
    gfx.services.get_ticks = [](kz3::PlatformContext&) {
      return kz3::fuzz::fuzz_clock() += 0x100000;
    };
    gfx.services.get_ticks_2 = gfx.services.get_ticks;
    x.gfx = &gfx;
    x.anim = anim.get();
    x.backlog = &backlog;
    x.map = map;
    x.audio.ctx = this;
    x.audio.se_stop = [](void*, uint32_t) { return kz3::Error::None; };
    x.audio.volume_fade = [](void*, uint32_t, int32_t, uint32_t, uint8_t, uint8_t) {
      return kz3::Error::None;
    };
    x.audio.voice_play = [](void*, uint32_t, std::string_view) { return kz3::Error::None; };
    x.audio.voice_stop = [](void*, uint32_t) { return kz3::Error::None; };
    // A voice plays while the budget lasts.
    x.audio.playing = [](void* ctx, uint32_t) -> kz3::Result<bool> {
      Rig& r = of<Rig>(ctx);
      if (r.budget == 0) return false;
      --r.budget;
      return true;
    };
    x.audio.warn = [](void*, uint8_t, uint32_t) { return kz3::Error::None; };
    x.platform = {this, [](void* ctx, uint32_t ms) {
                    of<Rig>(ctx).clock += ms;
                    return kz3::Error::None;
                  }};
  }

  // The stand-in frame step: the first code byte's bit 0 runs the nested
  // file again (two names, both found), bit 1 makes the run fail.
  static kz3::Error frame_step(kz3::GameVmState& vm) {
    Rig& r = of<Rig>(vm.service_context);
    const kz3::VmReader& rd = vm.reader;
    const uint8_t op = rd.code && rd.code_length ? rd.code[0] : 0;
    if ((op & 1) && r.depth < kMaxDepth) {
      ++r.depth;
      kz3::VmParams p;
      p.count = 2;
      p.entries[0].kind = kz3::kParamNumber;
      p.entries[0].value[0] = 2;
      p.entries[1].kind = kz3::kParamString;
      const std::string_view name = (op & 4) ? "AB" : "ABCD";
      std::memcpy(p.entries[1].value, name.data(), name.size());
      const kz3::Error e = kz3::rkt_system_call(r.d, 8, p);
      --r.depth;
      if (e != kz3::Error::None) return e;
    }
    return (op & 2) ? kz3::Error::ExitRequested : kz3::Error::None;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig r;
  if (!r.ready || size < 7) return 0;
  kz3::MapState& map = r.maps.fresh();
  map.services = &r.t;
  map.memory = &r.memory;
  const uint8_t mode = data[0];
  const kz3::GameId game = kGames[(mode & 0x7F) % 3];
  r.use_row(*kz3::game_descriptor(game));
  if (kz3::rkt_driver_init(r.d, game, {}, &r.t, &r.x, &r.backend) != kz3::Error::None) return 0;
  r.d.frame_step = Rig::frame_step;
  r.budget = 32;
  r.depth = 0;
  uint32_t n;
  std::memcpy(&n, data + 1, 4);
  // The nested MES file, then the parameters and VM memory.
  const size_t file_size = data[5] < size - 6 ? data[5] : size - 6;
  r.file.assign(data + 6, data + 6 + file_size);
  kz3::VmParams p;
  uint8_t text[1024];
  r.read_input(data, size, 6 + file_size, p, text);
  const bool util = mode & 0x80;
  const uint32_t number = util ? kUtil[n % std::size(kUtil)] : n % 32;
  // Saves: numbers stay small, the folder holds at most sixteen files.
  if (!util && number == 4 && p.count > 1) {
    p.entries[1].value[0] %= 16;
    std::memset(p.entries[1].value + 1, 0, 7);
  }
  (void)(util ? kz3::rkt_util_call(r.d, number, p) : kz3::rkt_system_call(r.d, number, p));
  kz3::rkt_driver_release(r.d);
  r.settle();
  return 0;
}
