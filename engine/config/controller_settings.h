// config/controller_settings.h: the parsers of the controller settings that
// the INI key dispatcher calls: button bindings and stick behaviours.
#pragma once

#include <cstdint>
#include <string_view>

namespace kz3 {

struct EngineOptions;

// The action of a controller binding value (used up to its first NUL,
// compared ignoring ASCII case): -1 for "none" and for any unknown text.
int32_t input_binding_action_parse(std::string_view value);

// The behaviour of an analog stick: "disabled" 0, "CURSOR" 1, "DPAD" 2,
// ignoring ASCII case. Anything else is reported through the options'
// diagnostic hook (invalid stick configuration) and answers 0.
int32_t parse_stick_behavior(EngineOptions& o, std::string_view value);

}  // namespace kz3
