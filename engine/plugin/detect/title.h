// plugin/detect/title.h: maps the CONFIG.TITLE value of a game INI to a profile.
#pragma once

#include <string_view>

namespace kz3 {

// The profile a title names, or empty. `unsupported` (optional) is set for
// the title of a game this plug-in does not play. The answer is a static
// text.
std::string_view host_detect_profile_from_title(std::string_view title,
                                                bool* unsupported);

}  // namespace kz3
