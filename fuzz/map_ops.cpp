// fuzz_map_ops: the map module's operations over fuzzed map data. An input
// gives the mode, the wall-slide byte, the layout, the map variable block,
// mpx, ccd and eve bytes at their system pointers (optionally ending at the
// end of VM memory), a palette file and a bitmap file, then a list of
// operations with their parameters, held buttons and pointer. Small work
// limits keep every input short; surfaces are small slots.
//
// Input, little-endian:
//   u8 mode, u8 wall-slide, u8 layout (bit 0: selvarinth's), u8 facts
//   (bit 0 path abort, bit 1 unpaced, bit 2 the abort flag byte set, bit 3
//   zeros rather than end bytes after the ccd data in its 64 KiB window),
//   u16 x 6 map variable block, u8 placement (bits 0..2: mpx, ccd, eve at
//   the end of VM memory), then u16-length-prefixed mpx, ccd, eve, palette
//   file and bitmap file, then operations of 14 bytes: u8 number, u16
//   buttons, i16 pointer x, i16 pointer y, u16 x 3 parameters, u8 name
//   (bit 0 the bitmap file, bit 1 a missing file, bit 7 parameter 1 << 12).
#include <SDL.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_reuse.h"
#include "games/map/map.h"
#include "rows/game_descriptor.h"

namespace {

using namespace kz3;

EngineServices quiet_services(PlatformContext& pc) {
  EngineServices s;
  s.platform = &pc;
  s.report_diagnostic = [](PlatformContext&, const PlatformDiagnostic&) {};
  s.report_text_diagnostic = [](PlatformContext&, const GfxTextDiagnostic&) {
    return Error::FatalExitReturned;
  };
  s.log_line = [](PlatformContext&, const char*, uint64_t) {};
  s.log_line_flush = s.log_line;
  s.pump_host = [](PlatformContext&) { return Error::None; };
  s.get_ticks = [](PlatformContext&) { return uint32_t{0}; };
  s.get_ticks_2 = s.get_ticks;
  s.wait_frame = [](PlatformContext&, uint32_t*, uint32_t) { return Error::None; };
  s.sleep = [](PlatformContext&, uint32_t) { return Error::None; };
  return s;
}

// A graphics context of one depth with small slots 0, 2 and 3.
struct Surfaces {
  PlatformContext pc;
  GfxContext gfx;
  GfxServiceRecord record;
  bool ready = false;
  explicit Surfaces(uint32_t depth) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    GameSurfaceConfig c;
    c.depth = depth;
    c.surfaces[0] = {64, 48};
    c.surfaces[1] = {16, 16};
    c.surfaces[2] = {64, 64};
    c.surfaces[3] = {48, 32};
    ready = gfx_init(gfx, Allocator{}, quiet_services(pc), c, "fuzz", true, 1.0, false) ==
            Error::None;
    record.gfx = &gfx;
  }
};

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t u8() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
  std::vector<uint8_t> block() {
    size_t len = u16();
    if (len > n) len = n;
    std::vector<uint8_t> b(p, p + len);
    p += len, n -= len;
    return b;
  }
};

struct Run {
  uint16_t buttons = 0;
  int16_t mx = 0, my = 0;
  uint32_t clock = 0;
  std::vector<uint8_t> files[2];
};

