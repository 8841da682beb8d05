// fuzz_brenn_calls: brenn's System (0..27) and Util (0..13) calls with
// fuzzed parameters and 8 KiB of VM memory from the input (where the
// parameters may point a dungeon map, a palette and wall slices), run
// against stand-in engine services whose frames run out, small real
// surface slots, a fake host window layer and a save folder of its own.
#include <cstdlib>
#include <cstring>
#include <string>

#include "assets/cg/cg.h"
#include "fuzz_gfx.h"
#include "gfx/anim.h"
#include "support/save_folder_rig.h"
#include "support/sys_call_rig.h"
#include "games/brenn/brenn.h"
#include "fuzz_reuse.h"

namespace {

// One instance serves every input, so whatever a call changes here carries over unless the entry
// point resets it. The callbacks are captureless lambdas and reach the rig through their context
// pointer, which is why the contexts set below are `this`.
struct Rig : kz3::testing::SysCallRig {
  kz3::GfxContext* gfx = kz3::fuzz::fuzz_context(24);
  kz3::AnimContext anim;
  kz3::BrennExecutor x;
  kz3::BrennDriver d;
  int32_t bindings[21] = {};
  uint8_t user_bound[21] = {};
  kz3::testing::SaveFolderRig saves{&memory, kz3::fuzz::temp_template("brenn").c_str()};
  int handle = 1;

