// plugin/save_describe.h: what one file of a save folder is, told to the host as
// JSON: a save slot with its state and the place in the story where it was
// made, ivra's settings file, or one of ivra's thumbnails. Needs no
// session; works on the bytes and name the host passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kz3 {

// The description of a file, or empty when it is none of the three forms.
// `request` (may be null) is a request text with "profile" and "file_name"
// (or "filename"). Throws std::bad_alloc.
std::string host_describe_save_json(std::span<const uint8_t> bytes, const char* request);

// Plug-in slot 1: the JSON length when it fits below `capacity` (NUL
// terminated); -2 when it does not (the buffer holds it cut to capacity-1
// bytes and a NUL); 0 when the file is not described or an argument is
// null or empty; -1 when memory runs out.
int32_t host_plugin_describe_save(const void* bytes, uint64_t length, const char* request,
                                  char* buffer, size_t capacity) noexcept;

}  // namespace kz3
