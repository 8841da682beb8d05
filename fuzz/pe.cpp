// Fuzzes the executable readers: the NE and PE resource tables, the PE
// image with its resource tree, and cursor loading with a stand-in platform.
#include "fuzz_assets.h"
#include "assets/exe/exe.h"

using namespace kz3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  Result<ExeResourceTable> t = exe_read_resources(in);
  if (t.ok()) {
    for (uint64_t i = 0; i < t.value.count; ++i) {
      const ExeResource& r = t.value.resources[i];
      if (r.offset > size || size - r.offset < r.size) __builtin_trap();
    }
  }
  CursorPlatform platform;
  static int cursors;
  platform.create_color = [](void*, const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t,
                             void** out) {
    *out = &cursors;
    return Error::None;
  };
  platform.create_mono = [](void*, const uint8_t*, const uint8_t*, uint32_t, uint32_t, uint32_t,
                            uint32_t) -> void* { return &cursors; };
  platform.free_cursor = [](void*, void*) {};
  fflush(stderr);
  Result<CursorSet> set = exe_load_cursor_resources(fuzz::bounded(), {}, platform, in);
  if (set.ok()) exe_cursor_list_release(set.value);
  return 0;
}
