// fuzz_ivra_calls: ivra's hook extension, command executor and animation
// draw records with fuzzed sub-command, parameters and 8 KiB of VM memory,
// against recording engine operations, small 24-bit slots, the backlog ring
// and a temporary save folder (mode 0); the start-up over a game executable,
// HOOK.INI and data2.bin cut from the input, then the overlays drawn from
// its pictures and presented (mode 1); the configuration
// screen with its ANIME programs and MASK from the input, the pointer and
// buttons following the input's bytes (mode 2; past the screen's opening
// wipe only when bits 1 and 2 of the second byte are set); System and Util calls by
// number over the driver record, with fuzzed parameters, VM memory and
// save folder (mode 3); the movie command loading a container from the
// input and playing it against a recording player, the button and the
// player's answers following the input's bytes, and the input as the movie
// WAV turned into sound data (mode 4). Clocks jump far at every reading and
// frames run out, so no wait is long.
#include <SDL_surface.h>

#include <cstring>
#include <map>
#include <string>

#include "assets/arc/archive.h"
#include "config/config.h"
#include "fuzz_assets.h"
#include "fuzz_game_rig.h"
#include "games/ivra/ivra.h"
#include "rows/game_descriptor.h"

namespace {

struct Rig : kz3::fuzz::GameCallRig {
  kz3::IvraState s;
  kz3::IvraDriver d;
  kz3::EngineOptions options;
  uint8_t latch = 0;
  uint32_t ticks = 0;
  std::map<std::string, std::vector<uint8_t>> files;

