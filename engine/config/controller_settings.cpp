// config/controller_settings.cpp: the controller-binding and stick keyword
// parsers of the engine's INI keys.
#include "config/controller_settings.h"

#include "core/ascii.h"
#include "config/config.h"

namespace kz3 {
namespace {

// Turns the text of a button binding or stick setting into the small integers that EngineOptions
// stores. Several keywords share one action, so a name cannot be recovered from the stored number.
struct ActionName {
  std::string_view name;
  int32_t action;
};

// Action 8 has no name.
constexpr ActionName kActions[] = {
    {"none", -1},     {"ACTIVATE", 0},   {"ENTER", 0},     {"LMOUSE", 0},
    {"CANCEL", 1},    {"ESCAPE", 1},     {"RMOUSE", 1},    {"UP", 2},
    {"DOWN", 3},      {"LEFT", 4},       {"RIGHT", 5},     {"SHIFT", 6},
    {"CTRL", 7},      {"SPACE", 9},      {"BACKSPACE", 10}, {"PAGEUP", 11},
    {"PAGEDOWN", 12}, {"L", 13},         {"S", 14},        {"TAB", 15},
};

}  // namespace

int32_t input_binding_action_parse(std::string_view value) {
  value = ascii_before_nul(value);
  for (const ActionName& a : kActions)
    if (ascii_equal_any_case(value, a.name)) return a.action;
  // Same result as for "none", so a caller cannot tell a misspelt name from a button left without
  // an action on purpose.
  return -1;
}

int32_t parse_stick_behavior(EngineOptions& o, std::string_view value) {
  value = ascii_before_nul(value);
  if (ascii_equal_any_case(value, "disabled")) return kStickDisabled;
  if (ascii_equal_any_case(value, "CURSOR")) return kStickCursor;
  if (ascii_equal_any_case(value, "DPAD")) return kStickDpad;
  // Without a hook the bad value passes silently; either way the stick ends up disabled, not at
  // its kStickCursor default.
  if (o.diag_hook.fn) {
    ConfigDiagnostic d;
    d.kind = ConfigDiagKind::InvalidStick;
    d.value = value;
    o.diag_hook.fn(o.diag_hook.ctx, d);
  }
  return kStickDisabled;
}

}  // namespace kz3
