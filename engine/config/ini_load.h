// config/ini_load.h: loading one INI file of the game folder into the
// EngineOptions through the engine's INI key dispatcher.
#pragma once

#include <string_view>

#include "core/error.h"

namespace kz3 {

struct EngineOptions;
struct FileOps;

// Loads one INI file into the EngineOptions through ini_cmdline_callback
// (the engine's INI key dispatcher, built with the configuration).
Error ini_load_file(FileOps& ops, EngineOptions& options,
                    std::string_view path);

}  // namespace kz3