  Rig() : GameCallRig("ivra", 14, 0) {
    use_row(*kz3::game_descriptor(kz3::GameId::Ivra));
    anim->layout.slot_limit = memory.layout->anim_slot_limit;
    // A claimed size (an executable image up to 256 MiB) fails at once
    // instead of costing each input its clearing.
    s.allocator = kz3::fuzz::bounded();
    s.services = &t;
    s.gfx = &gfx;
    s.anim = anim.get();
    s.memory = &memory;
    s.backlog = &backlog;
    s.settings = &options;
    s.saves = &backend;
    s.click_latch = &latch;
    d.services = &t;
    d.state = &s;
    d.saves = &backend;
    kz3::IvraEngineOps& o = s.ops;
    o.ctx = this;
    o.frame = [](void* ctx) {
      Rig& r = *static_cast<Rig*>(ctx);
      if (r.budget == 0) return kz3::Error::ExitRequested;
      --r.budget;
      return kz3::Error::None;
    };
    o.sleep = [](void*, uint32_t) {};
    o.ticks = [](void* ctx) { return static_cast<Rig*>(ctx)->ticks += 0x100000; };
    o.text_input = [](void*, bool) {};
    o.voice_play = [](void*, std::string_view) { return kz3::Error::None; };
    o.channel_active = [](void* ctx, uint32_t) -> kz3::Result<uint8_t> {
      return uint8_t(static_cast<Rig*>(ctx)->budget > 0);
    };
    o.font_mark = [](void*, kz3::IvraFontMark* m) {
      *m = {1, 0, 24, 0};
      return kz3::Error::None;
    };
    o.font_select = [](void*, uint32_t) { return kz3::Error::None; };
    o.font_restore = [](void*, const kz3::IvraFontMark&) {};
    o.cursor_set = [](void*, void*) {};
    o.cursor_show = [](void*, int32_t v) { return v == 1 ? 1 : 0; };
    o.cursor_create = [](void*, SDL_Surface*, int32_t, int32_t) -> void* {
      return reinterpret_cast<void*>(uintptr_t{1});
    };
    o.cursor_free = [](void*, void*) {};
    o.read_game_file = [](void* ctx, std::string_view name, kz3::OwnedBytes* out, bool* found) {
      Rig& r = *static_cast<Rig*>(ctx);
      const auto it = r.files.find(std::string(name));
      *found = it != r.files.end();
      if (!*found) return kz3::Error::None;
      kz3::Result<kz3::OwnedBytes> b = kz3::OwnedBytes::copy_of({}, it->second);
      if (!b.ok()) return b.error;
      *out = std::move(b.value);
      return kz3::Error::None;
    };
    o.channel_volume = [](void*, uint32_t, int32_t) { return kz3::Error::None; };
    o.se_stop = [](void*, uint32_t) { return kz3::Error::None; };
    o.se_fade_out = [](void*, uint32_t) { return kz3::Error::None; };
    o.se_invalid = [](void*, uint32_t) {};
    o.skip_query = [](void*, bool* skip) {
      *skip = false;
      return kz3::Error::None;
    };
    o.pointer = [](void*, int32_t* x, int32_t* y) {
      *x = 5;
      *y = 7;
      return kz3::Error::None;
    };
    s.glyphs.draw = [](void*, int32_t, int32_t, uint32_t, uint32_t) { return kz3::Error::None; };
    o.sound = [](void*, std::string_view) { return kz3::Error::None; };
    o.button = [](void* ctx, uint32_t n) -> kz3::Result<uint8_t> {
      Rig& r = *static_cast<Rig*>(ctx);
      if (r.script.empty()) return uint8_t{0};
      const uint8_t b = r.script[r.cursor++ % r.script.size()];
      return uint8_t((b >> (n % 8)) & 1);
    };
    o.pump = [](void* ctx) {
      Rig& r = *static_cast<Rig*>(ctx);
      if (r.budget == 0) return kz3::Error::ExitRequested;
      --r.budget;
      return kz3::Error::None;
    };
    o.warp = [](void*, int32_t, int32_t) { return kz3::Error::None; };
    o.host_input_check = [](void*, uint32_t) { return kz3::Error::None; };
    o.request_exit = [](void*) { return kz3::Error::ExitRequested; };
    o.load_picture = [](void*, std::string_view, kz3::CgRef* out) {
      kz3::Result<kz3::CgImage*> img = kz3::cg_alloc({}, 4, 4);
      if (!img.ok()) return img.error;
      *out = kz3::CgRef::adopt(img.value);
      return kz3::Error::None;
    };
    o.texture_create = [](void*) -> void* { return reinterpret_cast<void*>(uintptr_t{1}); };
    o.texture_free = [](void*, void*) {};
    o.channel_play = [](void*, uint32_t, uint8_t, std::string_view) { return kz3::Error::None; };
    o.channel_stop = [](void*, uint32_t) { return kz3::Error::None; };
    o.save_settings = [](void*, const std::array<uint8_t, 6>&) { return kz3::Error::None; };
    o.set_mes = [](void*, std::string_view) { return kz3::Error::None; };
    o.texture_upload = [](void*, void*, SDL_Surface*) { return 0; };
    o.texture_render = [](void*, void*) { return 0; };
    o.pointer = [](void* ctx, int32_t* x, int32_t* y) {
      Rig& r = *static_cast<Rig*>(ctx);
      const uint8_t a = r.script.empty() ? 0 : r.script[r.cursor++ % r.script.size()];
      const uint8_t b = r.script.empty() ? 0 : r.script[r.cursor++ % r.script.size()];
      *x = a * 3;
      *y = b * 2;
      return kz3::Error::None;
    };
    movie_ops();
    // The configuration screen's background picture needs a whole screen.
    for (uint32_t slot : {0u, 12u}) {
      SDL_FreeSurface(gfx.slots[slot].surface);
      gfx.slots[slot].surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 24, SDL_PIXELFORMAT_RGB24);
      if (!gfx.slots[slot].surface) ready = false;
      else gfx.slots[slot].view = {0, 0, 640, 480};
    }
  }
  std::vector<uint8_t> script;  // the pointer and buttons, byte by byte
  size_t cursor = 0;