// The regions an input wrote, cleared before the next one.
std::vector<std::pair<uint64_t, uint64_t>> g_dirty;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> image(kVmMemorySize, 0);
  static Surfaces indexed(8), rgb(24);
  for (const auto& [at, len] : g_dirty) std::memset(image.data() + at, 0, len);
  g_dirty.clear();
  std::memset(image.data(), 0, 0x4000);  // the variable areas
  g_dirty.push_back({0x822E40, 0x34});

  Reader in{data, size};
  const uint32_t mode = in.u8();
  uint8_t wall = in.u8();
  const GameDescriptor& row = *game_descriptor(in.u8() & 1 ? GameId::Selvarinth : GameId::Morivanta);
  const uint8_t facts = in.u8();
  VmMemory memory{image.data(), image.size(), row.layout, row.profile, row.flag_masks};
  for (uint64_t at : {0x822E44u, 0x822E48u, 0x822E5Cu, 0x822E60u, 0x822E64u, 0x822E68u})
    (void)vm_mem_write32(memory, at, in.u16());
  const uint8_t placement = in.u8();
  const uint64_t base = row.layout->file_data_offset;
  const SysPtr pointers[3] = {SysPtr::MpxOffset, SysPtr::CcdOffset, SysPtr::EveOffset};
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> b = in.block();
    const uint64_t at = (placement >> i) & 1 ? kVmMemorySize - b.size() : base + 0x1000 + i * 0x10000;
    if (!b.empty()) std::memcpy(image.data() + at, b.data(), b.size());
    g_dirty.push_back({at, b.size()});
    // The sprite table's addresses wrap inside 64 KiB of the ccd data: in
    // zeros it runs to its 32,768-entry limit. Unless the input asks for
    // zeros there, the rest of that window holds end bytes.
    if (i == 1 && !((placement >> i) & 1) && !(facts & 8)) {
      std::memset(image.data() + at + b.size(), 0xFF, 0x10000 - b.size());
      g_dirty.push_back({at + b.size(), 0x10000 - b.size()});
    }
    (void)vm_sysptr_write(memory, pointers[i], static_cast<uint32_t>(at - base));
  }
  if (facts & 4) {
    image[row.layout->flag_area_offset + 4067] = 1;
    g_dirty.push_back({row.layout->flag_area_offset + 4067, 1});
  }
  Run run;
  run.files[0] = in.block();
  run.files[1] = in.block();

  Surfaces& surfaces = mode == 0 ? indexed : rgb;
  if (!surfaces.ready) return 0;
  static fuzz::ReusedMapState maps;
  MapState* s = &maps.fresh();
  s->mode = mode;
  s->no_wallslide = &wall;
  s->memory = &memory;
  s->surfaces = gfx_surface_services_a(&surfaces.record);
  s->diag = {nullptr, [](void*, const GameDiagnostic& d) {
               return d.kind == 208 || d.kind == 210 ? Error::ExitRequested : Error::None;
             }};
  s->move_limit = {16, 1};
  s->path_limit = {20000, 1};
  s->facts.path_action_abort = facts & 1;
  s->facts.path_abort_byte = uint64_t{row.layout->flag_area_offset} + 4067;
  s->facts.draw_unpaced = (facts >> 1) & 1;
  EngineServiceTable services;
  services.context = &run;
  services.command = [](void*, const EngineCommand&) { return Error::None; };
  services.input_state = [](void* ctx, uint32_t n) -> Result<uint8_t> {
    if (n >= 16) return Error::InvalidInput;
    return static_cast<uint8_t>((static_cast<Run*>(ctx)->buttons >> n) & 1);
  };
  services.mouse_position = [](void* ctx, int32_t* x, int32_t* y) {
    *x = static_cast<Run*>(ctx)->mx;
    *y = static_cast<Run*>(ctx)->my;
    return Error::None;
  };
  services.ticks = [](void* ctx) -> Result<uint32_t> { return static_cast<Run*>(ctx)->clock += 7; };
  s->services = &services;
  s->files = {&run,
              [](void* ctx, std::string_view name, LoadedFile* out) {
                *out = LoadedFile{};
                if (name != "P" && name != "B") return Error::None;
                std::vector<uint8_t>& f = static_cast<Run*>(ctx)->files[name == "B"];
                out->found = 1;
                out->bytes = f.data();
                out->size = f.size();
                out->name = name;
                return Error::None;
              },
              [](void*, LoadedFile& f) {
                f = LoadedFile{};
                return Error::None;
              }};

  for (int ops = 0; in.n > 0 && ops < 64; ++ops) {
    const uint32_t n = in.u8() % kMapOpSlots;
    run.buttons = in.u16();
    run.mx = static_cast<int16_t>(in.u16());
    run.my = static_cast<int16_t>(in.u16());
    MapArgs a;
    for (uint32_t& v : a.n) v = in.u16();
    const uint8_t name = in.u8();
    if (name & 0x80) a.n[1] <<= 12;
    static constexpr char kNames[4][3] = {"P", "B", "Q", "P\0"};
    a.name = std::string_view(kNames[name & 3], (name & 3) == 3 ? 2 : 1);
    (void)map_call(*s, n, a);
  }
  return 0;
}
