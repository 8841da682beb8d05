// plugin/sdl_jni.h: the one-time set-up of SDL's Java bindings. SDL's
// Android glue needs the Java VM and its Java classes bound to their native
// methods before SDL audio can start; the host application owns the process,
// so the adapter binds them itself the first time a session is created. The
// set-up puts host_sdl_jni_ready into the platform layer's audio-readiness
// slot, which is asked before SDL audio starts.
#pragma once

namespace kz3 {

// Binds SDL's Java classes once per process; true when the bindings exist
// after the call. Failures are written to the Android log (tag "kz3"). Throws
// std::system_error when the set-up thread cannot be started.
bool host_sdl_jni_setup();

// Whether SDL audio may start. On builds without Android there is nothing
// to bind, so the answer is "ready" unless a test has cleared it.
bool host_sdl_jni_ready();

// Tests only: cleared = true makes host_sdl_jni_ready answer false until it
// is called again with false.
void host_sdl_jni_clear_for_test(bool cleared);

// Tests only: how the set-up finds JNI_GetCreatedJavaVMs and SDL's entry
// points. `library` is null for the process's global scope, else a library
// name that is searched only when it is already loaded. Null restores the
// dynamic linker's lookup.
using HostJniLookupFn = void* (*)(const char* library, const char* name);
void host_sdl_jni_testing_set_lookup(HostJniLookupFn fn);
// Tests only: forgets a completed set-up so that the next one runs again.
void host_sdl_jni_testing_reset();
// Whether a set-up has completed in this process (the flag itself).
bool host_sdl_jni_bound();

}  // namespace kz3
