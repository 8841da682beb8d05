// texthook.cpp: text capture. So far the script-text converter: two passes
// over the text with the code-page decoder, one to measure, one to write.
#include "texthook.h"

#include <cstdint>

namespace kz3 {
namespace {

// The decoder is told how many bytes lie before the text's first NUL (or
// its end), so that a lead byte before a NUL never swallows the NUL. It may
// look one byte past a lead byte at the end; the caller's text need not
// have a NUL there, so the last byte is decoded from a copy that does.
DecodedChar decode_at(CodePage page, std::string_view text, size_t pos, size_t end) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data()) + pos;
  const size_t count = end - pos;
  if (count >= 2 || end < text.size()) return codepage_decode_char(page, p, count);
  const uint8_t last[2] = {p[0], 0};
  return codepage_decode_char(page, last, 1);
}

size_t utf8_width(uint16_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3; }

size_t step(const DecodedChar& d, size_t pos, size_t end) {
  const size_t n = d.length ? d.length : 1;
  return n < end - pos ? pos + n : end;
}

}  // namespace

Result<OwnedBytes> text_to_utf8(Allocator a, CodePage page,
                                std::string_view text, size_t limit) {
  const size_t nul = text.find('\0');
  const size_t end = nul == std::string_view::npos ? text.size() : nul;
  if (limit > end) limit = end;
  size_t out_len = 0;
  for (size_t pos = 0; pos < limit;) {
    const DecodedChar d = decode_at(page, text, pos, end);
    out_len += utf8_width(d.codepoint);
    pos = step(d, pos, end);
  }
  auto out = OwnedBytes::make(a, out_len, true);
  if (!out.ok()) return Error::OutOfMemory;
  uint8_t* w = out.value.data();
  for (size_t pos = 0; pos < limit;) {
    const DecodedChar d = decode_at(page, text, pos, end);
    const uint16_t cp = d.codepoint;
    if (cp < 0x80) {
      *w++ = static_cast<uint8_t>(cp);
    } else if (cp < 0x800) {
      *w++ = static_cast<uint8_t>(0xC0 | (cp >> 6));
      *w++ = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    } else {
      *w++ = static_cast<uint8_t>(0xE0 | (cp >> 12));
      *w++ = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      *w++ = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    }
    pos = step(d, pos, end);
  }
  return out;
}

}  // namespace kz3
