// games/vexa/vexa_save.cpp: vexa's save files ("FLAGnn", byte images of the
// start of VM memory): whole slots, the variable and flag areas, byte
// ranges, copies between slots, the jewel record and the script name in the
// header. Every read into VM memory applies its whole range or nothing.
#include <cstring>
#include <string_view>

#include "games/vexa/vexa_private.h"
#include "saves/savedata.h"

namespace kz3 {
namespace {

// Moves game state between VM memory and numbered save files. One entry reads the function and
// slot numbers, builds the file name and picks a whole-slot, partial or jewel operation. Slot
// copies and jewel operations go through a zeroed staging buffer, so a failed or short read is
// caught before memory or the destination file changes. Updating a jewel record takes its header
// from the driver's stash, which must have been filled earlier by the stash call.
constexpr uint32_t kHeader = kVexaHeaderBytes;
constexpr uint32_t kJewelFile = 4224;
// Equal to the end of the last jewel range, so a file of this length already holds every byte that
// a load copies.
constexpr uint32_t kJewelMinimum = 2128;
constexpr uint32_t kNameLimit = 64;

// The jewel record inside the first 4,224 bytes: [begin, end) ranges.
struct Range {
  uint32_t begin, end;
};
// Bytes between the ranges are not copied, so a load leaves the VM's current values there.
constexpr Range kJewelRanges[] = {{0, 128}, {146, 147}, {149, 150}, {157, 158},
                                  {178, 218}, {278, 2128}};
// An update takes only the two long ranges from memory; the three single bytes listed above keep
// the file's values.
constexpr Range kJewelUpdated[] = {{178, 218}, {278, 2128}};

// Clearing the buffer means that a short read leaves zeros behind it, not leftover memory.
Result<OwnedBytes> zeroed(Allocator a, size_t n) {
  auto r = OwnedBytes::make(a, n);
  if (r.ok()) std::memset(r.value.data(), 0, n);
  return r;
}

// The bounds check uses the full 64-bit offset and length, and so must come before the offset is
// narrowed to 32 bits.
Error write_vm(SaveBackend& b, VmMemory& m, std::string_view name, uint64_t offset,
               uint64_t length) {
  if (!vm_mem_fits(m, offset, length)) return Error::OutOfBounds;
  return savedata_write(b, name, {m.image, size_t(m.size)}, uint32_t(offset), length).error;
}

// Functions 7 and 8: A + p2 .. A + p3 inclusive, summed in 64 bits.
Error range(VexaCall& c, SaveBackend& b, std::string_view name, bool write) {
  KZ3_TRY_READ(from, c.num_as(2, "vexa_savedata"));
  KZ3_TRY_READ(to, c.num_as(3, "vexa_savedata"));
  VmMemory& m = c.mem();
  if (to < from) return Error::None;
  const uint64_t start = uint64_t(m.layout->flag_area_offset) + from;
  const uint64_t end = uint64_t(m.layout->flag_area_offset) + to;
  // Both ends are inclusive: with the flag area at 100, parameters 3 and 5 select bytes 103 to
  // 105, a length of 3. A reversed range or one that runs past memory does nothing and reports
  // success.
  if (end >= m.size) return Error::None;
  if (write) return write_vm(b, m, name, start, end - start + 1);
  return savedata_read_span(b, name, uint32_t(start), end - start + 1);
}

Error copy_slot(VexaCall& c, SaveBackend& b, std::string_view from) {
  // The first name lives in the table's buffer, which the second format reuses.
  char first[8] = {};
  std::memcpy(first, from.data(), from.size() < 7 ? from.size() : 7);
  const std::string_view source(first, from.size() < 7 ? from.size() : 7);
  KZ3_TRY_READ(number, c.num_as(2, "sys_save_name"));
  KZ3_TRY_READ(to, _sys_save_name_fmt(c.t, "FLAG%02u", number));
  const uint32_t length = c.mem().layout->save_length;
  auto staged = zeroed(b.allocator, length);
  if (!staged.ok()) return staged.error;
  OwnedBytes& bytes = staged.value;
  const SaveIo io = savedata_read(b, source, bytes.bytes(), 0, length);
  if (io.error != Error::None) return io.error;
  // A missing, failed or incomplete source ends the copy quietly, with the destination not
  // written.
  if (!io.found || io.failed || io.count != length) return Error::None;
  return savedata_write(b, to, bytes.bytes(), 0, length).error;
}

Error jewel_load(VexaCall& c, SaveBackend& b, std::string_view name) {
  VmMemory& m = c.mem();
  auto staged = zeroed(b.allocator, kJewelFile);
  if (!staged.ok()) return staged.error;
  OwnedBytes& bytes = staged.value;
  const SaveIo io = savedata_read(b, name, bytes.bytes(), 0, kJewelFile);
  if (io.error != Error::None) return io.error;
  // Unlike the update, which needs all 4,224 bytes, a load accepts any file that covers the last
  // jewel range.
  if (!io.found || io.failed || io.count < kJewelMinimum) return Error::IndeterminateJewelData;
  if (m.size < kJewelFile) return Error::OutOfBounds;
  for (const Range& r : kJewelRanges)
    std::memcpy(m.image + r.begin, bytes.data() + r.begin, r.end - r.begin);
  KZ3_TRY(vm_memory_setup(m));
  // The script name is read from the start of the memory just restored, and its terminator must
  // lie within the first 4,224 bytes.
  const auto* nul = static_cast<const uint8_t*>(std::memchr(m.image, 0, kJewelFile));
  if (!nul) return Error::UnterminatedString;
  const std::string_view mes(reinterpret_cast<const char*>(m.image), size_t(nul - m.image));
  if (!b.set_mes) return sys_missing_route(c.t, "the next-script hook is not wired",
                                           Error::UnboundOperation);
  KZ3_TRY(b.set_mes(b.diag_context, b.mes_hook, mes));
  // The interrupt flag is raised last, so it is set only after the hook has accepted the next
  // script.
  return vm_flag_set(m, kFlagInterrupt);
}

Error jewel_update(VexaCall& c, SaveBackend& b, std::string_view name) {
  VmMemory& m = c.mem();
  if (m.size < kJewelFile) return Error::OutOfBounds;
  auto staged = zeroed(b.allocator, kJewelFile);
  if (!staged.ok()) return staged.error;
  OwnedBytes& bytes = staged.value;
  const SaveIo io = savedata_read(b, name, bytes.bytes(), 0, kJewelFile);
  if (io.error != Error::None) return io.error;
  if (!io.found || io.failed || io.count != kJewelFile) return Error::None;
  // The header comes from the stash, not from current VM memory, which may have changed since the
  // stash was made.
  std::memcpy(bytes.data(), c.d.header_stash, kHeader);
  for (const Range& r : kJewelUpdated)
    std::memcpy(bytes.data() + r.begin, m.image + r.begin, r.end - r.begin);
  return savedata_write(b, name, bytes.bytes(), 0, kJewelFile).error;
}

Error write_name(VexaCall& c, SaveBackend& b, std::string_view name) {
  KZ3_TRY_READ(text, c.str(2));
  // The extra zeroed byte guarantees a terminator: a 70-character name is cut to 64 and written as
  // 65 bytes.
  uint8_t bytes[kNameLimit + 1] = {};
  const size_t n = text.size() < kNameLimit ? text.size() : kNameLimit;
  std::memcpy(bytes, text.data(), n);
  return savedata_write(b, name, {bytes, n + 1}, 0, n + 1).error;
}

}  // namespace

Error vexa_savedata(VexaCall& c) {
  KZ3_TRY_READ(n, c.num(0));
  // Because the report is asked to fail, an unsupported function number ends in an error even when
  // the hook answers zero.
  if (n == 10 || n > 13) return c.report(kVexaDiagSavedata, n, true);
  if (!c.d.saves)
    return sys_missing_route(c.t, "vexa's save backend is not wired", Error::UnboundOperation);
  SaveBackend& b = *c.d.saves;
  KZ3_TRY_READ(number, c.num_as(1, "sys_save_name"));
  KZ3_TRY_READ(name, _sys_save_name_fmt(c.t, "FLAG%02u", number));
  VmMemory& m = c.mem();
  const uint32_t length = m.layout->save_length;
  const uint32_t area = m.layout->flag_area_offset;
  switch (n) {
    case 0: return savedata_load_slot(b, name);
    case 1: return write_vm(b, m, name, 0, length);
    case 2:
      // Guards the unsigned subtraction below, which would wrap to a huge length if the save were
      // shorter than the header.
      if (length < kHeader) return Error::None;
      KZ3_TRY(savedata_read_span(b, name, kHeader, length - kHeader));
      return vm_memory_setup(m);
    case 3:
      if (length < kHeader) return Error::None;
      return write_vm(b, m, name, kHeader, length - kHeader);
    case 4: return savedata_read_span(b, name, kHeader, kJewelFile - kHeader);
    case 5: return write_vm(b, m, name, area, m.layout->flag_area_size);
    case 6: return savedata_save_union_var4(b, name);
    case 7: return range(c, b, name, false);
    case 8: return range(c, b, name, true);
    case 9: return copy_slot(c, b, name);
    case 11: return jewel_load(c, b, name);
    case 12: return jewel_update(c, b, name);
    // Only function 13 gets here, since 10 and anything above 13 were turned away at the top.
    default: return write_name(c, b, name);
  }
}

// Copies the header out of VM memory for a later jewel update, replacing any earlier stash.
Error vexa_stash_name(VexaDriver& d) {
  if (!d.services || !d.services->vm || !d.services->vm->memory)
    return Error::IncompatibleDriverState;
  VmMemory& m = *d.services->vm->memory;
  if (m.size < kHeader) return Error::OutOfBounds;
  std::memcpy(d.header_stash, m.image, kHeader);
  return Error::None;
}

}  // namespace kz3
