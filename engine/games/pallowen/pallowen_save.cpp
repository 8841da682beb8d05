// games/pallowen/pallowen_save.cpp: pallowen's save files ("FLAG%u", images of
// VM memory bytes 0..3735 at the same offsets) and the load and save
// statements with the flag merge.
#include <cstring>

#include "games/pallowen/pallowen_private.h"
#include "saves/savedata.h"

namespace kz3 {
namespace {

// Moves spans of the VM memory image to and from numbered save files, a byte having the same
// offset in both. Both statements call ready() first, then take a mode from parameter 0, the file
// number from parameter 1 and, in mode 4, a variable number from parameter 2. Loads end in
// read_span and saves in write_span, mode 3 saves passing through merge on the way. A save changes
// live memory for a moment, since one variable is zeroed around the write.
constexpr uint32_t kImage = 3736;
constexpr uint32_t kFlags = 1136;      // flag bytes 1136..3635, then 100 bytes
constexpr uint32_t kTail = 3636;
constexpr uint32_t kVar16 = 136;
constexpr uint32_t kSavedVar = 116;    // saved as 0, written back afterwards

// Holds references only and mem() checks no pointer, so build it after ready() has succeeded.
struct Io {
  PallowenDriver& d;
  EngineServiceTable& t;
  VmParams& p;
  std::string_view name;
  VmMemory& mem() const { return *t.vm->memory; }
};

Result<std::string_view> file_name(const Io& io) {
  KZ3_TRY_READ(n, pallowen_param_number(io.d, io.p, 1, "kzw_save_name"));
  return _sys_save_name_fmt(io.t, "FLAG%u", n);
}

// The offset of 16-bit variable m (parameter 2); OutOfBounds from 500 on,
// before any file is touched.
Result<uint32_t> variable_offset(const Io& io) {
  // Without a parameter 2 the statement works on variable 0.
  uint32_t m = 0;
  if (io.p.count > 2) {
    KZ3_TRY_READ(v, pallowen_param_number(io.d, io.p, 2, io.name));
    m = v;
  }
  // Variable 499 gives 136 + 998 = 1134, the last two bytes before the flags at 1136.
  if (m >= 500) return Error::OutOfBounds;
  return kVar16 + 2 * m;
}

// Reads [offset, offset + length) of the file into VM memory: all of it or
// nothing (a short file answers InvalidIoCount and leaves memory alone; a
// missing one reads nothing).
Error read_span(const Io& io, std::string_view file, uint32_t offset, uint32_t length) {
  VmMemory& m = io.mem();
  if (!vm_mem_fits(m, offset, length)) return Error::OutOfBounds;
  uint8_t stage[kImage];
  const SaveIo r = savedata_read(*io.d.save, file, {stage, kImage}, offset, length);
  if (r.error != Error::None) return r.error;
  if (!r.found) return Error::None;
  if (r.count != length) return Error::InvalidIoCount;
  std::memcpy(m.image + offset, stage + offset, length);
  return Error::None;
}

// `image` is the start of a whole kImage buffer, not of the span; the offset applies to buffer and
// file alike.
Error write_span(const Io& io, std::string_view file, const uint8_t* image, uint32_t offset,
                 uint32_t length) {
  const SaveIo w = savedata_write(*io.d.save, file, {image, kImage}, offset, length);
  if (w.error != Error::None) return w.error;
  if (w.failed || w.count != length) return Error::InvalidIoCount;
  return Error::None;
}

// Combines the file's flags with those in memory and writes the result to the file only; memory
// stays as it was. The file must already hold the full 2600 bytes from 1136 on.
Error merge(const Io& io, std::string_view file) {
  VmMemory& m = io.mem();
  uint8_t scratch[kImage] = {};
  const SaveIo r = savedata_read(*io.d.save, file, {scratch, kImage}, kFlags, kImage - kFlags);
  if (r.error != Error::None) return r.error;
  if (!r.found || r.count < kImage - kFlags) return Error::IndeterminateSaveInput;
  for (uint32_t i = 0; i < kTail - kFlags; ++i) {
    uint8_t& f = scratch[kFlags + i];
    const uint8_t v = m.image[kFlags + i];
    // These 50 bytes (image offsets 2486..2535) are merged as single bits, so a bit set on either
    // side stays set.
    if (i >= 1350 && i <= 1399) {
      f |= v;
    } else {
      // Elsewhere a byte holds two 4-bit values and the larger of each wins: 0x3A in the file and
      // 0x95 in memory give 0x9A.
      const uint8_t hi = (f >> 4) > (v >> 4) ? f & 0xF0 : v & 0xF0;
      const uint8_t lo = (f & 0x0F) > (v & 0x0F) ? f & 0x0F : v & 0x0F;
      f = static_cast<uint8_t>(hi | lo);
    }
  }
  // The last 100 bytes are not merged: memory's replace the file's.
  std::memcpy(scratch + kTail, m.image + kTail, kImage - kTail);
  return write_span(io, file, scratch, kFlags, kImage - kFlags);
}

Error ready(PallowenDriver& d) {
  KZ3_TRY_READ(t, sys_call_services(d.services));
  if (!d.save) return pallowen_missing(d, "the save backend is not wired");
  if (!vm_mem_fits(*t->vm->memory, 0, kImage)) return Error::OutOfBounds;
  return Error::None;
}

}  // namespace

Error pallowen_stmt_load(PallowenDriver& d, VmParams& p) {
  KZ3_TRY(ready(d));
  const Io io{d, *d.services, p, "stmt_load"};
  KZ3_TRY_READ(f, pallowen_param_number(d, p, 0, io.name));
  switch (f) {
    case 0: {
      KZ3_TRY_READ(file, file_name(io));
      KZ3_TRY(read_span(io, file, 0, kImage));
      // Also runs when the file was missing, then with the name bytes already in memory.
      vm_stmt_set_mes_name(*d.services->vm, vm_cstr_slice(io.mem().image, 32));
      return Error::None;
    }
    case 2: {
      KZ3_TRY_READ(file, file_name(io));
      return read_span(io, file, kFlags, kImage - kFlags);
    }
    case 3: {
      KZ3_TRY_READ(file, file_name(io));
      // Bytes 32..135, between the name and the first 16-bit variable.
      return read_span(io, file, 32, 104);
    }
    case 4: {
      KZ3_TRY_READ(file, file_name(io));
      KZ3_TRY_READ(at, variable_offset(io));
      return read_span(io, file, at, 2);
    }
    default: return pallowen_report(d, 245, {f}, true);
  }
}

Error pallowen_stmt_save(PallowenDriver& d, VmParams& p) {
  KZ3_TRY(ready(d));
  const Io io{d, *d.services, p, "stmt_save"};
  KZ3_TRY_READ(f, pallowen_param_number(d, p, 0, io.name));
  // Refused before the file name is built or memory changed.
  if (f == 1 || f == 2 || f > 4) return pallowen_report(d, 246, {f}, true);
  KZ3_TRY_READ(file, file_name(io));
  uint32_t at = 0;
  if (f == 4) {
    KZ3_TRY_READ(v, variable_offset(io));
    at = v;
  }
  VmMemory& m = io.mem();
  const uint64_t var = vm_var16_offset(m, kSavedVar);
  KZ3_TRY_READ(kept, vm_mem_read16(m, var));
  // From here to the restore nothing may return early, or the variable would stay 0; hence the
  // parameters are read above and the result is kept in `e`.
  KZ3_TRY(vm_mem_write16(m, var, 0));
  Error e = Error::None;
  switch (f) {
    case 0: e = write_span(io, file, m.image, 0, kImage); break;
    case 3: e = merge(io, file); break;
    default: e = write_span(io, file, m.image, at, 2); break;
  }
  // The variable comes back whatever the write did.
  const Error restored = vm_mem_write16(m, var, kept);
  return e != Error::None ? e : restored;
}

}  // namespace kz3
