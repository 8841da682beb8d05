// ivra/ivra_save_folder.h: the real save backend over a temporary folder
// for a fixture to inherit beside IvraTest: its files read and written by
// name, and the folder removed at the end.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/save_folder_rig.h"

namespace kz3::testing {

struct IvraSaveFolder {
  IvraSaveFolder(VmMemory* memory, const char* prefix) : saves(memory, prefix) {}
  ~IvraSaveFolder() {
    const std::string cmd = "rm -rf '" + saves.folder + "'";
    (void)!std::system(cmd.c_str());
  }
  IvraSaveFolder(const IvraSaveFolder&) = delete;
  IvraSaveFolder& operator=(const IvraSaveFolder&) = delete;

  std::string path(const std::string& name) const { return saves.folder + "/" + name; }
  std::vector<uint8_t> read_file(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }
  void write_file(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream f(path(name), std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  SaveFolderRig saves;
};

}  // namespace kz3::testing
