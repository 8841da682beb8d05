// config/ini_save.h: the settings writer of ivra's settings screen, which rewrites
// the volume and option keys of the game's INI file in the save folder.
#pragma once

#include <array>
#include <cstdint>

#include "core/alloc.h"
#include "core/error.h"

namespace kz3 {

struct EngineOptions;
struct FileAccessContext;
struct ReplaceOps;

struct IniSaveContext {
  Allocator allocator{};
  EngineOptions* options = nullptr;
  FileAccessContext* fac = nullptr;  // confined to the save folder
  const ReplaceOps* replace_ops = nullptr;  // null: the real system calls
};

// Music, voice, effect and system volume, then bVOICEMES and bMAPMOVIE.
using IvraSettings = std::array<uint8_t, 6>;

Error ini_save_settings(IniSaveContext& ctx, const IvraSettings& settings);

// Maps the errno of a failed rename to the settings writer's error.
Error ini_save_rename_error(int err);

}  // namespace kz3
