// vorimel_pending.cpp: the parts of the vorimel family that are still being
// built. Each answers an error and tells the host which part is missing.
#include "vorimel.h"

namespace kz3 {
namespace {

Error missing(VorimelDriver& d, std::string_view what, Error code) {
  if (d.services) return sys_missing_route(*d.services, what, code);
  return code;
}

}  // namespace

Error vorimel_util_call(VorimelDriver& d, uint32_t, VmParams&) {
  return missing(d, "the vorimel Util calls are not built", Error::UnimplementedUtil);
}
Error tesparole_util_call(VorimelDriver& d, uint32_t, VmParams&) {
  return missing(d, "the tesparole Util calls are not built", Error::UnimplementedUtil);
}
Error sirenhal_util_call(VorimelDriver& d, uint32_t, VmParams&) {
  return missing(d, "the sirenhal Util calls are not built", Error::UnimplementedUtil);
}
Error vorimel_start(VorimelDriver& d) {
  return missing(d, "the vorimel start action is not built", Error::Unimplemented);
}
Error tesparole_start(VorimelDriver& d) {
  return missing(d, "the tesparole start action is not built", Error::Unimplemented);
}
Error sirenhal_start(VorimelDriver& d) {
  return missing(d, "the sirenhal start action is not built", Error::Unimplemented);
}
std::span<const uint16_t> name_entry_table(uint32_t) { return {}; }

}  // namespace kz3
