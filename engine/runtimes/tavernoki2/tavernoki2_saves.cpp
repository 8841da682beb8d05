// runtimes/tavernoki2/tavernoki2_saves.cpp: what moves between files and VM
// memory: the FLAG save files (the first 4,096 bytes of the image), the
// data files of System 7 in the arena, the images of System 8, the string
// parameters, and the one file writer, which replaces the file atomically
// so that a failed write leaves the old file as it was.
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "runtimes/tavernoki2/tavernoki2.h"

namespace kz3 {
namespace {

// Byte ranges of the save image, each with an end that is not included: 2,048 bytes of flags from
// 128, 200 bytes from 2434, and the slice area, whose 2634 + 1462 gives exactly 4096, the end of
// the image.
constexpr uint32_t kFlagsBlock = 128;
constexpr uint32_t kFlagsBlockEnd = 2176;
constexpr uint32_t kSecondBlock = 2434;
constexpr uint32_t kSecondBlockEnd = 2634;
constexpr uint32_t kSliceArea = 2634;
constexpr uint64_t kSliceLength = 1462;

// A parameter that was passed must be a number. One that was not passed is no error: its value
// comes from the VM's parameter slot, or is 0 beyond the last slot.
Result<uint32_t> save_num(const Tavernoki2Machine& m, const VmParams& p, uint32_t i) {
  if (p.count > i && p.entries[i].kind != kParamNumber)
    return Error::InvalidTavernoki2NumericParameter;
  return i < kCoreParamSlots ? m.vm.params[i].number : 0u;
}

// The fixed fields of a restored image.
void restore_fixed(uint8_t* image, bool flag) {
  // The bytes from a save can carry other values for these fields, so they are set again to this
  // engine's own addresses and starting values.
  store_le32(image + kT2SysPtrSlot, kT2SysVar16);
  store_le16(image + kT2Heap, kT2HeapInitial);
  store_le32(image + kT2SysPtr32, 0);
  store_le32(image + kT2FileData, kTavernoki2ArenaBase);
  store_le32(image + kT2MenuAddresses, kVmMenuEntryAddresses);
  store_le32(image + kT2MenuNumbers, kVmMenuEntryNumbers);
  store_le32(image + 2426, 0);
  // Only the full restore asks for bit 0x10; the other flag bits stay as loaded.
  if (flag) store_le16(image + kT2Flags, static_cast<uint16_t>(load_le16(image + kT2Flags) | 0x10));
}

// With a save directory set, only that directory is searched, with no fallback to the game's
// files. The exact size check lets the callers index the buffer up to its end without further
// tests.
Result<OwnedBytes> read_save(Tavernoki2Machine& m, std::string_view name) {
  OwnedBytes bytes;
  if (m.save_dir_set) {
    Result<OwnedBytes> r = file_read_at(m.resource_allocator, m.save_dir, name,
                                        static_cast<size_t>(kTavernoki2SaveFileLimit));
    if (!r.ok()) return r.error;
    bytes = std::move(r.value);
  } else {
    Tavernoki2Found f = tavernoki2_find_file(m.files, name);
    if (f.error != Error::None) return f.error;
    if (!f.found) return Error::MissingTavernoki2Save;
    bytes = std::move(f.bytes);
  }
  if (bytes.size() != kTavernoki2SaveBytes) return Error::InvalidTavernoki2SaveSize;
  return bytes;
}

}  // namespace

Result<std::string_view> tavernoki2_slot_name(const VmParams& p, uint32_t n) {
  return vm_string_param(p, n);
}

// Both kinds of slash are refused, so a name given by a script can't lead into another directory.
// The target is the same choice read_save makes: the save directory if there is one, otherwise the
// game's.
Error tavernoki2_write_file(Tavernoki2Machine& m, std::string_view name,
                            std::span<const uint8_t> bytes) {
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return Error::UnsupportedTavernoki2AssetPath;
  const int dir = m.save_dir_set ? m.save_dir : m.files.game_dir;
  ReplaceFailure why;
  return file_replace(dir, name, bytes, 0666, ReplacePolicy::Replace, &why, m.replace_ops);
}

// The name sits at the start of the image and its zero must come within the first 128 bytes,
// before the flags begin, so it has at most 127 characters. The view points into the image passed
// in and is valid only as long as those bytes are.
Result<std::string_view> tavernoki2_save_mes_name(std::span<const uint8_t> image) {
  const size_t n = image.size() < 128 ? image.size() : 128;
  const void* nul = std::memchr(image.data(), 0, n);
  if (!nul) return Error::UnterminatedTavernoki2MesName;
  return std::string_view(reinterpret_cast<const char*>(image.data()),
                          static_cast<const uint8_t*>(nul) - image.data());
}

// A missing file, or one that would run past the arena, is reported as a VM event, and the answer
// of the diagnostic call decides whether the script fails. Other load errors are returned
// directly.
Error tavernoki2_load_data_file(Tavernoki2Machine& m, std::string_view name, uint32_t offset) {
  Tavernoki2Resource r = tavernoki2_load_resource(m, 1, name);
  if (r.error == Error::MissingTavernoki2File) {
    Tavernoki2VmEvent e;
    e.kind = 11;
    e.name = name;
    return tavernoki2_vm_diagnostic(m, e);
  }
  if (r.error != Error::None) return r.error;
  Error result = Error::None;
  if (r.bytes.size() > 0xFFFFFFFFull) {
    result = Error::AssetTooLarge;
  } else if (uint64_t{offset} + r.bytes.size() > kTavernoki2ArenaSize) {
    Tavernoki2VmEvent e;
    e.kind = 12;
    e.name = name;
    result = tavernoki2_vm_diagnostic(m, e);
  } else {
    LoadedFile f;
    f.name = name;
    f.bytes = r.bytes.data();
    f.size = r.bytes.size();
    f.found = 1;
    result = vm_core_copy_to_memory(m.vm, f, offset);
  }
  // The resource is freed whether or not the copy worked, and an error in freeing it hides the
  // copy's own.
  const Error freed = tavernoki2_free_resource(m, r);
  return freed != Error::None ? freed : result;
}

// Operation 6 clears the flags, 1 writes a new save, and the rest start by reading the slot's
// file. Numbers above 8 do nothing and succeed. Operation and slot are both read first, so a slot
// of the wrong kind fails even where it isn't used.
Error tavernoki2_system_save(Tavernoki2Machine& m, const VmParams& p) {
  KZ3_TRY_READ(op, save_num(m, p, 0));
  KZ3_TRY_READ(slot, save_num(m, p, 1));
  if (op > 8) return Error::None;
  uint8_t* image = m.vm_image;
  if (op == 6) {
    std::memset(image + kFlagsBlock, 0, kFlagsBlockEnd - kFlagsBlock);
    return Error::None;
  }
  char name[16];
  // The largest slot gives "FLAG4294967295", 14 characters and the zero, which fits in the 16
  // bytes.
  const int len = std::snprintf(name, sizeof name, "FLAG%u", static_cast<unsigned>(slot));
  const std::string_view file(name, static_cast<size_t>(len));
  // Writing comes before the read, so this operation can create a slot. Operations 3, 5 and 8
  // change a part of an existing file and write all of it back, so they fail if the file is absent
  // or has the wrong size.
  if (op == 1) return tavernoki2_write_file(m, file, {image, kTavernoki2SaveBytes});
  Result<OwnedBytes> read = read_save(m, file);
  if (!read.ok()) return read.error;
  OwnedBytes buf = std::move(read.value);
  uint8_t* b = buf.data();
  switch (op) {
    case 0: {
      // The name is checked while the data is still in the buffer, so a save with an unterminated
      // name leaves the running image as it was.
      KZ3_TRY_READ(mes, tavernoki2_save_mes_name(buf.bytes()));
      (void)mes;
      std::memcpy(image, b, kTavernoki2SaveBytes);
      const std::string_view stored(reinterpret_cast<const char*>(image), mes.size());
      KZ3_TRY(tavernoki2_mes_load(m, stored));
      restore_fixed(image, true);
      Tavernoki2TraceEvent e;
      e.kind = 7;
      return m.host_callbacks.trace_event(*m.host_callbacks.context, e);
    }
    case 2:
      std::memcpy(image + kFlagsBlock, b + kFlagsBlock, kFlagsBlockEnd - kFlagsBlock);
      restore_fixed(image, false);
      return Error::None;
    case 3:
      // The flags are merged, so the file only gains bits: 0x05 in the file and 0x12 in the image
      // give 0x17. The image itself isn't changed.
      for (uint32_t i = kFlagsBlock; i < kFlagsBlockEnd; ++i) b[i] |= image[i];
      return tavernoki2_write_file(m, file, buf.bytes());
    case 4:
      std::memcpy(image + kSecondBlock, b + kSecondBlock, kSecondBlockEnd - kSecondBlock);
      return Error::None;
    case 5:
      std::memcpy(b + kSecondBlock, image + kSecondBlock, kSecondBlockEnd - kSecondBlock);
      return tavernoki2_write_file(m, file, buf.bytes());
    default: {  // 7 and 8: a slice of the last area
      KZ3_TRY_READ(start, save_num(m, p, 2));
      KZ3_TRY_READ(length, save_num(m, p, 3));
      // The end wraps at 32 bits: a range that wraps copies nothing.
      const uint32_t end = start + length;
      if (end > start) {
        // Since end is above start here, this one test bounds both. Start 1460 with length 2 ends
        // at 1462 and is allowed; it reaches byte 4095, the last of the image.
        if (end > kSliceLength) return Error::Tavernoki2SaveSliceOutOfBounds;
        if (op == 7)
          std::memcpy(image + kSliceArea + start, b + kSliceArea + start, end - start);
        else
          std::memcpy(b + kSliceArea + start, image + kSliceArea + start, end - start);
      }
      // The file is written back even when the range was empty.
      if (op == 8) return tavernoki2_write_file(m, file, buf.bytes());
      return Error::None;
    }
  }
}

Error tavernoki2_system_data(Tavernoki2Machine& m, const VmParams& p) {
  KZ3_TRY_READ(op, save_num(m, p, 0));
  if (op > 1) return Error::None;
  KZ3_TRY_READ(name, tavernoki2_slot_name(p, 1));
  KZ3_TRY_READ(offset, save_num(m, p, 2));
  if (op == 0) return tavernoki2_load_data_file(m, name, offset);
  KZ3_TRY_READ(length, save_num(m, p, 3));
  const Tavernoki2MemoryView& v = m.view;
  // The length is compared with what is left after the offset, so no sum can overflow.
  if (offset > v.arena_size || length > v.arena_size - offset)
    return Error::Tavernoki2FileOutsideArena;
  return tavernoki2_write_file(m, name, {v.arena + offset, length});
}

Error tavernoki2_system_image(Tavernoki2Machine& m, const VmParams& p) {
  KZ3_TRY_READ(name, tavernoki2_slot_name(p, 0));
  Tavernoki2MemoryView& v = m.view;
  // Done before the file is looked up, so the sequences are changed even if the image can't be
  // loaded.
  for (Tavernoki2AnimSequence& q : v.sequences) q.state = 255;
  Tavernoki2Found f = m.archives.bg_archive
                          ? tavernoki2_archive_find(m.archives, kT2ArcBg, name, false)
                          : tavernoki2_find_file(m.files, name);
  if (f.error != Error::None) return f.error;
  if (!f.found || f.bytes.size() == 0) return Error::MissingTavernoki2File;
  const uint64_t size = f.bytes.size();
  const uint64_t cg = load_le32(m.vm_image + kT2CgOffset);
  if (cg > v.arena_size || size > v.arena_size - cg) return Error::Tavernoki2FileOutsideArena;
  // The undecoded file goes into the arena and the decoder reads it from there, so the script
  // finds the file's bytes at that offset afterwards.
  std::memcpy(v.arena + cg, f.bytes.data(), size);
  const uint16_t dst = load_le16(m.vm_image + t2_sysvar(T2SysVar::DstSurface));
  if (dst >= kTavernoki2Surfaces) return Error::InvalidTavernoki2Surface;
  Tavernoki2Surface& s = m.display.surfaces[dst];
  const Tavernoki2Gp8Result r = tavernoki2_gp8_decode(m.display.allocator, m.gp8_ring, s, {v.arena + cg, size}, 0, false);
  if (r.error != Error::None) return r.error;
  const uint16_t* rect = s.last_image;
  KZ3_TRY(vm_mem_write16(m.memory, t2_sysvar(T2SysVar::CgX), rect[0]));
  KZ3_TRY(vm_mem_write16(m.memory, t2_sysvar(T2SysVar::CgY), rect[1]));
  KZ3_TRY(vm_mem_write16(m.memory, t2_sysvar(T2SysVar::CgW), rect[2]));
  KZ3_TRY(vm_mem_write16(m.memory, t2_sysvar(T2SysVar::CgH), rect[3]));
  // Surface 0 is the one that gets presented, so only there is the rectangle held to the screen
  // and shown at once. X and y are tested first, which keeps the subtractions from going below
  // zero.
  if (dst == 0) {
    const uint32_t x = rect[0], y = rect[1], w = rect[2], h = rect[3];
    if (x > kTavernoki2ScreenWidth || y > kTavernoki2ScreenHeight ||
        w > kTavernoki2ScreenWidth - x || h > kTavernoki2ScreenHeight - y)
      return Error::Tavernoki2InvalidDirtyRectangle;
    KZ3_TRY(tavernoki2_present_dirty(m.display));
  }
  if (load_le16(m.vm_image + kT2Flags) & 0x2000) {
    for (int i = 0; i < 256; ++i) {
      const uint8_t* e = s.palette[i];
      uint8_t* out = m.image_palette[i];
      // In greyscale the second component stands for all three: 10, 200, 30 becomes 200, 200, 200.
      // The fourth byte then keeps its earlier value.
      out[0] = m.greyscale ? e[1] : e[0];
      out[1] = e[1];
      out[2] = m.greyscale ? e[1] : e[2];
      if (!m.greyscale) out[3] = e[3];
    }
  }
  Tavernoki2TraceEvent e;
  e.kind = 5;
  e.name = name;
  e.size = size;
  e.source = 0;
  return m.host_callbacks.trace_event(*m.host_callbacks.context, e);
}

}  // namespace kz3
