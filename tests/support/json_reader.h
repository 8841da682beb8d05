// support/json_reader.h: rapidjson for the tests, benchmarks and fuzz
// targets that parse what the engine writes. rapidjson 1.1's stack adds
// an offset to its null start pointer before its first growth; that is
// left out of the pointer-overflow check (GCC has no such check to quiet).
#pragma once

#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif
