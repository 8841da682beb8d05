// support/file_tree.h: throwaway folders for tests. make_temp_folder and
// remove_tree make and remove one folder; TempTree is a game folder (made
// the current directory), a save folder (held as a directory handle) and a
// folder outside both, removed again at the end. Whole-file writes, reads,
// folder listings and the path an open handle names go with them.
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

#include <gtest/gtest.h>

namespace kz3::testing {

// Makes $TMPDIR/<prefix>XXXXXX (/tmp without TMPDIR) and answers its
// canonical path, or "" when it cannot be made.
inline std::string make_temp_folder(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  if (!mkdtemp(tmpl.data())) return "";
  char real[PATH_MAX];
  if (!realpath(tmpl.c_str(), real)) return "";
  return real;
}

// Removes a folder and everything in it; links are removed, not followed.
inline void remove_tree(const std::string& path) {
  nftw(
      path.c_str(),
      [](const char* p, const struct stat*, int, FTW*) {
        remove(p);
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

inline void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  ASSERT_EQ(std::fclose(f), 0);
}

// The file's bytes, or "<missing>".
inline std::string read_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

inline std::set<std::string> list_dir(const std::string& path) {
  std::set<std::string> names;
  DIR* d = opendir(path.c_str());
  if (!d) return names;
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.insert(n);
  }
  closedir(d);
  return names;
}

// The path the open handle names now ("?" when it cannot be read).
inline std::string fd_path(int fd) {
  char path[PATH_MAX];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : "?";
}

class TempTree {
 public:
  explicit TempTree(const std::string& prefix = "kz3-files-") {
    base = make_temp_folder(prefix);
    if (base.empty()) std::abort();
    game = base + "/game";
    save = base + "/save";
    outside = base + "/outside";
    mkdir(game.c_str(), 0755);
    mkdir(save.c_str(), 0755);
    mkdir(outside.c_str(), 0755);
    if (!getcwd(old_cwd, sizeof old_cwd)) std::abort();
    if (chdir(game.c_str()) != 0) std::abort();
    save_fd = open(save.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (save_fd < 0) std::abort();
  }
  ~TempTree() {
    close(save_fd);
    if (chdir(old_cwd) != 0) std::perror("chdir");
    remove_tree(base);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The current directory.
  std::string cwd() const {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
  }

  std::string base, game, save, outside;
  int save_fd = -1;

 private:
  char old_cwd[PATH_MAX];
};

}  // namespace kz3::testing
