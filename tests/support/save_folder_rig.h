// save_folder_rig.h: a save backend over a fresh temporary folder for the
// fuzz targets: the real file operations, diagnostics and the next-script
// hook answering 0 without a word.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/platform_context.h"
#include "saves/save_backend.h"

namespace kz3::testing {

struct SaveFolderRig {
  std::string folder;
  int fd = -1;
  SaveBackendState state;
  PlatformContext platform;
  SaveBackend backend;

  explicit SaveFolderRig(VmMemory* memory, const char* prefix = "/tmp/kz3-fuzz-save-XXXXXX") {
    std::string tmpl = prefix;
    if (!mkdtemp(tmpl.data())) std::abort();
    folder = tmpl;
    fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    state.dir_fd = fd;
    backend = savedata_backend_make(state, {});
    backend.memory = memory;
    backend.diag_context = &platform;
    backend.diag = [](PlatformContext*, SaveBackendState&, const SaveDiagnostic&) {
      return Error::None;
    };
    backend.set_mes = [](PlatformContext*, const SaveMesHook&, std::string_view) {
      return Error::None;
    };
  }
  SaveFolderRig(const SaveFolderRig&) = delete;
  SaveFolderRig& operator=(const SaveFolderRig&) = delete;
};

}  // namespace kz3::testing
