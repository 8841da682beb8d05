// containers_support.h: what the container index's tests share: a game
// folder in a temporary place that the scan reads, the data set's lists as
// lines that a test compares with the lines it expects, and file operations
// that count opens, list folders without entry types or change a folder
// once it is listed.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "classic_pack.h"
#include "core/ascii.h"
#include "core/byte_order.h"
#include "runtimes/classic/containers/classic_containers.h"
#include "support/file_tree.h"

namespace kz3::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes text_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// "NAME container location size skip compression" for each member.
inline std::vector<std::string> member_lines(const ClassicDataSet& ds) {
  std::vector<std::string> out;
  for (const ClassicMember& m : ds.members)
    out.push_back(std::string(m.name.text()) + " " + std::to_string(m.container) + " " +
                  std::to_string(m.location) + " " + std::to_string(m.size) + " " +
                  std::to_string(m.skip) + " " +
                  std::to_string(static_cast<unsigned>(m.compression)));
  return out;
}

// "kind path" for each container.
inline std::vector<std::string> container_lines(const ClassicDataSet& ds) {
  std::vector<std::string> out;
  for (const ClassicContainer& c : ds.containers)
    out.push_back(std::to_string(classic_container_kind(c)) + " " + std::string(c.path.text()));
  return out;
}

// Counts the opens of files and folders (by name), can list folders
// without entry types or in reverse order, and runs `after_list` once a
// folder is listed.
struct ClassicOpsRecorder {
  std::vector<std::string> files_opened;
  int folders_opened = 0;
  bool no_types = false;
  bool reverse = false;
  std::function<void(int dir_fd)> after_list;
  ClassicFileOps ops{this, open_file, open_folder, list};

  static Result<int> open_file(void* ctx, int dir_fd, std::string_view name) {
    static_cast<ClassicOpsRecorder*>(ctx)->files_opened.emplace_back(name);
    return kClassicFileOps.open_file(nullptr, dir_fd, name);
  }
  static Result<int> open_folder(void* ctx, int dir_fd, std::string_view name) {
    ++static_cast<ClassicOpsRecorder*>(ctx)->folders_opened;
    return kClassicFileOps.open_folder(nullptr, dir_fd, name);
  }
  struct Listed {
    std::vector<std::pair<std::string, uint8_t>> entries;
  };
  static Error keep_entry(void* ctx, std::string_view name, uint8_t type) {
    static_cast<Listed*>(ctx)->entries.emplace_back(std::string(name), type);
    return Error::None;
  }
  static Error list(void* ctx, int dir_fd, ClassicListEntryFn entry, void* entry_ctx) {
    auto* self = static_cast<ClassicOpsRecorder*>(ctx);
    Listed listed;
    Error e = kClassicFileOps.list(nullptr, dir_fd, keep_entry, &listed);
    if (self->reverse) std::reverse(listed.entries.begin(), listed.entries.end());
    for (const auto& [name, type] : listed.entries) {
      if (e != Error::None) break;
      e = entry(entry_ctx, name, self->no_types ? uint8_t{DT_UNKNOWN} : type);
    }
    if (self->after_list) self->after_list(dir_fd);
    return e;
  }
};

// A game folder of its own, removed at the end.
class ClassicGameFolder {
 public:
  ClassicGameFolder() : base_(make_temp_folder("kz3-classic-")) {
    if (base_.empty()) std::abort();
    root = base_ + "/game";
    outside = base_ + "/outside";
    ::mkdir(root.c_str(), 0755);
    ::mkdir(outside.c_str(), 0755);
  }
  ~ClassicGameFolder() { remove_tree(base_); }
  ClassicGameFolder(const ClassicGameFolder&) = delete;
  ClassicGameFolder& operator=(const ClassicGameFolder&) = delete;

  // Writes a file beneath the game folder, making its folders.
  void put(const std::string& rel, const Bytes& bytes) const {
    for (size_t at = rel.find('/'); at != std::string::npos; at = rel.find('/', at + 1))
      ::mkdir((root + "/" + rel.substr(0, at)).c_str(), 0755);
    write_file(root + "/" + rel, std::string(bytes.begin(), bytes.end()));
  }

  // The scan of the game folder; `ops` and `keys` as the data set takes them.
  ClassicDataSet scan(const ClassicFileOps* ops = nullptr, const ClassicKeys& keys = kClassicKeys,
                      Allocator a = {}) const {
    ClassicDataSet ds;
    EXPECT_EQ(classic_data_set_init(&ds, a, root, ops), Error::None);
    ds.keys = keys;
    EXPECT_EQ(classic_scan_folder(ds, root, 0), Error::None);
    return ds;
  }

  std::string root;
  std::string outside;

 private:
  std::string base_;
};

}  // namespace kz3::testing
