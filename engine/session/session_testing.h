// session/session_testing.h: test-only replacements for the session interface's
// neighbours. Tests that link the static engine install a stand-in engine
// body, platform or text capture, and restore the defaults with nullptr.
// Nothing in the engine calls these.
#pragma once

#include "session/session_seams.h"

namespace kz3 {

void session_testing_set_engine_main(SessionEngineMainFn fn);
void session_testing_set_platform(const SessionPlatformOps* ops);
void session_testing_set_text_capture(const SessionTextCaptureOps* ops);
void session_testing_set_state_capture(const SessionStateCaptureOps* ops);
// While set, starting the engine thread fails as if the system refused it.
void session_testing_fail_thread_create(bool fail);
bool session_testing_thread_create_fails();
// The kept engine-thread stack (session_thread.cpp): its lowest usable
// byte (null while none was mapped) and whether a thread holds it.
const void* session_testing_kept_stack(bool* in_use);

}  // namespace kz3
