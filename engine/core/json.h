// core/json.h: the engine's compact JSON writer. Every JSON document and trace
// line of the engine is written through it: no whitespace, keys in the
// order the caller writes them, integers in plain decimal, byte strings as
// JSON strings when they are valid UTF-8 and as arrays of byte values
// otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"
#include "core/buffer.h"
#include "core/utf8.h"

namespace kz3 {

// Where the writer's bytes go: a growable buffer (OutOfMemory when it cannot
// grow) or a write function (a file writer), whose error is passed up.
struct JsonSink {
  void* ctx = nullptr;
  Error (*write)(void* ctx, std::string_view bytes) = nullptr;
};

inline constexpr uint32_t kJsonMaxDepth = 256;

class JsonWriter {
 public:
  explicit JsonWriter(ByteBuffer& out) : buffer_(&out) {}
  explicit JsonWriter(JsonSink sink) : sink_(sink) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  Error begin_object();
  Error end_object();
  Error begin_array();
  Error end_array();
  // An object field name; the next value is the field's value.
  Error key(std::string_view name);

  // Valid UTF-8 as a JSON string, anything else as [b0,b1,...].
  Error string(std::string_view bytes);
  Error u64(uint64_t v);
  Error u32(uint32_t v) { return u64(v); }
  Error u16(uint16_t v) { return u64(v); }
  Error u8(uint8_t v) { return u64(v); }
  Error i32(int32_t v) { return i64(v); }
  Error i16(int16_t v) { return i64(v); }
  Error boolean(bool v);
  Error null();

  // Open objects and arrays; 0 when the value written is complete.
  uint32_t depth() const { return depth_; }

 private:
  Error i64(int64_t v);
  Error put(std::string_view bytes);
  // The separator before a value or key; checks the grammar.
  Error before_value();
  // The grammar check of before_value; *comma: a "," must come first.
  Error separator(bool* comma);
  // A complete scalar value's text, after its separator.
  Error scalar(std::string_view text);
  Error put_joined(bool comma, std::string_view text);
  Error open(char c, bool object);
  Error close(char c, bool object);

  ByteBuffer* buffer_ = nullptr;
  JsonSink sink_{};
  uint32_t depth_ = 0;
  bool after_key_ = false;
  bool done_ = false;  // a complete top-level value was written
  // Per level: object (1) or array (0), and whether it holds an element.
  uint8_t is_object_[kJsonMaxDepth]{};
  uint8_t has_item_[kJsonMaxDepth]{};
};

// What the escaper makes of bytes that are not UTF-8: copies them as they
// are, or writes U+FFFD for each.
enum class JsonBadBytes : uint8_t { Keep, Replace };

// The escape of '"', '\\' or a byte below 0x20 into out; 0 for a byte that
// needs none.
size_t json_escape_of(uint8_t b, char out[6]);

// The one JSON string escaper: calls put(piece) (answering an Error) for the
// escaped form of bytes, without the quotes.
template <class Put>
Error json_escape(std::string_view bytes, JsonBadBytes bad, Put&& put) {
  const auto* t = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  size_t run = 0;  // start of the bytes copied unchanged
  auto flush = [&](size_t end) -> Error {
    return end > run ? put(bytes.substr(run, end - run)) : Error::None;
  };
  for (size_t i = 0; i < n; ++i) {
    // Printable ASCII other than the two escaped characters: kept as is.
    if (t[i] >= 0x20 && t[i] < 0x80 && t[i] != '"' && t[i] != '\\') continue;
    if (t[i] >= 0x80) {
      if (bad == JsonBadBytes::Keep) continue;
      const size_t len = utf8_sequence_at(t, n, i);
      if (len != 0) {
        i += len - 1;
        continue;
      }
      if (Error e = flush(i); e != Error::None) return e;
      if (Error e = put(std::string_view("\xEF\xBF\xBD", 3)); e != Error::None) return e;
      run = i + 1;
      continue;
    }
    char esc[6];
    const size_t en = json_escape_of(t[i], esc);
    if (en == 0) continue;
    if (Error e = flush(i); e != Error::None) return e;
    if (Error e = put(std::string_view(esc, en)); e != Error::None) return e;
    run = i + 1;
  }
  return flush(n);
}

// Appends one JSON string, quotes included.
Error json_append_escaped(ByteBuffer& out, std::string_view bytes,
                          JsonBadBytes bad = JsonBadBytes::Keep);

// The one-call form: runs `write` on a writer over a new buffer and hands
// the compact text over (NUL after it, not counted).
template <class F>
Result<OwnedBytes> json_write_text(Allocator a, F&& write) {
  ByteBuffer buffer(a);
  JsonWriter w(buffer);
  if (Error e = write(w); e != Error::None) return e;
  if (w.depth() != 0) return Error::Unexpected;
  return buffer.release_with_nul();
}

}  // namespace kz3
