// runtime/engine_setup_private.h: the set-up's steps that
// engine_setup_steps.cpp holds, as the set-up's run (engine_setup.cpp) calls
// them, and the option text both read.
#pragma once

#include <string_view>

#include "config/config.h"
#include "core/error.h"
#include "runtime/engine_runtime.h"

namespace kz3 {

// An option's text; empty when the option holds none.
inline std::string_view engine_setup_text_of(const OwnedText& t) {
  return text_present(t) ? t.text() : std::string_view();
}

Error engine_setup_prepare_memory(EngineRuntime& rt);
// Whether the archive's file name is one of the game's known MES archives.
bool engine_setup_known_mes(const EngineSetupRow& s, std::string_view archive);
Error engine_setup_open_assets(Engine& e, EngineRuntime& rt);
bool engine_setup_chinese_text(Engine& e, EngineRuntime& rt);
Error engine_setup_choose_fonts(Engine& e, EngineRuntime& rt);

}  // namespace kz3
