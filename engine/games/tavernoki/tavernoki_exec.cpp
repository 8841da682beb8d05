// games/tavernoki/tavernoki_exec.cpp: the tile blit (plain, keyed, or shaded
// through the fixed colour table), the command executor (palette entry,
// diagnostic, present, audio), the drawing executor of the map, the
// button-release wait, and the map's services over the variant.
#include "games/tavernoki/tavernoki.h"

#include <SDL_surface.h>

#include <cstring>

#include "audio/audio_interface.h"
#include "assets/arc/archive.h"
#include "audio/audio_native.h"
#include "core/codepage.h"

namespace kz3 {

// The native voice of a parsed WAVE on channel 0 or 1 (tavernoki_voice.cpp).
Error tavernoki_voice_play(AudioInterface& a, uint32_t channel, ArchiveData* data,
                           const WavLoop& wave);

namespace {

// Indexed by the source colour 0 to 15: 8 to 15 keep their value, while 0 to 7 collapse to 0 or
// 15, so colour 2 becomes 15 and colour 4 becomes 0.
constexpr uint8_t kShade[16] = {0, 0, 15, 15, 0, 15, 15, 15, 8, 9, 10, 11, 12, 13, 14, 15};

// Ask only while the surface is locked, because SDL may leave pixels unset on a surface that needs
// locking. The pitch test ensures that a row of w one-byte pixels fits its stride.
bool valid_8bit(const SDL_Surface* s) {
  return s && s->pixels && s->pitch > 0 && s->w > 0 && s->h > 0 && s->format &&
         s->format->BytesPerPixel == 1 && s->pitch >= s->w;
}

// Copies a 32 by 32 cell from slot 1 to slot 0 through kShade. Without a surface in slot 1, slot 0
// is its own source. Each exit after locking goes through unlock, which undoes only the locks that
// were taken.
Error shaded_blit(GfxContext& g, int32_t x, int32_t y, uint32_t tile, bool keyed) {
  SDL_Surface* dst = g.slots[0].surface;
  SDL_Surface* src = g.slots[1].surface ? g.slots[1].surface : dst;
  if (!dst) return Error::InvalidSurface;
  // When both slots are the same surface it is locked once, as the source, and so unlocked once.
  const bool lock_src = SDL_MUSTLOCK(src), lock_dst = dst != src && SDL_MUSTLOCK(dst);
  if (lock_src && SDL_LockSurface(src) != 0) return Error::Sdl;
  if (lock_dst && SDL_LockSurface(dst) != 0) {
    if (lock_src) SDL_UnlockSurface(src);
    return Error::Sdl;
  }
  auto unlock = [&] {
    if (lock_dst) SDL_UnlockSurface(dst);
    if (lock_src) SDL_UnlockSurface(src);
  };
  // A tile number is a pixel offset in a sheet 640 wide: 20512 = 32 * 640 + 32 gives the cell at
  // (32, 32). The 64-bit type keeps the + 32 bounds tests from overflowing for any tile, x or y.
  const int64_t sx = tile % 640, sy = tile / 640;
  if (!valid_8bit(src) || !valid_8bit(dst) || x < 0 || y < 0 || sx + 32 > src->w ||
      sy + 32 > src->h || int64_t{x} + 32 > dst->w || int64_t{y} + 32 > dst->h) {
    unlock();
    return Error::InvalidTavernokiTileGraphics;
  }
  const auto* sp = static_cast<const uint8_t*>(src->pixels);
  auto* dp = static_cast<uint8_t*>(dst->pixels);
  for (int64_t r = 0; r < 32; ++r) {
    for (int64_t c = 0; c < 32; ++c) {
      const uint8_t v = sp[(sy + r) * src->pitch + sx + c];
      // The key is tested on the source colour, before the table. A source 15 leaves the
      // destination alone, but a source 2 or 3 is drawn as 15.
      if (keyed && v == 15) continue;
      // kShade has 16 entries, so a larger value must be stopped before it is used as an index.
      if (v > 15) {
        unlock();
        return Error::InvalidTavernokiTilePalette;
      }
      dp[(y + r) * dst->pitch + x + c] = kShade[v];
    }
  }
  gfx_mark_dirty(g.slots[0], {x, y, 32, 32});
  unlock();
  return Error::None;
}

}  // namespace

Error tavernoki_tile_blit(GfxContext& g, int32_t x, int32_t y, uint32_t tile, bool shade,
                          bool keyed) {
  // The same pixel offset as in shaded_blit, split here for the plain copies. Both keyed ways use
  // 15 as the transparent colour.
  const GfxRect cell{static_cast<int32_t>(tile % 640), static_cast<int32_t>(tile / 640), 32, 32};
  if (!shade) {
    if (keyed) return gfx_copy_masked(g, 1, cell, 0, {x, y}, 15);
    return gfx_copy(g, 1, cell, 0, {x, y});
  }
  return shaded_blit(g, x, y, tile, keyed);
}

namespace {

// Loads a sound by name, parses it as a WAVE and starts it on channel 0 or 1. Once load_sound has
// handed over data, each exit passes through release, on success too, so the load is always paired
// with one release_sound.
Error audio_play(TavernokiVariant& v, std::string_view name, uint32_t slot) {
  if (slot > 1) return Error::InvalidTavernokiAudioChannel;
  if (!v.audio || !v.host.load_sound || !v.host.release_sound)
    return Error::MissingTavernokiOriginalServices;
  auto loaded = v.host.load_sound(v.host.ctx, name);
  if (!loaded.ok()) return loaded.error;
  ArchiveData* data = loaded.value;
  if (!data) return Error::MissingTavernokiAudioAsset;
  auto release = [&](Error e) {
    const Error r = v.host.release_sound(v.host.ctx, data);
    // The first error wins; a failure of release_sound shows only when everything before it
    // succeeded.
    return e != Error::None ? e : r;
  };
  // The entry is tested before its read_failed flag and its bytes, since a null entry has neither.
  // An empty sound gets the same error as an absent entry.
  if (!data->entry) return release(Error::UnloadedTavernokiAudio);
  if (data->entry->read_failed) return release(Error::InvalidFreedData);
  const std::span<const uint8_t> bytes = archive_data_bytes(*data);
  if (bytes.empty()) return release(Error::UnloadedTavernokiAudio);
  const WavLoop wave = audio_wav_parse(bytes);
  if (wave.error != Error::None) return release(wave.error);
  // The volume goes to 0 before the voice starts, and a failure here keeps the voice from
  // starting.
  if (Error e = audio_channel_set_volume(*v.audio, slot, 0); e != Error::None) return release(e);
  return release(tavernoki_voice_play(*v.audio, slot, data, wave));
}

// Stop and volume take channels 0 to 5, whereas play takes only 0 and 1.
Error audio_stop(TavernokiVariant& v, uint32_t channel) {
  if (channel > 5) return Error::InvalidAudioChannel;
  if (!v.audio) return Error::MissingTavernokiOriginalServices;
  return audio_channel_stop(*v.audio, channel);
}

Error audio_volume(TavernokiVariant& v, uint32_t channel, int32_t level) {
  if (channel > 5) return Error::InvalidAudioChannel;
  if (!v.audio) return Error::MissingTavernokiOriginalServices;
  return audio_channel_set_volume(*v.audio, channel, level);
}

}  // namespace

Error tavernoki_exec_command(TavernokiVariant& v, const TavernokiCommand& c) {
  switch (c.type) {
    case 0: {
      // The index is checked before the services, so a bad one is InvalidPalette even with no
      // graphics bound. The entry is stored before the update, and stays stored if the update
      // fails.
      if (c.index > 255) return Error::InvalidPalette;
      if (!v.gfx) return Error::MissingTavernokiOriginalServices;
      GfxColor& e = v.gfx->palette.entries[c.index];
      e.r = c.rgb[0], e.g = c.rgb[1], e.b = c.rgb[2];
      if (Error err = gfx_update_palette(*v.gfx, 0, 256); err != Error::None) return err;
      // A palette change alters how pixels already drawn look, so the whole screen slot is marked
      // for redrawing, provided that screen_slot names a real slot.
      if (v.gfx->screen_slot < kGfxSlotCount) gfx_mark_full(v.gfx->slots[v.gfx->screen_slot]);
      return Error::None;
    }
    case 1:
      // A diagnostic that nobody can receive must not pass silently, so a missing reporter is
      // itself an error.
      if (!v.diag.report) return Error::FatalCallbackReturned;
      return v.diag.report(v.diag.ctx, c.diagnostic);
    case 2:
      if (!v.gfx) return Error::MissingTavernokiOriginalServices;
      return gfx_update_paced(*v.gfx);
    case 3:
      // Only the low two bits choose the operation: 5 acts as 1, a stop, and 3 or 7 is refused.
      switch (c.audio_op & 3) {
        case 0: return audio_play(v, c.name, c.channel);
        case 1: return audio_stop(v, c.channel);
        case 2: return audio_volume(v, c.channel, c.level);
        default: return Error::InvalidArgument;
      }
    default: return Error::InvalidArgument;
  }
}

// Turns a one-byte or two-byte code page 932 character into a Unicode code point. Below 0x100 the
// value is the byte itself; above, the high byte leads and the low byte trails.
uint32_t tavernoki_glyph_code_point(uint16_t character) {
  const uint32_t h = character < 0x100 ? character : character >> 8;
  const uint32_t t = character & 0xFF;
  if (h < 0x80) return h;
  // The half-width katakana bytes map by a fixed distance: 0xA1 + 0xFEC0 = 0xFF61.
  if (h >= 0xA0 && h <= 0xDF) return h + 0xFEC0;
  if (character < 0x100 || t < 0x40 || t == 0x7F || t >= 0xFD) return '?';
  // Each lead byte owns 192 table entries, and a trail of 0x40 to 0xFC uses the first 189 at most.
  // 0x8140 reads entry 1 * 192 + 0 = 192, and 0x889F reads 8 * 192 + 95 = 1631.
  return codepage_table_932[(h & 0x7F) * 192 + (t - 0x40)];
}

Error tavernoki_exec_draw(TavernokiVariant& v, const TavernokiDrawCommand& c) {
  if (!v.gfx) return Error::MissingTavernokiOriginalServices;
  GfxContext& g = *v.gfx;
  switch (c.type) {
    case 0: {
      // The tile goes down first and unkeyed, so it covers whatever the cell held; the keyed
      // overlay then lets it show through. Flag bit 0 shades only the tile, and either of bits 1
      // and 2 shades only the overlay.
      if (Error e = tavernoki_tile_blit(g, c.x, c.y, c.tile, c.flags & 1, false); e != Error::None)
        return e;
      if (!c.overlay_present) return Error::None;
      return tavernoki_tile_blit(g, c.x, c.y, c.overlay, (c.flags & 6) != 0, true);
    }
    case 1: return gfx_copy_masked(g, 1, {0, 160, 32, 32}, 0, {c.x, c.y}, 15);
    case 2: return gfx_fill(g, 0, {c.x, c.y, c.w, c.h}, c.colour);
    case 3: {
      // A one-byte character takes half the width of a two-byte one. Its box is filled before the
      // glyph service is looked up, so it is already blank if that service is missing.
      const int32_t width = c.character < 0x100 ? 8 : 16;
      if (Error e = gfx_fill(g, 0, {c.x, c.y, width, 16}, c.background); e != Error::None)
        return e;
      if (!v.host.glyph) return Error::MissingTavernokiOriginalServices;
      return v.host.glyph(v.host.ctx, c.x, c.y, tavernoki_glyph_code_point(c.character),
                          c.background, c.foreground);
    }
    case 4: return gfx_update_paced(g);
    default: return Error::InvalidArgument;
  }
}

// Polls until the button is up or the wait flag is set. A button that is already up returns at
// once, without needing a pump; a held one needs it, and sleeps 1 between polls if the host offers
// a sleep.
Error tavernoki_wait_button_release(TavernokiVariant& v, int32_t button) {
  if (button < 0) return Error::InvalidArgument;
  if (!v.host.button) return Error::MissingTavernokiOriginalServices;
  for (;;) {
    auto held = v.host.button(v.host.ctx, static_cast<uint32_t>(button));
    if (!held.ok()) return held.error;
    if (!held.value) return Error::None;
    if (v.host.wait_flag) {
      auto set = v.host.wait_flag(v.host.ctx);
      if (!set.ok()) return set.error;
      if (set.value) return Error::None;
    }
    if (!v.host.pump) return Error::MissingTavernokiOriginalServices;
    if (Error e = v.host.pump(v.host.ctx); e != Error::None) return e;
    if (v.host.sleep) v.host.sleep(v.host.ctx, 1);
  }
}

// An entry number past the table raises a VM diagnostic that carries the number, instead of
// reaching the procedure runner.
Error tavernoki_run_entry(GameVmState& vm, uint32_t n) {
  if (n >= kProcedureCount) {
    VmDiagnostic d;
    d.kind = static_cast<uint8_t>(DiagnosticKind::procedure_call);  // 39
    d.value = n;
    return vm_raise_host(vm, d);
  }
  return vm_run_procedure_entry(vm, n);
}

namespace {

TavernokiVariant& var(void* ctx) { return *static_cast<TavernokiVariant*>(ctx); }

}  // namespace

// The table holds a pointer to v, which must outlive it. The vm and bound values are copied now,
// so a later change in v needs a new table, while the callbacks look at v.host, v.gfx and v.vm at
// each call.
TavernokiMapServices tavernoki_map_services(TavernokiVariant& v) {
  TavernokiMapServices s;
  s.ctx = &v;
  s.vm = v.vm;
  s.bound = v.services_bound;
  s.draw = [](void* c, const TavernokiDrawCommand& d) { return tavernoki_exec_draw(var(c), d); };
  s.button = [](void* c, uint32_t n) -> Result<uint8_t> {
    TavernokiVariant& v = var(c);
    if (!v.host.button) return Error::MissingTavernokiOriginalServices;
    return v.host.button(v.host.ctx, n);
  };
  s.wait_release = [](void* c, uint32_t n) {
    // The cast turns a number above 0x7FFFFFFF negative, which the wait refuses as
    // InvalidArgument.
    return tavernoki_wait_button_release(var(c), static_cast<int32_t>(n));
  };
  s.pointer = [](void* c) -> Result<TavernokiPoint> {
    TavernokiVariant& v = var(c);
    if (!v.host.pointer) return Error::MissingTavernokiOriginalServices;
    return v.host.pointer(v.host.ctx);
  };
  s.warp = [](void* c, TavernokiPoint p) {
    TavernokiVariant& v = var(c);
    return v.host.warp ? v.host.warp(v.host.ctx, p) : Error::MissingTavernokiOriginalServices;
  };
  s.run_frame = [](void* c) {
    TavernokiVariant& v = var(c);
    return v.host.run_frame ? v.host.run_frame(v.host.ctx) : Error::MissingTavernokiOriginalServices;
  };
  s.pace_frame = [](void* c) {
    TavernokiVariant& v = var(c);
    // Without graphics there is no pacing, which is not an error; likewise tick answers 0 without
    // a host clock.
    return v.gfx ? gfx_pace_wait_frame(*v.gfx) : Error::None;
  };
  s.tick = [](void* c) -> uint64_t {
    TavernokiVariant& v = var(c);
    return v.host.tick ? v.host.tick(v.host.ctx) : 0;
  };
  s.run_entry = [](void* c, uint32_t n) {
    TavernokiVariant& v = var(c);
    return v.vm ? tavernoki_run_entry(*v.vm, n) : Error::MissingTavernokiOriginalServices;
  };
  s.exe_read = [](void* c, uint32_t a, uint64_t n) { return tavernoki_exe_image_read(var(c), a, n); };
  s.msg_check = [](void* c) { return tavernoki_ini_read_messages(var(c)); };
  // Installed only when the host has one, so the callback can call it unchecked and the map can
  // tell from a null pointer that there is no flag.
  if (v.host.wait_flag) {
    s.wait_flag = [](void* c) { return var(c).host.wait_flag(var(c).host.ctx); };
  }
  return s;
}

}  // namespace kz3
