// temp_dir.h: throwaway folders for the detector and save-folder tests:
// files, sub-folders and links are made by path relative to the folder,
// and everything is removed at the end.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kz3::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& leaf = "game") {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kz3-detect-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    char real[PATH_MAX];
    if (!realpath(tmpl.c_str(), real)) std::abort();
    base_ = real;
    root_ = base_ + "/" + leaf;
    if (mkdir(root_.c_str(), 0755) != 0) std::abort();
  }
  ~TempDir() { nftw(base_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The game folder (absolute, canonical) and the folder that holds it.
  const std::string& root() const { return root_; }
  const std::string& base() const { return base_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  void write(const std::string& rel, const std::string& bytes = "") const {
    FILE* f = std::fopen(path(rel).c_str(), "wb");
    ASSERT_NE(f, nullptr) << rel;
    if (!bytes.empty()) ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  void mkdir_p(const std::string& rel) const {
    ASSERT_EQ(::mkdir(path(rel).c_str(), 0755), 0) << rel;
  }
  void symlink_to(const std::string& target, const std::string& rel) const {
    ASSERT_EQ(::symlink(target.c_str(), path(rel).c_str()), 0) << rel;
  }
  std::string read(const std::string& rel) const {
    FILE* f = std::fopen(path(rel).c_str(), "rb");
    if (!f) return "<missing>";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
  }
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
  static int remove_entry(const char* p, const struct stat*, int, struct FTW*) {
    remove(p);
    return 0;
  }
  std::string base_;
  std::string root_;
};

}  // namespace kz3::testing
