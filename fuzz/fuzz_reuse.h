// What the fuzz targets make once and reuse for every input, each put back
// as a fresh one would be before the next input: the map module's state,
// zeroed pages of large records; and where their files go: temporary
// folders in memory (named alike in every run where it matters), and the
// save folder's replacement operations without the syncs (what reaches the
// disk is not under test, and a sync per saved file made every saving
// target wait on the disk).
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "files/file.h"
#include "games/map/map.h"
#include "games/map/map_private.h"

namespace kz3::fuzz {

// Makes `n` bytes at `p` zero again: the whole pages among them are handed
// back to the system (only those an input wrote are backed, and they read
// as zeros again), the bytes around them are cleared.
inline void zero_pages(void* p, size_t n) {
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(p), end = begin + n;
  const uintptr_t first = (begin + page - 1) & ~(page - 1), last = end & ~(page - 1);
  if (first >= last || madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) {
    std::memset(p, 0, n);
    return;
  }
  std::memset(p, 0, first - begin);
  std::memset(reinterpret_cast<void*>(last), 0, end - last);
}

// Where a target's temporary folders go: in memory (/dev/shm) where the
// system has it, so that a target that saves or reads files by name waits
// on no disk.
inline const char* temp_root() {
  static const char* const root = access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
  return root;
}

// The template of a fresh temporary folder for a target's files
// ("<root>/kz3-fuzz-<name>-XXXXXX", for mkdtemp).
inline std::string temp_template(const char* name) {
  return std::string(temp_root()) + "/kz3-fuzz-" + name + "-XXXXXX";
}

// A fresh temporary folder for a target's files whose path has the same
// length and the same kinds of characters in every process: the process
// id, ten digits wide, where mkdtemp puts random letters and digits, so
// that code whose work on a path depends on its characters runs the same
// in every run. A folder an ended process of the same id left is removed
// first.
inline std::string process_temp_folder(const char* name) {
  char id[16];
  std::snprintf(id, sizeof id, "%010ld", static_cast<long>(getpid()));
  const std::string path = std::string(temp_root()) + "/kz3-fuzz-" + name + "-" + id;
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  return mkdir(path.c_str(), 0700) == 0 ? path : std::string();
}

// The real replacement operations with a sync that does nothing.
inline const ReplaceOps* replace_ops_without_sync() {
  static const ReplaceOps ops = [] {
    ReplaceOps o = kReplaceOps;
    o.sync = [](void*, int) { return 0; };
    return o;
  }();
  return &ops;
}

// One MapState for every input. fresh() answers it as map_state_create made
// it: what the last input allocated is freed as map_state_destroy frees
// it, the small fields before the grids come back from the copy taken when
// it was made, and the grids' pages the input touched are zeroed.
class ReusedMapState {
 public:
  ReusedMapState() : s_(map_state_create({})) {
    if (!s_) std::abort();
    const auto* bytes = reinterpret_cast<const uint8_t*>(s_);
    head_.assign(bytes, bytes + head_size());
  }
  ~ReusedMapState() { map_state_destroy(s_); }
  ReusedMapState(const ReusedMapState&) = delete;
  ReusedMapState& operator=(const ReusedMapState&) = delete;

  MapState& fresh() {
    if (used_) {
      if (s_->sprites)
        allocator_free(s_->allocator, s_->sprites, sizeof(MapSprite) * s_->sprite_capacity,
                       alignof(MapSprite));
      map_lists_free(*s_);
      auto* bytes = reinterpret_cast<uint8_t*>(s_);
      std::memcpy(bytes, head_.data(), head_.size());
      zero_pages(bytes + head_.size(), sizeof(MapState) - head_.size());
    }
    used_ = true;
    return *s_;
  }

 private:
  // The fields before the view grid: everything else starts zero.
  size_t head_size() const {
    return static_cast<size_t>(reinterpret_cast<const uint8_t*>(&s_->view) -
                               reinterpret_cast<const uint8_t*>(s_));
  }
  MapState* s_;
  std::vector<uint8_t> head_;
  bool used_ = false;
};

}  // namespace kz3::fuzz
