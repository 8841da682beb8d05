// vm/vm_memory.cpp: the checked accesses to the VM memory image, the named
// system variables and pointers of the profiles, the flag masks and
// conditions, and the per-game initial values of vm_memory_setup.
#include <cstring>

#include "core/byte_order.h"
#include "vm/vm.h"

namespace kz3 {

Result<uint8_t> vm_mem_read8(const VmMemory& m, uint64_t offset) {
  if (!vm_mem_fits(m, offset, 1)) return Error::OutOfBounds;
  return m.image[offset];
}

// Values are stored low byte first and put together from single bytes, so neither the host's byte
// order nor the alignment of the offset matters: 34 12 reads as 0x1234.
Result<uint16_t> vm_mem_read16(const VmMemory& m, uint64_t offset) {
  if (!vm_mem_fits(m, offset, 2)) return Error::OutOfBounds;
  return static_cast<uint16_t>(m.image[offset] | (m.image[offset + 1] << 8));
}

Result<uint32_t> vm_mem_read32(const VmMemory& m, uint64_t offset) {
  if (!vm_mem_fits(m, offset, 4)) return Error::OutOfBounds;
  const uint8_t* p = m.image + offset;
  // The top byte is converted to unsigned before its shift, because shifting a value of 0x80 or
  // more by 24 would not fit in an int.
  return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) |
         (static_cast<uint32_t>(p[3]) << 24);
}

Error vm_mem_write8(VmMemory& m, uint64_t offset, uint8_t v) {
  if (!vm_mem_fits(m, offset, 1)) return Error::OutOfBounds;
  m.image[offset] = v;
  return Error::None;
}

Error vm_mem_write16(VmMemory& m, uint64_t offset, uint16_t v) {
  if (!vm_mem_fits(m, offset, 2)) return Error::OutOfBounds;
  m.image[offset] = static_cast<uint8_t>(v);
  m.image[offset + 1] = static_cast<uint8_t>(v >> 8);
  return Error::None;
}

// The range test covers all four bytes before the first is stored, so a write at the edge of
// memory fails whole and never leaves half a value.
Error vm_mem_write32(VmMemory& m, uint64_t offset, uint32_t v) {
  if (!vm_mem_fits(m, offset, 4)) return Error::OutOfBounds;
  uint8_t* p = m.image + offset;
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
  return Error::None;
}

// This and the next four functions only compute an offset and check nothing; n = 3 gives the base
// plus 6 here. The range test happens in the vm_mem functions, so the result must not be used on
// the image directly.
uint64_t vm_var16_offset(const VmMemory& m, uint64_t n) {
  return m.layout->var16_base + 2 * n;
}
uint64_t vm_var32_offset(const VmMemory& m, uint64_t n) {
  return m.layout->var32_base + 4 * n;
}
// n is the raw slot number in memory, not a SysVar. Named access goes through vm_sysvar_offset,
// which looks the number up in the profile.
uint64_t vm_sysvar16_raw_offset(const VmMemory& m, uint64_t n) {
  return m.layout->sysvar16_base + 2 * n;
}
uint64_t vm_sysptr32_raw_offset(const VmMemory& m, uint64_t n) {
  return m.layout->sysptr32_base + 4 * n;
}
uint64_t vm_arg32_offset(const VmMemory& m, uint64_t n) {
  return m.layout->arg32_base + 4 * n;
}

namespace {

// A named variable's raw number through the profile; not there: OutOfBounds.
Result<uint64_t> profile_offset(uint8_t n, uint64_t base, uint64_t width) {
  if (n == kProfileNone) return Error::OutOfBounds;
  return base + width * n;
}

template <class T>
Result<T> read_at(const VmMemory& m, Result<uint64_t> at) {
  // A failed lookup is passed on unchanged, so callers can nest the offset call without testing it
  // first.
  if (!at.ok()) return at.error;
  // The width of the access follows from T: two bytes use the 16-bit read, everything else the
  // 32-bit one.
  if constexpr (sizeof(T) == 2) return vm_mem_read16(m, at.value);
  else return vm_mem_read32(m, at.value);
}

template <class T>
Error write_at(VmMemory& m, Result<uint64_t> at, T value) {
  if (!at.ok()) return at.error;
  if constexpr (sizeof(T) == 2) return vm_mem_write16(m, at.value, value);
  else return vm_mem_write32(m, at.value, value);
}

}  // namespace

// The same name can sit in different slots in different profiles, so the profile supplies the
// number and the layout the base. For slot 5 the result is the base plus 10.
Result<uint64_t> vm_sysvar_offset(const VmMemory& m, SysVar v) {
  return profile_offset(m.profile->sysvar[static_cast<size_t>(v)], m.layout->sysvar16_base, 2);
}
Result<uint16_t> vm_sysvar_read(const VmMemory& m, SysVar v) {
  return read_at<uint16_t>(m, vm_sysvar_offset(m, v));
}
Error vm_sysvar_write(VmMemory& m, SysVar v, uint16_t value) {
  return write_at(m, vm_sysvar_offset(m, v), value);
}

