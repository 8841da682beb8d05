// games/morivanta/morivanta_save.cpp: morivanta's save files: whole slots, the
// variable area, the flag merge, the letter variables and the player name
// kept in "FLAG08". Every read into VM memory is staged and applied only
// when the whole span arrived.
#include "games/morivanta/morivanta_private.h"

#include "saves/savedata.h"

namespace kz3 {
namespace {

constexpr uint16_t kSaveDataKind = 185;
constexpr std::string_view kNameFile = "FLAG08";
// The longer name span ends at 8160 + 32 = 8192, the size of the file that merge writes.
constexpr uint32_t kNameOffset = 8160;
constexpr uint32_t kLoadedNameBytes = 16;
constexpr uint32_t kNameBytes = 32;
constexpr uint32_t kVariablesStart = 128;
constexpr uint32_t kMergeFile = 8192;
// The ends are exclusive: 4224 - 128 gives 4096 flag bytes, and the block below is 4880 - 4680 =
// 200 bytes.
constexpr uint32_t kFlagsBegin = 128, kFlagsEnd = 4224;
constexpr uint32_t kBlockBegin = 4680, kBlockEnd = 4880;

Result<SaveBackend*> backend(MvCall& c) {
  if (!c.d.saves)
    return sys_missing_route(c.t, "morivanta's save backend is not wired", Error::UnboundOperation);
  return c.d.saves;
}

// The zero fill is what merge relies on when the file does not exist.
Result<OwnedBytes> stage(SaveBackend& b, size_t n) {
  auto r = OwnedBytes::make(b.allocator, n);
  if (r.ok()) std::memset(r.value.data(), 0, n);
  return r;
}

Error read_span(MvCall& c, SaveBackend& b, std::string_view name, uint32_t offset,
                uint32_t length) {
  (void)c;
  return savedata_read_span(b, name, offset, length);
}

// Sub-function 3: the flags set in VM memory and the 200-byte block go
// into the file; a missing file merges into zeros.
Error merge(MvCall& c, SaveBackend& b, std::string_view name) {
  VmMemory& m = c.mem();
  // kBlockEnd is the highest address read below, so this one check covers the flags and the block.
  if (!vm_mem_fits(m, 0, kBlockEnd)) return Error::OutOfBounds;
  auto staged = stage(b, kMergeFile);
  if (!staged.ok()) return staged.error;
  OwnedBytes& bytes = staged.value;
  const SaveIo io = savedata_read(b, name, bytes.bytes(), 0, kMergeFile);
  if (io.error != Error::None) return io.error;
  // A file that exists must arrive whole; a short read stops here, before the write could replace
  // its contents with zeros.
  if (io.found && (io.failed || io.count != kMergeFile)) return Error::UninitializedSaveBytes;
  uint8_t* buf = bytes.data();
  // A zero in VM memory never clears a flag: a file byte of 1 stays 1 when the VM byte is 0.
  for (uint32_t i = kFlagsBegin; i < kFlagsEnd; ++i)
    if (m.image[i] != 0) buf[i] = m.image[i];
  // The block is copied as it stands, zeros included, unlike the flags.
  std::memcpy(buf + kBlockBegin, m.image + kBlockBegin, kBlockEnd - kBlockBegin);
  return savedata_write(b, name, {buf, kMergeFile}, 0, kMergeFile).error;
}

}  // namespace

Error morivanta_savedata(MvCall& c) {
  KZ3_TRY_READ(sub, c.num(0));
  if (sub > 4) return morivanta_report(c, kSaveDataKind, sub);
  KZ3_TRY_READ(b, backend(c));
  KZ3_TRY_READ(number, c.num_as(1, "sys_save_name"));
  // The number is padded to two digits, so 3 names "FLAG03".
  KZ3_TRY_READ(name, _sys_save_name_fmt(c.t, "FLAG%02u", number));
  VmMemory& m = c.mem();
  const uint32_t n = m.layout->save_length;
  switch (sub) {
    case 0:
      KZ3_TRY(savedata_load_slot(*b, name));
      // Runs after the slot load, so a slot that reaches these addresses can't overwrite the name
      // taken from "FLAG08".
      return read_span(c, *b, kNameFile, kNameOffset, kLoadedNameBytes);
    case 1:
      if (!vm_mem_fits(m, 0, n)) return Error::OutOfBounds;
      return savedata_write(*b, name, {m.image, static_cast<size_t>(m.size)}, 0, n).error;
    case 2:
      // Also keeps the subtraction below from wrapping: a save length of 100 would make 100 - 128
      // a huge unsigned count.
      if (n < kVariablesStart) return Error::None;
      KZ3_TRY(read_span(c, *b, name, kVariablesStart, n - kVariablesStart));
      return vm_memory_setup(m);
    case 3: return merge(c, *b, name);
    default: {
      KZ3_TRY_READ(letters, c.str(2));
      return savedata_load_variables(*b, name, letters);
    }
  }
}

Error morivanta_player_name(MvCall& c, bool save) {
  KZ3_TRY_READ(b, backend(c));
  if (!save) return read_span(c, *b, kNameFile, kNameOffset, kNameBytes);
  VmMemory& m = c.mem();
  if (!vm_mem_fits(m, kNameOffset, kNameBytes)) return Error::OutOfBounds;
  // The name sits at the same offset in VM memory and in the file, so one offset serves both.
  return savedata_write(*b, kNameFile, {m.image, static_cast<size_t>(m.size)}, kNameOffset,
                        kNameBytes)
      .error;
}

}  // namespace kz3
