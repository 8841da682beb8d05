// games/selvarinth/selvarinth_save.cpp: selvarinth's save-data slot: whole
// slots, the var4 area, the 800 bytes after the first system pointers, the
// letter variables and the game-wide flags kept in FLAG00.
#include <cstring>

#include "games/selvarinth/selvarinth_private.h"
#include "saves/savedata.h"

namespace kz3 {
namespace selvarinth_detail {
namespace {

constexpr uint32_t kVar4At = 128, kVar4Length = 4096;
constexpr uint32_t kPointerBlockAt = 4436 + 44, kPointerBlockLength = 800;
constexpr uint32_t kFlagsFirst = 2129, kFlagsLast = 3627;

Error write_span(SaveBackend& b, std::string_view name, VmMemory& m, uint32_t at,
                 uint32_t length) {
  if (!vm_mem_fits(m, at, length)) return Error::OutOfBounds;
  return savedata_write(b, name, {m.image, static_cast<size_t>(m.size)}, at, length).error;
}

// Sub-function 9: the game-wide flags set in memory go into FLAG00; the
// file keeps the ones memory has clear.
Error store_flags(Call& c, SaveBackend& b) {
  KZ3_TRY_READ(name, _sys_save_name_fmt(c.t, "FLAG%02u", 0));
  VmMemory& m = c.mem();
  if (!vm_mem_fits(m, 0, kVar4At + kVar4Length)) return Error::OutOfBounds;
  uint8_t buffer[kVar4At + kVar4Length] = {};
  const SaveIo io = savedata_read(b, name, buffer, kVar4At, kVar4Length);
  if (io.error != Error::None) return io.error;
  if (io.count < kVar4Length) return Error::IndeterminateSavedFlags;
  for (uint32_t i = kFlagsFirst; i <= kFlagsLast; ++i)
    if (m.image[i] != 0) buffer[i] = m.image[i];
  return savedata_write(b, name, buffer, kVar4At, kVar4Length).error;
}

}  // namespace

Error savedata(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  if (sub > 10) return c.fail(kSaveDataKind, {sub});
  if (!c.d.saves)
    return sys_missing_route(c.t, "selvarinth's save backend is not wired",
                             Error::UnboundOperation);
  SaveBackend& b = *c.d.saves;
  VmMemory& m = c.mem();
  switch (sub) {
    case 6:
      if (!vm_mem_fits(m, 0, kVar4At + kVar4Length)) return Error::OutOfBounds;
      std::memset(m.image + kVar4At, 0, kVar4Length);
      return Error::None;
    case 8: return sys_load_flag_file(c.t, b);
    case 9: return store_flags(c, b);
    default: break;
  }
  KZ3_TRY_READ(number, c.num_as(1, "sys_save_name"));
  KZ3_TRY_READ(name, _sys_save_name_fmt(c.t, "FLAG%02u", number));
  switch (sub) {
    case 0: return savedata_load_slot(b, name);
    case 1: return write_span(b, name, m, 0, m.layout->save_length);
    case 2:
      // The whole area or nothing: a short file leaves VM memory as it was.
      KZ3_TRY(savedata_read_span(b, name, kVar4At, kVar4Length));
      return vm_memory_setup(m);
    case 3: return savedata_save_union_var4(b, name);
    case 4: return savedata_read_span(b, name, kPointerBlockAt, kPointerBlockLength);
    case 5: return write_span(b, name, m, kPointerBlockAt, kPointerBlockLength);
    case 7: {
      KZ3_TRY_READ(letters, c.str(2));
      return savedata_load_variables(b, name, letters);
    }
    default: return write_span(b, name, m, kVar4At, kVar4Length);
  }
}

}  // namespace selvarinth_detail
}  // namespace kz3
