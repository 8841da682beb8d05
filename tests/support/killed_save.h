// support/killed_save.h: a save killed between writing its temporary file
// and renaming it over the target, as a kill -9 at that instant leaves the
// save folder: the save runs in a child process whose rename ends it. And
// the default temporary names a folder holds, to see what the next session
// sweeps.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

#include "files/file.h"
#include "support/file_tree.h"

namespace kz3::testing {

// ReplaceOps whose rename ends the process on the spot.
inline const ReplaceOps& ops_killed_at_rename() {
  static const ReplaceOps ops = [] {
    ReplaceOps o = kReplaceOps;
    o.rename = [](void*, int, const char*, const char*, unsigned) -> int { _exit(0); };
    return o;
  }();
  return ops;
}

// Runs `save` (handed the ops above) in a child process; answers whether
// the child ended at the rename rather than returning from the save.
inline bool run_killed_save(const std::function<void(const ReplaceOps&)>& save) {
  const pid_t pid = fork();
  if (pid == 0) {
    save(ops_killed_at_rename());
    _exit(1);
  }
  if (pid < 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The names of the folder that have the default temporary name's start.
inline std::set<std::string> default_temps(const std::string& folder) {
  std::set<std::string> out;
  for (const std::string& n : list_dir(folder))
    if (n.rfind(".kz3tmp.", 0) == 0) out.insert(n);
  return out;
}

// A default temporary name of a writer that is alive (this process's
// parent), which no sweep may take.
inline std::string live_writer_temp() { return ".kz3tmp." + std::to_string(getppid()) + ".1"; }

}  // namespace kz3::testing
