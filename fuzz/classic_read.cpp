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

#include "runtimes/classic/classic_data.h"

namespace {

constexpr const char* kNames[] = {"QELSYS.DAT", "DISK1.DAT", "DISK2.DAT", "GAME.000",
                                  "GAME.001",   "STARTUP",   "DATA.DAT",  "S/FD.HDM",
                                  "A.BAT",      "START.MES", "MAIN.HMS",  "S/DISK2",
                                  "SYSTEM.DAT", "X.A",       "GAME.002",  "AUTOEXEC.BAT"};
constexpr off_t kPads[] = {0, 4096, 663552, 1261568};
constexpr size_t kReadsMax = 48;

char game_folder_path[64] = "/tmp/kz3-fuzz-classic-read-XXXXXX";

void game_folder_remove() { std::filesystem::remove_all(game_folder_path); }

std::string game_folder() {
  static const bool made = [] {
    if (!mkdtemp(game_folder_path)) std::abort();
    std::filesystem::create_directories(std::string(game_folder_path) + "/S");
    std::atexit(game_folder_remove);
    return true;
  }();
  (void)made;
  return game_folder_path;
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
  for (const char* n : kNames) unlink((root + "/" + n).c_str());
  const size_t files = (data[0] % 6) + 1;
  size_t at = 1;
  // Each file: its name and padding in one byte, its length in two, then
  // its bytes.
  for (size_t f = 0; f < files && at + 3 <= size; ++f) {
    const uint8_t pick = data[at];
    size_t length = data[at + 1] | data[at + 2] << 8;
    at += 3;
    if (length > size - at) length = size - at;
    const std::string path = root + "/" + kNames[pick & 15];
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    if (length && write(fd, data + at, length) != static_cast<ssize_t>(length)) std::abort();
    const off_t pad = kPads[(pick >> 4) & 3];
    if (pad > static_cast<off_t>(length) && ftruncate(fd, pad) != 0) std::abort();
    close(fd);
    at += length;
  }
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
