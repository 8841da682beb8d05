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

// Gives the state another way to its EGL display (null: the default
// search): the state is released, and the next upscale asks the provider.
// The facade's state is changed under its presentation_mutex.
void platform_gles_set_display_provider(GlesState& g, GlesDisplayProvider provider);

}  // namespace kz3
