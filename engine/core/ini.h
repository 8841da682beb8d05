// core/ini.h: the games' INI text format. ini_parse reads line by line and hands
// (section, key, value) to a handler; malformed lines and refused keys only
// record the first such line number. Nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "core/error.h"

namespace kz3 {

inline constexpr size_t kIniLineCapacity = 200;  // 199 bytes + NUL
inline constexpr size_t kIniNameCapacity = 50;   // 49 bytes + NUL

// A line of `length` bytes (below the capacity) in buf, or the end mark.
struct IniLine {
  bool end = false;
  size_t length = 0;
};

using IniLineReader = IniLine (*)(void* stream, char* buf, size_t capacity);

struct IniEntry {
  std::string_view section;
  std::string_view key;
  std::string_view value;
  uint32_t reserved = 0;
};

// Answers true when the entry was accepted.
using IniHandler = bool (*)(void* ctx, const IniEntry& entry);

struct IniParseResult {
  int32_t first_error_line = 0;  // 0: no malformed or refused line
  Error error = Error::None;     // InvalidReaderResult, LineNumberOverflow
};

IniParseResult ini_parse(IniLineReader reader, void* stream,
                         IniHandler handler, void* ctx);

// Reader over a standard I/O stream (stream is a FILE*).
IniLine ini_read_line_file(void* stream, char* buf, size_t capacity);

// A file held in memory; the reader advances `pos`.
struct IniImage {
  const char* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
};
// Reader over an IniImage (stream is an IniImage*).
IniLine ini_read_line_buffer(void* stream, char* buf, size_t capacity);

// Convenience: parse a whole text held in memory.
IniParseResult ini_parse_text(std::string_view text, IniHandler handler,
                              void* ctx);

// strtol-like base-10 reader with a saturating 64-bit result.
struct IniInt {
  int64_t value = 0;
  size_t consumed = 0;  // 0: no digits
};
IniInt ini_parse_int(std::string_view text);

// An unsigned decimal 20..500 ('_' between digits allowed); anything else 500.
int32_t ini_parse_int_20_500(std::string_view text);


}  // namespace kz3
