// fuzz_classic_scan: up to four files of candidate names, made from the
// input and padded sparsely to a disk image's size when the input asks, in a
// game folder of their own; the folder scan over them, then every member of
// a FAT12 image read through its cluster chain. The lists must hold together:
// each member's container listed, names of at most 16 bytes, no chain read
// past its buffer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_classic_folder.h"
#include "runtimes/classic/containers/classic_containers.h"

namespace {

constexpr const char* kNames[] = {"DATA.DAT",       "DISK1", "FD.HDM",      "GAME.001",
                                  "S/MORIVHAN.ARC", "X.A",   "S/T/IMG.HDM", "MDATA"};
constexpr off_t kPads[] = {0, 663552, 1261568, 0};

// A folder of its own for the process, removed at its exit.
char game_folder_path[64] = "/tmp/kz3-fuzz-classic-XXXXXX";

std::string game_folder() {
  return kz3::fuzz::classic_game_folder(game_folder_path, {"S", "S/T"});
}

void read_fat_members(const kz3::ClassicDataSet& ds) {
  const int folder = open(game_folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  size_t read = 0;
  for (const kz3::ClassicMember& m : ds.members) {
    const kz3::ClassicContainer& c = ds.containers[m.container];
    if (kz3::classic_container_kind(c) != 5 || ++read > 64) continue;
    kz3::Result<int> fd = kz3::classic_open_beneath({folder}, c.path.text());
    if (!fd.ok()) continue;
    uint8_t boot[64] = {};
    if (pread(fd.value, boot, sizeof boot, 0) == static_cast<ssize_t>(sizeof boot)) {
      const kz3::ClassicFatGeometry g = kz3::classic_fat_geometry(kz3::classic_fat_layout(boot));
      std::vector<uint8_t> fat(g.fat_usable ? g.fat_length : 0);
      if (g.fat_usable &&
          pread(fd.value, fat.data(), fat.size(), static_cast<off_t>(g.fat_offset)) ==
              static_cast<ssize_t>(fat.size())) {
        std::vector<uint8_t> out(m.size < kz3::kClassicFatImageSize ? m.size
                                                                    : kz3::kClassicFatImageSize);
        kz3::Result<size_t> got = kz3::classic_fat_read_chain(
            fd.value, fat, g.data_start, g.cluster_size, m.location, m.skip, out);
        if (got.ok() && got.value > out.size()) __builtin_trap();
      }
    }
    close(fd.value);
  }
  close(folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string root = game_folder();
  kz3::fuzz::classic_write_files(root, kNames, kPads, 4, data, size);
  kz3::ClassicDataSet ds;
  if (kz3::classic_data_set_init(&ds, {}, root) != kz3::Error::None) __builtin_trap();
  if (kz3::classic_scan_folder(ds, root, 0) != kz3::Error::None) __builtin_trap();
  for (const kz3::ClassicMember& m : ds.members)
    if (m.container >= ds.containers.size() || m.name.size() > kz3::kClassicMemberNameMax)
      __builtin_trap();
  read_fat_members(ds);
  return 0;
}
