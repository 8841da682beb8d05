// runtimes/selvarinth2021/selvarinth2021_flag.cpp: the FLAG save files: the
// bottom frame's script name, the flags, the word variables, the numbers of
// the system values and the first 55,356 bytes of memory. A save replaces
// the file whole beneath the save folder's handle (temporary file, sync,
// rename; a link at the name is replaced, never followed) and keeps the old
// file when anything fails, telling the runtime log; a load reads beneath
// the same handle and restarts the saved script.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "runtimes/selvarinth2021/selvarinth2021_private.h"

namespace kz3 {
namespace {

// Turns the running VM's state into one flat block of fixed offsets and back. A save builds the
// whole block in memory before it touches the folder, so a failure can only cost the new file. A
// load reads the file and passes the bytes to selvarinth2021_restore_flag, which overwrites the VM
// in place and then jumps to the named script. Both sides share the offsets below, so a change to
// one must be made in both.
constexpr size_t kNameField = 64;
constexpr size_t kFlagsAt = 64;
// The flags have the 4,096 bytes from 64 up to here, and the words the 512 bytes from here to
// 4,672, room for 256 of two bytes each.
constexpr size_t kWordsAt = 4160;
constexpr size_t kSystemAt = 4672;
constexpr uint32_t kFlagFiles = 1000;

// The caller owns the descriptor and must close it; a negative result leaves the reason in errno.
// The root is passed as a C string, so its bytes must end in a zero.
int open_save_folder(const Selvarinth2021Vm& vm) {
  const char* root = vm.save_root.data() ? reinterpret_cast<const char*>(vm.save_root.data()) : "";
  return ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::string_view replace_step(ReplaceStep s) {
  switch (s) {
    case ReplaceStep::None: return "preparing";
    case ReplaceStep::Create: return "creating the temporary file";
    case ReplaceStep::Write: return "writing";
    case ReplaceStep::Sync: return "syncing";
    case ReplaceStep::Close: return "closing";
    case ReplaceStep::Rename: return "renaming over the old file";
    case ReplaceStep::SyncDir: return "syncing the save folder";
  }
  return "preparing";
}

void warn_unsaved(const Selvarinth2021Vm& vm, const char* name, std::string_view what, int err,
                  int32_t line) {
  char text[256];
  // An err of 0 stands for a failed allocation. snprintf returns the length the full text would
  // have had, which can exceed the buffer, so the length logged is measured from the text itself.
  const int n = std::snprintf(text, sizeof text, "%s was not saved: %.*s failed (%s)", name,
                              static_cast<int>(what.size()), what.data(),
                              err != 0 ? std::strerror(err) : "out of memory");
  if (n > 0) selvar21_warn(vm, "selvarinth2021_save_flag", line, {text, std::strlen(text)});
}

}  // namespace

// A name that fills all 64 bytes has no zero after it; the field's size then ends it.
size_t selvarinth2021_flag_script_name(std::span<const uint8_t> file) {
  const size_t n = file.size() < kNameField ? file.size() : kNameField;
  for (size_t i = 0; i < n; ++i)
    if (file[i] == 0) return i;
  return n;
}

void selvarinth2021_save_flag(Selvarinth2021Vm& vm, uint32_t n) {
  if (n >= kFlagFiles) return;
  char name[16];
  std::snprintf(name, sizeof name, "FLAG%u", n);
  // Cleared memory gives a short name its ending zero and leaves any gap between the fields zero.
  auto* bytes = static_cast<uint8_t*>(
      allocator_alloc_cleared(vm.allocator, kSelvarinth2021FlagFileBytes, 1));
  if (!bytes) {
    warn_unsaved(vm, name, "building the file", 0, __LINE__);
    return;
  }
  // Only the bottom frame's name is kept, with no position and no inner frames; with no frame the
  // name stays empty and a load will not jump.
  if (vm.frame_count >= 1) {
    const Selvarinth2021Frame& bottom = vm.frames[0];
    std::memcpy(bytes, bottom.name, bottom.name_length < kNameField ? bottom.name_length : kNameField);
  }
  std::memcpy(bytes + kFlagsAt, vm.flags, sizeof vm.flags);
  for (size_t i = 0; i < kSelvarinth2021Words; ++i) store_le16(bytes + kWordsAt + 2 * i, vm.words[i]);
  for (size_t i = 0; i < kSelvarinth2021System; ++i)
    store_le32(bytes + kSystemAt + 4 * i, static_cast<uint32_t>(vm.system[i].number));
  std::memcpy(bytes + kSelvarinth2021FlagHeader, vm.memory, kSelvarinth2021FlagMemory);

  const int dir = open_save_folder(vm);
  if (dir < 0) {
    warn_unsaved(vm, name, "opening the save folder", errno, __LINE__);
  } else {
    ReplaceFailure why;
    // The failing step and its error number come back in why, so closing the folder first cannot
    // disturb the report.
    const Error e = file_replace(dir, name, {bytes, kSelvarinth2021FlagFileBytes}, 0666,
                                 ReplacePolicy::Replace, &why, vm.replace_ops);
    ::close(dir);
    if (e != Error::None) warn_unsaved(vm, name, replace_step(why.step), why.err, __LINE__);
  }
  allocator_free(vm.allocator, bytes, kSelvarinth2021FlagFileBytes, 1);
}

void selvarinth2021_remove_stale_temps(const Selvarinth2021Vm& vm) {
  const int dir = open_save_folder(vm);
  if (dir < 0) return;
  atomic_remove_stale_default_temps(dir);
  ::close(dir);
}

// An unusable number, folder or file gives Error::None and leaves the VM as it was; an error can
// only come from the restore.
Error selvarinth2021_load_flag(Selvarinth2021Vm& vm, uint32_t n) {
  if (n >= kFlagFiles) return Error::None;
  const int dir = open_save_folder(vm);
  if (dir < 0) return Error::None;
  char name[16];
  std::snprintf(name, sizeof name, "FLAG%u", n);
  Result<OwnedBytes> file = file_read_at(vm.allocator, dir, name, kSelvarinth2021FlagReadMax);
  // Save 7 is sought as FLAG7, then as FLAG007. From 100 up both spellings are the same, and a
  // failure other than a missing file is not retried.
  if (file.error == Error::FileNotFound && n < 100) {
    // Saves copied under the three-digit spelling.
    std::snprintf(name, sizeof name, "FLAG%03u", n);
    file = file_read_at(vm.allocator, dir, name, kSelvarinth2021FlagReadMax);
  }
  ::close(dir);
  if (!file.ok()) return Error::None;
  return selvarinth2021_restore_flag(vm, file.value.bytes());
}

Error selvarinth2021_restore_flag(Selvarinth2021Vm& vm, std::span<const uint8_t> file) {
  const size_t length = file.size();
  // The size is checked before anything is written, so a refused file changes nothing.
  if (length < kSelvarinth2021FlagHeader || length > kSelvarinth2021FlagReadMax)
    return Error::None;
  const uint8_t* p = file.data();
  std::memcpy(vm.flags, p + kFlagsAt, sizeof vm.flags);
  for (size_t i = 0; i < kSelvarinth2021Words; ++i) vm.words[i] = load_le16(p + kWordsAt + 2 * i);
  for (size_t i = 0; i < kSelvarinth2021System; ++i) {
    Selvarinth2021Value& v = vm.system[i];
    selvar21_set_number(v, static_cast<int32_t>(load_le32(p + kSystemAt + 4 * i)));
  }
  // Memory beyond what the file holds keeps its present contents, and bytes beyond the VM's memory
  // are dropped.
  const size_t memory = length - kSelvarinth2021FlagHeader;
  std::memcpy(vm.memory, p + kSelvarinth2021FlagHeader,
              memory < kSelvarinth2021Memory ? memory : kSelvarinth2021Memory);
  const size_t name_length = selvarinth2021_flag_script_name(file);
  if (name_length == 0) return Error::None;
  char name[kNameField];
  std::memcpy(name, p, name_length);
  // The state is already replaced here, so an error from the jump does not bring the old one back.
  // The name goes with its length because it may lack an ending zero.
  return selvarinth2021_jump_script(vm, {name, name_length});
}

}  // namespace kz3
