// describe_save.cpp: the save-slot description slot on arbitrary request
// texts and file bytes. The input is split at its first NUL: the request
// before it, the file's bytes after it. Every answer must be a length that
// matches the NUL-terminated text written, or one of 0, -2.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "plugin/save_describe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t req_len = nul ? static_cast<size_t>(nul - data) : size;
  const std::string request(reinterpret_cast<const char*>(data), req_len);
  const uint8_t* bytes = nul ? nul + 1 : data + size;
  const size_t length = static_cast<size_t>(data + size - bytes);
  char buf[192];
  const int32_t n =
      kz3::host_plugin_describe_save(bytes, length, request.c_str(), buf, sizeof buf);
  if (n > 0 && static_cast<size_t>(n) != std::strlen(buf)) __builtin_trap();
  if (n == -2 && std::strlen(buf) != sizeof buf - 1) __builtin_trap();
  if (n < 0 && n != -2) __builtin_trap();
  return 0;
}
