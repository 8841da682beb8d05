// core/lzss.h: the classic LZSS stream (4,096-byte dictionary starting zeroed at
// 4,078, flag bytes LSB first, references of 3 to 18 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/alloc.h"
#include "core/error.h"

namespace kz3 {

// Decodes until the input ends or the output reaches `limit` (0: no limit).
// Literals of the current group may pass the limit. A truncated stream is
// not an error.
Result<OwnedBytes> lzss_decompress(Allocator a, std::span<const uint8_t> in,
                                   size_t limit);

// For callers that know the exact decoded size: decodes with that limit and
// answers "TruncatedInput" when fewer bytes come out; never more than
// `expected` bytes are handed back.
Result<OwnedBytes> lzss_decompress_exact(Allocator a,
                                         std::span<const uint8_t> in,
                                         size_t expected);

// lzss_decompress_exact with the plain reference copy, whatever vector form
// this processor runs: tests and the fuzz target hold the vector form to it.
Result<OwnedBytes> lzss_decompress_exact_plain(Allocator a, std::span<const uint8_t> in,
                                               size_t expected);

// For callers whose header gives the decoded size: the bytes and size of
// lzss_decompress with the same limit, in one block sized from the limit and
// what the input can give, without a measuring pass over the stream.
// `whole` (optional) receives the size the stream decodes to without a
// limit.
Result<OwnedBytes> lzss_decompress_sized(Allocator a, std::span<const uint8_t> in,
                                         size_t limit, size_t* whole);

}  // namespace kz3
