// runtimes/classic/classic_private.h: what the classic kind's own files share.
#pragma once

#include "runtimes/classic/classic_special.h"

namespace kz3 {

inline ClassicHost& classic_host_of(const SpecialRuntime& rt) {
  return *static_cast<ClassicHost*>(rt.payload);
}

}  // namespace kz3
