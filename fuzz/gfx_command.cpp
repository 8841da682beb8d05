// gfx_command.cpp: fuzzes the engine command executor's drawing commands
// (2 to 12, 16 and 35) on small real slots of every depth with payloads
// taken from the input: slot numbers, rectangles at the edges of i32, masks
// and images. Nothing may crash; out-of-range rectangles are refused or
// clipped.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_gfx.h"
#include "gfx/gfx_command.h"
#include "assets/cg/cg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kz3;
  if (size < 2) return 0;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  static const uint32_t kDepths[3] = {8, 16, 24};
  GfxContext& g = *fuzz::fuzz_context(kDepths[*p++ % 3]);
  static const uint8_t kCommands[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 35};
  const uint8_t number = kCommands[*p++ % sizeof kCommands];

  static GfxTextColours colours;
  ServiceContext s;
  s.gfx = &g;
  s.palette_tail = 1;
  s.peers.text_colours = [](void*) { return &colours; };
  std::vector<uint8_t> vm(256);
  for (size_t i = 0; i < vm.size(); ++i) vm[i] = uint8_t(i * 7);
  s.vm_memory = vm.data();
  s.vm_size = vm.size();

  EngineCommand c;
  c.number = static_cast<EngineCommandKind>(number);
  const size_t n = size_t(end - p) < 48 ? size_t(end - p) : 48;
  std::memcpy(c.payload, p, n);
  p += n;

  // Commands with pointers get buffers the input fills.
  std::vector<uint8_t> palette(1024);
  for (size_t i = 0; i < palette.size() && p < end; ++i) palette[i] = *p++;
  CgImage* image = nullptr;
  if (number == 35) {
    CmdSetPalette sp = engine_command_payload<CmdSetPalette>(c);
    sp.bytes = palette.data();
    c = engine_command(EngineCommandKind::SetPalette, sp);
  } else if (number == 12) {
    const uint8_t w = fuzz::take<uint8_t>(p, end) % 40, h = fuzz::take<uint8_t>(p, end) % 20;
    const bool indexed = fuzz::take<uint8_t>(p, end) & 1;
    Result<CgImage*> r = indexed ? cg_alloc_indexed(Allocator{}, w, h) : cg_alloc(Allocator{}, w, h);
    if (r.error != Error::None) return 0;
    image = r.value;
    image->x = fuzz::take<uint32_t>(p, end);
    image->y = fuzz::take<uint32_t>(p, end);
    for (uint64_t i = 0; i < image->pixels_len && p < end; ++i) image->pixels[i] = *p++;
    CmdDrawCg dc = engine_command_payload<CmdDrawCg>(c);
    dc.image = image;
    c = engine_command(EngineCommandKind::DrawCg, dc);
  }
  (void)gfx_command_execute(s, nullptr, c);
  if (image) (void)cg_free(image);
  // Presenting what was drawn reads only the dirty rectangle's clip.
  (void)gfx_update(g);
  return 0;
}
