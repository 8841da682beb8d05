// fuzz_selvarinth_calls: selvarinth's System (0..27, 255) and Util (0..600)
// calls with fuzzed parameters and 8 KiB of fuzzed VM memory, over stand-in
// engine services whose frames run out and whose clock jumps far at every
// reading, small 24-bit slots, recording audio and presentation layers, the
// engine's map state, the backlog ring, the real save backend in a
// temporary folder and a fake movie player whose own clock jumps too.
#include <cstring>

#include "fuzz_game_rig.h"
#include "fuzz_reuse.h"
#include "games/map/map.h"
#include "games/selvarinth/selvarinth.h"

namespace {

// Makes one System or Util call for each input on a single Rig that lives as long as the process.
// The constructor wires the executor and the driver to the Rig's own members and to stubs, handing
// out its addresses, so a Rig must not be copied or moved. Each input renews the map, the budget
// and the movie state, makes its call, then releases the movie and clears the backlog and the
// animation slots, which the next input would otherwise inherit. The counters behind the channel
// and movie stubs run on from input to input.
struct Rig : kz3::fuzz::GameCallRig {
  kz3::fuzz::ReusedMapState maps;
  // Has to come after maps, whose fresh() it calls. The executor is given this pointer once, so
  // the fresh() at the start of each input must hand back the same object.
  kz3::MapState* map = &maps.fresh();
  kz3::SelvarinthExecutor x;
  kz3::SelvarinthDriver d;
  uint32_t movie_clock = 0;
  uint32_t channel_checks = 0;
  // Only the addresses of these tags matter: they are non-null handles that the stubs never read
  // through, which is why the close and destroy hooks have nothing to free.
  uint8_t archive_tag = 0, movie_tag = 0, texture_tag = 0;
  uint8_t frame[16] = {};

  Rig() : GameCallRig("selvarinth", 24, 0) {
    use_row(*kz3::game_descriptor(kz3::GameId::Selvarinth));
    // A channel stops playing after a few questions: play-and-wait ends.
    t.channel_active = [](void* ctx, uint32_t ch) -> kz3::Result<uint8_t> {
      // One count serves every channel. From 0 the answers run 1, 1, 1, 0, so a loop that waits on
      // a channel hears that it stopped by its fourth question at the latest.
      if (ch > 5) return kz3::Error::InvalidAudioChannel;
      Rig& r = of<Rig>(ctx);
      return uint8_t(++r.channel_checks % 4 != 0);
    };
    x.gfx = &gfx;
    x.anim = anim.get();
    x.memory = &memory;
    x.map = map;
    x.backlog = &backlog;
    x.diag = {this, [](void*, const kz3::GameDiagnostic&) { return kz3::Error::None; }};
    auto ok2 = [](void*, uint32_t) { return kz3::Error::None; };
    x.audio.ctx = this;
    x.audio.se_stop = ok2;
    x.audio.voice_stop = ok2;
    x.audio.volume_fade = [](void*, uint32_t, int32_t, uint32_t, uint8_t, uint8_t) {
      return kz3::Error::None;
    };
    x.audio.voice_archive = [](void*, std::string_view) { return kz3::Error::None; };
    x.audio.voice_play = [](void*, uint32_t, std::string_view) { return kz3::Error::None; };
    x.audio.warn = [](void*, uint8_t, uint32_t) { return kz3::Error::None; };
    x.audio.play_stream = [](void*, const void*, uint32_t, uint8_t) { return kz3::Error::None; };
    x.screen = {this, [](void*, void*, kz3::GfxRect, kz3::GfxRect, uint8_t) { return kz3::Error::None; },
                [](void*) { return kz3::Error::None; }};
    kz3::selvarinth_driver_init(d, &t, &x, &backend);
    d.movie_hooks = hooks();
  }

