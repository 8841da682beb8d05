// plugin/sdl_jni.cpp: binds SDL's Java classes through JNI once per process. The
// Java VM comes from the host's application context or from the process's
// JNI_GetCreatedJavaVMs; SDL's JNI_OnLoad and native set-up functions are
// looked up at run time, never linked, so builds without SDL's Android glue
// (every desktop build) simply find nothing and say so.
#include "plugin/sdl_jni.h"

#include <dlfcn.h>
#include <jni.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "plugin/host_seams.h"
#include "plugin/host_session.h"

namespace kz3 {
namespace {

constexpr const char* kLogTag = "kz3";

using GetCreatedVmsFn = jint (*)(JavaVM**, jsize, jsize*);
using JniOnLoadFn = jint (*)(JavaVM*, void*);
using NativeSetupFn = void (*)(JNIEnv*, jclass);

std::mutex jni_mutex;
bool jni_ready = false;  // jni_mutex
bool cleared_for_test = false;  // jni_mutex
std::atomic<HostJniLookupFn> lookup_override{nullptr};

void* dynamic_lookup(const char* library, const char* name) {
  if (!library) return dlsym(RTLD_DEFAULT, name);
  void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return nullptr;
  void* symbol = dlsym(handle, name);
  // The library was loaded before: closing the extra reference keeps it.
  dlclose(handle);
  return symbol;
}

void* lookup(const char* library, const char* name) {
  HostJniLookupFn fn = lookup_override.load();
  return (fn ? fn : dynamic_lookup)(library, name);
}

void log_error(const char* text) { host_platform().android_log(6, kLogTag, text); }

JavaVM* find_java_vm() {
  if (void* stored = host_application_context()) return static_cast<JavaVM*>(stored);
#ifdef __ANDROID__
  static constexpr const char* kScopes[] = {nullptr, "libnativehelper.so", "libart.so"};
#else
  // No Android runtime library to look in: asking for one by name would only
  // make the loader search the library path on disk, at every create.
  static constexpr const char* kScopes[] = {nullptr};
#endif
  for (const char* scope : kScopes) {
    auto fn = reinterpret_cast<GetCreatedVmsFn>(lookup(scope, "JNI_GetCreatedJavaVMs"));
    if (!fn) continue;
    JavaVM* vm = nullptr;
    jsize count = 0;
    if (fn(&vm, 1, &count) != JNI_OK || count < 1 || !vm) return nullptr;
    return vm;
  }
  return nullptr;
}

// A class of SDL's Java side, or null (a pending exception is cleared).
jclass find_class(JNIEnv* env, const char* name) {
  jclass c = env->FindClass(name);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    if (c) env->DeleteLocalRef(c);
    return nullptr;
  }
  return c;
}

struct SdlGlue {
  JniOnLoadFn on_load = nullptr;
  NativeSetupFn activity_setup = nullptr;
  NativeSetupFn audio_setup = nullptr;
};

// The three entry points from one place: SDL's own library first, then the
// global scope (SDL linked into the process).
bool find_sdl_glue(SdlGlue* glue) {
  static constexpr const char* kScopes[] = {"libSDL2.so", "libSDL2-2.0.so.0", nullptr};
  for (const char* scope : kScopes) {
    auto activity = reinterpret_cast<NativeSetupFn>(
        lookup(scope, "Java_org_libsdl_app_SDLActivity_nativeSetupJNI"));
    if (!activity) continue;
    glue->activity_setup = activity;
    glue->audio_setup = reinterpret_cast<NativeSetupFn>(
        lookup(scope, "Java_org_libsdl_app_SDLAudioManager_nativeSetupJNI"));
    glue->on_load = reinterpret_cast<JniOnLoadFn>(lookup(scope, "JNI_OnLoad"));
    return glue->audio_setup && glue->on_load;
  }
  return false;
}

void clear_exception(JNIEnv* env) {
  if (env->ExceptionCheck()) env->ExceptionClear();
}

}  // namespace

bool host_sdl_jni_setup() {
  platform_set_audio_readiness(host_sdl_jni_ready);
  std::lock_guard<std::mutex> lock(jni_mutex);
  if (jni_ready) return true;

  JavaVM* vm = find_java_vm();
  if (!vm) {
    log_error("SDL JNI: no Java VM");
    return false;
  }
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK || !env) {
    log_error("SDL JNI: the calling thread has no JNIEnv");
    return false;
  }
  jclass activity = find_class(env, "org/libsdl/app/SDLActivity");
  jclass audio = activity ? find_class(env, "org/libsdl/app/SDLAudioManager") : nullptr;
  if (!activity || !audio) {
    if (activity) env->DeleteLocalRef(activity);
    log_error("SDL JNI: org.libsdl.app classes are not in the APK");
    return false;
  }
  SdlGlue glue;
  if (!find_sdl_glue(&glue)) {
    env->DeleteLocalRef(activity);
    env->DeleteLocalRef(audio);
    log_error("SDL JNI: SDL's Android glue is not in this library");
    return false;
  }

  try {
    // JNI_OnLoad runs on a short-lived thread of its own, as it would while
    // the library loads, not on the host's calling thread.
    std::thread jni_setup_thread([&] { glue.on_load(vm, nullptr); });
    jni_setup_thread.join();
  } catch (...) {
    env->DeleteLocalRef(activity);
    env->DeleteLocalRef(audio);
    throw;
  }

  glue.activity_setup(env, activity);
  clear_exception(env);
  glue.audio_setup(env, audio);
  clear_exception(env);
  env->DeleteLocalRef(activity);
  env->DeleteLocalRef(audio);
  jni_ready = true;
  return true;
}

bool host_sdl_jni_ready() {
  std::lock_guard<std::mutex> lock(jni_mutex);
  if (cleared_for_test) return false;
#ifdef __ANDROID__
  return jni_ready;
#else
  return true;
#endif
}

void host_sdl_jni_clear_for_test(bool cleared) {
  platform_set_audio_readiness(host_sdl_jni_ready);
  std::lock_guard<std::mutex> lock(jni_mutex);
  cleared_for_test = cleared;
}

void host_sdl_jni_testing_set_lookup(HostJniLookupFn fn) { lookup_override.store(fn); }

void host_sdl_jni_testing_reset() {
  std::lock_guard<std::mutex> lock(jni_mutex);
  jni_ready = false;
}

bool host_sdl_jni_bound() {
  std::lock_guard<std::mutex> lock(jni_mutex);
  return jni_ready;
}

}  // namespace kz3
