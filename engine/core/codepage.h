// core/codepage.h: the games' code pages. Page 0 Shift-JIS (code page 932 with
// the engine's changes), 1 Korean (949), 2 traditional Chinese (950), 3
// Cyrillic (1251). Decoding never fails: undefined bytes give '?' or U+30FB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"

namespace kz3 {

enum class CodePage : uint8_t { ShiftJis = 0, Korean = 1, Big5 = 2, Cyrillic = 3 };

struct DecodedChar {
  uint8_t length = 1;    // bytes consumed: 1 or 2
  uint16_t codepoint = 0;
};

// Decodes the character at `bytes`; `count` is the number of bytes before
// the terminating NUL (at least 1). A lead byte at the end sees the NUL.
DecodedChar codepage_decode_char(CodePage page, const uint8_t* bytes,
                                 size_t count);

// Shift-JIS text (n bytes) to an owned NUL-terminated UTF-8 text.
Result<OwnedBytes> sjis_to_utf8(Allocator a, std::string_view text);

// UTF-8 text (up to its first NUL or its length) to an owned
// NUL-terminated Shift-JIS text. "TruncatedInput" for a cut sequence.
Result<OwnedBytes> utf8_to_sjis(Allocator a, std::string_view text);

// Converts `text` character by character until a NUL byte or `limit` bytes
// (at most text.size()) into an owned NUL-terminated UTF-8 text.
Result<OwnedBytes> text_to_utf8(Allocator a, CodePage page,
                                std::string_view text, size_t limit);

// The constant tables behind the conversions (codepage_tables.cpp).
// Page 0: (lead - 0x80) * 192 + (trail - 0x40), undefined pairs U+30FB.
extern const uint16_t codepage_table_932[128 * 192];
// Pages 1 and 2: (lead - 0x81) * 190 + (trail - 0x41), and
// (lead - 0x81) * 191 + (trail - 0x40); 0 marks an undefined pair.
extern const uint16_t codepage_table_949[126 * 190];
extern const uint16_t codepage_table_950[126 * 191];
// Page 3: byte - 0x80.
extern const uint16_t codepage_table_1251[128];
// BMP code point -> lead * 256 + trail of the lowest double-byte pair that
// decodes to it; 0 when no pair does (7,326 entries are set).
extern const uint16_t sjis_encode_table[65536];

}  // namespace kz3
