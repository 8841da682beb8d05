// games/vexa/vexa_update.cpp: what the VM's update hook reaches of vexa: the
// clock and engine commands, the reflector's source image (decoded through
// the driver's image hook and kept until its frames are built), the frame
// step, and the target surface as bytes with its redraw.
#include "games/vexa/vexa_private.h"

namespace kz3 {
namespace {

// The reflector's block in its source image: columns 21..41, rows 69..85.
constexpr uint32_t kImageMinWidth = 42;
constexpr uint32_t kImageMinHeight = 86;

VexaDriver& driver_of(void* ctx) { return *static_cast<VexaDriver*>(ctx); }

GfxContext* gfx_of(VexaDriver& d) {
  return d.state && d.state->services ? d.state->services->gfx : nullptr;
}

Result<uint32_t> ticks(void* ctx) {
  VexaDriver& d = driver_of(ctx);
  if (!d.services || !d.services->ticks) return Error::UnboundOperation;
  return d.services->ticks(d.services->context);
}

Error command(void* ctx, const EngineCommand& c) {
  VexaDriver& d = driver_of(ctx);
  if (!d.services) return Error::UnboundOperation;
  return sys_command(*d.services, c);
}

// A warning of this module; a non-zero answer of the hook is the result.
Error warn(VexaDriver& d, uint16_t kind) {
  VexaRequest r;
  r.kind = uint8_t(VexaKind::Report);
  r.report.kind = kind;
  if (!d.hooks.exec || !d.state) return Error::UnboundOperation;
  return d.hooks.exec(*d.state, d, r);
}

// An image that does not decode is warned about and taken as missing (the
// reflector then runs without frames); one that is not 8 bits deep or too
// small for the block is warned about and refused.
Error load_image(void* ctx, std::string_view name, const uint8_t** pixels, uint32_t* width,
                 uint32_t* height, uint8_t* found) {
  VexaDriver& d = driver_of(ctx);
  *pixels = nullptr;
  *width = *height = 0;
  *found = 0;
  if (!d.hooks.load_cg || !d.state) return Error::UnboundOperation;
  Result<CgRef> image = d.hooks.load_cg(*d.state, d, name);
  if (!image.ok()) {
    if (image.error == Error::OutOfMemory) return image.error;
    return warn(d, kVexaDiagDecode);
  }
  if (!image.value) return Error::None;
  const CgImage& cg = *image.value.get();
  if (cg.bpp != 8 || cg.width < kImageMinWidth || cg.height < kImageMinHeight ||
      cg.pixels == nullptr || cg.pixels_len < uint64_t{cg.width} * cg.height) {
    const Error e = warn(d, kVexaDiagDimensions);
    return e != Error::None ? e : Error::InvalidReflectorImage;
  }
  d.reflector_image = std::move(image.value);
  *pixels = cg.pixels;
  *width = cg.width;
  *height = cg.height;
  *found = 1;
  return Error::None;
}

void release(void* ctx) { (void)driver_of(ctx).reflector_image.reset(); }

Error surface(void* ctx, uint32_t slot, uint8_t** pixels, uint32_t* pitch, uint32_t* width,
              uint32_t* height) {
  VexaDriver& d = driver_of(ctx);
  GfxContext* g = gfx_of(d);
  if (!g || !d.hooks.surface) return Error::UnboundOperation;
  const SysSurfaceView v = d.hooks.surface(*g, slot);
  if (v.error != Error::None) return v.error;
  if (v.bytes_per_pixel != 1 || v.pitch < 0 || v.width < 0 || v.height < 0)
    return Error::InvalidReflectorSurface;
  *pixels = v.pixels;
  *pitch = uint32_t(v.pitch);
  *width = uint32_t(v.width);
  *height = uint32_t(v.height);
  return Error::None;
}

Error redraw(void* ctx, int32_t x, int32_t y, int32_t w, int32_t h) {
  VexaDriver& d = driver_of(ctx);
  GfxContext* g = gfx_of(d);
  if (!g) return Error::UnboundOperation;
  if (d.update.target >= kGfxSlotCount) return Error::InvalidSurface;
  gfx_mark_dirty(g->slots[d.update.target], GfxRect{x, y, w, h});
  return Error::None;
}

}  // namespace

Error vexa_translate_grid_cells(void* driver, const uint8_t (*src)[kReflectorColumns],
                                uint8_t (*dst)[kReflectorColumns]) {
  return vexa_generate_frame(driver_of(driver), &src[0][0], &dst[0][0]);
}

void vexa_update_bind(VexaDriver& d) {
  VexaUpdateState& u = d.update;
  u.context = &d;
  u.ticks = ticks;
  u.load_image = load_image;
  u.image_loaded = nullptr;
  u.release = release;
  u.translate = vexa_translate_grid_cells;
  u.command = command;
  u.surface = surface;
  u.redraw = redraw;
}

}  // namespace kz3
