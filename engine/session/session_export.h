// session/session_export.h: the boundary of every exported session function. A body
// never lets an exception out (the answer is then -1), and a handle that is
// not the live Session's (null, stale, or made up) is refused with -1 before
// anything is touched.
#pragma once

#include <cstdint>

#include "session/session.h"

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
  Session* s = session_from_handle(handle);
  if (!s) return session_result(SessionResult::InvalidArgument);
  return session_export([&] { return body(*s); });
}

}  // namespace kz3
