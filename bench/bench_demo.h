// bench_demo.h: what the programs that play the demo games through the
// plug-in table share: the demos written into a temporary folder, removed
// at exit, and a host window as a phone's is: its buffers exist before the
// session and outlive it, a lock hands one out as it is (neither cleared
// nor marked), and a post shows it without a copy.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "demo.h"
#include "kz3/native_window.h"

namespace kz3::bench {

struct DemoFolder {
  std::string root, cache, font, resources;
  bool ok = false;  // every demo written

  // `tag` names the temporary folder.
  explicit DemoFolder(const char* tag) {
    const auto base = std::filesystem::temp_directory_path();
    std::string tmpl = (base / (std::string("kz3-bench-") + tag + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) return;
    root = tmpl;
    ok = kz3::tools::demo_write(root, kz3::tools::kDemoFontSource).empty();
    cache = root + "/cache";
    font = root + "/" + kz3::tools::kDemoFontPath;
    resources = root + "/res";
  }
  ~DemoFolder() {
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
  DemoFolder(const DemoFolder&) = delete;
  DemoFolder& operator=(const DemoFolder&) = delete;
};

// The engine thread posts; `posted` (when set) sees each frame as it is
// posted, on that thread.
struct HostWindow {
  std::vector<uint8_t> buffers[2];
  int32_t width = 0, height = 0;
  int next = 0;
  std::atomic<int> posts{0};
  void (*posted)(HostWindow& w, const std::vector<uint8_t>& frame) = nullptr;

  HostWindow(int32_t w, int32_t h) { resize(w, h); }
  void resize(int32_t w, int32_t h) {
    width = w;
    height = h;
    for (auto& b : buffers) b.assign(static_cast<size_t>(w) * h * 4, 0);
  }
  Kz3NativeWindow handle() { return Kz3NativeWindow{&kOps, this}; }

  static HostWindow* self(void* ctx) { return static_cast<HostWindow*>(ctx); }
  static void acquire(void*) {}
  static void release(void*) {}
  static int32_t get_width(void* ctx) { return self(ctx)->width; }
  static int32_t get_height(void* ctx) { return self(ctx)->height; }
  static int32_t set_geometry(void* ctx, int32_t w, int32_t h, int32_t format) {
    if (w <= 0 || h <= 0 || format != KZ3_WINDOW_FORMAT_RGBA_8888) return -1;
    if (w != self(ctx)->width || h != self(ctx)->height) self(ctx)->resize(w, h);
    return 0;
  }
  static int32_t lock(void* ctx, Kz3WindowBuffer* out) {
    HostWindow* m = self(ctx);
    *out = Kz3WindowBuffer{};
    out->width = m->width;
    out->height = m->height;
    out->stride = m->width;
    out->format = KZ3_WINDOW_FORMAT_RGBA_8888;
    out->bits = m->buffers[m->next].data();
    return 0;
  }
  static int32_t unlock_and_post(void* ctx) {
    HostWindow* m = self(ctx);
    if (m->posted) m->posted(*m, m->buffers[m->next]);
    m->next ^= 1;
    m->posts.fetch_add(1, std::memory_order_release);
    return 0;
  }
  static constexpr Kz3NativeWindowOps kOps = {sizeof(Kz3NativeWindowOps), 1, acquire, release,
                                              get_width, get_height, set_geometry, lock,
                                              unlock_and_post};
};

}  // namespace kz3::bench
