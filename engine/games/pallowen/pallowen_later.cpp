// games/pallowen/pallowen_later.cpp: the statements whose parts are not built
// yet; each answers an error naming what is missing.
#include "games/pallowen/pallowen_private.h"

namespace kz3 {

Error pallowen_stmt_menuexec(PallowenDriver& d, VmParams&) {
  return pallowen_missing(d, "pallowen's script menus are not built");
}

}  // namespace kz3
