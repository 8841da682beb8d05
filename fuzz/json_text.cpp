// fuzz_json_text: arbitrary bytes through the two JSON string writers. The
// layout escaper must always give a quoted string of valid UTF-8 with no raw
// control byte; the writer must give a JSON string of valid UTF-8 when the
// input is UTF-8 and an array of the exact byte values otherwise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "session/session_json.h"
#include "core/utf8.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_quoted(std::string_view out) {
  check(out.size() >= 2 && out.front() == '"' && out.back() == '"');
  check(kz3::utf8_valid(out));
  for (size_t i = 1; i + 1 < out.size(); ++i) {
    const auto c = static_cast<uint8_t>(out[i]);
    check(c >= 0x20);
    if (c == '\\') {
      ++i;  // the escaped character
      continue;
    }
    check(c != '"');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  kz3::ByteBuffer escaped;
  check(kz3::json_append_escaped(escaped, in, kz3::JsonBadBytes::Replace) == kz3::Error::None);
  check_quoted(escaped.text());

  kz3::ByteBuffer out;
  kz3::JsonWriter w(out);
  check(w.string(in) == kz3::Error::None);
  if (kz3::utf8_valid(in)) {
    check_quoted(out.text());
  } else {
    std::string want = "[";
    for (size_t i = 0; i < size; ++i) {
      if (i) want += ',';
      want += std::to_string(data[i]);
    }
    want += ']';
    check(out.text() == want);
  }
  return 0;
}
