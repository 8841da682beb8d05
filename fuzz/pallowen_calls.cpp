// fuzz_pallowen_calls: pallowen's Util calls, statements, text output, movies
// and event presenter with fuzzed numbers, parameters, text, a movie file,
// 8 KiB of VM memory, buttons and pointer, against recording services,
// 8-bit surface slots and a temporary save folder. A frame budget ends every
// wait: once it is spent the engine frames fail.
#include <SDL.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gfx/anim.h"
#include "rows/game_descriptor.h"
#include "saves/save_backend.h"
#include "support/sys_call_rig.h"
#include "games/pallowen/pallowen.h"
#include "fuzz_reuse.h"

namespace {

// Runs each input through one of five pallowen entry points, picked by the first byte modulo 5.
// One static Rig holds the VM, graphics, save folder and callbacks across inputs: its constructor
// wires them once, and reset() releases the executor and initialises the driver again before each
// call. The header bytes set buttons, pointer and band, the parameters follow, and the remaining
// bytes become VM memory and, by mode, also text or movie. Callbacks find the rig through their
// context pointer, so what they report follows the fields set for the current input.
kz3::EngineServices quiet_services(kz3::PlatformContext& pc) {
  kz3::EngineServices s;
  s.platform = &pc;
  s.report_diagnostic = [](kz3::PlatformContext&, const kz3::PlatformDiagnostic&) {};
  s.report_text_diagnostic = [](kz3::PlatformContext&, const kz3::GfxTextDiagnostic&) {
    return kz3::Error::FatalExitReturned;
  };
  s.log_line = [](kz3::PlatformContext&, const char*, uint64_t) {};
  s.log_line_flush = s.log_line;
  s.pump_host = [](kz3::PlatformContext&) { return kz3::Error::None; };
  // The clock jumps far at every reading, so paced waits end after a step
  // or two instead of never (a still clock would hold a fade forever).
  s.get_ticks = [](kz3::PlatformContext&) {
    static uint32_t clock = 0;
    // Both tick services share this one static counter, which also runs on across inputs; it wraps
    // to 0 after 4096 readings, since 4096 * 0x100000 is 2^32.
    return clock += 0x100000u;
  };
  s.get_ticks_2 = s.get_ticks;
  s.wait_frame = [](kz3::PlatformContext&, uint32_t*, uint32_t) { return kz3::Error::None; };
  s.sleep = [](kz3::PlatformContext&, uint32_t) { return kz3::Error::None; };
  return s;
}

// The executor, driver and animation context keep raw pointers to members of the rig and to the
// rig itself, so it must stay at one address for its whole life.
struct Rig : kz3::testing::SysCallRig {
  std::unique_ptr<kz3::AnimContext> anim = std::make_unique<kz3::AnimContext>();
  kz3::PlatformContext pc;
  kz3::GfxContext gfx;
  kz3::SaveBackendState save_state;
  kz3::SaveBackend backend;
  kz3::PallowenExecutor x;
  kz3::PallowenDriver d;
  int32_t band = 0;
  uint8_t buttons = 0;
  int32_t px = 0, py = 0;
  std::vector<uint8_t> movie;
  bool ready = false;
  std::string folder;

  // The executor is released while the graphics and animation objects it points at still exist, as
  // members go only after this body. The error_code overload keeps a failed removal from throwing
  // out of a destructor.
  ~Rig() {
    kz3::pallowen_executor_release(x);
    if (save_state.dir_fd >= 0) close(save_state.dir_fd);
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }

  Rig() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    file.assign(64, 0xFF);
    t.ticks = [](void* ctx) -> kz3::Result<uint32_t> {
      SysCallRig& self = of(ctx);
      self.clock += 0x100000u;
      return self.clock;
    };
    t.input_state = [](void* ctx, uint32_t n) -> kz3::Result<uint8_t> {
      auto& self = of<Rig>(ctx);
      // Numbers from 16 up fail. Below that only the low three bits count, so 8 to 15 repeat 0 to
      // 7: n = 11 reads bit 3 of buttons.
      if (n >= 16) return kz3::Error::InvalidInput;
      return static_cast<uint8_t>((self.buttons >> (n & 7)) & 1);
    };
    t.mouse_position = [](void* ctx, int32_t* mx, int32_t* my) {
      auto& self = of<Rig>(ctx);
      *mx = self.px, *my = self.py;
      return kz3::Error::None;
    };
    t.colors = [](void*, uint32_t* a, uint32_t* b) {
      *a = 1, *b = 2;
      return kz3::Error::None;
    };
    t.channel_active = [](void* ctx, uint32_t) -> kz3::Result<uint8_t> {
      // This reads the budget without spending it, so a channel goes quiet only after something
      // else has used the budget up.
      return uint8_t(of<Rig>(ctx).budget > 0);
    };
    t.asset_load = [](void*, std::string_view, kz3::LoadedFile* out) {
      *out = kz3::LoadedFile{};
      return kz3::Error::None;
    };
    vm->services.rand = [](void*) -> kz3::Result<uint32_t> { return 5u; };

