// json.cpp: the compact JSON writer. It keeps a small stack of open objects
// and arrays to place commas and to refuse a value where the grammar has
// none (a program fault, answered Unexpected, never a crash).
#include "json.h"

#include <cstring>

namespace kz3 {
namespace {

// Turns a sequence of calls into JSON text, passing each piece to put as soon as it is known.
// Values go through before_value, which places an array's comma or uses up the pending key; key
// places the commas between object fields. Nothing is rolled back on an error, so the pieces
// already written stay in the output. One writer yields one top-level value: once done_ is set, a
// further value answers Unexpected.
bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

char hex_digit(unsigned v) { return "0123456789abcdef"[v & 0xF]; }

// Writes the escape for a control byte, or answers 0 when b needs none.
size_t escape_of(uint8_t b, char out[6]) {
  switch (b) {
    case '"': out[0] = '\\'; out[1] = '"'; return 2;
    case '\\': out[0] = '\\'; out[1] = '\\'; return 2;
    case '\b': out[0] = '\\'; out[1] = 'b'; return 2;
    case '\f': out[0] = '\\'; out[1] = 'f'; return 2;
    case '\n': out[0] = '\\'; out[1] = 'n'; return 2;
    case '\r': out[0] = '\\'; out[1] = 'r'; return 2;
    case '\t': out[0] = '\\'; out[1] = 't'; return 2;
    default: break;
  }
  if (b >= 0x20) return 0;
  out[0] = '\\';
  out[1] = 'u';
  out[2] = '0';
  out[3] = '0';
  out[4] = hex_digit(b >> 4);
  out[5] = hex_digit(b);
  return 6;
}

// Calls put(piece) for the quoted, escaped form of bytes.
template <class Put>
Error write_escaped(std::string_view bytes, Put&& put) {
  if (Error e = put(std::string_view("\"", 1)); e != Error::None) return e;
  size_t run = 0;  // start of the bytes copied unchanged
  // Unescaped bytes are gathered into runs, so put is called per run and not per byte. For a"b the
  // pieces are the opening quote, a, \", b and the closing quote.
  for (size_t i = 0; i < bytes.size(); ++i) {
    char esc[6];
    const size_t n = escape_of(static_cast<uint8_t>(bytes[i]), esc);
    if (n == 0) continue;
    if (i > run) {
      if (Error e = put(bytes.substr(run, i - run)); e != Error::None) return e;
    }
    if (Error e = put(std::string_view(esc, n)); e != Error::None) return e;
    run = i + 1;
  }
  if (bytes.size() > run) {
    if (Error e = put(bytes.substr(run)); e != Error::None) return e;
  }
  return put(std::string_view("\"", 1));
}

// Digits come out lowest first and are then reversed. The do-while makes 0 print as one digit; the
// largest value has 20 digits, which fits both arrays.
size_t format_u64(uint64_t v, char out[24]) {
  char tmp[24];
  size_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

}  // namespace

size_t json_utf8_sequence_at(const uint8_t* t, size_t n, size_t i) {
  const uint8_t b = t[i];
  if (b < 0x80) return 1;
  size_t len = 0;
  uint32_t cp = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    cp = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    cp = b & 0x0Fu;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    cp = b & 0x07u;
  } else {
    return 0;
  }
  // Checked before the loop below, so a sequence cut off by the end of the input is refused
  // without reading past it.
  if (n - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    if (!is_continuation(t[i + k])) return 0;
    cp = (cp << 6) | (t[i + k] & 0x3Fu);
  }
  // E0 80 80 decodes to 0, an overlong form, and ED A0 80 to 0xD800, a surrogate; both pass the
  // lead and continuation checks and are caught only here.
  if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
      cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

bool json_utf8_valid(std::string_view bytes) {
  const auto* t = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    const size_t len = json_utf8_sequence_at(t, n, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

Error json_append_escaped(ByteBuffer& out, std::string_view bytes) {
  return write_escaped(bytes, [&](std::string_view p) { return out.append(p); });
}

// The buffer takes precedence over the sink. A sink without a write function is reported at the
// first write, not at construction.
Error JsonWriter::put(std::string_view bytes) {
  if (buffer_) return buffer_->append(bytes);
  if (!sink_.write) return Error::Unexpected;
  return sink_.write(sink_.ctx, bytes);
}

Error JsonWriter::before_value() {
  if (done_) return Error::Unexpected;
  if (depth_ == 0) return Error::None;
  const uint32_t top = depth_ - 1;
  if (is_object_[top]) {
    // Inside an object a value needs its key first.
    if (!after_key_) return Error::Unexpected;
    // No comma is needed here, since key has already placed it before the field name.
    after_key_ = false;
    return Error::None;
  }
  // For [1,2] the first value finds the flag 0 and only sets it; the second finds it 1 and writes
  // the comma.
  if (has_item_[top]) {
    if (Error e = put(","); e != Error::None) return e;
  }
  has_item_[top] = 1;
  return Error::None;
}

Error JsonWriter::open(char c, bool object) {
  // Tested before before_value, so that a refused level writes no comma and keeps the pending key.
  // Levels 0 to 255 index the arrays; opening a 257th answers Overflow.
  if (depth_ >= kJsonMaxDepth) return Error::Overflow;
  if (Error e = before_value(); e != Error::None) return e;
  if (Error e = put(std::string_view(&c, 1)); e != Error::None) return e;
  is_object_[depth_] = object ? 1 : 0;
  // The slot may still hold the flag of an earlier container at this depth, which would put a
  // comma before the first element.
  has_item_[depth_] = 0;
  ++depth_;
  return Error::None;
}

Error JsonWriter::close(char c, bool object) {
  // A pending key is refused too, as closing then would give {"a":}.
  if (depth_ == 0 || after_key_ || (is_object_[depth_ - 1] != 0) != object)
    return Error::Unexpected;
  if (Error e = put(std::string_view(&c, 1)); e != Error::None) return e;
  --depth_;
  if (depth_ == 0) done_ = true;
  return Error::None;
}

Error JsonWriter::begin_object() { return open('{', true); }
Error JsonWriter::end_object() { return close('}', true); }
Error JsonWriter::begin_array() { return open('[', false); }
Error JsonWriter::end_array() { return close(']', false); }

Error JsonWriter::key(std::string_view name) {
  if (depth_ == 0 || !is_object_[depth_ - 1] || after_key_)
    return Error::Unexpected;
  const uint32_t top = depth_ - 1;
  if (has_item_[top]) {
    if (Error e = put(","); e != Error::None) return e;
  }
  has_item_[top] = 1;
  if (Error e = write_escaped(name, [&](std::string_view p) { return put(p); });
      e != Error::None)
    return e;
  if (Error e = put(":"); e != Error::None) return e;
  // Set only once the colon is out; it stays set until before_value takes the field's value, and
  // blocks a second key or a close meanwhile.
  after_key_ = true;
  return Error::None;
}

Error JsonWriter::string(std::string_view bytes) {
  // The whole text is checked first, because the form must be chosen before any byte goes out. FF
  // 41 becomes [255,65]. That array uses a nesting level, so at full depth it answers Overflow
  // where valid text would still fit.
  if (!json_utf8_valid(bytes)) {
    if (Error e = begin_array(); e != Error::None) return e;
    for (char c : bytes) {
      if (Error e = u8(static_cast<uint8_t>(c)); e != Error::None) return e;
    }
    return end_array();
  }
  if (Error e = before_value(); e != Error::None) return e;
  if (Error e = write_escaped(bytes, [&](std::string_view p) { return put(p); });
      e != Error::None)
    return e;
  if (depth_ == 0) done_ = true;
  return Error::None;
}

Error JsonWriter::u64(uint64_t v) {
  if (Error e = before_value(); e != Error::None) return e;
  char digits[24];
  const size_t n = format_u64(v, digits);
  if (Error e = put(std::string_view(digits, n)); e != Error::None) return e;
  if (depth_ == 0) done_ = true;
  return Error::None;
}

Error JsonWriter::i64(int64_t v) {
  if (Error e = before_value(); e != Error::None) return e;
  char digits[25];
  size_t n = 0;
  // The magnitude in unsigned arithmetic, so that the lowest value works.
  uint64_t mag = static_cast<uint64_t>(v);
  if (v < 0) {
    digits[n++] = '-';
    // Two's complement negation: -5 gives 5, and the lowest value gives 9223372036854775808, which
    // int64_t could not hold.
    mag = ~mag + 1;
  }
  n += format_u64(mag, digits + n);
  if (Error e = put(std::string_view(digits, n)); e != Error::None) return e;
  if (depth_ == 0) done_ = true;
  return Error::None;
}

Error JsonWriter::boolean(bool v) {
  if (Error e = before_value(); e != Error::None) return e;
  if (Error e = put(v ? "true" : "false"); e != Error::None) return e;
  if (depth_ == 0) done_ = true;
  return Error::None;
}

Error JsonWriter::null() {
  if (Error e = before_value(); e != Error::None) return e;
  if (Error e = put("null"); e != Error::None) return e;
  // Inside a container, done_ waits for the close of the outermost level.
  if (depth_ == 0) done_ = true;
  return Error::None;
}

}  // namespace kz3
