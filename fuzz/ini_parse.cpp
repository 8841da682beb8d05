// fuzz/ini_parse.cpp: arbitrary bytes through the INI parser, both from
// memory and through the stdio line reader, with a handler that checks the
// texts it is handed and refuses some keys.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/ini.h"

namespace {

struct Seen {
  size_t entries = 0;
};

bool check(void* ctx, const kz3::IniEntry& e) {
  auto* s = static_cast<Seen*>(ctx);
  ++s->entries;
  // Every text lies in the parser's buffers and fits them.
  if (e.section.size() >= kz3::kIniNameCapacity ||
      e.key.size() >= kz3::kIniLineCapacity ||
      e.value.size() >= kz3::kIniLineCapacity)
    std::abort();
  volatile char sink = 0;
  for (char c : e.key) sink = static_cast<char>(sink ^ c);
  for (char c : e.value) sink = static_cast<char>(sink ^ c);
  for (char c : e.section) sink = static_cast<char>(sink ^ c);
  return e.key.size() % 3 != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Seen a;
  const kz3::IniParseResult r = kz3::ini_parse_text(text, check, &a);
  if (r.error != kz3::Error::None || r.first_error_line < 0) std::abort();

  if (size > 0) {
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (f) {
      Seen b;
      const kz3::IniParseResult s = kz3::ini_parse(kz3::ini_read_line_file, f, check, &b);
      std::fclose(f);
      if (s.error != kz3::Error::None) std::abort();
    }
  }
  (void)kz3::ini_parse_int(text);
  const int32_t v = kz3::ini_parse_int_20_500(text);
  if (v < 20 || v > 500) std::abort();
  return 0;
}
