// sjis_oracle.h: the UTF-8 writer of the plain Shift-JIS conversion (one
// character at a time through codepage_decode_char) that the tests and the
// fuzz target hold the bulk conversion to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/codepage.h"

namespace kz3::testing {

// Shift-JIS decodes to the Basic Multilingual Plane only.
inline void append_utf8_bmp(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace kz3::testing
