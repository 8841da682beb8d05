// core/json.cpp: the compact JSON writer. It keeps a small stack of open objects
// and arrays to place commas and to refuse a value where the grammar has
// none (a program fault, answered Unexpected, never a crash).
#include "core/json.h"

#include <cstring>

#include "core/utf8.h"

namespace kz3 {
namespace {

char hex_digit(unsigned v) { return "0123456789abcdef"[v & 0xF]; }

// The decimal digits of v, lowest first; their count.
size_t digits_reversed(uint64_t v, char tmp[24]) {
  size_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return n;
}

size_t format_u64(uint64_t v, char out[24]) {
  char tmp[24];
  const size_t n = digits_reversed(v, tmp);
  for (size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

// Bytes written straight past a buffer's end, in room reserve_more() made,
// and counted once at the end: a byte stored through the buffer's pointer
// could be its size for all the compiler knows, so pushing byte by byte
// would store and reload the size for every byte.
struct Tail {
  ByteBuffer& buffer;
  uint8_t* p = buffer.data() + buffer.size();
  void byte(char c) { *p++ = static_cast<uint8_t>(c); }
  void bytes(std::string_view s) {
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p += s.size();
  }
  ~Tail() { buffer.resize_within(static_cast<size_t>(p - buffer.data())); }
};

}  // namespace

size_t json_escape_of(uint8_t b, char out[6]) {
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

Error json_append_escaped(ByteBuffer& out, std::string_view bytes, JsonBadBytes bad) {
  if (Error e = out.push_back('"'); e != Error::None) return e;
  if (Error e = json_escape(bytes, bad, [&](std::string_view p) { return out.append(p); });
      e != Error::None)
    return e;
  return out.push_back('"');
}

Error JsonWriter::put(std::string_view bytes) {
  if (buffer_) return buffer_->append(bytes);
  if (!sink_.write) return Error::Unexpected;
  return sink_.write(sink_.ctx, bytes);
}

Error JsonWriter::before_value() {
  bool comma = false;
  if (Error e = separator(&comma); e != Error::None) return e;
  return comma ? put(",") : Error::None;
}

Error JsonWriter::separator(bool* comma) {
  *comma = false;
  if (done_) return Error::Unexpected;
  if (depth_ == 0) return Error::None;
  const uint32_t top = depth_ - 1;
  if (is_object_[top]) {
    // Inside an object a value needs its key first.
    if (!after_key_) return Error::Unexpected;
    after_key_ = false;
    return Error::None;
  }
  *comma = has_item_[top] != 0;
  has_item_[top] = 1;
  return Error::None;
}

Error JsonWriter::scalar(std::string_view text) {
  bool comma = false;
  if (Error e = separator(&comma); e != Error::None) return e;
  if (Error e = put_joined(comma, text); e != Error::None) return e;
  if (depth_ == 0) done_ = true;
  return Error::None;
}

// The separator (when due) and `text` in one write.
Error JsonWriter::put_joined(bool comma, std::string_view text) {
  if (buffer_) {
    if (Error e = buffer_->reserve_more(text.size() + 1); e != Error::None) return e;
    Tail t{*buffer_};
    if (comma) t.byte(',');
    t.bytes(text);
    return Error::None;
  }
  if (comma) {
    if (Error e = put(","); e != Error::None) return e;
  }
  return put(text);
}

Error JsonWriter::open(char c, bool object) {
  if (depth_ >= kJsonMaxDepth) return Error::Overflow;
  bool comma = false;
  if (Error e = separator(&comma); e != Error::None) return e;
  const char both[2] = {',', c};
  if (Error e = put(comma ? std::string_view(both, 2) : std::string_view(&c, 1)); e != Error::None)
    return e;
  is_object_[depth_] = object ? 1 : 0;
  has_item_[depth_] = 0;
  ++depth_;
  return Error::None;
}

Error JsonWriter::close(char c, bool object) {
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
  const bool comma = has_item_[top] != 0;
  has_item_[top] = 1;
  // A name without escapes (the usual key) goes out in one write.
  bool plain = true;
  for (size_t i = 0; plain && i < name.size(); ++i) {
    const auto b = static_cast<uint8_t>(name[i]);
    plain = b >= 0x20 && b != '"' && b != '\\';
  }
  if (plain && buffer_) {
    if (Error e = buffer_->reserve_more(name.size() + 4); e != Error::None) return e;
    Tail t{*buffer_};
    if (comma) t.byte(',');
    t.byte('"');
    t.bytes(name);
    t.bytes("\":");
    after_key_ = true;
    return Error::None;
  }
  if (comma) {
    if (Error e = put(","); e != Error::None) return e;
  }
  if (Error e = put("\""); e != Error::None) return e;
  if (Error e = json_escape(name, JsonBadBytes::Keep, [&](std::string_view p) { return put(p); });
      e != Error::None)
    return e;
  if (Error e = put("\":"); e != Error::None) return e;
  after_key_ = true;
  return Error::None;
}

Error JsonWriter::string(std::string_view bytes) {
  if (!utf8_valid(bytes)) {
    if (Error e = begin_array(); e != Error::None) return e;
    for (char c : bytes) {
      if (Error e = u8(static_cast<uint8_t>(c)); e != Error::None) return e;
    }
    return end_array();
  }
  if (Error e = before_value(); e != Error::None) return e;
  if (Error e = put("\""); e != Error::None) return e;
  if (Error e = json_escape(bytes, JsonBadBytes::Keep, [&](std::string_view p) { return put(p); });
      e != Error::None)
    return e;
  if (Error e = put("\""); e != Error::None) return e;
  if (depth_ == 0) done_ = true;
  return Error::None;
}

Error JsonWriter::u64(uint64_t v) {
  if (buffer_) {
    // The digits straight into the buffer, lowest last.
    bool comma = false;
    if (Error e = separator(&comma); e != Error::None) return e;
    char tmp[24];
    size_t n = digits_reversed(v, tmp);
    if (Error e = buffer_->reserve_more(n + 1); e != Error::None) return e;
    {
      Tail t{*buffer_};
      if (comma) t.byte(',');
      while (n > 0) t.byte(tmp[--n]);
    }
    if (depth_ == 0) done_ = true;
    return Error::None;
  }
  char digits[24];
  const size_t n = format_u64(v, digits);
  return scalar(std::string_view(digits, n));
}

Error JsonWriter::i64(int64_t v) {
  char digits[25];
  size_t n = 0;
  // The magnitude in unsigned arithmetic, so that the lowest value works.
  uint64_t mag = static_cast<uint64_t>(v);
  if (v < 0) {
    digits[n++] = '-';
    mag = ~mag + 1;
  }
  n += format_u64(mag, digits + n);
  return scalar(std::string_view(digits, n));
}

Error JsonWriter::boolean(bool v) { return scalar(v ? "true" : "false"); }

Error JsonWriter::null() { return scalar("null"); }

}  // namespace kz3
