// texthook.h: text capture, the words of the current message handed to the
// host. Holds the conversion of script text to UTF-8 that the capture and
// the configuration share.
#pragma once

#include <cstddef>
#include <string_view>

#include "alloc.h"
#include "codepage.h"
#include "error.h"

namespace kz3 {

// Converts `text` character by character until a NUL byte or `limit` bytes
// (at most text.size()) into an owned NUL-terminated UTF-8 text.
Result<OwnedBytes> text_to_utf8(Allocator a, CodePage page,
                                std::string_view text, size_t limit);

}  // namespace kz3
