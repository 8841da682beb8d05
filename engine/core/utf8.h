// core/utf8.h: the one check of well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF) that every module shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kz3 {

// Length of the well-formed sequence at t[i] (1 for ASCII, 2 to 4), or 0
// when the bytes there are not one. i must be below n.
size_t utf8_sequence_at(const uint8_t* t, size_t n, size_t i);

// True when all n bytes are well-formed UTF-8.
bool utf8_valid(const void* bytes, size_t n);
inline bool utf8_valid(std::string_view bytes) { return utf8_valid(bytes.data(), bytes.size()); }

}  // namespace kz3