  // The movie command's player: a Movie whose frame is a whole screen,
  // draws and the end test answered from the script.
  kz3::MovieHost host;
  std::vector<uint8_t> picture = std::vector<uint8_t>(640 * 480 * 4, 0x55);
  uint8_t frame_ready = 0;
  uint8_t next() { return script.empty() ? 0 : script[cursor++ % script.size()]; }
  void movie_ops() {
    kz3::IvraMovieOps& m = s.movie.ops;
    m.ctx = this;
    m.host = &host;
    m.load = [](void* ctx, kz3::MovieHost&, std::span<const uint8_t>, std::span<const uint8_t>, int32_t,
                int32_t) -> kz3::Result<kz3::Movie*> {
      Rig& r = *static_cast<Rig*>(ctx);
      auto* movie = new kz3::Movie();
      movie->rgba = r.picture.data();
      movie->rgba_size = r.picture.size();
      movie->target_width = 640;
      movie->frame_ready = r.frame_ready;
      return movie;
    };
    m.play = [](void* ctx, kz3::Movie&) -> kz3::Result<bool> {
      return static_cast<Rig*>(ctx)->next() % 8 != 0;
    };
    m.draw = [](void* ctx, kz3::Movie&) -> kz3::Result<int32_t> {
      return int32_t(static_cast<Rig*>(ctx)->next() % 16 == 0 ? -1 : 1);
    };
    m.finished = [](void* ctx, const kz3::Movie&) { return static_cast<Rig*>(ctx)->next() % 4 == 0; };
    m.free = [](void*, kz3::Movie* movie) {
      delete movie;
      return kz3::Error::None;
    };
    m.present = [](void*) {};
    m.button_held = [](void* ctx) -> kz3::Result<uint8_t> {
      return uint8_t(static_cast<Rig*>(ctx)->next() & 1);
    };
    m.channel_play = [](void*, kz3::ArchiveData*) { return kz3::Error::None; };
    m.channel_stop = [](void*) { return kz3::Error::None; };
    m.channel_bus_reset = [](void*) { return kz3::Error::None; };
    host.set_gain = [](void*, int32_t, float) { return kz3::Error::None; };
  }
};