Result<uint64_t> vm_sysptr_offset(const VmMemory& m, SysPtr p) {
  return profile_offset(m.profile->sysptr[static_cast<size_t>(p)], m.layout->sysptr32_base, 4);
}
Result<uint32_t> vm_sysptr_read(const VmMemory& m, SysPtr p) {
  return read_at<uint32_t>(m, vm_sysptr_offset(m, p));
}
Error vm_sysptr_write(VmMemory& m, SysPtr p, uint32_t value) {
  return write_at(m, vm_sysptr_offset(m, p), value);
}

// Only the low byte of n selects the mask, so 0x105 tests mask 5. An undefined flag counts as
// true, while vm_flag_set and vm_flag_clear ignore it, so clearing such a flag does not make a
// later test false.
Result<bool> menu_check_condition(const VmMemory& m, uint32_t n) {
  const uint32_t mask = m.masks->masks[n & 0xFF];
  if (mask == kFlagUndefined) return true;
  Result<uint16_t> flags = vm_sysvar_read(m, SysVar::Flags);
  if (!flags.ok()) return flags.error;
  return (flags.value & mask) != 0;
}

Result<bool> vm_flag_test(const VmMemory& m, uint8_t mask_index) {
  return menu_check_condition(m, mask_index);
}

Error vm_flag_set(VmMemory& m, uint8_t mask_index) {
  const uint32_t mask = m.masks->masks[mask_index];
  if (mask == kFlagUndefined) return Error::None;
  Result<uint16_t> flags = vm_sysvar_read(m, SysVar::Flags);
  if (!flags.ok()) return flags.error;
  // A read followed by a write of the whole word, which keeps the other flags as they are.
  return vm_sysvar_write(m, SysVar::Flags, static_cast<uint16_t>(flags.value | mask));
}

Error vm_flag_clear(VmMemory& m, uint8_t mask_index) {
  const uint32_t mask = m.masks->masks[mask_index];
  // Clearing an undefined flag changes nothing (not all 16 bits).
  if (mask == kFlagUndefined) return Error::None;
  Result<uint16_t> flags = vm_sysvar_read(m, SysVar::Flags);
  if (!flags.ok()) return flags.error;
  return vm_sysvar_write(m, SysVar::Flags, static_cast<uint16_t>(flags.value & ~mask));
}

namespace {

// A pointer the profile does not have is not written.
Error setup_pointer(VmMemory& m, SysPtr p, uint32_t value) {
  // Without this test vm_sysptr_write would answer OutOfBounds and the whole setup would stop at a
  // pointer that this game simply lacks.
  if (m.profile->sysptr[static_cast<size_t>(p)] == kProfileNone) return Error::None;
  return vm_sysptr_write(m, p, value);
}

Error setup_write(VmMemory& m, const MemorySetupWrite& w) {
  using T = MemorySetupWrite::Target;
  // The meaning of w.index depends on the target: a plain image offset for Byte, a raw slot number
  // for SysVar16, SysPtr32 and Var16, and a SysPtr value for SysPtrNamed.
  switch (w.target) {
    case T::None: return Error::None;
    case T::Byte: return vm_mem_write8(m, w.index, static_cast<uint8_t>(w.value));
    case T::SysVar16:
      return vm_mem_write16(m, vm_sysvar16_raw_offset(m, w.index),
                            static_cast<uint16_t>(w.value));
    case T::SysPtrNamed: return setup_pointer(m, static_cast<SysPtr>(w.index), w.value);
    case T::SysPtr32: return vm_mem_write32(m, vm_sysptr32_raw_offset(m, w.index), w.value);
    case T::Var16:
      return vm_mem_write16(m, vm_var16_offset(m, w.index), static_cast<uint16_t>(w.value));
  }
  return Error::None;
}

}  // namespace

