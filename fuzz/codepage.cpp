// fuzz_codepage: arbitrary bytes through every code page, Shift-JIS to UTF-8
// (checked against decoding one character at a time) and UTF-8 to Shift-JIS.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/codepage.h"
#include "support/sjis_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Decoding sees a NUL-terminated text, as the engine's callers give it.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto* s = reinterpret_cast<const uint8_t*>(text.c_str());

  std::string want;
  for (int page = 0; page < 4; ++page) {
    for (size_t i = 0; i < size;) {
      const kz3::DecodedChar d =
          kz3::codepage_decode_char(static_cast<kz3::CodePage>(page), s + i, size - i);
      if (d.length < 1 || d.length > 2 || (d.length == 2 && i + 1 >= size))
        __builtin_trap();
      if (page == 0) kz3::testing::append_utf8_bmp(want, d.codepoint);
      i += d.length;
    }
  }

  auto utf8 = kz3::sjis_to_utf8({}, text);
  if (!utf8.ok() || utf8.value.text() != want || utf8.value.data()[utf8.value.size()] != 0)
    __builtin_trap();

  auto sjis = kz3::utf8_to_sjis({}, text);
  if (sjis.ok()) {
    if (sjis.value.data()[sjis.value.size()] != 0) __builtin_trap();
  } else if (sjis.error != kz3::Error::TruncatedInput) {
    __builtin_trap();
  }
  // Well-formed UTF-8 made from page 0 always converts back.
  auto back = kz3::utf8_to_sjis({}, want);
  if (!back.ok()) __builtin_trap();
  return 0;
}
