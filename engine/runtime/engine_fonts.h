// runtime/engine_fonts.h: the fonts the Engine's set-up chooses: the three font
// roles with their face indexes and the fallback list, as one pure function
// of the options, the Chinese text flag and which files exist; and the step
// that hands the choice to the FontState.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.h"

namespace kz3 {

struct FontState;

inline constexpr size_t kFontPlanPath = 4096;
inline constexpr size_t kFontPlanFallbacks = 4;

enum class FontRoleKind : uint8_t {
  ResourceFile = 0,  // a file of the resource folder's "fonts" folder
  Path = 1,          // a path of its own
  Memory = 2,        // the host's font bytes of the role's index
};
struct FontRole {
  FontRoleKind kind = FontRoleKind::ResourceFile;
  char path[kFontPlanPath] = {};  // the file name (ResourceFile) or the path
  uint32_t face = 0;
};
struct FontPlan {
  FontRole roles[3];
  char fallbacks[kFontPlanFallbacks][kFontPlanPath] = {};
  size_t fallback_count = 0;
};

struct FontPlanInput {
  std::string_view resource_dir;
  std::string_view font_path;  // the configured font; empty: none
  int32_t font_face = -1;      // negative: none configured
  bool chinese = false;
  bool host_font[3] = {};      // the host handed the role's font bytes
  std::string_view translation_font_path;
  void* ctx = nullptr;
  bool (*exists)(void* ctx, const char* path) = nullptr;
};

// "NameTooLong" when a path does not fit; nothing else fails.
Error font_plan_make(const FontPlanInput& in, FontPlan* out);

}  // namespace kz3
