// games/vexa/vexa_exec.cpp: vexa's request executor with the settings mirror
// it keeps in step, the audio, file and reflector hooks, and the driver's
// set-up.
#include <cstring>

#include "assets/arc/archive.h"
#include "assets/asset.h"
#include "audio/audio_interface.h"
#include "audio/audio_mixer.h"
#include "files/file.h"
#include "games/vexa/vexa_private.h"
#include "gfx/anim.h"
#include "system/sys.h"
#include "text/text.h"

namespace kz3 {

// Connects vexa's driver to its hooks and carries out the requests that script calls turn into.
// Set-up fills the hook table and binds the update callbacks; a null state is accepted, but the
// executor hook needs one. Each request passes through one entry that reconciles the settings
// mirror, runs the request, then reconciles again, so state and engine services agree on both
// sides of it. File loads hand out a handle that must come back unchanged to be freed. The
// reflector code at the end translates source cells into a frame and reports unknown colours
// through the same executor hook.
void vexa_driver_init(VexaDriver& d, Allocator a, VexaState* s, std::string_view executable,
                      bool english_edition) {
  d.allocator = a;
  d.state = s;
  d.hooks = {vexa_exec_command, sys_hook_flag_read,  sys_hook_first_flag, vexa_audio_channel_fading,
             vexa_load_cg,      sys_hook_surface,    vexa_load_file,      vexa_free_file};
  d.executable = executable;
  d.edition = english_edition ? 1 : 0;
  d.link.vexa = &d.update;
  d.vm_link = &d.link;
  vexa_update_bind(d);
  if (s) s->executable = executable;
}

// Touches only these two fields, so the callbacks bound during set-up stay in place. The target is
// the surface slot that the update's redraw marks dirty.
void vexa_start(VexaDriver& d) {
  d.update.config = 1;
  d.update.target = 0;
}

// Only se_in_bgm travels both ways; the other fields are copied from the services to the state.
// The synchronised field holds the value both sides last agreed on, which tells which side has
// changed. With synchronised 0 and state 1, the store receives 1; with state 0 and store 1, the
// state takes 1. If both changed, the state wins.
void vexa_sync_settings(VexaState& s) {
  VexaServices* v = s.services;
  if (!v) return;
  // Must come before the read-back below, which would otherwise overwrite a change made on the
  // state's side.
  if (v->assets && s.se_in_bgm != s.synchronised) v->assets->se_in_bgm = s.se_in_bgm;
  if (v->gfx) s.screen_surface = v->gfx->screen_slot;
  if (v->font) s.text_value = v->font->current_size;
  if (v->assets) {
    s.se_in_bgm = v->assets->se_in_bgm;
    s.last_image = v->assets->image_name.name.text();
    s.last_data = v->assets->data_name.name.text();
  }
  s.synchronised = s.se_in_bgm;
}

namespace {

Error anim_slot_set(VexaServices& v, const VexaRequest& r) {
  if (!v.anim) return Error::UnboundOperation;
  AnimContext& a = *v.anim;
  // The smaller of the layout's limit and the array's capacity, so a layout with a larger limit
  // still cannot index past the slots.
  const uint32_t limit = a.layout.slot_limit < kAnimSlotMax ? a.layout.slot_limit : kAnimSlotMax;
  if (r.slot >= limit) return anim_raise(a, kAnimDiagSlot, r.slot);
  // The record's first eight bytes: the file base and its set flag.
  a.slots[r.slot].file_base = r.words[0];
  a.slots[r.slot].file_set = uint8_t(r.words[1]);
  return Error::None;
}

// A screen slot outside the table falls back to slot 0, so the index is valid whatever the context
// holds.
void refresh(GfxContext& g) {
  const uint32_t n = g.screen_slot < kGfxSlotCount ? g.screen_slot : 0;
  gfx_mark_full(g.slots[n]);
}

// Expects non-null services, which vexa_exec_command checks first. Reports and animation slot
// writes are handled ahead of the graphics check because they work without a graphics context.
Error run(VexaState& s, const VexaRequest& r) {
  VexaServices& v = *s.services;
  const auto kind = VexaKind(r.kind);
  if (kind == VexaKind::Report) {
    if (!v.diag.report) return Error::UnboundOperation;
    return v.diag.report(v.diag.ctx, r.report);
  }
  if (kind == VexaKind::AnimSlotSet) return anim_slot_set(v, r);
  if (!v.gfx) return Error::UnboundOperation;
  GfxContext& g = *v.gfx;
  switch (kind) {
    case VexaKind::SetScreenSurface:
      return gfx_set_screen_surface(g, r.slot);
    case VexaKind::BlinkFade:
      return vexa_blink_fade(g, r.rect, r.slot);
    case VexaKind::ScaleH:
      return vexa_scale_h(g, r.slot, r.offset);
    case VexaKind::FadeDown:
      return vexa_fade_down(g, r.rect, r.slot, r.source);
    case VexaKind::FadeRight:
      return vexa_fade_right(g, r.rect, r.slot, r.source);
    case VexaKind::Pixelate:
      return vexa_pixelate(g, r.rect, r.slot, r.words[0]);
    case VexaKind::FadeProgressive:
      return vexa_fade_progressive(g, r.rect, r.slot);
    case VexaKind::PaletteUpdate:
      // The screen is marked for redraw only once the palette change has succeeded; a failed
      // update leaves the dirty state alone.
      if (Error e = gfx_update_palette(g, r.words[0], r.words[1]); e != Error::None) return e;
      refresh(g);
      return Error::None;
    case VexaKind::Fill:
      return gfx_fill(g, r.slot, r.rect, r.words[0]);
    case VexaKind::Hide:
      g.display_hidden = 1;
      return Error::None;
    case VexaKind::Unhide:
      // Showing the display again also marks the whole screen slot, whereas hiding it only sets
      // the flag.
      g.display_hidden = 0;
      refresh(g);
      return Error::None;
    case VexaKind::FadeIn:
      return gfx_display_fade_in(g, r.words[0], EffectProgress{});
    case VexaKind::FadeOut:
      return gfx_display_fade_out(g, r.words[0], r.words[1], EffectProgress{});
    case VexaKind::Refresh:
      refresh(g);
      return Error::None;
    default:
      return Error::InvalidArgumentKind;
  }
}

}  // namespace

Error vexa_exec_command(VexaState& s, VexaDriver& d, const VexaRequest& r) {
  (void)d;
  // Requests are built from script values; a kind outside the table is
  // refused rather than run.
  if (r.kind >= kVexaKinds) return Error::InvalidArgumentKind;
  if (!s.services) return Error::UnboundOperation;
  // Passes a se_in_bgm change made in the state on to the asset store before the request runs.
  vexa_sync_settings(s);
  const Error e = run(s, r);
  // Runs even when the request failed, so the mirror picks up whatever the request changed before
  // its error.
  vexa_sync_settings(s);
  return e;
}

// The channel number is checked before the services, so a bad channel is an error even with no
// audio wired. Missing audio yields the default answer instead of an error.
VexaFading vexa_audio_channel_fading(VexaState& s, VexaDriver& d, uint32_t channel) {
  (void)d;
  if (channel >= kAudioChannels) return {Error::InvalidAudioChannel, false};
  if (!s.services || !s.services->audio) return {};
  const AudioStream* st = s.services->audio->channels[channel].stream;
  // A negative voice counts as not fading, even if the stream's fading flag is still set.
  const bool fading = st && st->voice.load() >= 0 && st->fading.load() != 0;
  return {Error::None, fading};
}

Result<CgRef> vexa_load_cg(VexaState& s, VexaDriver& d, std::string_view name) {
  (void)d;
  if (!s.services || !s.services->assets) return Error::UnboundOperation;
  AssetStore& a = *s.services->assets;
  // The store's image_name is passed along with the request; the sync at the end copies that
  // name's text into last_image.
  Result<ArchiveData*> asset = asset_load(a, AssetType::Bg, name, &a.image_name);
  if (!asset.ok()) return asset.error;
  Result<CgRef> image;
  // A lookup can succeed with no asset. The result then stays at its default, and the reflector's
  // loader treats an empty image as missing.
  if (asset.value) {
    image = cg_load_from_asset(a, *asset.value);
    // The archive data is released whether or not decoding worked. A release error replaces only a
    // good image, so a decoding error is the one the caller sees.
    const Error released = archive_data_release(asset.value);
    if (image.ok() && released != Error::None) image = released;
  }
  vexa_sync_settings(s);
  return image;
}

VexaFile vexa_load_file(VexaState& s, VexaDriver& d, std::string_view name) {
  (void)d;
  VexaFile f;
  if (!s.services || !s.services->files) {
    f.error = Error::UnboundOperation;
    return f;
  }
  FileAccessContext& fac = *s.services->files;
  Result<OwnedBytes> r = file_read(fac, name);
  if (!r.ok()) {
    // Only these two errors reach the caller. Other read failures return the record without
    // setting its error or its loaded mark.
    if (r.error == Error::OutOfMemory || r.error == Error::UnsupportedNativePlatform)
      f.error = r.error;
    return f;
  }
  void* h = allocator_alloc(fac.allocator, sizeof(VexaFileHandle), 8);
  if (!h) {
    f.error = Error::OutOfMemory;
    return f;
  }
  auto* handle = new (h) VexaFileHandle;
  // Length and capacity are taken before release() gives up ownership of the buffer. Capacity is
  // kept separately because the allocator must be given the allocated size, which can exceed the
  // length.
  handle->length = r.value.size();
  handle->capacity = r.value.capacity();
  handle->bytes = r.value.release();
  f.bytes = handle->bytes;
  f.length = handle->length;
  f.handle = handle;
  f.loaded = 1;
  return f;
}

Error vexa_free_file(VexaState& s, VexaDriver& d, VexaFile& f) {
  (void)d;
  // The public pointer and length must still match the handle. If a caller has altered either, the
  // call is refused and nothing is freed.
  if (!f.handle || f.handle->bytes != f.bytes || f.handle->length != f.length)
    return Error::InvalidExecutableHandle;
  if (!s.services || !s.services->files) return Error::UnboundOperation;
  const Allocator a = s.services->files->allocator;
  // The buffer goes first, since its address and capacity are stored in the handle freed next.
  if (f.handle->bytes) allocator_free(a, f.handle->bytes, f.handle->capacity, 1);
  allocator_free(a, f.handle, sizeof(VexaFileHandle), 8);
  f = VexaFile{};
  return Error::None;
}

// ---- The reflector ----------------------------------------------------------------

namespace {

// The inclusive column range inside the reflector for rows 0..8 (rows 9..16
// mirror rows 7..0).
constexpr uint8_t kReflectorFirst[9] = {6, 5, 4, 3, 2, 1, 0, 0, 0};

constexpr uint16_t kDiagUnexpectedColour = 25;

}  // namespace

// Rows below the middle are folded onto the upper half, so row 15 uses entry 1 and starts at
// column 5. The right edge mirrors the left: row 0 runs from column 6 to kVexaFrameCols - 7.
// Positions beyond the grid count as outside.
bool vexa_reflector_inside(uint32_t row, uint32_t column) {
  if (row >= kVexaFrameRows || column >= kVexaFrameCols) return false;
  const uint32_t r = row <= 8 ? row : kVexaFrameRows - 1 - row;
  const uint32_t first = kReflectorFirst[r];
  return column >= first && column <= kVexaFrameCols - 1 - first;
}

// Cells are translated in order, so source bytes 0, 7, 12, 11 inside the reflector become 11, 7,
// 7, 12. An error stops the loop and leaves the cells already written in place.
Error vexa_generate_frame(VexaDriver& d, const uint8_t* src, uint8_t* dst) {
  for (uint32_t i = 0; i < kVexaFrameCells; ++i) {
    // Cells outside the shape become 1 without their source byte being looked at, so stray colours
    // there raise no report.
    if (!vexa_reflector_inside(i / kVexaFrameCols, i % kVexaFrameCols)) {
      dst[i] = 1;
      continue;
    }
    switch (src[i]) {
      case 0: dst[i] = 11; break;
      case 7: dst[i] = 7; break;
      case 12: dst[i] = 7; break;
      case 11: dst[i] = 12; break;
      // If the report is answered without an error, the loop goes on and this destination cell
      // keeps its earlier content.
      default: {
        VexaRequest r;
        r.kind = uint8_t(VexaKind::Report);
        r.report.kind = kDiagUnexpectedColour;
        r.report.payload.put_u32(0, src[i]);
        if (!d.hooks.exec || !d.state) return Error::UnboundOperation;
        if (Error e = d.hooks.exec(*d.state, d, r); e != Error::None) return e;
        break;
      }
    }
  }
  return Error::None;
}

}  // namespace kz3
