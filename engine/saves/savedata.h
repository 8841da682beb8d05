// saves/savedata.h: the games' save files, byte images of VM memory at the same
// offsets, read and written through the save backend: slots, byte ranges,
// the flag-byte union, the letter variables, FLAG00's shared flags and the
// save names made from a number.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
#include "saves/save_backend.h"

namespace kz3 {

struct EngineServiceTable;

// The answer of a byte-range transfer. `found` is 0 when the file did not
// exist (a read then changes nothing).
struct SaveIo {
  uint64_t count = 0;
  bool failed = false;
  bool found = false;
  Error error = Error::None;
};

// A missing file is created (save-length zeros) only for update and write
// modes; a read of a missing file prints the warning and opens nothing.
struct SaveOpen {
  SaveFile* file = nullptr;
  bool found = false;
  Error error = Error::None;
};
SaveOpen open_save(SaveBackend& b, std::string_view name, SaveOpenMode mode,
                   uint16_t line);

// A file longer than the VM image is refused with the open warning and
// the read answers FileTooBig.
SaveIo savedata_read(SaveBackend& b, std::string_view name,
                     std::span<uint8_t> memory, uint32_t offset,
                     uint64_t count);
SaveIo savedata_write(SaveBackend& b, std::string_view name,
                      std::span<const uint8_t> memory, uint32_t offset,
                      uint64_t count);

// Reads [offset, offset + length) of `name` into VM memory at the same
// offset, whole or not at all: a missing file changes nothing and answers
// None, a short one answers IndeterminateSaveData; a range outside VM
// memory answers OutOfBounds.
Error savedata_read_span(SaveBackend& b, std::string_view name, uint32_t offset,
                         uint64_t length);
// Applies a whole slot or nothing: a missing slot answers None, a short
// one IndeterminateSaveData and one longer than the VM image FileTooBig,
// all leaving VM memory, the next script and `flags` untouched.
Error savedata_load_slot(SaveBackend& b, std::string_view name);
Error savedata_save_union_var4(SaveBackend& b, std::string_view name);
Error savedata_load_variables(SaveBackend& b, std::string_view name,
                              std::string_view letters);

// The name (in the table's 7-byte buffer) of `format` with `number`.
Result<std::string_view> _sys_save_name_fmt(EngineServiceTable& t,
                                            std::string_view format,
                                            uint32_t number);
// The printf subset of save names on its own: the output (at most 6 bytes)
// into out[7]; SaveNameOverflow or InvalidSaveNameFormat.
Result<size_t> save_name_format(std::string_view format, uint32_t number,
                                char out[7]);

Error sys_load_flag_file(EngineServiceTable& t, SaveBackend& b);

}  // namespace kz3
