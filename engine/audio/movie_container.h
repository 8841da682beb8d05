// audio/movie_container.h: ivra's movie container turned into an AVI with one
// IV50 video stream and an index, and its sound track into a WAV, both in
// memory for FFmpeg; and the strict check of that WAV kind.
#pragma once

#include <cstdint>
#include <span>

#include "core/alloc.h"
#include "core/error.h"

namespace kz3 {

struct MovieConversion {
  OwnedBytes avi;
  OwnedBytes wav;  // empty when the container has no sound track
};

Result<MovieConversion> movie_container_convert(Allocator a, std::span<const uint8_t> container);

// A buffer grown by half its capacity plus 128 bytes.
struct AviBuffer {
  OwnedBytes bytes;
  size_t length = 0;
};
// Appends "LIST", a zero size and the type; answers the header's offset.
Result<uint64_t> avi_begin_list(Allocator a, AviBuffer& b, const char type[4]);
Error avi_write_chunk(Allocator a, AviBuffer& b, const char id[4], std::span<const uint8_t> data);

struct MovieWavData {
  uint64_t offset = 0;
  uint64_t length = 0;
};
Result<MovieWavData> movie_wav_check(std::span<const uint8_t> wav);

}  // namespace kz3
