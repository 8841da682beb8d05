// platform/gles_upscaler.h: the OpenGL ES upscaler behind the present's
// super-resolution setting. Private to platform/.
#pragma once

#include <cstdint>

#include "platform/facade_state.h"
#include "platform/present_geometry.h"

namespace kz3 {

struct GlesUpscaleInput {
  const uint8_t* frame = nullptr;  // RGBA, rows width * 4 bytes apart
  int32_t width = 0;
  int32_t height = 0;
  PresentRect crop;
  PresentRect dst;
  PresentVisible vis;
};

// Enlarges the visible part on the GPU into g.output ((right - left) x
// (bottom - top) pixels, rows top first). False when it declines or fails;
// the caller then scales on the CPU. Expects presentation_mutex held.
bool platform_gles_upscale(GlesState& g, const GlesUpscaleInput& in);
bool platform_gles_shaders_init(GlesPrograms& programs);
bool platform_gles_target_init(GlesPrograms& programs, int32_t width,
                               int32_t height);
uint32_t platform_gles_build_shader(const char* fragment_source);

// Test seam: replaces how the EGL display is obtained and initialised
// (answers the display, or null for "no display"). Null restores the
// default.
using GlesDisplayProvider = void* (*)();
void platform_testing_set_gles_display_provider(GlesDisplayProvider provider);

}  // namespace kz3