    // mkdtemp rewrites its template in place and so needs this writable string. When it fails,
    // folder stays empty and the destructor removes nothing.
    std::string made_text = kz3::fuzz::temp_template("pallowen");
    char* made = made_text.data();
    if (mkdtemp(made)) {
      folder = made;
      save_state.dir_fd = open(made, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      save_state.ops = kz3::fuzz::replace_ops_without_sync();
    }
    backend = kz3::savedata_backend_make(save_state, {});
    backend.memory = &memory;
    backend.diag = [](kz3::PlatformContext*, kz3::SaveBackendState&, const kz3::SaveDiagnostic&) {
      return kz3::Error::None;
    };

    kz3::GfxConfig config;
    config.depth = 8;
    for (size_t i = 0; i < 10; ++i) config.surfaces[i] = {640, 480};
    config.screen = {640, 480};
    // Graphics start only if the folder was opened; if either step fails, ready stays false and
    // every input is skipped.
    ready = save_state.dir_fd >= 0 &&
            kz3::gfx_init(gfx, {}, quiet_services(pc), config, "F", false, 1.0, false) ==
                kz3::Error::None;

    anim->layout.slot_limit = 100;
    anim->cb.service = this;
    anim->cb.error = [](void*, const kz3::AnimSysDiagnostic&) { return kz3::Error::ExitRequested; };
    x.gfx = &gfx;
    x.anim = anim.get();
    x.audio.play = [](void*, uint8_t, uint32_t, std::string_view, bool) { return kz3::Error::None; };
    x.audio.voice_stop = [](void*, uint32_t) { return kz3::Error::None; };
    x.audio.se_stop = [](void*, uint32_t) { return kz3::Error::None; };
    x.audio.volume_fade = [](void*, uint32_t, int32_t, uint32_t, uint8_t, uint8_t) {
      return kz3::Error::None;
    };
    x.platform.ctx = this;
    x.platform.main_update = [](void*, const kz3::PallowenRect&, const uint8_t*, int32_t, uint8_t) {
      return kz3::Error::None;
    };
    x.platform.main_present = [](void*, uint8_t) { return kz3::Error::None; };
    x.platform.main_outline = [](void*, const kz3::PallowenRect&) { return kz3::Error::None; };
    x.platform.main_raise = [](void*) { return kz3::Error::None; };
    x.platform.main_focused = [](void*) -> kz3::Result<uint8_t> { return uint8_t{1}; };
    x.platform.main_position = [](void*, int32_t* mx, int32_t* my) {
      *mx = *my = 0;
      return kz3::Error::None;
    };
    x.platform.popup = [](void*, const kz3::PopupMenuItem*, size_t, int32_t, int32_t, int32_t* c) {
      *c = 0;
      return kz3::Error::None;
    };
    x.diag = {this, [](void*, const kz3::GameDiagnostic&) { return kz3::Error::None; }};
    x.movies.ctx = this;
    x.movies.open = [](void* ctx, std::string_view, kz3::LoadedFile* out) {
      auto& self = *static_cast<Rig*>(ctx);
      *out = kz3::LoadedFile{};
      // An empty movie buffer is reported as a file not found, with no error. Otherwise the bytes
      // are lent straight from the vector, so it must not change during playback, and release has
      // nothing to free.
      out->found = !self.movie.empty();
      out->bytes = self.movie.data();
      out->size = self.movie.size();
      return kz3::Error::None;
    };
    x.movies.release = [](void*, kz3::LoadedFile&) { return kz3::Error::None; };
  }

