// fuzz_classic_read: a classic game folder made from the input (up to six
// files of the names the loader looks for, padded sparsely to a disk
// image's size when the input asks), loaded as the classic launch loads it;
// then every member, volume member and archive entry read by name and by
// index, and the start script chosen from the batch files. Nothing may read
// or write outside its buffers, and every read answers bytes or an error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_classic_folder.h"
#include "runtimes/classic/containers/classic_data.h"

namespace {

constexpr const char* kNames[] = {"QELSYS.DAT", "DISK1.DAT", "DISK2.DAT", "GAME.000",
                                  "GAME.001",   "STARTUP",   "DATA.DAT",  "S/FD.HDM",
                                  "A.BAT",      "START.MES", "MAIN.HMS",  "S/DISK2",
                                  "SYSTEM.DAT", "X.A",       "GAME.002",  "AUTOEXEC.BAT"};
constexpr off_t kPads[] = {0, 4096, 663552, 1261568};
constexpr size_t kReadsMax = 48;

char game_folder_path[64] = "/tmp/kz3-fuzz-classic-read-XXXXXX";

std::string game_folder() {
  return kz3::fuzz::classic_game_folder(game_folder_path, {"S"});
}

void read_name(const kz3::ClassicDataSet& ds, std::string_view name, size_t* reads) {
  if (++*reads > kReadsMax) return;
  const bool there = kz3::classic_probe_file(ds, name);
  kz3::Result<kz3::OwnedBytes> r = kz3::classic_read_file(ds, {}, name);
  // A name the lookup finds is read or fails with its reason; one it does
  // not find is never read (but for a Korean script's stand-in).
  if (!there && r.ok() && !ds.hangul) __builtin_trap();
  if (r.ok() && r.value.size() && !r.value.data()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string root = game_folder();
  kz3::fuzz::classic_write_files(root, kNames, kPads, 6, data, size);
  kz3::Result<kz3::ClassicDataSet*> loaded = kz3::classic_machine_load({}, root);
  if (!loaded.ok()) return 0;
  kz3::ClassicDataSet& ds = *loaded.value;
  ds.hangul = data[0] >> 7;
  size_t reads = 0;
  for (const kz3::ClassicMember& m : ds.members) read_name(ds, m.name.text(), &reads);
  for (const kz3::ClassicVolumeSet& v : ds.volume_sets)
    for (const kz3::ClassicVolumeMember& m : v.members) read_name(ds, m.name.text(), &reads);
  if (ds.archive_present) {
    const kz3::ClassicFolder folder{ds.folder_fd, ds.files};
    const size_t n = ds.archive.name_hashes.size();
    for (size_t i = 0; i < n + 1 && i < kReadsMax; ++i)
      (void)kz3::classic_archive_read_entry(folder, ds.archive, {}, static_cast<uint32_t>(i));
    for (std::string_view name : {"START.MES", "start.mes", "SYS.MES", "FLAG1"})
      read_name(ds, name, &reads);
  }
  for (std::string_view name : {"MAIN.MES", "a:\\s\\start.mes "}) read_name(ds, name, &reads);
  char start[kz3::kClassicStartNameMax];
  for (std::string_view batch : {"STARTUP", "A.BAT", "AUTOEXEC.BAT"}) {
    const size_t n = kz3::classic_find_start_script(ds, batch, start);
    if (n > kz3::kClassicStartNameMax) __builtin_trap();
  }
  kz3::classic_data_set_free(loaded.value);
  return 0;
}