  Rig() {
    saves.state.ops = kz3::fuzz::replace_ops_without_sync();
    use_row(*kz3::game_descriptor(kz3::GameId::Brenn));
    t.asset_load = [](void* ctx, std::string_view name, kz3::LoadedFile* out) {
      return of(ctx).vm->services.open_file(ctx, 0, name, out);
    };
    // A file under four bytes is no error: the call returns None and leaves *out untouched.
    // Otherwise the first two bytes give a width and height of 1 to 8, so 9 and 16 make a 2 x 1
    // image.
    t.cg_load = [](void*, const kz3::LoadedFile& f, kz3::CgImage** out) {
      if (f.size < 4) return kz3::Error::None;
      auto img = kz3::cg_alloc({}, f.bytes[0] % 8 + 1u, f.bytes[1] % 8 + 1u);
      if (!img.ok()) return img.error;
      *out = img.value;
      return kz3::Error::None;
    };
    t.asset_release = [](void*, kz3::CgImage* image) { return kz3::cg_free(image); };
    // Reads the budget without spending it, so a wait on a channel ends only once next_frame or
    // poll has used the frames up.
    t.channel_active = [](void* ctx, uint32_t) -> kz3::Result<uint8_t> {
      return uint8_t(of(ctx).budget > 0);
    };
    anim.layout.slot_limit = 100;
    anim.cb.service = this;
    anim.cb.error = [](void*, const kz3::AnimSysDiagnostic&) { return kz3::Error::None; };
    // Spends one frame; at zero it asks for exit, which ends loops that would otherwise wait for
    // ever.
    anim.cb.next_frame = [](void* ctx) {
      Rig& r = of<Rig>(ctx);
      if (r.budget == 0) return kz3::Error::ExitRequested;
      --r.budget;
      return kz3::Error::None;
    };
    x.services = &t;
    x.gfx = gfx;
    x.anim = &anim;
    x.diag = {this, [](void*, const kz3::GameDiagnostic&) { return kz3::Error::None; }};
    x.audio_ctx = x.input_ctx = x.host_ctx = this;
    x.play_voice = [](void*, std::string_view) { return kz3::Error::None; };
    // Draws on the same budget as next_frame, so a call that uses both gets 40 frames in total,
    // not 40 of each.
    x.poll = [](void* ctx) {
      Rig& r = of<Rig>(ctx);
      if (r.budget == 0) return kz3::Error::ExitRequested;
      --r.budget;
      return kz3::Error::None;
    };
    x.delay = [](void*, uint32_t) { return kz3::Error::None; };
    x.space = [](void*, bool) { return kz3::Error::None; };
    x.bindings = bindings;
    x.user_bound = user_bound;
    x.window.ctx = this;
    x.window.create_window = [](void* ctx, const char*, int32_t, int32_t, int32_t,
                                int32_t) -> void* { return next(ctx); };
    x.window.create_renderer = [](void* ctx, void*) -> void* { return next(ctx); };
    x.window.draw_colour = [](void*, void*, uint8_t, uint8_t, uint8_t, uint8_t) { return 0; };
    x.window.logical_size = [](void*, void*, int32_t, int32_t) { return 0; };
    x.window.create_texture = [](void* ctx, void*, uint32_t, int32_t, int32_t) -> void* {
      return next(ctx);
    };
    x.window.update_texture = [](void*, void*, const void*, int32_t) { return 0; };
    x.window.clear = [](void*, void*) { return 0; };
    x.window.copy = [](void*, void*, void*) { return 0; };
    x.window.present = [](void*, void*) {};
    x.window.show = [](void*, void*, bool) {};
    x.window.window_id = [](void*, void* w) { return uint32_t(uintptr_t(w)); };
    x.window.position = [](void*, void*, int32_t* px, int32_t* py) { *px = *py = 0; };
    x.window.mouse = [](void*, int32_t* px, int32_t* py) { *px = *py = 3; };
    x.window.mouse_focus = [](void*) -> void* { return nullptr; };
  }
  // Makes a distinct non-null handle from a counter, the first being 2. It points at nothing, so
  // the window callbacks may pass it on or convert it but must not dereference it.
  static void* next(void* ctx) { return reinterpret_cast<void*>(uintptr_t(++of<Rig>(ctx).handle)); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig r;
  if (size < 4) return 0;
  r.budget = 40;
  const bool util = data[0] & 1;
  // Each modulus reaches one past the last call number, 14 for Util and 28 for System, so an
  // unknown number is tried too.
  const uint32_t n = data[1] % (util ? 15 : 29);
  // Parameters: count, then kinds and 8 value bytes each.
  kz3::VmParams p;
  p.count = data[2] % 16;
  size_t at = 4;
  // Stops when fewer than nine bytes are left, while p.count keeps its value: with a count of 15
  // and 22 input bytes, only two entries are filled. It also keeps at <= size, so the subtraction
  // below cannot wrap.
  for (uint32_t i = 0; i < p.count && at + 9 <= size; ++i, at += 9) {
    p.entries[i].kind = data[at] % 3;
    std::memcpy(p.entries[i].value, data + at + 1, 8);
  }
  // The rest: 8 KiB into the variables and the file-data area.
  const uint8_t* rest = data + at;
  const size_t rest_n = size - at < 8192 ? size - at : 8192;
  const uint32_t file_data = r.memory.layout->file_data_offset;
  // Clears what the previous input left in the memory; the image must hold at least file_data +
  // 8192 bytes.
  std::memset(r.image.data(), 0, file_data + 8192);
  std::memcpy(r.image.data() + 128, rest, rest_n < 4096 ? rest_n : 4096);
  // The same bytes go in twice, up to 4096 at offset 128 and up to 8192 here.
  std::memcpy(r.image.data() + file_data, rest, rest_n);
  r.file.assign(rest, rest + (rest_n < 64 ? rest_n : 64));
  if (kz3::brenn_driver_init(r.d, &r.t, &r.saves.backend, &r.x) != kz3::Error::None) return 0;
  // For data[3] = 13, in_screen is 1, sound 0 and move_speed 3.
  r.d.bar.in_screen = data[3] & 1;
  r.d.menu.sound = (data[3] >> 1) & 1;
  r.d.menu.move_speed = (data[3] >> 2) & 3;
  (void)(util ? kz3::brenn_util(&r.d, n, p) : kz3::brenn_system(&r.d, n, p));
  kz3::brenn_driver_release(r.d);
  // Empties the animation slots, which would otherwise reach the next input through the static
  // rig.
  for (auto& s : r.anim.slots) s = kz3::AnimSlot{};
  r.settle();
  return 0;
}