  // Release comes first to drop what the last input left in the executor; the hooks are set after
  // the init so that it cannot overwrite them.
  void reset() {
    kz3::pallowen_executor_release(x);
    kz3::pallowen_driver_init(d, {}, &t, &x);
    d.band_offset = &band;
    d.save = &backend;
    d.glyph_ctx = this;
    d.draw_glyph = [](void*, int32_t, int32_t, uint32_t, uint32_t) { return kz3::Error::None; };
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig r;
  // Twelve bytes cover the nine fixed header bytes, so the reads below up to data[8] need no
  // checks of their own.
  if (!r.ready || size < 12) return 0;
  const kz3::GameDescriptor* desc = kz3::game_descriptor(kz3::GameId::Pallowen);
  r.memory.layout = desc->layout;
  r.memory.profile = desc->profile;
  r.memory.masks = desc->flag_masks;
  r.vm->descriptor = desc;
  r.vm->reader.expr = &kz3::vm_expression_table(desc->expression);
  r.vm->reader.code = r.file.data();
  r.vm->reader.code_length = r.file.size();
  r.vm->reader.ip = 0;
  r.reset();
  r.budget = 64;
  const uint8_t mode = data[0];
  const uint8_t n = data[1];
  r.buttons = data[2];
  // Little-endian and signed, so the pointer can lie left of, above or far beyond the screen:
  // bytes FF FF give -1. The band runs from -128 to 127 in the same way.
  r.px = int16_t(data[3] | data[4] << 8);
  r.py = int16_t(data[5] | data[6] << 8);
  r.band = int8_t(data[7]);
  // Parameters: count, then kinds and 8 value bytes each; the rest is VM
  // memory from offset 0 (variables, flags, names), the text or the movie.
  kz3::VmParams p;
  // At most seven parameters. The count is not lowered when the input runs out: with 12 bytes and
  // a count of 3, no entry is filled from the input and all three keep their initial contents.
  p.count = data[8] % 8;
  size_t at = 9;
  for (uint32_t i = 0; i < p.count && at + 9 <= size; ++i, at += 9) {
    p.entries[i].kind = data[at] % 3;
    std::memcpy(p.entries[i].value, data + at + 1, 8);
  }
  const size_t rest = size > at ? size - at : 0;
  // Clearing first keeps the previous input's bytes from showing through when this one has fewer
  // than 8192 left.
  std::memset(r.image.data(), 0, 8192);
  std::memcpy(r.image.data(), data + at, rest < 8192 ? rest : 8192);
  // Slots outlive an input, so an animation started by an earlier one is stopped here.
  for (auto& s : r.anim->slots) s.state = kz3::AnimSlotState::Stopped;
  switch (mode % 5) {
    case 0: {
      // Util calls; save numbers stay small.
      const uint32_t util = n % 32;
      if (util == 18 || util == 14 || util == 15) r.budget = 8;
      // The pixel drop works the whole 640 x 480 screen every frame: two
      // frames show its steps.
      if (util == 23) r.budget = 2;
      (void)kz3::pallowen_util_call(&r.d, util, p);
      break;
    }
    case 1: {
      // Keeps the second parameter's lowest byte modulo 16 and clears the other seven, so as a
      // little-endian number it is 0 to 15: 0x1234 becomes 4. This applies to every statement in
      // the range, 47 to 72.
      if (p.count > 1) {
        p.entries[1].value[0] %= 16;
        std::memset(p.entries[1].value + 1, 0, 7);
      }
      (void)kz3::pallowen_exec_statement(r.d, static_cast<uint8_t>(47 + n % 26), p);
      break;
    }
    case 2:
      (void)kz3::pallowen_draw_text(
          r.d, std::string_view(reinterpret_cast<const char*>(data + at), rest < 512 ? rest : 512));
      break;
    case 3:
      // The movie is everything after the parameters, copied into the rig because the open
      // callback lends out this buffer.
      r.movie.assign(data + at, data + size);
      (void)kz3::pallowen_play_movie(r.d, "m.mdd");
      break;
    case 4: {
      // Without this, an event that opens a movie would be served the one left by an earlier
      // input.
      r.movie.clear();
      const kz3::PallowenEventRecord* row = kz3::kPallowenEventRows[n % 11];
      // A row list whose first record has no column counts as empty and leaves no event pending.
      r.d.schedule.pending_event = row[0].column ? &row[0] : nullptr;
      (void)kz3::pallowen_update_events(r.d);
      break;
    }
  }
  // A call that ends early may leave these raised, so the next input is made to start at the top
  // level.
  r.vm->run_depth = 0;
  r.vm->nested_runs = 0;
  return 0;
}
