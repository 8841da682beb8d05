// fuzz_brenn95_wave: one sound on the process's runtime. The input's first
// eight bytes choose the slot, the ring, chunk and pre-fill seconds, the
// loop word and a run of operations; the rest is the WAVE file, which the
// asset index hands out as CG/W.WAV. The sound is loaded, played, and then
// the device callback, the ring refill, stop, play, gain layers and the
// loop start take turns; the slot is released at the end.
#include <cstddef>
#include <cstdint>

#include "audio/audio_native.h"
#include "fuzz_brenn95.h"
#include "runtimes/brenn95/brenn95_sound.h"

namespace {

using namespace kz3;

constexpr size_t kControl = 8;
constexpr uint32_t kMaxRate = 96000;  // PCM rings stay within a few megabytes
constexpr int kPumpFrames = 2048;

// The C library's heap without blocks of 64 MiB and more, for the sound: an
// IMA header's byte rate may ask for a ring of up to 4 GiB, which a
// device's heap refuses, and the load then answers OutOfMemory.
constexpr size_t kLargestBlock = size_t{64} << 20;
void* bounded_alloc(void*, size_t size, size_t align) {
  return size >= kLargestBlock ? nullptr : allocator_alloc(Allocator{}, size, align);
}
void bounded_free(void*, void* p, size_t size, size_t align) {
  allocator_free(Allocator{}, p, size, align);
}
constexpr AllocatorOps kBoundedHeap{bounded_alloc, bounded_free};

Brenn95AssetEntry* wave_entry(Brenn95AssetIndex& ix) {
  for (uint64_t i = 0; i < ix.count; ++i)
    if (ix.entries[i].relative_path.text() == "CG/W.WAV") return &ix.entries[i];
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kControl) return 0;
  const std::span<const uint8_t> file{data + kControl, size - kControl};
  const WavHeader h = audio_wav_parse_header(file);
  if (h.error == Error::None && h.sample_rate > kMaxRate) return 0;
  Brenn95Runtime& r = kz3::fuzz_b95::fresh();
  Brenn95AssetEntry* e = wave_entry(r.assets);
  if (!e) std::abort();
  Result<OwnedBytes> bytes = OwnedBytes::copy_of(r.assets.allocator, file);
  if (!bytes.ok()) return 0;
  e->contents = std::move(bytes.value);
  e->loaded = 1;

  const uint32_t slot = data[0] % kBrenn95SoundSlots;
  static const uint8_t kName[] = {'W', '.', 'W', 'A', 'V'};
  const Brenn95LoadRequest q{kName, static_cast<uint16_t>(slot), static_cast<uint16_t>(data[1] % 4),
                             static_cast<uint16_t>(data[2] % 3), static_cast<uint16_t>(data[3] % 3),
                             static_cast<uint16_t>(data[4] & 1)};
  // The sound keeps the allocator it was loaded with and frees through it.
  const Allocator runtime_heap = r.allocator;
  r.allocator = Allocator{nullptr, &kBoundedHeap};
  const Error loaded = brenn95_sound_load(r, q);
  r.allocator = runtime_heap;
  if (loaded == Error::None) {
    (void)brenn95_sound_play(r, slot);
    uint64_t ops = load_le16(data + 5);
    std::vector<float> out(2 * kPumpFrames);
    uint64_t token = 0;
    for (int step = 0; step < 1 + data[7] % 48; ++step, ops = (ops >> 3) | (ops << 61)) {
      audio_device_callback(&r.mixer, reinterpret_cast<uint8_t*>(out.data()),
                            static_cast<int>(out.size() * sizeof(float)));
      switch (ops & 7) {
        case 0: (void)brenn95_sound_stop(r, slot); break;
        case 1: (void)brenn95_sound_play(r, slot); break;
        case 2: {
          Result<uint64_t> t = brenn95_gain_layer_add(r, slot);
          if (t.ok()) token = t.value;
          break;
        }
        case 3: (void)brenn95_gain_layer_set(r, slot, token, static_cast<int32_t>(ops % 12000)); break;
        case 4: (void)brenn95_gain_layer_remove(r, token); break;
        case 5: (void)brenn95_sound_advance_loop(r, slot, static_cast<uint32_t>(ops % 4096)); break;
        default: break;
      }
      (void)brenn95_ring_refill(r, slot);
      (void)brenn95_sound_slot_state(r, slot);
    }
  }
  (void)brenn95_sound_release(r, slot);
  return 0;
}
