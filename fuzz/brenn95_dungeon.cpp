// fuzz_brenn95_dungeon: the dungeon map and its view composer on the
// process's runtime. The input's head gives the lengths of the three wall
// images (cut from full patterned ones made once), the visited pointer and
// the guest word it is measured from, the map palette and the map image;
// the rest is a list of system 38 calls (selector, four parameters) run in
// order, with direct composer draws of input view bytes among them. The
// walk loop ends when the launcher poll stops the run.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_brenn95.h"
#include "vm/mes_helpers.h"

namespace {

using namespace kz3;

constexpr size_t kFullWall = 491840;

const std::vector<uint8_t>& full_wall() {
  static const std::vector<uint8_t> w = [] {
    std::vector<uint8_t> b(kFullWall);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    return b;
  }();
  return w;
}

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  size_t left() const { return size - at; }
  uint8_t u8() { return at < size ? data[at++] : 0; }
  uint16_t u16() {
    const uint16_t lo = u8();
    return static_cast<uint16_t>(lo | u8() << 8);
  }
  std::span<const uint8_t> take(size_t n) {
    n = std::min(n, left());
    std::span<const uint8_t> out{data + at, n};
    at += n;
    return out;
  }
};

void set_asset(Brenn95Runtime& r, Brenn95MapContext& mc, uint32_t n, std::span<const uint8_t> b) {
  Result<OwnedBytes> copy = OwnedBytes::copy_of(r.allocator, b, true);
  if (copy.ok()) mc.assets[n] = std::move(copy.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  Brenn95Runtime& r = kz3::fuzz_b95::fresh();
  kz3::fuzz_b95::state().step_limit = 60;
  Brenn95MapContext& mc = *r.hitbox.services;
  // The map record as set-up leaves it, then the input's assets.
  mc.state = Brenn95MapState{};
  mc.bound = 0;
  std::memset(mc.names, 0, sizeof mc.names);
  Input in{data, size};
  for (uint32_t n = 1; n <= 3; ++n) {
    // Mostly whole images; a byte from 0xF0 up cuts the image shorter.
    const uint8_t cut = in.u8();
    const size_t length = cut >= 0xF0 ? kFullWall - size_t{cut - 0xF0u} * 30000 : kFullWall;
    set_asset(r, mc, n, std::span(full_wall()).first(length));
  }
  const uint16_t pointer = in.u16();
  store_le16(r.guest + 2134, in.u16());
  const std::span<const uint8_t> palette = in.take(in.u8() > 0x80 ? 1024 : 16);
  for (size_t i = 0; i < palette.size(); ++i) mc.palette[i] = palette[i];
  const size_t map_length = in.u8();
  set_asset(r, mc, 0, in.take(map_length));
  // Bind as selector 256 does with the numbers.
  const int64_t offset = int64_t{pointer} - load_le16(r.guest + 2134) + 2334;
  if (offset >= 0 && offset < static_cast<int64_t>(kBrenn95GuestSize) &&
      brenn95_map_bind(mc.state, mc.assets[0].bytes(),
                       {r.guest + offset, kBrenn95GuestSize - static_cast<size_t>(offset)},
                       in.u8(), in.u8()) == Error::None)
    mc.bound = 1;

  static constexpr uint16_t kSelectors[] = {256, 257, 259, 260, 261, 262, 263, 264, 267, 258};
  while (in.left() >= 5) {
    const uint8_t op = in.u8();
    if (op >= 0xF0) {
      // A direct draw of view bytes from the input in mode op - 0xF0.
      Brenn95MapState s = mc.state;
      const std::span<const uint8_t> view = in.take(32);
      for (size_t i = 0; i < view.size(); ++i) s.view[i] = view[i];
      s.delay = 0;
      (void)brenn95_map_draw_view(mc, s, op - 0xF0u);
      continue;
    }
    MesParamList p;
    p.entries[0] = {kSelectors[op % std::size(kSelectors)], MesParamKind::Number};
    for (size_t i = 1; i < 5; ++i) {
      const uint8_t v = in.u8();
      p.entries[i] = {v, MesParamKind::Number};
    }
    // Small delays: a frame waits 15 ms for each unit.
    if (p.entries[0].value == 267) p.entries[1].value &= 3;
    p.count = 5;
    (void)r.modules->native_service(r, r.interp, Brenn95Command{kBrenn95System, 38}, p);
  }
  mc.state = Brenn95MapState{};
  mc.bound = 0;
  return 0;
}
