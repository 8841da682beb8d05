// fuzz_sys_call: System and Util calls with fuzzed parameters, numbers,
// names and VM memory through sys_dispatch, util_dispatch and every
// sys_common sub-number, and save-name formats. The engine beside them is
// a set of stubs whose frames run out, so no call can spin for ever.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "rows/game_descriptor.h"
#include "assets/cg/cg.h"
#include "saves/savedata.h"
#include "support/sys_call_rig.h"
#include "system/sys.h"
#include "vm/vm.h"
#include "games/vorimel/vorimel.h"

namespace {

const kz3::GameId kGames[] = {kz3::GameId::Vexa, kz3::GameId::Ostrel, kz3::GameId::Tesparole,
                              kz3::GameId::Pallowen, kz3::GameId::Ivra, kz3::GameId::Morivanta2Sp};

struct Rig : kz3::testing::SysCallRig {
  // The vorimel family's rows hand the payload to their handlers as a record.
  kz3::VorimelDriver vorimel;
  Rig() {
    t.asset_load = [](void* ctx, std::string_view name, kz3::LoadedFile* out) {
      return of(ctx).vm->services.open_file(ctx, 0, name, out);
    };
    t.cg_load = [](void*, const kz3::LoadedFile& f, kz3::CgImage** out) {
      if (f.size < 4) return kz3::Error::None;
      auto img = kz3::cg_alloc({}, f.bytes[0] + 1u, f.bytes[1] + 1u);
      if (!img.ok()) return img.error;
      img.value->x = f.bytes[2];
      *out = img.value;
      return kz3::Error::None;
    };
    t.asset_release = [](void*, kz3::CgImage* image) { return kz3::cg_free(image); };
    kz3::VorimelDriverInit init;
    init.services = &t;
    (void)kz3::vorimel_driver_init(vorimel, kz3::DriverKind::Tesparole, {}, init);
    fence_file_data();
  }

  // A table the scripts give in the file-data area (the cursor segments)
  // ends at an entry whose first word is 0xFFFF, else at the area's end,
  // 8 MiB on: each input walking that far cost milliseconds, and the
  // corpus filled with such inputs. Past the bytes an input writes there,
  // 12 bytes of 0xFF every 4 KiB end any such walk within 4 KiB; the last
  // 8 KiB keep none, so the walk's end is still reached from there.
  void fence_file_data() {
    uint64_t from = 1 << 16;
    for (kz3::GameId g : kGames)
      from = std::max<uint64_t>(from, kz3::game_descriptor(g)->layout->file_data_offset + 4096);
    for (uint64_t at = from; at + 8192 + 12 <= kz3::kVmFileDataEnd; at += 4096)
      std::memset(image.data() + at, 0xFF, 12);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig r;
  if (size < 12) return 0;
  // A game module's own System and Util handlers read its own driver
  // record, which this rig does not build (the module's fuzz target drives
  // them): the shared dispatch runs over a copy of the row without them.
  static kz3::GameDescriptor rows[6];
  kz3::GameDescriptor& row = rows[data[0] % 6];
  row = *kz3::game_descriptor(kGames[data[0] % 6]);
  if (!row.vorimel_family) {
    row.sys_system_handler = nullptr;
    row.sys_util_handler = nullptr;
  }
  const kz3::GameDescriptor* d = &row;
  r.use_row(*d);
  r.handle.driver.tag = data[1] & 1 ? static_cast<uint8_t>(d->driver) : data[1] >> 4;
  r.handle.driver.payload = d->vorimel_family ? static_cast<void*>(&r.vorimel) : &r.head;
  r.budget = 64;
  uint32_t n;
  std::memcpy(&n, data + 2, 4);
  const uint8_t mode = data[6];
  // Parameters: count, then kinds and 8 value bytes each.
  kz3::VmParams p;
  p.count = data[7] % 31;
  size_t at = 8;
  for (uint32_t i = 0; i < p.count && i < kz3::kVmParamCount && at + 9 <= size; ++i, at += 9) {
    p.entries[i].kind = data[at] % 3;
    std::memcpy(p.entries[i].value, data + at + 1, 8);
  }
  // The rest lands in the variable areas and the file-data area.
  const uint8_t* rest = data + at;
  const size_t rest_n = size - at;
  std::memset(r.image.data(), 0, 1 << 16);
  std::memcpy(r.image.data() + 128, rest, rest_n < 8192 ? rest_n : 8192);
  std::memcpy(r.image.data() + d->layout->file_data_offset, rest, rest_n < 4096 ? rest_n : 4096);
  r.file.assign(rest, rest + (rest_n < 64 ? rest_n : 64));
  const std::string_view name(reinterpret_cast<const char*>(rest), rest_n < 40 ? rest_n : 40);
  switch (mode % 4) {
    case 0: {
      const std::string_view slot = d->system_names && n < 256 ? d->system_names[n] : name;
      kz3::CallRequest req{mode & 4 ? name : slot, &p, n};
      (void)kz3::sys_dispatch(r.handle, *r.vm, req);
      break;
    }
    case 1: {
      kz3::CallRequest req{name, &p, n};
      (void)kz3::util_dispatch(r.handle, *r.vm, req);
      break;
    }
    case 2: (void)kz3::sys_common(r.t, n, p); break;
    case 3: (void)kz3::_sys_save_name_fmt(r.t, name, n % 128); break;
  }
  r.settle();
  return 0;
}
