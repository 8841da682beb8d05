// classic_flags.cpp: the classic games' flag blocks. A saved block replaces
// its FLAG<n> file in the save folder whole (a temporary file moved over
// it), so a failed write leaves the old save as it was; loads open the file
// beneath the save folder's handle without following a link.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/file.h"
#include "runtimes/classic/containers/classic_data.h"
#include "runtimes/classic/classic_hooks.h"

namespace kz3 {
namespace {

constexpr size_t kFlagsCached = 10;
constexpr mode_t kFlagsMode = 0666;

size_t flags_name(char (&out)[16], uint8_t block) {
  const int n = std::snprintf(out, sizeof out, "FLAG%u", static_cast<unsigned>(block));
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool flags_have_save(const ClassicMachine& m) { return !m.save_root.empty(); }

// Reads up to a block from the save folder's file: {found, count}, or
// nothing (FileNotFound) when the file does not open.
Result<ClassicFlagLoad> flags_read_saved(const ClassicMachine& m, std::string_view name,
                                         uint8_t* bytes) {
  if (m.save_fd < 0) return Error::FileNotFound;
  Result<int> fd = file_open_regular_at(m.save_fd, name);
  if (!fd.ok()) return Error::FileNotFound;
  size_t done = 0;
  Error e = Error::None;
  while (done < kClassicFlagBlock) {
    const ssize_t n = read(fd.value, bytes + done, kClassicFlagBlock - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      e = error_from_errno(errno);
      break;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd.value);
  if (e != Error::None) return e;
  return ClassicFlagLoad{done > 0, static_cast<uint32_t>(done)};
}

}  // namespace

Error classic_save_flags(ClassicMachine* m, uint8_t block, const uint8_t* bytes) {
  if (block < kFlagsCached) {
    std::memcpy(m->flag_cache[block], bytes, kClassicFlagBlock);
    m->flag_cache[block][kClassicFlagBlock] = 1;
  }
  if (!flags_have_save(*m)) return Error::None;
  if (m->save_fd < 0) return m->save_open_error != Error::None ? m->save_open_error : Error::NotDir;
  char name[16];
  const size_t n = flags_name(name, block);
  ReplaceFailure why{};
  return file_replace(m->save_fd, {name, n}, {bytes, kClassicFlagBlock}, kFlagsMode,
                      ReplacePolicy::Replace, &why, m->replace_ops);
}

Error classic_load_flags(ClassicMachine* m, uint8_t block, uint8_t* bytes, ClassicFlagLoad* out) {
  *out = ClassicFlagLoad{};
  char name[16];
  const std::string_view file(name, flags_name(name, block));
  if (flags_have_save(*m)) {
    Result<ClassicFlagLoad> saved = flags_read_saved(*m, file, bytes);
    if (saved.ok()) {
      *out = saved.value;
      return Error::None;
    }
    if (saved.error != Error::FileNotFound) return saved.error;
  }
  if (block < kFlagsCached && m->flag_cache[block][kClassicFlagBlock]) {
    std::memcpy(bytes, m->flag_cache[block], kClassicFlagBlock);
    *out = {true, static_cast<uint32_t>(kClassicFlagBlock)};
    return Error::None;
  }
  if (!m->data) return Error::None;
  Result<OwnedBytes> own = classic_read_file(*m->data, m->allocator, file);
  if (!own.ok()) return Error::None;
  const size_t n = own.value.size() < kClassicFlagBlock ? own.value.size() : kClassicFlagBlock;
  if (n) std::memcpy(bytes, own.value.data(), n);
  *out = {true, static_cast<uint32_t>(n)};
  return Error::None;
}

}  // namespace kz3
