// error.cpp: the name table of the error set, indexed by code.
#include "error.h"

#include <array>

namespace kz3 {
namespace {

constexpr std::array<std::string_view, kErrorMax + 1> kNames = [] {
  std::array<std::string_view, kErrorMax + 1> names{};
#define KZ3_ERROR(code, name) names[code] = #name;
#include "error_codes.inc"
#undef KZ3_ERROR
  return names;
}();

}  // namespace

std::string_view error_name(Error e) {
  const uint16_t code = error_code(e);
  return code <= kErrorMax ? kNames[code] : std::string_view{};
}

Error error_from_name(std::string_view name) {
  if (name.empty()) return Error::None;
  for (uint16_t code = 1; code <= kErrorMax; ++code)
    if (kNames[code] == name) return static_cast<Error>(code);
  return Error::None;
}

}  // namespace kz3
