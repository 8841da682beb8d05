// sdl_jni.cpp: the ready flag of SDL's JNI bindings, read under the
// adapter's JNI mutex. Builds without Android have no Java glue to bind and
// always answer ready, apart from the test switch.
#include "plugin/sdl_jni.h"

#include <mutex>

namespace kz3 {
namespace {

std::mutex jni_mutex;
bool jni_ready = false;
bool cleared_for_test = false;

}  // namespace

bool host_sdl_jni_ready() {
  std::lock_guard<std::mutex> lock(jni_mutex);
  if (cleared_for_test) return false;
#ifdef __ANDROID__
  return jni_ready;
#else
  (void)jni_ready;
  return true;
#endif
}

void host_sdl_jni_clear_for_test(bool cleared) {
  std::lock_guard<std::mutex> lock(jni_mutex);
  cleared_for_test = cleared;
}

}  // namespace kz3
