// plugin/detect/file_set.h: identification of the oldest editions (DOS, PC-98, X68000,
// FM Towns, fenwin, selvarinth-2021), which carry no engine INI, from the
// names, markers and text encodings of their files; and the ranking of the
// identity files reported to the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kz3 {

// Names a sub-folder scan collects at most.
inline constexpr size_t kHostSubfolderNameLimit = 1024;
// Identity paths reported at most.
inline constexpr size_t kHostIdentityLimit = 8;

// The profile decided from the folder's files, or empty. `listing` is the
// root's top-level names in directory order, `types` their dirent types
// (host_list_directory; empty: unknown). On a profile, `config` (when given)
// holds the first identity path and `identity_paths` the selection;
// otherwise both are left empty.
std::string host_detect_by_file_set(std::string_view root, int root_fd,
                                    const std::vector<std::string>& listing,
                                    const std::vector<uint8_t>& types,
                                    std::string* config,
                                    std::vector<std::string>* identity_paths);

// 0 for a known identity file name, 1 for "start.mes", 2 for a script or
// data file (".mes", ".dat", ".arc"), 3 for anything else.
int host_identity_path_rank(std::string_view path);

// Lower rank first; equal ranks by lower-cased path in byte order.
bool host_identity_path_less(std::string_view a, std::string_view b);

// The best identity files among `files` (relative paths), at most eight,
// best first, no two equal once lower-cased.
std::vector<std::string> host_select_identity_paths(const std::vector<std::string>& files);

}  // namespace kz3
