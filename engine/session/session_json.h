// session/session_json.h: the text layout JSON and the diagnostics JSON of a Session,
// with the pieces their tests reach: the layout number rule and the
// fallback engine-state document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"
#include "core/buffer.h"
#include "session/session.h"

namespace kz3 {

// A box value rounded to tenths, in the fewest digits that read back as the
// same float, always with a fractional part ("12.3", "0.0", "100.0").
// Answers the length written into out.
size_t session_layout_number(float v, char out[64]);

// The engine-state document written from the Session alone; the caller
// holds the Session's mutex. The `_at` form takes the timestamp.
Result<OwnedBytes> session_write_fallback_diagnostics(const Session& s,
                                                      std::string_view status);
Result<OwnedBytes> session_write_fallback_diagnostics_at(const Session& s,
                                                         std::string_view status,
                                                         uint64_t timestamp_ms);

// Publishes the engine-state document written at a safepoint (takes the
// Session's mutex): replaces the cached one, clears the request, advances
// the serial and wakes the waiting export.
void session_publish_diagnostics(Session& s, OwnedBytes document);

// The bodies of the exports.
int32_t session_copy_text_layout_json(Session& s, uint64_t* out_sequence,
                                      char* buffer, uint64_t capacity);
int32_t session_copy_diagnostics_json(Session& s, char* buffer,
                                      uint64_t capacity, uint64_t* out_length);

}  // namespace kz3
