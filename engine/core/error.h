// core/error.h: the engine's one set of error codes. Every fallible operation
// answers Error::None or one named code; codes travel unchanged up to a
// boundary and are printed by name, never by number.
#pragma once

#include <cstdint>
#include <string_view>

// Passes an error up: `expr` answers an Error.
#define KZ3_TRY(expr)                                                   \
  do {                                                                  \
    if (const ::kz3::Error kz3_e_ = (expr); kz3_e_ != ::kz3::Error::None) \
      return kz3_e_;                                                    \
  } while (0)
// Reads a Result into the constant `var`, or passes its error up.
#define KZ3_TRY_READ(var, expr)            \
  auto var##_r = (expr);                   \
  if (!var##_r.ok()) return var##_r.error; \
  const auto var = var##_r.value
// The same into a variable the caller may change.
#define KZ3_TRY_TAKE(var, expr)            \
  auto var##_r = (expr);                   \
  if (!var##_r.ok()) return var##_r.error; \
  auto var = var##_r.value

namespace kz3 {

enum class [[nodiscard]] Error : uint16_t {
  None = 0,
#define KZ3_ERROR(code, name) name = code,
#include "core/error_codes.inc"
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

// What a failed system call was doing; it picks which errno values have an
// error of their own (the rest answer Unexpected, or NativeFailure for a
// path resolution).
enum class ErrnoUse : uint8_t {
  File,     // opening, reading, writing, linking, renaming, making folders
  Access,   // access(2): a missing or non-folder component is "not found"
  Sync,     // fsync(2)
  Rename,   // the settings writer's rename
  Resolve,  // realpath(3) and opening a folder the host named
};

// The one mapping from a system error number to the error set.
Error error_from_errno(int err, ErrnoUse use = ErrnoUse::File);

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
