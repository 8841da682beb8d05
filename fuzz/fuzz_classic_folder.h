// Shared by the classic folder fuzz targets: a game folder of the process's
// own, removed at its exit, and the input written into it as files.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>

namespace kz3::fuzz {

// The folder from a mkdtemp template (the buffer lives as long as the
// process), with the subfolders named, made once.
inline std::string classic_game_folder(char* path_template,
                                       std::initializer_list<const char*> subfolders) {
  static char* made = nullptr;
  if (!made) {
    if (!mkdtemp(path_template)) std::abort();
    for (const char* s : subfolders)
      std::filesystem::create_directories(std::string(path_template) + "/" + s);
    made = path_template;
    std::atexit([] { std::filesystem::remove_all(made); });
  }
  return made;
}

// Empties the folder of the names, then writes up to data[0] % max_files + 1
// files: each a byte that picks its name (the low bits, the table's size a
// power of two) and its padding (the next two bits: a sparse length from
// `pads` when that is longer), two bytes of length and its bytes.
inline void classic_write_files(const std::string& root, std::span<const char* const> names,
                                std::span<const off_t> pads, size_t max_files,
                                const uint8_t* data, size_t size) {
  for (const char* n : names) unlink((root + "/" + n).c_str());
  if (size < 1) return;
  const size_t files = data[0] % max_files + 1;
  const unsigned name_bits = static_cast<unsigned>(std::countr_zero(names.size()));
  size_t at = 1;
  for (size_t f = 0; f < files && at + 3 <= size; ++f) {
    const uint8_t pick = data[at];
    size_t length = data[at + 1] | data[at + 2] << 8;
    at += 3;
    if (length > size - at) length = size - at;
    const std::string path = root + "/" + names[pick & (names.size() - 1)];
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    if (length && write(fd, data + at, length) != static_cast<ssize_t>(length)) std::abort();
    const off_t pad = pads[(pick >> name_bits) & 3];
    if (pad > static_cast<off_t>(length) && ftruncate(fd, pad) != 0) std::abort();
    close(fd);
    at += length;
  }
}

}  // namespace kz3::fuzz
