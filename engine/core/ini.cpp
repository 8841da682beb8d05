// core/ini.cpp: the games' INI text format: the tolerant line parser, its two
// line readers (a stdio stream, a file image in memory) and the integer
// readers for INI and environment values. The parser works on its own
// stack buffers and allocates nothing.
#include "core/ini.h"

#include <climits>
#include <cstring>

namespace kz3 {
namespace {

// Bytes 9 to 13 include CR and LF, so stripping whitespace also removes either style of line
// ending.
bool is_ws(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Copies at most 49 bytes of s and a NUL into a 50-byte name buffer.
void store_name(char* dst, const char* s, size_t n) {
  // Longer names are cut silently, so two sections that share their first 49 bytes look the same
  // to the handler.
  if (n > kIniNameCapacity - 1) n = kIniNameCapacity - 1;
  std::memcpy(dst, s, n);
  dst[n] = 0;
}

// The index of the first ';' in [from, end) that directly follows a
// whitespace byte, or end.
size_t comment_start(const char* line, size_t from, size_t end) {
  for (size_t i = from; i < end; ++i) {
    if (line[i] == ';' && i > 0 && is_ws(line[i - 1])) return i;
  }
  return end;
}

size_t strip_end(const char* line, size_t begin, size_t end) {
  while (end > begin && is_ws(line[end - 1])) --end;
  return end;
}

}  // namespace

// Malformed or refused lines are noted and parsing goes on; a null reader, an oversized read or
// line number overflow ends it with an error.
IniParseResult ini_parse(IniLineReader reader, void* stream, IniHandler handler,
                         void* ctx) {
  IniParseResult result;
  if (!reader) {
    result.error = Error::InvalidReaderResult;
    return result;
  }
  char buf[kIniLineCapacity];
  char section[kIniNameCapacity] = {};
  char prev_key[kIniNameCapacity] = {};
  int32_t line_number = 0;

  auto record = [&] {
    // Line numbers start at 1, so 0 means nothing is recorded yet and later errors leave the first
    // one in place.
    if (result.first_error_line == 0) result.first_error_line = line_number;
  };
  auto call = [&](std::string_view key, std::string_view value) {
    IniEntry entry;
    // The views point into this function's stack buffers, which later lines overwrite; a handler
    // must copy what it wants to keep.
    entry.section = section;
    entry.key = key;
    entry.value = value;
    if (handler && !handler(ctx, entry)) record();
  };

  for (;;) {
    const IniLine got = reader(stream, buf, sizeof buf);
    if (got.end) return result;
    // A length of 200 would put the NUL below one byte past the buffer; 199 is the most a reader
    // may answer.
    if (got.length >= kIniLineCapacity) {
      result.error = Error::InvalidReaderResult;
      return result;
    }
    buf[got.length] = 0;
    // Checked before the increment, which would overflow a signed integer. This result drops any
    // error line recorded earlier.
    if (line_number == INT32_MAX) return {0, Error::LineNumberOverflow};
    ++line_number;

    char* line = buf;
    // Measured again up to the first NUL, so bytes after an embedded NUL are ignored.
    size_t len = std::strlen(buf);
    // Skips a UTF-8 byte order mark, which can occur only at the start of the text.
    if (line_number == 1 && len >= 3 && static_cast<uint8_t>(line[0]) == 0xEF &&
        static_cast<uint8_t>(line[1]) == 0xBB && static_cast<uint8_t>(line[2]) == 0xBF) {
      line += 3;
      len -= 3;
    }
    len = strip_end(line, 0, len);
    // Blank lines leave prev_key alone, so a continuation may follow them.
    if (len == 0) continue;
    size_t start = 0;
    while (start < len && is_ws(line[start])) ++start;
    const char first = line[start];
    if (first == ';' || first == '#') continue;

    // An indented line after a key continues it, even if it contains '=' or '['. "path = a"
    // followed by "  b" calls the handler twice with key path, first with a, then with b.
    if (prev_key[0] != 0 && start > 0) {
      size_t end = comment_start(line, start + 1, len);
      end = strip_end(line, start, end);
      line[end] = 0;
      call(prev_key, {line + start, end - start});
      continue;
    }

    if (first == '[') {
      size_t i = start + 1;
      while (i < len && line[i] != ']' && !(line[i] == ';' && is_ws(line[i - 1])))
        ++i;
      if (i < len && line[i] == ']') {
        store_name(section, line + start + 1, i - start - 1);
        // Without this, an indented first key in the new section would be taken as a continuation
        // of the old section's last key.
        prev_key[0] = 0;
      } else {
        record();
      }
      continue;
    }

    // The first '=' or ':' separates, so "a:b=c" gives key a and value "b=c".
    size_t sep = start;
    while (sep < len && line[sep] != '=' && line[sep] != ':' &&
           !(line[sep] == ';' && sep > 0 && is_ws(line[sep - 1])))
      ++sep;
    if (sep >= len || line[sep] == ';') {
      record();
      continue;
    }
    const size_t key_end = strip_end(line, start, sep);
    size_t value_begin = sep + 1;
    // For "k = a;b ;c" the ';' at index 5 follows a letter and stays; the one at 8 follows a
    // space, and stripping then leaves "a;b".
    size_t value_end = comment_start(line, value_begin + 1, len);
    if (value_end > len) value_end = len;
    while (value_begin < value_end && is_ws(line[value_begin])) ++value_begin;
    value_end = strip_end(line, value_begin, value_end);
    // NULs after both texts, for handlers that want C strings; the
    // separator and the comment are no longer needed.
    line[key_end] = 0;
    line[value_end] = 0;
    // Continuation lines pass this copy, cut to 49 bytes, whereas the call below passes the whole
    // key.
    store_name(prev_key, line + start, key_end - start);
    call({line + start, key_end - start},
         {line + value_begin, value_end - value_begin});
  }
}

IniLine ini_read_line_file(void* stream, char* buf, size_t capacity) {
  IniLine out;
  // With room for the NUL alone, no byte could be read and the parser would loop forever, so this
  // counts as the end.
  if (!stream || capacity < 2) {
    out.end = true;
    return out;
  }
  const int cap = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
  // A line longer than the buffer arrives in pieces, each of which ini_parse counts as a line. A
  // read error looks like the end of the file.
  if (!std::fgets(buf, cap, static_cast<FILE*>(stream))) {
    out.end = true;
    return out;
  }
  out.length = std::strlen(buf);
  return out;
}

IniLine ini_read_line_buffer(void* stream, char* buf, size_t capacity) {
  IniLine out;
  auto* image = static_cast<IniImage*>(stream);
  if (!image || capacity < 2 || image->pos >= image->size || !image->data) {
    out.end = true;
    return out;
  }
  size_t n = 0;
  // The byte kept free is where ini_parse stores its NUL; this reader writes none.
  while (n < capacity - 1 && image->pos < image->size) {
    const char c = image->data[image->pos++];
    buf[n++] = c;
    if (c == '\n') break;
  }
  out.length = n;
  return out;
}

IniParseResult ini_parse_text(std::string_view text, IniHandler handler,
                              void* ctx) {
  IniImage image;
  image.data = text.data();
  image.size = text.size();
  return ini_parse(ini_read_line_buffer, &image, handler, ctx);
}

IniInt ini_parse_int(std::string_view text) {
  const void* z = text.empty() ? nullptr : std::memchr(text.data(), 0, text.size());
  if (z) text = text.substr(0, static_cast<size_t>(static_cast<const char*>(z) - text.data()));
  size_t i = 0;
  while (i < text.size() && is_ws(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // The negative range reaches one further, to 2^63.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  const size_t digits_begin = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    const uint64_t d = static_cast<uint64_t>(text[i] - '0');
    // Tested before multiplying, so nothing wraps. Without a sign, 922337203685477580 followed by
    // 7 gives the exact maximum, while 8 saturates. Further digits are still consumed.
    magnitude = magnitude > (limit - d) / 10 ? limit : magnitude * 10 + d;
    ++i;
  }
  IniInt out;
  if (i == digits_begin) return out;
  if (negative) {
    // 2^63 does not fit in int64_t, so the lowest value cannot be reached by negating.
    out.value = magnitude == (uint64_t{1} << 63)
                    ? INT64_MIN
                    : -static_cast<int64_t>(magnitude);
  } else {
    out.value = static_cast<int64_t>(magnitude);
  }
  // Counts leading whitespace and the sign too: " -12x" gives -12 with 4 consumed.
  out.consumed = i;
  return out;
}

// Whitespace is not skipped, so " 20" falls back to 500.
int32_t ini_parse_int_20_500(std::string_view text) {
  constexpr int32_t kFallback = 500;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Runs after the sign is removed, so "+_20" is refused like "_20".
  if (text.empty() || text.front() == '_' || text.back() == '_') return kFallback;
  uint64_t value = 0;
  for (char c : text) {
    if (c == '_') continue;
    if (c < '0' || c > '9') return kFallback;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps the next multiplication far below the 64-bit limit, however
    // long the text.
    if (value > UINT32_MAX) return kFallback;
  }
  // A negative unsigned number only parses as zero, which is out of range.
  if (negative && value != 0) return kFallback;
  if (value < 20 || value > 500) return kFallback;
  return static_cast<int32_t>(value);
}

}  // namespace kz3
