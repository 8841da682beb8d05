// Shared by the asset fuzz targets: an allocator that refuses blocks past a
// bound (so that a claimed size never reaches the process heap unchecked),
// an archive environment that serves one in-memory file, and a mixer
// without a device.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "assets/arc/archive.h"
#include "audio/audio_mixer.h"

namespace kz3::fuzz {

// Small enough that a claimed size fails at once instead of costing each
// input a large allocation and a long decode; no parse needs more.
inline constexpr size_t kFuzzMaxBlock = size_t{4} << 20;

// The image targets' bound: 16K RGBA pixels (64K indexed ones), below the
// sizes the sanitizer's allocator maps fresh pages for. Every decoder runs
// the same code for a small image as for a large one, so a larger claimed
// size only costs time that finds nothing new.
inline constexpr size_t kFuzzMaxImageBlock = size_t{64} << 10;

// ctx, when set, points at the bound; kFuzzMaxBlock otherwise.
inline void* bounded_alloc(void* ctx, size_t size, size_t align) {
  const size_t limit = ctx ? *static_cast<const size_t*>(ctx) : kFuzzMaxBlock;
  if (size > limit) return nullptr;
  if (align <= alignof(std::max_align_t)) return std::malloc(size);
  return std::aligned_alloc(align, (size + align - 1) / align * align);
}
inline void bounded_free(void*, void* p, size_t, size_t) { std::free(p); }
inline const AllocatorOps kBoundedOps = {bounded_alloc, bounded_free};
inline Allocator bounded() { return Allocator{nullptr, &kBoundedOps}; }
inline Allocator bounded_image() {
  static size_t limit = kFuzzMaxImageBlock;
  return Allocator{&limit, &kBoundedOps};
}

struct MemFile {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

inline FileHookTable mem_hooks(MemFile* file) {
  FileHookTable t;
  t.ctx = file;
  t.open_rb = [](void* ctx, FileAccessContext&, std::string_view) -> Result<FILE*> {
    auto* f = static_cast<MemFile*>(ctx);
    FILE* s = f->size ? fmemopen(const_cast<uint8_t*>(f->data), f->size, "rb")
                      : std::fopen("/dev/null", "rb");
    if (!s) return Error::NativeFailure;
    return s;
  };
  t.seek = [](void*, FILE* f, int64_t off, SeekOrigin o) { return fseeko(f, off, static_cast<int>(o)); };
  t.tell = [](void*, FILE* f) -> int64_t { return ftello(f); };
  t.read = [](void*, FILE* f, void* buf, size_t n) {
    return n && std::fread(buf, 1, n, f) == n ? 1 : 0;
  };
  t.close = [](void*, FILE* f) { return std::fclose(f); };
  return t;
}

// A mixer without a device, its diagnostics written nowhere.
struct QuietMixer {
  FILE* sink = std::fopen("/dev/null", "w");
  LogConsole console;
  AudioDiagSink diag{&console};
  AudioMixer mixer;
  QuietMixer() {
    console.out = console.err = sink;
    audio_mixer_prepare(mixer, bounded(), &diag, AudioDeviceInterface{});
    (void)audio_mixer_init(mixer);
  }
};

}  // namespace kz3::fuzz
