// unbuilt_runtime.h: a special runtime whose row binds nothing for as long as
// the object lives, so that a test of the "not built" path does not move
// when the runtime lands.
#pragma once

#include "runtime/special_runtime.h"

namespace kz3::testing {

class UnbuiltRuntime {
 public:
  explicit UnbuiltRuntime(ProfileRuntime r) : r_(r) { engine_testing_set_special_row(r_, &kEmpty); }
  ~UnbuiltRuntime() { engine_testing_set_special_row(r_, nullptr); }
  UnbuiltRuntime(const UnbuiltRuntime&) = delete;
  UnbuiltRuntime& operator=(const UnbuiltRuntime&) = delete;

 private:
  static inline const SpecialRuntimeRow kEmpty{};
  ProfileRuntime r_;
};

}  // namespace kz3::testing
