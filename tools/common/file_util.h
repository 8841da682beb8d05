// file_util.h: the tools' file writes: whole-file reads, replacing a file
// through a temporary beside it, and creating a file in a folder that must
// not exist yet (no link followed).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kz3::tools {

// Reads a regular file whole; false with `error` naming the file and why.
bool read_file(const std::string& path, std::vector<uint8_t>* out, std::string* error);

// Writes `path` through an exclusive temporary file in the same folder,
// synced and renamed over it, so a failure leaves the old file as it was.
bool write_file_replace(const std::string& path, std::span<const uint8_t> bytes,
                        std::string* error);

// Creates `name` in the folder `dir` (a directory descriptor); the name must
// not exist (not even as a link) and is not followed.
bool write_file_new(int dir, const std::string& name, std::span<const uint8_t> bytes,
                    std::string* error);

// Creates a folder and its missing parents; true when it exists afterwards.
bool make_folders(const std::string& path, std::string* error);

// Removes everything inside the folder `path` (links are removed, never
// followed); the folder stays. False with `error` naming what could not go.
bool empty_folder(const std::string& path, std::string* error);

}  // namespace kz3::tools
