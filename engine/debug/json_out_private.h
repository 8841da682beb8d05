// debug/json_out_private.h: the JsonWriter face the state document and the
// snapshot line are written through: the first error sticks and every later
// call does nothing, so a long fixed run of keys reads as a list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.h"

namespace kz3 {

class JsonOut {
 public:
  explicit JsonOut(JsonWriter& w) : w_(w) {}
  Error error() const { return e_; }
  JsonOut& k(std::string_view key) { return run([&] { return w_.key(key); }); }
  JsonOut& str(std::string_view v) { return run([&] { return w_.string(v); }); }
  JsonOut& num(uint64_t v) { return run([&] { return w_.u64(v); }); }
  JsonOut& sig(int32_t v) { return run([&] { return w_.i32(v); }); }
  JsonOut& sig16(int16_t v) { return run([&] { return w_.i16(v); }); }
  JsonOut& flag(bool v) { return run([&] { return w_.boolean(v); }); }
  JsonOut& null() { return run([&] { return w_.null(); }); }
  JsonOut& obj() { return run([&] { return w_.begin_object(); }); }
  JsonOut& end() { return run([&] { return w_.end_object(); }); }
  JsonOut& arr() { return run([&] { return w_.begin_array(); }); }
  JsonOut& end_arr() { return run([&] { return w_.end_array(); }); }
  // A text, or null when absent.
  JsonOut& str_or_null(bool present, std::string_view v) { return present ? str(v) : null(); }
  template <class T>
  JsonOut& opt(const std::optional<T>& v) {
    return v ? num(*v) : null();
  }
  template <class T>
  JsonOut& nums(const T* v, size_t n) {
    arr();
    for (size_t i = 0; i < n; ++i) num(v[i]);
    return end_arr();
  }

 private:
  template <class F>
  JsonOut& run(F&& f) {
    if (e_ == Error::None) e_ = f();
    return *this;
  }
  JsonWriter& w_;
  Error e_ = Error::None;
};

}  // namespace kz3
