// games/glimt2/glimt2_effects.cpp: the timed screen effects of the Util
// calls over an EffectVariant (the paced frame wait, the bar and box slides,
// the movie-texture loader, the skip check, the palette fade and restore),
// and glimt2's own variant over its driver.
#include "assets/cg/cg.h"
#include "games/glimt2/glimt2_effects.h"
#include "games/glimt2/glimt2_private.h"

namespace kz3 {

// Each effect works through the operations and services of an EffectVariant, so the same code can
// run over different drivers. The slides keep the covered background in slot 7, redraw slot 0 in
// strips of 8 rows, mark the changed area and then wait for the next paced frame. The palette
// effects compare or move the live colours against the palettes in VM memory. Missing operations
// are reported as errors, and a failed step ends the effect with its earlier changes still in
// place. The last part supplies glimt2's operations, most of which become commands for its
// executor.
extern const uint8_t kEffectSystemColours[16][4] = {{0, 255, 0, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}};

namespace {

using namespace glimt2_detail;

constexpr uint64_t kSkipFlag = 4047;
constexpr uint64_t kLowCountFlag = 2024;
constexpr uint16_t kOpenWarning = 35, kDecodeWarning = 36;
constexpr uint32_t kKeyRed = 0, kKeyGreen = 248, kKeyBlue = 0;
// Staying below 2^30 pixels keeps an image at four bytes per pixel under 2^32 bytes.
constexpr uint64_t kMaxTexturePixels = uint64_t{1} << 30;

Error send(EffectVariant& v, const EngineCommand& c) { return sys_command(*v.services, c); }

Error copy(EffectVariant& v, GfxRect r, uint32_t src, GfxPoint p, uint32_t dst) {
  return send(v, engine_command(EngineCommandKind::Copy, CmdCopy{r, src, p, dst}));
}

Error sleep(EffectVariant& v, uint32_t ms) {
  return send(v, engine_command(EngineCommandKind::Sleep, CmdValue{ms}));
}

Error frame(EffectVariant& v) {
  return v.frame ? v.frame(v.ctx) : sys_engine_frame(*v.services->vm);
}

Error mark(EffectVariant& v, GfxRect r) {
  if (!v.mark) return Error::UnboundOperation;
  return v.mark(v.ctx, 0, r);
}

Result<uint32_t> clock(EffectVariant& v) {
  if (!v.services->ticks) return Error::UnboundOperation;
  return v.services->ticks(v.services->context);
}

// The effects follow services, vm and memory without further tests, so they call this before
// anything else.
bool ready(const EffectVariant& v) {
  return v.services && v.services->vm && v.services->vm->memory;
}

Result<uint8_t> flag_byte(VmMemory& m, uint64_t n) {
  return vm_mem_read8(m, uint64_t{m.layout->flag_area_offset} + n);
}

Error warn(EffectVariant& v, uint16_t kind, std::string_view name) {
  if (!v.report) return Error::UnboundOperation;
  GameDiagnostic g;
  g.kind = kind;
  g.payload = DiagPayload::text(name);
  return v.report(v.ctx, g);
}

// The decoded image, given back to the engine unless handed on.
struct HeldImage {
  EngineServiceTable& t;
  CgImage* image = nullptr;
  ~HeldImage() {
    if (image) (void)t.asset_release(t.context, image);
  }
  // The pointer is cleared before the call, so the destructor cannot release the image a second
  // time if this release fails. Unlike the destructor, this path passes the error on.
  Error release() {
    CgImage* p = image;
    image = nullptr;
    return t.asset_release(t.context, p);
  }
};

// The texture, destroyed unless handed on.
struct HeldTexture {
  EffectVariant& v;
  void* texture = nullptr;
  ~HeldTexture() {
    if (texture && v.texture_destroy) v.texture_destroy(v.ctx, texture);
  }
};

}  // namespace

// The frame runs first, so its time counts towards the interval. With interval 16, a mark of 100
// and a clock of 110, it sleeps 6 ms and moves the mark to 116. At a clock of 130 it does not
// sleep and the mark becomes 130, so lost time is not made up. The unsigned difference stays right
// when the clock wraps.
Error util_paced_frame_wait(EffectVariant& v, uint32_t interval, uint32_t* mark_ms) {
  if (!ready(v) || !mark_ms) return Error::IncompatibleDriverState;
  KZ3_TRY(frame(v));
  KZ3_TRY_READ(now, clock(v));
  const uint32_t elapsed = now - *mark_ms;
  if (elapsed < interval) {
    KZ3_TRY(sleep(v, interval - elapsed));
    *mark_ms = now + (interval - elapsed);
  } else {
    *mark_ms = now;
  }
  return Error::None;
}

// Mode 0 moves the bar's top from row 360 down to 448 and any other mode moves it back, in 11
// steps of 8 rows. Rows 1248 to 1279 of slot 7 hold the background under the bar and carry over
// between calls, so the two directions must alternate.
Error datebar_slide(EffectVariant& v, uint32_t mode) {
  if (!ready(v)) return Error::IncompatibleDriverState;
  // The upward slide uses row 1216 as scratch space, so the downward slide has to put the bar
  // picture back there first.
  if (mode == 0) KZ3_TRY(copy(v, {0, 106, 640, 32}, 7, {0, 1216}, 7));
  KZ3_TRY_READ(start, clock(v));
  uint32_t at = start;
  int32_t y = mode ? 472 : 392;
  const int32_t step = mode ? -8 : 8;
  for (int i = 0; i < 11; ++i, y += step) {
    const int32_t u = y - 32;
    if (mode) {
      // At y = 472 this restores rows 472 to 479, saves rows 440 to 447 as the new top strip and
      // draws the bar at 440. The older strips move by way of row 1216, which keeps source and
      // destination from overlapping.
      KZ3_TRY(copy(v, {0, 1272, 640, 8}, 7, {0, y}, 0));
      KZ3_TRY(copy(v, {0, 1248, 640, 24}, 7, {0, 1216}, 7));
      KZ3_TRY(copy(v, {0, u, 640, 8}, 0, {0, 1248}, 7));
      KZ3_TRY(copy(v, {0, 1216, 640, 24}, 7, {0, 1256}, 7));
      KZ3_TRY(copy(v, {0, 106, 640, 32}, 7, {0, u}, 0));
    } else {
      // At y = 392 this restores rows 360 to 367, shifts the saved strips up, saves rows 392 to
      // 399 and draws the bar at 368. The new strip must be saved before the bar covers it.
      KZ3_TRY(copy(v, {0, 1248, 640, 8}, 7, {0, u}, 0));
      KZ3_TRY(copy(v, {0, 1256, 640, 24}, 7, {0, 1248}, 7));
      KZ3_TRY(copy(v, {0, y, 640, 8}, 0, {0, 1272}, 7));
      KZ3_TRY(copy(v, {0, 1216, 640, 32}, 7, {0, y - 24}, 0));
    }
    KZ3_TRY(mark(v, {0, u, 640, 480 - u}));
    KZ3_TRY(util_paced_frame_wait(v, 16, &at));
  }
  return Error::None;
}

// The box is 34 rows high and its top moves between rows 398 and 438 in five steps, down for mode
// 0 and up otherwise. As with the date bar, the saved background in slot 7 must match the position
// where the previous slide ended.
Error cursor_description_slide(EffectVariant& v, uint32_t mode) {
  if (!ready(v)) return Error::IncompatibleDriverState;
  KZ3_TRY_READ(mask_colour, vm_sysvar_read(*v.services->vm->memory, SysVar::MaskColor));
  KZ3_TRY_READ(start, clock(v));
  uint32_t at = start;
  int32_t y = mode ? 422 : 398;
  const int32_t step = mode ? -8 : 8;
  for (int i = 0; i < 5; ++i, y += step) {
    const int32_t w = y + 8;
    if (mode) {
      KZ3_TRY(copy(v, {0, 1204, 144, 8}, 7, {248, y + 42}, 0));
      KZ3_TRY(copy(v, {248, w, 144, 8}, 0, {0, 1246}, 7));
      KZ3_TRY(copy(v, {0, 1178, 144, 26}, 7, {0, 1254}, 7));
    } else {
      KZ3_TRY(copy(v, {0, 1178, 144, 8}, 7, {248, y}, 0));
      KZ3_TRY(copy(v, {0, 1186, 144, 26}, 7, {0, 1246}, 7));
      KZ3_TRY(copy(v, {248, y + 34, 144, 8}, 0, {0, 1272}, 7));
    }
    // Row 1246 now holds the clean background for the new position. It has to be saved to row 1178
    // before the masked copy draws the box over it; the finished picture then reaches the screen
    // in one copy.
    KZ3_TRY(copy(v, {0, 1246, 144, 34}, 7, {0, 1178}, 7));
    KZ3_TRY(send(v, engine_command(EngineCommandKind::MaskedCopy,
                                     CmdMaskedCopy{{0, 1212, 144, 34}, 7, {0, 1246}, 7, mask_colour})));
    KZ3_TRY(copy(v, {0, 1246, 144, 34}, 7, {248, w}, 0));
    // The 42 rows cover the box and the 8-row strip it just uncovered, which lies below it when
    // moving up and above it when moving down.
    KZ3_TRY(mark(v, {248, mode ? w : y, 144, 42}));
    KZ3_TRY(util_paced_frame_wait(v, 16, &at));
  }
  return Error::None;
}

// A null texture without an error means that the file was not found, that it did not decode, or
// that no texture could be made; the first two also send a warning. On success the caller owns the
// texture.
Result<void*> load_movie_texture(EffectVariant& v, std::string_view name) {
  if (!v.services) return Error::IncompatibleDriverState;
  if (!v.movie_archive) return Error::MissingMovieArchive;
  EngineServiceTable& t = *v.services;
  if (!v.movie_entry || !v.movie_release || !t.cg_load || !t.asset_release)
    return Error::UnboundOperation;
  LoadedFile file;
  KZ3_TRY(v.movie_entry(v.ctx, *v.movie_archive, name, &file));
  if (!file.found) {
    KZ3_TRY(warn(v, kOpenWarning, name));
    return static_cast<void*>(nullptr);
  }
  HeldImage cg{t};
  const Error decoded = t.cg_load(t.context, file, &cg.image);
  // The file is given back before the decode result is examined, so a failed decode does not keep
  // it.
  KZ3_TRY(v.movie_release(v.ctx, file));
  if (decoded != Error::None || !cg.image) {
    KZ3_TRY(warn(v, kDecodeWarning, name));
    return static_cast<void*>(nullptr);
  }
  CgImage& image = *cg.image;
  const uint64_t pixels = uint64_t{image.width} * image.height;
  if (pixels >= kMaxTexturePixels) return Error::DimensionOverflow;
  const uint64_t bytes = pixels * 4;
  if (!image.pixels || image.pixels_len < bytes) return Error::InvalidMovieTexturePixels;
  for (uint64_t i = 0; i < bytes; i += 4) {
    uint8_t* p = image.pixels + i;  // red, green, blue, alpha
    // Only an exact match turns transparent: 0, 248, 0 loses its alpha, while 0, 255, 0 keeps it.
    if (p[0] == kKeyRed && p[1] == kKeyGreen && p[2] == kKeyBlue) p[3] = 0;
  }
  if (!v.texture_create || !v.texture_setup || !v.texture_upload) return Error::UnboundOperation;
  KZ3_TRY_READ(made, v.texture_create(v.ctx, image.width, image.height));
  if (!made) return static_cast<void*>(nullptr);
  HeldTexture texture{v, made};
  KZ3_TRY(v.texture_setup(v.ctx, made));
  KZ3_TRY(v.texture_upload(v.ctx, made, image.pixels, bytes, image.width * 4));
  // The texture is still held here, so a failing image release destroys it too. Ownership passes
  // to the caller only once the next line clears the holder.
  KZ3_TRY(cg.release());
  texture.texture = nullptr;
  return made;
}

Result<uint8_t> util_frame_skip_check(EffectVariant& v) {
  if (!ready(v)) return Error::IncompatibleDriverState;
  EngineServiceTable& t = *v.services;
  KZ3_TRY(frame(v));
  VmMemory& m = *t.vm->memory;
  KZ3_TRY_READ(flag, flag_byte(m, kSkipFlag));
  if (flag == 0) return uint8_t{0};
  if (!t.input_state) return Error::UnboundOperation;
  KZ3_TRY_READ(cancel, t.input_state(t.context, 1));
  if (!cancel) return uint8_t{0};
  // The result variable is written only when a skip is reported; the paths that return 0 leave its
  // old value.
  KZ3_TRY(vm_mem_write32(m, vm_var32_offset(m, kSysResultVar), 1));
  if (v.mode_bits == 2) KZ3_TRY(send(v, engine_command(EngineCommandKind::StopChannel, CmdValue{1})));
  return uint8_t{1};
}

// Each round moves every differing channel by one, so 10 to 13 takes three rounds and a fourth
// finds nothing to do and returns. Channels differ by at most 255, which the 256 rounds cover; at
// 20 ms a round the longest fade takes about 5.1 seconds.
Error palette_fade_to_vm(EffectVariant& v) {
  if (!ready(v)) return Error::IncompatibleDriverState;
  if (!v.palette || !v.palette_upload) return Error::UnboundOperation;
  VmMemory& m = *v.services->vm->memory;
  if (!vm_mem_fits(m, kVmPaletteOffset, kPaletteBytes)) return Error::OutOfBounds;
  const uint8_t* vm = m.image + kVmPaletteOffset;
  GfxColor* live = v.palette;
  auto toward = [](uint8_t& c, uint8_t target) {
    if (c == target) return false;
    c = c < target ? c + 1 : c - 1;
    return true;
  };
  KZ3_TRY_READ(start, clock(v));
  uint32_t at = start;
  for (uint32_t round = 0; round < 256; ++round) {
    bool moved = false;
    for (uint32_t i = 0; i < kShown; ++i) {
      // VM entries are blue, green, red; the live ones red, green, blue.
      const uint8_t* e = vm + 4 * i;
      // The |= operator evaluates its right side each time. A short-circuiting || would stop
      // stepping the other channels once one had moved.
      moved |= toward(live[i].r, e[2]);
      moved |= toward(live[i].g, e[1]);
      moved |= toward(live[i].b, e[0]);
    }
    if (!moved) return Error::None;
    KZ3_TRY(v.palette_upload(v.ctx, 0, kShown));
    KZ3_TRY(frame(v));
    KZ3_TRY_READ(now, clock(v));
    const uint32_t elapsed = now - at;
    if (elapsed < 20) {
      KZ3_TRY(sleep(v, 20 - elapsed));
      at += 20;
    } else {
      at = now;
    }
  }
  return Error::None;
}

// The saved palette lies directly after the current one in VM memory. Bit 0 of the mode picks the
// variant that first rewrites the system colours and later clears the screen area. The VM result
// is 0 when the live colours already match and 1 when a fade was run.
Error palette_restore_saved(EffectVariant& v, uint32_t mode) {
  if (!ready(v)) return Error::IncompatibleDriverState;
  const bool one = mode & 1;
  if (!v.palette || !v.palette_load || (one && (!v.fill || !v.clear_current_mark)))
    return Error::UnboundOperation;
  VmMemory& m = *v.services->vm->memory;
  KZ3_TRY_READ(vm, vm_palettes(m));
  uint8_t* saved = vm + kPaletteBytes;
  const GfxColor* live = v.palette;
  if (one) {
    KZ3_TRY_READ(low, flag_byte(m, kLowCountFlag));
    std::memcpy(saved, kEffectSystemColours, (low == 1 ? 10 : 16) * 4);
  }
  std::memcpy(vm, saved, kShown * 4);
  bool equal = true;
  // Entries below the start index are not compared, so without bit 0 a difference in entries 0 to
  // 127 alone still counts as equal.
  for (uint32_t i = one ? 10 : 128; i < kShown && equal; ++i) {
    const uint8_t* e = vm + 4 * i;  // blue, green, red
    equal = e[0] == live[i].b && e[1] == live[i].g && e[2] == live[i].r;
  }
  const uint64_t result = vm_var16_offset(m, kSysResultVar);
  if (equal) return vm_mem_write16(m, result, 0);
  const uint32_t cleared = one ? 10 : 16;
  // The comparison needed the restored colours, so the blanking comes after it. Only the current
  // palette is zeroed, from entry 10 or 16 on; the saved copy keeps its colours.
  std::memset(vm + 4 * cleared, 0, size_t{kShown - cleared} * 4);
  KZ3_TRY(send(v, engine_command(EngineCommandKind::FadePalette, CmdFadePalette{vm, 0, kShown, 400})));
  KZ3_TRY(v.palette_load(v.ctx, vm, 0, 256));
  if (one) {
    KZ3_TRY(v.fill(v.ctx, 0, {0, 0, 640, 400}, 0));
    KZ3_TRY(v.clear_current_mark(v.ctx));
  }
  return vm_mem_write16(m, result, 1);
}

// --- glimt2's variant ------------------------------------------------------------------

namespace {

Glimt2Driver& driver_of(void* ctx) { return *static_cast<Glimt2Driver*>(ctx); }

Result<GfxContext*> graphics_of(Glimt2Driver& d) {
  if (!d.state || !d.state->gfx) return Error::UnboundOperation;
  return d.state->gfx;
}

Error glimt2_report(void* ctx, const GameDiagnostic& g) {
  Glimt2Command c = command(Glimt2Tag::Diagnostic);
  c.diag = g;
  return run_command(driver_of(ctx), c);
}

Error glimt2_mark(void* ctx, uint32_t slot, GfxRect r) {
  KZ3_TRY_READ(g, graphics_of(driver_of(ctx)));
  if (slot >= kGfxSlotCount) return Error::InvalidSurface;
  gfx_mark_dirty(g->slots[slot], r);
  return Error::None;
}

// The fade has already changed the live entries in place, so the command carries a range and no
// colour data.
Error glimt2_upload(void* ctx, uint32_t first, uint32_t count) {
  Glimt2Command c = command(Glimt2Tag::PaletteApply);
  c.first = first;
  c.count = count;
  c.flags = 1;
  return run_command(driver_of(ctx), c);
}

Error glimt2_load(void* ctx, const uint8_t* entries, uint32_t first, uint32_t count) {
  Glimt2Command c = command(Glimt2Tag::PaletteSet);
  c.data = entries;
  // The count is widened before the multiplication; 256 entries give 1024 bytes.
  c.data_length = uint64_t{count} * 4;
  c.first = first;
  c.count = count;
  return run_command(driver_of(ctx), c);
}

Error glimt2_fill(void* ctx, uint32_t slot, GfxRect r, uint32_t colour) {
  Glimt2Command c = command(Glimt2Tag::Fill);
  c.rect = r;
  c.dst = slot;
  c.colour = colour;
  return run_command(driver_of(ctx), c);
}

// The state's 16 surface flags and their copies.
Error glimt2_clear_current(void* ctx) {
  Glimt2Driver& d = driver_of(ctx);
  KZ3_TRY_READ(g, graphics_of(d));
  const uint32_t cur = g->screen_slot;
  if (cur >= std::size(d.state->mirror.dirty)) return Error::InvalidSurface;
  g->slots[cur].dirty_flag = 0;
  // Both mirror copies are zeroed along with the graphics flag, so all three agree that the slot
  // is unmarked.
  d.state->mirror.dirty[cur].current = d.state->mirror.dirty[cur].last = 0;
  return Error::None;
}

}  // namespace

// The variant keeps the driver's address and a pointer to its live palette, so it must not outlive
// either. Without graphics the palette is null and both palette effects answer UnboundOperation.
EffectVariant glimt2_effect_variant(Glimt2Driver& d) {
  EffectVariant v;
  v.services = d.services;
  v.ctx = &d;
  v.report = glimt2_report;
  v.mark = glimt2_mark;
  v.palette = d.state && d.state->gfx ? d.state->gfx->palette.entries : nullptr;
  v.palette_upload = glimt2_upload;
  v.palette_load = glimt2_load;
  v.fill = glimt2_fill;
  v.clear_current_mark = glimt2_clear_current;
  return v;
}

}  // namespace kz3
