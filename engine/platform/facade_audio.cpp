// platform/facade_audio.cpp: the audio device interface. The facade owns the engine's
// playback device: it installs its own SDL callback, which runs the engine's
// callback and then applies the host's mute and master volume, and it can
// reopen the device while the engine keeps the id it was first given. When
// SDL chose the driver and it cannot open a device, the facade moves on to
// the drivers after it and at last to the silent one.
#include <SDL.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/facade_state.h"
#include "platform/android_log.h"

namespace kz3 {
namespace {

static_assert(sizeof(PlatformAudioSpec) == sizeof(SDL_AudioSpec));
static_assert(offsetof(PlatformAudioSpec, freq) == offsetof(SDL_AudioSpec, freq));
static_assert(offsetof(PlatformAudioSpec, format) == offsetof(SDL_AudioSpec, format));
static_assert(offsetof(PlatformAudioSpec, channels) == offsetof(SDL_AudioSpec, channels));
static_assert(offsetof(PlatformAudioSpec, silence) == offsetof(SDL_AudioSpec, silence));
static_assert(offsetof(PlatformAudioSpec, samples) == offsetof(SDL_AudioSpec, samples));
static_assert(offsetof(PlatformAudioSpec, size) == offsetof(SDL_AudioSpec, size));
static_assert(offsetof(PlatformAudioSpec, callback) == offsetof(SDL_AudioSpec, callback));
static_assert(offsetof(PlatformAudioSpec, userdata) == offsetof(SDL_AudioSpec, userdata));

SDL_AudioSpec to_sdl(const PlatformAudioSpec& s) {
  SDL_AudioSpec d;
  std::memset(&d, 0, sizeof d);
  d.freq = s.freq;
  d.format = s.format;
  d.channels = s.channels;
  d.silence = s.silence;
  d.samples = s.samples;
  d.size = s.size;
  d.callback = s.callback;
  d.userdata = s.userdata;
  return d;
}

PlatformAudioSpec from_sdl(const SDL_AudioSpec& s) {
  PlatformAudioSpec d;
  d.freq = s.freq;
  d.format = s.format;
  d.channels = s.channels;
  d.silence = s.silence;
  d.samples = s.samples;
  d.size = s.size;
  d.callback = s.callback;
  d.userdata = s.userdata;
  return d;
}

// SDL's drivers that start only when named: "disk" writes the samples to a
// file and is never chosen for the user; "dummy" discards them and is the
// last resort.
constexpr const char* kFileDriver = "disk";
constexpr const char* kSilentDriver = "dummy";

// The device the fallback asks each driver for: the default one (null), but
// of sndio only its server's. On Linux sndio's other way out is ALSA's
// default device, which has failed by sndio's turn (SDL orders ALSA first),
// and sndio prints that failure on standard error itself.
const char* fallback_device(const char* driver) {
  return std::strcmp(driver, "sndio") == 0 ? "snd/default" : nullptr;
}

const char* sdl_requested_driver() { return SDL_GetHint(SDL_HINT_AUDIODRIVER); }

uint32_t sdl_open_playback(const char* device, const PlatformAudioSpec* want,
                           PlatformAudioSpec* got, int32_t allowed_changes) {
  const SDL_AudioSpec w = to_sdl(*want);
  SDL_AudioSpec g;
  std::memset(&g, 0, sizeof g);
  const uint32_t id = SDL_OpenAudioDevice(device, 0, &w, &g, allowed_changes);
  if (id) *got = from_sdl(g);
  return id;
}

const PlatformAudioDriverOps sdl_driver_ops = {
    sdl_requested_driver, SDL_GetCurrentAudioDriver, SDL_GetNumAudioDrivers,
    SDL_GetAudioDriver,   SDL_AudioInit,             sdl_open_playback,
    SDL_GetError};

std::atomic<const PlatformAudioDriverOps*> driver_ops_override{nullptr};

const PlatformAudioDriverOps& driver_ops() {
  const PlatformAudioDriverOps* o = driver_ops_override.load();
  return o ? *o : sdl_driver_ops;
}

// ALSA's library prints its errors to standard error from its default
// handler, which hands them instead to the calling thread's own handler when
// one is set. While this thread tries drivers that SDL chose, such a handler
// drops them: the reason an open failed still reaches the log through SDL's
// error, and the process-wide handler (which a host may have set) and other
// threads are left alone. The library is only looked at when SDL has already
// loaded it.
using AlsaThreadErrorHandler = void (*)(const char* file, int line, const char* function,
                                        int error, const char* format, va_list args);
using AlsaSetThreadErrorHandler = AlsaThreadErrorHandler (*)(AlsaThreadErrorHandler);

void drop_alsa_error(const char*, int, const char*, int, const char*, va_list) {}

class QuietAlsaErrors {
 public:
  QuietAlsaErrors() {
    library_ = dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (!library_) return;
    set_ = reinterpret_cast<AlsaSetThreadErrorHandler>(
        dlsym(library_, "snd_lib_error_set_local"));
    if (set_) previous_ = set_(drop_alsa_error);
  }
  ~QuietAlsaErrors() {
    if (set_) set_(previous_);
    if (library_) dlclose(library_);
  }
  QuietAlsaErrors(const QuietAlsaErrors&) = delete;
  QuietAlsaErrors& operator=(const QuietAlsaErrors&) = delete;

