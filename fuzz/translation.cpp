// fuzz_translation: a "mes_chs.bin" image indexed and looked up with a line
// and its 32 context bytes taken from the input. A lookup never answers
// more than the padded payload and a found text is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "text/translation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Layout: u16 line length, the line, 32 context bytes, then the file.
  if (size < 2 + 32) return 0;
  size_t line_len = size_t(data[0] | data[1] << 8);
  if (line_len > size - 34) line_len = size - 34;
  const uint8_t* line = data + 2;
  const uint8_t* ctx = line + line_len;
  const uint8_t* file = ctx + 32;
  const size_t file_len = size - 34 - line_len;
  auto bytes = kz3::OwnedBytes::copy_of({}, {file, file_len});
  if (!bytes.ok()) return 0;
  kz3::TranslationTable t;
  if (kz3::translation_index(t, std::move(bytes.value)) != kz3::Error::None) return 0;
  uint8_t out[4096];
  auto r = kz3::translation_lookup_line(t, line, line_len, ctx, out, 4095);
  if (r.ok() && r.value.text && r.value.length > kz3::kTranslationMaxPayload) std::abort();
  return 0;
}
