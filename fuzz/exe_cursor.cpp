// Fuzzes cursor_init on executables: the resource tables of PE and NE
// files, the group-cursor and group-icon directories and their bitmaps,
// with a stand-in cursor platform; then a few cursor loads and teardown.
#include <cstring>

#include "ui/cursor.h"
#include "fuzz_assets.h"

using namespace kz3;

namespace {

int handles;
FacadeCursor* handle() { return reinterpret_cast<FacadeCursor*>(&handles); }
SDL_Surface* surface() { return reinterpret_cast<SDL_Surface*>(&handles); }

CursorServiceTable table() {
  CursorServiceTable t{};
  t.create_system_cursor = [](void*, int32_t) { return handle(); };
  t.create_surface_from_pixels = [](void*, const uint8_t* p, int32_t w, int32_t h) {
    // Every pixel the decoder made must be readable.
    volatile uint8_t sum = 0;
    // Widening to 64 bits before multiplying keeps a large w * h * 4 from overflowing int32_t; the
    // volatile sum keeps the reads from being optimised away.
    for (int64_t i = 0; i < int64_t(w) * h * 4; ++i) sum = uint8_t(sum + p[i]);
    return surface();
  };
  t.create_color_cursor = [](void*, SDL_Surface*, int32_t, int32_t) { return handle(); };
  t.create_mono_cursor = [](void*, const uint8_t* d, const uint8_t* m, int32_t w, int32_t h,
                            int16_t, int16_t) {
    volatile uint8_t sum = 0;
    // Both masks hold one bit a pixel, so a 32 x 32 cursor reads 32 / 8 * 32 = 128 bytes from
    // each.
    for (int64_t i = 0; i < int64_t(w) / 8 * h; ++i) sum = uint8_t(sum + d[i] + m[i]);
    return handle();
  };
  t.free_surface = [](void*, SDL_Surface*) {};
  t.free_cursor = [](void*, FacadeCursor*) {};
  t.set_cursor = [](void*, FacadeCursor*) {};
  t.show_cursor = [](void*, int32_t v) { return v; };
  // Reports a timer id but never runs the callback; the target calls cursor_timer_callback itself
  // instead.
  t.add_timer = [](void*, uint32_t, uint32_t (*)(uint32_t, void*), void*) { return 1; };
  t.remove_timer = [](void*, int32_t) { return true; };
  t.push_event = [](void*, uint32_t) { return Error::None; };
  t.get_error = [](void*) { return PlatformText{"", 0}; };
  t.report_diagnostic = [](PlatformContext&, const PlatformDiagnostic&) {};
  t.report_text_diagnostic = [](PlatformContext&, const GfxTextDiagnostic&) {
    return Error::ExitRequested;
  };
  return t;
}

struct Input {
  const uint8_t* data;
  size_t size;
};

// Ignores the name, so whatever file is asked for, the answer is a fresh copy of the whole input,
// or the allocation's error.
Result<OwnedBytes> load(void* ctx, Allocator a, std::string_view) {
  const Input& in = *static_cast<Input*>(ctx);
  Result<OwnedBytes> o = OwnedBytes::make(a, in.size);
  if (!o.ok()) return o.error;
  if (in.size) std::memcpy(o.value.data(), in.data, in.size);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PlatformContext platform;
  // Built once and kept for all inputs; table() leaves `platform` unset, so it is filled in here.
  static CursorServiceTable t = [] {
    CursorServiceTable x = table();
    x.platform = &platform;
    return x;
  }();
  Input in{data, size};
  uint32_t event = 0x8000;
  CursorService s;
  cursor_service_wire(s, fuzz::bounded(), &t, nullptr, &event, 640, 480);
  // The first byte is both flag and file content: an input starting with "MZ" has 0x4D, which is
  // odd, so `blank` is true once it exceeds 100 bytes.
  const bool blank = size && (data[0] & 1) && size > 100;
  const CursorInitAnswer a = cursor_init(s, "GAME.EXE", CursorFileLoader{&in, load}, blank);
  if (a.error == Error::None) {
    const uint32_t delays[] = {10, 0, 30, 40};
    for (uint32_t n = 0; n < 4; ++n) {
      (void)cursor_load(s, n, n + 1, {}, false);
      (void)cursor_load(s, n, 2, delays, true);
      cursor_animate(s);
      (void)cursor_timer_callback(0, reinterpret_cast<void*>(uintptr_t(s.link.token)));
    }
  }
  // Stands outside the branch so that a failed cursor_init is torn down too.
  cursor_service_free(s);
  return 0;
}
