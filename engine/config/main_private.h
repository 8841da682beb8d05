// config/main_private.h: what the command line's files share: a text
// copied into an owned one, and the steps after the options, which `main`
// runs once the options are read.
#pragma once

#include <string_view>

#include "config/main.h"
#include "core/alloc.h"
#include "files/file.h"

namespace kz3 {

inline Result<OwnedText> main_copy_text(Allocator a, std::string_view s) {
  return OwnedBytes::copy_of(a, {reinterpret_cast<const uint8_t*>(s.data()), s.size()},
                             true);
}

// Steps after the options: the game folder, the INI files, the executable,
// the game guess, the default names and the profile.
Error main_configure(ConfigLoader& loader, FileAccessContext& fac, RunConfig& rc);

}  // namespace kz3
