// saves/save_backend.h: how the engine reads and writes the save files of the
// save folder. Every name is one component beneath the folder's handle,
// opened without following links; an update or write handle keeps a working
// image in memory that close hands to an AtomicFile, so a save on disk is
// always the old or the new version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"
#include "files/file.h"

namespace kz3 {

struct PlatformContext;
struct VmMemory;

// Every path the backend builds (folder + "/" + name, the temporary name)
// fits 4,096 bytes and its NUL.
inline constexpr size_t kSavePathMax = 4096;
// The largest save file an update handle takes in: the VM image.
inline constexpr size_t kSaveImageMax = 8531572;
// Attempts at a free temporary name.
inline constexpr unsigned kSaveTempAttempts = 16;

// The host's notice of a save that did not reach the disk.
struct SaveNoticeHook {
  void* ctx = nullptr;
  void (*fn)(void* ctx, const char* text, size_t len) = nullptr;
};

// The folder's path, read once for all the steps of one save call (the
// lookup and the open each need it): set by SaveFolderScope.
struct SaveFolderCache {
  char path[kSavePathMax + 2];
  size_t bytes = 0;   // of the path as read
  size_t length = 0;  // what savedata_folder_path answers for it
  bool filled = false;
};

struct SaveBackendState {
  int32_t dir_fd = -1;   // the save folder; engine main always opens one
  int32_t last_errno = 0;
  uint16_t last_error = 0;
  uint8_t confined = 1;  // always: there is no unconfined form
  const ReplaceOps* ops = &kReplaceOps;
  SaveNoticeHook notice{};
  SaveFolderCache* folder_cache = nullptr;  // only while a save call runs
  int32_t swept_fd = -1;  // the folder already cleared of stale temporaries
};

// Lends the state a folder-path cache for one save call.
class SaveFolderScope {
 public:
  explicit SaveFolderScope(SaveBackendState& s) : s_(s), saved_(s.folder_cache) {
    if (!saved_) s_.folder_cache = &cache_;
  }
  ~SaveFolderScope() { s_.folder_cache = saved_; }
  SaveFolderScope(const SaveFolderScope&) = delete;
  SaveFolderScope& operator=(const SaveFolderScope&) = delete;

 private:
  SaveBackendState& s_;
  SaveFolderCache* saved_;
  SaveFolderCache cache_;
};

enum class SaveOpenMode : uint8_t {
  Read = 0,
  Update = 1,  // the image starts as the old file
  Write = 2,   // the image starts empty
};

// An open save file. Read handles read the file itself; update and write
// handles work on `image` and replace the file at close.
struct SaveFile {
  Allocator allocator{};
  int32_t fd = -1;  // read mode
  uint8_t temporary = 0;
  uint8_t failed = 0;
  AtomicFile atomic{};
  uint8_t* image = nullptr;
  size_t image_size = 0;
  size_t image_capacity = 0;
  uint64_t position = 0;
  char target[256] = {};
  size_t target_len = 0;
};

struct SaveTransfer {
  uint64_t count = 0;
  bool failed = false;
};

// The diagnostic kinds of savedata_diag_report.
enum class SaveDiagKind : uint8_t {
  CreateOpen = 0,     // "fopen: %s"
  Missing = 1,        // "Save file \"%.*s\" doesn't exist"
  OpenFailed = 2,     // "Failed to open save file \"%.*s\": %s"
  Seek = 3,           // "fseek: %s"
  Read = 4,           // "fread: %s"
  Write = 5,          // "fwrite: %s"
  Close = 6,          // "fclose: %s"
  VariableName = 7,   // "Invalid variable name: %c"
};

struct SaveDiagnostic {
  std::string_view name;  // kinds 1 and 2
  uint8_t letter = 0;     // kind 7
  uint16_t line = 0;      // kinds 2 to 5
  SaveDiagKind kind = SaveDiagKind::CreateOpen;
};

struct SaveMesHook {
  void* ctx = nullptr;  // the VM
  Error (*fn)(void* ctx, std::string_view name) = nullptr;
};

// The Engine's table of save-file operations, filled once by set-up.
struct SaveBackend {
  VmMemory* memory = nullptr;
  Allocator allocator{};
  SaveBackendState* state = nullptr;
  Result<OwnedText> (*find)(SaveBackendState& s, Allocator a,
                            std::string_view name) = nullptr;
  SaveFile* (*open)(SaveBackendState& s, std::string_view name,
                    SaveOpenMode mode) = nullptr;
  bool (*seek)(SaveBackendState& s, SaveFile& f, uint32_t offset) = nullptr;
  SaveTransfer (*read)(SaveBackendState& s, SaveFile& f,
                       std::span<uint8_t> buf) = nullptr;
  SaveTransfer (*write)(SaveBackendState& s, SaveFile& f,
                        std::span<const uint8_t> buf) = nullptr;
  bool (*close)(SaveBackendState& s, SaveFile* f) = nullptr;
  PlatformContext* diag_context = nullptr;
  Error (*diag)(PlatformContext* c, SaveBackendState& s,
                const SaveDiagnostic& d) = nullptr;
  Error (*set_mes)(PlatformContext* c, const SaveMesHook& hook,
                   std::string_view name) = nullptr;
  SaveMesHook mes_hook{};
};

// The six file operations. A false or null answer is a failure already
// recorded in last_error / last_errno.
Result<OwnedText> savedata_backend_find(SaveBackendState& s, Allocator a,
                                        std::string_view name);
SaveFile* savedata_backend_open(SaveBackendState& s, std::string_view name,
                                SaveOpenMode mode);
bool savedata_backend_seek(SaveBackendState& s, SaveFile& f, uint32_t offset);
SaveTransfer savedata_backend_read(SaveBackendState& s, SaveFile& f,
                                   std::span<uint8_t> buf);
SaveTransfer savedata_backend_write(SaveBackendState& s, SaveFile& f,
                                    std::span<const uint8_t> buf);
// Always releases the handle.
bool savedata_backend_close(SaveBackendState& s, SaveFile* f);

Error savedata_diag_report(PlatformContext* c, SaveBackendState& s,
                           const SaveDiagnostic& d);
Error savedata_backend_set_mes(PlatformContext* c, const SaveMesHook& hook,
                               std::string_view name);

// Sends the host notice `Save file "NAME" was not written: <strerror>` for
// the state's last errno.
void savedata_notice_not_written(SaveBackendState& s, std::string_view name);

// A backend over the real operations (memory, context and hooks left for
// the caller).
SaveBackend savedata_backend_make(SaveBackendState& s, Allocator a);

// The absolute path of the save folder (NUL-terminated in buf).
Result<size_t> savedata_folder_path(const SaveBackendState& s, char* buf,
                                    size_t cap);

}  // namespace kz3
