// session_abi.cpp: the interface version export of the session interface.
#include "kz3/session.h"

extern "C" BKZ3_API uint32_t bkz3_ios_abi_version(void) {
  return BKZ3_IOS_ABI_VERSION;
}
