// fuzz_text_output: the text output handlers on fuzzed text, system
// variables and nelvista glyph tables in VM memory, plus the line shaper,
// and the typed-text conversions on the same bytes taken as the host's
// UTF-8. Every callback only records; nothing may read or write outside the
// memory image or the surface.
//
// The VM memory image (8.5 MB) and the surface are made once per process;
// each input zeroes again what it wrote (the system variables, the
// suppressed-text counter, its text, the surface when a handler drew), so
// every input starts from the same all-zero state.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rows/game_descriptor.h"
#include "ui/input.h"
#include "text/text_output.h"

namespace {

using namespace kz3;

constexpr GameId kGames[] = {GameId::Vexa, GameId::Brenn, GameId::Ivra, GameId::Nelvista,
                             GameId::Tavernoki, GameId::SelvarinthRkt};

// Where the text goes in VM memory, and how much of it at most.
constexpr size_t kTextAt = 8192;
constexpr size_t kTextMax = 65536;
// The 32-bit variable brenn's and ivra's suppressed text counts into.
constexpr uint64_t kSuppressedCounter = 18;

constexpr SysVar kVars[] = {SysVar::TextStartX, SysVar::TextStartY, SysVar::TextEndX,
                            SysVar::TextEndY,   SysVar::TextCursorX, SysVar::TextCursorY,
                            SysVar::CharSpace,  SysVar::LineSpace};

struct Fixture {
  std::vector<uint8_t> image = std::vector<uint8_t>(kVmMemorySize);
  std::vector<uint8_t> surface = std::vector<uint8_t>(64 * 600 * 3);
  bool surface_used = false;
};

Fixture& fixture() {
  static Fixture* f = new Fixture;
  return *f;
}

// Zeroes what one input wrote into the image (under its game's layout) and
// the surface when a handler reached it.
void reset(Fixture& f, VmMemory& m, size_t text_bytes) {
  for (SysVar v : kVars) (void)vm_sysvar_write(m, v, 0);
  (void)vm_mem_write32(m, vm_var32_offset(m, kSuppressedCounter), 0);
  std::memset(f.image.data() + kTextAt, 0, text_bytes);
  if (f.surface_used) std::memset(f.surface.data(), 0, f.surface.size());
  f.surface_used = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Layout: game selector, handler selector, 16 bytes of system variables
  // (start x/y, end x/y, cursor x/y, char and line space as u16), 4 bytes of
  // glyph-table offsets into the memory, then the text.
  {
    // The host's typed text, committed and composed.
    const std::string_view utf8(reinterpret_cast<const char*>(data), size);
    TextInputTarget t;
    (void)text_input_commit_fullwidth(t, Allocator{}, utf8);
    if (!std::memchr(t.text, 0, sizeof t.text) || t.caret >= sizeof t.text) __builtin_trap();
    (void)text_input_store_composition(t, Allocator{}, utf8, size ? data[0] : 0);
    if (!std::memchr(t.text, 0, sizeof t.text) || t.caret >= sizeof t.text) __builtin_trap();
  }
  if (size < 22) return 0;
  const GameId g = kGames[data[0] % (sizeof kGames / sizeof kGames[0])];
  const GameDescriptor* gd = game_descriptor(g);
  if (!gd || !gd->layout) return 0;
  Fixture& f = fixture();
  VmMemory m{f.image.data(), f.image.size(), gd->layout, gd->profile, gd->flag_masks};
  auto u16 = [&](size_t at) { return uint16_t(data[at] | data[at + 1] << 8); };
  for (size_t i = 0; i < 8; ++i) (void)vm_sysvar_write(m, kVars[i], u16(2 + 2 * i));
  // The text also fills the first bytes of VM memory after 8192, where the
  // glyph tables' offsets point.
  const uint8_t* text = data + 22;
  const size_t n = size - 22;
  const size_t copied = n < kTextMax ? n : kTextMax;
  std::memcpy(f.image.data() + kTextAt, text, copied);
  TextDrawState st;
  TextDriver d;
  d.state = &st;
  d.vm = &m;
  d.measured_advance = data[1] & 1;
  d.glyphs.draw = [](void*, int32_t, int32_t, uint32_t, uint32_t) { return Error::None; };
  d.glyphs.measure = [](void*, uint32_t cp, uint32_t* w) {
    *w = cp % 24;
    return Error::None;
  };
  d.surfaces.ctx = &f;
  d.surfaces.get = [](void* ctx, uint32_t, TextPixelAccess* a) {
    Fixture& fx = *static_cast<Fixture*>(ctx);
    fx.surface_used = true;
    a->pixels = fx.surface.data();
    a->pitch = 64 * 3;
    a->width = 64;
    a->height = 600;
    a->bpp = 3;
    return Error::None;
  };
  switch ((data[1] >> 1) % 4) {
    case 0: {
      TextRequest r;
      r.text = std::string_view(reinterpret_cast<const char*>(text), n);
      r.text_kind = data[1] >> 3 & 1;
      r.prefixed = data[1] >> 4 & 1;
      r.translated = g == GameId::Vexa && (data[1] >> 5 & 1);
      (void)text_output_route(gd->driver, d, r);
      break;
    }
    case 1: {
      GlyphSet set;
      set.code_table = kTextAt + data[18];
      set.alpha_plane = kTextAt + data[19];
      set.index_plane = kTextAt + data[20];
      set.colour_table = kTextAt + data[21];
      set.has_colour_table = data[1] >> 3 & 1;
      set.cell_width = set.cell_height = 1 + data[1] % 28;
      set.mode = uint8_t(data[1] >> 4) % 3;
      (void)text_hook_draw_glyph_table(d, text, n, set);
      break;
    }
    case 2:
      (void)text_hook_output(d, text, n);
      break;
    default: {
      std::vector<uint32_t> line;
      for (size_t i = 0; i + 1 < n && line.size() < 1024; i += 2)
        line.push_back(0x0600u + text[i] % 0x100u + (text[i + 1] & 1 ? 0 : 0xF870u));
      uint32_t out[1024];
      const ShapedLine s = text_shape_line(line, out, 1024);
      if (s.count > line.size()) __builtin_trap();
      break;
    }
  }
  reset(f, m, copied);
  return 0;
}
