// fuzz_vexa_calls: vexa's System (0..23) and Util (0..214) calls through the
// descriptor row's handlers, raw requests to the request executor and steps
// of the reflector through the VM's update hook, with fuzzed parameters,
// 8 KiB of VM memory and a small executable image from the input. They run
// against recording stand-ins (commands, diagnostics, glyphs), small 8-bit
// surface slots whose clock jumps far at every reading, the vintalia calls
// over the same services and a save folder of its own.
//
// Input: byte 0 the mode (0 System, 1 Util, 2 request, 3 update) and the
// edition bit, bytes 1-2 the call number, byte 3 the executable's size
// (in 64-byte steps past the dream text's first offset, where the rest of
// the input goes), then for requests the record's fields (below), then the
// parameters (count, a kind and 8 value bytes each), then VM memory.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/asset.h"
#include "assets/cg/cg.h"
#include "audio/audio_interface.h"
#include "files/file.h"
#include "fuzz_game_rig.h"
#include "games/vexa/vexa.h"
#include "games/vintalia/vintalia.h"
#include "text/text.h"

namespace {

using namespace kz3;

struct Rig;
Rig* g_rig = nullptr;

// The dream text reads its lines at 0x60A00..0x61000 of the executable.
constexpr size_t kExeLinesAt = 0x60A00;

uint32_t& gfx_clock() {
  static uint32_t c = 0;
  return c;
}

struct Rig : fuzz::GameCallRig {
  PlatformContext vexa_pc;
  GfxContext vexa_gfx;
  FontState font;
  AssetStore assets;
  FileAccessContext files;
  AudioInterface audio;
  TextDrawState text;
  VintaliaState vintalia;
  VexaServices services;
  VexaState state;
  FlagMaskTable masks{};
  std::vector<uint8_t> picture;  // the reflector's source image
  bool vexa_ready = false;

  Rig() : GameCallRig("vexa", 1, 0) {
    use_row(*game_descriptor(GameId::Vexa));
    masks = *memory.masks;
    masks.masks[0] = kFlagUndefined;  // the reflector runs
    memory.masks = &masks;
    anim->layout = {};
    anim->layout.slot_limit = memory.layout->anim_slot_limit;
    t.asset_load = [](void* ctx, std::string_view name, LoadedFile* out) {
      return of(ctx).vm->services.open_file(ctx, 0, name, out);
    };
    t.cg_load = [](void*, const LoadedFile& f, CgImage** out) {
      if (f.size < 4) return Error::None;
      auto img = cg_alloc_indexed({}, f.bytes[0] % 24 + 1u, f.bytes[1] % 12 + 1u);
      if (!img.ok()) return img.error;
      *out = img.value;
      return Error::None;
    };
    t.asset_release = [](void*, CgImage* image) { return cg_free(image); };
    t.colors = [](void*, uint32_t* a, uint32_t* b) {
      *a = 3;
      *b = 18;
      return Error::None;
    };
    EngineServices es = fuzz::quiet_services(vexa_pc);
    es.get_ticks = [](PlatformContext&) { return gfx_clock() += 0x100000; };
    es.get_ticks_2 = es.get_ticks;
    es.wait_frame = [](PlatformContext&, uint32_t* mark, uint32_t) {
      *mark = gfx_clock() += 0x100000;
      return Error::None;
    };
    GfxConfig config;
    config.depth = 8;
    config.surfaces[0] = {16, 8};
    config.surfaces[1] = {24, 12};
    config.surfaces[2] = {8, 8};
    config.surfaces[3] = {608, 392};  // room for the reflector
    vexa_ready = ready && gfx_init(vexa_gfx, {}, es, config, "F", false, 1.0, false) ==
                             Error::None;
    files.confined = 1;
    files.root_dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    files.warn = [](const WarningSink&, FileWarnKind, int32_t, std::string_view, int,
                    std::string_view) {};
    vexa_ready = vexa_ready && files.root_dir >= 0;
    services.gfx = &vexa_gfx;
    services.font = &font;
    services.anim = anim.get();
    services.assets = &assets;
    services.files = &files;
    services.audio = &audio;
    services.diag = {this, [](void*, const GameDiagnostic&) { return Error::None; }};
    state.services = &services;
    state.palette = &vexa_gfx.palette;
    vintalia = {&t, 31, 31};
  }
  ~Rig() {
    if (exe_fd >= 0) close(exe_fd);
    if (files.root_dir >= 0) close(files.root_dir);
  }

