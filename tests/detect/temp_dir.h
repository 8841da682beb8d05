// temp_dir.h: throwaway folders for the detector and save-folder tests:
// files, sub-folders and links are made by path relative to the folder,
// and everything is removed at the end.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_tree.h"

namespace kz3::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& leaf = "game") {
    base_ = make_temp_folder("kz3-detect-");
    if (base_.empty()) std::abort();
    root_ = base_ + "/" + leaf;
    if (mkdir(root_.c_str(), 0755) != 0) std::abort();
  }
  ~TempDir() { remove_tree(base_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The game folder (absolute, canonical) and the folder that holds it.
  const std::string& root() const { return root_; }
  const std::string& base() const { return base_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  void write(const std::string& rel, const std::string& bytes = "") const {
    write_file(path(rel), bytes);
  }
  void mkdir_p(const std::string& rel) const {
    ASSERT_EQ(::mkdir(path(rel).c_str(), 0755), 0) << rel;
  }
  void symlink_to(const std::string& target, const std::string& rel) const {
    ASSERT_EQ(::symlink(target.c_str(), path(rel).c_str()), 0) << rel;
  }
  std::string read(const std::string& rel) const { return read_file(path(rel)); }
  bool exists(const std::string& rel) const {
    struct stat st;
    return lstat(path(rel).c_str(), &st) == 0;
  }
  // Entry names of a folder below the root ("" for the root), sorted.
  std::set<std::string> list(const std::string& rel = "") const {
    std::set<std::string> names;
    for (const std::string& n : listed(rel)) names.insert(n);
    return names;
  }
  // Entry names in directory order, as readdir gives them.
  std::vector<std::string> listed(const std::string& rel = "") const {
    std::vector<std::string> names;
    DIR* d = opendir(rel.empty() ? root_.c_str() : path(rel).c_str());
    if (!d) return names;
    while (const dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return names;
  }

 private:
  std::string base_;
  std::string root_;
};

}  // namespace kz3::testing
