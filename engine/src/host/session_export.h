// session_export.h: the boundary of every exported session function. A body
// never lets an exception out (the answer is then -1), and a handle that is
// null or not aligned like a Session is refused with -1 before it is used.
#pragma once

#include <cstdint>

#include "src/host/session.h"

namespace kz3 {

template <class F>
int32_t session_export(F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return session_result(SessionResult::InvalidArgument);
  }
}

template <class F>
int32_t session_export_with(Bkz3Session* handle, F&& body) noexcept {
  if (!handle || reinterpret_cast<uintptr_t>(handle) % alignof(Session) != 0)
    return session_result(SessionResult::InvalidArgument);
  return session_export([&] { return body(*session_from_handle(handle)); });
}

}  // namespace kz3