  // The executable of `size` zero bytes with `bytes` at the dream text's
  // offset, made in place: the file is cut back to that offset and grown
  // again (the growth reads as zeros without being written), so an input
  // writes only its own bytes.
  void write_exe(const uint8_t* bytes, size_t n, size_t size) {
    if (exe_fd < 0) {
      const std::string path = folder + "/KZ3WIN.EXE";
      exe_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (exe_fd < 0) return;
    }
    const off_t cut = static_cast<off_t>(size < kExeLinesAt ? size : kExeLinesAt);
    if (ftruncate(exe_fd, cut) != 0 || ftruncate(exe_fd, static_cast<off_t>(size)) != 0) return;
    if (size > kExeLinesAt) {
      const size_t room = size - kExeLinesAt;
      (void)!pwrite(exe_fd, bytes, n < room ? n : room, static_cast<off_t>(kExeLinesAt));
    }
  }
  int exe_fd = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig r;
  g_rig = &r;
  if (!r.vexa_ready) __builtin_trap();
  if (size < 4) return 0;
  r.budget = 40;
  const uint32_t mode = data[0] & 3;
  const bool english = data[0] & 4;
  const uint32_t number = uint32_t(data[1]) | uint32_t(data[2]) << 8;
  size_t at = 4;

  VexaDriver d;
  vexa_driver_init(d, {}, &r.state, (data[0] & 8) ? "" : "KZ3WIN.EXE", english);
  d.services = &r.t;
  d.vintalia = &r.vintalia;
  d.saves = &r.backend;
  d.text = &r.text;
  d.glyphs = {&r, [](void*, int32_t, int32_t, uint32_t, uint32_t) { return Error::None; },
              [](void*, uint32_t, uint32_t* w) {
                *w = 8;
                return Error::None;
              }};
  d.link.vm = r.vm.get();
  vexa_start(d);
  d.update.target = data[0] >> 4;

  VexaRequest q;
  VmParams p;
  if (mode == 2) {
    // kind u8, x y w h i32, slot u32, source i32, offset i16, two words u32,
    // report kind u16, report value u32.
    auto take = [&](void* out, size_t n) {
      std::memset(out, 0, n);
      if (size - at >= n) std::memcpy(out, data + at, n);
      at = size - at >= n ? at + n : size;
    };
    take(&q.kind, 1);
    take(&q.rect, sizeof q.rect);
    take(&q.slot, 4);
    take(&q.source, 4);
    take(&q.offset, 2);
    take(q.words, 8);
    take(&q.report.kind, 2);
    uint32_t value = 0;
    take(&value, 4);
    q.report.payload.put_u32(0, value);
  }
  uint8_t text[1024];
  r.read_input(data, size, at, p, text);
  // The executable: 0, or 0x60A00 + 64 x data[3] bytes with the input's
  // bytes at the dream text's offsets.
  const size_t rest = size > at ? size - at : 0;
  r.write_exe(data + (size - rest), rest, data[3] ? kExeLinesAt + 64u * data[3] : 0);

  switch (mode) {
    case 0: (void)vexa_system(&d, number % 24, p); break;
    case 1: (void)vexa_util(&d, number % 215, p); break;
    case 2: (void)vexa_exec_command(r.state, d, q); break;
    default: {
      // The reflector's image from VM memory: its first two bytes pick the
      // size (and 24 bits with the top bit), the rest are its pixels.
      r.picture.assign(r.image.begin(), r.image.begin() + 8192);
      d.hooks.load_cg = [](VexaState&, VexaDriver&, std::string_view) -> Result<CgRef> {
        const std::vector<uint8_t>& px = g_rig->picture;
        if (px[0] == 0) return CgRef{};
        if (px[0] == 1) return Error::InvalidCgType;
        const uint32_t w = 36 + px[0] % 32u, h = 80 + px[1] % 16u;
        auto img = (px[0] & 0x80) ? cg_alloc({}, w, h) : cg_alloc_indexed({}, w, h);
        if (!img.ok()) return img.error;
        CgRef ref = CgRef::adopt(img.value);
        const size_t n = ref->pixels_len < px.size() ? size_t(ref->pixels_len) : px.size();
        std::memcpy(ref->pixels, px.data(), n);
        return ref;
      };
      DriverHandle h;
      h.driver = GameDriver{&d, uint8_t(DriverKind::Vexa)};
      for (uint32_t i = 0; i < 1 + number % 8; ++i) (void)vm_hook_update(h, *r.vm, "vexa_update");
      break;
    }
  }
  for (auto& s : r.anim->slots) s = AnimSlot{};
  r.settle();
  return 0;
}
