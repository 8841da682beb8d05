// plugin/sdl_jni.h: whether SDL's Android bindings have been set up through
// JNI. The platform layer asks before it starts SDL audio. On builds without
// Android there is nothing to bind, so the answer is "ready" unless a test
// has cleared it.
#pragma once

namespace kz3 {

bool host_sdl_jni_ready();

// Tests only: cleared = true makes host_sdl_jni_ready answer false until it
// is called again with false.
void host_sdl_jni_clear_for_test(bool cleared);

}  // namespace kz3
