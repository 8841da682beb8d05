// runtimes/brenn95/brenn95_audio.cpp: the audio commands (core 25 selector
// 128).
#include "runtimes/brenn95/brenn95_private.h"

namespace kz3 {

// The audio commands are not built yet: the service answers that it is
// unbound.
Error brenn95_audio_command(Brenn95Runtime&, Brenn95Interpreter&, const MesParamList&) {
  return Error::NativeServiceNotYetBound;
}

}  // namespace kz3
