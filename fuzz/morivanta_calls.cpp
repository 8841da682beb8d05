// fuzz_morivanta_calls: morivanta's System 0..18 and Util 94..144 and the
// vintalia entries 0..6 with fuzzed parameters and 16 KiB of fuzzed VM
// memory (the variables, the file data and the map data behind its
// pointers), over stand-in engine services whose frames run out, small
// 8-bit slots, recording texture and audio layers, the engine's map state
// and the real save backend in a temporary folder.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "assets/cg/cg.h"
#include "fuzz_gfx.h"
#include "fuzz_reuse.h"
#include "games/map/map.h"
#include "games/morivanta/morivanta.h"
#include "games/vintalia/vintalia.h"
#include "gfx/anim.h"
#include "rows/game_descriptor.h"
#include "saves/savedata.h"
#include "support/sys_call_rig.h"

namespace {

// Turns one input into a call number, a parameter list and a memory image, then makes a single
// call through the system, util or vintalia entry. One rig, built on the first input that arrives,
// is kept for the whole process, so the entry point resets the frame budget, texture count,
// memory, map state and animation slots before each call. The executor is released after the call,
// while the texture records it may hold are still its own.
constexpr size_t kMemoryBytes = 16384;

// What a texture handle really points at: create returns the address of one of these, and query
// casts it back.
struct Size {
  int32_t w, h;
};

// Callbacks receive the rig's address as their context and members point at one another, so a rig
// has to stay where it was built.
struct Rig : kz3::testing::SysCallRig {
  std::string folder;
  kz3::SaveBackendState save_state;
  kz3::PlatformContext platform;
  kz3::SaveBackend saves;
  kz3::AnimContext anim;
  kz3::BacklogRing backlog;
  kz3::MorivantaExecutor x;
  kz3::MorivantaDriver d;
  kz3::fuzz::ReusedMapState maps;
  kz3::MapState* map = &maps.fresh();
  kz3::VintaliaState vintalia;
  Size texture_sizes[64] = {};
  size_t textures = 0;

