// plugin_input.cpp: the adapter's readers of host values on arbitrary input:
// the request-text readers, the picture's place in the view and the mapping
// of host positions into the game. The first 36 bytes give a presentation
// mode, a view size and density and two positions; the rest is the request
// text. Finite views must map every finite position into the game picture.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "plugin/host_session.h"
#include "plugin/host_text.h"

namespace {

template <class T>
T take(const uint8_t*& p, const uint8_t* end) {
  T v{};
  if (end - p >= static_cast<ptrdiff_t>(sizeof v)) {
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  const int32_t mode = take<int32_t>(p, end) % 6;
  const int32_t vw = take<int32_t>(p, end) % 20000;
  const int32_t vh = take<int32_t>(p, end) % 20000;
  const float density = take<float>(p, end);
  const float x1 = take<float>(p, end), y1 = take<float>(p, end);
  const float x2 = take<float>(p, end), y2 = take<float>(p, end);
  const std::string request(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));

  float volume = 0;
  if (kz3::host_request_master_volume(request.c_str(), &volume) && !std::isfinite(volume))
    __builtin_trap();
  bool flag = false;
  (void)kz3::host_request_super_resolution(request.c_str(), &flag);
  (void)kz3::host_request_string(request.c_str(), "log_path");

  HostPluginSession s;
  s.screen_filter = mode;
  s.view_width = vw;
  s.view_height = vh;
  s.view_density = std::isfinite(density) && density > 0 ? density : 1.0f;
  for (const auto& [x, y] : {std::pair{x1, y1}, std::pair{x2, y2}}) {
    float gx = -1, gy = -1;
    kz3::host_view_to_game(s, x, y, &gx, &gy);
    if (!(gx >= 0 && gx <= 640 && gy >= 0 && gy <= 480) && std::isfinite(s.view_density) &&
        s.view_density < 1e6f)
      __builtin_trap();
  }
  return 0;
}
