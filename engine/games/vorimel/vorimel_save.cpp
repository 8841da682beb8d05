// games/vorimel/vorimel_save.cpp: the save-data System slot of the vorimel family: whole
// saves and loads of the game's image of VM memory, the shared area kept in
// "FLAG00", partial reads and writes and the merges. Loads go through a
// staged read, so VM memory changes only when a whole slot arrived.
#include "games/vorimel/vorimel_private.h"

#include "saves/savedata.h"

namespace kz3 {
namespace {

struct SaveCall {
  VorimelCall& c;
  SaveBackend& b;
  const VorimelSaveAreas& areas;
  VmMemory& m;

  std::span<uint8_t> image() const { return {m.image, static_cast<size_t>(m.size)}; }
};

// The staging bytes of one read, freed through the backend's allocator.
Result<OwnedBytes> stage(SaveBackend& b, size_t n) {
  auto r = OwnedBytes::make(b.allocator, n);
  if (r.ok()) std::memset(r.value.data(), 0, n);
  return r;
}

// Whether a read answered the file's bytes: a whole or short file, not an
// open, seek or read failure of a file that exists.
bool read_usable(const SaveIo& io) { return io.error == Error::None && (!io.found || !io.failed); }

Error restore_shared(SaveCall& s) {
  auto staged = stage(s.b, s.areas.image);
  if (!staged.ok()) return staged.error;
  OwnedBytes& bytes = staged.value;
  // A missing or short "FLAG00" leaves the shared area as the slot had it.
  const SaveIo io = savedata_read(s.b, "FLAG00", bytes.bytes(), 0, s.areas.image);
  if (io.error != Error::None || io.count < s.areas.shared_end) return Error::None;
  if (!vm_mem_fits(s.m, s.areas.shared_begin, s.areas.shared_end - s.areas.shared_begin))
    return Error::OutOfBounds;
  std::memcpy(s.m.image + s.areas.shared_begin, bytes.data() + s.areas.shared_begin,
              s.areas.shared_end - s.areas.shared_begin);
  return Error::None;
}

Error load_vorimel(SaveCall& s, std::string_view name) {
  const uint32_t length = s.areas.image;
  if (!vm_mem_fits(s.m, 0, length)) return Error::OutOfBounds;
  auto staged = stage(s.b, length);
  if (!staged.ok()) return staged.error;
  OwnedBytes& bytes = staged.value;
  const SaveIo io = savedata_read(s.b, name, bytes.bytes(), 0, length);
  if (io.error != Error::None) return io.error;
  if (!io.found) return Error::None;
  // Half a save would mix two games: only a whole image is applied.
  if (io.count != length) return Error::IndeterminateSaveData;
  std::memcpy(s.m.image, bytes.data(), length);
  KZ3_TRY(vm_memory_setup(s.m));
  KZ3_TRY_READ(mes, vorimel_vm_cstring(s.m, 0));
  KZ3_TRY(vm_set_mes_name(*s.c.t.vm, mes));
  KZ3_TRY(restore_shared(s));
  const FlagMaskTable* masks = s.m.masks;
  if (masks && masks->load != kFlagUndefined) {
    KZ3_TRY_READ(flags, vm_sysvar_read(s.m, SysVar::Flags));
    KZ3_TRY(vm_sysvar_write(s.m, SysVar::Flags, static_cast<uint16_t>(flags | masks->load)));
  }
  return Error::None;
}

Error load_slot(SaveCall& s, std::string_view name) {
  // savedata_load_slot answers None for a missing slot too; the shared area
  // is restored only after a slot was applied.
  auto found = s.b.find(*s.b.state, s.b.allocator, name);
  const bool exists = found.ok() && !found.value.empty();
  KZ3_TRY(savedata_load_slot(s.b, name));
  if (!exists) return Error::None;
  return restore_shared(s);
}

Error save(SaveCall& s, std::string_view name) {
  const uint32_t t = s.areas.transient;
  if (t == 0) return savedata_write(s.b, name, s.image(), 0, s.areas.image).error;
  KZ3_TRY_READ(kept, vm_mem_read8(s.m, t));
  KZ3_TRY(vm_mem_write8(s.m, t, 0));
  const SaveIo io = savedata_write(s.b, name, s.image(), 0, s.areas.image);
  s.m.image[t] = kept;
  return io.error;
}

// sirenhal sub-function 2: the variables from 2,176 bytes on, the shared
// area only from a whole file.
Error read_variables_shared(SaveCall& s, std::string_view name) {
  auto staged = stage(s.b, s.areas.image);
  if (!staged.ok()) return staged.error;
  OwnedBytes& bytes = staged.value;
  const SaveIo io = savedata_read(s.b, name, bytes.bytes(), 0, s.areas.image);
  if (!read_usable(io) || !io.found) return Error::None;
  if (!vm_mem_fits(s.m, 0, s.areas.image)) return Error::OutOfBounds;
  if (io.count >= s.areas.variables_end)
    std::memcpy(s.m.image + 128, bytes.data() + 128, s.areas.variables_end - 128);
  if (io.count >= s.areas.image)
    std::memcpy(s.m.image + s.areas.shared_begin, bytes.data() + s.areas.shared_begin,
                s.areas.shared_end - s.areas.shared_begin);
  return Error::None;
}

// The merges read the file first; a file that exists but cannot be read is
// left as it is (the backend's warning is the report).
template <class Merge>
Error merge(SaveCall& s, std::string_view name, Merge&& fn) {
  if (!vm_mem_fits(s.m, 0, s.areas.image)) return Error::OutOfBounds;
  auto staged = stage(s.b, s.areas.image);
  if (!staged.ok()) return staged.error;
  OwnedBytes& bytes = staged.value;
  const SaveIo io = savedata_read(s.b, name, bytes.bytes(), 0, s.areas.image);
  if (!read_usable(io)) return Error::None;
  fn(bytes.data());
  return savedata_write(s.b, name, {bytes.data(), s.areas.image}, 0, s.areas.image).error;
}

}  // namespace

Error vorimel_savedata(VorimelCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  const VorimelFlavor f = c.d.row->flavor;
  const uint32_t last = f == VorimelFlavor::Vorimel ? 10 : 8;
  if (sub > last) return Error::None;
  if (!c.d.save_backend || !c.d.save_backend->memory)
    return sys_missing_route(c.t, "the save backend of the vorimel family is not wired",
                             Error::UnboundOperation);
  KZ3_TRY_READ(number, c.num_as(1, "sys_save_name"));
  KZ3_TRY_READ(formatted, _sys_save_name_fmt(c.t, "FLAG%02u", number));
  char name_buf[8] = {};
  std::memcpy(name_buf, formatted.data(), formatted.size() < 7 ? formatted.size() : 7);
  const std::string_view name(name_buf);
  SaveCall s{c, *c.d.save_backend, c.d.row->save, c.mem()};
  const VorimelSaveAreas& a = s.areas;
  switch (sub) {
    case 0:
      if (f == VorimelFlavor::Vorimel) return load_vorimel(s, name);
      return load_slot(s, name);
    case 1: return save(s, name);
    case 2: {
      if (f == VorimelFlavor::Sirenhal) return read_variables_shared(s, name);
      KZ3_TRY(savedata_read(s.b, name, s.image(), 128, a.variables_end - 128).error);
      return vm_memory_setup(s.m);
    }
    case 3:
      if (f == VorimelFlavor::Sirenhal) {
        return merge(s, name, [&](uint8_t* file) {
          for (uint32_t i = 128; i < a.variables_end; ++i)
            if (s.m.image[i] > file[i]) file[i] = s.m.image[i];
          for (uint32_t i = a.shared_begin; i < a.shared_end; ++i) {
            file[i] |= s.m.image[i];
            s.m.image[i] = file[i];
          }
        });
      }
      return savedata_save_union_var4(s.b, name);
    case 4: return savedata_read(s.b, name, s.image(), a.block, 200).error;
    case 5: return savedata_write(s.b, name, s.image(), a.block, 200).error;
    case 6:
      if (!vm_mem_fits(s.m, 128, a.variables_end - 128)) return Error::OutOfBounds;
      std::memset(s.m.image + 128, 0, a.variables_end - 128);
      return Error::None;
    default: break;
  }
  KZ3_TRY_READ(p2, c.num(2));
  KZ3_TRY_READ(p3, c.num(3));
  if (sub == 9) {
    if (p2 > p3 || p3 >= 2048) return Error::None;
    return savedata_read(s.b, name, s.image(), 128 + p2, uint64_t{p3} - p2 + 1).error;
  }
  // In 64 bits: a range that wraps is not inside the area.
  const uint64_t room = a.image - a.ranged;
  if (uint64_t{p2} + p3 > room) return Error::None;
  const uint32_t at = a.ranged + p2;
  switch (sub) {
    case 7: return savedata_read(s.b, name, s.image(), at, p3).error;
    case 8:
      if (f == VorimelFlavor::Vorimel) {
        return merge(s, name, [&](uint8_t* file) {
          for (uint64_t i = at; i < uint64_t{at} + p3; ++i)
            if (s.m.image[i] != 0) file[i] = s.m.image[i];
        });
      }
      return savedata_write(s.b, name, s.image(), at, p3).error;
    default: return savedata_write(s.b, name, s.image(), at, p3).error;
  }
}

}  // namespace kz3