  // Right only for a ctx stored as a Rig pointer, as h.ctx is; the services in t go through
  // of<Rig> instead.
  static Rig& self(void* ctx) { return *static_cast<Rig*>(ctx); }
  kz3::SelvMovieHooks hooks() {
    using kz3::Error;
    kz3::SelvMovieHooks h;
    h.ctx = this;
    h.archive_open = [](void* ctx, std::string_view) -> kz3::Result<kz3::ArchiveHandle*> {
      return reinterpret_cast<kz3::ArchiveHandle*>(&self(ctx).archive_tag);
    };
    h.archive_entry = [](void* ctx, kz3::ArchiveHandle&, std::string_view name,
                         kz3::LoadedFile* out) {
      *out = kz3::LoadedFile{};
      // The name's length decides: five characters are found, six are not. The bytes and size are
      // filled in either way.
      out->found = name.size() & 1;
      out->bytes = self(ctx).frame;
      out->size = sizeof self(ctx).frame;
      return Error::None;
    };
    h.asset_entry = [](void*, std::string_view name, kz3::LoadedFile* out) {
      *out = kz3::LoadedFile{};
      out->found = name.size() & 1;
      return Error::None;
    };
    h.release_entry = [](void*, kz3::LoadedFile&) { return Error::None; };
    h.open = [](void* ctx, const kz3::LoadedFile&, const kz3::LoadedFile&, int32_t,
                int32_t) -> kz3::Result<void*> { return static_cast<void*>(&self(ctx).movie_tag); };
    h.close = [](void*, void*) {};
    h.set_volume = [](void*, void*, uint32_t) { return Error::None; };
    h.start = [](void*, void*) { return Error::None; };
    h.finished = [](void* ctx, void*) -> kz3::Result<uint8_t> {
      // Finished once the input's budget, 40 at its start, is down to 0. Nothing in this struct
      // lowers it; that is left to the base rig.
      return uint8_t(self(ctx).budget == 0);
    };
    h.elapsed = [](void* ctx, void*) -> kz3::Result<uint32_t> {
      // Each reading adds 1,048,576, so the 32-bit clock wraps to 0 after 4,096 readings and
      // callers also meet a time that goes backwards.
      return self(ctx).movie_clock += 0x100000;
    };
    h.seek = [](void*, void*, int32_t) { return Error::None; };
    h.draw = [](void* ctx, void*) -> kz3::Result<int32_t> {
      // Gives -1, 0 or 1. The clock's step leaves 1 when divided by 3, so each reading moves the
      // answer on: clock 0 gives -1, one step 0, two steps 1, three steps -1 again.
      return int32_t(self(ctx).movie_clock % 3) - 1;
    };
    h.frame = [](void* ctx, void*) -> kz3::Result<kz3::SelvFrame> {
      kz3::SelvFrame f;
      f.pixels = self(ctx).frame;
      f.length = sizeof self(ctx).frame;
      // The pitch has no tie to the 16 bytes of pixels: it is 0 or at least 1,048,576.
      f.pitch = self(ctx).movie_clock;
      f.valid = self(ctx).movie_clock & 1;
      return f;
    };
    h.texture_create = [](void* ctx, uint32_t, uint32_t) -> kz3::Result<void*> {
      return static_cast<void*>(&self(ctx).texture_tag);
    };
    h.texture_setup = [](void*, void*) { return Error::None; };
    h.texture_upload = [](void*, void*, const uint8_t*, uint64_t, uint32_t) { return Error::None; };
    h.texture_destroy = [](void*, void*) {};
    h.archive_close = [](void*, kz3::ArchiveHandle*) {};
    return h;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig r;
  if (!r.ready || size < 4) return 0;
  r.maps.fresh().memory = &r.memory;
  r.budget = 40;
  const bool util = data[0] & 1;
  // Bytes 1 and 2 make a 16-bit number, cut to the range of the chosen family: 601 becomes Util 0
  // or System 13.
  uint32_t n = (uint32_t{data[1]} | uint32_t{data[2]} << 8) % (util ? 601 : 28);
  // 255 lies outside what the remainder can give, so bit 1 of the first byte asks for it.
  if (!util && (data[0] & 2)) n = 255;
  kz3::VmParams p;
  uint8_t text[1024];
  r.read_input(data, size, 4, p, text);
  r.d.movie = kz3::SelvMovieState{};
  // Bits 1 and 2, so 0 to 3. Bit 2 is read again just below, so a loaded movie comes with 2 or 3
  // and no movie with 0 or 1.
  r.d.movie.support = (data[3] >> 1) & 3;
  // Half the inputs begin with a movie already loaded (the ending when bit
  // 3 is set, its textures present or not by bit 4).
  if (data[3] & 4) {
    r.d.movie.movie = &r.movie_tag;
    r.d.movie.ending = (data[3] >> 3) & 1;
    // Both textures may share one tag because texture_destroy does nothing with it.
    if (data[3] & 16) r.d.movie.staff_texture = r.d.movie.picture_texture = &r.texture_tag;
  }
  r.x.map_mode_requested = data[3] >> 5;
  (void)(util ? kz3::selvarinth_util_call(r.d, n, p) : kz3::selvarinth_system_call(r.d, n, p));
  // Goes through the driver's own release while the state still holds the handles; the next input
  // overwrites that state without closing anything.
  kz3::selvarinth_movie_release(r.d);
  r.backlog = kz3::BacklogRing{};
  // The new ring put in just above has lost its link to the VM memory.
  r.backlog.memory = &r.memory;
  for (auto& s : r.anim->slots) s = kz3::AnimSlot{};
  r.settle();
  return 0;
}