  Rig() {
    use_row(*kz3::game_descriptor(kz3::GameId::Morivanta));
    std::string made = kz3::fuzz::temp_template("morivanta");
    // mkdtemp writes the final name over the template, so it needs a mutable buffer; folder copies
    // the finished name.
    char* tmpl = made.data();
    if (!mkdtemp(tmpl)) __builtin_trap();
    folder = tmpl;
    save_state.dir_fd = open(tmpl, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    save_state.ops = kz3::fuzz::replace_ops_without_sync();
    saves = kz3::savedata_backend_make(save_state, {});
    saves.memory = &memory;
    saves.diag_context = &platform;
    saves.diag = [](kz3::PlatformContext*, kz3::SaveBackendState&, const kz3::SaveDiagnostic&) {
      return kz3::Error::None;
    };
    saves.set_mes = [](kz3::PlatformContext*, const kz3::SaveMesHook&, std::string_view) {
      return kz3::Error::None;
    };
    anim.layout.slot_limit = memory.layout->anim_slot_limit;
    anim.cb.service = this;
    // Each frame spends one unit of budget; at zero the error ends any loop waiting on frames.
    anim.cb.next_frame = [](void* ctx) {
      Rig& r = *static_cast<Rig*>(ctx);
      if (r.budget == 0) return kz3::Error::ExitRequested;
      --r.budget;
      return kz3::Error::None;
    };
    anim.cb.error = [](void*, const kz3::AnimSysDiagnostic&) { return kz3::Error::ExitRequested; };
    backlog.memory = &memory;
    x.gfx = kz3::fuzz::fuzz_context(8);
    x.anim = &anim;
    x.backlog = &backlog;
    x.audio.ctx = this;
    x.audio.volume_fade = [](void*, uint32_t, int32_t, uint32_t, uint8_t, uint8_t) {
      return kz3::Error::None;
    };
    x.audio.se_stop = [](void*, uint32_t) { return kz3::Error::None; };
    x.audio.voice_play = [](void*, uint32_t, std::string_view) { return kz3::Error::None; };
    x.audio.voice_stop = [](void*, uint32_t) { return kz3::Error::None; };
    x.audio.warn = [](void*, uint8_t, uint32_t) { return kz3::Error::None; };
    // Textures are records of their size; the list owns nothing else.
    x.textures.ctx = this;
    // Handles point into the fixed array, which never moves. Since destroy frees nothing, entries
    // come back only when the count is reset for the next input; the 65th create in one input gets
    // null.
    x.textures.create = [](void* ctx, int32_t w, int32_t h) -> void* {
      Rig& r = *static_cast<Rig*>(ctx);
      if (r.textures == 64) return nullptr;
      r.texture_sizes[r.textures] = {w, h};
      return &r.texture_sizes[r.textures++];
    };
    x.textures.destroy = [](void*, void*) {};
    x.textures.blend = [](void*, void*) { return true; };
    x.textures.query = [](void*, void* t, int32_t* w, int32_t* h) {
      *w = static_cast<Size*>(t)->w;
      *h = static_cast<Size*>(t)->h;
      return true;
    };
    x.textures.update = [](void*, void*, const void*, int32_t) { return true; };
    x.textures.alpha = [](void*, void*, uint8_t) { return true; };
    x.textures.clear = [](void*) { return true; };
    x.textures.copy = [](void*, void*, const kz3::GfxRect*, const kz3::GfxRect*) { return true; };
    x.textures.present = [](void*) {};
    x.textures.failure = [](void*, uint8_t) { return kz3::Error::Sdl; };
    vintalia.services = &t;
    // Images: any found file of 4 bytes or more decodes to a small image.
    t.asset_load = [](void* ctx, std::string_view name, kz3::LoadedFile* out) {
      return of(ctx).vm->services.open_file(ctx, 0, name, out);
    };
    // The first two bytes give width and height, each 1 to 32: a byte of 37 gives 37 % 32 + 1 = 6.
    // A shorter file reports success and leaves the output pointer untouched.
    t.cg_load = [](void*, const kz3::LoadedFile& f, kz3::CgImage** out) {
      if (f.size < 4) return kz3::Error::None;
      auto img = kz3::cg_alloc({}, f.bytes[0] % 32 + 1u, f.bytes[1] % 32 + 1u);
      if (!img.ok()) return img.error;
      *out = img.value;
      return kz3::Error::None;
    };
    t.asset_release = [](void*, kz3::CgImage* image) { return kz3::cg_free(image); };
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig r;
  if (size < 8) return 0;
  r.budget = 48;
  r.textures = 0;
  const uint8_t target = data[0];
  uint32_t n;
  std::memcpy(&n, data + 1, 4);
  kz3::VmParams p;
  // The count, 0 to 30, may exceed the records actually present; the loop below fills only whole
  // 9-byte records, a kind and eight value bytes. With 20 input bytes and a count of 3, one record
  // is read at 6, the next would end at 24, and 5 bytes are left for memory.
  p.count = data[5] % 31;
  size_t at = 6;
  for (uint32_t i = 0; i < p.count && i < kz3::kVmParamCount && at + 9 <= size; ++i, at += 9) {
    p.entries[i].kind = data[at] % 3;
    std::memcpy(p.entries[i].value, data + at + 1, 8);
  }
  // The rest is VM memory from 0: variables, file data and the map's data.
  std::memset(r.image.data(), 0, kMemoryBytes);
  // Cannot wrap: at starts at 6, size is at least 8, and at advances only past records that fit.
  const size_t rest = size - at;
  std::memcpy(r.image.data(), data + at, rest < kMemoryBytes ? rest : kMemoryBytes);
  // The served file repeats the first 64 bytes of the memory image.
  r.file.assign(data + at, data + at + (rest < 64 ? rest : 64));

  kz3::MapState& map = r.maps.fresh();
  map.services = &r.t;
  map.memory = &r.memory;
  kz3::morivanta_driver_init(r.d, {}, &r.t, &r.x, &r.saves);
  r.d.map = kz3::morivanta_map_ops(r.map);
  // An animation left by the previous input would otherwise still occupy its slot here.
  for (kz3::AnimSlot& s : r.anim.slots) s = kz3::AnimSlot{};
  switch (target % 3) {
    // The remainder reaches 19, one past the last System number, and the Util range below likewise
    // reaches 145, so unknown numbers are tried too.
    case 0: (void)kz3::morivanta_system_call(r.d, n % 20, p); break;
    case 1: (void)kz3::morivanta_util_call(r.d, 94 + n % 52, p); break;
    case 2: (void)kz3::vintalia_dispatch(r.vintalia, n % 7, p); break;
  }
  // Everything the executor made goes, as at engine teardown.
  kz3::morivanta_executor_release(r.x);
  // Set again for the next input, which shares this service table.
  r.t.timed_wait = 1;
  return 0;
}