 private:
  void* library_ = nullptr;
  AlsaSetThreadErrorHandler set_ = nullptr;
  AlsaThreadErrorHandler previous_ = nullptr;
};

// Opens the facade's playback device. When neither the driver nor the device
// was named and the driver SDL chose cannot open one, the drivers after it in
// SDL's order are started in turn and at last the silent one; one line then
// says which driver plays, or that the session plays without sound and why.
// A named driver or device that fails answers 0 as it is.
uint32_t open_playback(const char* device, const PlatformAudioSpec& want,
                       PlatformAudioSpec& got, int32_t allowed_changes) {
  const PlatformAudioDriverOps& ops = driver_ops();
  const char* named = ops.requested_driver();
  if ((named && *named) || (device && *device))
    return ops.open(device, &want, &got, allowed_changes);

  QuietAlsaErrors quiet;
  uint32_t id = ops.open(nullptr, &want, &got, allowed_changes);
  const char* chosen = id ? nullptr : ops.current_driver();
  if (!chosen || std::strcmp(chosen, kSilentDriver) == 0) return id;
  char failed[64];
  char why[192];
  std::snprintf(failed, sizeof failed, "%s", chosen);
  const char* error = ops.error();
  std::snprintf(why, sizeof why, "%s", error && *error ? error : "no reason given");

  // The drivers before the chosen one did not start; those after it are
  // tried in SDL's order.
  const int count = ops.driver_count();
  bool after_chosen = false;
  char line[400];  // the longest line: 79 bytes of text, the two names and the reason
  for (int i = 0; i < count; ++i) {
    const char* name = ops.driver_name(i);
    if (!name) continue;
    if (std::strcmp(name, failed) == 0) {
      after_chosen = true;
      continue;
    }
    if (!after_chosen || std::strcmp(name, kFileDriver) == 0 ||
        std::strcmp(name, kSilentDriver) == 0 || ops.init_driver(name) != 0)
      continue;
    id = ops.open(fallback_device(name), &want, &got, allowed_changes);
    if (id) {
      std::snprintf(line, sizeof line, "SDL audio driver: %s (%s could not open a device: %s)",
                    name, failed, why);
      facade_log(kAndroidLogInfo, 1, "kz3", line);
      return id;
    }
  }
  if (ops.init_driver(kSilentDriver) != 0) return 0;
  id = ops.open(nullptr, &want, &got, allowed_changes);
  if (!id) return 0;
  std::snprintf(line, sizeof line,
                "This session plays without sound: SDL audio driver %s could not open a "
                "device (%s)",
                failed, why);
  facade_log(kAndroidLogInfo, 1, "kz3", line);
  return id;
}

struct CallbackSlot {
  std::atomic<PlatformAudioCallback> fn{nullptr};
  std::atomic<void*> user{nullptr};
};

struct AudioState {
  std::mutex state_mutex;
  uint8_t registered = 0;
  uint32_t engine_device_id = 0;
  uint32_t current_device_id = 0;
  PlatformAudioSpec desired{};
  char device_name[256] = {};
  uint8_t device_name_given = 0;
  int32_t allowed_changes = 0;
  uint8_t engine_paused = 1;

  // Read by SDL's audio thread without a lock. The selector (bit 0: active
  // slot, bit 1: a callback is set) is published with release after its
  // slot has been written.
  std::atomic<uint16_t> sample_format{kAudioS16};
  CallbackSlot slots[2];
  std::atomic<uint32_t> selector{0};
  std::atomic<uint8_t> reopen_requested{0};
  std::atomic<uint8_t> closing{0};
  std::atomic<uint8_t> user_mute{0};
  std::atomic<float> master_volume{1.0f};

