// fuzz_save_file: fuzzer bytes as a FLAG file in a real save folder, read
// back through every read path of the save files (byte ranges, whole slots,
// letter variables, the flag-byte union, FLAG00's shared flags) with fuzzed
// names, offsets and letters. No path may crash, and a short slot must
// leave VM memory as it was.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rows/game_descriptor.h"
#include "platform/platform_context.h"
#include "saves/savedata.h"
#include "support/save_folder_rig.h"
#include "vm/vm.h"
#include "fuzz_reuse.h"

namespace {

// Writes the input from its ninth byte on to a file in the save folder, then runs the save calls
// over it against one static World that lasts across inputs. The first eight bytes choose the game
// descriptor, name, offset and letters. The range read may change the image, so the snapshot is
// taken after it and just before the slot load it judges. The other results are discarded.
struct World {
  std::vector<uint8_t> image = std::vector<uint8_t>(kz3::kVmMemorySize);
  kz3::VmMemory memory;
  std::unique_ptr<kz3::GameVmState> vm = std::make_unique<kz3::GameVmState>();
  kz3::EngineServiceTable services;
  kz3::testing::SaveFolderRig saves{&memory, kz3::fuzz::temp_template("save").c_str()};
  // This and fd are initialised from saves, so they must stay declared after it.
  kz3::SaveBackend& backend = saves.backend;
  int fd = saves.fd;
  World() {
    saves.state.ops = kz3::fuzz::replace_ops_without_sync();
    memory.image = image.data();
    memory.size = image.size();
    vm->memory = &memory;
    vm->services.text_command_execute = [](void*, kz3::GameVmState&, const kz3::HostRequest&) {
      return kz3::Error::ExitRequested;
    };
    services.vm = vm.get();
  }
};

const kz3::GameId kGames[] = {kz3::GameId::Vexa, kz3::GameId::Pallowen,
                              kz3::GameId::Morivanta2Sp, kz3::GameId::Tavernoki};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World w;
  if (size < 8) return 0;
  const kz3::GameDescriptor* d = kz3::game_descriptor(kGames[data[0] % 4]);
  if (!d || !d->layout) return 0;
  w.memory.layout = d->layout;
  w.memory.profile = d->profile;
  w.memory.masks = d->flag_masks;
  w.vm->descriptor = d;
  // Masking the top byte limits the offset to 0x7FFFFF; bytes 01 02 83 give 0x030201.
  const uint32_t offset = data[1] | data[2] << 8 | (data[3] & 0x7F) << 16;
  const char names[4][8] = {"FLAG00", "flag01", "FLAG%u", "../x"};
  const char* name = names[data[4] % 4];
  char letters[4] = {static_cast<char>(data[5]), static_cast<char>(data[6]),
                     static_cast<char>(data[7]), 0};
  const uint8_t* file = data + 8;
  const size_t file_size = size - 8;
  // The name that climbs out of the folder is written as plain x inside it, while the save calls
  // below still receive it unchanged.
  const int f = openat(w.fd, name[0] == '.' ? "x" : name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (f >= 0) {
    // A failed write is ignored, as the calls below can then run on an empty file.
    if (write(f, file, file_size) < 0) {}
    close(f);
  }
  std::memset(w.image.data(), 0, 1 << 16);
  (void)kz3::savedata_read(w.backend, name, w.image, offset, data[5] * 97u);
  static std::vector<uint8_t> before(1 << 16);
  std::memcpy(before.data(), w.image.data(), before.size());
  // Memory is compared only when the load reports indeterminate data, and only over the first
  // 65536 bytes.
  const kz3::Error slot = kz3::savedata_load_slot(w.backend, name);
  if (slot == kz3::Error::IndeterminateSaveData &&
      std::memcmp(before.data(), w.image.data(), before.size()) != 0)
    __builtin_trap();
  (void)kz3::savedata_load_variables(w.backend, name, letters);
  (void)kz3::sys_load_flag_file(w.services, w.backend);
  (void)kz3::savedata_save_union_var4(w.backend, name);
  char out[7];
  (void)kz3::save_name_format({reinterpret_cast<const char*>(file), file_size < 24 ? file_size : 24},
                              data[6], out);
  return 0;
}