// Writes the start values in a fixed order in which later steps may replace earlier ones. The
// first error ends the setup and leaves the values written so far in place. With skip set the
// image is not touched at all.
Error vm_memory_setup(VmMemory& m) {
  const MemoryLayout& l = *m.layout;
  const MemorySetup& s = l.setup;
  if (s.skip) return Error::None;
  if (Error e = vm_mem_write32(m, l.sysptr_slot_offset, l.sysvar16_base); e != Error::None)
    return e;
  if (s.clear_memory) {
    if (Error e = setup_pointer(m, SysPtr::Memory, 0); e != Error::None) return e;
  }
  if (s.palette_pointer) {
    if (Error e = setup_pointer(m, SysPtr::Palette, kVmPaletteOffset); e != Error::None)
      return e;
  }
  const struct {
    SysPtr p;
    uint32_t v;
  } common[] = {{SysPtr::FileData, l.file_data_offset},
                {SysPtr::MenuEntryAddresses, kVmMenuEntryAddresses},
                {SysPtr::MenuEntryNumbers, kVmMenuEntryNumbers}};
  for (const auto& c : common)
    if (Error e = setup_pointer(m, c.p, c.v); e != Error::None) return e;
  if (s.set_map_offset) {
    if (Error e = setup_pointer(m, SysPtr::MapOffset, s.map_offset); e != Error::None)
      return e;
  }
  // Runs after the common pointers, so a game's own entries can override them, and before the
  // flags, whose new value is built on what is in memory by then.
  for (const MemorySetupWrite& w : s.other)
    if (Error e = setup_write(m, w); e != Error::None) return e;
  // With flags_keep 0xFFFF and flags_set 0 nothing would change, so the profile then need not have
  // Flags. Otherwise the kept bits are joined with the set ones: 0x00F3 with keep 0xFFF0 and set
  // 0x0004 becomes 0x00F4.
  if (s.flags_keep != 0xFFFF || s.flags_set != 0) {
    Result<uint16_t> flags = vm_sysvar_read(m, SysVar::Flags);
    if (!flags.ok()) return flags.error;
    const uint16_t v = static_cast<uint16_t>((flags.value & s.flags_keep) | s.flags_set);
    if (Error e = vm_sysvar_write(m, SysVar::Flags, v); e != Error::None) return e;
  }
  // Heap is written directly and not through setup_pointer, so a profile without it makes the
  // setup fail.
  if (Error e = vm_sysvar_write(m, SysVar::Heap, static_cast<uint16_t>(l.heap_initial));
      e != Error::None)
    return e;
  // These writes come last, so they can change even the heap value just stored.
  for (const MemorySetupWrite& w : s.after_heap)
    if (Error e = setup_write(m, w); e != Error::None) return e;
  return Error::None;
}

// Counts up to the first zero address, so entries behind a gap are not seen: 5, 9, 0, 7 gives 2. A
// table without a zero gives kVmMenuEntries, which vm_hook_menu_state takes as full.
Result<uint32_t> vm_menu_entry_count(const VmMemory& m) {
  if (!vm_mem_fits(m, kVmMenuEntryAddresses, 4 * kVmMenuEntries)) return Error::OutOfBounds;
  for (uint32_t k = 0; k < kVmMenuEntries; ++k)
    if (load_le32(m.image + kVmMenuEntryAddresses + 4 * k) == 0) return k;
  return kVmMenuEntries;
}

Result<bool> vm_memory_test_game_flag(const VmMemory& m) {
  return vm_flag_test(m, kFlagGame);
}

// The name is the zero-terminated string at the very start of the image. The view points into the
// image, so it changes when the script overwrites those bytes and must not outlive the memory.
Result<std::string_view> vm_script_name(const VmMemory& m) {
  const uint64_t limit = m.size < kVmMemorySize ? m.size : kVmMemorySize;
  if (m.image == nullptr || limit == 0) return Error::OutOfBounds;
  // The search is bounded, so an image without a zero byte gives an error and not a read past its
  // end.
  const void* nul = std::memchr(m.image, 0, limit);
  if (nul == nullptr) return Error::UnterminatedString;
  return std::string_view(reinterpret_cast<const char*>(m.image),
                          static_cast<const uint8_t*>(nul) - m.image);
}

// Callback form for hosts that know only a context pointer: ctx must point to a VmMemory. On an
// error the output is left as it was.
Error vm_platform_test_game_flag(void* ctx, bool* set) {
  const Result<bool> r = vm_memory_test_game_flag(*static_cast<const VmMemory*>(ctx));
  if (!r.ok()) return r.error;
  *set = r.value;
  return Error::None;
}

// Takes the same kind of context as vm_platform_test_game_flag. The view handed out still points
// into the VM image, so a host that keeps the name has to copy it.
Error vm_platform_script_name(void* ctx, std::string_view* name) {
  const Result<std::string_view> r = vm_script_name(*static_cast<const VmMemory*>(ctx));
  if (!r.ok()) return r.error;
  *name = r.value;
  return Error::None;
}

// Ends at the first zero byte or, if there is none, at size, so a completely filled array needs no
// terminator. The view shares the buffer's lifetime.
std::string_view vm_cstr_slice(const void* buffer, size_t size) {
  const char* p = static_cast<const char*>(buffer);
  const void* nul = std::memchr(p, 0, size);
  return std::string_view(p, nul ? static_cast<const char*>(nul) - p : size);
}

}  // namespace kz3