// Three pieces of the input: two little-endian u16 lengths, then the bytes.
std::vector<uint8_t> piece(const uint8_t*& p, const uint8_t* end, size_t n) {
  n = std::min<size_t>(n, size_t(end - p));
  std::vector<uint8_t> v(p, p + n);
  p += n;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig r;
  if (!r.ready || size < 8) return 0;
  r.budget = 24;
  kz3::ivra_overlay_release(r.s);
  kz3::ivra_state_release(r.s);
  r.s.cursors = {};
  r.s.bar = {};
  r.s.pending = data[2] & 1;
  r.s.pending_command = 40000 + data[3] % 8;
  r.s.overlays_ready = data[4] & 1;
  r.s.ui_ready = (data[4] >> 1) & 1;
  r.s.cursors.ready = (data[4] >> 2) & 1;
  r.options.effect_volume = int8_t(data[5]);
  if (data[0] % 4 == 2) {
    // The configuration screen: ANIME and MASK from the input, the rest
    // drives the pointer and the buttons.
    const uint8_t* p = data + 8;
    const uint8_t* end = data + size;
    const size_t anime_n = size_t(data[6]) << 8 | data[7];
    std::vector<uint8_t> anime = piece(p, end, anime_n);
    std::vector<uint8_t> mask(8 + size_t(640) * 480, data[5] % 10);
    mask[4] = 0x80, mask[5] = 0x02, mask[6] = 0xE0, mask[7] = 0x01;
    if (data[1] & 1) mask[6] = 0xDF;  // one row short
    r.script = piece(p, end, size_t(end - p));
    r.cursor = 0;
    r.s.ui.anime = kz3::OwnedBytes::copy_of({}, anime).value;
    r.s.ui.mask = kz3::OwnedBytes::copy_of({}, mask).value;
    r.s.ui_ready = r.s.overlays_ready = r.s.cursors.ready = 1;
    // The opening wipe presents the whole screen 275 times before the
    // screen takes input: a quarter of these inputs go past it, the rest
    // end inside it.
    r.budget = (data[1] & 6) == 6 ? 360 : 24;
    (void)kz3::ivra_settings_screen_run(r.s, 40002);
    return 0;
  }
  if (data[0] % 2 == 1) {
    // Start-up: the executable, HOOK.INI and data2.bin from the input.
    const uint8_t* p = data + 8;
    const uint8_t* end = data + size;
    const size_t exe_n = size_t(data[6]) << 8 | data[7];
    r.files.clear();
    r.files["KZ3WIN.EXE"] = piece(p, end, exe_n);
    r.files["HOOK.INI"] = piece(p, end, data[5]);
    r.files["MISC/data2.bin"] = piece(p, end, size_t(end - p));
    r.options.archive_slots[size_t(kz3::ArchiveSlot::Mes)].name.reset();
    if (data[1] & 1) {
      auto name = kz3::OwnedBytes::copy_of({}, std::span<const uint8_t>(
          reinterpret_cast<const uint8_t*>("mes.chs"), 7));
      if (name.ok()) r.options.archive_slots[size_t(kz3::ArchiveSlot::Mes)].name = std::move(name.value);
    }
    if (kz3::ivra_start(r.s) != kz3::Error::None) return 0;
    // The menu bar and the quit dialog drawn from the pictures the
    // executable held, then presented.
    r.s.overlays[7].visible = data[2] >> 1 & 1;
    r.s.overlays[8].visible = data[2] >> 2 & 1;
    r.s.bar.hovered = data[3] & 8 ? 0 : 0xFFFF;
    r.s.dialog_button = data[3] & 16 ? 0xFFFF : data[3] >> 5 & 3;
    r.s.dialog_look = data[2] >> 3 & 3;
    (void)kz3::ivra_overlay_update(r.s);
    (void)kz3::ivra_present_hook(r.s);
    return 0;
  }
  if (data[0] % 16 == 8) {
    // The movie command: the container from the input, loaded, muted or
    // played, or stopped; the input as the movie's WAV.
    r.files.clear();
    r.files["BIN/M.MOV"] = std::vector<uint8_t>(data + 8, data + size);
    r.script.assign(data + 2, data + 8);
    r.cursor = 0;
    r.host.flags = data[1] & 1;
    r.frame_ready = (data[1] >> 1) & 1;
    r.s.mute_next_movie = (data[1] >> 2) & 1;
    r.options.music_volume = int8_t(data[5]);
    (void)kz3::vm_mem_write16(r.memory, kz3::vm_sysvar16_raw_offset(r.memory, 2),
                              uint16_t(data[1] & 0x80 ? 0x8000 : 0));
    r.budget = 64;
    kz3::VmParams p;
    p.valid = 1;
    p.count = 2;
    p.entries[0].kind = kz3::kParamNumber;
    p.entries[1].kind = kz3::kParamString;
    std::memcpy(p.entries[1].value, "M.MOV", 5);
    (void)kz3::movie_avi_play(r.s, p);
    if (data[1] & 8) (void)kz3::ivra_movie_mute(r.s);
    const uint32_t op = (data[1] >> 4) & 3;
    std::memcpy(p.entries[0].value, &op, 4);
    (void)kz3::movie_avi_play(r.s, p);
    kz3::IvraMovieChannelAudio audio;
    kz3::Result<kz3::ArchiveData*> sound =
        kz3::movie_avi_audio_stream(audio, std::span<const uint8_t>(data + 8, size - 8), int8_t(data[5]) * 100);
    if (sound.ok()) (void)kz3::archive_data_release(sound.value);
    (void)kz3::engine_release_audio_movie(r.s);
    return 0;
  }
  kz3::VmParams p;
  uint8_t text[1024];
  r.read_input(data, size, 8, p, text);
  const uint8_t sub = data[1];
  if (data[0] % 8 == 4) {
    // System and Util calls; the typed text and its state come from the
    // input too.
    std::memset(r.d.ime_text, 0, sizeof r.d.ime_text);
    std::memcpy(r.d.ime_text, text, std::min<size_t>(sizeof r.d.ime_text - 1, 64));
    r.d.ime_text_length = data[5];
    r.d.ime_state[1] = data[7] & 1;
    r.d.pending_music_set = r.d.pending_se_set = r.d.pending_voice_set = data[7] >> 1 & 1;
    if (data[6] % 2 == 0) (void)kz3::ivra_system_call(r.d, sub % 26, p);
    else (void)kz3::ivra_util_slot(&r.d, sub % 28, p);
    return 0;
  }
  switch (data[6] % 4) {
    case 0: (void)kz3::ivra_hook_dispatch(r.s, sub % 30 == 0 ? 1 : sub, p); break;
    case 1: {
      kz3::IvraCommand c;
      c.type = sub % 6;
      c.on = data[7];
      c.name = "V0001";
      c.channel = data[7] % 8;
      c.operation = data[7] % 8;
      c.argument = data[5];
      (void)kz3::ivra_exec_command(r.s, c);
      break;
    }
    case 2: {
      bool handled = false;
      const uint32_t slot = uint32_t(data[7]) << 1 | (data[1] & 1);
      (void)kz3::ivra_anim_hook(r.s, slot, data[5], text, 17, &handled);
      break;
    }
    default: {
      r.s.replacements = {{'A', 0x2082}};
      (void)kz3::ivra_draw_glyph(r.s, int8_t(data[5]), int8_t(data[7]), 0, sub % 2 ? 0x2082 : 'A');
      break;
    }
  }
  return 0;
}
