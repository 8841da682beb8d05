// games/ivra/ivra_config.cpp: ivra's configuration screen: four volume
// levels and two switches over the game screen seen through a mask, each
// row animated by a small program of the executable's ANIME resource; the
// levels are heard at once, saved on request, and put back otherwise.
#include <SDL_surface.h>

#include <cstring>

#include "config/config.h"
#include "core/byte_order.h"
#include "games/ivra/ivra.h"
#include "games/ivra/ivra_private.h"
#include "gfx/anim.h"

namespace kz3 {
namespace {

// Least time between two animation steps, in the units of ivra_now.
constexpr uint32_t kAnimTick = 15;
// The drawing records follow a 2-byte header and 100 program offsets of 4 bytes: 2 + 400 = 402.
constexpr uint64_t kRecords = 402, kRecordSize = 17;
constexpr uint64_t kRestartByte = 2137;
// Pointer heights for the direction keys, each the middle of a row's hit band: row 0 spans 84 to
// 112, so 98.
constexpr int32_t kRowY[7] = {98, 142, 186, 230, 294, 358, 418};
// Audio channel of each level row, in the order of Config::values: music, voice, effect, se.
constexpr uint32_t kRowChannel[4] = {0, 4, 1, 3};
constexpr uint8_t kRowKind[4] = {0, 3, 1, 1};
constexpr const char* kRowSample[4] = {"CONFIG.WAV", "XG0029.WAV", "SE005.WAV", "SE062.WAV"};

using Values = std::array<uint8_t, 6>;

// Playback state of one row's program: start is where a loop jumps back to, pos the next opcode,
// wait the ticks still to sit out. Both offsets count from the start of the ANIME resource.
struct Channel {
  uint64_t start = 0, pos = 0;
  uint32_t wait = 0;
  uint8_t active = 0;
};

// State of one run of the screen. The two surfaces are borrowed and not freed here. values holds
// four levels from 0 to 5, then two switches; hovered is the hit code now drawn highlighted.
struct Config {
  explicit Config(IvraState& state) : s(state) {}
  IvraState& s;
  SDL_Surface* parts = nullptr;
  SDL_Surface* work = nullptr;
  Values values{};
  Channel channels[6];
  uint8_t sample_playing[4] = {};
  uint32_t last_tick = 0;
  uint16_t hovered = kIvraNoHit;
};


// Turns a point into a code with the row in the high byte and the column in the low byte: (470,
// 140) is row 1, right arrow, 257. The three buttons use the same form as row 6, 1536 to 1538. All
// edges are inclusive.
uint16_t hit(int32_t x, int32_t y) {
  static constexpr int32_t kY[6][2] = {{84, 112}, {128, 156}, {172, 200}, {216, 244}, {280, 308}, {344, 372}};
  for (int r = 0; r < 6; ++r) {
    if (y < kY[r][0] || y > kY[r][1]) continue;
    if (x >= 408 && x <= 436) return uint16_t(r * 256);
    if (x >= 460 && x <= 488) return uint16_t(r * 256 + 1);
  }
  static constexpr IvraHit kButtons[] = {{1536, 324, 404, 420, 432}, {1537, 476, 404, 572, 432},
                                     {1538, 168, 404, 308, 432}};
  for (const IvraHit& h : kButtons)
    if (h.x1 <= x && x <= h.x2 && h.y1 <= y && y <= h.y2) return h.code;
  return kIvraNoHit;
}

// A negative setting counts as full volume, matching the exit steps of ivra_config_run.
int32_t level_of(int32_t v) { return v < 0 ? 5 : std::min(v, 5); }

Error blit(Config& c, SDL_Rect r, int32_t x, int32_t y, bool keyed) {
  // The pure green key is set for this one blit and taken off again, even if the blit fails,
  // because the same sheet is also copied opaquely.
  if (keyed && SDL_SetColorKey(c.parts, SDL_TRUE, SDL_MapRGB(c.parts->format, 0, 248, 0)) < 0)
    return Error::IvraUiColorKey;
  // SDL writes the clipped rectangle back into the destination argument, hence a local copy.
  SDL_Rect at{x, y, r.w, r.h};
  const bool ok = SDL_BlitSurface(c.parts, &r, c.work, &at) >= 0;
  if (keyed && SDL_SetColorKey(c.parts, SDL_FALSE, 0) < 0) return Error::IvraUiColorKey;
  return ok ? Error::None : Error::IvraUiBlit;
}

Error draw_level(Config& c, uint8_t v, int32_t r) {
  // The opaque first piece covers what the previous level left there. Level 0 has its own image;
  // level 3 is taken from y = 72 * 3 + 96 = 312.
  if (const Error e = blit(c, {v ? 0 : 324, v ? 72 * v + 96 : 120, 44, 36}, 320, 80 + 44 * r, false);
      e != Error::None)
    return e;
  if (const Error e = blit(c, {324 + 36 * v, 84, 36, 36}, 364, 80 + 44 * r, true); e != Error::None)
    return e;
  // Chooses the arrow pair by what is still possible: one image for level 5, one for level 0 and
  // one for the levels between.
  return blit(c, {556, v == 5 ? 92 : v == 0 ? 64 : 36, 80, 28}, 408, 84 + 44 * r, true);
}

Error draw_toggle(Config& c, uint8_t t, int32_t k) {
  if (const Error e = blit(c, {412, t ? 0 : 36, 36, 36}, 364, 276 + 64 * k, true); e != Error::None)
    return e;
  return blit(c, {t ? 0 : 368, t ? 84 : 120, 80, 28}, 408, 280 + 64 * k, true);
}

Result<uint8_t> restart_byte(Config& c) { return vm_mem_read8(*c.s.memory, kRestartByte); }

// Redraws one control in a given look: 0 normal, 1 hovered, 2 pressed. Looks are evenly spaced on
// the sheet, so the look just scales the source offset. Controls that cannot act now are skipped
// and keep their image.
Error highlight(Config& c, uint16_t code, uint32_t look) {
  if (code == kIvraNoHit) return Error::None;
  const int32_t r = code >> 8, q = code & 0xFF, s = int32_t(look);
  if (r <= 3) {
    const uint8_t v = c.values[size_t(r)];
    if ((q == 0 && v == 0) || (q == 1 && v == 5)) return Error::None;
    return blit(c, {52 * q, 28 * s, 52, 28}, 408 + 28 * q, 84 + 44 * r, true);
  }
  if (r <= 5) {
    const uint8_t t = c.values[size_t(r)];
    // Only the half that would change the switch reacts: with t = 0 that is column 1, with t = 1
    // column 0.
    if (q != (t ^ 1)) return Error::None;
    return blit(c, {t ? 0 : 368 + 80 * s, t ? 84 + 28 * s : 120, 80, 28}, 408, 24 + 64 * r, true);
  }
  if (code == 1538) {
    const Result<uint8_t> b = restart_byte(c);
    if (!b.ok()) return b.error;
    if (b.value) return Error::None;
    return blit(c, {104, 84 + 28 * s, 220, 28}, 88, 404, true);
  }
  return blit(c, {104 + 154 * q, 28 * s, 154, 28}, 324 + 94 * q, 404, true);
}

// Points a channel at the start of a program from the ANIME offset table and makes it active,
// dropping whatever it ran before. Program 22 has its offset at byte 2 + 4 * 22 = 90. Table entry
// and offset are both checked against the resource size.
Error start_channel(Config& c, uint32_t ch, uint32_t program) {
  const OwnedBytes& anime = c.s.ui.anime;
  if (anime.empty()) return Error::MissingIvraUiAnimation;
  if (program > 99) return Error::InvalidIvraUiAnimation;
  const uint64_t at = 2 + 4 * uint64_t{program};
  if (at + 4 > anime.size()) return Error::InvalidIvraUiAnimation;
  const uint64_t offset = load_le32(anime.data() + at);
  if (offset >= anime.size()) return Error::InvalidIvraUiAnimation;
  c.channels[ch] = {offset, offset, 0, 1};
  return Error::None;
}

Error step_channel(Config& c, uint32_t ch) {
  Channel& k = c.channels[ch];
  // A waiting channel uses up its tick here; otherwise one opcode is run per call.
  if (k.wait > 0) {
    --k.wait;
    return Error::None;
  }
  const OwnedBytes& anime = c.s.ui.anime;
  // Each read is checked against the end of the resource, so a program without an end opcode stops
  // with an error instead of running past the data.
  auto read16 = [&](uint16_t* v) {
    if (k.pos + 2 > anime.size()) return Error::InvalidIvraUiAnimation;
    *v = load_le16(anime.data() + k.pos);
    k.pos += 2;
    return Error::None;
  };
  uint16_t op = 0;
  if (const Error e = read16(&op); e != Error::None) return e;
  // Opcodes 0 and 1 draw nothing and just take up a tick.
  if (op <= 1) return Error::None;
  if (op == 2) {
    uint16_t n = 0;
    if (const Error e = read16(&n); e != Error::None) return e;
    // The count is in pairs of ticks: n = 3 skips the next 6 steps.
    k.wait = 2u * n;
    return Error::None;
  }
  if (op == 3) {
    k.pos = k.start;
    return Error::None;
  }
  if (op == 4 || op == 0xFFFF) {
    k.active = 0;
    return Error::None;
  }
  if (op < 20) return Error::InvalidIvraUiAnimation;
  // Opcodes from 20 up draw a record: 22 is record 2, at 402 + 17 * 2 = 436.
  const uint64_t at = kRecords + kRecordSize * (op - 20u);
  if (at + kRecordSize > anime.size()) return Error::InvalidIvraUiAnimation;
  const uint8_t* rec = anime.data() + at;
  if (rec[0] != 101 && rec[0] != 102) return Error::InvalidIvraUiAnimation;
  // Record type 101 is relative to the row, so rows can share it: channel 2 draws 88 lower than
  // channel 0. Type 102 uses its position as it stands.
  const int32_t dy = load_le16(rec + 11) + (rec[0] == 101 ? 44 * int32_t(ch) : 0);
  return blit(c, {load_le16(rec + 1), load_le16(rec + 3), load_le16(rec + 5), load_le16(rec + 7)},
              load_le16(rec + 9), dy, true);
}

// Blends the picture in slot 12 into the work surface through the mask, in place. It has to run
// before any control is drawn, and needs the work surface's earlier contents as the other half of
// the blend.
Error compose_background(Config& c) {
  const OwnedBytes& mask = c.s.ui.mask;
  if (mask.empty()) return Error::MissingIvraUiMask;
  if (mask.size() < 8) return Error::InvalidIvraUiMask;
  const uint8_t* m = mask.data();
  const uint32_t height = load_le16(m + 6);
  // The mask has an 8-byte header, two zero words then width and height, followed by one byte per
  // pixel. Extra rows are allowed, missing ones are not.
  if (load_le16(m) != 0 || load_le16(m + 2) != 0 || load_le16(m + 4) != kIvraScreenW || height < uint32_t(kIvraScreenH) ||
      mask.size() - 8 < uint64_t{kIvraScreenW} * height)
    return Error::InvalidIvraUiMask;
  IvraLockedSurface picture;
  if (const Error e = ivra_lock_slot(c.s, 12, false, Error::IvraUiPixelFormat, &picture); e != Error::None)
    return e;
  SDL_Surface* w = c.work;
  // The loop steps three bytes per pixel, so any other depth is refused before a pixel is touched.
  if (!w->format || w->format->BytesPerPixel != 3) return Error::IvraUiPixelFormat;
  if (picture.surface->w < kIvraScreenW || picture.surface->h < kIvraScreenH) return Error::IvraUiPixelFormat;
  if (SDL_MUSTLOCK(w) && SDL_LockSurface(w) < 0) return Error::Sdl;
  for (int32_t y = 0; y < kIvraScreenH; ++y) {
    uint8_t* wp = static_cast<uint8_t*>(w->pixels) + size_t(y) * w->pitch;
    const uint8_t* pp = static_cast<const uint8_t*>(picture.surface->pixels) + size_t(y) * picture.surface->pitch;
    for (int32_t x = 0; x < kIvraScreenW; ++x, wp += 3, pp += 3) {
      const uint8_t v = m[8 + size_t(y) * kIvraScreenW + x];
      // Mask 8 and up keeps the work pixel, 0 takes the picture's. Between them the top 5 bits are
      // mixed in tenths: at v = 4 both weigh 5/10, so work 200 and picture 100 give 8 * (12 + 6) =
      // 144. The weights add up to ten, so the result fits a byte.
      if (v >= 8) continue;
      for (int k = 0; k < 3; ++k)
        wp[k] = v == 0 ? pp[k] : uint8_t(8 * ((wp[k] >> 3) * (v + 1) / 10 + (pp[k] >> 3) * (9 - v) / 10));
    }
  }
  if (SDL_MUSTLOCK(w)) SDL_UnlockSurface(w);
  return Error::None;
}

Error present(Config& c) { return ivra_settings_present(c.s); }

// Splits the Result into an error and a flag; on failure the flag is left unwritten.
Error held(Config& c, uint32_t n, bool* out) {
  const Result<bool> h = ivra_button_held(c.s, n);
  if (!h.ok()) return h.error;
  *out = h.value;
  return Error::None;
}

Error wait_release(Config& c, uint32_t button) { return ivra_wait_release(c.s, button); }

Error apply_level(Config& c, int32_t row, int32_t level) {
  if (!c.s.ops.channel_volume) return Error::UnboundOperation;
  return c.s.ops.channel_volume(c.s.ops.ctx, kRowChannel[row], level);
}

Error press_level(Config& c, int32_t r, int32_t q) {
  uint8_t& v = c.values[size_t(r)];
  // At either end of the range the arrow is dead, which also keeps v from leaving 0 to 5.
  if ((q == 0 && v == 0) || (q == 1 && v == 5)) return Error::None;
  if (const Error e = highlight(c, uint16_t(r * 256 + q), 2); e != Error::None) return e;
  v = uint8_t(q == 0 ? v - 1 : v + 1);
  if (const Error e = draw_level(c, v, r); e != Error::None) return e;
  // The old level's program is stopped first because level 0 starts none. The other levels have
  // one each: row 2 at level 3 runs program 22.
  c.channels[r].active = 0;
  if (v)
    if (const Error e = start_channel(c, uint32_t(r), uint32_t(10 * r + v - 1)); e != Error::None) return e;
  // Heard at once but not yet saved: level 3 gives -2000.
  if (const Error e = apply_level(c, r, v * 1000 - 5000); e != Error::None) return e;
  if (v) {
    IvraEngineOps& o = c.s.ops;
    const uint32_t ch = kRowChannel[r];
    // A sample this screen started is cut off so it can start again at the new level. Sound from
    // elsewhere is left playing, since it already lets the level be heard, and no sample is added.
    if (c.sample_playing[r]) {
      if (o.channel_stop)
        if (const Error e = o.channel_stop(o.ctx, ch); e != Error::None) return e;
      c.sample_playing[r] = 0;
    }
    bool playing = false;
    if (o.channel_active) {
      const Result<uint8_t> a = o.channel_active(o.ctx, ch);
      if (!a.ok()) return a.error;
      playing = a.value != 0;
    }
    if (!playing) {
      if (!o.channel_play) return Error::UnboundOperation;
      if (const Error e = o.channel_play(o.ctx, ch, kRowKind[r], kRowSample[r]); e != Error::None) return e;
      c.sample_playing[r] = 1;
    }
  }
  return Error::None;
}

Error after_press(Config& c) {
  // Shows the result and then waits for the button to come up, so one press makes one change.
  // Forgetting the hovered control makes the loop draw its hover look afresh on the next pass.
  if (const Error e = present(c); e != Error::None) return e;
  if (const Error e = wait_release(c, kIvraConfirm); e != Error::None) return e;
  c.hovered = kIvraNoHit;
  return Error::None;
}

// Answers true in *leave when the press ends the screen.
Error press(Config& c, uint16_t code, bool* leave) {
  *leave = false;
  const int32_t r = code >> 8, q = code & 0xFF;
  if (r <= 3) {
    if ((q == 0 && c.values[size_t(r)] == 0) || (q == 1 && c.values[size_t(r)] == 5)) return Error::None;
    if (const Error e = press_level(c, r, q); e != Error::None) return e;
    return after_press(c);
  }
  if (r <= 5) {
    uint8_t& t = c.values[size_t(r)];
    // Pressing the half that is already chosen does nothing.
    if (q != (t ^ 1)) return Error::None;
    if (const Error e = highlight(c, code, 2); e != Error::None) return e;
    t ^= 1;
    if (const Error e = draw_toggle(c, t, r - 4); e != Error::None) return e;
    if (const Error e = start_channel(c, uint32_t(r), uint32_t(10 * r + t)); e != Error::None) return e;
    return after_press(c);
  }
  if (code == 1538) {
    const Result<uint8_t> b = restart_byte(c);
    if (!b.ok()) return b.error;
    // A non-zero byte disables this button: no pressed look, and the screen stays open.
    if (b.value) return Error::None;
  }
  // The three buttons show their pressed look until release and then end the screen. Code 1536
  // does nothing more, so the changed levels are dropped by the exit steps.
  if (const Error e = highlight(c, code, 2); e != Error::None) return e;
  if (const Error e = present(c); e != Error::None) return e;
  if (const Error e = wait_release(c, kIvraConfirm); e != Error::None) return e;
  *leave = true;
  IvraEngineOps& o = c.s.ops;
  if (code == 1537) return o.save_settings ? o.save_settings(o.ctx, c.values) : Error::UnboundOperation;
  if (code == 1538) {
    if (!o.set_mes) return Error::UnboundOperation;
    if (const Error e = o.set_mes(o.ctx, "MAIN.MES"); e != Error::None) return e;
    // Besides naming the next script, the load bits are merged into the Flags variable, keeping
    // the bits already there. Without a defined mask only the script is set.
    const uint32_t bits = c.s.memory->masks ? c.s.memory->masks->load : kFlagUndefined;
    if (bits == kFlagUndefined) return Error::None;
    const Result<uint16_t> flags = vm_sysvar_read(*c.s.memory, SysVar::Flags);
    if (!flags.ok()) return flags.error;
    return vm_sysvar_write(*c.s.memory, SysVar::Flags, uint16_t(flags.value | bits));
  }
  return Error::None;
}

// Direction keys only move the pointer; the loop finds the new control from its position on the
// next pass. With nothing hovered the pointer goes to the first row's left arrow.
Error move(Config& c, uint32_t dir) {
  IvraEngineOps& o = c.s.ops;
  auto warp = [&](int32_t x, int32_t y) { return o.warp ? o.warp(o.ctx, x, y) : Error::UnboundOperation; };
  const uint16_t h = c.hovered;
  if (h == kIvraNoHit) return warp(422, 98);
  const int32_t r = h >> 8, q = h & 0xFF;
  if (r <= 5) {
    switch (dir) {
      case kIvraUp: return r == 0 ? Error::None : warp(422 + 52 * q, kRowY[r - 1]);
      // Below the last row comes the button line, entered at code 1537 whichever column was left.
      case kIvraDown: return r == 5 ? warp(524, 418) : warp(422 + 52 * q, kRowY[r + 1]);
      case kIvraLeft: return q == 1 ? warp(422, kRowY[r]) : Error::None;
      default: return q == 0 ? warp(474, kRowY[r]) : Error::None;
    }
  }
  switch (dir) {
    case kIvraUp: return warp(422, 358);
    case kIvraDown: return Error::None;
    // From left to right the buttons are 1538, 1536, 1537, so the steps go through 1536 and stop
    // at both ends.
    case kIvraLeft: return h == 1537 ? warp(372, 418) : h == 1536 ? warp(238, 418) : Error::None;
    default: return h == 1538 ? warp(372, 418) : h == 1536 ? warp(524, 418) : Error::None;
  }
}

Error tick_channels(Config& c) {
  const uint32_t t = ivra_now(c.s);
  // Unsigned subtraction stays right when the clock wraps. After a long delay the channels take a
  // single step, since last_tick jumps to now.
  if (t - c.last_tick < kAnimTick) return Error::None;
  c.last_tick = t;
  for (uint32_t ch = 0; ch < 6; ++ch)
    if (c.channels[ch].active)
      if (const Error e = step_channel(c, ch); e != Error::None) return e;
  return Error::None;
}

Error loop(Config& c) {
  IvraEngineOps& o = c.s.ops;
  for (;;) {
    if (const Error e = tick_channels(c); e != Error::None) return e;
    if (const Error e = present(c); e != Error::None) return e;
    int32_t x = 0, y = 0;
    if (!o.pointer) return Error::UnboundOperation;
    if (const Error e = o.pointer(o.ctx, &x, &y); e != Error::None) return e;
    const uint16_t code = hit(x, y);
    // The old control goes back to normal before the new one lights up. Both are drawn on the work
    // surface and appear at the next present.
    if (code != c.hovered) {
      if (const Error e = highlight(c, c.hovered, 0); e != Error::None) return e;
      if (const Error e = highlight(c, code, 1); e != Error::None) return e;
      c.hovered = code;
    }
    bool h = false;
    if (const Error e = held(c, kIvraCancel, &h); e != Error::None) return e;
    // Waits for release so the same press is not also seen by whatever runs after this screen.
    if (h) return wait_release(c, kIvraCancel);
    if (const Error e = held(c, kIvraConfirm, &h); e != Error::None) return e;
    // Confirm away from any control falls through to the direction keys. Of those, the first one
    // held wins, and the longer sleep paces its repeats.
    if (h && c.hovered != kIvraNoHit) {
      bool leave = false;
      if (const Error e = press(c, c.hovered, &leave); e != Error::None) return e;
      if (leave) return Error::None;
    } else {
      for (uint32_t dir : {kIvraUp, kIvraDown, kIvraLeft, kIvraRight}) {
        if (const Error e = held(c, dir, &h); e != Error::None) return e;
        if (!h) continue;
        if (const Error e = move(c, dir); e != Error::None) return e;
        if (o.sleep) o.sleep(o.ctx, 20);
        break;
      }
    }
    if (o.sleep) o.sleep(o.ctx, 1);
  }
}

Error start(Config& c) {
  // The background goes first, as everything after it is drawn on top of it.
  if (const Error e = compose_background(c); e != Error::None) return e;
  for (int32_t r = 0; r < 4; ++r) {
    const uint8_t v = c.values[size_t(r)];
    if (const Error e = draw_level(c, v, r); e != Error::None) return e;
    if (v)
      if (const Error e = start_channel(c, uint32_t(r), uint32_t(10 * r + v - 1)); e != Error::None) return e;
  }
  for (int32_t k = 0; k < 2; ++k)
    if (const Error e = draw_toggle(c, c.values[size_t(4 + k)], k); e != Error::None) return e;
  const Result<uint8_t> b = restart_byte(c);
  if (!b.ok()) return b.error;
  if (const Error e = blit(c, {104, b.value == 1 ? 528 : 84, 220, 28}, 88, 404, true); e != Error::None)
    return e;
  // Starting with nothing hovered lets the first pass highlight whatever lies under the pointer.
  c.hovered = kIvraNoHit;
  return loop(c);
}

}  // namespace

Error ivra_config_run(IvraState& s) {
  if (!s.settings || !s.memory || !s.anim || !s.gfx) return Error::UnboundOperation;
  Config c(s);
  c.work = s.settings_screen.work;
  if (!c.work) return Error::IvraUiSurface;
  Error e = Error::None;
  SurfaceSlot* parts = gfx_get_surface(*s.gfx, 13, &e);
  if (!parts) return e;
  c.parts = parts->surface;
  c.last_tick = ivra_now(s);
  // Kept as a reference, so the exit steps read the settings as they are by then, including any
  // change save_settings makes to them.
  const EngineOptions& o = *s.settings;
  c.values = {uint8_t(level_of(o.music_volume)), uint8_t(level_of(o.voice_volume)),
              uint8_t(level_of(o.effect_volume)), uint8_t(level_of(o.se_volume)),
              o.ivra_voice_mes, o.ivra_map_movie};
  // The game's animation slots are frozen while the screen runs.
  AnimContext& anim = *s.anim;
  const uint32_t n = std::min(anim.layout.slot_limit, kAnimSlotMax);
  // The copy is made before anything is changed, so a failed allocation can return directly. From
  // here on there is no early return, so the slots are put back on every path.
  Result<OwnedBytes> saved = OwnedBytes::make(s.allocator, sizeof(AnimSlot) * n);
  if (!saved.ok()) return saved.error;
  std::memcpy(saved.value.data(), anim.slots, sizeof(AnimSlot) * n);
  (void)anim_stop_all(anim);
  // Quiets channels 0 and 1 if they are playing. Failures are ignored so the screen still opens.
  if (s.ops.channel_stop)
    for (uint32_t ch : {0u, 1u})
      if (s.ops.channel_active) {
        const Result<uint8_t> a = s.ops.channel_active(s.ops.ctx, ch);
        if (a.ok() && a.value) (void)s.ops.channel_stop(s.ops.ctx, ch);
      }
  e = start(c);
  // The exit steps: the INI levels come back and the slots thaw.
  const int32_t levels[4] = {o.music_volume, o.voice_volume, o.effect_volume, o.se_volume};
  // Runs after errors too, and for each row even if one fails; the first error is the one
  // returned. A negative setting gives 0, full volume, and 3 gives -2000.
  for (int32_t r = 0; r < 4; ++r) {
    const int32_t level = levels[r] < 0 ? 0 : std::min(levels[r], 5) * 1000 - 5000;
    const Error v = apply_level(c, r, level);
    if (e == Error::None) e = v;
  }
  std::memcpy(anim.slots, saved.value.data(), sizeof(AnimSlot) * n);
  return e;
}

}  // namespace kz3