  std::recursive_mutex callback_mutex;
};

AudioState audio;

// How deep this thread holds callback_mutex through the lock operation, and
// the id it locked with.
thread_local int lock_depth = 0;
thread_local uint32_t lock_id = 0;

void sdl_callback(void* user, Uint8* stream, int len) {
  platform_audio_callback(user, stream, len);
}

// Expects state_mutex held.
void clear_registration(AudioState& a) {
  const uint32_t inactive = (a.selector.load(std::memory_order_relaxed) & 1u) ^ 1u;
  a.slots[inactive].fn.store(nullptr, std::memory_order_relaxed);
  a.slots[inactive].user.store(nullptr, std::memory_order_relaxed);
  a.selector.store(inactive, std::memory_order_release);
  a.engine_device_id = 0;
  a.current_device_id = 0;
  a.device_name[0] = 0;
  a.device_name_given = 0;
  a.desired = PlatformAudioSpec{};
  a.allowed_changes = 0;
  a.registered = 0;
  a.engine_paused = 1;
  a.reopen_requested.store(0);
}

// Pauses and closes a facade device so that a callback waiting for the
// engine's lock gives up instead of blocking SDL's close.
void close_owned(AudioState& a, uint32_t id) {
  a.closing.store(1);
  SDL_PauseAudioDevice(id, 1);
  SDL_CloseAudioDevice(id);
  a.closing.store(0);
}

bool is_facade_id(AudioState& a, uint32_t id) {
  std::lock_guard<std::mutex> lock(a.state_mutex);
  return id != 0 && (id == a.engine_device_id || id == a.current_device_id);
}

uint8_t clamp_u8(long v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
int8_t clamp_s8(long v) { return static_cast<int8_t>(v < -128 ? -128 : v > 127 ? 127 : v); }

}  // namespace

const AudioDeviceInterface platform_audio_device_interface = {
    platform_audio_open_device, platform_pause_audio_device,
    platform_audio_lock_device, platform_audio_unlock_device,
    platform_audio_close_device};

uint32_t platform_audio_open_device(const char* device, int32_t is_capture,
                                    const PlatformAudioSpec* desired,
                                    PlatformAudioSpec* obtained,
                                    int32_t allowed_changes) {
  FacadeState& f = facade();
  std::lock_guard<std::recursive_mutex> facade_lock(f.facade_mutex);
  if (!desired || is_capture != 0 || !desired->callback) {
    SDL_AudioSpec want;
    if (desired) want = to_sdl(*desired);
    SDL_AudioSpec got;
    std::memset(&got, 0, sizeof got);
    const uint32_t id = SDL_OpenAudioDevice(device, is_capture, desired ? &want : nullptr,
                                            obtained ? &got : nullptr, allowed_changes);
    if (id && obtained) *obtained = from_sdl(got);
    return id;
  }

  AudioState& a = audio;
  uint32_t previous_active;
  {
    std::lock_guard<std::mutex> lock(a.state_mutex);
    const uint32_t sel = a.selector.load(std::memory_order_relaxed);
    previous_active = sel & 1u;
    const uint32_t inactive = previous_active ^ 1u;
    a.slots[inactive].fn.store(desired->callback, std::memory_order_relaxed);
    a.slots[inactive].user.store(desired->userdata, std::memory_order_relaxed);
    a.selector.store(inactive | 2u, std::memory_order_release);
    a.desired = *desired;
    a.allowed_changes = allowed_changes;
    a.device_name[0] = 0;
    a.device_name_given = 0;
    if (device && *device) {
      std::snprintf(a.device_name, sizeof a.device_name, "%s", device);
      a.device_name_given = 1;
    }
    a.registered = 1;
    a.reopen_requested.store(0);
  }

  PlatformAudioSpec want = *desired;
  want.callback = sdl_callback;
  want.userdata = nullptr;
  PlatformAudioSpec got{};
  const uint32_t id = open_playback(device, want, got, allowed_changes);

  std::lock_guard<std::mutex> lock(a.state_mutex);
  if (id) {
    a.engine_device_id = id;
    a.current_device_id = id;
    a.engine_paused = 1;
    a.sample_format.store(got.format ? got.format : desired->format);
    if (obtained) {
      *obtained = got;
      obtained->callback = desired->callback;
      obtained->userdata = desired->userdata;
    }
    return id;
  }
  a.slots[previous_active].fn.store(nullptr, std::memory_order_relaxed);
  a.slots[previous_active].user.store(nullptr, std::memory_order_relaxed);
  a.selector.store(previous_active, std::memory_order_release);
  a.engine_device_id = 0;
  a.current_device_id = 0;
  a.registered = 0;
  a.engine_paused = 1;
  return 0;
}

void platform_audio_callback(void*, uint8_t* stream, int len) {
  AudioState& a = audio;
  // SDL always passes a buffer; nothing to fill without one.
  if (!stream || len < 1) return;
  const uint32_t sel = a.selector.load(std::memory_order_acquire);
  PlatformAudioCallback fn = nullptr;
  void* user = nullptr;
  if (sel & 2u) {
    fn = a.slots[sel & 1u].fn.load(std::memory_order_relaxed);
    user = a.slots[sel & 1u].user.load(std::memory_order_relaxed);
  }
  if (fn) {
    while (!a.callback_mutex.try_lock()) {
      if (a.closing.load()) {
        std::memset(stream, 0, static_cast<size_t>(len));
        return;
      }
      std::this_thread::sleep_for(std::chrono::nanoseconds(200000));
    }
    fn(user, stream, len);
    a.callback_mutex.unlock();
  } else {
    std::memset(stream, 0, static_cast<size_t>(len));
  }
  platform_audio_apply_volume(stream, len, a.sample_format.load(std::memory_order_relaxed),
                              a.user_mute.load(std::memory_order_relaxed) != 0,
                              a.master_volume.load(std::memory_order_relaxed));
}

void platform_audio_apply_volume(uint8_t* stream, int len, uint16_t format,
                                 bool mute, float volume) {
  if (!stream || len < 1) return;
  const size_t n = static_cast<size_t>(len);
  if (mute || volume <= 0.0001f) {
    std::memset(stream, 0, n);
    return;
  }
  if (volume >= 0.999f) return;
  const float m = volume;
  switch (format) {
    case kAudioU8:
      for (size_t i = 0; i < n; ++i)
        stream[i] = clamp_u8(std::lroundf((static_cast<float>(stream[i]) - 128.0f) * m) + 128);
      break;
    case kAudioS8:
      for (size_t i = 0; i < n; ++i) {
        const auto s = static_cast<int8_t>(stream[i]);
        stream[i] = static_cast<uint8_t>(clamp_s8(std::lroundf(static_cast<float>(s) * m)));
      }
      break;
    case kAudioS16: {
      // k stays below 2^15 (volume < 0.999), so (k * s) >> 15 cut to 16 bits
      // is the low product's top bit below the high product shifted up by
      // one: eight samples per step in 16-bit lanes, the tail one by one.
      const auto k = static_cast<int32_t>(std::lroundf(m * 32768.0f));
      const size_t samples = n / 2;
      size_t i = 0;
#if defined(__SSE2__)
      const __m128i kv = _mm_set1_epi16(static_cast<int16_t>(k));
      for (; i + 8 <= samples; i += 8) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stream + 2 * i));
        const __m128i lo = _mm_mullo_epi16(s, kv);
        const __m128i hi = _mm_mulhi_epi16(s, kv);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(stream + 2 * i),
                         _mm_or_si128(_mm_slli_epi16(hi, 1), _mm_srli_epi16(lo, 15)));
      }
#endif
      for (; i < samples; ++i) {
        int16_t s;
        std::memcpy(&s, stream + 2 * i, 2);
        s = static_cast<int16_t>((k * s) >> 15);
        std::memcpy(stream + 2 * i, &s, 2);
      }
      break;
    }
    case kAudioS32:
      for (size_t i = 0; i < n / 4; ++i) {
        int32_t s;
        std::memcpy(&s, stream + 4 * i, 4);
        s = static_cast<int32_t>(static_cast<double>(s) * static_cast<double>(m));
        std::memcpy(stream + 4 * i, &s, 4);
      }
      break;
    case kAudioF32:
      for (size_t i = 0; i < n / 4; ++i) {
        float s;
        std::memcpy(&s, stream + 4 * i, 4);
        s *= m;
        std::memcpy(stream + 4 * i, &s, 4);
      }
      break;
    default:
      break;
  }
}

