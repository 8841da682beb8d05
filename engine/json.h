// json.h: the engine's compact JSON writer. Every JSON document and trace
// line of the engine is written through it: no whitespace, keys in the
// order the caller writes them, integers in plain decimal, byte strings as
// JSON strings when they are valid UTF-8 and as arrays of byte values
// otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "alloc.h"
#include "error.h"
#include "qolib/buffer.h"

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

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates
// or code points above U+10FFFF).
bool json_utf8_valid(std::string_view bytes);
// Length of the well-formed UTF-8 sequence at t[i] (1 for ASCII, 2 to 4),
// or 0 when the bytes there are not one. i must be below n.
size_t json_utf8_sequence_at(const uint8_t* t, size_t n, size_t i);

// Appends one JSON string (quotes included) with the writer's escapes; the
// bytes are copied as they are otherwise. Used where a document has its own
// rule for bytes that are not UTF-8.
Error json_append_escaped(ByteBuffer& out, std::string_view bytes);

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
