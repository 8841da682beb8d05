// error.h: the engine's one set of error codes. Every fallible operation
// answers Error::None or one named code; codes travel unchanged up to a
// boundary and are printed by name, never by number.
#pragma once

#include <cstdint>
#include <string_view>

namespace kz3 {

enum class [[nodiscard]] Error : uint16_t {
  None = 0,
#define KZ3_ERROR(code, name) name = code,
#include "error_codes.inc"
#undef KZ3_ERROR
};

// The highest code of the set; no other code occurs.
inline constexpr uint16_t kErrorMax = 1079;

// The name of a code ("OutOfMemory"); empty for None and for codes outside
// the set.
std::string_view error_name(Error e);

// The code with this exact name, or None when no code has it.
Error error_from_name(std::string_view name);

constexpr uint16_t error_code(Error e) { return static_cast<uint16_t>(e); }

// For codes read back from records and stored u16 fields.
constexpr Error error_from_code(uint16_t code) {
  return code <= kErrorMax ? static_cast<Error>(code) : Error::Unexpected;
}

// A value together with its error field; the value is valid only when the
// error is None.
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error error = Error::None;

  Result() = default;
  Result(T v) : value(static_cast<T&&>(v)) {}  // NOLINT: implicit on purpose
  Result(Error e) : error(e) {}                // NOLINT: implicit on purpose

  bool ok() const { return error == Error::None; }
};

}  // namespace kz3