void platform_pause_audio_device(uint32_t device, int32_t pause_on) {
  if (device == 0) return;
  AudioState& a = audio;
  {
    std::lock_guard<std::mutex> lock(a.state_mutex);
    if (device == a.engine_device_id || device == a.current_device_id) {
      a.engine_paused = pause_on != 0;
      if (a.current_device_id) SDL_PauseAudioDevice(a.current_device_id, pause_on);
      return;
    }
  }
  SDL_PauseAudioDevice(device, pause_on);
}

void platform_audio_lock_device(uint32_t device) {
  if (device == 0) return;
  AudioState& a = audio;
  if (is_facade_id(a, device)) {
    a.callback_mutex.lock();
    if (lock_depth++ == 0) lock_id = device;
    return;
  }
  SDL_LockAudioDevice(device);
}

void platform_audio_unlock_device(uint32_t device) {
  AudioState& a = audio;
  // The id this thread locked with still unlocks after the device was closed
  // or reopened, so the callback lock is never left held.
  if (lock_depth > 0 &&
      (device == 0 || device == lock_id || is_facade_id(a, device))) {
    if (--lock_depth == 0) lock_id = 0;
    a.callback_mutex.unlock();
    return;
  }
  if (device != 0) SDL_UnlockAudioDevice(device);
}

void platform_audio_close_device(uint32_t device) {
  AudioState& a = audio;
  uint32_t open_id = 0;
  {
    std::lock_guard<std::mutex> lock(a.state_mutex);
    const bool facade_id =
        device == 0 || device == a.engine_device_id || device == a.current_device_id;
    if (!facade_id) {
      SDL_PauseAudioDevice(device, 1);
      SDL_CloseAudioDevice(device);
      return;
    }
    open_id = a.current_device_id;
    clear_registration(a);
    if (open_id) close_owned(a, open_id);
  }
}

int32_t platform_reopen_audio_device() {
  AudioState& a = audio;
  char message[256];
  {
    std::lock_guard<std::mutex> lock(a.state_mutex);
    if (!a.registered) return 1;
    if (a.current_device_id && !a.reopen_requested.load()) {
      SDL_AudioStatus status = SDL_GetAudioDeviceStatus(a.current_device_id);
      if (status == SDL_AUDIO_PAUSED && !a.engine_paused) {
        SDL_PauseAudioDevice(a.current_device_id, 0);
        status = SDL_GetAudioDeviceStatus(a.current_device_id);
      }
      if ((status == SDL_AUDIO_PLAYING && !a.engine_paused) ||
          (status == SDL_AUDIO_PAUSED && a.engine_paused))
        return 1;
    }
    if (a.current_device_id) {
      close_owned(a, a.current_device_id);
      a.current_device_id = 0;
    }
    SDL_AudioSpec want = to_sdl(a.desired);
    want.callback = sdl_callback;
    want.userdata = nullptr;
    SDL_AudioSpec got;
    std::memset(&got, 0, sizeof got);
    const uint32_t id =
        SDL_OpenAudioDevice(a.device_name_given ? a.device_name : nullptr, 0, &want,
                            &got, a.allowed_changes);
    if (id) {
      a.current_device_id = id;
      a.reopen_requested.store(0);
      if (got.format) a.sample_format.store(got.format);
      SDL_PauseAudioDevice(id, a.engine_paused);
      return 1;
    }
    a.reopen_requested.store(1);
    std::snprintf(message, sizeof message, "Audio reopen failed: %s", SDL_GetError());
  }
  facade_log(kAndroidLogWarn, 2, "kz3", message);
  return 0;
}

void platform_close_audio_device(bool pause_and_close) {
  AudioState& a = audio;
  std::lock_guard<std::mutex> lock(a.state_mutex);
  const uint32_t open_id = a.current_device_id;
  clear_registration(a);
  if (pause_and_close && open_id) close_owned(a, open_id);
}

void platform_reset_audio_state() { platform_close_audio_device(false); }

void platform_request_audio_reopen() { audio.reopen_requested.store(1); }

void platform_set_user_mute(int32_t on) { audio.user_mute.store(on != 0 ? 1 : 0); }

void platform_set_master_volume(float volume) {
  float v = volume;
  if (!std::isfinite(v)) v = 1.0f;
  else if (v < 0.0f) v = 0.0f;
  else if (v > 1.0f) v = 1.0f;
  audio.master_volume.store(v);
}

float platform_get_master_volume() { return audio.master_volume.load(); }

void platform_testing_set_audio_driver_ops(const PlatformAudioDriverOps* ops) {
  driver_ops_override.store(ops);
}

uint32_t platform_testing_audio_current_device() {
  std::lock_guard<std::mutex> lock(audio.state_mutex);
  return audio.current_device_id;
}

}  // namespace kz3
